// The table object's handling of BLOB values held in memory by record buffers (see VDBBLOBBuffers.h).
#include <algorithm>
#include <cstring>
#include <limits>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"
#include "platform/Exceptions.h"
#include "platform/Secure.h"

namespace vdb {

namespace {

// Keeps BLOB values outside the record itself: the field's slot holds a 32-bit handle into
// TVDBBLOBValueTable, and a 16-bit marker behind the slot tells whether the buffer still holds the
// value as its own. Opening a field copies the value out into a stream; writing a changed stream
// back builds a new block, registers it and only then drops the old one. The null bit decides
// whether the handle may be used, so a field that is not null must have a handle the table knows.
// Clearing, handing over and taking back work on the same three items: handle, marker and null
// bit.
constexpr int32_t kMsgZeroBlockSize = 64197;

// The marker lies right behind the field's disk data: a field at offset 40 with a disk size of 8
// has it in bytes 48 and 49, low byte first.
uint16_t MarkerOf(const uint8_t* recordBuffer, const TVDBFieldDef& field) {
  return platform::GetLE16(recordBuffer + field.GetMemoryOffset() + field.GetDiskDataSize());
}

// Meaningful only while the field's null bit is clear; a cleared field holds 0 here.
uint32_t HandleOf(const uint8_t* recordBuffer, const TVDBFieldDef& field) {
  return platform::GetLE32(recordBuffer + field.GetMemoryOffset());
}

// Releases a value block, wiped first while encryption is in use.
void FreeValueBlock(void*& block, int64_t size) {
  // The wipe has to come before the release, while the block still belongs to this code.
  if (CryptoInUse.load() && block != nullptr && size > 0) std::memset(block, 0, static_cast<size_t>(size));
  EngineMemoryManager->FreeAndNilMem(block);
}

}  // namespace

// Looks at the marker alone. Clearing a field leaves its marker as it was, so a null field can
// still answer true here, and a caller that needs a real value tests the null bit too.
bool TVDBTableData::IsBLOBModified(const uint8_t* recordBuffer, const TVDBFieldDef& fieldDef) {
  return MarkerOf(recordBuffer, fieldDef) == BLOBMarkerInMemory;
}

// Changes only the two marker bytes; the handle, the value block and the null bit stay as they
// are.
void TVDBTableData::SetBLOBModified(bool modified, uint8_t* recordBuffer, const TVDBFieldDef& fieldDef) {
  platform::PutLE16(recordBuffer + fieldDef.GetMemoryOffset() + fieldDef.GetDiskDataSize(),
                    modified ? BLOBMarkerInMemory : BLOBMarkerStored);
}

// The number is the zero-based position in the field definitions and also selects the null bit. It
// must be that of an existing field, since the result is dereferenced at once.
const TVDBFieldDef& TVDBTableData::BLOBFieldDef(int32_t fieldNo) const {
  return *FFieldManager->GetFieldDefs().GetDef(fieldNo);
}

// Gives the caller a stream that it owns. The stream works on a copy of the value, so releasing or
// replacing the value in the record later does not disturb it.
TVDBStream* TVDBTableData::InternalCreateBlobStream(TVDBCursor* cursor, bool /*toInsert*/, int32_t fieldNo,
                                                   TVDBBLOBOpenMode openMode) {
  const TVDBFieldDef& field = BLOBFieldDef(fieldNo);
  // Tested before the record is looked at, so such a field is refused even when its value is null.
  if (field.GetBLOBBlockSize() == 0) RaiseVDBError(10420, kMsgZeroBlockSize);
  TVDBBLOBDescriptor descriptor;
  descriptor.BlockSize = field.GetBLOBBlockSize();
  descriptor.StartPosition = 0;
  descriptor.CompressionAlgorithm = field.GetBLOBCompressionAlgorithm();
  descriptor.CompressionMode = field.GetBLOBCompressionMode();
  const auto* record = static_cast<const uint8_t*>(cursor->GetCurrentRecordBuffer());
  // A cursor without a current record is treated like a null field and gets an empty stream, not
  // an error.
  const bool isNull = record == nullptr || IsNullBitSet(record, fieldNo);
  std::unique_ptr<TVDBBLOBFieldStream> stream;
  // bomWrite starts empty and does not read the old value, which stays in the record until
  // WriteBLOBFieldToRecordBuffer replaces it.
  if (openMode != bomWrite && !isNull) {
    void* block = nullptr;
    int64_t size = 0;
    // Besides an unknown handle, a block too short for its header is refused, because the header
    // is read next and chainSize would otherwise go below zero before its cast to an unsigned
    // type.
    if (!TVDBBLOBValueTable::Find(HandleOf(record, field), block, size) || size < BLOBValueHeaderSize)
      RaiseVDBError(10112, kMsgTblNilPointer);
    const auto* bytes = static_cast<const uint8_t*>(block);
    // Block layout, as WriteBLOBFieldToRecordBuffer writes it: the block count in bytes 0 to 3,
    // the uncompressed size in bytes 4 to 11, and the chain from BLOBValueHeaderSize on.
    descriptor.NumBlocks = static_cast<int32_t>(platform::GetLE32(bytes));
    descriptor.UncompressedSize = static_cast<int64_t>(platform::GetLE64(bytes + 4));
    std::unique_ptr<TStream> data;
    const auto chainSize = static_cast<size_t>(size - BLOBValueHeaderSize);
    if (openMode == bomRead) {
      // A reader's copy in one block of its own, wiped when freed as the value blocks are.
      std::unique_ptr<TVDBBLOBValueCopy> copy = TVDBBLOBValueCopy::Create(chainSize, CryptoInUse.load());
      // memcpy needs valid pointers even for a length of zero, so an empty chain skips the call.
      if (chainSize > 0) std::memcpy(copy->Data(), bytes + BLOBValueHeaderSize, chainSize);
      data = std::move(copy);
    } else {
      data = NewBLOBChainStream(openMode);
      // done is a position in the block, not a count of chain bytes: it starts behind the header
      // and ends at size.
      for (int64_t done = BLOBValueHeaderSize; done < size;) {
        // The write length is 32-bit, so a chain of 3,000,000,000 bytes goes out as 2,147,483,647
        // and then 852,516,353.
        const int64_t chunk = std::min<int64_t>(size - done, std::numeric_limits<int32_t>::max());
        WriteBufferToStream(bytes + done, static_cast<int32_t>(chunk), *data, 10112);
        done += chunk;
      }
      // Writing left the position at the end; the field stream is given the chain from its start.
      data->SetPosition(0);
    }
    stream = std::make_unique<TVDBBLOBFieldStream>(std::move(data), descriptor, false);
  } else {
    descriptor.NumBlocks = 0;
    descriptor.UncompressedSize = 0;
    stream = std::make_unique<TVDBBLOBFieldStream>(std::make_unique<TVDBTemporaryStream>(), descriptor, true);
  }
  // The hook takes over the stream, and whatever it returns goes to the caller.
  // WriteBLOBFieldToRecordBuffer can therefore meet a wrapper and not the field stream itself.
  if (LocalBLOBStreamHook) return LocalBLOBStreamHook(std::move(stream), fieldNo, openMode, cursor);
  return stream.release();
}

// Copies through a bomRead stream and returns the number of bytes written; a null field or a
// missing record writes nothing and returns 0.
int64_t TVDBTableData::InternalSaveBlobToStream(TVDBCursor* cursor, int32_t fieldNo, TStream& out) {
  std::unique_ptr<TVDBStream> stream(InternalCreateBlobStream(cursor, false, fieldNo, bomRead));
  const int64_t size = stream->GetSize();
  // At least 1, so that an empty value still gets a valid buffer, and at most
  // ChainWriterOutputBytes, so that a large value is copied piece by piece.
  const auto piece = static_cast<int32_t>(std::clamp<int64_t>(size, 1, ChainWriterOutputBytes));
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(piece));
  int64_t written = 0;
  stream->SetPosition(0);
  while (written < size) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(piece, size - written));
    ReadBufferFromStream(buffer.get(), n, *stream, 10090);
    WriteBufferToStream(buffer.get(), n, out, 10090);
    written += n;
  }
  // Plain text of an enciphered database's value goes with the buffer.
  if (CryptoInUse.load()) platform::WipeMemory(buffer.get(), static_cast<size_t>(piece));
  return written;
}

