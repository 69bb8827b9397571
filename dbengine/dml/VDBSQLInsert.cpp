/*
 * Adds rows to one table, either a single row from a VALUES list or the rows of a query. Parse
 * fills the column names and then either the value expressions or the query; ExecSQL opens the
 * table component, runs the matching form and leaves the component to EndRun, which closes it or
 * keeps it open until the session's transaction ends. A component that closed cleanly is held back
 * for the next run, so FTable means open and FClosedTable means reusable. Values of a VALUES list
 * pass through a conversion chosen by the type of the receiving field.
 */
#include "dbengine/dml/VDBSQLInsert.h"

#include <algorithm>
#include <cstring>

#include "dbengine/components/VDBCopyRecords.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/dataset/Field.h"
#include "dbengine/dml/VDBDataChangeSupport.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/statements/VDBSQLUnion.h"
#include "dbengine/statements/VDBStatementMessages.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

namespace {

constexpr std::initializer_list<TTokenType> kColumnTypes = {tktString, tktQuotedString, tktBracketedString,
                                                            tktReservedWord, tktBackQuotedString};

bool IsBlobValueType(TVDBBaseFieldType t) { return t == bftBlob || t == bftClob || t == bftWideClob; }

// The bytes of a text value up to its terminating zero (the whole data when it has none).
int32_t TextByteLength(const TVDBVariant& value) {
  const int32_t size = value.GetDataSize();
  if (value.IsWideStringDataType()) {
    const auto* p = static_cast<const uint8_t*>(value.GetPData());
    // UTF-16 ends at a pair of zero bytes, since a single zero is just half of a plain character:
    // "ab" stored as 61 00 62 00 00 00 gives 4. The step of two keeps the pairs aligned.
    int32_t n = 0;
    while (n + 1 < size && (p[n] != 0 || p[n + 1] != 0)) n += 2;
    return n;
  }
  const void* zero = std::memchr(value.GetPData(), 0, static_cast<size_t>(size));
  return zero == nullptr ? size : static_cast<int32_t>(static_cast<const char*>(zero) - static_cast<const char*>(value.GetPData()));
}

// A BLOB or memo field written through a BLOB stream of its dataset. Text goes into a memo as the
// memo's 8-bit characters; into a byte BLOB its bytes up to the terminating zero.
void WriteBlobField(const TVDBVariant& value, TField& field) {
  std::unique_ptr<platform::TStream> stream = field.GetDataSet()->CreateBlobStream(&field, bmWrite);
  const bool memo = field.GetDataType() == ftMemo || field.GetDataType() == ftFmtMemo;
  // The order of the tests matters. Text for a memo is converted first, even when the value is
  // itself a BLOB; then binary and non-text values go in at full length, zeros included; what is
  // left is plain text for a byte BLOB, cut at its terminator.
  if (memo && value.IsStringDataType()) {
    const AnsiString text = value.GetAsString();
    stream->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  } else if (value.GetIsBlob() || IsBlobValueType(value.GetDataType()) || !value.IsStringDataType()) {
    stream->WriteBuffer(value.GetPData(), value.GetDataSize());
  } else {
    stream->WriteBuffer(value.GetPData(), TextByteLength(value));
  }
}

// Whether the value is that of a parameter the statement was given no value for.
bool IsUndefinedParameter(TVDBExpression& expression, const TVDBVariant* value) {
  if (value == nullptr) return true;
  const TVDBExprNode* root = expression.GetRootExprNode();
  // A bare parameter counts as undefined when its value is NULL with no type. A typed NULL passes,
  // and so does a parameter inside a larger expression, because only the root node is looked at.
  return root != nullptr && root->GetIsParameter() && value->IsNull() && value->GetDataType() == bftUnknown;
}

}  // namespace

