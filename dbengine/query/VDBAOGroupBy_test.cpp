// The group-by operator: hand-built trees over small tables (empty input, NULL keys, keys differing
// in case only, HAVING, columns outside GROUP BY, the COUNT(*) shortcut and what must not take it),
// seeded trees checked against SQLite, and the aggregates' value tables and LASTAUTOINC's table both
// in memory and over table components.
#include <gtest/gtest.h>

#include <regex>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/query/VDBAOGroupBy.h"
#include "dbengine/query/VDBFields.h"
#include "dbengine/query/VDBQueryFunctionTables.h"
#include "dbengine/query/VDBQueryTestUtil.h"

namespace vdb {
namespace {

// A grouping query over table t: the child's WHERE, the GROUP BY columns ("a" or "x.a"), the select
// list (a column name, optionally qualified, or an expression) and HAVING.
struct GroupQuery {
  // An empty string means no WHERE: Run then sets no filter on the child.
  std::string where;
  // An empty list makes the whole input one group.
  std::vector<std::string> groupBy;
  std::vector<std::string> select;
  // An empty string means no HAVING. Any other text becomes a filter on the operator itself, which
  // also rules out the COUNT(*) shortcut.
  std::string having;
  std::string alias;  // of t
};

// Gives the tests one route from a textual query to its result: Item turns each text into a
// select-list item, and Run builds the child and the operator, executes them and returns the rows
// as one string.
class AOGroupByTest : public QueryFixture {
 protected:
  static TVDBSelectListItem Item(const std::string& text) {
    // The pattern must cover the whole text, so "a" and "x.a" count as columns while "COUNT(*)"
    // fails on its parentheses and is parsed as an expression.
    static const std::regex column(R"(([A-Za-z_]\w*\.)?[A-Za-z_]\w*)");
    if (!std::regex_match(text, column)) return Expr(text);
    const size_t dot = text.find('.');
    // For "x.a" the dot is at 1, so the column is "a" and the qualifier "x".
    return dot == std::string::npos ? Field(text) : Field(text.substr(dot + 1), "", text.substr(0, dot));
  }

  // Builds and runs the tree; answers its rows (RowsOf) and whether COUNT(*) came from the count.
  static std::string Run(TVDBDatabase& database, const GroupQuery& q, const String& table = u"t",
                         bool* counted = nullptr) {
    auto child = TableAO(database, table, false, platform::Utf8ToUtf16(q.alias));
    // This filter belongs to the child, so rows are dropped before they are grouped; HAVING is set
    // on the operator further down and judges finished groups.
    if (!q.where.empty()) child->SetFilter(Parse(q.where));
    TVDBFields groupBy;
    for (const std::string& g : q.groupBy) groupBy.Append(Item(g));
    // The operator takes over the child, hence the release. groupBy remains a local of this
    // function, and the constructor reads the grouping columns from it.
    TVDBAOGroupBy ao(nullptr, nullptr, child.release(), &groupBy);
    TVDBFields select;
    for (const std::string& s : q.select) select.Append(Item(s));
    ao.SetResultFields(select.Items, false);
    // Setting HAVING after the select list is early enough for the shortcut, because InternalFirst
    // looks at the filter only when the tree runs.
    if (!q.having.empty()) ao.SetFilter(Parse(q.having));
    ao.Execute(true);
    // The flag is decided during execution, so it can't be read before Execute.
    if (counted != nullptr) *counted = ao.GetCountedWithoutReading();
    return RowsOf(*ao.GetResultDataset());
  }

