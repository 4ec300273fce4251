/*
 * Checks the Linux config-set and folder-setting requests through the peer fixture: each test
 * starts the router, sends a setting, and reads back the Config table, this device's own Device
 * row or the reloaded configuration snapshot. Set reduces the answer to 0 or the MsgError code, so
 * case tables compare codes directly, and OwnRow finds the Device row by this device's UUID, since
 * some settings rewrite it too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ConfigKeys.h"
#include "index/FolderSettings.h"
#include "support/TempDir.h"
#include "peer/PeerFixture.h"

namespace morvex::peer {
namespace {

namespace uris = store::uris;
namespace keys = config::keys;

class ConfigSetTest : public PeerFixture {
 protected:
  // The error code of the answer to setting `key` to `value`, 0 for success.
  int Set(const std::string& key, const std::string& value) {
    qo::MsgLinuxConfigSetRequest set;
    set.set_key(key);
    set.set_value(value);
    int code = 0;
    std::string body;
    // A failed round trip fails the test and, with code left 0, returns 0.
    EXPECT_EQ(Ask(qo::MC_LINUX_CONFIG_SET_REQUEST, &set, code, body), 0);
    if (code != qo::MC_ERROR) return 0;
    qo::MsgError error;
    error.ParseFromString(body);
    return error.errcode();
  }
  // Reads one Config value by name, passed as a bound parameter.
  std::string Stored(const char* name) {
    std::string value;
    Resolver().QueryString(uris::Config(), "value", value, store::CSelection("name = ? ").AddString(name));
    return value;
  }
  std::string OwnRow(const char* column) {
    std::string value;
    Resolver().QueryString(uris::Device(), column, value,
                           store::CSelection("uuid = ? ").AddString(config_.Snapshot()->deviceUuid));
    return value;
  }
};

TEST_F(ConfigSetTest, EachSettingIsStoredWithTheOwnDeviceRow) {
  StartRouter();
  struct Case {
    const char* key;
    const char* value;
    const char* configKey;
    const char* deviceColumn;  // null: the Device row is not touched
    const char* deviceValue;
  };
  const std::vector<Case> cases = {
      {"name", "renamed", keys::kDeviceName, "name", "renamed"},
      {"password", "new secret", keys::kToken, nullptr, nullptr},
      {"broadcast-port", "8850", keys::kBroadcastPort, nullptr, nullptr},
      {"publish-port", "9536", keys::kPubPort, "pub_uri", "tcp://localhost:9536"},
      {"sync-interval", "60", keys::kSyncInterval, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(Set(c.key, c.value), 0);
    EXPECT_EQ(Stored(c.configKey), c.value);
    if (c.deviceColumn != nullptr) {
      EXPECT_EQ(OwnRow(c.deviceColumn), c.deviceValue);
    }
  }
  // What 'config get' reads afterwards.
  config_.Load();
  const auto after = config_.Snapshot();
  EXPECT_EQ(after->deviceName, "renamed");
  EXPECT_EQ(after->token, "new secret");
  EXPECT_EQ(after->broadcastPort, 8850);
  EXPECT_EQ(after->pubPort, 9536);
  EXPECT_EQ(after->syncInterval, 60);
}

// A sync folder's days to keep versions, set by this device's tools for one
// tree; a value the setting cannot take and an unknown folder are refused.
TEST_F(ConfigSetTest, AFolderSettingIsStoredForItsTreeAlone) {
  test::TempDir folder;
  // The tree row is inserted with the fixed id 7 before the router starts, so the setting can be
  // read back by that id.
  ASSERT_TRUE(Db().Exec("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES (7, "
                        "'11111111-2222-4333-8444-555555555555', '" + folder.Path() +
                        "', '11111111-2222-4333-8444-666666666666')"));
  const int32_t treeId = 7;
  StartRouter();
  struct Case {
    std::string root;
    const char* key;
    const char* value;
    int expected;
    int32_t storedDays;
  };
  // Rows run in order and storedDays is the value left after each: refused rows keep the 0 set
  // just before, and 36501 lies outside what the setting takes while 0 is allowed.
  const std::vector<Case> cases = {
      {folder.Path(), index::kKeepVersionsKey, "7", 0, 7},
      {folder.Path(), index::kKeepVersionsKey, "0", 0, 0},
      {folder.Path(), index::kKeepVersionsKey, "-1", qo::ZE_BAD_FORMAT, 0},
      {folder.Path(), index::kKeepVersionsKey, "36501", qo::ZE_BAD_FORMAT, 0},
      {folder.Path(), "keep-forever", "1", qo::ZE_BAD_FORMAT, 0},
      {folder / "not-a-tree", index::kKeepVersionsKey, "9", qo::ZE_NOENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " " + c.key + "=" + c.value);
    qo::MsgLinuxFolderSettingRequest set;
    set.set_tree_root(c.root);
    set.set_key(c.key);
    set.set_value(c.value);
    int code = 0;
    std::string body;
    ASSERT_EQ(Ask(qo::MC_LINUX_FOLDER_SETTING_REQUEST, &set, code, body), 0);
    qo::MsgError error;
    // A reply that is not an MC_ERROR, or whose error fails to parse, counts as 0.
    EXPECT_EQ(code == qo::MC_ERROR && error.ParseFromString(body) ? error.errcode() : 0, c.expected);
    EXPECT_EQ(index::KeepVersionsDays(treeId), c.storedDays);
  }
}

// The router follows Config: the service answers on the new port at once.
TEST_F(ConfigSetTest, ANewRoutePortIsServedAtOnce) {
  StartRouter();
  ASSERT_EQ(Set("port", "9600"), 0);
  // The own Device row's route URI follows the new port.
  EXPECT_EQ(OwnRow("route_uri"), "tcp://localhost:9600");
  config_.Load();
  ASSERT_EQ(config_.Snapshot()->routePort, 9600);
  // Gives the router time to rebind; the next request shows the service still answers after the
  // move.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // rebinding
  EXPECT_EQ(Set("name", "after-move"), 0);
  EXPECT_EQ(Stored(keys::kDeviceName), "after-move");
}

TEST_F(ConfigSetTest, InvalidValuesAndClashingPortsAreRefused) {
  StartRouter();
  const auto before = config_.Snapshot();
  struct Case {
    const char* key;
    std::string value;
    int error;
  };
  // 0 and 70000 are out of range for a port, a 65-character name is too long, and a port equal to
  // one this device already uses is a clash.
  const std::vector<Case> cases = {
      {"colour", "blue", qo::ZE_BAD_FORMAT},
      {"port", "0", qo::ZE_BAD_FORMAT},
      {"port", "70000", qo::ZE_BAD_FORMAT},
      {"publish-port", "12x", qo::ZE_BAD_FORMAT},
      {"sync-interval", "-5", qo::ZE_BAD_FORMAT},
      {"name", "", qo::ZE_BAD_FORMAT},
      {"name", std::string(65, 'n'), qo::ZE_BAD_FORMAT},
      {"password", "", qo::ZE_BAD_FORMAT},
      {"publish-port", std::to_string(before->routePort), qo::ZE_EXIST},
      {"broadcast-port", std::to_string(before->pubPort), qo::ZE_EXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    EXPECT_EQ(Set(c.key, c.value), c.error);
  }
  // After every refusal the name is still "self" and the publish port unchanged.
  EXPECT_EQ(Stored(keys::kDeviceName), "self");
  EXPECT_EQ(Stored(keys::kPubPort), std::to_string(before->pubPort));
}

}  // namespace
}  // namespace morvex::peer
