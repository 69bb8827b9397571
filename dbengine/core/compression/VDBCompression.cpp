/*
 * Stores a value as a chain of compressed blocks, each behind a header with its sizes, checksum
 * and distance to the next header, and turns such chains back into plain bytes.
 * TVDBCompressedBLOBStream loads all headers first and then reads at any position, appends at the
 * end or changes the size; TVDBBLOBChainWriter takes the chain in pieces of any length and writes
 * the plain value to another stream. Both share the header checks and block decoders, which
 * compare size and CRC before a block counts as read. Blocks before the last must be full, because
 * positions are turned into block numbers by division. Values without compression bypass the
 * blocks and are copied as they are.
 */
#include "dbengine/core/compression/VDBCompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/compression/VDBPPM.h"
#include "platform/Bytes.h"
#include "platform/Secure.h"
#include "platform/Text.h"

namespace vdb {

using platform::Bytes;
using Alg = TVDBCompressionAlgorithm;

namespace {

// Indexed by the numeric value of the algorithm, in both directions, so the order has to follow
// the enumeration.
const char* const kAlgorithmNames[4] = {"NONE", "ZLIB", "BZIP", "PPM"};

constexpr int32_t kHeaderSize = static_cast<int32_t>(CompressedStreamBlockHeaderSize);
const char16_t* const kStreamTooSmall = u"Stream size = %d too small. Should be at least = %d";
const char16_t* const kPositionMsg = u"Cannot set stream position to %d. Position = %d, Size = %d";
// Chains and descriptors whose sizes or counts do not fit together.
constexpr int32_t kInvalidChain = 10084;

bool ZlibCompress(int level, const uint8_t* in, int32_t inSize, Bytes& out) {
  uLongf destLen = compressBound(static_cast<uLong>(inSize));
  // compressBound gives zlib's worst case, so compress2 cannot run out of room. It also replaces
  // destLen with the real size, to which the buffer is then cut.
  out.resize(destLen);
  if (compress2(out.data(), &destLen, in, static_cast<uLong>(inSize), level) != Z_OK) return false;
  out.resize(destLen);
  return true;
}

// Output room grows with what a stream really produces, up to expected + 1 bytes (the extra byte shows
// a stream that would produce more), so a header that announces a huge block costs nothing until the
// bytes are there. Returns the room now free after `used`.
size_t GrowOutput(Bytes& out, size_t used, size_t limit) {
  // With a limit of 200001 the sizes are 65536, 131072 and 200001. Callers ask while used is below
  // the limit, so the returned room is at least one byte.
  out.resize(std::min(limit, std::max<size_t>(used * 2, 65536)));
  return out.size() - used;
}

// A stream that produces more than expected keeps only its first expected + 1 bytes in `out`; the
// rest is inflated into scratch room and counted, so that the caller learns the real size (its
// size check then names it) without holding the bytes. The count stops at the largest Integer.
constexpr int64_t kMaxProduced = INT32_MAX;
constexpr size_t kScratchSize = 65536;

// Inflates one zlib stream; `produced` gets the bytes it inflates to. Refused (false): a damaged
// stream, one that ends early or leaves input after its end.
bool ZlibDecompress(const uint8_t* in, int32_t inSize, int32_t expected, Bytes& out, int64_t& produced) {
  // Widened before the addition, since expected may be the largest 32-bit value. The spare byte
  // also lets inflate reach the end of a stream of exactly the expected size within the first
  // loop.
  const size_t limit = static_cast<size_t>(expected) + 1;
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return false;
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = static_cast<uInt>(inSize);
  size_t used = 0;
  int rc = Z_OK;
  while (rc == Z_OK && used < limit) {
    s.avail_out = static_cast<uInt>(GrowOutput(out, used, limit));
    // The pointer is taken after growing, because a resize may move the bytes.
    s.next_out = out.data() + used;
    rc = inflate(&s, Z_NO_FLUSH);
    used = out.size() - s.avail_out;
    if (rc == Z_OK && s.avail_out > 0) break;  // input used up before the end of the stream
  }
  produced = static_cast<int64_t>(used);
  bool capped = false;
  // The limit was reached with the stream still running. With expected = 100, a stream of 500
  // bytes fills the 101 bytes of out, the scratch loop counts the other 399, and produced ends at
  // 500 while out still holds 101.
  if (rc == Z_OK && used >= limit) {
    auto scratch = std::make_unique_for_overwrite<Bytef[]>(kScratchSize);
    while (rc == Z_OK && !capped) {
      s.next_out = scratch.get();
      s.avail_out = static_cast<uInt>(kScratchSize);
      rc = inflate(&s, Z_NO_FLUSH);
      produced += static_cast<int64_t>(kScratchSize - s.avail_out);
      if (rc == Z_OK && s.avail_out > 0) break;
      // Checked after each scratch buffer, so the count can pass the maximum by less than one
      // buffer before it is set back below.
      capped = produced > kMaxProduced;
    }
    if (capped) produced = kMaxProduced;
  }
  // A capped stream is accepted without its end having been seen; the count is what the caller
  // needs from it. Any other stream must end exactly where its input ends.
  bool ok = capped || (rc == Z_STREAM_END && s.avail_in == 0);
  out.resize(ok ? used : 0);
  inflateEnd(&s);
  return ok;
}

// Inflates into the `size` bytes at dest and sets `produced`. False when the stream is damaged,
// ends before its input does, or would produce more than `size` bytes (dest then holds garbage).
bool ZlibDecompressInto(const uint8_t* in, int32_t inSize, uint8_t* dest, int32_t size, int32_t& produced) {
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return false;
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = static_cast<uInt>(inSize);
  s.next_out = dest;
  s.avail_out = static_cast<uInt>(size);
  // All the room is handed over at once, so a single call with Z_FINISH can do the whole job
  // without an intermediate buffer.
  int rc = inflate(&s, Z_FINISH);
  produced = size - static_cast<int32_t>(s.avail_out);
  // A stream that exactly fills dest may still have its trailer to be read. The second call gets
  // one byte of room: if it stays unused and the end is reached, the block had the right size.
  if (rc != Z_STREAM_END && s.avail_out == 0) {
    // The room is full: only the end of the stream may follow, not one more byte.
    uint8_t extra = 0;
    s.next_out = &extra;
    s.avail_out = 1;
    rc = inflate(&s, Z_FINISH);
    // A byte written here means the stream is longer than dest, so the result is an error even if
    // the stream ended with that byte.
    if (s.avail_out == 0) rc = Z_DATA_ERROR;
  }
  const bool ok = rc == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  return ok;
}

bool BzipCompress(int blockSize100k, const uint8_t* in, int32_t inSize, Bytes& out) {
  // bzip2's documented worst case: 1% more plus 600 bytes.
  unsigned int destLen = static_cast<unsigned int>(inSize) + static_cast<unsigned int>(inSize) / 100 + 600;
  out.resize(destLen);
  // destLen goes in as the room and comes back as the compressed size. The two zeros ask for no
  // messages and the library's default work factor.
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &destLen,
                                    const_cast<char*>(reinterpret_cast<const char*>(in)),
                                    static_cast<unsigned int>(inSize), blockSize100k, 0, 0);
  if (rc != BZ_OK) return false;
  out.resize(destLen);
  return true;
}

// As ZlibDecompress, for one bzip2 stream.
bool BzipDecompress(const uint8_t* in, int32_t inSize, int32_t expected, Bytes& out, int64_t& produced) {
  const size_t limit = static_cast<size_t>(expected) + 1;
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  s.avail_in = static_cast<unsigned int>(inSize);
  size_t used = 0;
  std::unique_ptr<char[]> scratch;
  produced = 0;
  bool ok = false;
  for (;;) {
    // One loop serves both phases here: passes write to out until expected + 1 bytes are held, and
    // after that into scratch, where the bytes are just counted.
    const bool keep = used < limit;
    if (!keep && !scratch) scratch = std::make_unique_for_overwrite<char[]>(kScratchSize);
    s.avail_out = keep ? static_cast<unsigned int>(GrowOutput(out, used, limit)) : static_cast<unsigned int>(kScratchSize);
    s.next_out = keep ? reinterpret_cast<char*>(out.data() + used) : scratch.get();
    const unsigned int room = s.avail_out;
    int rc = BZ2_bzDecompress(&s);
    produced += room - s.avail_out;
    if (keep) used = out.size() - s.avail_out;
    // The end is tested before the cap, so a stream that finishes in this pass is judged by its
    // leftover input and not by its length.
    if (rc == BZ_STREAM_END) {
      ok = s.avail_in == 0;
      break;
    }
    if (produced > kMaxProduced) {
      produced = kMaxProduced;
      ok = true;
      break;
    }
    // An error, or input used up before the end of the stream.
    if (rc != BZ_OK || (s.avail_in == 0 && s.avail_out > 0)) break;
  }
  out.resize(ok ? std::min(used, limit) : 0);
  BZ2_bzDecompressEnd(&s);
  return ok;
}

// The bzip2 counterpart of ZlibDecompressInto.
bool BzipDecompressInto(const uint8_t* in, int32_t inSize, uint8_t* dest, int32_t size, int32_t& produced) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  s.avail_in = static_cast<unsigned int>(inSize);
  s.next_out = reinterpret_cast<char*>(dest);
  s.avail_out = static_cast<unsigned int>(size);
  // BZ_OK means input or room ran out; with both left it would only repeat itself.
  auto run = [&s] {
    int rc;
    do rc = BZ2_bzDecompress(&s);
    while (rc == BZ_OK && s.avail_out > 0 && s.avail_in > 0);
    return rc;
  };
  int rc = run();
  produced = size - static_cast<int32_t>(s.avail_out);
  // The end marker of a bzip2 stream follows the data, so a dest filled exactly can still report
  // BZ_OK. Errors do not get this second try, because rc must be BZ_OK.
  if (rc == BZ_OK && s.avail_out == 0) {
    // The room is full: only the end of the stream may follow, not one more byte.
    char extra = 0;
    s.next_out = &extra;
    s.avail_out = 1;
    rc = run();
    if (s.avail_out == 0) rc = BZ_DATA_ERROR;
  }
  const bool ok = rc == BZ_STREAM_END && s.avail_in == 0;
  BZ2_bzDecompressEnd(&s);
  return ok;
}

}  // namespace

