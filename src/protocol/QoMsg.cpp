/*
 * Turns frames into a parsed plain message, read either from a socket or from bytes put together
 * in process. error_ is left at 0 on success, or at the ErrorCode that the failure maps to.
 */
#include "protocol/QoMsg.h"

#include <cerrno>
#include <cstring>

namespace morvex::protocol {

bool CQoMsg::Recv(ZmqSocket& socket, bool skipDelimiter, int timeoutMs) {
  if (!socket.RecvFrames(headFrame_, &body_, skipDelimiter, timeoutMs)) {
    switch (socket.Error()) {
      case ETIMEDOUT:
        error_ = qo::ZE_OPERATE_TIMEOUT;
        break;
      case EPROTO:  // a delimiter without a head
        error_ = qo::ZE_BAD_FORMAT;
        break;
      default:
        error_ = qo::ZE_GENERAL;
    }
    return false;
  }
  // A body exists only when the head frame says more frames follow.
  hasBody_ = headFrame_.More();
  if (hasBody_ && body_.More()) {
    // Consume the rest so that the next receive starts at a message boundary.
    bool more = true;
    while (more) {
      ZmqFrame extra;
      // Each extra frame gets its own wait of kDrainTimeoutMs; a drain that stalls stops early and
      // still ends in ZE_BAD_FORMAT.
      if (!socket.WaitForInput(kDrainTimeoutMs) || !socket.RecvFrame(extra)) break;
      more = extra.More();
    }
    error_ = qo::ZE_BAD_FORMAT;
    return false;
  }
  if (!head_.ParseFromArray(headFrame_.Data(), static_cast<int>(headFrame_.Size()))) {
    error_ = qo::ZE_BAD_FORMAT;
    return false;
  }
  error_ = 0;
  return true;
}

namespace {

void Fill(ZmqFrame& frame, std::string_view bytes) {
  // The frame is closed and then re-initialised at the new size, so its earlier contents are
  // released first.
  zmq_msg_close(frame.Get());
  zmq_msg_init_size(frame.Get(), bytes.size());
  if (!bytes.empty()) std::memcpy(zmq_msg_data(frame.Get()), bytes.data(), bytes.size());
}

}  // namespace

bool CQoMsg::Assemble(std::string_view head, const std::string_view* body) {
  Fill(headFrame_, head);
  Fill(body_, body != nullptr ? *body : std::string_view());
  hasBody_ = body != nullptr;
  if (!head_.ParseFromArray(headFrame_.Data(), static_cast<int>(headFrame_.Size()))) {
    error_ = qo::ZE_BAD_FORMAT;
    return false;
  }
  error_ = 0;
  return true;
}

}  // namespace morvex::protocol
