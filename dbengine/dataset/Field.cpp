/*
 * Converts field values between a dataset's native bytes and variants, text and numbers. FormOf
 * reduces the field type to a layout, and sizing, reading and writing all switch on that layout.
 * Reads go through GetData, which asks the dataset or, during validation, the value being checked;
 * SetValue fills a buffer and hands it to SetData. Blob fields have no bytes in such a buffer and
 * use the dataset's blob streams instead.
 */
#include "dbengine/dataset/Field.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dbengine/dataset/DataSet.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/dataset/SQLTimeStamp.h"
#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "platform/DateUtil.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// How a type's native value is laid out.
enum class Form { None, Ansi, Wide, Int8, UInt8, Int16, UInt16, Bool16, Int32, UInt32, Int64, Float,
                  Date, Time, DateTime, TimeStamp, Bytes, VarBytes, Blob };

// Types not named here get the blob layout if IsBlobFieldType lists them, else None, on which
// GetValue and SetValue raise an access error. A new field type needs an entry here before its
// value can be used.
Form FormOf(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftGuid: return Form::Ansi;
    case ftWideString: case ftFixedWideChar: return Form::Wide;
    case ftShortint: return Form::Int8;
    case ftByte: return Form::UInt8;
    case ftSmallint: return Form::Int16;
    case ftWord: return Form::UInt16;
    case ftBoolean: return Form::Bool16;
    case ftInteger: case ftAutoInc: return Form::Int32;
    case ftLongWord: return Form::UInt32;
    case ftLargeint: return Form::Int64;
    case ftFloat: case ftCurrency: case ftExtended: return Form::Float;
    case ftDate: return Form::Date;
    case ftTime: return Form::Time;
    case ftDateTime: return Form::DateTime;
    case ftTimeStamp: return Form::TimeStamp;
    case ftBytes: return Form::Bytes;
    case ftVarBytes: return Form::VarBytes;
    default: return IsBlobFieldType(t) ? Form::Blob : Form::None;
  }
}

// Currency and date variants count as floating point too, so VarToInt64 rounds them and
// GetAsDateTime accepts them.
bool IsFloatVar(const TOleVariant& v) {
  const uint16_t t = v.VarType();
  return t == varSingle || t == varDouble || t == varCurrency || t == varDate;
}
bool IsWideVar(const TOleVariant& v) { return v.VarType() == varOleStr || v.VarType() == varUString; }

// The tests run from the most specific kind down; a variant that none of them catches is read as
// an integer.
String VarToText(const TOleVariant& v) {
  if (IsWideVar(v)) return v.AsWide();
  if (v.IsAnsiText()) return platform::Win1252ToUtf16(v.AsAnsi());
  if (v.VarType() == varBoolean) return v.AsInt64() != 0 ? u"True" : u"False";
  if (IsFloatVar(v)) return platform::FloatToStr(v.AsDouble());
  return platform::IntToStr(v.AsInt64());
}

// Fractions are rounded with halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Text is
// parsed as an integer, not rounded.
int64_t VarToInt64(const TOleVariant& v) {
  if (IsFloatVar(v)) {
    const double d = std::round(v.AsDouble());
    // The upper bound is exclusive because the double nearest to the largest int64 is 2^63, one
    // too high for the cast. Negating the whole test makes NaN fail as well.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) throw platform::ERangeError("Value out of range");
    return static_cast<int64_t>(d);
  }
  if (IsWideVar(v) || v.IsAnsiText()) return platform::StrToInt64(VarToText(v));
  return v.AsInt64();
}

double VarToDouble(const TOleVariant& v) {
  if (IsFloatVar(v)) return v.AsDouble();
  if (IsWideVar(v) || v.IsAnsiText()) return static_cast<double>(platform::StrToFloat(VarToText(v)));
  return static_cast<double>(v.AsInt64());
}

// Both bounds are inclusive. Writing 300 to an ftByte field fails with the allowed range 0 to 255
// in the text. No component is passed, so the message has no name in front.
void CheckRange(int64_t value, int64_t low, int64_t high, const TField& field) {
  if (value < low || value > high)
    DatabaseError(platform::Format(u"%d is not a valid value for field '%s'. The allowed range is %d to %d",
                                   {value, field.GetDisplayName(), low, high}),
                  nullptr);
}

}  // namespace