// ---- stored layouts ----------------------------------------------------------------------------

void TVDBBLOBDescriptor::Encode(uint8_t* out) const {
  platform::PutLE32(out, static_cast<uint32_t>(BlockSize));
  platform::PutLE64(out + 4, static_cast<uint64_t>(NumBlocks));
  platform::PutLE64(out + 12, static_cast<uint64_t>(UncompressedSize));
  platform::PutLE64(out + 20, static_cast<uint64_t>(StartPosition));
  out[28] = static_cast<uint8_t>(CompressionAlgorithm);
  out[29] = CompressionMode;
  // The last two bytes are cleared so that equal descriptors give equal bytes.
  out[30] = out[31] = 0;
}

TVDBBLOBDescriptor TVDBBLOBDescriptor::Decode(const uint8_t* in) {
  TVDBBLOBDescriptor d;
  d.BlockSize = static_cast<int32_t>(platform::GetLE32(in));
  d.NumBlocks = static_cast<int64_t>(platform::GetLE64(in + 4));
  d.UncompressedSize = static_cast<int64_t>(platform::GetLE64(in + 12));
  d.StartPosition = static_cast<int64_t>(platform::GetLE64(in + 20));
  // Any byte value is taken over here. The constructors of the stream and the chain writer refuse
  // algorithms above 3, so a decoded descriptor has to pass one of them before use.
  d.CompressionAlgorithm = static_cast<Alg>(in[28]);
  d.CompressionMode = in[29];
  return d;
}

// The fields sit at offsets 0, 4, 8 and 12, little-endian, and fill 20 bytes. DecodeBlockHeader
// must mirror them exactly and checks nothing itself; SaneBlockHeader does that.
void EncodeBlockHeader(const TVDBCompressedStreamBlockHeader& header, uint8_t* out) {
  platform::PutLE32(out, static_cast<uint32_t>(header.CompressedSize));
  platform::PutLE32(out + 4, static_cast<uint32_t>(header.UncompressedSize));
  platform::PutLE32(out + 8, header.Crc32);
  platform::PutLE64(out + 12, static_cast<uint64_t>(header.OffsetToNextHeader));
}

TVDBCompressedStreamBlockHeader DecodeBlockHeader(const uint8_t* in) {
  TVDBCompressedStreamBlockHeader h;
  h.CompressedSize = static_cast<int32_t>(platform::GetLE32(in));
  h.UncompressedSize = static_cast<int32_t>(platform::GetLE32(in + 4));
  h.Crc32 = platform::GetLE32(in + 8);
  h.OffsetToNextHeader = static_cast<int64_t>(platform::GetLE64(in + 12));
  return h;
}

// ---- names, block sizes, buffer dispatch -------------------------------------------------------

platform::AnsiString CompressionAlgorithmName(TVDBCompressionAlgorithm algorithm) {
  auto i = static_cast<size_t>(algorithm);
  // Values outside the table give an empty name instead of reading past it.
  return i < 4 ? kAlgorithmNames[i] : "";
}

