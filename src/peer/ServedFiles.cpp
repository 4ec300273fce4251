#include "peer/ServedFiles.h"

#include <sys/stat.h>

#include <algorithm>

#include "store/Uri.h"

namespace morvex::peer {

CServedFiles::CServedFiles()
    : treeChanges_(store::uris::Tree()),
      clockChanges_(store::uris::VCUuid()),
      fileChanges_(store::uris::File()),
      relationChanges_(store::uris::Sync()),
      treesAt_(treeChanges_.Value()),
      mapsAt_(clockChanges_.Value()) {}

void CServedFiles::DropStaleTrees() {
  // A tree's row changing may move its root: every path of it goes too,
  // and the clock numbering that starts with the tree's own UUID.
  if (const uint64_t now = treeChanges_.Value(); now != treesAt_) {
    trees_.clear();
    maps_.clear();
    files_.clear();
    private_.reset();
    treesAt_ = now;
  }
}

const index::LocalTree* CServedFiles::Tree(const std::string& treeUuid) {
  DropStaleTrees();
  for (const index::LocalTree& tree : trees_) {
    if (tree.TreeUuid() == treeUuid) return &tree;
  }
  // Read after DropStaleTrees took the count: a change from here on is seen
  // by the next request.
  index::LocalTree tree = index::LocalTree::ByUuid(treeUuid);
  // An unknown UUID is not kept: anyone may send any number of them.
  if (!tree.Valid()) return nullptr;
  if (trees_.size() >= kMaxTrees) trees_.clear();
  trees_.push_back(std::move(tree));
  return &trees_.back();
}

const index::ClockIndexMap& CServedFiles::ClockMap(int32_t treeId,
                                                   const google::protobuf::RepeatedPtrField<std::string>& uuids) {
  if (const uint64_t now = clockChanges_.Value(); now != mapsAt_) {
    maps_.clear();
    mapsAt_ = now;
  }
  for (const ClockMapEntry& entry : maps_) {
    if (entry.treeId == treeId && std::equal(entry.uuids.begin(), entry.uuids.end(), uuids.begin(), uuids.end())) {
      return entry.map;
    }
  }
  std::vector<std::string> list(uuids.begin(), uuids.end());
  index::ClockIndexMap map = index::LookupClockUuids(treeId, list);
  if (maps_.size() >= kMaxClockMaps) maps_.erase(maps_.begin());
  maps_.push_back({treeId, std::move(list), std::move(map)});
  return maps_.back().map;
}

const index::CVectorClock* CServedFiles::RecordClock(ServedFile& file) {
  const uint64_t now = fileChanges_.Value();
  if (file.clock && file.clockAt == now) return &*file.clock;
  index::CVectorClock clock;
  if (!index::LoadFileClock(file.treeId, file.fullPath, clock)) {
    file.clock.reset();
    return nullptr;
  }
  file.clock = std::move(clock);
  file.clockAt = now;
  return &*file.clock;
}

bool CServedFiles::PausedFor(int32_t treeId, const std::string& deviceUuid) {
  // The count is taken before the rows are read: a change from here on is
  // seen by the next part.
  if (const uint64_t now = relationChanges_.Value(); !pausedAt_ || *pausedAt_ != now || !paused_) {
    pausedAt_ = now;
    paused_ = PausedLinks();
  }
  if (!paused_) return true;
  return std::any_of(paused_->begin(), paused_->end(), [&](const PausedLink& link) {
    return link.treeId == treeId && link.deviceUuid == deviceUuid;
  });
}

ServedFile* CServedFiles::FindOpen(const index::LocalTree& tree, const std::string& wirePath) {
  const auto found = std::find_if(files_.begin(), files_.end(), [&](const ServedFile& file) {
    return file.treeId == tree.Id() && file.wirePath == wirePath;
  });
  if (found == files_.end() || !found->fd.Valid()) return nullptr;
  // The path must still lead, with no link in the last place, to the file
  // that was opened beneath the root, and that file must be as it was.
  // Whatever else has changed (a link on the way that leads back to the
  // same file included), the descriptor still reads only that file.
  struct stat named {};
  struct stat now {};
  const bool same = ::lstat(found->fullPath.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
                    named.st_dev == found->device && named.st_ino == found->inode &&
                    ::fstat(found->fd.Get(), &now) == 0 && now.st_size == found->size &&
                    now.st_mtim.tv_sec == found->mtime.tv_sec && now.st_mtim.tv_nsec == found->mtime.tv_nsec;
  if (!same) {
    files_.erase(found);
    return nullptr;
  }
  files_.splice(files_.begin(), files_, found);
  return &files_.front();
}

ServedFile& CServedFiles::Enter(const index::LocalTree& tree, const std::string& wirePath,
                                const std::string& fullPath) {
  const auto found = std::find_if(files_.begin(), files_.end(), [&](const ServedFile& file) {
    return file.treeId == tree.Id() && file.wirePath == wirePath;
  });
  if (found != files_.end()) {
    files_.splice(files_.begin(), files_, found);
  } else {
    if (files_.size() >= kMaxFiles) files_.pop_back();
    files_.emplace_front();
    files_.front().treeId = tree.Id();
    files_.front().wirePath = wirePath;
  }
  ServedFile& file = files_.front();
  if (file.fullPath != fullPath) {
    file.fullPath = fullPath;
    file.clock.reset();
    Close(file);
  }
  return file;
}

const PrivateFolders& CServedFiles::Private(const std::string& appDir) {
  if (!private_) private_ = PrivateFolders::For(appDir);
  return *private_;
}

void CServedFiles::Adopt(ServedFile& file, platform::UniqueFd fd, const struct stat& opened) {
  file.fd = std::move(fd);
  file.device = opened.st_dev;
  file.inode = opened.st_ino;
  file.size = opened.st_size;
  file.mtime = opened.st_mtim;
}

}  // namespace morvex::peer
