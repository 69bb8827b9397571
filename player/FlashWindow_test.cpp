/*
 * Drives TFlashWindow against a headless view and checks the window state, the border and the
 * flags in the form. One test covers the start for each size type, the other sends keys through
 * the view, so they pass the event loop's guard as well.
 */
#include "player/FlashWindow.h"

#include <gtest/gtest.h>

#include "player/EventLoop.h"
#include "player/HeadlessWindows.h"
#include "player/container/PlayerTestLog.h"

namespace brv {
namespace {

// loop_ is declared first because view_ keeps a reference to it and must be destroyed before it.
class FlashWindowTest : public PlayerTest {
 protected:
  ManualEventLoop loop_;
  HeadlessMainWindow view_{loop_};
  TFormMain form_;
};

// PlayerSizeType: 0 fullscreen, 1 maximised, 3 the project's client size; the window is shown.
TEST_F(FlashWindowTest, SizesTheWindowByThePlayerSizeType) {
  // Type 2 has no branch of its own: the window keeps its state and size, logs no size line and is
  // still shown.
  const struct {
    int type;
    TWindowState state;
    bool fullscreen;
    bool border;
    Integer width, height;
    const char16_t* line;
  } cases[] = {
      {0, TWindowState::wsMaximized, true, false, 0, 0, u"Setting fullscreen..."},
      {1, TWindowState::wsMaximized, false, true, 0, 0, u"Setting maximized..."},
      {3, TWindowState::wsNormal, false, true, 640, 360, u"Setting custom..."},
      {2, TWindowState::wsNormal, false, true, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Every case needs a fresh view and form, since a fullscreen flag left set would make the next
    // toggle leave fullscreen.
    HeadlessMainWindow view(loop_);
    TFormMain form;
    TQREConfig config;
    config.PlayerSizeType = c.type;
    config.PlayerWidth = 640;
    config.PlayerHeight = 360;
    memo_.lines.clear();
    TFlashWindow window(form, view);
    window.StartFlashWindow(config);
    EXPECT_TRUE(form.bFlashStarted);
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(view.windowState, c.state);
    EXPECT_EQ(form.bFlashFullscreen, c.fullscreen);
    EXPECT_EQ(view.sizeableBorder, c.border);
    EXPECT_EQ(view.clientWidth, c.width);
    EXPECT_EQ(view.clientHeight, c.height);
    if (c.line) {
      EXPECT_TRUE(Logged(c.line));
    }
    if (c.fullscreen) {
      EXPECT_EQ(view.bounds.width, view.workArea.width);
      EXPECT_EQ(view.bounds.height, view.workArea.height);
      EXPECT_EQ(view.broughtToFront, 1);
    }
  }
}

// F11 switches both ways, Escape only leaves fullscreen, the state before fullscreen comes back; no
// key acts before the Flash road has started or while the player is closing.
TEST_F(FlashWindowTest, KeysSwitchFullscreen) {
  TFlashWindow window(form_, view_);
  view_.KeyUp(VK_F11);
  EXPECT_FALSE(form_.bFlashFullscreen) << "before the Flash road";
  TQREConfig config;
  config.PlayerSizeType = 1;
  window.StartFlashWindow(config);
  view_.KeyUp(VK_ESCAPE);
  EXPECT_FALSE(form_.bFlashFullscreen);
  view_.KeyUp(VK_F11);
  EXPECT_TRUE(form_.bFlashFullscreen);
  EXPECT_FALSE(view_.sizeableBorder);
  // Size type 1 had maximised the window, so this is the state that Escape brings back below.
  EXPECT_EQ(form_.lastWindowState, TWindowState::wsMaximized);
  view_.KeyUp(0x41);  // another key changes nothing
  EXPECT_TRUE(form_.bFlashFullscreen);
  view_.KeyUp(VK_ESCAPE);
  EXPECT_FALSE(form_.bFlashFullscreen);
  EXPECT_TRUE(view_.sizeableBorder);
  EXPECT_EQ(view_.windowState, TWindowState::wsMaximized);
  view_.SetWindowState(TWindowState::wsNormal);
  // The second F11 must return to normal, which shows that the remembered state is taken anew at
  // each switch.
  view_.KeyUp(VK_F11);
  view_.KeyUp(VK_F11);
  EXPECT_FALSE(form_.bFlashFullscreen);
  EXPECT_EQ(view_.windowState, TWindowState::wsNormal);
  // FormKeyUp does not look at the closing flag; the loop's guard keeps the key from reaching it.
  loop_.SetAppIsClosing(true);
  view_.KeyUp(VK_F11);
  EXPECT_FALSE(form_.bFlashFullscreen);
}

}  // namespace
}  // namespace brv
