// Helpers of the index, transaction, database and view statement tests: a disk database "DDL" made
// and opened in the test's own folder, statements parsed from SQL text with the runner's database
// parameters of a database component, scripts run command by command, and the SQLite peer
// (testdata/sqlite_script.py) over the same statements.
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
#include "dbengine/sql/lexer/VDBReservedWords.h"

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

// The statement of the command at the lexer's first token, made and parsed as the dispatch does.
inline std::unique_ptr<TVDBSQLCommand> ParseStatement(TVDBLexer& lexer, const TVDBSQLDatabaseParams& params) {
  TToken first, second;
  lexer.GetCurrentToken(first);
  auto make = [&](TVDBSQLCommand* statement) {
    std::unique_ptr<TVDBSQLCommand> owned(statement);
    owned->Parse();
    return owned;
  };
  if (IsReservedWordToken(first, rwSTART)) return make(new TVDBStartTransaction(&lexer, params, nullptr));
  if (IsReservedWordToken(first, rwCOMMIT)) return make(new TVDBCommit(&lexer, params, nullptr));
  if (IsReservedWordToken(first, rwROLLBACK)) return make(new TVDBRollback(&lexer, params, nullptr));
  const bool create = IsReservedWordToken(first, rwCREATE);
  if ((create || IsReservedWordToken(first, rwDROP)) && lexer.GetNextToken(second)) {
    if (IsReservedWordToken(second, rwDATABASE)) {
      if (create) return make(new TVDBCreateDatabase(&lexer, params, nullptr));
      return make(new TVDBDropDatabase(&lexer, params, nullptr));
    }
    if (IsReservedWordToken(second, rwINDEX) || (create && IsReservedWordToken(second, rwUNIQUE))) {
      if (create) return make(new TVDBDDLCreateIndex(&lexer, params, nullptr));
      return make(new TVDBDDLDropIndex(&lexer, params, nullptr));
    }
  }
  ADD_FAILURE() << "not a statement of these tests";
  return nullptr;
}

class StatementFixture : public QueryFixture {
 protected:
  void SetUp() override {
    QueryFixture::SetUp();
    db = NewFileDatabase("ddl.brv", "DDL");
    db->Open();
  }
  void TearDown() override {
    db.reset();
    QueryFixture::TearDown();
  }

  // The statement of the first command of sql, parsed for database (db when nullptr).
  std::unique_ptr<TVDBSQLCommand> Parse(const std::string& sql, TVDBDatabase* database = nullptr) {
    lexer = std::make_unique<TVDBLexer>(platform::Utf8ToUtf16(sql), nullptr);
    EXPECT_TRUE(lexer->GetNextCommand());
    return ParseStatement(*lexer, ComponentParams(database != nullptr ? *database : *db));
  }
  // Runs every command of the script in order.
  void Run(const std::string& script, TVDBDatabase* database = nullptr) {
    TVDBLexer commands(platform::Utf8ToUtf16(script), nullptr);
    while (commands.GetNextCommand()) {
      auto statement = ParseStatement(commands, ComponentParams(database != nullptr ? *database : *db));
      bool readOnly = false;
      if (statement) statement->ExecSQL(true, true, readOnly);
    }
  }
  int32_t RunCode(const std::string& script, TVDBDatabase* database = nullptr) {
    return RaisedCode([&] { Run(script, database); });
  }
  int32_t ParseCode(const std::string& sql) {
    return RaisedCode([&] { Parse(sql); });
  }

  std::unique_ptr<TVDBDatabase> db;
  std::unique_ptr<TVDBLexer> lexer;  // the lexer of the last Parse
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
