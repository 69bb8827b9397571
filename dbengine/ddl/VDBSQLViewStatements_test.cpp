/*
 * Tests the view statements at three levels. Parsed statements are inspected directly for error
 * codes and stored text, a recording session shows which calls execution makes, and real disk and
 * memory databases show what a view does once made. Results on disk are compared with SQLite
 * running equivalent statements, and that test is skipped when SQLite gives no output. The last
 * tests bypass the statements and hand text to the session or its stored data directly.
 */
#include "dbengine/ddl/VDBSQLViewStatements.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dbengine/access/VDBLocalSession.h"
#include "dbengine/ddl/VDBSQLStatementTestUtil.h"
#include "dbengine/table/definitions/VDBViewDefs.h"
#include "dbengine/table/session/VDBDatabaseData.h"

namespace vdb {
namespace {

// A session that notes the view calls it receives.
class ViewRecordingSession : public TVDBBaseSession {
 public:
  void CreateView(const String& name, const String& text, const TVDBWideStringList* columns, bool checkOption,
                  const String& comment) override {
    calls += "create " + platform::Utf16ToUtf8(name) + " [" + platform::Utf16ToUtf8(text) + "] columns=";
    calls += columns == nullptr ? "none" : platform::Utf16ToUtf8(columns->GetText());
    calls += std::string(" check=") + (checkOption ? "1" : "0") + " comment=" + platform::Utf16ToUtf8(comment) + ";";
  }
  void DropView(const String& name, bool cascade) override {
    calls += "drop " + platform::Utf16ToUtf8(name) + (cascade ? " cascade;" : ";");
  }
  // A test picks the outcome of IF NOT EXISTS by the view's name: the name "there" is taken,
  // others are free.
  bool TableExists(const String& name) override { return name == u"there"; }
  // No view is ever found, so DROP VIEW IF EXISTS must make no drop call, while a plain DROP VIEW
  // still does.
  TVDBViewDef* FindView(const String&) override { return nullptr; }
  std::string calls;
};

class ViewStatementTest : public StatementFixture {
 protected:
  // The calls that running sql makes on a recording session.
  std::string CallsOf(const std::string& sql) {
    ViewRecordingSession session;
    TVDBSQLDatabaseParams params;
    params.Session = &session;
    // The returned runner is destroyed at the end of this line, while the session it points to is
    // still alive.
    RunScript(sql, params);
    return session.calls;
  }
  TVDBDDLCreateView* Created(const std::string& sql) {
    // The fixture keeps the statement, so the returned pointer is valid until the next call of
    // Created; it is null if the statement is of another class.
    statement = Parse(sql);
    return dynamic_cast<TVDBDDLCreateView*>(statement.get());
  }
  TVDBLocalSession& Session() { return *static_cast<TVDBLocalSession*>(db->GetHandle()); }
  // The rows of a table or view through a table component, sorted (a multiset).
  std::vector<std::string> SortedRows(const String& name) {
    auto table = TableOf(*db, name);
    table->Open();
    // The queries have no ORDER BY, so both sides are sorted before they are compared.
    return Sorted(RowsOf(*table));
  }
  // The sorted rows of SQLite's answer line ("=" and the rows).
  static std::vector<std::string> PeerRows(const std::string& line) {
    EXPECT_FALSE(line.empty());
    // Drops the leading "=", so this is meant for answers that hold rows, not for "ok" or "error".
    return Sorted(line.substr(1));
  }
  // Stores a view with the text as it would come from a database file.
  void StoreView(const String& name, const String& text) {
    TVDBViewDef view(name, text, {u"t"}, nullptr, false, String());
    // Writes to the database data directly, since the session's CreateView refuses text with a
    // second command and the bad text would never be stored.
    Session().GetDatabaseData()->CreateView(&Session(), name, &view);
  }
  std::unique_ptr<TVDBSQLCommand> statement;
};

// A case stops at the first token that breaks the grammar: in (p q), p is added and q is neither a
// comma nor a closing parenthesis, hence 12591. Codes 11963 and 30246 come from the comment reader
// and the shared end check, not from the view statements' own checks.
TEST_F(ViewStatementTest, GrammarErrors) {
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"CREATE VIEW", 12585},
      {"CREATE VIEW IF v AS SELECT a FROM t", 12586},
      {"CREATE VIEW IF NOT v AS SELECT a FROM t", 12587},
      {"CREATE VIEW select AS SELECT a FROM t", 12599},
      {"CREATE VIEW 5 AS SELECT a FROM t", 12599},
      {"CREATE VIEW v", 12600},
      {"CREATE VIEW v (p q) AS SELECT a FROM t", 12591},
      {"CREATE VIEW v (p)", 12592},
      {"CREATE VIEW v (p) SELECT a FROM t", 12593},
      {"CREATE VIEW v AS", 12594},
      {"CREATE VIEW v AS t", 12595},
      {"CREATE VIEW v AS SELECT a FROM t WITH", 12596},
      {"CREATE VIEW v AS SELECT a FROM t WITH CHECK", 12597},
      {"CREATE VIEW v AS SELECT a FROM t COMMENT 5", 11963},
      {"CREATE VIEW v AS SELECT a FROM t COMMENT 'c' x", 30246},
      {"DROP VIEW", 12601},
      {"DROP VIEW IF v", 12602},
      {"DROP VIEW select", 12604},
      {"DROP VIEW IF EXISTS", 30161},
      {"DROP VIEW v x", 30246},
      {"DROP VIEW v CASCADE x", 30246},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCode(c.sql), c.code) << c.sql;
}

