#include <glog/logging.h>

#include "index/FolderSettings.h"
#include "index/Tree.h"
#include "peer/RequestHandlers.h"

namespace morvex::peer {

// A sync folder's own setting, changed by this device's tools (the
// envelope let only its own key through). Read again by every pass and
// every expiry round, so nothing else needs telling.
int HandleLinuxFolderSetting(Request& request) {
  qo::MsgLinuxFolderSettingRequest set;
  if (!request.Parse(set)) return qo::ZE_BAD_FORMAT;
  if (set.key() != index::kKeepVersionsKey) return qo::ZE_BAD_FORMAT;
  const std::optional<int32_t> days = index::ParseKeepVersionsDays(set.value());
  if (!days) return qo::ZE_BAD_FORMAT;
  const index::LocalTree tree = index::LocalTree::ByRoot(set.tree_root());
  if (!tree.Valid()) return qo::ZE_NOENT;
  if (!index::StoreKeepVersionsDays(tree.Id(), *days)) return qo::ZE_SQLITE;
  LOG(INFO) << "Folder " << tree.Root() << " keeps earlier versions " << *days << " days (0: none)";
  request.answer.Send(qo::MC_LINUX_FOLDER_SETTING_RESPONSE, nullptr, false);
  return 0;
}

}  // namespace morvex::peer
