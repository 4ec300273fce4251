#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"

namespace morvex::core {

// The log files of the service: one per local calendar day, appended to by
// every start of that day, kept for kLogKeepDays.
inline constexpr int kLogKeepDays = 14;

// What one day's file may grow to before it is rotated. Every line a
// stranger can cause is throttled, but a bound that holds whatever the
// lines are keeps the disk safe from a flood nobody foresaw: a day holds at
// most about twice this (its file and the one rotated before it), and
// kLogKeepDays days about 1.8 GiB. A busy day of a healthy service writes a
// few megabytes.
inline constexpr int64_t kLogDayCapBytes = int64_t{64} << 20;

// "Morvex-YYYYMMDD.log" for the local day of `when`.
std::string DailyLogFileName(std::time_t when);

// "Morvex-YYYYMMDD.1.log": the day's earlier lines once its file reached
// the cap.
std::string RotatedLogFileName(std::time_t when);

// Removes from `dir` the regular files named Morvex*.log (today's kind, its
// rotated ".1.log" and the older one-per-start kind) last written more
// than `keepDays` days before `now`; nothing else in the folder is touched.
// Returns the names removed. Never throws.
std::vector<std::string> PruneOldLogFiles(const std::string& dir, std::chrono::system_clock::time_point now,
                                          int keepDays = kLogKeepDays);

// Appends log lines to the day's file in one folder, opened with O_APPEND
// so that several processes of one profile (a restart waiting for its
// predecessor) can share it, one write per line keeping lines whole. A new
// day opens a new file and prunes the old ones. A file that reached
// `capBytes` is renamed over the day's ".1.log" (the oldest lines go) and a
// fresh one started with a line saying so; the writers of other processes
// find their file renamed and follow to the fresh one.
//
// Threads: any; mutex_ serialises them. Processes: a rotation holds an
// exclusive flock(2) on the full file, which every writer of that day has
// open, so two writers cannot both rotate it.
class DailyLogFile {
 public:
  // Turns the text of the rotation notice into a whole line, newline
  // included (the sink gives it the log's own line format).
  using NoteLine = std::function<std::string(const std::string& note)>;

  explicit DailyLogFile(std::string dir, int64_t capBytes = kLogDayCapBytes);

  // Appends `line` (newline included) to the file of `when`'s day.
  void Append(std::time_t when, std::string_view line, const NoteLine& noteLine = {});

  // The file written to now, or today's when nothing was written yet.
  std::string Path();

 private:
  void Open(const std::string& name);
  void Rotate(std::time_t when, const NoteLine& noteLine);

  const std::string dir_;
  const int64_t capBytes_;
  std::mutex mutex_;
  // Guarded by mutex_.
  std::string name_;
  platform::UniqueFd file_;
};

}  // namespace morvex::core
