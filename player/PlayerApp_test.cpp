/*
 * Runs the real start-up in a temporary folder and checks what it leaves behind: log lines, boxes,
 * exit status, form fields and the recorded viewer roads. Start builds the services, makes the app
 * and calls FormCreate in one go, while the loop runs just in the tests that call it themselves.
 * Loop, captured log lines and exit status outlive a single app, so tests with several cases reset
 * what they compare. The tests that open a real container are built when BRV_DEMO_CONTAINER names
 * one.
 */
#include "player/PlayerApp.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "dbengine/components/VDBMain.h"
#include "foundation/cvLanguage.h"
#include "foundation/inicv.h"
#include "foundation/language.h"
#include "platform/Text.h"
#include "player/ExitStatus.h"
#include "player/PlayerAppFixture.h"
#include "player/PlayerAppTest.h"

namespace brv {
namespace {

using platform::S;

class StartupTest : public PlayerAppTest {
 protected:
  void SetUp() override {
    PlayerAppTest::SetUp();
    vdb::InitializeVDBMain();
  }
  // The app goes before the database engine is shut down, because its destructor still closes an
  // open container.
  void TearDown() override {
    app_.reset();
    vdb::FinalizeVDBMain();
    PlayerAppTest::TearDown();
  }
  // Starts the app as the program Show in the test's folder; a chosen file answers the open dialog.
  void Start(std::vector<std::string> args, const std::string& chosen = std::string(),
             TContainerFiles* files = nullptr, const std::string& program = std::string()) {
    // A fresh interface for each start, so boxes of an earlier case are not counted again.
    ui_ = std::make_shared<platform::HeadlessUserInterface>(&sink_);
    // An answer is scripted where the open dialog is expected: a file was given, or there are no
    // arguments to find one by. An empty answer stands for cancelling.
    if (!chosen.empty() || args.empty()) ui_->ScriptFileName(chosen);
    args.insert(args.begin(), program.empty() ? Path("Show") : program);
    PlayerServices s = Services(std::move(args));
    s.files = files;
    // Counts the waits instead of sleeping, so the delayed delete runs without a pause.
    s.wait = [this](int) { ++waits_; };
    // Fixed values, so the result does not depend on what the machine or the build offers.
    s.capabilities = TPlayerCapabilities{true, true, true, true};
    MakeApp(std::move(s)).FormCreate();
  }

