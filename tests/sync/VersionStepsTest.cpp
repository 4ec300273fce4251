// The steps of a batch that overwrite or delete a file keep it as a
// version, check on the moved file that it is the one the record knows, and
// go on without one when it cannot be kept; a peer's record in the
// versions folder is refused before it reaches any step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "index/FileUtils.h"
#include "index/Versions.h"
#include "support/TempDir.h"
#include "sync/Conditions.h"
#include "sync/ListingPage.h"
#include "sync/VersionKeeper.h"

namespace morvex::sync {
namespace {

constexpr std::time_t kNow = 1797085805;  // 20261212-143005
// The copy that keeping a.txt makes while the clock reads kNow; several tests compare against this
// name, so it must change with kNow.
constexpr const char* kStored = ".morvex/versions/a.txt~20261212-143005";

class VersionStepsTest : public ::testing::Test {
 protected:
  std::string At(const std::string& relative) const { return dir_ / relative; }
  int64_t Mtime(const std::string& relative) const { return index::GetFileInfo(At(relative)).mtime; }

  test::TempDir dir_;
  CTreeFiles tree_{dir_.Path()};
  // The keeper's clock is pinned to kNow so that the stored name of every kept version is known in
  // advance.
  CVersionKeeper versions_{dir_.Path(), [] { return kNow; }};
  CFolderFlushes flushes_;
};

TEST_F(VersionStepsTest, ADeletionKeepsTheFileItDeletes) {
  // The length is given so that the string keeps its embedded NUL, which shows the kept copy
  // matches byte for byte.
  test::WriteFile(At("a.txt"), std::string("old\0content", 11));
  // The file's current mtime is passed as the recorded one, so the check that the file is the one
  // the record knows passes.
  CConditionDelFile step(tree_, At("a.txt"), Mtime("a.txt"), &versions_);
  ASSERT_TRUE(step.Run());
  EXPECT_FALSE(index::PathExists(At("a.txt")));
  EXPECT_EQ(test::ReadFile(At(kStored)), std::string("old\0content", 11));
}

TEST_F(VersionStepsTest, AReplacementKeepsTheFileItOverwrites) {
  test::WriteFile(At("a.txt"), "old");
  test::WriteFile(At("a.txt.~morvex"), "new");
  // The mtime is read from the target before the move, since the old a.txt is what gets kept and
  // checked.
  auto step = MoveIntoPlace(flushes_, tree_, At("a.txt.~morvex"), At("a.txt"), Mtime("a.txt"), true, std::nullopt,
                            &versions_);
  ASSERT_TRUE(step->Run());
  EXPECT_EQ(test::ReadFile(At("a.txt")), "new");
  EXPECT_EQ(test::ReadFile(At(kStored)), "old");
}

TEST_F(VersionStepsTest, WithoutAPlaceForVersionsThePeersChangeStillLands) {
  // A plain file named .morvex blocks the versions folder from being made, so neither step can
  // keep a version.
  test::WriteFile(At(".morvex"), "a file where the folder would go");
  test::WriteFile(At("a.txt"), "old");
  test::WriteFile(At("a.txt.~morvex"), "new");
  auto replace = MoveIntoPlace(flushes_, tree_, At("a.txt.~morvex"), At("a.txt"), Mtime("a.txt"), true,
                               std::nullopt, &versions_);
  ASSERT_TRUE(replace->Run());
  EXPECT_EQ(test::ReadFile(At("a.txt")), "new");
  CConditionDelFile remove(tree_, At("a.txt"), Mtime("a.txt"), &versions_);
  ASSERT_TRUE(remove.Run());
  EXPECT_FALSE(index::PathExists(At("a.txt")));
}

TEST_F(VersionStepsTest, AFileChangedSinceItsRecordGoesBackAndStays) {
  test::WriteFile(At("a.txt"), "the user's latest");
  std::string stored;
  // A recorded mtime 1000 below the real one stands for a record older than the file: kChanged
  // leaves the file in place and stored empty.
  EXPECT_EQ(versions_.Keep(At("a.txt"), Mtime("a.txt") - 1000, stored), CVersionKeeper::Outcome::kChanged);
  EXPECT_EQ(test::ReadFile(At("a.txt")), "the user's latest");
  EXPECT_FALSE(index::PathExists(At(kStored)));
  EXPECT_TRUE(stored.empty());
  // A missing file with kNoCheck has nothing to keep and yields kNothing.
  EXPECT_EQ(versions_.Keep(At("missing.txt"), kNoCheck, stored), CVersionKeeper::Outcome::kNothing);
}

TEST_F(VersionStepsTest, APeersRecordInTheVersionsFolderIsRefused) {
  struct Case {
    const char* wirePath;
    ListedPlace::Kind kind;
  };
  // Only /.morvex itself and paths under it are service area; a longer name, a nested .morvex or
  // another letter case stay local.
  const Case cases[] = {
      {"/.morvex", ListedPlace::kServiceArea},
      {"/.morvex/versions/a.txt~20261212-143005", ListedPlace::kServiceArea},
      {"/.morvex/anything", ListedPlace::kServiceArea},
      {"/.morvexx", ListedPlace::kLocal},
      {"/sub/.morvex/versions/a", ListedPlace::kLocal},
      {"/.Morvex", ListedPlace::kLocal},
  };
  for (const Case& c : cases) {
    qo::Stat stat;
    stat.set_path(c.wirePath);
    EXPECT_EQ(PlaceOfRecord(dir_.Path(), stat).kind, c.kind) << c.wirePath;
  }
}

}  // namespace
}  // namespace morvex::sync
