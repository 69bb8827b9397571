// The definition parser of stored functions and procedures (CREATE FUNCTION / PROCEDURE texts).
#include <memory>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/sql/functions/VDBSQLCommand.h"
#include "dbengine/sql/functions/VDBStoredFunction.h"
#include "dbengine/sql/functions/VDBStoredFunctionParsing.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "platform/Text.h"

namespace vdb {

namespace {
// One message serves several places, and the first argument of RaiseVDBError tells them apart:
// kMsgBodyExpected, for example, goes out under 12049, 12062 and 12063. A new check should reuse
// the message and bring its own code.
constexpr int32_t kMsgOpenExpected = 63874;
constexpr int32_t kMsgCloseExpected = 63875;
constexpr int32_t kMsgUnexpectedEnd = 63904;
constexpr int32_t kMsgTokenExpected = 63905;
constexpr int32_t kMsgBlank = 63915;
constexpr int32_t kMsgUnexpectedToken = 63935;
constexpr int32_t kMsgCannotParseCommand = 64025;
constexpr int32_t kMsgCreateInBody = 64038;
constexpr int32_t kMsgInvalidTokenType = 64051;
constexpr int32_t kMsgRightParenNotFound = 64052;
constexpr int32_t kMsgParamTypeExpected = 64053;
constexpr int32_t kMsgParamSizeExpected = 64054;
constexpr int32_t kMsgDefaultExpected = 64055;
constexpr int32_t kMsgResultTypeExpected = 64056;
constexpr int32_t kMsgResultSizeExpected = 64057;
constexpr int32_t kMsgMissingEnd = 64058;
constexpr int32_t kMsgRedeclared = 64059;
constexpr int32_t kMsgFunctionNameExpected = 64062;
constexpr int32_t kMsgBodyExpected = 64063;
// A text result declared without a size holds at most this many characters.
constexpr int32_t kDefaultTextResultSize = 1024;
// Size given to a result type spelled GUID before any "(size)" is read, so an explicit size
// replaces it.
constexpr int32_t kGuidTextSize = 38;

// Stack of the definitions whose bodies this thread is inside, innermost last, keyed by name-CRC.
// The pointers are not owned: Parse holds the function and takes its entry off before the function
// is handed out or destroyed. Being per thread, it needs no lock.
thread_local std::vector<std::pair<uint32_t, TVDBStoredFunction*>> tFunctionsBeingParsed;

// Recursive descent over the lexer's current command. T mirrors the lexer's current token and each
// Read method starts with T on its first token. A ";" outside parentheses ends a command, so Next
// answers false there and GetNextCommand must be called to go on.
class DefinitionParser {
 public:
  // Loads T at once, so the lexer must already stand on the FUNCTION or PROCEDURE token.
  DefinitionParser(TVDBBaseSession* session, TVDBLexer* lexer) : FSession(session), L(lexer) { Cur(); }

