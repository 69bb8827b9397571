/*
 * Checks the statement base and the command parser against short SQL texts held in tables of rows.
 * Most tests put a lexer over a text, move it to its command, and then either build a probe
 * statement on the lexer or hand the lexer to a temporary parser. Calls expected to raise run
 * inside a lambda that turns the exception into a code and a text, so one loop serves rows that
 * fail and rows that succeed. The copy test needs no lexer for its source statement: it fills the
 * protected fields directly and reads them back from the copy.
 */
#include "dbengine/sql/functions/VDBSQLCommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// A code of 0 with an empty text stands for a call that raised nothing, which lets the tables use
// 0 for their successful rows.
struct Raised {
  int32_t code = 0;
  String text;
};

// Catches engine exceptions only; an exception of another type passes through and makes the
// running test fail.
Raised RaisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVDBException& e) {
    return {e.NativeError, e.Message()};
  }
  return {};
}

// The text of a raised error: its message and native code.
String ErrorText(const String& message, int32_t code) {
  // For example, a message M with code 30161 becomes "M - Native error: 30161".
  return message + u" - Native error: " + platform::Utf8ToUtf16(std::to_string(code));
}

// Exposes the token readers of the statement base.
class ProbeCommand : public TVDBSQLCommand {
 public:
  // Default parameters leave the statement with no session and no default database, which suits
  // the tests that only read tokens.
  explicit ProbeCommand(TVDBLexer* lexer, const TVDBSQLDatabaseParams& params = {})
      : TVDBSQLCommand(lexer, params, nullptr) {}
  using TVDBSQLCommand::GetCurrentToken;
  using TVDBSQLCommand::ParseTableName;
  using TVDBSQLCommand::GetNextToken;
  using TVDBSQLCommand::GetNextTokenOfType;
};

// Passed as the message id by each row of the token table, so the text stays "Table name expected"
// while the raised code follows the row's own errorCode.
constexpr int32_t kMsgTableNameExpected = 63908;

TEST(SQLCommandTokens, CurrentAndNextWalkTheCommandOnly) {
  TVDBLexer lexer(u"SELECT a, 'b'; NEXT", nullptr);
  // The lexer has to stand on a command before a statement is built over it, because the
  // constructor already loads the first token.
  ASSERT_TRUE(lexer.GetNextCommand());
  ProbeCommand c(&lexer);
  // No reader has been called yet, so this token comes from the constructor.
  EXPECT_EQ(c.GetToken().Text, u"SELECT");
  std::vector<String> seen;
  while (c.GetNextToken()) seen.push_back(c.GetToken().Text);
  // The string token carries its text without quotes, and neither the ";" nor the NEXT behind it
  // is delivered.
  EXPECT_EQ(seen, (std::vector<String>{u"a", u",", u"b"}));
  // Running off the end does not slip into the following command: the current token stays
  // unavailable until the lexer is moved on.
  EXPECT_FALSE(c.GetCurrentToken());
}

TEST(SQLCommandTokens, NextTokenOfTypeTable) {
  struct Case {
    const char* what;
    const char16_t* text;  // the reader starts on the first token
    std::vector<TTokenType> types;
    int32_t errorCode;
    bool result;             // when nothing is raised
    const char16_t* token;   // the token read, when nothing is raised
    int32_t code;            // raised code, 0 for none
    const char16_t* message;
  };
  const Case cases[] = {
      {"kind in the set", u"FROM t", {tktString}, 30230, true, u"t", 0, u""},
      {"kind among several", u"FROM [t]", {tktString, tktBracketedString}, 30230, true, u"t", 0, u""},
      {"empty set takes any kind", u"FROM 12", {}, 30230, true, u"12", 0, u""},
      {"wrong kind raises the given code", u"FROM 'x'", {tktString}, 30230, false, u"", 30230,
       u"Table name expected, but 'x' found at line 1, column 6"},
      {"wrong kind on a later line", u"FROM\n  12", {tktString, tktBackQuotedString}, 30231, false, u"", 30231,
       u"Table name expected, but '12' found at line 2, column 3"},
      {"wrong kind answers false with -1", u"FROM 'x'", {tktString}, -1, false, u"x", 0, u""},
      {"end raises 30161 at the last token", u"\n   FROM", {tktString}, 30230, false, u"", 30161,
       u"Unexpected end of SQL command found at line 2, column 4"},
      {"end raises 30161 with an empty set", u"FROM", {}, 30230, false, u"", 30161,
       u"Unexpected end of SQL command found at line 1, column 1"},
      {"end answers false with -1", u"FROM", {tktString}, -1, false, u"", 0, u""},
  };
  for (const Case& c : cases) {
    TVDBLexer lexer(c.text, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand()) << c.what;
    ProbeCommand p(&lexer);
    bool result = false;
    const Raised r = RaisedBy([&] {
      // An initializer_list cannot be built from a vector at run time, so each list length needs
      // its own call. The default branch passes exactly two kinds; a row with three would need
      // another case.
      switch (c.types.size()) {
        case 0: result = p.GetNextTokenOfType({}, c.errorCode, kMsgTableNameExpected); break;
        case 1: result = p.GetNextTokenOfType({c.types[0]}, c.errorCode, kMsgTableNameExpected); break;
        default:
          result = p.GetNextTokenOfType({c.types[0], c.types[1]}, c.errorCode, kMsgTableNameExpected);
      }
    });
    EXPECT_EQ(r.code, c.code) << c.what << ": " << platform::Utf16ToUtf8(r.text);
    // A successful row must also leave the text empty, not just the code at 0.
    EXPECT_EQ(r.text, c.code == 0 ? String() : ErrorText(c.message, c.code)) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(result, c.result) << c.what;
      // An empty expected token means the command ended, and the row then makes no claim about
      // what Token holds.
      if (c.token[0] != 0) {
        EXPECT_EQ(p.GetToken().Text, c.token) << c.what;
      }
    }
  }
}

