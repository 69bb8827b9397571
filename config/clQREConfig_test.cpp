/*
 * Exercises the configuration record through its public methods: reset, reading from XML, writing,
 * logging, merging and enciphering. A fixture runs each test against in-memory registry hives and
 * a temporary log folder, and a memo attached to the global log collects the lines the tests
 * compare. Records are mostly compared through their own unmasked XML text, so the writer also
 * serves as the measuring tool for reading and merging. The reading, writing and log orders stand
 * as three separate lists, and a change of order in the record has to be made in them too. The
 * cipher tests at the end also decipher with a separate peer.
 */
#include "config/clQREConfig.h"

#include <gtest/gtest.h>

#include "crypto/TestPeer_test.h"
#include "platform/Deployment.h"
#include "platform/Registry.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/KQLog.h"
#include "foundation/KQfile.h"
#include "platform/DateTime.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "platform/XmlDocument.h"

namespace brv {
namespace {

using platform::S;
using platform::String;

// Gives a failed comparison readable text, since GoogleTest prints narrow strings directly and a
// test label is streamed as UTF-8.
std::string U8(const String& s) { return platform::Utf16ToUtf8(s); }

// One captured log line. The kind is one of the log's kind constants with date and tag cut off the
// text, or 0 with the whole line when no known tag was found.
struct LogLine {
  int kind;
  String text;
};

// Collects the global log's lines as kind and text.
struct LogLines : TLogMemo {
  // Not owned. It has to be set before the memo is attached to the log, because AddLine writes
  // through it without a null check.
  std::vector<LogLine>* lines = nullptr;
  // Cuts the date prefix, then looks for a tag at the very start of the rest, so a tag word inside
  // a message does not change the kind.
  void AddLine(const String& line) override {
    // These texts must match the tags the log writes, including the blank after the bracket. If
    // one differs, its lines fall through to kind 0 and the tests no longer find them by kind.
    static const std::pair<const char16_t*, int> kTags[] = {
        {u"[Debug] ", kLogDebug}, {u"[>>>WARN] ", kLogWarn}, {u"[*****Error] ", kLogError}};
    // Ten characters of date, a semicolon, a blank, eight characters of time and a last blank make
    // 21.
    const size_t kDateLength = 21;  // "yyyy-mm-dd; hh:nn:ss "
    // A line shorter than the prefix is kept whole, because substr raises when its start lies
    // beyond the end.
    String rest = line.size() >= kDateLength ? line.substr(kDateLength) : line;
    for (const auto& [tag, kind] : kTags) {
      // Searching backwards from position 0 can match only at position 0, which makes this a plain
      // prefix test.
      if (rest.rfind(tag, 0) == 0) {
        lines->push_back({kind, rest.substr(std::char_traits<char16_t>::length(tag))});
        return;
      }
    }
    // Unknown lines are kept rather than dropped, so the tests that expect an empty list also
    // notice a line with an unexpected tag.
    lines->push_back({0, line});
  }
};

// Shared ground for the tests: SetUp builds the hives, the log and the memo in that order, and
// TearDown releases the log before the things it was set up with. Because lines_ gathers
// everything logged since SetUp, a test that loops over cases clears it for each case.
class QREConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qreconfig_test_XXXXXX";
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its own
    // folder.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The memory hives go in before the log is created, because the log is given a registry root
    // and path.
    platform::SetRegistryHives(platform::MakeMemoryHive(true), platform::MakeMemoryHive(true));
    TLog* log = CreateGlobalLog(platform::HKEY_CURRENT_USER, u"\\Software\\Test\\Log", u"ConfigTest", String());
    log->SetLogPath(S(dir_));
    log->SetLoggingEnabled(true);
    log->Info(u"start");
    // The target list is set before the memo is attached, as a line may arrive from then on.
    memo_.lines = &lines_;
    log->StartMemoViewer(&memo_);
    // Drops whatever reached the memo during setup, so that a test can count lines from zero.
    lines_.clear();
  }
  // The log goes first, while the hives and its folder still exist. Freeing it here also ends its
  // use of memo_ and lines_ before these members are destroyed.
  void TearDown() override {
    FreeGlobalLog();
    platform::SetRegistryHives(nullptr, nullptr);
    std::filesystem::remove_all(dir_);
  }

  // Returns copies in the order of logging, so they stay valid when lines_ is cleared afterwards.
  std::vector<String> Texts(int kind) const {
    std::vector<String> r;
    for (const LogLine& l : lines_) {
      if (l.kind == kind) r.push_back(l.text);
    }
    return r;
  }
  std::vector<String> Errors() const { return Texts(kLogError); }

  // Wraps the content in the smallest document the reader accepts. The content goes in as raw XML
  // without escaping, which lets callers pass elements, comments or broken markup.
  static String Doc(const String& defaultContent) {
    return u"<?xml version=\"1.0\" encoding=\"UCS-2\" standalone=\"yes\"?><CVQRE><Default>" + defaultContent +
           u"</Default></CVQRE>";
  }
  // The text is not escaped either: a caller that wants a literal angle bracket has to write the
  // entity, as the AppVersion case does.
  static String El(const String& name, const String& text) { return u"<" + name + u">" + text + u"</" + name + u">"; }

  std::string dir_;
  // Holds a pointer to lines_ of the same fixture, set in SetUp.
  LogLines memo_;
  std::vector<LogLine> lines_;
};

// An empty text passes, so the length has to be checked separately, as IsRandomFolderName does.
bool IsBase62(const String& s) {
  for (char16_t c : s) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
  }
  return true;
}

// Checks only the form, one of three lengths and the alphabet. A configured folder name of 19
// letters would pass as well.
bool IsRandomFolderName(const String& s) { return (s.size() == 19 || s.size() == 25 || s.size() == 31) && IsBase62(s); }

// The record every read starts from, apart from ExtractExePath.
TQREConfig ResetRecord() {
  // A field not named below is expected to be false, zero or empty after a reset. A new field with
  // another reset value has to be added here, or the comparison in the reset test fails.
  TQREConfig c;
  c.CloseVideoAfterPlayback = c.MacHideApps = c.PublishEXEExtractToCurrent = c.ExeExtractAllFiles = true;
  c.PDFAllowPrinting = c.PDFAllowFormFilling = c.PDFMenubar = c.PDFRotateView = c.PDFZoom = c.PDFFind = true;
  c.PDFSearchPane = c.PDFPageLayout = c.PDFPageNavigation = c.PDFBookmarks = c.PDFThumbnails = true;
  c.UseVXPDFViewer = c.ExtractToRamDisk = c.EveryFileInItsOwnDKF = true;
  c.MacBrvMacFilePath = 1;
  c.PlayerSizeType = 1;
  c.ControlBarPosition = 3;
  return c;
}

// What a read gives every field whose element is missing, apart from ExtractExePath.
TQREConfig AbsentRecord() {
  // Differs from ResetRecord on purpose in both directions: UseControlBar, DisableVideoMenu and
  // PDFSelect are true here and false after a reset, while ExeExtractAllFiles, PDFAllowPrinting
  // and PDFMenubar are the reverse. Such fields show whether a read reached them or left them at
  // the reset value.
  TQREConfig c;
  c.CloseVideoAfterPlayback = c.DisableVideoMenu = c.DisableVideoTimeline = c.MacHideApps = true;
  c.UseAlwaysRelative = c.ConvertAllHyperlinks = c.UseControlBar = c.UseCustomIcon = true;
  c.ExtractToRamDisk = c.EveryFileInItsOwnDKF = c.UseVXPDFViewer = true;
  c.PDFRotateView = c.PDFZoom = c.PDFFind = c.PDFSearchPane = c.PDFPageLayout = c.PDFPageNavigation = true;
  c.PDFBookmarks = c.PDFBookmarksOnOpen = c.PDFThumbnails = c.PDFThumbnailsOnOpen = c.PDFSelect = true;
  c.PDFStartInFullscreenMode = c.PDFShowCloseButton = true;
  c.MacBrvMacFilePath = 1;
  c.PlayerSizeType = 1;
  c.ControlBarPosition = 3;
  return c;
}

