// Operators, value functions, comparison and hashing of TVDBVariant.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/cipher/VDBCSFmt.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/core/values/VDBVariantUtil.h"
#include "platform/Collation.h"
#include "platform/DateTime.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace vdb {

using namespace detail;

namespace {

// The values index the tables of error numbers and operator signs at the end of ArithmeticOp, so
// their order must match those tables.
enum ArithOp { opAdd, opSub, opMul, opDiv };
// The order matters twice in BitOp: it indexes the error numbers, and the test op <= bitXor
// separates the operators allowed on logicals from the shifts.
enum BitOpKind { bitAnd, bitOr, bitXor, bitShl, bitShr };

// These three throw platform exceptions without a native error number. Division wraps them into
// error 30128, while the other operators let them reach the caller.
[[noreturn]] void RangeError() { throw platform::ERangeError(u"Range check error"); }
[[noreturn]] void IntOverflow() { throw platform::EIntOverflow(u"Integer overflow"); }
[[noreturn]] void DivByZero() { throw platform::EDivByZero(u"Division by zero"); }

String TypeName(TVDBBaseFieldType t) { return platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(t)); }

[[noreturn]] void NotNumeric(int32_t code, const char16_t* what) { RaiseVDBError(code, kMsgNotNumeric, {what}); }

// The types narrower than 32 bits. Their arithmetic is range-checked, whereas the 32-bit and
// 64-bit types wrap around.
bool IsSmallInt(TVDBBaseFieldType t) {
  return t == bftSignedInt8 || t == bftSignedInt16 || t == bftUnsignedInt8 || t == bftUnsignedInt16;
}
bool IsFloatOrCurrency(TVDBBaseFieldType t) {
  return t == bftSingle || t == bftDouble || t == bftExtended || t == bftCurrency;
}
// Relies on the signed types lying next to each other in the enumeration, from 8 to 64 bits.
bool IsSignedInt(TVDBBaseFieldType t) { return t >= bftSignedInt8 && t <= bftSignedInt64; }

bool FitsInt(TVDBBaseFieldType t, int64_t v) {
  int64_t lo, hi;
  IntTypeRange(t, lo, hi);
  return v >= lo && v <= hi;
}

// A floating-point result: NaN from a number is an invalid operation, an infinity from a finite
// number an overflow (a division by zero for the pole functions).
long double CheckMath(long double x, long double r, bool pole = false) {
  // A NaN or an infinity that was already in the input passes through. For example exp(20000)
  // raises an overflow, log(0) with pole set a division by zero, and log(-1) an invalid operation.
  if (std::isnan(r) && !std::isnan(x)) throw platform::EInvalidOp(u"Invalid floating point operation");
  if (std::isinf(r) && std::isfinite(x)) {
    if (pole) throw platform::EZeroDivide(u"Floating point division by zero");
    throw platform::EOverflow(u"Floating point overflow");
  }
  return r;
}

// Engine day and milliseconds of a date-time (no date: 1899-12-30; no time: midnight).
int64_t TotalMSecs(const TVDBDateTime& v) {
  // The product needs 64 bits: day 693594 alone is about 6.0e13 milliseconds.
  const int64_t day = v.Date == VDBNullDate ? VDBDateDelta : v.Date;
  const int64_t time = v.Time == VDBNoTime ? 0 : v.Time;
  return day * kMSecsPerDay + time;
}

// Rounds toward minus infinity, where the plain division rounds toward zero. One millisecond
// before day 0 is then day -1 with 86399999 ms left, so the remainder is never negative for a
// positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Must run before a day number is decoded or narrowed to 32 bits; both bounds are valid days.
void CheckEngineDay(int64_t day) {
  if (day < kFirstEngineDay || day > kLastEngineDay) RangeError();
}

void DecodeEngineDay(int64_t day, int& y, int& m, int& d) {
  CheckEngineDay(day);
  // The platform counts its days from 1899-12-30, so the engine's day number is shifted by
  // VDBDateDelta here and shifted back in EncodeEngineDay.
  platform::DecodeDate(static_cast<double>(day - VDBDateDelta), y, m, d);
}

int64_t EncodeEngineDay(int64_t y, int m, int d) {
  // Checked while the year still has 64 bits, because the cast to int below could turn a huge year
  // into a plausible one.
  if (y < 1 || y > 9999) RangeError();
  return static_cast<int64_t>(platform::EncodeDate(static_cast<int>(y), m, d)) + VDBDateDelta;
}

// Reads an integer value through the getter of type t.
int64_t ReadIntAs(const TVDBVariant& v, TVDBBaseFieldType t) {
  // The 64-bit result holds the full range of each narrower type, unsigned 32-bit included. The
  // value may be of another type than t: the operators cast only their left operand and leave it
  // to the getter to convert the right one.
  switch (t) {
    case bftSignedInt8: return v.GetAsShortint();
    case bftSignedInt16: return v.GetAsSmallint();
    case bftSignedInt32: return v.GetAsInteger();
    case bftUnsignedInt8: return v.GetAsByte();
    case bftUnsignedInt16: return v.GetAsWord();
    case bftUnsignedInt32: return v.GetAsCardinal();
    case bftDate: return v.GetAsVDBDate();
    case bftTime: return v.GetAsVDBTime();
    default: return v.GetAsInt64();
  }
}

// Writes an integer (already within range, or wrapped to its width) in the value's own type.
void WriteIntOwnType(TVDBVariant& v, int64_t x) {
  // The casts keep just the low bits and report nothing, so a caller that wants an error for an
  // oversized value has to test it with FitsInt first.
  switch (v.GetDataType()) {
    case bftSignedInt8: v.SetAsShortint(static_cast<int8_t>(x)); return;
    case bftSignedInt16: v.SetAsSmallint(static_cast<int16_t>(x)); return;
    case bftSignedInt32: v.SetAsInteger(static_cast<int32_t>(x)); return;
    case bftUnsignedInt8: v.SetAsByte(static_cast<uint8_t>(x)); return;
    case bftUnsignedInt16: v.SetAsWord(static_cast<uint16_t>(x)); return;
    case bftUnsignedInt32: v.SetAsCardinal(static_cast<uint32_t>(x)); return;
    case bftDate: v.SetAsVDBDate(static_cast<int32_t>(x)); return;
    case bftTime: v.SetAsVDBTime(static_cast<int32_t>(x)); return;
    default: v.SetAsInt64(x); return;
  }
}

