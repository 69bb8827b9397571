/*
 * Carries out one session's work on one table: it finds or makes the table object, copies that
 * object's definitions into the cursor, and passes reads, changes, searches and locks on to it. A
 * table object must be attached first; without one the record calls end in RaiseAbstractError. The
 * field definitions fix the record layout, and the layout fixes where the bookmark lies in the
 * record buffer. A read leaves the record id in that bookmark, and a later update or delete takes
 * it from there. Filter and range changes switch off the record bitmap, and closing takes things
 * down in a set order: streams, bitmap, table object, filters.
 */
#include "dbengine/access/VDBLocalCursor.h"

#include <cstring>
#include <utility>

#include "dbengine/access/VDBLocalSession.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/expr/VDBFindRecordCache.h"
#include "dbengine/storage/tempdb/VDBTemporaryTableData.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/finding/VDBRecordBitmap.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace vdb {

namespace {

// The spelling is part of the message text that callers get, so a change here changes what they
// see or compare.
const char16_t* const kNilPointer = u"Nil pointer occured";

// Gives true as "-1", not "1", so the text for a failed insert reads for example "InMemory = -1,
// Temporary = 0".
String FlagText(bool value) { return value ? u"-1" : u"0"; }

// A text for Format that shows every "%" of the text itself.
String Literal(const String& text) {
  // Doubles each percent sign, so "50% off" becomes "50%% off" and Format prints it as "50% off"
  // again instead of taking "% " for a placeholder.
  String result;
  for (char16_t c : text) {
    result += c;
    if (c == u'%') result += u'%';
  }
  return result;
}

}  // namespace

TVDBLocalCursor::TVDBLocalCursor() { FMemoryTableAllocBy = 1000; }

// The delegated constructor has finished before this body runs, so if a call in the body throws,
// the destructor still runs for the object.
TVDBLocalCursor::TVDBLocalCursor(TVDBBaseSession* session, const String& tableName, TVDBDatabaseData* database)
    : TVDBLocalCursor() {
  LDatabaseData = database;
  SetSession(session);
  SetTableName(tableName);
}

TVDBLocalCursor::~TVDBLocalCursor() {
  // A destructor must not let an exception out, so errors from closing end here and the buffers
  // below are still freed.
  try {
    CloseTable();
  } catch (...) {
  }
  FreeSavedPosition();
  // CloseTable leaves FRecord allocated, which lets a closed and reopened cursor go on with the
  // same buffer; the destructor is where it ends.
  if (FRecord != nullptr) FreeRecordBuffer(FRecord);
  // CloseTable normally deletes both filters already, and these deletes then meet null pointers.
  // They matter when table->CloseTable threw and CloseTable left before reaching its own deletes.
  delete FFilterExpression;
  FFilterExpression = nullptr;
  delete FSQLFilterExpression;
  FSQLFilterExpression = nullptr;
}

// The database given at construction wins over the session's own. Besides returning it, the call
// may set the cursor's kind, so it must run before FInMemory or FTemporary is read to choose how a
// table is opened.
TVDBDatabaseData& TVDBLocalCursor::SessionDatabase(int32_t nativeCode) {
  TVDBDatabaseData* database = LDatabaseData;
  if (database == nullptr)
    if (auto* session = dynamic_cast<TVDBLocalSession*>(GetSession())) database = session->GetDatabaseData();
  if (database == nullptr) throw EVDBException(nativeCode, kNilPointer);
  // A cursor that names no kind takes its database's: a table of the in-memory or temporary
  // database is never handled as a disk table.
  if (!FInMemory && !FTemporary) {
    // Temporary goes before in-memory: a database that reports both leaves the cursor with
    // FTemporary true and FInMemory false, so the two flags are not both set here.
    FTemporary = database->GetTemporary();
    FInMemory = database->GetInMemory() && !FTemporary;
  }
  return *database;
}

void TVDBLocalCursor::FreeSavedPosition() {
  if (FSavedPosition == nullptr) return;
  FreePosition(FSavedPosition);
  if (FSavedRecordBuffer != nullptr) FreeRecordBuffer(FSavedRecordBuffer);
}

// A dynamic_cast of a null pointer gives null, so a cursor without a table object answers false.
bool TVDBLocalCursor::OnResultTable() const { return dynamic_cast<TVDBTemporaryTableData*>(FTableData) != nullptr; }

// ---- Opening and closing ---------------------------------------------------------------------------

