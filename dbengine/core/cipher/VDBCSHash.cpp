/*
 * Computes message digests block by block and derives masks and keys from them. TCSHash cuts input
 * of any length into whole blocks, counts its bits and passes each block to the virtual
 * TransformBlock; THashBaseMD4 adds the padding and the byte form of the result, and the RIPEMD
 * classes supply the compression. Init must come before Calc and Done, and Done frees the buffer,
 * so each message needs its own Init. The one-shot and derivation methods run this cycle
 * themselves and so replace the digest the object held.
 */
#include "dbengine/core/cipher/VDBCSHash.h"

#include <cstring>

#include "platform/Bytes.h"

namespace vdb {

// --- TCSHash

TCSHash::~TCSHash() { ReleaseBuffer(); }

void TCSHash::ReleaseBuffer() {
  // The buffer can hold message bytes such as a password, so it is wiped before it is freed. The
  // stored size matters in the destructor: there the virtual BlockSize() resolves to TCSHash's
  // own, which returns 0.
  if (buffer_) WipeBuffer(buffer_.get(), bufferSize_ > 0 ? bufferSize_ : BlockSize());
  buffer_.reset();
  bufferSize_ = 0;
}

void TCSHash::Init() {
  // Calling Init in the middle of a message drops that message and starts afresh.
  ReleaseBuffer();
  bufferIndex_ = 0;
  bufferSize_ = BlockSize();
  buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(bufferSize_));
  std::memset(count_, 0, sizeof count_);
  InitState();
}

void TCSHash::Calc(const void* data, ptrdiff_t dataSize) {
  // This test comes before the buffer check and before data is touched, so an empty part may be
  // passed as a null pointer, as MGF1 does with its seed.
  if (dataSize < 1) return;
  if (!buffer_) throw ECSException("Hash must be initialized");
  // Add dataSize * 8 bits, carrying through all eight words.
  uint64_t add = static_cast<uint64_t>(dataSize) * 8u;
  for (int w = 0; w < 8 && add != 0; ++w) {
    // With count_[0] at 0xFFFFFFF8, one more byte adds 8 bits: the sum is 0x100000000, so word 0
    // becomes 0 and a carry of 1 goes to word 1.
    const uint64_t sum = static_cast<uint64_t>(count_[w]) + (add & 0xFFFFFFFFu);
    count_[w] = static_cast<uint32_t>(sum);
    add = (add >> 32) + (sum >> 32);
    if (w == 7 && add != 0) throw ECSException("Hash function have to many bits processed");
  }
  const auto* p = static_cast<const uint8_t*>(data);
  ptrdiff_t size = dataSize;
  // A partly filled block must be completed first to keep the bytes in order. With 40 bytes
  // buffered and 100 arriving, 24 complete the block, 64 are transformed straight from the input
  // and 12 stay buffered.
  if (bufferIndex_ > 0) {
    const ptrdiff_t room = bufferSize_ - bufferIndex_;
    // Input that exactly fills the block is not kept but transformed below, so bufferIndex_ stays
    // under bufferSize_ between calls. FinishDigest relies on that room for its padding byte.
    if (size < room) {
      std::memcpy(buffer_.get() + bufferIndex_, p, static_cast<size_t>(size));
      bufferIndex_ += static_cast<int32_t>(size);
      return;
    }
    std::memcpy(buffer_.get() + bufferIndex_, p, static_cast<size_t>(room));
    TransformBlock(buffer_.get());
    p += room;
    size -= room;
    bufferIndex_ = 0;
  }
  while (size >= bufferSize_) {
    TransformBlock(p);
    p += bufferSize_;
    size -= bufferSize_;
  }
  std::memcpy(buffer_.get(), p, static_cast<size_t>(size));
  bufferIndex_ = static_cast<int32_t>(size);
}

void TCSHash::Done() {
  if (!buffer_) throw ECSException("Hash must be initialized");
  // FinishDigest still needs the buffered tail and the bit count, so the buffer is released only
  // afterwards. The digest itself stays readable.
  FinishDigest();
  ReleaseBuffer();
}

AnsiString TCSHash::DigestStr(const TCSFormat* format) const {
  return FormatOrCopy(format).Encode(Digest(), DigestSize());
}

AnsiString TCSHash::CalcOnce(const void* buffer, ptrdiff_t size, const TCSFormat* format) {
  Init();
  Calc(buffer, size);
  Done();
  return DigestStr(format);
}

AnsiString TCSHash::CalcStreamOnce(TStream& stream, int64_t size, const TCSFormat* format, ICSProgress* progress) {
  Init();
  // Chunks are whole multiples of the block size, so a full chunk leaves nothing behind in the
  // buffer.
  CodeStreamChunks(stream, nullptr, size, StreamChunkSize(HashStreamBufferSize, BlockSize()), progress, false,
                   [this](uint8_t* chunk, int32_t n) { Calc(chunk, n); });
  Done();
  return DigestStr(format);
}