// Writes a floating result in the value's own floating type.
void WriteFloatOwnType(TVDBVariant& v, long double r) {
  switch (v.GetDataType()) {
    case bftSingle: {
      float f = static_cast<float>(r);
      // A finite result that turns infinite by the narrowing, such as 1e300 as a single, is an
      // overflow. An infinity that was there before is stored as it is.
      if (std::isfinite(r) && !std::isfinite(f)) throw platform::EOverflow(u"Floating point overflow");
      v.SetAsSingle(f);
      return;
    }
    case bftDouble: case bftCurrency: {
      double d = static_cast<double>(r);
      if (std::isfinite(r) && !std::isfinite(d)) throw platform::EOverflow(u"Floating point overflow");
      if (v.GetDataType() == bftDouble) v.SetAsDouble(d);
      else v.SetAsCurrency(d);
      return;
    }
    default: v.SetAsExtended(r); return;
  }
}

// Drops the upper 32 bits, so 2147483648 becomes -2147483648.
int32_t WrapInt32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// 32-bit (or 64-bit) integer arithmetic that wraps around; division truncates toward zero.
int64_t Wrapped(ArithOp op, int64_t a, int64_t b, int bits, bool isUnsigned) {
  if (op == opDiv) {
    if (b == 0) DivByZero();
    // Both operands were zero-extended when read, so the unsigned division sees their true values.
    if (isUnsigned) return static_cast<int64_t>(static_cast<uint64_t>(a) / static_cast<uint64_t>(b));
    if (b == -1) {  // the smallest value divided by -1 does not fit (the processor would trap)
      if ((bits == 64 && a == INT64_MIN) || (bits == 32 && a == INT32_MIN)) IntOverflow();
      return -a;
    }
    return a / b;
  }
  // Signed overflow is undefined in C++, so the work is done on unsigned values and cut to the
  // width afterwards. In 32 bits 2147483647 + 1 gives -2147483648 when signed, and 0 - 1 gives
  // 4294967295 when unsigned.
  uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b), r;
  switch (op) {
    case opAdd: r = ua + ub; break;
    case opSub: r = ua - ub; break;
    default: r = ua * ub; break;
  }
  if (bits == 32) return isUnsigned ? static_cast<int64_t>(static_cast<uint32_t>(r)) : WrapInt32(static_cast<int64_t>(r));
  return static_cast<int64_t>(r);
}

}  // namespace

// ---- arithmetic ----

void TVDBVariant::Add(const TVDBVariant& value) {
  // One string operand is enough to make this a concatenation, and the null rules of ArithmeticOp
  // are then not reached. If either side is wide the result is wide, so that no character is lost
  // in an 8-bit conversion.
  if (IsStringDataType() || value.IsStringDataType()) {
    if (IsWideStringDataType() || value.IsWideStringDataType()) SetAsWideString(GetAsWideString() + value.GetAsWideString());
    else SetAsString(GetAsString() + value.GetAsString());
    return;
  }
  ArithmeticOp(value, opAdd);
}

void TVDBVariant::Sub(const TVDBVariant& value) { ArithmeticOp(value, opSub); }
void TVDBVariant::Mul(const TVDBVariant& value) { ArithmeticOp(value, opMul); }

void TVDBVariant::Division(const TVDBVariant& value) {
  // Engine errors keep their own number, such as 30127 for a type that cannot be divided. Their
  // handler has to come first, before the broader ones that turn everything else into 30128.
  try {
    ArithmeticOp(value, opDiv);
  } catch (const EVDBException&) {
    throw;
  } catch (const platform::Exception& e) {
    RaiseVDBError(30128, kMsgDivisionError, {e.Message()});
  } catch (const std::exception& e) {
    RaiseVDBError(30128, kMsgDivisionError, {platform::Utf8ToUtf16(e.what())});
  }
}

// Computes this op value and leaves the result in this variant, whose type may change to the
// common type of both operands. The right operand is never modified.
void TVDBVariant::ArithmeticOp(const TVDBVariant& value, int opCode) {
  const auto op = static_cast<ArithOp>(opCode);
  if (value.IsNull()) {
    SetNull();
    return;
  }
  // The two sides differ for null: a null right operand always gives null, but null + 5 gives 5,
  // while null - 5 stays null.
  if (IsNull()) {
    if (op == opAdd) Assign(&value, true);
    return;
  }
  // The type is read again after the cast, because every branch below works in the common type and
  // not in the original one.
  Cast(GetCommonBaseFieldType(FDataType, value.FDataType));
  const TVDBBaseFieldType t = FDataType;
  if (IsSmallInt(t)) {
    // The 64-bit intermediate cannot overflow for these widths, so one range test at the end
    // covers all four operators. In signed 8-bit, 100 + 100 and -128 / -1 both end in a range
    // error.
    const int64_t a = ReadIntAs(*this, t), b = ReadIntAs(value, t);
    int64_t r;
    switch (op) {
      case opAdd: r = a + b; break;
      case opSub: r = a - b; break;
      case opMul: r = a * b; break;
      default:
        if (b == 0) DivByZero();
        r = a / b;
        break;
    }
    if (!FitsInt(t, r)) RangeError();
    WriteIntOwnType(*this, r);
  } else if (t == bftSignedInt32 || t == bftUnsignedInt32 || t == bftDate || t == bftTime) {
    WriteIntOwnType(*this, Wrapped(op, ReadIntAs(*this, t), ReadIntAs(value, t), 32, t == bftUnsignedInt32));
  } else if (t == bftSignedInt64) {
    WriteIntOwnType(*this, Wrapped(op, GetAsInt64(), value.GetAsInt64(), 64, false));
  } else if (IsFloatOrCurrency(t)) {
    // All floating types are computed in long double and narrowed only when stored, which is where
    // an overflow of the narrower type shows up.
    const long double a = GetAsExtended(), b = value.GetAsExtended();
    long double r;
    switch (op) {
      case opAdd: r = a + b; break;
      case opSub: r = a - b; break;
      case opMul: r = a * b; break;
      default:
        // Tested before dividing, since the plain division would quietly give an infinity or a
        // NaN. Zero or NaN over zero is an invalid operation, anything else over zero a division
        // by zero.
        if (b == 0) {
          if (a == 0 || std::isnan(a)) throw platform::EInvalidOp(u"Invalid floating point operation");
          throw platform::EZeroDivide(u"Floating point division by zero");
        }
        r = a / b;
        break;
    }
    // The 0 stands for a finite input. The check is skipped when an operand was already infinite
    // or NaN, so such values carry on into the result.
    if (std::isfinite(a) && std::isfinite(b)) CheckMath(0, r);
    WriteFloatOwnType(*this, r);
  } else if (t == bftDateTime) {
    const TVDBDateTime a = GetAsVDBDateTime(), b = value.GetAsVDBDateTime();
    TVDBDateTime r{WrapInt32(Wrapped(op, a.Date, b.Date, 32, false)), WrapInt32(Wrapped(op, a.Time, b.Time, 32, false))};
    // A time of a full day or more carries into the date: 50000000 + 50000000 ms makes one day
    // more and 13600000 ms.
    if (r.Time >= kMSecsPerDay) {
      r.Date = WrapInt32(int64_t(r.Date) + r.Time / kMSecsPerDay);
      r.Time %= kMSecsPerDay;
    }
    SetAsVDBDateTime(r);
  } else if (t == bftLogical) {
    // The operator is not looked at for logicals; all four give the logical OR of the operands.
    SetAsBoolean(GetAsBoolean() || value.GetAsBoolean());
  } else {
    static const int32_t codes[] = {30124, 30125, 30126, 30127};
    static const char16_t* const chars[] = {u"+", u"-", u"*", u"/"};
    NotNumeric(codes[op], chars[op]);
  }
}