  // From the FUNCTION / PROCEDURE token to the END command of the body.
  std::unique_ptr<TVDBStoredFunction> Parse() {
    // Kept because Next overwrites T: when no name follows, the error gives the keyword's
    // position.
    const TToken functionToken = T;
    if (!Next()) RaiseVDBError(12026, kMsgFunctionNameExpected, {functionToken.LineNum, functionToken.ColumnNum});
    if (!IsNameToken(T)) RaiseTokenType(12027);
    const String name = T.Text;
    auto params = std::make_unique<TVDBSQLParams>();
    int32_t paramCount = 0;
    TVDBBaseFieldType resultType = bftUnknown;
    int32_t resultSize = 0;
    // False when the header ends right after the name, as in "CREATE PROCEDURE p; BEGIN END;". The
    // body is then looked for in the next command.
    if (Next()) {
      if (IsSymbolToken(T, u"(")) {
        ReadParameterList(*params);
        // Taken before VAR is read, as parameters and variables share one list: "f(a, b :
        // INTEGER); VAR x : INTEGER;" gives a count of 2 here and a list of 3, and the count is
        // what tells a and b from x.
        paramCount = params->GetCount();
        // The result type, when any, follows the ")".
        if (Next()) ReadResultType(resultType, resultSize);
      } else if (IsResultTypeStart()) {
        ReadResultType(resultType, resultSize);
      } else {
        RaiseVDBError(12028, kMsgOpenExpected, {T.Text, T.LineNum, T.ColumnNum});
      }
      // The ";" after the header ended its command, so VAR or BEGIN is the first token of the next
      // one.
      if (!L->GetNextCommand()) RaiseVDBError(12062, kMsgBodyExpected, {T.LineNum, T.ColumnNum});
      if (!Cur()) RaiseVDBError(12066, kMsgUnexpectedEnd, {T.LineNum, T.ColumnNum});
      if (IsReservedWordToken(T, rwVAR)) {
        ReadVariables(*params);
      } else if (!IsReservedWordToken(T, rwBEGIN)) {
        RaiseVDBError(12044, kMsgTokenExpected, {String(u"VAR"), T.Text, T.LineNum, T.ColumnNum});
      }
    } else {
      if (!L->GetNextCommand()) RaiseVDBError(12063, kMsgBodyExpected, {T.LineNum, T.ColumnNum});
      Cur();
    }
    // An empty list is passed on as nullptr, not as a list of no entries.
    if (params->GetCount() == 0) params.reset();
    // The function exists before its body is read, with a null command list that ReadBody fills in
    // at its end. It takes over the parameter list here.
    auto function = std::make_unique<TVDBStoredFunction>(name, params.release(), paramCount, resultType,
                                                         resultSize, nullptr);
    // A call of the function inside its own body (or of a function that calls it back) finds this
    // header instead of parsing the definition again.
    tFunctionsBeingParsed.emplace_back(HashNameWide(name, true), function.get());
    // Runs on a raise from ReadBody too. It is declared after the function, so the entry is gone
    // before the function is destroyed and no stale pointer stays on the thread's stack.
    struct Pop {
      ~Pop() { tFunctionsBeingParsed.pop_back(); }
    } pop;
    ReadBody(function.get());
    return function;
  }

 private:
  // Reloads T and answers whether the command has a current token.
  bool Cur() { return L->GetCurrentToken(T); }
  // The token handed back by the lexer is dropped; T is filled by Cur, so T and the lexer's
  // position can't drift apart.
  bool Next() {
    TToken t;
    L->GetNextToken(t);
    return Cur();
  }
  [[noreturn]] void RaiseTokenType(int32_t code) {
    RaiseVDBError(code, kMsgInvalidTokenType, {GetTokenTypeName(T.TokenType), T.Text, T.LineNum, T.ColumnNum});
  }
  // A colon standing alone comes as tktString, the same type a name has, so code that expects a
  // name must rule it out by its text.
  bool IsLoneColon() const { return T.TokenType == tktString && T.Text == u":"; }
  bool IsResultTypeStart() const { return T.TokenType == tktParameter || IsLoneColon(); }

  // A type after ":" (the lexer joins ":NAME" into a parameter token). Answers the type's name.
  String ReadTypeName(int32_t endCode, int32_t typeCode) {
    // ":INTEGER" written without a space is already one token, and its text is used as the type
    // name.
    if (T.TokenType == tktParameter) return T.Text;
    if (!IsLoneColon()) RaiseVDBError(endCode, kMsgTokenExpected, {String(u":"), T.Text, T.LineNum, T.ColumnNum});
    const TToken colon = T;
    if (!Next()) RaiseVDBError(12029, kMsgRightParenNotFound, {colon.Text, colon.LineNum, colon.ColumnNum, 1, 0});
    // Reserved words pass as well as plain ones; whether the word names a type is not decided
    // here.
    if (T.TokenType != tktString && T.TokenType != tktReservedWord)
      RaiseVDBError(typeCode, kMsgParamTypeExpected, {T.Text, T.LineNum, T.ColumnNum});
    return T.Text;
  }

