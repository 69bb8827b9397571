/*
 * Checks the index statements from grammar to effect: the error code of each malformed command,
 * the fields a parsed statement holds, and the indexes that result on stored and in-memory tables.
 * The fixture's helpers open a fresh table component for each look at table t, so they see what a
 * statement left behind and not the state of an older component. Where ordering and uniqueness
 * matter, the same script runs in SQLite through python3 and its answers are the expectation;
 * those tests are skipped when it is not available.
 */
#include "dbengine/ddl/VDBSQLIndexStatements.h"

#include <gtest/gtest.h>

#include "dbengine/ddl/VDBSQLStatementTestUtil.h"

namespace vdb {
namespace {

class IndexStatementTest : public StatementFixture {
 protected:
  // t(a integer, b string(20)) with the rows.
  void MakeAB(const std::vector<std::pair<int, std::string>>& rows) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"a", aftInteger);
    AddTestField(fields, u"b", aftString, 20);
    CreateTable(*db, u"t", fields);
    // A failed ASSERT leaves only this helper, not the test that called it.
    for (const auto& [a, b] : rows) ASSERT_TRUE(Insert(a, b));
  }
  // Whether the table takes the row.
  bool Insert(int a, const std::string& b) {
    auto table = TableOf(*db, u"t");
    table->Open();
    table->Append();
    table->FieldByName(u"a").SetAsInteger(a);
    table->FieldByName(u"b").SetAsString(platform::Utf8ToUtf16(b));
    // Post is where a unique index refuses a row. Cancel then drops the pending record, and the
    // refusal becomes a plain false that tests can compare.
    try {
      table->Post();
    } catch (const platform::Exception&) {
      table->Cancel();
      return false;
    }
    return true;
  }
  // The rows of t in the order of the index.
  std::string RowsInIndexOrder(const String& index) {
    auto table = TableOf(*db, u"t");
    table->SetIndexName(index);
    table->Open();
    return RowsOf(*table);
  }
  // The definition of t's index of that name (nullptr when t has none).
  const TIndexDef* IndexOfT(const String& name) {
    auto table = TableOf(*db, u"t");
    table->Open();
    table->GetIndexDefs().Update();
    const int32_t i = table->GetIndexDefs().IndexOf(name);
    if (i < 0) return nullptr;
    // Copied into the fixture, because the table component and its definitions go when this
    // function returns. The next successful call overwrites the same object, so a pointer from an
    // earlier call then shows the newer index.
    found = table->GetIndexDefs().GetItem(i);
    return &found;
  }
  TIndexDef found;
};

TEST_F(IndexStatementTest, GrammarErrors) {
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"CREATE UNIQUE ix ON t (a)", 30267},
      {"CREATE UNIQUE TABLE ix ON t (a)", 30268},
      {"CREATE UNIQUE", 30161},
      {"CREATE INDEX IF x ON t (a)", 11236},
      {"CREATE INDEX IF EXISTS ix ON t (a)", 11237},
      {"CREATE INDEX IF NOT x ON t (a)", 11238},
      {"CREATE INDEX IF NOT NULL ix ON t (a)", 11239},
      {"CREATE INDEX 5 ON t (a)", 30269},
      {"CREATE INDEX ix t (a)", 30270},
      {"CREATE INDEX ix FROM t (a)", 30271},
      {"CREATE INDEX ix ON 5 (a)", 30272},
      {"CREATE INDEX ix ON MEMORY 5 (a)", 11301},
      {"CREATE INDEX ix ON t a", 30273},
      {"CREATE INDEX ix ON t", 30161},
      {"CREATE INDEX ix ON t (5)", 30274},
      {"DROP INDEX", 30278},
      {"DROP INDEX IF t.ix", 11241},
      {"DROP INDEX IF NOT t.ix", 11242},
      {"DROP INDEX IF EXISTS", 11243},
      {"DROP INDEX MEMORY (t).ix", 11302},
      {"DROP INDEX ix", 30279},
      {"DROP INDEX t ix", 30280},
      {"DROP INDEX t.", 30281},
  };
  // Neighbouring cases split on the kind of token: after UNIQUE, "ix" is no keyword and gives
  // 30267, while TABLE is a keyword but the wrong one and gives 30268. A CREATE that simply stops
  // gives 30161 wherever that happens, whereas DROP has a separate code for each place it can end.
  for (const auto& c : cases) EXPECT_EQ(ParseCode(c.sql), c.code) << c.sql;
}