// Does nothing for an unmodified stream. Otherwise it prepares the whole new value first and
// touches the record last, so an error while reading or registering leaves the field as it was.
void TVDBTableData::WriteBLOBFieldToRecordBuffer(TVDBCursor* cursor, int32_t fieldNo, TVDBStream* blobStream) {
  if (blobStream == nullptr || !blobStream->GetModified()) return;
  // Accepts the field stream itself or an owner that can hand it out, as a hook may return;
  // anything else is an error.
  TVDBBLOBFieldStream* stream = dynamic_cast<TVDBBLOBFieldStream*>(blobStream);
  if (stream == nullptr)
    if (auto* owner = dynamic_cast<TVDBBLOBFieldStreamOwner*>(blobStream)) stream = owner->GetBLOBFieldStream();
  if (stream == nullptr) RaiseVDBError(10117, kMsgTblNilPointer);
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  if (record == nullptr) RaiseVDBError(10117, kMsgTblNilPointer);
  const TVDBFieldDef& field = BLOBFieldDef(fieldNo);
  // Both tests are needed: a stored marker means the value is not this buffer's to release, and a
  // null field may carry an old in-memory marker with no value behind it.
  const bool hadValue = IsBLOBModified(record, field) && !IsNullBitSet(record, fieldNo);
  // An empty value is stored as null, without a block. The null bit is set here as well because
  // the clearing call is skipped when hadValue is false.
  if (stream->GetSize() == 0) {
    if (hadValue) ClearBLOBFieldInRecordBuffer(record, fieldNo);
    SetNullBit(record, fieldNo, true);
    return;
  }
  // The new value is read completely before the old one is released, so a failed read keeps it.
  TStream& compressed = stream->GetCompressedStream();
  const int64_t compressedSize = compressed.GetSize();
  const int64_t numBlocks = stream->GetNumBlocks();
  // The block count has to fit the signed 32-bit count read back from the header, and adding the
  // header must not overflow the 64-bit size.
  if (numBlocks > std::numeric_limits<int32_t>::max() || compressedSize < 0 ||
      compressedSize > std::numeric_limits<int64_t>::max() - BLOBValueHeaderSize)
    throw platform::ERangeError(u"Range check error");
  const int64_t size = compressedSize + BLOBValueHeaderSize;
  void* block = EngineMemoryManager->GetMem(size);
  auto* bytes = static_cast<uint8_t*>(block);
  platform::PutLE32(bytes, static_cast<uint32_t>(numBlocks));
  platform::PutLE64(bytes + 4, static_cast<uint64_t>(stream->GetSize()));
  int64_t done = 0;
  try {
    compressed.SetPosition(0);
    while (done < compressedSize) {
      const int64_t chunk = std::min<int64_t>(compressedSize - done, std::numeric_limits<int32_t>::max());
      // A read may return fewer bytes than asked for, so the loop goes on from done until the
      // chain is complete or a read gives nothing.
      const int32_t got = compressed.Read(bytes + BLOBValueHeaderSize + done, static_cast<int32_t>(chunk));
      if (got <= 0) break;
      done += got;
    }
  } catch (...) {
    FreeValueBlock(block, size);
    throw;
  }
  // A chain that ends early is an error, not a shorter value: with 1000 bytes expected and 600
  // read, the block is freed and both counts go into the message.
  if (done < compressedSize) {
    FreeValueBlock(block, size);
    RaiseVDBError(10117, kMsgTblStreamRead, {0, compressedSize, compressedSize, done});
  }
  uint32_t handle = 0;
  try {
    // Until Add succeeds the block belongs to this method, hence the release in the handler.
    handle = TVDBBLOBValueTable::Add(block, size);
  } catch (...) {
    FreeValueBlock(block, size);
    throw;
  }
  // Must come before the three writes below, since clearing zeroes the handle and sets the null
  // bit.
  if (hadValue) ClearBLOBFieldInRecordBuffer(record, fieldNo);
  platform::PutLE32(record + field.GetMemoryOffset(), handle);
  SetBLOBModified(true, record, field);
  SetNullBit(record, fieldNo, false);
}

