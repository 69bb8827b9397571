/*
 * Pins down the exact results of the routines behind KQfile.h: number and digit conversion, text
 * helpers, date arithmetic, string scrambling, time tokens and a collection of named variables.
 * Expected values are mostly literals, several of them computed in Python, while the scrambling
 * tests also rely on round trips and bijection checks. Tests that expect a report, or its absence,
 * first create a ReportSink, which hooks the error sinks for its lifetime and stores what arrives
 * for later comparison. The building blocks of scrambling and of the time token are tested
 * separately as well as through the public round trip, so a failure can be narrowed down to one
 * step.
 */
#include "foundation/KQfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/ErrorHook.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace brv {
namespace {

using platform::S;

// Collects what the routines report while it is alive.
class ReportSink {
 public:
  // One structured report. The hook also passes a bool, which is dropped here, so no test can
  // check it.
  struct Out {
    String text;
    int errorClass;
    String code;
  };
  // Both lambdas capture this, so the object has to stay where it was built and must not be copied
  // or moved while the hooks are set.
  ReportSink() {
    SetErrorSinks([this](const String& t) { lines.push_back(t); },
                  [this](const String& t, int c, const String& code, bool) { outs.push_back({t, c, code}); });
  }
  // Without this the hooks would keep pointing at a destroyed object. No earlier sinks are put
  // back, so use one ReportSink at a time.
  ~ReportSink() { ClearErrorSinks(); }
  // Plain text reports land in lines, reports with a class and a code in outs. A test has to look
  // in the list that matches the routine.
  std::vector<String> lines;
  std::vector<Out> outs;
};

// Days since 1899-12-30, from Python's datetime.
constexpr double kAug3_2015 = 42219.0;

// ---- Numbers and digits -------------------------------------------------------------------------

TEST(KQfileNumbers, ZeroPadAndPower) {
  EXPECT_EQ(IntToStrZeroPad(5, 3), u"005");
  EXPECT_EQ(IntToStrZeroPad(1234, 2), u"1234");
  // The zeros go in front of the finished text and the minus sign counts towards the width, hence
  // "0-5" and not "-05".
  EXPECT_EQ(IntToStrZeroPad(-5, 3), u"0-5");
  EXPECT_EQ(IntToStrZeroPad(7, 0), u"7");
  EXPECT_EQ(IntPower(36, 2), 1296);
  EXPECT_EQ(IntPower(5, 0), 1);
  // A negative exponent behaves like exponent 0; no fraction or error results.
  EXPECT_EQ(IntPower(5, -3), 1);
  EXPECT_EQ(IntPower(2, 32), 0);          // wraps at 32 bits
  // 36^6 is 2176782336, which is above the signed range; subtracting 2^32 gives -2118184960.
  EXPECT_EQ(IntPower(36, 6), -2118184960);  // 36^6 mod 2^32 as a signed value
}

TEST(KQfileNumbers, Base36DigitsAndReports) {
  ReportSink sink;
  EXPECT_EQ(NrOf(u"Z"), 35);
  EXPECT_EQ(NrOf(u"z"), 35);
  EXPECT_EQ(NrOf(u"7"), 7);
  EXPECT_TRUE(sink.outs.empty());

  // Three failing calls, checked below in call order. The empty text gets the same code as a text
  // that is too long, because both break the rule of exactly one character.
  EXPECT_EQ(NrOf(u"ab"), -1);
  EXPECT_EQ(NrOf(u""), -1);
  EXPECT_EQ(NrOf(u"?"), -1);
  // ASSERT, not EXPECT: the lines below index into outs and would read past its end if a report
  // were absent.
  ASSERT_EQ(sink.outs.size(), 3u);
  EXPECT_EQ(sink.outs[0].text, u"String too long in NrOf(ab)");
  EXPECT_EQ(sink.outs[0].errorClass, 4);
  EXPECT_EQ(sink.outs[0].code, u"#kqfile004");
  EXPECT_EQ(sink.outs[1].code, u"#kqfile004");
  EXPECT_EQ(sink.outs[2].text, u"Wrong Character in NrOf(\"?\")");
  EXPECT_EQ(sink.outs[2].code, u"#kqfile005");

  // Digits come out in lower case although NrOf accepts both cases. A value outside 0..35 gives an
  // empty text and a plain text report, so it shows up in lines.
  EXPECT_EQ(CharOf(10), u"a");
  EXPECT_EQ(CharOf(35), u"z");
  EXPECT_EQ(CharOf(36), u"");
  EXPECT_EQ(CharOf(-1), u"");
  EXPECT_THAT(sink.lines, testing::ElementsAre(u"Digit out of range in CharOf(36)", u"Digit out of range in CharOf(-1)"));
}

TEST(KQfileNumbers, NumberToBase36MatchesPython) {
  // Expected texts checked with Python's int(text, 36).
  struct Case {
    int value, digits;
    const char16_t* text;
  };
  // The result is padded with zeros on the left up to the digit count. 1295 = 35 * 36 + 35 is the
  // largest value that fits two digits, 46655 the largest for three.
  const Case cases[] = {{35, 2, u"0z"},        {0, 3, u"000"},          {1295, 2, u"zz"},
                        {46655, 3, u"zzz"},    {123456789, 6, u"21i3v9"}, {2147483647, 6, u"zik0zj"},
                        {2147483647, 8, u"00zik0zj"}, {5, 20, u"00000000000000000005"}};
  ReportSink sink;
  for (const Case& c : cases) EXPECT_EQ(NumberToBase36(c.value, c.digits), c.text) << c.value;
  EXPECT_TRUE(sink.outs.empty());

  // 1296 needs three digits. With two, the leading one would be 1296 / 36 = 36, which is reported
  // and left out, so just the last digit "0" remains.
  EXPECT_EQ(NumberToBase36(1296, 2), u"0");
  ASSERT_EQ(sink.outs.size(), 1u);
  EXPECT_EQ(sink.outs[0].text, u"iDigit out of range [0..35]: 36");
  EXPECT_EQ(sink.outs[0].errorClass, 4);
  EXPECT_EQ(sink.outs[0].code, u"#kqfile008");
}

TEST(KQfileNumbers, Base62) {
  // The digit order is 0-9, a-z, A-Z, so case matters here, unlike in base 36: "a" is 10 and "A"
  // is 36. Values outside 0..61 become "0".
  EXPECT_EQ(Base62Digit(36), u"A");
  EXPECT_EQ(Base62Digit(61), u"Z");
  EXPECT_EQ(Base62Digit(62), u"0");
  EXPECT_EQ(Base62Digit(-1), u"0");
  EXPECT_EQ(Base62Value(u""), -1);
  // Just the first character is read; the "x" after it changes nothing.
  EXPECT_EQ(Base62Value(u"Zx"), 61);
  EXPECT_EQ(Base62Value(u"-"), -1);
  // Digits that do not fit are cut off at the front: 62 is "10" in base 62, and with one digit the
  // "0" remains.
  EXPECT_EQ(IntToBase62(62, 1), u"0");
  EXPECT_EQ(IntToBase62(61, 3), u"00Z");
  EXPECT_EQ(IntToBase62(0, 0), u"");
  EXPECT_EQ(IntToBase62(4294967295u, 6), u"4GFfc3");
  EXPECT_EQ(Base62ToInt(u"4GFfc3"), -1);  // 2^32 - 1 wraps to -1
  EXPECT_EQ(Base62ToInt(u"zz10"), 35 * 62 * 62 * 62 + 35 * 62 * 62 + 62);
  EXPECT_EQ(Base62ToInt(u"zzzz000010"), 62);  // only the last six characters count
  // 1 * 62 + (-1) = 61. A bad character therefore does not make the whole conversion fail, so
  // callers who need that have to check the text first.
  EXPECT_EQ(Base62ToInt(u"1-"), 61);          // an invalid character counts as -1
  EXPECT_EQ(KeepBase62Digits(u"a-b_C 9!"), u"abC9");
}

TEST(KQfileNumbers, BinaryPackingMatchesStruct) {
  // Expected values from Python's struct.unpack('<I', ...).
  EXPECT_EQ(BinStringToLong(u"abcd"), 1684234849u);
  // The first character is the lowest byte and shorter texts count as zero-filled at the top: "ab"
  // is 97 + 98 * 256 = 25185.
  EXPECT_EQ(BinStringToLong(u"\u00ff\u00fe\u00fd\u00fc"), 4244504319u);
  EXPECT_EQ(BinStringToLong(u"a"), 97u);
  EXPECT_EQ(BinStringToLong(u"ab"), 25185u);
  EXPECT_EQ(BinStringToLong(u""), 0u);
  // Written as try and catch because the message is compared too, which EXPECT_THROW cannot do.
  try {
    BinStringToLong(u"abcde");
    FAIL() << "expected an exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), S("BinStringToLong: String enthält mehr als 4 Zeichen."));
  }
  // One leading digit is followed by six base-62 digits for each group of up to four characters.
  // "abc" packs to 6513249, which is "00rkop"; in "abcde" the fifth character forms a group of its
  // own, 101 = 1 * 62 + 39, "00001D".
  EXPECT_EQ(BinaryToBase62Text(u"abc"), u"300rkop");
  EXPECT_EQ(BinaryToBase62Text(u""), u"r");
  EXPECT_EQ(BinaryToBase62Text(u"abcd"), u"r1PYSqd");
  EXPECT_EQ(BinaryToBase62Text(u"abcde"), u"E1PYSqd00001D");
  EXPECT_EQ(BinaryToBase62Text(u"ab").substr(0, 1), u"F");
}

TEST(KQfileNumbers, HexTexts) {
  // Codes below 16 are padded with a blank, not with a zero: the line feed becomes " A". The
  // scrambling tests further down depend on this form.
  EXPECT_EQ(StrToHex(u"A\n"), u"41 A");
  // Codes above 255 give more than two digits, so such a text no longer falls into pairs for
  // HexToStr.
  EXPECT_EQ(StrToHex(u"\u012c"), u"12C");
  // Expected texts from Python's binascii.hexlify(...).upper().
  EXPECT_EQ(StrToHex(u"Hello, World!"), u"48656C6C6F2C20576F726C6421");
  EXPECT_EQ(StrToHex(u"\u00e9\u00ff\u0010\u007f"), u"E9FF107F");
  EXPECT_EQ(HexToStr(u"41 A"), u"A\n");
  // A last digit without a partner produces no character.
  EXPECT_EQ(HexToStr(u"414"), u"A");
  EXPECT_EQ(HexToStr(u"e9ff107f"), u"\u00e9\u00ff\u0010\u007f");
  EXPECT_EQ(HexValue(u" A"), 10);
  EXPECT_EQ(HexValue(u"1 0"), 16);  // skipped characters take no digit place
  // All 32 bits set read as a signed number give -1, so -1 is a regular result here and no error
  // mark.
  EXPECT_EQ(HexValue(u"fFfFfFfF"), -1);
  EXPECT_EQ(HexValue(u"100000000"), 0);  // wraps at 32 bits
  EXPECT_EQ(HexValue(u""), 0);
  // Covers every code from 0 to 255, including 0, which must not end the text early, and the codes
  // below 16 with their blank.
  String all;
  for (char16_t c = 0; c < 256; ++c) all += c;
  EXPECT_EQ(HexToStr(StrToHex(all)), all);
}

// ---- Texts ---------------------------------------------------------------------------------------

TEST(KQfileTexts, ReplaceAll) {
  // The search runs from left to right without overlaps: the first two letters become "b" and the
  // third stays.
  EXPECT_EQ(ReplaceAll(u"aaa", u"aa", u"b"), u"ba");
  // An empty search text leaves the source as it is; it must not match at every position.
  EXPECT_EQ(ReplaceAll(u"abc", u"", u"x"), u"abc");
  EXPECT_EQ(ReplaceAll(u"abc", u"d", u"x"), u"abc");
  EXPECT_EQ(ReplaceAll(u"a.b.c", u".", u".."), u"a..b..c");  // inserted text is not searched again
  EXPECT_EQ(ReplaceAll(u"Aa", u"a", u"x"), u"Ax");
  EXPECT_EQ(ReplaceAllWide(u"\u00e4\u00e4", u"\u00e4", u"ae"), u"aeae");
}

TEST(KQfileTexts, SplitAndJoin) {
  // Starts with an old entry to show that the routine replaces the content of the list and does
  // not append to it.
  StringList list{u"old"};
  // A separator at the end closes the last piece and does not open another empty one, while empty
  // pieces at the start or in the middle are kept.
  EXPECT_TRUE(SplitIntoStrings(u"a;;b;", u";", list));
  EXPECT_THAT(list, testing::ElementsAre(u"a", u"", u"b"));
  SplitIntoStrings(u"", u";", list);
  EXPECT_TRUE(list.empty());
  SplitIntoStrings(u";a", u";", list);
  EXPECT_THAT(list, testing::ElementsAre(u"", u"a"));
  SplitIntoStrings(u"a::b", u"::", list);
  EXPECT_THAT(list, testing::ElementsAre(u"a", u"b"));
  SplitIntoStrings(u"ab", u"", list);
  EXPECT_THAT(list, testing::ElementsAre(u"ab"));

  // Each item is followed by the separator, the last one too. This fits SplitIntoStrings, which
  // adds no empty piece for it.
  EXPECT_EQ(JoinStrings(u";", {u"de", u"en"}), u"de;en;");
  EXPECT_EQ(JoinStrings(u";", {}), u"");
}

TEST(KQfileTexts, PiecesAndPositions) {
  EXPECT_EQ(RepeatText(u"ab", 3), u"ababab");
  EXPECT_EQ(RepeatText(u"ab", 0), u"");
  EXPECT_EQ(RepeatText(u"ab", -2), u"");
  EXPECT_EQ(TextBefore(u"key=value=x", u"="), u"key");
  EXPECT_EQ(TextBefore(u"key", u"="), u"");
  // The default applies when the separator is absent. In "=v" it is present with nothing before
  // it, so the result is empty. TextBefore gives "" in both situations and cannot tell them apart.
  EXPECT_EQ(TextBeforeOrDefault(u"key", u"=", u"dflt"), u"dflt");
  EXPECT_EQ(TextBeforeOrDefault(u"=v", u"=", u"dflt"), u"");
  EXPECT_EQ(RightPart(u"abcdef", 2), u"ef");
  EXPECT_EQ(RightPart(u"ab", 5), u"ab");
  EXPECT_EQ(RightPart(u"ab", -1), u"");
  EXPECT_EQ(PadText(u"7", u'0', 3, true), u"007");
  EXPECT_EQ(PadText(u"7", u'.', 3, false), u"7..");
  EXPECT_EQ(PadText(u"1234", u'0', 3, true), u"1234");

  // Positions count from 1, as in Delphi, and 0 means not found. A count of 0 or an empty search
  // text also gives 0.
  EXPECT_EQ(NthPos(u"aa", u"aaaa", 1), 1);
  EXPECT_EQ(NthPos(u"aa", u"aaaa", 3), 3);  // overlapping occurrences count
  EXPECT_EQ(NthPos(u"aa", u"aaaa", 4), 0);
  EXPECT_EQ(NthPos(u"b", u"abab", 0), 0);
  EXPECT_EQ(NthPos(u"", u"abab", 1), 0);
  EXPECT_EQ(NthPosFromEnd(u"b", u"abab", 1), 4);
  EXPECT_EQ(NthPosFromEnd(u"b", u"abab", 2), 2);
  // Occurrences start at 1 and 2; counted from the end, the second one is at 1.
  EXPECT_EQ(NthPosFromEnd(u"aa", u"aaa", 2), 1);
  EXPECT_EQ(NthPosFromEnd(u"abc", u"ab", 1), 0);

  EXPECT_TRUE(IsPrintableChar(u' '));
  EXPECT_TRUE(IsPrintableChar(u'~'));
  EXPECT_FALSE(IsPrintableChar(u'\x1f'));
  EXPECT_FALSE(IsPrintableChar(u'\x7f'));
  EXPECT_FALSE(IsPrintableChar(u'\u00e4'));
}

TEST(KQfileTexts, YesAndNoWords) {
  // Case and surrounding white space do not matter, but a blank inside the word does, as "o n"
  // below shows.
  for (const char16_t* yes : {u"ja", u"J", u"yes", u" YES ", u"y", u"True", u"on", u"1", u"-1", u"\tOn\r\n"})
    EXPECT_TRUE(IsTrueText(yes) && !IsFalseText(yes)) << platform::Utf16ToUtf8(yes);
  for (const char16_t* no : {u"nein", u"N", u"no", u"FALSE", u"off", u"0", u" 0 "})
    EXPECT_TRUE(IsFalseText(no) && !IsTrueText(no)) << platform::Utf16ToUtf8(no);
  // The two routines are not opposites: for these texts both say no, so !IsTrueText(x) does not
  // mean that x says false.
  for (const char16_t* neither : {u"2", u"", u"yess", u"o n", u"\u00ff"})
    EXPECT_TRUE(!IsTrueText(neither) && !IsFalseText(neither)) << platform::Utf16ToUtf8(neither);
  EXPECT_EQ(BoolToText(true), u"true");
  EXPECT_EQ(BoolToText(false), u"false");
}

// ---- Dates ---------------------------------------------------------------------------------------

TEST(KQfileDates, TextsOfDates) {
  TDateTime t = 42219.52135416667;  // 2015-08-03 12:30:45 (Python)
  EXPECT_EQ(DateTimeToText(t), u"2015-08-03 12:30:45");
  EXPECT_EQ(DateToText(t), u"2015-08-03");
  EXPECT_EQ(DateTimeToText(36526.0), u"2000-01-01 00:00:00");
  EXPECT_EQ(DateToText(-1.0), u"1899-12-29");
}

TEST(KQfileDates, TextToDateTimeAcceptsAndRejects) {
  // Expected serials from Python: (datetime(...) - datetime(1899, 12, 30)) / timedelta(days=1).
  struct Case {
    const char* text;
    double expected;
  };
  // Fields are read at fixed positions, and the length decides the form: below 19 characters just
  // the date counts, from 19 on the time must be valid too. Digits after the seconds are a number
  // of milliseconds, not a decimal fraction, so ",5" means 5 ms and not 500. Failures give -1.
  const Case cases[] = {
      {"2015-08-03 12:30:45", 42219.52135416667},
      {"2015-08-03", kAug3_2015},
      {"2015/08/03", kAug3_2015},                 // separators are not checked
      {"2015-08-03 tail", kAug3_2015},            // fewer than 19 characters: a date
      {"2015-08-03 12:30:45.250", 42219.521357060185},
      {"2015-08-03 12:30:45,5", 42219.52135422454},  // 5 milliseconds
      {"2015-08-03T12:30:45Z", 42219.52135416667},   // 20 characters: no milliseconds
      {"2015-08-03 12:30:45.abc", 42219.52135416667},  // not a number: 0 milliseconds
      {"2015-13-01 00:00:00", -1},
      {"2015-13-01", -1},
      {"2015-02-30", -1},
      {"2016-02-29", 42429},
      {"2015-08-0", -1},
      {"20x5-08-03", -1},
      {"", -1},
      {"2015-08-03 24:00:00", -1},
      {"2015-08-03 12:60:00", -1},
      {"2015-08-03 12:30:45.1000", -1},
      {"2015-08-03 12:30:45.-5", -1},
      {"2015-08-03 12:30:45.65536", -1},  // out of range, not wrapped to 0
      {"2015--8-03 00:00:00", -1},
      {"0000-01-01", -1},
  };
  for (const Case& c : cases) {
    // One millisecond is about 1.16e-8 days, so this tolerance absorbs floating-point error and
    // still tells neighbouring milliseconds apart.
    EXPECT_NEAR(TextToDateTime(S(c.text)), c.expected, 1e-9) << c.text;
  }
  EXPECT_EQ(TextToDate(u"2015-08-03 12:30:45"), kAug3_2015);
  EXPECT_EQ(TextToDate(u"2015-13-01"), -1);
}

TEST(KQfileDates, ValidDateTimeAndIntegerTexts) {
  // The parser's forms are tested with platform/DateUtil; here only that the routine uses it.
  EXPECT_TRUE(IsValidDateTimeString(u"2015-08-03 12:30:45"));
  EXPECT_TRUE(IsValidDateTimeString(u"12:30"));
  EXPECT_FALSE(IsValidDateTimeString(u"2015-13-01"));
  EXPECT_FALSE(IsValidDateTimeString(u"03.08.2015"));

  // Accepts what Delphi's integer parser does: a sign, "$" for hexadecimal and leading blanks, but
  // no trailing ones. The two long numbers are the limits of 32 bits; one more, 2147483648, is
  // refused below.
  for (const char* ok : {"0", "-12", "+7", "2147483647", "-2147483648", "$1F", " 5"})
    EXPECT_TRUE(IsIntegerText(S(ok))) << ok;
  for (const char* bad : {"", "1.5", "2147483648", "12a", "-", "5 "})
    EXPECT_FALSE(IsIntegerText(S(bad))) << bad;
}

TEST(KQfileDates, SecondsElapsed) {
  TDateTime t = 42219.52135416667;
  // One and a half seconds are cut towards zero in both directions, so the reversed call gives -1
  // and not -2.
  TDateTime later = t + 1.5 / 86400;
  EXPECT_EQ(SecondsElapsed(t, later), 1);
  EXPECT_EQ(SecondsElapsed(later, t), -1);
  EXPECT_EQ(SecondsElapsed(t, t), 0);
  // Whole seconds are whole, whatever the floating-point error of the day fraction.
  TDateTime base = platform::EncodeDateTime(2015, 8, 3, 0, 0, 0, 0);
  // Most times of day have no exact binary fraction, so cutting the raw difference could land one
  // second short. Steps of 7 seconds try 12343 times; ASSERT stops at the first failure to avoid
  // thousands of messages.
  for (int s = 0; s < 86400; s += 7) {
    TDateTime at = platform::EncodeDateTime(2015, 8, 3, s / 3600, s / 60 % 60, s % 60, 0);
    ASSERT_EQ(SecondsElapsed(base, at), s) << s;
    ASSERT_EQ(SecondsElapsed(at, base), -s) << s;
  }
}

TEST(KQfileDates, StartOfNextHourAndDay) {
  TDateTime d = kAug3_2015;
  EXPECT_NEAR(StartOfNextHour(d + platform::EncodeTime(23, 59, 0, 0)), d + 1, 1e-12);
  EXPECT_NEAR(StartOfNextHour(d + platform::EncodeTime(10, 15, 30, 500)), d + 11.0 / 24, 1e-12);
  // A time exactly on the hour moves on to the following hour; the result is later than the input.
  // StartOfNextDay treats midnight the same way.
  EXPECT_NEAR(StartOfNextHour(d), d + 1.0 / 24, 1e-12);
  EXPECT_EQ(StartOfNextDay(d + 0.999), d + 1);
  EXPECT_EQ(StartOfNextDay(d), d + 1);
  EXPECT_EQ(DateTimeToText(StartOfNextHour(42369.99)), u"2016-01-01 00:00:00");  // 2015-12-31 23:45
  // In Delphi's form the fraction counts forwards even for negative values, so -0.5 is noon of day
  // 0 and the next day is 1. A plain floor plus one would give 0.
  EXPECT_EQ(StartOfNextDay(-0.5), 1.0);  // 1899-12-30 12:00 (Delphi's negative form) -> 12-31
}

TEST(KQfileDates, WeeksAndMonthsMatchPythonAcrossYearEnds) {
  // From Python: (date - date(1899, 12, 30)).days, date.isocalendar(), the following Monday and its
  // isocalendar(), and the first day of the following month.
  struct Case {
    const char* date;
    int serial, isoYear, isoWeek, nextMonday, nextIsoYear, nextIsoWeek, nextMonth;
  };
  // The dates sit around year ends, where the ISO year and the calendar year differ. 2016-01-01 is
  // a Friday and still belongs to week 53 of 2015; the next Monday, 42373, opens week 1 of 2016.
  // From a Monday the step is a full week: 42373 leads to 42380.
  const Case cases[] = {
      {"2015-12-27", 42365, 2015, 52, 42366, 2015, 53, 42370},
      {"2015-12-31", 42369, 2015, 53, 42373, 2016, 1, 42370},
      {"2016-01-01", 42370, 2015, 53, 42373, 2016, 1, 42401},
      {"2016-01-03", 42372, 2015, 53, 42373, 2016, 1, 42401},
      {"2016-01-04", 42373, 2016, 1, 42380, 2016, 2, 42401},
      {"2018-12-31", 43465, 2019, 1, 43472, 2019, 2, 43466},
      {"2019-12-29", 43828, 2019, 52, 43829, 2020, 1, 43831},
      {"2019-12-30", 43829, 2020, 1, 43836, 2020, 2, 43831},
      {"2020-12-31", 44196, 2020, 53, 44200, 2021, 1, 44197},
      {"2021-01-03", 44199, 2020, 53, 44200, 2021, 1, 44228},
      {"2021-01-04", 44200, 2021, 1, 44207, 2021, 2, 44228},
      {"2026-12-31", 46387, 2026, 53, 46391, 2027, 1, 46388},
      {"2027-01-01", 46388, 2026, 53, 46391, 2027, 1, 46419},
      {"2015-08-09", 42225, 2015, 32, 42226, 2015, 33, 42248},
      {"2015-08-03", 42219, 2015, 32, 42226, 2015, 33, 42248},
      {"2016-02-29", 42429, 2016, 9, 42436, 2016, 10, 42430},
      {"2000-02-28", 36584, 2000, 9, 36591, 2000, 10, 36586},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(TextToDate(S(c.date)), c.serial);
    // The time of day must not influence any result: midnight, mid-morning and the last second of
    // the day have to give the same whole serials.
    for (double timeOfDay : {0.0, 10.0 / 24, 0.99999}) {
      TDateTime t = c.serial + timeOfDay;
      // Filled by WeekOfTheYear through a reference. It is the year the week belongs to, which may
      // differ from the year of the date.
      int isoYear = 0;
      EXPECT_EQ(platform::WeekOfTheYear(t, isoYear), c.isoWeek);
      EXPECT_EQ(isoYear, c.isoYear);
      TDateTime next = StartOfNextWeek(t);
      EXPECT_EQ(next, c.nextMonday);
      EXPECT_EQ(platform::WeekOfTheYear(next, isoYear), c.nextIsoWeek);
      EXPECT_EQ(isoYear, c.nextIsoYear);
      EXPECT_EQ(StartOfNextMonth(t), c.nextMonth);
    }
  }
}

// ---- Scrambling ----------------------------------------------------------------------------------

// A text of the given length with codes 16..255, varied but repeatable.
String SampleText(size_t length, unsigned seed) {
  String s;
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform. The
    // low bits of such a generator repeat quickly, hence the shift by 16 below.
    x = x * 1103515245u + 12345u;
    s += static_cast<char16_t>(16 + (x >> 16) % 240);
  }
  return s;
}

