#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace morvex::index {

// Receives the changes of one watched tree. Paths are full paths.
// Threads: called on the watcher's thread.
class CDirectoryChangeHandler {
 public:
  virtual ~CDirectoryChangeHandler() = default;
  virtual void OnAdded(const std::string& /*path*/) {}
  virtual void OnRemoved(const std::string& /*path*/) {}
  virtual void OnNameChanged(const std::string& /*oldPath*/, const std::string& /*newPath*/) {}
  virtual void OnModified(const std::string& /*path*/) {}
  // Changes were lost (the kernel's queue overflowed, or no more watches
  // could be added): only a full rescan of the tree can catch up.
  virtual void OnChangesLost() {}
  // The kernel refused a watch for this tree (fs.inotify.max_user_watches):
  // changes below the unwatched directories are lost until a rescan.
  virtual void OnWatchLimit() { OnChangesLost(); }
};

// When a tree's pending paths go to the indexer: once its changes have been
// quiet for `quiet` (a saved file is indexed soon after its last write), but
// no later than `cap` after the first of them (a file written without pause
// is still indexed, and reported, every `cap`).
struct FlushTiming {
  std::chrono::milliseconds quiet{200};
  std::chrono::milliseconds cap{2000};
};

// The tree handler of the service: collects changed paths until the watch
// manager flushes them to the indexer, so a file written many times
// between two flushes is indexed once.
//
// Threads: the watcher's thread adds, the manager's timer thread flushes;
// mutex_ guards the pending set and its times, so paths added during a
// flush go into the next one. `wake` is called on the adding thread, outside
// the mutex, when the set stops being empty (and when changes were lost):
// the manager then schedules a flush within the time it is given.
class CQoDirChangeHandler final : public CDirectoryChangeHandler {
 public:
  using Clock = std::chrono::steady_clock;
  using Wake = std::function<void(std::chrono::milliseconds within)>;

  CQoDirChangeHandler(int32_t treeId, std::string root, FlushTiming timing = {}, Wake wake = {},
                      std::function<Clock::time_point()> now = &Clock::now)
      : treeId_(treeId), root_(std::move(root)), timing_(timing), wake_(std::move(wake)), now_(std::move(now)) {}

  void OnAdded(const std::string& path) override { Add({&path}); }
  void OnRemoved(const std::string& path) override { Add({&path}); }
  void OnModified(const std::string& path) override { Add({&path}); }
  void OnNameChanged(const std::string& oldPath, const std::string& newPath) override { Add({&oldPath, &newPath}); }
  void OnChangesLost() override;
  void OnWatchLimit() override;

  // The pending paths when they are due at `now` (and the set is emptied);
  // nothing when they are not due yet or there are none.
  std::vector<std::string> TakeDue(Clock::time_point now);
  // When the pending paths are due; nothing when there are none.
  std::optional<Clock::time_point> NextDue();
  // True once after changes were lost.
  bool TakeChangesLost() { return lost_.exchange(false); }
  // True once after a watch was refused for the tree.
  bool TakeWatchLimit() { return limited_.exchange(false); }

  int32_t TreeId() const { return treeId_; }
  const std::string& Root() const { return root_; }

 private:
  void Add(std::initializer_list<const std::string*> paths);
  Clock::time_point DueLocked() const;

  const int32_t treeId_;
  const std::string root_;
  const FlushTiming timing_;
  const Wake wake_;
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::unordered_set<std::string> pending_;  // guarded by mutex_
  Clock::time_point firstAdded_;             // of the pending set; guarded by mutex_
  Clock::time_point lastAdded_;              // guarded by mutex_
  std::atomic<bool> lost_{false};
  std::atomic<bool> limited_{false};
};

}  // namespace morvex::index