// Compares two records element by element through their unmasked XML form.
void ExpectSameRecord(TQREConfig a, TQREConfig b) {
  // Both records come in by value because SaveToXMLString is not const. The text is written
  // unmasked, as stars would hide a difference in the passwords and keys. Dates are compared only
  // to the second, which is all their text holds.
  String xa, xb;
  ASSERT_EQ(a.SaveToXMLString(xa, false), 0);
  ASSERT_EQ(b.SaveToXMLString(xb, false), 0);
  StringList la, lb;
  SplitIntoStrings(xa, u"\n", la);
  SplitIntoStrings(xb, u"\n", lb);
  // Guards the index in the loop below. As a fatal assertion it ends only this helper, and the
  // calling test goes on.
  ASSERT_EQ(la.size(), lb.size());
  // Comparing line by line makes a failure show the one element that differs instead of two whole
  // documents.
  for (size_t i = 0; i < la.size(); ++i) EXPECT_EQ(U8(la[i]), U8(lb[i]));
}

// ---- Reset and random names ----------------------------------------------------------------------

TEST_F(QREConfigTest, NewRecordIsEmptyAndResetGivesTheResetValuesAndARandomFolder) {
  // The checks before ResetData show that construction alone sets none of the reset values:
  // ControlBarPosition is 0 here and 3 after the reset.
  TQREConfig c;
  EXPECT_TRUE(c.ExtractExePath.empty());
  EXPECT_FALSE(c.UseVXPDFViewer);
  EXPECT_EQ(c.ControlBarPosition, 0);
  c.ResetData();
  EXPECT_TRUE(IsRandomFolderName(c.ExtractExePath)) << U8(c.ExtractExePath);
  TQREConfig expected = ResetRecord();
  // The drawn name cannot be predicted, so it is checked for its form above and then copied, which
  // leaves the other fields to be compared exactly.
  expected.ExtractExePath = c.ExtractExePath;
  ExpectSameRecord(c, expected);
  // The drawn name is the only thing a reset logs, and the line has to name the value actually
  // stored.
  ASSERT_EQ(Texts(kLogDebug).size(), 1u);
  EXPECT_EQ(Texts(kLogDebug)[0], u"Random ExtractExePath is set to " + c.ExtractExePath);
}