TEST(SQLCommandTokens, TableNameTable) {
  enum Params { kNone, kOnDisk, kInMemory };  // parameters not set / set with database "D"
  struct Case {
    const char16_t* text;
    Params params;
    bool memory;
    const char* database;
    const char16_t* table;
    const char16_t* alias;
    const char16_t* after;  // text of the token the reader stands on ("" at the end)
    int32_t code;           // raised code, 0 for none
    const char16_t* message;
  };
  // The parameters' database fills in only for a plain name: with "D" set, "t" gives D, "e.t"
  // keeps e, and "MEMORY t" leaves the database empty. Parameters that work in memory give "t"
  // both the memory flag and D. In "t." no name follows the dot, so t is the table and the reader
  // stays on the dot.
  const Case cases[] = {
      {u"db.tbl x", kNone, false, "db", u"tbl", u"x", u"", 0, u""},
      {u"tbl AS a WHERE b", kNone, false, "", u"tbl", u"a", u"WHERE", 0, u""},
      {u"tbl WHERE", kNone, false, "", u"tbl", u"", u"WHERE", 0, u""},
      {u"MEMORY tbl", kNone, true, "", u"tbl", u"", u"", 0, u""},
      {u"MEMORY db.tbl", kNone, true, "db", u"tbl", u"", u"", 0, u""},
      {u"[my tbl] `b`, c", kNone, false, "", u"my tbl", u"b", u",", 0, u""},
      {u"'q'.\"r\" AS [s]", kNone, false, "q", u"r", u"s", u"", 0, u""},
      {u"SELECT", kNone, false, "", u"SELECT", u"", u"", 0, u""},
      {u"t.", kNone, false, "", u"t", u"", u".", 0, u""},
      {u"t", kOnDisk, false, "D", u"t", u"", u"", 0, u""},
      {u"e.t", kOnDisk, false, "e", u"t", u"", u"", 0, u""},
      {u"MEMORY t", kOnDisk, true, "", u"t", u"", u"", 0, u""},
      {u"t", kInMemory, true, "D", u"t", u"", u"", 0, u""},
      {u"12", kNone, false, "", u"", u"", u"", 30230, u"Table name expected, but '12' found at line 1, column 1"},
      {u"MEMORY 12", kNone, false, "", u"", u"", u"", 30231,
       u"Table name expected, but '12' found at line 1, column 8"},
      {u"MEMORY", kNone, false, "", u"", u"", u"", 30161, u"Unexpected end of SQL command found at line 1, column 1"},
      {u"t AS 12", kNone, false, "", u"", u"", u"", 12430,
       u"Field pseudonym expected, but '12' found at line 1, column 6"},
      {u"t AS", kNone, false, "", u"", u"", u"", 30161, u"Unexpected end of SQL command found at line 1, column 3"},
  };
  for (const Case& c : cases) {
    const std::string what = platform::Utf16ToUtf8(c.text);
    TVDBSQLDatabaseParams params;
    // For kNone the parameters keep their defaults, so no database or memory flag can come from
    // them.
    if (c.params != kNone) {
      params.ParamsSet = true;
      params.DatabaseName = "D";
      params.InMemory = c.params == kInMemory;
    }
    TVDBLexer lexer(c.text, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand()) << what;
    ProbeCommand p(&lexer, params);
    const Raised r = RaisedBy([&] { p.ParseTableName(); });
    EXPECT_EQ(r.code, c.code) << what << ": " << platform::Utf16ToUtf8(r.text);
    // The name columns of a raising row are only fillers; what the fields hold after a failed
    // parse is not checked.
    if (c.code != 0) {
      EXPECT_EQ(r.text, ErrorText(c.message, c.code)) << what;
      continue;
    }
    EXPECT_EQ(p.GetIntoMemory(), c.memory) << what;
    EXPECT_EQ(p.GetDatabaseNameField(), c.database) << what;
    EXPECT_EQ(p.GetTableName(), c.table) << what;
    EXPECT_EQ(p.GetTableAlias(), c.alias) << what;
    EXPECT_EQ(p.GetToken().Text, c.after) << what;
  }
}

