/*
 * Feeds short SQL scripts to the lexer and compares tokens, positions, errors, saved text and
 * rewritten scripts with values written out by hand. Most checks are tables of cases walked by a
 * loop, and AllTokens drains a whole script for those that need only the token list. Tests of the
 * cursor, of repeated failures and of parameter values hold a live TVDBLexer instead, because its
 * state changes from call to call. The reserved word table is also checked against checksums
 * computed outside the program by a Python script.
 */
#include "dbengine/sql/lexer/VDBLexer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/sql/lexer/VDBSqlTestUtil.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// One expected token. The position is that of the token's first written character, while text is
// the decoded form: for ":id" at the start of a script the column is 1, the place of the ":", and
// the text is "id".
struct Tok {
  TTokenType kind;
  std::u16string text;
  int32_t line;
  int32_t column;
};

// Every token of every command of the script, in order.
std::vector<TToken> AllTokens(const String& sql, TVDBSQLParams* params = nullptr) {
  // The lexer dies when this function returns, so ParamValue in the returned tokens may be
  // compared with null but must not be followed. Text and position are copies and stay usable.
  TVDBLexer lexer(sql, params);
  std::vector<TToken> out;
  while (lexer.GetNextCommand()) {
    TToken t;
    // A new command stands on token 0, so GetCurrentToken fetches the first token and GetNextToken
    // the rest. The call that runs past the end returns false and its tktNone token is not stored.
    // If a later command fails, the exception leaves the function and the tokens gathered so far
    // are lost.
    for (bool more = lexer.GetCurrentToken(t); more; more = lexer.GetNextToken(t)) out.push_back(t);
  }
  return out;
}

// Texts are compared as UTF-8 on both sides, so that a failed check prints readable text.
std::string Utf8(const String& s) { return platform::Utf16ToUtf8(s); }

// The expected tokens of all commands stand in one list, so a case does not show where one command
// ends and the next begins; CommandsAndEmptyCommands checks that.
struct LexCase {
  std::u16string sql;
  std::vector<Tok> tokens;
};

