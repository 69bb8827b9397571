/*
 * Decides which relative paths may be written below the container's folder and opens them for
 * writing, going down one folder at a time by descriptor. FWritten, loaded from the list file on
 * construction, holds the names this container wrote, and an existing file passes Check only if it
 * is in there. Check therefore has to come before Begin, which adds the new names to FWritten and
 * to the list; Create then opens each file.
 */
#include "player/roads/BesideContainer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Text.h"

namespace brv {

using platform::String;

namespace {

// Gives the form used as key in FWritten: {"data", "a.txt"} becomes "data/a.txt", whichever
// separator the original path had.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// Reads a small file at dirFd/name without following a link; false when missing or unreadable.
bool ReadAt(int dirFd, const std::string& name, std::string& text) {
  // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO; the fstat below then
  // refuses whatever is no regular file or is larger than 8 MiB.
  const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (8 << 20)) {
    close(fd);
    return false;
  }
  text.assign(size_t(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  // Cuts off the zero bytes left over when the file ended, or a read failed, before the size fstat
  // gave.
  text.resize(done);
  return true;
}

}  // namespace

TBesideContainer::TBesideContainer(std::string folder, std::string containerName)
    : FFolder(std::move(folder)), FContainerName(std::move(containerName)) {
  while (FFolder.size() > 1 && FFolder.back() == '/') FFolder.pop_back();
  LoadList();
}

// Splits at both separators, so "data\a.txt" gives {"data", "a.txt"}. A leading, trailing or
// doubled separator produces an empty part and is refused, as is an empty path. After a refusal
// parts may hold the pieces found so far.
bool TBesideContainer::Parts(const String& relPath, std::vector<std::string>& parts) const {
  parts.clear();
  String part;
  auto flush = [&] {
    if (part.empty() || part[0] == u'.') return false;
    parts.push_back(platform::Utf16ToUtf8(part));
    part.clear();
    return true;
  };
  for (char16_t c : relPath) {
    if (c == u'\0') return false;
    if (c == u'/' || c == u'\\') {
      if (!flush()) return false;
    } else {
      part += c;
    }
  }
  return flush();
}

std::string TBesideContainer::RealPath(const String& relPath) const {
  std::vector<std::string> parts;
  return Parts(relPath, parts) ? FFolder + "/" + Join(parts) : std::string();
}

// A missing or unreadable list leaves FWritten empty, and then Check refuses every file that
// already exists.
void TBesideContainer::LoadList() {
  const int dirFd = open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  std::string text;
  if (ReadAt(dirFd, ListName(), text)) {
    size_t from = 0;
    while (from < text.size()) {
      size_t end = text.find('\n', from);
      if (end == std::string::npos) end = text.size();
      if (end > from) FWritten.insert(text.substr(from, end - from));
      from = end + 1;
    }
  }
  close(dirFd);
}

bool TBesideContainer::Check(const String& relPath, String& why) const {
  std::vector<std::string> parts;
  if (!Parts(relPath, parts)) {
    why = u"the name " + relPath + u" has an empty part or a part that starts with \".\"";
    return false;
  }
  // Applies to the top folder only; "data/show.brv" is a different file and goes on to the other
  // checks.
  if (parts.size() == 1 && (parts[0] == FContainerName || parts[0] == ListName())) {
    why = u"the name " + relPath + u" is the container's own";
    return false;
  }
  int fd = open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    why = u"the container's folder cannot be opened";
    return false;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved at once, because close may overwrite errno.
    const int error = errno;
    close(fd);
    if (next < 0) {
      if (error == ENOENT) return true;  // made new below the container's folder
      why = u"the folder " + platform::S(parts[i]) + u" of " + relPath + u" is a link or no folder";
      return false;
    }
    fd = next;
  }
  struct stat st;
  const bool exists = fstatat(fd, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  close(fd);
  if (!exists) return true;
  if (!S_ISREG(st.st_mode)) {
    why = relPath + u" exists and is a link or no file";
    return false;
  }
  if (!FWritten.count(Join(parts))) {
    why = relPath + u" exists and was not written by this container";
    return false;
  }
  return true;
}

// Writes old and new names together, so files from earlier runs stay replaceable. FWritten changes
// only after the rename succeeded and so keeps matching the list on disk.
bool TBesideContainer::Begin(const std::set<std::string>& relPaths) {
  std::set<std::string> all = FWritten;
  all.insert(relPaths.begin(), relPaths.end());
  std::string text;
  for (const std::string& p : all) text += p + "\n";
  std::string temporary = FFolder + "/" + ListName() + ".XXXXXX";
  // mkstemp fills in the X's in place, so temporary then holds the real name for rename and
  // unlink. Being in the same folder, the file can replace the list in one step.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even when writing
  // failed.
  ok = close(fd) == 0 && ok;
  // rename replaces a link of that name, never what it points to.
  ok = ok && rename(temporary.c_str(), (FFolder + "/" + ListName()).c_str()) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  FWritten = std::move(all);
  return true;
}

std::unique_ptr<platform::TStream> TBesideContainer::Create(const String& relPath) const {
  std::vector<std::string> parts;
  if (!Parts(relPath, parts)) return nullptr;
  int fd = open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    // EEXIST is accepted here because the openat below decides whether the existing name is a real
    // folder.
    if (mkdirat(fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
      close(fd);
      return nullptr;
    }
    const int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd < 0) return nullptr;
  // A name in the list may be replaced; any other is made new (O_EXCL), so nothing planted since the
  // check is ever written through.
  const bool mayReplace = FWritten.count(Join(parts)) != 0;
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  flags |= mayReplace ? 0 : O_EXCL;
  const int file = openat(fd, parts.back().c_str(), flags, 0600);
  close(fd);
  if (file < 0) return nullptr;
  struct stat st;
  // Emptied here and not with O_TRUNC, so nothing is cut before the opened file is known to be a
  // regular one.
  if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(file, 0) != 0) {
    close(file);
    return nullptr;
  }
  fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<platform::TFileStream>(file, relPath);
}

}  // namespace brv
