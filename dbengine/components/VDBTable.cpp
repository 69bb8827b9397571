/*
 * Implements the table component on top of the dataset base: opening a cursor, choosing an index,
 * entering search keys, limiting the view to a range and following a master table. Opening goes
 * through CreateHandle, which builds a cursor from the field and index definitions and then sets
 * the index. Searches, ranges and master links all write values into key buffers through the index
 * fields and hand those buffers to the cursor. Changing the index drops the range in force, so a
 * master link has to set its range again afterwards.
 */
#include "dbengine/components/VDBTable.h"

#include <cstring>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBSession.h"
#include "dbengine/components/VDBTableDefConversions.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/dataset/DataSource.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Bytes.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr char16_t kNilPointer[] = u"Nil pointer occured";

// The text is the same for every caller, so the code tells the call sites apart; 10915 is shared
// by CreateCursorForTable and GetTableState.
[[noreturn]] void NilPointer(int32_t code) { throw EVDBException(code, kNilPointer); }

}  // namespace

// The link reports through these two callbacks: a change in the master moves the detail range, and
// a disabled link cancels it.
TVDBTable::TVDBTable(TComponent* owner) : TVDBDataSet(owner), FMasterLink(this) {
  SetIsTableFlag(true);
  SetTemporaryFlag(false);
  FMasterLink.OnMasterChange = [this](TMasterDataLink*) { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this](TMasterDataLink*) { MasterDisabled(); };
}

TVDBTable::~TVDBTable() {
  Destroying();
  try {
    // An exception that left a destructor would end the process, so a failing Close is swallowed
    // here.
    Close();
  } catch (...) {
    // A destructor cannot report; the base releases what is left.
  }
  // Detaches the link from the master's data source while this object is still whole.
  FMasterLink.SetDataSource(nullptr);
}

// ---- Properties -------------------------------------------------------------------------------------

void TVDBTable::SetTableName(const String& value) {
  // Comes before CheckInactive, so setting the same name again on an open table is no error.
  if (value == FTableName) return;
  CheckInactive();
  FTableName = value;
  DataEvent(dePropertyChange, 0);
}

TDataSource* TVDBTable::GetMasterSource() const { return FMasterLink.GetDataSource(); }

void TVDBTable::SetMasterSource(TDataSource* value) {
  // A table linked to itself, directly or through other datasets, would chase its own changes
  // without end.
  if (IsLinkedTo(value)) Error(dbconsts::SCircularDataLink);
  FMasterLink.SetDataSource(value);
}

void TVDBTable::DoProgress(TVDBTableOperation operation, bool& abort, double progress) {
  if (OnProgress) OnProgress(this, progress, operation, abort);
}

void TVDBTable::DataEvent(TDataEvent event, intptr_t info) {
  // Marks the index definitions stale before the event is passed on, so that the next Update reads
  // them again, for example after SetTableName.
  if (event == dePropertyChange) GetIndexDefs().SetUpdated(false);
  TVDBDataSet::DataEvent(event, info);
}

void TVDBTable::DefChanged(const void* /*sender*/) { SetStoreDefs(true); }

// ---- The table's cursor -----------------------------------------------------------------------------

void TVDBTable::CheckTableName() {
  // Only a temporary table may go without a name.
  if (FTableName.empty() && !GetTemporary()) Error(u"Missing TableName property");
}

// The caller owns the cursor. A missing database or database handle raises 10915, while nullptr
// means that the handle made no cursor.
TVDBCursor* TVDBTable::CreateCursorForTable(bool openView) {
  TVDBDatabase* database = GetDatabase();
  if (database == nullptr || database->GetHandle() == nullptr) NilPointer(10915);
  TVDBCursor* cursor = database->GetHandle()->CreateCursor(FTableName, openView);
  if (cursor == nullptr) return nullptr;
  cursor->SetCaseInsensitive(GetCaseInsensitive());
  cursor->SetRepair(GetRepair());
  return cursor;
}

