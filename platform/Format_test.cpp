/*
 * Pins down the exact texts that Format, FloatToStr and FloatToStrFixed give, and the input
 * TryStrToFloat takes, with literal expected strings. The cases cover padding and argument order,
 * rounding from a table, the errors raised for arguments that do not fit, and the switch between
 * plain and exponent form. Apart from that table's rows, each case stands alone and shares no
 * state.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {
namespace {

TEST(FormatTest, Placeholders) {
  EXPECT_EQ(Format(u"%.5d", {123}), String(u"00123"));
  // The precision counts digits only, so the sign comes on top: three digits are filled to five
  // and the text is six characters long.
  EXPECT_EQ(Format(u"%.5d", {-123}), String(u"-00123"));
  EXPECT_EQ(Format(u"%5d|%-5d|", {1, 2}), String(u"    1|2    |"));
  EXPECT_EQ(Format(u"%s=%d%%", {String(u"a"), 5}), String(u"a=5%"));
  EXPECT_EQ(Format(u"%1:s %0:s", {String(u"x"), String(u"y")}), String(u"y x"));
  EXPECT_EQ(Format(u"%x", {255}), String(u"FF"));
  // FormatArg widens the int to 64 bits, yet a negative value that came from an int must print
  // eight digits, not sixteen.
  EXPECT_EQ(Format(u"%x", {-1}), String(u"FFFFFFFF"));
  EXPECT_EQ(Format(u"%.2f", {1.005}), String(u"1.00"));
  EXPECT_EQ(Format(u"%e", {1500.0}), String(u"1.50000000000000E+003"));
  EXPECT_EQ(Format(u"%n", {1234567.5}), String(u"1,234,567.50"));
  EXPECT_EQ(Format(u"%*d", {4, 7}), String(u"   7"));
  EXPECT_EQ(Format(u"%d", {int64_t(1) << 40}), String(u"1099511627776"));
}

// Rounding goes half away from zero on the value's decimal digits, as Delphi's formatter does;
// expected texts from Python's decimal (18 significant digits, then ROUND_HALF_UP).
TEST(FormatTest, RoundsHalfAwayFromZero) {
  struct Case {
    const char16_t* fmt;
    double value;
    const char16_t* expected;
  };
  // The precision of e counts all significant digits: 0.125 with 2 gives 1.3E-001. A carry may
  // raise the exponent, as 9.5 with one digit becomes 1E+001. The sign survives rounding to zero.
  const Case cases[] = {
      {u"%.0f", 2.5, u"3"},
      {u"%.0f", -2.5, u"-3"},
      {u"%.2f", 0.125, u"0.13"},
      {u"%.1f", -1.25, u"-1.3"},
      {u"%.2f", 1.005, u"1.00"},  // stored just below the half
      {u"%.2f", 2.675, u"2.67"},
      {u"%.2f", 0.005, u"0.01"},
      {u"%.0f", 99.5, u"100"},
      {u"%.2f", -0.001, u"-0.00"},
      {u"%.3f", 1e-20, u"0.000"},
      {u"%.2f", 1234567890123.125, u"1234567890123.13"},
      {u"%f", 0.125, u"0.13"},
      {u"%.1n", -1234567.25, u"-1,234,567.3"},
      {u"%.1e", 2.5, u"3E+000"},
      {u"%.3e", 9.995, u"9.99E+000"},
      {u"%.2e", 0.125, u"1.3E-001"},
      {u"%.2e", 9.5, u"9.5E+000"},
      {u"%.1e", 9.5, u"1E+001"},
      {u"%e", 1e300, u"1.00000000000000E+300"},
      {u"%e", -1.5e-300, u"-1.50000000000000E-300"},
      {u"%e", 0.0, u"0.00000000000000E+000"},
      {u"%g", 1234567890123.125, u"1234567890123.13"},
      {u"%.2g", 0.125, u"0.13"},
      {u"%.1g", 2.5, u"3"},
      {u"%.1g", 9.5, u"1E1"},
      {u"%.3g", 0.0000012345, u"1.23E-6"},
      {u"%f", std::numeric_limits<double>::infinity(), u"INF"},
      {u"%.3e", -std::numeric_limits<double>::infinity(), u"-INF"},
      {u"%g", std::numeric_limits<double>::quiet_NaN(), u"NAN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Format(c.fmt, {c.value}), String(c.expected)) << Utf16ToUtf8(c.fmt) << " " << c.value;
  // Fifteen significant digits less thirteen before the point leave two decimals, so .125 rounds
  // to .13.
  EXPECT_EQ(FloatToStr(-1234567890123.125L), String(u"-1234567890123.13"));
  EXPECT_EQ(FloatToStr(0.30000000000000004L), String(u"0.3"));
  EXPECT_EQ(FloatToStrFixed(2.5L, 0), String(u"3"));
  // Integer digits beyond the 18 significant ones are written whole, never cut off.
  EXPECT_EQ(Format(u"%.1f", {1e30}), String(u"1000000000000000019884624838656.0"));
}

// Numbers are not converted between kinds: an integer is refused by f just as by s.
TEST(FormatTest, MismatchRaises) {
  EXPECT_THROW(Format(u"%d", {String(u"text")}), EConvertError);
  EXPECT_THROW(Format(u"%s", {5}), EConvertError);
  EXPECT_THROW(Format(u"%f", {5}), EConvertError);
  EXPECT_THROW(Format(u"%d %d", {5}), EConvertError);
  EXPECT_THROW(Format(u"%", {}), EConvertError);
  EXPECT_THROW(Format(u"%q", {1}), EConvertError);
}

TEST(FormatTest, FloatTexts) {
  EXPECT_EQ(FloatToStr(0.1L), String(u"0.1"));
  EXPECT_EQ(FloatToStr(1e20L), String(u"1E20"));
  EXPECT_EQ(FloatToStr(1.5e-10L), String(u"1.5E-10"));
  EXPECT_EQ(FloatToStr(0.00001L), String(u"0.00001"));
  // Eighteen integer digits exceed the fifteen significant ones, which forces the exponent form.
  EXPECT_EQ(FloatToStr(123456789012345678.0L), String(u"1.23456789012346E17"));
  EXPECT_EQ(FloatToStr(-2.5L), String(u"-2.5"));
  EXPECT_EQ(FloatToStr(100.0L), String(u"100"));
  long double v;
  EXPECT_TRUE(TryStrToFloat(u" 2.5e1 ", v));
  EXPECT_EQ(v, 25.0L);
  // With the default settings a comma is no decimal separator, so the whole text is refused.
  EXPECT_FALSE(TryStrToFloat(u"2,5", v));
}

}  // namespace
}  // namespace platform
