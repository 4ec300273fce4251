/*
 * Carries one request and its answer at a time to one peer over a REQ socket that is connected on
 * first use. Ask builds the protected envelope through SenderOn and reads the answer with CInMsg
 * against the shared key manager. It turns each way of failing into a PeerReply status, and closes
 * the socket on every path that leaves it unable to send again.
 */
#include "protocol/PeerChannel.h"

#include <glog/logging.h>

#include "Morvex.pb.h"
#include "protocol/ErrorText.h"
#include "protocol/WorkerChannel.h"

namespace morvex::protocol {

bool PeerReply::refused() const { return answered() && code == qo::MC_ERROR; }

PeerChannel::PeerChannel(ZmqContext& zmq, std::string routeUri, OwnIdentity own, std::string peerPublicKey,
                         IKeyManager& keys, ChannelOptions options)
    : zmq_(zmq),
      routeUri_(std::move(routeUri)),
      own_(std::move(own)),
      peerPublicKey_(std::move(peerPublicKey)),
      keys_(keys),
      options_(options) {}

// The new socket replaces socket_ only once connected, so a failed connect leaves socket_ invalid
// and the next Ask tries again.
bool PeerChannel::EnsureSocket() {
  if (socket_.Valid()) return true;
  ZmqSocket socket(zmq_, ZMQ_REQ);
  socket.SetOption(ZMQ_SNDTIMEO, options_.sendTimeoutMs);
  if (options_.lingerMs) socket.SetOption(ZMQ_LINGER, *options_.lingerMs);
  if (!socket.Connect(routeUri_)) {
    if (options_.logWarnings) LOG(WARNING) << "Cannot connect to " << routeUri_ << ": " << zmq_strerror(socket.Error());
    return false;
  }
  socket_ = std::move(socket);
  return true;
}

PeerReply PeerChannel::Ask(int code, const google::protobuf::MessageLite* body, int waitMs, ZmqSocket* exitNotice) {
  PeerReply reply;
  if (!HasRoute()) {
    if (options_.logWarnings) LOG(WARNING) << "Device without route address skipped";
    return reply;
  }
  if (!EnsureSocket()) return reply;
  // A failed send closes the socket so that the next Ask connects afresh.
  if (!SenderOn(socket_).Send(code, body, false)) {
    socket_.Close();
    return reply;
  }
  if (waitMs <= 0) {
    // Nothing will be read from this socket: it cannot send again.
    socket_.Close();
    reply.status = core::Status::Unavailable("no answer awaited");
    return reply;
  }
  int receiveWaitMs = waitMs;
  if (exitNotice != nullptr) {
    // The notice is left unread: every later check of this thread sees it too.
    const Wake wake = WaitForInputOrExit(*exitNotice, socket_, waitMs);
    if (wake == Wake::kExit || wake == Wake::kFailed) {
      socket_.Close();
      reply.stopping = true;
      reply.status = core::Status::Unavailable("the service is stopping");
      return reply;
    }
    // Input is there, or the time is up and the receive below says so.
    receiveWaitMs = 0;
  }
  CInMsg in(keys_);
  // Example: with waitMs 3000 and no exitNotice this blocks for up to 3000 ms; with one, the poll
  // above has already spent that wait and this receive only takes what is there.
  if (!in.Recv(socket_, false, receiveWaitMs)) {
    socket_.Close();
    reply.receiveError = in.ReceiveError();
    const std::string text = ErrorText(reply.receiveError);
    // The receive error picks the status: a timeout gives Timeout, a general socket failure gives
    // Unavailable, and anything else (bad format, denied, untrusted, tampered) gives Rejected,
    // which arrived() still counts as an answer that came.
    if (reply.receiveError == qo::ZE_OPERATE_TIMEOUT) {
      reply.status = core::Status::Timeout(text);
    } else if (reply.receiveError == qo::ZE_GENERAL) {
      reply.status = core::Status::Unavailable(text);
    } else {
      reply.status = core::Status::Rejected(text);
    }
    return reply;
  }
  reply.status = core::Status::Ok();
  reply.code = in.Code();
  reply.body = in.Body();
  if (reply.code == qo::MC_ERROR) {
    qo::MsgError error;
    // A body that does not parse leaves peerError unset while status stays ok.
    if (error.ParseFromString(reply.body)) reply.peerError = error.errcode();
  }
  return reply;
}

ZmqSocket PeerChannel::ConnectDealer(int64_t maxMessageBytes) {
  ZmqSocket dealer(zmq_, ZMQ_DEALER);
  dealer.SetOption(ZMQ_MAXMSGSIZE, &maxMessageBytes, sizeof maxMessageBytes);
  dealer.Connect(routeUri_);
  return dealer;
}

}  // namespace morvex::protocol