// Tokens are joined by single blanks, so "a, b" is stored as "a , b". The WITH cases cover the
// words that are held back: they vanish as WITH CHECK OPTION and return to the text when another
// word follows.
TEST_F(ViewStatementTest, StoredTextIsTheTokensInTheirSqlForm) {
  const struct {
    const char* sql;
    const char16_t* text;
  } cases[] = {
      {"CREATE VIEW v AS SELECT a, b FROM t WHERE c = 'x y'", u"SELECT a , b FROM t WHERE c = \"x y\""},
      {"CREATE VIEW v AS SELECT [a]]b], `x``y` FROM [t 1] WHERE s = 'it''s' AND q = :p",
       u"SELECT [a]]b] , `x``y` FROM [t 1] WHERE s = \"it's\" AND q = :`p`"},
      {"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION", u"SELECT a FROM t"},
      {"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION COMMENT 'about v'", u"SELECT a FROM t"},
      {"CREATE VIEW v AS SELECT a FROM t WITH x", u"SELECT a FROM t WITH x"},
      {"CREATE VIEW v AS SELECT a FROM t WITH CHECK x", u"SELECT a FROM t WITH CHECK x"},
      {"CREATE VIEW v AS SELECT a FROM t COMMENT 'about v'", u"SELECT a FROM t"},
  };
  for (const auto& c : cases) {
    TVDBDDLCreateView* view = Created(c.sql);
    ASSERT_NE(view, nullptr) << c.sql;
    EXPECT_EQ(view->FSelectStatement, c.text) << c.sql;
  }
  TVDBDDLCreateView* view = Created("CREATE VIEW IF NOT EXISTS [my v] (p, q) AS SELECT a, b FROM t WITH CHECK OPTION "
                                    "COMMENT 'about v'");
  EXPECT_TRUE(view->FIfNotExists);
  EXPECT_TRUE(view->FWithCheckOption);
  // The name is kept without its brackets, unlike names inside the query text.
  EXPECT_EQ(view->GetTableName(), u"my v");
  EXPECT_EQ(view->GetComment(), u"about v");
  ASSERT_NE(view->FColumnNames, nullptr);
  EXPECT_EQ(view->FColumnNames->GetCount(), 2);
  EXPECT_EQ(view->FColumnNames->GetStrings(1), u"q");
  // The copy must have its own column list and carry the flags and the comment from the base
  // class.
  auto copy = view->MakeCopy(nullptr, nullptr);
  auto* copied = dynamic_cast<TVDBDDLCreateView*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->FSelectStatement, view->FSelectStatement);
  ASSERT_NE(copied->FColumnNames, nullptr);
  EXPECT_EQ(copied->FColumnNames->GetStrings(0), u"p");
  EXPECT_EQ(copied->GetComment(), u"about v");
  EXPECT_TRUE(copied->FWithCheckOption && copied->FIfNotExists);
  EXPECT_EQ(Created("CREATE VIEW v () AS SELECT a FROM t")->FColumnNames, nullptr);
}

TEST_F(ViewStatementTest, TheStatementsHandTheirPartsToTheSession) {
  // The \r\n after each name comes from the list's GetText in the recording session, not from the
  // statement.
  EXPECT_EQ(CallsOf("CREATE VIEW v (p, q) AS SELECT a, b FROM t WITH CHECK OPTION COMMENT 'c'"),
            "create v [SELECT a , b FROM t] columns=p\r\nq\r\n check=1 comment=c;");
  EXPECT_EQ(CallsOf("CREATE VIEW v () AS SELECT a FROM t"), "create v [SELECT a FROM t] columns=none check=0 comment=;");
  EXPECT_EQ(CallsOf("CREATE VIEW IF NOT EXISTS there AS SELECT a FROM t"), "");
  EXPECT_EQ(CallsOf("DROP VIEW v; DROP VIEW v RESTRICT; DROP VIEW v CASCADE"), "drop v;drop v;drop v cascade;");
  // IF EXISTS of a view the session does not find does nothing.
  EXPECT_EQ(CallsOf("DROP VIEW IF EXISTS v CASCADE"), "");
  TVDBSQLDatabaseParams none;
  // Parsing succeeds without a session; these codes are raised on execution.
  EXPECT_EQ(RaisedCode([&] { RunScript("CREATE VIEW v AS SELECT a FROM t", none); }), 12598);
  EXPECT_EQ(RaisedCode([&] { RunScript("DROP VIEW v", none); }), 12605);
}

