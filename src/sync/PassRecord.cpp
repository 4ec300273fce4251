/*
 * Keeps a remote record, and optionally its local counterpart, in compact form and rebuilds the
 * full values on request. A clock of up to four counters is stored inline with its count, and a
 * longer one goes to a heap Rare. A SHA-1 written as 40 lowercase hex characters is stored as 20
 * bytes; any other non-empty text is kept verbatim in Rare. The same static helpers serve the
 * remote fields and the LocalValues of SetLocal, which Local turns back into a CQoFile.
 */
#include "sync/PassRecord.h"

#include <algorithm>
#include <utility>

namespace morvex::sync {
namespace {

// Lowercase only, matching HexValue, so text parsed into a digest is rebuilt exactly.
constexpr char kDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // uppercase too: it would not come back as it was sent
}

// The 20 bytes of a lowercase hexadecimal SHA-1; false for any other text.
bool ParseDigest(const std::string& text, std::array<uint8_t, 20>& digest) {
  // Exactly 40 characters are required.
  if (text.size() != digest.size() * 2) return false;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // Example: "a7" gives high 10 and low 7, so the byte is 0xa7.
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

void PassRecord::KeepCounters(std::span<const int32_t> counters, InlineCounters& inlined, uint32_t& size,
                              std::unique_ptr<Rare>& rare) {
  size = static_cast<uint32_t>(counters.size());
  // Six counters go to longClock, while three fill the first three inline slots with size 3.
  if (counters.size() > kInlineCounters) {
    // One Rare serves both the long clock and the odd SHA-1, so it is created only by whichever
    // needs it first.
    if (!rare) rare = std::make_unique<Rare>();
    rare->longClock.assign(counters.begin(), counters.end());
  } else {
    std::copy(counters.begin(), counters.end(), inlined.begin());
  }
}

std::vector<int32_t> PassRecord::CountersOf(const InlineCounters& inlined, uint32_t size, const Rare* rare) {
  // KeepCounters always creates rare for such a size, so the pointer is set here.
  if (size > kInlineCounters) return rare->longClock;
  return std::vector<int32_t>(inlined.begin(), inlined.begin() + size);
}

bool PassRecord::KeepSha1(const std::string& text, Digest& digest, std::unique_ptr<Rare>& rare) {
  if (ParseDigest(text, digest)) return true;
  // Empty text creates no Rare, so Sha1Of later returns an empty string.
  if (!text.empty()) {
    if (!rare) rare = std::make_unique<Rare>();
    rare->oddSha1 = text;
  }
  return false;
}

std::string PassRecord::Sha1Of(const Digest& digest, bool hasDigest, const Rare* rare) {
  if (!hasDigest) return rare != nullptr ? rare->oddSha1 : std::string();
  std::string text;
  text.reserve(digest.size() * 2);
  for (const uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

PassRecord::PassRecord(const qo::Stat& stat, const index::CVectorClock& clock)
    : wirePath_(stat.path()),
      length_(stat.length()),
      mtime_(stat.mtime()),
      usn_(stat.usn()),
      winAttr_(stat.win_attr()),
      unixAttr_(stat.unix_attr()),
      andrAttr_(stat.android_attr()),
      clockSize_(0),
      type_(static_cast<int8_t>(stat.type())),
      status_(static_cast<int8_t>(stat.status())),
      hasWinAttr_(stat.has_win_attr()) {
  // In the body: the digest is a later member than the flag.
  hasDigest_ = KeepSha1(stat.sha1(), digest_, rare_);
  // Runs after KeepSha1 in the body, since both may create the same rare_.
  KeepCounters(clock.Data(), inlineClock_, clockSize_, rare_);
}

index::CVectorClock PassRecord::Clock() const {
  return index::CVectorClock(CountersOf(inlineClock_, clockSize_, rare_.get()));
}

std::string PassRecord::Sha1() const { return Sha1Of(digest_, hasDigest_, rare_.get()); }

void PassRecord::SetLocal(const index::CQoFile& local) {
  auto kept = std::make_unique<LocalValues>();
  kept->id = local.Id();
  kept->mtime = local.Mtime();
  kept->length = local.Length();
  kept->type = local.Type();
  kept->status = local.Status();
  kept->winAttr = local.WinAttr();
  kept->unixAttr = local.UnixAttr();
  kept->andrAttr = local.AndrAttr();
  // hasClock tells an absent clock from an empty one, since both leave clockSize 0.
  kept->clockSize = 0;
  const index::CVectorClock* clock = local.VClock();
  kept->hasClock = clock != nullptr;
  if (clock != nullptr) KeepCounters(clock->Data(), kept->inlineClock, kept->clockSize, kept->rare);
  kept->hasDigest = KeepSha1(local.Sha1(), kept->digest, kept->rare);
  // Built whole before assignment, so a second call replaces all earlier local values at once.
  local_ = std::move(kept);
}

index::CQoFile PassRecord::Local(int32_t treeId, const std::string& fullPath) const {
  if (!local_) return index::CQoFile();
  // The record's fields are its own to set; the copy returned is a plain
  // record, as the store's look-up gives it.
  class Restored final : public index::CQoFile {
   public:
    Restored(const LocalValues& kept, int32_t treeId, const std::string& path) {
      id_ = kept.id;
      type_ = kept.type;
      status_ = kept.status;
      mtime_ = kept.mtime;
      length_ = kept.length;
      path_ = path;
      sha1_ = Sha1Of(kept.digest, kept.hasDigest, kept.rare.get());
      winAttr_ = kept.winAttr;
      unixAttr_ = kept.unixAttr;
      andrAttr_ = kept.andrAttr;
      treeId_ = treeId;
      // Without a kept clock, clock_ stays empty, as it was on the listed record.
      if (kept.hasClock) clock_.emplace(CountersOf(kept.inlineClock, kept.clockSize, kept.rare.get()));
    }
  };
  return Restored(*local_, treeId, fullPath);
}

}  // namespace morvex::sync
