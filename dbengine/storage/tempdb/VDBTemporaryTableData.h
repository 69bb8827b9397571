// TVDBTemporaryTableData: a table of the "TEMP" database. Records are only inserted (a
// TVDBTemporaryRecordManager keeps them in insertion order); BLOB values are appended to the table's
// BLOB file as entries {NumBlocks i32, UncompressedSize i64, CompressedSize i64, chain}, the record's
// field holding the entry's offset; index pages live in the table's own temporary page store. The
// table deletes itself when its last cursor closes, unless that cursor is still creating it.
//
// A temporary table belongs to the query or session that made it: Lock and Unlock do nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/VDBTempStream.h"
#include "dbengine/storage/tempdb/VDBTemporaryRecordManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

class TVDBTemporaryPageManager;

class TVDBTemporaryTableData : public TVDBTableData {
 public:
  TVDBTemporaryTableData(TVDBDatabaseData* databaseData, int32_t recordsPerPage, int32_t allocRecordsBy);
  ~TVDBTemporaryTableData() override;

  TVDBPageManager* GetPageManager() override;
  void CreateRecordManager() override;
  void Lock(bool) override {}
  void Unlock() override {}
  // 10132 without fields; 11426 "Foreign keys are not supported in temporary tables". The pages
  // are made large enough for two entries of the widest index key (see FitPagesToIndexKeys).
  void CreateTable(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                   TVDBConstraintDefs* constraintDefs) override;
  // Drops the indexes (11886 without session), the records and the BLOB file, then frees the
  // object unless designMode keeps it for cursors still open.
  void DeleteTable(TVDBBaseSession* session, bool cascade, bool designMode) override;
  // Empties the indexes and removes every record; a table with BLOB fields gets a new, empty BLOB
  // file.
  void EmptyTable(TVDBCursor* cursor, bool skipFKCheck) override;
  void OpenTable(TVDBCursor* cursor) override;
  // The index is built from the records; its pages are applied at once.
  void AddIndex(TVDBIndexDef* indexDef, TVDBCursor* cursor) override;
  // The last cursor to close deletes the table, unless it is the one creating it.
  void CloseTable(TVDBCursor* cursor) override;
  bool InsertRecord(TVDBCursor*& cursor) override;
  bool UpdateRecord(TVDBCursor*) override { return false; }
  bool DeleteRecord(TVDBCursor*) override { return false; }
  // 11301 "Error - operation is not supported".
  void DeleteVisibleRecords(TVDBCursor* cursor) override;
  int32_t CompareRecordID(const TVDBRecordID& recordID1, const TVDBRecordID& recordID2) override;
  int64_t GetBitmapRecNoByRecordID(const TVDBRecordID& recordID) override;
  TVDBRecordID GetRecordIDByBitmapRecNo(int64_t recNo) override;
  // Record recNo - 1, or record 0 for recNo below 2 (10136 without record manager).
  void InternalSetRecNo(TVDBCursor* cursor, int64_t recNo) override;
  // The current record's number + 1 (10137 without record manager).
  int64_t InternalGetRecNo(TVDBCursor* cursor) override;
  // 10140 without BLOB file; 10141 / 10142 for an entry that cannot be reached or read whole.
  TVDBStream* InternalCreateBlobStream(TVDBCursor* cursor, bool toInsert, int32_t fieldNo,
                                       TVDBBLOBOpenMode openMode) override;
  // 10144 without BLOB file; appends a new entry (10422 / 10145) and stores its offset.
  void WriteBLOBFieldToRecordBuffer(TVDBCursor* cursor, int32_t fieldNo, TVDBStream* blobStream) override;
  void ClearBLOBFieldInRecordBuffer(uint8_t*, int32_t) override {}
  // Field manager, index manager, record manager streams, the BLOB file's size (11194) and bytes.
  void SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                         int32_t blockSize, bool skipCheckIsTableOpened) override;
  // A new unique name; 11333 "BLOB block size should be > 0 for field %s"; the BLOB file's size is
  // checked against the stream (11195) before it is copied; the indexes are built from the records.
  void LoadTableFromStream(TVDBCursor* cursor, TStream& stream) override;

  TVDBTemporaryStream* GetBLOBFile() const { return FBLOBFile.get(); }
  TVDBTemporaryRecordManager* TemporaryRecords() const {
    return static_cast<TVDBTemporaryRecordManager*>(FRecordManager.get());
  }

 private:
  void RemoveAllRecords();
  // Replaces the (still empty) page store by one whose pages hold two entries of the widest key of
  // indexDefs, in whole multiples of the usual page size up to the largest one.
  void FitPagesToIndexKeys(const TVDBFieldDefs& fieldDefs, const TVDBIndexDefs* indexDefs);

  std::unique_ptr<TVDBTemporaryStream> FBLOBFile;
  int32_t FRecordsPerPage;
  int32_t FAllocRecordsBy;
  std::unique_ptr<TVDBTemporaryPageManager> FPageManager;
  TVDBCursor* FCreatingCursor = nullptr;  // not owned; set while CreateTable runs
};

}  // namespace vdb
