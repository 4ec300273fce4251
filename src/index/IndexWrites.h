#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "store/Operations.h"

namespace morvex::index {

// Operations per database batch when the index writes many records: large
// enough that a transaction's cost is spread, small enough that the memory
// of a rescan or of a folder copied in does not grow with the tree.
inline constexpr size_t kWriteSliceOperations = 2000;

// The records of one indexing batch, applied to the database a slice at a
// time: a change set can name a whole tree copied in, and holding every
// operation until the end cost kilobytes per file. Each path's operations
// are tracked, so that a path whose statement failed, or whose slice the
// database refused as a whole, can be tried again instead of being lost.
//
// Threads: one owner thread.
class CIndexWrites {
 public:
  explicit CIndexWrites(size_t sliceOperations) : slice_(sliceOperations == 0 ? 1 : sliceOperations) {}

  // Where a path's operations are appended; Added() names their path.
  store::COperationList& List() { return list_; }
  // The operations appended since the last call belong to `path`; the slice
  // is applied once it is full.
  void Added(const std::string& path);
  // Applies what is left.
  void Finish() { Apply(); }

  // Whether any applied slice changed rows.
  bool Wrote() const { return wrote_; }
  // The paths whose records could not be written, in the order they came.
  const std::vector<std::string>& Failed() const { return failed_; }

 private:
  void Apply();

  size_t slice_;
  store::COperationList list_;
  std::vector<std::pair<std::string, int>> owners_;  // path, index of its first operation
  int tracked_ = 0;                                  // operations that have an owner
  bool wrote_ = false;
  std::vector<std::string> failed_;
};

}  // namespace morvex::index
