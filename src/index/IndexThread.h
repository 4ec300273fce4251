#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "index/IndexContext.h"
#include "index/IndexWrites.h"
#include "index/Tree.h"
#include "index/VersionExpiry.h"
#include "platform/TimerService.h"
#include "protocol/InprocWorker.h"

namespace morvex::index {

// The incremental indexer ("indexer"): turns each batch of changed paths
// of one tree (MC_WIN_READ_DIR_CHANGE on "inproc://indexer.inproc") into
// database batches of at most kBatchOperations operations (a change set can
// name a whole tree copied in) and, when rows changed, one change notice to
// peers.
// Paths inside a directory are handled before the directory; new
// directories are walked, so content created before a watch existed is
// indexed too. Paths that cannot be read yet (a file still being written),
// and paths whose records the database did not take, wait in a retry map
// and are tried again on every retry tick (MC_WIN_TIMER, sent by its own
// timer every minute). The same tick removes
// expired versions of files (VersionExpirySchedule): at the first tick,
// then once a day.
//
// Design: one thread takes messages in arrival order, so a batch and a retry
// tick never run at once; nothing is returned to the sender (the manager's
// flush is fire-and-forget): the outcome is the database batch and the
// change notice, and what failed stays in the retry map for the next tick.
// See CSyncDirManager for who sends what.
//
// Threads: the processing and the retry map belong to the indexer thread;
// the timer thread only sends the tick.
class CIndexThread final : public protocol::CInprocWorker {
 public:
  static constexpr auto kRetryPeriod = std::chrono::milliseconds(60000);
  static constexpr size_t kBatchOperations = kWriteSliceOperations;

  explicit CIndexThread(IndexContext context, std::chrono::milliseconds retryPeriod = kRetryPeriod,
                        size_t batchOperations = kBatchOperations);
  ~CIndexThread() override;

 private:
  void OnMessage(protocol::CQoMsg& message) override;
  void ProcessBatch(const qo::MsgWinReadDirChange& change);
  void Retry();
  // A path that cannot be read now: tried again at the next retry tick.
  void RetryLater(int32_t treeId, const std::string& path);
  // Applies what is left of `writes`, keeps what failed for the retry tick
  // and tells peers when rows changed.
  void Finish(const LocalTree& tree, CIndexWrites& writes);

  IndexContext context_;
  size_t batchOperations_;
  platform::TimerService timers_;
  std::unique_ptr<platform::TimerService::Timer> retryTimer_;
  std::map<int32_t, std::set<std::string>> retry_;  // tree id -> paths; indexer thread only
  VersionExpirySchedule expiry_;                     // indexer thread only
};

}  // namespace morvex::index
