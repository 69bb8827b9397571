/*
 * Sizes the main window when the Flash road starts and switches it in and out of fullscreen
 * afterwards. Start-up and keys both go through ToggleFullscreen, which picks its direction from
 * bFlashFullscreen in the shared form.
 */
#include "player/FlashWindow.h"

#include "player/container/PlayerLog.h"

namespace brv {

TFlashWindow::TFlashWindow(TFormMain& form, MainWindowView& view) : FForm(form), FView(view) {
  FView.OnKeyUp = [this](Integer key) { FormKeyUp(key); };
}

// The handler captures this, and the view lives longer than this object.
TFlashWindow::~TFlashWindow() { FView.OnKeyUp = nullptr; }

void TFlashWindow::StartFlashWindow(const TQREConfig& config) {
  FForm.bFlashStarted = true;
  switch (config.PlayerSizeType) {
    case 0:
      LogDebug(u"Setting fullscreen...");
      ToggleFullscreen();
      break;
    case 1:
      LogDebug(u"Setting maximized...");
      FView.SetWindowState(TWindowState::wsMaximized);
      FView.Repaint();
      break;
    case 3:
      LogDebug(u"Setting custom...");
      FView.SetClientSize(config.PlayerWidth, config.PlayerHeight);
      FView.SetWindowState(TWindowState::wsNormal);
      FView.Repaint();
      break;
    default:
      break;
  }
  // Type 0 is left out because ToggleFullscreen has just set the flag itself.
  if (config.PlayerSizeType != 0) FForm.bFlashFullscreen = false;
  FView.SetVisible(true);
}

void TFlashWindow::ToggleFullscreen() {
  if (FForm.bFlashFullscreen) {
    FView.SetWindowState(FForm.lastWindowState);
    FView.SetSizeableBorder(true);
    FView.Repaint();
    FForm.bFlashFullscreen = false;
  } else {
    // Must be read before the calls below overwrite the state, or leaving fullscreen could not
    // restore it.
    FForm.lastWindowState = FView.GetWindowState();
    FView.SetSizeableBorder(false);
    // Back to normal first, so the work area is set as the bounds of an unmaximised window.
    FView.SetWindowState(TWindowState::wsNormal);
    FView.SetBounds(FView.WorkArea());
    FView.SetWindowState(TWindowState::wsMaximized);
    FView.Repaint();
    FView.BringToFront();
    FForm.bFlashFullscreen = true;
  }
}

void TFlashWindow::FormKeyUp(Integer key) {
  if (!FForm.bFlashStarted) return;
  if ((key == VK_ESCAPE && FForm.bFlashFullscreen) || key == VK_F11) ToggleFullscreen();
}

}  // namespace brv
