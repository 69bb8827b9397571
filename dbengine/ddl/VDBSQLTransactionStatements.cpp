/*
 * Parses the transaction statements and turns their execution into one call on the session.
 * Parsing and execution are separate steps, so a statement parses without a session and the
 * missing session shows when ExecSQL asks SessionOf for it. CreateCopy makes a statement with no
 * lexer; COMMIT alone has parsed state here, so it alone overrides Assign to carry it over.
 */
#include "dbengine/ddl/VDBSQLTransactionStatements.h"

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/table/session/VDBBaseSession.h"

namespace vdb {

namespace {
constexpr int32_t kMsgUnexpectedEnd = 63904;
constexpr int32_t kMsgSQLTokenExpected = 63893;
constexpr int32_t kMsgNilPointer = 64160;

// The statement's session; without one the code the session gives when it is not attached.
TVDBBaseSession& SessionOf(const TVDBSQLCommand& statement, int32_t nilCode) {
  if (statement.GetSession() == nullptr) RaiseVDBError(nilCode, kMsgNilPointer);
  return *statement.GetSession();
}
}  // namespace

void TVDBStartTransaction::Parse() {
  GetCurrentToken();
  // Kept because reading on changes Token: a lone START is reported at the position of START
  // itself.
  const TToken start = Token;
  if (!GetNextToken()) RaiseVDBError(10845, kMsgUnexpectedEnd, {start.LineNum, start.ColumnNum});
  if (!IsReservedWordToken(Token, rwTRANSACTION))
    RaiseVDBError(10846, kMsgSQLTokenExpected, {Token.Text, Token.LineNum, Token.ColumnNum});
}

void TVDBStartTransaction::ExecSQL(bool, bool, bool&) { SessionOf(*this, 10813).StartTransaction(); }

TVDBSQLCommand* TVDBStartTransaction::CreateCopy() const {
  return new TVDBStartTransaction(nullptr, FDatabaseParams, LStoredFunction);
}

void TVDBCommit::Parse() {
  GetCurrentToken();
  TToken next;
  // Assigned on each parse, so an earlier value cannot linger. COMMIT WORK FLUSH gives false,
  // because the word looked at is WORK.
  FFlushFileBuffers = LLex != nullptr && LLex->LookNextToken(next) && IsReservedWordToken(next, rwFLUSH);
}

void TVDBCommit::ExecSQL(bool, bool, bool&) { SessionOf(*this, 10815).Commit(FFlushFileBuffers); }

TVDBSQLCommand* TVDBCommit::CreateCopy() const { return new TVDBCommit(nullptr, FDatabaseParams, LStoredFunction); }

void TVDBCommit::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  // The cast is unchecked: source must be a TVDBCommit.
  FFlushFileBuffers = static_cast<const TVDBCommit*>(source)->FFlushFileBuffers;
}

void TVDBRollback::ExecSQL(bool, bool, bool&) { SessionOf(*this, 10817).Rollback(); }

TVDBSQLCommand* TVDBRollback::CreateCopy() const {
  return new TVDBRollback(nullptr, FDatabaseParams, LStoredFunction);
}

}  // namespace vdb
