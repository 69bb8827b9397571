/*
 * Provides streams over an engine memory block and over a POSIX file, copying between streams in
 * blocks, and helpers that store buffers, strings and booleans. The copy routines use only the
 * general stream operations, so loading from or saving to a file just wraps a temporary file
 * stream around them. The memory stream enlarges its block ahead of need, while the file stream
 * leaves size and position to the system. In the copy routines and the buffer helpers a short
 * transfer becomes an EVDBException with the position, size, and requested and actual counts.
 */
#include "dbengine/core/VDBStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Catalogue texts (VDBConst.h).
constexpr int32_t kMsgStreamRead = 64154;
constexpr int32_t kMsgStreamWrite = 64155;
constexpr int32_t kMsgCannotCreateFile = 64130;

// A buffer from the engine memory manager, released on scope exit.
struct EngineBlock {
  explicit EngineBlock(size_t n) : p(static_cast<char*>(EngineMemoryManager->GetMem(static_cast<int64_t>(n)))) {}
  ~EngineBlock() {
    void* block = p;
    EngineMemoryManager->FreeAndNilMem(block);
  }
  // Copying is barred because two owners would release the same block twice.
  EngineBlock(const EngineBlock&) = delete;
  EngineBlock& operator=(const EngineBlock&) = delete;
  char* p;
};

// Puts two streams back at their positions on scope exit.
struct RestorePositions {
  TStream& a;
  int64_t pa;
  TStream& b;
  int64_t pb;
  // Runs on an exception as well, so a failed copy also leaves both positions as they were found.
  ~RestorePositions() {
    a.SetPosition(pa);
    b.SetPosition(pb);
  }
};

}  // namespace

// --- TVDBStream ---

void TVDBStream::DoProgress(double percentDone) {
  // The handler is given FAbort; once it is set, a copy loop ends before its next block.
  if (OnProgress) OnProgress(this, percentDone, FAbort);
}

// Copies the whole stream from offset 0, whatever the current position, to the destination's
// current position. Both positions are then put back, so the destination stands at the start of
// the copied bytes. With 250 bytes and a block size of 100, the pieces are 100, 100 and 50, and
// progress reports 40, 80 and 100.
void TVDBStream::SaveToStream(TStream& dest) {
  if (FBlockSize <= 0) throw EVDBException(10418, u"Stream block size = 0 is not allowed");
  const int64_t ownPos = GetPosition();
  const int64_t destPos = dest.GetPosition();
  RestorePositions restore{*this, ownPos, dest, destPos};
  SetPosition(0);
  int64_t done = 0;
  FAbort = false;
  const int64_t size = GetSize();
  DoProgress(0);
  EngineBlock buf(static_cast<size_t>(FBlockSize));
  while (!FAbort && done < size) {
    // The size is fixed at the start: a source that grows meanwhile must not
    // make the last piece larger than the buffer.
    const int32_t n = FBlockSize < size - done ? FBlockSize : static_cast<int32_t>(size - done);
    const int64_t before = GetPosition();
    const int32_t got = Read(buf.p, n);
    if (got != n) throw EVDBException(10146, GetVDBMessage(kMsgStreamRead), {before, GetSize(), n, got});
    const int64_t destBefore = dest.GetPosition();
    const int32_t put = dest.Write(buf.p, n);
    if (put != n) throw EVDBException(10147, GetVDBMessage(kMsgStreamWrite), {destBefore, dest.GetSize(), n, put});
    done += n;
    DoProgress(static_cast<double>(done) / static_cast<double>(size) * 100.0);
  }
  // An aborted copy gets no final 100, and the bytes already written stay in the destination.
  if (!FAbort) DoProgress(100);
}

void TVDBStream::LoadFromStream(TStream& source) { LoadFromStreamWithPosition(source, 0, source.GetSize()); }

