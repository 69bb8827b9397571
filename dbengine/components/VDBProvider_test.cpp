// The provider-support operations of the dataset and table components.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/sql/functions/VDBStoredFunctionTestUtil.h"
#include "platform/Text.h"

namespace vdb {
namespace {

using platform::Utf16ToUtf8;

// Each test starts with a closed table on an empty "items", reached through a database component
// that is already open. Tests that need rows call AddItems first.
class ProviderTest : public ComponentsFixture {
 protected:
  void SetUp() override {
    ComponentsFixture::SetUp();
    database = NewFileDatabase("provider.vdb", "pdb");
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"Code", aftString, 10);
    AddTestField(fields, u"Name", aftString, 20);
    TVDBIndexDefs indexes;
    // The order of the definitions matters: byCode is the first unique index and pk comes last, so
    // a test can tell "first unique index" from "primary index".
    AddTestIndex(indexes, u"byName", {u"Name"}, false);
    AddTestIndex(indexes, u"byCode", {u"Code"}, true);
    AddTestIndex(indexes, u"pk", {u"ID"}, true, true);
    CreateTable(*database, u"items", fields, &indexes);
    // Held open so that the engine session outlives each statement.
    database->Open();
    table = TableOf(*database, u"items");
  }
  void TearDown() override {
    // The table goes before the database it works on, and both go before the base fixture is torn
    // down.
    table.reset();
    database.reset();
    ComponentsFixture::TearDown();
  }
  // Names run against the IDs: with count 6 the first row is (1, "c1", "n5") and the last (6,
  // "c6", "n0"). The table is left open, so a test that needs it closed must close it.
  void AddItems(int count) {
    table->Open();
    for (int i = 1; i <= count; ++i)
      table->AppendRecord({TOleVariant::FromInteger(i), TOleVariant::FromOleStr(u"c" + platform::IntToStr(i)),
                           TOleVariant::FromOleStr(u"n" + platform::IntToStr(count - i))});
  }
  // Evaluates the name as an expression in the database's session, which is how the tests read the
  // @ variables a procedure has set.
  std::string Variable(const String& name) { return Utf16ToUtf8(Evaluate(database->GetHandle(), name)->GetAsWideString()); }

  std::unique_ptr<TVDBDatabase> database;
  std::unique_ptr<TVDBTable> table;
};

// Names quoted with the provider's quote mark, back-quoted names and names holding "]" reach the
// engine as bracketed names; assignments and texts are kept.
TEST_F(ProviderTest, ExecuteStatementRewritesNames) {
  EXPECT_EQ(Utf16ToUtf8(table->PSGetQuoteChar()), " @ ");
  EXPECT_TRUE(table->PSIsSQLBased());
  EXPECT_TRUE(table->PSIsSQLSupported());
  // Each case gives the statement as passed in, the text the query must hold afterwards and the
  // bare name the engine must know. In the third case the text 'it''s "x"' changes its quotes: the
  // doubled apostrophe becomes single and the inner double quotes are doubled.
  const struct {
    const char16_t* sql;
    const char16_t* text;
    const char16_t* function;
  } cases[] = {
      {u"CREATE FUNCTION @ quoted @ : INTEGER; BEGIN RESULT := 1; END",
       u"CREATE FUNCTION [quoted] :INTEGER ;\r\nBEGIN RESULT := 1 ;\r\nEND ;\r\n", u"quoted"},
      {u"CREATE FUNCTION @n : INTEGER; BEGIN RESULT := 2; END",
       u"CREATE FUNCTION [n] :INTEGER ;\r\nBEGIN RESULT := 2 ;\r\nEND ;\r\n", u"n"},
      {u"CREATE FUNCTION `back quoted` : VARCHAR; BEGIN RESULT := 'it''s \"x\"'; END",
       u"CREATE FUNCTION [back quoted] :VARCHAR ;\r\nBEGIN RESULT := \"it's \"\"x\"\"\" ;\r\nEND ;\r\n",
       u"back quoted"},
      {u"CREATE FUNCTION [odd]]name] : INTEGER; BEGIN RESULT := 4; END",
       u"CREATE FUNCTION [odd]]name] :INTEGER ;\r\nBEGIN RESULT := 4 ;\r\nEND ;\r\n", u"odd]name"},
      {u"CREATE FUNCTION @ odd]too @ : INTEGER; BEGIN RESULT := 5; END",
       u"CREATE FUNCTION [odd]]too] :INTEGER ;\r\nBEGIN RESULT := 5 ;\r\nEND ;\r\n", u"odd]too"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.sql));
    std::unique_ptr<TVDBQuery> query;
    EXPECT_EQ(table->PSExecuteStatement(c.sql, nullptr, &query), 0);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(Utf16ToUtf8(query->GetSQL().GetText()), Utf16ToUtf8(c.text));
    EXPECT_EQ(query->GetDatabaseName(), "pdb");
    EXPECT_FALSE(query->GetActive());
    // The lookup takes the name without brackets and with "]]" reduced to "]". A non-empty answer
    // proves that the statement was run and not merely rewritten.
    EXPECT_NE(database->GetHandle()->FindStoredFunction(c.function), u"");
  }
  // The dataset lets its database go again; the query does too.
  EXPECT_FALSE(table->GetDBFlag(dbfProvider));
  EXPECT_EQ(table->GetDatabase(), nullptr);
  EXPECT_EQ(database->GetDataSetCount(), 0);
}

