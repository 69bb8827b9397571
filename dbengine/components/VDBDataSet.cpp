/*
 * Connects the general TDataSet to an engine cursor, FHandle, which reads, writes and positions.
 * OpenCursor attaches the database and obtains the cursor, InternalOpen loads definitions and
 * binds fields, and CloseCursor takes this down again. A record buffer carries a record ID and a
 * flag byte at the cursor's bookmark offset, and through them buffers and cursor position are
 * converted into each other. The cursor works on one current record buffer, so methods set it
 * before they call. FInsertOrEditComplete and FDeleteRecordFlag tell the next GetRecord that a
 * post, delete or jump has already placed the cursor.
 */
#include "dbengine/components/VDBDataSet.h"

#include <cstring>
#include <limits>

#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBSession.h"
#include "dbengine/components/VDBSessionList.h"
#include "dbengine/components/VDBTableDefConversions.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr char16_t kNilPointer[] = u"Nil pointer occured";

// The definition stamp of the table object the cursor has open (0 when it has none).
uint64_t DefinitionStampOf(TVDBCursor* cursor) {
  // The result 0 also means "do not reuse": InternalInitFieldDefs loads the definitions afresh
  // whenever it gets it.
  auto* local = dynamic_cast<TVDBLocalCursor*>(cursor);
  TVDBTableData* table = local != nullptr ? local->GetTableData() : nullptr;
  return table != nullptr ? table->GetDefinitionStamp() : 0;
}
constexpr char16_t kNotOpened[] = u"Dataset is not opened";
constexpr char16_t kNotInsertOrEdit[] = u"Dataset is not in insert or edit mode";
constexpr char16_t kReadOnly[] = u"Dataset is in read only mode";
constexpr char16_t kDatabaseOpen[] = u"Cannot perform this operation on an open database";

// The text is the same for each failed check, so the code passed by the call site is what tells
// them apart.
[[noreturn]] void NilPointer(int32_t code) { throw EVDBException(code, kNilPointer); }

// The new-record identifier of a buffer prepared for an insert.
constexpr int32_t kNewRecordPageNo = -1;
// Together with page -1 this is the ID NamesUnstoredRecord looks for.
constexpr uint16_t kNewRecordPageItemNo = 65535;

// Bytes 0 to 3 hold the page number and bytes 4 and 5 the item number, low byte first: page 2,
// item 3 is 02 00 00 00 03 00. The flag in byte 6 is handled separately.
TVDBRecordID ReadRecordID(const uint8_t* bookmark) {
  return {static_cast<int32_t>(platform::GetLE32(bookmark)), platform::GetLE16(bookmark + 4)};
}

void WriteRecordID(uint8_t* bookmark, const TVDBRecordID& id) {
  platform::PutLE32(bookmark, static_cast<uint32_t>(id.PageNo));
  platform::PutLE16(bookmark + 4, id.PageItemNo);
}

// A 64-bit count or number as the dataset library's Integer.
int32_t FitInteger(int64_t value) {
  // Raises instead of cutting off: a count of 3,000,000,000 would otherwise turn negative.
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
    throw platform::ERangeError(u"Range check error");
  return static_cast<int32_t>(value);
}

}  // namespace

// Takes the largest multiple of the record size within 65514 and adds 21. A record of 100 bytes
// gives 65500 + 21 = 65521. A record of 70000 bytes fits no times, so the size becomes one record,
// 70021. The argument is a divisor and must not be 0.
int32_t OptimalPageSizeForRecordSize(int32_t diskRecordSize) {
  int32_t size = 65514 - (65514 % diskRecordSize);
  if (size < 1) size = diskRecordSize;
  return size + 21;
}

AnsiString TVDBDataSet::GetCurrentVersion() const { return platform::Utf16ToWin1252(GetEngineVersionText()); }

// ---- Lifecycle --------------------------------------------------------------------------------------

TVDBDataSet::TVDBDataSet(TComponent* owner)
    : TDataSet(owner),
      FVDBConstraintDefs(std::make_unique<TVDBConstraintDefs>()),
      FIndexDefs(std::make_unique<TIndexDefs>(this)),
      FVDBFieldDefs(std::make_unique<TVDBFieldDefs>()),
      FAdvIndexDefs(std::make_unique<TVDBIndexDefs>()),
      FAdvFieldDefs(std::make_unique<TVDBAdvFieldDefs>()),
      FForeignKeyDefs(std::make_unique<TVDBForeignKeyDefs>()),
      FRestructureIndexDefs(std::make_unique<TIndexDefs>(nullptr)),
      FRestructureFieldDefs(std::make_unique<TVDBAdvFieldDefs>()),
      FRestructureForeignKeyDefs(std::make_unique<TVDBForeignKeyDefs>()) {
  // The component handed to the database's record events; by default the dataset names itself.
  FLogComponent = this;
  if (TVDBDataSetList* list = DataSetList()) list->Add(this);
}

TVDBDataSet::~TVDBDataSet() {
  Destroying();
  try {
    // Has to happen in this destructor: once the base class destructor runs, virtual calls no
    // longer reach this class's overrides.
    Close();
  } catch (...) {
    // A destructor cannot report; the cursor and buffers are released below in any case.
  }
  // Normally InternalClose has already released this buffer, and it is still here only when
  // closing broke off. While the cursor exists the buffer goes back through it, otherwise straight
  // to the memory manager.
  if (FEditRecordBuffer != nullptr) {
    void* p = FEditRecordBuffer;
    if (FHandle != nullptr) FHandle->FreeRecordBuffer(p); else EngineMemoryManager->FreeAndNilMem(p);
    FEditRecordBuffer = nullptr;
  }
  if (TVDBDataSetList* list = DataSetList()) list->Remove(this);
}

void TVDBDataSet::Error(const String& message) const { DatabaseError(message, this); }

// ---- Properties -------------------------------------------------------------------------------------

