/*
 * Checks the expression parser and its nodes by parsing short texts and comparing what comes out:
 * the tree as ShapeOf prints it, the code and message of a raised error, text sizes and evaluated
 * values. In these tests a lexer is built over the text, GetNextCommand loads it, and a
 * TVDBExpression parses from that lexer and then owns the tree being inspected. Field types come
 * from a test cursor set before parsing or a test AO assigned after it; without either, names stay
 * untyped, which changes how "||" and "+" are read.
 */
#include "dbengine/sql/expr/VDBExprParser.h"

#include <gtest/gtest.h>

#include "dbengine/sql/expr/VDBExprTestUtil.h"

namespace vdb {
namespace {

// Parses text as a value expression without a cursor; the lexer's position after it in *rest.
std::string Shape(const String& text, int32_t* rest = nullptr) {
  TVDBLexer lexer(text, nullptr);
  // ASSERT_TRUE would not compile here, because it returns without a value and this function
  // returns a string.
  EXPECT_TRUE(lexer.GetNextCommand());
  TVDBExpression e(nullptr, nullptr);
  e.ParseForValueExpression(&lexer);
  // Reached only when parsing did not raise; after an error *rest keeps what the caller put there.
  if (rest != nullptr) *rest = lexer.GetCurrentTokenNo();
  return ShapeOf(e.GetRootExprNode());
}

// Shapes are written operator(children), with "#" in front of constants. Where an operator prints
// as "unknown", the row pins down grouping and operands but not which operator was chosen.
TEST(ExprParserTest, TreeShapes) {
  struct Case {
    const char16_t* text;
    const char* shape;
  };
  // Binding strength decides most of these rows. In "a + b IN (1, 2)" the predicate binds tighter
  // than "+", so it takes b alone and gives +(a,IN(b,#1,#2)). Repeated "+" or AND collects into
  // one node with many children, while "-" nests to the left: a - b - c gives -(-(a,b),c).
  const Case cases[] = {
      // AND and OR share one level and group from the left.
      {u"a OR b AND c", "AND(OR(a,b),c)"},
      {u"a AND b OR c", "OR(AND(a,b),c)"},
      {u"a && b || c", "OR(AND(a,b),c)"},
      {u"a = 1 AND b = 2 AND c = 3", "AND(=(a,#1),=(b,#2),=(c,#3))"},
      // NOT covers the rest of the expression.
      {u"NOT a = 1 AND b = 2", "NOT(AND(=(a,#1),=(b,#2)))"},
      {u"!a", "NOT(a)"},
      {u"a - b - c", "-(-(a,b),c)"},
      {u"a + b * c", "+(a,*(b,c))"},
      {u"a + b + c", "+(a,b,c)"},
      {u"(a + b) * c", "*(+(a,b),c)"},
      {u"((a))", "a"},
      {u"-(a + b)", "-(+(a,b))"},
      {u"- a * b", "*(-(a),b)"},
      {u"a % b MOD c DIV d", "/(unknown(unknown(a,b),c),d)"},
      {u"a & b | c ^ d", "unknown(unknown(unknown(a,b),c),d)"},
      {u"'x' || 'y'", "||(#x,#y)"},
      {u"'x' + 'y'", "||(#x,#y)"},
      {u"TRUE || FALSE", "OR(#TRUE,#FALSE)"},
      // The LIKE pattern stops before a two-operand operator other than + and ||.
      {u"a LIKE 'x' + 'y' AND b = 1", "AND(LIKE(a,||(#x,#y)),=(b,#1))"},
      {u"a NOT LIKE 'x%' ESCAPE '!'", "NOT LIKE(a,#x%,#!)"},
      {u"x = ''", "IS NULL(x)"},
      {u"x = NULL", "IS NULL(x)"},
      {u"x == NULL", "IS NULL(x)"},
      {u"x <> ''", "IS NOT NULL(x)"},
      {u"x != NULL", "IS NOT NULL(x)"},
      {u"x IS NOT UNKNOWN", "IS NOT NULL(x)"},
      {u"x IS FALSE", "NOT(x)"},
      {u"x IS NOT FALSE", "x"},
      {u"(x) IS NULL", "IS NULL(x)"},
      {u"[Value] = 1", "=(Value,#1)"},
      {u"`Value` = 1", "=(Value,#1)"},
      {u"t.[Value]", "t.Value"},
      {u"5 = a", "=(#5,a)"},
      {u"x IN (1 2)", "IN(x,#1,#2)"},
      {u"x NOT IN (1, 'a', y)", "NOT IN(x,#1,#a,y)"},
      {u"a + b IN (1, 2)", "+(a,IN(b,#1,#2))"},
      {u"x BETWEEN 1 AND 5 AND y", "AND(BETWEEN(x,#1,#5),y)"},
      {u"x NOT BETWEEN (1 + 2) AND 5", "NOT BETWEEN(x,+(#1,#2),#5)"},
      {u"NULL", "#NULL"},
      {u"ISNULL(a, 0)", "ISNULL(a,#0)"},
      {u"COALESCE(a, b, 1)", "unknown(a,b,#1)"},
      {u"CASE a WHEN 1 THEN 'x' ELSE 'y' END", "unknown(a,#1,#x,#y)"},
      {u"COUNT(*)", "COUNT(*)()"},
      {u"SUM(DISTINCT a)", "SUM(a)"},
      {u"UPPER(a)", "UPPER(a)"},
      {u"SUBSTRING(a FROM 2 FOR 3)", "unknown(a,#2,#3)"},
      {u"CAST(a AS INTEGER)", "unknown(a)"},
      {u"ROUND(a, 2)", "unknown(a,#2)"},
      {u"PI", "PI()"},
  };
  for (const Case& c : cases) {
    // Names the failing row in the output, since the checks share one source line.
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    EXPECT_EQ(Shape(c.text), c.shape);
  }
}

TEST(ExprParserTest, NowWithoutParenthesesLeavesThemUnread) {
  int32_t rest = 0;
  EXPECT_EQ(Shape(u"NOW", &rest), "unknown()");
  // Token positions count from 0: NOW is token 0, so 1 means that just this one token was
  // consumed. The same value after "NOW()" shows that the parentheses are left to the caller.
  EXPECT_EQ(rest, 1);
  Shape(u"NOW()", &rest);
  EXPECT_EQ(rest, 1);  // on "("
}

TEST(ExprParserTest, MissingPiecesGiveTheirCodesWithLineAndColumn) {
  struct Case {
    const char16_t* text;
    int32_t code;
    const char* inMessage;
  };
  // Lines and columns count from 1 and blanks count too: in "(a + b)\n IN (1, 2)" the comma is the
  // seventh character of the second line. Running out of text and meeting an unusable token give
  // the same code, as "a = " and "a = ," show, whereas the code does depend on the operator: 12528
  // after "=", 12530 after AND or "+".
  const Case cases[] = {
      {u"(a + b) IN (1, 2)", 12518, "')' symbol expected, but ',' found"},
      {u"(a + b)\n IN (1, 2)", 12518, "',' found at line 2, column 7"},
      {u"NOT", 12520, "found at line 1, column 1"},
      {u"~", 12521, ""},
      {u"+", 12522, ""},
      {u"-", 12523, ""},
      {u"a = ", 12528, "operand1 = TVDBExprNodeField(.a), operand2 = nil, operator = '='"},
      {u"a AND", 12530, "operator = 'AND'"},
      {u"a + ,", 12530, ""},
      {u"a IN", 12538, ""},
      {u"a IN ()", 12538, ""},
      {u"a BETWEEN 1", 12539, ""},
      {u"a LIKE", 12540, ""},
      {u"a LIKE 'x' ESCAPE", 12540, ""},
      {u"a = ,", 12528, ""},
      {u"(a) LIKE 'x'", 12531, ""},
      {u"ISNULL a", 11597, "'(' symbol expected, but 'a' found"},
      {u"ISNULL(a b)", 11599, "Missing symbol ')'"},
      {u"NULLIF(a b)", 12478, ""},
      {u"ABS(a b)", 11644, ""},
      {u"ABS a", 11639, ""},
      {u"COALESCE()", 12410, ""},
      {u"COALESCE(a,)", 12406, "Error - cannot parse COALESCE parameters"},
      {u"CASE WHEN a END", 12409, "Error - cannot parse CASE operator at line 1, column 1"},
      {u"CAST(a AS NOSUCHTYPE)", 30077, "'NOSUCHTYPE'"},
      {u"TODATE(a, b)", 30109, ""},
      {u"TOBLOB('4142', BASE32)", 11347, ""},
      {u"TOBLOB('zz', HEX)", 11344, ""},
      {u"EXTRACT(YEAR d)", 11602, ""},
      {u"DATEADD(DAY, , d)", 12436, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    std::string message;
    // The shape is thrown away; the code and message of the error raised on the way are what
    // count.
    EXPECT_EQ(ExprErrorOf([&] { Shape(c.text); }, &message), c.code) << message;
    EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
  }
}

TEST(ExprParserTest, NestingIsBoundedWithoutExhaustingTheStack) {
  // Repeats open and close around a single "a": depth 2 with parentheses gives "((a))".
  auto nested = [](int depth, const String& open, const String& close) {
    String s;
    for (int i = 0; i < depth; ++i) s += open;
    s += u"a";
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  EXPECT_EQ(Shape(nested(40, u"(", u")")), "a");
  // Parentheses add no nodes, as the 40-level case shows by collapsing to "a". The error here
  // therefore comes from how deep the parser recurses, not from the height of a finished tree.
  EXPECT_EQ(ExprErrorOf([&] { Shape(nested(5000, u"(", u")")); }), 12547);
  EXPECT_EQ(ExprErrorOf([&] { Shape(nested(5000, u"NOT ", u"")); }), 12547);
  EXPECT_EQ(ExprErrorOf([&] { Shape(nested(5000, u"- ", u"")); }), 12547);
  EXPECT_EQ(ExprErrorOf([&] { Shape(nested(5000, u"ABS(", u")")); }), 12547);
  // A long flat chain is no nesting.
  String chain = u"a";
  for (int i = 0; i < 3000; ++i) chain += u" + a";
  // 0 means nothing was raised. The 3001 operands become children of one "+" node, so neither
  // recursion nor height grows with the length of the chain.
  EXPECT_EQ(ExprErrorOf([&] { Shape(chain); }), 0);
}

// A flat chain of two-operand operators builds a left-deep tree without any nesting: its height is
// bounded, so that evaluating, copying and freeing it cannot exhaust the stack.
TEST(ExprParserTest, FlatChainsAreBoundedInHeight) {
  // "+" and plain AND are absent because their chains collect into one flat node. " AND NOT "
  // grows the other way from the rest: NOT covers everything after it, so each term nests inside
  // the previous NOT and the tree leans right.
  const char16_t* const operators[] = {u" - ", u" * ", u" / ", u" = ", u" < ", u" <> ", u" & ",
                                       u" | ", u" SHL ", u" ^ ", u" || ", u" AND NOT "};
  // Joins the given number of operands with one operator fewer: three terms with " - " give "1 - 1
  // - 1".
  auto chain = [](const String& op, int terms, const String& term = u"1") {
    String s = term;
    for (int i = 1; i < terms; ++i) s += op + term;
    return s;
  };
  for (const char16_t* op : operators) {
    SCOPED_TRACE(platform::Utf16ToUtf8(op));
    // "||" between texts is a concatenation (between numbers an n-ary OR).
    const String term = String(op) == u" || " ? u"'x'" : u"1";
    EXPECT_EQ(ExprErrorOf([&] { Shape(chain(op, 100000, term)); }), 12547);
  }
  // A predicate written after its operand wraps what was parsed so far, so each IS NOT NULL adds a
  // level although no second operand follows.
  String isChain = u"a";
  for (int i = 0; i < 100000; ++i) isChain += u" IS NOT NULL";
  EXPECT_EQ(ExprErrorOf([&] { Shape(isChain); }), 12547);
  // Below the bound a chain parses, evaluates and copies as before.
  const int terms = ExpressionHeightLimit - 1;
  // The text has exactly terms operands: 2000 and terms - 1 ones. A lone operand has height 1 and
  // each subtraction adds one, so "2000 - 1 - 1" would have height 3 and value 1998. Changing the
  // count in the chain shifts both expectations below.
  TVDBLexer lexer(u"2000 - " + chain(u" - ", terms - 1), nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TVDBExpression e(nullptr, nullptr);
  e.ParseForValueExpression(&lexer);
  EXPECT_EQ(e.GetRootExprNode()->GetHeight(), terms);
  EXPECT_EQ(e.GetValue(true)->GetAsInt64(), 2000 - (terms - 1));
  TVDBExpression copy(nullptr, nullptr);
  // The copy is checked by height and by value, so a level lost on the way down a nearly maximal
  // tree would show up.
  copy.Assign(&e, true);
  EXPECT_EQ(copy.GetRootExprNode()->GetHeight(), terms);
  EXPECT_EQ(copy.GetValue(true)->GetAsInt64(), 2000 - (terms - 1));
}

// While parsing, the types of a and b are unknown, so "||" starts as OR and "+" as addition.
// Binding supplies the types and the choice is made again: text operands turn both into
// concatenation, Boolean or integer ones leave them as parsed.
TEST(ExprParserTest, OrPlusAndConcatenationAreChosenAgainAtBinding) {
  struct Case {
    const char16_t* text;
    TVDBAdvancedFieldType type;
    const char* unbound;
    const char* bound;
  };
  const Case cases[] = {
      {u"a || b", aftString, "OR(a,b)", "||(a,b)"},
      {u"a || b", aftBoolean, "OR(a,b)", "OR(a,b)"},
      {u"a + b", aftWideString, "+(a,b)", "||(a,b)"},
      {u"a + b", aftInteger, "+(a,b)", "+(a,b)"},
      {u"x = 1 AND (a || b) = 'q'", aftString, "AND(=(x,#1),=(OR(a,b),#q))", "AND(=(x,#1),=(||(a,b),#q))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    ExprTestAO ao({{u"a", c.type}, {u"b", c.type}, {u"x", aftInteger}});
    TVDBLexer lexer(c.text, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TVDBExpression e(nullptr, nullptr);
    e.ParseForValueExpression(&lexer);
    EXPECT_EQ(ShapeOf(e.GetRootExprNode()), c.unbound);
    e.AssignAO(&ao);
    // The root is fetched again after binding, because the operator that changes may be the root
    // itself, as in "a || b". In the last row it sits two levels down, which shows that the whole
    // tree is revisited.
    EXPECT_EQ(ShapeOf(e.GetRootExprNode()), c.bound);
  }
}

TEST(ExprParserTest, ParametersCarryTheirNameCrcAndValue) {
  TVDBSQLParams params;
  TVDBSQLParam* p = params.AddCreated();
  p->SetName(u"Key");
  p->SetAsWideString(u"abc");
  TVDBLexer lexer(u"Name = :Key", &params);
  ASSERT_TRUE(lexer.GetNextCommand());
  TVDBExpression e(nullptr, nullptr);
  e.ParseForBooleanExpression(&lexer);
  // Child 0 is the field Name, child 1 the parameter.
  TVDBExprNode* param = e.GetRootExprNode()->GetChild(1);
  ASSERT_NE(param, nullptr);
  EXPECT_TRUE(param->GetIsParameter());
  // The checksum is that of the upper-case name, although both the parameter and the text spell it
  // "Key".
  EXPECT_EQ(param->GetParamCRC(), HashNameWide(u"KEY", false));
  EXPECT_EQ(param->GetValue()->GetAsWideString(), u"abc");
  std::vector<TVDBExprNode*> found;
  e.ExtractAllParameterNodes(found);
  // The very same node must be returned, exactly once, not a copy of it.
  EXPECT_EQ(found, std::vector<TVDBExprNode*>{param});
}

TEST(ExprNodeTest, OperatorNamesAndDescriptions) {
  EXPECT_EQ(GetOperatorName(doNOTLIKE), u"NOT LIKE");
  EXPECT_EQ(GetOperatorName(doCOUNTALL), u"COUNT(*)");
  EXPECT_EQ(GetOperatorName(doPI), u"PI");
  // No name here, even though ShapeOf prints IN for such a node, so tree shapes do not take every
  // operator name from this function.
  EXPECT_EQ(GetOperatorName(doIN), u"unknown");
  EXPECT_EQ(GetOperatorName(doMONTH), u"unknown");
  EXPECT_EQ(GetOperatorName(109), u"unknown");
  // Error messages rely on this when an operand is missing: "a = " reports operand2 = nil.
  EXPECT_EQ(GetNodeDescription(nullptr), u"nil");
  // The constructor takes the field name before the table name; the description prints them the
  // other way round.
  TVDBExprNodeField f(nullptr, nullptr, u"F", u"T");
  EXPECT_EQ(GetNodeDescription(&f), u"TVDBExprNodeField(T.F)");
  TVDBExprNodeBoolean b(nullptr, doAND, false, false);
  EXPECT_EQ(GetNodeDescription(&b), u"TVDBExprNodeBoolean(AND,0)");
  // A node without children: unknown type, size 0, assignable, not aggregated.
  TVDBExprNodeArithmetic empty(nullptr, doADD, nullptr);
  EXPECT_EQ(empty.GetDataType(), aftUnknown);
  EXPECT_EQ(empty.GetDataSize(), 0);
  EXPECT_TRUE(empty.CanBeAssigned(nullptr));
  EXPECT_FALSE(empty.IsAggregated());
}

TEST(ExprNodeTest, SizesOfTextResults) {
  ExprTestCursor cursor({{u"A", aftString, 10}, {u"B", aftString, 20}, {u"W", aftWideString, 4}, {u"S", aftSmallint, 0},
                         {u"Y", aftByte, 0}});
  struct Case {
    const char16_t* text;
    int32_t size;
  };
  // Plain text takes one byte a character, but a single character such as Ā makes the whole
  // literal wide: 4 characters, 8 bytes. A field declared with size 10 counts as 11, so A + B is
  // 11 + 21 = 32 and HEX(A) is 2 * 11 + 2 = 24. HEX(S) is 8 digits plus 1, and a second argument
  // of 2 adds 2 more.
  const Case cases[] = {
      {u"'abc'", 3},
      {u"'abcĀ'", 8},
      {u"NULL", 0},
      {u"A + B", 32},          // char operands: the sum of their sizes
      {u"HEX(A)", 24},         // twice the size plus 2
      {u"HEX(S)", 9},          // a negative 16-bit value gives 8 digits
      {u"HEX(Y)", 3},
      {u"HEX(S, 2)", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    TVDBLexer lexer(c.text, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TVDBExpression e(nullptr, nullptr);
    // The cursor is the sole source of the field types and sizes, as no AO is assigned afterwards.
    e.SetCursor(&cursor);
    e.ParseForValueExpression(&lexer);
    EXPECT_EQ(e.GetDataSize(), c.size);
  }
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

TEST(ExprNodeTest, EveryParsedNodeClassCopiesItsFieldsAndChildren) {
  // A class-specific check below runs only if one of these texts builds that class, so a new node
  // class with fields of its own needs both a text here and a branch in the comparison.
  const char16_t* const texts[] = {
      u"ABS(a) + ROUND(b, 2) - RANDOM",
      u"ISNULL(a, 1) + NULLIF(a, b)",
      u"COALESCE(a, b, 'c')",
      u"CASE WHEN a = 1 THEN 'x' WHEN a = 2 THEN 'y' ELSE 'z' END",
      u"CASE a WHEN 1 THEN 2 END",
      u"TRIM(LEADING 'x' FROM a) || SUBSTRING(a, 2, 3) || UPPER(a)",
      u"CAST(a AS VARCHAR(10))",
      u"TOSTRING(d, 'YYYY-MM-DD') || TODATE(s, 'HH12:NN AMPM')",
      u"DATEADD(MONTH, 2, d) + DATEDIFF(DAY, d, e) + YEAR(d) + EXTRACT(HOUR FROM d)",
      u"COUNT(DISTINCT a) + SUM(b) + GROUP_CONCAT(DESC s, ';')",
      u"TOBLOB('41424344', HEX)",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(platform::Utf16ToUtf8(text));
    TVDBLexer lexer(text, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TVDBExpression source(nullptr, nullptr), target(nullptr, nullptr);
    source.ParseForValueExpression(&lexer);
    target.Assign(&source, true);
    // Walks both trees in step. It is a std::function because a plain lambda cannot call itself by
    // name, and its void result is what allows the ASSERT macros, which leave only the current
    // call.
    std::function<void(TVDBExprNode*, TVDBExprNode*)> same = [&](TVDBExprNode* a, TVDBExprNode* b) {
      ASSERT_NE(a, b);
      // The casts of b further down rely on both nodes having the same class.
      EXPECT_STREQ(a->ClassName(), b->ClassName());
      // A copied node must point to its new owner, since the source tree is freed at the end.
      EXPECT_EQ(b->GetParentExpr(), &target);
      EXPECT_EQ(a->GetOperator(), b->GetOperator());
      // Must hold before the recursion, which indexes b's children with a's count.
      ASSERT_EQ(a->GetChildrenCount(), b->GetChildrenCount());
      if (auto* x = dynamic_cast<TVDBExprNodeDateAddFunction*>(a)) {
        auto* y = static_cast<TVDBExprNodeDateAddFunction*>(b);
        EXPECT_EQ(x->GetDatePart(), y->GetDatePart());
        // Date and number are also reachable as children; the copy's accessors must lead to its
        // own children, not to those of the source node.
        EXPECT_EQ(y->GetDate(), y->GetChild(0));
        EXPECT_EQ(y->GetNumber(), y->GetChild(1));
      }
      if (auto* x = dynamic_cast<TVDBExprNodeDateDiffFunction*>(a)) {
        auto* y = static_cast<TVDBExprNodeDateDiffFunction*>(b);
        EXPECT_EQ(x->GetDatePart(), y->GetDatePart());
        EXPECT_EQ(y->GetStartDate(), y->GetChild(0));
        EXPECT_EQ(y->GetEndDate(), y->GetChild(1));
      }
      if (auto* x = dynamic_cast<TVDBExprNodeCase*>(a)) {
        // The children form one flat list, such as a, #1, #x, #y for the simple form, so this flag
        // and the WHEN count are needed to tell their roles apart.
        EXPECT_EQ(x->GetSimpleForm(), static_cast<TVDBExprNodeCase*>(b)->GetSimpleForm());
        EXPECT_EQ(x->GetNumWhen(), static_cast<TVDBExprNodeCase*>(b)->GetNumWhen());
      }
      if (auto* x = dynamic_cast<TVDBExprNodeAggregated*>(a)) {
        EXPECT_EQ(x->GetDistinct(), static_cast<TVDBExprNodeAggregated*>(b)->GetDistinct());
        EXPECT_EQ(x->GetDesc(), static_cast<TVDBExprNodeAggregated*>(b)->GetDesc());
      }
      if (auto* x = dynamic_cast<TVDBExprNodeCast*>(a)) {
        EXPECT_EQ(x->GetCastType(), static_cast<TVDBExprNodeCast*>(b)->GetCastType());
      }
      if (auto* x = dynamic_cast<TVDBExprNodeStringFunction*>(a)) {
        EXPECT_EQ(x->GetTrimType(), static_cast<TVDBExprNodeStringFunction*>(b)->GetTrimType());
      }
      if (auto* x = dynamic_cast<TVDBExprNodeDateFunction*>(a)) {
        EXPECT_EQ(x->GetDateFormater().GetTokens().size(),
                  static_cast<TVDBExprNodeDateFunction*>(b)->GetDateFormater().GetTokens().size());
      }
      if (a->GetOperator() == doTOBLOB) {
        EXPECT_EQ(a->GetValue()->GetDataSize(), b->GetValue()->GetDataSize());
        // Equal size but a different address: the BLOB constant has its own buffer in the copy.
        EXPECT_NE(a->GetValue()->GetPData(), b->GetValue()->GetPData());
      }
      for (int32_t i = 0; i < a->GetChildrenCount(); ++i) same(a->GetChild(i), b->GetChild(i));
    };
    same(source.GetRootExprNode(), target.GetRootExprNode());
    EXPECT_EQ(ShapeOf(source.GetRootExprNode()), ShapeOf(target.GetRootExprNode()));
    // With the source tree gone, printing the copy would touch freed nodes if any were still
    // shared.
    source.FreeRootExprNode();
    EXPECT_FALSE(ShapeOf(target.GetRootExprNode()).empty());
  }
}

}  // namespace
}  // namespace vdb