// The field's dataset has to be in insert or edit state, since the value goes into its current
// row. A null pointer is an error, whereas an SQL NULL clears the field before its type is looked
// at.
void AssignVariantToField(const TVDBVariant* value, TField* field) {
  if (value == nullptr) RaiseVDBError(30359, kMsgValueIsNull);
  if (value->IsNull()) {
    field->Clear();
    return;
  }
  switch (field->GetDataType()) {
    case ftDate:
      field->SetAsDateTime(value->GetAsTDate());
      break;
    case ftTime:
      field->SetAsDateTime(value->GetAsTTime());
      break;
    case ftDateTime:
    case ftTimeStamp:
      field->SetAsDateTime(value->GetAsTDateTime());
      break;
    case ftBytes: {
      // The buffer has the field's full size because SetData is given no length. A field of 8
      // bytes given 3 gets them plus five zeros; given 10, it gets the first 8.
      std::vector<uint8_t> data(static_cast<size_t>(std::max(field->GetDataSize(), 0)), 0);
      std::memcpy(data.data(), value->GetPData(), std::min(data.size(), static_cast<size_t>(value->GetDataSize())));
      field->SetData(data.data());
      break;
    }
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      WriteBlobField(*value, *field);
      break;
    case ftWideMemo:
      // Text goes in as UTF-16; anything else as its bytes.
      if (value->IsStringDataType() && !value->GetIsBlob()) {
        field->SetAsString(value->GetAsWideString());
      } else {
        WriteBlobField(*value, *field);
      }
      break;
    case ftLargeint:
      field->SetAsLargeInt(value->GetAsInt64());
      break;
    default:
      field->SetValue(value->GetAsVariant());
      break;
  }
}

TVDBSQLInsert::TVDBSQLInsert(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams,
                             TVDBStoredFunction* storedFunction)
    : TVDBSQLCommand(lexer, databaseParams, storedFunction),
      FieldNames(std::make_unique<TVDBWideStringList>()),
      FieldValues(std::make_unique<TVDBExpressions>()) {}

// Must run before the members go: the session may still hold a callback that captures this
// statement.
TVDBSQLInsert::~TVDBSQLInsert() { CloseTable(); }

// ---- Parsing ----

void TVDBSQLInsert::Parse() {
  if (!GetCurrentToken()) RaiseVDBError(30204, kMsgBlankCommand);
  const TToken insert = Token;
  if (!GetNextToken()) RaiseAtPosition(30205, kMsgUnexpectedEnd, insert);
  if (!IsReservedWordToken(Token, rwINTO)) RaiseExpected(30206, u"INTO", Token);
  GetNextToken();
  ParseTableName();
  if (Token.TokenType == tktLeftParenthesis) ParseColumnList();
  if (IsReservedWordToken(Token, rwVALUES)) {
    ParseValues();
  } else if (IsReservedWordToken(Token, rwSELECT)) {
    InternalSelecter = std::make_unique<TVDBSQLUnion>(LLex, FDatabaseParams, LStoredFunction, false);
    InternalSelecter->Parse();
  }
}

void TVDBSQLInsert::ParseColumnList() {
  // On entry Token is the left parenthesis, so each turn reads a name and then its separator. For
  // (id, a) that is two turns, and the method ends on the token after the closing parenthesis,
  // where Parse looks for VALUES or SELECT.
  do {
    GetNextTokenOfType(kColumnTypes, 2156, kMsgFieldNameExpected);
    FieldNames->Add(Token.Text);
    GetNextTokenOfType({tktRightParenthesis, tktComma}, 30212, kMsgParamOrCommaExpected);
  } while (Token.TokenType == tktComma);
  const TToken close = Token;
  if (!GetNextToken()) RaiseAtPosition(30213, kMsgUnexpectedEnd, close);
}

void TVDBSQLInsert::ParseValues() {
  GetNextTokenOfType({tktLeftParenthesis}, 30214, kMsgLeftParenExpected);
  const bool collectParams = HasComponentParams(FDatabaseParams);
  for (;;) {
    const TToken before = Token;
    if (!GetNextToken()) RaiseAtPosition(30203, kMsgUnexpectedEnd, before);
    const TToken first = Token;
    TVDBExpression* value = AddValueExpression(*FieldValues, *this);
    value->ParseForValueExpression(LLex);
    // The expression has moved the lexer on, so Token is loaded again before the separator is
    // tested.
    GetCurrentToken();
    if (value->IsEmpty()) RaiseAt(30357, kMsgParameterParseError, Token);
    if (collectParams) value->ExtractAllParameterNodes(LParamExprNodes);
    if (Token.TokenType == tktRightParenthesis) break;
    // Only "," may separate two values: anything else would be swallowed as a separator.
    if (Token.TokenType == tktNone) RaiseAtPosition(30203, kMsgUnexpectedEnd, first);
    if (Token.TokenType != tktComma) RaiseAt(30212, kMsgParamOrCommaExpected, Token);
  }
  GetNextToken();
  // Named columns take exactly one value each; never fall back to positions.
  if (FieldNames->GetCount() > 0 && FieldNames->GetCount() != FieldValues->GetCount())
    RaiseVDBError(30207, kMsgListsLength, {FieldNames->GetCount(), FieldValues->GetCount()});
}

