/*
 * Exercises text lookup, placeholder filling, form translation, locale detection and the store's
 * block parser. Most cases build a small TStringTable, hand it to a TLanguage and compare the
 * texts that come back; those on the built-in store read the real wording, partly straight from
 * the table and partly through TLanguage. The automatic language is read from the environment when
 * a TLanguage is constructed, so the locale variables have to be in place before that.
 * Process-wide state that a test changes, namely locale variables, registry hives and GlobalLog,
 * is put back at its end so that later tests do not see it.
 */
#include "foundation/language.h"

#include <gtest/gtest.h>

#include "platform/Registry.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "foundation/KQLog.h"
#include "foundation/LanguageIds.h"
#include "platform/Text.h"

namespace brv {
namespace {

using platform::S;

// Sets the locale variables for one test and restores them afterwards.
class LocaleEnv {
 public:
  // Clears all three variables before setting LANG, because LC_ALL and LC_MESSAGES take precedence
  // over it and a value from the developer's shell would otherwise decide the result. With nullptr
  // the process is left without any of them.
  explicit LocaleEnv(const char* lang) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* old = std::getenv(name);
      // The value is copied into a string because the pointer from getenv need not stay valid once
      // unsetenv runs on the next line. nullopt records "was not set", which differs from "set to
      // empty".
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      unsetenv(name);
    }
    if (lang) setenv("LANG", lang, 1);
  }
  // Also undoes setenv calls a test made itself on these three variables while the object was
  // alive, since the saved values are from before the constructor.
  ~LocaleEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A small store: English and German blocks, German lacking 1226.
TStringTable SmallTable() {
  // Keys are block base + text id, and a block base is the language number divided by 5: English
  // 20000 gives 4000, German 10000 gives 2000. Text 1227 is therefore at 5227 in English and at
  // 3227 in German.
  TStringTable t;
  t.Set(4000 + 1226, u"Severe error while opening the database!");
  t.Set(4000 + 1227, u"Error");
  t.Set(2000 + 1227, u"Fehler");
  t.Set(4000 + 100, u"Hello $name");
  // Ids 101 to 103 differ in how they break lines: 101 holds a backslash followed by n, 102 a real
  // line feed, and 103 both.
  t.Set(4000 + 101, u"a\\nb");
  t.Set(4000 + 102, u"a\nb");
  t.Set(4000 + 103, u"a\\nb\nc");
  t.Set(4000 + 104, u"Save & Exit");
  t.Set(4000 + 105, u"$a$b");
  return t;
}

class LanguageTest : public ::testing::Test {
 protected:
  // Fixes the locale to "C", which maps to US English, before the test body constructs its
  // TLanguage. Results then do not depend on the machine's own language.
  LocaleEnv env_{"C"};
  TStringTable table_ = SmallTable();
};

TEST_F(LanguageTest, LooksUpSelectedLanguageWithEnglishFallBack) {
  TLanguage lang(u"2", &table_);
  EXPECT_EQ(lang.GetString(1226), u"Severe error while opening the database!");
  lang.SetLanguage(u"de");
  EXPECT_EQ(lang.GetString(1227), u"Fehler");
  EXPECT_EQ(lang.GetString(1226), u"Severe error while opening the database!");
  // Neither id is in the German block in force here nor in the English one, so the search runs out
  // and the result is empty rather than an error.
  EXPECT_EQ(lang.GetString(-1), u"");
  EXPECT_EQ(lang.GetString(1999), u"");
  // 50000 has no block: everything comes from English.
  lang.SetLanguage(u"5");
  EXPECT_EQ(lang.GetLanguage(), 50000);
  EXPECT_EQ(lang.GetString(1227), u"Error");
  // An invalid language keeps the selection.
  lang.SetLanguage(u"xx");
  EXPECT_EQ(lang.GetLanguage(), 50000);
}

TEST_F(LanguageTest, NoLanguageGivesEmptyTextsUnlessExplicit) {
  // "xx" denotes no language, so nothing is selected; the constructor has still set an automatic
  // language, which the next line clears with 0.
  TLanguage lang(u"xx", &table_);
  lang.SetAutoLanguage(0);
  EXPECT_EQ(lang.GetLanguage(), 0);
  // With no language in force the English fallback is not used either, although the store holds
  // 1226 in English.
  EXPECT_EQ(lang.GetString(1226), u"");
  // An explicit language works without one in force. 20000 is converted to block base 4000, while
  // the 4000 on the next line is below 10000 and is taken as the block base itself.
  EXPECT_EQ(lang.GetString(1226, 20000), u"Severe error while opening the database!");
  EXPECT_EQ(lang.GetString(1226, 4000), u"Severe error while opening the database!");
  EXPECT_EQ(lang.GetString(1227, 10000), u"Fehler");
  EXPECT_EQ(lang.GetString(1227, 2000), u"Fehler");
  // 1000 is taken as a block base, so the key is 1000 + 1227 = 2227, which is not stored. The
  // English text for 1227 does not step in.
  EXPECT_EQ(lang.GetString(1227, 1000), u"");
  EXPECT_EQ(TLanguage::Language2kFromExpLanguage(9999), 9999);
  // 230000 / 10000 = 23, times 2000 gives 46000. The integer division drops the rest, so 25000
  // below counts as 2 and gives 4000.
  EXPECT_EQ(TLanguage::Language2kFromExpLanguage(230000), 46000);
  EXPECT_EQ(TLanguage::Language2kFromExpLanguage(25000), 4000);
}

TEST_F(LanguageTest, OverridesWinInOrder) {
  TLanguage lang(u"en", &table_);
  // The name is 20000 + 1226, so this override applies to English only. Under German the name
  // looked for is 11226, which is why the stored text returns after the switch.
  lang.GetCustom().SetVar(u"21226", u"English override");
  EXPECT_EQ(lang.GetString(1226), u"English override");
  lang.SetLanguage(u"de");
  EXPECT_EQ(lang.GetString(1226), u"Severe error while opening the database!");
  lang.GetCustom().SetVar(u"1226", u"Any language");
  EXPECT_EQ(lang.GetString(1226), u"Any language");
  lang.SetLanguage(u"en");
  EXPECT_EQ(lang.GetString(1226), u"English override");
  // An override holding the sentinel counts as absent.
  lang.GetCustom().SetVar(u"21226", kNoOverride);
  EXPECT_EQ(lang.GetString(1226), u"Any language");
  lang.GetCustom().SetVar(u"1226", kNoOverride);
  EXPECT_EQ(lang.GetString(1226), u"Severe error while opening the database!");
  // Explicit block base: the key is block base + id.
  lang.GetCustom().SetVar(u"5227", u"by block base");
  EXPECT_EQ(lang.GetString(1227, 4000), u"by block base");
  // Without an explicit language the override name is built from the language number, 20000 + 1227
  // = 21227, so the entry "5227" is not found.
  EXPECT_EQ(lang.GetString(1227), u"Error");
}

TEST_F(LanguageTest, LineBreaksAndPlaceholders) {
  TLanguage lang(u"en", &table_);
  EXPECT_EQ(lang.GetString(101), u"a\r\nb");
  EXPECT_EQ(lang.GetString(102), u"a\r\nb");
  // The backslash-n is converted, and because the text has one, its bare line feed stays as it is.
  EXPECT_EQ(lang.GetString(103), u"a\r\nb\nc");
  // A placeholder without a matching variable stays in the text unchanged.
  EXPECT_EQ(lang.GetString(100), u"Hello $name");
  lang.GetReplacer().SetVar(u"name", u"World");
  EXPECT_EQ(lang.GetString(100), u"Hello World");
  lang.GetReplacer().Clear();
  lang.GetReplacer().SetVar(u"Name", u"World");
  // Variable names are case-sensitive: "Name" does not fill "$name".
  EXPECT_EQ(lang.GetString(100), u"Hello $name");
  // Later items see what earlier ones put in.
  lang.GetReplacer().Clear();
  lang.GetReplacer().SetVar(u"a", u"$b");
  lang.GetReplacer().SetVar(u"b", u"X");
  // "$a$b" becomes "$b$b" after the first item and "XX" after the second. In the opposite order
  // the result would be "$bX", so the order in which variables are added matters.
  EXPECT_EQ(lang.GetString(105), u"XX");
}

TEST_F(LanguageTest, WindowsLanguageTable) {
  TLanguage lang(u"", &table_);
  // The total matches the token counts below: 110 items with a token and 96 without.
  EXPECT_EQ(lang.GetLanguages().Count(), 206);
  EXPECT_EQ(lang.GetLanguages().GetVal(u"0409"), u"English (United States)--en");
  EXPECT_EQ(lang.GetLanguages().GetVal(u"0407"), u"German (Germany)--dt");
  EXPECT_EQ(lang.GetLanguages().GetVal(u"0c0a"), u"Spanish (Spain)--es");
  EXPECT_EQ(lang.GetLanguages().GetVal(u"0484"), u"Alsatian (France)--fr");
  // An item without a token has no "--" part at all.
  EXPECT_EQ(lang.GetLanguages().GetVal(u"041c"), u"Albanian (Albania)");

  std::map<std::u16string, int> perToken;
  for (const TWindowsLanguage& item : WindowsLanguages()) ++perToken[item.token];
  const std::map<std::u16string, int> expected = {
      {u"en", 26}, {u"es", 23}, {u"rus", 15}, {u"fr", 10}, {u"dt", 7},  {u"chs", 4}, {u"srb", 4},
      {u"nl", 3},  {u"cz", 2},  {u"it", 2},   {u"nor", 2}, {u"por", 2}, {u"sw", 2},  {u"cht", 1},
      {u"dan", 1}, {u"gr", 1},  {u"jp", 1},   {u"lith", 1}, {u"pol", 1}, {u"tr", 1},  {u"vie", 1},
      {u"", 96}};
  EXPECT_EQ(perToken, expected);

  EXPECT_EQ(lang.GetLanguageFromWindowsLanguage(u"0407"), 10000);
  // The "0x" prefix drops out because the last four characters are used, and upper-case digits
  // match the table's lower-case key.
  EXPECT_EQ(lang.GetLanguageFromWindowsLanguage(u"0x0C0A"), 90000);
  EXPECT_EQ(lang.GetLanguageFromWindowsLanguage(u"0404"), 170000);
  EXPECT_EQ(lang.GetLanguageFromWindowsLanguage(u"ffff"), 20000);
  EXPECT_EQ(lang.GetLanguageFromWindowsLanguage(u""), 20000);
  // An item without a token gives -1, which no language setter accepts.
  EXPECT_EQ(lang.GetLanguageFromWindowsLanguage(u"041C"), -1);
  EXPECT_EQ(lang.GetLanguageFromWindowsLanguage(u"0x041c"), -1);
  // Starts from German so that a change caused by the -1 on the next line would show.
  lang.SetAutoLanguage(10000);
  lang.SetAutoLanguage(lang.GetLanguageFromWindowsLanguage(u"041C"));
  EXPECT_EQ(lang.GetAutoLanguage(), 10000);

  EXPECT_EQ(lang.GetTextForSystemLanguage(u"0407"), u"German (Germany)");
  EXPECT_EQ(lang.GetTextForSystemLanguage(u"041c"), u"");
  EXPECT_EQ(lang.GetTextForSystemLanguage(u"abcd"), u"");
}

TEST(LanguageLocale, LocaleNamesMapToIdentifiers) {
  struct Case {
    const char* locale;
    Word id;
  };
  // The codeset after "." and the modifier after "@" do not affect the result. A country with an
  // identifier of its own keeps it (de_AT), while de_BE and a bare "de" get the one for Germany.
  // Unknown and empty names give 0.
  const Case cases[] = {
      {"de_DE.UTF-8", 0x0407}, {"de_AT", 0x0c07},  {"de_BE.UTF-8", 0x0407}, {"de", 0x0407},
      {"en_GB.UTF-8", 0x0809}, {"C", 0x0409},      {"C.UTF-8", 0x0409},     {"POSIX", 0x0409},
      {"zh_TW.UTF-8", 0x0404}, {"zh_CN.GB2312", 0x0804}, {"pt_PT@euro", 0x0816}, {"sq_AL", 0x041c},
      {"nb_NO", 0x0414},       {"no_NO", 0x0414},  {"xx_YY", 0},             {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LangIdFromLocaleName(c.locale), c.id) << c.locale;
}

TEST(LanguageLocale, AutomaticLanguageFollowsTheLocale) {
  TStringTable table = SmallTable();
  {
    LocaleEnv env("de_DE.UTF-8");
    EXPECT_EQ(SystemDefaultLangID(), 0x0407);
    TLanguage lang(u"", &table);
    EXPECT_EQ(lang.GetAutoLanguage(), 10000);
    EXPECT_EQ(lang.GetString(1227), u"Fehler");
  }
  {
    LocaleEnv env("sq_AL.UTF-8");  // Albanian: no token, so start-up falls back to English
    TLanguage lang(u"", &table);
    EXPECT_EQ(lang.GetAutoLanguage(), 20000);
    EXPECT_EQ(lang.GetString(1227), u"Error");
  }
  {
    // Sets up the precedence: LANG alone would give French, LC_MESSAGES overrides it with Italian
    // (40000), and LC_ALL overrides both with Spanish (90000).
    LocaleEnv env("fr_FR.UTF-8");
    setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
    // A new object is built after each setenv because the automatic language is determined in the
    // constructor.
    EXPECT_EQ(TLanguage(u"", &table).GetAutoLanguage(), 40000);
    setenv("LC_ALL", "es_ES.UTF-8", 1);
    EXPECT_EQ(TLanguage(u"", &table).GetAutoLanguage(), 90000);
  }
  {
    LocaleEnv env(nullptr);
    // With no locale variable set the system language is US English, the same as for "C".
    EXPECT_EQ(SystemDefaultLangID(), 0x0409);
  }
}

TEST_F(LanguageTest, TranslatesFormComponentsByTag) {
  TStringTable t;
  // Each text spells out its own id, so an expected "T5" below shows directly which id was looked
  // up.
  for (Integer id = 1; id <= 20; ++id) t.Set(4000 + id, u"T" + platform::IntToStr(id));
  t.Set(4000 + 30, u"Save & Exit");
  TLanguage lang(u"en", &t);

  TForm form;
  form.Name = u"frmTest";
  form.Tag = 1;
  auto* button = form.Add<TButton>(u"btn", 2);
  auto* label = form.Add<TLabel>(u"lbl", 30);
  auto* jvLabel = form.Add<TJvLabel>(u"jvl", 30);
  auto* memo = form.Add<TMemo>(u"memo", 4);
  auto* radio = form.Add<TRadioButton>(u"rb", 5);
  auto* check = form.Add<TAdvOfficeCheckBox>(u"cb", 6);
  auto* glow = form.Add<TAdvGlowButton>(u"glow", 7);
  glow->Hint = u"keep";
  auto* group = form.Add<TGroupBox>(u"grp", 8);
  group->Hint = u"keep";
  auto* untagged = form.Add<TButton>(u"none", 0);
  untagged->Caption = u"as is";
  auto* panel = form.Add<TPanel>(u"pnl", 0);
  auto* list = form.Add<TListView>(u"lv", 0);
  // The list's own tag is 0, yet its columns are translated by their own tags. A column tag of 0
  // or below empties the caption instead of keeping "old".
  list->Columns = {{9, u"old"}, {0, u"old"}, {-3, u"old"}};
  auto* menu = form.Add<TMainMenu>(u"menu", 0);
  auto* top = form.Add<TMenuItem>(u"top", 10);
  auto* sub = form.Add<TMenuItem>(u"sub", 11);
  // The sub-item is both a child of the top item and a component of the form; the second part of
  // the test separates these two routes.
  top->Items.push_back(sub);
  menu->Items.push_back(top);

  // A control reached only through its panel is translated too.
  TJvTransparentButton loose;
  loose.Tag = 12;
  panel->Controls.push_back(&loose);

  lang.TranslateForm(&form);
  EXPECT_EQ(form.Caption, u"T1");
  EXPECT_EQ(button->Caption, u"T2");
  // A button's hint comes from tag + 1: tag 2 gives caption T2 and hint T3. Tags of neighbouring
  // controls of this kind therefore need a gap if their hints are to differ from the next caption.
  EXPECT_EQ(button->Hint, u"T3");
  // The ampersand is doubled in label captions, where a single one marks the shortcut letter and
  // would not be displayed. Hints have no such marking and keep the plain text.
  EXPECT_EQ(label->Caption, u"Save && Exit");
  EXPECT_EQ(label->Hint, u"Save & Exit");
  EXPECT_EQ(jvLabel->Caption, u"Save && Exit");
  EXPECT_EQ(memo->Text, u"T4");
  EXPECT_EQ(memo->Hint, u"T5");
  EXPECT_EQ(radio->Caption, u"T5");
  // Radio buttons, check boxes and menu items use the same id for caption and hint, unlike buttons
  // and memos.
  EXPECT_EQ(radio->Hint, u"T5");
  EXPECT_EQ(check->Caption, u"T6");
  EXPECT_EQ(check->Hint, u"T6");
  EXPECT_EQ(glow->Caption, u"T7");
  // For this button type and for group boxes only the caption is translated; an existing hint
  // survives.
  EXPECT_EQ(glow->Hint, u"keep");
  EXPECT_EQ(group->Caption, u"T8");
  EXPECT_EQ(group->Hint, u"keep");
  // Tag 0 on a component means "not translated", in contrast to list columns, where it clears the
  // caption.
  EXPECT_EQ(untagged->Caption, u"as is");
  EXPECT_EQ(list->Columns[0].Caption, u"T9");
  EXPECT_EQ(list->Columns[1].Caption, u"");
  EXPECT_EQ(list->Columns[2].Caption, u"");
  EXPECT_EQ(top->Caption, u"T10");
  EXPECT_EQ(top->Hint, u"T10");
  // Sub-items are the form's own components as well, so they are translated as such.
  EXPECT_EQ(sub->Caption, u"T11");
  EXPECT_EQ(loose.Caption, u"T12");
  EXPECT_EQ(loose.Hint, u"T13");

  // Through the main menu alone, sub-items are not visited.
  TMenuItem top2, sub2;
  top2.Tag = 14;
  sub2.Tag = 15;
  top2.Items.push_back(&sub2);
  TMainMenu menu2;
  menu2.Items.push_back(&top2);
  lang.TranslateControl(&menu2);
  EXPECT_EQ(top2.Caption, u"T14");
  EXPECT_EQ(sub2.Caption, u"");

  // A null form or control must be ignored without a crash; there is no result to compare.
  lang.TranslateForm(nullptr);
  lang.TranslateControl(nullptr);
}

// ---- The built-in text store ----------------------------------------------------------------------

const std::map<Integer, const char*> kEnglish = {
    {1215, "This PowerPoint version is not supported (PowerPoint 2007/2010/2013 32-bit is required). Install the PowerPoint Viewer.\\nDownload it now?"},
    {1216, "PowerPoint Viewer is required to display the content. Install the PowerPoint Viewer.\\nDownload it now?"},
    {1217, "PowerPoint 2007/2010/2013 (32 bit) is required to view the content."},
    {1218, "This PowerPoint version is not supported(PowerPoint 2007/2010/2013 32-bit is required)."},
    {1220, "This Excel version is not supported (Excel 2007/2010/2013 32-bit is required). Install the Excel Viewer.\\nDownload it now?"},
    {1221, "Excel Viewer is required to display the content. Install the Excel Viewer.\\nDownload it now?"},
    {1222, "Excel 2007/2010/2013 (32 bit) is required to view the content."},
    {1223, "This Excel version is not supported(Excel 2007/2010/2013 32-bit is required)."},
    {1225, "This document can only be viewed because you don't have permission to save / modify the file.\\n\\nContact the file owner or an administrator to obtain permission."},
    {1226, "Severe error while opening the database!"},
    {1227, "Error"},
    {1231, "Write Permissions missing"},
    {1238, "The start of the application failed."},
    {1239, "The PowerPoint file can not be opened because PowerPoint is already running. Please close all instances of PowerPoint."},
    {1240, "The Excel file can not be opened because Excel is already running. Please close all instances of Excel."},
    {1379, "Loading..."},
    {1431, "The protected application cannot be modified while testing or from within the folders WORK, PUBLISH ALL MEDIA, PUBLISH DOWNLOAD, PUBLISH USB or PUBLISH HDD. Copy all files to another folder."},
    {1461, "Return to menu"},
    {1580, "$1"},
    {1795, "Version"},
    {1815, "This Word version is not supported (Word 2007/2010/2013 32-bit is required). Install the Word Viewer.\\nDownload it now?"},
    {1816, "Word Viewer is required to display the content. Install the Word Viewer.\\nDownload it now?"},
    {1817, "Word 2007/2010/2013 (32 bit) is required to view the content."},
    {1818, "This Word version is not supported (Word 2007/2010/2013 32-bit is required)."},
    {1820, "The Word file can not be opened because Word is already running. Please close all instances of Word."},
    {1981, "The document could not be saved. The document may be corrupt!"},
    {1987, "Saving file. Please wait..."},
    {1992, "Save"},
    {1993, "$1 files are not supported by this application!"},
    {1994, "Choose a new file name"},
    {1995, "Store the file under a different file name?"},
};

TEST(BuiltInTexts, EnglishWordingIsExact) {
  // Parsing problems are checked first, as a malformed line in the built-in data would otherwise
  // only show up as a missing text.
  EXPECT_TRUE(BuiltInStringTableProblems().empty());
  const TStringTable& table = BuiltInStringTable();
  // Load returns the stored form, so line breaks are compared as backslash-n here, before
  // GetString converts them.
  for (const auto& [id, text] : kEnglish) EXPECT_EQ(table.Load(4000 + id), S(text)) << id;
}

TEST(BuiltInTexts, EveryLanguageHasEveryTextWithItsMarks) {
  const TStringTable& table = BuiltInStringTable();
  StringList names;
  TcvLanguage::FillStringListWithAllLanguages(names);
  ASSERT_EQ(names.size(), 22u);
  for (Integer number = 10000; number <= 230000; number += 10000) {
    // 10000 to 230000 makes 23 numbers; 50000 has no texts, which leaves the 22 languages asserted
    // above.
    if (number == 50000) continue;
    Integer block = number / 5;
    for (const auto& [id, englishUtf8] : kEnglish) {
      String english = S(englishUtf8);
      String text = table.Load(block + id);
      ASSERT_FALSE(text.empty()) << number << " " << id;
      auto count = [](const String& s, const String& sub) {
        size_t n = 0;
        // Moves on by one character after each match, and ends when find returns npos.
        for (size_t at = s.find(sub); at != String::npos; at = s.find(sub, at + 1)) ++n;
        return n;
      };
      // Line breaks and the placeholder survive translation.
      EXPECT_EQ(count(text, u"\\n"), count(english, u"\\n")) << number << " " << id;
      EXPECT_EQ(count(text, u"$1"), count(english, u"$1")) << number << " " << id;
    }
  }
  // The loop has shown that each language has all the ids, so an equal total means the store has
  // no additional entries, such as an id missing from the English list.
  EXPECT_EQ(table.Count(), 22u * kEnglish.size());
  // 10000 is the block base that 50000 would have (50000 / 5).
  EXPECT_FALSE(table.Has(10000 + 1227));
}

TEST(BuiltInTexts, ShownThroughTheTextObject) {
  LocaleEnv env("C");
  // No table is passed, so this object reads the built-in store.
  TLanguage lang(u"de");
  EXPECT_EQ(lang.GetString(1227), u"Fehler");
  EXPECT_EQ(lang.GetString(1995), S("Datei unter einem anderen Dateinamen speichern?"));
  EXPECT_EQ(lang.GetString(1225, 20000),
            u"This document can only be viewed because you don't have permission to save / modify the file.\r\n\r\n"
            u"Contact the file owner or an administrator to obtain permission.");
  // The variable is named "1", matching the "$1" mark that the translations have to keep.
  lang.GetReplacer().SetVar(u"1", u"PDF");
  EXPECT_EQ(lang.GetString(1993, 20000), u"PDF files are not supported by this application!");
}

TEST(TextStoreParsing, RejectsMalformedLines) {
  TStringTable t;
  StringList problems;
  // A false result does not undo the block: valid lines are stored and each bad one adds a
  // problem. The six are the missing equals sign, 42, 1996, "abc", the second 1227 and the empty
  // id. Comments and blank lines are skipped without a problem.
  EXPECT_FALSE(t.AddBlock(4000,
                          "# comment\n\n1227=Error\r\nno equals\n42=too low\n1996=too high\nabc=x\n1227=again\n"
                          "1461=Return = menu\n=empty",
                          &problems));
  EXPECT_EQ(problems.size(), 6u);
  // The first of two lines with the same id wins, and the carriage return at its end is removed.
  EXPECT_EQ(t.Load(5227), u"Error");
  // A line is split at its first equals sign, so the text may contain more of them.
  EXPECT_EQ(t.Load(5461), u"Return = menu");
  EXPECT_EQ(t.Count(), 2u);
  // 43 and 1995 are the lowest and highest ids accepted, the direct neighbours of the rejected 42
  // and 1996.
  EXPECT_TRUE(t.AddBlock(2000, "43=a\n1995=b"));
  EXPECT_EQ(t.Ids(), (std::vector<Int64>{2043, 3995, 5227, 5461}));
}

}  // namespace
}  // namespace brv

