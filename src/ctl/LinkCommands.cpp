/*
 * Carries out 'pause' and 'resume'. ChooseLinks turns the words after the command into a folder
 * root and a device uuid, and checks them against the sync folders, the relations and the devices
 * it is given. PauseOrResume opens the local database and reads the folder roots and relations. It
 * then asks the service for its device list, calls ChooseLinks, and sends the result in one pause
 * request whose pause flag tells the two commands apart. Last, it reports how many links the
 * service chose and how many it changed, as JSON or as a translated line.
 */
#include <algorithm>
#include <filesystem>

#include "core/StringPrintf.h"
#include "core/Text.h"
#include "ctl/CommandContext.h"
#include "ctl/Json.h"
#include "ctl/LinkChoice.h"
#include "index/Tree.h"

namespace morvex::ctl {

LinkChoice ChooseLinks(const std::vector<std::string>& arguments, const std::vector<std::string>& folderRoots,
                       const std::vector<peer::Relation>& relations, const qo::MsgDeviceShowResponse& devices) {
  LinkChoice choice;
  std::string path;
  std::string device;
  if (arguments.size() == 2) {
    path = arguments[0];
    device = arguments[1];
  } else if (arguments.size() == 1) {
    // With one word, a word naming an existing directory becomes the path and anything else
    // becomes the device. The error_code overload makes a failed check return false instead of
    // throwing, so an unreadable path is taken as a device.
    std::error_code error;
    (std::filesystem::is_directory(arguments[0], error) ? path : device) = arguments[0];
  }
  if (!path.empty()) {
    // The resolved path is compared with the roots as an exact string.
    choice.treeRoot = AbsolutePath(path);
    if (std::find(folderRoots.begin(), folderRoots.end(), choice.treeRoot) == folderRoots.end()) {
      choice.mistake = reasons::NotASyncFolder(choice.treeRoot);
      return choice;
    }
  }
  if (!device.empty()) {
    DeviceMatch match = MatchDevice(devices, device);
    if (!match.uuid) {
      choice.mistake = match.mistake;
      return choice;
    }
    choice.deviceUuid = std::move(*match.uuid);
  }
  // An empty part matches any relation. For example, with only a device given, any relation whose
  // peer uuid equals that device's uuid counts.
  const bool linked = std::any_of(relations.begin(), relations.end(), [&](const peer::Relation& relation) {
    return (choice.treeRoot.empty() || relation.treeRoot == choice.treeRoot) &&
           (choice.deviceUuid.empty() || relation.peerDeviceUuid == choice.deviceUuid);
  });
  // No words at all chooses every link and is never a mistake, even with no relation. Otherwise
  // the mistake names the part or parts that were given.
  if (linked || (path.empty() && device.empty())) return choice;
  if (device.empty()) {
    choice.mistake = reasons::NoLinks(choice.treeRoot);
  } else if (path.empty()) {
    choice.mistake = reasons::NoLinksWith(device);
  } else {
    choice.mistake = reasons::NotLinked(choice.treeRoot, device);
  }
  return choice;
}

int PauseOrResume(Context& context) {
  const auto& words = context.invocation.words;
  // Any first word other than "pause" resumes.
  const bool pause = words.front() == "pause";
  std::string error;
  if (!OpenLocalDatabase(context.invocation.metadir, error)) return context.Fail(error);
  std::vector<std::string> roots;
  for (const index::LocalTree& tree : index::LocalTree::All()) roots.push_back(tree.Root());
  const std::optional<std::vector<peer::Relation>> relations = peer::FindRelations();
  if (!relations) return context.Fail(LocalDatabaseUnreadable(context.invocation.metadir));
  qo::MsgDeviceShowResponse devices;
  if (CtlAnswer answer = ListDevices(context, devices); answer.status != kExitOk) return context.Fail(answer);
  const LinkChoice choice = ChooseLinks({words.begin() + 1, words.end()}, roots, *relations, devices);
  if (!choice.mistake.empty()) return context.Fail(choice.mistake);

  qo::MsgLinuxLinkPauseRequest request;
  request.set_tree_root(choice.treeRoot);
  request.set_device_uuid(choice.deviceUuid);
  request.set_pause(pause);
  qo::MsgLinuxLinkPauseResponse done;
  // The answer gives two counts: how many links the choice covered (chosen) and how many actually
  // changed state (changed).
  if (CtlAnswer answer = Parsed(context.client->Request(qo::MC_LINUX_LINK_PAUSE_REQUEST, &request), done);
      answer.status != kExitOk) {
    return context.Fail(answer);
  }
  if (context.invocation.json) {
    context.out << "{\"done\": " << JsonString(words.front()) << ", \"links\": " << done.chosen()
                << ", \"changed\": " << done.changed() << "}\n";
    return kExitOk;
  }
  // The plural form follows the chosen total, for example "2 of 5 links paused".
  const auto count = static_cast<unsigned long>(done.chosen());
  context.out << core::StringPrintf(pause ? core::TrN("%d of %d link paused", "%d of %d links paused", count)
                                          : core::TrN("%d of %d link resumed", "%d of %d links resumed", count),
                                    static_cast<int>(done.changed()), static_cast<int>(done.chosen()))
              << "\n";
  return kExitOk;
}

}  // namespace morvex::ctl
