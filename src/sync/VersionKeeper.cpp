#include "sync/VersionKeeper.h"

#include <glog/logging.h>

#include <cerrno>
#include <cstring>

#include "index/Versions.h"
#include "sync/Conditions.h"

namespace morvex::sync {

CVersionKeeper::Outcome CVersionKeeper::Keep(const std::string& path, int64_t expectedMtime,
                                             std::string& stored) const {
  const index::KeepResult kept = index::KeepVersion(root_, path, now_());
  switch (kept.outcome) {
    case index::KeepResult::kNothingThere:
      return Outcome::kNothing;
    case index::KeepResult::kNotKept:
      LOG(WARNING) << "Could not keep the earlier version of " << path << " (" << std::strerror(kept.error)
                   << "): it is replaced without one";
      return Outcome::kNotKept;
    case index::KeepResult::kKept:
      break;
  }
  // Checked on what was moved, so a write between the step's own check and
  // the move is caught: the user's file goes back and stays.
  if (expectedMtime != kNoCheck && kept.mtime != expectedMtime) {
    Return(kept.stored, path);
    return Outcome::kChanged;
  }
  stored = kept.stored;
  LOG(INFO) << "[Version   ] o|" << path << " => " << stored;
  return Outcome::kKept;
}

void CVersionKeeper::Return(const std::string& stored, const std::string& path) const {
  if (index::ReturnVersion(root_, stored, path)) return;
  // Something took the name meanwhile; the content stays where it is.
  LOG(WARNING) << "Could not put " << stored << " back to " << path << "[" << errno << "]; it stays there";
}

}  // namespace morvex::sync
