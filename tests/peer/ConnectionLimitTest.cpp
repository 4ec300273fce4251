// The limits on what connections to the route and publish ports may hold:
// the bookkeeping from a table of cases, then the real router on loopback
// against raw ZeroMQ connections that never finish their messages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "peer/ConnectionLimit.h"
#include "peer/PeerFixture.h"
#include "platform/UniqueFd.h"
#include "support/LogCapture.h"

namespace morvex::peer {
namespace {

using Admission = ConnectionTable::Admission;
using Clock = ConnectionTable::Clock;

constexpr ConnectionLimits kRoute{CRespRouter::kConnectionsPerSource, CRespRouter::kConnections,
                                  CRespRouter::kHeldPerConnection, CRespRouter::kHeldTotal, 0};
constexpr ConnectionLimits kPublish{CRespRouter::kConnectionsPerSource, CRespRouter::kConnections,
                                    CRespRouter::kPublishHeldPerConnection, CRespRouter::kPublishHeldTotal,
                                    CRespRouter::kPublishHeartbeatBytesPerSecond};

std::string Host(size_t i) { return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256); }

TEST(ConnectionTable, OneAddressGetsItsShareAndThePortItsTotal) {
  ConnectionTable table(kRoute);
  int fd = 100;
  for (size_t i = 0; i < CRespRouter::kConnectionsPerSource; ++i) {
    EXPECT_EQ(table.Admit(fd++, "10.0.0.1"), Admission::kAdmitted);
  }
  EXPECT_EQ(table.Admit(fd++, "10.0.0.1"), Admission::kSourceFull);
  EXPECT_EQ(table.CountFrom("10.0.0.1"), CRespRouter::kConnectionsPerSource);
  // Another address is not held back by the first one's fill.
  for (size_t i = 1; table.Count() < CRespRouter::kConnections; ++i) {
    EXPECT_EQ(table.Admit(fd++, Host(i + 256)), Admission::kAdmitted);
  }
  EXPECT_EQ(table.Admit(fd++, "10.9.9.9"), Admission::kAllFull);
  EXPECT_EQ(table.CountFrom("10.9.9.9"), 0U);
  // An end frees the place, and the refused never took one.
  EXPECT_TRUE(table.Forget(100));
  EXPECT_FALSE(table.Forget(fd - 1));
  EXPECT_EQ(table.Admit(fd++, "10.0.0.1"), Admission::kAdmitted);
}

TEST(ConnectionTable, ANumberReusedBeforeItsEndWasHeardCountsOnce) {
  ConnectionTable table(kRoute);
  ASSERT_EQ(table.Admit(7, "10.0.0.1"), Admission::kAdmitted);
  ASSERT_EQ(table.Admit(7, "10.0.0.2"), Admission::kAdmitted);
  EXPECT_EQ(table.Count(), 1U);
  EXPECT_EQ(table.CountFrom("10.0.0.1"), 0U);
  EXPECT_EQ(table.CountFrom("10.0.0.2"), 1U);
}

TEST(ConnectionTable, WhatAConnectionLeavesUnreadIsBoundedAloneAndInAll) {
  constexpr uint64_t kBase = ConnectionTable::kHandshakeBytes;
  constexpr uint64_t kEach = CRespRouter::kHeldPerConnection;
  constexpr uint64_t kSubscriber = CRespRouter::kPublishHeldPerConnection;
  constexpr uint64_t kHour = 3600 * CRespRouter::kPublishHeartbeatBytesPerSecond;
  struct Case {
    const char* name;
    const ConnectionLimits& limits;
    std::vector<uint64_t> received;   // per connection, fds 1, 2, ...
    std::vector<uint64_t> delivered;  // read by the router
    int ageSeconds;
    std::vector<int> cut;
  };
  const Case cases[] = {
      {"at the allowance", kRoute, {kBase + kEach}, {0}, 0, {}},
      {"one byte past it", kRoute, {kBase + kEach + 1}, {0}, 0, {1}},
      {"what was read is not held", kRoute, {kBase + 3 * kEach}, {2 * kEach}, 0, {}},
      {"no heartbeats on the route port", kRoute, {kBase + kEach + 1}, {0}, 3600, {1}},
      {"a subscriber's heartbeats of an hour", kPublish, {kBase + kSubscriber + kHour}, {0}, 3600, {}},
      {"and one byte more", kPublish, {kBase + kSubscriber + kHour + 1}, {0}, 3600, {1}},
      {"together past the total: the largest goes",
       kRoute,
       {kBase + kEach - 10, kBase + kEach - 20, kBase + 100},
       {0, 0, 0},
       0,
       {1}},
      {"together within the total", kRoute, {kBase + CRespRouter::kHeldTotal / 2, kBase + CRespRouter::kHeldTotal / 2},
       {0, 0}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTable table(c.limits);
    const auto start = Clock::now();
    for (size_t i = 0; i < c.received.size(); ++i) {
      const int fd = static_cast<int>(i) + 1;
      ASSERT_EQ(table.Admit(fd, Host(i), start), Admission::kAdmitted);
      table.Delivered(fd, c.delivered[i]);
    }
    const auto received = [&](int fd) -> std::optional<uint64_t> { return c.received[static_cast<size_t>(fd - 1)]; };
    const auto later = start + std::chrono::seconds(c.ageSeconds);
    EXPECT_EQ(table.OverBudget(received, later), c.cut);
    for (const int fd : c.cut) EXPECT_TRUE(table.WasCut(fd));
    // Chosen once: it is not chosen again while its end is on the way.
    for (const int fd : table.OverBudget(received, later)) {
      EXPECT_EQ(std::count(c.cut.begin(), c.cut.end(), fd), 0) << fd;
    }
  }
}

TEST(ConnectionTable, WhatACutConnectionHeldCountsUntilItIsGone) {
  constexpr uint64_t kBase = ConnectionTable::kHandshakeBytes;
  ConnectionTable table(kRoute);
  std::map<int, uint64_t> received{{1, kBase + CRespRouter::kHeldPerConnection + 1}, {2, kBase}, {3, kBase}};
  for (const auto& [fd, bytes] : received) ASSERT_EQ(table.Admit(fd, Host(static_cast<size_t>(fd))), Admission::kAdmitted);
  const auto measure = [&] { return table.OverBudget([&](int fd) -> std::optional<uint64_t> { return received[fd]; }); };
  EXPECT_EQ(measure(), std::vector<int>{1});
  // While the first one's end is on its way, the others have only the rest
  // of the total; one holding nothing is left alone.
  received[2] = kBase + CRespRouter::kHeldTotal - CRespRouter::kHeldPerConnection;
  EXPECT_EQ(measure(), std::vector<int>{2});
  EXPECT_TRUE(table.Forget(1));
  EXPECT_TRUE(table.Forget(2));
  received[3] = kBase + CRespRouter::kHeldTotal - CRespRouter::kHeldPerConnection;
  EXPECT_TRUE(measure().empty());
}

// A raw ZeroMQ (ZMTP 3.0, NULL mechanism) peer on a TCP socket, bound to a
// loopback address of its own so that tests can play several hosts.
class RawPeer {
 public:
  RawPeer(const char* source, uint16_t port, const char* socketType) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A send or a read the service no longer answers fails instead of
    // hanging the test.
    const timeval wait{5, 0};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    connected_ = ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    std::string greeting(64, '\0');
    greeting[0] = '\xff';
    greeting[9] = '\x7f';
    greeting[10] = 3;
    greeting.replace(12, 4, "NULL");
    const std::string type = socketType;
    const std::string ready = std::string("\x05READY") + '\x0b' + "Socket-Type" + std::string(3, '\0') +
                              static_cast<char>(type.size()) + type;
    // libzmq fails a handshake whose READY comes before it sent its own
    // greeting: the service's greeting, then ours, then its READY.
    std::string answer;
    connected_ = connected_ && Send(greeting) && Read(64, answer) && Send('\x04' + (static_cast<char>(ready.size()) + ready)) &&
                 Read(2, answer) && Read(static_cast<uint8_t>(answer[1]), answer);
  }

  bool Connected() const { return connected_; }
  sockaddr_in Local() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&local), &length);
    return local;
  }
  // A frame's header: `size` bytes follow.
  bool Header(uint64_t size, bool more) {
    std::string header(1, static_cast<char>(0x02 | (more ? 0x01 : 0x00)));
    for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((size >> shift) & 0xff);
    return Send(header);
  }
  bool Payload(size_t size) { return Send(std::string(size, 'x')); }
  bool Send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t sent = ::send(fd_.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }
  bool Read(size_t size, std::string& out) {
    out.resize(size);
    for (size_t done = 0; done < size;) {
      const ssize_t got = ::recv(fd_.Get(), out.data() + done, size - done, 0);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }
  // Whether the service closed the connection within `waitMs` (what it
  // sent before, its greeting, is read and dropped).
  bool ClosedWithin(int waitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd item{fd_.Get(), POLLIN, 0};
      if (::poll(&item, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      if (::recv(fd_.Get(), buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
    }
  }

 private:
  platform::UniqueFd fd_;
  bool connected_ = false;
};

// The receive buffer of this process's end of the connection from
// `client` to `port` (the router runs in the test's process), or -1.
int ServerReceiveBuffer(uint16_t port, const sockaddr_in& client) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port) {
      continue;
    }
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_port != client.sin_port ||
        peer.sin_addr.s_addr != client.sin_addr.s_addr) {
      continue;
    }
    int size = 0;
    length = sizeof size;
    return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 ? size : -1;
  }
  return -1;
}

