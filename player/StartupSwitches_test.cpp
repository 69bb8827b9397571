/*
 * Checks the start-up switches from the argument list to their effects. One table feeds argument
 * lists through the process's parameters and inspects the resulting struct. The other tests apply
 * the log switch to the global log and drive the delayed delete with a fake wait, so no time
 * passes. Arguments and log are shared by the whole process, which is why the fixture resets the
 * arguments after each test.
 */
#include "player/StartupSwitches.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Process.h"
#include "platform/Text.h"
#include "player/container/PlayerTestLog.h"

namespace brv {
namespace {

using platform::String;

class StartupSwitchesTest : public PlayerTest {
 protected:
  void TearDown() override {
    // The arguments belong to the process, so without this reset they would still be there for the
    // next test.
    platform::SetProcessArguments({});
    PlayerTest::TearDown();
  }
  static TStartupSwitches Read(std::vector<std::string> args) {
    // Parameter 0 is the program's own path, so the switches under test have to start at index 1.
    args.insert(args.begin(), "/opt/brelvane/player");
    platform::SetProcessArguments(args);
    return ReadStartupSwitches();
  }
};

TEST_F(StartupSwitchesTest, ValuesFollowTheMatchingRules) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const TStartupSwitches&)> check;
  };
  // The rows pin down the edge cases: the last of two "-f" wins, "-F" and "-L" are not matched,
  // and a switch in the last place yields its default. "-exs no -exs" still reads "no", because
  // the second occurrence has no value to offer. "-1" counts as a yes word and "0" as a no word.
  const Case cases[] = {
      {{}, [](auto& s) {
         EXPECT_EQ(s.sContainerFile, u"");
         EXPECT_EQ(s.iInstallPDFViewerMode, 0);
         EXPECT_TRUE(s.bKeepExtractDirStructure);
         EXPECT_FALSE(s.bRegisterOnly);
         EXPECT_FALSE(s.bTestDrive);
       }},
      {{"-f", "a.brvfile", "-f", "b.brvfile"}, [](auto& s) { EXPECT_EQ(s.sContainerFile, u"b.brvfile"); }},
      {{"-F", "a.brvfile"}, [](auto& s) { EXPECT_EQ(s.sContainerFile, u""); }},
      {{"-f"}, [](auto& s) { EXPECT_EQ(s.sContainerFile, u""); }},
      {{"-f", "a.brvfile", "-exs"}, [](auto& s) { EXPECT_TRUE(s.bKeepExtractDirStructure); }},
      {{"-exs", "no", "-exs"}, [](auto& s) { EXPECT_FALSE(s.bKeepExtractDirStructure); }},
      {{"-exs", "no"}, [](auto& s) { EXPECT_FALSE(s.bKeepExtractDirStructure); }},
      {{"-exs", "maybe"}, [](auto& s) { EXPECT_FALSE(s.bKeepExtractDirStructure); }},
      {{"-ipdf", "Silent"}, [](auto& s) {
         EXPECT_EQ(s.iInstallPDFViewerMode, 0);
         EXPECT_FALSE(s.bInstallPDFViewerSilent);
       }},
      {{"-ipdf", " silent "}, [](auto& s) {
         EXPECT_EQ(s.iInstallPDFViewerMode, 0);
         EXPECT_TRUE(s.bInstallPDFViewerSilent);
       }},
      {{"-ipdf", "ja"}, [](auto& s) { EXPECT_EQ(s.iInstallPDFViewerMode, 1); }},
      {{"-ipdf", "-1"}, [](auto& s) { EXPECT_EQ(s.iInstallPDFViewerMode, 1); }},
      {{"-ipdf", "0"}, [](auto& s) { EXPECT_EQ(s.iInstallPDFViewerMode, 2); }},
      {{"-ipdf", " NEIN "}, [](auto& s) { EXPECT_EQ(s.iInstallPDFViewerMode, 2); }},
      {{"-L", "off"}, [](auto& s) { EXPECT_EQ(s.sLogValue, u""); }},
      {{"-l", "/x/p.txt"}, [](auto& s) { EXPECT_EQ(s.sLogValue, u"/x/p.txt"); }},
      {{"-reg"}, [](auto& s) { EXPECT_TRUE(s.bRegisterOnly); }},
      {{"-testdrive", "-f", "c.brvfile"}, [](auto& s) {
         EXPECT_TRUE(s.bTestDrive);
         EXPECT_EQ(s.sContainerFile, u"c.brvfile");
       }},
      {{"-video", "v.vxvideo"}, [](auto& s) { EXPECT_EQ(s.sVideoFile, u"v.vxvideo"); }},
      {{"-video", "v.vxvideo", "-vxvideo", "w.vxvideo"}, [](auto& s) { EXPECT_EQ(s.sVideoFile, u"w.vxvideo"); }},
      {{"-load", "media\\intro.swf", "-ex", "tools\\a.exe", "-exp", "/tmp/out"}, [](auto& s) {
         EXPECT_EQ(s.sStartFile, u"media\\intro.swf");
         EXPECT_EQ(s.sExtractFile, u"tools\\a.exe");
         EXPECT_EQ(s.sExtractFilePath, u"/tmp/out");
       }},
      {{"-delaydelete", "/tmp/old.exe"}, [](auto& s) { EXPECT_EQ(s.sDelayDeleteFile, u"/tmp/old.exe"); }},
  };
  for (const Case& c : cases) {
    std::string line;
    // The arguments are joined into the trace, so that a failing row can be told from the others.
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    c.check(Read(c.args));
  }
}