// FormOf falls back on this list, so a type added here gets the blob layout without a change
// there.
bool IsBlobFieldType(TFieldType t) {
  switch (t) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
      return true;
    default:
      return false;
  }
}

TField::TField(const String& fieldName, TFieldType dataType, int32_t size, TFieldKind kind)
    : FFieldName(fieldName), FFieldKind(kind), FDataType(dataType), FSize(size) {
  // A GUID field declared without a size holds 38 characters, the length of a GUID's text with
  // hyphens and braces; GetDataSize then gives 39.
  if (dataType == ftGuid && size == 0) FSize = 38;
}

// Gives the native size in bytes, not the size of a converted value. Text has room for a
// terminator: size 10 takes 11 bytes as Ansi and 22 as Wide. VarBytes has a two-byte length in
// front of its data, and blobs count as 0.
int32_t TField::GetDataSize() const {
  switch (FormOf(FDataType)) {
    case Form::Ansi: return FSize + 1;
    case Form::Wide: return (FSize + 1) * 2;
    case Form::Int8: case Form::UInt8: return 1;
    case Form::Int16: case Form::UInt16: case Form::Bool16: return 2;
    case Form::Int32: case Form::UInt32: case Form::Date: case Form::Time: return 4;
    case Form::Int64: case Form::Float: case Form::DateTime: return 8;
    case Form::TimeStamp: return kSQLTimeStampSize;
    case Form::Bytes: return FSize;
    case Form::VarBytes: return FSize + 2;
    case Form::Blob: case Form::None: return 0;
  }
  return 0;
}

bool TField::IsBlob() const { return IsBlobFieldType(FDataType); }

// The position is searched for on each call. A result of -1 means either no dataset or a dataset
// that does not list this field.
int32_t TField::GetIndex() const {
  if (FDataSet == nullptr) return -1;
  for (int32_t i = 0; i < FDataSet->GetFieldCount(); ++i)
    if (FDataSet->GetField(i) == this) return i;
  return -1;
}

// For these types the generic readers and writers ask the dataset for the converted form by
// passing the negated result as nativeFormat.
bool TField::UsesConversion() const {
  const Form f = FormOf(FDataType);
  return f == Form::Date || f == Form::Time || f == Form::DateTime || f == Form::TimeStamp;
}

// Throws, so callers need no return value after it. The dataset is passed as the component, which
// puts its name, if any, in front of the message.
void TField::AccessError(const char16_t* typeName) const {
  DatabaseError(platform::Format(dbconsts::SFieldAccessError, {FFieldName, String(typeName)}), FDataSet);
}

// Returns false for a null value. The buffer must hold GetDataSize bytes in native format, or the
// converted value otherwise, which can be larger.
bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (FDataSet == nullptr) DatabaseError(platform::Format(u"Field '%s' has no dataset", {FFieldName}));
  // While OnValidate runs, the field reads as the value under test, so a handler can use the
  // ordinary getters. A null FValueBuffer means that this value is null.
  if (FValidating) {
    if (FValueBuffer == nullptr) return false;
    if (nativeFormat)
      std::memcpy(buffer, FValueBuffer, static_cast<size_t>(GetDataSize()));
    else
      FDataSet->DataConvert(const_cast<TField*>(this), FValueBuffer, buffer, false);
    return true;
  }
  return FDataSet->ReadFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
  if (FDataSet == nullptr) DatabaseError(platform::Format(u"Field '%s' has no dataset", {FFieldName}));
  FDataSet->WriteFieldData(this, buffer, nativeFormat);
}

// Without a handler every value passes; a handler rejects one by throwing. The buffer has to live
// only for this call, so both exits reset the flag and the pointer, or later reads would go to a
// buffer that may be gone.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  FValidating = true;
  FValueBuffer = buffer;
  try {
    OnValidate(this);
  } catch (...) {
    FValidating = false;
    FValueBuffer = nullptr;
    throw;
  }
  FValidating = false;
  FValueBuffer = nullptr;
}

bool TField::GetIsNull() const {
  // A blob is read in full for this test, and one of zero length counts as null.
  if (IsBlob()) return GetValue().IsNull();
  // Sized for the converted value too: an ftDate is 4 bytes natively but is read below as an
  // 8-byte double.
  std::vector<uint8_t> buf(static_cast<size_t>(std::max(GetDataSize(), kSQLTimeStampSize)) + 2);
  return !GetData(buf.data(), !UsesConversion());
}

