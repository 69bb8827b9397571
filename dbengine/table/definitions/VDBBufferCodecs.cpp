/*
 * Compresses, encrypts and checks single memory blocks, and codes whole streams chunk by chunk.
 * The buffer routines check their parameters first; the decoding one then picks one of three
 * decoders, by whether compression, encryption or both are on. The order of steps is fixed:
 * writing compresses, takes the CRC and then encrypts, and reading undoes these steps from the
 * last to the first. Stream blocks carry sizes instead of a CRC, and only with compression.
 * EngineBlock owns the engine memory in use until a routine takes it for its caller, so an
 * exception on the way still releases it.
 */
#include "dbengine/table/definitions/VDBBufferCodecs.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/cipher/VDBCSUtil.h"
#include "platform/Bytes.h"

namespace vdb {

namespace {

using Alg = TVDBCompressionAlgorithm;

// Catalogue texts (VDBConst.h).
constexpr int32_t kMsgInvalidCompressionAlgorithm = 64026;
constexpr int32_t kMsgInvalidCompressionMode = 64027;
constexpr int32_t kMsgInvalidCryptoAlgorithm = 64028;
constexpr int32_t kMsgInvalidCryptoMode = 64029;
constexpr int32_t kMsgCompressFailed = 64153;
constexpr int32_t kMsgStreamRead = 64154;
constexpr int32_t kMsgDecompressFailed = 64156;
constexpr int32_t kMsgZeroBlockSize = 64197;

constexpr int32_t kCompressFailed = 10085;
constexpr int32_t kStreamHeaderSize = 8;

// An engine memory block released on scope exit unless taken; wiped first when it held plain data
// while encryption is in use.
class EngineBlock {
 public:
  explicit EngineBlock(int32_t size, bool wipe)
      : p_(static_cast<uint8_t*>(EngineMemoryManager->GetMem(size))), size_(size), wipe_(wipe) {}
  ~EngineBlock() { Release(); }
  EngineBlock(const EngineBlock&) = delete;
  EngineBlock& operator=(const EngineBlock&) = delete;

  uint8_t* get() const { return p_; }
  // Gives the block away unwiped. p_ is null afterwards, so the destructor has nothing left to
  // release.
  uint8_t* Take() { return std::exchange(p_, nullptr); }
  // Wipes before the free, since the block may not be touched once the manager has it back. p_ is
  // cleared as well, so a second call, such as the destructor's after an explicit Release, returns
  // at once.
  void Release() {
    if (!p_) return;
    if (wipe_) WipeBuffer(p_, size_);
    void* block = p_;
    p_ = nullptr;
    EngineMemoryManager->FreeAndNilMem(block);
  }

