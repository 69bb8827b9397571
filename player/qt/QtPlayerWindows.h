// QtPlayerWindows: the player's windows with Qt Widgets (a QApplication must exist; user-interface
// thread only).
//
// - QtSplashView: a frameless, top-most tool window centred on the screen; the picture inside a panel
//   with a single-line border, the white text panel with the version line 10 pixels from its top.
// - QtProgressView: a frameless tool window (no task-bar button) of 212 by 47, white, centred; the
//   text at the top left and a running busy bar of 196 by 20 below it.
// - QtMainWindow: the main window, hidden until a road shows it; the control bar "TrGroupBoxCtrl" with
//   the Home button "SpeedButtonHome" docked at the edge its alignment names. Activation, show and the
//   Home button reach the player through EventLoop::Guarded; closing the window posts WM_CLOSE.
// A splash or progress view that is freed hides its window and releases it: Qt frees the window once
// the pending events are handled, so a view may be freed inside any window's event handler.
#pragma once

#include <QWidget>
#include <memory>

#include "player/EventLoop.h"
#include "player/PlayerWindows.h"

class QFrame;
class QLabel;
class QProgressBar;
class QToolButton;

namespace brv {

class QtSplashView : public SplashView {
 public:
  QtSplashView();
  ~QtSplashView() override;
  void LoadPicture(const std::vector<uint8_t>& bytes) override;
  Integer PictureWidth() const override;
  Integer PictureHeight() const override;
  void ShowSplash(const SplashLayout& layout) override;
  void HideSplash() override;

  QWidget* Window() const { return window_; }
  QLabel* Image() const { return image_; }
  QWidget* PanelText() const { return panelText_; }
  QLabel* LabelVersion() const { return labelVersion_; }

 private:
  QWidget* window_;  // released with deleteLater
  QFrame* panelImg_;
  QLabel* image_;
  QWidget* panelText_;
  QLabel* labelVersion_;
};

class QtProgressView : public ProgressView {
 public:
  QtProgressView();
  ~QtProgressView() override;
  void ShowProgress(const String& description, bool showAnimation) override;
  void HideProgress() override;

  QWidget* Window() const { return window_; }
  QLabel* Label() const { return label_; }
  QProgressBar* Animation() const { return bar_; }

 private:
  QWidget* window_;  // released with deleteLater
  QLabel* label_;
  QProgressBar* bar_;
};

class QtMainWindow : public QWidget, public MainWindowView {
 public:
  static constexpr int kControlBarThickness = 40;

  explicit QtMainWindow(EventLoop& loop);

  void SetVisible(bool visible) override;
  bool IsVisible() const override;
  void SetCaption(const String& caption) override;
  void SetClientSize(Integer width, Integer height) override;
  void SetControlBar(TAlign align, bool shown) override;
  void SetHomeHint(const String& hint) override;
  void SetTaskbarButton(bool shown) override;
  void MakeInvisible() override;
  void SetIconFile(const std::string& path) override;
  void SetWindowState(TWindowState state) override;
  TWindowState GetWindowState() const override;
  void SetSizeableBorder(bool sizeable) override;
  void SetBounds(const TWindowBounds& bounds) override;
  TWindowBounds WorkArea() const override;
  void Repaint() override;
  void BringToFront() override;
  platform::WindowRef Handle() const override { return static_cast<const QWidget*>(this); }

  // The widget that fills the client area beside the control bar (the Flash view); the window takes
  // it as its child.
  void SetClientWidget(QWidget* widget);
  QWidget* ClientWidget() const { return client_; }
  QFrame* ControlBar() const { return controlBar_; }
  QToolButton* HomeButton() const { return home_; }

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  // Key releases anywhere in the window, its Flash view among them, reach OnKeyUp.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void PlaceControlBar();

  EventLoop& loop_;
  QFrame* controlBar_;
  QToolButton* home_;
  QWidget* client_ = nullptr;
  TAlign align_ = TAlign::alNone;
  bool changingFlags_ = false;
};

class QtPlayerWindows : public PlayerWindows {
 public:
  explicit QtPlayerWindows(EventLoop& loop);
  std::unique_ptr<SplashView> CreateSplashView() override;
  std::unique_ptr<ProgressView> CreateProgressView() override;
  QtMainWindow& MainWindow() override { return *main_; }

 private:
  std::unique_ptr<QtMainWindow> main_;
};

}  // namespace brv
