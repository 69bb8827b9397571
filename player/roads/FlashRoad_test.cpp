/*
 * Runs a FlashRoad against a scripted host and an in-memory container and checks the bytes served,
 * the file actions passed on, the state kept and the lines logged. Most tests send requests
 * through the fixture's Serve and compare the returned text, which tells which entry answered. Two
 * tables carry the bulk of the cases: one for requests answered with data, one for entry actions.
 * The first shares one road and resets its state per case, while the second builds a new road and
 * side per case so that recorded extractions do not carry over.
 */
#include "player/roads/FlashRoad.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/clQREConfig.h"
#include "platform/Deployment.h"
#include "platform/Text.h"
#include "platform/XmlDocument.h"
#include "player/container/PlayerTestLog.h"
#include "player/roads/FlashTestDoubles.h"

namespace brv {
namespace {

using platform::String;

class FlashRoadTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    // Also decides what the start file mark turns into: its base name "start" is why the container
    // below holds a "start.xml".
    config_.StartFile = u"start.swf";
    // The contents all differ, so an answer identifies its entry. Some entries exist for one rule:
    // "my file.swf" for the decoded blank, and "setup.swf" beside "setup.exe" for the conversion
    // of hyperlinks to movies.
    for (const auto& [id, bytes] : std::vector<std::pair<String, std::string>>{
             {u"start.swf", "START"},
             {u"Menu.swf", "MENU"},
             {u"media\\a.swf", "A"},
             {u"media\\b.swf", "B"},
             {u"c.swf", "C"},
             {u"page2.swf", "P2"},
             {u"start.xml", "SX"},
             {u"config.xml", "CFG"},
             {u"my file.swf", "BLANK"},
             {u"videos\\clip.flv", "FLV"},
             {u"tools\\tool.exe", "TOOL"},
             {u"tools\\setup.exe", "SETUP"},
             {u"tools\\setup.swf", "SETUPSWF"}}) {
      side_.Add(id, bytes);
    }
  }

  // Returns what was written for the request as text. Success is expected even for a missing
  // entry, which shows as an empty string, so callers compare the text to tell the two apart.
  std::string Serve(const String& url) {
    platform::TMemoryStream out;
    EXPECT_TRUE(road_.ProcessLoadExternalResource(1, url, out));
    std::string bytes(size_t(out.GetSize()), '\0');
    // Writing left the position at the end; without this the read would find no bytes.
    out.SetPosition(0);
    if (!bytes.empty()) out.ReadBuffer(bytes.data(), int32_t(bytes.size()));
    return bytes;
  }

  TQREConfig config_;
  ScriptedFlashHost host_;
  MemoryFlashSide side_;
  // Declared last because it keeps references to the three members above, which have to be
  // constructed before it and destroyed after it.
  FlashRoad road_{config_, host_, side_};
};

// Filled by position, so the three flags must stay in the order menu mode, relative mode,
// conversion of hyperlinks.
struct RequestCase {
  const char* name;
  bool menu, relative, convertAll;
  std::vector<const char16_t*> before;  // requests served first
  const char16_t* request;
  std::string answer;
  const char16_t* flashVars;  // nullptr: not checked
  const char16_t* nextFile;   // nullptr: not checked
};

