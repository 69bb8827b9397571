/*
 * Writes and reads the header and the records part of a memory-table stream. Header fields are put
 * into and taken out of byte buffers in little-endian form, and each item has its own error code.
 * While saving, a record is copied and the handle of each non-null BLOB field in the copy is
 * replaced by the position its value will have; loading follows those positions, allocates blocks,
 * registers them and puts fresh handles in the slots. Writer and reader must therefore agree on
 * field order, entry layout and the same dataStart.
 */
#include "dbengine/storage/memorydb/VDBMemoryTableStream.h"

#include <cstring>
#include <limits>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/storage/memorydb/VDBMemoryRecordManager.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"

namespace vdb {

namespace {

constexpr int32_t kMsgInvalidSignature = 64137;
constexpr int32_t kMsgInvalidVersion = 64138;
// NumBlocks (4 bytes), UncompressedSize (8) and the chain size (8). The writer's position
// arithmetic and the reader's bounds checks both depend on this sum.
constexpr int32_t kBLOBEntryHeaderSize = 20;

// The message carries the stream position at the time of the call, so it points behind whatever
// was already read of the bad item, not at its start.
[[noreturn]] void RaiseBadItem(int32_t nativeCode, TStream& stream, int64_t size) {
  throw EVDBException(nativeCode, GetVDBMessage(kMsgTblStreamRead), {stream.GetPosition(), stream.GetSize(), size, 0});
}

String HexText(const uint8_t* bytes, int count) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  String s;
  for (int i = 0; i < count; ++i) {
    if (i > 0) s += u' ';
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

int64_t Remaining(TStream& stream) { return stream.GetSize() - stream.GetPosition(); }

// Taking the handle out of the value table first means nobody can look the block up while it is
// being freed; an unknown handle yields null and nothing happens. With CryptoInUse set the bytes
// are zeroed before the memory goes back.
void FreeBLOBHandle(uint32_t handle) {
  if (void* block = TVDBBLOBValueTable::Remove(handle)) {
    if (CryptoInUse.load()) std::memset(block, 0, static_cast<size_t>(EngineMemoryManager->GetMemoryBufferSize(block)));
    EngineMemoryManager->FreeAndNilMem(block);
  }
}

// Numbers come in ascending field order. Values are written and read in that order, so changing it
// on one side alone makes the reader refuse streams.
std::vector<int32_t> BLOBFieldNumbers(TVDBTableData& table) {
  std::vector<int32_t> numbers;
  if (!table.GetBLOBFieldsPresent()) return numbers;
  TVDBFieldDefs& fields = table.GetFieldManager()->GetFieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBLOBBaseFieldType(fields.GetDef(i)->GetBaseFieldType())) numbers.push_back(i);
  return numbers;
}

}  // namespace

// The items after the fixed part have no tags or offsets, so their order here must match
// ReadMemoryTableHeader exactly.
void WriteMemoryTableHeader(TStream& stream, const TVDBMemoryTableHeader& header) {
  uint8_t head[MemoryTableHeaderSize] = {};
  std::memcpy(head, MemoryTableSignature.data(), 4);
  uint64_t versionBits;
  std::memcpy(&versionBits, &header.Version, 8);
  platform::PutLE64(head + 4, versionBits);
  platform::PutLE64(head + 12, static_cast<uint64_t>(header.RecordCount));
  platform::PutLE64(head + 20, static_cast<uint64_t>(header.UncompressedSize));
  platform::PutLE64(head + 28, 0);
  platform::PutLE32(head + 36, static_cast<uint32_t>(header.BlockSize));
  head[40] = static_cast<uint8_t>(header.CompressionAlgorithm);
  head[41] = header.CompressionMode;
  WriteBufferToStream(head, MemoryTableHeaderSize, stream, 10156);
  WriteWideStringToStream(header.TableName, stream, 10157);
  // One buffer serves the date, the state and the counter, so StoredSize must not drop below 8.
  uint8_t item[TVDBTableState::StoredSize];
  std::memcpy(&versionBits, &header.CreationDate, 8);
  platform::PutLE64(item, versionBits);
  WriteBufferToStream(item, 8, stream, 11982);
  header.TableState.Encode(item);
  WriteBufferToStream(item, TVDBTableState::StoredSize, stream, 11983);
  WriteWideStringToStream(header.Comment, stream, 11962);
  platform::PutLE64(item, static_cast<uint64_t>(header.ObjectIdCounter));
  WriteBufferToStream(item, 8, stream, 10416);
}

TVDBMemoryTableHeader ReadMemoryTableHeader(TStream& stream) {
  uint8_t head[MemoryTableHeaderSize];
  ReadBufferFromStream(head, MemoryTableHeaderSize, stream, 10160);
  if (std::memcmp(head, MemoryTableSignature.data(), 4) != 0)
    RaiseVDBError(10161, kMsgInvalidSignature, {HexText(head, 4), HexText(MemoryTableSignature.data(), 4)});
  TVDBMemoryTableHeader header;
  const uint64_t versionBits = platform::GetLE64(head + 4);
  std::memcpy(&header.Version, &versionBits, 8);
  // The limits are tested in ascending order, so an old stream gets the code of the lowest limit
  // it misses: 1.0 raises 10443, 1.01 raises 10454 and 1.02 raises 10455.
  const double v = header.Version;
  // A NaN fails every comparison below: it is refused as too new.
  if (!(v <= 6.0001)) RaiseVDBError(10162, kMsgInvalidVersion, {v, MemoryTableStreamVersion});
  if (v < 1.0001) RaiseVDBError(10443, kMsgInvalidVersion, {v, MemoryTableStreamVersion});
  if (v < 1.010001) RaiseVDBError(10454, kMsgInvalidVersion, {v, MemoryTableStreamVersion});
  if (v < 1.020001) RaiseVDBError(10455, kMsgInvalidVersion, {v, MemoryTableStreamVersion});
  header.RecordCount = static_cast<int64_t>(platform::GetLE64(head + 12));
  header.UncompressedSize = static_cast<int64_t>(platform::GetLE64(head + 20));
  header.BlockSize = static_cast<int32_t>(platform::GetLE32(head + 36));
  const uint8_t algorithm = head[40];
  header.CompressionMode = head[41];
  // The algorithm byte is range-checked before the cast below, so the enum never holds a value
  // above 3.
  if (header.RecordCount < 0 || header.RecordCount > std::numeric_limits<int32_t>::max() || algorithm > 3)
    RaiseBadItem(10160, stream, MemoryTableHeaderSize);
  header.CompressionAlgorithm = static_cast<TVDBCompressionAlgorithm>(algorithm);
  // Only a compressed data part needs usable sizes; for a plain one both numbers are accepted as
  // they are, since BlockSize is then just the caller's setting.
  if (header.CompressionAlgorithm != TVDBCompressionAlgorithm::acaNone &&
      (header.UncompressedSize < 1 || header.UncompressedSize > std::numeric_limits<int32_t>::max() ||
       header.BlockSize < 1))
    RaiseBadItem(10160, stream, MemoryTableHeaderSize);
  ReadWideStringFromStream(header.TableName, stream, 10163);
  // For older streams the date stays 0, and the state and comment keep their defaults.
  if (v >= 5.0) {
    uint8_t item[TVDBTableState::StoredSize];
    ReadBufferFromStream(item, 8, stream, 11980);
    const uint64_t dateBits = platform::GetLE64(item);
    std::memcpy(&header.CreationDate, &dateBits, 8);
    ReadBufferFromStream(item, TVDBTableState::StoredSize, stream, 11981);
    header.TableState = TVDBTableState::Decode(item);
    ReadWideStringFromStream(header.Comment, stream, 11963);
  }
  uint8_t counter[8];
  ReadBufferFromStream(counter, 8, stream, 10417);
  header.ObjectIdCounter = static_cast<int64_t>(platform::GetLE64(counter));
  // This check has to wait until the variable-length items are read, because only now does the
  // position mark the start of the data part.
  if (header.CompressionAlgorithm != TVDBCompressionAlgorithm::acaNone && header.BlockSize > Remaining(stream))
    RaiseBadItem(10160, stream, header.BlockSize);
  return header;
}

// A peek: the position is restored on success and on failure, so the caller can read the full
// header afterwards.
String GetTableNameFromStream(TStream& stream) {
  const int64_t start = stream.GetPosition();
  String name;
  try {
    uint8_t head[MemoryTableHeaderSize];
    ReadBufferFromStream(head, MemoryTableHeaderSize, stream, 10160);
    ReadWideStringFromStream(name, stream, 10163);
  } catch (...) {
    stream.SetPosition(start);
    throw;
  }
  stream.SetPosition(start);
  return name;
}

void WriteRecordsToStream(TStream& stream, TVDBTableData& table, TVDBMemoryRecordManager& records, int64_t dataStart) {
  // Nothing at all is written for an empty table, not even the record manager's stream; the reader
  // mirrors this by returning on a count of 0.
  if (records.GetRecordCount() == 0) return;
  records.SaveToStream(stream);
  const std::vector<int32_t> blobFields = BLOBFieldNumbers(table);
  TVDBFieldDefs* fields = blobFields.empty() ? nullptr : &table.GetFieldManager()->GetFieldDefs();
  const int32_t size = records.GetRecordBufferSize();
  std::vector<uint8_t> copy(static_cast<size_t>(size));
  // Record IDs can have gaps; a null address marks one and is skipped.
  for (int32_t id = records.GetFirstRecordID(); id >= 0 && id <= records.GetLastRecordID(); ++id) {
    const uint8_t* stored = records.GetRecordAddress(id);
    if (stored == nullptr) continue;
    if (blobFields.empty()) {
      WriteBufferToStream(stored, size, stream, 10197);
      continue;
    }
    // The record goes out with each value's future stream position in place of its handle.
    std::memcpy(copy.data(), stored, copy.size());
    std::vector<std::pair<void*, int64_t>> values;
    // Positions count from dataStart and begin right behind this record. With dataStart 100, the
    // stream at 1100 and a record size of 200, the first value is at 1200; if its chain is 500
    // bytes, the next is at 1200 + 20 + 500 = 1720.
    int64_t position = stream.GetPosition() - dataStart + size;
    for (int32_t fieldNo : blobFields) {
      if (IsNullBitSet(stored, fieldNo)) continue;
      const TVDBFieldDef& field = *fields->GetDef(fieldNo);
      void* block = nullptr;
      int64_t blockSize = 0;
      if (!TVDBBLOBValueTable::Find(platform::GetLE32(stored + field.GetMemoryOffset()), block, blockSize) ||
          blockSize < BLOBValueHeaderSize)
        RaiseVDBError(10198, kMsgTblNilPointer);
      // The 8-byte position goes into the copy only; the stored record keeps its handle and stays
      // usable.
      platform::PutLE64(copy.data() + field.GetMemoryOffset(), static_cast<uint64_t>(position));
      values.emplace_back(block, blockSize);
      position += kBLOBEntryHeaderSize + (blockSize - BLOBValueHeaderSize);
    }
    WriteBufferToStream(copy.data(), size, stream, 10197);
    for (const auto& [block, blockSize] : values) {
      const auto* bytes = static_cast<const uint8_t*>(block);
      uint8_t entry[kBLOBEntryHeaderSize];
      std::memcpy(entry, bytes, BLOBValueHeaderSize);  // NumBlocks, UncompressedSize
      platform::PutLE64(entry + 12, static_cast<uint64_t>(blockSize - BLOBValueHeaderSize));
      WriteBufferToStream(entry, kBLOBEntryHeaderSize, stream, 10199);
      for (int64_t done = BLOBValueHeaderSize; done < blockSize;) {
        // The write call takes a 32-bit count, so a chain of 5,000,000,000 bytes goes out as
        // 2147483647, 2147483647 and 705032706.
        const int64_t chunk = std::min<int64_t>(blockSize - done, std::numeric_limits<int32_t>::max());
        WriteBufferToStream(bytes + done, static_cast<int32_t>(chunk), stream, 10200);
        done += chunk;
      }
    }
  }
}

void ReadRecordsFromStream(TStream& stream, TVDBTableData& table, TVDBMemoryRecordManager& records,
                           int64_t loadedRecordCount, int64_t dataStart) {
  // Emptied before the count is looked at, so loading zero records also leaves an empty manager.
  records.Empty(-1);
  if (loadedRecordCount == 0) return;
  const std::vector<int32_t> blobFields = BLOBFieldNumbers(table);
  TVDBFieldDefs* fields = blobFields.empty() ? nullptr : &table.GetFieldManager()->GetFieldDefs();
  const int32_t size = records.GetRecordBufferSize();
  std::vector<uint8_t> record;
  std::vector<uint32_t> handles;  // values taken by records already loaded, released on an error
  try {
    // This restores the live positions that the next check counts. The check divides the remaining
    // bytes rather than multiplying the count, which cannot overflow: 1000 bytes left at size 200
    // allow at most 5 records.
    records.LoadFromStream(stream);
    // Every live position must receive a record, and every record must be in the stream; the record
    // buffer is allocated only then (its size comes from the stream's field definitions).
    if (records.CountLiveRecords() != loadedRecordCount || loadedRecordCount > Remaining(stream) / size)
      RaiseBadItem(10453, stream, loadedRecordCount);
    record.resize(static_cast<size_t>(size));
    for (int64_t n = 0; n < loadedRecordCount; ++n) {
      ReadBufferFromStream(record.data(), size, stream, 10201);
      for (int32_t fieldNo : blobFields) {
        if (IsNullBitSet(record.data(), fieldNo)) continue;
        const TVDBFieldDef& field = *fields->GetDef(fieldNo);
        uint8_t* slot = record.data() + field.GetMemoryOffset();
        const auto offset = static_cast<int64_t>(platform::GetLE64(slot));
        // A value lies after its record, inside the stream, with its whole chain.
        if (offset < 0 || offset > stream.GetSize() - dataStart) RaiseBadItem(10203, stream, kBLOBEntryHeaderSize);
        const int64_t position = dataStart + offset;
        // A value may not start before the current position, so it cannot overlap its record or an
        // earlier value. Since reading continues from the end of the last value, the next record
        // is expected there.
        if (position < stream.GetPosition() || position > stream.GetSize() - kBLOBEntryHeaderSize)
          RaiseBadItem(10203, stream, kBLOBEntryHeaderSize);
        stream.SetPosition(position);
        uint8_t entry[kBLOBEntryHeaderSize];
        ReadBufferFromStream(entry, kBLOBEntryHeaderSize, stream, 10203);
        const auto numBlocks = static_cast<int32_t>(platform::GetLE32(entry));
        const auto uncompressed = static_cast<int64_t>(platform::GetLE64(entry + 4));
        const auto dataSize = static_cast<int64_t>(platform::GetLE64(entry + 12));
        if (numBlocks < 0 || uncompressed < 0 || dataSize < 0 || dataSize > Remaining(stream) ||
            dataSize > std::numeric_limits<int32_t>::max() - BLOBValueHeaderSize)
          RaiseBadItem(10203, stream, dataSize);
        // Until Add registers it, the block belongs to this loop alone, hence the inner catch;
        // after that the outer catch releases it through its handle.
        void* block = EngineMemoryManager->GetMem(dataSize + BLOBValueHeaderSize);
        auto* bytes = static_cast<uint8_t*>(block);
        std::memcpy(bytes, entry, BLOBValueHeaderSize);
        try {
          ReadBufferFromStream(bytes + BLOBValueHeaderSize, static_cast<int32_t>(dataSize), stream, 10203);
        } catch (...) {
          EngineMemoryManager->FreeAndNilMem(block);
          throw;
        }
        const uint32_t handle = TVDBBLOBValueTable::Add(block, dataSize + BLOBValueHeaderSize);
        handles.push_back(handle);
        // The slot held an 8-byte position and the handle fills only 4, so clearing first keeps
        // stale position bytes out of the record.
        std::memset(slot, 0, static_cast<size_t>(field.GetDiskDataSize()));
        platform::PutLE32(slot, handle);
        TVDBTableData::SetBLOBModified(false, record.data(), field);
      }
      int64_t position = 0;
      records.AddLoadedRecord(record.data(), position);
    }
  } catch (...) {
    // The list also covers values of the record being read when the error came, which the manager
    // has not received yet.
    for (uint32_t handle : handles) FreeBLOBHandle(handle);
    records.Empty(-1);
    throw;
  }
}

}  // namespace vdb
