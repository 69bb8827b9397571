/*
 * Holds the base behaviour of the object that the cursors of one table share: it builds the field,
 * constraint, index and sequence managers, keeps the list of open cursors, and forwards page
 * requests to the table cache. A table is assembled in order: the sequence manager first, as the
 * field manager is handed a pointer to it, then the fields, then the autoinc sequences, which need
 * both managers and the table name. OpenTable and CloseTable tie the scratch caches to the cursor
 * list. The state counters and the definition stamp tell holders of earlier copies that the table
 * has moved on. Storage classes supply the operations that only raise here.
 */
#include "dbengine/table/tabledata/VDBTableData.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/VDBConst.h"
#include "dbengine/sql/expr/VDBFindRecordCache.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/definitions/VDBTableStateRoutines.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBRecordBufferCache.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBSequenceManager.h"
#include "platform/System.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNoFields = 64169;
constexpr int32_t kMsgBLOBBlockSize = 64196;

// Definition stamps of the process, never handed out twice.
std::atomic<uint64_t> GDefinitionStamps{0};
// fetch_add answers the value before the addition, so the first stamp handed out is 1 and a holder
// may use 0 for "no definitions yet". Relaxed order is enough here because only the uniqueness of
// the number counts.
uint64_t NewDefinitionStamp() { return GDefinitionStamps.fetch_add(1, std::memory_order_relaxed) + 1; }
}  // namespace

TVDBTableData::TVDBTableData(TVDBDatabaseData* databaseData, bool stampModificationDate)
    : FThreadSync(false, this, "Main", "TVDBTableData"),
      FDatabaseData(databaseData),
      FCursorListThreadSync(false, this, "CursorList", "TVDBTableData"),
      FDefinitionStamp(NewDefinitionStamp()) {
  // Without the stamp the date stays at its initial value until a state counter is stepped or
  // SetTableState replaces the whole state.
  if (stampModificationDate) FTableState.LastModificationDate = platform::Now();
  // The page manager is asked of the database object, not of this object's own virtual
  // GetPageManager: during construction that call would run the base version, which raises. With
  // no database object or no page manager FCache stays null, and page operations that go through
  // RequireCache raise.
  TVDBPageManager* pageManager = databaseData != nullptr ? databaseData->GetPageManager() : nullptr;
  if (pageManager != nullptr) FCache = std::make_unique<TVDBTableCache>(pageManager, pageManager->GetCache());
}

// Takes the object apart before it leaves the database object's list. The caches and managers go
// one by one, with the table cache last, so that it still exists while the managers are destroyed.
// Each half has its own try block, so an error while freeing the members does not keep the table
// from being removed from the list.
TVDBTableData::~TVDBTableData() {
  try {
    FRecordBufferCache.reset();
    FreeFindRecordCache();
    FFieldManager.reset();
    FConstraintManager.reset();
    FIndexManager.reset();
    FRecordManager.reset();
    FSequenceManager.reset();
    FCache.reset();
  } catch (...) {
    // A destructor never raises.
  }
  if (FDatabaseData == nullptr) return;
  try {
    // The flag chooses between two removal routines. It has to be set before the object is
    // deleted, as nothing later can change the choice.
    if (FDoNotLockDatabaseData)
      FDatabaseData->InternalRemoveTableData(this);
    else
      FDatabaseData->RemoveTableData(this);
  } catch (...) {
    // A destructor never raises; the database object drops the entry itself when it frees it.
  }
}

void TVDBTableData::SetTableName(const String& name) {
  // Opening cursors set the name they were given; an unchanged name is not written again, as other
  // threads read it (and its CRC) meanwhile.
  if (name == FTableName && !name.empty()) return;
  // An empty name gets here even when the name was already empty, so its CRC is computed as well
  // instead of staying at the initial 0. Name and CRC are two separate writes with no lock taken
  // here.
  FTableName = name;
  FTableNameCRC = HashNameWide(name, true);
}

// ---- State counters ----

void TVDBTableData::IncTableState(TVDBLastTableOperation operation) {
  // Holders compare this number with the one they remember, so equality and not size is what tells
  // a change: after 4294967295 comes 0, which is lower but still newer.
  FTableState.TableState = FTableState.TableState == 0xFFFFFFFFu ? 0 : FTableState.TableState + 1;
  FTableState.LastTableOperation = operation;
  FTableState.LastModificationDate = platform::Now();
}

