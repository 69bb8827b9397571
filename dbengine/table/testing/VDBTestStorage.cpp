/*
 * Keeps tables, records and indexes in process memory behind the engine's table, index, session
 * and cursor interfaces. A record lives in a numbered slot, and that slot number, carried as the
 * PageNo of a record ID, links cursor, record store and index entries. A cursor's Post goes to the
 * table, which checks constraints, stores the record and then updates the indexes. Index entries
 * belong to a store in the table, keyed by index ID, so an index object can go and a later one can
 * pick them up. Build has to create the managers in a fixed order before a table can be used.
 */
#include "dbengine/table/testing/VDBTestStorage.h"

#include <cstring>
#include <iterator>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/table/locking/VDBTableLockManager.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"
#include "platform/Collation.h"

namespace vdb {

// ---- Record manager ----

bool TVDBTestRecordManager::Live(int32_t slot) const {
  // False for a negative slot, one past the end and a deleted one, so the other methods need no
  // range checks of their own.
  return slot >= 0 && slot < SlotCount() && FLive[static_cast<size_t>(slot)];
}

const uint8_t* TVDBTestRecordManager::Record(int32_t slot) const {
  return Live(slot) ? FRecords[static_cast<size_t>(slot)].data() : nullptr;
}

void TVDBTestRecordManager::Empty(int32_t) {
  // Slot numbers start again from 0 after this, so a record ID kept from before may later match a
  // different record.
  FRecords.clear();
  FLive.clear();
  FRecordCount = 0;
}

bool TVDBTestRecordManager::AddRecord(void* recordBuffer, TVDBRecordID& recordID, int32_t) {
  const auto* p = static_cast<const uint8_t*>(recordBuffer);
  // New records go at the end and deleted slots are not reused, so an ID cannot pass to another
  // record until Empty is called.
  FRecords.emplace_back(p, p + FRecordBufferSize);
  FLive.push_back(true);
  // Taken after the append: the third record added gets {2, 0}.
  recordID = {SlotCount() - 1, 0};
  ++FRecordCount;
  return true;
}

bool TVDBTestRecordManager::UpdateRecord(void* recordBuffer, const TVDBRecordID& recordID, int32_t) {
  if (!Live(recordID.PageNo)) return false;
  std::memcpy(FRecords[static_cast<size_t>(recordID.PageNo)].data(), recordBuffer, static_cast<size_t>(FRecordBufferSize));
  return true;
}

bool TVDBTestRecordManager::DeleteRecord(TVDBRecordID& recordID, int32_t) {
  if (!Live(recordID.PageNo)) return false;
  // Only the flag changes. The slot stays in place, so later records keep their IDs and navigation
  // can still step on from a deleted position.
  FLive[static_cast<size_t>(recordID.PageNo)] = false;
  --FRecordCount;
  return true;
}

bool TVDBTestRecordManager::IsRecordExists(TVDBRecordID& recordID, int32_t) { return Live(recordID.PageNo); }

// Moves relative to info and reports through GetRecordResult. The error, end and start exits leave
// the position and buffer in info untouched.
void TVDBTestRecordManager::GetRecordBuffer(TVDBNavigationInfo& info) {
  ++FReadCount;
  int32_t slot = info.RecordID.PageNo;
  switch (info.GetRecordMode) {
    case grmCurrent:
      // Before-first and after-last are places between records, so there is no current record to
      // read there.
      if (info.FirstPosition || info.LastPosition || !Live(slot)) {
        info.GetRecordResult = grrError;
        return;
      }
      break;
    case grmNext:
      // Before-first starts the search at slot 0 and after-last starts it past the end. With slot
      // 1 deleted, going on from slot 0 lands on slot 2.
      slot = info.FirstPosition ? 0 : (info.LastPosition ? SlotCount() : slot + 1);
      while (slot < SlotCount() && !Live(slot)) ++slot;
      if (slot >= SlotCount()) {
        info.GetRecordResult = grrEOF;
        return;
      }
      break;
    case grmPrior:
      // Mirror of the forward case: after-last starts at the highest slot, and before-first gives
      // -1, which ends as grrBOF.
      slot = info.LastPosition ? SlotCount() - 1 : (info.FirstPosition ? -1 : slot - 1);
      while (slot >= 0 && !Live(slot)) --slot;
      if (slot < 0) {
        info.GetRecordResult = grrBOF;
        return;
      }
      break;
  }
  info.RecordID = {slot, 0};
  info.FirstPosition = info.LastPosition = false;
  // With a null buffer the call moves the position without copying data.
  if (info.RecordBuffer != nullptr)
    std::memcpy(info.RecordBuffer, FRecords[static_cast<size_t>(slot)].data(), static_cast<size_t>(FRecordBufferSize));
  info.GetRecordResult = grrOK;
}

int64_t TVDBTestRecordManager::GetApproximateRecNo(const TVDBRecordID& recordID, int32_t) {
  // Deleted slots are counted too, which makes the number approximate: slot 2 gives 3 even when
  // slot 0 is gone.
  return int64_t{recordID.PageNo} + 1;
}

// ---- Key order ----

TVDBTestKeyOrder::TVDBTestKeyOrder(const TVDBFieldDefs* fieldDefs, const TVDBIndexDef* indexDef) {
  // Resolves column names to fields once. The stored Field pointers refer into fieldDefs, which
  // must outlive this object.
  for (int32_t i = 0; i < indexDef->GetColumnCount(); ++i) {
    const TVDBIndexColumn* column = indexDef->GetIndexColumn(i);
    const int32_t fieldNo = fieldDefs->GetDefNumberByName(column->GetFieldName());
    if (fieldNo < 0) RaiseVDBError(20018, 63972);
    FColumns.push_back({fieldDefs->GetDef(fieldNo), fieldNo, column->GetDescending(), column->GetCaseInsensitive()});
  }
}

namespace {

template <typename T>
int32_t Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Orders two values that are both known to be non-null. Direction is left to Compare, which also
// deals with nulls.
int32_t CompareField(const TVDBFieldDef& f, const uint8_t* a, const uint8_t* b, bool caseInsensitive) {
  const int32_t size = f.GetMemoryDataSize();
  switch (f.GetBaseFieldType()) {
    case bftChar: case bftVarchar:
      // The length stops at the first zero byte or at the field size, so a value that fills its
      // field without a terminator is not read past its end.
      return platform::CollateAnsi(std::string_view(reinterpret_cast<const char*>(a), strnlen(reinterpret_cast<const char*>(a), static_cast<size_t>(size))),
                                   std::string_view(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), static_cast<size_t>(size))),
                                   caseInsensitive);
    case bftWideChar: case bftWideVarchar: {
      auto text = [size](const uint8_t* p) {
        String s;
        // Reads whole two-byte units only. With size 7, i takes 0, 2 and 4, and the odd last byte
        // is ignored.
        for (int32_t i = 0; i + 1 < size; i += 2) {
          const char16_t c = static_cast<char16_t>(platform::GetLE16(p + i));
          if (c == 0) break;
          s.push_back(c);
        }
        return s;
      };
      return platform::CollateWide(text(a), text(b), caseInsensitive);
    }
    // The casts restore the sign: byte 0xFF sorts as -1 here but as 255 in the unsigned case
    // below.
    case bftSignedInt8: return Order(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
    case bftSignedInt16: return Order(static_cast<int16_t>(platform::GetLE16(a)), static_cast<int16_t>(platform::GetLE16(b)));
    case bftSignedInt32: case bftDate: case bftTime:
      return Order(static_cast<int32_t>(platform::GetLE32(a)), static_cast<int32_t>(platform::GetLE32(b)));
    case bftSignedInt64: return Order(static_cast<int64_t>(platform::GetLE64(a)), static_cast<int64_t>(platform::GetLE64(b)));
    case bftUnsignedInt8: return Order(a[0], b[0]);
    case bftUnsignedInt16: return Order(platform::GetLE16(a), platform::GetLE16(b));
    case bftUnsignedInt32: return Order(platform::GetLE32(a), platform::GetLE32(b));
    case bftDouble: case bftCurrency: {
      double x, y;
      // Copying avoids reading a double from an address that may not be aligned for one.
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return Order(x, y);
    }
    default: {
      // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 like the other
      // cases.
      const int r = std::memcmp(a, b, static_cast<size_t>(size));
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
  }
}

}  // namespace

int32_t TVDBTestKeyOrder::Compare(const uint8_t* a, const uint8_t* b, int32_t columnCount) const {
  // A smaller columnCount compares only the leading columns, and 0 makes any two records equal.
  const int32_t n = std::min(columnCount, static_cast<int32_t>(FColumns.size()));
  for (int32_t i = 0; i < n; ++i) {
    const Column& c = FColumns[static_cast<size_t>(i)];
    const bool nullA = IsNullBitSet(a, c.FieldNo), nullB = IsNullBitSet(b, c.FieldNo);
    int32_t r;
    // Null sorts below every value and two nulls are equal. In a descending column the result is
    // negated, so null against 5 turns from -1 into 1 and nulls come last.
    if (nullA || nullB)
      r = nullA == nullB ? 0 : (nullA ? -1 : 1);
    else
      r = CompareField(*c.Field, a + c.Field->GetMemoryOffset(), b + c.Field->GetMemoryOffset(), c.CaseInsensitive);
    if (r != 0) return c.Descending ? -r : r;
  }
  return 0;
}

// One null column is enough. The uniqueness checks use this to exempt such records, because
// Compare by itself would treat two nulls as equal.
bool TVDBTestKeyOrder::HasNull(const uint8_t* record) const {
  for (const Column& c : FColumns)
    if (IsNullBitSet(record, c.FieldNo)) return true;
  return false;
}

// ---- Index ----

TVDBTestIndex::TVDBTestIndex(TVDBBaseIndexManager* indexManager) : TVDBIndex(indexManager) {}

// The cast holds because these index objects are made by TVDBTestTableData::CreateIndexObject.
TVDBTestTableData* TVDBTestIndex::Table() const { return static_cast<TVDBTestTableData*>(LTableData); }

// Needs FIndexDef, so the create and open methods run the base class step first. The entries come
// from the table's store, which means that ones left by an earlier index object with the same ID
// are found again.
void TVDBTestIndex::Attach() {
  FOrder = std::make_unique<TVDBTestKeyOrder>(&LTableData->GetFieldManager()->GetFieldDefs(), FIndexDef.get());
  FEntries = Table()->IndexEntries(FIndexDef->GetObjectID(), *FOrder);
}

// A key is the whole record image, not the packed columns, so the field offsets and null bits used
// by Compare are valid for keys as well.
std::vector<uint8_t> TVDBTestIndex::KeyOf(const void* recordBuffer) const {
  const auto* p = static_cast<const uint8_t*>(recordBuffer);
  return std::vector<uint8_t>(p, p + LTableData->GetMemoryRecordSize());
}

// Builds the index from the records already stored, in slot order.
void TVDBTestIndex::CreateIndex(TVDBCursor* cursor, const TVDBIndexDef& indexDef) {
  TVDBIndex::CreateIndex(cursor, indexDef);
  FIndexDef->SetRootPageNo(0);
  Attach();
  // The table may still hold entries under this index ID, and they would mix with the new ones.
  FEntries->Entries.clear();
  const TVDBTestRecordManager* records = Table()->TestRecords();
  for (int32_t slot = 0; slot < records->SlotCount(); ++slot) {
    const uint8_t* record = records->Record(slot);
    if (record == nullptr) continue;
    std::vector<uint8_t> key = KeyOf(record);
    // Tested before the entry is added, so a key meets only those of earlier slots. With values 5,
    // null, null, 5 the nulls pass and the second 5 raises the error.
    if (FIndexDef->GetUnique() && !FOrder->HasNull(record) && FEntries->Entries.count(key) != 0)
      RaiseVDBError(30320, 63925, {FIndexDef->GetName()});
    FEntries->Entries.emplace(std::move(key), TVDBRecordID{slot, 0});
  }
}

// Unlike the cursor form, this one reads no stored records: the index starts empty.
void TVDBTestIndex::CreateIndex(int32_t sessionID, int32_t pageNo, const TVDBIndexDef& indexDef) {
  TVDBIndex::CreateIndex(sessionID, pageNo, indexDef);
  FIndexDef->SetRootPageNo(pageNo);
  Attach();
  FEntries->Entries.clear();
}

// Nothing is cleared here, so entries already in the table's store are kept.
void TVDBTestIndex::OpenIndex(const TVDBIndexDef& indexDef) {
  TVDBIndex::OpenIndex(indexDef);
  Attach();
}

void TVDBTestIndex::DropIndex(int32_t, bool emptyOnly) {
  // Clearing comes first because this object still shares the entries after the table has dropped
  // its own reference.
  FEntries->Entries.clear();
  if (!emptyOnly) Table()->DropIndexEntries(FIndexDef->GetObjectID());
}

// Finds the neighbouring entry in key order, then has the table read the record that entry points
// to.
void TVDBTestIndex::GetRecordBuffer(int32_t, TVDBNavigationInfo& info) {
  auto& entries = FEntries->Entries;
  auto it = entries.end();
  if (info.FirstPosition || info.LastPosition) {
    const bool forward = info.GetRecordMode == grmNext;
    // Covers the starts that have nowhere to go. Next from after-last has forward and LastPosition
    // both true and gives grrEOF; prior from before-first has both false and gives grrBOF.
    if (info.GetRecordMode == grmCurrent || forward == info.LastPosition || entries.empty()) {
      info.GetRecordResult = info.GetRecordMode == grmCurrent ? grrError : (forward ? grrEOF : grrBOF);
      return;
    }
    it = forward ? entries.begin() : std::prev(entries.end());
  } else {
    // info carries a record ID and no key, so the current entry is found by scanning them all. The
    // cost of a step grows with the size of the index.
    for (auto e = entries.begin(); e != entries.end(); ++e)
      if (e->second.PageNo == info.RecordID.PageNo && e->second.PageItemNo == info.RecordID.PageItemNo) it = e;
    if (it == entries.end()) {
      info.GetRecordResult = grrError;
      return;
    }
    // The increment runs only for grmNext, because && skips it in the other modes.
    if (info.GetRecordMode == grmNext && ++it == entries.end()) {
      info.GetRecordResult = grrEOF;
      return;
    }
    if (info.GetRecordMode == grmPrior) {
      if (it == entries.begin()) {
        info.GetRecordResult = grrBOF;
        return;
      }
      --it;
    }
  }
  // The read works on a copy, so a failed read leaves the caller's position alone. The buffer
  // pointer is copied with it, so the data still lands in the caller's buffer.
  TVDBNavigationInfo read = info;
  read.GetRecordMode = grmCurrent;
  read.FirstPosition = read.LastPosition = false;
  read.RecordID = it->second;
  LTableData->ReadStoredRecord(read);
  info.GetRecordResult = read.GetRecordResult;
  if (read.GetRecordResult == grrOK) {
    info.RecordID = it->second;
    info.FirstPosition = info.LastPosition = false;
  }
}

int32_t TVDBTestIndex::CompareRecordBuffersByIndex(const void* buffer1, const void* buffer2, int32_t indexFieldCount) {
  // A field count of 0 means all columns of the index.
  return FOrder->Compare(static_cast<const uint8_t*>(buffer1), static_cast<const uint8_t*>(buffer2),
                         indexFieldCount == 0 ? FIndexDef->GetColumnCount() : indexFieldCount);
}

bool TVDBTestIndex::CanInsertRecord(int32_t, const void* recordBuffer) {
  const auto* record = static_cast<const uint8_t*>(recordBuffer);
  if (!FIndexDef->GetUnique() && !FIndexDef->GetPrimary()) return true;
  // A record with a null in any index column never counts as a duplicate.
  if (FOrder->HasNull(record)) return true;
  return FEntries->Entries.count(KeyOf(record)) == 0;
}

// An unchanged key is accepted at once. Otherwise a record keeping key 5 would be refused because
// of its own entry.
bool TVDBTestIndex::CanUpdateRecord(int32_t sessionID, const void* oldRecordBuffer, const void* newRecordBuffer) {
  if (FOrder->Compare(static_cast<const uint8_t*>(oldRecordBuffer), static_cast<const uint8_t*>(newRecordBuffer),
                      FIndexDef->GetColumnCount()) == 0)
    return true;
  return CanInsertRecord(sessionID, newRecordBuffer);
}

// Searches by record ID instead of key, since on an update the cursor's buffer already holds the
// new values. An unknown ID changes nothing.
void TVDBTestIndex::Erase(const TVDBRecordID& recordID) {
  for (auto it = FEntries->Entries.begin(); it != FEntries->Entries.end(); ++it) {
    if (it->second.PageNo == recordID.PageNo && it->second.PageItemNo == recordID.PageItemNo) {
      FEntries->Entries.erase(it);
      return;
    }
  }
}

void TVDBTestIndex::InsertRecord(TVDBCursor* cursor) {
  // CurrentRecordID must already name the stored record, which is why the table sets it before
  // calling the indexes.
  FEntries->Entries.emplace(KeyOf(cursor->GetCurrentRecordBuffer()), cursor->CurrentRecordID);
}

void TVDBTestIndex::DeleteRecord(TVDBCursor* cursor) { Erase(cursor->CurrentRecordID); }

void TVDBTestIndex::UpdateRecord(TVDBCursor* cursor) {
  // The old entry has to go first. Both carry the same ID, so after an early insert Erase could
  // remove the new entry if it sorted first.
  Erase(cursor->CurrentRecordID);
  InsertRecord(cursor);
}

// ---- Table ----

TVDBTestTableData::TVDBTestTableData(TVDBDatabaseData* databaseData, const String& tableName)
    : TVDBTableData(databaseData) {
  SetTableName(tableName);
}

TVDBTestTableData::~TVDBTestTableData() {
  // The index objects refer to the entries; close them before the store goes.
  FIndexManager.reset();
}

std::unique_ptr<TVDBTestTableData> TVDBTestTableData::Create(TVDBDatabaseData* databaseData, const String& tableName,
                                                             TVDBFieldDefs& fieldDefs, TVDBIndexDefs* indexDefs,
                                                             TVDBConstraintDefs* constraintDefs) {
  auto table = std::make_unique<TVDBTestTableData>(databaseData, tableName);
  Build(*table, fieldDefs, indexDefs, constraintDefs);
  return table;
}

// The order matters: the record size needs the fields, the constraints need the index definitions,
// and creating the indexes needs both fields and record manager, so that comes last.
void TVDBTestTableData::Build(TVDBTestTableData& table, TVDBFieldDefs& fieldDefs, TVDBIndexDefs* indexDefs,
                              TVDBConstraintDefs* constraintDefs) {
  table.CreateSequenceManager();
  table.CreateFieldManager(fieldDefs);
  table.CreateAutoincSequences();
  TVDBIndexDefs noIndexes;
  table.CreateIndexManager(indexDefs != nullptr ? *indexDefs : noIndexes);
  TVDBConstraintDefs noConstraints;
  table.CreateConstraintManager(constraintDefs != nullptr ? *constraintDefs : noConstraints);
  // Taken from the index manager, not from the caller's argument, which may be null.
  TVDBIndexDefs& indexes = table.GetIndexManager()->GetIndexDefs();
  for (int32_t i = 0; i < indexes.GetCount(); ++i)
    table.GetConstraintManager()->AddConstraintFromIndex(*indexes.GetIndexDef(i));
  table.CreateRecordManager();
  table.GetIndexManager()->CreateAllIndexes(1);
}

void TVDBTestTableData::CreateRecordManager() {
  FRecordManager = std::make_unique<TVDBTestRecordManager>();
  // The size is fixed here and governs every later copy, so the fields must be complete by now.
  FRecordManager->SetRecordBufferSize(GetMemoryRecordSize());
}

std::unique_ptr<TVDBIndex> TVDBTestTableData::CreateIndexObject(TVDBBaseIndexManager* indexManager) {
  return std::make_unique<TVDBTestIndex>(indexManager);
}

std::vector<int32_t> TVDBTestTableData::AllocateIndexPages(int32_t, int32_t count) {
  std::vector<int32_t> pages;
  // The numbers come from a running counter, so no two calls return the same page.
  for (int32_t i = 0; i < count; ++i) pages.push_back(FNextPage++);
  return pages;
}

int32_t TVDBTestTableData::CompareRecordID(const TVDBRecordID& a, const TVDBRecordID& b) {
  // The page decides first and the item only breaks ties, so {2, 9} comes before {3, 0}.
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.PageItemNo != b.PageItemNo) return a.PageItemNo < b.PageItemNo ? -1 : 1;
  return 0;
}

