/*
 * Keeps the progress window's state in a form and mirrors each change to an optional view. The two
 * free routines work on the caller's pointer: showing creates the form once and reuses it, hiding
 * frees it, so the next show makes a new one.
 */
#include "player/ProgressFrm.h"

#include <exception>

#include "foundation/KQLog.h"
#include "foundation/language.h"
#include "player/PlayerText.h"

namespace brv {

TFormProgressLoadGif::TFormProgressLoadGif(std::unique_ptr<ProgressView> view) : view_(std::move(view)) {
  Name = u"FormProgressLoadGif";
  Label1 = Add<TLabel>(u"Label1", kLoadingTextId);
  Label1->Caption = u"Loading...";
  // Comes after the label has its tag and English caption, which stays when no language object
  // exists.
  if (GlobalLanguage) GlobalLanguage->TranslateForm(this);
}

void TFormProgressLoadGif::ShowWith(const String& description, bool showAnimation) {
  Label1->Caption = description;
  PictureVisible = showAnimation;
  Visible = true;
  Animating = showAnimation;
  if (view_) view_->ShowProgress(description, showAnimation);
}

void TFormProgressLoadGif::HideNow() {
  Animating = false;
  Visible = false;
  if (view_) view_->HideProgress();
}

void ShowProgressWindow(std::unique_ptr<TFormProgressLoadGif>& frmProgressLoad, PlayerWindows* windows,
                        const String& sDescription, bool bShowAnimation) {
  try {
    if (!frmProgressLoad)
      frmProgressLoad = std::make_unique<TFormProgressLoadGif>(windows ? windows->CreateProgressView() : nullptr);
    const String text = sDescription.empty() ? PlayerText(TFormProgressLoadGif::kSavingTextId) : sDescription;
    frmProgressLoad->ShowWith(text, bShowAnimation);
  } catch (const std::exception& e) {
    // Hiding calls the view again and may throw too; the inner try keeps that from escaping and
    // skipping the log line.
    try {
      // The form is still null when making it or its view was what threw.
      if (frmProgressLoad) frmProgressLoad->HideNow();
    } catch (const std::exception&) {
      // The window could not even be hidden; the log line below is all that is left to do.
    }
    if (GlobalLog) GlobalLog->Error(u"Exception in ShowProgressWindow", e);
  }
}

void HideProgressWindow(std::unique_ptr<TFormProgressLoadGif>& frmProgressLoad) {
  if (!frmProgressLoad) return;
  frmProgressLoad->HideNow();
  frmProgressLoad.reset();
}

}  // namespace brv
