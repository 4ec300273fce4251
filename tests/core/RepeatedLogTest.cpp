#include "core/RepeatedLog.h"

#include <gtest/gtest.h>

namespace morvex::core {
namespace {

TEST(RepeatedLog, OneLinePerKeyAndMinuteThenTheCountHeldBack) {
  RepeatedLog log;
  const auto start = RepeatedLog::Clock::now();
  const auto at = [&](int seconds) { return start + std::chrono::seconds(seconds); };
  struct Case {
    const char* key;
    int second;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"decrypt 10.0.0.9", 0, ""},
      {"decrypt 10.0.0.9", 1, std::nullopt},
      {"decrypt 10.0.0.7", 2, ""},  // another key has its own minute
      {"decrypt 10.0.0.9", 59, std::nullopt},
      {"decrypt 10.0.0.9", 60, " (repeated 2 times)"},
      {"decrypt 10.0.0.9", 121, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(log.Admit(c.key, at(c.second)), c.expected) << c.key << " at " << c.second;
}

// Every request naming another made-up source must not buy a line: beyond
// kMaxKeys sources in one minute, the rest share one line a minute.
TEST(RepeatedLog, DistinctKeysBeyondTheTableShareOneLineAMinute) {
  RepeatedLog log;
  const auto start = RepeatedLog::Clock::now();
  const auto linesFor = [&](int keys, int second) {
    int lines = 0;
    for (int i = 0; i < keys; ++i) {
      lines += log.Admit("decrypt 10." + std::to_string(second) + "." + std::to_string(i),
                         start + std::chrono::seconds(second))
                   .has_value();
    }
    return lines;
  };
  constexpr int kFlood = 10000;
  EXPECT_EQ(linesFor(kFlood, 0), static_cast<int>(RepeatedLog::kMaxKeys) + 1);
  EXPECT_EQ(linesFor(kFlood, 30), 0);  // table full, the shared line spent
  // A minute on, the quiet keys are forgotten and new ones get lines again.
  EXPECT_EQ(linesFor(kFlood, 61), static_cast<int>(RepeatedLog::kMaxKeys) + 1);
}

}  // namespace
}  // namespace morvex::core
