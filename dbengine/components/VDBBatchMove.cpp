/*
 * Moves records from a source dataset into a destination table by appending, updating, deleting or
 * recreating the table first. Execute checks the settings, opens both sides, creates the optional
 * side tables and pairs the fields; MoveRecords then walks the source and MoveRecord handles one
 * record at a time. Records that lose data in copying or are refused by the destination go to side
 * tables, or end the run when the abort settings say so. Changes may be grouped in transactions of
 * a set number of records. Whatever happens, Execute then restores the state of both datasets as
 * far as it can.
 */
#include "dbengine/components/VDBBatchMove.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBDataSet.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/dataset/Field.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr char16_t kInvalidParameters[] = u"Invalid batch move parameters";
constexpr char16_t kInvalidCommitCount[] = u"Invalid batch move commit count";
constexpr char16_t kNoActiveIndex[] = u"Invalid batch move - destination table should have active index for this mode";
constexpr char16_t kProblemAbort[] = u"Batch move aborted due to problem with fields trimming in destination table";
constexpr char16_t kKeyViolAbort[] = u"Batch move aborted due to key violation in destination table. Error message: ";

// A source field name of a mapping line is cut to this many characters.
constexpr size_t kMaxMappedSourceName = 255;

// An unknown mode is reported as an append, because batAppend leaves the switch for the shared
// return at the end.
TVDBTableOperation OperationOf(TVDBBatchMode mode) {
  switch (mode) {
    case batUpdate: return tbopBatchUpdate;
    case batAppendUpdate: return tbopBatchAppendUpdate;
    case batCopy: return tbopBatchCopy;
    case batDelete: return tbopBatchDelete;
    case batAppend: break;
  }
  return tbopBatchAppend;
}

// The destination and source names of a mapping line ("dest=source", or one name for both).
struct MappingLine {
  String Dest;
  String Source;
};

// The first equals sign divides the line, so A=B=C gives destination A and source B=C. The length
// limit applies just to a source name after the sign.
MappingLine SplitMapping(const String& line) {
  const size_t pos = line.find(u'=');
  if (pos == String::npos) return {line, line};
  return {line.substr(0, pos), line.substr(pos + 1, kMaxMappedSourceName)};
}

// The field of the field definition of that name (the library's lookup error when there is none).
TField* FieldOfDef(TDataSet& dataSet, const String& name) {
  // The definition's number is matched against the fields, so the fields may stand in another
  // order than the definitions. The error below is for a definition that has no field.
  const int32_t fieldNo = dataSet.GetFieldDefs().Find(name).FieldNo;
  for (int32_t i = 0; i < dataSet.GetFieldCount(); ++i)
    if (dataSet.GetField(i)->GetFieldNo() == fieldNo) return dataSet.GetField(i);
  DatabaseError(platform::Format(dbconsts::SFieldNotFound, {name}), &dataSet);
}

// One value into a field: 64-bit integers by value, everything else by the library's assignment.
void CopyValue(TField& dest, const TField& source) {
  if (dest.GetDataType() == ftLargeint && !source.GetIsNull())
    dest.SetAsLargeInt(source.GetAsLargeInt());
  else
    dest.Assign(source);
}

bool IsIntegerKind(uint16_t t) {
  return t == varSmallint || t == varInteger || t == varBoolean || t == varShortInt || t == varByte ||
         t == varWord || t == varLongWord || t == varInt64;
}

// Dates count as numbers, so a date and a double are the same when their day values are equal.
bool IsFloatKind(uint16_t t) { return t == varSingle || t == varDouble || t == varCurrency || t == varDate; }

bool IsTextKind(const TOleVariant& v) { return v.VarType() == varOleStr || v.VarType() == varUString || v.IsAnsiText(); }

String TextOf(const TOleVariant& v) { return v.IsAnsiText() ? platform::Win1252ToUtf16(v.AsAnsi()) : v.AsWide(); }

double NumberOf(const TOleVariant& v) {
  return IsIntegerKind(v.VarType()) ? static_cast<double>(v.AsInt64()) : v.AsDouble();
}

