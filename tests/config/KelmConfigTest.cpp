#include "config/KelmConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Morvex.pb.h"
#include "protocol/InprocEndpoints.h"
#include "protocol/QoMsg.h"
#include "protocol/SslUtils.h"
#include "store/StoreFixture.h"
#include "support/LogCapture.h"

namespace morvex::config {
namespace {

using store::uris::Config;
using store::uris::Device;

class KelmConfigTest : public store::StoreFixture {
 protected:
  void SetConfigRow(const std::string& name, const std::string& value) {
    store::CContentValues row;
    row.PutString("name", name).PutString("value", value);
    Resolver().Insert(Config(), row, store::kConflictReplace);
  }
};

TEST_F(KelmConfigTest, AnEmptyTableLoadsTheDefaults) {
  CKelmConfigManager config;
  EXPECT_EQ(config.Snapshot()->feedBack, "");  // a new holder has no FeedBack
  config.Load();
  const auto v = config.Snapshot();
  EXPECT_EQ(v->deviceName, "");
  EXPECT_EQ(v->deviceUuid, "");
  EXPECT_EQ(v->routePort, 9527);
  EXPECT_EQ(v->pubPort, 9526);
  EXPECT_EQ(v->broadcastPort, 8848);
  EXPECT_EQ(v->syncInterval, 600);
  EXPECT_EQ(v->feedBack, "first");
  EXPECT_EQ(v->firstTime, 0);
  EXPECT_EQ(v->RouteUri(), "tcp://localhost:9527");
}

TEST_F(KelmConfigTest, SaveAndLoadRoundTripEveryKey) {
  const auto keys = protocol::ssl::GenerateKeyPair();
  CKelmConfigManager saved;
  saved.SetDeviceName("Living room");
  saved.SetDeviceUuid("0d7c8a3e-1b2c-4d5e-8f60-123456789abc");
  saved.SetRoutePort(40000);
  saved.SetPubPort(40001);
  saved.SetBroadcastPort(65535);
  saved.SetToken("pässword");
  saved.SetKeys(keys.publicDer, keys.privateDer);
  saved.SetSyncInterval(30);
  saved.SetFeedBack("Ok");
  saved.SetFirstTime(1700000000);
  EXPECT_TRUE(saved.Save());
  EXPECT_EQ(Count(Config()), 11);
  std::string pem;
  Resolver().QueryString(Config(), "value", pem, store::CSelection("name = 'PrivateKey'"));
  EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);

  CKelmConfigManager loaded;
  loaded.Load();
  const auto v = loaded.Snapshot();
  EXPECT_EQ(v->deviceName, "Living room");
  EXPECT_EQ(v->routePort, 40000);
  EXPECT_EQ(v->RouteUri(), "tcp://localhost:40000");
  EXPECT_EQ(v->PubUri(), "tcp://localhost:40001");
  EXPECT_EQ(v->broadcastPort, 65535);
  EXPECT_EQ(v->token, "pässword");
  EXPECT_EQ(v->tokenKey, protocol::ssl::DeriveTokenKey("pässword"));
  EXPECT_EQ(v->publicKey, keys.publicDer);
  EXPECT_EQ(v->privateKey, keys.privateDer);
  EXPECT_EQ(v->syncInterval, 30);
  EXPECT_EQ(v->feedBack, "Ok");
  EXPECT_EQ(v->firstTime, 1700000000);
}

TEST_F(KelmConfigTest, MergeTakesOnlyValuesThatDifferFromTheDefaults) {
  CKelmConfigManager stored;
  stored.SetRoutePort(9000);
  stored.SetDeviceName("box");
  stored.SetToken("old");
  CKelmConfigManager options;  // as the command line left it: -r 9527 -p 9600
  options.SetRoutePort(9527);
  options.SetPubPort(9600);
  stored.Merge(options);
  const auto v = stored.Snapshot();
  EXPECT_EQ(v->routePort, 9000);
  EXPECT_EQ(v->pubPort, 9600);
  EXPECT_EQ(v->deviceName, "box");
  EXPECT_EQ(v->token, "old");
  EXPECT_EQ(v->tokenKey, protocol::ssl::DeriveTokenKey("old"));
}

TEST_F(KelmConfigTest, ReloadFollowsTheTableAndOnlyANewTokenResetsDevices) {
  test::LogCapture log;
  protocol::ZmqContext context;
  protocol::ZmqSocket commands(context, ZMQ_PULL);
  ASSERT_TRUE(commands.Bind(protocol::endpoints::kCommand));
  CKelmConfigManager config;
  config.SetMessageContext(&context);
  Resolver().RegisterObserver(Config(), false, &config);
  ASSERT_TRUE(Db().Exec("INSERT INTO Device (uuid, trust) VALUES ('stranger', 0), ('friend', 1)"));

  SetConfigRow("SyncInterval", "120");
  EXPECT_EQ(config.Snapshot()->syncInterval, 120);
  EXPECT_EQ(Count(Device()), 2);  // no reset for other keys
  protocol::CQoMsg none;
  EXPECT_FALSE(none.Recv(commands, false, 50));

  SetConfigRow("Unknown", "x");
  EXPECT_TRUE(log.Has(google::GLOG_ERROR, "Unknown config option: Unknown"));
  SetConfigRow("Token", "new password");
  EXPECT_EQ(config.Snapshot()->token, "new password");
  EXPECT_EQ(config.Snapshot()->syncInterval, 120);
  EXPECT_EQ(Count(Device()), 1);  // the untrusted device is gone
  protocol::CQoMsg discover;
  ASSERT_TRUE(discover.Recv(commands, false, 1000));
  EXPECT_EQ(discover.Code(), qo::MC_WIN_ISSUE_DISCOVER);
  protocol::CQoMsg onlyOne;
  EXPECT_FALSE(onlyOne.Recv(commands, false, 50));
  Resolver().UnregisterObserver(Config(), &config);
}

TEST_F(KelmConfigTest, ReadersNeverSeeAHalfReloadedConfiguration) {
  CKelmConfigManager config;
  Resolver().RegisterObserver(Config(), false, &config);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      const auto v = config.Snapshot();
      if (v->tokenKey != protocol::ssl::DeriveTokenKey(v->token)) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) SetConfigRow("Token", "token-" + std::to_string(i));
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  Resolver().UnregisterObserver(Config(), &config);
}

}  // namespace
}  // namespace morvex::config
