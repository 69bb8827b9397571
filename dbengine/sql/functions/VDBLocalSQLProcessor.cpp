/*
 * Runs a script either by parsing it or by re-running statements kept from an earlier opening.
 * OpenQuery picks the path, and both paths send each statement through TakeResult, which gathers
 * the row count and the cursor. Whether FQueryList exists decides who owns a finished statement:
 * the list when the script has parameters, FQuery otherwise. An exception on either path ends in
 * the same clean-up in OpenQuery.
 */
#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

namespace {
constexpr int32_t kMsgBlankCommand = 63915;
constexpr int32_t kMsgSQLTokenExpected = 63893;

[[noreturn]] void RaiseNotSingleQuery(const TToken& t) {
  RaiseVDBError(30156, kMsgSQLTokenExpected, {t.Text, t.LineNum, t.ColumnNum});
}

// A single query only reads: an INTO anywhere in its command (its sub-queries' included) would
// replace a table each time the query runs, so it is refused before anything is parsed or run.
void RaiseIfInto(const TSQLCommand& command) {
  for (int32_t i = 0; i < command.NumTokens; ++i) {
    const TToken& t = command.Tokens[static_cast<size_t>(i)];
    if (IsReservedWordToken(t, rwINTO)) RaiseNotSingleQuery(t);
  }
}
}  // namespace

TVDBLocalSQLProcessor::TVDBLocalSQLProcessor(const TVDBSQLDatabaseParams& databaseParams, bool caseInsensitive)
    : TVDBBaseSQLProcessor(nullptr, databaseParams) {
  FCaseInsensitive = caseInsensitive;
}

// Runs before the base class is destroyed, so the statements go while the base's parameter list
// still exists.
TVDBLocalSQLProcessor::~TVDBLocalSQLProcessor() { FreeStatements(); }

// Leaves both owners null, so it can be called repeatedly: before parsing, after an error and on
// destruction.
void TVDBLocalSQLProcessor::FreeStatements() {
  delete FQuery;
  FQuery = nullptr;
  if (FQueryList) FreeListObjects(*FQueryList);
  FQueryList.reset();
}

TVDBCursor* TVDBLocalSQLProcessor::OpenQuery(TVDBWideStringList* tableNames) {
  // Kept across the base call, so that the choice below rests on the state before this opening.
  const bool neverOpened = FNeverOpened;
  TVDBSQLProcessor::OpenQuery(tableNames);  // parameter change detection, RowsAffected := 0
  FNeverOpened = neverOpened;
  FCursor = nullptr;
  try {
    if (FNeverOpened || !FQueryList) {
      ParseAndRun(tableNames);
    } else {
      RunPrepared(tableNames);
    }
  } catch (...) {
    // A half-filled list must not survive, or the next opening would re-run only part of the
    // script.
    FreeStatements();
    FCursor = nullptr;
    FNeverOpened = true;
    throw;
  }
  FNeverOpened = false;
  return FCursor;
}

void TVDBLocalSQLProcessor::ParseAndRun(TVDBWideStringList* tableNames) {
  FreeStatements();
  // The list is made before the first command and its presence is the test for prepared mode from
  // here on.
  if (FSQLParams->GetCount() > 0) FQueryList = std::make_unique<std::vector<TVDBSQLCommand*>>();
  TVDBLexer lexer(FSqlText, FSQLParams.get());
  lexer.StartSaveScript();
  bool first = true;
  while (lexer.GetNextCommand()) {
    TToken token;
    const bool hasToken = lexer.GetCurrentToken(token);
    if (FSingleQuery && !first) {
      // One query expression only: a further command (not an empty one) is refused.
      if (hasToken) RaiseNotSingleQuery(token);
      continue;
    }
    // FCursor came from the statement about to be deleted, so it is reset first. In prepared mode
    // FQuery is already null here.
    if (!FQueryList) {
      // Only the statement of the last command lives on.
      FCursor = nullptr;
      delete FQuery;
      FQuery = nullptr;
    }
    if (!hasToken) RaiseVDBError(30146, kMsgBlankCommand);
    if (FSingleQuery) {
      // The first token is only an early test, as "(" does not prove a query; the parsed statement
      // is asked again below.
      if (token.TokenType != tktLeftParenthesis && !IsReservedWordToken(token, rwSELECT) &&
          !IsReservedWordToken(token, rwGET))
        RaiseNotSingleQuery(token);
      RaiseIfInto(lexer.GetCurrentCommand());
    }
    // Remembers the first token, which the error names if the parsed statement is no query
    // expression.
    const TToken start = token;
    FQuery = ParseSQLCommand(&lexer, token);
    if (FSingleQuery) {
      TToken rest;
      if (lexer.GetCurrentToken(rest)) RaiseNotSingleQuery(rest);
      if (FQuery == nullptr || !FQuery->IsQueryExpression()) RaiseNotSingleQuery(start);
    }
    RaiseIfSurplusToken(*FQuery, lexer);
    first = false;
    lexer.StopSaveScript(false);
    lexer.StartSaveScript();
    FQuery->ExecSQL(true, FRequestLive, FReadOnly);
    // The local pointer is needed because FQuery is cleared once the list owns the statement;
    // otherwise FreeStatements would delete it twice. Until then FQuery owns it, so an error while
    // it runs still frees it.
    TVDBSQLCommand* statement = FQuery;
    if (FQueryList) {
      FQueryList->push_back(FQuery);
      FQuery = nullptr;
    }
    TakeResult(statement, tableNames);
  }
}

void TVDBLocalSQLProcessor::RunPrepared(TVDBWideStringList* tableNames) {
  FRowsAffected = 0;
  for (TVDBSQLCommand* statement : *FQueryList) {
    // An error here leaves the loop for OpenQuery, which frees the whole list, including
    // statements not yet reached.
    statement->Reopen(FRequestLive, FReadOnly);
    TakeResult(statement, tableNames);
  }
}

void TVDBLocalSQLProcessor::TakeResult(TVDBSQLCommand* statement, TVDBWideStringList* tableNames) {
  // Rows add up over the script while the cursor is replaced each time, even by null: statements
  // affecting 2, 0 and 5 rows give 7, and only the last one's cursor remains.
  FRowsAffected += statement->GetRowsAffected();
  FCursor = statement->GetResultCursor();
  if (FCursor != nullptr) {
    FCursor->InternalFirst();
    if (tableNames != nullptr) statement->GetTableNames(FDefaultDatabaseParams.Session, *tableNames);
  }
}

void TVDBLocalSQLProcessor::ResetRootAOCursorInResultDataset() {
  TVDBSQLCommand* statement = FQuery;
  // In prepared mode FQuery is null, and the last list entry is the one that gave the result.
  if (statement == nullptr && FQueryList && !FQueryList->empty()) statement = FQueryList->back();
  if (statement != nullptr) statement->ResetRootAOCursorInResultDataset();
}

void TVDBLocalSQLProcessor::UpdateParams() {
  // Without a list there is nothing to update, because the next opening parses the text with
  // FSQLParams.
  if (FQueryList)
    for (TVDBSQLCommand* statement : *FQueryList) statement->UpdateParams(FSQLParams.get());
  TVDBBaseSQLProcessor::UpdateParams();
}

}  // namespace vdb
