/*
 * Supplies what SQL statements share and picks the statement class for a command. ParseSQLCommand
 * looks at the first word, and at a second one where needed, then either creates a procedural
 * statement and calls its Parse or asks an installed factory for a statement of the layer above.
 * The base class wraps the lexer with a current token, reads table names and passes database
 * settings on to expressions. MakeCopy is the route to a runnable copy: it creates an empty
 * object, sets its parameters, assigns the content and finally updates the expressions, and later
 * steps depend on earlier ones.
 */
#include "dbengine/sql/functions/VDBSQLCommand.h"

#include <typeinfo>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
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
constexpr int32_t kMsgCannotCopyCommand = 64018;
constexpr int32_t kMsgObjectTypeExpected = 63892;
constexpr int32_t kMsgSQLTokenExpected = 63893;
constexpr int32_t kMsgUnexpectedEnd = 63904;
constexpr int32_t kMsgTableNameExpected = 63908;
constexpr int32_t kMsgPseudonymExpected = 63896;
constexpr int32_t kMsgUnexpectedToken = 63935;
// The token types accepted as a name after MEMORY and after AS; reserved words are not among them.
constexpr std::initializer_list<TTokenType> kNameTypes = {tktString, tktQuotedString, tktBracketedString,
                                                          tktBackQuotedString};

[[noreturn]] void RaiseAtToken(int32_t code, int32_t messageId, const TToken& t) {
  RaiseVDBError(code, messageId, {t.Text, t.LineNum, t.ColumnNum});
}

// What a command's second word leads to: a stored-function statement of this layer or a statement of
// the layer above.
enum class TStatementKind { Above, CreateFunction, DropFunction, AlterFunction, ExecuteFunction };
using K = TVDBSQLStatementKind;

// K::Count lies one past the last factory index, so as a default it stands for no factory.
struct TSecondWord {
  TReservedWord Word;
  TStatementKind Kind;
  K Above = K::Count;  // the factory's kind when Kind is Above
};

// A leading keyword that needs an object word after it.
struct TTwoWordCommand {
  TReservedWord First;
  int32_t EndCode;    // the command ends after the first word
  int32_t WrongCode;  // the second word is none of Seconds; 0: any word is taken as is (Seconds[0])
  std::initializer_list<TSecondWord> Seconds;
};

constexpr TStatementKind kAb = TStatementKind::Above;
// ParseSQLCommand finds a row by its first word and then searches that row's second words. Several
// words may share a target: INDEX and UNIQUE both lead to CreateIndex, whose parser starts at the
// second word and can still tell them apart.
const TTwoWordCommand kTwoWordCommands[] = {
    {rwCREATE, 30148, 30147,
     {{rwTABLE, kAb, K::CreateTable}, {rwVIEW, kAb, K::CreateView}, {rwINDEX, kAb, K::CreateIndex},
      {rwUNIQUE, kAb, K::CreateIndex}, {rwDATABASE, kAb, K::CreateDatabase},
      {rwFUNCTION, TStatementKind::CreateFunction}, {rwPROCEDURE, TStatementKind::CreateFunction}}},
    {rwDROP, 30150, 30149,
     {{rwTABLE, kAb, K::DropTable}, {rwVIEW, kAb, K::DropView}, {rwINDEX, kAb, K::DropIndex},
      {rwDATABASE, kAb, K::DropDatabase},
      {rwFUNCTION, TStatementKind::DropFunction}, {rwPROCEDURE, TStatementKind::DropFunction}}},
    {rwALTER, 30152, 30151,
     {{rwTABLE, kAb, K::AlterTable}, {rwFUNCTION, TStatementKind::AlterFunction},
      {rwPROCEDURE, TStatementKind::AlterFunction}}},
    {rwRENAME, 30353, 0, {{rwTABLE, kAb, K::RenameTable}}},
    {rwEMPTY, 12460, 12459, {{rwTABLE, kAb, K::EmptyTable}}},
    {rwEXECUTE, 12177, 12176,
     {{rwFUNCTION, TStatementKind::ExecuteFunction}, {rwPROCEDURE, TStatementKind::ExecuteFunction}}},
};

// Leading keywords that select a statement of the layer above by themselves.
struct TOneWordCommand {
  TReservedWord First;
  K Kind;
};
// The lexer is still on this keyword when the factory is called, so SELECT and GET can share one
// kind.
const TOneWordCommand kOneWordCommands[] = {
    {rwSELECT, K::QueryExpression}, {rwGET, K::QueryExpression}, {rwINSERT, K::Insert},
    {rwUPDATE, K::Update},          {rwDELETE, K::Delete},       {rwSTART, K::StartTransaction},
    {rwCOMMIT, K::Commit},          {rwROLLBACK, K::Rollback},
};
}  // namespace

