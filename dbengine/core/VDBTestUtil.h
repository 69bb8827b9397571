// Test helpers shared by the engine core tests: the native code of the EVDBException that fn raises
// (0 when it raises none); a private temporary folder removed with its contents; whole-file reads and
// writes; the files of the testdata folder; the seed and size of random tests and the fault points
// of fault-injection runs.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace vdb {

template <typename Fn>
int32_t NativeErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const EVDBException& e) {
    return e.NativeError;
  }
  return 0;
}

// The seed of a random test: BRV_RANDOM_SEED when it is set (to replay a run), else one from
// std::random_device. It is printed either way, named by what, so that any run can be replayed.
inline uint32_t RandomTestSeed(const char* what) {
  const char* text = std::getenv("BRV_RANDOM_SEED");
  const uint32_t seed = text != nullptr && *text != 0 ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10))
                                                      : static_cast<uint32_t>(std::random_device{}());
  std::printf("%s: seed %u (replay with BRV_RANDOM_SEED=%u)\n", what, seed, seed);
  std::fflush(stdout);
  return seed;
}

// The size factor of a random test: BRV_RANDOM_SCALE when it is a positive number, else unset.
inline int RandomTestScale(int unset = 1) {
  const char* text = std::getenv("BRV_RANDOM_SCALE");
  const int scale = text != nullptr ? std::atoi(text) : 0;
  return scale > 0 ? scale : unset;
}

// The fault points (1 to count) a fault-injection test runs, each one a run with that read or write
// failing. BRV_FAULT_POINTS "all" runs every one; otherwise at most BRV_FAULT_POINTS of them (24 when
// unset): the first and last quarter of that number in a row (an operation's opening and its commit)
// and the rest spread evenly between.
inline std::vector<int64_t> FaultPointsToRun(int64_t count) {
  const char* text = std::getenv("BRV_FAULT_POINTS");
  const bool all = text != nullptr && std::string(text) == "all";
  const int64_t asked = text != nullptr && !all ? std::atoll(text) : 0;
  const int64_t limit = asked > 0 ? std::max<int64_t>(asked, 4) : 24;
  std::vector<int64_t> points;
  if (all || count <= limit) {
    for (int64_t n = 1; n <= count; ++n) points.push_back(n);
    return points;
  }
  const int64_t edge = limit / 4, spread = limit - 2 * edge;
  for (int64_t n = 1; n <= edge; ++n) points.push_back(n);
  for (int64_t i = 1; i <= spread; ++i) points.push_back(edge + i * (count - 2 * edge) / (spread + 1));
  for (int64_t n = count - edge + 1; n <= count; ++n) points.push_back(n);
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// A folder of its own below the temporary folder, removed with everything in it.
class TestFolder {
 public:
  TestFolder() {
    std::string pattern = platform::TempDirectory() + "/vdbtest-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  // The path of a file in the folder, in UTF-8 and as the engine's wide file name.
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  String Name(const std::string& name) const { return platform::Utf8ToUtf16(Path(name)); }

 private:
  std::string path_;
};

// Descriptors of this process open on the file at path: how many, and how many lack close-on-exec.
struct OpenDescriptors {
  int open = 0;
  int inherited = 0;
};
inline OpenDescriptors DescriptorsOn(const std::string& path) {
  OpenDescriptors d;
  std::error_code ec;
  const auto target = std::filesystem::canonical(path, ec);
  if (ec) return d;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const auto link = std::filesystem::read_symlink(entry.path(), linkError);
    if (linkError || link != target) continue;
    const int fd = std::stoi(entry.path().filename().string());
    ++d.open;
    if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++d.inherited;
  }
  return d;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file of the core tests' testdata folder: found from the source tree when BRV_SOURCE_DIR is set,
// else from the working folder (ctest runs the tests in the folder's source directory).
inline std::string CoreTestDataPath(const std::string& name) {
  std::string path = "testdata/" + name;
  if (const char* root = std::getenv("BRV_SOURCE_DIR")) path = std::string(root) + "/dbengine/core/" + path;
  return path;
}

// The lines of a testdata file without blank lines and '#' comments.
inline std::vector<std::string> CoreTestDataLines(const std::string& name) {
  std::ifstream in(CoreTestDataPath(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + CoreTestDataPath(name));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

}  // namespace vdb
