/*
 * Turns field types and sizes into a record layout, stores that definition in a stream, and moves
 * values between callers and record buffers. Setting a type or loading a definition computes its
 * memory and disk sizes; RecalcFieldOffsets then walks the collection and derives offsets and
 * flags from them. Defaults and field access rely on those offsets, so it has to run after the
 * fields change and before a buffer is used. Loading does not run it. Null bits sit in front of
 * the field data and are addressed by field position, not by object id.
 */
#include "dbengine/table/definitions/VDBFieldDefs.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/VDBConst.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

// Touches one bit and keeps its neighbours: field 10 is bit 2 of byte 1, mask 0x04. The field's
// data bytes stay as they are, and neither the number nor the buffer is checked here.
void SetNullBit(uint8_t* recordBuffer, int32_t fieldNo, bool isNull) {
  const uint8_t mask = static_cast<uint8_t>(1u << (fieldNo % 8));
  if (isNull)
    recordBuffer[fieldNo / 8] |= mask;
  else
    recordBuffer[fieldNo / 8] &= static_cast<uint8_t>(~mask);
}

// ---- TVDBFieldDef ------------------------------------------------------------------------------

TVDBFieldDef::TVDBFieldDef() : TVDBMetaObjectDef(-1), FDefaultValue(std::make_unique<TVDBVariant>()) {}

TVDBFieldDef::~TVDBFieldDef() = default;

// A source of another class makes the reference cast throw std::bad_cast, after the base part has
// already been copied. The default goes into the variant this object already owns, so pointers
// from GetDefaultValue stay valid. Sizes and offsets are taken over as they are, not recomputed.
void TVDBFieldDef::Assign(const TVDBMetaObjectDef& source) {
  TVDBMetaObjectDef::Assign(source);
  const auto& s = dynamic_cast<const TVDBFieldDef&>(source);
  FBaseFieldType = s.FBaseFieldType;
  FAdvancedFieldType = s.FAdvancedFieldType;
  FFieldSize = s.FFieldSize;
  FDiskDataSize = s.FDiskDataSize;
  FMemoryDataSize = s.FMemoryDataSize;
  FDiskOffset = s.FDiskOffset;
  FMemoryOffset = s.FMemoryOffset;
  FSequenceDefObjectId = s.FSequenceDefObjectId;
  FDefaultValue->Assign(s.FDefaultValue.get(), true);
  FBLOBCompressionAlgorithm = s.FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = s.FBLOBCompressionMode;
  FBLOBBlockSize = s.FBLOBBlockSize;
  FAutoincIncrement = s.FAutoincIncrement;
  FAutoincInitialValue = s.FAutoincInitialValue;
  FAutoincMinValue = s.FAutoincMinValue;
  FAutoincMaxValue = s.FAutoincMaxValue;
  FAutoincCycled = s.FAutoincCycled;
}

// The types are stored before the check, so a failed call leaves the new advanced type with
// bftUnknown, while field size and data sizes keep their former values. The overload for base
// types stores the size before its check as well.
void TVDBFieldDef::SetFieldDefDataType(TVDBAdvancedFieldType advancedType, int32_t fieldSize) {
  FAdvancedFieldType = advancedType;
  FBaseFieldType = AdvancedToBaseFieldType(advancedType);
  if (FBaseFieldType == bftUnknown)
    RaiseVDBError(30007, kMsgTblUnsupportedDataType, {platform::Win1252ToUtf16(GetSQLTypeNameByAdvancedFieldType(advancedType))});
  FFieldSize = fieldSize;
  CalcDataSizes();
}

void TVDBFieldDef::SetFieldDefDataType(TVDBBaseFieldType baseType, int32_t fieldSize) {
  FBaseFieldType = baseType;
  FFieldSize = fieldSize;
  FAdvancedFieldType = BaseToAdvancedFieldType(baseType);
  if (FAdvancedFieldType == aftUnknown)
    RaiseVDBError(30008, kMsgTblUnsupportedDataType, {platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(baseType))});
  CalcDataSizes();
}