// The requests in before build the state a case needs, such as the folder of the entry served last
// or a relative flag already cleared by "movehome".
TEST_F(FlashRoadTest, RequestsAreAnsweredFromTheContainer) {
  // The two DIRECTLOAD rows in menu mode differ by the split at the last question mark. In
  // "page2.swf?DIRECTLOAD?x" the option stays in the path, so the movie itself is served with the
  // query "x". In "page2.swf?DIRECTLOAD" the option is the query, so the start movie is returned
  // and "page2.swf" waits in sNextFile. After "movehome" a plain "b.swf" is looked up at the root
  // and not found, while "./b.swf" still resolves to "media\b.swf".
  const RequestCase cases[] = {
      {"ids are looked up lower-cased", false, false, false, {}, u"Menu.SWF?id=3", "MENU", u"id=3", nullptr},
      {"menu mode returns the menu movie", true, false, false, {}, u"page2.swf", "START", nullptr, u"page2.swf"},
      {"directload with a query", true, false, false, {}, u"page2.swf?DIRECTLOAD?x", "P2", u"x", u""},
      {"directload as the query", true, false, false, {}, u"page2.swf?DIRECTLOAD", "START", nullptr, u"page2.swf"},
      {"directload outside menu mode", false, false, false, {}, u"page2.swf?DIRECTLOAD?x", "P2", u"x", nullptr},
      {"menu mode config.xml", true, false, false, {}, u"config.xml", "CFG", nullptr, nullptr},
      {"relative to the last entry", false, true, false, {u"media/a.swf"}, u"b.swf", "B", nullptr, nullptr},
      {"one level up", false, true, false, {u"media/a.swf"}, u"../c.swf", "C", nullptr, nullptr},
      {"movehome ends plain relative parts", false, true, false, {u"http://movehome", u"media/a.swf"}, u"b.swf",
       "", nullptr, nullptr},
      {"movehome keeps dot parts", false, true, false, {u"http://movehome", u"media/a.swf"}, u"./b.swf", "B",
       nullptr, nullptr},
      {"without relative mode a dot part is relative", false, false, false, {u"media/a.swf"}, u"./b.swf", "B",
       nullptr, nullptr},
      {"without relative mode a plain part ends the walk", false, false, false, {u"media/a.swf"},
       u"x\\..\\c.swf", "", nullptr, nullptr},
      {"flv over http", false, false, false, {}, u"http://Videos/Clip.flv", "FLV", nullptr, nullptr},
      {"the hidden movie is not served", false, false, false, {}, u"e4ed7c01d28a43418dbf2cb92cc35e56.SWF", "",
       nullptr, nullptr},
      {"the hidden movie prefix goes", false, false, false, {}, u"E4ED7C01D28A43418DBF2CB92CC35E56.swfmedia/a.swf",
       "A", nullptr, nullptr},
      {"the mark is the start file's name", false, false, false, {}, u"E4ED7C01D28A43418DBF2CB92CC35E56.xml", "SX",
       nullptr, nullptr},
      {"the kit's file prefix goes", false, false, false, {}, u"FILE://46A10F369771449587DE913EFC0A258/media/b.swf",
       "B", nullptr, nullptr},
      {"%20 is a blank", false, false, false, {}, u"my%20file.swf", "BLANK", nullptr, nullptr},
      {"moveback serves the last entry", false, false, false, {u"media/b.swf", u"missing.swf"}, u"http://moveback",
       "B", nullptr, nullptr},
      {"movehome names", false, false, false, {}, u"kestovmovehome.swf", "START", nullptr, nullptr},
      {"movehome with slash", false, false, false, {}, u"http://MoveHome/", "START", nullptr, nullptr},
      {"all hyperlinks to movies", false, false, true, {}, u"page2.png", "P2", nullptr, nullptr},
      {"movies keep their names", false, false, true, {}, u"videos/clip.flv", "FLV", nullptr, nullptr},
      {"a missing entry gives nothing", false, false, false, {}, u"nothing.swf", "", nullptr, nullptr},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for every case, because a request may clear UseAlwaysRelative in the
    // configuration.
    config_.UseAdvancedMenu = c.menu;
    config_.UseAlwaysRelative = c.relative;
    config_.ConvertAllHyperlinks = c.convertAll;
    // The road is shared, so the last entry and the waiting menu file of one case would otherwise
    // change the answers of the next.
    road_.slPath.clear();
    road_.sLastLoadedFile.clear();
    road_.sNextFile.clear();
    // A value none of the requests carries, so a check of the variables cannot pass on what an
    // earlier case left behind.
    host_.flashVars = u"(unset)";
    // These go through Serve too, so they must succeed even when, like "missing.swf", they find no
    // entry.
    for (const char16_t* r : c.before) Serve(r);
    EXPECT_EQ(Serve(c.request), c.answer);
    if (c.flashVars) {
      EXPECT_EQ(platform::Utf16ToUtf8(host_.flashVars), platform::Utf16ToUtf8(c.flashVars));
    }
    if (c.nextFile) {
      EXPECT_EQ(platform::Utf16ToUtf8(road_.sNextFile), platform::Utf16ToUtf8(c.nextFile));
    }
  }
}

