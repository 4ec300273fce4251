/*
 * Runs morvexctl's 'versions' and 'restore' against a saved profile whose one sync folder is a
 * temporary directory. SetUp registers that folder in the Tree table and closes the store. It then
 * writes two saved versions and the current file, so the commands work only from what is on disk.
 * One test checks the listing order and that restores swap contents both ways. The other checks
 * that refused requests exit with a service error and leave the current file as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ctl/CtlClient.h"
#include "ctl/SavedProfile.h"
#include "store/ContentProvider.h"
#include "support/TempDir.h"

namespace morvex::ctl {
namespace {

// 'versions' and 'restore' on a sync folder of a saved profile: both read
// the folder itself, so no service runs.
class VersionsCommandTest : public test_support::SavedProfileTest {
 protected:
  void SetUp() override {
    SaveIdentity();
    ASSERT_TRUE(store::MainProvider().Database().Exec(
        "INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES (1, "
        "'11111111-2222-4333-8444-555555555555', '" + root_.Path() + "', '11111111-2222-4333-8444-666666666666')"));
    CloseStore();
    // Saved versions sit under .morvex/versions at the file's relative path, with a ~timestamp
    // suffix; the current file keeps its own path.
    Put(".morvex/versions/d/a.txt~20261101-120000", "oldest");
    Put(".morvex/versions/d/a.txt~20261201-120000", "newer");
    Put("d/a.txt", "current");
  }
  void Put(const std::string& relative, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(root_ / relative).parent_path());
    test::WriteFile(root_ / relative, content);
  }

  test::TempDir root_;
};

TEST_F(VersionsCommandTest, ListsNewestFirstAndRestoresTheVersionAskedFor) {
  std::string out, err;
  ASSERT_EQ(RunCtl({"versions", root_ / "d", "--json"}, out, err), kExitOk) << err;
  const std::string file = root_ / "d/a.txt";
  // Newest first: 20261201 ("newer", 5 bytes) comes before 20261101 ("oldest", 6 bytes), each size
  // being the content's length.
  EXPECT_EQ(out, "[{\"path\": \"" + file + "\", \"time\": \"20261201-120000\", \"size\": 5}, {\"path\": \"" + file +
                     "\", \"time\": \"20261101-120000\", \"size\": 6}]\n");

  ASSERT_EQ(RunCtl({"restore", file, "--at", "20261101-120000"}, out, err), kExitOk) << err;
  EXPECT_EQ(test::ReadFile(file), "oldest");
  // What the restore replaced is the newest version now.
  ASSERT_EQ(RunCtl({"restore", file}, out, err), kExitOk) << err;
  EXPECT_EQ(test::ReadFile(file), "current");
}

TEST_F(VersionsCommandTest, WhatCannotBeRestoredIsRefusedAndLeftAsItIs) {
  struct Case {
    std::vector<std::string> words;
    const char* named;
  };
  // 20261101-120001 is one second past an existing stamp and is still refused, so --at needs an
  // exact match. The sync folder's root itself cannot be restored.
  const std::vector<Case> cases = {
      {{"versions", "/"}, "not inside a sync folder"},
      {{"restore", root_ / "d/none.txt"}, "no earlier version"},
      {{"restore", root_ / "d/a.txt", "--at", "20261101-120001"}, "no version of"},
      {{"restore", root_.Path()}, "was not restored"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(RunCtl(c.words, out, err), kExitServiceError) << c.words[1];
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
  }
  EXPECT_EQ(test::ReadFile(root_ / "d/a.txt"), "current");
}

}  // namespace
}  // namespace morvex::ctl