// The name is upper-cased first, so zlib and ZLIB are the same. A name that is not in the table
// counts as no compression and raises no error.
TVDBCompressionAlgorithm CompressionAlgorithmFromName(std::string_view name) {
  platform::AnsiString upper = platform::UpperCaseA(name);
  for (size_t i = 0; i < 4; ++i)
    if (upper == kAlgorithmNames[i]) return static_cast<Alg>(i);
  return Alg::acaNone;
}

// Higher modes get larger blocks. The stream uses this when a chain is created with block size 0;
// existing chains keep the size in their descriptor, since their positions depend on it.
int32_t DefaultBLOBBlockSize(uint8_t mode) {
  if (mode == 0) return 102400;
  if (mode <= 3) return 524288;
  if (mode <= 6) return 1048576;
  return 1572864;
}

// Each algorithm has its own mode range: zlib takes 0 to 9, bzip2 takes 1 to 9 as its block size
// in units of 100k, and PPM takes whatever PPMModeParams accepts. acaNone ends in the default
// branch and returns false. After a false return the contents of out have no meaning.
bool CompressBuffer(TVDBCompressionAlgorithm algorithm, uint8_t mode, const void* inBuf, int32_t inSize,
                    Bytes& out) {
  out.clear();
  if (inSize < 1 || !inBuf) return false;
  const auto* in = static_cast<const uint8_t*>(inBuf);
  bool ok = false;
  switch (algorithm) {
    case Alg::acaZLIB:
      ok = mode <= 9 && ZlibCompress(mode, in, inSize, out);
      break;
    case Alg::acaBZIP:
      ok = mode >= 1 && mode <= 9 && BzipCompress(mode, in, inSize, out);
      break;
    case Alg::acaPPM: {
      TVDBPPMModeParams p{};
      if (!PPMModeParams(mode, p)) return false;
      out.resize(PPMCompressBound(static_cast<uint32_t>(inSize)));
      uint32_t n = PPMCompress(in, static_cast<uint32_t>(inSize), out.data(), p.MaxOrder, p.MemoryMB);
      out.resize(n);
      ok = n > 0;
      break;
    }
    default:
      return false;
  }
  // The upper bound keeps compressed size plus header within a 32-bit integer.
  return ok && !out.empty() && out.size() <= static_cast<size_t>(INT32_MAX - kHeaderSize);
}

// outSize goes in as the expected size and comes back as the size the stream really has. For zlib
// and bzip2 that may exceed what out holds: expecting 100 from a stream of 500 returns true with
// outSize 500 and 101 bytes in out. Callers must compare the sizes before they use outSize as a
// length.
bool DecompressBuffer(TVDBCompressionAlgorithm algorithm, const void* inBuf, int32_t inSize, int32_t& outSize,
                      Bytes& out) {
  out.clear();
  const int32_t expected = outSize;
  outSize = 0;
  if (inSize < 1 || !inBuf || expected < 1) return false;
  const auto* in = static_cast<const uint8_t*>(inBuf);
  bool ok = false;
  int64_t produced = 0;
  switch (algorithm) {
    case Alg::acaZLIB:
      ok = ZlibDecompress(in, inSize, expected, out, produced);
      break;
    case Alg::acaBZIP:
      ok = BzipDecompress(in, inSize, expected, out, produced);
      break;
    case Alg::acaPPM:
      ok = PPMDecompressGrowing(in, static_cast<uint32_t>(inSize), static_cast<uint32_t>(expected), out);
      produced = static_cast<int64_t>(out.size());
      break;
    default:
      return false;
  }
  // A stream that decodes to nothing counts as a failure too, since blocks hold at least one byte.
  if (!ok || out.empty()) {
    out.clear();
    return false;
  }
  outSize = static_cast<int32_t>(produced);
  return true;
}