// A text as a number, when all of it is one.
bool TextAsNumber(const String& text, double& value) {
  const std::string utf8 = platform::Utf16ToUtf8(text);
  if (utf8.empty()) return false;
  char* end = nullptr;
  value = std::strtod(utf8.c_str(), &end);
  // All characters must be consumed: 12 with a leading blank is a number, but with a trailing
  // blank it is not. The decimal separator is that of the current C locale.
  return end == utf8.c_str() + utf8.size();
}

// Whether two values are the same as variants compare: nulls equal each other only, numbers by
// value whatever their kind, texts by their characters, a text and a number by the text's number.
bool SameVariant(const TOleVariant& a, const TOleVariant& b) {
  const bool aNull = a.IsNull() || a.IsEmpty();
  const bool bNull = b.IsNull() || b.IsEmpty();
  if (aNull || bNull) return aNull == bNull;
  const uint16_t ta = a.VarType();
  const uint16_t tb = b.VarType();
  // Integers are compared before any conversion to double, which is exact only up to 2^53:
  // 9007199254740992 and 9007199254740993 would become equal.
  if (IsIntegerKind(ta) && IsIntegerKind(tb)) return a.AsInt64() == b.AsInt64();
  const bool aNumber = IsIntegerKind(ta) || IsFloatKind(ta);
  const bool bNumber = IsIntegerKind(tb) || IsFloatKind(tb);
  if (aNumber && bNumber) return NumberOf(a) == NumberOf(b);
  if (IsTextKind(a) && IsTextKind(b)) return TextOf(a) == TextOf(b);
  double number = 0;
  if (aNumber && IsTextKind(b)) return TextAsNumber(TextOf(b), number) && number == NumberOf(a);
  if (bNumber && IsTextKind(a)) return TextAsNumber(TextOf(a), number) && number == NumberOf(b);
  // Bytes are compared with the text's Windows-1252 form, so a text matches when its encoded bytes
  // are identical.
  if (IsTextKind(a) && b.IsByteArray()) return platform::Utf16ToWin1252(TextOf(a)) == AnsiString(b.Bytes().begin(), b.Bytes().end());
  if (IsTextKind(b) && a.IsByteArray()) return platform::Utf16ToWin1252(TextOf(b)) == AnsiString(a.Bytes().begin(), a.Bytes().end());
  return a == b;
}

// Whether a copied value survived: 64-bit integer fields as integers, the rest as variants.
bool ValueSurvived(const TField& dest, const TField& source) {
  // If just one side is null, SameVariant gets the pair and answers false, so a value that turned
  // into null counts as lost.
  if (dest.GetDataType() == ftLargeint && !dest.GetIsNull() && !source.GetIsNull())
    return dest.GetAsLargeInt() == source.GetAsLargeInt();
  return SameVariant(dest.GetValue(), source.GetValue());
}

String MessageOf(const platform::Exception& e) { return e.Message(); }

// Appends the current record of record to a side table (nothing without one), field i from field i.
void WriteSideRecord(TVDBTable* table, TDataSet& record) {
  // The null table is the normal case of a side table without a name, so callers need no test of
  // their own. A failure to insert or post here is not caught and ends the run.
  if (table == nullptr) return;
  table->Insert();
  const int32_t count = std::min(table->GetFieldCount(), record.GetFieldCount());
  for (int32_t i = 0; i < count; ++i) CopyValue(*table->GetField(i), *record.GetField(i));
  table->Post();
}

}  // namespace

TVDBBatchMove::TVDBBatchMove(TComponent* owner) : TComponent(owner) {}

TVDBBatchMove::~TVDBBatchMove() {
  // Clearing both links through the setters also takes back the free notifications, so neither
  // dataset keeps a reference to this component.
  Destroying();
  SetSource(nullptr);
  SetDestination(nullptr);
}

void TVDBBatchMove::SetDestination(TVDBTable* value) {
  if (value == FDestination) return;
  // The link goes with the component unless it is also the source.
  if (FDestination != nullptr && static_cast<TVDBDataSet*>(FDestination) != FSource)
    RemoveFreeNotification(FDestination);
  FDestination = value;
  if (value != nullptr) FreeNotification(value);
}

