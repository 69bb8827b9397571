/*
 * Reads CREATE VIEW and DROP VIEW into fields and, on execution, passes those fields to the
 * session. For CREATE VIEW, Parse walks the head of the statement, ParseColumnList takes the
 * optional names, and ParseQueryText rebuilds the query from its tokens through ViewTokenText. The
 * query is not checked here beyond its first word, SELECT. Both Parse methods end in the base
 * class's Parse, which must come last because it checks that nothing is left over.
 */
#include "dbengine/ddl/VDBSQLViewStatements.h"

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/table/definitions/VDBViewDefs.h"
#include "dbengine/table/session/VDBBaseSession.h"

namespace vdb {

namespace {
constexpr int32_t kMsgBlankCommand = 63915;
constexpr int32_t kMsgViewNameExpected = 63909;
constexpr int32_t kMsgParenOrComma = 63873;
constexpr int32_t kMsgNilPointer = 64160;

// The text between the delimiters, each delimiter character in it doubled.
String Delimited(char16_t open, char16_t close, const String& text) {
  String result(1, open);
  for (char16_t c : text) {
    result += c;
    // Doubling the closing delimiter lets the text be read back as one token: the name a]b becomes
    // [a]]b]. An opening bracket inside stays single.
    if (c == close) result += c;
  }
  result += close;
  return result;
}
}  // namespace

String ViewTokenText(const TToken& token) {
  switch (token.TokenType) {
    case tktQuotedString:
      // Token text comes without its delimiters, so 'it''s' arrives as it's and is stored as
      // "it's".
      return Delimited(u'"', u'"', token.Text);
    case tktBracketedString:
      return Delimited(u'[', u']', token.Text);
    case tktBackQuotedString:
      return Delimited(u'`', u'`', token.Text);
    case tktParameter:
      return u":" + Delimited(u'`', u'`', token.Text);
    default:
      return token.Text;
  }
}

// ---- CREATE VIEW -----------------------------------------------------------------------------------

TVDBDDLCreateView::~TVDBDDLCreateView() = default;

void TVDBDDLCreateView::Parse() {
  GetCurrentToken();
  if (!Next()) RaiseVDBError(12585, kMsgBlankCommand);
  if (IsReservedWordToken(Token, rwIF)) {
    Next();
    if (!IsReservedWordToken(Token, rwNOT)) RaiseExpectedAtCurrent(12586, u"NOT EXISTS");
    Next();
    if (!IsReservedWordToken(Token, rwEXISTS)) RaiseExpectedAtCurrent(12587, u"EXISTS");
    FIfNotExists = true;
    Next();
  }
  if (!IsNameToken(Token)) RaiseAtCurrent(12599, kMsgViewNameExpected);
  TableName = Token.Text;
  if (!Next()) RaiseEndOfCommand(12600);
  if (Token.TokenType == tktLeftParenthesis) ParseColumnList();
  if (!IsReservedWordToken(Token, rwAS)) RaiseExpectedAtCurrent(12593, u"AS");
  if (!Next()) RaiseEndOfCommand(12594);
  if (!IsReservedWordToken(Token, rwSELECT)) RaiseExpectedAtCurrent(12595, u"SELECT");
  ParseQueryText();
  TVDBDDLTableManipulation::Parse();
}

void TVDBDDLCreateView::ParseColumnList() {
  // A list left from an earlier parse is emptied and used again, so names do not pile up.
  if (FColumnNames)
    FColumnNames->Clear();
  else
    FColumnNames = std::make_unique<TVDBWideStringList>();
  if (!Next()) RaiseEndOfCommand(12588);
  while (Token.TokenType != tktRightParenthesis) {
    // For (p, q) the first pass adds p and stops on the comma; the second pass steps over the
    // comma here and adds q.
    if (Token.TokenType == tktComma && !Next()) RaiseEndOfCommand(12589);
    FColumnNames->Add(Token.Text);
    if (!Next()) RaiseEndOfCommand(12590);
    if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis) RaiseAtCurrent(12591, kMsgParenOrComma);
  }
  if (!Next()) RaiseEndOfCommand(12592);
  // An empty pair of parentheses ends up the same as no list, so the session gets a null pointer
  // in both cases.
  if (FColumnNames->GetCount() == 0) FColumnNames.reset();
}

