#include <gtest/gtest.h>

#include <string>

#include "dbengine/ddl/VDBDDLTestUtil.h"

namespace vdb {
namespace {

using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;

class CreateTableTest : public DDLFixture {};

// A table made by CREATE TABLE with NOT NULL, DEFAULT, PRIMARY KEY and UNIQUE accepts and refuses
// the same inserts as SQLite's table of the same text, and holds the same rows afterwards.
TEST_F(CreateTableTest, ConstraintsAcceptAndRefuseAsSQLite) {
  struct Schema {
    const char* Sql;
    const char* Order;  // SQLite's ORDER BY, the engine's index order
    const char16_t* Index;
    std::vector<Values> Inserts;
  };
  const Schema schemas[] = {
      {"CREATE TABLE t (id integer PRIMARY KEY, name varchar(20) NOT NULL DEFAULT 'x', code integer UNIQUE, n integer)",
       "id",
       u"",
       {{{"id", "1"}, {"code", "10"}},
        {{"id", "2"}, {"name", "bob"}, {"code", "11"}, {"n", "5"}},
        {{"id", "1"}, {"code", "12"}},                    // duplicate key
        {{"id", "3"}, {"name", std::nullopt}},            // NULL into NOT NULL
        {{"id", "4"}, {"code", "10"}},                    // duplicate unique value
        {{"id", "5"}, {"name", "eve"}, {"code", "13"}},
        {{"id", "6"}, {"name", "y"}, {"n", std::nullopt}}}},
      {"CREATE TABLE u (a integer NOT NULL, b varchar(5), c integer DEFAULT 7, PRIMARY KEY (a, b))",
       "a, b",
       u"",
       {{{"a", "1"}, {"b", "x"}},
        {{"a", "1"}, {"b", "y"}, {"c", "2"}},
        {{"a", "1"}, {"b", "x"}, {"c", "3"}},  // duplicate pair
        {{"b", "z"}},                           // a missing: NOT NULL
        {{"a", "2"}, {"b", "x"}, {"c", std::nullopt}}}},
  };
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto database = inMemory ? MemoryDatabase("MEMORY") : NewFileDatabase("c.vdb", "C");
    SqlitePeer sqlite;
    for (const Schema& schema : schemas) {
      SCOPED_TRACE(schema.Sql);
      ASSERT_TRUE(sqlite.Exec(schema.Sql));
      ASSERT_EQ(CodeOfRun(*database, schema.Sql), 0);
      const std::string table(1, schema.Sql[13]);
      const String wide = platform::Utf8ToUtf16(table);
      for (const Values& values : schema.Inserts) {
        const bool peer = sqlite.Insert(table, values);
        EXPECT_EQ(Insert(*database, wide, values), peer) << "insert number " << (&values - schema.Inserts.data());
      }
      EXPECT_EQ(ColumnNames(*database, wide), sqlite.ColumnNames(table));
      // The primary key is the engine's first index: its order is the key order.
      auto component = TableOf(*database, wide);
      component->Open();
      const String primary = component->GetIndexDefs().GetCount() > 0 ? component->GetIndexDefs().GetItem(0).Name : u"";
      component->Close();
      EXPECT_EQ(Rows(*database, wide, primary), sqlite.Query("SELECT * FROM " + table + " ORDER BY " + schema.Order));
    }
    // Unlike SQLite, the engine stores an empty text as NULL: NOT NULL refuses it.
    EXPECT_TRUE(sqlite.Insert("t", {{"id", "7"}, {"name", ""}}));
    EXPECT_FALSE(Insert(*database, u"t", {{"id", "7"}, {"name", ""}}));
  }
}

// What the component receives: columns with their attributes, the generated index names, the
// comment; IF NOT EXISTS on an existing table does nothing, without it 30247.
TEST_F(CreateTableTest, DefinitionsReachTheTable) {
  auto database = NewFileDatabase("d.vdb", "D");
  ASSERT_EQ(CodeOfRun(*database,
                      "CREATE TABLE t (id integer, name varchar(20) NOT NULL DEFAULT 'x', a integer, b integer, "
                      "u varchar(4) UNIQUE, PRIMARY KEY (a, b DESC)) COMMENT 'about t'"),
            0);
  auto table = TableOf(*database, u"t");
  table->Open();
  const TVDBAdvFieldDefs& fields = table->GetAdvFieldDefs();
  ASSERT_EQ(fields.GetCount(), 5);
  EXPECT_EQ(fields.GetDef(1)->Name, u"name");
  EXPECT_EQ(fields.GetDef(1)->DataType, aftString);
  EXPECT_EQ(fields.GetDef(1)->Size, 20);
  EXPECT_TRUE(fields.GetDef(1)->Required);
  EXPECT_EQ(fields.GetDef(1)->DefaultValue().GetAsString(), "x");
  EXPECT_FALSE(fields.GetDef(0)->Required);
  bool primary = false, unique = false;
  for (int32_t i = 0; i < table->GetIndexDefs().GetCount(); ++i) {
    const TIndexDef& index = table->GetIndexDefs().GetItem(i);
    if ((index.Options & TIndexOptions::ixPrimary) != TIndexOptions::None) {
      primary = true;
      EXPECT_EQ(index.Name.rfind(u"C_PK$a$b", 0), 0u) << platform::Utf16ToUtf8(index.Name);
      EXPECT_EQ(index.DescFields, u"b");
    } else if ((index.Options & TIndexOptions::ixUnique) != TIndexOptions::None) {
      unique = true;
      EXPECT_EQ(index.Name.rfind(u"C_Unique$u", 0), 0u) << platform::Utf16ToUtf8(index.Name);
      EXPECT_EQ(index.Fields, u"u");
    }
  }
  EXPECT_TRUE(primary);
  EXPECT_TRUE(unique);
  EXPECT_EQ(table->GetComment(), u"about t");
  table->Close();

  EXPECT_EQ(CodeOfRun(*database, "CREATE TABLE IF NOT EXISTS t (other integer)"), 0);
  EXPECT_EQ(ColumnNames(*database, u"t"), (std::vector<std::string>{"id", "name", "a", "b", "u"}));
  EXPECT_EQ(CodeOfRun(*database, "CREATE TABLE t (other integer)"), 30247);
  EXPECT_NE(ErrorTextOf([&] { Run(*database, "CREATE TABLE T (other integer)"); })
                .find("Cannot create table. Table 'T' already exists"),
            std::string::npos);
}

// The default is fixed when the statement is read: the stored default is the value, and a row
// inserted later takes it.
TEST_F(CreateTableTest, DefaultIsFixedAtCreate) {
  auto database = NewFileDatabase("f.vdb", "F");
  ASSERT_EQ(CodeOfRun(*database, "CREATE TABLE t (id integer, v varchar(10) DEFAULT LOWER('AB') || 'c', n integer DEFAULT 6 * 7)"), 0);
  ASSERT_TRUE(Insert(*database, u"t", {{"id", "1"}}));
  EXPECT_EQ(Rows(*database, u"t"), (std::vector<TextRow>{{"1", "abc", "42"}}));
  auto table = TableOf(*database, u"t");
  table->Open();
  EXPECT_EQ(table->GetAdvFieldDefs().GetDef(2)->DefaultValue().GetAsInt64(), 42);
  table->Close();
}

// Errors of the table component while it creates the table come back as 30248 holding its text.
TEST_F(CreateTableTest, ComponentErrorsAreWrapped) {
  auto database = NewFileDatabase("e.vdb", "E");
  const char* refused[] = {
      "CREATE TABLE t (a integer, a integer)",
      "CREATE TABLE t (a integer, PRIMARY KEY (nosuch))",
      "CREATE TABLE t (a integer, FOREIGN KEY (a) REFERENCES nosuch)",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    const std::string text = ErrorTextOf([&] { Run(*database, sql); });
    EXPECT_EQ(CodeOfRun(*database, sql), 30248) << text;
    EXPECT_EQ(text.rfind("Error creating table: '", 0), 0u) << text;
    EXPECT_FALSE(database->TableExists(u"t"));
  }
}

// DROP TABLE deletes an existing table; a missing one is no error, with or without IF EXISTS.
TEST_F(CreateTableTest, DropTable) {
  auto database = NewFileDatabase("g.vdb", "G");
  ASSERT_EQ(CodeOfRun(*database, "CREATE TABLE t (a integer)"), 0);
  EXPECT_EQ(CodeOfRun(*database, "DROP TABLE t"), 0);
  EXPECT_FALSE(database->TableExists(u"t"));
  EXPECT_EQ(CodeOfRun(*database, "DROP TABLE t"), 0);
  EXPECT_EQ(CodeOfRun(*database, "DROP TABLE IF EXISTS t CASCADE"), 0);
  // A table another component holds open is not dropped: 30250 holding the component's error.
  ASSERT_EQ(CodeOfRun(*database, "CREATE TABLE held (a integer)"), 0);
  auto holder = TableOf(*database, u"held");
  holder->Open();
  EXPECT_EQ(CodeOfRun(*database, "DROP TABLE held"), 30250);
  holder->Close();
  EXPECT_TRUE(database->TableExists(u"held"));
  EXPECT_EQ(CodeOfRun(*database, "DROP TABLE held RESTRICT"), 0);
  EXPECT_FALSE(database->TableExists(u"held"));
}

}  // namespace
}  // namespace vdb
