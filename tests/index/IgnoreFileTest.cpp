/*
 * Tests IgnoreFile against gitignore-style cases and against its limits. A table checks matching
 * by name at any depth, anchoring, "**", negation where the last matching rule decides, escapes
 * and classes. Other tests check IgnoredAt on full paths under a root, compare single-name
 * matching with fnmatch in the C and C.UTF-8 locales, and check which rule HidingRule and
 * RuleHidingAnyName name. Parse drops malformed lines and lines past kMaxRules, kMaxWildcardRules
 * or kMaxDoubleStars, recording Problems with a line and count and warning in the log that
 * LogCapture reads. CurrentIgnoreFile and ReloadIgnoreFile read a folder's .morvexignore when it
 * changes and warn once per content.
 */
#include "index/IgnoreFile.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <functional>
#include <optional>
#include <string>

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
  // Each case parses its rules alone. The directory flag tells Ignored whether the path names a
  // folder, which decides rules with a trailing "/" such as build/.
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
    // The source name only labels warnings, so "rules" is enough where none are expected.
    const IgnoreFile file = IgnoreFile::Parse(c.rules, "rules");
    EXPECT_EQ(file.Ignored(c.path, c.directory), c.ignored)
        << "rules \"" << c.rules << "\", " << (c.directory ? "folder " : "file ") << c.path;
  }
}

TEST(IgnoreFile, FullPathsAreMatchedBelowTheirRootOnly) {
  const IgnoreFile file = IgnoreFile::Parse("/a\n", "rules");
  // The root may end in "/" or not. "/srv/treea" shares the root's text but not a whole component,
  // so it is outside. The root itself is never ignored, and a root of "/" makes "/a" the relative
  // path "a".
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

  // New content is picked up on the next call, with no explicit reload.
  test::WriteFile(root / ".morvexignore", "*.o\n");
  EXPECT_TRUE(CurrentIgnoreFile(root.Path())->Ignored("a.o", false));
  test::WriteFile(root / ".morvexignore", "*.a\n*.b\n");
  const auto changed = CurrentIgnoreFile(root.Path());
  EXPECT_FALSE(changed->Ignored("a.o", false));
  EXPECT_TRUE(changed->Ignored("a.b", false));

  test::LogCapture logs;
  ASSERT_EQ(::unlink((root / ".morvexignore").c_str()), 0);
  // A folder now stands where the file was, so reading fails: the result has no rules and a
  // warning names the path.
  ASSERT_EQ(::mkdir((root / ".morvexignore").c_str(), 0755), 0);
  EXPECT_TRUE(CurrentIgnoreFile(root.Path())->Empty());
  EXPECT_TRUE(logs.Has(google::GLOG_WARNING, "Cannot read " + root / ".morvexignore"));
}

// `count` lines made by `line` from their number, from 1.
std::string Lines(size_t count, const std::function<std::string(size_t)>& line) {
  std::string text;
  for (size_t i = 1; i <= count; ++i) text += line(i) + "\n";
  return text;
}

