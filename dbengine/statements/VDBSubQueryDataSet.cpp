/*
 * Opens a sub-query by running its text through a private SQL runner and handing the resulting
 * cursor to the dataset base class. Configure stores the settings that CreateHandle reads, so it
 * has to run before the dataset opens.
 */
#include "dbengine/statements/VDBSubQueryDataSet.h"

#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

TVDBSubQueryDataSet::TVDBSubQueryDataSet(const String& sql) : TVDBDataSet(nullptr), FSQL(sql) {}

TVDBSubQueryDataSet::~TVDBSubQueryDataSet() {
  try {
    // Closing here, while this class is still intact, lets the overridden DestroyHandle run; an
    // exception leaving the destructor would end the program.
    Close();
  } catch (...) {
  }
  FProcessor.reset();
}

void TVDBSubQueryDataSet::Configure(bool requestLive, const TParams* params) {
  FRequestLive = requestLive;
  FParams.Clear();
  if (params != nullptr) FParams.Assign(*params);
}

TVDBCursor* TVDBSubQueryDataSet::CreateHandle() {
  TVDBSQLDatabaseParams databaseParams;
  databaseParams.Session = GetBaseSession();
  databaseParams.ParamsSet = true;
  databaseParams.DatabaseName = GetDatabaseName();
  databaseParams.SessionName = GetSessionName();
  databaseParams.InMemory = GetInMemory();
  databaseParams.RequestLive = FRequestLive;
  databaseParams.Params = &FParams;
  databaseParams.CaseInsensitive = GetCaseInsensitive();
  auto processor = std::make_unique<TVDBLocalSQLProcessor>(databaseParams, GetCaseInsensitive());
  processor->SetRequestLive(FRequestLive);
  processor->SetInMemory(GetInMemory());
  processor->PrepareStatement(FSQL);
  TVDBSQLParams* values = processor->GetSQLParams();
  for (int32_t i = 0; i < FParams.GetCount(); ++i) {
    const TParam& param = FParams.GetItem(i);
    TVDBSQLParam* value = values->AddCreated();
    value->SetName(param.GetName());
    // A null parameter is still added under its name, but without a value.
    if (!param.IsNull()) value->SetAsVariant(param.GetValue());
  }
  TVDBCursor* cursor = processor->OpenQuery(nullptr);
  // The dataset takes the cursor over from the statement's result dataset.
  processor->ResetRootAOCursorInResultDataset();
  SetReadOnly(processor->GetReadOnly());
  // Stored last, so a raise above frees the new runner and leaves the member untouched.
  FProcessor = std::move(processor);
  return cursor;
}

void TVDBSubQueryDataSet::DestroyHandle() {
  // The base class lets go of the cursor before the runner that produced it is destroyed.
  TVDBDataSet::DestroyHandle();
  FProcessor.reset();
}

}  // namespace vdb