  // One declaration (names ":" type [(size)] [= default]) added to params; leaves the token after it.
  void ReadDeclaration(TVDBSQLParams& params, bool insideParens) {
    // All names before the ":" share the type, size and default: "x, y : VARCHAR(10)" collects x
    // and y and declares both with length 10.
    std::vector<String> names;
    for (;;) {
      if (T.TokenType != tktString || T.Text == u":") RaiseTokenType(12030);
      names.push_back(T.Text);
      if (!Next()) RaiseVDBError(12032, kMsgTokenExpected, {String(u":"), String(), T.LineNum, T.ColumnNum});
      if (T.TokenType != tktComma) break;
      if (!Next()) RaiseVDBError(12032, kMsgTokenExpected, {String(u":"), String(), T.LineNum, T.ColumnNum});
    }
    const String typeName = ReadTypeName(12032, 12031);
    const TVDBBaseFieldType type = GetBaseFieldTypeBySQLTypeName(typeName);
    int32_t size = 0;
    String defaultText;
    bool hasDefault = false;
    // Next answers false when the type ends the command, as in "VAR x : INTEGER;". T is then
    // tktNone, which the "=" test below checks for first.
    if (Next() && IsSymbolToken(T, u"(")) {
      if (!Next() || T.TokenType != tktInt)
        RaiseVDBError(12033, kMsgParamSizeExpected, {T.Text, T.LineNum, T.ColumnNum});
      // Text that does not convert gives 0, and a size of 0 sets no maximum length further down.
      size = platform::StrToIntDef(T.Text, 0);
      if (!Next() || !IsSymbolToken(T, u")"))
        RaiseVDBError(12035, kMsgCloseExpected, {T.Text, T.LineNum, T.ColumnNum});
      Next();
    }
    if (T.TokenType != tktNone && IsSymbolToken(T, u"=")) {
      if (!Next() || !(T.TokenType == tktQuotedString || T.TokenType == tktInt || T.TokenType == tktFloat))
        RaiseVDBError(12038, kMsgDefaultExpected, {T.Text, T.LineNum, T.ColumnNum});
      // Only the token's text is kept, as the parameters that receive it do not exist yet.
      defaultText = T.Text;
      hasDefault = true;
      Next();
    }
    (void)insideParens;
    for (const String& n : names) {
      // Each name is looked up after the ones before it were added, so "a, a : INTEGER" fails on
      // its second a. As variables join the same list, a variable that repeats a parameter's name
      // is refused too.
      if (params.GetParamIndexByName(n) >= 0) RaiseVDBError(12054, kMsgRedeclared, {n});
      TVDBSQLParam* p = params.AddCreated();
      // Type, name and length are in place before the default, which goes in as text whatever the
      // type is. Without a default the value stays as Clear left it.
      p->Clear(type);
      p->SetName(n);
      if (size > 0) p->SetMaxStrLen(size);
      if (hasDefault) p->SetAsWideString(defaultText);
    }
  }

  // "(" declarations separated by "," or ";" ")"; a ";" inside the parentheses ends no command.
  void ReadParameterList(TVDBSQLParams& params) {
    // Kept for the error raised when the command runs out before ")", which points at the opening
    // parenthesis.
    const TToken open = T;
    if (!Next()) RaiseVDBError(12032, kMsgTokenExpected, {String(u":"), String(), open.LineNum, open.ColumnNum});
    if (IsSymbolToken(T, u")")) return;
    for (;;) {
      // Leaves T on the token after the declaration, so the checks below look at T without
      // advancing.
      ReadDeclaration(params, true);
      if (T.TokenType == tktNone)
        RaiseVDBError(12029, kMsgRightParenNotFound, {T.Text, open.LineNum, open.ColumnNum, 1, 0});
      // Returns with T still on ")"; Parse steps past it to look for a result type.
      if (IsSymbolToken(T, u")")) return;
      // The lexer keeps no token for a ";" inside parentheses: a name starts the next declaration.
      if (T.TokenType == tktString) continue;
      if (T.TokenType != tktComma && !IsSymbolToken(T, u";"))
        RaiseVDBError(12035, kMsgCloseExpected, {T.Text, T.LineNum, T.ColumnNum});
      if (!Next()) RaiseVDBError(12032, kMsgTokenExpected, {String(u":"), String(), T.LineNum, T.ColumnNum});
    }
  }