namespace {

// Raises 10088 or 10089 when the decompressed block's size or CRC differs from its header.
void CheckBlock(const TVDBCompressedStreamBlockHeader& h, const uint8_t* data, int32_t produced) {
  // The size has to be compared first: for an overlong block data holds fewer than produced bytes,
  // and the CRC below would run past its end.
  if (produced != h.UncompressedSize)
    throw EVDBException(10088, u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                        {produced, h.UncompressedSize});
  const uint32_t crc = CalcCRC32(0, data, produced);
  if (crc != h.Crc32)
    throw EVDBException(10089, u"Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d", {crc, h.Crc32});
}

// The block's bytes through the capped path of DecompressBuffer.
Bytes DecodeBlock(Alg algorithm, const TVDBCompressedStreamBlockHeader& h, const uint8_t* compressed) {
  Bytes out;
  // The header's size goes in as the expectation and is overwritten with the real one, which
  // CheckBlock then compares.
  int32_t outSize = h.UncompressedSize;
  if (!DecompressBuffer(algorithm, compressed, h.CompressedSize, outSize, out))
    throw EVDBException(10087, u"Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                        {static_cast<int>(algorithm), h.CompressedSize, h.UncompressedSize});
  CheckBlock(h, out.data(), outSize);
  return out;
}

// Decompresses a block into dest, which has room for the header's UncompressedSize bytes.
void DecodeBlockInto(Alg algorithm, const TVDBCompressedStreamBlockHeader& h, const uint8_t* compressed,
                     uint8_t* dest) {
  int32_t produced = 0;
  bool ok = false;
  switch (algorithm) {
    case Alg::acaZLIB: ok = ZlibDecompressInto(compressed, h.CompressedSize, dest, h.UncompressedSize, produced); break;
    case Alg::acaBZIP: ok = BzipDecompressInto(compressed, h.CompressedSize, dest, h.UncompressedSize, produced); break;
    case Alg::acaPPM:
      // PPM reports through its count alone, so ok is set unconditionally and a count below 1 is
      // treated as the failure.
      produced = static_cast<int32_t>(PPMDecompress(compressed, static_cast<uint32_t>(h.CompressedSize), dest,
                                                    static_cast<uint32_t>(h.UncompressedSize)));
      ok = true;
      break;
    default: break;
  }
  if (!ok || produced < 1) {
    // The fast path cannot tell a damaged block from one that inflates past its header; the capped
    // path names the failure (10087, 10088 or 10089), or delivers the block if it is sound after all.
    const Bytes block = DecodeBlock(algorithm, h, compressed);
    std::memcpy(dest, block.data(), block.size());
    return;
  }
  CheckBlock(h, dest, produced);
}

// Whether a block header's sizes agree with each other and with the chain's block size (only the
// last block may hold less).
bool SaneBlockHeader(const TVDBCompressedStreamBlockHeader& h, int32_t blockSize, bool mayBeShort) {
  return h.CompressedSize > 0 && h.OffsetToNextHeader == int64_t{h.CompressedSize} + kHeaderSize &&
         h.UncompressedSize > 0 && h.UncompressedSize <= blockSize && (mayBeShort || h.UncompressedSize == blockSize);
}

EVDBException InvalidBlockHeader(int64_t index, int64_t position, const TVDBCompressedStreamBlockHeader& h) {
  return EVDBException(kInvalidChain,
                       u"Invalid block header. Block = %d, Position = %d, CompressedSize = %d, "
                       u"UncompressedSize = %d, OffsetToNextHeader = %d",
                       {index, position, h.CompressedSize, h.UncompressedSize, h.OffsetToNextHeader});
}

EVDBException InvalidDescriptor(const TVDBBLOBDescriptor& descriptor) {
  return EVDBException(kInvalidChain,
                       u"Invalid BLOB descriptor. CompAlg = %d, BlockSize = %d, NumBlocks = %d, "
                       u"UncompressedSize = %d, StartPosition = %d",
                       {static_cast<int>(descriptor.CompressionAlgorithm), descriptor.BlockSize, descriptor.NumBlocks,
                        descriptor.UncompressedSize, descriptor.StartPosition});
}

// The block count a compressed value of the descriptor's size needs.
int64_t NeededBlocks(const TVDBBLOBDescriptor& descriptor) {
  return descriptor.UncompressedSize / descriptor.BlockSize + (descriptor.UncompressedSize % descriptor.BlockSize != 0 ? 1 : 0);
}

}  // namespace

// ---- TVDBCompressedBLOBStream ------------------------------------------------------------------

TVDBCompressedBLOBStream::TVDBCompressedBLOBStream(TStream& stream, const TVDBBLOBDescriptor& descriptor,
                                                   bool toCreate, bool toRepair)
    : FRepair(toRepair), FCompressedStream(&stream), FBLOBDescriptor(descriptor) {
  FCompressionAlgorithm = descriptor.CompressionAlgorithm;
  FCompressionMode = descriptor.CompressionMode;
  FStartPosition = descriptor.StartPosition;
  // Reports the caller's descriptor as it came in, not the member copy, whose fields are reset for
  // a new chain.
  auto invalidDescriptor = [&] { return InvalidDescriptor(descriptor); };
  if (static_cast<uint8_t>(FCompressionAlgorithm) > 3 || FStartPosition < 0) throw invalidDescriptor();
  SetStreamPosition(stream, 10103, FStartPosition);

  if (!Compressed()) {
    FBlockSize = descriptor.BlockSize;
    if (stream.GetPosition() != FStartPosition)
      throw EVDBException(10079, kPositionMsg, {FStartPosition, stream.GetPosition(), stream.GetSize()});
    if (toCreate) {
      FUncompressedSize = 0;
      FBLOBDescriptor.UncompressedSize = 0;
      return;
    }
    if (descriptor.UncompressedSize < 0) throw invalidDescriptor();
    FUncompressedSize = descriptor.UncompressedSize;
    // The room is compared by subtraction, as start plus size could overflow. The sum is needed
    // for the message alone and is clamped there. Repair mode accepts a stream that is too short.
    if (!FRepair && stream.GetSize() - FStartPosition < FUncompressedSize) {
      int64_t needed;
      if (__builtin_add_overflow(FStartPosition, FUncompressedSize, &needed)) needed = INT64_MAX;
      throw EVDBException(10081, kStreamTooSmall, {stream.GetSize(), needed});
    }
    return;
  }

  if (toCreate) {
    // A new chain starts empty whatever count and size the descriptor brought along, so
    // LoadHeaders below has nothing to read.
    if (FBLOBDescriptor.BlockSize == 0) FBLOBDescriptor.BlockSize = DefaultBLOBBlockSize(FCompressionMode);
    FBLOBDescriptor.NumBlocks = 0;
    FBLOBDescriptor.UncompressedSize = 0;
  }
  if (FBLOBDescriptor.BlockSize <= 0 || FBLOBDescriptor.NumBlocks < 0 || FBLOBDescriptor.UncompressedSize < 0)
    throw invalidDescriptor();
  FChainBlockSize = FBLOBDescriptor.BlockSize;
  FBlockSize = FChainBlockSize;
  // Outside repair the count must be the one the size needs; this also bounds the header loop.
  if (!FRepair && FBLOBDescriptor.NumBlocks != NeededBlocks(FBLOBDescriptor)) throw invalidDescriptor();
  // LoadHeaders adds up the block sizes in this member, so it has to start from zero.
  FUncompressedSize = 0;
  LoadHeaders();
  if (!FRepair && FUncompressedSize != FBLOBDescriptor.UncompressedSize)
    throw EVDBException(kInvalidChain, u"Invalid BLOB size = %d. Blocks hold = %d",
                        {FBLOBDescriptor.UncompressedSize, FUncompressedSize});
  // In repair the sum of the readable blocks replaces the recorded size; otherwise the two are
  // already equal.
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  FCurrentHeader = 0;
  FPosition = 0;
}

// Walks from header to header without touching the data between them and records each header with
// its position. The stream must stand at the start position. In repair, the first header that is
// cut off or implausible ends the chain there instead of raising.
void TVDBCompressedBLOBStream::LoadHeaders() {
  TStream& s = *FCompressedStream;
  if (s.GetPosition() != FStartPosition)
    throw EVDBException(10080, kPositionMsg, {FStartPosition, s.GetPosition(), s.GetSize()});
  FHeaders.SetSize(0);
  const int64_t streamSize = s.GetSize();
  const int64_t numBlocks = FBLOBDescriptor.NumBlocks;
  for (int64_t i = 0; i < numBlocks; ++i) {
    const int64_t pos = s.GetPosition();
    bool whole = streamSize - pos >= kHeaderSize;
    if (!whole && !FRepair) throw EVDBException(10082, kStreamTooSmall, {streamSize, pos + kHeaderSize});
    TVDBCompressedStreamBlockHeader h{};
    if (whole) {
      uint8_t raw[CompressedStreamBlockHeaderSize];
      ReadBufferFromStream(raw, kHeaderSize, s, 10082);
      h = DecodeBlockHeader(raw);
      // A header is whole when its sizes agree with each other and with the block size, and its
      // data lies inside the stream.
      const bool last = i == numBlocks - 1;
      // Repair lets any block be short, since the chain may end at it, but refuses a block that
      // follows a short one: position divided by block size would no longer find the right block.
      const bool sane = SaneBlockHeader(h, FChainBlockSize, FRepair || last) &&
                        (!FRepair || FHeaders.ItemCount == 0 ||
                         FHeaders.Items[static_cast<size_t>(FHeaders.ItemCount - 1)].UncompressedSize ==
                             FChainBlockSize);
      if (!sane && !FRepair) throw InvalidBlockHeader(i, pos, h);
      if (sane && pos + h.OffsetToNextHeader > streamSize && !FRepair)
        throw EVDBException(10083, kPositionMsg, {pos + h.OffsetToNextHeader, pos, streamSize});
      whole = sane && pos + h.OffsetToNextHeader <= streamSize;
    }
    if (!whole) {  // repair: keep the blocks before this one
      FBLOBDescriptor.NumBlocks = i;
      break;
    }
    // Added after the checks have passed, so a block dropped by repair does not count towards the
    // value.
    FUncompressedSize += h.UncompressedSize;
    FHeaders.AppendItem(h, pos);
    SetStreamPosition(s, 10083, pos + h.OffsetToNextHeader);
  }
}

// The returned pointer leads into the shared read buffer and is good until the next call, which
// may overwrite or replace it. The call also moves the underlying stream.
const uint8_t* TVDBCompressedBLOBStream::ReadCompressedData(int64_t index) {
  if (index < 0 || index >= FHeaders.ItemCount)
    throw EVDBException(10090, u"Cannot read from stream. ReadSize = %d", {0});
  const TVDBCompressedStreamBlockHeader& h = FHeaders.Items[static_cast<size_t>(index)];
  const int64_t dataPos = FHeaders.Positions[static_cast<size_t>(index)] + kHeaderSize;
  TStream& s = *FCompressedStream;
  SetStreamPosition(s, 10086, dataPos);
  if (s.GetSize() - dataPos < h.CompressedSize)  // checked before the buffer is taken
    throw EVDBException(10086, u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {dataPos, s.GetSize(), h.CompressedSize, 0});
  // One buffer serves every block the stream reads; it only grows.
  const auto need = static_cast<size_t>(h.CompressedSize);
  if (FReadBufferSize < need) {
    FReadBuffer = std::make_unique_for_overwrite<uint8_t[]>(need);
    FReadBufferSize = need;
  }
  ReadBufferFromStream(FReadBuffer.get(), h.CompressedSize, s, 10086);
  return FReadBuffer.get();
}

Bytes TVDBCompressedBLOBStream::ReadBlock(int64_t index) {
  const uint8_t* compressed = ReadCompressedData(index);
  return DecodeBlock(FCompressionAlgorithm, FHeaders.Items[static_cast<size_t>(index)], compressed);
}

// dest must have room for the UncompressedSize of that block's header.
void TVDBCompressedBLOBStream::ReadBlockInto(int64_t index, uint8_t* dest) {
  const uint8_t* compressed = ReadCompressedData(index);
  DecodeBlockInto(FCompressionAlgorithm, FHeaders.Items[static_cast<size_t>(index)], compressed, dest);
}

void TVDBCompressedBLOBStream::CompressBlock(const uint8_t* inBuf, int32_t inSize,
                                             TVDBCompressedStreamBlockHeader& header, Bytes& out) {
  header.UncompressedSize = inSize;
  // The checksum covers the plain bytes, so on reading it verifies the decompression as well as
  // the stored data.
  header.Crc32 = CalcCRC32(0, inBuf, inSize);
  if (!CompressBuffer(FCompressionAlgorithm, FCompressionMode, inBuf, inSize, out))
    throw EVDBException(10085, u"Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                        {static_cast<int>(FCompressionAlgorithm), static_cast<int>(FCompressionMode), inSize,
                         static_cast<int64_t>(out.size())});
  header.CompressedSize = static_cast<int32_t>(out.size());
  header.OffsetToNextHeader = int64_t{header.CompressedSize} + kHeaderSize;
}

