/*
 * Replaces the usn placeholders in a batch's values with numbers from the installed source, taking
 * a process-wide lock first so that the numbering and commit of placeholder batches happen one
 * batch at a time; operations without placeholders use their own values through ValuesOf.
 */
#include "store/NextUsn.h"

#include <glog/logging.h>

#include <algorithm>

namespace morvex::store {
namespace {

std::mutex sourceMutex;
UsnSource installedSource;  // guarded by sourceMutex

// Held from numbering to commit by every batch that writes a placeholder.
std::mutex orderedCommits;

bool HasPlaceholder(const CContentValues& values) {
  return std::any_of(values.Entries().begin(), values.Entries().end(),
                     [](const ContentValue& entry) { return entry.kind == kValueNextUsn; });
}

// Copies the function under its lock, so the source itself is called without holding sourceMutex.
UsnSource Source() {
  std::lock_guard lock(sourceMutex);
  return installedSource;
}

}  // namespace

void InstallUsnSource(UsnSource source) {
  std::lock_guard lock(sourceMutex);
  installedSource = std::move(source);
}

CNumberedBatch::CNumberedBatch(const COperationList& operations) {
  for (int i = 0; i < operations.Size(); ++i) {
    const CContentValues* values = operations.At(i)->GetValues();
    if (values == nullptr || !HasPlaceholder(*values)) continue;
    // The ordered-commit lock is taken at the first placeholder only, and numbered_ is sized to
    // the batch once.
    if (!lock_.owns_lock()) {
      lock_ = std::unique_lock(orderedCommits);
      numbered_.resize(static_cast<size_t>(operations.Size()));
    }
    const UsnSource source = Source();
    // CHECK ends the process when no source is installed.
    CHECK(source) << "no usn source installed";
    CContentValues copy;
    for (const ContentValue& entry : values->Entries()) {
      if (entry.kind == kValueNextUsn) {
        copy.PutInt64(entry.column, source());
      } else {
        copy.Put(entry);
      }
    }
    numbered_[static_cast<size_t>(i)] = std::move(copy);
  }
}

const CContentValues& CNumberedBatch::ValuesOf(int index, const CContentValues& own) const {
  // A batch without placeholders leaves numbered_ empty, so every index gets its own values.
  if (index < 0 || static_cast<size_t>(index) >= numbered_.size()) return own;
  const std::optional<CContentValues>& numbered = numbered_[static_cast<size_t>(index)];
  return numbered ? *numbered : own;
}

}  // namespace morvex::store
