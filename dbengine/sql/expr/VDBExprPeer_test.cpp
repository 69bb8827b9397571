// Conditions and values checked against SQLite (Python's sqlite3): random fully parenthesised
// conditions, NOT included, over integer and text columns with NULLs, and the values of AND, OR, NOT,
// IS NULL, comparisons and the predicates over NULL.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/sql/expr/VDBExprTestUtil.h"
#include "dbengine/sql/lexer/VDBSqlTestUtil.h"

namespace vdb {
namespace {

// Joins pieces by appending (GCC 12 misreads chains of string + in release builds).
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::string s;
  for (std::string_view p : pieces) s.append(p);
  return s;
}

// The integers and texts are drawn even for columns flagged NULL. Such a value is ignored both in
// the script input, where "~" replaces it, and in the cursor, where SetNull is called instead.
struct Row {
  int id;
  bool aNull, bNull, sNull, tNull;
  int a, b;
  std::string s, t;
};

// Builds condition texts from one generator. Draws happen in a fixed order (braced lists evaluate
// left to right), so one seed gives the same rows and conditions again.
class ConditionMaker {
 public:
  explicit ConditionMaker(uint32_t seed) : rng(seed) {}
  // Answers 0 to n - 1; n must be positive, since zero would divide by zero.
  int Pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  // Constants are not negative: a unary minus is an arithmetic node, evaluated by another layer.
  std::string Int() { return std::to_string(Pick(5)); }
  // Lower-case letters only: the engine's collation and SQLite's binary order agree on them.
  std::string Text() {
    std::string s;
    // One to three letters out of a, b and c give only 39 different texts, so equal values turn up
    // often. The text is never empty and needs no quoting.
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + Pick(3));
    return s;
  }
  std::string Pattern(bool escape) {
    std::string p;
    const int n = 1 + Pick(4);
    for (int i = 0; i < n; ++i) {
      const int k = Pick(escape ? 7 : 5);
      // A '%' is not added after another '%': that draw falls through to a letter, so draws 0, 0
      // give "%" and then for example "%b". Without escape, k stays below 5 and no '!' appears;
      // with it, '!' is always followed by '%', '_' or '!', so no escape is left dangling.
      if (k == 0 && (p.empty() || p.back() != '%')) p += '%';
      else if (k == 1) p += '_';
      else if (k >= 5) p.append(1, '!').append(1, "%_!"[Pick(3)]);
      else p += static_cast<char>('a' + Pick(3));
    }
    return p;
  }
  std::string Atom() {
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    const std::string intCol = Pick(2) ? "a" : "b";
    const std::string textCol = Pick(2) ? "s" : "t";
    switch (Pick(9)) {
      case 0: return Cat({intCol, " ", ops[Pick(6)], " ", Int()});
      case 1: return Cat({"a ", ops[Pick(6)], " b"});
      case 2: return Cat({textCol, " ", ops[Pick(6)], " '", Text(), "'"});
      case 3: return Cat({Pick(2) ? intCol : textCol, Pick(2) ? " IS NULL" : " IS NOT NULL"});
      case 4: {
        // The bounds are not ordered: BETWEEN 4 AND 1 can come out and must select no row.
        const std::string lo = Int(), hi = Int();
        return Cat({intCol, " BETWEEN ", lo, " AND ", hi});
      }
      case 5: {
        const std::string lo = Text(), hi = Text();
        return Cat({textCol, " BETWEEN '", lo, "' AND '", hi, "'"});
      }
      case 6: {
        const std::string x = Int(), y = Int(), z = Int();
        return Cat({intCol, " IN (", x, ", ", y, ", ", z, ")"});
      }
      case 7: return Cat({textCol, " LIKE '", Pattern(false), "'"});
      default: return Cat({textCol, " LIKE '", Pattern(true), "' ESCAPE '!'"});
    }
  }
  std::string Condition(int depth) {
    // At depth 0 a NOT recurses with depth 0 again, not -1, which the depth == 0 test would miss.
    // The recursion still ends, because a further NOT comes up only one time in six.
    if (Pick(6) == 0) return Cat({"(NOT ", Condition(depth > 0 ? depth - 1 : 0), ")"});
    if (depth == 0 || Pick(3) == 0) return Cat({"(", Atom(), ")"});
    const std::string left = Condition(depth - 1);
    const char* op = Pick(2) ? " AND " : " OR ";
    const std::string right = Condition(depth - 1);
    return Cat({"(", left, op, right, ")"});
  }
  std::mt19937 rng;
};

// Multiplies the number of random conditions: "4" gives 600 instead of 150. An unset, non-numeric,
// zero or negative value counts as 1.
int Scale() {
  const char* s = std::getenv("BRV_RANDOM_SCALE");
  const int v = s != nullptr ? std::atoi(s) : 0;
  return v > 0 ? v : 1;
}

