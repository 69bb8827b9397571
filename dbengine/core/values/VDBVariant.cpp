// TVDBVariant: buffer ownership, null state, typed access, type changes, the exchange form and the
// stream form.
#include "dbengine/core/values/VDBVariant.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/values/VDBVariantUtil.h"
#include "platform/Text.h"

namespace vdb {

using namespace detail;

namespace {
// Value given to the byte flags FIsNull and FIsDataLinked when they are set. They are tested
// against zero, so another nonzero byte, such as a null flag read from a stream, counts as set
// too.
constexpr uint8_t kTrueByte = 0xFF;

bool IsAnsiTextKind(TVDBBaseFieldType t) { return IsTextBaseFieldType(t) && !IsWideBaseFieldType(t); }

[[noreturn]] void RaiseStreamRead(TStream& stream, int32_t nativeCode, int64_t blockSize) {
  RaiseVDBError(nativeCode, kMsgStreamRead,
                {static_cast<long long>(stream.GetPosition()), static_cast<long long>(stream.GetSize()),
                 static_cast<long long>(blockSize), 0});
}
// The values' buffers are blocks of the engine memory manager: keep it alive as long as this unit.
struct VariantUnit {
  VariantUnit() { InitEngineMemoryManager(); }
  ~VariantUnit() { DoneEngineMemoryManager(); }
} gVariantUnit;
}  // namespace

TVDBVariant::TVDBVariant(TVDBBaseFieldType dataType) : FDataType(dataType), FIsBLOB(IsBLOBBaseFieldType(dataType)) {}

TVDBVariant::~TVDBVariant() {
  try {
    Clear(bftUnknown);
  } catch (...) {
    // A damaged block guard is reported by the memory manager; a destructor must not throw.
  }
}

// Brings the value back to null with the given type. An owned block is freed; a borrowed one is
// just dropped, since it belongs to someone else.
void TVDBVariant::Clear(TVDBBaseFieldType dataType) {
  if (FPData != nullptr && FIsDataLinked == 0) {
    if (CryptoInUse.load()) {
      // Wiping has to come before the block is freed. A BLOB's block may hold more than FDataSize,
      // so its whole length is wiped; for other types FDataSize is enough. The minimum below keeps
      // the wipe inside the block.
      int64_t n = FIsBLOB ? EngineMemoryManager->GetMemoryBufferSize(FPData) : FDataSize;
      n = std::min<int64_t>(n, EngineMemoryManager->GetMemoryBufferSize(FPData));
      if (n > 0) std::memset(FPData, 0, static_cast<size_t>(n));
    }
    FreeBlock(FPData);
  }
  FPData = nullptr;
  FDataType = dataType;
  FIsBLOB = IsBLOBBaseFieldType(dataType);
  FDataSize = 0;
  FIsDataLinked = 0;
  FIsNull = kTrueByte;
}

// Just the flag changes: block, size and type stay, so a later value of the same type can reuse
// the block. The type argument is ignored.
void TVDBVariant::SetNull(TVDBBaseFieldType) { FIsNull = kTrueByte; }

// Resizes the buffer and keeps the bytes that fit. Size 0 makes the value null without freeing its
// block, and a negative size raises before anything changes.
void TVDBVariant::SetDataSize(int32_t newSize) {
  if (newSize == 0) {
    SetNull();
    return;
  }
  if (newSize < 0) throw platform::ERangeError(u"Range check error");
  if (FPData != nullptr && FIsDataLinked == 0) {
    EngineMemoryManager->ReallocMem(FPData, newSize);
  } else {
    // A borrowed buffer is never resized in place: the value takes its own copy.
    void* block = NewBlock(newSize);
    // Growing a borrowed 10-byte buffer to 20 copies 10 bytes; shrinking it to 4 copies 4. The
    // borrowed buffer itself is left untouched.
    if (FPData != nullptr) std::memcpy(block, FPData, static_cast<size_t>(std::min(FDataSize, newSize)));
    FPData = block;
    FIsDataLinked = 0;
  }
  FDataSize = newSize;
  FIsNull = 0;
}

// Takes ownership of the buffer, so it must be a block that FreeBlock can release. A null buffer
// or a size below 1 gives a null value that keeps its type.
void TVDBVariant::InternalSetBuffer(void* buffer, int32_t bufferSize) {
  if (buffer == nullptr || bufferSize < 1) {
    Clear(FDataType);
    return;
  }
  // Being handed the block it already holds must not free it, as it is stored again on the next
  // line.
  if (FPData != nullptr && FPData != buffer && FIsDataLinked == 0) FreeBlock(FPData);
  FPData = buffer;
  FDataSize = bufferSize;
  FIsNull = 0;
  // The block is the value's from now on, also when it was linked before (else nobody frees it).
  FIsDataLinked = 0;
}

// Clear frees the block held so far, so the new one must be a different block. Callers build it
// first and hand it over finished.
void TVDBVariant::TakeBlock(void* block, int32_t size, TVDBBaseFieldType t) {
  Clear(t);
  FPData = block;
  FDataSize = size;
  FIsNull = 0;
}

// Works in three ways. With copyDataFlag the value gets its own copy; without it the buffer is
// used as it is, either taken over (notLinkedBuffer) or merely borrowed. A borrowed buffer must
// outlive its use here, and one taken over must be a block that FreeBlock can release.
void TVDBVariant::SetData(void* buffer, int32_t size, TVDBBaseFieldType dataType, bool copyDataFlag,
                          bool notLinkedBuffer) {
  if (!copyDataFlag) {
    Clear(bftUnknown);
    FPData = buffer;
  } else {
    if (size < 1 || buffer == nullptr) {
      Clear(dataType);
      return;
    }
    // An owned block of exactly the right size is kept, which saves a free and an allocation when
    // values of one size follow each other.
    if (!(FPData != nullptr && FIsDataLinked == 0 && FDataSize == size)) {
      Clear(bftUnknown);
      FPData = NewBlock(size);
    }
  }
  FDataSize = size;
  // A kept block still carries the old type, and a cleared value has bftUnknown; in both cases the
  // BLOB flag must follow the new type.
  if (dataType != FDataType) {
    FDataType = dataType;
    FIsBLOB = IsBLOBBaseFieldType(dataType);
  }
  FIsNull = 0;
  FIsDataLinked = (notLinkedBuffer || copyDataFlag) ? 0 : kTrueByte;
  // The block may have been kept and be the source as well, so the copy must allow for overlap.
  if (copyDataFlag) std::memmove(FPData, buffer, static_cast<size_t>(size));
}

// Returns false for a null value and leaves the target untouched. A maxSize of -1 means no limit:
// with 10 bytes of data, -1 copies 10 and 4 copies 4. Other negative limits copy nothing but still
// return true.
bool TVDBVariant::CopyDataToAddress(void* buffer, int32_t maxSize) const {
  if (IsNull()) return false;
  int32_t n = FDataSize;
  if (maxSize != -1 && maxSize < n) n = std::max(maxSize, 0);
  std::memcpy(buffer, FPData, static_cast<size_t>(n));
  return true;
}

// Unlike Cast, this does not pass on a failed conversion: on an EVDBException the value becomes a
// null of the new type. Other exceptions go through to the caller.
void TVDBVariant::SetDataType(TVDBBaseFieldType newType) {
  if (!IsNull()) {
    try {
      Cast(newType);
    } catch (const EVDBException&) {
      Clear(newType);
    }
  } else if (FPData != nullptr) {
    // SetNull leaves the block in place, and its size fits the old type. It is freed here so that
    // it is not taken for a value of the new one.
    Clear(newType);
  } else {
    FDataType = newType;
  }
  // The branch without a buffer sets just the type, so the BLOB flag is brought into line here.
  FIsBLOB = IsBLOBBaseFieldType(FDataType);
}

void TVDBVariant::Cast(TVDBBaseFieldType newDataType) {
  if (FDataType == newDataType) return;
  if (IsNull()) {
    Clear(newDataType);
    return;
  }
  // Fixed and variable text of one width share their layout: only the type changes.
  if (IsSameStringKind(FDataType, newDataType) && !IsBLOBBaseFieldType(FDataType) && !IsBLOBBaseFieldType(newDataType)) {
    FDataType = newDataType;
    return;
  }
  int32_t size = 0;
  // The new block is complete before TakeBlock frees the old one, so a conversion that raises
  // leaves the value as it was. BLOB text comes this way too, because its length is FDataSize
  // rather than the place of a terminator.
  void* block = CastValue(FPData, FDataSize, FDataType, newDataType, size);
  TakeBlock(block, size, newDataType);
}

// Counts characters for plain text, without the terminator: wide "ab" has 4 bytes of text and
// gives 2. A BLOB gives its size in bytes, and a null or non-text value gives -1.
int32_t TVDBVariant::StrLen() const {
  if (FIsBLOB) return FDataSize;
  if (!IsTextBaseFieldType(FDataType) || IsNull()) return -1;
  if (IsWideBaseFieldType(FDataType)) return GetStringDataLength(FPData, aftWideString, static_cast<size_t>(FDataSize)) / 2;
  return GetStringDataLength(FPData, aftString, static_cast<size_t>(FDataSize));
}

void TVDBVariant::ConvertWideStringToAnsiStringIfNotUnicode() {
  if (!IsWideBaseFieldType(FDataType)) return;
  const auto* p = static_cast<const uint8_t*>(FPData);
  // Looks at the high byte of each UTF-16 unit, which lies at the odd offsets. U+0041 is stored as
  // 41 00 and passes; U+0416 is stored as 16 04 and ends the attempt. Without a buffer there is
  // nothing to check and just the type changes.
  for (int32_t i = 1; p != nullptr && i < FDataSize; i += 2)
    if (p[i] != 0) return;
  // U+0080..U+009F have a zero high byte but mostly no place in the 8-bit code page: such a text
  // stays wide rather than losing those characters.
  if (p != nullptr) {
    const String wide = GetWideText();
    if (platform::Win1252ToUtf16(platform::Utf16ToWin1252(wide)) != wide) return;
  }
  Cast(FDataType == bftWideClob ? bftClob : bftChar);
}

void TVDBVariant::CheckNotNull() const {
  if (IsNull()) RaiseVDBError(30016, kMsgValueIsNull);
}

// ---- typed access ----

void TVDBVariant::SetTypedValue(const void* value, int32_t valueSize, TVDBBaseFieldType valueType) {
  // The type already held decides the result: a non-BLOB value of another type converts what it is
  // given, while bftUnknown and BLOB values take the incoming type. The branches run from cheapest
  // to dearest, first reusing the block and then allocating. An empty text ends as null, whichever
  // branch it takes.
  const bool textValue = IsTextBaseFieldType(valueType);
  if (textValue) {  // the text ends at its first zero character
    valueSize = GetStringDataLength(value, BaseToAdvancedFieldType(valueType), static_cast<size_t>(valueSize));
    // The terminator is stored with the text: wide "abc" is 6 bytes plus 2, so valueSize becomes
    // 8. A size of just the terminator therefore marks an empty text.
    valueSize += IsWideBaseFieldType(valueType) ? 2 : 1;
  }
  const int32_t terminator = IsWideBaseFieldType(valueType) ? 2 : 1;
  if (FDataType == valueType && FPData != nullptr && !textValue && FIsDataLinked == 0 && FDataSize == valueSize) {
    std::memcpy(FPData, value, static_cast<size_t>(valueSize));  // fixed-size value overwritten in place
  } else if (textValue && FDataType == valueType && FPData != nullptr && FIsDataLinked == 0 && !FIsBLOB &&
             valueSize > terminator && valueSize <= EngineMemoryManager->GetMemoryBufferSize(FPData)) {
    // A text of the same type replaced within its own block. The bytes past a shorter text are
    // cleared, so that what the block held lies within DataSize, which Clear wipes.
    std::memcpy(FPData, value, static_cast<size_t>(valueSize));
    // When "abc" (4 bytes) replaces a text of 10 bytes, bytes 4 to 9 are zeroed before FDataSize
    // drops to 4.
    if (valueSize < FDataSize) std::memset(static_cast<char*>(FPData) + valueSize, 0, static_cast<size_t>(FDataSize - valueSize));
    FDataSize = valueSize;
  } else if (FIsBLOB) {
    if (FPData != nullptr) Clear(valueType);
    else FDataType = valueType;
    // An empty text leaves FPData null, and the flag set at the end then makes the value null.
    if (!(textValue && valueSize <= terminator)) {
      FPData = CopyToNewBlock(value, valueSize);
      FDataSize = valueSize;
    }
    FIsBLOB = IsBLOBBaseFieldType(FDataType);
  } else if (textValue && valueSize <= terminator) {
    Clear(valueType);  // no empty texts: the value becomes a null text
    return;
  } else {
    // The old block goes before the new value is read, so value must not point into it. If the
    // conversion below raises, what remains is a null of the held type.
    if (FPData != nullptr) Clear(FDataType);
    if (FDataType == bftUnknown) FDataType = valueType;
    if (FDataType == valueType) {
      FPData = CopyToNewBlock(value, valueSize);
      FDataSize = valueSize;
    } else {
      int32_t size = 0;
      FPData = CastValue(value, valueSize, valueType, FDataType, size);
      FDataSize = size;
    }
    FIsBLOB = IsBLOBBaseFieldType(FDataType);
  }
  // Also brings back a value that SetNull had marked null while its block was kept and has now
  // been overwritten.
  FIsNull = FPData == nullptr ? kTrueByte : 0;
  FIsDataLinked = 0;
}

// Copies directly when the type matches and enough bytes are there; otherwise it converts into a
// temporary block. A null value raises before dest is touched.
void TVDBVariant::GetTypedValue(void* dest, int32_t destSize, TVDBBaseFieldType destType) const {
  CheckNotNull();
  if (FDataType == destType && FDataSize >= destSize) {
    std::memcpy(dest, FPData, static_cast<size_t>(destSize));
    return;
  }
  int32_t size = 0;
  void* block = CastValue(FPData, FDataSize, FDataType, destType, size);
  // A converted result shorter than destSize leaves zeros behind it instead of stale bytes.
  std::memset(dest, 0, static_cast<size_t>(destSize));
  std::memcpy(dest, block, static_cast<size_t>(std::min(size, destSize)));
  FreeBlock(block);
}

// Reads raw bytes straight into a T, so T must have the size and layout that the engine uses for
// t.
template <typename T>
T TVDBVariant::GetFixed(TVDBBaseFieldType t) const {
  T v{};
  GetTypedValue(&v, sizeof(T), t);
  return v;
}

// A null value gives an empty text here, where the fixed-size getters raise. Text in a BLOB is
// taken whole, zero bytes included; other text ends at its first zero.
AnsiString TVDBVariant::GetAnsiText() const {
  if (IsNull()) return {};
  const auto* p = static_cast<const char*>(FPData);
  if (IsAnsiTextKind(FDataType)) {
    if (FIsBLOB) return AnsiString(p, static_cast<size_t>(FDataSize));
    int32_t n = GetStringDataLength(p, aftString, static_cast<size_t>(FDataSize));
    // The last byte is kept for the terminator even if none is there: 5 bytes without a zero give
    // at most 4 characters.
    return AnsiString(p, static_cast<size_t>(std::min(n, std::max(FDataSize - 1, 0))));
  }
  int32_t size = 0;
  void* block = CastValue(FPData, FDataSize, FDataType, bftVarchar, size);
  // The converted text ends in a terminator, which size counts and the string must not.
  AnsiString s(static_cast<const char*>(block), static_cast<size_t>(size - 1));
  FreeBlock(block);
  return s;
}

String TVDBVariant::GetWideText() const {
  if (IsNull()) return {};
  if (IsWideBaseFieldType(FDataType)) {
    int32_t bytes = FIsBLOB ? FDataSize : GetStringDataLength(FPData, aftWideString, static_cast<size_t>(FDataSize));
    // Halving drops an odd last byte: 7 bytes give 3 characters, and the copy below takes 6 bytes.
    String s(static_cast<size_t>(bytes / 2), u'\0');
    std::memcpy(s.data(), FPData, s.size() * 2);
    return s;
  }
  int32_t size = 0;
  void* block = CastValue(FPData, FDataSize, FDataType, bftWideVarchar, size);
  // Size counts the two-byte terminator: "ab" converted to wide text takes 6 bytes, and 6 / 2 - 1
  // gives 2.
  String s(static_cast<size_t>(size / 2 - 1), u'\0');
  std::memcpy(s.data(), block, s.size() * 2);
  FreeBlock(block);
  return s;
}

// The fixed-size getters from here on convert from the held type and raise 30016 on null. The
// setters go through SetTypedValue, so a value that already has a non-BLOB type keeps it and
// converts the new content.
int8_t TVDBVariant::GetAsShortint() const { return GetFixed<int8_t>(bftSignedInt8); }
void TVDBVariant::SetAsShortint(int8_t v) { SetFixed(v, bftSignedInt8); }
int16_t TVDBVariant::GetAsSmallint() const { return GetFixed<int16_t>(bftSignedInt16); }
void TVDBVariant::SetAsSmallint(int16_t v) { SetFixed(v, bftSignedInt16); }
int32_t TVDBVariant::GetAsInteger() const { return GetFixed<int32_t>(bftSignedInt32); }
void TVDBVariant::SetAsInteger(int32_t v) { SetFixed(v, bftSignedInt32); }
int64_t TVDBVariant::GetAsInt64() const { return GetFixed<int64_t>(bftSignedInt64); }
void TVDBVariant::SetAsInt64(int64_t v) { SetFixed(v, bftSignedInt64); }
uint8_t TVDBVariant::GetAsByte() const { return GetFixed<uint8_t>(bftUnsignedInt8); }
void TVDBVariant::SetAsByte(uint8_t v) { SetFixed(v, bftUnsignedInt8); }
uint16_t TVDBVariant::GetAsWord() const { return GetFixed<uint16_t>(bftUnsignedInt16); }
void TVDBVariant::SetAsWord(uint16_t v) { SetFixed(v, bftUnsignedInt16); }
uint32_t TVDBVariant::GetAsCardinal() const { return GetFixed<uint32_t>(bftUnsignedInt32); }
void TVDBVariant::SetAsCardinal(uint32_t v) { SetFixed(v, bftUnsignedInt32); }
float TVDBVariant::GetAsSingle() const { return GetFixed<float>(bftSingle); }
void TVDBVariant::SetAsSingle(float v) { SetFixed(v, bftSingle); }
double TVDBVariant::GetAsDouble() const { return GetFixed<double>(bftDouble); }
void TVDBVariant::SetAsDouble(double v) { SetFixed(v, bftDouble); }

// The stored form is 10 bytes, while a long double may be larger or laid out differently, so the
// number passes through a byte buffer instead of GetFixed.
long double TVDBVariant::GetAsExtended() const {
  char b[10];
  GetTypedValue(b, 10, bftExtended);
  return LoadExtended(b);
}

void TVDBVariant::SetAsExtended(long double v) {
  char b[10];
  StoreExtended(b, v);
  SetTypedValue(b, 10, bftExtended);
}

AnsiString TVDBVariant::GetAsString() const { return GetAnsiText(); }
void TVDBVariant::SetAsString(const AnsiString& v) {
  // The extra 1 counts the terminator that c_str supplies. The sum is limited while still a
  // size_t, so that the cast to int32_t cannot turn negative.
  SetTypedValue(v.c_str(), static_cast<int32_t>(std::min<size_t>(v.size() + 1, INT32_MAX)), bftVarchar);
}
String TVDBVariant::GetAsWideString() const { return GetWideText(); }
void TVDBVariant::SetAsWideString(const String& v) {
  // The limit is INT32_MAX - 1 because that number is even, so a cut never falls inside a two-byte
  // character.
  SetTypedValue(v.c_str(), static_cast<int32_t>(std::min<size_t>((v.size() + 1) * 2, INT32_MAX - 1)), bftWideVarchar);
}
int32_t TVDBVariant::GetAsVDBDate() const { return GetFixed<int32_t>(bftDate); }
void TVDBVariant::SetAsVDBDate(int32_t v) { SetFixed(v, bftDate); }
int32_t TVDBVariant::GetAsVDBTime() const { return GetFixed<int32_t>(bftTime); }
void TVDBVariant::SetAsVDBTime(int32_t v) { SetFixed(v, bftTime); }
TVDBDateTime TVDBVariant::GetAsVDBDateTime() const { return GetFixed<TVDBDateTime>(bftDateTime); }
void TVDBVariant::SetAsVDBDateTime(const TVDBDateTime& v) { SetFixed(v, bftDateTime); }
bool TVDBVariant::GetAsBoolean() const { return GetFixed<uint16_t>(bftLogical) != 0; }
// A logical value is 16 bits wide, with all bits set for true. The getter accepts any nonzero word
// as true.
void TVDBVariant::SetAsBoolean(bool v) { SetFixed(static_cast<uint16_t>(v ? 0xFFFF : 0), bftLogical); }
double TVDBVariant::GetAsCurrency() const { return GetFixed<double>(bftCurrency); }
void TVDBVariant::SetAsCurrency(double v) { SetFixed(v, bftCurrency); }
// The TDateTime forms are built on the engine's own date and time values: they convert there and
// back and store nothing of their own.
TDateTime TVDBVariant::GetAsTDate() const { return VDBDateToDateTime(GetAsVDBDate()); }
void TVDBVariant::SetAsTDate(TDateTime v) { SetAsVDBDate(DateTimeToVDBDate(v)); }
TDateTime TVDBVariant::GetAsTTime() const { return VDBTimeToDateTime(GetAsVDBTime()); }
void TVDBVariant::SetAsTTime(TDateTime v) { SetAsVDBTime(DateTimeToVDBTime(v)); }
TDateTime TVDBVariant::GetAsTDateTime() const { return VDBDateTimeToDateTime(GetAsVDBDateTime()); }
void TVDBVariant::SetAsTDateTime(TDateTime v) { SetAsVDBDateTime(DateTimeToVDBDateTime(v)); }

// ---- the exchange form ----

TOleVariant TVDBVariant::GetAsVariant() const {
  // The held type picks the exchange type. When null, the text types listed here give an empty
  // text, the fixed-size ones raise 30016 through their getters, bftBytes gives a
  // default-constructed variant and types without a case give Null.
  switch (FDataType) {
    case bftChar: case bftVarchar: case bftBlob: return TOleVariant::FromAnsi(GetAsString());
    case bftWideChar: case bftWideVarchar: return TOleVariant::FromOleStr(GetAsWideString());
    case bftSignedInt8: return TOleVariant::FromShortInt(GetAsShortint());
    case bftSignedInt16: return TOleVariant::FromSmallint(GetAsSmallint());
    case bftSignedInt32: return TOleVariant::FromInteger(GetAsInteger());
    case bftSignedInt64: return TOleVariant::FromInt64(GetAsInt64());
    case bftUnsignedInt8: return TOleVariant::FromByte(GetAsByte());
    case bftUnsignedInt16: return TOleVariant::FromWord(GetAsWord());
    case bftUnsignedInt32: return TOleVariant::FromLongWord(GetAsCardinal());
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency:
      // All four types pass through extended and are then narrowed to double, so a currency value
      // comes back as varDouble and not as varCurrency.
      return TOleVariant::FromDouble(static_cast<double>(GetAsExtended()));
    case bftDate: return TOleVariant::FromDouble(GetAsTDate());
    case bftTime: return TOleVariant::FromDouble(GetAsTTime());
    case bftDateTime: return TOleVariant::FromDate(GetAsTDateTime());
    case bftLogical: return TOleVariant::FromBoolean(GetAsBoolean());
    case bftBytes: {
      if (IsNull()) return TOleVariant();
      const auto* p = static_cast<const uint8_t*>(FPData);
      return TOleVariant::ByteArray(std::vector<uint8_t>(p, p + FDataSize));
    }
    default:
      if (IsNull()) return TOleVariant::Null();
      RaiseVDBError(30114, kMsgUnsupportedVariant, {platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(FDataType))});
  }
}

