#include "index/IgnoreFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "index/IgnoreFileCache.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace morvex::index {
namespace {

TEST(IgnoreFile, PatternsDecideAsGitDoes) {
  constexpr bool kDir = true;
  constexpr bool kFile = false;
  struct Case {
    const char* rules;
    const char* path;
    bool directory;
    bool ignored;
  };
  const Case cases[] = {
      // A name at any depth; a trailing "/" for folders only, with all inside.
      {"*.log", "a.log", kFile, true},
      {"*.log", "deep/er/b.log", kFile, true},
      {"*.log", "a.log.txt", kFile, false},
      {"*.LOG", "a.log", kFile, false},
      {"build/", "src/build", kDir, true},
      {"build/", "src/build", kFile, false},
      {"build/", "src/build/x/y.o", kFile, true},
      {"build", "build/y.o", kFile, true},
      // Anchored by a leading "/" or one in the middle; "*" stays in a name.
      {"/top.txt", "top.txt", kFile, true},
      {"/top.txt", "sub/top.txt", kFile, false},
      {"doc/*.txt", "doc/a.txt", kFile, true},
      {"doc/*.txt", "doc/sub/a.txt", kFile, false},
      {"doc/*.txt", "x/doc/a.txt", kFile, false},
      {"doc/*", "doc/sub/a.txt", kFile, true},
      // "**" at the start, in the middle and at the end.
      {"**/cache", "cache", kDir, true},
      {"**/cache", "a/b/cache", kFile, true},
      {"**/cache", "a/cachet", kFile, false},
      {"a/**/z", "a/z", kFile, true},
      {"a/**/z", "a/b/c/z", kFile, true},
      {"a/**/z", "b/a/z", kFile, false},
      {"out/**", "out", kDir, false},
      {"out/**", "out/x", kFile, true},
      {"out/**", "out/x/y", kFile, true},
      {"**/a/**/b/**", "x/a/y/b/z", kFile, true},
      {"**/a/**/b/**", "x/a/y/b", kDir, false},
      // "!" takes back in; the last matching rule decides; nothing below an
      // ignored folder comes back.
      {"*.tmp\n!keep.tmp", "d/keep.tmp", kFile, false},
      {"*.tmp\n!keep.tmp", "d/other.tmp", kFile, true},
      {"!keep.tmp\n*.tmp", "keep.tmp", kFile, true},
      {"logs/\n!logs/keep.log", "logs/keep.log", kFile, true},
      {"/*\n!/src", "src/main.c", kFile, false},
      {"/*\n!/src", "README", kFile, true},
      // Comments, blank lines, escapes and trailing spaces.
      {"#hash", "#hash", kFile, false},
      {"\\#hash", "#hash", kFile, true},
      {"\\!bang", "!bang", kFile, true},
      {"\n\n  \n# nothing\n", "x", kFile, false},
      {"*.txt   ", "a.txt", kFile, true},
      {"a\\ ", "a ", kFile, true},
      {"a\\ ", "a", kFile, false},
      {"*.txt\r\n", "a.txt", kFile, true},
      // "?" and character classes.
      {"file?.c", "file1.c", kFile, true},
      {"file?.c", "file10.c", kFile, false},
      {"[abc]x", "bx", kFile, true},
      {"[abc]x", "dx", kFile, false},
      {"[!abc]x", "dx", kFile, true},
      {"[^abc]x", "dx", kFile, true},
      {"[^abc]x", "ax", kFile, false},
      {"[a-c]y", "by", kFile, true},
      {"[a-c]y", "dy", kFile, false},
      {"[]]z", "]z", kFile, true},
      {"[[:digit:]]*", "7up", kFile, true},
      // The root itself never is.
      {"*", "", kDir, false},
      {"*", "/anything", kFile, true},
  };
  for (const Case& c : cases) {
    const IgnoreFile file = IgnoreFile::Parse(c.rules, "rules");
    EXPECT_EQ(file.Ignored(c.path, c.directory), c.ignored)
        << "rules \"" << c.rules << "\", " << (c.directory ? "folder " : "file ") << c.path;
  }
}

TEST(IgnoreFile, FullPathsAreMatchedBelowTheirRootOnly) {
  const IgnoreFile file = IgnoreFile::Parse("/a\n", "rules");
  EXPECT_TRUE(file.IgnoredAt("/srv/tree", "/srv/tree/a", false));
  EXPECT_TRUE(file.IgnoredAt("/srv/tree/", "/srv/tree/a/b", false));
  EXPECT_FALSE(file.IgnoredAt("/srv/tree", "/srv/tree", true));
  EXPECT_FALSE(file.IgnoredAt("/srv/tree", "/srv/treea", false));
  EXPECT_FALSE(file.IgnoredAt("/srv/tree", "/srv/other/a", false));
  EXPECT_TRUE(file.IgnoredAt("/", "/a", false));
}

TEST(IgnoreFile, MalformedLinesAreSkippedWithOneWarningEachAndTheRestApply) {
  test::LogCapture logs;
  const IgnoreFile file = IgnoreFile::Parse("*.o\n[unclosed\nends\\\n*.a\n", "/t/.morvexignore");
  EXPECT_EQ(file.Size(), 2u);
  EXPECT_TRUE(file.Ignored("x.o", false));
  EXPECT_TRUE(file.Ignored("x.a", false));
  EXPECT_FALSE(file.Ignored("[unclosed", false));
  EXPECT_TRUE(logs.Has(google::GLOG_WARNING, "/t/.morvexignore:2:"));
  EXPECT_TRUE(logs.Has(google::GLOG_WARNING, "/t/.morvexignore:3:"));
  EXPECT_EQ(logs.Count("/t/.morvexignore:"), 2);
}

TEST(IgnoreFile, TheFolderFileIsReadWhenItChangesAndAnUnreadableOneMeansNoRules) {
  test::TempDir root;
  EXPECT_TRUE(CurrentIgnoreFile(root.Path())->Empty());  // none: no rules, no warning

  test::WriteFile(root / ".morvexignore", "*.o\n");
  EXPECT_TRUE(CurrentIgnoreFile(root.Path())->Ignored("a.o", false));
  test::WriteFile(root / ".morvexignore", "*.a\n*.b\n");
  const auto changed = CurrentIgnoreFile(root.Path());
  EXPECT_FALSE(changed->Ignored("a.o", false));
  EXPECT_TRUE(changed->Ignored("a.b", false));

  test::LogCapture logs;
  ASSERT_EQ(::unlink((root / ".morvexignore").c_str()), 0);
  ASSERT_EQ(::mkdir((root / ".morvexignore").c_str(), 0755), 0);
  EXPECT_TRUE(CurrentIgnoreFile(root.Path())->Empty());
  EXPECT_TRUE(logs.Has(google::GLOG_WARNING, "Cannot read " + root / ".morvexignore"));
}

}  // namespace
}  // namespace morvex::index
