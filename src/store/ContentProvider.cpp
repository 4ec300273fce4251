/*
 * Routes content-URI reads and writes to one SQLite connection and, after a write changes rows,
 * notifies the observers registered on the URI's path. BulkInsert and ApplyBatch wrap their
 * statements in a CSQLiteTransation, and ApplyBatch first builds a CNumberedBatch so that usn
 * placeholders are numbered before BEGIN. NotifyChange matches exact and prefix registrations,
 * then calls each observer directly or posts to its handler. The free functions initialise and
 * shut down the provider list, which starts with one static provider.
 */
#include "store/ContentProvider.h"

#include <glog/logging.h>

#include <algorithm>

#include "core/AppError.h"
#include "platform/Metadir.h"
#include "store/NextUsn.h"
#include "store/Schema.h"

namespace morvex::store {

// Hands the cursor captured at notify time to the observer on the handler's thread; a null
// observer yields kErrorNoTarget instead.
uint32_t COnChangeRunable::Run() {
  if (observer_ == nullptr) return core::kErrorNoTarget;
  observer_->OnChange(std::move(cursor_));
  return 0;
}

bool CContentProvider::Initialise(const std::string& metadir) {
  initError_.clear();
  // An empty metadir falls back to the platform default; the text of an EnsureAppDir failure
  // becomes InitError().
  const platform::AppDirResult dir = platform::EnsureAppDir(metadir.empty() ? platform::DefaultMetadir() : metadir);
  if (!dir.ok) {
    initError_ = dir.error;
    LOG(ERROR) << initError_;
    return false;
  }
  return OpenDatabase(db_, dir.path, initError_);
}

bool CContentProvider::InitialiseReadOnly(const std::string& metadir) {
  initError_.clear();
  return OpenDatabaseReadOnly(db_, metadir + "/" + platform::kAppDirName, initError_);
}

void CContentProvider::CleanUp() { db_.Close(); }

// Only the sync-directory URI, compared by its full string, is refused; each write returns -1 for
// it before touching the database.
bool CContentProvider::RefuseWrite(const CUri& uri) const {
  if (uri.GetUriString() != uris::SyncDir().GetUriString()) return false;
  LOG(ERROR) << "Unsupported Uri: " << uri.GetUriString();
  return true;
}

std::unique_ptr<CSQLiteCursor> CContentProvider::Query(const CUri& uri, const std::vector<std::string>& columns,
                                                       const CSelection& selection, std::string_view order) {
  return db_.Query(uri.Table(), columns, selection, order);
}

int64_t CContentProvider::Insert(const CUri& uri, const CContentValues& values, int conflict) {
  if (RefuseWrite(uri)) return -1;
  const int64_t rowid = db_.Insert(uri.Table(), values, conflict);
  // A row id of 0 means a conflict clause ignored the insert, and -1 means a failure; neither
  // notifies.
  if (rowid > 0) NotifyChange(uri);
  return rowid;
}

int64_t CContentProvider::Update(const CUri& uri, const CContentValues& values, const CSelection& selection) {
  if (RefuseWrite(uri)) return -1;
  const int64_t changed = db_.Update(uri.Table(), values, selection);
  if (changed > 0) NotifyChange(uri);
  return changed;
}

int64_t CContentProvider::Delete(const CUri& uri, const CSelection& selection) {
  if (RefuseWrite(uri)) return -1;
  const int64_t changed = db_.Delete(uri.Table(), selection);
  if (changed > 0) NotifyChange(uri);
  return changed;
}

int64_t CContentProvider::BulkInsert(const CUri& uri, const std::vector<CContentValues>& values, int conflict) {
  if (RefuseWrite(uri)) return -1;
  int64_t inserted = 0;
  {
    // The transaction ends in its destructor at the closing brace and commits unless BEGIN failed,
    // so observers hear only of stored rows.
    CSQLiteTransation transaction(db_);
    for (const CContentValues& row : values) {
      // An insert ignored by its conflict clause returns 0 and still counts: three rows with one
      // ignored give 3.
      if (db_.Insert(uri.Table(), row, conflict) != -1) ++inserted;
    }
  }
  if (inserted > 0) NotifyChange(uri);
  return inserted;
}

int64_t CContentProvider::ApplyBatch(const COperationList& operations) {
  int64_t total = 0;
  std::vector<const CUri*> changed;
  {
    // Numbered before BEGIN and held until after COMMIT (see CNumberedBatch).
    const CNumberedBatch numbered(operations);
    CSQLiteTransation transaction(db_);
    // Counts are reset before any early return, so a batch that cannot begin leaves no stale
    // Rows() from an earlier apply.
    for (int i = 0; i < operations.Size(); ++i) operations.At(i)->SetRows(0);
    // Without its own transaction each statement would commit alone.
    if (transaction.Error() != 0) return -1;
    for (int i = 0; i < operations.Size(); ++i) {
      CContentOperation* operation = operations.At(i);
      if (COperationCondition* condition = operation->GetCondition(); condition != nullptr && !condition->Check()) {
        continue;
      }
      const std::string table = operation->GetUri().Table();
      int64_t rows = 0;
      switch (operation->GetKind()) {
        case kOperationInsert: {
          auto* insert = static_cast<CInsertOperation*>(operation);
          const int64_t rowId = db_.Insert(table, numbered.ValuesOf(i, *insert->GetValues()), insert->Conflict());
          // An insert counts as one row; 0 (ignored) and -1 (failed) pass through, and a failed
          // statement does not stop the rest of the batch.
          rows = rowId > 0 ? 1 : rowId;
          break;
        }
        case kOperationUpdate:
          rows = db_.Update(table, numbered.ValuesOf(i, *operation->GetValues()), *operation->GetSelection());
          break;
        case kOperationDelete:
          rows = db_.Delete(table, *operation->GetSelection());
          break;
      }
      operation->SetRows(rows);
      if (rows <= 0) continue;
      total += rows;
      const CUri& uri = operation->GetUri();
      // Each changed URI is kept once, by pointer into its operation; an insert of 1 row and an
      // update of 3 rows on one URI give a total of 4 and one notification.
      if (std::none_of(changed.begin(), changed.end(), [&](const CUri* seen) { return *seen == uri; })) {
        changed.push_back(&uri);
      }
    }
    // A failed COMMIT rolled it all back: nothing to notify, nothing counted.
    if (!transaction.Commit()) return -1;
  }
  // The transaction and the numbering lock were released at the brace above, so observers that
  // write again start their own transactions.
  for (const CUri* uri : changed) NotifyChange(*uri);
  return total;
}

// Duplicates are not checked: registering the same observer twice means two dispatches per change.
void CContentProvider::RegisterObserver(const CUri& uri, bool descendants, CContentObserver* observer) {
  std::lock_guard lock(observerMutex_);
  (descendants ? prefix_ : exact_)[uri.GetPath()].push_back(observer);
}

void CContentProvider::UnregisterObserver(const CUri& uri, CContentObserver* observer) {
  std::lock_guard lock(observerMutex_);
  for (auto* registry : {&exact_, &prefix_}) {
    auto it = registry->find(uri.GetPath());
    if (it == registry->end()) continue;
    std::erase(it->second, observer);
    // Empty lists are dropped, so the prefix scan in NotifyChange never visits them.
    if (it->second.empty()) registry->erase(it);
  }
}

void CContentProvider::Dispatch(CContentObserver* observer) {
  if (core::CHandler* handler = observer->GetHandler()) {
    // The cursor from Query() is taken now, on the notifying thread, whether the observer is
    // called now or later through its handler.
    handler->Post(std::make_unique<COnChangeRunable>(observer, observer->Query()));
  } else {
    observer->OnChange(observer->Query());
  }
}

void CContentProvider::NotifyChange(const CUri& uri) {
  std::lock_guard lock(observerMutex_);
  const std::string& path = uri.GetPath();
  // Copies: an observer may unregister itself or others while it runs.
  if (auto it = exact_.find(path); it != exact_.end()) {
    const std::vector<CContentObserver*> observers = it->second;
    for (CContentObserver* observer : observers) Dispatch(observer);
  }
  std::vector<CContentObserver*> prefixed;
  for (const auto& [registered, observers] : prefix_) {
    // A plain string prefix: "/Device" registered matches "/DeviceTTL"; an observer registered
    // both exactly and by prefix is dispatched twice.
    if (path.compare(0, registered.size(), registered) == 0) {
      prefixed.insert(prefixed.end(), observers.begin(), observers.end());
    }
  }
  for (CContentObserver* observer : prefixed) Dispatch(observer);
}

std::vector<CContentProvider*>& ProviderList() {
  static CContentProvider provider;
  static std::vector<CContentProvider*> list{&provider};
  return list;
}

CContentProvider& MainProvider() { return *ProviderList().front(); }

bool InitContentFramework(const std::string& metadir) {
  for (CContentProvider* provider : ProviderList()) {
    if (provider->Initialise(metadir)) continue;
    // A failure cleans up every provider in the list, whether it was opened or not.
    for (CContentProvider* other : ProviderList()) other->CleanUp();
    return false;
  }
  return true;
}

bool InitContentFrameworkReadOnly(const std::string& metadir) {
  for (CContentProvider* provider : ProviderList()) {
    if (provider->InitialiseReadOnly(metadir)) continue;
    for (CContentProvider* other : ProviderList()) other->CleanUp();
    return false;
  }
  return true;
}

void ShutdownContentFramework() {
  for (CContentProvider* provider : ProviderList()) provider->CleanUp();
}

}  // namespace morvex::store