TEST_F(QREConfigTest, RandomFolderNamesHaveTheThreeLengthsAndDiffer) {
  // A fixed seed makes the draws repeatable, so the check for all three lengths cannot fail by
  // chance on one run and pass on the next.
  platform::SeedSharedRandom(12345);
  bool seen[3] = {false, false, false};
  String previous;
  for (int i = 0; i < 400; ++i) {
    String name = TQREConfig::GetRandomExtractExePath();
    ASSERT_TRUE(IsRandomFolderName(name)) << U8(name);
    // The assertion above has already limited the length to 19, 25 or 31, so the last branch can
    // only mean 31.
    seen[name.size() == 19 ? 0 : name.size() == 25 ? 1 : 2] = true;
    // Compares neighbours only. A repeat further apart in the 400 draws would not be noticed.
    EXPECT_NE(name, previous);
    previous = name;
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

// ---- Reading: result codes ------------------------------------------------------------------------

TEST_F(QREConfigTest, EmptyTextGivesOneAndTheResetValues) {
  TQREConfig c;
  // An old value is planted to show that the record is reset even though there is nothing to read.
  c.Productname = u"old";
  EXPECT_EQ(c.ReadFromXMLString(u""), TQREConfig::kReadEmptyText);
  EXPECT_TRUE(c.Productname.empty());
  EXPECT_TRUE(IsRandomFolderName(c.ExtractExePath));
  // Empty text counts as a warning and not an error, in contrast to the other failing results
  // tested below.
  EXPECT_EQ(Texts(kLogWarn), std::vector<String>{u"Config XML data empty"});
  EXPECT_TRUE(Errors().empty());
}

TEST_F(QREConfigTest, TextsThatAreNotLoadableGiveThree) {
  std::string deep;
  // One hundred thousand elements opened and never closed, which would exhaust the stack of a
  // parser that recurses without a limit on depth.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  // Each entity holds ten of the one before: a is 10 characters, b 100, c 1,000 and d 10,000, so
  // the ten references in StartFile would expand to 100,000 characters.
  std::string bomb = "<!DOCTYPE CVQRE [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                     "<CVQRE><Default><StartFile>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</StartFile></Default></CVQRE>";
  // Blanks or a line break alone give code 3 and not 1, which is kept for a text of length zero.
  // The cut at 80 falls inside the opening StartFile tag: the declaration takes 55 characters,
  // CVQRE and Default bring it to 71, and nine more remain. The document types with an outside
  // reference must be refused, not resolved, and the last text is 9,437,184 characters long.
  const String cases[] = {
      u"   ",
      u"\r\n",
      u"not xml",
      Doc(u"<StartFile>a</StartFile>").substr(0, 80),  // truncated
      u"<CVQRE><Default><StartFile>a</Default></CVQRE>",
      S("<!DOCTYPE CVQRE [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><CVQRE><Default><StartFile>&e;</StartFile>"
        "</Default></CVQRE>"),
      S("<!DOCTYPE CVQRE SYSTEM \"http://127.0.0.1:9/cvqre.dtd\"><CVQRE><Default><StartFile>a</StartFile>"
        "</Default></CVQRE>"),
      S(bomb),
      S(deep),
      String(9u * 1024u * 1024u, u'<'),
  };
  for (const String& text : cases) {
    // All cases share one fixture, so the lines of the previous case have to go before the errors
    // are compared as a whole list.
    lines_.clear();
    TQREConfig c;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.ReadFromXMLString(text), TQREConfig::kReadNotLoadable) << U8(text.substr(0, 60));
    // A generous bound that an entity expansion, a network wait or a slow parse of the huge texts
    // would break, while a prompt refusal stays far below it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(Errors(), std::vector<String>{u"XML document could not be loaded. "});
    // StartFile shows that nothing of the refused text reached the record. ExeExtractAllFiles
    // would be false had the field reading run on a document without that element.
    EXPECT_TRUE(c.StartFile.empty());
    EXPECT_TRUE(c.ExeExtractAllFiles);  // reset value
  }
}

TEST_F(QREConfigTest, MissingOrEmptyNodesGiveFour) {
  // Element names are matched with their case, so cvqre is not found, and Default has to be a
  // direct child of CVQRE, not a deeper descendant. A Default that is self-closed, empty or filled
  // with white space only counts as having no content. All of these share code 4, and only the
  // logged line tells them apart.
  const struct {
    String text;
    String line;
  } cases[] = {
      {u"<Config><Default><StartFile>a</StartFile></Default></Config>",
       u"Error reading config from XML: node CVQRE not found."},
      {u"<cvqre><Default/></cvqre>", u"Error reading config from XML: node CVQRE not found."},
      {u"<CVQRE><Settings><StartFile>a</StartFile></Settings></CVQRE>",
       u"Error reading config from XML: node Default not found."},
      {u"<CVQRE><x><Default><StartFile>a</StartFile></Default></x></CVQRE>",
       u"Error reading config from XML: node Default not found."},
      {u"<CVQRE><Default/></CVQRE>", u"no content in node Default"},
      {u"<CVQRE><Default></Default></CVQRE>", u"no content in node Default"},
      {u"<CVQRE>\n  <Default>\n  </Default>\n</CVQRE>", u"no content in node Default"},
  };
  for (const auto& tc : cases) {
    lines_.clear();
    TQREConfig c;
    EXPECT_EQ(c.ReadFromXMLString(tc.text), TQREConfig::kReadNodeMissing) << U8(tc.text);
    EXPECT_EQ(Errors(), std::vector<String>{tc.line}) << U8(tc.text);
    // Still the reset value: the missing node is noticed before any field is read.
    EXPECT_TRUE(c.ExeExtractAllFiles);
    EXPECT_TRUE(IsRandomFolderName(c.ExtractExePath));
  }
}

TEST_F(QREConfigTest, OnlyStartFileGivesTheAbsentColumnForEveryOtherField) {
  TQREConfig c;
  ASSERT_EQ(c.ReadFromXMLString(Doc(El(u"StartFile", u"menu.swf"))), 0);
  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(IsRandomFolderName(c.ExtractExePath)) << U8(c.ExtractExePath);
  // StartFile is the one field present, so the others must hold their absent values, which for
  // many fields are not the values of the preceding reset.
  TQREConfig expected = AbsentRecord();
  expected.StartFile = u"menu.swf";
  expected.ExtractExePath = c.ExtractExePath;
  ExpectSameRecord(c, expected);
  // These fields differ between the absent and the reset values, and checking them directly does
  // not depend on the writer that ExpectSameRecord uses.
  EXPECT_TRUE(c.UseControlBar && c.DisableVideoMenu && c.PDFSelect);
  EXPECT_FALSE(c.ExeExtractAllFiles || c.PDFAllowPrinting);
}

TEST_F(QREConfigTest, DefaultHoldingOnlyACommentReadsEveryAbsentValue) {
  TQREConfig c;
  // A comment is a child node and therefore content, unlike white space, so the read goes ahead
  // with result 0 although no field is present.
  ASSERT_EQ(c.ReadFromXMLString(Doc(u"<!-- nothing here -->")), 0);
  TQREConfig expected = AbsentRecord();
  expected.ExtractExePath = c.ExtractExePath;
  ExpectSameRecord(c, expected);
}

TEST_F(QREConfigTest, ConversionErrorStopsTheReadAtThatField) {
  TQREConfig c;
  // PublishCount holds the bad number. Projectname and AllowPrint come before it in the reading
  // order, IsVideoProject and GeneratorMinorVersion after it. GeneratorMinorVersion is valid and
  // still has to stay at 0, because the first conversion error ends the whole read.
  const String text = Doc(El(u"Projectname", u"P") + El(u"AllowPrint", u"yes") + El(u"PublishCount", u"x") +
                          El(u"IsVideoProject", u"yes") + El(u"GeneratorMinorVersion", u"7"));
  EXPECT_EQ(c.ReadFromXMLString(text), TQREConfig::kReadFailed);
  // Values read before the error are kept: the failed read does not roll the record back.
  EXPECT_EQ(c.Projectname, u"P");
  EXPECT_TRUE(c.AllowPrint);
  EXPECT_TRUE(c.DisableVideoMenu == false);  // read later: still at its reset value
  EXPECT_FALSE(c.IsVideoProject);
  EXPECT_EQ(c.GeneratorMinorVersion, 0);
  EXPECT_TRUE(c.ExeExtractAllFiles);
  // Two lines are expected, first the cause from the field reading and then the summary from the
  // text reading. The comparison is exact, including the doubled apostrophes around x, where the
  // Boolean message below has single ones.
  EXPECT_EQ(Errors(), (std::vector<String>{u"Error reading config values: ''x'' is not a valid integer value",
                                           u"Error reading config from XML: config values can not be read"}));

  lines_.clear();
  // The same record is used again, which works because each read begins with a reset.
  EXPECT_EQ(c.ReadFromXMLString(Doc(El(u"ShowProgressWindow", u"yes"))), TQREConfig::kReadFailed);
  EXPECT_EQ(Errors()[0], u"Error reading config values: 'yes' is not a valid boolean value");
  // Fields read before ShowProgressWindow hold their absent values, later ones their reset values.
  EXPECT_TRUE(c.PDFSelect);
  // True after a reset and false when absent, so false proves that this field was read before the
  // error.
  EXPECT_FALSE(c.ExeExtractAllFiles);
  EXPECT_TRUE(c.EveryFileInItsOwnDKF);
  // DisableVideoMenu has to be true here, its absent value, as it is read long before
  // ShowProgressWindow.
  EXPECT_FALSE(c.DisableVideoMenu == false);
}

// ---- Reading: kinds ---------------------------------------------------------------------------------

TEST_F(QREConfigTest, ReadingKindsConvertAsSpecified) {
  using Get = std::function<String(const TQREConfig&)>;
  // Each of these helpers turns a pointer to a member into a function that gives the field as
  // text, so that one table can hold integers, Booleans, texts and dates.
  auto I = [](Integer TQREConfig::*m) -> Get { return [m](const TQREConfig& c) { return platform::IntToStr(c.*m); }; };
  auto B = [](bool TQREConfig::*m) -> Get { return [m](const TQREConfig& c) { return BoolToText(c.*m); }; };
  auto T = [](String TQREConfig::*m) -> Get { return [m](const TQREConfig& c) { return c.*m; }; };
  // An unreadable date is stored as -1, which is shown as a number here. Formatted as a date it
  // would look like an ordinary day, the one before day zero, 1899-12-30.
  auto D = [](TDateTime TQREConfig::*m) -> Get {
    return [m](const TQREConfig& c) { return c.*m == -1 ? String(u"-1") : DateTimeToText(c.*m); };
  };
  // Marks a case in which the whole read must fail. It is no possible result of the cases, whose
  // expected texts are all different from it.
  const char16_t* kFail = u"<fail>";
  // The groups pin how each reading kind treats odd text. Integers take leading blanks and a
  // hexadecimal prefix, so $10 and x10 are 16, but not a trailing blank: "2 " gives the fallback 1
  // for PlayerSizeType and "7 " fails for VXModule, which has none. $FFFFFFFF wraps to -1, while
  // decimal 2147483648, one above the maximum, fails. UseControlBar is true unless the text is a
  // no word; ShowSplash is true only for a yes word. ShowProgressWindow takes true, false or a
  // number, where any non-zero value such as -0.5 is true.
  const struct {
    String element;
    String text;
    Get get;
    String expected;
  } cases[] = {
      // integer, fallback n
      {u"PlayerWidth", u"x", I(&TQREConfig::PlayerWidth), u"0"},
      {u"PlayerWidth", u"800", I(&TQREConfig::PlayerWidth), u"800"},
      {u"ControlBarPosition", u"x", I(&TQREConfig::ControlBarPosition), u"3"},
      {u"ControlBarPosition", u"4", I(&TQREConfig::ControlBarPosition), u"4"},
      {u"PlayerSizeType", u"$10", I(&TQREConfig::PlayerSizeType), u"16"},
      {u"PlayerSizeType", u"x10", I(&TQREConfig::PlayerSizeType), u"16"},
      {u"PlayerSizeType", u"X1f", I(&TQREConfig::PlayerSizeType), u"31"},
      {u"PlayerSizeType", u"0X10", I(&TQREConfig::PlayerSizeType), u"16"},
      {u"PlayerSizeType", u"  -2", I(&TQREConfig::PlayerSizeType), u"-2"},
      {u"PlayerSizeType", u"2 ", I(&TQREConfig::PlayerSizeType), u"1"},
      {u"MacBrvMacFilePath", u"", I(&TQREConfig::MacBrvMacFilePath), u"1"},
      // integer
      {u"PublishCount", u"+12", I(&TQREConfig::PublishCount), u"12"},
      {u"PublishCount", u"  7", I(&TQREConfig::PublishCount), u"7"},
      {u"VXModule", u"-2147483648", I(&TQREConfig::VXModule), u"-2147483648"},
      {u"VXModule", u"$FFFFFFFF", I(&TQREConfig::VXModule), u"-1"},
      {u"VXModule", u"2147483648", I(&TQREConfig::VXModule), kFail},
      {u"VXModule", u"", I(&TQREConfig::VXModule), kFail},
      {u"VXModule", u"7 ", I(&TQREConfig::VXModule), kFail},
      {u"GeneratorMajorVersion", u"1.5", I(&TQREConfig::GeneratorMajorVersion), kFail},
      // not a no word
      {u"UseControlBar", u"maybe", B(&TQREConfig::UseControlBar), u"true"},
      {u"UseControlBar", u"no", B(&TQREConfig::UseControlBar), u"false"},
      {u"UseControlBar", u"OFF", B(&TQREConfig::UseControlBar), u"false"},
      {u"UseControlBar", u"", B(&TQREConfig::UseControlBar), u"true"},
      {u"ConvertAllHyperlinks", u"false", B(&TQREConfig::ConvertAllHyperlinks), u"false"},
      // yes word
      {u"ShowSplash", u"Yes", B(&TQREConfig::ShowSplash), u"true"},
      {u"ShowSplash", u"maybe", B(&TQREConfig::ShowSplash), u"false"},
      {u"ShowSplash", u"", B(&TQREConfig::ShowSplash), u"false"},
      {u"ExeExtractAllFiles", u"true", B(&TQREConfig::ExeExtractAllFiles), u"true"},
      // strict Boolean
      {u"ShowProgressWindow", u"TRUE", B(&TQREConfig::ShowProgressWindow), u"true"},
      {u"ShowProgressWindow", u"1", B(&TQREConfig::ShowProgressWindow), u"true"},
      {u"ShowProgressWindow", u"0", B(&TQREConfig::ShowProgressWindow), u"false"},
      {u"ShowProgressWindow", u"-0.5", B(&TQREConfig::ShowProgressWindow), u"true"},
      {u"ShowProgressWindow", u"0.0", B(&TQREConfig::ShowProgressWindow), u"false"},
      {u"ShowProgressWindow", u"False", B(&TQREConfig::ShowProgressWindow), u"false"},
      {u"ShowProgressWindow", u"yes", B(&TQREConfig::ShowProgressWindow), kFail},
      {u"IsBRL6Project", u"", B(&TQREConfig::IsBRL6Project), kFail},
      // text
      {u"ExtractExePath", u"   ", T(&TQREConfig::ExtractExePath), u"   "},
      {u"ExtractExePath", u"myfolder", T(&TQREConfig::ExtractExePath), u"myfolder"},
      {u"AppVersion", u" 1.2 &lt;b&gt;&amp;", T(&TQREConfig::AppVersion), u" 1.2 <b>&"},
      {u"Productname", u"Gr\u00FC\u00DFe \u65E5\u672C", T(&TQREConfig::Productname), u"Gr\u00FC\u00DFe \u65E5\u672C"},
      // date-time
      {u"LastModifyDate", u"2021-03-04 05:06:07", D(&TQREConfig::LastModifyDate), u"2021-03-04 05:06:07"},
      {u"LastModifyDate", u"2021-13-04 05:06:07", D(&TQREConfig::LastModifyDate), u"-1"},
      {u"CreationDate", u"nonsense", D(&TQREConfig::CreationDate), u"-1"},
  };
  for (const auto& tc : cases) {
    lines_.clear();
    TQREConfig c;
    // A second element of the same name and unknown elements change nothing.
    String text = Doc(u"<Unknown>1</Unknown>" + El(tc.element, tc.text) + El(tc.element, u"999") +
                      u"<StartFile a=\"b\">s</StartFile><StartFile>t</StartFile>");
    // The first element of a name wins, even when it is empty: MacBrvMacFilePath with no text
    // gives its fallback 1 and not the 999 of the second element.
    Integer r = c.ReadFromXMLString(text);
    const std::string label = U8(tc.element + u"=" + tc.text);
    // The left side is a String, so this compares the characters of the marker and not two
    // pointers.
    if (tc.expected == kFail) {
      EXPECT_EQ(r, TQREConfig::kReadFailed) << label;
      // A failed conversion logs the cause and the summary. The record is only partly read then,
      // so the case ends here without looking at its fields.
      EXPECT_EQ(Errors().size(), 2u) << label;
      continue;
    }
    ASSERT_EQ(r, 0) << label;
    EXPECT_EQ(U8(tc.get(c)), U8(tc.expected)) << label;
    // StartFile carries an attribute and has a second element too, which shows that neither
    // changes the value read.
    EXPECT_EQ(c.StartFile, u"s") << label;
    EXPECT_TRUE(Errors().empty()) << label;
  }
}

TEST_F(QREConfigTest, EmptyExtractExePathElementGetsARandomName) {
  TQREConfig c;
  // An element that is present but empty is treated like a missing one, in both spellings. Three
  // blanks, however, are kept as a name, as the table of reading kinds shows.
  ASSERT_EQ(c.ReadFromXMLString(Doc(El(u"ExtractExePath", u""))), 0);
  EXPECT_TRUE(IsRandomFolderName(c.ExtractExePath));
  ASSERT_EQ(c.ReadFromXMLString(Doc(u"<ExtractExePath/>")), 0);
  EXPECT_TRUE(IsRandomFolderName(c.ExtractExePath));
}

TEST_F(QREConfigTest, SecondReadStartsAgainFromTheResetValues) {
  TQREConfig c;
  ASSERT_EQ(c.ReadFromXMLString(Doc(El(u"Productname", u"A") + El(u"VXModule", u"5"))), 0);
  // The second text names neither Productname nor VXModule, so values left from the first read
  // would show up here.
  ASSERT_EQ(c.ReadFromXMLString(Doc(El(u"StartFile", u"b"))), 0);
  EXPECT_TRUE(c.Productname.empty());
  EXPECT_EQ(c.VXModule, 0);
}

// ---- Writing ----------------------------------------------------------------------------------------

TQREConfig FilledRecord() {
  // Starts from the absent values and moves many fields away from them, because a field the writer
  // dropped would come back with its absent value and go unnoticed if that were what it held.
  TQREConfig c = AbsentRecord();
  // Holds the characters that XML reserves, which come back only if the writer escapes them.
  c.Projectname = u"Project <1> & \"q\"";
  // Covers characters outside ASCII, the last of them a surrogate pair in UTF-16, which must not
  // be split or replaced.
  c.Productname = u"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600";
  c.BasePath = u"C:\\Projects\\demo\\";
  c.StartFile = u"start.exe";
  // The outer blanks have to survive, so neither the writer nor the reader may trim texts.
  c.VideoStartFile = u"  intro  ";
  c.IsVideoProject = true;
  c.CloseVideoAfterPlayback = false;
  c.DisableVideoMenu = false;
  c.PublishCount = -12;
  c.MacBrvMacFilePath = 7;
  // An XML parser turns a raw CR LF into a single LF, so this value comes back unchanged only if
  // the carriage return is written as a character reference.
  c.MacExeStartParam = u"-a\r\n-b";
  c.PublishEXEExtractToCurrent = true;
  c.PlayerSizeType = 3;
  c.PlayerWidth = 1024;
  c.PlayerHeight = 768;
  c.UseControlBar = false;
  c.ControlBarPosition = 4;
  // Blanks and not an empty text, since an empty element would be replaced by a random name and
  // the records would differ.
  c.ExtractExePath = u"   ";
  c.ExeExtractAllFiles = true;
  c.PDFOpenPassword = u"open-pw";
  c.PDFOwnerPassword = u"owner-pw";
  c.PDFUserPassword = u"user-pw";
  c.PDFAllowPrinting = true;
  c.PDFZoom = false;
  c.EnableOtherPanes = true;
  c.ShowProgressWindow = true;
  c.AllowDisplayVirtualFiles = true;
  c.AppVersion = u"1.2.3";
  c.GeneratorMajorVersion = 2147483647;
  // The smallest 32-bit integer is written as a subtraction because 2147483648 does not fit an
  // int, so the minus sign would be applied to a wider type. Together with the field above it
  // covers both ends of the range.
  c.GeneratorMinorVersion = -2147483647 - 1;
  c.VXModule = 3;
  // A leap day one second before the end of its last minute but one second, so a slip in the
  // calendar or in rounding would be visible.
  c.LastModifyDate = platform::EncodeDateTime(2020, 2, 29, 23, 59, 58, 0);
  c.CreationDate = platform::EncodeDateTime(1999, 12, 31, 0, 0, 1, 0);
  c.SavePDFChangesNoCommenting = true;
  // The writer and the log treat the two keys as plain text, so any distinct value will do. The
  // mask and log tests search for these exact digits, and a change here has to be made there as
  // well.
  c.VideoEncryptionKey = u"4142";
  c.UseOwnVideoEncryptionKey = true;
  c.OwnVideoEncryptionKey = u"4344";
  c.VideoStreamingStartURL = u"http://example.invalid/v?a=1&b=2";
  c.IsSubProject = true;
  c.SubprojectFiles = u"a;b";
  c.PPTAllowSave = c.ExcelExtractAll = c.WordAllowDOCViewer = c.OfficeAllowMultipleInstances = true;
  c.IsBRL6Project = true;
  c.WordViewerDownloadURL = u"http://example.invalid/w";
  return c;
}

TEST_F(QREConfigTest, WrittenTextReadsBackToAnEqualRecord) {
  TQREConfig c = FilledRecord();
  String xml;
  ASSERT_EQ(c.SaveToXMLString(xml, false), 0);
  // The declaration has to be the very first thing in the text, hence the match at position 0.
  EXPECT_EQ(xml.rfind(u"<?xml version=\"1.0\" encoding=\"UCS-2\" standalone=\"yes\"?>", 0), 0u);
  TQREConfig back;
  ASSERT_EQ(back.ReadFromXMLString(xml), 0) << U8(xml);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(back.ExtractExePath, u"   ");
  ExpectSameRecord(back, c);

  // Date-times come back to the whole second.
  c.LastModifyDate = platform::EncodeDateTime(2020, 2, 29, 23, 59, 58, 765);
  ASSERT_EQ(c.SaveToXMLString(xml, false), 0);
  ASSERT_EQ(back.ReadFromXMLString(xml), 0);
  EXPECT_EQ(DateTimeToText(back.LastModifyDate), u"2020-02-29 23:59:58");
  // The tolerance is in days, so 1e-9 is about 0.09 milliseconds: enough for floating-point noise,
  // far too little to hide the 765 milliseconds.
  EXPECT_NEAR(back.LastModifyDate, platform::EncodeDateTime(2020, 2, 29, 23, 59, 58, 0), 1e-9);

  // A record at its reset values survives as well.
  TQREConfig reset;
  // Reset and absent values differ for many fields, so this succeeds only if every such field is
  // written out, also when it still has its reset value.
  reset.ResetData();
  ASSERT_EQ(reset.SaveToXMLString(xml, false), 0);
  ASSERT_EQ(back.ReadFromXMLString(xml), 0);
  ExpectSameRecord(back, reset);
}

TEST_F(QREConfigTest, WrittenElementsFollowTheWritingOrder) {
  TQREConfig c;
  c.ResetData();
  String xml;
  ASSERT_EQ(c.SaveToXMLString(xml, false), 0);
  platform::XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml(xml));
  std::vector<platform::XmlNode> kids = doc.SelectSingleNode(u"CVQRE").SelectSingleNode(u"Default").ChildNodes();
  // One node for each field. The count is fatal because the fixed positions below would otherwise
  // run past the end.
  ASSERT_EQ(kids.size(), 106u);
  const std::vector<String> head = {u"Projectname", u"Productname", u"BasePath", u"StartFile", u"MacExeStartParam",
                                    u"MacBrvMacFilePath", u"VideoStartFile"};
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(kids[i].Name(), head[i]);
  // The writer puts this field behind the two DisableVideo fields, at position 15, while the
  // reader takes it before them, at position 13 counted from zero.
  EXPECT_EQ(kids[15].Name(), u"CloseVideoAfterPlayback");
  EXPECT_EQ(kids[104].Name(), u"GeneratorMajorVersion");
  EXPECT_EQ(kids[105].Name(), u"GeneratorMinorVersion");
  // The match includes both line breaks, which pins one element per line and an indentation of two
  // blanks for each level.
  EXPECT_NE(xml.find(u"\n    <PlayerSizeType>1</PlayerSizeType>\n"), String::npos);
  // A date that was never set is 0 and is written as day zero, not left out or left empty.
  EXPECT_NE(xml.find(u"<LastModifyDate>1899-12-30 00:00:00</LastModifyDate>"), String::npos);
  EXPECT_NE(xml.find(u"<PDFZoom>true</PDFZoom>"), String::npos);
}

