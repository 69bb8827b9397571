/*
 * Parses CREATE INDEX and DROP INDEX and carries them out on a table component opened exclusively.
 * Each Parse walks the tokens in grammar order and stores names and flags; ExecSQL turns these
 * into one AddIndex or DeleteIndex call. Both share the table setup and the helper that opens,
 * looks up and closes. The table is opened before the IF [NOT] EXISTS test, because the answer
 * comes from its index definitions.
 */
#include "dbengine/ddl/VDBSQLIndexStatements.h"

#include <memory>

#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgBlankCommand = 63915;
constexpr int32_t kMsgUnexpectedEnd = 63904;
constexpr int32_t kMsgTokenExpected = 63905;
constexpr int32_t kMsgIndexKeywordExpected = 63885;
constexpr int32_t kMsgIndexNameExpected = 63886;
constexpr int32_t kMsgOnKeywordExpected = 63887;
constexpr int32_t kMsgTableNameExpected = 63908;
constexpr int32_t kMsgFieldNameExpected = 63897;
constexpr int32_t kMsgLeftParenthesisExpected = 63874;
constexpr int32_t kMsgNotKeywordExpected = 64281;
constexpr int32_t kMsgExistsKeywordExpected = 64282;
// Reserved words count as names here, so a keyword can name an index, table or column. The
// optional words IF and MEMORY must therefore be tested before a token is taken as a name.
constexpr std::initializer_list<TTokenType> kNameOrKeyword = {tktString, tktQuotedString, tktBracketedString,
                                                              tktBackQuotedString, tktReservedWord};
constexpr std::initializer_list<TTokenType> kKeyword = {tktReservedWord};

[[noreturn]] void RaiseAtToken(int32_t code, int32_t messageId, const TToken& t) {
  RaiseVDBError(code, messageId, {t.Text, t.LineNum, t.ColumnNum});
}

// Takes the last token that was read, because at the end of the command there is no further one
// whose position could be reported.
[[noreturn]] void RaiseEndAfter(int32_t code, const TToken& last) {
  RaiseVDBError(code, kMsgUnexpectedEnd, {last.LineNum, last.ColumnNum});
}

// The names joined with ";" of the columns that pass the test.
template <typename Test>
String JoinColumns(const std::vector<TVDBIndexField>& fields, Test test) {
  // For (a DESC, b NOCASE) the three calls in ExecSQL give "a;b" for the columns, "a" for the
  // descending ones and "b" for the case-insensitive ones. When no column passes, the result is
  // empty.
  String text;
  for (const TVDBIndexField& f : fields) {
    if (!test(f)) continue;
    if (!text.empty()) text += u';';
    text += f.FieldName;
  }
  return text;
}

// The table component of an index statement, opened exclusively; closed again when it goes.
struct TExclusiveTable {
  explicit TExclusiveTable(const TVDBSQLCommand& statement) : Table(CreateStatementTableDataSet(statement)) {
    Table->SetExclusive(true);
    Table->Open();
    // HasIndex searches this list, so it is refreshed as soon as the table is open.
    Table->GetIndexDefs().Update();
  }
  // Also runs while an error from AddIndex or DeleteIndex is unwinding. An exception leaving a
  // destructor would end the program, so a failing Close is swallowed and the first error reaches
  // the caller.
  ~TExclusiveTable() {
    try {
      Table->Close();
    } catch (...) {
    }
  }
  bool HasIndex(const String& name) { return Table->GetIndexDefs().IndexOf(name) >= 0; }
  std::unique_ptr<TVDBTable> Table;
};
}  // namespace

TVDBTable* CreateStatementTableDataSet(const TVDBSQLCommand& statement) {
  auto table = std::make_unique<TVDBTable>(nullptr);
  const bool inMemory = statement.ParamsInMemory() || statement.GetIntoMemory();
  table->SetInMemory(inMemory);
  // A database named in the statement wins. Otherwise the statement's general database name is
  // used, except with MEMORY, where the name is left unset. A component that is in memory only
  // through the runner's parameters still gets that name.
  if (!statement.GetDatabaseNameField().empty())
    table->SetDatabaseName(statement.GetDatabaseNameField());
  else if (!statement.GetIntoMemory())
    table->SetDatabaseName(statement.GetDatabaseName());
  table->SetTableName(statement.GetTableName());
  table->SetSessionName(statement.GetSessionName());
  // Ownership passes to the caller only here; if a setter above throws, the unique_ptr frees the
  // component.
  return table.release();
}

// ---- CREATE INDEX ----------------------------------------------------------------------------------

