/*
 * Lays out index keys as flat bytes and puts them in order. PartsOf turns the index columns into
 * parts, Assign checks and keeps them, and MakeKeyFromRecordBuffer then copies a record's columns
 * into a key by that layout. Keys and records go through the same part comparison, so a key sorts
 * just as the record it came from. GetRankKind and the text probe serve comparisons that one part
 * decides, and must give the same order as CompareKeys, or searches would disagree with the order
 * of the entries.
 */
#include "dbengine/storage/btree/VDBBTreeKeyRef.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"
#include "platform/Collation.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr int32_t kMsgUnknownDataType = 63928;
constexpr int32_t kMsgCannotFindIndexField = 63959;
constexpr int32_t kMsgPointerIsNil = 63987;

template <typename T>
int32_t Order(T a, T b) {
  // Comparing instead of subtracting keeps values far apart, such as INT32_MIN and 1, from
  // overflowing.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Floating-point order with every NaN (anything not equal to itself, also invalid extended
// encodings) equal to each other and above every number.
template <typename T>
int32_t FloatOrder(T a, T b) {
  // Without this, Order would answer 0 for a NaN against every number, and entries around a NaN
  // would have no consistent order.
  const bool nanA = !(a == a), nanB = !(b == b);
  if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
  return Order(a, b);
}

template <typename T>
T Load(const uint8_t* p) {
  T v;
  // Values in a key start right after a one-byte flag and so may be unaligned; copying the bytes
  // avoids a misaligned read.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Brings a collation result down to -1, 0 or 1, so that negating it for a descending part cannot
// overflow.
int32_t Sign(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

// A zero-terminated 8-bit text within size bytes.
std::string_view AnsiPart(const uint8_t* p, int32_t size) {
  const char* s = reinterpret_cast<const char*>(p);
  return std::string_view(s, strnlen(s, static_cast<size_t>(size)));
}

// A zero-terminated UTF-16 text within size bytes, copied out (key bytes are not aligned).
void WidePart(const uint8_t* p, int32_t size, std::u16string& out) {
  out.clear();
  // Whole 16-bit units are read: with 7 bytes the loop takes offsets 0, 2 and 4 and leaves the odd
  // last byte alone. A text that fills its space needs no terminator.
  for (int32_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(platform::GetLE16(p + i));
    if (c == 0) break;
    out.push_back(c);
  }
}

// Texts within the part's value bytes, through the engine collation.
[[gnu::noinline]] int32_t CompareTexts(const TVDBBTreeKeyPart& part, const uint8_t* a, const uint8_t* b) {
  // Size counts the NULL flag as well, while a and b already point at the value, so one byte less
  // may be read.
  const int32_t size = part.Size - 1;
  if (part.FieldType == bftChar || part.FieldType == bftVarchar || part.FieldType == bftClob)
    return Sign(platform::CollateAnsi(AnsiPart(a, size), AnsiPart(b, size), part.CaseInsensitive));
  // One pair per thread keeps its capacity from call to call, which saves allocations, and needs
  // no lock.
  thread_local std::u16string textA, textB;
  WidePart(a, size, textA);
  WidePart(b, size, textB);
  return Sign(platform::CollateWide(textA, textB, part.CaseInsensitive));
}

inline int32_t CompareValues(const TVDBBTreeKeyPart& part, const uint8_t* a, const uint8_t* b) {
  // The signed casts decide the order: the byte 0xFF is -1 and sorts before 0 as bftSignedInt8,
  // but is 255 and sorts after it as bftUnsignedInt8.
  switch (part.FieldType) {
    case bftChar: case bftVarchar: case bftClob:
    case bftWideChar: case bftWideVarchar: case bftWideClob:
      return CompareTexts(part, a, b);
    case bftSignedInt8: return Order(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
    case bftSignedInt16: return Order(static_cast<int16_t>(platform::GetLE16(a)), static_cast<int16_t>(platform::GetLE16(b)));
    case bftSignedInt32: case bftDate: case bftTime:
      return Order(static_cast<int32_t>(platform::GetLE32(a)), static_cast<int32_t>(platform::GetLE32(b)));
    case bftSignedInt64: return Order(static_cast<int64_t>(platform::GetLE64(a)), static_cast<int64_t>(platform::GetLE64(b)));
    case bftUnsignedInt8: return Order(a[0], b[0]);
    case bftUnsignedInt16: return Order(platform::GetLE16(a), platform::GetLE16(b));
    case bftUnsignedInt32: return Order(platform::GetLE32(a), platform::GetLE32(b));
    case bftSingle: return FloatOrder(Load<float>(a), Load<float>(b));
    case bftDouble: case bftCurrency: return FloatOrder(Load<double>(a), Load<double>(b));
    case bftExtended: return FloatOrder(platform::GetLEExtended(a), platform::GetLEExtended(b));
    case bftDateTime: {
      // The half at offset 0 is the more significant one. Reading all 8 bytes as one little-endian
      // number would let the half at offset 4 decide instead.
      const int32_t r = Order(static_cast<int32_t>(platform::GetLE32(a)), static_cast<int32_t>(platform::GetLE32(b)));
      if (r != 0) return r;
      return Order(static_cast<int32_t>(platform::GetLE32(a + 4)), static_cast<int32_t>(platform::GetLE32(b + 4)));
    }
    // Any nonzero value counts as true, so 1 and 0xFFFF are equal, and false sorts before true.
    case bftLogical: return Order(platform::GetLE16(a) != 0, platform::GetLE16(b) != 0);
    default:
      RaiseVDBError(30047, kMsgUnknownDataType, {platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(part.FieldType))});
  }
}

}  // namespace

// Uses the same layout as Assign but needs no table data and applies no limit; the 64-bit sum lets
// the caller judge a key that is too large.
int64_t TVDBBTreeKeyRef::KeySizeOf(const TVDBIndexDef& indexDef, const TVDBFieldDefs& fields) {
  int64_t size = 0;
  for (const TVDBBTreeKeyPart& part : PartsOf(indexDef, fields)) size += part.Size;  // a NULL flag, then the value
  return size;
}

std::vector<TVDBBTreeKeyPart> TVDBBTreeKeyRef::PartsOf(const TVDBIndexDef& indexDef, const TVDBFieldDefs& fields) {
  std::vector<TVDBBTreeKeyPart> parts;
  int64_t offset = 0;
  for (int32_t i = 0; i < indexDef.GetColumnCount(); ++i) {
    const String& name = indexDef.GetIndexColumn(i)->GetFieldName();
    const int32_t fieldNo = fields.GetDefNumberByName(name);
    if (fieldNo < 0) RaiseVDBError(20043, kMsgCannotFindIndexField, {name});
    const TVDBFieldDef* field = fields.GetDef(fieldNo);
    TVDBBTreeKeyPart part;
    // Offsets are capped rather than wrapped for huge keys; Assign refuses such a layout before it
    // is used.
    part.KeyOffset = static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
    part.RecordOffset = field->GetMemoryOffset();
    part.FieldNo = fieldNo;
    // The extra byte is the NULL flag in front of the value. A 4-byte integer followed by a
    // 20-byte text gives sizes 5 and 21, offsets 0 and 5, and a key of 26 bytes.
    part.Size = field->GetMemoryDataSize() + 1;
    part.FieldType = field->GetBaseFieldType();
    part.Descending = indexDef.GetIndexColumn(i)->GetDescending();
    part.CaseInsensitive = indexDef.GetIndexColumn(i)->GetCaseInsensitive();
    offset += part.Size;
    parts.push_back(part);
  }
  return parts;
}

void TVDBBTreeKeyRef::Assign(const TVDBIndexDef& indexDef, TVDBTableData* tableData) {
  TVDBBaseFieldManager* fieldManager = tableData != nullptr ? tableData->GetFieldManager() : nullptr;
  if (fieldManager == nullptr) RaiseVDBError(20044, kMsgPointerIsNil);
  const TVDBFieldDefs& fields = fieldManager->GetFieldDefs();
  if (fields.GetCount() == 0) RaiseVDBError(20045, kMsgPointerIsNil);
  std::vector<TVDBBTreeKeyPart> parts = PartsOf(indexDef, fields);
  int64_t offset = 0;
  for (const TVDBBTreeKeyPart& part : parts) {
    offset += part.Size;
    // A key must fit the 16-bit sizes of an index page.
    if (part.Size < 1 || offset > UINT16_MAX) RaiseVDBError(20035, 63977);
  }
  // Reached after every check has passed, so a definition that is refused leaves the previous
  // layout and key size in place.
  Parts = std::move(parts);
  FKeySize = static_cast<int32_t>(offset);
  FCompareFieldCount = GetPartCount();
}

uint8_t* TVDBBTreeKeyRef::AllocKeyBuffer() const {
  // A layout without parts has size 0; one byte is requested then. The buffer belongs to the
  // caller and goes back through FreeAndNilKeyBuffer.
  return static_cast<uint8_t*>(EngineMemoryManager->AllocMem(FKeySize > 0 ? FKeySize : 1));
}

void TVDBBTreeKeyRef::FreeAndNilKeyBuffer(uint8_t*& buffer) {
  if (buffer == nullptr) return;
  void* p = buffer;
  EngineMemoryManager->FreeAndNilMem(p);
  buffer = nullptr;
}

TVDBBTreeKeyBuffer::TVDBBTreeKeyBuffer(const TVDBBTreeKeyRef& keyRef) {
  const size_t size = static_cast<size_t>(keyRef.GetKeySize());
  // Short keys stay inside the object and longer ones go to the heap; both start zeroed.
  if (size > sizeof FInline)
    FHeap.assign(size, 0);
  else
    std::memset(FInline, 0, sizeof FInline);
}

void TVDBBTreeKeyRef::MakeKeyFromRecordBuffer(const void* recordBuffer, uint8_t* keyBuffer) const {
  const auto* record = static_cast<const uint8_t*>(recordBuffer);
  for (const TVDBBTreeKeyPart& part : Parts) {
    uint8_t* p = keyBuffer + part.KeyOffset;
    if (IsNullBitSet(record, part.FieldNo)) {
      // The value bytes of a NULL part are left as the buffer had them. Comparisons test the flag
      // first and do not read them.
      p[0] = 1;
    } else {
      p[0] = 0;
      std::memcpy(p + 1, record + part.RecordOffset, static_cast<size_t>(part.Size - 1));
    }
  }
}

namespace {
// One part of two keys or records: NULL before every value, a descending part reversed.
inline int32_t ComparePart(const TVDBBTreeKeyPart& part, bool nullA, const uint8_t* a, bool nullB, const uint8_t* b) {
  // Two NULLs are equal. As the reversal comes last, it covers NULL too: NULL against 5 gives -1
  // ascending and 1 descending, so NULLs end up behind the values there.
  const int32_t r = nullA || nullB ? (nullA == nullB ? 0 : (nullA ? -1 : 1)) : CompareValues(part, a, b);
  return part.Descending ? -r : r;
}
}  // namespace

int32_t TVDBBTreeKeyRef::CompareKeys(const uint8_t* key1, const uint8_t* key2, int32_t fieldCount) const {
  // A smaller fieldCount compares a leading part of the key: with 1, the keys (5, 1) and (5, 9)
  // are equal. A larger one is cut to the number of parts, and 0 makes all keys equal.
  const int32_t n = fieldCount < GetPartCount() ? fieldCount : GetPartCount();
  for (int32_t i = 0; i < n; ++i) {
    const TVDBBTreeKeyPart& part = Parts[static_cast<size_t>(i)];
    const uint8_t* a = key1 + part.KeyOffset;
    const uint8_t* b = key2 + part.KeyOffset;
    const int32_t r = ComparePart(part, a[0] != 0, a + 1, b[0] != 0, b + 1);
    if (r != 0) return r;
  }
  return 0;
}

int32_t TVDBBTreeKeyRef::CompareRecords(const std::vector<TVDBBTreeKeyPart>& parts, const void* record1,
                                        const void* record2) {
  const auto* a = static_cast<const uint8_t*>(record1);
  const auto* b = static_cast<const uint8_t*>(record2);
  for (const TVDBBTreeKeyPart& part : parts) {
    // A record keeps its NULL bits apart from its values, so the value starts at RecordOffset
    // itself, with no flag byte to skip.
    const int32_t r = ComparePart(part, IsNullBitSet(a, part.FieldNo), a + part.RecordOffset,
                                  IsNullBitSet(b, part.FieldNo), b + part.RecordOffset);
    if (r != 0) return r;
  }
  return 0;
}

TVDBBTreeRankKind TVDBBTreeKeyRef::GetRankKind(int32_t fieldCount) const {
  // Ranks stand for the first part alone, so they serve when one field is compared or the key has
  // just one part. The kind tells nothing of NULL or of a descending part; whoever uses it must
  // handle both.
  if (fieldCount < 1 || Parts.empty() || (fieldCount > 1 && Parts.size() > 1)) return TVDBBTreeRankKind::None;
  const TVDBBTreeKeyPart& part = Parts[0];
  struct {
    TVDBBTreeRankKind Kind;
    int32_t Size;
  } r;
  // The sizes are those of the value without its flag: an Int32 rank needs a part of 5 bytes.
  // Floating-point and text types have no rank.
  switch (part.FieldType) {
    case bftSignedInt8: r = {TVDBBTreeRankKind::Int8, 1}; break;
    case bftSignedInt16: r = {TVDBBTreeRankKind::Int16, 2}; break;
    case bftSignedInt32: case bftDate: case bftTime: r = {TVDBBTreeRankKind::Int32, 4}; break;
    case bftUnsignedInt8: r = {TVDBBTreeRankKind::UInt8, 1}; break;
    case bftUnsignedInt16: r = {TVDBBTreeRankKind::UInt16, 2}; break;
    case bftUnsignedInt32: r = {TVDBBTreeRankKind::UInt32, 4}; break;
    case bftLogical: r = {TVDBBTreeRankKind::Logical, 2}; break;
    case bftSignedInt64: r = {TVDBBTreeRankKind::Int64, 8}; break;
    case bftDateTime: r = {TVDBBTreeRankKind::DateTime, 8}; break;
    default: return TVDBBTreeRankKind::None;
  }
  // A part of another size than its type's is compared by CompareKeys alone.
  return part.Size == r.Size + 1 ? r.Kind : TVDBBTreeRankKind::None;
}

namespace {
// The decoded texts of the thread's text probe: its key's, and the entry's it compares.
thread_local std::u16string gProbeKeyText, gProbeEntryText;
}  // namespace

TVDBBTreeTextProbe::TVDBBTreeTextProbe(const TVDBBTreeKeyRef& keyRef, const uint8_t* key, int32_t fieldCount) {
  const std::vector<TVDBBTreeKeyPart>& parts = keyRef.Parts;
  // Returning before FPart is set means the probe does not apply: more than one part would decide,
  // or the type is not a plain text. Compare reads through FPart and must not be called then.
  if (fieldCount < 1 || parts.empty() || (fieldCount > 1 && parts.size() > 1)) return;
  const TVDBBTreeKeyPart& part = parts[0];
  switch (part.FieldType) {
    case bftChar: case bftVarchar: FWide = false; break;
    case bftWideChar: case bftWideVarchar: FWide = true; break;
    default: return;
  }
  // Points into the layout of keyRef, so that layout must stay unchanged while the probe is in
  // use.
  FPart = &part;
  const uint8_t* p = key + part.KeyOffset;
  FKeyNull = p[0] != 0;
  if (FKeyNull) return;
  if (FWide) {
    // The searched key is decoded once here, and Compare then decodes just the entry. Another wide
    // probe made on the same thread overwrites this buffer.
    WidePart(p + 1, part.Size - 1, gProbeKeyText);
    FWideText = gProbeKeyText;
  } else {
    FAnsi = AnsiPart(p + 1, part.Size - 1);
  }
}

int32_t TVDBBTreeTextProbe::Compare(const uint8_t* entryKey) const {
  const TVDBBTreeKeyPart& part = *FPart;
  const uint8_t* b = entryKey + part.KeyOffset;
  const bool entryNull = b[0] != 0;
  int32_t r;
  // Mirrors ComparePart, with the probe's key as the left side: a negative result means the key
  // sorts before the entry.
  if (FKeyNull || entryNull) {
    r = FKeyNull == entryNull ? 0 : (FKeyNull ? -1 : 1);
  } else if (FWide) {
    WidePart(b + 1, part.Size - 1, gProbeEntryText);
    r = Sign(platform::CollateWide(FWideText, gProbeEntryText, part.CaseInsensitive));
  } else {
    r = Sign(platform::CollateAnsi(FAnsi, AnsiPart(b + 1, part.Size - 1), part.CaseInsensitive));
  }
  return part.Descending ? -r : r;
}

bool TVDBBTreeKeyRef::CompareReferences(const void* reference1, const void* reference2, int32_t size) {
  // Tells whether the references are the same, not their order; with no bytes to compare they
  // count as equal.
  return size <= 0 || std::memcmp(reference1, reference2, static_cast<size_t>(size)) == 0;
}

// Answers the position of the first CLOB part among the key's parts, counted from 0, or -1 when
// there is none.
int32_t TVDBBTreeKeyRef::FindUnorderedPart() const {
  for (int32_t i = 0; i < GetPartCount(); ++i) {
    const TVDBBaseFieldType t = Parts[static_cast<size_t>(i)].FieldType;
    if (t == bftClob || t == bftWideClob) return i;
  }
  return -1;
}

}  // namespace vdb
