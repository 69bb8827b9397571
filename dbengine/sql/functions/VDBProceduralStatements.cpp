/*
 * Parses, copies and runs the statements that make up function bodies and scripts. Parse reads
 * from the lexer shared with the surrounding processor and leaves it at the first token after the
 * statement, so that blocks and IF can parse their sub-statements in sequence. Copies are made
 * without a lexer: Assign rebuilds their expressions and sub-statements, and
 * UpdateExpressionParams then ties these to the copy's own session and call parameters. A call,
 * whether an EXECUTE statement or a node inside an expression, acquires the function by name,
 * evaluates the arguments into a new parameter list and holds a use until Execute has returned.
 */
#include "dbengine/sql/functions/VDBProceduralStatements.h"

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExprNodeVariable.h"
#include "dbengine/sql/expr/VDBExprServices.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/functions/VDBStoredFunction.h"
#include "dbengine/sql/functions/VDBStoredFunctionParsing.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "platform/Text.h"

namespace vdb {

namespace {
// Message numbers, passed beside an error code that tells the raise points apart: kMsgNoSession,
// for example, comes with 12102 while CREATE is parsed and with 12108 while it runs.
constexpr int32_t kMsgUnexpectedEnd = 63904;
constexpr int32_t kMsgTokenExpected = 63905;
constexpr int32_t kMsgNoExecuteSession = 64016;
constexpr int32_t kMsgAlterTypeExpectedAt = 64020;
constexpr int32_t kMsgAlterTypeExpected = 64021;
constexpr int32_t kMsgNewNameExpected = 64022;
constexpr int32_t kMsgNewScriptExpected = 64023;
constexpr int32_t kMsgAlterTypeNotParsed = 64024;
constexpr int32_t kMsgCannotParseCommand = 64025;
constexpr int32_t kMsgCannotFind = 64032;
constexpr int32_t kMsgNoSession = 64037;
constexpr int32_t kMsgInvalidParamCount = 64039;
constexpr int32_t kMsgCallNotParsed = 64047;
constexpr int32_t kMsgParseError = 64049;
constexpr int32_t kMsgInvalidTokenType = 64051;
constexpr int32_t kMsgVariableExpected = 64060;
constexpr int32_t kMsgVariableNotDefined = 64061;
constexpr int32_t kMsgFunctionNameExpected = 64062;
constexpr int32_t kMsgNilPointer = 64160;

[[noreturn]] void RaiseEnd(int32_t code, const TToken& t) { RaiseVDBError(code, kMsgUnexpectedEnd, {t.LineNum, t.ColumnNum}); }
[[noreturn]] void RaiseExpected(int32_t code, const char16_t* word, const TToken& t) {
  RaiseVDBError(code, kMsgTokenExpected, {String(word), t.Text, t.LineNum, t.ColumnNum});
}
[[noreturn]] void RaiseTokenType(int32_t code, const TToken& t) {
  RaiseVDBError(code, kMsgInvalidTokenType, {GetTokenTypeName(t.TokenType), t.Text, t.LineNum, t.ColumnNum});
}

// A copy of a sub-statement for the call whose parameters are localParams.
TVDBSQLCommand* CopyCommand(const TVDBSQLCommand* source, TVDBBaseSession* session, TVDBSQLParams* localParams) {
  // A null source gives a null copy, which is how an IF without ELSE is copied. The caller owns
  // the result.
  if (source == nullptr) return nullptr;
  return source->MakeCopyOrRaise(session, localParams).release();
}

// A new statement execution for the sub-queries of an expression: an uncorrelated one runs once per
// execution, so a reopened script (new parameter values) runs it again.
void BeginExpressionExecution() {
  // The hook is optional; while none is installed this does nothing.
  if (ExprLayerHooks().BeginStatementExecution) ExprLayerHooks().BeginStatementExecution();
}

// Every parameter node of the expression, collected when asked: those of a sub-query exist only once
// its operator tree was built, at its first run, after the statement was parsed.
std::vector<TVDBExprNode*> ParamNodesOf(TVDBExpression* e) {
  std::vector<TVDBExprNode*> nodes;
  if (e != nullptr) e->ExtractAllParameterNodes(nodes);
  return nodes;
}

// Binds an expression to the statement's function, session and call parameters.
void Bind(TVDBExpression* e, TVDBStoredFunction* function, TVDBBaseSession* session, TVDBSQLParams* params) {
  if (e == nullptr) return;
  e->SetStoredFunction(function);
  e->SetSession(session);
  e->SetLocalParams(params);
}

// Evaluates the call's arguments into a copy of the function's parameters.
std::unique_ptr<TVDBSQLParams> EvaluateArguments(TVDBStoredFunction* f, TVDBExpressions* args, TVDBBaseSession* session,
                                                 TVDBSQLParams* callerParams) {
  // The list belongs to this one call, so a recursive call of the same function does not overwrite
  // its caller's values.
  std::unique_ptr<TVDBSQLParams> callParams = f->GetParams();
  const int32_t n = args != nullptr ? args->GetCount() : 0;
  const int32_t have = callParams ? callParams->GetCount() : 0;
  // Too many arguments raise an error, too few do not: with three parameters and two arguments the
  // loop fills indexes 0 and 1, and the third keeps what GetParams put there.
  if (n > f->GetParamCount()) RaiseVDBError(12119, kMsgInvalidParamCount, {f->GetFunctionName(), n, f->GetParamCount()});
  for (int32_t i = 0; i < n && i < have; ++i) {
    TVDBExpression* e = args->GetValue(i);
    // Arguments are written in the caller's terms, so names in them are resolved against the
    // caller's parameters and not against the list being filled.
    e->SetSession(session);
    e->SetLocalParams(callerParams);
    TVDBVariant* v = e->GetValue(true);
    TVDBSQLParam* p = callParams->GetValue(i);
    // An expression without a value object sets the parameter to null but keeps its declared data
    // type.
    if (v != nullptr)
      p->Assign(v, true, false);
    else
      p->SetNull(p->GetDataType());
  }
  return callParams;
}
}  // namespace

// ---- Assignment: 12056, 12057, 12055, 12058, 12059, 12060 ----

TVDBSQLAssign::~TVDBSQLAssign() {
  // The variable node refers to the expression as its parent, so it is destroyed first.
  FVariable.reset();
  FExpression.reset();
}

// Accepts a name or RESULT, then := and a value expression. The target is checked before the
// expression is read, so an undefined variable is reported ahead of errors on the right-hand side.
void TVDBSQLAssign::Parse() {
  if (!GetCurrentToken()) RaiseEnd(12056, Token);
  if (Token.TokenType != tktString && !IsReservedWordToken(Token, rwRESULT))
    RaiseVDBError(12057, kMsgVariableExpected, {Token.Text, Token.LineNum, Token.ColumnNum});
  const String name = Token.Text;
  // A name starting with @ is a session variable: it is not looked up, and its node gets no
  // function and index -1. Other targets must be known to the function, so x := 1 outside a
  // function raises 12055, while @x := 1 is accepted there.
  const bool sessionVar = Token.TokenType == tktString && !name.empty() && name[0] == u'@';
  int32_t index = -1;
  if (!sessionVar) {
    if (LStoredFunction != nullptr) index = LStoredFunction->GetParamIndex(name);
    if (index < 0) RaiseVDBError(12055, kMsgVariableNotDefined, {name});
  }
  if (!GetNextToken()) RaiseEnd(12058, Token);
  if (Token.TokenType != tktAssign) RaiseExpected(12059, u":=", Token);
  if (!GetNextToken()) RaiseEnd(12060, Token);
  // The expression must exist before the variable node, which takes it as parent.
  FExpression = std::make_unique<TVDBExpression>(GetSession(), nullptr, nullptr, this, LStoredFunction);
  SetUpExpression(*FExpression);
  FExpression->ParseForValueExpression(LLex);
  FVariable = std::make_unique<TVDBExprNodeVariable>(FExpression.get(), name, sessionVar ? nullptr : LStoredFunction,
                                                     index);
  if (FDatabaseParams.Params != nullptr) FExpression->ExtractAllParameterNodes(LParamExprNodes);
  // The expression parser moved the lexer, so Token is read again to show what follows the
  // statement.
  GetCurrentToken();
}

// Binds first, because the value may depend on the parameters of the current call. The right-hand
// side is evaluated before the target is fetched, and a missing value turns the target into a null
// of its own type.
void TVDBSQLAssign::ExecSQL(bool, bool, bool&) {
  Bind(FExpression.get(), LStoredFunction, GetSession(), LParams);
  BeginExpressionExecution();
  TVDBVariant* value = FExpression->GetValue(true);
  TVDBVariant* target = FVariable->GetDataValue();
  // x := x: the value is the target's own object, which an assignment would clear before copying.
  if (value == target) return;
  if (value != nullptr)
    target->Assign(value, true, false);
  else
    target->SetNull(target->GetDataType());
}

void TVDBSQLAssign::UpdateParams(TVDBSQLParams* sqlParams) {
  StoreParamValues(ParamNodesOf(FExpression.get()), sqlParams);
}

// Binding comes before the update, so that the expression works with this statement's parameters
// and not with those of an earlier binding.
void TVDBSQLAssign::UpdateExpressionParams() {
  if (!FExpression) return;
  Bind(FExpression.get(), LStoredFunction, GetSession(), LParams);
  FExpression->UpdateExpressionParams();
}

// Without a lexer the constructor reads no token; MakeCopy fills the new object through Assign.
TVDBSQLCommand* TVDBSQLAssign::CreateCopy() const { return new TVDBSQLAssign(nullptr, FDatabaseParams, LStoredFunction); }

// The cast relies on the base method, which raises for a null source or one of another class. The
// old variable node is released before the expression it refers to is replaced.
void TVDBSQLAssign::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBSQLAssign*>(source);
  FVariable.reset();
  FExpression = std::make_unique<TVDBExpression>(GetSession(), LParams);
  FExpression->Assign(s->FExpression.get(), true);
  SetUpExpression(*FExpression);
  // The name, function and index given here are placeholders that the node's Assign replaces. The
  // parent is set after that, so that the node ends up with this copy's expression whatever Assign
  // did to it.
  FVariable = std::make_unique<TVDBExprNodeVariable>(FExpression.get(), String(), nullptr, 0);
  FVariable->Assign(s->FVariable.get());
  FVariable->SetParentExpr(FExpression.get());
}