// A bftVarchar of size 10 takes 11 bytes in memory and 6 on disk; a bftChar of size 5 takes 6 in
// both. Offsets of this and later fields are not adjusted.
void TVDBFieldDef::CalcDataSizes() {
  FMemoryDataSize = GetDataSizeByType(FBaseFieldType, FFieldSize);
  FDiskDataSize = (IsBLOBBaseFieldType(FBaseFieldType) || IsVarcharBaseFieldType(FBaseFieldType)) ? kDiskReferenceSize
                                                                                                   : FMemoryDataSize;
}

// Saving and loading both ask this, which keeps them in step. The base type and the engine version
// must be set first; with the initial version 0 a varchar field has no settings in the stream.
bool TVDBFieldDef::HasBLOBSettingsInStream() const {
  return IsBLOBBaseFieldType(FBaseFieldType) ||
         (IsVarcharBaseFieldType(FBaseFieldType) && VersionHasVarcharBLOBSettings(FEngineVersion));
}

void TVDBFieldDef::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDef::LoadFromStream(stream);
  FBaseFieldType = static_cast<TVDBBaseFieldType>(ReadEnumByte(stream, bftBFile, 10187));
  FAdvancedFieldType = static_cast<TVDBAdvancedFieldType>(ReadEnumByte(stream, aftWideMemo, 10188));
  FFieldSize = ReadI32(stream, 10189);
  if (FFieldSize < 0) RaiseStreamRead(stream, FFieldSize, 10189);
  // The size of a text or byte field fixes its part of every record buffer: past the limit it is a
  // bad size, checked before anything is sized from it.
  if (HasSizedStorage() && FFieldSize > kMaxStoredFieldSize) RaiseStreamRead(stream, FFieldSize, 10189);
  // Must come before the branches below: an autoinc field reads no default, and a value from
  // earlier use would otherwise remain.
  FDefaultValue->Clear(FBaseFieldType);
  // When the settings are absent the members keep what they held, so a new definition stays at a
  // block size of 102400.
  if (HasBLOBSettingsInStream()) {
    FBLOBCompressionAlgorithm = static_cast<TVDBCompressionAlgorithm>(
        ReadEnumByte(stream, static_cast<uint8_t>(TVDBCompressionAlgorithm::acaPPM), 10192));
    FBLOBCompressionMode = ReadU8(stream, 10193);
    FBLOBBlockSize = ReadI32(stream, 10194);
  }
  if (IsAutoIncAdvancedFieldType(FAdvancedFieldType)) {
    FSequenceDefObjectId = ReadI32(stream, 10195);
    FAutoincIncrement = ReadI64(stream, 10690);
    FAutoincInitialValue = ReadI64(stream, 10691);
    FAutoincMinValue = ReadI64(stream, 10692);
    FAutoincMaxValue = ReadI64(stream, 10693);
    FAutoincCycled = ReadFlag(stream, 10694);
  } else {
    FDefaultValue->LoadFromStream(stream);
  }
  // The data sizes are not part of the stream; they follow from the type and size just read.
  CalcDataSizes();
}

// Order and widths mirror LoadFromStream, and the stream has no field tags. A change here needs
// the same change there, or every later value is read from the wrong place.
void TVDBFieldDef::SaveToStream(TStream& stream) {
  TVDBMetaObjectDef::SaveToStream(stream);
  WriteU8(stream, FBaseFieldType, 10170);
  WriteU8(stream, FAdvancedFieldType, 10171);
  WriteI32(stream, FFieldSize, 10172);
  if (HasBLOBSettingsInStream()) {
    WriteU8(stream, static_cast<uint8_t>(FBLOBCompressionAlgorithm), 10175);
    WriteU8(stream, FBLOBCompressionMode, 10176);
    WriteI32(stream, FBLOBBlockSize, 10177);
  }
  if (IsAutoIncAdvancedFieldType(FAdvancedFieldType)) {
    WriteI32(stream, FSequenceDefObjectId, 10178);
    WriteI64(stream, FAutoincIncrement, 10685);
    WriteI64(stream, FAutoincInitialValue, 10686);
    WriteI64(stream, FAutoincMinValue, 10687);
    WriteI64(stream, FAutoincMaxValue, 10688);
    WriteFlag(stream, FAutoincCycled, kByteBoolTrue, 10689);
  } else {
    FDefaultValue->SaveToStream(stream);
  }
}

