/*
 * Runs the morvexctl commands that create, list and remove sync folders (trees) and the links
 * (relations) that pair a tree here with one on a peer. Tree lists come from a tree-show request,
 * sent either to the local service or through RequestPeer to a peer. Relations are read straight
 * from the local database after OpenLocalDatabase. The public commands take a Context, read their
 * arguments from invocation.words, report failures through context.Fail and return an exit status.
 * Link takes the longest path: it resolves the peer, lists its trees, finds or creates the local
 * tree, records the relation on the peer and then here, starts a pass and reads the relation back
 * to print it.
 */
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "core/Text.h"
#include "ctl/CommandContext.h"
#include "ctl/Json.h"
#include "device/DeviceQueries.h"
#include "peer/Relations.h"
#include "protocol/Identity.h"

namespace morvex::ctl {
namespace {

// The folder commands print entries of this shape; PrintTrees also hands PrintListing one built
// from empty strings alongside the real rows.
Entry TreeEntry(const std::string& treeUuid, const std::string& syncUuid, const std::string& root) {
  return {{"tree_uuid", treeUuid}, {"sync_uuid", syncUuid}, {"root", root}};
}

void PrintTrees(Context& context, const qo::MsgTreeShowResponse& trees) {
  std::vector<Entry> entries;
  for (const qo::TreeInfo& tree : trees.trees()) {
    entries.push_back(TreeEntry(tree.tree_uuid(), tree.sync_uuid(), tree.tree_root()));
  }
  PrintListing(context, TreeEntry({}, {}, {}), entries);
}

// Matches the root as an exact string, so callers pass it through AbsolutePath first. The first
// match wins, and the pointer stays valid only as long as trees does.
const qo::TreeInfo* TreeAt(const qo::MsgTreeShowResponse& trees, const std::string& root) {
  for (const qo::TreeInfo& tree : trees.trees()) {
    if (tree.tree_root() == root) return &tree;
  }
  return nullptr;
}

// The request carries no body; Parsed fills trees from the answer.
CtlAnswer LocalTrees(Context& context, qo::MsgTreeShowResponse& trees) {
  return Parsed(context.client->Request(qo::MC_TREE_SHOW_REQUEST, nullptr), trees);
}

// A refused tree add: the sentence of its code, which a peer's refusal
// may have replaced with the desktop interface's words.
CtlAnswer ExplainTreeAdd(CtlAnswer answer, const std::string& device = core::Tr("this device")) {
  // Only these two codes get their sentence rebuilt, naming device: "this device" by default, or
  // the peer's name when AddRemoteFolder calls. Any other error keeps its message.
  if (answer.error == qo::ZE_NESTED_TREE || answer.error == qo::ZE_PERMISSION_DENY) {
    answer.message = reasons::ErrorSentence(answer.error, {.peer = device});
  }
  return answer;
}

// A device this device knows, with what it takes to send it requests.
std::optional<PeerDevice> ResolvePeer(Context& context, const std::string& wanted, int& status) {
  // On failure, either ResolveDevice or the Fail below leaves the exit status in status, and the
  // caller returns it as it stands.
  const std::optional<std::string> uuid = ResolveDevice(context, wanted, status);
  if (!uuid) return std::nullopt;
  std::string error;
  std::optional<PeerDevice> peer = ReadPeerDevice(context.invocation.metadir, *uuid, error);
  if (!peer) status = context.Fail(error);
  return peer;
}

// The peer's trees; a failure carries the whole message to print.
CtlAnswer RemoteTrees(Context& context, const PeerDevice& peer, qo::MsgTreeShowResponse& trees) {
  // A failed answer gets one of three fixed sentences. The error is then cleared, so the failure
  // passed on carries the rewritten message without the other side's code.
  CtlAnswer answer =
      Parsed(context.client->RequestPeer(peer, qo::MC_TREE_SHOW_REQUEST, nullptr, CtlClient::kPeerListWaitMs), trees);
  if (answer.status == kExitOk) return answer;
  if (answer.error == qo::ZE_UNTRUSTED) {
    answer.message = core::Tr("the other device does not trust this device");
  } else if (answer.error == qo::ZE_PERMISSION_DENY) {
    answer.message = core::Tr("permission denied");
  } else {
    // With no error code (error 0) the sentence stands alone. Otherwise the original message
    // follows after a colon: "could not get the sync folder information: " plus whatever came
    // back.
    answer.message = core::Tr("could not get the sync folder information") +
                     (answer.error != 0 ? ": " + answer.message : std::string());
  }
  answer.error = 0;
  return answer;
}

using Relations = std::vector<peer::Relation>;

// The relations `filter` chooses, in id order.
std::optional<Relations> ReadRelations(Context& context, const peer::RelationFilter& filter, int& status) {
  std::string error;
  // The database is opened anew on every call, before FindRelations. Only a missing result
  // (nullopt) is reported as an unreadable database; an empty list is a valid answer.
  if (!OpenLocalDatabase(context.invocation.metadir, error)) {
    status = context.Fail(error);
    return std::nullopt;
  }
  std::optional<Relations> relations = peer::FindRelations(filter);
  if (!relations) status = context.Fail(LocalDatabaseUnreadable(context.invocation.metadir));
  return relations;
}

Entry RelationEntry(const peer::Relation& relation, const std::string& deviceName) {
  // The true after id marks it the way length and mtime are marked in ShowRemoteListing. The
  // paused column shows 'paused' or '-' and carries 'true' or 'false' as a further value.
  // ShowSyncs calls this with a default relation and an empty name beside the rows.
  return {{"id", std::to_string(relation.id), true},
          {"local_tree_uuid", relation.treeUuid},
          {"local_root", relation.treeRoot},
          {"device_uuid", relation.peerDeviceUuid},
          {"device_name", deviceName},
          {"remote_tree_uuid", relation.peerTreeUuid},
          {"remote_root", relation.peerTreeRoot},
          {"paused", relation.paused ? "paused" : "-", false, relation.paused ? "true" : "false"}};
}

std::vector<Entry> RelationEntries(const Relations& relations) {
  std::vector<Entry> entries;
  for (const peer::Relation& relation : relations) {
    std::string deviceName;  // empty for a device no longer known
    // Its result is not checked; the relation is listed whether or not a name was found.
    device::DeviceName(relation.peerDeviceUuid, deviceName);
    entries.push_back(RelationEntry(relation, deviceName));
  }
  return entries;
}

// The service deletes the relation and tells the peer to drop its side.
CtlAnswer DeleteRelation(Context& context, int32_t id) {
  // Relations are named by their database id, as read through ReadRelations.
  qo::MsgWinSyncDeleteRequest remove;
  remove.set_sync_id(id);
  return context.client->Request(qo::MC_WIN_SYNC_DELETE_REQUEST, &remove);
}

int AddFolder(Context& context, const std::string& path) {
  // An empty argument is refused here, before AbsolutePath sees it.
  if (path.empty()) return context.Fail(core::Tr("choose a folder"));
  const std::string root = AbsolutePath(path);
  std::error_code error;
  // The error_code overload makes a missing or unreadable path yield false instead of throwing, so
  // each such case gets the same message.
  if (!std::filesystem::is_directory(root, error)) {
    return context.Fail(core::Tr("the path is not a folder: a sync folder must be a folder on this computer"));
  }
  qo::MsgTreeAddRequest add;
  // Two fresh UUIDs: a new sync group (sync UUID) whose first copy is this tree. Devices that link
  // later join the sync UUID with trees of their own, as Link does.
  add.set_sync_uuid(protocol::NewUuid());
  add.set_tree_root(root);
  add.set_tree_uuid(protocol::NewUuid());
  qo::MsgTreeAddResponse added;
  if (CtlAnswer answer = Parsed(context.client->Request(qo::MC_TREE_ADD_REQUEST, &add), added);
      answer.status != kExitOk) {
    return context.Fail(ExplainTreeAdd(answer), core::Tr("could not create the sync folder"));
  }
  // The tree UUID printed is the one in the service's answer; the sync UUID is the one this
  // request chose.
  Print(context, {TreeEntry(added.tree_uuid(), add.sync_uuid(), root)}, false);
  return kExitOk;
}

int RemoveFolder(Context& context, const std::string& path) {
  qo::MsgTreeShowResponse trees;
  if (CtlAnswer answer = LocalTrees(context, trees); answer.status != kExitOk) return context.Fail(answer);
  // Normalised the same way AddFolder stores a root, since TreeAt compares strings.
  const std::string root = AbsolutePath(path);
  const qo::TreeInfo* tree = TreeAt(trees, root);
  if (tree == nullptr) return context.Fail(reasons::NotASyncFolder(root));
  int status = kExitOk;
  // Relations are chosen by tree UUID, so every link of this folder, with any device, is deleted.
  const std::optional<Relations> relations = ReadRelations(context, {.treeUuid = tree->tree_uuid()}, status);
  if (!relations) return status;
  // The service refuses to delete a tree that still has relations.
  for (const peer::Relation& relation : *relations) {
    CtlAnswer answer = DeleteRelation(context, relation.id);
    // A relation already gone (ZE_NOENT) counts as deleted. Any other failure stops here, before
    // the tree delete, leaving the remaining relations and the tree in place.
    if (answer.status != kExitOk && answer.error != qo::ZE_NOENT) return context.Fail(answer);
  }
  qo::MsgTreeDeleteRequest remove;
  remove.set_tree_uuid(tree->tree_uuid());
  if (CtlAnswer answer = context.client->Request(qo::MC_TREE_DELETE_REQUEST, &remove); answer.status != kExitOk) {
    return context.Fail(answer);
  }
  // Text output prints nothing on success; JSON output gets the removed tree.
  if (context.invocation.json) {
    Print(context, {TreeEntry(tree->tree_uuid(), tree->sync_uuid(), tree->tree_root())}, false);
  }
  return kExitOk;
}

// The peer's tree named by its UUID, a unique UUID prefix or its root.
const qo::TreeInfo* FindRemoteTree(const qo::MsgTreeShowResponse& trees, const std::string& wanted) {
  // An exact UUID or root match returns at once, even after prefix candidates were gathered.
  // Otherwise a prefix counts only when exactly one UUID starts with it: with trees "ab12…" and
  // "ab34…", "ab" finds two and yields nullptr, while "ab1" finds one. An empty string is never
  // tried as a prefix.
  std::vector<const qo::TreeInfo*> byPrefix;
  for (const qo::TreeInfo& tree : trees.trees()) {
    if (tree.tree_uuid() == wanted || tree.tree_root() == wanted) return &tree;
    if (!wanted.empty() && tree.tree_uuid().rfind(wanted, 0) == 0) byPrefix.push_back(&tree);
  }
  return byPrefix.size() == 1 ? byPrefix.front() : nullptr;
}

// A relation recorded now or before: linking twice is harmless.
bool Recorded(const CtlAnswer& answer) { return answer.status == kExitOk || answer.error == qo::ZE_EXIST; }

}  // namespace

int ShowFolders(Context& context) {
  qo::MsgTreeShowResponse trees;
  if (CtlAnswer answer = LocalTrees(context, trees); answer.status != kExitOk) return context.Fail(answer);
  PrintTrees(context, trees);
  return kExitOk;
}

int Folder(Context& context) {
  const auto& words = context.invocation.words;
  // words[1] and words[2] are read without a size check, so the dispatch must have checked the
  // count.
  if (words[1] == "add") return AddFolder(context, words[2]);
  return RemoveFolder(context, words[2]);  // the only other verb the dispatch lets through
}

int ShowRemoteFolders(Context& context) {
  int status = kExitOk;
  // words[1] is DEVICE; any failure to resolve or read it has already been reported into status.
  const std::optional<PeerDevice> peer = ResolvePeer(context, context.invocation.words[1], status);
  if (!peer) return status;
  qo::MsgTreeShowResponse trees;
  if (CtlAnswer answer = RemoteTrees(context, *peer, trees); answer.status != kExitOk) return context.Fail(answer);
  PrintTrees(context, trees);
  return kExitOk;
}

int ShowRemoteRoots(Context& context) {
  int status = kExitOk;
  const std::optional<PeerDevice> peer = ResolvePeer(context, context.invocation.words[1], status);
  if (!peer) return status;
  qo::MsgListRootResponse roots;
  if (CtlAnswer answer = Parsed(
          context.client->RequestPeer(*peer, qo::MC_LIST_ROOT_REQUEST, nullptr, CtlClient::kPeerListWaitMs), roots);
      answer.status != kExitOk) {
    return context.Fail(answer);
  }
  std::vector<Entry> entries;
  for (const qo::Root& root : roots.roots()) {
    // The root type is printed by its protobuf enum name; udata fills the label column.
    entries.push_back({{"type", qo::RootType_Name(root.type())}, {"path", root.target()}, {"label", root.udata()}});
  }
  Print(context, entries);
  return kExitOk;
}

int ShowRemoteListing(Context& context) {
  int status = kExitOk;
  const std::optional<PeerDevice> peer = ResolvePeer(context, context.invocation.words[1], status);
  if (!peer) return status;
  qo::MsgListRequest list;
  list.set_root(context.invocation.words[2]);  // a path on the peer: taken as it is
  qo::MsgListResponse listing;
  if (CtlAnswer answer =
          Parsed(context.client->RequestPeer(*peer, qo::MC_LIST_REQUEST, &list, CtlClient::kPeerListWaitMs), listing);
      answer.status != kExitOk) {
    return context.Fail(answer);
  }
  std::vector<Entry> entries;
  for (const qo::FileStat& stat : listing.stats()) {
    entries.push_back({{"name", stat.name()},
                       {"type", qo::FileType_Name(stat.type())},
                       {"length", std::to_string(stat.length()), true},
                       {"mtime", std::to_string(stat.mtime()), true}});
  }
  Print(context, entries);
  return kExitOk;
}

int AddRemoteFolder(Context& context) {
  const auto& words = context.invocation.words;
  int status = kExitOk;
  // Here words[1] is the verb 'add', words[2] is DEVICE and words[3] is the path on the peer,
  // which is sent without AbsolutePath.
  const std::optional<PeerDevice> peer = ResolvePeer(context, words[2], status);
  if (!peer) return status;
  qo::MsgTreeAddRequest add;
  // Unlike AddFolder, no tree UUID is set in the request; the one printed comes from the peer's
  // answer.
  add.set_sync_uuid(protocol::NewUuid());
  add.set_tree_root(words[3]);
  qo::MsgTreeAddResponse added;
  if (CtlAnswer answer = Parsed(
          context.client->RequestPeer(*peer, qo::MC_TREE_ADD_REQUEST, &add, CtlClient::kPeerListWaitMs), added);
      answer.status != kExitOk) {
    // ZE_UNTRUSTED keeps the answer's own message. The two codes ExplainTreeAdd knows get a
    // sentence naming the peer. Anything else falls back to "invalid folder name".
    if (answer.error == qo::ZE_UNTRUSTED) return context.Fail(answer);
    if (answer.error == qo::ZE_PERMISSION_DENY || answer.error == qo::ZE_NESTED_TREE) {
      return context.Fail(ExplainTreeAdd(answer, peer->name));
    }
    return context.Fail(answer, core::Tr("invalid folder name"));
  }
  Print(context, {TreeEntry(added.tree_uuid(), add.sync_uuid(), add.tree_root())}, false);
  return kExitOk;
}

int Link(Context& context) {
  const auto& words = context.invocation.words;
  int status = kExitOk;
  const std::optional<PeerDevice> peer = ResolvePeer(context, words[1], status);
  if (!peer) return status;
  qo::MsgTreeShowResponse remoteTrees;
  // RemoteTrees has already replaced the message and cleared the error code.
  if (CtlAnswer answer = RemoteTrees(context, *peer, remoteTrees); answer.status != kExitOk) {
    return context.Fail(answer);
  }
  const qo::TreeInfo* remote = FindRemoteTree(remoteTrees, words[2]);
  // No match and an ambiguous prefix both end here.
  if (remote == nullptr) return context.Fail(core::Tr("choose a sync folder"));

  const std::string root = AbsolutePath(words[3]);
  qo::MsgTreeShowResponse localTrees;
  if (CtlAnswer answer = LocalTrees(context, localTrees); answer.status != kExitOk) return context.Fail(answer);
  std::string localTree;
  if (const qo::TreeInfo* existing = TreeAt(localTrees, root)) {
    // An existing tree at LOCAL_PATH is reused only when it belongs to the same sync group, which
    // keeps a second link of the same pair harmless.
    if (existing->sync_uuid() != remote->sync_uuid()) {
      return context.Fail(core::Tr("the chosen folder already syncs with another sync folder"));
    }
    localTree = existing->tree_uuid();
  } else {
    // Otherwise a new local tree joins the remote's sync group. Its UUID is the one generated
    // here, since this answer is not parsed.
    qo::MsgTreeAddRequest add;
    add.set_sync_uuid(remote->sync_uuid());
    add.set_tree_root(root);
    add.set_tree_uuid(protocol::NewUuid());
    if (CtlAnswer answer = context.client->Request(qo::MC_TREE_ADD_REQUEST, &add); answer.status != kExitOk) {
      return context.Fail(ExplainTreeAdd(answer), core::Tr("could not set up the local copy of the sync folder"));
    }
    localTree = add.tree_uuid();
  }

  // The peer may have gone since it listed its folders.
  std::string error;
  // Read again from the metadir rather than relying on the copy resolved before the tree listing.
  const std::optional<PeerDevice> current = ReadPeerDevice(context.invocation.metadir, peer->uuid, error);
  if (!current || !current->online) return context.Fail(kExitPeerUnreachable, core::Tr(CtlClient::kPeerOffline));
  // The peer first: a relation it refused must not exist here, where the
  // syncer would keep asking it for files.
  qo::MsgSyncAddRequest onPeer;
  // On the peer's side the roles swap: its local tree is the remote one, this device's tree is its
  // remote, and this device's identity names the remote device.
  onPeer.set_local_tree_uuid(remote->tree_uuid());
  onPeer.set_remote_sync_uuid(remote->sync_uuid());
  onPeer.set_remote_tree_uuid(localTree);
  onPeer.set_remote_tree_root(root);
  onPeer.set_remote_device_uuid(context.client->Identity().uuid);
  if (CtlAnswer answer =
          context.client->RequestPeer(*current, qo::MC_SYNC_ADD_REQUEST, &onPeer, CtlClient::kPeerSyncAddWaitMs);
      !Recorded(answer)) {
    return context.Fail(answer, core::Tr("could not create the sync folder"));
  }
  qo::MsgSyncAddRequest here;
  here.set_local_tree_uuid(localTree);
  here.set_remote_sync_uuid(remote->sync_uuid());
  here.set_remote_tree_uuid(remote->tree_uuid());
  here.set_remote_tree_root(remote->tree_root());
  here.set_remote_device_uuid(current->uuid);
  // Here the relation points the other way, at the peer's tree and root as the peer listed them.
  if (CtlAnswer answer = context.client->Request(qo::MC_SYNC_ADD_REQUEST, &here); !Recorded(answer)) {
    return context.Fail(answer, core::Tr("could not create the sync folder"));
  }
  // Starts the first pass. The relation is already stored on both sides, so a failure here leaves
  // the link in place.
  qo::MsgSyncOnceRequest once;
  once.set_local_tree_uuid(localTree);
  once.set_remote_tree_uuid(remote->tree_uuid());
  if (CtlAnswer answer = context.client->Request(qo::MC_SYNC_ONCE_REQUEST, &once); answer.status != kExitOk) {
    return context.Fail(answer);
  }
  // The three keys together pick the relation just made; anything other than exactly one row is
  // reported as not recorded.
  const std::optional<Relations> relations = ReadRelations(
      context, {.treeUuid = localTree, .peerTreeUuid = remote->tree_uuid(), .peerDeviceUuid = current->uuid}, status);
  if (!relations) return status;
  if (relations->size() != 1) return context.Fail(reasons::LinkNotRecorded());
  Print(context, RelationEntries(*relations), false);
  return kExitOk;
}

int Unlink(Context& context) {
  const auto& words = context.invocation.words;
  int status = kExitOk;
  // Unlike Link, words[1] is LOCAL_PATH and words[2] is DEVICE. Only ResolveDevice is used, so the
  // peer's stored details are not read.
  const std::optional<std::string> device = ResolveDevice(context, words[2], status);
  if (!device) return status;
  const std::string root = AbsolutePath(words[1]);
  const std::optional<Relations> relations = ReadRelations(context, {.treeRoot = root, .peerDeviceUuid = *device}, status);
  if (!relations) return status;
  if (relations->empty()) return context.Fail(reasons::NotLinked(root, words[2]));
  for (const peer::Relation& relation : *relations) {
    // Unlike RemoveFolder, ZE_NOENT is not tolerated here; the first failure stops the loop.
    if (CtlAnswer answer = DeleteRelation(context, relation.id); answer.status != kExitOk) return context.Fail(answer);
  }
  // The printed relations are the ones read before the deletes.
  if (context.invocation.json) Print(context, RelationEntries(*relations));
  return kExitOk;
}

int ShowSyncs(Context& context) {
  int status = kExitOk;
  // An empty filter reads every relation.
  const std::optional<Relations> relations = ReadRelations(context, {}, status);
  if (!relations) return status;
  PrintListing(context, RelationEntry({}, {}), RelationEntries(*relations));
  return kExitOk;
}

namespace {

// A pass asked of an offline peer waits for it to come back: say so
// instead of reporting success.
int FailOfflinePeers(Context& context, const Relations& relations) {
  qo::MsgDeviceShowResponse devices;
  if (CtlAnswer answer = ListDevices(context, devices); answer.status != kExitOk) return context.Fail(answer);
  int status = kExitOk;
  std::set<std::string> told;
  for (const peer::Relation& relation : relations) {
    for (const qo::DeviceInfo& device : devices.devices()) {
      // A relation's device that is missing from the list is skipped, as is one whose is_online is
      // PB_TRUE.
      if (device.uuid() != relation.peerDeviceUuid || device.is_online() == qo::PB_TRUE) continue;
      // told makes a device shared by several relations fail only once; status holds the result of
      // the last Fail.
      if (told.insert(device.uuid()).second) {
        const std::string& name = device.name().empty() ? device.uuid() : device.name();
        status = context.Fail(kExitPeerUnreachable, reasons::PeerUnreachable(name));
      }
    }
  }
  return status;
}

}  // namespace

int SyncNow(Context& context) {
  const auto& words = context.invocation.words;
  // Two words means LOCAL_PATH was given; otherwise root stays empty and the filter names no root.
  const bool one = words.size() == 2;
  const std::string root = one ? AbsolutePath(words[1]) : std::string();
  int status = kExitOk;
  const std::optional<Relations> relations = ReadRelations(context, {.treeRoot = root}, status);
  if (!relations) return status;
  // Only a named path with no links fails. With no links at all, the command succeeds and does
  // nothing.
  if (one && relations->empty()) return context.Fail(reasons::NoLinks(root));
  // Every relation gets its pass, whatever happened to the others; a
  // paused one none ('syncs' shows which).
  Relations active;
  std::copy_if(relations->begin(), relations->end(), std::back_inserter(active),
               [](const peer::Relation& relation) { return !relation.paused; });
  for (const peer::Relation& relation : active) {
    qo::MsgSyncOnceRequest once;
    once.set_local_tree_uuid(relation.treeUuid);
    once.set_remote_tree_uuid(relation.peerTreeUuid);
    if (CtlAnswer answer = context.client->Request(qo::MC_SYNC_ONCE_REQUEST, &once); answer.status != kExitOk) {
      // status keeps the last failure while the loop goes on.
      status = context.Fail(answer);
    }
  }
  // The offline check runs only when every request was accepted. It covers active relations only,
  // so the offline peer of a paused link is not reported.
  if (status == kExitOk) status = FailOfflinePeers(context, active);
  // The JSON output lists every relation read, paused ones included.
  if (status == kExitOk && context.invocation.json) Print(context, RelationEntries(*relations));
  return status;
}

int Rescan(Context& context) {
  // The request is sent with an empty body.
  const qo::MsgRefreshRequest refresh;
  if (CtlAnswer answer = context.client->Request(qo::MC_REFRESH_REQUEST, &refresh); answer.status != kExitOk) {
    return context.Fail(answer);
  }
  // The JSON output is a fixed literal written directly to out.
  if (context.invocation.json) context.out << "{\"done\": \"rescan\"}\n";
  return kExitOk;
}

}  // namespace morvex::ctl
