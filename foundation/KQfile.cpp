/*
 * Converts between numbers, digits, texts and dates, scrambles and restores strings, decodes time
 * tokens and keeps lists of named values. The functions outside the variable list share constant
 * tables but no changing state. ScrambleString goes through hex digits, a permutation, check
 * digits, a second permutation and a substitution; UnscrambleString walks the same steps
 * backwards, so the two must change together. DecodeTimeToken first subtracts the key, then picks
 * the data digits out of the filler and encodes them as a date. Bad input mostly yields a fallback
 * value such as -1, 0 or an empty string, in places with an error report.
 */
#include "foundation/KQfile.h"

#include <algorithm>
#include <cmath>

#include "foundation/ErrorHook.h"
#include "platform/DateTime.h"
#include "platform/DateUtil.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace brv {

using platform::Char;
using platform::IntToStr;
using platform::LowerCase;
using platform::UpperCase;

namespace {

const String kBase36Digits = u"0123456789abcdefghijklmnopqrstuvwxyz";
// Lower case comes before upper case, so a is 10 and A is 36. Base62Of computes the same order by
// hand and must stay in step.
const String kBase62Digits = u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Non-negative remainder.
Integer Mod(Int64 a, Integer m) {
  // The remainder takes the sign of a, so a negative one is lifted by m: -13 mod 36 gives -13,
  // then 23. m must be positive.
  Int64 r = a % m;
  return static_cast<Integer>(r < 0 ? r + m : r);
}

Integer Base62Of(Char c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 36;
  return -1;
}

}  // namespace

// ---- Numbers and digits -------------------------------------------------------------------------

String IntToStrZeroPad(Integer value, Integer width) {
  String s = IntToStr(value);
  // The width is a minimum: a longer number is returned whole.
  if (static_cast<Int64>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), u'0');
  return s;
}

Integer IntPower(Integer base, Integer exponent) {
  // Unsigned arithmetic makes an overflow wrap modulo 2^32 instead of being undefined. An exponent
  // of 0 or less returns 1.
  uint32_t r = 1;
  for (Integer i = 0; i < exponent; ++i) r *= static_cast<uint32_t>(base);
  return static_cast<Integer>(r);
}

// Reads one base-36 digit without regard to case, so a and A are both 10, unlike Base62Of. An
// empty or longer text and a foreign character are reported and give -1.
Integer NrOf(const String& c) {
  if (c.size() != 1) {
    ReportErrorOut(u"String too long in NrOf(" + c + u")", 4, u"#kqfile004", true);
    return -1;
  }
  Char ch = c[0];
  if (ch >= u'0' && ch <= u'9') return ch - u'0';
  if (ch >= u'a' && ch <= u'z') return ch - u'a' + 10;
  if (ch >= u'A' && ch <= u'Z') return ch - u'A' + 10;
  ReportErrorOut(u"Wrong Character in NrOf(\"" + c + u"\")", 4, u"#kqfile005", true);
  return -1;
}

String CharOf(Integer digit) {
  if (digit < 0 || digit > 35) {
    ReportErrorLine(u"Digit out of range in CharOf(" + IntToStr(digit) + u")");
    return String();
  }
  return String(1, kBase36Digits[static_cast<size_t>(digit)]);
}

String NumberToBase36(Integer value, Integer digits) {
  // Place values are exact 64-bit powers, so wide digit counts give leading zeros instead of
  // dividing by a wrapped (or zero) 32-bit power.
  String result;
  // Takes digits from the highest place down: 1295 with two digits gives 35 and rest 35, so "zz".
  // The value must be non-negative and below 36^digits; otherwise a place falls outside 0..35 and
  // is reported without adding a digit.
  Int64 rest = value;
  for (Integer k = digits - 1; k >= 0; --k) {
    Int64 d = 0;
    Int64 p = 0;
    if (k <= 12) {  // 36^12 still fits; larger places exceed every 32-bit value
      p = 1;
      for (Integer i = 0; i < k; ++i) p *= 36;
      d = rest / p;
    }
    if (d >= 0 && d <= 35) {
      result += CharOf(static_cast<Integer>(d));
    } else {
      ReportErrorOut(u"iDigit out of range [0..35]: " + IntToStr(d), 4, u"#kqfile008", true);
    }
    // Beyond place 12 both p and d are 0, which leaves the rest untouched.
    rest -= p * d;
  }
  return result;
}

