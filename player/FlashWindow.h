// FlashWindow: the main window on the Flash road - its size by the project's PlayerSizeType (0
// fullscreen, 1 maximised, 3 PlayerWidth by PlayerHeight), the fullscreen switch and the keys that
// work it (Escape leaves fullscreen, F11 switches both ways, once the Flash road has started).
//
// Fullscreen is the window without a border covering the desktop's work area, maximised; leaving it
// restores the window state it had and the sizeable border. The state lives in the main window's
// fields (bFlashStarted, bFlashFullscreen, lastWindowState). The object installs itself as the
// view's key-up handler; form and view must outlive it. User-interface thread only.
#pragma once

#include "config/clQREConfig.h"
#include "player/FormMain.h"
#include "player/PlayerWindows.h"

namespace brv {

class TFlashWindow {
 public:
  TFlashWindow(TFormMain& form, MainWindowView& view);
  ~TFlashWindow();
  TFlashWindow(const TFlashWindow&) = delete;
  TFlashWindow& operator=(const TFlashWindow&) = delete;

  // The window part of the Flash road: bFlashStarted, the size by PlayerSizeType, then shown.
  void StartFlashWindow(const TQREConfig& config);
  void ToggleFullscreen();
  void FormKeyUp(Integer key);

 private:
  TFormMain& FForm;
  MainWindowView& FView;
};

}  // namespace brv
