// TVDBBTreeKeyRef: the key layout of one B-tree index and the order of its keys.
//
// A key is one part per index column, in column order, without padding: a flag byte (1 = NULL,
// then the value bytes are not significant and never compared; 0 = value) followed by the field's
// value in its in-memory form (its memory data size). KeySize is the sum of (memory data size + 1).
//
// CompareKeys orders keys part by part: NULL before every value, then by the field type; a
// descending part negates its result. Texts compare through platform/Collation within the part's
// bytes (a missing terminator ends the text at the part's end). Floating-point NaNs equal each
// other and sort above every number, so that the order stays strict and such entries stay
// findable. Types without an order (BLOB, bytes, unknown) raise 30047 "Unknown DataType: '%s'".
//
// The layout is plain data owned by its index; CompareKeys may run on several threads at once.
// Errors are EVDBException with the native codes given at each operation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "dbengine/core/VDBTypes.h"
#include "platform/Bytes.h"

namespace vdb {

class TVDBFieldDefs;
class TVDBIndexDef;
class TVDBTableData;

// The integer-like part types a search compares as integers: values of at most 32 bits, and the
// 64-bit ones (Int64; DateTime, a date word then a time word).
enum class TVDBBTreeRankKind : uint8_t { None, Int8, Int16, Int32, UInt8, UInt16, UInt32, Logical, Int64, DateTime };

// One column of a key.
struct TVDBBTreeKeyPart {
  int32_t KeyOffset = 0;     // offset of the part's flag byte in the key
  int32_t RecordOffset = 0;  // the field's memory offset in a record buffer
  int32_t FieldNo = 0;       // the field's number, also its bit in the null bitmap
  int32_t Size = 0;          // memory data size + 1
  TVDBBaseFieldType FieldType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TVDBBTreeKeyRef {
 public:
  // One part per column of the index, found by name among the table's field definitions. 20044
  // for a table without field manager, 20045 for a field manager without definitions (both
  // "Pointer is nil"); 20043 "Cannot find index field '%s'" for an unknown column.
  void Assign(const TVDBIndexDef& indexDef, TVDBTableData* tableData);
  // The size of the key Assign lays out for the index over these fields (20043 for an unknown column).
  static int64_t KeySizeOf(const TVDBIndexDef& indexDef, const TVDBFieldDefs& fields);
  // The parts Assign lays out for the index over these fields, without the bound a page sets on
  // the key's size (20043 for an unknown column).
  static std::vector<TVDBBTreeKeyPart> PartsOf(const TVDBIndexDef& indexDef, const TVDBFieldDefs& fields);
  // -1, 0 or 1: two record buffers of the fields PartsOf was given, in the order CompareKeys gives
  // their keys, read in place (so for keys of any size).
  static int32_t CompareRecords(const std::vector<TVDBBTreeKeyPart>& parts, const void* record1, const void* record2);

  // A zeroed KeySize buffer from the engine memory manager; FreeAndNilKeyBuffer gives it back.
  uint8_t* AllocKeyBuffer() const;
  static void FreeAndNilKeyBuffer(uint8_t*& buffer);

  // Builds the key of a record buffer: NULL fields get flag 1 (value bytes left as they are),
  // others flag 0 and their Size - 1 value bytes.
  void MakeKeyFromRecordBuffer(const void* recordBuffer, uint8_t* keyBuffer) const;

  // -1, 0 or 1 over the first CompareFieldCount parts.
  int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2) const { return CompareKeys(key1, key2, FCompareFieldCount); }
  // The same over the first fieldCount parts (at most PartCount).
  int32_t CompareKeys(const uint8_t* key1, const uint8_t* key2, int32_t fieldCount) const;
  // Whether CompareKeys over fieldCount parts compares exactly one part of an integer-like type
  // (the kinds below, by the part's type and size), so that a search may compare decoded integers.
  TVDBBTreeRankKind GetRankKind(int32_t fieldCount) const;
  // True when the size bytes are equal (true for size 0).
  static bool CompareReferences(const void* reference1, const void* reference2, int32_t size);

  // The first part whose type has no stored order that an index may rely on (CLOB parts hold a
  // reference, not their text), or -1.
  int32_t FindUnorderedPart() const;

  int32_t GetKeySize() const { return FKeySize; }
  uint16_t GetReferenceSize() const { return FReferenceSize; }
  void SetReferenceSize(uint16_t size) { FReferenceSize = size; }
  bool GetKeyIsReference() const { return FKeyIsReference; }
  int32_t GetCompareFieldCount() const { return FCompareFieldCount; }
  void SetCompareFieldCount(int32_t count) { FCompareFieldCount = count; }
  int32_t GetPartCount() const { return static_cast<int32_t>(Parts.size()); }

  std::vector<TVDBBTreeKeyPart> Parts;

 private:
  int32_t FKeySize = 0;
  uint16_t FReferenceSize = 0;
  bool FKeyIsReference = false;
  int32_t FCompareFieldCount = 0;
};

// A search key whose comparison over fieldCount parts compares exactly one text part, prepared for
// comparing with many entries: its text is decoded once. Compare answers as CompareKeys over
// fieldCount parts. Made, used and dropped within one search; a thread has one at a time (the
// decoded wide text sits in a buffer of the thread).
class TVDBBTreeTextProbe {
 public:
  TVDBBTreeTextProbe(const TVDBBTreeKeyRef& keyRef, const uint8_t* key, int32_t fieldCount);
  TVDBBTreeTextProbe(const TVDBBTreeTextProbe&) = delete;
  TVDBBTreeTextProbe& operator=(const TVDBBTreeTextProbe&) = delete;
  // False when the comparison is not over one text part: Compare must not be used then.
  bool Usable() const { return FPart != nullptr; }
  int32_t Compare(const uint8_t* entryKey) const;

 private:
  const TVDBBTreeKeyPart* FPart = nullptr;
  bool FKeyNull = false;
  bool FWide = false;
  std::string_view FAnsi;
  std::u16string_view FWideText;
};

// A zeroed key buffer of one layout for the length of a scope: short keys in the object itself,
// longer ones on the heap (the working keys of one operation; AllocKeyBuffer serves callers that
// keep a key).
class TVDBBTreeKeyBuffer {
 public:
  explicit TVDBBTreeKeyBuffer(const TVDBBTreeKeyRef& keyRef);
  TVDBBTreeKeyBuffer(const TVDBBTreeKeyBuffer&) = delete;
  TVDBBTreeKeyBuffer& operator=(const TVDBBTreeKeyBuffer&) = delete;
  uint8_t* Get() { return FHeap.empty() ? FInline : FHeap.data(); }

 private:
  uint8_t FInline[128];
  std::vector<uint8_t> FHeap;
};

}  // namespace vdb