void TVDBVariant::InvertValue() {
  if (IsNull()) return;
  const TVDBBaseFieldType t = FDataType;
  if (IsSignedInt(t) || t == bftDate) {
    const int64_t v = ReadIntAs(*this, t);
    int64_t lo, hi;
    IntTypeRange(t == bftDate ? bftSignedInt32 : t, lo, hi);
    // The smallest value has no positive counterpart in its own width, as with -128 in 8 bits.
    // Dates are held to the signed 32-bit range.
    if (v == lo) IntOverflow();
    WriteIntOwnType(*this, -v);
  } else if (t == bftUnsignedInt8 || t == bftUnsignedInt16 || t == bftUnsignedInt32) {
    // Negated as the signed type of the same width, then stored back as its two's complement.
    const int64_t v = ReadIntAs(*this, t);
    const TVDBBaseFieldType signedType =
        t == bftUnsignedInt8 ? bftSignedInt8 : (t == bftUnsignedInt16 ? bftSignedInt16 : bftSignedInt32);
    // An unsigned 8-bit 5 becomes -5, which fits and is stored as 251; 200 becomes -200, which
    // does not fit into signed 8 bits and raises a range error.
    if (!FitsInt(signedType, -v)) RangeError();
    WriteIntOwnType(*this, -v);
  } else if (IsFloatOrCurrency(t)) {
    WriteFloatOwnType(*this, -GetAsExtended());
  } else if (t == bftTime) {
    // Mirrors the time within the day, so 06:00 (21600000) becomes 18:00 (64800000).
    SetAsVDBTime(WrapInt32(int64_t(kMSecsPerDay) - GetAsVDBTime()));
  } else if (t == bftDateTime) {
    TVDBDateTime v = GetAsVDBDateTime();
    // Both parts are negated on their own, and INT32_MIN has no 32-bit negation.
    if (v.Date == INT32_MIN || v.Time == INT32_MIN) IntOverflow();
    SetAsVDBDateTime({-v.Date, -v.Time});
  } else if (t == bftLogical) {
    SetAsBoolean(!GetAsBoolean());
  } else {
    RaiseVDBError(30123, kMsgCannotInvert, {TypeName(t)});
  }
}

// ---- bitwise and logical ----

void TVDBVariant::AndData(const TVDBVariant& value) { BitOp(value, bitAnd); }
void TVDBVariant::OrData(const TVDBVariant& value) { BitOp(value, bitOr); }
void TVDBVariant::XorData(const TVDBVariant& value) { BitOp(value, bitXor); }
void TVDBVariant::ShlData(const TVDBVariant& value) { BitOp(value, bitShl); }
void TVDBVariant::ShrData(const TVDBVariant& value) { BitOp(value, bitShr); }

void TVDBVariant::BitOp(const TVDBVariant& value, int opCode) {
  // Indexed by BitOpKind. The numbers do not ascend, because XOR's comes after those of the two
  // shifts.
  static const int32_t codes[] = {11645, 11646, 11650, 11648, 11649};
  const auto op = static_cast<BitOpKind>(opCode);
  if (value.IsNull()) {
    // A null right operand clears the value but keeps the type this variant had, since the cast to
    // the common type has not happened yet.
    Clear(FDataType);
    return;
  }
  if (IsNull()) return;
  Cast(GetCommonBaseFieldType(FDataType, value.FDataType));
  const TVDBBaseFieldType t = FDataType;
  if (IsIntegerBaseFieldType(t)) {
    const int64_t a = ReadIntAs(*this, t), b = ReadIntAs(value, t);
    int64_t r;
    if (op == bitAnd) r = a & b;
    else if (op == bitOr) r = a | b;
    else if (op == bitXor) r = a ^ b;
    else if (t == bftSignedInt64) {
      // Shifting the unsigned form makes the right shift fill with zeros even for negative values:
      // -1 >> 1 gives 9223372036854775807.
      const uint64_t u = static_cast<uint64_t>(a);
      // Masking keeps the count below the width, as a larger shift is undefined in C++. A count of
      // 64 therefore shifts by nothing, and in the 32-bit branch 33 shifts by 1.
      const unsigned n = static_cast<unsigned>(b & 63);
      r = static_cast<int64_t>(op == bitShl ? u << n : u >> n);
    } else {
      const uint32_t u = static_cast<uint32_t>(a);  // sign- or zero-extended to 32 bits
      const unsigned n = static_cast<unsigned>(b & 31);
      const uint32_t s = op == bitShl ? u << n : u >> n;
      r = (t == bftUnsignedInt8 || t == bftUnsignedInt16 || t == bftUnsignedInt32) ? int64_t(s)
                                                                                    : int64_t(static_cast<int32_t>(s));
      // The shift is done in 32 bits even for narrower types, so bits that leave the type are
      // noticed: 64 << 1 in signed 8-bit is 128 and raises a range error. So does -1 >> 1, which
      // gives 2147483647 there.
      if (!FitsInt(t, r)) RangeError();
    }
    WriteIntOwnType(*this, r);
  } else if (t == bftLogical && op <= bitXor) {
    const bool a = GetAsBoolean(), b = value.GetAsBoolean();
    SetAsBoolean(op == bitAnd ? (a && b) : op == bitOr ? (a || b) : (a != b));
  } else {
    NotNumeric(codes[op], u"*");
  }
}

