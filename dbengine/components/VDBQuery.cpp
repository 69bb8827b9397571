/*
 * Turns SQL text and its parameters into an engine statement, and that into a result cursor or a
 * plain run. A change of the text drops the statement and rebuilds the parameters. Opening
 * (through CreateHandle) and ExecSQL meet in Execute, which prepares if needed, takes values from
 * the master, hands them to the statement and runs it. FStmtHandle and FPrepared are shared by
 * these paths, and the dataset flags decide how long they live: clearing the last one releases the
 * statement. The provider functions at the end read table and order from the lexer's tokens
 * without running anything.
 */
#include "dbengine/components/VDBQuery.h"

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/dataset/DataSource.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"
#include "dbengine/sql/lexer/VDBLexer.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Used for two errors: 20034 when the list has no lines and 30142 when its text is empty.
constexpr char16_t kNoSQLStatement[] = u"No SQL statement available";

// Whether every character of the text has a Windows-1252 byte (so that the 8-bit form loses nothing).
bool FitsWin1252(const String& text) {
  // The conversion answers '?' for a character without a byte, so a '?' is a loss unless the
  // character was a question mark itself. "Müller?" fits, "Łódź" does not.
  for (const char16_t c : text)
    if (platform::Utf16UnitToWin1252(c) == '?' && c != u'?') return false;
  return true;
}

// The bytes a BLOB parameter carries: a byte array as it is, text as its 8-bit form.
std::vector<uint8_t> ParamBytes(const TParam& param) {
  const TOleVariant& value = param.GetValue();
  if (value.IsByteArray()) return value.Bytes();
  // Text already held in 8-bit form is taken byte for byte; other values go through their string
  // form first.
  const AnsiString text = value.IsAnsiText() ? value.AsAnsi() : platform::Utf16ToWin1252(param.GetAsString());
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

// ---- The data link ----------------------------------------------------------------------------------

TDataSet* TVDBQueryDataLink::GetDetailDataSet() { return FQuery; }

void TVDBQueryDataLink::ActiveChanged() {
  // A closed query needs nothing here, as it reads the master's values when it is next run.
  if (FQuery->GetActive()) FQuery->RefreshParams();
}

void TVDBQueryDataLink::RecordChanged(TField* field) {
  // A null field stands for a change of the whole record. A change to a single field does not run
  // the query again.
  if (field == nullptr && FQuery->GetActive()) FQuery->RefreshParams();
}

void TVDBQueryDataLink::CheckBrowseMode() {
  if (FQuery->GetActive()) FQuery->CheckBrowseMode();
}

// ---- Lifecycle --------------------------------------------------------------------------------------

TVDBQuery::TVDBQuery(TComponent* owner)
    : TVDBDataSet(owner),
      FSQL(std::make_unique<TVDBWideStringList>(0, 10, 100)),
      FParams(std::make_unique<TParams>()),
      FDataLink(std::make_unique<TVDBQueryDataLink>(this)) {
  SetIsTableFlag(false);
  // Installed last, because the handler uses the list and the parameters. It captures this, so the
  // destructor has to take it off again.
  FSQL->OnChange = [this](TVDBWideStringList*) { QueryChanged(); };
}

TVDBQuery::~TVDBQuery() {
  Destroying();
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report; the statement and the database use are released below.
  }
  // From here on neither a change of the list nor an event of the master can reach the query while
  // it is being taken apart.
  FSQL->OnChange = nullptr;
  FDataLink.reset();
  FStmtHandle.reset();
  // Flags left set by a failed close go with the database use they hold.
  for (int32_t flag = 0; flag < 16; ++flag) {
    // Each flag has its own try, so that one failing release does not keep the others set.
    try {
      // The base version is called on purpose: the override would try to unprepare at the last
      // flag, and the statement is already gone.
      TVDBDataSet::SetDBFlag(flag, false);
    } catch (...) {
    }
  }
}