// One request for each of three outcomes: data served after the option was cut from the name, the
// hidden movie refused, and an entry not found.
TEST_F(FlashRoadTest, LogLinesOfRequests) {
  Serve(u"page2.swf?DIRECTLOAD?x");
  EXPECT_TRUE(Logged(u"DIRECTLOAD is not allowed in non-menu mode. Ignoring DIRECTLOAD option..."));
  EXPECT_TRUE(Logged(u" Data page2.swf handed out. FV set to \"x\""));
  Serve(u"E4ED7C01D28A43418DBF2CB92CC35E56.swf");
  EXPECT_TRUE(Logged(u"No lookup for \"E4ED7C01D28A43418DBF2CB92CC35E56.swf\"."));
  Serve(u"gone.swf");
  EXPECT_TRUE(Logged(u"Can not get data stream for gone.swf."));
}

// Fails if ProcessLoadExternalResource handed ConvertAndInterpret a copy of the flag and not the
// configuration's own field.
TEST_F(FlashRoadTest, ClearedRelativeFlagStaysClearedInTheConfiguration) {
  config_.UseAlwaysRelative = true;
  Serve(u"http://movehome");
  EXPECT_FALSE(config_.UseAlwaysRelative);
}

// Two requests work together: the first is answered with the start movie and leaves its name
// behind, the second collects that name as XML. The name holds "&" and "<", which would break the
// document if unescaped, and "é", which checks the UTF-8 encoding.
TEST_F(FlashRoadTest, MenuInformationIsEscapedXmlWithTheToken) {
  config_.UseAdvancedMenu = true;
  EXPECT_EQ(Serve(u"a&b<c é.swf"), "START");
  const std::string xml = Serve(u"fd.xml");
  platform::XmlDocument doc;
  String error;
  // Asserted, not just expected, because the checks below read the parsed document.
  ASSERT_TRUE(doc.LoadXml(platform::Utf8ToUtf16(xml), &error)) << platform::Utf16ToUtf8(error);
  EXPECT_EQ(platform::Utf16ToUtf8(doc.DocumentElement().Name()), "fd");
  EXPECT_EQ(platform::Utf16ToUtf8(doc.DocumentElement().SelectSingleNode(u"load").Text()), "a&b<c é.swf");
  // Compared with the deployment setting itself, so the test does not depend on a particular
  // token.
  EXPECT_EQ(platform::Utf16ToUtf8(doc.DocumentElement().SelectSingleNode(u"secure").Text()),
            platform::Utf16ToUtf8(platform::DeploymentSetting("player.menu_token")));
  EXPECT_TRUE(Logged(u" Filename \"a&b<c é.swf\" delivered to menu."));
  // The file was handed over once; the next question finds none.
  EXPECT_EQ(Serve(u"fd.xml").find("<load>"), std::string::npos);
  EXPECT_TRUE(Logged(u" no file requested by menu."));
}

