/*
 * Runs stored functions and procedures from SQL text through a manager and a session and checks
 * results, error codes, the stream form and lifetimes. Most tests build a Fixture, create
 * functions with RunScript or directly on the manager, and read results back with Evaluate. Error
 * tests turn a raised exception into a code and a text, and stream tests save one manager and load
 * the bytes into another. Lifetime tests compare the process-wide count of live function objects
 * with a base taken at their start, so each of them must give back all it makes.
 */
#include "dbengine/sql/functions/VDBStoredFunction.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "dbengine/sql/functions/VDBProceduralStatements.h"
#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/sql/functions/VDBStoredFunctionTestUtil.h"
#include "dbengine/sql/lexer/VDBSqlTestUtil.h"
#include "platform/Bytes.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// The manager is declared before the session because members are built in that order and destroyed
// in reverse: the session receives the address of a finished manager and is gone before it. The
// manager has no database object behind it, so everything stays in memory.
struct Fixture {
  Fixture() : s(&m) {}
  TVDBStoredFunctionManager m{nullptr};
  SFTestSession s;
};

// A code of 0 means nothing was raised, so a test that expects an error also fails when the action
// succeeds.
struct Raised {
  int32_t code = 0;
  String text;
};
// Catches EVDBException only; another exception type passes through and fails the test.
template <typename F>
Raised RaisedBy(F f) {
  try {
    f();
  } catch (const EVDBException& e) {
    return {e.NativeError, e.Message()};
  }
  return {};
}

TEST(StoredFunctionExamples, ProcedureWithEmptyBodyAndDefaults) {
  Fixture f;
  RunScript(&f.s, u"CREATE PROCEDURE p; BEGIN END;");
  // Created as p and found as P: the look-up ignores letter case.
  TVDBStoredFunction* p = f.m.GetStoredFunctionByName(u"P", &f.s);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetParamCount(), 0);
  EXPECT_EQ(p->GetResultType(), bftUnknown);
  EXPECT_TRUE(p->GetParams() == nullptr);
  // The parser returns before making a command list when END follows BEGIN, so the list is null,
  // not empty.
  EXPECT_EQ(p->GetCommands(), nullptr);
  RunScript(&f.s, u"EXECUTE PROCEDURE p;");

  // Defaults and NULLs of omitted parameters; a text result without a size holds 1024 characters;
  // RESULT := RESULT keeps the value (the target is the value's own object).
  RunScript(&f.s,
            u"CREATE FUNCTION f(a : INTEGER = 5; b : VARCHAR(10)) : VARCHAR; BEGIN "
            u"IF b IS NULL THEN RESULT := 'b null'; IF a = 5 THEN RESULT := RESULT; END;");
  TVDBStoredFunction* fn = f.m.GetStoredFunctionByName(u"f", &f.s);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->GetParamCount(), 2);
  // No size was declared, so the parser's default for text results applies.
  EXPECT_EQ(fn->GetResultTypeSize(), 1024);
  EXPECT_EQ(fn->GetParamsList()->GetValue(0)->GetAsInteger(), 5);
  // b has no default, so its declared value is NULL, while its length of 10 is still kept on the
  // parameter.
  EXPECT_TRUE(fn->GetParamsList()->GetValue(1)->IsNull());
  EXPECT_EQ(fn->GetParamsList()->GetValue(1)->GetMaxStrLen(), 10);
  // Both parameters are omitted: b is NULL, so RESULT becomes 'b null', then a takes its default 5
  // and the self-assignment runs.
  EXPECT_EQ(Evaluate(&f.s, u"f()")->GetAsWideString(), u"b null");
  RunScript(&f.s, u"CREATE FUNCTION g(a : INTEGER = 5) : VARCHAR; BEGIN IF a = 5 THEN RESULT := 'five' "
                  u"ELSE RESULT := 'other'; END;");
  // The omitted argument takes the default 5 and picks 'five'; the explicit 6 below overrides it.
  EXPECT_EQ(Evaluate(&f.s, u"g()")->GetAsWideString(), u"five");
  EXPECT_EQ(Evaluate(&f.s, u"g(6)")->GetAsWideString(), u"other");

  // Longer than the default result size, so only the first 1024 of the 2000 characters may come
  // back.
  const String longText(2000, u'x');
  RunScript(&f.s, u"CREATE FUNCTION longtext : VARCHAR; BEGIN RESULT := '" + longText + u"'; END;");
  EXPECT_EQ(Evaluate(&f.s, u"longtext()")->GetAsWideString().size(), 1024u);
}

TEST(StoredFunctionExamples, ArithmeticBodies) {
  Fixture f;
  RunScript(&f.s, u"create function twice(x : integer) : integer; begin result := x * 2; end;");
  EXPECT_EQ(Evaluate(&f.s, u"TWICE(21)")->GetAsInteger(), 42);
  RunScript(&f.s, u"CREATE FUNCTION f(a : INTEGER) : INTEGER; BEGIN RESULT := a + 1; END;");
  EXPECT_EQ(Evaluate(&f.s, u"f(1)")->GetAsInteger(), 2);
  // Two calls in one expression keep their own arguments and results: 2 + 3 = 5.
  EXPECT_EQ(Evaluate(&f.s, u"f(1) + f(2)")->GetAsInteger(), 5);
  RunScript(&f.s, u"CREATE FUNCTION inc(x : INTEGER) : INTEGER; BEGIN x := x + 1; RESULT := x; END;");
  // Arguments are matched by position, so the parameter added here needs no name.
  TVDBSQLParams args;
  args.AddCreated()->SetAsInteger(41);
  TVDBVariant result;
  ASSERT_TRUE(f.m.ExecuteStoredFunction(&f.s, u"inc", &result, &args));
  EXPECT_EQ(result.GetAsInteger(), 42);
  // The body raised its x to 42, but the caller's argument still reads 41.
  EXPECT_EQ(args.GetValue(0)->GetAsInteger(), 41);
}

