/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, and builds case folding, trimming, slicing
 * and number parsing on UTF-16 units. The conversions work unit by unit on small helpers in the
 * unnamed namespace, and bad input yields a replacement character, so a conversion has no failure
 * result to check. Case mapping of 8-bit text goes through UTF-16 and back. The integer parsers
 * share one 64-bit routine; the 32-bit form narrows its result, and the throwing and defaulting
 * forms only decide what a failure becomes. Nothing is kept between calls.
 */
#include "platform/Text.h"

#include <unicode/uchar.h>

#include "platform/Exceptions.h"

namespace platform {

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks an unassigned byte (mapped to the C1 control).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Total over all 256 bytes: a zero table entry falls through to the byte's own value, so 0x81
// gives U+0081 while 0x80 gives U+20AC.
char16_t Cp1252ToUnit(uint8_t b) {
  if (b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] != 0) return kCp1252High[b - 0x80];
  return b;
}

// Returns -1 when no byte exists. The range 0x80 to 0x9F is left out of the shortcut because most
// of those bytes stand for other characters.
int UnitToCp1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == c) return 0x80 + i;
    // Reverses the fall-through of Cp1252ToUnit: U+0081 goes back to 0x81. U+0080 matches nothing
    // here, since byte 0x80 is taken by U+20AC.
    if (kCp1252High[i] == 0 && c == 0x80 + i) return c;
  }
  return -1;
}

// Does no checking of its own: the caller must pass a code point up to 0x10FFFF that is not a
// surrogate.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Writes out only on success. The whole text must be consumed, so trailing blanks fail.
bool ParseInt64(std::u16string_view s, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;  // Delphi's Val skips leading blanks
  bool neg = false;
  // The sign comes before the base prefix, so "-$10" parses as -16.
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  int base = 10;
  if (i < s.size() && s[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // Refuses texts without a digit, such as "", "-", "$" and "0x".
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char16_t c = s[i];
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    // The magnitude is gathered unsigned with both steps checked, so a value past 64 bits fails
    // instead of wrapping.
    if (__builtin_mul_overflow(v, static_cast<uint64_t>(base), &v)) return false;
    if (__builtin_add_overflow(v, static_cast<uint64_t>(d), &v)) return false;
  }
  if (base == 16) {  // hexadecimal texts give the bit pattern
    out = static_cast<int64_t>(neg ? (0 - v) : v);
    return true;
  }
  if (neg) {
    // The negative side reaches one further: magnitude 2^63 is accepted and becomes INT64_MIN.
    // Subtracting in unsigned arithmetic avoids the signed overflow that negating it would cause.
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    out = static_cast<int64_t>(0 - v);
  } else {
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(v);
  }
  return true;
}

}  // namespace

