#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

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

}  // namespace
}  // namespace platform
