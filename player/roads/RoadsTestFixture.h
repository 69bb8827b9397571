// Test fixture of the roads: a container with the given entries opened as the start-up opens it, a
// road state over it, TMPDIR and the XDG folders inside the test's temporary folder, and helpers to
// wait for started programs and read what they logged.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/clQREConfig.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "player/container/ContainerBuilder.h"
#include "player/container/PlayerTestLog.h"
#include "player/container/vdbUtils.h"
#include "player/roads/RoadState.h"

namespace brv {

// A program that logs its folder, its own path, whether it leads its process group, and its
// arguments, one per line, to the file BRV_TOOL_LOG names.
inline constexpr char kLoggingTool[] =
    "#!/usr/bin/env python3\n"
    "import os, sys\n"
    "with open(os.environ['BRV_TOOL_LOG'], 'w') as f:\n"
    "    f.write('\\n'.join([os.getcwd(), os.path.realpath(sys.argv[0]), str(os.getpgid(0) == os.getpid())]"
    " + sys.argv[1:]) + '\\n')\n";

// What the logging tool wrote.
struct ToolRun {
  std::string cwd, exe, leader;
  std::vector<std::string> args;
};

class RoadsTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    vdb::InitializeVDBMain();
    for (const char* name :
         {"TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR"}) {
      const char* old = getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    }
    std::filesystem::create_directories(Path("tmp"));
    std::filesystem::create_directories(Path("data/applications"));
    std::filesystem::create_directories(Path("config"));
    std::filesystem::create_directories(Path("media"));
    setenv("TMPDIR", Path("tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    setenv("XDG_DATA_DIRS", Path("nodata").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", Path("noconfig").c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    config_.ExtractExePath = u"x7Kq";
    state_.oQREConfig = &config_;
  }
  void TearDown() override {
    if (state_.hProcess) {
      platform::WaitForProcess(state_.hProcess, 20000);
      platform::CloseProcessHandle(state_.hProcess);
    }
    table_.reset();
    db_.reset();
    vdb::FinalizeVDBMain();
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    PlayerTest::TearDown();
  }

  // Builds media/<name> with the entries and opens it into the state.
  void OpenContainer(const std::vector<std::pair<platform::String, std::string>>& entries,
                     const std::string& name = "demo.brv") {
    TContainerContents c;
    for (const auto& [id, text] : entries) c.Entries.push_back({id, std::vector<uint8_t>(text.begin(), text.end())});
    TQREConfig stored;
    stored.StartFile = u"start.swf";
    platform::String xml;
    ASSERT_EQ(stored.SaveToXMLString(xml, false), 0);
    c.XML = xml;
    const std::string file = Path("media/" + name);
    BuildContainer(platform::S(file), c);
    TQREConfig read;
    ASSERT_TRUE(OpenMediaContainer(platform::S(file), db_, table_, read, false, false, true, 1, u""));
    table_->SetIndexName(u"idx");
    state_.vdbtbl = table_.get();
    state_.sDataBaseFile = platform::S(file);
    state_.sDKFPath = platform::S(Path("media/"));
    state_.sDKFName = platform::S(name);
  }

  // Writes an executable script.
  std::string Script(const std::string& name, const std::string& text) {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), 0700);
    return path;
  }

  // Waits for the last started program to end; its exit code (-1 when it did not end in time).
  int WaitForStarted() {
    if (!state_.hProcess) return -1;
    if (platform::WaitForProcess(state_.hProcess, 20000) != platform::WaitResult::Ended) return -1;
    int code = -1;
    platform::GetProcessExitCode(state_.hProcess, code);
    return code;
  }

  // The private extraction folder the roads use with the fixture's configuration.
  std::string Folder() const { return Path("tmp") + "/brelvane-" + std::to_string(getuid()) + "/x7Kq"; }

  // The logging tool's log once the program h has ended (empty when it did not end in time).
  ToolRun ToolLog(platform::ProcessHandle h) const {
    ToolRun run;
    if (!h || platform::WaitForProcess(h, 20000) != platform::WaitResult::Ended) return run;
    std::istringstream in(ReadText(Path("tool.log")));
    std::getline(in, run.cwd);
    std::getline(in, run.exe);
    std::getline(in, run.leader);
    for (std::string line; std::getline(in, line);) run.args.push_back(line);
    return run;
  }

  // Runs a tool to its end; its exit code.
  static int Run(const std::vector<std::string>& argv, const std::string& folder = std::string()) {
    int error = 0;
    platform::ProcessHandle h =
        platform::SpawnProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), folder, error);
    if (!h) return -1;
    platform::WaitForProcess(h, 60000);
    int code = -1;
    platform::GetProcessExitCode(h, code);
    platform::CloseProcessHandle(h);
    return code;
  }

  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
  }

  TQREConfig config_;
  TRoadState state_;
  std::unique_ptr<vdb::TVDBDatabase> db_;
  std::unique_ptr<vdb::TVDBTable> table_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace brv
