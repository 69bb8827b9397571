#include "player/PlayerApp.h"

#include <filesystem>
#include <fstream>

#include "dbengine/components/VDBMain.h"
#include "foundation/cvLanguage.h"
#include "foundation/inicv.h"
#include "foundation/language.h"
#include "platform/Text.h"
#include "player/HeadlessWindows.h"
#include "player/PlayerTestLog.h"
#include "player/RecordingPlayerRoads.h"

namespace brv {
namespace {

using platform::S;

class StartupTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    vdb::InitializeVDBMain();
  }
  void TearDown() override {
    app_.reset();
    vdb::FinalizeVDBMain();
    platform::SetUserInterface(nullptr);
    PlayerTest::TearDown();
  }
  void Start(std::vector<std::string> args, const std::string& chosen = std::string()) {
    ui_ = std::make_shared<platform::HeadlessUserInterface>(&sink_);
    if (!chosen.empty() || args.empty()) ui_->ScriptFileName(chosen);
    args.insert(args.begin(), Path("Show"));
    PlayerServices s;
    s.loop = &loop_;
    s.windows = &windows_;
    s.ui = ui_;
    s.argv = std::move(args);
    s.runtimeDir = dir_;
    s.createGlobalLog = false;
    s.wait = [this](int) { ++waits_; };
    s.capabilities = TPlayerCapabilities{true, true, true, true};
    app_ = std::make_unique<PlayerApp>(std::move(s));
    app_->SetRoads(&roads_);
    app_->FormCreate();
  }

  std::ostringstream sink_;
  std::shared_ptr<platform::HeadlessUserInterface> ui_;
  ManualEventLoop loop_;
  HeadlessPlayerWindows windows_{loop_};
  RecordingPlayerRoads roads_;
  std::unique_ptr<PlayerApp> app_;
  int waits_ = 0;
};

// Roads that end the start-up before any viewer: what they log, which box they show.
TEST_F(StartupTest, RoadsThatEndTheStart) {
  std::ofstream(Path("foreign.brvfile")) << "not a container";
  std::ofstream(Path("stays.txt")) << "x";
  std::filesystem::create_directory(Path("locked"));
  struct Case {
    std::vector<std::string> args;
    std::string chosen;
    const char16_t* log;
    const char16_t* boxText;  // null: no box
    bool searched;
  };
  const Case cases[] = {
      {{"-reg"}, "", u"Just register file extensions. terminating...", nullptr, false},
      {{"-ipdf", "silent"}, "", nullptr, nullptr, false},
      {{}, "", u"User did not choose a database, terminating app.", nullptr, true},
      {{}, Path("foreign.brvfile"), u"Severe Error: selected Database can not be opened, terminating app.",
       u"Severe error while opening the database!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? c.chosen : c.args[0]);
    memo_.lines.clear();
    loop_.SetAppIsClosing(false);
    Start(c.args, c.chosen);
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
    EXPECT_TRUE(roads_.calls.empty());
    app_.reset();
  }
}

TEST_F(StartupTest, DelayedDeleteOfAFileThatStaysTriesTwentyTimesAndRegistersNothing) {
  const std::string locked = Path("locked");
  std::filesystem::create_directories(locked + "/inner");
  Start({"-delaydelete", locked});
  EXPECT_EQ(waits_, 20);
  EXPECT_TRUE(Logged(u"try 19"));
  EXPECT_FALSE(Logged(u"register "));
  EXPECT_TRUE(loop_.GetAppIsClosing());
  loop_.Run();
  EXPECT_TRUE(loop_.HasEnded());
}

#ifdef BRV_DEMO_CONTAINER
TEST_F(StartupTest, LoneContainerArgumentIsOpenedAndNotPassedOn) {
  std::filesystem::copy_file(BRV_DEMO_CONTAINER, Path("demo.brv"));
  Start({Path("demo.brv"), "x"});
  EXPECT_EQ(app_->Form().sDataBaseFile, S(Path("demo.brv")));
  EXPECT_EQ(app_->Form().sDKFPath, S(dir_ + "/"));
  EXPECT_EQ(app_->PassThroughParameters(), std::vector<String>{u"x"});
  EXPECT_TRUE(Logged(u"- No Flash installed."));
  EXPECT_TRUE(Logged(u"Can not use Flash!."));
}

TEST_F(StartupTest, RelativeContainerPathIsMadeAbsolute) {
  std::filesystem::copy_file(BRV_DEMO_CONTAINER, Path("demo.brv"));
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  Start({"-f", "demo.brv"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(app_->Form().sDKFPath, S(dir_ + "/"));
}

TEST_F(StartupTest, StoredLanguageTheProjectDoesNotOfferGivesItsDefault) {
  std::filesystem::copy_file(BRV_DEMO_CONTAINER, Path("demo.brv"));
  {
    TCVIni ini;
    ini.SetLanguage(10000);
  }
  Start({"-f", Path("demo.brv")});
  ASSERT_TRUE(app_->Form().vdbtbl);
  EXPECT_EQ(app_->Form().oQREConfig.Languages.find(u"10000"), String::npos);
  const Integer expected = TcvLanguage::GetLanguage(app_->Form().oQREConfig.DefaultLanguage);
  if (expected > 0) {
    EXPECT_EQ(GlobalCVIni->GetLanguage(), expected);
    EXPECT_EQ(GlobalLanguage->GetLanguage(), expected);
  }
}
#endif

}  // namespace
}  // namespace brv