// Columns count characters as written, not as decoded. In "$1E 0x 0x1F" the third token starts at
// 8, after 3 + 1 + 2 + 1 characters, though its text is "31". A tab counts as one column, a CR as
// none, and a line feed starts the next line at column 1.
TEST(VDBLexerTest, TokensKindsTextsAndPositions) {
  const std::vector<LexCase> cases = {
      {u"a>=b", {{tktString, u"a", 1, 1}, {tktString, u">=", 1, 2}, {tktString, u"b", 1, 4}}},
      {u"a >= b", {{tktString, u"a", 1, 1}, {tktString, u">=", 1, 3}, {tktString, u"b", 1, 6}}},
      {u"x=-1", {{tktString, u"x", 1, 1}, {tktString, u"=", 1, 2}, {tktString, u"-", 1, 3}, {tktInt, u"1", 1, 4}}},
      // "!" continues a name in progress; "=" starts a new token.
      {u"a!=b", {{tktString, u"a!", 1, 1}, {tktString, u"=", 1, 3}, {tktString, u"b", 1, 4}}},
      {u"!=b", {{tktString, u"!=", 1, 1}, {tktString, u"b", 1, 3}}},
      {u"1+2", {{tktInt, u"1", 1, 1}, {tktString, u"+", 1, 2}, {tktInt, u"2", 1, 3}}},
      {u"a+b-c", {{tktString, u"a", 1, 1}, {tktString, u"+", 1, 2}, {tktString, u"b", 1, 3},
                  {tktString, u"-", 1, 4}, {tktString, u"c", 1, 5}}},
      {u"1.5 1e5 1E+5 2.5e-3 12 1abc",
       {{tktFloat, u"1.5", 1, 1}, {tktFloat, u"1e5", 1, 5}, {tktFloat, u"1E+5", 1, 9},
        {tktFloat, u"2.5e-3", 1, 14}, {tktInt, u"12", 1, 21}, {tktInt, u"1abc", 1, 24}}},
      {u"$1E 0x 0x1F $FF 0xff $", {{tktInt, u"30", 1, 1}, {tktInt, u"0", 1, 5}, {tktInt, u"31", 1, 8},
                                   {tktInt, u"255", 1, 13}, {tktInt, u"255", 1, 17}, {tktInt, u"0", 1, 22}}},
      {u"$FFFFFFFFFFFFFFFF $7FFFFFFFFFFFFFFF",
       {{tktInt, u"-1", 1, 1}, {tktInt, u"9223372036854775807", 1, 19}}},
      // A hexadecimal number has no exponent: "+" ends it.
      {u"$1E+5", {{tktInt, u"30", 1, 1}, {tktString, u"+", 1, 4}, {tktInt, u"5", 1, 5}}},
      {u"'It''s' [a]]b] 'a;b' \"d'q\" `b``q`",
       {{tktQuotedString, u"It's", 1, 1}, {tktBracketedString, u"a]b", 1, 9}, {tktQuotedString, u"a;b", 1, 16},
        {tktQuotedString, u"d'q", 1, 22}, {tktBackQuotedString, u"b`q", 1, 28}}},
      {u"''", {{tktQuotedString, u"", 1, 1}}},
      // Quote characters continue a name in progress.
      {u"a'b", {{tktString, u"a'b", 1, 1}}},
      {u"t.name", {{tktString, u"t", 1, 1}, {tktDot, u".", 1, 2}, {tktString, u"name", 1, 3}}},
      {u"t.1", {{tktString, u"t", 1, 1}, {tktFloat, u".1", 1, 2}}},
      {u".5", {{tktFloat, u".5", 1, 1}}},
      {u"x := 1", {{tktString, u"x", 1, 1}, {tktAssign, u":=", 1, 3}, {tktInt, u"1", 1, 6}}},
      {u"x:=1", {{tktString, u"x", 1, 1}, {tktAssign, u":=", 1, 2}, {tktInt, u"1", 1, 4}}},
      {u"x : = 1", {{tktString, u"x", 1, 1}, {tktAssign, u":=", 1, 3}, {tktInt, u"1", 1, 7}}},
      {u"(a;b)", {{tktLeftParenthesis, u"(", 1, 1}, {tktString, u"a", 1, 2}, {tktString, u"b", 1, 4},
                  {tktRightParenthesis, u")", 1, 5}}},
      {u"(1;2)", {{tktLeftParenthesis, u"(", 1, 1}, {tktInt, u"1", 1, 2}, {tktInt, u"2", 1, 4},
                  {tktRightParenthesis, u")", 1, 5}}},
      // A comment ends the name or number in progress.
      {u"a--x\nb", {{tktString, u"a", 1, 1}, {tktString, u"b", 2, 1}}},
      {u"a/*x*/b 1//y\n2", {{tktString, u"a", 1, 1}, {tktString, u"b", 1, 7}, {tktInt, u"1", 1, 9},
                             {tktInt, u"2", 2, 1}}},
      {u"SELECT\r\n  a,\n\tb -- c\n/* x\ny */ d",
       {{tktReservedWord, u"SELECT", 1, 1}, {tktString, u"a", 2, 3}, {tktComma, u",", 2, 4},
        {tktString, u"b", 3, 2}, {tktString, u"d", 5, 6}}},
      {u"a<>b a<=b a||b a==b a<<b a>>b a &&b ~a a*b/c a&b",
       {{tktString, u"a", 1, 1},   {tktString, u"<>", 1, 2},  {tktString, u"b", 1, 4},  {tktString, u"a", 1, 6},
        {tktString, u"<=", 1, 7},  {tktString, u"b", 1, 9},   {tktString, u"a", 1, 11}, {tktString, u"||", 1, 12},
        {tktString, u"b", 1, 14},  {tktString, u"a", 1, 16},  {tktString, u"==", 1, 17}, {tktString, u"b", 1, 19},
        {tktString, u"a", 1, 21},  {tktString, u"<<", 1, 22}, {tktString, u"b", 1, 24}, {tktString, u"a", 1, 26},
        {tktString, u">>", 1, 27}, {tktString, u"b", 1, 29},  {tktString, u"a", 1, 31}, {tktString, u"&&", 1, 33},
        {tktString, u"b", 1, 35},  {tktString, u"~", 1, 37},  {tktString, u"a", 1, 38}, {tktString, u"a", 1, 40},
        {tktString, u"*", 1, 41},  {tktString, u"b", 1, 42},  {tktString, u"/", 1, 43}, {tktString, u"c", 1, 44},
        {tktString, u"a&b", 1, 46}}},
      {u":id : 'my name' :`x y` x=:", {{tktParameter, u"id", 1, 1}, {tktParameter, u"my name", 1, 5},
                                        {tktParameter, u"x y", 1, 17}, {tktString, u"x", 1, 24},
                                        {tktString, u"=", 1, 25}, {tktString, u":", 1, 26}}},
      // Blanks after ":" are skipped: ": INTEGER" is the parameter token of a declared type name.
      {u"a : INTEGER", {{tktString, u"a", 1, 1}, {tktParameter, u"INTEGER", 1, 3}}},
      // ":" before anything but a name, a quote or a back quote is a token of its own.
      {u":1 :[a]", {{tktString, u":", 1, 1}, {tktInt, u"1", 1, 2}, {tktString, u":", 1, 4},
                    {tktBracketedString, u"a", 1, 5}}},
      {u"select Select ABSOLUTE [select] 'select' END-EXEC",
       {{tktReservedWord, u"select", 1, 1}, {tktReservedWord, u"Select", 1, 8}, {tktReservedWord, u"ABSOLUTE", 1, 15},
        {tktBracketedString, u"select", 1, 24}, {tktQuotedString, u"select", 1, 33},
        {tktReservedWord, u"END", 1, 42}, {tktString, u"-", 1, 45}, {tktReservedWord, u"EXEC", 1, 46}}},
      // Line and column continue across commands.
      {u"SELECT 1;\n  SELECT 2", {{tktReservedWord, u"SELECT", 1, 1}, {tktInt, u"1", 1, 8},
                                  {tktReservedWord, u"SELECT", 2, 3}, {tktInt, u"2", 2, 10}}},
  };
  for (const LexCase& c : cases) {
    SCOPED_TRACE(Utf8(c.sql));
    const std::vector<TToken> got = AllTokens(c.sql);
    // This has to be an ASSERT: the loop below indexes the expected list by the position in the
    // actual one and would read past its end if the lexer gave extra tokens. It also ends the
    // test, so the cases after a wrong count are not run.
    ASSERT_EQ(got.size(), c.tokens.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      // Kinds are compared by name, so a failure shows "tktInt" rather than a bare number.
      EXPECT_EQ(Utf8(GetTokenTypeName(got[i].TokenType)), Utf8(GetTokenTypeName(c.tokens[i].kind)));
      EXPECT_EQ(Utf8(got[i].Text), Utf8(c.tokens[i].text));
      EXPECT_EQ(got[i].LineNum, c.tokens[i].line);
      EXPECT_EQ(got[i].ColumnNum, c.tokens[i].column);
      // Holds in both directions: a reserved-word token must carry its word, and any other kind
      // must carry rwNone, as the bracketed [select] does.
      EXPECT_EQ(got[i].TokenType == tktReservedWord, got[i].ReservedWord != rwNone);
      // A ":" that stands alone is a tktString, so its Parameter flag must be 0 although a colon
      // was written.
      EXPECT_EQ(got[i].Parameter, got[i].TokenType == tktParameter ? 1 : 0);
    }
  }
}