// ---- Block: 12240, 12239, 12245, 12241 ----

TVDBRSQLBeginEndCommandsBlock::~TVDBRSQLBeginEndCommandsBlock() { FreeCommands(); }

// FreeListObjects deletes the commands but leaves their pointers in the list, so clear has to
// follow or a second call would delete them again.
void TVDBRSQLBeginEndCommandsBlock::FreeCommands() {
  FreeListObjects(FCommands);
  FCommands.clear();
}

// Depth starts at 0 and the opening BEGIN, still the current token, raises it to 1 in the first
// pass. For BEGIN a BEGIN b END END it goes 1, 2, 1, 0 and the list becomes a, b. A BEGIN after
// THEN is different: it goes through ParseSQLCommand and becomes a block of its own.
void TVDBRSQLBeginEndCommandsBlock::Parse() {
  if (!GetCurrentToken() || !IsReservedWordToken(Token, rwBEGIN)) RaiseExpected(12240, u"BEGIN", Token);
  TVDBBaseSQLProcessor processor(LStoredFunction, FDatabaseParams);
  // Nested BEGIN ... END pairs add their commands to this one list.
  int32_t depth = 0;
  for (;;) {
    // The tokens of the current command are used up, so the lexer is moved to the next command. If
    // there is none, END is missing and 12245 reports the last position.
    if (Token.TokenType == tktNone) {
      const TToken last = Token;
      if (!LLex->GetNextCommand()) RaiseEnd(12245, last);
      GetCurrentToken();
      continue;
    }
    if (IsReservedWordToken(Token, rwBEGIN)) {
      ++depth;
      GetNextToken();
    } else if (IsReservedWordToken(Token, rwEND)) {
      --depth;
      // The step past END comes before the depth test, so that the caller finds the token after
      // the block when this returns.
      GetNextToken();
      if (depth == 0) return;
    } else {
      // The processor hands over ownership; the pointer goes into FCommands, which FreeCommands
      // releases.
      TVDBSQLCommand* command = processor.ParseSQLCommand(LLex, Token);
      if (command == nullptr) RaiseVDBError(12239, kMsgCannotParseCommand, {Token.Text, Token.LineNum, Token.ColumnNum});
      FCommands.push_back(command);
      GetCurrentToken();
    }
  }
}

