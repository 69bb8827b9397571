// Conversions between the engine's base types and the common type of two operands.
#include <cmath>
#include <string>

#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/core/values/VDBVariantUtil.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

using namespace detail;

namespace {

// Thrown inside a conversion for a pair that does not convert (or an empty text result).
struct Unsupported {};

// Convert sorts source and destination types by this grouping: None rejects the pair, and the two
// text kinds are exempt from the size check for fixed-size types and may supply a BLOB
// destination.
enum class Kind { Text8, TextW, SignedInt, UnsignedInt, Float, Date, Time, DateTime, Logical, Currency, None };

// bftBlob counts as 8-bit text, so a BLOB source takes the same path as bftVarchar. A type that is
// not listed falls to None, which Convert rejects for source and destination alike, so a new base
// type has to be added here before it converts.
Kind KindOf(TVDBBaseFieldType t) {
  switch (t) {
    case bftChar: case bftVarchar: case bftClob: case bftBlob: return Kind::Text8;
    case bftWideChar: case bftWideVarchar: case bftWideClob: return Kind::TextW;
    case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64: return Kind::SignedInt;
    case bftUnsignedInt8: case bftUnsignedInt16: case bftUnsignedInt32: return Kind::UnsignedInt;
    case bftSingle: case bftDouble: case bftExtended: return Kind::Float;
    case bftDate: return Kind::Date;
    case bftTime: return Kind::Time;
    case bftDateTime: return Kind::DateTime;
    case bftLogical: return Kind::Logical;
    case bftCurrency: return Kind::Currency;
    default: return Kind::None;
  }
}

[[noreturn]] void OutOfRange() { throw platform::ERangeError(u"Range check error"); }

// The converted value, as raw bytes, before it is copied into its engine block.
struct Output {
  // An empty string means that nothing was produced, and CastValue treats it as an unsupported
  // pair. Text is stored with its terminator, so the size of this string is the final block size.
  std::string bytes;
  template <typename T>
  void Put(T v) {
    // Copies the object's own bytes, so the width of T decides the size of the result. Callers
    // must pass exactly the type the destination is stored as, which is why they cast first.
    bytes.assign(reinterpret_cast<const char*>(&v), sizeof(T));
  }
};

// Stores v in an integer destination: checked against its range, or its low bytes (two's complement).
void PutInteger(Output& out, TVDBBaseFieldType dest, int64_t v, bool checked) {
  // With checked set, 300 for bftSignedInt8 raises the range error. Without it, the low byte of
  // 300 (0x012C) is kept and the result is 0x2C, or 44.
  if (checked) {
    int64_t lo, hi;
    IntTypeRange(dest, lo, hi);
    if (v < lo || v > hi) OutOfRange();
  }
  // Signed and unsigned types of one width share a case because their low bytes are the same: -1
  // becomes 0xFF for either 8-bit type. The range check above is the only place where signedness
  // matters.
  switch (dest) {
    case bftSignedInt8: case bftUnsignedInt8: out.Put(static_cast<uint8_t>(v)); break;
    case bftSignedInt16: case bftUnsignedInt16: out.Put(static_cast<uint16_t>(v)); break;
    case bftSignedInt32: case bftUnsignedInt32: out.Put(static_cast<uint32_t>(v)); break;
    default: out.Put(v); break;
  }
}

int32_t CheckedInt32(int64_t v) {
  if (v < INT32_MIN || v > INT32_MAX) OutOfRange();
  return static_cast<int32_t>(v);
}

// The amount rounded to four decimals, within the currency range.
double ToCurrency(long double x) {
  // This has to come before the range test: comparisons with NaN are false, so NaN would pass both
  // limits below.
  if (!std::isfinite(x)) throw platform::EInvalidOp(u"Invalid floating point operation");
  // Under the default floating-point rounding mode a tie goes to the even neighbour: 0.03125
  // scales to 312.5, rounds to 312 and comes back as 0.0312.
  long double scaled = std::nearbyintl(x * 10000.0L);
  // The limits are those of a signed 64-bit count of ten-thousandths. The upper test is >= because
  // 2^63 itself no longer fits, while -2^63 does.
  if (scaled < -9223372036854775808.0L || scaled >= 9223372036854775808.0L) OutOfRange();
  return static_cast<double>(scaled / 10000.0L);
}

// Narrows x to the destination's format. bftCurrency is handled by the default branch, so callers
// must pass a float type or bftCurrency and nothing else.
void PutFloat(Output& out, TVDBBaseFieldType dest, long double x) {
  switch (dest) {
    case bftSingle: {
      float f = static_cast<float>(x);
      // Overflow means a finite number that became infinite by narrowing, such as 1e300 stored as
      // bftSingle. An infinity or NaN that was already in the source passes through unchanged.
      if (std::isfinite(x) && !std::isfinite(f)) throw platform::EOverflow(u"Floating point overflow");
      out.Put(f);
      break;
    }
    case bftDouble: {
      double d = static_cast<double>(x);
      if (std::isfinite(x) && !std::isfinite(d)) throw platform::EOverflow(u"Floating point overflow");
      out.Put(d);
      break;
    }
    case bftExtended: {
      // The stored form is 10 bytes whatever sizeof(long double) is on the platform, so the value
      // goes through StoreExtended instead of Put.
      char b[10];
      StoreExtended(b, x);
      out.bytes.assign(b, 10);
      break;
    }
    default: out.Put(ToCurrency(x)); break;
  }
}

void PutText8(Output& out, const AnsiString& s) {
  // Empty text is reported as an unsupported pair, so CastValue raises 30052 for it and not 30051.
  if (s.empty()) throw Unsupported{};
  out.bytes.assign(s.data(), s.size());
  out.bytes.push_back('\0');
}

void PutTextW(Output& out, const String& s) {
  if (s.empty()) throw Unsupported{};
  // Sizes are in bytes, two per UTF-16 unit, and the terminator is two zero bytes: "AB" takes 6
  // bytes here and 3 in PutText8.
  out.bytes.assign(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  out.bytes.append(2, '\0');
}

void PutText(Output& out, TVDBBaseFieldType dest, const String& s) {
  if (IsWideBaseFieldType(dest)) PutTextW(out, s);
  else PutText8(out, platform::Utf16ToWin1252(s));
}

// A true value is stored as the 16-bit pattern 0xFFFF, while readers such as FromLogical accept
// any nonzero pattern as true.
void PutLogical(Output& out, bool b) { out.Put(static_cast<uint16_t>(b ? 0xFFFF : 0)); }
void PutDateTime(Output& out, int32_t date, int32_t time) { out.Put(TVDBDateTime{date, time}); }

bool IsTextDest(TVDBBaseFieldType t) { return IsTextBaseFieldType(t); }
bool IsIntDest(TVDBBaseFieldType t) { return IsIntegerBaseFieldType(t); }
bool IsFloatDest(TVDBBaseFieldType t) { return t == bftSingle || t == bftDouble || t == bftExtended; }

// ---- sources ----

void FromText(Output& out, const String& wide, const AnsiString* ansi, TVDBBaseFieldType dest) {
  // ansi is null when the source was wide text. The BLOB then receives the UTF-16 bytes with a
  // two-byte terminator, and otherwise the original 8-bit bytes with a single one.
  if (dest == bftBlob) {  // copied in its own encoding
    if (ansi) PutText8(out, *ansi);
    else PutTextW(out, wide);
    return;
  }
  if (IsTextDest(dest)) {
    // An 8-bit source going to an 8-bit type uses its original bytes, which avoids a round trip
    // through UTF-16 and back to Windows-1252.
    if (ansi && !IsWideBaseFieldType(dest)) PutText8(out, *ansi);
    else PutText(out, dest, wide);
    return;
  }
  if (IsIntDest(dest)) {
    int64_t v;
    if (dest == bftSignedInt64 || dest == bftUnsignedInt32) {
      // 64-bit parse, so that unsigned 32-bit values of 2^31 and above are accepted.
      v = platform::StrToInt64(wide);
    } else {
      v = platform::StrToInt(wide);
    }
    // The parse limits the number to 32 or 64 bits, and the narrower limits are applied here:
    // "300" parses but raises the range error for bftUnsignedInt8.
    PutInteger(out, dest, v, true);
    return;
  }
  switch (dest) {
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency:
      PutFloat(out, dest, ParseEngineFloat(wide));
      return;
    case bftDate: out.Put(DateTimeToVDBDate(ParseDateText(wide))); return;
    case bftTime: out.Put(DateTimeToVDBTime(ParseTimeText(wide))); return;
    case bftDateTime: out.Put(DateTimeToVDBDateTime(ParseDateTimeText(wide))); return;
    case bftLogical: {
      // Only "1" and "true" in any letter case give true. Any other text, "yes" or "2" included,
      // gives false without an error.
      String u = platform::WideUpperCase(wide);
      PutLogical(out, u == u"1" || u == u"TRUE");
      return;
    }
    default: throw Unsupported{};
  }
}

// v holds every source integer exactly, unsigned 32-bit ones included. isUnsigned decides how an
// integer destination is filled: unsigned sources are range-checked, signed ones keep their low
// bytes, so 300 to bftSignedInt8 raises from bftUnsignedInt16 but gives 44 from bftSignedInt32.
void FromInteger(Output& out, int64_t v, bool isUnsigned, TVDBBaseFieldType dest) {
  if (IsTextDest(dest)) return PutText(out, dest, platform::IntToStr(v));
  if (IsIntDest(dest)) return PutInteger(out, dest, v, isUnsigned);
  switch (dest) {
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency:
      return PutFloat(out, dest, static_cast<long double>(v));
    case bftDate: case bftTime: return out.Put(CheckedInt32(v));
    // The integer is taken as the day number, and the time part is marked absent with VDBNoTime,
    // which differs from midnight (0).
    case bftDateTime: return PutDateTime(out, CheckedInt32(v), VDBNoTime);
    case bftLogical: return PutLogical(out, v != 0);
    default: throw Unsupported{};
  }
}

void FromFloat(Output& out, long double x, TVDBBaseFieldType source, TVDBBaseFieldType dest) {
  if (IsTextDest(dest)) return PutText(out, dest, platform::FloatToStr(x, EngineFormatSettings()));
  if (IsIntDest(dest)) return PutInteger(out, dest, TruncToInt64(x), true);
  const bool rounds = source == bftDouble;  // doubles round the milliseconds, the others truncate
  switch (dest) {
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency: return PutFloat(out, dest, x);
    case bftDate: return out.Put(CheckedInt32(TruncToInt64(x)));
    case bftTime: {
      int64_t n = rounds ? RoundEvenToInt64(x) : TruncToInt64(x);
      // The number is taken as a count of milliseconds, not as a fraction of a day. The remainder
      // brings it below one day, which makes the narrowing to 32 bits fit.
      return out.Put(static_cast<int32_t>(n % kMSecsPerDay));
    }
    case bftDateTime: {
      int32_t date = CheckedInt32(TruncToInt64(x));
      // The whole part is the day and the fraction is scaled to milliseconds: 2.5 gives day 2 and
      // a time of half of kMSecsPerDay.
      long double frac = (x - std::trunc(x)) * kMSecsPerDay;
      int32_t time = CheckedInt32(rounds ? RoundEvenToInt64(frac) : TruncToInt64(frac));
      return PutDateTime(out, date, time);
    }
    // NaN compares unequal to 0 and would count as true without the explicit test.
    case bftLogical: return PutLogical(out, !std::isnan(x) && x != 0);
    default: throw Unsupported{};
  }
}

// Date and time numbers to integers: the date limits (Int32 and Int64 take any value).
void PutDateNumber(Output& out, TVDBBaseFieldType dest, int32_t n) { PutInteger(out, dest, n, true); }

void FromDate(Output& out, int32_t d, TVDBBaseFieldType dest) {
  if (IsTextDest(dest)) {
    // A null date has no text form, so the cast fails with 30052. The numeric branches below do
    // not make this test and pass the stored number on.
    if (d == VDBNullDate) throw Unsupported{};
    return PutText(out, dest, DateText(d));
  }
  if (IsIntDest(dest)) return PutDateNumber(out, dest, d);
  switch (dest) {
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency: return PutFloat(out, dest, d);
    case bftTime: return out.Put(static_cast<int32_t>(d % kMSecsPerDay));
    case bftDateTime: return PutDateTime(out, d, VDBNoTime);
    case bftLogical: return PutLogical(out, d != VDBNullDate);
    default: throw Unsupported{};
  }
}

void FromTime(Output& out, int32_t t, TVDBBaseFieldType dest) {
  if (IsTextDest(dest)) {
    // VDBNoTime is a marker and not a time of day, so it has no text and the cast ends in 30052.
    if (t == VDBNoTime) throw Unsupported{};
    return PutText(out, dest, TimeText(t));
  }
  if (IsIntDest(dest)) return PutDateNumber(out, dest, t);
  switch (dest) {
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency: return PutFloat(out, dest, t);
    case bftDate: return out.Put(t);
    case bftDateTime: return PutDateTime(out, VDBNullDate, t);
    case bftLogical: return PutLogical(out, t != VDBNoTime);
    default: throw Unsupported{};
  }
}

void FromDateTime(Output& out, TVDBDateTime v, TVDBBaseFieldType dest) {
  if (IsTextDest(dest)) {
    String s;
    if (v.Date != VDBNullDate) s = DateText(v.Date);
    // A time of 0 is left out when a date is present, so midnight on a given day prints as the
    // date alone. Without a date, a time of 0 is still printed, since otherwise the text would be
    // empty.
    if (v.Time != VDBNoTime && !(v.Time == 0 && v.Date != VDBNullDate)) {
      if (!s.empty()) s += u" ";
      s += TimeText(v.Time);
    }
    return PutText(out, dest, s);  // the null date without a time gives no text
  }
  // An integer destination receives the day number alone, and the time part is dropped.
  if (IsIntDest(dest)) return PutDateNumber(out, dest, v.Date);
  // Days plus the fraction of a day, the counterpart of the split in FromFloat: day 2 with half of
  // kMSecsPerDay gives 2.5. An absent part adds nothing, so its marker value does not enter the
  // sum.
  long double x = 0;
  if (v.Date != VDBNullDate) x += v.Date;
  if (v.Time != VDBNoTime) x += static_cast<long double>(v.Time) / kMSecsPerDay;
  switch (dest) {
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency: return PutFloat(out, dest, x);
    case bftDate: return out.Put(v.Date);
    case bftTime: return out.Put(v.Time);
    case bftLogical: return PutLogical(out, !(v.Date == VDBNullDate && v.Time == VDBNoTime));
    default: throw Unsupported{};
  }
}

void FromLogical(Output& out, uint16_t raw, TVDBBaseFieldType dest) {
  const bool b = raw != 0;
  if (IsTextDest(dest)) return PutText(out, dest, b ? u"True" : u"False");
  if (IsIntDest(dest)) return PutInteger(out, dest, b ? 1 : 0, false);
  if (IsFloatDest(dest)) return PutFloat(out, dest, b ? 1.0L : 0.0L);
  if (dest == bftLogical) return out.Put(raw);
  throw Unsupported{};
}

void FromCurrency(Output& out, double x, TVDBBaseFieldType dest) {
  // The amount is rounded to four decimals before it is formatted, so the text shows no digits
  // beyond the currency precision. An integer destination instead truncates the unrounded amount.
  if (IsTextDest(dest)) return PutText(out, dest, platform::FloatToStr(ToCurrency(x), EngineFormatSettings()));
  if (IsIntDest(dest)) return PutInteger(out, dest, TruncToInt64(x), true);
  if (IsFloatDest(dest) || dest == bftCurrency) return PutFloat(out, dest, x);
  if (dest == bftLogical) return PutLogical(out, x != 0);
  throw Unsupported{};
}

[[noreturn]] void RaiseCast(int32_t code, TVDBBaseFieldType from, TVDBBaseFieldType to) {
  RaiseVDBError(code, kMsgCannotCast,
                {platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(from)),
                 platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(to))});
}

