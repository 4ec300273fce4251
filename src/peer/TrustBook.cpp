/*
 * Keeps three per-peer maps under one mutex: tokens this device issued, requests peers made of us,
 * and each peer's handshake minute. Entries carry a steady-clock expiry but leave a map only when
 * they are redeemed, taken, dropped or replaced. Until then an expired entry reads as absent.
 */
#include "peer/TrustBook.h"

namespace morvex::peer {

void TrustBook::RecordIssued(const std::string& peerUuid, const std::string& token, std::chrono::seconds timeout) {
  std::lock_guard lock(mutex_);
  // A second issue to the same peer overwrites the first, so only the latest token can be
  // redeemed.
  issued_[peerUuid] = Entry{token, Clock::now() + timeout};
}

bool TrustBook::Redeem(const std::string& senderUuid, const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = issued_.find(senderUuid);
  // A wrong token leaves the entry in place, so a guess cannot spend the real one.
  if (it == issued_.end() || it->second.token != token || !Live(it->second)) return false;
  issued_.erase(it);
  return true;
}

std::optional<std::string> TrustBook::TakeIssued(const std::string& peerUuid) {
  std::lock_guard lock(mutex_);
  auto it = issued_.find(peerUuid);
  if (it == issued_.end()) return std::nullopt;
  std::optional<std::string> token;
  // An expired token is still erased but returned as nullopt, so the caller finds nothing to
  // cancel.
  if (Live(it->second)) token = it->second.token;
  issued_.erase(it);
  return token;
}

void TrustBook::DropIssued(const std::string& peerUuid, const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = issued_.find(peerUuid);
  // Only a matching token is dropped, so a late refusal of an older token leaves a newer one
  // standing.
  if (it != issued_.end() && it->second.token == token) issued_.erase(it);
}

bool TrustBook::HasOpenIssued(const std::string& peerUuid) {
  std::lock_guard lock(mutex_);
  auto it = issued_.find(peerUuid);
  return it != issued_.end() && Live(it->second);
}

bool TrustBook::AdmitHandshake(const std::string& peerUuid, Clock::time_point now) {
  constexpr auto kMinute = std::chrono::minutes(1);
  std::lock_guard lock(mutex_);
  auto it = handshakes_.find(peerUuid);
  if (it == handshakes_.end()) {
    // Minutes a minute or more old are purged only when the map is full: with 1024 entries of
    // which 5 are stale, 5 new peers fit.
    if (handshakes_.size() >= kMaxHandshakeSources) {
      std::erase_if(handshakes_, [&](const auto& item) { return now - item.second.start >= kMinute; });
    }
    if (handshakes_.size() >= kMaxHandshakeSources) return false;
    it = handshakes_.emplace(peerUuid, Minute{now, 0}).first;
  }
  Minute& minute = it->second;
  // The window is fixed from the first counted request: at 10 a minute, ten requests within 0–50s
  // pass, an eleventh at 55s fails, and one at 60s restarts the count at 1.
  if (now - minute.start >= kMinute) minute = Minute{now, 0};
  return ++minute.count <= kHandshakesPerMinute;
}

void TrustBook::RecordRequest(const std::string& peerUuid, const std::string& token, std::chrono::seconds timeout) {
  std::lock_guard lock(mutex_);
  // Same replace rule as RecordIssued, for the peer's request that awaits our answer.
  requested_[peerUuid] = Entry{token, Clock::now() + timeout};
}

std::optional<std::string> TrustBook::TakeRequest(const std::string& peerUuid) {
  std::lock_guard lock(mutex_);
  auto it = requested_.find(peerUuid);
  if (it == requested_.end()) return std::nullopt;
  std::optional<std::string> token;
  if (Live(it->second)) token = it->second.token;
  requested_.erase(it);
  return token;
}

void TrustBook::DropRequest(const std::string& peerUuid, const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = requested_.find(peerUuid);
  if (it != requested_.end() && it->second.token == token) requested_.erase(it);
}

bool TrustBook::HasPendingRequest(const std::string& peerUuid) {
  std::lock_guard lock(mutex_);
  auto it = requested_.find(peerUuid);
  return it != requested_.end() && Live(it->second);
}

}  // namespace morvex::peer
