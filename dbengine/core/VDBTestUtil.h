// Test helpers shared by the engine core tests: the native code of the EVDBException that fn raises
// (0 when it raises none); a private temporary folder removed with its contents; whole-file reads and
// writes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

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

}  // namespace vdb
