/*
 * Decides when a round of version expiry is due and runs one over every tree, removing the
 * versions older than each tree's own day setting.
 */
#include "index/VersionExpiry.h"

#include <glog/logging.h>

#include "index/FolderSettings.h"
#include "index/Tree.h"
#include "index/Versions.h"

namespace morvex::index {

// The first call returns true because last_ is empty. After that, last_ moves only when true is
// returned: calls at 0 h, 23 h and 24 h give true, false, true.
bool VersionExpirySchedule::Due(std::chrono::steady_clock::time_point now) {
  if (last_ && now - *last_ < kPeriod) return false;
  last_ = now;
  return true;
}

int32_t ExpireVersionsOfAllTrees(std::time_t now) {
  int32_t total = 0;
  // Trees whose setting is zero or less are skipped, so their old versions are kept.
  for (const LocalTree& tree : LocalTree::All()) {
    const int32_t days = KeepVersionsDays(tree.Id());
    if (days <= 0) continue;
    const int32_t removed = ExpireVersions(tree.Root(), days, now);
    if (removed > 0) {
      LOG(INFO) << "Removed " << removed << " versions older than " << days << " days in " << tree.Root();
    }
    total += removed;
  }
  return total;
}

}  // namespace morvex::index