void TVDBVariant::NotData() {
  if (IsNull()) return;
  if (IsIntegerDataType()) {
    // For an unsigned 8-bit 5 the complement is -6, and its low byte is stored as 250.
    WriteIntOwnType(*this, ~ReadIntAs(*this, FDataType));  // the low bytes of the complement
  } else if (FDataType == bftLogical) {
    SetAsBoolean(!GetAsBoolean());
  } else {
    NotNumeric(11647, u"*");
  }
}

// ---- numeric functions ----

void TVDBVariant::AbsData() {
  if (IsNull()) return;
  if (IsSignedInt(FDataType)) {
    const int64_t v = ReadIntAs(*this, FDataType);
    int64_t lo, hi;
    IntTypeRange(FDataType, lo, hi);
    // In 8 bits -128 would need +128, which the type cannot hold.
    if (v == lo) IntOverflow();
    if (v < 0) WriteIntOwnType(*this, -v);
  } else if (IsIntegerDataType()) {
    // unsigned: unchanged
  } else if (IsFloatOrCurrency(FDataType)) {
    WriteFloatOwnType(*this, std::fabs(GetAsExtended()));
  } else {
    NotNumeric(11651, u"*");
  }
}

void TVDBVariant::SignData() {
  if (IsNull()) return;
  if (IsIntegerDataType()) {
    const int64_t v = ReadIntAs(*this, FDataType);
    // The sign is stored in the value's own type, so a 64-bit integer gives a 64-bit 1, 0 or -1.
    WriteIntOwnType(*this, v > 0 ? 1 : (v < 0 ? -1 : 0));
  } else if (IsFloatOrCurrency(FDataType)) {
    const long double v = GetAsExtended();
    // NaN fails both comparisons and gives 0.
    WriteFloatOwnType(*this, v > 0 ? 1.0L : (v < 0 ? -1.0L : 0.0L));
  } else {
    NotNumeric(11652, u"*");
  }
}

namespace {
// The result is a signed 32-bit integer whatever numeric type came in. A null or non-numeric value
// becomes null and raises no error.
void CeilOrFloor(TVDBVariant& v, bool ceiling) {
  if (v.IsNull() || !v.IsNumericDataType()) {
    v.SetNull();
    return;
  }
  if (v.IsIntegerDataType()) {
    v.Cast(bftSignedInt32);
    return;
  }
  const long double x = v.GetAsExtended();
  const long double r = ceiling ? std::ceil(x) : std::floor(x);
  // Tested after rounding and before the cast, which is undefined for values out of range.
  // 2147483647.2 has a floor that fits but a ceiling that does not. NaN would pass both
  // comparisons, hence the separate test for finite values.
  if (!std::isfinite(r) || r < INT32_MIN || r > INT32_MAX) RangeError();
  v.Clear(bftSignedInt32);
  v.SetAsInteger(static_cast<int32_t>(r));
}
}  // namespace

void TVDBVariant::CeilingData() { CeilOrFloor(*this, true); }
void TVDBVariant::FloorData() { CeilOrFloor(*this, false); }

void TVDBVariant::ModData(TVDBVariant& value) {
  if (IsNull() || !IsNumericDataType() || !value.IsNumericDataType()) {
    SetNull();
    return;
  }
  Cast(bftSignedInt64);
  // The caller's operand is converted in place, which is why this parameter is not const;
  // PowerData does the same.
  value.Cast(bftSignedInt64);
  const int64_t a = GetAsInt64(), b = value.GetAsInt64();
  if (b == 0) DivByZero();
  // The result takes the sign of the dividend: -7 modulo 3 is -1.
  SetAsInt64(b == -1 ? 0 : a % b);  // -1 handled apart: the processor traps on the smallest dividend
}

void TVDBVariant::PowerData(TVDBVariant& value) {
  if (IsNull() || value.IsNull() || !IsNumericDataType() || !value.IsNumericDataType()) {
    SetNull();
    return;
  }
  if (IsIntegerDataType() && value.IsIntegerDataType()) {
    Cast(bftSignedInt64);
    value.Cast(bftSignedInt64);
    const long double a = static_cast<long double>(GetAsInt64()), b = static_cast<long double>(value.GetAsInt64());
    // The power is computed in long double and cut toward zero, so 2 to the power -1 is 0. A zero
    // base marks a pole, so 0 to the power -1 is reported as a division by zero.
    SetAsInt64(TruncToInt64(CheckMath(0, std::pow(a, b), a == 0)));
    return;
  }
  Cast(bftExtended);
  value.Cast(bftExtended);
  const long double a = GetAsExtended(), b = value.GetAsExtended();
  const long double r = std::pow(a, b);
  // Only finite operands are checked, so an infinite base or exponent may give an infinite result.
  if (std::isfinite(a) && std::isfinite(b)) CheckMath(0, r, a == 0);
  SetAsExtended(r);
}

namespace {
// ROUND and TRUNCATE with a digits argument: the text of the number with n decimals. ROUND shifts
// positive fractions only (the formatter rounds negative ones); TRUNCATE cuts toward zero for both
// signs, so that the formatter has nothing left to round.
AnsiString RoundedText(long double x, const TVDBVariant& digits, bool round) {
  const int64_t n64 = digits.GetAsInt64();
  // Checked in 64 bits, before the narrowing below could turn a huge count into a small one.
  if (n64 < INT32_MIN || n64 > INT32_MAX) RangeError();
  const int32_t n = static_cast<int32_t>(n64);
  const long double fraction = x - std::trunc(x);
  if (round ? fraction > 0 : fraction != 0) {
    int32_t m = 1;
    // Ten to the power 10 does not fit into the 32-bit m. The test applies only when there is a
    // fraction to cut, so a whole number may still be shown with more decimals.
    if (n >= 10) IntOverflow();
    for (int32_t i = 0; i < n; ++i) m *= 10;
    // For 2.346 and 2 decimals m is 100: ROUND cuts 235.1 to 235 and gives 2.35, TRUNCATE cuts
    // 234.6 to 234 and gives 2.34. A negative n leaves m at 1 and is refused right after this
    // block.
    x = round ? std::trunc((x + 0.5L / m) * m) / m : std::trunc(x * m) / m;
  }
  // A negative count is no valid format; beyond 18 decimals an extended number has no further
  // digits to show, so the text stops there (as the fixed format of the platform does).
  if (n < 0)
    throw platform::EConvertError(u"Format '%." + platform::IntToStr(n) + u"f' invalid or incompatible with argument");
  const int32_t shown = std::min(n, 18);
  return platform::Utf16ToWin1252(platform::Format(u"%." + platform::IntToStr(shown) + u"f", {x}, EngineFormatSettings()));
}
}  // namespace