// Runs the commands in list order. An exception ends the loop, so later commands do not run, and
// all share the caller's readOnly variable.
void TVDBRSQLBeginEndCommandsBlock::ExecSQL(bool isRoot, bool requestLive, bool& readOnly) {
  for (TVDBSQLCommand* c : FCommands) {
    if (c == nullptr) RaiseVDBError(12241, kMsgNilPointer);
    c->ExecSQL(isRoot, requestLive, readOnly);
  }
}

void TVDBRSQLBeginEndCommandsBlock::UpdateParams(TVDBSQLParams* sqlParams) {
  for (TVDBSQLCommand* c : FCommands)
    if (c != nullptr) c->UpdateParams(sqlParams);
}

void TVDBRSQLBeginEndCommandsBlock::UpdateExpressionParams() {
  for (TVDBSQLCommand* c : FCommands)
    if (c != nullptr) c->UpdateExpressionParams();
}

TVDBSQLCommand* TVDBRSQLBeginEndCommandsBlock::CreateCopy() const {
  return new TVDBRSQLBeginEndCommandsBlock(nullptr, FDatabaseParams, LStoredFunction);
}

// Sub-statements are copied with this block's session and LParams, which MakeCopy sets before it
// calls Assign. Copies made before a failure are already in FCommands and are freed with the
// block.
void TVDBRSQLBeginEndCommandsBlock::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  FreeCommands();
  for (const TVDBSQLCommand* c : static_cast<const TVDBRSQLBeginEndCommandsBlock*>(source)->FCommands)
    FCommands.push_back(CopyCommand(c, GetSession(), LParams));
}