TEST_F(StartupSwitchesTest, LoadAndExAreLogged) {
  Read({"-load", "a.swf", "-ex", "b.exe"});
  // The order matters here: the "load" line is logged before the "ex" line, whatever else is read.
  EXPECT_EQ(Debugs(), (std::vector<String>{u"Load file a.swf at startup...", u"Ex file b.exe at startup..."}));
}

TEST_F(StartupSwitchesTest, LogSwitchWritesIntoTheNamedFile) {
  const std::string folder = Path("x");
  ApplyLogSwitch(*GlobalLog, platform::S(folder + "/p.txt"));
  // The file name is taken up when a line is written after the switch, so a line is logged before
  // the file is looked for.
  GlobalLog->Info(u"into the switch's file");
  EXPECT_EQ(GlobalLog->CurrentFileName(), platform::S(folder + "/p.txt"));
  EXPECT_EQ(GlobalLog->GetLogLevel(), 256);
  EXPECT_TRUE(std::filesystem::exists(folder + "/p.txt"));
  EXPECT_TRUE(Logged(platform::S("Logging on to " + folder + "/...")));

  // Upper case shows that "off" is compared without regard to case.
  ApplyLogSwitch(*GlobalLog, u"OFF");
  EXPECT_FALSE(GlobalLog->GetLoggingEnabled());
  EXPECT_EQ(GlobalLog->GetLogFileNameDateFormat(), u"yyyy-mm-dd-hh");
  EXPECT_EQ(GlobalLog->GetLogFileNameHeader(), u"");
  EXPECT_EQ(GlobalLog->GetLogFileNameEnding(), u".log");

  // Logging is still off from the step before, so an empty value that changed anything would show
  // here.
  ApplyLogSwitch(*GlobalLog, u"");
  EXPECT_FALSE(GlobalLog->GetLoggingEnabled());
  // No slash and no dot: the folder falls back to the program's, the whole value becomes the
  // header and the ending stays empty.
  ApplyLogSwitch(*GlobalLog, u"plain");
  EXPECT_TRUE(GlobalLog->GetLoggingEnabled());
  EXPECT_EQ(GlobalLog->GetLogFileNameHeader(), u"plain");
  EXPECT_EQ(GlobalLog->GetLogFileNameEnding(), u"");
}

TEST_F(StartupSwitchesTest, LogSwitchAppliesToItsRunOnly) {
  const String storedPath = GlobalLog->GetLogPath();
  // Both kinds of value are tried, since a file path and "off" change different settings of the
  // log.
  for (const std::string& value : {Path("x") + "/p.txt", std::string("off")}) {
    SCOPED_TRACE(value);
    ApplyLogSwitch(*GlobalLog, platform::S(value));
    // The next run reads the user's settings as they were.
    TLog next(platform::HKEY_CURRENT_USER, u"\\Software\\Test\\Log", u"next", String());
    // After "off" this would fail if the switch had reached the stored settings; after the path
    // the next two checks would.
    EXPECT_TRUE(next.GetLoggingEnabled());
    EXPECT_EQ(next.GetLogPath(), storedPath);
    EXPECT_NE(next.GetLogFileNameHeader(), u"p");
  }
}

TEST_F(StartupSwitchesTest, DelayedDeleteTriesUntilTheFileGoes) {
  const std::string file = Path("busy.exe");
  int waits = 0;
  // The file can be deleted from the third try on: it only exists from then.
  bool deleted = DelayedDelete(platform::S(file), [&](int ms) {
    EXPECT_EQ(ms, 1000);
    // The file appears during the third wait, so tries 0 and 1 fail and try 2 deletes it.
    if (++waits == 3) std::ofstream(file) << "x";
  });
  EXPECT_TRUE(deleted);
  EXPECT_EQ(Debugs(), (std::vector<String>{platform::S("Delayed delete of file \"" + file + "\"..."), u"try 0",
                                           u"try 1", u"try 2", u"file deleted"}));
  EXPECT_FALSE(std::filesystem::exists(file));

  waits = 0;
  // The file never exists, so the loop runs through its 20 tries and the result is false.
  EXPECT_FALSE(DelayedDelete(platform::S(Path("never")), [&](int) { ++waits; }));
  EXPECT_EQ(waits, 20);
}

}  // namespace
}  // namespace brv
