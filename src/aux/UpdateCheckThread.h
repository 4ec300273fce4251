#pragma once

#include <functional>
#include <stop_token>

#include "aux/AutoUpdater.h"
#include "aux/Deployment.h"
#include "core/WorkThread.h"
#include "platform/MessageLoop.h"

namespace morvex::aux {

// The check for a newer program at the service's start, on a thread of its
// own: the start never waits on the network, and a server that answers
// slowly or not at all delays nothing but the check itself.
//
// The check is CheckForUpdate's silent one (userAsked false). Its question
// before an install is asked on the main loop's thread, where the desktop's
// boxes live (ConfirmOnLoop); `done` then gets the outcome on the check's
// thread, and whoever owns the service decides there what to post to its
// loop (a restart into the new program).
//
// Threads: made, resumed, stopped and destroyed by its owner, on the
// owner's thread; no constructor starts it (Resume does). Stop() ends a
// download within about a second (libcurl's progress interval) and a wait
// for the user's answer at once; the destructor stops and joins. It holds no
// socket and shares nothing but the loop it posts the question to.
class CUpdateCheckThread : public core::CWorkThread {
 public:
  using Done = std::function<void(const UpdateCheck&)>;

  // `options.confirm` and `options.stop` are the thread's own: `ask` (empty:
  // the update is declined) is asked on `loop`'s thread, and the stop is
  // Stop()'s.
  CUpdateCheckThread(Deployment deployment, UpdateOptions options, platform::MessageLoop& loop, ConfirmUpdate ask,
                     Done done);
  ~CUpdateCheckThread() override;

  void Stop() { stop_.request_stop(); }

 private:
  uint32_t Run() override;

  // Constant after construction.
  const Deployment deployment_;
  UpdateOptions options_;
  const Done done_;
  std::stop_source stop_;
};

// A question for the user asked on `loop`'s thread while the calling thread
// waits for the answer: false when `stop` is requested first, or when the
// loop takes no more work (it is quitting). Empty for an empty `ask`.
ConfirmUpdate ConfirmOnLoop(platform::MessageLoop& loop, ConfirmUpdate ask, std::stop_token stop);

}  // namespace morvex::aux