// The release store pairs with the acquire load in GetDefinitionStamp: a thread that reads this
// stamp also sees what this thread wrote before storing it.
void TVDBTableData::RenewDefinitionStamp() { FDefinitionStamp.store(NewDefinitionStamp(), std::memory_order_release); }

void TVDBTableData::IncTableMetaDataState(TVDBLastTableOperation operation) {
  RenewDefinitionStamp();
  // The counter is one byte wide: 254 steps to 255, and 255 steps to 0. The definition stamp
  // renewed above does not repeat in this way.
  FTableState.TableMetaDataState =
      FTableState.TableMetaDataState == 255 ? 0 : static_cast<uint8_t>(FTableState.TableMetaDataState + 1);
  FTableState.LastModificationDate = platform::Now();
  FTableState.LastTableOperation = operation;
}

uint32_t TVDBTableData::GenerateTableState() { return static_cast<uint32_t>(GenerateRandomState()); }

// Picks eight neighbouring bits of one random number at a place chosen by another. With r1 =
// 0x12345678 and r2 = 36 the shift is 36 & 31 = 4, giving 0x01234567, and the low byte 0x67 is the
// answer. The mask keeps the shift below 32, as a larger shift of a 32-bit value is undefined.
// Shifts above 24 leave fewer than eight bits, so 28 gives at most 15.
uint8_t TVDBTableData::GenerateMetaDataState() {
  const uint32_t r1 = GenerateTableState(), r2 = GenerateTableState();
  return static_cast<uint8_t>((r1 >> (r2 & 31)) & 255);
}

void TVDBTableData::SetTableFailureFlag(bool value, uint8_t flagNo) { SetTableStateFailureFlag(FTableState, value, flagNo); }

// ---- Managers ----

void TVDBTableData::AssignNewObjectIds(TVDBMetaObjectDefs& defs) {
  // The ids are written into the definitions passed in, so the caller's own list changes too. The
  // builders below do this before copying, so that the source already carries its new ids. A
  // database object is required.
  for (int32_t i = 0; i < defs.GetCount(); ++i) defs.GetDef(i)->SetObjectID(FDatabaseData->GetNewObjectId());
}

void TVDBTableData::CreateFieldManager(TVDBFieldDefs& fieldDefs) {
  // The stamp is renewed before the old manager goes, so copies of the old definitions no longer
  // match even when the rebuild raises halfway.
  RenewDefinitionStamp();
  FFieldManager.reset();
  FFieldManager = std::make_unique<TVDBBaseFieldManager>(this, FSequenceManager.get());
  AssignNewObjectIds(fieldDefs);
  TVDBFieldDefs& defs = FFieldManager->GetFieldDefs();
  defs.Assign(fieldDefs);
  // GetMemoryRecordSize and InitCursorRecordLayout read these offsets, so they must be computed
  // before any cursor takes its layout from the table.
  defs.RecalcFieldOffsets();
  FBLOBFieldsPresent = false;
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TVDBFieldDef* field = defs.GetDef(i);
    if (!IsBLOBBaseFieldType(field->GetBaseFieldType())) continue;
    FBLOBFieldsPresent = true;
    // The check runs on the copied definitions, after the new manager is in place: when it raises,
    // the old manager is already gone and the new one stays.
    if (field->GetBLOBBlockSize() == 0) RaiseVDBError(10421, kMsgBLOBBlockSize, {field->GetName()});
  }
}

void TVDBTableData::CreateConstraintManager(TVDBConstraintDefs& constraintDefs) {
  RenewDefinitionStamp();
  FConstraintManager.reset();
  AssignNewObjectIds(constraintDefs);
  FConstraintManager = std::make_unique<TVDBBaseConstraintManager>(this);
  FConstraintManager->GetConstraintDefs().Assign(constraintDefs);
  // Linking and naming work on the manager's own definitions, not on the list the caller passed
  // in.
  FConstraintManager->LinkObjectIds();
  FConstraintManager->FillConstraintAutoNames();
}