TEST(KQfileScramble, PermutationsAreBijectionsAndPermuteTextRoundTrips) {
  // The sizes are powers of two and add up to 127, which is also the longest text PermuteText
  // takes without a report.
  for (int size : {1, 2, 4, 8, 16, 32, 64}) {
    std::vector<bool> hit(static_cast<size_t>(size), false);
    for (int i = 0; i < size; ++i) {
      int target = PermutationTarget(size, i);
      ASSERT_GE(target, 0);
      ASSERT_LT(target, size);
      // With as many inputs as places, all targets in range and none hit twice, each place is hit
      // exactly once.
      EXPECT_FALSE(hit[static_cast<size_t>(target)]) << size << " " << i;
      hit[static_cast<size_t>(target)] = true;
    }
  }
  for (size_t n = 0; n <= 127; ++n) {
    String text;
    // Neighbouring characters differ and repeat only after 90 places, so a misplaced character
    // shows up in the comparison.
    for (size_t i = 0; i < n; ++i) text += static_cast<char16_t>(u'!' + i % 90);
    String p = PermuteText(text, TPermuteDirection::Forward);
    ASSERT_EQ(p.size(), n);
    ASSERT_EQ(PermuteText(p, TPermuteDirection::Backward), text) << n;
  }
}

TEST(KQfileScramble, PermuteTextReportsOverlongText) {
  ReportSink sink;
  String text(130, u'A');
  // The text is cut to 127 characters and still permuted, so the report is the sign that something
  // was lost.
  EXPECT_EQ(PermuteText(text, TPermuteDirection::Forward).size(), 127u);
  ASSERT_EQ(sink.outs.size(), 1u);
  EXPECT_EQ(sink.outs[0].text, u"String too long.");
  EXPECT_EQ(sink.outs[0].errorClass, 3);
  EXPECT_EQ(sink.outs[0].code, u"#kqfile009");
}

