// PlayerWindows: the player's windows as a toolkit shows them, behind small interfaces, so that the
// player's logic never talks to a toolkit. The Qt front end (player/qt/) implements them for a desktop;
// HeadlessPlayerWindows (player/HeadlessWindows.h) keeps their state for tests and servers.
//
// Views are made, used and freed on the user-interface thread only. Window events (activation, show,
// the Home button, a close asked by the user) reach the player through the EventLoop the front end
// was made with: events through EventLoop::Guarded, a close by the user as a posted WM_CLOSE.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "platform/UserInterface.h"

namespace brv {

using platform::Integer;
using platform::String;

// The sizes and the text line of the splash, as its form computes them.
struct SplashLayout {
  Integer formWidth = 0;
  Integer formHeight = 0;
  Integer frame = 0;            // border width around the picture
  Integer panelTextHeight = 0;  // the text panel below the picture; 0 hides it
  bool versionVisible = false;
  String versionText;
};

// A borderless, top-most window centred on the screen: the picture, and below it a white panel with
// the version line.
class SplashView {
 public:
  virtual ~SplashView() = default;
  // Takes the picture from its stored bytes (PNG, JPEG, BMP, GIF); an unreadable picture is empty.
  virtual void LoadPicture(const std::vector<uint8_t>& bytes) = 0;
  virtual Integer PictureWidth() const = 0;
  virtual Integer PictureHeight() const = 0;
  // Shows the window with the layout and paints it at once (the message loop may not run yet).
  virtual void ShowSplash(const SplashLayout& layout) = 0;
  virtual void HideSplash() = 0;
};

// A small borderless window without a task-bar button: a text line and a running animation below it.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  // Shows the window with the text; the animation shows and runs only when asked for. Paints at once.
  virtual void ShowProgress(const String& description, bool showAnimation) = 0;
  // Stops the animation and hides the window.
  virtual void HideProgress() = 0;
};

// Alignment of the control bar, with the class library's numbers.
enum class TAlign { alNone = 0, alTop = 1, alBottom = 2, alLeft = 3, alRight = 4, alClient = 5 };
// A stored alignment number; a number outside 0 to 5 is no alignment.
TAlign AlignFromNumber(Integer value);

// Window states, as the class library names them.
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };

// A rectangle on the desktop.
struct TWindowBounds {
  Integer left = 0, top = 0, width = 0, height = 0;
};

// Keys of the key-up event (the Windows key codes).
inline constexpr Integer VK_ESCAPE = 0x1B;
inline constexpr Integer VK_F11 = 0x7A;

// The main window: hidden unless a road shows it; the control bar with the Home button.
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;

  // Handlers of the window's events; the front end calls them through EventLoop::Guarded.
  std::function<void()> OnActivate;
  std::function<void()> OnShow;
  std::function<void()> OnHomeClick;
  // A key released in the window (or in what it shows), by its Windows key code.
  std::function<void(Integer key)> OnKeyUp;

  virtual void SetVisible(bool visible) = 0;
  virtual bool IsVisible() const = 0;
  virtual void SetCaption(const String& caption) = 0;
  virtual void SetClientSize(Integer width, Integer height) = 0;
  // The control bar's place; it is visible and enabled only when shown.
  virtual void SetControlBar(TAlign align, bool shown) = 0;
  virtual void SetHomeHint(const String& hint) = 0;
  // Whether the window has a task-bar button (a tool window has none).
  virtual void SetTaskbarButton(bool shown) = 0;
  // No size, no border, nothing painted: the window is there but cannot be seen.
  virtual void MakeInvisible() = 0;
  // The window's icon from an icon file; an unreadable file leaves the icon as it was.
  virtual void SetIconFile(const std::string& path) = 0;
  virtual void SetWindowState(TWindowState state) = 0;
  virtual TWindowState GetWindowState() const = 0;
  // A sizeable border, or none.
  virtual void SetSizeableBorder(bool sizeable) = 0;
  virtual void SetBounds(const TWindowBounds& bounds) = 0;
  // The desktop's work area (the screen without its panels).
  virtual TWindowBounds WorkArea() const = 0;
  virtual void Repaint() = 0;
  virtual void BringToFront() = 0;
  // The owner to give boxes and dialogs of this window.
  virtual platform::WindowRef Handle() const = 0;
};

// Makes the views of one front end; the main window is made once and lives as long as the factory.
class PlayerWindows {
 public:
  virtual ~PlayerWindows() = default;
  virtual std::unique_ptr<SplashView> CreateSplashView() = 0;
  virtual std::unique_ptr<ProgressView> CreateProgressView() = 0;
  virtual MainWindowView& MainWindow() = 0;
};

}  // namespace brv
