// Condition splitting over fake operators: a table operator per table (a, b) with named fields, a
// join over two inputs and a grouping operator over one.
#include "dbengine/sql/expr/VDBConditionSplitting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/sql/expr/VDBExprTestUtil.h"

namespace vdb {
namespace {

// Fields of one or more tables: a field matches by name, and by table when a table name is given.
class FakeAO : public TVDBPlanAO {
 public:
  FakeAO(String table, std::vector<String> fields) : FTable(std::move(table)), FFields(std::move(fields)) {}
  // A join (or grouping) over inputs: their fields are its fields.
  FakeAO(FakeAO* left, FakeAO* right) {
    FLeftAO = left;
    FRightAO = right;
  }
  int32_t FieldExists(const String& fieldName, const String& tableName, bool unhide, std::vector<int32_t>& numbers,
                      bool unhideChildrenOnly) override {
    int32_t found = 0;
    for (TVDBPlanAO* input : {FLeftAO, FRightAO})
      if (input != nullptr) found += input->FieldExists(fieldName, tableName, unhide, numbers, unhideChildrenOnly);
    if (!tableName.empty() && platform::WideUpperCase(tableName) != platform::WideUpperCase(FTable)) return found;
    for (size_t i = 0; i < FFields.size(); ++i)
      if (platform::WideUpperCase(FFields[i]) == platform::WideUpperCase(fieldName)) {
        numbers.push_back(static_cast<int32_t>(i));
        ++found;
      }
    return found;
  }
  void GetFieldValue(TVDBVariant& value, int32_t, bool, bool) override { value.Clear(bftUnknown); }
  TVDBAdvancedFieldType GetFieldType(int32_t) override { return aftInteger; }
  int32_t GetFieldSize(int32_t) override { return 0; }
  int32_t GetFieldPrecision(int32_t) override { return 0; }
  bool SourceDatasetHasField(const String& name) override {
    for (const String& f : FSourceFields)
      if (platform::WideUpperCase(f) == platform::WideUpperCase(name)) return true;
    return false;
  }
  TVDBCursor* GetSourceDatasetCursor() override { return FCursor; }

  std::string Filter() const { return FFilterExpr ? ShapeOf(FFilterExpr->GetRootExprNode()) : "none"; }

