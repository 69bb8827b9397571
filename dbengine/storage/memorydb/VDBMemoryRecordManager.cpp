/*
 * Stores the fixed-size records of a memory table in one byte array, where the record id is the
 * position, with one bit per position that marks deleted records. Deleting only sets the bit, so
 * positions stay stable until the table becomes empty. While records exist, FFirstRecordID and
 * FLastRecordID always name live ones, and searches stay between them. Loading takes two steps:
 * LoadFromStream restores the header and bits, then AddLoadedRecord is called once per record to
 * fill the live positions in order. The class takes no lock.
 */
#include "dbengine/storage/memorydb/VDBMemoryRecordManager.h"

#include "dbengine/storage/records/VDBRecordNavigation.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"

namespace vdb {

namespace {

constexpr int32_t kMsgInvalidRecordSize = 64163;
constexpr int32_t kMsgErrorRetrievingRecord = 64144;
constexpr int32_t kMsgInvalidRecordNo = 64194;

// Rounds up to whole bytes: 17 records need 3.
int32_t FlagBytes(int32_t records) { return records / 8 + (records % 8 != 0 ? 1 : 0); }

// A bad manager header: the read code of the item with the read message.
[[noreturn]] void RaiseBadHeader(int32_t nativeCode, TStream& stream, int32_t size) {
  throw EVDBException(nativeCode, GetVDBMessage(kMsgTblStreamRead), {stream.GetPosition(), stream.GetSize(), size, 0});
}

}  // namespace

TVDBMemoryRecordManager::TVDBMemoryRecordManager(TVDBTableData* tableData, int32_t recordBufferSize,
                                                 int32_t allocRecordsBy)
    : LTableData(tableData), FAllocRecordsBy(allocRecordsBy) {
  if (recordBufferSize < 1) RaiseVDBError(10011, kMsgInvalidRecordSize);
  FRecordBufferSize = recordBufferSize;
  // Counts the clear bits, that is the live records, for each possible flag byte: 0xFF gives 0 and
  // 0x05 gives 6. The record number methods use it to pass eight positions at once.
  for (int v = 0; v < 256; ++v) {
    uint8_t zeros = 0;
    for (int b = 0; b < 8; ++b)
      if (((v >> b) & 1) == 0) ++zeros;
    FBitsTable[v] = zeros;
  }
}

TVDBMemoryRecordManager::~TVDBMemoryRecordManager() { WipeAndClear(); }

void TVDBMemoryRecordManager::WipeAndClear() {
  // With encryption in use the record bytes are overwritten before the memory goes back to the
  // heap.
  if (CryptoInUse.load() && !FRecordBuffer.empty()) std::memset(FRecordBuffer.data(), 0, FRecordBuffer.size());
  // Swapping with an empty vector releases the memory; clear would keep the capacity.
  std::vector<uint8_t>().swap(FRecordBuffer);
  std::vector<uint8_t>().swap(FDeleteFlagBuffer);
}

// The record size and growth step stay, so the manager can be filled again at once, with ids from
// 0.
void TVDBMemoryRecordManager::Empty(int32_t) {
  WipeAndClear();
  FAllocatedRecordCount = 0;
  FFirstRecordID = 0;
  FLastRecordID = 0;
  FRecordCount = 0;
  FNoRecordsDeleted = true;
  FLoadingRecordInfo = {};
  FLoadingPosition = 0;
}

void TVDBMemoryRecordManager::SetDeleted(int32_t position, bool deleted) {
  // Position 10 is bit 2 of byte 1, mask 0x04. A set bit means deleted.
  const uint8_t bit = static_cast<uint8_t>(1u << (position % 8));
  if (deleted)
    FDeleteFlagBuffer[position / 8] |= bit;
  else
    FDeleteFlagBuffer[position / 8] &= static_cast<uint8_t>(~bit);
}

void TVDBMemoryRecordManager::Grow(int32_t neededRecords) {
  // Rounds the shortfall up to whole steps. With 1000 allocated, a step of 1000 and 2500 needed,
  // 1500 are missing, which makes 2 steps and 3000 in all. A step below 1, or a result beyond the
  // 32-bit range, gives exactly the number needed.
  int64_t newCount = neededRecords;
  if (FAllocRecordsBy >= 1) {
    const int64_t missing = static_cast<int64_t>(neededRecords) - FAllocatedRecordCount;
    const int64_t steps = (missing + FAllocRecordsBy - 1) / FAllocRecordsBy;
    newCount = static_cast<int64_t>(FAllocatedRecordCount) + steps * FAllocRecordsBy;
    if (newCount > std::numeric_limits<int32_t>::max()) newCount = neededRecords;
  }
  // New flag bytes are zero and so read as live. Positions after FLastRecordID are therefore not
  // proof of a record, and searches must stop there.
  FDeleteFlagBuffer.resize(static_cast<size_t>(FlagBytes(static_cast<int32_t>(newCount))), 0);
  FAllocatedRecordCount = static_cast<int32_t>(newCount);
  // Must follow the new count, from which EnsureRecordRoom works out the size of the buffer.
  EnsureRecordRoom(neededRecords - 1);
}

void TVDBMemoryRecordManager::EnsureRecordRoom(int32_t position) {
  const size_t needed = (static_cast<size_t>(position) + 1) * static_cast<size_t>(FRecordBufferSize);
  // The record bytes can lag behind the flags: after LoadFromStream the positions are allocated
  // but have no bytes yet.
  if (FRecordBuffer.size() >= needed) return;
  // Room is made for all allocated positions in one go, so the following records need no further
  // move.
  size_t wanted = static_cast<size_t>(FAllocatedRecordCount) * static_cast<size_t>(FRecordBufferSize);
  if (wanted < needed) wanted = needed;
  // A plain resize would free the old block with the records still readable in it, so the move is
  // done by hand.
  if (CryptoInUse.load() && wanted > FRecordBuffer.capacity()) {
    // Moving to a larger block: the old one is wiped after the copy.
    std::vector<uint8_t> grown(wanted, 0);
    if (!FRecordBuffer.empty()) {
      std::memcpy(grown.data(), FRecordBuffer.data(), FRecordBuffer.size());
      std::memset(FRecordBuffer.data(), 0, FRecordBuffer.size());
    }
    // After the swap, grown holds the wiped old block and frees it at the end of the scope.
    FRecordBuffer.swap(grown);
  } else {
    FRecordBuffer.resize(wanted, 0);
  }
}

bool TVDBMemoryRecordManager::AddRecord(void* recordBuffer, TVDBRecordID& recordID, int32_t) {
  int32_t id = 0;
  // The new id follows the last live one, so gaps in the middle are not filled, but positions
  // freed at the end are. With ids 0 to 5, deleting 5 moves the last id to 4, and the next record
  // gets 5 again. An empty manager starts at 0.
  if (FRecordCount > 0) {
    if (FLastRecordID == std::numeric_limits<int32_t>::max()) return false;
    id = FLastRecordID + 1;
  }
  if (id >= FAllocatedRecordCount) Grow(id + 1);
  // Grow is skipped when the position is already allocated, and after a load the bytes for it may
  // still be absent.
  EnsureRecordRoom(id);
  std::memcpy(RecordAt(id), recordBuffer, static_cast<size_t>(FRecordBufferSize));
  // The position may have belonged to a deleted record, whose bit is still set.
  SetDeleted(id, false);
  if (FRecordCount == 0) FFirstRecordID = id;
  FLastRecordID = id;
  ++FRecordCount;
  recordID = TVDBRecordID{id, 0};
  return true;
}

void TVDBMemoryRecordManager::RewriteBLOBValues(uint8_t* sourceRecordBuffer, uint8_t* destRecordBuffer) {
  // Frees the BLOB values that the stored record is about to lose. The destination is the stored
  // record and the source the new one; UpdateRecord copies the source over afterwards.
  if (LTableData == nullptr || !LTableData->GetBLOBFieldsPresent() || LTableData->GetFieldManager() == nullptr) return;
  TVDBFieldDefs& fields = LTableData->GetFieldManager()->GetFieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TVDBFieldDef& field = *fields.GetDef(i);
    if (!IsBLOBBaseFieldType(field.GetBaseFieldType())) continue;
    if (!IsNullBitSet(destRecordBuffer, i)) {
      // The stored value is kept only if the new record still carries the same four bytes for it
      // and is not marked as modified. Clearing it then would leave the new record pointing at a
      // freed value.
      const bool sameValue = !IsNullBitSet(sourceRecordBuffer, i) &&
                             !TVDBTableData::IsBLOBModified(sourceRecordBuffer, field) &&
                             std::memcmp(sourceRecordBuffer + field.GetMemoryOffset(),
                                         destRecordBuffer + field.GetMemoryOffset(), 4) == 0;
      if (!sameValue) LTableData->ClearBLOBFieldInRecordBuffer(destRecordBuffer, i);
    }
    // Reset in the caller's buffer before the copy, so that the stored record does not carry the
    // mark.
    TVDBTableData::SetBLOBModified(false, sourceRecordBuffer, field);
  }
}