void TVDBTableData::CreateIndexManager(TVDBIndexDefs& indexDefs) {
  RenewDefinitionStamp();
  FIndexManager.reset();
  AssignNewObjectIds(indexDefs);
  FIndexManager = std::make_unique<TVDBBaseIndexManager>(this);
  FIndexManager->CreateIndexDefs(indexDefs);
}

void TVDBTableData::CreateSequenceManager() {
  // Sequences held by the previous manager are lost here. A field manager built earlier was given
  // the old pointer, so this has to run before CreateFieldManager.
  FSequenceManager.reset();
  FSequenceManager = std::make_unique<TVDBBaseSequenceManager>(FDatabaseData);
}

void TVDBTableData::CreateAutoincSequences() {
  TVDBFieldDefs& fields = FFieldManager->GetFieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    TVDBFieldDef* field = fields.GetDef(i);
    if (!IsAutoIncAdvancedFieldType(field->GetAdvancedFieldType())) continue;
    auto sequence = std::make_unique<TVDBSequenceDef>();
    // Each sequence joins the list before the next name is generated, so a later field's name is
    // checked against the sequences made for the earlier ones.
    sequence->SetName(FSequenceManager->GenerateSequenceName(true, field->GetName(), FTableName));
    sequence->SetObjectID(FDatabaseData->GetNewObjectId());
    sequence->DataType = field->GetBaseFieldType();
    sequence->MinValue = field->GetAutoincMinValue();
    sequence->MaxValue = field->GetAutoincMaxValue();
    sequence->LastValue = field->GetAutoincInitialValue();
    sequence->Increment = field->GetAutoincIncrement();
    sequence->Cycled = field->GetAutoincCycled();
    // This id is the link from field to sequence that SaveSequencesToStream follows. It is read
    // before the sequence is moved into the list, since the local pointer is empty afterwards.
    field->SetSequenceDefObjectId(sequence->GetObjectID());
    FSequenceManager->GetSequenceDefs().Add(std::move(sequence));
  }
}

void TVDBTableData::LoadSequencesFromStream(TStream& stream) {
  TVDBSequenceDefs& defs = FSequenceManager->GetSequenceDefs();
  defs.Clear();
  uint32_t count = 0;
  // Clearing comes first, so a short read here leaves the manager without sequences. The count is
  // then checked against the smallest size of a definition, 4 + 4 + 1 + 32 + 1 = 42 bytes, before
  // the loop creates anything.
  ReadBufferFromStream(&count, 4, stream, 10218);
  // Every definition takes at least its name length, object id and six fixed fields.
  CheckStreamCount(stream, count, 4 + 4 + 1 + 8 * 4 + 1, 10218);
  for (uint32_t i = 0; i < count; ++i) defs.AddCreated()->LoadFromStream(stream);
}

// Collects first and writes afterwards, so an autoinc field whose sequence id is unknown raises
// 30013 before a byte is written. Fields that share a sequence add it once: three autoinc fields
// of which two share one give a count of 2. A sequence that no autoinc field refers to is not
// written.
void TVDBTableData::SaveSequencesToStream(TStream& stream) {
  TVDBFieldDefs& fields = FFieldManager->GetFieldDefs();
  std::vector<TVDBSequenceDef*> toWrite;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TVDBFieldDef* field = fields.GetDef(i);
    if (!IsAutoIncAdvancedFieldType(field->GetAdvancedFieldType())) continue;
    TVDBSequenceDef* sequence = FSequenceManager->GetSequenceDef(field->GetSequenceDefObjectId());
    if (std::find(toWrite.begin(), toWrite.end(), sequence) == toWrite.end()) toWrite.push_back(sequence);
  }
  WriteU32(stream, static_cast<uint32_t>(toWrite.size()), 10218);
  for (TVDBSequenceDef* sequence : toWrite) sequence->SaveToStream(stream);
}

// Relies on the last definition having the highest offset: a last field at offset 20 with 4 bytes
// gives a record size of 24. A missing field manager counts as having no fields.
int32_t TVDBTableData::GetMemoryRecordSize() {
  const TVDBFieldDefs* fields = FFieldManager != nullptr ? &FFieldManager->GetFieldDefs() : nullptr;
  if (fields == nullptr || fields->GetCount() < 1) RaiseVDBError(10131, kMsgNoFields);
  const TVDBFieldDef* last = fields->GetDef(fields->GetCount() - 1);
  return last->GetMemoryOffset() + last->GetMemoryDataSize();
}

