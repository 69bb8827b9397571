// The join operator: every join kind over small tables (an empty one, duplicate keys, NULL keys,
// texts differing in case only) with and without indexes, the full outer join's order, NATURAL and
// USING, the construction errors, the index requests to the children, the count estimate, the
// join's answer to condition splitting, seeded tables checked against SQLite, and a reopened tree.
#include "dbengine/query/VDBAOJoin.h"

#include <gtest/gtest.h>

#include <random>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/query/VDBFields.h"
#include "dbengine/query/VDBQueryTestUtil.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"

namespace vdb {
namespace {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;

// Creates small in-memory tables, builds join operators over them directly, without parsing a join
// statement, and compares the rows they return as text such as 2,10;4,N, where N is NULL. Rows are
// sorted before most comparisons, because indexes and table sizes decide which child is scanned
// and so the order. Hand-worked tables cover join kinds, errors, index requests and estimates;
// seeded tables are checked against the answers of SQLite. The last test runs the same operator
// tree twice with a row inserted in between.
struct Column {
  const char16_t* name;
  TVDBAdvancedFieldType type;
};

// An index over one column, case-sensitive unless noCase.
struct Index {
  const char16_t* column;
  bool noCase = false;
};

// Join takes raw pointers because the operator owns its children from construction on; tests
// therefore release their unique_ptr when calling it.
class AOJoinTest : public QueryFixture {
 protected:
  static void MakeTable(TVDBDatabase& database, const String& name, const std::vector<Column>& columns,
                        const std::vector<Row>& rows, const std::vector<Index>& indexes = {}) {
    TVDBFieldDefs fields;
    // Text columns get size 8; the other types used here take no size.
    for (const Column& c : columns) AddTestField(fields, c.name, c.type, c.type == aftString ? 8 : 0);
    TVDBIndexDefs defs;
    int n = 0;
    for (const Index& index : indexes) {
      TVDBIndexDef* def = defs.AddCreated();
      // Indexes are named i0, i1 and so on in list order, which keeps the names within a table
      // distinct.
      def->SetName(u"i" + platform::Utf8ToUtf16(std::to_string(n++)));
      def->AssignByNames({index.column}, {u"ASC"}, {index.noCase ? u"NO_CASE" : u"CASE"});
    }
    CreateTable(database, name, fields, indexes.empty() ? nullptr : &defs);
    auto table = TableOf(database, name);
    table->Open();
    for (const Row& row : rows) {
      table->Append();
      for (size_t i = 0; i < columns.size(); ++i) {
        // A missing value is not assigned, so the field keeps the NULL of the appended row.
        if (!row[i]) continue;
        TField& field = table->FieldByName(columns[i].name);
        if (columns[i].type == aftInteger)
          field.SetAsInteger(std::stoi(*row[i]));
        else
          field.SetAsString(platform::Utf8ToUtf16(*row[i]));
      }
      table->Post();
    }
    // The table is closed again, since the join reads it through an operator of its own.
    table->Close();
  }

  // The pairs are (table, column), whereas Field takes the column first, then the display name,
  // then the table.
  static void Fill(TVDBFields& list, const std::vector<std::pair<std::string, std::string>>& columns) {
    for (const auto& [table, name] : columns) list.Append(Field(name, "", table));
  }

  // A join of two table operators (taken over) over the pairs (left, right) of qualified columns.
  static std::unique_ptr<TVDBAOJoin> Join(TVDBAO* left, TVDBAO* right, TVDBJoinType type,
                                          const std::vector<std::pair<std::string, std::string>>& leftColumns,
                                          const std::vector<std::pair<std::string, std::string>>& rightColumns,
                                          bool natural = false, bool isUsing = false) {
    // The lists need to live only until the constructor returns: it turns the names into link
    // numbers and keeps no pointer to them.
    TVDBFields list1, list2;
    Fill(list1, leftColumns);
    Fill(list2, rightColumns);
    // Cross and natural joins get nullptr, so column pairs passed for a cross join have no effect.
    const bool lists = type != ajtCross && !natural;
    return std::make_unique<TVDBAOJoin>(nullptr, nullptr, left, right, type, natural, isUsing, lists ? &list1 : nullptr,
                                        lists ? &list2 : nullptr);
  }

