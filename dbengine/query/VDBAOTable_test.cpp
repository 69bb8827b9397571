// The table operator: the live-or-copy decision, ORDER BY through a table index or a result index,
// the error codes of the operator base and the table operator, result column names, and the system
// table of tables.
#include <gtest/gtest.h>

#include <regex>

#include "dbengine/components/VDBSession.h"
#include "dbengine/components/VDBSessionList.h"
#include "dbengine/query/VDBQueryTestUtil.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {
namespace {

class AOTableTest : public QueryFixture {};

// The values are id, a, b and a text; nullopt stands for NULL. Column a holds a repeated 1 and a
// NULL, while b rises with id, so sorting by a and sorting by b give visibly different orders.
std::vector<QueryRow> SmallRows() {
  return {{1, 3, 10, "x"}, {2, 1, 20, "y"}, {3, 2, 30, "z"}, {4, 1, 40, std::nullopt}, {5, std::nullopt, 50, "w"}};
}

// SELECT a AS b FROM t WHERE b = 10*k ... over t with an index on a: which shapes stay live.
TEST_F(AOTableTest, LiveOrCopied) {
  // The database is a file because the copied cases open it a second time from another session.
  auto database = NewFileDatabase("live.vdb", "LIVE");
  std::vector<QueryRow> rows = SmallRows();
  // A second row with b = 10, so the filter keeps two rows, with a = 3 and a = 7.
  rows.push_back({6, 7, 10, "v"});
  MakeT(*database, rows);
  struct Case {
    const char* what;
    bool root, requestLive, distinct, top, into, expression;
    bool live;
  };
  // The first two cases stay live: a root that asks for it, and an inner operator, where
  // RequestLive does not matter. Each of the last four starts from the live root and adds one
  // feature that needs a result table.
  const Case cases[] = {
      {"RequestLive", true, true, false, false, false, false, true},
      {"not the root", false, false, false, false, false, false, true},
      {"root without RequestLive", true, false, false, false, false, false, false},
      {"DISTINCT", true, true, true, false, false, false, false},
      {"TOP", true, true, false, true, false, false, false},
      {"INTO", true, true, false, false, true, false, false},
      {"expression item", true, true, false, false, false, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ao = TableAO(*database, u"t", c.requestLive);
    // The filter means the table's column b, although the select list names column a "b". The
    // expected values 3 and 7 come from a, which shows that the alias does not capture the
    // condition.
    ao->SetFilter(Parse("b = 10"));
    std::vector<TVDBSelectListItem> items = {Field("a", "b")};
    if (c.expression) items.push_back(Expr("a + 1", "e"));
    // The limit still lets both matching rows through, so this case differs from the first in
    // being copied, not in its rows.
    if (c.top) ao->SetTopRowCount(-1, 100);
    ao->SetResultFields(items, c.distinct);
    // The lock is taken before Execute, as a statement would do it; the checks below look at
    // whether it survives.
    ao->LockTable(false);
    // The counter advances in the INTO case alone, so the name is "into0" and the writer's ids
    // below change from 100 to 101 after it.
    if (c.into) ao->SetResultTable(true, u"into" + platform::Utf8ToUtf16(std::to_string(n++)), "MEMORY");
    ao->Execute(c.root);
    EXPECT_EQ(ao->GetLive(), c.live);
    TVDBDataSet* result = ao->GetResultDataset();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(FieldNames(*result)[0], u"b");
    // The filter has moved from the operator to the source cursor, which is why one is set and the
    // other null. The lock remains, since rows are still read from the table itself.
    if (c.live) {
      // The source is the result: its cursor filters, and nothing was copied.
      EXPECT_EQ(result, ao->GetSourceDataset());
      EXPECT_NE(result->GetHandle()->GetSQLFilterExpression(), nullptr);
      EXPECT_EQ(ao->GetFilterExpr(), nullptr);
      EXPECT_FALSE(result->GetHandle()->IsTemporaryTable());
      EXPECT_TRUE(ao->GetTableLocked());
    } else {
      EXPECT_EQ(ao->GetSourceDataset(), nullptr);
      EXPECT_FALSE(ao->GetTableLocked());
      // Another session's writer gets through once the rows are copied.
      TVDBSession* other = Sessions()->OpenSession("Other");
      // The second database component has its own session and database name but points at the same
      // file, so its writes compete with the lock taken above.
      auto second = std::make_unique<TVDBDatabase>(nullptr);
      second->SetSessionName("Other");
      second->SetDatabaseName("LIVE2");
      second->SetDatabaseFileName(folder.Name("live.vdb"));
      auto writer = TableOf(*second, u"t");
      writer->SetSessionName("Other");
      writer->Open();
      writer->Append();
      writer->FieldByName(u"id").SetAsInteger(100 + n);
      writer->Post();
      // The added row is removed again, so the next case starts from the same six rows.
      writer->Delete();
      writer->Close();
      second->Close();
      (void)other;
    }
    // Rows are compared for root cases, and sorted first because no ORDER BY is given. The
    // expression case shows a and a + 1, hence "3,4;7,8".
    if (c.root) {
      EXPECT_EQ(Sorted(RowsOf(*result)), Sorted(c.expression ? "3,4;7,8" : "3;7"));
    }
    // Releases the lock of a live case before the next one starts; after a copy it is already gone
    // and the call returns early.
    ao->UnlockTable();
  }
}

// Column a has the index ia and b has none. That decides whether the source's index gives the
// order or a result table with an index of its own has to be built.
TEST_F(AOTableTest, OrderByUsesATableIndexOrBuildsAResultIndex) {
  auto database = MemoryDatabase();
  MakeT(*database, SmallRows());
  struct Case {
    const char* column;
    bool requestLive;
    bool tableIndex;
    const char* rows;
  };
  // NULL sorts first, so ordering by a gives N;1;1;2;3. Ordering by b follows 10 to 50 and shows
  // the matching a values 3;1;2;1;N. The third case is copied although it asks for a live result.
  const Case cases[] = {
      {"a", true, true, "N;1;1;2;3"},
      {"a", false, true, "N;1;1;2;3"},
      {"b", true, false, "3;1;2;1;N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    auto ao = TableAO(*database, u"t", c.requestLive);
    // Just a is selected, so the case on b also covers ordering by a column that is not in the
    // output.
    std::vector<TVDBSelectListItem> items = {Field("a")};
    ao->SetResultFields(items, false);
    ao->SetOrderBy({By(c.column)}, 1, String());
    ao->Execute(true);
    auto* table = dynamic_cast<TVDBTable*>(ao->GetResultDataset());
    ASSERT_NE(table, nullptr);
    if (c.tableIndex) {
      // Read through the table's index: no ordering lists are left and no result index is built.
      EXPECT_EQ(ao->GetResultIndexFieldsList(), nullptr);
      EXPECT_EQ(ao->GetLive(), c.requestLive);
      // A live result is the table itself with ia selected. The copy was filled in the order of ia
      // and therefore has no index.
      EXPECT_TRUE(table->GetIndexName() == u"ia" || table->GetIndexDefs().GetCount() == 0) << platform::Utf16ToUtf8(table->GetIndexName());
    } else {
      EXPECT_FALSE(ao->GetLive());
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix; the rest of the name is left open.
      EXPECT_EQ(table->GetIndexName().rfind(u"TEMPORARY_TABLE_INDEX_", 0), 0u) << platform::Utf16ToUtf8(table->GetIndexName());
    }
    EXPECT_EQ(RowsOf(*table), c.rows);
  }
}

// Returns the message and stores the error code, or stores 0 and returns an empty text when
// nothing is thrown. Exceptions of other types pass through and fail the test.
std::string MessageOf(const std::function<void()>& fn, int32_t* code) {
  try {
    fn();
  } catch (const EVDBException& e) {
    *code = e.NativeError;
    return platform::Utf16ToUtf8(e.Message());
  }
  *code = 0;
  return "";
}

TEST_F(AOTableTest, ErrorCodes) {
  auto memory = MemoryDatabase();
  MakeT(*memory, SmallRows());
  auto disk = NewFileDatabase("codes.vdb", "CODES");
  struct Case {
    const char* what;
    std::function<void()> run;
    int32_t code;
    const char* text;  // a part of the message
  };
  TVDBVariant value;
  // The lambdas capture the databases and the value by reference and run in the loop below, while
  // these are still in scope. Missing tables give two codes: in memory the existence check raises
  // 11505, on disk the failed Open is wrapped as 10303.
  const Case cases[] = {
      {"hidden link", [&] { TableAO(*memory, u"t", true)->GetFieldValue(value, 0, false, false); }, 10310,
       "Cannot access hidden field: table name = t, field name = id, display name = , FieldNo = 0"},
      {"link FFieldCount",
       [&] {
         // Field numbers run from 0 to 3 for the four columns, so the field count itself is the
         // first invalid number.
         auto ao = TableAO(*memory, u"t", true);
         ao->GetFieldValue(value, ao->GetFieldCount(), false, true);
       },
       10307, "Invalid field number - FieldNo = 4, FieldCount = 4"},
      {"missing MEMORY table", [&] { TableAO(*memory, u"nope", true); }, 11505, "Table 'nope' does not exist"},
      {"missing disk table", [&] { TableAO(*disk, u"nope", true); }, 10303,
       "Cannot open table or sub-query. \r\nTableName = nope\r\nDatabaseName = CODES\r\nSessionName = \r\n"
       "InMemory = False\r\nSubQuery SQL: \r\n\r\nError: "},
      {"ORDER BY 2 over one column",
       [&] {
         auto ao = TableAO(*memory, u"t", true);
         std::vector<TVDBSelectListItem> items = {Field("a")};
         ao->SetResultFields(items, false);
         // Column 2 is requested over one output. The message counts from 0 and therefore says
         // FieldNo = 1.
         ao->SetOrderBy({By("", false, 2)}, 1, String());
       },
       11666, "Invalid field number in ORDER BY clause. FieldNo = 1, number of fields = 1"},
      {"unknown ORDER BY column",
       [&] {
         auto ao = TableAO(*memory, u"t", true);
         std::vector<TVDBSelectListItem> items = {Field("a")};
         ao->SetResultFields(items, false);
         ao->SetOrderBy({By("zz")}, 1, String());
       },
       30195, "Column 'zz' from ORDER BY clause not found"},
      {"ORDER BY INDEX of a missing index",
       [&] {
         auto ao = TableAO(*memory, u"t", true);
         std::vector<TVDBSelectListItem> items;
         ao->SetResultFields(items, false);
         // The name is looked up when the operator materializes, so this case needs Execute,
         // unlike the two ORDER BY cases before it.
         ao->SetOrderBy({}, 0, u"noindex");
         ao->Execute(true);
       },
       11667, "Error - index 'noindex' does not exist in table 't'"},
      {"unknown select-list field",
       [&] {
         auto ao = TableAO(*memory, u"t", true);
         std::vector<TVDBSelectListItem> items = {Field("zz")};
         ao->SetResultFields(items, false);
       },
       10305, "Cannot find field zz"},
  };
  for (const Case& c : cases) {
    int32_t code = 0;
    const std::string message = MessageOf(c.run, &code);
    EXPECT_EQ(code, c.code) << c.what << ": " << message;
    EXPECT_NE(message.find(c.text), std::string::npos) << c.what << ": " << message;
  }
  // The disk table's text carries the opening error after "Error: ".
  int32_t code = 0;
  const std::string message = MessageOf([&] { TableAO(*disk, u"nope", true); }, &code);
  // "Error: " is 7 characters long, so the message must go on after it.
  EXPECT_GT(message.size(), message.find("Error: ") + 7) << message;
}

// Two inputs that each offer x (aliases a and b), read side by side: the result names repeated
// columns after their table alias.
class PairAO : public TVDBAO {
 public:
  // Each input's links are offered again, left before right, but with AO set to the child and
  // FieldNo set to the position within that child. With two inputs of four fields, links 0 to 3
  // read the left one and 4 to 7 the right one.
  PairAO(TVDBAO* left, TVDBAO* right) : TVDBAO(nullptr, nullptr, left, right, String(), String(), String()) {
    for (TVDBAO* child : {left, right})
      for (int32_t i = 0; i < child->GetFieldCount(); ++i) {
        TVDBFieldLink link = child->GetFieldLink(i);
        link.AO = child;
        link.Dataset = nullptr;
        link.FieldNo = i;
        link.IsHidden = true;
        AddLink(link);
      }
  }
  void InternalFirst() override {
    LeftAO()->First();
    RightAO()->First();
  }
  void InternalNext() override {
    LeftAO()->Next();
    RightAO()->Next();
  }
  // Both inputs advance together, so row n of one is paired with row n of the other, and the
  // shorter input ends the result.
  bool InternalEof() override { return LeftAO()->GetEof() || RightAO()->GetEof(); }
};

TEST_F(AOTableTest, ResultColumnNames) {
  auto database = MemoryDatabase();
  MakeT(*database, SmallRows());
  TVDBFieldDefs fields;
  // The autoincrement column gets no value below; the filler row is given 1 by the table.
  AddTestField(fields, u"n", aftAutoInc);
  AddTestField(fields, u"a", aftInteger);
  CreateTable(*database, u"auto", fields);
  auto filler = TableOf(*database, u"auto");
  filler->Open();
  filler->Append();
  filler->FieldByName(u"a").SetAsInteger(5);
  filler->Post();
  filler->Close();

  // x from aliases a and b: x, b_x, then b_x_1.
  auto left = TableAO(*database, u"t", false, u"a");
  auto right = TableAO(*database, u"t", false, u"b");
  auto pair = std::make_unique<PairAO>(left.release(), right.release());
  std::vector<TVDBSelectListItem> items = {Field("a", "", "a"), Field("a", "", "b"), Field("a", "", "b")};
  pair->SetResultFields(items, false);
  pair->Execute(true);
  EXPECT_EQ(FieldNames(*pair->GetResultDataset()), (std::vector<String>{u"a", u"b_a", u"b_a_1"}));
  // The generated name is written back to the link as well, not just to the result table's column.
  EXPECT_EQ(pair->GetFieldLink(pair->GetResultFieldsOrder()[1]).DisplayName, u"b_a");
  // Both inputs read the same table in step, so the three columns hold equal values in each row.
  EXPECT_EQ(Sorted(RowsOf(*pair->GetResultDataset())), Sorted("3,3,3;1,1,1;2,2,2;1,1,1;N,N,N"));

  // An autoincrement column becomes a plain integer; an expression without alias is named "Expr...".
  auto ao = TableAO(*database, u"auto", false);
  std::vector<TVDBSelectListItem> autoItems = {Field("n"), Expr("a * 2")};
  ao->SetResultFields(autoItems, false);
  ao->Execute(true);
  TVDBFieldDefs* visible = ao->GetResultDataset()->GetHandle()->GetVisibleFieldDefs();
  EXPECT_EQ(visible->GetDef(0)->GetAdvancedFieldType(), aftInteger);
  EXPECT_EQ(visible->GetDef(1)->GetName().rfind(u"Expr", 0), 0u);
  // The one row has n = 1 and a = 5, so a * 2 gives 10.
  EXPECT_EQ(RowsOf(*ao->GetResultDataset()), "1,10");
}

TEST_F(AOTableTest, TablesSystemTable) {
  auto database = NewFileDatabase("tables.vdb", "TBL");
  database->Open();
  // The tables are created out of name order, and the comments run against the names: Alpha has
  // c3, mid c2 and zeta c1.
  const char16_t* names[] = {u"zeta", u"Alpha", u"mid"};
  const char16_t* comments[] = {u"c1", u"c3", u"c2"};
  for (int i = 0; i < 3; ++i) {
    auto table = TableOf(*database, names[i]);
    table->GetFieldDefs().Add(u"A", ftInteger);
    table->SetComment(comments[i]);
    table->CreateTable();
  }
  struct Case {
    bool orderByComment;
    const char* order;
  };
  for (const Case c : {Case{false, "Alpha;mid;zeta"}, Case{true, "Alpha;mid;zeta"}}) {
    auto ao = TableAO(*database, u"TABLES", false);
    EXPECT_TRUE(ao->GetSystemTable());
    // An empty select list stands for all columns, so the eight system columns are expected below.
    std::vector<TVDBSelectListItem> items;
    ao->SetResultFields(items, false);
    if (c.orderByComment) {
      // Orders by Comment descending, which should give c3, c2, c1.
      ao->SetOrderBy({By("Comment", true)}, 1, String());
      // This has to be checked before Execute, because the copy releases the source and
      // GetSourceDataset then returns null.
      EXPECT_EQ(static_cast<TVDBTable*>(ao->GetSourceDataset())->GetIndexName(), u"OrderByIndex");
    }
    ao->Execute(true);
    TVDBDataSet& result = *ao->GetResultDataset();
    EXPECT_EQ(FieldNames(result), (std::vector<String>{u"Table Name", u"Creation Date", u"Last Modification Date",
                                                       u"Last Operation", u"Status", u"State", u"MetaData State",
                                                       u"Comment"}));
    std::string order, commentOrder;
    TVDBVariant value;
    for (result.First(); !result.GetEof(); result.Next()) {
      result.GetFieldValue(value, 0, false, true);
      order += (order.empty() ? "" : ";") + platform::Utf16ToUtf8(value.GetAsWideString());
      result.GetFieldValue(value, 7, false, true);
      commentOrder += platform::Utf16ToUtf8(value.GetAsWideString());
      // Field 4 is Status, written as four hex digits, so failure flags of 0 read "0000". Field 3
      // names the last operation, which for a table just created is its creation.
      result.GetFieldValue(value, 4, false, true);
      EXPECT_EQ(value.GetAsWideString(), u"0000");
      result.GetFieldValue(value, 3, false, true);
      EXPECT_EQ(value.GetAsWideString(), u"CREATE TABLE");
    }
    if (c.orderByComment) EXPECT_EQ(commentOrder, "c3c2c1");
    else EXPECT_EQ(order, c.order);
  }
}

}  // namespace
}  // namespace vdb
