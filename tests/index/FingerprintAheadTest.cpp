// The fingerprint workers of a rescan, alone (no ZeroMQ), so that they run
// under ThreadSanitizer too.
#include "index/FingerprintAhead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "index/FingerPrint.h"

namespace morvex::index {
namespace {

using Fingerprint = CFingerprintAhead::Fingerprint;
constexpr size_t kAhead = CFingerprintAhead::kAhead;

// Every worker gets the same callable.
CFingerprintAhead::MakeFingerprint Each(Fingerprint fingerprint) {
  return [fingerprint = std::move(fingerprint)] { return fingerprint; };
}

// A file that takes forever, read block by block until the helper stops it.
std::optional<std::string> Endless(CCancleCacuSha1& cancel) {
  while (!cancel.IsCancel(0)) std::this_thread::yield();
  return std::string(kSha1Cancelled);
}

// The number of workers.
class FingerprintAhead : public ::testing::TestWithParam<size_t> {};

INSTANTIATE_TEST_SUITE_P(Workers, FingerprintAhead, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<size_t>& workers) { return std::to_string(workers.param); });

// The answers come in index order through a ring smaller than the run,
// though later files finish first (even ones take longer); and while the
// taker dawdles no worker reads a file a whole ring ahead of it.
TEST_P(FingerprintAhead, AnswersInOrderWithinTheRing) {
  const size_t count = 3 * kAhead + 7;
  std::atomic<size_t> begun{0};  // Takes begun: never fewer than those made
  std::atomic<bool> beyond{false};
  {
    CFingerprintAhead ahead(
        count,
        Each([&](size_t i, CCancleCacuSha1&) -> std::optional<std::string> {
          if (i >= begun.load() + kAhead) beyond = true;
          if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
          if (i % 5 == 0) return std::nullopt;
          return std::to_string(i);
        }),
        GetParam());
    for (size_t i = 0; i < count; ++i) {
      if (i % kAhead == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the ring fills up
      begun = i + 1;
      const auto answer = ahead.Take([] { return false; });
      ASSERT_EQ(answer, i % 5 == 0 ? std::nullopt : std::optional<std::string>(std::to_string(i))) << i;
    }
  }
  EXPECT_FALSE(beyond);
}

// A cancel asked (on the taker's thread) while files hold every worker up
// stops them all, after some answers were taken.
TEST_P(FingerprintAhead, StopsMidwayWhenCancelled) {
  CFingerprintAhead stuck(
      20,
      Each([](size_t i, CCancleCacuSha1& cancel) -> std::optional<std::string> {
        if (i < 3) return std::to_string(i);
        return Endless(cancel);
      }),
      GetParam());
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(stuck.Take([] { return false; }), std::to_string(i));
  const auto taker = std::this_thread::get_id();
  int asked = 0;
  EXPECT_EQ(stuck.Take([&] {
    EXPECT_EQ(std::this_thread::get_id(), taker);
    return ++asked == 2;
  }),
            kSha1Cancelled);
  EXPECT_EQ(asked, 2);
}

// Destroyed without a cancel while one worker is held up by a file and the
// others wait for room in the full ring: all of them stop.
TEST_P(FingerprintAhead, DestroyedMidway) {
  CFingerprintAhead ahead(
      3 * kAhead,
      Each([](size_t i, CCancleCacuSha1& cancel) -> std::optional<std::string> {
        if (i == kAhead / 2) return Endless(cancel);
        return std::to_string(i);
      }),
      GetParam());
  for (size_t i = 0; i < 5; ++i) ASSERT_EQ(ahead.Take([] { return false; }), std::to_string(i));
}

}  // namespace
}  // namespace morvex::index
