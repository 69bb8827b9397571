/*
 * Runs OfficeAutomation against a shell script that plays soffice and against a headless user
 * interface, so neither LibreOffice nor a desktop is needed. The fixture writes the script into
 * the test folder; the script leaves its arguments and its process id in files there, and the
 * tests read these back, along with the log, the recorded boxes and the form's fields. Since
 * script and test run side by side, a test has to wait for those files before it looks at the
 * instance.
 */
#include "player/roads/OfficeAutomation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/UserInterface.h"
#include "player/FormMain.h"
#include "player/container/PlayerTestLog.h"
#include "player/PlayerText.h"

namespace brv {
namespace {

// A stand-in for soffice: "--version" prints a version; otherwise it writes its arguments, one per
// line, to args.txt beside itself and stays until signalled, or ends at once when exit-now exists.
const char kFakeSoffice[] = R"SH(#!/bin/sh
if [ "$1" = "--version" ]; then echo "LibreOffice 7.4.7.2 40(Build:2)"; exit 0; fi
dir=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a"; done > "$dir/args.txt"
echo $$ > "$dir/pid.txt"
[ -e "$dir/exit-now" ] && exit 0
sleep 30 &
wait
)SH";

class OfficeAutomationTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    soffice_ = Path("soffice");
    // The temporary stream closes at the end of this statement; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(soffice_) << kFakeSoffice;
    chmod(soffice_.c_str(), 0700);
    mkdir(Path("zone").c_str(), 0700);
    ui_ = std::make_shared<platform::HeadlessUserInterface>(&sink_);
    platform::SetUserInterface(ui_);
  }
  // The global interface is released first, because ui_ was given the address of sink_, which dies
  // with the fixture.
  void TearDown() override {
    platform::SetUserInterface(nullptr);
    PlayerTest::TearDown();
  }
  std::vector<std::string> Args() {
    std::vector<std::string> r;
    std::ifstream in(Path("args.txt"));
    for (std::string line; std::getline(in, line);) r.push_back(line);
    return r;
  }
  // The script writes pid.txt after args.txt, so once pid.txt exists the argument list is
  // complete. Gives up after 500 polls of 10 ms, about 5 s.
  bool WaitForArgs() {
    for (int i = 0; i < 500; ++i) {
      if (std::ifstream(Path("pid.txt")).good() && !Args().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The object cannot be copied; it is built directly in the caller's variable. Its starter only
  // records the program in viewers_ and reports success, and it captures the fixture, so the
  // object must not outlive the test.
  OfficeAutomation Make(OfficeApp app) {
    return OfficeAutomation(app, soffice_, Path("zone"), u"Caption", [this](const std::string& p, const std::vector<std::string>&) {
      viewers_.push_back(p);
      return true;
    });
  }

  std::string soffice_;
  std::ostringstream sink_;
  std::shared_ptr<platform::HeadlessUserInterface> ui_;
  std::vector<std::string> viewers_;
};

TEST_F(OfficeAutomationTest, CommandLineByDocumentAndSaving) {
  // Deck.PPT expects --show with startPresentation off, while deck.pptx gets it only with the flag
  // on. The name with a blank, a semicolon and $(x) must arrive as one unchanged argument, which
  // shows that no shell reads the command line.
  const struct {
    OfficeApp app;
    const char* file;
    bool allowSave;
    bool startPresentation;
    const char* mode;  // "" for neither
  } cases[] = {
      {OfficeApp::PowerPoint, "Deck.PPT", true, false, "--show"},
      {OfficeApp::PowerPoint, "deck.pptx", false, true, "--show"},
      {OfficeApp::PowerPoint, "deck.pptx", false, false, "--view"},
      {OfficeApp::PowerPoint, "deck.pptx", true, false, ""},
      {OfficeApp::Excel, "sheet.xlsx", false, false, "--view"},
      {OfficeApp::Excel, "sheet.xlsm", true, false, ""},
      {OfficeApp::Word, "a b;$(x).docx", false, false, "--view"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Files left by the previous case would let WaitForArgs return before the new instance has
    // written its own.
    unlink(Path("args.txt").c_str());
    unlink(Path("pid.txt").c_str());
    TFormMain form;
    form.oQREConfig.OfficeAllowMultipleInstances = true;
    form.oQREConfig.PPTAllowSave = form.oQREConfig.ExcelAllowSave = form.oQREConfig.WordAllowSave = c.allowSave;
    form.oQREConfig.PPTStartPresentation = c.startPresentation;
    OfficeAutomation office = Make(c.app);
    const std::string file = Path(c.file);
    ASSERT_TRUE(office.StartViewerForFile(form, platform::S(c.file), platform::S(file)));
    ASSERT_TRUE(WaitForArgs());
    std::vector<std::string> expected{"--nologo", "--norestore", "-env:UserInstallation=file://" + Path("zone") + "/lo"};
    if (*c.mode) expected.push_back(c.mode);
    expected.push_back(file);
    EXPECT_EQ(Args(), expected);
    EXPECT_TRUE(form.bOfficeProjectUsed);
    EXPECT_EQ(form.bOfficeProjectSaveBack, c.allowSave);
    EXPECT_EQ(form.sOfficeProjectExtractedFilePath, platform::S(file));
    EXPECT_TRUE(form.bPowerPointStarted || form.bExcelStarted || form.bWordStarted);
    EXPECT_TRUE(office.IsRunning());
    office.Quit(true);
    EXPECT_FALSE(office.DocumentOpened());
  }
  EXPECT_TRUE(Logged(u"Powerpoint version: \"LibreOffice 7.4.7.2 40(Build:2)\""));
  EXPECT_TRUE(ui_->MessageBoxes().empty());
}

TEST_F(OfficeAutomationTest, RunningLibreOfficeOfTheUserRefusesWithOneBox) {
  // The user's LibreOffice: a process whose program is named soffice.bin.
  const std::string bin = Path("soffice.bin");
  // A copy of sleep under this name gives the process the name the search looks for.
  std::ifstream src("/bin/sleep", std::ios::binary);
  std::ofstream(bin, std::ios::binary) << src.rdbuf();
  chmod(bin.c_str(), 0700);
  int error = 0;
  platform::ProcessHandle user = platform::SpawnProcess(bin, {"30"}, "", error);
  ASSERT_NE(user, 0);
  OfficeAutomation office = Make(OfficeApp::Excel);
  // Waits up to 2 s, as the copy bears its name only once the child has executed it.
  for (int i = 0; i < 200 && !office.IsAnyInstanceRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  TFormMain form;
  // The viewer is allowed here, yet viewers_ stays empty: a running instance refuses the start
  // instead of leading to the viewer.
  form.oQREConfig.ExcelAllowXLSViewer = true;
  EXPECT_FALSE(office.StartViewerForFile(form, u"s.xlsx", platform::S(Path("s.xlsx"))));
  const auto boxes = ui_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, PlayerText(1240));
  EXPECT_FALSE(std::ifstream(Path("args.txt")).good());
  EXPECT_TRUE(viewers_.empty());
  EXPECT_TRUE(Logged(u"Cannot continue, because excel instance is already open!"));
  EXPECT_TRUE(Logged(u"Excel could not be started!"));
  platform::TerminateProcess(user, error);
  platform::WaitForProcess(user, -1);
  platform::CloseProcessHandle(user);
}

TEST_F(OfficeAutomationTest, ClosedDocumentReadsAsClosedWithinOneTick) {
  // Has to exist before the start: the script checks for it once, after writing both files, and
  // then ends by itself.
  std::ofstream(Path("exit-now")) << "";
  TFormMain form;
  form.oQREConfig.OfficeAllowMultipleInstances = true;
  OfficeAutomation office = Make(OfficeApp::Word);
  ASSERT_TRUE(office.StartViewerForFile(form, u"d.docx", platform::S(Path("d.docx"))));
  ASSERT_TRUE(WaitForArgs());
  // Once the instance has ended, the next tick sees it.
  for (int i = 0; i < 500 && platform::WaitForProcess(office.Process(), 0) == platform::WaitResult::Timeout; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(office.IsRunning());
  EXPECT_TRUE(Logged(u"Word process was terminated unexpected..."));
}

TEST_F(OfficeAutomationTest, QuitEndsTheWholeGroupOfItsOwnInstanceOnly) {
  TFormMain form;
  form.oQREConfig.OfficeAllowMultipleInstances = true;
  OfficeAutomation office = Make(OfficeApp::PowerPoint);
  ASSERT_TRUE(office.StartViewerForFile(form, u"p.pptx", platform::S(Path("p.pptx"))));
  ASSERT_TRUE(WaitForArgs());
  pid_t group = 0;
  std::ifstream(Path("pid.txt")) >> group;
  ASSERT_GT(group, 0);
  EXPECT_EQ(getpgid(group), group);  // a group of its own
  EXPECT_NE(getpgid(group), getpgrp());
  // Without killing only SIGTERM is sent, and it has to reach the script's background sleep as
  // well.
  office.Quit(false);
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    // Signal 0 to the negative id only probes: it fails once no process of the group is left, so a
    // surviving sleep, which lasts 30 s, would keep gone false through the 3 s of polling.
    gone = kill(-group, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(Logged(u"Quit PowerPoint..."));
}

TEST_F(OfficeAutomationTest, WithoutLibreOfficeTheViewerOrTheBox) {
  const struct {
    bool viewerAllowed;
    int answer;
    int expectedText;
  } cases[] = {{true, platform::IDNO, 1216}, {false, platform::IDOK, 1217}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedText);
    platform::SetUserInterface(nullptr);
    ui_ = std::make_shared<platform::HeadlessUserInterface>(&sink_);
    platform::SetUserInterface(ui_);
    // With the viewer allowed box 1216 is answered No, otherwise box 1217 with OK; both end in a
    // refusal.
    ui_->Script({c.answer, false});
    TFormMain form;
    form.oQREConfig.OfficeAllowMultipleInstances = true;
    form.oQREConfig.PPTAllowPPTViewer = c.viewerAllowed;
    OfficeAutomation office(OfficeApp::PowerPoint, Path("missing-soffice"), Path("zone"), u"Caption",
                            [](const std::string&, const std::vector<std::string>&) { return true; });
    EXPECT_FALSE(office.StartViewerForFile(form, u"x.unknowntype", u"/nowhere/x.unknowntype"));
    const auto boxes = ui_->MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, PlayerText(c.expectedText));
    EXPECT_TRUE(Logged(u"PPT_Init() failed!"));
  }
}

}  // namespace
}  // namespace brv
