#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"

#include <gtest/gtest.h>

#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/sql/functions/VDBStoredFunctionTestUtil.h"
#include "platform/Text.h"

namespace vdb {
namespace {

struct Fixture {
  Fixture() : s(&m) { s.SetDatabaseParams(params); }
  TVDBStoredFunctionManager m{nullptr};
  SFTestSession s;
  TVDBSQLDatabaseParams params;
};

int32_t RaisedCode(TVDBLocalSQLProcessor& runner) {
  try {
    runner.OpenQuery(nullptr);
  } catch (const EVDBException& e) {
    return e.NativeError;
  }
  return 0;
}

TEST(LocalSQLProcessor, RunsEveryCommandAndKeepsOnlyTheLastStatement) {
  Fixture f;
  TVDBLocalSQLProcessor runner(f.params, false);
  runner.PrepareStatement(u"@a := 1; @b := @a + 1;\n@c := @b * 10");
  EXPECT_EQ(runner.OpenQuery(nullptr), nullptr);
  EXPECT_EQ(Evaluate(&f.s, u"@c")->GetAsInteger(), 20);
  EXPECT_FALSE(runner.GetNeverOpened());
  EXPECT_EQ(runner.GetQueryList(), nullptr);
  EXPECT_NE(runner.GetQuery(), nullptr);
  // Without parameters a later opening parses and runs the text again.
  RunScript(&f.s, u"@a := 5");
  runner.OpenQuery(nullptr);
  EXPECT_EQ(Evaluate(&f.s, u"@c")->GetAsInteger(), 20);
  EXPECT_EQ(Evaluate(&f.s, u"@b")->GetAsInteger(), 2);
}

// An error in a later command keeps the effects of the earlier ones, frees every statement and
// leaves the runner as never opened; the next opening parses again.
TEST(LocalSQLProcessor, AnErrorFreesEveryStatement) {
  struct Case {
    const char16_t* script;
    int32_t code;
  };
  const Case cases[] = {
      {u"@a := 1; @b := 2; CREATE SCHEMA x", 30147},
      {u"@a := 1; @b := 2; CREATE", 30148},
      {u"@a := 1; @b := 2; x", 30154},
      {u"@a := 1; @b := 2; SELECT 1", 30153},
      {u"@a := 1; @b := 2; EXECUTE PROCEDURE nowhere", 12180},
  };
  for (const bool withParams : {false, true}) {
    for (const Case& c : cases) {
      Fixture f;
      TVDBLocalSQLProcessor runner(f.params, false);
      if (withParams) runner.GetSQLParams()->AddCreated()->SetName(u"unused");
      runner.PrepareStatement(c.script);
      EXPECT_EQ(RaisedCode(runner), c.code) << platform::Utf16ToUtf8(c.script);
      EXPECT_EQ(Evaluate(&f.s, u"@a")->GetAsInteger(), 1);
      EXPECT_EQ(Evaluate(&f.s, u"@b")->GetAsInteger(), 2);
      EXPECT_TRUE(runner.GetNeverOpened());
      EXPECT_EQ(runner.GetQuery(), nullptr);
      EXPECT_EQ(runner.GetQueryList(), nullptr);
      runner.PrepareStatement(u"@a := 7");
      EXPECT_EQ(RaisedCode(runner), 0);
      EXPECT_EQ(Evaluate(&f.s, u"@a")->GetAsInteger(), 7);
    }
  }
}

// A statement that reads its whole command may be followed only by ";" or the end of the text; the
// surplus token is refused before the statement runs (the commands before it keep their effects).
TEST(LocalSQLProcessor, ASurplusTokenAfterAStatementIsRefusedBeforeItRuns) {
  const char16_t* scripts[] = {
      u"@a := 1; BEGIN @a := 2; END x",
      u"@a := 1; IF 1 = 1 THEN BEGIN @a := 2; END x",
      u"@a := 1; IF 1 = 0 THEN @a := 3 ELSE BEGIN @a := 2; END END",
  };
  for (const char16_t* script : scripts) {
    SCOPED_TRACE(platform::Utf16ToUtf8(script));
    Fixture f;
    TVDBLocalSQLProcessor runner(f.params, false);
    runner.PrepareStatement(script);
    EXPECT_EQ(RaisedCode(runner), 30246);
    EXPECT_EQ(Evaluate(&f.s, u"@a")->GetAsInteger(), 1);
  }
  // Statements that end where their own grammar ends may be followed by anything the grammar of
  // the enclosing one takes.
  Fixture f;
  TVDBLocalSQLProcessor runner(f.params, false);
  runner.PrepareStatement(u"IF 1 = 1 THEN BEGIN @a := 2; END ELSE @a := 3; BEGIN @b := @a; END;");
  EXPECT_EQ(RaisedCode(runner), 0);
  EXPECT_EQ(Evaluate(&f.s, u"@b")->GetAsInteger(), 2);
}

// A single query (a view's text) only reads: a statement of another kind and an INTO anywhere in
// the command are refused with 30156 before anything is parsed or run.
TEST(LocalSQLProcessor, ASingleQueryRefusesIntoAndOtherStatements) {
  const char16_t* scripts[] = {
      u"SELECT a INTO keep FROM t",
      u"SELECT s.a FROM (SELECT a INTO keep FROM t) s",
      u"SELECT a FROM t WHERE a IN (SELECT b INTO MEMORY keep FROM u)",
      u"(SELECT a FROM t) UNION (SELECT a INTO keep FROM u)",
      u"DELETE FROM t",
      u"@a := 2",
      u"BEGIN @a := 2; END",
  };
  for (const char16_t* script : scripts) {
    SCOPED_TRACE(platform::Utf16ToUtf8(script));
    Fixture f;
    RunScript(&f.s, u"@a := 1");
    TVDBLocalSQLProcessor runner(f.params, false);
    runner.SetSingleQuery(true);
    runner.PrepareStatement(script);
    EXPECT_EQ(RaisedCode(runner), 30156);
    EXPECT_EQ(Evaluate(&f.s, u"@a")->GetAsInteger(), 1);
  }
}

// A script with parameters is prepared once; later openings re-run the same statements and hand
// them new values only when the values changed.
TEST(LocalSQLProcessor, PreparedStatementsAreReopened) {
  Fixture f;
  RunScript(&f.s, u"@n := 0");
  TVDBLocalSQLProcessor runner(f.params, false);
  TVDBSQLParam* step = runner.GetSQLParams()->AddCreated();
  step->SetName(u"step");
  step->SetAsInteger(1);
  runner.PrepareStatement(u"@m := :step; @n := @n + 1");
  runner.OpenQuery(nullptr);
  ASSERT_NE(runner.GetQueryList(), nullptr);
  const std::vector<TVDBSQLCommand*> prepared = *runner.GetQueryList();
  EXPECT_EQ(prepared.size(), 2u);
  EXPECT_EQ(runner.GetQuery(), nullptr);
  EXPECT_FALSE(runner.GetParamsChanged());

  runner.OpenQuery(nullptr);  // same values
  EXPECT_FALSE(runner.GetParamsChanged());
  EXPECT_EQ(*runner.GetQueryList(), prepared);
  EXPECT_EQ(Evaluate(&f.s, u"@n")->GetAsInteger(), 2);

  step->SetAsInteger(2);
  runner.OpenQuery(nullptr);
  EXPECT_TRUE(runner.GetParamsChanged());
  EXPECT_EQ(*runner.GetQueryList(), prepared);
  EXPECT_EQ(Evaluate(&f.s, u"@n")->GetAsInteger(), 3);
}

// Statements of a query (database parameters with a parameter list) take changed values into their
// parameter nodes before they run again, also inside the arguments of a stored-function call.
TEST(LocalSQLProcessor, ReopenedStatementsTakeNewParameterValues) {
  Fixture f;
  RunScript(&f.s, u"CREATE FUNCTION twice(a : INTEGER) : INTEGER; BEGIN RESULT := a * 2; END;");
  TParams queryParams;
  TVDBSQLDatabaseParams params = f.params;
  params.Params = &queryParams;
  TVDBLocalSQLProcessor runner(params, false);
  TVDBSQLParam* value = runner.GetSQLParams()->AddCreated();
  value->SetName(u"V");
  value->SetAsInteger(4);
  runner.PrepareStatement(u"@plain := :v + 1; @call := twice(:v); IF :v > 10 THEN @big := 1 ELSE @big := 0");
  runner.OpenQuery(nullptr);
  EXPECT_EQ(Evaluate(&f.s, u"@plain")->GetAsInteger(), 5);
  EXPECT_EQ(Evaluate(&f.s, u"@call")->GetAsInteger(), 8);
  EXPECT_EQ(Evaluate(&f.s, u"@big")->GetAsInteger(), 0);
  value->SetAsInteger(21);
  runner.OpenQuery(nullptr);
  EXPECT_TRUE(runner.GetParamsChanged());
  EXPECT_EQ(Evaluate(&f.s, u"@plain")->GetAsInteger(), 22);
  EXPECT_EQ(Evaluate(&f.s, u"@call")->GetAsInteger(), 42);
  EXPECT_EQ(Evaluate(&f.s, u"@big")->GetAsInteger(), 1);
}

// The lexer drops commands without tokens, so an empty command between two others is no error.
TEST(LocalSQLProcessor, EmptyCommandsBetweenSemicolonsAreSkipped) {
  Fixture f;
  TVDBLocalSQLProcessor runner(f.params, false);
  runner.PrepareStatement(u"@a := 1;; ;@a := @a + 1;");
  EXPECT_EQ(RaisedCode(runner), 0);
  EXPECT_EQ(Evaluate(&f.s, u"@a")->GetAsInteger(), 2);
}

}  // namespace
}  // namespace vdb
