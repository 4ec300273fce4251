/*
 * Keeps one directory watch per tree row and turns what the watches report into work for the
 * indexer and the refresher. Start arms a flush timer, matches the watches to the tree rows once,
 * then registers as an observer of the tree table; Stop undoes this in reverse. Handlers call
 * WakeWithin to bring the flush forward, and Flush hands each handler's due paths to the indexer,
 * then re-arms the timer for the earliest next due. Trees whose watches hit the inotify limit go
 * into unwatched_, which a periodic timer rescans through the refresher. mutex_ guards watches_
 * and unwatched_, and timerMutex_ guards the two timers.
 */
#include "index/SyncDirManager.h"

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "Morvex.pb.h"
#include "core/BroadcastService.h"
#include "core/MergeSorted.h"
#include "index/WatchLimit.h"
#include "platform/PathCollation.h"
#include "protocol/InprocEndpoints.h"
#include "protocol/WorkerChannel.h"
#include "store/ContentResolver.h"

namespace morvex::index {

using store::CContentResolver;
namespace uris = store::uris;

CSyncDirManager::CSyncDirManager(IndexContext context, FlushTiming timing, WatchLimitPolicy limitPolicy)
    : context_(std::move(context)), timing_(timing), limitPolicy_(limitPolicy), watcher_(limitPolicy.watchBudget) {}

CSyncDirManager::~CSyncDirManager() { Stop(); }

void CSyncDirManager::Start() {
  {
    // Idle until a change comes (a one-shot due in a day, brought forward).
    std::lock_guard lock(timerMutex_);
    timer_ = timers_.Start(std::chrono::hours(24), std::chrono::milliseconds(0), [this] { Flush(); });
  }
  // On a first start watches_ is empty, so every tree row becomes a new watch and gets one rescan.
  OnChange(Query());
  CContentResolver::Instance().RegisterObserver(uris::Tree(), true, this);
  observing_ = true;
}

// The timers are taken out under timerMutex_, so a later WakeWithin or OnWatchLimit finds none to
// touch; observing_ keeps a second call, such as the destructor's, from unregistering again.
void CSyncDirManager::Stop() {
  std::unique_ptr<platform::TimerService::Timer> timer;
  std::unique_ptr<platform::TimerService::Timer> rescanTimer;
  {
    std::lock_guard lock(timerMutex_);
    timer.swap(timer_);
    rescanTimer.swap(rescanTimer_);
  }
  // Each waits for a running call, outside timerMutex_ which that call may want.
  timer.reset();
  rescanTimer.reset();
  if (observing_) CContentResolver::Instance().UnregisterObserver(uris::Tree(), this);
  observing_ = false;
  watcher_.RemoveAllWatches();
  std::lock_guard lock(mutex_);
  watches_.clear();
}

// Rows come sorted by root, so OnChange can merge them with the sorted watches in one pass.
std::unique_ptr<store::CSQLiteCursor> CSyncDirManager::Query() {
  return CContentResolver::Instance().Query(uris::Tree(), {"id", "tree_root"}, store::CSelection(),
                                            "tree_root COLLATE UTF16 ASC ");
}

// Diffs the tree rows against the current watches in one merge, which needs both sides in the same
// root order. Example: rows /a and /c against watches /a and /b keep /a, drop /b and add /c.
// Watches are removed and added outside mutex_, and each new handler enters watches_ as soon as
// its watch is tried.
void CSyncDirManager::OnChange(std::unique_ptr<store::CSQLiteCursor> cursor) {
  struct TreeRow {
    std::string root;
    int32_t id;
  };
  std::vector<TreeRow> trees;  // in the cursor's order: by root
  while (cursor && cursor->MoveToNext()) {
    trees.push_back({std::string(cursor->GetString("tree_root")), cursor->GetInt("id")});
  }

  std::vector<std::pair<std::string, int32_t>> toWatch;
  std::vector<std::string> toUnwatch;
  {
    std::lock_guard lock(mutex_);
    // Handlers appended since the last merge sit at the end, so watches_ must be sorted again
    // before merging.
    std::sort(watches_.begin(), watches_.end(),
              [](const auto& a, const auto& b) { return platform::CompareExact(a->Root(), b->Root()) < 0; });
    std::vector<std::shared_ptr<CQoDirChangeHandler>> kept;
    core::MergeSorted(
        trees, watches_,
        [](const TreeRow& tree, const auto& watch) { return platform::CompareExact(tree.root, watch->Root()); },
        [&](const TreeRow& tree) { toWatch.emplace_back(tree.root, tree.id); },
        [&](const auto& watch) { toUnwatch.push_back(watch->Root()); },
        [&](const TreeRow&, const auto& watch) { kept.push_back(watch); });
    watches_.swap(kept);
  }
  for (const std::string& root : toUnwatch) {
    watcher_.RemoveWatch(root);
    LOG(INFO) << "Unwatch " << root;
  }
  if (toWatch.empty()) return;
  std::vector<int32_t> ids;
  for (const auto& [root, id] : toWatch) {
    auto handler = std::make_shared<CQoDirChangeHandler>(
        id, root, timing_, [this](std::chrono::milliseconds within) { WakeWithin(within); });
    LOG(INFO) << "Watch " << root;
    // A refused watch still keeps its handler in watches_, so the tree is still flushed and
    // rescanned.
    if (const int error = watcher_.AddWatch(root, handler); error != 0) {
      LOG(WARNING) << "Cannot watch " << root << ": " << std::strerror(error) << "; only rescans will see its changes";
    }
    {
      std::lock_guard lock(mutex_);
      watches_.push_back(handler);
    }
    ids.push_back(id);
  }
  // New trees, including those whose watch was refused, get one full rescan to bring their records
  // in line with the disk.
  RequestRescan(ids);
  // A watch refused while the tree was added woke the flush before the
  // tree was in watches_: the flush must see it now.
  WakeWithin(std::chrono::milliseconds(0));
}

// All ids travel in one MC_WIN_REFRESH; the refresher queues each tree at most once, so an id
// already waiting there adds no second rescan.
void CSyncDirManager::RequestRescan(const std::vector<int32_t>& treeIds) {
  qo::MsgWinRefresh refresh;
  for (const int32_t id : treeIds) refresh.add_local_tree_ids(id);
  protocol::PushOnce(context_.zmq, protocol::endpoints::kRefresher, qo::MC_WIN_REFRESH, &refresh);
}

void CSyncDirManager::WakeWithin(std::chrono::milliseconds within) {
  std::lock_guard lock(timerMutex_);
  // After Stop has taken timer_, wakes are dropped.
  if (timer_) timer_->RunWithin(within);
}

// Runs on the timer. Handlers are copied under mutex_, so OnChange can change watches_ while this
// loop calls into them.
void CSyncDirManager::Flush() {
  using Clock = CQoDirChangeHandler::Clock;
  std::vector<std::shared_ptr<CQoDirChangeHandler>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = watches_;
  }
  const Clock::time_point now = Clock::now();
  std::optional<protocol::ZmqSocket> indexer;  // connected at the first batch due
  std::optional<Clock::time_point> next;
  std::vector<int32_t> lost;
  for (const auto& handler : handlers) {
    std::vector<std::string> paths = handler->TakeDue(now);
    if (!paths.empty()) {
      if (!indexer) {
        indexer.emplace(context_.zmq, ZMQ_PUSH);
        indexer->Connect(protocol::endpoints::kIndexer);
      }
      qo::MsgWinReadDirChange change;
      change.set_tree_id(handler->TreeId());
      for (std::string& path : paths) change.add_paths(std::move(path));
      indexer->SendMsg(qo::MC_WIN_READ_DIR_CHANGE, &change);
      LOG(INFO) << "Send MC_WIN_READ_DIR_CHANGE";
    }
    // The earliest pending due across all handlers decides when the flush runs next.
    if (const auto due = handler->NextDue(); due && (!next || *due < *next)) next = due;
    const bool limited = handler->TakeWatchLimit();
    bool rescannedAnyway = false;
    // A tree already in unwatched_ is rescanned periodically, so it is not reported to
    // OnWatchLimit again.
    if (limited) {
      std::lock_guard lock(mutex_);
      rescannedAnyway = std::binary_search(unwatched_.begin(), unwatched_.end(), handler->TreeId());
    }
    if (limited && !rescannedAnyway) OnWatchLimit(*handler);
    // Once a tree is rescanned periodically, a directory made in it that
    // could not be watched needs no rescan of its own: the indexer walks a
    // new directory whole.
    if (handler->TakeChangesLost() && !(limited && rescannedAnyway)) lost.push_back(handler->TreeId());
  }
  if (!lost.empty()) RequestRescan(lost);
  // Example: a due 2.3 ms away wakes the flush in 3 ms; one already past wakes it at once.
  if (next) {
    // Rounded up, so that the next flush does not come a moment too early
    // and find nothing due.
    WakeWithin(std::chrono::ceil<std::chrono::milliseconds>(std::max(*next - now, Clock::duration::zero())));
  }
}