void TVDBCompressedBLOBStream::RewriteBlock(const uint8_t* inBuf, int32_t inSize) {
  const auto i = static_cast<size_t>(FCurrentHeader);
  // Works on a copy of the table entry, so a failed compression or write leaves the entry as it
  // was.
  TVDBCompressedStreamBlockHeader h = FHeaders.Items[i];
  Bytes data;
  // Compression comes before the stream is touched; if it fails, the stored block is still intact.
  CompressBlock(inBuf, inSize, h, data);
  // The new data may be longer than the old and would then run into a following block. Write
  // therefore passes either the last block or one it is appending.
  SetStreamPosition(*FCompressedStream, 10099, FHeaders.Positions[i]);
  uint8_t raw[CompressedStreamBlockHeaderSize];
  EncodeBlockHeader(h, raw);
  WriteBufferToStream(raw, kHeaderSize, *FCompressedStream, 10100);
  WriteBufferToStream(data.data(), h.CompressedSize, *FCompressedStream, 10101);
  FHeaders.Items[i] = h;
}

// With blocks of 100 and a value of 330, reading 100 bytes at position 250 takes 50 from block 2,
// then all 30 of block 3, and returns 80. A position at or past the end returns 0, while a damaged
// block raises.
int32_t TVDBCompressedBLOBStream::Read(void* buffer, int32_t count) {
  TStream& s = *FCompressedStream;
  if (count < 1 || FPosition < 0 || FPosition >= FUncompressedSize) return 0;
  if (!Compressed()) {
    // The value ends at its size even when the underlying stream holds more.
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, FUncompressedSize - FPosition));
    // Sought before each read, because others may have moved the underlying stream since the last
    // call.
    s.Seek(FStartPosition + FPosition, soBeginning);
    const int32_t got = s.Read(buffer, n);
    FPosition = s.GetPosition() - FStartPosition;
    return got;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  FCurrentHeader = FPosition / FChainBlockSize;
  while (FPosition < FUncompressedSize && done < count) {
    const int64_t offset = FPosition % FChainBlockSize;
    if (offset == 0 && FCurrentHeader < FHeaders.ItemCount) {
      // A read that takes a whole block decompresses it straight into the caller's buffer.
      const int32_t whole = FHeaders.Items[static_cast<size_t>(FCurrentHeader)].UncompressedSize;
      if (whole <= count - done && whole <= FUncompressedSize - FPosition) {
        ReadBlockInto(FCurrentHeader, out + done);
        done += whole;
        FPosition += whole;
        // Moves on when more is wanted; otherwise the current block stays the one last read.
        if (done < count) ++FCurrentHeader;
        continue;
      }
    }
    const Bytes block = ReadBlock(FCurrentHeader);
    // The smallest of four limits: the rest of the block, of the request and of the value, and the
    // bytes really decoded behind the offset. A result of zero must raise, since the loop would
    // otherwise repeat for ever.
    const int64_t n = std::min({int64_t{FChainBlockSize} - offset, int64_t{count - done},
                                FUncompressedSize - FPosition, static_cast<int64_t>(block.size()) - offset});
    if (n <= 0) throw EVDBException(10090, u"Cannot read from stream. ReadSize = %d", {n});
    std::memcpy(out + done, block.data() + offset, static_cast<size_t>(n));
    done += static_cast<int32_t>(n);
    FPosition += n;
    if (done < count) ++FCurrentHeader;
  }
  return done;
}

