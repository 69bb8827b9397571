#include "platform/Collation.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/Text.h"

namespace platform {
namespace {

// The documented order of mixed texts. Index order depends on it: a change here is a file-format change.
TEST(CollationTest, FixedListSortsInTheDocumentedOrder) {
  const std::vector<std::string> expected = {
      "-", "!", "1", "10", "2", "a", "A", "ä", "Ä", "a b", "a_b", "a-b", "ab", "Åb", "ab-", "ab1",
      "abc", "ABC", "b", "B", "e", "E", "é", "z", "Z"};
  std::vector<String> texts;
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) texts.push_back(S(*it));
  std::stable_sort(texts.begin(), texts.end(), [](const String& a, const String& b) { return CollateWide(a, b, false) < 0; });
  std::vector<std::string> got;
  for (const auto& t : texts) got.push_back(Utf16ToUtf8(t));
  EXPECT_EQ(got, expected);
}

TEST(CollationTest, CaseIsIgnoredOnlyWhenAskedAndAccentsAlwaysCount) {
  EXPECT_EQ(CollateWide(u"abc", u"ABC", true), 0);
  EXPECT_LT(CollateWide(u"abc", u"ABC", false), 0);
  EXPECT_LT(CollateWide(u"a", u"B", true), 0);
  EXPECT_NE(CollateWide(S("é"), u"e", true), 0);
  EXPECT_EQ(CollateWide(S("É"), S("é"), true), 0);
  // Punctuation is not ignorable (string sort): "a-b" differs from "ab".
  EXPECT_NE(CollateWide(u"a-b", u"ab", true), 0);
}

// Ignoring case ignores case only: letters that differ from each other in width, as superscripts or
// as ordinal indicators stay different, while their own upper and lower case forms meet.
TEST(CollationTest, IgnoringCaseKeepsWidthSuperscriptsAndOrdinals) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  } cases[] = {
      {u"x", u"\uFF58", false},          // x, full-width x
      {u"X", u"\uFF58", false},          // X, full-width x
      {u"\uFF38", u"\uFF58", true},      // full-width X, full-width x
      {u"2", u"\u00B2", false},          // 2, superscript two
      {u"x2", u"X\u00B2", false},
      {u"a", u"\u00AA", false},          // a, feminine ordinal indicator
      {u"o", u"\u00BA", false},          // o, masculine ordinal indicator
      {u"A", u"\u00AA", false},
      {u"n", u"\u207F", false},          // n, superscript n
      {u"abc", u"ABC", true},
      {u"\u00E9t\u00E9", u"\u00C9T\u00C9", true},
      {u"stra\u00DFe", u"STRA\u00DFE", true},
      {u"\u03C3", u"\u03A3", true},      // Greek small and capital sigma
      {u"\u01C6", u"\u01C4", true},      // dz with caron, small and capital
      {u"\u0430", u"\u0410", true},      // Cyrillic a
      {u"e", u"\u00E9", false},          // accents count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.a) + " / " + Utf16ToUtf8(c.b));
    EXPECT_EQ(CollateWide(c.a, c.b, true) == 0, c.equal);
    EXPECT_EQ(CollateWide(c.b, c.a, true) == 0, c.equal);
    // Case-sensitive, every pair of different texts differs.
    EXPECT_NE(CollateWide(c.a, c.b, false), 0);
  }
  // Texts that differ only in such a letter order the same way either way.
  EXPECT_EQ(CollateWide(u"x", u"\uFF58", true), CollateWide(u"x", u"\uFF58", false));
  EXPECT_EQ(CollateWide(u"2", u"\u00B2", true), CollateWide(u"2", u"\u00B2", false));
}

// Ignoring case folds every unit with WideUpperChar, including the Latin-1 units, which take a
// shorter way: inside a text, beside other letters, each meets its capital.
TEST(CollationTest, IgnoringCaseFoldsEveryUnitWithTheEngineMapping) {
  for (char16_t u = 1; u < 0x300; ++u) {
    const char16_t up = WideUpperChar(u);
    const String a = String(u"x") + u + u"y", b = String(u"X") + up + u"Y";
    EXPECT_EQ(CollateWide(a, b, true), 0) << "U+" << std::hex << int(u);
  }
}

// Ignoring case equals ICU's own tertiary comparison of the texts upper-cased unit by unit, on
// random texts mixing ASCII letters and digits (where a shorter way decides most pairs) with
// punctuation, accents, combining marks, width and superscript forms and special case mappings.
TEST(CollationTest, IgnoringCaseMatchesIcuOnUpperCasedTexts) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* icu = ucol_open("en_US", &status);
  ucol_setAttribute(icu, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(icu, UCOL_STRENGTH, UCOL_TERTIARY, &status);
  ucol_setAttribute(icu, UCOL_NORMALIZATION_MODE, UCOL_OFF, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::u16string alphabet =
      u"aAbBzZ09 -_.\u00E9\u00C9\u0301\u00B7\u00DF\u00B5\u0131\uFF58\u00B2\u00AA\u01C6\u03C2\u0345lL\u0387";
  auto upper = [](std::u16string s) {
    for (auto& c : s) c = static_cast<char16_t>(u_toupper(c));
    return s;
  };
  std::mt19937 rng(1234);
  for (int round = 0; round < 20000; ++round) {
    std::u16string a, b;
    const size_t n = rng() % 6;
    for (size_t i = 0; i < n; ++i) a += alphabet[rng() % (round % 2 ? 8 : alphabet.size())];
    b = a.substr(0, rng() % (n + 1));
    for (size_t i = rng() % 4; i > 0; --i) b += alphabet[rng() % (round % 2 ? 8 : alphabet.size())];
    if (rng() % 2) std::swap(a, b);
    const std::u16string ua = upper(a), ub = upper(b);
    const UCollationResult r = ucol_strcoll(icu, ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                            static_cast<int32_t>(ub.size()));
    const int expected = r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
    ASSERT_EQ(CollateWide(a, b, true), expected) << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b);
  }
  ucol_close(icu);
}

TEST(CollationTest, AnsiTextIsDecodedFromWindows1252) {
  EXPECT_EQ(CollateAnsi("\xE4", "\xC4", true), 0);         // a-umlaut, A-umlaut
  EXPECT_EQ(CollateAnsi("\x80", Utf16ToWin1252(S("€")), false), 0);
  EXPECT_LT(CollateAnsi("a", "\xE4", false), 0);
}

}  // namespace
}  // namespace platform
