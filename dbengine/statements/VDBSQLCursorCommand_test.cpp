/*
 * Runs SQL scripts through a local processor on two small tables and checks rows, cursors and
 * error codes. The tests cover what survives between openings: statements with parameters are kept
 * and updated, while those without, or those of a failed script, are let go. Others check when a
 * result may be written to, which tables are reported as read, and what single-query mode accepts.
 * The last two drive TVDBSQLUnion directly to test repeated sub-query runs and copied statements.
 */
#include "dbengine/statements/VDBSQLCursorCommand.h"

#include <gtest/gtest.h>

#include <map>

#include "dbengine/statements/VDBSQLUnion.h"
#include "dbengine/statements/VDBStatementTestUtil.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {
namespace {

class RunnerTest : public StatementFixture {
 protected:
  void SetUp() override {
    StatementFixture::SetUp();
    // The first two columns are id and a. In t both run from 1 to 3, and u has one row with id 7
    // and a = 1, so "a > 1" keeps ids 2 and 3 of t and nothing of u.
    MakeTables({{"t", {{1, 1, 10, "a"}, {2, 2, 20, "b"}, {3, 3, 30, "c"}}}, {"u", {{7, 1, 70, "x"}}}});
  }
  static void SetParam(TVDBLocalSQLProcessor& runner, const String& name, int64_t value) {
    TVDBSQLParams* params = runner.GetSQLParams();
    TVDBSQLParam* p = params->GetParamByName(name);
    // An existing parameter is reused, so a second call with the same name changes the value
    // instead of adding a duplicate.
    if (p == nullptr) {
      p = params->AddCreated();
      p->SetName(name);
    }
    p->SetAsInt64(value);
  }
};

TEST_F(RunnerTest, OfTwoSelectsTheSecondGivesTheCursor) {
  auto runner = Runner("SELECT id FROM t WHERE id = 1; SELECT id FROM u");
  TVDBCursor* cursor = runner->OpenQuery(nullptr);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor, ResultStatement(*runner)->GetResultCursor());
  EXPECT_EQ(ResultRows(*runner), "7");
  // The script has no parameters, so no list of prepared statements remains after the opening.
  EXPECT_EQ(runner->GetQueryList(), nullptr);
}

TEST_F(RunnerTest, AnErrorInALaterCommandFreesEveryStatementAndANewOpeningWorks) {
  // The first two commands are valid, so statements already exist when the unknown column of the
  // third one raises the error.
  auto runner = Runner("SELECT id FROM t; SELECT id FROM u; SELECT nosuch FROM t");
  EXPECT_NE(RaisedBy([&] { runner->OpenQuery(nullptr); }).code, 0);
  EXPECT_EQ(runner->GetQuery(), nullptr);
  EXPECT_EQ(runner->GetQueryList(), nullptr);
  EXPECT_TRUE(runner->GetNeverOpened());
  runner->PrepareStatement(u"SELECT id FROM u");
  EXPECT_NE(runner->OpenQuery(nullptr), nullptr);
  EXPECT_EQ(ResultRows(*runner), "7");
  // The same with parameters: the prepared statements go too.
  auto prepared = Runner("SELECT id FROM t WHERE id = :p; SELECT nosuch FROM t");
  SetParam(*prepared, u"p", 1);
  EXPECT_NE(RaisedBy([&] { prepared->OpenQuery(nullptr); }).code, 0);
  EXPECT_EQ(prepared->GetQueryList(), nullptr);
  prepared->PrepareStatement(u"SELECT id FROM t WHERE id = :p");
  prepared->OpenQuery(nullptr);
  EXPECT_EQ(ResultRows(*prepared), "1");
}

TEST_F(RunnerTest, AReopenedParametrisedScriptUpdatesOnlyChangedValues) {
  auto runner = Runner("SELECT id FROM t WHERE id >= :lo ORDER BY id");
  SetParam(*runner, u"lo", 2);
  runner->OpenQuery(nullptr);
  EXPECT_EQ(ResultRows(*runner), "2;3");
  ASSERT_NE(runner->GetQueryList(), nullptr);
  // The address is remembered to show that reopening works on the same statement object and does
  // not parse the script again.
  TVDBSQLCommand* statement = runner->GetQueryList()->front();
  runner->OpenQuery(nullptr);
  EXPECT_FALSE(runner->GetParamsChanged());
  EXPECT_EQ(runner->GetQueryList()->front(), statement) << "the prepared statement is kept";
  EXPECT_EQ(ResultRows(*runner), "2;3");
  // Raising the bound from 2 to 3 must drop id 2 from the result, which shows that the kept
  // statement received the new value.
  SetParam(*runner, u"lo", 3);
  runner->OpenQuery(nullptr);
  EXPECT_TRUE(runner->GetParamsChanged());
  EXPECT_EQ(ResultRows(*runner), "3");
}

