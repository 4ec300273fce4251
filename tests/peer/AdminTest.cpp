/*
 * Drives the peer service's administrative requests end to end: each test starts the router from
 * the shared peer fixture, sends protobuf requests through it, and checks the returned error code,
 * the parsed answer and the rows left in the store. The AdminTest helpers reduce any answer to an
 * integer, 0 unless the reply is an MC_ERROR message, in which case its errcode, so case tables
 * can compare expected codes directly. Code sends through the fixture's Ask, while AskAs speaks as
 * any device UUID, signed or unsigned. PrivateFoldersTest adds a throwaway HOME, so the checks on
 * key stores and the profile see only folders the test made.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/StatusBoard.h"
#include "index/Tree.h"
#include "peer/PeerFixture.h"
#include "peer/Relations.h"
#include "protocol/Identity.h"
#include "protocol/SslUtils.h"
#include "support/LogCapture.h"
#include "support/ServiceProcess.h"

namespace morvex::peer {
namespace {

namespace uris = store::uris;

// Two well-formed sync UUIDs that differ only in the last group, so a case can tell the same sync
// from another sync without either being malformed.
constexpr const char* kSync = "66666666-7777-4888-9999-aaaaaaaaaaaa";
constexpr const char* kOtherSync = "66666666-7777-4888-9999-bbbbbbbbbbbb";
// kPeer names a remote device, and kPeerTree is used as a tree UUID on that device in relation
// requests.
constexpr const char* kPeer = "0d7c8a3e-1b2c-4d5e-8f60-123456789abc";
constexpr const char* kPeerTree = "0d7c8a3e-1b2c-4d5e-8f60-00000000aaaa";

// Fixture adding request helpers and a scratch directory, dir_, in which tests make the folders
// they offer as tree roots.
class AdminTest : public PeerFixture {
 protected:
  // The error code of the answer, 0 when the request succeeded.
  int Code(int code, const google::protobuf::MessageLite* body, std::string* answer = nullptr) {
    int answerCode = 0;
    std::string answerBody;
    // A nonzero return means the round trip itself failed, which fails the test; answerCode then
    // stays 0 and the helper returns 0.
    EXPECT_EQ(Ask(code, body, answerCode, answerBody), 0);
    if (answer != nullptr) *answer = answerBody;
    // Any reply type other than MC_ERROR counts as success, and the body is then the typed answer,
    // which callers parse themselves.
    if (answerCode != qo::MC_ERROR) return 0;
    qo::MsgError error;
    error.ParseFromString(answerBody);
    return error.errcode();
  }
  // Creates dir_/name with mode 0755 and returns its path; the mkdir result is not checked, so a
  // folder that already exists is simply reused.
  std::string Folder(const std::string& name) {
    const std::string path = dir_ / name;
    ::mkdir(path.c_str(), 0755);
    return path;
  }
  // Asks to add `root` as a tree of sync `sync` and returns the error code, 0 on success; the new
  // tree's UUID is written only when the request succeeded and the answer parses, so on failure
  // the caller's string keeps its old value.
  int AddTree(const std::string& root, const std::string& sync, std::string* treeUuid = nullptr) {
    qo::MsgTreeAddRequest add;
    add.set_sync_uuid(sync);
    add.set_tree_root(root);
    std::string answer;
    const int result = Code(qo::MC_TREE_ADD_REQUEST, &add, &answer);
    qo::MsgTreeAddResponse response;
    if (result == 0 && treeUuid != nullptr && response.ParseFromString(answer)) *treeUuid = response.tree_uuid();
    return result;
  }
  // The answer to `code` sent as device `uuid`, signed with `privateDer`
  // (unsigned when empty): 0 for success, else the error code.
  // An answer to a trusted UUID comes encrypted for it: `answerKey` (when
  // not empty) reads it.
  int AskAs(const std::string& uuid, const std::string& privateDer, int code, const google::protobuf::MessageLite* body,
            std::string* answer = nullptr, const std::string& answerKey = {}) {
    int answerCode = 0;
    std::string answerBody;
    // The base call's return is not looked at here; only the answer code and body decide the
    // result.
    PeerFixture::AskAs(uuid, privateDer, code, body, answerCode, answerBody, answerKey);
    if (answer != nullptr) *answer = answerBody;
    if (answerCode != qo::MC_ERROR) return 0;
    qo::MsgError error;
    error.ParseFromString(answerBody);
    return error.errcode();
  }
  // Adds a Device row with the given trust level, storing the DER key converted to PEM; the insert
  // must report a positive row id.
  void InsertDevice(const std::string& uuid, int trust, const std::string& publicDer) {
    store::CContentValues row;
    row.PutString("uuid", uuid).PutInt("trust", trust).PutString("pubkey", protocol::ssl::DerToPemPublic(publicDer));
    ASSERT_GT(Resolver().Insert(uris::Device(), row, store::kConflictNone), 0);
  }
  // Scratch folder whose subfolders serve as tree roots and link sources; some cases also use its
  // own path as the parent of those trees.
  test::TempDir dir_;
};

// Adds one tree, then checks that each later add is refused with the expected code and leaves no
// tree or hook call behind.
TEST_F(AdminTest, TreeAddChecksRootsAndNesting) {
  std::vector<std::string> bookmarked;
  // Records each root reported to the hook, to show that refused adds never reach it.
  peer_->onTreeAdded = [&bookmarked](const std::string& root) { bookmarked.push_back(root); };
  StartRouter();
  const std::string docs = Folder("docs");
  // docs/inner exists so the nested cases name a real folder and are refused for nesting, not for
  // a missing path.
  Folder("docs/inner");
  // A plain file, to show that a root must be a directory.
  test::WriteFile(dir_ / "file", "x");
  std::string docsUuid;
  ASSERT_EQ(AddTree(docs, kSync, &docsUuid), 0);
  EXPECT_TRUE(protocol::IsValidUuid(docsUuid));

  struct Case {
    std::string root;
    const char* sync;
    int error;
  };
  // Every row fails, so each one is judged against the single docs tree alone, whatever the order.
  const Case cases[] = {
      {docs, kSync, qo::ZE_EXIST},
      {docs, kOtherSync, qo::ZE_EXIST},  // a root belongs to one tree
      {docs + "/inner", kSync, qo::ZE_NESTED_TREE},
      {dir_.Path(), kSync, qo::ZE_NESTED_TREE},
      {docs + "/inner", kOtherSync, qo::ZE_NESTED_TREE},  // nor in or around another sync folder
      {dir_.Path(), kOtherSync, qo::ZE_NESTED_TREE},
      {"/", kSync, qo::ZE_BAD_PATH},
      {"relative/path", kSync, qo::ZE_BAD_PATH},
      {"C:/Users", kSync, qo::ZE_BAD_PATH},
      {dir_ / "file", kSync, qo::ZE_BAD_PATH},
      {dir_ / "missing", kSync, qo::ZE_BAD_PATH},
      {metadir_ / "Morvex", kSync, qo::ZE_BAD_PATH},  // the service's own folder
      {docs, "not-a-uuid", qo::ZE_BAD_UUID},
  };
  // Streaming root and sync into the failure message shows which row broke.
  for (const Case& c : cases) EXPECT_EQ(AddTree(c.root, c.sync), c.error) << c.root << " " << c.sync;

  qo::MsgTreeShowResponse trees;
  std::string answer;
  // A show request with no body lists the trees; only the first docs add may appear.
  ASSERT_EQ(Code(qo::MC_TREE_SHOW_REQUEST, nullptr, &answer), 0);
  ASSERT_TRUE(trees.ParseFromString(answer));
  EXPECT_EQ(trees.trees_size(), 1);
  EXPECT_EQ(bookmarked, std::vector<std::string>{docs});  // only the tree that was made
}

// A home folder of the test's own, set while the workers run.
class ScopedHome {
 public:
  // Saves the current HOME, if any, before overriding it, so the destructor can put back exactly
  // what was there.
  explicit ScopedHome(const std::string& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  // Restores the saved value, or unsets HOME when none was set at construction rather than leaving
  // it empty.
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  // Not copyable: two copies would each restore HOME on destruction.
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  // Empty when HOME was unset, which differs from HOME set to an empty string.
  std::optional<std::string> old_;
};

// Fixture with its own HOME, so the folders the service treats as private are the ones the test
// creates under homeDir_.
class PrivateFoldersTest : public AdminTest {
 protected:
  // Declared before home_ because members are built in order: home_'s initializer reads
  // homeDir_.Path(), and on teardown home_ restores HOME before this folder is destroyed.
  test::TempDir homeDir_;
  ScopedHome home_{homeDir_.Path()};  // restored after the fixture has stopped the workers
};

// Builds a fake home holding .ssh, .gnupg/private and .local/share/keyrings next to ordinary
// folders, then checks tree adds and folder listings against them.
TEST_F(PrivateFoldersTest, KeysAndTheServicesOwnDataAreNeitherSyncedNorListed) {
  const std::string home = homeDir_.Path();
  for (const char* dir : {".ssh", ".gnupg", ".gnupg/private", ".local", ".local/share", ".local/share/keyrings",
                          ".config", "Docs"}) {
    ASSERT_EQ(::mkdir((homeDir_ / dir).c_str(), 0700), 0) << dir;
  }
  // dir_/keys is a link into .ssh, so a case can reach the key folder through a link.
  ASSERT_EQ(::symlink((homeDir_ / ".ssh").c_str(), (dir_ / "keys").c_str()), 0);
  // A folder inside the metadir, apart from the service's own Morvex folder.
  ASSERT_EQ(::mkdir((metadir_ / "beside").c_str(), 0700), 0);
  // The router starts after the folders exist, so every request sees the finished layout.
  StartRouter();

  struct Case {
    std::string root;
    int error;
  };
  // Rows run in order: the own tools may add the whole home, so the last row is refused only
  // because .local/share was accepted as a tree just above it.
  const Case cases[] = {
      {homeDir_ / ".ssh", qo::ZE_PERMISSION_DENY},
      {homeDir_ / ".gnupg/private", qo::ZE_PERMISSION_DENY},
      {homeDir_ / ".local/share/keyrings", qo::ZE_PERMISSION_DENY},
      {homeDir_ / "Docs/../.ssh", qo::ZE_PERMISSION_DENY},  // the same folder by another name
      {dir_ / "keys/.", qo::ZE_PERMISSION_DENY},            // and through a link
      {metadir_ / "beside", qo::ZE_PERMISSION_DENY},        // in the service's metadir
      {homeDir_ / ".local/share", 0},                       // only the stores themselves
      {home, qo::ZE_NESTED_TREE},                           // around the tree just made
  };
  for (const Case& c : cases) EXPECT_EQ(AddTree(c.root, kSync), c.error) << c.root;

  // Listing the home drops .ssh and .gnupg, while .local, which holds a key store only further
  // down, stays.
  qo::MsgListRequest list;
  list.set_root(home);
  std::string answer;
  ASSERT_EQ(Code(qo::MC_LIST_REQUEST, &list, &answer), 0);
  qo::MsgListResponse listing;
  ASSERT_TRUE(listing.ParseFromString(answer));
  std::vector<std::string> names;
  for (const auto& stat : listing.stats()) names.push_back(stat.name());
  // Sorted because the check does not rely on the order entries come back in.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".config", ".local", "Docs"}));
  // Listing a private folder directly is denied, whether named by its path, through the dir_/keys
  // link, or as the service's Morvex folder in the metadir.
  for (const std::string& root : {homeDir_ / ".ssh", homeDir_ / ".gnupg/private", dir_ / "keys", metadir_ / "Morvex"}) {
    list.set_root(root);
    EXPECT_EQ(Code(qo::MC_LIST_REQUEST, &list), qo::ZE_PERMISSION_DENY) << root;
  }
}

// Every add here spells its folder in an unusual way, and each check must act on the folder it
// resolves to.
TEST_F(PrivateFoldersTest, EveryCheckJudgesTheFolderARootNamesNotHowItIsWritten) {
  std::vector<std::string> bookmarked;
  peer_->onTreeAdded = [&bookmarked](const std::string& root) { bookmarked.push_back(root); };
  // The links that follow give the profile, the metadir and docs a second name each.
  ASSERT_EQ(::mkdir((homeDir_ / ".ssh").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((metadir_ / "Morvex").c_str(), (dir_ / "profile").c_str()), 0);
  ASSERT_EQ(::symlink(metadir_.Path().c_str(), (dir_ / "metadir").c_str()), 0);
  const std::string docs = Folder("docs");
  ASSERT_EQ(::symlink(docs.c_str(), (dir_ / "docs-link").c_str()), 0);
  // The metadir's parent, cut at the last '/'; for a metadir of /a/b/c this gives /a/b.
  const std::string around = metadir_.Path().substr(0, metadir_.Path().find_last_of('/'));
  StartRouter();
  std::string docsUuid;
  // A doubled slash and a trailing /. still name docs; the stored root and the hook must see the
  // plain docs path.
  ASSERT_EQ(AddTree(dir_.Path() + "//docs/.", kSync, &docsUuid), 0);
  EXPECT_EQ(index::LocalTree::ByUuid(docsUuid).Root(), docs);
  EXPECT_EQ(bookmarked, std::vector<std::string>{docs});

  struct Case {
    std::string root;
    int error;
  };
  // All rows use kOtherSync, so the ZE_EXIST rows show a folder cannot join a second sync under
  // any spelling; the /proc/self/root rows reach the same folder through the process's root link.
  const Case cases[] = {
      {metadir_.Path() + "//Morvex", qo::ZE_BAD_PATH},
      {metadir_.Path() + "/./Morvex", qo::ZE_BAD_PATH},
      {metadir_ / "Morvex/.", qo::ZE_BAD_PATH},
      {"/proc/self/root" + metadir_ / "Morvex", qo::ZE_BAD_PATH},
      {dir_ / "profile", qo::ZE_BAD_PATH},  // a link to the profile
      {dir_ / "metadir/.", qo::ZE_BAD_PATH},
      {around + "/.", qo::ZE_BAD_PATH},  // around the profile, as "$HOME/." is by default
      {homeDir_.Path() + "//.ssh", qo::ZE_PERMISSION_DENY},
      {homeDir_ / ".ssh/.", qo::ZE_PERMISSION_DENY},
      {"/proc/self/root" + homeDir_ / ".ssh", qo::ZE_PERMISSION_DENY},
      {dir_.Path() + "/./docs", qo::ZE_EXIST},  // one folder is one tree
      {dir_ / "docs/", qo::ZE_EXIST},
      {"/proc/self/root" + docs, qo::ZE_EXIST},
      {dir_ / "docs-link", qo::ZE_EXIST},
      {dir_ / "docs-link/..", qo::ZE_NESTED_TREE},
      {"/proc/self/root", qo::ZE_BAD_PATH},  // the file-system root
      {"/.", qo::ZE_BAD_PATH},
  };
  for (const Case& c : cases) EXPECT_EQ(AddTree(c.root, kOtherSync), c.error) << c.root;
  // Only the docs tree exists and the hook fired once, so no spelling created a second tree.
  EXPECT_EQ(index::LocalTree::All().size(), 1u);
  EXPECT_EQ(bookmarked, std::vector<std::string>{docs});
}

// Checks what a trusted peer may add and delete, against what this device's own tools may do.
TEST_F(PrivateFoldersTest, APeerChoosesNoFolderHoldingKeysAndDeletesOnlyTheFoldersItMade) {
  const std::string home = homeDir_.Path();
  ASSERT_EQ(::mkdir((homeDir_ / ".ssh").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((homeDir_ / "Docs").c_str(), 0700), 0);
  // Two trusted peers with separate key pairs, so one can try to delete what the other made.
  const auto friendKeys = protocol::ssl::GenerateKeyPair();
  const auto otherKeys = protocol::ssl::GenerateKeyPair();
  constexpr const char* kOtherFriend = "0d7c8a3e-1b2c-4d5e-8f60-123456789abd";
  InsertDevice(kPeer, 1, friendKeys.publicDer);
  InsertDevice(kOtherFriend, 1, otherKeys.publicDer);
  // The peer's name gets non-ASCII bytes through raw SQL; the warning checked below must quote it
  // in escaped form.
  ASSERT_TRUE(Db().Exec(std::string("UPDATE Device SET name = 'evil\xe2\x80\xae' WHERE uuid = '") + kPeer + "'"));
  StartRouter();
  // Waits up to two seconds for the key store to serve the last inserted peer's key before any
  // signed request is sent.
  ASSERT_TRUE(test::WaitFor([&] { return !keys_->GetPublicKey(kOtherFriend, true).empty(); }, std::chrono::seconds(2)));
  // Captures log output from here on, for the warnings checked below.
  test::LogCapture logs;
  // Adds a tree as kPeer, signed with its private key, and stores the new tree UUID on success.
  const auto peerAdd = [&](const std::string& root, std::string* uuid = nullptr) {
    qo::MsgTreeAddRequest add;
    add.set_sync_uuid(kSync);
    add.set_tree_root(root);
    std::string answer;
    const int error = AskAs(kPeer, friendKeys.privateDer, qo::MC_TREE_ADD_REQUEST, &add, &answer);
    qo::MsgTreeAddResponse response;
    if (error == 0 && uuid != nullptr && response.ParseFromString(answer)) *uuid = response.tree_uuid();
    return error;
  };
  const auto deleteAs = [&](const std::string& sender, const std::string& key, const std::string& tree) {
    qo::MsgTreeDeleteRequest remove;
    remove.set_tree_uuid(tree);
    return AskAs(sender, key, qo::MC_TREE_DELETE_REQUEST, &remove);
  };

  // A peer may not choose a folder that holds the key stores or the profile.
  EXPECT_EQ(peerAdd(home), qo::ZE_PERMISSION_DENY);
  // The same home spelled with a trailing /. is refused the same way.
  EXPECT_EQ(peerAdd(home + "/."), qo::ZE_PERMISSION_DENY);
  EXPECT_EQ(peerAdd(metadir_.Path()), qo::ZE_BAD_PATH);
  // The refusal logs a warning naming the peer by its escaped stored name, followed by its UUID in
  // parentheses.
  EXPECT_TRUE(logs.Has(google::GLOG_WARNING, "for the peer evil\\u202e (" + std::string(kPeer) + ")"));

  // The own tools may sync the whole home; a peer may not delete it.
  const auto self = config_.Snapshot();
  std::string homeTree;
  ASSERT_EQ(AddTree(home + "/.", kSync, &homeTree), 0);
  // With the whole home a tree, any folder in it is nested, even for a peer.
  EXPECT_EQ(peerAdd(home + "/Docs"), qo::ZE_NESTED_TREE);
  EXPECT_EQ(deleteAs(kPeer, friendKeys.privateDer, homeTree), qo::ZE_PERMISSION_DENY);
  // The refused delete left the home tree in place.
  EXPECT_TRUE(index::LocalTree::ByUuid(homeTree).Valid());
  EXPECT_EQ(deleteAs(self->deviceUuid, self->privateKey, homeTree), 0);

  // What a peer made, that peer and the own tools may delete; no other peer.
  std::string docsTree;
  // The home tree is gone by now, so Docs can be added; the doubled slash is accepted.
  ASSERT_EQ(peerAdd(home + "//Docs", &docsTree), 0);
  EXPECT_EQ(peerAdd(home + "/Docs/."), qo::ZE_EXIST);
  // A second trusted peer cannot delete a tree it did not make, and the refusal is logged.
  EXPECT_EQ(deleteAs(kOtherFriend, otherKeys.privateDer, docsTree), qo::ZE_PERMISSION_DENY);
  EXPECT_TRUE(logs.Has(google::GLOG_WARNING, "Refused to delete a sync folder for the peer"));
  EXPECT_EQ(deleteAs(kPeer, friendKeys.privateDer, docsTree), 0);
  EXPECT_FALSE(index::LocalTree::ByUuid(docsTree).Valid());
  // Re-added so the own tools can show they may delete a tree a peer made.
  ASSERT_EQ(peerAdd(home + "/Docs", &docsTree), 0);
  EXPECT_EQ(deleteAs(self->deviceUuid, self->privateKey, docsTree), 0);
}

// Checks each way a relation request is refused, then the order in which relation and tree deletes
// must come.
TEST_F(AdminTest, RelationsNeedATreeAKnownDeviceAndNoSelfSync) {
  StartRouter();
  std::string treeUuid;
  ASSERT_EQ(AddTree(Folder("docs"), kSync, &treeUuid), 0);
  // Two trusted devices are inserted directly, without keys; kPeer is named 'peer' for the show
  // check below.
  ASSERT_TRUE(Db().Exec(std::string("INSERT INTO Device (uuid, name, trust) VALUES ('") + kPeer +
                        "', 'peer', 1), ('0d7c8a3e-1b2c-4d5e-8f60-123456789abd', 'twin', 1)"));
  // Sends a relation between a local tree and a tree on `device`, always with the same remote
  // root, and returns the error code.
  const auto add = [&](const std::string& tree, const std::string& sync, const std::string& device,
                       const std::string& peerTree) {
    qo::MsgSyncAddRequest request;
    request.set_local_tree_uuid(tree);
    request.set_remote_sync_uuid(sync);
    request.set_remote_device_uuid(device);
    request.set_remote_tree_uuid(peerTree);
    request.set_remote_tree_root("/home/peer/docs");
    return Code(qo::MC_SYNC_ADD_REQUEST, &request);
  };
  const std::string self = config_.Snapshot()->deviceUuid;
  EXPECT_EQ(add(treeUuid, kSync, kPeer, kPeerTree), 0);
  // The same relation again already exists.
  EXPECT_EQ(add(treeUuid, kSync, kPeer, kPeerTree), qo::ZE_EXIST);
  // The tree was added under kSync, so a relation naming kOtherSync does not match it.
  EXPECT_EQ(add(treeUuid, kOtherSync, kPeer, kPeerTree), qo::ZE_SYNCDIR_MISMATCH);
  EXPECT_EQ(add("0d7c8a3e-1b2c-4d5e-8f60-00000000ffff", kSync, kPeer, kPeerTree), qo::ZE_BAD_TREE);
  EXPECT_EQ(add(treeUuid, kSync, "0d7c8a3e-1b2c-4d5e-8f60-000000000000", kPeerTree), qo::ZE_BAD_DEVICE);
  // Relating this device's tree to itself is refused.
  EXPECT_EQ(add(treeUuid, kSync, self, treeUuid), qo::ZE_SYNC_WITH_SELF);
  EXPECT_EQ(add(treeUuid, kSync, "bad", kPeerTree), qo::ZE_BAD_UUID);

  // The filter lists kPeer and a string shaped like SQL; only the relation to kPeer comes back.
  qo::MsgSyncShowRequest show;
  show.set_show_statistics(qo::PB_FALSE);
  show.add_remote_device_uuids(kPeer);
  show.add_remote_device_uuids("x') OR 1=1 --");  // bound, never part of the statement
  std::string answer;
  ASSERT_EQ(Code(qo::MC_SYNC_SHOW_REQUEST, &show, &answer), 0);
  qo::MsgSyncShowResponse syncs;
  ASSERT_TRUE(syncs.ParseFromString(answer));
  ASSERT_EQ(syncs.syncs_size(), 1);
  // The answer carries the device's name from its Device row.
  EXPECT_EQ(syncs.syncs(0).remote_device_name(), "peer");

  qo::MsgTreeDeleteRequest deleteTree;
  deleteTree.set_tree_uuid(treeUuid);
  // A tree with a relation cannot be deleted; the relation has to go first.
  EXPECT_EQ(Code(qo::MC_TREE_DELETE_REQUEST, &deleteTree), qo::ZE_SYNC_NOEMPTY);
  qo::MsgSyncDeleteRequest deleteSync;
  deleteSync.set_local_tree_uuid(treeUuid);
  deleteSync.set_remote_tree_uuid(kPeerTree);
  EXPECT_EQ(Code(qo::MC_SYNC_DELETE_REQUEST, &deleteSync), 0);
  // Deleting again finds nothing, as does the second tree delete below.
  EXPECT_EQ(Code(qo::MC_SYNC_DELETE_REQUEST, &deleteSync), qo::ZE_NOENT);
  EXPECT_EQ(Code(qo::MC_TREE_DELETE_REQUEST, &deleteTree), 0);
  EXPECT_EQ(Code(qo::MC_TREE_DELETE_REQUEST, &deleteTree), qo::ZE_NOENT);
}

// This device plays the peer too: a relation between two of its own trees
// has its mirror image, which the peer side of a removal must drop.
TEST_F(AdminTest, RemovingARelationOrATreeTellsThePeerToDropItsSide) {
  StartRouter();
  const std::string own = config_.Snapshot()->deviceUuid;
  std::string first, second, third;
  ASSERT_EQ(AddTree(Folder("first"), kSync, &first), 0);
  ASSERT_EQ(AddTree(Folder("second"), kSync, &second), 0);
  ASSERT_EQ(AddTree(Folder("third"), kSync, &third), 0);
  // Relates `local` to `remote` with this device as the remote device, so both ends are trees of
  // this service.
  const auto link = [&](const std::string& local, const std::string& remote) {
    qo::MsgSyncAddRequest add;
    add.set_local_tree_uuid(local);
    add.set_remote_sync_uuid(kSync);
    add.set_remote_tree_uuid(remote);
    add.set_remote_tree_root("/elsewhere");
    add.set_remote_device_uuid(own);
    ASSERT_EQ(Code(qo::MC_SYNC_ADD_REQUEST, &add), 0);
  };
  // Each pair is linked both ways, giving first two relations and second and third one each.
  link(first, second);
  link(second, first);
  link(first, third);
  link(third, first);
  // Returns the SyncDir id for the local and remote pair, or 0 when no row matches.
  const auto relation = [&](const std::string& local, const std::string& remote) {
    return Resolver().QueryInt(uris::SyncDir(), "id", 0,
                               store::CSelection("tree_uuid = ? AND peer_tree_uuid = ? ").AddString(local).AddString(remote));
  };

  qo::MsgWinSyncDeleteRequest remove;
  // The removal takes the relation's id, not its tree UUIDs.
  remove.set_sync_id(relation(first, second));
  ASSERT_EQ(Code(qo::MC_WIN_SYNC_DELETE_REQUEST, &remove), 0);
  EXPECT_EQ(relation(first, second), 0);
  EXPECT_EQ(relation(second, first), 0) << "the peer dropped its side";
  // Reusing the id once the row is gone reports not found.
  EXPECT_EQ(Code(qo::MC_WIN_SYNC_DELETE_REQUEST, &remove), qo::ZE_NOENT);

  // Deleting the tree also removes its relations with third, on both sides.
  ASSERT_EQ(DeleteTreeWithRelations(*peer_, first), qo::ZE_SUCCESS);
  EXPECT_EQ(Count(uris::Sync()), 0) << "both sides of first-third are gone";
  EXPECT_FALSE(index::LocalTree::ByUuid(first).Valid());
  EXPECT_EQ(DeleteTreeWithRelations(*peer_, first), qo::ZE_NOENT);
}

// Feeds the status board events as a running pass would, then checks how the status answer reports
// them.
TEST_F(AdminTest, TheOwnStatusShowsEachRelationsStateAndTheIndexingLeft) {
  StartRouter();
  const std::string own = config_.Snapshot()->deviceUuid;
  std::string first, second;
  ASSERT_EQ(AddTree(Folder("first"), kSync, &first), 0);
  ASSERT_EQ(AddTree(Folder("second"), kSync, &second), 0);
  qo::MsgSyncAddRequest add;
  add.set_local_tree_uuid(first);
  add.set_remote_sync_uuid(kSync);
  add.set_remote_tree_uuid(second);
  add.set_remote_tree_root("/elsewhere");
  add.set_remote_device_uuid(own);
  ASSERT_EQ(Code(qo::MC_SYNC_ADD_REQUEST, &add), 0);
  // The only relation, so the first Sync row's id is its id.
  const int32_t id = Resolver().QueryInt(uris::Sync(), "id", 0, store::CSelection());
  // Indexing events are keyed by the tree's numeric id, not its UUID.
  const int32_t secondId = index::LocalTree::ByUuid(second).Id();

  // The board is a process-wide singleton; it is cleared first and again at the end so other tests
  // do not see these events.
  auto& board = core::CStatusBoard::Instance();
  board.Clear();
  // Attach lets the board take the broadcasts below; Detach follows them, so only these events
  // count.
  board.Attach();
  // 3 files in total with 1 done give the relation's dirty_count of 2; the 300 total bytes become
  // dirty_size and the progress entry's total_bytes.
  core::CBroadcastService::Instance().Broadcast(core::BM_FILES_TOTAL, core::FileEvent{1, id, 3});
  core::CBroadcastService::Instance().Broadcast(core::BM_FILES_DONE, core::FileEvent{1, id, 1});
  core::CBroadcastService::Instance().Broadcast(core::BM_BYTES_TOTAL, core::ByteEvent{1, id, 300});
  // An index pass over 5 items with 2 done leaves 3, reported as the second tree's dirty_count.
  core::CBroadcastService::Instance().Broadcast(core::BM_INDEX_BEGIN, core::IndexEvent{secondId, 5});
  core::CBroadcastService::Instance().Broadcast(core::BM_INDEX_PROGRESS, core::IndexEvent{secondId, 2});
  board.SetSchedule(id, true, true);
  // A complete pass stamped 1234, read back as last_sync.
  board.PassEnded(id, true, 1234);
  board.Detach();

  std::string answer;
  ASSERT_EQ(Code(qo::MC_LINUX_STATUS_REQUEST, nullptr, &answer), 0);
  qo::MsgStatusResponse status;
  ASSERT_TRUE(status.ParseFromString(answer));
  // One entry for the relation, then one for the tree being indexed, which has no remote device.
  ASSERT_EQ(status.syncs_size(), 2);
  const qo::SyncInfo& relation = status.syncs(0);
  EXPECT_EQ(relation.local_tree_uuid(), first);
  EXPECT_EQ(relation.remote_tree_uuid(), second);
  EXPECT_EQ(relation.dirty_count(), 2);
  EXPECT_EQ(relation.dirty_size(), 300);
  EXPECT_EQ(relation.last_sync(), 1234);
  EXPECT_EQ(relation.total_count(), 1 | 2 | 4);
  const qo::SyncInfo& indexing = status.syncs(1);
  EXPECT_EQ(indexing.local_tree_uuid(), second);
  EXPECT_EQ(indexing.remote_device_uuid(), "");
  EXPECT_EQ(indexing.dirty_count(), 3);
  EXPECT_EQ(status.problems_size(), 0) << "a complete pass has no problem";
  ASSERT_EQ(status.progress_size(), 1);
  EXPECT_EQ(status.progress(0).total_bytes(), 300);
  EXPECT_GT(status.progress(0).started(), 0);

  core::PassReport report;
  report.problem = core::PassProblem::kItemsFailed;
  // kMaxListed + 1 failed items, one more than the report lists.
  for (size_t i = 0; i <= core::PassReport::kMaxListed; ++i) report.AddItem("/t/f" + std::to_string(i), "Permission denied");
  board.SetPassReport(id, report);
  // A pass that did not complete, so its report now shows as a problem.
  board.PassEnded(id, false, 2000);
  ASSERT_EQ(Code(qo::MC_LINUX_STATUS_REQUEST, nullptr, &answer), 0);
  ASSERT_TRUE(status.ParseFromString(answer));
  ASSERT_EQ(status.problems_size(), 1);
  const qo::PassProblemInfo& problem = status.problems(0);
  EXPECT_EQ(problem.local_tree_uuid(), first);
  EXPECT_EQ(problem.remote_tree_uuid(), second);
  EXPECT_EQ(problem.kind(), static_cast<int32_t>(core::PassProblem::kItemsFailed));
  // The list stops at kMaxListed while item_count still counts every item, here kMaxListed + 1.
  EXPECT_EQ(problem.items_size(), static_cast<int>(core::PassReport::kMaxListed));
  EXPECT_EQ(problem.item_count(), static_cast<int>(core::PassReport::kMaxListed) + 1);
  EXPECT_EQ(problem.items(0).path(), "/t/f0");
  EXPECT_EQ(problem.items(0).reason(), "Permission denied");
  board.Clear();
}

// Adds a peer device, then checks that clearing the database keeps only this device and the
// configuration.
TEST_F(AdminTest, DevicesAndTheOwnDatabaseClear) {
  StartRouter();
  const auto keys = protocol::ssl::GenerateKeyPair();
  qo::MsgDeviceAddRequest add;
  add.set_uuid(kPeer);
  add.set_name("peer");
  add.set_route_uri("tcp://10.0.0.2:9527");
  add.set_pub_uri("tcp://10.0.0.2:9526");
  add.set_type(qo::DEVICE_LINUX);
  add.set_public_key(keys.publicDer);
  EXPECT_EQ(Code(qo::MC_DEVICE_ADD_REQUEST, &add), 0);
  // The same UUID again is refused.
  EXPECT_EQ(Code(qo::MC_DEVICE_ADD_REQUEST, &add), qo::ZE_EXIST);
  // A device added this way is untrusted and online, with its DER key stored as PEM.
  EXPECT_EQ(Count(uris::Device(), "trust = 0 AND online = 1 AND pubkey LIKE '-----BEGIN PUBLIC KEY%'"), 1);

  ASSERT_EQ(Code(qo::MC_DATABASE_CLEAR_REQUEST, nullptr), 0);  // signed with our own key
  EXPECT_EQ(Count(uris::Device()), 1);                          // only this device
  EXPECT_EQ(Count(uris::Config()), 11);                         // the configuration stays

  qo::MsgDeviceDeleteRequest remove;
  remove.set_uuid(kPeer);
  // The clear already removed the peer, so deleting it finds nothing.
  EXPECT_EQ(Code(qo::MC_DEVICE_DELETE_REQUEST, &remove), qo::ZE_NOENT);
}

// Checks device show, add and delete for an unsigned stranger, a trusted peer and this device
// itself.
TEST_F(AdminTest, WhoAsksDecidesWhatDeviceRequestsMayDo) {
  StartRouter();
  const auto self = config_.Snapshot();
  const std::string own = self->deviceUuid;
  const auto friendKeys = protocol::ssl::GenerateKeyPair();
  constexpr const char* kOtherFriend = "0d7c8a3e-1b2c-4d5e-8f60-123456789abd";
  constexpr const char* kStranger = "0d7c8a3e-1b2c-4d5e-8f60-123456789abe";
  InsertDevice(kPeer, 1, friendKeys.publicDer);
  InsertDevice(kOtherFriend, 1, protocol::ssl::GenerateKeyPair().publicDer);
  InsertDevice(kStranger, 0, protocol::ssl::GenerateKeyPair().publicDer);
  // Waits for kPeer's key to load so its signed requests can be checked.
  ASSERT_TRUE(test::WaitFor([&] { return !keys_->GetPublicKey(kPeer, true).empty(); }, std::chrono::seconds(2)));

  // Unsigned, the device list is this device alone, whoever the head names.
  const auto shown = [&](const std::string& uuid, const std::string& key, const std::string& answerKey = {}) {
    std::string answer;
    EXPECT_EQ(AskAs(uuid, key, qo::MC_DEVICE_SHOW_REQUEST, nullptr, &answer, answerKey), 0);
    qo::MsgDeviceShowResponse devices;
    EXPECT_TRUE(devices.ParseFromString(answer));
    std::vector<std::string> uuids;
    for (const qo::DeviceInfo& d : devices.devices()) uuids.push_back(d.uuid());
    return uuids;
  };
  // An unsigned stranger and an unsigned request naming kPeer both get only this device; the
  // answer to kPeer is encrypted for it and read with its private key.
  EXPECT_EQ(shown(kStranger, ""), std::vector<std::string>{own});
  EXPECT_EQ(shown(kPeer, "", friendKeys.privateDer), std::vector<std::string>{own});
  // Signed by a trusted peer or by this device, the list holds four rows: this device and the
  // three inserted.
  EXPECT_EQ(shown(kPeer, friendKeys.privateDer).size(), 4u);
  EXPECT_EQ(shown(own, self->privateKey).size(), 4u);

  // Adding a device takes this device's own key.
  qo::MsgDeviceAddRequest add;
  add.set_uuid("0d7c8a3e-1b2c-4d5e-8f60-123456789abf");
  add.set_name("added");
  add.set_route_uri("tcp://10.0.0.3:9527");
  add.set_pub_uri("tcp://10.0.0.3:9526");
  add.set_type(qo::DEVICE_LINUX);
  add.set_public_key(protocol::ssl::GenerateKeyPair().publicDer);
  // Neither an unsigned stranger nor a signed peer may add; the count below confirms nothing was
  // written.
  EXPECT_EQ(AskAs(kStranger, "", qo::MC_DEVICE_ADD_REQUEST, &add), qo::ZE_PERMISSION_DENY);
  EXPECT_EQ(AskAs(kPeer, friendKeys.privateDer, qo::MC_DEVICE_ADD_REQUEST, &add), qo::ZE_PERMISSION_DENY);
  EXPECT_EQ(Count(uris::Device(), "name = 'added'"), 0);
  EXPECT_EQ(AskAs(own, self->privateKey, qo::MC_DEVICE_ADD_REQUEST, &add), 0);

  // A peer deletes only its own row; this device any row but its own.
  struct Case {
    std::string sender;
    std::string key;
    std::string target;
    int error;
  };
  // Order matters: kPeer's refused attempts come before it deletes itself, and the unsigned
  // stranger tries before this device removes its row.
  const Case cases[] = {
      {kPeer, friendKeys.privateDer, kOtherFriend, qo::ZE_PERMISSION_DENY},
      {kPeer, friendKeys.privateDer, own, qo::ZE_PERMISSION_DENY},
      {own, self->privateKey, own, qo::ZE_PERMISSION_DENY},
      {kStranger, "", kStranger, qo::ZE_PERMISSION_DENY},  // unsigned
      {kPeer, friendKeys.privateDer, kPeer, 0},
      {own, self->privateKey, kOtherFriend, 0},
      {own, self->privateKey, kStranger, 0},
  };
  for (const Case& c : cases) {
    qo::MsgDeviceDeleteRequest remove;
    remove.set_uuid(c.target);
    EXPECT_EQ(AskAs(c.sender, c.key, qo::MC_DEVICE_DELETE_REQUEST, &remove), c.error) << c.sender << " " << c.target;
  }
  // Left: this device and the one it added.
  EXPECT_EQ(Count(uris::Device()), 2);  // this device and the one added
  EXPECT_EQ(Count(uris::Device(), ("uuid = '" + own + "'").c_str()), 1);
}

}  // namespace
}  // namespace morvex::peer
