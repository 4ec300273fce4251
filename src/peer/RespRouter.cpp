/*
 * Runs the router thread between the network and a pool of worker threads. Route-port requests and
 * decrypted UDP discovery datagrams go to an idle worker over the in-process backend socket, and
 * each worker message is relayed back to the requester whose identity it names. idle_ holds the
 * identities of free workers: every message a worker sends puts it back there, and route and UDP
 * input are polled only while the queue is not empty. A timer thread broadcasts this device's
 * discovery datagram and ages the device list, which is why the UDP socket and port are shared
 * under udpMutex_ and an atomic. Commands from the in-process command socket send discovery
 * answers, publish file changes and apply port changes.
 */
#include "peer/RespRouter.h"

#include <arpa/inet.h>
#include <glog/logging.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/ConfigTable.h"
#include "core/BroadcastService.h"
#include "device/Device.h"
#include "device/DeviceQueries.h"
#include "peer/DiscoveryDatagram.h"
#include "protocol/InprocEndpoints.h"
#include "protocol/SslUtils.h"
#include "protocol/WorkerChannel.h"

namespace morvex::peer {

namespace {

// The wait for a message's frames after poll has already reported input.
constexpr int kFrameWaitMs = 5000;

std::string TcpEndpoint(uint16_t port) { return "tcp://*:" + std::to_string(port); }

}  // namespace

// The timer's first tick comes one period after start, then once per period. Ticks run on the
// timer's thread, not the router loop.
CRespRouter::CRespRouter(PeerContext& peer, std::chrono::milliseconds timerPeriod)
    : CWorkThread("router"), peer_(peer), timerPeriod_(timerPeriod) {
  LOG(INFO) << "CZmqService Start on Device '" << peer_.config.Snapshot()->deviceName << "'.";
  timer_ = timers_.Start(timerPeriod_, timerPeriod_, [this] {
    IssueDiscover();
    AgeDevices();
  });
}

// The timer goes first, so no discovery tick runs while the thread is being joined or members are
// destroyed.
CRespRouter::~CRespRouter() {
  timer_.reset();  // waits for a running tick
  Join();
}

// Only queues MC_WIN_RECONFIG on the command socket, so Reconfigure runs on the router thread
// inside HandleCommand.
void CRespRouter::OnChange(std::unique_ptr<store::CSQLiteCursor>) {
  protocol::PushOnce(peer_.zmq, protocol::endpoints::kCommand, qo::MC_WIN_RECONFIG);
}

CRespRouter::Ports CRespRouter::ReadPorts() {
  const config::StoredPorts stored = config::ReadStoredPorts();
  return {stored.broadcast, stored.route, stored.publish};
}

// SO_BROADCAST is needed to send to broadcast addresses, and binding to INADDR_ANY receives
// datagrams on every interface. The old socket is replaced only after the new one is bound, so a
// failure leaves udp_ as it was.
bool CRespRouter::OpenUdp(uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  if (!fd.Valid() || ::setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    LOG(ERROR) << "setsockopt (SO_BROADCAST)";
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    LOG(ERROR) << "Faid to bind udp socket on port[" << errno << "]: " << port;
    return false;
  }
  std::lock_guard lock(udpMutex_);
  udp_ = std::move(fd);
  udpPort_ = port;
  return true;
}

void CRespRouter::CloseUdp() {
  std::lock_guard lock(udpMutex_);
  udp_.Reset();
}

// The datagram is encrypted with tokenKey, so only devices holding the same key can read it. It is
// sent to udpPort_, the port this device itself listens on. MSG_DONTROUTE keeps it on directly
// attached networks. While the socket is closed during a port change, the datagram is dropped
// without a log.
void CRespRouter::SendDatagram(const qo::MsgDiscover& discover, const std::string& address) {
  const auto config = peer_.config.Snapshot();
  std::string cipher;
  if (!protocol::ssl::AesCipher(config->tokenKey).Encrypt(discover.SerializeAsString(), cipher)) {
    LOG(ERROR) << "Failed to encrypt the discovery datagram";
    return;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(udpPort_.load());
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
    LOG(WARNING) << "Bad address for a discovery datagram: " << address;
    return;
  }
  std::lock_guard lock(udpMutex_);
  if (!udp_.Valid()) return;
  const ssize_t sent = ::sendto(udp_.Get(), cipher.data(), cipher.size(), MSG_DONTROUTE,
                                reinterpret_cast<sockaddr*>(&target), sizeof target);
  if (sent <= 0) LOG(WARNING) << "Oops! Broadcast send " << sent << "bytes";
}

// is_response false marks this datagram as an announcement. Answers to other devices'
// announcements leave through HandleCommand's MC_DISCOVER case. A missing broadcastAddresses
// callback is treated like a failed lookup.
void CRespRouter::IssueDiscover() {
  const auto config = peer_.config.Snapshot();
  qo::MsgDiscover discover;
  discover.set_is_response(qo::PB_FALSE);
  discover.set_device_uuid(config->deviceUuid);
  discover.set_device_name(config->deviceName);
  discover.set_device_type(qo::DEVICE_LINUX);
  discover.set_route_port(config->routePort);
  discover.set_pub_port(config->pubPort);
  discover.set_public_key(config->publicKey);
  const auto addresses = peer_.broadcastAddresses ? peer_.broadcastAddresses() : std::nullopt;
  if (!addresses) {
    LOG(ERROR) << "Failed to QueryBroadcastAddress";
    return;
  }
  for (const std::string& address : *addresses) SendDatagram(discover, address);
}

void CRespRouter::AgeDevices() {
  device::AgeDevices(peer_.config.Snapshot()->deviceUuid);
}

// Tells subscribers this device is leaving. It is sent at shutdown and when the broadcast port
// changes.
void CRespRouter::PublishExit() {
  qo::MsgPubExit exit;
  exit.set_publisher(peer_.config.Snapshot()->deviceUuid);
  publisher_.SendMsg(qo::MC_PUB_EXIT, &exit);
}

// A worker's message carries its identity (and a delimiter when more follows), then the
// requester's identity, an empty frame, the head and an optional body. The worker is queued as
// idle as soon as its identity arrives, even if the later frames fail. The first step is to read
// that identity.
void CRespRouter::HandleWorker(protocol::ZmqSocket& backend, protocol::ZmqSocket& frontend) {
  protocol::ZmqFrame identity;
  protocol::ZmqFrame delimiter;
  if (!backend.WaitForInput(kFrameWaitMs) || !backend.RecvFrame(identity) ||
      (identity.More() && !backend.RecvFrame(delimiter))) {
    LOG(ERROR) << "Faild to receive worker.";
    return;
  }
  idle_.push_back({identity.ToString()});
  protocol::ZmqFrame requester;
  protocol::ZmqFrame empty;
  protocol::ZmqFrame head;
  protocol::ZmqFrame body;
  if (!backend.WaitForInput(kFrameWaitMs) || !backend.RecvFrame(requester) ||
      (requester.More() && !backend.RecvFrame(empty)) || !backend.RecvFrame(head) ||
      (head.More() && !backend.RecvFrame(body))) {
    LOG(ERROR) << "Addr recv failed.";
    return;
  }
  qo::MsgHead parsed;
  // An unparsable head is not dropped here. It is relayed to the requester like any answer.
  if (parsed.ParseFromArray(head.Data(), static_cast<int>(head.Size())) && parsed.code() == qo::MC_WIN_WORKER_READY) {
    return;  // a worker's announcement or the end of a job without answer
  }
  // The frames move on as they are: a part answer's megabyte is not copied.
  const bool withBody = head.More();
  frontend.SendFrame(requester, true);
  frontend.SendFrame(nullptr, 0, true);
  frontend.SendFrame(head, withBody);
  if (withBody) frontend.SendFrame(body, false);
}

// The old guard is released before a new socket is made, so two guards never watch the route port
// at once. The options cap message size, queued frames and the kernel receive buffer.
protocol::ZmqSocket CRespRouter::BindFrontend(uint16_t port) {
  frontendGuard_.reset();
  protocol::ZmqSocket frontend(peer_.zmq, ZMQ_ROUTER);
  const int64_t limit = kMaxFrameBytes;
  frontend.SetOption(ZMQ_MAXMSGSIZE, &limit, sizeof limit);
  frontend.SetOption(ZMQ_RCVHWM, kQueuedFrames);
  frontend.SetOption(ZMQ_RCVBUF, kReceiveBufferBytes);
  frontendGuard_ = std::make_unique<CConnectionGuard>(
      peer_.zmq, frontend, "route", port,
      ConnectionLimits{kConnectionsPerSource, kConnections, kHeldPerConnection, kHeldTotal, 0}, *peer_.repeatedLog);
  frontend.Bind(TcpEndpoint(port));
  return frontend;
}

void CRespRouter::BindPublisher(uint16_t port) {
  publisherGuard_.reset();
  publisher_ = protocol::ZmqSocket(peer_.zmq, ZMQ_PUB);
  const int64_t limit = kMaxPublishInputFrameBytes;
  publisher_.SetOption(ZMQ_MAXMSGSIZE, &limit, sizeof limit);
  publisher_.SetOption(ZMQ_RCVBUF, kPublishReceiveBufferBytes);
  publisherGuard_ = std::make_unique<CConnectionGuard>(
      peer_.zmq, publisher_, "publish", port,
      ConnectionLimits{kConnectionsPerSource, kConnections, kPublishHeldPerConnection, kPublishHeldTotal,
                       kPublishHeartbeatBytesPerSecond},
      *peer_.repeatedLog);
  publisher_.Bind(TcpEndpoint(port));
}

// Reports each frame read from the route socket to its guard. HandleRequest calls it for every
// frame that came over the wire.
void CRespRouter::Delivered(protocol::ZmqFrame& frame) {
  if (frontendGuard_) frontendGuard_->Delivered(frame);
}

// One request from the route port: requester's identity, the delimiter, the
// head and the rest. The head is read here so that a discovery message,
// which only the UDP path may carry, never reaches a worker.
void CRespRouter::HandleRequest(protocol::ZmqSocket& backend) {
  // Reads up to three frames, stopping early when the message ends. A short message, or a head
  // that does not parse, is not a discovery message and goes to a worker as it is.
  protocol::ZmqFrame frames[3];  // identity, delimiter, head
  size_t count = 0;
  do {
    if (!frontend_.RecvFrame(frames[count])) return;
    // The identity is the router's own; the rest came over the wire.
    if (count > 0) Delivered(frames[count]);
    ++count;
  } while (count < 3 && frames[count - 1].More());
  qo::MsgHead head;
  const bool discover = count == 3 && head.ParseFromArray(frames[2].Data(), static_cast<int>(frames[2].Size())) &&
                        head.code() == qo::MC_DISCOVER;
  if (discover) {
    // The rest of a refused message is drained and counted, so the socket is left at a message
    // boundary. The requester then gets ZE_PERMISSION_DENY.
    for (bool more = frames[2].More(); more;) {
      protocol::ZmqFrame rest;
      if (!frontend_.RecvFrame(rest)) break;
      Delivered(rest);
      more = rest.More();
    }
    if (const auto more = peer_.repeatedLog->Admit("route discover")) {
      LOG(WARNING) << "Refused a discovery message on the route port" << *more;
    }
    frontend_.SendFrame(frames[0].Data(), frames[0].Size(), true);
    frontend_.SendFrame(nullptr, 0, true);
    frontend_.SendError(qo::ZE_PERMISSION_DENY);
    return;
  }
  // The caller has checked that idle_ is not empty.
  const IdleWorker worker = idle_.front();
  idle_.pop_front();
  backend.SendFrame(worker.identity, true);
  backend.SendFrame(nullptr, 0, true);
  // Each frame keeps its own More flag, so the worker sees the same message boundary the requester
  // sent.
  for (size_t i = 0; i < count; ++i) backend.SendFrame(frames[i].Data(), frames[i].Size(), frames[i].More());
  // The rest moves on as it is, each frame counted as read.
  for (bool more = frames[count - 1].More(); more;) {
    protocol::ZmqFrame frame;
    if (!frontend_.RecvFrame(frame)) {
      backend.SendFrame(nullptr, 0, false);  // the worker stays at a message boundary
      return;
    }
    Delivered(frame);
    more = frame.More();
    backend.SendFrame(frame, more);
  }
}

// A device that sends with another password is invisible here, and we to
// it: the user hears of it once per address and service run (the log line
// above repeats once a minute), not in every minute's history.
void CRespRouter::TellOtherPassword(const std::string& address) {
  // The set is capped at 256 addresses. A stream of datagrams from ever new sources cannot grow it
  // without bound, and an address is broadcast only on its first insertion.
  constexpr size_t kMaxOtherPasswordAddresses = 256;
  if (otherPasswordTold_.size() >= kMaxOtherPasswordAddresses) return;
  if (!otherPasswordTold_.insert(address).second) return;
  core::CBroadcastService::Instance().Broadcast(core::BM_OTHER_PASSWORD, core::AddressEvent{address});
}

void CRespRouter::HandleDatagram(protocol::ZmqSocket& backend) {
  char buffer[kDatagramSize];
  sockaddr_in source{};
  socklen_t length = sizeof source;
  ssize_t received;
  {
    std::lock_guard lock(udpMutex_);
    // MSG_TRUNC makes recvfrom return the datagram's full length. A datagram longer than the
    // buffer therefore shows up as received > sizeof buffer and is dropped instead of being
    // decoded truncated. MSG_DONTWAIT keeps the loop from blocking if no datagram is waiting after
    // all.
    received = ::recvfrom(udp_.Get(), buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                          reinterpret_cast<sockaddr*>(&source), &length);
  }
  if (received < 0 || static_cast<size_t>(received) > sizeof buffer) {
    // Anyone can send an oversized datagram, as often as they like.
    if (const auto more = peer_.repeatedLog->Admit("recvfrom")) LOG(ERROR) << "Faied to recvfrom udp socket." << *more;
    return;
  }
  // The sender's text address is the key for the rate-limited logs and for TellOtherPassword.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &source.sin_addr, text, sizeof text);
  DatagramFault fault{};
  const auto datagram =
      DecodeDatagram(peer_.config.Snapshot()->tokenKey, buffer, static_cast<size_t>(received), text, fault);
  if (!datagram) {
    const bool decrypt = fault == DatagramFault::kDecrypt;
    // Sealed with another password, about one datagram in 256 still passes
    // the padding check and fails only as a message: both are told.
    TellOtherPassword(text);
    if (const auto more = peer_.repeatedLog->Admit(std::string(decrypt ? "decrypt " : "format ") + text)) {
      if (decrypt) {
        LOG(WARNING) << "Faild to decrypt discover message: src " << text << *more;
      } else {
        LOG(WARNING) << "bad data format on udp socket: src " << text << *more;
      }
    }
    return;
  }
  // The same frame layout as a route request: the worker identity, a delimiter, a requester frame,
  // an empty frame, then MC_DISCOVER carrying the decoded datagram. Run checked that a worker is
  // idle.
  const IdleWorker worker = idle_.front();
  idle_.pop_front();
  backend.SendFrame(worker.identity, true);
  backend.SendFrame(nullptr, 0, true);
  backend.SendFrame("dummy", 5, true);
  backend.SendFrame(nullptr, 0, true);
  backend.SendMsg(qo::MC_DISCOVER, &*datagram);
}

// Reads a head and optional body from the command socket. A discovery answer goes out by UDP to
// the host named in it. A file change is relayed unchanged to the publish socket, keeping its More
// flag on the head.
void CRespRouter::HandleCommand(protocol::ZmqSocket& commands) {
  protocol::ZmqFrame head;
  protocol::ZmqFrame body;
  if (!commands.RecvFrames(head, &body, false, kFrameWaitMs)) return;
  qo::MsgHead parsed;
  if (!parsed.ParseFromArray(head.Data(), static_cast<int>(head.Size()))) return;
  switch (parsed.code()) {
    case qo::MC_DISCOVER: {
      qo::MsgDiscoverWin answer;
      if (!answer.ParseFromArray(body.Data(), static_cast<int>(body.Size()))) {
        LOG(ERROR) << "Bad format for MsgDiscoverWin";
        return;
      }
      SendDatagram(answer.discover(), answer.src_host());
      return;
    }
    case qo::MC_PUB_FILE_CHANGE:
      publisher_.SendFrame(head.Data(), head.Size(), head.More());
      if (head.More()) publisher_.SendFrame(body.Data(), body.Size(), false);
      return;
    case qo::MC_WIN_ISSUE_DISCOVER:
      IssueDiscover();
      return;
    case qo::MC_WIN_RECONFIG:
      Reconfigure();
      return;
    default:
      LOG(ERROR) << "Unsupported Msg Code: " << parsed.code();
  }
}

// Waits until all kWorkerCount workers are idle, that is, until no worker still holds a request
// that arrived on the old socket.
void CRespRouter::MoveFrontendWhenIdle() {
  // A request in a worker came through the old socket and its answer
  // leaves by it (the request that moved the port among them).
  if (!frontendMoving_ || idle_.size() != static_cast<size_t>(kWorkerCount)) return;
  frontendMoving_ = false;
  frontendGuard_.reset();
  frontend_ = protocol::ZmqSocket();
  frontend_ = BindFrontend(ports_.route);
}

// When the broadcast port changes, subscribers are told this device is leaving and the device list
// is reset, since it was learned on the old port. The port is then reopened and announced. If
// reopening fails, udp_ stays closed and Run stops polling UDP (udpFd < 0). A new route port waits
// for idle workers, while the publish socket is rebound at once.
void CRespRouter::Reconfigure() {
  const Ports now = ReadPorts();
  if (now.broadcast != ports_.broadcast) {
    PublishExit();
    CloseUdp();
    device::ResetDevices(peer_.config.Snapshot()->deviceUuid);
    ports_.broadcast = now.broadcast;
    if (OpenUdp(ports_.broadcast)) IssueDiscover();
  }
  if (now.route != ports_.route) {
    ports_.route = now.route;
    frontendMoving_ = true;
    MoveFrontendWhenIdle();
  }
  if (now.publish != ports_.publish) {
    ports_.publish = now.publish;
    BindPublisher(ports_.publish);
  }
}

// Without the UDP port nothing is bound and the thread ends at once. Workers are created only
// after the backend is bound, and config changes are observed only once the command socket exists
// to receive MC_WIN_RECONFIG.
uint32_t CRespRouter::Run() {
  ports_ = ReadPorts();
  if (!OpenUdp(ports_.broadcast)) {
    LOG(ERROR) << "Discovery port " << ports_.broadcast << " unavailable: no request will be served";
    return 0;
  }
  frontend_ = BindFrontend(ports_.route);
  protocol::ZmqSocket backend(peer_.zmq, ZMQ_ROUTER);
  backend.Bind(protocol::endpoints::kRouteResp);
  protocol::ZmqSocket commands(peer_.zmq, ZMQ_PULL);
  commands.Bind(protocol::endpoints::kCommand);
  BindPublisher(ports_.publish);
  protocol::ZmqSocket exit = protocol::SubscribeExit(peer_.zmq);

  std::vector<std::unique_ptr<CRespWorker>> workers;
  for (int i = 0; i < kWorkerCount; ++i) workers.push_back(std::make_unique<CRespWorker>(peer_, "worker" + std::to_string(i)));
  for (auto& worker : workers) worker->Resume();

  config::ObserveConfig(this);
  IssueDiscover();

  for (;;) {
    int udpFd;
    {
      std::lock_guard lock(udpMutex_);
      // The descriptor is read under the lock each pass because Reconfigure may have replaced or
      // closed it.
      udpFd = udp_.Get();
    }
    zmq_pollitem_t items[7] = {{exit.Handle(), 0, ZMQ_POLLIN, 0},
                               {commands.Handle(), 0, ZMQ_POLLIN, 0},
                               {backend.Handle(), 0, ZMQ_POLLIN, 0},
                               {frontendGuard_->EventHandle(), 0, ZMQ_POLLIN, 0},
                               {publisherGuard_->EventHandle(), 0, ZMQ_POLLIN, 0},
                               {frontend_.Handle(), 0, ZMQ_POLLIN, 0},
                               {nullptr, udpFd, ZMQ_POLLIN, 0}};
    // Requests and datagrams are read only while a worker is free; the rest
    // wait in their sockets. The connections' events are always taken.
    const int count = idle_.empty() ? 5 : (udpFd >= 0 ? 7 : 6);
    const int routeWait = frontendGuard_->WaitMs();
    const int publishWait = publisherGuard_->WaitMs();
    // A negative WaitMs means that guard has no deadline. The smaller of the non-negative waits is
    // used, and -1 (wait indefinitely) only when both are negative.
    const int waitMs = routeWait < 0 ? publishWait : (publishWait < 0 ? routeWait : std::min(routeWait, publishWait));
    if (zmq_poll(items, count, waitMs) < 0) {
      if (zmq_errno() == EINTR) continue;
      LOG(ERROR) << "router poll failed: " << zmq_strerror(zmq_errno());
      break;
    }
    // The exit notice is checked before any other input. Subscribers hear of the exit before the
    // loop ends.
    if ((items[0].revents & ZMQ_POLLIN) != 0) {
      PublishExit();
      break;
    }
    if ((items[3].revents & ZMQ_POLLIN) != 0) frontendGuard_->OnEvents();
    if ((items[4].revents & ZMQ_POLLIN) != 0) publisherGuard_->OnEvents();
    if ((items[1].revents & ZMQ_POLLIN) != 0) HandleCommand(commands);
    if ((items[2].revents & ZMQ_POLLIN) != 0) {
      HandleWorker(backend, frontend_);
      // A worker just became idle, so a pending route-port move may now proceed.
      MoveFrontendWhenIdle();
    }
    // idle_ is checked again because handling a request in this same pass may have taken the last
    // free worker before the datagram is handled.
    if (count > 5 && (items[5].revents & ZMQ_POLLIN) != 0 && !idle_.empty()) HandleRequest(backend);
    if (count > 6 && (items[6].revents & ZMQ_POLLIN) != 0 && !idle_.empty()) HandleDatagram(backend);
    frontendGuard_->Tick();
    publisherGuard_->Tick();
    // The publish socket's incoming messages (subscriptions and anything
    // else a subscriber sent) are taken only while the socket does work:
    // asking for its events does that, and frees what is not a subscription.
    int events = 0;
    size_t size = sizeof events;
    zmq_getsockopt(publisher_.Handle(), ZMQ_EVENTS, &events, &size);
  }

  config::StopObservingConfig(this);
  idle_.clear();
  workers.clear();  // each ends on the exit notice
  CloseUdp();
  frontendGuard_.reset();
  frontend_.Close();
  publisherGuard_.reset();
  publisher_.Close();
  return 0;
}

}  // namespace morvex::peer