// Replaces this stream's content with streamSize bytes of the source: position 100 and size 50
// take bytes 100 to 149. The old content is dropped before the first read, so an error or an abort
// leaves only what was copied so far. The source must therefore be a different stream.
void TVDBStream::LoadFromStreamWithPosition(TStream& source, int64_t fromPosition, int64_t streamSize) {
  if (FBlockSize <= 0) throw EVDBException(10419, u"Stream block size = 0 is not allowed");
  const int64_t ownPos = GetPosition();
  const int64_t srcPos = source.GetPosition();
  RestorePositions restore{*this, ownPos, source, srcPos};
  source.SetPosition(fromPosition);
  SetSize(0);
  SetPosition(0);
  FAbort = false;
  DoProgress(0);
  EngineBlock buf(static_cast<size_t>(FBlockSize));
  // A size of zero or less makes the range empty, and this stream ends up empty.
  const int64_t end = fromPosition + (streamSize > 0 ? streamSize : 0);
  int64_t pos = source.GetPosition();
  while (!FAbort && pos < end) {
    const int32_t n = FBlockSize < end - pos ? FBlockSize : static_cast<int32_t>(end - pos);
    const int32_t got = source.Read(buf.p, n);
    if (got != n) throw EVDBException(10148, GetVDBMessage(kMsgStreamRead), {pos, source.GetSize(), n, got});
    const int64_t before = GetPosition();
    const int32_t put = Write(buf.p, n);
    if (put != n) throw EVDBException(10149, GetVDBMessage(kMsgStreamWrite), {before, GetSize(), n, put});
    pos = source.GetPosition();
    const int64_t srcSize = source.GetSize();
    // Progress is measured against the whole source, not the requested range: reaching byte 150 of
    // 200 reports 75, and the call after the loop then reports 100.
    DoProgress(srcSize > 0 ? static_cast<double>(pos) / static_cast<double>(srcSize) * 100.0 : 100.0);
  }
  if (!FAbort) DoProgress(100);
}

void TVDBStream::LoadFromFile(const AnsiString& fileName) {
  TVDBFileStream f(fileName, fmShareDenyWrite);
  LoadFromStream(f);
}

