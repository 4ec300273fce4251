#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "index/DirChangeHandler.h"
#include "index/DirectoryWatcher.h"
#include "index/IndexContext.h"
#include "platform/TimerService.h"
#include "store/ContentObserver.h"

namespace morvex::index {

// Keeps one watch per row of Tree and drives incremental indexing: when
// trees are added or deleted it stops the watches of vanished roots, starts
// watches for new ones and asks the full rescan for every newly watched
// tree; it sends each tree's pending paths to the indexer once they are due
// (FlushTiming: quiet for 200 ms, or 2 s after the first). A tree whose
// changes were lost (the kernel's queue overflowed) is rescanned in full.
// A tree where the kernel refused a watch (fs.inotify.max_user_watches) is
// rescanned in full once, and from then on every 10 minutes until the
// service stops, since changes below its unwatched directories are never
// reported; the user is told once per run (BM_WATCH_LIMIT) with the limit
// and the directories the trees hold.
//
// Design (the index's routing; no thread of its own):
//  - Jobs: changed paths (watcher events, collected per tree by its
//    CQoDirChangeHandler) and whole-tree rescans.
//  - Who runs what: the watcher's thread fills the pending sets; the flush
//    timer (one TimerService thread) runs only when a set has something: a
//    set that stops being empty brings it forward, a flush that leaves sets
//    not due yet sets it for the earliest of them, so an idle service has no
//    tick. It hands each due tree's set, as one
//    MC_WIN_READ_DIR_CHANGE, to the indexer thread ("inproc://indexer.inproc",
//    CIndexThread); rescans go as MC_WIN_REFRESH to the refresher thread
//    ("inproc://refresher.inproc", CRefreshThread), which also takes them
//    from the folder commands.
//  - Order: each tree's paths reach the indexer in flush order, one batch
//    per tree and flush (each tree by its own due time); the refresher takes trees in the order asked, each
//    at most once in its queue.
//  - Results: none return to this manager. Both threads write their rows
//    themselves and, when rows changed, publish one change notice to the
//    peers; paths not readable yet stay with the indexer, which retries
//    them on its own.
//
// Threads: OnChange runs on the thread that changed Tree, the flush on the
// timer thread, the handlers fill their pending sets on the watcher's
// thread and bring the flush forward from there. mutex_ guards the watch
// list; timerMutex_ guards timer_, so that no thread brings the timer
// forward while Stop destroys it.
// What happens at the inotify watch limit; tests make it small and quick.
struct WatchLimitPolicy {
  size_t watchBudget = std::numeric_limits<size_t>::max();  // below the kernel's own limit
  std::chrono::milliseconds rescanEvery = std::chrono::minutes(10);
};

class CSyncDirManager final : public store::CContentObserver {
 public:
  explicit CSyncDirManager(IndexContext context, FlushTiming timing = {}, WatchLimitPolicy limitPolicy = {});
  ~CSyncDirManager() override;

  void Start();
  void Stop();

  std::unique_ptr<store::CSQLiteCursor> Query() override;
  void OnChange(std::unique_ptr<store::CSQLiteCursor> cursor) override;

 private:
  void Flush();
  // Makes the flush run within `within` at the latest.
  void WakeWithin(std::chrono::milliseconds within);
  void RequestRescan(const std::vector<int32_t>& treeIds);
  // A tree hit the watch limit: tells the user the first time in this run
  // and adds the tree to the periodic rescans. On the flush's thread.
  void OnWatchLimit(const CQoDirChangeHandler& handler);
  void RescanUnwatched();

  IndexContext context_;
  FlushTiming timing_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<CQoDirChangeHandler>> watches_;  // sorted by root; guarded by mutex_
  platform::TimerService timers_;
  std::mutex timerMutex_;
  std::unique_ptr<platform::TimerService::Timer> timer_;  // guarded by timerMutex_
  WatchLimitPolicy limitPolicy_;
  bool limitAnnounced_ = false;           // flush thread only
  std::vector<int32_t> unwatched_;        // trees at the limit, sorted; guarded by mutex_
  std::unique_ptr<platform::TimerService::Timer> rescanTimer_;  // guarded by timerMutex_
  bool observing_ = false;
  // Last, so destroyed first: its thread, which may be inside a handler
  // waking the flush even after the watches were removed, ends before the
  // timer members it reaches go.
  CDirectoryWatcher watcher_;
};

}  // namespace morvex::index