bool TVDBLocalCursor::DefinitionsDiffer(TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                                        TVDBConstraintDefs* constraintDefs) {
  // Compares position by position, so the same fields in another order count as different. With
  // fields A, B in the table and B, A given, the first pair already differs.
  const TVDBFieldDefs& fields = FTableData->GetFieldManager()->GetFieldDefs();
  if (fields.GetCount() != fieldDefs->GetCount()) return true;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TVDBFieldDef& a = *fields.GetDef(i);
    const TVDBFieldDef& b = *fieldDefs->GetDef(i);
    if (a.GetNameCRC() != b.GetNameCRC() || a.GetAdvancedFieldType() != b.GetAdvancedFieldType() ||
        a.GetFieldSize() != b.GetFieldSize())
      return true;
  }
  const int32_t indexCount = indexDefs != nullptr ? indexDefs->GetCount() : 0;
  const TVDBIndexDefs* tableIndexes =
      FTableData->GetIndexManager() != nullptr ? &FTableData->GetIndexManager()->GetIndexDefs() : nullptr;
  if ((tableIndexes != nullptr ? tableIndexes->GetCount() : 0) != indexCount) return true;
  for (int32_t i = 0; i < indexCount; ++i) {
    // tableIndexes cannot be null here: a null list counts as 0, and the count check above lets
    // only equal counts through, so the loop body runs only when the table has indexes.
    const TVDBIndexDef& a = *tableIndexes->GetIndexDef(i);
    const TVDBIndexDef& b = *indexDefs->GetIndexDef(i);
    if (a.GetNameCRC() != b.GetNameCRC() || a.GetColumnCount() != b.GetColumnCount() ||
        a.GetIndexType() != b.GetIndexType() || a.GetPrimary() != b.GetPrimary() || a.GetUnique() != b.GetUnique())
      return true;
  }
  // The table was created with the constraints its primary and unique indexes bring, so these are
  // added to the given ones first. Without that step, unchanged definitions with a primary index
  // would look different by one constraint and cause a needless re-creation.
  TVDBConstraintDefs given;
  WithIndexConstraints(indexDefs, constraintDefs, given);
  const int32_t constraintCount = given.GetCount();
  const TVDBConstraintDefs* tableConstraints = FTableData->GetConstraintManager() != nullptr
                                                   ? &FTableData->GetConstraintManager()->GetConstraintDefs()
                                                   : nullptr;
  if ((tableConstraints != nullptr ? tableConstraints->GetCount() : 0) != constraintCount) return true;
  for (int32_t i = 0; i < constraintCount; ++i) {
    const TVDBConstraintDef& a = *tableConstraints->GetDef(i);
    const TVDBConstraintDef& b = *given.GetDef(i);
    if (a.GetNameCRC() != b.GetNameCRC() || a.GetConstraintType() != b.GetConstraintType()) return true;
  }
  return false;
}

void TVDBLocalCursor::OpenTableByFieldDefs(TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                                           TVDBConstraintDefs* constraintDefs) {
  if (FIsView) return;
  // On an open cursor the call only drops the saved position; the definitions passed in are not
  // looked at.
  if (FIsOpen) {
    FreeSavedPosition();
    return;
  }
  TVDBDatabaseData& database = SessionDatabase(11631);
  FDatabaseData = &database;
  const bool memoryKind = FInMemory || FTemporary;
  // The first try only looks for an existing table object. Whether one was found decides between
  // opening and creating, so making one at once would lose that answer.
  TVDBTableData* table = TakeTableObject(database, false);
  bool made = false;
  const bool haveFields = fieldDefs != nullptr && fieldDefs->GetCount() > 0;
  // Only the in-memory kind is created by opening. A temporary table that does not exist ends in
  // error 12434 below even when field definitions are given, while a disk table goes on and leaves
  // the check to the table object's OpenTable.
  bool createNow = FInMemory && haveFields && table == nullptr;
  if (table == nullptr) {
    if (memoryKind && !createNow && !database.TableExists(GetSession(), FTableName))
      throw EVDBException(12434, u"Table '%s' does not exist", {FTableName});
    table = TakeTableObject(database, true, &made);
    // Another session may have made the object in the meantime: then it opens as found.
    createNow = createNow && made;
    if (createNow) {
      try {
        // Creation has to finish before FTableData is set, so a failure leaves the cursor without
        // a link to the table object that is dropped here.
        CreateThroughTableObject(table, fieldDefs, indexDefs, constraintDefs);
      } catch (...) {
        DropTableObject(table);
        throw;
      }
    }
  }
  FTableData = table;
  try {
    table->OpenTable(this);
  } catch (...) {
    FIsOpen = false;
    // A table object made for this open leaves the database again; a found one stays (a session
    // may keep its table lock there).
    if (made)
      DropTableObject(table);
    else
      ReleaseTableObject(table, false);
    throw;
  }
  // At design time an in-memory table follows changed definitions, but only while it holds no
  // records: closing and creating it again would lose its rows. A table created a moment ago by
  // this call is skipped, since it already has these definitions.
  if (FInMemory && haveFields && FIsDesignMode && !createNow && DefinitionsDiffer(fieldDefs, indexDefs, constraintDefs) &&
      table->GetRecordCount(this, false) <= 0) {
    try {
      table->CloseTable(this);
      FIsOpen = false;
      CreateThroughTableObject(table, fieldDefs, indexDefs, constraintDefs);
      table->OpenTable(this);
    } catch (...) {
      // After a failure here the old table may be closed and the new one half made, so the object
      // is dropped even if it was found and not made by this call.
      FIsOpen = false;
      DropTableObject(table);
      throw;
    }
  }
  FirstPosition = true;
  LastPosition = false;
  FBLOBStreams.Clear();
  FHasBLOBList = true;
  // The bitmap is tied to one table object, so each opening builds a new one; FRecordBitmap is
  // only a plain pointer to it and must be cleared whenever the owner is reset.
  FOwnedRecordBitmap = std::make_unique<TVDBRecordBitmap>(table);
  FRecordBitmap = FOwnedRecordBitmap.get();
  FIsOpen = true;
  FDoNotCloseTableData = false;
}

