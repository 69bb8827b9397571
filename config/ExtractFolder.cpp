#include "config/ExtractFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Opens (creating when missing) the private base folder; its descriptor and path, or -1 with why.
int OpenPrivateBase(std::string& basePath, platform::String& why) {
  const std::string temp = platform::TempDirectory();
  const std::string baseName = "brelvane-" + std::to_string(geteuid());
  int tempFd = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tempFd < 0) {
    why = u"temporary folder cannot be opened";
    return -1;
  }
  int baseFd = OpenOwnFolder(tempFd, baseName, true, why);
  close(tempFd);
  if (baseFd >= 0) basePath = temp + "/" + baseName;
  return baseFd;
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
