// ExitStatus: the player's exit code and the one line it prints on stderr when it ends on a failure.
//
// The first failure of a run is kept (a later one does not replace it); the program returns its code
// and prints "brelvane: " + its reason. The codes:
//   0    shown and closed normally (also --help and --version)
//   1    the command line cannot be used
//   2    no container was opened (none found, or the selection was cancelled)
//   3    the container cannot be opened (missing, not a container, wrong password, damaged or
//        refused configuration)
//   4    the start file cannot be shown (its road failed or the player cannot show that kind)
//   5    edits were not written back into the container (they are kept, see the log)
//   128+n  ended by the signal n (SIGTERM, SIGINT or SIGHUP) through the normal close
// Thread-safe.
#pragma once

#include <string>

#include "platform/Types.h"

namespace brv {

enum ExitCodes : int {
  kExitOk = 0,
  kExitUsage = 1,
  kExitNoContainer = 2,
  kExitContainerNotOpened = 3,
  kExitRoadFailed = 4,
  kExitNotSaved = 5,
  kExitSignalBase = 128,
};

// Keeps the failure unless one is kept already.
void SetExitFailure(int code, const platform::String& reason);
int ExitCode();
platform::String ExitReason();
// Back to success (tests and a new run in one process).
void ResetExitStatus();
// The table above as the text of --help.
std::string ExitCodeTable();

}  // namespace brv
