/*
 * Gives the two figures reported when inotify runs out of watches: the kernel's per-user watch
 * limit from procfs, and a count of a tree's directories found by walking it without following
 * links.
 */
#include "index/WatchLimit.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/ServiceFolder.h"
#include "platform/UniqueDir.h"

namespace morvex::index {

int64_t ReadWatchLimit() {
  std::ifstream file("/proc/sys/fs/inotify/max_user_watches");
  int64_t limit = 0;
  // A failed read or a negative value both give 0, the same answer as an unreadable file.
  if (!(file >> limit) || limit < 0) return 0;
  return limit;
}

int64_t CountDirectories(const std::string& root) {
  // Depth first with an explicit stack: a deep tree must not exhaust the
  // timer thread's stack.
  int64_t count = 0;
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    platform::UniqueDir listing(::opendir(dir.c_str()));
    // A directory that cannot be opened is not counted, and neither is anything below it.
    if (!listing) continue;
    ++count;
    while (const dirent* entry = ::readdir(listing.get())) {
      if (platform::SkippedInWalk(entry->d_name)) continue;
      const std::string child = dir + "/" + entry->d_name;
      bool isDir = entry->d_type == DT_DIR;
      // Some file systems leave d_type unset, so lstat decides; it does not follow a link to a
      // folder.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        isDir = ::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      }
      if (isDir) pending.push_back(child);
    }
  }
  return count;
}

}  // namespace morvex::index
