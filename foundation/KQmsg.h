// KQmsg: the error message box the player shows when it cannot go on.
#pragma once

#include "platform/Types.h"

namespace brv {

using platform::String;

// Caption of the error box; set to "Quintor" when empty at the time of use. Set it before threads
// start; it is not guarded.
extern String ErrorBoxCaption;

// A topmost box with the text, an OK button and the error icon, brought to the foreground; waits
// until it is closed. The one-argument form uses ErrorBoxCaption as the caption.
void ShowErrorBox(const String& sText);
void ShowErrorBox(const String& sText, const String& sCaption);

}  // namespace brv
