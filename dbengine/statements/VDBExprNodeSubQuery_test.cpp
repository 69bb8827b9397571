#include "dbengine/statements/VDBExprNodeSubQuery.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/components/VDBSession.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/query/VDBAO.h"
#include "dbengine/statements/VDBSQLUnion.h"
#include "dbengine/statements/VDBStatementTestUtil.h"

namespace vdb {
namespace {

// An expression parsed from text over the file database "db", with the lexer it was parsed from.
struct ParsedExpression {
  std::unique_ptr<TVDBLexer> lexer;
  std::unique_ptr<TVDBExpression> expression;
  TVDBExprNodeSubQuery* Node() const { return dynamic_cast<TVDBExprNodeSubQuery*>(expression->GetRootExprNode()); }
  // The value as text: N for NULL, T / F for a truth value, else the number or text.
  std::string ValueText() const {
    TVDBVariant* v = expression->GetValue(true);
    if (v == nullptr || v->IsNull()) return "N";
    if (v->GetDataType() == bftLogical) return v->GetAsBoolean() ? "T" : "F";
    if (v->IsStringDataType()) return platform::Utf16ToUtf8(v->GetAsWideString());
    return std::to_string(v->GetAsInt64());
  }
};

class SubQueryTest : public StatementFixture {
 protected:
  static ParsedExpression Expression(const std::string& text, bool boolean) {
    ParsedExpression parsed;
    parsed.lexer = std::make_unique<TVDBLexer>(platform::Utf8ToUtf16(text), nullptr);
    EXPECT_TRUE(parsed.lexer->GetNextCommand());
    parsed.expression = std::make_unique<TVDBExpression>(nullptr, nullptr);
    parsed.expression->SetDatabaseName("db");
    if (boolean) parsed.expression->ParseForBooleanExpression(parsed.lexer.get());
    else parsed.expression->ParseForValueExpression(parsed.lexer.get());
    return parsed;
  }
};

QueryRow Row(int32_t id, std::optional<int32_t> a, std::optional<int32_t> b, std::optional<std::string> s = {}) {
  QueryRow r;
  r.id = id;
  r.a = a;
  r.b = b;
  r.s = s;
  return r;
}

// ---- Quantified comparisons against a three-valued reference ------------------------------------

// Every comparison operator with ANY, SOME, ALL and their negations over small value lists (empty,
// with NULLs), for left operands NULL and 0 to 3: the node's value against the reference's value, and
// as a WHERE condition the rows it keeps against the reference's truth.
TEST_F(SubQueryTest, QuantifiedComparisonsFollowThreeValuedLogic) {
  // List k is the column a of the rows of u whose b is k.
  const std::vector<std::vector<std::optional<int32_t>>> lists = {
      {}, {1}, {1, std::nullopt}, {std::nullopt}, {1, 3}, {2, 2}, {0, 1, 2, 3}};
  std::vector<QueryRow> u;
  int32_t id = 1;
  for (size_t k = 0; k < lists.size(); ++k)
    for (const auto& value : lists[k]) u.push_back(Row(id++, value, static_cast<int32_t>(k)));
  // t holds the left operands: a NULL, 0, 1, 2, 3 with ids 1 to 5.
  std::vector<QueryRow> t = {Row(1, std::nullopt, 0), Row(2, 0, 0), Row(3, 1, 0), Row(4, 2, 0), Row(5, 3, 0)};
  MakeTables({{"t", t}, {"u", u}});

  const char* ops[] = {"=", "<>", ">", "<", ">=", "<="};
  const char* quantifiers[] = {"ANY", "ALL", "NOT ANY", "NOT ALL"};
  struct Case {
    std::string op, quantifier;
    size_t list;
  };
  std::vector<Case> cases;
  std::string input;
  auto listText = [](const std::vector<std::optional<int32_t>>& list) {
    std::string text;
    for (const auto& v : list) text += (text.empty() ? "" : ",") + (v ? std::to_string(*v) : std::string("~"));
    return text;
  };
  for (const char* op : ops)
    for (const char* q : quantifiers)
      for (size_t k = 0; k < lists.size(); ++k) {
        cases.push_back({op, q, k});
        for (const QueryRow& r : t)
          input += (r.a ? std::to_string(*r.a) : std::string("~")) + "|" + op + "|" + q + "|" + listText(lists[k]) + "\n";
      }
  const std::vector<std::string> expected = PythonOutputLinesForInput("quantified_comparison.py", input);
  ASSERT_EQ(expected.size(), cases.size() * t.size()) << "python3 is needed";

  size_t line = 0;
  for (const Case& c : cases) {
    const std::string subQuery = "(SELECT a FROM u WHERE b = " + std::to_string(c.list) + ")";
    const std::string predicate = c.op + " " + c.quantifier + " " + subQuery;
    SCOPED_TRACE(predicate + " over [" + listText(lists[c.list]) + "]");
    std::string kept, expectedKept;
    for (const QueryRow& r : t) {
      const std::string& reference = expected[line++];
      const std::string x = r.a ? std::to_string(*r.a) : std::string("NULL");
      ParsedExpression e = Expression(x + " " + predicate, true);
      ASSERT_NE(e.Node(), nullptr);
      EXPECT_EQ(e.ValueText(), reference.substr(0, 1)) << "x = " << x;
      EXPECT_EQ(e.expression->GetResult(), reference[2] == 'T') << "x = " << x;
      if (reference[2] == 'T') expectedKept += (expectedKept.empty() ? "" : ";") + std::to_string(r.id);
    }
    kept = Query("SELECT id FROM t WHERE a " + predicate + " ORDER BY id");
    EXPECT_EQ(kept, expectedKept);
  }
  // SOME is ANY.
  EXPECT_EQ(Expression("2 > SOME (SELECT a FROM u WHERE b = 2)", true).ValueText(), "T");
  EXPECT_EQ(Expression("0 > SOME (SELECT a FROM u WHERE b = 2)", true).ValueText(), "N");
}

// ANY and ALL compare with the sub-query's first result column also when the sub-query's result is
// its source table itself (a live result, whose first column is another one).
TEST_F(SubQueryTest, QuantifiedComparisonsReadTheFirstResultColumn) {
  MakeTables({{"u", {Row(10, 1, 5), Row(20, 2, 6)}}});
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {"7 > ANY (SELECT b FROM u)", "T"},  {"7 > ALL (SELECT b FROM u)", "T"},  {"5 = ANY (SELECT b FROM u)", "T"},
      {"10 = ANY (SELECT b FROM u)", "F"}, {"6 >= ALL (SELECT b FROM u)", "T"}, {"5 >= ALL (SELECT b FROM u)", "F"},
      {"3 > ALL (SELECT a FROM u)", "T"},  {"10 IN (SELECT b FROM u)", "F"},    {"6 IN (SELECT b FROM u)", "T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Expression(c.text, true).ValueText(), c.value);
  }
  // A scalar sub-query likewise.
  EXPECT_EQ(Expression("(SELECT b FROM u WHERE a = 2)", false).ValueText(), "6");
}

// IN and NOT IN as values, NULLs on either side included, against SQLite's (which has them).
TEST_F(SubQueryTest, InValuesMatchSqlite) {
  // u: b = 1 holds 1 and 2, b = 2 holds 1 and NULL, b = 3 holds NULL only, b = 4 nothing.
  MakeTables({{"u", {Row(1, 1, 1), Row(2, 2, 1), Row(3, 1, 2), Row(4, std::nullopt, 2), Row(5, std::nullopt, 3)}}});
  std::vector<std::string> texts;
  for (const char* x : {"NULL", "1", "3"})
    for (const char* in : {"IN", "NOT IN"})
      for (int list = 1; list <= 4; ++list)
        texts.push_back(std::string(x) + " " + in + " (SELECT a FROM u WHERE b = " + std::to_string(list) + ")");
  std::vector<std::string> queries;
  for (const std::string& text : texts) queries.push_back("SELECT " + text);
  const std::vector<std::string> expected = Sqlite(queries);
  ASSERT_EQ(expected.size(), queries.size()) << "python3 with sqlite3 is needed";
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const std::string value = expected[i] == "=N" ? "N" : expected[i] == "=1" ? "T" : "F";
    ParsedExpression e = Expression(texts[i], true);
    EXPECT_EQ(e.ValueText(), value);
    EXPECT_EQ(e.expression->GetResult(), value == "T");
  }
}

// ---- IN, EXISTS and scalar sub-queries against SQLite -------------------------------------------

// Edge cases: IN, NOT IN and EXISTS over empty results; a scalar over no row is NULL, over several
// rows the first one (a sub-query has no ORDER BY: the first in table order); against SQLite on the
// same rows.
TEST_F(SubQueryTest, EmptyAndSeveralRowResultsMatchSqlite) {
  MakeTables({{"t", {Row(1, 1, 10, "x"), Row(2, std::nullopt, 20, "y"), Row(3, 3, std::nullopt)}},
              {"u", {Row(1, 1, 7), Row(2, 5, 8), Row(3, 2, 9)}}});
  const std::vector<std::string> queries = {
      "SELECT id FROM t WHERE a IN (SELECT a FROM u WHERE b = 99) ORDER BY id",
      "SELECT id FROM t WHERE a NOT IN (SELECT a FROM u WHERE b = 99) ORDER BY id",
      "SELECT id FROM t WHERE EXISTS (SELECT a FROM u WHERE b = 99) ORDER BY id",
      "SELECT id FROM t WHERE NOT EXISTS (SELECT a FROM u WHERE b = 99) ORDER BY id",
      "SELECT id, (SELECT a FROM u WHERE b = 99) FROM t ORDER BY id",
      "SELECT id, (SELECT b FROM u) FROM t ORDER BY id",
      "SELECT id, (SELECT b FROM u WHERE a > 1) FROM t ORDER BY id",
      "SELECT id FROM t WHERE b > (SELECT b FROM u WHERE b = 99) ORDER BY id",
  };
  const std::vector<std::string> expected = Sqlite(queries);
  ASSERT_EQ(expected.size(), queries.size()) << "python3 with sqlite3 is needed";
  for (size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i]);
    EXPECT_EQ("=" + Query(queries[i]), expected[i]);
  }
}

