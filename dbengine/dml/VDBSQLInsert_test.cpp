#include <gtest/gtest.h>

#include "dbengine/components/VDBSession.h"
#include "dbengine/dml/VDBDataChangeTestUtil.h"
#include "dbengine/dml/VDBSQLInsert.h"

namespace vdb {
namespace {

class InsertTest : public DataChangeFixture {
 protected:
  void SetUp() override {
    DataChangeFixture::SetUp();
    db = NewFileDatabase("ins.vdb", "INS");
  }
  void TearDown() override {
    runner.reset();
    db.reset();
    DataChangeFixture::TearDown();
  }
  std::unique_ptr<TVDBDatabase> db;
};

// The VALUES and SELECT forms leave what SQLite's INSERT leaves, with the same rows affected.
TEST_F(InsertTest, FormsAgreeWithSQLite) {
  struct Case {
    const char* Ours;
    const char* Sqlite;  // nullptr: the same text
  };
  const Case cases[] = {
      {"INSERT INTO t (a, b) VALUES (1, 'x')", nullptr},
      {"INSERT INTO t VALUES (2, 'y', 20)", nullptr},
      {"INSERT INTO t (c, a) VALUES (30, 3)", nullptr},
      {"INSERT INTO t (b) VALUES (NULL)", nullptr},
      {"INSERT INTO t (a, b, c) VALUES (4 * 2 + 1, 'q' + 'r', -5)", "INSERT INTO t (a, b, c) VALUES (4 * 2 + 1, 'q' || 'r', -5)"},
      // One row with no value set.
      {"INSERT INTO t", "INSERT INTO t DEFAULT VALUES"},
      // The query's surplus columns are not copied.
      {"INSERT INTO u SELECT a, b, c, a + 100 FROM t WHERE a IS NOT NULL", "INSERT INTO u SELECT a, b, c FROM t WHERE a IS NOT NULL"},
      {"INSERT INTO u (c, a) SELECT a, c FROM t WHERE c IS NOT NULL", nullptr},
      {"INSERT INTO u (a) SELECT a FROM t WHERE a > 100", nullptr},
  };
  SqlitePeer sqlite;
  for (const char* create : {"CREATE TABLE t (a integer, b varchar(10), c integer)",
                             "CREATE TABLE u (a integer, b varchar(10), c integer)"}) {
    ASSERT_EQ(ExecCode(*db, create), 0);
    ASSERT_TRUE(sqlite.Exec(create));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ours);
    ASSERT_EQ(ExecCode(*db, c.Ours), 0) << ExecText(*db, c.Ours);
    EXPECT_EQ(result, nullptr);
    ASSERT_TRUE(sqlite.Exec(c.Sqlite != nullptr ? c.Sqlite : c.Ours));
    EXPECT_EQ(Affected(), SqliteChanges(sqlite));
    for (const char* table : {"t", "u"}) {
      const std::string order = std::string("SELECT * FROM ") + table + " ORDER BY a, b, c";
      EXPECT_EQ(Select(*db, order), sqlite.Query(order)) << table;
    }
  }
}

// Grammar errors, each with its code; the text of the mended ones.
TEST_F(InsertTest, GrammarErrors) {
  ASSERT_EQ(ExecCode(*db, "CREATE TABLE t (a integer, b varchar(10))"), 0);
  const struct {
    const char* Sql;
    int32_t Code;
  } cases[] = {
      {"INSERT", 30205},
      {"INSERT t VALUES (1)", 30206},
      {"INSERT INTO t (1) VALUES (1)", 2156},
      {"INSERT INTO t (a b) VALUES (1)", 30212},
      {"INSERT INTO t (a, b)", 30213},
      {"INSERT INTO t VALUES 1", 30214},
      // A "(" left open is the lexer's error.
      {"INSERT INTO t VALUES (1,", 30059},
      {"INSERT INTO t VALUES ()", 30357},
      // The number of values must match the named columns.
      {"INSERT INTO t (b) VALUES (1, 2)", 30207},
      {"INSERT INTO t (a, b) VALUES (1)", 30207},
      // A token other than "," or ")" after a value is no separator.
      {"INSERT INTO t VALUES (1 'x')", 30212},
      {"INSERT INTO t VALUES (1; 2)", 30212},
      // More values than the table has fields.
      {"INSERT INTO t VALUES (1, 'x', 3)", 30207},
  };
  for (const auto& c : cases) EXPECT_EQ(ExecCode(*db, c.Sql), c.Code) << c.Sql;
  EXPECT_EQ(ExecText(*db, "INSERT INTO t (b) VALUES (1, 2)"),
            "Error - different lists length. L1 = 1, L2 = 2 - Native error: 30207");
  const std::string text = ExecText(*db, "INSERT INTO t VALUES (1 'x')");
  EXPECT_EQ(text.rfind("')' or ',' symbol expected, but 'x' found at line 1, column 25", 0), 0u) << text;
  EXPECT_TRUE(Rows(*db, u"t").empty());
}

// A parameter without a value: 30356 naming the column and its SQL type; nothing is inserted. With
// values the prepared statement inserts again, and NULL is stored as such.
TEST_F(InsertTest, Parameters) {
  ASSERT_EQ(ExecCode(*db, "CREATE TABLE t (a integer, b largeint)"), 0);
  const char* insert = "INSERT INTO t (a, b) VALUES (:x, :y)";
  EXPECT_EQ(ExecCode(*db, insert, {{"x", 1}, {"y", std::nullopt}}), 30356);
  const std::string undefined = ErrorTextOf([&] { Exec(*db, "INSERT INTO t (a, b) VALUES (1, :y)", {{"y", std::nullopt}}); });
  EXPECT_EQ(undefined, "Parameter Value undefined (FieldName='b', Type='SIGNEDINT64') - Native error: 30356");
  EXPECT_TRUE(Rows(*db, u"t").empty());
  ASSERT_EQ(ExecCode(*db, insert, {{"x", 1}, {"y", 5000000000}}), 0);
  Reexec({{"x", 2}, {"y", -7}});
  EXPECT_EQ(Affected(), 1);
  EXPECT_EQ(Rows(*db, u"t"), (TextRows{{"1", "5000000000"}, {"2", "-7"}}));
}

// A row of INSERT ... SELECT that the target refuses gives 11350 with the copy log; the other rows
// stay appended (SQLite's INSERT aborts as a whole instead).
TEST_F(InsertTest, RefusedRowOfSelect) {
  ASSERT_EQ(ExecCode(*db, "CREATE TABLE src (a integer)"), 0);
  ASSERT_EQ(ExecCode(*db, "CREATE TABLE dst (a integer PRIMARY KEY)"), 0);
  ASSERT_EQ(ExecCode(*db, "INSERT INTO dst VALUES (3)"), 0);
  for (int v : {1, 2, 3, 4}) ASSERT_EQ(ExecCode(*db, "INSERT INTO src VALUES (" + std::to_string(v) + ")"), 0);
  const std::string text = ExecText(*db, "INSERT INTO dst SELECT a FROM src ORDER BY a");
  EXPECT_EQ(text.rfind("Error - INSERT from SELECT failed, table name = dst, error log: ", 0), 0u) << text;
  EXPECT_NE(text.find("Native error: 11350"), std::string::npos);
  EXPECT_EQ(Select(*db, "SELECT a FROM dst ORDER BY a"), (TextRows{{"1"}, {"2"}, {"3"}, {"4"}}));

  SqlitePeer sqlite;
  ASSERT_TRUE(sqlite.Exec("CREATE TABLE src (a integer); CREATE TABLE dst (a integer PRIMARY KEY);"
                          "INSERT INTO dst VALUES (3); INSERT INTO src VALUES (1), (2), (3), (4)"));
  EXPECT_FALSE(sqlite.Exec("INSERT INTO dst SELECT a FROM src ORDER BY a"));
  EXPECT_EQ(sqlite.Query("SELECT a FROM dst"), (TextRows{{"3"}}));
}

// A script ending in INSERT returns no cursor and sums the rows of its commands; an error in its
// third command keeps the first two's effects.
TEST_F(InsertTest, Scripts) {
  ASSERT_EQ(ExecCode(*db, "CREATE TABLE t (a integer NOT NULL)"), 0);
  ASSERT_EQ(ExecCode(*db, "INSERT INTO t VALUES (1); INSERT INTO t SELECT a + 1 FROM t; INSERT INTO t SELECT a + 10 FROM t"), 0);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(Affected(), 1 + 1 + 2);
  // The third command's row is refused by the table (the component's error passes on).
  EXPECT_NE(ErrorTextOf([&] { Exec(*db, "INSERT INTO t VALUES (5); INSERT INTO t VALUES (6); INSERT INTO t VALUES (NULL); INSERT INTO t VALUES (8)"); })
                .find("cannot be null"),
            std::string::npos);
  EXPECT_EQ(Select(*db, "SELECT a FROM t ORDER BY a"), (TextRows{{"1"}, {"2"}, {"5"}, {"6"}, {"11"}, {"12"}}));
}

// Values of every kind of field: dates and times, bytes, BLOBs, memos in their own character form,
// 64-bit integers, NULL.
TEST_F(InsertTest, ValuesIntoEveryKindOfField) {
  ASSERT_EQ(ExecCode(*db, "CREATE TABLE t (id integer, d date, tm time, dt timestamp, by bytes(4), bl blob, "
                          "m memo, wm widememo, l largeint, s varchar(20), w widestring(20))"), 0);
  ASSERT_EQ(ExecCode(*db, "INSERT INTO t VALUES (1, '2024-02-29', '13:45:10', '2001-12-31 23:59:58', 'ab', 'blob', "
                          "'caf\xC3\xA9', '\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1', 9000000000, 'text', "
                          "'\xCE\xB1\xCE\xB2')"), 0) << ExecText(*db, "");
  ASSERT_EQ(ExecCode(*db, "INSERT INTO t (id, m, bl, l) VALUES (2, NULL, NULL, -9000000000)"), 0);
  auto table = TableOf(*db, u"t");
  table->Open();
  table->First();
  EXPECT_EQ(table->FieldByName(u"d").GetAsString(), u"2024-02-29");
  EXPECT_EQ(table->FieldByName(u"l").GetAsLargeInt(), 9000000000);
  auto& memo = static_cast<TBlobField&>(table->FieldByName(u"m"));
  // The memo holds the 8-bit form: four bytes, the last one 0xE9.
  EXPECT_EQ(memo.GetAsBytes(), (std::vector<uint8_t>{'c', 'a', 'f', 0xE9}));
  EXPECT_EQ(memo.GetAsString(), u"caf\u00E9");
  EXPECT_EQ(table->FieldByName(u"wm").GetAsString(), u"\u03A9\u03BC\u03AD\u03B3\u03B1");
  EXPECT_EQ(static_cast<TBlobField&>(table->FieldByName(u"bl")).GetAsBytes(), (std::vector<uint8_t>{'b', 'l', 'o', 'b'}));
  EXPECT_EQ(table->FieldByName(u"w").GetAsString(), u"\u03B1\u03B2");
  table->Next();
  EXPECT_TRUE(table->FieldByName(u"m").GetIsNull());
  EXPECT_TRUE(table->FieldByName(u"bl").GetIsNull());
  EXPECT_EQ(table->FieldByName(u"l").GetAsLargeInt(), -9000000000);
  table->Close();
}

// A prepared INSERT run again after another session changed the table's definitions takes the new
// ones (made through a database component of another session): added and dropped columns, a renamed column, a new and a dropped unique index, the table
// dropped and made again under the same name; on a disk database and on "MEMORY". Between two
// changes the statement runs twice, so that an unchanged table is opened again too.
TEST_F(InsertTest, APreparedInsertSeesDefinitionChangesBetweenRuns) {
  struct Step {
    const char* Change;  // run by the other session before the insert (nullptr: none)
    int64_t Value;       // :a of the insert
    bool Accepted;       // whether the insert goes through
  };
  const Step steps[] = {
      {nullptr, 1, true},
      {nullptr, 2, true},
      {"ALTER TABLE t ADD (c integer)", 3, true},
      {nullptr, 4, true},
      // The insert names b: it has none now.
      {"ALTER TABLE t DROP b", 5, false},
      {"ALTER TABLE t RENAME c TO b", 5, true},
      {"CREATE UNIQUE INDEX ia ON t (a)", 5, false},
      {nullptr, 6, true},
      {"DROP INDEX t.ia", 6, true},
      {"DROP TABLE t", 8, false},
      {"CREATE TABLE t (b varchar(5), a integer, x integer)", 9, true},
      {nullptr, 10, true},
  };
  const std::string insert = "INSERT INTO t (a, b) VALUES (:a, :a * 10)";
  // What t holds before it is dropped (b was c from the third step on) and at the end (field order
  // b, a, x).
  const TextRows beforeDrop = {{"0", std::nullopt}, {"1", std::nullopt}, {"2", std::nullopt}, {"3", std::nullopt},
                               {"4", std::nullopt}, {"5", "50"},         {"6", "60"},         {"6", "60"}};
  const TextRows atEnd = {{"90", "9", std::nullopt}, {"100", "10", std::nullopt}};

  auto session = std::make_unique<TVDBSession>(nullptr);
  session->SetSessionName("Other");
  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "MEMORY" : "disk");
    std::unique_ptr<TVDBDatabase> own = memory ? MemoryDatabase("MEMORY") : nullptr;
    TVDBDatabase& target = memory ? *own : *db;
    // The same database through a component of another session.
    TVDBDatabase other(nullptr);
    other.SetSessionName("Other");
    if (memory) {
      other.SetInMemory(true);
      other.SetDatabaseName("MEMORY");
    } else {
      other.SetDatabaseFileName(folder.Name("ins.vdb"));
      other.SetDatabaseName("OTHER");
    }
    auto change = [&](const char* sql) {
      return CodeOf([&] {
        TVDBSQLDatabaseParams params = ParamsOf(other);
        params.SessionName = "Other";
        TVDBLocalSQLProcessor script(params, false);
        script.PrepareStatement(platform::Utf8ToUtf16(sql));
        script.OpenQuery(nullptr);
      });
    };
    ASSERT_EQ(change("CREATE TABLE t (a integer, b integer)"), 0);
    EXPECT_EQ(ColumnNames(target, u"t"), (std::vector<std::string>{"a", "b"}));
    Exec(target, insert, {{"a", 0}});
    ASSERT_EQ(Affected(), 1);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.Change != nullptr ? step.Change : "(no change)");
      if (step.Change != nullptr) {
        if (std::string(step.Change) == "DROP TABLE t") {
          EXPECT_EQ(Rows(target, u"t"), beforeDrop);
        }
        ASSERT_EQ(change(step.Change), 0);
      }
      std::string error;
      try {
        Reexec({{"a", step.Value}});
      } catch (const platform::Exception& e) {
        error = platform::Utf16ToUtf8(e.Message());
      }
      EXPECT_EQ(error.empty(), step.Accepted) << error;
      if (step.Accepted) {
        EXPECT_EQ(Affected(), 1);
      }
    }
    runner.reset();
    EXPECT_EQ(Rows(target, u"t"), atEnd);
    ASSERT_EQ(change("DROP TABLE t"), 0);
    other.Close();
  }
}

// AssignVariantToField without a value raises 30359.
TEST(AssignVariantToField, NoValue) {
  TField field(u"f", ftInteger);
  EXPECT_EQ(CodeOf([&] { AssignVariantToField(nullptr, &field); }), 30359);
}

}  // namespace
}  // namespace vdb