// Attaches to a table object that is already open and does not call its OpenTable.
// FDoNotCloseTableData records this, so CloseTable will not call the object's CloseTable either.
void TVDBLocalCursor::OpenTable(TVDBTableData* tableData) {
  if (FIsView) return;
  FreeSavedPosition();
  FTableData = tableData;
  FDatabaseData = tableData->GetDatabaseData();
  FirstPosition = true;
  LastPosition = false;
  RefreshIndexAndConstraintDefs();
  FBLOBStreams.Clear();
  FHasBLOBList = true;
  InternalInitFieldDefs();
  FOwnedRecordBitmap = std::make_unique<TVDBRecordBitmap>(tableData);
  FRecordBitmap = FOwnedRecordBitmap.get();
  FIsOpen = true;
  FDoNotCloseTableData = true;
}

void TVDBLocalCursor::InternalInitFieldDefs() {
  if (FTableData == nullptr || FTableData->GetFieldManager() == nullptr) return;
  // The order matters: offsets are computed on the copied definitions, SetRecordLayout reads those
  // offsets, and the visible list is copied last so that it carries them too.
  FFieldDefs->Assign(FTableData->GetFieldManager()->GetFieldDefs());
  FFieldDefs->RecalcFieldOffsets();
  SetRecordLayout();
  // Without a projection, visible field i refers to table field i. While FSettingProjection is
  // true, the visible list chosen earlier has to stay as it is.
  if (!FSettingProjection) {
    FVisibleFieldDefs->Assign(*FFieldDefs);
    for (int32_t i = 0; i < FVisibleFieldDefs->GetCount(); ++i) FVisibleFieldDefs->GetDef(i)->SetFieldNoReference(i);
  }
  if (FTableData->GetConstraintManager() != nullptr)
    FConstraintDefs->Assign(FTableData->GetConstraintManager()->GetConstraintDefs());
}

// Relies on the last definition also lying last in memory, as its end is where the bookmark
// starts. With a last field at offset 20 and 4 bytes long, FBookmarkOffset is 24, FKeyBufferSize
// 30 (up to the end of the 6-byte record id) and FRecordSize 31 (with the flag byte). With no
// fields the earlier layout stays.
void TVDBLocalCursor::SetRecordLayout() {
  const int32_t count = FFieldDefs->GetCount();
  if (count > 0) {
    const TVDBFieldDef& first = *FFieldDefs->GetDef(0);
    const TVDBFieldDef& last = *FFieldDefs->GetDef(count - 1);
    FFieldValuesOffset = first.GetMemoryOffset();
    FBookmarkOffset = last.GetMemoryOffset() + last.GetMemoryDataSize();
    FKeyOffset = FBookmarkOffset;
    FKeyBufferSize = FBookmarkOffset + 6;
    FRecordSize = FBookmarkOffset + CursorBookmarkSize;
    FRecordBufferSize = FRecordSize;
    FCalculatedFieldsOffset = FRecordSize;
  }
}