// ---- Properties -------------------------------------------------------------------------------------

void TVDBQuery::SetSQL(const TVDBWideStringList& value) {
  // An equal text changes nothing, so an open cursor or a prepared statement survives the
  // assignment.
  if (value.GetText() == FSQL->GetText()) return;
  Disconnect();
  FSQL->Assign(&value);
}

int32_t TVDBQuery::GetRowsAffected() const {
  // After an ExecSQL without Prepare the statement is already released, so the count comes from
  // the copy that ReleaseStatement kept.
  if (FPrepared && FStmtHandle) return static_cast<int32_t>(FStmtHandle->GetRowsAffected());
  return FRowsAffected;
}

TDataSource* TVDBQuery::GetDataSource() const { return FDataLink ? FDataLink->GetDataSource() : nullptr; }

void TVDBQuery::SetDataSource(TDataSource* value) {
  // Checked before the link is touched, so a refused source leaves the current one in place. Two
  // queries following each other would keep reopening one another.
  if (IsLinkedTo(value)) Error(dbconsts::SCircularDataLink);
  FDataLink->SetDataSource(value);
}

// ---- The SQL text -----------------------------------------------------------------------------------

void TVDBQuery::QueryChanged() {
  // The statement was made from the old text and parameters, so it has to go before either is
  // replaced.
  Disconnect();
  if (!FDoNotCallFixParam) FixParam();
  if (FParamCheck) {
    // The new list is completed aside before it replaces the old one, and the FParams object
    // itself stays, so pointers to it remain valid. Going from ":a, :b" with a = 1 to ":a, :c"
    // keeps a = 1, drops b and adds c without a value.
    TParams found;
    found.ParseSQL(FSQL->GetText(), true);
    found.AssignValues(*FParams);
    FParams->Clear();
    FParams->Assign(found);
  }
  FText = FSQL->GetText();
  DataEvent(dePropertyChange, 0);
}

void TVDBQuery::FixParam() {
  const String text = FSQL->GetText();
  if (text.find(u'?') == String::npos) return;
  const String rewritten = ReplaceQuestionMarkParams(text);
  // Storing the text runs the change handler again; it must not rewrite a second time.
  FDoNotCallFixParam = true;
  // The guard must be lifted on failure too, or later texts with "?" would never be rewritten.
  try {
    FSQL->SetText(rewritten);
  } catch (...) {
    FDoNotCallFixParam = false;
    throw;
  }
  FDoNotCallFixParam = false;
}

// ---- Preparing --------------------------------------------------------------------------------------

void TVDBQuery::Prepare() {
  // Remembers an earlier Prepare. If a second call fails, for instance with 30141 because the
  // query is open, the hold taken by the first one must stay.
  const bool wasPrepared = GetDBFlag(1);
  SetDBFlag(1, true);
  try {
    SetPrepared(true);
  } catch (...) {
    // A statement that could not be made holds no database.
    if (!wasPrepared) SetDBFlag(1, false);
    throw;
  }
}

void TVDBQuery::UnPrepare() {
  // The statement is released while flag 1 still holds the database; the flag goes afterwards.
  SetPrepared(false);
  SetDBFlag(1, false);
}

void TVDBQuery::SetPrepared(bool value) {
  // An ordinary Open passes this check, because CreateHandle runs before the dataset has its
  // handle.
  if (value && GetHandle() != nullptr) throw EVDBException(30141, u"Cannot perform this operation on an open dataset");
  // The result cursor goes with the statement: an open query is closed first.
  if (!value && GetHandle() != nullptr) Close();
  // Makes a repeated call harmless: Execute relies on it to reuse a prepared statement. The Close
  // above may also have unprepared the query already, in which case nothing is left to do.
  if (value == FPrepared) return;
  if (value) {
    // The count stays at -1 if the statement then runs with a cursor, since ReleaseStatement
    // copies it only for runs without one.
    FRowsAffected = -1;
    FCheckRowsAffected = true;
    const String text = FSQL->GetText();
    if (text.empty()) throw EVDBException(30142, kNoSQLStatement);
    PrepareSQL(text);
  } else {
    ReleaseStatement();
  }
  // Reached only on success, so a failed preparation leaves the query unprepared.
  FPrepared = value;
}

