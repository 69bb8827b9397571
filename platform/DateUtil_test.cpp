/*
 * Checks the parser with two tables, one of accepted texts with the serial numbers they must give
 * and one of texts it must refuse.
 */
#include "platform/DateUtil.h"

#include <gtest/gtest.h>

#include "platform/DateTime.h"
#include "platform/Text.h"

namespace platform {
namespace {

TEST(DateUtil, AcceptsTheFixedForms) {
  // Serials from Python: (datetime(...) - datetime(1899, 12, 30)) / timedelta(days=1).
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"2015-08-03", 42219.0},
      {"2015-8-3", 42219.0},
      {" 2015-08-03 12:30 ", 42219.520833333336},
      {"2015-08-03  12:30:45.250", 42219.521357060185},
      {"2016-02-29 23:59:59.999", 42429.99999998843},
      {"12:30", 0.5208333333333334},
      {"0:00:00", 0.0},
      {"1899-12-29 12:00", -1.5},  // Delphi form: before the epoch the time counts away from zero
  };
  for (const Case& c : cases) {
    // No case expects this start value, so a parser that returned true without setting the result
    // would fail the comparison.
    TDateTime t = -99;
    ASSERT_TRUE(TryStrToDateTime(S(c.text), t)) << c.text;
    // The tolerance of 1e-9 days is about 0.09 ms, finer than the one-millisecond step of the
    // accepted forms.
    EXPECT_NEAR(t, c.expected, 1e-9) << c.text;
  }
}

TEST(DateUtil, RejectsOtherForms) {
  // Covers wrong separators and field order, values out of range, signs, incomplete times and
  // surplus characters.
  for (const char* bad : {"", "   ", "03.08.2015", "08/03/2015", "2015-08-03T12:30", "2015-13-01", "2015-02-30",
                          "12:60", "24:00", "2015-08-03 12", "15-08-03", "12:30:45,5", "2015-08-03 12:30 x",
                          "12:30:45.1234", "2015-08-031", "-2015-08-03", "2015-08-03 -1:00"}) {
    TDateTime t;
    EXPECT_FALSE(TryStrToDateTime(S(bad), t)) << bad;
  }
}

}  // namespace
}  // namespace platform
