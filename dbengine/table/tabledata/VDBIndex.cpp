/*
 * Gives the table's indexes a common base that holds the links to the index manager and table data
 * and a private copy of the index definition. CreateIndex and OpenIndex only store that definition
 * here. The other operations, from searching to record changes, raise through RaiseAbstractError,
 * so a concrete index must override those its callers use.
 */
#include "dbengine/table/tabledata/VDBIndex.h"

#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"

namespace vdb {

TVDBIndexFactory IndexObjectFactory;

// The table is fetched only after the manager has been checked, so the manager must already have
// its table. Code 11881 means no manager, 11882 a manager without a table.
TVDBIndex::TVDBIndex(TVDBBaseIndexManager* indexManager) : LIndexManager(indexManager), LTableData(nullptr) {
  if (indexManager == nullptr) RaiseVDBError(11881, kMsgTblNilPointer);
  LTableData = indexManager->GetTableData();
  if (LTableData == nullptr) RaiseVDBError(11882, kMsgTblNilPointer);
}

TVDBIndex::~TVDBIndex() = default;

// The copy is finished before it replaces the held definition, so an error in Assign leaves the
// earlier one in place.
void TVDBIndex::AssignIndexDef(const TVDBIndexDef& indexDef) {
  auto copy = std::make_unique<TVDBIndexDef>();
  copy->Assign(indexDef);
  FIndexDef = std::move(copy);
}

void TVDBIndex::ClearIndexCache(int32_t) { RaiseAbstractError(); }
// The cursor is ignored and no index pages or records are touched.
void TVDBIndex::CreateIndex(TVDBCursor*, const TVDBIndexDef& indexDef) { AssignIndexDef(indexDef); }
void TVDBIndex::CreateIndex(int32_t, int32_t, const TVDBIndexDef& indexDef) { AssignIndexDef(indexDef); }
void TVDBIndex::DropIndex(int32_t, bool) { RaiseAbstractError(); }
void TVDBIndex::OpenIndex(const TVDBIndexDef& indexDef) { AssignIndexDef(indexDef); }
void TVDBIndex::GetRecordBuffer(int32_t, TVDBNavigationInfo&) { RaiseAbstractError(); }
// Bodies with a result type have no return statement, so they rely on RaiseAbstractError never
// returning.
void* TVDBIndex::CreateIndexPosition() { RaiseAbstractError(); }
void TVDBIndex::FreeIndexPosition(void*&) { RaiseAbstractError(); }
bool TVDBIndex::GetIndexPosition(int32_t, const TVDBRecordID&, void*, void*) { RaiseAbstractError(); }
int32_t TVDBIndex::CompareRecordPositionsInIndex(void*, void*) { RaiseAbstractError(); }
int64_t TVDBIndex::GetRecNoByRecordID(int32_t, const TVDBRecordID&, void*, TVDBRecordBitmap*) { RaiseAbstractError(); }
TVDBRecordID TVDBIndex::GetRecordIDByRecNo(int32_t, int64_t, TVDBRecordBitmap*) { RaiseAbstractError(); }
void* TVDBIndex::CreateSearchInfo() { RaiseAbstractError(); }
void TVDBIndex::FreeSearchInfo(void*) { RaiseAbstractError(); }
bool TVDBIndex::FindRecord(int32_t, bool, bool, TVDBScanSearchCondition*, TVDBScanSearchCondition*, void*,
                           TVDBRecordID&, void*) {
  RaiseAbstractError();
}
int32_t TVDBIndex::CompareRecordBuffersByIndex(const void*, const void*, int32_t) { RaiseAbstractError(); }
int32_t TVDBIndex::CompareConditions(TVDBScanSearchCondition*, TVDBScanSearchCondition*) { RaiseAbstractError(); }
int64_t TVDBIndex::GetApproxRangeRecordCount(int32_t, int64_t, TVDBScanSearchCondition*, TVDBScanSearchCondition*) {
  RaiseAbstractError();
}
bool TVDBIndex::CanInsertRecord(int32_t, const void*) { RaiseAbstractError(); }
bool TVDBIndex::CanUpdateRecord(int32_t, const void*, const void*) { RaiseAbstractError(); }
void TVDBIndex::InsertRecord(TVDBCursor*) { RaiseAbstractError(); }
void TVDBIndex::DeleteRecord(TVDBCursor*) { RaiseAbstractError(); }
void TVDBIndex::UpdateRecord(TVDBCursor*) { RaiseAbstractError(); }

}  // namespace vdb
