/*
 * Loads and saves a table's field definitions and fills the autoinc fields of a record buffer. A
 * NULL field draws from the sequence manager, with IntegerFitsField run as a check inside the
 * draw. A given value is decoded by ReadIntegerField and reported to the same sequence. Both
 * helpers must treat a base type alike, or a value could pass the check and read back differently.
 */
#include "dbengine/table/tabledata/VDBFieldManager.h"

#include <cstring>
#include <limits>

#include "dbengine/table/tabledata/VDBSequenceManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"

namespace vdb {

void TVDBBaseFieldManager::LoadFromStream(TStream& stream) {
  // Renewed before the read, so the stamp has changed even if the stream raises part-way. A
  // manager without a table skips it.
  if (FTableData != nullptr) FTableData->RenewDefinitionStamp();
  FFieldDefs.SetEngineVersion(FEngineVersion);
  FFieldDefs.LoadFromStream(stream);
}

void TVDBBaseFieldManager::SaveToStream(TStream& stream) {
  FFieldDefs.SetEngineVersion(FEngineVersion);
  FFieldDefs.SaveToStream(stream);
}

int64_t ReadIntegerField(const uint8_t* data, TVDBBaseFieldType type, int32_t memoryDataSize) {
  switch (type) {
    case bftSignedInt8: return static_cast<int8_t>(data[0]);
    case bftSignedInt16: return static_cast<int16_t>(platform::GetLE16(data));
    case bftSignedInt32: return static_cast<int32_t>(platform::GetLE32(data));
    case bftUnsignedInt8: return data[0];
    case bftUnsignedInt16: return platform::GetLE16(data);
    case bftUnsignedInt32: return platform::GetLE32(data);
    default: break;
  }
  // Other widths: the field's bytes as a little-endian signed number of up to 64 bits.
  uint64_t v = 0;
  const int32_t n = memoryDataSize < 8 ? memoryDataSize : 8;
  for (int32_t i = n - 1; i >= 0; --i) v = (v << 8) | data[i];
  // Extends the sign of a short number: the three bytes FE FF FF give 0xFFFFFE, and setting the
  // bits above 24 makes it -2. Eight bytes are left out because a shift by 64 is undefined.
  if (n > 0 && n < 8 && (data[n - 1] & 0x80) != 0) v |= ~uint64_t{0} << (8 * n);
  return static_cast<int64_t>(v);
}

bool IntegerFitsField(int64_t value, TVDBBaseFieldType type, int32_t memoryDataSize) {
  switch (type) {
    case bftSignedInt8: return value >= INT8_MIN && value <= INT8_MAX;
    case bftSignedInt16: return value >= INT16_MIN && value <= INT16_MAX;
    case bftSignedInt32: return value >= INT32_MIN && value <= INT32_MAX;
    case bftUnsignedInt8: return value >= 0 && value <= UINT8_MAX;
    case bftUnsignedInt16: return value >= 0 && value <= UINT16_MAX;
    case bftUnsignedInt32: return value >= 0 && value <= static_cast<int64_t>(UINT32_MAX);
    default: break;
  }
  if (memoryDataSize >= 8) return true;
  // Also keeps the shift below from getting a negative count.
  if (memoryDataSize <= 0) return false;
  // Three bytes give a limit of 2^23, so -8388608 to 8388607 fit.
  const int64_t limit = int64_t{1} << (8 * memoryDataSize - 1);
  return value >= -limit && value < limit;
}

void TVDBBaseFieldManager::ApplyAutoIncValuesToRecordBuffer(TVDBBaseSession* session, uint8_t* recordBuffer) {
  if (!FFieldDefs.GetAutoIncFieldsExists()) return;
  for (int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    TVDBFieldDef* field = FFieldDefs.GetDef(i);
    if (!IsAutoIncAdvancedFieldType(field->GetAdvancedFieldType())) continue;
    uint8_t* data = recordBuffer + field->GetMemoryOffset();
    const int32_t size = field->GetMemoryDataSize();
    const int32_t sequenceID = field->GetSequenceDefObjectId();
    if (IsNullBitSet(recordBuffer, i)) {
      // A value the field cannot hold is refused before the sequence or the session takes it.
      const int64_t value = FSequenceManager->GetNextVal(session, sequenceID, [&](int64_t next) {
        if (!IntegerFitsField(next, field->GetBaseFieldType(), size))
          RaiseVDBError(30009, kMsgTblSequenceOverflow, {FSequenceManager->GetSequenceDef(sequenceID)->GetName()});
      });
      uint8_t bytes[8];
      // Little-endian order puts the low bytes first, so a two-byte field takes 32767 as FF 7F.
      platform::PutLE64(bytes, static_cast<uint64_t>(value));
      std::memcpy(data, bytes, static_cast<size_t>(size < 8 ? size : 8));
    } else {
      FSequenceManager->GetNextVal(session, sequenceID, ReadIntegerField(data, field->GetBaseFieldType(), size));
    }
    SetNullBit(recordBuffer, i, false);
  }
}

}  // namespace vdb
