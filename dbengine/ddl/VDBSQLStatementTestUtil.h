// Helpers of the index, transaction, database and view statement tests: a disk database "DDL" made
// and opened in the test's own folder, statements parsed by the command dispatch with the runner's
// database parameters of a database component, scripts run through the SQL runner, and the SQLite
// peer (testdata/sqlite_script.py) over the same statements.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/ddl/VDBSQLDatabaseStatements.h"
#include "dbengine/ddl/VDBSQLIndexStatements.h"
#include "dbengine/ddl/VDBSQLTransactionStatements.h"
#include "dbengine/query/VDBQueryTestUtil.h"
#include "dbengine/ddl/VDBSQLViewStatements.h"
#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"
#include "dbengine/statements/VDBSQLStatements.h"

namespace vdb {

// The runner's database parameters of a database component's queries.
inline TVDBSQLDatabaseParams ComponentParams(TVDBDatabase& database) {
  TVDBSQLDatabaseParams params;
  params.Session = database.GetHandle();
  params.ParamsSet = true;
  params.DatabaseName = database.GetDatabaseName();
  params.InMemory = database.GetInMemory();
  params.RequestLive = true;
  return params;
}

// The statement of the command at the lexer's first token, made and parsed by the command dispatch.
inline std::unique_ptr<TVDBSQLCommand> ParseStatement(TVDBLexer& lexer, const TVDBSQLDatabaseParams& params) {
  InstallSQLStatements();
  TVDBBaseSQLProcessor dispatch(nullptr, params);
  TToken first;
  lexer.GetCurrentToken(first);
  return std::unique_ptr<TVDBSQLCommand>(dispatch.ParseSQLCommand(&lexer, first));
}

// Runs the script through the SQL runner with the parameters; the runner (and with it the result
// cursor of the last command, when there is one) is the caller's.
inline std::unique_ptr<TVDBLocalSQLProcessor> RunScript(const std::string& script, const TVDBSQLDatabaseParams& params) {
  InstallSQLStatements();
  auto runner = std::make_unique<TVDBLocalSQLProcessor>(params, params.CaseInsensitive);
  runner->SetRequestLive(true);
  runner->SetInMemory(params.InMemory);
  runner->PrepareStatement(platform::Utf8ToUtf16(script));
  runner->OpenQuery(nullptr);
  return runner;
}

class StatementFixture : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    db = NewFileDatabase("ddl.brv", "DDL");
    db->Open();
  }
  void TearDown() override {
    runner.reset();
    db.reset();
    QueryFixture::TearDown();
  }

  // The statement of the first command of sql, parsed for database (db when nullptr).
  std::unique_ptr<TVDBSQLCommand> Parse(const std::string& sql, TVDBDatabase* database = nullptr) {
    lexer = std::make_unique<TVDBLexer>(platform::Utf8ToUtf16(sql), nullptr);
    EXPECT_TRUE(lexer->GetNextCommand());
    return ParseStatement(*lexer, ComponentParams(database != nullptr ? *database : *db));
  }
  // Runs the script through the SQL runner, as a query component on the database (db when nullptr)
  // would; the runner stays until the next Run.
  void Run(const std::string& script, TVDBDatabase* database = nullptr) {
    runner.reset();
    runner = RunScript(script, ComponentParams(database != nullptr ? *database : *db));
  }
  int32_t RunCode(const std::string& script, TVDBDatabase* database = nullptr) {
    return RaisedCode([&] { Run(script, database); });
  }
  int32_t ParseCode(const std::string& sql) {
    return RaisedCode([&] { Parse(sql); });
  }

  std::unique_ptr<TVDBDatabase> db;
  std::unique_ptr<TVDBLexer> lexer;  // the lexer of the last Parse
  std::unique_ptr<TVDBLocalSQLProcessor> runner;  // the runner of the last Run
};

// Runs the statements (one per entry) in SQLite, on the database file when one is given: one output
// line each ("ok", "error" or "=" and the rows); empty when python3 with sqlite3 could not run.
inline std::vector<std::string> RunSqliteScript(const std::vector<std::string>& statements,
                                                const std::string& file = "") {
  std::string input;
  for (const std::string& s : statements) input += s + "\n";
  char path[] = "/tmp/vdb_sqlite_script_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  ::close(fd);
  {
    std::ofstream f(path);
    f << input;
  }
  std::vector<std::string> lines = PythonOutputLines("sqlite_script.py", std::string(path) + " " + file);
  std::remove(path);
  return lines;
}

}  // namespace vdb
