/*
 * Splits a date format string into a list of tokens and uses that list to write a date-time as
 * text or to read one back. The constructor builds the list, and TOString, ToDate,
 * GetStringMaxSize and DebugGetTokenList each walk it in format order. While reading, a 1-based
 * position is passed by reference through the helpers, each of which moves it past what it
 * consumed, so every token starts where the previous one stopped. The free functions at the end
 * answer calendar questions such as day of the year and week number, and some of them also supply
 * values to TOString.
 */
#include "dbengine/sql/lexer/VDBDateFormat.h"

#include <algorithm>
#include <array>

#include "dbengine/core/VDBExcept.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr int32_t kMsgAmPmExpected = 63888;
constexpr int32_t kMsgNilPointer = 64160;

// The index of each text is the numeric value of its TDateFormatType, because the constructor
// casts the index straight to that type. Entries here, the enum and kMaxSizes must therefore keep
// the same order.
const std::array<String, DateFormatTokenTextCount> kTokenTexts = {
    u"YYYY", u"YY", u"YEAR", u"Q",   u"MONTH", u"MON", u"MM", u"M",  u"RM", u"DDD",
    u"DD",   u"DAY", u"DY",  u"DW",  u"D",     u"HH12", u"HH24", u"HH", u"H12", u"H24",
    u"H",    u"NN",  u"N",   u"SS",  u"S",     u"ZZZ", u"Z",    u"AMPM",
};

// The most characters each token type writes (dfText counts its own length).
constexpr std::array<int32_t, DateFormatTokenTextCount> kMaxSizes = {
    4, 2, 4, 1, 9, 3, 2, 2, 4, 3, 2, 12, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 2,
};

const std::array<String, 7> kDayNames = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                         u"Thursday", u"Friday", u"Saturday"};
const std::array<String, 12> kMonthNames = {u"January", u"February", u"March",     u"April",
                                            u"May",     u"June",     u"July",      u"August",
                                            u"September", u"October", u"November", u"December"};
const std::array<String, 12> kRomanMonths = {u"I",  u"II", u"III", u"IV", u"V",  u"VI",
                                             u"VII", u"VIII", u"IX", u"X", u"XI", u"XII"};

// Only ever lengthens: 7 with width 2 gives "07", while a number already wider than the width is
// kept whole.
String Padded(int32_t value, size_t width) {
  String s = platform::IntToStr(value);
  if (s.size() < width) s.insert(0, width - s.size(), u'0');
  return s;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A text of decimal digits as a word; anything else (an empty text too) is a conversion error.
uint16_t DecimalWord(const String& text) {
  uint32_t value = 0;
  bool valid = !text.empty();
  for (char16_t c : text) {
    // The limit is checked after every digit, so value is at most 65535 before the next
    // multiplication and cannot overflow 32 bits.
    if (!IsDigit(c) || (value = value * 10 + (c - u'0')) > 0xFFFF) {
      valid = false;
      break;
    }
  }
  if (!valid) throw platform::EConvertError(u"'" + text + u"' is not a valid integer value");
  return static_cast<uint16_t>(value);
}

// The reading position (1-based) moved on by count characters, never further than one past the end.
void Skip(int32_t& start, size_t count, const String& str) {
  const int64_t end = static_cast<int64_t>(str.size()) + 1;
  // The sum is done in 64 bits and capped at one past the end, so a count larger than the
  // remaining input leaves the position at the end.
  start = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(start, 1) + static_cast<int64_t>(count), end));
}

// Exactly count characters (fewer at the end of the input) read as a decimal number.
uint16_t ReadFixed(const String& str, int32_t& start, size_t count) {
  const String text = platform::Copy(str, start, static_cast<int64_t>(count));
  Skip(start, count, str);
  return DecimalWord(text);
}

}  // namespace

const String& GetDateFormatTypeText(TDateFormatType type) {
  static const String kNone;
  // Both branches yield a reference to static storage, so the result stays valid after the call. A
  // type beyond the table gets the empty string.
  return type < DateFormatTokenTextCount ? kTokenTexts[type] : kNone;
}

int32_t GetMaxDateFormatTokenLength() {
  // Computed on the first call and then kept. With the present table it is 5, from MONTH.
  static const int32_t longest = static_cast<int32_t>(
      std::max_element(kTokenTexts.begin(), kTokenTexts.end(), [](const String& a, const String& b) {
        return a.size() < b.size();
      })->size());
  return longest;
}