TEST_F(FlashRoadTest, InformationRecordAndPdfRequests) {
  side_.infoLines = {u"<?xml version=\"1.0\"?>", u"<Default>", u"\t<DKF-Name>é</DKF-Name>", u"</Default>"};
  // Each line ends in CR LF, the last one included, and "é" leaves as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(Serve(u"vx2flash-info.xml"),
            "<?xml version=\"1.0\"?>\r\n<Default>\r\n\t<DKF-Name>\xc3\xa9</DKF-Name>\r\n</Default>\r\n");
  // The document is no entry of the fixture: the road passes the name on without looking it up and
  // writes nothing to the stream. The slash has become a backslash and the query is kept.
  EXPECT_EQ(Serve(u"docs/Guide.PDF?page=2"), "");
  ASSERT_EQ(side_.pdfs.size(), 1u);
  EXPECT_EQ(platform::Utf16ToUtf8(side_.pdfs[0]), "docs\\Guide.PDF?page=2");
  EXPECT_FALSE(side_.pdfFromInstDir);
  // Later movie requests are still served.
  EXPECT_EQ(Serve(u"c.swf"), "C");
}

struct ActionCase {
  const char* name;
  std::vector<const char16_t*> requests;  // entry action requests ("http://FILE:..." or "exec:" + args)
  bool convertAll;
  // The file actions the program road receives: file, target, params, action.
  std::vector<RecordedFileAction> expected;
};

// Checks what reaches DoFileAction. An empty expected list means that the request was refused
// before that call.
TEST_F(FlashRoadTest, EntryActionsActOnTheContainersEntriesOnly) {
  // The first field of an expected action is left empty, as the loop below does not compare it.
  // "tools/tool.exe" keeps its slash because requests starting with "http" are not converted. In
  // "copy then run" the second action receives the path that the first one reported, not the
  // requested name. The row with quotes, "$(id)" and "%PATH%" shows that the text after ".exe " is
  // passed on unchanged; a single "$" does not split it.
  const ActionCase cases[] = {
      {"startkeep with a parameter", {u"http://FILE:tools\\tool.exe /quiet$$STARTKEEP"}, false,
       {{u"", u"tools\\tool.exe", u"", u"/quiet", 4}}},
      {"start", {u"http://FILE:tools\\tool.exe$$start"}, false, {{u"", u"tools\\tool.exe", u"", u"", 1}}},
      {"missing word is start", {u"http://FILE:tools/tool.exe"}, false, {{u"", u"tools/tool.exe", u"", u"", 1}}},
      {"unknown word is start", {u"http://FILE:tools\\tool.exe$$launch"}, false,
       {{u"", u"tools\\tool.exe", u"", u"", 1}}},
      {"copy", {u"http://FILE:tools\\tool.exe$$COPY"}, false, {{u"", u"tools\\tool.exe", u"", u"", 2}}},
      {"copykeep with directload", {u"http://FILE:tools\\tool.exe$$COPYKEEP?DIRECTLOAD"}, false,
       {{u"", u"tools\\tool.exe", u"", u"", 5}}},
      {"exec starts the entry", {u"exec:tools\\tool.exe"}, false, {{u"", u"tools\\tool.exe", u"", u"", 4}}},
      {"copy then run starts the copy", {u"http://FILE:tools\\tool.exe$$COPY", u"http://FILE:tool.exe$$RUN"}, false,
       {{u"", u"tools\\tool.exe", u"", u"", 2}, {u"", u"/zone/tools/tool.exe", u"", u"", 3}}},
      {"parameters arrive verbatim", {u"http://FILE:tools\\tool.exe a \"b c\";$(id) %PATH%\\x$$START"}, false,
       {{u"", u"tools\\tool.exe", u"", u"a \"b c\";$(id) %PATH%\\x", 1}}},
      {"a relative target", {u"http://FILE:tools\\tool.exe$$COPY$$sub\\t.exe"}, false,
       {{u"", u"tools\\tool.exe", u"sub\\t.exe", u"", 2}}},
      {"all hyperlinks to movies", {u"http://FILE:tools\\setup.exe /quiet$$STARTKEEP"}, true,
       {{u"", u"tools\\setup.swf", u"", u"/quiet", 4}}},
      {"run of a system program", {u"http://FILE:/bin/sh$$RUN"}, false, {}},
      {"run of a url", {u"http://FILE:http://h/x.exe$$RUN"}, false, {}},
      {"run of a name never extracted", {u"http://FILE:tool.exe$$RUN"}, false, {}},
      {"start of a drive path", {u"http://FILE:C:\\x.exe$$START"}, false, {}},
      {"start of a system program", {u"http://FILE:/usr/bin/xterm$$START"}, false, {}},
      {"start above the folder", {u"http://FILE:..\\x$$START"}, false, {}},
      {"exec of a system program", {u"exec:/usr/bin/xterm"}, false, {}},
      {"start of a missing entry", {u"http://FILE:tools\\none.exe$$START"}, false, {}},
      {"an absolute target", {u"http://FILE:tools\\tool.exe$$COPY$$/tmp/x"}, false, {}},
      {"a target above the folder", {u"http://FILE:tools\\tool.exe$$COPY$$..\\..\\x"}, false, {}},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new side and road per case: the file extracted by "copy then run" would otherwise let "run
    // of a name never extracted" succeed.
    MemoryFlashSide side;
    side.entries = side_.entries;
    TQREConfig config;
    config.ConvertAllHyperlinks = c.convertAll;
    FlashRoad road(config, host_, side);
    for (const char16_t* request : c.requests) {
      const String r = request;
      // "exec:" is this table's own notation for the FS command. Its 5 characters are cut off and
      // the rest becomes the arguments.
      if (r.rfind(u"exec:", 0) == 0) {
        road.FlashPlayerControlFSCommand(u"exec", r.substr(5));
      } else {
        platform::TMemoryStream out;
        // A refused action is still a handled request, so success is expected in every row, and
        // entry actions never put data in the stream.
        EXPECT_TRUE(road.ProcessLoadExternalResource(1, r, out));
        EXPECT_EQ(out.GetSize(), 0);
      }
    }
    // Asserted so that the indexing below stays within side.actions.
    ASSERT_EQ(side.actions.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(platform::Utf16ToUtf8(side.actions[i].fileToLoad), platform::Utf16ToUtf8(c.expected[i].fileToLoad));
      EXPECT_EQ(platform::Utf16ToUtf8(side.actions[i].targetFile), platform::Utf16ToUtf8(c.expected[i].targetFile));
      EXPECT_EQ(platform::Utf16ToUtf8(side.actions[i].params), platform::Utf16ToUtf8(c.expected[i].params));
      EXPECT_EQ(side.actions[i].action, c.expected[i].action);
    }
  }
}

