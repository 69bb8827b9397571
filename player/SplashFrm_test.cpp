/*
 * Checks the splash form's size arithmetic, its log lines, its life from showing to being freed,
 * and the warning box, all without a real window. A fixed-size picture view stands in for the
 * image control, and a manual event loop lets the tests move time forward themselves. Each test
 * declares the loop before the form, because the form's destructor still uses it.
 */
#include "player/SplashFrm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "foundation/KQLog.h"
#include "platform/Registry.h"
#include "platform/Text.h"

#include "player/HeadlessWindows.h"

namespace brv {
namespace {

// A view whose picture has a fixed size, as an image control reports it.
class FixedPictureView : public HeadlessSplashView {
 public:
  FixedPictureView(Integer w, Integer h) : w_(w), h_(h) {}
  Integer PictureWidth() const override { return w_; }
  Integer PictureHeight() const override { return h_; }

 private:
  Integer w_, h_;
};

// With a version the sizes are 400 + 2 + 1 = 403 and 300 + 2 + 58 + 1 = 361; without one the 58 of
// the text panel drops out and the height is 303. A version of blanks only counts as none, and the
// label then keeps the caption from the constructor.
TEST(SplashTest, FormFitsPictureAndVersion) {
  struct Case {
    Integer pictureW, pictureH;
    String version;
    Integer width, height, panelText;
    bool labelVisible;
    String label;
  };
  const Case cases[] = {
      {400, 300, u"2.1", 403, 361, 58, true, u"Version 2.1"},
      {400, 300, u"", 403, 303, 0, false, u"Version"},
      {400, 300, u"  ", 403, 303, 0, false, u"Version"},
      {400, 300, u" 2.1 ", 403, 361, 58, true, u"Version  2.1 "},  // the untrimmed version
      {0, 0, u"", 3, 3, 0, false, u"Version"},                      // an empty picture still shows
      {1, 1, u"1.0.0.7", 4, 62, 58, true, u"Version 1.0.0.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.version) + " " + std::to_string(c.pictureW));
    ManualEventLoop loop;
    auto view = std::make_unique<FixedPictureView>(c.pictureW, c.pictureH);
    // The form takes ownership of the view, so the test keeps a plain pointer, valid as long as
    // the form lives.
    FixedPictureView* v = view.get();
    TFormSplash splash(loop, std::move(view));
    splash.ShowMe(3000, c.version);
    EXPECT_EQ(splash.Width, c.width);
    EXPECT_EQ(splash.Height, c.height);
    EXPECT_EQ(splash.ImageWidth(), c.pictureW + 1);
    EXPECT_EQ(splash.ImageHeight(), c.pictureH + 1);
    EXPECT_TRUE(v->shown);
    EXPECT_EQ(v->layout.formWidth, c.width);
    EXPECT_EQ(v->layout.formHeight, c.height);
    EXPECT_EQ(v->layout.panelTextHeight, c.panelText);
    EXPECT_EQ(v->layout.versionVisible, c.labelVisible);
    EXPECT_EQ(splash.LabelVersion->Caption, c.label);
    EXPECT_FALSE(splash.bCloseMe);
  }
}

// Collects the debug lines of the global log (memory registry, a log folder under /tmp).
class SplashLogTest : public ::testing::Test, public TLogMemo {
 protected:
  // mkdtemp writes the final name into its argument, so the template has to be a modifiable array.
  void SetUp() override {
    char tmpl[] = "/tmp/splash_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    platform::SetRegistryHives(platform::MakeMemoryHive(true), platform::MakeMemoryHive(true));
    TLog* log = CreateGlobalLog(platform::HKEY_CURRENT_USER, u"\\Software\\Test\\Log", u"SplashTest", String());
    log->SetLogPath(platform::S(dir_));
    log->SetLoggingEnabled(true);
    // From here on the log hands its lines to AddLine, so this comes last, after the log is set
    // up.
    log->StartMemoViewer(this);
  }
  // The log is freed first, while its registry hives and folder still exist.
  void TearDown() override {
    FreeGlobalLog();
    platform::SetRegistryHives(nullptr, nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Keeps only the text after the debug tag; lines without the tag are dropped, and so is whatever
  // precedes it.
  void AddLine(const String& line) override {
    const String tag = u"[Debug] ";
    const size_t at = line.find(tag);
    if (at != String::npos) debug.push_back(line.substr(at + tag.size()));
  }
  std::string dir_;
  std::vector<String> debug;
};

TEST_F(SplashLogTest, SizesBeforeAndAfterFittingAreLogged) {
  ManualEventLoop loop;
  TFormSplash splash(loop, std::make_unique<FixedPictureView>(400, 300));
  splash.ShowMe(3000, u"2.1");
  // The first image size comes from the design size: 500 - 2 = 498 and 380 - 2 - 58 = 320. The
  // second follows from the fitted form: 403 - 2 = 401 and 361 - 2 - 58 = 301. Comparing the whole
  // list also fixes the order and rules out further debug lines.
  EXPECT_EQ(debug, (std::vector<String>{u"Splash Forms size is 500x380", u"Image size is 498x320",
                                         u"Picture size is 400x300", u"Splash Forms size now is 403x361",
                                         u"Image size now is 401x301", u"Picture size now is 400x300"}));
}

TEST(SplashTest, TimerHidesAndTheNextCloseSplashFrees) {
  ManualEventLoop loop;
  auto view = std::make_unique<FixedPictureView>(400, 300);
  FixedPictureView* v = view.get();
  auto frmSplash = std::make_unique<TFormSplash>(loop, std::move(view));
  frmSplash->ShowMe(3000, u"2.1");
  loop.Advance(1000);
  CloseSplash(frmSplash);  // the dispatch one second after the start
  ASSERT_TRUE(frmSplash) << "a splash that still shows is left alone";
  EXPECT_TRUE(v->shown);
  // 1000 + 1999 = 2999 ms, one short of the interval; the next step of 1 fires the timer.
  loop.Advance(1999);
  EXPECT_TRUE(v->shown);
  loop.Advance(1);
  EXPECT_FALSE(v->shown);
  EXPECT_TRUE(frmSplash->bCloseMe);
  EXPECT_FALSE(loop.IsTimerEnabled(frmSplash->TimerCloseSplash));
  // The flag is set now, so this call frees the form and its view; v must not be used after it.
  CloseSplash(frmSplash);
  EXPECT_FALSE(frmSplash);
  CloseSplash(frmSplash);  // nothing left: no harm
  // Runs well past another interval to show that the freed form's timer no longer fires.
  loop.Advance(10000);
}

TEST(SplashTest, ClosingPlayerLeavesTheSplashToItsOwner) {
  ManualEventLoop loop;
  auto frmSplash = std::make_unique<TFormSplash>(loop, nullptr);
  frmSplash->ShowMe(3000, u"");
  EXPECT_EQ(frmSplash->Width, 3) << "without a view the picture is empty";
  loop.SetAppIsClosing(true);
  loop.Advance(5000);
  EXPECT_FALSE(frmSplash->bCloseMe) << "the timer does nothing once the player is closing";
  CloseSplash(frmSplash);
  // bCloseMe was never set, so CloseSplash leaves the form alone and the owner's pointer frees it
  // at the end of the test.
  EXPECT_TRUE(frmSplash);
}

TEST(SplashTest, TopMostWarningBox) {
  std::ostringstream out;
  auto ui = std::make_shared<platform::HeadlessUserInterface>(&out);
  platform::SetUserInterface(ui);
  ShowTopMostWarningBox(u"Contact the file owner", u"Write Permissions missing");
  // Uninstalled before the checks, so a failing ASSERT cannot leave the interface installed with a
  // pointer to the local stream. The test's own ui pointer keeps the recorded boxes readable.
  platform::SetUserInterface(nullptr);
  auto boxes = ui->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Contact the file owner");
  EXPECT_EQ(boxes[0].caption, u"Write Permissions missing");
  EXPECT_EQ(boxes[0].icon, platform::UiIcon::Warning);
  EXPECT_EQ(boxes[0].buttons, platform::UiButtons::Ok);
  EXPECT_TRUE(boxes[0].topmost);
  EXPECT_EQ(boxes[0].owner, nullptr);
}

}  // namespace
}  // namespace brv