// Clears a list whose manager the table object does not have, so definitions of an earlier opening
// cannot linger.
void TVDBLocalCursor::RefreshIndexAndConstraintDefs() {
  if (FTableData == nullptr) return;
  if (FTableData->GetIndexManager() != nullptr)
    FIndexDefs->Assign(FTableData->GetIndexManager()->GetIndexDefs());
  else
    FIndexDefs->Clear();
  if (FTableData->GetConstraintManager() != nullptr)
    FConstraintDefs->Assign(FTableData->GetConstraintManager()->GetConstraintDefs());
  else
    FConstraintDefs->Clear();
}

void TVDBLocalCursor::UpdateTableDefinitions() {
  if (!FIsOpen || FTableData == nullptr) return;
  // The stamp before the copies: a change during them leaves an older stamp, never a newer one.
  const uint64_t stamp = FTableData->GetDefinitionStamp();
  // The handed-on copies are moved out at once, so they serve one update at most; if the stamp
  // does not match, they are freed at the end of this call.
  TVDBCursorDefinitions given = std::move(FGivenDefinitions);
  FGivenDefinitions = TVDBCursorDefinitions();
  if (given.Stamp != 0 && given.Stamp == stamp && !FSettingProjection && FTableData->GetFieldManager() != nullptr) {
    // Copies of exactly these definitions, handed on from an earlier cursor.
    FFieldDefs = std::move(given.Fields);
    FVisibleFieldDefs = std::move(given.VisibleFields);
    FIndexDefs = std::move(given.Indexes);
    FConstraintDefs = std::move(given.Constraints);
    // The copies already hold their memory offsets, so only the cursor's own offsets and sizes
    // need setting, without RecalcFieldOffsets.
    SetRecordLayout();
  } else {
    RefreshIndexAndConstraintDefs();
    InternalInitFieldDefs();
  }
  FDefinitionStamp = stamp;
}

TVDBCursorDefinitions TVDBLocalCursor::TakeDefinitions() {
  TVDBCursorDefinitions taken;
  // The stamp has to be worked out before FDefinitionStamp is cleared below. Stamp 0 makes
  // UpdateTableDefinitions of the receiving cursor copy from the table instead.
  taken.Stamp = FIsOpen && !FIsView && !FSettingProjection && !FIsProjectionSet ? FDefinitionStamp : 0;
  // Each list is swapped for an empty object, not for null, because other methods use these
  // pointers without a check.
  taken.Fields = std::exchange(FFieldDefs, std::make_unique<TVDBFieldDefs>());
  taken.VisibleFields = std::exchange(FVisibleFieldDefs, std::make_unique<TVDBFieldDefs>());
  taken.Indexes = std::exchange(FIndexDefs, std::make_unique<TVDBIndexDefs>());
  taken.Constraints = std::exchange(FConstraintDefs, std::make_unique<TVDBConstraintDefs>());
  FDefinitionStamp = 0;
  return taken;
}

void TVDBLocalCursor::GiveDefinitions(TVDBCursorDefinitions definitions) {
  // An incomplete set counts as none: with stamp 0 UpdateTableDefinitions cannot take it and so
  // never moves a null list into the cursor.
  if (definitions.Fields == nullptr || definitions.VisibleFields == nullptr || definitions.Indexes == nullptr ||
      definitions.Constraints == nullptr)
    definitions.Stamp = 0;
  FGivenDefinitions = std::move(definitions);
}

