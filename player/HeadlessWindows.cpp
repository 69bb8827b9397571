/*
 * Runs the show and activation handlers only when a hidden window becomes visible.
 */
#include "player/HeadlessWindows.h"

namespace brv {

void HeadlessMainWindow::SetVisible(bool value) {
  const bool showing = value && !visible;
  visible = value;
  if (showing) {
    loop_.Guarded(OnShow);
    loop_.Guarded(OnActivate);
  }
}

}  // namespace brv