// ---- TVDBFieldDefs -----------------------------------------------------------------------------

TVDBMetaObjectDef* TVDBFieldDefs::InternalAddCreated() { return AddOwned(std::make_unique<TVDBFieldDef>()); }

void TVDBFieldDefs::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDefs::LoadFromStream(stream);
  LoadItems(stream, [this] {
    TVDBFieldDef* def = AddCreated();
    // Set before the definition reads itself, because the version decides whether a varchar field
    // has six more bytes to read.
    def->SetEngineVersion(FEngineVersion);
    return def;
  });
  // The record buffer these fields make, before anyone allocates one.
  int64_t recordSize = GetNullBitmapSize(GetCount());
  // Summed in 64 bits so that large sizes cannot wrap below the limit. Sixteen bftBytes fields of
  // 1 << 20 fill the limit exactly, and their 2 bitmap bytes push the record over it.
  for (int32_t i = 0; i < GetCount(); ++i) recordSize += GetDef(i)->GetMemoryDataSize();
  if (recordSize > kMaxStoredRecordBufferSize) RaiseStreamRead(stream, recordSize, 10189);
}

void TVDBFieldDefs::SaveToStream(TStream& stream) {
  // SetEngineVersion on the collection does not reach the definitions, so they get the current
  // version here before they are written.
  for (int32_t i = 0; i < GetCount(); ++i) GetDef(i)->SetEngineVersion(FEngineVersion);
  TVDBMetaObjectDefs::SaveToStream(stream);
  SaveItems(stream);
}

namespace {

// Signed overflow is undefined behaviour in C++, so the builtin detects it and the sum is used
// only when it fits.
int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) throw platform::EIntOverflow("Integer overflow");
  return r;
}

}  // namespace

// Both layouts start behind the null bitmap and part after the first field whose sizes differ. For
// an integer, a string of 10 and a BLOB the memory offsets are 1, 5, 16 and the disk offsets 1, 5,
// 11. The flags are reset first so that removed fields no longer count. An overflow leaves the
// fields already visited with new offsets.
void TVDBFieldDefs::RecalcFieldOffsets() {
  FVarcharOrBLOBFieldsExists = false;
  FAutoIncFieldsExists = false;
  FDefaultValuesExists = false;
  int32_t memoryOffset = GetNullBitmapSize(GetCount());
  int32_t diskOffset = memoryOffset;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TVDBFieldDef* f = GetDef(i);
    if (IsBLOBBaseFieldType(f->GetBaseFieldType()) || IsVarcharBaseFieldType(f->GetBaseFieldType()))
      FVarcharOrBLOBFieldsExists = true;
    if (IsAutoIncAdvancedFieldType(f->GetAdvancedFieldType())) FAutoIncFieldsExists = true;
    if (!f->GetDefaultValue()->IsNull()) FDefaultValuesExists = true;
    f->SetMemoryOffset(memoryOffset);
    f->SetDiskOffset(diskOffset);
    memoryOffset = CheckedAdd(memoryOffset, f->GetMemoryDataSize());
    diskOffset = CheckedAdd(diskOffset, f->GetDiskDataSize());
  }
}

// Works from the data sizes alone, so the result is right even before RecalcFieldOffsets has run.
int32_t TVDBFieldDefs::GetMemoryRecordBufferSize() const {
  int32_t size = GetNullBitmapSize(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) size = CheckedAdd(size, GetDef(i)->GetMemoryDataSize());
  return size;
}

// Relies on the flag and offsets of the last RecalcFieldOffsets; a first default set after it is
// not applied. A cut text default can fill its field without a terminator, which the reading side
// allows for.
void TVDBFieldDefs::ApplyDefaultValuesToRecordBuffer(uint8_t* recordBuffer) const {
  if (!FDefaultValuesExists) return;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TVDBFieldDef* f = GetDef(i);
    const TVDBVariant* v = f->GetDefaultValue();
    if (v->IsNull()) continue;
    // A default larger than its field (possible in a foreign stream) is cut to the field.
    v->CopyDataToAddress(recordBuffer + f->GetMemoryOffset(), f->GetMemoryDataSize());
    SetNullBit(recordBuffer, i, false);
  }
}