const String& GetEnglishDayName(int32_t dayOfWeek) {
  static const String kNone;
  // Day 1 is Sunday, the numbering DayOfWeek must deliver; DayOfTheWeek counts from Monday and
  // would give the wrong name here. Numbers outside 1 to 7 give an empty string.
  return dayOfWeek >= 1 && dayOfWeek <= 7 ? kDayNames[static_cast<size_t>(dayOfWeek - 1)] : kNone;
}

const String& GetEnglishMonthName(int32_t month) {
  static const String kNone;
  return month >= 1 && month <= 12 ? kMonthNames[static_cast<size_t>(month - 1)] : kNone;
}

// ---- TDateFormater ----------------------------------------------------------------------------------

TDateFormater::TDateFormater(const String& dateFormat) {
  const String& f = dateFormat;
  size_t textStart = 0;
  size_t i = 0;
  // Stores the literal run from textStart up to end as one dfText token. An empty run adds
  // nothing, so adjacent tokens such as YYYYMM have no text token between them.
  auto closeText = [&](size_t end) {
    if (end > textStart) FDateFormat.push_back({dfText, f.substr(textStart, end - textStart)});
  };
  const size_t maxLength = static_cast<size_t>(GetMaxDateFormatTokenLength());
  while (i < f.size()) {
    const char16_t c = f[i];
    // Quoted text is taken literally, without its quotes, so letters in it are not read as tokens.
    // Only the same quote character closes it, which lets "o'clock" stand in double quotes; if it
    // is never closed, the text runs to the end of the format.
    if (c == u'\'' || c == u'"') {
      closeText(i);
      const size_t close = f.find(c, i + 1);
      const size_t end = close == String::npos ? f.size() : close;
      FDateFormat.push_back({dfText, f.substr(i + 1, end - i - 1)});
      i = close == String::npos ? f.size() : close + 1;
      textStart = i;
      continue;
    }
    bool matched = false;
    // Longest candidates come first, so MONTH is not taken as MON or M. Matching ignores case, and
    // a single letter counts too: an unquoted "Date" yields a dfD token followed by the text
    // "ate".
    for (size_t n = std::min(maxLength, f.size() - i); n >= 1 && !matched; --n) {
      const String upper = platform::UpperCase(std::u16string_view(f).substr(i, n));
      for (int32_t t = 0; t < DateFormatTokenTextCount; ++t) {
        if (upper == kTokenTexts[static_cast<size_t>(t)]) {
          closeText(i);
          // The token keeps its spelling as typed in the format, not the upper-case form used for
          // matching.
          FDateFormat.push_back({static_cast<TDateFormatType>(t), f.substr(i, n)});
          i += n;
          textStart = i;
          matched = true;
          break;
        }
      }
    }
    // The character stays in the open literal run, which is stored when the next token, quote or
    // the end of the format is reached.
    if (!matched) ++i;
  }
  closeText(f.size());
}

String TDateFormater::TOString(TDateTime dt) const {
  const platform::DateParts p = platform::DecodeDateTime(dt);
  const int32_t hour12 = p.hour % 12;
  String out;
  for (const TDateFormatToken& t : FDateFormat) {
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR: out += Padded(p.year, 4); break;
      case dfYY: out += Padded(p.year % 100, 2); break;
      // Months 1 to 3 give 1 and, for example, month 5 gives (5 - 1) / 3 + 1 = 2. A month of 0 is
      // written as 0.
      case dfQ: out += platform::IntToStr(p.month >= 1 ? (p.month - 1) / 3 + 1 : 0); break;
      case dfMONTH: out += GetEnglishMonthName(p.month); break;
      case dfMON: out += GetEnglishMonthName(p.month).substr(0, 3); break;
      case dfMM: out += Padded(p.month, 2); break;
      case dfM: out += platform::IntToStr(p.month); break;
      case dfRM:
        if (p.month >= 1 && p.month <= 12) out += kRomanMonths[static_cast<size_t>(p.month - 1)];
        break;
      case dfDDD: out += platform::IntToStr(DayOfTheYear(dt)); break;
      case dfDD: out += Padded(p.day, 2); break;
      case dfD: out += platform::IntToStr(p.day); break;
      case dfDAY: out += GetEnglishDayName(DayOfWeek(dt)); break;
      case dfDY: out += GetEnglishDayName(DayOfWeek(dt)).substr(0, 3); break;
      case dfDW: out += platform::IntToStr(DayOfTheWeek(dt)); break;
      case dfHH12:
      case dfHH: out += Padded(hour12, 2); break;
      case dfHH24: out += Padded(p.hour, 2); break;
      case dfH12:
      case dfH: out += platform::IntToStr(hour12); break;
      case dfH24: out += platform::IntToStr(p.hour); break;
      case dfNN: out += Padded(p.minute, 2); break;
      case dfN: out += platform::IntToStr(p.minute); break;
      case dfSS: out += Padded(p.second, 2); break;
      case dfS: out += platform::IntToStr(p.second); break;
      case dfZZZ: out += Padded(p.msec, 3); break;
      case dfZ: out += platform::IntToStr(p.msec); break;
      case dfAMPM: out += p.hour >= 12 ? u"PM" : u"AM"; break;
      case dfText: out += t.Text; break;
    }
  }
  return out;
}

