// Helpers of the table-statement tests: a statement parsed from text by the command dispatch, and
// scripts run through the SQL runner over a database component or through a query component; tables read back as text rows; rows inserted
// through a table component; and SQLite (the C library) as the peer that runs the same SQL.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/components/VDBMaintenanceTestUtil.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/ddl/VDBSQLAlterTable.h"
#include "dbengine/ddl/VDBSQLCreateTable.h"
#include "dbengine/ddl/VDBSQLDropTable.h"
#include "dbengine/ddl/VDBSQLEmptyTable.h"
#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "platform/Text.h"

namespace vdb {

using TextRow = std::vector<std::optional<std::string>>;

// The statement of a table command, made and parsed by the command dispatch; the lexer must outlive
// the parse only.
inline std::unique_ptr<TVDBSQLCommand> ParseTableStatement(const std::string& sql, const TVDBSQLDatabaseParams& params) {
  InstallSQLStatements();
  TVDBLexer lexer(platform::Utf8ToUtf16(sql), nullptr);
  if (!lexer.GetNextCommand()) throw std::runtime_error("no command");
  TToken first;
  lexer.GetCurrentToken(first);
  TVDBBaseSQLProcessor dispatch(nullptr, params);
  std::unique_ptr<TVDBSQLCommand> statement(dispatch.ParseSQLCommand(&lexer, first));
  if (dynamic_cast<TVDBDDLTableManipulation*>(statement.get()) == nullptr)
    throw std::runtime_error("not a table statement: " + sql);
  return statement;
}

// The text of the exception fn raises ("" for none).
inline std::string ErrorTextOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const platform::Exception& e) {
    return platform::Utf16ToUtf8(e.Message());
  }
  return "";
}

class DDLFixture : public MaintenanceFixture {
 protected:
  // The defaults a query component on database hands to its statements.
  static TVDBSQLDatabaseParams ParamsOf(TVDBDatabase& database) {
    database.Open();
    TVDBSQLDatabaseParams params;
    params.Session = database.GetHandle();
    params.ParamsSet = true;
    params.DatabaseName = database.GetDatabaseName();
    params.InMemory = database.GetInMemory();
    params.CaseInsensitive = false;
    return params;
  }
  // Runs the script through the SQL runner, as a query component on database does.
  static void Run(TVDBDatabase& database, const std::string& sql) {
    InstallSQLStatements();
    TVDBLocalSQLProcessor runner(ParamsOf(database), false);
    runner.PrepareStatement(platform::Utf8ToUtf16(sql));
    runner.OpenQuery(nullptr);
  }
  // Runs the script through a query component on database (SQL cleared, one line added, ExecSQL), as
  // a program does.
  static void RunThroughQuery(TVDBDatabase& database, const std::string& sql) {
    InstallSQLStatements();
    database.Open();
    TVDBQuery query(nullptr);
    query.SetDatabaseName(database.GetDatabaseName());
    query.GetSQL().Clear();
    query.GetSQL().Add(platform::Utf8ToUtf16(sql));
    query.ExecSQL();
  }
  // The native code the statement raises, parsing or running (0: none).
  static int32_t CodeOfRun(TVDBDatabase& database, const std::string& sql) {
    return CodeOf([&] { Run(database, sql); });
  }

  // Every row in the table's natural order, each column as text (nullopt for NULL).
  static std::vector<TextRow> Rows(TVDBDatabase& database, const String& tableName, const String& indexName = u"") {
    auto table = TableOf(database, tableName);
    if (!indexName.empty()) table->SetIndexName(indexName);
    table->Open();
    std::vector<TextRow> rows;
    for (table->First(); !table->GetEof(); table->Next()) {
      TextRow row;
      for (int32_t i = 0; i < table->GetFieldCount(); ++i) {
        TField* field = table->GetField(i);
        if (field->GetIsNull())
          row.push_back(std::nullopt);
        else
          row.push_back(platform::Utf16ToUtf8(field->GetAsString()));
      }
      rows.push_back(std::move(row));
    }
    table->Close();
    return rows;
  }
  static std::vector<std::string> ColumnNames(TVDBDatabase& database, const String& tableName) {
    auto table = TableOf(database, tableName);
    table->Open();
    std::vector<std::string> names;
    for (int32_t i = 0; i < table->GetFieldCount(); ++i)
      names.push_back(platform::Utf16ToUtf8(table->GetField(i)->GetFieldName()));
    table->Close();
    return names;
  }
  // Inserts one row through a table component, setting only the given columns (name, text value or
  // nullopt for NULL); false when the row is refused.
  static bool Insert(TVDBDatabase& database, const String& tableName,
                     const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
    auto table = TableOf(database, tableName);
    table->Open();
    bool accepted = true;
    try {
      table->Append();
      for (const auto& [name, value] : values) {
        TField& field = table->FieldByName(platform::Utf8ToUtf16(name));
        if (value)
          field.SetAsString(platform::Utf8ToUtf16(*value));
        else
          field.Clear();
      }
      table->Post();
    } catch (const platform::Exception&) {
      accepted = false;
      table->Cancel();
    }
    table->Close();
    return accepted;
  }
};

// SQLite in memory, for running the same statements.
class SqlitePeer {
 public:
  SqlitePeer() { sqlite3_open(":memory:", &db_); }
  ~SqlitePeer() { sqlite3_close(db_); }
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;

  // True when SQLite accepts the statement.
  bool Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  std::vector<TextRow> Query(const std::string& sql) {
    std::vector<TextRow> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      TextRow row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (sqlite3_column_type(statement, i) == SQLITE_NULL)
          row.push_back(std::nullopt);
        else
          row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
  }
  std::vector<std::string> ColumnNames(const std::string& table) {
    std::vector<std::string> names;
    for (const TextRow& row : Query("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"))
      names.push_back(*row[0]);
    return names;
  }
  // One INSERT of the given columns; true when SQLite accepts it.
  bool Insert(const std::string& table, const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
    std::string columns, marks;
    for (const auto& [name, value] : values) {
      columns += (columns.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
    }
    const std::string sql = values.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                           : "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")";
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    int index = 1;
    for (const auto& [name, value] : values) {
      if (value)
        sqlite3_bind_text(statement, index, value->c_str(), -1, SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(statement, index);
      ++index;
    }
    const bool ok = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return ok;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace vdb