void TVDBVariant::SetAsVariant(const TOleVariant& v) {
  // Most cases go through the typed setters, so a type already held is kept and the incoming value
  // converted to it. Null sets just the flag and leaves type and block alone.
  const uint16_t t = v.VarType();
  switch (t) {
    case varNull: SetNull(); return;
    case varSmallint: SetAsSmallint(static_cast<int16_t>(v.AsInt64())); return;
    case varInteger: SetAsInteger(static_cast<int32_t>(v.AsInt64())); return;
    case varSingle: SetAsSingle(static_cast<float>(v.AsDouble())); return;
    case varDouble: SetAsDouble(v.AsDouble()); return;
    case varCurrency: SetAsCurrency(v.AsDouble()); return;
    case varDate: SetAsTDateTime(v.AsDouble()); return;
    case varOleStr: case varUString: SetAsWideString(v.AsWide()); return;
    case varBoolean: SetAsBoolean(v.AsInt64() != 0); return;
    case varShortInt: SetAsShortint(static_cast<int8_t>(v.AsInt64())); return;
    case varByte: SetAsByte(static_cast<uint8_t>(v.AsInt64())); return;
    case varWord: SetAsWord(static_cast<uint16_t>(v.AsInt64())); return;
    case varLongWord: SetAsCardinal(static_cast<uint32_t>(v.AsInt64())); return;
    case varInt64: SetAsInt64(v.AsInt64()); return;
    default: break;
  }
  if (v.IsAnsiText()) {
    SetAsString(v.AsAnsi());
    return;
  }
  if (v.IsByteArray()) {
    const auto& bytes = v.Bytes();
    // Bytes replace the held type instead of being converted to it. An empty array makes
    // SetDataSize set the value to null, and the type still becomes bftBytes.
    SetDataSize(static_cast<int32_t>(bytes.size()));
    FDataType = bftBytes;
    FIsBLOB = false;
    if (!bytes.empty()) std::memcpy(FPData, bytes.data(), bytes.size());
    return;
  }
  RaiseVDBError(30113, kMsgUnsupportedVariant, {platform::IntToStr(t)});
}