// ---- IF: 12231, 12232, 12233, 12234, 12242, 12235, 12243, 12244 ----

TVDBSQLIfThenElse::~TVDBSQLIfThenElse() = default;

// Reads IF condition THEN command, with an optional ELSE command. The branches come from
// ParseSQLCommand, so they may be blocks or further IF statements.
void TVDBSQLIfThenElse::Parse() {
  if (!GetCurrentToken()) RaiseEnd(12231, Token);
  if (!IsReservedWordToken(Token, rwIF)) RaiseExpected(12232, u"IF", Token);
  if (!GetNextToken()) RaiseEnd(12233, Token);
  FIfCondition = std::make_unique<TVDBExpression>(GetSession(), nullptr, nullptr, this, LStoredFunction);
  SetUpExpression(*FIfCondition);
  FIfCondition->ParseForBooleanExpression(LLex);
  if (FDatabaseParams.Params != nullptr) FIfCondition->ExtractAllParameterNodes(LParamExprNodes);
  // The condition's parser stops at the first token it does not use; that token has to be THEN.
  GetCurrentToken();
  if (!IsReservedWordToken(Token, rwTHEN)) RaiseExpected(12234, u"THEN", Token);
  if (!GetNextToken()) RaiseEnd(12242, Token);
  TVDBBaseSQLProcessor processor(LStoredFunction, FDatabaseParams);
  FThenCommand.reset(processor.ParseSQLCommand(LLex, Token));
  if (!FThenCommand) RaiseVDBError(12242, kMsgCannotParseCommand, {Token.Text, Token.LineNum, Token.ColumnNum});
  // An ELSE goes to the innermost open IF, because the nested statement's Parse sees it first: in
  // IF a THEN IF b THEN x := 1 ELSE x := 2 it belongs to b.
  if (GetCurrentToken() && IsReservedWordToken(Token, rwELSE)) {
    if (!GetNextToken()) RaiseEnd(12235, Token);
    FElseCommand.reset(processor.ParseSQLCommand(LLex, Token));
    if (!FElseCommand) RaiseVDBError(12235, kMsgCannotParseCommand, {Token.Text, Token.LineNum, Token.ColumnNum});
    GetCurrentToken();
  }
}

