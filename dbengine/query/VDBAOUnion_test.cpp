// The set operator: hand-built trees over small tables (UNION [ALL], INTERSECT [ALL], EXCEPT [ALL],
// also under hash collisions), column matching (by position, CORRESPONDING [BY]) and its errors, the
// types and sizes of the result columns, and seeded tables checked against SQLite.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/query/VDBAOUnion.h"
#include "dbengine/query/VDBFields.h"
#include "dbengine/query/VDBQueryTestUtil.h"
#include "dbengine/sql/lexer/VDBSqlTestUtil.h"

namespace vdb {
namespace {

class AOUnionTest : public QueryFixture {
 protected:
  // A table operator over table selecting columns ("name" or "name AS alias"), filtered by filter.
  static std::unique_ptr<TVDBAOTable> Select(TVDBDatabase& database, const std::string& table,
                                             const std::vector<std::string>& columns, const std::string& filter = "") {
    static int aliases = 0;
    auto ao = TableAO(database, platform::Utf8ToUtf16(table), false,
                      platform::Utf8ToUtf16(table + "_" + std::to_string(++aliases)));
    if (!filter.empty()) ao->SetFilter(Parse(filter));
    std::vector<TVDBSelectListItem> items;
    for (const std::string& column : columns) {
      const size_t as = column.find(" AS ");
      items.push_back(as == std::string::npos ? Field(column) : Field(column.substr(0, as), column.substr(as + 4)));
    }
    if (!items.empty()) ao->SetResultFields(items, false);
    return ao;
  }
  template <typename L, typename R>
  static std::unique_ptr<TVDBAOUnion> SetOp(std::unique_ptr<L> left, std::unique_ptr<R> right,
                                            TVDBUnionType type, bool all, bool corresponding = false,
                                            const TVDBFields* by = nullptr) {
    return std::make_unique<TVDBAOUnion>(nullptr, nullptr, left.release(), right.release(), type, corresponding, !all,
                                         by);
  }
  // Column values of table "n" (one integer column a; nullopt is NULL).
  void MakeA(TVDBDatabase& database, const String& name, const std::vector<std::optional<int32_t>>& values) {
    std::vector<QueryRow> rows;
    for (size_t i = 0; i < values.size(); ++i) rows.push_back({static_cast<int32_t>(i + 1), values[i], 0, "x"});
    MakeT(database, rows, name);
  }
};

const char* OpName(TVDBUnionType type, bool all) {
  static const char* const names[2][3] = {{"UNION", "INTERSECT", "EXCEPT"}, {"UNION ALL", "INTERSECT ALL", "EXCEPT ALL"}};
  return names[all ? 1 : 0][type];
}

// The operations over small one-column tables, with the real row hash and with every hash equal (the
// rows must still be told apart by their values).
TEST_F(AOUnionTest, SetOperationsOnSmallTables) {
  auto database = MemoryDatabase();
  MakeA(*database, u"e", {});
  MakeA(*database, u"p", {1, 2});
  MakeA(*database, u"l", {1, 1, 1, 2, 3});     // 5 rows
  MakeA(*database, u"r", {1, 2, 2});           // 3 rows
  MakeA(*database, u"l3", {1, 1, 2});          // 3 rows: a tie with r
  MakeA(*database, u"x", {3, 1, 2, 3, 1});     // EXCEPT's left side
  MakeA(*database, u"y", {1, 5});
  MakeA(*database, u"n1", {std::nullopt, 1, std::nullopt});
  MakeA(*database, u"n2", {std::nullopt, 2});
  struct Case {
    const char* left;
    TVDBUnionType type;
    bool all;
    const char* right;
    const char* rows;
    bool ordered;  // the rows in this order; else as a multiset
  };
  const Case cases[] = {
      {"e", autUnion, true, "p", "1;2", true},
      {"e", autUnion, true, "e", "", true},
      {"p", autUnion, true, "e", "1;2", true},
      {"p", autUnion, true, "r", "1;2;1;2;2", true},  // left rows, then right rows
      {"l", autUnion, false, "r", "1;2;3", false},
      {"e", autUnion, false, "l", "1;2;3", false},
      {"l", autIntersect, false, "e", "", true},
      {"e", autIntersect, false, "r", "", true},
      {"l", autIntersect, true, "e", "", true},
      {"l", autIntersect, false, "r", "1;2", false},
      {"r", autIntersect, false, "l", "1;2", false},
      // INTERSECT ALL returns every copy from the scanned side, the one with more rows (the right
      // one on a tie).
      {"l", autIntersect, true, "r", "1;1;1;2", true},
      {"r", autIntersect, true, "l", "1;1;1;2", true},
      {"l3", autIntersect, true, "r", "1;2;2", true},
      {"r", autIntersect, true, "l3", "1;1;2", true},
      {"l", autExcept, false, "e", "1;2;3", false},
      {"l", autExcept, true, "e", "1;1;1;2;3", true},
      {"e", autExcept, false, "r", "", true},
      // EXCEPT ALL keeps every copy of a left row absent on the right and drops every copy of one
      // found there.
      {"x", autExcept, true, "y", "3;2;3", true},
      {"x", autExcept, false, "y", "2;3", false},
      {"y", autExcept, true, "x", "5", true},
      // NULL counts as equal to NULL.
      {"n1", autUnion, false, "n2", "1;2;N", false},
      {"n1", autIntersect, true, "n2", "N;N", true},
      {"n1", autExcept, true, "n2", "1", true},
      {"n2", autExcept, false, "n1", "2", true},
  };
  struct Hash {
    const char* what;
    uint32_t (*hook)(uint32_t);
  };
  for (const Hash& hash : {Hash{"real hash", nullptr}, Hash{"every hash equal", [](uint32_t) { return 7u; }}}) {
    SCOPED_TRACE(hash.what);
    TVDBRecordComparison::HashOverride = hash.hook;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.left) + " " + OpName(c.type, c.all) + " " + c.right);
      auto ao = SetOp(Select(*database, c.left, {"a"}), Select(*database, c.right, {"a"}), c.type, c.all);
      ao->Execute(true);
      const std::string got = RowsOf(*ao->GetResultDataset());
      if (c.ordered) EXPECT_EQ(got, c.rows);
      else EXPECT_EQ(Sorted(got), Sorted(c.rows));
    }
    TVDBRecordComparison::HashOverride = nullptr;
  }
}