// Given parameters go to the query's parameters by position, which keep their names; those beyond
// the query's are added; a query without parameters takes the list as it is.
TEST_F(ProviderTest, ExecuteStatementHandsParametersOn) {
  // The procedure copies its arguments into @a and @b, so the test can see which value reached
  // which argument.
  RunScript(database->GetHandle(),
            u"CREATE PROCEDURE keep(a : INTEGER; b : VARCHAR(10)); BEGIN @a := a; @b := b; END;");
  TParams params;
  params.CreateParam(ftInteger, u"first", ptInput).SetAsInteger(7);
  params.CreateParam(ftString, u"second", ptInput).SetAsString(u"seven");
  params.CreateParam(ftInteger, u"extra", ptInput).SetAsInteger(1);
  std::unique_ptr<TVDBQuery> query;
  // The "?" becomes :VDB_MS_Param0, so the text has two parameters of its own and the list has
  // three. The value 7 goes to VDB_MS_Param0 and "seven" to b, although the names differ; "extra"
  // is appended, which makes three.
  table->PSExecuteStatement(u"EXECUTE PROCEDURE keep(?, :b)", &params, &query);
  EXPECT_EQ(Variable(u"@a"), "7");
  EXPECT_EQ(Variable(u"@b"), "seven");
  ASSERT_EQ(query->GetParamCount(), 3);
  EXPECT_EQ(Utf16ToUtf8(query->GetParams().GetItem(0).GetName()), "VDB_MS_Param0");
  EXPECT_EQ(Utf16ToUtf8(query->GetParams().GetItem(1).GetName()), "b");
  EXPECT_EQ(Utf16ToUtf8(query->GetParams().GetItem(2).GetName()), "extra");

  // This text holds only literals. The list is taken over whole, names included, and does not
  // disturb the run: @a comes from the literal 8, not from the parameter value 7.
  table->PSExecuteStatement(u"EXECUTE PROCEDURE keep(8, 'eight')", &params, &query);
  EXPECT_EQ(Variable(u"@a"), "8");
  ASSERT_EQ(query->GetParamCount(), 3);
  EXPECT_EQ(Utf16ToUtf8(query->GetParams().GetItem(0).GetName()), "first");

  // Failures pass on and leave the provider flag as it was.
  table->PSStartTransaction();
  // The failing call runs inside a provider transaction, so the flag was set before it. It must
  // still be set afterwards, or the transaction would lose its hold on the database.
  EXPECT_EQ(RaisedCode([&] { table->PSExecuteStatement(u"EXECUTE PROCEDURE nowhere", nullptr); }), 12180);
  EXPECT_TRUE(table->GetDBFlag(dbfProvider));
  table->PSEndTransaction(true);
  EXPECT_FALSE(table->GetDBFlag(dbfProvider));
  EXPECT_EQ(table->GetDatabase(), nullptr);
}

TEST_F(ProviderTest, TransactionsThroughTheDataset) {
  // AddItems leaves the table open, so the table keeps its database even when the provider flag is
  // cleared below.
  AddItems(1);
  EXPECT_FALSE(table->PSInTransaction());
  table->PSStartTransaction();
  EXPECT_TRUE(table->GetDBFlag(dbfProvider));
  EXPECT_TRUE(table->PSInTransaction());
  table->AppendRecord({TOleVariant::FromInteger(2), TOleVariant::FromOleStr(u"c2"), TOleVariant::FromOleStr(u"x")});
  // False rolls back. Row 2 is gone once the table is reopened, which leaves only row 1.
  table->PSEndTransaction(false);
  EXPECT_FALSE(table->GetDBFlag(dbfProvider));
  EXPECT_FALSE(table->PSInTransaction());
  table->Close();
  table->Open();
  EXPECT_EQ(table->GetRecordCount(), 1);

  table->PSStartTransaction();
  table->AppendRecord({TOleVariant::FromInteger(3), TOleVariant::FromOleStr(u"c3"), TOleVariant::FromOleStr(u"y")});
  // True commits, so rows 1 and 3 make up the count of 2 checked at the end.
  table->PSEndTransaction(true);
  table->Close();
  // Closed, the dataset has let its database go; a transaction is seen through the component.
  EXPECT_EQ(database->GetDataSetCount(), 0);
  database->StartTransaction();
  EXPECT_TRUE(table->PSInTransaction());
  database->Rollback();
  EXPECT_FALSE(table->PSInTransaction());
  table->Open();
  EXPECT_EQ(table->GetRecordCount(), 2);
}

