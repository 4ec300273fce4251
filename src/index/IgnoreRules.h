#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvex::index {

// The paths the index never records: trash and lost-and-found folders at
// the root of a file system (".Trash", ".Trash-<uid>", "lost+found") with
// their contents, names ending in ".tmp", paths containing "~$" (office
// lock files) and the ".Morvex" folder at a file-system root. Matched
// against the whole path without regard to letter case. Rules made for a
// tree also ignore the tree's own ".morvex" folder and everything in it
// (exact case; index/Versions.h), which is not even walked.
//
// Threads: immutable after construction; shared freely.
class IgnoreRules {
 public:
  // The mount points of this system, from /proc/self/mounts.
  IgnoreRules();
  // Explicit mount points (tests).
  explicit IgnoreRules(std::vector<std::string> mountPoints);
  // The rules of the tree at `root`, this system's mount points.
  static IgnoreRules ForTree(std::string root);
  IgnoreRules WithTree(std::string root) &&;

  bool Ignored(std::string_view path) const;
  // Nothing at or below `path` is indexed: a walk need not enter it.
  bool Pruned(std::string_view path) const;

 private:
  // The longest mount point that `path` lies in, at a "/" boundary.
  std::string_view MountOf(std::string_view path) const;

  std::vector<std::string> mounts_;  // longest first
  std::string treeRoot_;             // empty: rules for no tree in particular
};

// A temporary download file: its name ends in ".~morvex" (exact case).
bool IsTmpFile(std::string_view path);

}  // namespace morvex::index