  String FTable;
  std::vector<String> FFields;
  std::vector<String> FSourceFields;
  TVDBCursor* FCursor = nullptr;
};

class FakeJoin : public FakeAO {
 public:
  FakeJoin(FakeAO* left, FakeAO* right, TVDBJoinType type) : FakeAO(left, right), FJoinType(type) {}
  bool GetJoinType(TVDBJoinType& t) const override {
    t = FJoinType;
    return true;
  }
  TVDBJoinType FJoinType;
};

std::unique_ptr<TVDBExpression> Condition(const char* text) {
  TVDBLexer lexer(platform::Utf8ToUtf16(text), nullptr);
  EXPECT_TRUE(lexer.GetNextCommand());
  auto e = std::make_unique<TVDBExpression>(nullptr, nullptr);
  e->ParseForBooleanExpression(&lexer);
  return e;
}

std::string Left(const TVDBExpression& e) { return ShapeOf(e.GetRootExprNode()); }

class SplittingFixture : public ::testing::Test {
 protected:
  SplittingFixture() : a(u"a", {u"id", u"x"}), b(u"b", {u"id", u"y"}) {}
  FakeAO a, b;
};

TEST_F(SplittingFixture, FilterPartsGoAsDeepAsTheJoinAllows) {
  struct Case {
    TVDBJoinType join;
    bool joinOn;
    const char* inA;
    const char* inB;
    const char* inJoin;
    const char* left;
  };
  const Case cases[] = {
      // WHERE over an inner join: each part to its table, nothing left.
      {ajtInner, false, "=(a.x,#1)", "=(b.y,#2)", "none", "nil"},
      // WHERE over a left outer join: only the preserved side filters early; b.y = 2 waits for
      // the join, whose NULL rows it must see.
      {ajtLeftOuter, false, "=(a.x,#1)", "none", "=(b.y,#2)", "nil"},
      {ajtRightOuter, false, "none", "=(b.y,#2)", "=(a.x,#1)", "nil"},
      {ajtFullOuter, false, "none", "none", "AND(=(a.x,#1),=(b.y,#2))", "nil"},
      // ON of an inner join: both sides.
      {ajtInner, true, "=(a.x,#1)", "=(b.y,#2)", "none", "nil"},
      // ON of an outer join: only the input that supplies NULLs, never the join's filter; the rest
      // stays in the condition (an AND root is freed only once it has no parts left).
      {ajtLeftOuter, true, "none", "=(b.y,#2)", "none", "AND(=(a.x,#1))"},
      {ajtRightOuter, true, "=(a.x,#1)", "none", "none", "AND(=(b.y,#2))"},
      {ajtFullOuter, true, "none", "none", "none", "AND(=(a.x,#1),=(b.y,#2))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.join) + (c.joinOn ? " ON" : " WHERE"));
    FakeAO ta(u"a", {u"id", u"x"}), tb(u"b", {u"id", u"y"});
    FakeJoin join(&ta, &tb, c.join);
    auto e = Condition("a.x = 1 AND b.y = 2");
    EXPECT_FALSE(ApplyFilterParts(*e, &join, false, c.joinOn, false, true));
    EXPECT_EQ(ta.Filter(), c.inA);
    EXPECT_EQ(tb.Filter(), c.inB);
    EXPECT_EQ(join.Filter(), c.inJoin);
    EXPECT_EQ(Left(*e), c.left);
  }
}

TEST_F(SplittingFixture, HavingStaysAtTheGroupingAndPartsAreAnded) {
  FakeAO grouping(&a, nullptr);
  auto having = Condition("a.x > 5");
  ApplyFilterParts(*having, &grouping, true, false, false, true);
  EXPECT_EQ(a.Filter(), "none");
  EXPECT_EQ(grouping.Filter(), ">(a.x,#5)");

  // A single comparison pushed onto an operator that already filters is ANDed with its filter, and
  // further parts join that AND.
  auto first = Condition("a.x = 1");
  ApplyFilterParts(*first, &a, false, false, false, false);
  auto second = Condition("a.id = 2");
  ApplyFilterParts(*second, &a, false, false, false, false);
  EXPECT_EQ(a.Filter(), "AND(=(a.x,#1),=(a.id,#2))");
  auto third = Condition("a.id < 9 AND a.x > 0");
  ApplyFilterParts(*third, &a, false, false, false, false);
  EXPECT_EQ(a.Filter(), "AND(=(a.x,#1),=(a.id,#2),<(a.id,#9),>(a.x,#0))");
  EXPECT_TRUE(third->IsEmpty());
  // The moved parts name the operator's filter as their expression.
  EXPECT_EQ(a.FFilterExpr->GetRootExprNode()->GetChild(3)->GetParentExpr(), a.FFilterExpr.get());
}

TEST_F(SplittingFixture, OuterFieldsAtTheRootOfASubQuery) {
  auto e = Condition("a.x = 1 AND c.z = 3");
  EXPECT_TRUE(ApplyFilterParts(*e, &a, false, false, true, true));
  EXPECT_EQ(a.Filter(), "AND(=(a.x,#1),=(c.z,#3))");
  auto f = Condition("c.z = 3");
  EXPECT_FALSE(ApplyFilterParts(*f, &b, false, false, true, false));
  EXPECT_EQ(Left(*f), "=(c.z,#3)");
}

TEST_F(SplittingFixture, JoinKeys) {
  struct Case {
    const char* text;
    int32_t pairs;
    const char* keys;
    const char* left;
  };
  const Case cases[] = {
      {"a.id = b.id AND a.x > 5", 1, "a.id=b.id", "AND(>(a.x,#5))"},
      // The field of the first input goes to the first list whichever side it was written on.
      {"b.id = a.id", 1, "a.id=b.id", "nil"},
      {"a.id = b.id AND a.x = b.y", 2, "a.id=b.id,a.x=b.y", "nil"},
      // Two fields of one input are a filter, not a join key.
      {"a.id = a.x", 0, "", "=(a.id,a.x)"},
      {"a.id > b.id", 0, "", ">(a.id,b.id)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Condition(c.text);
    std::vector<TVDBSelectListItem> list1, list2;
    EXPECT_EQ(ExtractJoinConditions(*e, &a, &b, list1, list2), c.pairs);
    std::string keys;
    for (size_t i = 0; i < list1.size(); ++i)
      keys += (i ? "," : "") + platform::Utf16ToUtf8(list1[i].TableName + u"." + list1[i].FieldName + u"=" +
                                                     list2[i].TableName + u"." + list2[i].FieldName);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(Left(*e), c.left);
  }
}

TEST_F(SplittingFixture, PartsForTheSourceDatasetAndListedParts) {
  InitEngineMemoryManager();
  {
    ExprTestCursor cursor({{u"id", aftInteger, 0}, {u"x", aftInteger, 0}});
    cursor.SetInt(u"x", 4);
    a.FSourceFields = {u"id", u"x"};
    a.FFields = {u"id", u"x", u"calc"};
    a.FCursor = &cursor;
    auto e = Condition("x = 4 AND calc = 1 AND id IS NULL");
    e->AssignAO(&a);
    std::vector<TVDBExprNode*> listed;
    ExtractFilterConditionsAssignedToAO(*e, &a, listed);
    EXPECT_EQ(listed.size(), 3u);
    auto extracted = ExtractFilterConditionsAssignedToSourceDataset(*e, &a);
    ASSERT_NE(extracted, nullptr);
    EXPECT_EQ(Left(*extracted), "AND(=(x,#4),IS NULL(id))");
    EXPECT_EQ(Left(*e), "AND(=(calc,#1))");
    // Bound to the source dataset's cursor: it reads the cursor's record.
    EXPECT_TRUE(extracted->GetResult());
    // A single part becomes the new root; none gives nothing.
    auto one = Condition("x = 4");
    one->AssignAO(&a);
    auto taken = ExtractFilterConditionsAssignedToSourceDataset(*one, &a);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(Left(*taken), "=(x,#4)");
    EXPECT_TRUE(one->IsEmpty());
    auto none = Condition("calc = 4");
    none->AssignAO(&a);
    EXPECT_EQ(ExtractFilterConditionsAssignedToSourceDataset(*none, &a), nullptr);
    EXPECT_EQ(Left(*none), "=(calc,#4)");
  }
  DoneEngineMemoryManager();
}

TEST(SplittingIndexTest, OnlyAFirstIndexColumnGivesScanConditions) {
  InitEngineMemoryManager();
  {
    ExprTestCursor cursor({{u"X", aftInteger, 0}, {u"Y", aftInteger, 0}});
    TVDBIndexDefs indexes;
    TVDBIndexDef* def = indexes.AddCreated();
    def->SetName(u"IX_XY");
    def->SetObjectID(7);
    def->SetIndexColumnCount(2);
    def->GetIndexColumn(0)->SetFieldName(u"X");
    def->GetIndexColumn(1)->SetFieldName(u"Y");
    TVDBExpression e(nullptr, nullptr);
    e.ParseForFilter(&cursor, u"X > 1 AND Y = 2 AND X < 5", false, false);
    TVDBScanSearchConditionArray conditions;
    conditions.AddExpression(&e);
    TVDBList info;
    conditions.ExtractConditionsFromExpressions(&indexes, info);
    // The expression's own entry, then one scan condition per extracted comparison.
    ASSERT_EQ(conditions.GetCount(), 3);
    for (int32_t i = 1; i < 3; ++i) {
      EXPECT_EQ(conditions.GetItem(i)->KeyFieldCount, 1);
      EXPECT_EQ(conditions.GetItem(i)->IndexID, 7);
    }
    EXPECT_EQ(conditions.GetItem(1)->Condition, scGreater);
    EXPECT_EQ(conditions.GetItem(2)->Condition, scLower);
    EXPECT_EQ(ShapeOf(e.GetRootExprNode()), "AND(=(Y,#2))");
    conditions.ReturnConditionsToExpressions(info);
  }
  DoneEngineMemoryManager();
}

}  // namespace
}  // namespace vdb
