#include "peer/TrustBook.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvex::peer {
namespace {

using namespace std::chrono_literals;

TEST(TrustBook, OnlyOurOwnUnusedUnexpiredTokenForThatDeviceIsRedeemed) {
  TrustBook book;
  book.RecordIssued("B", "token-for-B", 60s);
  book.RecordIssued("C", "token-for-C", 0s);  // already expired
  EXPECT_TRUE(book.HasOpenIssued("B"));
  EXPECT_FALSE(book.HasOpenIssued("C"));

  struct Case {
    const char* sender;
    const char* token;
    bool accepted;
  };
  const Case cases[] = {
      {"C", "token-for-B", false},  // a third device replays B's token
      {"B", "forged", false},       // not a token we issued
      {"C", "token-for-C", false},  // expired
      {"B", "token-for-B", true},
      {"B", "token-for-B", false},  // replayed after use
  };
  for (const Case& c : cases) EXPECT_EQ(book.Redeem(c.sender, c.token), c.accepted) << c.sender << " " << c.token;
  EXPECT_FALSE(book.HasOpenIssued("B"));
}

TEST(TrustBook, PendingRequestsAreTakenOnceAndExpire) {
  TrustBook book;
  book.RecordRequest("A", "a-token", 60s);
  book.RecordRequest("D", "d-token", 1s);
  EXPECT_TRUE(book.HasPendingRequest("A"));
  book.DropRequest("A", "other token");  // a cancel must name the request's own token
  EXPECT_TRUE(book.HasPendingRequest("A"));
  EXPECT_EQ(book.TakeRequest("A"), "a-token");
  EXPECT_FALSE(book.TakeRequest("A"));
  std::this_thread::sleep_for(1100ms);
  EXPECT_FALSE(book.HasPendingRequest("D"));
  EXPECT_FALSE(book.TakeRequest("D"));

  book.RecordIssued("B", "b-token", 60s);
  book.DropIssued("B", "b-token");  // B refused
  EXPECT_FALSE(book.TakeIssued("B"));
}

TEST(TrustBook, HandshakesBeyondTheLimitInAMinuteAreRefused) {
  TrustBook book;
  const auto start = TrustBook::Clock::now();
  const auto admitted = [&](const std::string& device, int count, std::chrono::seconds at) {
    int yes = 0;
    for (int i = 0; i < count; ++i) yes += book.AdmitHandshake(device, start + at);
    return yes;
  };
  EXPECT_EQ(admitted("A", 1000, 0s), TrustBook::kHandshakesPerMinute);
  EXPECT_EQ(admitted("B", 3, 10s), 3);  // another device has its own minute
  EXPECT_EQ(admitted("A", 5, 59s), 0);
  EXPECT_EQ(admitted("A", 1000, 60s), TrustBook::kHandshakesPerMinute);

  // Made-up devices beyond the table wait for a minute to end.
  for (size_t i = 2; i < TrustBook::kMaxHandshakeSources; ++i) {
    ASSERT_TRUE(book.AdmitHandshake("device " + std::to_string(i), start + 61s));
  }
  EXPECT_FALSE(book.AdmitHandshake("one too many", start + 61s));
  EXPECT_EQ(admitted("B", 1, 61s), 1);  // a device with a running minute goes on
  EXPECT_TRUE(book.AdmitHandshake("one too many", start + 71s));  // B's minute from 10 s is over
}

}  // namespace
}  // namespace morvex::peer