TEST(VDBLexerTest, ReservedWordOrdinalsAndKindNames) {
  // Mixed case shows that words are matched without regard to case. The constant's name is not
  // always the spelling in SQL: "lastautoinc" gives rwLAST_AUTOINC and "nchar" gives rwNAnsiChar.
  const std::vector<TToken> t = AllTokens(u"not NULL Like div END lastautoinc nchar");
  ASSERT_EQ(t.size(), 7u);
  const TReservedWord expected[] = {rwNOT, rwNULL, rwLIKE, rwDIV, rwEND, rwLAST_AUTOINC, rwNAnsiChar};
  for (size_t i = 0; i < t.size(); ++i) EXPECT_TRUE(IsReservedWordToken(t[i], expected[i])) << i;
  // The ordinals are pinned as plain numbers, so a word inserted or removed ahead of these in the
  // list fails here even if the list and the name table are changed together.
  EXPECT_EQ(rwNOT, 145);
  EXPECT_EQ(rwNULL, 146);
  EXPECT_EQ(rwLIKE, 126);
  EXPECT_TRUE(IsReservedWordToken(t[0], rwNone));
  EXPECT_FALSE(IsReservedWordToken(t[0], rwNULL));
  EXPECT_EQ(GetTokenTypeName(tktNone), u"tktNone");
  EXPECT_EQ(GetTokenTypeName(tktBackQuotedString), u"tktBackQuotedString");
  EXPECT_EQ(GetTokenTypeName(tktAssign), u"tktAssign");
  // The named ordinals follow the engine's word table.
  const std::vector<std::u16string> named = {
#define VDB_TEST_WORD_TEXT(id, text) text,
      VDB_RESERVED_WORD_LIST(VDB_TEST_WORD_TEXT)
#undef VDB_TEST_WORD_TEXT
  };
  // Checked first because the loop reads named by the ordinals of the engine's table; a shorter
  // list would be read past its end.
  ASSERT_EQ(named.size(), static_cast<size_t>(ReservedWordCount));
  for (int32_t i = 0; i < ReservedWordCount; ++i) EXPECT_EQ(named[static_cast<size_t>(i)], GetReservedWordName(i));
}

