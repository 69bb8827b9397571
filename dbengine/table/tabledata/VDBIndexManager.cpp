/*
 * Holds a table's index definitions and a list of index objects opened on demand, and passes each
 * record change to the indexes. OpenIndex is the way in: it returns the listed object, or makes
 * one from the stored definition and lists it. An index object works on its own copy of the
 * definition, so whatever a build changes must be copied back here before the object is closed, or
 * the next open starts from stale data. The manager's definitions, not the open objects, decide
 * which indexes exist.
 */
#include "dbengine/table/tabledata/VDBIndexManager.h"

#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

// The definition stamp is renewed before the stream is read. A manager without a table object can
// still load definitions.
void TVDBBaseIndexManager::LoadFromStream(TStream& stream) {
  if (LTableData != nullptr) LTableData->RenewDefinitionStamp();
  FIndexDefs.LoadFromStream(stream);
}

namespace {
constexpr int32_t kMsgIndexNotFound = 63972;
constexpr int32_t kMsgCannotFindIndexByID = 64205;
}  // namespace

// Members are destroyed in reverse order, which would end the mutex before the list. Clearing here
// lets the index objects go while the mutex and the definitions still exist.
TVDBBaseIndexManager::~TVDBBaseIndexManager() { FOpenIndexList.clear(); }

void TVDBBaseIndexManager::ClearIndexCache(int32_t sessionID) {
  std::lock_guard<std::recursive_mutex> guard(FOpenIndexLock);
  for (auto& index : FOpenIndexList) index->ClearIndexCache(sessionID);
}

// Index objects without a definition yet are passed over. The pointer stays valid only until that
// index is closed, since the lock is released on return.
TVDBIndex* TVDBBaseIndexManager::FindOpenIndex(int32_t indexID) const {
  std::lock_guard<std::recursive_mutex> guard(FOpenIndexLock);
  for (const auto& index : FOpenIndexList)
    if (index->GetIndexDef() != nullptr && index->GetIndexDef()->GetObjectID() == indexID) return index.get();
  return nullptr;
}

TVDBIndexDef* TVDBBaseIndexManager::RequireIndexDef(int32_t indexID, int32_t nativeCode, int32_t messageId) const {
  auto* def = static_cast<TVDBIndexDef*>(FIndexDefs.GetDefByObjectId(indexID));
  if (def == nullptr) {
    // The message picks the form of the error: this text has a placeholder for the id, the other
    // one takes no argument. RaiseVDBError does not return, so def is not null below.
    if (messageId == kMsgCannotFindIndexByID) RaiseVDBError(nativeCode, messageId, {indexID});
    RaiseVDBError(nativeCode, messageId);
  }
  return def;
}

// When OpenIndex raises, the unique_ptr destroys the half-opened object and the open list has not
// been touched.
std::unique_ptr<TVDBIndex> TVDBBaseIndexManager::InternalOpenIndex(const TVDBIndexDef& indexDef) {
  std::unique_ptr<TVDBIndex> index = LTableData->CreateIndexObject(this);
  index->OpenIndex(indexDef);
  return index;
}

TVDBIndex* TVDBBaseIndexManager::OpenIndex(int32_t indexID) {
  // FindOpenIndex takes the same lock again, hence the recursive mutex. Holding it from search to
  // push_back keeps two threads from both opening the same index.
  std::lock_guard<std::recursive_mutex> guard(FOpenIndexLock);
  if (TVDBIndex* open = FindOpenIndex(indexID)) return open;
  TVDBIndexDef* def = RequireIndexDef(indexID, 20018, kMsgIndexNotFound);
  FOpenIndexList.push_back(InternalOpenIndex(*def));
  return FOpenIndexList.back().get();
}

void TVDBBaseIndexManager::CloseIndex(int32_t indexID) {
  std::lock_guard<std::recursive_mutex> guard(FOpenIndexLock);
  for (auto it = FOpenIndexList.begin(); it != FOpenIndexList.end(); ++it) {
    if ((*it)->GetIndexDef() != nullptr && (*it)->GetIndexDef()->GetObjectID() == indexID) {
      // The entry leaves the list before the object is destroyed at the end of this block, still
      // under the lock, so nothing can find an index that is being torn down.
      std::unique_ptr<TVDBIndex> index = std::move(*it);
      FOpenIndexList.erase(it);
      return;
    }
  }
}

int32_t TVDBBaseIndexManager::CreateIndex(TVDBCursor* cursor, const TVDBIndexDef& indexDef) {
  LTableData->RenewDefinitionStamp();
  auto stored = std::make_unique<TVDBIndexDef>();
  stored->Assign(indexDef);
  // Set after Assign, so that an id carried by indexDef does not survive in the stored copy.
  stored->SetObjectID(LTableData->GetDatabaseData()->GetNewObjectId());
  const int32_t id = stored->GetObjectID();
  TVDBIndexDef* def = stored.get();
  // The collection takes ownership; def keeps pointing to the same object and is used for the
  // build below.
  FIndexDefs.Add(std::move(stored));
  try {
    // This object serves the build alone and is not put in the open list. The first later use
    // opens the index from the definition stored here.
    std::unique_ptr<TVDBIndex> index = LTableData->CreateIndexObject(this);
    index->CreateIndex(cursor, *def);
    def->Assign(*index->GetIndexDef());
  } catch (...) {
    // A failed build leaves no definition behind.
    const int32_t position = FIndexDefs.GetDefNumberByObjectId(id);
    // Looked up by id rather than assumed to be last, and skipped if the definition is already
    // gone.
    if (position >= 0) FIndexDefs.Delete(position);
    throw;
  }
  return id;
}

