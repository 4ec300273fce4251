// A paused link: this device's tools pause and resume it, and meanwhile
// the device at its other end gets neither a listing nor a part of the
// folder, while another device linked with the same folder gets both.
#include <gtest/gtest.h>

#include <string>

#include "peer/PeerFixture.h"
#include "protocol/SslUtils.h"
#include "store/ContentResolver.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

namespace morvex::peer {
namespace {

constexpr const char* kTree = "11111111-2222-4333-8444-555555555555";
constexpr const char* kSync = "66666666-7777-4888-9999-aaaaaaaaaaaa";

// A trusted device that sends its own requests.
struct Asker {
  std::string uuid;
  protocol::ssl::KeyPairDer keys = protocol::ssl::GenerateKeyPair();
};

class LinkPauseTest : public PeerFixture {
 protected:
  void SetUp() override {
    PeerFixture::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(Db().Exec("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES (1, '" + std::string(kTree) +
                          "', '" + tree_.Path() + "', '" + kSync + "')"));
    test::WriteFile(tree_ / "data.bin", "0123456789");
    for (const Asker* asker : {&paused_, &other_}) {
      store::CContentValues device;
      device.PutString("uuid", asker->uuid).PutInt("trust", 1).PutString(
          "pubkey", protocol::ssl::DerToPemPublic(asker->keys.publicDer));
      ASSERT_GT(Resolver().Insert(store::uris::Device(), device, store::kConflictNone), 0);
      ASSERT_TRUE(Db().Exec("INSERT INTO Sync (tree_id, peer_device_uuid, peer_tree_uuid, peer_tree_root) VALUES (1, '" +
                            asker->uuid + "', '" + asker->uuid + "', '/theirs')"));
    }
    ASSERT_TRUE(test::WaitFor([&] { return !keys_->GetPublicKey(other_.uuid, true).empty(); },
                              std::chrono::seconds(2)));
    StartRouter();
  }

  // The local request, as morvexctl sends it: chosen and changed links.
  std::pair<int32_t, int32_t> Pause(bool pause, const std::string& root, const std::string& device) {
    qo::MsgLinuxLinkPauseRequest request;
    request.set_tree_root(root);
    request.set_device_uuid(device);
    request.set_pause(pause);
    int code = 0;
    std::string body;
    EXPECT_EQ(Ask(qo::MC_LINUX_LINK_PAUSE_REQUEST, &request, code, body), 0);
    qo::MsgLinuxLinkPauseResponse response;
    EXPECT_EQ(code, qo::MC_LINUX_LINK_PAUSE_RESPONSE);
    EXPECT_TRUE(response.ParseFromString(body));
    return {response.chosen(), response.changed()};
  }

  // The listing's answer to `asker`: 0 for a listing, else the error code.
  int List(const Asker& asker) {
    qo::MsgFindRequest find;
    find.set_sync_uuid(kSync);
    find.set_tree_uuid(kTree);
    find.set_since(0);
    find.set_limit(100);
    int code = 0;
    std::string body;
    EXPECT_EQ(AskAs(asker.uuid, asker.keys.privateDer, qo::MC_FIND_REQUEST, &find, code, body), 0);
    qo::MsgError error;
    if (code == qo::MC_ERROR && error.ParseFromString(body)) return error.errcode();
    EXPECT_EQ(code, qo::MC_FIND_RESPONSE);
    return 0;
  }

  // A part's answer to `asker`: 0 for the part, else the error code.
  int GetPart(const Asker& asker) {
    qo::MsgGetRequest get;
    get.set_transfer(5);
    get.set_tree_uuid(kTree);
    get.set_path("/data.bin");
    get.mutable_part()->set_offset(0);
    get.mutable_part()->set_length(10);
    int code = 0;
    std::string body;
    EXPECT_EQ(AskAs(asker.uuid, asker.keys.privateDer, qo::MC_GET_REQUEST, &get, code, body), 0);
    qo::MsgGetError refusal;
    if (code == qo::MC_GET_ERROR && refusal.ParseFromString(body)) return refusal.errcode();
    EXPECT_EQ(code, qo::MC_GET_RESPONSE);
    return 0;
  }

  test::TempDir tree_;
  Asker paused_{"0d7c8a3e-1b2c-4d5e-8f60-123456789abc"};
  Asker other_{"0d7c8a3e-1b2c-4d5e-8f60-123456789abd"};
};

TEST_F(LinkPauseTest, APausedLinksDeviceGetsNothingOfTheFolderUntilResumedAndOthersGoOn) {
  // Served to both first, so that the workers hold the file open for each.
  for (const Asker* asker : {&paused_, &other_}) {
    EXPECT_EQ(List(*asker), 0);
    EXPECT_EQ(GetPart(*asker), 0);
  }
  EXPECT_EQ(Pause(true, tree_.Path(), paused_.uuid), std::make_pair(1, 1));
  // Every worker answers: each of them must know.
  for (int round = 0; round < 4; ++round) {
    EXPECT_EQ(List(paused_), qo::ZE_PERMISSION_DENY);
    EXPECT_EQ(GetPart(paused_), qo::ZE_PERMISSION_DENY);
    EXPECT_EQ(List(other_), 0);
    EXPECT_EQ(GetPart(other_), 0);
  }
  // Everything: the other link changes, the paused one was already.
  EXPECT_EQ(Pause(true, "", ""), std::make_pair(2, 1));
  EXPECT_EQ(GetPart(other_), qo::ZE_PERMISSION_DENY);
  EXPECT_EQ(Pause(false, "", other_.uuid), std::make_pair(1, 1));
  EXPECT_EQ(Pause(false, tree_.Path(), ""), std::make_pair(2, 1));
  for (int round = 0; round < 4; ++round) {
    EXPECT_EQ(List(paused_), 0);
    EXPECT_EQ(GetPart(paused_), 0);
  }
}

}  // namespace
}  // namespace morvex::peer