// ---- whole values ----

void TVDBVariant::Assign(const TVDBVariant* source, bool copyDataFlag, bool) {
  // Clear runs before the source is looked at, so the source must be another value, and a null
  // pointer raises with this one already emptied.
  Clear(bftUnknown);
  if (source == nullptr) RaiseVDBError(12442, kMsgNilPointer);
  FDataType = source->FDataType;
  FIsBLOB = source->FIsBLOB;
  FDataSize = source->IsNull() ? 0 : source->FDataSize;
  // Without a copy the value will share the source's buffer, which must then stay alive and
  // unmoved for as long as it is used here.
  FIsDataLinked = copyDataFlag ? 0 : kTrueByte;
  FIsNull = source->FIsNull;
  // The value's own limit wins; without one the source's limit cuts this copy only and is not kept,
  // so a value reused for other sources (a row copy, a variable) is not cut by an earlier one's.
  const int32_t limit = FMaxStrLen != 0 ? FMaxStrLen : source->FMaxStrLen;
  // The limit counts characters and leaves out the terminator. With a limit of 3, wide "hello" (12
  // bytes) is cut to (3 + 1) * 2 = 8 bytes: "hel" and its terminator. The sum is done in 64 bits
  // because a large limit would overflow int32_t.
  if (limit > 0 && FDataSize > 0 && IsTextBaseFieldType(FDataType)) {
    const int32_t w = IsWideBaseFieldType(FDataType) ? 2 : 1;
    // A text buffer shorter than one character (a damaged record) gives the empty text, never a copy
    // of a negative length.
    FDataSize = static_cast<int32_t>(std::min<int64_t>(FDataSize, (int64_t(limit) + 1) * w));
    FDataSize = std::max(FDataSize, w);
    FPData = NewBlock(FDataSize);
    std::memcpy(FPData, source->FPData, static_cast<size_t>(FDataSize - w));
    // The last character is written as zero even when nothing was cut, so the copy is terminated
    // whatever the source held.
    std::memset(static_cast<char*>(FPData) + FDataSize - w, 0, static_cast<size_t>(w));
    // A limited text gets its own block even if the caller asked for a link, since the source's
    // buffer cannot be shortened.
    FIsDataLinked = 0;
    return;
  }
  // Type and null flag are already taken over. No buffer is borrowed, so the link flag must not
  // stay set.
  if (source->IsNull()) {
    FIsDataLinked = 0;
    return;
  }
  if (copyDataFlag) {
    int32_t size = FDataSize;
    // A BLOB copies its owner's whole block (it may hold more than DataSize); a borrowed one its data.
    if (FIsBLOB && source->FIsDataLinked == 0)
      size = static_cast<int32_t>(EngineMemoryManager->GetMemoryBufferSize(source->FPData));
    FPData = CopyToNewBlock(source->FPData, size);
  } else {
    FPData = source->FPData;
  }
}

