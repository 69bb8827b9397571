/*
 * Drives DesktopRoads against a small container with a logging tool, a slide file and a movie.
 * Movie requests go in through AnswerMovieRequest, as the bridge would send them, and the effects
 * are read from outside: the files in Folder(), the log of the started tool, and the fields of
 * form_ that the roads copy back. A script takes the place of LibreOffice. Each test gets its own
 * container, form and roads from SetUp.
 */
#include "player/roads/DesktopRoads.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/Text.h"
#include "platform/UserInterface.h"
#include "player/EventLoop.h"
#include "player/FormMain.h"
#include "player/PlayerLifecycle.h"
#include "player/roads/RoadsTestFixture.h"

namespace brv {
namespace {

using platform::String;

// A stand-in for soffice: "--version" prints a version; otherwise it writes its arguments to
// args.txt beside itself and ends.
const char kFakeSoffice[] = R"SH(#!/bin/sh
if [ "$1" = "--version" ]; then echo "LibreOffice 7.4.7.2 40(Build:2)"; exit 0; fi
for a in "$@"; do printf '%s\n' "$a"; done > "$(dirname "$0")/args.txt"
)SH";

class DesktopRoadsTest : public RoadsTest {
 protected:
  void SetUp() override {
    RoadsTest::SetUp();
    // Set before anything starts, because a child gets its environment from the test process at
    // its start.
    setenv("BRV_TOOL_LOG", Path("tool.log").c_str(), 1);
    OpenContainer({{u"tools\\tool.exe", kLoggingTool}, {u"talk.ppt", "slides"}, {u"start.swf", "FWS movie"}});
    // OpenContainer leaves the open container in the base fixture; it is moved into form_, where
    // DesktopRoads looks for it. Configuration and names follow, so the form is complete before
    // the roads are made.
    form_.vdbtbl = std::move(table_);
    form_.vdb = std::move(db_);
    form_.oQREConfig = config_;
    form_.sDataBaseFile = state_.sDataBaseFile;
    form_.sDKFPath = state_.sDKFPath;
    form_.sDKFName = state_.sDKFName;
    roads_ = std::make_unique<DesktopRoads>(form_, loop_, nullptr, "");
  }
  void TearDown() override {
    // The roads keep a reference to form_, so they go first. A tool still running gets up to 20
    // seconds to end before its handle is closed.
    roads_.reset();
    if (form_.hProcess) {
      platform::WaitForProcess(form_.hProcess, 20000);
      platform::CloseProcessHandle(form_.hProcess);
      form_.hProcess = 0;
    }
    form_.vdbtbl.reset();
    form_.vdb.reset();
    RoadsTest::TearDown();
    unsetenv("BRV_TOOL_LOG");
  }
  // A request of the movie, answered as the bridge answers it.
  std::string Request(const String& url) {
    platform::TMemoryStream answer;
    // True is expected of refused requests too; a refusal shows in the missing files and
    // processes.
    EXPECT_TRUE(roads_->AnswerMovieRequest(url, answer));
    std::string bytes(size_t(answer.GetSize()), '\0');
    answer.SetPosition(0);
    if (!bytes.empty()) answer.Read(bytes.data(), int32_t(bytes.size()));
    return bytes;
  }
  // What the program started last logged (empty when nothing ran).
  ToolRun Logged() { return ToolLog(form_.hProcess); }
  bool Listed(const std::string& path) const {
    for (const String& f : form_.slFilesToRemove) {
      if (platform::Utf16ToUtf8(f) == path) return true;
    }
    return false;
  }
  // Lets one test run several cases: the old log, process handle and removal list would otherwise
  // be taken for results of the next case.
  void Forget() {
    unlink(Path("tool.log").c_str());
    if (form_.hProcess) {
      platform::WaitForProcess(form_.hProcess, 20000);
      platform::CloseProcessHandle(form_.hProcess);
      form_.hProcess = 0;
    }
    form_.slFilesToRemove.clear();
  }

  ManualEventLoop loop_;
  TFormMain form_;
  std::unique_ptr<DesktopRoads> roads_;
};

TEST_F(DesktopRoadsTest, MovieEntryActionsReachTheProgramRoad) {
  struct Case {
    const char* name;
    String url;
    bool starts, listed;
    std::vector<std::string> args;
  };
  const std::string folder = Folder();
  // In the last case the double quotes join "a b" into one argument and vanish, while ;x, $(id)
  // and 'q' arrive as typed, since no shell reads them. %PATH% and %Path% both become the
  // extraction folder, which gives six arguments.
  const Case cases[] = {
      {"STARTKEEP", u"http://FILE:tools\\tool.exe /quiet$$STARTKEEP", true, false, {"/quiet"}},
      {"START", u"http://FILE:tools\\tool.exe /quiet$$START", true, true, {"/quiet"}},
      {"COPY", u"http://FILE:tools\\tool.exe /quiet$$COPY", false, true, {}},
      {"%PATH% and shell text", u"http://FILE:tools\\tool.exe --dir=%PATH%/x \"a b\" ;x $(id) 'q' %Path%$$STARTKEEP",
       true, false, {"--dir=" + folder + "/x", "a b", ";x", "$(id)", "'q'", folder}},
  };
  const std::string target = folder + "/tool.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    // Removed first, so that the content check proves that this case wrote the file.
    unlink(target.c_str());
    EXPECT_EQ(Request(c.url), "");
    EXPECT_EQ(ReadText(target), kLoggingTool);
    EXPECT_EQ(Listed(target), c.listed);
    const ToolRun run = Logged();
    if (!c.starts) {
      EXPECT_TRUE(run.exe.empty());
      continue;
    }
    EXPECT_EQ(run.exe, target);
    EXPECT_EQ(run.args, c.args);
  }
}

