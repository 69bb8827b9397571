/*
 * Keeps a private folder tree on the disk and maps zone paths into it. InitVirtualZone makes the
 * root; from then on FInitialized and FRoot decide whether virtual files, folders and Resolve
 * work, until DeleteVirtualZone or the destructor ends it. Zone paths are split by ZoneParts, and
 * files and folders are made by walking down from the root one descriptor at a time, so a link met
 * on the way makes the call fail. Pausing and resuming change FDisabled and the option states,
 * which the file operations do not look at.
 */
#include "player/container/VirtualZone.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "config/ExtractFolder.h"
#include "foundation/KQfileSys.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "player/container/PlayerLog.h"

namespace brv {

using platform::String;

namespace {

const char kZonePrefix[] = "zone-";

// The parts of a zone path split at '/' and '\'; empty and "." parts are dropped; false for a ".."
// part, a NUL or no part at all.
bool ZoneParts(const String& zonePath, std::vector<std::string>& parts) {
  parts.clear();
  String part;
  // Judges a part once it is whole, so a name such as "..x" is accepted and just the exact ".."
  // fails.
  auto flush = [&]() {
    if (part == u"..") return false;
    if (!part.empty() && part != u".") parts.push_back(platform::Utf16ToUtf8(part));
    part.clear();
    return true;
  };
  for (char16_t c : zonePath) {
    if (c == u'\0') return false;
    if (c == u'/' || c == u'\\') {
      if (!flush()) return false;
    } else {
      part += c;
    }
  }
  // The last part has no separator behind it and is flushed here. "/c//a/" gives c and a, while
  // "/" gives no part and is refused.
  return flush() && !parts.empty();
}

// Opens the folder dirFd/name, creating it (0700) when missing; links are not followed. -1 on failure.
int OpenOrMakeFolderAt(int dirFd, const std::string& name) {
  // EEXIST also comes back for a file or a link of that name; the flags of openat below then
  // refuse it.
  if (mkdirat(dirFd, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  return openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks from the root through parts[0, count), making missing folders; the last folder's descriptor
// or -1.
int OpenZoneFolder(const std::string& root, const std::vector<std::string>& parts, size_t count) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (size_t i = 0; fd >= 0 && i < count; ++i) {
    // The child is opened relative to its parent before the parent is closed, so one descriptor
    // remains after each step. On failure fd becomes -1, the loop ends and nothing stays open. A
    // count of 0 gives the root itself.
    int next = OpenOrMakeFolderAt(fd, parts[i]);
    close(fd);
    fd = next;
  }
  return fd;
}

// Removes dirFd/name: a file or link by unlinking it, a folder with all it holds. Links are removed,
// never followed. Whether it is gone.
bool RemoveAt(int dirFd, const char* name) {
  // Unlinking is tried first, so files and links go without being opened. EISDIR or EPERM is the
  // answer for a folder; any other error is final.
  if (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  fchmod(fd, 0700);  // a started program may have taken away our right to empty it
  // From here the directory stream owns fd and closedir closes it; it is closed by hand just when
  // fdopendir fails.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    // The call stands before "&& ok" so that one failed child does not keep its siblings from
    // being removed.
    ok = RemoveAt(dirfd(dir), child.c_str()) && ok;
  }
  closedir(dir);
  return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

// ---- VirtualZone --------------------------------------------------------------------------------

VirtualZone::~VirtualZone() {
  if (FInitialized) {
    std::string root = FRoot;
    FInitialized = false;
    FRoot.clear();
    RemoveAt(AT_FDCWD, root.c_str());
  }
}

// A second call on a zone that is set up keeps the root and its files, lifts a pause and sets the
// options 2, 6, 7 and 8 anew. On failure the zone counts as not set up.
bool VirtualZone::InitVirtualZone(bool allowDisplayVirtualFiles, bool emulateCOMServer) {
  LogDebug(u"initialize virtual zone...");
  FDisabled = false;
  bool result = true;
  try {
    if (FInitialized) {
      // Set up again: the root of this run stays.
    } else {
      String why;
      const std::string base = FBaseFolder.empty() ? CreatePrivateExtractBase(&why) : FBaseFolder;
      // mkdtemp replaces the X characters in place, so the string must be writable and holds the
      // real path afterwards.
      std::string pattern = base + "/" + kZonePrefix + "XXXXXX";
      if (base.empty() || mkdtemp(pattern.data()) == nullptr) {
        LogError(u"Virtual zone cannot be initialized");
        result = false;
      } else {
        std::lock_guard<std::mutex> lock(FRootMutex);
        FRoot = pattern;
        LogDebug(u"virtual zone root:" + platform::Utf8ToUtf16(FRoot));
      }
    }
    SetOption(2, true);
    // Option 6 is the opposite of the parameter: it is on when the display is not allowed.
    SetOption(6, !allowDisplayVirtualFiles);
    SetOption(7, emulateCOMServer);
    SetOption(8, emulateCOMServer);
    // DisableVirtualZone clears the options, so this copy is what ReEnableVirtualZone restores
    // from.
    FSetUpOptions = FOptions;
  } catch (const std::exception& e) {
    LogError(u"Exception while initializing virtual zone.", e);
    result = false;
  }
  FInitialized = result;
  return result;
}

void VirtualZone::DisableVirtualZone() {
  if (!FInitialized) {
    LogError(u"Virtual Zone was not initialized before.");
  } else if (FDisabled) {
    LogError(u"DisableVirtualZone() not possible. Virutal zone is already disabled....");
  } else {
    LogDebug(u"Disable virtual zone...");
    FDisabled = true;
    for (int n : {3, 5, 2, 6, 7, 8, 1}) SetOption(n, false);
  }
}

void VirtualZone::ReEnableVirtualZone() {
  if (!FInitialized) {
    LogError(u"Virtual Zone was not initialized before.");
  } else if (!FDisabled) {
    LogError(u"ReEnableVirtualZone() not possible. Virutal zone is not disabled....");
  } else {
    LogDebug(u"Reenable virtual zone...");
    SetOption(3, true);
    SetOption(5, true);
    // These four return to their set-up values. Options 3 and 5 are switched on above although
    // set-up leaves them alone, so the states after a resume differ from those after a fresh
    // set-up.
    for (int n : {2, 6, 7, 8}) SetOption(n, FSetUpOptions[size_t(n)]);
    SetOption(1, false);
    FDisabled = false;
  }
}

void VirtualZone::DeleteVirtualZone() {
  if (!FInitialized) {
    LogError(u"Virtual Zone was not initialized before.");
    return;
  }
  LogDebug(u"delete virtual zone:" + platform::Utf8ToUtf16(FRoot));
  // The result is just logged: the zone counts as not set up afterwards even when a part of the
  // tree could not be removed.
  const bool removed = RemoveAt(AT_FDCWD, FRoot.c_str());
  LogDebug(u"result:" + BoolToTrueFalse(removed));
  FInitialized = false;
  FDisabled = false;
  std::lock_guard<std::mutex> lock(FRootMutex);
  FRoot.clear();
}

void VirtualZone::RemoveNow() {
  // The lock is held during the whole removal, so DeleteVirtualZone cannot clear FRoot meanwhile.
  // The test below looks at FRoot and not at FInitialized, because the mutex guards the path
  // alone.
  std::lock_guard<std::mutex> lock(FRootMutex);
  if (!FRoot.empty()) RemoveAt(AT_FDCWD, FRoot.c_str());
}

// Works on the text alone and does not touch the disk, so a result does not mean that the file
// exists.
std::string VirtualZone::Resolve(const String& zonePath) const {
  std::vector<std::string> parts;
  if (!FInitialized || !ZoneParts(zonePath, parts)) return std::string();
  std::string path = FRoot;
  for (const std::string& p : parts) path += "/" + p;
  return path;
}

std::unique_ptr<platform::TStream> VirtualZone::CreateZoneFileStream(const String& fileName, bool isVirtual) {
  int fd = -1;
  if (!isVirtual) {
    // The real file system gets no parent folders made for it; a missing folder makes the open
    // fail.
    fd = open(platform::Utf16ToUtf8(fileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      LogError(u"creating the file in the real file system failed! (windows error:" + platform::IntToStr(errno) + u")");
    }
  } else if (FInitialized) {
    LogDebug(u"Create virtual file " + Quoted(fileName));
    std::vector<std::string> parts;
    if (ZoneParts(fileName, parts)) {
      // All parts but the last are folders: "/c/Office/b.docx" has three parts, and the walk makes
      // or opens two.
      int dirFd = OpenZoneFolder(FRoot, parts, parts.size() - 1);
      if (dirFd >= 0) {
        fd = openat(dirFd, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        close(dirFd);
      }
    }
    if (fd < 0) LogError(u"creating the file in the virtual zone failed!");
  } else {
    LogError(u"Cannot create virtual file, because Virtual Zone was not initialized!");
  }
  if (fd < 0) return nullptr;
  return std::make_unique<platform::TFileStream>(fd, fileName);
}

bool VirtualZone::CreateZoneDirectory(const String& folder) {
  LogDebug(u"creating virtual directory: " + Quoted(folder));
  if (!FInitialized) {
    LogError(u"Virtual zone was not initialized before!");
    return false;
  }
  std::vector<std::string> parts;
  if (!ZoneParts(folder, parts)) return false;
  int fd = OpenZoneFolder(FRoot, parts, parts.size());
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool VirtualZone::RegisterVirtualCOMServer(const String& executable) {
  LogDebug(u"register virtual COM server " + Quoted(executable));
  return true;
}

bool VirtualZone::RegisterVirtualCOMLibrary(const String& library, bool ownWay) {
  LogDebug(u"register virtual COM library " + Quoted(library));
  if (ownWay) LogDebug(u"register using own way...");
  return true;
}

bool VirtualZone::ExtractResourceToZoneFile(const String& resName, const String& fileName, bool isVirtual) {
  LogDebug(u"Extract ressource " + Quoted(resName));
  // An empty path, from a zone that is not set up or a refused name, skips the check for an old
  // file; CreateZoneFileStream then logs the failure.
  const std::string real = isVirtual ? Resolve(fileName) : platform::Utf16ToUtf8(fileName);
  if (!real.empty()) {
    RemoveFile(platform::Utf8ToUtf16(real));
    struct stat st;
    // lstat looks at the name itself, so a link that remains counts as an existing file. What is
    // still there after the removal stays as it is, and the resource is not read.
    if (lstat(real.c_str(), &st) == 0) {
      LogDebug(u"File already existing!");
      return true;
    }
  }
  platform::Bytes data;
  if (!ReadResource(resName, u"BIN", data)) return false;
  std::unique_ptr<platform::TStream> file = CreateZoneFileStream(fileName, isVirtual);
  if (!file) return false;
  try {
    file->WriteBuffer(data.data(), int32_t(data.size()));
    return true;
  } catch (const std::exception& e) {
    LogError(u"Error writing resource " + Quoted(resName), e);
    return false;
  }
}

VirtualZone& GlobalVirtualZone() {
  // Built at the first call; at a normal program end its destructor removes the tree if the zone
  // is still set up.
  static VirtualZone zone;
  return zone;
}

}  // namespace brv
