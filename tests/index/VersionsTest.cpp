// The earlier versions a tree keeps: their names, which one a restore
// takes, expiry by the time in the name, the restore itself, the folder's
// setting, and that the versions folder stays out of the index and of
// every listing a peer gets.
#include "index/Versions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "IndexFixture.h"
#include "index/FolderSettings.h"
#include "index/IgnoreRules.h"
#include "index/Listing.h"

namespace morvex::index {
namespace {

// Converts a version time text to seconds by dereferencing the parse result unchecked, so it may
// only be given texts that the name tests show to parse.
std::time_t Utc(const char* text) { return *ParseVersionTime(text); }

// The only accepted shape is eight digits, a dash and six digits naming a real calendar day and an
// hour below 24, so a leap day passes only in a leap year. Each accepted text must format back to
// exactly itself, which keeps parsing and formatting in step.
TEST(VersionNames, TimeTextRoundTripsAndRefusesWhatItNeverWrites) {
  EXPECT_EQ(VersionTimeText(0), "19700101-000000");
  EXPECT_EQ(VersionTimeText(1797085805), "20261212-143005");
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"20261212-143005", true},   {"20240229-235959", true},   {"20230229-120000", false},
      {"20261131-120000", false},  {"20261212-240000", false},  {"20261312-120000", false},
      {"2026121-143005", false},   {"20261212_143005", false},  {"20261212-14300x", false},
      {"20261212-1430051", false}, {"", false},
  };
  // A refused text must yield no value. An accepted one is formatted again and compared, so the
  // parser cannot accept anything the formatter would not produce.
  for (const Case& c : cases) {
    const std::optional<std::time_t> time = ParseVersionTime(c.text);
    EXPECT_EQ(time.has_value(), c.valid) << c.text;
    if (time) {
      EXPECT_EQ(VersionTimeText(*time), c.text);
    }
  }
}