namespace brv {
namespace {

// Collects log lines in memory so the test can inspect them without reading the log file.
struct MemoLines : TLogMemo {
  std::vector<String> lines;
  void AddLine(const String& line) override { lines.push_back(line); }
};

TEST(LanguageLog, TranslationIsLogged) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it created.
  char tmpl[] = "/tmp/language_test_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  {
    // Memory hives replace the registry before the log is constructed with a registry key, which
    // keeps the test away from real settings. The inner block ends the log's life before the hives
    // are reset and the folder is deleted.
    platform::SetRegistryHives(platform::MakeMemoryHive(true), platform::MakeMemoryHive(true));
    TLog log(platform::HKEY_CURRENT_USER, u"\\Software\\Test\\Log", u"Test", String());
    log.SetLogPath(S(dir));
    log.SetLoggingEnabled(true);
    MemoLines memo;
    log.StartMemoViewer(&memo);
    GlobalLog = &log;
    TStringTable table;
    LocaleEnv env("C");
    TLanguage lang(u"en", &table);
    TForm form;
    form.Name = u"frmMain";
    form.Add<TButton>(u"b", 1);
    lang.TranslateForm(&form);
    // Cleared while the log still exists, since GlobalLog would otherwise point to a destroyed
    // object after this block. The memo is detached for the same reason.
    GlobalLog = nullptr;
    log.StartMemoViewer(nullptr);
    // An assertion that stops the test here, as calling back() on an empty vector is undefined.
    ASSERT_FALSE(memo.lines.empty());
    // The count is 1 because it covers the form's components and not the form itself.
    EXPECT_NE(memo.lines.back().find(u"[Debug] Translating 1 components of form frmMain"), String::npos)
        << platform::Utf16ToUtf8(memo.lines.back());
  }
  platform::SetRegistryHives(nullptr, nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brv
