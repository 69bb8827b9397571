// The reader of the SQL test files: fixtures, the record kinds with their options, and the
// malformed forms it must refuse with the file and line.
#include "tests/sql/SqlTestFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sqltest {
namespace {

// One text covers the four record kinds, both with and without options, so the expected values
// below depend on the exact order and number of its lines.
TEST(SqlTestFile, ReadsTablesAndRecords) {
  const std::string text =
      "# a comment\n"
      "table t (id integer, s string(8), f float, big largeint, flag boolean)\n"
      "1\tab\t1.5\t9000000000\t1\n"
      "2\tNULL\tNULL\tNULL\t0\n"
      "\n"
      "statement ok\n"
      "CREATE TABLE x (a integer)\n"
      "\n"
      "statement error 30147 differs: no reason needed\n"
      "CREATE SCHEMA x\n"
      "\n"
      "query ordered\n"
      "param p integer 3\n"
      "param q string a b\n"
      "SELECT TOP 2 id\n"
      "FROM t ORDER BY id\n"
      "-- sqlite\n"
      "SELECT id FROM t ORDER BY id LIMIT 2\n"
      "----\n"
      "1\n"
      "2\n"
      "\n"
      "query sorted differs: SQLite sorts otherwise\n"
      "SELECT s FROM t\n"
      "----\n"
      "\n"
      "statement count 0\n"
      "DELETE FROM t WHERE id > 9\n"
      "\n"
      "statement count 12 differs: kept rows\n"
      "INSERT INTO t (id) VALUES (1);\n"
      "INSERT INTO t (id) VALUES (2)\n";
  const TestFile file = ParseTestFile(text, "x.sqltest");
  // The size checks use ASSERT because the indexing after them would run out of bounds if an
  // element were missing.
  ASSERT_EQ(file.tables.size(), 1u);
  const Table& t = file.tables[0];
  EXPECT_EQ(t.name, "t");
  ASSERT_EQ(t.columns.size(), 5u);
  EXPECT_EQ(t.columns[1].type, ColumnType::String);
  EXPECT_EQ(t.columns[1].size, 8);
  EXPECT_EQ(t.columns[3].type, ColumnType::LargeInt);
  EXPECT_EQ(t.columns[4].type, ColumnType::Boolean);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][1], Cell("ab"));
  // The cell written as NULL must come back as no value, not as the four letters.
  EXPECT_FALSE(t.rows[1][1].has_value());

  ASSERT_EQ(file.records.size(), 6u);
  EXPECT_EQ(file.records[0].kind, RecordKind::StatementOk);
  EXPECT_EQ(file.records[1].kind, RecordKind::StatementError);
  EXPECT_EQ(file.records[1].errorCode, 30147);
  EXPECT_EQ(file.records[1].differs, "no reason needed");
  const Record& q = file.records[2];
  EXPECT_EQ(q.kind, RecordKind::Query);
  EXPECT_TRUE(q.ordered);
  EXPECT_EQ(q.line, 12);
  // The param lines and the "-- sqlite" marker must not leak into the SQL, and there is no
  // trailing newline.
  EXPECT_EQ(q.sql, "SELECT TOP 2 id\nFROM t ORDER BY id");
  EXPECT_EQ(q.sqliteSql, "SELECT id FROM t ORDER BY id LIMIT 2");
  ASSERT_EQ(q.params.size(), 2u);
  EXPECT_EQ(q.params[1].name, "q");
  EXPECT_EQ(q.params[1].value, "a b");
  EXPECT_EQ(q.rows, (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(file.records[3].ordered);
  // A "----" with nothing below it means that an empty result is expected.
  EXPECT_TRUE(file.records[3].rows.empty());
  EXPECT_EQ(file.records[3].differs, "SQLite sorts otherwise");
  EXPECT_EQ(file.records[4].kind, RecordKind::StatementCount);
  EXPECT_EQ(file.records[4].rowsAffected, 0);
  EXPECT_EQ(file.records[5].rowsAffected, 12);
  EXPECT_EQ(file.records[5].differs, "kept rows");
  // A semicolon does not end a record, so a script of several statements stays in one piece.
  EXPECT_EQ(file.records[5].sql, "INSERT INTO t (id) VALUES (1);\nINSERT INTO t (id) VALUES (2)");
}

TEST(SqlTestFile, RefusesMalformedFilesWithTheLine) {
  struct Case {
    const char* text;
    // The start of the expected message: the path given to the parser, then the line the reader
    // had reached.
    const char* where;
  };
  const Case cases[] = {
      {"table t (id integer)\n1\t2\n", "f:2:"},
      {"table t (s string)\n", "f:1:"},
      {"table t (id decimal)\n", "f:1:"},
      {"table t id integer\n", "f:1:"},
      {"\nstatement error\nCREATE\n", "f:2:"},
      {"statement maybe\nx\n", "f:1:"},
      {"statement count\nDELETE FROM t\n", "f:1:"},
      {"statement count -1\nDELETE FROM t\n", "f:1:"},
      {"statement count 1 2\nDELETE FROM t\n", "f:1:"},
      {"statement count 1\nDELETE FROM t\n----\n", "f:3:"},
      {"query sorted\nSELECT 1\n", "f:3:"},
      {"query sorted differs:\nSELECT 1\n----\n", "f:1:"},
      {"query sorted\nparam p date 1\nSELECT 1\n----\n", "f:2:"},
      {"statement ok\nSELECT 1\n----\n1\n", "f:3:"},
      {"query sorted\n----\n", "f:2:"},
      {"select 1\n", "f:1:"},
  };
  for (const Case& c : cases) {
    try {
      ParseTestFile(c.text, "f");
      // Reached only if the parser did not throw.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind(c.where, 0), 0u) << e.what();
    }
  }
}

// Every file of the folder reads.
TEST(SqlTestFile, EveryFileOfTheFolderReads) {
  int files = 0;
  // Looks in the working directory, so the test has to be started in the folder that holds the
  // .sqltest files.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (entry.path().extension() != ".sqltest") continue;
    ++files;
    EXPECT_NO_THROW(LoadTestFile(entry.path().string())) << entry.path();
  }
  // Without this check the test would pass having read nothing, for instance when started in
  // another folder.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace sqltest