TEST_F(IndexStatementTest, ReadsColumnsFlagsAndTarget) {
  // Holds contradicting words, an unknown word and text after the closing parenthesis, none of
  // which may raise an error.
  auto statement = Parse("CREATE UNIQUE INDEX IF NOT EXISTS ix ON MEMORY [my t] (a DESC NOCASE ASC, b NOCASE, "
                         "c UNSIGNED CASE DESC) tail words");
  auto* create = dynamic_cast<TVDBDDLCreateIndex*>(statement.get());
  ASSERT_NE(create, nullptr);
  EXPECT_TRUE(create->Unique);
  EXPECT_TRUE(create->IfNotExists);
  EXPECT_TRUE(create->GetIntoMemory());
  EXPECT_EQ(create->IndexName, u"ix");
  EXPECT_EQ(create->GetTableName(), u"my t");
  ASSERT_EQ(create->VDBIndexFields.size(), 3u);
  // For a, ASC overrides the earlier DESC while NOCASE stays. For c, UNSIGNED has no effect and
  // CASE DESC leaves it descending and case-sensitive.
  const struct {
    const char16_t* name;
    bool desc, nocase;
  } expected[] = {{u"a", false, true}, {u"b", false, true}, {u"c", true, false}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(create->VDBIndexFields[i].FieldName, expected[i].name);
    EXPECT_EQ(create->VDBIndexFields[i].desc, expected[i].desc) << i;
    EXPECT_EQ(create->VDBIndexFields[i].nocase, expected[i].nocase) << i;
  }
  // A copy for a stored function's call holds the same statement.
  auto copy = create->MakeCopy(nullptr, nullptr);
  auto* copied = dynamic_cast<TVDBDDLCreateIndex*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->IndexName, u"ix");
  EXPECT_EQ(copied->GetTableName(), u"my t");
  EXPECT_TRUE(copied->GetIntoMemory() && copied->Unique && copied->IfNotExists);
  EXPECT_EQ(copied->VDBIndexFields.size(), 3u);

  // Back quotes and brackets each keep a name with a space in one token, and the dot between them
  // is still read as the separator.
  auto drop = Parse("DROP INDEX IF EXISTS MEMORY `x y`.[ix 2]");
  auto* dropIndex = dynamic_cast<TVDBDDLDropIndex*>(drop.get());
  ASSERT_NE(dropIndex, nullptr);
  EXPECT_TRUE(dropIndex->IfExists);
  EXPECT_TRUE(dropIndex->GetIntoMemory());
  EXPECT_EQ(dropIndex->GetTableName(), u"x y");
  EXPECT_EQ(dropIndex->IndexName, u"ix 2");
}