void TVDBCompressedBLOBStream::PrepareAppend(int64_t remaining) {
  const int64_t count = FHeaders.ItemCount;
  const int64_t next = count > 0 ? FHeaders.Positions[static_cast<size_t>(count - 1)] +
                                       FHeaders.Items[static_cast<size_t>(count - 1)].OffsetToNextHeader
                                 : FStartPosition;
  // Rounds up, so 250 remaining bytes with blocks of 100 add 3 entries. They are placeholders that
  // share one position; Write gives each its own as its turn comes, because a block's place
  // depends on the compressed length of those before it.
  const int64_t added = (remaining + FChainBlockSize - 1) / FChainBlockSize;
  for (int64_t k = 0; k < added; ++k) FHeaders.AppendItem(TVDBCompressedStreamBlockHeader{}, next);
  FCurrentHeader = count;
  SetStreamPosition(*FCompressedStream, 10102, next);
}

// Compressed values can grow only at the end: a position before the end returns 0, and one beyond
// it first fills the gap with zeros. With blocks of 100, appending 180 bytes to a value of 250
// completes block 2 with 50 bytes and adds blocks of 100 and 30.
int32_t TVDBCompressedBLOBStream::Write(const void* buffer, int32_t count) {
  TStream& s = *FCompressedStream;
  if (!Compressed()) {
    if (count < 1 || FPosition < 0) return 0;
    s.Seek(FStartPosition + FPosition, soBeginning);
    const int32_t n = s.Write(buffer, count);
    // The size is taken from the underlying stream, so whatever lies behind the start position
    // counts as part of the value.
    FUncompressedSize = std::max<int64_t>(s.GetSize() - FStartPosition, 0);
    FPosition = s.GetPosition() - FStartPosition;
    FBLOBDescriptor.UncompressedSize = FUncompressedSize;
    return n;
  }
  if (count < 1 || FPosition < FUncompressedSize) return 0;
  if (FPosition > FUncompressedSize) {
    const int64_t wanted = FPosition;
    // SetSize calls this method again through ExtendWithZeros, which first seeks to the end, so
    // the inner calls do not take this branch. The position is set again afterwards because those
    // writes move it.
    SetSize(wanted);
    Seek(wanted, soBeginning);
    if (FPosition != wanted) throw EVDBException(10091, kPositionMsg, {wanted, FPosition, FUncompressedSize});
    if (FUncompressedSize != wanted)
      throw EVDBException(10092, u"Invalid stream size = %d. Should be = %d", {FUncompressedSize, wanted});
  }
  const auto* src = static_cast<const uint8_t*>(buffer);
  int64_t left = count;
  const int64_t blocksBefore = FHeaders.ItemCount;
  int64_t blocksDone = blocksBefore;
  try {
    FCurrentHeader = blocksBefore > 0 ? blocksBefore - 1 : 0;
    // A remainder means that the last block is not full. It has to be filled before new blocks
    // follow, since only the final block may be short.
    const int64_t r = FUncompressedSize % FChainBlockSize;
    if (r > 0) {
      Bytes block = ReadBlock(FCurrentHeader);
      const int64_t take = std::min<int64_t>(FChainBlockSize - r, left);
      block.resize(static_cast<size_t>(r + take));
      std::memcpy(block.data() + r, src, static_cast<size_t>(take));
      RewriteBlock(block.data(), static_cast<int32_t>(r + take));
      src += take;
      left -= take;
    }
    if (left > 0) {
      PrepareAppend(left);
      while (left > 0) {
        const auto piece = static_cast<int32_t>(std::min<int64_t>(left, FChainBlockSize));
        // After a block is written the stream stands right behind its data, which is where the
        // next header belongs. PrepareAppend sets that place for the first new block.
        FHeaders.Positions[static_cast<size_t>(FCurrentHeader)] = s.GetPosition();
        RewriteBlock(src, piece);
        blocksDone = FCurrentHeader + 1;
        src += piece;
        left -= piece;
        ++FCurrentHeader;
      }
      // The loop leaves the index one past the end; this brings it back to the last block written.
      --FCurrentHeader;
    }
  } catch (...) {
    // Keep the blocks that reached the stream, so that the value stays readable as it now stands.
    FHeaders.SetSize(blocksDone);
    int64_t size = 0;
    for (int64_t i = 0; i < FHeaders.ItemCount; ++i) size += FHeaders.Items[static_cast<size_t>(i)].UncompressedSize;
    FUncompressedSize = size;
    FCurrentHeader = 0;
    throw;
  }
  // Position, size and descriptor change after all blocks are stored, so a failure above does not
  // count bytes that were not written.
  FUncompressedSize += count;
  FPosition += count;
  FBLOBDescriptor.NumBlocks = FHeaders.ItemCount;
  FBLOBDescriptor.UncompressedSize = FUncompressedSize;
  return count;
}

// An unknown origin or a sum that overflows leaves the position unchanged. For compressed values a
// negative target becomes 0, and a target past the end is kept, so that a later Write can fill the
// gap.
int64_t TVDBCompressedBLOBStream::Seek(int64_t offset, int origin) {
  int64_t base;
  switch (origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = FPosition; break;
    case soEnd: base = FUncompressedSize; break;
    default: return FPosition;
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) return FPosition;
  if (!Compressed()) {
    int64_t under;
    if (__builtin_add_overflow(FStartPosition, target, &under)) return FPosition;
    FCompressedStream->Seek(under, soBeginning);
    // Read back from the underlying stream, which may have settled on another position than the
    // one asked for.
    FPosition = FCompressedStream->GetPosition() - FStartPosition;
    return FPosition;
  }
  if (target <= 0) {
    FPosition = 0;
    FCurrentHeader = 0;
  } else {
    FPosition = target;
    // The block that holds the position (the last one for positions at or past the end).
    FCurrentHeader = FHeaders.ItemCount == 0 ? 0 : std::min(target / FChainBlockSize, FHeaders.ItemCount - 1);
  }
  return FPosition;
}

