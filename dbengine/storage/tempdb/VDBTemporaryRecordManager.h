// TVDBTemporaryRecordManager: the records of a temporary table, kept in insertion order in memory
// blocks of AllocRecordsBy records. Record n (0-based) has the id whose six bytes are the low six
// bytes of n as a little-endian 64-bit number and lies in block n div AllocRecordsBy at byte
// (n mod AllocRecordsBy) x RecordBufferSize. Records are only added; none is changed or removed
// one by one.
//
// Stream form (little-endian; write / read codes): record size i32 (11215 / 11217), record count i64
// (11216 / 11218), records per page i32 (11208 / 11219), page size i32 (11209 / 11220), records per
// block i32 (11213 / 11224), then the records block by block: each full block (11211 / 11222), the
// rest of the last one (11210 / 11221). Loading checks every item against the manager's record size
// and the bytes left in the stream before it allocates; a block holds at most max(count, 1000) records.
//
// The manager belongs to one table object and runs under its locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/table/tabledata/VDBRecordManager.h"

namespace vdb {

class TVDBTemporaryRecordManager : public TVDBBaseRecordManager {
 public:
  // Records per block and per page of the tables the temporary database makes.
  static constexpr int32_t kDefaultAllocRecordsBy = 1000;
  static constexpr int32_t kDefaultRecordsPerPage = 10;

  // 10124 "Invalid record size = 0" for a record size below 1; recordsPerPage 0 becomes 1,
  // allocRecordsBy below 1 becomes 1.
  TVDBTemporaryRecordManager(int32_t recordBufferSize, int32_t recordsPerPage, int32_t allocRecordsBy);
  ~TVDBTemporaryRecordManager() override;

  void Empty(int32_t sessionID) override;
  bool AddRecord(void* recordBuffer, TVDBRecordID& recordID, int32_t sessionID) override;
  bool IsRecordExists(TVDBRecordID& recordID, int32_t sessionID) override;
  void GetRecordBuffer(TVDBNavigationInfo& navigationInfo) override;
  int64_t GetApproximateRecNo(const TVDBRecordID& recordID, int32_t sessionID) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  static int64_t RecordNumberOf(const TVDBRecordID& recordID);
  static TVDBRecordID RecordIDOf(int64_t recordNumber);

  // The stored record n (nullptr outside 0 .. count - 1).
  const uint8_t* GetRecordAddress(int64_t recordNumber) const;
  int32_t GetRecordsPerPage() const { return FRecordsPerPage; }
  int32_t GetPageSize() const { return FPageSize; }
  int32_t GetAllocRecordsBy() const { return FAllocRecordsBy; }
  int64_t GetAllocatedRecordCount() const { return FAllocatedRecordCount; }
  int32_t GetBlockCount() const { return static_cast<int32_t>(FBufferList.size()); }
  const uint8_t* GetBlock(int32_t blockNo) const { return FBufferList[static_cast<size_t>(blockNo)].get(); }

 private:
  void AddBlock();
  size_t BlockBytes() const { return static_cast<size_t>(FAllocRecordsBy) * static_cast<size_t>(FRecordBufferSize); }

  int32_t FRecordsPerPage;
  int32_t FPageSize;
  int64_t FCachedRecordCount = 0;
  int64_t FAllocatedRecordCount = 0;
  int32_t FTempPageRecordCount = 0;
  int32_t FAllocRecordsBy;
  std::vector<std::unique_ptr<uint8_t[]>> FBufferList;
};

}  // namespace vdb
