#include <glog/logging.h>

#include <algorithm>
#include <optional>

#include "core/PrintableText.h"
#include "core/StatusBoard.h"
#include "device/DeviceQueries.h"
#include "index/FileUtils.h"
#include "index/FolderSettings.h"
#include "index/Tree.h"
#include "peer/PrivateFolders.h"
#include "peer/Relations.h"
#include "peer/RequestHandlers.h"
#include "protocol/Identity.h"
#include "protocol/InprocEndpoints.h"
#include "protocol/WorkerChannel.h"
#include "store/ContentResolver.h"
#include "store/SyncStateClear.h"

namespace morvex::peer {

using protocol::IsValidUuid;
using store::CContentResolver;
using store::CSelection;

namespace {

// A resolved folder that may become a tree here: not the file-system root,
// and neither inside nor around the service's own folder.
bool UsableTreeRoot(const std::string& root, const PrivateFolders& folders) {
  return root != "/" && !folders.TouchesAppDir(root);
}

// Whether another device sent the request (this device's own tools sign
// with its own key).
bool FromPeer(const Request& request) { return request.SenderUuid() != request.config->deviceUuid; }

// The sender as it may go into one log line: its name and UUID.
std::string Who(const Request& request) {
  if (!FromPeer(request)) return "this device's tools";
  return "the peer " + core::PrintableText(PeerDeviceName(request.SenderUuid())) + " (" +
         core::PrintableText(request.SenderUuid()) + ")";
}

// Refuses an administrative request with `code`, saying why in a WARNING
// that a peer repeating the request cannot turn into a flood: one line a
// minute per sender and act.
int Refuse(Request& request, const char* act, const std::string& why, int code) {
  if (const auto more = request.peer.repeatedLog->Admit("admin " + std::string(act) + " " + request.SenderUuid())) {
    LOG(WARNING) << "Refused " << act << " for " << Who(request) << ": " << why << *more;
  }
  return code;
}

// Logs an administrative act done for the sender. A peer changing what of
// ours gets synced is worth a WARNING the user sees; one line a minute per
// peer, act and subject, so that a peer repeating the act (adding and
// deleting one folder in a loop) cannot flood the log.
void LogAct(Request& request, const std::string& act, const std::string& subject) {
  if (!FromPeer(request)) {
    LOG(INFO) << act << " " << subject << " for " << Who(request);
  } else if (const auto more = request.peer.repeatedLog->Admit("admin done " + act + " " + request.SenderUuid() +
                                                               " " + subject)) {
    LOG(WARNING) << act << " " << subject << " for " << Who(request) << *more;
  }
}

}  // namespace

// The envelope let only this device's own key through (an own-device code).
int HandleDeviceAdd(Request& request) {
  qo::MsgDeviceAddRequest add;
  if (!request.Parse(add)) return qo::ZE_BAD_FORMAT;
  if (!IsValidUuid(add.uuid())) return qo::ZE_BAD_UUID;
  if (!device::AddUntrustedDevice(add)) return device::DeviceKnown(add.uuid()) ? qo::ZE_EXIST : qo::ZE_SQLITE;
  request.answer.Send(qo::MC_DEVICE_ADD_RESPONSE, nullptr, false);
  return 0;
}

int HandleDeviceDelete(Request& request) {
  qo::MsgDeviceDeleteRequest remove;
  if (!request.Parse(remove)) return qo::ZE_BAD_FORMAT;
  if (!IsValidUuid(remove.uuid())) return qo::ZE_BAD_UUID;
  // Without its own row this device could not even answer its tools; a peer
  // may withdraw itself, and only this device's own key removes others.
  const bool ownRow = remove.uuid() == request.config->deviceUuid;
  if (ownRow || (!request.FromOwnDevice() && remove.uuid() != request.SenderUuid())) {
    return Refuse(request, "to delete a device",
                  remove.uuid() + (ownRow ? ": this device's own row" : ": not the sender's row"),
                  qo::ZE_PERMISSION_DENY);
  }
  if (!device::DeleteDevice(remove.uuid())) return qo::ZE_NOENT;
  LogAct(request, "Deleted device", remove.uuid());
  request.answer.Send(qo::MC_DEVICE_DELETE_RESPONSE, nullptr, false);
  return 0;
}

int HandleTreeAdd(Request& request) {
  qo::MsgTreeAddRequest add;
  if (!request.Parse(add)) return qo::ZE_BAD_FORMAT;
  if (!IsValidUuid(add.sync_uuid()) || (add.has_tree_uuid() && !IsValidUuid(add.tree_uuid()))) return qo::ZE_BAD_UUID;
  const bool fromPeer = FromPeer(request);
  constexpr const char* kAct = "to make a sync folder";
  // Every check below compares the folder itself: "/a//b", "/a/./b",
  // "/a/b/.", "/proc/self/root/a/b" and a link to it name the same folder.
  const std::optional<std::string> resolved = index::ResolvedFolder(add.tree_root());
  if (!resolved) return Refuse(request, kAct, "not a folder: " + core::PrintableText(add.tree_root()), qo::ZE_BAD_PATH);
  const std::string& root = *resolved;
  const PrivateFolders folders = PrivateFolders::For(request.peer.appDir);
  if (!UsableTreeRoot(root, folders)) {
    return Refuse(request, kAct, "the file-system root or the service's own folder: " + core::PrintableText(root),
                  qo::ZE_BAD_PATH);
  }
  if (folders.Covers(root)) {
    return Refuse(request, kAct, core::PrintableText(root) + " is a private folder", qo::ZE_PERMISSION_DENY);
  }
  // The database with the key lies in the profile, and a pass writing
  // beside the open database could corrupt it.
  if (folders.AroundProfile(root)) {
    return Refuse(request, kAct, core::PrintableText(root) + " holds the profile", qo::ZE_PERMISSION_DENY);
  }
  // The own tools may sync the whole home, whose key stores are then left
  // out of what peers get; a peer may not choose a folder that holds them.
  if (fromPeer && folders.AroundAny(root)) {
    return Refuse(request, kAct, core::PrintableText(root) + " holds a private folder", qo::ZE_PERMISSION_DENY);
  }
  const std::string treeUuid = add.has_tree_uuid() ? add.tree_uuid() : protocol::NewUuid();
  const int result = index::CreateTree(add.sync_uuid(), root, treeUuid, request.config->deviceUuid);
  if (result != qo::ZE_SUCCESS) {
    const char* why = result == qo::ZE_EXIST         ? " is a sync folder already"
                      : result == qo::ZE_NESTED_TREE ? " lies inside or around a sync folder"
                                                     : " could not be recorded";
    return Refuse(request, kAct, core::PrintableText(root) + why, result);
  }
  // Recorded so that the peer may delete it again, and no other; without
  // the record it would stay a tree no peer could delete.
  if (fromPeer) {
    const index::LocalTree made = index::LocalTree::ByUuid(treeUuid);
    if (!made.Valid() || !index::StoreTreeMadeFor(made.Id(), request.SenderUuid())) {
      index::DeleteTree(made);
      LOG(ERROR) << "Cannot record who made the sync folder " << core::PrintableText(root);
      return qo::ZE_SQLITE;
    }
  }
  LogAct(request, "Sync folder", core::PrintableText(root) + " made");
  if (request.peer.onTreeAdded) request.peer.onTreeAdded(root);
  qo::MsgTreeAddResponse response;
  response.set_tree_uuid(treeUuid);
  request.answer.Send(qo::MC_TREE_ADD_RESPONSE, &response, false);
  return 0;
}

int HandleTreeDelete(Request& request) {
  qo::MsgTreeDeleteRequest remove;
  if (!request.Parse(remove)) return qo::ZE_BAD_FORMAT;
  if (!IsValidUuid(remove.tree_uuid())) return qo::ZE_BAD_UUID;
  const index::LocalTree tree = index::LocalTree::ByUuid(remove.tree_uuid());
  if (!tree.Valid()) return qo::ZE_NOENT;
  constexpr const char* kAct = "to delete a sync folder";
  // A peer deletes only what it made here; this device's tools any tree.
  if (FromPeer(request) && index::TreeMadeFor(tree.Id()) != request.SenderUuid()) {
    return Refuse(request, kAct, core::PrintableText(tree.Root()) + " was not made for it", qo::ZE_PERMISSION_DENY);
  }
  if (TreeHasRelations(remove.tree_uuid())) return qo::ZE_SYNC_NOEMPTY;
  if (index::DeleteTree(tree) != qo::ZE_SUCCESS) return qo::ZE_NOENT;
  LogAct(request, "Sync folder", core::PrintableText(tree.Root()) + " deleted");
  // A rescan still waiting for the tree has nothing left to do.
  qo::MsgWinRefreshCancel cancel;
  cancel.set_local_tree_id(tree.Id());
  protocol::PushOnce(request.peer.zmq, protocol::endpoints::kRefresher, qo::MC_WIN_REFRESH_CANCEL, &cancel);
  if (request.peer.onTreeDeleted) request.peer.onTreeDeleted(tree.Root());
  request.answer.Send(qo::MC_TREE_DELETE_RESPONSE, nullptr, false);
  return 0;
}

int HandleTreeShow(Request& request) {
  qo::MsgTreeShowResponse response;
  for (const index::LocalTree& local : index::LocalTree::All()) {
    qo::TreeInfo& tree = *response.add_trees();
    tree.set_id(local.Id());
    tree.set_sync_uuid(local.SyncUuid());
    tree.set_tree_uuid(local.TreeUuid());
    tree.set_tree_root(local.Root());
  }
  request.answer.Send(qo::MC_TREE_SHOW_RESPONSE, &response, false);
  return 0;
}

int HandleSyncAdd(Request& request) {
  qo::MsgSyncAddRequest add;
  if (!request.Parse(add)) return qo::ZE_BAD_FORMAT;
  for (const std::string* uuid : {&add.remote_sync_uuid(), &add.local_tree_uuid(), &add.remote_device_uuid(),
                                  &add.remote_tree_uuid()}) {
    if (!IsValidUuid(*uuid)) return qo::ZE_BAD_UUID;
  }
  const index::LocalTree tree = index::LocalTree::ByUuid(add.local_tree_uuid());
  if (!tree.Valid()) return qo::ZE_BAD_TREE;
  if (tree.SyncUuid() != add.remote_sync_uuid()) return qo::ZE_SYNCDIR_MISMATCH;
  // A valid UUID holds only hexadecimal digits and "-": nothing in it acts
  // as a LIKE wildcard.
  const std::vector<std::string> devices = device::UuidsStartingWith(add.remote_device_uuid());
  if (devices.size() != 1) return qo::ZE_BAD_DEVICE;
  // A peer links its own trees with ours, never ours with a third device.
  if (FromPeer(request) && devices.front() != request.SenderUuid()) {
    return Refuse(request, "to link a sync folder", "a third device", qo::ZE_PERMISSION_DENY);
  }
  if (devices.front() == request.config->deviceUuid && add.remote_tree_uuid() == tree.TreeUuid()) {
    return qo::ZE_SYNC_WITH_SELF;
  }
  const int inserted = InsertRelation({.treeId = tree.Id(),
                                       .peerDeviceUuid = devices.front(),
                                       .peerTreeUuid = add.remote_tree_uuid(),
                                       .peerTreeRoot = add.remote_tree_root(),
                                       .creator = request.config->deviceUuid});
  if (inserted != qo::ZE_SUCCESS) return inserted;
  LogAct(request, "Sync folder",
         core::PrintableText(tree.Root()) + " linked with tree " + add.remote_tree_uuid() + " of " + devices.front());
  request.answer.Send(qo::MC_SYNC_ADD_RESPONSE, nullptr, false);
  return 0;
}

int HandleSyncDelete(Request& request) {
  qo::MsgSyncDeleteRequest remove;
  if (!request.Parse(remove)) return qo::ZE_BAD_FORMAT;
  if (!IsValidUuid(remove.local_tree_uuid()) || !IsValidUuid(remove.remote_tree_uuid())) return qo::ZE_BAD_UUID;
  const index::LocalTree tree = index::LocalTree::ByUuid(remove.local_tree_uuid());
  if (!tree.Valid()) return qo::ZE_NOENT;
  // A peer drops only its own relations with us; this device's tools any.
  const int64_t deleted =
      DeleteRelationsBetween(tree.Id(), remove.remote_tree_uuid(),
                             FromPeer(request) ? std::optional<std::string>(request.SenderUuid()) : std::nullopt);
  if (deleted == 0) return qo::ZE_NOENT;
  if (deleted != 1) return qo::ZE_BAD_FORMAT;
  LogAct(request, "Sync folder", core::PrintableText(tree.Root()) + " unlinked from tree " + remove.remote_tree_uuid());
  request.answer.Send(qo::MC_SYNC_DELETE_RESPONSE, nullptr, false);
  return 0;
}

int HandleWinSyncDelete(Request& request) {
  qo::MsgWinSyncDeleteRequest remove;
  if (!request.Parse(remove)) return qo::ZE_BAD_FORMAT;
  if (!DeleteSync(request.peer, remove.sync_id())) return qo::ZE_NOENT;
  request.answer.Send(qo::MC_WIN_SYNC_DELETE_RESPONSE, nullptr, false);
  return 0;
}

// The service's own state for its control tool. Each relation is one
// SyncInfo (its local and remote trees) with: last_sync = end of its last
// pass (ms since 1970, 0 before the first), dirty_count / dirty_size =
// files and bytes still pending, total_count = state bits (1 running,
// 2 queued, 4 last pass complete). Each tree with indexing outstanding is a
// SyncInfo without remote device, dirty_count = items outstanding. A
// relation whose last pass was incomplete has a PassProblemInfo saying why.
int HandleLinuxStatus(Request& request) {
  const auto relations = core::CStatusBoard::Instance().Relations();
  qo::MsgStatusResponse response;
  std::vector<RelationInfo> listed;
  ListRelationInfos(CSelection(), WithPeerName::kYes, listed);
  for (RelationInfo& relation : listed) {
    qo::SyncInfo& info = *response.add_syncs();
    info = std::move(relation.info);
    const auto found = relations.find(relation.syncId);
    const core::RelationStatus status = found == relations.end() ? core::RelationStatus{} : found->second;
    info.set_last_sync(status.lastPassEnd);
    info.set_dirty_count(std::max<int64_t>(status.pendingFiles, 0));
    info.set_dirty_size(std::max<int64_t>(status.pendingBytes, 0));
    info.set_total_count((status.running ? 1 : 0) | (status.queued ? 2 : 0) | (status.lastPassOk ? 4 : 0));
    if (status.pendingBytes > 0 && status.workBytes > 0) {
      qo::WorkProgressInfo& progress = *response.add_progress();
      progress.set_local_tree_uuid(info.local_tree_uuid());
      progress.set_remote_tree_uuid(info.remote_tree_uuid());
      progress.set_total_bytes(status.workBytes);
      progress.set_started(status.workStart);
    }
    const core::PassReport& report = status.lastPass;
    if (status.lastPassEnd == 0 || status.lastPassOk || report.problem == core::PassProblem::kNone) continue;
    qo::PassProblemInfo& problem = *response.add_problems();
    problem.set_local_tree_uuid(info.local_tree_uuid());
    problem.set_remote_tree_uuid(info.remote_tree_uuid());
    problem.set_kind(static_cast<int32_t>(report.problem));
    if (report.peerError != 0) problem.set_peer_error(report.peerError);
    for (const core::FailedItem& item : report.items) {
      qo::FailedItemInfo& listedItem = *problem.add_items();
      listedItem.set_path(item.path);
      listedItem.set_reason(item.reason);
    }
    problem.set_item_count(report.itemCount);
  }
  for (const auto& [treeId, outstanding] : core::CStatusBoard::Instance().Indexing()) {
    const index::LocalTree tree = index::LocalTree::ById(treeId);
    if (!tree.Valid() || outstanding <= 0) continue;
    qo::SyncInfo& info = *response.add_syncs();
    info.set_local_tree_uuid(tree.TreeUuid());
    info.set_remote_device_uuid("");
    info.set_remote_tree_uuid("");
    info.set_remote_tree_root("");
    info.set_dirty_count(outstanding);
  }
  request.answer.Send(qo::MC_LINUX_STATUS_RESPONSE, &response, false);
  return 0;
}

int HandleSyncShow(Request& request) {
  qo::MsgSyncShowRequest show;
  if (!request.Parse(show)) return qo::ZE_BAD_FORMAT;
  // A peer sees only its own relations with us, whichever devices it names.
  if (FromPeer(request)) {
    show.clear_remote_device_uuids();
    show.add_remote_device_uuids(request.SenderUuid());
  }
  std::vector<RelationInfo> listed;
  ListRelationInfos(RelationsWithDevices(show.remote_device_uuids()), WithPeerName::kYes, listed);
  qo::MsgSyncShowResponse response;
  for (RelationInfo& relation : listed) *response.add_syncs() = std::move(relation.info);
  request.answer.Send(qo::MC_SYNC_SHOW_RESPONSE, &response, false);
  return 0;
}

int HandleSyncOnce(Request& request) {
  qo::MsgSyncOnceRequest once;
  if (!request.Parse(once)) return qo::ZE_BAD_FORMAT;
  const int32_t id = RelationIdBetween(once.local_tree_uuid(), once.remote_tree_uuid());
  if (id <= 0) return qo::ZE_BAD_SYNCDIR;
  qo::MsgWinSync sync;
  sync.set_sync_id(id);
  protocol::PushOnce(request.peer.zmq, protocol::endpoints::kSyncer, qo::MC_WIN_SYNC, &sync);
  request.answer.Send(qo::MC_SYNC_ONCE_RESPONSE, nullptr, false);
  return 0;
}

int HandleRefresh(Request& request) {
  qo::MsgWinRefresh refresh;
  for (const index::LocalTree& tree : index::LocalTree::All()) refresh.add_local_tree_ids(tree.Id());
  if (refresh.local_tree_ids_size() > 0) {
    protocol::PushOnce(request.peer.zmq, protocol::endpoints::kRefresher, qo::MC_WIN_REFRESH, &refresh);
  }
  request.answer.Send(qo::MC_REFRESH_RESPONSE, nullptr, false);
  return 0;
}

int HandleDatabaseClear(Request& request) {
  store::COperationList batch;
  device::ForgetOtherDevices(batch, request.config->deviceUuid);
  store::AppendClearSyncState(batch);
  CContentResolver::Instance().ApplyBatch(store::kAuthority, batch);
  LOG(WARNING) << "Database cleared on request of this device's tools";
  request.answer.Send(qo::MC_DATABASE_CLEAR_RESPONSE, nullptr, false);
  return 0;
}

}  // namespace morvex::peer
