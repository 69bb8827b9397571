/*
 * Creates folders and reads or replaces whole files through POSIX calls, reporting failure in the
 * return value. WriteFileAtomically sends its data through WriteFully and finds the folder to sync
 * with FolderOf; the read and write loops resume after EINTR.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Random.h"

namespace platform {

bool MakeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  // Parents are made first by recursion, and slash > 0 ends it at the root. For "/a/b/" the parent
  // "/a/b" is created here, so the mkdir below meets EEXIST and the folder check still gives true.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), mode)) return false;
  if (::mkdir(path.c_str(), mode) == 0) return true;
  // Something appeared meanwhile, or a link points nowhere: only a folder will do.
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode) {
  uint8_t rnd[6];
  SecureRandomBytes(rnd, sizeof rnd);
  std::string tmp = path + ".tmp";
  for (uint8_t b : rnd) tmp += "0123456789abcdef"[b & 0xF];
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  // close and unlink can overwrite errno, so the first error is saved and put back for the caller.
  auto fail = [&] {
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    errno = err;
    return false;
  };
  if (WriteFully(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return fail();
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(fd) != 0) return fail();
  int rc = ::close(fd);
  // Keeps fail() from closing the descriptor a second time.
  fd = -1;
  if (rc != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) return fail();
  // Makes the rename itself durable; the file is already replaced, so a failure here is not
  // reported.
  int dirFd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

ssize_t ReadFully(int fd, void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t r = ::read(fd, static_cast<char*>(buffer) + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

ssize_t WriteFully(int fd, const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t r = ::write(fd, static_cast<const char*>(buffer) + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

bool ReadWholeFile(const std::string& path, std::string& data, size_t maxBytes) {
  data.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Checked before appending, so data never grows past maxBytes; a file of exactly maxBytes
    // passes.
    if (n < 0 || data.size() + static_cast<size_t>(n) > maxBytes) {
      int err = n < 0 ? errno : EFBIG;
      ::close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace platform