// Releases the value whatever the marker says; callers that must spare handed-over values test the
// marker first. A second call does nothing, because the first one set the null bit.
void TVDBTableData::ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) {
  if (!FBLOBFieldsPresent || IsNullBitSet(recordBuffer, fieldNo)) return;
  const TVDBFieldDef& field = BLOBFieldDef(fieldNo);
  const uint32_t handle = HandleOf(recordBuffer, field);
  void* block = nullptr;
  int64_t size = 0;
  if (!TVDBBLOBValueTable::Find(handle, block, size)) RaiseVDBError(10118, kMsgTblNilPointer);
  // The entry goes before the memory, so the table does not hold a handle to a freed block.
  TVDBBLOBValueTable::Remove(handle);
  FreeValueBlock(block, size);
  platform::PutLE32(recordBuffer + field.GetMemoryOffset(), 0);
  SetNullBit(recordBuffer, fieldNo, true);
}

// Clears handed-over values too, unlike ClearTemporaryBLOBValues, which stops at the marker.
void TVDBTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* recordBuffer) {
  if (!FBLOBFieldsPresent) return;
  TVDBFieldDefs& fields = FFieldManager->GetFieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i)
    if (IsBLOBBaseFieldType(fields.GetDef(i)->GetBaseFieldType())) ClearBLOBFieldInRecordBuffer(recordBuffer, i);
}

