#include "config/ExtractFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/KQLog.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace brv {

namespace {

bool IsPlainFolderName(const platform::String& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c == u'/' || c == u'\\' || c == u'\0') return false;
  }
  return true;
}

// Creates the folder (0700) at dirFd/name unless it exists, then checks that it is a real folder of
// this user; private demands no group or other access as well. Returns an open descriptor or -1.
int OpenOwnFolder(int dirFd, const std::string& name, bool requirePrivate, platform::String& why) {
  if (mkdirat(dirFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    why = u"cannot create " + platform::Utf8ToUtf16(name) + u": " + platform::Utf8ToUtf16(strerror(errno));
    return -1;
  }
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = platform::Utf8ToUtf16(name) + u" is not a real folder";
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (requirePrivate && (st.st_mode & 077) != 0)) {
    close(fd);
    why = platform::Utf8ToUtf16(name) + u" is not a private folder of this user";
    return -1;
  }
  return fd;
}

}  // namespace

namespace {

// The base this process chose, by the folders it was chosen from (tests change them between runs).
struct ChosenBase {
  std::mutex mutex;
  std::string from;  // the runtime and temporary folders the choice was made for
  std::string path;  // the base
  bool fresh = false;
};

ChosenBase& TheChosenBase() {
  static ChosenBase chosen;
  return chosen;
}

// Opens path as a real, private folder of this user; -1 when it is not one.
int OpenExistingPrivate(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens (creating when missing) the private base folder; its descriptor and path, or -1 with why.
// $XDG_RUNTIME_DIR/brelvane when that folder is set; else <temporary folder>/brelvane-<uid>; when
// someone else holds that name, a fresh folder made by mkdtemp beside it for this process.
int OpenPrivateBase(std::string& basePath, platform::String& why) {
  const std::string runtime = platform::GetEnv("XDG_RUNTIME_DIR");
  const std::string temp = platform::TempDirectory();
  ChosenBase& chosen = TheChosenBase();
  std::lock_guard<std::mutex> lock(chosen.mutex);
  const std::string from = runtime + "\n" + temp;
  if (chosen.from == from && !chosen.path.empty()) {
    const int fd = OpenExistingPrivate(chosen.path);
    if (fd >= 0) {
      basePath = chosen.path;
      return fd;
    }
  }
  chosen.from = from;
  chosen.path.clear();
  chosen.fresh = false;
  auto take = [&](int fd, const std::string& path, const char16_t* kind) {
    chosen.path = basePath = path;
    if (GlobalLog) GlobalLog->Info(u"Temporary base " + platform::Utf8ToUtf16(path) + u" (" + kind + u")");
    return fd;
  };
  if (!runtime.empty() && runtime[0] == '/') {
    const int runtimeFd = open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (runtimeFd >= 0) {
      const int fd = OpenOwnFolder(runtimeFd, "brelvane", true, why);
      close(runtimeFd);
      if (fd >= 0) return take(fd, runtime + "/brelvane", u"$XDG_RUNTIME_DIR");
    }
  }
  const std::string baseName = "brelvane-" + std::to_string(geteuid());
  int tempFd = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tempFd < 0) {
    why = u"temporary folder cannot be opened";
    return -1;
  }
  const int baseFd = OpenOwnFolder(tempFd, baseName, true, why);
  close(tempFd);
  if (baseFd >= 0) return take(baseFd, temp + "/" + baseName, u"the user's folder in the temporary folder");
  // Someone else holds the name: a folder of this process that nobody can have made before.
  if (GlobalLog) GlobalLog->Warn(u"Temporary base " + platform::Utf8ToUtf16(temp + "/" + baseName) + u" refused: " + why);
  std::string fresh = temp + "/" + baseName + "-XXXXXX";
  if (mkdtemp(fresh.data()) == nullptr) {
    why = u"cannot create a private folder in the temporary folder";
    return -1;
  }
  const int fd = OpenExistingPrivate(fresh);
  if (fd < 0) {
    why = u"cannot open the private folder made in the temporary folder";
    return -1;
  }
  chosen.fresh = true;
  return take(fd, fresh, u"made for this run");
}

}  // namespace

std::string CreatePrivateExtractFolder(const platform::String& name, platform::String* error) {
  platform::String why;
  std::string result;
  if (!IsPlainFolderName(name)) {
    why = u"extraction folder name is not a plain folder name";
  } else {
    std::string base;
    int baseFd = OpenPrivateBase(base, why);
    if (baseFd >= 0) {
      const std::string folder = platform::Utf16ToUtf8(name);
      int fd = OpenOwnFolder(baseFd, folder, false, why);
      if (fd >= 0) {
        close(fd);
        result = base + "/" + folder;
      }
      close(baseFd);
    }
  }
  if (error) *error = why;
  return result;
}

std::string CreatePrivateExtractBase(platform::String* error) {
  platform::String why;
  std::string base;
  int baseFd = OpenPrivateBase(base, why);
  if (baseFd >= 0) close(baseFd);
  if (error) *error = why;
  return base;
}

}  // namespace brv

namespace brv {

void ReleasePrivateExtractBase() {
  ChosenBase& chosen = TheChosenBase();
  std::lock_guard<std::mutex> lock(chosen.mutex);
  if (chosen.fresh && !chosen.path.empty()) rmdir(chosen.path.c_str());
  chosen.from.clear();
  chosen.path.clear();
  chosen.fresh = false;
}

}  // namespace brv
