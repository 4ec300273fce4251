#include "peer/FileHandlers.h"

#include <dirent.h>
#include <fcntl.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/PrintableText.h"
#include "index/FileUtils.h"
#include "index/IgnoreFileCache.h"
#include "index/Tree.h"
#include "index/VectorClock.h"
#include "index/Versions.h"
#include "peer/LinkPause.h"
#include "peer/PathRules.h"
#include "peer/PrivateFolders.h"
#include "peer/ServedFiles.h"
#include "platform/BeneathDir.h"
#include "platform/PathCollation.h"
#include "platform/MountTable.h"
#include "platform/ServiceFolder.h"
#include "platform/UserFolders.h"
#include "platform/UniqueFd.h"
#include "protocol/Identity.h"
#include "platform/UniqueDir.h"

namespace morvex::peer {
namespace {

// The most one MC_GET_REQUEST may ask for; it bounds the memory of a request.
constexpr uint32_t kMaxPartBytes = 1048576;

// The label of the file system mounted at "/".
constexpr const char* kRootLabel = "本地磁盘";

bool ValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (platform::NextCodePoint(text, pos) >= 0x110000) return false;
  }
  return true;
}

// The regular file `path` (below the tree at `root`) opened for its parts,
// beneath the tree's root without following any link on the way, so a
// folder swapped for a link after the path was checked cannot lead the read
// out of the tree; a link, a folder or anything else that is not a regular
// file is not opened. `present` tells whether anything has that name below
// the root; `opened` is what fstat said of the file.
platform::UniqueFd OpenForParts(const std::string& root, const std::string& path, bool& present,
                                struct stat& opened) {
  platform::UniqueFd fd;
  present = false;
  if (platform::BeneathEntry entry; platform::ResolveBeneath(root, path, false, entry)) {
    struct stat info {};
    present = ::fstatat(entry.dir.Get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    // O_NONBLOCK: a FIFO must not make the worker wait for a writer.
    fd.Reset(::openat(entry.dir.Get(), entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  } else if (const int err = errno; platform::IsEscapeError(err)) {
    LOG(WARNING) << "Path escapes the folder[" << err << "]: " << core::PrintableText(path);
    errno = err;
  }
  if (fd.Valid()) {
    if (::fstat(fd.Get(), &opened) != 0) {
      fd.Reset();
    } else if (!S_ISREG(opened.st_mode)) {
      errno = S_ISDIR(opened.st_mode) ? EISDIR : EINVAL;
      fd.Reset();
    }
  }
  if (!fd.Valid()) {
    const int err = errno;
    LOG(WARNING) << "CreateFile() failed[" << err << "]: " << path;
  }
  return fd;
}

// Where the file open as `fd` lies, every link resolved: what the kernel
// says of the descriptor, else the path resolved; nothing when neither is
// known.
std::optional<std::string> OpenedLocation(int fd, const std::string& path) {
  char link[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (const ssize_t length = ::readlink(self.c_str(), link, sizeof link); length > 0 && link[0] == '/' &&
                                                                        static_cast<size_t>(length) < sizeof link) {
    return std::string(link, static_cast<size_t>(length));
  }
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Exactly `length` bytes of the open file from `offset`, read straight into
// `data` (resized to `length`).
bool ReadPartInto(int fd, const std::string& path, int64_t offset, uint32_t length, std::string& data) {
  if (offset < 0 || offset > std::numeric_limits<int64_t>::max() - static_cast<int64_t>(length)) {
    LOG(ERROR) << "Failed SetFilePointerEx()[" << EINVAL << "]: offset:" << offset << "; path: " << path;
    return false;
  }
  data.resize(length);
  size_t got = 0;
  while (got < length) {
    const ssize_t read = ::pread(fd, data.data() + got, length - got, static_cast<off_t>(offset + got));
    if (read < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      LOG(ERROR) << "ReadFile() failed[" << err << "]: " << path;
      return false;
    }
    if (read == 0) break;
    got += static_cast<size_t>(read);
  }
  if (got == 0 && length > 0) {
    LOG(ERROR) << "ReadFile() encountered FileEnd: " << path;
    return false;
  }
  if (got < length) {
    LOG(ERROR) << "ReadFile() not enough data: " << got << ", " << length << ", " << path;
    return false;
  }
  return true;
}

int RefuseGet(Request& request, const qo::MsgGetRequest& get, qo::ErrorCode code) {
  qo::MsgGetError refusal;
  refusal.set_transfer(get.transfer());
  refusal.set_errcode(code);
  *refusal.mutable_part() = get.part();
  request.answer.Send(qo::MC_GET_ERROR, &refusal, false);
  return 0;
}

// Whether the requester's clock of the file is the one on record here. Only
// reads: a counter of a tree this tree never saw already makes the versions
// differ, and a request must not add rows to the database.
bool SameVersion(CServedFiles& served, const index::LocalTree& tree, ServedFile& file,
                 const qo::MsgGetRequest& get) {
  const index::ClockIndexMap& map = served.ClockMap(tree.Id(), get.uuids());
  for (int k = 0; k < get.vclock_size() && k < static_cast<int>(map.indexes.size()); ++k) {
    if (map.indexes[static_cast<size_t>(k)] == index::kUnknownClockIndex && get.vclock(k) != 0) return false;
  }
  const index::CVectorClock requested(map, get.vclock());
  const index::CVectorClock* local = served.RecordClock(file);
  return local != nullptr && index::Compare(requested, *local) == index::VC_EQUAL;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Kernel and memory file systems: nothing a user keeps files on.
bool IsVirtualFileSystem(const std::string& type) {
  static const std::set<std::string> kVirtual = {
      "proc",    "sysfs",      "cgroup", "cgroup2", "devpts",   "devtmpfs", "tmpfs",     "mqueue", "debugfs",
      "tracefs", "securityfs", "pstore", "bpf",     "configfs", "fusectl",  "hugetlbfs", "autofs", "binfmt_misc",
      "nsfs",
  };
  return kVirtual.count(type) != 0;
}

void AddMountedFileSystems(qo::MsgListRootResponse& response) {
  const auto mounts = platform::ReadMountTable();
  if (!mounts) return;
  std::set<std::string> seen;
  for (const platform::MountEntry& mount : *mounts) {
    if (IsVirtualFileSystem(mount.type)) continue;
    const std::string& target = mount.target;
    if (target.empty() || target[0] != '/' || !ValidUtf8(target) || !seen.insert(target).second) continue;
    qo::Root& root = *response.add_roots();
    root.set_target(target);
    root.set_type(qo::RT_DRIVE);
    root.set_udata(target == "/" ? std::string(kRootLabel) : target.substr(target.find_last_of('/') + 1));
  }
}

void AddUserFolders(qo::MsgListRootResponse& response) {
  const std::string home = platform::HomeFolder();
  if (home.empty()) return;
  if (IsDirectory(home) && ValidUtf8(home)) {
    qo::Root& root = *response.add_roots();
    root.set_target(home);
    root.set_type(qo::RT_HOME);
  }
  struct WellKnown {
    const char* key;
    const char* fallback;
    qo::RootType type;
  };
  static constexpr WellKnown kFolders[] = {
      {"XDG_DESKTOP_DIR", "Desktop", qo::RT_DESKTOP},   {"XDG_PICTURES_DIR", "Pictures", qo::RT_PICTURE},
      {"XDG_VIDEOS_DIR", "Videos", qo::RT_VIDEO},       {"XDG_MUSIC_DIR", "Music", qo::RT_AUDIO},
      {"XDG_DOCUMENTS_DIR", "Documents", qo::RT_DOCUMENT},
  };
  const auto named = platform::ReadUserDirs(home, platform::ConfigHome());
  for (const WellKnown& folder : kFolders) {
    const auto found = named.find(folder.key);
    const std::string path = found != named.end() ? found->second : home + "/" + folder.fallback;
    // A folder set to the home folder itself is switched off.
    if (path == home || !IsDirectory(path) || !ValidUtf8(path)) continue;
    qo::Root& root = *response.add_roots();
    root.set_target(path);
    root.set_type(folder.type);
  }
}

}  // namespace

int HandleGet(Request& request) {
  qo::MsgGetRequest get;
  if (!request.Parse(get)) return qo::ZE_BAD_FORMAT;
  if (!protocol::IsValidUuid(get.tree_uuid())) return RefuseGet(request, get, qo::ZE_BAD_UUID);
  // Compared unsigned: a negative length is too large.
  const auto length = static_cast<uint32_t>(get.part().length());
  if (length > kMaxPartBytes) return RefuseGet(request, get, qo::ZE_BAD_PART);
  CServedFiles& served = request.served;
  const index::LocalTree* tree = served.Tree(get.tree_uuid());
  if (tree == nullptr) return RefuseGet(request, get, qo::ZE_BAD_TREE);
  if (served.PausedFor(tree->Id(), request.SenderUuid())) {
    VLOG(1) << "Part refused: the link of " << tree->Root() << " with " << request.SenderUuid() << " is paused";
    return RefuseGet(request, get, kPausedRefusal);
  }
  // The next part of a file being served skips the checks its open passed.
  ServedFile* file = served.FindOpen(*tree, get.path());
  if (file == nullptr) {
    const auto path = ConfinedPath(tree->Root(), get.path());
    // The service's folder of the tree, or of a folder in it that was a
    // tree once (earlier versions), is never served.
    if (!path || HasFolderServiceComponent(get.path())) {
      if (const auto more = request.peer.repeatedLog->Admit("get path " + request.SenderUuid())) {
        LOG(WARNING) << "Refused a path outside tree " << core::PrintableText(tree->Root()) << " to "
                     << request.SenderUuid() << ": " << core::PrintableText(get.path()) << *more;
      }
      return RefuseGet(request, get, qo::ZE_BAD_PATH);
    }
    file = &served.Enter(*tree, get.path(), *path);
  }
  // Asked for each part, so a file the rules took in since its first part
  // stops there: not offered, so refused as a missing file is.
  if (index::CurrentIgnoreFile(tree->Root())->Ignored(file->wirePath, false)) {
    VLOG(1) << "Part refused, ignored here: " << file->fullPath;
    return RefuseGet(request, get, qo::ZE_BAD_PATH);
  }
  // Without both lists the requester does not care which version it gets.
  if (get.uuids_size() > 0 && get.vclock_size() > 0 && !SameVersion(served, *tree, *file, get)) {
    return RefuseGet(request, get, qo::ZE_VCLOCK_MISMATCH);
  }
  if (!file->fd.Valid()) {
    bool present = false;
    struct stat opened {};
    platform::UniqueFd fd = OpenForParts(tree->Root(), file->fullPath, present, opened);
    if (!fd.Valid()) return RefuseGet(request, get, present ? qo::ZE_BAD_PART : qo::ZE_BAD_PATH);
    // Judged by where the opened file really lies, once per open: a tree
    // this device's tools made of the whole home holds the key stores, and
    // one an older version made may hold the profile.
    if (const std::optional<std::string> real = OpenedLocation(fd.Get(), file->fullPath);
        !real || served.Private(request.peer.appDir).CoversResolved(*real)) {
      if (const auto more = request.peer.repeatedLog->Admit("get private " + request.SenderUuid())) {
        LOG(WARNING) << "Refused the private file " << core::PrintableText(real.value_or(file->fullPath)) << " to "
                     << request.SenderUuid() << *more;
      }
      return RefuseGet(request, get, qo::ZE_BAD_PATH);
    }
    CServedFiles::Adopt(*file, std::move(fd), opened);
  }

  qo::MsgGetResponse response;
  // The part is read straight into the answer, in the worker's buffer.
  std::string& data = *response.mutable_part_data();
  data.swap(served.PartBuffer());
  if (!ReadPartInto(file->fd.Get(), file->fullPath, get.part().offset(), length, data)) {
    data.swap(served.PartBuffer());
    CServedFiles::Close(*file);
    return RefuseGet(request, get, qo::ZE_BAD_PART);
  }
  response.set_transfer(get.transfer());
  response.set_tree_uuid(get.tree_uuid());
  response.set_path(get.path());
  *response.mutable_part() = get.part();
  request.answer.Send(qo::MC_GET_RESPONSE, &response, false);
  served.PartBuffer().swap(*response.mutable_part_data());
  return 0;
}

int HandleList(Request& request) {
  qo::MsgListRequest list;
  if (!request.Parse(list)) return qo::ZE_BAD_FORMAT;
  const std::string& folder = list.root();
  if (folder != "/" && !ValidWirePath(folder)) return qo::ZE_BAD_PATH;
  const PrivateFolders hidden = PrivateFolders::For(request.peer.appDir);
  if (hidden.Covers(folder)) {
    if (const auto more = request.peer.repeatedLog->Admit("list private " + request.SenderUuid())) {
      LOG(WARNING) << "Refused to list the private folder " << core::PrintableText(folder) << " for "
                   << request.SenderUuid() << *more;
    }
    return qo::ZE_PERMISSION_DENY;
  }
  platform::UniqueDir listing(::opendir(folder.c_str()));
  if (!listing) return qo::ZE_BAD_PATH;

  qo::MsgListResponse response;
  response.set_root(folder);
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (platform::SkippedInWalk(name) || !ValidUtf8(name)) continue;
    const auto child = index::JoinPath(folder, name);
    // Private folders are not shown, so that nobody is led to them.
    if (!child || hidden.Covers(*child)) continue;
    const index::FileInfo info = index::GetFileInfo(*child);
    // Links, sockets, FIFOs and devices are never synchronised.
    if (!info.valid || (info.kind != index::FileKind::kRegular && info.kind != index::FileKind::kDirectory)) continue;
    const bool directory = info.kind == index::FileKind::kDirectory;
    qo::FileStat& stat = *response.add_stats();
    stat.set_name(name);
    stat.set_type(directory ? qo::DIR : qo::REG);
    stat.set_length(info.length);
    stat.set_mtime(info.mtime);
    stat.set_attr(static_cast<int32_t>(info.win_attr & (directory ? index::kKeepAttrDir : index::kKeepAttrFile)));
  }
  request.answer.Send(qo::MC_LIST_RESPONSE, &response, false);
  return 0;
}

int HandleListRoot(Request& request) {
  if (request.message.HasBody() && request.message.BodySize() > 0) return qo::ZE_BAD_FORMAT;
  qo::MsgListRootResponse response;
  AddMountedFileSystems(response);
  AddUserFolders(response);
  // A mount point or a user folder in a private folder is no place to start.
  const PrivateFolders hidden = PrivateFolders::For(request.peer.appDir);
  auto& roots = *response.mutable_roots();
  roots.erase(std::remove_if(roots.begin(), roots.end(), [&](const qo::Root& root) { return hidden.Covers(root.target()); }),
              roots.end());
  request.answer.Send(qo::MC_LIST_ROOT_RESPONSE, &response, false);
  return 0;
}

}  // namespace morvex::peer