AnsiString TCSHash::CalcFileOnce(const String& fileName, const TCSFormat* format, ICSProgress* progress) {
  auto file = OpenFileToRead(fileName);
  return CalcStreamOnce(*file, -1, format, progress);
}

namespace {
void CheckDerivationSizes(ptrdiff_t dataSize, ptrdiff_t seedSize, ptrdiff_t maskSize) {
  // The derivations write sizes and counters as 32-bit numbers. A negative size must be stopped
  // here because Calc would silently treat it as empty input.
  for (ptrdiff_t size : {dataSize, seedSize, maskSize})
    if (size < 0 || size > INT32_MAX) throw ECSException("Invalid size for the key derivation");
}
}  // namespace

AnsiString TCSHash::Kdf2(const void* data, ptrdiff_t dataSize, const void* seed, ptrdiff_t seedSize,
                         ptrdiff_t maskSize, const TCSFormat* format) {
  CheckDerivationSizes(dataSize, seedSize, maskSize);
  AnsiString out;
  // Rounds up to whole digests: 20 bytes from a 16-byte digest need (20 + 15) / 16 = 2 rounds, and
  // the 32 bytes made are cut to 20 below. A maskSize of 0 runs no round and encodes an empty
  // string.
  const ptrdiff_t n = (maskSize + DigestSize() - 1) / DigestSize();
  for (ptrdiff_t c = 0; c < n; ++c) {
    uint8_t counter[4];
    platform::PutBE32(counter, static_cast<uint32_t>(c));
    Init();
    Calc(data, dataSize);
    Calc(counter, 4);
    Calc(seed, seedSize);
    Done();
    out.append(reinterpret_cast<const char*>(Digest()), static_cast<size_t>(DigestSize()));
  }
  out.resize(static_cast<size_t>(maskSize));
  AnsiString result = FormatOrCopy(format).Encode(out);
  // The raw output may serve as a key, so this working copy is wiped once it is encoded.
  WipeBinary(out);
  return result;
}

AnsiString TCSHash::Kdfx(const void* data, ptrdiff_t dataSize, const void* seed, ptrdiff_t seedSize,
                         ptrdiff_t maskSize, const TCSFormat* format, uint32_t index) {
  CheckDerivationSizes(dataSize, seedSize, maskSize);
  uint8_t indexBytes[4], seedLen[4], dataLen[4];
  platform::PutBE32(indexBytes, index);
  platform::PutBE32(seedLen, static_cast<uint32_t>(seedSize));
  platform::PutBE32(dataLen, static_cast<uint32_t>(dataSize));
  AnsiString out(static_cast<size_t>(maskSize), '\0');
  // Each digest also covers the bytes made so far, so the work grows with the square of maskSize.
  // The requested length is not hashed, so a shorter request gives a prefix of a longer one.
  for (ptrdiff_t p = 0; p < maskSize; ++p) {
    uint8_t position[4];
    platform::PutBE32(position, static_cast<uint32_t>(p));
    Init();
    Calc(position, 4);
    Calc(out.data(), p);
    Calc(indexBytes, 4);
    // Hashing the lengths keeps the border between seed and data distinct: "ab" with "c" gives
    // other input than "a" with "bc".
    Calc(seedLen, 4);
    Calc(seed, seedSize);
    Calc(dataLen, 4);
    Calc(data, dataSize);
    Done();
    uint8_t x = 0;
    for (int32_t i = 0; i < DigestSize(); ++i) x = static_cast<uint8_t>(x ^ Digest()[i]);
    out[static_cast<size_t>(p)] = static_cast<char>(x);
  }
  AnsiString result = FormatOrCopy(format).Encode(out);
  WipeBinary(out);
  return result;
}

// --- THashBaseMD4

THashBaseMD4::~THashBaseMD4() {
  // A digest can itself be key material, so both its word and byte forms are wiped.
  WipeBuffer(digest_, sizeof digest_);
  WipeBuffer(digestBytes_, sizeof digestBytes_);
}

void THashBaseMD4::InitState() {
  static const uint32_t kInit[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0,
                                     0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x3C2D1E0F};
  std::memcpy(digest_, kInit, sizeof digest_);
}

void THashBaseMD4::FinishDigest() {
  // The padding has room for a 64-bit length only, so a count that reaches word 2 cannot be
  // stored.
  if (count_[2] != 0 || count_[3] != 0) throw ECSException("Hash function have to many bits processed");
  uint8_t* b = buffer_.get();
  b[bufferIndex_++] = paddingByte_ != 0 ? paddingByte_ : 0x80;
  // The length needs the last 8 bytes of a block. A 55-byte tail plus the padding byte leaves
  // exactly 8 and finishes in one block; a 56-byte tail leaves 7, so it is zero-filled and the
  // length goes into a second block.
  if (bufferSize_ - bufferIndex_ < 8) {
    std::memset(b + bufferIndex_, 0, static_cast<size_t>(bufferSize_ - bufferIndex_));
    TransformBlock(b);
    bufferIndex_ = 0;
  }
  std::memset(b + bufferIndex_, 0, static_cast<size_t>(bufferSize_ - 8 - bufferIndex_));
  platform::PutLE32(b + bufferSize_ - 8, count_[0]);
  platform::PutLE32(b + bufferSize_ - 4, count_[1]);
  TransformBlock(b);
  // All ten words are written out, but DigestSize() tells callers how many bytes belong to the
  // result.
  for (int w = 0; w < 10; ++w) platform::PutLE32(digestBytes_ + 4 * w, digest_[w]);
}

