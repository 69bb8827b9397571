#include <gtest/gtest.h>

#include <string>

#include "dbengine/ddl/VDBDDLTestUtil.h"

namespace vdb {
namespace {

class AlterTableTest : public DDLFixture {
 protected:
  // t(a integer, b varchar(10), c integer) with three rows, in the engine and in SQLite.
  void MakeTable(TVDBDatabase& database, SqlitePeer& sqlite) {
    const char* create = "CREATE TABLE t (a integer, b varchar(10), c integer)";
    ASSERT_EQ(CodeOfRun(database, create), 0);
    ASSERT_TRUE(sqlite.Exec(create));
    for (const Values& row : {Values{{"a", "1"}, {"b", "one"}, {"c", "10"}}, Values{{"a", "2"}, {"b", "two"}},
                              Values{{"a", "3"}, {"c", "30"}}}) {
      ASSERT_TRUE(Insert(database, u"t", row));
      ASSERT_TRUE(sqlite.Insert("t", row));
    }
  }
  using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // The two roads of a script: the SQL runner directly, and a query component's ExecSQL.
  struct Road {
    const char* Name;
    void (*Run)(TVDBDatabase&, const std::string&);
  };
  static constexpr Road kRoads[] = {{"runner", &Run}, {"query component", &RunThroughQuery}};
};

// ADD, DROP and RENAME COLUMN, RENAME TO and EMPTY TABLE leave what SQLite's statements leave.
TEST_F(AlterTableTest, ChangesAgreeWithSQLite) {
  struct Step {
    const char* Ours;
    const char* Sqlite;
    const char* Table;  // the table afterwards
  };
  const Step steps[] = {
      {"ALTER TABLE t ADD (d integer DEFAULT 5)", "ALTER TABLE t ADD COLUMN d integer DEFAULT 5", "t"},
      {"ALTER TABLE t ADD COLUMN (e varchar(4) DEFAULT 'ee', f integer)", "ALTER TABLE t ADD COLUMN e varchar(4) DEFAULT 'ee'; ALTER TABLE t ADD COLUMN f integer", "t"},
      {"ALTER TABLE t DROP COLUMN (c, f)", "ALTER TABLE t DROP COLUMN c; ALTER TABLE t DROP COLUMN f", "t"},
      {"ALTER TABLE t DROP e", "ALTER TABLE t DROP COLUMN e", "t"},
      {"ALTER TABLE t RENAME b TO bb", "ALTER TABLE t RENAME COLUMN b TO bb", "t"},
      {"ALTER TABLE t RENAME COLUMN bb TO b2", "ALTER TABLE t RENAME COLUMN bb TO b2", "t"},
      {"ALTER TABLE t RENAME TO u", "ALTER TABLE t RENAME TO u", "u"},
      {"RENAME TABLE u TO v", "ALTER TABLE u RENAME TO v", "v"},
      {"EMPTY TABLE v", "DELETE FROM v", "v"},
  };
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto database = inMemory ? MemoryDatabase("MEMORY") : NewFileDatabase("a.vdb", "A");
    SqlitePeer sqlite;
    MakeTable(*database, sqlite);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.Ours);
      ASSERT_EQ(CodeOfRun(*database, step.Ours), 0) << ErrorTextOf([&] { Run(*database, step.Ours); });
      ASSERT_TRUE(sqlite.Exec(step.Sqlite));
      const String table = platform::Utf8ToUtf16(step.Table);
      EXPECT_EQ(ColumnNames(*database, table), sqlite.ColumnNames(step.Table));
      EXPECT_EQ(Rows(*database, table), sqlite.Query(std::string("SELECT * FROM ") + step.Table + " ORDER BY a"));
    }
    EXPECT_FALSE(database->TableExists(u"t"));
    EXPECT_EQ(CodeOfRun(*database, "DROP TABLE v"), 0);
  }
}

// MODIFY changes only what it writes: the type and size, the default and NOT NULL staying.
TEST_F(AlterTableTest, ModifyKeepsDefaultAndNotNull) {
  auto database = NewFileDatabase("m.vdb", "M");
  ASSERT_EQ(CodeOfRun(*database, "CREATE TABLE t (id integer, c varchar(20) NOT NULL DEFAULT 'dflt')"), 0);
  ASSERT_TRUE(Insert(*database, u"t", {{"id", "1"}, {"c", "kept"}}));
  ASSERT_EQ(CodeOfRun(*database, "ALTER TABLE t MODIFY (c varchar(40))"), 0);
  auto table = TableOf(*database, u"t");
  table->Open();
  const TVDBAdvFieldDef& c = *table->GetAdvFieldDefs().GetDef(1);
  EXPECT_EQ(c.DataType, aftString);
  EXPECT_EQ(c.Size, 40);
  EXPECT_TRUE(c.Required);
  EXPECT_EQ(c.DefaultValue().GetAsString(), "dflt");
  table->Close();
  EXPECT_EQ(Rows(*database, u"t"), (std::vector<TextRow>{{"1", "kept"}}));
  ASSERT_TRUE(Insert(*database, u"t", {{"id", "2"}, {"c", std::string(40, 'z')}}));
  ASSERT_TRUE(Insert(*database, u"t", {{"id", "3"}}));
  EXPECT_FALSE(Insert(*database, u"t", {{"id", "4"}, {"c", std::nullopt}}));
  EXPECT_EQ(Rows(*database, u"t").back(), (TextRow{"3", "dflt"}));
  // A missing column: 30265 holding 30259 with table and column.
  const std::string text = ErrorTextOf([&] { Run(*database, "ALTER TABLE t MODIFY (x integer)"); });
  EXPECT_EQ(CodeOfRun(*database, "ALTER TABLE t MODIFY (x integer)"), 30265);
  EXPECT_NE(text.find("Field 't.x' not found - Native error: 30259"), std::string::npos) << text;
  // The comment alone, through the session.
  ASSERT_EQ(CodeOfRun(*database, "ALTER TABLE t MODIFY COMMENT 'about t'"), 0);
  table->Open();
  EXPECT_EQ(table->GetComment(), u"about t");
  table->Close();
}

