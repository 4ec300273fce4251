/*
 * Decides per event whether it gets a history row or is folded into a count. Each (kind, source)
 * pair needs a minute of quiet since its last row, and all sources together get at most
 * kRowsPerMinute rows in a fixed minute window that starts at the first event after a quiet
 * minute.
 */
#include "events/EventGate.h"

namespace morvex::events {

std::optional<int64_t> EventGate::Admit(int kind, const std::string& source, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto quiet = [&](const std::optional<Clock::time_point>& since) { return !since || now - *since >= kWindow; };
  if (quiet(minuteStart_)) {
    minuteStart_ = now;
    rowsThisMinute_ = 0;
  }
  const auto key = std::make_pair(kind, source);
  auto it = sources_.find(key);
  if (it == sources_.end()) {
    if (sources_.size() >= kMaxSources) {
      // Folded counts of sources quiet for a minute are lost with them.
      std::erase_if(sources_, [&](const auto& item) { return quiet(item.second.lastRow); });
    }
    if (sources_.size() >= kMaxSources) return std::nullopt;
    it = sources_.emplace(key, Source{}).first;
  }
  Source& entry = it->second;
  // For example, a row at t=0 and another event at t=30 s return nothing and fold 1; an event at
  // t=61 s returns 1 and resets the fold.
  if (!quiet(entry.lastRow) || rowsThisMinute_ >= kRowsPerMinute) {
    ++entry.folded;
    return std::nullopt;
  }
  ++rowsThisMinute_;
  entry.lastRow = now;
  return std::exchange(entry.folded, 0);
}

size_t EventGate::SourcesHeld() {
  std::lock_guard lock(mutex_);
  return sources_.size();
}

}  // namespace morvex::events
