// The file types and the URL protocol that the player claims for the current user at every start,
// so that opening a container or a video reference on the desktop starts this player with it.
//
// What the player can play comes from capabilities probed once per run (PlayerCapabilities): Flash
// only where the program's front end installs it (its Flash view and Ruffle's files are there, set with
// SetPlayerCapabilities), the PDF reader when the desktop has
// one for "application/pdf", video when the deployment setting "player.video_program" (the video
// hand-over program) is not empty, and the virtual zone always. Tests install their own.
//
// RegisterPlayerFileTypes writes through the foundation's RegisterFileExtension and
// RegisterUrlProtocol (registry keys, desktop entries, MIME types, defaults), which log and swallow
// their own failures. Nothing is registered by the authoring tool's own programs, once the program
// is ending, or for a program below the temporary folder (compared as canonical paths, so a link into
// the temporary folder counts as inside it).
#pragma once

#include <optional>

#include "platform/Types.h"

namespace brv {

struct TPlayerCapabilities {
  bool bResHasFlash = false;
  bool bResHasPDFViewer = false;
  bool bResHasVirtualZone = true;
  bool bResHasVideoPlayer = false;
};

// Probes the desktop and the settings (no caching).
TPlayerCapabilities ProbePlayerCapabilities();
// The capabilities of this run: probed at the first call and kept.
const TPlayerCapabilities& PlayerCapabilities();
// Replaces the kept capabilities (nullopt: probe again at the next call). For tests.
void SetPlayerCapabilities(std::optional<TPlayerCapabilities> capabilities);

// Whether the path lies below the user's temporary folder: canonical paths, compared without regard
// to case; False when the temporary folder is unknown.
bool IsInTempDirectory(const platform::String& path);
// Whether the program's file name, lower-cased, is one of the authoring tool's programs (the
// deployment setting "player.special_version_names", ';'-separated).
bool IsSpecialVersion(const platform::String& programPath);

// Registers the types the capabilities allow for the program at programPath, in the fixed order.
void RegisterPlayerFileTypes(const TPlayerCapabilities& capabilities, const platform::String& programPath,
                             bool appIsClosing);

}  // namespace brv