TEST(StoredFunctionExamples, AssignmentChangesOnlyTheCallsCopy) {
  Fixture f;
  RunScript(&f.s, u"CREATE FUNCTION setx(x : INTEGER) : INTEGER; BEGIN x := 7; RESULT := x; END;");
  TVDBSQLParams args;
  args.AddCreated()->SetAsInteger(3);
  TVDBVariant result;
  ASSERT_TRUE(f.m.ExecuteStoredFunction(&f.s, u"SetX", &result, &args));
  EXPECT_EQ(result.GetAsInteger(), 7);
  EXPECT_EQ(args.GetValue(0)->GetAsInteger(), 3);
  // The function's own declared parameter is untouched too.
  EXPECT_TRUE(f.m.GetStoredFunctionByName(u"setx", &f.s)->GetParamsList()->GetValue(0)->IsNull());
  // An unknown name answers false through the direct call and raises nothing.
  EXPECT_FALSE(f.m.ExecuteStoredFunction(&f.s, u"nothere", &result, &args));
}

TEST(StoredFunctionExamples, SessionVariables) {
  Fixture f;
  RunScript(&f.s, u"@counter := 1;");
  EXPECT_EQ(Evaluate(&f.s, u"@counter")->GetAsInteger(), 1);
  // Reading an unknown session variable answers NULL and also creates it, which the look-up below
  // confirms.
  EXPECT_TRUE(Evaluate(&f.s, u"@never")->IsNull());
  TVDBSQLParam* created = f.s.GetSessionVariables()->GetParamByName(u"@never");
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->IsNull());
}

// A call tested by IN, NOT IN or SUBSTRING without a length runs once per evaluation.
TEST(StoredFunctionExamples, CallUnderInOrSubstringRunsOnce) {
  Fixture f;
  // Each run adds 1 to @calls, so the variable counts how often the body ran.
  RunScript(&f.s, u"CREATE FUNCTION bump : INTEGER; BEGIN @calls := @calls + 1; RESULT := @calls; END;");
  // The value alone would not give a repeat away: if bump() NOT IN (2, 5) called once per list
  // item it would compare 1 with 2 and then 2 with 5 and still answer True. Only the count of 1
  // proves a single run.
  const struct {
    const char16_t* text;
    const char16_t* value;
  } cases[] = {{u"bump() IN (1, 3)", u"True"}, {u"bump() NOT IN (2, 5)", u"True"}, {u"SUBSTRING(bump() FROM 1)", u"1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    // Set back for each case, since the expected values hold only when the single run returns 1.
    RunScript(&f.s, u"@calls := 0;");
    EXPECT_EQ(Evaluate(&f.s, c.text)->GetAsWideString(), c.value);
    EXPECT_EQ(Evaluate(&f.s, u"@calls")->GetAsInteger(), 1);
  }
}

TEST(StoredFunctionExamples, NestedBlocksFormOneBlockAndIfWithoutElse) {
  Fixture f;
  RunScript(&f.s,
            u"CREATE FUNCTION blocks : INTEGER; VAR x, y : INTEGER; BEGIN "
            u"BEGIN BEGIN x := 1; END; y := 2; END; IF 1 = 0 THEN x := 5; RESULT := x; END;");
  TVDBStoredFunction* fn = f.m.GetStoredFunctionByName(u"blocks", &f.s);
  ASSERT_NE(fn, nullptr);
  // x and y are variables, so they sit in the parameter list without counting as parameters.
  EXPECT_EQ(fn->GetParamCount(), 0);
  EXPECT_EQ(fn->GetParamsList()->GetCount(), 3);  // x, y, RESULT
  // The three commands are the outer block, the IF and the last assignment.
  ASSERT_EQ(fn->GetCommands()->size(), 3u);
  auto* block = dynamic_cast<TVDBRSQLBeginEndCommandsBlock*>((*fn->GetCommands())[0]);
  ASSERT_NE(block, nullptr);
  // The inner BEGIN ... END adds no level of its own: its assignment to x stands next to the one
  // to y in the same block.
  ASSERT_EQ(block->GetCommands().size(), 2u);
  EXPECT_NE(dynamic_cast<TVDBSQLAssign*>(block->GetCommands()[0]), nullptr);
  EXPECT_NE(dynamic_cast<TVDBSQLAssign*>(block->GetCommands()[1]), nullptr);
  auto* cond = dynamic_cast<TVDBSQLIfThenElse*>((*fn->GetCommands())[1]);
  ASSERT_NE(cond, nullptr);
  EXPECT_EQ(cond->GetElseCommand(), nullptr);
  // 1 = 0 is false and there is no ELSE, so x keeps the 1 set in the block.
  EXPECT_EQ(Evaluate(&f.s, u"blocks()")->GetAsInteger(), 1);

  // A block that spans commands and is followed by ELSE in the command of its END.
  RunScript(&f.s,
            u"CREATE FUNCTION pick(a : INTEGER) : INTEGER; BEGIN IF a > 0 THEN BEGIN RESULT := 1; END ELSE "
            u"RESULT := 2; END;");
  // The condition takes the block for 3 and the ELSE branch for 0, so both ways out of the IF are
  // run.
  EXPECT_EQ(Evaluate(&f.s, u"pick(3)")->GetAsInteger(), 1);
  EXPECT_EQ(Evaluate(&f.s, u"pick(0)")->GetAsInteger(), 2);
}

// Every call runs copies of the body's statements: one that cannot be copied is refused when the
// procedure is made, so no call can run the statements ahead of it and then fail.
class Uncopyable : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  // The refusal carries this name in its text, which the test searches for.
  const char* ClassName() const override { return "Uncopyable"; }
  // Consumes its single token, so that the refusal comes from the copy and not from the check for
  // surplus tokens.
  void Parse() override { GetNextToken(); }
};

