// The opener threads of a fetch: every answer handed in comes back once,
// opened or refused for the reason its envelope gives, and the owner learns
// of it through the notice descriptor. Messages are put together in process
// (no sockets), so this runs under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/ProtectedMsg.h"
#include "protocol/QoMsg.h"
#include "protocol/SslUtils.h"
#include "sync/PartOpener.h"

namespace morvex::sync {
namespace {

constexpr const char* kPeer = "6a1c3f0e-58a4-4b1e-9d7e-2f1b0c9a8e71";
constexpr const char* kStranger = "0d2e4f60-7182-4394-a5b6-c7d8e9fa0b1c";

// This device (the fetcher) and the one peer it trusts.
class TwoKeys final : public protocol::IKeyManager {
 public:
  TwoKeys() : own(protocol::ssl::GenerateKeyPair(1024)), peer(protocol::ssl::GenerateKeyPair(1024)) {}
  std::string GetPrivateKey() override { return own.privateDer; }
  std::string GetPublicKey(const std::string& uuid, bool) override { return uuid == kPeer ? peer.publicDer : ""; }
  protocol::ssl::KeyPairDer own;
  protocol::ssl::KeyPairDer peer;
};

// An answer from `sender`, signed with `signingKey`, encrypted to this
// device; `tamper` flips a byte of the encrypted body after signing.
std::unique_ptr<protocol::CQoMsg> Answer(const TwoKeys& keys, const char* sender, const std::string& signingKey,
                                         const std::string& content, bool tamper = false) {
  qo::MsgError body;  // any message with a free-form field will do
  body.set_errcode(qo::ZE_GENERAL);
  body.set_errstr(content);
  std::string head;
  std::string frame;
  EXPECT_TRUE(protocol::BuildFrames(qo::MC_ERROR, &body, sender, signingKey, keys.own.publicDer, head, frame));
  if (tamper) frame[frame.size() / 2] ^= 0x01;
  auto message = std::make_unique<protocol::CQoMsg>();
  const std::string_view bodyView(frame);
  EXPECT_TRUE(message->Assemble(head, &bodyView));
  return message;
}

// Takes answers until none is pending, waiting on the notice as a fetch does.
std::vector<OpenedAnswer> TakeAll(CPartOpener& opener) {
  std::vector<OpenedAnswer> all;
  while (opener.Pending() > 0) {
    pollfd notice{opener.NoticeFd(), POLLIN, 0};
    if (::poll(&notice, 1, 10000) <= 0) break;
    for (OpenedAnswer& answer : opener.Take()) all.push_back(std::move(answer));
  }
  return all;
}

TEST(PartOpenerTest, EveryAnswerComesBackOnceOpenedOrRefusedForItsReason) {
  TwoKeys keys;
  const protocol::ssl::KeyPairDer forger = protocol::ssl::GenerateKeyPair(1024);
  CPartOpener opener(keys, 3);
  ASSERT_TRUE(opener.Valid());

  std::map<std::string, int> expected;  // content -> error
  for (int i = 0; i < 40; ++i) {
    const std::string content = "part " + std::to_string(i) + std::string(16 * 1024, static_cast<char>('a' + i % 26));
    int error = 0;
    std::unique_ptr<protocol::CQoMsg> answer;
    if (i == 7) {
      answer = Answer(keys, kPeer, keys.peer.privateDer, content, /*tamper=*/true);
      error = -1;  // decryption or signature: either refusal will do
    } else if (i == 13) {
      answer = Answer(keys, kPeer, forger.privateDer, content);
      error = qo::ZE_MSG_TAMPERING;
    } else if (i == 21) {
      answer = Answer(keys, kStranger, keys.peer.privateDer, content);
      error = qo::ZE_UNTRUSTED;
    } else {
      answer = Answer(keys, kPeer, keys.peer.privateDer, content);
    }
    expected[content] = error;
    opener.Open(std::move(answer));
  }

  const std::vector<OpenedAnswer> taken = TakeAll(opener);
  ASSERT_EQ(taken.size(), expected.size());
  std::vector<int> refusals;
  for (const OpenedAnswer& answer : taken) {
    if (answer.error != 0) {
      refusals.push_back(answer.error);
      continue;
    }
    qo::MsgError body;
    ASSERT_TRUE(body.ParseFromString(answer.body));
    const auto found = expected.find(body.errstr());
    ASSERT_NE(found, expected.end());
    EXPECT_EQ(found->second, 0) << "opened although refused: " << body.errstr().substr(0, 8);
    expected.erase(found);  // a second copy would not be found
  }
  EXPECT_EQ(expected.size(), 3U);  // exactly the three refused ones are left
  ASSERT_EQ(refusals.size(), 3U);
  EXPECT_EQ(std::count(refusals.begin(), refusals.end(), qo::ZE_UNTRUSTED), 1);
  // The forged signature, and the flipped byte (garbled plaintext or padding).
  EXPECT_EQ(std::count_if(refusals.begin(), refusals.end(),
                          [](int e) { return e == qo::ZE_MSG_TAMPERING || e == qo::ZE_PERMISSION_DENY; }),
            2);
  EXPECT_GE(std::count(refusals.begin(), refusals.end(), qo::ZE_MSG_TAMPERING), 1);
}

// Large answers first, small ones after: the threads finish the later ones
// first, yet they come back in the order they were handed in, so the first
// of two answers to one request is the one a fetch uses.
TEST(PartOpenerTest, AnswersComeBackInTheOrderTheyWereReceived) {
  TwoKeys keys;
  CPartOpener opener(keys, 3);
  ASSERT_TRUE(opener.Valid());
  constexpr int kAnswers = 24;
  std::vector<std::unique_ptr<protocol::CQoMsg>> answers;  // all made first, then handed in at once
  for (int i = 0; i < kAnswers; ++i) {
    const size_t size = static_cast<size_t>(kAnswers - i) * 64 * 1024;
    answers.push_back(Answer(keys, kPeer, keys.peer.privateDer, std::to_string(i) + "|" + std::string(size, 'p')));
  }
  for (auto& answer : answers) opener.Open(std::move(answer));
  const std::vector<OpenedAnswer> taken = TakeAll(opener);
  ASSERT_EQ(taken.size(), static_cast<size_t>(kAnswers));
  for (int i = 0; i < kAnswers; ++i) {
    qo::MsgError body;
    ASSERT_TRUE(body.ParseFromString(taken[static_cast<size_t>(i)].body));
    EXPECT_EQ(body.errstr().substr(0, body.errstr().find('|')), std::to_string(i));
  }
}

TEST(PartOpenerTest, AnOpenerLetGoWithAnswersStillInItEndsCleanly) {
  TwoKeys keys;
  auto opener = std::make_unique<CPartOpener>(keys, 2);
  for (int i = 0; i < 30; ++i) opener->Open(Answer(keys, kPeer, keys.peer.privateDer, std::string(64 * 1024, 'x')));
  opener.reset();  // joins its threads; what was not opened is dropped
  SUCCEED();
}

}  // namespace
}  // namespace morvex::sync
