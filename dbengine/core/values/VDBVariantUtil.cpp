/*
 * Supports the value units with engine memory blocks, range-checked conversion of floating values
 * to 64-bit integers, type sizes and ranges, and locale-independent number, date and time texts.
 * The date and time readers move a shared position through the trimmed text and report failure by
 * returning false. The public parsers then require that the whole text was used and raise the
 * conversion error with the caller's original text. The formatters work the other way, from engine
 * day numbers and milliseconds. Nothing is kept between calls except one constant settings object,
 * built on first use.
 */
#include "dbengine/core/values/VDBVariantUtil.h"

#include <charconv>
#include <cmath>

#include "dbengine/core/VDBMemory.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb::detail {

const platform::FormatSettings& EngineFormatSettings() {
  static const platform::FormatSettings settings = [] {
    platform::FormatSettings s;
    s.DecimalSeparator = u'.';
    s.ThousandSeparator = u',';
    s.DateSeparator = u'-';
    s.TimeSeparator = u':';
    return s;
  }();
  return settings;
}

// Filters the characters into a narrow string before from_chars sees them, which shuts out forms
// such as "inf" or "nan". "1.5e+3" is handed on as "1.5e3" and gives 1500.
long double ParseEngineFloat(std::u16string_view text) {
  const String t = platform::Trim(text);
  std::string a;
  bool digits = false, dot = false, exp = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (c >= u'0' && c <= u'9') {
      digits = true;
    } else if (c == u'.' && !dot && !exp) {
      dot = true;
    } else if ((c == u'e' || c == u'E') && digits && !exp) {
      exp = true;
    } else if ((c == u'+' || c == u'-') && (i == 0 || t[i - 1] == u'e' || t[i - 1] == u'E')) {
      if (c == u'+') continue;  // from_chars takes no plus sign
    } else {
      // Clearing the flag sends the text to the conversion error below, even if digits came before
      // the bad character, as in "12x".
      digits = false;
      break;
    }
    a += static_cast<char>(c);
  }
  long double v = 0;
  if (digits) {
    auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
    // The end must be reached as well: "1e" passes the filter, but from_chars stops after the 1.
    if (ec == std::errc() && end == a.data() + a.size()) return v;
    if (ec == std::errc::result_out_of_range) throw platform::EOverflow(u"Floating point overflow");
  }
  throw platform::EConvertError(u"'" + String(text) + u"' is not a valid floating point value");
}

void* NewBlock(int32_t size) { return EngineMemoryManager->GetMem(size); }

void FreeBlock(void*& block) {
  if (block != nullptr) EngineMemoryManager->FreeAndNilMem(block);
}

void* CopyToNewBlock(const void* data, int32_t size) {
  void* block = NewBlock(size);
  std::memcpy(block, data, static_cast<size_t>(size));
  return block;
}

void IntTypeRange(TVDBBaseFieldType t, int64_t& lo, int64_t& hi) {
  switch (t) {
    case bftSignedInt8: lo = INT8_MIN; hi = INT8_MAX; return;
    case bftSignedInt16: lo = INT16_MIN; hi = INT16_MAX; return;
    case bftSignedInt32: lo = INT32_MIN; hi = INT32_MAX; return;
    case bftUnsignedInt8: lo = 0; hi = UINT8_MAX; return;
    case bftUnsignedInt16: lo = 0; hi = UINT16_MAX; return;
    case bftUnsignedInt32: lo = 0; hi = UINT32_MAX; return;
    default: lo = INT64_MIN; hi = INT64_MAX; return;
  }
}

namespace {
int64_t ToInt64(long double x, bool round) {
  if (!std::isfinite(x)) throw platform::EInvalidOp(u"Invalid floating point operation");
  // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4; truncation turns -2.5 into
  // -2.
  const long double t = round ? std::nearbyintl(x) : std::truncl(x);
  // The bounds are uneven because -2^63 fits into int64_t and 2^63 does not. Casting a value
  // outside them would be undefined behaviour, so the check comes first.
  if (t < -9223372036854775808.0L || t >= 9223372036854775808.0L) throw platform::ERangeError(u"Range check error");
  return static_cast<int64_t>(t);
}
}  // namespace

int64_t TruncToInt64(long double x) { return ToInt64(x, false); }
int64_t RoundEvenToInt64(long double x) { return ToInt64(x, true); }

int32_t FixedSizeOf(TVDBBaseFieldType t) {
  switch (t) {
    case bftSignedInt8: case bftUnsignedInt8: return 1;
    case bftSignedInt16: case bftUnsignedInt16: case bftLogical: return 2;
    case bftSignedInt32: case bftUnsignedInt32: case bftSingle: case bftDate: case bftTime: return 4;
    case bftSignedInt64: case bftDouble: case bftDateTime: case bftCurrency: return 8;
    // The stored form has 10 bytes whatever sizeof(long double) is, matching LoadExtended and
    // StoreExtended.
    case bftExtended: return 10;
    default: return 0;
  }
}