// A set operator as the child of another; the result ordered by a column.
TEST_F(AOUnionTest, NestedOperatorsAndOrdering) {
  auto database = MemoryDatabase();
  MakeA(*database, u"p", {1, 2});
  MakeA(*database, u"r", {1, 2, 2});
  MakeA(*database, u"l3", {1, 1, 2});
  MakeA(*database, u"y", {1, 5});
  auto a = [&](const char* table) { return Select(*database, table, {"a"}); };
  // (p UNION ALL r) has 5 rows: it is scanned and each of its rows is found in l3.
  auto intersect = SetOp(SetOp(a("p"), a("r"), autUnion, true), a("l3"), autIntersect, true);
  intersect->Execute(true);
  EXPECT_EQ(RowsOf(*intersect->GetResultDataset()), "1;2;1;2;2");
  auto except = SetOp(a("y"), SetOp(a("p"), a("r"), autUnion, false), autExcept, false);
  except->SetOrderBy({By("a", true)}, 1, String());
  except->Execute(true);
  EXPECT_EQ(RowsOf(*except->GetResultDataset()), "5");
  auto ordered = SetOp(a("r"), a("y"), autUnion, true);
  ordered->SetOrderBy({By("a", true)}, 1, String());
  ordered->Execute(true);
  EXPECT_EQ(RowsOf(*ordered->GetResultDataset()), "5;2;2;1;1");
}