// Builds and opens a cursor that the caller must free or adopt. The unique_ptr frees it if any
// step throws. For a view the whole block of table settings and definitions is skipped.
TVDBCursor* TVDBTable::OpenTableCursor() {
  // Definitions kept from an earlier opening stay for InternalInitFieldDefs to judge.
  const bool asItIs = GetKeepDefinitions();
  if (!asItIs) {
    VDBFieldDefs().Clear();
    GetAdvIndexDefs().Clear();
    VDBConstraintDefs().Clear();
  }
  std::unique_ptr<TVDBCursor> cursor(CreateCursorForTable(true));
  if (!cursor) throw EVDBException(10916, u"Error - cannot create cursor");
  if (!cursor->GetIsView()) {
    cursor->SetExclusive(FExclusive);
    cursor->SetReadOnly(GetReadOnly());
    cursor->SetInMemory(GetInMemory());
    cursor->SetMemoryTableAllocBy(FMemoryTableAllocBy);
    cursor->SetTemporary(GetTemporary());
    // The kept definitions go to the cursor directly, so the open call gets empty lists in their
    // place.
    if (asItIs) {
      TVDBFieldDefs noFields;
      TVDBIndexDefs noIndexes;
      TVDBConstraintDefs noConstraints;
      GiveKeptCursorDefinitions(cursor.get());
      cursor->OpenTableByFieldDefs(&noFields, &noIndexes, &noConstraints);
    } else {
      TFieldDefs& fieldDefs = GetFieldDefs();
      for (int32_t i = 0; i < GetFieldCount(); ++i) {
        TField* field = GetField(i);
        // Fields created on the component but absent from the definitions are added, so that the
        // table is opened with them. Only data fields count; calculated and lookup fields have no
        // column.
        if (field->GetFieldKind() != fkData || fieldDefs.IndexOf(field->GetFieldName()) >= 0) continue;
        fieldDefs.BeginUpdate();
        fieldDefs.Add(field->GetFieldName(), field->GetDataType(), field->GetSize(), field->GetRequired());
        fieldDefs.EndUpdate();
      }
      if (fieldDefs.GetCount() > 0) FieldDefsToTableFieldDefs(fieldDefs, VDBFieldDefs());
      if (GetIndexDefs().GetCount() > 0) {
        IndexDefsToVDBIndexDefs(GetIndexDefs(), GetAdvIndexDefs(), &fieldDefs, &GetAdvFieldDefs());
        IndexDefsAssign(GetIndexDefs(), GetRestructureIndexDefs());
      }
      cursor->OpenTableByFieldDefs(&VDBFieldDefs(), &GetAdvIndexDefs(), &VDBConstraintDefs());
    }
    // Takes over the mode that the cursor reports after opening, which may differ from the one
    // asked for above.
    SetReadOnly(cursor->GetReadOnly());
    FComment = cursor->GetComment();
  }
  return cursor.release();
}

// An external handle is used as it is and stays the property of whoever supplied it. For that
// reason the error path deletes the cursor only when it was opened here.
TVDBCursor* TVDBTable::CreateHandle() {
  CheckTableName();
  TVDBCursor* cursor = GetExternalHandle() != nullptr ? GetExternalHandle() : OpenTableCursor();
  if (cursor == nullptr) return nullptr;
  try {
    const String indexName = GetIndexParams(FIndexName, FFieldsIndex, cursor);
    if (!indexName.empty()) cursor->SetIndexName(indexName);
  } catch (...) {
    if (cursor != GetExternalHandle()) delete cursor;
    throw;
  }
  return cursor;
}

// Reads the definitions of a closed table through a short-lived cursor; an open table returns at
// once. The dbfIndexList flag is set just for this time and is cleared on the error path too.
void TVDBTable::UpdateIndexDefs() {
  if (GetHandle() != nullptr) return;
  SetDBFlag(dbfIndexList, true);
  try {
    std::unique_ptr<TVDBCursor> cursor(OpenTableCursor());
    GetTableDefinitions(cursor.get());
    cursor->CloseTable();
  } catch (...) {
    SetDBFlag(dbfIndexList, false);
    throw;
  }
  SetDBFlag(dbfIndexList, false);
}

