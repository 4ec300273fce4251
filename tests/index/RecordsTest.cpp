/*
 * Covers the indexing layer. IgnoreRules supplies the built-in skip list, and the store is used to
 * count records and hand out usns in blocks. Through IndexFixture, the tests index single paths,
 * walk whole trees, and create, list, delete and observe trees. Real files in a temporary folder
 * are changed, and their records are read back to check status, usn, vector clock, hash, size,
 * time and attributes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "Morvex.pb.h"
#include "index/IgnoreRules.h"
#include "index/IndexFixture.h"

namespace morvex::index {
namespace {

TEST(IgnoreRules, TrashAndLockFilesButNotLookalikes) {
  // The two entries are file-system roots: trash, lost+found and the .Morvex folder are skipped
  // only directly under one of them, while temporary and lock-file names are skipped anywhere.
  const IgnoreRules rules({"/", "/mnt/usb/"});
  const std::pair<const char*, bool> cases[] = {
      {"/home/u/report.TMP", true},
      {"/home/u/~$report.docx", true},
      {"/home/u/temp/file", false},
      {"/mnt/usb/.Trash-1000/files/x", true},
      {"/mnt/usb/.trash", true},
      {"/mnt/usb/lost+found", true},
      {"/mnt/usb/docs/lost+found", false},  // only at a file-system root
      {"/mnt/usb/.Trash-me", false},
      {"/.Morvex", true},
      {"/mnt/usb/.Morvex", true},
      {"/mnt/usb/.Morvex/inside", false},
      {"/home/u/.Morvex", false},
      {"/mnt/usbstick/lost+found", false},  // another mount point's prefix
  };
  for (const auto& [path, ignored] : cases) EXPECT_EQ(rules.Ignored(path), ignored) << path;
  // The temporary suffix is matched case-sensitively.
  EXPECT_TRUE(IsTmpFile("/a/b.txt.~morvex"));
  EXPECT_FALSE(IsTmpFile("/a/b.txt.~MORVEX"));
}

class UsnTest : public store::StoreFixture {};

TEST_F(UsnTest, AllRecordsAreCountedWithTheirLengths) {
  EXPECT_EQ(CountAllRecords().records, 0);
  EXPECT_EQ(CountAllRecords().bytes, 0);
  // A NULL length still counts as a record but adds nothing to the bytes. 5000000000 does not fit
  // in 32 bits, so the sum of 5000000007 shows that bytes are added as 64-bit values.
  ASSERT_TRUE(Db().Exec("INSERT INTO File (tree_id, path, length) VALUES (1, '/a', 5000000000), (1, '/b', 7), "
                        "(2, '/a', NULL)"));
  EXPECT_EQ(CountAllRecords().records, 3);
  EXPECT_EQ(CountAllRecords().bytes, 5000000007);
}

TEST_F(UsnTest, BlocksAreReservedAheadAndNeverReusedAfterARestart) {
  {
    constexpr int64_t kBlock = CUsnAllocator::kBlock;
    // The stored next_usn is the end of the reserved block: it reads kBlock after the first kBlock
    // numbers, and 2*kBlock once number kBlock+1 reserves the next block.
    CUsnAllocator usn("device");
    for (int64_t i = 1; i <= kBlock; ++i) ASSERT_EQ(usn.Next(), i);
    EXPECT_EQ(Resolver().QueryInt64(store::uris::Usn(), "next_usn", -1, store::CSelection()), kBlock);
    EXPECT_EQ(usn.Next(), kBlock + 1);
    EXPECT_EQ(Resolver().QueryInt64(store::uris::Usn(), "next_usn", -1, store::CSelection()), 2 * kBlock);
  }
  // A new allocator starts after the stored reservation, so numbers that were reserved but not
  // handed out are skipped rather than reused.
  CUsnAllocator restarted("device");
  EXPECT_EQ(restarted.Next(), 2 * CUsnAllocator::kBlock + 1);
}

class RecordsTest : public IndexFixture {};

TEST_F(RecordsTest, IndexPathFollowsContentTimeSizeAndPermissions) {
  Write("f", "hello");
  Index({"f"});
  CQoFile first = Record("f");
  ASSERT_EQ(first.Status(), qo::NORMAL);
  EXPECT_EQ(first.Sha1(), "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
  EXPECT_EQ(first.VClock()->At(0), 1);

  struct Step {
    const char* what;
    void (*change)(RecordsTest&);
    bool changes;
  };
  // The steps run in order on the same file, each starting from the record the previous step left.
  const Step steps[] = {
      {"nothing", [](RecordsTest&) {}, false},
      {"touched, same bytes", [](RecordsTest& t) { SetLastWriteTime(t.At("f"), 1000000); }, true},
      {"permission only", [](RecordsTest& t) { ::chmod(t.At("f").c_str(), 0444); }, true},
      {"size changed, time kept",
       [](RecordsTest& t) {
         // The size changes while the time is set back to the same value, so only the length can
         // reveal the change.
         t.Write("f", "hello, world");
         SetLastWriteTime(t.At("f"), 1000000);
       },
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const CQoFile before = Record("f");
    step.change(*this);
    Index({"f"});
    const CQoFile after = Record("f");
    // A detected change gets a new usn and raises clock entry 0 by one, and an unchanged file
    // keeps both.
    EXPECT_EQ(after.Usn() != before.Usn(), step.changes);
    EXPECT_EQ(after.VClock()->At(0), before.VClock()->At(0) + (step.changes ? 1 : 0));
  }
  const CQoFile last = Record("f");
  EXPECT_EQ(last.Mtime(), 1000000);
  EXPECT_EQ(last.Length(), 12);
  EXPECT_EQ(last.UnixAttr(), 0444);
  EXPECT_EQ(last.WinAttr(), 1);  // read-only
  EXPECT_EQ(last.Sha1(), "b7e23ec29af22b0b4e41da31e868d57226121c84");
}

TEST_F(RecordsTest, TypeChangesAndReturningPaths) {
  Write("x", "file first");
  Index({"x"});
  ASSERT_EQ(::unlink(At("x").c_str()), 0);
  MakeDir("x");
  Index({"x"});
  CQoFile now = Record("x");
  EXPECT_EQ(now.Type(), qo::DIR);
  // Turning a file into a folder clears its hash.
  EXPECT_EQ(now.Sha1(), "");

  Write("gone", "data");
  Index({"gone"});
  ASSERT_EQ(::unlink(At("gone").c_str()), 0);
  Index({"gone"});
  const CQoFile removed = Record("gone");
  EXPECT_EQ(removed.Status(), qo::REMOVED);
  Write("gone", "data");
  Index({"gone"});
  const CQoFile back = Record("gone");
  EXPECT_EQ(back.Status(), qo::NORMAL);
  EXPECT_GT(back.Usn(), removed.Usn());
  // A path that comes back after removal is a new change: status NORMAL, a higher usn, and a clock
  // one above that of the removed record.
  EXPECT_EQ(back.VClock()->At(0), removed.VClock()->At(0) + 1);
}

TEST_F(RecordsTest, RemovingAFolderMarksExactlyItsContents) {
  // The neighbours would match a_b if '_' or '%' were taken as wildcards, if case were ignored, or
  // if a prefix without a separator counted, so only true descendants may be marked.
  for (const char* dir : {"a_b", "a_b/deep", "axb", "a_b2", "A_B", "a%b"}) MakeDir(dir);
  for (const char* file : {"a_b/f", "a_b/deep/g", "axb/f", "a_b2/f", "A_B/f", "a%b/f"}) Write(file, file);
  store::COperationList list;
  ASSERT_TRUE(tree_.WalkTree(list, root_));
  Resolver().ApplyBatch(store::kAuthority, list);
  // Six folders and six files.
  ASSERT_EQ(Count(store::uris::File(), "status = 1"), 12);

  Index({"a_b/deep/g"});  // no change: removal below must still not touch it twice
  ASSERT_EQ(std::system(("rm -r '" + At("a_b") + "'").c_str()), 0);
  Index({"a_b"});
  EXPECT_EQ(Record("a_b").Status(), qo::REMOVED);
  EXPECT_EQ(Record("a_b/f").Status(), qo::REMOVED);
  EXPECT_EQ(Record("a_b/deep/g").Status(), qo::REMOVED);
  EXPECT_EQ(Record("a_b/f").Usn(), Record("a_b/deep/g").Usn());  // one shared usn
  for (const char* kept : {"axb/f", "a_b2/f", "A_B/f", "a%b/f", "axb", "a_b2"}) {
    EXPECT_EQ(Record(kept).Status(), qo::NORMAL) << kept;
  }

  ASSERT_EQ(std::system(("rm -r '" + At("a%b") + "'").c_str()), 0);
  const int64_t before = Record("a_b/f").Usn();
  Index({"a%b"});
  EXPECT_EQ(Record("a%b/f").Status(), qo::REMOVED);
  EXPECT_EQ(Record("a_b/f").Usn(), before);  // already removed rows are left alone
}

TEST_F(RecordsTest, WalkSkipsTemporaryFilesAndServiceFoldersButNotTheirLookalikes) {
  MakeDir(".Morvex");
  MakeDir("sub");
  Write(".Morvex/x", "x");
  Write("sub/file.~morvex", "partial");
  Write("sub/file", "done");
  ASSERT_EQ(::symlink("/etc", At("link").c_str()), 0);
  store::COperationList list;
  tree_.WalkTree(list, root_);
  Resolver().ApplyBatch(store::kAuthority, list);
  // Skipped are the .Morvex folder at the root with its contents, the partial temporary file, and
  // the symbolic link, and the root itself gets no row from the walk.
  EXPECT_EQ(Count(store::uris::File()), 2);  // sub and sub/file
}

TEST_F(RecordsTest, TreesNestOnlyByWholeComponents) {
  for (const char* dir : {"tree2", "tree2/inner", "treex"}) ASSERT_EQ(::mkdir((dir_ / dir).c_str(), 0755), 0);
  // The fixture's tree already sits at root_, so creating it again is refused.
  EXPECT_EQ(CreateTree(kSyncUuid, root_, "0d7c8a3e-1b2c-4d5e-8f60-0000000000aa", kOwnUuid), qo::ZE_EXIST);
  MakeDir("inside");
  EXPECT_EQ(CreateTree(kSyncUuid, At("inside"), "0d7c8a3e-1b2c-4d5e-8f60-0000000000ab", kOwnUuid), qo::ZE_NESTED_TREE);
  EXPECT_EQ(CreateTree(kSyncUuid, dir_.Path(), "0d7c8a3e-1b2c-4d5e-8f60-0000000000ac", kOwnUuid), qo::ZE_NESTED_TREE);
  // tree2 only shares the text prefix of the existing tree's folder name, not a whole path
  // component, so it is a separate tree.
  EXPECT_EQ(CreateTree(kSyncUuid, dir_ / "tree2", "0d7c8a3e-1b2c-4d5e-8f60-0000000000ad", kOwnUuid), qo::ZE_SUCCESS);
  EXPECT_EQ(CreateTree(kSyncUuid, dir_ / "nothere", "0d7c8a3e-1b2c-4d5e-8f60-0000000000ae", kOwnUuid), qo::ZE_BAD_PATH);
  // tree2 was made a tree just above, so a folder inside it is refused even under another sync
  // uuid.
  EXPECT_EQ(CreateTree("0d7c8a3e-1b2c-4d5e-8f60-0000000000ff", dir_ / "tree2/inner", "0d7c8a3e-1b2c-4d5e-8f60-0000000000af",
                       kOwnUuid),
            qo::ZE_NESTED_TREE);  // nor in or around a tree of another sync folder
  EXPECT_EQ(CreateTree("0d7c8a3e-1b2c-4d5e-8f60-0000000000ff", dir_ / "treex", "0d7c8a3e-1b2c-4d5e-8f60-0000000000b0",
                       kOwnUuid),
            qo::ZE_SUCCESS);
}

TEST_F(RecordsTest, OneFolderIsOneTreeHoweverItIsWritten) {
  ASSERT_EQ(::mkdir((dir_ / "other").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(root_.c_str(), (dir_ / "link").c_str()), 0);
  MakeDir("inner");
  const std::string base = dir_.Path();
  struct Case {
    std::string root;
    int error;
  };
  // Double slashes, ".", a trailing slash, "..", /proc/self/root and a symbolic link all resolve
  // to the existing tree's folder. A relative path and a missing target are bad paths.
  const Case cases[] = {
      {base + "//tree", qo::ZE_EXIST},
      {base + "/./tree", qo::ZE_EXIST},
      {root_ + "/.", qo::ZE_EXIST},
      {root_ + "/", qo::ZE_EXIST},
      {base + "/other/../tree", qo::ZE_EXIST},
      {"/proc/self/root" + root_, qo::ZE_EXIST},
      {dir_ / "link", qo::ZE_EXIST},
      {dir_ / "link/inner", qo::ZE_NESTED_TREE},
      {base + "/.", qo::ZE_NESTED_TREE},
      {"relative/tree", qo::ZE_BAD_PATH},
      {dir_ / "link/missing", qo::ZE_BAD_PATH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateTree(kSyncUuid, c.root, "0d7c8a3e-1b2c-4d5e-8f60-0000000000ba", kOwnUuid), c.error) << c.root;
  }

  // A root stored by an older version as written is compared resolved too.
  store::CContentValues old;
  // A stored root that was written unresolved, with "/./" and a trailing slash, must still match
  // its resolved folder.
  old.PutString("sync_uuid", kSyncUuid).PutString("tree_root", base + "/./other/").PutString("tree_uuid",
      "0d7c8a3e-1b2c-4d5e-8f60-0000000000bb").PutString("device_uuid", kOwnUuid);
  ASSERT_GT(Resolver().Insert(store::uris::Tree(), old, store::kConflictNone), 0);
  EXPECT_EQ(CreateTree(kSyncUuid, dir_ / "other", "0d7c8a3e-1b2c-4d5e-8f60-0000000000bc", kOwnUuid), qo::ZE_EXIST);
  ASSERT_EQ(::mkdir((dir_ / "other/sub").c_str(), 0755), 0);
  EXPECT_EQ(CreateTree(kSyncUuid, dir_ / "other/sub", "0d7c8a3e-1b2c-4d5e-8f60-0000000000bd", kOwnUuid),
            qo::ZE_NESTED_TREE);

  // What is stored is the resolved folder.
  ASSERT_EQ(::mkdir((dir_ / "third").c_str(), 0755), 0);
  ASSERT_EQ(CreateTree(kSyncUuid, base + "//third/.", "0d7c8a3e-1b2c-4d5e-8f60-0000000000be", kOwnUuid), 0);
  // The stored root is the resolved folder, not the text passed in.
  EXPECT_EQ(LocalTree::ByUuid("0d7c8a3e-1b2c-4d5e-8f60-0000000000be").Root(), dir_ / "third");
}

TEST_F(RecordsTest, AllListsEveryTreeWithItsColumns) {
  ASSERT_EQ(::mkdir((dir_ / "tree2").c_str(), 0755), 0);
  ASSERT_EQ(CreateTree("0d7c8a3e-1b2c-4d5e-8f60-0000000000ff", dir_ / "tree2", "0d7c8a3e-1b2c-4d5e-8f60-0000000000ad",
                       kOwnUuid),
            qo::ZE_SUCCESS);
  // The fixture's tree is listed first, followed by the one made here.
  const std::vector<LocalTree> trees = LocalTree::All();
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[0].Id(), tree_.Id());
  EXPECT_EQ(trees[0].Root(), root_);
  EXPECT_EQ(trees[1].Root(), dir_ / "tree2");
  EXPECT_EQ(trees[1].SyncUuid(), "0d7c8a3e-1b2c-4d5e-8f60-0000000000ff");
  EXPECT_EQ(trees[1].TreeUuid(), "0d7c8a3e-1b2c-4d5e-8f60-0000000000ad");
  EXPECT_EQ(trees[1].DeviceUuid(), kOwnUuid);
  EXPECT_TRUE(trees[1].Valid());
  ASSERT_EQ(DeleteTree(trees[1]), qo::ZE_SUCCESS);
  EXPECT_EQ(LocalTree::All().size(), 1u);
}

// Counts the change notices it is told of (no handler: told at once).
class TreeNotices final : public store::CContentObserver {
 public:
  // With no cursor to offer, each notice only raises the count.
  std::unique_ptr<store::CSQLiteCursor> Query() override { return nullptr; }
  void OnChange(std::unique_ptr<store::CSQLiteCursor>) override { ++changes; }
  int changes = 0;
};

// The desktop's list of sync folders follows the trees through these.
TEST_F(RecordsTest, TreeChangesAreToldUntilTheObserverIsTakenOff) {
  TreeNotices notices;
  ObserveTrees(&notices);
  ASSERT_EQ(DeleteTree(tree_), 0);
  EXPECT_GE(notices.changes, 1);
  // Once taken off, the observer must not hear of the tree created next, so the count stays where
  // it was.
  StopObservingTrees(&notices);
  const int seen = notices.changes;
  ASSERT_EQ(CreateTree(kSyncUuid, root_, kTreeUuid, kOwnUuid), 0);
  EXPECT_EQ(notices.changes, seen);
}

}  // namespace
}  // namespace morvex::index
