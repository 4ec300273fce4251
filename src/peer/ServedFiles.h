#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "Morvex.pb.h"
#include "index/Tree.h"
#include "index/VectorClock.h"
#include "peer/LinkPause.h"
#include "peer/PrivateFolders.h"
#include "peer/TableChangeCount.h"
#include "platform/UniqueFd.h"

namespace morvex::peer {

// One file of a tree as a request worker serves its parts: where it lies,
// the clock of its record, and the descriptor it was opened with.
struct ServedFile {
  int32_t treeId = 0;
  std::string wirePath;
  std::string fullPath;  // below the tree's root, checked by ConfinedPath
  // The record's clock as read when the File table's change count was
  // clockAt; none until it is first needed.
  std::optional<index::CVectorClock> clock;
  uint64_t clockAt = 0;
  // Open for reading, or not open yet; with what fstat said on opening.
  platform::UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
};

// What one request worker keeps between part requests, so that the parts
// of one file, and the files of one tree, do not each pay again for the
// tree's row, the tree's clock numbering, the file's record, the paused
// links and the open of the file.
//
// Every copy is used only while it is still true: the rows are re-read once
// a committed change of their table (Tree, VCUuid, File, Sync) has been notified,
// and a descriptor is used only while the path still names, without a link
// in its place, the very file it was opened on, unchanged in size and
// modification time; anything else goes the whole way again (ConfinedPath,
// an open beneath the root). Every write of these tables goes through the
// content resolver, whose notifications the counts follow.
//
// Threads: made, used and destroyed by one worker thread.
class CServedFiles {
 public:
  // Few files stream at once from one worker: a fetcher asks for the
  // parts of a handful of files at a time, and each entry holds a
  // descriptor.
  static constexpr size_t kMaxFiles = 8;
  static constexpr size_t kMaxTrees = 16;
  static constexpr size_t kMaxClockMaps = 8;

  CServedFiles();
  CServedFiles(const CServedFiles&) = delete;
  CServedFiles& operator=(const CServedFiles&) = delete;

  // This device's tree with that UUID; null when there is none. Called
  // first for each request: it drops what a change of the Tree table made
  // untrue, so the pointers handed out below stay valid until the next
  // request.
  const index::LocalTree* Tree(const std::string& treeUuid);
  // index::LookupClockUuids of a requester's tree UUIDs.
  const index::ClockIndexMap& ClockMap(int32_t treeId, const google::protobuf::RepeatedPtrField<std::string>& uuids);
  // The clock of the file's record; null when the file has no record.
  const index::CVectorClock* RecordClock(ServedFile& file);
  // Whether the tree's link with that device is paused (peer/LinkPause.h),
  // asked for every part: a pause stops a transfer under way. A failed
  // read counts as paused, so that nothing is served that might not be.
  bool PausedFor(int32_t treeId, const std::string& deviceUuid);

  // The entry of an open file that the path still names, unchanged since
  // it was opened; null otherwise (an entry that no longer holds is
  // dropped).
  ServedFile* FindOpen(const index::LocalTree& tree, const std::string& wirePath);
  // The entry of a file whose path ConfinedPath accepted, made when there
  // is none; the oldest entry goes when there are too many.
  ServedFile& Enter(const index::LocalTree& tree, const std::string& wirePath, const std::string& fullPath);
  // Keeps the descriptor the entry's file was opened with for its next
  // parts; `opened` is what fstat said of it.
  static void Adopt(ServedFile& file, platform::UniqueFd fd, const struct stat& opened);
  // Drops the entry's descriptor, so that the next part opens the file anew.
  static void Close(ServedFile& file) { file.fd.Reset(); }

  // The private folders of the service whose application folder is
  // `appDir`, made at the first part and again after a change of the Tree
  // table, not for every file (each is several realpath calls).
  const PrivateFolders& Private(const std::string& appDir);

  // Whether files are open or a part buffer is held.
  bool Holding() const { return !files_.empty() || partBuffer_.capacity() > std::string().capacity(); }
  // Closes every file and frees the part buffer; the rows stay.
  void LetGo() {
    files_.clear();
    std::string().swap(partBuffer_);
  }

  // A buffer for one part's bytes, lent to each answer in turn: it keeps
  // its size, so that a part of the usual length is neither allocated nor
  // zeroed again before it is read into.
  std::string& PartBuffer() { return partBuffer_; }

 private:
  // Forgets everything when the Tree table changed.
  void DropStaleTrees();

  CTableChangeCount treeChanges_;
  CTableChangeCount clockChanges_;
  CTableChangeCount fileChanges_;
  CTableChangeCount relationChanges_;

  uint64_t treesAt_ = 0;  // treeChanges_ when trees_, maps_ and files_ were checked
  uint64_t mapsAt_ = 0;   // clockChanges_ when maps_ was checked
  // relationChanges_ when paused_ was read; none before the first part.
  std::optional<uint64_t> pausedAt_;
  std::optional<std::vector<PausedLink>> paused_;  // nothing: the read failed
  std::vector<index::LocalTree> trees_;
  struct ClockMapEntry {
    int32_t treeId;
    std::vector<std::string> uuids;
    index::ClockIndexMap map;
  };
  std::vector<ClockMapEntry> maps_;
  std::list<ServedFile> files_;  // most recently used first
  std::optional<PrivateFolders> private_;  // none until needed; dropped with the trees
  std::string partBuffer_;
};

}  // namespace morvex::peer
