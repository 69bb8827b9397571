/*
 * Parses condition texts and key lists into TVDBExpression trees, evaluates them against records
 * held by ExprTestCursor, and compares the outcome with SQL rules. Most tests follow one path:
 * build an expression, parse it on a cursor, then ask GetValue or GetResult for the answer, or
 * compare the tree through its ShapeOf text, such as AND(=(J,#1),=(S,#a)). Fields read the
 * cursor's record at evaluation, so a test can change the record and ask the same tree again.
 * Failures are checked by native error code through ExprErrorOf. The later tests cover foreign-key
 * conditions, moving conditions out for index scans, and copying a list.
 */
#include "dbengine/sql/expr/VDBExpression.h"

#include <gtest/gtest.h>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/sql/expr/VDBExprTestUtil.h"

namespace vdb {
namespace {

// A record: I NULL integer, J = 1, L NULL logical, S = 'Settings', T = 'Se', N NULL text.
class ExpressionFixture : public ::testing::Test {
 protected:
  // I, L and N are left unset here, and the tests rely on them reading as NULL. The field order
  // matters too: the foreign-key test fetches J and S by their positions 1 and 3.
  ExpressionFixture()
      : cursor({{u"I", aftInteger, 0}, {u"J", aftInteger, 0}, {u"L", aftBoolean, 0}, {u"S", aftString, 20},
                {u"T", aftString, 20}, {u"N", aftString, 20}}) {
    cursor.SetInt(u"J", 1);
    cursor.SetText(u"S", u"Settings");
    cursor.SetText(u"T", u"Se");
  }
  ExprTestCursor cursor;
};

// 'T' true, 'F' false, 'N' NULL.
char ValueOf(TVDBExpression& e) {
  // Asking with true keeps NULL apart from false. An expression without a root returns nullptr and
  // also reads as 'N', so this helper cannot tell it from a NULL result.
  TVDBVariant* v = e.GetValue(true);
  if (v == nullptr || v->IsNull()) return 'N';
  return v->GetAsBoolean() ? 'T' : 'F';
}

TEST_F(ExpressionFixture, ValuesAndConditionsWithAndWithoutThreeValuedLogic) {
  // Value and condition are stated separately because a condition has no third state: both 'F' and
  // 'N' must come out as false from GetResult.
  struct Case {
    const char16_t* text;
    bool threeValued;
    char value;
    bool condition;
  };
  const Case cases[] = {
      // NULL = NULL and NULL < 1: unknown in SQL (NULL as a value, false as a condition); equal and
      // lower without three-valued logic.
      {u"I = I", true, 'N', false},
      {u"I = I", false, 'T', true},
      {u"I < 1", true, 'N', false},
      {u"I < 1", false, 'T', true},
      {u"I <> 1", true, 'N', false},
      {u"J = 1", true, 'T', true},
      {u"1 = J", true, 'T', true},
      // x = NULL tests x IS NULL.
      {u"I = NULL", true, 'T', true},
      {u"J = NULL", true, 'F', false},
      {u"J <> NULL", true, 'T', true},
      {u"N = ''", true, 'T', true},
      // AND and OR over NULL as values and as conditions.
      {u"NULL AND TRUE", true, 'N', false},
      {u"NULL AND FALSE", true, 'F', false},
      {u"L AND TRUE", true, 'N', false},
      {u"L OR TRUE", true, 'T', true},
      {u"L OR FALSE", true, 'N', false},
      {u"FALSE OR L OR TRUE", true, 'T', true},
      // NOT over NULL: NULL as a value, and as a condition unknown (false) as well.
      {u"NOT L", true, 'N', false},
      {u"NOT J = 1", true, 'F', false},
      {u"NOT I = 1", true, 'N', false},
      {u"NOT I = 1", false, 'T', true},
      {u"NOT (I IN (1, 2))", true, 'N', false},
      // IN: a NULL item never matches, and a value not found beside one is unknown; IN over a NULL
      // value is NULL.
      {u"J IN (1, NULL)", true, 'T', true},
      {u"J IN (2, NULL)", true, 'N', false},
      {u"J NOT IN (2, NULL)", true, 'N', false},
      {u"I IN (1, NULL)", true, 'N', false},
      {u"I NOT IN (1, 2)", true, 'N', false},
      {u"J NOT IN (2, 3)", true, 'T', true},
      // BETWEEN with inclusive bounds; over NULL unknown, with a NULL bound unknown unless the other
      // bound decides against it.
      {u"5 BETWEEN 5 AND 5", true, 'T', true},
      {u"J BETWEEN 0 AND 1", true, 'T', true},
      {u"I BETWEEN 0 AND 1", true, 'N', false},
      {u"I NOT BETWEEN 0 AND 1", true, 'N', false},
      {u"J BETWEEN I AND 1", true, 'N', false},
      {u"J BETWEEN I AND 0", true, 'F', false},
      {u"J NOT BETWEEN I AND 0", true, 'T', true},
      {u"J NOT BETWEEN 2 AND 3", true, 'T', true},
      // LIKE, with ESCAPE.
      {u"S LIKE 'Set%'", true, 'T', true},
      {u"S LIKE 'set%'", true, 'F', false},
      {u"S LIKE '_ettings'", true, 'T', true},
      {u"S LIKE 'Set!%' ESCAPE '!'", true, 'F', false},
      {u"'50%' LIKE '50!%' ESCAPE '!'", true, 'T', true},
      {u"'50x' LIKE '50!%' ESCAPE '!'", true, 'F', false},
      {u"'a_b' LIKE 'a!_b' ESCAPE '!'", true, 'T', true},
      {u"'axb' LIKE 'a!_b' ESCAPE '!'", true, 'F', false},
      {u"'a!b' LIKE 'a!!b' ESCAPE '!'", true, 'T', true},
      {u"N LIKE '%'", true, 'N', false},
      {u"N NOT LIKE 'x%'", true, 'N', false},
      {u"S NOT LIKE 'x%'", true, 'T', true},
      // IS NULL never yields NULL.
      {u"I IS NULL", true, 'T', true},
      {u"N IS NOT NULL", true, 'F', false},
      {u"L IS TRUE", true, 'N', false},
      {u"J = 1 IS FALSE", true, 'F', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text) + (c.threeValued ? " (3VL)" : ""));
    TVDBExpression e(nullptr, nullptr);
    // Three-valued logic is on in a new expression, so this call changes something just for the
    // rows marked false.
    e.SetTrueFalseNullLogic(c.threeValued);
    e.ParseForFilter(&cursor, c.text, false, false);
    // ValueOf reduces the result to a letter before GetResult evaluates again; the value object
    // belongs to the root and stays valid just until the next evaluation.
    EXPECT_EQ(ValueOf(e), c.value);
    EXPECT_EQ(e.GetResult(), c.condition);
  }
}

TEST_F(ExpressionFixture, GetValueTurnsNullIntoFalseUnlessAskedForNull) {
  TVDBExpression e(nullptr, nullptr);
  e.ParseForFilter(&cursor, u"NULL AND TRUE", false, false);
  EXPECT_TRUE(e.GetValue(true)->IsNull());
  // The same tree is asked again, so the difference comes from the argument alone: the NULL of the
  // first call must now arrive as a real false value, not as NULL.
  TVDBVariant* v = e.GetValue(false);
  ASSERT_FALSE(v->IsNull());
  EXPECT_FALSE(v->GetAsBoolean());
  TVDBExpression empty(nullptr, nullptr);
  EXPECT_EQ(empty.GetValue(true), nullptr);
  EXPECT_EQ(ExprErrorOf([&] { empty.GetResult(); }), 30110);
}

TEST_F(ExpressionFixture, CaseInsensitiveComparisonFollowsTheFlag) {
  for (bool ci : {false, true}) {
    TVDBExpression e(nullptr, nullptr);
    e.ParseForFilter(&cursor, u"S = 'SETTINGS'", ci, false);
    EXPECT_EQ(e.GetResult(), ci);
  }
}

TEST_F(ExpressionFixture, LocateBuildsEqualitiesWithoutThreeValuedLogic) {
  // nullKey is never given a value and has no concrete type, so it can serve as the NULL key for
  // the text field N as well as for the integer field J.
  TVDBVariant key(bftWideVarchar), nullKey(bftUnknown);
  key.SetAsWideString(u"Set");
  struct Case {
    const char16_t* field;
    bool partial;
    bool found;
  };
  // With the partial-key option 'Settings' equals the key 'Set'; 'Se' does not.
  const Case cases[] = {{u"S", true, true}, {u"T", true, false}, {u"S", false, false}, {u"s", true, true}};
  for (const Case& c : cases) {
    TVDBExpression e(nullptr, nullptr);
    e.ParseForLocate(&cursor, c.field, {&key}, false, c.partial);
    EXPECT_EQ(ShapeOf(e.GetRootExprNode()), "=(" + platform::Utf16ToUtf8(c.field) + ",#Set)");
    EXPECT_EQ(e.GetResult(), c.found) << platform::Utf16ToUtf8(c.field);
  }
  // NULL equals NULL in a Locate.
  TVDBExpression e(nullptr, nullptr);
  // The blank after the semicolon must not become part of the second name. N is NULL and matches
  // its key, but J is still 1, so the whole condition is false until J is set to NULL below,
  // without parsing again.
  e.ParseForLocate(&cursor, u"N; J", {&nullKey, &nullKey}, false, false);
  EXPECT_EQ(ShapeOf(e.GetRootExprNode()), "AND(=(N,#NULL),=(J,#NULL))");
  EXPECT_FALSE(e.GetResult());
  cursor.SetNull(u"J");
  EXPECT_TRUE(e.GetResult());
  TVDBExpression bad(nullptr, nullptr);
  std::string message;
  // Both separators are mixed on purpose: S, T and J make three names against two keys, and the
  // message must give both counts.
  EXPECT_EQ(ExprErrorOf([&] { bad.ParseForLocate(&cursor, u"S;T,J", {&key, &key}, false, false); }, &message), 30112);
  EXPECT_NE(message.find("(3)"), std::string::npos);
  EXPECT_NE(message.find("(2)"), std::string::npos);
  EXPECT_EQ(ExprErrorOf([&] { bad.ParseForLocate(&cursor, u"", {}, false, false); }), 12389);
  EXPECT_EQ(ExprErrorOf([&] { bad.ParseForLocate(&cursor, u"Nope", {&key}, false, false); }), 30115);
}

TEST_F(ExpressionFixture, LocateWithParametersIsParsedOnceAndSearchedMany) {
  TVDBSQLParams params;
  // One parameter is needed for each field name, in the same order: J reads the first and S the
  // second. The list is declared before the expression that holds a pointer to it, so it outlives
  // that expression.
  params.AddCreated();
  params.AddCreated();
  TVDBExpression e(nullptr, &params);
  TVDBWideStringList names;
  names.Add(u"J");
  names.Add(u"S");
  e.ParseForLocate(&cursor, names, false, false);
  EXPECT_EQ(ShapeOf(e.GetRootExprNode()), "AND(=(J,VAR()),=(S,VAR()))");
  TVDBVariant one(bftSignedInt32), two(bftSignedInt32), text(bftWideVarchar);
  one.SetAsInteger(1);
  two.SetAsInteger(2);
  text.SetAsWideString(u"Settings");
  // Binding new values leaves the parsed tree in place. With 1 and 'Settings' both equalities
  // hold; with 2 the one on J fails, although the text still matches.
  e.SetLocateParams({&one, &text});
  EXPECT_TRUE(e.GetResult());
  e.SetLocateParams({&two, &text});
  EXPECT_FALSE(e.GetResult());
  EXPECT_EQ(ExprErrorOf([&] { e.SetLocateParams({&one}); }), 12392);
  // Parsing works without a parameter list, because values are first needed when they are bound;
  // that is where 12391 is raised.
  TVDBExpression noParams(nullptr, nullptr);
  noParams.ParseForLocate(&cursor, names, false, false);
  EXPECT_EQ(ExprErrorOf([&] { noParams.SetLocateParams({&one, &two}); }), 12391);
  TVDBWideStringList none;
  EXPECT_EQ(ExprErrorOf([&] { noParams.ParseForLocate(&cursor, none, false, false); }), 12390);
}

TEST_F(ExpressionFixture, NestedAndsFlattenOnlyFromTheLeft) {
  TVDBExpression left(nullptr, nullptr), right(nullptr, nullptr);
  // The operand on the left is itself an AND, so T = 'b' joins its children and one node with
  // three conditions results. In the second text the parentheses are on the right and the inner
  // AND stays a node of its own.
  left.ParseForFilter(&cursor, u"(J = 1 AND S = 'a') AND T = 'b'", false, false);
  EXPECT_EQ(ShapeOf(left.GetRootExprNode()), "AND(=(J,#1),=(S,#a),=(T,#b))");
  right.ParseForFilter(&cursor, u"J = 1 AND (S = 'a' AND T = 'b')", false, false);
  EXPECT_EQ(ShapeOf(right.GetRootExprNode()), "AND(=(J,#1),AND(=(S,#a),=(T,#b)))");
}

// A copy answers as the original, options included, until it is bound to a cursor again, which
// takes the cursor's case rule (IN compares with case always).
TEST_F(ExpressionFixture, ACopyAnswersAsTheOriginalUntilBoundAgain) {
  const struct {
    const char16_t* text;
    bool caseInsensitive;
    // The expected letter holds for both the parsed expression and its unbound copy. The IN row is
    // 'F' despite the case-insensitive option, and the last row is 'F' because 'Settings' and
    // 'settings' then count as equal.
    char value;
  } cases[] = {{u"S = 'SETTINGS'", true, 'T'}, {u"S = 'SETTINGS'", false, 'F'}, {u"S LIKE 'SET%'", true, 'T'},
               {u"S IN ('SETTINGS', 'x')", true, 'F'}, {u"S <> 'settings'", true, 'F'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    TVDBExpression e(nullptr, nullptr);
    e.ParseForFilter(&cursor, c.text, c.caseInsensitive, false);
    TVDBExpression copy(nullptr, nullptr);
    copy.Assign(&e, true);
    EXPECT_EQ(ValueOf(e), c.value);
    EXPECT_EQ(ValueOf(copy), c.value);
    TVDBExpression bound(nullptr, nullptr);
    bound.Assign(&e, true);
    // Binding must replace the copied option. For S = 'SETTINGS' parsed without regard to case,
    // the copy answers 'T' before this call and 'F' after it, the same as a text parsed with case.
    bound.AssignCursor(&cursor);  // a cursor that compares with case
    TVDBExpression withCase(nullptr, nullptr);
    withCase.ParseForFilter(&cursor, c.text, false, false);
    EXPECT_EQ(ValueOf(bound), ValueOf(withCase));
  }
}

TEST_F(ExpressionFixture, ACopyIsAnIndependentTreeOfTheNewExpression) {
  TVDBExpression e(nullptr, nullptr);
  e.ParseForFilter(&cursor, u"J = 1 AND S LIKE 'Set%'", false, false);
  TVDBExpression copy(nullptr, nullptr);
  copy.Assign(&e, true);
  ASSERT_NE(copy.GetRootExprNode(), e.GetRootExprNode());
  EXPECT_EQ(ShapeOf(copy.GetRootExprNode()), ShapeOf(e.GetRootExprNode()));
  // The walk calls itself for the children, which is why it is a std::function captured by
  // reference. A node still pointing to the source expression would be evaluated in the wrong
  // context.
  std::function<void(TVDBExprNode*)> check = [&](TVDBExprNode* n) {
    EXPECT_EQ(n->GetParentExpr(), &copy);
    EXPECT_FALSE(n->GetDoNotReassign());
    for (int32_t i = 0; i < n->GetChildrenCount(); ++i) check(n->GetChild(i));
  };
  check(copy.GetRootExprNode());
  // Changing the copy's constant leaves the original alone; both still evaluate.
  auto* cmp = copy.GetRootExprNode()->GetChild(0);
  // Child 0 of the AND is J = 1 and its child 1 is the constant. With 2 there the copy becomes
  // false, while the original must stay true.
  cmp->GetChild(1)->GetValue()->SetAsInt64(2);
  EXPECT_FALSE(copy.GetResult());
  EXPECT_TRUE(e.GetResult());
  // Freeing the source tree before the copy is evaluated again shows that the copy holds no nodes
  // of it.
  e.FreeRootExprNode();
  EXPECT_FALSE(copy.GetResult());
  // Copies across classes are refused.
  TVDBExprNodeConst constant(&e);
  TVDBExprNodeField field(&e, nullptr, u"J", u"");
  EXPECT_EQ(ExprErrorOf([&] { field.Assign(&constant); }), 12192);
  EXPECT_EQ(ExprErrorOf([&] { field.Assign(nullptr); }), 12191);
}

TEST_F(ExpressionFixture, FilterRefusesTokensAfterTheCondition) {
  TVDBExpression e(nullptr, nullptr);
  std::string message;
  // J=1 fills columns 1 to 3 and a blank column 4, so the first token left over is S at column 5.
  // The expression must be empty afterwards, not left holding the part that was parsed.
  EXPECT_EQ(ExprErrorOf([&] { e.ParseForFilter(&cursor, u"J=1 S='x'", false, false); }, &message), 12548);
  EXPECT_NE(message.find("'S' found at line 1, column 5"), std::string::npos) << message;
  EXPECT_TRUE(e.IsEmpty());
  EXPECT_EQ(ExprErrorOf([&] { e.ParseForFilter(&cursor, u"J=1 2", false, false); }), 12548);
  EXPECT_EQ(ExprErrorOf([&] { e.ParseForFilter(&cursor, u"  ", false, false); }), 30119);
  // This lexer has no current token, and the two entry points report that with different codes. A
  // blank filter text fails with a third one, 30119.
  TVDBLexer empty(u"", nullptr);
  EXPECT_EQ(ExprErrorOf([&] { e.ParseForBooleanExpression(&empty); }), 30118);
  EXPECT_EQ(ExprErrorOf([&] { e.ParseForValueExpression(&empty); }), 30136);
}

TEST_F(ExpressionFixture, FieldsReadTheBufferWithoutCopying) {
  TVDBExpression e(nullptr, nullptr);
  e.ParseForFilter(&cursor, u"j = 1", false, false);  // the name binds without regard to case
  EXPECT_TRUE(e.GetResult());
  cursor.SetInt(u"J", 5);
  EXPECT_FALSE(e.GetResult());
  cursor.SetNull(u"J");
  // The cast relies on the tree's shape: the root is the comparison and its first child is the
  // field. A NULL field must still report its integer type.
  auto* field = static_cast<TVDBExprNodeField*>(e.GetRootExprNode()->GetChild(0));
  EXPECT_TRUE(field->GetDataValue()->IsNull());
  EXPECT_EQ(field->GetDataValue()->GetDataType(), bftSignedInt32);
  String table, name;
  // The root is a comparison here, not a field, so there is no single name to give. A text made of
  // just T parses to a lone field and does have one.
  EXPECT_EQ(ExprErrorOf([&] { e.GetFieldInfo(table, name); }), 30198);
  TVDBExpression single(nullptr, nullptr);
  single.ParseForFilter(&cursor, u"T", false, false);
  single.GetFieldInfo(table, name);
  EXPECT_EQ(name, u"T");
}

TEST_F(ExpressionFixture, ForeignKeyCheckComparesTheNonNullReferencingValues) {
  ExprTestCursor referenced({{u"ID", aftInteger, 0}, {u"Code", aftString, 10}});
  referenced.SetInt(u"ID", 1);
  referenced.SetText(u"Code", u"Settings");
  TVDBIndexDef primary;
  primary.SetIndexColumnCount(2);
  primary.GetIndexColumn(0)->SetFieldName(u"ID");
  primary.GetIndexColumn(1)->SetFieldName(u"Code");
  TVDBConstraintDefForeignKey fk;
  // Columns pair with the primary index by position: J goes with ID and S with Code.
  fk.Columns = {{u"J", cursor.GetFieldDefs()->GetDef(1)->GetObjectID()},
                {u"S", cursor.GetFieldDefs()->GetDef(3)->GetObjectID()}};
  TVDBExpression e(nullptr, nullptr);
  e.PrepareForeignKeyCheck(&referenced, &cursor, &fk, &primary);
  EXPECT_EQ(ShapeOf(e.GetRootExprNode()), "AND(=(ID,#1),=(Code,#Settings))");
  EXPECT_TRUE(e.GetResult());
  // The referencing values were put into the tree as constants, so a changed record needs a new
  // preparation. A NULL column drops its equality, a single one left stands without an AND, and
  // with both NULL no condition remains.
  cursor.SetNull(u"J");
  e.PrepareForeignKeyCheck(&referenced, &cursor, &fk, &primary);
  EXPECT_EQ(ShapeOf(e.GetRootExprNode()), "=(Code,#Settings)");
  cursor.SetNull(u"S");
  e.PrepareForeignKeyCheck(&referenced, &cursor, &fk, &primary);
  EXPECT_TRUE(e.IsEmpty());
}

TEST(ExpressionIndexTest, OnlyLosslessConstantsBecomeIndexScanConditions) {
  ExprTestCursor cursor({{u"X", aftInteger, 0}, {u"Y", aftInteger, 0}, {u"C", aftString, 4}});
  TVDBIndexDefs indexes;
  // Y gets no index, so conditions on it have to stay in the expression. The first letter of each
  // name serves as a distinct object ID.
  for (const char16_t* name : {u"X", u"C"}) {
    TVDBIndexDef* def = indexes.AddCreated();
    def->SetName(String(u"IX_") + name);
    def->SetObjectID(name[0]);
    def->SetIndexColumnCount(1);
    def->GetIndexColumn(0)->SetFieldName(name);
  }
  struct Case {
    const char16_t* text;
    int32_t extracted;
    TVDBSearchCondition condition;
    const char* left;
  };
  // The last column is the shape left after extraction: "nil" when the whole root moved out, or an
  // AND with one child when one side did. In 2 < X the constant is on the left, so the operator is
  // mirrored to scGreater.
  const Case cases[] = {
      {u"X = 2 AND Y > 1", 1, scEqual, "AND(>(Y,#1))"},
      {u"2 < X", 1, scGreater, "nil"},
      {u"X >= 3", 1, scGreaterEqual, "nil"},
      // 2.5 is no integer: an index look-up for it would find 2.
      {u"X = 2.5", 0, scNone, "=(X,#2.5)"},
      {u"X = 2.0", 1, scEqual, "nil"},
      {u"C = 'abcdefgh'", 0, scNone, "=(C,#abcdefgh)"},
      {u"C = 'abc'", 1, scEqual, "nil"},
      {u"X <> 2", 0, scNone, "<>(X,#2)"},
      {u"Y = 2", 0, scNone, "=(Y,#2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    TVDBExpression e(nullptr, nullptr);
    e.ParseForFilter(&cursor, c.text, false, false);
    TVDBScanSearchConditionArray conditions;
    conditions.AddExpression(&e);
    TVDBList info;
    conditions.ExtractConditionsFromExpressions(&indexes, info);
    // The expression added above takes item 0, so an extracted condition is found at index 1.
    ASSERT_EQ(conditions.GetCount(), 1 + c.extracted);
    if (c.extracted > 0) {
      EXPECT_EQ(conditions.GetItem(1)->Condition, c.condition);
      EXPECT_EQ(conditions.GetItem(1)->KeyFieldCount, 1);
    }
    EXPECT_EQ(ShapeOf(e.GetRootExprNode()), c.left);
    const std::string before = ShapeOf(e.GetRootExprNode());
    // Afterwards the tree must differ from its reduced form, which shows that the extracted node
    // came back; its place in the tree is not checked.
    conditions.ReturnConditionsToExpressions(info);
    if (c.extracted > 0) {
      EXPECT_NE(ShapeOf(e.GetRootExprNode()), before);
    }
  }
}

TEST(ExpressionsListTest, AssignCopiesEveryExpression) {
  TVDBExpressions list;
  TVDBExpression* e = list.AddCreated(nullptr, nullptr);
  TVDBLexer lexer(u"1 + 2", nullptr);
  // Moves the lexer onto the command, since parsing a value needs a current token and raises 30136
  // without one.
  ASSERT_TRUE(lexer.GetNextCommand());
  e->ParseForValueExpression(&lexer);
  TVDBExpressions copy;
  copy.Assign(&list);
  ASSERT_EQ(copy.GetCount(), 1);
  EXPECT_EQ(ShapeOf(copy.GetValue(0)->GetRootExprNode()), "+(#1,#2)");
  // Equal shapes but different roots: the list copy has to build its own trees, because each list
  // owns its expressions.
  EXPECT_NE(copy.GetValue(0)->GetRootExprNode(), e->GetRootExprNode());
  EXPECT_EQ(ExprErrorOf([&] { copy.Assign(nullptr); }), 12094);
  TVDBExpression other(nullptr, nullptr);
  EXPECT_EQ(ExprErrorOf([&] { other.AddJoinCondition(nullptr); }), 12168);
}

}  // namespace
}  // namespace vdb