// Two values with one 32-bit hash still count as a change.
TEST_F(RunnerTest, ValuesWithTheSameHashAreAChange) {
  // Random 64-bit values meet a shared hash after about 2^16 of them.
  std::map<uint32_t, int64_t> seen;
  // The seed is fixed at 7 unless BRV_SEED gives another, so a failing run can be repeated.
  std::mt19937_64 random(EnvNumber("BRV_SEED", 7));
  int64_t first = -1, second = -1;
  TVDBSQLParams params;
  TVDBSQLParam* p = params.AddCreated();
  p->SetName(u"lo");
  for (int i = 0; i < 1000000 && first < 0; ++i) {
    // The shift keeps the value below 2^62 and thus not negative, which leaves -1 free to mean
    // that no pair has been found.
    const int64_t v = static_cast<int64_t>(random() >> 2);
    p->SetAsInt64(v);
    // emplace leaves an existing entry alone, so it->second is the earlier value with this hash.
    // Comparing it with v excludes the case of the same number drawn twice.
    const auto [it, inserted] = seen.emplace(params.GetHashValue(), v);
    if (!inserted && it->second != v) {
      first = it->second;
      second = v;
    }
  }
  ASSERT_GE(first, 0) << "no two values with one hash found";
  // The condition names no column: it holds for all three rows when the parameter equals the
  // literal, and for none with the second value. Old rows would therefore show at once if the
  // change went unnoticed.
  auto runner = Runner("SELECT id FROM t WHERE :lo = " + std::to_string(first));
  SetParam(*runner, u"lo", first);
  runner->OpenQuery(nullptr);
  EXPECT_EQ(Sorted(ResultRows(*runner)), Sorted("1;2;3"));
  SetParam(*runner, u"lo", second);
  runner->OpenQuery(nullptr);
  EXPECT_TRUE(runner->GetParamsChanged());
  EXPECT_EQ(ResultRows(*runner), "");
}

TEST_F(RunnerTest, ReadOnlyUnlessALiveResultOnABaseTable) {
  struct Case {
    const char* sql;
    bool requestLive;
    bool readOnly;
  };
  // The second case alone expects a writable cursor: it asks for a live result and reads one table
  // without DISTINCT, grouping or a join. The same SQL without the request is read-only.
  const Case cases[] = {
      {"SELECT id, a FROM t WHERE a > 1", false, true},
      {"SELECT id, a FROM t WHERE a > 1", true, false},
      {"SELECT DISTINCT a FROM t", true, true},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", true, true},
      {"SELECT t.id, u.id FROM t, u WHERE t.a = u.a", true, true},
  };
  for (const Case& c : cases) {
    auto runner = Runner(c.sql, c.requestLive);
    TVDBCursor* cursor = runner->OpenQuery(nullptr);
    ASSERT_NE(cursor, nullptr) << c.sql;
    EXPECT_EQ(runner->GetReadOnly(), c.readOnly) << c.sql << (c.requestLive ? " live" : "");
    EXPECT_EQ(cursor->GetReadOnly(), c.readOnly) << c.sql;
  }
}

TEST_F(RunnerTest, OpenQueryNamesTheTablesRead) {
  // Tables count when they are in the runner's session's database.
  database->Open();
  TVDBSQLDatabaseParams params = Params();
  params.Session = database->GetHandle();
  params.DatabaseName = params.Session->GetDatabaseName();
  params.SessionName = params.Session->GetSessionName();
  TVDBLocalSQLProcessor runner(params, false);
  runner.SetRequestLive(true);
  runner.PrepareStatement(u"SELECT id FROM u WHERE a > 0; SELECT id FROM t WHERE a > 1");
  TVDBWideStringList names;
  TVDBCursor* cursor = runner.OpenQuery(&names);
  ASSERT_NE(cursor, nullptr);
  std::vector<std::string> list;
  for (int32_t i = 0; i < names.GetCount(); ++i) list.push_back(platform::Utf16ToUtf8(names.GetStrings(i)));
  // The test does not depend on the order in which the tables are reported, so the names are
  // sorted before the comparison.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"t", "u"}));
  // A live result was requested and the last command reads a single base table, so the opened
  // query is writable.
  EXPECT_FALSE(runner.GetReadOnly());
}