void TVDBDataSet::SetDatabaseName(const AnsiString& value) {
  // Setting the same name again is allowed on an open dataset; only a change requires it to be
  // closed and detached from its database.
  if (value != FDatabaseName) {
    CheckInactive();
    if (FDatabase != nullptr) Error(String(kDatabaseOpen) + u" 1");
    FDatabaseName = value;
    DataEvent(dePropertyChange, 0);
  }
  if (FDatabase != nullptr) FCaseInsensitive = FDatabase->GetCaseInsensitive();
}

void TVDBDataSet::SetSessionName(const AnsiString& value) {
  CheckInactive();
  FSessionName = value;
  DataEvent(dePropertyChange, 0);
}

void TVDBDataSet::SetInMemory(bool value) {
  CheckInactive();
  if (value != FInMemory) {
    FInMemory = value;
    // Switching to memory also replaces the database name. Switching back leaves the name as it
    // is, so a file database has to be named again.
    if (value) FDatabaseName = "MEMORY";
  }
  if (FDatabase != nullptr) FCaseInsensitive = FDatabase->GetCaseInsensitive();
}

void TVDBDataSet::SetCaseInsensitive(bool value) {
  FCaseInsensitive = value;
  if (FHandle != nullptr) FHandle->SetCaseInsensitive(value);
}

TVDBSession* TVDBDataSet::GetDBSession() const {
  // An attached database decides the session. Without one the session name is looked up, and an
  // unknown name leads to the default session.
  if (FDatabase != nullptr) return FDatabase->GetSession();
  TVDBSessionList* sessions = Sessions();
  if (sessions == nullptr) return nullptr;
  if (TVDBSession* session = sessions->FindSession(FSessionName)) return session;
  return DefaultSession();
}

TVDBBaseSession* TVDBDataSet::GetBaseSession() const { return FDatabase != nullptr ? FDatabase->GetHandle() : nullptr; }

// ---- The database -----------------------------------------------------------------------------------

TVDBDatabase* TVDBDataSet::OpenDatabase() {
  TVDBSessionList* sessions = Sessions();
  // The null result is not reported here; SetDBFlag turns it into error 11245.
  if (sessions == nullptr) return nullptr;
  TVDBSession* session = sessions->GetSessionByName(FSessionName);
  return session->DoOpenDatabase(FDatabaseName, FInMemory, GetOwner(), FTemporary);
}

void TVDBDataSet::CloseDatabase(TVDBDatabase* database) {
  if (database == nullptr) return;
  if (TVDBSession* session = database->GetSession()) session->CloseDatabase(database);
}

// Handles a database that the default session knows but the named session does not: it is told to
// check its session name before OpenDatabase looks it up. If either session or the database is not
// found, nothing happens.
void TVDBDataSet::RebindDatabaseSession() {
  TVDBSessionList* sessions = Sessions();
  if (sessions == nullptr || FSessionName.empty() || FDatabaseName.empty()) return;
  TVDBSession* session = sessions->FindSession(FSessionName);
  if (session == nullptr || session->FindDatabase(FDatabaseName, FInMemory, GetOwner(), FTemporary) != nullptr) return;
  TVDBSession* fallback = DefaultSession();
  if (fallback == nullptr) return;
  if (TVDBDatabase* found = fallback->FindDatabase(FDatabaseName, FInMemory, GetOwner(), FTemporary))
    found->CheckSessionName(true);
}

// FDBFlags is the set of reasons for holding the database. The first bit set opens and attaches
// it, the last bit cleared detaches and closes it. The argument is a bit number, so 3 stands for
// the mask 8, and it must stay below 16. Repeating a call with the same value changes nothing.
void TVDBDataSet::SetDBFlag(int32_t flag, bool value) {
  const auto bit = static_cast<uint16_t>(1u << flag);
  if (value) {
    if ((FDBFlags & bit) != 0) return;
    if (FDBFlags == 0) {
      RebindDatabaseSession();
      FDatabase = OpenDatabase();
      if (FDatabase == nullptr)
        throw EVDBException(11245, u"Cannot open database '%s'", {platform::Win1252ToUtf16(FDatabaseName)});
      FDatabase->AddDataSet(this);
    }
    // Recorded only after the database is attached, so a failed open leaves the set empty and the
    // next call tries again.
    FDBFlags |= bit;
    return;
  }
  if ((FDBFlags & bit) == 0) return;
  FDBFlags &= static_cast<uint16_t>(~bit);
  if (FDBFlags != 0) return;
  if (FDatabase == nullptr) return;
  TVDBDatabase* database = FDatabase;
  database->RemoveDataset(this);
  if (!EngineDatabaseStillExists()) {
    if (TVDBBaseSession* session = database->GetHandle()) session->CloseLocalSessionWithoutDatabase();
  }
  // Cleared before the close, so code reached from there no longer finds this dataset attached.
  // The local pointer keeps the database reachable for the call.
  FDatabase = nullptr;
  CloseDatabase(database);
}

// Gives back the buffers while the cursor is still known, then forgets the cursor without deleting
// it. Whoever owns the cursor must release it.
void TVDBDataSet::ResetHandle() {
  InternalClose();
  FHandle = nullptr;
}

TVDBRecordID TVDBDataSet::GetCurrentRecordID() {
  if (FHandle == nullptr) NilPointer(11352);
  return FHandle->CurrentRecordID;
}

// ---- Opening and closing ----------------------------------------------------------------------------

void TVDBDataSet::OpenCursor(bool infoQuery) {
  FDeleteRecordFlag = false;
  SetDBFlag(dbfOpened, true);
  if (FDatabase != nullptr) {
    // A read-only database makes the dataset read-only; a writable one leaves the dataset's own
    // setting alone.
    if (FDatabase->GetReadOnly()) FReadOnly = true;
    try {
      // A handle that is already set, such as an external cursor, is used as it is.
      if (FHandle == nullptr) FHandle = CreateHandle();
      if (FHandle == nullptr) throw EVDBException(20001, u"Error creating table handle");
    } catch (...) {
      // A dataset that did not open holds no database.
      SetDBFlag(dbfOpened, false);
      throw;
    }
  }
  // Comes last because the base class goes on to InternalOpen, which needs the handle.
  TDataSet::OpenCursor(infoQuery);
}

