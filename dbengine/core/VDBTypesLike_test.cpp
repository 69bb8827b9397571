// Case-insensitive LIKE keeps its per-character answers in a table; these tests hold it to the
// collator asked directly, one character pair at a time, as the matcher did before the table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/core/VDBTypes.h"
#include "platform/Collation.h"
#include "platform/Text.h"

namespace vdb {
namespace {

bool SlowEqual(char a, char b) {
  return a == b || platform::CollateAnsi(std::string_view(&a, 1), std::string_view(&b, 1), true) == 0;
}
bool SlowEqual(char16_t a, char16_t b) {
  return a == b || platform::CollateWide(std::u16string_view(&a, 1), std::u16string_view(&b, 1), true) == 0;
}

// The engine's LIKE by its definition, by plain backtracking: '%' matches any run, except that a '%'
// that is not the pattern's last character matches at most the remaining text less one character.
template <typename Ch>
bool ReferenceLike(std::basic_string_view<Ch> t, std::basic_string_view<Ch> p) {
  if (p.empty()) return t.empty();
  if (p[0] == Ch('%')) {
    if (p.size() == 1) return true;
    for (size_t k = 0; k + 1 <= t.size(); ++k)
      if (ReferenceLike(t.substr(k), p.substr(1))) return true;
    return false;
  }
  if (t.empty()) return false;
  return (p[0] == Ch('_') || SlowEqual(t[0], p[0])) && ReferenceLike(t.substr(1), p.substr(1));
}

TEST(LikeCaseFoldTest, EveryAnsiPairAgreesWithTheCollator) {
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y) {
      const char a = static_cast<char>(x), b = static_cast<char>(y);
      const bool expected = b == '%' || b == '_' || SlowEqual(a, b);
      ASSERT_EQ(MatchLikePattern(std::string_view(&a, 1), std::string_view(&b, 1), true), expected)
          << "text byte " << x << ", pattern byte " << y;
    }
}

TEST(LikeCaseFoldTest, WidePairsAgreeWithTheCollator) {
  std::vector<char16_t> units;
  for (char16_t c = 0; c < 0x180; ++c) units.push_back(c);  // Latin-1, the C1 range and Latin Extended-A
  for (char16_t c : {u'\u0130', u'\u0131', u'\u017F', u'\u01C4', u'\u01C5', u'\u01C6', u'\u0391', u'\u03B1',
                     u'\u03C2', u'\u03C3', u'\u0410', u'\u0430', u'\u1E9E', u'\u2126', u'\u212A', u'\u212B',
                     u'\u20AC', u'\u2122', u'\uFB00', u'\uFF21', u'\uFF41', u'\uFFFD', char16_t(0xD800)})
    units.push_back(c);
  for (char16_t a : units)
    for (char16_t b : units) {
      if (b == u'%' || b == u'_') continue;
      ASSERT_EQ(MatchLikePatternWide(std::u16string_view(&a, 1), std::u16string_view(&b, 1), true), SlowEqual(a, b))
          << "text unit " << int(a) << ", pattern unit " << int(b);
    }
}

template <typename Ch>
void CompareRandomPatterns(const std::vector<Ch>& alphabet, bool (*match)(std::basic_string_view<Ch>,
                                                                          std::basic_string_view<Ch>, bool)) {
  std::mt19937 rng(11);
  auto pick = [&](size_t maxLength, bool wild) {
    std::basic_string<Ch> s(rng() % (maxLength + 1), Ch(0));
    for (auto& c : s) {
      const unsigned r = rng() % 8;
      c = wild && r == 0 ? Ch('%') : wild && r == 1 ? Ch('_') : alphabet[rng() % alphabet.size()];
    }
    return s;
  };
  // Half the patterns are made from the text, so that most of them come close to matching.
  auto derive = [&](const std::basic_string<Ch>& text) {
    std::basic_string<Ch> p;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned r = rng() % 8;
      if (r == 0) p += Ch('_');
      else if (r == 1) p += Ch('%'), i += rng() % 3;
      else p += r == 2 ? alphabet[rng() % alphabet.size()] : text[i];
    }
    if (rng() % 4 == 0) p += Ch('%');
    return p;
  };
  for (int round = 0; round < 4000; ++round) {
    const auto text = pick(8, false), pattern = round % 2 ? derive(text) : pick(6, true);
    ASSERT_EQ(match(text, pattern, true), ReferenceLike<Ch>(text, pattern)) << "round " << round;
  }
}