std::string Repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(IgnoreFile, OnlyTheFirstRulesApplyAndTheRestAreReportedInOneLine) {
  using Problem = IgnoreFile::Problem;
  // Each case writes 100000 lines where line n is rule(n), and path(n) is what rule n alone
  // ignores. kept is the cap that applies and warning is its expected text.
  const struct {
    const char* name;
    std::function<std::string(size_t)> rule;  // of line n
    std::function<std::string(size_t)> path;  // that rule n ignores
    size_t kept;
    Problem::Kind leftOut;
    const char* warning;
  } cases[] = {
      {"plain names", [](size_t n) { return "f" + std::to_string(n); },
       [](size_t n) { return "deep/f" + std::to_string(n); }, IgnoreFile::kMaxRules, Problem::kTooManyRules,
       "/t/.morvexignore:10001: only the first 10000 rules apply; 90000 rules"},
      {"anchored paths", [](size_t n) { return "/d/f" + std::to_string(n); },
       [](size_t n) { return "d/f" + std::to_string(n); }, IgnoreFile::kMaxRules, Problem::kTooManyRules,
       "/t/.morvexignore:10001: only the first 10000 rules apply; 90000 rules"},
      {"wildcards", [](size_t n) { return "*.x" + std::to_string(n); },
       [](size_t n) { return "deep/a.x" + std::to_string(n); }, IgnoreFile::kMaxWildcardRules,
       Problem::kTooManyWildcardRules,
       "/t/.morvexignore:1001: only the first 1000 rules with wildcards apply; 99000 rules"},
  };
  constexpr size_t kWritten = 100000;
  for (const auto& c : cases) {
    test::LogCapture logs;
    const IgnoreFile file = IgnoreFile::Parse(Lines(kWritten, c.rule), "/t/.morvexignore");
    EXPECT_EQ(file.Size(), c.kept) << c.name;
    EXPECT_TRUE(file.Ignored(c.path(1), false)) << c.name;
    EXPECT_TRUE(file.Ignored(c.path(c.kept), false)) << c.name;
    EXPECT_FALSE(file.Ignored(c.path(c.kept + 1), false)) << c.name;
    EXPECT_FALSE(file.Ignored(c.path(kWritten), false)) << c.name;
    ASSERT_EQ(file.Problems().size(), 1u) << c.name;
    EXPECT_EQ(file.Problems()[0].kind, c.leftOut) << c.name;
    EXPECT_EQ(file.Problems()[0].line, c.kept + 1) << c.name;
    EXPECT_EQ(file.Problems()[0].count, kWritten - c.kept) << c.name;
    EXPECT_EQ(logs.Count("/t/.morvexignore:"), 1) << c.name;
    EXPECT_TRUE(logs.Has(google::GLOG_WARNING, c.warning)) << c.name;
  }

  // Wildcards past theirs, then plain names past all: both are said.
  const IgnoreFile mixed = IgnoreFile::Parse(
      Lines(1500, [](size_t n) { return "*.x" + std::to_string(n); }) +
          Lines(20000, [](size_t n) { return "f" + std::to_string(n); }),
      "/t/.morvexignore");
  EXPECT_EQ(mixed.Size(), IgnoreFile::kMaxRules);
  EXPECT_TRUE(mixed.Ignored("f9000", false));
  EXPECT_FALSE(mixed.Ignored("f9001", false));
  ASSERT_EQ(mixed.Problems().size(), 2u);
  EXPECT_EQ(mixed.Problems()[0].kind, Problem::kTooManyWildcardRules);
  EXPECT_EQ(mixed.Problems()[0].count, 500u);
  EXPECT_EQ(mixed.Problems()[1].kind, Problem::kTooManyRules);
  EXPECT_EQ(mixed.Problems()[1].line, 1500u + 9001u);
  EXPECT_EQ(mixed.Problems()[1].count, 11000u);
}

TEST(IgnoreFile, ARuleWithTooManyDoubleStarsIsLeftOutAndTheOthersApply) {
  const std::string huge = Repeated("**/", 300000) + "x";
  const std::string most = Repeated("**/", IgnoreFile::kMaxDoubleStars) + "y";
  const std::string oneMore = Repeated("**/", IgnoreFile::kMaxDoubleStars + 1) + "z";
  test::LogCapture logs;
  const IgnoreFile file = IgnoreFile::Parse("*.o\n" + huge + "\n" + most + "\n" + oneMore + "\n", "/t/.morvexignore");
  EXPECT_EQ(file.Size(), 2u);
  EXPECT_TRUE(file.Ignored("a.o", false));
  EXPECT_TRUE(file.Ignored("a/b/c/y", false));
  EXPECT_TRUE(file.Ignored("y", false));
  EXPECT_FALSE(file.Ignored("a/b/c/x", false));
  EXPECT_FALSE(file.Ignored("a/z", false));
  ASSERT_EQ(file.Problems().size(), 2u);
  EXPECT_EQ(file.Problems()[0].kind, IgnoreFile::Problem::kTooManyDoubleStars);
  EXPECT_EQ(file.Problems()[0].line, 2u);
  // A long dropped rule is cut to kShownRuleBytes and marked with "...", while a shorter one is
  // shown whole.
  EXPECT_EQ(file.Problems()[0].text, huge.substr(0, IgnoreFile::kShownRuleBytes) + "...");
  EXPECT_EQ(file.Problems()[1].line, 4u);
  EXPECT_EQ(file.Problems()[1].text, oneMore);
  EXPECT_EQ(logs.Count("/t/.morvexignore:"), 2);
}