// The 379 words' hashes against Python's zlib, and each word recognised by the lexer in lower case.
TEST(VDBLexerTest, ReservedWordHashesMatchZlib) {
  TestFolder folder;
  const std::string path = folder.Path("words.txt");
  {
    // The inner block closes the stream, and so flushes it, before the Python script reads the
    // file. Binary mode keeps each line end a single "\n" on every platform, so no CR can get into
    // a word.
    std::ofstream out(path, std::ios::binary);
    // Words are written in lower case, the form that is hashed below; an upper-case list would
    // give other checksums.
    for (int32_t i = 0; i < ReservedWordCount; ++i) out << Utf8(platform::LowerCase(GetReservedWordName(i))) << "\n";
  }
  const std::vector<std::string> crcs = PythonOutputLines("reserved_word_crc.py", path);
  ASSERT_EQ(crcs.size(), static_cast<size_t>(ReservedWordCount));
  for (int32_t i = 0; i < ReservedWordCount; ++i) {
    const String word = GetReservedWordName(i);
    SCOPED_TRACE(Utf8(word));
    // A CRC-32 can be as large as 4294967295, which does not fit a signed 32-bit integer, hence
    // the unsigned conversion. Output that does not start with a number makes stoul throw and
    // fails the test.
    const uint32_t python = static_cast<uint32_t>(std::stoul(crcs[static_cast<size_t>(i)]));
    // Two separate things must agree with Python: the stored table here and the hash function on
    // the next line. If just one differs, the failure shows which of them is off.
    EXPECT_EQ(ReservedWordHashes()[i], python);
    EXPECT_EQ(HashNameWide(platform::LowerCase(word), true), python);
    // This word comes out as the three tokens END, "-" and EXEC, so the check for a single token
    // would fail. Its hash has already been checked above.
    if (word == u"END-EXEC") continue;  // "-" always ends a name
    const std::vector<TToken> t = AllTokens(platform::LowerCase(word));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].TokenType, tktReservedWord);
    EXPECT_EQ(t[0].ReservedWord, i);
  }
}

struct ErrorCase {
  std::u16string sql;
  int32_t code;
  std::u16string message;
};

