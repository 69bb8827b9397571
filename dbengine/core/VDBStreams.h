// Engine streams over TStream (platform/Stream.h, the byte-stream interface every engine stream and
// helper works on): TVDBStream (adds a lock, a copy block size, progress with abort and a modified
// flag), the memory stream over one engine memory block, the file stream, and the helpers that read
// and write fixed pieces of the engine's file formats with precise errors.
//
// Ownership: a memory stream owns its block from creation or SetBuffer until it is destroyed or sized
// to 0; a file stream owns its descriptor. A stream is used by one thread at a time; callers that
// share one bracket their use with Lock()/Unlock(). Errors are vdb::EVDBException with the native
// codes given below (file size changes that the system refuses raise platform::EOSError).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "dbengine/core/VDBExcept.h"
#include "platform/Stream.h"
#include "platform/Types.h"

namespace vdb {

using platform::AnsiString;
using platform::String;

// The byte-stream interface lives in platform so that the cipher layer can share it.
using platform::soBeginning;
using platform::soCurrent;
using platform::soEnd;
using platform::TSeekOrigin;
using platform::TStream;

using TVDBProgressEvent = std::function<void(void* sender, double percentDone, bool& abort)>;

class TVDBStream : public TStream {
 public:
  static constexpr int32_t kDefaultBlockSize = 102400;
  TVDBStream() = default;

  virtual void Lock() { FThreadSync.lock(); }
  virtual void Unlock() { FThreadSync.unlock(); }

  int32_t GetBlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t size) { FBlockSize = size; }
  bool GetModified() const { return FModified; }
  void SetModified(bool m) { FModified = m; }
  TVDBProgressEvent OnProgress;

  // Copies the whole stream into dest at dest's position (10418 block size 0, 10146 read, 10147
  // write). Both positions are restored, also after an error.
  void SaveToStream(TStream& dest);
  void LoadFromStream(TStream& source);
  // Replaces the contents with streamSize bytes of source from fromPosition (10419, 10148, 10149).
  void LoadFromStreamWithPosition(TStream& source, int64_t fromPosition, int64_t streamSize);
  void LoadFromFile(const AnsiString& fileName);
  void SaveToFile(const AnsiString& fileName);
  void Reset();

 protected:
  void DoProgress(double percentDone);
  int32_t FBlockSize = kDefaultBlockSize;

 private:
  std::recursive_mutex FThreadSync;
  bool FModified = false;
  bool FAbort = false;
};

// A stream over one engine memory block (VDBMemory.h), growing by the memory manager's steps.
// New bytes of a growth read as zeros. While encryption is in use, buffers are zero-filled before
// they are released or moved.
class TVDBMemoryStream : public TVDBStream {
 public:
  // Takes buffer over (an engine memory block); bufferSize < 0 means the block's own size.
  explicit TVDBMemoryStream(char* buffer = nullptr, int32_t bufferSize = -1);
  ~TVDBMemoryStream() override;

  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override { InternalSetSize(newSize); }
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

  // Takes another block over without releasing the current one (the caller owns what it replaces).
  void SetBuffer(char* buffer, int32_t bufferSize);
  void SetApproximateSize(int32_t newSize);

  char* GetBuffer() const { return FBuffer; }
  int64_t GetBufferSize() const { return FBufferSize; }
  int64_t GetStreamSize() const { return FSize; }
  int64_t GetReallocDelta() const { return FReallocDelta; }
  int32_t GetFastReallocCount() const { return FFastReallocCount; }

 private:
  // New bytes read as zeros unless clearNew is false (a write that covers them at once).
  void InternalSetSize(int64_t n, bool clearNew = true);
  void Reallocate(int64_t newBufferSize);

  char* FBuffer = nullptr;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FBufferSize = 0;
  int32_t FFastReallocCount = 0;
  int64_t FReallocDelta = 0;
  bool FDeltaSet = false;
};

// Mode words of TVDBFileStream.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

// A stream over a file. fmCreate creates or replaces the file; otherwise bits 0..1 give the access
// and bits 4..7 the sharing. Failure raises 10104 "Cannot create file. FileName = %s" or 10105
// "Cannot open file. FileName = %s, Mode = %d". The 8-bit name is Windows-1252 text.
class TVDBFileStream : public TVDBStream {
 public:
  TVDBFileStream(const AnsiString& fileName, uint16_t mode);
  TVDBFileStream(const String& fileName, uint16_t mode);
  // Takes over a descriptor opened by the caller (name for messages only).
  TVDBFileStream(int handle, const String& fileName);
  ~TVDBFileStream() override;

  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  // Writes zeros over the whole file; the position ends at its end.
  void ZeroFill();

  int GetHandle() const { return FHandle; }
  const AnsiString& GetFileName() const { return FFileName; }
  const String& GetUnicodeFileName() const { return FUnicodeFileName; }
  uint16_t GetMode() const { return FMode; }

 private:
  void Open(const std::string& utf8Path, const String& nameForMessage, bool wide);

  int FHandle = -1;
  AnsiString FFileName;
  String FUnicodeFileName;
  uint16_t FMode = 0;
  uint32_t FAttrFlags = 0;
};

// Helpers: each raises EVDBException(nativeError, ...) when fewer bytes move than asked.
void WriteBufferToStream(const void* buffer, int32_t count, TStream& stream, int32_t nativeError);
void ReadBufferFromStream(void* buffer, int32_t count, TStream& stream, int32_t nativeError);
// Int32 byte count (2 per character), then the UTF-16LE characters.
void WriteWideStringToStream(const String& s, TStream& stream, int32_t nativeError);
// A negative count, or one larger than the bytes left in the stream, raises nativeError with the
// read message before anything is allocated; an odd count reads all its bytes, the last one unused.
void ReadWideStringFromStream(String& s, TStream& stream, int32_t nativeError);
void WriteBooleanToStream(bool b, TStream& stream, int32_t nativeError);
void ReadBooleanFromStream(bool& b, TStream& stream, int32_t nativeError);
void SetStreamPosition(TStream& stream, int32_t nativeError, int64_t newPosition);

bool FileExistsAnsi(const char* name);
bool FileExistsWide(const char16_t* name);
bool FileExistsEither(const char* ansiName, const char16_t* wideName);
bool FileExistsEx(const AnsiString& ansiName, const String& wideName);

// UTF-8 path of an 8-bit (Windows-1252) or wide file name.
std::string AnsiFileNameToPath(const AnsiString& name);
std::string WideFileNameToPath(const String& name);

}  // namespace vdb