std::shared_ptr<TVDBTestIndexEntries> TVDBTestTableData::IndexEntries(int32_t indexID, const TVDBTestKeyOrder& order) {
  auto& slot = FIndexStore[indexID];
  // Created on the first request for an ID. Later requests get the same object, and the order they
  // pass is not used.
  if (slot == nullptr) slot = std::make_shared<TVDBTestIndexEntries>(order);
  return slot;
}

bool TVDBTestTableData::InsertRecord(TVDBCursor*& cursor) {
  TVDBBaseSession* session = cursor->GetSession();
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  // Runs before the checks so that generated values are checked and stored like any others.
  GetFieldManager()->ApplyAutoIncValuesToRecordBuffer(session, record);
  CheckConstraints(cursor, session->GetSessionID(), record, nullptr, true, cursor->CurrentRecordID, false);
  TVDBRecordID id{0, 0};
  if (!FRecordManager->AddRecord(record, id, session->GetSessionID())) return false;
  // The index entries copy this ID, so it must be set between storing the record and updating the
  // indexes.
  cursor->CurrentRecordID = id;
  FIndexManager->InsertRecord(cursor);
  IncTableState(TVDBLastTableOperation::ltoInsert);
  return true;
}

bool TVDBTestTableData::UpdateRecord(TVDBCursor* cursor) {
  const int32_t sessionID = cursor->GetSession()->GetSessionID();
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  CheckConstraints(cursor, sessionID, record, static_cast<const uint8_t*>(cursor->GetEditRecordBuffer()), false,
                   cursor->CurrentRecordID, false);
  // Foreign keys are checked before anything is written, and their actions run only once the
  // record and indexes have been changed.
  CheckForeignKeyActions(cursor, true);
  if (!FRecordManager->UpdateRecord(record, cursor->CurrentRecordID, sessionID)) return false;
  FIndexManager->UpdateRecord(cursor);
  ExecuteForeignKeyActions(cursor, true);
  IncTableState(TVDBLastTableOperation::ltoUpdate);
  return true;
}