// ADD PRIMARY KEY and ADD CONSTRAINT k PRIMARY KEY give the table that key; a duplicate then
// refused. A foreign key is added and dropped by name.
TEST_F(AlterTableTest, KeysAndConstraints) {
  auto database = NewFileDatabase("k.vdb", "K");
  ASSERT_EQ(CodeOfRun(*database, "CREATE TABLE p (id integer, n integer)"), 0);
  ASSERT_TRUE(Insert(*database, u"p", {{"id", "1"}}));
  ASSERT_EQ(CodeOfRun(*database, "ALTER TABLE p ADD CONSTRAINT pk_p PRIMARY KEY (id)"), 0);
  auto table = TableOf(*database, u"p");
  table->Open();
  ASSERT_EQ(table->GetIndexDefs().GetCount(), 1);
  EXPECT_EQ(table->GetIndexDefs().GetItem(0).Name, u"pk_p");
  EXPECT_NE(table->GetIndexDefs().GetItem(0).Options & TIndexOptions::ixPrimary, TIndexOptions::None);
  table->Close();
  EXPECT_FALSE(Insert(*database, u"p", {{"id", "1"}}));
  EXPECT_TRUE(Insert(*database, u"p", {{"id", "2"}}));

  ASSERT_EQ(CodeOfRun(*database, "CREATE TABLE q (id integer, n integer)"), 0);
  ASSERT_EQ(CodeOfRun(*database, "ALTER TABLE q ADD PRIMARY KEY (id DESC)"), 0);
  ASSERT_EQ(CodeOfRun(*database, "CREATE TABLE ch (pid integer)"), 0);
  ASSERT_EQ(CodeOfRun(*database, "ALTER TABLE ch ADD CONSTRAINT fk_ch FOREIGN KEY (pid) REFERENCES p"), 0);
  EXPECT_FALSE(Insert(*database, u"ch", {{"pid", "9"}}));
  EXPECT_TRUE(Insert(*database, u"ch", {{"pid", "2"}}));
  ASSERT_EQ(CodeOfRun(*database, "ALTER TABLE ch DROP CONSTRAINT fk_ch"), 0);
  EXPECT_TRUE(Insert(*database, u"ch", {{"pid", "9"}}));
  EXPECT_EQ(CodeOfRun(*database, "ALTER TABLE ch DROP CONSTRAINT fk_ch"), 30265);
  // UNIQUE on an added column: a unique index.
  ASSERT_EQ(CodeOfRun(*database, "ALTER TABLE q ADD (u integer UNIQUE)"), 0)
      << ErrorTextOf([&] { Run(*database, "ALTER TABLE q ADD (u integer UNIQUE)"); });
  EXPECT_TRUE(Insert(*database, u"q", {{"id", "1"}, {"u", "5"}}));
  EXPECT_FALSE(Insert(*database, u"q", {{"id", "2"}, {"u", "5"}}));
}

// EMPTY TABLE of a missing table: 12457; with IF EXISTS nothing happens.
TEST_F(AlterTableTest, EmptyTableOfAMissingTable) {
  auto database = NewFileDatabase("e.vdb", "E");
  EXPECT_EQ(CodeOfRun(*database, "EMPTY TABLE nosuch"), 12457);
  EXPECT_NE(ErrorTextOf([&] { Run(*database, "EMPTY TABLE nosuch"); }).find("Table 'nosuch' does not exist"),
            std::string::npos);
  EXPECT_EQ(CodeOfRun(*database, "EMPTY TABLE IF EXISTS nosuch"), 0);
  // A table another component holds open is not emptied: 12458 holding the component's error.
  ASSERT_EQ(CodeOfRun(*database, "CREATE TABLE t (a integer)"), 0);
  ASSERT_TRUE(Insert(*database, u"t", {{"a", "1"}}));
  auto holder = TableOf(*database, u"t");
  holder->Open();
  EXPECT_EQ(CodeOfRun(*database, "EMPTY TABLE t"), 12458);
  holder->Close();
  EXPECT_EQ(Rows(*database, u"t").size(), 1u);
}