void TVDBLocalCursor::CloseTable() {
  FreeSavedPosition();
  TVDBTableData* table = FTableData;
  const bool wasOpen = FIsOpen;
  // Decided before the table is closed, because a result table frees itself with its last cursor
  // and the dynamic_cast would then read a dead object.
  const bool ownsResultSession = FIsClientCursor && FTemporary && wasOpen && !FDoNotCloseTableData &&
                                 dynamic_cast<TVDBTemporaryTableData*>(table) != nullptr;
  FIsOpen = false;
  if (table != nullptr) {
    FTableData = nullptr;
    // Streams first: they belong to the table's record buffers.
    ClearBLOBStreams(false);
    // The plain pointer is cleared before its owner is reset, so it does not point at a freed
    // bitmap even for a moment.
    FRecordBitmap = nullptr;
    FOwnedRecordBitmap.reset();
    if (wasOpen && !FDoNotCloseTableData) {
      // The cursor lets go of its table object even when closing fails: a disk table object
      // nobody has open then leaves the database object; one whose table lock the session keeps
      // (DoNotUnlockTable) stays with it.
      struct LetGo {
        TVDBLocalCursor& Cursor;
        ~LetGo() { Cursor.FTableHold.Release(Cursor.ReleasesTableLockOnClose()); }
      } letGo{*this};
      table->CloseTable(this);
    }
  }
  // Covers the ways past the block above, such as an opening that failed or a table object the
  // cursor did not close, where the hold would otherwise remain.
  FTableHold.Release(ReleasesTableLockOnClose());
  FRecordBitmap = nullptr;
  FOwnedRecordBitmap.reset();
  // A client cursor owns its session: with the result table it closed itself, the session goes too.
  if (ownsResultSession) {
    delete FSession;
    FSession = nullptr;
  }
  delete FFilterExpression;
  FFilterExpression = nullptr;
  delete FSQLFilterExpression;
  FSQLFilterExpression = nullptr;
  // A projection being set closes and reopens the cursor around its visible list, so the list must
  // outlive this close.
  if (!FSettingProjection) FVisibleFieldDefs->Clear();
  FHasBLOBList = false;
  FBLOBStreams.Clear();
}

TVDBIndexDefs* TVDBLocalCursor::GetIndexDefs() {
  if (FTableData != nullptr && FTableData->GetIndexManager() != nullptr)
    FIndexDefs->Assign(FTableData->GetIndexManager()->GetIndexDefs());
  return FIndexDefs.get();
}

// A missing list goes on as a null pointer and an empty one as an empty vector, so the table
// object can tell "not given" from "given without entries". The vectors a, b and c are locals that
// live until the call returns.
String TVDBLocalCursor::FindIndex(TVDBWideStringList* fieldNames, TVDBWideStringList* directions,
                                  TVDBWideStringList* caseSensitivities) {
  if (FTableData == nullptr) return String();
  auto toVector = [](TVDBWideStringList* list, std::vector<String>& out) -> const std::vector<String>* {
    if (list == nullptr) return nullptr;
    for (int32_t i = 0; i < list->GetCount(); ++i) out.push_back(list->GetStrings(i));
    return &out;
  };
  std::vector<String> a, b, c;
  return FTableData->FindIndex(this, toVector(fieldNames, a), toVector(directions, b), toVector(caseSensitivities, c));
}

// Answers from the table object, so a cursor without one says false even when its own FTemporary
// is set.
bool TVDBLocalCursor::IsTemporaryTable() { return FTableData != nullptr && FTableData->GetTemporary(); }

bool TVDBLocalCursor::IsMemoryTable() { return FTableData != nullptr && FTableData->GetInMemory(); }

// ---- Records ---------------------------------------------------------------------------------------

#define VDB_REQUIRE_TABLE() \
  if (FTableData == nullptr) RaiseAbstractError()

bool TVDBLocalCursor::IsRecordExists() {
  VDB_REQUIRE_TABLE();
  return FTableData->IsRecordExists(this);
}

int64_t TVDBLocalCursor::GetRecordCount() {
  VDB_REQUIRE_TABLE();
  return FTableData->GetRecordCount(this, false);
}

// The bytes are little-endian whatever the machine: PageNo 258 and PageItemNo 5 with flag 0 give
// 02 01 00 00, 05 00, 00. ReadBookmarkRecordID must keep to the same layout.
void TVDBLocalCursor::WriteBookmark(uint8_t flag) {
  auto* bookmark = static_cast<uint8_t*>(FCurrentRecordBuffer) + FBookmarkOffset;
  platform::PutLE32(bookmark, static_cast<uint32_t>(CurrentRecordID.PageNo));
  platform::PutLE16(bookmark + 4, CurrentRecordID.PageItemNo);
  bookmark[6] = flag;
}

// Takes the first 6 bytes and leaves out the flag. The current buffer must hold a record that was
// read before, as its bookmark is not checked.
void TVDBLocalCursor::ReadBookmarkRecordID() {
  const auto* bookmark = static_cast<const uint8_t*>(FCurrentRecordBuffer) + FBookmarkOffset;
  CurrentRecordID.PageNo = static_cast<int32_t>(platform::GetLE32(bookmark));
  CurrentRecordID.PageItemNo = platform::GetLE16(bookmark + 4);
}