// ---- Execution ----

std::unique_ptr<TVDBTable> TVDBSQLInsert::CreateTableDataSet() {
  const bool inMemory = ParamsInMemory() || IntoMemory;
  // What the settings below leave in the component's DatabaseName (a memory component starts with
  // "MEMORY").
  const AnsiString databaseName = !DatabaseName.empty() ? DatabaseName
                                  : !IntoMemory          ? GetDatabaseName()
                                  : inMemory             ? AnsiString("MEMORY")
                                                         : AnsiString();
  const AnsiString sessionName = GetSessionName();
  // Taking the component out of FClosedTable settles its fate here: it is returned when it is
  // closed and its database, table, session and memory flag all match, and freed on return
  // otherwise.
  std::unique_ptr<TVDBTable> kept = std::move(FClosedTable);
  if (kept && !kept->GetActive() && kept->GetInMemory() == inMemory && kept->GetDatabaseName() == databaseName &&
      kept->GetTableName() == TableName && kept->GetSessionName() == sessionName)
    return kept;
  auto table = std::make_unique<TVDBTable>(nullptr);
  table->SetInMemory(inMemory);
  if (!DatabaseName.empty())
    table->SetDatabaseName(DatabaseName);
  else if (!IntoMemory)
    table->SetDatabaseName(GetDatabaseName());
  table->SetTableName(TableName);
  table->SetSessionName(sessionName);
  table->SetKeepDefinitions(true);
  return table;
}

void TVDBSQLInsert::ExecSQL(bool /*isRoot*/, bool /*requestLive*/, bool& readOnly) {
  RowsAffected = 0;
  // FTable may still be open from an earlier run in the same transaction. A new component is
  // stored only after Open succeeded, so a failed Open leaves FTable empty.
  if (!FTable) {
    std::unique_ptr<TVDBTable> table = CreateTableDataSet();
    table->Open();
    FTable = std::move(table);
  }
  bool succeeded = false;
  // EndRun sits in a destructor so that an error also closes the table; succeeded is still false
  // then, which rules out keeping it open.
  struct Release {
    TVDBSQLInsert& statement;
    const bool& succeeded;
    ~Release() { statement.EndRun(succeeded); }
  } release{*this, succeeded};
  if (InternalSelecter)
    InsertSelected(readOnly);
  else
    InsertValues();
  succeeded = true;
}

void TVDBSQLInsert::EndRun(bool succeeded) {
  // Opening the component reads the table's definitions and state anew: a statement run row by row
  // in a transaction keeps it open for the transaction's length instead. Outside a transaction each
  // run opens it again, so that nothing of the table is held between statements.
  TVDBCursor* cursor = succeeded && FTable ? FTable->GetHandle() : nullptr;
  TVDBBaseSession* session = cursor != nullptr ? cursor->GetSession() : nullptr;
  if (session != nullptr && session->SupportsTransactions() && session->GetInTransaction()) {
    if (FKeptFor == session) return;
    if (FKeptFor != nullptr) FKeptFor->ForgetTransactionEnd(FKeptTicket);
    FKeptFor = session;
    // The callback clears FKeptFor first, so that CloseTable does not withdraw a registration that
    // is just being carried out.
    FKeptTicket = session->AtTransactionEnd([this] {
      FKeptFor = nullptr;
      CloseTable();
    });
    return;
  }
  CloseTable();
}

