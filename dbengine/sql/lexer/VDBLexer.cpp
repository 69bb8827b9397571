/*
 * Cuts an SQL script into commands and each command into classified tokens. GetNextCommand drops
 * the previous command and lets a ScanState run to the next ; outside parentheses; the new
 * position, tokens and parameter values reach the lexer after the scan and the sub-query check
 * have both succeeded. The token methods then move a cursor over the current command and hand out
 * copies. The free functions at the end test tokens, write names and scripts back as SQL text, and
 * find a token again in the source by its line and column.
 */
#include "dbengine/sql/lexer/VDBLexer.h"

#include <algorithm>
#include <array>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Message ids of the lexer's errors.
constexpr int32_t kMsgMissingParenthesis = 63931;
constexpr int32_t kMsgUnexpectedParenthesis = 63932;
constexpr int32_t kMsgUnterminatedString = 63933;
constexpr int32_t kMsgInvalidNumericSymbol = 63934;
// A hexadecimal literal holds at most this many digits (64 bits).
constexpr size_t kMaxHexDigits = 16;

// Indexed by TTokenType, so the order has to follow that enum. A name too few compiles and leaves
// an empty string at the end.
const std::array<String, TokenTypeCount> kTokenTypeNames = {
    u"tktNone",   u"tktString",           u"tktQuotedString",    u"tktBracketedString", u"tktInt",
    u"tktFloat",  u"tktReservedWord",     u"tktParameter",       u"tktLeftParenthesis", u"tktRightParenthesis",
    u"tktComma",  u"tktDot",              u"tktBackQuotedString", u"tktAssign",
};

bool IsWhiteSpaceChar(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexLetter(char16_t c) { return (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }
bool IsHexDigit(char16_t c) { return IsDigit(c) || IsHexLetter(c); }
// Characters that start a new token even when a token is in progress.
bool IsBreakChar(char16_t c) { return std::u16string_view(u"><=(),/*:|;").find(c) != std::u16string_view::npos; }
// What may follow ":" to form a parameter name.
bool IsParameterNameStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 0x80;
}

// A sub-query opens with "(" SELECT; one nested deeper than SubQueryNestingLimit, or opened inside
// more than SubQueryParenthesisLimit open parentheses, raises 12553 at its "(". Each level of a
// sub-query is parsed (and a FROM sub-query's text run) by a level of recursion, and so is each
// parenthesis around it, while the expressions of every level count their own nesting from zero:
// the bounds keep a hostile text from exhausting the stack and cap how often the text of the inner
// levels is read again.
void CheckSubQueryNesting(const std::vector<TToken>& tokens) {
  std::vector<bool> opensSubQuery;  // one entry per "(" still open
  int32_t level = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const TToken& t = tokens[i];
    if (t.TokenType == tktLeftParenthesis) {
      const bool subQuery = i + 1 < tokens.size() && IsReservedWordToken(tokens[i + 1], rwSELECT);
      opensSubQuery.push_back(subQuery);
      // level grows for sub-queries alone, since && stops before ++level for a plain parenthesis.
      // The size tested next includes the parenthesis just pushed.
      if (subQuery && ++level > SubQueryNestingLimit)
        throw EVDBException(12553, u"Sub-queries nested deeper than %d levels at line %d, column %d",
                            {SubQueryNestingLimit, t.LineNum, t.ColumnNum});
      if (subQuery && static_cast<int32_t>(opensSubQuery.size()) > SubQueryParenthesisLimit)
        throw EVDBException(12553, u"Sub-query inside more than %d parentheses at line %d, column %d",
                            {SubQueryParenthesisLimit, t.LineNum, t.ColumnNum});
    } else if (t.TokenType == tktRightParenthesis && !opensSubQuery.empty()) {
      // The empty test above is needed because )( has equal counts, passes EndOfCommand and
      // arrives here with a ) that closes nothing.
      if (opensSubQuery.back()) --level;
      opensSubQuery.pop_back();
    }
  }
}

}  // namespace

const String& GetTokenTypeName(TTokenType tokenType) {
  static const String kUnknown;
  return tokenType < TokenTypeCount ? kTokenTypeNames[tokenType] : kUnknown;
}