TEST(ExprPeerTest, RandomConditionsSelectTheRowsSQLiteSelects) {
  const uint32_t seed = RandomTestSeed("ExprPeerTest.RandomConditionsSelectTheRowsSQLiteSelects");
  SCOPED_TRACE("seed " + std::to_string(seed));
  ConditionMaker maker(seed);
  ExprTestCursor cursor({{u"a", aftInteger, 0}, {u"b", aftInteger, 0}, {u"s", aftString, 8}, {u"t", aftString, 8}});
  std::vector<Row> rows;
  std::string input;
  // Integers run from -3 to 3 while constants run from 0 to 4, so comparisons with 4 also cover a
  // value no row holds. About one value in five is NULL.
  for (int i = 0; i < 40; ++i) {
    Row r{i, maker.Pick(5) == 0, maker.Pick(5) == 0, maker.Pick(5) == 0, maker.Pick(5) == 0,
          maker.Pick(7) - 3, maker.Pick(7) - 3, maker.Text(), maker.Text()};
    rows.push_back(r);
    auto v = [](bool isNull, const std::string& s) { return isNull ? std::string("~") : s; };
    input += Cat({"row|", std::to_string(i), "|", v(r.aNull, std::to_string(r.a)), "|", v(r.bNull, std::to_string(r.b)),
                  "|", v(r.sNull, r.s), "|", v(r.tNull, r.t), "\n"});
  }
  std::vector<std::string> conditions;
  const int count = 150 * Scale();
  // The rows were drawn before this loop, so with the same seed a larger scale keeps the rows and
  // the first 150 conditions and only adds more.
  for (int i = 0; i < count; ++i) {
    conditions.push_back(maker.Condition(3));
    input += Cat({"where|", conditions.back(), "\n"});
  }
  const std::vector<std::string> expected = PythonOutputLinesForInput("sqlite_where.py", input);
  // The loop below indexes expected by condition, so a short answer has to stop the test here.
  ASSERT_EQ(expected.size(), conditions.size()) << "python3 with sqlite3 is needed";
  for (size_t c = 0; c < conditions.size(); ++c) {
    // Each condition is parsed once and then evaluated for the 40 rows; only the contents of the
    // cursor's record change in between. Every column is set again per row, as the buffer keeps
    // the previous row's values.
    TVDBExpression e(nullptr, nullptr);
    e.ParseForFilter(&cursor, platform::Utf8ToUtf16(conditions[c]), false, false);
    std::string selected;
    for (const Row& r : rows) {
      if (r.aNull) cursor.SetNull(u"a"); else cursor.SetInt(u"a", r.a);
      if (r.bNull) cursor.SetNull(u"b"); else cursor.SetInt(u"b", r.b);
      if (r.sNull) cursor.SetNull(u"s"); else cursor.SetText(u"s", platform::Utf8ToUtf16(r.s));
      if (r.tNull) cursor.SetNull(u"t"); else cursor.SetText(u"t", platform::Utf8ToUtf16(r.t));
      if (e.GetResult()) {
        if (!selected.empty()) selected += ',';
        selected += std::to_string(r.id);
      }
    }
    EXPECT_EQ(selected, expected[c]) << conditions[c];
  }
}

TEST(ExprPeerTest, LogicalValuesAgreeWithSQLite) {
  const char* const values[] = {"TRUE", "FALSE", "NULL"};
  std::vector<std::string> texts;
  for (const char* x : values) {
    texts.push_back(Cat({"NOT ", x}));
    texts.push_back(Cat({x, " IS NULL"}));
    texts.push_back(Cat({x, " IS NOT NULL"}));
    for (const char* y : values) {
      texts.push_back(Cat({x, " AND ", y}));
      texts.push_back(Cat({x, " OR ", y}));
    }
  }
  // The NULL cases tell false from unknown. In 1 NOT BETWEEN NULL AND 0 the upper bound already
  // fails, so the answer is true; with upper bound 2 it depends on the NULL and is unknown.
  // Likewise 1 IN (2, NULL) is unknown, not false.
  for (const char* cmp : {"1 < 2", "2 < 1", "1 = 1", "1 <> 1", "3 >= 3", "4 <= 3", "2 > 0", "NULL < 1",
                          "NOT (NULL >= 1)", "NULL BETWEEN 1 AND 2", "1 NOT BETWEEN NULL AND 0",
                          "1 NOT BETWEEN NULL AND 2", "1 IN (2, NULL)", "1 NOT IN (2, NULL)", "NULL LIKE 'a'",
                          "'a' NOT LIKE NULL"})
    texts.push_back(cmp);
  std::string input;
  for (const std::string& t : texts) input += Cat({"value|", t, "\n"});
  const std::vector<std::string> expected = PythonOutputLinesForInput("sqlite_where.py", input);
  ASSERT_EQ(expected.size(), texts.size()) << "python3 with sqlite3 is needed";
  for (size_t i = 0; i < texts.size(); ++i) {
    TVDBLexer lexer(platform::Utf8ToUtf16(texts[i]), nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TVDBExpression e(nullptr, nullptr);
    e.ParseForValueExpression(&lexer);
    // Passing true keeps NULL as a result of its own; with false, GetValue would turn it into
    // FALSE and "N" could never be seen.
    TVDBVariant* v = e.GetValue(true);
    const std::string got = v->IsNull() ? "N" : (v->GetAsBoolean() ? "T" : "F");
    EXPECT_EQ(got, expected[i]) << texts[i];
  }
}

}  // namespace
}  // namespace vdb
