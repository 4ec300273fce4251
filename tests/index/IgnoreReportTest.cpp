/*
 * Tests ReportIgnoreFile, which reads a tree's ignore file and counts, rule by rule, the stored
 * records each rule hides. The fixture seeds tree 1 with records under a temporary folder, and
 * each test writes the ignore file before asking for a report. The tests then check which rule
 * hides the whole folder, the count and example for each hiding rule, the number of rules that
 * would not parse, Empty(), and the cut flag that is raised when an injected clock spends the time
 * budget.
 */
#include "index/IgnoreReport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "store/StoreFixture.h"
#include "support/TempDir.h"

namespace morvex::index {
namespace {

// Tree 1 at a folder on disk with the records of an earlier sync: a file
// and a folder with a file in it, beside the ignore file, a removed file
// and a kept version in the folder's own service area.
class IgnoreReportTest : public store::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    Insert("", 1, 1);
    Insert("/.morvexignore", 0, 1);
    Insert("/b.txt", 0, 1);
    Insert("/docs", 1, 1);
    Insert("/docs/a.txt", 0, 1);
    Insert("/gone.txt", 0, 0);
    Insert("/.morvex/versions/b.txt~20260101-000000", 0, 1);
  }

  // Each row takes the next usn, starting at 1. Type 1 marks a folder and 0 a file, and status 0
  // marks the removed record. The path is the temporary folder joined to the relative part, so ""
  // gives the root record itself.
  void Insert(const std::string& relative, int type, int status) {
    ASSERT_TRUE(Db().Exec("INSERT INTO File (tree_id, path, type, status, usn, sha1, local_clock) VALUES (1, '" +
                          Root() + relative + "', " + std::to_string(type) + ", " + std::to_string(status) + ", " +
                          std::to_string(++usn_) + ", '', 1)"));
  }
  std::string Root() const { return folder_.Path(); }
  void Rules(const std::string& text) { test::WriteFile(folder_ / ".morvexignore", text); }

  test::TempDir folder_;
  int usn_ = 0;
};

TEST_F(IgnoreReportTest, RulesThatHideTheWholeFolderSayWhichRuleHidesWhat) {
  Rules("# only the rules\n/*\n!/.morvexignore\n");
  const IgnoreReport report = ReportIgnoreFile(1, Root());
  ASSERT_TRUE(report.hidesAll.has_value());
  EXPECT_EQ(report.hidesAll->line, 2u);
  EXPECT_EQ(report.hidesAll->text, "/*");
  ASSERT_EQ(report.hidden.size(), 1u);
  EXPECT_EQ(report.hidden[0].rule.text, "/*");
  EXPECT_EQ(report.hidden[0].items, 3) << "b.txt, docs and docs/a.txt; not the removed one nor the service area";
  EXPECT_EQ(report.hidden[0].example, "b.txt");
  EXPECT_FALSE(report.cut);
}

TEST_F(IgnoreReportTest, EachRuleCountsWhatItHides) {
  const struct {
    const char* rules;
    std::vector<std::pair<std::string, int64_t>> hidden;  // rule, items
    size_t problems;
  } cases[] = {
      {"", {}, 0},
      {"*.log\n", {}, 0},
      {"*.txt\n", {{"*.txt", 2}}, 0},
      {"[bad\ndocs/\nb.txt\n", {{"docs/", 2}, {"b.txt", 1}}, 1},
      {"docs/\n!docs/a.txt\n", {{"docs/", 2}}, 0},
  };
  for (const auto& c : cases) {
    Rules(c.rules);
    const IgnoreReport report = ReportIgnoreFile(1, Root());
    std::vector<std::pair<std::string, int64_t>> hidden;
    for (const HiddenByRule& h : report.hidden) hidden.emplace_back(h.rule.text, h.items);
    EXPECT_EQ(hidden, c.hidden) << c.rules;
    EXPECT_EQ(report.problemCount, c.problems) << c.rules;
    EXPECT_FALSE(report.hidesAll.has_value()) << c.rules;
    // Empty() holds only when no rule hides anything and no rule failed to parse.
    EXPECT_EQ(report.Empty(), c.hidden.empty() && c.problems == 0) << c.rules;
  }
}

TEST_F(IgnoreReportTest, TheCountStopsWhenItsTimeIsSpent) {
  for (int i = 0; i < 500; ++i) Insert("/many" + std::to_string(i) + ".txt", 0, 1);
  Rules("*.txt\n");
  std::chrono::steady_clock::time_point at{};
  // Each read of the clock moves it a quarter of the budget on, so the count is cut after a few
  // reads. There are 502 .txt records (500 here, plus b.txt and docs/a.txt), so a count below 502
  // shows that it stopped early.
  const IgnoreReport report = ReportIgnoreFile(1, Root(), kIgnoreReportTime, [&] {
    at += kIgnoreReportTime / 4;
    return at;
  });
  EXPECT_TRUE(report.cut);
  ASSERT_EQ(report.hidden.size(), 1u);
  EXPECT_GT(report.hidden[0].items, 0);
  EXPECT_LT(report.hidden[0].items, 502);
}

}  // namespace
}  // namespace morvex::index