TEST_F(QREConfigTest, MaskWritesStarsForTheFiveSecretsEvenWhenEmpty) {
  TQREConfig c = FilledRecord();
  // One secret is emptied to show that the mask writes stars all the same, so a masked text does
  // not tell whether a password is set.
  c.PDFUserPassword.clear();
  String xml;
  ASSERT_EQ(c.SaveToXMLString(xml, true), 0);
  for (const char16_t* name : {u"PDFOpenPassword", u"PDFOwnerPassword", u"PDFUserPassword", u"VideoEncryptionKey",
                               u"OwnVideoEncryptionKey"}) {
    EXPECT_NE(xml.find(u"<" + String(name) + u">***</" + String(name) + u">"), String::npos) << U8(name);
  }
  // The user password is missing from this list because it was cleared above and has no text to
  // search for.
  for (const char16_t* secret : {u"open-pw", u"owner-pw", u"4142", u"4344"}) {
    EXPECT_EQ(xml.find(secret), String::npos);
  }
  // Fields that are not secret must stay readable under the mask.
  EXPECT_NE(xml.find(u"<AppVersion>1.2.3</AppVersion>"), String::npos);

  ASSERT_EQ(c.SaveToXMLString(xml, false), 0);
  // Without the mask, an empty text is written as a self-closed element and is not left out.
  EXPECT_NE(xml.find(u"<PDFUserPassword/>"), String::npos);
  EXPECT_NE(xml.find(u"<PDFOpenPassword>open-pw</PDFOpenPassword>"), String::npos);
}

