// Temporary-file and temporary streams.
//
// TVDBTempFileStream: a stream over a private temporary file ("VDB" + up to four hexadecimal digits
// + ".tmp" in a per-user 0700 folder under the temporary directory, created exclusively with mode
// 0600) with a cache of one 32768-byte block. When encryption was in use at its creation, every
// block is enciphered on disk as one unit (Blowfish, chained mode acmCTS, through EncryptBuffer /
// DecryptBuffer) with a random 56-byte key that exists only in memory; each block is chained from
// its own initial vector, the block number enciphered under that key, so equal blocks do not look
// alike on disk. The file is deleted when the stream is destroyed; pending changes are not written
// then.
//
// TVDBTemporaryStream: a memory stream that moves to a TVDBTempFileStream the first time its size
// is set above MemoryLimit (default 1048576); it never moves back, and writes alone never move it.
//
// Both are used by one thread at a time. Errors: 11697 / 11698 from block reads / writes (Read and
// Write turn them into short results; SetSize passes them on), the file stream's errors on creation.
#pragma once

#include <memory>
#include <optional>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/cipher/VDBCrypto.h"

namespace vdb {

// Folder of the engine's temporary files: a per-user folder (mode 0700) under EngineTempDirectory
// (the system's temporary directory while that is empty), created when missing; one that is not a folder of this user with mode 0700 is refused.
std::string PrivateTempDirectory();
// Creates a new empty temporary file exclusively; returns its descriptor and sets fileName.
int MakeTempFile(String& fileName);

class TVDBTempFileStream : public TVDBStream {
 public:
  static constexpr int32_t kBlockSize = 32768;
  explicit TVDBTempFileStream(TVDBStream* source = nullptr);
  ~TVDBTempFileStream() override;

  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override { InternalSetSize(newSize); }
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

  const String& GetFileName() const { return FFileName; }
  bool GetEnciphered() const { return FEnciphered; }

 private:
  void LoadBlock(int64_t b);
  void FlushBlock(int64_t b);
  void FlushWriteCache();
  void InternalSetSize(int64_t n);
  void TurnBlock(int64_t b, uint8_t* data, int32_t size, bool encipher);

  std::unique_ptr<TVDBFileStream> FFileStream;
  String FFileName;
  uint8_t* FCachedBlock = nullptr;
  int64_t FCachedBlockNo = -1;
  int64_t FCachedBytes = 0;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FWriteCacheBlockNo = -1;
  bool FEnciphered = false;           // decided at creation from CryptoInUse, kept for life
  TVDBCryptoInfo FCryptoInfo;         // the blocks: Blowfish, acmCTS, random key, per-block IV
  TVDBCryptoInfo FVectorInfo;         // the same key in acmECB, turning block numbers into IVs
  uint8_t* FTempBlock = nullptr;
};

class TVDBTemporaryStream : public TVDBStream {
 public:
  TVDBTemporaryStream();
  ~TVDBTemporaryStream() override = default;

  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

  int32_t GetMemoryLimit() const { return FMemoryLimit; }
  void SetMemoryLimit(int32_t limit) { FMemoryLimit = limit; }
  TVDBMemoryStream* GetMemoryStream() { return FMemoryStream ? &*FMemoryStream : nullptr; }
  TVDBTempFileStream* GetFileStream() const { return FFileStream.get(); }
  const String& GetFileName() const { return FFileName; }
  bool GetInMemory() const { return FInMemory; }

 private:
  TStream& Inner() { return FInMemory ? static_cast<TStream&>(*FMemoryStream) : *FFileStream; }
  int32_t FMemoryLimit = 1048576;
  // Held in place while in memory: a stream costs one allocation less.
  std::optional<TVDBMemoryStream> FMemoryStream;
  std::unique_ptr<TVDBTempFileStream> FFileStream;
  String FFileName;
  bool FInMemory = true;
};

}  // namespace vdb
