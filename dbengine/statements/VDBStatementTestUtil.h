// Helpers of the statement tests: a file database "db" with the tables t, u and v (id, a, b, s) made
// through the table component, SQL run through the script runner with the statements installed, the
// result read back as text rows, and the same tables and queries run in SQLite (testdata/
// sqlite_select.py) as the peer.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/query/VDBQueryTestUtil.h"
#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"
#include "dbengine/statements/VDBSQLStatements.h"

namespace vdb {

struct RaisedError {
  int32_t code = 0;
  std::string text;
};

inline RaisedError RaisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVDBException& e) {
    return {e.NativeError, platform::Utf16ToUtf8(e.Message())};
  }
  return {};
}

// A number from the environment variable name, else fallback.
inline uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

class StatementFixture : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    InstallSQLStatements();
    database = NewFileDatabase("db.vdb", "db");
  }
  void TearDown() override {
    database.reset();
    QueryFixture::TearDown();
  }

  TVDBSQLDatabaseParams Params(bool requestLive = false) const {
    TVDBSQLDatabaseParams p;
    p.ParamsSet = true;
    p.DatabaseName = "db";
    p.RequestLive = requestLive;
    p.Params = &queryParams;
    return p;
  }
  std::unique_ptr<TVDBLocalSQLProcessor> Runner(const std::string& sql, bool requestLive = false) {
    auto runner = std::make_unique<TVDBLocalSQLProcessor>(Params(requestLive), false);
    runner->SetRequestLive(requestLive);
    runner->PrepareStatement(platform::Utf8ToUtf16(sql));
    // The component's parameters become the runner's values, as the query component hands them on.
    for (int32_t i = 0; i < queryParams.GetCount(); ++i) {
      TVDBSQLParam* value = runner->GetSQLParams()->AddCreated();
      value->SetName(queryParams.GetItem(i).GetName());
      if (!queryParams.GetItem(i).IsNull()) value->SetAsVariant(queryParams.GetItem(i).GetValue());
    }
    return runner;
  }
  // The statement whose cursor is the runner's result.
  static TVDBSQLCommand* ResultStatement(const TVDBLocalSQLProcessor& runner) {
    if (runner.GetQuery() != nullptr) return runner.GetQuery();
    return runner.GetQueryList() != nullptr && !runner.GetQueryList()->empty() ? runner.GetQueryList()->back() : nullptr;
  }
  static std::string ResultRows(const TVDBLocalSQLProcessor& runner) {
    TVDBSQLCommand* statement = ResultStatement(runner);
    auto* dataset = statement != nullptr ? dynamic_cast<TVDBDataSet*>(statement->GetResultDataset()) : nullptr;
    return dataset != nullptr ? RowsOf(*dataset) : std::string("<no result>");
  }
  // The rows of sql run alone.
  std::string Query(const std::string& sql) {
    auto runner = Runner(sql);
    runner->OpenQuery(nullptr);
    return ResultRows(*runner);
  }
  RaisedError ErrorOf(const std::string& sql, bool singleQuery = false) {
    auto runner = Runner(sql);
    runner->SetSingleQuery(singleQuery);
    return RaisedBy([&] { runner->OpenQuery(nullptr); });
  }

  // Makes the tables and remembers their rows for the SQLite peer.
  void MakeTables(const std::vector<std::pair<std::string, std::vector<QueryRow>>>& tables) {
    for (const auto& [name, rows] : tables) {
      MakeT(*database, rows, platform::Utf8ToUtf16(name));
      peerInput += "table|" + name + "\n";
      for (const QueryRow& r : rows) {
        auto v = [](const auto& o) { return o ? std::to_string(*o) : std::string("~"); };
        peerInput += "row|" + name + "|" + std::to_string(r.id) + "|" + v(r.a) + "|" + v(r.b) + "|" + (r.s ? *r.s : "~") + "\n";
      }
    }
  }
  // SQLite's answers to the queries over the remembered tables ("=rows" or "!error"); empty when
  // python3 with sqlite3 could not run.
  std::vector<std::string> Sqlite(const std::vector<std::string>& queries) const {
    std::string input = peerInput;
    for (const std::string& q : queries) input += "query|" + q + "\n";
    return PythonOutputLinesForInput("sqlite_select.py", input);
  }

  std::unique_ptr<TVDBDatabase> database;
  mutable TParams queryParams;
  std::string peerInput;
};

}  // namespace vdb