TEST(LikeCaseFoldTest, RandomPatternsMatchTheReference) {
  // Letters in both cases, accented letters, sharp s, and bytes Windows-1252 leaves undefined.
  CompareRandomPatterns<char>({'a', 'A', 'b', 'S', 's', 'i', 'I', '\xC4', '\xE4', '\xDF', '\x8A', '\x9A', '\x81', '\x9F',
                               '\xFF', '0', ' '},
                              [](std::string_view t, std::string_view p, bool ci) { return MatchLikePattern(t, p, ci); });
  CompareRandomPatterns<char16_t>({u'a', u'A', u'k', u'K', u'\u212A', u'\u00C5', u'\u00E5', u'\u212B', u'\u00DF',
                                   u'\u1E9E', u'\u0130', u'i', u'I', u'\u0131', u'\u03A3', u'\u03C3', u'\u03C2', u'\u0081'},
                                  [](std::u16string_view t, std::u16string_view p, bool ci) {
                                    return MatchLikePatternWide(t, p, ci);
                                  });
}

// Case-insensitive LIKE and comparison ignore case only: full-width letters, superscripts and
// ordinal indicators match neither their base letters nor digits.
TEST(LikeCaseFoldTest, OnlyCaseIsIgnored) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    bool match;
  } wide[] = {
      {u"X", u"x", true},          {u"\uFF58", u"x", false},     {u"\uFF38", u"\uFF58", true},
      {u"\u00B2", u"2", false},    {u"\u00AA", u"a", false},     {u"\u00BA", u"O", false},
      {u"x\u00B2", u"X_", true},   {u"x\u00B2", u"%2", false},   {u"\u00C9T\u00C9", u"\u00E9t\u00E9", true},
  };
  for (const Case& c : wide) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text) + " LIKE " + platform::Utf16ToUtf8(c.pattern));
    EXPECT_EQ(MatchLikePatternWide(c.text, c.pattern, true), c.match);
  }
  EXPECT_NE(CompareWideStrings(u"x", u"\uFF58", false), 0);
  EXPECT_NE(CompareWideStrings(u"2", u"\u00B2", false), 0);
  EXPECT_NE(CompareWideStrings(u"a", u"\u00AA", false), 0);
  EXPECT_EQ(CompareWideStrings(u"\uFF38", u"\uFF58", false), 0);
  // The same in Windows-1252: superscript two (0xB2), feminine ordinal (0xAA).
  EXPECT_FALSE(MatchLikePattern("\xB2", "2", true));
  EXPECT_FALSE(MatchLikePattern("\xAA", "a", true));
  EXPECT_TRUE(MatchLikePattern("\xC9", "\xE9", true));
}

TEST(LikeCaseFoldTest, FirstUseFromManyThreadsGivesOneAnswer) {
  // The table is built on the first case-insensitive match; racing first uses must all see it whole.
  std::vector<std::thread> threads;
  std::vector<int> wrong(6, 0);
  for (size_t i = 0; i < wrong.size(); ++i)
    threads.emplace_back([&wrong, i] {
      for (int n = 0; n < 50; ++n) {
        wrong[i] += !MatchLikePattern("\xC4rger und STRASSE", "\xE4%strasse", true);
        wrong[i] += MatchLikePattern("\xC4rger", "a%", true);
        wrong[i] += !MatchLikePatternWide(u"\u00C9T\u00C9", u"\u00E9t_", true);
      }
    });
  for (auto& t : threads) t.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace vdb
