#include "index/DirChangeHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace morvex::index {
namespace {

using namespace std::chrono_literals;
using Clock = CQoDirChangeHandler::Clock;

// A handler on a clock the test moves, counting the wake-ups it asks for.
struct Handler {
  explicit Handler(FlushTiming timing)
      : handler(1, "/t", timing, [this](std::chrono::milliseconds within) { wakes.push_back(within); },
                [this] { return now; }) {}
  std::vector<std::string> TakeDueAfter(Clock::duration elapsed) {
    now = start + elapsed;
    return handler.TakeDue(now);
  }
  Clock::time_point start = Clock::time_point() + 1h;
  Clock::time_point now = start;
  std::vector<std::chrono::milliseconds> wakes;
  CQoDirChangeHandler handler;
};

TEST(DirChangeHandler, ChangesGoOnceTheTreeIsQuietNotAtTheCap) {
  Handler h(FlushTiming{200ms, 1h});
  h.handler.OnAdded("/t/a");
  h.now += 150ms;
  h.handler.OnModified("/t/a");  // the quiet time starts again
  EXPECT_EQ(h.wakes, std::vector<std::chrono::milliseconds>{200ms});  // asked once, by the first change
  EXPECT_EQ(h.TakeDueAfter(349ms), std::vector<std::string>{});
  EXPECT_EQ(h.handler.NextDue(), h.start + 350ms);
  EXPECT_EQ(h.TakeDueAfter(350ms), std::vector<std::string>{"/t/a"});
  EXPECT_EQ(h.handler.NextDue(), std::nullopt);

  // A rename is both paths; after a flush the next change asks again.
  h.handler.OnNameChanged("/t/a", "/t/b");
  EXPECT_EQ(h.wakes.size(), 2u);
  auto renamed = h.TakeDueAfter(550ms);
  std::sort(renamed.begin(), renamed.end());
  EXPECT_EQ(renamed, (std::vector<std::string>{"/t/a", "/t/b"}));

  h.handler.OnChangesLost();
  EXPECT_EQ(h.wakes.back(), 0ms);
  EXPECT_TRUE(h.handler.TakeChangesLost());
  EXPECT_FALSE(h.handler.TakeChangesLost());
}

// A file written every 100 ms for 5 s is never quiet for 200 ms: it still
// goes every 2 s, once per flush however often it was written.
TEST(DirChangeHandler, ChangesThatNeverPauseGoAtTheCap) {
  Handler h(FlushTiming{200ms, 2s});
  std::vector<std::pair<Clock::duration, std::vector<std::string>>> flushes;
  for (auto at = 0ms; at <= 5000ms; at += 100ms) {
    if (auto paths = h.TakeDueAfter(at); !paths.empty()) flushes.emplace_back(at, std::move(paths));
    h.handler.OnModified("/t/growing");
  }
  const std::vector<std::string> once = {"/t/growing"};
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[0], std::make_pair(Clock::duration(2000ms), once));
  EXPECT_EQ(flushes[1], std::make_pair(Clock::duration(4000ms), once));  // 2 s after the first change after it
  EXPECT_EQ(h.handler.NextDue(), h.start + 5200ms);  // once the writes stop, the quiet time decides
}

}  // namespace
}  // namespace morvex::index