// Builds the SQLite statements that make the same table t as MakeT: one CREATE and one INSERT per
// row, with NULL for an empty optional. Strings are put between single quotes unescaped, so the
// rows must not contain a single quote.
std::vector<std::string> SqliteT(const std::vector<QueryRow>& rows) {
  std::vector<std::string> sql = {"CREATE TABLE t (id integer, a integer, b integer, s varchar(8))"};
  auto v = [](const auto& o) { return o ? std::to_string(*o) : std::string("NULL"); };
  for (const QueryRow& r : rows)
    sql.push_back("INSERT INTO t VALUES (" + std::to_string(r.id) + ", " + v(r.a) + ", " + v(r.b) + ", " +
                  (r.s ? "'" + *r.s + "'" : std::string("NULL")) + ")");
  return sql;
}

// Columns are id, a, b, s. Row 4 has null in a and s, so it passes neither filter below: a > 2
// gives ids 2, 3 and 5, and s <> 'x y' gives ids 2 and 5.
const std::vector<QueryRow> kRows = {{1, 1, 5, "x y"}, {2, 3, 6, "ab"}, {3, 4, std::nullopt, "x y"},
                                     {4, std::nullopt, 7, std::nullopt}, {5, 9, 1, "c"}};

// A view on a disk database gives the rows of its query under its column names, as SQLite's does.
TEST_F(ViewStatementTest, ViewsOnADiskDatabaseAgreeWithSqlite) {
  MakeT(*db, kRows);
  std::vector<std::string> sql = SqliteT(kRows);
  // SQLite answers one line per statement, so this is the index of the first line after the setup:
  // one CREATE and five INSERTs make it 6. The first SELECT is then at first + 1, the second at
  // first + 3 and the one after DROP VIEW at first + 5.
  const size_t first = sql.size();
  sql.push_back("CREATE VIEW v (p, q) AS SELECT id, a FROM t WHERE a > 2");
  sql.push_back("SELECT p, q FROM v");
  sql.push_back("CREATE VIEW w AS SELECT id, s FROM t WHERE s <> 'x y'");
  sql.push_back("SELECT * FROM w");
  sql.push_back("DROP VIEW v");
  sql.push_back("SELECT p FROM v");
  const std::vector<std::string> peer = RunSqliteScript(sql);
  if (peer.empty()) GTEST_SKIP() << "python3 with sqlite3 is not available";

  // WITH CHECK OPTION and COMMENT are added on this side alone, as SQLite's CREATE VIEW has
  // neither; they must not change the rows.
  Run("CREATE VIEW v (p, q) AS SELECT id, a FROM t WHERE a > 2 WITH CHECK OPTION COMMENT 'big a'");
  EXPECT_EQ(SortedRows(u"v"), PeerRows(peer[first + 1]));
  {
    // The cursor lives in its own block, so it is gone before the view is dropped below.
    std::unique_ptr<TVDBCursor> cursor(Session().CreateCursor(u"v", true));
    EXPECT_TRUE(cursor->GetIsOpen());
    EXPECT_TRUE(cursor->GetIsView());
    EXPECT_TRUE(cursor->GetIsViewWithCheckOption());
    EXPECT_EQ(cursor->GetViewName(), u"v");
    EXPECT_EQ(cursor->GetViewColumns(), u"p,q");
    EXPECT_EQ(cursor->GetViewSelect(), u"SELECT id , a FROM t WHERE a > 2");
    EXPECT_EQ(cursor->GetTableName(), u"v");
    EXPECT_EQ(cursor->GetSession(), &Session());
    ASSERT_EQ(cursor->GetVisibleFieldDefs()->GetCount(), 2);
    EXPECT_EQ(cursor->GetVisibleFieldDefs()->GetDef(0)->GetName(), u"p");
    EXPECT_EQ(cursor->GetVisibleFieldDefs()->GetDef(1)->GetName(), u"q");
  }
  // The literal 'x y' is stored as "x y" and still read as a text when the view opens.
  Run("CREATE VIEW w AS SELECT id, s FROM t WHERE s <> 'x y'");
  EXPECT_EQ(SortedRows(u"w"), PeerRows(peer[first + 3]));

  // IF NOT EXISTS leaves the view as it is; without it the name is taken.
  Run("CREATE VIEW IF NOT EXISTS v AS SELECT b FROM t");
  EXPECT_EQ(SortedRows(u"v"), PeerRows(peer[first + 1]));
  // Any error will do here; the code itself is not fixed by this test.
  EXPECT_NE(RunCode("CREATE VIEW v AS SELECT b FROM t"), 0);

  Run("DROP VIEW v");
  EXPECT_EQ(peer[first + 5], "error");
  // FindView reports a missing view as null, while opening it by name throws.
  std::unique_ptr<TVDBViewDef> gone(Session().FindView(u"v"));
  EXPECT_EQ(gone, nullptr);
  EXPECT_THROW(SortedRows(u"v"), platform::Exception);
  Run("DROP VIEW IF EXISTS v");
  // Dropping the view must leave the rows of the table it read.
  EXPECT_EQ(SortedRows(u"t").size(), kRows.size());
}

