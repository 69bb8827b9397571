/*
 * Runs UPDATE by turning it into a query: parsing collects the column names and value expressions,
 * then replaces everything before WHERE with a SELECT over the same table, which the inner select
 * statement parses. Execution opens that select as a live result, binds the expressions to it and
 * writes through it, either in one bulk call or row by row. The names and the expressions are
 * parallel lists matched by index. A statement without component parameters drops its query and
 * lists after its run, while one with parameters keeps them to run again.
 */
#include "dbengine/dml/VDBSQLUpdate.h"

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/dataset/Field.h"
#include "dbengine/dml/VDBDataChangeSupport.h"
#include "dbengine/dml/VDBSQLInsert.h"
#include "dbengine/query/VDBAO.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/statements/VDBSQLSelect.h"
#include "dbengine/statements/VDBStatementMessages.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

namespace {
// tktReservedWord is included so that a table called like a keyword gets past the 30217 check.
constexpr std::initializer_list<TTokenType> kTableStart = {tktString, tktQuotedString, tktBracketedString,
                                                           tktReservedWord, tktBackQuotedString};
}  // namespace

TVDBSQLUpdate::TVDBSQLUpdate(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams,
                             TVDBStoredFunction* storedFunction)
    : TVDBSQLCommand(lexer, databaseParams, storedFunction),
      FieldNames(std::make_unique<TVDBWideStringList>()),
      FieldValues(std::make_unique<TVDBExpressions>()) {}

TVDBSQLUpdate::~TVDBSQLUpdate() = default;

void TVDBSQLUpdate::Clear() {
  FieldNames->Clear();
  FieldValues->Clear();
}

// ---- Parsing ----

void TVDBSQLUpdate::Parse() {
  // Set before the assignments are parsed, because it decides whether their parameter nodes are
  // collected.
  FKeepPrepared = HasComponentParams(FDatabaseParams);
  if (!GetCurrentToken()) RaiseVDBError(30216, kMsgBlankCommand);
  const int32_t start = LLex->GetCurrentTokenNo();
  GetNextTokenOfType(kTableStart, 30217, kMsgTableNameExpected);
  ParseTableName();
  if (!IsReservedWordToken(Token, rwSET)) RaiseExpected(30220, u"SET", Token);
  ParseAssignments();
  // Index of the first token to keep. At the end of the command there is no WHERE token, so the
  // token count is used and everything from start on is replaced.
  const int32_t where = Token.TokenType == tktNone ? LLex->GetCurrentCommand().NumTokens : LLex->GetCurrentTokenNo();
  // UPDATE t SET a = 1 WHERE b = 2 becomes SELECT * FROM [t] WHERE b = 2. The assignments must be
  // parsed by now, since their tokens disappear here.
  RewriteAsSelect(start, where);
  GetCurrentToken();
  InternalSelecter = std::make_unique<TVDBSQLSelect>(LLex, FDatabaseParams, LStoredFunction, false, false);
  InternalSelecter->Parse();
}

// Reads name = value pairs until WHERE or the end of the command, leaving Token on whichever
// stopped it. Each pass starts with Token already on the column name.
void TVDBSQLUpdate::ParseAssignments() {
  GetNextTokenOfType({}, 0, 0);
  for (;;) {
    FieldNames->Add(Token.Text);
    GetNextToken();
    if (!IsSymbolToken(Token, u"=")) RaiseExpected(30221, u"=", Token);
    GetNextTokenOfType({}, 0, 0);
    TVDBExpression* value = AddValueExpression(*FieldValues, *this);
    value->ParseForValueExpression(LLex);
    GetCurrentToken();
    if (value->IsEmpty()) RaiseAt(30357, kMsgParameterParseError, Token);
    if (FKeepPrepared) value->ExtractAllParameterNodes(LParamExprNodes);
    if (Token.TokenType == tktNone || IsReservedWordToken(Token, rwWHERE)) return;
    if (Token.TokenType != tktComma) RaiseExpected(30222, u",", Token);
    // GetNextToken overwrites Token, so the comma is copied to give error 30223 a position when
    // nothing follows it.
    const TToken comma = Token;
    if (!GetNextToken()) RaiseAtPosition(30223, kMsgUnexpectedEnd, comma);
  }
}