// The scan of one command. Nothing of it reaches the lexer until the command ended without error.
struct TVDBLexer::ScanState {
  ScanState(const String& script, int32_t pos0, int32_t line0, int32_t column0, TVDBSQLParams* sqlParams)
      : sql(script), len(static_cast<int32_t>(script.size())), pos(pos0), line(line0), column(column0),
        params(sqlParams) {}

  const String& sql;
  int32_t len;
  int32_t pos;
  int32_t line;
  int32_t column;
  TVDBSQLParams* params;
  // The character Advance passed last; StartsNewToken needs it to tell the sign in 1e+5 from an
  // operator.
  char16_t prev = u' ';
  std::vector<TToken> tokens;
  // Owns what the ParamValue pointers of the tokens point to; the values sit on the heap, so the
  // pointers survive a growing or moved vector.
  std::vector<std::unique_ptr<TVDBVariant>> paramValues;
  bool inToken = false;  // tokens.back() is still being built
  bool hex = false;      // the number in progress is hexadecimal
  int32_t depth = 0;
  int32_t openLine = 0, openColumn = 0;    // the last "("
  int32_t closeLine = 0, closeColumn = 0;  // the last ")"
  bool openString = false;
  int32_t stringLine = 0, stringColumn = 0;

  // Past the end a blank is returned, so look-ahead needs no bounds test of its own.
  char16_t At(int32_t i) const { return i < len ? sql[static_cast<size_t>(i)] : u' '; }

  // Moves past the character at pos, counting lines and columns (CR does not move the column).
  void Advance() {
    // Needs pos < len. Columns count UTF-16 units, and ScriptOffsetOf repeats this counting, so
    // the two have to change together.
    const char16_t c = sql[static_cast<size_t>(pos)];
    if (c == u'\n') {
      ++line;
      column = 1;
    } else if (c != u'\r') {
      ++column;
    }
    prev = c;
    ++pos;
  }

  void Push(TToken&& token, bool inProgress) {
    tokens.push_back(std::move(token));
    // Set for a complete token too, because Finish does nothing without it and the classification
    // there would be skipped.
    inToken = true;
    if (!inProgress) Finish();
  }

  // Settles the final type of the token in progress: hexadecimal text becomes decimal ($FF gives
  // 255), a number with a point or exponent becomes tktFloat, a name after : becomes tktParameter
  // and a known bare word tktReservedWord. A second call in a row does nothing, so callers may
  // finish without asking first.
  void Finish() {
    if (!inToken) return;
    inToken = false;
    TToken& t = tokens.back();
    if (t.TokenType == tktInt) {
      if (hex)
        t.Text = platform::IntToStr(HexToInt64(t.Text));
      else if (t.Text.find_first_of(u".eE") != String::npos)
        t.TokenType = tktFloat;
    }
    hex = false;
    // Tested before the reserved words, so :select stays a parameter name.
    if (t.Parameter != 0 &&
        (t.TokenType == tktString || t.TokenType == tktQuotedString || t.TokenType == tktBackQuotedString)) {
      t.TokenType = tktParameter;
      // The text still begins with the colon from StartToken, for a quoted name as well:
      // ScanQuoted appends to it.
      if (!t.Text.empty() && t.Text[0] == u':') t.Text.erase(0, 1);
      if (params != nullptr) {
        auto value = std::make_unique<TVDBVariant>();
        if (const TVDBSQLParam* p = params->GetParamByName(t.Text)) value->Assign(p, true);
        t.ParamValue = value.get();
        paramValues.push_back(std::move(value));
      }
    } else if (t.TokenType == tktString) {
      const int32_t word = FindReservedWordByHash(HashNameWide(t.Text, true));
      if (word >= 0) {
        t.TokenType = tktReservedWord;
        t.ReservedWord = word;
      }
    }
  }

  [[noreturn]] void InvalidNumericSymbol(char16_t c) const {
    // Raised before Advance, so line and column are those of the refused character.
    RaiseVDBError(30062, kMsgInvalidNumericSymbol, {String(1, c), line, column});
  }

