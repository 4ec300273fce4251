#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Morvex.pb.h"
#include "index/QoFile.h"
#include "index/VectorClock.h"

namespace morvex::sync {

// One remote record as a pass keeps it from its listing page until its
// batch: the values the apply step reads of the peer's Stat, the clock
// already in the local tree's numbering, and the local record found for the
// same path when there was one. A large pass holds one per changed record
// for its whole length, so it keeps nothing it can rebuild at its batch:
// the full local path and the temporary file's name are made then
// (CMorvexFile), the SHA-1 is kept as its 20 bytes and the clock as its
// counters.
//
// Threads: the pass's worker thread.
class PassRecord {
 public:
  // `clock`: the remote clock in the local tree's numbering.
  PassRecord(const qo::Stat& stat, const index::CVectorClock& clock);
  PassRecord(PassRecord&&) noexcept = default;
  PassRecord& operator=(PassRecord&&) noexcept = default;

  // Relative to the tree root, "/" separated, as the peer sent it.
  const std::string& WirePath() const { return wirePath_; }
  int32_t Type() const { return type_; }
  int32_t Status() const { return status_; }
  int64_t Length() const { return length_; }
  int64_t Mtime() const { return mtime_; }
  int64_t Usn() const { return usn_; }
  // As the peer sent it: lowercase hexadecimal for a file, empty for a
  // folder or a deletion; any other text comes back unchanged.
  std::string Sha1() const;
  index::CVectorClock Clock() const;
  // The peer's attribute words; whether it sent the Windows one at all.
  bool HasWinAttr() const { return hasWinAttr_; }
  int32_t WinAttr() const { return winAttr_; }
  int32_t UnixAttr() const { return unixAttr_; }
  int32_t AndrAttr() const { return andrAttr_; }

  // The local record of the same path as the listing found it; null when
  // there was none. The batch takes it over.
  const index::CQoFile* Local() const { return local_.get(); }
  void SetLocal(std::unique_ptr<index::CQoFile> local) { local_ = std::move(local); }
  std::unique_ptr<index::CQoFile> TakeLocal() { return std::move(local_); }

 private:
  // A clock of up to kInlineCounters counters (a relation among a few
  // devices) is kept in place; a longer one on the heap.
  static constexpr size_t kInlineCounters = 4;

  const int32_t* Counters() const { return longClock_ ? longClock_.get() : inlineClock_.data(); }

  std::string wirePath_;
  std::unique_ptr<index::CQoFile> local_;
  std::unique_ptr<int32_t[]> longClock_;
  // A SHA-1 text not in the usual form (never sent by this program); rare.
  std::unique_ptr<std::string> oddSha1_;
  int64_t length_;
  int64_t mtime_;
  int64_t usn_;
  int32_t winAttr_;
  int32_t unixAttr_;
  int32_t andrAttr_;
  uint32_t clockSize_;
  std::array<int32_t, kInlineCounters> inlineClock_{};
  int8_t type_;
  int8_t status_;
  bool hasWinAttr_;
  bool hasDigest_ = false;
  std::array<uint8_t, 20> digest_{};
};

}  // namespace morvex::sync