void TVDBSQLUpdate::RewriteAsSelect(int32_t start, int32_t where) {
  TToken at;
  LLex->SetCurrentTokenNo(start, at);
  // Names go in as bracketed names: a table called like a keyword stays a name.
  std::vector<TToken> prefix = {KeywordToken(rwSELECT, u"SELECT", at), SymbolToken(u"*", tktString, at),
                                KeywordToken(rwFROM, u"FROM", at)};
  // With the MEMORY keyword present, a database named MEMORY needs no prefix of its own, so the
  // condition below omits it.
  if (IntoMemory) prefix.push_back(KeywordToken(rwMEMORY, u"MEMORY", at));
  // The table's database is kept for disk tables too, so that UPDATE db.t changes db's t.
  if (!DatabaseName.empty() && !(IntoMemory && DatabaseName == "MEMORY")) {
    prefix.push_back(SymbolToken(platform::Win1252ToUtf16(DatabaseName), tktBracketedString, at));
    prefix.push_back(SymbolToken(u".", tktDot, at));
  }
  prefix.push_back(SymbolToken(TableName, tktBracketedString, at));
  if (!TableAlias.empty()) prefix.push_back(SymbolToken(TableAlias, tktBracketedString, at));
  ReplaceCommandTokens(*LLex, start, where, prefix);
}

// ---- Execution ----

void TVDBSQLUpdate::ExecSQL(bool /*isRoot*/, bool /*requestLive*/, bool& readOnly) {
  RowsAffected = 0;
  readOnly = false;
  FLastRunInBulk = false;
  // Also the way out for a second run without parameters, whose query was dropped after the first:
  // it changes nothing and reports 0 rows.
  if (!InternalSelecter) return;
  // Without parameters the statement runs once: its query and lists go, also after an error.
  struct Finish {
    TVDBSQLUpdate& statement;
    ~Finish() {
      if (statement.FKeepPrepared) return;
      statement.InternalSelecter.reset();
      statement.Clear();
    }
  } finish{*this};
  TVDBDataSet& result = RunLiveQuery(*InternalSelecter, FReopen, u"UPDATE", TableName, FKeepPrepared, LParamExprNodes);
  const bool events = result.IsBeforeUpdateRecordAssigned() || result.IsAfterUpdateRecordAssigned();
  const bool constants = BindValues(result);
  // Assigned update-record events force the row path even when all the values are constant.
  FLastRunInBulk = constants && !events;
  if (FLastRunInBulk)
    UpdateInBulk(result);
  else
    RunAsOneTransaction(result, [&] { UpdateRowByRow(result); });
}

// Ties each expression to the opened result and returns whether one set of values can serve all
// rows. A single non-constant value, or a non-null constant for a BLOB field, makes that false:
// SET a = 1, m = NULL can go in bulk with m a memo, SET a = 1, m = 'x' cannot.
bool TVDBSQLUpdate::BindValues(TVDBDataSet& result) {
  bool bulk = true;
  for (int32_t i = 0; i < FieldValues->GetCount(); ++i) {
    TVDBExpression* value = FieldValues->GetValue(i);
    if (value->CorrelatedSubQueriesExists())
      value->AssignAO(InternalSelecter->GetRootAO());
    else
      value->AssignCursor(result.GetHandle());
    // Every column is checked before any row is touched, whichever path follows.
    TField* field = result.FindField(FieldNames->GetStrings(i));
    if (field == nullptr) RaiseVDBError(11590, kMsgFieldNotInTable, {FieldNames->GetStrings(i), TableName});
    if (!value->IsConst() || (!value->IsNullConst() && IsBlobFieldType(field->GetDataType()))) bulk = false;
  }
  return bulk;
}

