#include "sync/PassRecord.h"

#include <algorithm>
#include <span>
#include <vector>

namespace morvex::sync {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // uppercase too: it would not come back as it was sent
}

// The 20 bytes of a lowercase hexadecimal SHA-1; false for any other text.
bool ParseDigest(const std::string& text, std::array<uint8_t, 20>& digest) {
  if (text.size() != digest.size() * 2) return false;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

PassRecord::PassRecord(const qo::Stat& stat, const index::CVectorClock& clock)
    : wirePath_(stat.path()),
      length_(stat.length()),
      mtime_(stat.mtime()),
      usn_(stat.usn()),
      winAttr_(stat.win_attr()),
      unixAttr_(stat.unix_attr()),
      andrAttr_(stat.android_attr()),
      clockSize_(static_cast<uint32_t>(clock.Data().size())),
      type_(static_cast<int8_t>(stat.type())),
      status_(static_cast<int8_t>(stat.status())),
      hasWinAttr_(stat.has_win_attr()) {
  // In the body: the digest is a later member than the flag.
  hasDigest_ = ParseDigest(stat.sha1(), digest_);
  if (!hasDigest_ && !stat.sha1().empty()) oddSha1_ = std::make_unique<std::string>(stat.sha1());
  const std::span<const int32_t> counters = clock.Data();
  if (counters.size() > kInlineCounters) {
    longClock_ = std::make_unique<int32_t[]>(counters.size());
    std::copy(counters.begin(), counters.end(), longClock_.get());
  } else {
    std::copy(counters.begin(), counters.end(), inlineClock_.begin());
  }
}

index::CVectorClock PassRecord::Clock() const {
  return index::CVectorClock(std::vector<int32_t>(Counters(), Counters() + clockSize_));
}

std::string PassRecord::Sha1() const {
  if (!hasDigest_) return oddSha1_ ? *oddSha1_ : std::string();
  std::string text;
  text.reserve(digest_.size() * 2);
  for (const uint8_t byte : digest_) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

}  // namespace morvex::sync