// Checks the pair and the buffer, reads the source in its own layout and hands it to the From
// function of its kind. Order matters: the pair is rejected before src is touched, and the size is
// checked before any fixed-size Load.
void Convert(Output& out, const uint8_t* src, int32_t size, TVDBBaseFieldType st, TVDBBaseFieldType dt) {
  const Kind sk = KindOf(st);
  if (sk == Kind::None || KindOf(dt) == Kind::None) throw Unsupported{};
  // A BLOB destination accepts text or BLOB sources only, so numbers, dates and logicals end in
  // 30052.
  if (IsBLOBBaseFieldType(dt) && sk != Kind::Text8 && sk != Kind::TextW) throw Unsupported{};
  if (sk != Kind::Text8 && sk != Kind::TextW) {
    // This also catches a null source, which CastValue passes with size 0, so the Load calls below
    // have a full value to read.
    if (size < FixedSizeOf(st)) OutOfRange();  // a buffer too small for its type
    if (st == dt) {  // a source converted to its own type is copied unchanged
      out.bytes.assign(reinterpret_cast<const char*>(src), static_cast<size_t>(FixedSizeOf(st)));
      return;
    }
  }
  switch (st) {
    case bftChar: case bftVarchar: case bftClob: case bftBlob: {
      AnsiString a(reinterpret_cast<const char*>(src),
                   src ? static_cast<size_t>(GetStringDataLength(src, aftString, static_cast<size_t>(size))) : 0);
      return FromText(out, platform::Win1252ToUtf16(a), &a, dt);
    }
    case bftWideChar: case bftWideVarchar: case bftWideClob: {
      // The length is in bytes. Halving it gives whole UTF-16 units, so an odd trailing byte is
      // ignored.
      size_t bytes = src ? static_cast<size_t>(GetStringDataLength(src, aftWideString, static_cast<size_t>(size))) : 0;
      String w(bytes / 2, u'\0');
      std::memcpy(w.data(), src, w.size() * 2);
      return FromText(out, w, nullptr, dt);
    }
    case bftSignedInt8: return FromInteger(out, Load<int8_t>(src), false, dt);
    case bftSignedInt16: return FromInteger(out, Load<int16_t>(src), false, dt);
    case bftSignedInt32: return FromInteger(out, Load<int32_t>(src), false, dt);
    case bftSignedInt64: return FromInteger(out, Load<int64_t>(src), false, dt);
    case bftUnsignedInt8: return FromInteger(out, Load<uint8_t>(src), true, dt);
    case bftUnsignedInt16: return FromInteger(out, Load<uint16_t>(src), true, dt);
    case bftUnsignedInt32: return FromInteger(out, Load<uint32_t>(src), true, dt);
    // The source type is passed along because FromFloat rounds milliseconds for bftDouble and
    // truncates them for the other two float types.
    case bftSingle: return FromFloat(out, Load<float>(src), st, dt);
    case bftDouble: return FromFloat(out, Load<double>(src), st, dt);
    case bftExtended: return FromFloat(out, LoadExtended(src), st, dt);
    case bftDate: return FromDate(out, Load<int32_t>(src), dt);
    case bftTime: return FromTime(out, Load<int32_t>(src), dt);
    case bftDateTime: return FromDateTime(out, Load<TVDBDateTime>(src), dt);
    case bftLogical: return FromLogical(out, Load<uint16_t>(src), dt);
    case bftCurrency: return FromCurrency(out, Load<double>(src), dt);
    default: throw Unsupported{};
  }
}

}  // namespace