template <typename Fn>
bool TVDBTable::WithDatabase(Fn fn) {
  // A database that the table already has is used and left open. Otherwise one is opened for the
  // call and closed again, also when fn throws. The result is false, and fn is not run, when none
  // could be opened.
  if (GetDatabase() != nullptr) {
    fn(GetDatabase());
    return true;
  }
  TVDBDatabase* database = OpenDatabase();
  if (database == nullptr) return false;
  try {
    fn(database);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
  return true;
}

// An open table exists by definition. An empty name or a database that cannot be opened gives
// false without an error.
bool TVDBTable::GetExists() {
  if (GetHandle() != nullptr) return true;
  if (FTableName.empty()) return false;
  bool exists = false;
  WithDatabase([&](TVDBDatabase* database) { exists = database->TableExists(FTableName); });
  return exists;
}

// True only for a closed table called "TABLES" in whatever case, and only when no real table of
// that name exists.
bool TVDBTable::IsSystemTable() {
  return !GetActive() && !GetExists() && platform::UpperCase(FTableName) == u"TABLES";
}

TVDBTableState TVDBTable::GetTableState() {
  if (GetActive()) return GetHandle()->GetTableState();
  TVDBTableState state;
  const bool opened = WithDatabase([&](TVDBDatabase* database) {
    if (database->GetHandle() == nullptr) NilPointer(10915);
    state = database->GetHandle()->GetTableState(FTableName);
  });
  // Unlike GetExists, this has no sensible answer without a database, so it raises an error.
  if (!opened) throw EVDBException(11245, u"Cannot open database '%s'", {platform::Win1252ToUtf16(GetDatabaseName())});
  return state;
}

void TVDBTable::GetTableNames(TStringList& list) {
  if (TVDBSession* session = GetDBSession())
    session->GetTableNames(GetDatabaseName(), GetInMemory(), GetTemporary(), list);
}

void TVDBTable::GetIndexNames(TStringList& list) {
  // Brings stale definitions up to date first; without it the list could show the indexes of an
  // earlier table name.
  GetIndexDefs().Update();
  list.BeginUpdate();
  list.Clear();
  for (int32_t i = 0; i < GetIndexDefs().GetCount(); ++i) list.Add(GetIndexDefs().GetItem(i).Name);
  list.EndUpdate();
}

String TVDBTable::FindIndex(TVDBWideStringList* fieldNames, TVDBWideStringList* directions,
                            TVDBWideStringList* caseSensitivities) {
  if (GetHandle() == nullptr) NilPointer(11382);
  return GetHandle()->FindIndex(fieldNames, directions, caseSensitivities);
}

int64_t TVDBTable::LastAutoincValue(int32_t fieldIndex) {
  // Returns -1 when the table has no cursor.
  return GetHandle() != nullptr ? GetHandle()->LastAutoincValue(fieldIndex) : -1;
}

int64_t TVDBTable::LastAutoincValue(const String& fieldName) { return LastAutoincValue(FieldByName(fieldName).GetIndex()); }

void TVDBTable::SetLastAutoincValue(int64_t value, int32_t fieldIndex) {
  if (GetHandle() == nullptr) CheckActive();
  if (GetHandle() != nullptr) GetHandle()->SetLastAutoincValue(value, fieldIndex);
}

void TVDBTable::SetLastAutoincValue(int64_t value, const String& fieldName) {
  SetLastAutoincValue(value, FieldByName(fieldName).GetIndex());
}

// ---- Index selection --------------------------------------------------------------------------------

String TVDBTable::GetIndexParams(const String& indexName, bool fieldsIndex, TVDBCursor* cursor) {
  // The name may be an index name or, with fieldsIndex, a list of fields for which a matching
  // index is looked up. An empty name stays empty, and CreateHandle then leaves the cursor's index
  // alone.
  if (indexName.empty()) return String();
  if (!fieldsIndex) return indexName;
  // The definitions of the cursor at hand; a closed table reads them through a cursor of its own.
  if (cursor != nullptr) {
    UpdateIndexDefinitions(cursor);
  } else {
    // Clearing the flag first forces Update to read the definitions again even if they were
    // thought current.
    GetIndexDefs().SetUpdated(false);
    GetIndexDefs().Update();
  }
  return GetIndexDefs().FindIndexForFields(indexName).Name;
}

// On an open table the switch comes before the properties are stored, so a failing switch leaves
// FIndexName and FFieldsIndex as they were. On a closed table the values are only stored, and
// CreateHandle resolves them at the next opening.
void TVDBTable::SetIndex(const String& value, bool fieldsIndex) {
  if (GetActive()) CheckBrowseMode();
  if (value == FIndexName && fieldsIndex == FFieldsIndex) return;
  if (GetActive()) {
    SwitchToIndex(GetIndexParams(value, fieldsIndex, GetHandle()));
    FIndexName = value;
    FFieldsIndex = fieldsIndex;
    // SwitchToIndex has dropped the range, so a linked detail table would show all its records
    // without this.
    CheckMasterRange();
    Resync(TResyncMode::None);
    return;
  }
  FIndexName = value;
  FFieldsIndex = fieldsIndex;
}

void TVDBTable::SwitchToIndex(const String& indexName) {
  // A range holds values for the fields of the old index and means nothing under the new one.
  ResetCursorRange();
  UpdateCursorPos();
  TVDBCursor* cursor = GetHandle();
  if (cursor != nullptr) {
    if (cursor->GetRecordBitmap() != nullptr) cursor->DisableRecordBitmap();
    cursor->SetIndexName(indexName);
  }
  // The map of index fields belongs to the old index and must be rebuilt after the cursor has
  // switched, because GetIndexField depends on it.
  ResetIndexMap();
  GetIndexInfo();
}

// Returns whether a range was in force, which CancelRange uses to decide on a refresh. With an SQL
// filter on the cursor nothing is touched and the result is false.
bool TVDBTable::ResetCursorRange() {
  TVDBCursor* cursor = GetHandle();
  if (cursor == nullptr) NilPointer(10287);
  if (cursor->GetSQLFilterExpression() != nullptr) return false;
  bool result = false;
  const int32_t keyOffset = cursor->GetKeyOffset();
  if (KeyModified(KeyBuffer(kiCurRangeStart), keyOffset) || KeyModified(KeyBuffer(kiCurRangeEnd), keyOffset)) {
    InitKeyBuffer(KeyBuffer(kiCurRangeStart));
    InitKeyBuffer(KeyBuffer(kiCurRangeEnd));
    result = true;
  }
  cursor->ResetRange();
  return result;
}

// Finds the field by its number and not by its position, since the component's fields may be fewer
// than the table's columns or in another order. Field numbers start at 1, so number 3 takes its
// name for the error from definition 2.
TField* TVDBTable::GetIndexField(int32_t index) {
  if (index < 0 || index >= GetIndexFieldCount()) Error(u"Field index out of range");
  const int32_t fieldNo = GetIndexFieldMap()[static_cast<size_t>(index)];
  for (int32_t i = 0; i < GetFieldCount(); ++i)
    if (GetField(i)->GetFieldNo() == fieldNo) return GetField(i);
  const String name = fieldNo >= 1 && fieldNo <= GetFieldDefs().GetCount() ? GetFieldDefs().GetItem(fieldNo - 1).Name
                                                                          : String();
  Error(platform::Format(u"Cannot access index field '%s'", {name}));
}

void TVDBTable::SetIndexField(int32_t index, TField* value) { GetIndexField(index)->Assign(*value); }

// ---- Key entry --------------------------------------------------------------------------------------

uint8_t* TVDBTable::KeyHeader(TKeyIndex keyIndex) const {
  // The header follows the key values in the buffer. Byte 0 says whether the key was modified,
  // byte 1 whether it is exclusive, and bytes 2 to 5 hold the field count, low byte first. With a
  // key offset of 100 the count is at 102 to 105. This needs an open cursor.
  return KeyBuffer(keyIndex) + const_cast<TVDBTable*>(this)->GetHandle()->GetKeyOffset();
}

int32_t TVDBTable::KeyFieldCountOf(TKeyIndex keyIndex) const {
  const auto count = static_cast<int32_t>(platform::GetLE32(KeyHeader(keyIndex) + 2));
  // A stored count of 0 means all fields of the index: with three index fields, 0 gives 3 and 2
  // stays 2.
  return count != 0 ? count : GetIndexFieldCount();
}

void TVDBTable::SetKeyBuffer(TKeyIndex keyIndex, bool clear) {
  TVDBCursor* cursor = GetHandle();
  if (cursor == nullptr) NilPointer(10286);
  CheckBrowseMode();
  uint8_t* buffer = KeyBuffer(keyIndex);
  SetCurrentKeyBuffer(buffer);
  // The copy is taken before the buffer may be cleared, so Cancel brings back the old key even
  // when entry began with an empty one.
  std::memcpy(KeyBuffer(kiSave), buffer, static_cast<size_t>(cursor->GetKeyBufferSize()));
  if (clear) InitKeyBuffer(buffer);
  SetState(dsSetKey);
  SetModified(buffer[cursor->GetKeyOffset()] != 0);
  DataEvent(deDataSetChange, 0);
}

void TVDBTable::PostKeyBuffer() {
  TVDBCursor* cursor = GetHandle();
  if (cursor == nullptr) NilPointer(10288);
  // Sent before the modified flag is read, so that changes made in answer to the event still
  // count.
  DataEvent(deCheckBrowseMode, 0);
  GetCurrentKeyBuffer()[cursor->GetKeyOffset()] = GetModified() ? 1 : 0;
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TVDBTable::Post() {
  TVDBDataSet::Post();
  // The base Post runs first, and the state is tested only afterwards; in key entry the key buffer
  // is finished and no record is written.
  if (GetState() == dsSetKey) PostKeyBuffer();
}

void TVDBTable::Cancel() {
  if (GetState() != dsSetKey) return TVDBDataSet::Cancel();
  // Key entry ends with the key as it was when it began.
  std::memcpy(GetCurrentKeyBuffer(), KeyBuffer(kiSave), static_cast<size_t>(GetHandle()->GetKeyBufferSize()));
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

// The key properties read and write the current key buffer, which is theirs to use only in the
// dsSetKey state. The code passed in names the property that found no cursor.
void TVDBTable::CheckKeyEntry(int32_t nilCode) {
  if (GetHandle() == nullptr) NilPointer(nilCode);
  if (GetState() != dsSetKey) Error(dbconsts::SNotEditing);
}

bool TVDBTable::GetKeyExclusive() {
  CheckKeyEntry(10282);
  return GetCurrentKeyBuffer()[GetHandle()->GetKeyOffset() + 1] != 0;
}

void TVDBTable::SetKeyExclusive(bool value) {
  CheckKeyEntry(10283);
  GetCurrentKeyBuffer()[GetHandle()->GetKeyOffset() + 1] = value ? 1 : 0;
}

int32_t TVDBTable::GetKeyFieldCount() {
  CheckKeyEntry(10284);
  // Gives the stored number as it is, so 0 is possible here, while KeyFieldCountOf turns it into
  // the full count.
  return static_cast<int32_t>(platform::GetLE32(GetCurrentKeyBuffer() + GetHandle()->GetKeyOffset() + 2));
}

void TVDBTable::SetKeyFieldCount(int32_t value) {
  CheckKeyEntry(10285);
  platform::PutLE32(GetCurrentKeyBuffer() + GetHandle()->GetKeyOffset() + 2, static_cast<uint32_t>(value));
}

// Fills a key buffer from values in index field order. The temporary dsSetKey state makes the
// fields write into that buffer instead of a record, and it is restored on every way out. More
// values than index fields raise an error from GetIndexField. An empty list stores the count 0,
// which searches and ranges read as all index fields.
void TVDBTable::SetKeyFields(TKeyIndex keyIndex, const std::vector<TOleVariant>& values) {
  TVDBCursor* cursor = GetHandle();
  if (cursor == nullptr) NilPointer(10289);
  if (cursor->GetIndexID() == -1) Error(u"No index currently active");
  const TDataSetState saved = SetTempState(dsSetKey);
  try {
    uint8_t* buffer = KeyBuffer(keyIndex);
    SetCurrentKeyBuffer(buffer);
    InitKeyBuffer(buffer);
    for (size_t i = 0; i < values.size(); ++i) GetIndexField(static_cast<int32_t>(i))->SetValue(values[i]);
    uint8_t* header = buffer + cursor->GetKeyOffset();
    platform::PutLE32(header + 2, static_cast<uint32_t>(values.size()));
    header[0] = GetModified() ? 1 : 0;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// Looks for an exact match of the lookup key. DoBeforeScroll runs before the search and so also
// when nothing is found, but DoAfterScroll only after a hit.
bool TVDBTable::GotoKey() {
  TVDBCursor* cursor = GetHandle();
  if (cursor == nullptr) NilPointer(10290);
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  cursor->SetKeyBuffer(KeyBuffer(kiLookup));
  cursor->SetKeyFieldCount(KeyFieldCountOf(kiLookup));
  const bool found = cursor->FindKey(scEqual);
  if (found) {
    Resync(TResyncMode::rmExact | TResyncMode::rmCenter);
    DoAfterScroll();
  }
  return found;
}

void TVDBTable::GotoNearest() {
  TVDBCursor* cursor = GetHandle();
  if (cursor == nullptr) NilPointer(10291);
  CheckBrowseMode();
  CursorPosChanged();
  cursor->SetKeyBuffer(KeyBuffer(kiLookup));
  cursor->SetKeyFieldCount(KeyFieldCountOf(kiLookup));
  const bool exclusive = KeyHeader(kiLookup)[1] != 0;
  // With ascending keys 10, 20 and 30, a search for 20 stops at 20, an exclusive one goes on to
  // 30, and 35 finds nothing and ends on the last record.
  if (!cursor->FindKey(exclusive ? scGreater : scGreaterEqual)) {
    // Last leaves the window on the last record; reading it again around the cursor would center it
    // on the record the window was filled from.
    Last();
    return;
  }
  Resync(TResyncMode::rmCenter);
}

bool TVDBTable::FindKey(const std::vector<TOleVariant>& keyValues) {
  // Any pending edit or key entry has to be settled before SetKeyFields changes the state and
  // overwrites the lookup key.
  CheckBrowseMode();
  SetKeyFields(kiLookup, keyValues);
  return GotoKey();
}

void TVDBTable::FindNearest(const std::vector<TOleVariant>& keyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, keyValues);
  GotoNearest();
}

// ---- Ranges -----------------------------------------------------------------------------------------

bool TVDBTable::SetCursorRange() {
  TVDBCursor* cursor = GetHandle();
  if (cursor == nullptr) NilPointer(10296);
  const auto size = static_cast<size_t>(cursor->GetKeyBufferSize());
  if (std::memcmp(KeyBuffer(kiRangeStart), KeyBuffer(kiCurRangeStart), size) == 0 &&
      std::memcmp(KeyBuffer(kiRangeEnd), KeyBuffer(kiCurRangeEnd), size) == 0)
    return false;
  std::memcpy(KeyBuffer(kiCurRangeStart), KeyBuffer(kiRangeStart), size);
  std::memcpy(KeyBuffer(kiCurRangeEnd), KeyBuffer(kiRangeEnd), size);
  // The cursor keeps the buffers of the range in force, which change only with it.
  cursor->ApplyRange(KeyBuffer(kiCurRangeStart), KeyBuffer(kiCurRangeEnd), KeyFieldCountOf(kiCurRangeStart),
                     KeyFieldCountOf(kiCurRangeEnd), KeyHeader(kiCurRangeStart)[1] != 0,
                     KeyHeader(kiCurRangeEnd)[1] != 0);
  return true;
}

void TVDBTable::ApplyRange() {
  CheckBrowseMode();
  // An unchanged range leaves the current record where it is; only a new one moves to its first
  // record.
  if (SetCursorRange()) First();
}

void TVDBTable::CancelRange() {
  CheckBrowseMode();
  // Brings the cursor to the table's current record first, so that the refresh after the range is
  // gone starts from there.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync(TResyncMode::None);
}

void TVDBTable::SetRange(const std::vector<TOleVariant>& startValues, const std::vector<TOleVariant>& endValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, startValues);
  SetKeyFields(kiRangeEnd, endValues);
  ApplyRange();
}

// ---- Master and detail ------------------------------------------------------------------------------

void TVDBTable::SetLinkRanges(const std::vector<TField*>& masterFields) {
  TVDBCursor* cursor = GetHandle();
  if (cursor == nullptr) NilPointer(10299);
  const TDataSetState saved = SetTempState(dsSetKey);
  try {
    uint8_t* buffer = KeyBuffer(kiRangeStart);
    SetCurrentKeyBuffer(buffer);
    InitKeyBuffer(buffer);
    uint8_t* header = buffer + cursor->GetKeyOffset();
    // Marks the key as modified whatever the values are, so that ResetCursorRange sees a range
    // even when the master fields are null.
    header[0] = 1;
    for (size_t i = 0; i < masterFields.size(); ++i) {
      TField* master = masterFields[i];
      TField* field = GetIndexField(static_cast<int32_t>(i));
      // Large integers go through their own accessors, and a null is passed on as Clear so that it
      // does not become a number.
      if (master->GetDataType() == ftLargeint) {
        if (master->GetIsNull())
          field->Clear();
        else
          field->SetAsLargeInt(master->GetAsLargeInt());
      } else {
        field->Assign(*master);
      }
    }
    platform::PutLE32(header + 2, static_cast<uint32_t>(masterFields.size()));
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  // Copies the whole buffer with its header, so both ends carry the same field count and flags.
  std::memcpy(KeyBuffer(kiRangeEnd), KeyBuffer(kiRangeStart), static_cast<size_t>(cursor->GetKeyBufferSize()));
}

// Sets the range without moving to the first record, as SetIndex refreshes the view itself right
// after this call.
void TVDBTable::CheckMasterRange() {
  if (FMasterLink.GetActive() && !FMasterLink.GetFields().empty()) {
    SetLinkRanges(FMasterLink.GetFields());
    SetCursorRange();
  }
}

// Runs when the master moves to other values. If the new range equals the one in force, ApplyRange
// leaves the detail's position alone.
void TVDBTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRanges(FMasterLink.GetFields());
  ApplyRange();
}

void TVDBTable::MasterDisabled() { CancelRange(); }

void TVDBTable::DoOnNewRecord() {
  if (FMasterLink.GetActive() && !FMasterLink.GetFields().empty()) {
    const std::vector<TField*>& fields = FMasterLink.GetFields();
    // A new detail record starts with the master's values, or it would fall outside the range in
    // force. This is done before the base call, so whatever that does for new records already
    // finds them filled in.
    for (size_t i = 0; i < fields.size(); ++i) GetIndexField(static_cast<int32_t>(i))->Assign(*fields[i]);
  }
  TVDBDataSet::DoOnNewRecord();
}

}  // namespace vdb
