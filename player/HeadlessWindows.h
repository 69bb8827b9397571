// HeadlessWindows: the player's windows without a display. Each view keeps what it was told (shown or
// hidden, sizes, texts, the control bar), so tests and servers run every road of the player; pictures
// are not decoded (a splash picture is empty). User-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "player/EventLoop.h"
#include "player/PlayerWindows.h"

namespace brv {

class HeadlessSplashView : public SplashView {
 public:
  void LoadPicture(const std::vector<uint8_t>&) override {}
  Integer PictureWidth() const override { return 0; }
  Integer PictureHeight() const override { return 0; }
  void ShowSplash(const SplashLayout& layout) override {
    shown = true;
    this->layout = layout;
  }
  void HideSplash() override { shown = false; }

  bool shown = false;
  SplashLayout layout;
};

class HeadlessProgressView : public ProgressView {
 public:
  void ShowProgress(const String& text, bool animation) override {
    shown = true;
    description = text;
    animating = animation;
  }
  void HideProgress() override {
    shown = false;
    animating = false;
  }

  bool shown = false;
  bool animating = false;
  String description;
};

// Events are routed like a desktop's: through the loop's guard, a close by the user as WM_CLOSE.
// Showing the hidden window calls its show handler, then its activation handler.
class HeadlessMainWindow : public MainWindowView {
 public:
  explicit HeadlessMainWindow(EventLoop& loop) : loop_(loop) {}
  // What a user does to the window.
  void Activate() { loop_.Guarded(OnActivate); }
  void ClickHome() { loop_.Guarded(OnHomeClick); }
  void CloseByUser() { loop_.PostMessage(WM_CLOSE); }
  void KeyUp(Integer key) {
    loop_.Guarded([&] {
      if (OnKeyUp) OnKeyUp(key);
    });
  }

  void SetVisible(bool value) override;
  bool IsVisible() const override { return visible; }
  void SetCaption(const String& text) override { caption = text; }
  void SetClientSize(Integer width, Integer height) override {
    clientWidth = width;
    clientHeight = height;
  }
  void SetControlBar(TAlign align, bool shown) override {
    controlBarAlign = align;
    controlBarShown = shown;
  }
  void SetHomeHint(const String& hint) override { homeHint = hint; }
  void SetTaskbarButton(bool shown) override { taskbarButton = shown; }
  void MakeInvisible() override { invisible = true; }
  void SetIconFile(const std::string& path) override { iconFile = path; }
  void SetWindowState(TWindowState state) override { windowState = state; }
  TWindowState GetWindowState() const override { return windowState; }
  void SetSizeableBorder(bool sizeable) override { sizeableBorder = sizeable; }
  void SetBounds(const TWindowBounds& b) override { bounds = b; }
  TWindowBounds WorkArea() const override { return workArea; }
  void Repaint() override { ++repaints; }
  void BringToFront() override { ++broughtToFront; }
  platform::WindowRef Handle() const override { return this; }

  bool visible = false;
  String caption;
  Integer clientWidth = 0;
  Integer clientHeight = 0;
  TAlign controlBarAlign = TAlign::alNone;
  bool controlBarShown = false;
  String homeHint;
  bool taskbarButton = true;
  bool invisible = false;
  std::string iconFile;
  TWindowState windowState = TWindowState::wsNormal;
  bool sizeableBorder = true;
  TWindowBounds bounds;
  TWindowBounds workArea{0, 0, 1024, 740};
  int repaints = 0;
  int broughtToFront = 0;

 private:
  EventLoop& loop_;
};

class HeadlessPlayerWindows : public PlayerWindows {
 public:
  explicit HeadlessPlayerWindows(EventLoop& loop) : main_(loop) {}
  std::unique_ptr<SplashView> CreateSplashView() override { return std::make_unique<HeadlessSplashView>(); }
  std::unique_ptr<ProgressView> CreateProgressView() override { return std::make_unique<HeadlessProgressView>(); }
  HeadlessMainWindow& MainWindow() override { return main_; }

 private:
  HeadlessMainWindow main_;
};

}  // namespace brv