void TVDBDataSet::InternalOpen() {
  SetBookmarkSize(CursorBookmarkSize);
  // Marking the definitions as outdated makes Update call InternalInitFieldDefs even if they were
  // loaded before.
  GetFieldDefs().SetUpdated(false);
  GetFieldDefs().Update();
  ResetIndexMap();
  GetIndexInfo();
  if (FEditRecordBuffer != nullptr) {
    void* p = FEditRecordBuffer;
    FHandle->FreeRecordBuffer(p);
    FEditRecordBuffer = nullptr;
  }
  if (GetDefaultFields()) CreateFields();
  BindFields(true);
  FHandle->Dataset = this;
  // Binding the fields has settled the size of the calculated fields, and the buffers must grow
  // before any is allocated: 200 bytes plus 16 for calculated fields makes 216.
  if (GetCalcFieldsSize() > 0) FHandle->SetRecordBufferSize(FHandle->GetRecordBufferSize() + GetCalcFieldsSize());
  if (GetFiltered()) ActivateFilters();
  for (int32_t i = 0; i < kKeyBufferCount; ++i) {
    FKeyBuffers[static_cast<size_t>(i)] = static_cast<uint8_t*>(FHandle->AllocateKeyRecordBuffer());
    InitKeyBuffer(FKeyBuffers[static_cast<size_t>(i)]);
  }
  PrepareCursor();
  FInsertOrEditComplete = false;
  // The cursor starts in front of the first record. GetRecord sees this mark and does not take a
  // position from a buffer, so the first fetch forward begins at the start.
  FHandle->FirstPosition = true;
  FHandle->LastPosition = false;
}

// Setting the property, even to its present value, drops what was kept, so the next opening loads
// the definitions from the table.
void TVDBDataSet::SetKeepDefinitions(bool value) {
  FKeepDefinitions = value;
  FKeptDefinitionStamp = 0;
  FKeptCursorDefinitions.reset();
}

void TVDBDataSet::GiveKeptCursorDefinitions(TVDBCursor* cursor) {
  // Moved out before the tests, so the kept set is used up by one call whether or not this cursor
  // can take it.
  std::unique_ptr<TVDBCursorDefinitions> kept = std::move(FKeptCursorDefinitions);
  auto* local = dynamic_cast<TVDBLocalCursor*>(cursor);
  if (FKeepDefinitions && kept && local != nullptr) local->GiveDefinitions(std::move(*kept));
}

void TVDBDataSet::InternalInitFieldDefs() {
  const uint64_t stamp = FKeepDefinitions ? DefinitionStampOf(FHandle) : 0;
  if (stamp != 0 && stamp == FKeptDefinitionStamp) {
    // The definitions kept from the last opening are the table's current ones.
    GetFieldDefs().SetUpdated(true);
    FIndexDefs->SetUpdated(true);
  } else {
    // Cleared before loading and set only after it succeeded. If loading raises halfway, the
    // partial definitions carry no stamp and are not taken for current ones.
    FKeptDefinitionStamp = 0;
    GetFieldDefs().Clear();
    if (FHandle == nullptr) return;
    GetTableDefinitions(FHandle);
    FKeptDefinitionStamp = stamp;
  }
  FOldFieldValues.clear();
  FNewFieldValues.clear();
  // Needed on both paths, because InternalClose empties the two lists. They get one slot per
  // field, and CaptureFieldValues takes its field count from them.
  for (int32_t i = 0; i < FAdvFieldDefs->GetCount(); ++i) {
    FOldFieldValues.push_back(std::make_unique<TVDBVariant>());
    FNewFieldValues.push_back(std::make_unique<TVDBVariant>());
  }
}

void TVDBDataSet::GetTableDefinitions(TVDBCursor* cursor) {
  const TVDBFieldDefs& visible = *cursor->GetVisibleFieldDefs();
  FVDBFieldDefs->Assign(visible);
  // Assign leaves the field-number references out; the conversions below find constrained columns
  // through them.
  for (int32_t i = 0; i < visible.GetCount(); ++i)
    FVDBFieldDefs->GetDef(i)->SetFieldNoReference(visible.GetDef(i)->GetFieldNoReference());
  TFieldDefs& fieldDefs = GetFieldDefs();
  fieldDefs.BeginUpdate();
  try {
    TableDefsToFieldDefs(*FVDBFieldDefs, *cursor->GetConstraintDefs(), fieldDefs);
  } catch (...) {
    // BeginUpdate and EndUpdate must balance, so the failing path ends the update as well before
    // the error goes on.
    fieldDefs.EndUpdate();
    throw;
  }
  fieldDefs.EndUpdate();
  TableDefsToAdvFieldDefs(*FVDBFieldDefs, *cursor->GetConstraintDefs(), *FAdvFieldDefs);
  UpdateIndexDefinitions(cursor);
  ConstraintDefsToForeignKeyDefs(*cursor->GetConstraintDefs(), *FForeignKeyDefs, true);
  FVDBConstraintDefs->Assign(*cursor->GetConstraintDefs());
  // The restructure definitions start as copies of the current ones, so changes to them leave the
  // description of the open table untouched.
  FRestructureFieldDefs->Assign(*FAdvFieldDefs);
  FRestructureForeignKeyDefs->Assign(*FForeignKeyDefs);
  fieldDefs.SetUpdated(true);
  FIndexDefs->SetUpdated(true);
}

// The definitions pass along a chain: from the cursor to FAdvIndexDefs, from there converted into
// FIndexDefs, and from there into the restructure set. A later set is therefore only as current as
// the one before it.
void TVDBDataSet::UpdateIndexDefinitions(TVDBCursor* cursor) {
  FAdvIndexDefs->Assign(*cursor->GetIndexDefs());
  FIndexDefs->BeginUpdate();
  try {
    VDBIndexDefsToIndexDefs(*FAdvIndexDefs, *FIndexDefs);
  } catch (...) {
    FIndexDefs->EndUpdate();
    throw;
  }
  FIndexDefs->EndUpdate();
  IndexDefsAssign(*FIndexDefs, *FRestructureIndexDefs);
  FIndexDefs->SetUpdated(true);
}

