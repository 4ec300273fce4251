/*
 * Spreads the opening of received answers over worker threads and hands them back in receipt
 * order. Open tags each message with its place and queues it; each Run thread takes one, opens it
 * outside the lock, files the answer in done_ by place and bumps the eventfd. Take clears the
 * eventfd, then hands out only the unbroken run from handedOut_ onwards.
 */
#include "sync/PartOpener.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/ThreadName.h"
#include "protocol/ProtectedMsg.h"

namespace morvex::sync {

CPartOpener::CPartOpener(protocol::IKeyManager& keys, size_t threads)
    : keys_(keys), notice_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  // hardware_concurrency may report 0 when unknown; the clamp then gives one thread.
  if (threads == 0) threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

CPartOpener::~CPartOpener() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // Workers exit on stop_ before taking more work, so queued messages are dropped unopened.
    inbox_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void CPartOpener::Open(std::unique_ptr<protocol::CQoMsg> received) {
  {
    std::lock_guard lock(mutex_);
    inbox_.emplace_back(received_++, std::move(received));
  }
  ++pending_;
  wake_.notify_one();
}

std::vector<OpenedAnswer> CPartOpener::Take() {
  uint64_t count = 0;
  // A read resets the eventfd counter to zero, so one read covers every notice so far.
  if (::read(notice_.Get(), &count, sizeof count) < 0) count = 0;  // EAGAIN: nothing new
  std::vector<OpenedAnswer> taken;
  {
    std::lock_guard lock(mutex_);
    // With places 0 and 2 done and handedOut_ at 0, only 0 is taken; 2 waits until 1 is filed.
    for (auto next = done_.begin(); next != done_.end() && next->first == handedOut_; next = done_.erase(next)) {
      taken.push_back(std::move(next->second));
      ++handedOut_;
    }
  }
  pending_ -= std::min(pending_, taken.size());
  return taken;
}

void CPartOpener::Run() {
  platform::SetCurrentThreadName("part_opener");
  for (;;) {
    std::unique_ptr<protocol::CQoMsg> received;
    uint64_t place = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !inbox_.empty(); });
      if (stop_) return;
      place = inbox_.front().first;
      received = std::move(inbox_.front().second);
      inbox_.pop_front();
    }
    protocol::CInMsg opened(keys_);
    OpenedAnswer answer;
    if (opened.Open(*received)) {
      answer.code = opened.Code();
      answer.body = std::move(opened).TakeBody();
    } else {
      answer.error = opened.ReceiveError();
    }
    received.reset();  // the frame goes back to ZeroMQ here, not on the owner's thread
    {
      std::lock_guard lock(mutex_);
      done_.emplace(place, std::move(answer));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(notice_.Get(), &one, sizeof one);
  }
}

}  // namespace morvex::sync
