/*
 * Exercises TVDBQuery against a file database: how the SQL text yields parameters, how scripts are
 * prepared, run, opened or refused, and how values reach the engine. Queries find the fixture's
 * database by the name "qdb" and run in its engine session. Results are read back through session
 * variables such as @r, which a script sets and Variable evaluates on the same database handle.
 * Several tests also check GetDataSetCount: a prepared query counts there until it is unprepared,
 * and a failed run has to give its use back.
 */
#include "dbengine/components/VDBQuery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/dataset/DataSource.h"
#include "dbengine/sql/functions/VDBStoredFunctionTestUtil.h"
#include "dbengine/table/session/VDBSQLProcessor.h"
#include "platform/Text.h"

namespace vdb {
namespace {

using platform::Utf16ToUtf8;

class QueryTest : public ComponentsFixture {
 protected:
  void SetUp() override {
    ComponentsFixture::SetUp();
    // The first argument names the file, the second the name by which the queries from NewQuery
    // find this database.
    database = NewFileDatabase("query.vdb", "qdb");
    // Held open so that the engine session (and its session variables) outlives each query.
    database->Open();
  }
  void TearDown() override {
    // The database goes first, while what ComponentsFixture set up is still there.
    database.reset();
    ComponentsFixture::TearDown();
  }
  // The query has no owner, so the returned pointer alone frees it. An empty text adds no line,
  // which leaves the SQL list without entries instead of with one blank line.
  std::unique_ptr<TVDBQuery> NewQuery(const String& text = String()) {
    auto query = std::make_unique<TVDBQuery>(nullptr);
    query->SetDatabaseName("qdb");
    if (!text.empty()) query->GetSQL().Add(text);
    return query;
  }
  // A session variable of the database's engine session, as text.
  std::string Variable(const String& name) { return Utf16ToUtf8(Evaluate(database->GetHandle(), name)->GetAsWideString()); }
  // Names come in list order, so a comparison checks the position of each parameter as well as its
  // name.
  static std::vector<std::string> ParamNames(TVDBQuery& query) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < query.GetParamCount(); ++i) names.push_back(Utf16ToUtf8(query.GetParams().GetItem(i).GetName()));
    return names;
  }

  std::unique_ptr<TVDBDatabase> database;
};