TVDBGetRecordResult TVDBLocalCursor::GetRecordBuffer(TVDBGetRecordMode getRecordMode) {
  VDB_REQUIRE_TABLE();
  // A buffer set from outside is used first; the cursor's own is allocated once, on the first read
  // without one, and then kept.
  if (FCurrentRecordBuffer == nullptr) {
    if (FRecord == nullptr) FRecord = AllocateRecordBuffer();
    FCurrentRecordBuffer = FRecord;
  }
  const TVDBGetRecordResult result = FTableData->GetRecordBuffer(this, getRecordMode);
  // Runs only for a record that was really read; on other results the buffer's bookmark is not
  // renewed.
  if (result == grrOK) GetCalcFieldsAndBookMarkData(false);
  return result;
}

void TVDBLocalCursor::SetRecNo(int64_t recNo) {
  VDB_REQUIRE_TABLE();
  FTableData->SetRecNo(this, recNo);
}

int64_t TVDBLocalCursor::GetRecNo() {
  VDB_REQUIRE_TABLE();
  return FTableData->GetRecNo(this);
}

void TVDBLocalCursor::InternalEdit() {
  FErrorCode = 0;
  VDB_REQUIRE_TABLE();
  // Query result tables are read-only through this path: the refusal is a code in FErrorCode, not
  // an exception, so callers have to check it after the call.
  if (OnResultTable()) {
    FErrorCode = -9;
    return;
  }
  FTableData->EditRecord(this);
}

void TVDBLocalCursor::InternalCancel(bool toInsert) {
  FErrorCode = 0;
  VDB_REQUIRE_TABLE();
  if (OnResultTable()) {
    FErrorCode = -11;
    return;
  }
  // Only the write streams go, since their unsaved contents are what is being cancelled; read
  // streams stay open.
  ClearBLOBStreams(true);
  FTableData->CancelRecord(this, toInsert);
}

void TVDBLocalCursor::InternalPost(bool toInsert) {
  FErrorCode = 0;
  FErrorMessage.clear();
  VDB_REQUIRE_TABLE();
  // Drops the write streams without storing them. BLOB values must already be in the record
  // buffer, which is the work of InternalCloseBLOB, or they are missing from the posted record.
  ClearBLOBStreams(true);
  if (toInsert) {
    const String text = u"Error adding record, table name = %s, InMemory = %s, Temporary = %s";
    try {
      TVDBCursor* self = this;
      if (!FTableData->InsertRecord(self)) {
        FErrorCode = -1;
        FErrorMessage = platform::Format(text, {FTableName, FlagText(FInMemory), FlagText(FTemporary)});
      }
    } catch (const platform::Exception& e) {
      // A code of -8, set for a view's check option while the insert ran, is more exact than -1
      // and must survive the catch.
      if (FErrorCode != -8) FErrorCode = -1;
      // The exception's text is appended after formatting, so its own "%" signs stay as they are.
      FErrorMessage = platform::Format(text + u"\r\n" + Literal(e.Message()),
                                       {FTableName, FlagText(FInMemory), FlagText(FTemporary)});
    }
    // Reached after a failed insert as well, as the catch above does not leave the method.
    GetCalcFieldsAndBookMarkData(true);
    return;
  }
  // The id comes from the buffer's bookmark and not from where the cursor stands now, so the
  // record changed is the one this buffer was read from.
  ReadBookmarkRecordID();
  try {
    if (!FTableData->UpdateRecord(this)) {
      FErrorCode = -2;
      FErrorMessage = u"Error updating record: ";
    }
  } catch (const platform::Exception& e) {
    if (FErrorCode != -8) FErrorCode = -2;
    FErrorMessage = u"Error updating record: " + e.Message();
  }
}

void TVDBLocalCursor::InternalDelete() {
  FErrorMessage.clear();
  VDB_REQUIRE_TABLE();
  if (OnResultTable()) {
    FErrorCode = -10;
    return;
  }
  ReadBookmarkRecordID();
  FErrorCode = 0;
  try {
    // A plain refusal gives -3 with an empty message; only an exception adds a text.
    if (!FTableData->DeleteRecord(this)) FErrorCode = -3;
  } catch (const platform::Exception& e) {
    FErrorCode = -3;
    FErrorMessage = e.Message();
  }
}

void TVDBLocalCursor::DeleteVisibleRecords() {
  VDB_REQUIRE_TABLE();
  FTableData->DeleteVisibleRecords(this);
}

void TVDBLocalCursor::UpdateVisibleRecords(TVDBWideStringList& fieldNames, const std::vector<TVDBVariant*>& values,
                                           bool skipFKCheck) {
  VDB_REQUIRE_TABLE();
  FTableData->UpdateVisibleRecords(this, fieldNames, values, skipFKCheck);
}

// ---- Projection, filters, ranges -------------------------------------------------------------------

