#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "store/ContentValues.h"
#include "store/Operations.h"

namespace morvex::store {

// Where the numbers for "next usn" placeholders (CContentValues::PutNextUsn)
// come from: the device's update sequence numbers, installed by whoever
// owns them (the index's allocator). An empty function uninstalls it.
using UsnSource = std::function<int64_t()>;
void InstallUsnSource(UsnSource source);

// Numbers the placeholders of one batch when it is applied, so that batches
// commit in the order of their numbers.
//
// Why: a peer lists this device's records by usn and remembers the highest
// one it saw; it asks next time only for larger ones. Were a number taken
// when an operation is built and committed later, a batch numbered 5500
// could commit after one numbered 6000, and a listing made in between
// would make the peer skip 5500 for ever. So the numbers are taken here,
// under one process-wide lock that is held from before BEGIN until after
// COMMIT: every batch that writes a placeholder numbers and commits alone,
// and any read sees every number up to the highest one it sees.
//
// The source may write (a new block reserved in the Usn table); it does so
// before the batch's BEGIN, in its own statement, under this lock. Lock
// order: this lock, then the source's own, then the connection's. Nothing
// that holds the connection (an open transaction) may apply a batch with
// placeholders.
//
// Threads: any; one per batch, alive around the batch's transaction.
class CNumberedBatch {
 public:
  explicit CNumberedBatch(const COperationList& operations);
  CNumberedBatch(const CNumberedBatch&) = delete;
  CNumberedBatch& operator=(const CNumberedBatch&) = delete;

  // The values operation `index` writes: its own, or the numbered copy.
  const CContentValues& ValuesOf(int index, const CContentValues& own) const;

 private:
  std::unique_lock<std::mutex> lock_;  // held only for a batch with placeholders
  std::vector<std::optional<CContentValues>> numbered_;
};

}  // namespace morvex::store
