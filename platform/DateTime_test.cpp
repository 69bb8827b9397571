#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {
namespace {

TEST(DateTimeTest, EncodeKnownDays) {
  // Reference day numbers: Python's date(y,m,d).toordinal() - 693594.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2015, 8, 3), 42219.0);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
  TDateTime d;
  EXPECT_FALSE(TryEncodeDate(2015, 13, 1, d));
  EXPECT_FALSE(TryEncodeDate(2015, 2, 29, d));
  EXPECT_TRUE(TryEncodeDate(2016, 2, 29, d));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, d));
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
}

TEST(DateTimeTest, DecodeRoundTripsIncludingNegativeDays) {
  for (TDateTime base : {EncodeDate(2015, 8, 3), EncodeDate(1850, 3, 1)}) {
    TDateTime dt = EncodeDateTime(2015, 8, 3, 12, 30, 45, 250);
    DateParts p = DecodeDateTime(dt);
    EXPECT_EQ(p.year, 2015);
    EXPECT_EQ(p.msec, 250);
    int y, m, dd;
    DecodeDate(base, y, m, dd);
    EXPECT_EQ(EncodeDate(y, m, dd), base);
  }
  DateParts p = DecodeDateTime(EncodeDateTime(1850, 3, 1, 6, 0, 0, 0));
  EXPECT_EQ(p.day, 1);
  EXPECT_EQ(p.hour, 6);
}

TEST(DateTimeTest, IsoWeeksMatchPython) {
  // (date, iso year, iso week) from Python's date.isocalendar().
  struct Case {
    int y, m, d, iy, w;
  } cases[] = {{2016, 1, 1, 2015, 53}, {2015, 8, 2, 2015, 31}, {2015, 8, 3, 2015, 32},
               {2014, 12, 29, 2015, 1}, {2021, 1, 3, 2020, 53}, {2008, 12, 29, 2009, 1}};
  for (const auto& c : cases) {
    int iy;
    EXPECT_EQ(WeekOfTheYear(EncodeDate(c.y, c.m, c.d), iy), c.w);
    EXPECT_EQ(iy, c.iy);
  }
  EXPECT_EQ(DayOfWeek(EncodeDate(2015, 8, 9)), 1);  // Sunday
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2015, 8, 9)), 7);
}

TEST(DateTimeTest, FormatPatterns) {
  TDateTime dt = EncodeDateTime(2015, 8, 3, 14, 5, 9, 7);
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", dt), String(u"2015-08-03 14:05:09.007"));
  EXPECT_EQ(FormatDateTime(u"d.m.yy h:mm", dt), String(u"3.8.15 14:05"));
  EXPECT_EQ(FormatDateTime(u"ddd, mmmm 'at' hh am/pm", dt), String(u"Mon, August at 02 pm"));
}

// Decoding rounds the whole value to milliseconds and carries into the day, with negative values
// keeping a positive time of day; expected fields from Python's datetime.
TEST(DateTimeTest, FormatDecodesAtMillisecondBoundaries) {
  struct Case {
    TDateTime value;
    const char16_t* expected;
  };
  const Case cases[] = {
      {-1.25, u"1899-12-29 06:00:00.000 Fri"},
      {-0.9999999999, u"1899-12-29 00:00:00.000 Fri"},
      {1.9999999999, u"1900-01-01 00:00:00.000 Mon"},
      {42219.99999999, u"2015-08-03 23:59:59.999 Mon"},
      {-693593.5, u"0001-01-01 12:00:00.000 Mon"},
      {2958465.9999, u"9999-12-31 23:59:51.360 Fri"},
      {-36522.75, u"1800-01-01 18:00:00.000 Wed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz ddd", c.value), String(c.expected)) << c.value;
}

TEST(DateTimeTest, FormatPatternRules) {
  TDateTime pm = EncodeDateTime(2015, 8, 3, 14, 5, 9, 7);
  TDateTime am = EncodeDateTime(2015, 8, 3, 0, 45, 0, 0);
  struct Case {
    const char16_t* pattern;
    TDateTime value;
    const char16_t* expected;
  };
  const Case cases[] = {
      // 'm' after an hour is minutes whatever non-letters stand between them
      {u"hh.mm", pm, u"14.05"},
      {u"h'h'm", pm, u"14h5"},
      {u"hh:mmm", pm, u"14:05"},
      {u"hh dd.mm", pm, u"14 03.08"},
      {u"mhhyyyyddmmnns", pm, u"81420150308059"},
      // am/pm in the pattern's own letters; the 12-hour clock only for an hour before the marker
      {u"h:nn am/pm", pm, u"2:05 pm"},
      {u"h:nn AM/PM", am, u"12:45 AM"},
      {u"h:nn Am/pM", pm, u"2:05 pM"},
      {u"hh a/p", pm, u"02 p"},
      {u"hh A/P", am, u"12 A"},
      {u"h ampm", pm, u"2 PM"},
      {u"am/pm hh", pm, u"pm 14"},
      {u"hh 'a/p'", pm, u"14 a/p"},
      {u"hh 'at' nn am/pm", pm, u"02 at 05 pm"},
      {u"hh \"Uhr\" nn", pm, u"14 Uhr 05"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.pattern, c.value), String(c.expected)) << Utf16ToUtf8(c.pattern);
}

// Stored dates are outside input: values off the calendar decode to zero fields and never index
// past the name tables.
TEST(DateTimeTest, ValuesOffTheCalendarDecodeToZeros) {
  const TDateTime bad[] = {-700000.0, 1e300, -1e300, 3e6, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()};
  for (TDateTime v : bad) {
    DateParts p = DecodeDateTime(v);
    EXPECT_EQ(p.year, 0) << v;
    EXPECT_EQ(p.month, 0) << v;
    EXPECT_EQ(p.day, 0) << v;
    EXPECT_EQ(DayOfWeek(v), 0) << v;
    EXPECT_EQ(DayOfTheWeek(v), 0) << v;
    EXPECT_EQ(WeekOfTheYear(v), 0) << v;
    EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd ddd mmm dddd mmmm dddddd", v), String(u"0000-00-00     ,  0, 0000")) << v;
  }
  EXPECT_EQ(DecodeDateTime(-693593.0).year, 1);
  EXPECT_EQ(DecodeDateTime(2958465.5).year, 9999);
}

// Unix seconds and the local time Python's zoneinfo gives for them in Europe/Berlin, across both
// daylight-saving changes of 2024.
TEST(DateTimeTest, LocalTimeFollowsTheTimeZone) {
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  struct Case {
    int64_t unix;
    int y, mo, d, h, mi, s;
  };
  const Case cases[] = {
      {0, 1970, 1, 1, 1, 0, 0},
      {1700000000, 2023, 11, 14, 23, 13, 20},
      {1711846799, 2024, 3, 31, 1, 59, 59},   // last second of winter time
      {1711846800, 2024, 3, 31, 3, 0, 0},     // first second of summer time
      {1729990800, 2024, 10, 27, 2, 0, 0},    // second 02:00 (winter time again)
  };
  for (const Case& c : cases) {
    const TDateTime local = UnixToLocalDateTime(c.unix, 250);
    EXPECT_EQ(local, EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, 250)) << c.unix;
  }
  // Unambiguous local times convert back to the same second.
  for (const Case& c : {cases[0], cases[1], cases[2], cases[3]}) {
    EXPECT_EQ(LocalDateTimeToUnix(EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, 0)), c.unix) << c.unix;
  }
  if (saved) setenv("TZ", saved->c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace platform