// Runs one branch at most; a condition that does not hold and has no ELSE does nothing. Binding
// precedes the evaluation so that the condition sees the values of the current call.
void TVDBSQLIfThenElse::ExecSQL(bool isRoot, bool requestLive, bool& readOnly) {
  if (!FIfCondition) RaiseVDBError(12243, kMsgNilPointer);
  if (!FThenCommand) RaiseVDBError(12244, kMsgNilPointer);
  Bind(FIfCondition.get(), LStoredFunction, GetSession(), LParams);
  BeginExpressionExecution();
  if (FIfCondition->GetResult())
    FThenCommand->ExecSQL(isRoot, requestLive, readOnly);
  else if (FElseCommand)
    FElseCommand->ExecSQL(isRoot, requestLive, readOnly);
}

void TVDBSQLIfThenElse::UpdateParams(TVDBSQLParams* sqlParams) {
  StoreParamValues(ParamNodesOf(FIfCondition.get()), sqlParams);
  if (FThenCommand) FThenCommand->UpdateParams(sqlParams);
  if (FElseCommand) FElseCommand->UpdateParams(sqlParams);
}

// Updates both branches as well, since which one will run is not known before the condition is
// evaluated.
void TVDBSQLIfThenElse::UpdateExpressionParams() {
  if (FIfCondition) {
    Bind(FIfCondition.get(), LStoredFunction, GetSession(), LParams);
    FIfCondition->UpdateExpressionParams();
  }
  if (FThenCommand) FThenCommand->UpdateExpressionParams();
  if (FElseCommand) FElseCommand->UpdateExpressionParams();
}

// The branch written last decides where the reader stopped: for IF c THEN x := 1 ELSE BEGIN ...
// END the block is asked, and it answers true.
bool TVDBSQLIfThenElse::ReadsWholeCommand() const {
  const TVDBSQLCommand* last = FElseCommand ? FElseCommand.get() : FThenCommand.get();
  return last != nullptr && last->ReadsWholeCommand();
}

TVDBSQLCommand* TVDBSQLIfThenElse::CreateCopy() const {
  return new TVDBSQLIfThenElse(nullptr, FDatabaseParams, LStoredFunction);
}

// The condition receives its session and call parameters here; its link to the stored function
// follows when MakeCopy calls UpdateExpressionParams.
void TVDBSQLIfThenElse::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBSQLIfThenElse*>(source);
  FIfCondition.reset();
  if (s->FIfCondition) {
    FIfCondition = std::make_unique<TVDBExpression>(GetSession(), LParams);
    FIfCondition->Assign(s->FIfCondition.get(), true);
  }
  FThenCommand.reset(CopyCommand(s->FThenCommand.get(), GetSession(), LParams));
  FElseCommand.reset(CopyCommand(s->FElseCommand.get(), GetSession(), LParams));
}

// ---- CREATE: 12102, 12106 (parse), 12108, 12109 (run) ----

TVDBCreateStoredFunction::~TVDBCreateStoredFunction() { WipeWideString(FSQLScript, false); }

// The session parses the function and also supplies the script text that Assign and ExecSQL use
// later. The function comes back as a raw pointer, which LCreateStoredFunction takes over.
void TVDBCreateStoredFunction::Parse() {
  if (GetSession() == nullptr) RaiseVDBError(12102, kMsgNoSession);
  if (!HasLocalSession()) RaiseVDBError(12106, kMsgNoSession);
  TToken* token = &Token;
  TVDBStoredFunction* function = nullptr;
  GetSession()->ParseStoredFunction(LLex, token, function, FSQLScript);
  LCreateStoredFunction.reset(function);
  GetCurrentToken();
}

