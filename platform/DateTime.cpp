/*
 * Converts between TDateTime values and calendar fields by way of a day number that counts
 * 0001-01-01 as 1. Encoding checks the fields, takes DayNumber and subtracts kDateDelta; decoding
 * adds it again and goes through FromDayNumber. The weekday, ISO week and formatting functions
 * start from DecodeDateTime, so they see values off the calendar as zero fields and must handle
 * these before they index a table. On days before 1899-12-30 the time of day is subtracted from
 * the negative day, not added.
 */
#include "platform/DateTime.h"

#include <cmath>
#include <ctime>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {

namespace {

const char* const kShortMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonth[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDay[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Day number with 0001-01-01 = 1.
int64_t DayNumber(int y, int m, int d) {
  // Days before each month in a common year; m must be 1 to 12.
  static const int kCum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t yy = y - 1;
  // The divisions count the leap days of the completed years only. For 1899-12-30, yy is 1898:
  // 692770 + 474 - 18 + 4 + 334 + 30 = 693594, which is kDateDelta.
  int64_t n = yy * 365 + yy / 4 - yy / 100 + yy / 400 + kCum[m - 1] + d;
  // The current year's own leap day counts only from March on.
  if (m > 2 && IsLeapYear(y)) ++n;
  return n;
}

// Takes whole cycles of 400, 100, 4 and 1 years off a zero-based day count, then walks the months
// with what remains. n must be at least 1.
void FromDayNumber(int64_t n, int& y, int& m, int& d) {
  // n: 1 = 0001-01-01
  int64_t t = n - 1;
  int64_t y400 = t / 146097; t %= 146097;
  // The last day of a 400-year cycle would divide to a fifth century. With t = 146096 the quotient
  // 4 becomes 3, and the year step below is held at 3 likewise, which gives 31 December of year
  // 400 rather than a day in year 401.
  int64_t y100 = t / 36524; if (y100 == 4) y100 = 3; t -= y100 * 36524;
  int64_t y4 = t / 1461; t %= 1461;
  int64_t y1 = t / 365; if (y1 == 4) y1 = 3; t -= y1 * 365;
  y = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  m = 1;
  while (true) {
    int dim = DaysInAMonth(y, m);
    if (t < dim) break;
    t -= dim;
    ++m;
  }
  d = static_cast<int>(t + 1);
}

void Append(String& out, const char* s) { out += Utf8ToUtf16(s); }
void AppendNum(String& out, int v, int width) {
  // Pads with zeros on the left up to width; a longer number is written whole, never cut.
  String s = IntToStr(v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), u'0');
  out += s;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + ((month == 2 && IsLeapYear(year)) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  // The month is checked before DayNumber uses it as a table index. On failure out is left as it
  // was.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
    return false;
  out = static_cast<double>(DayNumber(year, month, day) - kDateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000)
    return false;
  // The result is a fraction of a day below 1, since 24:00 and second 60 are refused above.
  out = (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / kMSecsPerDay;
  return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& out) {
  TDateTime d, t;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
  // Before the epoch the time counts away from zero: 1899-12-29 06:00 is day -1 and a quarter,
  // stored as -1.25.
  out = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, r))
    throw EConvertError("Invalid argument to date encode");
  return r;
}

DateParts DecodeDateTime(TDateTime dt) {
  DateParts p;
  // Values that are not numbers or lie outside 0001-01-01 .. 9999-12-31 (outside input can hold
  // anything) decode to all-zero fields, as Delphi decodes days before year 1.
  if (!std::isfinite(dt) || dt < -kDateDelta - 1 || dt >= 2958466.0) return p;
  // Work in whole milliseconds, rounding as Delphi's DateTimeToTimeStamp does.
  double whole = std::trunc(dt);
  // The absolute value keeps the time of day positive for negative dates, the reverse of the
  // subtraction in TryEncodeDateTime.
  double frac = std::fabs(dt - whole);
  int64_t ms = static_cast<int64_t>(std::llround(frac * kMSecsPerDay));
  int64_t day = static_cast<int64_t>(whole);
  if (ms >= 86400000) {  // rounding carried into the next day
    ms -= 86400000;
    // The carry moves away from zero, in line with the sign rule: -0.9999999999 has day 0 and a
    // full day of milliseconds, and becomes day -1 at 00:00.
    day += dt >= 0 ? 1 : -1;
  }
  // The carry can leave the calendar after the first check has passed. A value less than half a
  // millisecond before 10000-01-01 reaches day number 3652060 here and gives zero fields.
  if (day + kDateDelta < 1 || day + kDateDelta > 3652059) return DateParts();
  FromDayNumber(day + kDateDelta, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  DateParts p = DecodeDateTime(dt);
  year = p.year;
  month = p.month;
  day = p.day;
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  DateParts p = DecodeDateTime(dt);
  hour = p.hour;
  min = p.minute;
  sec = p.second;
  msec = p.msec;
}

int DayOfWeek(TDateTime dt) {
  DateParts p = DecodeDateTime(dt);
  if (p.year == 0) return 0;  // outside the calendar
  int64_t n = DayNumber(p.year, p.month, p.day);  // day 1 (0001-01-01) was a Monday
  // Day number 1 gives 2 for Monday, and day 7 gives 1 for Sunday.
  return static_cast<int>(n % 7) + 1;
}

int DayOfTheWeek(TDateTime dt) {
  int d = DayOfWeek(dt);
  // Moves Sunday from 1 to 7 and the other days down by one, while 0 for a value off the calendar
  // stays 0.
  return d <= 1 ? (d == 1 ? 7 : 0) : d - 1;
}

int WeekOfTheYear(TDateTime dt, int& isoYear) {
  DateParts p = DecodeDateTime(dt);
  if (p.year == 0) {  // outside the calendar
    isoYear = 0;
    return 0;
  }
  int64_t n = DayNumber(p.year, p.month, p.day);
  int dow = static_cast<int>((n - 1) % 7) + 1;  // 1 = Monday
  // An ISO week belongs to the year that holds its Thursday. 2016-01-01 is a Friday, so its
  // Thursday is 2015-12-31; that lies 364 days after 1 January 2015, and 364 / 7 + 1 gives week 53
  // of 2015.
  int64_t thursday = n + (4 - dow);
  int ty, tm, td;
  FromDayNumber(thursday, ty, tm, td);
  isoYear = ty;
  return static_cast<int>((thursday - DayNumber(ty, 1, 1)) / 7 + 1);
}

int WeekOfTheYear(TDateTime dt) {
  int y;
  return WeekOfTheYear(dt, y);
}

// Truncation goes towards zero, so -1.25 gives day -1, the same day that DecodeDateTime finds.
TDateTime DateOf(TDateTime dt) { return std::trunc(dt); }
TDateTime TimeOf(TDateTime dt) { return std::fabs(dt - std::trunc(dt)); }

// Walks the pattern once with i. Each case counts its run of equal letters, writes the field in
// the form that the run length selects and moves i past the run; other characters are copied.
String FormatDateTime(std::u16string_view f, TDateTime dt) {
  DateParts p = DecodeDateTime(dt);
  int dow = DayOfWeek(dt);
  String out;
  auto startsWith = [&](size_t at, std::u16string_view token) {
    // The position must not lie past the end of the pattern, or the unsigned subtraction would
    // wrap around.
    return f.size() - at >= token.size() && SameText(f.substr(at, token.size()), token);
  };
  // Delphi's rule: an hour uses the 12-hour clock when the first 'a' after it (outside quotes, and
  // before any further 'h') starts am/pm, a/p or ampm.
  auto twelveHourAfter = [&](size_t at) {
    bool quoted = false;
    for (size_t k = at; k < f.size(); ++k) {
      char16_t ch = f[k];
      if (ch == u'\'' || ch == u'"') quoted = !quoted;
      else if (quoted) continue;
      else if (ch == u'h' || ch == u'H') return false;
      else if (ch == u'a' || ch == u'A') return startsWith(k, u"am/pm") || startsWith(k, u"a/p") || startsWith(k, u"ampm");
    }
    return false;
  };
  auto appendName = [&](const char* const* names, int index, int count) {
    // Index 0, which a value off the calendar gives, writes nothing instead of reading before the
    // table.
    if (index >= 1 && index <= count) Append(out, names[index - 1]);
  };
  size_t i = 0;
  // 'm' right after an hour (only non-letters between them) means minutes.
  bool lastWasHour = false;
  // Length of the run of ch at i, in either case; ch must be a lower-case letter because setting
  // bit 0x20 folds the pattern's letters to lower case.
  auto count = [&](char16_t ch) {
    size_t n = 0;
    while (i + n < f.size() && (f[i + n] | 0x20) == ch) ++n;
    return n;
  };
  while (i < f.size()) {
    char16_t c = f[i];
    char16_t lc = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (c == u'\'' || c == u'"') {
      size_t e = f.find(c, i + 1);
      // An unclosed quote takes the rest of the pattern as literal text.
      if (e == std::u16string_view::npos) e = f.size();
      out += f.substr(i + 1, e - i - 1);
      i = e + 1;
      // Skips the reset at the end of the loop, so quoted text does not end an hour: for 14:05 the
      // pattern h'h'm gives 14h5.
      continue;
    }
    switch (lc) {
      case u'y': {
        size_t n = count(u'y');
        if (n <= 2) AppendNum(out, p.year % 100, 2);
        else AppendNum(out, p.year, 4);
        i += n;
        break;
      }
      case u'm': {
        size_t n = count(u'm');
        // After an hour even mmm or mmmm means minutes, in two digits.
        if (lastWasHour) {
          AppendNum(out, p.minute, n >= 2 ? 2 : 1);
        } else if (n == 1) {
          AppendNum(out, p.month, 1);
        } else if (n == 2) {
          AppendNum(out, p.month, 2);
        } else if (n == 3) {
          appendName(kShortMonth, p.month, 12);
        } else {
          appendName(kLongMonth, p.month, 12);
        }
        i += n;
        // Only the first run of m after an hour is minutes; the next one is the month again.
        lastWasHour = false;
        continue;
      }
      case u'd': {
        size_t n = count(u'd');
        if (n <= 2) AppendNum(out, p.day, static_cast<int>(n));
        else if (n == 3) appendName(kShortDay, dow, 7);
        else if (n == 4) appendName(kLongDay, dow, 7);
        else if (n == 5) { AppendNum(out, p.year, 4); out += u'-'; AppendNum(out, p.month, 2); out += u'-'; AppendNum(out, p.day, 2); }
        else { appendName(kLongDay, dow, 7); out += u", "; appendName(kLongMonth, p.month, 12); out += u' '; AppendNum(out, p.day, 1); out += u", "; AppendNum(out, p.year, 4); }
        i += n;
        break;
      }
      case u'h': {
        size_t n = count(u'h');
        int h = p.hour;
        // Hours 0 and 12 are both written as 12, so 00:45 becomes 12:45 and 14:05 becomes 2:05.
        if (twelveHourAfter(i + n)) { h %= 12; if (h == 0) h = 12; }
        AppendNum(out, h, n >= 2 ? 2 : 1);
        i += n;
        lastWasHour = true;
        continue;
      }
      case u'n': {
        size_t n = count(u'n');
        AppendNum(out, p.minute, n >= 2 ? 2 : 1);
        i += n;
        break;
      }
      case u's': {
        size_t n = count(u's');
        AppendNum(out, p.second, n >= 2 ? 2 : 1);
        i += n;
        break;
      }
      case u'z': {
        size_t n = count(u'z');
        // Only three or more letters pad the number: 7 ms is 7 for z and 007 for zzz.
        AppendNum(out, p.msec, n >= 3 ? 3 : 1);
        i += n;
        break;
      }
      case u't': {
        size_t n = count(u't');
        AppendNum(out, p.hour, 2); out += u':'; AppendNum(out, p.minute, 2);
        if (n >= 2) { out += u':'; AppendNum(out, p.second, 2); }
        i += n;
        break;
      }
      case u'c': {
        // The fixed pattern holds no c, so the call goes one level deep.
        out += FormatDateTime(u"yyyy-mm-dd hh:nn:ss", dt);
        ++i;
        break;
      }
      case u'a': {
        // The marker is written in the pattern's own letters: "Am/Pm" gives "Am" or "Pm".
        if (startsWith(i, u"am/pm")) {
          out += f.substr(p.hour < 12 ? i : i + 3, 2);
          i += 5;
        } else if (startsWith(i, u"a/p")) {
          out += f[p.hour < 12 ? i : i + 2];
          i += 3;
        } else if (startsWith(i, u"ampm")) {
          out += p.hour < 12 ? u"AM" : u"PM";
          i += 4;
        } else {
          out += c;
          ++i;
        }
        break;
      }
      default:
        out += c;
        ++i;
        break;
    }
    // Another field ends the reach of an hour, so in "hh dd.mm" the mm is the month. Separators
    // and digits leave it in force.
    if (lc >= u'a' && lc <= u'z' && lc != u'h') lastWasHour = false;
  }
  return out;
}

TDateTime UnixToLocalDateTime(int64_t unixSeconds, int32_t msec) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm lt;
  localtime_r(&t, &lt);
  // The system counts years from 1900 and months from 0. A leap second, reported as 60, is held at
  // 59 because the encoder would throw on it.
  return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                        lt.tm_sec > 59 ? 59 : lt.tm_sec, msec);
}

int64_t LocalDateTimeToUnix(TDateTime dt) {
  DateParts p = DecodeDateTime(dt);
  struct tm lt = {};
  lt.tm_year = p.year - 1900;
  lt.tm_mon = p.month - 1;
  lt.tm_mday = p.day;
  lt.tm_hour = p.hour;
  lt.tm_min = p.minute;
  lt.tm_sec = p.second;
  // A negative value lets mktime find out whether daylight saving time applies on that date.
  // Milliseconds are dropped.
  lt.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&lt));
}

}  // namespace platform
