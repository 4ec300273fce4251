/*
 * Runs every timer of a service on one thread, keyed by due time in a multimap. Loop sleeps until
 * the earliest entry is due, requeues periodic ones, and runs the callback with the mutex
 * released. A Timer handle's destructor calls Cancel, which removes the queued entry and waits
 * while that id runs.
 */
#include "platform/TimerService.h"

#include "platform/ThreadName.h"

namespace morvex::platform {

TimerService::Timer::~Timer() { service_.Cancel(id_); }

void TimerService::Timer::RunWithin(std::chrono::milliseconds within) {
  service_.RunWithin(id_, within, period_, callback_);
}

TimerService::TimerService() {
  thread_ = std::thread([this] { Loop(); });
}

TimerService::~TimerService() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::unique_ptr<TimerService::Timer> TimerService::Start(std::chrono::milliseconds due,
                                                         std::chrono::milliseconds period,
                                                         Callback callback) {
  uint64_t id;
  // Shared so the handle can queue the same callback again through RunWithin once a one-shot has
  // left due_.
  auto shared = std::make_shared<Callback>(std::move(callback));
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    due_.emplace(Clock::now() + due, Entry{id, period, shared});
  }
  changed_.notify_all();
  return std::make_unique<Timer>(*this, id, period, std::move(shared));
}

void TimerService::RunWithin(uint64_t id, std::chrono::milliseconds within, std::chrono::milliseconds period,
                             const std::shared_ptr<Callback>& callback) {
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point when = Clock::now() + within;
    for (auto it = due_.begin(); it != due_.end(); ++it) {
      if (it->second.id != id) continue;
      // An entry already due by `when` stays; a later one is replaced. No entry (a one-shot
      // already run) means it is queued anew.
      if (it->first <= when) return;
      due_.erase(it);
      break;
    }
    due_.emplace(when, Entry{id, period, callback});
  }
  changed_.notify_all();
}

void TimerService::Cancel(uint64_t id) {
  std::unique_lock lock(mutex_);
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    if (it->second.id == id) {
      due_.erase(it);
      break;
    }
  }
  // A callback that cancels its own timer must not wait for itself.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  // Blocks until Loop clears running_, so the callback's captures are not used after the handle is
  // gone.
  changed_.wait(lock, [&] { return running_ != id; });
}

void TimerService::Loop() {
  SetCurrentThreadName("timers");
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto next = due_.begin();
    // A copy: the entry may be cancelled (and freed) while we wait.
    const Clock::time_point when = next->first;
    if (Clock::now() < when) {
      // A new earlier entry, a cancel or stop also wakes it; either way the loop re-reads the
      // head.
      changed_.wait_until(lock, when);
      continue;
    }
    Entry entry = std::move(next->second);
    due_.erase(next);
    if (entry.period.count() > 0) {
      // Keep the rhythm of the schedule, but never queue up missed ticks.
      auto following = when + entry.period;
      auto now = Clock::now();
      // Due at 0ms with period 100ms: run at 30ms gives 100ms next; run at 250ms gives 350ms, not
      // 100 and 200.
      if (following <= now) following = now + entry.period;
      due_.emplace(following, Entry{entry.id, entry.period, entry.callback});
    }
    running_ = entry.id;
    // Unlocked so the callback can start, bring forward or cancel timers without deadlock.
    lock.unlock();
    (*entry.callback)();
    lock.lock();
    running_ = 0;
    // Wakes any Cancel waiting on this id.
    changed_.notify_all();
  }
}

}  // namespace morvex::platform
