// ProgramStart: how a program file starts on Linux, always with an argument vector (posix_spawn,
// never a shell) and in a process group of its own, so the child watch and the ending of a road
// reach everything the program started.
//
// By its first bytes: an ELF file or a "#!" script starts directly (made 0700 just before: the file
// is ours, extracted into a private folder); a Windows program ("MZ") starts through wine when wine
// is installed; anything else (.bat, .cmd, .ps1, data) is not started and fails with ENOEXEC.
// StartCommand runs a resolved program as it is (desktop entries, tools). Any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/Process.h"

namespace brv {

enum class TProgramKind { Native, Script, Windows, Unknown };

// The kind of the file by its first bytes; Unknown also when it cannot be read.
TProgramKind ProgramKindOf(const std::string& path);

// Starts the program file with args in folder (current when empty). 0 with error (errno) when not started.
platform::ProcessHandle StartProgramFile(const std::string& path, const std::vector<std::string>& args,
                                         const std::string& folder, int& error);

// Starts argv[0] (a full path or a name from PATH) with the remaining arguments in folder.
platform::ProcessHandle StartCommand(const std::vector<std::string>& argv, const std::string& folder, int& error);

}  // namespace brv