// Withdraws the callback before anything else, as a closed or destroyed statement must not be
// called back. Errors of Close are swallowed, since the destructor calls this; a component that
// failed to close is freed instead of being kept.
void TVDBSQLInsert::CloseTable() noexcept {
  if (FKeptFor != nullptr) {
    FKeptFor->ForgetTransactionEnd(FKeptTicket);
    FKeptFor = nullptr;
  }
  if (!FTable) return;
  // A component that closed cleanly is kept for the next run.
  try {
    FTable->Close();
    FClosedTable = std::move(FTable);
  } catch (...) {
  }
  FTable.reset();
}

void TVDBSQLInsert::InsertSelected(bool& readOnly) {
  // The query is the root of its own tree: its result stays for the copy.
  if (FReopen)
    InternalSelecter->Reopen(false, readOnly);
  else
    InternalSelecter->ExecSQL(true, false, readOnly);
  TDataSet* result = InternalSelecter->GetResultDataset();
  if (result == nullptr) return;
  const int32_t before = FTable->GetRecordCount();
  String log;
  CopyRecords(*result, *FTable, true, tbopCopy, false, FieldNames->GetCount() > 0 ? FieldNames.get() : nullptr, log);
  // Counted as growth of the table: 10 records before and 13 after give 3. It is set before the
  // log is checked, so the count is there even when the error follows.
  RowsAffected = FTable->GetRecordCount() - before;
  if (!log.empty()) RaiseVDBError(11350, kMsgInsertSelectFailed, {TableName, log});
}

void TVDBSQLInsert::InsertValues() {
  // The new row stays in the edit buffer until Post, so an error while a value is evaluated or
  // assigned discards it whole.
  FTable->Insert();
  try {
    const bool byName = FieldNames->GetCount() > 0;
    for (int32_t i = 0; i < FieldValues->GetCount(); ++i) {
      // By position, three values for a table of two fields fail at i = 2; fewer values than
      // fields are accepted and leave the later fields unassigned. Named columns were already
      // matched in number by ParseValues.
      if (!byName && i >= FTable->GetFieldCount())
        RaiseVDBError(30207, kMsgListsLength, {FTable->GetFieldCount(), FieldValues->GetCount()});
      TField* field = byName ? &FTable->FieldByName(FieldNames->GetStrings(i)) : FTable->GetField(i);
      TVDBExpression* expression = FieldValues->GetValue(i);
      TVDBVariant* value = expression->GetValue(true);
      if (IsUndefinedParameter(*expression, value)) {
        const TVDBAdvFieldDef* def = FTable->GetAdvFieldDefs().Find(field->GetFieldName());
        RaiseVDBError(30356, kMsgParameterUndefined,
                      {field->GetFieldName(), def != nullptr ? AdvancedFieldTypeToSQLTypeName(def->DataType) : String()});
      }
      AssignVariantToField(value, field);
    }
    FTable->Post();
  } catch (...) {
    try {
      FTable->Cancel();
    } catch (...) {
    }
    throw;
  }
  RowsAffected = 1;
}

// ---- Copies ----

void TVDBSQLInsert::UpdateExpressionParams() {
  UpdateValueExpressions(*FieldValues, *this);
  if (InternalSelecter) {
    // The new context has to be in place before the query re-binds its expressions.
    InternalSelecter->SetContext(LStoredFunction, FDatabaseParams, LParams);
    InternalSelecter->UpdateExpressionParams();
  }
}

void TVDBSQLInsert::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBSQLInsert*>(source);
  FieldNames->Assign(s->FieldNames.get());
  CopyValueExpressions(*s->FieldValues, *FieldValues, *this);
  InternalSelecter.reset();
  if (s->InternalSelecter) {
    InternalSelecter = std::make_unique<TVDBSQLUnion>(nullptr, FDatabaseParams, LStoredFunction, false);
    InternalSelecter->Assign(s->InternalSelecter.get());
  }
  CloseTable();
  // CloseTable moves a cleanly closed component into FClosedTable, so the order counts: cleared
  // earlier, the component of the former statement would remain.
  FClosedTable.reset();
}

TVDBSQLCommand* TVDBSQLInsert::CreateCopy() const { return new TVDBSQLInsert(nullptr, FDatabaseParams, LStoredFunction); }

}  // namespace vdb