// The result is built in a local Output first, and the engine block is allocated only once the
// conversion has succeeded, so a failed conversion leaves no block to free. destSize is written at
// that point too and keeps its old value if the conversion fails. For text it includes the
// terminator.
void* CastValue(const void* source, int32_t sourceSize, TVDBBaseFieldType sourceType, TVDBBaseFieldType destType,
                int32_t& destSize) {
  Output out;
  try {
    if (sourceSize < 0) sourceSize = 0;
    Convert(out, static_cast<const uint8_t*>(source), source ? sourceSize : 0, sourceType, destType);
    if (out.bytes.empty()) throw Unsupported{};
    destSize = static_cast<int32_t>(out.bytes.size());
    return CopyToNewBlock(out.bytes.data(), destSize);
  } catch (const Unsupported&) {
    // Unsupported does not derive from std::exception, so it needs its own handler, and that is
    // what separates 30052 from 30051. An exception raised inside one handler is not caught by the
    // other.
    RaiseCast(30052, sourceType, destType);
  } catch (const std::exception&) {
    RaiseCast(30051, sourceType, destType);
  }
}

// The size is discarded, so this suits callers that can tell it from the destination type or the
// text terminator. The block belongs to the caller, as with CastValue.
void* CastData(const void* source, int32_t sourceSize, TVDBBaseFieldType sourceType, TVDBBaseFieldType destType) {
  int32_t size;
  return CastValue(source, sourceSize, sourceType, destType, size);
}

