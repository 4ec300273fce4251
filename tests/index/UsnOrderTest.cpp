// Update sequence numbers commit in their order: a listing that saw usn N
// sees every record that will ever carry a usn <= N, whatever order the
// writers built their batches in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "index/IndexFixture.h"
#include "index/Listing.h"

namespace morvex::index {
namespace {

using UsnOrderTest = IndexFixture;

FileInfo RegularFile() {
  FileInfo info;
  info.valid = true;
  info.kind = FileKind::kRegular;
  info.length = 4;
  return info;
}

// Reads the tree as a peer's incremental listing does: from the highest usn
// seen so far; adds what it saw to `seen` and moves `since` on.
void ListOnce(const LocalTree& tree, int64_t& since, std::set<std::string>& seen) {
  for (const ListedRecord& record : RecordsSince(tree.Id(), tree.Root(), since, 1 << 30)) {
    seen.insert(record.path);
    since = std::max(since, record.usn);
  }
}

TEST_F(UsnOrderTest, ABatchBuiltFirstButCommittedLastIsStillListedAfterTheOtherOne) {
  store::COperationList first;
  CQoFileBuilder(At("first"), "0000", tree_.Id(), 0644, 0, RegularFile()).AppendInsert(first);
  store::COperationList second;
  CQoFileBuilder(At("second"), "0000", tree_.Id(), 0644, 0, RegularFile()).AppendInsert(second);

  ASSERT_EQ(Resolver().ApplyBatch(store::kAuthority, second), 1);
  int64_t since = 0;
  std::set<std::string> seen;
  ListOnce(tree_, since, seen);
  EXPECT_EQ(seen, std::set<std::string>{At("second")});

  ASSERT_EQ(Resolver().ApplyBatch(store::kAuthority, first), 1);
  ListOnce(tree_, since, seen);
  EXPECT_EQ(seen, (std::set<std::string>{At("first"), At("second")}));
  EXPECT_GT(Record("first").Usn(), Record("second").Usn());
}

TEST_F(UsnOrderTest, UpdatesAndRemovalsTakeTheirNumbersWhenTheyCommit) {
  Write("a", "data");
  Write("b", "data");
  Index({"a", "b"});
  CQoFile a = Record("a");
  CQoFile b = Record("b");
  store::COperationList removal;
  ASSERT_TRUE(a.MarkRemoved(&removal));  // built first
  store::COperationList update;
  b.IncLocalClock();
  b.AppendUpdate(update);

  ASSERT_EQ(Resolver().ApplyBatch(store::kAuthority, update), 1);
  ASSERT_EQ(Resolver().ApplyBatch(store::kAuthority, removal), 1);
  EXPECT_GT(Record("a").Usn(), Record("b").Usn());
  EXPECT_GT(Record("b").Usn(), 0);
}

TEST_F(UsnOrderTest, ConcurrentWritersLeaveNoGapForAnIncrementalReader) {
  constexpr int kWriters = 4;
  constexpr int kBatches = 150;
  std::atomic<int> writing{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kBatches; ++i) {
        store::COperationList list;
        const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
        CQoFileBuilder(At(name), "0000", tree_.Id(), 0644, 0, RegularFile()).AppendInsert(list);
        Resolver().ApplyBatch(store::kAuthority, list);
      }
      --writing;
    });
  }
  int64_t since = 0;
  std::set<std::string> seen;
  while (writing.load() > 0) ListOnce(tree_, since, seen);
  for (std::thread& writer : writers) writer.join();
  ListOnce(tree_, since, seen);

  // Everything the tree holds, listed in full once more.
  int64_t fromZero = 0;
  std::set<std::string> all;
  ListOnce(tree_, fromZero, all);
  ASSERT_EQ(all.size(), static_cast<size_t>(kWriters * kBatches));
  EXPECT_EQ(seen, all);
}

}  // namespace
}  // namespace morvex::index