TEST(StoredFunctionErrors, AStatementThatCannotBeCopiedIsRefusedAtCreation) {
  // A reference into the shared factory table: replacing the entry changes how COMMIT is parsed
  // for every later test as well, hence the restore.
  TVDBSQLStatementFactory& factory = SQLStatementFactories()[static_cast<size_t>(TVDBSQLStatementKind::Commit)];
  // Puts the saved factory back when the test ends, also when a failed assertion or an exception
  // leaves it early.
  struct Restore {
    TVDBSQLStatementFactory& slot;
    TVDBSQLStatementFactory saved;
    ~Restore() { slot = saved; }
  } restore{factory, factory};
  InstallStatementFactory<Uncopyable>(TVDBSQLStatementKind::Commit);
  Fixture f;
  RunScript(&f.s, u"@a := 0;");
  // The statement stands directly in the body, inside a nested block and under IF, so the trial
  // copy must reach into statements that contain others.
  for (const char16_t* body : {u"@a := 1; COMMIT;", u"@a := 1; BEGIN @a := 2; COMMIT; END;",
                               u"@a := 1; IF @a = 1 THEN COMMIT;"}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(body));
    const Raised r = RaisedBy([&] { RunScript(&f.s, String(u"CREATE PROCEDURE p; BEGIN ") + body + u" END;"); });
    // A definition's errors come as 12103 carrying the cause.
    EXPECT_EQ(r.code, 12103);
    EXPECT_NE(r.text.find(u"Uncopyable"), String::npos) << platform::Utf16ToUtf8(r.text);
    // The wrapped text keeps the inner error's code, which tells this refusal from other errors
    // that also surface as 12103.
    EXPECT_NE(r.text.find(u"Native error: 12186"), String::npos) << platform::Utf16ToUtf8(r.text);
    EXPECT_TRUE(f.m.FindStoredFunction(u"p").empty());
  }
  // @a was set to 0 before the loop and each body assigns to it first, so 0 shows that no part of
  // a refused body ran.
  EXPECT_EQ(Evaluate(&f.s, u"@a")->GetAsInteger(), 0);
}

// A token left after a statement of the body is refused when the procedure is made.
TEST(StoredFunctionErrors, ASurplusTokenAfterABodyStatementIsRefused) {
  Fixture f;
  // The inner block is complete at its END, which leaves x unread in the same command.
  const Raised r = RaisedBy([&] { RunScript(&f.s, u"CREATE PROCEDURE p; BEGIN BEGIN @a := 1; END x; END;"); });
  EXPECT_EQ(r.code, 12103);
  EXPECT_NE(r.text.find(u"Unexpected token 'x'"), String::npos) << platform::Utf16ToUtf8(r.text);
  EXPECT_NE(r.text.find(u"Native error: 30246"), String::npos) << platform::Utf16ToUtf8(r.text);
  EXPECT_TRUE(f.m.FindStoredFunction(u"p").empty());
}

TEST(StoredFunctionExamples, DropAlterRenameAndListing) {
  Fixture f;
  // The brackets allow a name with a space; they are not part of the name, as the look-ups without
  // them show.
  RunScript(&f.s, u"CREATE PROCEDURE [my proc]; BEGIN END;");
  RunScript(&f.s, u"CREATE FUNCTION one : INTEGER; BEGIN RESULT := 1; END;");
  EXPECT_FALSE(f.m.FindStoredFunction(u"MY PROC").empty());
  RunScript(&f.s, u"DROP PROCEDURE [my proc];");
  EXPECT_TRUE(f.m.FindStoredFunction(u"my proc").empty());
  // Only the function one is left after the drop.
  EXPECT_EQ(f.m.GetFunctionCount(), 1);

  // The new definition is passed as a quoted string. This form has no keyword before the text,
  // while the next one uses MODIFY and double quotes.
  RunScript(&f.s, u"ALTER FUNCTION one 'CREATE FUNCTION one : INTEGER; BEGIN RESULT := 11; END;';");
  EXPECT_EQ(Evaluate(&f.s, u"one()")->GetAsInteger(), 11);
  RunScript(&f.s, u"ALTER FUNCTION one MODIFY \"CREATE FUNCTION one : INTEGER; BEGIN RESULT := 12; END;\";");
  EXPECT_EQ(Evaluate(&f.s, u"one()")->GetAsInteger(), 12);
  RunScript(&f.s, u"ALTER FUNCTION one RENAME TO uno;");
  EXPECT_TRUE(f.m.FindStoredFunction(u"one").empty());
  // The rename keeps the body last set, so the call under the new name still gives 12.
  EXPECT_EQ(Evaluate(&f.s, u"UNO()")->GetAsInteger(), 12);

  RunScript(&f.s, u"CREATE FUNCTION Alpha : INTEGER; BEGIN RESULT := 1; END;");
  platform::StringList names, texts;
  // Alpha was created after uno but comes first, as sorting was asked for. The texts follow the
  // order of the names, which texts[0] checks.
  f.m.GetStoredFunctions(&names, &texts, true);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], u"Alpha");
  EXPECT_EQ(names[1], u"uno");
  EXPECT_NE(texts[0].find(u"Alpha"), String::npos);
  String sql = u"-- head";
  f.m.ExportStoredFunctionsToSQL(sql);
  // The export appends to the caller's string: the 7 characters of "-- head" stay and a line break
  // of 2 follows, which makes 9.
  EXPECT_EQ(sql.substr(0, 9), u"-- head\r\n");
  EXPECT_NE(sql.find(u"RESULT := 12"), String::npos);
}

