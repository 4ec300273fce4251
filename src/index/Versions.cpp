/*
 * Manages the earlier versions of a tree's files, kept under a versions folder below the root that
 * mirrors the tree's folders. Each version is named original~stamp[-counter], where the stamp is a
 * UTC time. Keeping moves the current file into that folder under the first free name. Restoring
 * copies a version to a temporary file, keeps the current file, then renames the copy into place.
 * Listing and expiry walk the mirrored folders through directory descriptors, using openat and
 * fstatat calls that do not follow a final link.
 */
#include "index/Versions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "index/FileUtils.h"
#include "platform/BeneathDir.h"
#include "platform/UniqueDir.h"
#include "platform/UniqueFd.h"

namespace morvex::index {
namespace {

using platform::UniqueFd;

// 15 characters: eight date digits, a dash, and six time digits.
constexpr size_t kTimeTextLength = 15;  // YYYYMMDD-HHMMSS
// Caps the counter so that its suffix is at most "-9999", which matches the five-character limit
// ParseVersionName accepts.
constexpr int32_t kMaxCounter = 9999;
constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers pass at most four checked digits, so the value cannot overflow.
int Number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Never trims the root "/" itself: "/a//" becomes "/a" and "///" becomes "/".
std::string_view TrimmedRoot(std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  return root;
}

// "a/b" joined with "c"; either may be empty.
std::string Join(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (name.empty()) return base;
  return base + "/" + name;
}

// FullPath("/", "x") gives "/x", and FullPath("/t/", "a/b") gives "/t/a/b".
std::string FullPath(std::string_view root, const std::string& relative) {
  const std::string_view base = TrimmedRoot(root);
  return (base == "/" ? std::string() : std::string(base)) + "/" + relative;
}

// The versions folder below `root` (and `relative` below that), open for
// reading; invalid when it is missing or reached only through a link.
UniqueFd OpenVersionsFolder(const std::string& root, const std::string& relative) {
  // The root itself is opened by its plain path. Only the part below it is resolved relative to
  // the root's descriptor.
  const UniqueFd rootFd(::open(std::string(TrimmedRoot(root)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.Valid()) return UniqueFd();
  return platform::OpenBeneath(rootFd.Get(), Join(std::string(kVersionsFolder), relative),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

struct FolderEntry {
  std::string name;
  struct stat info;
};

// The entries of the folder open as `dirFd`, each stat()ed without
// following a link.
std::vector<FolderEntry> ReadFolder(int dirFd) {
  std::vector<FolderEntry> entries;
  // Works on a duplicate because fdopendir takes over its descriptor, and closedir closes it,
  // while the caller still needs dirFd open.
  UniqueFd listing(::dup(dirFd));
  if (!listing.Valid()) return entries;
  platform::UniqueDir stream(::fdopendir(listing.Get()));
  if (!stream) return entries;
  listing.Release();  // owned by `stream` now
  ::rewinddir(stream.get());
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry found{name, {}};
    // Entries that vanish between readdir and fstatat are dropped from the result.
    if (::fstatat(dirFd, name.c_str(), &found.info, AT_SYMLINK_NOFOLLOW) == 0) entries.push_back(std::move(found));
  }
  return entries;
}

UniqueFd OpenSubfolder(int dirFd, const std::string& name) {
  // O_NOFOLLOW refuses an entry that was replaced by a link after it was stat()ed.
  return UniqueFd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Every version file below the folder open as `dirFd`, which keeps the
// versions of the tree's folder `relative`.
void CollectBelow(int dirFd, const std::string& root, const std::string& relative, std::vector<KeptVersion>& out) {
  for (const FolderEntry& entry : ReadFolder(dirFd)) {
    if (S_ISDIR(entry.info.st_mode)) {
      const UniqueFd child = OpenSubfolder(dirFd, entry.name);
      if (child.Valid()) CollectBelow(child.Get(), root, Join(relative, entry.name), out);
      continue;
    }
    if (!S_ISREG(entry.info.st_mode)) continue;
    // For example, "f.txt~STAMP-2" found under relative "a" yields path root/a/f.txt with counter
    // 2. Names that do not parse, and any non-regular files, are skipped.
    const std::optional<VersionName> name = ParseVersionName(entry.name);
    if (!name) continue;
    out.push_back(KeptVersion{FullPath(root, Join(relative, name->original)),
                              FullPath(root, Join(Join(std::string(kVersionsFolder), relative), entry.name)),
                              name->time, name->counter, static_cast<int64_t>(entry.info.st_size)});
  }
}

// The versions of the one file `relative`.
void CollectFile(const std::string& root, const std::string& relative, std::vector<KeptVersion>& out) {
  // Splits the path into its folder and file name: "a/b/f.txt" gives folder "a/b" and file
  // "f.txt". Only names whose original part equals the file name exactly are collected.
  const size_t slash = relative.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  const std::string file = slash == std::string::npos ? relative : relative.substr(slash + 1);
  const UniqueFd dir = OpenVersionsFolder(root, folder);
  if (!dir.Valid()) return;
  for (const FolderEntry& entry : ReadFolder(dir.Get())) {
    if (!S_ISREG(entry.info.st_mode)) continue;
    const std::optional<VersionName> name = ParseVersionName(entry.name);
    if (!name || name->original != file) continue;
    out.push_back(KeptVersion{FullPath(root, relative),
                              FullPath(root, Join(Join(std::string(kVersionsFolder), folder), entry.name)),
                              name->time, name->counter, static_cast<int64_t>(entry.info.st_size)});
  }
}

int32_t ExpireBelow(int dirFd, std::time_t before) {
  int32_t removed = 0;
  for (const FolderEntry& entry : ReadFolder(dirFd)) {
    if (S_ISDIR(entry.info.st_mode)) {
      const UniqueFd child = OpenSubfolder(dirFd, entry.name);
      if (!child.Valid()) continue;
      removed += ExpireBelow(child.Get(), before);
      // Only an empty one goes; one that still holds anything stays.
      ::unlinkat(dirFd, entry.name.c_str(), AT_REMOVEDIR);
      continue;
    }
    if (!S_ISREG(entry.info.st_mode)) continue;
    const std::optional<VersionName> name = ParseVersionName(entry.name);
    // The cutoff is strict: a version stamped exactly at before stays. Only unlinks that succeed
    // are counted.
    if (name && name->time < before && ::unlinkat(dirFd, entry.name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace

// True for root/<service name> or anything below it. For example, root "/t/" trims to "/t", start
// becomes 3, and the name must begin at path[3] with "/" at path[2].
bool InFolderServiceArea(std::string_view root, std::string_view path) {
  const std::string_view base = TrimmedRoot(root);
  const size_t start = base == "/" ? 1 : base.size() + 1;
  if (path.size() < start + kFolderServiceName.size() || path.compare(0, base.size(), base) != 0 ||
      path[start - 1] != '/') {
    return false;
  }
  const std::string_view rest = path.substr(start);
  return rest.compare(0, kFolderServiceName.size(), kFolderServiceName) == 0 &&
         (rest.size() == kFolderServiceName.size() || rest[kFolderServiceName.size()] == '/');
}

// Treats the wire path as if the root were "/", so only a path that begins with '/' can match.
bool IsServiceAreaWirePath(std::string_view wirePath) { return InFolderServiceArea("/", wirePath); }

std::string VersionTimeText(std::time_t utc) {
  std::tm parts{};
  ::gmtime_r(&utc, &parts);
  char text[32];
  // Gives 15 characters for years 0 through 9999; the 32-byte buffer leaves room for more.
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::optional<std::time_t> ParseVersionTime(std::string_view text) {
  // Fixed positions: digits at 0–7, a dash at 8, and digits at 9–14.
  if (text.size() != kTimeTextLength || text[8] != '-' || !AllDigits(text.substr(0, 8)) ||
      !AllDigits(text.substr(9))) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = Number(text.substr(0, 4)) - 1900;
  parts.tm_mon = Number(text.substr(4, 2)) - 1;
  parts.tm_mday = Number(text.substr(6, 2));
  parts.tm_hour = Number(text.substr(9, 2));
  parts.tm_min = Number(text.substr(11, 2));
  parts.tm_sec = Number(text.substr(13, 2));
  const std::time_t time = ::timegm(&parts);
  // timegm carries 31 November into December: only a date written the way
  // this code writes it is one.
  if (time < 0 || VersionTimeText(time) != text) return std::nullopt;
  return time;
}

std::optional<VersionName> ParseVersionName(std::string_view name) {
  // Splits at the last '~', so an original name that contains '~' keeps it: "a~b~STAMP" gives
  // "a~b". A '~' at position 0 would leave an empty original, so that name is rejected.
  const size_t tilde = name.rfind('~');
  if (tilde == std::string_view::npos || tilde == 0) return std::nullopt;
  const std::string_view stamp = name.substr(tilde + 1);
  // A stamp shorter than 15 characters stays short after substr and fails the length check.
  const std::optional<std::time_t> time = ParseVersionTime(stamp.substr(0, kTimeTextLength));
  if (!time) return std::nullopt;
  int32_t counter = 0;
  if (stamp.size() > kTimeTextLength) {
    const std::string_view suffix = stamp.substr(kTimeTextLength);
    // Accepts "-1" through "-9999". A leading zero is refused, so each counter has exactly one
    // spelling, the one std::to_string writes, and counter 0 is only ever written with no suffix.
    if (suffix.size() < 2 || suffix.size() > 5 || suffix[0] != '-' || !AllDigits(suffix.substr(1)) ||
        suffix[1] == '0') {
      return std::nullopt;
    }
    counter = Number(suffix.substr(1));
  }
  return VersionName{std::string(name.substr(0, tilde)), *time, counter};
}

std::string VersionFileName(std::string_view original, std::time_t time, int32_t counter) {
  std::string name = std::string(original) + "~" + VersionTimeText(time);
  if (counter > 0) name += "-" + std::to_string(counter);
  return name;
}

std::vector<KeptVersion> ListVersions(const std::string& root, const std::string& path) {
  std::vector<KeptVersion> versions;
  const std::string_view base = TrimmedRoot(root);
  std::string relative;
  // A path equal to the trimmed root lists every version of the tree. A path outside the root, or
  // the root followed only by "/", returns an empty list.
  if (path != base) {
    const size_t start = base == "/" ? 1 : base.size() + 1;
    if (path.size() <= start || path.compare(0, base.size(), base) != 0 || path[start - 1] != '/') return versions;
    relative = path.substr(start);
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
  }
  // A file path collects its own versions. If the same path is a folder, the mirrored folder below
  // adds the versions of everything inside it.
  if (!relative.empty()) CollectFile(root, relative, versions);
  if (const UniqueFd folder = OpenVersionsFolder(root, relative); folder.Valid()) {
    CollectBelow(folder.Get(), root, relative, versions);
  }
  // Sorts newest first. Within one second, the higher counter comes first, because KeepVersion
  // raises the counter for each later keep in that second. Path order breaks any remaining tie.
  std::sort(versions.begin(), versions.end(), [](const KeptVersion& a, const KeptVersion& b) {
    if (a.time != b.time) return a.time > b.time;
    if (a.counter != b.counter) return a.counter > b.counter;
    return a.path < b.path;
  });
  return versions;
}

std::optional<KeptVersion> ChooseVersion(const std::vector<KeptVersion>& versions, std::optional<std::time_t> at) {
  for (const KeptVersion& version : versions) {
    // With no time given, the first entry wins, which is the newest one if the list is sorted as
    // ListVersions sorts it. With a time, the first exact match wins, which is the highest counter
    // in that second.
    if (!at || version.time == *at) return version;
  }
  return std::nullopt;
}

KeepResult KeepVersion(const std::string& root, const std::string& path, std::time_t now) {
  KeepResult result;
  platform::BeneathEntry from;
  if (!platform::ResolveBeneath(root, path, false, from)) {
    // A path that does not exist, or a folder on the way that does not exist, leaves the default
    // result: nothing to keep, and not an error.
    if (errno != ENOENT && errno != ENOTDIR) {
      result.outcome = KeepResult::kNotKept;
      result.error = errno;
    }
    return result;
  }
  struct stat info {};
  // Only a regular file is kept. Directories, links and other kinds leave the default result.
  if (::fstatat(from.dir.Get(), from.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return result;  // nothing to keep
  }
  const std::string_view base = TrimmedRoot(root);
  const std::string relative = path.substr(base == "/" ? 1 : base.size() + 1);
  const size_t slash = relative.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  const std::string_view file = std::string_view(relative).substr(slash == std::string::npos ? 0 : slash + 1);
  // The first free name wins, because RENAME_NOREPLACE fails with EEXIST when the name is taken.
  // Two keeps in the same second store "f~STAMP" and then "f~STAMP-1".
  for (int32_t counter = 0; counter <= kMaxCounter; ++counter) {
    const std::string stored =
        FullPath(root, Join(Join(std::string(kVersionsFolder), folder), VersionFileName(file, now, counter)));
    platform::BeneathEntry to;
    if (!platform::ResolveBeneath(root, stored, true, to)) break;
    if (::renameat2(from.dir.Get(), from.name.c_str(), to.dir.Get(), to.name.c_str(), RENAME_NOREPLACE) == 0) {
      struct stat moved {};
      result.outcome = KeepResult::kKept;
      result.stored = stored;
      // The time is read from the moved file, falling back to the stat taken before the move.
      result.mtime = ::fstatat(to.dir.Get(), to.name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0
                         ? MillisecondsOf(moved.st_mtim)
                         : MillisecondsOf(info.st_mtim);
      return result;
    }
    if (errno == ENOENT) return result;  // gone meanwhile: nothing to keep
    if (errno != EEXIST) break;
  }
  // Reached after every counter up to kMaxCounter was taken, or after any other failure. errno
  // holds the last failing call's error.
  result.outcome = KeepResult::kNotKept;
  result.error = errno;
  return result;
}

bool ReturnVersion(const std::string& root, const std::string& stored, const std::string& path) {
  platform::BeneathEntry from;
  platform::BeneathEntry to;
  // Moves the stored version back to path without replacing anything there. False when either path
  // cannot be resolved, or when something already exists at the target.
  return platform::ResolveBeneath(root, stored, false, from) && platform::ResolveBeneath(root, path, true, to) &&
         ::renameat2(from.dir.Get(), from.name.c_str(), to.dir.Get(), to.name.c_str(), RENAME_NOREPLACE) == 0;
}

// Copies first, then makes room: version to temporary file, fsync, keep the current file, rename
// the copy into place. If the final rename fails, the kept current file is moved back. keptCurrent
// is set only when a current file was actually kept.
bool RestoreVersion(const std::string& root, const KeptVersion& version, std::time_t now, std::string& keptCurrent) {
  keptCurrent.clear();
  platform::BeneathEntry source;
  platform::BeneathEntry target;
  if (!platform::ResolveBeneath(root, version.stored, false, source) ||
      !platform::ResolveBeneath(root, version.path, true, target)) {
    return false;
  }
  const UniqueFd in(::openat(source.dir.Get(), source.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!in.Valid() || ::fstat(in.Get(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  struct stat current {};
  if (::fstatat(target.dir.Get(), target.name.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(current.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // The temporary file sits beside the target, so the final rename stays within one folder. O_EXCL
  // makes the open fail if a leftover file with that name is already there.
  const std::string temp = target.name + ".~morvex";
  UniqueFd out(::openat(target.dir.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        info.st_mode & 0777));
  if (!out.Valid()) return false;
  // Removes the temporary file but keeps the errno of the call that failed.
  const auto fail = [&] {
    const int error = errno;
    ::unlinkat(target.dir.Get(), temp.c_str(), 0);
    errno = error;
    return false;
  };
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail();
    if (got == 0) break;
    // Loops until the whole block is written, so a partial write just continues from where it
    // stopped.
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = ::write(out.Get(), buffer + written, static_cast<size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return fail();
      written += put;
    }
  }
  if (::fsync(out.Get()) != 0) return fail();
  // Closes the copy before the current file is kept and the copy is renamed.
  out = UniqueFd();
  // The copy is whole; only now does the current file make room.
  const KeepResult kept = KeepVersion(root, version.path, now);
  if (kept.outcome == KeepResult::kNotKept) {
    errno = kept.error;
    return fail();
  }
  // RENAME_NOREPLACE makes the restore fail, rather than overwrite, if something appeared at the
  // target after the current file was kept.
  if (::renameat2(target.dir.Get(), temp.c_str(), target.dir.Get(), target.name.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (kept.outcome == KeepResult::kKept) ReturnVersion(root, kept.stored, version.path);
    errno = error;
    return fail();
  }
  if (kept.outcome == KeepResult::kKept) keptCurrent = kept.stored;
  return true;
}

int32_t ExpireVersions(const std::string& root, int32_t days, std::time_t now) {
  if (days <= 0) return 0;
  const UniqueFd folder = OpenVersionsFolder(root, std::string());
  if (!folder.Valid()) return 0;
  // For example, with days 30 the cutoff is now minus 2,592,000 seconds, and any version stamped
  // before it goes.
  return ExpireBelow(folder.Get(), now - static_cast<std::time_t>(days) * kSecondsPerDay);
}

}  // namespace morvex::index
