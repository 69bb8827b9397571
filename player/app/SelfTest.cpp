/*
 * Checks the whole way from a container to a viewer by letting the program act as its own PDF
 * viewer. RunSelfTest reads the start entry directly, then registers the program with
 * "--check-pdf" as the default viewer in private folders and starts a child player. The viewer
 * started by that player ends up in RunCheckMode, which copies the file it was given to a report.
 * RunSelfTest compares the report with the entry and looks for leftovers. RunChildPlayer does the
 * starting and waiting and reports failure as text.
 */
#include "player/app/SelfTest.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "config/clQREConfig.h"
#include "dbengine/components/VDBBlobStream.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBTable.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "player/container/vdbUtils.h"

extern char** environ;

namespace brv {

namespace fs = std::filesystem;

namespace {

// False means the file could not be opened; an empty file succeeds with empty bytes. RunSelfTest
// uses this to tell "no file" from a wrong one.
bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The container's start entry and its bytes.
bool ReadStartEntry(const std::string& container, std::string& name, std::string& bytes) {
  std::unique_ptr<vdb::TVDBDatabase> db;
  std::unique_ptr<vdb::TVDBTable> table;
  TQREConfig config;
  if (!OpenMediaContainer(platform::S(container), db, table, config, false, false, true, 1, u"selftest")) return false;
  table->SetIndexName(u"idx");
  platform::StringList parts;
  platform::String found;
  auto stream = GetEntryStream(config.StartFile, *table, parts, found);
  if (!stream) return false;
  name = platform::Utf16ToUtf8(config.StartFile);
  bytes.assign(size_t(stream->GetSize()), '\0');
  // An empty entry is valid and skips the read.
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  return true;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // These four characters must be escaped inside a quoted Exec argument of a desktop entry: a$b
    // becomes "a\$b" with its quotes.
    if (c == '"' || c == '\\' || c == '`' || c == '$') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool Fail(const std::string& what) {
  std::cerr << "self-test: " << what << "\n";
  return false;
}

}  // namespace

// Returns an exit code. The copy is written under a temporary name and renamed, so a report that
// exists under its final name is complete.
int RunCheckMode(const std::string& report, const std::string& file) {
  std::string bytes;
  if (!ReadFile(file, bytes)) return 1;
  std::ofstream out(report + ".part", std::ios::binary);
  out << bytes;
  out.close();
  // close flushes, so testing out here also catches write errors that appear late, such as a full
  // disk.
  return out && ::rename((report + ".part").c_str(), report.c_str()) == 0 ? 0 : 1;
}

// Returns an empty string on success, otherwise a message. Callers compare with the exact word
// "timeout", so it must not change alone. args must include the program name as its first item.
std::string RunChildPlayer(const std::string& self, std::vector<std::string> args, std::vector<std::string> env,
                           int seconds) {
  std::vector<char*> envp;
  for (std::string& item : env) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    return "cannot start the player";
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    // The killed child is still reaped, so no zombie remains.
    waitpid(pid, &status, 0);
    return "timeout";
  }
  // This prints the raw wait status, not the exit code: on Linux, exit code 3 appears as 768.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the player ended with status " + std::to_string(status);
  return std::string();
}

int RunSelfTest(const std::string& self, const std::string& containerArg) {
  const std::string container = fs::absolute(containerArg.empty() ? "samples/demo.brv" : containerArg).string();
  std::string entryName, entry;
  // Done before any folder is made, so a failure here leaves nothing to clean up.
  if (!ReadStartEntry(container, entryName, entry)) {
    Fail("cannot read the start entry of " + container);
    return 1;
  }
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/brv-selftest-XXXXXX";
  if (!mkdtemp(root.data())) return Fail("cannot make a private folder"), 1;
  for (const char* sub : {"/data/applications", "/config", "/tmp", "/run"}) fs::create_directories(root + sub);
  fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);
  const std::string report = root + "/report";
  // %f stands for the document's path, which arrives as RunCheckMode's second argument after the
  // report path.
  std::ofstream(root + "/data/applications/brelvane-check.desktop")
      << "[Desktop Entry]\nType=Application\nName=Brelvane check\nExec=" << Quote(self) << " --check-pdf "
      << Quote(report) << " %f\nMimeType=application/pdf;\n";
  std::ofstream(root + "/config/mimeapps.list") << "[Default Applications]\napplication/pdf=brelvane-check.desktop\n";

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string item = *e;
    const std::string key = item.substr(0, item.find('='));
    if (key == "TMPDIR" || key.rfind("XDG_", 0) == 0 || key == "DISPLAY" || key == "WAYLAND_DISPLAY") continue;
    env.push_back(item);
  }
  env.push_back("TMPDIR=" + root + "/tmp");
  env.push_back("XDG_DATA_HOME=" + root + "/data");
  env.push_back("XDG_CONFIG_HOME=" + root + "/config");
  // This folder is not created, so no system-wide viewer can be found in place of the registered
  // one.
  env.push_back("XDG_DATA_DIRS=" + root + "/none");
  env.push_back("XDG_CONFIG_DIRS=" + root + "/none");
  env.push_back("XDG_RUNTIME_DIR=" + root + "/run");
  bool ok = true;
  const std::string failure = RunChildPlayer(self, {self, "--headless", container}, env, 60);
  if (!failure.empty()) ok = Fail(failure == "timeout" ? "the player did not end after the viewer had ended" : failure);
  std::string got;
  if (!ReadFile(report, got)) {
    ok = Fail("the viewer got no file");
  } else if (got != entry) {
    ok = Fail("the viewer's file differs from the entry " + entryName);
  }
  std::error_code ec;
  // Must run before remove_all. Directories may remain, but a regular file or symbolic link counts
  // as left behind.
  for (auto it = fs::recursive_directory_iterator(root + "/tmp", ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() || it->is_symlink()) ok = Fail("left behind: " + it->path().string());
  }
  fs::remove_all(root, ec);
  if (fs::exists(root)) ok = Fail("the private folders are still there: " + root);
  if (ok) std::cout << "self-test: " << entryName << " shown and the player closed by its watch\n";
  return ok ? 0 : 1;
}

}  // namespace brv