TEST(KQfileScramble, ShiftRoundTripsOverTheWholeAlphabet) {
  String digits = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // 74 characters: each digit occurs at two or more different places, and the ends of the alphabet
  // appear once more at the end.
  String text = digits + digits + u"Z0";
  String shifted = ShiftBase36Text(text, TPermuteDirection::Forward);
  EXPECT_EQ(shifted.size(), text.size());
  EXPECT_NE(shifted, text);
  EXPECT_EQ(ShiftBase36Text(shifted, TPermuteDirection::Backward), text);
  // Each position's substitution is a bijection: all 36 digits at one place map to 36 distinct ones.
  String column;
  // Each digit is shifted as a text of its own, so all 36 are substituted by the rule for the
  // first place. Sorting the results must bring back the plain alphabet, with nothing doubled or
  // absent.
  for (char16_t c : digits) column += ShiftBase36Text(String(1, c), TPermuteDirection::Forward);
  String sorted = column;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, digits);
}

TEST(KQfileScramble, CheckDigitsAreTwoUpperCaseBase36Digits) {
  for (const String& x : {String(), String(u"0"), String(u"41424344"), String(126, u'F')}) {
    String c = ScrambleCheckDigits(x);
    ASSERT_EQ(c.size(), 2u);
    for (char16_t ch : c) EXPECT_TRUE((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'Z'));
  }
  EXPECT_NE(ScrambleCheckDigits(u"41424344"), ScrambleCheckDigits(u"41424345"));
  // Staying below 1296 = 36 * 36 means the sum fits into two base-36 digits.
  EXPECT_LT(WeightedBase36Sum(u"987654321987654321"), 1296);
}

