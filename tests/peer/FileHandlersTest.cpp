/*
 * Checks how the router serves files of a tree through MC_GET_REQUEST, MC_LIST_REQUEST and
 * MC_LIST_ROOT_REQUEST. SetUp registers a temporary folder as tree 1 with a ten-byte data.bin. Get
 * sends a part request and decodes whichever of three answers comes back (part, MC_GET_ERROR or
 * MC_ERROR) into a GetAnswer, so each test can walk a table of cases. The cases cover where a part
 * may lie and which paths are refused. They also cover version clocks, files changing between
 * parts while each worker holds a descriptor, release of those descriptors, and a root listing
 * driven by HOME and the user-dirs file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "peer/PeerFixture.h"
#include "store/ContentResolver.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace morvex::peer {
namespace {

// Tree row 1 carries this uuid and sync uuid. kUnknownTree is well formed but in no row, so it
// gives ZE_BAD_TREE rather than ZE_BAD_UUID.
constexpr const char* kTree = "11111111-2222-4333-8444-555555555555";
constexpr const char* kSync = "66666666-7777-4888-9999-aaaaaaaaaaaa";
constexpr const char* kUnknownTree = "11111111-2222-4333-8444-000000000000";
// One entry more than a clock in a message may have.
constexpr int kTooLongClock = 1025;

// What came back for one MC_GET_REQUEST: the part's bytes or an error code.
struct GetAnswer {
  // The answer's message code: MC_GET_RESPONSE, MC_GET_ERROR, MC_ERROR or something else.
  int code = 0;
  // Set from MC_GET_ERROR or MC_ERROR; 0 when a part was served or the code was not recognised.
  int errcode = 0;
  // Part bytes, filled only for MC_GET_RESPONSE.
  std::string data;
};

class FileHandlersTest : public PeerFixture {
 protected:
  // A skipped fixture has no router or database to use, so nothing is inserted.
  void SetUp() override {
    PeerFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(Db().Exec("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES (1, '" + std::string(kTree) +
                          "', '" + tree_.Path() + "', '" + kSync + "')"));
    test::WriteFile(tree_ / "data.bin", "0123456789");
  }

  // Every request carries transfer 77, and a part or refusal must echo it along with the path and
  // offset. Empty uuids or vclock leave those lists out of the request, which skips the version
  // check.
  GetAnswer Get(const std::string& path, int64_t offset, int32_t length, const std::string& tree = kTree,
                const std::vector<std::string>& uuids = {}, const std::vector<int32_t>& vclock = {}) {
    qo::MsgGetRequest get;
    get.set_transfer(77);
    get.set_tree_uuid(tree);
    get.set_path(path);
    get.mutable_part()->set_offset(offset);
    get.mutable_part()->set_length(length);
    for (const auto& uuid : uuids) get.add_uuids(uuid);
    for (const int32_t counter : vclock) get.add_vclock(counter);
    GetAnswer answer;
    std::string body;
    EXPECT_EQ(Ask(qo::MC_GET_REQUEST, &get, answer.code, body), 0);
    if (answer.code == qo::MC_GET_RESPONSE) {
      qo::MsgGetResponse part;
      EXPECT_TRUE(part.ParseFromString(body));
      EXPECT_EQ(part.transfer(), 77);
      EXPECT_EQ(part.path(), path);
      EXPECT_EQ(part.part().offset(), offset);
      EXPECT_EQ(part.part().length(), length);
      answer.data = part.part_data();
    } else if (answer.code == qo::MC_ERROR) {
      answer.errcode = ErrorCodeOf(answer.code, body);
    } else if (answer.code == qo::MC_GET_ERROR) {
      qo::MsgGetError refusal;
      EXPECT_TRUE(refusal.ParseFromString(body));
      EXPECT_EQ(refusal.transfer(), 77);
      EXPECT_EQ(refusal.part().offset(), offset);
      answer.errcode = refusal.errcode();
    }
    return answer;
  }

  // The MC_ERROR code of an answer, or 0 for another answer.
  static int ErrorCodeOf(int code, const std::string& body) {
    qo::MsgError error;
    return code == qo::MC_ERROR && error.ParseFromString(body) ? error.errcode() : 0;
  }

  // The tree's root; operator/ yields a path string under it, used both for files and in SQL text.
  test::TempDir tree_;
};

// One table covers both the byte range and the path. A part must end at or before the end of a
// regular file inside the tree that is reached without a symbolic link.
TEST_F(FileHandlersTest, APartIsServedOnlyWhenItLiesWhollyInsideAFileOfTheTree) {
  test::TempDir outside;
  test::WriteFile(outside / "secret", "do not serve");
  ASSERT_EQ(::symlink(outside.Path().c_str(), (tree_ / "out").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "secret").c_str(), (tree_ / "secret-link").c_str()), 0);
  ASSERT_EQ(::mkdir((tree_ / "folder").c_str(), 0755), 0);
  test::WriteFile(tree_ / "big.bin", std::string(1048576, 'b'));
  ASSERT_EQ(::mkdir((tree_ / ".morvex").c_str(), 0755), 0);
  test::WriteFile(tree_ / ".morvex/kept", "an earlier version, this device's own");
  StartRouter();
  test::LogCapture logs;

  // Any value that no case expects as an error code, so it can mark a served part.
  constexpr int kServed = -1;
  struct Case {
    const char* path;
    int64_t offset;
    int32_t length;
    int expected;  // kServed or the MC_GET_ERROR code
    const char* data = "";
    const char* tree = kTree;
  };
  const Case cases[] = {
      {"/data.bin", 0, 10, kServed, "0123456789"},
      {"/data.bin", 6, 4, kServed, "6789"},  // ends exactly at the end
      {"/data.bin", 7, 4, qo::ZE_BAD_PART},  // one byte past it
      {"/data.bin", 10, 1, qo::ZE_BAD_PART},
      {"/data.bin", 10, 0, kServed},
      {"/data.bin", 1000000, 0, kServed},
      {"/data.bin", -1, 1, qo::ZE_BAD_PART},
      {"/data.bin", 0, 1048577, qo::ZE_BAD_PART},
      {"/data.bin", 0, -1, qo::ZE_BAD_PART},  // as unsigned: far too large
      {"/big.bin", 0, 1048576, kServed},      // the limit itself is allowed
      {"/folder", 0, 0, qo::ZE_BAD_PART},
      {"/missing.bin", 0, 1, qo::ZE_BAD_PATH},
      {"/missing.bin", 0, 0, qo::ZE_BAD_PATH},
      {"/../../etc/passwd", 0, 10, qo::ZE_BAD_PATH},
      {"/data.bin/../../../etc/passwd", 0, 10, qo::ZE_BAD_PATH},
      {"/out/secret", 0, 4, qo::ZE_BAD_PATH},
      {"/secret-link", 0, 4, qo::ZE_BAD_PATH},
      {"data.bin", 0, 4, qo::ZE_BAD_PATH},
      {"//data.bin", 0, 4, qo::ZE_BAD_PATH},
      {"/.morvex/kept", 0, 4, qo::ZE_BAD_PATH},
      {"/data.bin", 0, 4, qo::ZE_BAD_TREE, "", kUnknownTree},
      {"/data.bin", 0, 4, qo::ZE_BAD_UUID, "", "not-a-uuid"},
  };
  for (const Case& c : cases) {
    const GetAnswer answer = Get(c.path, c.offset, c.length, c.tree);
    if (c.expected == kServed) {
      ASSERT_EQ(answer.code, qo::MC_GET_RESPONSE) << c.path << " @" << c.offset << " error " << answer.errcode;
      if (std::string(c.path) == "/big.bin") {
        EXPECT_EQ(answer.data.size(), 1048576u);
      } else {
        EXPECT_EQ(answer.data, c.data) << c.path << " @" << c.offset;
      }
    } else {
      ASSERT_EQ(answer.code, qo::MC_GET_ERROR) << c.path << " @" << c.offset;
      EXPECT_EQ(answer.errcode, c.expected) << c.path << " @" << c.offset << " +" << c.length;
    }
  }
  EXPECT_TRUE(logs.Has(google::GLOG_ERROR, "ReadFile() not enough data: 3, 4, " + tree_ / "data.bin"));
  EXPECT_TRUE(logs.Has(google::GLOG_ERROR, "ReadFile() encountered FileEnd: " + tree_ / "data.bin"));
  EXPECT_TRUE(
      logs.Has(google::GLOG_WARNING, "CreateFile() failed[" + std::to_string(ENOENT) + "]: " + tree_ / "missing.bin"));

  int code = 0;
  std::string body;
  // The wrong body is refused as a whole with MC_ERROR, not with MC_GET_ERROR.
  qo::MsgListRequest notAGet;  // field 1 is text here, a number in a get request
  notAGet.set_root("/data.bin");
  ASSERT_EQ(Ask(qo::MC_GET_REQUEST, &notAGet, code, body), 0);
  EXPECT_EQ(ErrorCodeOf(code, body), qo::ZE_BAD_FORMAT);
}

// The first part leaves data.bin open on a worker. The ignore rule written after it must still
// refuse the next part, with ZE_BAD_PATH as for a missing file.
TEST_F(FileHandlersTest, AFileTheTreeIgnoresIsRefusedAsAMissingOneFromItsNextPart) {
  StartRouter();
  ASSERT_EQ(Get("/data.bin", 0, 4).data, "0123");  // open between its parts now
  test::WriteFile(tree_ / ".morvexignore", "*.bin\n");
  const GetAnswer refused = Get("/data.bin", 4, 4);
  EXPECT_EQ(refused.code, qo::MC_GET_ERROR);
  EXPECT_EQ(refused.errcode, qo::ZE_BAD_PATH);
  // The six bytes of the ignore file itself are still served.
  EXPECT_EQ(Get("/.morvexignore", 0, 6).data, "*.bin\n");
}

TEST_F(FileHandlersTest, APartIsServedOnlyForTheVersionTheRequesterListed) {
  // The record's clock is {3, 5}: component 1 belongs to clock-a.
  ASSERT_TRUE(Db().Exec("INSERT INTO VCUuid VALUES (1, 'clock-a', 1)"));
  ASSERT_TRUE(Db().Exec("INSERT INTO File (tree_id, path, type, status, usn, sha1, local_clock, other_clock) VALUES "
                        "(1, '" + tree_ / "data.bin" + "', 0, 1, 1, '', 3, x'05000000')"));
  test::WriteFile(tree_ / "unrecorded.bin", "abc");
  StartRouter();

  struct Case {
    const char* path;
    std::vector<std::string> uuids;
    std::vector<int32_t> vclock;
    bool served;
  };
  // The match goes by uuid, not position: each counter pairs with the uuid at its index. A zero
  // for an unknown uuid is the same as its absence. A missing non-zero component (clock-a's 5 when
  // only kTree is sent) or any differing counter is a mismatch.
  const Case cases[] = {
      {"/data.bin", {kTree, "clock-a"}, {3, 5}, true},
      {"/data.bin", {"clock-a", kTree}, {5, 3}, true},                   // the requester's own order
      {"/data.bin", {kTree, "clock-a", "clock-new"}, {3, 5, 0}, true},   // trailing zeros mean nothing
      {"/data.bin", {kTree, "clock-a"}, {3, 4}, false},
      {"/data.bin", {kTree, "clock-a"}, {4, 5}, false},
      {"/data.bin", {kTree}, {3}, false},
      {"/data.bin", {kTree, "clock-a", "clock-new"}, {3, 5, 1}, false},
      {"/data.bin", {}, {1}, true},  // without both lists the version is not checked
      {"/data.bin", {kTree}, {}, true},
      {"/unrecorded.bin", {kTree}, {1}, false},
      {"/unrecorded.bin", {}, {}, true},
  };
  for (const Case& c : cases) {
    const GetAnswer answer = Get(c.path, 0, 3, kTree, c.uuids, c.vclock);
    const std::string where = std::string(c.path) + " clock " + ::testing::PrintToString(c.vclock);
    if (c.served) {
      EXPECT_EQ(answer.code, qo::MC_GET_RESPONSE) << where << " error " << answer.errcode;
    } else {
      EXPECT_EQ(answer.code, qo::MC_GET_ERROR) << where;
      EXPECT_EQ(answer.errcode, qo::ZE_VCLOCK_MISMATCH) << where;
    }
  }
}

// Each worker keeps a file open between its parts: a change between two
// parts must still be seen by every worker, whichever served the first.
TEST_F(FileHandlersTest, APartAfterTheFileChangedIsRefusedOrReadFromTheFileThePathNowNames) {
  ASSERT_TRUE(Db().Exec("INSERT INTO VCUuid VALUES (1, 'clock-a', 1)"));
  ASSERT_TRUE(Db().Exec("INSERT INTO File (tree_id, path, type, status, usn, sha1, local_clock, other_clock) VALUES "
                        "(1, '" + tree_ / "data.bin" + "', 0, 1, 1, '', 3, x'05000000')"));
  test::TempDir outside;
  test::WriteFile(outside / "secret", "do not serve");
  StartRouter();
  const std::vector<std::string> uuids = {kTree, "clock-a"};
  // Successive requests go to the idle workers in turn: this many reach each.
  const auto everyWorker = [&](const std::string& path, const std::vector<int32_t>& vclock) {
    std::vector<GetAnswer> answers;
    // kWorkerCount requests in a row reach every worker once, so each answers for its own open
    // descriptor.
    for (int i = 0; i < CRespRouter::kWorkerCount; ++i) answers.push_back(Get(path, 0, 4, kTree, uuids, vclock));
    return answers;
  };
  const auto replace = [&](const std::string& name, const std::string& data) {
    // Writing to new.tmp and renaming it over the name gives the path a new file. A worker still
    // holding the old one must see that the path names another.
    test::WriteFile(tree_ / "new.tmp", data);
    ASSERT_EQ(::rename((tree_ / "new.tmp").c_str(), (tree_ / name).c_str()), 0);
  };

  struct Case {
    const char* change;
    std::function<void()> apply;
    std::vector<int32_t> vclock;
    int expected;  // 0 (served) or the MC_GET_ERROR code
    const char* data = "";
  };
  const Case cases[] = {
      {"none", [] {}, {3, 5}, 0, "0123"},
      {"rewritten in place", [&] { test::WriteFile(tree_ / "data.bin", "ABCDEFGHIJ"); }, {3, 5}, 0, "ABCD"},
      {"replaced by another file", [&] { replace("data.bin", "abcdefghij"); }, {3, 5}, 0, "abcd"},
      {"recorded anew",
       [&] {
         // The row's local_clock goes from 3 to 4, so the record's clock becomes {4, 5} while the
         // file is unchanged.
         store::CContentValues values;
         values.PutInt("local_clock", 4);
         ASSERT_EQ(store::CContentResolver::Instance().Update(store::uris::File(), values,
                                                              store::CSelection("path = ? ").AddString(tree_ / "data.bin")),
                   1);
       },
       {3, 5}, qo::ZE_VCLOCK_MISMATCH},
      {"none, the new version", [] {}, {4, 5}, 0, "abcd"},
      {"renamed away", [&] { ASSERT_EQ(::rename((tree_ / "data.bin").c_str(), (tree_ / "moved.bin").c_str()), 0); },
       {4, 5}, qo::ZE_BAD_PATH},
      {"a link in its place",
       [&] { ASSERT_EQ(::symlink((outside / "secret").c_str(), (tree_ / "data.bin").c_str()), 0); }, {4, 5},
       qo::ZE_BAD_PATH},
  };
  for (const Case& c : cases) {
    // ASSERT inside apply only leaves the lambda, so a failed change is reported and the loop goes
    // on.
    c.apply();
    for (const GetAnswer& answer : everyWorker("/data.bin", c.vclock)) {
      if (c.expected == 0) {
        ASSERT_EQ(answer.code, qo::MC_GET_RESPONSE) << c.change << " error " << answer.errcode;
        EXPECT_EQ(answer.data, c.data) << c.change;
      } else {
        ASSERT_EQ(answer.code, qo::MC_GET_ERROR) << c.change;
        EXPECT_EQ(answer.errcode, c.expected) << c.change;
      }
    }
  }
}

// The descriptors kept between parts hold a deleted file's space: they go
// once requests pause.
TEST_F(FileHandlersTest, ADeletedFileIsNoLongerHeldOpenOnceRequestsPause) {
  StartRouter();
  // One read per worker, so every worker ends up holding data.bin open.
  for (int i = 0; i < CRespRouter::kWorkerCount; ++i) ASSERT_EQ(Get("/data.bin", 0, 4).data, "0123");
  ASSERT_EQ(::unlink((tree_ / "data.bin").c_str()), 0);
  const auto heldOpen = [&] {
    // Linux shows an unlinked file still open as its old path followed by " (deleted)" in
    // /proc/self/fd.
    const std::string deleted = tree_ / "data.bin (deleted)";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error) == deleted) return true;
    }
    return false;
  };
  EXPECT_TRUE(heldOpen());
  // Waits up to 200 × 50 ms, ten seconds, for the workers to drop their descriptors.
  for (int wait = 0; wait < 200 && heldOpen(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(heldOpen());
}

TEST_F(FileHandlersTest, APartRequestOnlyReadsTheClockNumberingAndBoundsItsClock) {
  ASSERT_TRUE(Db().Exec("INSERT INTO VCUuid VALUES (1, 'clock-a', 1)"));
  ASSERT_TRUE(Db().Exec("INSERT INTO File (tree_id, path, type, status, usn, sha1, local_clock, other_clock) VALUES "
                        "(1, '" + tree_ / "data.bin" + "', 0, 1, 1, '', 3, x'05000000')"));
  StartRouter();
  // Trees this one never heard of: with zero counters they change nothing,
  // one non-zero counter is a version this tree has not got.
  std::vector<std::string> uuids = {kTree, "clock-a"};
  std::vector<int32_t> same = {3, 5};
  // Counting the entries: uuids reach 2 + 500 + 1 = 503. same also ends at 503, with its last zero
  // added after the copy. newer is that 502-entry copy plus a 1, so its 503rd counter, non-zero,
  // pairs with made-up-last.
  for (int i = 0; i < 500; ++i) {
    uuids.push_back("made-up-" + std::to_string(i));
    same.push_back(0);
  }
  std::vector<int32_t> newer = same;
  newer.push_back(1);
  uuids.push_back("made-up-last");
  same.push_back(0);
  EXPECT_EQ(Get("/data.bin", 0, 3, kTree, uuids, same).code, qo::MC_GET_RESPONSE);
  EXPECT_EQ(Get("/data.bin", 0, 3, kTree, uuids, newer).errcode, qo::ZE_VCLOCK_MISMATCH);
  // The unknown uuids were looked up but not added to the clock numbering, which still holds the
  // single clock-a row.
  EXPECT_EQ(Count(store::uris::VCUuid()), 1);

  // A clock beyond the bound is refused before anything is looked up.
  const std::vector<std::string> tooMany(kTooLongClock, kTree);
  // Either list at 1025 entries is enough to get ZE_BAD_FORMAT.
  EXPECT_EQ(Get("/data.bin", 0, 3, kTree, tooMany, {3}).errcode, qo::ZE_BAD_FORMAT);
  EXPECT_EQ(Get("/data.bin", 0, 3, kTree, {kTree}, std::vector<int32_t>(kTooLongClock, 0)).errcode,
            qo::ZE_BAD_FORMAT);
}

TEST_F(FileHandlersTest, AFolderListsItsFilesAndFoldersButNoLinksNorTheMetadataFolder) {
  // Both spellings are created, but only ".morvex" is listed below: ".Morvex" is the folder that
  // is left out, so the name is matched case-sensitively.
  ASSERT_EQ(::mkdir((tree_ / ".Morvex").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tree_ / ".morvex").c_str(), 0755), 0);
  test::WriteFile(tree_ / "read-only.txt", "12345");
  ASSERT_EQ(::chmod((tree_ / "read-only.txt").c_str(), 0444), 0);
  // UTIME_OMIT keeps the access time; the modification time becomes 1700000000 s and 123456789 ns.
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree_ / "read-only.txt").c_str(), times, 0), 0);
  ASSERT_EQ(::symlink("data.bin", (tree_ / "link").c_str()), 0);
  ASSERT_EQ(::symlink("/", (tree_ / "root-link").c_str()), 0);
  ASSERT_EQ(::mkfifo((tree_ / "fifo").c_str(), 0644), 0);
  // Holds byte 0xff, which is never valid UTF-8; this name is not listed.
  test::WriteFile(tree_ / "bad-\xff-name", "x");
  StartRouter();

  qo::MsgListRequest list;
  list.set_root(tree_.Path());
  int code = 0;
  std::string body;
  ASSERT_EQ(Ask(qo::MC_LIST_REQUEST, &list, code, body), 0);
  ASSERT_EQ(code, qo::MC_LIST_RESPONSE) << ErrorCodeOf(code, body);
  qo::MsgListResponse listing;
  ASSERT_TRUE(listing.ParseFromString(body));
  EXPECT_EQ(listing.root(), tree_.Path());
  std::map<std::string, qo::FileStat> stats;
  for (const auto& stat : listing.stats()) stats[stat.name()] = stat;
  std::vector<std::string> names;
  for (const auto& [name, stat] : stats) names.push_back(name);
  // The links, the fifo and the odd name are all absent, so only folders and regular files with
  // usable names are listed.
  EXPECT_EQ(names, (std::vector<std::string>{".morvex", "data.bin", "read-only.txt"}));
  EXPECT_EQ(stats[".morvex"].type(), qo::DIR);
  // The attribute values the router sets: 0x10 on a folder, 0x1 on the file that chmod 0444 left
  // without write permission, 0 on a writable file.
  EXPECT_EQ(stats[".morvex"].attr(), 0x10);
  EXPECT_EQ(stats[".morvex"].length(), 0);
  EXPECT_EQ(stats["data.bin"].attr(), 0);
  EXPECT_EQ(stats["read-only.txt"].type(), qo::REG);
  EXPECT_EQ(stats["read-only.txt"].attr(), 0x1);
  EXPECT_EQ(stats["read-only.txt"].length(), 5);
  // Milliseconds: 1700000000 s × 1000 plus 123456789 ns / 1000000, with the part below a
  // millisecond dropped, gives 1700000000123.
  EXPECT_EQ(stats["read-only.txt"].mtime(), 1700000000123);

  list.set_root("/");
  ASSERT_EQ(Ask(qo::MC_LIST_REQUEST, &list, code, body), 0);
  ASSERT_EQ(code, qo::MC_LIST_RESPONSE) << ErrorCodeOf(code, body);
  ASSERT_TRUE(listing.ParseFromString(body));
  EXPECT_EQ(listing.root(), "/");
  EXPECT_TRUE(std::any_of(listing.stats().begin(), listing.stats().end(),
                          [](const qo::FileStat& stat) { return stat.name() == "etc" && stat.type() == qo::DIR; }));

  // A Windows drive, an empty or relative root, a trailing slash, a "..", a file and a missing
  // folder are each refused with ZE_BAD_PATH.
  const std::string refused[] = {"C:", "c:/Users", "", "tmp", tree_.Path() + "/", tree_.Path() + "/../x",
                                 tree_ / "data.bin", tree_ / "missing"};
  for (const auto& root : refused) {
    list.set_root(root);
    ASSERT_EQ(Ask(qo::MC_LIST_REQUEST, &list, code, body), 0);
    EXPECT_EQ(ErrorCodeOf(code, body), qo::ZE_BAD_PATH) << root;
  }
}

// Each variable set through SetEnv keeps its earlier value, or its absence, in saved_ so TearDown
// can restore it.
class ListRootTest : public FileHandlersTest {
 protected:
  void TearDown() override {
    FileHandlersTest::TearDown();  // the workers are gone: the environment is ours again
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // getenv's pointer is copied into the optional before setenv can change what it points to.
  void SetEnv(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The router reads HOME and XDG_CONFIG_HOME when asked for the roots, so both are set before it
// starts.
TEST_F(ListRootTest, MountedFileSystemsComeFirstThenTheHomeAndTheUserFoldersThatExist) {
  test::TempDir home;
  test::TempDir config;
  for (const char* folder : {"Desktop", "Music", "Docs", "Videos"}) {
    ASSERT_EQ(::mkdir((home / folder).c_str(), 0755), 0);
  }
  // Docs exists, so it is listed as the documents folder. Missing does not exist, so no pictures
  // folder appears. Videos pointing at the home itself switches it off. Desktop and Music are not
  // in the file and are found by their default names.
  test::WriteFile(config / "user-dirs.dirs",
                  "# written by xdg-user-dirs-update\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                  "XDG_PICTURES_DIR=\"$HOME/Missing\"\n"
                  "XDG_VIDEOS_DIR=\"$HOME/\"\n");  // switched off, whatever ~/Videos holds
  SetEnv("HOME", home.Path());
  SetEnv("XDG_CONFIG_HOME", config.Path());
  StartRouter();

  int code = 0;
  std::string body;
  ASSERT_EQ(Ask(qo::MC_LIST_ROOT_REQUEST, nullptr, code, body), 0);
  ASSERT_EQ(code, qo::MC_LIST_ROOT_RESPONSE) << ErrorCodeOf(code, body);
  qo::MsgListRootResponse answer;
  ASSERT_TRUE(answer.ParseFromString(body));

  std::vector<std::pair<int, std::string>> folders;
  bool rootSeen = false;
  // Drives must all come before the first folder; only drives carry udata.
  for (const auto& root : answer.roots()) {
    if (root.type() == qo::RT_DRIVE) {
      EXPECT_TRUE(folders.empty()) << "a drive after the folders: " << root.target();
      // /proc and /sys are mounted but never listed as drives.
      EXPECT_NE(root.target(), "/proc");
      EXPECT_NE(root.target(), "/sys");
      if (root.target() == "/") {
        rootSeen = true;
        // The label the router gives the root file system.
        EXPECT_EQ(root.udata(), "本地磁盘");
      }
    } else {
      EXPECT_FALSE(root.has_udata());
      folders.emplace_back(root.type(), root.target());
    }
  }
  EXPECT_TRUE(rootSeen);
  // Fixed order: home, desktop, music, documents.
  const std::vector<std::pair<int, std::string>> expected = {{qo::RT_HOME, home.Path()},
                                                             {qo::RT_DESKTOP, home / "Desktop"},
                                                             {qo::RT_AUDIO, home / "Music"},
                                                             {qo::RT_DOCUMENT, home / "Docs"}};
  EXPECT_EQ(folders, expected);

  qo::MsgListRequest withBody;
  withBody.set_root("/");
  // The list-root request takes no body: one with a body is refused as a bad format.
  ASSERT_EQ(Ask(qo::MC_LIST_ROOT_REQUEST, &withBody, code, body), 0);
  EXPECT_EQ(ErrorCodeOf(code, body), qo::ZE_BAD_FORMAT);
}

// A fake home, given back once the workers are gone.
using ServedHomeTest = ListRootTest;

TEST_F(ServedHomeTest, KeyStoresTheProfileAndEarlierVersionsAreNeitherServedNorListed) {
  // The tree plays a home this device's tools sync whole; older versions
  // may also have stored the metadir as a tree, or the home by a link.
  for (const char* dir : {".ssh", "sub", "sub/.morvex", "sub/.morvex/versions"}) {
    ASSERT_EQ(::mkdir((tree_ / dir).c_str(), 0700), 0) << dir;
  }
  test::WriteFile(tree_ / ".ssh/id_rsa", "PRIVATE KEY");
  test::WriteFile(tree_ / "sub/.morvex/versions/x", "an earlier version");
  test::WriteFile(tree_ / "sub/ok", "fine");
  test::TempDir links;
  // Tree 3 reaches the same files through a link to the home, so the checks cannot rely on the
  // spelled path alone.
  ASSERT_EQ(::symlink(tree_.Path().c_str(), (links / "home").c_str()), 0);
  constexpr const char* kProfileTree = "11111111-2222-4333-8444-000000000002";
  constexpr const char* kLinkedTree = "11111111-2222-4333-8444-000000000003";
  // Tree 2's root is the fixture's metadata folder.
  ASSERT_TRUE(Db().Exec("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES (2, '" +
                        std::string(kProfileTree) + "', '" + metadir_.Path() + "', '" + kSync + "'), (3, '" +
                        kLinkedTree + "', '" + links / "home" + "', '" + kSync + "')"));
  ASSERT_TRUE(Db().Exec("INSERT INTO File (tree_id, path, type, status, usn, sha1, local_clock) VALUES "
                        "(1, '" + tree_ / ".ssh" + "', 1, 1, 1, '', 1), (1, '" + tree_ / ".ssh/id_rsa" +
                        "', 0, 1, 2, '', 1), (1, '" + tree_ / "sub" + "', 1, 1, 3, '', 1), (1, '" +
                        tree_ / "sub/.morvex/versions/x" + "', 0, 1, 4, '', 1), (1, '" + tree_ / "sub/ok" +
                        "', 0, 1, 5, '', 1), (3, '" + links / "home/.ssh/id_rsa" + "', 0, 1, 6, '', 1), (3, '" +
                        links / "home/sub/ok" + "', 0, 1, 7, '', 1)"));
  // The home set for the router is the tree itself, which makes .ssh the home's key store.
  SetEnv("HOME", tree_.Path());
  StartRouter();

  constexpr int kServed = -1;
  struct Case {
    const char* tree;
    std::string path;
    int expected;  // kServed or the MC_GET_ERROR code
  };
  const Case cases[] = {
      {kTree, "/sub/ok", kServed},
      {kTree, "/.ssh/id_rsa", qo::ZE_BAD_PATH},
      {kTree, "/sub/.morvex/versions/x", qo::ZE_BAD_PATH},
      {kLinkedTree, "/sub/ok", kServed},
      {kLinkedTree, "/.ssh/id_rsa", qo::ZE_BAD_PATH},
      {kProfileTree, "/Morvex/Morvex.db", qo::ZE_BAD_PATH},
  };
  for (const Case& c : cases) {
    const GetAnswer answer = Get(c.path, 0, 4, c.tree);
    if (c.expected == kServed) {
      EXPECT_EQ(answer.code, qo::MC_GET_RESPONSE) << c.tree << c.path << " error " << answer.errcode;
    } else {
      EXPECT_EQ(answer.code, qo::MC_GET_ERROR) << c.tree << c.path;
      EXPECT_EQ(answer.errcode, c.expected) << c.tree << c.path;
      // A refusal carries no file bytes.
      EXPECT_TRUE(answer.data.empty());
    }
  }

  const auto listed = [&](const char* tree) { return ListedPaths(kSync, tree, 0, 5000); };
  // The File rows for .ssh, its key and the earlier version are left out; for the linked tree only
  // the row for sub/ok remains.
  EXPECT_EQ(listed(kTree), (std::vector<std::string>{"/sub", "/sub/ok"}));
  EXPECT_EQ(listed(kLinkedTree), std::vector<std::string>{"/sub/ok"});
}

}  // namespace
}  // namespace morvex::peer
