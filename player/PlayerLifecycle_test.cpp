/*
 * Exercises the lifecycle through the fixture's event loop, with real shell processes and real
 * files in the test's folder. Timer ticks come from Advance and posted messages from Run, while
 * the children run in real time, so tests wait for them explicitly. Starting a new player is
 * replaced by a recorder, which lets the restart be checked without launching anything. A test
 * that spawns a child closes the handle and sets it to 0 at its end. The last test is a separate
 * table for the Office extension lookup.
 */
#include "player/PlayerLifecycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "foundation/KQfileSys.h"
#include "platform/Text.h"
#include "player/container/ContainerBuilder.h"
#include "player/HeadlessWindows.h"
#include "player/PlayerApp.h"
#include "player/PlayerAppFixture.h"
#include "player/RecordingPlayerRoads.h"
#include "player/container/VirtualZone.h"
#include "player/container/vdbUtils.h"

namespace brv {
namespace {

using platform::S;

// Whether the process is alive: present in /proc and not a zombie.
bool Alive(pid_t pid) {
  // The state letter follows the command name, which may itself contain a parenthesis, hence the
  // search from the end. In "12 (sh) S 1" the last one is at index 6 and the letter at 8. Text
  // without a parenthesis, as for a process that is gone, gives false.
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class LifecycleTest : public PlayerAppFixture {
 protected:
  void SetUp() override {
    PlayerAppFixture::SetUp();
    // Records the program and then its arguments in one flat list; returning true keeps Restart
    // from logging a failure.
    life_->StartPlayer = [this](const std::string& program, const std::vector<std::string>& args) {
      started_.push_back(program);
      started_.insert(started_.end(), args.begin(), args.end());
      return true;
    };
    // A tenth of the default, since one test has a child that ignores TERM and sits out the whole
    // grace period.
    life_->TerminateGraceMs = 200;
  }
  TFormMain& F() { return app_->Form(); }
  // The script runs in the test's folder, so a relative file it writes is found again through
  // Path.
  platform::ProcessHandle Spawn(const std::string& script) {
    int error = 0;
    const platform::ProcessHandle h = platform::SpawnProcess("/bin/sh", {"-c", script}, dir_, error, true);
    EXPECT_NE(h, 0) << error;
    return h;
  }
  void Touch(const std::string& name) { std::ofstream(Path(name)) << "x"; }

  std::vector<std::string> started_;
};

TEST_F(LifecycleTest, EndedChildClosesThePlayerAndListedFilesGo) {
  Touch("listed");
  F().slFilesToRemove.push_back(S(Path("listed")));
  F().hProcess = Spawn("sleep 0.3");
  loop_.SetTimerEnabled(app_->TimerCheckChildProcessRunning, true);
  // This tick finds the child still sleeping and must leave the player open.
  loop_.Advance(250);
  EXPECT_FALSE(loop_.HasEnded());
  // Waits in real time for the child to end. The next tick then asks about a handle already waited
  // on and must still not read Timeout.
  platform::WaitForProcess(F().hProcess, 10000);
  loop_.Advance(250);
  EXPECT_TRUE(loop_.HasEnded());
  EXPECT_TRUE(Logged(u"Child process was terminated..."));
  EXPECT_FALSE(std::filesystem::exists(Path("listed")));
  EXPECT_TRUE(loop_.GetAppIsClosing());
  platform::CloseProcessHandle(F().hProcess);
  F().hProcess = 0;
}

// Terminating skips FormClose, the only place where listed files are unlinked, but still reaches
// FormDestroy, which deletes the zone.
TEST_F(LifecycleTest, TerminateLeavesListedFilesAndRemovesTheZone) {
  Touch("listed");
  F().slFilesToRemove.push_back(S(Path("listed")));
  ASSERT_TRUE(GlobalVirtualZone().InitVirtualZone(false, false));
  // Read while the zone exists, because the path is needed after its deletion.
  const std::string root = GlobalVirtualZone().Root();
  loop_.Terminate();
  loop_.Run();
  EXPECT_TRUE(loop_.HasEnded());
  EXPECT_TRUE(std::filesystem::exists(Path("listed")));
  EXPECT_FALSE(GlobalVirtualZone().IsVirtualZoneInitialized());
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST_F(LifecycleTest, TerminateChildProcessEndsTheWholeGroup) {
  // The child ignores TERM; its grandchild would outlive it.
  F().hProcess = Spawn("trap '' TERM; sleep 30 & echo $! > grandchild; wait");
  pid_t grandchild = 0;
  // Allows up to 500 times 10 ms, 5 seconds, for the shell to write the pid; a missing or empty
  // file reads as 0.
  for (int i = 0; i < 500 && !grandchild; ++i) {
    grandchild = pid_t(std::atoi(ReadWholeFile(Path("grandchild")).c_str()));
    if (!grandchild) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(grandchild, 0);
  // Taken before the child is reaped, while the handle still leads to a pid.
  const pid_t child = platform::ProcessIdOf(F().hProcess);
  // The sleep inherits the ignored TERM from its shell, so only the KILL to the group can end
  // both.
  life_->TerminateChildProcess();
  EXPECT_TRUE(Logged(u"killing child process..."));
  EXPECT_EQ(platform::WaitForProcess(F().hProcess, 0), platform::WaitResult::Ended);
  // The grandchild is not the player's to reap, so its end is awaited for up to 2 seconds; a
  // zombie already counts as ended.
  for (int i = 0; i < 200 && Alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Alive(child));
  EXPECT_FALSE(Alive(grandchild));
  EXPECT_FALSE(loop_.IsTimerEnabled(app_->TimerCheckChildProcessRunning));
  platform::CloseProcessHandle(F().hProcess);
  F().hProcess = 0;
}

TEST_F(LifecycleTest, FormCloseRunsItsStepsInOrderOnce) {
  Touch("icon");
  Touch("listed");
  F().sIconFile = S(Path("icon"));
  F().slFilesToRemove.push_back(S(Path("listed")));
  F().slFilesToRemove.push_back(S(Path("missing")));
  // Any open descriptor serves as the mutex here; the release must leave -1 in the field.
  F().hGlobalMutex = ::open(Path("icon").c_str(), O_RDONLY);
  std::vector<std::string> seen;
  // This hook is step 7, so its snapshot shows the results of the steps before it.
  life_->DeleteVideoPlayerInstallPath = [&] {
    seen.push_back(std::string("closing=") + (loop_.GetAppIsClosing() ? "1" : "0"));
    seen.push_back(std::string("icon=") + (std::filesystem::exists(Path("icon")) ? "1" : "0"));
    seen.push_back("mutex=" + std::to_string(F().hGlobalMutex));
    seen.push_back(std::string("listed=") + (std::filesystem::exists(Path("listed")) ? "1" : "0"));
  };
  loop_.SetTimerEnabled(app_->TimerCheckChildProcessRunning, true);
  loop_.PostMessage(WM_CLOSE);
  loop_.PostMessage(WM_CLOSE);
  loop_.Run();
  life_->FormClose();
  // Recorded once: a repeated WM_CLOSE and a second call change nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"closing=1", "icon=0", "mutex=-1", "listed=0"}));
  EXPECT_TRUE(Logged(u"File " + S(Path("missing")) + u" could not be deleted."));
}

TEST_F(LifecycleTest, ExceptionHandlerLogsUnlessClosing) {
  // An exception from a timer callback travels through the loop to the handler, with the sender
  // class TTimer.
  const TimerId timer = loop_.AddTimer(10, [] { throw std::runtime_error("boom"); });
  loop_.SetTimerEnabled(timer, true);
  loop_.Advance(10);
  EXPECT_TRUE(Logged(u"Global Error in TTimer."));
  life_->GlobalExceptionHandler(u"", std::runtime_error("x"));
  EXPECT_TRUE(Logged(u"Global Error!!!"));
  // The count is compared, as earlier errors stay in the log.
  const size_t before = Errors().size();
  loop_.SetAppIsClosing(true);
  life_->GlobalExceptionHandler(u"TFormMain", std::runtime_error("x"));
  EXPECT_EQ(Errors().size(), before);
}

TEST_F(LifecycleTest, HomeRestartsOnceWithTheContainerAndNoDispatch) {
  F().sDataBaseFile = S(Path("demo.brv"));
  windows_.MainWindow().OnHomeClick();
  loop_.Run();
  // The exact list also proves a single start: a second one would make six elements.
  EXPECT_EQ(started_, (std::vector<std::string>{Path("brelvane"), "-f", Path("demo.brv")}));
  EXPECT_TRUE(loop_.HasEnded());
  EXPECT_TRUE(roads_.calls.empty());
}

// The suffix is the Office extension before the last one, in upper case. "a.txt.brvword" gives
// nothing because .txt is not an Office extension, and a dot in a folder name does not count.
TEST(OfficeExtensionSuffix, Table) {
  const std::pair<String, String> cases[] = {
      {u"Report.docx.brvword", u".DOCX"}, {u"/a/b/deck.PpT.brvppt", u".PPT"}, {u"x.xlsm.brvexcel", u".XLSM"},
      {u"Report.brvword", u""},           {u"a.txt.brvword", u""},            {u"noext", u""},
      {u"/d.docx/plain.brvword", u""},
  };
  for (const auto& [name, suffix] : cases) EXPECT_EQ(GetOfficeExtensionSuffix(name), suffix) << platform::Utf16ToUtf8(name);
}

}  // namespace
}  // namespace brv
