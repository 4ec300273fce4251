/*
 * Drives the router's UDP discovery from outside and checks what it records. Each datagram is a
 * MsgDiscover, sealed with a key derived from a password and sent to port 8848 on loopback. The
 * test then reads the Device and DeviceTTL tables, the captured log and the broadcasts to see what
 * the router did with it. Broadcasts registers with the broadcast service for one code and
 * collects events on the broadcasting thread behind a mutex, so the test thread can read them
 * while the router runs. Workers handle datagrams, so checks poll with WaitFor instead of reading
 * once.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "core/BroadcastService.h"
#include "device/Device.h"
#include "peer/PeerFixture.h"
#include "platform/UniqueFd.h"
#include "protocol/SslUtils.h"
#include "support/LogCapture.h"
#include "support/ServiceProcess.h"

namespace morvex::peer {
namespace {

using namespace std::chrono_literals;
namespace uris = store::uris;

// The lowercase form is the one the router accepts: the same uuid in uppercase is refused as a bad
// uuid further down.
constexpr const char* kPeerUuid = "0d7c8a3e-1b2c-4d5e-8f60-123456789abc";

class DiscoveryTest : public PeerFixture {
 protected:
  // The key pair is static, so every datagram built here carries the same public key. A trusted
  // device only moves while it keeps that key; a freshly generated key is the impostor case.
  qo::MsgDiscover PeerDatagram(int routePort = 9600) {
    static const auto keys = protocol::ssl::GenerateKeyPair();
    qo::MsgDiscover discover;
    discover.set_is_response(qo::PB_FALSE);
    discover.set_device_uuid(kPeerUuid);
    discover.set_device_name("peer");
    discover.set_device_type(qo::DEVICE_LINUX);
    discover.set_route_port(routePort);
    discover.set_pub_port(9601);
    discover.set_public_key(keys.publicDer);
    return discover;
  }
  // "secret" is the password the router accepts in these tests; any other token makes the datagram
  // foreign.
  void Send(const qo::MsgDiscover& discover, const std::string& token = "secret") {
    SendSealed(discover.SerializeAsString(), token);
  }
  // ASSERT in a void helper only leaves the helper: the failure is recorded, but the calling test
  // goes on.
  void SendSealed(const std::string& plain, const std::string& token) {
    std::string cipher;
    ASSERT_TRUE(protocol::ssl::AesCipher(protocol::ssl::DeriveTokenKey(token)).Encrypt(plain, cipher));
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8848);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd.Get(), cipher.data(), cipher.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(cipher.size()));
  }
  // Waits up to two seconds for exactly one Device row with this uuid. The uuid is pasted into the
  // SQL text, so only the fixed uuids of these tests are passed in.
  bool PeerKnown(const std::string& uuid = kPeerUuid) {
    const std::string where = "uuid = '" + uuid + "'";
    return test::WaitFor([&] { return Count(uris::Device(), where.c_str()) == 1; }, 2s);
  }
};

// Collects the broadcasts of one code on the broadcasting thread.
template <int kCode, typename Event>
class Broadcasts final : public core::CBroadcastReceiver {
 public:
  // Registered on construction, so the object must exist before StartRouter to catch events sent
  // early. It unregisters in the destructor, before the members it fills are gone.
  Broadcasts() { core::CBroadcastService::Instance().Register(kCode, this); }
  ~Broadcasts() override { core::CBroadcastService::Instance().Unregister(kCode, this); }
  // std::any_cast throws if a broadcast of this code carries another type than Event.
  bool OnReceive(int, const std::any& parameter) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::any_cast<Event>(parameter));
    return true;
  }
  // Returns a copy taken under the lock, so the caller can index it while more events arrive.
  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};
using KeyEvents = Broadcasts<core::BM_TRUSTED_KEY_MISMATCH, core::DeviceKeyEvent>;
using OtherPasswordEvents = Broadcasts<core::BM_OTHER_PASSWORD, core::AddressEvent>;

TEST_F(DiscoveryTest, PeersAreRecordedAndOurOwnBroadcastIsIgnored) {
  test::LogCapture log;
  StartRouter();  // broadcasts at start; the datagram comes back to us
  std::this_thread::sleep_for(300ms);
  // One row only, this device's own: the router's broadcast came back to it and was not recorded
  // as a peer.
  EXPECT_EQ(Count(uris::Device()), 1);
  Send(PeerDatagram());
  ASSERT_TRUE(PeerKnown());
  // The route uri is built from the datagram's source address and its route port. A new peer
  // starts online, untrusted and with class 1.
  EXPECT_EQ(Count(uris::Device(), "route_uri = 'tcp://127.0.0.1:9600' AND online = 1 AND trust = 0 AND class = 1"), 1);
  EXPECT_EQ(Resolver().QueryInt(uris::DeviceTTL(), "ttl", -1,
                                store::CSelection("id = (SELECT id FROM Device WHERE uuid = ?)").AddString(kPeerUuid)),
            3);
  // The row is written before the line is logged.
  EXPECT_TRUE(test::WaitFor([&] { return log.Has(google::GLOG_INFO, "discovery request from: peer tcp://127.0.0.1:9600"); }, 2s));

  // The same values again: only ttl and online are refreshed.
  ASSERT_TRUE(Db().Exec("UPDATE DeviceTTL SET ttl = 1"));
  // Both changes are undone by the next identical datagram: ttl goes back to 3 and the stored name
  // back to the datagram's.
  ASSERT_TRUE(Db().Exec("UPDATE Device SET name = 'renamed here' WHERE uuid = '0d7c8a3e-1b2c-4d5e-8f60-123456789abc'"));
  Send(PeerDatagram());
  EXPECT_TRUE(test::WaitFor([&] { return Count(uris::DeviceTTL(), "ttl = 3") >= 1; }, 2s));
  EXPECT_EQ(Count(uris::Device(), "name = 'peer'"), 1);  // a changed name is taken back
  // A new route port moves the device.
  Send(PeerDatagram(9700));
  EXPECT_TRUE(test::WaitFor([&] { return Count(uris::Device(), "route_uri = 'tcp://127.0.0.1:9700'") == 1; }, 2s));
}

TEST_F(DiscoveryTest, ForeignAndImplausibleDatagramsChangeNothing) {
  test::LogCapture log;
  OtherPasswordEvents otherPassword;
  StartRouter();
  Send(PeerDatagram(), "another password");
  Send(PeerDatagram(), "another password");
  qo::MsgDiscover badUuid = PeerDatagram();
  badUuid.set_device_uuid("0D7C8A3E-1B2C-4D5E-8F60-123456789ABC");
  // Route port 0 is implausible and is refused with "bad port".
  qo::MsgDiscover badPort = PeerDatagram(0);
  qo::MsgDiscover badKey = PeerDatagram();
  badKey.set_public_key("not a key");
  for (const auto* datagram : {&badUuid, &badPort, &badKey}) Send(*datagram);
  // Workers handle the datagrams side by side: wait for all three.
  EXPECT_TRUE(test::WaitFor(
      [&] {
        return log.Has(google::GLOG_WARNING, "bad public key") && log.Has(google::GLOG_WARNING, "bad uuid") &&
               log.Has(google::GLOG_WARNING, "bad port");
      },
      2s));
  // The two foreign datagrams each fail decryption, yet only one other-password event is raised
  // for 127.0.0.1.
  EXPECT_TRUE(log.Has(google::GLOG_WARNING, "Faild to decrypt discover message: src 127.0.0.1"));
  EXPECT_EQ(Count(uris::Device()), 1);
  // The user hears of the other password once per address, however often it sends.
  ASSERT_EQ(otherPassword.Events().size(), 1u);
  EXPECT_EQ(otherPassword.Events()[0].address, "127.0.0.1");
}

// Sealed with another password, about one datagram in 256 still passes the
// padding check and fails only as a message: that too is another password.
TEST_F(DiscoveryTest, ADatagramThatOpensButDoesNotParseIsAnotherPasswordToo) {
  test::LogCapture log;
  OtherPasswordEvents otherPassword;
  StartRouter();
  // The plaintext is sealed with the right password, so it decrypts but does not parse as
  // MsgDiscover. The router reports it both as another password and as a format warning.
  SendSealed("\xff\xff\xff not a discovery message", "secret");
  // The event goes out before the warning is written: wait for both.
  ASSERT_TRUE(test::WaitFor(
      [&] {
        return otherPassword.Events().size() == 1 &&
               log.Has(google::GLOG_WARNING, "bad data format on udp socket: src 127.0.0.1");
      },
      2s));
  EXPECT_EQ(otherPassword.Events()[0].address, "127.0.0.1");
  EXPECT_EQ(Count(uris::Device()), 1);
}

TEST_F(DiscoveryTest, AgeingTakesSilentDevicesAwayAtTheThirdTick) {
  StartRouter();
  // These rows are inserted without a discovery datagram, so only AgeDevices changes them from
  // here on.
  ASSERT_TRUE(Db().Exec("INSERT INTO Device (uuid, trust, online) VALUES ('stranger', 0, 1), ('friend', 1, 1)"));
  for (int tick = 1; tick <= 3; ++tick) {
    SCOPED_TRACE(tick);
    // Ticks one and two leave both rows as they are. On the third, the untrusted row is deleted
    // and the trusted one only goes offline.
    router_->AgeDevices();
    EXPECT_EQ(Count(uris::Device(), "uuid = 'stranger'"), tick < 3 ? 1 : 0);
    EXPECT_EQ(Count(uris::Device(), "uuid = 'friend' AND online = 1"), tick < 3 ? 1 : 0);
  }
  EXPECT_EQ(Count(uris::Device(), "uuid = 'friend'"), 1);  // trusted devices stay, offline
  EXPECT_EQ(Count(uris::Device(), "class = 0 AND online = 1"), 1);  // our own row is untouched
}

TEST_F(DiscoveryTest, ATrustedDeviceKeepsItsKeyWhateverADatagramSays) {
  test::LogCapture log;
  KeyEvents events;
  StartRouter();
  Send(PeerDatagram());
  ASSERT_TRUE(PeerKnown());
  // The key stored at first discovery becomes the trusted one, and later datagrams are compared
  // against it.
  ASSERT_TRUE(Db().Exec("UPDATE Device SET trust = 1 WHERE uuid = '0d7c8a3e-1b2c-4d5e-8f60-123456789abc'"));
  std::string trustedKey;
  ASSERT_TRUE(Resolver().QueryString(uris::Device(), "pubkey", trustedKey, store::CSelection("uuid = ? ").AddString(kPeerUuid)));

  qo::MsgDiscover impostor = PeerDatagram(9700);
  impostor.set_public_key(protocol::ssl::GenerateKeyPair().publicDer);
  // The impostor also asks for port 9700. The route uri staying at 9600 shows that the whole
  // update is refused, not just the key.
  Send(impostor);
  EXPECT_TRUE(test::WaitFor(
      [&] { return log.Has(google::GLOG_WARNING, std::string(kPeerUuid) + ") presented another key from 127.0.0.1"); }, 2s));
  ASSERT_TRUE(test::WaitFor([&] { return events.Events().size() == 1; }, 2s));
  EXPECT_EQ(events.Events()[0].deviceUuid, kPeerUuid);
  EXPECT_EQ(events.Events()[0].address, "127.0.0.1");
  std::string key;
  ASSERT_TRUE(Resolver().QueryString(uris::Device(), "pubkey", key, store::CSelection("uuid = ? ").AddString(kPeerUuid)));
  EXPECT_EQ(key, trustedKey);
  EXPECT_EQ(Count(uris::Device(), "route_uri = 'tcp://127.0.0.1:9600' AND trust = 1"), 1);

  // With its own key a trusted device still moves.
  Send(PeerDatagram(9800));
  EXPECT_TRUE(test::WaitFor([&] { return Count(uris::Device(), "route_uri = 'tcp://127.0.0.1:9800' AND trust = 1") == 1; }, 2s));
}

TEST_F(DiscoveryTest, TheRoutePortRefusesDiscovery) {
  test::LogCapture log;
  StartRouter();
  const auto self = config_.Snapshot();
  qo::MsgDiscoverWin datagram;
  datagram.set_src_host("127.0.0.1");
  *datagram.mutable_discover() = PeerDatagram();
  // Tried once unsigned and once signed with this device's own private key; both are refused with
  // ZE_PERMISSION_DENY. Each pass opens a new REQ socket for its single request and answer.
  for (const bool sign : {false, true}) {
    SCOPED_TRACE(sign);
    protocol::ZmqSocket socket(zmq_, ZMQ_REQ);
    socket.Connect("tcp://127.0.0.1:" + std::to_string(self->routePort));
    protocol::CMsgSender out(socket, self->deviceUuid, sign ? self->privateKey : "", "");
    ASSERT_TRUE(out.Send(qo::MC_DISCOVER, &datagram, false));
    protocol::CQoMsg answer;
    ASSERT_TRUE(answer.Recv(socket, false, 5000));
    EXPECT_EQ(answer.Code(), qo::MC_ERROR);
    qo::MsgError error;
    ASSERT_TRUE(answer.ParseBody(error));
    EXPECT_EQ(error.errcode(), qo::ZE_PERMISSION_DENY);
  }
  EXPECT_TRUE(log.Has(google::GLOG_WARNING, "discovery message on the route port"));
  EXPECT_EQ(Count(uris::Device()), 1);
  int code = 0;
  std::string body;
  // A request on the same port is still answered after the refusals.
  EXPECT_EQ(Ask(qo::MC_DEVICE_SHOW_REQUEST, nullptr, code, body), 0);
  EXPECT_EQ(code, qo::MC_DEVICE_SHOW_RESPONSE);
}

TEST_F(DiscoveryTest, UntrustedDevicesAreBoundedAndTheLeastRecentlySeenGoFirst) {
  StartRouter();
  std::string strangers;
  // The stranger uuids run from stranger-1000 upward, filling the untrusted rows to
  // kMaxUntrustedDevices. The count of 256 checked below equals that bound.
  for (int i = 0; i < device::kMaxUntrustedDevices; ++i) strangers += (i == 0 ? "" : ", ") + ("('stranger-" + std::to_string(1000 + i) + "', 0, 1)");
  ASSERT_TRUE(Db().Exec("INSERT INTO Device (uuid, trust, online) VALUES " + strangers));
  ASSERT_TRUE(Db().Exec("INSERT INTO Device (uuid, trust, online) VALUES ('friend', 1, 0)"));
  // The lowest ttl marks stranger-1100 as the one seen least recently, so it is the first to give
  // way.
  ASSERT_TRUE(Db().Exec("UPDATE DeviceTTL SET ttl = 1 WHERE id = (SELECT id FROM Device WHERE uuid = 'stranger-1100')"));

  // The table is full: a newcomer takes the place of the one unseen for longest.
  Send(PeerDatagram());
  ASSERT_TRUE(PeerKnown());
  EXPECT_EQ(Count(uris::Device(), "trust = 0"), 256);
  EXPECT_EQ(Count(uris::Device(), "uuid = 'stranger-1100'"), 0);

  // Among rows seen as recently, the oldest row goes; trusted rows stay.
  qo::MsgDiscover another = PeerDatagram();
  // The remaining strangers are all seen equally recently, so the oldest row, stranger-1000,
  // inserted first, is the one replaced.
  another.set_device_uuid("0d7c8a3e-1b2c-4d5e-8f60-123456789abd");
  Send(another);
  ASSERT_TRUE(PeerKnown("0d7c8a3e-1b2c-4d5e-8f60-123456789abd"));
  EXPECT_EQ(Count(uris::Device(), "trust = 0"), 256);
  EXPECT_EQ(Count(uris::Device(), "uuid = 'stranger-1000'"), 0);
  // The limit only counts untrusted rows: this device's row and the friend are kept.
  EXPECT_EQ(Count(uris::Device(), "trust = 1"), 2);  // this device and the friend
}

}  // namespace
}  // namespace morvex::peer