 private:
  uint8_t* p_;
  int32_t size_;
  bool wipe_;
};

bool Encrypted(const TVDBCryptoInfo& info) { return info.CryptoAlgorithm != craNone; }
bool Compressed(Alg algorithm) { return algorithm != Alg::acaNone; }

// The parameter checks of the buffer routines; codeBase is 12246 compressing, 12250 decompressing.
void CheckParams(const TVDBCryptoInfo& info, Alg algorithm, uint8_t mode, int32_t codeBase) {
  // The first check that fails decides the code: algorithm, compression mode, crypto algorithm and
  // crypto mode give codeBase + 0 to + 3. Mode 10 while compressing thus raises 12246 + 1 = 12247.
  const int algorithmNo = static_cast<uint8_t>(algorithm);
  if (algorithmNo >= 4) RaiseVDBError(codeBase, kMsgInvalidCompressionAlgorithm, {algorithmNo});
  if (mode > 9) RaiseVDBError(codeBase + 1, kMsgInvalidCompressionMode, {int{mode}});
  if (info.CryptoAlgorithm >= 13) RaiseVDBError(codeBase + 2, kMsgInvalidCryptoAlgorithm, {int{info.CryptoAlgorithm}});
  if (info.CryptoMode >= 9) RaiseVDBError(codeBase + 3, kMsgInvalidCryptoMode, {int{info.CryptoMode}});
}

// Leaves the caller with nullptr and 0, so that a later false result cannot leave a pointer to
// freed memory behind. A null buffer is accepted.
void FreeCallerBuffer(void*& buffer, int32_t& size) {
  if (buffer) EngineMemoryManager->FreeAndNilMem(buffer);
  buffer = nullptr;
  size = 0;
}

// Decompresses `size` bytes expected to yield exactly `expected` bytes. The decompressor's output
// grows with what the data really produces, so the announced size alone allocates nothing.
bool DecompressExact(Alg algorithm, const uint8_t* data, int32_t size, int32_t expected, platform::Bytes& out) {
  // Sizes arrive as u32 cast to int32_t, so a recorded 0xFFFFFFFF is -1 here and is refused
  // together with 0.
  if (size < 1 || expected < 1) return false;
  int32_t outSize = expected;
  return DecompressBuffer(algorithm, data, size, outSize, out) && outSize == expected &&
         out.size() == static_cast<size_t>(expected);
}

// The decompressed bytes as a new engine block for the caller.
void HandOver(const platform::Bytes& plain, bool wipe, int32_t& size, void*& buffer) {
  // The copy is needed because the caller releases its buffer through EngineMemoryManager, which
  // cannot free a vector's memory.
  const auto n = static_cast<int32_t>(plain.size());
  EngineBlock block(n, wipe);
  std::memcpy(block.get(), plain.data(), plain.size());
  buffer = block.Take();
  size = n;
}

void WipeBytes(platform::Bytes& b) {
  if (!b.empty()) WipeBuffer(b.data(), static_cast<ptrdiff_t>(b.size()));
}

// Compression and encryption: the stored CRC, then the plain part (size, compressed bytes)
// encrypted. The caller's block is freed once copied.
bool DecodeCompressedEncrypted(const TVDBCryptoInfo& info, Alg algorithm, int32_t& size, void*& buffer) {
  // The least valid input is 9 bytes: 4 of CRC, 4 of uncompressed size and 1 compressed byte.
  if (size < 9) return false;
  const auto* in = static_cast<const uint8_t*>(buffer);
  const uint32_t storedCrc = platform::GetLE32(in);
  const int32_t partSize = size - 4;
  EngineBlock part(partSize, true);
  std::memcpy(part.get(), in + 4, static_cast<size_t>(partSize));
  // From here on the caller's block is gone, so each later failure leaves buffer null and size 0.
  FreeCallerBuffer(buffer, size);
  DecryptBuffer(info, part.get(), partSize);
  // The CRC was taken before encryption, so it can be compared only after decrypting. The recorded
  // size below is read only once it matches.
  if (CalcCRC32(0, part.get(), partSize) != storedCrc) return false;
  const auto expected = static_cast<int32_t>(platform::GetLE32(part.get()));
  platform::Bytes plain;
  bool ok = DecompressExact(algorithm, part.get() + 4, partSize - 4, expected, plain);
  if (ok) HandOver(plain, true, size, buffer);
  // The vector held plain data, complete or partial, so it is wiped whether or not decompression
  // succeeded.
  WipeBytes(plain);
  return ok;
}

// Compression only: the uncompressed size, then the compressed bytes.
bool DecodeCompressed(Alg algorithm, int32_t& size, void*& buffer) {
  // Four bytes of size and at least one compressed byte.
  if (size < 5) return false;
  const auto* in = static_cast<const uint8_t*>(buffer);
  const auto expected = static_cast<int32_t>(platform::GetLE32(in));
  platform::Bytes plain;
  const bool ok = DecompressExact(algorithm, in + 4, size - 4, expected, plain);
  // Freed only now, because `in` points into this block, and before HandOver, which stores the new
  // block in the same two variables.
  FreeCallerBuffer(buffer, size);
  if (ok) HandOver(plain, CryptoInUse, size, buffer);
  return ok;
}

// Encryption only: the stored CRC, then the input encrypted. The caller's block stays as it was
// unless the check passes.
bool DecodeEncrypted(const TVDBCryptoInfo& info, int32_t& size, void*& buffer) {
  if (size <= 4) return false;
  const auto* in = static_cast<const uint8_t*>(buffer);
  const int32_t plainSize = size - 4;
  // Decryption works in place, so it runs on a copy; that is what keeps the caller's block intact
  // when the CRC does not match. The copy is then wiped on release.
  EngineBlock plain(plainSize, true);
  std::memcpy(plain.get(), in + 4, static_cast<size_t>(plainSize));
  DecryptBuffer(info, plain.get(), plainSize);
  if (CalcCRC32(0, plain.get(), plainSize) != platform::GetLE32(in)) return false;
  // The stored CRC has been read through `in` by now, so the old block can go and the decrypted
  // copy take its place.
  FreeCallerBuffer(buffer, size);
  buffer = plain.Take();
  size = plainSize;
  return true;
}

void Report(const TVDBProgressEvent& progress, TStream& sender, double percent, bool& abort) {
  if (progress) progress(&sender, percent, abort);
}

// An empty source counts as finished, which also avoids a division by zero. At position 102400 of
// 250000 the result is 40.96.
double PercentDone(TStream& source) {
  const int64_t total = source.GetSize();
  return total > 0 ? static_cast<double>(source.GetPosition()) / static_cast<double>(total) * 100.0 : 100.0;
}

// A block size of 0 would make each chunk 0 bytes long and the loops would not advance; it would
// also give std::clamp an upper bound below its lower bound of 1.
void CheckBlockSize(int32_t blockSize, int32_t nativeCode) {
  if (blockSize < 1) RaiseVDBError(nativeCode, kMsgZeroBlockSize);
}

}  // namespace

// ---- buffers -----------------------------------------------------------------------------------

void CompressAndEncryptBuffer(const TVDBCryptoInfo& cryptoInfo, TVDBCompressionAlgorithm compressionAlgorithm,
                              uint8_t compressionMode, int32_t& outSize, void*& outBuffer, int32_t inSize,
                              void* inBuffer) {
  CheckParams(cryptoInfo, compressionAlgorithm, compressionMode, 12246);
  const bool compress = Compressed(compressionAlgorithm);
  const bool encrypt = Encrypted(cryptoInfo);
  // The caller gets its own block back here, so it must compare the two pointers before freeing
  // both. In the other cases the input block stays the caller's too, and is not freed by this
  // routine.
  if ((!compress && !encrypt) || inSize <= 0 || !inBuffer) {
    outBuffer = inBuffer;
    outSize = inSize;
    return;
  }
  const auto* in = static_cast<const uint8_t*>(inBuffer);
  if (compress) {
    platform::Bytes packed;
    if (!CompressBuffer(compressionAlgorithm, compressionMode, in, inSize, packed) ||
        packed.size() > static_cast<size_t>(INT32_MAX - 8))
      RaiseVDBError(kCompressFailed, kMsgCompressFailed,
                    {static_cast<int>(compressionAlgorithm), int{compressionMode}, inSize,
                     static_cast<int64_t>(packed.size())});
    const auto packedSize = static_cast<int32_t>(packed.size());
    // With encryption the CRC takes bytes 0 to 3 and the size bytes 4 to 7; without it the size
    // takes bytes 0 to 3. In both cases the size sits at lead - 4 and the data at lead. The limit
    // of INT32_MAX - 8 above keeps packedSize + lead within int32_t.
    const int32_t lead = encrypt ? 8 : 4;
    EngineBlock out(packedSize + lead, false);
    uint8_t* o = out.get();
    platform::PutLE32(o + lead - 4, static_cast<uint32_t>(inSize));
    std::memcpy(o + lead, packed.data(), packed.size());
    if (encrypt) {
      // The CRC covers the size field and the compressed bytes, hence packedSize + 4. It must be
      // taken before EncryptBuffer overwrites that range in place.
      platform::PutLE32(o, CalcCRC32(0, o + 4, packedSize + 4));
      EncryptBuffer(cryptoInfo, o + 4, packedSize + 4);
    }
    outBuffer = out.Take();
    outSize = packedSize + lead;
    return;
  }
  // The output is 4 bytes longer than the input, and that sum must still fit in int32_t.
  if (inSize > INT32_MAX - 4)
    RaiseVDBError(kCompressFailed, kMsgCompressFailed, {0, int{compressionMode}, inSize, int64_t{inSize} + 4});
  EngineBlock out(inSize + 4, false);
  uint8_t* o = out.get();
  std::memcpy(o + 4, in, static_cast<size_t>(inSize));
  platform::PutLE32(o, CalcCRC32(0, o + 4, inSize));
  EncryptBuffer(cryptoInfo, o + 4, inSize);
  outBuffer = out.Take();
  outSize = inSize + 4;
}

bool DecryptAndDecompressBuffer(const TVDBCryptoInfo& cryptoInfo, TVDBCompressionAlgorithm compressionAlgorithm,
                                uint8_t compressionMode, int32_t& size, void*& buffer) {
  // These checks lie outside the try block below, so invalid parameters reach the caller as
  // exceptions and not as false. The compression mode is only range-checked here; the decoders do
  // not take it.
  CheckParams(cryptoInfo, compressionAlgorithm, compressionMode, 12250);
  // A block with size 0 is still the caller's memory and is released, so empty input ends as
  // nullptr and 0.
  if (size <= 0 || !buffer) {
    FreeCallerBuffer(buffer, size);
    return true;
  }
  const bool compress = Compressed(compressionAlgorithm);
  const bool encrypt = Encrypted(cryptoInfo);
  if (!compress && !encrypt) return true;
  // A failure of the cipher or the decompressor is a failed check like any other.
  try {
    if (compress && encrypt) return DecodeCompressedEncrypted(cryptoInfo, compressionAlgorithm, size, buffer);
    if (compress) return DecodeCompressed(compressionAlgorithm, size, buffer);
    return DecodeEncrypted(cryptoInfo, size, buffer);
  } catch (const platform::Exception&) {
    return false;
  }
}

// ---- streams -----------------------------------------------------------------------------------

void CompressAndEncryptStream(const TVDBCryptoInfo& cryptoInfo, TVDBCompressionAlgorithm compressionAlgorithm,
                              uint8_t compressionMode, const TVDBProgressEvent& progress, TStream& dest,
                              TVDBStream& source, int32_t blockSize) {
  // Set before the branch below, so that the plain copy, which the stream does itself, has the
  // block size and the progress event too.
  source.SetBlockSize(blockSize);
  source.OnProgress = progress;
  const bool compress = Compressed(compressionAlgorithm);
  const bool encrypt = Encrypted(cryptoInfo);
  if (!compress && !encrypt) {
    source.SaveToStream(dest);
    return;
  }
  CheckBlockSize(blockSize, 11360);
  bool abort = false;
  // The callback may set abort already at 0 percent; the loop is then skipped and nothing is
  // written.
  Report(progress, source, 0, abort);
  const int64_t total = source.GetSize();
  // No larger than the source needs and never 0: with a block size of 102400, a source of 250000
  // bytes gets 102400, one of 100 bytes gets 100, and an empty one gets 1.
  EngineBlock chunk(static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(blockSize, total), 1, blockSize)),
                    CryptoInUse);
  platform::Bytes packed;
  while (!abort && source.GetPosition() < total) {
    // The last chunk is what remains: 250000 bytes in blocks of 102400 give 102400, 102400 and
    // 45200.
    const auto n = static_cast<int32_t>(std::min<int64_t>(blockSize, total - source.GetPosition()));
    ReadBufferFromStream(chunk.get(), n, source, 11360);
    if (compress) {
      if (!CompressBuffer(compressionAlgorithm, compressionMode, chunk.get(), n, packed))
        RaiseVDBError(11363, kMsgCompressFailed,
                      {static_cast<int>(compressionAlgorithm), int{compressionMode}, n,
                       static_cast<int64_t>(packed.size())});
      const auto packedSize = static_cast<int32_t>(packed.size());
      // Only the compressed bytes are encrypted. The header stays plain, because the reader needs
      // the compressed size before it can read and decrypt the block.
      if (encrypt) EncryptBuffer(cryptoInfo, packed.data(), packedSize);
      uint8_t header[kStreamHeaderSize];
      platform::PutLE32(header, static_cast<uint32_t>(packedSize));
      platform::PutLE32(header + 4, static_cast<uint32_t>(n));
      WriteBufferToStream(header, kStreamHeaderSize, dest, 11362);
      WriteBufferToStream(packed.data(), packedSize, dest, 11363);
    } else {
      // Nothing records the chunk's length, so the reader must use the same block size to decrypt
      // over the same boundaries.
      EncryptBuffer(cryptoInfo, chunk.get(), n);
      WriteBufferToStream(chunk.get(), n, dest, 11361);
    }
    Report(progress, source, PercentDone(source), abort);
  }
  // The last chunk has already reported 100, so a run to the end reports it twice; an empty source
  // reports 0 and then 100.
  if (!abort) Report(progress, source, 100, abort);
}