void TVDBDataSet::IndexDefsAssign(const TIndexDefs& source, TIndexDefs& dest) {
  dest.Assign(source);
  // Both field lists are set again after Assign, so the result does not depend on Assign carrying
  // them. Empty lists are left out, and the loop stays within both collections.
  for (int32_t i = 0; i < source.GetCount() && i < dest.GetCount(); ++i) {
    if (!source.GetItem(i).CaseInsFields.empty()) dest.GetItem(i).CaseInsFields = source.GetItem(i).CaseInsFields;
    if (!source.GetItem(i).DescFields.empty()) dest.GetItem(i).DescFields = source.GetItem(i).DescFields;
  }
}

void TVDBDataSet::ClearDefinitions() {
  // Without this reset the next opening could find a matching stamp and take the emptied
  // definitions for the table's current ones.
  FKeptDefinitionStamp = 0;
  GetFieldDefs().Clear();
  FIndexDefs->Clear();
  FVDBFieldDefs->Clear();
  FAdvIndexDefs->Clear();
  FAdvFieldDefs->Clear();
  FForeignKeyDefs->Clear();
  FVDBConstraintDefs->Clear();
}

void TVDBDataSet::AssignDefinitions(TVDBDataSet& source) {
  // The definitions will describe the other dataset, so the stamp of this one's table must no
  // longer match.
  FKeptDefinitionStamp = 0;
  TFieldDefs& fieldDefs = GetFieldDefs();
  fieldDefs.Clear();
  // Takes over name, type, size and the required mark of each field. The engine's own field and
  // constraint definitions are not part of the assignment.
  for (int32_t i = 0; i < source.GetFieldDefs().GetCount(); ++i) {
    const TFieldDef& def = source.GetFieldDefs().GetItem(i);
    fieldDefs.Add(def.Name, def.DataType, def.Size, def.Required);
  }
  IndexDefsAssign(*source.FIndexDefs, *FIndexDefs);
  FAdvFieldDefs->Assign(*source.FAdvFieldDefs);
  FAdvIndexDefs->Assign(*source.FAdvIndexDefs);
  FForeignKeyDefs->Assign(*source.FForeignKeyDefs);
}

void TVDBDataSet::ResetIndexMap() {
  FIndexFieldMap.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
}

void TVDBDataSet::GetIndexInfo() {
  ResetIndexMap();
  // Without an active index the map stays empty, and GetIsIndexField then answers false for each
  // field.
  if (FHandle == nullptr || FHandle->GetIndexName().empty()) return;
  TVDBIndexDefs* indexDefs = FHandle->GetIndexDefs();
  TVDBIndexDef* index = indexDefs->GetIndexDefByName(FHandle->GetIndexName());
  if (index == nullptr) throw EVDBException(10325, u"Cannot find index %s", {FHandle->GetIndexName()});
  TVDBFieldDefs* fields = FHandle->GetFieldDefs();
  FIndexFieldCount = index->GetColumnCount();
  for (int32_t i = 0; i < FIndexFieldCount; ++i) {
    const int32_t position = fields->GetDefNumberByName(index->GetIndexColumn(i)->GetFieldName());
    // Field numbers start at 1, so definition 2 is stored as 3. A column that is not found has
    // position -1, is stored as 0 and adds nothing to the key size.
    FIndexFieldMap.push_back(static_cast<uint16_t>(position + 1));
    if (position >= 0) FKeySize += fields->GetDef(position)->GetMemoryDataSize();
  }
}

void TVDBDataSet::InitKeyBuffer(uint8_t* buffer) { FHandle->InternalInitKeyBuffer(buffer); }

void TVDBDataSet::FreeKeyBuffers() {
  for (uint8_t*& key : FKeyBuffers) {
    if (key == nullptr) continue;
    void* p = key;
    FHandle->FreeRecordBuffer(p);
    key = nullptr;
  }
  // Cleared along with the array, so it cannot go on pointing at a released key buffer.
  FKeyBuffer = nullptr;
}

void TVDBDataSet::SetActive(bool value) {
  // A pending edit or insert is dropped, not posted, while the state still tells InternalCancel
  // which of the two it was.
  if (!value && (GetState() == dsEdit || GetState() == dsInsert)) InternalCancel();
  TDataSet::SetActive(value);
}

void TVDBDataSet::CloseCursor() {
  FDeleteRecordFlag = false;
  // The base class closes first, so InternalClose can return its buffers to a cursor that still
  // exists. Only then are the definitions taken out, the cursor destroyed and the database let go.
  TDataSet::CloseCursor();
  // Worked out before DestroyHandle, which sets FHandle to null. For an external cursor the
  // database flag is left as it is.
  const bool external = FHandle != nullptr && FHandle == FExternalHandle;
  if (FKeepDefinitions && !external)
    if (auto* local = dynamic_cast<TVDBLocalCursor*>(FHandle))
      FKeptCursorDefinitions = std::make_unique<TVDBCursorDefinitions>(local->TakeDefinitions());
  if (FHandle != nullptr) DestroyHandle();
  if (!external) SetDBFlag(dbfOpened, false);
  // A valid stamp means the definitions may serve the next opening, so they are kept.
  if (FKeptDefinitionStamp != 0) return;
  FAdvFieldDefs->Clear();
  FAdvIndexDefs->Clear();
}

void TVDBDataSet::InternalClose() {
  FOldFieldValues.clear();
  FNewFieldValues.clear();
  // The edit and key buffers came from the cursor and are returned to it; with no cursor this step
  // is left out.
  if (FHandle != nullptr) {
    if (FEditRecordBuffer != nullptr) {
      void* p = FEditRecordBuffer;
      FHandle->FreeRecordBuffer(p);
      FEditRecordBuffer = nullptr;
    }
    FreeKeyBuffers();
  }
  BindFields(false);
  DestroyFields();
  ResetIndexMap();
  FIsProjectionSet = false;
}

