// ViewerDispatch: the helpers of the main window's dispatch (PlayerApp::StartFlashApp, defined in
// ViewerDispatch.cpp): the parameters handed on to a started program, the private folder for the
// "ex" extraction, and the player's global mutex.
//
// The mutex is a shared flock on "MY0w0V9fX8hU1v.lock" in $XDG_RUNTIME_DIR: every running player
// holds it until its window closes, so another program learns whether a player runs by trying an
// exclusive lock. The last player to release it removes the file. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/Types.h"

namespace brv {

using platform::Integer;
using platform::String;

// The player's own arguments without its switches ("-l", "-f", "-ipdf", "-ex", "-load", "-exp",
// "-exs", "-vxvideo", "-video" with their values, "-testdrive") and without the argument at
// skipIndex (a lone container path; 0 skips nothing). Each argument stays one element.
std::vector<String> GetPassThroughParameters(const std::vector<std::string>& argv, size_t skipIndex = 0);

// The folder name in the user's private extraction base (config/ExtractFolder): 0 when the folder
// exists, 1 when it was created and also when creating it failed, -2 when the name is refused or the
// base cannot be made. folder receives the folder's path (with a trailing '/') when the result is
// not negative.
Integer ForceHiddenDirectory(const String& name, std::string& folder);

inline constexpr const char* kGlobalMutexName = "MY0w0V9fX8hU1v";

// Takes the shared lock; returns the descriptor, or -1 (the caller logs the warning). runtimeDir
// empty: $XDG_RUNTIME_DIR.
int AcquireGlobalMutex(const std::string& runtimeDir);
void ReleaseGlobalMutex(int& fd);

}  // namespace brv