String Base62Digit(Integer n) {
  if (n < 0 || n > 61) return u"0";
  return String(1, kBase62Digits[static_cast<size_t>(n)]);
}

Integer Base62Value(const String& text) {
  if (text.empty()) return -1;
  return Base62Of(text[0]);
}

String IntToBase62(Cardinal value, Integer width) {
  Integer k = 1;
  uint64_t p = 1;  // 62^(k-1)
  // Finds the highest place needed: 3844 raises p to 3844 and k to 3, giving "100", while 3843
  // stops at two digits, "ZZ".
  while (value / p >= 62) {
    p *= 62;
    ++k;
  }
  String s;
  uint64_t rest = value;
  for (; k >= 1; --k) {
    uint64_t d = rest / p;
    s += Base62Digit(static_cast<Integer>(d));
    rest -= d * p;
    // p becomes 0 only after the last digit, when the loop ends, so it is never used as a zero
    // divisor.
    p /= 62;
  }
  if (width < 0) width = 0;
  // A number too long for the width keeps its low digits: 3844 with width 2 becomes "00". Width 0
  // gives an empty text.
  if (static_cast<Int64>(s.size()) > width) return s.substr(s.size() - static_cast<size_t>(width));
  s.insert(0, static_cast<size_t>(width) - s.size(), u'0');
  return s;
}

Integer Base62ToInt(const String& text) {
  // At most the last six characters count, and the sum wraps modulo 2^32. "1Z" is 61 + 1 * 62 =
  // 123. Characters should be base-62 digits, as Base62Of returns -1 for others.
  size_t start = text.size() > 6 ? text.size() - 6 : 0;
  uint32_t sum = 0;
  uint32_t weight = 1;
  for (size_t i = text.size(); i > start; --i) {
    sum += static_cast<uint32_t>(Base62Of(text[i - 1])) * weight;
    weight *= 62;
  }
  return static_cast<Integer>(sum);
}

String KeepBase62Digits(const String& text) {
  String r;
  for (Char c : text)
    if (Base62Of(c) >= 0) r += c;
  return r;
}

Cardinal BinStringToLong(const String& text) {
  if (text.size() > 4) throw platform::Exception(u"BinStringToLong: String enthält mehr als 4 Zeichen.");
  uint32_t r = 0;
  // The first character is the lowest byte: "AB" gives 0x4241. Codes must stay within 0..255, or
  // they run into the next character's byte.
  for (size_t i = 0; i < text.size(); ++i) r += static_cast<uint32_t>(text[i]) << (8 * i);
  return r;
}

String BinaryToBase62Text(const String& text) {
  static const char16_t kMarker[4] = {u'r', u'E', u'F', u'3'};
  // The marker records the length modulo 4. Without it "A" and "A" followed by a zero character
  // would look the same, as both pack to 65.
  String r(1, kMarker[text.size() % 4]);
  // Six digits hold a full group, since 62^5 is below 2^32 and 62^6 above it. Five characters thus
  // give the marker E and twelve digits.
  for (size_t i = 0; i < text.size(); i += 4) r += IntToBase62(BinStringToLong(text.substr(i, 4)), 6);
  return r;
}

String StrToHex(const String& text) {
  String r;
  for (Char c : text) {
    String h = platform::IntToHex(c, 1);
    // Codes below 16 are padded with a space, not a zero. HexValue skips the space, so HexToStr
    // still reads the pair correctly.
    if (h.size() < 2) h.insert(0, 1, u' ');
    r += h;
  }
  return r;
}

Integer HexValue(const String& text) {
  uint32_t v = 0;
  uint32_t weight = 1;
  // Works from the right, and a character that is no hex digit is skipped without using up a
  // place: "1 F" is 31. After eight digits the weight wraps to 0, so digits further left have no
  // effect.
  for (size_t i = text.size(); i > 0; --i) {
    Char c = text[i - 1];
    uint32_t d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else continue;
    v += d * weight;
    weight *= 16;
  }
  return static_cast<Integer>(v);
}

String HexToStr(const String& hex) {
  String r;
  // Reads whole pairs, so a single character left at the end is ignored: "4A6" gives "J".
  for (size_t i = 0; i + 1 < hex.size(); i += 2) r += static_cast<Char>(HexValue(hex.substr(i, 2)));
  return r;
}

// ---- Texts ---------------------------------------------------------------------------------------