// Releases only the values still marked as in memory, so those passed on by HandOverBLOBValues
// survive.
void TVDBTableData::ClearTemporaryBLOBValues(TVDBCursor* cursor) {
  if (!FBLOBFieldsPresent) return;
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  if (record == nullptr) return;
  TVDBFieldDefs& fields = FFieldManager->GetFieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TVDBFieldDef& field = *fields.GetDef(i);
    if (IsBLOBBaseFieldType(field.GetBaseFieldType()) && IsBLOBModified(record, field))
      ClearBLOBFieldInRecordBuffer(record, i);
  }
}

// Switches the markers of all BLOB fields that are not null, without freeing or creating a value.
void TVDBTableData::SetBLOBValuesModified(bool modified, TVDBCursor* cursor) {
  if (!FBLOBFieldsPresent) return;
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  if (record == nullptr) return;
  TVDBFieldDefs& fields = FFieldManager->GetFieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TVDBFieldDef& field = *fields.GetDef(i);
    if (IsBLOBBaseFieldType(field.GetBaseFieldType()) && !IsNullBitSet(record, i)) SetBLOBModified(modified, record, field);
  }
}

// Marks the buffer's own values as stored, so that ClearTemporaryBLOBValues no longer frees them,
// and returns the fields it changed. With BLOB fields 1, 3 and 4 in memory and 3 null, the result
// is {1, 4}.
std::vector<int32_t> TVDBTableData::HandOverBLOBValues(TVDBCursor* cursor) {
  std::vector<int32_t> handedOver;
  if (!FBLOBFieldsPresent) return handedOver;
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  if (record == nullptr) return handedOver;
  TVDBFieldDefs& fields = FFieldManager->GetFieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TVDBFieldDef& field = *fields.GetDef(i);
    if (!IsBLOBBaseFieldType(field.GetBaseFieldType()) || IsNullBitSet(record, i) || !IsBLOBModified(record, field))
      continue;
    SetBLOBModified(false, record, field);
    handedOver.push_back(i);
  }
  return handedOver;
}

// Undoes HandOverBLOBValues. It needs that call's list and the same current record; fields already
// marked as stored before the handover are not in the list and stay so.
void TVDBTableData::TakeBackBLOBValues(TVDBCursor* cursor, const std::vector<int32_t>& fieldNos) {
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  if (record == nullptr) return;
  for (int32_t i : fieldNos) SetBLOBModified(true, record, BLOBFieldDef(i));
}

void TVDBTableData::CancelRecord(TVDBCursor* cursor, bool /*toInsert*/) { ClearTemporaryBLOBValues(cursor); }

}  // namespace vdb
