#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvex::index {

// The figures the user is told when inotify runs out of watches: the
// kernel's per-user limit and how many directories the watched trees hold.

// fs.inotify.max_user_watches as this process sees it; 0 when unreadable.
int64_t ReadWatchLimit();

// The directories of `root`, itself included, as the watcher would watch
// them (symbolic links not followed, service folders skipped).
int64_t CountDirectories(const std::string& root);

}  // namespace morvex::index
