// The handlers of the requests that change this device's settings, its
// sync folders and its links: a setting (MC_LINUX_CONFIG_SET_REQUEST), a
// folder's own setting (MC_LINUX_FOLDER_SETTING_REQUEST), the pause of links
// (MC_LINUX_LINK_PAUSE_REQUEST) and the administration of trees
// (MC_TREE_ADD/DELETE/SHOW_REQUEST). Each input is one request, signed by
// this device or by a trusted peer, opened by the envelope and handed to
// the handler as a request worker would, against a real database holding a
// tree with one link and a real folder with trees and the service's own
// folder in it.
//
// Input: a byte choosing the request, a byte of flags (bit 0: the body is
// the rest of the input as it is; bit 1: a trusted peer signs, not this
// device; bit 2: no body at all), then, unless the body is taken as it is,
// its fields: length-prefixed strings, paths and UUIDs picked by a byte
// from the ones the database and the folder hold, or taken literally.
//
// Properties: a request only this device may send is refused when a peer
// signs it; a handler either answers with its own response code and
// returns 0, or answers nothing and returns an error; and what it answered
// is what the database now holds (a tree made where it was asked and never
// in the service's folder, a tree deleted only without links, the days
// stored, the links counted).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "config/KelmConfig.h"
#include "config/Settings.h"
#include "device/DeviceQueries.h"
#include "index/FolderSettings.h"
#include "index/Tree.h"
#include "peer/PeerContext.h"
#include "peer/Relations.h"
#include "peer/RequestHandlers.h"
#include "peer/ServedFiles.h"
#include "peer/TrustBook.h"
#include "protocol/InprocEndpoints.h"
#include "protocol/ProtectedMsg.h"
#include "protocol/QoMsg.h"
#include "protocol/SslUtils.h"
#include "protocol/ZmqSocket.h"
#include "store/ContentProvider.h"

namespace morvex::fuzz {
namespace {

constexpr const char* kOwnUuid = "3f3e3d3c-3b3a-4938-b736-353433323130";
constexpr const char* kTrustedPeer = "0f0e0d0c-0b0a-4908-8706-050403020100";
constexpr const char* kSyncUuid = "2f2e2d2c-2b2a-4928-a726-252423222120";
constexpr const char* kTreeUuid = "4f4e4d4c-4b4a-4948-8746-454443424140";
constexpr const char* kPeerTreeUuid = "5f5e5d5c-5b5a-4958-9756-555453525150";

struct Request {
  qo::MsgCode code;
  qo::MsgCode answer;
  bool mutates;
};
constexpr Request kRequests[] = {
    {qo::MC_LINUX_CONFIG_SET_REQUEST, qo::MC_LINUX_CONFIG_SET_RESPONSE, true},
    {qo::MC_LINUX_FOLDER_SETTING_REQUEST, qo::MC_LINUX_FOLDER_SETTING_RESPONSE, true},
    {qo::MC_LINUX_LINK_PAUSE_REQUEST, qo::MC_LINUX_LINK_PAUSE_RESPONSE, true},
    {qo::MC_TREE_ADD_REQUEST, qo::MC_TREE_ADD_RESPONSE, true},
    {qo::MC_TREE_DELETE_REQUEST, qo::MC_TREE_DELETE_RESPONSE, true},
    {qo::MC_TREE_SHOW_REQUEST, qo::MC_TREE_SHOW_RESPONSE, false},
};

// This device's key and one trusted peer's.
class FuzzKeys final : public protocol::IKeyManager {
 public:
  FuzzKeys() : own_(FuzzPrivateKey("own")), peerPublic_(protocol::ssl::PublicDerOfPrivate(FuzzPrivateKey("peer"))) {}
  std::string GetPrivateKey() override { return own_; }
  std::string GetPublicKey(const std::string& uuid, bool) override {
    if (uuid == kTrustedPeer) return peerPublic_;
    if (uuid == kOwnUuid) return protocol::ssl::PublicDerOfPrivate(own_);
    return {};
  }

