/*
 * Checks three path helpers against tables of cases, each case printing its path when it fails.
 * ValidWirePath accepts only an absolute path made of non-empty, valid UTF-8 components without
 * NUL, none of them "." or "..", each at most 255 bytes. HasFolderServiceComponent finds ".morvex"
 * as a whole, case-exact component at any depth. ConfinedPath joins a wire path to a real tree
 * root, refusing any symlink met on the way, while parts that do not exist yet still pass.
 */
#include "peer/PathRules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/TempDir.h"

namespace morvex::peer {
namespace {

TEST(PathRulesTest, OnlyPlainRelativeComponentsPass) {
  struct Case {
    std::string path;
    bool valid;
  };
  // The 255 and 256 byte cases bound a single component, and the doubled and trailing slash cases
  // show that every component must be non-empty.
  const Case cases[] = {
      {"/a/b", true},
      {"/文档/über.txt", true},
      {"/...", true},
      {"/.hidden", true},
      {"/" + std::string(255, 'n'), true},
      {"/" + std::string(256, 'n'), false},
      {"/", false},
      {"", false},
      {"a/b", false},
      {"/../x", false},
      {"/a/../../x", false},
      {"/a/..", false},
      {"//x", false},
      {"/a//b", false},
      {"/a/", false},
      {"/a/./b", false},
      {"/.", false},
      {std::string("/a\0b", 4), false},
      {"/\xff.txt", false},
      {"/\xc0\xaf", false},           // overlong "/"
      {"/\xed\xa0\x80", false},       // a surrogate
      {"/caf\xc3", false},            // cut inside a character
  };
  for (const Case& c : cases) EXPECT_EQ(ValidWirePath(c.path), c.valid) << c.path;
}

TEST(PathRulesTest, TheServiceFolderIsFoundAtAnyDepth) {
  struct Case {
    std::string path;
    bool found;
  };
  // Only a whole component counts, so a longer name or a name ending in ".morvex" does not match.
  const Case cases[] = {
      {"/.morvex", true},
      {"/.morvex/versions/x~20261212-143005", true},
      {"/sub/.morvex/versions/x", true},
      {"/a/b/.morvex", true},
      {"/.Morvex/versions/x", false},  // compared exactly, as the index prunes it
      {"/sub/.morvexignore", false},
      {"/sub/x.morvex", false},
      {"/a/.morvexx/b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasFolderServiceComponent(c.path), c.found) << c.path;
}

TEST(PathRulesTest, NoLinkBelowTheRootIsFollowedAndMissingPartsAreFine) {
  test::TempDir tree;
  test::TempDir outside;
  ASSERT_EQ(::mkdir((tree / "in").c_str(), 0755), 0);
  test::WriteFile(tree / "in/f", "x");
  test::WriteFile(outside / "file", "secret");
  // These three symlinks lead outside, to a sibling inside, and from a file to outside, and every
  // path through them must be refused.
  ASSERT_EQ(::symlink(outside.Path().c_str(), (tree / "link").c_str()), 0);
  ASSERT_EQ(::symlink("in", (tree / "inner").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "file").c_str(), (tree / "in/file-link").c_str()), 0);

  struct Case {
    const char* path;
    bool confined;
  };
  const Case cases[] = {
      {"/in/f", true},
      {"/in/not-yet/deeper.txt", true},
      {"/in/f/below-a-file", true},  // cannot exist; opening it fails later
      {"/link/file", false},
      {"/link", false},
      {"/inner/f", false},  // a link that stays inside is refused as well
      {"/in/file-link", false},
      {"/../outside", false},
  };
  for (const Case& c : cases) {
    // A confined result is the root and the wire path joined as text, as the check below shows.
    const auto full = ConfinedPath(tree.Path(), c.path);
    EXPECT_EQ(full.has_value(), c.confined) << c.path;
    if (full) {
      EXPECT_EQ(*full, tree.Path() + c.path);
    }
  }
  // A trailing slash on the root is not doubled in the result.
  EXPECT_EQ(ConfinedPath(tree.Path() + "/", "/in/f"), tree.Path() + "/in/f");
  // Each round adds 251 bytes, so the loop stops at 20 components and 5020 bytes, each component
  // within the 255-byte limit.
  std::string tooLong;
  while (tooLong.size() < 5000) tooLong += "/" + std::string(250, 'n');
  EXPECT_TRUE(ValidWirePath(tooLong));
  EXPECT_FALSE(ConfinedPath(tree.Path(), tooLong));  // longer than PATH_MAX
}

}  // namespace
}  // namespace morvex::peer
