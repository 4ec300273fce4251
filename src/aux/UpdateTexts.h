#pragma once

#include "core/Text.h"

namespace morvex::aux::text {

// What the update check tells the user; translated where shown
// (core::Tr). The question takes the running and the offered version.
inline constexpr const char* kUpdateQuestion =
    core::TrNoop("Current version: %s\nLatest version: %s\n\nUpdate to the latest version?");
inline constexpr const char* kUpdateQuestionCaption = core::TrNoop("New version available");
inline constexpr const char* kUpdateDone = core::TrNoop("The update is complete; the program will restart.");
inline constexpr const char* kUpdateNotNeeded = core::TrNoop("The program is already up to date.");
inline constexpr const char* kUpdateFailed =
    core::TrNoop("The automatic update failed. Please download the installer and reinstall, or contact support.");
inline constexpr const char* kUpdateNotWritable = core::TrNoop(
    "This program cannot replace its own file (it was installed by the system's package manager, or its folder is "
    "read-only); update it the way it was installed.");
inline constexpr const char* kUpdateNoSource = core::TrNoop("No update source is configured for this installation.");
// The failures that happen before anything is downloaded, and the limits a
// download may hit: nothing was changed, and trying later may well work.
inline constexpr const char* kUpdateUnreachable = core::TrNoop(
    "Could not check for updates: the update server did not answer or did not offer a usable update. Nothing was "
    "downloaded or changed; try again later.");
inline constexpr const char* kUpdateTooLarge = core::TrNoop(
    "The update was stopped: the update server sent more than an update can be. Nothing was changed.");
inline constexpr const char* kUpdateTimedOut = core::TrNoop(
    "The update was stopped: the download took longer than allowed. Nothing was changed; try again later.");
inline constexpr const char* kUpdateTooSlow = core::TrNoop(
    "The update was stopped: the download was too slow. Nothing was changed; try again later.");

}  // namespace morvex::aux::text