TEST(StoredFunctionExamples, ARenamedFunctionKeepsItsNewNameWhenMadeAgainFromItsText) {
  // The stored text is what an export or a rebuilt database runs again: it must name the new name.
  struct Case {
    String script, oldName, newName;
  };
  // The old name is written plain, after mixed spacing and a tab, in brackets and in quotes with a
  // "]" inside. The new names include one with a space and a "]" and one that is a reserved word,
  // so the rewritten text has to quote them in a form the lexer reads back.
  const std::vector<Case> cases = {
      {u"CREATE FUNCTION one : INTEGER; BEGIN RESULT := 7; END;", u"one", u"uno"},
      {u"  create\r\n  function\tOne(a : INTEGER) : INTEGER; BEGIN RESULT := a + 6; END;", u"ONE", u"Two"},
      {u"CREATE FUNCTION [my one] : INTEGER; BEGIN RESULT := 7; END;", u"my one", u"plain"},
      {u"CREATE FUNCTION \"q]\" : INTEGER; BEGIN RESULT := 7; END;", u"q]", u"has space]"},
      {u"CREATE PROCEDURE p; BEGIN END;", u"p", u"select"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.script));
    Fixture f;
    RunScript(&f.s, c.script);
    f.m.AlterStoredFunctionRename(&f.s, c.oldName, c.newName);
    String sql;
    f.m.ExportStoredFunctionsToSQL(sql);
    EXPECT_EQ(sql.find(c.oldName), String::npos);
    // Running the export in an empty manager proves that the text itself carries the new name, not
    // just the first manager's list of names.
    Fixture again;
    RunScript(&again.s, sql);
    platform::StringList names, texts;
    again.m.GetStoredFunctions(&names, &texts, true);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], c.newName);
    // The renamed function still runs in the database it was renamed in, under its new name.
    TVDBStoredFunction* fn = f.m.GetStoredFunctionByName(c.newName, &f.s);
    ASSERT_NE(fn, nullptr);
    // Compared in upper case, so this check does not depend on the letter case the parsed function
    // holds.
    EXPECT_EQ(platform::UpperCase(fn->GetFunctionName()), platform::UpperCase(c.newName));
  }
}

TEST(StoredFunctionErrors, CodesAndTexts) {
  struct Case {
    const char* what;
    String setup;  // run first, must succeed
    // Receives the row's own fixture, so nothing a failed action leaves behind can reach the next
    // row.
    std::function<void(Fixture&)> action;
    int32_t code;
    String text;
  };
  // The same cause shows under different outer codes: a definition refused by the manager directly
  // gives 12012, and one refused through a CREATE statement gives 12103. The expected text is only
  // a part of the message, and several rows include the inner native code to pin down the place
  // that raised it.
  const std::vector<Case> cases = {
      {"redeclared parameter", u"",
       [](Fixture& f) { f.m.CreateStoredFunction(&f.s, u"create function f(a, a : INTEGER) : INTEGER; begin result := a; end;"); },
       12012, u"Error parsing stored function: \r\nError - identifier 'a' is redeclared - Native error: 12054"},
      {"redeclared in a statement", u"",
       [](Fixture& f) { RunScript(&f.s, u"create function f(a, a : INTEGER) : INTEGER; begin result := a; end;"); },
       12103, u"Error - identifier 'a' is redeclared"},
      {"second create", u"CREATE FUNCTION f : INTEGER; BEGIN RESULT := 1; END;",
       [](Fixture& f) { RunScript(&f.s, u"create function F : INTEGER; BEGIN RESULT := 2; END;"); }, 12175,
       u"Error - stored function 'F' already exists"},
      {"drop unknown", u"", [](Fixture& f) { RunScript(&f.s, u"DROP FUNCTION nope;"); }, 12085,
       u"Error - cannot find function 'nope'"},
      {"RESULT in a procedure", u"",
       [](Fixture& f) { RunScript(&f.s, u"CREATE PROCEDURE p; BEGIN RESULT := 5; END;"); }, 12103,
       u"Error - variable 'RESULT' is not defined in this function - Native error: 12055"},
      {"EXECUTE of a function", u"CREATE FUNCTION f : INTEGER; BEGIN RESULT := 1; END;",
       [](Fixture& f) { RunScript(&f.s, u"EXECUTE FUNCTION f;"); }, 12118, u"Nil pointer occured"},
      {"EXECUTE of an unknown name", u"", [](Fixture& f) { RunScript(&f.s, u"EXECUTE PROCEDURE nope;"); }, 12180,
       u"Error - cannot execute function as its call was not parsed correctly"},
      {"body without END", u"",
       [](Fixture& f) { f.m.CreateStoredFunction(&f.s, u"CREATE PROCEDURE p; BEGIN @a := 1;"); }, 12012,
       u"missing command: END; - Native error: 12052"},
      {"CREATE inside a body", u"",
       [](Fixture& f) {
         // The inner CREATE opens a body command and PROCEDURE follows it, so the parser raises
         // 12113 before reading q's definition.
         f.m.CreateStoredFunction(&f.s, u"CREATE PROCEDURE p; BEGIN CREATE PROCEDURE q; BEGIN END; END;");
       },
       12012, u"Error - CREATE FUNCTION is not allowed inside function body - Native error: 12113"},
      {"unknown result type", u"",
       [](Fixture& f) { f.m.CreateStoredFunction(&f.s, u"CREATE FUNCTION f : NOSUCHTYPE; BEGIN END;"); }, 12012,
       u"Error parsing function result - type expected, but 'NOSUCHTYPE' found"},
      {"first word not CREATE", u"", [](Fixture& f) { f.m.CreateStoredFunction(&f.s, u"DROP FUNCTION f;"); }, 12012,
       u"Token 'CREATE' expected, but 'DROP' found at line 1, column 1 - Native error: 12023"},
      {"too many arguments", u"CREATE FUNCTION f(a : INTEGER) : INTEGER; BEGIN RESULT := a; END;",
       [](Fixture& f) { Evaluate(&f.s, u"f(1, 2)"); }, 12119, u"invalid number of parameters passed: 2"},
      {"dropped after parsing", u"CREATE FUNCTION g(a : INTEGER) : INTEGER; BEGIN RESULT := a; END;",
       [](Fixture& f) {
         TVDBLexer lexer(u"g(1)", nullptr);
         lexer.GetNextCommand();
         TVDBExpression e(&f.s, nullptr);
         e.ParseForValueExpression(&lexer);
         // The call was recognised while g existed. Dropping g now shows that evaluation looks the
         // function up again by name and does not keep a pointer from parsing.
         RunScript(&f.s, u"DROP FUNCTION g;");
         e.GetValue(true);
       },
       12472, u"Error - cannot find function 'g'"},
      {"EXECUTE of a dropped procedure", u"CREATE PROCEDURE p; BEGIN END;",
       [](Fixture& f) {
         TVDBLexer lexer(u"EXECUTE PROCEDURE p", nullptr);
         lexer.GetNextCommand();
         TVDBSQLDatabaseParams params;
         f.s.SetDatabaseParams(params);
         TToken token;
         // The statement is parsed while p exists and run after it is dropped. That gives 12182,
         // while a name already unknown at parsing gives 12180 in the row above.
         std::unique_ptr<TVDBSQLCommand> c(TVDBBaseSQLProcessor(nullptr, params).ParseSQLCommand(&lexer, token));
         f.m.DropStoredFunction(&f.s, u"p");
         bool ro = false;
         c->ExecSQL(true, true, ro);
       },
       12182, u"Error - cannot find function 'p'"},
      {"ALTER without a type", u"", [](Fixture& f) { RunScript(&f.s, u"ALTER FUNCTION f foo;"); }, 12214,
       u"Error - the type of ALTER FUNCTION is expected, but 'foo' found"},
      {"RENAME without TO", u"", [](Fixture& f) { RunScript(&f.s, u"ALTER FUNCTION f RENAME g;"); }, 12213,
       u"Error - the type of ALTER FUNCTION is expected, but 'g' found"},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (!c.setup.empty()) RunScript(&f.s, c.setup);
    const Raised r = RaisedBy([&] { c.action(f); });
    EXPECT_EQ(r.code, c.code) << c.what << ": " << platform::Utf16ToUtf8(r.text);
    EXPECT_NE(r.text.find(c.text), String::npos) << c.what << ": " << platform::Utf16ToUtf8(r.text);
  }
}

