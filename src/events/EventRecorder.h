#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "core/BroadcastService.h"
#include "core/LogThrottle.h"
#include "events/EventGate.h"
#include "events/EventHistory.h"

namespace morvex::events {

// Keeps the broadcasts the user should be able to look back on in the
// Event table, and says a trust request of us on the service's terminal and
// in the log, with the command that accepts it. The events others can
// repeat go through an EventGate first: at most a row a minute per source
// and kRowsPerMinute in all, the rest folded into the next row.
//
// It has no handler: rows are written on the broadcasting thread, so that
// a history read right after a pass already holds that pass's events and
// nothing depends on the main loop running. It writes while the broadcast
// service's lock is held, so nobody may broadcast while holding the store's
// write lock (no observer or batch step does today).
class CEventRecorder final : public core::CBroadcastReceiver {
 public:
  // Registers for every recorded code; `terminal` gets the trust request
  // lines (the service's standard output).
  explicit CEventRecorder(std::ostream& terminal);
  ~CEventRecorder() override;

  bool OnReceive(int code, const std::any& parameter) override;

 private:
  std::ostream& terminal_;
  EventGate gate_;
  core::LogThrottle appendFailed_;
};

// The row a broadcast becomes at time `now`; nothing for a code that is not
// recorded or a parameter of another type.
std::optional<EventRow> ToEventRow(int code, const std::any& parameter, int64_t now);

// The line a trust request prints, naming the command that accepts it: in
// English for the log, translated for the terminal. The name is shown
// escaped (core::PrintableText); a name that needs escapes is no word to
// type, so the command names the device by `deviceUuid` then.
std::string TrustRequestNotice(const std::string& deviceName, bool translated = false,
                               const std::string& deviceUuid = {});

// The text of a row that also stands for `folded` events the gate held
// back: "N more trust requests from NAME", or the row's own text with
// " (N more)".
std::string FoldedText(int code, const std::string& text, const std::string& deviceName, int64_t folded);

// The line printed when discovery datagrams from `address` are sealed with
// another sync password.
std::string OtherPasswordNotice(const std::string& address, bool translated = false);

// A limit that leaves room for every other inotify user (they fit in
// `limit` today) and for `needed` more watches, rounded up to 1024.
int64_t SuggestedWatchLimit(int64_t limit, int64_t needed);

// The notice of a tree at the inotify watch limit: what happened, what the
// service does instead, and the commands that raise the limit now and after
// a reboot.
std::string WatchLimitNotice(const core::WatchLimitEvent& event, bool translated = false);

}  // namespace morvex::events
