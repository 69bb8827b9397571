/*
 * Sizes the splash form around its picture, shows it through the view and hides it again by timer.
 * ShowMe computes the layout and starts the timer; the timer's handler hides the form and sets
 * bCloseMe; the owner's next CloseSplash call then frees it. The handler does not free the form
 * itself, since it runs as a method of that form.
 */
#include "player/SplashFrm.h"

#include "foundation/KQLog.h"
#include "foundation/language.h"
#include "platform/Text.h"
#include "player/PlayerText.h"

namespace brv {

namespace {

constexpr Integer kTextVersion = 1795;

String Size(Integer width, Integer height) {
  return platform::IntToStr(width) + u"x" + platform::IntToStr(height);
}

}  // namespace

TFormSplash::TFormSplash(EventLoop& loop, std::unique_ptr<SplashView> view) : loop_(loop), view_(std::move(view)) {
  Name = u"FormSplash";
  PanelImg = Add<TPanel>(u"PanelImg");
  PanelText = Add<TPanel>(u"PanelText");
  LabelVersion = Add<TLabel>(u"LabelVersion");
  LabelVersion->Caption = u"Version";
  PanelText->Controls.push_back(LabelVersion);
  PanelImg->Controls.push_back(PanelText);
  TimerCloseSplash = loop_.AddTimer(kCloseInterval, [this] { TimerCloseSplashTimer(); });
}

// The timer's callback holds this, so it must not outlive the form.
TFormSplash::~TFormSplash() {
  loop_.RemoveTimer(TimerCloseSplash);
}

void TFormSplash::LoadPicture(const std::vector<uint8_t>& bytes) {
  if (view_) view_->LoadPicture(bytes);
}

Integer TFormSplash::PictureWidth() const { return view_ ? view_->PictureWidth() : 0; }
Integer TFormSplash::PictureHeight() const { return view_ ? view_->PictureHeight() : 0; }

// The image control fills the picture panel inside its border, above the text panel.
Integer TFormSplash::ImageWidth() const { return Width - 2 * (kPanelImgBorder + kFormBorder); }
// Depends on panelTextHeight_, which ShowMe sets to 0 when there is no version: 361 - 2 - 58 and
// 303 - 2 - 0 both give 301.
Integer TFormSplash::ImageHeight() const { return Height - 2 * (kPanelImgBorder + kFormBorder) - panelTextHeight_; }

void TFormSplash::LogSizes(const char16_t* formText, const char16_t* imageText, const char16_t* pictureText) const {
  if (!GlobalLog) return;
  GlobalLog->Debug(formText + Size(Width, Height));
  GlobalLog->Debug(imageText + Size(ImageWidth(), ImageHeight()));
  GlobalLog->Debug(pictureText + Size(PictureWidth(), PictureHeight()));
}

void TFormSplash::ShowMe(Integer iSleepMS, const String& sVersion) {
  if (GlobalLanguage) GlobalLanguage->TranslateForm(this);
  const bool hasVersion = !platform::Trim(sVersion).empty();
  // Only the test for emptiness trims; the caption takes the version with its blanks.
  if (hasVersion) LabelVersion->Caption = PlayerText(kTextVersion) + u" " + sVersion;
  LabelVersionVisible = hasVersion;
  LogSizes(u"Splash Forms size is ", u"Image size is ", u"Picture size is ");

  const Integer frame = kPanelImgBorder + kFormBorder;
  // The extra 1 makes the image area one larger than the picture: 400 + 2 + 1 = 403, of which
  // ImageWidth returns 401.
  Width = PictureWidth() + 2 * frame + 1;
  if (hasVersion) {
    Height = PictureHeight() + 2 * frame + panelTextHeight_ + 1;
  } else {
    Height = PictureHeight() + 2 * frame + 1;
    panelTextHeight_ = 0;
  }
  LogSizes(u"Splash Forms size now is ", u"Image size now is ", u"Picture size now is ");

  // A negative time becomes 0, because the cast alone would turn -1 into 4294967295 ms.
  loop_.SetTimerInterval(TimerCloseSplash, static_cast<uint32_t>(iSleepMS < 0 ? 0 : iSleepMS));
  loop_.SetTimerEnabled(TimerCloseSplash, true);
  Visible = true;
  if (view_) {
    SplashLayout layout;
    layout.formWidth = Width;
    layout.formHeight = Height;
    layout.frame = frame;
    layout.panelTextHeight = panelTextHeight_;
    layout.versionVisible = LabelVersionVisible;
    layout.versionText = LabelVersion->Caption;
    view_->ShowSplash(layout);
  }
  // Cleared on each showing, so that CloseSplash does not free a form that is visible again.
  bCloseMe = false;
}

void TFormSplash::TimerCloseSplashTimer() {
  loop_.SetTimerEnabled(TimerCloseSplash, false);
  Visible = false;
  if (view_) view_->HideSplash();
  bCloseMe = true;
}

void CloseSplash(std::unique_ptr<TFormSplash>& frmSplash) {
  if (frmSplash && frmSplash->bCloseMe) frmSplash.reset();
}

void ShowTopMostWarningBox(const String& text, const String& caption) {
  platform::ShowTopMostBox(text, caption, platform::UiIcon::Warning);
}

}  // namespace brv
