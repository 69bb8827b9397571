// Values, declared types and sizes of the function nodes, evaluated through the parser over a
// one-record cursor; the running totals, copies and the errors of the function nodes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/sql/expr/VDBExprFunctionTestUtil.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExprNodeFunctions.h"
#include "dbengine/sql/expr/VDBExprTestUtil.h"
#include "dbengine/sql/expr/VDBFunctionTables.h"

namespace vdb {
namespace {

// X NULL integer, I = 3, S NULL text, B NULL BLOB, W NULL wide text, T = 'abc', F NULL double.
class FunctionFixture : public ::testing::Test {
 protected:
  FunctionFixture()
      : cursor({{u"X", aftInteger, 0}, {u"I", aftInteger, 0}, {u"S", aftString, 20}, {u"B", aftBlob, 0},
                {u"W", aftWideString, 20}, {u"T", aftString, 20}, {u"F", aftDouble, 0}}) {
    InitEngineMemoryManager();
    cursor.SetInt(u"I", 3);
    cursor.SetText(u"T", u"abc");
  }
  ~FunctionFixture() override { DoneEngineMemoryManager(); }

  // The expression stays bound to the fixture's cursor, so a test can change the record and
  // evaluate the same expression again for the next row. It must not outlive the fixture.
  std::unique_ptr<TVDBExpression> Parse(const std::string& text) { return ParseValueOver(&cursor, text); }
  // The value as text ("NULL" for NULL).
  static std::string Text(TVDBVariant* v) {
    // A missing value and a NULL value both read as NULL, so a text result that is itself 'NULL'
    // could not be told apart.
    if (v == nullptr || v->IsNull()) return "NULL";
    return platform::Utf16ToUtf8(v->GetAsWideString());
  }
  std::string Eval(const std::string& text) { return Text(Parse(text)->GetValue(true)); }

