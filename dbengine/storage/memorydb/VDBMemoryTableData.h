// TVDBMemoryTableData: the table object of a table of the "MEMORY" database. Its records live in a
// TVDBMemoryRecordManager, its BLOB values in engine memory blocks owned by the stored records, its
// index pages in its own memory page store behind a table cache without parent. The table can be
// written to and read from the 41 43 53 35 table stream (VDBMemoryTableStream.h).
//
// Changes to a memory table are made in place: a rolled-back transaction does not undo them, and
// cancelling an operation's changes keeps the index pages it allocated (the index, changed in place,
// still links them), so the page store never hands them out twice.
// Table locks: a cursor opening the table takes IS (X when exclusive) through the table's lock
// manager (no lock file); every record operation takes its table lock as the transactional table
// does. Thread safety as for every table object; stream work runs under the object's write lock.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/storage/memorydb/VDBMemoryRecordManager.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"

namespace vdb {

class TVDBMemoryPageManager;

class TVDBMemoryTableData : public TVDBAdvancedTableData {
 public:
  TVDBMemoryTableData(TVDBDatabaseData* databaseData, int32_t allocRecordsBy);
  // Through a temporary local session on the database: closes the cursors still open, deletes the
  // table (records, BLOB values, indexes); errors are dropped.
  ~TVDBMemoryTableData() override;

  TVDBPageManager* GetPageManager() override;
  // A memory record manager with the table's memory record size and growth step.
  void CreateRecordManager() override;
  // 12401 "Nil pointer occured" without field definitions, 11989 without fields; the name comes
  // from the cursor; the managers, autoinc sequences, record manager, empty indexes and record
  // layout are built.
  void CreateTable(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                   TVDBConstraintDefs* constraintDefs) override;
  // A name that is a view of the memory database drops that view only. Otherwise 11885 without
  // session, 11893 when table lock X is refused; the inherited checks and foreign-key upkeep, then
  // indexes, records and BLOB values go.
  void DeleteTable(TVDBBaseSession* session, bool cascade, bool designMode) override;
  // 11494 when foreign-key delete actions exist (unless skipFKCheck); the inherited emptying (10072
  // while a cursor is open; the indexes), then every record with its BLOB values; counts the change.
  void EmptyTable(TVDBCursor* cursor, bool skipFKCheck) override;
  // 11491 when the database has a table or view of the new name.
  void RenameTable(TVDBCursor* cursor, const String& newTableName) override;
  // The inherited index changes, whose pages are then applied at once unless a transaction writes
  // the table (its commit applies them): left pending, they would refuse every other session's
  // next change.
  void AddIndex(TVDBIndexDef* indexDef, TVDBCursor* cursor) override;
  void DeleteIndex(int32_t indexID, TVDBCursor* cursor) override;
  void DeleteAllIndexes(TVDBCursor* cursor) override;
  // Takes the cursor's table name, table lock X for an exclusive cursor (11912) else IS (11913),
  // then adds the cursor under the cursor-list write lock.
  void OpenTable(TVDBCursor* cursor) override;
  // Releases the cursor's X or IS lock and removes it; the last cursor trims the table cache.
  void CloseTable(TVDBCursor* cursor) override;
  void SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                         int32_t blockSize, bool skipCheckIsTableOpened) override;
  // 11607 "Nil pointer occured" without a cursor. New managers read the data part; a failure leaves
  // the table without records.
  void LoadTableFromStream(TVDBCursor* cursor, TStream& stream) override;

  // As the transactional table, but the stored record's BLOB values are released only once the
  // record is gone, and the index entries are removed by the stored record's keys.
  bool DeleteRecord(TVDBCursor* cursor) override;

  int64_t GetBitmapRecNoByRecordID(const TVDBRecordID& recordID) override { return recordID.PageNo; }
  TVDBRecordID GetRecordIDByBitmapRecNo(int64_t recNo) override { return {static_cast<int32_t>(recNo), 0}; }
  int32_t CompareRecordID(const TVDBRecordID& recordID1, const TVDBRecordID& recordID2) override;
  // RecNo 1 is the first live record; a number without record leaves the cursor where it is
  // (10074 "Nil pointer occured" without record manager).
  void InternalSetRecNo(TVDBCursor* cursor, int64_t recNo) override;
  // The exact number of the cursor's record (10033 without record manager).
  int64_t InternalGetRecNo(TVDBCursor* cursor) override;
  // Releases the BLOB values of every record, then empties the record manager.
  void DeleteAllRecords(int32_t sessionID) override;

  int64_t GetLoadedRecordCount() const { return FLoadedRecordCount; }
  TVDBMemoryRecordManager* MemoryRecords() const;

 protected:
  // Applies the pending page changes instead of dropping them: the index pages changed in place.
  void CancelPendingChanges() override;

 private:
  void ApplyIndexChange();
  void WriteDataPart(TStream& stream);
  // Releases the BLOB values of every stored record, each field left null. 10118 for a handle the
  // value table does not know: the values before it are released, it and those after it are kept.
  void ReleaseAllBLOBValues(TVDBMemoryRecordManager& records);
  // Closes every cursor still on the table and deletes it through a temporary local session.
  void DestroyThroughLocalSession() noexcept;

  int32_t FLoadedRecordCount = 0;
  int32_t FAllocRecordsBy;
  std::unique_ptr<TVDBMemoryPageManager> FPageManager;
};

}  // namespace vdb
