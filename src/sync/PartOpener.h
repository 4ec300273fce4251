#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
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
// Answers are handed back in the order they were received, however the
// threads finish them: when a peer answers one request twice, the first
// answer is the one the fetch uses, as it was before the opening was spread
// over threads.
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
  // The answers opened so far whose earlier ones are all opened too, in the
  // order they were received; empties the notice (an answer finished ahead
  // of an earlier one waits for it, and the earlier one notices again).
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
  // Each received answer with its place in the order of receipt.
  std::deque<std::pair<uint64_t, std::unique_ptr<protocol::CQoMsg>>> inbox_;  // guarded by mutex_
  std::map<uint64_t, OpenedAnswer> done_;  // by place; guarded by mutex_
  uint64_t received_ = 0;                  // owner thread only
  uint64_t handedOut_ = 0;                 // the next place Take hands out; owner thread only
  bool stop_ = false;                                    // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace morvex::sync