// A null lexer is allowed and is what CreateCopy passes; Token then keeps its default until Assign
// copies it.
TVDBSQLCommand::TVDBSQLCommand(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams,
                               TVDBStoredFunction* storedFunction)
    : LLex(lexer), LStoredFunction(storedFunction), FDatabaseParams(databaseParams) {
  if (LLex != nullptr) GetCurrentToken();
}

TVDBSQLCommand::~TVDBSQLCommand() = default;

bool TVDBSQLCommand::GetCurrentToken() { return LLex != nullptr && LLex->GetCurrentToken(Token); }

// Moves the lexer first and then reads Token from the new position, so the result tells whether a
// token exists there.
bool TVDBSQLCommand::GetNextToken() {
  if (LLex == nullptr) return false;
  TToken t;
  LLex->GetNextToken(t);
  return GetCurrentToken();
}

// Error code -1 makes this a test that returns false instead of raising. Otherwise a missing token
// raises 30161 whatever code was passed, and a token of the wrong type raises errorCode. An empty
// type list accepts any token.
bool TVDBSQLCommand::GetNextTokenOfType(std::initializer_list<TTokenType> types, int32_t errorCode,
                                        int32_t messageId) {
  const TToken last = Token;
  if (!GetNextToken()) {
    if (errorCode == -1) return false;
    RaiseVDBError(30161, kMsgUnexpectedEnd, {last.LineNum, last.ColumnNum});
  }
  if (types.size() == 0) return true;
  for (TTokenType t : types)
    if (Token.TokenType == t) return true;
  if (errorCode == -1) return false;
  RaiseAtToken(errorCode, messageId, Token);
}

// A name set on the statement itself wins; the shared parameters are the fallback, provided they
// were set.
AnsiString TVDBSQLCommand::GetDatabaseName() const {
  if (DatabaseName.empty() && FDatabaseParams.ParamsSet) return FDatabaseParams.DatabaseName;
  return DatabaseName;
}

AnsiString TVDBSQLCommand::GetSessionName() const {
  return FDatabaseParams.ParamsSet ? FDatabaseParams.SessionName : AnsiString();
}

// Gives the expression this statement's settings; the Parse methods call it before parsing, so
// that names are read under them.
void TVDBSQLCommand::SetUpExpression(TVDBExpression& expression) const {
  expression.SetParams(FDatabaseParams.Params);
  expression.SetInMemory(ParamsInMemory());
  expression.SetDatabaseName(GetDatabaseName());
  expression.SetSessionName(GetSessionName());
  expression.SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
}

// Reads [MEMORY] [database.]table [[AS] alias] and stops at the token after it. For MEMORY a.b AS
// c, IntoMemory becomes true, TableName is first a, then a moves to DatabaseName and b takes its
// place, and TableAlias becomes c.
void TVDBSQLCommand::ParseTableName() {
  if (!IsNameToken(Token) && Token.TokenType != tktReservedWord)
    RaiseAtToken(30230, kMsgTableNameExpected, Token);
  if (IsReservedWordToken(Token, rwMEMORY)) {
    IntoMemory = true;
    GetNextTokenOfType(kNameTypes, 30231, kMsgTableNameExpected);
  }
  TableName = Token.Text;
  GetNextToken();
  TToken next;
  // Looks ahead before consuming the dot: unless a name follows it, the dot stays the current
  // token and the first name remains the table's.
  if (Token.TokenType == tktDot && LLex->LookNextToken(next) && IsNameToken(next)) {
    DatabaseName = platform::Utf16ToWin1252(TableName);
    GetNextToken();
    TableName = Token.Text;
    GetNextToken();
  }
  if (IsReservedWordToken(Token, rwAS)) {
    GetNextTokenOfType(kNameTypes, 12430, kMsgPseudonymExpected);
    TableAlias = Token.Text;
    GetNextToken();
  } else if (IsNameToken(Token)) {
    TableAlias = Token.Text;
    GetNextToken();
  }
  if (!IntoMemory && ParamsInMemory()) IntoMemory = true;
  // The default database applies when the table lives where the statement's database does. The two
  // differ for an explicit MEMORY in a statement that is not in memory, and there the database
  // name stays empty.
  if (IntoMemory == ParamsInMemory() && DatabaseName.empty()) DatabaseName = GetDatabaseName();
}