bool TVDBMemoryRecordManager::UpdateRecord(void* recordBuffer, const TVDBRecordID& recordID, int32_t) {
  const int32_t id = recordID.PageNo;
  if (FRecordCount == 0 || id < FFirstRecordID || id > FLastRecordID || IsDeleted(id)) return false;
  auto* source = static_cast<uint8_t*>(recordBuffer);
  // Has to run before the copy, which overwrites the old BLOB references.
  RewriteBLOBValues(source, RecordAt(id));
  std::memcpy(RecordAt(id), source, static_cast<size_t>(FRecordBufferSize));
  return true;
}

// Returns the first live position at or after from, or -1. The 64-bit argument lets callers pass
// id + 1 even for the highest id.
int32_t TVDBMemoryRecordManager::NextLive(int64_t from) const {
  if (from < FFirstRecordID) from = FFirstRecordID;
  for (int64_t p = from; p <= FLastRecordID && p < FAllocatedRecordCount; ++p) {
    const int32_t i = static_cast<int32_t>(p);
    if (i % 8 == 0 && FDeleteFlagBuffer[i / 8] == 0xFF) {
      // Together with the loop's own step this passes the whole byte: from 16 on to 24.
      p += 7;
      continue;
    }
    if (!IsDeleted(i)) return i;
  }
  return -1;
}