 private:
  std::string own_;
  std::string peerPublic_;
};

struct Harness {
  Harness()
      : base(temp.Path()),
        appDir(base + "/metadir/Morvex"),
        treeRoot(base + "/trees/linked"),
        peerKey(FuzzPrivateKey("peer")),
        answerOut(zmq, ZMQ_PAIR),
        answerIn(zmq, ZMQ_PAIR),
        exit(zmq, ZMQ_SUB) {
    QuietLogs();
    namespace fs = std::filesystem;
    for (const std::string& dir : {appDir, treeRoot + "/inner", base + "/trees/free/deeper", base + "/plain"}) {
      fs::create_directories(dir);
    }
    if (!store::InitContentFramework(base + "/metadir")) std::abort();
    config.SetDeviceUuid(kOwnUuid);
    config.SetDeviceName("fuzz");
    config.SetToken("fuzz-password");
    const std::string own = FuzzPrivateKey("own");
    config.SetKeys(protocol::ssl::PublicDerOfPrivate(own), own);
    config.Save();
    const auto values = config.Snapshot();
    device::InsertOwnDevice({values->deviceUuid, values->deviceName, values->RouteUri(), values->PubUri(), values->publicKey});
    peer = std::make_unique<peer::PeerContext>(peer::PeerContext{zmq, config, keys, trust, {}, appDir, {}, {}});
    answerIn.Bind("inproc://fuzz-admin-answer");
    answerOut.Connect("inproc://fuzz-admin-answer");
    // The notices the handlers push to the router, the rescan and the sync
    // router land here and are dropped.
    for (const char* endpoint : {protocol::endpoints::kCommand, protocol::endpoints::kRefresher,
                                 protocol::endpoints::kSyncer}) {
      notices.emplace_back(zmq, ZMQ_PULL);
      notices.back().Bind(endpoint);
    }
    Reset();
  }

  // The database as every input finds it: one tree, linked with one tree
  // of the trusted peer.
  void Reset() {
    for (const index::LocalTree& tree : index::LocalTree::All()) {
      if (const auto relations = peer::FindRelations({.treeRoot = tree.Root()})) {
        std::vector<int32_t> ids;
        for (const peer::Relation& relation : *relations) ids.push_back(relation.id);
        peer::DeleteRelations(ids);
      }
      index::DeleteTree(tree);
    }
    if (index::CreateTree(kSyncUuid, treeRoot, kTreeUuid, kOwnUuid) != qo::ZE_SUCCESS) std::abort();
    const index::LocalTree tree = index::LocalTree::ByUuid(kTreeUuid);
    if (peer::InsertRelation({tree.Id(), kTrustedPeer, kPeerTreeUuid, "/remote", kOwnUuid}) != qo::ZE_SUCCESS) {
      std::abort();
    }
  }

  // The messages left in a socket, frame by frame, taken off.
  static std::vector<std::vector<std::string>> Drain(protocol::ZmqSocket& socket) {
    std::vector<std::vector<std::string>> messages;
    for (;;) {
      protocol::ZmqFrame frame;
      if (zmq_msg_recv(frame.Get(), socket.Handle(), ZMQ_DONTWAIT) < 0) return messages;
      messages.push_back({frame.ToString()});
      while (frame.More()) {
        protocol::ZmqFrame rest;
        if (zmq_msg_recv(rest.Get(), socket.Handle(), 0) < 0) break;
        messages.back().push_back(rest.ToString());
        zmq_msg_move(frame.Get(), rest.Get());
      }
    }
  }

