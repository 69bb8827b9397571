/*
 * Runs SELECT statements through the fixture and holds the outcome against SQLite's rows over the
 * same seeded tables, against literal row texts, or against error codes. A second path runs
 * nothing: it steps a lexer to the command, lets the statement parse from it and inspects the
 * model that parsing filled. Tests that run queries make their tables first. Rows come back as one
 * string, with commas between columns and semicolons between rows, so results whose order SQL
 * leaves open are sorted before they are compared.
 */
#include "dbengine/statements/VDBSQLSelect.h"

#include <string>

#include <gtest/gtest.h>

#include "dbengine/sql/lexer/VDBLexer.h"
#include "dbengine/statements/VDBSQLUnion.h"
#include "dbengine/statements/VDBStatementTestUtil.h"

namespace vdb {
namespace {

// Adds the seeded tables for the comparison with SQLite; the other tests that run queries use
// small literal tables whose answers can be worked out by hand.
class SelectTest : public StatementFixture {
 protected:
  // Seeded tables t, u, v; the seed and size come from BRV_SEED and BRV_SIZE.
  void MakeSeededTables() {
    const uint32_t seed = EnvNumber("BRV_SEED", 4242);
    const int size = static_cast<int>(EnvNumber("BRV_SIZE", 24));
    // Printed on every run, so that a failure over generated rows can be repeated by setting the
    // same two variables.
    std::printf("seed %u, size %d\n", seed, size);
    // Consecutive seeds give each table its own repeatable rows: with seed 4242, t is built from
    // 4242, u from 4243 and v from 4244.
    MakeTables({{"t", SeededRows(seed, size)}, {"u", SeededRows(seed + 1, size)}, {"v", SeededRows(seed + 2, size)}});
  }
};

// One query for both engines. Entries that leave out the last member are compared as multisets,
// because ordered defaults to false.
struct PeerCase {
  const char* sql;       // the engine's form
  const char* sqlite;    // SQLite's form when it differs, else nullptr
  bool ordered = false;  // compare the sequences (ordered by a unique key), else the multisets
};

// Queries whose rows SQLite gives too, over seeded tables with duplicates and NULLs.
TEST_F(SelectTest, RowsAgreeWithSqlite) {
  MakeSeededTables();
  // A second text is needed where the dialects differ. TOP 3, 2 means three rows starting at row
  // 2, counted from 1, so SQLite gets LIMIT 3 OFFSET 1. An entry may be marked ordered only if its
  // ORDER BY leaves no ties: the query sorting on s adds id as its second key for that reason.
  const PeerCase cases[] = {
      {"SELECT id, a FROM t WHERE a > 2", nullptr},
      {"SELECT id FROM t WHERE a = 1 OR b IS NULL", nullptr},
      {"SELECT id FROM t WHERE b BETWEEN 2 AND 5 AND a IN (1, 3)", nullptr},
      {"SELECT DISTINCT a FROM t", nullptr},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", nullptr},
      {"SELECT a, SUM(b) FROM t GROUP BY a HAVING SUM(b) > 5", nullptr},
      {"SELECT COUNT(*), MAX(b) FROM t", nullptr},
      {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 1000", nullptr},
      {"SELECT id, a + b AS c FROM t WHERE c > 4", "SELECT id, a + b AS c FROM t WHERE a + b > 4"},
      {"SELECT t.id, u.id FROM t, u WHERE t.a = u.a", nullptr},
      {"SELECT t.id, u.id FROM t, u WHERE t.a = u.a AND t.b < u.b", nullptr},
      {"SELECT t.id, u.id FROM t, u WHERE t.id < 4 AND u.id < 4", nullptr},
      {"SELECT t.id, u.id, v.id FROM t, u, v WHERE t.a = u.a AND u.b = v.b", nullptr},
      {"SELECT t.id, u.b FROM t LEFT JOIN u ON t.id = u.id", nullptr},
      {"SELECT t.id, u.b FROM t LEFT OUTER JOIN u ON t.a = u.a AND u.b > 3", nullptr},
      {"SELECT t.id, u.id FROM t RIGHT JOIN u ON t.a = u.a", "SELECT t.id, u.id FROM u LEFT JOIN t ON t.a = u.a"},
      {"SELECT t.id, u.id FROM t INNER JOIN u ON t.b = u.b", nullptr},
      {"SELECT t.id, u.id FROM t CROSS JOIN u WHERE t.id < 3", nullptr},
      {"SELECT t.id, u.id FROM t JOIN u USING (id)", nullptr},
      {"SELECT t.id, u.id, v.id FROM t JOIN u ON t.a = u.a LEFT JOIN v ON u.b = v.b", nullptr},
      // WHERE equalities never become the columns of an outer join: rows failing them go.
      {"SELECT t.id, u.id FROM t LEFT JOIN u ON t.id = u.id WHERE t.b = u.b", nullptr},
      {"SELECT t.id, u.id FROM t LEFT JOIN u ON t.id = u.id WHERE t.a = u.a AND t.id > 2", nullptr},
      {"SELECT t.id, x.c FROM t, (SELECT a, COUNT(*) AS c FROM u GROUP BY a) x WHERE t.a = x.a", nullptr},
      {"SELECT x.id FROM (SELECT id, a FROM t WHERE a > 1) AS x WHERE x.a < 4", nullptr},
      {"SELECT a FROM t UNION SELECT a FROM u", nullptr},
      {"SELECT a FROM t UNION ALL SELECT b FROM u", nullptr},
      {"SELECT a FROM t EXCEPT SELECT a FROM u", nullptr},
      {"SELECT a FROM t MINUS SELECT b FROM u", "SELECT a FROM t EXCEPT SELECT b FROM u"},
      {"SELECT a FROM t INTERSECT SELECT b FROM u", nullptr},
      // INTERSECT binds tighter than UNION (SQLite reads left to right).
      {"SELECT a FROM t UNION SELECT a FROM u INTERSECT SELECT b FROM v",
       "SELECT a FROM t UNION SELECT * FROM (SELECT a FROM u INTERSECT SELECT b FROM v)"},
      {"SELECT a FROM t EXCEPT SELECT a FROM u INTERSECT SELECT b FROM v",
       "SELECT a FROM t EXCEPT SELECT * FROM (SELECT a FROM u INTERSECT SELECT b FROM v)"},
      {"(SELECT a FROM t UNION SELECT a FROM u) INTERSECT SELECT b FROM v",
       "SELECT * FROM (SELECT a FROM t UNION SELECT a FROM u) INTERSECT SELECT b FROM v"},
      {"SELECT id, s FROM t WHERE s IS NOT NULL ORDER BY 2 DESC NOCASE, 1",
       "SELECT id, s FROM t WHERE s IS NOT NULL ORDER BY 2 COLLATE NOCASE DESC, 1", true},
      {"SELECT id, a FROM t ORDER BY t.id DESC", nullptr, true},
      {"SELECT TOP 3 id FROM t ORDER BY id", "SELECT id FROM t ORDER BY id LIMIT 3", true},
      {"SELECT TOP 3, 2 id FROM t ORDER BY id DESC", "SELECT id FROM t ORDER BY id DESC LIMIT 3 OFFSET 1", true},
      {"SELECT id FROM t WHERE a IS NOT NULL UNION SELECT id FROM u WHERE a IS NULL ORDER BY 1",
       nullptr, true},
  };
  // Answers are matched to cases by index, so this list must hold one query per case, in the same
  // order.
  std::vector<std::string> peerQueries;
  for (const PeerCase& c : cases) peerQueries.push_back(c.sqlite != nullptr ? c.sqlite : c.sql);
  const std::vector<std::string> expected = Sqlite(peerQueries);
  // A wrong number of answers is taken as SQLite being absent and skips the whole test; it also
  // keeps the loop below from indexing past the end of expected.
  if (expected.size() != peerQueries.size()) GTEST_SKIP() << "python3 with sqlite3 is not available";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sql);
    // An answer starts with "=" when the query gave rows; otherwise its text is shown as the
    // failure. The marker is cut off with substr(1) before comparing, so an empty result is just
    // "=".
    ASSERT_EQ(expected[i].substr(0, 1), "=") << expected[i];
    std::string rows;
    // Catching the engine's error here, with code 0 meaning none was raised, lets the failure
    // carry its text along with the traced SQL.
    const RaisedError e = RaisedBy([&] { rows = Query(cases[i].sql); });
    ASSERT_EQ(e.code, 0) << e.text;
    // Sorting both sides drops the order but keeps duplicates, so UNION ALL returning a row once
    // too often still fails.
    if (cases[i].ordered) EXPECT_EQ(rows, expected[i].substr(1));
    else EXPECT_EQ(Sorted(rows), Sorted(expected[i].substr(1)));
  }
}

// Sub-queries nest SubQueryNestingLimit levels deep in every form, with or without extra
// parentheses around each level; one level more raises 12553 before anything runs, and so does a
// sub-query inside more than SubQueryParenthesisLimit open parentheses. A text thousands of levels
// deep is refused as quickly. Plain parentheses keep the expression bound (12547).
TEST_F(SelectTest, SubQueryNestingIsBoundedInEveryForm) {
  // A single row with a = 1 makes every form answer "1" at any depth: the scalar form yields one
  // value, and IN and EXISTS hold for that row. A second row would change these answers.
  MakeTables({{"t", {{1, 1, 5, "x"}}}});
  using Level = std::string (*)(const std::string& inner, const std::string& open, const std::string& close);
  // Each entry wraps an inner query in one more level of its form. The lambdas capture nothing,
  // which is what lets them convert to the plain function pointer Level.
  const struct {
    const char* name;
    Level level;
  } forms[] = {
      {"FROM", [](const std::string& in, const std::string& o, const std::string& c) {
         return "SELECT a FROM " + o + in + c + " s";
       }},
      {"scalar", [](const std::string& in, const std::string& o, const std::string& c) {
         return "SELECT " + o + in + c + " FROM t";
       }},
      {"IN", [](const std::string& in, const std::string& o, const std::string& c) {
         return "SELECT a FROM t WHERE a IN " + o + in + c;
       }},
      {"EXISTS", [](const std::string& in, const std::string& o, const std::string& c) {
         return "SELECT a FROM t WHERE EXISTS " + o + in + c;
       }},
  };
  // Builds from the inside out: the innermost query is always the plain SELECT, and each pass
  // wraps the text so far. Two levels of the FROM form give SELECT a FROM (SELECT a FROM (SELECT a
  // FROM t) s) s.
  auto nested = [](Level level, int levels, const std::string& open, const std::string& close) {
    std::string sql = "SELECT a FROM t";
    for (int i = 0; i < levels; ++i) sql = level(sql, open, close);
    return sql;
  };
  for (const auto& form : forms) {
    // The dialect takes extra parentheses around scalar and IN sub-queries only.
    const bool extra = std::string(form.name) == "scalar" || std::string(form.name) == "IN";
    for (const std::string parens : {"(", "((("}) {
      if (parens.size() > 1 && !extra) continue;
      const std::string close(parens.size(), ')');
      SCOPED_TRACE(std::string(form.name) + " " + parens);
      // The pair pins the bound from both sides: the limit itself must still run and give its row,
      // and one level more must be refused.
      EXPECT_EQ(Query(nested(form.level, SubQueryNestingLimit, parens, close)), "1");
      EXPECT_EQ(ErrorOf(nested(form.level, SubQueryNestingLimit + 1, parens, close)).code, 12553);
    }
  }
  EXPECT_EQ(ErrorOf(nested(forms[0].level, 4000, "(", ")")).code, 12553);
  // Parentheses of every level count together: 64 levels of 100 would each stay below the
  // expression bound.
  const std::string hundred(100, '('), hundredClose(100, ')');
  // Three levels are few, but the innermost sub-query stands inside 3 * 100 = 300 open
  // parentheses, so it is the parenthesis count that refuses this text.
  EXPECT_EQ(ErrorOf(nested(forms[1].level, 3, hundred, hundredClose)).code, 12553);
  // The accepted side: substr(1) drops one parenthesis, so the single sub-query stands inside 100
  // + 99 = 199.
  EXPECT_EQ(Query(nested(forms[1].level, 1, hundred + hundred.substr(1), hundredClose + hundredClose.substr(1))), "1");
  // There is no sub-query inside these parentheses, so the expression's own bound answers, with a
  // different code.
  EXPECT_EQ(ErrorOf("SELECT " + std::string(4000, '(') + "a" + std::string(4000, ')') + " FROM t").code, 12547);
}

TEST_F(SelectTest, HavingWithoutGroupingIsRefusedAndWithAnAggregateFiltersTheOneGroup) {
  // The NULL in b matters below: COUNT(*) counts that row, while SUM(b) passes over it.
  MakeTables({{"t", {{1, 1, 5, "x"}, {2, 2, 6, "y"}, {3, 3, std::nullopt, "z"}}}});
  EXPECT_EQ(ErrorOf("SELECT a FROM t HAVING a > 1").code, 12428);
  // A WHERE clause does not stand in for grouping, even when it keeps every row as here.
  EXPECT_EQ(ErrorOf("SELECT id FROM t WHERE a > 0 HAVING b = 5").code, 12428);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t HAVING COUNT(*) > 2"), "3");
  // The one group has a count of 3, which fails > 3, so the result has no row at all rather than a
  // row with 0.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t HAVING COUNT(*) > 3"), "");
  // HAVING may use an aggregate that the select list lacks. MAX(a) is 3, so the group stays, with
  // 5 + 6 = 11.
  EXPECT_EQ(Query("SELECT SUM(b) FROM t HAVING MAX(a) = 3"), "11");
}

TEST_F(SelectTest, FromSubQueryWithQuotesBracketsBackQuotesAndAParameterGivesItsRowsRunAlone) {
  // Row 3 fails the test on s. Row 4 passes it but has a = 4, so only the parameter keeps it out;
  // losing the parameter's value or condition would show.
  MakeTables({{"t", {{1, 1, 5, "it's"}, {2, 2, 6, "b]c"}, {3, 3, 7, "x"}, {4, 4, 8, "it's"}}}});
  queryParams.CreateParam(ftInteger, u"lim", ptInput).SetAsInteger(3);
  const std::string inner = "SELECT [id], `s` FROM t WHERE (s = 'it''s' OR s = 'b]c') AND a < :lim";
  const std::string alone = Query(inner);
  // The literal rows anchor the comparison below, which would also hold if both forms were wrong
  // in the same way.
  EXPECT_EQ(Sorted(alone), Sorted("1,it's;2,b]c"));
  EXPECT_EQ(Sorted(Query("SELECT * FROM (" + inner + ") q")), Sorted(alone));
  EXPECT_EQ(Sorted(Query("SELECT q.id FROM (" + inner + ") AS q WHERE q.id > 1")), Sorted("2"));
  // The sub-query's text: each token after one blank, quoting restored, the closing ")" left out.
  TVDBLexer lexer(platform::Utf8ToUtf16("SELECT * FROM (" + inner + ") q"), nullptr);
  // The lexer must be moved to the command before the statement can parse from it.
  ASSERT_TRUE(lexer.GetNextCommand());
  TVDBSQLSelect select(&lexer, Params(), nullptr, false, false);
  select.Parse();
  ASSERT_EQ(select.FromTables.size(), 1u);
  EXPECT_EQ(select.FromTables[0]->TableType, attSubQuery);
  EXPECT_EQ(select.FromTables[0]->Pseudonym, u"q");
  // The parameter's name comes back quoted, :lim as :'lim', while [id] and `s` keep their own
  // delimiters and the quote inside it''s is doubled again.
  EXPECT_EQ(platform::Utf16ToUtf8(select.FromTables[0]->SubQuerySQL),
            " SELECT [id] , `s` FROM t WHERE ( s = 'it''s' OR s = 'b]c' ) AND a < :'lim'");
}

// Clause parsing: the parsed model of the statement.
TEST_F(SelectTest, ClausesParseIntoTheModel) {
  // Returns the lexer together with the statement, which was given only a raw pointer to it. The
  // lexer comes first in the pair because members are destroyed in reverse order, so the statement
  // goes before it. No tables are needed, since nothing is run.
  auto parse = [&](const std::string& sql) {
    auto lexer = std::make_unique<TVDBLexer>(platform::Utf8ToUtf16(sql), nullptr);
    // EXPECT rather than ASSERT, because an ASSERT can only be used in a function returning void.
    EXPECT_TRUE(lexer->GetNextCommand());
    auto select = std::make_unique<TVDBSQLSelect>(lexer.get(), Params(), nullptr, false, false);
    select->Parse();
    return std::make_pair(std::move(lexer), std::move(select));
  };
  {
    auto [lexer, s] = parse("SELECT DISTINCT TOP 5, 2 t.*, a x, b AS \"y z\", a + 1 INTO MEMORY m FROM db.t1 r");
    EXPECT_TRUE(s->Distinct);
    // In TOP 5, 2 the row count comes first and the number of the first row second.
    EXPECT_EQ(s->TopRowCount, 5);
    EXPECT_EQ(s->FirstRowNo, 2);
    ASSERT_EQ(s->SelectList.size(), 4u);
    // For t.* the flag is set on the item, with its table name; a bare * sets the statement's own
    // AllFields instead, as in the join case below.
    EXPECT_TRUE(s->SelectList[0].AllFields);
    EXPECT_EQ(s->SelectList[0].TableName, u"t");
    EXPECT_EQ(s->SelectList[1].Pseudonym, u"x");
    EXPECT_EQ(s->SelectList[2].Pseudonym, u"y z");
    EXPECT_TRUE(s->SelectList[3].IsExpression);
    EXPECT_EQ(s->GetIntoTable(), u"m");
    EXPECT_TRUE(s->GetIntoMemory());
    ASSERT_EQ(s->FromTables.size(), 1u);
    EXPECT_EQ(s->FromTables[0]->DatabaseName, "db");
    EXPECT_EQ(s->FromTables[0]->TableName, u"t1");
    EXPECT_EQ(s->FromTables[0]->Pseudonym, u"r");
  }
  {
    auto [lexer, s] = parse("SELECT a FROM t ORDER BY 2 DESC NOCASE, t.a, b ASC");
    ASSERT_EQ(s->GetOrderBySpecsCount(), 3);
    const auto& o = s->GetOrderBySpecs();
    EXPECT_EQ(o[0].ColumnNumber, 2);
    EXPECT_TRUE(o[0].Descending);
    EXPECT_TRUE(o[0].CaseInsensitive);
    EXPECT_EQ(o[1].TableName, u"t");
    EXPECT_EQ(o[1].ColumnName, u"a");
    // -1 marks an item given by name rather than by position.
    EXPECT_EQ(o[1].ColumnNumber, -1);
    // DESC and NOCASE belong to the item they follow, so those of the first item must not carry
    // over to this one.
    EXPECT_FALSE(o[2].Descending);
    EXPECT_FALSE(o[2].CaseInsensitive);
  }
  {
    // Joins right after a join's right table nest into it; ON or USING closes a join, so the next one
    // takes the whole as its left side.
    auto [lexer, s] = parse("SELECT * FROM t NATURAL JOIN u LEFT OUTER JOIN v USING (id, a) CROSS JOIN w");
    EXPECT_TRUE(s->AllFields);
    ASSERT_EQ(s->FromTables.size(), 1u);
    // The expected tree is t NATURAL JOIN ((u LEFT JOIN v USING (id, a)) CROSS JOIN w). LEFT
    // directly follows u and so nests on the right of NATURAL; USING then closes it, and CROSS
    // takes that closed join as its left side.
    const TVDBTableReference& top = *s->FromTables[0];
    EXPECT_EQ(top.TableType, attJoinedTable);
    EXPECT_TRUE(top.NaturalJoin);
    EXPECT_EQ(top.LeftTable->TableName, u"t");
    const TVDBTableReference& cross = *top.RightTable;
    EXPECT_EQ(cross.JoinType, ajtCross);
    EXPECT_EQ(cross.RightTable->TableName, u"w");
    const TVDBTableReference& left = *cross.LeftTable;
    EXPECT_EQ(left.JoinType, ajtLeftOuter);
    ASSERT_NE(left.UsingFields, nullptr);
    EXPECT_EQ(left.UsingFields->GetCount(), 2);
    EXPECT_EQ(left.LeftTable->TableName, u"u");
    EXPECT_EQ(left.RightTable->TableName, u"v");
  }
  {
    auto [lexer, s] = parse("SELECT * FROM t JOIN u ON t.a = u.a JOIN v ON u.b = v.b");
    // Here ON closes the first join before the second starts, so the tree leans left: (t JOIN u)
    // JOIN v, with the second ON condition kept at the top.
    const TVDBTableReference& top = *s->FromTables[0];
    EXPECT_EQ(top.RightTable->TableName, u"v");
    EXPECT_EQ(top.LeftTable->RightTable->TableName, u"u");
    EXPECT_NE(top.SearchCondition, nullptr);
  }
  {
    // GET TABLES fills the same model as a SELECT * over the system table TABLES, and the number
    // becomes its single ORDER BY column.
    auto [lexer, s] = parse("GET TABLES 3");
    EXPECT_TRUE(s->AllFields);
    ASSERT_EQ(s->FromTables.size(), 1u);
    EXPECT_TRUE(s->FromTables[0]->SystemTable);
    EXPECT_EQ(s->FromTables[0]->TableName, u"TABLES");
    ASSERT_EQ(s->GetOrderBySpecsCount(), 1);
    EXPECT_EQ(s->GetOrderBySpecs()[0].ColumnNumber, 3);
  }
  {
    // Without a number the order falls back to column 1.
    auto [lexer, s] = parse("GET TABLES");
    EXPECT_EQ(s->GetOrderBySpecs()[0].ColumnNumber, 1);
  }
}

TEST_F(SelectTest, GetTablesListsTheTablesSortedByName) {
  // Created out of alphabetical order, so that a list in creation order would not pass.
  MakeTables({{"zeta", {}}, {"alpha", {}}, {"mid", {}}});
  // The first column of each row, in the result's order.
  const std::string rows = Query("GET TABLES");
  std::vector<std::string> names;
  size_t start = 0;
  while (start < rows.size()) {
    const size_t end = rows.find(';', start);
    // The last row has no semicolon after it, so npos takes the rest of the text and the loop ends
    // below.
    const std::string row = rows.substr(start, end == std::string::npos ? std::string::npos : end - start);
    names.push_back(row.substr(0, row.find(',')));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "mid", "zeta"}));
}

