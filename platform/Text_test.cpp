#include "platform/Text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "platform/Exceptions.h"

namespace platform {
namespace {

TEST(TextTest, Utf8RoundTripAndInvalidInput) {
  std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  String w = Utf8ToUtf16(s);
  EXPECT_EQ(w, String(u"a\u00E9\u20AC\U0001F600"));
  EXPECT_EQ(Utf16ToUtf8(w), s);
  EXPECT_EQ(Utf8ToUtf16("\xC3"), String(u"\uFFFD"));        // truncated
  EXPECT_EQ(Utf8ToUtf16("\xC0\x80x"), String(u"\uFFFD\uFFFDx"));  // overlong
  EXPECT_EQ(Utf16ToUtf8(String(1, char16_t(0xD800))), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(TextTest, Windows1252RoundTripsMappedBytes) {
  int mapped = 0;
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    String w = Win1252ToUtf16(one);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(Utf16ToWin1252(w), one) << b;
    bool unassigned = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (!unassigned) ++mapped;
  }
  EXPECT_EQ(mapped, 251);
  EXPECT_EQ(Win1252ToUtf16("\x80\x9F"), String(u"\u20AC\u0178"));
  EXPECT_EQ(Utf16ToWin1252(u"\u4E2D\u0100x"), "??x");
}

// Bytes 0x80..0x9F as Python's cp1252 codec decodes them; 0 marks the five bytes it leaves
// unassigned, which map to the C1 control of the same value. Every other byte is its own code point.
TEST(TextTest, Windows1252MatchesPythonsCodec) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  for (int b = 0; b < 256; ++b) {
    char16_t expected = static_cast<char16_t>(b);
    if (b >= 0x80 && b < 0xA0 && kHigh[b - 0x80] != 0) expected = kHigh[b - 0x80];
    EXPECT_EQ(Win1252ToUtf16(std::string(1, static_cast<char>(b))), String(1, expected)) << b;
  }
}

TEST(TextTest, CaseMapping) {
  EXPECT_EQ(UpperCase(u"abc\u00E4"), String(u"ABC\u00E4"));  // A-Z only
  EXPECT_EQ(LowerCase(u"ABC\u00C4"), String(u"abc\u00C4"));
  EXPECT_EQ(WideUpperCase(u"abc\u00E4\u00DF"), String(u"ABC\u00C4\u00DF"));  // per unit: ß stays
  EXPECT_EQ(AnsiUpperCase("\xE4\x9A"), "\xC4\x8A");  // ä š -> Ä Š
  EXPECT_TRUE(SameText(u"Lang", u"LANG"));
  EXPECT_FALSE(SameText(u"\u00E4", u"\u00C4"));
}

// ASCII is mapped without ICU; ICU's simple case mapping is the reference for every unit below 256.
TEST(TextTest, CaseMappingAgreesWithIcuBelow256) {
  for (UChar32 c = 0; c < 256; ++c) {
    EXPECT_EQ(WideUpperChar(static_cast<Char>(c)), static_cast<Char>(u_toupper(c))) << c;
    EXPECT_EQ(WideLowerChar(static_cast<Char>(c)), static_cast<Char>(u_tolower(c))) << c;
  }
}

TEST(TextTest, TrimPosCopy) {
  EXPECT_EQ(Trim(u" \t x y \r\n"), String(u"x y"));
  EXPECT_EQ(Pos(u"b", u"abcb"), 2u);
  EXPECT_EQ(Pos(u"b", u"abcb", 3), 4u);
  EXPECT_EQ(Pos(u"z", u"abc"), 0u);
  EXPECT_EQ(Copy(u"hello", 2, 3), String(u"ell"));
  EXPECT_EQ(Copy(u"hello", 4, 100), String(u"lo"));
  EXPECT_EQ(Copy(u"hello", 9, 1), String());
}

TEST(TextTest, IntegerParsing) {
  struct Case {
    const char16_t* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {u"12", true, 12},          {u"-2147483648", true, INT32_MIN}, {u"2147483648", false, 0},
      {u"$FF", true, 255},        {u"0x10", true, 16},               {u"", false, 0},
      {u"1a", false, 0},          {u"+7", true, 7},                  {u"$FFFFFFFF", true, -1},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << Utf16ToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  EXPECT_THROW(StrToInt(u"x"), EConvertError);
  EXPECT_EQ(IntToHex(255, 4), String(u"00FF"));
}

}  // namespace
}  // namespace platform
