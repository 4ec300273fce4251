#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/RepeatedLog.h"
#include "protocol/ZmqSocket.h"

namespace morvex::peer {

// What the connections of one listening port may hold. Bytes are counted as
// they came over the wire; see ConnectionTable for what counts as held.
struct ConnectionLimits {
  size_t perSource = 0;            // connections from one address
  size_t total = 0;                // connections in all
  uint64_t heldPerConnection = 0;  // bytes one connection may leave buffered
  uint64_t heldTotal = 0;          // bytes all of them together may leave buffered
  // Bytes a second a connection may send that libzmq takes and frees
  // itself (heartbeats): its allowance grows by this much a second.
  uint64_t freedPerSecond = 0;
};

// The bookkeeping of the connections of one listening port, apart from any
// socket: which are admitted, from where, and how many of the bytes each
// has sent were handed on. ZeroMQ keeps a frame until it is whole and a
// message until its last frame has come (nothing in libzmq bounds the
// frames of one message), so what a connection holds in the process is
// what it sent less what the router read from it.
//
// Threads: one (the router's).
class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  // The greeting and the handshake of a ZeroMQ connection: never handed on.
  static constexpr uint64_t kHandshakeBytes = 512;

  enum class Admission { kAdmitted, kSourceFull, kAllFull };

  explicit ConnectionTable(const ConnectionLimits& limits) : limits_(limits) {}

  // A new connection `fd` from `source`: admitted and counted, or refused
  // (and not counted) because its source or the port has its fill.
  Admission Admit(int fd, const std::string& source, Clock::time_point now = Clock::now());
  // A connection ended; false when it was never admitted.
  bool Forget(int fd);
  // Whether OverBudget chose `fd` to be cut.
  bool WasCut(int fd) const;
  // `wireBytes` of connection `fd` were read by the router.
  void Delivered(int fd, uint64_t wireBytes);
  // The connections to cut, given `received(fd)`, the bytes each has sent
  // so far (nothing for one that cannot be measured): every connection over
  // its own allowance, then the largest holders until all fit the total,
  // what the connections cut before held counted with them. A connection is
  // cut once; it and what it held stay counted until Forget.
  std::vector<int> OverBudget(const std::function<std::optional<uint64_t>(int fd)>& received,
                              Clock::time_point now = Clock::now());

  size_t Count() const { return connections_.size(); }
  size_t CountFrom(const std::string& source) const;
  bool Empty() const { return connections_.empty(); }
  std::vector<int> Descriptors() const;
  // The bytes the last OverBudget found held, in all.
  uint64_t LastHeld() const { return lastHeld_; }

 private:
  struct Connection {
    std::string source;
    Clock::time_point since;
    uint64_t delivered = 0;
    bool cut = false;
    uint64_t heldAtCut = 0;  // still counted until Forget
  };

  const ConnectionLimits limits_;
  std::unordered_map<int, Connection> connections_;
  std::unordered_map<std::string, size_t> perSource_;
  uint64_t lastHeld_ = 0;
};

// Watches the TCP connections of one listening ZeroMQ socket through a
// socket monitor, refuses those past the limits on connections and cuts
// those that leave too many bytes buffered: shutdown(2) of the connection's
// descriptor, which libzmq then closes as it would a connection the peer
// closed. The monitor's events give the descriptor (accepted,
// disconnected); a descriptor is checked against the connection it was
// recorded for (its local port and peer address) before it is measured or
// cut, since libzmq may have closed it and the number been reused.
//
// What a connection holds is measured, not reported: libzmq says nothing
// while a message is still incomplete, so the bytes each connection has
// received (TCP_INFO, less what still waits in the kernel) are compared
// with what the router read, every kBusyMeasureMs while bytes arrive and
// every kQuietMeasureMs otherwise. A sender can thus get up to its rate
// times that interval past the allowance before it is cut.
//
// Made before the socket is bound, so that no connection escapes it, and
// destroyed before the socket is closed.
//
// Threads: the router's, which owns the watched socket.
class CConnectionGuard {
 public:
  static constexpr auto kBusyMeasureMs = std::chrono::milliseconds(10);
  static constexpr auto kQuietMeasureMs = std::chrono::milliseconds(250);
  // The freed buffers of cut connections go back to the system this long
  // after the last of them ended (libzmq frees them on its own schedule).
  static constexpr auto kTrimAfter = std::chrono::milliseconds(200);

  CConnectionGuard(protocol::ZmqContext& zmq, protocol::ZmqSocket& watched, std::string name, uint16_t port,
                   const ConnectionLimits& limits, core::RepeatedLog& log);
  CConnectionGuard(const CConnectionGuard&) = delete;
  CConnectionGuard& operator=(const CConnectionGuard&) = delete;
  ~CConnectionGuard();

  // Polled for input; OnEvents takes what came.
  void* EventHandle() const { return events_.Handle(); }
  void OnEvents();
  // How long until Tick has work (-1: none).
  int WaitMs() const;
  // Measures the connections and trims the heap when either is due.
  void Tick();
  // A frame the router read from the watched socket.
  void Delivered(protocol::ZmqFrame& frame);

  size_t Count() const { return table_.Count(); }

 private:
  struct Peer {
    sockaddr_storage address{};
    socklen_t length = 0;
  };
  void Accepted(int fd);
  // Whether `fd` is still the connection recorded for it.
  bool Same(int fd) const;
  void Cut(int fd, const char* why);
  std::optional<uint64_t> Received(int fd);

  void* watched_;
  protocol::ZmqSocket events_;
  const std::string name_;
  const uint16_t port_;
  core::RepeatedLog& log_;
  ConnectionTable table_;
  std::unordered_map<int, Peer> peers_;
  std::unordered_map<int, uint64_t> lastReceived_;
  ConnectionTable::Clock::time_point nextMeasure_{};
  std::optional<ConnectionTable::Clock::time_point> trimAt_;
};

}  // namespace morvex::peer
