// The folder into which the player extracts content, named by the configuration's ExtractExePath:
// <base>/<name>. The base is $XDG_RUNTIME_DIR/brelvane when $XDG_RUNTIME_DIR is set, else
// <temporary folder>/brelvane-<uid>; when another user holds that name, the process makes a fresh
// private folder <temporary folder>/brelvane-<uid>-XXXXXX (mkdtemp) and keeps it for its run. The
// choice is logged once.
//
// The name comes from the container, so it is outside input: it must be one plain folder name (no
// "/" or "\", not "." or "..", no NUL). The base folder is private to the user: created 0700, and
// accepted only as a real folder (not a link) owned by the user without group or other access, so
// nobody else on the machine can guess, pre-create or redirect it. The extraction folder inside it is
// created 0700 without following links; an existing one is accepted only as a real folder of the user.
#pragma once

#include <string>

#include "platform/Types.h"

namespace brv {

// The extraction folder's UTF-8 path (no trailing slash), or empty with the reason in error.
std::string CreatePrivateExtractFolder(const platform::String& name, platform::String* error = nullptr);
// The private base folder itself (created and checked as above); empty with the reason in error.
std::string CreatePrivateExtractBase(platform::String* error = nullptr);
// Forgets the base; a fresh one made for this run is removed when it is empty.
void ReleasePrivateExtractBase();

}  // namespace brv