// Seeded tables t and u (with NULLs and duplicates); sub-queries of every kind, uncorrelated and
// correlated, in WHERE and in the select list, against SQLite.
TEST_F(SubQueryTest, SeededSubQueriesMatchSqlite) {
  const uint32_t seed = RandomTestSeed("SubQueryTest.SeededSubQueriesMatchSqlite");
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int count = 12 * RandomTestScale();
  MakeTables({{"t", SeededRows(seed, count)}, {"u", SeededRows(seed + 1, count)}});
  // Our form, then SQLite's when it differs.
  const std::vector<std::pair<std::string, std::string>> queries = {
      {"SELECT id FROM t WHERE a IN (SELECT a FROM u)", ""},
      {"SELECT id FROM t WHERE b IN (SELECT b FROM u WHERE a > 2)", ""},
      {"SELECT id FROM t WHERE s IN (SELECT s FROM u)", ""},
      {"SELECT id FROM t WHERE a NOT IN (SELECT b FROM u)", ""},
      {"SELECT id FROM t WHERE a NOT IN (SELECT b FROM u WHERE b IS NOT NULL)", ""},
      {"SELECT id FROM t WHERE s NOT IN (SELECT s FROM u WHERE u.a = t.a)", ""},
      {"SELECT id FROM t WHERE EXISTS (SELECT id FROM u WHERE u.a = t.a)", ""},
      {"SELECT id FROM t WHERE NOT EXISTS (SELECT id FROM u WHERE u.b = t.b)", ""},
      {"SELECT id FROM t WHERE EXISTS (SELECT id FROM u WHERE u.a > 4)", ""},
      {"SELECT id, (SELECT MAX(b) FROM u WHERE u.a = t.a) FROM t", ""},
      {"SELECT id, (SELECT COUNT(*) FROM u) FROM t", ""},
      {"SELECT id FROM t WHERE b > (SELECT MIN(b) FROM u)", ""},
      {"SELECT id FROM t WHERE b = (SELECT MAX(b) FROM u WHERE u.a = t.a)", ""},
      {"SELECT o.id FROM t o WHERE o.b = (SELECT MAX(i.b) FROM t i WHERE i.a = o.a)", ""},
      {"SELECT a, MAX(b) FROM t GROUP BY a HAVING MAX(b) > (SELECT MIN(b) FROM u)", ""},
      {"SELECT id FROM t WHERE a > ANY (SELECT b FROM u)", "SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE t.a > u.b)"},
      {"SELECT id FROM t WHERE a <= ALL (SELECT b FROM u WHERE b > 2)",
       "SELECT id FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.b > 2 AND (t.a <= u.b) IS NOT 1)"},
      {"SELECT id FROM t WHERE a <> ALL (SELECT a FROM u)",
       "SELECT id FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE (t.a <> u.a) IS NOT 1)"},
      {"SELECT t.id, v.id FROM t, u v WHERE t.a = v.a AND EXISTS (SELECT id FROM u WHERE u.b = v.b)", ""},
      {"SELECT t.id, v.id FROM t, u v WHERE t.a = v.a AND t.b > (SELECT MIN(u.b) FROM u WHERE u.a = v.a)", ""},
      {"SELECT t.id, (SELECT COUNT(*) FROM u WHERE u.b = v.b) FROM t JOIN u v ON t.a = v.a", ""},
      {"SELECT a, (SELECT COUNT(*) FROM u WHERE u.a = t.a) FROM t GROUP BY a", ""},
      {"SELECT id FROM t WHERE a IN (SELECT a FROM u WHERE b IN (SELECT b FROM t WHERE s IS NOT NULL))", ""},
      {"SELECT id FROM t WHERE a IN (SELECT a FROM u) UNION SELECT id FROM u WHERE EXISTS (SELECT id FROM t WHERE t.b = u.b)", ""},
      {"SELECT t.id, u.id FROM t JOIN u ON t.a = u.a AND u.b IN (SELECT b FROM t WHERE s IS NOT NULL)", ""},
      {"SELECT id FROM t WHERE a IN (SELECT a FROM u UNION SELECT b FROM u)", ""},
      {"SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE u.s = t.s)", ""},
      {"SELECT id FROM t WHERE b > (SELECT MIN(a) FROM u) + 3", ""},
      {"SELECT id FROM t WHERE s = ANY (SELECT s FROM u)", "SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE t.s = u.s)"},
      {"SELECT id FROM t WHERE a = ANY (SELECT a FROM u WHERE u.b = t.b)",
       "SELECT id FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.b = t.b AND t.a = u.a)"},
  };
  std::vector<std::string> peer;
  for (const auto& [ours, theirs] : queries) peer.push_back(theirs.empty() ? ours : theirs);
  const std::vector<std::string> expected = Sqlite(peer);
  ASSERT_EQ(expected.size(), queries.size()) << "python3 with sqlite3 is needed";
  for (size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE(queries[i].first);
    ASSERT_EQ(expected[i].substr(0, 1), "=") << expected[i];
    EXPECT_EQ(Sorted(Query(queries[i].first)), Sorted(expected[i].substr(1)));
  }
}