  // A quoted text or name from its opening character at pos; the token is finished at the closing
  // character, or at the end of the script (then the command has an open string).
  void ScanQuoted(TToken&& token, TTokenType kind, char16_t closing) {
    token.TokenType = kind;
    // Taken before Advance so that an open string is reported at its opening quote; for a
    // parameter the token itself starts at the colon.
    const int32_t quoteLine = line, quoteColumn = column;
    Advance();
    bool closed = false;
    while (pos < len) {
      const char16_t c = sql[static_cast<size_t>(pos)];
      // A doubled closing character stands for one: 'it''s' gives it's, and [a]]b] gives a]b.
      if (c == closing) {
        if (At(pos + 1) == closing && pos + 1 < len) {
          token.Text += closing;
          Advance();
          Advance();
          continue;
        }
        Advance();
        closed = true;
        break;
      }
      token.Text += c;
      Advance();
    }
    if (!closed && !openString) {
      openString = true;
      stringLine = quoteLine;
      stringColumn = quoteColumn;
    }
    Push(std::move(token), false);
  }

  // Whether the non-blank character c starts a new token.
  bool StartsNewToken(char16_t c) const {
    // The order of the tests matters: a break character ends whatever is in progress, then comes
    // the point, which splits t.id but stays inside 1.5, then the signs. A sign splits a+b and
    // 1+2; after the e or E of a decimal number it belongs to the exponent.
    if (!inToken || IsBreakChar(c)) return true;
    const TToken& t = tokens.back();
    const bool number = t.TokenType == tktInt;
    if (c == u'.' && !number) return true;
    if (t.TokenType == tktDot && !IsDigit(c)) return true;
    if (c == u'+' || c == u'-') {
      if (t.TokenType == tktString) return true;
      // 1e+5 and 2E-3 stay one number; a hexadecimal number has no exponent.
      if (number && (hex || (prev != u'e' && prev != u'E'))) return true;
    }
    return false;
  }

  // Adds the character at pos to the token in progress.
  void Continue(char16_t c) {
    TToken& t = tokens.back();
    if (t.TokenType == tktDot) {
      t.TokenType = tktInt;  // ".5"
    } else if (t.TokenType == tktInt) {
      // In 0x1F the x discards the 0 and turns on hex; 1F then collects and Finish turns it into
      // 31.
      if (c == u'x') {
        t.Text.clear();
        hex = true;
        Advance();
        return;
      }
      // A seventeenth hexadecimal digit is refused, leading zeros included. A sign gets this far
      // in a decimal number just after e or E; elsewhere StartsNewToken has split it off.
      if (hex ? (!IsHexDigit(c) || t.Text.size() >= kMaxHexDigits)
              : !(IsDigit(c) || IsHexLetter(c) || c == u'.' || c == u'+' || c == u'-'))
        InvalidNumericSymbol(c);
    }
    t.Text += c;
    Advance();
  }

  void StartToken(char16_t c) {
    // Scan has finished the previous token and dealt with blanks, ; and comments. The position is
    // recorded before anything is consumed, so it is that of the first character.
    TToken t;
    t.LineNum = line;
    t.ColumnNum = column;
    t.Text = String(1, c);
    switch (c) {
      case u':': {
        // Blanks after the colon are passed over, so : name is a parameter and : = is the
        // assignment sign.
        Advance();
        while (pos < len && IsWhiteSpaceChar(sql[static_cast<size_t>(pos)])) Advance();
        const char16_t next = pos < len ? sql[static_cast<size_t>(pos)] : u'\0';
        t.TokenType = tktString;
        if (pos >= len) return Push(std::move(t), false);
        if (next == u'=') {
          Advance();
          t.Text = u":=";
          t.TokenType = tktAssign;
          return Push(std::move(t), false);
        }
        if (next == u'\'' || next == u'"' || next == u'`') {
          t.Parameter = 1;
          return ScanQuoted(std::move(t), next == u'`' ? tktBackQuotedString : tktQuotedString, next);
        }
        if (IsParameterNameStart(next)) {
          t.Parameter = 1;
          t.Text += next;
          Advance();
          return Push(std::move(t), true);
        }
        // Any other character: ":" is a token of its own and the character starts the next one.
        return Push(std::move(t), false);
      }
      case u'\'':
      case u'"':
        t.Text.clear();
        return ScanQuoted(std::move(t), tktQuotedString, c);
      case u'`':
        t.Text.clear();
        return ScanQuoted(std::move(t), tktBackQuotedString, c);
      case u'[':
        t.Text.clear();
        return ScanQuoted(std::move(t), tktBracketedString, u']');
      case u'$':
        t.Text.clear();
        t.TokenType = tktInt;
        Advance();
        Push(std::move(t), true);
        hex = true;
        return;
      case u'!':
        t.TokenType = tktString;
        Advance();
        if (pos < len && sql[static_cast<size_t>(pos)] == u'=') {
          t.Text += u'=';
          Advance();
        }
        return Push(std::move(t), false);
      case u'(':
        t.TokenType = tktLeftParenthesis;
        ++depth;
        openLine = line;
        openColumn = column;
        Advance();
        return Push(std::move(t), false);
      case u')':
        t.TokenType = tktRightParenthesis;
        --depth;
        closeLine = line;
        closeColumn = column;
        Advance();
        return Push(std::move(t), false);
      case u',':
        t.TokenType = tktComma;
        Advance();
        return Push(std::move(t), false);
      case u'.':
        t.TokenType = tktDot;
        Advance();
        return Push(std::move(t), true);
      default:
        break;
    }
    Advance();
    if (IsDigit(c)) {
      t.TokenType = tktInt;
      return Push(std::move(t), true);
    }
    t.TokenType = tktString;
    const char16_t next = pos < len ? sql[static_cast<size_t>(pos)] : u'\0';
    auto take = [&] {
      t.Text += next;
      Advance();
    };
    // Operators are complete at once, so -5 is the sign and the number 5. Words stay open and grow
    // through Continue, and so does a single &, which the characters after it join.
    bool finished = true;
    switch (c) {
      case u'-':
      case u'+':
      case u'*':
      case u'/':
      case u'~':
        break;
      case u'=':
      case u'|':
        if (next == c) take();
        break;
      case u'<':
        if (next == u'=' || next == u'>' || next == u'<') take();
        break;
      case u'>':
        if (next == u'=' || next == u'>') take();
        break;
      case u'&':
        if (next == u'&')
          take();
        else
          finished = false;
        break;
      default:
        finished = false;
        break;
    }
    Push(std::move(t), !finished);
  }

