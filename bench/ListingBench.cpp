// The listing phase of a pass after a one-file change on the peer, with
// 10,000 and 100,000 records in the peer tree: listed from usn 0 (the whole
// tree) and from the usn a complete pass keeps (what changed). Runs the
// real router and pass over TCP inside a network namespace of its own (as
// root), like the sync tests; prints wall and process CPU times, the median
// of five runs each. It asserts nothing about time.
//   listing_bench
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/StringPrintf.h"
#include "sync/SyncFixture.h"

namespace morvex::sync {
namespace {

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class ListingBench : public SyncFixture {
 protected:
  // Peer records numbered `from`..`to` (usn = number), none of them on disk:
  // the listing only reads records.
  void AddPeerRecords(int from, int to) {
    const int32_t tree = index::LocalTree::ByRoot(peerRoot_).Id();
    ASSERT_TRUE(Db().Exec(core::StringPrintf(
        "WITH RECURSIVE n(i) AS (SELECT %d UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
        "INSERT INTO File (tree_id, path, type, status, mtime, length, usn, sha1, modifier, win_attr, unix_attr, "
        "andr_attr, local_clock) SELECT %d, '%s/d' || (i / 1000) || '/f' || i, 0, 1, 1700000000000, 4, i, "
        "'356a192b7913b04c54574d18c28d46e6395428ab', 0, 0, 420, 0, 1 FROM n;",
        from, to, tree, peerRoot_.c_str())));
  }

  struct Figures {
    double wallMs;
    double cpuMs;
    size_t listed;
  };

  Figures ListFrom(int64_t since) {
    std::vector<double> walls;
    std::vector<double> cpus;
    size_t listed = 0;
    for (int run = 0; run < 5; ++run) {
      CSyncDir relation(syncId_);
      protocol::PeerChannel channel = relation.OpenChannel(*peer_);
      PassLists lists;
      const double cpu = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(relation.ListChanges(channel, PassLimits{}, lists, since));
      walls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      cpus.push_back((CpuSeconds() - cpu) * 1000);
      listed = lists.newFiles.size() + lists.updates.size() + lists.directories.size();
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[2], cpus[2], listed};
  }
};

TEST_F(ListingBench, OneFileChangeAtTenAndAHundredThousandRecords) {
  int have = 0;
  std::printf("%8s %10s %8s %10s %10s\n", "records", "since", "listed", "wall ms", "cpu ms");
  for (const int records : {10000, 100000}) {
    AddPeerRecords(have + 1, records);
    have = records;
    // One file changed since the last complete pass, which kept `records`.
    ASSERT_TRUE(Db().Exec(core::StringPrintf("UPDATE File SET usn = %d WHERE usn = 7", records + 1)));
    for (const int64_t since : {int64_t{0}, int64_t{records}}) {
      const Figures figures = ListFrom(since);
      std::printf("%8d %10lld %8zu %10.1f %10.1f\n", records, static_cast<long long>(since), figures.listed,
                  figures.wallMs, figures.cpuMs);
    }
    ASSERT_TRUE(Db().Exec(core::StringPrintf("UPDATE File SET usn = 7 WHERE usn = %d", records + 1)));
  }
}

}  // namespace
}  // namespace morvex::sync
