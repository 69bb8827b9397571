#include "platform/Format.h"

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

// Delphi's %e: mantissa with precision-1 decimals, exponent sign and at least three digits.
String FormatExp(long double v, int prec, const FormatSettings& fs) {
  if (prec < 1) prec = 1;
  if (prec > 18) prec = 18;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*LE", prec - 1, v);
  std::string s(buf);
  size_t e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    char sign = s[e + 1];
    std::string digits = s.substr(e + 2);
    while (digits.size() < 3) digits = "0" + digits;
    s = mant + "E" + sign + digits;
  }
  return ApplyDecimal(s, fs);
}

String FormatGeneral(long double v, int prec, const FormatSettings& fs) {
  if (prec <= 0 || prec > 18) prec = 15;
  if (v == 0) return u"0";
  if (std::isnan(v)) return u"NAN";
  if (std::isinf(v)) return v > 0 ? u"INF" : u"-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*LE", prec - 1, v);
  int exp = std::atoi(std::strchr(buf, 'E') + 1);
  if (exp >= prec || exp < -5) {
    std::string s(buf);
    size_t e = s.find('E');
    std::string mant = s.substr(0, e);
    if (mant.find('.') != std::string::npos) {
      while (mant.back() == '0') mant.pop_back();
      if (mant.back() == '.') mant.pop_back();
    }
    char sign = s[e + 1];
    std::string digits = s.substr(e + 2);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    // General format writes the exponent's sign only when it is negative, with no leading zeros
    // ("1E20", "1.5E-10").
    std::string out = mant + "E" + (sign == '-' ? "-" : "") + digits;
    return ApplyDecimal(out, fs);
  }
  int decimals = prec - 1 - exp;
  if (decimals < 0) decimals = 0;
  std::snprintf(buf, sizeof buf, "%.*Lf", decimals, v);
  std::string s(buf);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return ApplyDecimal(s, fs);
}

String FormatFixed(long double v, int prec, const FormatSettings& fs) {
  if (prec < 0) prec = 2;
  if (prec > 18) prec = 18;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*Lf", prec, v);
  return ApplyDecimal(buf, fs);
}

}  // namespace

const FormatSettings& DefaultFormatSettings() {
  static const FormatSettings kDefault;
  return kDefault;
}

String Format(std::u16string_view fmt, std::initializer_list<FormatArg> argList, const FormatSettings& fs) {
  std::vector<const FormatArg*> args;
  for (const auto& a : argList) args.push_back(&a);
  String out;
  size_t next = 0;
  size_t i = 0;
  auto take = [&](size_t idx) -> const FormatArg& {
    if (idx >= args.size()) BadFormat(fmt);
    return *args[idx];
  };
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
        if (t == u'u' && v < 0) v = static_cast<int64_t>(static_cast<uint32_t>(v));
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        String digits = UIntToStr(mag);
        while (prec > 0 && static_cast<int>(digits.size()) < prec) digits.insert(digits.begin(), u'0');
        piece = (v < 0 ? u"-" : u"") + digits;
        break;
      }
      case u'x': {
        if (a.kind() != FormatArg::Kind::Int) BadFormat(fmt);
        int64_t v = a.AsInt();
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
  return end && *end == '\0';
}

long double StrToFloat(std::u16string_view s, const FormatSettings& fs) {
  long double v;
  if (!TryStrToFloat(s, v, fs)) throw EConvertError(u"'" + String(s) + u"' is not a valid floating point value");
  return v;
}

}  // namespace platform
