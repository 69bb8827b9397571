// BLOB compression: buffer-to-buffer compression with zlib, bzip2 or the PPM coder (VDBPPM.h), the
// names of the algorithms, and TVDBCompressedBLOBStream, which presents a chain of independently
// compressed blocks in an underlying stream as an ordinary stream of the uncompressed bytes.
//
// Stored layout (little-endian): at the descriptor's StartPosition the first 20-byte block header
// {CompressedSize i32, UncompressedSize i32, Crc32 u32 (CalcCRC32 from 0 of the uncompressed bytes),
// OffsetToNextHeader i64 = CompressedSize + 20}, then the block's compressed stream, then the next
// header, for NumBlocks blocks. Every block but the last holds BlockSize bytes. With acaNone the value
// lies raw from StartPosition on.
//
// Decompression never produces more than the size a header announces; a chain whose sizes, counts or
// checksums disagree raises EVDBException and is never returned. The underlying stream is not owned
// and not locked. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBStreams.h"
#include "platform/Types.h"

namespace vdb {

enum class TVDBCompressionAlgorithm : uint8_t { acaNone = 0, acaZLIB = 1, acaBZIP = 2, acaPPM = 3 };
enum class TVDBCompressionLevel : uint8_t { aclNone, aclFastest, aclNormal, aclMaximum };

struct TVDBCompression {
  TVDBCompressionAlgorithm CompressionAlgorithm = TVDBCompressionAlgorithm::acaNone;
  uint8_t CompressionMode = 0;
  TVDBCompressionLevel CompressionLevel = TVDBCompressionLevel::aclNone;
};

// Describes one stored BLOB; 32 bytes when stored (see Encode/Decode).
struct TVDBBLOBDescriptor {
  static constexpr size_t StoredSize = 32;
  int32_t BlockSize = 0;  // 0 in a new descriptor asks for the default of the mode
  int64_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t StartPosition = 0;
  TVDBCompressionAlgorithm CompressionAlgorithm = TVDBCompressionAlgorithm::acaNone;
  uint8_t CompressionMode = 0;

  void Encode(uint8_t* out) const;  // 32 bytes; the two reserved bytes are written as 0
  static TVDBBLOBDescriptor Decode(const uint8_t* in);
};

constexpr size_t CompressedStreamBlockHeaderSize = 20;
void EncodeBlockHeader(const TVDBCompressedStreamBlockHeader& header, uint8_t* out);
TVDBCompressedStreamBlockHeader DecodeBlockHeader(const uint8_t* in);

// "NONE", "ZLIB", "BZIP", "PPM"; an unknown value gives "".
platform::AnsiString CompressionAlgorithmName(TVDBCompressionAlgorithm algorithm);
// Upper-cased name compared with the four names; no match gives acaNone.
TVDBCompressionAlgorithm CompressionAlgorithmFromName(std::string_view name);
// 102400 for mode 0, 524288 for 1..3, 1048576 for 4..6, 1572864 for 7 and above.
int32_t DefaultBLOBBlockSize(uint8_t mode);

// Compresses inSize bytes into out (replaced). False for acaNone, inSize < 1, a mode outside the
// algorithm's range (zlib 0..9, bzip2 1..9, PPM 1..9), any library failure, or an empty result.
bool CompressBuffer(TVDBCompressionAlgorithm algorithm, uint8_t mode, const void* inBuf, int32_t inSize,
                    platform::Bytes& out);
// Decompresses one complete stream of the algorithm. outSize enters as the expected size and leaves
// as the size produced. A zlib or bzip2 stream that inflates to more than expected is inflated to
// its end and counted (up to the largest Integer), but out keeps only its first expected + 1 bytes;
// a PPM block is decoded into the expected size only and refused when it would pass it. False for
// acaNone, inSize < 1, expected size < 1, any failure, bytes left after the stream's end, or an
// empty result.
bool DecompressBuffer(TVDBCompressionAlgorithm algorithm, const void* inBuf, int32_t inSize, int32_t& outSize,
                      platform::Bytes& out);

class TVDBCompressedBLOBStream : public TVDBStream {
 public:
  // Opens the BLOB described by descriptor in stream or, with toCreate, starts an empty one at its
  // StartPosition. toRepair cuts a chain that runs past the end of the stream at its last whole block.
  TVDBCompressedBLOBStream(TStream& stream, const TVDBBLOBDescriptor& descriptor, bool toCreate, bool toRepair);

  int64_t GetSize() override { return FUncompressedSize; }
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

  TStream& GetCompressedStream() const { return *FCompressedStream; }
  double GetCompressionRate() const;
  TVDBCompressionAlgorithm GetCompressionAlgorithm() const { return FCompressionAlgorithm; }
  uint8_t GetCompressionMode() const { return FCompressionMode; }
  int64_t GetCompressedSize() const { return FCompressedStream->GetSize(); }
  const TVDBBLOBDescriptor& GetBLOBDescriptor() const { return FBLOBDescriptor; }
  int64_t GetNumBlocks() const { return FHeaders.ItemCount; }

