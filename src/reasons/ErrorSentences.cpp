/*
 * Turns error codes and command-line mistakes into the sentences users read. Protocol errors go
 * through the kSentences table, indexed by qo::ErrorCode, whose untranslated patterns pass through
 * core::Tr only when a sentence is built; Filled then puts in the device names. Other functions
 * format one fixed translated pattern each with StringPrintf. Quoted wraps user-typed words in
 * single quotes. UsageLine prefixes command-line mistakes with "morvexctl: " and appends a pointer
 * to the help text.
 */
#include "reasons/ErrorSentences.h"

#include <array>
#include <string_view>

#include "Morvex.pb.h"
#include "core/StringPrintf.h"
#include "core/Text.h"

namespace morvex::reasons {
namespace {

// Indexed by qo::ErrorCode; the test holds it to the enum.
constexpr std::array<const char*, 23> kSentences = {
    // ZE_SUCCESS
    core::TrNoop("done"),
    // ZE_GENERAL
    core::TrNoop("the request failed: the Morvex service's log on {peer} says why"),
    // ZE_BAD_MSGCODE
    core::TrNoop("{peer} does not know this request: run the same Morvex version on both devices"),
    // ZE_BAD_DEVICE
    core::TrNoop("{peer} does not know this device yet: wait until each lists the other in 'morvexctl devices', "
                 "then try again"),
    // ZE_BAD_FORMAT
    core::TrNoop("{peer} could not read the request: run the same Morvex version on both devices"),
    // ZE_BAD_TREE
    core::TrNoop("no such sync folder: see 'morvexctl folders', or 'morvexctl remote-folders DEVICE' for a peer's"),
    // ZE_VCLOCK_MISMATCH
    core::TrNoop("the folder changed while it was being synced: run 'morvexctl sync-now' to try again"),
    // ZE_BAD_SYNCDIR
    core::TrNoop("the sync folder cannot be used: check that it exists and may be read and written, then run "
                 "'morvexctl rescan'"),
    // ZE_SQLITE
    core::TrNoop("the Morvex service on {peer} could not use its database: check the free disk space and the "
                 "profile folder's permissions, then restart the service"),
    // ZE_EXIST
    core::TrNoop("that exists already: see 'morvexctl folders' and 'morvexctl syncs'"),
    // ZE_NOENT
    core::TrNoop("no such folder, link, device or trust request: see 'morvexctl folders', 'morvexctl syncs' or "
                 "'morvexctl devices'"),
    // ZE_BAD_UUID
    core::TrNoop("no such device: 'morvexctl devices' lists the devices this device knows"),
    // ZE_PEER_ERROR
    core::TrNoop("{peer} refused the request: the Morvex service's log on {peer} says why"),
    // ZE_SYNCDIR_MISMATCH
    core::TrNoop("the two folders belong to different sync folders: link to the sync folder 'morvexctl "
                 "remote-folders DEVICE' lists"),
    // ZE_BAD_PATH
    core::TrNoop("that path cannot be used there: give an absolute path below one of 'morvexctl remote-roots "
                 "DEVICE'"),
    // ZE_BAD_PART
    core::TrNoop("part of a file arrived damaged: run 'morvexctl sync-now' to fetch it again"),
    // ZE_NESTED_TREE
    core::TrNoop("the folder lies inside another sync folder or contains one: choose a folder outside every sync "
                 "folder ('morvexctl folders' lists them)"),
    // ZE_SYNC_WITH_SELF
    core::TrNoop("a folder cannot be linked with this device itself: choose another device"),
    // ZE_SYNC_NOEMPTY
    core::TrNoop("the folder is not empty: choose an empty folder, or remove what it holds first"),
    // ZE_OPERATE_TIMEOUT
    core::TrNoop("{peer} did not answer in time: check that it is on, on the network and running Morvex, then try "
                 "again"),
    // ZE_PERMISSION_DENY
    core::TrNoop("{peer} does not allow this: its user paused the link there ('morvexctl resume' on {peer}), the "
                 "folder holds keys or Morvex's own data, or its user may not read it"),
    // ZE_UNTRUSTED
    core::TrNoop("{peer} does not trust this device: run 'morvexctl trust request {peer}', then ask its owner to "
                 "run 'morvexctl trust accept {self}'"),
    // ZE_MSG_TAMPERING
    core::TrNoop("a message from {peer} failed its signature check: it was changed on the way, or {peer} has a new "
                 "key (then revoke and trust it again)"),
};

// Scans the pattern once from left to right. At each position it either swaps an exact
// six-character placeholder for a name and skips past it, or copies one character. For example,
// "{peer} refused" with peer "laptop" gives "laptop refused". Inserted names are not scanned
// again, so a name that itself contains "{self}" stays literal.
std::string Filled(std::string_view pattern, const SentenceNames& names) {
  std::string text;
  for (size_t i = 0; i < pattern.size();) {
    // i is always below pattern.size(), so substr never throws; near the end it returns fewer than
    // six characters, which cannot match.
    if (pattern.substr(i, 6) == "{peer}") {
      text += names.peer;
      i += 6;
    } else if (pattern.substr(i, 6) == "{self}") {
      // An empty self name simply removes the placeholder, leaving the text around it joined.
      text += names.self;
      i += 6;
    } else {
      // Anything else, including a lone '{' or an unknown "{x}", is copied through unchanged.
      text += pattern[i++];
    }
  }
  return text;
}

// Nothing is escaped, so a quote inside the text appears as is.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The "morvexctl: " prefix stays outside Tr, so translations cover only the rest.
// UnknownCommand("frob") gives "morvexctl: unknown command 'frob'; see 'morvexctl --help'".
std::string UsageLine(const std::string& what) {
  return "morvexctl: " + core::StringPrintf(core::Tr("%s; see 'morvexctl --help'"), what.c_str());
}

}  // namespace

// The build fails when the enum's highest value and the table's length of 23 disagree, so a new
// ErrorCode cannot be added without its sentence.
static_assert(kSentences.size() == qo::ErrorCode_MAX + 1, "one sentence per ErrorCode");

std::string ErrorSentence(int code, const SentenceNames& names) {
  // Negative codes and codes from 23 up get a generic sentence that shows the number and the peer;
  // this path never uses {self}.
  if (code < 0 || static_cast<size_t>(code) >= kSentences.size()) {
    return core::StringPrintf(core::Tr("unknown error %d: the Morvex service's log on %s says more"), code,
                              names.peer.c_str());
  }
  // Tr runs before Filled, so the translated pattern is the one that gets filled. A translation
  // must keep "{peer}" and "{self}" byte for byte, or they appear literally in the output.
  return Filled(core::Tr(kSentences[static_cast<size_t>(code)]), names);
}

// path and why are inserted verbatim. The -m flag is named as the way to point at another profile
// folder.
std::string DatabaseUnopened(const std::string& path, const std::string& why) {
  return core::StringPrintf(core::Tr("cannot open %s (%s): start the Morvex service once with this profile, or name "
                                     "the profile folder with -m"),
                            path.c_str(), why.c_str());
}

std::string NoIdentity(const std::string& path) {
  return core::StringPrintf(core::Tr("no device identity in %s: start the Morvex service once with this profile"),
                            path.c_str());
}

// Both numbers are shown as given; the caller's own wait decides them.
std::string ServiceNoAnswer(int port, int seconds) {
  return core::StringPrintf(core::Tr("no answer from the Morvex service on port %d within %d s: start it "
                                     "('systemctl --user start morvex' or 'morvex --headless') and try again"),
                            port, seconds);
}

// Used when something answers on the port but the answer is rejected; why carries the caller's
// reason.
std::string ServiceImpostor(int port, const std::string& why) {
  return core::StringPrintf(
      core::Tr("the answer on port %d is not from this device's Morvex service (%s): check what else listens there"),
      port, why.c_str());
}

// Reuses the ZE_OPERATE_TIMEOUT table sentence, leaving self empty. That sentence only has {peer},
// so nothing is lost.
std::string PeerUnreachable(const std::string& peer) {
  return ErrorSentence(qo::ZE_OPERATE_TIMEOUT, {.peer = peer});
}

// why is shown in parentheses, untranslated.
std::string PeerUnreadable(const std::string& peer, const std::string& why) {
  return core::StringPrintf(
      core::Tr("the answer from %s could not be read (%s): run the same Morvex version on both devices"),
      peer.c_str(), why.c_str());
}

// peer is the device that refused. self goes into the command the peer's owner must run again,
// naming this device.
std::string TrustRefused(const SentenceNames& names) {
  return core::StringPrintf(core::Tr("%s refused: its request had expired or was withdrawn; ask its owner to run "
                                     "'morvexctl trust request %s' again"),
                            names.peer.c_str(), names.self.c_str());
}

// Same shape as TrustRefused: the peer's owner repeats the request, naming this device as self.
std::string NoTrustRequest(const SentenceNames& names) {
  return core::StringPrintf(core::Tr("no trust request of %s is waiting here (it expired or was withdrawn): ask its "
                                     "owner to run 'morvexctl trust request %s' again"),
                            names.peer.c_str(), names.self.c_str());
}

// wanted is quoted as the user typed it, which may be a name or part of a UUID.
std::string NoSuchDevice(const std::string& wanted) {
  return core::StringPrintf(core::Tr("no such device: %s; 'morvexctl devices' lists the devices this device knows"),
                            Quoted(wanted).c_str());
}

// The hint asks for more of the UUID, so a longer prefix can single one device out.
std::string AmbiguousDevice(const std::string& wanted) {
  return core::StringPrintf(
      core::Tr("more than one device matches %s: give more of its UUID ('morvexctl devices' lists them)"),
      Quoted(wanted).c_str());
}

std::string NotASyncFolder(const std::string& path) {
  return core::StringPrintf(core::Tr("%s is not a sync folder: 'morvexctl folders' lists them"), Quoted(path).c_str());
}

std::string NoLinks(const std::string& path) {
  return core::StringPrintf(core::Tr("%s is not linked with any device: 'morvexctl syncs' lists the links"),
                            Quoted(path).c_str());
}

// Only path is quoted; peer is inserted bare.
std::string NotLinked(const std::string& path, const std::string& peer) {
  return core::StringPrintf(core::Tr("%s is not linked with %s: 'morvexctl syncs' lists the links"),
                            Quoted(path).c_str(), peer.c_str());
}

// Here the peer is quoted, as the user's own word.
std::string NoLinksWith(const std::string& peer) {
  return core::StringPrintf(core::Tr("no folder is linked with %s: 'morvexctl syncs' lists the links"),
                            Quoted(peer).c_str());
}

// Takes no arguments; the sentence is translated on each call.
std::string LinkNotRecorded() {
  return core::Tr("the link was made but is not listed: see 'morvexctl syncs', and the service's log");
}

// seconds is the caller's wait, shown as given.
std::string StillBusy(int seconds) {
  return core::StringPrintf(core::Tr("still busy after %d s: 'morvexctl status' shows what is left"), seconds);
}

// Both names and the deadline appear. The peer's owner accepts with this device's name (self),
// after which 'devices' shows PAIR.
std::string TrustRequested(const SentenceNames& names, int seconds) {
  return core::StringPrintf(core::Tr("trust requested of %s: its owner has %d s to run 'morvexctl trust accept %s' "
                                     "there; 'morvexctl devices' shows it as PAIR then"),
                            names.peer.c_str(), seconds, names.self.c_str());
}

// This and the usage errors below go through UsageLine, so each gets the same prefix and help
// pointer.
std::string UnknownCommand(const std::string& word) {
  return UsageLine(core::StringPrintf(core::Tr("unknown command %s"), Quoted(word).c_str()));
}
// Used when 'help' is followed by a word that is not a command.
std::string UnknownHelpTopic(const std::string& word) {
  return UsageLine(core::StringPrintf(core::Tr("no help for %s, no such command"), Quoted(word).c_str()));
}
// command is the word already recognised; word is the verb it does not take.
std::string UnknownVerb(const std::string& command, const std::string& word) {
  return UsageLine(core::StringPrintf(core::Tr("%s has no %s"), Quoted(command).c_str(), Quoted(word).c_str()));
}
std::string MissingArgument(const std::string& command) {
  return UsageLine(core::StringPrintf(core::Tr("%s needs more arguments"), Quoted(command).c_str()));
}
// Shares the "%s takes no %s" pattern with OptionNotForCommand, so both use one translation.
std::string TooManyWords(const std::string& command, const std::string& extra) {
  return UsageLine(core::StringPrintf(core::Tr("%s takes no %s"), Quoted(command).c_str(), Quoted(extra).c_str()));
}
std::string UnknownOption(const std::string& option) {
  return UsageLine(core::StringPrintf(core::Tr("unknown option %s"), Quoted(option).c_str()));
}
std::string MissingOptionValue(const std::string& option) {
  return UsageLine(core::StringPrintf(core::Tr("%s needs a value"), Quoted(option).c_str()));
}
// Puts command first and option second, matching the shared pattern's order.
std::string OptionNotForCommand(const std::string& option, const std::string& command) {
  return UsageLine(core::StringPrintf(core::Tr("%s takes no %s"), Quoted(command).c_str(), Quoted(option).c_str()));
}
// Only states the rule (whole seconds above 0); this function checks nothing.
std::string BadNumber(const std::string& option, const std::string& value) {
  return UsageLine(core::StringPrintf(core::Tr("%s takes a whole number of seconds above 0, not %s"),
                                      Quoted(option).c_str(), Quoted(value).c_str()));
}
// For a command line with options but no command word, or with nothing at all.
std::string NoCommand() { return UsageLine(core::Tr("no command given")); }

// known is inserted as given, neither quoted nor translated here.
std::string UnknownSetting(const std::string& word, const std::string& known) {
  return UsageLine(core::StringPrintf(core::Tr("%s is no setting: one of %s"), Quoted(word).c_str(), known.c_str()));
}
// problem is not passed through Tr here; it is only prefixed and given the help pointer.
std::string BadSettingValue(const std::string& problem) { return UsageLine(problem); }
// The range 0 to 36500 appears only in the text; nothing here enforces it.
std::string BadKeepDays(const std::string& value) {
  return UsageLine(core::StringPrintf(core::Tr("'--keep' takes a whole number of days from 0 to 36500, not %s"),
                                      Quoted(value).c_str()));
}
// The expected form matches how 'versions' prints times, so a time copied from that listing fits.
std::string BadVersionTime(const std::string& value) {
  return UsageLine(core::StringPrintf(
      core::Tr("'--at' takes a time as 'versions' shows it, YYYYMMDD-HHMMSS in UTC, not %s"), Quoted(value).c_str()));
}

// path is quoted as given, not resolved.
std::string NotInSyncFolder(const std::string& path) {
  return core::StringPrintf(core::Tr("%s is not inside a sync folder: 'morvexctl folders' lists them"),
                            Quoted(path).c_str());
}
std::string NoVersions(const std::string& path) {
  return core::StringPrintf(core::Tr("no earlier version of %s is kept"), Quoted(path).c_str());
}
// time is inserted unquoted, as the caller passes it.
std::string NoVersionAt(const std::string& path, const std::string& time) {
  return core::StringPrintf(core::Tr("no version of %s was kept at %s: 'morvexctl versions' lists them"),
                            Quoted(path).c_str(), time.c_str());
}
// why follows the colon verbatim, untranslated here.
std::string NotRestored(const std::string& path, const std::string& why) {
  return core::StringPrintf(core::Tr("%s was not restored: %s"), Quoted(path).c_str(), why.c_str());
}

}  // namespace morvex::reasons