TEST_F(DesktopRoadsTest, ExecAndCopyThenRunStartWhatTheMovieExtracted) {
  roads_->Flash().FlashPlayerControlFSCommand(u"exec", u"tools\\tool.exe");
  ToolRun run = Logged();
  EXPECT_EQ(run.exe, Folder() + "/tool.exe");
  EXPECT_TRUE(run.args.empty());

  Forget();
  // COPY writes the entry under another name in a subfolder and starts nothing. The RUN after it
  // still asks for tool.exe and must find sub/copy.exe, so the lookup goes by the entry's name and
  // not by the target's.
  Request(u"http://FILE:tools\\tool.exe$$COPY$$sub\\copy.exe");
  EXPECT_TRUE(Logged().exe.empty());
  Request(u"http://FILE:tool.exe -r \"x y\"$$RUN");
  run = Logged();
  EXPECT_EQ(run.exe, Folder() + "/sub/copy.exe");
  EXPECT_EQ(run.args, (std::vector<std::string>{"-r", "x y"}));
}

TEST_F(DesktopRoadsTest, MovieRequestsOutsideTheContainerStartAndWriteNothing) {
  const std::string outside = Path("outside.exe");
  const String requests[] = {
      u"http://FILE:tools\\none.exe$$START",                              // a failed extraction
      u"http://FILE:/bin/sh$$RUN",                                        // a system program
      u"http://FILE:http://h/x.exe$$RUN",                                 // an address
      u"http://FILE:never.exe$$RUN",                                      // never extracted
      u"http://FILE:C:\\x.exe$$START",                                    // a drive
      u"http://FILE:/usr/bin/xterm$$START",                               // a system path
      u"http://FILE:..\\x$$START",                                        // above the folder
      u"http://FILE:tools\\tool.exe$$START$$" + platform::S(outside),    // an absolute target
      u"http://FILE:tools\\tool.exe$$START$$..\\..\\x",                  // a target above the folder
  };
  // No Forget between the rounds: none of these requests may start a program, so hProcess has to
  // stay 0 throughout.
  for (const String& url : requests) {
    SCOPED_TRACE(platform::Utf16ToUtf8(url));
    Request(url);
    EXPECT_EQ(form_.hProcess, 0);
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(Path("tmp/x")));
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/none.exe"));
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/tool.exe"));
  }
}

TEST_F(DesktopRoadsTest, MovieEntriesAndTheInformationRecordAreServed) {
  EXPECT_EQ(Request(u"start.swf"), "FWS movie");
  // Shows that WithFlashState carried the served entry back to the form.
  EXPECT_EQ(platform::Utf16ToUtf8(form_.sLastLoadedFile), "start.swf");
  EXPECT_NE(Request(u"vx2flash-info.xml").find("<DKF-Name>demo.brv</DKF-Name>"), std::string::npos);
}

TEST_F(DesktopRoadsTest, OfficeDocumentReachesLibreOfficeAndTheWatchSeesItEnd) {
  const std::string soffice = Path("soffice");
  // The temporary stream closes at the end of the statement, so the script is whole before it is
  // run.
  std::ofstream(soffice) << kFakeSoffice;
  chmod(soffice.c_str(), 0700);
  roads_->OfficeProgram = soffice;
  // A LibreOffice of the user (or another test's stand-in) must not refuse the document here.
  form_.oQREConfig.OfficeAllowMultipleInstances = true;
  OfficeApplications office;
  roads_->ConnectOffice(office);
  ASSERT_TRUE(office.PPT_IsPresentationRuning && office.XLS_IsRuning && office.DOC_Quit);

  const std::string file = Path("talk.ppt");
  std::ofstream(file) << "slides";
  ASSERT_TRUE(roads_->StartPPTViewerForFile(u"talk.ppt", platform::S(file)));
  EXPECT_TRUE(form_.bPowerPointStarted);
  EXPECT_TRUE(form_.bOfficeProjectUsed);
  EXPECT_EQ(platform::Utf16ToUtf8(form_.sOfficeProjectExtractedFilePath), file);
  // The stand-in ends at once: the running test reads it as closed.
  bool ended = false;
  // Up to 500 rounds of 10 ms, about 5 seconds, for the script to end.
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = !office.PPT_IsPresentationRuning();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  std::vector<std::string> args;
  std::istringstream in(ReadText(Path("args.txt")));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  ASSERT_FALSE(args.empty());
  EXPECT_NE(std::find(args.begin(), args.end(), "--show"), args.end());
  EXPECT_EQ(args.back(), file);
  // Quitting an application that has already ended must do no harm, and the Excel test must answer
  // although no sheet was opened.
  office.PPT_Quit(false);
  EXPECT_FALSE(office.XLS_IsRuning());
}

}  // namespace
}  // namespace brv