TEST_F(QREConfigTest, FailedWriteLeavesTheTextEmptyAndLogsTheRecord) {
  TQREConfig c;
  c.ResetData();
  // The control character U+0001 is not allowed in XML 1.0, not even as a character reference, so
  // the write has to fail.
  c.Projectname = u"bad\x01";
  lines_.clear();
  // A text is planted to show that the failure clears it, so that a caller cannot take an old
  // document for the new one.
  String xml = u"previous";
  EXPECT_EQ(c.SaveToXMLString(xml, false), -1);
  EXPECT_TRUE(xml.empty());
  ASSERT_FALSE(lines_.empty());
  // The error comes first, and then the whole record follows between the heading and the closing
  // rule that LogAll writes.
  EXPECT_EQ(lines_[0].kind, kLogError);
  EXPECT_EQ(lines_[0].text.rfind(u"Error in QREConfig-SaveToXML: ", 0), 0u);
  ASSERT_GT(lines_.size(), 2u);
  EXPECT_EQ(lines_[1].text, u"QREConfig:");
  EXPECT_EQ(lines_.back().text, u"-------------------------");
}

// ---- Orders, against lists transcribed from the record's description --------------------------------

// The order in which a read takes the fields (a conversion error leaves the later ones unread).
const std::vector<String> kReadingOrder = {
    u"Projectname", u"Productname", u"BasePath", u"StartFile", u"VideoStartFile", u"MacExeStartParam",
    u"MacBrvMacFilePath", u"PlayerSizeType", u"PlayerWidth", u"PlayerHeight", u"AllowPrint", u"PublishCount",
    u"IsVideoProject", u"CloseVideoAfterPlayback", u"DisableVideoMenu", u"DisableVideoTimeline",
    u"IsMultiPlatformProject", u"IsMacPlatform", u"MacHideApps", u"UseSmallPlayer",
    u"PublishEXENotPackVideoFiles", u"PublishEXEExtractToCurrent", u"PublishEXEExtractToMyDocs",
    u"PublishAsZipFile", u"Languages", u"DefaultLanguage", u"ShowSplash", u"IsForDeployment",
    u"UseAlwaysRelative", u"ConvertAllHyperlinks", u"UseControlBar", u"ControlBarPosition", u"UseAdvancedMenu",
    u"ExtractAll", u"ExtractExePath", u"MaintainOriginalPath", u"ExeStartParam", u"ExeExtractAllFiles",
    u"ExeDeleteAllFiles", u"ExeRunUnprotected", u"PDFOpenPassword", u"PDFOwnerPassword", u"PDFUserPassword",
    u"PDFAllowPrinting", u"PDFExtractAllFiles", u"PDFStartFromInstFolder", u"PDFAllowFormFilling", u"PDFMenubar",
    u"PDFRotateView", u"PDFZoom", u"PDFFind", u"PDFSearchPane", u"PDFPageLayout", u"PDFPageNavigation",
    u"PDFBookmarks", u"PDFBookmarksOnOpen", u"PDFThumbnails", u"PDFThumbnailsOnOpen", u"UseVXPDFViewer",
    u"PDFSelect", u"PDFStartInFullscreenMode", u"PDFShowCloseButton", u"UseCustomIcon", u"SplashImageFile",
    u"IconImageFile", u"ExtractToRamDisk", u"EnableOtherPanes", u"SnapShotTool", u"ShowProgressWindow",
    u"RegisterDLLOCX", u"AllowDisplayVirtualFiles", u"EveryFileInItsOwnDKF", u"CompatibilityMode", u"AppVersion",
    u"VideoEncryptionKey", u"OwnVideoEncryptionKey", u"UseOwnVideoEncryptionKey", u"VideoCodecLink",
    u"VideoCodecName", u"VideoStreamingStartURL", u"PPTViewerDownloadURL", u"PPTAllowSave", u"PPTExtractAll",
    u"PPTStartPresentation", u"PPTAllowPPTViewer", u"ExcelAllowSave", u"ExcelExtractAll", u"ExcelAllowXLSViewer",
    u"ExcelViewerDownloadURL", u"WordAllowSave", u"WordExtractAll", u"WordAllowDOCViewer",
    u"WordViewerDownloadURL", u"OfficeAllowMultipleInstances", u"IsBRL6Project", u"IsSubProject",
    u"MasterProjectPath", u"SubprojectFiles", u"SubprojectPlatforms", u"VXModule", u"LastModifyDate",
    u"CreationDate", u"SavePDFChanges", u"SavePDFChangesNoCommenting", u"GeneratorMajorVersion",
    u"GeneratorMinorVersion"};

