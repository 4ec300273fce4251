#pragma once

#include <string>
#include <vector>

namespace morvex::peer {

// The folders no peer may make a sync folder of, browse or fetch from: the
// service's profile (its application folder "<metadir>/Morvex" and the
// metadir around it; the database there holds this device's private key,
// its trust and the sync password) and the user's credential stores under
// the home folder (.ssh, .gnupg, .pki, .password-store,
// .local/share/keyrings, .config/Morvex). Trust lets a device browse and
// link the user's folders; these would hand it the keys to more than that.
//
// A folder that merely contains a credential store (the home folder itself)
// stays usable for this device's own tools: syncing the whole home is a
// choice some users make, and then the stores in it are neither listed to
// peers nor served. A folder that contains the profile is no sync folder
// for anyone (a sync pass writing beside the open database, or a peer
// reading it).
//
// Every folder is kept as written and, when it exists, resolved; paths are
// compared by whole components.
//
// Threads: a plain value; a request worker keeps one (CServedFiles) and
// the administration handlers make one per request.
class PrivateFolders {
 public:
  // For the service whose application folder is `appDir` and the current
  // home folder.
  static PrivateFolders For(const std::string& appDir);

  // True when `path` is one of the folders or lies inside one, compared both
  // as written and with links and ".." resolved.
  bool Covers(const std::string& path) const;
  // The same for a path already resolved (the serving path: no file-system
  // call).
  bool CoversResolved(const std::string& realPath) const;
  // True when the resolved folder `root` is the service's application
  // folder, or lies inside or around it.
  bool TouchesAppDir(const std::string& root) const;
  // True when the resolved folder `root` is, or lies around, the profile.
  bool AroundProfile(const std::string& root) const;
  // True when the resolved folder `root` is, or lies around, any of them.
  bool AroundAny(const std::string& root) const;
  // The folders lying inside the tree at `root` (as its rows spell it, which
  // older versions may have stored unresolved), spelled below `root` as the
  // tree's records are; empty for most trees.
  std::vector<std::string> Below(const std::string& root) const;

 private:
  enum class Kind { kAppDir, kMetadir, kCredentials };
  struct Folder {
    std::string path;
    Kind kind;
  };
  void Add(const std::string& folder, Kind kind);
  bool Around(const std::string& root, bool profileOnly) const;

  std::vector<Folder> folders_;
};

}  // namespace morvex::peer
