#include "platform/Format.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace platform {
namespace {

TEST(FormatTest, Placeholders) {
  EXPECT_EQ(Format(u"%.5d", {123}), String(u"00123"));
  EXPECT_EQ(Format(u"%.5d", {-123}), String(u"-00123"));
  EXPECT_EQ(Format(u"%5d|%-5d|", {1, 2}), String(u"    1|2    |"));
  EXPECT_EQ(Format(u"%s=%d%%", {String(u"a"), 5}), String(u"a=5%"));
  EXPECT_EQ(Format(u"%1:s %0:s", {String(u"x"), String(u"y")}), String(u"y x"));
  EXPECT_EQ(Format(u"%x", {255}), String(u"FF"));
  EXPECT_EQ(Format(u"%x", {-1}), String(u"FFFFFFFF"));
  EXPECT_EQ(Format(u"%.2f", {1.005}), String(u"1.00"));
  EXPECT_EQ(Format(u"%e", {1500.0}), String(u"1.50000000000000E+003"));
  EXPECT_EQ(Format(u"%n", {1234567.5}), String(u"1,234,567.50"));
  EXPECT_EQ(Format(u"%*d", {4, 7}), String(u"   7"));
  EXPECT_EQ(Format(u"%d", {int64_t(1) << 40}), String(u"1099511627776"));
}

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
  EXPECT_EQ(FloatToStr(123456789012345678.0L), String(u"1.23456789012346E17"));
  EXPECT_EQ(FloatToStr(-2.5L), String(u"-2.5"));
  EXPECT_EQ(FloatToStr(100.0L), String(u"100"));
  long double v;
  EXPECT_TRUE(TryStrToFloat(u" 2.5e1 ", v));
  EXPECT_EQ(v, 25.0L);
  EXPECT_FALSE(TryStrToFloat(u"2,5", v));
}

}  // namespace
}  // namespace platform