void TVDBQuery::ReleaseStatement() {
  // The count has to be read before the statement that holds it is freed.
  if (FCheckRowsAffected && FStmtHandle) FRowsAffected = static_cast<int32_t>(FStmtHandle->GetRowsAffected());
  FStmtHandle.reset();
  SetExternalHandle(nullptr);
  SetHandle(nullptr);
}

void TVDBQuery::PrepareSQL(const String& value) {
  TVDBSQLDatabaseParams params;
  params.Session = GetBaseSession();
  params.ParamsSet = true;
  params.DatabaseName = GetDatabaseName();
  params.SessionName = GetSessionName();
  params.InMemory = GetInMemory();
  params.RequestLive = FRequestLive;
  params.Params = FParams.get();
  params.CaseInsensitive = GetCaseInsensitive();
  auto statement = std::make_unique<TVDBLocalSQLProcessor>(params, GetCaseInsensitive());
  statement->SetVDBQuery(this);
  statement->SetRequestLive(FRequestLive);
  statement->SetInMemory(GetInMemory());
  statement->PrepareStatement(value);
  // Until now the statement was held locally, so a text that fails to prepare frees it and leaves
  // no half-made statement in the query.
  FStmtHandle = std::move(statement);
}

// ---- Running ----------------------------------------------------------------------------------------

void TVDBQuery::PassParamsToStatement() {
  if (FParams->GetCount() == 0) return;
  TVDBSQLParams* values = FStmtHandle->GetSQLParams();
  // The values of the last run are taken again when there are as many (each is set anew below).
  const bool reuse = values->GetCount() == FParams->GetCount();
  if (!reuse) values->Clear();
  // Parameters and statement values correspond by position; the name is only carried along.
  for (int32_t i = 0; i < FParams->GetCount(); ++i) {
    const TParam& param = FParams->GetItem(i);
    TVDBSQLParam* value = reuse ? values->GetValue(i) : values->AddCreated();
    if (!reuse || value->GetName() != param.GetName()) value->SetName(param.GetName());
    value->SetMaxStrLen(0);
    // A null value goes over without a type, whatever data type the parameter declares.
    if (param.IsNull()) {
      value->Clear(bftUnknown);
      continue;
    }
    const TFieldType type = param.GetDataType();
    switch (type) {
      case ftString: {
        // The 8-bit form only when it keeps every character; any other text goes wide.
        const String text = param.GetAsString();
        // The 8-bit branch keeps the declared string type, the other switches to a wide type.
        // "Müller" takes the first, "Łódź" the second.
        if (FitsWin1252(text)) {
          value->Clear(AdvancedToBaseFieldType(FieldTypeToAdvancedFieldType(type)));
          value->SetAsString(platform::Utf16ToWin1252(text));
        } else {
          value->Clear(bftWideVarchar);
          value->SetAsWideString(text);
        }
        break;
      }
      case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: {
        value->Clear(bftBlob);
        std::vector<uint8_t> bytes = ParamBytes(param);
        // Empty data leaves the value as a cleared BLOB, since an empty vector may have no address
        // to pass.
        if (!bytes.empty()) value->SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
        break;
      }
      case ftWideString:
        value->Clear(bftWideVarchar);
        value->SetAsWideString(param.GetAsString());
        break;
      default:
        value->Clear(AdvancedToBaseFieldType(FieldTypeToAdvancedFieldType(type)));
        value->SetAsVariant(param.GetValue());
        break;
    }
  }
}

