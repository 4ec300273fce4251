#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/WorkThread.h"
#include "peer/ConnectionLimit.h"
#include "peer/PeerContext.h"
#include "peer/RespWorker.h"
#include "platform/TimerService.h"
#include "platform/UniqueFd.h"
#include "protocol/QoMsg.h"
#include "store/ContentObserver.h"

namespace morvex::peer {

// The service's front door, on its own thread ("router"): binds the route
// port (ROUTER, requests from peers and this device's tools), the publish
// port (PUB, change and exit notices) and the UDP discovery port; hands each
// request to an idle one of four request workers and passes the answer
// back; broadcasts the discovery datagram at start, on command and every
// 60 s, answers others' datagrams, ages silent devices, and rebinds when
// the configured ports change. Discovery reaches the workers only from the
// UDP socket: the route port refuses MC_DISCOVER, so a datagram's source
// address is the one the kernel reported.
//
// Design:
//  - Jobs: a request from the route port, or a discovery datagram (wrapped
//    as MC_DISCOVER), goes whole to one worker on
//    "inproc://routeresp.inproc", with the requester's identity in front.
//  - Order: the router thread polls, in turn, the exit notice, commands,
//    worker replies, then requests and datagrams. Idle workers are taken
//    oldest first. Requests and datagrams are read only while a worker is
//    idle; until then they wait in their sockets (kQueuedFrames), so one
//    worker has one request at a time and nothing queues in the router.
//  - Results: a worker's reply carries the requester's identity and the
//    answer; the router passes it back on the route port unchanged. A reply
//    headed MC_WIN_WORKER_READY (the worker's first word, or a job that has
//    no answer, such as a datagram) only marks the worker idle again.
//  - Commands ("inproc://command.inproc": discovery answers, change notices
//    to publish, a discovery now, a reconfiguration) run on the router
//    thread between jobs; none waits for a worker.
//  - Connections: a guard per TCP port (CConnectionGuard, its events polled
//    with the rest) closes a connection past kConnectionsPerSource or
//    kConnections, or one that leaves more unread than its allowance; the
//    router tells the route port's guard of every frame it reads.
//  - On the exit notice the router publishes MC_PUB_EXIT and stops; each
//    worker ends on the same notice.
//
// Threads: every ZeroMQ socket here belongs to the router thread. The timer
// thread broadcasts and ages devices; it shares only the UDP socket, whose
// descriptor udpMutex_ guards. Other threads reach the router through
// "inproc://command.inproc"; its Config observer only pushes a command.
class CRespRouter final : public core::CWorkThread, public store::CContentObserver {
 public:
  static constexpr int kWorkerCount = 4;
  static constexpr auto kTimerPeriod = std::chrono::milliseconds(60000);
  static constexpr size_t kDatagramSize = 1024;
  // The largest frame the route port takes. The largest legal message is
  // a part answer (1 MiB of file data plus head, signature, wrapped key and
  // cipher padding, a few hundred bytes); requests are far smaller. A peer
  // that announces a longer frame is disconnected at the frame's header,
  // before anything is allocated for it.
  static constexpr int64_t kMaxFrameBytes = 4 << 20;
  // While every worker is busy, whole requests wait in the route socket, at
  // most this many per connection, then in the connection's TCP buffers.
  static constexpr int kQueuedFrames = 64;