  ExprTestCursor cursor;
};

TEST_F(FunctionFixture, ValuesTypesAndSizes) {
  struct Case {
    const char* text;
    const char* value;
    // aftUnknown means that the declared type is not checked, as -1 does for the size.
    TVDBAdvancedFieldType type;
    int32_t size;  // -1: not checked
  };
  // Some results need a second look. HEX(255) has 16 digits because the literal is 64-bit, HEX(I)
  // has 8 for a 32-bit field, and each declared size is one more than the text. CHR(321) is 'A'
  // because 321 - 256 is 65. TRIM with 'xy' removes only the x characters, so 'xxayy' gives 'ayy'.
  // SUBSTRING from 0 starts at the first character. Day and month names have size 9, the length of
  // Wednesday and September.
  const Case cases[] = {
      // Arithmetic: integer division in the operands' type, ties to even, text of two decimals.
      {"7 / 2", "3", aftUnknown, -1},
      {"7.0 / 2", "3.5", aftUnknown, -1},
      {"-I", "-3", aftInteger, -1},
      // Integer literals are 64-bit: the promoted type is aftLargeint.
      {"10 - I", "7", aftLargeint, -1},
      {"ROUND(2.5)", "2", aftLargeint, 0},
      {"ROUND(3.5)", "4", aftLargeint, 0},
      {"ROUND(2.567, 2)", "2.57", aftString, 324},
      {"TRUNCATE(2.567, 2)", "2.56", aftString, 324},
      {"TRUNCATE(-2.5)", "-2", aftLargeint, 0},
      {"MOD(7, 3)", "1", aftLargeint, 0},
      {"POWER(2, 10)", "1024", aftLargeint, 0},
      {"CEILING(2.1)", "3", aftInteger, 0},
      {"FLOOR(-2.1)", "-3", aftInteger, 0},
      {"HEX(255)", "00000000000000FF", aftString, 17},
      {"HEX(I)", "00000003", aftString, 9},
      {"HEX(I, 2)", "0x00000003", aftString, 11},
      {"PI", "3.14159265358979", aftExtended, 0},
      // A NULL left operand of + takes the right one; a NULL right operand gives NULL.
      {"X + 5", "5", aftLargeint, -1},
      {"5 + X", "NULL", aftLargeint, -1},
      // Conditional functions.
      {"ISNULL(X)", "True", aftBoolean, 0},
      {"ISNULL(X, 0)", "0", aftLargeint, 4},
      {"ISNULL(I, 0)", "3", aftLargeint, 4},
      {"ISNULL(X, '12')", "12", aftUnknown, -1},
      {"NULLIF(I, 3)", "NULL", aftInteger, -1},
      {"NULLIF(I, 4)", "3", aftInteger, -1},
      {"NULLIF(X, 1)", "NULL", aftInteger, -1},
      {"COALESCE(NULL, 'abc', 'de')", "abc", aftUnknown, 3},
      {"COALESCE(X, I)", "3", aftInteger, 0},
      {"CASE I WHEN 1 THEN 'a' WHEN 2 THEN 'bb' END", "NULL", aftUnknown, 2},
      {"CASE I WHEN 3 THEN 'a' WHEN 2 THEN 'bb' END", "a", aftUnknown, 2},
      {"CASE X WHEN 1 THEN 'one' WHEN NULL THEN 'none' END", "none", aftUnknown, -1},
      {"CASE I WHEN NULL THEN 'none' ELSE 'other' END", "other", aftUnknown, -1},
      {"CASE WHEN X = 1 THEN 'a' WHEN I = 3 THEN 'b' ELSE 'c' END", "b", aftUnknown, -1},
      {"CASE WHEN I = 1 THEN 'a' END", "NULL", aftUnknown, -1},
      // Text functions.
      {"SUBSTRING('abcdef' FROM 0 FOR 3)", "abc", aftUnknown, -1},
      {"SUBSTRING('abcdef' FROM 5)", "ef", aftUnknown, -1},
      {"SUBSTRING('abcdef' FROM 7)", "NULL", aftUnknown, -1},
      {"SUBSTRING('abcdef' FROM 2 FOR 100)", "bcdef", aftUnknown, -1},
      {"SUBSTRING('abcdef' FROM 2 FOR -1)", "NULL", aftUnknown, -1},
      {"TRIM(BOTH 'x' FROM 'xxaxx')", "a", aftUnknown, -1},
      {"TRIM(LEADING 'x' FROM 'xxaxx')", "axx", aftUnknown, -1},
      {"TRIM(TRAILING 'x' FROM 'xxaxx')", "xxa", aftUnknown, -1},
      {"TRIM(BOTH 'x' FROM 'xxx')", "NULL", aftUnknown, -1},
      {"TRIM(BOTH 'xy' FROM 'xxayy')", "ayy", aftUnknown, -1},
      {"TRIM(BOTH S FROM 'xxa')", "NULL", aftUnknown, -1},
      {"TRIM('  a b  ')", "a b", aftUnknown, -1},
      {"LTRIM('  a ')", "a ", aftUnknown, -1},
      {"RTRIM('  a ')", "  a", aftUnknown, -1},
      {"LENGTH(S)", "0", aftInteger, 0},
      {"LENGTH('   ')", "3", aftInteger, 0},
      {"POS('bc', 'abcd')", "2", aftInteger, 0},
      {"POS('BC', 'abcd')", "0", aftInteger, 0},
      {"POS(S, 'abcd')", "0", aftInteger, 0},
      {"CHR(321)", "A", aftWideChar, 1},
      {"ASCII('A')", "65", aftInteger, 0},
      {"ASCII(S)", "NULL", aftInteger, 0},
      {"REPEAT('ab', 3)", "ababab", aftUnknown, 1024},
      {"REPEAT('ab', 0)", "NULL", aftUnknown, 1024},
      {"REPLACE('aXbXc', 'X', '--')", "a--b--c", aftUnknown, 1024},
      {"UPPER('abc')", "ABC", aftUnknown, -1},
      {"LOWER(T || 'DEF')", "abcdef", aftUnknown, -1},
      {"'x' || S", "x", aftUnknown, -1},
      {"S || S", "NULL", aftUnknown, -1},
      {"1 || 'x'", "1x", aftUnknown, 1024},
      {"CAST('abcdef' AS CHAR(3))", "abc", aftChar, -1},
      {"CAST('abcdef' AS VARCHAR)", "abcdef", aftString, -1},
      {"CAST(X AS VARCHAR)", "NULL", aftString, -1},
      {"CAST('12' AS INTEGER) + 1", "13", aftLargeint, -1},
      // Dates: 7 January 2024 is a Sunday.
      {"WEEKDAY(TODATE('2024-01-07', 'YYYY-MM-DD'))", "1", aftWord, 0},
      {"DAYOFWEEK(TODATE('2024-01-07', 'YYYY-MM-DD'))", "7", aftWord, 0},
      {"DAYNAME(TODATE('2024-01-07', 'YYYY-MM-DD'))", "Sunday", aftString, 9},
      {"MONTHNAME(TODATE('2024-10-07', 'YYYY-MM-DD'))", "October", aftString, 9},
      {"QUARTER(TODATE('2024-10-31', 'YYYY-MM-DD'))", "4", aftWord, 0},
      {"YEAR(X)", "NULL", aftWord, 0},
      {"DATEDIFF(DAY, TODATE('2024-01-10', 'YYYY-MM-DD'), TODATE('2024-01-07', 'YYYY-MM-DD'))", "-3", aftInteger, 0},
      {"DATEDIFF(MONTH, TODATE('2024-01-10', 'YYYY-MM-DD'), TODATE('2024-03-01', 'YYYY-MM-DD'))", "2", aftInteger, 0},
      {"TOSTRING(DATEADD(DAY, 30, TODATE('2024-01-10', 'YYYY-MM-DD')), 'YYYY-MM-DD')", "2024-02-09", aftString, -1},
      // A NULL number of units counts as 0: the date itself.
      {"TOSTRING(DATEADD(DAY, X, TODATE('2024-01-10', 'YYYY-MM-DD')), 'YYYY-MM-DD')", "2024-01-10", aftString, -1},
      {"TOSTRING(DATEADD(MONTH, NULL, TODATE('2024-01-10', 'YYYY-MM-DD')), 'YYYY-MM-DD')", "2024-01-10", aftString, -1},
      {"TOSTRING(TODATE('07.01.2024', 'DD.MM.YYYY'), 'YYYY/MM/DD')", "2024/01/07", aftString, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<TVDBExpression> e;
    // Parsing is kept apart from evaluation so that a failure shows which of the two threw. Either
    // assertion leaves the whole test, so the cases after it don't run.
    ASSERT_NO_THROW(e = Parse(c.text));
    std::string got;
    ASSERT_NO_THROW(got = Text(e->GetValue(true)));
    // PI may carry more digits than the table lists. The rfind call with position 0 tests for the
    // prefix, and 16 characters are "3." with 14 decimals.
    if (std::string(c.value).rfind("3.14159265358979", 0) == 0) got = got.substr(0, 16);
    EXPECT_EQ(got, c.value);
    if (c.type != aftUnknown) {
      EXPECT_EQ(e->GetDataType(), c.type);
    }
    if (c.size >= 0) {
      EXPECT_EQ(e->GetDataSize(), c.size);
    }
  }
}

// Checks the type that the value itself carries, which can differ from the declared one: ISNULL(X,
// 0) is declared aftLargeint in the table above, yet its value is bftSignedInt32. TODATE chooses
// date, time or both by what the text and its format contain.
TEST_F(FunctionFixture, ValueKindsOfResults) {
  struct Case {
    const char* text;
    TVDBBaseFieldType type;
  };
  const Case cases[] = {
      {"ROUND(2.5)", bftSignedInt64},
      {"ROUND(2.567, 2)", bftVarchar},
      {"ISNULL(X, 0)", bftSignedInt32},
      {"CHR(65)", bftChar},
      {"TODATE('2024-01-07', 'YYYY-MM-DD')", bftDate},
      {"TODATE('13:45:10', 'HH24:NN:SS')", bftTime},
      {"TODATE('2024-01-07 13:45:10', 'YYYY-MM-DD HH24:NN:SS')", bftDateTime},
      // Midnight of 30 December 1899 is the date-time 0: a date.
      {"TODATE('1899-12-30', 'YYYY-MM-DD')", bftDate},
      {"TOBLOB('00FF', HEX)", bftBlob},
      {"RANDOM(10)", bftSignedInt32},
      {"RANDOM", bftExtended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Parse(c.text);
    EXPECT_EQ(e->GetValue(true)->GetDataType(), c.type);
  }
  // A random integer below its bound from the first evaluation on.
  for (int i = 0; i < 50; ++i) {
    // Parsed anew in each round, so every number tested comes from a first evaluation. The bound
    // itself is excluded: RANDOM(10) gives 0 to 9.
    auto e = Parse("RANDOM(10)");
    EXPECT_EQ(e->GetDataType(), aftInteger);
    const int32_t r = e->GetValue(true)->GetAsInteger();
    EXPECT_TRUE(r >= 0 && r < 10) << r;
  }
}

TEST_F(FunctionFixture, ConcatenationWrapsNonTextOperandsInCastNodes) {
  auto e = Parse("1 || 'x'");
  TVDBExprNode* root = e->GetRootExprNode();
  ASSERT_NE(dynamic_cast<TVDBExprNodeStringFunction*>(root), nullptr);
  // The operand 1 is an integer literal, so a cast node to text is expected in its place as the
  // first child. The declared size of 1024 then belongs to the node and says nothing about the
  // value, which has two characters.
  auto* cast = dynamic_cast<TVDBExprNodeCast*>(root->GetChild(0));
  ASSERT_NE(cast, nullptr);
  EXPECT_TRUE(IsStringAdvancedFieldType(cast->GetCastType()));
  EXPECT_EQ(e->GetDataSize(), 1024);
  EXPECT_EQ(Text(e->GetValue(true)), "1x");
}

TEST_F(FunctionFixture, AdditionOfTextsIsNotCutToTheFirstOperandsLength) {
  // The first operand's value carries a maximum length of 2.
  TVDBExpression e(nullptr, nullptr);
  // The nodes are built by hand because the test needs a length limit on an operand's value, which
  // is set directly on the node below.
  auto cd = std::make_unique<TVDBExprNodeConst>(&e);
  TVDBVariant text(bftVarchar);
  text.SetAsString("cd");
  cd->SetDataValue(&text, true);
  auto ab = std::make_unique<TVDBExprNodeConst>(&e);
  // The same variant now supplies the second constant. The expected "abcd" therefore also requires
  // that the cd node kept its own text; otherwise the result would end in "ab".
  text.SetAsString("ab");
  ab->SetDataValue(&text, true);
  // If the sum took over this limit together with the first operand's value, "abcd" would be cut
  // to "ab".
  ab->GetValue()->SetMaxStrLen(2);
  auto add = std::make_unique<TVDBExprNodeArithmetic>(&e, doADD, std::move(ab));
  add->AddChild(std::move(cd));
  EXPECT_EQ(Text(add->GetDataValue()), "abcd");
}

TEST_F(FunctionFixture, RunningTotalsAcrossRowsAndCopies) {
  struct Case {
    const char* text;
    std::vector<const char*> rows;  // X per row: "NULL" or a number
    std::vector<const char*> totals;
  };
  // A NULL row leaves the total as it is, so 1, NULL, 2 gives 1, 1, 3. A leading NULL shows the
  // start value: 0 for the sum, 1 for the product. In the last case 4000000000 is above the 32-bit
  // maximum of 2147483647, although X is a 32-bit field.
  const Case cases[] = {
      {"CUMSUM(X)", {"1", "NULL", "2"}, {"1", "1", "3"}},
      {"CUMSUM(X)", {"NULL", "5"}, {"0", "5"}},
      {"CUMPROD(X)", {"NULL", "5"}, {"1", "5"}},
      {"CUMPROD(X)", {"2", "3", "NULL", "4"}, {"2", "6", "6", "24"}},
      // Integer totals are kept in 64 bits.
      {"CUMSUM(X)", {"2000000000", "2000000000"}, {"2000000000", "4000000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Parse(c.text);
    EXPECT_EQ(e->GetDataType(), aftLargeint);
    std::unique_ptr<TVDBExpression> copy;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      if (std::string(c.rows[i]) == "NULL") cursor.SetNull(u"X");
      else cursor.SetInt(u"X", std::stoll(c.rows[i]));
      EXPECT_EQ(Text(e->GetValue(true)), c.totals[i]) << "row " << i;
      // The copy is taken while the original already holds a total, so a total carried over would
      // show later. It is bound to the same cursor but not evaluated inside the loop.
      if (i == 0) {
        copy = std::make_unique<TVDBExpression>(nullptr, nullptr);
        copy->Assign(e.get(), true);
        copy->AssignCursor(&cursor);
      }
    }
    // The copy made after the first row starts its own total at the last row.
    const std::string last = c.rows.back();
    // The cursor still shows the last row, and the copy sees that row alone. For 1, NULL, 2 the
    // original ends at 3 and the copy must answer 2. If the last row were NULL, the copy would
    // show the start value.
    const std::string expected = last == "NULL" ? (std::string(c.text).rfind("CUMSUM", 0) == 0 ? "0" : "1") : last;
    EXPECT_EQ(Text(copy->GetValue(true)), expected);
  }
  // The totals fail on a text that is no number. S has to hold a value for this, since a NULL row
  // would add nothing.
  cursor.SetText(u"S", u"a");
  EXPECT_EQ(ExprErrorOf([&] { Parse("CUMSUM(S)")->GetValue(true); }), 11765);
  EXPECT_EQ(ExprErrorOf([&] { Parse("CUMPROD(S)")->GetValue(true); }), 11768);
  cursor.SetNull(u"S");
}

// A running total under IN, NOT IN or SUBSTRING without a length adds once per row: the operand is
// read once per evaluation.
TEST_F(FunctionFixture, OperandsWithSideEffectsReadOncePerRow) {
  struct Case {
    const char* text;
    std::vector<const char*> values;  // per row, X = 1, 2, 3
  };
  // With X = 1, 2, 3 the totals are 1, 3, 6. If IN read its operand again for each list entry, the
  // second row would compare 3, 5 and 7 with 1, 3 and 6 and answer False. Reading it twice in
  // SUBSTRING would make the totals too large in the same way.
  const Case cases[] = {
      {"CUMSUM(X) IN (1, 3, 6)", {"True", "True", "True"}},
      {"CUMSUM(X) NOT IN (1, 3)", {"False", "False", "True"}},
      {"SUBSTRING(CUMSUM(X) FROM 1)", {"1", "3", "6"}},
      {"SUBSTRING(CUMSUM(X), 1)", {"1", "3", "6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Parse(c.text);
    for (size_t i = 0; i < c.values.size(); ++i) {
      cursor.SetInt(u"X", static_cast<int64_t>(i + 1));
      EXPECT_EQ(Text(e->GetValue(true)), c.values[i]) << "row " << i;
    }
  }
  cursor.SetNull(u"X");
}

TEST_F(FunctionFixture, Errors) {
  struct Case {
    const char* text;
    int32_t code;
  };
  // Code 0 marks an expression that must evaluate without an error. SUM(S) is one of them because
  // no row is accumulated here; with a text row the aggregate tests expect an error.
  const Case cases[] = {
      // ISNULL over a NULL text and a BLOB.
      {"ISNULL(S, B)", 11600},
      {"SUM(S)", 0},
      {"7 / 0", 30128},
      {"TOBLOB('!!!', MIME64)", 11344},
      {"TOBLOB('QQ==QQ', MIME64)", 0},
      {"TOBLOB('Q', MIME64)", 11344},
      {"TOBLOB('0G', HEX)", 11344},
      {"STDDEV(I, 2)", 30074},
      {"REPEAT('ab', 2000000000)", 30004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Parsing and evaluation both run inside the lambda, so the expected code may come from either
    // step.
    EXPECT_EQ(ExprErrorOf([&] { Parse(c.text)->GetValue(true); }), c.code);
  }
}

// A child whose first row gives an owned text and whose second row frees its value, then fails.
class FailsOnSecondRow : public TVDBExprNode {
 public:
  FailsOnSecondRow() : TVDBExprNode(nullptr, false, false) {}
  const char* ClassName() const override { return "FailsOnSecondRow"; }
  // A copy starts with its own row count of 0 and so would fail on its own second evaluation.
  TVDBExprNode* CreateInstance(TVDBExpression*) override { return new FailsOnSecondRow(); }
  TVDBAdvancedFieldType GetDataType() override { return aftWideString; }
  int32_t GetDataSize() override { return 20; }
  TVDBVariant* GetDataValue() override {
    // The value is cleared before the throw on purpose. A parent that merely points at this text
    // is left with freed data at the moment the exception passes through it; throwing first would
    // leave the text intact and the test would prove nothing.
    Value->Clear(bftWideVarchar);
    // Only the second evaluation fails. The code is the test's own, so it can't be taken for an
    // error raised by the node under test.
    if (++FRows == 2) throw EVDBException(99001, u"second row");
    Value->SetAsWideString(u"abc");
    return Value.get();
  }

 private:
  int32_t FRows = 0;
};

TVDBExprNodePtr Constant(TVDBBaseFieldType type, const String& text) {
  auto c = std::make_unique<TVDBExprNodeConst>(nullptr);
  c->GetValue()->Clear(type);
  // A logical constant is true whatever text is given. For other types an empty text leaves the
  // value as Clear set it.
  if (type == bftLogical) c->GetValue()->SetAsBoolean(true);
  else if (!text.empty()) c->GetValue()->SetAsWideString(text);
  return c;
}

// Every node that takes a child's value as its own: after the child failed on the next row, the
// node's value (read by a copy of the node) is still its own, never the child's freed data.
TEST(ExprNodeOwnershipTest, NoNodeKeepsAChildsValueThatTheChildFreed) {
  struct Case {
    const char* name;
    // Takes over the child and answers the node built around it, so each case can have its own
    // constructor arguments while the loop stays the same.
    std::function<TVDBExprNodePtr(TVDBExprNodePtr)> make;
    const char* firstRow;
  };
  const Case cases[] = {
      {"CAST to the child's type",
       [](TVDBExprNodePtr c) { return std::make_unique<TVDBExprNodeCast>(nullptr, std::move(c), aftWideString, nullptr); },
       "abc"},
      {"arithmetic over one operand",
       [](TVDBExprNodePtr c) { return std::make_unique<TVDBExprNodeArithmetic>(nullptr, doADD, std::move(c)); }, "abc"},
      {"CASE",
       [](TVDBExprNodePtr c) {
         TVDBExprNodeList list;
         // The condition is constantly true, so the CASE evaluates the child behind it on every
         // row and returns its text.
         list.push_back(Constant(bftLogical, u""));
         list.push_back(std::move(c));
         return std::make_unique<TVDBExprNodeCase>(nullptr, false, 1, std::move(list));
       },
       "abc"},
      {"COALESCE",
       [](TVDBExprNodePtr c) {
         TVDBExprNodeList list;
         list.push_back(std::move(c));
         return std::make_unique<TVDBExprNodeCoalesceFunction>(nullptr, std::move(list));
       },
       "abc"},
      {"ISNULL",
       [](TVDBExprNodePtr c) {
         // The child is not NULL on the first row, so its text is the result and the replacement
         // 'z' does not appear.
         return std::make_unique<TVDBExprNodeIsNullFunction>(nullptr, doISNULLFUNCTION, std::move(c),
                                                             Constant(bftWideVarchar, u"z"));
       },
       "abc"},
      {"NULLIF",
       [](TVDBExprNodePtr c) {
         // 'z' differs from 'abc', so NULLIF returns the child's text and not NULL.
         return std::make_unique<TVDBExprNodeNullIfFunction>(nullptr, doNULLIFFUNCTION, std::move(c),
                                                             Constant(bftWideVarchar, u"z"));
       },
       "abc"},
      {"UPPER",
       [](TVDBExprNodePtr c) {
         return std::make_unique<TVDBExprNodeStringFunction>(nullptr, doUPPER, std::move(c), nullptr, attBoth, false, false);
       },
       "ABC"},
  };
  InitEngineMemoryManager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVDBExprNodePtr node = c.make(std::make_unique<FailsOnSecondRow>());
    // A copy of the node on its first row, and of the node that failed on its second.
    EXPECT_EQ(platform::Utf16ToUtf8(node->GetDataValue()->GetAsWideString()), c.firstRow);
    // The second evaluation reaches the child, which frees its text and throws. The node is left
    // with whatever it stored before, and that state is examined next.
    EXPECT_EQ(ExprErrorOf([&] { node->GetDataValue(); }), 99001);
    // The copy reads the node's stored value without evaluating the child again, so a pointer into
    // the freed text would be followed here.
    std::unique_ptr<TVDBExprNode> copy(node->MakeCopy(nullptr));
    const TVDBVariant* kept = copy->GetValue();
    // NULL is accepted too: a node may clear its own value before it asks the child. If a text
    // remains, it must be the one from the first row.
    if (!kept->IsNull()) {
      EXPECT_EQ(platform::Utf16ToUtf8(kept->GetAsWideString()), c.firstRow);
    }
    // Holds even when the value is NULL: after the failure the node's value must not be marked as
    // linked to data it doesn't own.
    EXPECT_FALSE(node->GetValue()->GetIsDataLinked());
  }
  DoneEngineMemoryManager();
}

TEST_F(FunctionFixture, RepeatStopsAtTheMemoryLimitBeforeAllocating) {
  // An engine memory manager with a limit: a REPEAT past it fails before anything is allocated.
  TVDBMemoryManager* saved = EngineMemoryManager;
  // 1 << 20 is 1048576 bytes, the figure expected in the message. The result would need four
  // million characters, far above it.
  TVDBMemoryManager limited(1 << 20);
  EngineMemoryManager = &limited;
  std::string message;
  const int32_t code = ExprErrorOf([&] { Parse("REPEAT('abcd', 1000000)")->GetValue(true); }, &message);
  EngineMemoryManager = saved;
  EXPECT_EQ(code, 30004);
  // The message is checked as well as the code, because the errors test expects 30004 for a REPEAT
  // without this small limit.
  EXPECT_NE(message.find("Memory limit exceeded (Limit = 1048576 bytes)"), std::string::npos) << message;
}

TEST_F(FunctionFixture, DateAddCopiesAreIndependent) {
  auto e = Parse("DATEADD(MONTH, 1, TODATE('2024-01-31', 'YYYY-MM-DD'))");
  auto* node = dynamic_cast<TVDBExprNodeDateAddFunction*>(e->GetRootExprNode());
  ASSERT_NE(node, nullptr);
  const std::string original = Text(e->GetValue(true));
  // The copy is made after an evaluation, so it is taken from a node that already holds a value.
  std::unique_ptr<TVDBExprNode> copy(node->MakeCopy(e.get()));
  auto* c = dynamic_cast<TVDBExprNodeDateAddFunction*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetChildrenCount(), 2);
  // Date and number can be reached in two ways, by their own accessors and as children 0 and 1. In
  // a copy both ways must lead to the copy's children and not to those of the original.
  EXPECT_EQ(c->GetDate(), c->GetChild(0));
  EXPECT_EQ(c->GetNumber(), c->GetChild(1));
  EXPECT_EQ(Text(c->GetDataValue()), original);
  // Destroying the copy first and evaluating the original afterwards shows that they share no
  // child; a shared one would now be freed.
  copy.reset();
  EXPECT_EQ(Text(e->GetValue(true)), original);
  // One month after 31 January is cut to the last day of February, which is the 29th in the leap
  // year 2024. The first ten characters are the date part of the text.
  EXPECT_EQ(original.substr(0, 10), "2024-02-29");
}

TEST_F(FunctionFixture, TOBLOBHoldsTheDecodedBytes) {
  // Both texts stand for the same four bytes. The MIME64 text has eight characters, which hold six
  // bytes less two for the padding. The leading zero byte would end the data at once if it were
  // handled as a C string.
  for (const char* text : {"TOBLOB('00FF7F80', HEX)", "TOBLOB('AP9/gA==', MIME64)"}) {
    SCOPED_TRACE(text);
    auto e = Parse(text);
    EXPECT_EQ(e->GetDataType(), aftBlob);
    TVDBVariant* v = e->GetValue(true);
    // An assertion, since the four bytes read below must exist.
    ASSERT_EQ(v->GetDataSize(), 4);
    const auto* p = static_cast<const uint8_t*>(v->GetPData());
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0x00, 0xFF, 0x7F, 0x80}));
  }
}

TEST_F(FunctionFixture, LastAutoincReadsTheTablesCurrentState) {
  // The tables are shared by the whole process, so the test clears them at its end to keep its
  // table from reaching later tests.
  TVDBMemoryAutoincTables& tables = TVDBMemoryAutoincTables::Instance();
  tables.SetTable(u"orders", {{u"ID", aftAutoIncInteger}, {u"Name", aftString}});
  auto e = Parse("LASTAUTOINC(orders, id)");
  EXPECT_EQ(e->GetDataType(), aftAutoIncInteger);
  EXPECT_EQ(Text(e->GetValue(true)), "0");
  // The same expression is evaluated again without parsing: the answer must go from 0 to 41, so
  // the value has to be read at evaluation and not kept from the parse. The query names the field
  // id while the table has ID.
  tables.SetLastAutoincValue(u"orders", u"ID", 41);
  EXPECT_EQ(Text(e->GetValue(true)), "41");
  // A copy opens its own table on the same name.
  TVDBExpression copy(nullptr, nullptr);
  copy.Assign(e.get(), true);
  // The original is destroyed before the copy is read, so a table borrowed from it would no longer
  // exist.
  e.reset();
  tables.SetLastAutoincValue(u"orders", u"ID", 42);
  EXPECT_EQ(Text(copy.GetValue(true)), "42");
  // No evaluation follows in these two lambdas: an unknown field or table must already be refused
  // while parsing.
  EXPECT_EQ(ExprErrorOf([&] { Parse("LASTAUTOINC(orders, nothere)"); }), 30337);
  EXPECT_EQ(ExprErrorOf([&] { Parse("LASTAUTOINC(nosuchtable, id)"); }), 10027);
  tables.Clear();
}

// ---- Aggregates ----

class AggregateFixture : public FunctionFixture {
 protected:
  // Runs one group over the rows (X as given, "NULL" for NULL) and answers the result text.
  std::string Group(const std::string& text, const std::vector<std::string>& rows, const char16_t* field = u"X") {
    auto e = Parse(text);
    // Init starts the group, then each row is placed in the cursor before Accumulate reads it, and
    // the result is taken once at the end. An empty row list therefore evaluates an initialized
    // group that has seen nothing.
    e->Init();
    for (const std::string& r : rows) {
      // The word NULL is reserved for a NULL row. For X the other rows must be integers, because
      // stoll converts them; any other field takes them as text.
      if (r == "NULL") cursor.SetNull(field);
      else if (field == std::u16string(u"X")) cursor.SetInt(field, std::stoll(r));
      else cursor.SetText(field, platform::Utf8ToUtf16(r));
      e->Accumulate(1);
    }
    return Text(e->GetValue(true));
  }
};

TEST_F(AggregateFixture, GroupResults) {
  struct Case {
    const char* text;
    std::vector<std::string> rows;
    const char* result;
  };
  // A group without rows and a group with only NULLs differ for SUM: the first gives NULL, the
  // second 0. AVG gives NULL for both. The average of the integers 1 and 2 is 1, not 1.5, although
  // AVG is declared as aftDouble. COUNT(*) counts NULL rows, the other counts leave them out, and
  // GROUP_CONCAT sorts its values: 3, 1, 2 becomes 1,2,3.
  const Case cases[] = {
      {"SUM(X)", {"NULL", "NULL"}, "0"},
      {"SUM(X)", {}, "NULL"},
      {"SUM(X)", {"1", "NULL", "2"}, "3"},
      {"SUM(DISTINCT X)", {"1", "1", "2"}, "3"},
      {"SUM(X)", {"2000000000", "2000000000"}, "4000000000"},
      {"AVG(X)", {"1", "2"}, "1"},
      {"AVG(X)", {"NULL", "NULL"}, "NULL"},
      {"AVG(X)", {}, "NULL"},
      {"COUNT(X)", {"1", "NULL", "2"}, "2"},
      {"COUNT(*)", {"1", "NULL", "2"}, "3"},
      {"COUNT(DISTINCT X)", {"1", "1", "2", "NULL"}, "2"},
      {"MIN(X)", {"NULL", "3", "1"}, "1"},
      {"MAX(X)", {"NULL", "3", "1"}, "3"},
      {"STDDEV(X)", {"5"}, "0"},
      {"STDDEV(X)", {}, "NULL"},
      {"GROUP_CONCAT(X)", {"3", "1", "2"}, "1,2,3"},
      {"GROUP_CONCAT(X)", {"7"}, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Group(c.text, c.rows), c.result);
  }
  EXPECT_EQ(Parse("AVG(X)")->GetDataType(), aftDouble);
  EXPECT_EQ(Parse("SUM(X)")->GetDataType(), aftLargeint);
  EXPECT_EQ(Parse("GROUP_CONCAT(X)")->GetDataType(), aftWideChar);
  EXPECT_EQ(Parse("GROUP_CONCAT(X)")->GetDataSize(), 1024);
  EXPECT_EQ(Parse("COUNT(*)")->GetDataType(), aftInteger);
}

TEST_F(AggregateFixture, TextGroups) {
  // The rows are out of order and contain a NULL, so the results show both the sorting and that
  // NULL leaves no empty entry between separators.
  const std::vector<std::string> rows = {"b", "NULL", "a", "c"};
  EXPECT_EQ(Group("GROUP_CONCAT(S)", rows, u"S"), "a,b,c");
  EXPECT_EQ(Group("GROUP_CONCAT(DESC S)", rows, u"S"), "c,b,a");
  EXPECT_EQ(Group("GROUP_CONCAT(S, ';')", rows, u"S"), "a;b;c");
  EXPECT_EQ(Group("GROUP_CONCAT(DISTINCT S)", {"b", "a", "b"}, u"S"), "a,b");
  // With nothing but NULLs the result is NULL, not an empty text.
  EXPECT_EQ(Group("GROUP_CONCAT(S)", {"NULL"}, u"S"), "NULL");
  EXPECT_EQ(Group("MIN(S)", rows, u"S"), "a");
  // The error needs a row that holds a text; the field's type alone raises none, as the errors
  // test shows for the same SUM.
  EXPECT_EQ(ExprErrorOf([&] { Group("SUM(S)", {"a"}, u"S"); }), 30132);
  EXPECT_EQ(ExprErrorOf([&] { Group("AVG(S)", {"a"}, u"S"); }), 30133);
}

TEST_F(AggregateFixture, FloatAverageAndGroupsStartAfresh) {
  auto e = Parse("AVG(F)");
  // One expression serves two groups. The second holds 2.0 and 3.0 and must average 2.5; if Init
  // kept the first group's rows, the result would be 8 / 4 = 2.
  for (int group = 0; group < 2; ++group) {
    e->Init();
    for (double d : {1.0, 2.0}) {
      TVDBVariant v(bftDouble);
      v.SetAsDouble(d + group);
      // The double goes in as a variant, so it reaches the record with its fraction; SetInt would
      // take whole numbers only.
      cursor.SetFieldValue(v, cursor.FieldNo(u"F"), true, cursor.Buffer());
      e->Accumulate(1);
    }
    EXPECT_EQ(Text(e->GetValue(true)), group == 0 ? "1.5" : "2.5");
  }
  // A copy of an aggregate gets its own value table at its next Init.
  auto g = Parse("COUNT(DISTINCT X)");
  g->Init();
  cursor.SetInt(u"X", 1);
  g->Accumulate(1);
  TVDBExpression copy(nullptr, nullptr);
  copy.Assign(g.get(), true);
  copy.AssignCursor(&cursor);
  // The copy needs its own Init before it accumulates. If it shared the original's table, the
  // value 1 would already be known there and the copy would count 0 distinct values instead of 1.
  copy.Init();
  copy.Accumulate(1);
  EXPECT_EQ(Text(copy.GetValue(true)), "1");
  // The original goes on after the copy was used. It has seen 1 before, so its count stays at 1.
  g->Accumulate(1);
  EXPECT_EQ(Text(g->GetValue(true)), "1");
}

TEST_F(AggregateFixture, WithoutInitThereIsNoValueTable) {
  // Accumulating before the first Init, or a copy read before its own Init, fails cleanly.
  cursor.SetInt(u"X", 1);
  // These three keep the values of their group in a table that Init creates; STDDEV needs them for
  // its result, the others for sorting or for finding duplicates.
  for (const char* text : {"STDDEV(X)", "GROUP_CONCAT(X)", "COUNT(DISTINCT X)"}) {
    SCOPED_TRACE(text);
    auto e = Parse(text);
    // Parse stands outside the lambda, so the error has to come from Accumulate itself.
    EXPECT_EQ(ExprErrorOf([&] { e->Accumulate(1); }), 11338);
  }
  auto e = Parse("STDDEV(X)");
  e->Init();
  e->Accumulate(1);
  e->Accumulate(1);
  TVDBExpression copy(nullptr, nullptr);
  copy.Assign(e.get(), true);
  // The copy was taken from an expression in the middle of a group but gets no table of its own,
  // so reading it must raise the error and not use the original's table.
  EXPECT_EQ(ExprErrorOf([&] { copy.GetValue(true); }), 11338);
  // The failed read must not disturb the original: its two rows are both 1, so their deviation is
  // 0.
  EXPECT_EQ(Text(e->GetValue(true)), "0");
}

}  // namespace
}  // namespace vdb
