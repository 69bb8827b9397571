// Message numbers and token helpers shared by the statement parsers of this folder. Every raise puts
// the token's text, line and column into the message (the end-of-command message line and column).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBLexer.h"
#include "platform/Text.h"

namespace vdb {

constexpr int32_t kMsgSearchConditionNotApplicable = 63891;
constexpr int32_t kMsgSQLTokenExpected = 63893;
constexpr int32_t kMsgIntegerExpected = 63894;
constexpr int32_t kMsgExpressionExpected = 63895;
constexpr int32_t kMsgPseudonymExpected = 63896;
constexpr int32_t kMsgFieldNameExpected = 63897;
constexpr int32_t kMsgFieldListExpected = 63898;
constexpr int32_t kMsgSortSpecExpected = 63899;
constexpr int32_t kMsgUnexpectedEnd = 63904;
constexpr int32_t kMsgTokenExpected = 63905;
constexpr int32_t kMsgTableNameExpected = 63908;
constexpr int32_t kMsgBlankCommand = 63915;
constexpr int32_t kMsgMissingParenthesis = 63931;
constexpr int32_t kMsgUnexpectedToken = 63935;
constexpr int32_t kMsgInvalidClass = 64017;
constexpr int32_t kMsgSubQueryInvalid = 64107;
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgIntoBeforeFrom = 64276;

// Plain, quoted, bracketed and back-quoted names.
constexpr std::initializer_list<TTokenType> kNameTypes = {tktString, tktQuotedString, tktBracketedString,
                                                          tktBackQuotedString};
// What may start an ORDER BY item: a name, a column number or a keyword.
constexpr std::initializer_list<TTokenType> kSortTypes = {tktString, tktQuotedString, tktBracketedString,
                                                          tktInt,    tktReservedWord, tktBackQuotedString};

inline bool IsTokenOfType(const TToken& token, std::initializer_list<TTokenType> types) {
  for (TTokenType t : types)
    if (token.TokenType == t) return true;
  return false;
}

[[noreturn]] inline void RaiseAt(int32_t code, int32_t messageId, const TToken& token) {
  RaiseVDBError(code, messageId, {token.Text, token.LineNum, token.ColumnNum});
}

// "Token '<word>' expected, but '<token>' found ...".
[[noreturn]] inline void RaiseExpected(int32_t code, const String& word, const TToken& token) {
  RaiseVDBError(code, kMsgTokenExpected, {word, token.Text, token.LineNum, token.ColumnNum});
}

// "... at line %d, column %d" of the token.
[[noreturn]] inline void RaiseAtPosition(int32_t code, int32_t messageId, const TToken& token) {
  RaiseVDBError(code, messageId, {token.LineNum, token.ColumnNum});
}

// The value of an integer literal token (values beyond 32 bits saturate).
inline int32_t TokenInt(const TToken& token) {
  int64_t value = 0;
  for (char16_t c : token.Text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + (c - u'0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

}  // namespace vdb
