/*
 * Runs SQL text through the query component and turns what comes back into plain text that can be
 * compared. MakeQueryConnection hands out a QueryConnection, whose Run builds a new TVDBQuery,
 * sets its SQL, binds the parameters by name and then takes one of three paths chosen by the mode.
 * Only the row path reads data: it walks the dataset and passes each field through FormatValue.
 */
#include "tests/sql/SqlConnection.h"

#include <cstdio>
#include <cstdlib>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBSQLProcessor.h"
#include "platform/Text.h"

namespace sqltest {

using namespace vdb;

// The order of the tests matters: null and text are settled first, the switch then takes booleans
// and fractional types, and only what is left is asked whether it is an integer. Other types fall
// back to their own text form.
std::string FormatValue(const TVDBVariant& value) {
  if (value.IsNull()) return "NULL";
  if (value.IsStringDataType()) return platform::Utf16ToUtf8(value.GetAsWideString());
  switch (value.GetDataType()) {
    case bftLogical:
      return value.GetAsBoolean() ? "1" : "0";
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      char text[64];
      // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3.
      std::snprintf(text, sizeof text, "%.15g", value.GetAsDouble());
      return text;
    }
    default:
      break;
  }
  if (value.IsIntegerDataType()) return std::to_string(value.GetAsInt64());
  return platform::Utf16ToUtf8(value.GetAsWideString());
}

namespace {

class QueryConnection : public SqlConnection {
 public:
  explicit QueryConnection(TVDBDatabase& database) : database_(database) {}

  RunResult Run(const std::string& sql, const std::vector<Param>& params, RunMode mode) override {
    TVDBQuery query(nullptr);
    if (database_.GetInMemory()) query.SetInMemory(true);
    query.SetDatabaseName(database_.GetDatabaseName());
    query.GetSQL().SetText(platform::Utf8ToUtf16(sql));
    for (const Param& p : params) {
      // Parameters are looked up by name in the query, so the SQL text has to be set before this
      // loop.
      TParam& param = query.ParamByName(platform::Utf8ToUtf16(p.name));
      if (p.type == "integer") param.SetAsLargeInt(std::strtoll(p.value.c_str(), nullptr, 10));
      else if (p.type == "float") param.SetAsFloat(std::strtod(p.value.c_str(), nullptr));
      else if (p.type == "string") param.SetAsString(platform::Utf8ToUtf16(p.value));
      else param.Clear();
    }
    RunResult result;
    if (mode == RunMode::Exec) {
      query.ExecSQL();
      return result;
    }
    if (mode == RunMode::Count) {
      // The explicit Prepare keeps the statement handle available after ExecSQL; the cursor and
      // the count are both read before UnPrepare gives it up.
      query.Prepare();
      query.ExecSQL();
      result.hasCursor = query.GetStmtHandle()->GetCursor() != nullptr;
      result.rowsAffected = query.GetRowsAffected();
      query.UnPrepare();
      return result;
    }
    query.Open();
    result.hasCursor = true;
    const int32_t count = query.GetHandle()->GetVisibleFieldDefs()->GetCount();
    TVDBVariant value;
    for (query.First(); !query.GetEof(); query.Next()) {
      std::string row;
      for (int32_t i = 0; i < count; ++i) {
        query.GetFieldValue(value, i, false, true);
        if (i > 0) row += '\t';
        row += FormatValue(value);
        // One variant serves all fields, so it is emptied before the next read.
        value.SetNull();
      }
      result.rows.push_back(row);
    }
    query.Close();
    return result;
  }

 private:
  // Held by reference, so the database must outlive the connection.
  TVDBDatabase& database_;
};

}  // namespace

std::unique_ptr<SqlConnection> MakeQueryConnection(TVDBDatabase& database) {
  return std::make_unique<QueryConnection>(database);
}

}  // namespace sqltest