  // Select items must be set before Execute. An empty list stands for "*".
  static std::string Run(TVDBAO& root, std::vector<TVDBSelectListItem> items) {
    root.SetResultFields(items, false);
    root.Execute(true);
    return RowsOf(*root.GetResultDataset());
  }
};

const std::vector<Column> kSide = {{u"id", aftInteger}, {u"k", aftInteger}, {u"s", aftString}};

// Duplicate keys, a NULL key on each side, texts that differ in case only.
const std::vector<Row> kLeftRows = {{"1", "1", "a"}, {"2", "2", "A"}, {"3", "2", "b"}, {"4", {}, {}}};
// On k, left ids 2 and 3 meet right ids 10 and 11 and give four rows; left 1 and right 12 have no
// partner, and left 4 and right 13 have a NULL key. On s the pairs are 1-10, 2-12 and 3-13, with
// left 4 and right 11 left over.
const std::vector<Row> kRightRows = {{"10", "2", "a"}, {"11", "2", "B"}, {"12", "3", "A"}, {"13", {}, "b"}};

class AOJoinSmallTest : public AOJoinTest {
 protected:
  void SetUp() override {
    AOJoinTest::SetUp();
    database = MemoryDatabase();
    // The names ending in i stand for the same rows with indexes on k and s, so a result must not
    // change when such a table replaces the plain one.
    const std::vector<Index> indexed = {{u"k"}, {u"s"}};
    MakeTable(*database, u"l", kSide, kLeftRows);
    MakeTable(*database, u"li", kSide, kLeftRows, indexed);
    MakeTable(*database, u"r", kSide, kRightRows);
    MakeTable(*database, u"ri", kSide, kRightRows, indexed);
    // Here the index on k is usable for a probe but the one on s is not, as it folds the case of a
    // text column.
    MakeTable(*database, u"rn", kSide, kRightRows, {{u"k"}, {u"s", true}});
    MakeTable(*database, u"e", kSide, {});
    MakeTable(*database, u"ei", kSide, {}, indexed);
  }
  void TearDown() override {
    // The database is freed before the base fixture is taken down.
    database.reset();
    AOJoinTest::TearDown();
  }
  // l AS a joined with r AS b on the column on, giving a.id and b.id.
  std::unique_ptr<TVDBAOJoin> Build(const char* left, const char* right, TVDBJoinType type, const std::string& on) {
    // Both sides use the same column name; the qualifiers a and b tell them apart, also when both
    // operators read equal column lists.
    return Join(TableAO(*database, platform::Utf8ToUtf16(left), false, u"a").release(),
                TableAO(*database, platform::Utf8ToUtf16(right), false, u"b").release(), type, {{"a", on}},
                {{"b", on}});
  }
  // The second id is displayed as x, so the two result columns have different names.
  static std::vector<TVDBSelectListItem> Ids() { return {Field("id", "", "a"), Field("id", "x", "b")}; }