  // The checks at ";" outside parentheses and at the end of the script.
  void EndOfCommand() {
    // Finishing first settles a token that ends right at the end of the script. Parentheses are
    // judged before strings: an unclosed quote swallows a later ), so ('abc) is reported as a
    // missing parenthesis.
    Finish();
    if (depth > 0) RaiseVDBError(30059, kMsgMissingParenthesis, {openLine, openColumn});
    if (depth < 0) RaiseVDBError(30060, kMsgUnexpectedParenthesis, {closeLine, closeColumn});
    if (openString) RaiseVDBError(30061, kMsgUnterminatedString, {stringLine, stringColumn});
  }

  // Quoted text is consumed whole by ScanQuoted, so a ; or -- inside it does not get here. Comment
  // openings are tested before StartsNewToken, or their characters would become operators.
  void Scan() {
    while (pos < len) {
      const char16_t c = sql[static_cast<size_t>(pos)];
      const char16_t next = At(pos + 1);
      if (c == u';') {
        // Inside parentheses the ";" is dropped; it still ends a name or number.
        Finish();
        if (depth > 0) {
          Advance();
          continue;
        }
        EndOfCommand();
        Advance();
        return;
      }
      if ((c == u'-' && next == u'-') || (c == u'/' && next == u'/')) {
        Finish();
        while (pos < len) {
          const char16_t skipped = sql[static_cast<size_t>(pos)];
          Advance();
          if (skipped == u'\n') break;
        }
        continue;
      }
      if (c == u'/' && next == u'*') {
        Finish();
        Advance();
        Advance();
        while (pos < len) {
          if (sql[static_cast<size_t>(pos)] == u'*' && pos + 1 < len && sql[static_cast<size_t>(pos) + 1] == u'/') {
            Advance();
            Advance();
            break;
          }
          Advance();
        }
        continue;
      }
      if (IsWhiteSpaceChar(c)) {
        Finish();
        Advance();
      } else if (StartsNewToken(c)) {
        Finish();
        StartToken(c);
      } else {
        Continue(c);
      }
    }
    EndOfCommand();
  }
};

// The margin of 2 keeps look-ahead such as pos + 1 within 32 bits.
TVDBLexer::TVDBLexer(const String& sqlScript, TVDBSQLParams* sqlParams)
    : FSQL(sqlScript), FSQLParams(sqlParams), FSQLScriptLength(static_cast<int32_t>(FSQL.size())) {
  // Positions are 32-bit; a longer script is refused rather than scanned with wrapped positions.
  if (FSQL.size() > static_cast<size_t>(INT32_MAX) - 2) throw platform::ERangeError("SQL script too long");
}