// The order of the elements that the writer puts below "Default".
const std::vector<String> kWritingOrder = {
    u"Projectname", u"Productname", u"BasePath", u"StartFile", u"MacExeStartParam", u"MacBrvMacFilePath",
    u"VideoStartFile", u"PlayerSizeType", u"PlayerWidth", u"PlayerHeight", u"AllowPrint", u"PublishCount",
    u"IsVideoProject", u"DisableVideoMenu", u"DisableVideoTimeline", u"CloseVideoAfterPlayback",
    u"IsMultiPlatformProject", u"IsMacPlatform", u"MacHideApps", u"UseSmallPlayer",
    u"PublishEXENotPackVideoFiles", u"PublishEXEExtractToCurrent", u"PublishEXEExtractToMyDocs",
    u"PublishAsZipFile", u"Languages", u"DefaultLanguage", u"ShowSplash", u"IsForDeployment",
    u"UseAlwaysRelative", u"ConvertAllHyperlinks", u"UseControlBar", u"ControlBarPosition", u"UseAdvancedMenu",
    u"ExtractAll", u"ExtractExePath", u"MaintainOriginalPath", u"ExeStartParam", u"ExeExtractAllFiles",
    u"ExeDeleteAllFiles", u"ExeRunUnprotected", u"PDFOpenPassword", u"PDFOwnerPassword", u"PDFUserPassword",
    u"PDFAllowPrinting", u"PDFExtractAllFiles", u"PDFStartFromInstFolder", u"PDFAllowFormFilling", u"PDFMenubar",
    u"PDFRotateView", u"PDFZoom", u"PDFFind", u"PDFSearchPane", u"PDFPageLayout", u"PDFPageNavigation",
    u"PDFBookmarks", u"PDFBookmarksOnOpen", u"PDFThumbnails", u"PDFThumbnailsOnOpen", u"UseVXPDFViewer",
    u"PDFSelect", u"PDFStartInFullscreenMode", u"PDFShowCloseButton", u"UseCustomIcon", u"SplashImageFile",
    u"IconImageFile", u"ExtractToRamDisk", u"EnableOtherPanes", u"SnapShotTool", u"ShowProgressWindow",
    u"RegisterDLLOCX", u"AllowDisplayVirtualFiles", u"EveryFileInItsOwnDKF", u"CompatibilityMode", u"AppVersion",
    u"VideoEncryptionKey", u"OwnVideoEncryptionKey", u"UseOwnVideoEncryptionKey", u"VideoCodecLink",
    u"VideoCodecName", u"VideoStreamingStartURL", u"PPTViewerDownloadURL", u"ExcelViewerDownloadURL",
    u"PPTAllowSave", u"PPTExtractAll", u"PPTStartPresentation", u"PPTAllowPPTViewer", u"ExcelAllowSave",
    u"ExcelExtractAll", u"ExcelAllowXLSViewer", u"WordAllowSave", u"WordExtractAll", u"WordAllowDOCViewer",
    u"WordViewerDownloadURL", u"OfficeAllowMultipleInstances", u"IsBRL6Project", u"IsSubProject",
    u"MasterProjectPath", u"SubprojectFiles", u"SubprojectPlatforms", u"VXModule", u"LastModifyDate",
    u"CreationDate", u"SavePDFChanges", u"SavePDFChangesNoCommenting", u"GeneratorMajorVersion",
    u"GeneratorMinorVersion"};

// The order of the lines that LogAll writes (the three PDF passwords are never logged).
const std::vector<String> kLogOrder = {
    u"Projectname", u"Productname", u"BasePath", u"StartFile", u"PublishCount", u"VideoStartFile",
    u"IsVideoProject", u"CloseVideoAfterPlayback", u"DisableVideoMenu", u"DisableVideoTimeline",
    u"IsMultiPlatformProject", u"IsMacPlatform", u"MacBrvMacFilePath", u"MacExeStartParam", u"MacHideApps",
    u"UseSmallPlayer", u"PublishEXENotPackVideoFiles", u"PublishEXEExtractToCurrent",
    u"PublishEXEExtractToMyDocs", u"PublishAsZipFile", u"PlayerSizeType", u"PlayerWidth", u"PlayerHeight",
    u"AllowPrint", u"Languages", u"DefaultLanguage", u"ShowSplash", u"IsForDeployment", u"UseAlwaysRelative",
    u"ConvertAllHyperlinks", u"UseControlBar", u"ControlBarPosition", u"UseAdvancedMenu", u"ExtractAll",
    u"ExtractExePath", u"MaintainOriginalPath", u"ExeStartParam", u"ExeExtractAllFiles", u"ExeDeleteAllFiles",
    u"ExeRunUnprotected", u"UseVXPDFViewer", u"PDFAllowPrinting", u"PDFExtractAllFiles",
    u"PDFStartFromInstFolder", u"PDFAllowFormFilling", u"PDFMenubar", u"PDFRotateView", u"PDFZoom", u"PDFFind",
    u"PDFSearchPane", u"PDFPageLayout", u"PDFPageNavigation", u"PDFBookmarks", u"PDFBookmarksOnOpen",
    u"PDFThumbnails", u"PDFThumbnailsOnOpen", u"PDFSelect", u"PDFStartInFullscreenMode", u"PDFShowCloseButton",
    u"UseCustomIcon", u"SplashImageFile", u"IconImageFile", u"ExtractToRamDisk", u"EnableOtherPanes",
    u"SnapShotTool", u"ShowProgressWindow", u"RegisterDLLOCX", u"AllowDisplayVirtualFiles",
    u"EveryFileInItsOwnDKF", u"CompatibilityMode", u"AppVersion", u"VXModule", u"LastModifyDate", u"CreationDate",
    u"SavePDFChanges", u"SavePDFChangesNoCommenting", u"GeneratorMajorVersion", u"GeneratorMinorVersion",
    u"VideoEncryptionKey", u"OwnVideoEncryptionKey", u"UseOwnVideoEncryptionKey", u"VideoCodecLink",
    u"VideoCodecName", u"VideoStreamingStartURL", u"PPTAllowSave", u"PPTExtractAll", u"PPTStartPresentation",
    u"PPTAllowPPTViewer", u"PPTViewerDownloadURL", u"ExcelAllowSave", u"ExcelExtractAll", u"ExcelAllowXLSViewer",
    u"ExcelViewerDownloadURL", u"WordAllowSave", u"WordExtractAll", u"WordAllowDOCViewer",
    u"WordViewerDownloadURL", u"OfficeAllowMultipleInstances", u"IsBRL6Project", u"IsSubProject",
    u"MasterProjectPath", u"SubprojectFiles", u"SubprojectPlatforms"};

// The element names and texts below "Default", in document order.
std::vector<std::pair<String, String>> ElementTexts(const String& xml) {
  platform::XmlDocument doc;
  // A non-fatal check, because the fatal assertions of GoogleTest return without a value and do
  // not compile in a function that returns one.
  EXPECT_TRUE(doc.LoadXml(xml));
  std::vector<std::pair<String, String>> r;
  for (const platform::XmlNode& n : doc.SelectSingleNode(u"CVQRE").SelectSingleNode(u"Default").ChildNodes()) {
    // Only elements are taken, so the pairs line up with the fields even if the parser reports
    // other nodes between them.
    if (n.IsElement()) r.emplace_back(n.Name(), n.Text());
  }
  return r;
}

size_t IndexIn(const std::vector<String>& order, const String& name) {
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == name) return i;
  }
  // Reports the unknown name and returns the position after the last one, so the caller can go on
  // and show its other differences too.
  ADD_FAILURE() << "not in the order: " << U8(name);
  return order.size();
}

TEST_F(QREConfigTest, WritingOrderIsTheTranscribedListWhole) {
  TQREConfig c;
  c.ResetData();
  String xml;
  // Compares the entire order, where the earlier writing test looks only at the positions at the
  // beginning, one in the middle and the end.
  ASSERT_EQ(c.SaveToXMLString(xml, false), 0);
  std::vector<String> names;
  for (const auto& [name, text] : ElementTexts(xml)) names.push_back(name);
  EXPECT_EQ(names, kWritingOrder);
}

TEST_F(QREConfigTest, LogOrderIsTheTranscribedListWhole) {
  TQREConfig c;
  c.ResetData();
  // ResetData logs the random folder name as a debug line, which would otherwise stand before the
  // heading.
  lines_.clear();
  c.LogAll();
  std::vector<String> d = Texts(kLogDebug);
  ASSERT_GE(d.size(), 2u);
  EXPECT_EQ(d.front(), u"QREConfig:");
  EXPECT_EQ(d.back(), u"-------------------------");
  std::vector<String> names;
  // Leaves out the heading and the closing rule, then takes the text up to the first equals sign
  // followed by a blank. Names contain no such pair, so an equals sign inside a value does no
  // harm.
  for (size_t i = 1; i + 1 < d.size(); ++i) names.push_back(platform::Trim(d[i].substr(0, d[i].find(u"= "))));
  EXPECT_EQ(names, kLogOrder);
}

