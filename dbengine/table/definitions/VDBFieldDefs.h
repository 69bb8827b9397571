// Field definitions, the collection of a table's fields, and the record layout they fix.
//
// Record buffer (memory form): a null bitmap of ceil(N / 8) bytes for N fields (bit i mod 8 of byte
// i div 8 set = field i is NULL), then the fields in definition order, packed, each MemoryDataSize
// bytes. The disk form is laid out the same way with the disk sizes (6 bytes, a record id, for BLOB
// and varchar base types). Character values are zero-terminated inside their field (one zero byte,
// two for the wide types); an empty text is stored as NULL.
//
// The record-buffer routines are the only place where null bits are read or set. They trust the
// caller to pass a buffer of GetMemoryRecordBufferSize bytes (and a source or destination of the
// field's MemoryDataSize); they never read or write outside the field they address.
//
// The stream form of a field definition depends on the engine version that the collection hands to
// every definition before reading or writing it: varchar fields carry the three BLOB settings from
// version 2.099 on. The test compares the version (a double) with the extended constant 2.099, so a
// version of 2.099 given as a double (which lies just above 2.099) carries them.
//
// Thread safety: none (see VDBMetaObjectDef.h). Errors: EVDBException with the codes below; a layout
// whose offsets or sizes pass the signed 32-bit range raises platform::EIntOverflow.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/VDBTypes.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"

namespace vdb {

// The engine version from which varchar fields carry BLOB settings in their stream form.
constexpr long double kVarcharBLOBSettingsVersion = 2.099L;
// Whether a definition of this engine version stores the BLOB settings of a varchar field.
inline bool VersionHasVarcharBLOBSettings(double engineVersion) {
  return static_cast<long double>(engineVersion) >= kVarcharBLOBSettingsVersion;
}

// Limits of a stored table definition, checked when one is read: a text or byte field holds at most
// kMaxStoredFieldSize characters or bytes, and a record buffer (memory form) takes at most
// kMaxStoredRecordBufferSize bytes, so that a damaged definition cannot make the engine allocate
// more than that for one record.
constexpr int32_t kMaxStoredFieldSize = 1 << 20;
constexpr int32_t kMaxStoredRecordBufferSize = 1 << 24;

// Bytes a BLOB or varchar field takes in the disk form of a record (a record id).
constexpr int32_t kDiskReferenceSize = 6;
constexpr int32_t kDefaultBLOBBlockSize = 102400;

// Null bitmap helpers.
inline int32_t GetNullBitmapSize(int32_t fieldCount) { return fieldCount / 8 + (fieldCount % 8 != 0 ? 1 : 0); }
inline bool IsNullBitSet(const uint8_t* recordBuffer, int32_t fieldNo) {
  return (recordBuffer[fieldNo / 8] & (1u << (fieldNo % 8))) != 0;
}
void SetNullBit(uint8_t* recordBuffer, int32_t fieldNo, bool isNull);

class TVDBFieldDef : public TVDBMetaObjectDef {
 public:
  TVDBFieldDef();
  ~TVDBFieldDef() override;
  const char* ClassName() const override { return "TVDBFieldDef"; }

  // Copies everything but FieldNoReference and EngineVersion; the default value is copied.
  void Assign(const TVDBMetaObjectDef& source) override;
  // Stream form (base part first): base type 10187, advanced type 10188, size 10189 (negative, or
  // above kMaxStoredFieldSize for a text or byte type, raises), BLOB settings 10192..10194 when
  // present, then the autoinc block 10195, 10690..10694 for an autoinc type or else the default
  // value as a variant. The data sizes are recomputed after.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  // Sets the advanced type, its base type from the type table, and the size; 30007 "Unsuported data
  // type '%s'" when no base type exists (the base type is then bftUnknown).
  void SetFieldDefDataType(TVDBAdvancedFieldType advancedType, int32_t fieldSize);
  // Sets the base type and size and derives the advanced type; 30008 when none exists.
  void SetFieldDefDataType(TVDBBaseFieldType baseType, int32_t fieldSize);
  // Memory size by the engine's data-size rule (30050 "Unknown DataType: '%s'" for types without a
  // size, negative sizes and sizes past 32 bits); disk size equal, or 6 for BLOB and varchar types.
  void CalcDataSizes();
  // Whether the stream form carries the BLOB settings, given the base type and engine version.
  bool HasBLOBSettingsInStream() const;

