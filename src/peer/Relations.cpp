/*
 * Reads and writes the relations that pair a local tree with a tree on a peer device. Single rows
 * go through the Sync table by id, and listings go through SyncDir, which also returns each row's
 * local tree uuid, root and sync uuid. Every selection binds its values as arguments, so UUIDs
 * taken from requests never enter the SQL text. The unlink paths first ask the peer, over a
 * trusted channel, to drop its side, and then delete the local rows whatever the peer answered.
 * DeleteTreeWithRelations removes the relations before it deletes the tree itself.
 */
#include "peer/Relations.h"

#include <glog/logging.h>

#include <vector>

#include "Morvex.pb.h"
#include "device/DeviceQueries.h"
#include "index/Tree.h"
#include "peer/DeviceChannel.h"
#include "peer/LinkPause.h"
#include "protocol/ErrorText.h"
#include "store/ContentResolver.h"

namespace morvex::peer {

using store::CContentResolver;
using store::CSelection;
namespace uris = store::uris;

namespace {
// How long UnlinkPeerFromThis waits for the peer's answer. After one second the peer counts as
// silent, so removing a relation or a tree does not stall on an unreachable device.
constexpr int kUnlinkWaitMs = 1000;
}

// DeviceName fills `name` only when the lookup succeeds. The fallback means every answer that asks
// for a peer name carries one.
std::string PeerDeviceName(const std::string& uuid) {
  std::string name;
  if (!device::DeviceName(uuid, name)) {
    name = "Unknown";
  }
  return name;
}

CSelection RelationsWithDevice(const std::string& deviceUuid) {
  return CSelection("peer_device_uuid = ? ").AddString(deviceUuid);
}

// Builds one placeholder per UUID and binds the UUIDs in the same order. For example, three UUIDs
// give "peer_device_uuid IN (?, ?, ?) " with three bound strings. With no UUIDs the clause stays
// empty.
CSelection RelationsWithDevices(const google::protobuf::RepeatedPtrField<std::string>& deviceUuids) {
  std::string clause;
  if (!deviceUuids.empty()) {
    clause = "peer_device_uuid IN (";
    for (int i = 0; i < deviceUuids.size(); ++i) clause += i == 0 ? "?" : ", ?";
    clause += ") ";
  }
  CSelection selection = CSelection::FromClause(clause);
  for (const std::string& uuid : deviceUuids) selection.AddString(uuid);
  return selection;
}

// Appends to `out` without clearing it. Rows read before a failed read stay in `out` even when
// false is returned. The name lookup costs one more query per row and runs only for kYes.
bool ListRelationInfos(const CSelection& selection, WithPeerName name, std::vector<RelationInfo>& out) {
  auto rows = CContentResolver::Instance().Query(
      uris::SyncDir(), {"id", "tree_uuid", "peer_tree_uuid", "peer_device_uuid", "peer_tree_root"}, selection);
  if (!rows) return false;
  while (rows->MoveToNext()) {
    RelationInfo& relation = out.emplace_back();
    relation.syncId = rows->GetInt("id");
    qo::SyncInfo& info = relation.info;
    info.set_local_tree_uuid(std::string(rows->GetString("tree_uuid")));
    info.set_remote_tree_uuid(std::string(rows->GetString("peer_tree_uuid")));
    info.set_remote_device_uuid(std::string(rows->GetString("peer_device_uuid")));
    info.set_remote_tree_root(std::string(rows->GetString("peer_tree_root")));
    if (name == WithPeerName::kYes) info.set_remote_device_name(PeerDeviceName(info.remote_device_uuid()));
  }
  return !rows->Failed();
}

// A failed count reads as 0, so a query error looks the same as a tree without relations.
bool TreeHasRelations(const std::string& treeUuid) {
  return CContentResolver::Instance().QueryInt(uris::SyncDir(), "COUNT(*)", 0,
                                               CSelection("tree_uuid = ? ").AddString(treeUuid)) != 0;
}

int32_t CountSyncDirRows() {
  return CContentResolver::Instance().QueryInt(uris::SyncDir(), "COUNT(*)", 0, CSelection());
}

// 0 stands both for no matching relation and for a failed query.
int32_t RelationIdBetween(const std::string& treeUuid, const std::string& peerTreeUuid) {
  return CContentResolver::Instance().QueryInt(
      uris::SyncDir(), "id", 0, CSelection("tree_uuid = ? AND peer_tree_uuid = ? ").AddString(treeUuid).AddString(peerTreeUuid));
}

// A new relation starts with clock 1, peer_clock 0 (what ListedPeerUsn then reports) and active
// status. Insert returns a positive row id on success. On failure, a count over the same tree,
// device and peer tree tells a duplicate (ZE_EXIST) apart from any other database error
// (ZE_SQLITE).
int InsertRelation(const NewRelation& relation) {
  auto& resolver = CContentResolver::Instance();
  store::CContentValues row;
  row.PutInt("tree_id", relation.treeId)
      .PutString("peer_device_uuid", relation.peerDeviceUuid)
      .PutString("peer_tree_uuid", relation.peerTreeUuid)
      .PutString("peer_tree_root", relation.peerTreeRoot)
      .PutInt("clock", 1)
      .PutInt("peer_clock", 0)
      .PutString("creator", relation.creator)
      .PutInt("status", kLinkActive)
      .PutExpression("ctime", "DATETIME('NOW')")
      .PutInt64("last_sync", 0);
  if (resolver.Insert(uris::Sync(), row, store::kConflictNone) > 0) return qo::ZE_SUCCESS;
  const int existing = resolver.QueryInt(uris::Sync(), "COUNT(*)", 0,
                                         CSelection("tree_id = ? AND peer_device_uuid = ? AND peer_tree_uuid = ? ")
                                             .AddInt(relation.treeId)
                                             .AddString(relation.peerDeviceUuid)
                                             .AddString(relation.peerTreeUuid));
  return existing > 0 ? qo::ZE_EXIST : qo::ZE_SQLITE;
}

// The values are bound in placeholder order: tree id, then peer tree, then the device only when
// the three-condition clause was chosen.
int64_t DeleteRelationsBetween(int32_t treeId, const std::string& peerTreeUuid, const std::optional<std::string>& peerDeviceUuid) {
  CSelection selection = peerDeviceUuid ? CSelection("tree_id = ? AND peer_tree_uuid = ? AND peer_device_uuid = ? ")
                                                   : CSelection("tree_id = ? AND peer_tree_uuid = ? ");
  selection.AddInt(treeId).AddString(peerTreeUuid);
  if (peerDeviceUuid) selection.AddString(*peerDeviceUuid);
  return CContentResolver::Instance().Delete(uris::Sync(), selection);
}

// An empty list returns before any clause is built, so no delete is issued.
void DeleteRelations(const std::vector<int32_t>& syncIds) {
  if (syncIds.empty()) return;
  std::string clause = "id IN (";
  for (size_t i = 0; i < syncIds.size(); ++i) clause += i == 0 ? "?" : ", ?";
  clause += ") ";
  CSelection selection = CSelection::FromClause(clause);
  for (const int32_t id : syncIds) selection.AddInt(id);
  CContentResolver::Instance().Delete(uris::Sync(), selection);
}

// A null cursor gives an empty list. There is no Failed() check, so a read that breaks off returns
// the ids read up to that point.
std::vector<int32_t> RelationIds(const CSelection& selection) {
  std::vector<int32_t> ids;
  auto rows = CContentResolver::Instance().Query(uris::Sync(), {"id"}, selection);
  while (rows && rows->MoveToNext()) ids.push_back(rows->GetInt("id"));
  return ids;
}

namespace {

// Every column ReadRelation reads must be listed here, or that field reads from a column the query
// never asked for.
const std::vector<std::string> kRelationColumns = {"id",     "tree_uuid", "tree_root", "sync_uuid", "tree_id",
                                                   "peer_device_uuid", "peer_tree_uuid", "peer_tree_root", "status"};

Relation ReadRelation(const store::CSQLiteCursor& row) {
  Relation relation;
  relation.id = row.GetInt("id");
  relation.treeUuid = std::string(row.GetString("tree_uuid"));
  relation.treeRoot = std::string(row.GetString("tree_root"));
  relation.syncUuid = std::string(row.GetString("sync_uuid"));
  relation.treeId = row.GetInt("tree_id");
  relation.peerDeviceUuid = std::string(row.GetString("peer_device_uuid"));
  relation.peerTreeUuid = std::string(row.GetString("peer_tree_uuid"));
  relation.peerTreeRoot = std::string(row.GetString("peer_tree_root"));
  relation.paused = row.GetInt("status") == kLinkPaused;  // NULL reads as 0: active
  return relation;
}

}  // namespace

// Both a failed query and an unknown id log and return false, and `relation` is left untouched.
bool LoadRelation(int32_t syncId, Relation& relation) {
  auto row = CContentResolver::Instance().Query(uris::SyncDir(), kRelationColumns, CSelection("id = ? ").AddInt(syncId));
  if (!row || !row->MoveToNext()) {
    LOG(ERROR) << "inexisted sync id: " << syncId;
    return false;
  }
  relation = ReadRelation(*row);
  return true;
}

int64_t ListedPeerUsn(int32_t syncId) {
  return CContentResolver::Instance().QueryInt64(uris::Sync(), "peer_clock", 0, CSelection("id = ? ").AddInt(syncId));
}

// True only when exactly one row changed. An unknown syncId updates nothing and returns false.
bool SaveListedPeerUsn(int32_t syncId, int64_t usn) {
  store::CContentValues row;
  row.PutInt64("peer_clock", usn);
  return CContentResolver::Instance().Update(uris::Sync(), row, CSelection("id = ? ").AddInt(syncId)) == 1;
}

// Adds one condition per non-empty filter field, in a fixed order. For example, treeUuid and
// peerDeviceUuid set gives "tree_uuid = ? AND peer_device_uuid = ?" with the two values bound in
// that order. An all-empty filter gives an empty clause and so lists every relation. The pointers
// refer into `filter`, which outlives the query.
std::optional<std::vector<Relation>> FindRelations(const RelationFilter& filter) {
  std::string clause;
  std::vector<const std::string*> values;
  for (const auto& [column, value] : {std::pair{"tree_uuid", &filter.treeUuid}, std::pair{"tree_root", &filter.treeRoot},
                                      std::pair{"peer_tree_uuid", &filter.peerTreeUuid},
                                      std::pair{"peer_device_uuid", &filter.peerDeviceUuid}}) {
    if (value->empty()) continue;
    clause += std::string(clause.empty() ? "" : " AND ") + column + " = ?";
    values.push_back(value);
  }
  CSelection selection = CSelection::FromClause(clause);
  for (const std::string* value : values) selection.AddString(*value);
  auto rows = CContentResolver::Instance().Query(uris::SyncDir(), kRelationColumns, selection, "id");
  if (!rows) return std::nullopt;
  std::vector<Relation> relations;
  while (rows->MoveToNext()) relations.push_back(ReadRelation(*rows));
  // A read that fails part-way discards the partial list, so callers never act on a half-read set.
  if (rows->Failed()) return std::nullopt;
  return relations;
}

int32_t RelationTreeId(int32_t syncId) {
  return CContentResolver::Instance().QueryInt(uris::Sync(), "tree_id", 0, CSelection("id = ? ").AddInt(syncId));
}

int32_t FirstRelationOfSync(const std::string& syncUuid) {
  return CContentResolver::Instance().QueryInt(uris::SyncDir(), "id", 0,
                                               CSelection("sync_uuid = ? ").AddString(syncUuid));
}

void ObserveRelations(store::CContentObserver* observer) {
  CContentResolver::Instance().RegisterObserver(uris::Sync(), false, observer);
}

void StopObservingRelations(store::CContentObserver* observer) {
  CContentResolver::Instance().UnregisterObserver(uris::Sync(), observer);
}

// The request is phrased from the peer's side. Its local tree is our peer tree and its remote tree
// is ours, hence the swapped fields. A channel without a route means no address is known for the
// device.
bool UnlinkPeerFromThis(PeerContext& peer, const Relation& relation) {
  protocol::PeerChannel channel = OpenDeviceChannel(peer, relation.peerDeviceUuid, PeerKey::kTrusted);
  if (!channel.HasRoute()) {
    LOG(WARNING) << "empty route_uri, may be device off line";
    return false;
  }
  qo::MsgSyncDeleteRequest remove;
  remove.set_local_tree_uuid(relation.peerTreeUuid);
  remove.set_remote_tree_uuid(relation.treeUuid);
  const protocol::PeerReply answer = channel.Ask(qo::MC_SYNC_DELETE_REQUEST, &remove, kUnlinkWaitMs);
  if (!answer.answered()) {
    LOG(WARNING) << "Failed to receive Msg.";
    return false;
  }
  if (answer.refused()) {
    // A refusal without an error code is logged with ZE_SUCCESS's text.
    LOG(WARNING) << "Failed to UnlinkPeerFromThis(): " << protocol::ErrorText(answer.peerError.value_or(qo::ZE_SUCCESS));
    return false;
  }
  return true;
}

// The peer's answer is ignored. The return value reports only whether exactly one local row was
// deleted.
bool DeleteSync(PeerContext& peer, int32_t syncId) {
  Relation relation;
  if (!LoadRelation(syncId, relation)) return false;
  UnlinkPeerFromThis(peer, relation);
  return CContentResolver::Instance().Delete(uris::Sync(), CSelection("id = ? ").AddInt(syncId)) == 1;
}

// The relation ids are read whole before any peer is contacted. A relation that fails to load is
// not announced to its peer, but the delete by tree_id below still removes it. onTreeDeleted runs
// only when the tree deletion succeeded and a callback is set.
int DeleteTreeWithRelations(PeerContext& peer, const std::string& treeUuid) {
  const index::LocalTree tree = index::LocalTree::ByUuid(treeUuid);
  if (!tree.Valid()) return qo::ZE_NOENT;
  for (const int32_t id : RelationIds(CSelection("tree_id = ? ").AddInt(tree.Id()))) {
    Relation relation;
    if (LoadRelation(id, relation)) UnlinkPeerFromThis(peer, relation);
  }
  // The relations go with their tree; the index knows nothing of them.
  CContentResolver::Instance().Delete(uris::Sync(), CSelection("tree_id = ? ").AddInt(tree.Id()));
  const int result = index::DeleteTree(tree);
  if (result == qo::ZE_SUCCESS && peer.onTreeDeleted) peer.onTreeDeleted(tree.Root());
  return result;
}

}  // namespace morvex::peer
