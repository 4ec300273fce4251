/*
 * Remembers, per relation, which file fetches failed and when each may be tried again, plus which
 * invalid names were already reported. CPassMemory hands out one shared CRelationMemory per sync
 * id under its mutex, all built with the same clock. TurnOf reads a path's entry, FetchFailed
 * updates it and sets its due time from RetryWait, and FetchSucceeded erases it.
 */
#include "sync/PassMemory.h"

#include <algorithm>
#include <utility>

namespace morvex::sync {

CRelationMemory::CRelationMemory(Clock clock) : clock_(std::move(clock)) {}

std::chrono::seconds CRelationMemory::RetryWait(int failures) {
  std::chrono::seconds wait = kFirstRetryWait;
  // Failures 1, 2, 3 and 4 give 30, 60, 120 and 240 s; 5 or more give 480 s. The loop stops at the
  // cap, so a large count cannot overflow.
  for (int i = 1; i < failures && wait < kLongestRetryWait; ++i) wait *= 2;
  return std::min(wait, kLongestRetryWait);
}

CRelationMemory::Turn CRelationMemory::TurnOf(const std::string& path, const std::string& record) const {
  const auto found = failing_.find(path);
  // A new record of the file is a new file to fetch.
  if (found == failing_.end() || found->second.record != record) return {};
  const Failing& failing = found->second;
  // Only failures blamed on the record are given up. A kThisDevice entry keeps waiting at most
  // kLongestRetryWait.
  if (failing.blame == Blame::kRecord && failing.failures >= kFetchTries) {
    return {Turn::kGivenUp, failing.reason, std::chrono::seconds(0)};
  }
  const auto now = clock_();
  // The entry stays, so the next failure continues its count.
  if (now >= failing.due) return {};
  return {Turn::kWaiting, failing.reason,
          std::chrono::ceil<std::chrono::seconds>(failing.due - now)};
}

CRelationMemory::Turn CRelationMemory::FetchFailed(const std::string& path, const std::string& record,
                                                   const std::string& reason, Blame blame) {
  auto found = failing_.find(path);
  if (found == failing_.end()) {
    // Not remembered: it is fetched at the next pass again.
    if (failing_.size() >= kMaxFailingFiles) return {};
    found = failing_.emplace(path, Failing{}).first;
  }
  Failing& failing = found->second;
  // A new record restarts the count, so its first failure counts 1.
  if (failing.record != record) failing = Failing{record, {}, 0, Blame::kRecord, {}};
  failing.reason = reason;
  failing.blame = blame;
  ++failing.failures;
  if (blame == Blame::kRecord && failing.failures >= kFetchTries) {
    return {Turn::kGivenUp, reason, std::chrono::seconds(0)};
  }
  const std::chrono::seconds wait = RetryWait(failing.failures);
  failing.due = clock_() + wait;
  return {Turn::kWaiting, reason, wait};
}

void CRelationMemory::FetchSucceeded(const std::string& path) { failing_.erase(path); }

bool CRelationMemory::FirstSkip(const std::string& path) {
  // A name seen before, or any new name once the set is full, gives false.
  if (skippedNames_.count(path) != 0 || skippedNames_.size() >= kMaxSkippedNames) return false;
  skippedNames_.insert(path);
  return true;
}

CPassMemory::CPassMemory(CRelationMemory::Clock clock) : clock_(std::move(clock)) {}

std::shared_ptr<CRelationMemory> CPassMemory::Of(int32_t syncId) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<CRelationMemory>& memory = relations_[syncId];
  // operator[] inserts an empty pointer for a new id, which is filled here.
  if (!memory) memory = std::make_shared<CRelationMemory>(clock_);
  return memory;
}

void CPassMemory::Forget(int32_t syncId) {
  std::lock_guard lock(mutex_);
  relations_.erase(syncId);
}

}  // namespace morvex::sync
