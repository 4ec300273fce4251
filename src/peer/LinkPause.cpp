/*
 * Reads and writes the pause state of links, kept in the `status` column of the Sync table and
 * reached through the content resolver. Every query compares `IFNULL(status, 0)` instead of the
 * column itself, so rows still holding NULL count as active. The reads each answer one question
 * (one relation, one tree and device pair) or list every paused link. The write puts one
 * conditional update per id into a single batch and works out which links changed from the rows
 * each update touched.
 */
#include "peer/LinkPause.h"

#include <glog/logging.h>

#include "store/ContentResolver.h"
#include "store/Operations.h"

namespace morvex::peer {

using store::CContentResolver;
using store::CSelection;
namespace uris = store::uris;

namespace {
// The state of a row, NULL read as active.
constexpr const char* kState = "IFNULL(status, 0)";
}  // namespace

// Rows holding NULL match as well, because the comparison is made on the IFNULL expression.
CSelection ActiveRelations() { return CSelection(std::string(kState) + " = ? ").AddInt(kLinkActive); }

bool RelationPaused(int32_t syncId) {
  // kLinkActive is passed as the value to fall back on, which is how a missing row reads as not
  // paused.
  return CContentResolver::Instance().QueryInt(uris::Sync(), kState, kLinkActive,
                                               CSelection("id = ? ").AddInt(syncId)) == kLinkPaused;
}

bool TreePausedFor(int32_t treeId, const std::string& deviceUuid) {
  // Counts the matching rows, so a single paused row for the tree and device pair is enough.
  return CContentResolver::Instance().QueryInt(
             uris::Sync(), "COUNT(*)", 0,
             CSelection("tree_id = ? AND peer_device_uuid = ? AND " + std::string(kState) + " = ? ")
                 .AddInt(treeId)
                 .AddString(deviceUuid)
                 .AddInt(kLinkPaused)) > 0;
}

std::optional<std::vector<PausedLink>> PausedLinks() {
  auto rows = CContentResolver::Instance().Query(uris::Sync(), {"tree_id", "peer_device_uuid"},
                                                 CSelection(std::string(kState) + " = ? ").AddInt(kLinkPaused));
  if (!rows) return std::nullopt;
  std::vector<PausedLink> links;
  while (rows->MoveToNext()) {
    links.push_back({rows->GetInt("tree_id"), std::string(rows->GetString("peer_device_uuid"))});
  }
  // A read that fails partway returns nothing rather than a shortened list that would look
  // complete.
  if (rows->Failed()) return std::nullopt;
  return links;
}

std::optional<std::vector<int32_t>> SetRelationsPaused(const std::vector<int32_t>& syncIds, bool paused) {
  const int32_t state = paused ? kLinkPaused : kLinkActive;
  store::COperationList batch;
  for (const int32_t id : syncIds) {
    // Only a row in the other state is written, so that the count of rows
    // each update changed says which links changed.
    batch.NewUpdate(uris::Sync(), CSelection("id = ? AND " + std::string(kState) + " != ? ").AddInt(id).AddInt(state))
        .GetValues()
        ->PutInt("status", state);
  }
  std::vector<int32_t> changed;
  // An empty id list returns here, so no empty batch is applied.
  if (syncIds.empty()) return changed;
  if (CContentResolver::Instance().ApplyBatch(store::kAuthority, batch) < 0) {
    LOG(ERROR) << "Cannot " << (paused ? "pause" : "resume") << " links: the batch failed";
    return std::nullopt;
  }
  // Operation i belongs to syncIds[i] because one update was added per id, in order. For example,
  // pausing {4, 7, 9} while 7 is already paused touches 1, 0 and 1 rows, which gives {4, 9}.
  for (int i = 0; i < batch.Size(); ++i) {
    if (batch.At(i)->Rows() > 0) changed.push_back(syncIds[static_cast<size_t>(i)]);
  }
  return changed;
}

}  // namespace morvex::peer
