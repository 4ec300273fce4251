// What 'pause' and 'resume' choose from their words, and how a paused link
// shows in 'syncs'.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ctl/CtlClient.h"
#include "ctl/LinkChoice.h"
#include "ctl/SavedProfile.h"
#include "peer/LinkPause.h"
#include "store/ContentProvider.h"
#include "support/TempDir.h"

namespace morvex::ctl {
namespace {

// kLaptop and kNas share the leading group 11111111 and kPhone does not, so the word "11111111"
// below matches two devices and is refused as ambiguous.
constexpr const char* kLaptop = "11111111-2222-4333-8444-000000000001";
constexpr const char* kNas = "11111111-2222-4333-8444-000000000002";
constexpr const char* kPhone = "22222222-2222-4333-8444-000000000003";

// The device table handed to ChooseLinks names all three UUIDs, though only laptop and nas have
// links, so "phone" is a known device with nothing linked.
qo::MsgDeviceShowResponse Devices() {
  qo::MsgDeviceShowResponse devices;
  for (const auto& [uuid, name] : {std::pair{kLaptop, "laptop"}, std::pair{kNas, "nas"}, std::pair{kPhone, "phone"}}) {
    qo::DeviceInfo& device = *devices.add_devices();
    device.set_uuid(uuid);
    device.set_name(name);
  }
  return devices;
}

// A relation with only its folder and peer device filled in; the cases below need no other field.
peer::Relation LinkOf(const std::string& root, const char* device) {
  peer::Relation relation;
  relation.treeRoot = root;
  relation.peerDeviceUuid = device;
  return relation;
}

TEST(ChooseLinks, NoneAPathADeviceOrBothAndEveryUnknownName) {
  test::TempDir dir;
  const std::string linked = dir / "linked";    // a sync folder with links to laptop and nas
  const std::string lonely = dir / "lonely";    // a sync folder without links
  const std::string plain = dir / "plain";      // a folder, not a sync folder
  // Each folder must exist on disk. plain is a real folder left out of roots, so it is reported as
  // not a sync folder. dir/missing does not exist, so it is not taken for a folder and falls
  // through to device lookup.
  for (const std::string& folder : {linked, lonely, plain}) ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // lonely is a sync folder that no relation uses, so choosing it alone is refused as not linked
  // with any device.
  const std::vector<std::string> roots = {linked, lonely};
  const std::vector<peer::Relation> relations = {LinkOf(linked, kLaptop), LinkOf(linked, kNas)};

  struct Case {
    std::vector<std::string> words;
    std::string root;
    std::string device;
    std::string mistake;  // a part of the one line, empty when none
  };
  // No words leave both folder and device empty, and a trailing slash still picks linked. A device
  // can be named by its name or its full UUID. phone, known but unlinked, is refused both alone
  // and beside linked.
  const std::vector<Case> cases = {
      {{}, "", "", ""},
      {{linked}, linked, "", ""},
      {{linked + "/"}, linked, "", ""},
      {{"laptop"}, "", kLaptop, ""},
      {{"11111111-2222-4333-8444-000000000002"}, "", kNas, ""},
      {{linked, "nas"}, linked, kNas, ""},
      {{lonely}, "", "", "is not linked with any device"},
      {{plain}, "", "", "is not a sync folder"},
      {{plain, "laptop"}, "", "", "is not a sync folder"},
      {{dir / "missing"}, "", "", "no such device"},  // not a folder: taken for a device
      {{"tablet"}, "", "", "no such device: 'tablet'"},
      {{linked, "tablet"}, "", "", "no such device: 'tablet'"},
      {{"11111111"}, "", "", "more than one device matches"},
      {{"phone"}, "", "", "no folder is linked with 'phone'"},
      {{linked, "phone"}, "", "", "is not linked with phone"},
  };
  for (const Case& c : cases) {
    // Labels each case by its first word and, if there is one, its second.
    SCOPED_TRACE(c.words.empty() ? "(none)" : c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
    const LinkChoice choice = ChooseLinks(c.words, roots, relations, Devices());
    if (c.mistake.empty()) {
      EXPECT_EQ(choice.mistake, "");
      EXPECT_EQ(choice.treeRoot, c.root);
      EXPECT_EQ(choice.deviceUuid, c.device);
    } else {
      // A refused choice is checked only for its message text; its folder and device are not
      // compared.
      EXPECT_NE(choice.mistake.find(c.mistake), std::string::npos) << choice.mistake;
    }
  }
}

// A pause written by the service is in the database after it closed: the
// next reader, morvexctl, lists it.
class PausedSyncsTest : public test_support::SavedProfileTest {
 protected:
  void SetUp() override {
    SaveIdentity();
    auto& db = store::MainProvider().Database();
    ASSERT_TRUE(db.Exec("INSERT INTO Tree (id, tree_uuid, tree_root, sync_uuid) VALUES (1, "
                        "'11111111-2222-4333-8444-555555555555', '/home/u/Sync', "
                        "'11111111-2222-4333-8444-666666666666')"));
    // Rows made before links could be paused have no status at all.
    for (const char* device : {kLaptop, kNas}) {
      ASSERT_TRUE(db.Exec(std::string("INSERT INTO Sync (tree_id, peer_device_uuid, peer_tree_uuid, peer_tree_root) "
                                      "VALUES (1, '") +
                          device + "', '" + device + "', '/remote')"));
    }
    // The Sync rows get ids 1 (laptop) and 2 (nas) in insertion order, as these checks expect.
    // SetRelationsPaused returns only the ids it changed. So pausing {1, 2} after {2} returns {1},
    // and after 1 is resumed only the nas link stays paused.
    ASSERT_EQ(peer::SetRelationsPaused({2}, true), std::vector<int32_t>{2});
    ASSERT_EQ(peer::SetRelationsPaused({1, 2}, true), std::vector<int32_t>{1}) << "the second was paused already";
    ASSERT_EQ(peer::SetRelationsPaused({1}, false), std::vector<int32_t>{1});
    // With the store closed, 'syncs' has to read the pauses back from the database itself.
    CloseStore();
  }
};

TEST_F(PausedSyncsTest, SyncsShowsWhichLinkIsPaused) {
  std::string out, err;
  ASSERT_EQ(RunCtl({"syncs"}, out, err), kExitOk) << err;
  // The last column is PAUSED: '-' for the resumed laptop link and 'paused' for nas.
  EXPECT_NE(out.find("\tREMOTE_ROOT\tPAUSED\n"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(kLaptop) + "\t/remote\t-\n"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string(kNas) + "\t/remote\tpaused\n"), std::string::npos) << out;
  ASSERT_EQ(RunCtl({"syncs", "--json"}, out, err), kExitOk) << err;
  // In JSON the laptop entry is followed by another object and the nas entry closes the array, the
  // same order as the text rows.
  EXPECT_NE(out.find("\"remote_root\": \"/remote\", \"paused\": false}, {"), std::string::npos) << out;
  EXPECT_NE(out.find("\"remote_root\": \"/remote\", \"paused\": true}]"), std::string::npos) << out;
}

}  // namespace
}  // namespace morvex::ctl