void TVDBDDLCreateIndex::Parse() {
  // The reader already stands on UNIQUE or INDEX, so this looks at the current token instead of
  // advancing.
  if (!GetCurrentToken()) RaiseVDBError(30266, kMsgBlankCommand);
  if (IsReservedWordToken(Token, rwUNIQUE)) {
    Unique = true;
    GetNextTokenOfType(kKeyword, 30267, kMsgIndexKeywordExpected);
  }
  if (!IsReservedWordToken(Token, rwINDEX)) RaiseAtToken(30268, kMsgIndexKeywordExpected, Token);
  GetNextTokenOfType(kNameOrKeyword, 30269, kMsgIndexNameExpected);
  if (IsReservedWordToken(Token, rwIF)) {
    GetNextTokenOfType(kKeyword, 11236, kMsgNotKeywordExpected);
    if (!IsReservedWordToken(Token, rwNOT)) RaiseAtToken(11237, kMsgNotKeywordExpected, Token);
    GetNextTokenOfType(kKeyword, 11238, kMsgExistsKeywordExpected);
    if (!IsReservedWordToken(Token, rwEXISTS)) RaiseAtToken(11239, kMsgExistsKeywordExpected, Token);
    IfNotExists = true;
    GetNextTokenOfType(kNameOrKeyword, 30269, kMsgIndexNameExpected);
  }
  IndexName = Token.Text;
  GetNextTokenOfType(kKeyword, 30270, kMsgOnKeywordExpected);
  if (!IsReservedWordToken(Token, rwON)) RaiseAtToken(30271, kMsgOnKeywordExpected, Token);
  GetNextTokenOfType(kNameOrKeyword, 30272, kMsgTableNameExpected);
  if (IsReservedWordToken(Token, rwMEMORY)) {
    IntoMemory = true;
    GetNextTokenOfType(kNameOrKeyword, 11301, kMsgTableNameExpected);
  }
  TableName = Token.Text;
  GetNextTokenOfType({tktLeftParenthesis}, 30273, kMsgLeftParenthesisExpected);
  for (;;) {
    GetNextTokenOfType(kNameOrKeyword, 30274, kMsgFieldNameExpected);
    VDBIndexFields.push_back({Token.Text, false, false});
    // This reference is valid only until the next push_back, which may move the elements; it is
    // taken anew for each column.
    TVDBIndexField& field = VDBIndexFields.back();
    for (;;) {
      GetNextTokenOfType({}, 30161, kMsgUnexpectedEnd);
      if (Token.TokenType == tktRightParenthesis) return;  // tokens after ")" are not read
      if (Token.TokenType == tktComma) break;
      // Later words override earlier ones: DESC NOCASE ASC ends ascending and case-insensitive. A
      // word that matches none of the four, such as UNSIGNED, is passed over.
      if (IsReservedWordToken(Token, rwASC)) field.desc = false;
      else if (IsReservedWordToken(Token, rwDESC)) field.desc = true;
      else if (IsReservedWordToken(Token, rwCASE)) field.nocase = false;
      else if (IsReservedWordToken(Token, rwNOCASE)) field.nocase = true;
    }
  }
}

void TVDBDDLCreateIndex::ExecSQL(bool, bool, bool&) {
  const String fields = JoinColumns(VDBIndexFields, [](const TVDBIndexField&) { return true; });
  const String descending = JoinColumns(VDBIndexFields, [](const TVDBIndexField& f) { return f.desc; });
  const String caseInsensitive = JoinColumns(VDBIndexFields, [](const TVDBIndexField& f) { return f.nocase; });
  // Opened even when IF NOT EXISTS is given, so a missing table is still an error; that clause
  // covers the index name alone.
  TExclusiveTable table(*this);
  if (IfNotExists && table.HasIndex(IndexName)) return;
  table.Table->AddIndex(IndexName, fields, Unique ? TIndexOptions::ixUnique : TIndexOptions::None, descending,
                        caseInsensitive);
}

TVDBSQLCommand* TVDBDDLCreateIndex::CreateCopy() const {
  return new TVDBDDLCreateIndex(nullptr, FDatabaseParams, LStoredFunction);
}

void TVDBDDLCreateIndex::Assign(const TVDBSQLCommand* source) {
  // The table name and the MEMORY flag belong to the base class and are copied by this call; the
  // lines below add what only this statement has. The cast needs a source of the same class.
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBDDLCreateIndex*>(source);
  Unique = s->Unique;
  IfNotExists = s->IfNotExists;
  IndexName = s->IndexName;
  VDBIndexFields = s->VDBIndexFields;
}

// ---- DROP INDEX ------------------------------------------------------------------------------------

void TVDBDDLDropIndex::Parse() {
  GetCurrentToken();
  // Each plain GetNextToken below is preceded by saving the current token, which gives
  // RaiseEndAfter a position if the command stops there.
  TToken last = Token;
  if (!GetNextToken()) RaiseEndAfter(30278, last);
  if (IsReservedWordToken(Token, rwIF)) {
    GetNextTokenOfType(kKeyword, 11241, kMsgExistsKeywordExpected);
    if (!IsReservedWordToken(Token, rwEXISTS)) RaiseAtToken(11242, kMsgExistsKeywordExpected, Token);
    IfExists = true;
    last = Token;
    if (!GetNextToken()) RaiseEndAfter(11243, last);
  }
  if (IsReservedWordToken(Token, rwMEMORY)) {
    IntoMemory = true;
    GetNextTokenOfType(kNameOrKeyword, 11302, kMsgTableNameExpected);
  }
  TableName = Token.Text;
  last = Token;
  if (!GetNextToken()) RaiseEndAfter(30279, last);
  if (Token.TokenType != tktDot)
    RaiseVDBError(30280, kMsgTokenExpected, {String(u"."), Token.Text, Token.LineNum, Token.ColumnNum});
  last = Token;
  if (!GetNextToken()) RaiseEndAfter(30281, last);
  IndexName = Token.Text;
}

void TVDBDDLDropIndex::ExecSQL(bool, bool, bool&) {
  TExclusiveTable table(*this);
  // The index is looked up only for IF EXISTS; without it, DeleteIndex itself reports a missing
  // index.
  if (IfExists && !table.HasIndex(IndexName)) return;
  table.Table->DeleteIndex(IndexName);
}

TVDBSQLCommand* TVDBDDLDropIndex::CreateCopy() const {
  return new TVDBDDLDropIndex(nullptr, FDatabaseParams, LStoredFunction);
}

void TVDBDDLDropIndex::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBDDLDropIndex*>(source);
  IfExists = s->IfExists;
  IndexName = s->IndexName;
}

}  // namespace vdb
