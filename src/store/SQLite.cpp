/*
 * Wraps one SQLite connection: CSQLite builds SELECT, INSERT, UPDATE and DELETE text from a table,
 * CContentValues and a CSelection, binds everything by position, and keeps prepared write
 * statements keyed by their SQL text. Queries hand their prepared statement to a CSQLiteCursor,
 * which steps it and reads columns by index or by name. Writes and prepares hold the connection's
 * mutex through ConnectionLock, and CSQLiteTransation holds the same mutex from BEGIN to COMMIT or
 * ROLLBACK, so a batch's writes enter it again inside the transaction. The connection is opened in
 * serialized mode with a busy timeout.
 */
#include "store/SQLite.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <unistd.h>

#include <cerrno>

#include "core/AppError.h"
#include "platform/UniqueFd.h"

namespace morvex::store {
namespace {

// Holds the connection's mutex for one scope.
class ConnectionLock {
 public:
  // A null connection gives no mutex, so the lock does nothing and the following call reports the
  // closed database itself.
  explicit ConnectionLock(sqlite3* db) : mutex_(db != nullptr ? sqlite3_db_mutex(db) : nullptr) {
    if (mutex_ != nullptr) sqlite3_mutex_enter(mutex_);
  }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;
  ~ConnectionLock() {
    if (mutex_ != nullptr) sqlite3_mutex_leave(mutex_);
  }

 private:
  sqlite3_mutex* mutex_;
};

std::string JoinColumns(const std::vector<std::string>& columns) {
  std::string text;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) text += ", ";
    text += columns[i];
  }
  return text;
}

std::string SelectPrefix(std::string_view table, const std::vector<std::string>& columns) {
  std::string sql = "SELECT ";
  sql += JoinColumns(columns);
  sql += " FROM ";
  sql += table;
  return sql;
}

// "a=?1, b=local_clock+1, c=?2": the SET list of an update. Each value
// gets the next number, so the values bind by position (BindAll) and the
// selection's "?" placeholders continue the count.
void AppendSetList(std::string& sql, const CContentValues& values) {
  int number = 0;
  bool first = true;
  for (const ContentValue& entry : values.Entries()) {
    if (!first) sql += ", ";
    first = false;
    sql += entry.column;
    sql += '=';
    // Expressions take no number, which keeps the numbering in step with BindAll, since it skips
    // them too.
    if (entry.kind == kValueExpression) {
      sql += std::get<std::string>(entry.value);
    } else {
      sql += '?';
      sql += std::to_string(++number);
    }
  }
}

// Text and blobs are copied into the statement: a query's cursor is stepped
// after the selection that carried its arguments is gone.
int BindOne(sqlite3_stmt* statement, int index, const ContentValue& entry) {
  // The kind must match the alternative held in the variant, or std::get throws
  // std::bad_variant_access.
  switch (entry.kind) {
    case kValueInt32:
      return sqlite3_bind_int(statement, index, std::get<int32_t>(entry.value));
    case kValueInt64:
      return sqlite3_bind_int64(statement, index, std::get<int64_t>(entry.value));
    case kValueUtf8: {
      const auto& text = std::get<std::string>(entry.value);
      // The explicit byte length keeps embedded NUL bytes and needs no terminator.
      return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case kValueUtf16: {
      const auto& text = std::get<std::u16string>(entry.value);
      return sqlite3_bind_text16(statement, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                                 SQLITE_TRANSIENT);
    }
    case kValueBlob: {
      const auto& bytes = std::get<Blob>(entry.value);
      return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
    case kValueExpression:
      return SQLITE_OK;
    case kValueNextUsn:
      // Numbered only by a batch (CNumberedBatch); a single write cannot.
      LOG(ERROR) << "an unnumbered usn placeholder reached a statement";
      return SQLITE_MISUSE;
  }
  return SQLITE_MISUSE;
}

}  // namespace

// ---- CSQLiteCursor ----

bool CSQLiteCursor::MoveToNext() {
  // Once the end or an error is reached, the cursor stays at its end; a cursor without a statement
  // behaves as empty.
  if (end_ || !statement_) {
    end_ = true;
    return false;
  }
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  end_ = true;
  // SQLITE_DONE is a normal end; anything else also sets failed_, so callers can tell an error
  // from an empty result.
  if (rc != SQLITE_DONE) {
    failed_ = true;
    sqlite3* db = sqlite3_db_handle(statement_.get());
    LOG(ERROR) << "sqlite3_step() Error : " << sqlite3_errmsg(db) << ": SQL: " << sqlite3_sql(statement_.get());
  }
  return false;
}

int32_t CSQLiteCursor::GetInt(int column) const { return sqlite3_column_int(statement_.get(), column); }
int64_t CSQLiteCursor::GetInt64(int column) const { return sqlite3_column_int64(statement_.get(), column); }

std::string_view CSQLiteCursor::GetString(int column) const {
  // A NULL value gives an empty view; the view points into SQLite's buffer and stays valid only
  // until the cursor steps again.
  const auto* text = sqlite3_column_text(statement_.get(), column);
  if (text == nullptr) return {};
  // The byte count is read after the text, so it measures the converted UTF-8.
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement_.get(), column))};
}