// The result type depends on the call: a 64-bit integer without digits, a text with them. A null
// value is cleared to that same type.
void TVDBVariant::RoundData(const TVDBVariant* digits) {
  if (digits == nullptr) {
    if (IsNull()) {
      Clear(bftSignedInt64);
      return;
    }
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The value has to be read
    // before Clear discards it; the functions below keep the same order.
    const int64_t r = RoundEvenToInt64(GetAsExtended());
    Clear(bftSignedInt64);
    SetAsInt64(r);
    return;
  }
  if (IsNull()) {
    Clear(bftVarchar);
    return;
  }
  const AnsiString text = RoundedText(GetAsExtended(), *digits, true);
  Clear(bftVarchar);
  SetAsString(text);
}

void TVDBVariant::TruncateData(const TVDBVariant* digits) {
  // There is no null branch here as in RoundData; a null value is left to CheckNotNull, for both
  // forms.
  CheckNotNull();
  if (digits == nullptr) {
    const int64_t r = TruncToInt64(GetAsExtended());
    Clear(bftSignedInt64);
    SetAsInt64(r);
    return;
  }
  const AnsiString text = RoundedText(GetAsExtended(), *digits, false);
  Clear(bftVarchar);
  SetAsString(text);
}

void TVDBVariant::RandomData(const TVDBVariant* range) {
  if (!IsNull() && range != nullptr && !range->IsNull()) {
    // Read before Clear, so the call also works when range points to this very variant. A null in
    // either place leads to the fractional form below.
    const int32_t n = range->GetAsInteger();
    Clear(bftSignedInt32);
    SetAsInteger(platform::SharedRandom(n));
    return;
  }
  // Two draws of 30 bits are joined into a 60-bit number, hi * 2^30 + lo, and divided by 2^60. The
  // quotient is at least 0 and below 1.
  const long double hi = platform::SharedRandom(1 << 30), lo = platform::SharedRandom(1 << 30);
  Clear(bftExtended);
  SetAsExtended((hi * 1073741824.0L + lo) / 1152921504606846976.0L);
}

void TVDBVariant::PiData() { SetAsExtended(std::numbers::pi_v<long double>); }

// Applies f in long double and stores the result in the type the variant already had. The value is
// read and f is run before the type is looked at, so an error from either comes ahead of the given
// error code.
template <typename F>
void TVDBVariant::FloatFunction(F f, int32_t code, const char16_t* name) {
  if (IsNull()) return;
  const long double x = GetAsExtended();
  const long double r = f(x);
  if (IsIntegerDataType()) {
    // Integers get the rounded result: SQRT of 10 gives 3. In signed 8-bit, EXP of 5 is about 148
    // and raises a range error.
    const int64_t n = RoundEvenToInt64(r);
    if (!FitsInt(FDataType, n)) RangeError();
    WriteIntOwnType(*this, n);
  } else if (IsFloatOrCurrency(FDataType)) {
    WriteFloatOwnType(*this, r);
  } else {
    NotNumeric(code, name);
  }
}

namespace {
long double FExp(long double x) { return CheckMath(x, std::exp(x)); }
// The pole flag makes log(0), which is minus infinity, a division by zero and not an overflow.
long double FLn(long double x) { return CheckMath(x, std::log(x), true); }
long double FLog10(long double x) { return CheckMath(x, std::log10(x), true); }
long double FCos(long double x) { return CheckMath(x, std::cos(x)); }
long double FSin(long double x) { return CheckMath(x, std::sin(x)); }
long double FAcos(long double x) { return CheckMath(x, std::acos(x)); }
long double FAsin(long double x) { return CheckMath(x, std::asin(x)); }
long double FAtan(long double x) { return CheckMath(x, std::atan(x)); }
long double FTan(long double x) { return CheckMath(x, std::tan(x)); }
long double FCot(long double x) {
  const long double t = std::tan(x);
  // Tested here because CheckMath would report the infinity from 1 / 0 as an overflow.
  if (t == 0) throw platform::EZeroDivide(u"Floating point division by zero");
  return CheckMath(x, 1.0L / t);
}
long double FSqr(long double x) { return CheckMath(x, x * x); }
long double FSqrt(long double x) { return CheckMath(x, std::sqrt(x)); }
long double FDegrees(long double x) { return CheckMath(x, x * 180.0L / std::numbers::pi_v<long double>); }
long double FRadians(long double x) { return CheckMath(x, x * std::numbers::pi_v<long double> / 180.0L); }
}  // namespace

void TVDBVariant::ExpData() { FloatFunction(FExp, 12488, u"EXP"); }
void TVDBVariant::Log10Data() { FloatFunction(FLog10, 12490, u"LOG10"); }
void TVDBVariant::CosData() { FloatFunction(FCos, 12491, u"COS"); }
void TVDBVariant::SinData() { FloatFunction(FSin, 12492, u"SIN"); }
void TVDBVariant::AcosData() { FloatFunction(FAcos, 12495, u"ACOS"); }
void TVDBVariant::AsinData() { FloatFunction(FAsin, 12496, u"ASIN"); }
void TVDBVariant::AtanData() { FloatFunction(FAtan, 12502, u"ATAN"); }
void TVDBVariant::CotData() { FloatFunction(FCot, 12506, u"COT"); }
void TVDBVariant::TanData() { FloatFunction(FTan, 12507, u"TAN"); }
void TVDBVariant::SqrtData() { FloatFunction(FSqrt, 12512, u"SQRT"); }
void TVDBVariant::DegreesData() { FloatFunction(FDegrees, 12513, u"DEGREES"); }
void TVDBVariant::RadiansData() { FloatFunction(FRadians, 12514, u"RADIANS"); }