// Mirrors SetDestination: the old notification stays while the same component is still linked as
// the destination.
void TVDBBatchMove::SetSource(TVDBDataSet* value) {
  if (value == FSource) return;
  if (FSource != nullptr && FSource != static_cast<TVDBDataSet*>(FDestination)) RemoveFreeNotification(FSource);
  FSource = value;
  if (value != nullptr) FreeNotification(value);
}

void TVDBBatchMove::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  // Both links are tested, since one component may be source and destination at once until Execute
  // refuses it.
  if (FDestination != nullptr && component == static_cast<TComponent*>(FDestination)) FDestination = nullptr;
  if (FSource != nullptr && component == static_cast<TComponent*>(FSource)) FSource = nullptr;
}

// ---- Execute -----------------------------------------------------------------------------------------

void TVDBBatchMove::Execute() {
  // The checks up to RefuseCallersTransaction come before anything is opened or disabled, so an
  // error there needs no restoring.
  if (FDestination == nullptr || FSource == nullptr || static_cast<TVDBDataSet*>(FDestination) == FSource)
    DatabaseError(kInvalidParameters, this);
  // MoveRecords divides by this count, so zero must not get through.
  if (FUseTransactions && FCommitCount <= 0) DatabaseError(kInvalidCommitCount, this);
  TVDBTable& dest = *FDestination;
  TVDBDataSet& source = *FSource;
  if (FUseTransactions) RefuseCallersTransaction();
  // Recorded before anything is opened: restore closes just what this run opened itself.
  const bool sourceWasActive = source.GetActive();
  const bool destWasActive = dest.GetActive();
  FreeSideTables();
  // The pairs are raw field pointers from the last run, and those fields may be gone by now.
  FPairs.clear();
  source.DisableControls();
  dest.DisableControls();
  TBookmark bookmark;
  // Every step runs whatever the others do. The saved positions are kept where they still exist: a
  // delete may have removed the source's record when the source reads the destination's table.
  // The first failure of a step that must happen (closing) is raised once all have run.
  auto restore = [&] {
    std::exception_ptr failure;
    auto step = [&](bool required, auto fn) {
      try {
        fn();
      } catch (...) {
        if (required && !failure) failure = std::current_exception();
      }
    };
    // The destination goes to its first record, not back to where it stood. Failures of the two
    // positioning steps are dropped.
    step(false, [&] {
      if (dest.GetActive()) dest.First();
    });
    step(false, [&] {
      if (source.GetActive() && !bookmark.empty()) source.GotoBookmark(bookmark);
    });
    step(true, [&] {
      if (!sourceWasActive) source.Close();
    });
    step(true, [&] {
      if (!destWasActive) dest.Close();
    });
    step(true, [&] { FreeSideTables(); });
    step(true, [&] { source.EnableControls(); });
    step(true, [&] { dest.EnableControls(); });
    if (failure) std::rethrow_exception(failure);
  };
  try {
    if (!sourceWasActive) source.Open();
    source.CheckBrowseMode();
    // A source opened by this run has no earlier position to return to, so the bookmark stays
    // empty and restore skips it.
    if (sourceWasActive) bookmark = source.GetBookmark();
    // This has to precede Open, since it closes the table and creates it with a new structure.
    if (FMode == batCopy) RecreateDestination();
    dest.Open();
    dest.CheckBrowseMode();
    if ((FMode == batUpdate || FMode == batAppendUpdate) && dest.GetIndexFieldCount() < 1)
      DatabaseError(kNoActiveIndex, this);
    MakeSideTables();
    // Pairing needs both datasets open, with the fields of a recreated destination already in
    // place.
    PairFields();
    try {
      if (FUseTransactions) StartTransactionIfNone();
      MoveRecords();
    } catch (...) {
      // A change left pending would be posted by the destination's next move, after the rollback.
      try {
        CancelPendingChange();
      } catch (...) {
      }
      // Undoes just the open batch. With a commit count of 100 and a failure at record 250, the
      // first 200 records stay committed.
      RollbackIfOpen();
      throw;
    }
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The failure of the run is the one reported.
    }
    throw;
  }
  // On this path a failure to close or enable controls does reach the caller.
  restore();
}