String ReplaceAll(const String& text, const String& find, const String& replacement) {
  // An empty search text would match at the same place forever.
  if (find.empty()) return text;
  String r;
  size_t from = 0;
  for (;;) {
    size_t p = text.find(find, from);
    if (p == String::npos) break;
    r.append(text, from, p - from);
    r += replacement;
    // The search goes on behind the match in the source, so replacements are not searched again:
    // "a" by "aa" turns "aba" into "aabaa" and ends.
    from = p + find.size();
  }
  r.append(text, from, String::npos);
  return r;
}

String ReplaceAllWide(const String& text, const String& find, const String& replacement) {
  return ReplaceAll(text, find, replacement);
}

bool SplitIntoStrings(const String& text, const String& delimiter, StringList& list) {
  // Clearing comes first, so text must not refer to an element of the same list.
  list.clear();
  size_t from = 0;
  if (!delimiter.empty()) {
    for (;;) {
      size_t p = text.find(delimiter, from);
      if (p == String::npos) break;
      list.push_back(text.substr(from, p - from));
      from = p + delimiter.size();
    }
  }
  // An empty piece at the end is dropped but those in between stay: "a;;b;" gives "a", "" and "b".
  // With an empty delimiter the whole text becomes one entry.
  if (from < text.size()) list.push_back(text.substr(from));
  return true;
}

// The separator also follows the last item, so "a" and "b" give "a;b;". SplitIntoStrings restores
// the list from this form if no item contains the separator.
String JoinStrings(const String& separator, const StringList& list) {
  String r;
  for (const String& s : list) {
    r += s;
    r += separator;
  }
  return r;
}

String RepeatText(const String& text, Integer count) {
  String r;
  for (Integer i = 0; i < count; ++i) r += text;
  return r;
}

String TextBefore(const String& text, const String& delimiter) {
  return TextBeforeOrDefault(text, delimiter, String());
}

String TextBeforeOrDefault(const String& text, const String& delimiter, const String& defaultText) {
  size_t p = platform::Pos(delimiter, text);
  // Positions are 1-based and 0 means not found. A delimiter at the very start therefore gives an
  // empty text, not the default.
  if (p == 0) return defaultText;
  return text.substr(0, p - 1);
}

String RightPart(const String& text, Integer count) {
  // Must precede the cast below, which would turn a negative count into a huge size.
  if (count <= 0) return String();
  if (static_cast<size_t>(count) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(count));
}

String PadText(const String& text, Char pad, Integer width, bool left) {
  if (width <= 0 || static_cast<size_t>(width) <= text.size()) return text;
  String fill(static_cast<size_t>(width) - text.size(), pad);
  return left ? fill + text : text + fill;
}

Integer NthPos(const String& sub, const String& text, Integer n) {
  if (sub.empty() || n < 1 || sub.size() > text.size()) return 0;
  for (size_t i = 0; i + sub.size() <= text.size(); ++i) {
    // n goes down only on a match. The scan moves one character at a time, so overlapping matches
    // count: the second "aa" in "aaaa" is at position 2.
    if (text.compare(i, sub.size(), sub) == 0 && --n == 0) return static_cast<Integer>(i + 1);
  }
  return 0;
}

Integer NthPosFromEnd(const String& sub, const String& text, Integer n) {
  if (sub.empty() || n < 1 || sub.size() > text.size()) return 0;
  // i is the 1-based position and stops at 0, as an unsigned index could not go below it. The
  // length check above keeps the start value from wrapping.
  for (size_t i = text.size() - sub.size() + 1; i > 0; --i) {
    if (text.compare(i - 1, sub.size(), sub) == 0 && --n == 0) return static_cast<Integer>(i);
  }
  return 0;
}

bool IsPrintableChar(Char c) { return c >= 32 && c <= 126; }

// ---- Yes and no words ----------------------------------------------------------------------------

namespace {
bool IsOneOf(const String& text, std::initializer_list<const char16_t*> words) {
  // Only the text is lowered and trimmed, so the words in the list must be lower case.
  String t = platform::Trim(LowerCase(text));
  for (const char16_t* w : words)
    if (t == w) return true;
  return false;
}
}  // namespace

bool IsTrueText(const String& text) {
  return IsOneOf(text, {u"ja", u"j", u"yes", u"y", u"true", u"on", u"1", u"-1"});
}