// ---- Stream form ----

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which the size comparison in the caller
  // then reports.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Copies the whole stream from its start, wherever the position stands after writing.
std::vector<uint8_t> Bytes(TVDBMemoryStream& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.GetBuffer());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// Rewound to 0 after writing, because Load reads from the current position.
std::unique_ptr<TVDBMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<TVDBMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

TEST(StoredFunctionStream, PythonFixtureLoadsAndSavesBackByteForByte) {
  // The process id keeps test runs going on at the same time from writing the same file.
  const std::string path = ::testing::TempDir() + "sfm_fixture_" + std::to_string(::getpid()) + ".bin";
  // The arguments are the path, the State value and then pairs of name and text. The script's
  // single output line is the file's size, checked below against the bytes read.
  const auto out = PythonOutputLines(
      "sfm_stream.py", path + " 4294967295 Twice \"CREATE FUNCTION Twice(x : INTEGER) : INTEGER; BEGIN RESULT := x; END;\" "
                              "Pröc \"CREATE PROCEDURE Pröc; BEGIN END;\"");
  ASSERT_EQ(out.size(), 1u) << "python3 did not run";
  const std::vector<uint8_t> fixture = ReadFile(path);
  ASSERT_EQ(fixture.size(), static_cast<size_t>(std::stoi(out[0])));
  Fixture f;
  auto in = StreamOf(fixture);
  f.m.Load(*in, false);
  EXPECT_EQ(f.m.GetHeader().Count, 2);
  // The largest uint32 value, chosen so that the drop at the end of the test makes State wrap.
  EXPECT_EQ(f.m.GetHeader().State, 4294967295u);
  EXPECT_DOUBLE_EQ(f.m.GetFunctionHeaders()[1].CreationDate, 45001.5);
  EXPECT_DOUBLE_EQ(f.m.GetFunctionHeaders()[1].LastModificationDate, 45002.25);
  EXPECT_FALSE(f.m.FindStoredFunction(u"TWICE").empty());
  // The names match without regard to case outside ASCII too, as the stored name begins with a
  // capital.
  EXPECT_FALSE(f.m.FindStoredFunction(u"pröc").empty());
  TVDBMemoryStream saved;
  f.m.Save(saved, false);
  EXPECT_EQ(Bytes(saved), fixture);
  TVDBMemoryStream plain;
  f.m.Save(plain);
  // The overload without a flag must write the same bytes as the one told to keep the header.
  EXPECT_EQ(Bytes(plain), fixture);
  TVDBMemoryStream headless;
  f.m.Save(headless, true);
  // Without the header the output starts 8 bytes later, after the 4 bytes of Count and the 4 of
  // State.
  EXPECT_EQ(Bytes(headless), std::vector<uint8_t>(fixture.begin() + 8, fixture.end()));
  // The function came from the stream as text only; this call makes its parsed form.
  EXPECT_EQ(Evaluate(&f.s, u"twice(4)")->GetAsInteger(), 4);
  // State advances by one from 4294967295 to 0.
  f.m.DropStoredFunction(&f.s, u"PRÖC");
  EXPECT_EQ(f.m.GetHeader().State, 0u);
  std::remove(path.c_str());
}