namespace {

// Pads on the left and leaves longer numbers whole; v must not be negative, or zeros would land
// before the sign.
String Pad(int64_t v, int digits) {
  String s = platform::IntToStr(v);
  while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), u'0');
  return s;
}

[[noreturn]] void BadText(std::u16string_view s, const char16_t* what) {
  throw platform::EConvertError(u"'" + String(s) + u"' is not a valid " + what);
}

// Reads 1..maxDigits decimal digits at pos.
bool Digits(std::u16string_view s, size_t& pos, int maxDigits, int& out) {
  int n = 0;
  out = 0;
  // Stopping at maxDigits leaves further digits for the caller, whose separator or end check then
  // rejects them.
  while (pos < s.size() && n < maxDigits && s[pos] >= u'0' && s[pos] <= u'9') {
    out = out * 10 + (s[pos] - u'0');
    ++pos;
    ++n;
  }
  return n > 0;
}

// Shorter fields pass, such as "2015-1-1". On failure pos may already have moved, so a caller that
// tries another form must reset it.
bool TryDate(std::u16string_view s, size_t& pos, TDateTime& out) {
  int y, m, d;
  if (!Digits(s, pos, 4, y) || pos >= s.size() || s[pos++] != u'-') return false;
  if (!Digits(s, pos, 2, m) || pos >= s.size() || s[pos++] != u'-') return false;
  if (!Digits(s, pos, 2, d)) return false;
  return platform::TryEncodeDate(y, m, d, out);
}

bool TryTime(std::u16string_view s, size_t& pos, TDateTime& out) {
  int h, n, sec = 0, ms = 0;
  if (!Digits(s, pos, 2, h) || pos >= s.size() || s[pos++] != u':') return false;
  if (!Digits(s, pos, 2, n)) return false;
  if (pos < s.size() && s[pos] == u':') {
    ++pos;
    if (!Digits(s, pos, 2, sec)) return false;
    if (pos < s.size() && s[pos] == u'.') {
      ++pos;
      size_t start = pos;
      if (!Digits(s, pos, 3, ms)) return false;
      // Scales a short fraction to milliseconds: ".5" reads as 5 with one digit, and two rounds
      // make it 500.
      for (size_t k = pos - start; k < 3; ++k) ms *= 10;
    }
  }
  return platform::TryEncodeTime(h, n, sec, ms, out);
}

}  // namespace

String DateText(int32_t engineDay) {
  if (engineDay < kFirstEngineDay || engineDay > kLastEngineDay)
    throw platform::ERangeError(u"Date value out of range");
  int y, m, d;
  platform::DecodeDate(VDBDateToDateTime(engineDay), y, m, d);
  return Pad(y, 4) + u"-" + Pad(m, 2) + u"-" + Pad(d, 2);
}

String TimeText(int32_t engineTime) {
  int64_t t = engineTime % kMSecsPerDay;
  // The remainder keeps the sign of engineTime, so -1 becomes 86399999 and prints as
  // "23:59:59.999".
  if (t < 0) t += kMSecsPerDay;
  String s = Pad(t / 3600000, 2) + u":" + Pad(t / 60000 % 60, 2) + u":" + Pad(t / 1000 % 60, 2);
  if (t % 1000 != 0) s += u"." + Pad(t % 1000, 3);
  return s;
}

namespace {
TDateTime ParseWhole(std::u16string_view text, bool (*parse)(std::u16string_view, size_t&, TDateTime&),
                     const char16_t* what) {
  const String s = platform::Trim(text);
  size_t pos = 0;
  TDateTime v;
  if (!parse(s, pos, v) || pos != s.size()) BadText(text, what);
  return v;
}
}  // namespace

TDateTime ParseDateText(std::u16string_view s) { return ParseWhole(s, TryDate, u"date"); }
TDateTime ParseTimeText(std::u16string_view s) { return ParseWhole(s, TryTime, u"time"); }

TDateTime ParseDateTimeText(std::u16string_view text) {
  String s = platform::Trim(text);
  size_t pos = 0;
  TDateTime d = 0, t = 0;
  if (TryDate(s, pos, d)) {
    if (pos == s.size()) return d;
    if (s[pos] != u' ') BadText(text, u"date and time");
    while (pos < s.size() && s[pos] == u' ') ++pos;
  } else {
    // TryDate has consumed part of a time-only text: for "12:30" it took 12 as the year and
    // stepped over the colon.
    pos = 0;
  }
  if (!TryTime(s, pos, t) || pos != s.size()) BadText(text, u"date and time");
  // Before day 0 the time part counts away from zero: day -1 at 06:00 is -1.25, not -0.75.
  return d < 0 ? d - t : d + t;
}

}  // namespace vdb::detail