// An aggregate over no rows still gives its one row (COUNT 0, MAX NULL) when the grouping operator's
// row is read back through the operator: as a sub-query's value, correlated or not, and as a union's
// operand.
TEST_F(SubQueryTest, AggregateOverNoRowsGivesItsRow) {
  MakeTables({{"t", {Row(1, 1, 10), Row(2, 2, 20)}}, {"u", {Row(1, 1, 7), Row(2, 1, 8), Row(3, 2, 9)}}});
  EXPECT_EQ(Expression("(SELECT COUNT(*) FROM u WHERE b = 99)", false).ValueText(), "0");
  EXPECT_EQ(Expression("(SELECT MAX(a) FROM u WHERE b = 99)", false).ValueText(), "N");
  EXPECT_EQ(Query("SELECT id, (SELECT COUNT(*) FROM u WHERE u.a = t.id + 1) FROM t ORDER BY id"), "1,1;2,0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM u WHERE b = 99 UNION ALL SELECT id FROM u WHERE id = 1"), "0;1");
}

// ---- Runs, parameters and errors ----------------------------------------------------------------

// An uncorrelated sub-query runs once per statement execution: every evaluation of one execution
// reads its result; a new execution runs it again.
TEST_F(SubQueryTest, UncorrelatedSubQueryRunsOncePerExecution) {
  MakeTables({{"u", {Row(1, 1, 7), Row(2, 5, 8)}}});
  for (const char* text : {"(SELECT MAX(b) FROM u)", "3 IN (SELECT a FROM u)", "EXISTS (SELECT a FROM u)",
                           "3 > ANY (SELECT a FROM u)"}) {
    SCOPED_TRACE(text);
    ParsedExpression e = Expression(text, true);
    ASSERT_NE(e.Node(), nullptr);
    EXPECT_FALSE(e.Node()->IsCorrelated());
    for (int i = 0; i < 4; ++i) e.expression->GetValue(true);
    EXPECT_EQ(e.Node()->GetExecutionCount(), 1);
    BeginStatementExecution();
    e.expression->GetValue(true);
    e.expression->GetResult();
    EXPECT_EQ(e.Node()->GetExecutionCount(), 2);
  }
}

