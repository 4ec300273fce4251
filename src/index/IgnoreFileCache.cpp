#include "index/IgnoreFileCache.h"

#include <glog/logging.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace morvex::index {
namespace {

// What stat says of an ignore file: when any of it differs, the file may
// say something else. The change time moves with every write and rename,
// even one that keeps the size and sets the modification time back.
struct Seen {
  int error = 0;  // stat's errno; 0 when the file is there
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const Seen& other) const {
    return error == other.error && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

std::string FilePath(const std::string& root) {
  return (root.empty() || root.back() != '/' ? root + "/" : root) + std::string(kIgnoreFileName);
}

Seen Look(const std::string& root) {
  const std::string path = FilePath(root);
  struct stat info {};
  Seen seen;
  if (::stat(path.c_str(), &info) != 0) {
    seen.error = errno;
    return seen;
  }
  seen.device = info.st_dev;
  seen.inode = info.st_ino;
  seen.size = info.st_size;
  seen.modified = info.st_mtim;
  seen.changed = info.st_ctim;
  return seen;
}

struct Kept {
  Seen seen;
  std::string text;  // what `rules` were made of
  std::shared_ptr<const IgnoreFile> rules;
};

std::mutex keptMutex;
std::map<std::string, Kept> kept;  // by folder root; guarded by keptMutex

}  // namespace

std::shared_ptr<const IgnoreFile> CurrentIgnoreFile(const std::string& root) {
  // Looked at before reading: a write between the two makes the next look
  // differ, so the newer text is read then.
  const Seen seen = Look(root);
  std::lock_guard lock(keptMutex);
  const auto found = kept.find(root);
  if (found != kept.end() && found->second.seen == seen) return found->second.rules;
  // Read under the lock: two threads asking at once read and warn once.
  std::optional<std::string> text = IgnoreFile::ReadText(root);
  if (!text) {
    kept[root] = Kept{seen, {}, std::make_shared<const IgnoreFile>()};
    return kept[root].rules;
  }
  // The same text as before (a touch, a copy over it, a reload the
  // watcher asked for): the same rules, and its problems are not warned
  // about again.
  if (found != kept.end() && found->second.text == *text) {
    found->second.seen = seen;
    return found->second.rules;
  }
  auto rules = std::make_shared<const IgnoreFile>(IgnoreFile::Parse(*text, FilePath(root)));
  if (const auto all = rules->RuleHidingAnyName()) {
    // Once per version, as what the file leaves out: a peer may have written it.
    LOG(WARNING) << FilePath(root) << ":" << rules->Source(*all).line << ": rule '" << rules->Source(*all).text
                 << "' hides everything in the folder that no later rule takes back";
  }
  kept[root] = Kept{seen, std::move(*text), rules};
  return rules;
}

std::shared_ptr<const IgnoreFile> ReloadIgnoreFile(const std::string& root) {
  {
    // Its stat is forgotten, so the text is read again; the text stays, so
    // rules made of the same text are kept.
    std::lock_guard lock(keptMutex);
    const auto found = kept.find(root);
    if (found != kept.end()) found->second.seen.error = -1;
  }
  return CurrentIgnoreFile(root);
}

}  // namespace morvex::index
