#include "core/RepeatedLog.h"

namespace morvex::core {

std::optional<std::string> RepeatedLog::Admit(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(key);
  if (it == windows_.end()) {
    if (windows_.size() >= kMaxKeys) {
      std::erase_if(windows_, [&](const auto& item) { return now - *item.second.lastLine >= LogThrottle::kPeriod; });
    }
    if (windows_.size() >= kMaxKeys) {
      // More sources within a minute than the table holds (made-up
      // addresses, say): they share one line a minute.
      const auto left = overflow_.Occur(now, LogThrottle::kPeriod);
      if (!left) return std::nullopt;
      return " (one line a minute for the sources beyond the first " + std::to_string(kMaxKeys) +
             (*left == 0 ? std::string() : ", " + std::to_string(*left) + " held back") + ")";
    }
    it = windows_.emplace(key, ThrottleWindow{}).first;
  }
  const auto left = it->second.Occur(now, LogThrottle::kPeriod);
  if (!left) return std::nullopt;
  return LogThrottle::Repeated(*left);
}

}  // namespace morvex::core
