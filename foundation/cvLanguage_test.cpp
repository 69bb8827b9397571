/*
 * Checks how language texts are resolved, matched, named and merged, and how the selected and
 * automatic languages interact. The first tests call the static look-ups with literal input and
 * need no object. The last one drives a single TcvLanguage through a sequence of changes, so each
 * expectation there depends on the calls before it.
 */
#include "foundation/cvLanguage.h"

#include <gtest/gtest.h>

#include "platform/Text.h"

namespace brv {
namespace {

using platform::S;

// Covers numbers, short numbers and tokens in one table; the validity check must agree with the
// sign of each expected number, so 0 counts as valid.
TEST(CvLanguage, GetLanguageTable) {
  struct Case {
    const char* text;
    Integer expected;
  };
  // " en " fails because blanks are not trimmed, and "e" because it occurs only inside longer
  // tokens. "$17" is read as hexadecimal 23 and then scaled to 230000.
  const Case cases[] = {
      {"2", 20000},      {"20000", 20000}, {"EN", 20000},   {"us", 20000},    {"uk", 20000},
      {" en ", -1},      {"24", -1},       {"100", -1},     {"5", 50000},     {"0", 0},
      {"auto", 0},       {"AUTO", 0},      {"", -1},        {"english", -1},  {"e", -1},
      {"dt", 10000},     {"23", 230000},   {"230000", 230000}, {"240000", -1}, {"10001", -1},
      {"$17", 230000},   {"-2", -1},       {"por", 60000},  {"br", 60000},    {"pt", 60000},
      {"nor", 100000},   {"vie", 220000},  {"lith", 190000}, {"de;en", -1},   {"xx", -1},
  };
  // The input text is printed on failure, since the line number alone would not tell the rows
  // apart.
  for (const Case& c : cases) {
    EXPECT_EQ(TcvLanguage::GetLanguage(S(c.text)), c.expected) << c.text;
    EXPECT_EQ(TcvLanguage::IsAValidLanguage(S(c.text)), c.expected >= 0) << c.text;
  }
}

TEST(CvLanguage, WholeTokenMatching) {
  EXPECT_TRUE(TcvLanguage::IsTokenInList(u"DT", u"de;dt"));
  EXPECT_TRUE(TcvLanguage::IsTokenInList(u"us", u"en us,uk"));
  EXPECT_FALSE(TcvLanguage::IsTokenInList(u"e", u"de;dt"));
  // The first "en" lacks a separator before it and the second lacks one after it, so both boundary
  // checks are needed.
  EXPECT_FALSE(TcvLanguage::IsTokenInList(u"en", u"xen;enx"));
  // A later whole occurrence counts even when an earlier one is part of a longer token.
  EXPECT_TRUE(TcvLanguage::IsTokenInList(u"en", u"xen;en"));
  EXPECT_FALSE(TcvLanguage::IsTokenInList(u"", u"de;dt"));
  EXPECT_EQ(TcvLanguage::FirstToken(u"por;br;pt"), u"por");
  // The blank is tried before the comma, which leaves "a" rather than "a b".
  EXPECT_EQ(TcvLanguage::FirstToken(u"a b,c"), u"a");
  EXPECT_EQ(TcvLanguage::FirstToken(u"a,c"), u"a");
  EXPECT_EQ(TcvLanguage::FirstToken(u"chs"), u"chs");
}

TEST(CvLanguage, TokensAndNames) {
  EXPECT_EQ(TcvLanguage::GetLanguageToken(u"dt"), u"de");
  EXPECT_EQ(TcvLanguage::GetLanguageToken(u"13"), u"cs");
  EXPECT_EQ(TcvLanguage::GetLanguageToken(u"5"), u"");
  EXPECT_EQ(TcvLanguage::GetLanguageToken(u"0"), u"auto");
  EXPECT_EQ(TcvLanguage::GetLanguageToken(u"xx"), u"");
  EXPECT_EQ(TcvLanguage::LanguageTextFrom10k(130000), S("Čeština"));
  EXPECT_EQ(TcvLanguage::LanguageTextFrom10k(50000), u"");
  EXPECT_EQ(TcvLanguage::LanguageTextFrom10k(240000), u"");
  EXPECT_EQ(TcvLanguage::LanguageTextFrom10k(-10000), u"");

  StringList names;
  // A leftover entry shows that filling replaces the list's content; otherwise the count would be
  // 23.
  names.push_back(u"stale");
  TcvLanguage::FillStringListWithAllLanguages(names);
  ASSERT_EQ(names.size(), 22u);
  EXPECT_EQ(names.front(), u"Deutsch");
  // Index 4 is the row of 60000, because automatic and the nameless 50000 are left out.
  EXPECT_EQ(names[4], S("Português"));
  EXPECT_EQ(names.back(), u"Bulgarian");
  // Display names are not tokens.
  EXPECT_EQ(TcvLanguage::GetSelectedLanguage(names, 1), -1);
  // With 22 names, 22 is the first index past the end.
  EXPECT_EQ(TcvLanguage::GetSelectedLanguage(names, 22), 0);
  EXPECT_EQ(TcvLanguage::GetSelectedLanguage(names, -1), 0);
  StringList tokens{u"fr", u"9"};
  EXPECT_EQ(TcvLanguage::GetSelectedLanguage(tokens, 0), 30000);
  EXPECT_EQ(TcvLanguage::GetSelectedLanguage(tokens, 1), 90000);
}

TEST(CvLanguage, FitLanguages) {
  EXPECT_EQ(TcvLanguage::FitLanguages(u"fr;xx;de;FR", u"de"), u"de;fr;");
  EXPECT_EQ(TcvLanguage::FitLanguages(u"", u"it"), u"it;");
  EXPECT_EQ(TcvLanguage::FitLanguages(u"xx", u"yy"), u"");
  // "us", "2" and "uk" all become "en" and are kept once; the unknown default adds nothing, nor
  // does the trailing ";".
  EXPECT_EQ(TcvLanguage::FitLanguages(u"us;2;uk;dt;", u"x"), u"en;de;");
  // 50000 is valid but has no token: it adds nothing.
  EXPECT_EQ(TcvLanguage::FitLanguages(u"5;nl", u"5"), u"nl;");
}

TEST(CvLanguage, SelectionAndAutomaticLanguage) {
  TcvLanguage lang;
  EXPECT_EQ(lang.GetMyLanguage10k(), 0);
  EXPECT_EQ(lang.GetMyLanguageToken(), u"auto");
  EXPECT_EQ(lang.GetMyLanguageText(), u"Auto");

  // Nothing is selected yet, so the automatic language takes effect.
  lang.SetAutoLanguage(u"de");
  EXPECT_EQ(lang.GetMyLanguage10k(), 10000);
  EXPECT_EQ(lang.GetMyLanguage2k(), 2000);
  EXPECT_EQ(lang.GetMyLanguageToken(), u"de");

  EXPECT_TRUE(lang.SetLanguage(u"en"));
  EXPECT_EQ(lang.GetMyLanguage10k(), 20000);
  EXPECT_EQ(lang.GetMyLanguage2k(), 4000);
  EXPECT_EQ(lang.GetMyLanguageToken(), u"en");
  EXPECT_EQ(lang.GetMyAutoLanguage10k(), 10000);

  // A failed selection must leave the earlier one in force.
  EXPECT_FALSE(lang.SetLanguage(u"xx"));
  EXPECT_EQ(lang.GetMyLanguage10k(), 20000);

  // Selecting 0 gives up the explicit choice, and the automatic 10000 set above shows through
  // again.
  EXPECT_TRUE(lang.SetLanguage(u"0"));
  EXPECT_EQ(lang.GetMyLanguage10k(), 10000);

  lang.SetAutoLanguage(u"xx");
  EXPECT_EQ(lang.GetMyAutoLanguage10k(), 10000);

  // 50000 is above 0, so it overrides the automatic language even though its token and name are
  // empty.
  EXPECT_TRUE(lang.SetLanguage(u"5"));
  EXPECT_EQ(lang.GetMyLanguage10k(), 50000);
  EXPECT_EQ(lang.GetMyLanguageToken(), u"");
  EXPECT_EQ(lang.GetMyLanguageText(), u"");
}

}  // namespace
}  // namespace brv
