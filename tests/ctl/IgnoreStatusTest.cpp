// How 'status' shows what a folder's ignore file hides and leaves out.
#include <gtest/gtest.h>

#include <sstream>

#include "ctl/ServiceStatus.h"

namespace morvex::ctl {
namespace {

RelationState Link(const std::string& peer) {
  RelationState r;
  r.localTreeUuid = "tree";
  r.localRoot = "/home/u/Sync";
  r.peerName = peer;
  r.lastPassEnd = 1000;
  r.lastPassOk = true;
  return r;
}

index::IgnoreReport HidingEverything() {
  index::IgnoreReport report;
  report.hidesAll = index::IgnoreFile::RuleSource{1, "/*"};
  report.hidden.push_back({{1, "/*"}, 3, "b.txt"});
  report.problems.push_back({index::IgnoreFile::Problem::kNotAPattern, 4, "[bad", 1});
  report.problems.push_back({index::IgnoreFile::Problem::kTooManyWildcardRules, 1001, "*.x", 2});
  report.problems.push_back({index::IgnoreFile::Problem::kTooManyRules, 10002, "x", 90000});
  report.problemCount = 15;
  return report;
}

TEST(StatusText, TheIgnoreFileSaysWhatItHidesOnceAFolder) {
  ServiceState state;
  state.relations = {Link("host2"), Link("host3")};
  state.ignoreReports.emplace("tree", HidingEverything());
  std::ostringstream text;
  PrintStatusText(state, text);
  const std::string shown = text.str();
  const char* lines[] = {
      "  rule '/*' (line 1) of .morvexignore hides everything in the folder that no later rule takes back\n",
      "  3 items hidden by rule '/*' (line 1) of .morvexignore, such as b.txt\n",
      "  .morvexignore line 4 is not a pattern and was left out: [bad\n",
      "  .morvexignore: only the first 1000 rules with wildcards apply; 2 rules with wildcards from line 1001 on "
      "were left out\n",
      "  .morvexignore: only the first 10000 rules apply; 90000 rules from line 10002 on were left out\n",
      "  .morvexignore: 12 more lines left out\n",
  };
  for (const char* line : lines) {
    const size_t at = shown.find(line);
    EXPECT_NE(at, std::string::npos) << line << "in:\n" << shown;
    EXPECT_EQ(shown.find(line, at + 1), std::string::npos) << "once for the folder: " << line;
  }
}

TEST(StatusText, ACountCutByItsTimeSaysAtLeast) {
  index::IgnoreReport report;
  report.hidden.push_back({{2, "*.txt"}, 1, "a.txt"});
  report.cut = true;
  EXPECT_EQ(IgnoreReportLines(report),
            std::vector<std::string>{"at least 1 item hidden by rule '*.txt' (line 2) of .morvexignore, such as a.txt"});
}

TEST(StatusJson, TheIgnoreFileReportIsPartOfItsFoldersLinks) {
  ServiceState state;
  state.relations = {Link("host2")};
  state.ignoreReports.emplace("tree", HidingEverything());
  std::ostringstream json;
  PrintStatusJson(state, json);
  EXPECT_NE(json.str().find("\"ignore_file\": {\"hides_all\": {\"rule\": \"/*\", \"line\": 1}, \"hidden\": "
                            "[{\"rule\": \"/*\", \"line\": 1, \"items\": 3, \"example\": \"b.txt\"}], "
                            "\"hidden_at_least\": false, \"problems\": [{\"kind\": \"not-a-pattern\""),
            std::string::npos)
      << json.str();
}

}  // namespace
}  // namespace morvex::ctl