// Hands the parsed function over to the session, so a statement can create its function once;
// running the same object again raises 12108 because the pointer is gone. The text is emptied
// after the creation succeeded and otherwise stays until the destructor.
void TVDBCreateStoredFunction::ExecSQL(bool, bool, bool&) {
  if (GetSession() == nullptr) RaiseVDBError(12108, kMsgNoSession);
  if (!HasLocalSession()) RaiseVDBError(12109, kMsgNoSession);
  if (!LCreateStoredFunction) RaiseVDBError(12108, kMsgNilPointer);
  GetSession()->CreateStoredFunction(LCreateStoredFunction.release(), FSQLScript);
  WipeWideString(FSQLScript, false);
  FSQLScript.clear();
}

TVDBSQLCommand* TVDBCreateStoredFunction::CreateCopy() const {
  return new TVDBCreateStoredFunction(nullptr, FDatabaseParams, LStoredFunction);
}

void TVDBCreateStoredFunction::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBCreateStoredFunction*>(source);
  FSQLScript = s->FSQLScript;
  LCreateStoredFunction.reset();
  // A source that has already run holds no function, so there is nothing to parse and the copy
  // raises 12108 when run.
  if (!s->LCreateStoredFunction) return;
  // A failure while parsing the copied text is raised again as 12103, with the original message
  // and the text in it.
  try {
    LCreateStoredFunction = ParseStoredFunctionText(GetSession(), FSQLScript);
  } catch (const platform::Exception& e) {
    RaiseVDBError(12103, kMsgParseError, {e.Message(), FSQLScript});
  }
}

// ---- DROP: 12165, 12162, 12163, 12164 ----

void TVDBDropStoredFunction::Parse() {
  // The processor has already moved the lexer to the object word, FUNCTION or PROCEDURE. That
  // token is kept because its position is reported when the name is missing.
  GetCurrentToken();
  const TToken word = Token;
  if (!GetNextToken()) RaiseVDBError(12165, kMsgFunctionNameExpected, {word.LineNum, word.ColumnNum});
  if (!IsNameToken(Token)) RaiseTokenType(12162, Token);
  FFunctionName = Token.Text;
  GetNextToken();
}

// The name alone reaches the session: whether FUNCTION or PROCEDURE was written is not remembered,
// so both words lead to the same call.
void TVDBDropStoredFunction::ExecSQL(bool, bool, bool&) {
  if (GetSession() == nullptr) RaiseVDBError(12163, kMsgNoSession);
  if (!HasLocalSession()) RaiseVDBError(12164, kMsgNoSession);
  GetSession()->DropStoredFunction(FFunctionName);
}

TVDBSQLCommand* TVDBDropStoredFunction::CreateCopy() const {
  return new TVDBDropStoredFunction(nullptr, FDatabaseParams, LStoredFunction);
}

void TVDBDropStoredFunction::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  FFunctionName = static_cast<const TVDBDropStoredFunction*>(source)->FFunctionName;
}

// ---- ALTER: 12210 .. 12229 ----