// The player's road on a disk container: a table component opens the two-column tblData, finds two
// fields and, since the rebuild needs the table to itself, is closed before the ALTER; the ALTER
// gives three columns, every row kept with Flags 0 as SQLite's ADD COLUMN has them. Again: 30265
// holding "Field by name 'Flags' already exists", the table as it was. While the component still
// holds the table open, the ALTER refuses with 30265 and changes nothing. Both roads alike.
TEST_F(AlterTableTest, PlayersFlagsColumn) {
  const std::vector<DataRow> rows = SeededRows(RandomTestSeed("alter flags rows"), 30 * RandomTestScale(), 2000);
  const char* alter = "ALTER TABLE tblData ADD (Flags integer DEFAULT 0);";
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.Name);
    auto database = NewFileDatabase(std::string("container ") + road.Name + ".vdb", "CONTAINER");
    MakeDataTable(*database, rows);
    database->Open();

    auto holder = TableOf(*database, u"tblData");
    holder->Open();
    ASSERT_EQ(holder->GetFieldDefs().GetCount(), 2);
    const std::string refused = ErrorTextOf([&] { road.Run(*database, alter); });
    EXPECT_EQ(refused.rfind("Error altering teble: '", 0), 0u) << refused;
    EXPECT_NE(refused.find("Native error: 30265"), std::string::npos) << refused;
    EXPECT_EQ(CodeOf([&] { road.Run(*database, alter); }), 30265);
    holder->Close();
    EXPECT_EQ(ReadDataTable(*database), Sorted(rows));

    ASSERT_EQ(CodeOf([&] { road.Run(*database, alter); }), 0);
    EXPECT_EQ(ReadDataTable(*database), SqliteAfterAddColumn(rows));
    EXPECT_EQ(ColumnNames(*database, u"tblData"), (std::vector<std::string>{"ID", "Val", "Flags"}));

    const std::string again = ErrorTextOf([&] { road.Run(*database, alter); });
    EXPECT_EQ(CodeOf([&] { road.Run(*database, alter); }), 30265);
    EXPECT_NE(again.find("Field by name 'Flags' already exists"), std::string::npos) << again;
    EXPECT_EQ(ReadDataTable(*database), SqliteAfterAddColumn(rows));
    database->Close();
  }
}

// A rebuild that the fault-injecting file system fails at each write or sync in turn gives 30265,
// and tblData keeps its two columns and every row; once no fault is hit the column is there. The
// road alternates with the fault's number, so that both meet faults all along the rebuild.
TEST_F(AlterTableTest, FailedRebuildLeavesTheTableWhole) {
  const std::vector<DataRow> rows = SeededRows(RandomTestSeed("alter fault rows"), 12, 600);
  const char* alter = "ALTER TABLE tblData ADD (Flags integer DEFAULT 0)";
  for (const bool sync : {false, true}) {
    bool passed = false;
    for (int64_t nth = 1; !passed; ++nth) {
      const Road& road = kRoads[nth % 2];
      SCOPED_TRACE(std::string(sync ? "sync " : "write ") + std::to_string(nth) + " through the " + road.Name);
      ASSERT_LT(nth, 5000);
      const std::string file = "f" + std::to_string(sync) + "_" + std::to_string(nth) + ".vdb";
      {
        auto database = NewFileDatabase(file, "FAULTS");
        MakeDataTable(*database, rows);
        database->Close();
      }
      platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
      RouteFilesThrough(&faulty);
      auto database = std::make_unique<TVDBDatabase>(nullptr);
      database->SetDatabaseFileName(folder.Name(file));
      database->SetDatabaseName("FAULTS");
      database->Open();
      (sync ? faulty.FailSyncAt : faulty.FailWriteAt) = nth;
      const int32_t code = CodeOf([&] { road.Run(*database, alter); });
      passed = (sync ? faulty.SyncCount() : faulty.WriteCount()) < nth;
      (sync ? faulty.FailSyncAt : faulty.FailWriteAt) = 0;
      database->Close();
      RouteFilesThrough(nullptr);
      auto check = std::make_unique<TVDBDatabase>(nullptr);
      check->SetDatabaseFileName(folder.Name(file));
      check->SetDatabaseName("CHECK");
      check->Open();
      // A failure after the new table took the name (the old one left aside) still leaves tblData
      // whole: the old rows, or all of them with Flags.
      const std::vector<DataRow> after = ReadDataTable(*check);
      const bool old = after == Sorted(rows);
      const bool changed = after == SqliteAfterAddColumn(rows);
      EXPECT_TRUE(code == 0 ? changed : (code == 30265 && (old || changed))) << "code " << code;
      check->Close();
      if (passed) {
        EXPECT_EQ(code, 0);
      }
    }
  }
}

}  // namespace
}  // namespace vdb
