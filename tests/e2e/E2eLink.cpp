// The link wizard's steps and the sync folders page's removals, run
// against a local service for the test hosts: the same functions and
// request classes the desktop's windows call, without the windows.
//
//   e2e_link METADIR folders PEER_NAME
//       the peer's sync folders as the wizard lists them:
//       {"failure": TEXT, "folders": [{"name", "root", "tree", "sync"}]}
//   e2e_link METADIR check PATH SYNC_UUID
//       {"usable": BOOL, "note": TEXT}: the local-folder page's verdict
//   e2e_link METADIR link PEER_NAME TREE_UUID SYNC_UUID REMOTE_ROOT LOCAL_PATH
//       finishes the wizard for the peer's sync folder as `folders` listed
//       it: {"message": TEXT}, empty when linked
//   e2e_link METADIR new PATH
//       the new-sync-folder page: {"message": TEXT, "stay": BOOL}
//   e2e_link METADIR remove-relation SYNC_ID | remove-folder TREE_UUID
//       the page's "Delete" once confirmed: {"done": BOOL}
//
// The texts are the windows' own, in the tool's locale. Exit 0 when the
// step ran, 1 when the tool could not (no identity, unknown peer), 2 on
// bad usage.
#include <QCoreApplication>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config/KelmConfig.h"
#include "core/Text.h"
#include "ctl/CtlClient.h"
#include "ctl/Json.h"
#include "desktop/DesktopContext.h"
#include "desktop/FolderActions.h"
#include "desktop/LinkRequests.h"
#include "desktop/LinkSteps.h"
#include "device/Device.h"
#include "e2e/DatabaseKeys.h"
#include "platform/MessageLoop.h"
#include "protocol/ZmqSocket.h"

using namespace morvex;

namespace {

using ctl::JsonBool;
using ctl::JsonString;

std::optional<device::CDevice> PeerByName(const std::string& name) {
  for (device::CDevice& row : device::CDevice::LoadAll()) {
    if (row.name == name) return std::move(row);
  }
  return std::nullopt;
}

// Runs one removal of the page and waits for its answer on the Qt loop,
// as the page does.
bool RunRemoval(const desktop::DesktopContext& context,
                const std::function<void(desktop::IFolderActions&, desktop::IFolderActions::Done)>& removal) {
  QObject receiver;
  bool result = false;
  {
    desktop::LocalFolderClient client(context, &receiver);
    removal(client, [&result](bool done) {
      result = done;
      QCoreApplication::quit();
    });
    QCoreApplication::exec();
  }
  return result;
}

int Run(const std::vector<std::string>& args, const desktop::DesktopContext& context, desktop::ILinkRequests& requests) {
  const std::string& command = args[1];
  if ((command == "folders" && args.size() == 3) || (command == "link" && args.size() == 7)) {
    const std::optional<device::CDevice> peer = PeerByName(args[2]);
    if (!peer) {
      std::cerr << "no device named " << args[2] << "\n";
      return 1;
    }
    if (command == "link") {
      // What the wizard chose earlier from the listing: the peer may have
      // gone since.
      const desktop::RemoteFolder remote{desktop::LastComponent(args[5]), args[5], args[3], args[4]};
      const std::string message = desktop::FinishLink(requests, peer->id, remote, args[6]);
      std::cout << "{\"message\": " << JsonString(message) << "}\n";
      return 0;
    }
    const desktop::RemoteFolders listed = desktop::FetchRemoteFolders(requests, {peer->uuid, peer->routeUri});
    std::cout << "{\"failure\": " << JsonString(listed.failure) << ", \"folders\": [";
    for (size_t i = 0; i < listed.folders.size(); ++i) {
      const desktop::RemoteFolder& f = listed.folders[i];
      std::cout << (i == 0 ? "" : ", ") << "{\"name\": " << JsonString(f.name) << ", \"root\": "
                << JsonString(f.root) << ", \"tree\": " << JsonString(f.treeUuid)
                << ", \"sync\": " << JsonString(f.syncUuid) << "}";
    }
    std::cout << "]}\n";
    return 0;
  }
  if (command == "check" && args.size() == 4) {
    const desktop::LocalFolderVerdict verdict = desktop::CheckLocalFolder(args[2], args[3]);
    std::cout << "{\"usable\": " << JsonBool(verdict == desktop::LocalFolderVerdict::kUsable)
              << ", \"note\": " << JsonString(desktop::LocalFolderNote(verdict, args[2])) << "}\n";
    return 0;
  }
  if (command == "new" && args.size() == 3) {
    bool stay = false;
    const std::string message = desktop::FinishNewSyncFolder(requests, args[2], stay);
    std::cout << "{\"message\": " << JsonString(message) << ", \"stay\": " << JsonBool(stay) << "}\n";
    return 0;
  }
  if (command == "remove-relation" && args.size() == 3) {
    const int32_t syncId = std::stoi(args[2]);
    const bool done = RunRemoval(context, [syncId](desktop::IFolderActions& actions, auto finished) {
      actions.RemoveRelation(syncId, std::move(finished));
    });
    std::cout << "{\"done\": " << JsonBool(done) << "}\n";
    return 0;
  }
  if (command == "remove-folder" && args.size() == 3) {
    const std::string treeUuid = args[2];
    const bool done = RunRemoval(context, [&treeUuid](desktop::IFolderActions& actions, auto finished) {
      actions.RemoveFolder(treeUuid, std::move(finished));
    });
    std::cout << "{\"done\": " << JsonBool(done) << "}\n";
    return 0;
  }
  std::cerr << "usage: e2e_link METADIR folders|check|link|new|remove-relation|remove-folder ARGS...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  core::InitTexts(argv[0]);
  QCoreApplication app(argc, argv);
  core::RestoreTextLocale();  // Qt set the whole locale from the environment
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::cerr << "usage: e2e_link METADIR COMMAND ARGS...\n";
    return 2;
  }
  std::string error;
  const auto identity = ctl::ReadLocalIdentity(args[0], error);
  if (!identity || !ctl::OpenLocalDatabase(args[0], error)) {
    std::cerr << error << "\n";
    return 1;
  }
  e2e::DatabaseKeys keys(args[0], *identity);
  config::CKelmConfigManager config;
  config.Load();
  platform::MessageLoop loop;
  protocol::ZmqContext zmq;
  const desktop::DesktopContext context{loop, config, keys, zmq, {}, args[0] + "/Morvex"};
  desktop::PeerLinkRequests requests(context);
  return Run(args, context, requests);
}
