// TVDBMemoryRecordManager: the records of a memory table in one growing array, with one delete bit per
// slot. A record's id is {PageNo = its position in the array, PageItemNo = 0}; ids are never moved, so
// they survive deletions and a save and load of the table.
//
// The manager belongs to one table object and runs under its locks. Record buffers are the table's
// memory form; the in-memory BLOB values a stored record refers to belong to the stored record.
// Errors are EVDBException with the native codes given below.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dbengine/table/tabledata/VDBRecordManager.h"

namespace vdb {

class TVDBTableData;

// Where the next loaded record goes while a table stream is read.
struct TVDBLoadingRecordsInfo {
  uint8_t* pFlag = nullptr;
  int32_t BitNo = 0;
  int32_t ByteNo = 0;
};

class TVDBMemoryRecordManager : public TVDBBaseRecordManager {
 public:
  // 10011 "Invalid record size = 0" for a record size below 1. allocRecordsBy below 1 grows the
  // arrays to exactly the size needed.
  TVDBMemoryRecordManager(TVDBTableData* tableData, int32_t recordBufferSize, int32_t allocRecordsBy);
  ~TVDBMemoryRecordManager() override;

  void Empty(int32_t sessionID) override;
  bool AddRecord(void* recordBuffer, TVDBRecordID& recordID, int32_t sessionID) override;
  bool UpdateRecord(void* recordBuffer, const TVDBRecordID& recordID, int32_t sessionID) override;
  bool DeleteRecord(TVDBRecordID& recordID, int32_t sessionID) override;
  bool IsRecordExists(TVDBRecordID& recordID, int32_t sessionID) override;
  void GetRecordBuffer(TVDBNavigationInfo& navigationInfo) override;
  // round((id - first) * (count - 1) / (last - first)) + 1, within 1 .. count; -1 for an id outside
  // [first, last] or without records.
  int64_t GetApproximateRecNo(const TVDBRecordID& recordID, int32_t sessionID) override;
  // Allocated count (4, 10444 / 10449), no-records-deleted flag (1, 10445 / 10450), first id (4,
  // 10446 / 10451), last id (4, 10447 / 10452), the delete flags (10448 / 10453). Loading checks the
  // header against itself and the stream before it allocates (a bad one raises the read code of
  // the item); the records are then passed in one by one with AddLoadedRecord.
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;
  // Stores a loaded record at the next position whose delete bit is clear; recordPosition receives
  // it. 10454 "Invalid record No = %d" when no such position is left.
  void AddLoadedRecord(void* recordBuffer, int64_t& recordPosition) override;
  // Prepares the new record's BLOB fields before it replaces the stored one: values the new record
  // no longer holds are released from the stored record; no BLOB field of the new record is left
  // marked as changed.
  void RewriteBLOBValues(uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer);

  // Exact 1-based record number of an id: -1 for an id outside the arrays or a deleted one.
  int64_t GetRecNoByRecordID(int32_t recordID);
  // The id of the record with 0-based number recNo, -1 when there is none.
  int32_t GetRecordIDByRecNo(int64_t recNo);

  // Live records between the first and the last id, counted from the delete flags.
  int64_t CountLiveRecords() const;
  // The stored record at a live position (nullptr for any other id).
  const uint8_t* GetRecordAddress(int32_t recordID) const;
  // The same record for the table to change in place (nullptr for any other id).
  uint8_t* GetStoredRecord(int32_t recordID) { return const_cast<uint8_t*>(GetRecordAddress(recordID)); }
  int32_t GetFirstRecordID() const { return FFirstRecordID; }
  int32_t GetLastRecordID() const { return FLastRecordID; }
  int32_t GetAllocatedRecordCount() const { return FAllocatedRecordCount; }
  bool GetNoRecordsDeleted() const { return FNoRecordsDeleted; }

 private:
  bool IsDeleted(int32_t position) const { return (FDeleteFlagBuffer[position / 8] >> (position % 8)) & 1u; }
  void SetDeleted(int32_t position, bool deleted);
  void Grow(int32_t neededRecords);
  void EnsureRecordRoom(int32_t position);
  uint8_t* RecordAt(int32_t position) { return FRecordBuffer.data() + static_cast<size_t>(position) * FRecordBufferSize; }
  void WipeAndClear();
  // The next live position from `from` on, up to the last id; -1 when there is none.
  int32_t NextLive(int64_t from) const;
  // The previous live position from `from` down, not below the first id; -1 when there is none.
  int32_t PriorLive(int64_t from) const;

  TVDBTableData* LTableData;  // not owned
  std::vector<uint8_t> FRecordBuffer;
  std::vector<uint8_t> FDeleteFlagBuffer;
  int32_t FAllocatedRecordCount = 0;
  int32_t FAllocRecordsBy;
  int32_t FFirstRecordID = 0;
  int32_t FLastRecordID = 0;
  std::array<uint8_t, 256> FBitsTable{};
  bool FNoRecordsDeleted = true;
  TVDBLoadingRecordsInfo FLoadingRecordInfo;
  int32_t FLoadingPosition = 0;
};

}  // namespace vdb
