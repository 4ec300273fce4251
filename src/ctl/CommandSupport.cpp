/*
 * Helpers shared by the ctl commands. They ask the service for its device list and decode answers,
 * pick one device from what a user typed, and turn a typed path into the absolute form the service
 * compares against. They also print rows, either as tab-separated text or as JSON. Each Entry is a
 * row of Fields: PrintListing adds an upper-cased header in text mode and leaves the rows to
 * Print.
 */
#include <cctype>
#include <filesystem>

#include "core/StringPrintf.h"
#include "core/Text.h"
#include "ctl/CommandContext.h"
#include "ctl/Json.h"

namespace morvex::ctl {

// A body is decoded only when the exchange itself succeeded. An answer that fails to parse becomes
// a service error naming the answer's code, so callers never go on with a half-filled message.
CtlAnswer Parsed(CtlAnswer answer, google::protobuf::MessageLite& message) {
  if (answer.status == kExitOk && !message.ParseFromString(answer.body)) {
    answer.status = kExitServiceError;
    answer.message = core::StringPrintf(core::Tr("unreadable answer (code %d)"), answer.code);
  }
  return answer;
}

CtlAnswer ListDevices(Context& context, qo::MsgDeviceShowResponse& devices) {
  return Parsed(context.client->Request(qo::MC_DEVICE_SHOW_REQUEST, nullptr), devices);
}

// An exact uuid wins at once. An empty wanted string is a prefix of every uuid, so it is unique
// only when there is a single device.
DeviceMatch MatchDevice(const qo::MsgDeviceShowResponse& devices, const std::string& wanted) {
  std::vector<std::string> byPrefix;
  std::vector<std::string> byName;
  for (const qo::DeviceInfo& d : devices.devices()) {
    if (d.uuid() == wanted) return {d.uuid(), {}};
    if (d.uuid().rfind(wanted, 0) == 0) byPrefix.push_back(d.uuid());
    if (d.name() == wanted) byName.push_back(d.uuid());
  }
  // A single uuid prefix is preferred, then name matches. With uuids ab12… and ab34… and a device
  // named ab, typing ab gives two prefixes and one name, so the named device is chosen. With no
  // such name, the two prefixes make it ambiguous.
  const std::vector<std::string>& matches = byPrefix.size() == 1 || byName.empty() ? byPrefix : byName;
  if (matches.size() == 1) return {matches.front(), {}};
  return {std::nullopt, matches.empty() ? reasons::NoSuchDevice(wanted) : reasons::AmbiguousDevice(wanted)};
}

// On failure the reason goes through context.Fail and its status is written to status; on success
// status is left as the caller set it.
std::optional<std::string> ResolveDevice(Context& context, const std::string& wanted, int& status) {
  qo::MsgDeviceShowResponse devices;
  if (CtlAnswer answer = ListDevices(context, devices); answer.status != kExitOk) {
    status = context.Fail(answer);
    return std::nullopt;
  }
  DeviceMatch match = MatchDevice(devices, wanted);
  if (!match.uuid) status = context.Fail(match.mistake);
  return std::move(match.uuid);
}

// Relative paths are joined to the working directory and normalised, and trailing slashes are
// dropped except for a lone root, so docs/ typed in /srv becomes /srv/docs. An empty path comes
// back unchanged.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::filesystem::path full(path);
  std::error_code error;
  if (full.is_relative()) full = std::filesystem::current_path(error) / full;
  std::string text = full.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // The service keeps roots with their links resolved, so a folder typed
  // through a link must be resolved the same way to be found. A file keeps
  // its own name (a link there is the file the user means, and a deleted
  // file has nothing to resolve): only the folders above it are resolved.
  const std::filesystem::path plain(text);
  if (std::filesystem::is_directory(plain, error)) {
    if (std::filesystem::path real = std::filesystem::canonical(plain, error); !error) return real.string();
    return text;
  }
  // A path with no folder above it has nothing to resolve. If the parent cannot be resolved, the
  // plain text is kept.
  if (!plain.has_parent_path() || plain.parent_path() == plain) return text;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(plain.parent_path(), error);
  if (error) return text;
  return (folder / plain.filename()).string();
}

void PrintListing(Context& context, const Entry& columns, const std::vector<Entry>& entries) {
  if (!context.invocation.json) {
    for (size_t i = 0; i < columns.size(); ++i) {
      std::string name = columns[i].key;
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      context.out << (i == 0 ? "" : "\t") << name;
    }
    context.out << "\n";
  }
  Print(context, entries);
}

// In JSON, a field with raw json text is written as is, a number unquoted and anything else
// quoted, and list wraps the objects in brackets. Fields name a and number port 22 print {"name":
// "a", "port": 22}.
void Print(Context& context, const std::vector<Entry>& entries, bool list) {
  if (!context.invocation.json) {
    for (const Entry& entry : entries) {
      for (size_t i = 0; i < entry.size(); ++i) context.out << (i == 0 ? "" : "\t") << TerminalText(entry[i].text);
      context.out << "\n";
    }
    return;
  }
  context.out << (list ? "[" : "");
  for (size_t e = 0; e < entries.size(); ++e) {
    context.out << (e == 0 ? "{" : ", {");
    for (size_t i = 0; i < entries[e].size(); ++i) {
      const Field& field = entries[e][i];
      context.out << (i == 0 ? "" : ", ") << JsonString(field.key) << ": "
                  << (field.json != nullptr ? std::string(field.json)
                      : field.number        ? field.text
                                            : JsonString(field.text));
    }
    context.out << "}";
  }
  context.out << (list ? "]\n" : "\n");
}

}  // namespace morvex::ctl
