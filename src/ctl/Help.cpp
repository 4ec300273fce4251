/*
 * Holds morvexctl's help: a table of command forms, the head and tail of the full usage, and a
 * word wrapper that knows East Asian wide characters. Texts are marked with TrNoop so the table
 * can stay constexpr, and they pass through Tr only when printed. FullUsage writes the head, one
 * padded line per table entry in table order, and then the tail. CommandUsage collects the entries
 * whose first word matches, printing their synopses and then each one's details wrapped by
 * WrapText. CodePoint and Wide feed WrapText, so its widths count columns, not bytes.
 */
#include "ctl/Help.h"

#include <iomanip>
#include <sstream>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Text.h"

namespace morvex::ctl {
namespace {

// One form of a command. Several entries may share a name, as the trust, folder, config and
// versions forms do, and help COMMAND shows them all.
struct CommandHelp {
  // Compared exactly with the word given to help; never printed itself.
  const char* name;      // the first word
  // Printed as written, untranslated, in both the full usage and help COMMAND.
  const char* synopsis;  // the words after `morvexctl`
  const char* summary;   // one line for the full usage (translated where shown)
  const char* details;   // for `help COMMAND` (translated where shown)
};

// Table order is the order of the full usage and of help COMMAND's forms. A summary too long for
// one line carries its own newline and spaces, continuing under the summary column that FullUsage
// pads to.
constexpr CommandHelp kCommands[] = {
    {"id", "id", core::TrNoop("this device"), core::TrNoop("Prints this device's UUID, name and ports.")},
    {"devices", "devices", core::TrNoop("the devices this device knows"),
     core::TrNoop(
         "Lists every device seen on the network with the same sync password, and this one: UUID, trust (PAIR), "
         "online or offline, name and address. The PAIR column is explained under 'columns' in 'morvexctl --help'.")},
    {"trust", "trust request DEVICE [--timeout S]", core::TrNoop("ask DEVICE for trust (default 300 s)"),
     core::TrNoop("Sends DEVICE a trust request that stays open S seconds. Its owner then runs "
                  "'morvexctl trust accept THIS-DEVICE' there; until then 'devices' shows DEVICE as WAIT here and this "
                  "device as ACK there. Exit 5 when DEVICE does not answer.")},
    {"trust", "trust accept DEVICE", core::TrNoop("accept DEVICE's pending request"),
     core::TrNoop(
         "Accepts the trust request DEVICE sent (shown as ACK in 'devices'): both devices then trust each other "
         "(PAIR).")},
    {"trust", "trust deny DEVICE", core::TrNoop("refuse DEVICE's request, or cancel ours"),
     core::TrNoop("Refuses DEVICE's trust request, or withdraws the one this device sent to DEVICE.")},
    {"trust", "trust revoke DEVICE", core::TrNoop("end trust with DEVICE on both sides"),
     core::TrNoop("Ends trust with DEVICE here and tells DEVICE to end it too. Links with DEVICE stop syncing.")},
    {"folders", "folders", core::TrNoop("this device's sync folders"),
     core::TrNoop(
         "Lists this device's sync folders: TREE_UUID (this copy), SYNC_UUID (shared by all linked copies), ROOT.")},
    {"folder", "folder add PATH", core::TrNoop("make the folder PATH a new sync folder"),
     core::TrNoop("Makes the existing folder PATH a sync folder, ready to be linked from other devices. It may not lie "
                  "inside another sync folder nor contain one.")},
    {"folder", "folder remove PATH", core::TrNoop("stop syncing the folder PATH, with all its links"),
     core::TrNoop("Ends every link of the sync folder PATH, then stops syncing it. Its files stay.")},
    {"remote-folders", "remote-folders DEVICE", core::TrNoop("DEVICE's sync folders"),
     core::TrNoop("Lists DEVICE's sync folders, as 'folders' does there. DEVICE must trust this device.")},
    {"remote-roots", "remote-roots DEVICE", core::TrNoop("where DEVICE's folders can be browsed from"),
     core::TrNoop("Lists the places DEVICE lets trusted devices browse: TYPE, PATH, LABEL.")},
    {"remote-ls", "remote-ls DEVICE PATH", core::TrNoop("the contents of DEVICE's folder PATH"),
     core::TrNoop("Lists DEVICE's folder PATH (absolute, below one of 'remote-roots'): NAME, TYPE, LENGTH, MTIME.")},
    {"remote-folder", "remote-folder add DEVICE PATH", core::TrNoop("make DEVICE's folder PATH a new sync folder"),
     core::TrNoop("Makes DEVICE's existing folder PATH a sync folder there, as 'folder add' would on DEVICE.")},
    {"link", "link DEVICE REMOTE LOCAL_PATH",
     core::TrNoop("sync DEVICE's sync folder REMOTE (tree UUID or\n"
                  "                                       root) with LOCAL_PATH here"),
     core::TrNoop(
         "Links LOCAL_PATH here with DEVICE's sync folder REMOTE (its tree UUID, a unique prefix of it, or its "
         "root) and starts the first pass. LOCAL_PATH becomes a sync folder if it is not one. Linking twice "
         "changes nothing.")},
    {"unlink", "unlink LOCAL_PATH DEVICE", core::TrNoop("stop syncing LOCAL_PATH with DEVICE"),
     core::TrNoop("Ends the link between LOCAL_PATH and DEVICE on both sides. The files stay on both.")},
    {"syncs", "syncs", core::TrNoop("the links of this device's sync folders"),
     core::TrNoop("Lists the links: ID, LOCAL_TREE_UUID, LOCAL_ROOT, DEVICE_UUID, DEVICE_NAME, REMOTE_TREE_UUID, "
                  "REMOTE_ROOT, PAUSED ('paused' for a link 'pause' stopped, else '-').")},
    {"sync-now", "sync-now [LOCAL_PATH]", core::TrNoop("a sync pass now, for every link or LOCAL_PATH's"),
     core::TrNoop("Starts a sync pass at once for every link, or for the links of LOCAL_PATH; a paused link gets "
                  "none.")},
    {"pause", "pause [LOCAL_PATH] [DEVICE]", core::TrNoop("stop syncing links until 'resume': all, or some"),
     core::TrNoop("Pauses every link; with LOCAL_PATH (a sync folder) its links, with DEVICE the links with that "
                  "device, with both that one link. A paused link runs no pass, and this device serves nothing of "
                  "that folder to that device: the peer's passes end refused until the link is resumed. A pass "
                  "already running ends as usual. The pause is kept on this device only, across restarts; "
                  "'syncs' and 'status' show it. Prints how many of the chosen links changed.")},
    {"resume", "resume [LOCAL_PATH] [DEVICE]", core::TrNoop("sync paused links again, with a pass now"),
     core::TrNoop("Resumes the paused links chosen as for 'pause' (all, LOCAL_PATH's, DEVICE's, or the one link), "
                  "each with a pass at once.")},
    {"rescan", "rescan", core::TrNoop("look for changes in every sync folder now"),
     core::TrNoop("Looks for changes in every sync folder now instead of at the next interval.")},
    {"status", "status", core::TrNoop("what the service is doing, per link and folder"),
     core::TrNoop("Shows, per link (folder and peer), whether a pass runs or waits or the link is paused, what is "
                  "pending and how the last pass ended; an incomplete pass with its reason and the items it could "
                  "not write.")},
    {"wait", "wait [LOCAL_PATH] [--timeout S]",
     core::TrNoop("until nothing is pending (default 300 s; exit 4\n"
                  "                                       when still busy)"),
     core::TrNoop(
         "Returns once nothing is pending (for LOCAL_PATH only, if given), with a progress line on a terminal. "
         "Exit 4 when work is still pending after S seconds; 5 when a peer did not answer, 1 when it refused, 6 "
         "when items could not be written (status lists them); 0 only when every link's last pass applied "
         "everything.")},
    {"events", "events [--follow]", core::TrNoop("conflicts, skipped names, trust requests"),
     core::TrNoop(
         "Lists the service's last 1,000 events: conflict copies made, names skipped, deletions applied, trust "
         "requested of this device, a trusted device's key refused, passes that ended with failures. With "
         "--follow, goes on printing new ones (checked every second) until interrupted; with --json too, one "
         "object per line.")},
    {"config", "config get [KEY]", core::TrNoop("this device's settings, or the one KEY"),
     core::TrNoop("Prints the settings, or the one KEY: name (the device name), password (only whether one is "
                  "set), port (the sync service port), broadcast-port (discovery), publish-port (status "
                  "notifications), sync-interval (seconds between periodic passes, 0 for none).")},
    {"config", "config set KEY VALUE", core::TrNoop("change a setting, applied at once"),
     core::TrNoop("Changes the setting KEY through the service, which applies it at once: a port is bound "
                  "again, a new password is announced (only devices with the same password see each other), "
                  "a new name is announced. Ports are 1 to 65535 and differ from each other. The password set "
                  "here stays: MORVEX_TOKEN and --token-file only give the first one.")},
    {"versions", "versions LOCAL_PATH", core::TrNoop("earlier versions of a file or folder"),
     core::TrNoop("Lists the earlier versions kept of the file LOCAL_PATH, or of everything that was below the "
                  "folder LOCAL_PATH, newest first: PATH, TIME (YYYYMMDD-HHMMSS, UTC), SIZE. A version is kept "
                  "when a pass replaces or deletes a file for a peer's change, in the sync folder's "
                  ".morvex/versions, which is never synced.")},
    {"versions", "versions LOCAL_PATH --keep DAYS", core::TrNoop("keep the folder's versions DAYS days"),
     core::TrNoop("Sets how many days the sync folder holding LOCAL_PATH keeps earlier versions (default 30); 0 "
                  "keeps none from now on. Older versions are removed once a day. A setting of this device "
                  "only.")},
    {"restore", "restore FILE [--at TIME]", core::TrNoop("put back the newest version, or TIME's"),
     core::TrNoop("Puts the newest kept version of FILE back, or the one made at TIME as 'versions' shows it, as "
                  "a change of this device that then syncs. What FILE holds now is first kept as a version "
                  "itself, so a restore loses nothing.")},
    {"help", "help COMMAND", core::TrNoop("how to use COMMAND"),
     core::TrNoop("Prints every form of COMMAND and what it does.")},
};

// Translated whole at print time; the command lines follow its last line, "commands:".
constexpr const char* kHead = core::TrNoop(
    "usage: morvexctl [-m METADIR] [--json] COMMAND [ARGUMENTS]\n"
    "options:\n"
    "  -m, --metadir METADIR  the profile folder of the service to talk to\n"
    "                         (default $XDG_CONFIG_HOME or ~/.config)\n"
    "  --json                 one JSON document on standard output instead of text\n"
    "  --timeout S            seconds, for 'trust request' and 'wait'\n"
    "  --follow               'events' goes on printing new events\n"
    "  --keep DAYS            'versions': days the sync folder keeps versions\n"
    "  --at TIME              'restore': the version made at TIME\n"
    "  -h, --help             this text on standard output\n"
    "commands:\n");

// Printed after the command lines and translated whole, like kHead.
constexpr const char* kTail = core::TrNoop(
    "DEVICE is a full UUID, a unique UUID prefix or an exact device name.\n"
    "columns:\n"
    "  'folders', 'syncs' and 'devices' print a header row, then one row per\n"
    "  entry. The PAIR column of 'devices' is the state of trust with that device:\n"
    "    PAIR  trusted: the two devices trust each other\n"
    "    WAIT  this device asked it for trust and waits for its owner to accept\n"
    "    ACK   it asked this device for trust: 'trust accept DEVICE' accepts,\n"
    "          'trust deny DEVICE' refuses\n"
    "    NONE  no trust, nothing asked\n"
    "exit statuses:\n"
    "  0  done\n"
    "  1  refused: the service or the peer answered with an error (the reason on\n"
    "     standard error)\n"
    "  2  usage: the command line is wrong\n"
    "  3  the local Morvex service did not answer\n"
    "  4  timeout: work still pending when 'wait' gave up\n"
    "  5  the peer did not answer: it is offline or unreachable\n"
    "  6  a pass ended with items it could not write ('status' lists them)\n"
    "  With --json a failure is also printed on standard output as\n"
    "  {\"error\": KIND, \"status\": N, \"message\": TEXT}, KIND one of refused, usage,\n"
    "  service_down, timeout, peer_unreachable, items_failed, with \"code\" (the\n"
    "  error number the other side answered) when there was one.\n");

// East Asian wide characters (CJK, Hangul, full-width forms): two columns,
// and a line may break before or after each.
bool Wide(char32_t c) {
  // The ranges are inclusive. Any code point outside all of them, valid or not, counts as one
  // column in WrapText.
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The code point at text[i] and its length in bytes; a byte that starts no
// valid sequence counts as one narrow character.
std::pair<char32_t, size_t> CodePoint(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The lead byte's high bits give the length: below 0x80 is one byte, 110xxxxx two, 1110xxxx
  // three, 11110xxx four. A continuation byte 10xxxxxx, or any other lead, falls back to one.
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of text returns its lead byte alone, so the scan still advances
  // by one.
  if (length == 1 || i + length > text.size()) return {lead, 1};
  // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. Example: "é" is C3 A9; c starts at 0x03, then (0x03 << 6) | 0x29 gives 0xE9, with length
  // 2.
  char32_t c = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {c, length};
}

}  // namespace

std::string WrapText(std::string_view text, std::string_view indent, size_t width) {
  // Pieces: a run of narrow characters up to a space, or one wide character.
  struct Piece {
    // A view into text, so pieces live only within this call.
    std::string_view bytes;
    // Narrow code points count one column each; a wide piece counts two.
    size_t columns;
    // True when one or more spaces came before the piece; a run of spaces collapses to a single
    // gap.
    bool spaceBefore;
  };
  std::vector<Piece> pieces;
  bool space = false;
  for (size_t i = 0; i < text.size();) {
    // Spaces are not pieces: they only mark the next piece, so leading and repeated spaces vanish
    // from the output.
    if (text[i] == ' ') {
      space = true;
      ++i;
      continue;
    }
    auto [c, length] = CodePoint(text, i);
    // A wide character is a piece of its own, so a line may break between two wide characters with
    // no space between them.
    if (Wide(c)) {
      pieces.push_back({text.substr(i, length), 2, space});
      i += length;
    } else {
      const size_t start = i;
      size_t columns = 0;
      // A narrow run ends at a space or at a wide character. The wide one then starts a piece with
      // spaceBefore false and is joined without a gap.
      while (i < text.size() && text[i] != ' ') {
        std::tie(c, length) = CodePoint(text, i);
        if (Wide(c)) break;
        i += length;
        ++columns;
      }
      pieces.push_back({text.substr(start, i - start), columns, space});
    }
    // Reset after every piece, so only the piece right after spaces gets the gap.
    space = false;
  }
  std::string lines;
  std::string line(indent);
  // Counts columns and starts at indent.size(), taking every indent byte as one column.
  size_t used = indent.size();
  for (const Piece& piece : pieces) {
    // A line holding only the indent never gives its first piece a gap and never breaks, so a
    // piece wider than the whole width sits alone on an overlong line.
    const bool empty = used == indent.size();
    const size_t gap = empty || !piece.spaceBefore ? 0 : 1;
    // Example with indent "    " and width 20: "Lists" brings used to 9 and " every" to 15, but "
    // device" would need 22. The line is flushed and "device" starts the next one at 10. The gap
    // is dropped on a break, leaving no trailing or leading space.
    if (!empty && used + gap + piece.columns > width) {
      lines += line + "\n";
      line = indent;
      used = indent.size();
    } else if (gap != 0) {
      line += ' ';
      ++used;
    }
    line += piece.bytes;
    used += piece.columns;
  }
  // The result always ends in a newline; text with no pieces gives the indent alone on one line.
  return lines + line + "\n";
}

std::string FullUsage() {
  std::ostringstream text;
  // Tr runs here, at print time, not in the constexpr table.
  text << core::Tr(kHead);
  for (const CommandHelp& command : kCommands) {
    // std::left with setw(37) pads the synopsis to 37 characters after the two-space indent; a
    // synopsis of 37 or more characters would touch its summary with no space. std::left stays set
    // on the stream, while setw applies only to the next output.
    text << "  " << std::left << std::setw(37) << command.synopsis << core::Tr(command.summary) << "\n";
  }
  text << core::Tr(kTail);
  return text.str();
}

std::optional<std::string> CommandUsage(const std::string& command) {
  std::ostringstream text;
  for (const CommandHelp& entry : kCommands) {
    if (command != entry.name) continue;
    // tellp() is 0 only before the first match, so the first synopsis gets "usage: " and later
    // ones get seven spaces of the same width, lining them up.
    text << (text.tellp() == 0 ? "usage: " : "       ") << "morvexctl " << entry.synopsis << "\n";
  }
  // Nothing written means no entry has that name: "trust" finds four forms, but "remote" finds
  // none.
  if (text.tellp() == 0) return std::nullopt;
  for (const CommandHelp& entry : kCommands) {
    if (command != entry.name) continue;
    // The second pass prints each matching form's synopsis again, then its translated details
    // wrapped under a four-space indent at WrapText's default width.
    text << "\n  " << entry.synopsis << "\n" << WrapText(core::Tr(entry.details), "    ");
  }
  return text.str();
}

}  // namespace morvex::ctl
