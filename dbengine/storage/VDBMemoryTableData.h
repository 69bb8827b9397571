// TVDBMemoryTableData: the table object of a table of the "MEMORY" database. Its records live in a
// TVDBMemoryRecordManager, its BLOB values in engine memory blocks owned by the stored records, its
// index pages in its own memory page store behind a table cache without parent. The table can be
// written to and read from the 41 43 53 35 table stream (VDBMemoryTableStream.h).
//
// Changes to a memory table are made in place: a rolled-back transaction does not undo them.
// Thread safety as for every table object; stream work runs under the object's write lock.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/storage/VDBMemoryRecordManager.h"
#include "dbengine/table/VDBAdvancedTableData.h"

namespace vdb {

class TVDBMemoryPageManager;

class TVDBMemoryTableData : public TVDBAdvancedTableData {
 public:
  TVDBMemoryTableData(TVDBDatabaseData* databaseData, int32_t allocRecordsBy);
  ~TVDBMemoryTableData() override;

  TVDBPageManager* GetPageManager() override;
  // A memory record manager with the table's memory record size and growth step.
  void CreateRecordManager() override;
  // 12401 "Nil pointer occured" without field definitions, 11989 without fields; the name comes
  // from the cursor; the managers, autoinc sequences, record manager and record layout are built.
  void CreateTable(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                   TVDBConstraintDefs* constraintDefs) override;
  // Releases every record with its BLOB values and counts the change.
  void EmptyTable(TVDBCursor* cursor, bool skipFKCheck) override;
  void SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                         int32_t blockSize, bool skipCheckIsTableOpened) override;
  // 11607 "Nil pointer occured" without a cursor. New managers read the data part; a failure leaves
  // the table without records.
  void LoadTableFromStream(TVDBCursor* cursor, TStream& stream) override;

  bool InsertRecord(TVDBCursor*& cursor) override;
  bool UpdateRecord(TVDBCursor* cursor) override;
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
  virtual void DeleteAllRecords(int32_t sessionID);

  int64_t GetLoadedRecordCount() const { return FLoadedRecordCount; }
  TVDBMemoryRecordManager* MemoryRecords() const;

 private:
  void WriteDataPart(TStream& stream);

  int32_t FLoadedRecordCount = 0;
  int32_t FAllocRecordsBy;
  std::unique_ptr<TVDBMemoryPageManager> FPageManager;
};

}  // namespace vdb