void TVDBBatchMove::RecreateDestination() {
  TVDBTable& dest = *FDestination;
  TVDBDataSet& source = *FSource;
  dest.Close();
  TVDBAdvFieldDefs& defs = dest.GetAdvFieldDefs();
  if (FMappings.GetCount() == 0) {
    defs.Assign(source.GetAdvFieldDefs());
  } else {
    defs.Clear();
    for (const String& line : FMappings.Items()) {
      const MappingLine names = SplitMapping(line);
      const TVDBAdvFieldDef* def = source.GetAdvFieldDefs().Find(names.Source);
      if (def == nullptr) DatabaseError(platform::Format(dbconsts::SFieldNotFound, {names.Source}), &source);
      // A mapped column takes over type, size and NOT NULL alone; default, bounds, autoincrement
      // and BLOB settings keep the values of a new definition. Without mappings, Assign above
      // copies all of them.
      defs.Add(names.Dest, def->DataType, def->Size, def->Required);
    }
  }
  TVDBDataSet::IndexDefsAssign(source.GetIndexDefs(), dest.GetIndexDefs());
  dest.GetFieldDefs().Clear();
  dest.GetForeignKeyDefs().Assign(source.GetForeignKeyDefs());
  dest.CreateTable();
}

// ---- Side tables -------------------------------------------------------------------------------------

void TVDBBatchMove::MakeSideTables() {
  // A side table has the structure of the records it will receive: source records for problems and
  // key violations, destination records for changes.
  if (!FProblemTableName.empty()) FProblemTable = MakeSideTable(FProblemTableName, *FSource);
  if (!FChangedTableName.empty()) FChangedTable = MakeSideTable(FChangedTableName, *FDestination);
  if (!FKeyViolTableName.empty()) FKeyViolTable = MakeSideTable(FKeyViolTableName, *FSource);
}

TVDBTable* TVDBBatchMove::MakeSideTable(const String& name, TVDBDataSet& structure) {
  // The smart pointer frees the table if creating or opening it throws; after release, the member
  // that receives it is responsible, through FreeSideTables.
  auto table = std::make_unique<TVDBTable>(this);
  const TVDBTable& dest = *FDestination;
  // In the destination's database, reached through the destination's session.
  table->SetSessionName(dest.GetSessionName());
  table->SetInMemory(dest.GetInMemory());
  table->SetDatabaseName(dest.GetDatabaseName());
  table->SetTableName(name);
  table->SetExclusive(true);
  table->GetAdvFieldDefs().Assign(structure.GetAdvFieldDefs());
  table->CreateTable();
  table->Open();
  return table.release();
}

void TVDBBatchMove::FreeSideTables() {
  // The pointers are set to null after deletion, so the calls at the start of Execute and in
  // restore may both run.
  for (TVDBTable** table : {&FProblemTable, &FChangedTable, &FKeyViolTable}) {
    delete *table;
    *table = nullptr;
  }
}

// ---- Moving ------------------------------------------------------------------------------------------

void TVDBBatchMove::PairFields() {
  TVDBTable& dest = *FDestination;
  TVDBDataSet& source = *FSource;
  FPairs.clear();
  if (FMappings.GetCount() > 0) {
    for (const String& line : FMappings.Items()) {
      const MappingLine names = SplitMapping(line);
      TField* destField = FieldOfDef(dest, names.Dest);
      FPairs.push_back({destField, FieldOfDef(source, names.Source)});
    }
    return;
  }
  // Without mappings, fields pair by position up to the shortest list: five destination columns
  // and three source columns give three pairs, and the last two columns are not assigned.
  const int32_t count = std::min({dest.GetAdvFieldDefs().GetCount(), source.GetAdvFieldDefs().GetCount(),
                                  dest.GetFieldCount(), source.GetFieldCount()});
  for (int32_t i = 0; i < count; ++i) FPairs.push_back({dest.GetField(i), source.GetField(i)});
}