// Not the opposite of IsTrueText: for an unknown word or an empty text both return false, which
// lets a caller tell "no" from "unclear".
bool IsFalseText(const String& text) {
  return IsOneOf(text, {u"nein", u"n", u"no", u"false", u"off", u"0"});
}

String BoolToText(bool value) { return value ? u"true" : u"false"; }

// ---- Dates, times and numbers in text ------------------------------------------------------------

String DateTimeToText(TDateTime t) {
  platform::DateParts p = platform::DecodeDateTime(t);
  // The padding keeps the fields at positions 1, 6, 9, 12, 15 and 18, where TextToDateTime looks
  // for them. Milliseconds are not written.
  return IntToStrZeroPad(p.year, 4) + u"-" + IntToStrZeroPad(p.month, 2) + u"-" + IntToStrZeroPad(p.day, 2) +
         u" " + IntToStrZeroPad(p.hour, 2) + u":" + IntToStrZeroPad(p.minute, 2) + u":" +
         IntToStrZeroPad(p.second, 2);
}

String DateToText(TDateTime t) {
  platform::DateParts p = platform::DecodeDateTime(t);
  return IntToStrZeroPad(p.year, 4) + u"-" + IntToStrZeroPad(p.month, 2) + u"-" + IntToStrZeroPad(p.day, 2);
}

namespace {
// The integer at 1-based position `from`, `count` characters long, when it is one in 0..65535.
bool FieldAt(const String& text, int from, int count, int& value) {
  String part = platform::Copy(text, from, count);
  Integer v;
  if (!platform::TryStrToInt(part, v) || v < 0 || v > 0xFFFF) return false;
  value = v;
  return true;
}
}  // namespace

// Returns -1 for a text that holds no date. The separators are not checked, so "2024/03/07" reads
// like "2024-03-07", and what follows the tenth character is ignored.
TDateTime TextToDate(const String& text) {
  if (text.size() < 10) return -1;
  int y, m, d;
  TDateTime r;
  if (!FieldAt(text, 1, 4, y) || !FieldAt(text, 6, 2, m) || !FieldAt(text, 9, 2, d)) return -1;
  if (!platform::TryEncodeDate(y, m, d, r)) return -1;
  return r;
}

TDateTime TextToDateTime(const String& text) {
  // Without full seconds just the date counts: "2024-03-07 10:15" has 16 characters and gives
  // midnight of that day.
  if (text.size() < 19) return TextToDate(text);
  int y, mo, d, h, mi, s, ms = 0;
  if (!FieldAt(text, 1, 4, y) || !FieldAt(text, 6, 2, mo) || !FieldAt(text, 9, 2, d) ||
      !FieldAt(text, 12, 2, h) || !FieldAt(text, 15, 2, mi) || !FieldAt(text, 18, 2, s))
    return -1;
  if (text.size() >= 21) {
    Integer v;
    // Index 20 is the 21st character, behind the separator. The digits are a plain count of
    // milliseconds, so ".5" means 5 and not 500; text that is no number leaves ms at 0.
    if (platform::TryStrToInt(text.substr(20), v)) {
      // A negative or oversized value is invalid rather than wrapped into range.
      if (v < 0 || v > 0xFFFF) return -1;
      ms = v;
    }
  }
  TDateTime r;
  if (!platform::TryEncodeDateTime(y, mo, d, h, mi, s, ms, r)) return -1;
  return r;
}

bool IsValidDateTimeString(const String& text) {
  TDateTime t;
  return platform::TryStrToDateTime(text, t);
}

bool IsIntegerText(const String& text) {
  Integer v;
  return platform::TryStrToInt(text, v);
}

Int64 SecondsElapsed(TDateTime first, TDateTime second) {
  // Whole milliseconds first, so that exact seconds are not lost to floating-point error.
  Int64 ms = std::llround((second - first) * platform::kMSecsPerDay);
  // The division cuts toward zero: 1999 ms is 1 second and -1999 ms is -1. The result is negative
  // when second lies before first.
  return ms / 1000;
}

namespace {
// The day of t at 00:00 as a whole-day value.
TDateTime DayStart(TDateTime t, platform::DateParts& p) {
  p = platform::DecodeDateTime(t);
  return platform::EncodeDate(p.year, p.month, p.day);
}

TDateTime AtTime(TDateTime day, int hour) {
  TDateTime tm = platform::EncodeTime(hour, 0, 0, 0);
  // In a TDateTime the time fraction counts away from zero, also for negative days: 6:00 on day -1
  // is -1.25, not -0.75.
  return day >= 0 ? day + tm : day - tm;
}
}  // namespace