  int waits_ = 0;
};

// Roads that end the start-up before any viewer: what they log, which box they show.
TEST_F(StartupTest, RoadsThatEndTheStart) {
  // The file exists but cannot be opened as a container, which leads to the severe error box after
  // the dialog.
  std::ofstream(Path("foreign.brvfile")) << "not a container";
  std::ofstream(Path("stays.txt")) << "x";
  std::filesystem::create_directory(Path("locked"));
  struct Case {
    std::vector<std::string> args;
    std::string chosen;
    const char16_t* log;
    const char16_t* boxText;  // null: no box
    bool searched;
    int exitCode;
  };
  // The first two cases end before the container search; the last two reach it and get the dialog,
  // once cancelled and once answered with the foreign file.
  const Case cases[] = {
      {{"-reg"}, "", u"Just register file extensions. terminating...", nullptr, false, kExitOk},
      {{"-ipdf", "silent"}, "", nullptr, nullptr, false, kExitOk},
      {{}, "", u"User did not choose a database, terminating app.", nullptr, true, kExitNoContainer},
      {{}, Path("foreign.brvfile"), u"Severe Error: selected Database can not be opened, terminating app.",
       u"Severe error while opening the database!", true, kExitContainerNotOpened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? c.chosen : c.args[0]);
    // These three outlive the app, so a leftover line, closing flag or exit code could make the
    // next case pass or fail wrongly.
    memo_.lines.clear();
    loop_.SetAppIsClosing(false);
    ResetExitStatus();
    Start(c.args, c.chosen);
    EXPECT_EQ(ExitCode(), c.exitCode) << platform::Utf16ToUtf8(ExitReason());
    if (c.log) {
      EXPECT_TRUE(Logged(c.log));
    }
    EXPECT_EQ(Logged(u"Database to open is "), c.searched);
    const auto boxes = ui_->MessageBoxes();
    ASSERT_EQ(boxes.size(), c.boxText ? 1u : 0u);
    if (c.boxText) {
      EXPECT_EQ(boxes[0].text, c.boxText);
      EXPECT_EQ(boxes[0].caption, u"Error");
    }
    EXPECT_TRUE(loop_.GetAppIsClosing());
    // No recorded call means that the start ended before a viewer road was taken.
    EXPECT_TRUE(roads_.calls.empty());
    // Freed here because MakeApp builds the new app before it drops the old one, and the two would
    // overlap.
    app_.reset();
  }
}

// The switch "l" takes every line of its run, the start lines among them.
TEST_F(StartupTest, TheStartLinesGoToTheLogFileOfTheSwitch) {
  // The switch -reg ends the run early, so the log can be tested without a container.
  Start({"-l", Path("run.log"), "-reg"});
  const std::string text = ReadWholeFile(Path("run.log"));
  EXPECT_NE(text.find("start parameters: "), std::string::npos) << text;
  EXPECT_NE(text.find("Operating system: "), std::string::npos) << text;
}

TEST_F(StartupTest, DelayedDeleteOfAFileThatStaysTriesTwentyTimesAndRegistersNothing) {
  const std::string locked = Path("locked");
  // The inner folder makes this one non-empty, so a plain delete fails even for root, where file
  // permissions would not help.
  std::filesystem::create_directories(locked + "/inner");
  Start({"-delaydelete", locked});
  // Twenty tries numbered from 0, so the last one is logged as 19.
  EXPECT_EQ(waits_, 20);
  EXPECT_TRUE(Logged(u"try 19"));
  EXPECT_FALSE(Logged(u"register "));
  EXPECT_TRUE(loop_.GetAppIsClosing());
  // Termination was requested before the loop started, so Run has to come back by itself.
  loop_.Run();
  EXPECT_TRUE(loop_.HasEnded());
}

#ifdef BRV_DEMO_CONTAINER
TEST_F(StartupTest, LoneContainerArgumentIsOpenedAndNotPassedOn) {
  std::filesystem::copy_file(BRV_DEMO_CONTAINER, Path("demo.brv"));
  Start({Path("demo.brv"), "x"});
  EXPECT_EQ(app_->Form().sDataBaseFile, S(Path("demo.brv")));
  EXPECT_EQ(app_->Form().sDKFPath, S(dir_ + "/"));
  // The container's path was used up as the lone file, so just the x after it is handed on.
  EXPECT_EQ(app_->PassThroughParameters(), std::vector<String>{u"x"});
  EXPECT_TRUE(Logged(u"- No Flash installed."));
  EXPECT_TRUE(Logged(u"Can not use Flash!."));
}

TEST_F(StartupTest, RelativeContainerPathIsMadeAbsolute) {
  std::filesystem::copy_file(BRV_DEMO_CONTAINER, Path("demo.brv"));
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  Start({"-f", "demo.brv"});
  // The current folder belongs to the whole process, so it is put back right after the start,
  // before the results are checked.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(app_->Form().sDKFPath, S(dir_ + "/"));
}

TEST_F(StartupTest, MissingRequestedFileOpensTheContainerBesideTheProgram) {
  // Named after the program Show that Start uses, so the search finds it when the requested file
  // is missing.
  std::filesystem::copy_file(BRV_DEMO_CONTAINER, Path("Show.brvpdf"));
  Start({"-f", Path("gone.brvfile")});
  const String warning = S("Requested database \"" + Path("gone.brvfile") + "\" does not exists.");
  // The kind is compared as well as the text, because the line has to be a warning.
  EXPECT_TRUE(std::any_of(memo_.lines.begin(), memo_.lines.end(),
                          [&](const PlayerLogLine& l) { return l.kind == kLogWarn && l.text == warning; }));
  EXPECT_EQ(app_->Form().sDataBaseFile, S(Path("Show.brvpdf")));
  EXPECT_TRUE(app_->Form().vdbtbl);
}

// The program's name as started counts, not the file a link points to: a link bin/Show started by
// a relative path finds the containers beside the link, and .brvexe wins over .brvfile.
TEST_F(StartupTest, ProgramStartedThroughARelativeLinkFindsTheContainerBesideTheLink) {
  std::filesystem::create_directories(Path("bin"));
  std::filesystem::create_directories(Path("real"));
  // The link's target has no container beside it, so following the link would find nothing to
  // open.
  std::ofstream(Path("real/brelvane")) << "program";
  std::filesystem::create_symlink(Path("real/brelvane"), Path("bin/Show"));
  std::filesystem::copy_file(BRV_DEMO_CONTAINER, Path("bin/Show.brvexe"));
  // A decoy with the lower rank: if it were picked, the open would fail and vdbtbl would stay
  // empty.
  std::ofstream(Path("bin/Show.brvfile")) << "not a container";
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  Start({}, std::string(), nullptr, "bin/Show");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(app_->ProgramPath(), S(Path("bin/Show")));
  EXPECT_EQ(app_->Form().sDataBaseFile, S(Path("bin/Show.brvexe")));
  EXPECT_TRUE(app_->Form().vdbtbl);
}

// A file double answers the read-only questions: as root every real file could be written.
class ReadOnlyFiles : public TContainerFiles {
 public:
  ReadOnlyFiles(bool clearWorks, bool writable) : clearWorks_(clearWorks), writable_(writable) {}
  bool IsReadOnly(const String&) override { return readOnly_; }
  // Counts its calls and drops the mark just when the case says that clearing works.
  bool ClearReadOnly(const String&) override {
    ++clears_;
    if (clearWorks_) readOnly_ = false;
    return clearWorks_;
  }
  // Depends on both the medium and the mark, so a successful clearing turns the answer from false
  // to true.
  bool CanOpenForWriting(const String&) override { return writable_ && !readOnly_; }
  int clears_ = 0;

