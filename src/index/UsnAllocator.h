#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace morvex::index {

// Hands out this device's update sequence numbers: strictly increasing,
// never twice, also across restarts. Numbers are reserved in blocks of
// kBlock in the Usn table before they are handed out, so a restart skips at
// most one block. A block is one write of its own: at 50 a first rescan of
// 100,000 files made 2,000 of them; gaps cost nothing, numbers only order.
//
// Threads: File writes carry a "next usn" placeholder, and the store takes
// the numbers here while it applies their batch, under its commit-order lock
// (store::CNumberedBatch), so numbers commit in their order. mutex_ covers
// the comparison, the reservation (a database write, made before the
// batch's BEGIN) and the increment.
class CUsnAllocator {
 public:
  static constexpr int64_t kBlock = 1000;

  explicit CUsnAllocator(std::string deviceUuid);
  int64_t Next();

  // The process's allocator, installed by the application at start-up
  // before any indexing thread runs (and by tests); also the store's
  // source of numbers for placeholders.
  static void Install(CUsnAllocator* allocator);

 private:
  std::string deviceUuid_;
  std::mutex mutex_;
  int64_t current_ = 0;  // guarded by mutex_
  int64_t limit_ = 0;    // guarded by mutex_
};

// The next USN of the installed allocator. File writes never use it: a
// number taken before its batch commits may commit after a larger one.
int64_t GetNextUsn();

}  // namespace morvex::index
