#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "index/FingerPrint.h"

namespace morvex::index {

// Fingerprints a rescan's files on a thread of its own, in order and at
// most kAhead files ahead of the one who takes them, so that reading files
// and writing their records overlap on two cores.
//
// Threads: the constructor starts the helper thread, which only runs
// `fingerprint` (index by index, with its own cancel object: stopped only
// by Take's `cancelled` or by destruction). Take runs on the owner's
// thread, which alone asks `cancelled`, so sockets polled there stay on
// their thread. mutex_ guards the ring and the counts; the destructor stops
// the helper between blocks and joins it.
class CFingerprintAhead final : private CCancleCacuSha1 {
 public:
  static constexpr size_t kAhead = 512;
  using Fingerprint = std::function<std::optional<std::string>(size_t index, CCancleCacuSha1& cancel)>;

  CFingerprintAhead(size_t count, Fingerprint fingerprint);
  CFingerprintAhead(const CFingerprintAhead&) = delete;
  CFingerprintAhead& operator=(const CFingerprintAhead&) = delete;
  ~CFingerprintAhead() override;

  // What `fingerprint` gave for the next index (0, 1, ... in turn), waiting
  // for it; while waiting, `cancelled` is asked every kPollPeriod, and when
  // it answers true the helper stops and kSha1Cancelled is the answer.
  std::optional<std::string> Take(const std::function<bool()>& cancelled);

 private:
  static constexpr auto kPollPeriod = std::chrono::milliseconds(50);
  // A waiting side is woken when this many files are ready (or the last).
  static constexpr size_t kWakeBatch = 64;

  bool IsCancel(int32_t) override;
  void Run();

  const size_t count_;
  const Fingerprint fingerprint_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<std::string>> ring_;  // kAhead slots; guarded by mutex_
  size_t produced_ = 0;                           // guarded by mutex_
  size_t taken_ = 0;                              // guarded by mutex_
  bool stop_ = false;                             // guarded by mutex_
  bool takerWaits_ = false;                       // guarded by mutex_
  bool helperWaits_ = false;                      // guarded by mutex_
  std::thread thread_;                            // last: starts when everything else is ready
};

}  // namespace morvex::index
