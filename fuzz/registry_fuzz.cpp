// Fuzzes the reader of .reg hive files: the input is written to a temporary hive file, which a file
// hive and a registry handle then read: every key and value is walked and read with each typed read.
// What the text parser reads must survive being written and read again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/Registry.h"
#include "platform/System.h"

namespace {

std::string HivePath() {
  static const std::string path = platform::TempDirectory() + "/brv-registry-fuzz-" + std::to_string(getpid()) + ".reg";
  return path;
}

// Whether two trees hold the same keys and values in the same order (names compared exactly).
bool SameTree(const platform::RegKeyNode& a, const platform::RegKeyNode& b) {
  if (a.name != b.name || a.values != b.values || a.keys.size() != b.keys.size()) return false;
  for (size_t i = 0; i < a.keys.size(); ++i) {
    if (!SameTree(*a.keys[i], *b.keys[i])) return false;
  }
  return true;
}

void ReadEveryValue(platform::TRegistry& reg) {
  for (const platform::String& name : reg.GetValueNames()) {
    reg.GetDataType(name);
    reg.ReadValue(name);
    // The typed reads raise ERegistryException for a value of another type: that is expected.
    auto tryRead = [](const std::function<void()>& fn) {
      try {
        fn();
      } catch (const platform::ERegistryException&) {
      }
    };
    tryRead([&] { reg.ReadString(name); });
    tryRead([&] { reg.ReadInteger(name); });
    tryRead([&] { reg.ReadBool(name); });
    tryRead([&] { reg.ReadFloat(name); });
    tryRead([&] { reg.ReadInt64(name); });
    tryRead([&] { reg.ReadBinaryData(name); });
    tryRead([&] { reg.ReadMultiString(name); });
  }
}

void Walk(platform::TRegistry& reg, const platform::String& path, int depth) {
  if (depth > 16 || !reg.OpenKeyReadOnly(u"\\" + path)) return;
  ReadEveryValue(reg);
  platform::StringList keys = reg.GetKeyNames();
  for (const platform::String& key : keys) Walk(reg, path.empty() ? key : path + u"\\" + key, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = HivePath();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  // The text parser on its own: it raises only ERegistryException, and what it reads is written
  // back to a text that reads as the same tree.
  std::unique_ptr<platform::RegKeyNode> root;
  try {
    root = platform::ParseRegText(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const platform::ERegistryException&) {
  }
  if (root && !SameTree(*root, *platform::ParseRegText(platform::FormatRegText(*root, "")))) __builtin_trap();
  // The same bytes as a read-only hive behind HKEY_CURRENT_USER.
  platform::SetRegistryHives(platform::MakeFileHive(path, false), platform::MakeMemoryHive(false));
  try {
    platform::TRegistry reg(platform::KEY_READ);
    reg.SetRootKey(platform::HKEY_CURRENT_USER);
    Walk(reg, u"", 0);
  } catch (const platform::ERegistryException&) {
  }
  platform::SetRegistryHives(platform::MakeMemoryHive(), platform::MakeMemoryHive());
  std::remove(path.c_str());
  return 0;
}