  std::unique_ptr<TVDBDatabase> database;
};

TEST_F(AOJoinSmallTest, EveryKindWithAndWithoutIndexes) {
  struct Case {
    TVDBJoinType type;
    const char* on;
    // A case runs for each combination of its left and right tables, so two lefts and three rights
    // share one expected text.
    std::vector<const char*> lefts, rights;
    const char* rows;
  };
  const std::vector<const char*> left = {"l", "li"}, right = {"r", "ri", "rn"};
  // Four rows on each side give 16 pairs, those with NULL keys included, because a cross join
  // compares nothing.
  const std::string crossRows = "1,10;1,11;1,12;1,13;2,10;2,11;2,12;2,13;3,10;3,11;3,12;3,13;4,10;4,11;4,12;4,13";
  const Case cases[] = {
      // NULL keys match nothing; an outer join gives them NULLs.
      {ajtInner, "k", left, right, "2,10;2,11;3,10;3,11"},
      {ajtLeftOuter, "k", left, right, "1,N;2,10;2,11;3,10;3,11;4,N"},
      {ajtRightOuter, "k", left, right, "2,10;2,11;3,10;3,11;N,12;N,13"},
      {ajtFullOuter, "k", left, right, "1,N;2,10;2,11;3,10;3,11;4,N;N,12;N,13"},
      {ajtCross, "k", left, right, crossRows.c_str()},
      // Texts compare case-sensitively, also through a case-insensitive index ("rn").
      {ajtInner, "s", left, right, "1,10;2,12;3,13"},
      {ajtLeftOuter, "s", left, right, "1,10;2,12;3,13;4,N"},
      {ajtRightOuter, "s", left, right, "1,10;2,12;3,13;N,11"},
      {ajtFullOuter, "s", left, right, "1,10;2,12;3,13;4,N;N,11"},
      // An empty side.
      {ajtInner, "k", left, {"e", "ei"}, ""},
      {ajtInner, "k", {"e", "ei"}, right, ""},
      {ajtLeftOuter, "k", left, {"e", "ei"}, "1,N;2,N;3,N;4,N"},
      {ajtLeftOuter, "k", {"e", "ei"}, right, ""},
      {ajtRightOuter, "k", left, {"e", "ei"}, ""},
      {ajtRightOuter, "k", {"e", "ei"}, right, "N,10;N,11;N,12;N,13"},
      {ajtFullOuter, "k", left, {"e", "ei"}, "1,N;2,N;3,N;4,N"},
      {ajtFullOuter, "k", {"e", "ei"}, right, "N,10;N,11;N,12;N,13"},
      {ajtFullOuter, "k", {"e"}, {"e", "ei"}, ""},
      {ajtCross, "k", left, {"e"}, ""},
      {ajtCross, "k", {"e"}, right, ""},
  };
  for (const Case& c : cases) {
    for (const char* l : c.lefts) {
      for (const char* r : c.rights) {
        SCOPED_TRACE(std::string(l) + " " + r + " kind " + std::to_string(c.type) + " on " + c.on);
        auto join = Build(l, r, c.type, c.on);
        // Both texts are sorted, since an index on the right makes the join scan the left table
        // and the other way round.
        EXPECT_EQ(Sorted(Run(*join, Ids())), Sorted(c.rows));
      }
    }
  }
}

// The rows of a full outer join with the matches of each scan row in their probe order made
// canonical: consecutive rows with the same scan-side value are sorted among themselves.
std::string CanonicalRuns(const std::string& rows, bool scanLeft) {
  // The order of the runs is kept and only the rows within a run are sorted, so a wrong scan order
  // still shows.
  std::vector<std::string> list;
  size_t start = 0;
  // An empty text gives an empty list rather than one empty row.
  while (!rows.empty()) {
    const size_t end = rows.find(';', start);
    list.push_back(rows.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The key is the value on the scan side: the part before the comma when the left child was
  // scanned, else the part after it.
  auto key = [scanLeft](const std::string& row) {
    const size_t comma = row.find(',');
    return scanLeft ? row.substr(0, comma) : row.substr(comma + 1);
  };
  // Only neighbours form a run: scanned from the right, 3,10;2,10;2,11 becomes 2,10;3,10;2,11, as
  // the first two rows share the key 10. The unmatched probe rows at the end share the key N and
  // form one run.
  for (size_t i = 0; i < list.size();) {
    size_t j = i;
    while (j < list.size() && key(list[j]) == key(list[i])) ++j;
    std::sort(list.begin() + static_cast<std::ptrdiff_t>(i), list.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  std::string text;
  for (const std::string& row : list) text += (text.empty() ? "" : ";") + row;
  return text;
}

TEST_F(AOJoinSmallTest, FullOuterJoinOrder) {
  struct Case {
    const char *left, *right;
    bool scanLeft;
    const char* rows;  // each scan row with its matches or NULLs, then the unmatched probe rows
  };
  // When r is scanned, its rows 10 and 11 each find left ids 2 and 3, rows 12 and 13 find nothing,
  // and the last pass then adds left ids 1 and 4. When l is scanned, the unmatched right ids 12
  // and 13 come last instead.
  const Case cases[] = {
      // The right table's index makes it the probe side.
      {"l", "ri", true, "1,N;2,10;2,11;3,10;3,11;4,N;N,12;N,13"},
      // Without indexes the left child builds one and is probed.
      {"l", "r", false, "2,10;3,10;2,11;3,11;N,12;N,13;1,N;4,N"},
      {"li", "r", false, "2,10;3,10;2,11;3,11;N,12;N,13;1,N;4,N"},
      {"e", "r", false, "N,10;N,11;N,12;N,13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " " + c.right);
    auto join = Build(c.left, c.right, ajtFullOuter, "k");
    const std::string rows = Run(*join, Ids());
    // The scan side is chosen during the run, so it can be asked only afterwards.
    EXPECT_EQ(join->GetScanLeft(), c.scanLeft);
    // Both texts pass through the same function, so the expected rows need not be written in the
    // probe's order.
    EXPECT_EQ(CanonicalRuns(rows, c.scanLeft), CanonicalRuns(c.rows, c.scanLeft));
  }
}

// The statement's case-insensitivity does not reach the probe: its index rule assumes case-sensitive
// comparison.
TEST_F(AOJoinSmallTest, ProbeStaysCaseSensitive) {
  for (const char* right : {"r", "ri"}) {
    SCOPED_TRACE(right);
    auto join = Build("l", right, ajtInner, "s");
    // If the rule reached the probe, a would also equal A and b would equal B, giving six rows:
    // 1,10; 1,12; 2,10; 2,12; 3,11; 3,13.
    join->SetCaseInsensitive(true);
    EXPECT_EQ(Sorted(Run(*join, Ids())), Sorted("1,10;2,12;3,13"));
  }
}

// TOP stops reading while a scan row's probe filter is installed; the children go with their
// cursors, and the operator lets go of the filter they held.
TEST_F(AOJoinSmallTest, TopStopsInsideTheProbe) {
  for (const char* right : {"r", "ri"}) {
    for (const TVDBJoinType type : {ajtInner, ajtLeftOuter, ajtFullOuter}) {
      SCOPED_TRACE(std::string(right) + " kind " + std::to_string(type));
      auto join = Build("li", right, type, "k");
      // Each of these joins has at least four rows on k, so a limit of two leaves some unread.
      join->SetTopRowCount(-1, 2);
      const std::vector<std::string> rows = Sorted(Run(*join, Ids()));
      // Only the number is checked, because which two rows come first depends on the side that is
      // scanned.
      EXPECT_EQ(rows.size(), 2u);
      // The join is destroyed inside the loop, so a failure while it lets go of the filter is
      // reported with this case's trace.
      join.reset();
    }
  }
}

TEST_F(AOJoinSmallTest, OnNamingTheRightColumnFirstIsSwapped) {
  auto left = TableAO(*database, u"l", false, u"a");
  auto right = TableAO(*database, u"r", false, u"b");
  // The count is read before the join takes over the operator, as the pointer is empty after
  // release.
  const int32_t leftCount = left->GetFieldCount();
  auto join = Join(left.release(), right.release(), ajtInner, {{"b", "k"}}, {{"a", "k"}});
  ASSERT_EQ(join->GetFields1().size(), 1u);
  // In both tables k is column 1. The right one follows the left child's columns, and the first
  // list holds the left number although it named b.
  EXPECT_EQ(join->GetFields1()[0], 1);
  EXPECT_EQ(join->GetFields2()[0], leftCount + 1);
  EXPECT_EQ(Sorted(Run(*join, Ids())), Sorted("2,10;2,11;3,10;3,11"));
}

TEST_F(AOJoinTest, NaturalAndUsing) {
  auto database = MemoryDatabase();
  // The tables share k and s but hold them in different positions, so pairing by position instead
  // of by name would fail.
  MakeTable(*database, u"p", {{u"id", aftInteger}, {u"k", aftInteger}, {u"s", aftString}},
            {{"1", "1", "a"}, {"2", "2", "b"}, {"3", "2", "c"}, {"4", {}, "d"}});
  MakeTable(*database, u"q", {{u"s", aftString}, {u"v", aftInteger}, {u"k", aftInteger}},
            {{"a", "10", "1"}, {"b", "20", "2"}, {"b", "21", "2"}, {"c", "30", "9"}, {"d", "40", {}}});
  MakeTable(*database, u"z", {{u"x", aftInteger}, {u"y", aftInteger}}, {{"1", "2"}});
  // A join owns its children, so each one needs new operators; the lambdas make them on demand.
  auto p = [&] { return TableAO(*database, u"p", false, u"p").release(); };
  auto q = [&] { return TableAO(*database, u"q", false, u"q").release(); };
  {
    SCOPED_TRACE("NATURAL over k and s");
    auto join = Join(p(), q(), ajtInner, {}, {}, true);
    ASSERT_EQ(join->GetFields1().size(), 2u);
    // "*" lists each common column once, from the left.
    EXPECT_EQ(Sorted(Run(*join, {})), Sorted("1,1,a,10;2,2,b,20;2,2,b,21"));
    EXPECT_EQ(FieldNames(*join->GetResultDataset()), (std::vector<String>{u"id", u"k", u"s", u"v"}));
  }
  {
    SCOPED_TRACE("NATURAL LEFT");
    auto join = Join(p(), q(), ajtLeftOuter, {}, {}, true);
    // Rows 3 and 4 stay with NULL for v, while k and s keep their values because they are read
    // from the left child.
    EXPECT_EQ(Sorted(Run(*join, {})), Sorted("1,1,a,10;2,2,b,20;2,2,b,21;3,2,c,N;4,N,d,N"));
  }
  {
    SCOPED_TRACE("USING (k)");
    auto join = Join(p(), q(), ajtInner, {{"p", "k"}}, {{"q", "k"}}, false, true);
    // With k as the sole pair, row 3 matches both rows of q that have k = 2. The column s is not a
    // join column here and appears once from each side.
    EXPECT_EQ(Sorted(Run(*join, {})), Sorted("1,1,a,a,10;2,2,b,b,20;2,2,b,b,21;3,2,c,b,20;3,2,c,b,21"));
    // The second s is renamed after its table, as the result cannot hold two columns of one name.
    EXPECT_EQ(FieldNames(*join->GetResultDataset()), (std::vector<String>{u"id", u"k", u"s", u"q_s", u"v"}));
  }
  try {
    // No column name of z occurs in p, so the natural join finds no pair and construction has to
    // throw.
    Join(p(), TableAO(*database, u"z", false).release(), ajtInner, {}, {}, true);
    FAIL() << "no exception";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 10333);
    EXPECT_EQ(platform::Utf16ToUtf8(e.Message()), "Empty field list, item count = 0 - Native error: 10333");
  }
}

TEST_F(AOJoinSmallTest, ConstructionErrors) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> list1, list2;
    int32_t code;
    const char* message;
  };
  // The numbers follow from the column order id, k, s: a.k is link 1 and a.id is link 0. The i in
  // the messages counts list entries from 0, so the second name reports i = 1.
  const Case cases[] = {
      {"lists of two lengths",
       {{"a", "k"}, {"a", "s"}},
       {{"b", "k"}},
       10330,
       "Error - different lists length. L1 = 2, L2 = 1"},
      {"both columns from one side",
       {{"a", "k"}},
       {{"a", "id"}},
       10334,
       "Both join fields are from the same table. Field1 = 'k', Field2 = 'id', No1 = 1, No2 = 0."},
      {"a left name on both sides",
       {{"", "k"}},
       {{"b", "k"}},
       10331,
       "Invalid field for join operation. Table name = '', FieldName = 'k', i = 0, FieldExists = 2"},
      {"a right name found nowhere",
       {{"a", "k"}, {"a", "s"}},
       {{"b", "k"}, {"b", "zz"}},
       10332,
       "Invalid field for join operation. Table name = 'b', FieldName = 'zz', i = 1, FieldExists = 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Join(TableAO(*database, u"l", false, u"a").release(), TableAO(*database, u"r", false, u"b").release(), ajtInner,
           c.list1, c.list2);
      // Reached only when construction succeeded. The operators handed over need no clean-up here,
      // because a failed constructor frees them.
      FAIL() << "no exception";
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError, c.code);
      // The message is checked in full, including the native error number appended to the text.
      EXPECT_EQ(platform::Utf16ToUtf8(e.Message()),
                std::string(c.message) + " - Native error: " + std::to_string(c.code));
    }
  }
}

TEST_F(AOJoinSmallTest, IndexRequestsToTheChildren) {
  struct Case {
    const char* what;
    const char *left, *right;
    TVDBJoinType type;
    int asked;  // 0 nobody, 1 the left child, 2 the right child
  };
  // A left or right join asks the child that it must probe, whatever the other child offers. Inner
  // and full joins can probe either side, so one index on any side makes a request needless;
  // without one the left child is asked.
  const Case cases[] = {
      {"left join over an unindexed right child", "li", "r", ajtLeftOuter, 2},
      {"left join over an indexed right child", "l", "ri", ajtLeftOuter, 0},
      {"right join over an unindexed left child", "l", "ri", ajtRightOuter, 1},
      {"right join over an indexed left child", "li", "r", ajtRightOuter, 0},
      {"inner join with an index on the right table", "l", "ri", ajtInner, 0},
      {"inner join with an index on the left table", "li", "r", ajtInner, 0},
      {"inner join without indexes", "l", "r", ajtInner, 1},
      {"full join without indexes", "l", "r", ajtFullOuter, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto left = TableAO(*database, platform::Utf8ToUtf16(c.left), false, u"a");
    auto right = TableAO(*database, platform::Utf8ToUtf16(c.right), false, u"b");
    // The plain pointers are taken before release and stay usable while the join, which then owns
    // the operators, is alive.
    TVDBAO* children[] = {left.get(), right.get()};
    // The join is not executed: requests are made during construction and can be read right away.
    auto join = Join(left.release(), right.release(), c.type, {{"a", "k"}}, {{"b", "k"}});
    for (int side = 0; side < 2; ++side) {
      const TVDBWideStringList* asked = children[side]->GetResultIndexFieldsList();
      if (c.asked == side + 1) {
        // These two checks end the test on failure, since the lines after them read through the
        // pointer and its first entry.
        ASSERT_NE(asked, nullptr);
        ASSERT_EQ(asked->GetCount(), 1);
        EXPECT_EQ(asked->GetStrings(0), u"k");
      } else {
        // No list and an empty list both mean that the child was not asked.
        EXPECT_TRUE(asked == nullptr || asked->GetCount() == 0) << side;
      }
    }
  }
}

TEST_F(AOJoinSmallTest, CountEstimate) {
  // Three rows against the four of l let the test tell the product, 12, from the larger side, 4.
  MakeTable(*database, u"r3", kSide, {{"20", "1", "x"}, {"21", "1", "y"}, {"22", "5", "z"}});
  struct Case {
    const char *left, *right;
    TVDBJoinType type;
    int64_t count;
  };
  // The expected values follow the estimate and not the join result: an empty left child joined
  // with r3 by a left join is estimated at 3, although such a join returns no rows.
  const Case cases[] = {
      {"l", "r3", ajtCross, 12},    {"l", "e", ajtCross, 0},       {"l", "r3", ajtInner, 4},
      {"l", "e", ajtInner, 0},      {"e", "r3", ajtInner, 0},      {"l", "r3", ajtLeftOuter, 4},
      {"r3", "l", ajtLeftOuter, 4}, {"r3", "l", ajtRightOuter, 4}, {"l", "r3", ajtFullOuter, 4},
      {"e", "r3", ajtLeftOuter, 3}, {"l", "e", ajtRightOuter, 4},  {"e", "e", ajtFullOuter, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " " + c.right + " kind " + std::to_string(c.type));
    auto join = Build(c.left, c.right, c.type, "k");
    // Asked before Execute, so no result is materialized and the join has to estimate from its
    // children.
    EXPECT_EQ(join->GetRecordCount(), c.count);
  }
}

// Condition splitting asks the join for its kind: a left join keeps a condition on its right side
// for itself (filtering the joined rows) and sends one on its left side down.
TEST_F(AOJoinSmallTest, ConditionSplittingAsksTheJoinKind) {
  auto join = Build("l", "r", ajtLeftOuter, "k");
  // The start value differs from the expected one, so the check fails if the call leaves it
  // unchanged.
  TVDBJoinType kind = ajtCross;
  ASSERT_TRUE(join->GetJoinType(kind));
  EXPECT_EQ(kind, ajtLeftOuter);
  // The two parts must part ways: b.id IS NULL applied to the right child before the join would
  // remove all its rows and give NULLs to each left row, including those that have partners.
  auto where = Parse("a.id > 1 AND b.id IS NULL");
  ApplyFilterParts(*where, join.get(), false, false, false, true);
  // An empty root shows that both parts were handed out and none is left over.
  EXPECT_EQ(where->GetRootExprNode(), nullptr);
  ASSERT_NE(join->GetFilterExpr(), nullptr);
  EXPECT_NE(join->LeftAO()->GetFilterExpr(), nullptr);
  EXPECT_EQ(join->RightAO()->GetFilterExpr(), nullptr);
  // The left child passes ids 2, 3 and 4. Ids 2 and 3 have partners, so the join's own filter
  // keeps the row of id 4 alone.
  EXPECT_EQ(Run(*join, Ids()), "4,N");
}

// ---- SQLite as peer -----------------------------------------------------------------------------

// Rows (id, k, s): unique ids, keys 0..5 with duplicates and NULLs, texts of lower-case letters and
// digits (never empty: the engine stores an empty text as NULL) and NULLs.
std::vector<Row> SeededSide(std::mt19937& random, int count, int firstId) {
  // pick(n) gives a number from 0 to n - 1, taken directly from the generator.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    Row row = {std::to_string(firstId + i), {}, {}};
    // About one key in six stays NULL; the others spread over 0 to 5, so a few dozen rows hold
    // many duplicates.
    if (pick(6) != 0) row[1] = std::to_string(pick(6));
    // The text is one character, a, b or 1, which makes equal texts on both sides likely.
    if (pick(6) != 0) row[2] = std::string(1, "ab1"[pick(3)]);
    rows.push_back(row);
  }
  // Shuffling keeps the ids from rising with the storage position.
  std::shuffle(rows.begin(), rows.end(), random);
  return rows;
}

TEST_F(AOJoinTest, AgreesWithSQLite) {
  const uint32_t seed = RandomTestSeed("AOJoinTest.AgreesWithSQLite");
  // The seed goes into the failure message, so that a failing run can be repeated.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const int scale = RandomTestScale();
  const std::vector<Row> leftRows = SeededSide(random, 25 * scale, 1), rightRows = SeededSide(random, 30 * scale, 1000);
  auto database = MemoryDatabase();
  // The id columns are named lid and rid, so a natural join pairs k and s but not the ids.
  const std::vector<Column> left = {{u"lid", aftInteger}, {u"k", aftInteger}, {u"s", aftString}};
  const std::vector<Column> right = {{u"rid", aftInteger}, {u"k", aftInteger}, {u"s", aftString}};
  // Each table without an index and with indexes on k and s.
  MakeTable(*database, u"l", left, leftRows);
  MakeTable(*database, u"li", left, leftRows, {{u"k"}, {u"s"}});
  MakeTable(*database, u"r", right, rightRows);
  MakeTable(*database, u"ri", right, rightRows, {{u"k"}, {u"s"}});
  // The peer reads one request per line: sql| lines carry statements that set up the tables, and
  // query| lines carry the queries whose rows are compared.
  std::string input =
      "sql|CREATE TABLE l (lid INTEGER, k INTEGER, s TEXT)\nsql|CREATE TABLE r (rid INTEGER, k INTEGER, s TEXT)\n";
  // A value of digits is written without quotes, also for the text column, where SQLite turns the
  // number 1 back into the text 1 because the column is declared TEXT. The quoted texts are a and
  // b and need no escaping.
  auto values = [](const Row& row) {
    std::string text;
    for (const Value& v : row)
      text += (text.empty() ? "" : ", ") + (!v                                                        ? "NULL"
                                            : v->find_first_not_of("0123456789") == std::string::npos ? *v
                                                                                                      : "'" + *v + "'");
    return text;
  };
  for (const Row& row : leftRows) input += "sql|INSERT INTO l VALUES (" + values(row) + ")\n";
  for (const Row& row : rightRows) input += "sql|INSERT INTO r VALUES (" + values(row) + ")\n";

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  using Items = std::vector<TVDBSelectListItem>;
  struct Case {
    std::string sql;
    TVDBJoinType type;
    Pairs list1, list2;
    bool natural, isUsing;
    Items items;  // empty: "*"
  };
  // With ids alone the comparison does not depend on which side a common column is read from when
  // one side is missing.
  const Items ids = {Field("lid"), Field("rid")};
  // The right k and s get the display names rk and rs, so the six result columns have different
  // names.
  const Items all = {Field("lid"), Field("k", "", "l"),   Field("s", "", "l"),
                     Field("rid"), Field("k", "rk", "r"), Field("s", "rs", "r")};
  const std::string allSql = "SELECT l.lid, l.k, l.s, r.rid, r.k, r.s FROM l ";
  // Join columns: left and right k, s, k and s, s and k.
  const Pairs lk = {{"l", "k"}}, rk = {{"r", "k"}}, ls = {{"l", "s"}}, rs = {{"r", "s"}};
  // Two-column joins appear with the pairs in both orders, k before s and s before k. The result
  // must not depend on which pair comes first.
  const Pairs lks = {{"l", "k"}, {"l", "s"}}, rks = {{"r", "k"}, {"r", "s"}};
  const Pairs lsk = {{"l", "s"}, {"l", "k"}}, rsk = {{"r", "s"}, {"r", "k"}};
  // The case ON r.s = l.s passes the right table's column in the first list, so it also goes
  // through the swap in PairJoinFields.
  const Case cases[] = {
      {allSql + "JOIN r ON l.k = r.k", ajtInner, lk, rk, false, false, all},
      {allSql + "LEFT JOIN r ON l.k = r.k", ajtLeftOuter, lk, rk, false, false, all},
      {allSql + "RIGHT JOIN r ON l.k = r.k", ajtRightOuter, lk, rk, false, false, all},
      {allSql + "FULL JOIN r ON l.k = r.k", ajtFullOuter, lk, rk, false, false, all},
      {allSql + "CROSS JOIN r", ajtCross, {}, {}, false, false, all},
      {allSql + "JOIN r ON r.s = l.s", ajtInner, rs, ls, false, false, all},
      {allSql + "LEFT JOIN r ON l.k = r.k AND l.s = r.s", ajtLeftOuter, lks, rks, false, false, all},
      {allSql + "FULL JOIN r ON l.s = r.s AND l.k = r.k", ajtFullOuter, lsk, rsk, false, false, all},
      {"SELECT * FROM l NATURAL JOIN r", ajtInner, {}, {}, true, false, {}},
      {"SELECT * FROM l NATURAL LEFT JOIN r", ajtLeftOuter, {}, {}, true, false, {}},
      {"SELECT lid, rid FROM l NATURAL RIGHT JOIN r", ajtRightOuter, {}, {}, true, false, ids},
      {"SELECT lid, rid FROM l NATURAL FULL JOIN r", ajtFullOuter, {}, {}, true, false, ids},
      {"SELECT * FROM l JOIN r USING (k)", ajtInner, lk, rk, false, true, {}},
      {"SELECT * FROM l LEFT JOIN r USING (s)", ajtLeftOuter, ls, rs, false, true, {}},
      {"SELECT lid, rid FROM l FULL JOIN r USING (k, s)", ajtFullOuter, lks, rks, false, true, ids},
  };
  // Queries are sent in the order of cases, so answer i belongs to case i; the nested query comes
  // after them and has the last place.
  for (const Case& c : cases) input += "query|" + c.sql + "\n";
  // A join whose left child is itself a join (its result columns renamed where they collide).
  input += "query|SELECT l.lid, r.rid, m.lid FROM l JOIN r ON l.k = r.k LEFT JOIN l AS m ON r.s = m.s\n";
  const std::vector<std::string> expected = RunPythonPeer("sqlite_join.py", input);
  // A missing or too old peer returns another number of lines, which ends the test here before an
  // answer is read by its index.
  ASSERT_EQ(expected.size(), std::size(cases) + 1) << "python3 with sqlite3 3.39 or later is needed";
  for (const char* lt : {"l", "li"}) {
    for (const char* rt : {"r", "ri"}) {
      for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(lt) + " " + rt + ": " + c.sql);
        auto join = Join(TableAO(*database, platform::Utf8ToUtf16(lt), false, u"l").release(),
                         TableAO(*database, platform::Utf8ToUtf16(rt), false, u"r").release(), c.type, c.list1, c.list2,
                         c.natural, c.isUsing);
        // The first character of an answer line is not part of the rows and is cut off. Both sides
        // are sorted, as neither query asks for an order.
        EXPECT_EQ(Sorted(Run(*join, c.items)), Sorted(expected[i].substr(1)));
      }
      SCOPED_TRACE(std::string(lt) + " " + rt + ": nested");
      // The inner result holds k and s from both tables, so some columns are renamed. The outer
      // join on r.s must still find the right one, which is what the name update in PrepareJoin is
      // for.
      auto inner = Join(TableAO(*database, platform::Utf8ToUtf16(lt), false, u"l").release(),
                        TableAO(*database, platform::Utf8ToUtf16(rt), false, u"r").release(), ajtInner, {{"l", "k"}},
                        {{"r", "k"}});
      // The third operand reads the left table a second time under the alias m, and the qualifier
      // keeps its lid apart from that of l.
      auto outer = Join(inner.release(), TableAO(*database, platform::Utf8ToUtf16(lt), false, u"m").release(),
                        ajtLeftOuter, {{"r", "s"}}, {{"m", "s"}});
      EXPECT_EQ(Sorted(Run(*outer, {Field("lid", "", "l"), Field("rid", "", "r"), Field("lid", "mid", "m")})),
                Sorted(expected[std::size(cases)].substr(1)));
    }
  }
}