TVDBLexer::~TVDBLexer() {
  ReleaseCurrentCommand();
  WipeWideString(FSQL, false);
}

// Also ends the life of the parameter values: the ParamValue of a token copied out earlier is
// invalid after this.
void TVDBLexer::ReleaseCurrentCommand() {
  for (TToken& t : FCurrentCommand.Tokens) WipeWideString(t.Text, false);
  FCurrentCommand.Tokens.clear();
  FCurrentCommand.NumTokens = 0;
  FCurrentCommand.CurrentTokenNo = 0;
  FParamValues.clear();
}

// Searches by address and ignores a pointer the lexer does not own. The token keeps its pointer,
// so the caller has to drop the token.
void TVDBLexer::ReleaseParamValue(TVDBVariant* value) {
  if (value == nullptr) return;
  auto it = std::find_if(FParamValues.begin(), FParamValues.end(), [&](const auto& p) { return p.get() == value; });
  if (it != FParamValues.end()) FParamValues.erase(it);
}

// The scan works on a copy of the position, so an exception leaves the lexer at the start of the
// failing command. False means that no token was found.
bool TVDBLexer::ScanNextCommand() {
  ScanState s(FSQL, FCurrentPos, FLine, FColumn, FSQLParams);
  s.Scan();
  CheckSubQueryNesting(s.tokens);
  // Stored even when there are no tokens, or GetNextCommand would scan the same empty command
  // again without end.
  FCurrentPos = s.pos;
  FLine = s.line;
  FColumn = s.column;
  if (s.tokens.empty()) return false;
  FCurrentCommand.Tokens = std::move(s.tokens);
  FCurrentCommand.NumTokens = static_cast<int32_t>(FCurrentCommand.Tokens.size());
  FCurrentCommand.CurrentTokenNo = 0;
  FParamValues = std::move(s.paramValues);
  return true;
}

bool TVDBLexer::GetNextCommand() {
  ReleaseCurrentCommand();
  // Counts calls, including the one that finds the end of the script; skipped empty commands are
  // not counted.
  ++FCurrentCommandNo;
  // An empty command (";;", or one of comments only) is passed over, not taken for the script's end.
  while (FCurrentPos < FSQLScriptLength)
    if (ScanNextCommand()) return true;
  return false;
}

bool TVDBLexer::TokenAt(int32_t tokenNo, TToken& token) const {
  if (tokenNo >= 0 && tokenNo < FCurrentCommand.NumTokens) {
    token = FCurrentCommand.Tokens[static_cast<size_t>(tokenNo)];
    return true;
  }
  // A whole empty token: a stale text must not pass a later symbol test.
  token = TToken();
  return false;
}

bool TVDBLexer::GetCurrentToken(TToken& token) const { return TokenAt(FCurrentCommand.CurrentTokenNo, token); }

bool TVDBLexer::LookNextToken(TToken& token) const {
  const int32_t no = FCurrentCommand.CurrentTokenNo;
  return no < INT32_MAX && TokenAt(no + 1, token);
}

// A new command starts with the cursor on token 0, which GetCurrentToken reads; the first call
// here therefore gives token 1. The cursor moves even when nothing follows, so past the end
// GetCurrentToken returns false with an empty token.
bool TVDBLexer::GetNextToken(TToken& token) {
  const bool found = LookNextToken(token);
  if (FCurrentCommand.CurrentTokenNo < INT32_MAX) ++FCurrentCommand.CurrentTokenNo;
  return found;
}

// The number is not checked: outside the command the result is false, and after -1 GetNextToken
// gives token 0.
bool TVDBLexer::SetCurrentTokenNo(int32_t tokenNo, TToken& token) {
  FCurrentCommand.CurrentTokenNo = tokenNo;
  return GetCurrentToken(token);
}

void TVDBLexer::SetNumTokensInCurrentCommand(int32_t newNumTokens) {
  // Can shorten but not lengthen: of 5 tokens, 9 keeps 5 and -1 keeps none.
  const int32_t keep = std::clamp(newNumTokens, 0, FCurrentCommand.NumTokens);
  for (size_t i = static_cast<size_t>(keep); i < FCurrentCommand.Tokens.size(); ++i) {
    ReleaseParamValue(FCurrentCommand.Tokens[i].ParamValue);
    WipeWideString(FCurrentCommand.Tokens[i].Text, false);
  }
  FCurrentCommand.Tokens.resize(static_cast<size_t>(keep));
  FCurrentCommand.NumTokens = keep;
  FCurrentCommand.CurrentTokenNo = 0;
}