void TVDBDDLCreateView::ParseQueryText() {
  // The current token is SELECT, already checked by Parse; it goes in first without a leading
  // blank.
  FSelectStatement = Token.Text;
  auto append = [this](const TToken& t) {
    FSelectStatement += u' ';
    FSelectStatement += ViewTokenText(t);
  };
  while (Next()) {
    // The reserved word COMMENT ends the query text; ParseComment reads what follows.
    if (IsReservedWordToken(Token, rwCOMMENT)) {
      ParseComment();
      return;
    }
    if (!IsReservedWordToken(Token, rwWITH)) {
      append(Token);
      continue;
    }
    // WITH is held back until the next words show whether it starts WITH CHECK OPTION. In WITH x
    // both tokens go into the text; in WITH CHECK x all three do.
    const TToken with = Token;
    if (!Next()) RaiseEndOfCommand(12596);
    if (!IsReservedWordToken(Token, rwCHECK)) {
      append(with);
      append(Token);
      continue;
    }
    const TToken check = Token;
    if (!Next()) RaiseEndOfCommand(12597);
    if (IsReservedWordToken(Token, rwOPTION)) {
      // The three words are dropped from the text and the loop goes on, so a COMMENT after them is
      // still found.
      FWithCheckOption = true;
      continue;
    }
    append(with);
    append(check);
    append(Token);
  }
}

void TVDBDDLCreateView::ExecSQL(bool, bool, bool&) {
  TVDBBaseSession* session = GetSession();
  if (session == nullptr) RaiseVDBError(12598, kMsgNilPointer);
  // The lookup is by TableExists, so whatever the session counts as a table under this name turns
  // the statement into a no-op.
  if (FIfNotExists && session->TableExists(TableName)) return;
  session->CreateView(TableName, FSelectStatement, FColumnNames.get(), FWithCheckOption, FComment);
}

TVDBSQLCommand* TVDBDDLCreateView::CreateCopy() const {
  return new TVDBDDLCreateView(nullptr, FDatabaseParams, LStoredFunction);
}

void TVDBDDLCreateView::Assign(const TVDBSQLCommand* source) {
  TVDBDDLTableManipulation::Assign(source);
  const auto* s = static_cast<const TVDBDDLCreateView*>(source);
  // Without this check, assigning a statement to itself would replace its column list with a new
  // empty one before the names were read.
  if (s == this) return;
  FIfNotExists = s->FIfNotExists;
  FWithCheckOption = s->FWithCheckOption;
  FSelectStatement = s->FSelectStatement;
  if (s->FColumnNames) {
    // The copy gets a list of its own, since each statement owns and frees its list.
    FColumnNames = std::make_unique<TVDBWideStringList>();
    FColumnNames->Assign(s->FColumnNames.get());
  } else {
    FColumnNames.reset();
  }
}

// ---- DROP VIEW -------------------------------------------------------------------------------------

void TVDBDDLDropView::Parse() {
  GetCurrentToken();
  if (!Next()) RaiseVDBError(12601, kMsgBlankCommand);
  if (IsReservedWordToken(Token, rwIF)) {
    Next();
    if (!IsReservedWordToken(Token, rwEXISTS)) RaiseExpectedAtCurrent(12602, u"EXISTS");
    FIfExists = true;
    Next();
  }
  if (!IsNameToken(Token)) RaiseAtCurrent(12604, kMsgViewNameExpected);
  TableName = Token.Text;
  // The name may be the last word, so the result is not tested.
  Next();
  if (IsReservedWordToken(Token, rwCASCADE)) {
    FCascade = true;
    Next();
  } else if (IsReservedWordToken(Token, rwRESTRICT)) {
    // RESTRICT is read and leaves FCascade false, the same as naming neither word.
    Next();
  }
  TVDBDDLTableManipulation::Parse();
}

void TVDBDDLDropView::ExecSQL(bool, bool, bool&) {
  TVDBBaseSession* session = GetSession();
  if (session == nullptr) RaiseVDBError(12605, kMsgNilPointer);
  if (FIfExists) {
    // The caller owns the definition FindView returns; it is fetched just to see whether the view
    // exists, then freed.
    std::unique_ptr<TVDBViewDef> view(session->FindView(TableName));
    if (view == nullptr) return;
  }
  session->DropView(TableName, FCascade);
}

TVDBSQLCommand* TVDBDDLDropView::CreateCopy() const {
  return new TVDBDDLDropView(nullptr, FDatabaseParams, LStoredFunction);
}

void TVDBDDLDropView::Assign(const TVDBSQLCommand* source) {
  TVDBDDLTableManipulation::Assign(source);
  const auto* s = static_cast<const TVDBDDLDropView*>(source);
  FCascade = s->FCascade;
  FIfExists = s->FIfExists;
}

}  // namespace vdb
