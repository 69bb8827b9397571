#include <gtest/gtest.h>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/dml/VDBDataChangeTestUtil.h"
#include "dbengine/dml/VDBSQLDelete.h"
#include "dbengine/dml/VDBSQLUpdate.h"

namespace vdb {
namespace {

class UpdateDeleteTest : public DataChangeFixture {
 protected:
  void SetUp() override {
    DataChangeFixture::SetUp();
    db = NewFileDatabase("upd.vdb", "UPD");
  }
  void TearDown() override {
    runner.reset();
    db.reset();
    DataChangeFixture::TearDown();
  }
  // t(id, a, b, m memo) with the rows (id, a, b) in the engine and in SQLite.
  void MakeT(SqlitePeer& sqlite, const std::vector<std::string>& rows, TVDBDatabase* database = nullptr) {
    TVDBDatabase& d = database != nullptr ? *database : *db;
    ASSERT_EQ(ExecCode(d, "CREATE TABLE t (id integer, a integer, b varchar(10), m memo)"), 0);
    ASSERT_TRUE(sqlite.Exec("CREATE TABLE t (id integer, a integer, b varchar(10), m text)"));
    for (const std::string& row : rows) {
      const std::string insert = "INSERT INTO t (id, a, b) VALUES (" + row + ")";
      ASSERT_EQ(ExecCode(d, insert), 0) << insert;
      ASSERT_TRUE(sqlite.Exec(insert));
    }
  }
  // The path the last statement took (it is the runner's last one).
  bool LastRunInBulk() const {
    if (auto* update = dynamic_cast<TVDBSQLUpdate*>(runner->GetQuery())) return update->GetLastRunInBulk();
    if (auto* erase = dynamic_cast<TVDBSQLDelete*>(runner->GetQuery())) return erase->GetLastRunInBulk();
    ADD_FAILURE() << "no data-change statement";
    return false;
  }
  static constexpr const char* kAll = "SELECT id, a, b, m FROM t ORDER BY id, a";
  std::unique_ptr<TVDBDatabase> db;
};

const std::vector<std::string> kRows = {"1, 0, 'p'", "2, 0, 'q'", "3, 6, 'r'", "4, NULL, 's'", "5, 0, NULL",
                                        "6, 9, 'p'", "7, 7, 'q'", "8, 0, 'r'", "9, 12, 's'", "10, 6, 't'"};

// Each statement leaves the rows SQLite's leaves and reports SQLite's changes(); the path it took
// is the bulk one exactly for constant values outside memos (NULL into a memo included).
TEST_F(UpdateDeleteTest, StatementsAgreeWithSQLite) {
  struct Step {
    const char* Sql;
    bool Bulk;
  };
  const Step steps[] = {
      {"UPDATE t SET a = 1 WHERE a = 0", true},
      {"UPDATE t SET a = a + 1 WHERE a > 5", false},
      {"UPDATE t SET b = 'x', a = NULL WHERE id < 3", true},
      {"UPDATE t SET m = 'memo' WHERE id > 7", false},
      {"UPDATE t SET m = NULL WHERE id = 9", true},
      // Every value reads the row as it was: the two columns swap.
      {"UPDATE t SET a = id, id = a WHERE id > 8", false},
      {"UPDATE t SET b = b + b WHERE b IN ('r', 's')", false},
      {"UPDATE t SET a = 5 WHERE a IS NULL OR b = 'q'", true},
      {"UPDATE t SET a = 100 WHERE id = 12345", true},
      {"DELETE FROM t WHERE a > 5", true},
      {"UPDATE t SET a = 7", true},
      {"DELETE FROM t WHERE b IS NULL", true},
      {"DELETE FROM t", true},
  };
  SqlitePeer sqlite;
  MakeT(sqlite, kRows);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Sql);
    ASSERT_EQ(ExecCode(*db, step.Sql), 0) << ExecText(*db, step.Sql);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(LastRunInBulk(), step.Bulk);
    ASSERT_TRUE(sqlite.Exec(std::string(step.Sql) == "UPDATE t SET b = b + b WHERE b IN ('r', 's')"
                                ? "UPDATE t SET b = b || b WHERE b IN ('r', 's')"
                                : step.Sql));
    EXPECT_EQ(Affected(), SqliteChanges(sqlite));
    EXPECT_EQ(Select(*db, kAll), sqlite.Query(kAll));
  }
}