void TVDBLocalCursor::DisableRecordBitmap() {
  // Whatever changes which records are visible must come through here, since a bitmap built under
  // the old filter or range would go on showing the old set.
  if (FRecordBitmap != nullptr) FRecordBitmap->SetActive(false);
}

void TVDBLocalCursor::ApplyProjection(TVDBWideStringList* fieldNames, TVDBWideStringList* aliases) {
  // A missing list counts as empty, so two null lists pass the length check and end in error
  // 10322.
  const int32_t n1 = fieldNames != nullptr ? fieldNames->GetCount() : 0;
  const int32_t n2 = aliases != nullptr ? aliases->GetCount() : 0;
  if (n1 != n2) throw EVDBException(10321, u"Error - different lists length. L1 = %d, L2 = %d", {n1, n2});
  if (n1 == 0) throw EVDBException(10322, u"No fields were specified while setting projection");
  FDefinitionStamp = 0;  // the visible definitions are no longer the table's
  // Checked before the visible list changes, so a bad name leaves the projection as it was.
  std::vector<int32_t> positions;
  for (int32_t i = 0; i < n1; ++i) {
    const int32_t position = FFieldDefs->GetDefNumberByName(fieldNames->GetStrings(i));
    if (position < 0) throw EVDBException(10323, u"Cannot find field %s", {fieldNames->GetStrings(i)});
    positions.push_back(position);
  }
  FVisibleFieldDefs->Clear();
  for (int32_t i = 0; i < n1; ++i) {
    TVDBFieldDef* copy = FVisibleFieldDefs->AddCreated();
    // Example: with table fields ID, Name, City, a projection on City, ID gives positions 2, 0.
    // Visible field 0 is then a copy of City that refers to table field 2, and visible field 1
    // refers to table field 0.
    copy->Assign(*FFieldDefs->GetDef(positions[static_cast<size_t>(i)]));
    copy->SetFieldNoReference(positions[static_cast<size_t>(i)]);
    // An empty alias keeps the field's own name; the new name is given to the copy only, so
    // FFieldDefs is unchanged.
    if (!aliases->GetStrings(i).empty()) copy->SetName(aliases->GetStrings(i));
  }
}

void TVDBLocalCursor::ActivateFilters(const String& filterText, bool caseInsensitive, bool partialKey) {
  // The old filter goes before the new text is parsed. If parsing throws, the unique_ptr frees the
  // unfinished expression and the cursor is left with no filter of this kind.
  delete FFilterExpression;
  FFilterExpression = nullptr;
  auto expression = std::make_unique<TVDBExpression>(GetSession(), nullptr);
  expression->ParseForFilter(this, filterText, caseInsensitive, partialKey);
  FFilterExpression = expression.release();
  DisableRecordBitmap();
}

void TVDBLocalCursor::DeactivateFilters() {
  // While an SQL filter is set the call changes nothing, so the text filter stays in force too.
  if (FSQLFilterExpression != nullptr) return;
  delete FFilterExpression;
  FFilterExpression = nullptr;
  DisableRecordBitmap();
}

void TVDBLocalCursor::SetSQLFilter(TVDBExpression* filterExpression) {
  if (filterExpression == nullptr) {
    FSQLFilterExpression = nullptr;
    return;
  }
  // Handing in the expression already held must not delete it, as it is used again on the next
  // lines.
  if (FSQLFilterExpression != filterExpression) delete FSQLFilterExpression;
  FSQLFilterExpression = filterExpression;
  filterExpression->AssignCursor(this);
}

void TVDBLocalCursor::ApplyRange(void* startBuffer, void* endBuffer, int32_t startKeyFieldCount,
                                 int32_t endKeyFieldCount, bool startExclusive, bool endExclusive) {
  // Only the pointers are kept, so the caller's buffers must stay alive and unchanged until
  // ResetRange or another ApplyRange.
  FRangeStartBuffer = startBuffer;
  FRangeEndBuffer = endBuffer;
  FRangeStartKeyFieldCount = startKeyFieldCount;
  FRangeEndKeyFieldCount = endKeyFieldCount;
  FRangeStartExclusive = startExclusive;
  FRangeEndExclusive = endExclusive;
  DisableRecordBitmap();
}

void TVDBLocalCursor::ResetRange() {
  // Null buffers are what mark the range as gone; the field counts and exclusive flags keep their
  // old values until the next ApplyRange.
  FRangeStartBuffer = nullptr;
  FRangeEndBuffer = nullptr;
  DisableRecordBitmap();
}