namespace {

// A zero-filled buffer for one value: on the stack when it fits (most fields), else on the heap.
class TValueBuffer {
 public:
  // Up to 264 bytes stay on the stack. In GetAsString a Wide field of size 130 asks for exactly
  // 264, and one of size 131 asks for 266 and goes to the heap. FData may point into the object
  // itself, so an instance must not be copied or moved.
  explicit TValueBuffer(size_t size) {
    if (size <= sizeof FSmall) {
      std::memset(FSmall, 0, size);
      FData = FSmall;
    } else {
      FLarge.assign(size, 0);
      FData = FLarge.data();
    }
  }
  uint8_t* Data() { return FData; }

 private:
  uint8_t FSmall[264];
  std::vector<uint8_t> FLarge;
  uint8_t* FData;
};

}  // namespace

// Reading stops at the first zero character or at the end of the field's native size, so text
// without a terminator does not run past the value.
String TField::TextOf(const uint8_t* p, bool wide) const {
  if (!wide) {
    const size_t n = strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(GetDataSize()));
    return platform::Win1252ToUtf16(std::string_view(reinterpret_cast<const char*>(p), n));
  }
  String s;
  for (int32_t i = 0; i <= FSize; ++i) {
    const char16_t c = platform::GetLE16(p + 2 * i);
    if (c == 0) break;
    s += c;
  }
  return s;
}

// Reads into a zero-filled buffer and wraps the result in the variant kind that matches the
// layout. The other getters build on this unless they have a direct path, and they decide for
// themselves what a null becomes.
TOleVariant TField::GetValue() const {
  const Form form = FormOf(FDataType);
  if (form == Form::None) AccessError(u"Variant");
  // GetDataSize alone would be too small for a converted date or time, which needs 8 bytes against
  // 4 native ones.
  TValueBuffer buf(static_cast<size_t>(std::max(GetDataSize(), kSQLTimeStampSize)) + 2);
  uint8_t* p = buf.Data();
  if (!GetData(p, !UsesConversion())) return TOleVariant::Null();
  switch (form) {
    case Form::Ansi: return TOleVariant::FromOleStr(TextOf(p, false));
    case Form::Wide: return TOleVariant::FromOleStr(TextOf(p, true));
    case Form::Int8: return TOleVariant::FromShortInt(static_cast<int8_t>(p[0]));
    case Form::UInt8: return TOleVariant::FromByte(p[0]);
    case Form::Int16: return TOleVariant::FromSmallint(static_cast<int16_t>(platform::GetLE16(p)));
    case Form::UInt16: return TOleVariant::FromWord(platform::GetLE16(p));
    case Form::Bool16: return TOleVariant::FromBoolean(platform::GetLE16(p) != 0);
    case Form::Int32: return TOleVariant::FromInteger(static_cast<int32_t>(platform::GetLE32(p)));
    case Form::UInt32: return TOleVariant::FromLongWord(platform::GetLE32(p));
    case Form::Int64: return TOleVariant::FromInt64(static_cast<int64_t>(platform::GetLE64(p)));
    case Form::Float: {
      double d;
      std::memcpy(&d, p, 8);
      return FDataType == ftCurrency ? TOleVariant::FromCurrency(d) : TOleVariant::FromDouble(d);
    }
    // The converted form of all three is a double, whatever their native size.
    case Form::Date: case Form::Time: case Form::DateTime: {
      double d;
      std::memcpy(&d, p, 8);
      return TOleVariant::FromDate(d);
    }
    case Form::TimeStamp: return TOleVariant::FromDate(SQLTimeStampToDateTime(GetSQLTimeStamp(p)));
    case Form::Bytes: return TOleVariant::ByteArray(std::vector<uint8_t>(p, p + FSize));
    case Form::VarBytes: {
      // The stored length is capped at the field size, so a prefix of 50 in a field of size 20
      // yields 20 bytes instead of reading on.
      const uint16_t n = std::min<uint16_t>(platform::GetLE16(p), static_cast<uint16_t>(std::max(FSize, 0)));
      return TOleVariant::ByteArray(std::vector<uint8_t>(p + 2, p + 2 + n));
    }
    case Form::Blob: case Form::None: break;
  }
  // Reached only for the blob layout, since None was refused at the top; TBlobField has its own
  // GetValue.
  AccessError(u"Variant");
}