// A unique index over a descending column and a case-insensitive one orders and refuses rows as
// SQLite's index on (a DESC, b COLLATE NOCASE) does.
TEST_F(IndexStatementTest, UniqueDescendingCaseInsensitiveIndexAgreesWithSqlite) {
  // The five keys differ even when case is ignored, so the unique index can be built over them.
  const std::vector<std::pair<int, std::string>> rows = {{1, "x"}, {2, "Y"}, {2, "z"}, {3, "a"}, {1, "B"}};
  MakeAB(rows);
  Run("CREATE UNIQUE INDEX ix ON t (a DESC, b NOCASE)");
  const TIndexDef* index = IndexOfT(u"ix");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->Fields, u"a;b");
  EXPECT_EQ(index->DescFields, u"a");
  EXPECT_EQ(index->CaseInsFields, u"b");
  EXPECT_EQ(index->Options & TIndexOptions::ixUnique, TIndexOptions::ixUnique);

  std::vector<std::string> sqlite = {"CREATE TABLE t (a integer, b varchar(20))"};
  for (const auto& [a, b] : rows) sqlite.push_back("INSERT INTO t VALUES (" + std::to_string(a) + ", '" + b + "')");
  sqlite.push_back("CREATE UNIQUE INDEX ix ON t (a DESC, b COLLATE NOCASE)");
  // Ignoring case, (2, y), (1, X) and (3, A) repeat keys already present and must be refused; (2,
  // q) and (4, x) are new and must be taken.
  const std::vector<std::pair<int, std::string>> later = {{2, "y"}, {2, "q"}, {1, "X"}, {4, "x"}, {3, "A"}};
  for (const auto& [a, b] : later)
    sqlite.push_back("INSERT INTO t VALUES (" + std::to_string(a) + ", '" + b + "')");
  sqlite.push_back("SELECT a, b FROM t ORDER BY a DESC, b COLLATE NOCASE");
  const std::vector<std::string> peer = RunSqliteScript(sqlite);
  if (peer.empty()) GTEST_SKIP() << "python3 with sqlite3 is not available";
  // The script yields one answer per statement, which the index arithmetic below relies on.
  ASSERT_EQ(peer.size(), sqlite.size());
  for (size_t i = 0; i < later.size(); ++i) {
    // The answers for the later rows come after those for CREATE TABLE, the five first inserts and
    // CREATE INDEX, so the first of them is peer[7].
    const bool sqliteTook = peer[rows.size() + 2 + i] == "ok";
    EXPECT_EQ(Insert(later[i].first, later[i].second), sqliteTook) << later[i].first << later[i].second;
  }
  // The answer to a SELECT carries a leading "=", which is added here before comparing. The
  // expected order starts with 4 x, 3 a, 2 q, 2 Y, 2 z.
  EXPECT_EQ("=" + RowsInIndexOrder(u"ix"), peer.back());
}

// A unique index is not built over rows that already hold a duplicate key: the key violation of an
// insert, and no index is left behind.
TEST_F(IndexStatementTest, AUniqueIndexOverDuplicatesIsRefusedAsInSqlite) {
  // The two values of b are equal only when case is ignored, so SQLite refuses the NOCASE index,
  // peer[3], and builds the plain one, peer[4].
  MakeAB({{1, "x"}, {2, "X"}});
  const std::vector<std::string> peer = RunSqliteScript(
      {"CREATE TABLE t (a integer, b varchar(20))", "INSERT INTO t VALUES (1, 'x')", "INSERT INTO t VALUES (2, 'X')",
       "CREATE UNIQUE INDEX ub ON t (b COLLATE NOCASE)", "CREATE UNIQUE INDEX ub ON t (b)"});
  if (peer.empty()) GTEST_SKIP() << "python3 with sqlite3 is not available";
  EXPECT_EQ(peer[3], "error");
  const std::string before = RowsInIndexOrder(u"");
  EXPECT_EQ(RunCode("CREATE UNIQUE INDEX ub ON t (b NOCASE)"), 30320);
  EXPECT_EQ(IndexOfT(u"ub"), nullptr);
  // Nothing changed: the rows stay, a later row with the refused key is taken, and the database
  // opens again.
  EXPECT_EQ(RowsInIndexOrder(u""), before);
  // Under the refused index this "x" would collide with both rows, so its acceptance shows that no
  // uniqueness rule stayed active.
  EXPECT_TRUE(Insert(3, "x"));
  db->Close();
  db->Open();
  EXPECT_EQ(IndexOfT(u"ub"), nullptr);
  EXPECT_EQ(peer[4], "ok");
  // Three rows now, two of them "x": a unique index on b alone is refused too; with a it is built.
  EXPECT_EQ(RunCode("CREATE UNIQUE INDEX ub ON t (b)"), 30320);
  // With a as second column the keys (x, 1), (X, 2) and (x, 3) are distinct. Afterwards (x, 1)
  // repeats a key and is refused, while (x, 4) is new.
  Run("CREATE UNIQUE INDEX ub ON t (b, a)");
  EXPECT_NE(IndexOfT(u"ub"), nullptr);
  EXPECT_FALSE(Insert(1, "x"));
  EXPECT_TRUE(Insert(4, "x"));
}