String Utf8ToUtf16(std::string_view in) {
  String out;
  // Enough for any input: one to three bytes give at most one unit, and four bytes give two.
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    uint32_t cp;
    int extra;
    if (b < 0x80) { cp = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; }
    else { out += u'\uFFFD'; ++i; continue; }
    // i + extra is the index of the last byte needed. Checking it here keeps the loop below inside
    // the text.
    if (i + extra >= in.size() && extra > 0) {  // truncated sequence
      out += u'\uFFFD';
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      uint8_t c = static_cast<uint8_t>(in[i + k]);
      if ((c & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point that needs each length. The bytes C1 81 decode to 0x41, below 0x80, and
    // are refused as overlong.
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += u'\uFFFD';
      // Skips only the lead byte, so the bytes after it are examined again and a valid character
      // among them survives.
      ++i;
      continue;
    }
    i += extra + 1;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits 0x3D give 0xD83D, the lower ten 0x200 give
      // 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  // Only a starting size; a unit can need three bytes, so the string may still grow.
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment below steps
      // over the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Writes exactly one unit per byte and no terminator.
void Win1252ToUtf16(std::string_view bytes, char16_t* out) {
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = Cp1252ToUnit(static_cast<uint8_t>(bytes[i]));
}

String Win1252ToUtf16(std::string_view bytes) {
  String out(bytes.size(), u'\0');
  Win1252ToUtf16(bytes, out.data());
  return out;
}

char Utf16UnitToWin1252(char16_t unit) {
  const int b = UnitToCp1252(unit);
  return static_cast<char>(b < 0 ? '?' : b);
}

AnsiString Utf16ToWin1252(std::u16string_view text) {
  AnsiString out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = Utf16UnitToWin1252(text[i]);
  return out;
}

String UpperCase(std::u16string_view s) {
  String r(s);
  for (auto& c : r)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return r;
}

String LowerCase(std::u16string_view s) {
  String r(s);
  for (auto& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

AnsiString UpperCaseA(std::string_view s) {
  AnsiString r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

AnsiString LowerCaseA(std::string_view s) {
  AnsiString r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

Char WideUpperChar(Char c) {
  // ASCII maps by itself: ICU's tables (and the first touch of their pages) are only needed above.
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<Char>(c - 32) : c;
  // Half of a surrogate pair has no case of its own, and changing it would break the character.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  UChar32 u = u_toupper(c);
  // The result must fit one unit; otherwise the character stays as it was, which keeps the text's
  // length.
  return u <= 0xFFFF ? static_cast<Char>(u) : c;
}

Char WideLowerChar(Char c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<Char>(c + 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  UChar32 u = u_tolower(c);
  return u <= 0xFFFF ? static_cast<Char>(u) : c;
}

String WideUpperCase(std::u16string_view s) {
  String r(s);
  for (auto& c : r) c = WideUpperChar(c);
  return r;
}

String WideLowerCase(std::u16string_view s) {
  String r(s);
  for (auto& c : r) c = WideLowerChar(c);
  return r;
}

AnsiString AnsiUpperCase(std::string_view win1252) {
  // The detour lets a letter change its byte range: 0xFF becomes U+00FF, then U+0178, then 0x9F.
  return Utf16ToWin1252(WideUpperCase(Win1252ToUtf16(win1252)));
}

AnsiString AnsiLowerCase(std::string_view win1252) {
  return Utf16ToWin1252(WideLowerCase(Win1252ToUtf16(win1252)));
}

// Folds to upper case, which decides the order against the characters between 'Z' and 'a': "a"
// sorts before "_".
int CompareText(std::u16string_view a, std::u16string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common part the shorter text comes first.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

String TrimLeft(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] <= u' ') ++i;
  return String(s.substr(i));
}

String TrimRight(std::u16string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] <= u' ') --n;
  return String(s.substr(0, n));
}

// The temporary from TrimLeft lives until TrimRight has returned its own copy, so the view into it
// stays valid.
String Trim(std::u16string_view s) { return TrimRight(TrimLeft(s)); }

// An empty sub or an offset outside 1 to the length gives 0. The offset limits where the search
// starts, but the result still counts from the start of s.
size_t Pos(std::u16string_view sub, std::u16string_view s, size_t offset) {
  if (sub.empty() || offset < 1 || offset > s.size()) return 0;
  size_t p = s.find(sub, offset - 1);
  return p == std::u16string_view::npos ? 0 : p + 1;
}

String Copy(std::u16string_view s, int64_t index, int64_t count) {
  // An index below 1 is moved to 1 without shortening count.
  if (index < 1) index = 1;
  if (count <= 0 || index > static_cast<int64_t>(s.size())) return String();
  size_t start = static_cast<size_t>(index - 1);
  // Copy(u"hello", 4, 100) has start 3 and takes min(100, 2) units. The check above guarantees
  // start lies inside the text.
  size_t n = std::min<uint64_t>(static_cast<uint64_t>(count), s.size() - start);
  return String(s.substr(start, n));
}

String IntToStr(int64_t value) { return Utf8ToUtf16(std::to_string(value)); }
String UIntToStr(uint64_t value) { return Utf8ToUtf16(std::to_string(value)); }

String IntToHex(uint64_t value, int digits) {
  static const char16_t* kHex = u"0123456789ABCDEF";
  String r;
  // Runs at least once so that zero gives "0". Digits come out lowest first, hence the insertion
  // at the front.
  do {
    r.insert(r.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(r.size()) < digits) r.insert(r.begin(), u'0');
  return r;
}

bool TryStrToInt64(std::u16string_view s, int64_t& out) { return ParseInt64(s, out); }

bool TryStrToInt(std::u16string_view s, int32_t& out) {
  int64_t v;
  if (!ParseInt64(s, v)) return false;
  // ParseInt64 has already accepted the text, so one of these characters can only belong to the
  // base prefix.
  bool hex = s.find(u'$') != std::u16string_view::npos || s.find(u'x') != std::u16string_view::npos ||
             s.find(u'X') != std::u16string_view::npos;
  if (hex) {
    // Hexadecimal may fill all 32 bits: "$FFFFFFFF" is 4294967295 and becomes -1, while decimal
    // 2147483648 is refused below.
    if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::u16string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError(u"'" + String(s) + u"' is not a valid integer value");
  return v;
}

int64_t StrToInt64(std::u16string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError(u"'" + String(s) + u"' is not a valid integer value");
  return v;
}

// The default covers both malformed and out-of-range texts.
int32_t StrToIntDef(std::u16string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

}  // namespace platform
