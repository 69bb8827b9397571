/*
 * Puts up a topmost error box; both overloads first fill an empty shared caption, so passing
 * ErrorBoxCaption itself by reference also shows the default.
 */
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
  platform::ShowTopMostBox(sText, sCaption, platform::UiIcon::Error);
}

}  // namespace brv