TEST_F(AOUnionTest, ColumnsMatchByPositionOrByName) {
  auto database = MemoryDatabase();
  MakeT(*database, {{1, 10, 20, "p"}, {2, 11, 21, "q"}}, u"t");
  MakeT(*database, {{3, 10, 20, "p"}, {4, 12, 22, "r"}}, u"u");
  auto by = [](std::vector<std::string> names) {
    auto list = std::make_shared<TVDBFields>();
    for (const std::string& name : names) list->Append(QueryFixture::Field(name));
    return list;
  };
  struct Case {
    const char* what;
    std::vector<std::string> left, right;
    bool corresponding;
    std::shared_ptr<TVDBFields> byList;
    std::vector<String> names;
    const char* rows;  // UNION ALL, in order
  };
  const Case cases[] = {
      {"3 columns against 2 give 2", {"a", "b", "s"}, {"id", "a"}, false, nullptr, {u"a", u"b"}, "10,20;11,21;3,10;4,12"},
      {"2 columns against 3 give 2", {"s", "id"}, {"s", "a", "b"}, false, nullptr, {u"s", u"id"}, "p,1;q,2;p,10;r,12"},
      {"names from the left side", {"a AS x"}, {"b AS y"}, false, nullptr, {u"x"}, "10;11;20;22"},
      // Without BY, names match without regard to case, in the left side's order; b has no namesake.
      {"CORRESPONDING", {"a", "b", "s"}, {"s AS S", "id AS A"}, true, nullptr, {u"a", u"s"}, "10,p;11,q;3,p;4,r"},
      {"CORRESPONDING BY", {"a", "b", "s"}, {"s", "b", "a"}, true, by({"S", "zz", "a"}), {u"s", u"a"},
       "p,10;q,11;p,10;r,12"},
      {"CORRESPONDING BY, a name missing on the right", {"a", "b"}, {"a", "id AS b2"}, true, by({"b", "a"}), {u"a"},
       "10;11;10;12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ao = SetOp(Select(*database, "t", c.left), Select(*database, "u", c.right), autUnion, true, c.corresponding,
                    c.byList.get());
    ao->Execute(true);
    EXPECT_EQ(FieldNames(*ao->GetResultDataset()), c.names);
    EXPECT_EQ(RowsOf(*ao->GetResultDataset()), c.rows);
  }
}