TEST(StoredFunctionStream, MalformedStreams) {
  // Empty arrays: total 8, count 0.
  const std::vector<uint8_t> emptyArrays = {8, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  // Puts Count into the first 4 bytes and leaves State as the 4 zero bytes the vector starts with.
  auto withHeader = [](int32_t count, std::vector<uint8_t> rest) {
    std::vector<uint8_t> b(8 + rest.size());
    platform::PutLE32(b.data(), static_cast<uint32_t>(count));
    std::copy(rest.begin(), rest.end(), b.begin() + 8);
    return b;
  };
  // One function header of 24 zero bytes and 16 bytes of empty arrays, 40 bytes in all.
  std::vector<uint8_t> oneHeader(24, 0);
  oneHeader.insert(oneHeader.end(), emptyArrays.begin(), emptyArrays.end());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // Count is tested against the bytes left before anything is read by it: 3 functions need 72
  // bytes where 40 remain. For 0x7FFFFFFF the product with 24 would wrap to -24 in 32 bits and
  // seem to fit, so that row guards the width of the calculation. The 12015 rows pass this test
  // and fail in the arrays.
  const std::vector<Case> cases = {
      {"short header", {1, 0, 0}, 12013},
      {"more functions than the stream holds", withHeader(3, oneHeader), 12471},
      {"negative count", withHeader(-1, emptyArrays), 12471},
      {"count near the top of int32", withHeader(0x7FFFFFFF, emptyArrays), 12471},
      {"arrays with fewer names than Count", withHeader(1, oneHeader), 12015},
      {"names array cut", withHeader(0, {8, 0, 0}), 12015},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The manager already holds a function, so each failed load also runs against existing
    // content.
    f.m.CreateStoredFunction(&f.s, u"CREATE PROCEDURE p; BEGIN END;");
    auto s = StreamOf(c.bytes);
    const Raised r = RaisedBy([&] { f.m.Load(*s, false); });
    EXPECT_EQ(r.code, c.code) << c.what;
    // The manager stays consistent: listing and adding work.
    EXPECT_NO_THROW(f.m.FindStoredFunction(u"p")) << c.what;
    EXPECT_NO_THROW(f.m.CreateStoredFunction(&f.s, u"CREATE PROCEDURE q; BEGIN END;")) << c.what;
  }
  Fixture f;
  // The message's numbers follow from the input: the header puts the position at 8, the size is 8
  // + 40 = 48, and 3 headers of 24 bytes need 72.
  auto s = StreamOf(withHeader(3, oneHeader));
  const Raised r = RaisedBy([&] { f.m.Load(*s, false); });
  EXPECT_NE(r.text.find(u"Error - cannot load stored functions from stream (too small size). Stream.Position = 8, "
                        u"Stream.Size = 48, headerSize = 72, FHeader.Count = 3"),
            String::npos);
}

TEST(StoredFunctionStream, LoadKeepsParsedFunctionsOfUnchangedTexts) {
  Fixture a;
  a.m.CreateStoredFunction(&a.s, u"CREATE FUNCTION k : VARCHAR; BEGIN RESULT := 'keep'; END;");
  a.m.CreateStoredFunction(&a.s, u"CREATE FUNCTION c : VARCHAR; BEGIN RESULT := 'old'; END;");
  TVDBMemoryStream first;
  a.m.Save(first, false);
  Fixture b;
  first.SetPosition(0);
  b.m.Load(first, false);
  EXPECT_EQ(b.m.GetParsedFunction(0), nullptr);  // parsed on first use only
  // The pointer is kept to show later that the second load left this very object in place.
  TVDBStoredFunction* keep = b.m.GetStoredFunctionByName(u"k", &b.s);
  TVDBStoredFunction* change = b.m.GetStoredFunctionByName(u"c", &b.s);
  ASSERT_NE(change, nullptr);
  // A changes only the letter case inside c's literal: same CRC (replace hashes upper case), new text.
  a.m.AlterStoredFunction(&a.s, u"c", u"CREATE FUNCTION c : VARCHAR; BEGIN RESULT := 'OLD'; END;");
  TVDBMemoryStream second;
  a.m.Save(second, false);
  // Taken just before the load, so that its change counts only what the load frees or makes.
  const int64_t before = TVDBStoredFunction::LiveCountForTest();
  second.SetPosition(0);
  b.m.Load(second, false);
  // The same address as before: the text of k did not change, so its parsed form was carried over.
  EXPECT_EQ(b.m.GetParsedFunction(0), keep);
  // A comparison by SQLCRC alone would have kept the old form of c here; the changed text must
  // clear it even though the CRC is equal.
  EXPECT_EQ(b.m.GetParsedFunction(1), nullptr);
  // Exactly one object went: the old form of c. The new one is not parsed until the call below.
  EXPECT_EQ(TVDBStoredFunction::LiveCountForTest(), before - 1);
  EXPECT_EQ(Evaluate(&b.s, u"c()")->GetAsWideString(), u"OLD");
  EXPECT_EQ(Evaluate(&b.s, u"k()")->GetAsWideString(), u"keep");
}

// ---- Lifetimes ----

TEST(StoredFunctionLifetime, DropWhileInUseFreesOnceWhenTheCallEnds) {
  const int64_t base = TVDBStoredFunction::LiveCountForTest();
  {
    Fixture f;
    f.m.CreateStoredFunction(&f.s, u"CREATE FUNCTION v : VARCHAR; BEGIN RESULT := 'first'; END;");
    // Raises the use count, which stands for a call in progress until DecUseCount.
    TVDBStoredFunction* held = f.m.AcquireStoredFunction(u"v", &f.s);
    ASSERT_NE(held, nullptr);
    f.m.AlterStoredFunction(&f.s, u"v", u"CREATE FUNCTION v : VARCHAR; BEGIN RESULT := 'second'; END;");
    // The replaced function is out of the manager but still in use, so it is only marked to be
    // freed later.
    EXPECT_TRUE(held->GetFreeIfNotUsed());
    EXPECT_EQ(Evaluate(&f.s, u"v()")->GetAsWideString(), u"second");
    // The held call still runs on the body it began with.
    auto params = held->GetParams();
    TVDBVariant result;
    held->Execute(&f.s, params.get(), &result);
    EXPECT_EQ(result.GetAsWideString(), u"first");
    // Two objects live at this point: the held old function and its replacement.
    EXPECT_EQ(TVDBStoredFunction::LiveCountForTest(), base + 2);
    // The last use ends here and frees the old function, so held must not be touched afterwards.
    held->DecUseCount();
    EXPECT_EQ(TVDBStoredFunction::LiveCountForTest(), base + 1);
    TVDBStoredFunction* again = f.m.AcquireStoredFunction(u"v", &f.s);
    f.m.DropStoredFunction(&f.s, u"v");
    // The drop takes the function off the list, yet the count stays at one because of the use
    // still open. It falls to the base only after the next DecUseCount.
    EXPECT_EQ(TVDBStoredFunction::LiveCountForTest(), base + 1);
    again->DecUseCount();
    EXPECT_EQ(TVDBStoredFunction::LiveCountForTest(), base);
  }
  EXPECT_EQ(TVDBStoredFunction::LiveCountForTest(), base);
}

TEST(StoredFunctionLifetime, CallsRaceWithReplaceAndDrop) {
  const int64_t base = TVDBStoredFunction::LiveCountForTest();
  {
    Fixture f;
    // The body works with variables and a session variable before it sets RESULT, so a call has
    // several statements to run while the function is replaced under it.
    const String body = u" : VARCHAR; VAR a, b : VARCHAR(10); BEGIN a := 'x'; b := a; @t := b; RESULT := ";
    f.m.CreateStoredFunction(&f.s, u"CREATE FUNCTION r" + body + u"'v0'; END;");
    std::atomic<bool> stop{false};
    std::atomic<int64_t> calls{0}, bad{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&] {
        TVDBStoredFunctionManager* m = &f.m;
        // Each thread has its own session, as @t is written by every call and the sessions'
        // variables are not shared.
        SFTestSession s(m);
        while (!stop) {
          TVDBVariant result;
          try {
            // False means the function was dropped at that moment, which is expected. A raised
            // error or a result not of the form v followed by a number counts as bad.
            if (m->ExecuteStoredFunction(&s, u"r", &result, nullptr)) {
              const String v = result.GetAsWideString();
              if (v.size() < 2 || v[0] != u'v') ++bad;
            }
          } catch (const EVDBException&) {
            ++bad;
          }
          ++calls;
        }
      });
    }
    SFTestSession writer(&f.m);
    for (int i = 1; i <= 200; ++i) {
      const String text = u"CREATE FUNCTION r" + body + u"'v" + platform::IntToStr(i) + u"'; END;";
      // Every tenth round drops and creates the function, the others replace it: 20 drops and 180
      // replacements in 200 rounds.
      if (i % 10 == 0) {
        f.m.DropStoredFunction(&writer, u"r");
        f.m.CreateStoredFunction(&writer, text);
      } else {
        f.m.AlterStoredFunction(&writer, u"r", text);
      }
    }
    // The callers are joined before anything is counted, since a call still running could hold a
    // replaced function alive.
    stop = true;
    for (auto& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(calls.load(), 0);
    // Only the function of the last round may be left; a higher count would mean that a replaced
    // one was never freed.
    EXPECT_EQ(TVDBStoredFunction::LiveCountForTest(), base + 1);
  }
  EXPECT_EQ(TVDBStoredFunction::LiveCountForTest(), base);
}