TEST(IgnoreFile, ALineOfProblemsIsNamedForTheFirstFewAndCountedForTheRest) {
  test::LogCapture logs;
  // A thousand unclosed brackets, then one good rule. Only kListedProblems are stored and logged
  // by name, and ProblemCount still counts all 1000. The summary's "990 more" shows
  // kListedProblems is 10.
  const IgnoreFile file = IgnoreFile::Parse(Lines(1000, [](size_t) { return "[x"; }) + "*.o\n", "/t/.morvexignore");
  EXPECT_EQ(file.Size(), 1u);
  EXPECT_EQ(file.Problems().size(), IgnoreFile::kListedProblems);
  EXPECT_EQ(file.ProblemCount(), 1000u);
  EXPECT_EQ(logs.Count("not a pattern"), static_cast<int>(IgnoreFile::kListedProblems));
  EXPECT_TRUE(logs.Has(google::GLOG_WARNING, "/t/.morvexignore: 990 more lines left out"));
}

// Costly rules and paths get the right answer (the time they take is
// bench/ignore_match's).
TEST(IgnoreFile, CostlyRulesMatchWhatTheySay) {
  const std::string longName(250, 'a');
  const std::string deep = Repeated(longName + "/", 9) + longName;
  const std::string rules = Lines(IgnoreFile::kMaxWildcardRules - 2,
                                  [](size_t n) { return Repeated("*a", 12) + "*b" + std::to_string(n); }) +
                            Repeated("**/a*/", IgnoreFile::kMaxDoubleStars - 1) + "**/*b\n" + "a?\n";
  const IgnoreFile file = IgnoreFile::Parse(rules, "rules");
  EXPECT_EQ(file.Size(), IgnoreFile::kMaxWildcardRules);
  EXPECT_FALSE(file.Ignored(deep, false));
  // deep's last name is 250 'a's. Adding "b7" meets rule 7, and the 300-byte prefix ends in a
  // folder of 49 'a's, under which "ab" meets "a?".
  EXPECT_TRUE(file.Ignored(deep + "b", false));
  EXPECT_TRUE(file.Ignored(deep + "b7", false));
  EXPECT_TRUE(file.Ignored(deep.substr(0, 300) + "/ab", false));
}

