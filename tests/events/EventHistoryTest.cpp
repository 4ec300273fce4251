/*
 * Tests the event history and what feeds it. AppendEvent and EventsAfter keep a capped table of
 * rows whose ids keep rising. A CEventRecorder, while it lives, turns broadcasts into rows and
 * prints some of them to the stream it was given. EventGate decides per kind and source whether a
 * broadcast gets a row or is folded into the next one. The notice builders form the printed text.
 * Fixture tests run against store::StoreFixture's database; the TEST cases need none.
 */
#include "events/EventHistory.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

#include "events/EventGate.h"

#include "core/BroadcastService.h"
#include "events/EventRecorder.h"
#include "Morvex.pb.h"
#include "store/StoreFixture.h"
#include "support/LogCapture.h"

namespace morvex::events {
namespace {

class EventHistoryTest : public store::StoreFixture {};

// Appending kHistoryLimit + 5 rows drops the five oldest: ids 1 to 1005 were written, and /f6
// through /f1005 remain, so the cap removes from the front and never renumbers.
TEST_F(EventHistoryTest, KeepsOnlyTheNewestThousand) {
  for (int i = 1; i <= kHistoryLimit + 5; ++i) {
    ASSERT_TRUE(AppendEvent({0, i, core::BM_INVALID_NAME, "", "/f" + std::to_string(i)}));
  }
  const std::vector<EventRow> rows = EventsAfter(0);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kHistoryLimit));
  EXPECT_EQ(rows.front().text, "/f6");
  EXPECT_EQ(rows.back().text, "/f1005");
  EXPECT_EQ(rows.back().id, kHistoryLimit + 5);
  // EventsAfter(n) returns the rows with an id above n, here 1004 and 1005, which is how a
  // follower reads only what is new.
  EXPECT_EQ(EventsAfter(kHistoryLimit + 3).size(), 2u);  // what --follow reads
}

// The inner scope ends the recorder before the broadcast below, which must leave no row;
// BM_FILES_DONE leaves none either, so eight recorded broadcasts give seven rows. Only the trust
// request, the other password and the watch limit reach the terminal.
TEST_F(EventHistoryTest, BroadcastsBecomeRowsAndATrustRequestSaysHowToAccept) {
  std::ostringstream terminal;
  {
    CEventRecorder recorder(terminal);
    auto& broadcast = core::CBroadcastService::Instance();
    qo::WinTrustInfo trust;
    trust.set_device_uuid("peer-1");
    broadcast.Broadcast(core::BM_TRUST_REQUEST, trust);
    broadcast.Broadcast(core::BM_CONFLICT_COPY, core::PathEvent{"peer-2", "/home/a/x (conflict).txt"});
    broadcast.Broadcast(core::BM_INVALID_NAME, core::PathEvent{"peer-2", "/home/a/a:b"});
    broadcast.Broadcast(core::BM_DELETE_APPLIED, core::DeletionsEvent{"peer-2", "/home/a", 3});
    broadcast.Broadcast(core::BM_TRUSTED_KEY_MISMATCH, core::DeviceKeyEvent{"peer-3", "box", "10.0.0.9"});
    broadcast.Broadcast(core::BM_OTHER_PASSWORD, core::AddressEvent{"10.0.0.7"});
    broadcast.Broadcast(core::BM_WATCH_LIMIT, core::WatchLimitEvent{"/home/a", 8192, 9000});
    broadcast.Broadcast(core::BM_FILES_DONE, core::FileEvent{});  // progress is not history
  }
  core::CBroadcastService::Instance().Broadcast(core::BM_DELETE_APPLIED, core::DeletionsEvent{});  // recorder gone

  struct Expected {
    int kind;
    const char* device;
    const char* text;
  };
  // Each row's text is built from its event's fields: a deletion reads as count and folder, as in
  // "3 in /home/a", and the watch limit as folder, limit and needed count.
  const Expected expected[] = {
      {core::BM_TRUST_REQUEST, "peer-1", ""},
      {core::BM_CONFLICT_COPY, "peer-2", "/home/a/x (conflict).txt"},
      {core::BM_INVALID_NAME, "peer-2", "/home/a/a:b"},
      {core::BM_DELETE_APPLIED, "peer-2", "3 in /home/a"},
      {core::BM_TRUSTED_KEY_MISMATCH, "peer-3", "10.0.0.9"},
      {core::BM_OTHER_PASSWORD, "", "10.0.0.7"},
      {core::BM_WATCH_LIMIT, "", "/home/a (limit 8192, 9000 directories)"},
  };
  const std::vector<EventRow> rows = EventsAfter(0);
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].kind, expected[i].kind);
    EXPECT_EQ(rows[i].deviceUuid, expected[i].device);
    EXPECT_EQ(rows[i].text, expected[i].text);
    EXPECT_GT(rows[i].time, 0);
    EXPECT_NE(KindName(rows[i].kind), "unknown");
  }
  // An unknown device is named by its UUID.
  EXPECT_EQ(terminal.str(),
            "Device 'peer-1' asks to be trusted. To accept, run: morvexctl trust accept peer-1\n"
            "A device at 10.0.0.7 uses another sync password: the two cannot see each other until both use the same "
            "one\n" +
                WatchLimitNotice({"/home/a", 8192, 9000}) + "\n");
}

