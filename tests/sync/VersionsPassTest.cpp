// A pass that applies a peer's edit or deletion keeps what it replaced:
// restorable byte for byte, never offered back to the peer, and nothing
// kept when the folder keeps no versions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "index/FolderSettings.h"
#include "index/Versions.h"
#include "sync/SyncFixture.h"

namespace morvex::sync {
namespace {

class VersionsPassTest : public SyncFixture {
 protected:
  // The content of every version kept in the tree at `root`, by the path it had.
  std::multimap<std::string, std::string> Kept(const std::string& root) {
    std::multimap<std::string, std::string> kept;
    for (const index::KeptVersion& version : index::ListVersions(root, root)) {
      kept.emplace(version.path.substr(root.size() + 1), test::ReadFile(version.stored));
    }
    return kept;
  }

  // The same files on the peer, and in step here.
  void Start() {
    ASSERT_EQ(::mkdir(At(peerRoot_, "dir").c_str(), 0755), 0);
    test::WriteFile(At(peerRoot_, "a.bin"), kOldBytes);
    test::WriteFile(At(peerRoot_, "b.txt"), "deleted by the peer");
    test::WriteFile(At(peerRoot_, "dir/x"), "x");
    test::WriteFile(At(peerRoot_, "dir/y"), "y");
    IndexAll(peerRoot_);
    ASSERT_TRUE(Pass());
    ASSERT_EQ(test::ReadFile(At(localRoot_, "a.bin")), kOldBytes);
  }

  // The peer edits a.bin and deletes b.txt and dir with its files.
  void ChangeOnThePeer() {
    test::WriteFile(At(peerRoot_, "a.bin"), "the peer's edit");
    ASSERT_EQ(::unlink(At(peerRoot_, "b.txt").c_str()), 0);
    ASSERT_EQ(::unlink(At(peerRoot_, "dir/x").c_str()), 0);
    ASSERT_EQ(::unlink(At(peerRoot_, "dir/y").c_str()), 0);
    ASSERT_EQ(::rmdir(At(peerRoot_, "dir").c_str()), 0);
    IndexPaths(peerRoot_, {"a.bin", "b.txt", "dir/x", "dir/y", "dir"});
  }

  const std::string kOldBytes = std::string("\0\1\2 earlier\n\377", 13);
};

TEST_F(VersionsPassTest, APeersEditAndDeletionLeaveThePreviousContentRestorable) {
  Start();
  ChangeOnThePeer();
  ASSERT_TRUE(Pass());

  EXPECT_EQ(test::ReadFile(At(localRoot_, "a.bin")), "the peer's edit");
  EXPECT_FALSE(index::PathExists(At(localRoot_, "b.txt")));
  EXPECT_FALSE(index::PathExists(At(localRoot_, "dir")));
  const std::multimap<std::string, std::string> expected{
      {"a.bin", kOldBytes}, {"b.txt", "deleted by the peer"}, {"dir/x", "x"}, {"dir/y", "y"}};
  EXPECT_EQ(Kept(localRoot_), expected);

  // The restore is a local change like any other: indexed, it reaches the peer.
  const auto restore = [this](const char* file, std::string& replaced) {
    const std::vector<index::KeptVersion> versions = index::ListVersions(localRoot_, At(localRoot_, file));
    ASSERT_EQ(versions.size(), 1u) << file;
    ASSERT_TRUE(index::RestoreVersion(localRoot_, versions[0], std::time(nullptr), replaced)) << file;
  };
  std::string replaced;
  restore("a.bin", replaced);
  EXPECT_EQ(test::ReadFile(At(localRoot_, "a.bin")), kOldBytes);
  EXPECT_EQ(test::ReadFile(replaced), "the peer's edit");
  restore("dir/x", replaced);
  EXPECT_EQ(test::ReadFile(At(localRoot_, "dir/x")), "x");
  EXPECT_TRUE(replaced.empty());
  IndexAll(localRoot_);
  const int32_t reverse = AddRelation(peerRoot_, localTree_, localRoot_);
  ASSERT_TRUE(Pass(reverse));
  EXPECT_EQ(test::ReadFile(At(peerRoot_, "a.bin")), kOldBytes);
  EXPECT_EQ(test::ReadFile(At(peerRoot_, "dir/x")), "x");
  // Each side keeps its own versions: the peer kept what the restore
  // replaced there, and none of ours came over.
  const std::multimap<std::string, std::string> peerKept{{"a.bin", "the peer's edit"}};
  EXPECT_EQ(Kept(peerRoot_), peerKept);
}

TEST_F(VersionsPassTest, AFolderThatKeepsNoVersionsReplacesAndDeletesAsBefore) {
  Start();
  ASSERT_TRUE(index::StoreKeepVersionsDays(index::LocalTree::ByRoot(localRoot_).Id(), 0));
  ChangeOnThePeer();
  ASSERT_TRUE(Pass());

  EXPECT_EQ(test::ReadFile(At(localRoot_, "a.bin")), "the peer's edit");
  EXPECT_FALSE(index::PathExists(At(localRoot_, "b.txt")));
  EXPECT_FALSE(index::PathExists(At(localRoot_, ".morvex")));
}

}  // namespace
}  // namespace morvex::sync