// Grows the value through Write, at most one block of zeros at a time, so a large extension does
// not need a large buffer. Going from 250 to 600 with blocks of 100 writes pieces of 100, 100, 100
// and 50; the first also completes the short last block.
void TVDBCompressedBLOBStream::ExtendWithZeros(int64_t newSize) {
  Seek(0, soEnd);
  const int64_t extension = newSize - FUncompressedSize;
  if (extension <= 0)
    throw EVDBException(10098, u"Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",
                        {newSize, FUncompressedSize, extension});
  const Bytes zeros(static_cast<size_t>(std::min<int64_t>(extension, FChainBlockSize)), 0);
  int64_t left = extension;
  while (left > 0) {
    const auto piece = static_cast<int32_t>(std::min<int64_t>(left, FChainBlockSize));
    // Kept for the error text, as Write moves the position.
    const int64_t before = FPosition;
    const int32_t written = Write(zeros.data(), piece);
    if (written < piece)
      throw EVDBException(10097, u"Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                          {before, FUncompressedSize, piece, written});
    left -= piece;
  }
}

// Cutting to 250 with blocks of 100 keeps blocks 0 and 1 as they are and compresses the first 50
// bytes of block 2 again. newSize must be smaller than the present size, so that block k exists.
void TVDBCompressedBLOBStream::TruncateBlocks(int64_t newSize) {
  const int64_t k = newSize / FChainBlockSize;
  const auto r = static_cast<int32_t>(newSize % FChainBlockSize);
  const int64_t keep = k + (r > 0 ? 1 : 0);
  Bytes data;
  if (r > 0) {
    // Read and compressed before the table and the stream are cut, because the cut below removes
    // the old data of this very block.
    const Bytes block = ReadBlock(k);
    CompressBlock(block.data(), r, FHeaders.Items[static_cast<size_t>(k)], data);
  }
  FBLOBDescriptor.NumBlocks = keep;
  FHeaders.SetSize(keep);
  if (r > 0) {
    TStream& s = *FCompressedStream;
    const TVDBCompressedStreamBlockHeader& h = FHeaders.Items[static_cast<size_t>(k)];
    const int64_t pos = FHeaders.Positions[static_cast<size_t>(k)];
    // The stream ends at the block's header before the shorter block is written, so nothing of the
    // old one remains behind it.
    s.SetSize(pos);
    if (s.GetSize() != pos) throw EVDBException(10093, u"Invalid stream size = %d. Should be = %d", {s.GetSize(), pos});
    SetStreamPosition(s, 10094, s.GetSize());
    uint8_t raw[CompressedStreamBlockHeaderSize];
    EncodeBlockHeader(h, raw);
    if (s.Write(raw, kHeaderSize) != kHeaderSize) throw EVDBException(10095, u"Error writing to stream");
    if (s.Write(data.data(), h.CompressedSize) != h.CompressedSize) throw EVDBException(10096, u"Error writing to stream");
  }
  if (FCurrentHeader >= keep) FCurrentHeader = keep > 0 ? keep - 1 : 0;
}

// Negative sizes count as 0, and an equal size leaves the blocks alone. Growing a compressed value
// appends zeros and shrinking rewrites its last block. Without compression the underlying stream
// is resized directly.
void TVDBCompressedBLOBStream::SetSize(int64_t newSize) {
  newSize = std::max<int64_t>(newSize, 0);
  if (!Compressed()) {
    FCompressedStream->SetSize(FStartPosition + newSize);
  } else if (newSize > FUncompressedSize) {
    ExtendWithZeros(newSize);
  } else if (newSize < FUncompressedSize) {
    TruncateBlocks(newSize);
  }
  FUncompressedSize = newSize;
  FBLOBDescriptor.UncompressedSize = newSize;
  // Shrinking pulls the position back to the new end; after growing it may still stand elsewhere,
  // so callers that need a place must seek.
  if (FPosition > newSize) FPosition = newSize;
}

// Computed when asked: the headers hold every block's compressed size.
double TVDBCompressedBLOBStream::GetCompressionRate() const {
  if (!Compressed() || FUncompressedSize == 0) return 0;
  int64_t compressed = 0;
  for (int64_t i = 0; i < FHeaders.ItemCount; ++i) compressed += FHeaders.Items[static_cast<size_t>(i)].CompressedSize;
  return (1.0 - static_cast<double>(compressed) / static_cast<double>(FUncompressedSize)) * 100.0;
}

// ---- TVDBBLOBChainWriter -----------------------------------------------------------------------

TVDBBLOBChainWriter::TVDBBLOBChainWriter(const TVDBBLOBDescriptor& descriptor, TStream& out, bool wipe)
    : FDescriptor(descriptor), FOut(out), FWipe(wipe) {
  if (static_cast<uint8_t>(descriptor.CompressionAlgorithm) > 3 || descriptor.StartPosition < 0 ||
      (Compressed() && descriptor.BlockSize <= 0))
    throw InvalidDescriptor(descriptor);
}

// Wiping happens here because the buffers still exist; their owners free them after this body.
// Output that was not flushed is dropped, so a value is complete only after Finish.
TVDBBLOBChainWriter::~TVDBBLOBChainWriter() {
  if (!FWipe) return;
  if (FOutput) platform::WipeMemory(FOutput.get(), FOutputSize);
  if (FData) platform::WipeMemory(FData.get(), FDataSize);
  platform::WipeMemory(FHeaderBytes, sizeof FHeaderBytes);
}

// Must come before Append and Finish, which raise without it. Count and size enter the descriptor
// before the checks so that the error text shows them.
void TVDBBLOBChainWriter::Start(int64_t numBlocks, int64_t uncompressedSize, int64_t chainSize) {
  FDescriptor.NumBlocks = numBlocks;
  FDescriptor.UncompressedSize = uncompressedSize;
  if (uncompressedSize < 0 || chainSize < 0) throw InvalidDescriptor(FDescriptor);
  if (Compressed()) {
    if (numBlocks < 0 || numBlocks != NeededBlocks(FDescriptor)) throw InvalidDescriptor(FDescriptor);
  } else {
    // The value ends at its size even when the chain holds more; a shorter chain is refused before
    // anything is written.
    int64_t needed;
    if (__builtin_add_overflow(FDescriptor.StartPosition, uncompressedSize, &needed)) needed = INT64_MAX;
    if (chainSize < needed) throw EVDBException(10081, kStreamTooSmall, {chainSize, needed});
  }
  FChainSize = chainSize;
  size_t room = static_cast<size_t>(std::min<int64_t>(uncompressedSize, ChainWriterOutputBytes));
  // A compressed block is decoded straight into the output buffer and must fit in one piece, so
  // the room is at least a block, or the whole value if that is smaller. A value of 300000 with
  // blocks of 524288 gets at least 300000 bytes.
  if (Compressed()) room = std::max(room, static_cast<size_t>(std::min<int64_t>(uncompressedSize, FDescriptor.BlockSize)));
  // An empty value still gets a buffer of one byte.
  FOutputSize = std::max<size_t>(room, 1);
  FOutput = std::make_unique_for_overwrite<uint8_t[]>(FOutputSize);
  FStarted = true;
}

void TVDBBLOBChainWriter::Flush() {
  if (FBuffered == 0) return;
  WriteBufferToStream(FOutput.get(), static_cast<int32_t>(FBuffered), FOut, 10090);
  // Counted after the write has succeeded; the buffer is then filled again from its start.
  FWritten += static_cast<int64_t>(FBuffered);
  FBuffered = 0;
}

// The pieces must arrive in chain order but may be cut anywhere. FChainAt counts the chain bytes
// seen and FValueAt the plain bytes produced.
void TVDBBLOBChainWriter::Append(const uint8_t* bytes, size_t n) {
  if (!FStarted) throw EVDBException(10090, u"Cannot read from stream. ReadSize = %d", {static_cast<int64_t>(n)});
  // The bytes before the value's start position are not the value's.
  if (FChainAt < FDescriptor.StartPosition) {
    // The start may span several calls: with a start of 100 and pieces of 64, the first is skipped
    // whole and the second loses 36 bytes.
    const size_t skip = static_cast<size_t>(std::min<int64_t>(FDescriptor.StartPosition - FChainAt, static_cast<int64_t>(n)));
    FChainAt += static_cast<int64_t>(skip);
    bytes += skip;
    n -= skip;
  }
  if (Compressed()) {
    AppendCompressed(bytes, n);
    return;
  }
  // Bytes past the value's size are counted as chain but not copied.
  size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), FDescriptor.UncompressedSize - FValueAt));
  FChainAt += static_cast<int64_t>(n);
  FValueAt += static_cast<int64_t>(take);
  while (take > 0) {
    const size_t part = std::min(take, FOutputSize - FBuffered);
    std::memcpy(FOutput.get() + FBuffered, bytes, part);
    FBuffered += part;
    bytes += part;
    take -= part;
    if (FBuffered == FOutputSize) Flush();
  }
}