// The counterpart of NextLive, going down bit by bit. A start beyond the end is drawn back to the
// last record.
int32_t TVDBMemoryRecordManager::PriorLive(int64_t from) const {
  if (from > FLastRecordID) from = FLastRecordID;
  if (from >= FAllocatedRecordCount) from = static_cast<int64_t>(FAllocatedRecordCount) - 1;
  for (int64_t p = from; p >= FFirstRecordID && p >= 0; --p)
    if (!IsDeleted(static_cast<int32_t>(p))) return static_cast<int32_t>(p);
  return -1;
}

bool TVDBMemoryRecordManager::DeleteRecord(TVDBRecordID& recordID, int32_t sessionID) {
  const int32_t id = recordID.PageNo;
  if (FRecordCount == 0 || id < FFirstRecordID || id > FLastRecordID || IsDeleted(id)) return false;
  --FRecordCount;
  // The last record takes all memory with it, and ids start at 0 again.
  if (FRecordCount == 0) {
    Empty(sessionID);
    return true;
  }
  SetDeleted(id, true);
  // The bit is already set and at least one live record remains, so both searches find one and the
  // edges never become -1.
  if (id == FFirstRecordID) FFirstRecordID = NextLive(static_cast<int64_t>(id) + 1);
  if (id == FLastRecordID) FLastRecordID = PriorLive(static_cast<int64_t>(id) - 1);
  FNoRecordsDeleted = false;
  return true;
}