// The time is read from after the final tilde, so a tilde inside the file name stays with the
// original. A trailing dash and number form the counter, which must be positive, because counter 0
// is written with no suffix at all. A name with no file part, or a cut or extended time, is
// refused.
TEST(VersionNames, NamesTakeApartIntoFileTimeAndCounter) {
  struct Case {
    const char* name;
    std::optional<VersionName> parsed;
  };
  const std::time_t t = Utc("20261212-143005");
  const Case cases[] = {
      {"a.txt~20261212-143005", VersionName{"a.txt", t, 0}},
      {"a.txt~20261212-143005-2", VersionName{"a.txt", t, 2}},
      {"odd~name.txt~20261212-143005", VersionName{"odd~name.txt", t, 0}},
      {".hidden~20261212-143005-12", VersionName{".hidden", t, 12}},
      {"~20261212-143005", std::nullopt},
      {"a.txt~20261212-143005-0", std::nullopt},
      {"a.txt~20261212-143005-", std::nullopt},
      {"a.txt~20261212-143005x", std::nullopt},
      {"a.txt~20261212", std::nullopt},
      {"a.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<VersionName> parsed = ParseVersionName(c.name);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->original, c.parsed->original) << c.name;
    EXPECT_EQ(parsed->time, c.parsed->time) << c.name;
    EXPECT_EQ(parsed->counter, c.parsed->counter) << c.name;
    // Rebuilding the name from its three parts must give back the input exactly, so counter 0
    // again appears without a suffix.
    EXPECT_EQ(VersionFileName(parsed->original, parsed->time, parsed->counter), c.name);
  }
}

// Without a time, the newest version wins: of the two kept at the latest second, the one with
// counter 1. With a time, only versions stored at exactly that second qualify, and the highest
// counter among them is taken. One second off gives none, as the last case shows.
TEST(VersionNames, RestoreTakesTheNewestOrTheNewestAtTheTimeAsked) {
  const std::vector<KeptVersion> versions = {
      {"/t/a", "/t/.morvex/versions/a~20261212-143005-1", Utc("20261212-143005"), 1, 3},
      {"/t/a", "/t/.morvex/versions/a~20261212-143005", Utc("20261212-143005"), 0, 2},
      {"/t/a", "/t/.morvex/versions/a~20261101-090000", Utc("20261101-090000"), 0, 1},
  };
  struct Case {
    std::optional<std::time_t> at;
    const char* chosen;  // nullptr: none
  };
  const Case cases[] = {
      {std::nullopt, "/t/.morvex/versions/a~20261212-143005-1"},
      {Utc("20261212-143005"), "/t/.morvex/versions/a~20261212-143005-1"},
      {Utc("20261101-090000"), "/t/.morvex/versions/a~20261101-090000"},
      {Utc("20261101-090001"), nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<KeptVersion> chosen = ChooseVersion(versions, c.at);
    ASSERT_EQ(chosen.has_value(), c.chosen != nullptr);
    if (chosen) {
      EXPECT_EQ(chosen->stored, c.chosen);
    }
  }
  // An empty list gives no choice, even when no time is asked for.
  EXPECT_FALSE(ChooseVersion({}, std::nullopt));
}

// Only a folder named exactly as the tree's own service folder, lying directly in the root,
// counts. A longer name, a nested copy, another letter case or a sibling root that shares a prefix
// does not, and a trailing slash on the root is accepted. Wire paths are tree-relative with a
// leading slash.
TEST(VersionNames, OnlyTheTreesOwnFolderIsItsServiceArea) {
  EXPECT_TRUE(InFolderServiceArea("/t", "/t/.morvex"));
  EXPECT_TRUE(InFolderServiceArea("/t/", "/t/.morvex/versions/a~20261212-143005"));
  EXPECT_FALSE(InFolderServiceArea("/t", "/t/.morvexx"));
  EXPECT_FALSE(InFolderServiceArea("/t", "/t/sub/.morvex"));
  EXPECT_FALSE(InFolderServiceArea("/t", "/t/.Morvex/versions"));
  EXPECT_FALSE(InFolderServiceArea("/t", "/tt/.morvex"));
  EXPECT_TRUE(IsServiceAreaWirePath("/.morvex/versions/x"));
  EXPECT_FALSE(IsServiceAreaWirePath("/a/.morvex/x"));

  // The rules learn of the service area only through WithTree. Without it, the same rules leave
  // the folder alone, as the last check shows.
  const IgnoreRules rules = IgnoreRules(std::vector<std::string>{"/"}).WithTree("/t");
  EXPECT_TRUE(rules.Ignored("/t/.morvex/versions/a.txt~20261212-143005"));
  EXPECT_TRUE(rules.Pruned("/t/.morvex"));
  EXPECT_FALSE(rules.Ignored("/t/sub/.morvex"));
  EXPECT_FALSE(IgnoreRules(std::vector<std::string>{"/"}).Ignored("/t/.morvex"));
}

// Versions maps a tree-relative path to its place under the versions folder. Put creates the
// parent folders first, because a kept version may lie deep below that folder.
class VersionFilesTest : public IndexFixture {
 protected:
  std::string Versions(const std::string& relative) { return At(".morvex/versions/" + relative); }
  void Put(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::WriteFile(path, content);
  }
  static bool Exists(const std::string& path) { return PathExists(path); }
};

// Keeping moves the file rather than copying it, and its bytes, including the NUL in the nine-byte
// content, arrive unchanged. A second keep in the same second finds the name taken and adds
// counter 1. A file in a subfolder keeps its folder path under versions, so equal base names never
// collide. A missing path and a folder both give kNothingThere.
TEST_F(VersionFilesTest, KeepingMovesTheFileAndCountsTakenNames) {
  const std::string content("old\0bytes", 9);
  Write("a.txt", content);
  const std::time_t now = Utc("20261212-143005");
  const KeepResult first = KeepVersion(root_, At("a.txt"), now);
  ASSERT_EQ(first.outcome, KeepResult::kKept);
  EXPECT_EQ(first.stored, Versions("a.txt~20261212-143005"));
  EXPECT_FALSE(Exists(At("a.txt")));
  EXPECT_EQ(test::ReadFile(first.stored), content);

  MakeDir("d");
  Write("d/a.txt", "in a folder");
  Write("a.txt", "again");
  const KeepResult second = KeepVersion(root_, At("a.txt"), now);
  ASSERT_EQ(second.outcome, KeepResult::kKept);
  EXPECT_EQ(second.stored, Versions("a.txt~20261212-143005-1"));
  EXPECT_EQ(KeepVersion(root_, At("d/a.txt"), now).stored, Versions("d/a.txt~20261212-143005"));
  EXPECT_EQ(KeepVersion(root_, At("gone.txt"), now).outcome, KeepResult::kNothingThere);
  EXPECT_EQ(KeepVersion(root_, At("d"), now).outcome, KeepResult::kNothingThere);

  // Newest first; a folder lists what was below it.
  const std::vector<KeptVersion> all = ListVersions(root_, root_);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].stored, second.stored);
  EXPECT_EQ(all[0].path, At("a.txt"));
  const std::vector<KeptVersion> inFolder = ListVersions(root_, At("d"));
  ASSERT_EQ(inFolder.size(), 1u);
  EXPECT_EQ(inFolder[0].path, At("d/a.txt"));
  // Eleven is the byte length of the text written to d/a.txt.
  EXPECT_EQ(inFolder[0].size, 11);
  // Listing a file path gives only that file's two versions, not those of d/a.txt.
  EXPECT_EQ(ListVersions(root_, At("a.txt")).size(), 2u);
}

