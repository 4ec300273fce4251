#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "aux/Deployment.h"
#include "aux/HttpGet.h"

namespace morvex::aux {

// The outcomes of RunUpdate.
enum UpdateResult : int {
  kUpdateInstalled = 0,     // the new program file is in place
  kUpdateNoConnection = 1,  // no HTTP client could be made
  kUpdateCannotOpen = 2,    // the package cannot be fetched, or is not the one update.info names
  kUpdateEmptyInfo = 3,     // update.info is empty
  kUpdateIncomplete = 5,    // the package did not arrive completely
  kUpdateNoVersion = 6,     // the running program's version is unknown
  kUpdateNotNewer = 7,      // the offered version is not newer, or does not parse
  kUpdateNotReplaced = 8,   // the user declined, or the program file could not be replaced
  kUpdateNotWritable = 9,   // the program file or its folder may not be changed: nothing was tried
  kUpdateNoSource = 10,     // no update host is configured
  kUpdateUnreachable = 11,  // update.info could not be fetched (no connection, an error status): nothing downloaded
  kUpdateTooLarge = 12,     // update.info or the package is larger than its limit (announced or sent)
  kUpdateTimedOut = 13,     // update.info or the package took longer than its time limit
  kUpdateTooSlow = 14,      // update.info or the package came slower than the minimum rate
  kUpdateStopped = 15,      // the check was told to stop (the service stops)
  kUpdateBadInfo = 16,      // update.info is not trustworthy (not over HTTPS) or names no package or checksum
};

// What the update may take from its servers (HttpGet's limits). Whoever
// answers decides how much comes and how fast; the check runs on the
// service's own thread and the desktop waits for it, so each bound is a
// promise that neither waits nor fills the disk for ever. Both give up
// below 1 KiB/s for 30 s on end: a server that drips holds nothing up for
// longer than that.
//
// update.info is a few short lines: 64 KiB leaves room for comments and
// lines a later format adds, and 30 s is ample for that much from a
// server that answers at all.
inline constexpr HttpLimits kUpdateInfoLimits{
    .maxBytes = 64 * 1024, .timeoutMs = 30 * 1000, .minBytesPerSecond = 1024, .slowSeconds = 30};
// The package is the program (tens of MiB): 512 MiB is far above any
// release and still far below a disk's free space; a package of 50 MiB
// arrives within 30 minutes at 30 KiB/s, a link slow enough to give up on.
inline constexpr HttpLimits kUpdatePackageLimits{
    .maxBytes = int64_t{512} * 1024 * 1024, .timeoutMs = 30 * 60 * 1000, .minBytesPerSecond = 1024, .slowSeconds = 30};

// Four decimal numbers separated by dots ("1.2.10.0"); false otherwise.
bool ParseVersion(std::string_view text, std::array<long, 4>& numbers);
// Whether `offered` is newer than `running`: the first number that differs
// decides. A version that does not parse is never newer.
bool IsNewerVersion(std::string_view offered, std::string_view running);

// update.info: "version:<v>\npackage:<name>" and, for this client, a
// "sha256:<hex>" line with the package's checksum. Each value ends at the
// first white space; a missing line leaves its field empty. The package is
// a name relative to the base URL, or an http:// or https:// URL of its own.
struct UpdateInfo {
  std::string version;
  std::string package;
  std::string sha256;  // lower-case hex
};
UpdateInfo ParseUpdateInfo(std::string_view text);

// Asked before anything is downloaded: (running version, offered version)
// -> whether to update. The desktop asks with a box (text::kUpdateQuestion).
using ConfirmUpdate = std::function<bool(const std::string& running, const std::string& offered)>;

struct UpdateOptions {
  std::string programPath;     // default: the running program (/proc/self/exe)
  std::string runningVersion;  // default: ProgramVersion()
  ConfirmUpdate confirm;       // empty: declined
  std::string caFile;          // tests: the authority of a self-made certificate
  HttpLimits infoLimits = kUpdateInfoLimits;
  HttpLimits packageLimits = kUpdatePackageLimits;
  // Ends a download in progress (within about a second) and the update with
  // kUpdateStopped; nothing is installed after it was requested.
  std::stop_token stop{};
};

// Fetches `baseUrl` + "update.info" (only over https:// with the
// certificate checked), and when it offers a newer version with a checksum,
// streams the package (base URL + package name) into a temporary file
// beside the program, hashing it as it comes, checks its length and
// checksum, keeps the program as "OldExecutable.bak" beside it and renames
// the new file over it. Each download is held to its limits (`options`).
// A failure before the rename leaves the program as it was and no file
// beside it.
int RunUpdate(const std::string& baseUrl, const UpdateOptions& options);

// What a check tells its caller: the result code, the text to show (a
// TrNoop constant of UpdateTexts.h, translated by the caller; nullptr:
// show nothing) and whether to restart the service now.
struct UpdateCheck {
  int result = kUpdateNoSource;
  const char* message = nullptr;
  bool restart = false;
};
// `userAsked` is false for the silent check at start-up (failures show
// nothing) and true for the tray's "Check for updates".
UpdateCheck CheckForUpdate(bool userAsked, const Deployment& deployment, const UpdateOptions& options);

}  // namespace morvex::aux
