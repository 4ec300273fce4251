/*
 * Builds the folders of this device that peers are never given: the app dir, its parent (the
 * metadir) and the credential folders under the home folder, each tagged with its kind. Add stores
 * every folder as written and, when realpath spells it differently, a second time resolved. The
 * queries then test containment either way. Covers asks whether a path lies in one of them. Around
 * and TouchesAppDir ask whether one lies in a root. Below lists those inside a root, spelled the
 * way the root is written.
 */
#include "peer/PrivateFolders.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "index/Tree.h"
#include "platform/UserFolders.h"

namespace morvex::peer {
namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// `path` with every link and "." / ".." resolved; nothing when it does not
// exist.
std::optional<std::string> Resolved(const std::string& path) {
  // realpath with a null buffer allocates its result, which std::free releases. It returns null on
  // failure, for example for a missing path.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Under the home folder, relative to it.
constexpr const char* kCredentialFolders[] = {
    ".ssh", ".gnupg", ".pki", ".password-store", ".local/share/keyrings", ".config/Morvex",
};

}  // namespace

PrivateFolders PrivateFolders::For(const std::string& appDir) {
  PrivateFolders folders;
  const std::string app = WithoutTrailingSlash(appDir);
  // Only an absolute app dir other than "/" is added. An empty or relative one adds neither it nor
  // the metadir.
  if (app.size() > 1 && app[0] == '/') {
    folders.Add(app, Kind::kAppDir);
    // The metadir itself, unless that would be the file-system root.
    if (const size_t slash = app.find_last_of('/'); slash > 0) folders.Add(app.substr(0, slash), Kind::kMetadir);
  }
  // An empty home, or a home of "/", adds no credential folders.
  if (const std::string home = platform::HomeFolder(); home.size() > 1) {
    for (const char* name : kCredentialFolders) folders.Add(home + "/" + name, Kind::kCredentials);
  }
  return folders;
}

void PrivateFolders::Add(const std::string& folder, Kind kind) {
  folders_.push_back({folder, kind});
  // Keeping both spellings lets a path match in whichever form it arrives, for example a home
  // reached through a link and its real location.
  if (std::optional<std::string> real = Resolved(folder); real && *real != folder) {
    folders_.push_back({std::move(*real), kind});
  }
}

bool PrivateFolders::Covers(const std::string& path) const {
  const std::string written = WithoutTrailingSlash(path);
  // The written form is tried first, without touching the file system; realpath runs only on a
  // miss. A missing path outside every written folder is therefore not covered.
  if (CoversResolved(written)) return true;
  const std::optional<std::string> real = Resolved(written);
  return real && CoversResolved(*real);
}

bool PrivateFolders::CoversResolved(const std::string& realPath) const {
  return std::any_of(folders_.begin(), folders_.end(),
                     [&](const Folder& folder) { return index::PathWithin(realPath, folder.path); });
}

bool PrivateFolders::Around(const std::string& root, bool profileOnly) const {
  return std::any_of(folders_.begin(), folders_.end(), [&](const Folder& folder) {
    // With profileOnly, credential folders are skipped, so only the app dir and the metadir count.
    return (!profileOnly || folder.kind != Kind::kCredentials) && index::PathWithin(folder.path, root);
  });
}

bool PrivateFolders::TouchesAppDir(const std::string& root) const {
  return std::any_of(folders_.begin(), folders_.end(), [&](const Folder& folder) {
    // Either nesting counts: the root inside the app dir, or the app dir inside the root.
    return folder.kind == Kind::kAppDir && (index::PathWithin(folder.path, root) || index::PathWithin(root, folder.path));
  });
}

bool PrivateFolders::AroundProfile(const std::string& root) const { return Around(root, true); }
bool PrivateFolders::AroundAny(const std::string& root) const { return Around(root, false); }

std::vector<std::string> PrivateFolders::Below(const std::string& root) const {
  const std::string written = WithoutTrailingSlash(root);
  const std::optional<std::string> real = index::ResolvedFolder(written);
  std::vector<std::string> below;
  // Duplicates are dropped because a folder and its resolved twin can map to the same written
  // path.
  const auto note = [&below](std::string path) {
    if (std::find(below.begin(), below.end(), path) == below.end()) below.push_back(std::move(path));
  };
  // A folder matched through the resolved root is respelled under the written root. For example,
  // root "/data/sync" resolving to "/mnt/d/sync", with folder "/mnt/d/sync/.ssh", gives
  // "/data/sync/.ssh".
  for (const Folder& folder : folders_) {
    if (index::PathWithin(folder.path, written)) note(folder.path);
    // The same folder as the records spell it, below the root as stored.
    if (real && index::PathWithin(folder.path, *real)) note(written + folder.path.substr(real->size()));
  }
  return below;
}

}  // namespace morvex::peer
