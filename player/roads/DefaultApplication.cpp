/*
 * Resolves the MIME type's default application to a command line in steps, and falls back to
 * xdg-open as soon as one step yields nothing.
 */
#include "player/roads/DefaultApplication.h"

#include "platform/Desktop.h"
#include "platform/Process.h"

namespace brv {

std::vector<std::string> DefaultApplicationCommand(const std::string& mimeType, const std::string& target,
                                                   bool& viaXdgOpen) {
  // Cleared first, so it is true only when the returned command is xdg-open's.
  viaXdgOpen = false;
  const std::string id = platform::DefaultApplicationFor(mimeType);
  if (!id.empty()) {
    const std::string entry = platform::FindDesktopEntry(id);
    if (!entry.empty()) {
      std::vector<std::string> argv = platform::DesktopEntryCommand(entry, target);
      if (!argv.empty()) return argv;
    }
  }
  const std::string xdgOpen = platform::FindSystemTool("xdg-open");
  if (xdgOpen.empty()) return {};
  viaXdgOpen = true;
  return {xdgOpen, target};
}

}  // namespace brv
