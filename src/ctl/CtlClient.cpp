/*
 * The client side of the tool's conversations. It opens the device's database read-only to read
 * this device's identity and a peer's row, then sends one request per call over a channel keyed
 * with this device's private key and the other side's public key. Exchange does the sending and
 * reading for both kinds of target. Request points it at this device's own service on localhost,
 * and RequestPeer at a peer's route address. Each turns channel failures and refusal codes into an
 * exit status and a sentence.
 */
#include "ctl/CtlClient.h"

#include <cstdlib>
#include <map>
#include <memory>

#include "config/KelmConfig.h"
#include "core/Text.h"
#include "device/Device.h"
#include "platform/Metadir.h"
#include "protocol/KeyStore.h"
#include "protocol/PeerChannel.h"
#include "protocol/SslUtils.h"
#include "reasons/ErrorSentences.h"
#include "store/ContentProvider.h"
#include "store/Schema.h"

namespace morvex::ctl {
namespace {

// Answers come from this device itself or from the one peer asked: their
// keys are the only ones needed.
class ConversationKeys final : public protocol::IKeyManager {
 public:
  ConversationKeys(std::string privateKey, std::map<std::string, std::string> publicKeys)
      : privateKey_(std::move(privateKey)), publicKeys_(std::move(publicKeys)) {}
  std::string GetPrivateKey() override { return privateKey_; }
  // The second argument is ignored, and a uuid not in the map gets an empty key.
  std::string GetPublicKey(const std::string& uuid, bool) override {
    const auto found = publicKeys_.find(uuid);
    return found != publicKeys_.end() ? found->second : std::string();
  }

