/*
 * Stores fixed-size records by copying them into equal memory blocks and finds them again by
 * arithmetic on the record number, which the record id encodes. AddRecord fills the last block and
 * opens a new one when all slots are taken; GetRecordBuffer turns an id back into a number, steps
 * from it and copies the record out. Saving writes only the used part of the blocks. Loading
 * empties the manager, checks the header and then refills the blocks through the same AddBlock, so
 * records can be added afterwards as usual.
 */
#include "dbengine/storage/tempdb/VDBTemporaryRecordManager.h"

#include "dbengine/storage/records/VDBRecordNavigation.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dbengine/core/VDBConst.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "platform/Bytes.h"

namespace vdb {

namespace {

constexpr int32_t kMsgInvalidRecordSize = 64163;

// The caller has already read all five header items when it raises this, so the reported position
// lies behind the header whichever item is refused; size is the width of that item.
[[noreturn]] void RaiseBadItem(int32_t nativeCode, TStream& stream, int64_t size) {
  throw EVDBException(nativeCode, GetVDBMessage(kMsgTblStreamRead), {stream.GetPosition(), stream.GetSize(), size, 0});
}

}  // namespace

TVDBTemporaryRecordManager::TVDBTemporaryRecordManager(int32_t recordBufferSize, int32_t recordsPerPage,
                                                       int32_t allocRecordsBy)
    : FRecordsPerPage(recordsPerPage < 1 ? 1 : recordsPerPage), FPageSize(0), FAllocRecordsBy(allocRecordsBy < 1 ? 1 : allocRecordsBy) {
  if (recordBufferSize < 1) RaiseVDBError(10124, kMsgInvalidRecordSize);
  FRecordBufferSize = recordBufferSize;
  // The product is taken in 64 bits and capped: 300,000,000 bytes x 10 records is 3,000,000,000,
  // which becomes 2,147,483,647 instead of wrapping to a negative size.
  const int64_t pageSize = static_cast<int64_t>(FRecordBufferSize) * FRecordsPerPage;
  FPageSize = pageSize > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                              : static_cast<int32_t>(pageSize);
}

TVDBTemporaryRecordManager::~TVDBTemporaryRecordManager() { Empty(-1); }

void TVDBTemporaryRecordManager::Empty(int32_t) {
  // The wipe needs the blocks still allocated and FAllocRecordsBy unchanged since they were made,
  // because BlockBytes gives the length to clear.
  if (CryptoInUse.load())
    for (auto& block : FBufferList) std::memset(block.get(), 0, BlockBytes());
  FBufferList.clear();
  FRecordCount = 0;
  FCachedRecordCount = 0;
  // This must fall to 0 together with the block list; otherwise AddRecord would see free slots and
  // call back() on an empty list.
  FAllocatedRecordCount = 0;
  FTempPageRecordCount = 0;
}

void TVDBTemporaryRecordManager::AddBlock() {
  FBufferList.push_back(std::make_unique<uint8_t[]>(BlockBytes()));
  FAllocatedRecordCount += FAllocRecordsBy;
}

int64_t TVDBTemporaryRecordManager::RecordNumberOf(const TVDBRecordID& recordID) {
  // PageNo is signed, so it passes through uint32_t first: without that, number 0x80000000 would
  // be sign-extended and spoil the upper half. For 0x123456789A, PageNo holds 0x3456789A and
  // PageItemNo 0x12.
  return static_cast<int64_t>(static_cast<uint32_t>(recordID.PageNo)) | (static_cast<int64_t>(recordID.PageItemNo) << 32);
}

TVDBRecordID TVDBTemporaryRecordManager::RecordIDOf(int64_t recordNumber) {
  return TVDBRecordID{static_cast<int32_t>(static_cast<uint32_t>(recordNumber & 0xFFFFFFFF)),
                      static_cast<uint16_t>((recordNumber >> 32) & 0xFFFF)};
}

const uint8_t* TVDBTemporaryRecordManager::GetRecordAddress(int64_t n) const {
  if (n < 0 || n >= FRecordCount) return nullptr;
  // With 4 records per block of 6 bytes each, record 9 lies in block 2 at byte 6. The pointer
  // stays valid until Empty, since adding blocks moves only their owners in the list.
  return FBufferList[static_cast<size_t>(n / FAllocRecordsBy)].get() +
         static_cast<size_t>(n % FAllocRecordsBy) * static_cast<size_t>(FRecordBufferSize);
}

bool TVDBTemporaryRecordManager::AddRecord(void* recordBuffer, TVDBRecordID& recordID, int32_t) {
  if (FRecordCount >= FAllocatedRecordCount) AddBlock();
  // The next free slot is in the last block because a block is added only when every earlier one
  // is full. With 4 per block, record 5 goes to slot 1 of block 1.
  uint8_t* slot = FBufferList.back().get() + static_cast<size_t>(FRecordCount % FAllocRecordsBy) * FRecordBufferSize;
  std::memcpy(slot, recordBuffer, static_cast<size_t>(FRecordBufferSize));
  recordID = RecordIDOf(FRecordCount);
  ++FRecordCount;
  ++FCachedRecordCount;
  return true;
}

bool TVDBTemporaryRecordManager::IsRecordExists(TVDBRecordID& recordID, int32_t) {
  return FRecordCount > 0 && RecordNumberOf(recordID) < FRecordCount;
}

void TVDBTemporaryRecordManager::GetRecordBuffer(TVDBNavigationInfo& info) {
  if (FRecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  int64_t n = 0;
  // Answered means the result is already set; NotAtEdge means the request is relative to
  // info.RecordID; otherwise n already holds the record to copy.
  const TVDBEdgeAnswer answer = ResolveEdgeRequest(info, 0, FRecordCount - 1, n);
  if (answer == TVDBEdgeAnswer::Answered) return;
  if (answer == TVDBEdgeAnswer::NotAtEdge) {
    n = RecordNumberOf(info.RecordID);
    if (info.GetRecordMode == grmCurrent) {
      if (n >= FRecordCount) {
        info.GetRecordResult = grrError;
        return;
      }
    } else if (info.GetRecordMode == grmNext) {
      if (n + 1 >= FRecordCount) {
        info.GetRecordResult = grrEOF;
        return;
      }
      ++n;
    } else {
      if (n == 0) {
        info.GetRecordResult = grrBOF;
        return;
      }
      // An id beyond the end is pulled back to the count, so stepping back from 12 in a table of 9
      // records gives record 8, the last one.
      if (n > FRecordCount) n = FRecordCount;
      --n;
    }
  }
  std::memcpy(info.RecordBuffer, GetRecordAddress(n), static_cast<size_t>(FRecordBufferSize));
  info.RecordID = RecordIDOf(n);
  info.GetRecordResult = grrOK;
}

int64_t TVDBTemporaryRecordManager::GetApproximateRecNo(const TVDBRecordID& recordID, int32_t) {
  const int64_t n = RecordNumberOf(recordID);
  // The result counts from 1, and -1 marks an id past the last record.
  return n < FRecordCount ? n + 1 : -1;
}

void TVDBTemporaryRecordManager::SaveToStream(TStream& stream) {
  uint8_t head[24];
  platform::PutLE32(head, static_cast<uint32_t>(FRecordBufferSize));
  platform::PutLE64(head + 4, static_cast<uint64_t>(FRecordCount));
  platform::PutLE32(head + 12, static_cast<uint32_t>(FRecordsPerPage));
  platform::PutLE32(head + 16, static_cast<uint32_t>(FPageSize));
  platform::PutLE32(head + 20, static_cast<uint32_t>(FAllocRecordsBy));
  WriteBufferToStream(head, 4, stream, 11215);
  WriteBufferToStream(head + 4, 8, stream, 11216);
  WriteBufferToStream(head + 12, 4, stream, 11208);
  WriteBufferToStream(head + 16, 4, stream, 11209);
  WriteBufferToStream(head + 20, 4, stream, 11213);
  const int64_t fullBlocks = FRecordCount / FAllocRecordsBy;
  for (int64_t b = 0; b < fullBlocks; ++b)
    WriteBufferToStream(FBufferList[static_cast<size_t>(b)].get(), static_cast<int32_t>(BlockBytes()), stream, 11211);
  const int64_t rest = FRecordCount % FAllocRecordsBy;
  // Unused slots are not written: 10 records at 4 per block give two full blocks and then 2
  // records.
  if (rest > 0)
    WriteBufferToStream(FBufferList[static_cast<size_t>(fullBlocks)].get(), static_cast<int32_t>(rest * FRecordBufferSize),
                        stream, 11210);
}

void TVDBTemporaryRecordManager::LoadFromStream(TStream& stream) {
  // This has to come before FAllocRecordsBy changes below, as Empty measures the old blocks with
  // it.
  if (!FBufferList.empty()) Empty(-1);
  uint8_t head[24];
  ReadBufferFromStream(head, 4, stream, 11217);
  ReadBufferFromStream(head + 4, 8, stream, 11218);
  ReadBufferFromStream(head + 12, 4, stream, 11219);
  ReadBufferFromStream(head + 16, 4, stream, 11220);
  ReadBufferFromStream(head + 20, 4, stream, 11224);
  const auto recordSize = static_cast<int32_t>(platform::GetLE32(head));
  const auto count = static_cast<int64_t>(platform::GetLE64(head + 4));
  const auto perPage = static_cast<int32_t>(platform::GetLE32(head + 12));
  const auto pageSize = static_cast<int32_t>(platform::GetLE32(head + 16));
  const auto allocBy = static_cast<int32_t>(platform::GetLE32(head + 20));
  // The records must have the layout of the table that reads them, and all of them must be there.
  if (recordSize != FRecordBufferSize) RaiseBadItem(11217, stream, 4);
  // Dividing the bytes left avoids multiplying an unchecked count, which could overflow. With 30
  // bytes left and 6-byte records, a count of 6 is refused.
  const int64_t left = stream.GetSize() - stream.GetPosition();
  if (count < 0 || count > left / FRecordBufferSize) RaiseBadItem(11218, stream, 8);
  if (perPage < 1) RaiseBadItem(11219, stream, 4);
  if (static_cast<int64_t>(pageSize) != static_cast<int64_t>(recordSize) * perPage) RaiseBadItem(11220, stream, 4);
  // A block is never larger than the records read or the database object's own step, so a short
  // stream cannot ask for a huge block.
  if (allocBy < 1 || allocBy > std::max<int64_t>(count, kDefaultAllocRecordsBy) ||
      static_cast<int64_t>(allocBy) * recordSize > std::numeric_limits<int32_t>::max())
    RaiseBadItem(11224, stream, 4);
  // The settings change only after all checks, so a refused header leaves the manager empty but
  // with its former page and block settings.
  FRecordsPerPage = perPage;
  FPageSize = pageSize;
  FAllocRecordsBy = allocBy;
  try {
    const int64_t fullBlocks = count / FAllocRecordsBy;
    for (int64_t b = 0; b < fullBlocks; ++b) {
      AddBlock();
      ReadBufferFromStream(FBufferList.back().get(), static_cast<int32_t>(BlockBytes()), stream, 11222);
      FRecordCount += FAllocRecordsBy;
    }
    const int64_t rest = count % FAllocRecordsBy;
    if (rest > 0) {
      AddBlock();
      ReadBufferFromStream(FBufferList.back().get(), static_cast<int32_t>(rest * FRecordBufferSize), stream, 11221);
      FRecordCount += rest;
    }
  } catch (...) {
    // A read that fails midway drops the blocks already loaded, so the caller finds no records
    // rather than some of them.
    Empty(-1);
    throw;
  }
  FCachedRecordCount = FRecordCount;
}

}  // namespace vdb
