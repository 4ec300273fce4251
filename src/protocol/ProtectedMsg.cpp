/*
 * Checks incoming envelopes and builds outgoing ones. CInMsg::Open lets unsigned messages through
 * only for a short list of codes and decrypts signed ones at EL_ENCRYPT. It then verifies them
 * with a key chosen by code: this device's own key for local maintenance codes, the sender's key
 * from the key manager otherwise. BuildFrames does the reverse, signing the plain body and, given
 * a peer key, encrypting it under a fresh AES key wrapped with RSA. Throttled logs keep each kind
 * of refusal to one line a minute.
 */
#include "protocol/ProtectedMsg.h"

#include <glog/logging.h>

#include "core/LogThrottle.h"
#include "protocol/SslUtils.h"

namespace morvex::protocol {
namespace {

// Anyone who reaches a route port can send envelopes that fail these
// checks as fast as the port takes them, and their head names whatever
// sender it likes: each refusal is said once a minute, whoever caused it.
core::LogThrottle keyRefused;
core::LogThrottle bodyRefused;
core::LogThrottle senderUnknown;
core::LogThrottle signatureRefused;

}  // namespace

bool CInMsg::OpenCode(int code) {
  switch (code) {
    case qo::MC_ERROR:
    case qo::MC_DISCOVER:  // in-process only: the router refuses it on the route port
    case qo::MC_DEVICE_ADD_RESPONSE:
    case qo::MC_DEVICE_SHOW_REQUEST:
    case qo::MC_DEVICE_SHOW_RESPONSE:
    case qo::MC_TEST_TRUST_RESPONSE:
      return true;
    default:
      return false;
  }
}

bool CInMsg::HandshakeCode(int code) {
  // The test relies on the trust codes from MC_TRUST_REQUEST to MC_TRUST_CANCEL_RESPONSE being
  // contiguous in the enum.
  return code == qo::MC_TRUST_PUBLISH_REQUEST || (code >= qo::MC_TRUST_REQUEST && code <= qo::MC_TRUST_CANCEL_RESPONSE);
}

bool CInMsg::OwnDeviceCode(int code) {
  switch (code) {
    case qo::MC_DATABASE_CLEAR_REQUEST:
    case qo::MC_DEVICE_ADD_REQUEST:  // a row added by hand, never by another host
    case qo::MC_TEST_TRUST_REQUEST:
    case qo::MC_LINUX_TRUST_PUBLISH_REQUEST:
    case qo::MC_LINUX_TRUST_REQUEST:
    case qo::MC_LINUX_TRUST_CANCEL_REQUEST:
    case qo::MC_LINUX_STATUS_REQUEST:
    case qo::MC_LINUX_CONFIG_SET_REQUEST:
    case qo::MC_LINUX_FOLDER_SETTING_REQUEST:
    case qo::MC_LINUX_LINK_PAUSE_REQUEST:
    case qo::MC_WIN_SYNC_DELETE_REQUEST:
      return true;
    default:
      return false;
  }
}

bool CInMsg::Recv(ZmqSocket& socket, bool skipDelimiter, int timeoutMs) {
  CQoMsg plain;
  if (!plain.Recv(socket, skipDelimiter, timeoutMs)) return Fail(plain.ReceiveError());
  return Open(plain);
}

bool CInMsg::Open(const CQoMsg& plain) {
  head_ = plain.Head();
  hasBody_ = plain.HasBody();
  const std::string_view received(static_cast<const char*>(plain.BodyData()), plain.BodySize());
  // body_ is cleared first so that a refused message never shows the body of an earlier Open on
  // the same object.
  body_.clear();

  if (head_.level() == qo::EL_NONE) {
    if (!OpenCode(head_.code())) return Fail(qo::ZE_PERMISSION_DENY);
    body_.assign(received);
    return Succeed();
  }
  if (!head_.has_sign()) return Fail(qo::ZE_PERMISSION_DENY);

  // Without a body frame nothing is decrypted: Send leaves that frame out when there is no body,
  // and the signature, made over an empty plain body, is then checked against the empty body_.
  if (hasBody_ && head_.level() == qo::EL_ENCRYPT) {
    std::string bodyKey;
    // The wrapped AES key must unwrap with this device's private key and come out exactly
    // kAesKeySize bytes long; anything else is refused as permission denied.
    if (!ssl::RsaKey("", keys_.GetPrivateKey()).Decrypt(head_.key(), bodyKey) || bodyKey.size() != ssl::kAesKeySize) {
      if (const auto skipped = keyRefused.Occur()) {
        LOG(ERROR) << "Failed to rsa decrypt aes key" << core::LogThrottle::Repeated(*skipped);
      }
      return Fail(qo::ZE_PERMISSION_DENY);
    }
    // Straight from the received frame: a part is a megabyte.
    if (!ssl::AesCipher(bodyKey).Decrypt(received, body_)) {
      if (const auto skipped = bodyRefused.Occur()) {
        LOG(ERROR) << "Failed to aes decrypt msg body" << core::LogThrottle::Repeated(*skipped);
      }
      body_.clear();
      return Fail(qo::ZE_PERMISSION_DENY);
    }
  } else {
    body_.assign(received);
  }

  // The signature always covers the plain body, checked here after decryption, which matches
  // BuildFrames signing before it encrypts.
  std::string senderKey;
  if (OwnDeviceCode(head_.code())) {
    // Whatever UUID the head names, only this device's own key will do.
    senderKey = ssl::PublicDerOfPrivate(keys_.GetPrivateKey());
    if (senderKey.empty()) return Fail(qo::ZE_PERMISSION_DENY);
    if (!ssl::RsaKey(senderKey, "").Verify(head_.sign(), body_)) return Fail(qo::ZE_PERMISSION_DENY);
    return Succeed();
  }
  // The second argument is false only for handshake codes, which the header says are accepted from
  // known devices whether trusted or not.
  senderKey = keys_.GetPublicKey(head_.uuid(), !HandshakeCode(head_.code()));
  const ssl::RsaKey sender(senderKey, "");
  // An empty or unparsable key from the lookup leaves RsaKey invalid, and that is answered with
  // ZE_UNTRUSTED rather than a tampering error.
  if (!sender.Valid()) {
    // Any stranger on the network can cause this; the refusal is the answer.
    if (const auto skipped = senderUnknown.Occur()) {
      LOG(INFO) << "Ooops! inexisting public key" << core::LogThrottle::Repeated(*skipped);
    }
    return Fail(qo::ZE_UNTRUSTED);
  }
  if (!sender.Verify(head_.sign(), body_)) {
    if (const auto skipped = signatureRefused.Occur()) {
      LOG(ERROR) << "Msg sign mismatch" << core::LogThrottle::Repeated(*skipped);
    }
    return Fail(qo::ZE_MSG_TAMPERING);
  }
  return Succeed();
}

bool CMsgSender::Build(int code, const google::protobuf::MessageLite* body, std::string& headBytes,
                       std::string& bodyFrame) {
  return BuildFrames(code, body, ownUuid_, ownPrivateDer_, peerPublicDer_, headBytes, bodyFrame);
}

bool BuildFrames(int code, const google::protobuf::MessageLite* body, const std::string& ownUuid,
                 const std::string& ownPrivateDer, const std::string& peerPublicDer, std::string& headBytes,
                 std::string& bodyFrame) {
  bodyFrame = body != nullptr ? body->SerializeAsString() : std::string();
  qo::MsgHead head;
  head.set_code(static_cast<qo::MsgCode>(code));
  head.set_uuid(ownUuid);
  // The level rises with each step done: EL_NONE, then EL_AUTH once signed, then EL_ENCRYPT once
  // the body is encrypted.
  head.set_level(qo::EL_NONE);
  if (!ownPrivateDer.empty()) {
    std::string signature;
    if (!ssl::RsaKey("", ownPrivateDer).Sign(bodyFrame, signature)) {
      LOG(ERROR) << "Failed to digest message body";
      return false;
    }
    head.set_sign(signature);
    head.set_level(qo::EL_AUTH);
  }
  if (!peerPublicDer.empty()) {
    const ssl::AesCipher cipher;
    std::string encrypted;
    if (!cipher.Encrypt(bodyFrame, encrypted)) {
      LOG(ERROR) << "Failed to Aes encrypt message body";
      return false;
    }
    std::string wrapped;
    // The random AES key made for this message is wrapped with the peer's RSA public key and
    // carried in the head.
    if (!ssl::RsaKey(peerPublicDer, "").Encrypt(cipher.Key(), wrapped)) {
      LOG(ERROR) << "Failed to ras encrypt aes key";
      return false;
    }
    head.set_key(wrapped);
    head.set_level(qo::EL_ENCRYPT);
    bodyFrame = std::move(encrypted);
  }
  headBytes = head.SerializeAsString();
  return true;
}

bool CMsgSender::Send(int code, const google::protobuf::MessageLite* body, bool withDelimiter) {
  std::string head;
  std::string bodyFrame;
  if (!Build(code, body, head, bodyFrame)) return false;
  if (withDelimiter) socket_.SendFrame(nullptr, 0, true);
  // Without a body only the head goes out, as the last frame, and the receiver reads that as
  // HasBody false.
  if (body == nullptr) return socket_.SendFrame(head, false);
  socket_.SendFrame(head, true);
  // The encrypted body is moved into the frame rather than copied, since a part can be a megabyte.
  return socket_.SendOwnedFrame(std::move(bodyFrame), false);
}

}  // namespace morvex::protocol
