/*
 * Builds a report of what a folder's ignore file does to the records already synced. The file is
 * read fresh and without warnings, and its problems and any rule hiding every top-level name are
 * copied in. Then the tree's normal file records are walked in ascending path order, and each one
 * a rule hides is counted against that rule. A folder found hidden is remembered, so records below
 * it are charged to the same rule without matching. The clock is checked against `budget`, and the
 * report is marked cut when the time runs out.
 */
#include "index/IgnoreReport.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

#include "Morvex.pb.h"
#include "index/Versions.h"
#include "store/ContentResolver.h"

namespace morvex::index {
namespace {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

IgnoreReport ReportIgnoreFile(int32_t treeId, const std::string& root, std::chrono::steady_clock::duration budget,
                              const ListingClock& now) {
  const auto deadline = now() + budget;
  IgnoreReport report;
  const IgnoreFile rules = IgnoreFile::Read(root, IgnoreFile::Warn::kNo);
  report.problems = rules.Problems();
  report.problemCount = rules.ProblemCount();
  if (rules.Empty()) return report;
  if (const auto all = rules.RuleHidingAnyName()) report.hidesAll = rules.Source(*all);

  std::map<size_t, HiddenByRule> byRule;
  // The hidden folders met so far and the rule of each: what is below one
  // is counted to it without matching.
  std::unordered_map<std::string, size_t, StringHash, std::equal_to<>> hiddenFolders;
  // Counts one record against `rule`; only the first record sets the rule's source and the
  // example. For example, rule 3 hiding "build/a.o" and then "build/b.o" ends with items 2 and
  // example "build/a.o".
  const auto count = [&](size_t rule, std::string_view relative) {
    HiddenByRule& hidden = byRule[rule];
    if (hidden.items++ == 0) {
      hidden.rule = rules.Source(rule);
      hidden.example = std::string(relative);
    }
  };
  auto rows = store::CContentResolver::Instance().Query(
      store::uris::File(), {"path", "type"},
      store::CSelection("(tree_id = ? ) AND (status = ? )").AddInt(treeId).AddInt(qo::NORMAL), "path ASC ");
  const std::string prefix = root.size() > 1 && root.back() == '/' ? root : root == "/" ? "/" : root + "/";
  size_t looked = 0;
  while (rows && rows->MoveToNext()) {
    // The clock is read every few records: a record costs less than a look at it.
    constexpr size_t kRecordsPerLook = 64;
    // The deadline is first checked at the 64th record, so up to 63 records can be handled after
    // it has passed.
    if (++looked % kRecordsPerLook == 0 && now() >= deadline) {
      report.cut = true;
      break;
    }
    const std::string path(rows->GetString("path"));
    // Skips the root itself and any path that is not below `prefix`.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;  // the root
    if (InFolderServiceArea(root, path)) continue;
    const std::string_view relative = std::string_view(path).substr(prefix.size());
    std::optional<size_t> rule;
    // Tries each ancestor of `relative`, shortest first, and stops at the first hidden one;
    // "a/b/c.txt" looks up "a", then "a/b".
    for (size_t slash = relative.find('/'); slash != std::string_view::npos && !rule;
         slash = relative.find('/', slash + 1)) {
      const auto found = hiddenFolders.find(relative.substr(0, slash));
      if (found != hiddenFolders.end()) rule = found->second;
    }
    const bool directory = rows->GetInt("type") == qo::DIR;
    if (!rule) {
      rule = rules.HidingRule(relative, directory);
      // Only folders are remembered, since only they have records below them.
      if (rule && directory) hiddenFolders.emplace(std::string(relative), *rule);
    }
    if (rule) count(*rule, relative);
  }
  // The map is keyed by rule index, so the groups come out in rule order.
  for (auto& [line, hidden] : byRule) report.hidden.push_back(std::move(hidden));
  return report;
}

}  // namespace morvex::index