  TVDBBaseFieldType GetBaseFieldType() const { return FBaseFieldType; }
  // Whether the field's size fixes its part of every record buffer (text and byte fields, not BLOBs).
  bool HasSizedStorage() const {
    return (IsTextBaseFieldType(FBaseFieldType) && !IsBLOBBaseFieldType(FBaseFieldType)) ||
           FBaseFieldType == bftBytes || FBaseFieldType == bftVarBytes;
  }
  void SetBaseFieldType(TVDBBaseFieldType t) { FBaseFieldType = t; }
  TVDBAdvancedFieldType GetAdvancedFieldType() const { return FAdvancedFieldType; }
  void SetAdvancedFieldType(TVDBAdvancedFieldType t) { FAdvancedFieldType = t; }
  int32_t GetFieldSize() const { return FFieldSize; }
  void SetFieldSize(int32_t n) { FFieldSize = n; }
  int32_t GetDiskDataSize() const { return FDiskDataSize; }
  void SetDiskDataSize(int32_t n) { FDiskDataSize = n; }
  int32_t GetMemoryDataSize() const { return FMemoryDataSize; }
  void SetMemoryDataSize(int32_t n) { FMemoryDataSize = n; }
  int32_t GetDiskOffset() const { return FDiskOffset; }
  void SetDiskOffset(int32_t n) { FDiskOffset = n; }
  int32_t GetMemoryOffset() const { return FMemoryOffset; }
  void SetMemoryOffset(int32_t n) { FMemoryOffset = n; }
  int32_t GetFieldNoReference() const { return FFieldNoReference; }
  void SetFieldNoReference(int32_t n) { FFieldNoReference = n; }
  int32_t GetSequenceDefObjectId() const { return FSequenceDefObjectId; }
  void SetSequenceDefObjectId(int32_t n) { FSequenceDefObjectId = n; }
  // The default value (owned; null when the field has none).
  TVDBVariant* GetDefaultValue() const { return FDefaultValue.get(); }
  TVDBCompressionAlgorithm GetBLOBCompressionAlgorithm() const { return FBLOBCompressionAlgorithm; }
  void SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm a) { FBLOBCompressionAlgorithm = a; }
  uint8_t GetBLOBCompressionMode() const { return FBLOBCompressionMode; }
  void SetBLOBCompressionMode(uint8_t m) { FBLOBCompressionMode = m; }
  int32_t GetBLOBBlockSize() const { return FBLOBBlockSize; }
  void SetBLOBBlockSize(int32_t n) { FBLOBBlockSize = n; }
  int64_t GetAutoincIncrement() const { return FAutoincIncrement; }
  void SetAutoincIncrement(int64_t v) { FAutoincIncrement = v; }
  int64_t GetAutoincInitialValue() const { return FAutoincInitialValue; }
  void SetAutoincInitialValue(int64_t v) { FAutoincInitialValue = v; }
  int64_t GetAutoincMinValue() const { return FAutoincMinValue; }
  void SetAutoincMinValue(int64_t v) { FAutoincMinValue = v; }
  int64_t GetAutoincMaxValue() const { return FAutoincMaxValue; }
  void SetAutoincMaxValue(int64_t v) { FAutoincMaxValue = v; }
  bool GetAutoincCycled() const { return FAutoincCycled; }
  void SetAutoincCycled(bool b) { FAutoincCycled = b; }
  double GetEngineVersion() const { return FEngineVersion; }
  void SetEngineVersion(double v) { FEngineVersion = v; }