TEST_F(ProviderTest, UpdateRecordAsksTheHandler) {
  // Without a handler nothing can report the update as applied, so the answer is false.
  EXPECT_FALSE(table->PSUpdateRecord(ukInsert, nullptr));
  std::vector<TUpdateAction> answers = {uaApplied, uaSkip, uaFail};
  for (const TUpdateAction answer : answers) {
    // The action arrives preset to uaFail, so a handler that leaves it alone counts as not having
    // applied the update. Of the three answers tried, only uaApplied gives true.
    table->OnUpdateRecord = [&](TDataSet* dataSet, TUpdateKind kind, TUpdateAction& action) {
      EXPECT_EQ(dataSet, table.get());
      EXPECT_EQ(kind, ukModify);
      EXPECT_EQ(action, uaFail);
      action = answer;
    };
    EXPECT_EQ(table->PSUpdateRecord(ukModify, table.get()), answer == uaApplied);
  }
}

TEST_F(ProviderTest, TableNameKeysAndOrder) {
  EXPECT_EQ(Utf16ToUtf8(table->PSGetTableName()), "items");
  // An empty command text leaves the table name as it was.
  table->PSSetCommandText(u"");
  EXPECT_EQ(Utf16ToUtf8(table->PSGetTableName()), "items");
  // Closed, the dataset has none of the fields.
  EXPECT_EQ(table->PSGetKeyFields(), u"");
  EXPECT_EQ(table->PSGetDefaultOrder(), nullptr);

  table->Open();
  // The key comes from byCode, which is unique and defined before pk, although pk is the primary
  // index.
  EXPECT_EQ(Utf16ToUtf8(table->PSGetKeyFields()), "Code");
  // The first two members select the current index by name or by field list, and the third is the
  // index expected as the default order. With neither given, the primary index is chosen.
  const struct {
    const char16_t* indexName;
    const char16_t* indexFields;
    const char* chosen;
  } cases[] = {
      {u"", u"", "pk"},
      {u"byName", u"", "byName"},
      {u"", u"Code", "byCode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    // The index is changed on a closed table. In the last pass the name byName is still set from
    // the pass before, and the field list has to win over it.
    table->Close();
    if (*c.indexFields != 0)
      table->SetIndexFieldNames(c.indexFields);
    else
      table->SetIndexName(c.indexName);
    table->Open();
    std::unique_ptr<TIndexDef> order = table->PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(Utf16ToUtf8(order->Name), c.chosen);
  }
  // The option works as a filter: ixUnique finds byCode and pk, None finds all three indexes and
  // ixPrimary finds pk alone.
  std::unique_ptr<TIndexDefs> unique = table->PSGetIndexDefs(TIndexOptions::ixUnique);
  ASSERT_EQ(unique->GetCount(), 2);
  EXPECT_EQ(Utf16ToUtf8(unique->GetItem(0).Name), "byCode");
  EXPECT_EQ(Utf16ToUtf8(unique->GetItem(1).Name), "pk");
  EXPECT_EQ(table->PSGetIndexDefs(TIndexOptions::None)->GetCount(), 3);
  EXPECT_EQ(table->PSGetIndexDefs(TIndexOptions::ixPrimary)->GetCount(), 1);

  table->Close();
  table->PSSetCommandText(u"other");
  EXPECT_EQ(Utf16ToUtf8(table->GetTableName()), "other");
  EXPECT_EQ(table->PSGetKeyFields(), u"");  // no such table
}

// Parameters become a range on the current index (by field name, or by position on the index).
TEST_F(ProviderTest, SetParamsAppliesARange) {
  AddItems(6);
  table->Close();
  // With pk as the current index, a parameter without a name falls on ID, the index's first field.
  table->SetIndexName(u"pk");
  TParams none;
  // An empty list does not open a closed table.
  table->PSSetParams(none);
  EXPECT_FALSE(table->GetActive());

  TParams byName;
  byName.CreateParam(ftInteger, u"ID", ptInput).SetAsInteger(4);
  // No Open is called here: setting parameters opens the table with the range already applied, so
  // only the row with ID 4 is seen.
  table->PSSetParams(byName);
  ASSERT_TRUE(table->GetActive());
  EXPECT_EQ(table->GetRecordCount(), 1);
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 4);

  TParams byPosition;
  byPosition.CreateParam(ftInteger, u"", ptInput).SetAsInteger(2);
  table->PSSetParams(byPosition);
  EXPECT_EQ(table->GetRecordCount(), 1);
  EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 2);

  // On an open table an empty list removes the range, and all six rows are visible again.
  table->PSSetParams(none);
  EXPECT_EQ(table->GetRecordCount(), 6);
}

}  // namespace
}  // namespace vdb
