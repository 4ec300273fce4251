/*
 * Exercises the CSQLite wrapper on the fixture's database. CContentValues and CSelection feed
 * Update, Insert and Query, and the cursor that comes back is read by index or by the column names
 * given to Query. The tests fix the order in which arguments are bound, how long a cursor stays
 * usable, the insert conflict modes, reuse of prepared statements across inserts of different
 * shapes, nested transactions, and waiting on another connection's write lock.
 */
#include "store/SQLite.h"

#include <gtest/gtest.h>

#include <thread>

#include "store/StoreFixture.h"
#include "support/LogCapture.h"

namespace morvex::store {
namespace {

class SQLiteTest : public StoreFixture {};

TEST_F(SQLiteTest, UpdateBindsValuesBeforeSelectionArgumentsAndWritesExpressions) {
  ASSERT_TRUE(Db().Exec("INSERT INTO File (id, tree_id, path, status, usn, local_clock) VALUES (1, 1, '/a', 0, 0, 4)"));
  ASSERT_TRUE(Db().Exec("INSERT INTO File (id, tree_id, path, status, usn, local_clock) VALUES (2, 1, '/b', 0, 0, 4)"));
  CContentValues values;
  // Update binds the SET values first and the selection's ? arguments after them. The expression
  // is written as SQL, not bound as text, so /b goes from local_clock 4 to 5 and /a is left alone.
  values.PutInt("status", 1).PutInt64("usn", 1234567890123LL).PutExpression("local_clock", "local_clock+1");
  CSelection selection("tree_id = ? AND path = ? ");
  selection.AddInt(1).AddString("/b");
  // The return is the count of changed rows: here only /b matches tree_id 1 and path /b.
  EXPECT_EQ(Db().Update("File", values, selection), 1);

  auto row = Db().Query("File", {"status", "usn", "local_clock"}, "path = '/b'");
  ASSERT_TRUE(row && row->MoveToNext());
  EXPECT_EQ(row->GetInt(0), 1);
  EXPECT_EQ(row->GetInt64(1), 1234567890123LL);
  EXPECT_EQ(row->GetInt(2), 5);
  EXPECT_FALSE(row->MoveToNext());
  EXPECT_TRUE(row->IsEnd());
  EXPECT_EQ(Db().Update("File", values, "path = '/none'"), 0);  // no row is not an error
}

TEST_F(SQLiteTest, ACursorOutlivesTheSelectionThatCarriedItsArguments) {
  ASSERT_TRUE(Db().Exec("INSERT INTO Tree (tree_uuid, tree_root) VALUES ('a-long-tree-uuid-beyond-small-string', '/a')"));
  // The CSelection is a temporary that dies at the end of this statement. Its argument is longer
  // than a small-string buffer, so it lives on the heap, and the cursor must still read it
  // correctly when stepped later.
  auto cursor = Db().Query("Tree", {"tree_root"},
                           CSelection("tree_uuid = ? ").AddString("a-long-tree-uuid-beyond-small-string"), "");
  std::string overwrite(64, 'x');  // reuse the freed memory
  ASSERT_TRUE(cursor && cursor->MoveToNext());
  EXPECT_EQ(cursor->GetString(0), "/a");
}

TEST_F(SQLiteTest, ColumnsReadByNameFollowTheQuerysColumnList) {
  ASSERT_TRUE(Db().Exec("INSERT INTO Tree (id, tree_uuid, tree_root) VALUES (7, 'u', '/r')"));
  // The columns come in a different order from the table, and one is an expression. Name lookups
  // therefore map through this list: "id" is index 2, and "MAX(id)" is found by its exact text.
  auto row = Db().Query("Tree", {"tree_root", "MAX(id)", "id", "tree_uuid"}, "");
  ASSERT_TRUE(row && row->MoveToNext());
  EXPECT_EQ(row->GetString("tree_uuid"), "u");
  EXPECT_EQ(row->GetString("tree_root"), "/r");
  EXPECT_EQ(row->GetInt("id"), 7);
  EXPECT_EQ(row->GetInt64("MAX(id)"), 7);
  EXPECT_FALSE(row->IsNull("id"));
  EXPECT_EQ(row->ColumnIndex("id"), 2);
}

TEST_F(SQLiteTest, ConflictModesOfInsert) {
  test::LogCapture log;
  CContentValues values;
  values.PutString("name", "Token").PutWString("value", u"first");
  EXPECT_GT(Db().Insert("Config", values, kConflictNone), 0);
  // With kConflictNone, a second identical row breaks a constraint on Config. Insert returns -1
  // and logs the failed SQL at info level.
  EXPECT_EQ(Db().Insert("Config", values, kConflictNone), -1);
  EXPECT_TRUE(log.Has(google::GLOG_INFO, "abort insert due to constraint: SQL: INSERT INTO Config"));
  EXPECT_EQ(Db().Insert("Config", values, kConflictIgnore), 0);  // ignored: no new row id
  CContentValues replacement;
  replacement.PutString("name", "Token").PutString("value", "second");
  // Replace gives a positive row id and leaves a single Token row, as the read below shows: one
  // row whose value is "second".
  EXPECT_GT(Db().Insert("Config", replacement, kConflictReplace), 0);
  EXPECT_EQ(Db().Insert("Config", replacement, 7), -1);  // unknown mode: no statement

  auto all = Db().Query("Config", {"name", "value"}, "");
  ASSERT_TRUE(all && all->MoveToNext());
  EXPECT_EQ(all->GetString(1), "second");
  // GetWString reads the same text column as UTF-16, the form PutWString takes when writing.
  EXPECT_EQ(all->GetWString(1), u"second");
  EXPECT_FALSE(all->MoveToNext());
}

// Inserts of two shapes, one with an expression between its values, in
// turns: each shape's statement is prepared once and reused, and every row
// gets its own values in their own columns.
TEST_F(SQLiteTest, InsertsOfTwoShapesInTurnsEachWriteTheirOwnValues) {
  struct Row {
    const char* path;
    bool withExpression;
    int32_t status;
    int64_t usn;
  };
  // Rows alternate with and without the expression, and the expression sits between path and
  // status. If a reused statement of one shape bound values by the other shape's positions, status
  // and usn would land in the wrong columns.
  const Row rows[] = {{"/a", true, 1, 10}, {"/b", false, 0, 20}, {"/c", true, 0, 30}, {"/d", false, 1, 40}};
  for (const Row& row : rows) {
    CContentValues values;
    values.PutInt("tree_id", 1).PutString("path", row.path);
    if (row.withExpression) values.PutExpression("local_clock", "2+3");
    values.PutInt("status", row.status).PutInt64("usn", row.usn);
    EXPECT_GT(Db().Insert("File", values, kConflictNone), 0) << row.path;
  }
  // An empty selection ordered by path reads the rows back in the order of the array above.
  auto read = Db().Query("File", {"path", "status", "usn", "local_clock"}, CSelection(), "path");
  ASSERT_TRUE(read);
  for (const Row& row : rows) {
    ASSERT_TRUE(read->MoveToNext());
    EXPECT_EQ(read->GetString("path"), row.path);
    EXPECT_EQ(read->GetInt("status"), row.status) << row.path;
    EXPECT_EQ(read->GetInt64("usn"), row.usn) << row.path;
    if (row.withExpression) {
      EXPECT_EQ(read->GetInt("local_clock"), 5) << row.path;
    }
  }
  EXPECT_FALSE(read->MoveToNext());
}

TEST_F(SQLiteTest, TransactionCommitsEvenWhenAStatementInsideFails) {
  {
    // The outer transaction starts with error 0. A failed statement inside it does not roll it
    // back, and its destructor commits both Usn rows when the scope ends.
    CSQLiteTransation transaction(Db());
    EXPECT_EQ(transaction.Error(), 0u);
    ASSERT_TRUE(Db().Exec("INSERT INTO Usn VALUES ('a', 1)"));
    EXPECT_FALSE(Db().Exec("INSERT INTO NoSuchTable VALUES (1)"));
    {
      CSQLiteTransation nested(Db());  // joins: its end must not roll back the outer work
    }
    ASSERT_TRUE(Db().Exec("INSERT INTO Usn VALUES ('b', 1)"));
  }
  // Both rows survive the failed insert and the nested transaction's end: 'a' and 'b' make 2.
  EXPECT_EQ(Count(uris::Usn()), 2);
}

TEST_F(SQLiteTest, AWriterWaitsForAnotherProcessesLockInsteadOfFailing) {
  // A second connection (as another process would) holds the write lock
  // for a moment; the service's write waits for it.
  CSQLite other;
  ASSERT_TRUE(other.Open(DbPath()));
  // BEGIN IMMEDIATE makes the second connection take the write lock at once. The releaser commits
  // after 300 ms, so the insert below succeeds only if the service's connection waits at least
  // that long instead of returning busy.
  ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE"));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.Exec("COMMIT");
  });
  CContentValues values;
  values.PutString("device_uuid", "x").PutInt64("next_usn", 1);
  EXPECT_GT(Db().Insert("Usn", values, kConflictNone), 0);
  // The join must come before the test returns, since the thread uses other by reference.
  releaser.join();
}

}  // namespace
}  // namespace morvex::store
