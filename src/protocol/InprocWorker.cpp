/*
 * Binds the worker's own PULL endpoint, subscribes to the exit notice and reports readiness. It
 * then hands each message or timeout to the subclass hooks through RunWorkerLoop until exit
 * arrives, and finally calls OnExit.
 */
#include "protocol/InprocWorker.h"

#include "Morvex.pb.h"
#include "protocol/InprocEndpoints.h"
#include "protocol/WorkerChannel.h"

namespace morvex::protocol {

CInprocWorker::CInprocWorker(ZmqContext& context, std::string threadName, std::string endpoint, int pollTimeoutMs)
    : CWorkThread(std::move(threadName)), context_(context), endpoint_(std::move(endpoint)), pollTimeoutMs_(pollTimeoutMs) {}

bool CInprocWorker::ReportReady() { return PushOnce(context_, endpoints::kInit, qo::MC_WIN_WORKER_READY); }

uint32_t CInprocWorker::Run() {
  ZmqSocket own(context_, ZMQ_PULL);
  own.Bind(endpoint_);
  ZmqSocket exit = SubscribeExit(context_);
  // exit_ points at a local socket, so it is cleared before Run returns and ExitNotice never
  // outlives it.
  exit_ = &exit;
  ReportReady();
  RunWorkerLoop(exit, own, pollTimeoutMs_,
                {[this](CQoMsg& message) { OnMessage(message); }, [this] { OnTimeout(); }});
  exit_ = nullptr;
  OnExit();
  return 0;
}

}  // namespace morvex::protocol