// --- RIPEMD

namespace {
// n must lie between 1 and 31, since a shift by 32 is undefined; the rotation tables below stay
// within 5 to 15.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t F1(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t F2(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t F3(uint32_t x, uint32_t y, uint32_t z) { return (x | ~y) ^ z; }
inline uint32_t F4(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }

// Message word used at each step, one row per round: kR for the left line, kRp for the right. Each
// row names every word once.
constexpr uint8_t kR[64] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                            7, 4,  13, 1,  10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,
                            3, 10, 14, 4,  9,  15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12,
                            1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2};
constexpr uint8_t kRp[64] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr uint8_t kS[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                            7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                            11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                            11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t kSp[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr uint32_t kK[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr uint32_t kKp[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

inline uint32_t LeftF(int round, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0: return F1(x, y, z);
    case 1: return F2(x, y, z);
    case 2: return F3(x, y, z);
    default: return F4(x, y, z);
  }
}
// The right line takes the functions in reverse order: round 0 uses F4 and round 3 uses F1.
inline uint32_t RightF(int round, uint32_t x, uint32_t y, uint32_t z) { return LeftF(3 - round, x, y, z); }

void LoadWords(const uint8_t* block, uint32_t x[16]) {
  for (int i = 0; i < 16; ++i) x[i] = platform::GetLE32(block + 4 * i);
}

// One step of a line: a := rol(a + f(b, c, d) + x + k, s), then the registers rotate.
inline void Step(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t f, uint32_t x, uint32_t k, int s) {
  // The new value is computed before the registers move, because a is overwritten first.
  const uint32_t t = Rol(a + f + x + k, s);
  a = d;
  d = c;
  c = b;
  b = t;
}
}  // namespace

void THash_RipeMD128::TransformBlock(const uint8_t* block) {
  uint32_t x[16];
  LoadWords(block, x);
  uint32_t a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3];
  uint32_t ap = a, bp = b, cp = c, dp = d;
  for (int j = 0; j < 64; ++j) {
    const int round = j / 16;
    Step(a, b, c, d, LeftF(round, b, c, d), x[kR[j]], kK[round], kS[j]);
    Step(ap, bp, cp, dp, RightF(round, bp, cp, dp), x[kRp[j]], kKp[round], kSp[j]);
  }
  // Each new word mixes an old word with one register from each line. The first result waits in t
  // because the old digest_[0] is still needed for digest_[3].
  const uint32_t t = digest_[1] + c + dp;
  digest_[1] = digest_[2] + d + ap;
  digest_[2] = digest_[3] + a + bp;
  digest_[3] = digest_[0] + b + cp;
  digest_[0] = t;
  // The words are a copy of the message block, so they are wiped as well.
  WipeBuffer(x, sizeof x);
}

void THash_RipeMD256::InitState() {
  static const uint32_t kInit[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                    0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567};
  // kInit fills eight of the ten words; the other two are zeroed because FinishDigest writes out
  // all ten.
  std::memset(digest_, 0, sizeof digest_);
  std::memcpy(digest_, kInit, sizeof kInit);
}

void THash_RipeMD256::TransformBlock(const uint8_t* block) {
  uint32_t x[16];
  LoadWords(block, x);
  uint32_t a = digest_[0], b = digest_[1], c = digest_[2], d = digest_[3];
  // Unlike in the 128-bit digest, each line starts from its own half of the state.
  uint32_t ap = digest_[4], bp = digest_[5], cp = digest_[6], dp = digest_[7];
  for (int j = 0; j < 64; ++j) {
    const int round = j / 16;
    Step(a, b, c, d, LeftF(round, b, c, d), x[kR[j]], kK[round], kS[j]);
    Step(ap, bp, cp, dp, RightF(round, bp, cp, dp), x[kRp[j]], kKp[round], kSp[j]);
    // True at steps 15, 31, 47 and 63. Without the exchange the two halves of the state would
    // never affect each other.
    if (j % 16 == 15) {
      // After each round one register is exchanged between the lines: A, then B, C and D.
      switch (round) {
        case 0: std::swap(a, ap); break;
        case 1: std::swap(b, bp); break;
        case 2: std::swap(c, cp); break;
        default: std::swap(d, dp); break;
      }
    }
  }
  digest_[0] += a;
  digest_[1] += b;
  digest_[2] += c;
  digest_[3] += d;
  digest_[4] += ap;
  digest_[5] += bp;
  digest_[6] += cp;
  digest_[7] += dp;
  WipeBuffer(x, sizeof x);
}

}  // namespace vdb
