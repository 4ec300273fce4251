/*
 * Runs CheckForUpdate's silent check once on a work thread of its own and routes the check's
 * confirmation question to the main message loop. The constructor replaces the options' stop token
 * and confirm callback with ones tied to the thread's own stop source, so Stop() ends both a
 * download and a wait for the user's answer. Run hands the result to `done` on the check's thread.
 */
#include "aux/UpdateCheckThread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace morvex::aux {

CUpdateCheckThread::CUpdateCheckThread(Deployment deployment, UpdateOptions options, platform::MessageLoop& loop,
                                       ConfirmUpdate ask, Done done)
    : core::CWorkThread("update_check"),
      deployment_(std::move(deployment)),
      options_(std::move(options)),
      done_(std::move(done)) {
  // Set after the options are moved in, so any stop or confirm the caller passed in `options` is
  // overwritten.
  options_.stop = stop_.get_token();
  options_.confirm = ConfirmOnLoop(loop, std::move(ask), stop_.get_token());
}

CUpdateCheckThread::~CUpdateCheckThread() {
  Stop();
  Join();
}

uint32_t CUpdateCheckThread::Run() {
  const UpdateCheck check = CheckForUpdate(false, deployment_, options_);
  if (done_) done_(check);
  return 0;
}

ConfirmUpdate ConfirmOnLoop(platform::MessageLoop& loop, ConfirmUpdate ask, std::stop_token stop) {
  if (!ask) return {};  // declined without asking
  // `loop` is held by reference, so the loop must outlive every call of the returned question.
  return [&loop, ask = std::move(ask), stop = std::move(stop)](const std::string& running,
                                                                const std::string& offered) {
    // Shared with the posted question, which may run after the asking
    // thread gave up waiting (or never, when the loop drops it).
    struct Answer {
      std::mutex mutex;
      std::condition_variable_any given;
      std::optional<bool> yes;  // guarded by mutex
    };
    // Held by a shared pointer so the posted task can still write the answer after this call has
    // returned.
    const auto answer = std::make_shared<Answer>();
    const bool posted = loop.Post([answer, ask, running, offered] {
      const bool yes = ask(running, offered);
      {
        const std::lock_guard lock(answer->mutex);
        answer->yes = yes;
      }
      answer->given.notify_all();
    });
    // A loop that takes no more work counts as a decline.
    if (!posted) return false;
    std::unique_lock lock(answer->mutex);
    // Returns when the answer is set or once `stop` is requested; in the second case `yes` stays
    // empty and the update is declined.
    answer->given.wait(lock, stop, [&answer] { return answer->yes.has_value(); });
    return answer->yes.value_or(false);
  };
}

}  // namespace morvex::aux