 private:
  bool Compressed() const { return FCompressionAlgorithm != TVDBCompressionAlgorithm::acaNone; }
  void LoadHeaders();
  void CheckChain();
  // The compressed bytes of a block, in a buffer the stream keeps for the next block.
  const uint8_t* ReadCompressedData(int64_t index);
  platform::Bytes ReadBlock(int64_t index);
  // Decompresses a block into dest, which has room for the header's UncompressedSize bytes.
  void ReadBlockInto(int64_t index, uint8_t* dest);
  void CompressBlock(const uint8_t* inBuf, int32_t inSize, TVDBCompressedStreamBlockHeader& header,
                     platform::Bytes& out);
  void RewriteBlock(const uint8_t* inBuf, int32_t inSize);
  void WriteBlockData(const TVDBCompressedStreamBlockHeader& header, const platform::Bytes& data, int32_t headerError,
                      int32_t dataError, bool positionMessage);
  void PrepareAppend(int64_t remaining);
  void ExtendWithZeros(int64_t newSize);
  void TruncateBlocks(int64_t newSize);

  bool FRepair = false;
  TVDBCompressedStreamBlockHeadersArray FHeaders;
  int64_t FUncompressedSize = 0;
  int64_t FStartPosition = 0;
  int32_t FChainBlockSize = 0;  // the descriptor's BlockSize, fixed for the stream's life
  int64_t FCurrentHeader = 0;
  int64_t FPosition = 0;
  uint8_t FCompressionMode = 0;
  TVDBCompressionAlgorithm FCompressionAlgorithm = TVDBCompressionAlgorithm::acaNone;
  TStream* FCompressedStream;
  std::unique_ptr<uint8_t[]> FReadBuffer;
  size_t FReadBufferSize = 0;
  TVDBBLOBDescriptor FBLOBDescriptor;
};

// Writes a BLOB value to a stream while its stored chain arrives in pieces, in order, so that the
// value is never held whole: a raw value goes out as it comes, a compressed one block by block, each
// decompressed and checked as TVDBCompressedBLOBStream checks it. Output leaves in pieces of up to
// ChainWriterOutputBytes (or one block, when a block is larger). A value or chain that does not fit
// the descriptor raises as the stream does (10081 to 10089); the bytes written before the fault stay
// written. With wipe the buffers (plain text of an enciphered database) are cleared when freed. Not
// owned: out. One thread at a time.
constexpr size_t ChainWriterOutputBytes = size_t{4} << 20;

class TVDBBLOBChainWriter {
 public:
  // The descriptor's algorithm, block size and start position; its counts come with Start.
  TVDBBLOBChainWriter(const TVDBBLOBDescriptor& descriptor, TStream& out, bool wipe);
  ~TVDBBLOBChainWriter();
  TVDBBLOBChainWriter(const TVDBBLOBChainWriter&) = delete;
  TVDBBLOBChainWriter& operator=(const TVDBBLOBChainWriter&) = delete;

  // Before the first piece: the value's block count and size, and the chain's size in bytes.
  void Start(int64_t numBlocks, int64_t uncompressedSize, int64_t chainSize);
  void Append(const uint8_t* bytes, size_t n);
  // After the last piece: writes what is left; raises when the chain ended before the value did.
  void Finish();
  int64_t GetWritten() const { return FWritten; }

 private:
  bool Compressed() const { return FDescriptor.CompressionAlgorithm != TVDBCompressionAlgorithm::acaNone; }
  void AppendCompressed(const uint8_t* bytes, size_t n);
  void Flush();

  TVDBBLOBDescriptor FDescriptor;
  TStream& FOut;
  bool FWipe;
  bool FStarted = false;
  int64_t FChainSize = 0;
  int64_t FChainAt = 0;     // chain bytes consumed, StartPosition included
  int64_t FValueAt = 0;     // value bytes buffered or written
  int64_t FWritten = 0;
  std::unique_ptr<uint8_t[]> FOutput;  // made at Start
  size_t FOutputSize = 0;
  size_t FBuffered = 0;
  // The block being collected: its header bytes, then its compressed bytes.
  int64_t FBlock = 0;
  int64_t FHeaderAt = 0;  // chain position of the block's header
  uint8_t FHeaderBytes[CompressedStreamBlockHeaderSize] = {};
  size_t FHeaderHave = 0;
  TVDBCompressedStreamBlockHeader FHeader{};
  std::unique_ptr<uint8_t[]> FData;  // grows to the largest block
  size_t FDataSize = 0;
  size_t FDataHave = 0;
};

}  // namespace vdb
