/*
 * Exercises the peer's request router end to end, over real ZeroMQ sockets and the fixture's
 * SQLite database. Each test seeds Tree, File, Sync and Device rows through Db().Exec, calls
 * StartRouter, then sends requests and checks the answer codes, the parsed protobuf bodies, the
 * rows left behind and the counts of log lines. Requests go out in one of three ways: unsigned
 * through the fixture's Ask, as raw ZeroMQ messages, or signed by OtherDevice, which generates its
 * own key pair and is registered in Device first. Some tests call CStatusThread::PollDevice
 * directly, against the router itself or against a REP socket the test binds, to see when Sync
 * rows are pruned.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "events/EventRecorder.h"
#include "peer/PeerFixture.h"
#include "peer/StatusThread.h"
#include "platform/UniqueFd.h"
#include "protocol/SslUtils.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace morvex::peer {
namespace {

using namespace std::chrono_literals;
namespace uris = store::uris;

// Both are well-formed UUIDs. The failure cases in the first test change only the last group, so a
// mismatch or a missing tree is reported rather than a malformed UUID.
constexpr const char* kTree = "11111111-2222-4333-8444-555555555555";
constexpr const char* kSync = "66666666-7777-4888-9999-aaaaaaaaaaaa";

class RequestTest : public PeerFixture {
 protected:
  // The result of ParseFromString is ignored. Callers use this for diagnostic output, or for
  // errcode after MC_ERROR has been asserted.
  qo::MsgError ErrorOf(const std::string& body) {
    qo::MsgError error;
    error.ParseFromString(body);
    return error;
  }
};

// Tree 1 has three File rows with usn 1 to 3, and a fourth row belongs to tree 2. Only tree 1's
// rows below its root may appear in the listing.
TEST_F(RequestTest, FindListsTheTreeSinceAUsnWithClocksAndTheirTrees) {
  StartRouter();
  ASSERT_TRUE(Db().Exec(std::string("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES (1, '") + kTree +
                        "', '/home/u/Docs', '" + kSync + "')"));
  // The clocks are inserted in reverse, yet the listing must give clock-a before clock-b, so the
  // expected order cannot come from the order of insertion.
  ASSERT_TRUE(Db().Exec("INSERT INTO VCUuid VALUES (1, 'clock-b', 2), (1, 'clock-a', 1)"));
  ASSERT_TRUE(Db().Exec(
      "INSERT INTO File (tree_id, path, type, status, usn, sha1, local_clock, other_clock, win_attr, unix_attr) VALUES "
      "(1, '/home/u/Docs', 1, 1, 1, '', 1, NULL, 16, 493),"
      "(1, '/home/u/Docs/sub', 1, 1, 2, '', 2, NULL, 16, 493),"
      "(1, '/home/u/Docs/sub/a b.txt', 0, 1, 3, 'da39', 3, x'0500000006000000', 1, 420),"
      "(2, '/elsewhere/x', 0, 1, 4, '', 1, NULL, 0, 0)"));

  // This checks that the resolver sees the seeded tree under a selection before any request relies
  // on it.
  ASSERT_EQ(Resolver().QueryInt(uris::Tree(), "COUNT(*)", -1, store::CSelection("tree_uuid = ? ").AddString(kTree)), 1);
  qo::MsgFindRequest find;
  find.set_sync_uuid(kSync);
  find.set_tree_uuid(kTree);
  find.set_since(0);
  find.set_limit(5000);
  int code = 0;
  std::string body;
  ASSERT_EQ(Ask(qo::MC_FIND_REQUEST, &find, code, body), 0);
  // If the answer is not a listing, the streamed message shows the error the router sent and the
  // size of the body.
  ASSERT_EQ(code, qo::MC_FIND_RESPONSE) << ErrorOf(body).DebugString() << " size " << body.size();
  qo::MsgFindResponse listing;
  ASSERT_TRUE(listing.ParseFromString(body));
  ASSERT_EQ(listing.uuids_size(), 3);
  EXPECT_EQ(listing.uuids(0), kTree);
  EXPECT_EQ(listing.uuids(1), "clock-a");
  EXPECT_EQ(listing.uuids(2), "clock-b");
  ASSERT_EQ(listing.stats_size(), 2);  // the root itself and other trees are not listed
  // Paths are reported relative to tree_root, so '/home/u/Docs/sub' is listed as '/sub'.
  EXPECT_EQ(listing.stats(0).path(), "/sub");
  EXPECT_FALSE(listing.stats(0).has_win_attr());  // a bare directory attribute is left out
  const qo::Stat& file = listing.stats(1);
  EXPECT_EQ(file.path(), "/sub/a b.txt");
  EXPECT_EQ(file.sha1(), "da39");
  // The expected clock is local_clock 3 followed by the two values held in the other_clock blob:
  // {3, 5, 6}.
  EXPECT_EQ(std::vector<int>(file.vclock().begin(), file.vclock().end()), (std::vector<int>{3, 5, 6}));
  EXPECT_EQ(file.win_attr(), 1);
  EXPECT_EQ(file.unix_attr(), 420);

  // All three rows of tree 1 have usn 3 or less, so since=3 lists nothing. The row with usn 3 is
  // left out, which shows that only usn values strictly greater than since are listed. The uuids
  // still come back.
  find.set_since(3);
  ASSERT_EQ(Ask(qo::MC_FIND_REQUEST, &find, code, body), 0);
  ASSERT_TRUE(listing.ParseFromString(body));
  EXPECT_EQ(listing.stats_size(), 0);
  EXPECT_EQ(listing.uuids_size(), 3);

  struct Case {
    const char* sync;
    const char* tree;
    int error;
  };
  const Case failures[] = {
      {"66666666-7777-4888-9999-bbbbbbbbbbbb", kTree, qo::ZE_SYNCDIR_MISMATCH},
      {kSync, "11111111-2222-4333-8444-000000000000", qo::ZE_NOENT},
      {kSync, "not-a-uuid", qo::ZE_BAD_UUID},
  };
  // The loop keeps since=3 from the previous request. Ask still returns 0, because the transport
  // succeeded and the failure travels as an MC_ERROR code.
  for (const Case& c : failures) {
    find.set_sync_uuid(c.sync);
    find.set_tree_uuid(c.tree);
    ASSERT_EQ(Ask(qo::MC_FIND_REQUEST, &find, code, body), 0);
    EXPECT_EQ(code, qo::MC_ERROR);
    EXPECT_EQ(ErrorOf(body).errcode(), c.error);
  }
}

// There are 5003 rows, three more than the expected cap, so each clamped limit yields a page that
// is exactly full.
TEST_F(RequestTest, FindHoldsTheRequestedLimitToThePageSize) {
  StartRouter();
  ASSERT_TRUE(Db().Exec(std::string("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES (1, '") + kTree +
                        "', '/home/u/Docs', '" + kSync + "')"));
  // 5003 files with a usn each, so that every page could end anywhere.
  ASSERT_TRUE(Db().Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5003) "
      "INSERT INTO File (tree_id, path, type, status, usn, sha1, local_clock) "
      "SELECT 1, '/home/u/Docs/f' || i, 0, 1, i, '', 1 FROM n"));
  struct Case {
    int32_t limit;
    int expected;
  };
  // A limit of 10 and of 5000 is honoured as given. A limit of 0, -1 or 1000000 comes back as
  // 5000, so non-positive and oversized limits are all held to the page size.
  for (const Case c : {Case{10, 10}, Case{5000, 5000}, Case{0, 5000}, Case{-1, 5000}, Case{1000000, 5000}}) {
    qo::MsgFindRequest find;
    find.set_sync_uuid(kSync);
    find.set_tree_uuid(kTree);
    find.set_since(0);
    find.set_limit(c.limit);
    int code = 0;
    std::string body;
    ASSERT_EQ(Ask(qo::MC_FIND_REQUEST, &find, code, body), 0);
    ASSERT_EQ(code, qo::MC_FIND_RESPONSE) << ErrorOf(body).DebugString();
    qo::MsgFindResponse listing;
    ASSERT_TRUE(listing.ParseFromString(body));
    EXPECT_EQ(listing.stats_size(), c.expected) << "limit " << c.limit;
  }
}

// The ignore file leaves out the build directory, everything under it and every *.o file,
// including the deleted src/gone.o. build.c is kept because 'build/' only matches a directory.
TEST_F(RequestTest, FindLeavesOutWhatTheTreeIgnoresAndStillFillsItsPages) {
  test::TempDir root;
  test::WriteFile(root / ".morvexignore", "*.o\nbuild/\n");
  StartRouter();
  ASSERT_TRUE(Db().Exec(std::string("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES (1, '") + kTree +
                        "', '" + root.Path() + "', '" + kSync + "')"));
  const std::string r = root.Path();
  ASSERT_TRUE(Db().Exec(
      "INSERT INTO File (tree_id, path, type, status, usn, sha1, local_clock) VALUES "
      "(1, '" + r + "/build', 1, 1, 1, '', 1), (1, '" + r + "/build/x.c', 0, 1, 2, '', 1),"
      "(1, '" + r + "/f1.o', 0, 1, 3, '', 1), (1, '" + r + "/f2.o', 0, 1, 4, '', 1),"
      "(1, '" + r + "/a.c', 0, 1, 5, '', 1), (1, '" + r + "/b.c', 0, 1, 6, '', 1),"
      "(1, '" + r + "/c.c', 0, 1, 7, '', 1), (1, '" + r + "/src/gone.o', 0, 2, 8, '', 2),"
      "(1, '" + r + "/e.c', 0, 1, 9, '', 1), (1, '" + r + "/build.c', 0, 1, 10, '', 1)"));
  // Pages of two, as a pass reads them: a short page is the last one.
  const auto page = [&](int64_t since) { return ListedPaths(kSync, kTree, since, 2, true); };
  // usn 1 to 4 are all ignored, so the first page of two starts at a.c (usn 5).
  EXPECT_EQ(page(0), (std::vector<std::string>{"/a.c@5", "/b.c@6"}));
  // Asking again from the last usn seen (6), the ignored usn 8 is skipped and the page is still
  // filled with e.c@9.
  EXPECT_EQ(page(6), (std::vector<std::string>{"/c.c@7", "/e.c@9"}));
  // Only one listable row remains, so this page is short, and that marks it as the last one.
  EXPECT_EQ(page(9), (std::vector<std::string>{"/build.c@10"}));
}

// An entry whose expected value is 0 is an open request. Status and database-clear requests must
// be refused with ZE_PERMISSION_DENY and level EL_NONE.
TEST_F(RequestTest, UnsignedRequestsOtherThanTheOpenOnesAreRefused) {
  StartRouter();
  const auto self = config_.Snapshot();
  for (const auto& [code, expected] : {std::pair{qo::MC_STATUS_REQUEST, static_cast<int>(qo::ZE_PERMISSION_DENY)},
                                       std::pair{qo::MC_DATABASE_CLEAR_REQUEST, static_cast<int>(qo::ZE_PERMISSION_DENY)},
                                       std::pair{qo::MC_DEVICE_SHOW_REQUEST, 0}}) {
    // A fresh REQ socket is made for each case. A REQ socket must receive before it may send
    // again, so a case left unanswered cannot block the next one.
    protocol::ZmqSocket socket(zmq_, ZMQ_REQ);
    socket.Connect("tcp://127.0.0.1:" + std::to_string(self->routePort));
    socket.SendMsg(code);
    protocol::CQoMsg answer;
    ASSERT_TRUE(answer.Recv(socket, false, 5000));
    if (expected == 0) {
      EXPECT_EQ(answer.Code(), qo::MC_DEVICE_SHOW_RESPONSE);
    } else {
      EXPECT_EQ(answer.Code(), qo::MC_ERROR);
      EXPECT_EQ(answer.Level(), qo::EL_NONE);
      qo::MsgError error;
      ASSERT_TRUE(answer.ParseBody(error));
      EXPECT_EQ(error.errcode(), expected);
    }
  }
}

// Four trust-publish requests aimed at an unreachable route each occupy one worker. The fifth
// request, sent after a 1 s pause, can only be served once one of them ends its 5 s wait, about 4
// s later.
TEST_F(RequestTest, AFifthRequestWaitsWhileFourWorkersAreBusy) {
  StartRouter();
  // A device that never answers keeps a worker busy for the 5 s answer wait.
  ASSERT_TRUE(Db().Exec("INSERT INTO Device (uuid, trust, route_uri, pubkey) VALUES "
                        "('0d7c8a3e-1b2c-4d5e-8f60-123456789abc', 0, 'tcp://10.255.0.1:9527', '')"));
  std::vector<std::thread> busy;
  for (int i = 0; i < 4; ++i) {
    busy.emplace_back([this] {
      qo::MsgLinuxTrustPublishRequest request;
      request.set_device_uuid("0d7c8a3e-1b2c-4d5e-8f60-123456789abc");
      request.set_timeout(30);
      int code = 0;
      std::string body;
      // The result is ignored: these threads exist only to keep workers busy. Their 10 s timeout
      // outlasts the 5 s wait inside the router.
      Ask(qo::MC_LINUX_TRUST_PUBLISH_REQUEST, &request, code, body, 10000);
    });
  }
  std::this_thread::sleep_for(1000ms);  // all four taken by now
  const auto start = std::chrono::steady_clock::now();
  int code = 0;
  std::string body;
  ASSERT_EQ(Ask(qo::MC_DEVICE_SHOW_REQUEST, nullptr, code, body, 10000), 0);
  EXPECT_EQ(code, qo::MC_DEVICE_SHOW_RESPONSE);
  // The bound of 3000 ms leaves slack below the roughly 4 s expected: 5 s of waiting minus the 1 s
  // head start.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3000ms);  // freed only when a wait of 5 s ends
  // Every thread is joined, so none outlives the fixture's sockets.
  for (auto& thread : busy) thread.join();
}

TEST_F(RequestTest, ThePollerDropsRelationsThePeerDoesNotReportFromItsSide) {
  StartRouter();
  const auto self = config_.Snapshot();
  // Polling ourselves: every relation comes back as seen from "the peer",
  // so a relation is confirmed only by its mirror image.
  ASSERT_TRUE(Db().Exec("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES "
                        "(1, 't1', '/a', 's'), (2, 't2', '/b', 's'), (3, 't3', '/c', 's')"));
  // Rows 1 and 2 mirror each other (t1 with t2, and t2 with t1). Row 3 pairs t1 with t3, but no
  // row pairs t3 with t1, so only row 3 lacks a mirror.
  ASSERT_TRUE(Db().Exec("INSERT INTO Sync (id, tree_id, peer_device_uuid, peer_tree_uuid) VALUES "
                        "(1, 1, '" + self->deviceUuid + "', 't2'), (2, 2, '" + self->deviceUuid + "', 't1'), "
                        "(3, 1, '" + self->deviceUuid + "', 't3')"));
  device::CDevice device;
  ASSERT_TRUE(device.LoadByUuid(self->deviceUuid));
  // The device row is our own. Its route is pointed at the router's loopback port so that the poll
  // reaches this process.
  device.routeUri = "tcp://127.0.0.1:" + std::to_string(self->routePort);
  CStatusThread poller(*peer_, 1000000);
  poller.PollDevice(device);
  EXPECT_EQ(Count(uris::Sync()), 2);
  EXPECT_EQ(Count(uris::Sync(), "id = 3"), 0);  // reported with its two trees swapped: not confirmed
}

// Row 3 belongs to another device. A status answer must list only rows 1 and 2, because they name
// the sender.
TEST_F(RequestTest, TheStatusIsAboutTheSenderOnlyAndAFailedReadPrunesNothing) {
  StartRouter();
  const auto self = config_.Snapshot();
  ASSERT_TRUE(Db().Exec("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES "
                        "(1, 't1', '/a', 's'), (2, 't2', '/b', 's'), (3, 't3', '/c', 's')"));
  ASSERT_TRUE(Db().Exec("INSERT INTO Sync (id, tree_id, peer_device_uuid, peer_tree_uuid) VALUES "
                        "(1, 1, '" + self->deviceUuid + "', 't2'), (2, 2, '" + self->deviceUuid + "', 't1'), "
                        "(3, 3, '0d7c8a3e-1b2c-4d5e-8f60-123456789abc', 't9')"));
  // The body names another device; the answer is still about the sender.
  qo::MsgStatusRequest ask;
  ask.set_device_uuid("0d7c8a3e-1b2c-4d5e-8f60-123456789abc");
  int code = 0;
  std::string body;
  ASSERT_EQ(Ask(qo::MC_STATUS_REQUEST, &ask, code, body), 0);
  ASSERT_EQ(code, qo::MC_STATUS_RESPONSE);
  qo::MsgStatusResponse status;
  ASSERT_TRUE(status.ParseFromString(body));
  EXPECT_EQ(status.syncs_size(), 2);
  // Each listed relation names the asking device, whatever device_uuid the body carried.
  for (const auto& info : status.syncs()) EXPECT_EQ(info.remote_device_uuid(), self->deviceUuid);

  // A column that fails to compute: the answering side's query, which reads
  // it, fails at its first row; the poller's own query does not read it.
  ASSERT_TRUE(Db().Exec("DROP VIEW SyncDir"));
  // The view keeps every column, but peer_tree_root is now json() of invalid text. Evaluating it
  // raises an SQLite error, so only a query that reads that column fails.
  ASSERT_TRUE(Db().Exec("CREATE VIEW SyncDir AS SELECT Sync.id AS id, tree_uuid, tree_root, sync_uuid, tree_id, "
                        "peer_device_uuid, peer_tree_uuid, json('not json') AS peer_tree_root "
                        "FROM Tree, Sync WHERE Sync.tree_id = Tree.id"));
  ASSERT_EQ(Ask(qo::MC_STATUS_REQUEST, &ask, code, body), 0);
  ASSERT_EQ(code, qo::MC_ERROR);
  // The answering side fails and reports ZE_SQLITE. The poll that follows gets this error instead
  // of a status answer and must leave all three Sync rows in place.
  EXPECT_EQ(ErrorOf(body).errcode(), qo::ZE_SQLITE);
  device::CDevice device;
  ASSERT_TRUE(device.LoadByUuid(self->deviceUuid));
  device.routeUri = "tcp://127.0.0.1:" + std::to_string(self->routePort);
  CStatusThread poller(*peer_, 1000000);
  poller.PollDevice(device);
  EXPECT_EQ(Count(uris::Sync()), 3);
}

// Another device's side of a conversation with the fixture's device.
class OtherDevice final : public protocol::IKeyManager {
 public:
  // receiver_ is kept by reference, so the config snapshot passed in must outlive this object.
  // Each instance generates a fresh key pair.
  OtherDevice(std::string uuid, const config::ConfigValues& receiver)
      : uuid_(std::move(uuid)), keys_(protocol::ssl::GenerateKeyPair()), receiver_(receiver) {}
  std::string GetPrivateKey() override { return keys_.privateDer; }
  // Only the fixture device's uuid has a known key here; any other uuid gets an empty string.
  std::string GetPublicKey(const std::string& uuid, bool) override {
    return uuid == receiver_.deviceUuid ? receiver_.publicKey : std::string();
  }
  // The public half of keys_ is stored as PEM, matching the private key this object signs with.
  // trust defaults to 0; tests pass 1 for an already trusted peer.
  void Register(store::CSQLite& db, int trust = 0) {
    ASSERT_TRUE(db.Exec("INSERT INTO Device (uuid, name, trust, pubkey) VALUES ('" + uuid_ + "', 'other', " +
                        std::to_string(trust) + ", '" + protocol::ssl::DerToPemPublic(keys_.publicDer) + "')"));
  }
  // One request signed by this device; the MC_ERROR code of the answer, 0
  // for another answer, -1 without one.
  int Ask(protocol::ZmqContext& zmq, int code, const google::protobuf::MessageLite& body,
          std::string* answerBody = nullptr) {
    protocol::ZmqSocket socket(zmq, ZMQ_REQ);
    socket.Connect("tcp://127.0.0.1:" + std::to_string(receiver_.routePort));
    protocol::CMsgSender(socket, uuid_, keys_.privateDer, receiver_.publicKey).Send(code, &body, false);
    protocol::CInMsg answer(*this);
    if (!answer.Recv(socket, false, 5000)) return -1;
    if (answerBody != nullptr) *answerBody = answer.Body();
    qo::MsgError error;
    // A non-error answer gives 0. So does an MC_ERROR whose body does not parse as MsgError, which
    // makes it indistinguishable from success here.
    return answer.Code() == qo::MC_ERROR && error.ParseFromString(answer.Body()) ? error.errcode() : 0;
  }
  // MC_TRUST_REQUEST with `token`; the trust result, or -1 without answer.
  int AskForTrust(protocol::ZmqContext& zmq, const std::string& token) {
    protocol::ZmqSocket socket(zmq, ZMQ_REQ);
    socket.Connect("tcp://127.0.0.1:" + std::to_string(receiver_.routePort));
    qo::MsgTrustRequest request;
    request.set_token(token);
    protocol::CMsgSender(socket, uuid_, keys_.privateDer, receiver_.publicKey).Send(qo::MC_TRUST_REQUEST, &request, false);
    protocol::CInMsg answer(*this);
    qo::MsgTrustResponse result;
    // -1 covers both a missing answer and a body that does not parse as MsgTrustResponse.
    if (!answer.Recv(socket, false, 5000) || !answer.ParseBody(result)) return -1;
    return result.trust_result();
  }
  // Answers one request arriving at `socket` (a bound REP socket) with
  // `code` and an empty body; false when none came.
  bool AnswerOnce(protocol::ZmqSocket& socket, int code) {
    // The incoming request is not inspected. The reply carries only `code` and no body.
    protocol::CInMsg request(*this);
    if (!request.Recv(socket, false, 5000)) return false;
    return protocol::CMsgSender(socket, uuid_, keys_.privateDer, receiver_.publicKey).Send(code, nullptr, false);
  }
  const std::string& Uuid() const { return uuid_; }

 private:
  std::string uuid_;
  protocol::ssl::KeyPairDer keys_;
  const config::ConfigValues& receiver_;
};

// b and c are both registered with the name 'other'. The counts filtered on that name therefore
// show whether either device became trusted.
TEST_F(RequestTest, OnlyATokenWeIssuedToThatDeviceAndNotYetUsedEarnsTrust) {
  StartRouter();
  const auto self = config_.Snapshot();
  OtherDevice b("0d7c8a3e-1b2c-4d5e-8f60-00000000000b", *self);
  OtherDevice c("0d7c8a3e-1b2c-4d5e-8f60-00000000000c", *self);
  b.Register(Db());
  c.Register(Db());
  trust_.RecordIssued(b.Uuid(), "token issued to b", 60s);

  // Issuing this string is not enough: it does not parse as a token, so any sender is denied.
  EXPECT_EQ(c.AskForTrust(zmq_, "token issued to b"), qo::TRUST_DENY);  // not even a token
  qo::WinTrustInfo info;
  info.set_timestamp(1);
  info.set_timeout(60);
  info.set_cert("x");
  // The token is a serialized WinTrustInfo, so it parses. It is issued to b for 60 s.
  const std::string token = info.SerializeAsString();
  trust_.RecordIssued(b.Uuid(), token, 60s);
  EXPECT_EQ(c.AskForTrust(zmq_, token), qo::TRUST_DENY);  // a third device with b's token
  EXPECT_EQ(b.AskForTrust(zmq_, token), qo::TRUST_ALLOW);
  // Exactly one 'other' row becomes trusted, which is b's.
  EXPECT_EQ(Count(uris::Device(), "trust = 1 AND name = 'other'"), 1);
  // Trust is reset so that the replay below has to be judged by the token alone.
  ASSERT_TRUE(Db().Exec("UPDATE Device SET trust = 0 WHERE name = 'other'"));
  EXPECT_EQ(b.AskForTrust(zmq_, token), qo::TRUST_DENY);  // replayed
  EXPECT_EQ(Count(uris::Device(), "trust = 1 AND name = 'other'"), 0);
}

// A stranger may ask for this device's own row as often as it likes, each
// time under another made-up UUID: the log says it asked about once.
TEST_F(RequestTest, ARepeatedRequestIsSaidOnceAMinute) {
  test::LogCapture log;
  StartRouter();
  const auto self = config_.Snapshot();
  protocol::ZmqSocket socket(zmq_, ZMQ_REQ);
  socket.Connect("tcp://127.0.0.1:" + std::to_string(self->routePort));
  for (int i = 0; i < 300; ++i) {
    // Each sender UUID is new; 100000000000 + i keeps the last group at 12 digits, so i=0 gives
    // '...-100000000000'.
    protocol::CMsgSender(socket, "0d7c8a3e-1b2c-4d5e-8f60-" + std::to_string(100000000000 + i), "", "")
        .Send(qo::MC_DEVICE_SHOW_REQUEST, nullptr, false);
    protocol::CQoMsg answer;
    ASSERT_TRUE(answer.Recv(socket, false, 5000)) << i;
    ASSERT_EQ(answer.Code(), qo::MC_DEVICE_SHOW_RESPONSE);
  }
  // At least one line must be logged for 300 requests, and at most two.
  EXPECT_GE(log.Count("RespWorker Receive MC_DEVICE_SHOW_REQUEST"), 1);
  EXPECT_LE(log.Count("RespWorker Receive MC_DEVICE_SHOW_REQUEST"), 2);  // should the run straddle a minute
}

// A device that knows the sync password asks for trust a thousand times
// in a minute: ten requests are taken, the rest refused as the envelope
// refuses what it does not allow, the history keeps its other rows and the
// log and the terminal say it about once.
TEST_F(RequestTest, AFloodOfTrustRequestsIsRefusedPastTheLimitAndLeavesTheHistory) {
  constexpr int kRequests = 1000;
  constexpr int kOtherRows = 990;
  // These 990 rows are written before the router starts. The checks below show they are still
  // there afterwards, in order.
  for (int i = 1; i <= kOtherRows; ++i) {
    ASSERT_TRUE(events::AppendEvent({0, i, core::BM_INVALID_NAME, "", "/f" + std::to_string(i)}));
  }
  std::ostringstream terminal;
  events::CEventRecorder recorder(terminal);
  test::LogCapture log;
  StartRouter();
  const auto self = config_.Snapshot();
  OtherDevice flooder("0d7c8a3e-1b2c-4d5e-8f60-0000000000f1", *self);
  flooder.Register(Db());
  qo::MsgTrustPublishRequest publish;
  publish.set_timeout(30);
  publish.set_token("token");
  int taken = 0;
  for (int i = 0; i < kRequests; ++i) {
    const int error = flooder.Ask(zmq_, qo::MC_TRUST_PUBLISH_REQUEST, publish);
    if (error == 0) {
      ++taken;
    } else {
      // Every request that is not taken must be refused with ZE_PERMISSION_DENY, and no other
      // error is accepted.
      ASSERT_EQ(error, qo::ZE_PERMISSION_DENY) << i;
    }
  }
  EXPECT_EQ(taken, TrustBook::kHandshakesPerMinute);
  // A trust request past the limit hears the handshake's own refusal.
  qo::MsgTrustRequest trust;
  trust.set_token("token");
  std::string answer;
  // Ask returns 0 here because the refusal comes as a MsgTrustResponse, not as MC_ERROR.
  ASSERT_EQ(flooder.Ask(zmq_, qo::MC_TRUST_REQUEST, trust, &answer), 0);
  qo::MsgTrustResponse result;
  ASSERT_TRUE(result.ParseFromString(answer));
  EXPECT_EQ(result.trust_result(), qo::TRUST_DENY);

  const std::vector<events::EventRow> rows = events::EventsAfter(0);
  // The flood adds one row, or two across a minute boundary, after the 990 seeded ones.
  ASSERT_GE(rows.size(), static_cast<size_t>(kOtherRows) + 1);
  EXPECT_LE(rows.size(), static_cast<size_t>(kOtherRows) + 2);  // two should the run straddle a minute
  EXPECT_EQ(rows.front().text, "/f1");
  // The first and the 990th rows are still the seeded ones, so none of the history was dropped to
  // make room.
  EXPECT_EQ(rows[kOtherRows - 1].text, "/f990");
  // About once each (twice should the run straddle a minute), not per request.
  for (const char* line : {"RespWorker Receive MC_TRUST_PUBLISH_REQUEST", "Trust requested by device",
                           "Refused trust handshake requests", "asks to be trusted"}) {
    EXPECT_GE(log.Count(line), 1) << line;
    EXPECT_LE(log.Count(line), 2) << line;
  }
}

// b is trusted and owns Sync row 1. Row 2 belongs to a third trusted device that b must not be
// able to add to, see or delete.
TEST_F(RequestTest, APeerChangesOnlyItsOwnRelationsAndTheTreesItMakesAreLogged) {
  StartRouter();
  const auto self = config_.Snapshot();
  OtherDevice b("0d7c8a3e-1b2c-4d5e-8f60-00000000000b", *self);
  b.Register(Db(), 1);
  Resolver().NotifyChange(uris::Device());  // the key store learns b's key
  const std::string third = "0d7c8a3e-1b2c-4d5e-8f60-00000000000c";
  ASSERT_TRUE(Db().Exec("INSERT INTO Device (uuid, name, trust) VALUES ('" + third + "', 'third', 1)"));
  ASSERT_TRUE(Db().Exec(std::string("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES (1, '") + kTree +
                        "', '/a', '" + kSync + "')"));
  const std::string bTree = "0d7c8a3e-1b2c-4d5e-8f60-0000000000eb";
  const std::string thirdTree = "0d7c8a3e-1b2c-4d5e-8f60-0000000000ec";
  ASSERT_TRUE(Db().Exec("INSERT INTO Sync (id, tree_id, peer_device_uuid, peer_tree_uuid) VALUES "
                        "(1, 1, '" + b.Uuid() + "', '" + bTree + "'), (2, 1, '" + third + "', '" + thirdTree + "')"));

  qo::MsgSyncAddRequest add;
  add.set_local_tree_uuid(kTree);
  add.set_remote_sync_uuid(kSync);
  add.set_remote_device_uuid(third);
  add.set_remote_tree_uuid("0d7c8a3e-1b2c-4d5e-8f60-0000000000ff");
  add.set_remote_tree_root("/elsewhere");
  // b asks to add a relation on behalf of the third device. It is refused, and no row is added.
  EXPECT_EQ(b.Ask(zmq_, qo::MC_SYNC_ADD_REQUEST, add), qo::ZE_PERMISSION_DENY);
  EXPECT_EQ(Count(uris::Sync()), 2);

  qo::MsgSyncShowRequest show;
  show.set_show_statistics(qo::PB_FALSE);
  show.add_remote_device_uuids(third);
  std::string body;
  ASSERT_EQ(b.Ask(zmq_, qo::MC_SYNC_SHOW_REQUEST, show, &body), 0);
  qo::MsgSyncShowResponse shown;
  ASSERT_TRUE(shown.ParseFromString(body));
  ASSERT_EQ(shown.syncs_size(), 1);
  // Although the filter names the third device, only b's own relation is shown.
  EXPECT_EQ(shown.syncs(0).remote_device_uuid(), b.Uuid());

  qo::MsgSyncDeleteRequest remove;
  remove.set_local_tree_uuid(kTree);
  remove.set_remote_tree_uuid(thirdTree);
  // The third device's relation is reported to b as absent, not forbidden, and it stays in place.
  EXPECT_EQ(b.Ask(zmq_, qo::MC_SYNC_DELETE_REQUEST, remove), qo::ZE_NOENT);
  EXPECT_EQ(Count(uris::Sync()), 2);
  remove.set_remote_tree_uuid(bTree);
  EXPECT_EQ(b.Ask(zmq_, qo::MC_SYNC_DELETE_REQUEST, remove), 0);
  // Deleting b's own relation removes row 1 only, and row 2 survives.
  EXPECT_EQ(Count(uris::Sync(), "id = 2"), 1);
  EXPECT_EQ(Count(uris::Sync()), 1);

  test::TempDir folder;
  test::LogCapture log;
  qo::MsgTreeAddRequest tree;
  tree.set_sync_uuid(kSync);
  tree.set_tree_root(folder.Path());
  ASSERT_EQ(b.Ask(zmq_, qo::MC_TREE_ADD_REQUEST, tree), 0);
  // The tree b made is logged as a warning naming its path, b's device name and b's uuid.
  EXPECT_TRUE(log.Has(google::GLOG_WARNING, folder.Path() + " made for the peer other (" + b.Uuid() + ")"));
}

// No router is started. The poller talks to a REP socket the test binds on a fixed port, where b
// answers one request per poll.
TEST_F(RequestTest, ThePollerPrunesOnlyOnAStatusAnswer) {
  const auto self = config_.Snapshot();
  OtherDevice b("0d7c8a3e-1b2c-4d5e-8f60-00000000000b", *self);
  b.Register(Db(), 1);
  Resolver().NotifyChange(uris::Device());
  ASSERT_TRUE(Db().Exec(std::string("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES (1, '") + kTree +
                        "', '/a', '" + kSync + "')"));
  ASSERT_TRUE(Db().Exec("INSERT INTO Sync (id, tree_id, peer_device_uuid, peer_tree_uuid) VALUES (1, 1, '" +
                        b.Uuid() + "', 't9')"));
  protocol::ZmqSocket route(zmq_, ZMQ_REP);
  ASSERT_TRUE(route.Bind("tcp://127.0.0.1:47611"));
  device::CDevice device;
  ASSERT_TRUE(device.LoadByUuid(b.Uuid()));
  device.routeUri = "tcp://127.0.0.1:47611";
  CStatusThread poller(*peer_, 1000000);
  // An answer that is not a status answer, with an empty body: nothing is
  // known about b's relations.
  std::thread peer([&] { EXPECT_TRUE(b.AnswerOnce(route, qo::MC_SYNC_SHOW_RESPONSE)); });
  poller.PollDevice(device);
  peer.join();
  // An answer that is not a status answer tells nothing about b's relations, so row 1 stays.
  EXPECT_EQ(Count(uris::Sync()), 1);
  // An empty status answer: b keeps no relation with us.
  peer = std::thread([&] { EXPECT_TRUE(b.AnswerOnce(route, qo::MC_STATUS_RESPONSE)); });
  poller.PollDevice(device);
  peer.join();
  // An empty status answer means b keeps no relation with us, so b's row is pruned.
  EXPECT_EQ(Count(uris::Sync()), 0);
}

// A connection that announces a frame far beyond any request is closed at
// the frame's header, before anything is held for it.
TEST_F(RequestTest, AnOversizedFrameOnTheRoutePortClosesItsConnection) {
  StartRouter();
  // A plain TCP socket lets the test write ZMTP bytes the router's ZeroMQ layer must parse itself.
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(config_.Snapshot()->routePort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // ZMTP 3.0 by hand: greeting (NULL mechanism), READY as a DEALER, then
  // the head of a 1 GiB frame and its first MiB.
  std::string greeting(64, '\0');
  // Bytes not set below stay zero from the 64-byte fill, so the mechanism name written at offset
  // 12 is NUL-padded.
  greeting[0] = '\xff';
  greeting[9] = '\x7f';
  greeting[10] = 3;
  greeting.replace(12, 4, "NULL");
  std::string ready = std::string("\x05READY") + '\x0b' + "Socket-Type" + std::string("\0\0\0\x06", 4) + "DEALER";
  // The READY command goes out with a one-byte size. Its body is 6 + 1 + 11 + 4 + 6 = 28 bytes,
  // well under that limit.
  std::string wire = greeting + '\x04' + static_cast<char>(ready.size()) + ready;
  wire += std::string("\x02\0\0\0\0\x40\0\0\0", 9);  // long frame, 2^30 bytes
  // The body sent is only 1 MiB of the 1 GiB announced. A close can therefore only come from
  // judging the header, not from the full frame arriving.
  wire += std::string(1 << 20, 'x');
  size_t sent = 0;
  while (sent < wire.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd.Get(), wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // closed under our feet: what we want
    sent += static_cast<size_t>(n);
  }
  // Read the router's greeting and then the end of the stream.
  bool closed = false;
  char buffer[4096];
  for (;;) {
    pollfd wait{fd.Get(), POLLIN, 0};
    // A 5 s silence ends the loop with closed still false, which fails the expectation below. The
    // router's own greeting bytes are read and discarded.
    if (::poll(&wait, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
  }
  EXPECT_TRUE(closed);
  int code = 0;
  std::string body;
  // The router must still answer a normal request after dropping the oversized connection.
  ASSERT_EQ(Ask(qo::MC_DEVICE_SHOW_REQUEST, nullptr, code, body), 0);
  EXPECT_EQ(code, qo::MC_DEVICE_SHOW_RESPONSE);
}

}  // namespace
}  // namespace morvex::peer