bool TVDBMemoryRecordManager::IsRecordExists(TVDBRecordID& recordID, int32_t) {
  const int32_t id = recordID.PageNo;
  if (FRecordCount == 0 || id < 0 || id >= FAllocatedRecordCount) return false;
  return id >= FFirstRecordID && id <= FLastRecordID && !IsDeleted(id);
}

void TVDBMemoryRecordManager::GetRecordBuffer(TVDBNavigationInfo& info) {
  if (FRecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  int32_t found = -1;
  int64_t edge = 0;
  // Requests about the first or last record may be settled here, either with the result already in
  // info or with a position to read. The others start from the id in info.
  const TVDBEdgeAnswer answer = ResolveEdgeRequest(info, FFirstRecordID, FLastRecordID, edge);
  if (answer == TVDBEdgeAnswer::Answered) return;
  if (answer == TVDBEdgeAnswer::Chosen) {
    found = static_cast<int32_t>(edge);
  } else {
    const int32_t id = info.RecordID.PageNo;
    switch (info.GetRecordMode) {
      case grmCurrent:
        // Only the current record must still be live. Next and prior also work from the id of a
        // deleted record, so a scan can go on after its record was removed.
        if (id < FFirstRecordID || id > FLastRecordID || IsDeleted(id)) {
          info.GetRecordResult = grrError;
          return;
        }
        found = id;
        break;
      case grmNext:
        found = NextLive(static_cast<int64_t>(id) + 1);
        if (found < 0) {
          info.GetRecordResult = grrEOF;
          return;
        }
        break;
      case grmPrior:
        found = PriorLive(static_cast<int64_t>(id) - 1);
        if (found < 0) {
          info.GetRecordResult = grrBOF;
          return;
        }
        break;
    }
  }
  // A position can be marked live while its bytes are still to be loaded, so the buffer size is
  // checked before the copy.
  const size_t end = (static_cast<size_t>(found) + 1) * static_cast<size_t>(FRecordBufferSize);
  if (info.RecordBuffer == nullptr || end > FRecordBuffer.size()) RaiseVDBError(10019, kMsgErrorRetrievingRecord);
  std::memcpy(info.RecordBuffer, RecordAt(found), static_cast<size_t>(FRecordBufferSize));
  info.RecordID = TVDBRecordID{found, 0};
  info.GetRecordResult = grrOK;
}

int64_t TVDBMemoryRecordManager::GetApproximateRecNo(const TVDBRecordID& recordID, int32_t) {
  const int32_t id = recordID.PageNo;
  if (FRecordCount == 0 || id < FFirstRecordID || id > FLastRecordID) return -1;
  // Also keeps the division below from having a zero divisor.
  if (FRecordCount == 1 || FLastRecordID == FFirstRecordID) return 1;
  // Assumes that live records are spread evenly between the edges, which avoids reading the flags.
  // For 50 records between ids 0 and 99, id 50 gives 50 * 49 / 99 = 24.7, rounded to 25, so the
  // answer is 26.
  const long double share = static_cast<long double>(id - FFirstRecordID) * static_cast<long double>(FRecordCount - 1) /
                            static_cast<long double>(static_cast<int64_t>(FLastRecordID) - FFirstRecordID);
  int64_t recNo = std::llround(share) + 1;
  if (recNo < 1) recNo = 1;
  if (recNo > FRecordCount) recNo = FRecordCount;
  return recNo;
}

// The answer counts from 1, and -1 stands for a position that is out of range or deleted.
int64_t TVDBMemoryRecordManager::GetRecNoByRecordID(int32_t recordID) {
  if (recordID < 0 || recordID >= FAllocatedRecordCount) return -1;
  if (FNoRecordsDeleted) return static_cast<int64_t>(recordID) + 1;
  if (IsDeleted(recordID)) return -1;
  int64_t live = 0;
  const int32_t fullBytes = recordID / 8;
  // Whole bytes before the position come from the table, the rest bit by bit. With byte 0 at 0x05
  // and byte 1 at 0, position 10 counts 6 + 3 = 9.
  for (int32_t b = 0; b < fullBytes; ++b) live += FBitsTable[FDeleteFlagBuffer[b]];
  for (int32_t bit = 0; bit <= recordID % 8; ++bit)
    if (((FDeleteFlagBuffer[fullBytes] >> bit) & 1u) == 0) ++live;
  return live;
}

// Takes a number that counts from 0, whereas GetRecNoByRecordID answers with one that counts from
// 1.
int32_t TVDBMemoryRecordManager::GetRecordIDByRecNo(int64_t recNo) {
  if (recNo < 0 || recNo >= FRecordCount) return -1;
  if (FNoRecordsDeleted) return static_cast<int32_t>(recNo);
  int64_t left = recNo + 1;  // live records still to pass, the wanted one included
  const int32_t bytes = static_cast<int32_t>(FDeleteFlagBuffer.size());
  for (int32_t b = 0; b < bytes; ++b) {
    const uint8_t zeros = FBitsTable[FDeleteFlagBuffer[b]];
    // The byte is passed when it holds too few live records. With byte 0 at 0x05, number 6 starts
    // with 7 left, passes 6, and finds the last one at bit 0 of byte 1, position 8.
    if (left > zeros) {
      left -= zeros;
      continue;
    }
    for (int32_t bit = 0; bit < 8; ++bit) {
      if (((FDeleteFlagBuffer[b] >> bit) & 1u) != 0) continue;
      if (--left == 0) {
        const int64_t position = static_cast<int64_t>(b) * 8 + bit;
        if (position >= FAllocatedRecordCount)
          RaiseVDBError(10457, 64200, {position, FAllocatedRecordCount});
        // Clear bits after the last record are unused positions, not records.
        return position <= FLastRecordID ? static_cast<int32_t>(position) : -1;
      }
    }
  }
  return -1;
}

// Counts from the flags rather than using FRecordCount, because LoadFromStream needs the number
// before any record is loaded.
int64_t TVDBMemoryRecordManager::CountLiveRecords() const {
  // With nothing allocated both edges are 0, and the loop would read a flag that does not exist.
  if (FAllocatedRecordCount == 0) return 0;
  int64_t live = 0;
  for (int64_t p = FFirstRecordID; p <= FLastRecordID; ++p)
    if (!IsDeleted(static_cast<int32_t>(p))) ++live;
  return live;
}

// Gives direct access without a copy. The pointer is valid only until the record buffer grows or
// is emptied.
const uint8_t* TVDBMemoryRecordManager::GetRecordAddress(int32_t recordID) const {
  if (FRecordCount == 0 || recordID < FFirstRecordID || recordID > FLastRecordID || IsDeleted(recordID)) return nullptr;
  if ((static_cast<size_t>(recordID) + 1) * static_cast<size_t>(FRecordBufferSize) > FRecordBuffer.size()) return nullptr;
  return FRecordBuffer.data() + static_cast<size_t>(recordID) * FRecordBufferSize;
}

// Writes the allocated count, the none-deleted mark, both edges and the flags. The records are not
// part of this; on loading they come in through AddLoadedRecord.
void TVDBMemoryRecordManager::SaveToStream(TStream& stream) {
  uint8_t head[13];
  platform::PutLE32(head, static_cast<uint32_t>(FAllocatedRecordCount));
  head[4] = FNoRecordsDeleted ? 1 : 0;
  platform::PutLE32(head + 5, static_cast<uint32_t>(FFirstRecordID));
  platform::PutLE32(head + 9, static_cast<uint32_t>(FLastRecordID));
  // The fields are written one at a time so that each failure has its own error code.
  WriteBufferToStream(head, 4, stream, 10444);
  WriteBufferToStream(head + 4, 1, stream, 10445);
  WriteBufferToStream(head + 5, 4, stream, 10446);
  WriteBufferToStream(head + 9, 4, stream, 10447);
  if (FAllocatedRecordCount > 0)
    WriteBufferToStream(FDeleteFlagBuffer.data(), FlagBytes(FAllocatedRecordCount), stream, 10448);
}

void TVDBMemoryRecordManager::LoadFromStream(TStream& stream) {
  Empty(-1);
  uint8_t head[13];
  ReadBufferFromStream(head, 4, stream, 10449);
  ReadBufferFromStream(head + 4, 1, stream, 10450);
  ReadBufferFromStream(head + 5, 4, stream, 10451);
  ReadBufferFromStream(head + 9, 4, stream, 10452);
  const auto allocated = static_cast<int32_t>(platform::GetLE32(head));
  const bool noneDeleted = head[4] != 0;
  const auto first = static_cast<int32_t>(platform::GetLE32(head + 5));
  const auto last = static_cast<int32_t>(platform::GetLE32(head + 9));
  if (allocated < 0) RaiseBadHeader(10449, stream, 4);
  // Everything later indexes the flags by these edges, so they must be in order and inside the
  // allocation.
  if (allocated > 0 && (first < 0 || last < first || last >= allocated)) RaiseBadHeader(10452, stream, 4);
  const int32_t flagBytes = allocated > 0 ? FlagBytes(allocated) : 0;
  // Checked before the vector is made, so a damaged count cannot ask for more memory than the
  // stream has bytes.
  if (flagBytes > stream.GetSize() - stream.GetPosition()) RaiseBadHeader(10453, stream, flagBytes);
  // Read into a local vector first: if the read fails, the manager is still empty and consistent.
  std::vector<uint8_t> flags(static_cast<size_t>(flagBytes), 0);
  ReadBufferFromStream(flags.data(), flagBytes, stream, 10453);
  FDeleteFlagBuffer.swap(flags);
  FAllocatedRecordCount = allocated;
  FFirstRecordID = allocated > 0 ? first : 0;
  FLastRecordID = allocated > 0 ? last : 0;
  // Searches and edge requests take both edges as live, so a header that breaks this is refused
  // and the manager emptied.
  if (allocated > 0 && (IsDeleted(FFirstRecordID) || IsDeleted(FLastRecordID))) {
    Empty(-1);
    RaiseBadHeader(10453, stream, flagBytes);
  }
  // "No record deleted" promises record number = position; a header whose flags say otherwise is
  // refused rather than trusted.
  if (noneDeleted && allocated > 0 && (FFirstRecordID != 0 || CountLiveRecords() != static_cast<int64_t>(FLastRecordID) + 1)) {
    Empty(-1);
    RaiseBadHeader(10450, stream, 1);
  }
  FNoRecordsDeleted = noneDeleted;
  // No record bytes are present yet; AddLoadedRecord counts each record as it arrives.
  FRecordCount = 0;
  FLoadingPosition = FFirstRecordID;
  FLoadingRecordInfo = {};
}

void TVDBMemoryRecordManager::AddLoadedRecord(void* recordBuffer, int64_t& recordPosition) {
  // Each record goes to the next live position, so they must arrive in the order of their ids.
  // With byte 0 at 0x05 and the first id 1, they land at 1, 3, 4 and so on. A record beyond the
  // last live position raises 10454.
  const int32_t position = FAllocatedRecordCount > 0 ? NextLive(FLoadingPosition) : -1;
  if (position < 0) RaiseVDBError(10454, kMsgInvalidRecordNo, {static_cast<int64_t>(FLoadingPosition)});
  // The first call makes room for the whole allocation, so later calls normally find it there.
  EnsureRecordRoom(position);
  std::memcpy(RecordAt(position), recordBuffer, static_cast<size_t>(FRecordBufferSize));
  ++FRecordCount;
  FLoadingPosition = position + 1;
  FLoadingRecordInfo.ByteNo = position / 8;
  FLoadingRecordInfo.BitNo = position % 8;
  // Points into the flag vector, so it is valid only until that vector is resized or replaced.
  FLoadingRecordInfo.pFlag = FDeleteFlagBuffer.data() + FLoadingRecordInfo.ByteNo;
  recordPosition = position;
}

}  // namespace vdb