// Every field is read from a text that sets it away from its reset value; a conversion error in one
// field leaves exactly the fields after it in the reading order at their reset values.
TEST_F(QREConfigTest, ReadingOrderDecidesWhatAFailureLeavesUnread) {
  TQREConfig reset;
  reset.ResetData();
  String resetXml;
  ASSERT_EQ(reset.SaveToXMLString(resetXml, false), 0);
  // Pairs of name and text in the writing order. They supply both the values to change and the
  // values expected in fields that were not read.
  const auto resetTexts = ElementTexts(resetXml);
  std::vector<String> readNames;
  for (const auto& [name, text] : resetTexts) readNames.push_back(name);
  std::sort(readNames.begin(), readNames.end());
  std::vector<String> sortedOrder = kReadingOrder;
  std::sort(sortedOrder.begin(), sortedOrder.end());
  // Sorted, both lists must be equal, which proves that the reading list names each written field
  // exactly once. Without this, a gap in the list would make the positions below meaningless.
  ASSERT_EQ(readNames, sortedOrder);

  // A value text that differs from the reset one, in a form every reading kind accepts.
  auto changed = [](const String& name, const String& text) -> String {
    // The words true and false are understood by the yes-word, no-word and strict Boolean kinds
    // alike, so the kind of the field need not be known here.
    if (text == u"true") return u"false";
    if (text == u"false") return u"true";
    if (!text.empty() && text.find_first_not_of(u"-0123456789") == String::npos)
      return platform::IntToStr(platform::StrToInt(text) + 4);
    if (text == u"1899-12-30 00:00:00") return u"2001-02-03 04:05:06";
    return u"t" + name;
  };
  // The elements stand in the writing order, which differs from the reading order. What stays
  // unread therefore depends on the reader and not on the position in the document.
  auto document = [&](const String& failing) {
    String body;
    for (const auto& [name, text] : resetTexts) body += El(name, name == failing ? u"x" : changed(name, text));
    return Doc(body);
  };
  auto check = [&](const String& failing) {
    TQREConfig c;
    // The result is handed back instead of checked, because this helper serves both the full read
    // and the failing ones.
    const Integer result = c.ReadFromXMLString(document(failing));
    String xml;
    EXPECT_EQ(c.SaveToXMLString(xml, false), 0);
    const auto got = ElementTexts(xml);
    // Fields before this position must have been read and those after it not. With no failing
    // field it lies behind the last one, so each field counts as read.
    const size_t stop = failing.empty() ? kReadingOrder.size() : IndexIn(kReadingOrder, failing);
    for (size_t i = 0; i < got.size() && i < resetTexts.size(); ++i) {
      const auto& [name, text] = got[i];
      const size_t at = IndexIn(kReadingOrder, name);
      // The failing field itself is left out: the cut concerns only the fields on either side of
      // it.
      if (at == stop) continue;
      const String want = changed(name, resetTexts[i].second);
      if (at < stop) {
        EXPECT_EQ(U8(text), U8(want)) << "read before " << U8(failing);
      } else if (name == u"ExtractExePath") {
        // A name that was not read is the one drawn by the reset of this very read, so it can only
        // be shown to differ from the text in the document.
        EXPECT_NE(U8(text), U8(want)) << "unread after " << U8(failing);
      } else {
        EXPECT_EQ(U8(text), U8(resetTexts[i].second)) << U8(name) << " unread after " << U8(failing);
      }
    }
    return result;
  };
  // First the read without an error, which proves that each changed text is accepted and reaches
  // its own field.
  EXPECT_EQ(check(String()), 0);
  // Each field whose text "x" is a conversion error marks one cut through the reading order.
  std::vector<String> failing;
  for (const String& name : kReadingOrder) {
    TQREConfig probe;
    // The fields that can fail are found by trying, not listed: texts accept x, and numbers with a
    // fallback, yes words and no words turn it into a value. Only fields that raise a conversion
    // error remain.
    if (probe.ReadFromXMLString(document(name)) == TQREConfig::kReadFailed) failing.push_back(name);
  }
  // Keeps the loop below from passing with nothing to check, should conversion errors no longer
  // end a read.
  EXPECT_GE(failing.size(), 8u);
  EXPECT_NE(std::find(failing.begin(), failing.end(), u"PublishCount"), failing.end());
  // The last field of the reading order: a failure here leaves everything before it read, the
  // opposite extreme to an early cut at PublishCount.
  EXPECT_NE(std::find(failing.begin(), failing.end(), u"GeneratorMinorVersion"), failing.end());
  for (const String& name : failing) {
    SCOPED_TRACE(U8(name));
    EXPECT_EQ(check(name), TQREConfig::kReadFailed);
  }
}

// ---- Logging ----------------------------------------------------------------------------------------

int ExpectedLogWidth(const String& name) {
  // The width is the column at which the equals sign stands. It varies from field to field, so the
  // exceptions are listed in groups: PublishCount has 12 letters and width 24, which gives 12
  // blanks before the sign.
  const std::vector<std::pair<int, std::vector<String>>> groups = {
      {23, {u"Projectname", u"Productname", u"BasePath", u"StartFile", u"VideoStartFile", u"IsVideoProject",
            u"CloseVideoAfterPlayback", u"DisableVideoMenu", u"DisableVideoTimeline", u"IsMultiPlatformProject",
            u"IsMacPlatform", u"UseSmallPlayer", u"PublishAsZipFile", u"PlayerSizeType", u"PlayerWidth",
            u"PlayerHeight", u"AllowPrint", u"Languages", u"DefaultLanguage"}},
      {24, {u"PublishCount", u"ShowSplash", u"IsForDeployment", u"UseAlwaysRelative", u"ConvertAllHyperlinks",
            u"UseControlBar", u"ControlBarPosition", u"UseAdvancedMenu", u"PPTViewerDownloadURL", u"WordAllowSave",
            u"WordExtractAll", u"WordAllowDOCViewer", u"WordViewerDownloadURL"}},
      {25, {u"UseOwnVideoEncryptionKey", u"VideoStreamingStartURL", u"PPTAllowSave", u"PPTExtractAll",
            u"PPTStartPresentation", u"PPTAllowPPTViewer", u"ExcelAllowSave", u"ExcelExtractAll",
            u"ExcelAllowXLSViewer", u"ExcelViewerDownloadURL", u"IsBRL6Project", u"IsSubProject",
            u"MasterProjectPath", u"SubprojectFiles", u"SubprojectPlatforms"}},
      {27, {u"PublishEXEExtractToCurrent"}},
      {28, {u"PublishEXENotPackVideoFiles"}},
      {29, {u"OwnVideoEncryptionKey", u"OfficeAllowMultipleInstances"}},
  };
  for (const auto& [width, names] : groups) {
    for (const String& n : names) {
      if (n == name) return width;
    }
  }
  // The width of every field not listed above. A misspelt name in the groups also ends up here and
  // then shows as a width failure.
  return 26;
}

TEST_F(QREConfigTest, LogAllPrintsTheColumnsAndNeverASecret) {
  TQREConfig c = FilledRecord();
  c.LogAll();
  std::vector<String> d = Texts(kLogDebug);
  // The heading, the 106 fields less the three PDF passwords, and the closing rule.
  ASSERT_EQ(d.size(), 1u + 103u + 1u);
  EXPECT_EQ(d.front(), u"QREConfig:");
  EXPECT_EQ(d.back(), u"-------------------------");
  for (size_t i = 1; i + 1 < d.size(); ++i) {
    const String& line = d[i];
    size_t eq = line.find(u"= ");
    ASSERT_NE(eq, String::npos) << U8(line);
    String name = platform::Trim(line.substr(0, eq));
    // The position of the sign equals the padded width of the name, so this checks the padding of
    // each line without repeating the line.
    EXPECT_EQ(static_cast<int>(eq), ExpectedLogWidth(name)) << U8(line);
    for (const char16_t* secret : {u"open-pw", u"owner-pw", u"user-pw", u"4142", u"4344"}) {
      EXPECT_EQ(line.find(secret), String::npos) << U8(line);
    }
    // Not even the name of the password field may be logged, in contrast to the two video keys,
    // which appear with stars.
    EXPECT_EQ(line.find(u"PDFOpenPassword"), String::npos);
  }
  EXPECT_EQ(d[1], u"Projectname            = Project <1> & \"q\"");
  EXPECT_EQ(d[5], u"PublishCount            = -12");
  // The name has 23 letters and fills its column exactly, so no blank is left before the equals
  // sign.
  EXPECT_EQ(d[8], u"CloseVideoAfterPlayback= false");
  // Holds d by reference, so after d is filled again below the same helper searches the new lines.
  auto find = [&](const String& prefix) {
    for (const String& l : d) {
      if (l.rfind(prefix, 0) == 0) return l;
    }
    return String();
  };
  EXPECT_EQ(find(u"OwnVideoEncryptionKey "), u"OwnVideoEncryptionKey        = ***");
  // The prefix must match at the start of the line, so the line of OwnVideoEncryptionKey is not
  // found here by mistake.
  EXPECT_EQ(find(u"VideoEncryptionKey "), u"VideoEncryptionKey        = ***");
  EXPECT_EQ(find(u"LastModifyDate "), u"LastModifyDate            = 2020-02-29 23:59:58");

  lines_.clear();
  c.OwnVideoEncryptionKey.clear();
  c.LogAll();
  d = Texts(kLogDebug);
  // An empty key is logged as empty and not as stars, unlike in the masked XML, so the log does
  // show whether a key is set.
  EXPECT_EQ(find(u"OwnVideoEncryptionKey "), u"OwnVideoEncryptionKey        = ");
}