// One text that must fail with the given code. The message is optional and needs to give only the
// beginning of the error's text.
struct ErrorCase {
  const char* sql;
  int32_t code;
  const char* message = nullptr;  // the start of the text, when checked
};

TEST_F(SelectTest, GrammarErrorsGiveTheirCodes) {
  MakeTables({{"t", {{1, 1, 1, "a"}}}, {"u", {{1, 1, 1, "a"}}}});
  // Columns in the messages count from 1 and point at the offending token's first character: in
  // SELECT a b c, b is taken as the pseudonym of a, so c at column 12 stands where FROM should.
  // The last entry is well formed and fails only for its HAVING without grouping.
  const ErrorCase cases[] = {
      {"CREATE SCHEMA x", 30147},
      {"CREATE", 30148},
      {"t", 30154},
      {"SELECT a FROM t INTO x", 11337, "INTO clause should be before FROM, line 1, column 17"},
      {"SELECT a FROM t GROUP BY a + 1", 10409},
      {"SELECT a FROM t GROUP a", 30185, "Token 'BY' expected, but 'a' found at line 1, column 23"},
      {"SELECT a FROM t GROUP BY a, 1", 10410},
      {"GET VIEWS", 11978, "Token 'TABLES' expected, but 'VIEWS' found at line 1, column 5"},
      {"SELECT TOP x a FROM t", 30158},
      {"SELECT TOP 1, x a FROM t", 30159},
      {"SELECT a AS , b FROM t", 30162},
      {"SELECT FROM t", 30164, "Field list expected, but 'FROM' found at line 1, column 8"},
      {"SELECT a, FROM t", 30163},
      {"SELECT a INTO , x FROM t", 30165},
      {"SELECT a b c", 30184, "Token 'FROM' expected, but 'c' found at line 1, column 12"},
      {"SELECT a FROM ,", 30180},
      {"SELECT a FROM t, ,", 30181},
      {"SELECT a FROM (SELECT a FROM t) AS ,", 11659},
      {"SELECT a FROM t AS ,", 30177},
      {"SELECT a FROM t CROSS u", 30168},
      {"SELECT a FROM t NATURAL u", 30169},
      {"SELECT a FROM t INNER u", 30170},
      {"SELECT a FROM t LEFT u", 30171},
      {"SELECT a FROM t RIGHT u", 30172},
      {"SELECT a FROM t FULL u", 30173},
      {"SELECT a FROM t LEFT OUTER u", 30174},
      {"SELECT a FROM t INNER WHERE", 30175},
      {"SELECT a FROM t JOIN", 30161},
      {"SELECT a FROM t JOIN ,", 30176},
      {"SELECT a FROM t JOIN u USING a", 30167},
      {"SELECT a FROM t JOIN u USING ()", 10408},
      {"SELECT a FROM t JOIN u USING (a, )", 10406},
      {"SELECT a FROM t ORDER a", 30188},
      {"SELECT a FROM t ORDER BY", 30191},
      {"SELECT a FROM t ORDER BY a,", 30190},
      {"SELECT a FROM t ORDER BY a, :p", 30189},
      {"SELECT a FROM t ORDER BY :p", 30187},
      {"SELECT a FROM t ORDER BY t.,", 30186},
      {"SELECT a FROM t ORDER BY INDEX ,", 11244},
      {"SELECT a FROM t UNION CORRESPONDING BY a", 30193},
      {"SELECT a FROM t UNION x", 30194},
      {"SELECT a FROM t HAVING a > 1", 12428},
  };
  // EXPECT keeps the loop going, so one run reports every wrong code; the SQL is added to each
  // failure to tell the cases apart.
  for (const ErrorCase& c : cases) {
    const RaisedError e = ErrorOf(c.sql);
    EXPECT_EQ(e.code, c.code) << c.sql << ": " << e.text;
    if (c.message != nullptr) {
      // rfind with position 0 can match only at the start, so 0 means that the text begins with
      // the message.
      EXPECT_EQ(e.text.rfind(c.message, 0), 0u) << c.sql << ": " << e.text;
    }
  }
}

}  // namespace
}  // namespace vdb
