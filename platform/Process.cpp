/*
 * Starts, watches and ends child processes through pidfds, and answers questions about arguments,
 * programs and running processes from /proc and PATH. SpawnProcess resolves the program, spawns it
 * and turns the pid into a handle; WaitForProcess reaps the child and stores its exit code in a
 * shared map, where GetProcessExitCode finds it. CloseProcessHandle must come last, as it drops
 * that code and frees the descriptor. One mutex guards the argument state, another the exit codes.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Files.h"
#include "platform/System.h"

extern char** environ;

namespace platform {

namespace {

std::mutex gArgsMutex;
// A flag of its own, so that an empty list set by the program still counts as set and is not
// replaced from /proc.
bool gArgsSet = false;
std::vector<std::string> gArgs;
bool gRawSet = false;
std::string gRaw;

std::mutex gExitMutex;
// The key is a descriptor number, which the system hands out again after a close, so an entry must
// not outlive its handle.
std::map<ProcessHandle, int> gExitCodes;  // reaped children by handle

// The kernel ends each argument with a zero byte: "a\0\0b\0" gives "a", an empty argument and "b".
// A last piece without its zero is taken too.
std::vector<std::string> ReadOwnArguments() {
  std::string data;
  std::vector<std::string> args;
  if (!ReadWholeFile("/proc/self/cmdline", data, 1u << 20)) return args;
  size_t start = 0;
  while (start < data.size()) {
    size_t zero = data.find('\0', start);
    if (zero == std::string::npos) zero = data.size();
    args.push_back(data.substr(start, zero - start));
    start = zero + 1;
  }
  return args;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

void SetProcessArguments(std::vector<std::string> argv) {
  std::lock_guard<std::mutex> lock(gArgsMutex);
  gArgs = std::move(argv);
  gArgsSet = true;
}

// The first call reads /proc under the lock and keeps the result, even an empty one after a failed
// read.
std::vector<std::string> ProcessArguments() {
  std::lock_guard<std::mutex> lock(gArgsMutex);
  if (!gArgsSet) {
    gArgs = ReadOwnArguments();
    gArgsSet = true;
  }
  return gArgs;
}

void SetRawCommandLine(std::string line) {
  std::lock_guard<std::mutex> lock(gArgsMutex);
  gRaw = std::move(line);
  gRawSet = true;
}

std::string RawCommandLine() {
  {
    // The lock must end with this block: ProcessArguments below takes the same non-recursive mutex
    // and would deadlock.
    std::lock_guard<std::mutex> lock(gArgsMutex);
    if (gRawSet) return gRaw;
  }
  std::string line;
  for (const std::string& a : ProcessArguments()) {
    if (!line.empty()) line.push_back(' ');
    bool quote = a.empty() || a.find_first_of(" \t") != std::string::npos;
    line += quote ? "\"" + a + "\"" : a;
  }
  return line;
}

std::vector<std::string> SplitParameters(const std::string& params) {
  std::vector<std::string> out;
  std::string current;
  // hasToken tells an empty quoted argument from no argument: a "b c" "" gives three parts, the
  // last one empty, while repeated blanks add none. An unclosed quote runs to the end of the text.
  bool inQuotes = false, hasToken = false;
  for (char c : params) {
    if (c == '"') {
      inQuotes = !inQuotes;
      hasToken = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (hasToken) out.push_back(current);
      current.clear();
      hasToken = false;
    } else {
      current.push_back(c);
      hasToken = true;
    }
  }
  if (hasToken) out.push_back(current);
  return out;
}

ProcessHandle SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& directory, int& error, bool ownProcessGroup) {
  error = 0;
  std::string path = FindProgram(program);
  if (path.empty()) {
    error = ENOENT;
    return 0;
  }
  std::vector<std::string> argvStore;
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers go into argvStore's strings, so the vector must be complete before this loop
  // and stay unchanged until the spawn.
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownProcessGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid. Setting it in the spawn attributes puts the child in its
    // group before the program runs.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so rc is reported and not errno.
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = rc;
    return 0;
  }
  int fd = PidfdOpen(pid);
  if (fd == 0) {  // keep 0 free to mean "no process"
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
  }
  // Without a handle nobody could watch or reap the child, so it is killed and reaped here. errno
  // is saved first because both calls may overwrite it.
  if (fd < 0) {
    error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 0;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

bool SpawnDetached(const std::string& program, const std::vector<std::string>& args) {
  int error = 0;
  ProcessHandle h = SpawnProcess(program, args, "", error);
  if (h == 0) return false;
  // The thread owns the handle from here on and blocks until the program ends, so the caller
  // neither waits nor closes.
  std::thread([h] {
    WaitForProcess(h, -1);
    CloseProcessHandle(h);
  }).detach();
  return true;
}

// A pidfd turns readable when its process ends, so poll can wait with a timeout, which waitid
// cannot. Several threads may wait on one handle: the first to get the lock reaps, the others find
// the stored code.
WaitResult WaitForProcess(ProcessHandle handle, int timeoutMs) {
  if (handle <= 0) return WaitResult::Failed;
  {
    std::lock_guard<std::mutex> lock(gExitMutex);
    if (gExitCodes.count(handle)) return WaitResult::Ended;
  }
  pollfd p{static_cast<int>(handle), POLLIN, 0};
  int rc;
  uint64_t start = GetTickCount64();
  while (true) {
    int left = timeoutMs;
    if (timeoutMs >= 0) {
      // After a signal interrupts poll, only the rest is waited: of 1000 ms with 300 spent, 700
      // remain. A negative timeout is passed on unchanged and waits without limit.
      uint64_t spent = GetTickCount64() - start;
      left = spent >= static_cast<uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
    }
    rc = ::poll(&p, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    break;
  }
  if (rc == 0) return WaitResult::Timeout;
  if (rc < 0 || (p.revents & (POLLERR | POLLNVAL))) return WaitResult::Failed;
  siginfo_t info{};
  std::lock_guard<std::mutex> lock(gExitMutex);
  // Another waiter may have reaped the child during the poll; a second waitid would fail and
  // overwrite the real code with -1.
  if (gExitCodes.count(handle)) return WaitResult::Ended;
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle), &info, WEXITED | WNOHANG) == 0 &&
      info.si_pid != 0) {
    // A child killed by SIGKILL, signal 9, gets 137.
    gExitCodes[handle] = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  } else {
    gExitCodes[handle] = -1;  // ended, but not our child (or reaped elsewhere)
  }
  return WaitResult::Ended;
}

bool TerminateProcess(ProcessHandle handle, int& error) {
  error = 0;
  if (handle <= 0) {
    error = EBADF;
    return false;
  }
  // Signalling through the pidfd cannot hit a stranger that was given the same pid later. The
  // child is not reaped here; that is left to a wait or the close.
  if (::syscall(SYS_pidfd_send_signal, static_cast<int>(handle), SIGKILL, nullptr, 0) != 0) {
    error = errno;
    return false;
  }
  return true;
}

bool GetProcessExitCode(ProcessHandle handle, int& code) {
  // Waiting with timeout 0 reaps an ended child without blocking, so the map holds an entry when
  // the code is read below.
  if (WaitForProcess(handle, 0) != WaitResult::Ended) return false;
  std::lock_guard<std::mutex> lock(gExitMutex);
  code = gExitCodes[handle];
  return true;
}

pid_t ProcessIdOf(ProcessHandle handle) {
  if (handle <= 0) return 0;
  std::string data;
  if (!ReadWholeFile("/proc/self/fdinfo/" + std::to_string(handle), data, 1u << 16)) return 0;
  size_t at = data.find("Pid:");
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(data.c_str() + at + 4));
}

void CloseProcessHandle(ProcessHandle handle) {
  if (handle <= 0) return;
  // Timeout 0 keeps the close from blocking on a child that still runs.
  WaitForProcess(handle, 0);  // reaps an ended child
  {
    std::lock_guard<std::mutex> lock(gExitMutex);
    // Erase before the close: once the number is free, a new process could get it and would look
    // ended through the old code.
    gExitCodes.erase(handle);
  }
  ::close(static_cast<int>(handle));
}

bool ProcessUserName(pid_t pid, std::string& user) {
  struct stat st;
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  // The name lies in buf, so it is copied out before buf goes.
  user = found->pw_name;
  return !user.empty();
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only names that are numbers throughout are processes; "self" stops strtol at its first
    // letter.
    if (!end || *end != '\0' || pid <= 0) continue;
    char target[4096];
    ssize_t n = ::readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    // readlink writes no terminating zero, so the length comes from its result.
    std::string path(target, static_cast<size_t>(n));
    // Linux adds this suffix when the running program's file was removed or replaced; cutting it
    // gives the path the program was started from.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
      path.resize(path.size() - deleted.size());
    }
    out.push_back(ProcessEntry{static_cast<pid_t>(pid), path});
  }
  ::closedir(dir);
  return out;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  std::string path = GetEnv("PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(start, colon - start);
    // Empty and relative PATH entries are skipped, so the result of a name search does not depend
    // on the current folder.
    if (!dir.empty() && dir[0] == '/') {
      std::string full = dir + "/" + name;
      struct stat st;
      // Folders can pass the X_OK test as well, hence the check for a regular file.
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
    }
    start = colon + 1;
  }
  return std::string();
}

std::string FindSystemTool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    std::string full = dir + name;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return std::string();
}

}  // namespace platform