void TVDBStream::SaveToFile(const AnsiString& fileName) {
  // fmCreate empties an existing file on opening, so a save that fails later does not bring back
  // its former content.
  TVDBFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

void TVDBStream::Reset() {
  SetSize(0);
  SetPosition(0);
}

// --- TVDBMemoryStream ---

TVDBMemoryStream::TVDBMemoryStream(char* buffer, int32_t bufferSize) {
  if (!buffer) return;
  FBuffer = buffer;
  // The stream takes the block over and releases it in its destructor, so it must come from
  // EngineMemoryManager. A negative size asks the manager for the block's size.
  FBufferSize = bufferSize < 0 ? EngineMemoryManager->GetMemoryBufferSize(buffer) : bufferSize;
  FSize = FBufferSize;
}

TVDBMemoryStream::~TVDBMemoryStream() { InternalSetSize(0); }

// Puts another block in place without releasing the former one, which the caller must already
// hold. Unlike in the constructor, a negative size means 0 here.
void TVDBMemoryStream::SetBuffer(char* buffer, int32_t bufferSize) {
  FPosition = 0;
  FSize = FBufferSize = (bufferSize < 0 || !buffer) ? 0 : bufferSize;
  if (!FDeltaSet) FReallocDelta = 0;
  FFastReallocCount = 0;
  FBuffer = buffer;
}

// Allocates nothing; it only records the step for later growth. After a hint of 100000, the first
// write to an empty stream gets a block of at least 100000 bytes.
void TVDBMemoryStream::SetApproximateSize(int32_t newSize) {
  if (newSize > FSize && newSize > FBufferSize) {
    FDeltaSet = true;
    FReallocDelta = newSize;
  }
}

// Moves the data to a block of the new size. While encryption is in use the old block is wiped
// before it is released, so no copy of its bytes stays behind in freed memory.
void TVDBMemoryStream::Reallocate(int64_t newBufferSize) {
  if (newBufferSize < 0 || static_cast<uint64_t>(newBufferSize) > SIZE_MAX / 2)
    throw platform::EOutOfMemory(u"Out of memory");
  if (!FBuffer) {
    FBuffer = static_cast<char*>(EngineMemoryManager->GetMem(newBufferSize));
  } else if (!CryptoInUse.load()) {
    void* block = FBuffer;
    EngineMemoryManager->ReallocMem(block, newBufferSize);
    FBuffer = static_cast<char*>(block);
  } else {
    void* old = FBuffer;
    // The new block is obtained before the old one is touched, so if GetMem throws, the stream
    // still has its data.
    char* fresh = static_cast<char*>(EngineMemoryManager->GetMem(newBufferSize));
    // The smaller of the two sizes is copied, since the block may also be shrinking.
    std::memcpy(fresh, FBuffer, static_cast<size_t>(std::min(FBufferSize, newBufferSize)));
    std::memset(FBuffer, 0, static_cast<size_t>(FBufferSize));
    FBuffer = fresh;
    EngineMemoryManager->FreeAndNilMem(old);
  }
  FBufferSize = newBufferSize;
}

// Sets the logical size and decides whether the block must change. Small changes stay within the
// current block, so FBufferSize is often larger than FSize. clearNew is false when the caller
// takes care of the added bytes itself, as Write does.
void TVDBMemoryStream::InternalSetSize(int64_t n, bool clearNew) {
  // Size 0 with a block still present must not leave here: the branch below has to release that
  // block.
  if (n == FSize && (n > 0 || !FBuffer)) {
    if (FPosition > FSize) FPosition = FSize;
    return;
  }
  if (n <= 0) {
    if (FBuffer) {
      if (CryptoInUse.load()) std::memset(FBuffer, 0, static_cast<size_t>(FBufferSize));
      void* block = FBuffer;
      // Cleared before the release, so that the stream does not point at a block being freed.
      FBuffer = nullptr;
      EngineMemoryManager->FreeAndNilMem(block);
    }
    FBufferSize = 0;
    FSize = 0;
    FFastReallocCount = 0;
    if (!FDeltaSet) FReallocDelta = 0;
    FPosition = FPosition > 0 ? 0 : FPosition;
    return;
  }
  int64_t oldSize = FSize;
  if (!FBuffer) {
    oldSize = 0;
    // Without a size hint the first block has at least 1024 bytes: 10 bytes get 1024 and 5000 get
    // 5000.
    int64_t want = FDeltaSet ? FReallocDelta : (n <= 1024 ? 1024 : n);
    if (want < n) want = n;
    FBufferSize = 0;
    Reallocate(want);
    FFastReallocCount = 0;
  } else {
    // A block of 4 bytes grows by 1020, which brings it to 1024.
    const int64_t delta = FDeltaSet ? FReallocDelta : (FBufferSize == 4 ? 1020 : GetMemoryGrowthStep(FBufferSize));
    if (n < FSize) {
      // Shrinks the block only when the slack reaches delta. With a block of 5000 and a delta of
      // 1000, a size of 4500 keeps the block, while 3000 moves the data to a block of exactly
      // 3000.
      if (FBufferSize - n >= delta) {
        Reallocate(n);
        FFastReallocCount = 0;
      }
    } else if (n <= FBufferSize) {
      ++FFastReallocCount;
    } else {
      // Grows by delta, or by more if the request needs it, and rounds the block up to a multiple
      // of 4. A block of 1024 with delta 1001 and a request for 1030 comes to 2025, is padded by 3
      // to 2028, and FReallocDelta becomes 1004.
      FReallocDelta = std::max(delta, n - FBufferSize);
      int64_t newBufferSize = FBufferSize + FReallocDelta;
      if (newBufferSize % 4 != 0) {
        const int64_t pad = 4 - newBufferSize % 4;
        newBufferSize += pad;
        FReallocDelta += pad;
      }
      Reallocate(newBufferSize);
      FFastReallocCount = 0;
    }
  }
  // New bytes read as zeros: no stale heap bytes, or bytes of an earlier larger size, show through.
  if (clearNew && n > oldSize) std::memset(FBuffer + oldSize, 0, static_cast<size_t>(n - oldSize));
  FSize = n;
  if (FPosition > FSize) FPosition = FSize;
}

int32_t TVDBMemoryStream::Read(void* buffer, int32_t count) {
  // Seek can leave the position negative or past the end; both read nothing. Near the end, the
  // count is cut to what is left.
  if (FPosition < 0 || FPosition >= FSize || count < 1) return 0;
  const int64_t n = std::min<int64_t>(count, FSize - FPosition);
  std::memcpy(buffer, FBuffer + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TVDBMemoryStream::Write(const void* buffer, int32_t count) {
  if (FPosition < 0 || count < 1) return 0;
  // Keeps the addition on the next line from overflowing.
  if (FPosition > INT64_MAX - count) return 0;
  const int64_t end = FPosition + count;
  if (end > FSize) {
    // Only a gap between the old end and the position needs zeros; the write covers the rest.
    const int64_t oldSize = FSize;
    // The new size is not below FPosition, so the resize does not move the position. With size 10,
    // position 15 and 5 bytes to write, the size becomes 20, bytes 10 to 14 are zeroed and 15 to
    // 19 receive the data.
    InternalSetSize(end, false);
    if (FPosition > oldSize) std::memset(FBuffer + oldSize, 0, static_cast<size_t>(FPosition - oldSize));
  }
  std::memcpy(FBuffer + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

// The result is not limited to the stream: a position past the end is allowed, and a later Write
// fills the gap. An unknown origin goes to 0.
int64_t TVDBMemoryStream::Seek(int64_t offset, int origin) {
  switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = FSize + offset; break;
    default: FPosition = 0; break;
  }
  return FPosition;
}

// --- TVDBFileStream ---

std::string AnsiFileNameToPath(const AnsiString& name) {
  // Narrow names are taken as Windows-1252 and given to the file system as UTF-8.
  return platform::Utf16ToUtf8(platform::Win1252ToUtf16(name));
}

std::string WideFileNameToPath(const String& name) { return platform::Utf16ToUtf8(name); }

TVDBFileStream::TVDBFileStream(const AnsiString& fileName, uint16_t mode) : FFileName(fileName), FMode(mode) {
  Open(AnsiFileNameToPath(fileName), platform::Win1252ToUtf16(fileName), false);
}

TVDBFileStream::TVDBFileStream(const String& fileName, uint16_t mode) : FUnicodeFileName(fileName), FMode(mode) {
  Open(WideFileNameToPath(fileName), fileName, true);
}

// Takes over an open handle, which the destructor closes. fmCreate is only recorded here; no file
// is opened or truncated.
TVDBFileStream::TVDBFileStream(int handle, const String& fileName)
    : FHandle(handle), FUnicodeFileName(fileName), FMode(fmCreate) {}

void TVDBFileStream::Open(const std::string& path, const String& nameForMessage, bool wide) {
  FBlockSize = kDefaultBlockSize;
  // Stays -1 for a mode that the checks below refuse; the open is then skipped and the error at
  // the end is raised.
  int flags = -1;
  if (FMode == fmCreate) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
  } else if (wide) {
    // For wide names bit 2 wins over bit 1, so an access value of 3 opens for reading and writing,
    // whereas the narrow branch refuses it.
    flags = (FMode & 2) ? O_RDWR : (FMode & 1) ? O_WRONLY : O_RDONLY;
  } else {
    const int access = FMode & 3;
    const int share = FMode & 0xF0;
    // Mode 0x21, for example, splits into access 1 and share 0x20 and opens write-only. The share
    // bits only decide whether the mode is accepted; the flags carry the access alone.
    if (access != 3 && share <= 0x40 && (FMode & ~0xF3) == 0) flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  }
  if (flags >= 0) {
    // Without waiting, and only a regular file: a FIFO or a device would block or never end.
    do {
      FHandle = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (FHandle < 0 && errno == EINTR);
    struct stat st {};
    // O_NONBLOCK was needed only for the open and is taken off again for normal transfers. The
    // handle must be closed here on failure, because the destructor does not run for an object
    // whose constructor throws.
    if (FHandle >= 0 && (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode) ||
                         ::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK) != 0)) {
      ::close(FHandle);
      FHandle = -1;
    }
  }
  if (FHandle < 0) {
    if (FMode == fmCreate) throw EVDBException(10104, GetVDBMessage(kMsgCannotCreateFile), {nameForMessage});
    throw EVDBException(10105, u"Cannot open file. FileName = %s, Mode = %d", {nameForMessage, int(FMode)});
  }
}

TVDBFileStream::~TVDBFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// A failure of the system reads and writes nothing, as the engine's callers expect.
int32_t TVDBFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const ssize_t r = platform::ReadFully(FHandle, buffer, static_cast<size_t>(count));
  return r < 0 ? 0 : static_cast<int32_t>(r);
}

int32_t TVDBFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const ssize_t r = platform::WriteFully(FHandle, buffer, static_cast<size_t>(count));
  return r < 0 ? 0 : static_cast<int32_t>(r);
}