void TVDBBatchMove::MoveRecords() {
  TVDBDataSet& source = *FSource;
  int64_t total = FRecordCount;
  // A positive FRecordCount moves that many records from the source's current position; otherwise
  // the whole source is moved from its first record.
  if (FRecordCount <= 0) {
    total = source.GetRecordCount();
    source.First();
  }
  FMovedCount = 0;
  FProblemCount = 0;
  FKeyViolCount = 0;
  FChangedCount = 0;
  // The destination was already recreated in Execute, so what remains of a copy is a plain append.
  const TVDBBatchMode mode = FMode == batCopy ? batAppend : FMode;
  auto done = [&](int64_t handled) { return source.GetEof() || (FRecordCount > 0 && handled >= FRecordCount); };
  int64_t handled = 0;
  while (!done(handled)) {
    // A commit ends the transaction, so the next one is opened here, when there is another record
    // to move.
    if (FUseTransactions) StartTransactionIfNone();
    MoveRecord(mode);
    source.Next();
    ++handled;
    // Handled records count, including skipped and refused ones. With a commit count of 100 and
    // 250 records, commits follow records 100 and 200 with false, and the one after the loop
    // passes true. With 200 records the second commit here already gets true and none is left for
    // the end.
    if (FUseTransactions && handled % FCommitCount == 0) FDestination->GetDatabase()->Commit(done(handled));
    bool abort = false;
    ReportProgress(total > 0 ? static_cast<double>(handled) / static_cast<double>(total) : 1.0, abort);
    if (abort) {
      // Stopping is no error: Execute returns normally and batches already committed stay. An
      // abort just after a commit therefore has nothing to roll back.
      RollbackIfOpen();
      return;
    }
  }
  TVDBDatabase& database = *FDestination->GetDatabase();
  if (FUseTransactions && database.GetInTransaction()) database.Commit(true);
}

void TVDBBatchMove::MoveRecord(TVDBBatchMode mode) {
  TVDBTable& dest = *FDestination;
  switch (mode) {
    case batAppend:
    case batCopy:
      dest.Insert();
      break;
    case batUpdate:
    case batAppendUpdate:
      if (FindDestinationKey()) {
        // Written before Edit, so the side table keeps the record as it was before the change.
        WriteSideRecord(FChangedTable, dest);
        ++FChangedCount;
        dest.Edit();
      } else if (mode == batUpdate) {
        // A source record without a match is passed over in this mode and appears in no counter.
        return;
      } else {
        dest.Insert();
      }
      break;
    case batDelete:
      if (!FindDestinationKey()) return;
      WriteSideRecord(FChangedTable, dest);
      ++FChangedCount;
      // A refused delete is treated like a refused post, so the source record goes to the key
      // violation table.
      if (Refusable([&] { dest.Delete(); })) ++FMovedCount;
      return;
  }
  // When CopyFields answers false it has already cancelled the insert or edit, so there must be no
  // post.
  if (CopyFields() && PostDestination()) ++FMovedCount;
}

bool TVDBBatchMove::FindDestinationKey() {
  TVDBTable& dest = *FDestination;
  dest.SetKey();
  for (int32_t i = 0; i < dest.GetIndexFieldCount(); ++i) {
    TField* keyField = dest.GetIndexField(i);
    for (const FieldPair& pair : FPairs) {
      // Index fields without a pair, or whose source value is null, keep what SetKey left in them.
      if (pair.Dest != keyField) continue;
      if (!pair.Source->GetIsNull()) CopyValue(*keyField, *pair.Source);
      break;
    }
  }
  return dest.GotoKey();
}

