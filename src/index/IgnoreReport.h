#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index/IgnoreFile.h"
#include "index/Listing.h"

namespace morvex::index {

// What a folder's ignore file does to the folder, for its user: a peer can
// write the file, and rules that hide what was synced, or the whole folder,
// would otherwise stop it in silence while every pass ends complete.
//
// How long the count of hidden items may take: `morvexctl status` waits for
// it, and every record is matched against every rule. A folder of a hundred
// thousand records with ordinary rules takes a fraction of it; past it the
// count says "at least".
inline constexpr std::chrono::milliseconds kIgnoreReportTime{2000};

// The records one rule hides.
struct HiddenByRule {
  IgnoreFile::RuleSource rule;
  int64_t items = 0;
  std::string example;  // the first one's path, relative to the folder
};

struct IgnoreReport {
  // What the file's rules left out (IgnoreFile::Problems) and how many.
  std::vector<IgnoreFile::Problem> problems;
  size_t problemCount = 0;
  // A rule that hides any name at the folder's top: everything but what a
  // later "!" takes back ("/*" with "!/.morvexignore").
  std::optional<IgnoreFile::RuleSource> hidesAll;
  // The records of this device the rules hide now: paths that were indexed,
  // and so synced, before the rules hid them. By rule, in line order.
  std::vector<HiddenByRule> hidden;
  bool cut = false;  // the count stopped at its time: at least these

  bool Empty() const { return problemCount == 0 && !hidesAll && hidden.empty(); }
};

// The report of the ignore file of the folder at `root`, tree `treeId`, as
// the file says now. Nothing is logged: the caller shows it.
//
// Threads: any thread; reads the file and the tree's records.
IgnoreReport ReportIgnoreFile(int32_t treeId, const std::string& root,
                              std::chrono::steady_clock::duration budget = kIgnoreReportTime,
                              const ListingClock& now = std::chrono::steady_clock::now);

}  // namespace morvex::index