// "?" markers outside literals become :VDB_MS_Param<n> in order, the text rebuilt token by token;
// ":name" markers make parameters; a "?" inside a literal or a quoted name changes nothing.
TEST_F(QueryTest, QuestionMarksBecomeNamedParameters) {
  // stored is what the SQL list reads back after Add. Where a "?" was replaced, the rebuilt text
  // ends in " ; ", loses its comments and quotes the name in :b; without a replacement it only
  // gains the line break. In the last case the "?" belongs to the comment, so the marker after it
  // still gets number 0.
  const struct {
    const char16_t* text;
    const char16_t* stored;
    std::vector<std::string> params;
  } cases[] = {
      {u"select ID from t where a = ? and b = ?",
       u"select ID from t where a = :VDB_MS_Param0 and b = :VDB_MS_Param1 ; \r\n",
       {"VDB_MS_Param0", "VDB_MS_Param1"}},
      {u"select '?' from t where a = ?", u"select \"?\" from t where a = :VDB_MS_Param0 ; \r\n", {"VDB_MS_Param0"}},
      {u"select 'a?b', [x?] from t", u"select 'a?b', [x?] from t\r\n", {}},
      {u"select a from t where b = :b and c = ?", u"select a from t where b = :`b` and c = :VDB_MS_Param0 ; \r\n",
       {"b", "VDB_MS_Param0"}},
      {u"@a := :first; @b := :second", u"@a := :first; @b := :second\r\n", {"first", "second"}},
      {u"select a from t -- why?\nwhere b = ?", u"select a from t where b = :VDB_MS_Param0 ; \r\n", {"VDB_MS_Param0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    auto query = NewQuery(c.text);
    EXPECT_EQ(Utf16ToUtf8(query->GetSQL().GetText()), Utf16ToUtf8(c.stored));
    // The query's own text has to be the rewritten one, not the text as it was added.
    EXPECT_EQ(query->GetText(), query->GetSQL().GetText());
    EXPECT_EQ(ParamNames(*query), c.params);
  }
}

TEST_F(QueryTest, ParameterValuesFollowTheText) {
  auto query = NewQuery(u"@a := :x + :y");
  query->ParamByName(u"x").SetAsInteger(1);
  query->ParamByName(u"y").SetAsInteger(2);
  // A new text keeps the values of the parameters that keep their names.
  query->GetSQL().SetText(u"@a := :y + :z");
  // y moves from the second place to the first and still holds 2, so values are carried over by
  // name and not by position.
  EXPECT_EQ(ParamNames(*query), (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(query->ParamByName(u"y").GetAsInteger(), 2);
  EXPECT_TRUE(query->ParamByName(u"z").IsNull());
  EXPECT_EQ(RaisedText([&] { query->ParamByName(u"x"); }), "Parameter 'x' not found");
  // Without ParamCheck the parameter list stays as it was.
  query->SetParamCheck(false);
  query->GetSQL().SetText(u"@a := :w");
  EXPECT_EQ(ParamNames(*query), (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(Utf16ToUtf8(query->GetText()), "@a := :w\r\n");
  // SetSQL takes the lines over; SetParams only the values of same-named parameters.
  TVDBWideStringList lines;
  lines.Add(u"@a := :q");
  query->SetParamCheck(true);
  query->SetSQL(lines);
  EXPECT_EQ(ParamNames(*query), std::vector<std::string>{"q"});
  // Only q exists in the query. It takes the 9, while the entry "other" is dropped without an
  // error and adds no parameter.
  TParams values;
  values.CreateParam(ftInteger, u"q", ptInput).SetAsInteger(9);
  values.CreateParam(ftInteger, u"other", ptInput).SetAsInteger(8);
  query->SetParams(values);
  EXPECT_EQ(ParamNames(*query), std::vector<std::string>{"q"});
  EXPECT_EQ(query->ParamByName(u"q").GetAsInteger(), 9);
}

TEST_F(QueryTest, RunsWithoutSQLOrWithAnEmptyTextAreRefused) {
  auto query = NewQuery();
  // With no SQL line at all, ExecSQL and Open fail with one code and Prepare with another, so code
  // that handles this failure has to know which call was made.
  EXPECT_EQ(RaisedCode([&] { query->ExecSQL(); }), 20034);
  EXPECT_EQ(RaisedCode([&] { query->Open(); }), 20034);
  EXPECT_EQ(RaisedCode([&] { query->Prepare(); }), 30142);
  EXPECT_FALSE(query->GetPrepared());
  EXPECT_FALSE(query->GetActive());
  // None of the failures keeps the database in use.
  EXPECT_EQ(query->GetDatabase(), nullptr);
  EXPECT_EQ(database->GetDataSetCount(), 0);
}

// A script without a result set runs through ExecSQL; the statement and the database use go with
// the run unless the query was prepared.
TEST_F(QueryTest, ExecSQLRunsTheScriptAndReleasesTheStatement) {
  // The function stays in the database after this run, which is why the next script can call
  // twice.
  auto query = NewQuery(u"CREATE FUNCTION twice(a : INTEGER) : INTEGER; BEGIN RESULT := a * 2; END;");
  // -1 stands until the first run; a run that touches no rows, such as this one, then gives 0.
  EXPECT_EQ(query->GetRowsAffected(), -1);
  query->ExecSQL();
  EXPECT_FALSE(query->GetPrepared());
  EXPECT_EQ(query->GetStmtHandle(), nullptr);
  EXPECT_EQ(query->GetRowsAffected(), 0);
  EXPECT_EQ(query->GetDatabase(), nullptr);
  EXPECT_EQ(database->GetDataSetCount(), 0);

  query->GetSQL().SetText(u"@r := twice(:v); @s := 'done'");
  query->ParamByName(u"v").SetAsInteger(21);
  query->Prepare();
  // Kept only to compare addresses: the same pointer after both runs shows that the statement was
  // reused and not built again.
  TVDBSQLProcessor* statement = query->GetStmtHandle();
  ASSERT_NE(statement, nullptr);
  query->ExecSQL();
  // The bound 21 goes through twice, giving 21 * 2 = 42; the second run below binds 5 and gives
  // 10.
  EXPECT_EQ(Variable(u"@r"), "42");
  EXPECT_EQ(Variable(u"@s"), "done");
  // Prepared, the statement stays for the next run, which takes the new value.
  EXPECT_TRUE(query->GetPrepared());
  EXPECT_EQ(query->GetStmtHandle(), statement);
  query->ParamByName(u"v").SetAsInteger(5);
  query->ExecSQL();
  EXPECT_EQ(Variable(u"@r"), "10");
  EXPECT_EQ(query->GetStmtHandle(), statement);
  // The prepared query itself is the one user counted here; UnPrepare brings the count back to 0.
  EXPECT_EQ(database->GetDataSetCount(), 1);
  query->UnPrepare();
  EXPECT_EQ(query->GetStmtHandle(), nullptr);
  EXPECT_EQ(database->GetDataSetCount(), 0);

  // A change of the text unprepares.
  query->Prepare();
  // Even an added line that leaves the earlier text as it was counts as a change, so the statement
  // and the use of the database both go.
  query->GetSQL().Add(u"; @t := 1");
  EXPECT_FALSE(query->GetPrepared());
  EXPECT_EQ(database->GetDataSetCount(), 0);
}

TEST_F(QueryTest, StatementErrorsPassThroughAndReleaseEverything) {
  const struct {
    const char16_t* text;
    int32_t code;
  } cases[] = {
      {u"CREATE SCHEMA x", 30147},
      {u"@a := 1; x", 30154},
      {u"EXECUTE PROCEDURE nowhere", 12180},
  };
  // Each text gets a query of its own. The engine's code has to arrive unchanged, and the count of
  // 0 after each failure shows that nothing is carried into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    auto query = NewQuery(c.text);
    EXPECT_EQ(RaisedCode([&] { query->ExecSQL(); }), c.code);
    EXPECT_FALSE(query->GetPrepared());
    EXPECT_EQ(query->GetDatabase(), nullptr);
    EXPECT_EQ(database->GetDataSetCount(), 0);
  }
}

// Open of a script that gives no rows fails without keeping the database or the statement.
TEST_F(QueryTest, OpenWithoutAResultIsRefused) {
  auto query = NewQuery(u"@opened := 1");
  EXPECT_EQ(RaisedCode([&] { query->Open(); }), 20001);
  // The variable is set although Open failed, so the script has already run by the time the
  // missing result set is noticed. The effects of such a script remain.
  EXPECT_EQ(Variable(u"@opened"), "1");
  EXPECT_FALSE(query->GetActive());
  EXPECT_FALSE(query->GetPrepared());
  EXPECT_EQ(query->GetDatabase(), nullptr);
  EXPECT_EQ(database->GetDataSetCount(), 0);
}

TEST_F(QueryTest, ExecuteSQLEventsOfTheDatabase) {
  auto query = NewQuery(u"@ran := @ran + 1");
  query->SetName(u"q1");
  // Gives @ran a number to count from, so that its value afterwards tells how many times the
  // script ran.
  RunScript(database->GetHandle(), u"@ran := 0");
  std::vector<std::string> calls;
  // The handler captures this flag by reference, so clearing it later lets the second run through
  // without a new handler.
  bool refuse = true;
  database->BeforeExecuteSQL = [&](TVDBQuery* sender, bool& abort) {
    EXPECT_EQ(sender, query.get());
    EXPECT_FALSE(abort);
    calls.push_back("before");
    abort = refuse;
  };
  database->AfterExecuteSQL = [&](TVDBQuery* sender) {
    EXPECT_EQ(sender, query.get());
    // Reads the variable at the moment of the call: "after 1" shows that the event comes once the
    // script has done its work.
    calls.push_back("after " + Variable(u"@ran"));
  };
  EXPECT_EQ(RaisedText([&] { query->ExecSQL(); }), "q1: Execute SQL script is blocked by database event");
  EXPECT_EQ(Variable(u"@ran"), "0");
  EXPECT_EQ(database->GetDataSetCount(), 0);
  refuse = false;
  query->ExecSQL();
  // The refused run leaves just its "before", with no "after"; the second run adds both.
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "before", "after 1"}));
}

// Each parameter reaches the statement with the engine type of its data type; a text parameter
// goes 8-bit only when all of its characters have a Windows-1252 byte.
TEST_F(QueryTest, ParameterValuesReachTheStatementTyped) {
  auto query = NewQuery(u"@v := :p");
  // Ω and ≥ have no Windows-1252 byte, so this text has to go wide, while é and € in the next one
  // do have a byte and can go 8-bit.
  const String omega = platform::S("Ωmega ≥ 1");
  const String cafe = platform::S("café €5");
  const struct {
    std::string name;
    std::function<void(TParam&)> set;
    TVDBBaseFieldType type;
    std::string text;
  } cases[] = {
      {"integer", [](TParam& p) { p.SetAsInteger(-7); }, bftSignedInt32, "-7"},
      {"large", [](TParam& p) { p.SetAsLargeInt(1LL << 40); }, bftSignedInt64, "1099511627776"},
      {"float", [](TParam& p) { p.SetAsFloat(2.5); }, bftDouble, "2.5"},
      {"boolean", [](TParam& p) { p.SetAsBoolean(true); }, bftLogical, "True"},
      {"ansi text", [&](TParam& p) { p.SetAsString(cafe); }, bftVarchar, "café €5"},
      {"wide text as string", [&](TParam& p) { p.SetAsString(omega); }, bftWideVarchar, "Ωmega ≥ 1"},
      {"wide string", [&](TParam& p) {
         p.SetDataType(ftWideString);
         p.SetValue(TOleVariant::FromOleStr(omega));
       }, bftWideVarchar, "Ωmega ≥ 1"},
      {"blob", [](TParam& p) {
         p.SetDataType(ftBlob);
         p.SetValue(TOleVariant::ByteArray({0x00, 0xFF, 0x41}));
       }, bftBlob, ""},
      {"null", [](TParam& p) { p.Clear(); }, bftUnknown, ""},
      // The value of a run never leaks into the next one.
      {"integer after null", [](TParam& p) { p.SetAsInteger(3); }, bftSignedInt32, "3"},
      {"ansi text after integer", [](TParam& p) { p.SetAsString(u"x"); }, bftVarchar, "x"},
  };
  // Prepared so that the statement outlives each ExecSQL; otherwise GetStmtHandle would give
  // nullptr afterwards and the bound value could not be looked at.
  query->Prepare();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TParam& param = query->ParamByName(u"p");
    // Starts each case from an untyped, unset parameter, so the data type left by the case before
    // cannot decide this one.
    param = TParam(u"p", ftUnknown, ptInput);
    c.set(param);
    query->ExecSQL();
    TVDBSQLParam* value = query->GetStmtHandle()->GetSQLParams()->GetValue(0);
    EXPECT_EQ(Utf16ToUtf8(value->GetName()), "p");
    EXPECT_EQ(value->GetDataType(), c.type);
    if (c.type == bftBlob) {
      // The bytes are compared by an explicit length of 3, because the first is zero and would end
      // a C string at once. The case's text is unused here.
      ASSERT_EQ(value->GetDataSize(), 3);
      EXPECT_EQ(std::string(static_cast<const char*>(value->GetPData()), 3), std::string("\x00\xFF\x41", 3));
    } else if (c.type == bftUnknown) {
      // A null has no engine type to compare by text, so the flag is checked instead.
      EXPECT_TRUE(value->GetIsNull());
    } else {
      EXPECT_EQ(Utf16ToUtf8(value->GetAsWideString()), c.text);
      EXPECT_EQ(Variable(u"@v"), c.text);
    }
  }
  query->UnPrepare();
}

// Unbound parameters take the values of the master's fields of the same name.
TEST_F(QueryTest, MasterFieldsFillUnboundParameters) {
  TVDBFieldDefs fields;
  AddTestField(fields, u"ID", aftInteger);
  AddTestField(fields, u"Name", aftString, 20);
  CreateTable(*database, u"master", fields);
  auto master = TableOf(*database, u"master");
  master->Open();
  master->AppendRecord({TOleVariant::FromInteger(11), TOleVariant::FromOleStr(u"eleven")});
  master->AppendRecord({TOleVariant::FromInteger(12), TOleVariant::FromOleStr(u"twelve")});
  // Puts the master on the record with ID 11, the one the first run has to read.
  master->First();
  TDataSource source(nullptr);
  source.SetDataSet(master.get());

  auto query = NewQuery(u"@id := :ID; @name := :Name; @own := :own");
  query->SetDataSource(&source);
  EXPECT_EQ(query->GetDataSource(), &source);
  // Setting a value binds the parameter, so the run does not look for it in the master. The master
  // has no field "own", and an unbound parameter would fail as :missing does below.
  query->ParamByName(u"own").SetAsInteger(5);
  query->ExecSQL();
  EXPECT_EQ(Variable(u"@id"), "11");
  EXPECT_EQ(Variable(u"@name"), "eleven");
  EXPECT_EQ(Variable(u"@own"), "5");
  // The filled parameters stay unbound, so the next run follows the master.
  EXPECT_FALSE(query->ParamByName(u"ID").GetBound());
  master->Next();
  query->ExecSQL();
  EXPECT_EQ(Variable(u"@id"), "12");
  EXPECT_EQ(Variable(u"@name"), "twelve");

  std::vector<TField*> masterFields, detailFields;
  query->GetDetailLinkFields(masterFields, detailFields);
  // ID and Name are linked; the bound "own" is left out. The query has no fields of its own to
  // pair with them, so the detail list stays empty.
  ASSERT_EQ(masterFields.size(), 2u);
  EXPECT_EQ(masterFields[0], master->FindField(u"ID"));
  EXPECT_EQ(masterFields[1], master->FindField(u"Name"));
  EXPECT_TRUE(detailFields.empty());

  // A parameter without a master field of its name is an error of the run.
  query->GetSQL().SetText(u"@x := :missing");
  EXPECT_EQ(RaisedText([&] { query->ExecSQL(); }), "Field 'missing' not found");
  EXPECT_EQ(database->GetDataSetCount(), 1);  // the master only
  master->Close();
}

TEST_F(QueryTest, CircularDataSourceIsRefused) {
  auto query = NewQuery(u"@a := 1");
  query->SetName(u"q");
  // The source already points at the query, so accepting it as the query's master would make the
  // query follow itself.
  TDataSource own(nullptr);
  own.SetDataSet(query.get());
  EXPECT_EQ(RaisedText([&] { query->SetDataSource(&own); }), "q: Circular datalinks are not allowed");
  EXPECT_EQ(query->GetDataSource(), nullptr);
}

// A null orderFields means that no default order is expected. The second case traces the rules:
// the brackets and the alias t go, "t.x DESC, y ASC" gives the fields "x;y", and only x is listed
// as descending. An ordinal such as 1 or an expression such as a.id + 1 gives no order, and a text
// with two tables gives no table name.
TEST_F(QueryTest, ProviderTextOperations) {
  const struct {
    const char16_t* text;
    const char* table;
    const char* orderFields;
    const char* descFields;
  } cases[] = {
      {u"select a, b from tblData where a > 1 order by a, b desc", "tblData", "a;b", "b"},
      {u"select * from [my table] t order by t.x DESC, y ASC", "my table", "x;y", "x"},
      {u"select * from db.items", "items", nullptr, nullptr},
      {u"select * from a, b order by 1", "", nullptr, nullptr},
      {u"select * from a join b on a.id = b.id order by a.id + 1", "", nullptr, nullptr},
      {u"@x := 1", "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    auto query = NewQuery();
    query->PSSetCommandText(c.text);
    query->PSSetCommandText(u"");  // ignored
    EXPECT_EQ(Utf16ToUtf8(query->PSGetTableName()), c.table);
    std::unique_ptr<TIndexDef> order = query->PSGetDefaultOrder();
    if (c.orderFields == nullptr) {
      EXPECT_EQ(order, nullptr);
    } else {
      ASSERT_NE(order, nullptr);
      EXPECT_EQ(Utf16ToUtf8(order->Fields), c.orderFields);
      EXPECT_EQ(Utf16ToUtf8(order->DescFields), c.descFields);
    }
  }
  auto query = NewQuery(u"@a := :a");
  // The provider gets the query's own list and not a copy, so changes made through it reach the
  // next run.
  EXPECT_EQ(query->PSGetParams(), &query->GetParams());
  TParams empty;
  // An empty list changes nothing. A filled one, as below, replaces the whole list, b in place of
  // a, where SetParams would only fill parameters already there.
  query->PSSetParams(empty);
  EXPECT_EQ(ParamNames(*query), std::vector<std::string>{"a"});
  TParams given;
  given.CreateParam(ftInteger, u"b", ptInput).SetAsInteger(3);
  query->PSSetParams(given);
  EXPECT_EQ(ParamNames(*query), std::vector<std::string>{"b"});
  // PSExecute runs the text like ExecSQL.
  query->GetSQL().SetText(u"@a := :b");
  // The new text names :b, so the 3 given through PSSetParams survives the change of text and ends
  // up in @a.
  query->PSExecute();
  EXPECT_EQ(Variable(u"@a"), "3");
}

}  // namespace
}  // namespace vdb