TDateTime StartOfNextHour(TDateTime t) {
  platform::DateParts p;
  TDateTime day = DayStart(t, p);
  // Hour 24 is no valid time of day, so the last hour moves on to the next day. A time exactly on
  // the hour also advances: 14:00 gives 15:00.
  if (p.hour == 23) return day + 1;
  return AtTime(day, p.hour + 1);
}

TDateTime StartOfNextDay(TDateTime t) {
  platform::DateParts p;
  return DayStart(t, p) + 1;
}

TDateTime StartOfNextWeek(TDateTime t) {
  platform::DateParts p;
  TDateTime day = DayStart(t, p);
  // With weekday numbers from 1 to 7 this adds 7 days on day 1 and 1 day on day 7, so the result
  // is later than t.
  return day + (8 - platform::DayOfTheWeek(day));
}

TDateTime StartOfNextMonth(TDateTime t) {
  platform::DateParts p;
  TDateTime day = DayStart(t, p);
  // On the 30th of a month with 31 days this adds 31 - 30 + 1 = 2 days, reaching the 1st.
  return day + (platform::DaysInAMonth(p.year, p.month) - p.day + 1);
}

// ---- Scrambling ----------------------------------------------------------------------------------
//
// The constants below define the stored form of every scrambled value. They are fixed forever:
// changing any of them makes stored values unreadable.
//   Permutations: block size n (2, 4, ..., 64) sends position i to (a*i + b) mod n, with a odd.
//   Alphabet of the substitution and its seven-number key.
//   Check digits: weighted code sum (weight (i mod 11) + 7 for the 0-based position i) plus 4099,
//   divided by 5; its decimal digits summed with per-digit weights and position factors (period 5)
//   plus 577, modulo 36*36, as two base-36 digits.

namespace {

// The sizes are powers of two, so an odd a gives every position its own target. An even one would
// send two characters to the same place and lose one.
struct PermutationRule {
  Integer size, a, b;
};
constexpr PermutationRule kPermutations[] = {{64, 29, 41}, {32, 13, 19}, {16, 7, 11}, {8, 5, 3}, {4, 3, 2}, {2, 1, 1}};

// Each of the 36 digits and capital letters occurs once, which is what makes the substitution
// reversible through find.
const String kShiftAlphabet = u"K7D2XQ9MZ4BTH0RW5JFC8NL1YEGV3PSA6OUI";
constexpr Integer kShiftKey[7] = {7, -13, 22, -5, 31, -19, 11};

constexpr Int64 kCheckStart = 4099;
constexpr Int64 kCheckDivisor = 5;
constexpr Integer kCheckPositionPeriod = 11;
constexpr Integer kCheckPositionBase = 7;
constexpr Integer kSumStart = 577;
constexpr Integer kDigitWeights[10] = {3, 7, 11, 17, 23, 29, 37, 41, 47, 53};
constexpr Integer kPositionFactors[5] = {5, 7, 11, 13, 17};

// 64 + 32 + 16 + 8 + 4 + 2 + 1 = 127, the longest text that PermuteText can cut using each block
// size at most once.
constexpr size_t kMaxPermuteLength = 127;

}  // namespace

// For size 8 and index 2 the rule gives (5 * 2 + 3) mod 8 = 5.
Integer PermutationTarget(Integer blockSize, Integer index) {
  for (const PermutationRule& r : kPermutations)
    if (r.size == blockSize) return Mod(static_cast<Int64>(r.a) * index + r.b, blockSize);
  return index;  // block size 1 (and any other size) is the identity
}

String PermuteBlock(const String& block, TPermuteDirection direction) {
  Integer n = static_cast<Integer>(block.size());
  String out(block.size(), u' ');
  for (Integer i = 0; i < n; ++i) {
    Integer target = PermutationTarget(n, i);
    // Forward writes character i to its target and Backward fetches it from there, so the same
    // rule serves both ways and one call undoes the other.
    if (direction == TPermuteDirection::Forward) out[static_cast<size_t>(target)] = block[static_cast<size_t>(i)];
    else out[static_cast<size_t>(i)] = block[static_cast<size_t>(target)];
  }
  return out;
}