// ---- A tree that runs again -----------------------------------------------------------------------

// A branch with a parameter joined with a table without one: the second run reads the other table
// again and finds the row inserted between the runs, as a re-run SQLite statement does.
TEST_F(AOJoinTest, ReopenedTreeReadsItsSourcesAgain) {
  auto database = MemoryDatabase();
  MakeTable(*database, u"l", kSide, kLeftRows);
  // The parameters are declared outside the loop, as the filter parsed for each case refers to
  // them.
  TVDBSQLParams params;
  TVDBSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  struct Case {
    bool indexed;
    TVDBJoinType type;
    int32_t first, second;  // the parameter's value in each run
    const char *before, *after;
  };
  // The inserted row has id 14 and k = 2, so it adds 2,14 wherever left id 2 is selected. The last
  // case also changes the parameter: with id 1, whose key 1 has no partner, everything is
  // unmatched in the first run, and with id 2 three rows match in the second.
  const Case cases[] = {
      // The right child is read in place through its index.
      {true, ajtInner, 2, 2, "2,10;2,11", "2,10;2,11;2,14"},
      // The right child copies its rows into an indexed result table on each run.
      {false, ajtLeftOuter, 2, 2, "2,10;2,11", "2,10;2,11;2,14"},
      {true, ajtRightOuter, 2, 2, "2,10;2,11;N,12;N,13", "2,10;2,11;2,14;N,12;N,13"},
      {false, ajtFullOuter, 1, 2, "1,N;N,10;N,11;N,12;N,13", "2,10;2,11;2,14;N,12;N,13"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.indexed ? "indexed" : "unindexed") + " kind " + std::to_string(c.type));
    // Each case gets a right table of its own because it inserts a row; l is not changed and is
    // shared.
    const String rightName = u"r" + platform::Utf8ToUtf16(std::to_string(n++));
    MakeTable(*database, rightName, kSide, kRightRows, c.indexed ? std::vector<Index>{{u"k"}} : std::vector<Index>{});
    p->SetAsInteger(c.first);
    auto left = TableAO(*database, u"l", false, u"a");
    // The parameter sits in the left branch only; the right branch has none but still has to be
    // read again.
    left->SetFilter(Parse("id = :p", true, &params));
    auto join =
        Join(left.release(), TableAO(*database, rightName, false, u"b").release(), c.type, {{"a", "k"}}, {{"b", "k"}});
    std::vector<TVDBSelectListItem> items = {Field("id", "", "a"), Field("id", "x", "b")};
    join->SetResultFields(items, false);
    join->Execute(true);
    // The second run relies on the join knowing that its tree holds a parameter, so the test stops
    // here if it does not.
    ASSERT_TRUE(join->GetParametrized());
    EXPECT_EQ(Sorted(RowsOf(*join->GetResultDataset())), Sorted(c.before));
    // The row is added through a separate table object and not through the join's operators. Its s
    // is not set and stays NULL, which does not matter for a join on k.
    auto table = TableOf(*database, rightName);
    table->Open();
    table->Append();
    table->FieldByName(u"id").SetAsInteger(14);
    table->FieldByName(u"k").SetAsInteger(2);
    table->Post();
    table->Close();
    TVDBVariant value(bftSignedInt32);
    value.SetAsInteger(c.second);
    // The new value is written into the parameter nodes of the tree itself; the parameter object p
    // still holds the first one.
    for (TVDBExprNode* node : *join->GetParamNodes()) static_cast<TVDBExprNodeConst*>(node)->SetDataValue(&value, true);
    // The restart is requested before the second Execute, which then has to build the result anew
    // and take in row 14.
    join->SetRestartMaterialization(true);
    join->Execute(true);
    EXPECT_EQ(Sorted(RowsOf(*join->GetResultDataset())), Sorted(c.after));
  }
}

}  // namespace
}  // namespace vdb