TDateTime TDateFormater::ToDate(const String& str) const {
  // Fields with no token in the format stay 0. If two tokens set the same field, the later one
  // wins.
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  int32_t start = 1;
  for (const TDateFormatToken& t : FDateFormat) {
    switch (t.TokenType) {
      case dfYYYY:
      case dfYEAR: year = ReadFixed(str, start, 4); break;
      case dfYY: {
        const uint16_t yy = ReadFixed(str, start, 2);
        // Two-digit years fall between 1930 and 2029: 29 becomes 2029 and 30 becomes 1930.
        year = static_cast<uint16_t>(yy < 30 ? 2000 + yy : 1900 + yy);
        break;
      }
      case dfQ: {
        const uint16_t quarter = ReadFixed(str, start, 1);
        // Quarter 0 gives no valid month; month 0 would silently drop the date instead.
        month = quarter >= 1 ? static_cast<uint16_t>((quarter - 1) * 3 + 1) : 13;
        break;
      }
      case dfMM:
      case dfM: ConvertStrToWord(2, str, start, month); break;
      case dfRM: ConvertRMToWord(str, start, month); break;
      case dfDD:
      case dfD: ConvertStrToWord(2, str, start, day); break;
      case dfHH12:
      case dfHH24:
      case dfHH:
      case dfH12:
      case dfH24:
      case dfH: ConvertStrToWord(2, str, start, hour); break;
      case dfNN:
      case dfN: ConvertStrToWord(2, str, start, minute); break;
      case dfSS:
      case dfS: ConvertStrToWord(2, str, start, second); break;
      case dfZZZ:
      case dfZ: ConvertStrToWord(3, str, start, msec); break;
      case dfAMPM: {
        const String word = platform::Copy(str, start, 2);
        Skip(start, 2, str);
        const String upper = platform::UpperCase(word);
        if (upper == u"PM")
          hour = static_cast<uint16_t>(hour + 12);
        else if (upper != u"AM")
          RaiseVDBError(30129, kMsgAmPmExpected, {word});
        break;
      }
      case dfMONTH:
      case dfMON:
      case dfDDD:
      case dfDAY:
      case dfDY:
      case dfDW:
      // Literal text is passed over by length and not compared, so a "-" in the format also
      // accepts a "/" in the input.
      case dfText: Skip(start, t.Text.size(), str); break;
    }
  }
  // A date needs all three parts. If one is 0, as with a format holding only hours and minutes,
  // the date part is 0 and the result carries just the time of day.
  const TDateTime date = (year == 0 || month == 0 || day == 0) ? 0.0 : platform::EncodeDate(year, month, day);
  const TDateTime time = platform::EncodeTime(hour, minute, second, msec);
  // Before 1899-12-30 the value is negative and its time of day counts away from zero.
  return date < 0 ? date - time : date + time;
}

