/*
 * Reports the free and total bytes of the file system holding a path by asking statvfs of its
 * nearest existing parent folder.
 */
#include "sync/DiskSpace.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace morvex::sync {

std::optional<DiskSpace> ProbeDiskSpace(const std::string& path) {
  std::string folder = path;
  for (;;) {
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    // Cutting at the slash drops the last name: "/a/b" gives "/a", and "/a" gives "/" rather than
    // an empty string.
    folder.resize(slash == 0 ? 1 : slash);
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) == 0) {
      const auto bytes = [&info](fsblkcnt_t blocks) {
        constexpr auto kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        const uint64_t unit = info.f_frsize == 0 ? 1 : info.f_frsize;
        // Clamps a product that would overflow int64 to its maximum.
        if (blocks > kMost / unit) return std::numeric_limits<int64_t>::max();
        return static_cast<int64_t>(blocks * unit);
      };
      return DiskSpace{info.f_fsid, bytes(info.f_bavail), bytes(info.f_blocks)};
    }
    // Only a missing folder sends the search one level up; any other error, or reaching "/", gives
    // nothing.
    if (errno != ENOENT || folder == "/") return std::nullopt;
  }
}

}  // namespace morvex::sync
