/*
 * Implements the streams over files and memory. The exact-count calls of the base class are built
 * on the virtual Read and Write, and the position calls on the virtual Seek, so a new stream only
 * has to supply those primitives and SetSize. The file stream keeps its position in the descriptor
 * and turns failed system calls into exceptions, while the memory stream keeps its own position,
 * which may lie beyond the end of its data.
 */
#include "platform/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "platform/Text.h"

namespace platform {

// --- TStream ---

int64_t TStream::GetSize() {
  // Measures by moving to the end, so the old position has to be saved first and restored
  // afterwards.
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  // A short count, which Read reports at the end of the data, becomes an error here. The bytes
  // that did arrive have been consumed, and the position is not put back.
  if (count != 0 && Read(buffer, count) != count) throw EStreamError(u"Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EStreamError(u"Stream write error");
}

// --- TFileStream ---

namespace {

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    // An open interrupted by a signal is tried again; any other failure is returned with errno
    // intact for the caller to examine.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

template <class E>
[[noreturn]] void RaiseOpen(const char16_t* what, const String& fileName) {
  // errno is saved before the message is built, because allocating and converting strings may
  // change it.
  const int err = errno;
  throw E(String(what) + u" \"" + fileName + u"\". " + Utf8ToUtf16(std::strerror(err)));
}

}  // namespace

TFileStream::TFileStream(const String& fileName, TOpenMode mode) : FFileName(fileName) {
  const std::string path = Utf16ToUtf8(fileName);
  switch (mode) {
    case fmOpenRead:
      FHandle = OpenRetrying(path, O_RDONLY);
      break;
    case fmOpenReadWrite:
      FHandle = OpenRetrying(path, O_RDWR);
      break;
    case fmOpenOrCreate:
      // An existing file keeps its mode, owner and links; a new one is private to the user. A file
      // that appears between the two calls is opened as existing.
      FHandle = OpenRetrying(path, O_RDWR);
      if (FHandle < 0 && errno == ENOENT) {
        // O_EXCL makes creation fail with EEXIST if the file has appeared since the first attempt,
        // which leads to the plain open below.
        FHandle = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (FHandle < 0 && errno == EEXIST) FHandle = OpenRetrying(path, O_RDWR);
        else if (FHandle < 0) RaiseOpen<EFCreateError>(u"Cannot create file", fileName);
      }
      break;
  }
  if (FHandle < 0) RaiseOpen<EFOpenError>(u"Cannot open file", fileName);
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::GetSize() {
  struct stat st;
  if (::fstat(FHandle, &st) != 0) RaiseLastOSError("fstat");
  return int64_t(st.st_size);
}

void TFileStream::SetSize(int64_t newSize) {
  const int64_t pos = GetPosition();
  if (newSize < 0 || ::ftruncate(FHandle, newSize) != 0) RaiseLastOSError("ftruncate");
  // ftruncate leaves the file offset alone, so a position beyond the new end is pulled back: at 8,
  // cutting to 4 leaves it at 4.
  if (pos > newSize) SetPosition(newSize);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const ssize_t n = ReadFully(FHandle, buffer, size_t(count));
  if (n < 0) RaiseLastOSError("read");
  return int32_t(n);
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const ssize_t n = WriteFully(FHandle, buffer, size_t(count));
  if (n < 0) RaiseLastOSError("write");
  return int32_t(n);
}

int64_t TFileStream::Seek(int64_t offset, int origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(FHandle, offset, whence);
  if (r < 0) RaiseLastOSError("lseek");
  return int64_t(r);
}

bool TFileStream::SameFileAs(const TFileStream& other) const {
  struct stat a, b;
  // The inode number is unique only within one device, so both must match. If either fstat fails
  // the answer is false.
  return ::fstat(FHandle, &a) == 0 && ::fstat(other.FHandle, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// --- TMemoryStream ---

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError(u"Stream size is negative");
  FData.resize(size_t(newSize));
  if (FPosition > newSize) FPosition = newSize;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  const int64_t size = GetSize();
  if (count <= 0 || FPosition >= size) return 0;
  // Limits the copy to what is left: with 6 bytes held and the position at 4, a request for 8
  // moves 2.
  const int32_t n = int32_t(std::min<int64_t>(count, size - FPosition));
  std::memcpy(buffer, FData.data() + FPosition, size_t(n));
  FPosition += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const int64_t end = FPosition + count;
  // Grows only when the write passes the end. With 6 bytes held, writing 1 at position 8 resizes
  // to 9, and the new bytes 6 and 7 are zero.
  if (end > GetSize()) FData.resize(size_t(end));
  std::memcpy(FData.data() + FPosition, buffer, size_t(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
  const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : GetSize();
  int64_t pos;
  // The sum is checked before it is stored, so a refused seek leaves the position as it was. A
  // position past the end is allowed: reads there return 0 and a write fills the gap.
  if (__builtin_add_overflow(base, offset, &pos) || pos < 0) throw EStreamError(u"Stream seek out of range");
  FPosition = pos;
  return FPosition;
}

}  // namespace platform