 private:
  std::string privateKey_;
  std::map<std::string, std::string> publicKeys_;
};

std::string DatabasePath(const std::string& metadir) {
  return metadir + "/" + platform::kAppDirName + "/" + store::kDatabaseFileName;
}

}  // namespace

bool OpenLocalDatabase(const std::string& metadir, std::string& error) {
  // A process reads one device's database at a time; the tests' processes
  // may go from one metadir to another.
  static std::string opened;
  // The cache holds only while the same metadir's database stays open. A different metadir shuts
  // the framework down first, and opened is cleared before reopening, so a failed open leaves
  // nothing remembered.
  if (opened == metadir && store::MainProvider().Database().IsOpen()) return true;
  store::ShutdownContentFramework();
  opened.clear();
  if (!store::InitContentFrameworkReadOnly(metadir)) {
    error = reasons::DatabaseUnopened(DatabasePath(metadir), store::MainProvider().InitError());
    return false;
  }
  opened = metadir;
  return true;
}

std::string LocalDatabaseUnreadable(const std::string& metadir) { return "cannot read " + DatabasePath(metadir); }

std::optional<LocalIdentity> ReadLocalIdentity(const std::string& metadir, std::string& error) {
  if (!OpenLocalDatabase(metadir, error)) return std::nullopt;
  config::CKelmConfigManager config;
  config.Load();
  const auto values = config.Snapshot();
  LocalIdentity identity;
  identity.uuid = values->deviceUuid;
  identity.name = values->deviceName;
  identity.routePort = values->routePort;
  identity.pubPort = values->pubPort;
  identity.broadcastPort = values->broadcastPort;
  identity.privateKey = values->privateKey;
  identity.publicKey = values->publicKey;
  // Both are needed to key a channel, so a database missing either one counts as having no
  // identity.
  if (identity.uuid.empty() || identity.privateKey.empty()) {
    error = reasons::NoIdentity(DatabasePath(metadir));
    return std::nullopt;
  }
  return identity;
}

std::optional<PeerDevice> ReadPeerDevice(const std::string& metadir, const std::string& uuid, std::string& error) {
  if (!OpenLocalDatabase(metadir, error)) return std::nullopt;
  device::CDevice row;
  // A peer with no row is reported in the same words RequestPeer uses for an unreachable peer.
  if (!row.LoadByUuid(uuid)) {
    error = core::Tr(CtlClient::kPeerOffline);
    return std::nullopt;
  }
  // The stored key is PEM and is converted to DER; online is true only for the value 1.
  return PeerDevice{row.uuid, row.name, row.routeUri, protocol::ssl::PemToDerPublic(row.pubkey), row.online == 1};
}

CtlClient::CtlClient(LocalIdentity identity) : identity_(std::move(identity)) {}

CtlClient::~CtlClient() = default;

core::Status CtlClient::Exchange(const std::string& endpoint, const std::string& peerUuid, const std::string& peerKey, int code,
                        const google::protobuf::MessageLite* body, int waitMs, CtlAnswer& answer) {
  // The device's own key is always present. For Request the peer is this device, so the second
  // entry repeats the first.
  std::map<std::string, std::string> keys = {{identity_.uuid, identity_.publicKey}};
  keys[peerUuid] = peerKey;
  ConversationKeys conversation(identity_.privateKey, std::move(keys));
  protocol::ChannelOptions options;
  options.sendTimeoutMs = waitMs;
  options.lingerMs = 0;  // an unanswered request must not hold the exit
  options.logWarnings = false;
  protocol::PeerChannel channel(zmq_, endpoint, {identity_.uuid, identity_.privateKey}, peerKey, conversation,
                                options);
  const protocol::PeerReply reply = channel.Ask(code, body, waitMs);
  if (!reply.answered()) {
    // Nothing read: the channel's status says which way it failed, the
    // message names the receive error the way the rest of the client does.
    if (reply.receiveError == 0) return reply.status;
    const std::string text = reasons::ErrorSentence(reply.receiveError);
    switch (reply.status.code()) {
      case core::Status::Code::kTimeout:
        return core::Status::Timeout(text);
      case core::Status::Code::kRejected:
        return core::Status::Rejected(text);
      default:
        return core::Status::Unavailable(text);
    }
  }
  // A refusal is still a completed exchange. Ok is returned and the answer carries a service error
  // with the peer's code, or ZE_SUCCESS when the peer gave none.
  if (reply.refused()) {
    answer.status = kExitServiceError;
    answer.error = reply.peerError.value_or(qo::ZE_SUCCESS);
    answer.message = reasons::ErrorSentence(answer.error, {.self = identity_.name});
    return core::Status::Ok();
  }
  answer.code = reply.code;
  answer.body = reply.body;
  return core::Status::Ok();
}

CtlAnswer CtlClient::Request(int code, const google::protobuf::MessageLite* body, int waitMs) {
  CtlAnswer answer;
  const core::Status why = Exchange("tcp://localhost:" + std::to_string(identity_.routePort), identity_.uuid,
                           identity_.publicKey, code, body, waitMs, answer);
  // Timeout and unavailable both read as no answer from the service. A wait of 5000 ms is named as
  // 5 seconds, and waits under a second as 0.
  if (why.code() == core::Status::Code::kTimeout || why.code() == core::Status::Code::kUnavailable) {
    answer.status = kExitNoAnswer;
    answer.message = reasons::ServiceNoAnswer(identity_.routePort, waitMs / 1000);
  } else if (!why.ok()) {
    // Something answered, but not as this device's own service would.
    answer.status = kExitServiceError;
    answer.message = reasons::ServiceImpostor(identity_.routePort, why.text());
  } else if (answer.error == qo::ZE_OPERATE_TIMEOUT) {
    // Our service answered: the peer it asked on our behalf did not.
    answer.status = kExitPeerUnreachable;
  }
  return answer;
}

CtlAnswer CtlClient::RequestPeer(const PeerDevice& peer, int code, const google::protobuf::MessageLite* body,
                                 int waitMs) {
  CtlAnswer answer;
  if (const core::Status why = Exchange(peer.routeUri, peer.uuid, peer.publicKey, code, body, waitMs, answer);
      !why.ok()) {
    // Rejected means a reply came back that could not be read as the peer's own; any other channel
    // failure is treated as the peer being offline.
    const bool unreadable = why.code() == core::Status::Code::kRejected;
    answer.status = unreadable ? kExitServiceError : kExitPeerUnreachable;
    answer.message = unreadable ? reasons::PeerUnreadable(peer.name, why.text()) : core::Tr(kPeerOffline);
  } else if (answer.error == qo::ZE_UNTRUSTED) {
    // The peer's refusals say why in the words of the desktop interface,
    // whatever was asked.
    answer.message = core::Tr("the other device does not trust this device");
  } else if (answer.error == qo::ZE_PERMISSION_DENY) {
    answer.message = core::Tr("permission denied");
  } else if (answer.error != 0) {
    answer.message = reasons::ErrorSentence(answer.error, {.peer = peer.name, .self = identity_.name});
  }
  return answer;
}

}  // namespace morvex::ctl
