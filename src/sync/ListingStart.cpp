#include "sync/ListingStart.h"

#include <glog/logging.h>

#include <map>
#include <mutex>
#include <utility>

#include "peer/Relations.h"

namespace morvex::sync {
namespace {

// When each relation last completed a pass over a full listing in this
// process, and the local ignore rules it went by. Keyed by the peer tree
// too, so that a Sync id used again for another relation does not inherit
// them.
struct FullListing {
  std::chrono::steady_clock::time_point at;
  std::shared_ptr<const index::IgnoreFile> rules;
};
std::mutex fullListingsMutex;
std::map<std::pair<int32_t, std::string>, FullListing> fullListings;  // guarded

// The same version of the rules (the cache hands out one object per
// version), or no rules on either side.
bool SameRules(const std::shared_ptr<const index::IgnoreFile>& a, const std::shared_ptr<const index::IgnoreFile>& b) {
  const auto none = [](const std::shared_ptr<const index::IgnoreFile>& rules) { return !rules || rules->Empty(); };
  return a == b || (none(a) && none(b));
}

}  // namespace

CListingStart::CListingStart(int32_t syncId, std::string peerTreeUuid, std::chrono::seconds fullEvery,
                             std::shared_ptr<const index::IgnoreFile> localRules)
    : syncId_(syncId),
      peerTreeUuid_(std::move(peerTreeUuid)),
      startedAt_(std::chrono::steady_clock::now()),
      localRules_(std::move(localRules)) {
  kept_ = peer::ListedPeerUsn(syncId_);
  if (kept_ <= 0) return;  // nothing kept: a full listing
  std::lock_guard lock(fullListingsMutex);
  const auto last = fullListings.find({syncId_, peerTreeUuid_});
  if (last == fullListings.end()) return;  // none since this process started
  if (startedAt_ - last->second.at >= fullEvery) return;  // due again
  if (!SameRules(last->second.rules, localRules_)) return;  // what they passed over may be wanted now
  since_ = kept_;
}

void CListingStart::PassCompleted(int64_t highest) const {
  if (Full()) {
    std::lock_guard lock(fullListingsMutex);
    // The start of the pass: whatever changed on the peer after it is
    // covered by the next full listing, at most fullEvery later.
    fullListings[{syncId_, peerTreeUuid_}] = FullListing{startedAt_, localRules_};
  }
  // A full listing's highest may be below the kept one (the peer's
  // database was reset): it replaces it all the same.
  if (highest == kept_) return;
  if (!peer::SaveListedPeerUsn(syncId_, highest)) {
    LOG(WARNING) << "Cannot keep the listed usn of relation " << syncId_ << "; its next pass lists from "
                 << kept_;
  }
}

}  // namespace morvex::sync