// An error 30062 points at the offending character, not at the start of the number. In
// "$12345678901234567" the "$" is column 1 and the digits fill columns 2 to 18, so the 17th digit
// is reported at column 18. An open quoted parameter is reported at its quote: column 6 in "x =
// :'ab", not column 5 where the ":" stands.
TEST(VDBLexerTest, ErrorsCarryCodeAndPosition) {
  const std::vector<ErrorCase> cases = {
      {u"SELECT (1", 30059, u"Missing symbol ')' at line 1, column 8 - Native error: 30059"},
      {u"SELECT ((1)\n", 30059, u"Missing symbol ')' at line 1, column 9 - Native error: 30059"},
      {u"SELECT 1)", 30060, u"Unexpected symbol ')' found at line 1, column 9 - Native error: 30060"},
      {u"SELECT 'abc", 30061, u"Unterminated string at line 1, column 8 - Native error: 30061"},
      {u"x = [ab\ncd", 30061, u"Unterminated string at line 1, column 5 - Native error: 30061"},
      {u"x = :'ab", 30061, u"Unterminated string at line 1, column 6 - Native error: 30061"},
      {u"12g", 30062, u"Invalid numeric symbol 'g' at line 1, column 3 - Native error: 30062"},
      {u"1'a'", 30062, u"Invalid numeric symbol ''' at line 1, column 2 - Native error: 30062"},
      {u"0xG", 30062, u"Invalid numeric symbol 'G' at line 1, column 3 - Native error: 30062"},
      {u"1X", 30062, u"Invalid numeric symbol 'X' at line 1, column 2 - Native error: 30062"},
      {u"$1.5", 30062, u"Invalid numeric symbol '.' at line 1, column 3 - Native error: 30062"},
      // Sixteen hexadecimal digits fill 64 bits; a 17th is refused.
      {u"$12345678901234567", 30062, u"Invalid numeric symbol '7' at line 1, column 18 - Native error: 30062"},
      {u"  0x0123456789ABCDEFF", 30062, u"Invalid numeric symbol 'F' at line 1, column 21 - Native error: 30062"},
      {u"SELECT 1;\nSELECT (2", 30059, u"Missing symbol ')' at line 2, column 8 - Native error: 30059"},
      // The parenthesis check comes before the open-string check.
      {u"('a", 30059, u"Missing symbol ')' at line 1, column 1 - Native error: 30059"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(Utf8(c.sql));
    // The code stays 0 and the message empty when nothing is thrown, so a script that is wrongly
    // accepted fails both comparisons below.
    int32_t code = 0;
    String message;
    try {
      AllTokens(c.sql);
    } catch (const EVDBException& e) {
      code = e.NativeError;
      message = e.Message();
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Utf8(message), Utf8(c.message));
  }
}

// Sub-queries ("(" SELECT) nest SubQueryNestingLimit levels deep at most, however they are nested:
// plain parentheses and closed sub-queries do not count.
TEST(VDBLexerTest, SubQueryNestingIsBounded) {
  // Wraps the innermost query the given number of times. One level gives "SELECT a FROM (SELECT a
  // FROM t) s", so the levels equal the number of sub-queries, the outermost SELECT not counted.
  auto nested = [](int32_t levels, const std::u16string& open, const std::u16string& close) {
    std::u16string sql = u"SELECT a FROM t";
    for (int32_t i = 0; i < levels; ++i) sql = u"SELECT a FROM " + open + sql + close + u" s";
    return sql;
  };
  const std::u16string limit = nested(SubQueryNestingLimit, u"(", u")");
  EXPECT_NO_THROW(AllTokens(limit));
  // Three parentheses a level make 64 * 3 = 192 open at the innermost sub-query, still under
  // SubQueryParenthesisLimit (200). A fourth would make 256 and run into that other limit, so
  // raising either constant means checking this line again.
  EXPECT_NO_THROW(AllTokens(nested(SubQueryNestingLimit, u"(((", u")))")));
  const std::u16string below = nested(SubQueryNestingLimit - 1, u"(", u")");
  // Each side is 63 levels plus its own parenthesis, exactly 64. The script holds 128 sub-queries
  // in all, so it passes only if closing a sub-query lowers the count again.
  EXPECT_NO_THROW(AllTokens(u"SELECT (" + below + u"), (" + below + u") FROM t"));
  const std::u16string deeper = u"SELECT a FROM (" + limit + u") s";
  EXPECT_EQ(NativeErrorOf([&] { AllTokens(deeper); }), 12553);
  // The count does not depend on the clause: a sub-query in an IN list around 64 levels is the
  // 65th, just like one in FROM.
  EXPECT_EQ(NativeErrorOf([&] { AllTokens(u"SELECT 1 FROM t WHERE x IN (" + limit + u")"); }), 12553);
  // Only the message is checked here. If nothing were thrown this block would pass silently; the
  // comparison with 12553 above catches that case.
  try {
    AllTokens(deeper);
  } catch (const EVDBException& e) {
    // The "(" that opens the level past the limit: the innermost one.
    const size_t column = deeper.rfind(u"(SELECT") + 1;
    EXPECT_EQ(Utf8(e.Message()), "Sub-queries nested deeper than 64 levels at line 1, column " + std::to_string(column) +
                                     " - Native error: 12553");
  }
}

// The ";" after "(2" lies inside an open parenthesis and does not end the command, so the second
// command runs to the end of the script and "SELECT 3" is never a command of its own.
TEST(VDBLexerTest, FailedCommandRaisesAgainAndKeepsEarlierOnes) {
  TVDBLexer lexer(u"SELECT 1; SELECT (2; SELECT 3", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  EXPECT_EQ(lexer.GetCurrentCommand().NumTokens, 2);
  EXPECT_EQ(NativeErrorOf([&] { lexer.GetNextCommand(); }), 30059);
  // The earlier command is released before the scan, and the failed one leaves no partial tokens
  // behind.
  EXPECT_EQ(lexer.GetCurrentCommand().NumTokens, 0);
  EXPECT_EQ(NativeErrorOf([&] { lexer.GetNextCommand(); }), 30059);
}

TEST(VDBLexerTest, CommandsAndEmptyCommands) {
  struct CommandCase {
    std::u16string sql;
    // Token counts of the commands in order. The ";" that ends a command is not a token, so
    // "SELECT 1;" counts 2.
    std::vector<int32_t> tokensPerCommand;
  };
  // A block comment left open at the end of the script is no error, unlike an open quoted text;
  // the script simply has no command.
  const std::vector<CommandCase> cases = {
      {u"", {}},
      {u" \r\n\t", {}},
      {u" ;; -- x\n /* y */ ; ", {}},
      {u"/* open comment", {}},
      // An empty command is passed over; the commands after it are still read.
      {u"SELECT 1;;SELECT 2", {2, 2}},
      {u"SELECT 1; -- only a comment\n; SELECT 2;", {2, 2}},
      {u"ALTER TABLE tblData ADD (Flags integer DEFAULT 0);", {10}},
      {u"SELECT 'a;b' ; x", {2, 1}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(Utf8(c.sql));
    TVDBLexer lexer(c.sql, nullptr);
    std::vector<int32_t> got;
    while (lexer.GetNextCommand()) got.push_back(lexer.GetCurrentCommand().NumTokens);
    EXPECT_EQ(got, c.tokensPerCommand);
    // Asking again at the end of the script stays false, and the last command's tokens are gone by
    // then.
    EXPECT_FALSE(lexer.GetNextCommand());
    EXPECT_EQ(lexer.GetCurrentCommand().NumTokens, 0);
  }
}

// The tokens are numbered from 0: "a", "=", "1", "AND", "b". The steps depend on each other, since
// every call starts from the cursor the one before it left.
TEST(VDBLexerTest, TokenCursorMovesAndCuts) {
  TVDBLexer lexer(u"a = 1 AND b", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken t;
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, u"a");
  ASSERT_TRUE(lexer.LookNextToken(t));
  EXPECT_EQ(t.Text, u"=");
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, u"=");
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 1);
  ASSERT_TRUE(lexer.SetCurrentTokenNo(4, t));
  EXPECT_EQ(t.Text, u"b");
  // Past the end: false, and a whole empty token, so no stale text passes a symbol test.
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_FALSE(IsSymbolToken(t, u"b"));
  // The cursor moved from 4 to 5 although the call returned false. A caller that wants to stay on
  // the last token has to look ahead or set the position back.
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 5);
  EXPECT_FALSE(lexer.SetCurrentTokenNo(-1, t));
  ASSERT_TRUE(lexer.SetCurrentTokenNo(3, t));
  EXPECT_TRUE(lexer.VDBIsBoooleanOperator());
  // Keeps tokens 0 to 2, drops "AND" and "b", and puts the cursor back on token 0 from 3, where it
  // would now be past the end.
  lexer.SetNumTokensInCurrentCommand(3);
  EXPECT_EQ(lexer.GetCurrentCommand().NumTokens, 3);
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
  EXPECT_FALSE(lexer.SetCurrentTokenNo(3, t));
  // The call can only shorten a command: asking for 10 of 3 tokens leaves 3.
  lexer.SetNumTokensInCurrentCommand(10);
  EXPECT_EQ(lexer.GetCurrentCommand().NumTokens, 3);
}