void DecryptAndDecompressStream(const TVDBCryptoInfo& cryptoInfo, TVDBCompressionAlgorithm compressionAlgorithm,
                                uint8_t compressionMode, const TVDBProgressEvent& progress, TVDBStream& dest,
                                TStream& source, int32_t blockSize) {
  (void)compressionMode;  // the compressed data names its own parameters
  dest.SetBlockSize(blockSize);
  dest.OnProgress = progress;
  const bool compress = Compressed(compressionAlgorithm);
  const bool encrypt = Encrypted(cryptoInfo);
  if (!compress && !encrypt) {
    const int64_t from = source.GetPosition();
    dest.LoadFromStreamWithPosition(source, from, source.GetSize() - from);
    return;
  }
  // Compressed blocks bring their own sizes, so the block size matters only for streams that are
  // just encrypted.
  if (!compress) CheckBlockSize(blockSize, 11364);
  bool abort = false;
  Report(progress, source, 0, abort);
  const int64_t total = source.GetSize();
  if (compress) {
    platform::Bytes plain;
    while (!abort && source.GetPosition() < total) {
      uint8_t header[kStreamHeaderSize];
      ReadBufferFromStream(header, kStreamHeaderSize, source, 11366);
      const auto packedSize = static_cast<int32_t>(platform::GetLE32(header));
      const auto chunkSize = static_cast<int32_t>(platform::GetLE32(header + 4));
      // The announced size must be there before a buffer is made for it.
      const int64_t position = source.GetPosition();
      const int64_t left = total - position;
      // A size above INT32_MAX turns negative in the cast and is caught by the first test; the
      // second stops a block that runs past the end of the source.
      if (packedSize < 1 || packedSize > left)
        RaiseVDBError(11367, kMsgStreamRead, {position, total, packedSize, std::max<int64_t>(left, 0)});
      EngineBlock packed(packedSize, false);
      ReadBufferFromStream(packed.get(), packedSize, source, 11367);
      if (encrypt) DecryptBuffer(cryptoInfo, packed.get(), packedSize);
      // Also refuses a recorded chunk size of 0 or below. WriteBufferToStream can then rely on
      // plain holding exactly chunkSize bytes.
      if (!DecompressExact(compressionAlgorithm, packed.get(), packedSize, chunkSize, plain))
        RaiseVDBError(11368, kMsgDecompressFailed, {static_cast<int>(compressionAlgorithm), packedSize, chunkSize});
      WriteBufferToStream(plain.data(), chunkSize, dest, 11368);
      if (CryptoInUse) WipeBytes(plain);
      Report(progress, source, PercentDone(source), abort);
    }
  } else {
    EngineBlock chunk(static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(blockSize, total), 1, blockSize)),
                      true);
    // Cuts the source at the same places as the writer, given the same block size, and decrypts
    // each piece with a call of its own.
    while (!abort && source.GetPosition() < total) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(blockSize, total - source.GetPosition()));
      ReadBufferFromStream(chunk.get(), n, source, 11364);
      DecryptBuffer(cryptoInfo, chunk.get(), n);
      WriteBufferToStream(chunk.get(), n, dest, 11365);
      Report(progress, source, PercentDone(source), abort);
    }
  }
  if (!abort) Report(progress, source, 100, abort);
}

}  // namespace vdb
