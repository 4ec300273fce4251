#include "aux/HttpGet.h"

#include <gtest/gtest.h>

#include "aux/LoopbackHttpServer.h"
#include "aux/UsageReport.h"

namespace morvex::aux {
namespace {

// Limits that none of the cases below reaches unless it is the one named.
constexpr HttpLimits kRoomy{.maxBytes = 1 << 20, .timeoutMs = 120000, .minBytesPerSecond = 1, .slowSeconds = 120};

HttpLimits With(HttpLimits limits, int64_t maxBytes, long timeoutMs, long minBytesPerSecond, long slowSeconds) {
  if (maxBytes > 0) limits.maxBytes = maxBytes;
  if (timeoutMs > 0) limits.timeoutMs = timeoutMs;
  if (minBytesPerSecond > 0) limits.minBytesPerSecond = minBytesPerSecond;
  if (slowSeconds > 0) limits.slowSeconds = slowSeconds;
  return limits;
}

class HttpGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Running());
    server_.Put("file", "hello");
    server_.Put("endless.endless", "");
    server_.Put("drip.drip", "");
    server_.Put("huge.huge", std::to_string(int64_t{3} << 30));
  }
  HttpResult Get(const std::string& path, const HttpLimits& limits, std::string& body) const {
    HttpOptions options;
    options.agent = "test";
    options.limits = limits;
    return HttpGetText(server_.Origin() + path, options, body);
  }

  test::LoopbackHttpServer server_;
};

TEST_F(HttpGetTest, EveryTransferEndsAtTheLimitItHits) {
  struct Case {
    const char* name;
    const char* path;
    HttpLimits limits;
    HttpEnd end;
    int64_t received;  // -1: whatever came before the limit
  };
  const Case cases[] = {
      {"a whole file", "/file", kRoomy, HttpEnd::kComplete, 5},
      {"a missing file", "/none", kRoomy, HttpEnd::kHttpStatus, 0},
      {"an endless body stops at the cap", "/endless", With(kRoomy, 100000, 0, 0, 0), HttpEnd::kTooLarge, 100000},
      {"an announced length over the cap is not read", "/huge", kRoomy, HttpEnd::kTooLarge, 0},
      {"a drip stops at the minimum rate", "/drip", With(kRoomy, 0, 0, 1024, 2), HttpEnd::kTooSlow, -1},
      {"a drip above the rate stops at the time limit", "/drip", With(kRoomy, 0, 3000, 0, 0), HttpEnd::kTimedOut, -1},
  };
  for (const Case& c : cases) {
    std::string body;
    const HttpResult result = Get(c.path, c.limits, body);
    EXPECT_EQ(result.end, c.end) << c.name << ": " << HttpEndText(result.end);
    EXPECT_EQ(result.ok, c.end == HttpEnd::kComplete) << c.name;
    EXPECT_EQ(static_cast<int64_t>(body.size()), result.received) << c.name;
    EXPECT_LE(result.received, c.limits.maxBytes) << c.name;
    if (c.received >= 0) {
      EXPECT_EQ(result.received, c.received) << c.name;
    }
  }
}

TEST_F(HttpGetTest, AUseWithoutLimitsIsNotMade) {
  std::string body;
  EXPECT_EQ(Get("/file", HttpLimits{}, body).end, HttpEnd::kNoConnection);
  EXPECT_TRUE(server_.Requests().empty());
}

// The statistics host's answer is read up to its cap and no further, and
// a host that drips is given up at the report's minimum rate.
TEST_F(HttpGetTest, TheReportsLimitsHoldAgainstAnEndlessOrDrippingHost) {
  std::string body;
  HttpResult result = Get("/endless", kReportLimits, body);
  EXPECT_EQ(result.end, HttpEnd::kTooLarge);
  EXPECT_EQ(result.received, kReportLimits.maxBytes);
  result = Get("/drip", kReportLimits, body);
  EXPECT_EQ(result.end, HttpEnd::kTooSlow) << HttpEndText(result.end);
}

}  // namespace
}  // namespace morvex::aux