  // The result type must be the last thing in its command: a token after it other than "(" raises
  // 12064, and one after the closing ")" raises 12043.
  void ReadResultType(TVDBBaseFieldType& type, int32_t& size) {
    if (!IsResultTypeStart()) RaiseVDBError(12061, kMsgUnexpectedToken, {T.Text, T.LineNum, T.ColumnNum});
    String typeName;
    if (T.TokenType == tktParameter) {
      typeName = T.Text;
    } else {
      const TToken colon = T;
      if (!Next()) RaiseVDBError(12040, kMsgUnexpectedEnd, {colon.LineNum, colon.ColumnNum});
      typeName = T.Text;
    }
    type = GetBaseFieldTypeBySQLTypeName(typeName);
    // bftUnknown is what Parse leaves in place when there is no result type, so an unrecognised
    // name must raise here or the function would look like a procedure.
    if (type == bftUnknown) RaiseVDBError(12041, kMsgResultTypeExpected, {T.Text, T.LineNum, T.ColumnNum});
    if (platform::UpperCase(typeName) == u"GUID") size = kGuidTextSize;
    if (Next()) {
      if (!IsSymbolToken(T, u"(")) RaiseVDBError(12064, kMsgOpenExpected, {T.Text, T.LineNum, T.ColumnNum});
      if (!Next() || T.TokenType != tktInt)
        RaiseVDBError(12042, kMsgResultSizeExpected, {T.Text, T.LineNum, T.ColumnNum});
      size = platform::StrToIntDef(T.Text, 0);
      if (!Next() || !IsSymbolToken(T, u")"))
        RaiseVDBError(12065, kMsgCloseExpected, {T.Text, T.LineNum, T.ColumnNum});
      if (Next()) RaiseVDBError(12043, kMsgUnexpectedToken, {T.Text, T.LineNum, T.ColumnNum});
    }
    // Covers both a missing size and one that reads as 0: "VARCHAR" and "VARCHAR(0)" end up with
    // 1024. A non-text type keeps its size as it is.
    if (size <= 0 && IsTextBaseFieldType(type)) size = kDefaultTextResultSize;
  }

  // VAR, then declarations separated by "," or ";" over as many commands as needed, up to BEGIN.
  void ReadVariables(TVDBSQLParams& params) {
    Next();
    for (;;) {
      // Passes over commas and command ends alike. In "VAR x : INTEGER; y : INTEGER; BEGIN" T is
      // tktNone after each type, and the next command supplies y and then BEGIN.
      while (T.TokenType == tktNone || T.TokenType == tktComma) {
        if (T.TokenType == tktComma) {
          Next();
          continue;
        }
        if (!L->GetNextCommand()) RaiseVDBError(12062, kMsgBodyExpected, {T.LineNum, T.ColumnNum});
        Cur();
      }
      if (IsReservedWordToken(T, rwBEGIN)) return;
      ReadDeclaration(params, false);
    }
  }