// Inserts the tree at its sorted place in unwatched_, which Flush's binary_search relies on; Flush
// calls this only for trees not already there, so no id repeats. The periodic rescan timer starts
// once, and never after Stop has taken timer_. The broadcast goes out once, carrying the current
// limit and, as the count needed, the directories under every watched root.
void CSyncDirManager::OnWatchLimit(const CQoDirChangeHandler& handler) {
  {
    std::lock_guard lock(mutex_);
    unwatched_.insert(std::lower_bound(unwatched_.begin(), unwatched_.end(), handler.TreeId()), handler.TreeId());
  }
  {
    std::lock_guard lock(timerMutex_);
    if (timer_ && !rescanTimer_) {
      rescanTimer_ = timers_.Start(limitPolicy_.rescanEvery, limitPolicy_.rescanEvery, [this] { RescanUnwatched(); });
    }
  }
  if (limitAnnounced_) return;
  limitAnnounced_ = true;
  core::WatchLimitEvent event{handler.Root(), ReadWatchLimit(), 0};
  std::vector<std::string> roots;
  {
    std::lock_guard lock(mutex_);
    for (const auto& watch : watches_) roots.push_back(watch->Root());
  }
  for (const std::string& root : roots) event.needed += CountDirectories(root);
  core::CBroadcastService::Instance().Broadcast(core::BM_WATCH_LIMIT, event);
}

// Rescans the limited trees still watched; ids of trees removed since stay in unwatched_ but are
// skipped here.
void CSyncDirManager::RescanUnwatched() {
  std::vector<int32_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const int32_t id : unwatched_) {
      const bool stillWatched =
          std::any_of(watches_.begin(), watches_.end(), [id](const auto& watch) { return watch->TreeId() == id; });
      if (stillWatched) ids.push_back(id);
    }
  }
  if (ids.empty()) return;
  LOG(INFO) << "Rescan of " << ids.size() << " tree(s) at the inotify watch limit";
  RequestRescan(ids);
}

}  // namespace morvex::index