  // id, a, b, s: a=1 three times, NULL twice, 2 once; s with 'A' and 'a'.
  static std::vector<QueryRow> SixRows() {
    // Expected values elsewhere follow from these rows: b adds up to 150 over six rows, so SUM(b)
    // / COUNT(*) is 25, and per key it gives 40 for a=1, 50 for a=2 and 60 for NULL.
    return {{1, 1, 10, "A"},           {2, 1, 10, "a"}, {3, std::nullopt, 30, "A"},
            {4, std::nullopt, 30, "b"}, {5, 2, 50, std::nullopt}, {6, 1, 20, "A"}};
  }
};

TEST_F(AOGroupByTest, GroupsAndTheirEdges) {
  auto database = MemoryDatabase();
  MakeT(*database, SixRows());
  // The second table stays empty, for the cases in which the child has no rows from the start
  // rather than after filtering.
  MakeT(*database, {}, u"e");
  struct Case {
    const char* what;
    const char16_t* table;
    GroupQuery query;
    // Values are separated by commas and rows by semicolons, with N for NULL: "1,3;N,2" is the row
    // (1, 3) and the row (NULL, 2). An empty string expects no rows.
    const char* rows;  // sorted multiset
    int counted;       // 1: COUNT(*) answered from the count, 0: rows read, -1: not checked
  };
  // The filtered cases can be checked by hand: b > 20 keeps ids 3, 4 and 5, so COUNT(*) is 3,
  // while b >= 20 adds id 6 and gives one row for a=1, one for a=2 and two for NULL.
  const Case cases[] = {
      {"COUNT(*) over an empty table is one row with 0", u"e", {"", {}, {"COUNT(*)"}, "", ""}, "0", 1},
      {"aggregates over no rows", u"e", {"", {}, {"COUNT(*)", "SUM(b)", "MAX(s)"}, "", ""}, "0,N,N", 0},
      // With grouping columns, no input rows make no groups (as in SQLite).
      {"GROUP BY over no rows gives no row", u"e", {"", {"a"}, {"a", "COUNT(*)"}, "", ""}, "", -1},
      {"GROUP BY over a child filtered to nothing gives no row", u"t",
       {"b > 100", {"a", "s"}, {"a", "COUNT(*)", "MAX(b)"}, "", ""}, "", -1},
      {"aggregates alone over a child filtered to nothing give one row", u"t",
       {"b > 100", {}, {"COUNT(*)", "MAX(b)"}, "", ""}, "0,N", 0},
      {"GROUP BY without aggregates over no rows gives none", u"e", {"", {"a"}, {"a"}, "", ""}, "", -1},
      {"NULL keys form one group", u"t", {"", {"a"}, {"a", "COUNT(*)"}, "", ""}, "1,3;2,1;N,2", -1},
      {"'A' and 'a' form two groups", u"t", {"", {"s"}, {"s", "COUNT(*)"}, "", ""}, "A,3;N,1;a,1;b,1", -1},
      {"a grouped COUNT(*) counts its group", u"t", {"", {"a"}, {"COUNT(*)"}, "", ""}, "1;2;3", 0},
      {"HAVING with an aggregate filters per group", u"t", {"", {"a"}, {"a", "SUM(b)"}, "COUNT(*) > 1", ""},
       "1,40;N,60", -1},
      {"HAVING on the grouping column", u"t", {"", {"a"}, {"a", "MIN(id)"}, "a IS NOT NULL", ""}, "1,1;2,5", -1},
      {"two grouping columns", u"t", {"", {"a", "s"}, {"a", "s", "COUNT(*)"}, "", ""}, "1,A,2;1,a,1;2,N,1;N,A,1;N,b,1",
       -1},
      {"a column qualified by the table's alias is matched", u"t", {"", {"a"}, {"x.a", "COUNT(*)"}, "", "x"},
       "1,3;2,1;N,2", -1},
      {"a grouping column qualified by the alias", u"t", {"", {"x.a"}, {"a", "MAX(b)"}, "", "x"}, "1,20;2,50;N,30", -1},
      {"a filtered child", u"t", {"b >= 20", {"a"}, {"a", "COUNT(*)"}, "", ""}, "1,1;2,1;N,2", -1},
      {"COUNT(*) alone over a filtered child takes the count", u"t", {"b > 20", {}, {"COUNT(*)"}, "", ""}, "3", 1},
      {"SUM(b) / COUNT(*) reads the rows", u"t", {"", {}, {"SUM(b) / COUNT(*)"}, "", ""}, "25", 0},
      {"COUNT(*) + 1 reads the rows", u"t", {"", {}, {"COUNT(*) + 1"}, "", ""}, "7", 0},
      {"COUNT(*) with HAVING COUNT(*) > 5 reads the rows", u"t", {"", {}, {"COUNT(*)"}, "COUNT(*) > 5", ""}, "6", 0},
      {"HAVING COUNT(*) > 6 leaves no row", u"t", {"", {}, {"COUNT(*)"}, "COUNT(*) > 6", ""}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool counted = false;
    const std::string rows = Run(*database, c.query, c.table, &counted);
    // Both sides are sorted, so the order in which groups come out is not tested here.
    EXPECT_EQ(Sorted(rows), Sorted(c.rows)) << rows;
    // Checking the flag as well as the rows matters because reading the rows and taking the record
    // count give the same number for a plain COUNT(*).
    if (c.counted >= 0) {
      EXPECT_EQ(counted, c.counted == 1);
    }
  }
}

// Covers both refusals that come before execution: 10343 is thrown by the operator's constructor,
// 10342 by SetResultFields.
TEST_F(AOGroupByTest, ErrorCodes) {
  auto database = MemoryDatabase();
  MakeT(*database, SixRows());
  struct Case {
    const char* what;
    GroupQuery query;
    int32_t code;
    // Includes the values filled into the message. For the GROUP BY list "a", "zz" the failing
    // item is the second, hence i = 1, and FieldExists = 0 says that nothing matched.
    const char* text;
  };
  const Case cases[] = {
      {"a plain column outside GROUP BY", {"", {"a"}, {"a", "b"}, "", ""}, 10342,
       "Field is not included in GROUP BY list. Table name = '', Field name = 'b'"},
      {"a plain column without GROUP BY", {"", {}, {"x.a", "COUNT(*)"}, "", "x"}, 10342,
       "Field is not included in GROUP BY list. Table name = 'x', Field name = 'a'"},
      {"a lone plain column without GROUP BY", {"", {}, {"a"}, "", ""}, 10342,
       "Field is not included in GROUP BY list. Table name = '', Field name = 'a'"},
      {"a GROUP BY column that names nothing", {"", {"a", "zz"}, {"COUNT(*)"}, "", ""}, 10343,
       "Invalid field for join operation. Table name = '', FieldName = 'zz', i = 1, FieldExists = 0"},
      {"a GROUP BY column of another table", {"", {"y.a"}, {"COUNT(*)"}, "", "x"}, 10343,
       "Invalid field for join operation. Table name = 'y', FieldName = 'a', i = 0, FieldExists = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Run(*database, c.query);
      // Without this a query that wrongly succeeds would pass the test, since the checks sit in
      // the catch block.
      ADD_FAILURE() << "no exception";
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError, c.code);
      // Searches for the text inside the message, so anything the exception puts around it does
      // not matter.
      EXPECT_NE(platform::Utf16ToUtf8(e.Message()).find(c.text), std::string::npos) << platform::Utf16ToUtf8(e.Message());
    }
  }
}

TEST_F(AOGroupByTest, TreesAgreeWithSQLite) {
  const uint32_t seed = RandomTestSeed("AOGroupByTest.TreesAgreeWithSQLite");
  // Puts the seed into the failure output, so that a failing set of rows can be produced again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<QueryRow> rows = SeededRows(seed, 80 * RandomTestScale());
  auto database = MemoryDatabase();
  MakeT(*database, rows);
  struct Case {
    // The same question as the tree beside it. The two are written separately and must be changed
    // together, or the comparison fails without any fault in the operator.
    const char* sql;
    GroupQuery query;
  };
  // SUM only over id, which has no NULLs (the engine's SUM of NULLs alone is 0, SQLite's NULL).
  const Case cases[] = {
      {"SELECT a, COUNT(*), MIN(b), MAX(b), SUM(id) FROM t GROUP BY a",
       {"", {"a"}, {"a", "COUNT(*)", "MIN(b)", "MAX(b)", "SUM(id)"}, "", ""}},
      {"SELECT s, COUNT(*), MIN(a), MAX(id) FROM t GROUP BY s", {"", {"s"}, {"s", "COUNT(*)", "MIN(a)", "MAX(id)"}, "", ""}},
      {"SELECT a, b, COUNT(*), SUM(id) FROM t GROUP BY a, b", {"", {"a", "b"}, {"a", "b", "COUNT(*)", "SUM(id)"}, "", ""}},
      {"SELECT b, COUNT(a), SUM(id) FROM t WHERE a > 1 GROUP BY b",
       {"a > 1", {"b"}, {"b", "COUNT(a)", "SUM(id)"}, "", ""}},
      {"SELECT a, SUM(id) FROM t GROUP BY a HAVING COUNT(*) > 3", {"", {"a"}, {"a", "SUM(id)"}, "COUNT(*) > 3", ""}},
      {"SELECT s, COUNT(*) FROM t GROUP BY s HAVING MAX(id) > 20 AND s IS NOT NULL",
       {"", {"s"}, {"s", "COUNT(*)"}, "MAX(id) > 20 AND s IS NOT NULL", ""}},
      {"SELECT a, COUNT(DISTINCT b), MAX(s) FROM t GROUP BY a", {"", {"a"}, {"a", "COUNT(DISTINCT b)", "MAX(s)"}, "", ""}},
      {"SELECT a FROM t GROUP BY a", {"", {"a"}, {"a"}, "", ""}},
      {"SELECT COUNT(*), MIN(a), MAX(s), SUM(id) FROM t WHERE b < 5",
       {"b < 5", {}, {"COUNT(*)", "MIN(a)", "MAX(s)", "SUM(id)"}, "", ""}},
      {"SELECT COUNT(*) FROM t WHERE a = 2", {"a = 2", {}, {"COUNT(*)"}, "", ""}},
      {"SELECT COUNT(*) FROM t WHERE s > 'b'", {"s > 'b'", {}, {"COUNT(*)"}, "", ""}},
      {"SELECT COUNT(b), COUNT(DISTINCT a) FROM t WHERE s IS NOT NULL",
       {"s IS NOT NULL", {}, {"COUNT(b)", "COUNT(DISTINCT a)"}, "", ""}},
      {"SELECT SUM(id) / COUNT(*) FROM t WHERE a IS NULL", {"a IS NULL", {}, {"SUM(id) / COUNT(*)"}, "", ""}},
      {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 5", {"", {}, {"COUNT(*)"}, "COUNT(*) > 5", ""}},
  };
  // The input holds the rows first and then one query line per case, so answer i belongs to case
  // i.
  std::string input = SqliteRowInput(rows);
  for (const Case& c : cases) input += std::string("query|") + c.sql + "\n";
  const std::vector<std::string> expected = RunSqlite(input);
  // Stops the test here, because the loop below indexes expected by case number and would run past
  // the end of a shorter answer list.
  ASSERT_EQ(expected.size(), std::size(cases)) << "python3 with sqlite3 is needed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sql);
    // The first character of each answer is not part of the rows and is cut off. Sorting both
    // sides removes differences in row order between the two engines.
    EXPECT_EQ(Sorted(Run(*database, cases[i].query)), Sorted(expected[i].substr(1)));
  }
}

// The aggregates that keep their group's values in a value table give the same rows over the
// in-memory tables and over the query layer's table components.
TEST_F(AOGroupByTest, AggregateValueTablesInMemoryAndInTemp) {
  auto database = MemoryDatabase();
  MakeT(*database, SixRows());
  // The STDDEV figures use the sample form, dividing by n - 1. For 10, 10, 20 the squared
  // deviations sum to 66.67, half of that is 33.33 and its root 5.7735, so the scaled result
  // rounds to 5774. The distinct values 10 and 20 give the root of 50, hence 7071; a single value
  // gives 0.
  struct Case {
    const char* aggregate;
    const char* rows;  // by a: 1 (b 10,10,20; s A,a,A), 2 (b 50; s NULL), NULL (b 30,30; s A,b)
  };
  // Texts sort in the engine's collation, where a lower-case letter comes before its capital.
  const Case cases[] = {
      {"COUNT(DISTINCT s)", "1,2;2,0;N,2"},
      {"COUNT(DISTINCT b)", "1,2;2,1;N,1"},
      {"SUM(DISTINCT b)", "1,30;2,50;N,30"},
      {"GROUP_CONCAT(s)", "1,a,A,A;2,N;N,A,b"},
      {"GROUP_CONCAT(DESC s)", "1,A,A,a;2,N;N,b,A"},
      {"GROUP_CONCAT(DISTINCT s, ';')", "1,a;A;2,N;N,A;b"},
      {"ROUND(STDDEV(b) * 1000)", "1,5774;2,0;N,0"},
      {"ROUND(STDDEV(DISTINCT b) * 1000)", "1,7071;2,0;N,0"},
  };
  // A copy, not a reference: the loop overwrites the hooks, and this copy is what restores them.
  const TVDBFunctionTableHooks installed = FunctionTableHooks();
  ASSERT_TRUE(installed.CreateValueTable) << "the query layer installs its tables at start-up";
  for (const bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "in memory" : "table components");
    // Hooks with nothing set make CreateAggregateValueTable fall back to its in-memory table.
    if (inMemory) FunctionTableHooks() = TVDBFunctionTableHooks();
    else FunctionTableHooks() = installed;
    auto probe = CreateAggregateValueTable(aftInteger, 0, false);
    // Proves that the switch took effect. Without it both passes could use the same kind of table
    // and still agree on the rows.
    EXPECT_EQ(dynamic_cast<TVDBQueryValueTable*>(probe.get()) == nullptr, inMemory);
    probe.reset();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.aggregate);
      const std::string rows = Run(*database, {"", {"a"}, {"a", c.aggregate}, "", ""});
      EXPECT_EQ(Sorted(rows), Sorted(c.rows)) << rows;
    }
  }
  // The hooks outlive this test, so later tests would otherwise run with whatever the last pass
  // left.
  FunctionTableHooks() = installed;
}