// ---- Search ----------------------------------------------------------------------------------------

bool TVDBLocalCursor::Locate(const String& keyFields, const std::vector<TVDBVariant*>& keyValues, bool caseInsensitive,
                             bool partialKey) {
  VDB_REQUIRE_TABLE();
  if (FCurrentRecordBuffer == nullptr) {
    if (FRecord == nullptr) FRecord = AllocateRecordBuffer();
    FCurrentRecordBuffer = FRecord;
  }
  // The parsed condition comes from the table's cache: parsed once per key list and options.
  TVDBFindRecordCache* cache = FTableData->GetFindRecordCache();
  // Without a cache the condition is parsed for this one call, with the values built in, and freed
  // on return.
  if (cache == nullptr) {
    TVDBExpression expression(GetSession(), nullptr);
    expression.ParseForLocate(this, keyFields, keyValues, caseInsensitive, partialKey);
    const bool found = FTableData->Locate(this, &expression);
    if (found) GetCalcFieldsAndBookMarkData(false);
    return found;
  }
  TVDBFindRecordCacheItem* item = cache->GetCacheItem(this, keyFields, caseInsensitive, partialKey);
  // The destructor hands the item back on each way out, also when SetLocateParams or Locate
  // throws; otherwise it would stay taken from the cache.
  struct PutBack {
    TVDBFindRecordCache* Cache;
    TVDBFindRecordCacheItem* Item;
    ~PutBack() { Cache->PutCacheItem(Item); }
  } putBack{cache, item};
  // A cached expression still carries the values of its last use, so the new ones must be set
  // before the search.
  item->Expression->SetLocateParams(keyValues);
  const bool found = FTableData->Locate(this, item->Expression.get());
  if (found) GetCalcFieldsAndBookMarkData(false);
  return found;
}

bool TVDBLocalCursor::FindKey(TVDBSearchCondition searchCondition) {
  VDB_REQUIRE_TABLE();
  return FTableData->FindKey(this, searchCondition);
}

// ---- Autoinc, state, locks -------------------------------------------------------------------------

int64_t TVDBLocalCursor::LastAutoincValue(int32_t fieldNo) {
  VDB_REQUIRE_TABLE();
  return FTableData->LastAutoincValue(fieldNo, GetSession());
}

void TVDBLocalCursor::SetLastAutoincValue(int64_t value, int32_t fieldNo) {
  VDB_REQUIRE_TABLE();
  FTableData->SetLastAutoincValue(value, fieldNo, this);
}

TVDBTableState TVDBLocalCursor::GetTableState() {
  VDB_REQUIRE_TABLE();
  // Both the cursor and the table object must be of the disk kind before the state is loaded anew;
  // otherwise the state held by the object is the answer.
  if (IsDisk() && !FTableData->GetInMemory() && !FTableData->GetTemporary()) return FTableData->LoadTableState();
  return FTableData->GetTableState();
}

void TVDBLocalCursor::LockTable(bool writeMode) {
  VDB_REQUIRE_TABLE();
  FTableData->LockTable(writeMode, GetSession(), 11892, true);
}

void TVDBLocalCursor::UnlockTable(bool writeMode) {
  VDB_REQUIRE_TABLE();
  FTableData->UnlockTable(writeMode, GetSession(), true);
}

// ---- Helpers ---------------------------------------------------------------------------------------

uint8_t* TVDBLocalCursor::NewRecord() { return ResetInsertRecordBuffer(*this, FRecord); }

void TVDBLocalCursor::SetBLOBBytes(int32_t fieldNo, const void* bytes, int32_t size) {
  VDB_REQUIRE_TABLE();
  // The unique_ptr owns the stream, so it is freed even when writing or storing throws. The stream
  // must be filled before the last call copies its value into the record buffer.
  std::unique_ptr<TVDBStream> stream(FTableData->InternalCreateBlobStream(this, true, fieldNo, bomWrite));
  if (size > 0) stream->WriteBuffer(bytes, size);
  // Marked by hand because size 0 skips the write, and an empty value has to count as a change as
  // well.
  stream->SetModified(true);
  FTableData->WriteBLOBFieldToRecordBuffer(this, fieldNo, stream.get());
}

// Unlike InternalPost, lets exceptions through, leaves FErrorCode and FErrorMessage alone and does
// not drop write streams.
bool TVDBLocalCursor::Post() {
  VDB_REQUIRE_TABLE();
  TVDBCursor* self = this;
  return FTableData->InsertRecord(self);
}

}  // namespace vdb
