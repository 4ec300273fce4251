#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/StringPrintf.h"
#include "core/Text.h"
#include "ctl/CommandContext.h"
#include "ctl/Json.h"
#include "index/FolderSettings.h"
#include "index/Tree.h"
#include "index/Versions.h"

// The earlier versions a sync folder keeps of the files its passes replaced
// or deleted: read from the folder itself (index/Versions.h), restored here
// as a local change of the user's, the days to keep set through the service.
namespace morvex::ctl {
namespace {

// The sync folder `path` lies in (or is): the tree with the longest root
// that holds it, compared by whole components.
std::optional<index::LocalTree> TreeHolding(const std::string& path) {
  std::optional<index::LocalTree> best;
  for (index::LocalTree& tree : index::LocalTree::All()) {
    const std::string& root = tree.Root();
    const bool holds = path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                                        (root == "/" || path[root.size()] == '/'));
    if (holds && (!best || root.size() > best->Root().size())) best = std::move(tree);
  }
  return best;
}

Entry VersionEntry(const index::KeptVersion& version) {
  return {{"path", version.path},
          {"time", index::VersionTimeText(version.time)},
          {"size", std::to_string(version.size), true}};
}

int SetKeepDays(Context& context, const index::LocalTree& tree, int32_t days) {
  qo::MsgLinuxFolderSettingRequest request;
  request.set_tree_root(tree.Root());
  request.set_key(index::kKeepVersionsKey);
  request.set_value(std::to_string(days));
  const CtlAnswer answer = context.client->Request(qo::MC_LINUX_FOLDER_SETTING_REQUEST, &request);
  if (answer.status != kExitOk) {
    return context.Fail(answer, core::StringPrintf(core::Tr("the service did not change %s"), "--keep"));
  }
  if (context.invocation.json) {
    context.out << "{\"root\": " << JsonString(tree.Root()) << ", \"keep_days\": " << days
                << ", \"done\": \"set\"}\n";
  }
  return kExitOk;
}

}  // namespace

int ShowVersions(Context& context) {
  const std::string path = AbsolutePath(context.invocation.words[1]);
  const std::optional<index::LocalTree> tree = TreeHolding(path);
  if (!tree) return context.Fail(reasons::NotInSyncFolder(path));
  if (context.invocation.keep) {
    // Checked with the command line; the parse cannot fail here.
    return SetKeepDays(context, *tree, index::ParseKeepVersionsDays(*context.invocation.keep).value_or(0));
  }
  std::vector<Entry> entries;
  for (const index::KeptVersion& version : index::ListVersions(tree->Root(), path)) {
    entries.push_back(VersionEntry(version));
  }
  PrintListing(context, VersionEntry({}), entries);
  return kExitOk;
}

int Restore(Context& context) {
  const std::string path = AbsolutePath(context.invocation.words[1]);
  const std::optional<index::LocalTree> tree = TreeHolding(path);
  if (!tree) return context.Fail(reasons::NotInSyncFolder(path));
  if (path == tree->Root()) return context.Fail(reasons::NotRestored(path, std::strerror(EISDIR)));
  std::optional<std::time_t> at;
  if (context.invocation.at) at = index::ParseVersionTime(*context.invocation.at);
  // The versions of this file alone, not of what a folder of its name held.
  std::vector<index::KeptVersion> versions;
  for (index::KeptVersion& version : index::ListVersions(tree->Root(), path)) {
    if (version.path == path) versions.push_back(std::move(version));
  }
  const std::optional<index::KeptVersion> chosen = index::ChooseVersion(versions, at);
  if (!chosen) {
    return context.Fail(at ? reasons::NoVersionAt(path, *context.invocation.at) : reasons::NoVersions(path));
  }
  std::string keptCurrent;
  if (!index::RestoreVersion(tree->Root(), *chosen, std::time(nullptr), keptCurrent)) {
    return context.Fail(reasons::NotRestored(path, std::strerror(errno)));
  }
  if (context.invocation.json) {
    context.out << "{\"path\": " << JsonString(path) << ", \"time\": "
                << JsonString(index::VersionTimeText(chosen->time)) << ", \"kept\": " << JsonString(keptCurrent)
                << "}\n";
  } else if (!keptCurrent.empty()) {
    context.out << TerminalText(core::StringPrintf(core::Tr("the replaced content is kept as %s"),
                                                   keptCurrent.c_str()))
                << "\n";
  }
  return kExitOk;
}

}  // namespace morvex::ctl
