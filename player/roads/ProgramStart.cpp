/*
 * Chooses how to start a program from the first bytes of its file and hands platform::SpawnProcess
 * an argument vector. StartProgramFile asks ProgramKindOf, then starts the file itself, passes it
 * to wine, or gives up; StartCommand spawns without looking at the file. Failures decided here
 * come back as handle 0 with an errno value in error.
 */
#include "player/roads/ProgramStart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>

#include "platform/Files.h"

namespace brv {

TProgramKind ProgramKindOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TProgramKind::Unknown;
  uint8_t head[4] = {};
  ssize_t n = platform::ReadFully(fd, head, sizeof head);
  ::close(fd);
  static const uint8_t kElf[4] = {0x7F, 0x45, 0x4C, 0x46};
  static const uint8_t kScript[2] = {0x23, 0x21};
  static const uint8_t kWindows[2] = {0x4D, 0x5A};
  // ELF needs four bytes read, the other marks two, so a file holding just "#!" is still a Script.
  // A negative n passes no test and ends as Unknown.
  if (n == 4 && std::equal(head, head + 4, kElf)) return TProgramKind::Native;
  if (n >= 2 && std::equal(head, head + 2, kScript)) return TProgramKind::Script;
  if (n >= 2 && std::equal(head, head + 2, kWindows)) return TProgramKind::Windows;
  return TProgramKind::Unknown;
}

platform::ProcessHandle StartProgramFile(const std::string& path, const std::vector<std::string>& args,
                                         const std::string& folder, int& error) {
  error = 0;
  switch (ProgramKindOf(path)) {
    case TProgramKind::Native:
    case TProgramKind::Script:
      // exec needs the execute bit, so the mode is set before the spawn.
      if (::chmod(path.c_str(), 0700) != 0) {
        error = errno;
        return 0;
      }
      // A bare name would be searched in PATH; a path with '/' is taken as it is.
      return platform::SpawnProcess(path.find('/') == std::string::npos ? "./" + path : path, args, folder, error,
                                    true);
    case TProgramKind::Windows: {
      const std::string wine = platform::FindSystemTool("wine");
      if (wine.empty()) {
        error = ENOEXEC;
        return 0;
      }
      // The file becomes wine's first argument: "/t/a.exe" with {"-x"} gives {"/t/a.exe", "-x"}.
      std::vector<std::string> wineArgs{path};
      wineArgs.insert(wineArgs.end(), args.begin(), args.end());
      return platform::SpawnProcess(wine, wineArgs, folder, error, true);
    }
    case TProgramKind::Unknown:
      break;
  }
  error = ENOEXEC;
  return 0;
}

platform::ProcessHandle StartCommand(const std::vector<std::string>& argv, const std::string& folder, int& error) {
  error = 0;
  // Checked first because argv[0] and argv.begin() + 1 below need at least one element.
  if (argv.empty() || argv[0].empty()) {
    error = ENOENT;
    return 0;
  }
  return platform::SpawnProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), folder, error, true);
}

}  // namespace brv
