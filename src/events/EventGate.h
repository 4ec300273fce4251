#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace morvex::events {

// Keeps the events that a stranger or a peer can repeat (trust requests,
// refused keys, another sync password) from replacing the history: each
// source gets at most one row a minute, and all of them together
// kRowsPerMinute; what is held back is folded into that source's next
// row ("N more trust requests from X"). The history keeps the newest 1,000
// rows, so at kRowsPerMinute a flood takes 100 minutes, rather than the
// 2.5 s of a row per request, to push the other rows out.
//
// A folded count waits for the source's next row: nothing is written for
// a source that went quiet.
//
// Threads: any; mutex_ guards the table.
class EventGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};
  // Rows a minute for every source together: ten devices asking for trust
  // at once is already more than a user takes in.
  static constexpr int kRowsPerMinute = 10;
  // Sources counted at once: when the table is full, the sources without
  // a row in the last minute are forgotten with what they had folded, and
  // while it is still full, events of new sources are dropped uncounted (a
  // flood of made-up sources).
  static constexpr size_t kMaxSources = 1024;

  // One event of `kind` from `source` at `now`: nothing when it is folded
  // (no row, no line), otherwise how many of that source's events were
  // folded since its last row (the row stands for those too).
  std::optional<int64_t> Admit(int kind, const std::string& source, Clock::time_point now = Clock::now());

  // The sources counted now (at most kMaxSources).
  size_t SourcesHeld();

 private:
  struct Source {
    std::optional<Clock::time_point> lastRow;
    int64_t folded = 0;
  };

  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::pair<int, std::string>, Source> sources_;
  std::optional<Clock::time_point> minuteStart_;
  int rowsThisMinute_ = 0;
};

}  // namespace morvex::events
