/*
 * Reads and runs the statements that create or drop a whole database. Both share one base:
 * ParseTarget stores the target in the statement's members, and FillComponent later copies it into
 * a database component that lives only for one ExecSQL call. The two classes differ in their error
 * codes, in the options that only CREATE reads, and in the component method called at the end.
 */
#include "dbengine/ddl/VDBSQLDatabaseStatements.h"

#include <charconv>
#include <string>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgBlankCommand = 63915;
constexpr int32_t kMsgTokenExpected = 63905;
constexpr int32_t kMsgDatabaseNameExpected = 64086;
constexpr int32_t kMsgCannotCreateFile = 64130;
// Keywords count as names here, so a database may itself be called MEMORY, as in DROP DATABASE
// MEMORY MEMORY.
constexpr std::initializer_list<TTokenType> kNameOrKeyword = {tktString, tktQuotedString, tktBracketedString,
                                                              tktBackQuotedString, tktReservedWord};

bool IsNameOrKeyword(const TToken& t) { return IsNameToken(t) || t.TokenType == tktReservedWord; }

// The value of an integer token that fits 32 bits.
bool IntegerValue(const TToken& t, int32_t& value) {
  if (t.TokenType != tktInt) return false;
  const std::string text = platform::Utf16ToUtf8(t.Text);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole token must be consumed and fit: 8192 passes, while 3000000000 overflows int32_t and
  // gives false.
  return error == std::errc() && end == text.data() + text.size();
}
}  // namespace

TVDBDatabaseManagement::~TVDBDatabaseManagement() { WipeAnsiString(FPassword, false); }

void TVDBDatabaseManagement::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBDatabaseManagement*>(source);
  FInMemory = s->FInMemory;
  FDatabaseName = s->FDatabaseName;
  FDatabaseFileName = s->FDatabaseFileName;
  FDatabaseFileNameUnicode = s->FDatabaseFileNameUnicode;
  FMaxSessionsCount = s->FMaxSessionsCount;
  FPageSize = s->FPageSize;
  FPassword = s->FPassword;
}

void TVDBDatabaseManagement::ParseTarget(const TCodes& codes) {
  GetCurrentToken();
  if (!GetNextToken()) RaiseVDBError(codes.blank, kMsgBlankCommand);
  // Separates two errors: the number in CREATE DATABASE 5 fails here with codes.first, while the
  // name x passes and ends at codes.neither.
  if (!IsNameOrKeyword(Token))
    RaiseVDBError(codes.first, kMsgDatabaseNameExpected, {Token.Text, Token.LineNum, Token.ColumnNum});
  if (IsReservedWordToken(Token, rwMEMORY)) {
    FInMemory = true;
    GetNextTokenOfType(kNameOrKeyword, codes.afterMemory, kMsgDatabaseNameExpected);
    FDatabaseName = platform::Utf16ToWin1252(Token.Text);
  } else if (IsReservedWordToken(Token, rwFILE)) {
    FInMemory = false;
    GetNextTokenOfType(kNameOrKeyword, codes.afterFile, kMsgDatabaseNameExpected);
    FDatabaseFileNameUnicode = Token.Text;
    FDatabaseFileName = platform::Utf16ToWin1252(Token.Text);
    // A file database has no name of its own in the statement, so the 8-bit form of its path
    // serves as the name.
    FDatabaseName = FDatabaseFileName;
  } else {
    RaiseVDBError(codes.neither, kMsgTokenExpected, {String(u"MEMORY"), Token.Text, Token.LineNum, Token.ColumnNum});
  }
}

// Name checking goes off before the name is set, since for FILE that name is a path. For a MEMORY
// target both file names are empty and neither file setter is called.
void TVDBDatabaseManagement::FillComponent(TVDBDatabase& database) const {
  database.SetSkipDatabaseNameCheck(true);
  database.SetInMemory(FInMemory);
  database.SetDatabaseName(FDatabaseName);
  // The wide name keeps characters outside the 8-bit code page.
  if (!FDatabaseFileNameUnicode.empty())
    database.SetDatabaseFileNameUnicode(FDatabaseFileNameUnicode);
  else if (!FDatabaseFileName.empty())
    database.SetDatabaseFileNameAnsi(FDatabaseFileName);
}

// ---- CREATE DATABASE -------------------------------------------------------------------------------

void TVDBCreateDatabase::Parse() {
  // The codes are positional, in the order of TCodes: blank, first, afterMemory, afterFile,
  // neither.
  ParseTarget({11748, 11749, 11750, 11755, 11756});
  if (FInMemory) return;
  // Reads keyword by keyword until the text ends or a token is no reserved word. Unknown keywords
  // are skipped, and a repeated option overwrites the earlier value.
  while (GetNextToken() && Token.TokenType == tktReservedWord) {
    int32_t* option = IsReservedWordToken(Token, rwPAGESIZE)           ? &FPageSize
                      : IsReservedWordToken(Token, rwMAXSESSIONSCOUNT) ? &FMaxSessionsCount
                                                                       : nullptr;
    if (option == nullptr) continue;
    // The token after an option is consumed as its value whatever it is. In PAGESIZE
    // MAXSESSIONSCOUNT 3 the second keyword is taken as the page size and rejected, then 3 ends
    // the loop, so both options stay 0.
    if (!GetNextToken()) break;
    int32_t value = 0;
    if (IntegerValue(Token, value)) *option = value;
  }
}

void TVDBCreateDatabase::ExecSQL(bool, bool, bool&) {
  // Creating over an existing file would destroy it: refused before the component runs.
  if (!FInMemory && FileExistsEx(FDatabaseFileName, FDatabaseFileNameUnicode))
    RaiseVDBError(10104, kMsgCannotCreateFile,
                  {FDatabaseFileNameUnicode.empty() ? platform::Win1252ToUtf16(FDatabaseFileName)
                                                    : FDatabaseFileNameUnicode});
  TVDBDatabase database(nullptr);
  FillComponent(database);
  // Zero means the option was not given. Only positive values are passed on, which keeps a
  // negative one from becoming a huge number in the unsigned cast; otherwise the component keeps
  // its own setting. Both options must be set before CreateDatabase runs.
  if (FMaxSessionsCount > 0) database.Options().SetMaxSessionCount(static_cast<uint32_t>(FMaxSessionsCount));
  if (FPageSize > 0) database.Options().SetPageSize(static_cast<uint32_t>(FPageSize));
  database.CreateDatabase();
}

TVDBSQLCommand* TVDBCreateDatabase::CreateCopy() const {
  return new TVDBCreateDatabase(nullptr, FDatabaseParams, LStoredFunction);
}

// ---- DROP DATABASE ---------------------------------------------------------------------------------

void TVDBDropDatabase::Parse() { ParseTarget({11752, 11753, 11754, 11758, 11757}); }

// Makes no existence check of its own, unlike CREATE: the component decides whether the target can
// be deleted, and its errors pass through unchanged.
void TVDBDropDatabase::ExecSQL(bool, bool, bool&) {
  TVDBDatabase database(nullptr);
  FillComponent(database);
  database.DeleteDatabase();
}

TVDBSQLCommand* TVDBDropDatabase::CreateCopy() const {
  return new TVDBDropDatabase(nullptr, FDatabaseParams, LStoredFunction);
}

}  // namespace vdb