void TVDBBaseIndexManager::CreateAllIndexes(int32_t sessionID) {
  const int32_t count = FIndexDefs.GetCount();
  if (count == 0) return;
  // One page per definition, matched by position: with three definitions, pages[0] to pages[2] go
  // to definitions 0 to 2.
  const std::vector<int32_t> pages = LTableData->AllocateIndexPages(sessionID, count);
  for (int32_t i = 0; i < count; ++i) {
    TVDBIndexDef* def = FIndexDefs.GetIndexDef(i);
    TVDBIndex* index = OpenIndex(def->GetObjectID());
    index->CreateIndex(sessionID, pages[static_cast<size_t>(i)], *def);
    // Copied back before CloseIndex destroys the object that holds the result of the creation.
    def->Assign(*index->GetIndexDef());
    CloseIndex(def->GetObjectID());
  }
}

void TVDBBaseIndexManager::DropIndex(int32_t sessionID, int32_t indexID) {
  LTableData->RenewDefinitionStamp();
  // The index is opened through its definition, so the definition must be removed last. An unknown
  // id raises here, after the stamp was renewed.
  OpenIndex(indexID)->DropIndex(sessionID, false);
  CloseIndex(indexID);
  const int32_t position = FIndexDefs.GetDefNumberByObjectId(indexID);
  if (position >= 0) FIndexDefs.Delete(position);
}

// DropIndex shortens the collection, so position 0 is taken again until nothing is left; counting
// upwards would skip every second index.
void TVDBBaseIndexManager::DropAllIndexes(int32_t sessionID) {
  while (FIndexDefs.GetCount() > 0) DropIndex(sessionID, FIndexDefs.GetIndexDef(0)->GetObjectID());
}

// Unlike DropIndex, this keeps the definition in the collection and leaves the definition stamp as
// it is.
void TVDBBaseIndexManager::EmptyIndex(int32_t sessionID, int32_t indexID) {
  OpenIndex(indexID)->DropIndex(sessionID, true);
  CloseIndex(indexID);
}

void TVDBBaseIndexManager::EmptyAllIndexes(int32_t sessionID) {
  for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) EmptyIndex(sessionID, FIndexDefs.GetIndexDef(i)->GetObjectID());
}

void TVDBBaseIndexManager::GetRecordBuffer(int32_t sessionID, TVDBNavigationInfo& navigationInfo) {
  if (!navigationInfo.FirstPosition && !navigationInfo.LastPosition) {
    // The read uses a copy, so the caller's own GetRecordMode is still there for the index step.
    // RecordBuffer is a pointer, so both requests share one buffer.
    TVDBNavigationInfo current = navigationInfo;
    current.GetRecordMode = grmCurrent;
    LTableData->ReadStoredRecord(current);
    if (current.GetRecordResult == grrError) return;
  }
  OpenIndex(navigationInfo.IndexID)->GetRecordBuffer(sessionID, navigationInfo);
}

void TVDBBaseIndexManager::InsertRecord(TVDBCursor* cursor) {
  for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TVDBIndexDef* def = FIndexDefs.GetIndexDef(i);
    TVDBIndex* index = OpenIndex(def->GetObjectID());
    index->InsertRecord(cursor);
    index->ClearIndexCache(-1);
    // An insert can give the index a new root page, which the index notes in its own copy. Without
    // this transfer, an index closed and opened again would start from the old root.
    if (index->GetIndexDef()->GetRootPageNo() != def->GetRootPageNo())
      def->SetRootPageNo(index->GetIndexDef()->GetRootPageNo());
  }
}

void TVDBBaseIndexManager::UpdateRecord(TVDBCursor* cursor) {
  for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TVDBIndex* index = OpenIndex(FIndexDefs.GetIndexDef(i)->GetObjectID());
    index->UpdateRecord(cursor);
    index->ClearIndexCache(-1);
  }
}

void TVDBBaseIndexManager::DeleteRecord(TVDBCursor* cursor) {
  TVDBNavigationInfo info;
  info.SessionID = cursor->GetSession() != nullptr ? cursor->GetSession()->GetSessionID() : -1;
  info.RecordID = cursor->CurrentRecordID;
  // The stored record is read into the cursor's own buffer, so the indexes get the cursor with the
  // stored values in it. On grrError no index has been touched.
  info.RecordBuffer = cursor->GetCurrentRecordBuffer();
  info.GetRecordMode = grmCurrent;
  LTableData->ReadStoredRecord(info);
  if (info.GetRecordResult == grrError) return;
  for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TVDBIndex* index = OpenIndex(FIndexDefs.GetIndexDef(i)->GetObjectID());
    index->DeleteRecord(cursor);
    index->ClearIndexCache(-1);
  }
}

int32_t TVDBBaseIndexManager::CompareRecordBuffersByIndex(int32_t indexID, const void* buffer1, const void* buffer2,
                                                          int32_t indexFieldCount) {
  if (indexFieldCount == 0)
    indexFieldCount = RequireIndexDef(indexID, 11497, kMsgCannotFindIndexByID)->GetColumnCount();
  TVDBIndex* index = OpenIndex(indexID);
  const int32_t result = index->CompareRecordBuffersByIndex(buffer1, buffer2, indexFieldCount);
  // Closes the index even if it was open before the call, so a TVDBIndex pointer obtained earlier
  // must not be used afterwards.
  CloseIndex(indexID);
  return result;
}

}  // namespace vdb