// One name against one pattern decides as fnmatch(3) does, with bytes and
// with UTF-8 characters.
TEST(IgnoreFile, ANameMatchesAsFnmatchSaysInBothLocales) {
  const char* patterns[] = {"*a*b?c", "[[:alpha:]]*", "?", "??", "[!a]x", "*[\xc3\xa9]", "a\\*b", "[a-c]*[0-9]",
                            "*.tar.gz", "**", "x**y", "*\xc3\xa9?", "[]a]*", "*[!.]", "?*?*?", "a*a*a*a*b", "a??", "??b", "[!x]?"};
  const char* names[] = {"abxc", "\xc3\xa9", "\xc3\xa9" "e", "a*b", "b9", "x.tar.gz", "xy", "xaay", "\xff", "ax",
                         "bx", "a.", "aaaaaaaaaaaab", "\xc3\xa9\xc3\xa9", "]", "ab\xc3", "a\xc3\xa9", "\xc3\xa9" "b"};
  // LC_CTYPE is saved and set back afterwards, because setlocale changes it for the whole process.
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr) << locale;
    for (const char* pattern : patterns) {
      const IgnoreFile file = IgnoreFile::Parse(pattern, "rules");
      for (const char* name : names) {
        // Each pattern is a single rule with no slash, so a name is expected to match as fnmatch
        // with flags 0 matches it in the same locale.
        EXPECT_EQ(file.Ignored(name, false), ::fnmatch(pattern, name, 0) == 0)
            << locale << ": pattern " << pattern << ", name " << name;
      }
    }
  }
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(IgnoreFile, TheRuleThatHidesAPathIsNamed) {
  const IgnoreFile file = IgnoreFile::Parse("# top\n/*\n!/.morvexignore\nlogs/\n!logs/keep\n", "rules");
  EXPECT_EQ(file.HidingRule("a.txt", false), std::optional<size_t>(0));
  EXPECT_EQ(file.Source(0).line, 2u);
  EXPECT_EQ(file.Source(0).text, "/*");
  EXPECT_EQ(file.HidingRule(".morvexignore", false), std::nullopt);
  const IgnoreFile logs = IgnoreFile::Parse("*.o\nlogs/\n!logs/keep\n", "rules");
  // !logs/keep matches the path, but its folder is already hidden by rule 1, so that rule is the
  // one named.
  EXPECT_EQ(logs.HidingRule("src/logs/keep", false), std::optional<size_t>(1)) << "its folder is hidden";
  EXPECT_EQ(logs.Source(1).text, "logs/");
}

TEST(IgnoreFile, WhatTheRulesLeaveOutIsWarnedOncePerVersionOfTheFile) {
  test::TempDir root;
  test::WriteFile(root / ".morvexignore", "[bad\n*.o\n");
  test::LogCapture logs;
  // Current, the watcher's Reload of unchanged content, another Current and a rewrite with the
  // same bytes warn once in total. New content warns again.
  EXPECT_TRUE(CurrentIgnoreFile(root.Path())->Ignored("a.o", false));
  EXPECT_TRUE(ReloadIgnoreFile(root.Path())->Ignored("a.o", false));  // the watcher saw it change
  EXPECT_TRUE(CurrentIgnoreFile(root.Path())->Ignored("a.o", false));
  test::WriteFile(root / ".morvexignore", "[bad\n*.o\n");  // written again, the same
  EXPECT_TRUE(CurrentIgnoreFile(root.Path())->Ignored("a.o", false));
  EXPECT_EQ(logs.Count(".morvexignore:1:"), 1);
  test::WriteFile(root / ".morvexignore", "[bad\n*.a\n");
  EXPECT_TRUE(ReloadIgnoreFile(root.Path())->Ignored("a.a", false));
  EXPECT_EQ(logs.Count(".morvexignore:1:"), 2);

  // Rules that hide the whole folder are said the same way.
  test::WriteFile(root / ".morvexignore", "/*\n!/.morvexignore\n");
  // A rule that hides everything and is never taken back gets the same one-time warning.
  EXPECT_TRUE(CurrentIgnoreFile(root.Path())->Ignored("a", false));
  EXPECT_TRUE(ReloadIgnoreFile(root.Path())->Ignored("a", false));
  EXPECT_EQ(logs.Count(".morvexignore:1: rule '/*' hides everything in the folder that no later rule takes back"), 1);
}

TEST(IgnoreFile, ARuleThatHidesAnyNameIsFound) {
  const struct {
    const char* rules;
    std::optional<size_t> rule;
  } cases[] = {
      {"/*\n!/.morvexignore\n", 0}, {"*.o\n*\n", 1}, {"**\n", 0},         {"/**\n", 0},
      {"*/\n", std::nullopt},     {"*.o\n", std::nullopt}, {"*\n!*\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(IgnoreFile::Parse(c.rules, "rules").RuleHidingAnyName(), c.rule) << c.rules;
}

}  // namespace
}  // namespace morvex::index
