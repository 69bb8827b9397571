#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"

#include "dbengine/core/VDBExcept.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

namespace {
constexpr int32_t kMsgBlankCommand = 63915;
}  // namespace

TVDBLocalSQLProcessor::TVDBLocalSQLProcessor(const TVDBSQLDatabaseParams& databaseParams, bool caseInsensitive)
    : TVDBBaseSQLProcessor(nullptr, databaseParams) {
  FCaseInsensitive = caseInsensitive;
}

TVDBLocalSQLProcessor::~TVDBLocalSQLProcessor() { FreeStatements(); }

void TVDBLocalSQLProcessor::FreeStatements() {
  delete FQuery;
  FQuery = nullptr;
  if (FQueryList) FreeListObjects(*FQueryList);
  FQueryList.reset();
}

TVDBCursor* TVDBLocalSQLProcessor::OpenQuery(TVDBWideStringList* tableNames) {
  const bool neverOpened = FNeverOpened;
  TVDBSQLProcessor::OpenQuery(tableNames);  // parameter change detection, RowsAffected := 0
  FNeverOpened = neverOpened;
  FCursor = nullptr;
  try {
    if (FNeverOpened || !FQueryList) {
      ParseAndRun();
    } else {
      RunPrepared();
    }
  } catch (...) {
    FreeStatements();
    FCursor = nullptr;
    FNeverOpened = true;
    throw;
  }
  FNeverOpened = false;
  return FCursor;
}

void TVDBLocalSQLProcessor::ParseAndRun() {
  FreeStatements();
  if (FSQLParams->GetCount() > 0) FQueryList = std::make_unique<std::vector<TVDBSQLCommand*>>();
  TVDBLexer lexer(FSqlText, FSQLParams.get());
  lexer.StartSaveScript();
  while (lexer.GetNextCommand()) {
    if (!FQueryList) {
      // Only the statement of the last command lives on.
      FCursor = nullptr;
      delete FQuery;
      FQuery = nullptr;
    }
    TToken token;
    if (!lexer.GetCurrentToken(token)) RaiseVDBError(30146, kMsgBlankCommand);
    FQuery = ParseSQLCommand(&lexer, token);
    lexer.StopSaveScript(false);
    lexer.StartSaveScript();
    FQuery->ExecSQL(true, FRequestLive, FReadOnly);
    TVDBSQLCommand* statement = FQuery;
    if (FQueryList) {
      FQueryList->push_back(FQuery);
      FQuery = nullptr;
    }
    TakeResult(statement);
  }
}

void TVDBLocalSQLProcessor::RunPrepared() {
  FRowsAffected = 0;
  for (TVDBSQLCommand* statement : *FQueryList) {
    statement->Reopen(FRequestLive, FReadOnly);
    TakeResult(statement);
  }
}

void TVDBLocalSQLProcessor::TakeResult(TVDBSQLCommand* statement) {
  FRowsAffected += statement->GetRowsAffected();
  FCursor = statement->GetResultCursor();
  if (FCursor != nullptr) FCursor->InternalFirst();
}

void TVDBLocalSQLProcessor::UpdateParams() {
  if (FQueryList)
    for (TVDBSQLCommand* statement : *FQueryList) statement->UpdateParams(FSQLParams.get());
  TVDBBaseSQLProcessor::UpdateParams();
}

}  // namespace vdb