// Two lines for one refusal: EntryAction gives the reason and the command handler reports the
// failure. The path appears twice in the first because "exec" passes its arguments both as the
// request and as the file.
TEST_F(FlashRoadTest, RefusedActionsAreLogged) {
  road_.FlashPlayerControlFSCommand(u"exec", u"/usr/bin/xterm");
  EXPECT_TRUE(Logged(u"File \"/usr/bin/xterm\" of \"/usr/bin/xterm\" is no entry of the container; nothing done."));
  EXPECT_TRUE(Logged(u"Executing /usr/bin/xterm failed."));
}

TEST_F(FlashRoadTest, FlashCommands) {
  // Near misses surround the two accepted forms: a trailing blank, another case or a prefix must
  // not end the player.
  const struct {
    const char16_t* command;
    const char16_t* args;
    bool ends;
  } cases[] = {
      {u"quit", u"", true},        {u"ZKT", u"Exit()", true},    {u"ZKT ", u"Exit()", false},
      {u"ZKT", u"Exit() ", false}, {u"ZKT", u"", false},         {u"Quit", u"", false},
      {u"zkt", u"Exit()", false},  {u"ZKT", u"exit()", false},   {u"FSCommand:quit", u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.command) + "(" + platform::Utf16ToUtf8(c.args) + ")");
    // A side of its own, so the count of terminations starts at zero for each command.
    MemoryFlashSide side;
    FlashRoad road(config_, host_, side);
    road.FlashPlayerControlFSCommand(c.command, c.args);
    EXPECT_EQ(side.terminations, c.ends ? 1 : 0);
    EXPECT_TRUE(Logged(u"Flash command " + String(c.command) + u"(" + String(c.args) + u")"));
  }
  // Once the player is closing, events do nothing.
  side_.closing = true;
  // Drops the lines logged by the loop above, so that the last check sees only what the events
  // after closing log.
  memo_.lines.clear();
  road_.FlashPlayerControlFSCommand(u"quit", u"");
  road_.FlashPlayerControlProgress(50);
  road_.FlashPlayerControlFlashCall(u"<invoke/>");
  platform::TMemoryStream out;
  EXPECT_FALSE(road_.LoadExternalResource(u"c.swf", out));
  EXPECT_EQ(side_.terminations, 0);
  EXPECT_TRUE(memo_.lines.empty());
}

