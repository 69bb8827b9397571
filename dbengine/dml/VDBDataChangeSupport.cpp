/*
 * Gives the data-changing statements their shared steps. Value expressions are created inside the
 * owning statement's list and bound to its context; token helpers turn a command into a SELECT
 * inside the lexer; that query then runs live, so that changing a row of its result changes the
 * table. RunLiveQuery has to succeed before RunAsOneTransaction is given its result, since the
 * transaction belongs to the session behind that result's cursor.
 */
#include "dbengine/dml/VDBDataChangeSupport.h"

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/dataset/Params.h"
#include "dbengine/query/VDBAO.h"
#include "dbengine/statements/VDBSQLSelect.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

TVDBExpression* AddValueExpression(TVDBExpressions& list, TVDBSQLCommand& statement) {
  auto expression = std::make_unique<TVDBExpression>(statement.GetSession(), statement.GetLocalParams(), nullptr,
                                                     &statement, statement.GetStoredFunction());
  statement.SetUpExpression(*expression);
  // The raw pointer is taken before the move: the list owns the expression from then on, and the
  // caller only borrows it.
  TVDBExpression* added = expression.get();
  list.AddCreated(statement.GetSession(), statement.GetLocalParams());
  list.SetValue(list.GetCount() - 1, std::move(expression));
  return added;
}

void CopyValueExpressions(const TVDBExpressions& source, TVDBExpressions& dest, TVDBSQLCommand& statement) {
  // Clearing comes first, so source and dest must be different lists. The order is kept because
  // INSERT pairs value i with column i.
  dest.Clear();
  for (int32_t i = 0; i < source.GetCount(); ++i) AddValueExpression(dest, statement)->Assign(source.GetValue(i), true);
}

void UpdateValueExpressions(TVDBExpressions& list, const TVDBSQLCommand& statement) {
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    TVDBExpression* e = list.GetValue(i);
    e->SetStoredFunction(statement.GetStoredFunction());
    e->SetLocalParams(statement.GetLocalParams());
    e->SetSession(statement.GetSession());
    e->UpdateExpressionParams();
  }
}

bool HasComponentParams(const TVDBSQLDatabaseParams& params) {
  return params.Params != nullptr && params.Params->GetCount() > 0;
}

// Cuts by NumTokens, not by the size of the array, so entries beyond the command's end are
// dropped. With DELETE FROM t, first 0, end 1 and two new tokens, three tokens become four and
// reading resumes at token 0. Needs 0 <= first <= end <= NumTokens.
void ReplaceCommandTokens(TVDBLexer& lexer, int32_t first, int32_t end, const std::vector<TToken>& tokens) {
  TSQLCommand& command = lexer.GetCurrentCommand();
  std::vector<TToken> rewritten(command.Tokens.begin(), command.Tokens.begin() + first);
  rewritten.insert(rewritten.end(), tokens.begin(), tokens.end());
  rewritten.insert(rewritten.end(), command.Tokens.begin() + end, command.Tokens.begin() + command.NumTokens);
  command.Tokens = std::move(rewritten);
  command.NumTokens = static_cast<int32_t>(command.Tokens.size());
  command.CurrentTokenNo = first;
}

TToken KeywordToken(TReservedWord word, const char16_t* text, const TToken& at) {
  TToken token = SymbolToken(text, tktReservedWord, at);
  token.ReservedWord = word;
  return token;
}

TToken SymbolToken(const String& text, TTokenType type, const TToken& at) {
  TToken token;
  token.TokenType = type;
  token.Text = text;
  token.LineNum = at.LineNum;
  token.ColumnNum = at.ColumnNum;
  return token;
}

TVDBDataSet& RunLiveQuery(TVDBSQLSelect& query, bool reopen, const char16_t* keyword, const String& tableName,
                          bool keepParamNodes, std::vector<TVDBExprNode*>& paramNodes) {
  // A FROM sub-query gives rows of its own result, never the table itself: refused before it runs.
  for (const auto& ref : query.FromTables)
    if (ref->TableType == attSubQuery)
      RaiseVDBError(12431, kMsgReadOnlyResult, {String(keyword), tableName.empty() ? ref->Pseudonym : tableName});
  query.SetLockTablesInWriteMode(true);
  bool readOnly = false;
  // The query is the root of its own tree, whatever the statement's place: its result is changed.
  if (reopen)
    query.Reopen(true, readOnly);
  else
    query.ExecSQL(true, true, readOnly);
  auto* result = dynamic_cast<TVDBDataSet*>(query.GetResultDataset());
  // A missing dataset or one of another kind counts as read-only too, so callers can use the
  // reference without a check.
  if (readOnly || result == nullptr) RaiseVDBError(12431, kMsgReadOnlyResult, {String(keyword), tableName});
  // Comes after the check, so a refused result leaves paramNodes as it was.
  if (keepParamNodes && !reopen && query.GetRootAO() != nullptr) query.GetRootAO()->MoveParamNodes(paramNodes);
  return *result;
}

void RunAsOneTransaction(TVDBDataSet& result, const std::function<void()>& change) {
  TVDBCursor* cursor = result.GetHandle();
  TVDBBaseSession* session = cursor != nullptr ? cursor->GetSession() : nullptr;
  // The temporary database runs no transactions: there each row goes as before.
  if (session == nullptr || !session->SupportsTransactions() || session->GetInTransaction() ||
      session->GetDatabaseName() == "TEMP") {
    change();
    return;
  }
  session->StartTransaction();
  try {
    change();
    session->Commit(false);
  } catch (...) {
    // A failing Commit lands here as well and may have ended the transaction, hence the test
    // before rolling back.
    if (session->GetInTransaction()) {
      try {
        session->Rollback();
      } catch (...) {
        // The statement's own error is the one reported.
      }
    }
    throw;
  }
}

}  // namespace vdb