TEST(KQfileScramble, RoundTripsUpTo62Characters) {
  ReportSink sink;
  EXPECT_EQ(ScrambleString(u""), u"");
  EXPECT_EQ(UnscrambleString(u""), u"");
  for (size_t n = 1; n <= 62; ++n) {
    for (unsigned seed = 0; seed < 4; ++seed) {
      String text = SampleText(n, seed + static_cast<unsigned>(n) * 7);
      String scrambled = ScrambleString(text);
      // Two hexadecimal digits for each character plus four more: two check digits and one
      // character at each end that the unscrambler ignores.
      ASSERT_EQ(scrambled.size(), 2 * n + 4);
      ASSERT_EQ(scrambled, platform::UpperCase(scrambled));
      ASSERT_EQ(UnscrambleString(scrambled), text) << n;
    }
  }
  // The lowest and the highest code that survive, together with the greatest length: 2 + 60 = 62
  // characters.
  String edge = String(u"\u0010\u00ff") + String(60, u'x');
  EXPECT_EQ(UnscrambleString(ScrambleString(edge)), edge);
  EXPECT_TRUE(sink.outs.empty());
}

TEST(KQfileScramble, StoredFormIsFixed) {
  // Values already stored depend on these exact outputs: they must never change.
  EXPECT_EQ(ScrambleString(u"secret"), u"Y95NXEY1ILIBUL7L");
  EXPECT_EQ(UnscrambleString(u"Y95NXEY1ILIBUL7L"), u"secret");
}

