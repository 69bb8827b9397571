// TVDBBaseIndexManager: the index definitions of one table and the index objects currently open (at
// most one per index), kept in step with the records on every insert, update and delete.
//
// Index objects are made by the table object (TVDBTableData::CreateIndexObject), which by default
// asks the storage engine's factory (IndexObjectFactory, VDBIndex.h). Owned by the table object and
// run under its locks; it takes none of its own. Errors are EVDBException with the codes given.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/tabledata/VDBIndex.h"

namespace vdb {

class TVDBTableData;
class TVDBCursor;

class TVDBBaseIndexManager {
 public:
  explicit TVDBBaseIndexManager(TVDBTableData* tableData) : LTableData(tableData) {}
  // Closes every open index, then frees the definitions.
  virtual ~TVDBBaseIndexManager();
  TVDBBaseIndexManager(const TVDBBaseIndexManager&) = delete;
  TVDBBaseIndexManager& operator=(const TVDBBaseIndexManager&) = delete;

  // ---- Virtual operations, in slot order ----
  // Reads the definitions (the table object's definition stamp is renewed).
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) { FIndexDefs.SaveToStream(stream); }
  // The collection becomes a copy of indexDefs.
  virtual void CreateIndexDefs(const TVDBIndexDefs& indexDefs) { FIndexDefs.Assign(indexDefs); }

  bool IsIndexExists(const std::vector<String>* fieldNames, const std::vector<String>* directions,
                     const std::vector<String>* caseSensitivities) const {
    return FIndexDefs.IsIndexExists(fieldNames, directions, caseSensitivities);
  }
  int32_t FindIndex(const std::vector<String>* fieldNames, const std::vector<String>* directions,
                    const std::vector<String>* caseSensitivities) const {
    return FIndexDefs.FindIndex(fieldNames, directions, caseSensitivities);
  }
  void ClearIndexCache(int32_t sessionID);
  TVDBIndex* FindOpenIndex(int32_t indexID) const;
  // The open index, else a new index object opened on the definition with that id; 20018 "Index not
  // found" for an unknown id.
  TVDBIndex* OpenIndex(int32_t indexID);
  // Removes and destroys the open index; nothing when it is not open.
  void CloseIndex(int32_t indexID);
  // Gives the definition a new object id, appends a copy, builds the index from the table's records
  // and stores the definition as the build left it; answers the new id. When the build fails the
  // appended definition is removed again and the error passes on.
  int32_t CreateIndex(TVDBCursor* cursor, const TVDBIndexDef& indexDef);
  // Creates every index empty on a new page each (pages from the table object).
  void CreateAllIndexes(int32_t sessionID);
  void DropIndex(int32_t sessionID, int32_t indexID);
  void DropAllIndexes(int32_t sessionID);
  void EmptyIndex(int32_t sessionID, int32_t indexID);
  void EmptyAllIndexes(int32_t sessionID);
  // At neither end: re-reads the current record through the record manager first and stops there on
  // grrError; then navigates through the index the info names.
  void GetRecordBuffer(int32_t sessionID, TVDBNavigationInfo& navigationInfo);
  void InsertRecord(TVDBCursor* cursor);
  void UpdateRecord(TVDBCursor* cursor);
  void DeleteRecord(TVDBCursor* cursor);
  // indexFieldCount 0: all columns (11497 "Cannot find index by ID = %d" for an unknown id).
  int32_t CompareRecordBuffersByIndex(int32_t indexID, const void* buffer1, const void* buffer2,
                                      int32_t indexFieldCount);

  TVDBTableData* GetTableData() const { return LTableData; }
  TVDBIndexDefs& GetIndexDefs() { return FIndexDefs; }
  int32_t GetOpenIndexCount() const {
    std::lock_guard<std::recursive_mutex> guard(FOpenIndexLock);
    return static_cast<int32_t>(FOpenIndexList.size());
  }

 protected:
  // A new index object opened on the definition (not yet in the open list).
  std::unique_ptr<TVDBIndex> InternalOpenIndex(const TVDBIndexDef& indexDef);
  TVDBIndexDef* RequireIndexDef(int32_t indexID, int32_t nativeCode, int32_t messageId) const;

  TVDBTableData* LTableData;  // not owned
  TVDBIndexDefs FIndexDefs;
  std::vector<std::unique_ptr<TVDBIndex>> FOpenIndexList;
  // Guards the open list: readers of several sessions open indexes side by side, and a cursor
  // closing under the cursor-list lock clears its session's positions meanwhile.
  mutable std::recursive_mutex FOpenIndexLock;
};

}  // namespace vdb