 private:
  TVDBBaseFieldType FBaseFieldType = bftUnknown;
  TVDBAdvancedFieldType FAdvancedFieldType = aftUnknown;
  int32_t FFieldSize = 0;
  int32_t FDiskDataSize = 0;
  int32_t FMemoryDataSize = 0;
  int32_t FDiskOffset = 0;
  int32_t FMemoryOffset = 0;
  int32_t FFieldNoReference = 0;
  int32_t FSequenceDefObjectId = -1;
  std::unique_ptr<TVDBVariant> FDefaultValue;
  TVDBCompressionAlgorithm FBLOBCompressionAlgorithm = TVDBCompressionAlgorithm::acaNone;
  uint8_t FBLOBCompressionMode = 0;
  int32_t FBLOBBlockSize = kDefaultBLOBBlockSize;
  int64_t FAutoincIncrement = 1;
  int64_t FAutoincInitialValue = 0;
  int64_t FAutoincMinValue = 0;
  int64_t FAutoincMaxValue = INT64_MAX;
  bool FAutoincCycled = false;
  double FEngineVersion = 0;
};

class TVDBFieldDefs : public TVDBMetaObjectDefs {
 public:
  const char* ClassName() const override { return "TVDBFieldDefs"; }
  TVDBFieldDef* AddCreated() { return static_cast<TVDBFieldDef*>(InternalAddCreated()); }
  TVDBFieldDef* GetDef(int32_t position) const { return static_cast<TVDBFieldDef*>(TVDBMetaObjectDefs::GetDef(position)); }
  void SetDef(int32_t position, std::unique_ptr<TVDBFieldDef> def) { TVDBMetaObjectDefs::SetDef(position, std::move(def)); }
  TVDBFieldDef* GetFieldDefByName(const String& name) const {
    return static_cast<TVDBFieldDef*>(GetDefByName(name));
  }

  // Count, then every field definition, each given this collection's engine version first; 10189
  // when their record buffer would pass kMaxStoredRecordBufferSize.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  // Memory and disk offsets of every field and the three flags below (see the header comment).
  void RecalcFieldOffsets();
  // ceil(N / 8) plus the sum of the memory data sizes.
  int32_t GetMemoryRecordBufferSize() const;
  // Copies every non-null default value into its field (cut to the field's memory size) and clears
  // its null bit; other fields keep their bits. Nothing happens unless DefaultValuesExists.
  void ApplyDefaultValuesToRecordBuffer(uint8_t* recordBuffer) const;

  bool GetVarcharOrBLOBFieldsExists() const { return FVarcharOrBLOBFieldsExists; }
  bool GetAutoIncFieldsExists() const { return FAutoIncFieldsExists; }
  bool GetDefaultValuesExists() const { return FDefaultValuesExists; }
  double GetEngineVersion() const { return FEngineVersion; }
  void SetEngineVersion(double v) { FEngineVersion = v; }

 protected:
  TVDBMetaObjectDef* InternalAddCreated() override;

 private:
  bool FVarcharOrBLOBFieldsExists = false;
  bool FAutoIncFieldsExists = false;
  bool FDefaultValuesExists = false;
  double FEngineVersion = 0;
};

// True when field fieldNo holds a value. With a destination, copies the value: a character value up
// to and with its terminator (never past the field's memory size), a BLOB field nothing, any other
// type its memory data size; a nil destination only tests for NULL. A field number outside the
// definitions raises 10000, a nil record buffer 10003, both before the buffer is read.
bool GetFieldDataFromRecordBuffer(int32_t fieldNo, const TVDBFieldDefs& fieldDefs, void* dest,
                                  const uint8_t* recordBuffer);
// Stores a value, or NULL for a nil source. A character value is read up to its terminator (at most
// the field's memory size), cut to fit with its terminator, and an empty one stores NULL. A field
// number outside the definitions raises 10004, a nil record buffer 10003.
void SetFieldDataToRecordBuffer(int32_t fieldNo, const TVDBFieldDefs& fieldDefs, const void* source,
                                uint8_t* recordBuffer);

}  // namespace vdb
