/*
 * Checks the date formatter and the calendar routines against tables of cases. A table row holds a
 * format and what it must give, and a loop builds a TDateFormater from the format and compares its
 * tokens, its written text or the value it reads back. The last test takes its expected values
 * from the output of a Python script and sends one value for each day through writing and reading
 * again.
 */
#include "dbengine/sql/lexer/VDBDateFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/sql/lexer/VDBSqlTestUtil.h"
#include "platform/DateTime.h"
#include "platform/Text.h"

namespace vdb {
namespace {

using platform::EncodeDate;
using platform::EncodeDateTime;

std::string Utf8(const String& s) { return platform::Utf16ToUtf8(s); }

// Token type and token text are both compared, because the text keeps the spelling of the format:
// yyyy stays in lower case. A quoted section stays a token of its own, so 'Date:' followed by a
// blank is two dfText tokens, not one.
TEST(VDBDateFormatTest, FormatTokens) {
  struct TokenCase {
    std::u16string format;
    std::vector<std::pair<TDateFormatType, std::u16string>> tokens;
  };
  const std::vector<TokenCase> cases = {
      {u"", {}},
      {u"yyyy-mm-dd", {{dfYYYY, u"yyyy"}, {dfText, u"-"}, {dfMM, u"mm"}, {dfText, u"-"}, {dfDD, u"dd"}}},
      // Greedy: MONTH over MON, HH24 over HH, DDD over DD; letters in words form tokens.
      {u"MonthMON HH24hh ddd", {{dfMONTH, u"Month"}, {dfMON, u"MON"}, {dfText, u" "}, {dfHH24, u"HH24"},
                                {dfHH, u"hh"}, {dfText, u" "}, {dfDDD, u"ddd"}}},
      {u"Date: DD", {{dfD, u"D"}, {dfText, u"ate: "}, {dfDD, u"DD"}}},
      {u"'Date:' DD", {{dfText, u"Date:"}, {dfText, u" "}, {dfDD, u"DD"}}},
      {u"WW", {{dfText, u"WW"}}},
      // Inside quotes the other quote is literal; an empty section is an empty text; an open one runs
      // to the end.
      {u"\"it's\"''YY'rest", {{dfText, u"it's"}, {dfText, u""}, {dfYY, u"YY"}, {dfText, u"rest"}}},
      {u"H12H24HNNNSSSZZZZAMPMRMQYEARDYDW",
       {{dfH12, u"H12"}, {dfH24, u"H24"}, {dfH, u"H"}, {dfNN, u"NN"}, {dfN, u"N"}, {dfSS, u"SS"}, {dfS, u"S"},
        {dfZZZ, u"ZZZ"}, {dfZ, u"Z"}, {dfAMPM, u"AMPM"}, {dfRM, u"RM"}, {dfQ, u"Q"}, {dfYEAR, u"YEAR"},
        {dfDY, u"DY"}, {dfDW, u"DW"}}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(Utf8(c.format));
    TDateFormater f(c.format);
    ASSERT_EQ(f.GetTokens().size(), c.tokens.size());
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      EXPECT_EQ(f.GetTokens()[i].TokenType, c.tokens[i].first) << i;
      EXPECT_EQ(Utf8(f.GetTokens()[i].Text), Utf8(c.tokens[i].second)) << i;
    }
  }
  EXPECT_EQ(GetMaxDateFormatTokenLength(), 5);
  EXPECT_EQ(Utf8(TDateFormater(u"yyyy-'x'").DebugGetTokenList()),
            "1 <dfYYYY> = 'yyyy'\r\n2 <dfText> = '-'\r\n3 <dfText> = 'x'\r\n");
}

// maxSize is an upper bound summed over the tokens, not the length of the text at hand. For Date:
// DD it is 2 for D, 5 for the text and 2 for DD, so 9, while the third of March fills 8.
TEST(VDBDateFormatTest, WritesValues) {
  const TDateTime march3 = EncodeDateTime(2021, 3, 3, 14, 5, 9, 7);
  struct WriteCase {
    std::u16string format;
    TDateTime value;
    std::u16string text;
    int32_t maxSize;
  };
  // DAY counts 12 characters and MONTH 9, hence 22 for the two with a blank between them. The
  // value -1.25 is day -1, 29 December 1899, with the fraction .25 counted forward from midnight
  // as 06:00.
  const std::vector<WriteCase> cases = {
      {u"", march3, u"", 0},
      {u"YYYY-MM-DD", march3, u"2021-03-03", 10},
      {u"DD.MM.YYYY HH24:NN", march3, u"03.03.2021 14:05", 16},
      {u"HH12:NN AMPM", march3, u"02:05 PM", 8},
      {u"Date: DD", march3, u"3ate: 03", 9},
      {u"'Date:' DD", march3, u"Date: 03", 8},
      {u"WW", march3, u"WW", 2},
      {u"MONTH MON DAY DY DW DDD", march3, u"March Mar Wednesday Wed 3 62", 9 + 3 + 12 + 3 + 2 + 3 + 5},
      {u"H12 H24 H N S Z ZZZ SS YY YEAR M D", march3, u"2 14 2 5 9 7 007 09 21 2021 3 3", 39},
      {u"Q", EncodeDate(2021, 2, 15), u"1", 1},
      {u"Q", EncodeDate(2021, 12, 15), u"4", 1},
      {u"RM RM", EncodeDate(2021, 4, 1), u"IV IV", 9},
      {u"RM", EncodeDate(2021, 8, 1), u"VIII", 4},
      {u"HH12 AMPM", EncodeDateTime(2021, 3, 3, 12, 0, 0, 0), u"00 PM", 5},
      {u"HH AMPM", EncodeDate(2021, 3, 3), u"00 AM", 5},
      {u"YYYY", EncodeDate(33, 1, 1), u"0033", 4},
      {u"MONTH DAY", EncodeDate(2021, 9, 1), u"September Wednesday", 22},
      {u"YYYY-MM-DD HH24:NN", -1.25, u"1899-12-29 06:00", 16},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(Utf8(c.format));
    TDateFormater f(c.format);
    EXPECT_EQ(Utf8(f.TOString(c.value)), Utf8(c.text));
    EXPECT_EQ(f.GetStringMaxSize(), c.maxSize);
    EXPECT_LE(static_cast<int32_t>(f.TOString(c.value).size()), f.GetStringMaxSize());
  }
}

// The format drives the reading: number fields are parsed, while separators and names only move
// the position on, so 1-5-2020 fits D/M/YYYY. Text after the last token is left unread.
TEST(VDBDateFormatTest, ReadsValues) {
  struct ReadCase {
    std::u16string format;
    std::u16string text;
    TDateTime value;
  };
  // PM adds 12 to an hour already read: 00 PM is 0.5, but PM 03 stays 03:00 because the hour comes
  // after it. A quarter stands for its first month, so quarter 2 with day 09 is 9 April. Of the
  // two-digit years, 21 reads as 2021 and 30 as 1930.
  const std::vector<ReadCase> cases = {
      {u"", u"2021-01-01", 0.0},
      {u"YY-MM-DD", u"21-12-31", EncodeDate(2021, 12, 31)},
      {u"YY-MM-DD", u"30-12-31", EncodeDate(1930, 12, 31)},
      {u"HH24:NN", u"12:30", 0.5208333333333334},
      {u"D/M/YYYY", u"1/5/2020", EncodeDate(2020, 5, 1)},
      {u"D/M/YYYY", u"1-5-2020", EncodeDate(2020, 5, 1)},
      {u"DD/MM/YYYY", u"01/05/2020", EncodeDate(2020, 5, 1)},
      {u"RM-YYYY-DD", u"IV-2020-05", EncodeDate(2020, 4, 5)},
      {u"RM-YYYY-DD", u"ix-2020-05", EncodeDate(2020, 9, 5)},
      {u"RM-YYYY-DD", u"XII-2020-05", EncodeDate(2020, 12, 5)},
      {u"RM-YYYY-DD", u"VIII-2020-05", EncodeDate(2020, 8, 5)},
      {u"HH12 AMPM", u"00 PM", 0.5},
      {u"HH12:NN AMPM", u"02:05 pm", EncodeDateTime(1899, 12, 30, 14, 5, 0, 0)},
      {u"AMPM HH", u"PM 03", EncodeDateTime(1899, 12, 30, 3, 0, 0, 0)},
      // Without a day the date falls back to 30 December 1899.
      {u"Q/YYYY", u"2/2020", 0.0},
      {u"Q/YYYY/DD", u"2/2020/09", EncodeDate(2020, 4, 9)},
      {u"YYYY-MM-DD HH24:NN:SS.ZZZ", u"2021-03-03 14:05:09.007", EncodeDateTime(2021, 3, 3, 14, 5, 9, 7)},
      {u"YYYY-MM-DD'T'HH24:NN", u"2021-03-03T14:05 and more", EncodeDateTime(2021, 3, 3, 14, 5, 0, 0)},
      // Names and text are skipped, not compared.
      {u"DAY, DD.MM.YYYY", u"Wed, 03.03.2021", EncodeDate(2021, 3, 3)},
      // A name is skipped by the length of the token as written.
      {u"DY DD/MM/YYYY", u"We 03-03-2021", EncodeDate(2021, 3, 3)},
      // A month name gives no month, so the date falls back.
      {u"DD MONTH YYYY", u"03 March 2021", 0.0},
      {u"YYYY-MM-DD", u"2021-03-0", 0.0},  // day 0
      // Before 1899-12-30 the time of day still counts forward from midnight.
      {u"YYYY-MM-DD HH24:NN", u"1899-12-29 06:00", -1.25},
      {u"YYYY-MM-DD HH24:NN", u"1800-01-01 12:00", EncodeDate(1800, 1, 1) - 0.5},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(Utf8(c.format) + " / " + Utf8(c.text));
    // The tolerance of 1e-9 day is under 0.1 ms, so a value that is off by one millisecond still
    // fails.
    EXPECT_NEAR(TDateFormater(c.format).ToDate(c.text), c.value, 1e-9);
  }
  // Decoding shows the sign rule from the other side: plain arithmetic would put -1.25 at 18:00 on
  // 28 December.
  const platform::DateParts p = platform::DecodeDateTime(TDateFormater(u"YYYY-MM-DD HH24:NN").ToDate(u"1899-12-29 06:00"));
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.hour, 6);
}

TEST(VDBDateFormatTest, ReadErrors) {
  struct ErrorCase {
    std::u16string format;
    std::u16string text;
    int32_t nativeCode;  // 0: a conversion error
  };
  // 12 PM fails because PM adds 12 to the hour and 24 is out of range, as in 24:00. Quarter 0
  // yields no valid month. In 02 P and 02 the AM/PM field is cut short or missing, which is
  // reported as a wrong word and not as a conversion error.
  const std::vector<ErrorCase> cases = {
      {u"HH12 AMPM", u"02 XM", 30129},
      {u"HH12 AMPM", u"02 P", 30129},
      {u"HH12 AMPM", u"02", 30129},
      {u"YYYY-MM-DD", u"20a1-01-01", 0},
      {u"YYYY-MM-DD", u"2021-13-01", 0},
      {u"YYYY-MM-DD", u"2021-04-31", 0},
      {u"HH12 AMPM", u"12 PM", 0},
      {u"HH24:NN", u"24:00", 0},
      // The end of the input is not a number.
      {u"YYYY-MM-DD", u"2021-03", 0},
      {u"YYYY-MM-DD", u"2021-03-", 0},
      {u"D", u"", 0},
      {u"YYYY", u"", 0},
      {u"RM", u"Q", 0},
      {u"RM", u"", 0},
      {u"Q/YYYY/DD", u"0/2020/01", 0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(Utf8(c.format) + " / " + Utf8(c.text));
    TDateFormater f(c.format);
    if (c.nativeCode != 0) {
      EXPECT_EQ(NativeErrorOf([&] { f.ToDate(c.text); }), c.nativeCode);
    } else {
      EXPECT_THROW(f.ToDate(c.text), platform::EConvertError);
    }
  }
  try {
    TDateFormater(u"HH AMPM").ToDate(u"01 xy");
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(Utf8(e.Message()), "AM/PM word expected, but 'xy' found - Native error: 30129");
  }
}

// start is 1-based and ends on the first character not consumed. In x12, reading from 2 takes 12
// and leaves 4, one past the end; in 5/ the slash stops the number before maxSigns is used up.
TEST(VDBDateFormatTest, NumberReadersStayInTheirInput) {
  struct WordCase {
    std::u16string text;
    int32_t start;
    int32_t maxSigns;
    uint16_t value;
    int32_t next;
  };
  const std::vector<WordCase> cases = {
      {u"x12", 2, 2, 12, 4}, {u"123", 1, 2, 12, 3}, {u"5/", 1, 2, 5, 2}, {u"007", 1, 3, 7, 4}, {u"9", 1, 2, 9, 2},
  };
  for (const WordCase& c : cases) {
    int32_t start = c.start;
    uint16_t w = 0;
    TDateFormater::ConvertStrToWord(c.maxSigns, c.text, start, w);
    EXPECT_EQ(w, c.value) << Utf8(c.text);
    EXPECT_EQ(start, c.next) << Utf8(c.text);
  }
  // Position 4 lies just past the end of 123 and position 0 before its first character; both must
  // raise instead of reading outside the string.
  int32_t start = 4;
  uint16_t w = 0;
  EXPECT_THROW(TDateFormater::ConvertStrToWord(2, u"123", start, w), platform::EConvertError);
  start = 0;
  EXPECT_THROW(TDateFormater::ConvertStrToWord(2, u"123", start, w), platform::EConvertError);
  start = 1;
  EXPECT_THROW(TDateFormater::ConvertStrToWord(2, u"a1", start, w), platform::EConvertError);

  struct RomanCase {
    std::u16string text;
    uint16_t month;
    int32_t next;
  };
  // The longest numeral has to win, or VIII would stop at V. IIII gives III and leaves start on
  // the fourth I, and xiI- shows that case does not matter.
  const std::vector<RomanCase> romans = {
      {u"I", 1, 2},    {u"II", 2, 3},   {u"III", 3, 4},  {u"IV", 4, 3},   {u"V", 5, 2},
      {u"VI", 6, 3},   {u"VII", 7, 4},  {u"VIII", 8, 5}, {u"IX", 9, 3},   {u"X", 10, 2},
      {u"XI", 11, 3},  {u"XII", 12, 4}, {u"xiI-", 12, 4}, {u"IIII", 3, 4},
  };
  for (const RomanCase& c : romans) {
    start = 1;
    TDateFormater::ConvertRMToWord(c.text, start, w);
    EXPECT_EQ(w, c.month) << Utf8(c.text);
    EXPECT_EQ(start, c.next) << Utf8(c.text);
  }
  start = 1;
  EXPECT_THROW(TDateFormater::ConvertRMToWord(u"M", start, w), platform::EConvertError);
}

TEST(VDBDateFormatTest, AssignCopiesTokens) {
  TDateFormater a(u"YYYY");
  const TDateFormater b(u"DD.MM");
  a.Assign(&b);
  EXPECT_EQ(a.TOString(EncodeDate(2021, 3, 4)), u"04.03");
  // Assigning a formatter to itself must leave its three tokens in place, which clearing the list
  // before copying would not do.
  a.Assign(&a);
  EXPECT_EQ(a.GetTokens().size(), 3u);
  EXPECT_EQ(NativeErrorOf([&] { a.Assign(nullptr); }), 12200);
}

TEST(VDBDateFormatTest, CalendarExamples) {
  uint16_t y = 0, w = 0, d = 0;
  // 1 January 2021 is a Friday; the Thursday of its week is 31 December 2020, so the week is
  // number 53 of 2020.
  DecodeISOWeek(EncodeDate(2021, 1, 1), y, w, d);
  EXPECT_EQ(y, 2020);
  EXPECT_EQ(w, 53);
  EXPECT_EQ(d, 5);
  // The Thursday of this week is 2 January 2025, so a day of 2024 falls in week 1 of 2025.
  DecodeISOWeek(EncodeDate(2024, 12, 31), y, w, d);
  EXPECT_EQ(y, 2025);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(d, 2);
  // Counted from 1 January instead, a Monday in 2024, day 366 lies in week 365 / 7 + 1 = 53.
  EXPECT_EQ(WeekOfTheYear(EncodeDate(2024, 12, 31)), 53);
  EXPECT_EQ(StartOfTheYear(EncodeDateTime(2021, 7, 9, 13, 0, 0, 0)), EncodeDate(2021, 1, 1));
  EXPECT_EQ(HourOf(EncodeDateTime(2021, 7, 9, 13, 59, 0, 0)), 13);
  // Before 1899-12-30 the fraction still is the time of day.
  EXPECT_EQ(HourOf(-1.25), 6);
  EXPECT_EQ(YearOf(-1.25), 1899);
  // Outside the calendar everything is 0.
  EXPECT_EQ(YearOf(1e10), 0);
  EXPECT_EQ(DayOfTheYear(NAN), 0);
  EXPECT_EQ(WeekOfTheYear(-1e9), 0);
  EXPECT_EQ(StartOfTheYear(1e10), 0.0);
  EXPECT_EQ(GetEnglishDayName(1), u"Sunday");
  EXPECT_EQ(GetEnglishDayName(8), u"");
  EXPECT_EQ(GetEnglishMonthName(12), u"December");
}

// Every day of 1900..2100 against Python's datetime: the calendar routines, the names the formatter
// writes, and the value read back from the written text.
TEST(VDBDateFormatTest, EveryDayAgainstPythonDatetime) {
  const std::vector<std::string> lines = PythonOutputLines("calendar_days.py", "");
  // 201 years of 365 days plus 49 leap days, as 1900 and 2100 have none. The check is fatal
  // because day advances in step with the lines.
  ASSERT_EQ(lines.size(), 73414u);
  const TDateFormater writer(u"YYYY-MM-DD HH24:NN:SS.ZZZ DDD DW DAY MONTH");
  const TDateFormater reader(u"YYYY-MM-DD HH24:NN:SS.ZZZ");
  TDateTime day = EncodeDate(1900, 1, 1);
  int failures = 0;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    int year, month, dom, doy, isoDay, sundayDay, isoYear, isoWeek, mondayWeek;
    std::string dayName, monthName;
    in >> year >> month >> dom >> doy >> isoDay >> sundayDay >> isoYear >> isoWeek >> mondayWeek >> dayName >> monthName;
    // dom * 997 runs from 997 to 30907 seconds, that is from 00:16:37 to 08:35:07. Day numbers
    // here are positive, so adding the fraction moves forward in time.
    const TDateTime value = day + (dom * 997 % 86400) / 86400.0;  // a time of day that changes
    uint16_t y = 0, w = 0, d = 0;
    DecodeISOWeek(value, y, w, d);
    const bool same = YearOf(value) == year && MonthOf(value) == month && DayOfTheYear(value) == doy &&
                      DayOfTheWeek(value) == isoDay && DayOfWeek(value) == sundayDay && y == isoYear &&
                      w == isoWeek && d == isoDay && ISOWeekOf(value) == isoWeek &&
                      WeekOfTheYear(value) == mondayWeek && StartOfTheYear(value) == EncodeDate(year, 1, 1);
    const String text = writer.TOString(value);
    char expectedDate[16];
    std::snprintf(expectedDate, sizeof expectedDate, "%04d-%02d-%02d ", year, month, dom);
    const std::string written = Utf8(text);
    const std::string tail = " " + std::to_string(doy) + " " + std::to_string(isoDay) + " " + dayName + " " + monthName;
    // The size test precedes compare so that the subtraction of the two unsigned lengths cannot
    // wrap.
    const bool textOk = written.rfind(expectedDate, 0) == 0 && written.size() > tail.size() &&
                        written.compare(written.size() - tail.size(), tail.size(), tail) == 0;
    // ZZZ writes whole milliseconds, so a fraction of one may be lost on the way.
    const bool readOk = std::fabs(reader.ToDate(text) - value) < 1.0 / 86400000.0;
    // Each bad day is counted but the first five are printed, which keeps a general failure from
    // flooding the output.
    if (!(same && textOk && readOk) && ++failures <= 5) ADD_FAILURE() << line << " -> " << written;
    day += 1;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace vdb
