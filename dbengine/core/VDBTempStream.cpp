/*
 * Keeps stream data in a private temporary file, enciphered if encryption is in use when the
 * stream is created, and provides a stream that starts in memory and moves to such a file when
 * SetSize passes its limit. Read and Write work on one cached plain block; LoadBlock and
 * FlushBlock carry it from and to the file, and TurnBlock ciphers it. The last block of a Write
 * stays in the cache, marked by FWriteCacheBlockNo, so Read, Write and InternalSetSize call
 * FlushWriteCache before anything replaces it. FSize decides over what length the last block is
 * deciphered, so size changes rewrite that block before updating it.
 */
#include "dbengine/core/VDBTempStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "platform/Bytes.h"
#include "platform/Exceptions.h"
#include "platform/Random.h"
#include "platform/Secure.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Catalogue texts (VDBConst.h).
constexpr int32_t kMsgStreamRead = 64154;
constexpr int32_t kMsgStreamWrite = 64155;
constexpr int32_t kMsgCannotCreateFile = 64130;
// Held as int64_t so that std::min accepts it together with sizes and positions.
constexpr int64_t BS = TVDBTempFileStream::kBlockSize;

}  // namespace

// Makes one directory per user id under the engine's or the system's temporary directory. A
// directory that already exists is accepted only if it passes the check below.
std::string PrivateTempDirectory() {
  const std::string base = EngineTempDirectory.empty() ? platform::TempDirectory() : platform::Utf16ToUtf8(EngineTempDirectory);
  const std::string dir = base + "/brelvane-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) platform::RaiseLastOSError("mkdir " + dir);
  struct stat st;
  // lstat does not follow a symbolic link, so a link fails the directory test. The owner must be
  // this user and no group or other bit may be set: mode 0755 & 077 leaves 055 and is refused.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    throw EVDBException(10104, GetVDBMessage(kMsgCannotCreateFile), {platform::Utf8ToUtf16(dir)});
  return dir;
}

// Creates the file and returns its open descriptor, which the caller then owns; fileName is set
// only on success.
int MakeTempFile(String& fileName) {
  const std::string dir = PrivateTempDirectory();
  const int32_t start = platform::SharedRandom(0xFFFF);
  for (int32_t i = 0; i < 0xFFFF; ++i) {
    // Starting at a random number, the loop tries each value from 1 to 0xFFFF once. With start
    // 65534 the first is 65535, and the next wraps to 1.
    const int32_t unique = (start + i) % 0xFFFF + 1;
    const String name = platform::Utf8ToUtf16(dir) + u"/VDB" + platform::IntToHex(static_cast<uint64_t>(unique), 1) + u".tmp";
    const std::string path = platform::Utf16ToUtf8(name);
    // O_EXCL makes the test for a free name and the creation one step, so two processes cannot
    // both get the same file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fileName = name;
      return fd;
    }
    // Only a taken name is worth another try; other errors end the search.
    if (errno != EEXIST) break;
  }
  throw EVDBException(10104, GetVDBMessage(kMsgCannotCreateFile), {platform::Utf8ToUtf16(dir) + u"/VDB????.tmp"});
}

// --- TVDBTempFileStream ---

TVDBTempFileStream::TVDBTempFileStream(TVDBStream* /*source*/) {
  const int fd = MakeTempFile(FFileName);
  FFileStream = std::make_unique<TVDBFileStream>(fd, FFileName);
  FBlockSize = static_cast<int32_t>(BS);
  FCachedBlock = static_cast<uint8_t*>(EngineMemoryManager->AllocMem(BS));
  // The choice is made once, here. Later steps follow FEnciphered, even if CryptoInUse changes
  // while the stream lives.
  if (CryptoInUse.load()) {
    FTempBlock = static_cast<uint8_t*>(EngineMemoryManager->AllocMem(BS));
    FCryptoInfo.CryptoAlgorithm = craBlowfish;
    FCryptoInfo.CryptoMode = acmCTS;
    FCryptoInfo.KeyInfo.KeySize = MaxCryptoKeySize;
    FillRandomBytes(FCryptoInfo.KeyInfo.Key.data(), MaxCryptoKeySize);
    FCryptoInfo.UseInitVector = true;
    FCryptoInfo.InitVectorSize = 8;  // one Blowfish block
    FVectorInfo.CryptoAlgorithm = craBlowfish;
    FVectorInfo.CryptoMode = acmECB;
    // Copied after the key is filled in, so that vectors and data are ciphered under the same
    // random key.
    FVectorInfo.KeyInfo = FCryptoInfo.KeyInfo;
    FEnciphered = true;
  }
}

// A block still waiting in the write cache is not flushed, since the file is deleted anyway. The
// key, the vector and the plain block are cleared before their memory is given up.
TVDBTempFileStream::~TVDBTempFileStream() {
  FFileStream.reset();
  ::unlink(platform::Utf16ToUtf8(FFileName).c_str());
  if (FEnciphered) {
    platform::WipeMemory(&FCryptoInfo.KeyInfo, sizeof(FCryptoInfo.KeyInfo));
    platform::WipeMemory(&FVectorInfo.KeyInfo, sizeof(FVectorInfo.KeyInfo));
    platform::WipeMemory(FCryptoInfo.InitVector.data(), FCryptoInfo.InitVector.size());
    std::memset(FTempBlock, 0, BS);
    void* temp = FTempBlock;
    EngineMemoryManager->FreeAndNilMem(temp);
    std::memset(FCachedBlock, 0, BS);
  }
  void* cache = FCachedBlock;
  EngineMemoryManager->FreeAndNilMem(cache);
}

