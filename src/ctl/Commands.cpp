/*
 * Entry point of the command-line tool. RunCommandLine decides on JSON output from the raw
 * arguments, and Run parses the options with getopt_long. Run then checks the first word against a
 * table of commands giving word counts and allowed second words, rejects options that belong to
 * other commands and validates config arguments. Only then does it read the local identity and
 * build the client before calling the command. Failures are reported through context.Fail, and in
 * JSON mode the collected failures end as one error object on standard output.
 */
#include "ctl/Commands.h"

#include <getopt.h>

#include <algorithm>
#include <limits>
#include <cstring>
#include <iomanip>
#include <map>
#include <optional>
#include <set>

#include "ctl/CommandContext.h"
#include "ctl/Help.h"
#include "core/OptionNumber.h"
#include "ctl/Json.h"
#include "index/FolderSettings.h"
#include "index/Versions.h"
#include "platform/Metadir.h"
#include "reasons/ErrorSentences.h"

namespace morvex::ctl {
namespace {

// The whole argument is a number of seconds above 0; anything else is
// a mistake to name, never a value read up to its first stray character.
std::optional<int> Seconds(const char* text) {
  // The range runs from 1 to the largest int, so 0 and negatives are refused and the cast to int
  // cannot lose digits.
  const std::optional<int64_t> value = core::OptionNumber(text, 1, std::numeric_limits<int>::max());
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// Fills `invocation` from the options; false with the usage mistake in
// `mistake`. Options may come before, between or after the words.
bool Parse(const std::vector<std::string>& arguments, Invocation& invocation, std::string& mistake) {
  // Long-only options get codes from 1000 up so they never collide with a short option letter that
  // getopt_long returns.
  enum { kJson = 1000, kTimeout, kFollow, kKeep, kAt };
  static const option kOptions[] = {{"metadir", required_argument, nullptr, 'm'},
                                    {"json", no_argument, nullptr, kJson},
                                    {"timeout", required_argument, nullptr, kTimeout},
                                    {"follow", no_argument, nullptr, kFollow},
                                    {"keep", required_argument, nullptr, kKeep},
                                    {"at", required_argument, nullptr, kAt},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  // The default metadir is set first so that --metadir can override it.
  invocation.metadir = platform::DefaultMetadir();
  // getopt_long takes mutable char* and may reorder argv, so it works on a copy whose strings
  // outlive argv. The trailing null mirrors a C argv.
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  // Setting optind to 0 makes glibc's getopt reinitialise, so a second parse in the same process
  // starts fresh. Setting opterr to 0 keeps getopt from printing its own messages.
  optind = 0;
  opterr = 0;
  int c;
  // The word getopt just looked at, for naming it in a mistake.
  const auto current = [&] { return std::string(argv[static_cast<size_t>(std::min(optind, argc) - 1)]); };
  // The leading colon in the option string makes a missing option value come back as ':' instead
  // of '?', which is how the two mistakes are told apart.
  while ((c = getopt_long(argc, argv.data(), ":m:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'm': invocation.metadir = optarg; break;
      case 'h': invocation.help = true; break;
      case kJson: invocation.json = true; break;
      case kFollow: invocation.follow = true; break;
      // The value is only checked here and is kept as text for the one command that accepts it.
      case kKeep:
        if (!index::ParseKeepVersionsDays(optarg)) {
          mistake = reasons::BadKeepDays(optarg);
          return false;
        }
        invocation.keep = optarg;
        break;
      case kAt:
        if (!index::ParseVersionTime(optarg)) {
          mistake = reasons::BadVersionTime(optarg);
          return false;
        }
        invocation.at = optarg;
        break;
      case kTimeout:
        if (const std::optional<int> seconds = Seconds(optarg)) {
          invocation.timeout = *seconds;
          break;
        }
        mistake = reasons::BadNumber("--timeout", optarg);
        return false;
      case ':':
        mistake = reasons::MissingOptionValue(current());
        return false;
      default:
        // optopt is the letter of an unknown short option, 0 for a long one.
        mistake = reasons::UnknownOption(optopt != 0 ? std::string("-") + static_cast<char>(optopt) : current());
        return false;
    }
  }
  // After getopt's reordering, every word from optind on is a non-option word, including any words
  // after --.
  for (int i = optind; i < argc; ++i) invocation.words.emplace_back(argv[static_cast<size_t>(i)]);
  return true;
}

// Whether the command line asks for JSON, read before parsing so that a
// usage mistake is a JSON document too.
bool WantsJson(const std::vector<std::string>& arguments) {
  // Index 0 is skipped as the program's own name, and the scan stops at --, where options end.
  for (size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
    if (arguments[i] == "--json") return true;
  }
  return false;
}

// Maps an exit status to the error word of the JSON failure object; any status not listed is
// reported as refused.
const char* FailureKind(int status) {
  switch (status) {
    case kExitUsage: return "usage";
    case kExitNoAnswer: return "service_down";
    case kExitTimeout: return "timeout";
    case kExitPeerUnreachable: return "peer_unreachable";
    case kExitItemsFailed: return "items_failed";
    default: return "refused";
  }
}

// The --json form of a failure: one object on standard output, the same
// sentences as on standard error.
void PrintJsonFailure(const Context& context, int status) {
  std::string message;
  // Several failures are joined with semicolons into one message. The code key appears only when a
  // nonzero service code was recorded.
  for (const std::string& failure : context.failures) message += (message.empty() ? "" : "; ") + failure;
  context.out << "{\"error\": " << JsonString(FailureKind(status)) << ", \"status\": " << status;
  if (context.failedCode != 0) context.out << ", \"code\": " << context.failedCode;
  context.out << ", \"message\": " << JsonString(message) << "}\n";
}

const char* PairName(int pair) {
  switch (pair) {
    case qo::PAIR: return "PAIR";
    case qo::WAIT: return "WAIT";
    case qo::ACK: return "ACK";
    default: return "NONE";
  }
}

// Shown from the client's identity, read from the database at startup; no request is sent to the
// service.
int ShowId(Context& context) {
  const LocalIdentity& id = context.client->Identity();
  if (context.invocation.json) {
    context.out << "{\"uuid\": " << JsonString(id.uuid) << ", \"name\": " << JsonString(id.name)
                << ", \"route_port\": " << id.routePort << ", \"pub_port\": " << id.pubPort
                << ", \"broadcast_port\": " << id.broadcastPort << "}\n";
  } else {
    context.out << "uuid:           " << id.uuid << "\nname:           " << TerminalText(id.name)
                << "\nroute port:     " << id.routePort << "\npublish port:   " << id.pubPort
                << "\nbroadcast port: " << id.broadcastPort << "\n";
  }
  return kExitOk;
}


int ShowDevices(Context& context) {
  qo::MsgDeviceShowResponse devices;
  // A failed or unreadable device list ends the command with that answer's status before anything
  // is printed.
  if (CtlAnswer answer = ListDevices(context, devices); answer.status != kExitOk) return context.Fail(answer);
  if (context.invocation.json) {
    context.out << "[";
    for (int i = 0; i < devices.devices_size(); ++i) {
      const qo::DeviceInfo& d = devices.devices(i);
      context.out << (i == 0 ? "" : ", ") << "{\"uuid\": " << JsonString(d.uuid()) << ", \"name\": "
                  << JsonString(d.name()) << ", \"address\": " << JsonString(d.route_uri())
                  << ", \"type\": " << JsonString(qo::DeviceType_Name(d.type()))
                  << ", \"self\": " << JsonBool(d.is_self() == qo::PB_TRUE)
                  << ", \"trusted\": " << JsonBool(d.pair_status() == qo::PAIR)
                  << ", \"online\": " << JsonBool(d.is_online() == qo::PB_TRUE)
                  << ", \"pair\": " << JsonString(PairName(d.pair_status())) << "}";
    }
    context.out << "]\n";
    return kExitOk;
  }
  // Fixed widths up to the name; PAIR is explained in the usage text.
  constexpr int kUuidWidth = 36;
  // UUIDs are 36 characters, so the header lines up with the rows. The name and address columns
  // have no fixed width.
  context.out << std::left << std::setw(kUuidWidth) << "UUID" << "  PAIR  STATE    NAME  ADDRESS\n";
  for (const qo::DeviceInfo& d : devices.devices()) {
    // Pair names are at most four letters and are padded so the STATE column stays aligned.
    context.out << std::left << std::setw(kUuidWidth) << d.uuid() << "  " << std::setw(4) << PairName(d.pair_status())
                << (d.is_online() == qo::PB_TRUE ? "  online " : "  offline") << "  " << TerminalText(d.name())
                << (d.is_self() == qo::PB_TRUE ? " (this device)" : "") << "  " << TerminalText(d.route_uri()) << "\n";
  }
  return kExitOk;
}


int Trust(Context& context) {
  const auto& words = context.invocation.words;
  int status = kExitOk;
  // words[2] may be a uuid, a uuid prefix or a name. words[1] is one of the four verbs, already
  // checked by Run.
  const std::optional<std::string> device = ResolveDevice(context, words[2], status);
  if (!device) return status;
  // Sentences name the peer as the user typed it rather than by its resolved uuid.
  const reasons::SentenceNames names{.peer = words[2], .self = context.client->Identity().name};
  const std::string& verb = words[1];
  CtlAnswer answer;
  // Every verb but revoke waits for the service to hear from the peer.
  if (verb == "request") {
    qo::MsgLinuxTrustPublishRequest request;
    request.set_device_uuid(*device);
    request.set_timeout(context.invocation.timeout);
    answer = context.client->Request(qo::MC_LINUX_TRUST_PUBLISH_REQUEST, &request, CtlClient::kRelayWaitMs);
  } else if (verb == "accept") {
    qo::MsgLinuxTrustRequest request;
    request.set_device_uuid(*device);
    answer = context.client->Request(qo::MC_LINUX_TRUST_REQUEST, &request, CtlClient::kRelayWaitMs);
    qo::MsgLinuxTrustResponse result;
    // Accept succeeds only when the reply decodes and says TRUST_ALLOW. Anything else becomes a
    // refusal worded for the handshake.
    if (answer.status == kExitOk && (!result.ParseFromString(answer.body) || result.trust_result() != qo::TRUST_ALLOW)) {
      answer.status = kExitServiceError;
      answer.message = reasons::TrustRefused(names);
    }
  } else if (verb == "deny") {
    qo::MsgLinuxTrustCancelRequest request;
    request.set_device_uuid(*device);
    answer = context.client->Request(qo::MC_LINUX_TRUST_CANCEL_REQUEST, &request, CtlClient::kRelayWaitMs);
  } else {
    qo::MsgDistrustRequest request;
    request.set_device_uuid(*device);
    answer = context.client->Request(qo::MC_DISTRUST_REQUEST, &request, CtlClient::kRelayWaitMs);
  }
  if (answer.status != kExitOk) {
    // The service's codes for a handshake, in the handshake's words.
    if (answer.error == qo::ZE_NOENT && verb != "revoke") answer.message = reasons::NoTrustRequest(names);
    if (answer.error != 0 && answer.error != qo::ZE_NOENT) answer.message = reasons::ErrorSentence(answer.error, names);
    return context.Fail(answer);
  }
  // In text mode only request prints a line, with the timeout it asked for; the other verbs are
  // silent on success.
  if (context.invocation.json) {
    context.out << "{\"device\": " << JsonString(*device) << ", \"done\": " << JsonString(verb) << "}\n";
  } else if (verb == "request") {
    context.out << TerminalText(reasons::TrustRequested(names, context.invocation.timeout)) << "\n";
  }
  return kExitOk;
}

// The usage on standard output, as asked for: all of it, or one command's.
int ShowHelp(Context& context, const std::vector<std::string>& words) {
  // Help takes at most one topic; with none it prints the full usage.
  if (words.size() > 1) return context.Fail(kExitUsage, reasons::TooManyWords("help", words[1]));
  if (words.empty()) {
    context.out << FullUsage();
    return kExitOk;
  }
  const std::optional<std::string> usage = CommandUsage(words.front());
  if (!usage) return context.Fail(kExitUsage, reasons::UnknownHelpTopic(words.front()));
  context.out << *usage;
  return kExitOk;
}

int Run(Context& context, const std::vector<std::string>& arguments) {
  std::string mistake;
  if (!Parse(arguments, context.invocation, mistake)) return context.Fail(kExitUsage, mistake);
  const std::vector<std::string>& words = context.invocation.words;
  // --help wins over everything else. An unknown or missing command gives the full usage rather
  // than a mistake.
  if (context.invocation.help) {
    // `morvexctl trust --help` is `morvexctl help trust`.
    if (words.empty() || !CommandUsage(words.front())) return ShowHelp(context, {});
    return ShowHelp(context, {words.front()});
  }
  if (words.empty()) return context.Fail(kExitUsage, reasons::NoCommand());
  // help is handled before the table, so its topic words are counted by ShowHelp and not by the
  // command limits below.
  if (words.front() == "help") return ShowHelp(context, {words.begin() + 1, words.end()});
  // minWords and maxWords count the command name, so trust request laptop is three words.
  struct Command {
    int (*run)(Context&);
    size_t minWords;  // the command's name included
    size_t maxWords;
    std::set<std::string> verbs = {};  // the second word, for commands that have one
  };
  // Built once per process; pause and resume share one function.
  static const std::map<std::string, Command> kCommands = {
      {"id", {ShowId, 1, 1}},
      {"devices", {ShowDevices, 1, 1}},
      {"trust", {Trust, 3, 3, {"request", "accept", "deny", "revoke"}}},
      {"folders", {ShowFolders, 1, 1}},
      {"folder", {Folder, 3, 3, {"add", "remove"}}},
      {"remote-folders", {ShowRemoteFolders, 2, 2}},
      {"remote-roots", {ShowRemoteRoots, 2, 2}},
      {"remote-ls", {ShowRemoteListing, 3, 3}},
      {"remote-folder", {AddRemoteFolder, 4, 4, {"add"}}},
      {"link", {Link, 4, 4}},
      {"unlink", {Unlink, 3, 3}},
      {"syncs", {ShowSyncs, 1, 1}},
      {"sync-now", {SyncNow, 1, 2}},
      {"rescan", {Rescan, 1, 1}},
      {"pause", {PauseOrResume, 1, 3}},
      {"resume", {PauseOrResume, 1, 3}},
      {"status", {ShowStatus, 1, 1}},
      {"wait", {Wait, 1, 2}},
      {"events", {ShowEvents, 1, 1}},
      {"config", {Config, 2, 4, {"get", "set"}}},
      {"versions", {ShowVersions, 2, 2}},
      {"restore", {Restore, 2, 2}},
  };
  const auto found = kCommands.find(words.front());
  if (found == kCommands.end()) return context.Fail(kExitUsage, reasons::UnknownCommand(words.front()));
  const Command& command = found->second;
  const size_t count = words.size();
  // The verb is checked only when there is a second word. So trust alone fails below as a missing
  // argument named trust, not as an unknown verb.
  const bool hasVerb = !command.verbs.empty() && count >= 2;
  if (hasVerb && command.verbs.count(words[1]) == 0) {
    return context.Fail(kExitUsage, reasons::UnknownVerb(words.front(), words[1]));
  }
  const std::string name = hasVerb ? words[0] + " " + words[1] : words[0];
  if (count < command.minWords) return context.Fail(kExitUsage, reasons::MissingArgument(name));
  // The mistake names the first extra word. For id extra, two words exceed the maximum of 1, so
  // words[1], extra, is named.
  if (count > command.maxWords) return context.Fail(kExitUsage, reasons::TooManyWords(name, words[command.maxWords]));
  // Each of these options belongs to a single command; given with any other command it is a usage
  // mistake, not silently ignored.
  if (context.invocation.follow && words.front() != "events") {
    return context.Fail(kExitUsage, reasons::OptionNotForCommand("--follow", name));
  }
  if (context.invocation.keep && words.front() != "versions") {
    return context.Fail(kExitUsage, reasons::OptionNotForCommand("--keep", name));
  }
  if (context.invocation.at && words.front() != "restore") {
    return context.Fail(kExitUsage, reasons::OptionNotForCommand("--at", name));
  }
  // Config's word checks depend on which setting is named, so they run here before anything is
  // read. Get and Set rely on them having passed.
  if (words.front() == "config") {
    if (const std::string configMistake = ConfigMistake(words); !configMistake.empty()) {
      return context.Fail(kExitUsage, configMistake);
    }
  }
  // The identity is read only after every usage check, so a mistyped command fails without opening
  // the database. The client is built once from the moved identity.
  std::string error;
  std::optional<LocalIdentity> identity = ReadLocalIdentity(context.invocation.metadir, error);
  if (!identity) return context.Fail(error);
  context.client.emplace(std::move(*identity));
  return command.run(context);
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // The context starts with no client and no failures; Run creates the client only for a valid
  // command.
  Context context{Invocation{}, out, err, std::nullopt, {}, 0};
  context.invocation.json = WantsJson(arguments);
  const int status = Run(context, arguments);
  // On failure in JSON mode, one error object follows whatever the command already printed.
  if (status != kExitOk && context.invocation.json) PrintJsonFailure(context, status);
  return status;
}

}  // namespace morvex::ctl