TEST_F(AOUnionTest, MatchingErrors) {
  auto database = MemoryDatabase();
  MakeT(*database, {{1, 10, 20, "p"}}, u"t");
  const std::regex noColumns(
      "Error in executing SELECT statement \\(UnionType = 2\\): ClassName = TVDBAOUnion, (Left|Right)AO\\.ClassName = "
      "TVDBAOTable, (Left|Right)AO = [0-9A-F]{8} - Native error: (11985|11986)");
  struct Case {
    const char* what;
    std::vector<std::string> left, right;  // empty: no select list
    bool corresponding;
    bool emptyBy;
    int32_t code;
    const char* side;  // of 11985 / 11986
  };
  const Case cases[] = {
      {"left child without result columns", {}, {"a"}, false, false, 11985, "Left"},
      {"right child without result columns", {"a"}, {}, false, false, 11986, "Right"},
      {"an empty BY list", {"a"}, {"a"}, true, true, 10337, nullptr},
      {"no common name", {"a", "b"}, {"s", "id"}, true, false, 10339, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TVDBFields empty;
    try {
      SetOp(Select(*database, "t", c.left), Select(*database, "t", c.right), autExcept, false, c.corresponding,
            c.emptyBy ? &empty : nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError, c.code);
      const std::string text = platform::Utf16ToUtf8(e.Message());
      if (c.side != nullptr) {
        EXPECT_TRUE(std::regex_match(text, noColumns)) << text;
        EXPECT_NE(text.find(std::string(c.side) + "AO ="), std::string::npos) << text;
      } else {
        EXPECT_EQ(text, "Empty field list, item count = 0 - Native error: " + std::to_string(c.code));
      }
    }
  }
}

// The first column's values as text (bytes in hexadecimal), separated by ";".
std::string ValuesOf(TVDBDataSet& result) {
  TVDBVariant value;
  std::string texts;
  bool first = true;
  for (result.First(); !result.GetEof(); result.Next()) {
    result.GetFieldValue(value, 0, false, true);
    if (!first) texts += ';';
    first = false;
    if (value.IsNull()) {
      texts += 'N';
    } else if (value.GetDataType() == bftBytes) {
      for (int32_t i = 0; i < value.GetDataSize(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<const uint8_t*>(value.GetPData())[i]);
        texts += hex;
      }
    } else {
      texts += platform::Utf16ToUtf8(value.GetAsWideString());
    }
    value.SetNull();
  }
  return texts;
}

// The result column's type and size for pairs of column types, and the rows: values are compared in
// the column's type; a pair that would be dropped raises 30044 instead.
TEST_F(AOUnionTest, PairTypesAndSizes) {
  auto database = MemoryDatabase();
  TVDBFieldDefs fields;
  AddTestField(fields, u"i", aftInteger);
  AddTestField(fields, u"si", aftSmallint);
  AddTestField(fields, u"dbl", aftDouble);
  AddTestField(fields, u"d", aftDate);
  AddTestField(fields, u"bo", aftBoolean);
  AddTestField(fields, u"s", aftString, 4);
  AddTestField(fields, u"s20", aftString, 20);
  AddTestField(fields, u"ws", aftWideString, 6);
  AddTestField(fields, u"m", aftMemo);
  AddTestField(fields, u"m2", aftMemo);
  AddTestField(fields, u"bl", aftBlob);
  AddTestField(fields, u"bl2", aftBlob);
  AddTestField(fields, u"by", aftBytes, 4);
  AddTestField(fields, u"by2", aftBytes, 4);
  CreateTable(*database, u"ty", fields);
  {
    auto table = TableOf(*database, u"ty");
    table->Open();
    table->Append();
    table->FieldByName(u"i").SetAsInteger(1);
    table->FieldByName(u"si").SetAsInteger(1);
    table->FieldByName(u"dbl").SetAsFloat(1.5);
    table->FieldByName(u"d").SetAsDateTime(2.0);
    table->FieldByName(u"bo").SetAsBoolean(true);
    for (const char16_t* name : {u"s", u"s20", u"ws", u"m", u"m2", u"bl"}) table->FieldByName(name).SetAsString(u"ab");
    table->FieldByName(u"bl2").SetAsString(u"cd");
    for (const char16_t* name : {u"by", u"by2"}) table->FieldByName(name).SetValue(TOleVariant::ByteArray({1, 2, 3, 4}));
    table->Post();
    table->Close();
  }
  struct Case {
    const char* left;
    const char* right;
    TVDBUnionType type;
    bool all;
    TVDBAdvancedFieldType resultType;  // aftUnknown: 30044 expected
    int32_t size;
    const char* rows;  // the texts of the result's values
    const char* error = nullptr;
  };
  const char* const memo = "Cannot compare Incompatible DataTypes: 'MEMO' and 'MEMO' - Native error: 30044";
  const char* const blob = "Cannot compare Incompatible DataTypes: 'BLOB' and 'BLOB' - Native error: 30044";
  const char* const bytes = "Cannot compare Incompatible DataTypes: 'BYTES' and 'BYTES' - Native error: 30044";
  const Case cases[] = {
      // INTEGER 1 and SMALLINT 1 are one value.
      {"i", "si", autUnion, false, aftInteger, 0, "1"},
      {"si", "i", autUnion, false, aftInteger, 0, "1"},
      {"i", "si", autUnion, true, aftInteger, 0, "1;1"},
      {"si", "i", autIntersect, false, aftInteger, 0, "1"},
      {"i", "si", autExcept, true, aftInteger, 0, ""},
      // 1 and 1.5 stay apart: the pair takes the type that holds both.
      {"i", "dbl", autUnion, false, aftDouble, 0, "1;1.5"},
      {"i", "dbl", autIntersect, false, aftDouble, 0, ""},
      {"i", "d", autUnion, true, aftDate, 0, "0001-01-01;1900-01-01"},
      {"d", "bo", autUnion, true, aftUnknown, 0, "",
       "Cannot compare Incompatible DataTypes: 'DATE' and 'LOGICAL' - Native error: 30044"},
      {"bo", "d", autIntersect, false, aftUnknown, 0, "",
       "Cannot compare Incompatible DataTypes: 'LOGICAL' and 'DATE' - Native error: 30044"},
      // Memo pairs: UNION compares them as text; INTERSECT and EXCEPT do not take them.
      {"m", "m2", autUnion, false, aftMemo, 0, "ab"},
      {"m", "m2", autUnion, true, aftMemo, 0, "ab;ab"},
      {"m", "m2", autIntersect, false, aftUnknown, 0, "", memo},
      {"m", "m2", autExcept, true, aftUnknown, 0, "", memo},
      // UNION ALL keeps BLOB and byte pairs of one type; the others compare and refuse them.
      {"bl", "bl2", autUnion, true, aftBlob, 0, "ab;cd"},
      {"bl", "bl2", autUnion, false, aftUnknown, 0, "", blob},
      {"bl", "bl2", autIntersect, true, aftUnknown, 0, "", blob},
      {"by", "by2", autUnion, true, aftBytes, 4, "01020304;01020304"},
      {"by", "by2", autUnion, false, aftUnknown, 0, "", bytes},
      // A text column on the left and a memo on the right: kept everywhere, with the left type.
      {"s", "m", autUnion, true, aftString, 4, "ab;ab"},
      {"s", "m", autUnion, false, aftString, 4, "ab"},
      {"s", "m", autIntersect, false, aftString, 4, "ab"},
      {"s", "m", autExcept, false, aftString, 4, ""},
      // Sizes take the larger side; 8-bit and wide text give wide text.
      {"s", "s20", autUnion, false, aftString, 20, "ab"},
      {"s20", "s", autIntersect, false, aftString, 20, "ab"},
      {"s", "ws", autUnion, false, aftWideString, 6, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " " + OpName(c.type, c.all) + " " + c.right);
    std::unique_ptr<TVDBAOUnion> ao;
    try {
      ao = SetOp(Select(*database, "ty", {c.left}), Select(*database, "ty", {c.right}), c.type, c.all);
      EXPECT_EQ(c.error, nullptr);
    } catch (const EVDBException& e) {
      ASSERT_NE(c.error, nullptr) << platform::Utf16ToUtf8(e.Message());
      EXPECT_EQ(platform::Utf16ToUtf8(e.Message()), c.error);
      continue;
    }
    EXPECT_EQ(ao->GetFieldType(0), c.resultType);
    ao->Execute(true);
    TVDBDataSet& result = *ao->GetResultDataset();
    const TVDBFieldDef* def = result.GetHandle()->GetVisibleFieldDefs()->GetDef(0);
    EXPECT_EQ(def->GetAdvancedFieldType(), c.resultType);
    if (c.size > 0) {
      EXPECT_EQ(def->GetFieldSize(), c.size);
    }
    EXPECT_EQ(Sorted(ValuesOf(result)), Sorted(c.rows));
  }
}

// ---- SQLite as peer -------------------------------------------------------------------------------

// Small integers with duplicates and NULLs, lower-case texts of letters and digits (never empty).
std::vector<QueryRow> PeerRows(std::mt19937& random, int count, int firstId) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  std::vector<QueryRow> rows;
  for (int i = 0; i < count; ++i) {
    QueryRow r;
    r.id = firstId + i;
    if (pick(7) != 0) r.a = pick(5);
    if (pick(7) != 0) r.b = pick(6);
    if (pick(7) != 0) r.s = std::string(1, "ab1"[pick(3)]);
    rows.push_back(r);
  }
  return rows;
}