void TVDBVariant::SaveToStream(TStream& stream) {
  const uint8_t type = FDataType;
  // A nonzero flag is written as it stands; a value that is null without the flag being set writes
  // 0xFF.
  const uint8_t isNull = IsNull() ? (FIsNull != 0 ? FIsNull : kTrueByte) : 0;
  WriteBufferToStream(&type, 1, stream, 10179);
  WriteBufferToStream(&isNull, 1, stream, 10180);
  // A null value ends after these two bytes. Otherwise a 4-byte size and the data follow, so a
  // 32-bit integer takes 10 bytes in all.
  if (isNull != 0) return;
  WriteBufferToStream(&FDataSize, 4, stream, 10181);
  WriteBufferToStream(FPData, FDataSize, stream, 10182);
}

void TVDBVariant::LoadFromStream(TStream& stream) {
  Clear(bftUnknown);
  uint8_t type = 0, isNull = 0;
  ReadBufferFromStream(&type, 1, stream, 10183);
  // The byte is checked before the cast, so FDataType cannot go past bftBFile. The value is still
  // a null of bftUnknown if this raises.
  if (type > bftBFile) RaiseVDBError(10183, kMsgUnknownDataType, {platform::IntToStr(type)});
  FDataType = static_cast<TVDBBaseFieldType>(type);
  FIsBLOB = IsBLOBBaseFieldType(FDataType);
  ReadBufferFromStream(&isNull, 1, stream, 10184);
  FIsNull = isNull;
  if (isNull != 0) return;
  int32_t size = 0;
  ReadBufferFromStream(&size, 4, stream, 10185);
  // A size of zero or less is not an error: the value becomes a null of the type just read.
  if (size <= 0) {
    FIsNull = kTrueByte;
    return;
  }
  const int32_t fixed = FixedSizeOf(FDataType);
  const int64_t left = stream.GetSize() - stream.GetPosition();
  // Both checks come before the allocation. A fixed-size type must have exactly its own size, 4
  // for a 32-bit integer, and a damaged size such as 16777216 with one byte left raises instead of
  // reserving that much memory.
  if ((fixed != 0 && size != fixed) || size > left) RaiseStreamRead(stream, 10185, size);
  void* block = NewBlock(size);
  // The block belongs to the value before the read starts, so if the read raises, a later Clear or
  // the destructor frees it.
  FPData = block;
  FDataSize = size;
  ReadBufferFromStream(FPData, size, stream, 10186);
}

}  // namespace vdb