// Saving starts at the scan position moved past any ";" and white space.
void TVDBLexer::StartSaveScript() {
  if (FSaveScript) return;
  FSaveScript = true;
  int32_t start = FCurrentPos;
  while (start < FSQLScriptLength && (FSQL[static_cast<size_t>(start)] == u';' || IsWhiteSpaceChar(FSQL[static_cast<size_t>(start)])))
    ++start;
  FSaveScriptStart = start;
}

// The text from the saved start up to and including the character at the scan position, plus a
// directly following ";" and then a directly following CR.
String TVDBLexer::StopSaveScript(bool getResult) {
  if (!FSaveScript) return String();
  String result;
  if (getResult && FSaveScriptStart < FSQLScriptLength) {
    // The scan position can equal the script length, so it is held to the last valid index. With
    // SELECT 1; X and one command read it is 9, the blank after the ;, which belongs to the
    // result.
    int32_t last = std::min(FCurrentPos, FSQLScriptLength - 1);
    if (last + 1 < FSQLScriptLength && FSQL[static_cast<size_t>(last) + 1] == u';') ++last;
    if (last + 1 < FSQLScriptLength && FSQL[static_cast<size_t>(last) + 1] == u'\r') ++last;
    // last lies before the start when leading blanks were skipped and nothing was scanned since; a
    // negative length would turn huge in the cast.
    if (last >= FSaveScriptStart)
      result = FSQL.substr(static_cast<size_t>(FSaveScriptStart), static_cast<size_t>(last - FSaveScriptStart + 1));
  }
  FSaveScript = false;
  FSaveScriptStart = -1;
  return result;
}

// Looks without moving the cursor. NOT counts when LIKE follows it directly.
bool TVDBLexer::VDBIsBoooleanOperator() const {
  TToken t;
  if (!GetCurrentToken(t)) return false;
  if (t.TokenType == tktReservedWord) {
    switch (t.ReservedWord) {
      case rwAND:
      case rwBETWEEN:
      case rwIN:
      case rwIS:
      case rwLIKE:
      case rwOR:
        return true;
      case rwNOT: {
        TToken next;
        return LookNextToken(next) && IsReservedWordToken(next, rwLIKE);
      }
      default:
        return false;
    }
  }
  static constexpr std::u16string_view kOperators[] = {u">", u"<", u"=", u"==", u"<>", u"!=", u">=", u"<="};
  return std::find(std::begin(kOperators), std::end(kOperators), t.Text) != std::end(kOperators);
}

// ---- Token tests ---------------------------------------------------------------------------------

bool IsReservedWordToken(const TToken& token, TReservedWord word) {
  // rwNone as word accepts any reserved word.
  return token.TokenType == tktReservedWord && (word == rwNone || token.ReservedWord == word);
}

// Quoted kinds are left out so that a literal '(' is not taken for a parenthesis.
bool IsSymbolToken(const TToken& token, std::u16string_view text) {
  return token.Text == text && token.TokenType != tktQuotedString && token.TokenType != tktBracketedString &&
         token.TokenType != tktBackQuotedString;
}

// tktString also covers operators such as +, so they pass this test too.
bool IsNameToken(const TToken& token) {
  return token.TokenType == tktString || token.TokenType == tktQuotedString ||
         token.TokenType == tktBracketedString || token.TokenType == tktBackQuotedString;
}

bool IsQuotedToken(const TToken& token) {
  return token.TokenType == tktQuotedString || token.TokenType == tktBackQuotedString;
}

bool IsEmptyQuotedStringToken(const TToken& token) {
  return token.TokenType == tktQuotedString && token.Text.empty();
}

// Four bits a digit: 1F gives 1, then 16 + 15 = 31. Empty text gives 0, another character counts
// as digit 0, and with sixteen F the sign bit is set and the result is -1.
int64_t HexToInt64(std::u16string_view text) {
  uint64_t value = 0;
  for (char16_t c : text) {
    uint64_t digit = 0;
    if (IsDigit(c))
      digit = c - u'0';
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    value = (value << 4) | digit;
  }
  return static_cast<int64_t>(value);
}

