// The operator base: hand-built trees over a seeded table checked against SQLite (filters,
// projections, expressions, DISTINCT, ORDER BY, TOP, INTO), DISTINCT under hash collisions, the
// select-list list's deep copy, and trees that run again (parameters, outer references).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <unordered_map>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/query/VDBFields.h"
#include "dbengine/query/VDBQueryTestUtil.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/lexer/VDBSqlTestUtil.h"

namespace vdb {
namespace {

// Builds operator trees by hand over small in-memory tables and compares what they return with
// known rows. In the tests that execute, filter, result fields, order and row limit are set first,
// then Execute runs and RowsOf turns the result dataset into one string, with semicolons between
// rows, commas between values and N for NULL. Where row order is not defined, both sides pass
// through Sorted. A tree that runs again first gets new parameter or outer values, is marked by
// SetRestartMaterialization if it holds copied rows, and is then executed anew.
class AOTest : public QueryFixture {};

TEST_F(AOTest, TreesAgreeWithSQLite) {
  // The seed goes into the trace below, so a failing run names the data that produced it.
  const uint32_t seed = RandomTestSeed("AOTest.TreesAgreeWithSQLite");
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::vector<QueryRow> rows = SeededRows(seed, 60 * RandomTestScale());
  auto database = MemoryDatabase();
  MakeT(*database, rows);
  // The script's input is the table's rows followed by one query line per case; it answers with
  // one line per query, in the same order.
  std::string input = SqliteRowInput(rows);
  using Items = std::vector<TVDBSelectListItem>;
  struct Case {
    const char* sql;
    bool live;  // RequestLive
    std::function<void(TVDBAOTable&)> build;
    bool ordered;  // compare sequences (the order is on a unique key) rather than multisets
    const char* into = nullptr;
  };
  // The list is captured by copy because a stored case is built long after the braces that made it
  // are gone. The lambda is mutable so that SetResultFields gets that copy as a non-const list.
  auto select = [](Items items, bool distinct = false) {
    return [items, distinct](TVDBAOTable& ao) mutable { ao.SetResultFields(items, distinct); };
  };
  const Case cases[] = {
      {"SELECT id, a FROM t WHERE a > 2", false,
       [&](TVDBAOTable& ao) {
         ao.SetFilter(Parse("a > 2"));
         select({Field("id"), Field("a")})(ao);
       },
       false},
      {"SELECT id, s FROM t WHERE (a = 1 OR b < 3) AND s IS NOT NULL", true,
       [&](TVDBAOTable& ao) {
         ao.SetFilter(Parse("(a = 1 OR b < 3) AND s IS NOT NULL"));
         select({Field("id"), Field("s")})(ao);
       },
       false},
      {"SELECT b, s FROM t", false, select({Field("b"), Field("s")}), false},
      {"SELECT b AS x, id FROM t", true, select({Field("b", "x"), Field("id")}), false},
      {"SELECT id, a + b, a * 2 - b FROM t WHERE a IS NOT NULL AND b IS NOT NULL", false,
       [&](TVDBAOTable& ao) {
         // Keeps NULL operands out of the arithmetic, so this case checks computed values only.
         ao.SetFilter(Parse("a IS NOT NULL AND b IS NOT NULL"));
         select({Field("id"), Expr("a + b", "x"), Expr("a * 2 - b")})(ao);
       },
       false},
      {"SELECT DISTINCT a FROM t", false, select({Field("a")}, true), false},
      {"SELECT DISTINCT a, b FROM t", true, select({Field("a"), Field("b")}, true), false},
      {"SELECT DISTINCT a FROM t ORDER BY b", false,
       [&](TVDBAOTable& ao) {
         select({Field("a")}, true)(ao);
         // The sort column is not in the select list, and equal values of a can come with
         // different b. The order is therefore not fixed, and only the set of rows is compared.
         ao.SetOrderBy({By("b")}, 1, String());
       },
       false},
      {"SELECT id, a, b, s FROM t ORDER BY id", false,
       [&](TVDBAOTable& ao) {
         // An empty list stands for all columns of the table, here id, a, b and s.
         select({})(ao);
         ao.SetOrderBy({By("id")}, 1, String());
       },
       true},
      {"SELECT id, b FROM t ORDER BY id DESC", true,
       [&](TVDBAOTable& ao) {
         select({Field("id"), Field("b")})(ao);
         ao.SetOrderBy({By("id", true)}, 1, String());
       },
       true},
      {"SELECT a, id FROM t ORDER BY a, id", false,
       [&](TVDBAOTable& ao) {
         select({Field("a"), Field("id")})(ao);
         ao.SetOrderBy({By("a"), By("id")}, 2, String());
       },
       true},
      {"SELECT a FROM t ORDER BY a", true,
       [&](TVDBAOTable& ao) {
         // Although a is not unique, rows with equal a print alike, so the sequence is still fully
         // determined.
         select({Field("a")})(ao);
         ao.SetOrderBy({By("a")}, 1, String());
       },
       true},
      {"SELECT s, id FROM t ORDER BY s DESC, id", false,
       [&](TVDBAOTable& ao) {
         select({Field("s"), Field("id")})(ao);
         // The second key breaks ties between equal s, which makes the order unique. The count
         // passed next must match the number of keys in the list.
         ao.SetOrderBy({By("s", true), By("id")}, 2, String());
       },
       true},
      {"SELECT id FROM t LIMIT 5 OFFSET 0", false,
       [&](TVDBAOTable& ao) {
         select({Field("id")})(ao);
         // A start of -1 means no start position, so this takes the first five rows. With no ORDER
         // BY, comparing sequences relies on both engines reading the table in the order the rows
         // were added.
         ao.SetTopRowCount(-1, 5);
       },
       true},
      {"SELECT id, a FROM t WHERE b > 3 LIMIT 4 OFFSET 2", true,
       [&](TVDBAOTable& ao) {
         ao.SetFilter(Parse("b > 3"));
         select({Field("id"), Field("a")})(ao);
         // The start counts from 1 while SQL's OFFSET counts skipped rows: start 3 with count 4
         // skips two and returns the third to sixth rows that pass the filter.
         ao.SetTopRowCount(3, 4);
       },
       true},
      {"SELECT id FROM t ORDER BY id LIMIT 4 OFFSET 2", false,
       [&](TVDBAOTable& ao) {
         select({Field("id")})(ao);
         ao.SetOrderBy({By("id")}, 1, String());
         ao.SetTopRowCount(3, 4);
       },
       true},
      {"SELECT DISTINCT a FROM t ORDER BY a LIMIT 2 OFFSET 1", false,
       [&](TVDBAOTable& ao) {
         select({Field("a")}, true)(ao);
         ao.SetOrderBy({By("a")}, 1, String());
         // The limit applies after duplicates are removed and the rows sorted, so start 2 with
         // count 2 gives the second and third smallest distinct values of a, NULL included if
         // present.
         ao.SetTopRowCount(2, 2);
       },
       true},
      {"SELECT id FROM t LIMIT 0", false,
       [&](TVDBAOTable& ao) {
         select({Field("id")})(ao);
         // A count of 0 must give an empty result and not be taken for "no limit".
         ao.SetTopRowCount(-1, 0);
       },
       true},
      {"SELECT id, a FROM t ORDER BY id", false,
       [&](TVDBAOTable& ao) {
         select({Field("id"), Field("a")})(ao);
         ao.SetOrderBy({By("id")}, 1, String());
       },
       true, "target"},
  };
  for (const Case& c : cases) input += std::string("query|") + c.sql + "\n";
  const std::vector<std::string> expected = PythonOutputLinesForInput("sqlite_query.py", input);
  // Stops the test before expected is indexed, since a script that did not run would leave too few
  // lines.
  ASSERT_EQ(expected.size(), std::size(cases)) << "python3 with sqlite3 is needed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.sql);
    auto ao = TableAO(*database, u"t", c.live);
    c.build(*ao);
    // The lock is held from before Execute until the rows have been read, because a live result
    // still reads from the table itself.
    ao->LockTable(false);
    if (c.into != nullptr) ao->SetResultTable(true, platform::Utf8ToUtf16(c.into), "MEMORY");
    ao->Execute(true);
    const std::string got = RowsOf(*ao->GetResultDataset());
    // Each output line carries one leading character that is not part of the rows; even an empty
    // result must have it, since substr(1) throws on an empty string.
    const std::string want = expected[i].substr(1);
    if (c.ordered) EXPECT_EQ(got, want);
    else EXPECT_EQ(Sorted(got), Sorted(want));
    ao->UnlockTable();
    if (c.into != nullptr) {
      // The target holds the rows in order, read without an index of its own.
      ao.reset();
      auto target = TableOf(*database, platform::Utf8ToUtf16(c.into));
      target->Open();
      EXPECT_EQ(target->GetIndexDefs().GetCount(), 0);
      EXPECT_EQ(RowsOf(*target), want);
    }
  }
}

// Two different rows with the same record hash are both written; equal rows still merge.
TEST_F(AOTest, DistinctComparesValuesBehindEqualHashes) {
  // Maps each hash to the first integer that produced it. The loop tries 0, 1, 2 and so on until a
  // hash repeats; x stays negative until then and so doubles as the "not found" mark.
  std::unordered_map<uint32_t, int32_t> seen;
  int32_t x = -1, y = -1;
  TVDBVariant v(bftSignedInt32);
  for (int32_t i = 0; x < 0; ++i) {
    v.SetAsInteger(i);
    auto [it, added] = seen.try_emplace(v.GetBinaryHash(), i);
    if (!added) {
      x = it->second;
      y = i;
    }
  }
  auto database = MemoryDatabase();
  // Ids 1 and 3 share x and ids 4 and 5 share NULL, so five rows must shrink to three values: x, y
  // and NULL.
  MakeT(*database, {{1, x, 1, "p"}, {2, y, 1, "q"}, {3, x, 2, "r"}, {4, std::nullopt, 3, "s"}, {5, std::nullopt, 4, "t"}});
  const std::string bothValues = std::to_string(x) + ";" + std::to_string(y) + ";N";
  struct Case {
    const char* what;
    uint32_t (*hook)(uint32_t);
  };
  // The second case makes x, y and NULL all hash to 7, so nothing but the comparison of values can
  // keep them apart.
  for (const Case& c : {Case{"a pair found by brute force", nullptr}, Case{"every hash equal", [](uint32_t) { return 7u; }}}) {
    SCOPED_TRACE(c.what);
    TVDBRecordComparison::HashOverride = c.hook;
    auto ao = TableAO(*database, u"t", false);
    std::vector<TVDBSelectListItem> items = {Field("a")};
    ao->SetResultFields(items, true);
    ao->Execute(true);
    // The hook is static and would otherwise leak into every later comparison, in this test and in
    // others.
    TVDBRecordComparison::HashOverride = nullptr;
    EXPECT_EQ(Sorted(RowsOf(*ao->GetResultDataset())), Sorted(bothValues));
  }
  TVDBRecordComparison comparison(2, 0);
  // With two fields the valid positions are 0 and 1, so position 2 is refused with an error.
  EXPECT_EQ(NativeErrorOf([&] { comparison.AddFieldHash(v, 2); }), 11661);
}

// Every NULL is one value, whatever type it carries (an outer join's NULL has none).
TEST(RecordComparisonTest, EveryNullIsOneValue) {
  TVDBRecordComparison comparison(2, 0);
  TVDBVariant one(bftSignedInt32);
  one.SetAsInteger(1);
  // Feeds one two-field record through the required order: a hash for each field, then the record
  // hash, then the append, which returns true only for a record not met before. The calls below
  // therefore depend on those before them.
  auto isNew = [&](const TVDBVariant& first, const TVDBVariant& second) {
    comparison.AddFieldHash(first, 0);
    comparison.AddFieldHash(second, 1);
    comparison.CalculateRecordHash();
    return comparison.AppendRecordHash();
  };
  const TVDBVariant textNull(bftVarchar), untypedNull(bftUnknown), numberNull(bftSignedInt32);
  EXPECT_TRUE(isNew(textNull, one));
  EXPECT_FALSE(isNew(untypedNull, one));
  EXPECT_FALSE(isNew(numberNull, one));
  // Position counts: (1, NULL) is a new record although (NULL, 1) is already known.
  EXPECT_TRUE(isNew(one, untypedNull));
  EXPECT_FALSE(isNew(one, textNull));
  EXPECT_TRUE(isNew(one, one));
}

TEST_F(AOTest, FieldsAssignCopiesExpressionsDeeply) {
  TVDBFields copy;
  {
    TVDBFields source;
    source.Append(QueryFixture::Expr("1 + 2", "x"));
    source.Append(Field("a", "b", "t"));
    copy.Assign(&source);
    // Different pointers show that the expression was cloned. The source dies at the end of this
    // block, so a shared pointer value would dangle when the copy is evaluated below.
    EXPECT_NE(copy.Items[0].ValueExpr, source.Items[0].ValueExpr);
  }
  ASSERT_EQ(copy.GetItemCount(), 2);
  EXPECT_EQ(copy.Items[0].ValueExpr->GetValue(true)->GetAsInteger(), 3);
  EXPECT_EQ(copy.Items[1].Pseudonym, u"b");
  EXPECT_EQ(NativeErrorOf([&] { copy.Assign(nullptr); }), 12196);
  // Differs from its base only in type and class name, which is enough for Assign to refuse it.
  class Other : public TVDBFields {
    const char* ClassName() const override { return "TOther"; }
  } other;
  EXPECT_EQ(NativeErrorOf([&] { copy.Assign(&other); }), 12197);
}

std::vector<QueryRow> FiveRows() {
  return {{1, 3, 10, "x"}, {2, 1, 20, "y"}, {3, 2, 30, "z"}, {4, 1, 40, std::nullopt}, {5, std::nullopt, 50, "w"}};
}

// Gives every parameter node of the tree the same value, so it suits trees with a single
// parameter. The cast is unchecked and relies on the parameter nodes being constant nodes.
void SetParams(TVDBAO& root, int32_t value) {
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_NE(root.GetParamNodes(), nullptr);
  TVDBVariant v(bftSignedInt32);
  v.SetAsInteger(value);
  for (TVDBExprNode* node : *root.GetParamNodes()) static_cast<TVDBExprNodeConst*>(node)->SetDataValue(&v, true);
}

TEST_F(AOTest, ParametrizedTreeRunsAgainWithNewValues) {
  auto database = MemoryDatabase();
  MakeT(*database, FiveRows());
  TVDBSQLParams params;
  TVDBSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(1);
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "copied");
    auto ao = TableAO(*database, u"t", live);
    ao->SetFilter(Parse("a = :p", true, &params));
    std::vector<TVDBSelectListItem> items = {Field("id")};
    ao->SetResultFields(items, false);
    ao->Execute(true);
    EXPECT_TRUE(ao->GetParametrized());
    EXPECT_EQ(ao->GetLive(), live);
    EXPECT_EQ(Sorted(RowsOf(*ao->GetResultDataset())), Sorted("2;4"));
    // Value 9 matches no row and must empty the result, leaving nothing from the run before. Id 5
    // has a NULL in a and never matches.
    for (const auto& [value, rows] : {std::pair{2, "3"}, std::pair{3, "1"}, std::pair{9, ""}}) {
      SetParams(*ao, value);
      ao->SetRestartMaterialization(true);
      ao->Execute(true);
      EXPECT_EQ(Sorted(RowsOf(*ao->GetResultDataset())), Sorted(rows)) << value;
    }
  }
}