  TempTree temp;
  std::string base;
  std::string appDir;
  std::string treeRoot;
  std::string peerKey;
  protocol::ZmqContext zmq;
  config::CKelmConfigManager config;
  FuzzKeys keys;
  peer::TrustBook trust;
  std::unique_ptr<peer::PeerContext> peer;
  protocol::ZmqSocket answerOut;
  protocol::ZmqSocket answerIn;
  protocol::ZmqSocket exit;  // never told: the handlers here ask no peer
  std::vector<protocol::ZmqSocket> notices;
};

Harness& Instance() {
  static auto* harness = new Harness();  // for the process's life: the fuzzer never returns
  return *harness;
}

// A path: literal, below a folder of the test, or one of those folders.
std::string PickPath(ByteReader& input, const Harness& harness) {
  const std::string places[] = {harness.base,         harness.treeRoot, harness.treeRoot + "/inner",
                                harness.base + "/trees/free", harness.appDir,  harness.base + "/plain",
                                "/"};
  const uint8_t choice = input.Byte();
  const std::string& place = places[(choice >> 2) % std::size(places)];
  switch (choice & 3U) {
    case 0: return input.Chunk();
    case 1: return place + "/" + input.Chunk();
    default: return place;
  }
}

std::string PickUuid(ByteReader& input) {
  const char* known[] = {kOwnUuid, kTrustedPeer, kSyncUuid, kTreeUuid, kPeerTreeUuid};
  const uint8_t choice = input.Byte();
  if ((choice & 1U) != 0) return input.Chunk();
  return known[(choice >> 1) % std::size(known)];
}

std::string PickSettingKey(ByteReader& input) {
  const std::vector<config::SettingInfo>& settings = config::AllSettings();
  const uint8_t choice = input.Byte();
  if ((choice & 1U) != 0 || settings.empty()) return input.Chunk();
  return std::string(settings[(choice >> 1) % settings.size()].name);
}

// The body of request `code`, its fields taken off the input.
std::string StructuredBody(qo::MsgCode code, ByteReader& input, const Harness& harness) {
  switch (code) {
    case qo::MC_LINUX_CONFIG_SET_REQUEST: {
      qo::MsgLinuxConfigSetRequest set;
      set.set_key(PickSettingKey(input));
      set.set_value(input.Chunk());
      return set.SerializeAsString();
    }
    case qo::MC_LINUX_FOLDER_SETTING_REQUEST: {
      qo::MsgLinuxFolderSettingRequest set;
      set.set_tree_root(PickPath(input, harness));
      set.set_key((input.Byte() & 1U) != 0 ? input.Chunk() : index::kKeepVersionsKey);
      set.set_value(input.Chunk());
      return set.SerializeAsString();
    }
    case qo::MC_LINUX_LINK_PAUSE_REQUEST: {
      qo::MsgLinuxLinkPauseRequest pause;
      const uint8_t which = input.Byte();
      if ((which & 1U) != 0) pause.set_tree_root(PickPath(input, harness));
      if ((which & 2U) != 0) pause.set_device_uuid(PickUuid(input));
      pause.set_pause((which & 4U) != 0);
      return pause.SerializeAsString();
    }
    case qo::MC_TREE_ADD_REQUEST: {
      qo::MsgTreeAddRequest add;
      add.set_sync_uuid(PickUuid(input));
      add.set_tree_root(PickPath(input, harness));
      if ((input.Byte() & 1U) != 0) add.set_tree_uuid(PickUuid(input));
      return add.SerializeAsString();
    }
    case qo::MC_TREE_DELETE_REQUEST: {
      qo::MsgTreeDeleteRequest remove;
      remove.set_tree_uuid(PickUuid(input));
      return remove.SerializeAsString();
    }
    default:
      return {};
  }
}

// What the handler's success must have left in the database.
void CheckAnswered(qo::MsgCode code, const std::string& body, const std::string& answerBody, size_t linksBefore) {
  switch (code) {
    case qo::MC_LINUX_CONFIG_SET_REQUEST: {
      qo::MsgLinuxConfigSetRequest set;
      FUZZ_CHECK(set.ParseFromString(body));
      const std::optional<config::SettingInfo> info = config::FindSetting(set.key());
      FUZZ_CHECK(info && config::ValueProblem(info->setting, set.value()).empty());
      return;
    }
    case qo::MC_LINUX_FOLDER_SETTING_REQUEST: {
      qo::MsgLinuxFolderSettingRequest set;
      FUZZ_CHECK(set.ParseFromString(body));
      const index::LocalTree tree = index::LocalTree::ByRoot(set.tree_root());
      FUZZ_CHECK(tree.Valid());
      const std::optional<int32_t> days = index::ParseKeepVersionsDays(set.value());
      FUZZ_CHECK(days && index::KeepVersionsDays(tree.Id()) == *days);
      return;
    }
    case qo::MC_LINUX_LINK_PAUSE_REQUEST: {
      qo::MsgLinuxLinkPauseResponse response;
      FUZZ_CHECK(response.ParseFromString(answerBody));
      FUZZ_CHECK(response.changed() >= 0 && response.changed() <= response.chosen());
      FUZZ_CHECK(static_cast<size_t>(response.chosen()) <= linksBefore);
      return;
    }
    case qo::MC_TREE_ADD_REQUEST: {
      qo::MsgTreeAddRequest add;
      FUZZ_CHECK(add.ParseFromString(body));
      qo::MsgTreeAddResponse response;
      FUZZ_CHECK(response.ParseFromString(answerBody));
      const index::LocalTree tree = index::LocalTree::ByUuid(response.tree_uuid());
      FUZZ_CHECK(tree.Valid());
      std::error_code error;
      FUZZ_CHECK(std::filesystem::is_directory(add.tree_root(), error));
      FUZZ_CHECK(!index::PathWithin(tree.Root(), Instance().appDir));
      FUZZ_CHECK(!index::PathWithin(Instance().appDir, tree.Root()));
      return;
    }
    case qo::MC_TREE_DELETE_REQUEST: {
      qo::MsgTreeDeleteRequest remove;
      FUZZ_CHECK(remove.ParseFromString(body));
      FUZZ_CHECK(!index::LocalTree::ByUuid(remove.tree_uuid()).Valid());
      return;
    }
    default:
      return;
  }
}

}  // namespace
}  // namespace morvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  fuzz::Harness& harness = fuzz::Instance();
  fuzz::ByteReader input(data, size);
  const fuzz::Request& request = fuzz::kRequests[input.Byte() % std::size(fuzz::kRequests)];
  const uint8_t flags = input.Byte();
  const bool raw = (flags & 1U) != 0;
  const bool fromPeer = (flags & 2U) != 0;
  const bool withBody = (flags & 4U) == 0;
  const std::string body = !withBody ? std::string() : raw ? input.Rest() : fuzz::StructuredBody(request.code, input, harness);

  // Signed as its sender would, unencrypted: the envelope has a target of
  // its own.
  qo::MsgHead head;
  head.set_code(request.code);
  head.set_uuid(fromPeer ? fuzz::kTrustedPeer : fuzz::kOwnUuid);
  std::string signature;
  const std::string& key = fromPeer ? harness.peerKey : harness.config.Snapshot()->privateKey;
  FUZZ_CHECK(protocol::ssl::RsaKey("", key).Sign(body, signature));
  head.set_sign(signature);
  head.set_level(qo::EL_AUTH);
  const std::string headBytes = head.SerializeAsString();
  const std::string_view bodyView(body);
  protocol::CQoMsg plain;
  FUZZ_CHECK(plain.Assemble(headBytes, withBody ? &bodyView : nullptr));
  protocol::CInMsg message(harness.keys);
  const bool opened = message.Open(plain);
  if (fromPeer && protocol::CInMsg::OwnDeviceCode(request.code)) FUZZ_CHECK(!opened);
  if (!opened) return 0;

  const auto config = harness.config.Snapshot();
  size_t linksBefore = 0;
  if (const auto relations = peer::FindRelations()) linksBefore = relations->size();
  // A linked tree is never deleted: its links would name nothing.
  qo::MsgTreeDeleteRequest remove;
  const bool linkedTree = request.code == qo::MC_TREE_DELETE_REQUEST && remove.ParseFromString(body) &&
                          peer::TreeHasRelations(remove.tree_uuid());
  protocol::CMsgSender answer(harness.answerOut, config->deviceUuid, config->privateKey, "");
  peer::CServedFiles served;
  peer::Request handled{*harness.peer, message, answer, harness.answerOut, config, served, harness.exit};
  const peer::Handler handler = peer::FindHandler(request.code);
  FUZZ_CHECK(handler != nullptr);
  const int result = handler(handled);

  const auto answers = fuzz::Harness::Drain(harness.answerIn);
  for (protocol::ZmqSocket& notices : harness.notices) fuzz::Harness::Drain(notices);
  if (linkedTree) FUZZ_CHECK(result != 0);
  if (result != 0) {
    FUZZ_CHECK(answers.empty());
  } else {
    FUZZ_CHECK(answers.size() == 1 && answers.front().size() <= 2);
    const std::vector<std::string>& frames = answers.front();
    qo::MsgHead answerHead;
    FUZZ_CHECK(answerHead.ParseFromString(frames.front()));
    FUZZ_CHECK(answerHead.code() == request.answer);
    fuzz::CheckAnswered(request.code, body, frames.size() > 1 ? frames[1] : std::string(), linksBefore);
  }
  if (result == 0 && request.mutates) harness.Reset();
  return 0;
}