TVDBCursor* TVDBQuery::Execute(bool withCursor) {
  // This counts lines, not characters: a list with one empty line passes here and fails in
  // SetPrepared with 30142.
  if (FSQL->GetCount() == 0) throw EVDBException(20034, kNoSQLStatement);
  // The event is asked before anything is prepared, so a refused run makes no new statement.
  if (IsBeforeExecuteSQLAssigned()) {
    bool abort = false;
    GetDatabase()->BeforeExecuteSQL(this, abort);
    if (abort) Error(u"Execute SQL script is blocked by database event");
  }
  FExecSQL = !withCursor;
  try {
    SetPrepared(true);
  } catch (...) {
    FExecSQL = false;
    throw;
  }
  FExecSQL = false;
  // The master's values must be in FParams before they are passed on, or the statement would run
  // with those of the previous record.
  if (GetDataSource() != nullptr) SetParamsFromCursor();
  PassParamsToStatement();
  TVDBCursor* cursor = nullptr;
  if (withCursor) {
    cursor = FStmtHandle->OpenQuery(nullptr);
    // A result that is not live is read-only, and so is any result of a read-only database.
    SetReadOnly(FStmtHandle->GetReadOnly() || (GetDatabase() != nullptr && GetDatabase()->GetReadOnly()));
    // The cursor can be null, so it is checked before its projection flag is read.
    if (cursor != nullptr) SetIsProjectionSetFlag(cursor->GetIsProjectionSet());
  } else {
    FStmtHandle->ExecuteQuery();
  }
  if (IsAfterExecuteSQLAssigned()) GetDatabase()->AfterExecuteSQL(this);
  // Tells ReleaseStatement whether there is a count worth keeping. It is set only after a
  // successful run, and a run that was asked for a cursor but gave none counts too.
  FCheckRowsAffected = cursor == nullptr;
  return cursor;
}

void TVDBQuery::ExecSQL() {
  CheckInactive();
  // Flag 2 holds the database for the run and is cleared on both ways out. If it is the last flag,
  // clearing it also releases the statement; after a Prepare, flag 1 keeps the statement for the
  // next run.
  SetDBFlag(2, true);
  try {
    Execute(false);
  } catch (...) {
    SetDBFlag(2, false);
    throw;
  }
  SetDBFlag(2, false);
}

void TVDBQuery::Disconnect() {
  Close();
  UnPrepare();
}

void TVDBQuery::SetDBFlag(int32_t flag, bool value) {
  const auto bit = static_cast<uint16_t>(1u << flag);
  // Acts only when the flag to clear is the last one set. With flags 0 and 1 set the bits are 3:
  // clearing flag 0 leaves 2 and the statement stays, while clearing flag 1 next leaves 0 and
  // releases it before the database is let go.
  if (!value && (GetDBFlags() & bit) != 0 && (GetDBFlags() & ~bit) == 0) SetPrepared(false);
  TVDBDataSet::SetDBFlag(flag, value);
}

TVDBCursor* TVDBQuery::CreateHandle() {
  // A cursor supplied from outside is used as it is, without running the SQL.
  if (GetExternalHandle() != nullptr) return GetExternalHandle();
  return Execute(true);
}

void TVDBQuery::DestroyHandle() {
  TVDBCursor* handle = GetHandle();
  // While the cursor is setting its projection, the handle and the statement have to stay as they
  // are.
  if (handle != nullptr && handle->GetSettingProjection()) return;
  // The cursor belongs to the statement; a statement with parameters stays for the next run.
  if (FParams->GetCount() == 0 && FPrepared) {
    ReleaseStatement();
    // Set directly, because SetPrepared(false) would see the handle still in place and call Close
    // again from within the close.
    FPrepared = false;
  }
  SetHandle(nullptr);
}