TEST_F(AOGroupByTest, ValueTableIsAnIndexedTemporaryTable) {
  struct Case {
    TVDBAdvancedFieldType type;
    bool descending;
    // Given out of order, so that a walk in insertion order can't pass for a sorted one: 5, -2, 9
    // must come back as -2, 5, 9, or as 9, 5, -2 when descending.
    std::vector<int32_t> values;
    const char* walk;
  };
  // An autoincrement operand keeps the values given (the field is a plain integer).
  const Case cases[] = {
      {aftInteger, false, {5, -2, 9}, "-2,5,9"},
      {aftInteger, true, {5, -2, 9}, "9,5,-2"},
      {aftAutoIncInteger, false, {7, 3}, "3,7"},
  };
  for (const Case& c : cases) {
    TVDBQueryValueTable table(c.type, 0, c.descending);
    TVDBTable& component = table.GetTable();
    EXPECT_TRUE(component.GetTemporary());
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test;
    // the rest of the name is left open.
    EXPECT_EQ(component.GetTableName().rfind(u"TEMPORARY_TABLE_", 0), 0u);
    EXPECT_EQ(component.GetIndexName(), u"Index");
    EXPECT_EQ(FieldNames(component), std::vector<String>{u"Expr"});
    EXPECT_TRUE(table.IsEmpty());
    TVDBVariant v(bftSignedInt32);
    for (const int32_t x : c.values) {
      v.SetAsInteger(x);
      // Find is tried before and after Add, so a table that reports each value as present, or
      // none, fails.
      EXPECT_FALSE(table.Find(v)) << x;
      table.Add(v);
      EXPECT_TRUE(table.Find(v)) << x;
    }
    EXPECT_FALSE(table.IsEmpty());
    std::string walk;
    // Joins the values with commas, leaving out the comma before the first one, to match the form
    // of the expected text.
    table.Walk([&](const TVDBVariant& value) { walk += (walk.empty() ? "" : ",") + std::to_string(value.GetAsInteger()); });
    EXPECT_EQ(walk, c.walk);
  }
}