void TVDBVariant::LogData(const TVDBVariant* base) {
  // A null base counts as no base and gives the natural logarithm.
  if (base == nullptr || base->IsNull()) {
    FloatFunction(FLn, 12489, u"LOG");
    return;
  }
  if (IsNull()) return;
  const long double b = base->GetAsExtended();
  // The base is checked before the value: 0 is a division by zero and a negative base an invalid
  // operation. Base 1 has the logarithm 0 and is caught on the next line. LOG of 8 with base 2 is
  // 2.079 / 0.693 = 3.
  const long double lnBase = CheckMath(b, std::log(b), true);
  if (lnBase == 0) throw platform::EZeroDivide(u"Floating point division by zero");
  FloatFunction([lnBase](long double x) { return CheckMath(x, FLn(x) / lnBase); }, 12489, u"LOG");
}

void TVDBVariant::Atan2Data(const TVDBVariant* yCoord) {
  if (IsNull() || yCoord == nullptr || yCoord->IsNull()) return;
  const long double other = yCoord->GetAsExtended();
  // This variant's value is the first argument of atan2 and yCoord the second; swapping them would
  // give a different angle.
  FloatFunction([other](long double x) { return CheckMath(x, std::atan2(x, other)); }, 12503, u"ATAN2");
}

void TVDBVariant::SqrData() {
  if (IsNull()) return;
  if (!IsIntegerDataType()) {
    FloatFunction(FSqr, 12511, u"SQR");
    return;
  }
  const int64_t v = ReadIntAs(*this, FDataType);
  int64_t r;
  // Integers are squared exactly, without the detour through long double. The builtin catches
  // results beyond 64 bits and FitsInt those beyond the own type: 200 in signed 16-bit gives 40000
  // and overflows.
  if (__builtin_mul_overflow(v, v, &r) || !FitsInt(FDataType, r)) IntOverflow();
  WriteIntOwnType(*this, r);
}

// ---- HEX ----

void TVDBVariant::HexData(TVDBHexStringFormat format) {
  if (IsNull()) return;
  String text = format == ahexfDollar ? u"$" : (format == ahexfCPP ? u"0x" : u"");
  if (IsStringDataType()) {
    // Only the bytes before the terminator are encoded. The length counts bytes for wide strings
    // too, so each 16-bit unit yields two pairs of digits.
    const int32_t n = GetStringDataLength(FPData, IsWideStringDataType() ? aftWideString : aftString,
                                          static_cast<size_t>(FDataSize));
    text += platform::Win1252ToUtf16(TFormat_HEX::Instance().Encode(FPData, n));
  } else if (IsIntegerDataType()) {
    const int64_t v = ReadIntAs(*this, FDataType);
    int digits = 8;
    uint64_t bits = static_cast<uint32_t>(v);
    switch (FDataType) {
      case bftSignedInt8: case bftUnsignedInt8: digits = 2; break;
      case bftSignedInt16: case bftUnsignedInt16: digits = 4; break;
      // The default keeps the low 32 bits, so a 64-bit value needs its full width set here.
      case bftSignedInt64: digits = 16; bits = static_cast<uint64_t>(v); break;
      default: break;
    }
    text += platform::IntToHex(bits, digits);
  } else {
    // Values that are neither text nor integer end up as a cleared bftChar and raise no error.
    Clear(bftChar);
    return;
  }
  if (format == ahexfCPP) text = platform::LowerCase(text);
  // Done last, because the text is built from the value that Clear discards.
  Clear(bftWideChar);
  SetAsWideString(text);
}

// ---- dates ----
//
// DATEADD and DATEDIFF work on the calendar: engine day and milliseconds of the day. Before
// 1899-12-30 a date-time double carries its time part with the opposite sign of its day part, so a
// route through that double splits hours wrongly there; the calendar gives the same results after
// that date and the right ones before it.

void TVDBVariant::DateAdd(TVDBDatePart datePart, int32_t number) {
  if (datePart == dpUNDEFINED) return;
  try {
    if (!IsDateTimeDataType()) Cast(bftDateTime);
    const int64_t total = TotalMSecs(GetAsVDBDateTime());
    // With the floor division ms lies between 0 and 86399999 even when the total is negative.
    int64_t day = FloorDiv(total, kMSecsPerDay), ms = total - day * kMSecsPerDay;
    int y, m, d;
    DecodeEngineDay(day, y, m, d);
    switch (datePart) {
      case dpYEAR: case dpQUARTER: case dpMONTH: {
        const int64_t months = datePart == dpYEAR ? int64_t(number) * 12 : datePart == dpQUARTER ? int64_t(number) * 3 : number;
        // Months are counted from zero across years. For 2015-01-31 plus one month the index is
        // 2015 * 12 + 0 + 1 = 24181, which splits into year 2015 and month 2.
        const int64_t index = int64_t(y) * 12 + (m - 1) + months;
        const int64_t ny = FloorDiv(index, 12);
        const int nm = static_cast<int>(index - ny * 12) + 1;
        if (ny < 1 || ny > 9999) RangeError();
        // Keeps the day inside the new month, so 31 January plus one month is 28 February 2015.
        // The year has to be checked before this, as it is narrowed to int here.
        d = std::min(d, platform::DaysInAMonth(static_cast<int>(ny), nm));
        day = EncodeEngineDay(ny, nm, d);
        break;
      }
      case dpWEEK: day += int64_t(number) * 7; break;
      case dpDAY: day += number; break;
      default: {
        // Indexed from dpHOUR, so hour, minute, second and millisecond must follow each other in
        // the enumeration.
        static const int64_t unit[] = {3600000, 60000, 1000, 1};
        // 23:30 plus one hour is 84600000 + 3600000 = 88200000 ms, which the split below turns
        // into the next day and 1800000 ms.
        const int64_t t = day * kMSecsPerDay + ms + int64_t(number) * unit[datePart - dpHOUR];
        day = FloorDiv(t, kMSecsPerDay);
        ms = t - day * kMSecsPerDay;
        break;
      }
    }
    CheckEngineDay(day);
    SetAsVDBDateTime({static_cast<int32_t>(day), static_cast<int32_t>(ms)});
  } catch (const std::exception&) {
    // Failures do not reach the caller: a date out of range or a failed cast gives a cleared value
    // of type bftUnknown.
    Clear(bftUnknown);
  }
}