bool TVDBTestTableData::DeleteRecord(TVDBCursor* cursor) {
  CheckForeignKeyActions(cursor, false);
  FIndexManager->DeleteRecord(cursor);
  // DeleteRecord takes a reference it could change, so a copy keeps the cursor's own ID as it is.
  TVDBRecordID id = cursor->CurrentRecordID;
  if (!FRecordManager->DeleteRecord(id, cursor->GetSession()->GetSessionID())) return false;
  ExecuteForeignKeyActions(cursor, false);
  IncTableState(TVDBLastTableOperation::ltoDelete);
  return true;
}

// ---- Session ----

TVDBCursor* TVDBTestSession::CreateCursor(const String& tableName, bool) {
  // A cursor can be made only after database data has been attached to the session.
  if (FDatabaseData == nullptr) RaiseAbstractError();
  // The lookup takes a cursor, so this temporary one serves just to carry the table name.
  TVDBCursor probe;
  probe.SetTableName(tableName);
  TVDBTableData* table = FDatabaseData->FindTableData(&probe);
  if (table == nullptr)
    throw EVDBException(10797, u"Table '%s' does not exist", {tableName});
  // The new cursor is not open yet, and the caller has to delete it.
  return new TVDBTestCursor(table, this);
}

// ---- Cursor ----

