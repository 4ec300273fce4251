// The fingerprint helper thread of a rescan, alone (no ZeroMQ), so that it
// runs under ThreadSanitizer too.
#include "index/FingerprintAhead.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "index/FingerPrint.h"

namespace morvex::index {
namespace {

// The helper thread's answers come in order, through a ring smaller than
// the run; a cancel asked while a file holds the helper up stops it.
TEST(FingerprintAhead, AnswersInOrderAndStopsWhenCancelled) {
  const size_t count = 3 * CFingerprintAhead::kAhead + 7;
  {
    CFingerprintAhead ahead(count, [](size_t i, CCancleCacuSha1&) -> std::optional<std::string> {
      if (i % 5 == 0) return std::nullopt;
      return std::to_string(i);
    });
    for (size_t i = 0; i < count; ++i) {
      const auto answer = ahead.Take([] { return false; });
      ASSERT_EQ(answer, i % 5 == 0 ? std::nullopt : std::optional<std::string>(std::to_string(i))) << i;
    }
  }
  CFingerprintAhead stuck(10, [](size_t, CCancleCacuSha1& cancel) -> std::optional<std::string> {
    while (!cancel.IsCancel(0)) std::this_thread::yield();  // a file that takes forever, read block by block
    return std::string(kSha1Cancelled);
  });
  int asked = 0;
  EXPECT_EQ(stuck.Take([&] { return ++asked == 2; }), kSha1Cancelled);
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace morvex::index