TEST(KQfileScramble, Sixty3CharactersFailWithReport) {
  ReportSink sink;
  for (size_t n : {63u, 64u, 100u}) {
    // The sink outlives the loop, so reports from the previous length would otherwise satisfy the
    // checks below.
    sink.outs.clear();
    String scrambled = ScrambleString(SampleText(n, 3));
    ASSERT_FALSE(sink.outs.empty());
    EXPECT_EQ(sink.outs[0].text, u"String too long.");
    EXPECT_EQ(sink.outs[0].code, u"#kqfile009");
    // ScrambleString still returns a text for an overlong input; the loss shows in the report and
    // then here. 63 characters make 126 hexadecimal digits, and with two check digits that is 128,
    // one more than PermuteText can take.
    EXPECT_EQ(UnscrambleString(scrambled), kScrambleError) << n;
  }
}

TEST(KQfileScramble, CodesBelow16AreReportedAndFail) {
  ReportSink sink;
  // The line feed turns into " A" in hexadecimal, and the blank is no base-36 digit, so the report
  // carries the code of NrOf.
  String scrambled = ScrambleString(u"a\nb");
  ASSERT_FALSE(sink.outs.empty());
  EXPECT_EQ(sink.outs[0].code, u"#kqfile005");
  EXPECT_NE(UnscrambleString(scrambled), u"a\nb");
}