TVDBTestCursor::TVDBTestCursor(TVDBTableData* tableData, TVDBBaseSession* session) : FTableData(tableData) {
  SetSession(session);
  SetTableName(tableData->GetTableName());
}

TVDBTestCursor::~TVDBTestCursor() {
  // Close passes exceptions on, and one leaving a destructor would end the program.
  try {
    Close();
  } catch (...) {
  }
  if (FRecord != nullptr) FreeRecordBuffer(FRecord);
}

void TVDBTestCursor::UpdateTableDefinitions() { TakeTableRecordLayout(*this, *FTableData); }

void TVDBTestCursor::Open() {
  // Opening an open cursor does nothing, so the table is not told about it twice.
  if (GetIsOpen()) return;
  FTableData->LockCursorList(true);
  try {
    FTableData->OpenTable(this);
  } catch (...) {
    // The lock is released by hand on both paths; without this a failed open would leave the
    // cursor list locked.
    FTableData->UnlockCursorList();
    throw;
  }
  FTableData->UnlockCursorList();
}

void TVDBTestCursor::Close() {
  if (!GetIsOpen()) return;
  // Cleared before the table is called, so if CloseTable throws, the Close in the destructor
  // returns at once instead of trying again.
  SetIsOpen(false);
  FTableData->LockCursorList(true);
  try {
    FTableData->CloseTable(this);
  } catch (...) {
    FTableData->UnlockCursorList();
    throw;
  }
  FTableData->UnlockCursorList();
}

