#include "core/LogFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace morvex::core {
namespace {

// "YYYYMMDD" of the local day of `when`.
std::string LocalDay(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &local);
  return day;
}

platform::UniqueFd OpenForAppend(const std::string& path) {
  return platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
}

}  // namespace

std::string DailyLogFileName(std::time_t when) { return "Morvex-" + LocalDay(when) + ".log"; }

std::string RotatedLogFileName(std::time_t when) { return "Morvex-" + LocalDay(when) + ".1.log"; }

std::vector<std::string> PruneOldLogFiles(const std::string& dir, std::chrono::system_clock::time_point now,
                                          int keepDays) {
  namespace fs = std::filesystem;
  const std::time_t limit = std::chrono::system_clock::to_time_t(now - std::chrono::hours(24) * keepDays);
  std::vector<std::string> removed;
  std::error_code error;
  // Never throws: it runs inside the log sink, on any logging thread.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    const bool logName = name.rfind("Morvex", 0) == 0 && name.size() >= 10 && name.ends_with(".log");
    // lstat: a link is never followed out of the folder, nor removed.
    struct stat info {};
    if (!logName || ::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (info.st_mtime >= limit) continue;
    if (::unlink(entry.path().c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

DailyLogFile::DailyLogFile(std::string dir, int64_t capBytes) : dir_(std::move(dir)), capBytes_(capBytes) {}

void DailyLogFile::Append(std::time_t when, std::string_view line, const NoteLine& noteLine) {
  std::lock_guard lock(mutex_);
  const std::string name = DailyLogFileName(when);
  if (name != name_) Open(name);
  if (!file_.Valid()) return;  // nowhere to write; standard error still has the warnings
  // The size on disk, not a count of our own: other processes append too.
  struct stat info {};
  if (::fstat(file_.Get(), &info) == 0 && info.st_size >= capBytes_) Rotate(when, noteLine);
  if (!file_.Valid()) return;
  // One write per line: O_APPEND keeps lines of several writers whole.
  (void)!::write(file_.Get(), line.data(), line.size());
}

std::string DailyLogFile::Path() {
  std::lock_guard lock(mutex_);
  return dir_ + "/" + (name_.empty() ? DailyLogFileName(std::time(nullptr)) : name_);
}

void DailyLogFile::Open(const std::string& name) {
  if (!name_.empty()) PruneOldLogFiles(dir_, std::chrono::system_clock::now());
  name_ = name;
  file_ = OpenForAppend(dir_ + "/" + name);
}

void DailyLogFile::Rotate(std::time_t when, const NoteLine& noteLine) {
  const std::string path = dir_ + "/" + name_;
  platform::UniqueFd full = std::move(file_);
  // Held until the fresh file is in place: a writer of another process
  // that waits here finds the name moved on and only reopens it.
  ::flock(full.Get(), LOCK_EX);
  struct stat mine {};
  struct stat named {};
  const bool stillNamed = ::fstat(full.Get(), &mine) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                          mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
  if (stillNamed) {
    const std::string rotated = RotatedLogFileName(when);
    if (::rename(path.c_str(), (dir_ + "/" + rotated).c_str()) != 0) {
      // A file that cannot be moved aside would only grow: nothing more
      // goes to it today (file_ stays closed until the next day's name).
      ::flock(full.Get(), LOCK_UN);
      return;
    }
    file_ = OpenForAppend(path);
    if (file_.Valid()) {
      const std::string note = name_ + " reached " + std::to_string(capBytes_) + " bytes: its lines so far are in " +
                               rotated + ", which replaced the earlier ones of the day";
      const std::string text = noteLine ? noteLine(note) : note + "\n";
      (void)!::write(file_.Get(), text.data(), text.size());
    }
  } else {
    file_ = OpenForAppend(path);  // another writer rotated it
  }
  ::flock(full.Get(), LOCK_UN);
}

}  // namespace morvex::core
