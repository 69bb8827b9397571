/*
 * Formats numbers and argument lists as UTF-16 text and parses floating-point text back. Format
 * walks the format string, picks an argument for each specifier and hands floats to FormatExp,
 * FormatFixed or FormatGeneral. Those normally take the value apart with ToDecimal, round its
 * decimal digits with RoundDigits and build text with a plain '.', which ApplyDecimal finally
 * swaps for the caller's separator. Malformed formats and arguments of the wrong kind end in
 * EConvertError.
 */
#include "platform/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {

namespace {

[[noreturn]] void BadFormat(std::u16string_view fmt) {
  throw EConvertError(u"Format '" + String(fmt) + u"' invalid or incompatible with argument");
}

String ApplyDecimal(std::string s, const FormatSettings& fs) {
  String r = Utf8ToUtf16(s);
  for (auto& c : r)
    if (c == u'.') c = fs.DecimalSeparator;
  return r;
}

// Groups only the digits between the sign and the decimal separator, counting from the right:
// -1234567.89 becomes -1,234,567.89 with ',' and '.' as separators. The text must already use the
// separator of fs, or the fraction would be grouped too.
String GroupThousands(const String& fixed, const FormatSettings& fs) {
  size_t start = (!fixed.empty() && fixed[0] == u'-') ? 1 : 0;
  size_t end = fixed.find(fs.DecimalSeparator);
  if (end == String::npos) end = fixed.size();
  String intPart = fixed.substr(start, end - start);
  String grouped;
  int n = 0;
  for (size_t k = intPart.size(); k-- > 0;) {
    if (n > 0 && n % 3 == 0) grouped.insert(grouped.begin(), fs.ThousandSeparator);
    grouped.insert(grouped.begin(), intPart[k]);
    ++n;
  }
  return fixed.substr(0, start) + grouped + fixed.substr(end);
}

// A finite value as decimal digits: value = 0.d1d2d3... x 10^(exp + 1), with no trailing zeros.
// Like Delphi's FloatToDecimal, the value is first taken to 18 significant digits (round to
// nearest), and every later rounding to fewer digits goes half away from zero on those decimal
// digits: 2.5 gives 3, -1.25 to one decimal gives -1.3.
struct Decimal {
  // For example, 1234.5 is held as digits "12345" with exp 3, and 0.05 as "5" with exp -2.
  bool negative = false;
  std::string digits;  // empty for zero
  int exp = 0;         // power of ten of the first digit
};

Decimal ToDecimal(long double v) {
  Decimal d;
  d.negative = std::signbit(v);
  if (v == 0) return d;
  char buf[64];
  // One digit before the point and 17 after it make the 18 significant digits; the sign is already
  // stored, so the absolute value is printed.
  std::snprintf(buf, sizeof buf, "%.17LE", std::fabs(v));
  const char* e = std::strchr(buf, 'E');
  for (const char* p = buf; p < e; ++p)
    if (*p >= '0' && *p <= '9') d.digits += *p;
  d.exp = std::atoi(e + 1);
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps `keep` significant digits, rounding half away from zero; fewer than one gives zero or one
// unit of the next power of ten.
void RoundDigits(Decimal& d, int keep) {
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  if (static_cast<size_t>(keep) >= d.digits.size()) return;
  // Only the first dropped digit decides, which gives half away from zero whatever the sign.
  bool up = d.digits[static_cast<size_t>(keep)] >= '5';
  d.digits.resize(static_cast<size_t>(keep));
  if (!up) {
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    return;
  }
  while (!d.digits.empty() && d.digits.back() == '9') d.digits.pop_back();
  // All kept digits were nines, or none were kept, so the carry makes a new leading digit: 9.99 to
  // two digits goes from "99" to "1" with exp 1, which is 10.
  if (d.digits.empty()) {
    d.digits = "1";
    ++d.exp;
  } else {
    ++d.digits.back();
  }
}

// Positions outside the stored digits read as '0', which restores stripped trailing zeros and
// supplies the zeros between the decimal point and the first digit of a small number.
char DigitAt(const Decimal& d, int k) {
  return k >= 0 && static_cast<size_t>(k) < d.digits.size() ? d.digits[static_cast<size_t>(k)] : '0';
}

String NonFinite(long double v) {
  if (std::isnan(v)) return u"NAN";
  return v > 0 ? u"INF" : u"-INF";
}

// Delphi's %e: mantissa with precision-1 decimals, exponent sign and at least three digits.
String FormatExp(long double v, int prec, const FormatSettings& fs) {
  if (prec < 1) prec = 1;
  if (prec > 18) prec = 18;
  if (!std::isfinite(v)) return NonFinite(v);
  Decimal d = ToDecimal(v);
  RoundDigits(d, prec);
  if (d.digits.empty()) d.exp = 0;
  std::string s = d.negative ? "-" : "";
  s += DigitAt(d, 0);
  if (prec > 1) {
    s += '.';
    for (int k = 1; k < prec; ++k) s += DigitAt(d, k);
  }
  // The exponent is padded to three digits, so 12345 with precision 5 gives "1.2345E+004".
  std::string digits = std::to_string(d.exp < 0 ? -d.exp : d.exp);
  while (digits.size() < 3) digits = "0" + digits;
  s += std::string("E") + (d.exp < 0 ? '-' : '+') + digits;
  return ApplyDecimal(s, fs);
}

String FormatGeneral(long double v, int prec, const FormatSettings& fs) {
  // A precision outside 1 to 18 falls back to 15 here, whereas FormatExp and FormatFixed clamp
  // large values to 18.
  if (prec <= 0 || prec > 18) prec = 15;
  if (v == 0) return u"0";
  if (!std::isfinite(v)) return NonFinite(v);
  Decimal d = ToDecimal(v);
  RoundDigits(d, prec);
  std::string s = d.negative ? "-" : "";
  int n = static_cast<int>(d.digits.size());
  // With precision 15, 1e14 is written out in full but 1e15 becomes "1E15"; at the small end
  // 0.00001 stays positional and 0.000001 becomes "1E-6".
  if (d.exp >= prec || d.exp < -5) {
    // General format writes the exponent's sign only when it is negative, with no leading zeros
    // ("1E20", "1.5E-10").
    s += d.digits[0];
    if (n > 1) s += "." + d.digits.substr(1);
    s += "E" + std::to_string(d.exp);
    return ApplyDecimal(s, fs);
  }
  if (d.exp < 0) {
    // An exp of -4 puts three zeros after the point: digits "12" give "0.00012".
    s += "0." + std::string(static_cast<size_t>(-d.exp - 1), '0') + d.digits;
  } else {
    for (int k = 0; k <= d.exp; ++k) s += DigitAt(d, k);
    if (n > d.exp + 1) s += "." + d.digits.substr(static_cast<size_t>(d.exp + 1));
  }
  return ApplyDecimal(s, fs);
}

String FormatFixed(long double v, int prec, const FormatSettings& fs) {
  if (prec < 0) prec = 2;
  if (prec > 18) prec = 18;
  if (!std::isfinite(v)) return NonFinite(v);
  Decimal d = ToDecimal(v);
  if (d.exp >= 18) {  // beyond 18 integer digits: the whole number as the C library writes it
    // The largest long double has 4933 integer digits; with sign, point and 18 decimals it fits.
    char big[5000];
    const int len = std::snprintf(big, sizeof big, "%.*Lf", prec, v);
    // snprintf returns a negative value on error and the untruncated length otherwise, so the
    // clamp keeps the copy inside the buffer.
    return ApplyDecimal(std::string(big, static_cast<size_t>(std::clamp(len, 0, static_cast<int>(sizeof big) - 1))), fs);
  }
  // The digits to keep are the integer digits plus the decimals: 12.34 with one decimal has exp 1,
  // keeps 3 digits and gives 12.3. For 0.004 with two decimals the count is 0, and the value
  // rounds to zero.
  RoundDigits(d, d.exp + 1 + prec);
  std::string s = d.negative ? "-" : "";
  if (d.exp < 0 || d.digits.empty()) s += '0';
  else
    for (int k = 0; k <= d.exp; ++k) s += DigitAt(d, k);
  if (prec > 0) {
    s += '.';
    // The index goes negative for small values: 0.05 has exp -2, so the first decimal reads
    // position -1 as '0' and the second reads the '5'.
    for (int k = 0; k < prec; ++k) s += d.digits.empty() ? '0' : DigitAt(d, d.exp + 1 + k);
  }
  return ApplyDecimal(s, fs);
}

}  // namespace

const FormatSettings& DefaultFormatSettings() {
  static const FormatSettings kDefault;
  return kDefault;
}

String Format(std::u16string_view fmt, std::initializer_list<FormatArg> argList, const FormatSettings& fs) {
  std::vector<const FormatArg*> args;
  // The pointers refer to the caller's list, which outlives this call.
  for (const auto& a : argList) args.push_back(&a);
  String out;
  size_t next = 0;
  size_t i = 0;
  auto take = [&](size_t idx) -> const FormatArg& {
    if (idx >= args.size()) BadFormat(fmt);
    return *args[idx];
  };
  // Reads an index, width or precision at i. A '*' takes its value from the next argument, which
  // therefore comes before the argument being formatted; the result is false when there is no
  // number.
  auto readNumber = [&](int& value) -> bool {
    if (i < fmt.size() && fmt[i] == u'*') {
      const FormatArg& a = take(next++);
      if (a.kind() != FormatArg::Kind::Int) BadFormat(fmt);
      value = static_cast<int>(a.AsInt());
      ++i;
      return true;
    }
    bool any = false;
    value = 0;
    while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
      // Tested before multiplying, so value stays at or below 1000009 and cannot overflow int.
      if (value > 100000) BadFormat(fmt);
      value = value * 10 + (fmt[i] - u'0');
      ++i;
      any = true;
    }
    return any;
  };
  while (i < fmt.size()) {
    char16_t c = fmt[i];
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= fmt.size()) BadFormat(fmt);
    if (fmt[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    // index
    size_t save = i;
    int num = 0;
    // Digits are an index only when ':' follows; otherwise i goes back and they are read again as
    // the width. '*' is kept out because reading it would use up an argument that going back does
    // not return. After an index, later specifiers continue from there: "%1:s %s" takes arguments
    // 1 and 2.
    if (fmt[i] != u'*' && readNumber(num) && i < fmt.size() && fmt[i] == u':') {
      next = static_cast<size_t>(num);
      ++i;
    } else {
      i = save;
    }
    bool left = false;
    if (i < fmt.size() && fmt[i] == u'-') {
      left = true;
      ++i;
    }
    int width = 0;
    bool hasWidth = readNumber(width);
    int prec = -1;
    if (i < fmt.size() && fmt[i] == u'.') {
      ++i;
      // A point without digits means precision 0, while -1 marks a missing precision and lets each
      // conversion choose its default.
      if (!readNumber(prec)) prec = 0;
    }
    if (i >= fmt.size()) BadFormat(fmt);
    char16_t t = fmt[i++];
    if (t >= u'A' && t <= u'Z') t = static_cast<char16_t>(t + 32);
    const FormatArg& a = take(next++);
    String piece;
    switch (t) {
      case u'd':
      case u'u': {
        if (a.kind() != FormatArg::Kind::Int) BadFormat(fmt);
        int64_t v = a.AsInt();
        // A negative value is reduced to its low 32 bits, so -1 prints as 4294967295.
        if (t == u'u' && v < 0) v = static_cast<int64_t>(static_cast<uint32_t>(v));
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
        // does not fit the signed type.
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        String digits = UIntToStr(mag);
        while (prec > 0 && static_cast<int>(digits.size()) < prec) digits.insert(digits.begin(), u'0');
        // The sign goes on after zero padding, so precision counts digits only: -42 with "%.5d"
        // gives "-00042".
        piece = (v < 0 ? u"-" : u"") + digits;
        break;
      }
      case u'x': {
        if (a.kind() != FormatArg::Kind::Int) BadFormat(fmt);
        int64_t v = a.AsInt();
        // Values that fit 32 bits, signed or unsigned, are shown as 32-bit patterns, so -1 becomes
        // FFFFFFFF rather than sixteen digits.
        uint64_t bits = (v >= INT32_MIN && v <= static_cast<int64_t>(UINT32_MAX))
                            ? static_cast<uint32_t>(v)
                            : static_cast<uint64_t>(v);
        piece = IntToHex(bits, prec > 0 ? prec : 1);
        break;
      }
      case u'e':
      case u'f':
      case u'g':
      case u'n':
      case u'm': {
        if (a.kind() != FormatArg::Kind::Float) BadFormat(fmt);
        long double v = a.AsFloat();
        if (t == u'e') piece = FormatExp(v, prec < 0 ? 15 : prec, fs);
        else if (t == u'f') piece = FormatFixed(v, prec, fs);
        else if (t == u'g') piece = FormatGeneral(v, prec, fs);
        else piece = GroupThousands(FormatFixed(v, prec, fs), fs);
        break;
      }
      case u's': {
        if (a.kind() != FormatArg::Kind::Str) BadFormat(fmt);
        piece = a.AsString();
        // For strings the precision is a maximum length in UTF-16 units.
        if (prec >= 0 && static_cast<size_t>(prec) < piece.size()) piece.resize(static_cast<size_t>(prec));
        break;
      }
      case u'p': {
        if (a.kind() != FormatArg::Kind::Ptr) BadFormat(fmt);
        piece = IntToHex(static_cast<uint64_t>(a.AsInt()), 16);
        break;
      }
      default:
        BadFormat(fmt);
    }
    // Width only pads and never cuts; a negative width from '*' adds nothing.
    if (hasWidth && static_cast<int>(piece.size()) < width) {
      String pad(static_cast<size_t>(width) - piece.size(), u' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

String FloatToStr(long double value, const FormatSettings& fs) { return FormatGeneral(value, 15, fs); }

String FloatToStrFixed(long double value, int digits, const FormatSettings& fs) {
  return FormatFixed(value, digits, fs);
}

// Letters other than e and E are refused, so "inf", "nan" and hexadecimal forms that strtold would
// accept fail here, as do thousand separators. When the decimal separator is ',', a '.' is refused
// as well.
bool TryStrToFloat(std::u16string_view s, long double& out, const FormatSettings& fs) {
  String t = Trim(s);
  if (t.empty()) return false;
  std::string a;
  for (char16_t c : t) {
    if (c == fs.DecimalSeparator) a += '.';
    else if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'e' || c == u'E') a += static_cast<char>(c);
    else return false;
  }
  char* end = nullptr;
  out = std::strtold(a.c_str(), &end);
  // The whole text must be consumed: "1-2" passes the character test but stops at the '-'. out has
  // been assigned by then, so callers must go by the result.
  return end && *end == '\0';
}

long double StrToFloat(std::u16string_view s, const FormatSettings& fs) {
  long double v;
  if (!TryStrToFloat(s, v, fs)) throw EConvertError(u"'" + String(s) + u"' is not a valid floating point value");
  return v;
}

}  // namespace platform