// A plain file in place of the service folder keeps the versions folder from being made. The keep
// fails with an error code, and the source file stays where it was with its content.
TEST_F(VersionFilesTest, AVersionsFolderThatIsNoFolderKeepsNothing) {
  Write(".morvex", "a file in the way");
  Write("a.txt", "content");
  const KeepResult result = KeepVersion(root_, At("a.txt"), Utc("20261212-143005"));
  EXPECT_EQ(result.outcome, KeepResult::kNotKept);
  EXPECT_NE(result.error, 0);
  EXPECT_EQ(test::ReadFile(At("a.txt")), "content");
}

TEST_F(VersionFilesTest, ExpiryRemovesOnlyOlderVersionsAndTheFoldersItEmpties) {
  const std::time_t now = Utc("20261212-120000");
  Put(Versions("old.txt~20261101-120000"), "old");
  Put(Versions("d/e/old.txt~20261101-120000-1"), "old, deep");
  Put(Versions("d/new.txt~20261201-120000"), "new");
  Put(Versions("keep-no-name.txt"), "not a version name");
  Put(At("old.txt~20200101-000000"), "outside the versions folder");
  Put(At(".morvex/other~20200101-000000"), "beside the versions folder");
  test::TempDir outside;
  Put(outside / "x~20200101-000000", "behind a link");
  ASSERT_EQ(::symlink(outside.Path().c_str(), Versions("link").c_str()), 0);

  // Two of the three version names lie more than 30 days before now, so the count is 2. The
  // unparsable name, the files outside the versions folder and the file behind the link are all
  // left in place, so the walk neither guesses at foreign names nor follows links. The folder d/e
  // is emptied and removed, while d still holds a version and stays.
  EXPECT_EQ(ExpireVersions(root_, 30, now), 2);

  EXPECT_FALSE(Exists(Versions("old.txt~20261101-120000")));
  EXPECT_FALSE(Exists(Versions("d/e")));
  EXPECT_TRUE(Exists(Versions("d/new.txt~20261201-120000")));
  EXPECT_TRUE(Exists(Versions("keep-no-name.txt")));
  EXPECT_TRUE(Exists(At("old.txt~20200101-000000")));
  EXPECT_TRUE(Exists(At(".morvex/other~20200101-000000")));
  EXPECT_TRUE(Exists(outside / "x~20200101-000000"));
  // A setting of 0 expires nothing, not even the remaining version.
  EXPECT_EQ(ExpireVersions(root_, 0, now), 0);
  EXPECT_TRUE(Exists(Versions("d/new.txt~20261201-120000")));
}