// Cuts the text into falling block sizes, permutes each block and reverses the whole. "ABCDEF"
// becomes "CBAD" and "FE", then "EFDABC". The cuts depend on the length alone, so Backward finds
// the same blocks.
String PermuteText(const String& text, TPermuteDirection direction) {
  String x = text;
  if (x.size() > kMaxPermuteLength) {
    ReportErrorOut(u"String too long.", 3, u"#kqfile009", true);
    x.resize(kMaxPermuteLength);
  }
  // Forward reverses last, so Backward has to reverse first.
  if (direction == TPermuteDirection::Backward) std::reverse(x.begin(), x.end());
  String out;
  size_t pos = 0;
  for (size_t size = 64; size >= 1; size /= 2) {
    // At most one block of each size is taken, as the rest is then shorter than that size. Size 1
    // takes an odd last character.
    if (x.size() - pos < size) continue;
    out += PermuteBlock(x.substr(pos, size), direction);
    pos += size;
  }
  if (direction == TPermuteDirection::Forward) std::reverse(out.begin(), out.end());
  return out;
}

String ShiftBase36Text(const String& text, TPermuteDirection direction) {
  String out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The key depends on the position, so a text must be shifted back from its first character,
    // not from a part of it.
    Integer key = kShiftKey[i % 7];
    if (direction == TPermuteDirection::Forward) {
      Integer d = NrOf(text.substr(i, 1));
      // "0" at position 0 gives 0 + 7 = 7, the alphabet's "M"; backwards, 7 - 7 is 0 again. Mod is
      // needed because the key has negative entries.
      out += kShiftAlphabet[static_cast<size_t>(Mod(static_cast<Int64>(d) + key, 36))];
    } else {
      size_t k = kShiftAlphabet.find(text[i]);
      Int64 idx = k == String::npos ? -1 : static_cast<Int64>(k);
      out += UpperCase(CharOf(Mod(idx - key, 36)));
    }
  }
  return out;
}

Integer WeightedBase36Sum(const String& decimalText) {
  Int64 sum = kSumStart;
  Integer place = 0;
  for (Char c : decimalText) {
    // A character that is no digit is skipped and does not advance the place. "42" gives 577 + 23
    // * 5 + 11 * 7 = 769.
    if (c < u'0' || c > u'9') continue;
    sum += static_cast<Int64>(kDigitWeights[c - u'0']) * kPositionFactors[place % 5];
    ++place;
  }
  return Mod(sum, 36 * 36);
}

String ScrambleCheckDigits(const String& text) {
  Int64 sum = kCheckStart;
  for (size_t i = 0; i < text.size(); ++i)
    sum += static_cast<Int64>(text[i]) * (static_cast<Int64>(i % kCheckPositionPeriod) + kCheckPositionBase);
  String decimal = IntToStr(sum / kCheckDivisor);
  // The sum is below 1296, so there are exactly two digits and callers may index both. For "A",
  // (4099 + 65 * 7) / 5 is 910, whose weighted sum 924 becomes "PO".
  return UpperCase(NumberToBase36(WeightedBase36Sum(decimal), 2));
}

// With two hex digits per character, n characters give 2n + 4. The longest text that fits
// PermuteText uncut has 62 characters: 124 digits and 2 check digits.
String ScrambleString(const String& text) {
  if (text.empty()) return String();
  String h = UpperCase(StrToHex(text));
  String p1 = PermuteText(h, TPermuteDirection::Forward);
  String c1 = UpperCase(ScrambleCheckDigits(p1));
  String m = p1 + c1;
  String c2 = UpperCase(ScrambleCheckDigits(m));
  String p2 = PermuteText(m, TPermuteDirection::Forward);
  // The second pair of check digits is split around the text, its last digit in front.
  // UnscrambleString relies on this frame being one character on either side.
  String t = String(1, c2[1]) + p2 + String(1, c2[0]);
  return UpperCase(ShiftBase36Text(t, TPermuteDirection::Forward));
}

