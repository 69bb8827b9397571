// Helpers of the INSERT, UPDATE and DELETE tests: scripts run through the SQL runner over a database
// component (with named parameters when given, as a query component hands them on), the rows
// affected and the result cursor kept, tables read back as text rows, and SQLite (the C library) as
// the peer running the same statements, with sqlite3_changes() as its rows affected.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/dataset/Params.h"
#include "dbengine/ddl/VDBDDLTestUtil.h"

namespace vdb {

using TextRows = std::vector<TextRow>;

class DataChangeFixture : public DDLFixture {
 protected:
  void TearDown() override {
    runner.reset();
    DDLFixture::TearDown();
  }

  // Runs the script through the runner on database; named parameters (":name") take the values
  // (nullopt: a parameter left without a value, not even NULL). The runner stays until the next Exec.
  void Exec(TVDBDatabase& database, const std::string& sql,
            const std::vector<std::pair<std::string, std::optional<int64_t>>>& params = {}) {
    InstallSQLStatements();
    runner.reset();
    componentParams.Clear();
    for (const auto& [name, value] : params) {
      TParam& p = componentParams.CreateParam(ftLargeint, platform::Utf8ToUtf16(name), ptInput);
      if (value) p.SetAsLargeInt(*value);
    }
    TVDBSQLDatabaseParams p = ParamsOf(database);
    p.Params = &componentParams;
    runner = std::make_unique<TVDBLocalSQLProcessor>(p, false);
    runner->SetRequestLive(true);
    runner->PrepareStatement(platform::Utf8ToUtf16(sql));
    SetValues(params);
    result = runner->OpenQuery(nullptr);
  }
  // Opens the prepared script again with new values of its parameters.
  void Reexec(const std::vector<std::pair<std::string, std::optional<int64_t>>>& params) {
    SetValues(params);
    runner->UpdateParams();
    result = runner->OpenQuery(nullptr);
  }
  int32_t ExecCode(TVDBDatabase& database, const std::string& sql,
                   const std::vector<std::pair<std::string, std::optional<int64_t>>>& params = {}) {
    return CodeOf([&] { Exec(database, sql, params); });
  }
  std::string ExecText(TVDBDatabase& database, const std::string& sql) {
    return ErrorTextOf([&] { Exec(database, sql); });
  }
  int64_t Affected() const { return runner->GetRowsAffected(); }

  // The table's rows ordered by the columns given as SQL text (through our own SELECT).
  TextRows Select(TVDBDatabase& database, const std::string& sql) {
    Exec(database, sql);
    TextRows rows;
    auto* dataset = runner->GetQuery() != nullptr ? dynamic_cast<TDataSet*>(runner->GetQuery()->GetResultDataset())
                                                  : nullptr;
    if (dataset == nullptr) return rows;
    for (dataset->First(); !dataset->GetEof(); dataset->Next()) {
      TextRow row;
      for (int32_t i = 0; i < dataset->GetFieldCount(); ++i) {
        TField* field = dataset->GetField(i);
        if (field->GetIsNull())
          row.push_back(std::nullopt);
        else
          row.push_back(platform::Utf16ToUtf8(field->GetAsString()));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::unique_ptr<TVDBLocalSQLProcessor> runner;
  TVDBCursor* result = nullptr;
  TParams componentParams;

 private:
  void SetValues(const std::vector<std::pair<std::string, std::optional<int64_t>>>& params) {
    TVDBSQLParams* values = runner->GetSQLParams();
    for (const auto& [name, value] : params) {
      if (!value) continue;
      const String n = platform::Utf8ToUtf16(name);
      TVDBSQLParam* param = nullptr;
      for (int32_t i = 0; i < values->GetCount(); ++i)
        if (values->GetValue(i)->GetName() == n) param = values->GetValue(i);
      if (param == nullptr) {
        param = values->AddCreated();
        param->SetName(n);
      }
      param->SetAsVariant(TOleVariant::FromInt64(*value));
    }
  }
};

// The number of rows SQLite's last statement changed.
inline int SqliteChanges(SqlitePeer& peer) {
  const TextRows rows = peer.Query("SELECT changes()");
  return rows.empty() || !rows[0][0] ? -1 : std::stoi(*rows[0][0]);
}

}  // namespace vdb
