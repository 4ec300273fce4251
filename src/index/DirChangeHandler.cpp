#include "index/DirChangeHandler.h"

#include <algorithm>

namespace morvex::index {

void CQoDirChangeHandler::Add(std::initializer_list<const std::string*> paths) {
  bool wasEmpty;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    wasEmpty = pending_.empty();
    if (wasEmpty) firstAdded_ = now;
    lastAdded_ = now;
    for (const std::string* path : paths) pending_.insert(*path);
  }
  // Only the first path needs a flush scheduled: later ones can only move
  // the set's due time later, and the flush that finds it not due yet
  // schedules the next one itself.
  if (wasEmpty && wake_) wake_(std::min(timing_.quiet, timing_.cap));
}

void CQoDirChangeHandler::OnChangesLost() {
  lost_ = true;
  if (wake_) wake_(std::chrono::milliseconds(0));
}

void CQoDirChangeHandler::OnWatchLimit() {
  limited_ = true;
  OnChangesLost();
}

CQoDirChangeHandler::Clock::time_point CQoDirChangeHandler::DueLocked() const {
  return std::min(lastAdded_ + timing_.quiet, firstAdded_ + timing_.cap);
}

std::optional<CQoDirChangeHandler::Clock::time_point> CQoDirChangeHandler::NextDue() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return std::nullopt;
  return DueLocked();
}

std::vector<std::string> CQoDirChangeHandler::TakeDue(Clock::time_point now) {
  std::unordered_set<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty() || now < DueLocked()) return {};
    taken.swap(pending_);
  }
  std::vector<std::string> paths;
  paths.reserve(taken.size());
  while (!taken.empty()) paths.push_back(std::move(taken.extract(taken.begin()).value()));
  return paths;
}

}  // namespace morvex::index