int32_t TDateFormater::GetStringMaxSize() const {
  int64_t size = 0;
  for (const TDateFormatToken& t : FDateFormat)
    size += t.TokenType == dfText ? static_cast<int64_t>(t.Text.size()) : kMaxSizes[t.TokenType];
  // The total is summed in 64 bits and capped, so a huge format cannot wrap to a negative size.
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

void TDateFormater::Assign(const TDateFormater* source) {
  if (source == nullptr) RaiseVDBError(12200, kMsgNilPointer);
  if (source != this) FDateFormat = source->FDateFormat;
}

String TDateFormater::DebugGetTokenList() const {
  String out;
  for (size_t i = 0; i < FDateFormat.size(); ++i) {
    const TDateFormatToken& t = FDateFormat[i];
    // Lines are numbered from 1 and look like 1 <dfYYYY> = 'yyyy', where the quoted part is the
    // spelling used in the format.
    out += platform::IntToStr(static_cast<int64_t>(i) + 1) + u" <df" +
           (t.TokenType == dfText ? String(u"Text") : GetDateFormatTypeText(t.TokenType)) + u"> = '" + t.Text +
           u"'\r\n";
  }
  return out;
}

void TDateFormater::ConvertStrToWord(int32_t maxSigns, const String& str, int32_t& start, uint16_t& w) {
  // Nothing at the position (the end of the input) is not a number; it is never read past.
  if (start < 1 || static_cast<size_t>(start) > str.size())
    throw platform::EConvertError(u"'' is not a valid integer value");
  size_t i = static_cast<size_t>(start) - 1;
  // The first character is taken whatever it is, so a non-digit reaches DecimalWord and raises the
  // conversion error. Further characters are added only while they are digits and maxSigns is not
  // reached: with a limit of 2, "5/12" gives 5 and leaves the position on the slash.
  String taken(1, str[i++]);
  while (i < str.size() && static_cast<int32_t>(taken.size()) < maxSigns && IsDigit(str[i])) taken += str[i++];
  start = static_cast<int32_t>(i) + 1;
  w = DecimalWord(taken);
}

void TDateFormater::ConvertRMToWord(const String& str, int32_t& start, uint16_t& w) {
  // Four characters are enough, since VIII is the longest numeral.
  const String rest = start >= 1 ? platform::UpperCase(platform::Copy(str, start, 4)) : String();
  size_t best = 0;
  for (size_t m = 0; m < kRomanMonths.size(); ++m) {
    const String& numeral = kRomanMonths[m];
    // Several numerals can be prefixes of the same input, and the longest must win: "VIII" also
    // starts with V, VI and VII, yet gives 8. best holds the month number, with 0 meaning no match
    // so far.
    if (rest.compare(0, numeral.size(), numeral) == 0 && (best == 0 || numeral.size() > kRomanMonths[best - 1].size()))
      best = m + 1;
  }
  if (best == 0) throw platform::EConvertError(u"'" + rest + u"' is not a valid roman month numeral");
  Skip(start, kRomanMonths[best - 1].size(), str);
  w = static_cast<uint16_t>(best);
}

// ---- Calendar routines --------------------------------------------------------------------------------

int32_t YearOf(TDateTime dt) { return platform::DecodeDateTime(dt).year; }
int32_t MonthOf(TDateTime dt) { return platform::DecodeDateTime(dt).month; }
int32_t HourOf(TDateTime dt) { return platform::DecodeDateTime(dt).hour; }

TDateTime StartOfTheYear(TDateTime dt) {
  const int32_t year = YearOf(dt);
  return year == 0 ? 0.0 : platform::EncodeDate(year, 1, 1);
}

int32_t DayOfTheYear(TDateTime dt) {
  const platform::DateParts p = platform::DecodeDateTime(dt);
  // Year 0 marks a value without a date, and the result is then 0 instead of a day from 1 upwards.
  if (p.year == 0) return 0;
  // Both dates are encoded without a time of day, so the difference is a whole number of days. For
  // 1 February it is 31, giving day 32.
  return static_cast<int32_t>(platform::EncodeDate(p.year, p.month, p.day) - platform::EncodeDate(p.year, 1, 1)) + 1;
}

int32_t DayOfTheWeek(TDateTime dt) { return platform::DayOfTheWeek(dt); }
int32_t DayOfWeek(TDateTime dt) { return platform::DayOfWeek(dt); }

// The year returned is the one the ISO week belongs to, which can differ from the calendar year
// near January 1: 2021-01-01 lies in week 53 of 2020.
void DecodeISOWeek(TDateTime dt, uint16_t& year, uint16_t& week, uint16_t& dayOfWeek) {
  int isoYear = 0;
  week = static_cast<uint16_t>(platform::WeekOfTheYear(dt, isoYear));
  year = static_cast<uint16_t>(isoYear);
  dayOfWeek = static_cast<uint16_t>(platform::DayOfTheWeek(dt));
}

int32_t ISOWeekOf(TDateTime dt) { return platform::WeekOfTheYear(dt); }

// Unlike ISOWeekOf, week 1 here starts on January 1 whatever its weekday, and each later week
// starts on a Monday.
int32_t WeekOfTheYear(TDateTime dt) {
  const int32_t day = DayOfTheYear(dt);
  if (day == 0) return 0;
  const int32_t firstWeekday = platform::DayOfTheWeek(StartOfTheYear(dt));  // Monday 1
  // Adding firstWeekday - 1 counts the days missing from the first week. If January 1 is a
  // Wednesday (3), January 5 gives (4 + 2) / 7 + 1 = 1 and January 6, a Monday, gives (5 + 2) / 7
  // + 1 = 2.
  return (day - 1 + firstWeekday - 1) / 7 + 1;
}

}  // namespace vdb