TEST(KQfileScramble, TamperingIsDetected) {
  const String text = u"Passwort 123";
  const String scrambled = ScrambleString(text);
  const String digits = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

  // First and last characters carry no information for the unscrambler.
  for (size_t at : {size_t{0}, scrambled.size() - 1}) {
    String changed = scrambled;
    // Picks a character that surely differs from the present one, so the text is really changed.
    changed[at] = changed[at] == u'Q' ? u'R' : u'Q';
    EXPECT_EQ(UnscrambleString(changed), text);
  }
  // Every other single change is caught, but for rare check-digit coincidences.
  int total = 0, caught = 0;
  // 12 characters give a scrambled length of 28. The 26 inner places with 35 other digits each
  // make 910 changed texts.
  for (size_t at = 1; at + 1 < scrambled.size(); ++at) {
    for (char16_t c : digits) {
      if (c == scrambled[at]) continue;
      String changed = scrambled;
      changed[at] = c;
      String result = UnscrambleString(changed);
      ++total;
      if (result == kScrambleError) ++caught;
      else EXPECT_NE(result, text);
    }
  }
  // Compared in whole numbers to avoid rounding: of 910 changes at least 883 must be caught.
  EXPECT_GE(caught * 100, total * 97) << caught << " of " << total;

  // Upper case is part of the format. A text cut by one character or extended by two is refused as
  // well.
  EXPECT_EQ(UnscrambleString(platform::LowerCase(scrambled)), kScrambleError);
  EXPECT_EQ(UnscrambleString(scrambled.substr(0, scrambled.size() - 1)), kScrambleError);
  EXPECT_EQ(UnscrambleString(scrambled + u"00"), kScrambleError);
  for (const char16_t* junk : {u"A", u"AB", u"ABC", u"ABCD", u"!!!!!!", u"A\u00c4BC"})
    EXPECT_EQ(UnscrambleString(junk), kScrambleError) << platform::Utf16ToUtf8(junk);
}

