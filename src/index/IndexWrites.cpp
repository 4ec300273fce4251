/*
 * Applies a batch's operations a slice at a time, noting where each path's operations start so
 * that Apply() can list each path with a failed operation or a rolled-back slice.
 */
#include "index/IndexWrites.h"

#include "store/ContentResolver.h"

namespace morvex::index {

void CIndexWrites::Added(const std::string& path) {
  if (list_.Size() > tracked_) {
    owners_.emplace_back(path, tracked_);
    tracked_ = list_.Size();
  }
  if (static_cast<size_t>(list_.Size()) >= slice_) Apply();
}

void CIndexWrites::Apply() {
  if (list_.Size() == 0) return;
  const int64_t rows = store::CContentResolver::Instance().ApplyBatch(store::kAuthority, list_);
  if (rows > 0) wrote_ = true;
  for (size_t owner = 0; owner < owners_.size(); ++owner) {
    // Owners ("a",0) and ("b",3) with tracked_ 5: a owns operations 0–2, b owns 3–4.
    const int end = owner + 1 < owners_.size() ? owners_[owner + 1].second : tracked_;
    bool failed = rows < 0;  // the slice was rolled back: nothing of it stands
    for (int i = owners_[owner].second; i < end && !failed; ++i) failed = list_.At(i)->Rows() < 0;
    if (failed) failed_.push_back(owners_[owner].first);
  }
  list_.Clear();
  owners_.clear();
  tracked_ = 0;
}

}  // namespace morvex::index