void TVDBVariant::DateDiff(TVDBDatePart datePart, TVDBVariant& startDate, TVDBVariant& endDate) {
  if (datePart == dpUNDEFINED) return;
  try {
    // Arguments that are not date-times are converted in place, so the caller's variants may have
    // a new type afterwards.
    if (!startDate.IsDateTimeDataType()) startDate.Cast(bftDateTime);
    if (!endDate.IsDateTimeDataType()) endDate.Cast(bftDateTime);
    const TVDBVariant* earlier = &startDate;
    const TVDBVariant* later = &endDate;
    // The difference is taken from the earlier to the later value and its sign turned at the end,
    // so exchanging the two dates changes only the sign.
    const bool swapped = startDate.Compare(endDate, false, false, false) == cmprGreater;
    if (swapped) std::swap(earlier, later);
    const int64_t t1 = TotalMSecs(earlier->GetAsVDBDateTime()), t2 = TotalMSecs(later->GetAsVDBDateTime());
    const int64_t d1 = FloorDiv(t1, kMSecsPerDay), d2 = FloorDiv(t2, kMSecsPerDay);
    int y1, m1, dd1, y2, m2, dd2;
    DecodeEngineDay(d1, y1, m1, dd1);
    DecodeEngineDay(d2, y2, m2, dd2);
    int64_t r;
    switch (datePart) {
      // Every unit counts the boundaries crossed, not the full units elapsed: 2014-12-31 to
      // 2015-01-01 is one year, one quarter, one month and one day, and 10:59 to 11:00 is one
      // hour.
      case dpYEAR: r = y2 - y1; break;
      case dpQUARTER: r = (int64_t(y2) * 4 + (m2 - 1) / 3) - (int64_t(y1) * 4 + (m1 - 1) / 3); break;
      case dpMONTH: r = (int64_t(y2) * 12 + m2) - (int64_t(y1) * 12 + m1); break;
      case dpDAY: r = d2 - d1; break;
      case dpWEEK: r = FloorDiv(d2 - 7, 7) - FloorDiv(d1 - 7, 7); break;  // engine day 7 is a Sunday
      case dpHOUR: r = FloorDiv(t2, 3600000) - FloorDiv(t1, 3600000); break;
      case dpMINUTE: r = FloorDiv(t2, 60000) - FloorDiv(t1, 60000); break;
      case dpSECOND: r = FloorDiv(t2, 1000) - FloorDiv(t1, 1000); break;
      default: r = t2 - t1; break;
    }
    if (swapped) r = -r;
    // Milliseconds pass the 32-bit limit after about 24.8 days; the range error then ends as a
    // cleared bftUnknown below.
    if (r < INT32_MIN || r > INT32_MAX) RangeError();
    Clear(bftSignedInt32);
    SetAsInteger(static_cast<int32_t>(r));
  } catch (const std::exception&) {
    Clear(bftUnknown);
  }
}

// ---- comparison ----

TVDBCompareResult TVDBVariant::CompareData(const void* left, int32_t leftSize, TVDBBaseFieldType leftType,
                                           const void* right, int32_t rightSize, TVDBBaseFieldType rightType,
                                           int32_t compareLength, bool caseInsensitive, bool partialKey) const {
  TVDBBaseFieldType common = leftType;
  if (leftType != rightType) {
    common = GetCommonBaseFieldType(leftType, rightType);
    if (common == bftUnknown) RaiseVDBError(30044, kMsgIncompatible, {TypeName(leftType), TypeName(rightType)});
  }
  if (left == nullptr || right == nullptr) RaiseVDBError(30140, kMsgValueIsNull);
  // Frees the converted copies on every way out, including a throw from the second cast. The
  // pointer stays null when no copy was made, so the caller's buffers are never freed.
  struct Temp {
    void* p = nullptr;
    ~Temp() { FreeBlock(p); }
  } lt, rt;
  // Text types of the same character width are compared in place, as their bytes already have the
  // right form. After a cast, leftSize holds the size of the copy and no longer that of the
  // source.
  if (leftType != common && !IsSameStringKind(leftType, common)) {
    lt.p = CastValue(left, leftSize, leftType, common, leftSize);
    left = lt.p;
  }
  if (rightType != common && !IsSameStringKind(rightType, common)) {
    rt.p = CastValue(right, rightSize, rightType, common, rightSize);
    right = rt.p;
  }
  auto order = [](auto a, auto b) { return a == b ? cmprEqual : (a < b ? cmprLower : cmprGreater); };
  if (IsTextBaseFieldType(common)) {
    const bool wide = IsWideBaseFieldType(common);
    const TVDBAdvancedFieldType kind = wide ? aftWideString : aftString;
    // The text ends at its terminator or at the buffer size, whichever comes first. The length is
    // in bytes, so wide text is halved below to count characters.
    size_t ln = static_cast<size_t>(GetStringDataLength(left, kind, static_cast<size_t>(leftSize)));
    size_t rn = static_cast<size_t>(GetStringDataLength(right, kind, static_cast<size_t>(rightSize)));
    if (wide) {
      ln /= 2;
      rn /= 2;
    }
    // Both sides are cut to the key length: with length 3 "Smithson" equals "Smi". A negative
    // length means the whole text.
    if (partialKey && compareLength >= 0) {
      ln = std::min(ln, static_cast<size_t>(compareLength));
      rn = std::min(rn, static_cast<size_t>(compareLength));
    }
    int c;
    if (wide) {
      const WideUnits a(left, ln), b(right, rn);
      c = platform::CollateWide(a.View(), b.View(), caseInsensitive);
    } else {
      c = platform::CollateAnsi(std::string_view(static_cast<const char*>(left), ln),
                                std::string_view(static_cast<const char*>(right), rn), caseInsensitive);
    }
    return c < 0 ? cmprLower : (c == 0 ? cmprEqual : cmprGreater);
  }
  // A common type without a fixed size cannot be loaded below and is refused here.
  const int32_t need = FixedSizeOf(common);
  if (need == 0) RaiseVDBError(30047, kMsgUnknownDataType, {TypeName(common)});
  // Guards the loads below, which read the full width of the type; a shorter buffer is reported
  // like a null value.
  if (leftSize < need || rightSize < need) RaiseVDBError(30140, kMsgValueIsNull);
  switch (common) {
    case bftSignedInt8: return order(Load<int8_t>(left), Load<int8_t>(right));
    case bftSignedInt16: return order(Load<int16_t>(left), Load<int16_t>(right));
    case bftSignedInt64: return order(Load<int64_t>(left), Load<int64_t>(right));
    case bftSignedInt32: case bftUnsignedInt32: case bftDate: case bftTime:
      return order(Load<int32_t>(left), Load<int32_t>(right));
    case bftUnsignedInt8: return order(Load<uint8_t>(left), Load<uint8_t>(right));
    case bftUnsignedInt16: return order(Load<uint16_t>(left), Load<uint16_t>(right));
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency: {
      auto get = [common](const void* p) -> long double {
        if (common == bftSingle) return Load<float>(p);
        if (common == bftExtended) return LoadExtended(p);
        return Load<double>(p);
      };
      const long double a = get(left), b = get(right);
      // NaN is neither equal to nor greater than anything, so a pair with NaN on either side comes
      // out as cmprLower.
      return a == b ? cmprEqual : (a > b ? cmprGreater : cmprLower);
    }
    case bftDateTime: {
      const TVDBDateTime a = Load<TVDBDateTime>(left), b = Load<TVDBDateTime>(right);
      // The time decides only between equal dates.
      return a.Date != b.Date ? order(a.Date, b.Date) : order(a.Time, b.Time);
    }
    // Any non-zero logical counts as true, so 7 and 0xFFFF are equal.
    case bftLogical: return order(Load<uint16_t>(left) != 0, Load<uint16_t>(right) != 0);
    default: RaiseVDBError(30047, kMsgUnknownDataType, {TypeName(common)});
  }
}