// ---- Time token ----------------------------------------------------------------------------------
//
// Tokens below were made with a separate script from the layout documented in KQfile.cpp: data digits
// year(2) month day hour minute second msec(2) in base 62, fillers spread into ten gaps, and the key's
// digits added (mod 62) running backwards from its last digit.

TEST(KQfileTimeToken, DecodesTokensOfTheLayout) {
  TDateTime expected = platform::EncodeDateTime(2015, 8, 3, 12, 30, 45, 250);
  // The last argument is the number of fillers: nine data digits plus 5 make the 14 characters of
  // this token. The tokens below have 9 + 0 and 9 + 13 characters.
  EXPECT_EQ(DecodeTimeToken(u"xjws0ndjv30o3j", u"k1", 5), expected);
  EXPECT_EQ(DecodeTimeToken(u"xjws0ndjv30o3j", u"-k_1!", 5), expected);  // only alphanumerics count
  TDateTime newYear = platform::EncodeDate(2016, 1, 1);
  EXPECT_EQ(DecodeTimeToken(u"FW0aqZ9qZ", u"Zq9", 0), newYear);
  EXPECT_EQ(DecodeTimeToken(u"jWaFC0mE0oqf9Hh9JZtqkv", u"Zq9", 13), newYear);
}

TEST(KQfileTimeToken, FailuresGiveZero) {
  // The changed character "x" is 33; less the key digit "k", 20, this leaves 13 for the month.
  // Failures give 0 here, not the -1 of TextToDateTime.
  EXPECT_EQ(DecodeTimeToken(u"xjwx0ndjv30o3j", u"k1", 5), 0);   // month 13
  EXPECT_EQ(DecodeTimeToken(u"xjws0ndjv30o3j", u"k1", 4), 0);   // length does not fit
  EXPECT_EQ(DecodeTimeToken(u"xjws0ndjv30o3j", u"k1", -9), 0);
  EXPECT_EQ(DecodeTimeToken(u"xjws0ndjv30o3j", u"--", 5), 0);   // key without alphanumerics
  EXPECT_EQ(DecodeTimeToken(u"xjws0ndjv30o3j", u"", 5), 0);
  EXPECT_EQ(DecodeTimeToken(u"xjws0ndjv30o3", u"k1", 5), 0);
  EXPECT_EQ(DecodeTimeToken(u"xjws0ndjv30o3-", u"k1", 5), 0);   // not a base-62 digit
  EXPECT_EQ(DecodeTimeToken(u"", u"k1", 0), 0);
  // A wrong key is not sure to be noticed: it may decode to some other time, so the test asks just
  // for a different result.
  EXPECT_NE(DecodeTimeToken(u"xjws0ndjv30o3j", u"k2", 5), DecodeTimeToken(u"xjws0ndjv30o3j", u"k1", 5));
}

TEST(KQfileTimeToken, LayoutBuildingBlocks) {
  // The result lists the places of the nine data digits. With 5 fillers the free places are 1, 4,
  // 7, 10 and 13, which is where the "Z" characters stand in the body below.
  EXPECT_THAT(SpreadDigits(9, 5), testing::ElementsAre(0, 2, 3, 5, 6, 8, 9, 11, 12));
  EXPECT_THAT(SpreadDigits(9, 0), testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8));
  // The data digits read: "wv" = 32 * 62 + 31 = 2015, then 8, 3, "c" = 12, "u" = 30, "J" = 45 and
  // "42" = 4 * 62 + 2 = 250 milliseconds.
  String body = InterleaveDigits(u"wv83cuJ42", u"ZZZZZ");
  EXPECT_EQ(body, u"wZv8Z3cZuJZ42Z");
  String data;
  ASSERT_TRUE(PickDataDigits(body, 5, data));
  EXPECT_EQ(data, u"wv83cuJ42");
  // Six fillers would need 15 characters, but the body has 14.
  EXPECT_FALSE(PickDataDigits(body, 6, data));
  String plain;
  // The key is used from its last digit backwards and then repeats: "x" is 33, less 1 gives 32,
  // "w"; "j" is 19, less 20 for "k" gives -1, which wraps to 61, "Z".
  ASSERT_TRUE(Base62SubtractKey(u"xjws0ndjv30o3j", u"k1", plain));
  EXPECT_EQ(plain, body);
}

