// The player's command-line switches, read from the process's parameters through the foundation's
// GetParamValue and HasParam (a switch is "-" + its name, exact and with case; its value is the next
// parameter; the last occurrence wins; a switch in the last place has no value).
//
// ReadStartupSwitches only reads and logs what it read ("load", "ex"); acting on the values is the
// start-up road's: ApplyLogSwitch sets the log up for "l", DelayedDelete deletes for "delaydelete"
// with an injected wait so that tests do not sleep.
#pragma once

#include <functional>

#include "foundation/KQLog.h"
#include "platform/Types.h"

namespace brv {

struct TStartupSwitches {
  platform::String sLogValue;          // "l": a log file path, "off", or empty
  platform::String sDelayDeleteFile;   // "delaydelete"
  platform::Integer iInstallPDFViewerMode = 0;  // "ipdf": 1 a yes word, 2 a no word, else 0
  bool bInstallPDFViewerSilent = false;  // "ipdf" exactly "silent" (trimmed)
  bool bRegisterOnly = false;          // "reg"
  platform::String sContainerFile;     // "f"
  platform::String sVideoFile;         // "vxvideo", else "video"
  platform::String sStartFile;         // "load"
  platform::String sExtractFile;       // "ex"
  platform::String sExtractFilePath;   // "exp"
  bool bKeepExtractDirStructure = true;  // "exs", default "yes"
  bool bTestDrive = false;             // "testdrive"
};

TStartupSwitches ReadStartupSwitches();

// The switch "l": "off" (any case) switches logging off with the date format "yyyy-mm-dd-hh", no
// header and the ending ".log"; another value logs into that file (its folder, else the program's;
// level 256; no date part, rolling by the empty format; header the name without extension; ending "." + the extension, or empty).
// An empty value changes nothing.
void ApplyLogSwitch(TLog& log, const platform::String& value);

// The switch "delaydelete": up to 20 tries, each after wait(1000), to delete the file; whether it
// was deleted. The caller ends the program either way.
bool DelayedDelete(const platform::String& fileName, const std::function<void(int milliseconds)>& wait);

}  // namespace brv