// Reads field 0 directly, so the table must already have a field manager with at least one field.
void TVDBTableData::InitCursorRecordLayout(TVDBCursor* cursor) {
  cursor->SetFieldValuesOffset(FFieldManager->GetFieldDefs().GetDef(0)->GetMemoryOffset());
  cursor->SetRecordSize(GetMemoryRecordSize());
}

// ---- Index objects ----

std::unique_ptr<TVDBIndex> TVDBTableData::CreateIndexObject(TVDBBaseIndexManager* indexManager) {
  // The factory is a replaceable hook and must be set before the first index object is asked for,
  // unless a derived class overrides this method.
  if (!IndexObjectFactory) RaiseAbstractError();
  return IndexObjectFactory(indexManager);
}

std::vector<int32_t> TVDBTableData::AllocateIndexPages(int32_t sessionID, int32_t count) {
  TVDBPageArray pages(0, count > 0 ? count : 1, 1000);
  // The pages are requested as index pages under the current table state and need not be
  // consecutive. Their numbers are then copied out in the order the array holds them, so the
  // caller can pair the first with its first index, and so on.
  AddPages(pages, count, false, sessionID, dbstIndex, FTableState.TableState, true);
  std::vector<int32_t> result;
  for (int32_t i = 0; i < pages.GetCount(); ++i) result.push_back(pages.GetItem(i));
  return result;
}

// ---- Cursors ----

bool TVDBTableData::CheckCannotOpenExclusive(TVDBCursor* cursor) {
  if (cursor == nullptr || !cursor->GetExclusive()) return false;
  // A cursor without a session is compared as -1, so it conflicts with cursors of any session
  // whose id is not -1. Listed cursors without a session are passed over. For session 3, a list of
  // sessions 3 and 3 gives false, and 3 and 5 gives true.
  const int32_t sessionID = cursor->GetSession() != nullptr ? cursor->GetSession()->GetSessionID() : -1;
  TVDBLockGuard guard(FCursorListThreadSync, false);
  for (TVDBCursor* other : FCursorList)
    if (other->GetSession() != nullptr && other->GetSession()->GetSessionID() != sessionID) return true;
  return false;
}

void TVDBTableData::OpenTable(TVDBCursor* cursor) {
  // The caches first, so that a failure leaves the cursor out of the list.
  if (FRecordBufferCache == nullptr) FRecordBufferCache = std::make_unique<TVDBRecordBufferCache>(GetMemoryRecordSize());
  // Each cache is made only when missing, so later cursors share those of the first. The record
  // size given to the buffer cache is the one at that moment and holds until the cache is freed
  // with the last cursor.
  if (FFindRecordCache == nullptr) CreateFindRecordCache();
  FCursorList.push_back(cursor);
  cursor->SetIsOpen(true);
  cursor->UpdateTableDefinitions();
  cursor->SetComment(FComment);
}

void TVDBTableData::CloseTable(TVDBCursor* cursor) {
  const auto it = std::find(FCursorList.begin(), FCursorList.end(), cursor);
  // The cursor leaves the list before its session is checked, so even when 11631 is raised the
  // list no longer points to it.
  if (it != FCursorList.end()) FCursorList.erase(it);
  if (cursor->GetSession() == nullptr) RaiseVDBError(11631, kMsgTblNilPointer);
  // The exclusive flag follows the cursors that stay, with or without indexes: a stale flag would
  // let other sessions work on the table without table locks.
  const int32_t sessionID = cursor->GetSession()->GetSessionID();
  bool exclusive = false, sessionPresent = false;
  for (TVDBCursor* other : FCursorList) {
    if (other->GetSession() == nullptr) continue;
    if (other->GetSession()->GetSessionID() != sessionID) {
      if (other->GetExclusive()) exclusive = true;
    } else {
      sessionPresent = true;
    }
  }
  // The index cache is kept per session, not per cursor. When a session has two cursors here,
  // closing the first keeps its entries for the second, and closing the second clears them.
  if (!sessionPresent && FIndexManager != nullptr && FIndexManager->GetIndexDefs().GetCount() > 0)
    FIndexManager->ClearIndexCache(sessionID);
  FExclusive = exclusive;
  if (FCursorList.empty()) {
    FRecordBufferCache.reset();
    FreeFindRecordCache();
  }
}