class ConnectionLimitTest : public PeerFixture {
 protected:
  uint16_t RoutePort() { return config_.Snapshot()->routePort; }
  uint16_t PublishPort() { return config_.Snapshot()->pubPort; }
  // Long enough for a quiet measurement and the monitor's event, with room.
  static constexpr int kSettleMs = 10 * static_cast<int>(CConnectionGuard::kQuietMeasureMs.count());

  void ExpectAnswered() {
    int code = 0;
    std::string body;
    EXPECT_EQ(Ask(qo::MC_DEVICE_SHOW_REQUEST, nullptr, code, body), 0);
    EXPECT_EQ(code, qo::MC_DEVICE_SHOW_RESPONSE);
  }
};

TEST_F(ConnectionLimitTest, ConnectionsPastTheShareOfOneAddressAreClosedAndOthersStillServed) {
  test::LogCapture log;
  StartRouter();
  constexpr size_t kExtra = 4;
  std::vector<std::unique_ptr<RawPeer>> flood;
  for (size_t i = 0; i < CRespRouter::kConnectionsPerSource + kExtra; ++i) {
    flood.push_back(std::make_unique<RawPeer>("127.0.0.2", RoutePort(), "DEALER"));
    // Each starts a large frame and stops part-way, as a flood would; one
    // refused may already be closed during its handshake.
    if (flood.back()->Connected()) flood.back()->Header(CRespRouter::kMaxFrameBytes, false) && flood.back()->Payload(64 * 1024);
  }
  size_t closed = 0;
  for (auto& peer : flood) closed += peer->ClosedWithin(kSettleMs / static_cast<int>(flood.size())) ? 1 : 0;
  EXPECT_EQ(closed, kExtra);
  EXPECT_TRUE(log.Has(google::GLOG_WARNING, "Refused a connection to the route port from 127.0.0.2"));
  // This device's tools, from another address, are still answered.
  ExpectAnswered();
  size_t open = 0;
  for (auto& peer : flood) open += peer->ClosedWithin(10) ? 0 : 1;
  EXPECT_EQ(open, CRespRouter::kConnectionsPerSource);
}

