#include "dbengine/sql/functions/VDBSQLCommand.h"

#include <typeinfo>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExprNodeVariable.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/functions/VDBProceduralStatements.h"
#include "dbengine/sql/functions/VDBStoredFunction.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgInvalidClass = 64019;
}  // namespace

TVDBSQLCommand::TVDBSQLCommand(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams,
                               TVDBStoredFunction* storedFunction)
    : LLex(lexer), LStoredFunction(storedFunction), FDatabaseParams(databaseParams) {
  if (LLex != nullptr) ReloadToken();
}

TVDBSQLCommand::~TVDBSQLCommand() = default;

bool TVDBSQLCommand::ReloadToken() { return LLex != nullptr && LLex->GetCurrentToken(Token); }

bool TVDBSQLCommand::NextToken() {
  if (LLex == nullptr) return false;
  TToken t;
  LLex->GetNextToken(t);
  return ReloadToken();
}

bool TVDBSQLCommand::HasLocalSession() const {
  return FDatabaseParams.Session != nullptr && FDatabaseParams.Session->SupportsTransactions();
}

void TVDBSQLCommand::Assign(const TVDBSQLCommand* source) {
  if (source == nullptr) RaiseVDBError(12184, kMsgNilPointer);
  if (typeid(*source) != typeid(*this))
    RaiseVDBError(12185, kMsgInvalidClass,
                  {platform::Utf8ToUtf16(source->ClassName()), platform::Utf8ToUtf16(ClassName()),
                   platform::IntToHex(reinterpret_cast<uintptr_t>(source), 8)});
  LStoredFunction = source->LStoredFunction;
  Token = source->Token;
}

std::unique_ptr<TVDBSQLCommand> TVDBSQLCommand::MakeCopy(TVDBBaseSession* session, TVDBSQLParams* localParams) const {
  std::unique_ptr<TVDBSQLCommand> copy(CreateCopy());
  if (!copy) return nullptr;
  copy->LParams = localParams;
  if (session != nullptr) {
    session->SetDatabaseParams(copy->FDatabaseParams);
  } else {
    copy->FDatabaseParams = FDatabaseParams;
  }
  copy->Assign(this);
  copy->UpdateExpressionParams();
  return copy;
}

void FreeListObjects(std::vector<TVDBSQLCommand*>& list) {
  for (TVDBSQLCommand*& c : list) {
    try {
      delete c;
    } catch (...) {
    }
  }
}

TVDBSQLCommand* TVDBBaseSQLProcessor::ParseSQLCommand(TVDBLexer* lexer, TToken& token) {
  if (lexer == nullptr || !lexer->GetCurrentToken(token)) return nullptr;
  std::unique_ptr<TVDBSQLCommand> command;
  auto make = [&](auto* statement) {
    command.reset(statement);
    command->Parse();
  };
  if (IsReservedWordToken(token, rwBEGIN)) {
    make(new TVDBRSQLBeginEndCommandsBlock(lexer, FDatabaseParams, LStoredFunction));
  } else if (IsReservedWordToken(token, rwIF)) {
    make(new TVDBSQLIfThenElse(lexer, FDatabaseParams, LStoredFunction));
  } else if (token.TokenType == tktString || IsReservedWordToken(token, rwRESULT)) {
    TToken next;
    if (!lexer->LookNextToken(next) || next.TokenType != tktAssign) return nullptr;
    make(new TVDBSQLAssign(lexer, FDatabaseParams, LStoredFunction));
  } else if (IsReservedWordToken(token, rwCREATE) || IsReservedWordToken(token, rwDROP) ||
             IsReservedWordToken(token, rwALTER) || IsReservedWordToken(token, rwEXECUTE)) {
    TToken next;
    if (!lexer->LookNextToken(next) ||
        !(IsReservedWordToken(next, rwFUNCTION) || IsReservedWordToken(next, rwPROCEDURE)))
      return nullptr;
    const TReservedWord word = token.ReservedWord;
    lexer->GetNextToken(next);  // the statement starts on FUNCTION or PROCEDURE
    if (word == rwCREATE)
      make(new TVDBCreateStoredFunction(lexer, FDatabaseParams, LStoredFunction));
    else if (word == rwDROP)
      make(new TVDBDropStoredFunction(lexer, FDatabaseParams, LStoredFunction));
    else if (word == rwALTER)
      make(new TVDBAlterStoredFunction(lexer, FDatabaseParams, LStoredFunction));
    else
      make(new TVDBExecuteStoredFunction(lexer, FDatabaseParams, LStoredFunction));
  } else {
    return nullptr;
  }
  lexer->GetCurrentToken(token);
  return command.release();
}

}  // namespace vdb