// A view's comment is stored with it: read back through the database (the disk database also
// answers a view's comment as a table comment), also after the disk database was opened again.
TEST_F(ViewStatementTest, AViewKeepsItsComment) {
  auto memory = MemoryDatabase();
  memory->Open();
  for (TVDBDatabase* database : {db.get(), memory.get()}) {
    SCOPED_TRACE(database == db.get() ? "disk" : "memory");
    MakeT(*database, kRows);
    Run("CREATE VIEW v AS SELECT id FROM t COMMENT 'about v'", database);
    Run("CREATE VIEW w AS SELECT a FROM t", database);
    if (database == db.get()) {
      // Opening the database again shows that the comment lasts beyond the session that created
      // the view.
      db->Close();
      db->Open();
      EXPECT_EQ(database->GetTableComment(u"v"), u"about v");
      EXPECT_EQ(database->GetTableComment(u"w"), u"");
    }
    std::unique_ptr<TVDBViewDef> view(database->GetHandle()->FindView(u"v"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetComment(), u"about v");
    // The views go before t, the table they read.
    Run("DROP VIEW v", database);
    Run("DROP VIEW w", database);
    Run("DROP TABLE t", database);
  }
}

TEST_F(ViewStatementTest, AViewIsMadeOnlyOfOneQueryThatReadsTablesAndHasItsColumns) {
  MakeT(*db, kRows);
  // Three names for two query columns are refused, while one name for two columns passes on the
  // next line.
  EXPECT_EQ(RunCode("CREATE VIEW c (p, q, r) AS SELECT id, a FROM t"), 12577);
  Run("CREATE VIEW c (p) AS SELECT id, a FROM t");  // more columns than names is accepted
  // Straight through the session: a second command is refused before it runs.
  const int32_t code = RaisedCode([&] { Session().CreateView(u"d", u"SELECT id FROM t; DROP TABLE t", nullptr, false, u""); });
  EXPECT_EQ(code, 30156);
  EXPECT_TRUE(db->TableExists(u"t"));
  // The refusal must also leave no view behind.
  std::unique_ptr<TVDBViewDef> none(Session().FindView(u"d"));
  EXPECT_EQ(none, nullptr);
}

// A view's stored text (which comes from the database file) runs as one query only: text that holds
// another statement or a second command fails to open and changes nothing.
TEST_F(ViewStatementTest, AStoredViewHoldingOtherStatementsFailsToOpenChangingNothing) {
  MakeT(*db, kRows);
  // A second database file acts as the witness: if a stored DROP DATABASE ran, the file would be
  // gone.
  const std::string other = folder.Path("other.brv");
  Run("CREATE DATABASE FILE '" + other + "'");
  ASSERT_TRUE(std::filesystem::exists(other));
  const struct {
    const char16_t* name;
    std::string text;
  } cases[] = {
      {u"v1", "SELECT id FROM t; DROP DATABASE FILE '" + other + "'"},
      {u"v2", "DROP DATABASE FILE '" + other + "'"},
      {u"v3", "DROP TABLE t"},
      {u"v4", "SELECT id FROM t x y"},
  };
  for (const auto& c : cases) {
    StoreView(c.name, platform::Utf8ToUtf16(c.text));
    // A cursor opened directly on the session gives the exact code; the table component below is
    // held only to throwing.
    EXPECT_EQ(RaisedCode([&] { std::unique_ptr<TVDBCursor>(Session().CreateCursor(c.name, true)); }), 30156)
        << c.text;
    EXPECT_THROW(SortedRows(c.name), platform::Exception) << c.text;
  }
  // Checked after all the cases, so a change made by any one of them would show here.
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(SortedRows(u"t").size(), kRows.size());
}

}  // namespace
}  // namespace vdb