// The branch without parameters of a tree with parameters reads its table again on every run.
TEST_F(AOTest, ReopenedTreeReadsEveryBranchAgain) {
  auto database = MemoryDatabase();
  MakeT(*database, FiveRows());
  TVDBSQLParams params;
  TVDBSQLParam* p = params.AddCreated();
  p->SetName(u"p");
  p->SetAsInteger(1);
  // The left branch copies its rows (DISTINCT): without parameters of its own it would keep them.
  auto left = TableAO(*database, u"t", false, u"l");
  left->SetFilter(Parse("b < 30"));
  std::vector<TVDBSelectListItem> leftItems = {Field("id")};
  left->SetResultFields(leftItems, true);
  auto right = TableAO(*database, u"t", false, u"r");
  right->SetFilter(Parse("a >= :p", true, &params));
  // Steps both children together and ends with the shorter one. It pairs rows by position, so a
  // branch that failed to read its table again shows up directly in the output.
  class Zip : public TVDBAO {
   public:
    Zip(TVDBAO* l, TVDBAO* r) : TVDBAO(nullptr, nullptr, l, r, String(), String(), String()) {
      for (TVDBAO* child : {l, r}) {
        // The child's link is copied for its names and type, then pointed at the child operator.
        // Dataset has to be cleared because a link reads from a dataset before it looks at AO.
        TVDBFieldLink link = child->GetFieldLink(0);
        link.AO = child;
        link.Dataset = nullptr;
        link.FieldNo = 0;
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
    bool InternalEof() override { return LeftAO()->GetEof() || RightAO()->GetEof(); }
  };
  auto zip = std::make_unique<Zip>(left.release(), right.release());
  std::vector<TVDBSelectListItem> items = {Field("id", "", "l"), Field("id", "x", "r")};
  zip->SetResultFields(items, false);
  zip->Execute(true);
  // The left branch yields ids 1 and 2, the right one 1, 2, 3 and 4; the zip stops after two
  // pairs.
  EXPECT_EQ(Sorted(RowsOf(*zip->GetResultDataset())), Sorted("1,1;2,2"));
  auto table = TableOf(*database, u"t");
  table->Open();
  table->Append();
  // The new row passes both filters (b = 5 < 30, a = 1 >= 1). The left branch becomes 1, 2, 6 and
  // its third row meets the right's id 3; had it kept its old rows, the result would still have
  // two pairs.
  table->FieldByName(u"id").SetAsInteger(6);
  table->FieldByName(u"a").SetAsInteger(1);
  table->FieldByName(u"b").SetAsInteger(5);
  table->Post();
  table->Close();
  // The parameter keeps its value, so any change in the result comes from the table alone.
  SetParams(*zip, 1);
  zip->SetRestartMaterialization(true);
  zip->Execute(true);
  EXPECT_EQ(Sorted(RowsOf(*zip->GetResultDataset())), Sorted("1,1;2,2;6,3"));
}

TEST_F(AOTest, OuterReferenceFollowsTheOuterRow) {
  auto database = MemoryDatabase();
  MakeT(*database, FiveRows());
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "copied");
    auto inner = TableAO(*database, u"t", live, u"i");
    // The alias o is unknown inside this tree. For the outer row with a = 3 the filter becomes b =
    // 30, which finds id 3.
    inner->SetFilter(Parse("b = o.a * 10"));
    std::vector<TVDBSelectListItem> items = {Field("id")};
    inner->SetResultFields(items, false);
    // The order matters: set up the subquery, collect the references it cannot resolve itself,
    // then bind them to the outer operator. After that, each outer row only needs its values
    // passed in.
    inner->SetupSubQuery();
    ASSERT_TRUE(inner->FindExternalFieldNodes());
    auto outer = TableAO(*database, u"t", true, u"o");
    outer->AssignExternalFieldNodes(inner.get());
    std::string seen;
    TVDBVariant value;
    for (outer->First(); !outer->GetEof(); outer->Next()) {
      inner->SetExternalFieldValues();
      // A materialized inner tree still holds the rows found for the previous outer row, so it has
      // to be told to build them again.
      if (inner->GetIsMaterialized()) inner->SetRestartMaterialization(true);
      inner->Execute(true);
      TVDBDataSet& result = *inner->GetResultDataset();
      seen += "[";
      for (result.First(); !result.GetEof(); result.Next()) {
        result.GetFieldValue(value, 0, false, true);
        seen += std::to_string(value.GetAsInteger());
      }
      seen += "]";
    }
    // The outer values of a are 3, 1, 2, 1 and NULL. The last makes the comparison NULL, so no
    // inner row passes and the brackets stay empty.
    EXPECT_EQ(seen, "[3][1][2][1][]");
  }
  // An outer column the enclosing table does not have.
  auto inner = TableAO(*database, u"t", true, u"i");
  inner->SetFilter(Parse("b = o.zz"));
  inner->SetupSubQuery();
  // Collecting succeeds even for a column that exists nowhere; the error comes only when the
  // reference is bound to the outer table.
  ASSERT_TRUE(inner->FindExternalFieldNodes());
  auto outer = TableAO(*database, u"t", true, u"o");
  try {
    outer->AssignExternalFieldNodes(inner.get());
    FAIL() << "no exception";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 12432);
    EXPECT_EQ(platform::Utf16ToUtf8(e.Message()), "Cannot find field zz in table o - Native error: 12432");
  }
}

