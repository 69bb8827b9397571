/*
 * Checks the splash, progress and main windows with real Qt event handling while the player's own
 * loop is driven by hand. Tests build their windows on a ManualEventLoop, act on them directly or
 * through the player's forms, and read geometry, visibility and window flags back from the
 * widgets. Time for the splash passes only through Advance, and posted messages are handled when
 * the loop is run. A QApplication must exist before any of them starts, and the splash tests also
 * need python3 for their picture.
 */
#include "player/qt/QtPlayerWindows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "player/FlashWindow.h"
#include "player/PlayerText.h"
#include "player/ProgressFrm.h"
#include "player/SplashFrm.h"

namespace brv {
namespace {

namespace fs = std::filesystem;

// A PNG written by Python's standard library (struct and zlib).
std::vector<uint8_t> PythonPng(int width, int height) {
  // Without the variable the script is looked up two folders above the working directory.
  const char* source = std::getenv("BRV_SOURCE_DIR");
  const fs::path script = fs::path(source ? source : "../..") / "player/qt/write_png.py";
  // The process number in the name keeps test processes that run side by side from overwriting
  // each other's picture.
  const fs::path file = fs::temp_directory_path() / ("brv_splash_" + std::to_string(getpid()) + ".png");
  const std::string command =
      "python3 '" + script.string() + "' " + std::to_string(width) + " " + std::to_string(height) + " '" +
      file.string() + "'";
  // An empty result means that the script failed; the callers assert on it before they use the
  // picture.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being read as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(file);
  return bytes;
}

// The form is 3 pixels larger than the picture each way, and a version adds a text panel of 58. A
// picture of 400 by 300 gives 403 by 303 without a version and 403 by 303 + 58 = 361 with one. An
// unreadable picture counts as 0 by 0, which leaves a form of 3 by 3.
TEST(QtSplashTest, SizedFromThePictureAndTheVersion) {
  const std::vector<uint8_t> png = PythonPng(400, 300);
  ASSERT_FALSE(png.empty()) << "python3 did not write the picture";
  struct Case {
    const char* name;
    std::vector<uint8_t> picture;
    String version;
    int width, height, textHeight;
    bool label;
  };
  const Case cases[] = {
      {"version 2.1", png, u"2.1", 403, 361, 58, true},
      {"no version", png, u"", 403, 303, 0, false},
      {"a picture Qt cannot read", std::vector<uint8_t>(100, 0x5A), u"", 3, 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualEventLoop loop;
    auto view = std::make_unique<QtSplashView>();
    // The form takes ownership of the view in the next line, so this plain pointer is good only
    // while splash lives.
    QtSplashView* v = view.get();
    TFormSplash splash(loop, std::move(view));
    splash.LoadPicture(c.picture);
    splash.ShowMe(3000, c.version);
    QApplication::processEvents();
    EXPECT_TRUE(v->Window()->isVisible());
    EXPECT_EQ(v->Window()->size(), QSize(c.width, c.height));
    EXPECT_TRUE(v->Window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(v->Window()->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The picture area is the same with and without a version: 361 - 2 - 58 and 303 - 2 both give
    // 301.
    EXPECT_EQ(v->Image()->geometry(), QRect(1, 1, c.width - 2, c.height - 2 - c.textHeight));
    EXPECT_EQ(v->PanelText()->isVisible(), c.textHeight > 0);
    EXPECT_EQ(v->LabelVersion()->isVisible(), c.label);
    if (c.label) {
      EXPECT_EQ(v->PanelText()->height(), 58);
      EXPECT_EQ(v->LabelVersion()->text(), QStringLiteral("Version 2.1"));
      EXPECT_EQ(v->LabelVersion()->y(), 10);
    }
  }
}

// Follows one splash of 3000 ms. A close request after 1000 ms leaves it visible, the timer hides
// it at 3000 ms without freeing it, and the next activation of the main window frees it.
TEST(QtSplashTest, CloseSplashAtOneSecondLeavesItTheNextActivationAfterTheTimerFreesIt) {
  const std::vector<uint8_t> png = PythonPng(400, 300);
  ASSERT_FALSE(png.empty());
  ManualEventLoop loop;
  QtPlayerWindows windows(loop);
  std::unique_ptr<TFormSplash> frmSplash = std::make_unique<TFormSplash>(loop, windows.CreateSplashView());
  // Taken while the form exists and read for the last time before the activation that frees it.
  QWidget* window = static_cast<QtSplashView*>(frmSplash->View())->Window();
  QtMainWindow& main = windows.MainWindow();
  int activations = 0;
  // The handler may run more than once, in which case CloseSplash is called with an already empty
  // pointer.
  main.OnActivate = [&] {
    ++activations;
    CloseSplash(frmSplash);
  };
  frmSplash->LoadPicture(png);
  frmSplash->ShowMe(3000, u"2.1");

  loop.Advance(1000);
  CloseSplash(frmSplash);  // as the dispatch does before it starts a viewer
  ASSERT_TRUE(frmSplash);
  EXPECT_TRUE(window->isVisible());

  // 1000 + 2000 reaches the 3000 ms given to ShowMe, so the timer fires in this step.
  loop.Advance(2000);
  ASSERT_TRUE(frmSplash) << "hidden by its timer, freed only by the next activation";
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(frmSplash->bCloseMe);

  main.SetVisible(true);
  main.activateWindow();
  // The activation arrives as an event from the window system at no fixed moment, so the loop
  // below waits for it, for ten seconds at the longest.
  QElapsedTimer waited;
  waited.start();
  while (activations == 0 && waited.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_GE(activations, 1);
  EXPECT_FALSE(frmSplash);
  main.SetVisible(false);
}

// Runs each position number through AlignFromNumber and compares bar and client with a window of
// 640 by 480. For position 2 the bar of 40 starts at 480 - 40 = 440 and the client keeps 640 by
// 440. For position 5 both fill the window. For 0 and 9 the bar remains the square from the
// constructor and the client gets the whole area.
TEST(QtMainWindowTest, HiddenUntilShownAndTheControlBarAtItsEdge) {
  struct Case {
    Integer position;
    QRect expected;  // in a client area of 640 by 480
    QRect client;    // what the Flash view gets beside the bar
  };
  const int t = QtMainWindow::kControlBarThickness;
  const Case cases[] = {
      {1, QRect(0, 0, 640, t), QRect(0, t, 640, 480 - t)},
      {2, QRect(0, 480 - t, 640, t), QRect(0, 0, 640, 480 - t)},
      {3, QRect(0, 0, t, 480), QRect(t, 0, 640 - t, 480)},
      {4, QRect(640 - t, 0, t, 480), QRect(0, 0, 640 - t, 480)},
      {5, QRect(0, 0, 640, 480), QRect(0, 0, 640, 480)},
      {0, QRect(0, 0, t, t), QRect(0, 0, 640, 480)},
      {9, QRect(0, 0, t, t), QRect(0, 0, 640, 480)},  // no alignment value: the bar keeps its place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    ManualEventLoop loop;
    QtPlayerWindows windows(loop);
    QtMainWindow& main = windows.MainWindow();
    EXPECT_FALSE(main.IsVisible()) << "hidden unless a road shows it";
    main.SetClientSize(640, 480);
    main.SetControlBar(AlignFromNumber(c.position), true);
    main.SetHomeHint(PlayerText(1461));
    // The window becomes the parent of this widget and deletes it at the end of the round.
    main.SetClientWidget(new QWidget());
    main.SetVisible(true);
    QApplication::processEvents();
    EXPECT_EQ(main.ClientWidget()->geometry(), c.client);
    EXPECT_TRUE(main.ControlBar()->isVisible());
    EXPECT_TRUE(main.ControlBar()->isEnabled());
    EXPECT_EQ(main.ControlBar()->geometry(), c.expected);
    EXPECT_EQ(main.HomeButton()->toolTip(), QStringLiteral("Return to menu"));
    main.SetVisible(false);
  }
  ManualEventLoop loop;
  QtPlayerWindows windows(loop);
  windows.MainWindow().SetControlBar(TAlign::alLeft, false);
  // The main window is hidden here, so isVisible would be false in any case; isVisibleTo asks
  // about the bar's own state.
  EXPECT_FALSE(windows.MainWindow().ControlBar()->isVisibleTo(&windows.MainWindow()));
  EXPECT_FALSE(windows.MainWindow().ControlBar()->isEnabled());
}

// The Flash road's window: PlayerSizeType 0, 1 and 3, then F11 and Escape released in the window
// (where the Flash view has no focus to take them) switch fullscreen.
TEST(QtMainWindowTest, FlashWindowSizesAndFullscreenKeys) {
  // sendEvent delivers the key at once and through the application's event filters, which is how
  // the main window sees it. Processing events afterwards lets the change of flags and state
  // settle before the checks.
  auto release = [](QWidget& w, int key) {
    QKeyEvent e(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
    QApplication::processEvents();
  };
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  // Type 0 starts in fullscreen, without a border and maximized; type 1 starts maximized with a
  // border; type 3 starts at the configured 500 by 300.
  for (int type : {0, 1, 3}) {
    SCOPED_TRACE(type);
    ManualEventLoop loop;
    QtPlayerWindows windows(loop);
    QtMainWindow& main = windows.MainWindow();
    TFormMain form;
    TFlashWindow flash(form, main);
    TQREConfig config;
    config.PlayerSizeType = type;
    config.PlayerWidth = 500;
    config.PlayerHeight = 300;
    flash.StartFlashWindow(config);
    QApplication::processEvents();
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(form.bFlashFullscreen, type == 0);
    EXPECT_EQ(bool(main.windowFlags() & Qt::FramelessWindowHint), type == 0);
    EXPECT_EQ(main.GetWindowState(), type == 3 ? TWindowState::wsNormal : TWindowState::wsMaximized);
    if (type == 3) {
      EXPECT_EQ(main.size(), QSize(500, 300));
    } else {
      // The frame is included in the comparison, because a maximized window fills the work area
      // together with its border.
      EXPECT_EQ(main.frameGeometry().size(), work.size());
    }
    // F11 toggles: type 0 leaves fullscreen here, while types 1 and 3 enter it.
    release(main, Qt::Key_F11);
    EXPECT_EQ(form.bFlashFullscreen, type != 0);
    EXPECT_EQ(bool(main.windowFlags() & Qt::FramelessWindowHint), type != 0);
    // Takes types 1 and 3 out of fullscreen again. Type 0 is already out, so for it the key
    // changes nothing.
    release(main, Qt::Key_Escape);
    EXPECT_FALSE(form.bFlashFullscreen);
    EXPECT_FALSE(main.windowFlags() & Qt::FramelessWindowHint);
    // Leaving fullscreen restores the state the window had before it.
    EXPECT_EQ(main.GetWindowState(), type == 1 ? TWindowState::wsMaximized : TWindowState::wsNormal);
    release(main, Qt::Key_Escape);  // outside fullscreen Escape does nothing
    EXPECT_FALSE(form.bFlashFullscreen);
    main.SetVisible(false);
  }
}

// The recorded order is the point of this test. Showing and the first click are reported at once,
// the second click is dropped because the player is closing, and close and destroy follow only
// when the loop runs.
TEST(QtMainWindowTest, HomeButtonShowAndCloseGoThroughTheLoop) {
  ManualEventLoop loop;
  QtPlayerWindows windows(loop);
  QtMainWindow& main = windows.MainWindow();
  std::vector<std::string> calls;
  main.OnHomeClick = [&] { calls.push_back("home"); };
  main.OnShow = [&] { calls.push_back("show"); };
  loop.OnClose = [&] { calls.push_back("close"); };
  loop.OnDestroy = [&] { calls.push_back("destroy"); };
  main.SetControlBar(TAlign::alTop, true);
  main.SetVisible(true);
  main.HomeButton()->click();
  loop.SetAppIsClosing(true);
  main.HomeButton()->click();  // a closing player ignores the button
  main.close();                // the user closes the window: WM_CLOSE
  EXPECT_TRUE(main.isVisible()) << "the window closes through the loop, not by itself";
  // Handles the posted WM_CLOSE; until here the close request has had no effect on the window.
  loop.Run();
  EXPECT_EQ(calls, (std::vector<std::string>{"show", "home", "close", "destroy"}));
  main.SetVisible(false);
}

// Three calls make the window appear, yet only SetVisible counts as a show; the other two show it
// again after a change of flags, with the marker set.
TEST(QtMainWindowTest, TaskbarButtonAndInvisibleWindow) {
  ManualEventLoop loop;
  QtPlayerWindows windows(loop);
  QtMainWindow& main = windows.MainWindow();
  int shows = 0;
  main.OnShow = [&] { ++shows; };
  // The window is still hidden, so this changes the flag without showing anything.
  main.SetTaskbarButton(false);
  EXPECT_TRUE(main.windowFlags().testFlag(Qt::Tool));
  main.SetVisible(true);
  main.SetTaskbarButton(true);
  EXPECT_FALSE(main.windowFlags().testFlag(Qt::Tool));
  EXPECT_TRUE(main.isVisible());
  main.MakeInvisible();
  QApplication::processEvents();
  EXPECT_TRUE(main.isVisible());
  EXPECT_TRUE(main.windowFlags().testFlag(Qt::FramelessWindowHint));
  // One pixel is allowed, since a window system may not accept an empty window.
  EXPECT_LE(main.width(), 1);
  EXPECT_LE(main.height(), 1);
  EXPECT_EQ(shows, 1) << "changing the window's style is no new show";
  main.SetIconFile("/nonexistent/icon.ico");  // an unreadable icon changes nothing
  main.SetVisible(false);
}

TEST(QtProgressTest, WindowWithTextAndRunningAnimation) {
  ManualEventLoop loop;
  QtPlayerWindows windows(loop);
  std::unique_ptr<TFormProgressLoadGif> frm;
  // An empty text makes the form use its own default wording, checked below.
  ShowProgressWindow(frm, &windows, u"", true);
  ASSERT_TRUE(frm);
  auto* view = static_cast<QtProgressView*>(frm->View());
  QWidget* window = view->Window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(212, 47));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool)) << "no task-bar button";
  EXPECT_EQ(view->Label()->text(), QStringLiteral("Saving file. Please wait..."));
  EXPECT_TRUE(view->Animation()->isVisible());
  EXPECT_EQ(view->Animation()->maximum(), 0) << "a bar without range is Qt's running busy animation";
  EXPECT_EQ(view->Animation()->size(), QSize(196, 20));

  // The second call must reuse the existing form, because view still points at the one from the
  // first call.
  ShowProgressWindow(frm, &windows, u"Loading...", false);
  EXPECT_EQ(view->Label()->text(), QStringLiteral("Loading..."));
  EXPECT_FALSE(view->Animation()->isVisible());
  // This empties frm, so view and window are not read after it.
  HideProgressWindow(frm);
  EXPECT_FALSE(frm);
}

}  // namespace
}  // namespace brv