void TVDBDataSet::DestroyHandle() {
  // An external cursor is only let go, because it belongs to someone else. The dataset deletes
  // just the cursor it does not hold as external.
  if (FHandle != FExternalHandle) {
    FHandle->SetIsProjectionSet(false);
    delete FHandle;
  }
  FHandle = nullptr;
}

// ---- Buffers and bookmarks --------------------------------------------------------------------------

TRecordBuffer TVDBDataSet::AllocRecordBuffer() {
  if (FHandle == nullptr) NilPointer(10052);
  return static_cast<TRecordBuffer>(FHandle->AllocateRecordBuffer());
}

void TVDBDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  void* p = buffer;
  if (FHandle != nullptr) {
    // The cursor must not keep a released buffer as its current one, or its next operation would
    // touch freed memory.
    if (FHandle->GetCurrentRecordBuffer() == p) FHandle->SetCurrentRecordBuffer(nullptr);
    FHandle->FreeRecordBuffer(p);
  } else {
    EngineMemoryManager->FreeAndNilMem(p);
  }
  buffer = nullptr;
}

int32_t TVDBDataSet::GetRecordSize() {
  if (FHandle == nullptr) NilPointer(10055);
  return FHandle->GetRecordSize();
}

void TVDBDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (buffer == nullptr) NilPointer(10039);
  if (FHandle == nullptr || GetCalcFieldsSize() <= 0) return;
  std::memset(buffer + FHandle->GetCalculatedFieldsOffset(), 0, static_cast<size_t>(GetCalcFieldsSize()));
}

void TVDBDataSet::ClearAndGetCalcFields(void* recordBuffer) {
  if (GetCalcFieldsSize() <= 0) return;
  auto* buffer = static_cast<TRecordBuffer>(recordBuffer);
  // Zeroed first, so a field the calculation does not set cannot show the value left by the record
  // the buffer held before.
  ClearCalcFields(buffer);
  GetCalcFields(buffer);
}

void TVDBDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // Written after the base class has initialised the buffer. From here on NamesUnstoredRecord
  // recognises it, and positioning by this buffer leaves the cursor alone.
  uint8_t* bookmark = buffer + FHandle->GetBookmarkOffset();
  WriteRecordID(bookmark, {kNewRecordPageNo, kNewRecordPageItemNo});
  bookmark[6] = bfInserted;
}

void TVDBDataSet::InternalInitRecord(TRecordBuffer buffer) {
  if (FHandle == nullptr) NilPointer(10054);
  FHandle->InternalInitRecord(buffer, true);
}

void TVDBDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) {
  if (buffer == nullptr) NilPointer(10034);
  if (data == nullptr) NilPointer(10035);
  if (FHandle == nullptr) NilPointer(10036);
  std::memcpy(data, buffer + FHandle->GetBookmarkOffset(), sizeof(TVDBRecordID));
}

void TVDBDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  if (FHandle == nullptr) NilPointer(10058);
  if (buffer == nullptr) NilPointer(10061);
  // A null source leaves the buffer's present record ID in place.
  if (data != nullptr) std::memcpy(buffer + FHandle->GetBookmarkOffset(), data, sizeof(TVDBRecordID));
}

TBookmarkFlag TVDBDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  if (buffer == nullptr) NilPointer(10059);
  if (FHandle == nullptr) NilPointer(10060);
  return static_cast<TBookmarkFlag>(buffer[FHandle->GetBookmarkOffset() + 6]);
}

void TVDBDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  if (FHandle == nullptr) NilPointer(10057);
  buffer[FHandle->GetBookmarkOffset() + 6] = value;
}

void TVDBDataSet::InternalGotoBookmark(const void* bookmark) {
  if (bookmark == nullptr) NilPointer(10037);
  if (FHandle == nullptr) NilPointer(10038);
  // Only the position changes; no record is read until the next fetch. The end marks are cleared
  // with it, since GetRecord would otherwise still treat the cursor as standing at an end.
  FHandle->CurrentRecordID = ReadRecordID(static_cast<const uint8_t*>(bookmark));
  FHandle->FirstPosition = false;
  FHandle->LastPosition = false;
}

bool TVDBDataSet::NamesUnstoredRecord(TRecordBuffer buffer) {
  // Inserted or appended (bfInserted, bfEOF): the bookmark InitRecord gave it, which no
  // stored record has.
  const TVDBRecordID id = ReadRecordID(buffer + FHandle->GetBookmarkOffset());
  return id.PageNo == kNewRecordPageNo && id.PageItemNo == kNewRecordPageItemNo;
}

void TVDBDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  if (FHandle == nullptr) NilPointer(10046);
  if (buffer == nullptr) NilPointer(10047);
  // A buffer of a record being inserted names no stored record: the cursor stays on the record it
  // was on, which a cancelled insert shows again.
  if (NamesUnstoredRecord(buffer)) return;
  InternalGotoBookmark(buffer + FHandle->GetBookmarkOffset());
}

bool TVDBDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (FHandle == nullptr) NilPointer(10064);
  // An empty or short bookmark is answered before the cursor is moved, since reading an ID from it
  // would go past its end.
  if (bookmark.size() < sizeof(TVDBRecordID)) return false;
  uint8_t saved[CursorSavedPositionSize];
  // The test works by moving the cursor onto the record, so the old position is put back on
  // success and on failure.
  FHandle->SavePositionTo(saved);
  FHandle->CurrentRecordID = ReadRecordID(bookmark.data());
  bool exists = false;
  try {
    exists = FHandle->IsRecordExists();
  } catch (...) {
    FHandle->RestorePosition(saved);
    throw;
  }
  FHandle->RestorePosition(saved);
  return exists;
}

