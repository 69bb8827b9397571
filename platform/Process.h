// Processes at the operating-system edge: the program's own arguments, starting programs with an
// argument vector (posix_spawn, never a shell), and watching and ending them through a pidfd.
//
// A ProcessHandle is a pidfd owned by whoever started the process; 0 means "no process". Waiting
// on a handle reaps the child once it has ended and keeps its exit code until the handle is closed.
// All functions may run on any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using ProcessHandle = intptr_t;

// The program's arguments (argv, element 0 the program as started). Read from /proc/self/cmdline
// until the program sets them.
void SetProcessArguments(std::vector<std::string> argv);
std::vector<std::string> ProcessArguments();
// The command line as one text. Linux keeps none, so it is rebuilt from the arguments with
// double quotes around an argument that is empty or holds a blank, unless one was set.
void SetRawCommandLine(std::string line);
std::string RawCommandLine();
// Splits parameters as Windows programs do: blanks separate, double quotes group and are removed.
std::vector<std::string> SplitParameters(const std::string& params);

// Starts program (a path, or a name searched in PATH) with args (not including argv[0]) in the
// folder (the current one when empty). With ownProcessGroup the child leads a new process group
// (its id is the child's pid), so the whole group can be found and signalled later. Returns 0 and
// sets error (errno) on failure.
ProcessHandle SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& directory, int& error, bool ownProcessGroup = false);
// Starts a program and reaps it in the background; for fire-and-forget starts.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& args);

enum class WaitResult { Ended, Timeout, Failed };
// Waits up to timeoutMs (-1 without limit) for the process to end.
WaitResult WaitForProcess(ProcessHandle handle, int timeoutMs);
// Ends the process at once (SIGKILL); false with error set when the signal could not be sent.
bool TerminateProcess(ProcessHandle handle, int& error);
// The exit code of an ended process (128 + signal number when a signal ended it); false while it runs.
bool GetProcessExitCode(ProcessHandle handle, int& code);
pid_t ProcessIdOf(ProcessHandle handle);
void CloseProcessHandle(ProcessHandle handle);

// The user name owning a process; false when the process or its user cannot be read.
bool ProcessUserName(pid_t pid, std::string& user);
// The machine's host name (the "domain" of a local account).
std::string HostName();

struct ProcessEntry {
  pid_t pid;
  std::string exePath;  // the executable's full path; processes whose path cannot be read are left out
};
std::vector<ProcessEntry> ListProcesses();

// The full path of a program: a path with '/' as it is, a name searched in PATH; empty when none.
std::string FindProgram(const std::string& name);
// A system tool from /usr/bin, /bin, /usr/sbin or /sbin; empty when missing. Tools are never taken
// from PATH, so a folder placed first in PATH cannot stand in for them.
std::string FindSystemTool(const std::string& name);

}  // namespace platform
