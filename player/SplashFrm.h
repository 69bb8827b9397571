// SplashFrm: the splash window shown while the player starts (TFormSplash), the main window's routine
// that frees it once it has hidden itself (CloseSplash), and the top-most warning box.
//
// The form computes its size from the picture and the version text and hands the result to its view
// (PlayerWindows.h); without a view nothing is shown but the state is kept all the same. Its close
// timer runs in the player's EventLoop. The form lives on the user-interface thread; the loop must
// outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Widgets.h"
#include "player/EventLoop.h"
#include "player/PlayerWindows.h"

namespace brv {

class TFormSplash : public TForm {
 public:
  // Sizes of the form file: client area 500 by 380, the picture panel's single-line border, no
  // border of the form, the text panel 58 high.
  static constexpr Integer kDesignWidth = 500;
  static constexpr Integer kDesignHeight = 380;
  static constexpr Integer kPanelImgBorder = 1;
  static constexpr Integer kFormBorder = 0;
  static constexpr Integer kPanelTextHeight = 58;
  static constexpr Integer kCloseInterval = 3000;

  // view: may be null (nothing is shown).
  TFormSplash(EventLoop& loop, std::unique_ptr<SplashView> view);
  ~TFormSplash() override;

  // The picture of the image control (stored bytes of the row "SplashImage").
  void LoadPicture(const std::vector<uint8_t>& bytes);
  // Translates the form, fits it to the picture and the version, shows it and starts the close timer.
  void ShowMe(Integer iSleepMS, const String& sVersion);
  // The close timer's handler: stops the timer, hides the form, sets bCloseMe.
  void TimerCloseSplashTimer();

  bool bCloseMe = false;
  Integer Width = kDesignWidth;
  Integer Height = kDesignHeight;
  bool Visible = false;
  TPanel* PanelImg;
  TPanel* PanelText;
  TLabel* LabelVersion;
  bool LabelVersionVisible = true;
  TimerId TimerCloseSplash;

  Integer PictureWidth() const;
  Integer PictureHeight() const;
  Integer ImageWidth() const;
  Integer ImageHeight() const;
  SplashView* View() const { return view_.get(); }

 private:
  void LogSizes(const char16_t* formText, const char16_t* imageText, const char16_t* pictureText) const;

  EventLoop& loop_;
  std::unique_ptr<SplashView> view_;
  Integer panelTextHeight_ = kPanelTextHeight;
};

// The main window's CloseSplash on its field frmSplash: a splash that has hidden itself is freed and
// the field cleared; a splash that still shows is left alone (a later call frees it).
void CloseSplash(std::unique_ptr<TFormSplash>& frmSplash);

// A warning box above every window that takes the foreground; returns when the user has closed it.
void ShowTopMostWarningBox(const String& text, const String& caption);

}  // namespace brv
