// DefaultApplication: the command that opens a file or address with the desktop's default
// application for a MIME type - the program of the default desktop entry (mimeapps.list), so that
// the started process is the viewer itself and can be watched; "xdg-open" (which may hand over and
// return at once) only when no entry resolves. The target is always one argument. Any thread.
#pragma once

#include <string>
#include <vector>

namespace brv {

// The argument vector; empty when neither a default application nor xdg-open exists.
std::vector<std::string> DefaultApplicationCommand(const std::string& mimeType, const std::string& target,
                                                   bool& viaXdgOpen);

}  // namespace brv
