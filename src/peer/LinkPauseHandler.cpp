#include <glog/logging.h>

#include "peer/LinkPause.h"
#include "peer/Relations.h"
#include "peer/RequestHandlers.h"
#include "protocol/InprocEndpoints.h"
#include "protocol/WorkerChannel.h"

namespace morvex::peer {

// Pauses or resumes the links the request chooses, for this device's tools
// (the envelope let only its own key through). The router and the part and
// listing handlers read the state from the Sync row at each decision, so
// a pause needs telling nobody; a resumed link gets a pass at once instead
// of at the next interval or change notice.
int HandleLinuxLinkPause(Request& request) {
  qo::MsgLinuxLinkPauseRequest pause;
  if (!request.Parse(pause)) return qo::ZE_BAD_FORMAT;
  const std::optional<std::vector<Relation>> relations =
      FindRelations({.treeRoot = pause.tree_root(), .peerDeviceUuid = pause.device_uuid()});
  if (!relations) return qo::ZE_SQLITE;
  std::vector<int32_t> ids;
  for (const Relation& relation : *relations) ids.push_back(relation.id);
  const std::optional<std::vector<int32_t>> changed = SetRelationsPaused(ids, pause.pause());
  if (!changed) return qo::ZE_SQLITE;
  LOG(INFO) << (pause.pause() ? "Paused " : "Resumed ") << changed->size() << " of " << ids.size()
            << " links on request of this device's tools";
  if (!pause.pause()) {
    for (const int32_t id : *changed) {
      qo::MsgWinSync sync;
      sync.set_sync_id(id);
      protocol::PushOnce(request.peer.zmq, protocol::endpoints::kSyncer, qo::MC_WIN_SYNC, &sync);
    }
  }
  qo::MsgLinuxLinkPauseResponse response;
  response.set_chosen(static_cast<int32_t>(ids.size()));
  response.set_changed(static_cast<int32_t>(changed->size()));
  request.answer.Send(qo::MC_LINUX_LINK_PAUSE_RESPONSE, &response, false);
  return 0;
}

}  // namespace morvex::peer