TEST_F(ConnectionLimitTest, AMessageThatNeverEndsIsClosedOnceItHoldsMoreThanItsAllowance) {
  StartRouter();
  RawPeer endless("127.0.0.3", RoutePort(), "DEALER");
  ASSERT_TRUE(endless.Connected());
  // Frames under the frame cap, none of them the last: libzmq would keep
  // them all until the message ends.
  constexpr size_t kFrame = 1 << 20;
  bool refused = false;
  for (uint64_t sent = 0; sent <= 4 * CRespRouter::kHeldPerConnection && !refused; sent += kFrame) {
    refused = !endless.Header(kFrame, true) || !endless.Payload(kFrame);
    if (sent > CRespRouter::kHeldPerConnection && !refused) refused = endless.ClosedWithin(kSettleMs);
  }
  EXPECT_TRUE(refused || endless.ClosedWithin(kSettleMs));
  ExpectAnswered();
}

TEST_F(ConnectionLimitTest, PastTheTotalTheLargestHolderIsClosed) {
  StartRouter();
  // Three hosts, each within its own allowance, together past the total.
  const uint64_t each = CRespRouter::kHeldTotal / 2 - 64 * 1024;
  ASSERT_LT(each, CRespRouter::kHeldPerConnection);
  std::vector<std::unique_ptr<RawPeer>> holders;
  for (const char* source : {"127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    holders.push_back(std::make_unique<RawPeer>(source, RoutePort(), "DEALER"));
    ASSERT_TRUE(holders.back()->Connected());
    ASSERT_TRUE(holders.back()->Header(CRespRouter::kMaxFrameBytes, false));
    // The first holds a little more than the others, and they come after
    // it: whenever the total is passed, it is the largest holder.
    ASSERT_TRUE(holders.back()->Payload(each + (holders.size() == 1 ? 4096 : 0)));
    std::this_thread::sleep_for(5 * CConnectionGuard::kBusyMeasureMs);
  }
  EXPECT_TRUE(holders[0]->ClosedWithin(kSettleMs));
  EXPECT_FALSE(holders[1]->ClosedWithin(kSettleMs / 4));
  EXPECT_FALSE(holders[2]->ClosedWithin(10));
  ExpectAnswered();
}

TEST_F(ConnectionLimitTest, EachConnectionsKernelBufferIsBounded) {
  StartRouter();
  RawPeer route("127.0.0.10", RoutePort(), "DEALER");
  RawPeer publish("127.0.0.11", PublishPort(), "SUB");
  ASSERT_TRUE(route.Connected() && publish.Connected());
  // Linux keeps twice what was asked for, the other half for its own use.
  EXPECT_EQ(ServerReceiveBuffer(RoutePort(), route.Local()), 2 * CRespRouter::kReceiveBufferBytes);
  EXPECT_EQ(ServerReceiveBuffer(PublishPort(), publish.Local()), 2 * CRespRouter::kPublishReceiveBufferBytes);
}

TEST_F(ConnectionLimitTest, ThePublishPortTakesSubscriptionsAndLittleElse) {
  StartRouter();
  // A real subscriber stays and still gets its notices.
  protocol::ZmqSocket subscriber(zmq_, ZMQ_SUB);
  subscriber.Subscribe();
  subscriber.Connect("tcp://127.0.0.1:" + std::to_string(PublishPort()));

  RawPeer oversized("127.0.0.7", PublishPort(), "SUB");
  ASSERT_TRUE(oversized.Connected());
  ASSERT_TRUE(oversized.Header(CRespRouter::kMaxPublishInputFrameBytes + 1, false));
  oversized.Payload(CRespRouter::kMaxPublishInputFrameBytes + 1);
  EXPECT_TRUE(oversized.ClosedWithin(kSettleMs));

  RawPeer withinFrame("127.0.0.8", PublishPort(), "SUB");
  ASSERT_TRUE(withinFrame.Connected());
  ASSERT_TRUE(withinFrame.Header(CRespRouter::kMaxPublishInputFrameBytes, false));
  ASSERT_TRUE(withinFrame.Payload(CRespRouter::kMaxPublishInputFrameBytes));
  EXPECT_FALSE(withinFrame.ClosedWithin(kSettleMs / 2));

  // Many frames within the cap, past what a subscriber ever sends.
  RawPeer chatty("127.0.0.9", PublishPort(), "SUB");
  ASSERT_TRUE(chatty.Connected());
  bool closed = false;
  for (uint64_t sent = 0; sent < 4 * CRespRouter::kPublishHeldPerConnection && !closed; sent += 200) {
    closed = !chatty.Header(198, true) || !chatty.Payload(198);
  }
  EXPECT_TRUE(closed || chatty.ClosedWithin(kSettleMs));
  EXPECT_FALSE(withinFrame.ClosedWithin(10));

  qo::MsgHead head;
  head.set_code(qo::MC_PUB_FILE_CHANGE);
  head.set_level(qo::EL_NONE);
  protocol::ZmqSocket command(zmq_, ZMQ_PUSH);
  command.Connect(protocol::endpoints::kCommand);
  std::string received;
  for (int attempt = 0; attempt < 50 && received.empty(); ++attempt) {
    command.SendFrame(head.SerializeAsString(), false);
    if (subscriber.WaitForInput(100)) {
      protocol::ZmqFrame frame;
      subscriber.RecvFrame(frame);
      received = frame.ToString();
    }
  }
  EXPECT_EQ(received, head.SerializeAsString());
}

}  // namespace
}  // namespace morvex::peer