void TVDBSQLCommand::Reopen(bool requestLive, bool& readOnly) {
  FReopen = true;
  // The destructor resets the flag even when ExecSQL raises, so a later ordinary run is not taken
  // for a reopen.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{FReopen};
  ExecSQL(true, requestLive, readOnly);
}

// A session counts as local when it supports transactions; having a session is not enough.
bool TVDBSQLCommand::HasLocalSession() const {
  return FDatabaseParams.Session != nullptr && FDatabaseParams.Session->SupportsTransactions();
}

// The classes must match exactly, a derived class is refused too; the overriding methods cast the
// source on the strength of this check. LParams and FDatabaseParams are left alone because
// MakeCopy has already set them for the copy.
void TVDBSQLCommand::Assign(const TVDBSQLCommand* source) {
  if (source == nullptr) RaiseVDBError(12184, kMsgNilPointer);
  if (typeid(*source) != typeid(*this))
    RaiseVDBError(12185, kMsgInvalidClass,
                  {platform::Utf8ToUtf16(source->ClassName()), platform::Utf8ToUtf16(ClassName()),
                   platform::IntToHex(reinterpret_cast<uintptr_t>(source), 8)});
  LStoredFunction = source->LStoredFunction;
  Token = source->Token;
  IntoMemory = source->IntoMemory;
  IntoDatabase = source->IntoDatabase;
  IntoTable = source->IntoTable;
  DatabaseName = source->DatabaseName;
  TableName = source->TableName;
}

// LParams and the database parameters come before Assign, because the overrides read them to build
// expressions and copy sub-statements. UpdateExpressionParams comes last, as the expressions do
// not exist earlier. With a session the settings come from it, without one from the source.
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

// For callers that cannot go on without a copy: a class whose CreateCopy returns null raises 12186
// here.
std::unique_ptr<TVDBSQLCommand> TVDBSQLCommand::MakeCopyOrRaise(TVDBBaseSession* session,
                                                                TVDBSQLParams* localParams) const {
  std::unique_ptr<TVDBSQLCommand> copy = MakeCopy(session, localParams);
  if (!copy)
    RaiseVDBError(12186, kMsgCannotCopyCommand,
                  {platform::Utf8ToUtf16(ClassName()), platform::IntToHex(reinterpret_cast<uintptr_t>(this), 8)});
  return copy;
}

// Matches nodes to values by the CRC of the parameter name. Nodes that are not constants, and
// those without a matching value, keep what they hold, so a partial list updates just the
// parameters it contains.
void TVDBSQLCommand::StoreParamValues(const std::vector<TVDBExprNode*>& nodes, TVDBSQLParams* sqlParams) {
  if (sqlParams == nullptr) return;
  for (TVDBExprNode* node : nodes) {
    auto* parameter = dynamic_cast<TVDBExprNodeConst*>(node);
    if (parameter == nullptr) continue;
    const int32_t index = sqlParams->FindByNameCRC(parameter->GetParamCRC());
    if (index < 0) continue;
    const TVDBSQLParam* value = sqlParams->GetValue(index);
    TVDBVariant* target = node->GetValue();
    // A null clears the node's value but still gives it the parameter's data type.
    if (value->IsNull()) {
      target->Clear(value->GetDataType());
    } else {
      parameter->SetDataValue(value, true);
      target->ConvertWideStringToAnsiStringIfNotUnicode();
    }
  }
}

// The table is created at the first call, so a factory can be installed during start-up in any
// order. Its entries are empty at first, and the processor tests for that.
std::array<TVDBSQLStatementFactory, static_cast<size_t>(TVDBSQLStatementKind::Count)>& SQLStatementFactories() {
  static std::array<TVDBSQLStatementFactory, static_cast<size_t>(TVDBSQLStatementKind::Count)> factories;
  return factories;
}

void FreeListObjects(std::vector<TVDBSQLCommand*>& list) {
  for (TVDBSQLCommand*& c : list) {
    // An exception from one destructor is swallowed so that the remaining commands are still
    // freed.
    try {
      delete c;
    } catch (...) {
    }
  }
}

// Tokens left over are an error just for statements that claim to read their whole command: BEGIN
// ... END x raises 30246 at x.
void RaiseIfSurplusToken(const TVDBSQLCommand& statement, const TVDBLexer& lexer) {
  TToken rest;
  if (statement.ReadsWholeCommand() && lexer.GetCurrentToken(rest)) RaiseAtToken(30246, kMsgUnexpectedToken, rest);
}