namespace {
// With trueFalseNullLogic the caller learns which side was null. Without it null sorts before
// every value and two nulls are equal.
TVDBCompareResult NullResult(bool leftNull, bool rightNull, bool trueFalseNullLogic) {
  const TVDBCompareResult r = leftNull && rightNull ? cmprBothNull : (leftNull ? cmprLeftNull : cmprRightNull);
  if (trueFalseNullLogic) return r;
  return r == cmprBothNull ? cmprEqual : (r == cmprLeftNull ? cmprLower : cmprGreater);
}
}  // namespace

TVDBCompareResult TVDBVariant::Compare(const TVDBVariant& value, bool trueFalseNullLogic, bool caseInsensitive,
                                       bool partialKey) const {
  if (!value.IsNull() && !IsNull()) {
    // A blob compared with a plain string goes through CompareMemoAndAnsiString, which runs on the
    // blob. When the blob is on the right, the first argument tells it to keep the string as the
    // left operand.
    if (value.FIsBLOB && IsStringDataType() && !FIsBLOB)
      return value.CompareMemoAndAnsiString(true, *this, trueFalseNullLogic, caseInsensitive, partialKey);
    if (FIsBLOB && value.IsStringDataType() && !value.FIsBLOB)
      return CompareMemoAndAnsiString(false, value, trueFalseNullLogic, caseInsensitive, partialKey);
    // The right operand is the key: its length decides how much of both texts is compared.
    const int32_t length = partialKey ? value.StrLen() : -1;
    return CompareData(FPData, FDataSize, FDataType, value.FPData, value.FDataSize, value.FDataType, length,
                       caseInsensitive, partialKey);
  }
  return NullResult(IsNull(), value.IsNull(), trueFalseNullLogic);
}

// Compares this blob with a plain string by way of a copy of the blob that ends in a terminator.
// The nulls are tested again because the function can be called without going through Compare.
TVDBCompareResult TVDBVariant::CompareMemoAndAnsiString(bool reverseResult, const TVDBVariant& str,
                                                        bool trueFalseNullLogic, bool caseInsensitive,
                                                        bool partialKey) const {
  if (IsNull() || str.IsNull()) {
    const bool blobNull = IsNull(), strNull = str.IsNull();
    return reverseResult ? NullResult(strNull, blobNull, trueFalseNullLogic)
                         : NullResult(blobNull, strNull, trueFalseNullLogic);
  }
  const int32_t w = IsWideStringDataType() ? 2 : 1;
  struct Temp {
    void* p = nullptr;
    ~Temp() { FreeBlock(p); }
  } copy;
  // Room for one more character, 2 bytes for wide text and 1 otherwise, which is filled with zero
  // below.
  const int32_t size = FDataSize + w;
  copy.p = NewBlock(size);
  std::memcpy(copy.p, FPData, static_cast<size_t>(FDataSize));
  std::memset(static_cast<char*>(copy.p) + FDataSize, 0, static_cast<size_t>(w));
  const int32_t length = partialKey ? str.StrLen() : -1;
  // The operands are swapped and the result is left alone, so its lower and greater already refer
  // to the string as the left side.
  if (reverseResult)
    return CompareData(str.FPData, str.FDataSize, str.FDataType, copy.p, size, FDataType, length, caseInsensitive,
                       partialKey);
  return CompareData(copy.p, size, FDataType, str.FPData, str.FDataSize, str.FDataType, length, caseInsensitive,
                     partialKey);
}

// Hashes the stored bytes, so values that Compare finds equal can hash differently when their
// types or letter case differ: the number 1 is one byte in signed 8-bit and four in signed 32-bit.
uint32_t TVDBVariant::GetBinaryHash() const {
  if (IsNull()) return NullValueHash;
  int32_t length = FDataSize;
  // Text outside a blob is hashed up to its terminator, so the same text in a larger buffer gives
  // the same hash.
  if (!FIsBLOB && IsTextBaseFieldType(FDataType))
    length = GetStringDataLength(FPData, IsWideBaseFieldType(FDataType) ? aftWideString : aftString,
                                 static_cast<size_t>(FDataSize));
  uint32_t h = CalcCRC32(BinaryHashSeed, FPData, length);
  // Short values also add the sum of their bytes to the checksum; the unsigned sum may wrap
  // around. The limit and the seed are part of the result, so changing either one changes existing
  // hashes.
  if (length <= ShortValueHashLimit) {
    const auto* p = static_cast<const uint8_t*>(FPData);
    for (int32_t i = 0; i < length; ++i) h += p[i];
  }
  return h;
}

}  // namespace vdb