// ---- Merging ----------------------------------------------------------------------------------------

TEST_F(QREConfigTest, TakeOverCopiesOnlyTheSetValuesOfTheOther) {
  // The record that receives holds values that differ from those of the other record, so each
  // check below tells a copied field from one left alone.
  TQREConfig mine;
  mine.ResetData();
  mine.UseControlBar = true;
  mine.ControlBarPosition = 1;
  mine.DisableVideoMenu = true;
  mine.DisableVideoTimeline = false;
  mine.PublishEXEExtractToCurrent = false;
  mine.Productname = u"mine";
  mine.VXModule = 9;
  mine.LastModifyDate = 100;
  const String myFolder = mine.ExtractExePath;

  TQREConfig other;
  // Fields not set below keep their reset values, and some of them count as set in a merge, so the
  // folder name drawn here is taken over too.
  other.ResetData();
  other.UseControlBar = false;                 // its reset value: not taken
  other.ControlBarPosition = 4;                // set: taken
  // The merge does not compare each field with its reset value. False is the reset value of
  // DisableVideoMenu and is still copied, and so is the reset value true of
  // PublishEXEExtractToCurrent two lines below.
  other.DisableVideoMenu = false;              // compared with true: taken
  other.DisableVideoTimeline = true;           // never taken
  other.PublishEXEExtractToCurrent = true;     // compared with false: taken
  other.Productname = u"";                     // empty: not taken
  other.VXModule = 0;                          // default: not taken
  other.CreationDate = 200;                    // set: taken
  other.PDFZoom = false;                       // differs from its reset value true: taken
  // A copy taken before the merge, to show at the end that the other record was not changed.
  const TQREConfig before = other;

  mine.TakeOver(other);
  EXPECT_TRUE(mine.UseControlBar);
  EXPECT_EQ(mine.ControlBarPosition, 4);
  EXPECT_FALSE(mine.DisableVideoMenu);
  EXPECT_FALSE(mine.DisableVideoTimeline);
  EXPECT_TRUE(mine.PublishEXEExtractToCurrent);
  EXPECT_EQ(mine.Productname, u"mine");
  EXPECT_EQ(mine.VXModule, 9);
  // The other record has no modification date, and 0 does not overwrite the 100 set above.
  EXPECT_EQ(mine.LastModifyDate, 100);
  EXPECT_EQ(mine.CreationDate, 200);
  EXPECT_FALSE(mine.PDFZoom);
  EXPECT_EQ(mine.ExtractExePath, other.ExtractExePath);  // a drawn name is always taken over
  EXPECT_NE(mine.ExtractExePath, myFolder);
  ExpectSameRecord(other, before);
}

}  // namespace
}  // namespace brv

namespace brv {
namespace {

// ---- Enciphered values ------------------------------------------------------------------------------

using QREConfigCipherTest = QREConfigTest;

TEST_F(QREConfigCipherTest, EncodedValuesDecodeUnderTheDeploymentKey) {
  TQREConfig c;
  // A long value, a single character and a text outside ASCII with a surrogate pair, so neither
  // the length nor the character set may matter.
  for (const String& value : {String(u"0123456789ABCDEF0123456789ABCDEF"), String(u"k"),
                              String(u"Schl\u00FCssel \u65E5\u672C \U0001F511")}) {
    String enc = c.EncodeConfig(value);
    ASSERT_FALSE(enc.empty());
    // Each character of the Base64 text takes two hexadecimal digits.
    EXPECT_EQ(enc.size() % 2, 0u);
    for (char16_t ch : enc) EXPECT_TRUE((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F')) << U8(enc);
    // The hex text carries Base64 text.
    for (char16_t ch : HexToStr(enc)) {
      EXPECT_TRUE((ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || (ch >= u'0' && ch <= u'9') ||
                  ch == u'+' || ch == u'/' || ch == u'=');
    }
    EXPECT_EQ(c.DecodeConfig(enc).str(), value);
    // The same value gives a different text each time, so enciphered values cannot be compared to
    // find out whether two keys are equal.
    EXPECT_NE(c.EncodeConfig(value), enc);  // a fresh nonce every time
  }
  // Neither direction may log anything, as a line could carry the value.
  EXPECT_TRUE(lines_.empty());
}

// OpenSSL deciphers what EncodeConfig writes: the hex text of a base64 AES-128 cipher text under
// the configuration key, itself deciphered from the sample deployment (two-key triple DES under the
// built-in password gives the built-in key; Blowfish under that gives the configuration key).
TEST_F(QREConfigCipherTest, EncodedValuesDecipherWithOpenSSLUnderTheSampleDeploymentKey) {
  // Narrows each character to one byte, which is right only for ASCII text such as the enciphered
  // settings passed to it here.
  auto ascii = [](const String& s) { return std::string(s.begin(), s.end()); };
  const String builtInKey = test::PeerDecipherText(test::Peer::TDES2, platform::DeploymentSetting("builtin.password"),
                                                   ascii(platform::DeploymentSetting("builtin.key_enciphered")));
  // Fatal, because this result is the password for the next step and the failure would otherwise
  // show up there.
  ASSERT_FALSE(builtInKey.empty());
  const String configKey = test::PeerDecipherText(test::Peer::Blowfish, builtInKey,
                                                  ascii(platform::DeploymentSetting("config.key_enciphered")));
  ASSERT_EQ(configKey.size(), 23u);
  TQREConfig c;
  // The lengths lie around the AES block of 16 bytes: 7 characters are 14 bytes and 8 characters
  // are exactly 16.
  for (const String& value : {String(u"k"), String(u"0123456"), String(u"01234567"), String(u"0123456789ABCDEF"),
                              String(u"0123456789ABCDEF0123456789ABCDEF"), String(u"Schl\u00FCssel \u65E5\u672C \U0001F511")}) {
    const String enc = c.EncodeConfig(value);
    // Undoes only the outer hexadecimal layer. The bytes gained are the characters of the Base64
    // text.
    const platform::Bytes base64 = test::Hex(enc);
    const std::string text(base64.begin(), base64.end());
    // Two bytes for each UTF-16 unit and 8 more in front of or behind them: a single character
    // gives 10 bytes and 16 characters give 40. The cipher text is thus not filled up to whole
    // blocks.
    EXPECT_EQ(test::PeerBase64(text).size(), value.size() * 2 + 8) << U8(value);
    EXPECT_EQ(U8(test::PeerDecipherText(test::Peer::AES, configKey, text)), U8(value));
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(QREConfigCipherTest, EmptyValueDecodesToEmptyWithoutALine) {
  TQREConfig c;
  EXPECT_TRUE(c.DecodeConfig(u"").empty());
  // An empty value means that no key is set, which is no failure and must not be logged as one.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(QREConfigCipherTest, CharactersOutsideBase64AreSkipped) {
  TQREConfig c;
  // "**********": nothing of it is base64, so the cipher text is empty and so is the value.
  EXPECT_TRUE(c.DecodeConfig(u"2A2A2A2A2A2A2A2A2A2A").empty());
  // A line break and blanks inside the base64 text do not change the value.
  String enc = c.EncodeConfig(u"value");
  // Adds a line break in front, two blanks after the first four Base64 characters and a line feed
  // at the end, all as hexadecimal pairs. The cut at 8 is even, because an odd one would split a
  // pair and change every character behind it.
  String spaced = u"0D0A" + enc.substr(0, 8) + u"2020" + enc.substr(8) + u"0A";
  EXPECT_EQ(c.DecodeConfig(spaced).str(), u"value");
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace brv
