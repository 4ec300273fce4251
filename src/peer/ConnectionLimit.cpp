#include "peer/ConnectionLimit.h"

#include <arpa/inet.h>
#include <glog/logging.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace morvex::peer {

namespace {

// The text of an address, without its port: connections are counted per
// host, whatever port each comes from.
std::string HostOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

std::optional<uint16_t> LocalPort(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
  return std::nullopt;
}

// ZMTP 3 puts a flags byte and a size (one byte up to 255, else eight)
// before each frame.
uint64_t WireBytes(size_t frameSize) { return frameSize + (frameSize <= 255 ? 2 : 9); }

}  // namespace

ConnectionTable::Admission ConnectionTable::Admit(int fd, const std::string& source, Clock::time_point now) {
  Forget(fd);  // a number libzmq closed and reused before its end was heard
  if (perSource_[source] >= limits_.perSource) {
    if (perSource_[source] == 0) perSource_.erase(source);
    return Admission::kSourceFull;
  }
  if (connections_.size() >= limits_.total) {
    if (perSource_[source] == 0) perSource_.erase(source);
    return Admission::kAllFull;
  }
  connections_[fd] = Connection{source, now};
  ++perSource_[source];
  return Admission::kAdmitted;
}

bool ConnectionTable::Forget(int fd) {
  const auto found = connections_.find(fd);
  if (found == connections_.end()) return false;
  const auto source = perSource_.find(found->second.source);
  if (source != perSource_.end() && --source->second == 0) perSource_.erase(source);
  connections_.erase(found);
  return true;
}

bool ConnectionTable::WasCut(int fd) const {
  const auto found = connections_.find(fd);
  return found != connections_.end() && found->second.cut;
}

void ConnectionTable::Delivered(int fd, uint64_t wireBytes) {
  const auto found = connections_.find(fd);
  if (found != connections_.end()) found->second.delivered += wireBytes;
}

std::vector<int> ConnectionTable::OverBudget(const std::function<std::optional<uint64_t>(int fd)>& received,
                                             Clock::time_point now) {
  std::vector<int> cut;
  std::vector<std::pair<uint64_t, int>> holders;  // held bytes, descriptor
  // A connection already cut keeps what it held until libzmq has closed
  // it: others may not take that room meanwhile.
  uint64_t total = 0;
  for (auto& [fd, connection] : connections_) {
    if (connection.cut) {
      total += connection.heldAtCut;
      continue;
    }
    const std::optional<uint64_t> bytes = received(fd);
    if (!bytes) continue;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - connection.since).count();
    const uint64_t allowance =
        connection.delivered + kHandshakeBytes + static_cast<uint64_t>(std::max<int64_t>(age, 0)) * limits_.freedPerSecond;
    const uint64_t held = *bytes > allowance ? *bytes - allowance : 0;
    if (held > limits_.heldPerConnection) {
      connection.cut = true;
      connection.heldAtCut = held;
      cut.push_back(fd);
      continue;
    }
    holders.emplace_back(held, fd);
    total += held;
  }
  lastHeld_ = total;
  // The largest holders go first: a connection that only asks holds a few
  // requests at most, and one that holds nothing is never the cause. What
  // those cut now hold is counted from the next measurement on.
  std::sort(holders.begin(), holders.end(), std::greater<>());
  for (const auto& [held, fd] : holders) {
    if (total <= limits_.heldTotal || held == 0) break;
    connections_[fd].cut = true;
    connections_[fd].heldAtCut = held;
    cut.push_back(fd);
    total -= held;
  }
  return cut;
}

size_t ConnectionTable::CountFrom(const std::string& source) const {
  const auto found = perSource_.find(source);
  return found == perSource_.end() ? 0 : found->second;
}

std::vector<int> ConnectionTable::Descriptors() const {
  std::vector<int> fds;
  fds.reserve(connections_.size());
  for (const auto& entry : connections_) fds.push_back(entry.first);
  return fds;
}

