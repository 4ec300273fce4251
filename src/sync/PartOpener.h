#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "protocol/KeyStore.h"
#include "protocol/QoMsg.h"

namespace morvex::sync {

// A peer's answer once its envelope was opened: decrypted, its signature
// checked. `error` is 0 when it passed, otherwise why not (as
// CInMsg::ReceiveError says it).
struct OpenedAnswer {
  int error = 0;
  int code = 0;
  std::string body;
};

// Opens received answers on threads of its own. Decrypting and checking the
// signature of a 1 MiB part takes a few milliseconds of CPU (an RSA private
// operation, AES over the part, MD5 over it), so a fetch that did it on its
// receiving thread could use only one core however fast the peer sends.
//
// Threads: Open, Take and the destructor are called by one owner thread;
// the keys must allow lookups from any thread (IKeyManager does). The
// notice descriptor is readable while opened answers wait to be taken.
class CPartOpener {
 public:
  // `threads` 0: one per core, at most four.
  explicit CPartOpener(protocol::IKeyManager& keys, size_t threads = 0);
  CPartOpener(const CPartOpener&) = delete;
  CPartOpener& operator=(const CPartOpener&) = delete;
  // Drops what was not opened yet and joins the threads.
  ~CPartOpener();

  bool Valid() const { return notice_.Valid(); }
  void Open(std::unique_ptr<protocol::CQoMsg> received);
  // Every answer opened so far, in the order they were finished; empties
  // the notice.
  std::vector<OpenedAnswer> Take();
  // Answers handed in and not yet taken.
  size_t Pending() const { return pending_; }
  int NoticeFd() const { return notice_.Get(); }

 private:
  void Run();

  protocol::IKeyManager& keys_;
  platform::UniqueFd notice_;  // an eventfd
  size_t pending_ = 0;         // owner thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<protocol::CQoMsg>> inbox_;  // guarded by mutex_
  std::vector<OpenedAnswer> done_;                       // guarded by mutex_
  bool stop_ = false;                                    // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace morvex::sync