// A statement with its INTO target and table set, copyable as every statement class is.
class CopyProbe : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  const char* ClassName() const override { return "CopyProbe"; }
  // The new object starts with empty names. This class does not override Assign, so the values the
  // test later finds in the copy were carried over by the base.
  TVDBSQLCommand* CreateCopy() const override { return new CopyProbe(nullptr, GetDatabaseParams(), nullptr); }
  // Each name gets a different value so that a mix-up between the INTO target and the statement's
  // table would show. The alias is set too, since its absence from the copy proves something only
  // if the source had one.
  void SetNames() {
    IntoMemory = true;
    IntoDatabase = "intodb";
    IntoTable = u"target";
    DatabaseName = "db";
    TableName = u"tbl";
    TableAlias = u"x";
  }
  // The base offers no public reader for these two INTO fields, so the probe exposes them.
  const AnsiString& GetIntoDatabase() const { return IntoDatabase; }
  const String& GetIntoTable() const { return IntoTable; }
};

// The copy a stored function runs for each call carries the base fields: the INTO target and the
// statement's table, not its alias.
TEST(SQLCommandCopy, MakeCopyCarriesTheIntoTargetAndTheTable) {
  CopyProbe source(nullptr, {}, nullptr);
  source.SetNames();
  std::unique_ptr<TVDBSQLCommand> made = source.MakeCopyOrRaise(nullptr, nullptr);
  // The reference cast throws if the copy is of another class, so it checks the type as well.
  const auto& copy = dynamic_cast<const CopyProbe&>(*made);
  EXPECT_TRUE(copy.GetIntoMemory());
  EXPECT_EQ(copy.GetIntoDatabase(), "intodb");
  EXPECT_EQ(copy.GetIntoTable(), u"target");
  EXPECT_EQ(copy.GetDatabaseNameField(), "db");
  EXPECT_EQ(copy.GetTableName(), u"tbl");
  EXPECT_EQ(copy.GetTableAlias(), u"");

  // A statement without a copy: MakeCopy gives none, MakeCopyOrRaise raises 12186 naming its class.
  TVDBLexer lexer(u"x", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  // ProbeCommand overrides neither CreateCopy nor ClassName: the base answers nullptr, and the
  // error names TVDBSQLCommand.
  ProbeCommand uncopyable(&lexer);
  EXPECT_EQ(uncopyable.MakeCopy(nullptr, nullptr), nullptr);
  const Raised r = RaisedBy([&] { uncopyable.MakeCopyOrRaise(nullptr, nullptr); });
  EXPECT_EQ(r.code, 12186);
  EXPECT_NE(r.text.find(u"TVDBSQLCommand"), String::npos) << platform::Utf16ToUtf8(r.text);
}

TEST(SQLCommandDispatch, ErrorsOfTheLeadingWords) {
  struct Case {
    const char16_t* text;
    int32_t code;
    const char16_t* message;
  };
  // An unknown object word is reported at its own place, as SCHEMA at column 8 of "CREATE SCHEMA
  // x", while a command that ends early is reported at its leading word. END is a keyword that
  // starts no statement, so it gets 30153 rather than the 30154 of a non-keyword such as x.
  const Case cases[] = {
      {u"CREATE SCHEMA x", 30147, u"Object type keyword expected, but 'SCHEMA' found at line 1, column 8"},
      {u"CREATE x", 30147, u"Object type keyword expected, but 'x' found at line 1, column 8"},
      {u"CREATE", 30148, u"Unexpected end of SQL command found at line 1, column 1"},
      {u"x", 30154, u"SQL token expected, but 'x' found at line 1, column 1"},
      {u"12 + 1", 30154, u"SQL token expected, but '12' found at line 1, column 1"},
      {u"x = 1", 30154, u"SQL token expected, but 'x' found at line 1, column 1"},
      {u"DROP SCHEMA s", 30149, u"Object type keyword expected, but 'SCHEMA' found at line 1, column 6"},
      {u"  DROP", 30150, u"Unexpected end of SQL command found at line 1, column 3"},
      {u"ALTER INDEX i", 30151, u"Object type keyword expected, but 'INDEX' found at line 1, column 7"},
      {u"ALTER", 30152, u"Unexpected end of SQL command found at line 1, column 1"},
      {u"RENAME", 30353, u"Unexpected end of SQL command found at line 1, column 1"},
      {u"EMPTY VIEW v", 12459, u"Object type keyword expected, but 'VIEW' found at line 1, column 7"},
      {u"EMPTY", 12460, u"Unexpected end of SQL command found at line 1, column 1"},
      {u"EXECUTE TABLE t", 12176, u"Object type keyword expected, but 'TABLE' found at line 1, column 9"},
      {u"\nEXECUTE", 12177, u"Unexpected end of SQL command found at line 2, column 1"},
      // Unknown leading keywords.
      {u"SCHEMA x", 30153, u"SQL token expected, but 'SCHEMA' found at line 1, column 1"},
      {u"END", 30153, u"SQL token expected, but 'END' found at line 1, column 1"},
  };
  for (const Case& c : cases) {
    TVDBLexer lexer(c.text, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand()) << platform::Utf16ToUtf8(c.text);
    TToken token;
    // The caller owns the parsed statement, so delete frees it if a row unexpectedly parses; when
    // the parser raises, delete is not reached.
    const Raised r = RaisedBy([&] { delete TVDBBaseSQLProcessor(nullptr, {}).ParseSQLCommand(&lexer, token); });
    EXPECT_EQ(r.code, c.code) << platform::Utf16ToUtf8(c.text) << ": " << platform::Utf16ToUtf8(r.text);
    EXPECT_EQ(r.text, ErrorText(c.message, c.code)) << platform::Utf16ToUtf8(c.text);
  }
}

// Statements of the dispatch table whose factory is not installed (this program links no statement
// layer) are refused at their first word.
TEST(SQLCommandDispatch, StatementsNotInTheEngineRaise30153) {
  const char16_t* texts[] = {
      u"SELECT a FROM t",  u"GET TABLES",        u"(SELECT a FROM t)",     u"INSERT INTO t VALUES (1)",
      u"UPDATE t SET a = 1", u"DELETE FROM t",   u"CREATE TABLE t (a INTEGER)", u"CREATE VIEW v AS SELECT 1",
      u"CREATE INDEX i ON t (a)", u"CREATE UNIQUE INDEX i ON t (a)", u"CREATE DATABASE d",
      u"DROP TABLE t",     u"DROP VIEW v",       u"DROP INDEX t.i",        u"DROP DATABASE d",
      u"ALTER TABLE t ADD b INTEGER", u"RENAME TABLE t TO u", u"RENAME t TO u", u"EMPTY TABLE t",
      u"START TRANSACTION", u"COMMIT",           u"ROLLBACK",
  };
  for (const char16_t* text : texts) {
    TVDBLexer lexer(text, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand()) << platform::Utf16ToUtf8(text);
    TToken first;
    // Taken before parsing, because the parser moves the lexer on.
    lexer.GetCurrentToken(first);
    TToken token;
    const Raised r = RaisedBy([&] { delete TVDBBaseSQLProcessor(nullptr, {}).ParseSQLCommand(&lexer, token); });
    EXPECT_EQ(r.code, 30153) << platform::Utf16ToUtf8(text);
    // The parser must look past CREATE to tell a table from a view, yet the error still names the
    // first word. The texts have no leading blanks, which is why column 1 can be fixed.
    EXPECT_EQ(r.text, ErrorText(u"SQL token expected, but '" + first.Text + u"' found at line 1, column 1", 30153))
        << platform::Utf16ToUtf8(text);
  }
}

TEST(SQLCommandDispatch, AnEmptyCommandGivesNoStatement) {
  TVDBLexer lexer(u";", nullptr);
  // The answer is left unchecked, since the test concerns only what the parser makes of a command
  // without tokens.
  lexer.GetNextCommand();
  TToken token;
  EXPECT_EQ(TVDBBaseSQLProcessor(nullptr, {}).ParseSQLCommand(&lexer, token), nullptr);
}

}  // namespace
}  // namespace vdb
