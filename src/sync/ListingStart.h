#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "index/IgnoreFile.h"

namespace morvex::sync {

// Where a pass's listing of the peer tree starts: after the highest usn the
// relation's last complete pass listed (kept in the Sync row), so that a
// pass costs what changed, not the size of the tree; or at 0, a full
// listing.
//
// A full listing is made when no usn is kept (a new or re-created
// relation, or no pass completed yet), after this process starts, and
// whenever the relation's last full listing is older than `fullEvery`. The
// incremental listing trusts the peer's numbers: a peer whose database was
// reset starts again below the kept usn, and an older peer may commit its
// numbers out of order; both are caught by the next full listing, so within
// `fullEvery`. A full listing is also made when the local tree's ignore
// rules are not those of the relation's last full listing: records passed
// over then may be wanted now, and their usns lie below the kept one.
//
// Threads: any sync worker; the times of the full listings are shared and
// guarded inside.
class CListingStart {
 public:
  // `localRules`: the ignore rules of the local tree that this pass goes
  // by (null: none).
  CListingStart(int32_t syncId, std::string peerTreeUuid, std::chrono::seconds fullEvery,
                std::shared_ptr<const index::IgnoreFile> localRules = nullptr);

  // The `since` of the first listing request.
  int64_t Since() const { return since_; }
  bool Full() const { return since_ == 0; }

  // After a pass that listed records up to `highest` and applied all of
  // them: keeps `highest` for the next pass and, after a full listing, its
  // time. Not called for a failed or stopped pass, which keeps the old
  // start.
  void PassCompleted(int64_t highest) const;

 private:
  int32_t syncId_;
  std::string peerTreeUuid_;
  std::chrono::steady_clock::time_point startedAt_;
  std::shared_ptr<const index::IgnoreFile> localRules_;
  int64_t kept_ = 0;
  int64_t since_ = 0;
};

}  // namespace morvex::sync
