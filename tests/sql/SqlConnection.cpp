#include "tests/sql/SqlConnection.h"

#include <cstdio>
#include <cstdlib>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/dataset/Params.h"
#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Text.h"

namespace sqltest {

using namespace vdb;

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

// Fills the runner's parameter list and the component-style list that FROM sub-queries copy.
void AddParam(const Param& p, TVDBSQLParams& sqlParams, TParams& params) {
  TVDBSQLParam* v = sqlParams.AddCreated();
  const String name = platform::Utf8ToUtf16(p.name);
  v->SetName(name);
  if (p.type == "integer") {
    const int64_t n = std::strtoll(p.value.c_str(), nullptr, 10);
    v->SetAsInt64(n);
    params.CreateParam(ftLargeint, name, ptInput).SetAsLargeInt(n);
  } else if (p.type == "float") {
    const double d = std::strtod(p.value.c_str(), nullptr);
    v->SetAsDouble(d);
    params.CreateParam(ftFloat, name, ptInput).SetAsFloat(d);
  } else if (p.type == "string") {
    v->SetAsWideString(platform::Utf8ToUtf16(p.value));
    params.CreateParam(ftWideString, name, ptInput).SetAsString(platform::Utf8ToUtf16(p.value));
  } else {
    v->SetNull();
    params.CreateParam(ftUnknown, name, ptInput);
  }
}

class LocalProcessorConnection : public SqlConnection {
 public:
  explicit LocalProcessorConnection(TVDBDatabase& database) : database_(database) {}

  RunResult Run(const std::string& sql, const std::vector<Param>& params) override {
    database_.Open();
    TParams componentParams;
    TVDBSQLDatabaseParams databaseParams;
    database_.GetHandle()->SetDatabaseParams(databaseParams);
    databaseParams.RequestLive = false;
    databaseParams.Params = params.empty() ? nullptr : &componentParams;
    TVDBLocalSQLProcessor runner(databaseParams, databaseParams.CaseInsensitive);
    runner.SetInMemory(database_.GetInMemory());
    for (const Param& p : params) AddParam(p, *runner.GetSQLParams(), componentParams);
    runner.PrepareStatement(platform::Utf8ToUtf16(sql));
    RunResult result;
    TVDBCursor* cursor = runner.OpenQuery(nullptr);
    if (cursor == nullptr) return result;
    result.hasCursor = true;
    const int32_t count = cursor->GetVisibleFieldDefs()->GetCount();
    cursor->InternalFirst();
    TVDBVariant value;
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      std::string row;
      for (int32_t i = 0; i < count; ++i) {
        cursor->GetFieldValue(value, i, false, true);
        if (i > 0) row += '\t';
        row += FormatValue(value);
        value.SetNull();
      }
      result.rows.push_back(row);
    }
    return result;
  }

 private:
  TVDBDatabase& database_;
};

}  // namespace

std::unique_ptr<SqlConnection> MakeLocalProcessorConnection(TVDBDatabase& database) {
  return std::make_unique<LocalProcessorConnection>(database);
}

}  // namespace sqltest
