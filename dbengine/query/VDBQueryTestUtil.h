// Helpers of the relational operator tests: the components started in a folder of their own, the
// table t(id, a, b, s) (or any table) made and filled through a table component, conditions and
// select-list items parsed from SQL text, a result dataset read back as text rows, and seeded rows of t
// with the Python SQLite oracles (testdata/*.py) as their peers.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/query/VDBAOTable.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/lexer/VDBLexer.h"
#include "dbengine/sql/lexer/VDBSqlTestUtil.h"

namespace vdb {

struct QueryRow {
  int32_t id = 0;
  std::optional<int32_t> a, b;
  std::optional<std::string> s;
};

// The output lines of testdata/<script> run over input (the SQLite oracles of the operator tests);
// empty when python3 could not run it.
inline std::vector<std::string> RunPythonPeer(const std::string& script, const std::string& input) {
  return PythonOutputLinesForInput(script, input);
}

class QueryFixture : public ComponentsFixture {
 protected:
  // A condition or value expression parsed from text (parameters from params).
  static std::unique_ptr<TVDBExpression> Parse(const std::string& text, bool boolean = true,
                                               TVDBSQLParams* params = nullptr) {
    TVDBLexer lexer(platform::Utf8ToUtf16(text), params);
    EXPECT_TRUE(lexer.GetNextCommand());
    auto expression = std::make_unique<TVDBExpression>(nullptr, params);
    if (boolean) expression->ParseForBooleanExpression(&lexer);
    else expression->ParseForValueExpression(&lexer);
    return expression;
  }
  static TVDBSelectListItem Field(const std::string& name, const std::string& alias = "", const std::string& table = "") {
    TVDBSelectListItem item;
    item.FieldName = platform::Utf8ToUtf16(name);
    item.Pseudonym = platform::Utf8ToUtf16(alias);
    item.TableName = platform::Utf8ToUtf16(table);
    return item;
  }
  // The item takes the expression; the caller's list must free it unless an operator took it.
  static TVDBSelectListItem Expr(const std::string& text, const std::string& alias = "") {
    TVDBSelectListItem item;
    item.IsExpression = true;
    item.ValueExpr = Parse(text, false).release();
    item.Pseudonym = platform::Utf8ToUtf16(alias);
    return item;
  }
  static TVDBSortSpecification By(const std::string& column, bool descending = false, int32_t number = -1) {
    TVDBSortSpecification spec;
    spec.ColumnName = platform::Utf8ToUtf16(column);
    spec.Descending = descending;
    spec.ColumnNumber = number;
    return spec;
  }
  // A table operator over a table of database (live when asked).
  static std::unique_ptr<TVDBAOTable> TableAO(TVDBDatabase& database, const String& table, bool requestLive,
                                              const String& alias = String()) {
    return std::make_unique<TVDBAOTable>(nullptr, nullptr, database.GetDatabaseName(), "", table, alias, String(),
                                         nullptr, database.GetInMemory(), requestLive, false);
  }

  // t(id integer, a integer, b integer, s string(8)) with an index on a, filled with rows.
  void MakeT(TVDBDatabase& database, const std::vector<QueryRow>& rows, const String& name = u"t") {
    TVDBFieldDefs fields;
    AddTestField(fields, u"id", aftInteger);
    AddTestField(fields, u"a", aftInteger);
    AddTestField(fields, u"b", aftInteger);
    AddTestField(fields, u"s", aftString, 8);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"ia", {u"a"}, false);
    CreateTable(database, name, fields, &indexes);
    auto table = TableOf(database, name);
    table->Open();
    for (const QueryRow& r : rows) {
      table->Append();
      table->FieldByName(u"id").SetAsInteger(r.id);
      if (r.a) table->FieldByName(u"a").SetAsInteger(*r.a);
      if (r.b) table->FieldByName(u"b").SetAsInteger(*r.b);
      if (r.s) table->FieldByName(u"s").SetAsString(platform::Utf8ToUtf16(*r.s));
      table->Post();
    }
    table->Close();
  }

  // The visible rows of a dataset from its first row in its order: values by "," and rows by ";",
  // NULL as N.
  static std::string RowsOf(TVDBDataSet& dataset) {
    std::string text;
    TVDBVariant value;
    const int32_t count = dataset.GetHandle()->GetVisibleFieldDefs()->GetCount();
    bool firstRow = true;
    for (dataset.First(); !dataset.GetEof(); dataset.Next()) {
      if (!firstRow) text += ';';
      firstRow = false;
      for (int32_t i = 0; i < count; ++i) {
        dataset.GetFieldValue(value, i, false, true);
        if (i > 0) text += ',';
        if (value.IsNull()) text += 'N';
        else if (value.IsStringDataType()) text += platform::Utf16ToUtf8(value.GetAsWideString());
        else text += std::to_string(value.GetAsInt64());
        value.SetNull();
      }
    }
    return text;
  }
  // The rows of a RowsOf text in sorted order (a multiset).
  static std::vector<std::string> Sorted(const std::string& rows) {
    std::vector<std::string> list;
    size_t start = 0;
    while (!rows.empty() && start <= rows.size()) {
      const size_t end = rows.find(';', start);
      list.push_back(rows.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    std::sort(list.begin(), list.end());
    return list;
  }
  static std::vector<String> FieldNames(TVDBDataSet& dataset) {
    std::vector<String> names;
    TVDBFieldDefs* visible = dataset.GetHandle()->GetVisibleFieldDefs();
    for (int32_t i = 0; i < visible->GetCount(); ++i) names.push_back(visible->GetDef(i)->GetName());
    return names;
  }
};

// The input lines of testdata/sqlite_query.py for the rows of t ("~" for NULL).
inline std::string SqliteRowInput(const std::vector<QueryRow>& rows) {
  std::string input;
  for (const QueryRow& r : rows) {
    auto v = [](const auto& o) { return o ? std::to_string(*o) : std::string("~"); };
    input += "row|" + std::to_string(r.id) + "|" + v(r.a) + "|" + v(r.b) + "|" + (r.s ? *r.s : "~") + "\n";
  }
  return input;
}

// Runs testdata/sqlite_query.py over its input text: one line per query, "=" and the rows (empty when
// python3 with sqlite3 could not run).
inline std::vector<std::string> RunSqlite(const std::string& input) { return RunPythonPeer("sqlite_query.py", input); }

// Seeded rows: unique ids in a shuffled order, small integers with duplicates and NULLs, lower-case
// texts of letters and digits (never empty: the engine stores an empty text as NULL).
inline std::vector<QueryRow> SeededRows(uint32_t seed, int count) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  std::vector<QueryRow> rows;
  for (int i = 1; i <= count; ++i) {
    QueryRow r;
    r.id = i;
    if (pick(6) != 0) r.a = pick(6);
    if (pick(6) != 0) r.b = pick(10);
    if (pick(6) != 0) {
      std::string s;
      const int n = 1 + pick(3);
      for (int k = 0; k < n; ++k) s += "ab3c9"[pick(5)];
      r.s = s;
    }
    rows.push_back(r);
  }
  std::shuffle(rows.begin(), rows.end(), random);
  return rows;
}

}  // namespace vdb