TEST_F(AOTest, ExpressionWalkReachesEveryDepth) {
  auto database = MemoryDatabase();
  MakeT(*database, FiveRows());
  auto leaf = TableAO(*database, u"t", false, u"l");
  leaf->SetFilter(Parse("a = 1"));
  auto other = TableAO(*database, u"t", false, u"r");
  other->SetFilter(Parse("b = 2"));
  // Raw pointers are taken before release(), which leaves the unique_ptrs null, so that owners can
  // be compared later.
  TVDBAO* leafRaw = leaf.get();
  TVDBAO* otherRaw = other.get();
  auto middle = std::make_unique<TVDBAO>(nullptr, nullptr, leaf.release(), nullptr, String(), String(), String());
  middle->SetFilter(Parse("a = 3"));
  TVDBAO* middleRaw = middle.get();
  TVDBAO root(nullptr, nullptr, middle.release(), other.release(), String(), String(), String());
  root.SetFilter(Parse("a = 4"));
  // The walk from position 0 meets every operator's filter, each at one position; resumed from any
  // position it meets exactly those at that position or after it.
  std::vector<TVDBAO*> owners;
  std::vector<int32_t> positions;
  int32_t index = 0;
  TVDBAO* owner = nullptr;
  while (root.GetNextExpression(index, false, owner) != nullptr) {
    owners.push_back(owner);
    // The call moves index just past the expression it returns, so the expression's own position
    // is one less.
    positions.push_back(index - 1);
  }
  // An operator comes before its children, and the left subtree is finished before the right one.
  EXPECT_EQ(owners, (std::vector<TVDBAO*>{&root, middleRaw, leafRaw, otherRaw}));
  const int32_t end = root.SubtreeExpressionPositions(false);
  // Includes start == end, where nothing may be found. Each exhausted walk must leave its index
  // exactly at end.
  for (int32_t start = 0; start <= end; ++start) {
    std::vector<TVDBAO*> want, got;
    for (size_t k = 0; k < owners.size(); ++k)
      if (positions[k] >= start) want.push_back(owners[k]);
    int32_t i = start;
    while (root.GetNextExpression(i, false, owner) != nullptr) got.push_back(owner);
    EXPECT_EQ(got, want) << start;
    EXPECT_EQ(i, end) << start;
  }
}

}  // namespace
}  // namespace vdb