int32_t TVDBDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  if (FHandle == nullptr) NilPointer(10063);
  // An empty bookmark sorts after one that is not empty, and two empty ones are equal.
  if (bookmark1.empty() && bookmark2.empty()) return 0;
  if (bookmark1.empty()) return 1;
  if (bookmark2.empty()) return -1;
  uint8_t saved[CursorSavedPositionSize];
  FHandle->SavePositionTo(saved);
  void* savedBuffer = FHandle->GetCurrentRecordBuffer();
  // The lookups run with a buffer of their own, so the record the dataset is showing is not
  // overwritten.
  void* buffer = FHandle->AllocateRecordBuffer();
  auto restore = [&] {
    FHandle->RestorePosition(saved);
    FHandle->FreeRecordBuffer(buffer);
    FHandle->SetCurrentRecordBuffer(savedBuffer);
  };
  // The order is that of record numbers in the cursor, not of record IDs: numbers 3 and 7 give -1.
  // A bookmark that is too short or whose record is gone keeps -1 and so sorts before an existing
  // record; two of them compare equal.
  int64_t numbers[2] = {-1, -1};
  try {
    FHandle->SetCurrentRecordBuffer(buffer);
    FHandle->FirstPosition = false;
    FHandle->LastPosition = false;
    const TBookmark* marks[2] = {&bookmark1, &bookmark2};
    for (int i = 0; i < 2; ++i) {
      if (marks[i]->size() < sizeof(TVDBRecordID)) continue;
      FHandle->CurrentRecordID = ReadRecordID(marks[i]->data());
      if (FHandle->IsRecordExists()) numbers[i] = FHandle->GetRecNo();
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  if (numbers[0] == numbers[1]) return 0;
  return numbers[0] > numbers[1] ? 1 : -1;
}

// ---- Fetching and navigation ------------------------------------------------------------------------

TGetResult TVDBDataSet::GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) {
  if (FHandle == nullptr) NilPointer(10041);
  const TVDBGetRecordMode mode = getMode == gmCurrent ? grmCurrent : (getMode == gmNext ? grmNext : grmPrior);
  bool copied = false;
  // Right after a post the cursor's buffer already holds the record, so fetching the current
  // record copies it instead of reading it again. Nothing is copied when both are the same buffer.
  if (FInsertOrEditComplete && mode == grmCurrent && FHandle->GetCurrentRecordBuffer() != nullptr) {
    if (FHandle->GetCurrentRecordBuffer() != buffer)
      std::memcpy(buffer, FHandle->GetCurrentRecordBuffer(), static_cast<size_t>(FHandle->GetRecordSize()));
    copied = true;
  }
  FHandle->SetCurrentRecordBuffer(buffer);
  // Three cases keep the cursor's own position: after a delete or SetRecNo it already stands where
  // reading goes on, a copied record needs no reading, and at either end a buffer's ID would undo
  // InternalFirst or InternalLast.
  if (!FDeleteRecordFlag && !copied && !FHandle->FirstPosition && !FHandle->LastPosition) {
    // The cursor continues from the record of the buffer the dataset fetched last. A buffer of a
    // record being inserted names no stored record and is skipped.
    const int32_t current = GetCurrentRecordIndex();
    if (GetActive() && ActiveBuffer() != nullptr && GetBufferCount() > 1 && current >= 0 &&
        current < GetBufferCount() && GetBookmarkFlag(GetBuffer(current)) == bfCurrent)
      FHandle->CurrentRecordID = ReadRecordID(GetBuffer(current) + FHandle->GetBookmarkOffset());
  }
  TVDBGetRecordResult result;
  if (copied) {
    FHandle->GetCalcFieldsAndBookMarkData(false);
    result = grrOK;
  } else {
    result = FHandle->GetRecordBuffer(mode);
  }
  // Both marks hold for one fetch only; later fetches take their position from the buffers again.
  FInsertOrEditComplete = false;
  FDeleteRecordFlag = false;
  TGetResult mapped;
  switch (result) {
    case grrOK: mapped = grOK; break;
    case grrBOF: mapped = grBOF; break;
    case grrEOF: mapped = grEOF; break;
    default: mapped = grError; break;
  }
  // Without doCheck the caller gets grError back and has to handle it.
  if (mapped == grError && doCheck) throw EVDBException(10026, u"Cannot retreive record");
  return mapped;
}

bool TVDBDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (FHandle == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  // Brings the cursor onto the active record first, because the read below takes the record the
  // cursor stands on.
  UpdateCursorPos();
  void* saved = FHandle->GetCurrentRecordBuffer();
  FHandle->SetCurrentRecordBuffer(buffer);
  TVDBGetRecordResult result;
  try {
    result = FHandle->GetRecordBuffer(grmCurrent);
  } catch (...) {
    FHandle->SetCurrentRecordBuffer(saved);
    throw;
  }
  // The caller's buffer is only lent to the cursor; the previous one is current again on both ways
  // out.
  FHandle->SetCurrentRecordBuffer(saved);
  return result == grrOK;
}

void TVDBDataSet::InternalFirst() {
  if (FHandle == nullptr) NilPointer(10044);
  FHandle->InternalFirst();
}

void TVDBDataSet::InternalLast() {
  if (FHandle == nullptr) NilPointer(10045);
  FHandle->InternalLast();
}

TRecordBuffer TVDBDataSet::GetActiveRecBuf() {
  if (FHandle == nullptr) return nullptr;
  // The state decides which buffer field access works on. Null means there is no record: GetRecNo
  // then answers -1, while InternalEdit and InternalDelete raise an error.
  switch (GetState()) {
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert: return ActiveBuffer();
    case dsSetKey: return FKeyBuffer;
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return FFilterBuffer;
    default: return nullptr;
  }
}

int32_t TVDBDataSet::GetRecordCount() {
  if (!GetActive()) return 0;
  if (FHandle == nullptr) NilPointer(10056);
  return FitInteger(FHandle->GetRecordCount());
}