// Alternates between collecting a header and collecting its data. The counters live in members, so
// the method can return as soon as a piece runs out, even inside a header, and go on with the next
// piece.
void TVDBBLOBChainWriter::AppendCompressed(const uint8_t* bytes, size_t n) {
  // Bytes after the last block are not the value's, as for the stream.
  while (n > 0 && FBlock < FDescriptor.NumBlocks) {
    if (FHeaderHave < sizeof FHeaderBytes) {
      // The header's position is kept because both the bounds check and the error texts need it
      // after later bytes have moved FChainAt.
      if (FHeaderHave == 0) FHeaderAt = FChainAt;
      const size_t part = std::min(n, sizeof FHeaderBytes - FHeaderHave);
      std::memcpy(FHeaderBytes + FHeaderHave, bytes, part);
      FHeaderHave += part;
      FChainAt += static_cast<int64_t>(part);
      bytes += part;
      n -= part;
      if (FHeaderHave < sizeof FHeaderBytes) return;
      FHeader = DecodeBlockHeader(FHeaderBytes);
      // Checked as soon as the header is complete, before its sizes decide on buffers or are used
      // to decode.
      if (!SaneBlockHeader(FHeader, FDescriptor.BlockSize, FBlock == FDescriptor.NumBlocks - 1))
        throw InvalidBlockHeader(FBlock, FHeaderAt, FHeader);
      if (FHeaderAt + FHeader.OffsetToNextHeader > FChainSize)
        throw EVDBException(10083, kPositionMsg, {FHeaderAt + FHeader.OffsetToNextHeader, FHeaderAt, FChainSize});
      // The block lies inside the chain, whose size the caller has checked: its room is bounded.
      const auto need = static_cast<size_t>(FHeader.CompressedSize);
      if (FDataSize < need) {
        // The old buffer is replaced without being reused, so it has to be wiped now; the
        // destructor sees just the last one.
        if (FData && FWipe) platform::WipeMemory(FData.get(), FDataSize);
        FData = std::make_unique_for_overwrite<uint8_t[]>(need);
        FDataSize = need;
      }
      FDataHave = 0;
    }
    const size_t want = static_cast<size_t>(FHeader.CompressedSize) - FDataHave;
    const size_t part = std::min(n, want);
    std::memcpy(FData.get() + FDataHave, bytes, part);
    FDataHave += part;
    FChainAt += static_cast<int64_t>(part);
    bytes += part;
    n -= part;
    if (FDataHave < static_cast<size_t>(FHeader.CompressedSize)) return;
    const auto size = static_cast<size_t>(FHeader.UncompressedSize);
    // Makes room for the whole block. If it still does not fit in the emptied buffer, the block is
    // larger than the value allows, and the next check refuses it.
    if (FOutputSize - FBuffered < size) Flush();
    if (FOutputSize < size || FValueAt + FHeader.UncompressedSize > FDescriptor.UncompressedSize)
      throw EVDBException(kInvalidChain, u"Invalid BLOB size = %d. Blocks hold = %d",
                          {FDescriptor.UncompressedSize, FValueAt + FHeader.UncompressedSize});
    DecodeBlockInto(FDescriptor.CompressionAlgorithm, FHeader, FData.get(), FOutput.get() + FBuffered);
    // The bytes count as output once DecodeBlockInto has checked size and CRC, so a damaged block
    // is not written.
    FBuffered += size;
    FValueAt += FHeader.UncompressedSize;
    ++FBlock;
    // The next byte starts a new header; FDataHave is reset when that header is complete.
    FHeaderHave = 0;
  }
  FChainAt += static_cast<int64_t>(n);
}

void TVDBBLOBChainWriter::Finish() {
  if (!FStarted) throw EVDBException(10090, u"Cannot read from stream. ReadSize = %d", {int64_t{0}});
  if (Compressed() && FBlock < FDescriptor.NumBlocks) {
    // Finds what the chain lacks when it ends early: the rest of a header, raised as 10082, or the
    // rest of a block's data, raised as 10083. Without a started header the missing one would
    // begin at the present chain position.
    const int64_t at = FHeaderHave == 0 ? FChainAt : FHeaderAt;
    const int64_t needed = FHeaderHave < sizeof FHeaderBytes ? at + kHeaderSize : at + FHeader.OffsetToNextHeader;
    throw EVDBException(FHeaderHave < sizeof FHeaderBytes ? 10082 : 10083, kStreamTooSmall, {FChainSize, needed});
  }
  // Also catches an uncompressed value for which fewer bytes were passed in than its size asks
  // for.
  if (FValueAt != FDescriptor.UncompressedSize)
    throw EVDBException(kInvalidChain, u"Invalid BLOB size = %d. Blocks hold = %d", {FDescriptor.UncompressedSize, FValueAt});
  // Writes the last, partly filled buffer, after the checks, so an incomplete value does not get
  // its tail.
  Flush();
}

}  // namespace vdb