// Turns one block in place. Every block is chained from its own initial vector: its number
// enciphered under the stream's key, so no two blocks of the file start from the same vector.
void TVDBTempFileStream::TurnBlock(int64_t b, uint8_t* data, int32_t size, bool encipher) {
  uint8_t* iv = FCryptoInfo.InitVector.data();
  // The vector is rebuilt on each call, because it depends on the block number. Data must be
  // deciphered over the same length it was enciphered with, which is why a resize rewrites a
  // partial last block.
  platform::PutLE64(iv, static_cast<uint64_t>(b));
  EncryptBuffer(FVectorInfo, iv, FCryptoInfo.InitVectorSize);
  if (encipher)
    EncryptBuffer(FCryptoInfo, data, size);
  else
    DecryptBuffer(FCryptoInfo, data, size);
}

// Replaces the cached block with block b in plain form. The caller must have flushed a waiting
// write first, or it would be lost.
void TVDBTempFileStream::LoadBlock(int64_t b) {
  const int64_t at = b * BS;
  FFileStream->SetPosition(at);
  if (at >= FSize) {
    std::memset(FCachedBlock, 0, BS);
    FCachedBytes = 0;
  } else {
    const int32_t n = static_cast<int32_t>(std::min(BS, FSize - at));
    const int32_t got = FFileStream->Read(FCachedBlock, n);
    if (got != n) {
      // The buffer may be partly overwritten by now, so it must no longer pass for the block it
      // held.
      FCachedBlockNo = -1;
      throw EVDBException(11697, GetVDBMessage(kMsgStreamRead), {FPosition, FSize, BS, got});
    }
    FCachedBytes = n;
    if (FEnciphered) TurnBlock(b, FCachedBlock, n, false);
    // Zeros behind the valid bytes let the block grow later without showing remains of the block
    // cached before.
    std::memset(FCachedBlock + n, 0, static_cast<size_t>(BS - n));
  }
  FCachedBlockNo = b;
}

// Writes the first FCachedBytes bytes of the cache, which must hold block b. Enciphering works on
// a copy in FTempBlock, so the cache stays plain and readable.
void TVDBTempFileStream::FlushBlock(int64_t b) {
  FFileStream->SetPosition(b * BS);
  if (FCachedBytes <= 0) return;
  const int32_t n = static_cast<int32_t>(FCachedBytes);
  const uint8_t* from = FCachedBlock;
  if (FEnciphered) {
    std::memcpy(FTempBlock, FCachedBlock, static_cast<size_t>(n));
    TurnBlock(b, FTempBlock, n, true);
    from = FTempBlock;
  }
  const int32_t put = FFileStream->Write(from, n);
  if (put != n) throw EVDBException(11698, GetVDBMessage(kMsgStreamWrite), {FPosition, FSize, BS, put});
}

void TVDBTempFileStream::FlushWriteCache() {
  if (FWriteCacheBlockNo >= 0) {
    const int64_t b = FWriteCacheBlockNo;
    FWriteCacheBlockNo = -1;
    FlushBlock(b);
  }
}

// Copies block by block: 10 bytes wanted at offset BS - 4 come as 4 from this block and 6 from the
// next. An engine error ends the loop and shows up as a short count.
int32_t TVDBTempFileStream::Read(void* buffer, int32_t count) {
  int32_t done = 0;
  try {
    FlushWriteCache();
    while (done < count && FPosition >= 0 && FPosition < FSize) {
      const int64_t b = FPosition / BS, offset = FPosition % BS;
      const int64_t n = std::min({BS - offset, int64_t(count - done), FSize - FPosition});
      if (b != FCachedBlockNo) LoadBlock(b);
      std::memcpy(static_cast<char*>(buffer) + done, FCachedBlock + offset, static_cast<size_t>(n));
      done += static_cast<int32_t>(n);
      FPosition += n;
    }
  } catch (const EVDBException&) {
    return done;
  }
  return done;
}

