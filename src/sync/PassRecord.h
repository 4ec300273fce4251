#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
// (CMorvexFile), SHA-1s are kept as their 20 bytes and clocks as their
// counters, and of the local record only the values a batch reads or
// writes back.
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

  // The local record of the same path as the listing loaded it (nothing
  // changed in it yet). Its path and tree are those of the pass, given
  // again at the batch. Its usn and modifier are not kept: a batch never
  // reads them, and what it writes takes a fresh usn and modifier 0.
  void SetLocal(const index::CQoFile& local);
  bool HasLocal() const { return local_ != nullptr; }
  // That record at `fullPath` in tree `treeId`, as the listing found it
  // (usn and modifier 0); an empty record (id -1) when there was none.
  index::CQoFile Local(int32_t treeId, const std::string& fullPath) const;

 private:
  // A clock of up to kInlineCounters counters (a relation among a few
  // devices) is kept in place; a longer one on the heap.
  static constexpr size_t kInlineCounters = 4;
  using InlineCounters = std::array<int32_t, kInlineCounters>;
  using Digest = std::array<uint8_t, 20>;

  // What few records need, on the heap.
  struct Rare {
    std::vector<int32_t> longClock;  // more than kInlineCounters counters
    std::string oddSha1;             // a SHA-1 text not in the usual form (never written by this program)
  };

  // What a batch reads or writes back of a local record.
  struct LocalValues {
    int64_t id;
    int64_t mtime;
    int64_t length;
    int32_t type;
    int32_t status;
    int32_t winAttr;
    int32_t unixAttr;
    int32_t andrAttr;
    uint32_t clockSize;
    InlineCounters inlineClock{};
    std::unique_ptr<Rare> rare;
    Digest digest{};
    bool hasDigest;
    bool hasClock;  // a record loaded from the store always has one
  };

  static void KeepCounters(std::span<const int32_t> counters, InlineCounters& inlined, uint32_t& size,
                           std::unique_ptr<Rare>& rare);
  static std::vector<int32_t> CountersOf(const InlineCounters& inlined, uint32_t size, const Rare* rare);
  // False when the text is not lowercase hexadecimal of 20 bytes; then it
  // is kept as Rare::oddSha1 (nothing for empty text).
  static bool KeepSha1(const std::string& text, Digest& digest, std::unique_ptr<Rare>& rare);
  static std::string Sha1Of(const Digest& digest, bool hasDigest, const Rare* rare);

  // The members are ordered so that the record has no padding: 128 bytes,
  // four to a block of the pass's lists (std::deque).
  std::string wirePath_;
  std::unique_ptr<LocalValues> local_;
  std::unique_ptr<Rare> rare_;
  int64_t length_;
  int64_t mtime_;
  int64_t usn_;
  int32_t winAttr_;
  int32_t unixAttr_;
  int32_t andrAttr_;
  uint32_t clockSize_;
  InlineCounters inlineClock_{};
  int8_t type_;
  int8_t status_;
  bool hasWinAttr_;
  bool hasDigest_ = false;
  Digest digest_{};
};

}  // namespace morvex::sync
