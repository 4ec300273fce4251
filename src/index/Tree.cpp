/*
 * Reads Tree rows through the content resolver into LocalTree values and keeps each tree's file
 * records in step with its folder. IndexPath compares one path on disk with its stored record and
 * appends an insert or update to the caller's operation list. RemovePath appends removal marks,
 * and Walk lists a folder depth first, calling IndexPath for each entry that the rules keep. The
 * free functions register observers on Tree, push a change notice to the command endpoint, and
 * create or delete Tree rows after a new root has been resolved and checked for overlap with every
 * stored root.
 */
#include "index/Tree.h"

#include <dirent.h>
#include <glog/logging.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "Morvex.pb.h"
#include "index/FileUtils.h"
#include "index/FingerPrint.h"
#include "index/IgnoreFileCache.h"
#include "index/IgnoreRules.h"
#include "index/QoFile.h"
#include "platform/PathCollation.h"
#include "platform/ServiceFolder.h"
#include "protocol/InprocEndpoints.h"
#include "protocol/WorkerChannel.h"
#include "store/ContentResolver.h"
#include "platform/UniqueDir.h"

namespace morvex::index {

using store::CContentResolver;
using store::CSelection;
namespace uris = store::uris;

namespace {

// Steps through the name one code point at a time and relies on NextCodePoint moving pos forward
// on every call. Any value at or above 0x110000, which is past the end of Unicode's range, makes
// the whole name count as invalid.
bool ValidUtf8(const std::string& text) {
  for (size_t pos = 0; pos < text.size();) {
    if (platform::NextCodePoint(text, pos) >= 0x110000) return false;
  }
  return true;
}

// Logs a skipped kind of entry once per tree.
void NoteSkipped(int32_t treeId, FileKind kind, const std::string& path) {
  // Both statics are shared by every tree and thread of the process, so the set is guarded by its
  // own mutex. Entries are never erased, so each kind is logged at most once per tree for the life
  // of the process.
  static std::mutex mutex;
  static std::set<std::pair<int32_t, int>> logged;
  std::lock_guard lock(mutex);
  // insert reports false when this (tree, kind) pair is already in the set, so a repeat returns
  // before logging. The kind is cast to int to form the pair.
  if (!logged.insert({treeId, static_cast<int>(kind)}).second) return;
  LOG(INFO) << (kind == FileKind::kSymlink ? "Symbolic links are not synchronised, e.g. "
                                           : "Sockets, FIFOs and devices are not synchronised, e.g. ")
            << path;
}

}  // namespace

// The root "/" holds every absolute path. For any other dir, the prefix must end at a component
// boundary: with dir "/a/b", "/a/b/c" is within because path[4] is '/', but "/a/bc" is not because
// path[4] is 'c'.
bool PathWithin(const std::string& path, const std::string& dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path.size() >= dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

// Every row becomes a valid LocalTree. A null cursor, or a query with no rows, gives an empty
// vector.
std::vector<LocalTree> LocalTree::LoadAll(const CSelection& selection) {
  // The columns in the order the query names them, read by these names.
  enum Column { kId, kDeviceUuid, kTreeUuid, kSyncUuid, kTreeRoot };
  std::vector<LocalTree> trees;
  auto rows = CContentResolver::Instance().Query(uris::Tree(), {"id", "device_uuid", "tree_uuid", "sync_uuid", "tree_root"},
                                                 selection);
  while (rows && rows->MoveToNext()) {
    LocalTree& tree = trees.emplace_back();
    tree.valid_ = true;
    tree.id_ = rows->GetInt(kId);
    tree.deviceUuid_ = rows->GetString(kDeviceUuid);
    tree.treeUuid_ = rows->GetString(kTreeUuid);
    tree.syncUuid_ = rows->GetString(kSyncUuid);
    tree.root_ = rows->GetString(kTreeRoot);
  }
  return trees;
}

LocalTree LocalTree::Load(const CSelection& selection) {
  std::vector<LocalTree> trees = LoadAll(selection);
  // Returns an invalid, default LocalTree when nothing matches; otherwise the first row in the
  // query's order.
  return trees.empty() ? LocalTree() : std::move(trees.front());
}

std::vector<LocalTree> LocalTree::All() { return LoadAll(CSelection()); }

LocalTree LocalTree::ById(int32_t id) {
  // Only positive ids are looked up. Zero or a negative id gives an invalid tree without querying.
  if (id <= 0) return {};
  return Load(CSelection("id = ? ").AddInt(id));
}
LocalTree LocalTree::ByUuid(const std::string& treeUuid) { return Load(CSelection("tree_uuid = ? ").AddString(treeUuid)); }
LocalTree LocalTree::ByRoot(const std::string& root) { return Load(CSelection("tree_root = ? ").AddString(root)); }

bool LocalTree::IndexPath(const std::string& path, store::COperationList& list) const {
  const FileInfo info = GetFileInfo(path);
  // An unreadable path returns false, so the caller keeps it and retries later.
  if (!info.valid) return false;
  if (info.kind == FileKind::kSymlink || info.kind == FileKind::kOther) {
    NoteSkipped(id_, info.kind, path);
    // Returns true even though nothing is appended, so a skipped entry is not retried.
    return true;
  }
  if (!ValidUtf8(path)) {
    LOG(WARNING) << "Name is not valid UTF-8, not synchronised: " << path;
    return true;
  }
  const bool directory = info.kind == FileKind::kDirectory;
  CQoFile record;
  // With no record for the path yet, an insert is appended. A directory gets an empty fingerprint;
  // a file is hashed in full, with a canceller that never cancels.
  if (!record.LoadByPath(id_, path)) {
    std::string sha1;
    if (!directory) {
      CNCancleCacuSha1 never;
      const auto digest = GetSha1(path, never, 0);
      if (!digest) {
        LOG(WARNING) << "Failed to GetSha1: " << path;
        return false;
      }
      sha1 = *digest;
    }
    CQoFileBuilder(path, sha1, id_, static_cast<int32_t>(info.unix_attr), 0, info).AppendInsert(list);
    return true;
  }

  // Compared with the stored WinAttr, so a change in these attributes alone is enough to trigger
  // an update.
  const int32_t attributes = KeptAttributes(info.win_attr, directory);
  const auto unixAttr = static_cast<int32_t>(info.unix_attr);
  if (directory) {
    // Any other state (the record was a file, or was removed) takes the full disk info with an
    // empty fingerprint, which turns the record into a live directory.
    if (record.Type() == qo::DIR && record.Status() == qo::NORMAL) {
      // A directory's own time and size are not followed; its permissions
      // are part of what peers get.
      if (record.WinAttr() == attributes && record.UnixAttr() == unixAttr) return true;
      // Passes the record's own time and length back in, so SetFromFileInfo sees no change there
      // and only the permissions can become dirty.
      FileInfo permissions = info;
      permissions.mtime = record.Mtime();
      permissions.length = record.Length();
      record.SetFromFileInfo(permissions, std::nullopt);
    } else {
      record.SetFromFileInfo(info, std::string());
    }
  } else {
    // The content is fingerprinted unless the record is a present file of
    // the same time and size.
    const bool needSha1 = record.Type() == qo::DIR || record.Status() == qo::REMOVED || record.Mtime() != info.mtime ||
                          record.Length() != info.length;
    if (!needSha1 && record.WinAttr() == attributes && record.UnixAttr() == unixAttr) return true;
    // The fingerprint stays empty when only the attributes differ, so no hash is computed in that
    // case.
    std::optional<std::string> sha1;
    if (needSha1) {
      CNCancleCacuSha1 never;
      sha1 = GetSha1(path, never, 0);
      if (!sha1) {
        LOG(WARNING) << "Failed to GetSha1: " << path;
        return false;
      }
    }
    record.SetFromFileInfo(info, sha1);
  }
  // Only fields that SetFromFileInfo actually changed set the mask. With none changed, neither the
  // local clock nor the list moves.
  if (record.DirtyMask() != 0) {
    record.IncLocalClock();
    record.AppendUpdate(list);
  }
  return true;
}

void LocalTree::RemovePath(const std::string& path, store::COperationList& list) const {
  CQoFile record;
  // With no record of its own, the path is either a folder the rules ignore that still has live
  // records below it, or a temporary entry with nothing to remove.
  if (!record.LoadByPath(id_, path)) {
    // A folder the rules ignore has no record of its own; the entries
    // below it that they keep have, and go with it.
    if (AnyLiveBelow(id_, path)) {
      MarkRemovedBelow(id_, path, list);
    } else {
      LOG(INFO) << "Tmp File encountered: " << path;
    }
    return;
  }
  // A record already removed is not marked again, but a directory's subtree is marked either way.
  if (record.Status() != qo::REMOVED) record.MarkRemoved(&list);
  if (record.Type() == qo::DIR) record.MarkSubtreeRemoved(list);
}

bool LocalTree::WalkTree(store::COperationList& list, const std::string& dir, const IgnoreRules& rules,
                         const Indexed& indexed) const {
  // The tree's folder ignore file is fetched once per walk and passed down to every level of the
  // recursion.
  return Walk(list, dir, rules, *CurrentIgnoreFile(root_), indexed);
}

// Each entry is indexed before its children. Only the top folder's failure to open returns false;
// the result of walking a subfolder is not checked.
bool LocalTree::Walk(store::COperationList& list, const std::string& dir, const IgnoreRules& rules,
                     const IgnoreFile& folderRules, const Indexed& indexed) const {
  platform::UniqueDir listing(::opendir(dir.c_str()));
  if (!listing) return false;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (platform::SkippedInWalk(name)) continue;
    const auto child = JoinPath(dir, name);
    if (!child || IsTmpFile(*child) || rules.Pruned(*child)) continue;
    bool isDir = entry->d_type == DT_DIR;
    // Some file systems leave d_type unset. A symbolic link never counts as a directory here, so
    // links are never entered.
    if (entry->d_type == DT_UNKNOWN) isDir = GetFileInfo(*child).kind == FileKind::kDirectory;
    // A match in the folder's ignore file drops the entry and, because the loop continues here,
    // everything below it too.
    if (folderRules.IgnoredAt(root_, *child, isDir)) {
      VLOG(1) << "[Ignore    ] " << *child;
      continue;
    }
    // The built-in rules only stop the entry itself from being recorded; a folder they ignore is
    // still walked by the recursion below.
    if (rules.Ignored(*child)) {
      LOG(INFO) << "[Ignore    ] " << *child;
    } else {
      const bool readable = IndexPath(*child, list);
      // The callback runs after each IndexPath call and may apply and empty list, so later entries
      // can start from an empty list.
      if (indexed) indexed(*child, readable);
    }
    if (isDir) Walk(list, *child, rules, folderRules, indexed);
  }
  return true;
}

void ObserveTrees(store::CContentObserver* observer) {
  CContentResolver::Instance().RegisterObserver(uris::Tree(), false, observer);
}

void StopObservingTrees(store::CContentObserver* observer) {
  CContentResolver::Instance().UnregisterObserver(uris::Tree(), observer);
}

bool PublishFileChange(protocol::ZmqContext& zmq, const std::string& publisher, const std::string& syncUuid,
                       const std::string& treeUuid) {
  qo::MsgPubFileChange change;
  change.set_publisher(publisher);
  change.set_sync_uuid(syncUuid);
  change.set_tree_uuid(treeUuid);
  // Reports whether the push went through. The log line below is written either way.
  const bool sent = protocol::PushOnce(zmq, protocol::endpoints::kCommand, qo::MC_PUB_FILE_CHANGE, &change);
  LOG(INFO) << "Issue MC_PUB_FILE_CHANGE";
  return sent;
}

std::optional<std::string> ResolvedFolder(const std::string& path) {
  // Relative paths are rejected before realpath runs. realpath with a null buffer allocates its
  // result, and the unique_ptr frees it.
  if (path.empty() || path[0] != '/') return std::nullopt;
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  std::string resolved(real.get());
  if (GetFileInfo(resolved).kind != FileKind::kDirectory) return std::nullopt;
  return resolved;
}

int CreateTree(const std::string& syncUuid, const std::string& root, const std::string& treeUuid,
               const std::string& ownUuid) {
  const std::optional<std::string> resolved = ResolvedFolder(root);
  if (!resolved) return qo::ZE_BAD_PATH;
  auto& resolver = CContentResolver::Instance();
  // Any other tree, of whichever sync folder: trees that overlap would index
  // and watch the same folders twice, and removing one would take the
  // other's watches with it.
  auto others = resolver.Query(uris::Tree(), {"tree_root"}, CSelection());
  while (others && others->MoveToNext()) {
    const std::string stored(others->GetString("tree_root"));
    // Each stored root is compared both as written and as resolved. For example, a stored
    // "/home/u/link" that resolves to "/data/x" makes a new root "/data/x/sub" fail with
    // ZE_NESTED_TREE.
    std::vector<std::string> spellings{stored};
    if (std::optional<std::string> real = ResolvedFolder(stored); real && *real != stored) spellings.push_back(*real);
    for (const std::string& other : spellings) {
      if (other == *resolved) return qo::ZE_EXIST;
      if (PathWithin(*resolved, other) || PathWithin(other, *resolved)) return qo::ZE_NESTED_TREE;
    }
  }
  // The query is finished with, and its cursor is released before the new row is written.
  others.reset();
  store::CContentValues row;
  row.PutString("sync_uuid", syncUuid).PutString("tree_root", *resolved).PutString("tree_uuid", treeUuid).PutString("device_uuid", ownUuid);
  // When the insert does not add a row, the code checks whether a row with this root exists now.
  // If one does, the result is ZE_EXIST; otherwise it is ZE_SQLITE.
  if (resolver.Insert(uris::Tree(), row, store::kConflictNone) > 0) return qo::ZE_SUCCESS;
  return resolver.QueryInt(uris::Tree(), "id", -1, CSelection("tree_root = ? ").AddString(*resolved)) > 0
             ? qo::ZE_EXIST
             : qo::ZE_SQLITE;
}

int DeleteTree(const LocalTree& tree) {
  auto& resolver = CContentResolver::Instance();
  // Exactly one deleted row is success; any other count returns ZE_NOENT.
  return resolver.Delete(uris::Tree(), CSelection("id = ? ").AddInt(tree.Id())) == 1 ? qo::ZE_SUCCESS : qo::ZE_NOENT;
}

}  // namespace morvex::index
