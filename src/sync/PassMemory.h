#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace morvex::sync {

// What the passes of one relation remember of the passes before them:
//  - the files whose fetch failed in a way an immediate retry would not
//    mend (the data did not hash to the listed SHA-1, the file does not fit
//    on the disk, the disk refused a write). Such a file waits longer after
//    each failure and is given up after kFetchTries, for as long as the
//    peer's record of it (usn, clock, SHA-1, length) stays the same; a new
//    record starts afresh, and a fetch that succeeds forgets it. A failure
//    of this device's disk is never given up: the user may free space at
//    any time, so such a file waits at most kLongestRetryWait between tries;
//  - the names the passes could not take (invalid here), so that each is
//    told to the interfaces once per link, not once per pass.
// In memory only: a restart of the service starts afresh.
//
// Threads: one pass of a relation runs at a time, so one thread at a time
// uses a relation's memory; CPassMemory hands them out under its mutex.
class CRelationMemory {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The wait after the first failure of a file; it doubles after each
  // further one, up to kLongestRetryWait: a peer whose file keeps failing
  // costs its transfer a few times, not every 30 s for ever.
  static constexpr std::chrono::seconds kFirstRetryWait{30};
  static constexpr std::chrono::seconds kLongestRetryWait{8 * 60};
  // Failures of one record before it is given up: after 30 s, 1, 2 and
  // 4 min of waits, about 8 minutes after the first try.
  static constexpr int kFetchTries = 5;
  // Files remembered at once: a peer can list any number of bad files, and
  // one entry costs its path and record (about 200 bytes). A failing file
  // beyond this is fetched again at each pass, as if new.
  static constexpr size_t kMaxFailingFiles = 10000;
  // Names remembered as told: the event history keeps the newest 1,000
  // events anyway, so more would only push out all the others. Names
  // beyond this are neither told nor remembered.
  static constexpr size_t kMaxSkippedNames = 1000;

  explicit CRelationMemory(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Whether a file with the peer's record `record` (an opaque key of its
  // values) is to be fetched now.
  struct Turn {
    enum Kind : uint8_t {
      kFetch,    // never failed, failed for another record, or its wait is over
      kWaiting,  // failed lately: `reason`, tried again after `wait`
      kGivenUp,  // failed kFetchTries times: `reason`
    };
    Kind kind = kFetch;
    std::string reason;
    std::chrono::seconds wait{0};
  };
  Turn TurnOf(const std::string& path, const std::string& record) const;
  // Whether a failure says something of the peer's record (its data does
  // not hash to its SHA-1: given up after kFetchTries) or of this device
  // (a full or failing disk, which the user can mend: never given up).
  enum class Blame : uint8_t { kRecord, kThisDevice };
  // A fetch of that record failed for `reason`; what its turn is now.
  Turn FetchFailed(const std::string& path, const std::string& record, const std::string& reason,
                   Blame blame = Blame::kRecord);
  // Fetched whole: forgotten.
  void FetchSucceeded(const std::string& path);

  // True the first time a name is skipped (to be told); false after that,
  // and for every new name once kMaxSkippedNames are held.
  bool FirstSkip(const std::string& path);

  // The wait after `failures` failures (1 or more).
  static std::chrono::seconds RetryWait(int failures);

 private:
  struct Failing {
    std::string record;
    std::string reason;
    int failures = 0;
    Blame blame = Blame::kRecord;
    std::chrono::steady_clock::time_point due;  // the next try
  };

  Clock clock_;
  std::unordered_map<std::string, Failing> failing_;  // path -> its failures
  std::unordered_set<std::string> skippedNames_;
};

// The memories of every relation, owned by whoever runs the passes (the
// sync router); a removed relation's is dropped.
//
// Threads: any; the map is guarded by a mutex, each relation's memory is
// used by its pass alone.
class CPassMemory {
 public:
  explicit CPassMemory(CRelationMemory::Clock clock = [] { return std::chrono::steady_clock::now(); });

  std::shared_ptr<CRelationMemory> Of(int32_t syncId);
  void Forget(int32_t syncId);

 private:
  const CRelationMemory::Clock clock_;
  std::mutex mutex_;
  std::map<int32_t, std::shared_ptr<CRelationMemory>> relations_;  // guarded by mutex_
};

}  // namespace morvex::sync
