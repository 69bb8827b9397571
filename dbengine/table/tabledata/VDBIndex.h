// TVDBIndex: one open index of a table, working on its own copy of the index definition. The storage
// engine's B-tree index implements every operation; the base keeps the definition copy and raises
// platform::EAbstractError ("Abstract Error") for the rest.
//
// An index object belongs to its index manager (VDBIndexManager.h), which opens and destroys it, and
// runs under the table object's locks. Per-session caches of positions are the implementation's; the
// manager clears them for all sessions (-1) after every change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"

namespace vdb {

class TVDBBaseIndexManager;
class TVDBTableData;
class TVDBCursor;
class TVDBRecordBitmap;

class TVDBIndex {
 public:
  // A nil manager raises 11881, a manager without table object 11882 ("Nil pointer occured").
  explicit TVDBIndex(TVDBBaseIndexManager* indexManager);
  virtual ~TVDBIndex();
  TVDBIndex(const TVDBIndex&) = delete;
  TVDBIndex& operator=(const TVDBIndex&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual void ClearIndexCache(int32_t sessionID);
  // Builds the index from the table's records (read through the cursor). Base: takes a copy of the
  // definition.
  virtual void CreateIndex(TVDBCursor* cursor, const TVDBIndexDef& indexDef);
  // Creates an empty index on the given page. Base: takes a copy of the definition.
  virtual void CreateIndex(int32_t sessionID, int32_t pageNo, const TVDBIndexDef& indexDef);
  virtual void DropIndex(int32_t sessionID, bool emptyOnly);
  // Base: takes a copy of the definition.
  virtual void OpenIndex(const TVDBIndexDef& indexDef);
  virtual void GetRecordBuffer(int32_t sessionID, TVDBNavigationInfo& navigationInfo);
  virtual void* CreateIndexPosition();
  virtual void FreeIndexPosition(void*& position);
  virtual bool GetIndexPosition(int32_t sessionID, const TVDBRecordID& recordID, void* recordBuffer, void* position);
  virtual int32_t CompareRecordPositionsInIndex(void* position1, void* position2);
  virtual int64_t GetRecNoByRecordID(int32_t sessionID, const TVDBRecordID& recordID, void* recordBuffer,
                                     TVDBRecordBitmap* recordBitmap);
  virtual TVDBRecordID GetRecordIDByRecNo(int32_t sessionID, int64_t recNo, TVDBRecordBitmap* recordBitmap);
  virtual void* CreateSearchInfo();
  virtual void FreeSearchInfo(void* searchInfo);
  virtual bool FindRecord(int32_t sessionID, bool restart, bool goForward, TVDBScanSearchCondition* startCondition,
                          TVDBScanSearchCondition* endCondition, void* recordBuffer, TVDBRecordID& recordID,
                          void* searchInfo);
  // indexFieldCount 0 compares over every column.
  virtual int32_t CompareRecordBuffersByIndex(const void* buffer1, const void* buffer2, int32_t indexFieldCount);
  virtual int32_t CompareConditions(TVDBScanSearchCondition* condition1, TVDBScanSearchCondition* condition2);
  virtual int64_t GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount,
                                            TVDBScanSearchCondition* rangeCondition1,
                                            TVDBScanSearchCondition* rangeCondition2);
  virtual bool CanInsertRecord(int32_t sessionID, const void* recordBuffer);
  virtual bool CanUpdateRecord(int32_t sessionID, const void* oldRecordBuffer, const void* newRecordBuffer);
  virtual void InsertRecord(TVDBCursor* cursor);
  virtual void DeleteRecord(TVDBCursor* cursor);
  virtual void UpdateRecord(TVDBCursor* cursor);

  // The definition this object works on (nullptr before it is created or opened).
  TVDBIndexDef* GetIndexDef() const { return FIndexDef.get(); }
  TVDBBaseIndexManager* GetIndexManager() const { return LIndexManager; }
  TVDBTableData* GetTableData() const { return LTableData; }

 protected:
  // Replaces the definition copy with a new copy of indexDef.
  void AssignIndexDef(const TVDBIndexDef& indexDef);

  std::unique_ptr<TVDBIndexDef> FIndexDef;
  TVDBBaseIndexManager* LIndexManager;  // not owned
  TVDBTableData* LTableData;            // not owned
};

// Makes the index objects of tables whose table object does not make its own: the storage engine
// sets it to make its B-tree index when it starts; set before any table is opened.
using TVDBIndexFactory = std::function<std::unique_ptr<TVDBIndex>(TVDBBaseIndexManager* indexManager)>;
extern TVDBIndexFactory IndexObjectFactory;

}  // namespace vdb