// ---- Field access in a record buffer -----------------------------------------------------------

namespace {

int32_t TerminatorSize(TVDBAdvancedFieldType t) { return IsWideAdvancedFieldType(t) ? 2 : 1; }

// Checks the number before the buffer, so a bad number with a nil buffer reports the caller's
// range code and not 10003. Callers touch the null bit only after this returns.
const TVDBFieldDef* CheckedField(int32_t fieldNo, const TVDBFieldDefs& fieldDefs, const void* recordBuffer,
                                 int32_t rangeError) {
  if (fieldNo < 0 || fieldNo >= fieldDefs.GetCount())
    RaiseVDBError(rangeError, kMsgTblInvalidFieldNo, {fieldNo, fieldDefs.GetCount()});
  if (recordBuffer == nullptr) RaiseVDBError(10003, kMsgTblNilPointer);
  return fieldDefs.GetDef(fieldNo);
}

}  // namespace

bool GetFieldDataFromRecordBuffer(int32_t fieldNo, const TVDBFieldDefs& fieldDefs, void* dest,
                                  const uint8_t* recordBuffer) {
  const TVDBFieldDef* f = CheckedField(fieldNo, fieldDefs, recordBuffer, 10000);
  if (IsNullBitSet(recordBuffer, fieldNo)) return false;
  if (dest == nullptr) return true;
  const TVDBAdvancedFieldType t = f->GetAdvancedFieldType();
  if (IsBLOBAdvancedFieldType(t)) return true;
  const int32_t memorySize = f->GetMemoryDataSize();
  if (memorySize <= 0) return true;
  const uint8_t* at = recordBuffer + f->GetMemoryOffset();
  int32_t count = memorySize;
  if (IsStringAdvancedFieldType(t)) {
    // The measure stops at the field's end, so a value without terminator is not read past it.
    const int32_t length = GetStringDataLength(at, t, static_cast<size_t>(memorySize));
    // Lengths are in bytes. A text that fills its field has no room for a terminator, so the
    // minimum holds the copy to the field and the destination receives none.
    count = std::min(length + TerminatorSize(t), memorySize);
  }
  std::memcpy(dest, at, static_cast<size_t>(count));
  return true;
}

void SetFieldDataToRecordBuffer(int32_t fieldNo, const TVDBFieldDefs& fieldDefs, const void* source,
                                uint8_t* recordBuffer) {
  const TVDBFieldDef* f = CheckedField(fieldNo, fieldDefs, recordBuffer, 10004);
  if (source == nullptr) {
    SetNullBit(recordBuffer, fieldNo, true);
    return;
  }
  const TVDBAdvancedFieldType t = f->GetAdvancedFieldType();
  const int32_t memorySize = f->GetMemoryDataSize();
  uint8_t* at = recordBuffer + f->GetMemoryOffset();
  // Values other than text are copied whole, without a look at their content, so the source must
  // hold memorySize bytes.
  if (!IsStringAdvancedFieldType(t)) {
    SetNullBit(recordBuffer, fieldNo, false);
    if (memorySize > 0) std::memcpy(at, source, static_cast<size_t>(memorySize));
    return;
  }
  const int32_t term = TerminatorSize(t);
  // Measuring up to the field's size gives the same stored value and reads no further than needed.
  int32_t length = GetStringDataLength(source, t, static_cast<size_t>(std::max(memorySize, 0)));
  if (length == 0) {
    SetNullBit(recordBuffer, fieldNo, true);
    return;
  }
  SetNullBit(recordBuffer, fieldNo, false);
  // For a field of 3 characters, "abcdef" is measured as 4 bytes; 4 + 1 exceeds the 4 available,
  // so 3 are kept and the zero follows.
  if (length + term > memorySize) length = std::max(memorySize - term, 0);
  if (length > 0) std::memcpy(at, source, static_cast<size_t>(length));
  // The minimum keeps the terminator inside a field smaller than the terminator itself. Bytes
  // behind the terminator keep their old content.
  std::memset(at + length, 0, static_cast<size_t>(std::min(term, memorySize - length)));
}

}  // namespace vdb
