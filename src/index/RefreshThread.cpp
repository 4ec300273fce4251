#include "index/RefreshThread.h"

#include <dirent.h>
#include <fcntl.h>
#include <glog/logging.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Morvex.pb.h"
#include "core/BroadcastService.h"
#include "index/FingerprintAhead.h"
#include "index/IgnoreFileCache.h"
#include "index/QoFile.h"
#include "platform/PathCollation.h"
#include "platform/ServiceFolder.h"
#include "protocol/InprocEndpoints.h"
#include "protocol/QoMsg.h"
#include "protocol/WorkerChannel.h"
#include "store/ContentResolver.h"
#include "platform/UniqueDir.h"
#include "platform/UniqueFd.h"

namespace morvex::index {

using store::CContentResolver;
using store::CSelection;
namespace uris = store::uris;

namespace {

constexpr int kReceiveWaitMs = 5000;
constexpr size_t kCancelPollFiles = 16;

void Progress(int code, int32_t treeId, size_t count) {
  core::CBroadcastService::Instance().Broadcast(code, core::IndexEvent{treeId, static_cast<int32_t>(count)});
}

FileInfo InfoOf(const CRefreshThread::Entry& entry) {
  FileInfo info;
  info.valid = true;
  info.kind = entry.directory ? FileKind::kDirectory : FileKind::kRegular;
  info.win_attr = entry.winAttr;
  info.unix_attr = entry.unixAttr;
  info.mtime = entry.mtime;
  info.length = entry.length;
  return info;
}

// The folder of the file fingerprinted last, kept open: files are opened
// relative to it, so the kernel walks only the last part of each path (in
// path order, a folder's files mostly follow each other).
class ParentFolder {
 public:
  // A descriptor for `path`'s folder and the name within it; AT_FDCWD and
  // the whole path when the folder cannot be opened.
  std::pair<int, const char*> Of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return {AT_FDCWD, path.c_str()};
    const std::string_view parent(path.data(), slash);
    if (!fd_.Valid() || parent != parent_) {
      parent_.assign(parent);
      fd_ = platform::UniqueFd(::open(parent_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd_.Valid()) return {AT_FDCWD, path.c_str()};
    return {fd_.Get(), path.c_str() + slash + 1};
  }

 private:
  std::string parent_;
  platform::UniqueFd fd_;
};

// Applies `list` when it has grown to a batch (or `force`); true when the
// database reported changed rows.
bool Flush(store::COperationList& list, bool force) {
  if (list.Size() == 0 || (!force && static_cast<size_t>(list.Size()) < CRefreshThread::kBatchOperations)) return false;
  const bool wrote = CContentResolver::Instance().ApplyBatch(store::kAuthority, list) > 0;
  list.Clear();
  return wrote;
}

}  // namespace

CRefreshThread::CRefreshThread(IndexContext context) : CWorkThread("refresher"), context_(std::move(context)) {}

uint32_t CRefreshThread::Run() {
  protocol::ZmqSocket tasks(context_.zmq, ZMQ_PULL);
  tasks.Bind(protocol::endpoints::kRefresher);
  protocol::ZmqSocket exit = protocol::SubscribeExit(context_.zmq);
  tasks_ = &tasks;
  exit_ = &exit;
  protocol::PushOnce(context_.zmq, protocol::endpoints::kInit, qo::MC_WIN_WORKER_READY);
  while (running_ && WaitForWork()) {
    while (running_ && !queue_.empty()) {
      current_ = queue_.front();
      queue_.pop_front();
      const LocalTree tree = LocalTree::ById(current_);
      if (tree.Valid()) {
        RefreshTree(tree, IgnoreRules::ForTree(tree.Root()));
      }
      current_ = 0;
    }
  }
  tasks_ = nullptr;
  exit_ = nullptr;
  return 0;
}

void CRefreshThread::Queue(const qo::MsgWinRefresh& refresh) {
  for (const int32_t id : refresh.local_tree_ids()) {
    if (std::find(queue_.begin(), queue_.end(), id) == queue_.end()) queue_.push_back(id);
  }
}

bool CRefreshThread::WaitForWork() {
  while (protocol::WaitForInputOrExit(*exit_, *tasks_, -1) == protocol::Wake::kInput) {
    protocol::CQoMsg message;
    if (!message.Recv(*tasks_, false, kReceiveWaitMs)) {
      LOG(WARNING) << "Ooops, message receive error.";
      continue;
    }
    if (message.Code() == qo::MC_WIN_REFRESH) {
      qo::MsgWinRefresh refresh;
      if (!message.ParseBody(refresh)) continue;
      Queue(refresh);
      return true;
    }
    if (message.Code() == qo::MC_WIN_REFRESH_CANCEL) {
      LOG(INFO) << "ignore MC_WIN_REFRESH_CANCEL due to empty task queue";  // nothing to cancel: routine
    } else {
      LOG(ERROR) << "Ooops, unknown msg code " << message.Code();
    }
  }
  running_ = false;
  return false;
}

bool CRefreshThread::HandleCommand(int32_t treeId) {
  protocol::CQoMsg message;
  if (!message.Recv(*tasks_, false, kReceiveWaitMs)) {
    LOG(WARNING) << "Ooops, message receive error.";
    return false;
  }
  if (message.Code() == qo::MC_WIN_REFRESH) {
    qo::MsgWinRefresh refresh;
    if (message.ParseBody(refresh)) Queue(refresh);
    return false;
  }
  if (message.Code() == qo::MC_WIN_REFRESH_CANCEL) {
    qo::MsgWinRefreshCancel cancel;
    if (!message.ParseBody(cancel)) return false;
    queue_.erase(std::remove(queue_.begin(), queue_.end(), cancel.local_tree_id()), queue_.end());
    return cancel.local_tree_id() == treeId;
  }
  LOG(ERROR) << "Ooops, unknown msg code " << message.Code();
  return false;
}

bool CRefreshThread::IsCancel(int32_t treeId) {
  if (tasks_ == nullptr) return false;
  for (;;) {
    switch (protocol::WaitForInputOrExit(*exit_, *tasks_, 0)) {
      case protocol::Wake::kExit:
        running_ = false;
        return true;
      case protocol::Wake::kInput:
        if (HandleCommand(treeId)) return true;
        break;
      case protocol::Wake::kTimeout:
      case protocol::Wake::kFailed:
        return false;
    }
  }
}

void CRefreshThread::AddEntry(const std::string& path, const FileInfo& info, uint32_t mtimeNanos, int32_t treeId,
                              const IgnoreRules& rules, Listing& listing) {
  if (rules.Ignored(path)) {
    VLOG(1) << "[Ignore    ] " << path;
    return;
  }
  if (IsTmpFile(path)) return;
  listing.push_back(Entry{path, info.mtime, info.length, info.win_attr, info.unix_attr, mtimeNanos,
                          info.kind == FileKind::kDirectory});
  (void)treeId;
}

bool CRefreshThread::Scan(const std::string& dir, int32_t treeId, const Rules& rules, Listing& listing,
                          std::vector<std::string>& unreadable) {
  if (IsCancel(treeId)) return false;
  platform::UniqueDir listingDir(::opendir(dir.c_str()));
  if (!listingDir) {
    LOG(WARNING) << "Cannot list " << dir << ": " << std::strerror(errno) << "; its records are kept";
    unreadable.push_back(dir);
    return true;
  }
  const int dirFd = ::dirfd(listingDir.get());
  while (const dirent* entry = ::readdir(listingDir.get())) {
    const std::string_view name = entry->d_name;
    if (platform::SkippedInWalk(name)) continue;
    const std::string child = (dir == "/" ? std::string() : dir) + "/" + std::string(name);
    if (rules.builtIn.Pruned(child)) continue;  // the tree's own folder: never recorded, never entered
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FileInfo info;
    info.valid = true;
    info.kind = S_ISDIR(st.st_mode) ? FileKind::kDirectory : S_ISREG(st.st_mode) ? FileKind::kRegular : FileKind::kOther;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;  // links, sockets, FIFOs, devices
    if (rules.folder.IgnoredAt(rules.root, child, S_ISDIR(st.st_mode))) {
      VLOG(1) << "[Ignore    ] " << child;  // and, a folder, nothing below it
      continue;
    }
    info.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    info.length = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    info.unix_attr = st.st_mode & 07777;
    info.win_attr = (S_ISDIR(st.st_mode) ? kAttrDirectory : 0) | ((st.st_mode & S_IWUSR) == 0 ? kAttrReadOnly : 0);
    AddEntry(child, info, static_cast<uint32_t>(st.st_mtim.tv_nsec), treeId, rules.builtIn, listing);
    if (S_ISDIR(st.st_mode) && !Scan(child, treeId, rules, listing, unreadable)) return false;
  }
  return true;
}

bool CRefreshThread::RefreshTree(const LocalTree& tree, const IgnoreRules& rules) {
  const auto started = std::chrono::steady_clock::now();
  Listing listing;
  std::vector<std::string> unreadable;
  const FileInfo root = GetFileInfo(tree.Root());
  if (!root.valid || root.kind != FileKind::kDirectory) {
    LOG(ERROR) << "FindFirstFile of " << tree.Root() << " return Error: " << errno
               << "; the tree is left as it is until its folder is back";
    return false;
  }
  // Read again when it changed, so every rescan goes by what it says now.
  const std::shared_ptr<const IgnoreFile> folderRules = CurrentIgnoreFile(tree.Root());
  AddEntry(tree.Root(), root, 0, tree.Id(), rules, listing);  // a folder: never fingerprinted
  if (!Scan(tree.Root(), tree.Id(), Rules{rules, *folderRules, tree.Root()}, listing, unreadable)) return false;
  std::sort(listing.begin(), listing.end(),
            [](const Entry& a, const Entry& b) { return platform::CompareExact(a.path, b.path) < 0; });
  const bool finished = Reconcile(listing, unreadable, tree, *folderRules);
  LogSummary(tree, listing, finished, std::chrono::steady_clock::now() - started);
  return finished;
}

void CRefreshThread::LogSummary(const LocalTree& tree, const Listing& listing, bool finished,
                                std::chrono::steady_clock::duration took) {
  size_t files = 0;
  size_t folders = 0;
  int64_t bytes = 0;
  for (const Entry& entry : listing) {
    if (entry.directory) {
      ++folders;
    } else {
      ++files;
      bytes += entry.length;
    }
  }
  LOG(INFO) << (finished ? "Rescanned " : "Rescan cancelled: ") << tree.Root() << ": " << files << " files, "
            << folders << " folders, " << bytes << " bytes in "
            << std::chrono::duration<double>(took).count() << " s";
}

bool CRefreshThread::Reconcile(Listing& listing, const std::vector<std::string>& unreadable,
                               const LocalTree& tree, const IgnoreFile& folderRules) {
  const int32_t treeId = tree.Id();
  std::vector<int64_t> removed;
  std::vector<size_t> fresh;                         // listing indexes
  std::vector<std::pair<int64_t, size_t>> changed;  // row id, listing index
  {
    // The tree's records are read in path order and compared with the
    // sorted listing as they come, one at a time: holding them all beside
    // the listing would keep every path twice. Nothing is written until the
    // comparison is done, so the read stays alone on the database.
    struct Record {
      int64_t id = 0;
      std::string path;
      int32_t type = 0;
      int64_t mtime = 0;
      int32_t status = 0;
      int32_t winAttr = 0;
      int64_t length = 0;
      int32_t unixAttr = 0;
    };
    const auto onlyRecorded = [&](const Record& record) {
      const bool hidden = std::any_of(unreadable.begin(), unreadable.end(), [&](const std::string& dir) {
        return record.path != dir && PathWithin(record.path, dir);
      });
      // Ignored now: the file may well be there, it is only not ours to
      // sync any more, and a removal mark would delete it on every peer.
      const bool ignored = folderRules.IgnoredAt(tree.Root(), record.path, record.type == qo::DIR);
      if (record.status != qo::REMOVED && !hidden && !ignored) removed.push_back(record.id);
    };
    const auto both = [&](const Record& record, size_t index) {
      const Entry& entry = listing[index];
      const bool isChanged = record.type != (entry.directory ? qo::DIR : qo::REG) || record.status == qo::REMOVED ||
                             record.mtime != entry.mtime || record.length != entry.length ||
                             record.winAttr != KeptAttributes(entry.winAttr, entry.directory) ||
                             record.unixAttr != static_cast<int32_t>(entry.unixAttr);
      if (isChanged) changed.emplace_back(record.id, index);
    };
    size_t next = 0;  // the first listing entry not met yet
    auto rows = CContentResolver::Instance().Query(
        uris::File(), {"id", "path", "type", "mtime", "status", "win_attr", "length", "unix_attr"},
        CSelection("(tree_id = ? )").AddInt(treeId), "path COLLATE UTF16 ASC ");
    if (rows) {
      // A rescan reads every record of the tree: the columns are found by name once, not per value.
      const struct {
        int id, path, type, mtime, status, winAttr, length, unixAttr;
      } column{rows->ColumnIndex("id"),     rows->ColumnIndex("path"),     rows->ColumnIndex("type"),
               rows->ColumnIndex("mtime"),  rows->ColumnIndex("status"),   rows->ColumnIndex("win_attr"),
               rows->ColumnIndex("length"), rows->ColumnIndex("unix_attr")};
      Record record;  // its path's buffer serves every row
      while (rows->MoveToNext()) {
        record.id = rows->GetInt64(column.id);
        record.path = rows->GetString(column.path);
        record.type = rows->GetInt(column.type);
        record.mtime = rows->GetInt64(column.mtime);
        record.status = rows->GetInt(column.status);
        record.winAttr = rows->GetInt(column.winAttr);
        record.length = rows->GetInt64(column.length);
        record.unixAttr = rows->GetInt(column.unixAttr);
        // Entries before the record's path are new; one at its path is the same path.
        int order = -1;
        while (next < listing.size() && (order = platform::CompareExact(record.path, listing[next].path)) > 0) {
          fresh.push_back(next++);
        }
        if (next < listing.size() && order == 0) {
          both(record, next++);
        } else {
          onlyRecorded(record);
        }
      }
    }
    rows.reset();
    for (; next < listing.size(); ++next) fresh.push_back(next);
  }
  if (IsCancel(treeId)) return false;

  bool wrote = false;
  store::COperationList list;
  for (const int64_t id : removed) {
    // A fresh usn, so that every listing by usn sees the removal.
    list.NewUpdate(uris::File(), CSelection("id = ? ").AddInt64(id))
        .GetValues()
        ->PutInt("status", qo::REMOVED)
        .PutNextUsn("usn")
        .PutExpression("local_clock", "local_clock+1");
    wrote = Flush(list, false) || wrote;
  }
  wrote = Flush(list, true) || wrote;
  bool cancelled = IsCancel(treeId);

  // Fingerprints the entry on a worker's thread: "" for a folder, nothing
  // when unreadable, kSha1Cancelled when `cancel` stopped it.
  const auto fingerprintOn = [treeId](ParentFolder& parent, const Entry& entry,
                                      CCancleCacuSha1& cancel) -> std::optional<std::string> {
    if (entry.directory) return std::string();
    const auto [dirFd, name] = parent.Of(entry.path);
    // The listing's stat: the file must still be the version listed.
    struct stat listed {};
    listed.st_mode = S_IFREG;
    listed.st_size = entry.length;
    listed.st_mtim.tv_nsec = entry.mtimeNanos;
    listed.st_mtim.tv_sec = static_cast<time_t>((entry.mtime - entry.mtimeNanos / 1000000) / 1000);
    auto sha1 = GetSha1At(dirFd, name, entry.path, &listed, cancel, treeId);
    if (!sha1) LOG(WARNING) << "Failed to GetSha1: " << entry.path;
    return sha1;
  };

  // Fingerprints and writes each of `count` entries, announcing progress;
  // false when the rescan was cancelled. What was written stays. The files
  // are read by worker threads while this one writes their records.
  const auto process = [&](size_t count, const std::function<const Entry&(size_t)>& entryAt,
                           const std::function<void(size_t, const std::string&)>& write) {
    Progress(core::BM_INDEX_BEGIN, treeId, count);
    bool finished = true;
    // An open folder per worker: only that worker's thread uses it.
    CFingerprintAhead ahead(count, [&] {
      return [&entryAt, &fingerprintOn, parent = std::make_shared<ParentFolder>()](size_t i, CCancleCacuSha1& cancel) {
        return fingerprintOn(*parent, entryAt(i), cancel);
      };
    });
    for (size_t i = 0; i < count; ++i) {
      const Entry& entry = entryAt(i);
      const auto sha1 = ahead.Take([&] { return IsCancel(treeId); });
      if (sha1 && *sha1 == kSha1Cancelled) {
        Progress(core::BM_INDEX_PROGRESS, treeId, count - i);
        finished = false;
        break;
      }
      if (sha1) {
        write(i, *sha1);
        // Per file only when asked for (GLOG_v=1): a line per file, formatted
        // and written, cost a rescan of many small files a fifth of its time.
        VLOG(1) << "[Refresh   ] " << entry.path;
      }
      Progress(core::BM_INDEX_PROGRESS, treeId, 1);
      wrote = Flush(list, false) || wrote;
      // The sockets are polled every few files, and after any large one: a
      // poll per small file cost more than writing its record.
      const bool ask =
          i % kCancelPollFiles == kCancelPollFiles - 1 || entry.length >= static_cast<int64_t>(kSha1ReadSize);
      if (ask && IsCancel(treeId)) {
        Progress(core::BM_INDEX_PROGRESS, treeId, count - i - 1);
        finished = false;
        break;
      }
    }
    wrote = Flush(list, true) || wrote;
    return finished;
  };

  if (!cancelled && !fresh.empty()) {
    cancelled = !process(
        fresh.size(), [&](size_t i) -> const Entry& { return listing[fresh[i]]; },
        [&](size_t i, const std::string& sha1) {
          const Entry& entry = listing[fresh[i]];
          CQoFileBuilder(entry.path, sha1, treeId, static_cast<int32_t>(entry.unixAttr), 0, InfoOf(entry)).AppendInsert(list);
        });
  }
  if (!cancelled && !changed.empty()) {
    cancelled = !process(
        changed.size(), [&](size_t i) -> const Entry& { return listing[changed[i].second]; },
        [&](size_t i, const std::string& sha1) {
          CQoFile record(changed[i].first);
          if (record.SetFromFileInfo(InfoOf(listing[changed[i].second]), sha1) != 0) {
            record.IncLocalClock();
            record.AppendUpdate(list);
          }
        });
  }

  if (wrote) PublishFileChange(context_.zmq, context_.ownUuid(), tree.SyncUuid(), tree.TreeUuid());
  return !cancelled;
}

}  // namespace morvex::index
