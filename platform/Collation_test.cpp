#include "platform/Collation.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

#include "platform/Text.h"

namespace platform {
namespace {

// ICU's collator set up as the engine's collation says, opened directly as the reference.
struct IcuReference {
  IcuReference() {
    UErrorCode status = U_ZERO_ERROR;
    collator = ucol_open("en_US", &status);
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_TERTIARY, &status);
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_OFF, &status);
    ok = U_SUCCESS(status);
  }
  ~IcuReference() { ucol_close(collator); }
  IcuReference(const IcuReference&) = delete;
  IcuReference& operator=(const IcuReference&) = delete;
  UCollator* collator = nullptr;
  bool ok = false;
};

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
  const IcuReference reference;
  ASSERT_TRUE(reference.ok);
  UCollator* icu = reference.collator;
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
}

// Both ways, wide and 8-bit, equal ICU's own tertiary comparison (of the texts upper-cased unit by
// unit when case is ignored) on random texts of printable ASCII, where a shorter way decides most
// pairs, mixed with control characters, Latin-1 and Windows-1252 letters and punctuation, combining
// marks and the units that join "L" into a contraction. Many pairs share a long prefix, differ only
// in case or in length.
TEST(CollationTest, MatchesIcuOnPrintableAsciiAndMixedTexts) {
  const IcuReference reference;
  ASSERT_TRUE(reference.ok);
  UCollator* icu = reference.collator;
  std::string ascii;
  for (char c = 0x20; c < 0x7F; ++c) ascii += c;
  // Windows-1252 bytes: tab, DEL, a C1 gap byte, euro, en dash, middle dot, a-umlaut, A-umlaut, sharp s, y-diaeresis.
  const std::string others = "\t\x7F\x81\x80\x96\xB7\xE4\xC4\xDF\xFF";
  const std::u16string wideOthers = u"\u0301\u0387\u00B7\u0131\u00E9\u2013\u0000";
  std::mt19937 rng(4321);
  auto pick = [&](int round) {
    if (round % 4 != 0 || rng() % 8 != 0) {
      // Mostly letters, digits, space and a few signs, as in names; now and then any printable unit.
      const std::string common = "aAbBlLmMnN019 -._";
      return rng() % 4 ? common[rng() % common.size()] : ascii[rng() % ascii.size()];
    }
    return others[rng() % others.size()];
  };
  auto decideIcu = [&](std::u16string a, std::u16string b, bool ignoreCase) {
    if (ignoreCase) {
      for (auto& c : a) c = WideUpperChar(c);
      for (auto& c : b) c = WideUpperChar(c);
    }
    const UCollationResult r =
        ucol_strcoll(icu, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  };
  auto sign = [](int r) { return r < 0 ? -1 : r > 0 ? 1 : 0; };
  for (int round = 0; round < 40000; ++round) {
    std::string a, b;
    const size_t n = rng() % 12;
    for (size_t i = 0; i < n; ++i) a += pick(round);
    b = a.substr(0, rng() % (n + 1));
    for (size_t i = rng() % 3; i > 0; --i) b += pick(round);
    if (rng() % 3 == 0 && !a.empty()) {  // the same text with the case of one letter flipped
      b = a;
      char& c = b[rng() % b.size()];
      if (std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
    }
    if (rng() % 2) std::swap(a, b);
    const bool ignoreCase = round % 2;
    const std::u16string wa = Win1252ToUtf16(a), wb = Win1252ToUtf16(b);
    const int expected = decideIcu(wa, wb, ignoreCase);
    ASSERT_EQ(sign(CollateAnsi(a, b, ignoreCase)), expected) << a << " / " << b << " ignoreCase " << ignoreCase;
    ASSERT_EQ(sign(CollateWide(wa, wb, ignoreCase)), expected) << a << " / " << b << " ignoreCase " << ignoreCase;
    // Wide texts with units outside Windows-1252 put in.
    std::u16string xa = wa, xb = wb;
    if (round % 5 == 0) {
      xa.insert(rng() % (xa.size() + 1), 1, wideOthers[rng() % wideOthers.size()]);
      if (rng() % 2) xb.insert(std::min(xb.size(), static_cast<size_t>(rng() % (xa.size() + 1))), 1, xa[rng() % xa.size()]);
      ASSERT_EQ(sign(CollateWide(xa, xb, ignoreCase)), decideIcu(xa, xb, ignoreCase))
          << Utf16ToUtf8(xa) << " / " << Utf16ToUtf8(xb) << " ignoreCase " << ignoreCase;
    }
  }
}

TEST(CollationTest, AnsiTextIsDecodedFromWindows1252) {
  EXPECT_EQ(CollateAnsi("\xE4", "\xC4", true), 0);         // a-umlaut, A-umlaut
  EXPECT_EQ(CollateAnsi("\x80", Utf16ToWin1252(S("€")), false), 0);
  EXPECT_LT(CollateAnsi("a", "\xE4", false), 0);
}

}  // namespace
}  // namespace platform