TEST_F(IndexStatementTest, AUniqueIndexOverDuplicatesOfATableInMemoryIsRefused) {
  auto memory = MemoryDatabase();
  memory->Open();
  TVDBFieldDefs fields;
  AddTestField(fields, u"a", aftInteger);
  CreateTable(*memory, u"m", fields);
  auto table = TableOf(*memory, u"m");
  table->Open();
  // The value 1 occurs twice, which is the duplicate that the unique index must meet.
  for (const int a : {1, 2, 1}) table->AppendRecord({TOleVariant::FromInteger(a)});
  // The statement opens the table exclusively through its own component, so this one has to be
  // closed first.
  table->Close();
  EXPECT_EQ(RunCode("CREATE UNIQUE INDEX um ON MEMORY m (a)"), 30320);
  table->Open();
  table->GetIndexDefs().Update();
  EXPECT_LT(table->GetIndexDefs().IndexOf(u"um"), 0);
  EXPECT_EQ(table->GetRecordCount(), 3);
  table->Close();
  // The same name and column work without UNIQUE, so the refused attempt has not left the name
  // taken.
  Run("CREATE INDEX um ON MEMORY m (a)");
  table->Open();
  table->GetIndexDefs().Update();
  EXPECT_GE(table->GetIndexDefs().IndexOf(u"um"), 0);
  table->Close();
  table.reset();
  // Removes the table once its component is gone; the other in-memory test creates a table called
  // m as well.
  TVDBLocalCursor(memory->GetHandle(), u"m").DeleteTable(false);
}

TEST_F(IndexStatementTest, IfNotExistsAndIfExistsMakeNoErrorOfTheName) {
  MakeAB({{1, "x"}});
  Run("CREATE INDEX ix ON t (b)");
  // The first definition stays: the second statement does nothing.
  Run("CREATE INDEX IF NOT EXISTS ix ON t (a)");
  ASSERT_NE(IndexOfT(u"ix"), nullptr);
  EXPECT_EQ(IndexOfT(u"ix")->Fields, u"b");
  // Only a non-zero code is required, since the error comes from the table component and not from
  // this statement's own codes.
  EXPECT_NE(RunCode("CREATE INDEX ix ON t (a)"), 0);

  Run("DROP INDEX IF EXISTS t.nothere");
  EXPECT_NE(RunCode("DROP INDEX t.nothere"), 0);
  Run("DROP INDEX t.ix");
  EXPECT_EQ(IndexOfT(u"ix"), nullptr);
  // Repeats the drop after the index has really gone, unlike the name above that never existed.
  Run("DROP INDEX IF EXISTS t.ix");
  EXPECT_NE(RunCode("DROP INDEX t.ix"), 0);
  // A missing table is an error either way.
  EXPECT_NE(RunCode("CREATE INDEX IF NOT EXISTS ix ON nothere (a)"), 0);
}

TEST_F(IndexStatementTest, AnIndexOfATableInMemory) {
  auto memory = MemoryDatabase();
  memory->Open();
  TVDBFieldDefs fields;
  AddTestField(fields, u"a", aftInteger);
  CreateTable(*memory, u"m", fields);
  Run("CREATE INDEX im ON MEMORY m (a DESC)");
  auto table = TableOf(*memory, u"m");
  table->Open();
  table->GetIndexDefs().Update();
  EXPECT_GE(table->GetIndexDefs().IndexOf(u"im"), 0);
  // Closed before DROP INDEX, which needs the table exclusively, and opened again afterwards to
  // read the new list of indexes.
  table->Close();
  Run("DROP INDEX MEMORY m.im");
  table->Open();
  table->GetIndexDefs().Update();
  EXPECT_LT(table->GetIndexDefs().IndexOf(u"im"), 0);
  table->Close();
  table.reset();
  TVDBLocalCursor(memory->GetHandle(), u"m").DeleteTable(false);
}

}  // namespace
}  // namespace vdb