 private:
  bool readOnly_ = true;
  bool clearWorks_;
  bool writable_;
};

TEST_F(StartupTest, ReadOnlyContainer) {
  std::filesystem::copy_file(BRV_DEMO_CONTAINER, Path("demo.brv"));
  const std::string quoted = '"' + Path("demo.brv") + '"';
  struct Case {
    bool clearWorks;
    bool writable;  // the medium
    const char* line;
    Integer mode;
  };
  // Clearing succeeds on a writable medium and gives mode 2; it fails on the other and gives mode
  // 1. The container opens in both cases.
  const Case cases[] = {
      {true, true, " is set to read-write.", 2},
      {false, false, " can not be set to read-write.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    memo_.lines.clear();
    ReadOnlyFiles files(c.clearWorks, c.writable);
    Start({"-f", Path("demo.brv")}, std::string(), &files);
    EXPECT_EQ(files.clears_, 1);
    EXPECT_TRUE(Logged(S("Read-only file " + quoted + c.line)));
    EXPECT_EQ(app_->Form().iDBOpenMode, c.mode);
    EXPECT_EQ(Logged(S("try open DB " + quoted + " just with READONLY because no write rights are available...")),
              c.mode == 1);
    EXPECT_TRUE(app_->Form().vdbtbl);
    // The app holds a pointer to the local file double, so it must be gone before the double
    // leaves scope.
    app_.reset();
  }
}

TEST_F(StartupTest, ExtractionShowsNoSplashAndEnds) {
  std::filesystem::copy_file(BRV_DEMO_CONTAINER, Path("demo.brv"));
  Start({"-f", Path("demo.brv"), "-ex", "media/clip.flv", "-exp", Path("out")});
  EXPECT_FALSE(app_->Form().frmSplash);
  EXPECT_FALSE(Logged(u"Showing Splash-Screen..."));
  ASSERT_EQ(roads_.Roads(), std::vector<std::string>{"doFileAction"});
  // The folder inside the container is kept below the target: media/clip.flv extracted to out
  // becomes out/media/clip.flv.
  EXPECT_EQ(roads_.calls[0].args[2], S(Path("out/media/clip.flv")));
  EXPECT_TRUE(app_->Form().bCloseMe);
  // The close message posted at the end of FormCreate is what ends this loop, as no window was
  // shown.
  loop_.Run();
  EXPECT_TRUE(loop_.HasEnded());
}

TEST_F(StartupTest, StoredLanguageTheProjectDoesNotOfferGivesItsDefault) {
  std::filesystem::copy_file(BRV_DEMO_CONTAINER, Path("demo.brv"));
  {
    TCVIni ini;
    // A number the demo project does not list, which the check of Languages below confirms.
    ini.SetLanguage(10000);
  }
  Start({"-f", Path("demo.brv")});
  // Stops the test here on failure, since the configuration compared below is filled by opening
  // the container.
  ASSERT_TRUE(app_->Form().vdbtbl);
  EXPECT_EQ(app_->Form().oQREConfig.Languages.find(u"10000"), String::npos);
  const Integer expected = TcvLanguage::GetLanguage(app_->Form().oQREConfig.DefaultLanguage);
  // Mirrors ChooseLanguage, which changes nothing when the default gives no positive number.
  if (expected > 0) {
    EXPECT_EQ(GlobalCVIni->GetLanguage(), expected);
    EXPECT_EQ(GlobalLanguage->GetLanguage(), expected);
  }
}
#endif

}  // namespace
}  // namespace brv
