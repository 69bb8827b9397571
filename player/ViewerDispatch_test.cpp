/*
 * Tests the dispatch against recorded roads, so no viewer or program is started and the calls with
 * their arguments can be compared. Most tests build an app with its features switched on, change
 * one setting, dispatch a start file and look at the recorded calls, the log, the message boxes
 * and the event loop. The lock tests use a second descriptor and the flock tool to see the lock
 * from outside. The zone is global, so the test that breaks it puts its base folder back.
 */
#include "player/ViewerDispatch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Process.h"
#include "platform/Text.h"
#include "player/PlayerAppTest.h"
#include "player/container/VirtualZone.h"

namespace brv {
namespace {

using platform::S;

// Builds an app whose feature flags are all on, so that a test for a missing feature turns off
// just that one.
class DispatchTest : public PlayerAppTest {
 protected:
  PlayerApp& MakeApp(std::vector<std::string> argv = {"/opt/brelvane"}) {
    PlayerAppTest::MakeApp(Services(std::move(argv)));
    // The trailing slash is needed, because the dispatch appends names such as "Office/" directly.
    app_->Form().sDKFPath = S(dir_ + "/");
    app_->Form().bResHasFlash = true;
    app_->Form().bResHasPDFViewer = true;
    app_->Form().bResHasVideoPlayer = true;
    return *app_;
  }
  // The two empty strings leave out the extraction, so the call goes on to choose a road.
  void Dispatch(const String& startFile = String()) { app_->StartFlashApp(startFile, 0, String(), String(), true); }
};

TEST(PassThroughTest, DropsThePlayersSwitchesAndKeepsEachArgumentWhole) {
  const std::vector<std::string> argv = {"/p/brelvane", "-f", "/a b/it's.brvfile", "x", "y", "-l", "z"};
  EXPECT_EQ(GetPassThroughParameters(argv), (std::vector<String>{u"x", u"y"}));
  // The container path at index 1 is dropped through skipIndex, and "-exs" in the last place goes
  // without a value. The apostrophe and the space have to survive in one element.
  const std::vector<std::string> lone = {"/p/brelvane", "show.brvfile", "-testdrive", "it's here", "-exs"};
  EXPECT_EQ(GetPassThroughParameters(lone, 1), (std::vector<String>{u"it's here"}));
  EXPECT_TRUE(GetPassThroughParameters({"/p/brelvane"}).empty());
}

// One row per road: the start file and the configuration, and which road it must take.
TEST_F(DispatchTest, TakesTheRoadOfTheStartFile) {
  struct Case {
    const char16_t* startFile;
    bool video;
    bool useVXPDFViewer;
    const char* road;
  };
  // "Movie.PPTX" shows that case does not matter, "intro.exe" that a video project comes before
  // the extension, and the two PDF rows that the setting alone decides between the viewer and
  // Flash.
  const Case cases[] = {
      {u"Movie.PPTX", false, false, "StartPPTViewerForFile"},
      {u"intro.exe", true, false, "StartVideoPlayerForFile"},
      {u"doc.pdf", false, false, "StartFlashMovie"},
      {u"doc.pdf", false, true, "StartPDFViewerForFile"},
      {u"tool.exe", false, false, "doFileAction"},
      {u"sheet.xlsm", false, false, "StartXLSViewerForFile"},
      {u"letter.docx", false, false, "StartDOCViewerForFile"},
      {u"menu.swf", false, false, "StartFlashMovie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.startFile));
    // The recorder outlives the app, so calls of the row before have to go first.
    roads_.calls.clear();
    MakeApp();
    app_->Form().oQREConfig.IsVideoProject = c.video;
    app_->Form().oQREConfig.UseVXPDFViewer = c.useVXPDFViewer;
    Dispatch(c.startFile);
    ASSERT_FALSE(roads_.calls.empty());
    // The last call counts, because an Office road extracts the document before it starts the
    // viewer.
    EXPECT_EQ(roads_.calls.back().road, c.road);
    // A road that started must leave the loop running, as the player goes on.
    EXPECT_FALSE(loop_.HasEnded());
  }
}

TEST_F(DispatchTest, ProgramGetsItsStartParameterThenThePassThroughArguments) {
  MakeApp({"/p/brelvane", "-f", "/a b/it's.brvfile", "x", "y", "-l", "z"});
  app_->Form().oQREConfig.ExeStartParam = u"p";
  Dispatch(u"tool.exe");
  ASSERT_EQ(roads_.calls.size(), 1u);
  // The start parameter comes first, and both switches are gone together with their values.
  EXPECT_EQ(roads_.calls[0].params, (RoadArgs{u"p", u"x", u"y"}));
  EXPECT_EQ(roads_.calls[0].args[3], u"1");  // started outside the zone
  EXPECT_TRUE(app_->Form().frmProgressLoad && app_->Form().frmProgressLoad->Visible);
}

TEST_F(DispatchTest, MissingFlashLogsBothErrorsShowsTheBoxAndTerminates) {
  MakeApp();
  app_->Form().bResHasFlash = false;
  Dispatch(u"menu.swf");
  EXPECT_TRUE(roads_.calls.empty());
  // The first line comes from the Flash check itself, the second from the common failure path.
  EXPECT_TRUE(Logged(u"FlashOCX is missing..."));
  EXPECT_TRUE(Logged(u"Player does not support SWF. terminating..."));
  const auto boxes = ui_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"SWF files are not supported by this application!");
  EXPECT_EQ(boxes[0].caption, u"Error");
  // The loop has to run once before it counts as ended.
  loop_.Run();
  EXPECT_TRUE(loop_.HasEnded());
  EXPECT_TRUE(loop_.GetAppIsClosing());
}

// The Office roads need the zone: when it cannot be set up the window is closed before any road.
TEST_F(DispatchTest, FailedZoneOnAnOfficeFileClosesTheWindowAndTakesNoRoad) {
  // A plain file in place of the base folder makes the zone's setup fail.
  std::ofstream(Path("not-a-folder")) << "x";
  VirtualZone& zone = GlobalVirtualZone();
  // The zone is shared by the process; one left standing by an earlier test would not be set up
  // anew and could hide the failure.
  if (zone.IsVirtualZoneInitialized()) zone.DeleteVirtualZone();
  zone.SetBaseFolder(Path("not-a-folder"));
  MakeApp();
  int closes = 0;
  loop_.OnClose = [&closes] { ++closes; };
  Dispatch(u"letter.docx");
  // Put back right after the dispatch, so that later tests get the default base.
  zone.SetBaseFolder(std::string());
  EXPECT_FALSE(zone.IsVirtualZoneInitialized());
  EXPECT_TRUE(Logged(u"Terminate... Virtual zone is needed but was initialized incorrectly!"));
  EXPECT_TRUE(roads_.calls.empty());
  EXPECT_TRUE(loop_.GetAppIsClosing());
  // The close message is still in the queue here; it is handled only when the loop runs.
  EXPECT_EQ(closes, 0);
  loop_.Run();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(roads_.calls.empty());
}

TEST_F(DispatchTest, FailedRoadsEndTheProgramWithTheirBox) {
  struct Case {
    const char16_t* startFile;
    const char* road;
    const char16_t* log;
    bool box;
  };
  const Case cases[] = {
      {u"tool.exe", "doFileAction", u"Starting exe tool.exe failed!", true},
      {u"talk.ppt", "StartPPTViewerForFile", u"Starting ppt talk.ppt failed!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    // A fresh recorder also drops the failure that the row before had forced.
    roads_ = RecordingPlayerRoads();
    roads_.results[c.road] = false;
    MakeApp();
    // Boxes are counted as a difference, so those from earlier do not matter. The program road
    // shows one box, the Office road none.
    const size_t boxesBefore = ui_->MessageBoxes().size();
    Dispatch(c.startFile);
    EXPECT_TRUE(Logged(c.log));
    EXPECT_EQ(ui_->MessageBoxes().size() - boxesBefore, c.box ? 1u : 0u);
    EXPECT_TRUE(loop_.GetAppIsClosing());
  }
}

TEST_F(DispatchTest, ExtractionRoadWritesTheEntryAndClosesTheWindow) {
  MakeApp();
  const std::string exp = dir_ + "/out";
  app_->StartFlashApp(String(), 0, u"media/clip.flv", S(exp), true);
  ASSERT_EQ(roads_.calls.size(), 1u);
  EXPECT_EQ(roads_.calls[0].road, "doFileAction");
  // The path is absolute, so it replaces the private folder, and the entry's own folder "media" is
  // kept below it.
  EXPECT_EQ(roads_.calls[0].args[2], S(exp + "/media/clip.flv"));
  EXPECT_EQ(roads_.calls[0].args[3], u"5");
  EXPECT_TRUE(app_->Form().bCloseMe);
  EXPECT_TRUE(Logged(u"Only ex file"));
}

TEST_F(DispatchTest, ExtractionRefusesAnEntryThatWouldLeaveItsFolder) {
  MakeApp();
  app_->StartFlashApp(String(), 0, u"../../etc/passwd", S(dir_), true);
  // The refusal comes before the road is called, yet the window is still asked to close.
  EXPECT_TRUE(roads_.calls.empty());
  EXPECT_TRUE(Logged(u"Ex ../../etc/passwd failed!"));
  EXPECT_TRUE(app_->Form().bCloseMe);
}

TEST_F(DispatchTest, MutexIsASharedLockHeldUntilTheWindowResourcesGo) {
  MakeApp();
  Dispatch(u"menu.swf");
  ASSERT_GE(app_->Form().hGlobalMutex, 0);
  const std::string lock = dir_ + "/MY0w0V9fX8hU1v.lock";
  // A flock belongs to the open file description, so a second open conflicts with the player's
  // lock even within one process.
  const int other = open(lock.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  app_->ReleaseWindowResources();
  // The descriptor still refers to the same file, so the lock can now be taken even though the
  // player has removed the name.
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

// The exit code of `flock -n -x <file> true`: 0 when nobody else holds the lock.
int ExclusiveFlockTool(const std::string& file) {
  int error = 0;
  const platform::ProcessHandle handle = platform::SpawnProcess("flock", {"-n", "-x", file, "true"}, std::string(), error);
  if (handle == 0) return -1;
  // The value -1 stands for a tool that did not start, did not end within 30 seconds or gave no
  // code; a real exit code is not negative.
  int code = -1;
  if (platform::WaitForProcess(handle, 30000) != platform::WaitResult::Ended || !platform::GetProcessExitCode(handle, code)) {
    code = -1;
  }
  platform::CloseProcessHandle(handle);
  return code;
}

TEST_F(DispatchTest, FlockToolCannotTakeTheLockWhileThePlayerRuns) {
  if (platform::FindProgram("flock").empty()) GTEST_SKIP() << "flock is not installed";
  MakeApp();
  Dispatch(u"menu.swf");
  const std::string lock = dir_ + "/MY0w0V9fX8hU1v.lock";
  EXPECT_NE(ExclusiveFlockTool(lock), 0);
  // A second holder keeps the file when the player goes; the last one removes it.
  const int other = open(lock.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  // Shared locks go together, so this succeeds while the player holds its own.
  ASSERT_EQ(flock(other, LOCK_SH), 0);
  loop_.PostMessage(WM_CLOSE);
  loop_.Run();
  app_.reset();
  // The player's try for the exclusive lock failed against the second holder, so it left the file
  // in place.
  EXPECT_TRUE(std::filesystem::exists(lock));
  close(other);
  EXPECT_EQ(ExclusiveFlockTool(lock), 0);
  MakeApp();
  Dispatch(u"menu.swf");
  app_->ReleaseWindowResources();
  // This player took its lock on the file left from before and is now the last holder, so the file
  // goes with it.
  EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST_F(DispatchTest, MissingRuntimeFolderOnlyWarns) {
  PlayerServices s = Services({"/opt/brelvane"});
  s.windows = nullptr;
  // The lock file cannot be created in a folder that does not exist, so acquiring fails at the
  // open.
  s.runtimeDir = dir_ + "/missing";
  PlayerAppTest::MakeApp(std::move(s));
  app_->Form().bResHasFlash = true;
  Dispatch(u"menu.swf");
  EXPECT_TRUE(Logged(u"falied to get global mutex handle"));
  EXPECT_EQ(roads_.Roads(), std::vector<std::string>{"StartFlashMovie"});
}

TEST_F(DispatchTest, TheFlashRoadShowsTheMainWindowSizedByTheProject) {
  MakeApp();
  app_->Form().oQREConfig.PlayerSizeType = 3;
  app_->Form().oQREConfig.PlayerWidth = 500;
  app_->Form().oQREConfig.PlayerHeight = 300;
  Dispatch(u"menu.swf");
  EXPECT_EQ(roads_.Roads(), std::vector<std::string>{"StartFlashMovie"});
  EXPECT_TRUE(windows_.MainWindow().visible);
  EXPECT_EQ(windows_.MainWindow().clientWidth, 500);
  EXPECT_EQ(windows_.MainWindow().clientHeight, 300);
  EXPECT_TRUE(app_->Form().bFlashStarted);
  windows_.MainWindow().KeyUp(VK_F11);
  EXPECT_TRUE(app_->Form().bFlashFullscreen);
}

TEST(ForceHiddenDirectoryTest, CodesAndRefusedNames) {
  // The process id keeps the name apart from those of other runs, so that the first call finds no
  // folder and returns 1.
  const std::string name = "fhd-test-" + std::to_string(getpid());
  std::string folder;
  EXPECT_EQ(ForceHiddenDirectory(S(name), folder), 1);
  EXPECT_EQ(ForceHiddenDirectory(S(name), folder), 0);
  EXPECT_EQ(folder.back(), '/');
  // The folder is still empty, so rmdir is enough to remove it.
  rmdir(folder.c_str());
  for (const char16_t* bad : {u"..", u"a/b", u"a\\b", u""}) EXPECT_EQ(ForceHiddenDirectory(bad, folder), -2);
}

}  // namespace
}  // namespace brv