TEST_F(AOUnionTest, SeededTablesAgreeWithSQLite) {
  const uint32_t seed = RandomTestSeed("AOUnionTest.SeededTablesAgreeWithSQLite");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const int count = 40 * RandomTestScale();
  const std::vector<QueryRow> t = PeerRows(random, count, 1), u = PeerRows(random, count, count + 1);
  auto database = MemoryDatabase();
  MakeT(*database, t, u"t");
  MakeT(*database, u, u"u");
  std::string input;
  for (const auto& [name, rows] : {std::pair{"t", &t}, std::pair{"u", &u}}) {
    input += std::string("sql|CREATE TABLE ") + name + " (id INTEGER, a INTEGER, b INTEGER, s TEXT)\n";
    for (const QueryRow& r : *rows) {
      auto v = [](const auto& o) { return o ? std::to_string(*o) : std::string("NULL"); };
      input += std::string("sql|INSERT INTO ") + name + " VALUES (" + std::to_string(r.id) + ", " + v(r.a) + ", " +
               v(r.b) + ", " + (r.s ? "'" + *r.s + "'" : "NULL") + ")\n";
    }
  }
  struct Side {
    const char* table;
    std::vector<std::string> columns;
    const char* filter;
  };
  struct Case {
    Side left;
    TVDBUnionType type;
    bool all;
    Side right;
    const char* peerSql;  // nullptr: the SELECTs joined by the operation
  };
  const Case cases[] = {
      {{"t", {"a", "s"}, ""}, autUnion, false, {"u", {"a", "s"}, ""}, nullptr},
      {{"t", {"a", "s"}, ""}, autUnion, true, {"u", {"a", "s"}, ""}, nullptr},
      {{"t", {"a", "b"}, "b > 1"}, autUnion, false, {"t", {"b", "a"}, "a < 3"}, nullptr},
      {{"u", {"a"}, ""}, autUnion, true, {"t", {"b"}, "s IS NOT NULL"}, nullptr},
      {{"t", {"a", "b"}, ""}, autIntersect, false, {"u", {"a", "b"}, ""}, nullptr},
      {{"t", {"s", "a"}, "b < 4"}, autIntersect, false, {"u", {"s", "a"}, ""}, nullptr},
      {{"t", {"b"}, "a > 2"}, autIntersect, false, {"u", {"b"}, "a < 4"}, nullptr},
      {{"t", {"a", "s"}, ""}, autExcept, false, {"u", {"a", "s"}, ""}, nullptr},
      {{"u", {"s", "b"}, "a IS NOT NULL"}, autExcept, false, {"t", {"s", "b"}, "b > 2"}, nullptr},
      {{"t", {"a"}, ""}, autExcept, false, {"t", {"a"}, "b > 2"}, nullptr},
      // Three columns against two: the result has the first two (SQLite refuses the statement).
      {{"t", {"a", "b", "s"}, ""}, autUnion, true, {"u", {"a", "b"}, ""}, "SELECT a, b FROM t UNION ALL SELECT a, b FROM u"},
      {{"t", {"a", "b", "s"}, ""}, autExcept, false, {"u", {"a", "b"}, ""}, "SELECT a, b FROM t EXCEPT SELECT a, b FROM u"},
  };
  auto sql = [](const Side& side) {
    std::string text = "SELECT ";
    for (size_t i = 0; i < side.columns.size(); ++i) text += (i > 0 ? ", " : "") + side.columns[i];
    text += std::string(" FROM ") + side.table;
    if (*side.filter != 0) text += std::string(" WHERE ") + side.filter;
    return text;
  };
  std::vector<std::string> statements;
  for (const Case& c : cases) {
    const std::string joined = sql(c.left) + " " + OpName(c.type, c.all) + " " + sql(c.right);
    statements.push_back(joined);
    input += "query|" + joined + "\n";
    if (c.peerSql != nullptr) input += std::string("query|") + c.peerSql + "\n";
  }
  const std::vector<std::string> expected = PythonOutputLinesForInput("sqlite_statements.py", input);
  size_t line = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(statements[i]);
    ASSERT_LT(line, expected.size()) << "python3 with sqlite3 is needed";
    std::string want = expected[line++];
    if (c.peerSql != nullptr) {
      EXPECT_EQ(want[0], '!') << "SQLite took a statement it is expected to refuse";
      ASSERT_LT(line, expected.size());
      want = expected[line++];
    }
    ASSERT_EQ(want[0], '=') << want;
    auto ao = SetOp(Select(*database, c.left.table, c.left.columns, c.left.filter),
                    Select(*database, c.right.table, c.right.columns, c.right.filter), c.type, c.all);
    ao->Execute(true);
    EXPECT_EQ(Sorted(RowsOf(*ao->GetResultDataset())), Sorted(want.substr(1)));
  }
  EXPECT_EQ(line, expected.size());
}

}  // namespace
}  // namespace vdb