// The find-record cache of Locate expressions comes with the expression layer; until then a table
// keeps none.
void TVDBTableData::CreateFindRecordCache() { FFindRecordCache = new TVDBFindRecordCache(this); }

// Setting the pointer to null lets this run again, as the destructor does after the last
// CloseTable, and makes the next OpenTable build a new cache.
void TVDBTableData::FreeFindRecordCache() noexcept {
  delete FFindRecordCache;
  FFindRecordCache = nullptr;
}

int64_t TVDBTableData::InternalGetRecordCount() {
  return FRecordManager != nullptr ? FRecordManager->GetRecordCount() : 0;
}

void TVDBTableData::ReadStoredRecord(TVDBNavigationInfo& navigationInfo) {
  // The flag is copied before each read, so a change made through SetRepair takes effect with the
  // next record read and not only for a new record manager.
  FRecordManager->SetRepair(FRepair);
  FRecordManager->GetRecordBuffer(navigationInfo);
}

bool TVDBTableData::IsRecordExists(TVDBCursor* cursor) {
  // A local copy of the id is passed on, so the call cannot alter the cursor's current position.
  // The cursor must have a session.
  TVDBRecordID id = cursor->CurrentRecordID;
  FRecordManager->SetRepair(FRepair);
  return FRecordManager->IsRecordExists(id, cursor->GetSession()->GetSessionID());
}

// ---- Constraints ----

void TVDBTableData::CheckConstraints(TVDBCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
                                     const uint8_t* oldRecordBuffer, bool toInsert, const TVDBRecordID& currentRecordID,
                                     bool skipFKCheck) {
  if (FConstraintManager != nullptr && !FConstraintManager->GetEmpty())
    FConstraintManager->CheckConstraints(cursor, sessionID, newRecordBuffer, oldRecordBuffer, toInsert,
                                         currentRecordID, skipFKCheck);
}

bool TVDBTableData::IsUniqueConstraintFailed(int32_t sessionID, int32_t indexID, const uint8_t* newRecordBuffer,
                                             const uint8_t* oldRecordBuffer, bool toInsert,
                                             const TVDBRecordID& /*currentRecordID*/) {
  // With no records there is nothing to collide with, so the index is not even opened. A table
  // without a record manager counts as empty too.
  if (InternalGetRecordCount() <= 0) return false;
  TVDBIndex* index = FIndexManager->OpenIndex(indexID);
  // The index answers whether it accepts the record, so the answer is negated. An update also
  // passes the old record, which lets the index tell the record's own key from that of another
  // record.
  return toInsert ? !index->CanInsertRecord(sessionID, newRecordBuffer)
                  : !index->CanUpdateRecord(sessionID, oldRecordBuffer, newRecordBuffer);
}

// ---- Pages ----

TVDBTableCache& TVDBTableData::RequireCache() const {
  // The cache is made in the constructor or not at all, so a table built without a page manager
  // raises on each page request.
  if (FCache == nullptr) RaiseAbstractError();
  return *FCache;
}