// Converts the variant to the field's layout in a zeroed buffer and writes that in one step, so a
// failed conversion or range check leaves the stored value alone. Null and empty variants clear
// the field.
void TField::SetValue(const TOleVariant& value) {
  const Form form = FormOf(FDataType);
  if (form == Form::None) AccessError(u"Variant");
  if (value.IsNull() || value.IsEmpty()) return Clear();
  std::vector<uint8_t> buf(static_cast<size_t>(std::max(GetDataSize(), kSQLTimeStampSize)) + 2, 0);
  uint8_t* p = buf.data();
  switch (form) {
    case Form::Ansi: {
      // Text longer than the field is cut without an error: "abcdef" in a field of size 4 becomes
      // "abcd". The zeroed buffer supplies the terminator.
      const AnsiString s = platform::Utf16ToWin1252(VarToText(value));
      std::memcpy(p, s.data(), std::min(s.size(), static_cast<size_t>(FSize)));
      break;
    }
    case Form::Wide: {
      const String s = VarToText(value);
      for (size_t i = 0; i < s.size() && i < static_cast<size_t>(FSize); ++i) platform::PutLE16(p + 2 * i, s[i]);
      break;
    }
    // The range is checked after rounding, so 127.4 is stored as 127 while 127.6 becomes 128 and
    // is refused. The other integer layouts below work the same way with their own limits.
    case Form::Int8: { const int64_t v = VarToInt64(value); CheckRange(v, INT8_MIN, INT8_MAX, *this); p[0] = static_cast<uint8_t>(v); break; }
    case Form::UInt8: { const int64_t v = VarToInt64(value); CheckRange(v, 0, UINT8_MAX, *this); p[0] = static_cast<uint8_t>(v); break; }
    case Form::Int16: { const int64_t v = VarToInt64(value); CheckRange(v, INT16_MIN, INT16_MAX, *this); platform::PutLE16(p, static_cast<uint16_t>(v)); break; }
    case Form::UInt16: { const int64_t v = VarToInt64(value); CheckRange(v, 0, UINT16_MAX, *this); platform::PutLE16(p, static_cast<uint16_t>(v)); break; }
    case Form::Bool16: {
      // Text is true when it is "True" in any case or "1"; other text, such as "yes", stores false
      // without an error. Any other variant is true when it is not zero.
      const bool b = IsWideVar(value) || value.IsAnsiText() ? platform::SameText(VarToText(value), u"True") || VarToText(value) == u"1"
                                                            : VarToDouble(value) != 0;
      platform::PutLE16(p, b ? 1 : 0);
      break;
    }
    case Form::Int32: { const int64_t v = VarToInt64(value); CheckRange(v, INT32_MIN, INT32_MAX, *this); platform::PutLE32(p, static_cast<uint32_t>(v)); break; }
    case Form::UInt32: { const int64_t v = VarToInt64(value); CheckRange(v, 0, UINT32_MAX, *this); platform::PutLE32(p, static_cast<uint32_t>(v)); break; }
    case Form::Int64: platform::PutLE64(p, static_cast<uint64_t>(VarToInt64(value))); break;
    case Form::Float: case Form::Date: case Form::Time: case Form::DateTime: {
      double d = 0;
      // Text for a date or time field is parsed as a date, while text for a float field goes
      // through VarToDouble as a number.
      if (form != Form::Float && (IsWideVar(value) || value.IsAnsiText())) {
        if (!platform::TryStrToDateTime(VarToText(value), d))
          throw platform::EConvertError(u"'" + VarToText(value) + u"' is not a valid date and time");
      } else {
        d = VarToDouble(value);
      }
      std::memcpy(p, &d, 8);
      break;
    }
    case Form::TimeStamp: PutSQLTimeStamp(DateTimeToSQLTimeStamp(VarToDouble(value)), p); break;
    case Form::Bytes: case Form::VarBytes: {
      // Only byte arrays are accepted, and bytes beyond the field size are dropped. Three bytes in
      // a field of size 8 are stored with length 3 as VarBytes, but as three bytes and five zeros
      // as Bytes.
      if (!value.IsByteArray()) AccessError(u"Bytes");
      const auto& bytes = value.Bytes();
      const size_t n = std::min(bytes.size(), static_cast<size_t>(std::max(FSize, 0)));
      if (form == Form::VarBytes) {
        platform::PutLE16(p, static_cast<uint16_t>(n));
        std::memcpy(p + 2, bytes.data(), n);
      } else {
        std::memcpy(p, bytes.data(), n);
      }
      break;
    }
    case Form::Blob: case Form::None: AccessError(u"Variant");
  }
  // Dates and times are in converted form at this point, so the dataset is told that the buffer is
  // not native.
  SetData(p, !UsesConversion());
}

