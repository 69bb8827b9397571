// TVDBLexer: splits an SQL script into commands (separated by ";" outside parentheses) and each command
// into tokens, one command at a time on request. Tokens are classified coarsely (names, quoted texts,
// numbers, reserved words, parameters, punctuation, operators); their meaning is the parsers' business.
//
// Ownership: the lexer owns the tokens of the current command and their ParamValue objects. Reading a
// token copies it: the copy has its own text but shares ParamValue, which stays valid until the lexer
// scans the next command, cuts the command or is destroyed. Token texts of a finished command and the
// script are wiped before they are released. The parameter list given to the lexer is not owned.
//
// Errors: EVDBException 30059 (a "(" left open), 30060 (a ")" too many), 30061 (a quoted text or
// name left open at the end of the script), 30062 (a character that cannot continue a number, or a
// hexadecimal number longer than 16 digits), 12553 (sub-queries, "(" SELECT, nested deeper than
// SubQueryNestingLimit, or one opened inside more than SubQueryParenthesisLimit open parentheses). A failed command leaves the scan position at its start, so asking again
// raises the same error.
//
// Thread safety: none; one lexer is used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/values/VDBVariant.h"

namespace vdb {

enum TTokenType : uint8_t {
  tktNone,
  tktString,  // a name or an operator
  tktQuotedString,
  tktBracketedString,
  tktInt,
  tktFloat,
  tktReservedWord,
  tktParameter,
  tktLeftParenthesis,
  tktRightParenthesis,
  tktComma,
  tktDot,
  tktBackQuotedString,
  tktAssign,
};
constexpr int32_t TokenTypeCount = tktAssign + 1;
// The kind's identifier ("tktNone" .. "tktAssign"); error messages name kinds with it.
const String& GetTokenTypeName(TTokenType tokenType);

// The deepest nesting of sub-queries a command may hold (the command itself not counted).
constexpr int32_t SubQueryNestingLimit = 64;
// The most parentheses (of sub-queries and plain ones, of every level) open at a sub-query's "(":
// each is a level of parsing, and a sub-query's expressions start their own count of nesting.
constexpr int32_t SubQueryParenthesisLimit = 200;

struct TToken {
  TTokenType TokenType = tktNone;
  uint8_t Parameter = 0;  // 1 when written with a leading ":"
  TReservedWord ReservedWord = rwNone;
  // Quotes removed, hexadecimal numbers in decimal, the ":" of a parameter removed.
  String Text;
  // The parameter's value for tktParameter tokens of a lexer with a parameter list; owned by the lexer.
  TVDBVariant* ParamValue = nullptr;
  int32_t LineNum = 0;    // from 1
  int32_t ColumnNum = 0;  // from 1
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t NumTokens = 0;
  int32_t CurrentTokenNo = 0;
};

class TVDBLexer {
 public:
  // Keeps a copy of the script; sqlParams may be null. Nothing is scanned yet.
  TVDBLexer(const String& sqlScript, TVDBSQLParams* sqlParams);
  ~TVDBLexer();
  TVDBLexer(const TVDBLexer&) = delete;
  TVDBLexer& operator=(const TVDBLexer&) = delete;

  // Releases the previous command and scans the next one that has tokens (empty commands such as the
  // one between ";;" are passed over). False when the script holds no further command.
  bool GetNextCommand();
  // Token CurrentTokenNo (or the one after it); false and a tktNone token when there is none.
  bool GetCurrentToken(TToken& token) const;
  bool LookNextToken(TToken& token) const;
  // LookNextToken, then CurrentTokenNo moves on by one in any case.
  bool GetNextToken(TToken& token);
  int32_t GetCurrentTokenNo() const { return FCurrentCommand.CurrentTokenNo; }
  bool SetCurrentTokenNo(int32_t tokenNo, TToken& token);
  // Keeps the first newNumTokens tokens (0..NumTokens) and moves to token 0.
  void SetNumTokensInCurrentCommand(int32_t newNumTokens);

  // Saving the text of the commands scanned between the two calls (see the implementation).
  void StartSaveScript();
  String StopSaveScript(bool getResult);
  bool GetSaveScript() const { return FSaveScript; }

  // The current token is AND, BETWEEN, IN, IS, LIKE, OR, NOT followed by LIKE, or a comparison
  // operator (">", "<", "=", "==", "<>", "!=", ">=", "<=").
  bool VDBIsBoooleanOperator() const;

  TSQLCommand& GetCurrentCommand() { return FCurrentCommand; }
  const TSQLCommand& GetCurrentCommand() const { return FCurrentCommand; }
  int32_t GetCurrentCommandNo() const { return FCurrentCommandNo; }

 private:
  struct ScanState;
  // Scans one command from FCurrentPos; true when it had tokens. Commits the position only on success.
  bool ScanNextCommand();
  void ReleaseCurrentCommand();
  void ReleaseParamValue(TVDBVariant* value);
  bool TokenAt(int32_t tokenNo, TToken& token) const;

  String FSQL;
  TVDBSQLParams* FSQLParams;
  int32_t FSQLScriptLength;
  int32_t FCurrentPos = 0;
  int32_t FCurrentCommandNo = -1;
  TSQLCommand FCurrentCommand;
  bool FSaveScript = false;
  int32_t FSaveScriptStart = -1;
  int32_t FLine = 1;
  int32_t FColumn = 1;
  std::vector<std::unique_ptr<TVDBVariant>> FParamValues;
};

// ---- Token tests shared by the parsers ------------------------------------------------------------

// A reserved-word token; word = rwNone accepts any reserved word.
bool IsReservedWordToken(const TToken& token, TReservedWord word);
// The token's text equals text exactly and the token is not a quoted, bracketed or back-quoted text.
bool IsSymbolToken(const TToken& token, std::u16string_view text);
// tktString, tktQuotedString, tktBracketedString or tktBackQuotedString.
bool IsNameToken(const TToken& token);
// tktQuotedString or tktBackQuotedString.
bool IsQuotedToken(const TToken& token);
// A tktQuotedString with an empty text.
bool IsEmptyQuotedStringToken(const TToken& token);
// The name as SQL text: a plain identifier (letters, digits after the first, "_") that is no reserved
// word as it stands (unless alwaysBracket), any other in brackets with "]" doubled.
String SQLNameText(const String& name, bool alwaysBracket = false);
// The offset in script of the token at (line, column) as the lexer counts them (CR moves no column);
// -1 when the script has no such place.
int32_t ScriptOffsetOf(const String& script, int32_t line, int32_t column);
// The length in script of the token of the given kind starting at offset: a quoted or bracketed name
// up to its closing character (doubled closing characters inside), any other token its text's length.
int32_t ScriptTokenLength(const String& script, int32_t offset, const TToken& token);
// Hexadecimal digits as a 64-bit two's complement value (16 digits give the bit pattern written);
// a character that is not a hexadecimal digit counts as 0; the empty text gives 0.
int64_t HexToInt64(std::u16string_view text);
// The script with every "?" marker replaced by a named parameter :VDB_MS_Param<n> (n from 0), rebuilt
// token by token; a script without a marker comes back unchanged.
String ReplaceQuestionMarkParams(const String& script);

}  // namespace vdb