// ---- Named variables ------------------------------------------------------------------------------

TEST(KQfileNamedVars, LookupIsCaseInsensitive) {
  TNamedVars vars;
  vars.SetVar(u"Lang", u"de");
  // A name that differs only in case hits the existing item and replaces its spelling along with
  // the value.
  vars.SetVar(u"LANG", u"en");
  ASSERT_EQ(vars.Count(), 1);
  EXPECT_EQ(vars.GetItem(0).VarName, u"LANG");
  EXPECT_EQ(vars.GetVal(u"lang"), u"en");
  EXPECT_TRUE(vars.ExistsVar(u"lAnG"));
  EXPECT_FALSE(vars.ExistsVar(u"language"));
  EXPECT_EQ(vars.GetVal(u"missing", u"x"), u"x");
  EXPECT_EQ(vars.GetVal(u"missing"), u"");
  // The reverse search ignores case in the value too and returns the name as it was last spelled.
  EXPECT_EQ(vars.GetVarForValue(u"EN"), u"LANG");
  EXPECT_EQ(vars.GetVarForValue(u"fr"), u"");
  // Only A-Z fold: other letters must match exactly.
  vars.SetVar(u"\u00c4rger", u"1");
  EXPECT_FALSE(vars.ExistsVar(u"\u00e4rger"));
  EXPECT_THROW(vars.GetItem(5), platform::ERangeError);
  EXPECT_THROW(vars.GetItem(-1), platform::ERangeError);
}

TEST(KQfileNamedVars, AddKeepsDuplicatesAndFirstWins) {
  TNamedVars vars;
  // Add appends without looking for an equal name, so this is the way to get duplicates; SetVar on
  // the collection would have reused the first item.
  vars.Add().SetVar(u"a", u"1");
  vars.Add().SetVar(u"A", u"2");
  EXPECT_EQ(vars.Count(), 2);
  EXPECT_EQ(vars.GetVal(u"a"), u"1");
  // With duplicates, the first match is the one read and the one changed; the second keeps its
  // "2".
  vars.SetVar(u"a", u"3");
  EXPECT_EQ(vars.Count(), 2);
  EXPECT_EQ(vars.GetItem(0).Value, u"3");
  EXPECT_EQ(vars.GetItem(1).Value, u"2");
  EXPECT_EQ(vars.GetItem(0).Collection(), &vars);
}

TEST(KQfileNamedVars, ReplacementAppliesItemsInOrder) {
  struct Case {
    std::vector<std::pair<const char16_t*, const char16_t*>> items;
    const char16_t* source;
    const char16_t* pattern;
    const char16_t* expected;
  };
  // Each item gets one pass over the whole text, in list order. With "a" before "ab", "$ab"
  // becomes "1b" and "ab" finds nothing left. A value may bring in a placeholder, but it is
  // resolved only if its item comes later. Unlike the lookup, replacement respects case, and an
  // empty prefix changes nothing.
  const Case cases[] = {
      {{{u"a", u"1"}, {u"ab", u"2"}}, u"$ab", u"$", u"1b"},
      {{{u"ab", u"2"}, {u"a", u"1"}}, u"$ab", u"$", u"2"},
      {{{u"a", u"$b"}, {u"b", u"x"}}, u"$a", u"$", u"x"},
      {{{u"b", u"x"}, {u"a", u"$b"}}, u"$a", u"$", u"$b"},
      {{{u"lang", u"de"}}, u"lang", u"%", u"lang"},
      {{{u"lang", u"de"}}, u"%lang and %lang", u"%", u"de and de"},
      {{{u"lang", u"de"}}, u"$LANG", u"$", u"$LANG"},
      {{{u"lang", u"de"}}, u"$lang", u"", u"$lang"},
  };
  for (const Case& c : cases) {
    TNamedVars vars;
    // The names within a case differ, so SetVar appends each one and the list order stays that of
    // the table.
    for (const auto& [name, value] : c.items) vars.SetVar(name, value);
    EXPECT_EQ(vars.ReplaceAllInString(c.source, c.pattern), c.expected) << platform::Utf16ToUtf8(c.source);
  }
}

TEST(KQfileNamedVars, ReplaceInStringlistAndAssign) {
  TNamedVars vars;
  vars.SetVar(u"a", u"$b");
  vars.SetVar(u"b", u"x");
  StringList lines{u"$a and $b", u"no placeholder a", u"", u"$c stays"};
  // Without a prefix argument "$" is used, and the lines are changed in place. Unknown
  // placeholders such as "$c" stay as they are.
  EXPECT_TRUE(vars.ReplaceInStringlist(lines));
  EXPECT_THAT(lines, testing::ElementsAre(u"x and x", u"no placeholder a", u"", u"$c stays"));

  TNamedVars copy;
  copy.SetVar(u"old", u"gone");
  copy.Assign(vars);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetItem(0).VarName, u"a");
  EXPECT_EQ(copy.GetItem(1).Value, u"x");
  EXPECT_FALSE(copy.ExistsVar(u"old"));
  // The copied items must belong to the new collection; a pointer back to vars would dangle once
  // vars is gone.
  EXPECT_EQ(copy.GetItem(0).Collection(), &copy);
  // Assigning to itself must not empty the list, as clearing before copying would do.
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 2);

  // An item can also live outside any collection and take over name and value from one that
  // belongs to a collection.
  TNamedVar one;
  one.Assign(vars.GetItem(1));
  EXPECT_EQ(one.VarName, u"b");
  EXPECT_EQ(one.Value, u"x");
}

}  // namespace
}  // namespace brv