// A null reads as an empty string, so only GetIsNull can tell the two apart in a text field. Byte
// arrays have no text form and raise an access error.
String TField::GetAsString() const {
  const Form form = FormOf(FDataType);
  if (form == Form::Ansi || form == Form::Wide) {
    // Text straight from the native value, without a variant in between.
    TValueBuffer buf(static_cast<size_t>(GetDataSize()) + 2);
    if (!GetData(buf.Data(), true)) return String();
    return TextOf(buf.Data(), form == Form::Wide);
  }
  const TOleVariant v = GetValue();
  if (v.IsNull()) return String();
  if (v.VarType() == varDate) {
    // The patterns are fixed, with "nn" for minutes because "mm" means months. A time value of
    // 0.75, three quarters of a day, gives 18:00:00.000.
    switch (FDataType) {
      case ftDate: return platform::FormatDateTime(u"yyyy-mm-dd", v.AsDouble());
      case ftTime: return platform::FormatDateTime(u"hh:nn:ss.zzz", v.AsDouble());
      default: return platform::FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", v.AsDouble());
    }
  }
  if (v.IsByteArray()) AccessError(u"String");
  return VarToText(v);
}

void TField::SetAsString(const String& value) {
  const Form form = FormOf(FDataType);
  // Empty text cannot be parsed as a number or date, so it clears such fields; text fields pass it
  // on to SetValue.
  if (value.empty() && form != Form::Ansi && form != Form::Wide) return Clear();
  SetValue(TOleVariant::FromOleStr(value));
}

// Reads through 64 bits so that a value too wide is refused rather than wrapped: 3000000000 in an
// ftLongWord field raises an access error.
int32_t TField::GetAsInteger() const {
  const int64_t v = GetAsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) AccessError(u"Integer");
  return static_cast<int32_t>(v);
}

// Integer fields are decoded here; other types go through GetValue, where fractions are rounded
// and text is parsed, which may throw.
int64_t TField::GetAsLargeInt() const {
  const Form form = FormOf(FDataType);
  if (form == Form::Int8 || form == Form::UInt8 || form == Form::Int16 || form == Form::UInt16 || form == Form::Int32 ||
      form == Form::UInt32 || form == Form::Int64) {
    // The integer straight from the native value, without a variant in between.
    uint8_t p[8] = {};
    // Null reads as 0, the same as a stored zero. Eight bytes are enough for the widest integer
    // layout.
    if (!GetData(p, true)) return 0;
    switch (form) {
      // The signed casts keep the sign when widening: the byte 0xFF is -1 in an ftShortint field
      // and 255 in an ftByte field.
      case Form::Int8: return static_cast<int8_t>(p[0]);
      case Form::UInt8: return p[0];
      case Form::Int16: return static_cast<int16_t>(platform::GetLE16(p));
      case Form::UInt16: return platform::GetLE16(p);
      case Form::Int32: return static_cast<int32_t>(platform::GetLE32(p));
      case Form::UInt32: return platform::GetLE32(p);
      default: return static_cast<int64_t>(platform::GetLE64(p));
    }
  }
  const TOleVariant v = GetValue();
  if (v.IsNull()) return 0;
  if (v.IsByteArray()) AccessError(u"Integer");
  return VarToInt64(v);
}

double TField::GetAsFloat() const {
  const TOleVariant v = GetValue();
  if (v.IsNull()) return 0;
  if (v.IsByteArray()) AccessError(u"Float");
  return VarToDouble(v);
}

// Null reads as false. Text is true only when it matches "True"; numbers are true when not zero.
bool TField::GetAsBoolean() const {
  const TOleVariant v = GetValue();
  if (v.IsNull()) return false;
  if (IsWideVar(v) || v.IsAnsiText()) return platform::SameText(VarToText(v), u"True");
  if (v.IsByteArray()) AccessError(u"Boolean");
  return VarToDouble(v) != 0;
}

