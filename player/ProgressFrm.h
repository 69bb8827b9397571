// ProgressFrm: the small "Loading..." window with an animation (TFormProgressLoadGif) that the
// extraction and save-back roads show, and the main window's two routines on its field
// frmProgressLoad: ShowProgressWindow makes the window when it is missing, HideProgressWindow frees it.
//
// The form keeps the state (label text, whether the animation shows and runs, visibility) and hands
// it to its view; without a view nothing is shown. User-interface thread only.
#pragma once

#include <memory>

#include "foundation/Widgets.h"
#include "player/PlayerWindows.h"

namespace brv {

class TFormProgressLoadGif : public TForm {
 public:
  static constexpr Integer kLoadingTextId = 1379;  // tag of the label: "Loading..."
  static constexpr Integer kSavingTextId = 1987;   // the text when no description is given

  // view: may be null (nothing is shown).
  explicit TFormProgressLoadGif(std::unique_ptr<ProgressView> view);

  // Sets the label, shows the window and starts the animation when it is to show.
  void ShowWith(const String& description, bool showAnimation);
  // Stops the animation and hides the window.
  void HideNow();

  TLabel* Label1;
  bool PictureVisible = true;
  bool Animating = false;
  bool Visible = false;
  ProgressView* View() const { return view_.get(); }

 private:
  std::unique_ptr<ProgressView> view_;
};

// Shows the progress window with the description (text 1987 when it is empty), the animation only
// when asked for; makes the window through windows (may be null: no view) when frmProgressLoad is
// missing. An exception hides the window and is logged; it never leaves the routine.
void ShowProgressWindow(std::unique_ptr<TFormProgressLoadGif>& frmProgressLoad, PlayerWindows* windows,
                        const String& sDescription, bool bShowAnimation);
// Stops, hides and frees the progress window when there is one.
void HideProgressWindow(std::unique_ptr<TFormProgressLoadGif>& frmProgressLoad);

}  // namespace brv