void TVDBAlterStoredFunction::Parse() {
  // Starts at the object word, like DROP. After the name come three forms: a quoted script, MODIFY
  // with a quoted script, or RENAME TO with a new name. The first two give the same result, so f
  // 'text' and f MODIFY 'text' are equivalent.
  GetCurrentToken();
  const TToken word = Token;
  if (!GetNextToken()) RaiseVDBError(12210, kMsgFunctionNameExpected, {word.LineNum, word.ColumnNum});
  if (!IsNameToken(Token)) RaiseTokenType(12211, Token);
  FFunctionName = Token.Text;
  const TToken name = Token;
  if (!GetNextToken()) RaiseVDBError(12212, kMsgAlterTypeExpectedAt, {name.LineNum, name.ColumnNum});
  if (IsQuotedToken(Token)) {
    FNewScript = Token.Text;
    FAlterType = atModifyFunction;
  } else if (IsReservedWordToken(Token, rwMODIFY)) {
    const TToken modify = Token;
    if (!GetNextToken()) RaiseVDBError(12227, kMsgNewScriptExpected, {String(), modify.LineNum, modify.ColumnNum});
    if (!IsQuotedToken(Token)) RaiseVDBError(12228, kMsgNewScriptExpected, {Token.Text, Token.LineNum, Token.ColumnNum});
    FNewScript = Token.Text;
    FAlterType = atModifyFunction;
  } else if (IsReservedWordToken(Token, rwRENAME)) {
    if (!GetNextToken() || !IsReservedWordToken(Token, rwTO))
      RaiseVDBError(12213, kMsgAlterTypeExpected, {Token.Text, Token.LineNum, Token.ColumnNum});
    if (!GetNextToken() || !IsNameToken(Token))
      RaiseVDBError(12216, kMsgNewNameExpected, {Token.Text, Token.LineNum, Token.ColumnNum});
    FNewFunctionName = Token.Text;
    FAlterType = atRenameFunction;
  } else {
    // The code tells whether the unexpected token was a reserved word (12215) or something else
    // (12214).
    RaiseVDBError(Token.TokenType == tktReservedWord ? 12215 : 12214, kMsgAlterTypeExpected,
                  {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  // The position of the last token used is saved for error 12229, since a copy has no lexer to ask
  // when it runs.
  FErrLine = Token.LineNum;
  FErrColumn = Token.ColumnNum;
  GetNextToken();
}

// FAlterType says which of the two new strings is filled. It stays atNone until Parse has
// succeeded in reading a form, and running in that state raises 12229.
void TVDBAlterStoredFunction::ExecSQL(bool, bool, bool&) {
  if (GetSession() == nullptr) RaiseVDBError(12217, kMsgNilPointer);
  if (FAlterType == atModifyFunction)
    GetSession()->AlterStoredFunction(FFunctionName, FNewScript);
  else if (FAlterType == atRenameFunction)
    GetSession()->AlterStoredFunctionRename(FFunctionName, FNewFunctionName);
  else
    RaiseVDBError(12229, kMsgAlterTypeNotParsed, {FErrLine, FErrColumn});
}

TVDBSQLCommand* TVDBAlterStoredFunction::CreateCopy() const {
  return new TVDBAlterStoredFunction(nullptr, FDatabaseParams, LStoredFunction);
}

void TVDBAlterStoredFunction::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBAlterStoredFunction*>(source);
  FFunctionName = s->FFunctionName;
  FNewScript = s->FNewScript;
  FNewFunctionName = s->FNewFunctionName;
  FAlterType = s->FAlterType;
  FErrLine = s->FErrLine;
  FErrColumn = s->FErrColumn;
}

// ---- EXECUTE: 12178, 12179, 12180, 12181, 12182 ----

TVDBExecuteStoredFunction::~TVDBExecuteStoredFunction() = default;

// Resolves the call once while parsing, so that an unknown function or a bad argument list can be
// reported at the call's position. The function found is tested but not stored.
void TVDBExecuteStoredFunction::Parse() {
  GetCurrentToken();
  const TToken word = Token;
  if (!GetNextToken()) RaiseVDBError(12178, kMsgFunctionNameExpected, {word.LineNum, word.ColumnNum});
  if (!IsNameToken(Token)) RaiseTokenType(12179, Token);
  if (!HasLocalSession()) RaiseVDBError(12181, kMsgNoExecuteSession, {Token.Text, Token.LineNum, Token.ColumnNum});
  const TToken name = Token;
  TToken* token = &Token;
  TVDBExpressions* params = nullptr;
  TVDBStoredFunction* f = GetSession()->ParseStoredFunctionParams(LLex, LStoredFunction, token, params);
  // Ownership is taken before f is tested, so that the argument list is freed when 12180 is
  // raised.
  FParams.reset(params);
  if (f == nullptr) RaiseVDBError(12180, kMsgCallNotParsed, {name.Text, name.LineNum, name.ColumnNum});
  FFunctionName = name.Text;
  GetCurrentToken();
}

void TVDBExecuteStoredFunction::ExecSQL(bool, bool, bool&) {
  TVDBBaseSession* session = GetSession();
  if (session == nullptr || FFunctionName.empty()) RaiseVDBError(12182, kMsgNilPointer);
  TVDBStoredFunction* f = session->AcquireStoredFunction(FFunctionName);
  if (f == nullptr) RaiseVDBError(12182, kMsgCannotFind, {FFunctionName});
  // Gives the use back on every way out, including an exception from an argument or from the
  // function itself. It is declared before callParams and so destroyed after it: the parameter
  // list goes while the function is still held.
  struct Use {
    TVDBStoredFunction* f;
    ~Use() { f->DecUseCount(); }
  } use{f};
  std::unique_ptr<TVDBSQLParams> callParams = EvaluateArguments(f, FParams.get(), session, LParams);
  // No result object is passed, as a statement has nowhere to put a return value; the call node
  // below passes one.
  f->Execute(session, callParams.get(), nullptr);
}

// EvaluateArguments sets the session and the parameters but not the stored function, so that link
// has to be made here.
void TVDBExecuteStoredFunction::UpdateExpressionParams() {
  for (int32_t i = 0; FParams && i < FParams->GetCount(); ++i)
    Bind(FParams->GetValue(i), LStoredFunction, GetSession(), LParams);
}

TVDBSQLCommand* TVDBExecuteStoredFunction::CreateCopy() const {
  return new TVDBExecuteStoredFunction(nullptr, FDatabaseParams, LStoredFunction);
}

// The argument list is duplicated, so binding the copy's arguments leaves the source statement's
// alone.
void TVDBExecuteStoredFunction::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBExecuteStoredFunction*>(source);
  FFunctionName = s->FFunctionName;
  FParams.reset();
  if (s->FParams) {
    FParams = std::make_unique<TVDBExpressions>();
    FParams->Assign(s->FParams.get());
  }
}

// ---- The stored-function call node's evaluation ----

namespace {
// The called function with a use held; 12472 / 12473 / 12474 (64032) when it does not exist.
TVDBStoredFunction* AcquireCalled(TVDBExpression* parent, const String& name, int32_t nilCode, int32_t missingCode) {
  // A parent without a session is reported like an unknown name, with missingCode. On success the
  // caller must give the use back, which UseHold does.
  if (parent == nullptr) RaiseVDBError(nilCode, kMsgNilPointer);
  TVDBBaseSession* session = parent->GetSession();
  TVDBStoredFunction* f = session != nullptr ? session->AcquireStoredFunction(name) : nullptr;
  if (f == nullptr) RaiseVDBError(missingCode, kMsgCannotFind, {name});
  return f;
}
// Declared right after the acquire, so that the use count also drops when evaluation raises.
struct UseHold {
  TVDBStoredFunction* f;
  ~UseHold() { f->DecUseCount(); }
};
}  // namespace

// Runs the function anew at each evaluation. The result is written to the object that GetValue
// returns, and that same object is handed back, so a later evaluation of this node replaces it.
TVDBVariant* TVDBExprNodeStoredFunction::GetDataValue() {
  TVDBStoredFunction* f = AcquireCalled(LParentExpr, FStoredFunctionName, 12122, 12472);
  UseHold hold{f};
  TVDBBaseSession* session = LParentExpr->GetSession();
  std::unique_ptr<TVDBSQLParams> callParams =
      EvaluateArguments(f, FParams.get(), session, LParentExpr->GetLocalParams());
  f->Execute(session, callParams.get(), GetValue());
  return GetValue();
}

// The type is read from the function as it is now, not remembered from parsing, so it follows a
// change made in between. The function itself is not run.
TVDBAdvancedFieldType TVDBExprNodeStoredFunction::GetDataType() {
  TVDBStoredFunction* f = AcquireCalled(LParentExpr, FStoredFunctionName, 12122, 12473);
  UseHold hold{f};
  return BaseToAdvancedFieldType(f->GetResultType());
}

// Looks the function up in the same way as GetDataType; 12474 marks a failed lookup made for the
// size.
int32_t TVDBExprNodeStoredFunction::GetDataSize() {
  TVDBStoredFunction* f = AcquireCalled(LParentExpr, FStoredFunctionName, 12122, 12474);
  UseHold hold{f};
  return f->GetResultTypeSize();
}

}  // namespace vdb