TVDBPage* TVDBTableData::AddPage(int32_t sessionID, TVDBDBStateType stateType, uint32_t state, bool doNotUse) {
  return RequireCache().AddPage(sessionID, stateType, state, doNotUse);
}
void TVDBTableData::RemovePage(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state) {
  RequireCache().RemovePage(sessionID, pageNo, stateType, state);
}
void TVDBTableData::AddPages(TVDBPageArray& pages, int32_t numPagesToAdd, bool consecutiveOrder, int32_t sessionID,
                             TVDBDBStateType stateType, uint32_t state, bool doNotUse) {
  RequireCache().AddPages(pages, numPagesToAdd, consecutiveOrder, sessionID, stateType, state, doNotUse);
}
void TVDBTableData::RemovePages(TVDBPageArray& pages, int32_t sessionID, TVDBDBStateType stateType, uint32_t state,
                                int32_t numPagesFromEnd) {
  RequireCache().RemovePages(pages, sessionID, stateType, state, numPagesFromEnd);
}
TVDBPage* TVDBTableData::GetPage(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state,
                                 bool readPage, bool updatePage, bool makeCopy) {
  return RequireCache().GetPage(sessionID, pageNo, stateType, state, readPage, updatePage, makeCopy);
}
void TVDBTableData::PutPage(TVDBPage* page) { RequireCache().PutPage(page); }
void TVDBTableData::UpdatePage(int32_t sessionID, TVDBPage* page, TVDBDBStateType stateType, uint32_t state,
                               bool makeCopy) {
  RequireCache().UpdatePage(sessionID, page, stateType, state, makeCopy);
}
void TVDBTableData::ApplyChanges(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2) {
  // Unlike the page calls above, this and CancelChanges do nothing without a cache: such a table
  // has no cached page changes to settle.
  if (FCache != nullptr) FCache->ApplyChanges(state1, stateType2, state2);
}
void TVDBTableData::CancelChanges() {
  if (FCache != nullptr) FCache->CancelChanges();
}

// ---- Operations a storage class supplies, and those of the layers above ----

TVDBPageManager* TVDBTableData::GetPageManager() { RaiseAbstractError(); }
void TVDBTableData::CreateRecordManager() { RaiseAbstractError(); }
void TVDBTableData::CreateTable(TVDBCursor*, TVDBFieldDefs*, TVDBIndexDefs*, TVDBConstraintDefs*) { RaiseAbstractError(); }
int64_t TVDBTableData::GetBitmapRecNoByRecordID(const TVDBRecordID&) { RaiseAbstractError(); }
TVDBRecordID TVDBTableData::GetRecordIDByBitmapRecNo(int64_t) { RaiseAbstractError(); }
int32_t TVDBTableData::CompareRecordID(const TVDBRecordID&, const TVDBRecordID&) { RaiseAbstractError(); }
bool TVDBTableData::InsertRecord(TVDBCursor*&) { RaiseAbstractError(); }
bool TVDBTableData::DeleteRecord(TVDBCursor*) { RaiseAbstractError(); }
bool TVDBTableData::UpdateRecord(TVDBCursor*) { RaiseAbstractError(); }
void TVDBTableData::InternalSetRecNo(TVDBCursor*, int64_t) { RaiseAbstractError(); }
int64_t TVDBTableData::InternalGetRecNo(TVDBCursor*) { RaiseAbstractError(); }

// The table must have its fields by now. Calculated fields get no room at this point: with a
// record size of 24 both they and the bookmark start at 24, and the buffer takes 24 +
// CursorBookmarkSize bytes. Code that adds calculated fields has to move the bookmark and enlarge
// the buffer size.
void TakeTableRecordLayout(TVDBCursor& cursor, TVDBTableData& table) {
  cursor.GetFieldDefs()->Assign(table.GetFieldManager()->GetFieldDefs());
  cursor.GetFieldDefs()->RecalcFieldOffsets();
  // Sets the record size that the three offsets and sizes below are computed from, so it has to
  // come first.
  table.InitCursorRecordLayout(&cursor);
  cursor.SetCalculatedFieldsOffset(cursor.GetRecordSize());
  cursor.SetBookmarkOffset(cursor.GetRecordSize());
  cursor.SetRecordBufferSize(cursor.GetRecordSize() + CursorBookmarkSize);
}

// The caller keeps the pointer between calls, and a buffer already there is reused at its old
// size. The cursor's layout must therefore be set before the first call, and must not grow while
// the same buffer is in use.
uint8_t* ResetInsertRecordBuffer(TVDBCursor& cursor, void*& buffer) {
  if (buffer == nullptr) buffer = cursor.AllocateRecordBuffer();
  // Clears the whole buffer, bookmark area included, so nothing of the previously inserted record
  // shows through; the defaults go in only after that.
  std::memset(buffer, 0, static_cast<size_t>(cursor.GetRecordBufferSize()));
  cursor.InternalInitRecord(buffer, true);
  cursor.SetCurrentRecordBuffer(buffer);
  return static_cast<uint8_t*>(buffer);
}

}  // namespace vdb
