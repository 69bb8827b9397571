// Test helpers of the storage tests: Python processes (pages/testdata/ofd_lock.py, reached from any
// storage test folder) that hold, try or probe open-file-description byte locks on a file, so that
// locks between processes are seen by a real second process; a tick source that races ahead, so lock
// time-outs pass without waiting.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/storage/pages/VDBCache.h"

extern char** environ;

namespace vdb {

// A Python process that holds an open-file-description lock on one byte until it is let go.
class LockHolder {
 public:
  LockHolder(const std::string& path, int64_t offset) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string off = std::to_string(offset);
    std::vector<std::string> args = {"python3", "../pages/testdata/ofd_lock.py", "hold", path, off};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) {
      pid_ = 0;
      return;
    }
    char word[8] = {};
    ready_ = ::read(fromChild_, word, 6) == 6 && std::string(word, 6) == "locked";
  }
  ~LockHolder() { Release(); }
  bool Ready() const { return ready_; }
  void Release() {
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
    toChild_ = fromChild_ = -1;
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
  int toChild_ = -1, fromChild_ = -1;
  bool ready_ = false;
};

// Exit code of ofd_lock.py try/probe: 0 granted / unlocked, 1 refused / locked.
inline int OtherProcess(const char* command, const std::string& path, int64_t offset) {
  const std::string cmd =
      std::string("python3 ../pages/testdata/ofd_lock.py ") + command + " '" + path + "' " + std::to_string(offset);
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// While it lives, every read of the engine tick moves it stepMs milliseconds on.
class FastTicks {
 public:
  explicit FastTicks(uint32_t stepMs) {
    SetTickSource([this, stepMs] { return now_ += stepMs; });
  }
  ~FastTicks() { SetTickSource(nullptr); }
  FastTicks(const FastTicks&) = delete;
  FastTicks& operator=(const FastTicks&) = delete;

 private:
  uint32_t now_ = 1;
};

// fork() for tests with a second process. The cache-manager thread is stopped first: a child forked
// while another thread holds the allocator's or a cache's lock would wait for it forever (the child
// has no such thread). The next cache made starts the thread again.
inline pid_t ForkWithoutEngineThreads() {
  ShutdownCacheManagerThread();
  return ::fork();
}

}  // namespace vdb