TEST_F(RunnerTest, SingleQueryModeTakesOneQueryExpressionOnly) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* token;
  };
  // Code 0 means that the text is accepted, a closing semicolon included. Otherwise the token is
  // the one named in the error: in "t x y", x is taken as the pseudonym and y is left over.
  const Case cases[] = {
      {"SELECT id FROM t ORDER BY id", 0, ""},
      {"(SELECT id FROM t UNION SELECT id FROM u)", 0, ""},
      {"SELECT id FROM t;", 0, ""},
      {"SELECT id FROM t x y", 30156, "y"},
      {"SELECT id FROM t; SELECT id FROM u", 30156, "SELECT"},
      {"@a := 1", 30156, "@a"},
      {"DELETE FROM t", 30156, "DELETE"},
  };
  for (const Case& c : cases) {
    const RaisedError e = ErrorOf(c.sql, true);
    EXPECT_EQ(e.code, c.code) << c.sql << ": " << e.text;
    if (c.code != 0) {
      // rfind with position 0 can match only at the start, so this tests the beginning of the
      // message.
      EXPECT_EQ(e.text.rfind(std::string("SQL token expected, but '") + c.token + "'", 0), 0u) << e.text;
    }
  }
}

TEST_F(RunnerTest, IntoTargetAndSubQueryExecution) {
  auto runner = Runner("SELECT id, a INTO MEMORY m FROM t WHERE a > 1 UNION SELECT id, a FROM u");
  runner->OpenQuery(nullptr);
  auto* statement = dynamic_cast<TVDBSQLUnion*>(ResultStatement(*runner));
  ASSERT_NE(statement, nullptr);
  EXPECT_EQ(statement->GetIntoTable(), u"m");
  // The INTO of the first SELECT receives the rows of the whole union: 2 and 3 from t, and 7 from
  // u.
  EXPECT_EQ(Sorted(Query("SELECT id FROM MEMORY m")), Sorted("2;3;7"));
  // A sub-query prepared and run twice gives its rows each time.
  TVDBLexer lexer(u"SELECT a FROM t WHERE a > 1", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TVDBSQLUnion sub(&lexer, Params(), nullptr, true);
  sub.Parse();
  // The query names no outer column, so it is not correlated. Passing true prepares it as for IN,
  // ordered by its first column, which is why the rows below are compared without sorting.
  EXPECT_FALSE(sub.PrepareSubQuery(true));
  // The second pass meets a tree that has already run, and must give the two rows once more,
  // neither doubled nor missing.
  for (int run = 0; run < 2; ++run) {
    sub.ExecuteSubQuery();
    EXPECT_EQ(RowsOf(*dynamic_cast<TVDBDataSet*>(sub.GetResultDataset())), "2;3");
  }
}

TEST_F(RunnerTest, AssignBetweenDifferentClassesNamesBoth) {
  TVDBSQLUnion query(nullptr, Params(), nullptr, false);
  TVDBSQLSelect select(nullptr, Params(), nullptr, false, false);
  const RaisedError e = RaisedBy([&] { query.Assign(&select); });
  EXPECT_EQ(e.code, 12185);
  EXPECT_NE(e.text.find("TVDBSQLUnion"), std::string::npos) << e.text;
  EXPECT_NE(e.text.find("TVDBSQLSelect"), std::string::npos) << e.text;
  // A copy runs like the original.
  TVDBLexer lexer(u"SELECT id FROM t WHERE a > 1 UNION SELECT id FROM u ORDER BY 1", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TVDBSQLUnion original(&lexer, Params(), nullptr, false);
  original.Parse();
  // The original has not been executed, so the copy can rely on the parsed clauses alone.
  std::unique_ptr<TVDBSQLCommand> copy = original.MakeCopy(nullptr, nullptr);
  ASSERT_NE(copy, nullptr);
  bool readOnly = false;
  copy->ExecSQL(true, false, readOnly);
  EXPECT_EQ(RowsOf(*dynamic_cast<TVDBDataSet*>(copy->GetResultDataset())), "2;3;7");
  // And again: the statement builds its tree anew from its parsed clauses.
  copy->ExecSQL(true, false, readOnly);
  EXPECT_EQ(RowsOf(*dynamic_cast<TVDBDataSet*>(copy->GetResultDataset())), "2;3;7");
}

}  // namespace
}  // namespace vdb
