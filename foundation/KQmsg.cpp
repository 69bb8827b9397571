#include "foundation/KQmsg.h"

#include "platform/UserInterface.h"

namespace brv {

String ErrorBoxCaption;

namespace {
void EnsureCaption() {
  if (ErrorBoxCaption.empty()) ErrorBoxCaption = u"Quintor";
}
}  // namespace

void ShowErrorBox(const String& sText) {
  EnsureCaption();
  ShowErrorBox(sText, ErrorBoxCaption);
}

void ShowErrorBox(const String& sText, const String& sCaption) {
  EnsureCaption();
  platform::MessageBoxRequest box;
  box.text = sText;
  box.caption = sCaption;
  box.icon = platform::UiIcon::Error;
  box.buttons = platform::UiButtons::Ok;
  box.topmost = true;
  platform::CurrentUserInterface()->ShowMessageBox(box);
}

}  // namespace brv
