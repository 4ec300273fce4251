/*
 * Decides the built-in ignores for absolute paths. Mount points come from the mount table,
 * stripped of trailing slashes and sorted longest first, so the first prefix match is the
 * innermost mount. Ignored checks, in order: the tree's service area, a ".tmp" suffix in any case,
 * "~$" anywhere, then the first name below the path's mount, matched against trash names or the
 * service folder name. IsTmpFile stands apart and compares its suffix in exact case.
 */
#include "index/IgnoreRules.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "index/Versions.h"
#include "platform/MountTable.h"
#include "platform/ServiceFolder.h"

namespace morvex::index {
namespace {

// The cast through unsigned char keeps negative char values out of std::tolower, where they would
// be undefined.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool EndsWithFolded(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsFolded(text.substr(text.size() - suffix.size()), suffix);
}

std::vector<std::string> ReadMountPoints() {
  const auto table = platform::ReadMountTable();
  // When the mount table cannot be read, only "/" is used, so trash names are recognised only at
  // the top of the root file system.
  if (!table) return {"/"};
  std::vector<std::string> mounts;
  for (const platform::MountEntry& entry : *table) mounts.push_back(entry.target);
  return mounts;
}

// ".Trash", ".Trash-1000", "lost+found"
bool IsTrashName(std::string_view name) {
  if (EqualsFolded(name, "lost+found") || EqualsFolded(name, ".Trash")) return true;
  // Needs at least one byte after ".Trash-" and digits only there. ".Trash-1000" and ".TRASH-5"
  // match, while ".Trash-" and ".Trash-x1" do not.
  if (name.size() <= 7 || !EqualsFolded(name.substr(0, 7), ".Trash-")) return false;
  return std::all_of(name.begin() + 7, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

IgnoreRules::IgnoreRules() : IgnoreRules(ReadMountPoints()) {}

IgnoreRules::IgnoreRules(std::vector<std::string> mountPoints) : mounts_(std::move(mountPoints)) {
  for (auto& mount : mounts_) {
    while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
  }
  // Longest first, so "/mnt/usb" is tried before "/mnt" and "/".
  std::sort(mounts_.begin(), mounts_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

IgnoreRules IgnoreRules::ForTree(std::string root) { return IgnoreRules().WithTree(std::move(root)); }

IgnoreRules IgnoreRules::WithTree(std::string root) && {
  treeRoot_ = std::move(root);
  return std::move(*this);
}

bool IgnoreRules::Pruned(std::string_view path) const {
  // Rules made without a tree prune nothing.
  return !treeRoot_.empty() && InFolderServiceArea(treeRoot_, path);
}

std::string_view IgnoreRules::MountOf(std::string_view path) const {
  for (const std::string& mount : mounts_) {
    if (mount == "/") return "/";
    // The match must end at a "/" or at the path's end, so "/mnt" does not claim "/mntx/a".
    if (path.size() >= mount.size() && path.compare(0, mount.size(), mount) == 0 &&
        (path.size() == mount.size() || path[mount.size()] == '/')) {
      return mount;
    }
  }
  return "/";
}

bool IgnoreRules::Ignored(std::string_view path) const {
  if (Pruned(path)) return true;
  if (EndsWithFolded(path, ".tmp")) return true;
  if (path.find("~$") != std::string_view::npos) return true;
  const std::string_view mount = MountOf(path);
  // `start` is the index just past the mount and its slash. With mount "/mnt/usb", start is 9, and
  // "/mnt/usb/.Trash-1000/x" gives first ".Trash-1000". A path equal to its mount returns false.
  const size_t start = mount == "/" ? 1 : mount.size() + 1;
  if (path.size() <= start || path[start - 1] != '/') return false;
  const std::string_view rest = path.substr(start);
  const size_t slash = rest.find('/');
  const std::string_view first = rest.substr(0, slash);
  if (IsTrashName(first)) return true;
  // Matches the service folder name only when it is the last component.
  return slash == std::string_view::npos && EqualsFolded(first, platform::kServiceFolderName);
}

bool IsTmpFile(std::string_view path) {
  // Compared in exact case, unlike ".tmp".
  constexpr std::string_view kSuffix = ".~morvex";
  return path.size() >= kSuffix.size() && path.substr(path.size() - kSuffix.size()) == kSuffix;
}

}  // namespace morvex::index