int32_t TVDBDataSet::GetRecNo() {
  if (FHandle == nullptr) NilPointer(10043);
  TRecordBuffer buffer = GetActiveRecBuf();
  // A record being inserted has no number yet, and an empty dataset has no record to number.
  if (GetState() == dsInsert || buffer == nullptr) return -1;
  FHandle->SetCurrentRecordBuffer(buffer);
  FHandle->FirstPosition = false;
  FHandle->LastPosition = false;
  FHandle->CurrentRecordID = ReadRecordID(buffer + FHandle->GetBookmarkOffset());
  if (NamesUnstoredRecord(buffer)) return -1;
  return FitInteger(FHandle->GetRecNo());
}

void TVDBDataSet::SetRecNo(int32_t value) {
  if (FHandle == nullptr) NilPointer(10042);
  // Record numbers start at 1, so 0 is refused as well.
  if (value <= 0) throw EVDBException(11622, u"Invalid value = %d for SetRecNo", {value});
  DoBeforeScroll();
  FHandle->SetRecNo(value);
  // Nothing is deleted here. The mark makes the first fetch of Resync keep the position just set
  // instead of returning to the record of the old buffer.
  FDeleteRecordFlag = true;
  Resync(TResyncMode::rmCenter);
  DoAfterScroll();
}

bool TVDBDataSet::GetIsIndexField(TField* field) {
  const int32_t fieldNo = field->GetFieldNo();
  for (uint16_t n : FIndexFieldMap)
    if (n == fieldNo) return true;
  return false;
}

void TVDBDataSet::InternalRefresh() {
  // Marks left by an earlier post or delete would make the next fetch rely on a buffer or position
  // from before the refresh.
  FDeleteRecordFlag = false;
  FInsertOrEditComplete = false;
  if (!GetActive()) return;
  DataEvent(deDataSetChange, 0);
  FHandle->InternalRefresh();
}

// ---- Record events ----------------------------------------------------------------------------------

bool TVDBDataSet::IsBeforeInsertRecordAssigned() const {
  // The posting and deleting methods ask these questions before they capture field values, so
  // without handlers that work is saved. A dataset without a database has no handlers.
  return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeInsertRecord);
}
bool TVDBDataSet::IsAfterInsertRecordAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterInsertRecord);
}
bool TVDBDataSet::IsBeforeUpdateRecordAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeUpdateRecord);
}
bool TVDBDataSet::IsAfterUpdateRecordAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterUpdateRecord);
}
bool TVDBDataSet::IsBeforeDeleteRecordAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeDeleteRecord);
}
bool TVDBDataSet::IsAfterDeleteRecordAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterDeleteRecord);
}
bool TVDBDataSet::IsBeforeExecuteSQLAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeExecuteSQL);
}
bool TVDBDataSet::IsAfterExecuteSQLAssigned() const {
  return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterExecuteSQL);
}

String TVDBDataSet::EventTableName() const { return FHandle != nullptr ? FHandle->GetTableName() : u"Unknown table"; }

void TVDBDataSet::CaptureFieldValues(TVDBArrayOfTVDBVariant& values, bool copy) {
  const auto count = static_cast<int32_t>(values.size());
  for (int32_t i = 0; i < count; ++i) GetFieldValue(*values[static_cast<size_t>(i)], i, true, copy);
  // Reset after each capture, so finding it true later means a handler has changed values since,
  // and PostThroughCursor captures them again.
  FValuesChangedByEventHandler = false;
}

void TVDBDataSet::ClearCapturedValues() {
  // Empties the values but keeps the slots, which the next capture needs.
  for (auto& v : FOldFieldValues) v->Clear(bftUnknown);
  for (auto& v : FNewFieldValues) v->Clear(bftUnknown);
}

// ---- Editing ----------------------------------------------------------------------------------------

void TVDBDataSet::InternalInsert() {
  // Does nothing on a read-only dataset; the refusal comes from InternalPost, with error 10032.
  if (!FReadOnly && FHandle != nullptr) FHandle->InternalInsert();
}

void TVDBDataSet::InternalEdit() {
  if (FReadOnly) return;
  if (FHandle == nullptr) NilPointer(10065);
  TRecordBuffer active = GetActiveRecBuf();
  if (active == nullptr) NilPointer(10067);
  try {
    FHandle->InternalEdit();
  } catch (const platform::Exception& e) {
    Error(u"Error editing record: " + e.Message());
  }
  if (FHandle->GetErrorCode() == 0) {
    if (FEditRecordBuffer != nullptr) {
      void* p = FEditRecordBuffer;
      FHandle->FreeRecordBuffer(p);
    }
    FEditRecordBuffer = static_cast<uint8_t*>(FHandle->AllocateRecordBuffer());
    // Keeps the record as it was before editing. InternalPost hands this copy to the cursor, and
    // cancelling or a successful update releases it.
    std::memcpy(FEditRecordBuffer, active, static_cast<size_t>(FHandle->GetRecordSize()));
    if (IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned()) {
      // The old values are copies: the active buffer changes while the record is edited.
      FHandle->SetCurrentRecordBuffer(active);
      CaptureFieldValues(FOldFieldValues, true);
    }
  } else if (FHandle->GetErrorCode() == -9) {
    Error(u"Cannot update record in temporary mode");
  }
}

