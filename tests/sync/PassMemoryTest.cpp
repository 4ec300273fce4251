// What a relation's passes remember of each other: the wait of a file whose
// fetch keeps failing, given up after a number of tries until the peer's
// record changes, the names told once; and the free space a fetch leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/TempDir.h"
#include "sync/DiskSpace.h"
#include "sync/PassMemory.h"

namespace morvex::sync {
namespace {

using namespace std::chrono_literals;
using Turn = CRelationMemory::Turn;

// A memory whose time moves only when the test says.
struct Clocked {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  CRelationMemory memory{[this] { return now; }};
};

TEST(RelationMemoryTest, TheWaitDoublesFromThirtySecondsUpToItsCap) {
  const struct {
    int failures;
    std::chrono::seconds wait;
  } cases[] = {{1, 30s}, {2, 60s}, {3, 120s}, {4, 240s}, {5, 480s}, {6, 480s}, {40, 480s}};
  for (const auto& c : cases) EXPECT_EQ(CRelationMemory::RetryWait(c.failures), c.wait) << c.failures;
  EXPECT_EQ(CRelationMemory::RetryWait(1000), CRelationMemory::kLongestRetryWait);
}

// A full disk is this device's to mend: however often it fails, the file
// is tried again at the longest wait, never given up.
TEST(RelationMemoryTest, AFailureOfThisDevicesDiskIsNeverGivenUp) {
  Clocked c;
  const std::string path = "big.iso";
  for (int failure = 1; failure <= 3 * CRelationMemory::kFetchTries; ++failure) {
    const Turn failed = c.memory.FetchFailed(path, "r1", "no space", CRelationMemory::Blame::kThisDevice);
    ASSERT_EQ(failed.kind, Turn::kWaiting) << failure;
    EXPECT_LE(failed.wait, CRelationMemory::kLongestRetryWait);
    c.now += failed.wait;
    ASSERT_EQ(c.memory.TurnOf(path, "r1").kind, Turn::kFetch) << failure;
  }
}

TEST(RelationMemoryTest, AFileWaitsAfterEachFailureAndIsGivenUpAfterItsTries) {
  Clocked c;
  const std::string path = "a/racy.bin";
  EXPECT_EQ(c.memory.TurnOf(path, "r1").kind, Turn::kFetch);
  for (int failure = 1; failure < CRelationMemory::kFetchTries; ++failure) {
    SCOPED_TRACE(failure);
    const Turn failed = c.memory.FetchFailed(path, "r1", "checksum");
    ASSERT_EQ(failed.kind, Turn::kWaiting);
    const std::chrono::seconds wait = CRelationMemory::RetryWait(failure);
    EXPECT_EQ(failed.wait, wait);
    c.now += wait - 1s;
    const Turn early = c.memory.TurnOf(path, "r1");
    EXPECT_EQ(early.kind, Turn::kWaiting);
    EXPECT_EQ(early.wait, 1s);
    EXPECT_EQ(early.reason, "checksum");
    c.now += 1s;
    EXPECT_EQ(c.memory.TurnOf(path, "r1").kind, Turn::kFetch);
  }
  EXPECT_EQ(c.memory.FetchFailed(path, "r1", "checksum").kind, Turn::kGivenUp);
  c.now += 24h;
  EXPECT_EQ(c.memory.TurnOf(path, "r1").kind, Turn::kGivenUp);

  // A new record of the file is fetched at once and counts afresh.
  EXPECT_EQ(c.memory.TurnOf(path, "r2").kind, Turn::kFetch);
  const Turn again = c.memory.FetchFailed(path, "r2", "no space");
  EXPECT_EQ(again.kind, Turn::kWaiting);
  EXPECT_EQ(again.wait, CRelationMemory::kFirstRetryWait);

  // Fetched whole: forgotten.
  c.memory.FetchSucceeded(path);
  EXPECT_EQ(c.memory.TurnOf(path, "r2").kind, Turn::kFetch);
}

TEST(RelationMemoryTest, FailingFilesBeyondTheLimitAreNotRemembered) {
  Clocked c;
  for (size_t i = 0; i < CRelationMemory::kMaxFailingFiles; ++i) {
    ASSERT_EQ(c.memory.FetchFailed("f" + std::to_string(i), "r", "x").kind, Turn::kWaiting);
  }
  EXPECT_EQ(c.memory.FetchFailed("one more", "r", "x").kind, Turn::kFetch);
  EXPECT_EQ(c.memory.TurnOf("one more", "r").kind, Turn::kFetch);
  // Those held still count.
  EXPECT_EQ(c.memory.FetchFailed("f0", "r", "x").kind, Turn::kWaiting);
  c.memory.FetchSucceeded("f0");
  EXPECT_EQ(c.memory.FetchFailed("one more", "r", "x").kind, Turn::kWaiting);
}

TEST(RelationMemoryTest, ASkippedNameIsToldOnceAndNamesBeyondTheLimitNever) {
  Clocked c;
  EXPECT_TRUE(c.memory.FirstSkip("bad\xff"));
  EXPECT_FALSE(c.memory.FirstSkip("bad\xff"));
  for (size_t i = 1; i < CRelationMemory::kMaxSkippedNames; ++i) {
    ASSERT_TRUE(c.memory.FirstSkip("n" + std::to_string(i)));
  }
  EXPECT_FALSE(c.memory.FirstSkip("one more"));
  EXPECT_FALSE(c.memory.FirstSkip("n1"));
}

TEST(PassMemoryTest, EachRelationKeepsItsOwnUntilForgotten) {
  CPassMemory memories;
  const auto first = memories.Of(1);
  EXPECT_EQ(memories.Of(1), first);
  EXPECT_NE(memories.Of(2), first);
  first->FirstSkip("x");
  memories.Forget(1);
  EXPECT_TRUE(memories.Of(1)->FirstSkip("x"));
}

TEST(DiskSpaceTest, AFetchLeavesTheLargerOfItsFloorAndOnePercentFree) {
  constexpr int64_t kMiB = 1024 * 1024;
  constexpr int64_t kGiB = 1024 * kMiB;
  const struct {
    int64_t size;
    int64_t margin;
  } cases[] = {{0, kFreeSpaceFloor}, {1 * kGiB, kFreeSpaceFloor}, {100 * kGiB, kGiB}, {1024 * kGiB, 1024 * kGiB / 100}};
  for (const auto& c : cases) EXPECT_EQ(FreeSpaceMargin(c.size), c.margin) << c.size;

  const DiskSpace space{1, kFreeSpaceFloor + 10 * kMiB, kGiB};
  EXPECT_TRUE(FitsOnDisk(space, 0, 10 * kMiB));
  EXPECT_FALSE(FitsOnDisk(space, 0, 10 * kMiB + 1));
  EXPECT_TRUE(FitsOnDisk(space, 4 * kMiB, 6 * kMiB));
  EXPECT_FALSE(FitsOnDisk(space, 4 * kMiB, 6 * kMiB + 1));
  EXPECT_FALSE(FitsOnDisk(DiskSpace{1, kMiB, kGiB}, 0, 0));  // inside the margin already
}

TEST(DiskSpaceTest, TheProbeAsksTheNearestFolderThatExists) {
  test::TempDir dir;
  const auto space = ProbeDiskSpace(dir / "not/yet/made.~morvex");
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(space->size, 0);
  EXPECT_GE(space->available, 0);
  EXPECT_FALSE(ProbeDiskSpace("relative").has_value());
}

}  // namespace
}  // namespace morvex::sync