// In each case the suggestion is limit plus needed, rounded up to a multiple of 1024: 8192 + 9000
// = 17192 becomes 17408; 0 + 1 becomes 1024; 1000 + 24 is already 1024.
TEST(WatchLimitNotice, NamesTheFiguresAndALimitThatFitsEveryone) {
  struct Case {
    int64_t limit, needed, suggested;
  };
  for (const Case& c : {Case{8192, 9000, 17408}, Case{8192, 0, 8192}, Case{0, 1, 1024}, Case{1000, 24, 1024}}) {
    EXPECT_EQ(SuggestedWatchLimit(c.limit, c.needed), c.suggested) << c.limit << " + " << c.needed;
  }
  const std::string notice = WatchLimitNotice({"/home/a b", 8192, 9000});
  for (const char* part : {"/home/a b", " 8192 ", " 9000 ", "sysctl fs.inotify.max_user_watches=17408",
                           "'fs.inotify.max_user_watches=17408' in /etc/sysctl.d/"}) {
    EXPECT_NE(notice.find(part), std::string::npos) << part << " in " << notice;
  }
}

// Trace for source A: second 0 gets a row with 0 folded, and seconds 1 and 59 are folded. The
// mismatch at 59 is another kind and gets its own row. Second 60 opens a new minute, whose row
// counts the two folded, and 61 is folded again.
TEST(EventGate, ASourceGetsARowAMinuteAndAllTogetherTenTheRestFolded) {
  EventGate gate;
  const auto start = EventGate::Clock::now();
  struct Case {
    int kind;
    const char* source;
    int second;
    std::optional<int64_t> folded;  // nothing: no row
  };
  const Case cases[] = {
      {core::BM_TRUST_REQUEST, "A", 0, 0},
      {core::BM_TRUST_REQUEST, "A", 1, std::nullopt},
      {core::BM_TRUST_REQUEST, "A", 59, std::nullopt},
      {core::BM_TRUSTED_KEY_MISMATCH, "A", 59, 0},  // another kind, another source
      {core::BM_TRUST_REQUEST, "A", 60, 2},         // the row counts the two folded
      {core::BM_TRUST_REQUEST, "A", 61, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gate.Admit(c.kind, c.source, start + std::chrono::seconds(c.second)), c.folded)
        << c.source << " at " << c.second;
  }
  // A minute later, many sources at once: ten rows, the others folded
  // until the next minute.
  const auto later = start + std::chrono::seconds(200);
  int rows = 0;
  // At second 200, thirty new sources arrive: only kRowsPerMinute of them get rows overall. S29
  // was folded, so a minute later its row reports one folded.
  for (int i = 0; i < 30; ++i) rows += gate.Admit(core::BM_TRUST_REQUEST, "S" + std::to_string(i), later).has_value();
  EXPECT_EQ(rows, EventGate::kRowsPerMinute);
  EXPECT_EQ(gate.Admit(core::BM_TRUST_REQUEST, "S29", later + std::chrono::seconds(60)), 1);
}