// Common part of posting and adding. The caller must have made the record's buffer the cursor's
// current one, and it must clear the captured values afterwards, also when this raises.
void TVDBDataSet::PostThroughCursor(bool isInsert, bool addRecord) {
  const bool eventsAssigned = isInsert ? IsBeforeInsertRecordAssigned() || IsAfterInsertRecordAssigned()
                                       : IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned();
  if (eventsAssigned) CaptureFieldValues(FNewFieldValues, false);
  const String tableName = EventTableName();
  bool abort = false;
  if (isInsert && IsBeforeInsertRecordAssigned()) {
    FDatabase->DoBeforeInsertRecord(FLogComponent, tableName, FNewFieldValues, abort);
    // Error raises, so a blocked record does not reach the cursor. The same holds for the update
    // below.
    if (abort) Error(u"Insert record is blocked by database event");
  } else if (!isInsert && IsBeforeUpdateRecordAssigned()) {
    FDatabase->DoBeforeUpdateRecord(FLogComponent, tableName, FOldFieldValues, FNewFieldValues, abort);
    if (abort) Error(u"Update record is blocked by database event");
  }
  try {
    FHandle->InternalPost(isInsert);
  } catch (const platform::Exception& e) {
    Error(String(isInsert ? u"Error inserting record: " : u"Error updating record: ") + e.Message());
  }
  const int32_t code = FHandle->GetErrorCode();
  // Released only after a successful update. After a failure the record is still being edited, and
  // a second attempt needs the copy again.
  if (!isInsert && code == 0 && FEditRecordBuffer != nullptr) {
    void* p = FEditRecordBuffer;
    FHandle->FreeRecordBuffer(p);
    FEditRecordBuffer = nullptr;
  }
  if (addRecord && code == -1)
    Error(platform::Format(u"Error adding record, table name = %s, InMemory = %s, Temporary = %s",
                           {FHandle->GetTableName(), FHandle->GetInMemory() ? u"True" : u"False",
                            FHandle->GetTemporary() ? u"True" : u"False"}));
  if (code != 0) Error(FHandle->GetErrorMessage());
  // Set only once the cursor has accepted the record; GetRecord may then take it from the buffer.
  FInsertOrEditComplete = true;
  if (isInsert && IsAfterInsertRecordAssigned()) {
    // The after event should show what was stored, so values changed by a handler are captured
    // once more.
    if (FValuesChangedByEventHandler) CaptureFieldValues(FNewFieldValues, false);
    FDatabase->DoAfterInsertRecord(FLogComponent, tableName, FNewFieldValues);
  } else if (!isInsert && IsAfterUpdateRecordAssigned()) {
    if (FValuesChangedByEventHandler) CaptureFieldValues(FNewFieldValues, false);
    FDatabase->DoAfterUpdateRecord(FLogComponent, tableName, FOldFieldValues, FNewFieldValues);
  }
}

void TVDBDataSet::InternalPost() {
  if (!GetActive()) throw EVDBException(10029, kNotOpened);
  if (GetState() != dsInsert && GetState() != dsEdit) throw EVDBException(10030, kNotInsertOrEdit);
  if (FReadOnly) throw EVDBException(10032, kReadOnly);
  if (FHandle == nullptr) NilPointer(10048);
  const bool isInsert = GetState() == dsInsert;
  FHandle->SetCurrentRecordBuffer(ActiveBuffer());
  // Only an update has an earlier version of the record to give to the cursor.
  if (!isInsert) FHandle->SetEditRecordBuffer(FEditRecordBuffer);
  try {
    PostThroughCursor(isInsert, false);
  } catch (...) {
    ClearCapturedValues();
    throw;
  }
  ClearCapturedValues();
}

// Unlike InternalPost it writes the buffer it is given, not the active one, and accepts the insert
// state only. The append argument has no effect.
void TVDBDataSet::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  if (!GetActive()) throw EVDBException(10075, kNotOpened);
  if (GetState() != dsInsert) throw EVDBException(10076, kNotInsertOrEdit);
  if (FReadOnly) throw EVDBException(10077, kReadOnly);
  if (FHandle == nullptr) NilPointer(10078);
  FHandle->SetCurrentRecordBuffer(buffer);
  try {
    PostThroughCursor(true, true);
  } catch (...) {
    ClearCapturedValues();
    throw;
  }
  ClearCapturedValues();
}

void TVDBDataSet::InternalCancel() {
  if (GetState() == dsEdit && (IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned()))
    ClearCapturedValues();
  if (FHandle == nullptr) NilPointer(10066);
  if (FEditRecordBuffer != nullptr) {
    void* p = FEditRecordBuffer;
    FHandle->FreeRecordBuffer(p);
    FEditRecordBuffer = nullptr;
  }
  // Relies on the state still being edit or insert, because both GetActiveRecBuf and the argument
  // of the next call are derived from it.
  FHandle->SetCurrentRecordBuffer(GetActiveRecBuf());
  FHandle->InternalCancel(GetState() == dsInsert);
}

void TVDBDataSet::InternalDelete() {
  if (!GetActive()) throw EVDBException(10068, kNotOpened);
  if (FReadOnly) throw EVDBException(10069, kReadOnly);
  if (FHandle == nullptr) NilPointer(10070);
  TRecordBuffer active = GetActiveRecBuf();
  if (active == nullptr) NilPointer(10071);
  if (GetState() == dsEdit) Cancel();
  FHandle->SetCurrentRecordBuffer(active);
  // Gathered in one closure so that a single try block clears the captured values, whichever step
  // fails.
  auto body = [&] {
    if (IsBeforeDeleteRecordAssigned() || IsAfterDeleteRecordAssigned()) CaptureFieldValues(FOldFieldValues, false);
    const String tableName = EventTableName();
    if (IsBeforeDeleteRecordAssigned()) {
      bool abort = false;
      FDatabase->DoBeforeDeleteRecord(FLogComponent, tableName, FOldFieldValues, abort);
      if (abort) Error(u"Delete record is blocked by database event");
    }
    // Set again because an event handler may have led the cursor to another buffer.
    FHandle->SetCurrentRecordBuffer(active);
    try {
      FHandle->InternalDelete();
    } catch (const platform::Exception& e) {
      Error(u"Error deleting record: " + e.Message());
    }
    switch (FHandle->GetErrorCode()) {
      case 0:
        // Tells the next GetRecord to go on from the cursor's position, since the active buffer
        // still names the deleted record.
        FDeleteRecordFlag = true;
        if (IsAfterDeleteRecordAssigned()) FDatabase->DoAfterDeleteRecord(FLogComponent, tableName, FOldFieldValues);
        break;
      // Error does not return, so this case cannot run on into the next one.
      case -10: Error(u"Cannot delete record in temporary mode");
      case -3: Error(u"Error deleting record: " + FHandle->GetErrorMessage());
      default: break;
    }
  };
  try {
    body();
  } catch (...) {
    ClearCapturedValues();
    throw;
  }
  ClearCapturedValues();
}

}  // namespace vdb