bool TVDBQuery::EngineDatabaseStillExists() {
  if (GetInMemory() || GetTemporary())
    return FindDatabaseData(GetInMemory(), GetTemporary(), GetDatabaseName(), String()) != nullptr;
  const TVDBDatabase* database = GetDatabase();
  // Only a database with a file name can be looked up below; in the other cases the answer is
  // simply true.
  if (database == nullptr || database->GetInMemory()) return true;
  if (database->GetDatabaseFileNameAnsi().empty() && database->GetDatabaseFileNameUnicode().empty()) return true;
  return FindDatabaseData(false, false, database->GetDatabaseFileNameAnsi(),
                          database->GetDatabaseFileNameUnicode()) != nullptr;
}

// ---- The master data source -------------------------------------------------------------------------

void TVDBQuery::SetParamsFromCursor() {
  TDataSet* master = GetDataSource() != nullptr ? GetDataSource()->GetDataSet() : nullptr;
  if (master == nullptr) return;
  master->GetFieldDefs().Update();
  for (int32_t i = 0; i < FParams->GetCount(); ++i) {
    TParam& param = FParams->GetItem(i);
    // A bound parameter was given its value by the caller, and the master must not overwrite it.
    if (param.GetBound()) continue;
    param.AssignField(master->FieldByName(param.GetName()));
    // Left unbound, so that the next run takes the value from the master's current record;
    // otherwise the check above would skip it and the first value would stick.
    param.SetBound(false);
  }
}

