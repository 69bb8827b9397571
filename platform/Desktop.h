// The Linux desktop's file types and URL handlers: XDG base folders, desktop entries,
// shared-mime-info packages and the default-application list (mimeapps.list).
//
// Everything is written for the current user only ($XDG_DATA_HOME, $XDG_CONFIG_HOME), atomically, and
// only when the file's content differs from what is there; the writers report through `changed`
// whether they wrote, so that callers run the desktop's tools only after a real change.
// Tools of the desktop (update-mime-database, update-desktop-database) are run from the system's
// folders when installed; their absence is not an error, the files are still written.
#pragma once

#include <string>
#include <vector>

namespace platform {

// XDG base folders, without a trailing '/'; relative values in the environment are ignored.
std::string XdgDataHome();
std::string XdgConfigHome();
std::vector<std::string> XdgDataDirs();
std::vector<std::string> XdgConfigDirs();
// A user folder of user-dirs.dirs ("DESKTOP", "DOCUMENTS", ...), or $HOME/fallback.
std::string XdgUserDir(const std::string& name, const std::string& fallback);

// One argument of a desktop entry's Exec key, quoted and escaped as freedesktop.org's desktop-entry
// format requires; empty when the text cannot be represented (control characters).
std::string QuoteExecArgument(const std::string& arg);
// The Exec arguments of a desktop entry's Exec value, unquoted; empty on a malformed value.
std::vector<std::string> SplitExecValue(const std::string& exec);

struct DesktopEntry {
  std::string id;             // file name, such as "brelvane-brelvane.file.desktop"
  std::string name;           // Name
  std::string exec;           // Exec, already quoted
  std::vector<std::string> mimeTypes;
  std::string icon;           // Icon: a name of the icon theme; empty: none
};
// Writes $XDG_DATA_HOME/applications/<id>; false (errno set) on failure.
bool WriteDesktopEntry(const DesktopEntry& entry, bool* changed = nullptr);
// Writes the scalable icon $XDG_DATA_HOME/icons/hicolor/scalable/apps/<name>.svg (0644) unless it
// holds that text already; false (errno set) on failure.
bool InstallThemeIcon(const std::string& name, const std::string& svg, bool* changed = nullptr);
// Writes $XDG_DATA_HOME/mime/packages/<package>.xml declaring the type with its glob and comment.
bool WriteMimePackage(const std::string& package, const std::string& mimeType, const std::string& comment,
                      const std::string& globPattern, bool* changed = nullptr);
// Makes desktopId the default application of the MIME type in $XDG_CONFIG_HOME/mimeapps.list,
// keeping every other line.
bool SetDefaultApplication(const std::string& mimeType, const std::string& desktopId, bool* changed = nullptr);
// Rebuilds the user's MIME database and desktop cache when the tools are installed (both tools run
// at once). While a DesktopRefreshBatch lives, the rebuild is only noted.
void RefreshDesktopDatabases();
// Gathers the rebuilds asked for during its life into one, run when the last batch goes: a start
// that registers several file types runs the slow tools once. Any thread; batches may nest.
class DesktopRefreshBatch {
 public:
  DesktopRefreshBatch();
  ~DesktopRefreshBatch();
  DesktopRefreshBatch(const DesktopRefreshBatch&) = delete;
  DesktopRefreshBatch& operator=(const DesktopRefreshBatch&) = delete;
};

// The MIME type of a file name from the globs of the MIME databases (highest weight wins); empty
// when none matches.
std::string MimeTypeForFileName(const std::string& fileName);
// The desktop entry id that is the default for a MIME type; empty when none.
std::string DefaultApplicationFor(const std::string& mimeType);
// The path of a desktop entry by id in the data folders; empty when none.
std::string FindDesktopEntry(const std::string& desktopId);
// The full path of the program a desktop entry runs; empty when it cannot be found.
std::string DesktopEntryProgram(const std::string& desktopEntryPath);
// The argument vector that opens target (a file or URL) with a desktop entry: the Exec value split,
// the program (element 0) as a full path, %f %F %u %U replaced by target (appended when the value
// has none), %c by Name, %k by the entry's path, %i by "--icon" and Icon, "%%" by "%", the other
// codes dropped. The target always stays one argument. Empty when the entry or its program is missing.
std::vector<std::string> DesktopEntryCommand(const std::string& desktopEntryPath, const std::string& target);

}  // namespace platform