namespace {
// Text between two closing characters, each inner closing character doubled.
String Enclosed(char16_t open, const String& text, char16_t close) {
  String out(1, open);
  for (char16_t c : text) {
    out += c;
    if (c == close) out += c;
  }
  out += close;
  return out;
}
}  // namespace

// Lexes the script and writes it out again token by token, numbering the markers from 0 across
// commands: a = ?; b = ? becomes a = :VDB_MS_Param0 ; b = :VDB_MS_Param1 ; with comments and
// layout gone. Without a marker the script is returned untouched.
String ReplaceQuestionMarkParams(const String& script) {
  TVDBLexer lexer(script, nullptr);
  String out;
  int32_t markers = 0;
  while (lexer.GetNextCommand()) {
    const TSQLCommand& command = lexer.GetCurrentCommand();
    for (int32_t i = 0; i < command.NumTokens; ++i) {
      const TToken& t = command.Tokens[static_cast<size_t>(i)];
      switch (t.TokenType) {
        case tktString:
          if (t.Text == u"?")
            out += u":VDB_MS_Param" + platform::IntToStr(markers++);
          else
            out += t.Text;
          break;
        case tktQuotedString:
          // The token type is the same for both quotes, so single-quoted text comes out in double
          // quotes, with inner double quotes doubled.
          out += Enclosed(u'"', t.Text, u'"');
          break;
        case tktBackQuotedString:
          out += Enclosed(u'`', t.Text, u'`');
          break;
        case tktParameter:
          // Back quotes keep a name with a blank in it in one piece after the colon.
          out += u':' + Enclosed(u'`', t.Text, u'`');
          break;
        case tktBracketedString:
          out += Enclosed(u'[', t.Text, u']');
          break;
        default:
          out += t.Text;
          break;
      }
      out += u' ';
    }
    out += u"; ";
  }
  return markers > 0 ? out : script;
}

String SQLNameText(const String& name, bool alwaysBracket) {
  // A plain name is ASCII letters, digits and _, not starting with a digit; an empty one is not
  // plain and gives [].
  bool plain = !name.empty();
  for (size_t i = 0; plain && i < name.size(); ++i) {
    const char16_t c = name[i];
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    if (!letter && (i == 0 || c < u'0' || c > u'9')) plain = false;
  }
  if (plain && !alwaysBracket) {
    // The hash finds a candidate and the spelling confirms it, so a word that merely shares a hash
    // stays without brackets.
    const int32_t word = FindReservedWordByHash(HashNameWide(name, true));
    if (word < 0 || GetReservedWordName(word) != platform::UpperCase(name)) return name;
  }
  String out(1, u'[');
  for (char16_t c : name) {
    out += c;
    if (c == u']') out += c;
  }
  return out + u']';
}

int32_t ScriptOffsetOf(const String& script, int32_t line, int32_t column) {
  int32_t l = 1, c = 1;
  for (size_t i = 0; i < script.size(); ++i) {
    if (l == line && c == column) return static_cast<int32_t>(i);
    if (script[i] == u'\n') {
      ++l;
      c = 1;
    } else if (script[i] != u'\r') {
      ++c;
    }
  }
  return -1;
}

// Token text has lost its quotes and doublings, so the source is read again from offset, which has
// to be the opening character. For [a]]b] the doubled ] is stepped over and the result is 6.
int32_t ScriptTokenLength(const String& script, int32_t offset, const TToken& token) {
  char16_t closing = 0;
  switch (token.TokenType) {
    case tktBracketedString: closing = u']'; break;
    case tktQuotedString: closing = u'"'; break;
    case tktBackQuotedString: closing = u'`'; break;
    default: return static_cast<int32_t>(token.Text.size());
  }
  size_t i = static_cast<size_t>(offset) + 1;
  while (i < script.size()) {
    if (script[i] == closing) {
      if (i + 1 < script.size() && script[i + 1] == closing) {
        i += 2;
        continue;
      }
      return static_cast<int32_t>(i + 1) - offset;
    }
    ++i;
  }
  // An unclosed text runs to the end of the script, as in ScanQuoted.
  return static_cast<int32_t>(script.size()) - offset;
}

}  // namespace vdb
