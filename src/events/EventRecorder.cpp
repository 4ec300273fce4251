/*
 * Turns the listed broadcasts into history rows and, for some kinds, into terminal and log
 * notices. OnReceive converts the parameter with ToEventRow, passes repeatable kinds through the
 * gate, appends the row, then prints. It registers itself for each code in its constructor and
 * unregisters in its destructor.
 */
#include "events/EventRecorder.h"

#include <glog/logging.h>

#include <ctime>

#include "core/PrintableText.h"
#include "core/StringPrintf.h"
#include "core/Text.h"
#include "device/DeviceQueries.h"
#include "Morvex.pb.h"

namespace morvex::events {
namespace {

// The codes registered for; each one has a case in ToEventRow.
constexpr int kRecordedCodes[] = {core::BM_CONFLICT_COPY,  core::BM_INVALID_NAME,         core::BM_DELETE_APPLIED,
                                  core::BM_TRUST_REQUEST, core::BM_TRUSTED_KEY_MISMATCH, core::BM_PASS_FAILED,
                                  core::BM_OTHER_PASSWORD, core::BM_WATCH_LIMIT};

std::string QuotedForShell(const std::string& word) {
  // Words with none of these characters are returned as they are; an empty word becomes ''.
  if (!word.empty() && word.find_first_of(" \t'\"\\$`!*?[]{}()<>|&;#~") == std::string::npos) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single quote ends the quoting, adds an escaped quote, and starts quoting again: it's
      // becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

CEventRecorder::CEventRecorder(std::ostream& terminal) : terminal_(terminal) {
  for (int code : kRecordedCodes) core::CBroadcastService::Instance().Register(code, this);
}

CEventRecorder::~CEventRecorder() {
  for (int code : kRecordedCodes) core::CBroadcastService::Instance().Unregister(code, this);
}

bool CEventRecorder::OnReceive(int code, const std::any& parameter) {
  std::optional<EventRow> row = ToEventRow(code, parameter, std::time(nullptr));
  // False when the parameter is not of the type expected for the code; the event is then neither
  // stored nor printed.
  if (!row) return false;
  // The uuid stays the shown name unless this is a trust request, the only kind for which a device
  // name is looked up.
  std::string name = row->deviceUuid;
  if (code == core::BM_TRUST_REQUEST) device::DeviceName(row->deviceUuid, name);
  // What others can repeat passes the gate: a folded event writes and
  // prints nothing, and the next row of its source counts it.
  if (code == core::BM_TRUST_REQUEST || code == core::BM_TRUSTED_KEY_MISMATCH || code == core::BM_OTHER_PASSWORD) {
    // Other-password events carry no device uuid, so their source is the address kept in the text.
    const std::string& source = code == core::BM_OTHER_PASSWORD ? row->text : row->deviceUuid;
    const std::optional<int64_t> folded = gate_.Admit(code, source);
    // A folded event still counts as handled.
    if (!folded) return true;
    // A count of 0 leaves the text as it is.
    if (*folded > 0) row->text = FoldedText(code, row->text, name, *folded);
  }
  // A failed append logs a warning through appendFailed_, and the notices below are still printed.
  if (!AppendEvent(*row)) {
    if (const auto skipped = appendFailed_.Occur()) {
      LOG(WARNING) << "Could not record event " << KindName(code) << " in the history"
                   << core::LogThrottle::Repeated(*skipped);
    }
  }
  // Trust requests go to the terminal translated and to the log untranslated.
  if (code == core::BM_TRUST_REQUEST) {
    terminal_ << TrustRequestNotice(name, true, row->deviceUuid) << std::endl;
    LOG(WARNING) << TrustRequestNotice(name, false, row->deviceUuid);
  } else if (code == core::BM_OTHER_PASSWORD) {
    terminal_ << OtherPasswordNotice(core::PrintableText(row->text), true) << std::endl;
  } else if (code == core::BM_WATCH_LIMIT) {
    const auto event = core::ParameterAs<core::WatchLimitEvent>(parameter);
    terminal_ << WatchLimitNotice(event, true) << std::endl;
    LOG(WARNING) << WatchLimitNotice(event);
  }
  return true;
}

// Fills the time and kind, then the uuid and text from a parameter of the type for that code; any
// other type, or an unknown code, gives nothing.
std::optional<EventRow> ToEventRow(int code, const std::any& parameter, int64_t now) {
  EventRow row;
  row.time = now;
  row.kind = code;
  switch (code) {
    case core::BM_CONFLICT_COPY:
    case core::BM_PASS_FAILED:
    case core::BM_INVALID_NAME:
      if (const auto* event = std::any_cast<core::PathEvent>(&parameter)) {
        row.deviceUuid = event->deviceUuid;
        row.text = event->path;
        return row;
      }
      return std::nullopt;
    case core::BM_DELETE_APPLIED:
      if (const auto* event = std::any_cast<core::DeletionsEvent>(&parameter)) {
        row.deviceUuid = event->deviceUuid;
        // For example, 3 deletions in /home/a give "3 in /home/a".
        row.text = std::to_string(event->count) + " in " + event->root;
        return row;
      }
      return std::nullopt;
    case core::BM_TRUST_REQUEST:
      if (const auto* info = std::any_cast<qo::WinTrustInfo>(&parameter)) {
        row.deviceUuid = info->device_uuid();
        // Trust requests store the device uuid and leave the text empty.
        return row;
      }
      return std::nullopt;
    case core::BM_OTHER_PASSWORD:
      if (const auto* event = std::any_cast<core::AddressEvent>(&parameter)) {
        row.text = event->address;
        return row;
      }
      return std::nullopt;
    case core::BM_WATCH_LIMIT:
      if (const auto* event = std::any_cast<core::WatchLimitEvent>(&parameter)) {
        row.text = core::StringPrintf("%s (limit %lld, %lld directories)", event->root.c_str(),
                                      static_cast<long long>(event->limit), static_cast<long long>(event->needed));
        return row;
      }
      return std::nullopt;
    case core::BM_TRUSTED_KEY_MISMATCH:
      if (const auto* event = std::any_cast<core::DeviceKeyEvent>(&parameter)) {
        row.deviceUuid = event->deviceUuid;
        row.text = event->address;
        return row;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string OtherPasswordNotice(const std::string& address, bool translated) {
  constexpr const char* kNotice = core::TrNoop(
      "A device at %s uses another sync password: the two cannot see each other until both use the same one");
  return core::StringPrintf(translated ? core::Tr(kNotice) : kNotice, address.c_str());
}

int64_t SuggestedWatchLimit(int64_t limit, int64_t needed) {
  constexpr int64_t kStep = 1024;
  const int64_t wanted = limit + needed;
  // Rounds the sum up to a multiple of 1024: limit 8192 and 100 needed give 8292, which becomes
  // 9216.
  return (wanted + kStep - 1) / kStep * kStep;
}

std::string WatchLimitNotice(const core::WatchLimitEvent& event, bool translated) {
  constexpr const char* kNotice = core::TrNoop(
      "Out of inotify watches in %s: the limit (fs.inotify.max_user_watches) is %lld and the sync folders hold %lld "
      "directories. Until Morvex restarts, a rescan every 10 minutes finds the changes there. To raise the limit, "
      "run: sudo sysctl fs.inotify.max_user_watches=%lld, and keep it across reboots with the line "
      "'fs.inotify.max_user_watches=%lld' in /etc/sysctl.d/90-morvex-inotify.conf");
  // The same suggested value fills both places in the notice that name the new limit.
  const auto suggested = static_cast<long long>(SuggestedWatchLimit(event.limit, event.needed));
  return core::StringPrintf(translated ? core::Tr(kNotice) : kNotice, event.root.c_str(),
                            static_cast<long long>(event.limit), static_cast<long long>(event.needed), suggested,
                            suggested);
}

std::string TrustRequestNotice(const std::string& deviceName, bool translated, const std::string& deviceUuid) {
  constexpr const char* kNotice =
      core::TrNoop("Device '%s' asks to be trusted. To accept, run: morvexctl trust accept %s");
  const std::string shown = core::PrintableText(deviceName);
  // A name shown escaped is not the name the command must be given: the
  // UUID names the device as well.
  const std::string& word = shown == deviceName ? deviceName : deviceUuid.empty() ? shown : deviceUuid;
  return core::StringPrintf(translated ? core::Tr(kNotice) : kNotice, shown.c_str(), QuotedForShell(word).c_str());
}

std::string FoldedText(int code, const std::string& text, const std::string& deviceName, int64_t folded) {
  if (code == core::BM_TRUST_REQUEST) {
    return core::StringPrintf("%lld more trust requests from %s", static_cast<long long>(folded), deviceName.c_str());
  }
  return core::StringPrintf("%s (%lld more)", text.c_str(), static_cast<long long>(folded));
}

}  // namespace morvex::events