  void ReadBody(TVDBStoredFunction* function) {
    if (!IsReservedWordToken(T, rwBEGIN))
      RaiseVDBError(12048, kMsgTokenExpected, {String(u"BEGIN"), T.Text, T.LineNum, T.ColumnNum});
    const TToken begin = T;
    // BEGIN may be the last token of its command; the first statement then opens the next one.
    if (!Next()) {
      if (!L->GetNextCommand()) RaiseVDBError(12049, kMsgBodyExpected, {begin.LineNum, begin.ColumnNum});
      Cur();
    }
    // An empty body returns before a list is made, so the function's command list stays null and
    // not empty.
    if (IsReservedWordToken(T, rwEND)) return;
    TVDBSQLDatabaseParams databaseParams;
    // The session may be null; the processor then works with default database parameters.
    if (FSession != nullptr) FSession->SetDatabaseParams(databaseParams);
    TVDBBaseSQLProcessor processor(function, databaseParams);
    auto commands = std::make_unique<std::vector<TVDBSQLCommand*>>();
    // The list holds raw pointers, so a raise in the loop or in the trial copies must free the
    // statements parsed so far. Releasing the list at the end disarms this.
    struct Owner {
      std::unique_ptr<std::vector<TVDBSQLCommand*>>& list;
      ~Owner() {
        if (list) FreeListObjects(*list);
      }
    } owner{commands};
    for (;;) {
      if (IsReservedWordToken(T, rwCREATE)) {
        TToken next;
        // Looks ahead without consuming, since any other CREATE statement is still to be parsed
        // from its first token.
        if (L->LookNextToken(next) &&
            (IsReservedWordToken(next, rwFUNCTION) || IsReservedWordToken(next, rwPROCEDURE)))
          RaiseVDBError(12113, kMsgCreateInBody);
      }
      TToken token = T;
      TVDBSQLCommand* command = processor.ParseSQLCommand(L, token);
      if (command == nullptr)
        RaiseVDBError(12238, kMsgCannotParseCommand, {T.Text, T.LineNum, T.ColumnNum});
      // Stored before the surplus check, so that Owner frees the command if the check raises.
      commands->push_back(command);
      RaiseIfSurplusToken(*command, *L);
      // Kept because Cur overwrites T: a missing END is reported where the last statement stopped.
      const TToken last = T;
      if (!L->GetNextCommand()) RaiseVDBError(12052, kMsgMissingEnd, {last.LineNum, last.ColumnNum});
      if (!Cur()) RaiseVDBError(12053, kMsgMissingEnd, {last.LineNum, last.ColumnNum});
      // Only an END that opens a command of this loop closes the body; the END of a nested block
      // is consumed while that block's statement is parsed.
      if (IsReservedWordToken(T, rwEND)) break;
    }
    // Every call runs copies of the body's statements: one that cannot be copied is refused now,
    // not when a call has run the statements before it.
    std::unique_ptr<TVDBSQLParams> callParams = function->GetParams();
    for (const TVDBSQLCommand* command : *commands) command->MakeCopyOrRaise(FSession, callParams.get());
    // Hands the list to the function and leaves the unique_ptr null, so Owner frees nothing.
    function->SetCommands(commands.release());
  }

  TVDBBaseSession* FSession;
  TVDBLexer* L;
  TToken T;
};

}  // namespace

std::unique_ptr<TVDBStoredFunction> ParseStoredFunctionDefinition(TVDBBaseSession* session, TVDBLexer* lexer) {
  return DefinitionParser(session, lexer).Parse();
}

std::unique_ptr<TVDBStoredFunction> ParseStoredFunctionText(TVDBBaseSession* session, const String& sqlScript) {
  TVDBLexer lexer(sqlScript, nullptr);
  TToken t;
  if (!lexer.GetNextCommand()) RaiseVDBError(12021, kMsgBlank);
  // 12021 means the text holds no command and 12022 that its first command has no token; both
  // carry the same message.
  if (!lexer.GetCurrentToken(t)) RaiseVDBError(12022, kMsgBlank);
  if (!IsReservedWordToken(t, rwCREATE))
    RaiseVDBError(12023, kMsgTokenExpected, {String(u"CREATE"), t.Text, t.LineNum, t.ColumnNum});
  const TToken create = t;
  if (!lexer.GetNextToken(t)) RaiseVDBError(12024, kMsgUnexpectedEnd, {create.LineNum, create.ColumnNum});
  if (!IsReservedWordToken(t, rwFUNCTION) && !IsReservedWordToken(t, rwPROCEDURE))
    RaiseVDBError(12025, kMsgTokenExpected, {String(u"FUNCTION"), t.Text, t.LineNum, t.ColumnNum});
  return ParseStoredFunctionDefinition(session, &lexer);
}

// The stack is filled just before the body is read, so this is still false while the header and
// the variables are parsed.
bool ParsingStoredFunctionDefinition() { return !tFunctionsBeingParsed.empty(); }

TVDBStoredFunction* FindFunctionBeingParsed(uint32_t nameCRC) {
  // Searches from the innermost definition outwards. The function found has its header and
  // parameters but no commands yet, and the pointer holds only while that parse runs.
  for (auto it = tFunctionsBeingParsed.rbegin(); it != tFunctionsBeingParsed.rend(); ++it)
    if (it->first == nameCRC) return it->second;
  return nullptr;
}

}  // namespace vdb