platform::TDateTime TField::GetAsDateTime() const {
  const TOleVariant v = GetValue();
  if (v.IsNull()) return 0;
  // Any floating-point value is taken as a day count, so an ftFloat field can be read this way,
  // while text and integer fields raise an access error.
  if (!IsFloatVar(v)) AccessError(u"DateTime");
  return v.AsDouble();
}

// Copies through a variant, so the two fields may differ in type; SetValue then applies this
// field's own conversion, cutting and range rules. A null source clears this field.
void TField::Assign(const TField& source) {
  if (&source == this) return;
  SetValue(source.GetValue());
}

// A missing dataset or stream and an empty blob all give an empty vector, so callers cannot tell
// these cases apart.
std::vector<uint8_t> TBlobField::GetAsBytes() const {
  std::vector<uint8_t> bytes;
  TDataSet* ds = GetDataSet();
  if (ds == nullptr) return bytes;
  std::unique_ptr<platform::TStream> stream = ds->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  if (!stream) return bytes;
  const int64_t size = stream->GetSize();
  // The read count below is a 32-bit integer, which sets the upper limit.
  if (size <= 0 || size > INT32_MAX) return bytes;
  bytes.resize(static_cast<size_t>(size));
  stream->Seek(0, 0);
  stream->ReadBuffer(bytes.data(), static_cast<int32_t>(size));
  return bytes;
}

// Unlike reading, writing without a dataset or a stream raises an error, so a value is not lost
// silently.
void TBlobField::SetAsBytes(const std::vector<uint8_t>& bytes) {
  TDataSet* ds = GetDataSet();
  if (ds == nullptr) DatabaseError(platform::Format(u"Field '%s' has no dataset", {GetFieldName()}));
  if (bytes.size() > INT32_MAX) throw platform::ERangeError("BLOB value too large");
  std::unique_ptr<platform::TStream> stream = ds->CreateBlobStream(this, bmWrite);
  if (!stream) AccessError(u"Bytes");
  // With no bytes the stream is still opened for writing but nothing goes into it; SetValue clears
  // a blob this way.
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Null stands for a blob without bytes. Text blobs come back as a string, for which GetAsString
// reads the stream a second time, and the rest as a byte array.
TOleVariant TBlobField::GetValue() const {
  const std::vector<uint8_t> bytes = GetAsBytes();
  if (bytes.empty()) return TOleVariant::Null();
  if (GetDataType() == ftMemo || GetDataType() == ftFmtMemo || GetDataType() == ftWideMemo || GetDataType() == ftOraClob)
    return TOleVariant::FromOleStr(GetAsString());
  return TOleVariant::ByteArray(bytes);
}

void TBlobField::SetValue(const TOleVariant& value) {
  if (value.IsNull() || value.IsEmpty()) return SetAsBytes({});
  // Bytes are stored unchanged even in a memo field; only text goes through the encoding step in
  // SetAsString.
  if (value.IsByteArray()) return SetAsBytes(value.Bytes());
  SetAsString(VarToText(value));
}

// An ftWideMemo holds little-endian 16-bit characters, and an odd last byte is ignored: 5 bytes
// give 2 characters. Other blobs are decoded as Windows-1252, even those that GetValue returns as
// bytes.
String TBlobField::GetAsString() const {
  const std::vector<uint8_t> bytes = GetAsBytes();
  if (GetDataType() == ftWideMemo) {
    String s;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) s += static_cast<char16_t>(platform::GetLE16(bytes.data() + i));
    return s;
  }
  return platform::Win1252ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Mirrors the encoding of GetAsString. No terminator is stored, so "ab" takes 4 bytes in an
// ftWideMemo and 2 in the other types.
void TBlobField::SetAsString(const String& value) {
  std::vector<uint8_t> bytes;
  if (GetDataType() == ftWideMemo) {
    bytes.resize(value.size() * 2);
    for (size_t i = 0; i < value.size(); ++i) platform::PutLE16(bytes.data() + 2 * i, value[i]);
  } else {
    const AnsiString s = platform::Utf16ToWin1252(value);
    bytes.assign(s.begin(), s.end());
  }
  SetAsBytes(bytes);
}

}  // namespace vdb
