#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The earlier versions of files that a sync pass replaced or deleted for a
// peer's change. Each is the old file itself, renamed (never copied) into
// "<tree root>/.morvex/versions/<relative path>~<UTC time>", the time as
// YYYYMMDD-HHMMSS and, when that name was taken, "-<counter>" after it.
// The folder lies inside the tree so that the rename stays on its file
// system; the index never records it and peers never see it.
//
// Every step reaches the versions folder beneath the tree's root without
// following a link (platform/BeneathDir.h): a link placed there cannot lead
// a move or a deletion out of the tree.
//
// Threads: no state; any thread.
namespace morvex::index {

// The folder a sync folder keeps at its root for the service's own use.
inline constexpr std::string_view kFolderServiceName = ".morvex";
// Below the tree's root.
inline constexpr std::string_view kVersionsFolder = ".morvex/versions";

// `path` (a full path) is the tree's ".morvex" folder or lies in it.
bool InFolderServiceArea(std::string_view root, std::string_view path);
// The same for a peer's wire path: "/.morvex" or "/.morvex/...".
bool IsServiceAreaWirePath(std::string_view wirePath);

// "20261212-143005" for 2026-12-12 14:30:05 UTC.
std::string VersionTimeText(std::time_t utc);
// The reverse; nothing for any other text (the fields checked, 1970 on).
std::optional<std::time_t> ParseVersionTime(std::string_view text);

// One name in the versions folder, taken apart.
struct VersionName {
  std::string original;  // the file's own name
  std::time_t time = 0;
  int32_t counter = 0;  // 0: none; N: "-N" after the time
};
std::optional<VersionName> ParseVersionName(std::string_view name);
std::string VersionFileName(std::string_view original, std::time_t time, int32_t counter);

// A version kept on disk.
struct KeptVersion {
  std::string path;    // the full path of the file it was
  std::string stored;  // its full path in the versions folder
  std::time_t time = 0;
  int32_t counter = 0;
  int64_t size = 0;
};

// The versions of the file at `path` and of everything that was below the
// folder at `path` (the root: all of them), newest first.
std::vector<KeptVersion> ListVersions(const std::string& root, const std::string& path);
// The newest of `versions` (newest first), or the newest made at `at`.
std::optional<KeptVersion> ChooseVersion(const std::vector<KeptVersion>& versions, std::optional<std::time_t> at);

// Moves the regular file at `path` into the versions folder under `now`'s
// name, the folders on the way made. Never over another entry: a taken
// name takes the next counter.
struct KeepResult {
  enum Outcome {
    kKept,          // stored names it; mtime is what was moved
    kNothingThere,  // no regular file at `path` (missing, a folder, a link)
    kNotKept,       // the move failed: error holds errno (EXDEV: another file system)
  };
  Outcome outcome = kNothingThere;
  std::string stored;
  int64_t mtime = 0;  // milliseconds
  int error = 0;
};
KeepResult KeepVersion(const std::string& root, const std::string& path, std::time_t now);
// Moves a version just kept back to `path`, where nothing may be in the way.
bool ReturnVersion(const std::string& root, const std::string& stored, const std::string& path);

// Puts `version` back at its path as a new file of this moment, so that
// the indexer records it as a local change. The file there, if any, is
// first kept as a version itself (under `now`), so nothing is lost; a
// folder there is not replaced. The copy is written beside the path under
// the temporary suffix the indexer skips ("<path>.~morvex", created
// exclusively: a pass fetching the same file makes this fail, not mix) and
// renamed into place. False with errno on failure; `keptCurrent` names
// where the replaced file went.
bool RestoreVersion(const std::string& root, const KeptVersion& version, std::time_t now, std::string& keptCurrent);

// Removes the versions of the tree at `root` made more than `days` days
// before `now`, judged by the time in their names, and the folders this
// leaves empty. Nothing else in the versions folder is touched, nor
// anything outside it. Answers how many were removed.
int32_t ExpireVersions(const std::string& root, int32_t days, std::time_t now);

}  // namespace morvex::index