// Returns a parsed statement that the caller owns, or nullptr when there is no lexer or no current
// token. Blocks and IF call it again for their inner commands.
TVDBSQLCommand* TVDBBaseSQLProcessor::ParseSQLCommand(TVDBLexer* lexer, TToken& token) {
  FDefaultDatabaseParams.CaseInsensitive = FCaseInsensitive;
  if (lexer == nullptr || !lexer->GetCurrentToken(token)) return nullptr;
  std::unique_ptr<TVDBSQLCommand> command;
  // The statement is owned before Parse runs, so a parse error frees it.
  auto make = [&](auto* statement) {
    command.reset(statement);
    command->Parse();
  };
  // A statement of the layer above, made and parsed by its factory; 30153 (naming the command's
  // first word) while none is installed.
  auto makeAbove = [&](K kind, const TToken& first) {
    const TVDBSQLStatementFactory& factory = SQLStatementFactories()[static_cast<size_t>(kind)];
    if (!factory) RaiseAtToken(30153, kMsgSQLTokenExpected, first);
    command.reset(factory(lexer, FDefaultDatabaseParams, LStoredFunction));
  };
  // An assignment has no keyword of its own, so it is recognised by := as the next token. RESULT
  // is let in here although it is a reserved word, as RESULT := 1 is an assignment; without := it
  // raises 30154.
  if (token.TokenType != tktReservedWord || IsReservedWordToken(token, rwRESULT)) {
    TToken next;
    if (lexer->LookNextToken(next) && next.TokenType == tktAssign) {
      make(new TVDBSQLAssign(lexer, FDefaultDatabaseParams, LStoredFunction));
    } else if (token.TokenType == tktLeftParenthesis) {
      makeAbove(K::QueryExpression, token);
    } else {
      RaiseAtToken(30154, kMsgSQLTokenExpected, token);
    }
  } else if (IsReservedWordToken(token, rwBEGIN)) {
    make(new TVDBRSQLBeginEndCommandsBlock(lexer, FDefaultDatabaseParams, LStoredFunction));
  } else if (IsReservedWordToken(token, rwIF)) {
    make(new TVDBSQLIfThenElse(lexer, FDefaultDatabaseParams, LStoredFunction));
  } else {
    for (const TOneWordCommand& r : kOneWordCommands) {
      if (IsReservedWordToken(token, r.First)) {
        makeAbove(r.Kind, token);
        lexer->GetCurrentToken(token);
        return command.release();
      }
    }
    const TTwoWordCommand* row = nullptr;
    for (const TTwoWordCommand& r : kTwoWordCommands)
      if (IsReservedWordToken(token, r.First)) row = &r;
    if (row == nullptr) RaiseAtToken(30153, kMsgSQLTokenExpected, token);
    const TToken first = token;
    TToken second;
    if (!lexer->GetNextToken(second)) RaiseVDBError(row->EndCode, kMsgUnexpectedEnd, {first.LineNum, first.ColumnNum});
    const TSecondWord* found = nullptr;
    if (row->WrongCode == 0) {
      // RENAME [TABLE] table ...: the statement's parser starts at the table name either way.
      found = row->Seconds.begin();
      // RENAME TABLE a and RENAME a both leave the lexer on a; a bare RENAME TABLE raises 30353.
      if (IsReservedWordToken(second, rwTABLE) && !lexer->GetNextToken(second))
        RaiseVDBError(row->EndCode, kMsgUnexpectedEnd, {first.LineNum, first.ColumnNum});
    } else {
      for (const TSecondWord& w : row->Seconds)
        if (IsReservedWordToken(second, w.Word)) found = &w;
    }
    if (found == nullptr) RaiseAtToken(row->WrongCode, kMsgObjectTypeExpected, second);
    // The lexer now stands on the second word, where the function statements begin. For the layer
    // above, the first word is passed along so that CREATE TABLE without a factory is reported as
    // CREATE.
    switch (found->Kind) {
      case TStatementKind::CreateFunction:
        make(new TVDBCreateStoredFunction(lexer, FDefaultDatabaseParams, LStoredFunction));
        break;
      case TStatementKind::DropFunction:
        make(new TVDBDropStoredFunction(lexer, FDefaultDatabaseParams, LStoredFunction));
        break;
      case TStatementKind::AlterFunction:
        make(new TVDBAlterStoredFunction(lexer, FDefaultDatabaseParams, LStoredFunction));
        break;
      case TStatementKind::ExecuteFunction:
        make(new TVDBExecuteStoredFunction(lexer, FDefaultDatabaseParams, LStoredFunction));
        break;
      case TStatementKind::Above:
        makeAbove(found->Above, first);
        break;
    }
  }
  // The statement read tokens through its own Token, so the caller's is brought up to date before
  // the next command is chosen from it.
  lexer->GetCurrentToken(token);
  return command.release();
}

}  // namespace vdb