int32_t TVDBTempFileStream::Write(const void* buffer, int32_t count) {
  // The last test keeps FPosition + count from overflowing.
  if (count <= 0 || FPosition < 0 || FPosition > INT64_MAX - count) return 0;
  int32_t done = 0;
  try {
    FlushWriteCache();
    const int64_t end = FPosition + count;
    // Growing first turns any gap between the old end and the position into zeros, and lets
    // LoadBlock see a size that covers the block.
    if (end > FSize) InternalSetSize(end);
    while (done < count) {
      const int64_t b = FPosition / BS, offset = FPosition % BS;
      const int64_t n = std::min(BS - offset, end - FPosition);
      // A partly written block is loaded first to keep its other bytes. A whole one is overwritten
      // completely, so reading it would be wasted.
      if (n < BS) {
        if (b != FCachedBlockNo) LoadBlock(b);
      } else {
        FCachedBlockNo = b;
        FCachedBytes = 0;
      }
      std::memcpy(FCachedBlock + offset, static_cast<const char*>(buffer) + done, static_cast<size_t>(n));
      FCachedBytes = std::max(FCachedBytes, offset + n);
      done += static_cast<int32_t>(n);
      FPosition += n;
      // The cache holds one block, so it must be written before the loop goes on to the next. The
      // last one is only marked, for a later call to flush.
      if (done < count)
        FlushBlock(b);
      else
        FWriteCacheBlockNo = b;
    }
  } catch (const EVDBException&) {
    return done;
  }
  return done;
}

// Positions below 0 or past the end are accepted, and an unknown origin changes nothing. Neither
// the file nor the cache is touched here.
int64_t TVDBTempFileStream::Seek(int64_t offset, int origin) {
  switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = FSize + offset; break;
    default: break;
  }
  return FPosition;
}

void TVDBTempFileStream::InternalSetSize(int64_t n) {
  FlushWriteCache();
  if (n < 0) n = 0;
  if (n == FSize) return;
  if (!FEnciphered) {
    FFileStream->SetSize(n);
    FSize = FFileStream->GetSize();
  } else if (n > FSize) {
    // New bytes are zeros: re-encipher the old last block over its new length, then add zero blocks.
    for (int64_t b = FSize / BS; b <= (n - 1) / BS; ++b) {
      // From BS + 100 to 3 * BS + 1 bytes, block 1 is loaded with its 100 bytes and rewritten
      // full, block 2 is a full zero block and block 3 holds 1 byte. FSize keeps the old value
      // until the loop ends, since LoadBlock needs it to decipher block 1.
      if (b * BS < FSize) {
        if (b != FCachedBlockNo) LoadBlock(b);
      } else {
        std::memset(FCachedBlock, 0, BS);
        FCachedBlockNo = b;
      }
      FCachedBytes = std::min(BS, n - b * BS);
      FlushBlock(b);
    }
    FSize = n;
  } else {
    // A cut on a block boundary leaves whole blocks that stay valid. Otherwise the last kept block
    // is enciphered again over its shorter length: for 2 * BS + 10 that is block 2 with 10 bytes.
    // This must happen while FSize still has the old value.
    if (n % BS != 0) {
      const int64_t b = (n - 1) / BS;
      if (b != FCachedBlockNo) LoadBlock(b);
      FCachedBytes = n % BS;
      std::memset(FCachedBlock + FCachedBytes, 0, static_cast<size_t>(BS - FCachedBytes));
      FlushBlock(b);
    }
    FFileStream->SetSize(n);
    FSize = n;
  }
  // The cache never shows bytes beyond the size: a block past it is forgotten, a cut block zeroed.
  if (FCachedBlockNo >= 0) {
    const int64_t at = FCachedBlockNo * BS;
    if (at >= FSize) {
      FCachedBlockNo = -1;
      FCachedBytes = 0;
    } else if (at + BS > FSize) {
      const int64_t valid = FSize - at;
      std::memset(FCachedBlock + valid, 0, static_cast<size_t>(BS - valid));
      // The minimum never raises the count, so a growing stream does not claim more cached bytes
      // than were loaded or written.
      FCachedBytes = std::min(FCachedBytes, valid);
    }
  }
}

// --- TVDBTemporaryStream ---

TVDBTemporaryStream::TVDBTemporaryStream() {
  FMemoryStream.emplace();
  FBlockSize = static_cast<int32_t>(BS);
}

int64_t TVDBTemporaryStream::GetSize() { return Inner().GetSize(); }
int32_t TVDBTemporaryStream::Read(void* buffer, int32_t count) { return Inner().Read(buffer, count); }
int32_t TVDBTemporaryStream::Write(const void* buffer, int32_t count) { return Inner().Write(buffer, count); }
int64_t TVDBTemporaryStream::Seek(int64_t offset, int origin) { return Inner().Seek(offset, origin); }

// Moves the contents to a file once the size asked for exceeds the limit; a later smaller size
// does not bring them back to memory.
void TVDBTemporaryStream::SetSize(int64_t newSize) {
  if (FInMemory && newSize > FMemoryLimit) {
    auto file = std::make_unique<TVDBTempFileStream>(this);
    const int64_t pos = FMemoryStream->GetPosition();
    FMemoryStream->SaveToStream(*file);
    // SaveToStream restores both positions, which leaves the new file at 0, so the old position is
    // carried over by hand.
    file->SetPosition(pos);
    FFileName = file->GetFileName();
    FFileStream = std::move(file);
    FMemoryStream.reset();
    // The switch comes last: if creating or filling the file throws, the memory stream is still
    // there and in use.
    FInMemory = false;
  }
  Inner().SetSize(newSize);
  // After a cut the position is pulled back to the new end.
  if (Inner().GetPosition() > Inner().GetSize()) Inner().SetPosition(Inner().GetSize());
}

}  // namespace vdb
