/*
 * Builds and recognises the names of temporary files that sit beside a target, and clears away
 * those whose process has ended. The process id written into a name by ChooseTemporaryPath is read
 * back by IsTemporaryNameOf, and RemoveDeadLeftovers uses it to decide whether the owner still
 * runs. The folder of the target is scanned, so callers should pass a path that has already been
 * through ResolveLinks. The functions share no state beyond the file system itself.
 */
#include "dbengine/storage/file/VDBTemporaryFiles.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "dbengine/storage/file/VDBCommitJournal.h"
#include "platform/Random.h"

namespace vdb {

namespace {

constexpr char kMarker[] = ".~";
constexpr size_t kHexDigits = 16;
constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, uint32_t value) {
  // Starting at the top four bits gives eight digits with leading zeros, so 0x1A2B becomes
  // 00001a2b. IsTemporaryNameOf relies on this fixed width.
  for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Signal 0 only tests for the process. EPERM means that it exists under another user, so it counts
// as alive; ids of 0 and below would address process groups.
bool ProcessAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // One byte more than the reported length lets a full buffer show that the link text was cut
    // off. Some file systems report a size of 0, hence the 4096.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return current;
    target.resize(static_cast<size_t>(n));
    // A relative link text counts from the folder of the link, not from the working directory.
    current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
  }
  return current;
}

std::string ChooseTemporaryPath(const std::string& realTarget) {
  for (;;) {
    uint32_t random = 0;
    platform::SecureRandomBytes(&random, sizeof random);
    std::string name = realTarget + kMarker;
    AppendHex(name, static_cast<uint32_t>(::getpid()));
    AppendHex(name, random);
    struct stat st {};
    // Only ENOENT proves a name free. The journal name must be free too, or an old journal could
    // be taken for one of the new file.
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT &&
        ::lstat(TVDBCommitJournal::JournalPathFor(name).c_str(), &st) != 0 && errno == ENOENT)
      return name;
  }
}

bool IsTemporaryNameOf(const std::string& name, const std::string& targetName, int& pid) {
  const std::string prefix = targetName + kMarker;
  if (name.size() < prefix.size() + kHexDigits || name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = name.substr(prefix.size() + kHexDigits);
  if (!rest.empty() && rest != "-journal") return false;
  uint32_t value = 0;
  for (size_t i = 0; i < kHexDigits; ++i) {
    const int digit = HexValue(name[prefix.size() + i]);
    if (digit < 0) return false;
    // All sixteen digits must be valid, but only the first eight form the process id; the rest are
    // random.
    if (i < 8) value = value << 4 | static_cast<uint32_t>(digit);
  }
  pid = static_cast<int>(value);
  return true;
}

void RemoveDeadLeftovers(platform::DbFileSystem& fileSystem, const std::string& realTarget) {
  const std::string folder = FolderOf(realTarget);
  const std::string targetName = NameOf(realTarget);
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return;
    const std::string name = it->path().filename().string();
    int pid = 0;
    if (!IsTemporaryNameOf(name, targetName, pid) || pid == ::getpid() || ProcessAlive(pid)) continue;
    const std::string path = folder + "/" + name;
    if (name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0) {
      // A journal whose file is gone undoes nothing; one whose file is still there goes with it.
      struct stat st {};
      const std::string file = path.substr(0, path.size() - 8);
      if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) fileSystem.Delete(path);
      continue;
    }
    // Held while it goes: an open of it that a process of another namespace still has keeps it.
    std::unique_ptr<platform::DbFile> holder;
    if (fileSystem.Open(path, platform::DbFileAccess::ReadOnly, platform::DbFileShare::Exclusive, false, holder) != 0)
      continue;
    fileSystem.Delete(path);
    // The journal goes after its file. If the process stops in between, a later run finds a
    // journal without a file and removes it in the branch above.
    fileSystem.Delete(TVDBCommitJournal::JournalPathFor(path));
    holder->Close();
  }
}

}  // namespace vdb
