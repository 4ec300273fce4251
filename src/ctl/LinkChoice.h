#pragma once

#include <string>
#include <vector>

#include "Morvex.pb.h"
#include "peer/Relations.h"

namespace morvex::ctl {

// The links 'pause' and 'resume' act on, as the service's request chooses
// them: an empty field stands for every folder or every device.
struct LinkChoice {
  std::string treeRoot;
  std::string deviceUuid;
  std::string mistake;  // not empty: nothing is chosen, and this says why
};

// From the words after the command: none (every link), LOCAL_PATH (every
// link of that sync folder; a word that names an existing directory is a
// path), DEVICE (every link with that device, named as other commands
// take devices) or LOCAL_PATH DEVICE (that link). A folder that is no
// sync folder, a device that is not known, or a folder or device without
// any link are mistakes; no link at all is not.
LinkChoice ChooseLinks(const std::vector<std::string>& arguments, const std::vector<std::string>& folderRoots,
                       const std::vector<peer::Relation>& relations, const qo::MsgDeviceShowResponse& devices);

}  // namespace morvex::ctl
