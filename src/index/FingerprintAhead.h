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

// Fingerprints a rescan's files on worker threads of its own, handing the
// answers out in order and at most kAhead files ahead of the one who takes
// them, so that reading files (on every core) and writing their records
// overlap.
//
// Threads: the constructor starts the workers, which only run their own
// `fingerprint` (each claims the next index, with the helper's cancel
// object: stopped only by Take's `cancelled` or by destruction). Take runs
// on the owner's thread, which alone asks `cancelled`, so sockets polled
// there stay on their thread. mutex_ guards the ring and the counts; the
// destructor stops the workers between blocks and joins them.
class CFingerprintAhead final : private CCancleCacuSha1 {
 public:
  static constexpr size_t kAhead = 512;
  static constexpr size_t kMaxWorkers = 4;
  using Fingerprint = std::function<std::optional<std::string>(size_t index, CCancleCacuSha1& cancel)>;
  // Makes one worker's `fingerprint`, called on the constructing thread
  // once per worker: what a callable keeps (an open folder) is then used by
  // one thread only.
  using MakeFingerprint = std::function<Fingerprint()>;

  // The cores, from 1 to kMaxWorkers.
  static size_t DefaultWorkers();

  CFingerprintAhead(size_t count, const MakeFingerprint& makeFingerprint, size_t workers = DefaultWorkers());
  CFingerprintAhead(const CFingerprintAhead&) = delete;
  CFingerprintAhead& operator=(const CFingerprintAhead&) = delete;
  ~CFingerprintAhead() override;

  // What `fingerprint` gave for the next index (0, 1, ... in turn), waiting
  // for it; while waiting, `cancelled` is asked every kPollPeriod, and when
  // it answers true the workers stop and kSha1Cancelled is the answer.
  std::optional<std::string> Take(const std::function<bool()>& cancelled);

 private:
  static constexpr auto kPollPeriod = std::chrono::milliseconds(50);
  // A waiting side is woken when this many files are ready (or the last).
  static constexpr size_t kWakeBatch = 64;

  struct Slot {
    std::optional<std::string> sha1;
    bool ready = false;
  };

  bool IsCancel(int32_t) override;
  void Run(const Fingerprint& fingerprint);

  const size_t count_;
  std::mutex mutex_;
  std::condition_variable readyChanged_;  // the taker waits here
  std::condition_variable roomChanged_;   // the workers wait here
  // Index i lives in slot i % size while claimed and not yet taken:
  // claimed_ - taken_ never exceeds the size. Guarded by mutex_.
  std::vector<Slot> ring_;
  size_t claimed_ = 0;  // indices below it were handed to a worker; guarded by mutex_
  size_t ready_ = 0;    // indices below it are fingerprinted; guarded by mutex_
  size_t taken_ = 0;    // guarded by mutex_
  bool stop_ = false;   // guarded by mutex_
  bool takerWaits_ = false;       // guarded by mutex_
  size_t workersWaiting_ = 0;     // guarded by mutex_
  std::vector<Fingerprint> fingerprints_;  // one per worker
  std::vector<std::thread> workers_;       // last: they start when everything else is ready
};

}  // namespace morvex::index