// The answer is about the current token, which is token 0 right after GetNextCommand. NOT is the
// one word that needs a look ahead: "NOT LIKE" is true, while "NOT IN" is false although IN alone
// is true.
TEST(VDBLexerTest, BooleanOperatorTest) {
  struct OpCase {
    std::u16string sql;
    bool expected;
  };
  const std::vector<OpCase> cases = {
      {u"AND", true},  {u"between", true}, {u"IN", true},     {u"is", true},     {u"LIKE", true},
      {u"or", true},   {u"NOT LIKE", true}, {u"NOT IN", false}, {u"NOT", false},  {u">", true},
      {u"<", true},    {u"=", true},       {u"==", true},     {u"<>", true},     {u"!=", true},
      {u">=", true},   {u"<=", true},      {u"+", false},     {u"SELECT", false}, {u"x", false},
  };
  for (const OpCase& c : cases) {
    TVDBLexer lexer(c.sql, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    EXPECT_EQ(lexer.VDBIsBoooleanOperator(), c.expected) << Utf8(c.sql);
  }
  TVDBLexer empty(u"", nullptr);
  EXPECT_FALSE(empty.GetNextCommand());
  // With no command there is no current token, and the question must still be answered with false.
  EXPECT_FALSE(empty.VDBIsBoooleanOperator());
}

TEST(VDBLexerTest, TokenTests) {
  const std::vector<TToken> t = AllTokens(u"a 'b' [c] `d` '' = '=' 1");
  ASSERT_EQ(t.size(), 8u);
  // The entries follow the tokens of the script by position. Only the number at index 7 is not a
  // name; a caller that must tell an operator from a name needs IsSymbolToken as well.
  const bool name[] = {true, true, true, true, true, true, true, false};  // "=" is a tktString
  // Brackets do not count as quotes, so [c] at index 2 is false while the back-quoted `d` at index
  // 3 is true.
  const bool quoted[] = {false, true, false, true, true, false, true, false};
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(IsNameToken(t[i]), name[i]) << i;
    EXPECT_EQ(IsQuotedToken(t[i]), quoted[i]) << i;
    EXPECT_EQ(IsEmptyQuotedStringToken(t[i]), i == 4) << i;
  }
  EXPECT_TRUE(IsSymbolToken(t[5], u"="));
  // Token 6 has the same text as token 5 but was written in quotes. This keeps the text '=' from
  // being read as an operator.
  EXPECT_FALSE(IsSymbolToken(t[6], u"="));
  // The comparison is exact, so letter case matters here, unlike in the matching of reserved
  // words.
  EXPECT_FALSE(IsSymbolToken(t[0], u"A"));
  EXPECT_EQ(HexToInt64(u""), 0);
  EXPECT_EQ(HexToInt64(u"ff"), 255);
  // The "g" counts as a digit of value 0 and still shifts the others: 1 * 16 + 0 = 16.
  EXPECT_EQ(HexToInt64(u"1g"), 16);
  EXPECT_EQ(HexToInt64(u"FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(HexToInt64(u"8000000000000000"), INT64_MIN);
}

// The list holds "ID" and the script asks for ":id", so names are matched without regard to case.
// The token keeps the spelling of the script.
TEST(VDBLexerTest, ParameterValuesComeFromTheList) {
  TVDBSQLParams params;
  TVDBSQLParam* id = params.AddCreated();
  id->SetName(u"ID");
  id->SetAsInteger(42);
  const std::vector<TToken> withList = AllTokens(u"x = :id OR y = :Missing", &params);
  ASSERT_EQ(withList.size(), 7u);
  ASSERT_EQ(withList[2].TokenType, tktParameter);
  EXPECT_EQ(withList[2].Text, u"id");
  ASSERT_NE(withList[2].ParamValue, nullptr);
  // The lexer's tokens are gone with the lexer; read the value through a live one.
  TVDBLexer lexer(u"x = :id OR y = :Missing", &params);
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken t;
  ASSERT_TRUE(lexer.SetCurrentTokenNo(2, t));
  ASSERT_NE(t.ParamValue, nullptr);
  EXPECT_EQ(t.ParamValue->GetAsInteger(), 42);
  ASSERT_TRUE(lexer.SetCurrentTokenNo(6, t));
  ASSERT_NE(t.ParamValue, nullptr);
  // A parameter missing from the list still gets a value object, one that is null. A null pointer
  // therefore means that the lexer has no list, not that the name is unknown.
  EXPECT_TRUE(t.ParamValue->IsNull());
  // Tokens 0 to 2 stay, and with them ":id" at index 2. The copy in t still points at the value of
  // ":Missing" and must not be followed after this call.
  lexer.SetNumTokensInCurrentCommand(3);  // releases the value of the dropped parameter
  EXPECT_EQ(lexer.GetCurrentCommand().NumTokens, 3);

  const std::vector<TToken> withoutList = AllTokens(u"x = :id");
  ASSERT_EQ(withoutList.size(), 3u);
  EXPECT_EQ(withoutList[2].TokenType, tktParameter);
  EXPECT_EQ(withoutList[2].ParamValue, nullptr);
}

// One lexer is used throughout, so each saved text depends on where the scan before it stopped.
// Stopping before any start gives an empty text.
TEST(VDBLexerTest, SavedScriptTexts) {
  TVDBLexer lexer(u"SELECT 1;\r\nSELECT 2;;UPDATE t SET a=1", nullptr);
  EXPECT_EQ(lexer.StopSaveScript(true), u"");
  lexer.StartSaveScript();
  EXPECT_TRUE(lexer.GetSaveScript());
  ASSERT_TRUE(lexer.GetNextCommand());
  // The expected text holds the closing ";" and the one character after it: the "\r" here, the
  // second ";" in the next case. The following text begins at its SELECT, without the line break.
  EXPECT_EQ(lexer.StopSaveScript(true), u"SELECT 1;\r");
  EXPECT_FALSE(lexer.GetSaveScript());
  lexer.StartSaveScript();
  lexer.StartSaveScript();  // already on: the start stays
  ASSERT_TRUE(lexer.GetNextCommand());
  EXPECT_EQ(lexer.StopSaveScript(true), u"SELECT 2;;");
  lexer.StartSaveScript();
  ASSERT_TRUE(lexer.GetNextCommand());
  // With false the text is not returned, but saving is switched off all the same, so the next
  // start begins afresh.
  EXPECT_EQ(lexer.StopSaveScript(false), u"");
  EXPECT_FALSE(lexer.GetSaveScript());
  lexer.StartSaveScript();
  EXPECT_FALSE(lexer.GetNextCommand());
  // No command was scanned after this start, so there is nothing to return.
  EXPECT_EQ(lexer.StopSaveScript(true), u"");
}

// A script with a marker is rebuilt from its tokens: one blank after each, " ; " at the end of
// each command, comments gone. Quoted texts come back in double quotes with inner ones doubled,
// and $10 comes back as 16. Numbering runs on across commands, so the marker in the second SELECT
// is number 2. A "?" inside a quoted text, a comment or a name such as ?x is not a marker.
TEST(VDBLexerTest, ReplaceQuestionMarkParams) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"SELECT * FROM t WHERE a=? AND b=?",
       u"SELECT * FROM t WHERE a = :VDB_MS_Param0 AND b = :VDB_MS_Param1 ; "},
      {u"INSERT INTO t VALUES (?, ?); -- c\nSELECT ?",
       u"INSERT INTO t VALUES ( :VDB_MS_Param0 , :VDB_MS_Param1 ) ; SELECT :VDB_MS_Param2 ; "},
      {u"a=? AND n='it''s\"' AND [x]]y]=? AND `q``r`=:p AND ?x=1 AND :'s t'=$10",
       u"a = :VDB_MS_Param0 AND n = \"it's\"\"\" AND [x]]y] = :VDB_MS_Param1 AND `q``r` = :`p` AND ?x = 1 "
       u"AND :`s t` = 16 ; "},
      // No marker: the script comes back as it is, spacing and comments included.
      {u"SELECT 'x?' , ?x  -- ?\n", u"SELECT 'x?' , ?x  -- ?\n"},
      {u"", u""},
  };
  for (const auto& [script, expected] : cases) EXPECT_EQ(Utf8(ReplaceQuestionMarkParams(script)), Utf8(expected));
}

}  // namespace
}  // namespace vdb