String UnscrambleString(const String& text) {
  if (text.empty()) return String();
  // The inner part of a scrambled text holds the permuted hex pairs and two check digits: an even
  // number of characters, at most 127, all from the substitution alphabet. Anything else cannot be
  // the output of ScrambleString for a text it restores.
  if (text.size() < 4) return kScrambleError;
  String inner = text.substr(1, text.size() - 2);
  if (inner.size() % 2 != 0 || inner.size() > kMaxPermuteLength) return kScrambleError;
  for (Char c : inner)
    if (kShiftAlphabet.find(c) == String::npos) return kScrambleError;
  // The whole text is shifted so that the key positions match, and the frame is dropped
  // afterwards.
  String t = ShiftBase36Text(text, TPermuteDirection::Backward).substr(1, inner.size());
  String m = PermuteText(t, TPermuteDirection::Backward);
  // The checks above leave an even length of at least 2, so the two check digits can be cut off
  // without wrapping.
  String c1 = UpperCase(m.substr(m.size() - 2));
  String p1 = m.substr(0, m.size() - 2);
  String h = PermuteText(p1, TPermuteDirection::Backward);
  // The digits were computed over the permuted form p1, so they are compared with p1 and not with
  // the restored h.
  if (UpperCase(ScrambleCheckDigits(p1)) != c1) return kScrambleError;
  return HexToStr(h);
}

// ---- Time token ----------------------------------------------------------------------------------
//
// Fixed layout, never to change (tokens are made outside this program):
//   - The key's base-62 digits are subtracted digit by digit (mod 62), the key run backwards and
//     cyclically starting at its last digit.
//   - The nine data digits sit among fillerCount filler digits: the fillers form ten gaps (before,
//     between and after the data digits), data digit j (0-based) being preceded by
//     floor((j + 1) * fillerCount / 10) fillers in all.
//   - Data digits: year (2 digits), month, day, hour, minute, second (1 digit each), milliseconds
//     (2 digits), each a base-62 number.

bool Base62SubtractKey(const String& token, const String& key, String& out) {
  // Characters of the key outside base 62 are ignored; a key without a usable digit fails. A
  // foreign character in the token also fails, and out may then hold part of the result.
  String keyDigits = KeepBase62Digits(key);
  if (keyDigits.empty() || token.empty()) return false;
  out.clear();
  size_t n = keyDigits.size();
  for (size_t i = 0; i < token.size(); ++i) {
    Integer t = Base62Of(token[i]);
    if (t < 0) return false;
    // For three key digits the indexes run 2, 1, 0, 2, 1, 0 and so on.
    size_t k = (n - 1) - (i % n);
    out += Base62Digit(Mod(static_cast<Int64>(t) - Base62Of(keyDigits[k]), 62));
  }
  return true;
}

// For 9 data digits and 20 fillers the first place is 0 + 20 / 10 = 2 and the last 8 + 180 / 10 =
// 26, which leaves two fillers behind it. The places strictly rise, so no two digits collide.
std::vector<Integer> SpreadDigits(Integer dataCount, Integer fillerCount) {
  std::vector<Integer> places;
  if (dataCount < 0 || fillerCount < 0) return places;
  for (Integer j = 0; j < dataCount; ++j)
    places.push_back(static_cast<Integer>(j + (static_cast<Int64>(j) + 1) * fillerCount / (dataCount + 1)));
  return places;
}

// "AB" with fillers "xyz" takes places 1 and 3 and gives "xAyBz". PickDataDigits reverses this
// through the same SpreadDigits.
String InterleaveDigits(const String& dataDigits, const String& fillerDigits) {
  Integer total = static_cast<Integer>(dataDigits.size() + fillerDigits.size());
  std::vector<Integer> places = SpreadDigits(static_cast<Integer>(dataDigits.size()),
                                             static_cast<Integer>(fillerDigits.size()));
  String out(static_cast<size_t>(total), u'0');
  std::vector<bool> isData(static_cast<size_t>(total), false);
  for (size_t j = 0; j < places.size(); ++j) {
    out[static_cast<size_t>(places[j])] = dataDigits[j];
    isData[static_cast<size_t>(places[j])] = true;
  }
  size_t f = 0;
  for (Integer i = 0; i < total; ++i)
    if (!isData[static_cast<size_t>(i)]) out[static_cast<size_t>(i)] = fillerDigits[f++];
  return out;
}

bool PickDataDigits(const String& body, Integer fillerCount, String& dataDigits) {
  // The exact length is required before the places are used as indexes.
  if (fillerCount < 0 || body.size() != static_cast<size_t>(fillerCount) + kTimeTokenDataDigits) return false;
  dataDigits.clear();
  for (Integer place : SpreadDigits(kTimeTokenDataDigits, fillerCount)) dataDigits += body[static_cast<size_t>(place)];
  return true;
}

