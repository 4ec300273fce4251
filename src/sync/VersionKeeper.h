#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace morvex::sync {

// Keeps the earlier version of a file that a pass replaces or deletes for a
// peer's change: the file itself is renamed into the tree's versions folder
// (index/Versions.h) at the moment it would be overwritten or unlinked, so
// what is kept is exactly what the step replaced. A pass has one only when
// its folder keeps versions (index/FolderSettings.h).
//
// Threads: no state beyond the clock; the pass's worker thread.
class CVersionKeeper {
 public:
  enum class Outcome {
    kKept,     // moved into the versions folder; the path is free now
    kNothing,  // no regular file there: nothing to keep
    kChanged,  // it changed since its record: moved back, the step must not go on
    kNotKept,  // the move failed (logged as a WARNING): the step goes on as without versions
  };

  explicit CVersionKeeper(std::string root, std::function<std::time_t()> now = [] { return std::time(nullptr); })
      : root_(std::move(root)), now_(std::move(now)) {}

  // Moves the file at `path` away while it still has `expectedMtime`
  // (milliseconds; kNoCheck takes whatever is there). `stored` receives
  // where it went.
  Outcome Keep(const std::string& path, int64_t expectedMtime, std::string& stored) const;
  // Puts a version just kept back, when the step that made room failed.
  void Return(const std::string& stored, const std::string& path) const;

 private:
  std::string root_;
  std::function<std::time_t()> now_;
};

}  // namespace morvex::sync