// SET a = a + 1 WHERE a > 5 changes each row once, also over an index on a (the changed rows move
// forward in the cursor's order) and with ORDER BY a; memory tables too.
TEST_F(UpdateDeleteTest, RowsMovingForwardChangeOnce) {
  const std::vector<std::string> rows = {"1, 6, 'a'", "2, 7, 'b'", "3, 6, 'c'", "4, 3, 'd'", "5, 8, 'e'",
                                         "6, 9, 'f'", "7, 7, 'g'", "8, 10, 'h'"};
  for (const bool inMemory : {false, true}) {
    for (const char* sql : {"UPDATE t SET a = a + 1 WHERE a > 5", "UPDATE t SET a = a + 1 WHERE a > 5 ORDER BY a",
                            "UPDATE t SET a = a + 2 WHERE a >= 6 ORDER BY a"}) {
      SCOPED_TRACE(std::string(sql) + (inMemory ? " memory" : " disk"));
      auto database = inMemory ? MemoryDatabase("MEMORY") : NewFileDatabase("mv.vdb", "MV");
      SqlitePeer sqlite;
      MakeT(sqlite, rows, database.get());
      auto table = TableOf(*database, u"t");
      table->AddIndex(u"ia", u"a", TIndexOptions::None);
      ASSERT_EQ(ExecCode(*database, sql), 0) << ExecText(*database, sql);
      const std::string theirs = std::string(sql).substr(0, std::string(sql).find(" ORDER BY"));
      ASSERT_TRUE(sqlite.Exec(theirs));
      EXPECT_EQ(Affected(), SqliteChanges(sqlite));
      EXPECT_EQ(Select(*database, kAll), sqlite.Query(kAll));
      ASSERT_EQ(ExecCode(*database, "DROP TABLE t"), 0);
    }
  }
}

// With record events the rows are changed one by one, each event firing once per row, also for a
// constant value; SET a = 1 WHERE a = 0 reaches every match although each changed row leaves the
// result. DELETE with events deletes row by row.
TEST_F(UpdateDeleteTest, RecordEventsForceRowByRow) {
  SqlitePeer sqlite;
  MakeT(sqlite, kRows);
  db->Open();
  int updated = 0, deleted = 0;
  db->AfterUpdateRecord = [&](TVDBDataSet*, const String& table, const TVDBArrayOfTVDBVariant&,
                              const TVDBArrayOfTVDBVariant&) {
    EXPECT_EQ(table, u"t");
    ++updated;
  };
  db->BeforeDeleteRecord = [&](TVDBDataSet*, const String&, const TVDBArrayOfTVDBVariant&, bool&) { ++deleted; };
  ASSERT_EQ(ExecCode(*db, "UPDATE t SET a = 1 WHERE a = 0"), 0);
  ASSERT_TRUE(sqlite.Exec("UPDATE t SET a = 1 WHERE a = 0"));
  EXPECT_FALSE(LastRunInBulk());
  EXPECT_EQ(updated, 4);
  EXPECT_EQ(Affected(), 4);
  ASSERT_EQ(ExecCode(*db, "DELETE FROM t WHERE a < 7"), 0);
  ASSERT_TRUE(sqlite.Exec("DELETE FROM t WHERE a < 7"));
  EXPECT_FALSE(LastRunInBulk());
  EXPECT_EQ(deleted, SqliteChanges(sqlite));
  EXPECT_EQ(Affected(), SqliteChanges(sqlite));
  EXPECT_EQ(Select(*db, kAll), sqlite.Query(kAll));
  db->AfterUpdateRecord = nullptr;
  db->BeforeDeleteRecord = nullptr;
}

// Errors with their codes; nothing is changed by any of them.
TEST_F(UpdateDeleteTest, Errors) {
  SqlitePeer sqlite;
  MakeT(sqlite, kRows);
  ASSERT_EQ(ExecCode(*db, "CREATE TABLE w (id integer); INSERT INTO w VALUES (1)"), 0);
  const struct {
    const char* Sql;
    int32_t Code;
  } cases[] = {
      {"UPDATE", 30161},
      {"UPDATE 5 SET a = 1", 30217},
      {"UPDATE t a = 1", 30220},
      {"UPDATE t SET a 1", 30221},
      {"UPDATE t SET a = 1 b = 2", 30222},
      {"UPDATE t SET a = 1,", 30223},
      {"UPDATE t SET a = WHERE id = 1", 12525},
      // A column the table lacks, on either path.
      {"UPDATE t SET x = 1", 11590},
      {"UPDATE t SET a = a + 1, x = 1", 11590},
      // A result that is a copy of the table (ORDER BY without an index, a join).
      {"UPDATE t SET a = 1 ORDER BY b", 30222},
      {"UPDATE t SET a = 1 WHERE id > 0 ORDER BY b", 12431},
      {"DELETE FROM t WHERE id > 0 ORDER BY b", 12431},
      {"DELETE FROM t, w WHERE t.id = w.id", 12431},
      {"UPDATE t SET a = 1 WHERE id > 0 ORDER BY a DESC", 12431},
      {"DELETE FROM nosuch", 0},
  };
  for (const auto& c : cases) {
    const int32_t code = ExecCode(*db, c.Sql);
    if (c.Code != 0)
      EXPECT_EQ(code, c.Code) << c.Sql << ": " << ExecText(*db, c.Sql);
    else
      EXPECT_NE(code, 0) << c.Sql;
  }
  EXPECT_EQ(ExecText(*db, "UPDATE t SET x = 1"), "Cannot find field x in table t - Native error: 11590");
  EXPECT_EQ(ExecText(*db, "DELETE FROM t WHERE id > 0 ORDER BY b"),
            "Error in SQL DELETE statement. Read-only dataset returned, TableName = t - Native error: 12431");
  EXPECT_EQ(Select(*db, kAll), sqlite.Query(kAll));
}

