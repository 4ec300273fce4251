/*
 * Reads, changes and writes rows of the File table through the content resolver. CQoFile loads a
 * row and takes new values from disk or from another record, setting a dirty bit only for a value
 * that really changes. AppendUpdate() then writes just those columns with a fresh usn.
 * CQoFileBuilder appends a record not stored yet as an insert. The free functions mark or count
 * live records below a directory through one exact-byte path range, or count records by name or in
 * total.
 */
#include "index/QoFile.h"

#include "Morvex.pb.h"
#include "store/ContentResolver.h"

namespace morvex::index {

using store::CContentResolver;
using store::CSelection;
namespace uris = store::uris;

namespace {

// Every column Fill() reads must be listed here; path is not, so LoadByPath sets it from its
// argument and the id constructor leaves it empty.
const std::vector<std::string> kColumns = {"id",       "type",      "status",    "mtime",   "length",
                                           "usn",      "sha1",      "modifier",  "win_attr", "unix_attr",
                                           "andr_attr", "tree_id",  "local_clock", "other_clock"};

}  // namespace

CQoFile::CQoFile(int64_t id) {
  // No query for -1; when no row has the id, or the query fails, the record keeps its defaults, id
  // -1 included.
  if (id == -1) return;
  auto row = CContentResolver::Instance().Query(uris::File(), kColumns, CSelection("id = ? ").AddInt64(id));
  if (row && row->MoveToNext()) Fill(*row);
}

void CQoFile::Fill(const store::CSQLiteCursor& row) {
  id_ = row.GetInt64("id");
  type_ = row.GetInt("type");
  status_ = row.GetInt("status");
  mtime_ = row.GetInt64("mtime");
  length_ = row.GetInt64("length");
  usn_ = row.GetInt64("usn");
  sha1_ = row.GetString("sha1");
  modifier_ = row.GetInt("modifier");
  winAttr_ = row.GetInt("win_attr");
  unixAttr_ = row.GetInt("unix_attr");
  andrAttr_ = row.GetInt("andr_attr");
  treeId_ = row.GetInt("tree_id");
  clock_.emplace(row.GetInt("local_clock"), row.GetBlob("other_clock"), row.GetBytes("other_clock"));
  // The record now matches the row, so any change not yet appended is forgotten.
  dirty_ = 0;
}

bool CQoFile::LoadByPath(int32_t treeId, const std::string& path) {
  auto row = CContentResolver::Instance().Query(uris::File(), kColumns,
                                                CSelection("tree_id = ? AND path = ? ").AddInt(treeId).AddString(path));
  if (!row || !row->MoveToNext()) return false;
  Fill(*row);
  path_ = path;
  treeId_ = treeId;
  return true;
}

namespace {
template <typename T>
void Take(T& field, const T& value, uint32_t bit, uint32_t& dirty) {
  if (field != value) {
    field = value;
    dirty |= bit;
  }
}
}  // namespace

// The returned mask is cumulative: it also holds bits set by earlier calls since the last Fill().
uint32_t CQoFile::SetFromFileInfo(const FileInfo& info, const std::optional<std::string>& sha1) {
  const bool directory = info.kind == FileKind::kDirectory;
  Take(type_, directory ? int32_t{qo::DIR} : int32_t{qo::REG}, kDirtyType, dirty_);
  Take(status_, int32_t{qo::NORMAL}, kDirtyStatus, dirty_);
  Take(mtime_, info.mtime, kDirtyMtime, dirty_);
  Take(length_, info.length, kDirtyLength, dirty_);
  // Without a hash the stored sha1 stays as it is.
  if (sha1) Take(sha1_, *sha1, kDirtySha1, dirty_);
  // Only kept attribute bits are compared, so a change in the others dirties nothing.
  Take(winAttr_, KeptAttributes(info.win_attr, directory), kDirtyWinAttr, dirty_);
  Take(unixAttr_, static_cast<int32_t>(info.unix_attr), kDirtyUnixAttr, dirty_);
  return dirty_;
}

// Id, path, usn, modifier and clock are not taken; the clock is left to MergeVClock().
uint32_t CQoFile::SetFromFile(const IQoFile& other) {
  Take(type_, other.Type(), kDirtyType, dirty_);
  Take(status_, other.Status(), kDirtyStatus, dirty_);
  Take(mtime_, other.Mtime(), kDirtyMtime, dirty_);
  Take(length_, other.Length(), kDirtyLength, dirty_);
  Take(sha1_, other.Sha1(), kDirtySha1, dirty_);
  Take(winAttr_, other.WinAttr(), kDirtyWinAttr, dirty_);
  Take(unixAttr_, other.UnixAttr(), kDirtyUnixAttr, dirty_);
  Take(andrAttr_, other.AndrAttr(), kDirtyAndrAttr, dirty_);
  Take(treeId_, other.TreeId(), kDirtyTreeId, dirty_);
  return dirty_;
}

void CQoFile::MergeVClock(const CVectorClock& clock) {
  if (clock_) {
    clock_->Merge(clock);
  } else {
    clock_.emplace(clock);
  }
  // Both clock columns are marked even when the merge changed nothing, so AppendUpdate() will
  // write them.
  dirty_ |= kDirtyLocalClock | kDirtyOtherClock;
}

void CQoFile::IncLocalClock() {
  if (!clock_) clock_.emplace();
  clock_->Increment(0);
  dirty_ |= kDirtyLocalClock;
}

void CQoFile::AppendUpdate(store::COperationList& list, std::unique_ptr<store::COperationCondition> condition) {
  if (dirty_ == 0) return;
  auto& update = list.NewUpdate(uris::File(), CSelection("id = ? ").AddInt64(id_));
  update.SetCondition(std::move(condition));
  store::CContentValues& v = *update.GetValues();
  if (dirty_ & kDirtyType) v.PutInt("type", type_);
  if (dirty_ & kDirtyStatus) v.PutInt("status", status_);
  if (dirty_ & kDirtyMtime) v.PutInt64("mtime", mtime_);
  if (dirty_ & kDirtyLength) v.PutInt64("length", length_);
  if (dirty_ & kDirtyPath) v.PutString("path", path_);
  if (dirty_ & kDirtySha1) v.PutString("sha1", sha1_);
  if (dirty_ & kDirtyWinAttr) v.PutInt("win_attr", winAttr_);
  if (dirty_ & kDirtyUnixAttr) v.PutInt("unix_attr", unixAttr_);
  if (dirty_ & kDirtyAndrAttr) v.PutInt("andr_attr", andrAttr_);
  if (dirty_ & kDirtyTreeId) v.PutInt("tree_id", treeId_);
  if (dirty_ & kDirtyLocalClock) v.PutInt("local_clock", clock_ ? clock_->At(0) : 0);
  if (dirty_ & kDirtyOtherClock) v.PutBlob("other_clock", clock_ ? OtherClockBlob(*clock_) : store::Blob{});
  // Every written change carries a fresh usn and modifier 0. The number is
  // taken when the batch commits, so it is not known here.
  usn_ = 0;
  // dirty_ is not cleared here: a second call appends the same columns again.
  modifier_ = 0;
  dirty_ |= kDirtyUsn | kDirtyModifier;
  v.PutNextUsn("usn").PutInt("modifier", 0);
}

bool CQoFile::MarkRemoved(store::COperationList* list) {
  store::COperationList own;
  store::COperationList& target = list != nullptr ? *list : own;
  // The status condition makes the update a no-op on an already removed row, so its usn and
  // local_clock are not bumped twice; the in-memory record is not changed.
  auto& update =
      target.NewUpdate(uris::File(), CSelection("id = ? AND status != ? ").AddInt64(id_).AddInt(qo::REMOVED));
  update.GetValues()->PutInt("status", qo::REMOVED).PutNextUsn("usn").PutExpression("local_clock", "local_clock+1");
  if (list != nullptr) return true;
  // ApplyBatch's row count is 0 when the row was already removed or missing and negative on
  // failure; both give false.
  return CContentResolver::Instance().ApplyBatch(store::kAuthority, own) > 0;
}

namespace {

// The live records strictly below `dir`: a range on the exact bytes, as
// everything that starts with "<dir>/" sorts between "<dir>/" and "<dir>0"
// ('0' follows '/'). Unlike LIKE this neither ignores case nor treats "_"
// and "%" in the name as wildcards.
constexpr const char* kLiveBelow = "tree_id = ? AND status != ? AND path > ? AND path < ? ";

// For dir "/t/a" the range is ("/t/a/", "/t/a0"): "/t/a/b" is inside, while "/t/a" itself, "/t/ab"
// (after "/t/a0") and "/t/a.x" (before "/t/a/", as '.' precedes '/') are not.
store::CSelection LiveBelow(int32_t treeId, const std::string& dir) {
  store::CSelection selection = store::CSelection::FromClause(kLiveBelow);
  selection.AddInt(treeId).AddInt(qo::REMOVED).AddString(dir + "/").AddString(dir + "0");
  return selection;
}

}  // namespace

void CQoFile::MarkSubtreeRemoved(store::COperationList& list) { MarkRemovedBelow(treeId_, path_, list); }

void MarkRemovedBelow(int32_t treeId, const std::string& dir, store::COperationList& list) {
  auto& update = list.NewUpdate(uris::File(), LiveBelow(treeId, dir));
  // One statement covers the whole subtree, which is how its rows get one shared usn.
  update.GetValues()->PutInt("status", qo::REMOVED).PutNextUsn("usn").PutExpression("local_clock", "local_clock+1");
}

bool AnyLiveBelow(int32_t treeId, const std::string& dir) {
  return CContentResolver::Instance().QueryInt(uris::File(), "COUNT(*)", 0, LiveBelow(treeId, dir)) > 0;
}

store::CUpdateOperation& AppendNoChange(store::COperationList& list) {
  // WHERE 0 matches no row and usn = usn would change nothing anyway; the caller sets a condition
  // on the returned update.
  auto& update = list.NewUpdate(uris::File(), CSelection("0 "));
  update.GetValues()->PutExpression("usn", "usn");
  return update;
}

RecordTotals CountAllRecords() {
  CContentResolver& resolver = CContentResolver::Instance();
  return {resolver.QueryInt(uris::File(), "COUNT(*)", 0, CSelection()),
          resolver.QueryInt64(uris::File(), "SUM(length)", 0, CSelection())};
}

// Compared with length() and substr() rather than LIKE; the length test keeps prefix and suffix
// from overlapping: prefix "ab", suffix "ba" and path "aba" is not counted, as 3 < 2 + 2.
int32_t CountRecordsNamed(const std::string& prefix, const std::string& suffix) {
  return CContentResolver::Instance().QueryInt(
      uris::File(), "COUNT(*)", 0,
      CSelection("length(path) >= length(?) + length(?) AND substr(path, 1, length(?)) = ? AND "
                 "substr(path, length(path) - length(?) + 1) = ? ")
          .AddString(prefix)
          .AddString(suffix)
          .AddString(prefix)
          .AddString(prefix)
          .AddString(suffix)
          .AddString(suffix));
}

CQoFileBuilder::CQoFileBuilder(const std::string& path, const std::string& sha1, int32_t treeId, int32_t unixAttr,
                               int32_t andrAttr, const FileInfo& info) {
  // unixAttr and andrAttr come from the arguments, not from info; the Windows attributes are
  // masked as in SetFromFileInfo().
  const bool directory = info.kind == FileKind::kDirectory;
  type_ = directory ? qo::DIR : qo::REG;
  status_ = qo::NORMAL;
  mtime_ = info.mtime;
  length_ = info.length;
  winAttr_ = KeptAttributes(info.win_attr, directory);
  unixAttr_ = unixAttr;
  andrAttr_ = andrAttr;
  path_ = path;
  sha1_ = sha1;
  treeId_ = treeId;
  clock_.emplace();
  clock_->Increment(0);
}

CQoFileBuilder::CQoFileBuilder(int32_t treeId, const IQoFile& source) {
  type_ = source.Type();
  status_ = source.Status();
  mtime_ = source.Mtime();
  length_ = source.Length();
  winAttr_ = source.WinAttr();
  unixAttr_ = source.UnixAttr();
  andrAttr_ = source.AndrAttr();
  path_ = source.Path();
  sha1_ = source.Sha1();
  // Only the tree is replaced; id stays -1 and usn and modifier 0, as the insert sets its own.
  treeId_ = treeId;
  if (const CVectorClock* clock = source.VClock()) {
    clock_.emplace(*clock);
  } else {
    clock_.emplace();
    clock_->Increment(0);
  }
}

void CQoFileBuilder::AppendInsert(store::COperationList& list, std::unique_ptr<store::COperationCondition> condition) {
  auto& insert = list.NewInsert(uris::File(), store::kConflictIgnore);
  insert.SetCondition(std::move(condition));
  store::CContentValues& v = *insert.GetValues();
  v.PutInt("type", type_)
      .PutInt("status", status_)
      .PutInt64("mtime", mtime_)
      .PutInt64("length", length_)
      .PutNextUsn("usn")
      .PutString("path", path_)
      .PutString("sha1", sha1_)
      .PutInt("modifier", 0)
      .PutInt("win_attr", winAttr_)
      .PutInt("unix_attr", unixAttr_)
      .PutInt("andr_attr", andrAttr_)
      .PutInt("tree_id", treeId_)
      .PutInt("local_clock", clock_ ? clock_->At(0) : 0);
  // other_clock is set only when the clock has components beyond 0; otherwise the insert leaves
  // the column out.
  if (clock_ && HasOtherComponents(*clock_)) v.PutBlob("other_clock", OtherClockBlob(*clock_));
}

}  // namespace morvex::index