int64_t TVDBFileStream::Seek(int64_t offset, int origin) {
  // An unknown origin returns -1 without moving, unlike the memory stream, which goes to 0.
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : origin == soEnd ? SEEK_END : -1;
  if (whence < 0) return -1;
  return ::lseek(FHandle, offset, whence);
}

void TVDBFileStream::SetSize(int64_t newSize) {
  const int64_t pos = Seek(0, soCurrent);
  if (newSize < 0 || ::ftruncate(FHandle, newSize) != 0) platform::RaiseLastOSError("SetEndOfFile");
  // The position survives a resize if it still lies within the file; otherwise it moves to the new
  // end.
  Seek(pos <= newSize ? pos : newSize, soBeginning);
}

// Overwrites the existing length with zeros and leaves the position at the end. A file of 10000
// bytes takes pieces of 4096, 4096 and 1808.
void TVDBFileStream::ZeroFill() {
  const int64_t size = GetSize();
  SetPosition(0);
  char zeros[4096] = {};
  for (int64_t left = size; left > 0;) {
    const int32_t n = left < 4096 ? static_cast<int32_t>(left) : 4096;
    WriteBuffer(zeros, n);
    left -= n;
  }
}

// --- helpers ---

void WriteBufferToStream(const void* buffer, int32_t count, TStream& stream, int32_t nativeError) {
  // Taken before the transfer, so the message tells where the write began. A count of zero or less
  // writes nothing and is no error.
  const int64_t pos = stream.GetPosition();
  const int32_t n = count > 0 ? stream.Write(buffer, count) : 0;
  if (n < count) throw EVDBException(nativeError, GetVDBMessage(kMsgStreamWrite), {pos, stream.GetSize(), count, n});
}