std::u16string_view CSQLiteCursor::GetWString(int column) const {
  const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(statement_.get(), column));
  if (text == nullptr) return {};
  // Dividing the bytes by two gives the number of char16_t units.
  return {text, static_cast<size_t>(sqlite3_column_bytes16(statement_.get(), column)) / sizeof(char16_t)};
}

const void* CSQLiteCursor::GetBlob(int column) const { return sqlite3_column_blob(statement_.get(), column); }
int CSQLiteCursor::GetBytes(int column) const { return sqlite3_column_bytes(statement_.get(), column); }
bool CSQLiteCursor::IsNull(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

// A linear, case-sensitive search that returns the first match; LOG(DFATAL) stops debug builds and
// only logs in release builds, where -1 comes back.
int CSQLiteCursor::ColumnIndex(std::string_view name) const {
  if (statement_) {
    const int count = sqlite3_column_count(statement_.get());
    for (int i = 0; i < count; ++i) {
      const char* columnName = sqlite3_column_name(statement_.get(), i);
      if (columnName != nullptr && name == columnName) return i;
    }
  }
  LOG(DFATAL) << "No column '" << name << "' in the query's result";
  return -1;
}

// A missing column reads as 0, an empty view or null here and below, and IsNull reports it as
// null.
int32_t CSQLiteCursor::GetInt(std::string_view column) const {
  const int i = ColumnIndex(column);
  return i < 0 ? 0 : GetInt(i);
}
int64_t CSQLiteCursor::GetInt64(std::string_view column) const {
  const int i = ColumnIndex(column);
  return i < 0 ? 0 : GetInt64(i);
}
std::string_view CSQLiteCursor::GetString(std::string_view column) const {
  const int i = ColumnIndex(column);
  return i < 0 ? std::string_view() : GetString(i);
}
std::u16string_view CSQLiteCursor::GetWString(std::string_view column) const {
  const int i = ColumnIndex(column);
  return i < 0 ? std::u16string_view() : GetWString(i);
}
const void* CSQLiteCursor::GetBlob(std::string_view column) const {
  const int i = ColumnIndex(column);
  return i < 0 ? nullptr : GetBlob(i);
}
int CSQLiteCursor::GetBytes(std::string_view column) const {
  const int i = ColumnIndex(column);
  return i < 0 ? 0 : GetBytes(i);
}
bool CSQLiteCursor::IsNull(std::string_view column) const {
  const int i = ColumnIndex(column);
  return i < 0 || IsNull(i);
}

// ---- CSQLite ----

bool CSQLite::Open(const std::string& path) {
  // Closing first drops the old connection and its cached statements, so Open can also reopen.
  Close();
  path_ = path;
  // Create the file ourselves so that it is private from the first byte: it
  // will hold the device's private key. An existing file is not touched.
  platform::UniqueFd created(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  std::string error;
  if (!OpenWith(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error)) {
    LOG(ERROR) << "sqlite3_open() failed: " << path << ": SQL: " << error;
    return false;
  }
  return true;
}

bool CSQLite::OpenReadOnly(const std::string& path, std::string& error) {
  Close();
  path_ = path;
  return OpenWith(SQLITE_OPEN_READONLY, error);
}

bool CSQLite::OpenWith(int mode, std::string& error) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_FULLMUTEX serialises each API call on the connection, so cursors may step without
  // ConnectionLock; SQLITE_OPEN_NOFOLLOW refuses a symbolic-link path.
  const int rc = sqlite3_open_v2(path_.c_str(), &db, mode | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still return a handle that carries the message; it is closed either way,
    // and sqlite3_close_v2 accepts null.
    error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return false;
  }
  db_ = db;
  // A locked database is retried for up to kBusyTimeoutMs before a statement gives up with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Only primary result codes are returned, so the comparison with SQLITE_CONSTRAINT in StepToDone
  // matches every constraint failure.
  sqlite3_extended_result_codes(db_, 0);
  return true;
}

void CSQLite::Close() {
  // Cached statements go first, even when no connection is open.
  writeStatements_.clear();
  if (db_ == nullptr) return;
  // close_v2 defers the close until the last cursor is finalised instead of
  // failing while one is still alive.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string CSQLite::ErrorMessage() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "database not open"; }

StatementPtr CSQLite::Prepare(std::string_view sql) {
  if (db_ == nullptr) {
    LOG(ERROR) << "sqlite3_prepare16_v2() error : database not open: SQL: " << sql;
    return nullptr;
  }
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  // SQLite returns OK with no statement for text that holds only whitespace or comments; that case
  // returns null without a log line.
  if (rc != SQLITE_OK || statement == nullptr) {
    if (rc != SQLITE_OK) {
      LOG(ERROR) << "sqlite3_prepare16_v2() error : " << sqlite3_errmsg(db_) << ": SQL: " << sql;
    }
    sqlite3_finalize(statement);
    return nullptr;
  }
  return StatementPtr(statement);
}

bool CSQLite::Exec(std::string_view sql) {
  // The lock covers both prepare and step, so the logged error message belongs to this statement.
  ConnectionLock lock(db_);
  StatementPtr statement = Prepare(sql);
  if (!statement) {
    return false;
  }
  return StepToDone(statement.get(), sql, false);
}

bool CSQLite::StepToDone(sqlite3_stmt* statement, std::string_view sql, bool constraintWarning) {
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (rc == SQLITE_DONE) return true;
  if (constraintWarning && rc == SQLITE_CONSTRAINT) {
    // The caller asked for a plain insert and hears of the conflict from the
    // result (adding a folder that exists, say): not worth the terminal.
    LOG(INFO) << "abort insert due to constraint: SQL: " << sql;
  } else {
    LOG(ERROR) << "sqlite3_step() Error : " << sqlite3_errmsg(db_) << ": SQL: " << sql;
  }
  return false;
}

bool CSQLite::BindAll(sqlite3_stmt* statement, const CContentValues* values, const CSelection* selection,
                      std::string_view sql) {
  // The statement numbers its value parameters ?1, ?2, ... in the order of
  // the values (expressions take none), and the selection's "?" placeholders
  // follow them: everything binds by position, with no look-up by name.
  int index = 1;
  if (values != nullptr) {
    for (const ContentValue& entry : values->Entries()) {
      if (entry.kind == kValueExpression) continue;
      if (BindOne(statement, index++, entry) != SQLITE_OK) {
        LOG(ERROR) << "sqlite3_bind() Error : " << sqlite3_errmsg(db_) << ": SQL: " << sql;
        return false;
      }
    }
  }
  if (selection != nullptr) {
    for (const ContentValue& argument : selection->Arguments()) {
      if (BindOne(statement, index++, argument) != SQLITE_OK) {
        LOG(ERROR) << "sqlite3_bind() Error : " << sqlite3_errmsg(db_) << ": SQL: " << sql;
        return false;
      }
    }
  }
  return true;
}

bool CSQLite::RunWrite(const std::string& sql, const CContentValues* values, const CSelection* selection,
                       bool constraintWarning) {
  // There is one prepared statement per SQL text, and the same text always has the same binding
  // layout, so a cached statement serves any values of that shape; callers hold the connection
  // lock, which also guards this map and sqlText_.
  auto cached = writeStatements_.find(sql);
  if (cached == writeStatements_.end()) {
    StatementPtr prepared = Prepare(sql);
    if (!prepared) {
      return false;
    }
    cached = writeStatements_.emplace(sql, std::move(prepared)).first;
  }
  sqlite3_stmt* statement = cached->second.get();
  const bool ok = BindAll(statement, values, selection, sql) && StepToDone(statement, sql, constraintWarning);
  // The statement is reset and its bindings cleared even after a failure, so the next use starts
  // from the beginning and holds no copied text or blob.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return ok;
}

std::unique_ptr<CSQLiteCursor> CSQLite::Query(std::string_view table, const std::vector<std::string>& columns,
                                              std::string_view where) {
  std::string sql = SelectPrefix(table, columns);
  if (!where.empty()) {
    sql += " WHERE ";
    sql += where;
  }
  sql += " ";
  ConnectionLock lock(db_);
  StatementPtr statement = Prepare(sql);
  if (!statement) return nullptr;
  // The cursor owns the statement and steps it after this lock is released.
  return std::make_unique<CSQLiteCursor>(std::move(statement));
}

std::unique_ptr<CSQLiteCursor> CSQLite::Query(std::string_view table, const std::vector<std::string>& columns,
                                              const CSelection& selection, std::string_view order) {
  std::string sql = SelectPrefix(table, columns);
  if (!selection.Clause().empty()) {
    sql += " WHERE ";
    sql += selection.Clause();
  }
  if (!order.empty()) {
    sql += " ORDER BY ";
    sql += order;
  }
  sql += " ";
  ConnectionLock lock(db_);
  StatementPtr statement = Prepare(sql);
  if (!statement || !BindAll(statement.get(), nullptr, &selection, sql)) {
    return nullptr;
  }
  return std::make_unique<CSQLiteCursor>(std::move(statement));
}

int64_t CSQLite::Insert(std::string_view table, const CContentValues& values, int conflict) {
  // The array is indexed by conflict, so the three conflict constants must be 0, 1 and 2 in this
  // order, as the range check assumes.
  static constexpr const char* kVerbs[] = {"INSERT INTO ", "INSERT OR IGNORE INTO ", "INSERT OR REPLACE INTO "};
  if (conflict < kConflictNone || conflict > kConflictReplace || db_ == nullptr) return -1;
  ConnectionLock lock(db_);
  // The text is built in a buffer the connection keeps, only to find the
  // prepared statement: a batch of thousands of rows of one shape prepares
  // it once and allocates nothing per row for its text.
  std::string& sql = sqlText_;
  // Values path (text), clock (expression "local_clock+1") and size (int) on table Folder give
  // "INSERT INTO Folder (path, clock, size) VALUES (?1, local_clock+1, ?2);", with path bound to
  // ?1 and size to ?2.
  sql.assign(kVerbs[conflict]);
  sql += table;
  sql += " (";
  bool first = true;
  for (const ContentValue& entry : values.Entries()) {
    if (!first) sql += ", ";
    first = false;
    sql += entry.column;
  }
  sql += ") VALUES (";
  int number = 0;
  first = true;
  for (const ContentValue& entry : values.Entries()) {
    if (!first) sql += ", ";
    first = false;
    if (entry.kind == kValueExpression) {
      sql += std::get<std::string>(entry.value);
    } else {
      sql += '?';
      sql += std::to_string(++number);
    }
  }
  sql += ");";

  // Only a plain insert logs a constraint failure at INFO level; the caller learns of it from the
  // -1.
  if (!RunWrite(sql, &values, nullptr, conflict == kConflictNone)) return -1;
  // An insert that a conflict clause turned into nothing inserted no row;
  // the connection's last row id would belong to an earlier insert.
  if (sqlite3_changes(db_) == 0) return 0;
  return sqlite3_last_insert_rowid(db_);
}

int64_t CSQLite::Update(std::string_view table, const CContentValues& values, std::string_view where) {
  // The raw clause becomes a selection with no arguments, so any "?" in it stays unbound.
  return Update(table, values, CSelection::FromClause(std::string(where)));
}

int64_t CSQLite::Update(std::string_view table, const CContentValues& values, const CSelection& selection) {
  std::string sql = "UPDATE ";
  sql += table;
  sql += " SET ";
  AppendSetList(sql, values);
  if (!selection.Clause().empty()) {
    sql += " WHERE ";
    sql += selection.Clause();
  }
  sql += ";";
  ConnectionLock lock(db_);
  // sqlite3_changes gives the rows this UPDATE changed; an update that matches nothing returns 0,
  // not -1.
  return RunWrite(sql, &values, &selection, false) ? sqlite3_changes(db_) : -1;
}

int64_t CSQLite::Delete(std::string_view table, std::string_view where) {
  return Delete(table, CSelection::FromClause(std::string(where)));
}

int64_t CSQLite::Delete(std::string_view table, const CSelection& selection) {
  std::string sql = "DELETE FROM ";
  sql += table;
  if (!selection.Clause().empty()) {
    sql += " WHERE ";
    sql += selection.Clause();
  }
  sql += ";";
  ConnectionLock lock(db_);
  return RunWrite(sql, nullptr, &selection, false) ? sqlite3_changes(db_) : -1;
}

// ---- CSQLiteTransation ----

CSQLiteTransation::CSQLiteTransation(CSQLite& db)
    : db_(db.Handle()), mutex_(db_ != nullptr ? sqlite3_db_mutex(db_) : nullptr) {
  // Without a connection, the transaction records the error and takes no mutex; the destructor
  // then does nothing and Commit returns false.
  if (db_ == nullptr) {
    error_ = core::kErrorDatabase;
    return;
  }
  // The mutex is held until the destructor, so no other thread's statement runs between BEGIN and
  // the end of the transaction.
  sqlite3_mutex_enter(mutex_);
  // Autocommit off means a transaction is already open on this connection: this one joins it and
  // issues no BEGIN, End leaves COMMIT or ROLLBACK to the outer owner, and Commit then returns
  // true.
  if (sqlite3_get_autocommit(db_) == 0) {
    joined_ = true;
    return;
  }
  char* message = nullptr;
  if (sqlite3_exec(db_, "BEGIN TRANSACTION;", nullptr, nullptr, &message) != SQLITE_OK) {
    LOG(ERROR) << "DB Error :" << (message != nullptr ? message : "") << ". SQL: BEGIN TRANSACTION;";
    // With BEGIN failed, End issues ROLLBACK and Commit returns false.
    error_ = core::kErrorDatabase;
  }
  sqlite3_free(message);
}

CSQLiteTransation::~CSQLiteTransation() {
  if (db_ == nullptr) return;
  // A transaction that was never committed explicitly still commits here when no error was
  // recorded; the mutex is released only after that statement.
  End();
  sqlite3_mutex_leave(mutex_);
}

bool CSQLiteTransation::Commit() {
  if (db_ == nullptr) return false;
  // End runs once; the destructor's later call does nothing more.
  End();
  return error_ == 0;
}

void CSQLiteTransation::End() {
  if (joined_ || ended_) return;
  ended_ = true;
  const char* end = error_ == 0 ? "COMMIT;" : "ROLLBACK;";
  char* message = nullptr;
  if (sqlite3_exec(db_, end, nullptr, nullptr, &message) != SQLITE_OK) {
    LOG(ERROR) << "DB Error :" << (message != nullptr ? message : "") << ". SQL: " << end;
    // A failed COMMIT may leave the transaction open (a deferred
    // constraint): nothing of it is kept.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    error_ = core::kErrorDatabase;
  }
  sqlite3_free(message);
}

}  // namespace morvex::store