bool TVDBBatchMove::CopyFields() {
  for (const FieldPair& pair : FPairs) CopyValue(*pair.Dest, *pair.Source);
  // The values are read back after copying: if abcdef comes back as abcd, the comparison fails and
  // the record is a problem. With no pairs at all the answer is true.
  const bool good = std::all_of(FPairs.begin(), FPairs.end(),
                                [](const FieldPair& pair) { return ValueSurvived(*pair.Dest, *pair.Source); });
  if (good) return true;
  if (FAbortOnProblem) {
    // The insert or edit is given up before the error is raised, so it does not stay pending in
    // the destination.
    CancelPendingChange();
    DatabaseError(kProblemAbort, this);
  }
  WriteSideRecord(FProblemTable, *FSource);
  ++FProblemCount;
  CancelPendingChange();
  return false;
}

bool TVDBBatchMove::PostDestination() {
  return Refusable([this] { FDestination->Post(); });
}

// Runs a change of the destination and turns its failure into an answer. Any platform::Exception
// counts as a refusal, not just a key violation; other exception types pass through. The message
// is kept so that the abort error can be raised outside the handler with the reason appended.
template <typename Fn>
bool TVDBBatchMove::Refusable(Fn change) {
  String message;
  try {
    change();
    return true;
  } catch (const platform::Exception& e) {
    message = MessageOf(e);
  }
  // Comes first, so the destination has left its edit state both when the abort error is raised
  // and when the run goes on with the next record.
  CancelPendingChange();
  if (FAbortOnKeyViol) DatabaseError(kKeyViolAbort + message, this);
  WriteSideRecord(FKeyViolTable, *FSource);
  ++FKeyViolCount;
  return false;
}

void TVDBBatchMove::CancelPendingChange() {
  if (FDestination == nullptr) return;
  const TDataSetState state = FDestination->GetState();
  // After a failed delete the table may be in none of these states, and then there is nothing to
  // cancel. A key search that failed half-way is covered by dsSetKey.
  if (state == dsEdit || state == dsInsert || state == dsSetKey) FDestination->Cancel();
}

void TVDBBatchMove::RefuseCallersTransaction() {
  TVDBTable& dest = *FDestination;
  // This opening is balanced by a CloseDatabase on the normal path and on the failing one, so the
  // check leaves no extra use of the database behind.
  TVDBDatabase* database = dest.OpenDatabase();
  if (database == nullptr) return;  // the destination's opening reports it
  bool open = false;
  try {
    open = database->GetConnected() && database->GetInTransaction();
    // A second start is refused with the engine's own error, naming the database.
    if (open) database->StartTransaction();
  } catch (...) {
    dest.CloseDatabase(database);
    throw;
  }
  dest.CloseDatabase(database);
}

void TVDBBatchMove::StartTransactionIfNone() {
  TVDBDatabase& database = *FDestination->GetDatabase();
  if (!database.GetInTransaction()) database.StartTransaction();
}

void TVDBBatchMove::RollbackIfOpen() {
  // Without UseTransactions an open transaction is the caller's, and stays the caller's to end.
  if (!FUseTransactions) return;
  // Runs while another error is being handled, so it tests for a missing table or a closed
  // database instead of raising a second error.
  TVDBDatabase* database = FDestination != nullptr ? FDestination->GetDatabase() : nullptr;
  if (database != nullptr && database->GetConnected() && database->GetInTransaction()) database->Rollback();
}

void TVDBBatchMove::ReportProgress(double value, bool& abort) {
  // FMode is reported, not the reduced mode of MoveRecords, so a copy is announced as a copy.
  // Without a handler abort stays false.
  if (OnProgress) OnProgress(this, value, OperationOf(FMode), abort);
}

// ---- The table component's batch move ----------------------------------------------------------------

int64_t TVDBTable::BatchMove(TVDBDataSet* source, TVDBBatchMode mode) {
  // Being local, the component drops its links to both datasets on every way out, also when
  // Execute throws. A null source, or the table itself as source, is refused by Execute.
  TVDBBatchMove move(nullptr);
  move.SetDestination(this);
  move.SetSource(source);
  move.SetMode(mode);
  // The handler is shared, but the sender it receives is the temporary component and not this
  // table.
  move.OnProgress = OnProgress;
  move.Execute();
  return move.GetMovedCount();
}

}  // namespace vdb
