#include "index/FingerprintAhead.h"

#include <algorithm>

#include "platform/ThreadName.h"

namespace morvex::index {

size_t CFingerprintAhead::DefaultWorkers() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
}

CFingerprintAhead::CFingerprintAhead(size_t count, const MakeFingerprint& makeFingerprint, size_t workers)
    : count_(count), ring_(std::min(count, kAhead)) {
  // No more workers than files: a rescan of a few changed files starts one.
  workers = std::min(std::max<size_t>(workers, 1), count);
  fingerprints_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) fingerprints_.push_back(makeFingerprint());
  workers_.reserve(workers);
  for (const Fingerprint& fingerprint : fingerprints_) workers_.emplace_back([this, &fingerprint] { Run(fingerprint); });
}

CFingerprintAhead::~CFingerprintAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  roomChanged_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool CFingerprintAhead::IsCancel(int32_t) {
  std::lock_guard lock(mutex_);
  return stop_;
}

void CFingerprintAhead::Run(const Fingerprint& fingerprint) {
  platform::SetCurrentThreadName("fingerprints");
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto mayClaim = [&] { return stop_ || claimed_ == count_ || claimed_ - taken_ < ring_.size(); };
    if (!mayClaim()) {
      ++workersWaiting_;
      roomChanged_.wait(lock, mayClaim);
      --workersWaiting_;
    }
    if (stop_ || claimed_ == count_) return;
    const size_t index = claimed_++;
    lock.unlock();
    std::optional<std::string> sha1 = fingerprint(index, *this);
    lock.lock();
    Slot& slot = ring_[index % ring_.size()];
    slot.sha1 = std::move(sha1);
    slot.ready = true;
    // Whoever finishes the file the run of ready ones waits for moves it
    // on, past any later files other workers finished first; and so it
    // alone decides the wake-up, which a file finished out of order cannot
    // then miss.
    const size_t readyBefore = ready_;
    while (ready_ < claimed_ && ring_[ready_ % ring_.size()].ready) ++ready_;
    // A waiting taker is woken once a batch is ready, not per file: a wake
    // per file of a hundred bytes cost more than it saved.
    if (ready_ != readyBefore && takerWaits_ && (ready_ - taken_ >= kWakeBatch || ready_ == count_)) {
      lock.unlock();
      readyChanged_.notify_one();
      lock.lock();
    }
  }
}

std::optional<std::string> CFingerprintAhead::Take(const std::function<bool()>& cancelled) {
  std::unique_lock lock(mutex_);
  const auto batchReady = [&] { return ready_ - taken_ >= kWakeBatch || ready_ == count_; };
  while (ready_ == taken_) {
    takerWaits_ = true;
    const bool ready = readyChanged_.wait_for(lock, kPollPeriod, batchReady);
    takerWaits_ = false;
    if (ready) break;
    lock.unlock();
    const bool stop = cancelled();
    lock.lock();
    if (stop) {
      stop_ = true;
      lock.unlock();
      roomChanged_.notify_all();
      return std::string(kSha1Cancelled);
    }
    // Not a whole batch (a large file holds a worker up): the loop ends on
    // what is ready.
  }
  Slot& slot = ring_[taken_ % ring_.size()];
  std::optional<std::string> sha1 = std::move(slot.sha1);
  slot.sha1.reset();
  slot.ready = false;
  ++taken_;
  const bool wake = workersWaiting_ > 0 && ring_.size() - (claimed_ - taken_) >= std::min(kWakeBatch, ring_.size());
  lock.unlock();
  if (wake) roomChanged_.notify_all();
  return sha1;
}

}  // namespace morvex::index
