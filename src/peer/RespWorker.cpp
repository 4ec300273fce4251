#include "peer/RespWorker.h"

#include <glog/logging.h>

#include "peer/RequestHandlers.h"
#include "peer/ServedFiles.h"
#include "protocol/InprocEndpoints.h"
#include "protocol/WorkerChannel.h"

namespace morvex::peer {

CRespWorker::CRespWorker(PeerContext& peer, std::string name) : CWorkThread(std::move(name)), peer_(peer) {}

uint32_t CRespWorker::Run() {
  protocol::ZmqSocket socket(peer_.zmq, ZMQ_REQ);
  socket.SetOption(ZMQ_IDENTITY, Name().data(), Name().size());
  socket.Connect(protocol::endpoints::kRouteResp);
  protocol::ZmqSocket exit = protocol::SubscribeExit(peer_.zmq);
  CServedFiles served;

  // The REQ socket adds its own delimiter: the router reads identity,
  // empty, "dummy", empty, head.
  socket.SendFrame("dummy", 5, true);
  socket.SendFrame(nullptr, 0, true);
  socket.SendMsg(qo::MC_WIN_WORKER_READY);

  for (;;) {
    // What is kept for the next part is let go once requests pause: a
    // deleted file's space comes back, its file system can be unmounted,
    // and an idle worker holds no part buffer.
    const protocol::Wake wake = protocol::WaitForInputOrExit(exit, socket, served.Holding() ? kLetGoAfterMs : -1);
    if (wake == protocol::Wake::kTimeout) {
      served.LetGo();
      continue;
    }
    if (wake != protocol::Wake::kInput) break;
    protocol::ZmqFrame identity;
    protocol::ZmqFrame delimiter;
    if (!socket.WaitForInput(kReceiveTimeoutMs) || !socket.RecvFrame(identity) ||
        (identity.More() && !socket.RecvFrame(delimiter))) {
      LOG(WARNING) << "Ooops, continue.";
      continue;
    }
    const auto answerTo = [&] {
      socket.SendFrame(identity.Data(), identity.Size(), true);
      socket.SendFrame(nullptr, 0, true);
    };
    protocol::CInMsg message(peer_.keys);
    if (!message.Recv(socket, false, kReceiveTimeoutMs)) {
      // Anyone who reaches the route port can repeat a refused request.
      if (const auto more = peer_.repeatedLog->Admit("receive " + std::to_string(message.ReceiveError()))) {
        LOG(WARNING) << "Ooops, message receive error." << *more;
      }
      answerTo();
      socket.SendError(message.ReceiveError());
      continue;
    }
    answerTo();
    // Datagrams are logged by their handler, at most once a minute per
    // address; part requests, one per file and megabyte served, only at
    // the verbose level (each line is a write of its own). Any other
    // request is said the first time in a minute that its sender asks it
    // (the sender as the envelope checked it: an unsigned head names
    // whatever UUID it likes, so those all count as one sender), with the
    // number of the same requests held back since.
    if (message.Code() == qo::MC_GET_REQUEST) {
      VLOG(1) << "[Message   ] " << "RespWorker Receive MC_GET_REQUEST";
    } else if (message.Code() != qo::MC_DISCOVER) {
      const std::string sender = message.Level() != qo::EL_NONE ? message.Head().uuid() : std::string("unsigned");
      const std::string name = qo::MsgCode_Name(static_cast<qo::MsgCode>(message.Code()));
      if (const auto more = peer_.repeatedLog->Admit("asks " + std::to_string(message.Code()) + " " + sender)) {
        LOG(INFO) << "[Message   ] " << "RespWorker Receive " << (name.empty() ? std::to_string(message.Code()) : name)
                  << " from " << sender << *more;
      } else {
        VLOG(1) << "[Message   ] " << "RespWorker Receive " << name << " from " << sender;
      }
    }
    if (message.Code() == qo::MC_WIN_WORKER_END) break;

    const auto config = peer_.config.Snapshot();
    const bool handshake = protocol::CInMsg::HandshakeCode(message.Code());
    protocol::CMsgSender answer(socket, config->deviceUuid, config->privateKey,
                                peer_.keys.GetPublicKey(message.Head().uuid(), !handshake));
    Request request{peer_, message, answer, socket, config, served, exit};
    const Handler handler = FindHandler(message.Code());
    int result = qo::ZE_BAD_MSGCODE;
    if (handler == nullptr) {
      if (const auto more = peer_.repeatedLog->Admit("unsupported " + std::to_string(message.Code()))) {
        LOG(ERROR) << "Unsupported request" << message.Code() << *more;
      }
    } else {
      result = handler(request);
    }
    if (result != 0) socket.SendError(result);
  }
  return 0;
}

}  // namespace morvex::peer