CConnectionGuard::CConnectionGuard(protocol::ZmqContext& zmq, protocol::ZmqSocket& watched, std::string name,
                                   uint16_t port, const ConnectionLimits& limits, core::RepeatedLog& log)
    : watched_(watched.Handle()),
      events_(zmq, ZMQ_PAIR),
      name_(std::move(name)),
      port_(port),
      log_(log),
      table_(limits) {
  // libzmq's I/O thread sends the events and would wait for room in this
  // socket's queue, with every connection of the context: no limit here.
  // The router reads them at every turn; their number follows the
  // connections opened, which this guard bounds.
  events_.SetOption(ZMQ_RCVHWM, 0);
  static std::atomic<unsigned> serial{0};
  const std::string endpoint = "inproc://connections-" + name_ + "-" + std::to_string(serial++) + ".inproc";
  if (zmq_socket_monitor(watched_, endpoint.c_str(), ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0 ||
      !events_.Connect(endpoint)) {
    LOG(ERROR) << "No watch on the connections of the " << name_ << " port: " << zmq_strerror(zmq_errno());
  }
}

CConnectionGuard::~CConnectionGuard() {
  zmq_socket_monitor(watched_, nullptr, 0);
  events_.Close();
}

void CConnectionGuard::OnEvents() {
  for (;;) {
    protocol::ZmqFrame head;
    if (zmq_msg_recv(head.Get(), events_.Handle(), ZMQ_DONTWAIT) < 0) return;
    // The second frame names the endpoint; the first holds the event and
    // its value, here the connection's descriptor.
    for (bool more = head.More(); more;) {
      protocol::ZmqFrame rest;
      if (zmq_msg_recv(rest.Get(), events_.Handle(), 0) < 0) break;
      more = rest.More();
    }
    if (head.Size() < sizeof(uint16_t) + sizeof(uint32_t)) continue;
    uint16_t event = 0;
    uint32_t value = 0;
    std::memcpy(&event, head.Data(), sizeof event);
    std::memcpy(&value, static_cast<const char*>(head.Data()) + sizeof event, sizeof value);
    const int fd = static_cast<int>(value);
    if (event == ZMQ_EVENT_ACCEPTED) {
      Accepted(fd);
    } else if (event == ZMQ_EVENT_DISCONNECTED) {
      if (table_.WasCut(fd)) trimAt_ = ConnectionTable::Clock::now() + kTrimAfter;
      table_.Forget(fd);
      peers_.erase(fd);
      lastReceived_.erase(fd);
    }
  }
}

void CConnectionGuard::Accepted(int fd) {
  Peer peer;
  peer.length = sizeof peer.address;
  // A descriptor already closed and its number taken by something else
  // than a connection to this port is left alone.
  if (LocalPort(fd) != port_ || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer.address), &peer.length) != 0) {
    table_.Forget(fd);
    peers_.erase(fd);
    return;
  }
  const std::string source = HostOf(peer.address);
  const ConnectionTable::Admission admission = table_.Admit(fd, source);
  if (admission != ConnectionTable::Admission::kAdmitted) {
    if (const auto more = log_.Admit("refused " + name_ + " " + source)) {
      LOG(WARNING) << "Refused a connection to the " << name_ << " port from " << source << ": "
                   << (admission == ConnectionTable::Admission::kSourceFull ? "too many from that address"
                                                                             : "too many connections")
                   << *more;
    }
    peers_.erase(fd);
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  peers_[fd] = peer;
  lastReceived_[fd] = 0;
  nextMeasure_ = std::min(nextMeasure_, ConnectionTable::Clock::now() + kBusyMeasureMs);
}

bool CConnectionGuard::Same(int fd) const {
  const auto found = peers_.find(fd);
  if (found == peers_.end() || LocalPort(fd) != port_) return false;
  sockaddr_storage now{};
  socklen_t length = sizeof now;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&now), &length) != 0) return false;
  return length == found->second.length && std::memcmp(&now, &found->second.address, length) == 0;
}

std::optional<uint64_t> CConnectionGuard::Received(int fd) {
  if (!Same(fd)) return std::nullopt;
  tcp_info info{};
  socklen_t length = sizeof info;
  int queued = 0;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || ::ioctl(fd, SIOCINQ, &queued) != 0) {
    return std::nullopt;
  }
  // What still waits in the kernel is bounded by the socket's buffer and
  // is not ours.
  const uint64_t received = info.tcpi_bytes_received;
  return received > static_cast<uint64_t>(queued) ? received - static_cast<uint64_t>(queued) : 0;
}

void CConnectionGuard::Cut(int fd, const char* why) {
  if (!Same(fd)) return;
  const std::string source = HostOf(peers_[fd].address);
  if (const auto more = log_.Admit("cut " + name_ + " " + source)) {
    LOG(WARNING) << "Closed a connection to the " << name_ << " port from " << source << ": " << why << *more;
  }
  ::shutdown(fd, SHUT_RDWR);
}

int CConnectionGuard::WaitMs() const {
  std::optional<ConnectionTable::Clock::time_point> due = trimAt_;
  if (!table_.Empty()) due = due ? std::min(*due, nextMeasure_) : nextMeasure_;
  if (!due) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - ConnectionTable::Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void CConnectionGuard::Tick() {
  const auto now = ConnectionTable::Clock::now();
  if (trimAt_ && now >= *trimAt_) {
    trimAt_.reset();
    ::malloc_trim(0);
  }
  if (table_.Empty() || now < nextMeasure_) return;
  bool arriving = false;
  const std::vector<int> cut = table_.OverBudget(
      [&](int fd) {
        const std::optional<uint64_t> received = Received(fd);
        if (received && *received != lastReceived_[fd]) {
          arriving = true;
          lastReceived_[fd] = *received;
        }
        return received;
      },
      now);
  for (const int fd : cut) Cut(fd, "it sent more than it may leave unread");
  nextMeasure_ = now + (arriving ? kBusyMeasureMs : kQuietMeasureMs);
}

void CConnectionGuard::Delivered(protocol::ZmqFrame& frame) {
  const int fd = zmq_msg_get(frame.Get(), ZMQ_SRCFD);
  if (fd >= 0) table_.Delivered(fd, WireBytes(frame.Size()));
}

}  // namespace morvex::peer
