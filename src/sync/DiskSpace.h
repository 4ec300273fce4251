#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace morvex::sync {

// The space of the file system that holds a path.
struct DiskSpace {
  uint64_t fileSystem = 0;  // which file system (statvfs's f_fsid)
  int64_t available = 0;    // bytes this process may still write there
  int64_t size = 0;         // bytes of the whole file system
};

// Asked before a fetch writes a file; tests put their own.
using DiskSpaceProbe = std::function<std::optional<DiskSpace>(const std::string& path)>;

// statvfs of the nearest folder of `path` that exists (a temporary file's
// folders may be made only when it is created); nothing when none answers.
std::optional<DiskSpace> ProbeDiskSpace(const std::string& path);

// What a fetch leaves free on a file system: a peer's file must not take
// the last of the disk the database, the logs and the user's own programs
// write to. The larger of a floor (a small disk) and a share of the file
// system (a large one, where 64 MiB is nothing).
constexpr int64_t kFreeSpaceFloor = 64 * 1024 * 1024;
constexpr int64_t kFreeSpaceShareDivisor = 100;  // 1 %
constexpr int64_t FreeSpaceMargin(int64_t fileSystemSize) {
  const int64_t share = fileSystemSize / kFreeSpaceShareDivisor;
  return share > kFreeSpaceFloor ? share : kFreeSpaceFloor;
}

// Whether `length` more bytes fit, `reserved` being promised to other
// files already, with the margin left free.
constexpr bool FitsOnDisk(const DiskSpace& space, int64_t reserved, int64_t length) {
  const int64_t room = space.available - FreeSpaceMargin(space.size) - reserved;
  return length >= 0 && room >= 0 && length <= room;
}

}  // namespace morvex::sync