// Failure gives 0 here, not the -1 of TextToDate; exceptions are turned into 0 as well.
TDateTime DecodeTimeToken(const String& token, const String& key, Integer fillerCount) {
  try {
    String body, data;
    if (!Base62SubtractKey(token, key, body) || !PickDataDigits(body, fillerCount, data)) return 0;
    // Two base-62 digits: "wE" is 32 * 62 + 40 = 2024.
    int year = Base62ToInt(data.substr(0, 2));
    int month = Base62ToInt(data.substr(2, 1));
    int day = Base62ToInt(data.substr(3, 1));
    int hour = Base62ToInt(data.substr(4, 1));
    int minute = Base62ToInt(data.substr(5, 1));
    int second = Base62ToInt(data.substr(6, 1));
    int msec = Base62ToInt(data.substr(7, 2));
    TDateTime r;
    // One digit can hold up to 61, so a month of 13 or a minute of 60 can arrive here and has to
    // be refused.
    if (!platform::TryEncodeDateTime(year, month, day, hour, minute, second, msec, r)) return 0;
    return r;
  } catch (...) {
    return 0;
  }
}

// ---- Named variables ------------------------------------------------------------------------------

void TNamedVar::SetVar(const String& sVarname, const String& sValue) {
  VarName = sVarname;
  Value = sValue;
}

void TNamedVar::Assign(const TNamedVar& nv) {
  VarName = nv.VarName;
  Value = nv.Value;
}

TNamedVar& TNamedVars::Add() {
  // The items live on the heap, so a returned reference stays valid when the vector grows, until
  // Assign clears the list.
  items_.push_back(std::make_unique<TNamedVar>(this));
  return *items_.back();
}

TNamedVar& TNamedVars::GetItem(Integer index) const {
  if (index < 0 || index >= Count())
    throw platform::ERangeError(u"List index out of bounds (" + IntToStr(index) + u")");
  return *items_[static_cast<size_t>(index)];
}

// Returns the first item whose name matches regardless of case, or null. The list keeps ownership.
TNamedVar* TNamedVars::Find(const String& sVarname) const {
  String wanted = LowerCase(sVarname);
  for (const auto& item : items_)
    if (LowerCase(item->VarName) == wanted) return item.get();
  return nullptr;
}

String TNamedVars::GetVal(const String& sVarname) const { return GetVal(sVarname, String()); }

String TNamedVars::GetVal(const String& sVarname, const String& sDefault) const {
  TNamedVar* item = Find(sVarname);
  // The default applies to a missing name; a variable with an empty value returns that empty
  // value.
  return item ? item->Value : sDefault;
}

String TNamedVars::GetVarForValue(const String& sValue) const {
  String wanted = LowerCase(sValue);
  for (const auto& item : items_)
    if (LowerCase(item->Value) == wanted) return item->VarName;
  return String();
}

bool TNamedVars::ExistsVar(const String& sVarname) const { return Find(sVarname) != nullptr; }

void TNamedVars::SetVar(const String& sVarname, const String& sValue) {
  TNamedVar* item = Find(sVarname);
  if (!item) item = &Add();
  // An existing item keeps its place in the list but takes over the new spelling of the name.
  item->SetVar(sVarname, sValue);
}

bool TNamedVars::ReplaceInStringlist(StringList& sl) const {
  for (String& line : sl) {
    if (line.find(u'$') == String::npos) continue;
    // Variables are applied in list order to the text changed so far, so a value containing "$B"
    // is expanded by a later B. Unlike in Find, case matters here.
    for (const auto& item : items_) line = ReplaceAll(line, u"$" + item->VarName, item->Value);
  }
  return true;
}

String TNamedVars::ReplaceAllInString(const String& sSource, const String& sPattern) const {
  if (platform::Pos(sPattern, sSource) == 0) return sSource;
  String result = sSource;
  for (const auto& item : items_) result = ReplaceAll(result, sPattern + item->VarName, item->Value);
  return result;
}

void TNamedVars::Assign(const TNamedVars& nvs) {
  // Clearing the list would otherwise destroy the source before it is copied.
  if (&nvs == this) return;
  items_.clear();
  // Add creates items belonging to this list, so names and values are copied and the two lists
  // stay independent.
  for (const auto& item : nvs.items_) Add().Assign(*item);
}

}  // namespace brv