TEST_F(AOGroupByTest, LastAutoincInMemoryAndOverATable) {
  auto database = MemoryDatabase();
  database->Open();
  TVDBFieldDefs fields;
  AddTestField(fields, u"n", aftAutoInc);
  AddTestField(fields, u"v", aftInteger);
  CreateTable(*database, u"counted", fields);
  auto table = TableOf(*database, u"counted");
  table->Open();
  // Sets only v and leaves n to the autoincrement, so each call raises the last value of n by one.
  auto insert = [&] {
    table->Append();
    table->FieldByName(u"v").SetAsInteger(1);
    table->Post();
  };
  insert();
  insert();
  const TVDBFunctionTableHooks installed = FunctionTableHooks();
  TVDBMemoryAutoincTables& memory = TVDBMemoryAutoincTables::Instance();
  // The table component goes first because its pass expects 2 after the two inserts above and adds
  // a third row. The in-memory pass inserts a fourth, yet still expects 2 and then 3, as its
  // numbers come from the values set by hand and not from the table.
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "table component");
    if (inMemory) {
      FunctionTableHooks() = TVDBFunctionTableHooks();
      memory.SetTable(u"counted", {{u"n", aftAutoInc}, {u"v", aftInteger}});
      memory.SetLastAutoincValue(u"counted", u"n", 2);
    } else {
      FunctionTableHooks() = installed;
    }
    // The column is written as N although the table defines n, so the lookup must ignore case.
    auto e = Parse("LASTAUTOINC(MEMORY counted, N)", false);
    EXPECT_EQ(e->GetDataType(), aftAutoInc);
    EXPECT_EQ(e->GetValue(true)->GetAsInt64(), 2);
    // The value follows inserts made after the table was opened.
    insert();
    // The in-memory tables don't see the insert, so the new last value has to be set explicitly.
    if (inMemory) memory.SetLastAutoincValue(u"counted", u"n", 3);
    // Evaluates the expression parsed before the insert, which shows that the value is fetched
    // again on evaluation and not fixed at parsing.
    EXPECT_EQ(e->GetValue(true)->GetAsInt64(), 3);
    EXPECT_EQ(NativeErrorOf([&] { Parse("LASTAUTOINC(MEMORY counted, nothere)", false); }), 30337);
    // An unknown table must fail too, but here any non-zero code is accepted.
    EXPECT_NE(NativeErrorOf([&] { Parse("LASTAUTOINC(MEMORY nosuchtable, n)", false); }), 0);
  }
  // The in-memory tables are a single shared instance, so the entry for this table would otherwise
  // remain for later tests.
  memory.Clear();
  FunctionTableHooks() = installed;
  table->Close();
}

}  // namespace
}  // namespace vdb
