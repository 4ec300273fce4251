#pragma once

#include <chrono>
#include <ctime>
#include <optional>

namespace morvex::index {

// When the earlier versions of every tree are weighed for removal: at the
// first chance after the service starts, then once a day. The indexer asks
// at each retry tick (every minute), so the first round comes a minute
// after the start, not in the middle of it.
//
// Threads: the indexer thread's.
class VersionExpirySchedule {
 public:
  static constexpr auto kPeriod = std::chrono::hours(24);

  // True (and the next round a day later) when a round is due at `now`.
  bool Due(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// One round: each tree's versions older than its setting go
// (ExpireVersions); a tree that keeps none is left as it is, its older
// versions included, for the user to look at. Answers how many went.
int32_t ExpireVersionsOfAllTrees(std::time_t now);

}  // namespace morvex::index