void TVDBSQLUpdate::UpdateInBulk(TVDBDataSet& result) {
  // The copies own the variants for the duration of the call; values only points at them, in the
  // order of FieldNames.
  std::vector<std::unique_ptr<TVDBVariant>> copies;
  std::vector<TVDBVariant*> values;
  for (int32_t i = 0; i < FieldValues->GetCount(); ++i) {
    copies.push_back(std::make_unique<TVDBVariant>());
    if (TVDBVariant* value = FieldValues->GetValue(i)->GetValue(true)) copies.back()->Assign(value, true);
    values.push_back(copies.back().get());
  }
  // Counted before the change, because with SET a = 2 WHERE a = 1 the updated rows no longer
  // satisfy the condition.
  const int32_t count = result.GetRecordCount();
  result.UpdateVisibleRecords(*FieldNames, values);
  RowsAffected += count;
}

void TVDBSQLUpdate::UpdateRowByRow(TVDBDataSet& result) {
  // The rows are noted first: a changed row may leave the result or move within it (an index order
  // on a changed column) and must be neither skipped nor changed twice.
  std::vector<TBookmark> rows;
  for (result.First(); !result.GetEof(); result.Next()) rows.push_back(result.GetBookmark());
  std::vector<TField*> fields;
  for (int32_t i = 0; i < FieldNames->GetCount(); ++i) fields.push_back(&result.FieldByName(FieldNames->GetStrings(i)));
  std::vector<std::unique_ptr<TVDBVariant>> values(fields.size());
  for (const TBookmark& row : rows) {
    result.GotoBookmark(row);
    result.Edit();
    try {
      // The values read the row being changed, each as it was before this change.
      TVDBCursor* cursor = result.GetHandle();
      void* current = cursor->GetCurrentRecordBuffer();
      // Expressions read columns through the cursor's current record buffer, so it is pointed at
      // the row under edit and put back before the fields are written.
      cursor->SetCurrentRecordBuffer(result.GetActiveRecBuf());
      for (size_t i = 0; i < fields.size(); ++i) {
        TVDBExpression* expression = FieldValues->GetValue(static_cast<int32_t>(i));
        expression->AssignCursorBuffer(result.GetActiveRecBuf());
        // A fresh variant for each row: an expression that yields no value leaves it blank, and
        // AssignVariantToField does not get the nullptr that raises 30359.
        values[i] = std::make_unique<TVDBVariant>();
        if (TVDBVariant* value = expression->GetValue(true)) values[i]->Assign(value, true);
      }
      cursor->SetCurrentRecordBuffer(current);
      // Written only after all the values are computed, so SET a = b, b = a swaps the columns: a
      // row with 1 and 2 ends with 2 and 1.
      for (size_t i = 0; i < fields.size(); ++i) AssignVariantToField(values[i].get(), fields[i]);
      result.Post();
    } catch (...) {
      // An error from Cancel is swallowed so that the one that stopped the row is what reaches the
      // caller.
      try {
        result.Cancel();
      } catch (...) {
      }
      throw;
    }
    ++RowsAffected;
  }
}

// ---- Copies ----

void TVDBSQLUpdate::UpdateExpressionParams() {
  UpdateValueExpressions(*FieldValues, *this);
  // The select is absent before parsing and after a run without parameters.
  if (InternalSelecter) {
    InternalSelecter->SetContext(LStoredFunction, FDatabaseParams, LParams);
    InternalSelecter->UpdateExpressionParams();
  }
}

// The source must be a TVDBSQLUpdate, as the cast is unchecked. Copying a statement that has
// dropped its query gives one whose ExecSQL does nothing.
void TVDBSQLUpdate::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBSQLUpdate*>(source);
  FieldNames->Assign(s->FieldNames.get());
  CopyValueExpressions(*s->FieldValues, *FieldValues, *this);
  FKeepPrepared = HasComponentParams(FDatabaseParams);
  InternalSelecter.reset();
  if (s->InternalSelecter) {
    // No lexer is needed, since the select is filled from the source's parsed one instead of from
    // tokens.
    InternalSelecter = std::make_unique<TVDBSQLSelect>(nullptr, FDatabaseParams, LStoredFunction, false, false);
    InternalSelecter->Assign(s->InternalSelecter.get());
  }
}

// The new statement is still empty until Assign fills it, and it belongs to the caller.
TVDBSQLCommand* TVDBSQLUpdate::CreateCopy() const { return new TVDBSQLUpdate(nullptr, FDatabaseParams, LStoredFunction); }

}  // namespace vdb