namespace {
// Rows: left operand 0..22; columns: right operand 0..22.
constexpr uint8_t kCommonType[23][23] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 15, 16, 17, 0, 1, 2, 1, 1},
    {0, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 15, 16, 17, 0, 1, 2, 2, 2},
    {0, 3, 2, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 15, 16, 17, 0, 1, 2, 3, 3},
    {0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 15, 16, 17, 0, 1, 2, 4, 4},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 5, 22},
    {0, 1, 2, 3, 4, 6, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 6, 22},
    {0, 1, 2, 3, 4, 7, 7, 7, 8, 7, 7, 8, 12, 13, 14, 15, 16, 17, 0, 0, 0, 7, 22},
    {0, 1, 2, 3, 4, 8, 8, 8, 8, 8, 8, 8, 12, 13, 14, 15, 16, 17, 0, 0, 0, 8, 22},
    {0, 1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 9, 22},
    {0, 1, 2, 3, 4, 7, 7, 7, 8, 10, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 10, 22},
    {0, 1, 2, 3, 4, 8, 8, 8, 8, 11, 11, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 11, 22},
    {0, 1, 2, 3, 4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, 0, 0, 0, 12, 22},
    {0, 1, 2, 3, 4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 0, 0, 0, 13, 22},
    {0, 1, 2, 3, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 0, 0, 0, 14, 22},
    {0, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 15, 0, 0, 0, 0, 0},
    {0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 16, 0, 0, 0, 0, 0},
    {0, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 15, 16, 17, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19, 20, 0, 0},
    {0, 2, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 20, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 21, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 0, 22},
};
}  // namespace