// Parsing a call reads the function's parameters while other sessions replace and drop it: the
// recogniser holds the function for that time (ASan reports a freed one otherwise).
TEST(StoredFunctionLifetime, CallParsingRacesWithReplaceAndDrop) {
  const int64_t base = TVDBStoredFunction::LiveCountForTest();
  {
    Fixture f;
    const String head = u"CREATE FUNCTION p(a : INTEGER = 1; b : INTEGER = 2; c : INTEGER = 3) : VARCHAR; BEGIN ";
    f.m.CreateStoredFunction(&f.s, head + u"RESULT := 'v0'; END;");
    // Long arguments keep the recogniser inside the function's parameters for a while.
    String args;
    for (int k = 0; k < 200; ++k) args += u"1 + ";
    // Each argument is a sum of 200 ones and a last term, giving 201, 202 and 203, all within the
    // three declared parameters.
    const String call = u"p(" + args + u"1, " + args + u"2, " + args + u"3)";
    std::atomic<bool> stop{false};
    std::atomic<int64_t> parsed{0}, bad{0};
    std::vector<std::thread> parsers;
    for (int t = 0; t < 3; ++t) {
      parsers.emplace_back([&] {
        SFTestSession s(&f.m);
        while (!stop) {
          try {
            const String v = Evaluate(&s, call)->GetAsWideString();
            if (v.size() < 2 || v[0] != u'v') ++bad;
          } catch (const EVDBException&) {
            // Dropped between recognising and running the call: not found, an expected answer.
          }
          ++parsed;
        }
      });
    }
    SFTestSession writer(&f.m);
    for (int i = 1; i <= 300; ++i) {
      const String text = head + u"RESULT := 'v" + platform::IntToStr(i) + u"'; END;";
      // Drops in every third round, 100 of 300, so that parsing often meets a missing function as
      // well as a replaced one.
      if (i % 3 == 0) {
        f.m.DropStoredFunction(&writer, u"p");
        f.m.CreateStoredFunction(&writer, text);
      } else {
        f.m.AlterStoredFunction(&writer, u"p", text);
      }
    }
    stop = true;
    for (auto& t : parsers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(parsed.load(), 0);
    EXPECT_EQ(TVDBStoredFunction::LiveCountForTest(), base + 1);
  }
  EXPECT_EQ(TVDBStoredFunction::LiveCountForTest(), base);
}

// A definition whose text names another function and whose body calls its listed name is refused
// when it is parsed on first use (it parsed itself without end, overflowing the stack).
TEST(StoredFunctionLifetime, ADefinitionCallingItsListedNameUnderAnotherNameIsRefused) {
  Fixture f;
  f.m.CreateStoredFunction(&f.s, u"CREATE FUNCTION f : INTEGER; BEGIN RESULT := 1; END;");
  // Accepted at this point because f still exists in its first form when the new text is parsed.
  // The manager goes on listing it as f although the text says g.
  f.m.AlterStoredFunction(&f.s, u"f", u"CREATE FUNCTION g : INTEGER; BEGIN RESULT := f() + 1; END;");
  TVDBMemoryStream stream;
  f.m.Save(stream, false);
  stream.SetPosition(0);
  Fixture loaded;
  // The reload leaves only texts, so the first call has to parse f. The function being parsed is
  // then known as g, so the call to f() inside it is not recognised as a call to itself.
  loaded.m.Load(stream, false);
  EXPECT_EQ(RaisedBy([&] { Evaluate(&loaded.s, u"f()"); }).code, 12086);
  // Still refused on the next call, and the manager stays usable.
  EXPECT_EQ(RaisedBy([&] { Evaluate(&loaded.s, u"f()"); }).code, 12086);
  loaded.m.CreateStoredFunction(&loaded.s, u"CREATE FUNCTION h : INTEGER; BEGIN RESULT := 7; END;");
  // A new function can be created and run after the two refusals, so they left no lock or parse
  // entry behind.
  EXPECT_EQ(Evaluate(&loaded.s, u"h()")->GetAsInteger(), 7);
}

TEST(StoredFunctionLifetime, RecursionIsBoundedAndParsesAgainAfterAReload) {
  Fixture f;
  RunScript(&f.s, u"CREATE FUNCTION loop(n : INTEGER) : INTEGER; BEGIN RESULT := n; END;");
  RunScript(&f.s, u"ALTER FUNCTION loop 'CREATE FUNCTION loop(n : INTEGER) : INTEGER; BEGIN RESULT := loop(n); END;';");
  // Endless recursion ends in an error with its own code and does not exhaust the stack.
  EXPECT_EQ(RaisedBy([&] { Evaluate(&f.s, u"loop(1)"); }).code, 12305);
  // Mutual recursion parses on first use after a reload: each is met while the other is parsed.
  RunScript(&f.s, u"CREATE FUNCTION ping(n : INTEGER) : INTEGER; BEGIN RESULT := n; END;");
  // Each function calls the other, so ping is first made with a plain body, pong is made to call
  // it, and ping is then altered to call pong.
  RunScript(&f.s, u"CREATE FUNCTION pong(n : INTEGER) : INTEGER; BEGIN RESULT := ping(n); END;");
  RunScript(&f.s, u"ALTER FUNCTION ping MODIFY 'CREATE FUNCTION ping(n : INTEGER) : INTEGER; BEGIN IF n = 0 THEN "
                  u"RESULT := 7 ELSE RESULT := pong(0); END;';");
  // pong(1) calls ping(1), which calls pong(0) as n is not 0; that calls ping(0), which returns 7.
  EXPECT_EQ(Evaluate(&f.s, u"pong(1)")->GetAsInteger(), 7);
  TVDBMemoryStream s;
  f.m.Save(s, false);
  Fixture g;
  s.SetPosition(0);
  g.m.Load(s, false);
  // Here parsing starts with ping, meets pong, and pong's body names ping again while ping is
  // still being parsed. The header on the thread's stack answers that inner call, so the parse
  // ends.
  EXPECT_EQ(Evaluate(&g.s, u"ping(1)")->GetAsInteger(), 7);
  EXPECT_EQ(RaisedBy([&] { Evaluate(&g.s, u"loop(2)"); }).code, 12305);
}

TEST(StoredFunctionLifetime, RecursiveFactorialMatchesPython) {
  const auto expected = PythonOutputLines("factorial.py", "20");
  // One line for each n from 0 to 20.
  ASSERT_EQ(expected.size(), 21u) << "python3 did not run";
  Fixture f;
  // Made first with a plain body, then altered to the recursive one, so fact exists when its own
  // name is parsed inside the body.
  RunScript(&f.s, u"CREATE FUNCTION fact(n : INTEGER) : LARGEINT; BEGIN RESULT := 1; END;");
  RunScript(&f.s, u"ALTER FUNCTION fact 'CREATE FUNCTION fact(n : INTEGER) : LARGEINT; BEGIN IF n <= 1 THEN "
                  u"RESULT := 1 ELSE RESULT := n * fact(n - 1); END;';");
  // Run on the manager that made the function and again on one that loaded it, where the recursive
  // body is parsed on first use.
  auto check = [&](Fixture& x) {
    // Stops at 20 because 20! = 2432902008176640000 still fits a signed 64-bit integer and 21!
    // does not.
    for (int n = 0; n <= 20; ++n)
      EXPECT_EQ(std::to_string(Evaluate(&x.s, u"fact(" + platform::IntToStr(n) + u")")->GetAsInt64()), expected[n])
          << n;
  };
  check(f);
  TVDBMemoryStream s;
  f.m.Save(s, false);
  Fixture g;
  s.SetPosition(0);
  g.m.Load(s, false);
  check(g);
}

}  // namespace
}  // namespace vdb
