#include "platform/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(CollationTest, AnsiTextIsDecodedFromWindows1252) {
  EXPECT_EQ(CollateAnsi("\xE4", "\xC4", true), 0);         // a-umlaut, A-umlaut
  EXPECT_EQ(CollateAnsi("\x80", Utf16ToWin1252(S("€")), false), 0);
  EXPECT_LT(CollateAnsi("a", "\xE4", false), 0);
}

}  // namespace
}  // namespace platform