// A failing UPDATE outside a transaction undoes the rows it changed before the failure, as SQLite
// undoes the statement.
TEST_F(UpdateDeleteTest, FailingUpdateUndoesEarlierRows) {
  ASSERT_EQ(ExecCode(*db, "CREATE TABLE k (a integer PRIMARY KEY, n integer)"), 0);
  for (int v : {1, 3, 4}) ASSERT_EQ(ExecCode(*db, "INSERT INTO k VALUES (" + std::to_string(v) + ", 0)"), 0);
  EXPECT_NE(ErrorTextOf([&] { Exec(*db, "UPDATE k SET a = a + 1, n = 1"); }), "");
  SqlitePeer sqlite;
  ASSERT_TRUE(sqlite.Exec("CREATE TABLE k (a integer PRIMARY KEY, n integer); INSERT INTO k VALUES (1, 0), (3, 0), (4, 0)"));
  EXPECT_FALSE(sqlite.Exec("UPDATE k SET a = a + 1, n = 1"));
  EXPECT_EQ(Select(*db, "SELECT a, n FROM k ORDER BY a"), sqlite.Query("SELECT a, n FROM k ORDER BY a"));
  EXPECT_EQ(sqlite.Query("SELECT a, n FROM k ORDER BY a"), (TextRows{{"1", "0"}, {"3", "0"}, {"4", "0"}}));
}

// UPDATE db.t and DELETE FROM db.t change db's t, not the t of the query's own database.
TEST_F(UpdateDeleteTest, QualifiedTableOfAnotherDatabase) {
  auto other = NewFileDatabase("other.vdb", "OTHER");
  SqlitePeer mine, theirs;
  MakeT(mine, {"1, 1, 'a'", "2, 2, 'b'"});
  MakeT(theirs, {"1, 1, 'a'", "2, 2, 'b'"}, other.get());
  ASSERT_EQ(ExecCode(*db, "UPDATE OTHER.t SET a = 9 WHERE id = 1"), 0) << ExecText(*db, "UPDATE OTHER.t SET a = 9");
  ASSERT_EQ(ExecCode(*db, "UPDATE OTHER.t o SET b = 'z' WHERE o.id = 2"), 0);
  ASSERT_EQ(ExecCode(*db, "DELETE FROM OTHER.t WHERE id = 2"), 0);
  EXPECT_EQ(Select(*db, kAll), (TextRows{{"1", "1", "a", std::nullopt}, {"2", "2", "b", std::nullopt}}));
  EXPECT_EQ(Select(*other, kAll), (TextRows{{"1", "9", "a", std::nullopt}}));
}

// Prepared statements with parameters run again with new values: the SET values, the WHERE
// conditions and the DELETE conditions all take them.
TEST_F(UpdateDeleteTest, ParametersKeepThePreparedStatement) {
  SqlitePeer sqlite;
  MakeT(sqlite, kRows);
  Exec(*db, "UPDATE t SET a = :v + id WHERE id = :k", {{"v", 100}, {"k", 1}});
  EXPECT_EQ(Affected(), 1);
  Reexec({{"v", 200}, {"k", 2}});
  EXPECT_EQ(Affected(), 1);
  Reexec({{"v", 300}, {"k", 777}});
  EXPECT_EQ(Affected(), 0);
  ASSERT_TRUE(sqlite.Exec("UPDATE t SET a = 100 + id WHERE id = 1; UPDATE t SET a = 200 + id WHERE id = 2"));
  EXPECT_EQ(Select(*db, kAll), sqlite.Query(kAll));
  Exec(*db, "DELETE FROM t WHERE a < :lim", {{"lim", 5}});
  ASSERT_TRUE(sqlite.Exec("DELETE FROM t WHERE a < 5"));
  EXPECT_EQ(Affected(), SqliteChanges(sqlite));
  Reexec({{"lim", 10}});
  ASSERT_TRUE(sqlite.Exec("DELETE FROM t WHERE a < 10"));
  EXPECT_EQ(Affected(), SqliteChanges(sqlite));
  EXPECT_EQ(Select(*db, kAll), sqlite.Query(kAll));
}

// Memory tables: UPDATE MEMORY t and DELETE FROM MEMORY t.
TEST_F(UpdateDeleteTest, MemoryTables) {
  auto memory = MemoryDatabase("MEMORY");
  SqlitePeer sqlite;
  MakeT(sqlite, kRows, memory.get());
  ASSERT_EQ(ExecCode(*db, "UPDATE MEMORY t SET a = a * 2 WHERE b = 'p'"), 0) << ExecText(*db, "UPDATE MEMORY t SET a = 1");
  ASSERT_EQ(ExecCode(*db, "DELETE FROM MEMORY t WHERE a = 0"), 0);
  ASSERT_TRUE(sqlite.Exec("UPDATE t SET a = a * 2 WHERE b = 'p'; DELETE FROM t WHERE a = 0"));
  EXPECT_EQ(Select(*memory, kAll), sqlite.Query(kAll));
}

}  // namespace
}  // namespace vdb