  // Connections one address may keep open to the route port, and to the
  // publish port. A peer uses a few at a time (its pass, status poll,
  // fetch and trust handshake each ask on a connection of their own), this
  // device's tools one per command; more from one host is a flood.
  static constexpr size_t kConnectionsPerSource = 16;
  // Connections to each of the two ports in all: every device of a local
  // network several times over. Each costs libzmq a few buffers of 8 KiB
  // even while it sends nothing.
  static constexpr size_t kConnections = 256;
  // Bytes one connection to the route port may leave unread in the
  // process: a queue of kQueuedFrames requests of 16 KiB, while a request
  // is a few KiB (one naming a clock of 1024 entries, the largest, about
  // 40 KiB). libzmq keeps every frame of a message until its last one
  // comes, so without this a single connection could send one endless
  // message and be held in full.
  static constexpr uint64_t kHeldPerConnection = 1 << 20;
  // Bytes all connections to the route port together may leave unread;
  // past it the largest holders are closed first. Every frame costs libzmq
  // 64 bytes of bookkeeping whatever its size, so a flood of empty frames
  // takes up to 32 times this (bench/route_connections.py).
  static constexpr uint64_t kHeldTotal = 2 << 20;
  // The kernel's receive buffer of each connection to the route port. What
  // waits there is not measured as held, and libzmq still reads it after a
  // connection was closed for holding too much; the default grows to 6 MiB
  // (tcp_rmem), which as empty frames would cost libzmq 32 times that. A
  // queue of requests fits many times over.
  static constexpr int kReceiveBufferBytes = 128 * 1024;
  // A subscriber to the publish port sends its subscription (it takes every
  // notice: an empty prefix) and heartbeats, nothing else: a frame, all it
  // sends beyond its handshake and heartbeats, and all subscribers together.
  static constexpr int64_t kMaxPublishInputFrameBytes = 256;
  static constexpr uint64_t kPublishHeldPerConnection = 4096;
  static constexpr uint64_t kPublishHeldTotal = kConnections * kPublishHeldPerConnection;
  // The same for the publish port, whose subscribers send next to nothing.
  static constexpr int kPublishReceiveBufferBytes = 16 * 1024;
  // A subscriber's heartbeat is a PING of 9 bytes every 3 s, which libzmq
  // answers and frees: a long-lived subscriber is allowed this much a
  // second more (the route port's clients send none). What else comes at
  // that rate is what a subscriber can make the port keep: libzmq frees
  // other messages when the router next touches the socket (each turn, see
  // Run), and keeps subscriptions until the connection ends.
  static constexpr uint64_t kPublishHeartbeatBytesPerSecond = 8;

  explicit CRespRouter(PeerContext& peer, std::chrono::milliseconds timerPeriod = kTimerPeriod);
  ~CRespRouter() override;

  // Config observer: asks the router thread to re-read the ports.
  std::unique_ptr<store::CSQLiteCursor> Query() override { return nullptr; }
  void OnChange(std::unique_ptr<store::CSQLiteCursor> cursor) override;

  // The timer's work, also callable from tests.
  void IssueDiscover();
  void AgeDevices();

 private:
  struct Ports {
    uint16_t broadcast;
    uint16_t route;
    uint16_t publish;
  };
  uint32_t Run() override;
  static Ports ReadPorts();
  bool OpenUdp(uint16_t port);
  void CloseUdp();
  void SendDatagram(const qo::MsgDiscover& discover, const std::string& address);
  // Binds the route port, its guard made first; frontendGuard_ watches it.
  protocol::ZmqSocket BindFrontend(uint16_t port);
  void BindPublisher(uint16_t port);
  // The router read `frame` from the route port.
  void Delivered(protocol::ZmqFrame& frame);
  void HandleWorker(protocol::ZmqSocket& backend, protocol::ZmqSocket& frontend);
  void HandleRequest(protocol::ZmqSocket& backend);
  void HandleDatagram(protocol::ZmqSocket& backend);
  void TellOtherPassword(const std::string& address);
  void HandleCommand(protocol::ZmqSocket& commands);
  void Reconfigure();
  // Binds the route port anew once every worker is free.
  void MoveFrontendWhenIdle();
  void PublishExit();

  PeerContext& peer_;
  std::chrono::milliseconds timerPeriod_;
  platform::TimerService timers_;
  std::unique_ptr<platform::TimerService::Timer> timer_;

  // Router-thread state.
  Ports ports_{};
  protocol::ZmqSocket frontend_;
  // Watches frontend_'s connections; replaced with it, and gone before it.
  std::unique_ptr<CConnectionGuard> frontendGuard_;
  bool frontendMoving_ = false;  // the route port changed, the old socket still bound
  protocol::ZmqSocket publisher_;
  std::unique_ptr<CConnectionGuard> publisherGuard_;  // the same for publisher_
  struct IdleWorker {
    std::string identity;
  };
  std::deque<IdleWorker> idle_;  // oldest first; bounded by kWorkerCount
  // Addresses whose datagrams carried another sync password, told to the
  // user once each; bounded by kMaxOtherPasswordAddresses.
  std::unordered_set<std::string> otherPasswordTold_;

  std::mutex udpMutex_;
  platform::UniqueFd udp_;          // guarded by udpMutex_
  std::atomic<uint16_t> udpPort_{0};
};

}  // namespace morvex::peer
