#include "index/FingerprintAhead.h"

#include <algorithm>

#include "platform/ThreadName.h"

namespace morvex::index {

CFingerprintAhead::CFingerprintAhead(size_t count, Fingerprint fingerprint)
    : count_(count), fingerprint_(std::move(fingerprint)), ring_(std::min(count, kAhead)) {
  thread_ = std::thread([this] { Run(); });
}

CFingerprintAhead::~CFingerprintAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool CFingerprintAhead::IsCancel(int32_t) {
  std::lock_guard lock(mutex_);
  return stop_;
}

void CFingerprintAhead::Run() {
  platform::SetCurrentThreadName("fingerprints");
  for (size_t index = 0; index < count_; ++index) {
    {
      std::unique_lock lock(mutex_);
      const auto mayGoOn = [&] { return stop_ || produced_ - taken_ < ring_.size(); };
      if (!mayGoOn()) {
        helperWaits_ = true;
        changed_.wait(lock, mayGoOn);
        helperWaits_ = false;
      }
      if (stop_) return;
    }
    std::optional<std::string> sha1 = fingerprint_(index, *this);
    bool wake;
    {
      std::lock_guard lock(mutex_);
      ring_[index % ring_.size()] = std::move(sha1);
      ++produced_;
      wake = takerWaits_ && (produced_ - taken_ >= kWakeBatch || produced_ == count_);
    }
    // A waiting taker is woken once a batch is ready, not per file: a wake
    // per file of a hundred bytes cost more than it saved.
    if (wake) changed_.notify_all();
  }
}

std::optional<std::string> CFingerprintAhead::Take(const std::function<bool()>& cancelled) {
  std::unique_lock lock(mutex_);
  const auto batchReady = [&] { return produced_ - taken_ >= kWakeBatch || produced_ == count_; };
  while (produced_ == taken_) {
    takerWaits_ = true;
    const bool ready = changed_.wait_for(lock, kPollPeriod, batchReady);
    takerWaits_ = false;
    if (ready) break;
    lock.unlock();
    const bool stop = cancelled();
    lock.lock();
    if (stop) {
      stop_ = true;
      lock.unlock();
      changed_.notify_all();
      return std::string(kSha1Cancelled);
    }
    // Not a whole batch (a large file holds the helper up): the loop ends
    // on what is ready.
  }
  std::optional<std::string> sha1 = std::move(ring_[taken_ % ring_.size()]);
  ++taken_;
  const bool wake = helperWaits_ && ring_.size() - (produced_ - taken_) >= std::min(kWakeBatch, ring_.size());
  lock.unlock();
  if (wake) changed_.notify_all();
  return sha1;
}

}  // namespace morvex::index
