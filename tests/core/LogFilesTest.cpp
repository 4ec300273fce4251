#include "core/LogFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace morvex::core {
namespace {

using namespace std::chrono_literals;

TEST(LogFiles, OneFilePerLocalDay) {
  std::tm day{};
  day.tm_year = 2026 - 1900;
  day.tm_mon = 0;
  day.tm_mday = 5;
  day.tm_hour = 0;
  day.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&day);
  EXPECT_EQ(DailyLogFileName(midnight), "Morvex-20260105.log");
  EXPECT_EQ(DailyLogFileName(midnight + 23 * 3600 + 3599), "Morvex-20260105.log");
  EXPECT_EQ(DailyLogFileName(midnight + 24 * 3600 + 60), "Morvex-20260106.log");
}

TEST(LogFiles, OnlyLogFilesOlderThanTheKeptDaysAreRemoved) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / ("logfiles-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    std::chrono::hours age;
    bool removed;
  };
  const Case cases[] = {
      {"Morvex-20261101.log", 24h * 15, true},
      {"Morvex-20261126.log", 24h * 14 + 1h, true},
      {"Morvex-20261127.log", 24h * 14 - 1h, false},
      {"Morvex-20261211.log", 0h, false},
      {"Morvex20261101-101010.4242.log", 24h * 30, true},  // the one-per-start kind
      {"Morvex-20261101.1.log", 24h * 15, true},           // a day's rotated lines
      {"Morvex-20261211.1.log", 0h, false},
      {"Morvex.db", 24h * 30, false},
      {"Morvex-20261101.log.gz", 24h * 30, false},
      {"notes.log", 24h * 30, false},
      {"instance.lock", 24h * 30, false},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / c.name) << "line\n";
    const auto written = now - c.age;
    const std::time_t when = std::chrono::system_clock::to_time_t(written);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / c.name).c_str(), times, 0), 0);
  }
  // A folder or a link with a log's name is never removed.
  fs::create_directory(dir / "Morvex-20200101.log");
  fs::create_symlink(dir / "Morvex.db", dir / "Morvex-20200102.log");

  std::vector<std::string> removed = PruneOldLogFiles(dir.string(), now);
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (c.removed) expected.emplace_back(c.name);
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  EXPECT_TRUE(fs::is_directory(dir / "Morvex-20200101.log"));
  EXPECT_TRUE(fs::is_symlink(dir / "Morvex-20200102.log"));
  fs::remove_all(dir);
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two writers (as two processes of one profile) append numbered lines to
// one day's file with a small cap: the day keeps about twice the cap, the
// newest lines in order and none lost but the oldest, and each rotation
// is said once, at the top of the fresh file.
TEST(LogFiles, ADayPastItsCapRotatesAndKeepsTheNewestLines) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / ("logcap-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr int64_t kCap = 1000;
  constexpr int kLines = 500;  // 10 bytes each: five times the cap
  const std::time_t when = std::time(nullptr);
  DailyLogFile first(dir.string(), kCap);
  DailyLogFile second(dir.string(), kCap);
  char line[16];
  for (int i = 1; i <= kLines; ++i) {
    std::snprintf(line, sizeof line, "line %04d\n", i);
    (i % 2 == 0 ? first : second).Append(when, line);
  }

  const fs::path current = dir / DailyLogFileName(when);
  const fs::path rotated = dir / RotatedLogFileName(when);
  ASSERT_TRUE(fs::exists(rotated));
  EXPECT_LE(static_cast<int64_t>(fs::file_size(rotated)), kCap + 10);
  EXPECT_LE(static_cast<int64_t>(fs::file_size(current)), kCap + 200);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

  const std::string note = " reached 1000 bytes: its lines so far are in " + RotatedLogFileName(when);
  const std::vector<std::string> fresh = Lines(current);
  ASSERT_FALSE(fresh.empty());
  EXPECT_NE(fresh.front().find(note), std::string::npos) << fresh.front();
  const auto isNote = [&](const std::string& text) { return text.find(note) != std::string::npos; };
  EXPECT_EQ(std::count_if(fresh.begin(), fresh.end(), isNote), 1);
  std::vector<std::string> kept;
  for (const auto& file : {Lines(rotated), fresh}) {
    for (const std::string& text : file) {
      if (!isNote(text)) kept.push_back(text);
    }
  }
  // Only the oldest lines are gone: what is kept is the end of the run.
  ASSERT_GE(kept.size(), static_cast<size_t>(kCap / 10));
  const int oldest = kLines - static_cast<int>(kept.size()) + 1;
  for (size_t i = 0; i < kept.size(); ++i) {
    std::snprintf(line, sizeof line, "line %04d", oldest + static_cast<int>(i));
    ASSERT_EQ(kept[i], line) << i;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morvex::core