// The enum values are used directly as table indexes, so renumbering the base types means
// rebuilding the table, and the guard keeps higher values out of it. Operand order counts: row 5,
// column 22 holds 22, but row 22, column 5 holds 5.
TVDBBaseFieldType GetCommonBaseFieldType(TVDBBaseFieldType left, TVDBBaseFieldType right) {
  if (left > bftCurrency || right > bftCurrency) return bftUnknown;
  return static_cast<TVDBBaseFieldType>(kCommonType[left][right]);
}

TVDBAdvancedFieldType GetCommonAdvancedFieldType(TVDBAdvancedFieldType left, TVDBAdvancedFieldType right) {
  const TVDBBaseFieldType l = AdvancedToBaseFieldType(left), r = AdvancedToBaseFieldType(right);
  const TVDBBaseFieldType c = GetCommonBaseFieldType(l, r);
  // When the common base type is that of an operand, the operand's own advanced type is kept
  // instead of the one BaseToAdvancedFieldType would pick. The left operand wins if both match.
  if (c == l) return left;
  if (c == r) return right;
  return BaseToAdvancedFieldType(c);
}

bool IsSameStringKind(TVDBBaseFieldType a, TVDBBaseFieldType b) {
  // Both must be text before widths are compared, since two non-text types would otherwise count
  // as the same kind merely because neither is wide.
  if (!IsTextBaseFieldType(a) || !IsTextBaseFieldType(b)) return false;
  return IsWideBaseFieldType(a) == IsWideBaseFieldType(b);
}

}  // namespace vdb