void TVDBQuery::RefreshParams() {
  // Keeps attached controls from following the close and reopen one by one; they are enabled again
  // on failure too.
  DisableControls();
  try {
    TDataSet* master = GetDataSource() != nullptr ? GetDataSource()->GetDataSet() : nullptr;
    // A closed master has no record to follow, and in dsSetKey its fields hold a search key, not a
    // record.
    if (master != nullptr && master->GetActive() && master->GetState() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// The second list can be shorter than the first: a parameter found in the master but not among the
// query's own fields adds to masterFields only.
void TVDBQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSet* master = GetDataSource() != nullptr ? GetDataSource()->GetDataSet() : nullptr;
  if (master == nullptr) return;
  for (int32_t i = 0; i < FParams->GetCount(); ++i) {
    const String& name = FParams->GetItem(i).GetName();
    TField* masterField = master->FindField(name);
    if (masterField == nullptr) continue;
    masterFields.push_back(masterField);
    if (TField* detailField = FindField(name)) detailFields.push_back(detailField);
  }
}

// ---- Provider support -------------------------------------------------------------------------------

namespace {

// Runs fn(token) over the tokens of the text's commands until it answers false.
template <typename Fn>
void ForEachToken(const String& text, Fn fn) {
  // The tokens live in this local lexer, so a caller that needs them after the walk must copy
  // them.
  TVDBLexer lexer(text, nullptr);
  while (lexer.GetNextCommand()) {
    const TSQLCommand& command = lexer.GetCurrentCommand();
    for (int32_t i = 0; i < command.NumTokens; ++i)
      if (!fn(command.Tokens[static_cast<size_t>(i)])) return;
  }
}

bool IsPlainNameToken(const TToken& token) {
  return token.TokenType == tktString || token.TokenType == tktBracketedString ||
         token.TokenType == tktBackQuotedString || token.TokenType == tktQuotedString;
}

}  // namespace

// Walks the tokens as a small state machine. "SELECT * FROM db.items WHERE ..." takes db, sees the
// dot, replaces it with items and stops at WHERE with "items". "FROM a, b" stops at the comma and
// gives an empty name.
String TVDBQuery::PSGetTableName() {
  // The name after the first FROM: a lone table, not a list or a join.
  enum { Searching, AfterFrom, AfterName, AfterDot } state = Searching;
  String name;
  bool single = false;
  ForEachToken(FSQL->GetText(), [&](const TToken& token) {
    switch (state) {
      case Searching:
        if (IsReservedWordToken(token, rwFROM)) state = AfterFrom;
        return true;
      case AfterFrom:
      case AfterDot:
        // Something other than a name straight after FROM, such as a parenthesis, ends the walk
        // with an empty result.
        if (!IsPlainNameToken(token)) return false;
        name = token.Text;
        // Assumed at once, because a text may end right after the name with no further token to
        // decide it.
        single = true;
        state = AfterName;
        return true;
      case AfterName:
        if (token.TokenType == tktDot) {
          state = AfterDot;
          return true;
        }
        single = token.TokenType != tktComma && !IsReservedWordToken(token, rwJOIN) &&
                 !IsReservedWordToken(token, rwINNER) && !IsReservedWordToken(token, rwLEFT) &&
                 !IsReservedWordToken(token, rwRIGHT) && !IsReservedWordToken(token, rwFULL) &&
                 !IsReservedWordToken(token, rwCROSS) && !IsReservedWordToken(token, rwNATURAL);
        return false;
    }
    return false;
  });
  return single ? name : String();
}

void TVDBQuery::PSSetCommandText(const String& commandText) {
  // SetText triggers QueryChanged, so the query is closed and its parameters are rebuilt without
  // further calls here.
  if (!commandText.empty()) FSQL->SetText(commandText);
}

std::unique_ptr<TIndexDef> TVDBQuery::PSGetDefaultOrder() {
  // The columns after the last ORDER BY, each a (qualified) name with ASC or DESC.
  std::vector<TToken> tokens;
  // All tokens are copied, because which ORDER BY is the last one is known only at the end of the
  // text.
  ForEachToken(FSQL->GetText(), [&](const TToken& token) {
    tokens.push_back(token);
    return true;
  });
  size_t start = tokens.size();
  for (size_t i = 0; i + 1 < tokens.size(); ++i)
    if (IsReservedWordToken(tokens[i], rwORDER) && IsReservedWordToken(tokens[i + 1], rwBY)) start = i + 2;
  if (start >= tokens.size()) return nullptr;
  auto order = std::make_unique<TIndexDef>();
  String column;
  bool descending = false;
  // Adds the finished column to the lists and starts afresh. "ORDER BY t.Name DESC, ID" gives
  // Fields "Name;ID" and DescFields "Name". It answers false when no name was read, as between two
  // commas, and the whole order is then given up.
  auto finishColumn = [&]() {
    if (column.empty()) return false;
    order->Fields += (order->Fields.empty() ? u"" : u";") + column;
    if (descending) order->DescFields += (order->DescFields.empty() ? u"" : u";") + column;
    column.clear();
    descending = false;
    return true;
  };
  for (size_t i = start; i < tokens.size(); ++i) {
    const TToken& token = tokens[i];
    if (IsPlainNameToken(token) && column.empty()) {
      column = token.Text;
    } else if (token.TokenType == tktDot && !column.empty() && i + 1 < tokens.size() &&
               IsPlainNameToken(tokens[i + 1])) {
      // The qualifier is replaced by the name after the dot, and the increment skips that name so
      // that it is not read twice.
      column = tokens[++i].Text;
    } else if (IsReservedWordToken(token, rwDESC) && !column.empty()) {
      descending = true;
    } else if (IsReservedWordToken(token, rwASC) && !column.empty()) {
    } else if (token.TokenType == tktComma) {
      if (!finishColumn()) return nullptr;
    } else {
      // A column number, an expression or a clause after the list.
      if (!IsReservedWordToken(token, rwNone) || column.empty()) return nullptr;
      break;
    }
  }
  // The last column has no comma after it, so it is finished here.
  if (!finishColumn()) return nullptr;
  return order;
}

void TVDBQuery::PSSetParams(const TParams& params) {
  if (params.GetCount() > 0) FParams->Assign(params);
  // An open cursor still shows the result for the old values; the new ones take effect at the next
  // Open.
  Close();
}

}  // namespace vdb