// A reopened statement whose sub-query has a parameter (in its condition, its select list, a nested
// sub-query) runs the sub-query again with the new value.
TEST_F(SubQueryTest, ReopenWithNewParametersGivesAFreshResult) {
  MakeTables({{"t", {Row(1, 1, 10), Row(2, 2, 20), Row(3, 3, 30)}}, {"u", {Row(1, 1, 7), Row(2, 2, 8), Row(3, 3, 8)}}});
  struct Case {
    const char* sql;
    const char* first;   // rows for p = 7
    const char* second;  // rows for p = 8
  };
  const Case cases[] = {
      {"SELECT id FROM t WHERE a IN (SELECT a FROM u WHERE b = :p) ORDER BY id", "1", "2;3"},
      {"SELECT id FROM t WHERE a NOT IN (SELECT a FROM u WHERE b = :p) ORDER BY id", "2;3", "1"},
      {"SELECT id FROM t WHERE EXISTS (SELECT a FROM u WHERE b = :p AND a = 3) ORDER BY id", "", "1;2;3"},
      {"SELECT id FROM t WHERE a >= ALL (SELECT a FROM u WHERE b = :p) ORDER BY id", "1;2;3", "3"},
      {"SELECT id, (SELECT MAX(a) FROM u WHERE b = :p) FROM t ORDER BY id", "1,1;2,1;3,1", "1,3;2,3;3,3"},
      {"SELECT id FROM t WHERE a IN (SELECT a + :p - 7 FROM u) ORDER BY id", "1;2;3", "2;3"},
      {"SELECT id FROM t WHERE a IN (SELECT a FROM u WHERE b IN (SELECT b FROM u WHERE id = :p - 6)) ORDER BY id", "1",
       "2;3"},
      {"SELECT id FROM t WHERE b < (SELECT MAX(b * :p) FROM u) ORDER BY id", "1;2;3", "1;2;3"},
      {"SELECT id FROM t WHERE EXISTS (SELECT id FROM u WHERE u.a = t.a AND u.b = :p) ORDER BY id", "1", "2;3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto runner = Runner(c.sql);
    TVDBSQLParam* p = runner->GetSQLParams()->AddCreated();
    p->SetName(u"p");
    p->SetAsInteger(7);
    runner->OpenQuery(nullptr);
    EXPECT_EQ(ResultRows(*runner), c.first);
    p->SetAsInteger(8);
    runner->OpenQuery(nullptr);
    EXPECT_TRUE(runner->GetParamsChanged());
    EXPECT_EQ(ResultRows(*runner), c.second);
    p->SetAsInteger(7);
    runner->OpenQuery(nullptr);
    EXPECT_EQ(ResultRows(*runner), c.first);
  }
}

// A correlated sub-query follows the outer row; without an outer operator it cannot run (12426).
TEST_F(SubQueryTest, CorrelatedSubQueryNeedsItsOuterOperator) {
  MakeTables({{"t", {Row(1, 1, 10), Row(2, 2, 20)}}, {"u", {Row(1, 1, 7), Row(2, 1, 8), Row(3, 2, 9)}}});
  EXPECT_EQ(Query("SELECT id, (SELECT COUNT(*) FROM u WHERE u.a = t.a) FROM t ORDER BY id"), "1,2;2,1");
  for (const bool boolean : {false, true}) {
    ParsedExpression e = Expression("EXISTS (SELECT id FROM u WHERE u.a = t.a)", true);
    ASSERT_NE(e.Node(), nullptr);
    EXPECT_TRUE(e.Node()->IsCorrelated());
    EXPECT_TRUE(e.expression->CorrelatedSubQueriesExists());
    EXPECT_EQ(RaisedBy([&] { boolean ? (void)e.expression->GetResult() : (void)e.expression->GetValue(true); }).code,
              12426);
  }
}

// IN, ANY and ALL need a left operand (10850); a node copy is a working, unprepared node with its own
// query and left operand.
TEST_F(SubQueryTest, ConstructionAndCopies) {
  MakeTables({{"u", {Row(1, 1, 7), Row(2, 5, 8)}}});
  for (const TVDBDataOperator op : {doSubQueryIN, doSubQueryANY, doSubQueryALL}) {
    EXPECT_EQ(RaisedBy([&] { TVDBExprNodeSubQuery node(nullptr, op, nullptr, false, nullptr, doGT, false, false); }).code,
              10850);
    TVDBExprNodePtr none;
    TVDBExpression e(nullptr, nullptr);
    EXPECT_EQ(RaisedBy([&] { ExprLayerHooks().ParseSubQuery(e, op, false, doEQ, none); }).code, 10850);
  }
  for (const char* text : {"5 NOT IN (SELECT a FROM u)", "8 > NOT ALL (SELECT b FROM u)", "(SELECT MIN(b) FROM u)"}) {
    SCOPED_TRACE(text);
    ParsedExpression e = Expression(text, true);
    const std::string value = e.ValueText();
    TVDBExpression copyExpression(nullptr, nullptr);
    copyExpression.Assign(e.expression.get(), true);
    auto* copy = dynamic_cast<TVDBExprNodeSubQuery*>(copyExpression.GetRootExprNode());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->GetQuery(), e.Node()->GetQuery());
    EXPECT_EQ(copy->GetNot(), e.Node()->GetNot());
    EXPECT_EQ(copy->GetComparisonOperator(), e.Node()->GetComparisonOperator());
    EXPECT_EQ(copy->GetOperator(), e.Node()->GetOperator());
    EXPECT_EQ(copy->GetSourceNode() == nullptr, e.Node()->GetSourceNode() == nullptr);
    if (copy->GetSourceNode() != nullptr) {
      EXPECT_EQ(copy->GetSourceNode(), copy->GetChild(0));
    }
    EXPECT_EQ(copy->GetExecutionCount(), 0);
    copyExpression.UpdateExpressionParams();
    e.expression.reset();  // the copy depends on nothing of the original
    TVDBVariant* v = copyExpression.GetValue(true);
    ASSERT_NE(v, nullptr);
    const std::string copied = v->IsNull() ? "N"
                               : v->GetDataType() == bftLogical ? (v->GetAsBoolean() ? "T" : "F")
                                                                 : std::to_string(v->GetAsInt64());
    EXPECT_EQ(copied, value);
  }
}

