#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "store/ContentObserver.h"
#include "store/Uri.h"

namespace morvex::peer {

// Counts the committed changes of one table, for caches that stay valid
// only while the rows they copied are unchanged: a reader takes Value()
// before it reads the rows and may use its copy while Value() still gives
// the same number. The count moves after the writer's commit, so a copy
// read just before a change is at worst used until the writer's
// notification, as if the reader had come a moment earlier.
//
// Threads: registered and unregistered by its owner's thread; OnChange runs
// on each writer's thread, Value() on any.
class CTableChangeCount final : public store::CContentObserver {
 public:
  explicit CTableChangeCount(const store::CUri& table);
  ~CTableChangeCount() override;
  CTableChangeCount(const CTableChangeCount&) = delete;
  CTableChangeCount& operator=(const CTableChangeCount&) = delete;

  uint64_t Value() const { return changes_.load(std::memory_order_acquire); }

  std::unique_ptr<store::CSQLiteCursor> Query() override { return nullptr; }
  void OnChange(std::unique_ptr<store::CSQLiteCursor>) override { changes_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  store::CUri table_;
  std::atomic<uint64_t> changes_{0};
};

}  // namespace morvex::peer