void ReadBufferFromStream(void* buffer, int32_t count, TStream& stream, int32_t nativeError) {
  const int64_t pos = stream.GetPosition();
  const int32_t n = count > 0 ? stream.Read(buffer, count) : 0;
  // Bytes that did arrive are already in the buffer when this is raised.
  if (n < count) throw EVDBException(nativeError, GetVDBMessage(kMsgStreamRead), {pos, stream.GetSize(), count, n});
}

// Stores the length in bytes as 32 bits, then the UTF-16 units, both in the machine's byte order:
// u"ab" becomes the length 4 followed by 4 bytes.
void WriteWideStringToStream(const String& s, TStream& stream, int32_t nativeError) {
  // At most 1073741823 units pass, so doubling gives no more than 2147483646 and fits in int32_t.
  if (s.size() > static_cast<size_t>(INT32_MAX / 2))
    throw EVDBException(nativeError, GetVDBMessage(kMsgStreamWrite), {stream.GetPosition(), stream.GetSize(), INT32_MAX, 0});
  const int32_t bytes = static_cast<int32_t>(s.size() * 2);
  uint8_t head[4];
  std::memcpy(head, &bytes, 4);
  WriteBufferToStream(head, 4, stream, nativeError);
  if (bytes > 0) WriteBufferToStream(s.data(), bytes, stream, nativeError);
}

void ReadWideStringFromStream(String& s, TStream& stream, int32_t nativeError) {
  int32_t bytes = 0;
  ReadBufferFromStream(&bytes, 4, stream, nativeError);
  s.clear();
  if (bytes == 0) return;
  const int64_t pos = stream.GetPosition();
  const int64_t left = stream.GetSize() - pos;
  // The stored length is checked against the rest of the stream before memory is reserved, so a
  // damaged length cannot cause a huge allocation. By then s is already empty.
  if (bytes < 0 || bytes > left) throw EVDBException(nativeError, GetVDBMessage(kMsgStreamRead), {pos, stream.GetSize(), bytes, 0});
  std::vector<char> raw(static_cast<size_t>(bytes));
  ReadBufferFromStream(raw.data(), bytes, stream, nativeError);
  // An odd length loses its last byte: 5 bytes give two units, though the stream has moved on by
  // 5.
  s.resize(static_cast<size_t>(bytes / 2));
  std::memcpy(s.data(), raw.data(), s.size() * 2);
}

void WriteBooleanToStream(bool b, TStream& stream, int32_t nativeError) {
  // True is stored as 255, but any nonzero byte reads back as true.
  const uint8_t v = b ? 255 : 0;
  WriteBufferToStream(&v, 1, stream, nativeError);
}

void ReadBooleanFromStream(bool& b, TStream& stream, int32_t nativeError) {
  uint8_t v = 0;
  ReadBufferFromStream(&v, 1, stream, nativeError);
  b = v != 0;
}

void SetStreamPosition(TStream& stream, int32_t nativeError, int64_t newPosition) {
  const int64_t before = stream.GetPosition();
  // Only the exact position counts as success; a failed file seek returns -1 and ends up here.
  if (stream.Seek(newPosition, soBeginning) != newPosition)
    throw EVDBException(nativeError, u"Cannot set stream position to %d. Position = %d, Size = %d",
                        {newPosition, before, stream.GetSize()});
}

namespace {
// Any kind of entry counts, directories included. stat follows symbolic links, so a link whose
// target is gone does not exist for this test.
bool PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}
}  // namespace

bool FileExistsAnsi(const char* name) { return name && PathExists(AnsiFileNameToPath(name)); }
bool FileExistsWide(const char16_t* name) { return name && PathExists(WideFileNameToPath(name)); }
// A non-null wide name decides alone, even when it is empty; the narrow name is then not tried.
bool FileExistsEither(const char* ansiName, const char16_t* wideName) {
  return wideName ? FileExistsWide(wideName) : FileExistsAnsi(ansiName);
}
// Here emptiness decides, so an empty wide name does fall back to the narrow one.
bool FileExistsEx(const AnsiString& ansiName, const String& wideName) {
  if (!wideName.empty()) return FileExistsWide(wideName.c_str());
  if (!ansiName.empty()) return FileExistsAnsi(ansiName.c_str());
  return false;
}

}  // namespace vdb