// The request given to the host is lower-cased, while the log keeps the spelling of the start
// file. The menu flag follows AllowPrint.
TEST_F(FlashRoadTest, StartMovieIsPutAndPlayed) {
  config_.AllowPrint = true;
  EXPECT_TRUE(road_.StartFlash(u"Start.SWF"));
  EXPECT_TRUE(road_.bFlashStarted);
  EXPECT_EQ(platform::Utf16ToUtf8(host_.movieRequest), "start.swf");
  EXPECT_EQ(host_.movieBytes, "START");
  EXPECT_EQ(host_.rewinds, 1);
  EXPECT_TRUE(host_.menu);
  EXPECT_EQ(host_.plays, 1);
  EXPECT_TRUE(Logged(u"Start file Start.SWF loaded."));
}

// Two different failures: for the absent movie Play is not reached, so the count stays 0; the
// readable one is put and Play itself refuses, so the count becomes 1.
TEST_F(FlashRoadTest, UnreadableStartMovieOrNoPlayerFails) {
  EXPECT_FALSE(road_.StartFlash(u"absent.swf"));
  EXPECT_TRUE(Logged(u"Can not play startfile absent.swf!"));
  EXPECT_EQ(host_.plays, 0);
  host_.canPlay = false;
  EXPECT_FALSE(road_.StartFlash(u"start.swf"));
  EXPECT_EQ(host_.plays, 1);
}

// The host is given only the fixed address, and a request for it in another case is mapped back to
// the start file. Relative mode starts switched on to show that this request clears it before the
// path is resolved.
TEST_F(FlashRoadTest, VideoStartFileIsServedUnderTheVideoRequest) {
  config_.UseAlwaysRelative = true;
  EXPECT_TRUE(road_.StartFlash(u"videos\\Clip.FLV"));
  EXPECT_EQ(platform::Utf16ToUtf8(host_.videoRequest), "http://FLV/FlashVideo.flv");
  EXPECT_EQ(Serve(u"http://flv/flashvideo.flv"), "FLV");
  EXPECT_FALSE(config_.UseAlwaysRelative);
}

// Needs no fixture, since both helpers are free functions without state.
TEST(FlashRequestHelpers, EntryIdOfARequest) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u" Media/Sub//A.SWF? ", "media\\sub\\a.swf"},
      {u"http://Videos/Clip.FLV", "videos\\clip.flv"},
      {u"https://Videos/Clip.flv", "videos\\clip.flv"},
      {u"http://host/Page.swf", "http://host/Page.swf"},
      {u"FTP://host/x", "FTP://host/x"},
      {u"a?b?", "a?b"},
  };
  for (const auto& [url, id] : cases) EXPECT_EQ(platform::Utf16ToUtf8(UrlToEntryID(url)), id) << id;
  String query, path;
  SplitAtLastQuestionMark(u"a?b?c", query, path);
  EXPECT_EQ(path, u"a?b");
  EXPECT_EQ(query, u"c");
  // query still holds "c" from the call before, so the empty result shows that it is cleared when
  // there is no question mark.
  SplitAtLastQuestionMark(u"plain", query, path);
  EXPECT_EQ(path, u"plain");
  EXPECT_EQ(query, u"");
}

}  // namespace
}  // namespace brv
