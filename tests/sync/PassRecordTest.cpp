/*
 * Checks that a PassRecord, built from a peer's listed qo::Stat plus its vector clock and
 * optionally given a stored local record through SetLocal, hands a CMorvexFile every value those
 * carried. The record is moved into the file object's constructor together with the tree id, root
 * and local path, and the test reads it back through FillStat and the file's accessors.
 * Parameterized rows cover regular files, folders, removed entries, unusual SHA-1 strings and
 * clocks of many counters. SetLocal must come before the record is moved into the file.
 */
#include "sync/PassRecord.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sync/MorvexFile.h"

namespace morvex::sync {
namespace {

// One row per kind of listed entry: the fields up to unixAttr and the clock build the Stat, and
// the last three are what the file object is expected to report.
struct RecordCase {
  const char* name;
  qo::FileType type;
  qo::FileStatus status;
  const char* sha1;
  // When false the Stat's win_attr field stays unset, so FileWithoutWinAttr checks what the file
  // reports for an absent field (0).
  bool sendsWinAttr;
  int32_t winAttr;
  int32_t unixAttr;
  std::vector<int32_t> clock;
  int32_t keptWinAttr;   // what the file object takes of the peer's word
  int32_t keptUnixAttr;  // never set-ID or sticky bits
  // Expected Ready() before any data is fetched: true in the rows for folders and removed entries,
  // false for every normal regular file.
  bool readyWithoutData;
};

class PassRecordTest : public ::testing::TestWithParam<RecordCase> {};

// The fixed values exceed 32 bits (length 123456789012, usn 9876543210, mtime in milliseconds), so
// any narrowing on the way through would fail the equality checks; the path contains a space.
qo::Stat StatOf(const RecordCase& c) {
  qo::Stat stat;
  stat.set_path("/dir/a name.txt");
  stat.set_type(c.type);
  stat.set_status(c.status);
  stat.set_length(123456789012LL);
  stat.set_mtime(1700000000123LL);
  stat.set_sha1(c.sha1);
  stat.set_usn(9876543210LL);
  if (c.sendsWinAttr) stat.set_win_attr(c.winAttr);
  stat.set_unix_attr(c.unixAttr);
  stat.set_android_attr(7);
  // Counters are appended in order, and the comparison of vclock below is order-sensitive.
  for (const int32_t counter : c.clock) stat.add_vclock(counter);
  return stat;
}

// A record kept from the listing until its batch gives the file object
// every value the apply step and the fetch read, as the Stat itself would.
TEST_P(PassRecordTest, TheFileMadeAtItsBatchHasEveryValueOfTheListedStat) {
  const RecordCase& c = GetParam();
  const qo::Stat stat = StatOf(c);
  const index::CVectorClock clock(c.clock);
  // Tree id 3, root and local path are expected back unchanged from TreeId and Path, and TempPath
  // is the local path with ".~morvex" appended.
  const CMorvexFile file(3, "/root", "/root/dir/a name.txt", PassRecord(stat, clock));

  qo::Stat back;
  file.FillStat(back);
  EXPECT_EQ(back.path(), stat.path());
  EXPECT_EQ(back.type(), stat.type());
  EXPECT_EQ(back.status(), stat.status());
  EXPECT_EQ(back.length(), stat.length());
  EXPECT_EQ(back.mtime(), stat.mtime());
  EXPECT_EQ(back.sha1(), stat.sha1());
  EXPECT_EQ(back.usn(), stat.usn());
  // The six-counter row must come back whole, not cut to a fixed number of devices.
  EXPECT_EQ(std::vector<int32_t>(back.vclock().begin(), back.vclock().end()), c.clock);
  EXPECT_EQ(file.RemotePath(), stat.path());
  EXPECT_EQ(file.Path(), "/root/dir/a name.txt");
  EXPECT_EQ(file.TempPath(), "/root/dir/a name.txt.~morvex");
  // The Directory row sends no win attribute yet expects 16, while DeletedDirectory sends 16 and
  // keeps it; the set-ID row turns 04755 into 0755.
  EXPECT_EQ(file.WinAttr(), c.keptWinAttr);
  EXPECT_EQ(file.UnixAttr(), c.keptUnixAttr);
  EXPECT_EQ(file.AndrAttr(), 7);
  EXPECT_EQ(file.TreeId(), 3);
  EXPECT_EQ(file.Ready(), c.readyWithoutData);
  // No SetLocal call was made, so the file has no local record.
  EXPECT_FALSE(file.HasLocal());
}

// The lambda names each instance after its name field, so every name must be unique and a valid
// test name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PassRecordTest,
    ::testing::Values(
        RecordCase{"File", qo::REG, qo::NORMAL, "0123456789abcdef0123456789abcdef01234567", true, 0, 0644, {2, 1},
                   0, 0644, false},
        RecordCase{"FileWithSetIdBits", qo::REG, qo::NORMAL, "ffffffffffffffffffffffffffffffffffffffff", true, 0,
                   04755, {1}, 0, 0755, false},
        RecordCase{"FileWithoutWinAttr", qo::REG, qo::NORMAL, "da39a3ee5e6b4b0d3255bfef95601890afd80709", false, 0,
                   0, {1, 0, 4}, 0, 0, false},
        RecordCase{"UppercaseSha1KeptAsSent", qo::REG, qo::NORMAL, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", true,
                   0, 0600, {1}, 0, 0600, false},
        RecordCase{"ShortSha1KeptAsSent", qo::REG, qo::NORMAL, "abc", true, 0, 0600, {1}, 0, 0600, false},
        RecordCase{"FileOfAClockLongerThanFourDevices", qo::REG, qo::NORMAL,
                   "0123456789abcdef0123456789abcdef01234567", true, 0, 0644, {6, 5, 4, 3, 2, 1}, 0, 0644, false},
        RecordCase{"Directory", qo::DIR, qo::NORMAL, "", false, 0, 0755, {3}, 16, 0755, true},
        RecordCase{"DeletedFile", qo::REG, qo::REMOVED, "", true, 0, 0, {1, 5}, 0, 0, true},
        RecordCase{"DeletedDirectory", qo::DIR, qo::REMOVED, "", true, 16, 0, {2}, 16, 0, true}),
    [](const auto& kind) { return std::string(kind.param.name); });

TEST(PassRecord, TheLocalRecordFoundByTheListingGoesToTheFileWithoutALookUp) {
  qo::Stat stat;
  stat.set_path("/x");
  stat.set_type(qo::REG);
  stat.set_status(qo::NORMAL);
  stat.set_sha1("");
  stat.set_usn(1);
  // A fresh record carries no local record until SetLocal is called.
  PassRecord record(stat, index::CVectorClock(std::vector<int32_t>{1}));
  EXPECT_FALSE(record.HasLocal());

  // A record as the store gives it: an id the file object must keep.
  class StoredRecord : public index::CQoFile {
   public:
    // Only id, path and mtime are set; the test checks that these survive the move into the file.
    StoredRecord() { id_ = 42; path_ = "/root/x"; mtime_ = 5; }
  };
  record.SetLocal(StoredRecord());
  ASSERT_TRUE(record.HasLocal());
  const CMorvexFile file(1, "/root", "/root/x", std::move(record));
  EXPECT_TRUE(file.HasLocal());
  EXPECT_EQ(file.Local().Id(), 42);
  EXPECT_EQ(file.Local().Mtime(), 5);
}

// The local record is kept in a compact form until the batch; the batch
// must get back every value it compares, copies or writes back.
struct LocalCase {
  const char* name;
  qo::FileType type;
  qo::FileStatus status;
  const char* sha1;
  // nullopt leaves the stored clock unset, so VClock() must then return null.
  std::optional<std::vector<int32_t>> clock;
};

class PassRecordLocalTest : public ::testing::TestWithParam<LocalCase> {};

TEST_P(PassRecordLocalTest, TheBatchGetsTheLocalRecordAsTheListingLoadedIt) {
  const LocalCase& c = GetParam();
  class StoredRecord : public index::CQoFile {
   public:
    explicit StoredRecord(const LocalCase& c) {
      // Id and length exceed 32 bits so any truncation of the compact form shows.
      id_ = 9000000000LL;
      type_ = c.type;
      status_ = c.status;
      mtime_ = 1600000000456LL;
      length_ = 5000000000LL;
      usn_ = 77;
      path_ = "/root/dir/a name.txt";
      sha1_ = c.sha1;
      winAttr_ = 33;
      unixAttr_ = 0640;
      andrAttr_ = 3;
      treeId_ = 3;
      // The clock is emplaced only when the row has one.
      if (c.clock) clock_.emplace(*c.clock);
    }
  };
  const StoredRecord stored(c);
  qo::Stat stat;
  stat.set_path("/dir/a name.txt");
  stat.set_type(qo::REG);
  stat.set_status(qo::NORMAL);
  stat.set_sha1("0123456789abcdef0123456789abcdef01234567");
  // The remote SHA-1 differs from the stored one in every row, so the last check proves local and
  // remote values are kept apart.
  PassRecord record(stat, index::CVectorClock(std::vector<int32_t>{1, 2}));
  record.SetLocal(stored);

  const CMorvexFile file(3, "/root", "/root/dir/a name.txt", std::move(record));
  ASSERT_TRUE(file.HasLocal());
  const index::CQoFile& local = file.Local();
  EXPECT_EQ(local.Id(), stored.Id());
  EXPECT_EQ(local.Type(), stored.Type());
  EXPECT_EQ(local.Status(), stored.Status());
  EXPECT_EQ(local.Mtime(), stored.Mtime());
  EXPECT_EQ(local.Length(), stored.Length());
  EXPECT_EQ(local.Path(), stored.Path());
  EXPECT_EQ(local.Sha1(), stored.Sha1());
  EXPECT_EQ(local.WinAttr(), stored.WinAttr());
  EXPECT_EQ(local.UnixAttr(), stored.UnixAttr());
  EXPECT_EQ(local.AndrAttr(), stored.AndrAttr());
  EXPECT_EQ(local.TreeId(), stored.TreeId());
  // A record handed over from the store carries no pending changes.
  EXPECT_EQ(local.DirtyMask(), 0u);
  const index::CVectorClock* clock = local.VClock();
  // A clock must be present exactly when the row stored one.
  ASSERT_EQ(clock != nullptr, c.clock.has_value());
  if (clock != nullptr && c.clock) {
    const std::span<const int32_t> counters = clock->Data();
    EXPECT_EQ(std::vector<int32_t>(counters.begin(), counters.end()), *c.clock);
  }
  // And the remote values beside it are still the Stat's.
  EXPECT_EQ(file.Sha1(), stat.sha1());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PassRecordLocalTest,
    ::testing::Values(
        LocalCase{"File", qo::REG, qo::NORMAL, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
                  std::vector<int32_t>{3, 0, 7}},
        LocalCase{"FileOfAClockLongerThanFourDevices", qo::REG, qo::NORMAL,
                  "ffffffffffffffffffffffffffffffffffffffff", std::vector<int32_t>{6, 5, 4, 3, 2, 1}},
        LocalCase{"UppercaseSha1KeptAsStored", qo::REG, qo::NORMAL, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
                  std::vector<int32_t>{1}},
        LocalCase{"DeletedFileWithoutSha1", qo::REG, qo::REMOVED, "", std::vector<int32_t>{2, 1}},
        LocalCase{"DirectoryWithoutClock", qo::DIR, qo::NORMAL, "", std::nullopt}),
    [](const auto& kind) { return std::string(kind.param.name); });

}  // namespace
}  // namespace morvex::sync
