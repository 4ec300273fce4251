#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Morvex.pb.h"
#include "store/ContentValues.h"

// The pause of links: this device's own choice to stop syncing a link for
// a while, kept in the Sync row's `status` column (part of the Sync
// table's owner, peer/Relations). Never sent to the peer: its side of the
// link stays as it is, and what it asks for meanwhile is refused.
namespace morvex::peer {

// Values of Sync.status. Rows made before links could be paused hold NULL,
// which counts as active.
inline constexpr int32_t kLinkActive = 0;
inline constexpr int32_t kLinkPaused = 1;

// What a paused link's peer gets for a listing or a part of the tree. A
// fetching side takes every refusal of a listing (the pass ends refused)
// or of a part (the file fails) as an incomplete pass, tried again 30 s
// later while the peer is online and at each change notice: that is the
// "try later" wanted, so the choice is only which code misleads nobody.
// Not ZE_UNTRUSTED (the status poller ends trust on it), nor the codes of
// bad or changed data (ZE_BAD_FORMAT, ZE_BAD_PART, ZE_VCLOCK_MISMATCH,
// ZE_MSG_TAMPERING: the peer would look for a fault), nor those that say
// the folder is gone (ZE_NOENT, ZE_BAD_TREE), nor ZE_OPERATE_TIMEOUT
// (this device did answer). ZE_PERMISSION_DENY says what happened, this
// device does not allow it now, and is already what a peer hears for
// what this device keeps to itself, with the relation and trust kept.
inline constexpr qo::ErrorCode kPausedRefusal = qo::ZE_PERMISSION_DENY;

// Picks the Sync rows of links that are not paused.
store::CSelection ActiveRelations();

// Whether the relation with this Sync id is paused; false when there is
// none or the read failed (a pass of a missing relation ends at once).
bool RelationPaused(int32_t syncId);

// Whether this device's tree has a paused link with that device.
bool TreePausedFor(int32_t treeId, const std::string& deviceUuid);

// A paused link as the peer services look it up: this device's tree and
// the device it is linked with.
struct PausedLink {
  int32_t treeId = 0;
  std::string deviceUuid;
};
// Every paused link; nothing when the read failed.
std::optional<std::vector<PausedLink>> PausedLinks();

// Pauses (or resumes) the relations with these Sync ids in one batch. The
// ids of those whose state changed, in the order given (one already in
// that state, or gone, is left out); nothing when the batch failed.
std::optional<std::vector<int32_t>> SetRelationsPaused(const std::vector<int32_t>& syncIds, bool paused);

}  // namespace morvex::peer