// A sub-query whose run fails passes the error on and leaves its table unlocked: a component of
// another session can lock it for writing, which the sub-query's read lock refuses.
TEST_F(SubQueryTest, FailedRunUnlocksItsTables) {
  MakeTables({{"u", {Row(1, 1, 0), Row(2, 5, 0)}}});
  auto session = std::make_unique<TVDBSession>(nullptr);
  session->SetSessionName("Other");
  auto otherDatabase = std::make_unique<TVDBDatabase>(nullptr);
  otherDatabase->SetSessionName("Other");
  otherDatabase->SetDatabaseName("db2");
  otherDatabase->SetDatabaseFileName(folder.Name("db.vdb"));
  auto other = TableOf(*otherDatabase, u"u");
  other->SetSessionName("Other");
  other->Open();
  auto writeLock = [&] {
    return RaisedBy([&] {
      other->LockTable(true);
      other->UnlockTable(true);
    }).code;
  };
  // Division by zero in the table operator, and in a grouping operator above it.
  for (const char* text : {"1 IN (SELECT a / b FROM u)", "1 IN (SELECT MAX(a) / MIN(b) FROM u)"}) {
    SCOPED_TRACE(text);
    ParsedExpression e = Expression(text, true);
    EXPECT_EQ(RaisedBy([&] { e.expression->GetResult(); }).code, 30128);
    EXPECT_EQ(writeLock(), 0);
  }
  // A read lock of this session does refuse the other session.
  auto reader = TableOf(*database, u"u");
  reader->Open();
  reader->LockTable(false);
  EXPECT_NE(writeLock(), 0);
  reader->UnlockTable(false);
  reader->Close();
  other->Close();
  other.reset();
  otherDatabase.reset();
  session.reset();
}

}  // namespace
}  // namespace vdb
