// Byte streams shared by every folder: TStream (the interface the engine's streams and the cipher
// layer work on), a stream over a file it opens, and a self-wiping memory stream.
//
// Read and Write move up to count bytes and return how many moved; ReadBuffer and WriteBuffer want
// exactly count bytes or raise EStreamError. A stream belongs to one thread at a time.
//
// TFileStream owns its descriptor (opened with O_CLOEXEC). Opening raises EFOpenError
// 'Cannot open file "name". reason' or EFCreateError 'Cannot create file "name". reason'; a failure
// of the system while reading, writing, seeking or sizing raises EOSError, so an I/O error is never
// mistaken for the end of the file.
#pragma once

#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/Secure.h"
#include "platform/Types.h"

namespace platform {

BRV_DECLARE_EXCEPTION(EFOpenError, EStreamError);
BRV_DECLARE_EXCEPTION(EFCreateError, EStreamError);

enum TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize) = 0;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, int origin) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
  // Exactly count bytes or platform::EStreamError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
};

class TFileStream : public TStream {
 public:
  enum TOpenMode {
    fmOpenRead,       // an existing file, read only
    fmOpenReadWrite,  // an existing file, read and write
    fmOpenOrCreate,   // read and write; a missing file is created with mode 0600, an existing one kept as is
  };
  TFileStream(const String& fileName, TOpenMode mode);
  // Takes over an open descriptor (opened by the caller, say with openat and O_NOFOLLOW).
  TFileStream(int handle, const String& fileName) : FHandle(handle), FFileName(fileName) {}
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

  const String& FileName() const { return FFileName; }
  // The open descriptor (owned by the stream).
  int Handle() const { return FHandle; }
  // True when both streams are open on the same file (device and inode).
  bool SameFileAs(const TFileStream& other) const;

 private:
  int FHandle = -1;
  String FFileName;
};

// A stream over a self-wiping buffer that grows as it is written; for keys and plain text.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(SecureBytes data) : FData(std::move(data)) {}

  int64_t GetSize() override { return int64_t(FData.size()); }
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

  const SecureBytes& Data() const { return FData; }

 private:
  SecureBytes FData;
  int64_t FPosition = 0;
};

}  // namespace platform