// Ten thousand distinct sources in one instant must not grow the table past kMaxSources. A
// newcomer a minute later still gets a row with nothing folded.
TEST(EventGate, MadeUpSourcesAreHeldToTheTable) {
  EventGate gate;
  const auto start = EventGate::Clock::now();
  for (int i = 0; i < 10000; ++i) gate.Admit(core::BM_OTHER_PASSWORD, std::to_string(i), start);
  EXPECT_LE(gate.SourcesHeld(), EventGate::kMaxSources);
  // The first ten had their rows; the minute over, a newcomer has one too.
  EXPECT_EQ(gate.Admit(core::BM_OTHER_PASSWORD, "newcomer", start + std::chrono::seconds(60)), 0);
}

// A peer holding the sync password asked for trust a thousand times in a
// minute: the rest of the history stays, the requests take one row, the
// terminal and the log hear of it once.
TEST_F(EventHistoryTest, AFloodOfTrustRequestsLeavesTheHistoryInPlace) {
  // 990 older rows plus one folded trust row stay under the 1000-row cap. If the flood took a row
  // per request, the cap would push out the older rows.
  constexpr int kOther = 990;
  for (int i = 1; i <= kOther; ++i) {
    ASSERT_TRUE(AppendEvent({0, i, core::BM_INVALID_NAME, "", "/f" + std::to_string(i)}));
  }
  std::ostringstream terminal;
  test::LogCapture log;
  {
    CEventRecorder recorder(terminal);
    qo::WinTrustInfo trust;
    trust.set_device_uuid("flooder");
    for (int i = 0; i < 1000; ++i) core::CBroadcastService::Instance().Broadcast(core::BM_TRUST_REQUEST, trust);
  }
  const std::vector<EventRow> rows = EventsAfter(0);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kOther) + 1);
  EXPECT_EQ(rows.front().text, "/f1");
  EXPECT_EQ(rows[kOther - 1].text, "/f990");
  EXPECT_EQ(rows.back().kind, core::BM_TRUST_REQUEST);
  EXPECT_EQ(log.Count("asks to be trusted"), 1);
  const std::string printed = terminal.str();
  // One newline means the thousand requests printed a single line.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
}

TEST_F(EventHistoryTest, ANameWithABidiOverrideIsPrintedEscaped) {
  // The stored name holds a raw control character. The printed and logged line must show it as an
  // escape, and the log must never contain its raw bytes.
  ASSERT_TRUE(Db().Exec("INSERT INTO Device (uuid, name, trust) VALUES ('peer-9', 'flooder\xe2\x80\xaegnp.exe', 0)"));
  std::ostringstream terminal;
  test::LogCapture log;
  {
    CEventRecorder recorder(terminal);
    qo::WinTrustInfo trust;
    trust.set_device_uuid("peer-9");
    core::CBroadcastService::Instance().Broadcast(core::BM_TRUST_REQUEST, trust);
  }
  // Escaped where shown, and accepted by its UUID: the name cannot be typed.
  const std::string line =
      "Device 'flooder\\u202egnp.exe' asks to be trusted. To accept, run: morvexctl trust accept peer-9";
  EXPECT_EQ(terminal.str(), line + "\n");
  EXPECT_TRUE(log.Has(google::GLOG_WARNING, line));
  EXPECT_EQ(log.Count("\xe2\x80\xae"), 0);
}

// A name the shell would split is wrapped in single quotes, and an inner quote becomes '\''
// (close, escaped quote, reopen); a plain name stays bare.
TEST(TrustRequestNotice, QuotesNamesTheShellWouldSplit) {
  EXPECT_EQ(TrustRequestNotice("host2"),
            "Device 'host2' asks to be trusted. To accept, run: morvexctl trust accept host2");
  EXPECT_EQ(TrustRequestNotice("Bob's laptop"),
            "Device 'Bob's laptop' asks to be trusted. To accept, run: morvexctl trust accept 'Bob'\\''s laptop'");
}

}  // namespace
}  // namespace morvex::events