uint8_t* TVDBTestCursor::NewRecord() { return ResetInsertRecordBuffer(*this, FRecord); }

void TVDBTestCursor::SetInt(int32_t fieldNo, int64_t value) {
  FInt.SetAsInt64(value);
  Set(fieldNo, FInt);
}

void TVDBTestCursor::SetText(int32_t fieldNo, const String& value) {
  FText.SetAsWideString(value);
  Set(fieldNo, FText);
}

void TVDBTestCursor::Post() {
  // InsertRecord takes a reference to a cursor pointer, which cannot bind to this directly.
  TVDBCursor* self = this;
  FTableData->InsertRecord(self);
}

// ---- Transactional tables ----

void SetTestLockManager(TVDBAdvancedTableData& table, uint32_t maxWaitLockTime) {
  auto manager = std::make_unique<TVDBTableLockManager>(&table, false);
  manager->SetMaxWaitLockTime(maxWaitLockTime);
  // Ownership of the manager passes to the table.
  table.SetLockManager(std::move(manager));
}

// ---- Definitions ----

TVDBFieldDef* AddTestField(TVDBFieldDefs& defs, const String& name, TVDBAdvancedFieldType type, int32_t size) {
  TVDBFieldDef* field = defs.AddCreated();
  field->SetName(name);
  field->SetFieldDefDataType(type, size);
  // Done after each field, so the offsets are valid whenever the caller stops adding. The size
  // must be set first, as it affects them.
  defs.RecalcFieldOffsets();
  return field;
}

TVDBIndexDef* AddTestIndex(TVDBIndexDefs& defs, const String& name, const std::vector<String>& columns, bool unique,
                           bool primary) {
  TVDBIndexDef* index = defs.AddCreated();
  index->SetName(name);
  // The three lists run in parallel, so two columns need two ASC and two CASE entries.
  index->AssignByNames(columns, std::vector<String>(columns.size(), u"ASC"), std::vector<String>(columns.size(), u"CASE"));
  // A primary index is also marked unique, even when unique is false. The duplicate check in
  // CreateIndex looks at this flag alone.
  index->SetUnique(unique || primary);
  index->SetPrimary(primary);
  return index;
}

}  // namespace vdb