TEST_F(VersionFilesTest, RestorePutsTheVersionBackAndKeepsWhatItReplaces) {
  const std::string old("earlier\0content", 15);
  Put(Versions("d/a.txt~20261101-120000"), old);
  MakeDir("d");
  Write("d/a.txt", "current");
  const std::vector<KeptVersion> versions = ListVersions(root_, At("d/a.txt"));
  ASSERT_EQ(versions.size(), 1u);

  std::string kept;
  // On failure the assertion message shows errno. The restore stamps the file it replaces with the
  // time passed in.
  ASSERT_TRUE(RestoreVersion(root_, versions[0], Utc("20261212-120000"), kept)) << errno;
  EXPECT_EQ(test::ReadFile(At("d/a.txt")), old);
  EXPECT_EQ(kept, Versions("d/a.txt~20261212-120000"));
  EXPECT_EQ(test::ReadFile(kept), "current");
  // The version is copied back rather than moved, and no temporary file is left beside the target.
  EXPECT_EQ(test::ReadFile(versions[0].stored), old);  // the version stays
  EXPECT_FALSE(Exists(At("d/a.txt.~morvex")));

  // A file deleted with its folder comes back with the folder.
  Put(Versions("gone/b.txt~20261101-120000"), "b");
  // The target's folder no longer exists, so the restore recreates it. With no current file to
  // replace, nothing is kept and the kept path stays empty.
  ASSERT_TRUE(RestoreVersion(root_, ListVersions(root_, At("gone/b.txt")).at(0), Utc("20261212-120001"), kept));
  EXPECT_EQ(test::ReadFile(At("gone/b.txt")), "b");
  EXPECT_TRUE(kept.empty());
}

// A stored 0 reads back as 0, not as the default. Two stores leave one row, so a store replaces
// the setting, and deleting the tree removes that row.
TEST_F(VersionFilesTest, TheFolderSettingDefaultsToThirtyDaysAndGoesWithItsTree) {
  EXPECT_EQ(KeepVersionsDays(tree_.Id()), kDefaultKeepVersionsDays);
  ASSERT_TRUE(StoreKeepVersionsDays(tree_.Id(), 0));
  EXPECT_EQ(KeepVersionsDays(tree_.Id()), 0);
  ASSERT_TRUE(StoreKeepVersionsDays(tree_.Id(), 7));
  EXPECT_EQ(KeepVersionsDays(tree_.Id()), 7);
  EXPECT_EQ(Count(store::uris::FolderSetting()), 1);
  ASSERT_EQ(DeleteTree(tree_), 0);
  EXPECT_EQ(Count(store::uris::FolderSetting()), 0);
}

// A walk of the tree skips the service area, so neither the folder nor a version inside it gets a
// record; a missing record has a negative id.
TEST_F(VersionFilesTest, TheVersionsFolderIsNeitherIndexedNorListed) {
  Write("a.txt", "a");
  Put(Versions("a.txt~20261101-120000"), "old");
  store::COperationList walk;
  ASSERT_TRUE(tree_.WalkTree(walk, root_));
  Resolver().ApplyBatch(store::kAuthority, walk);
  EXPECT_TRUE(Record("a.txt").Id() >= 0);
  EXPECT_LT(Record(".morvex").Id(), 0);
  EXPECT_LT(Record(".morvex/versions/a.txt~20261101-120000").Id(), 0);

  // A record an older index kept there is never offered to a peer.
  Index({".morvex", ".morvex/versions", ".morvex/versions/a.txt~20261101-120000"});
  ASSERT_GE(Record(".morvex/versions/a.txt~20261101-120000").Id(), 0);
  // The listing filters by path, so records that exist inside the service area are still withheld.
  // The single listed record is a.txt.
  for (const ListedRecord& record : RecordsSince(tree_.Id(), root_, 0, 100)) {
    EXPECT_FALSE(InFolderServiceArea(root_, record.path)) << record.path;
  }
  EXPECT_EQ(RecordsSince(tree_.Id(), root_, 0, 100).size(), 1u);
}

}  // namespace
}  // namespace morvex::index
