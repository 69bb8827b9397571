// Compressed and encrypted buffers and streams: one buffer compressed and/or encrypted for the
// internal files of a database, and a whole stream coded block by block for saving a database or a
// table to a stream and loading it back.
//
// Buffer layout (all integers little-endian u32):
//   neither compression nor encryption   the input itself (same memory, same size)
//   compression only                     uncompressed size, then the compressed bytes
//   compression and encryption           CRC-32 of the plain part, then the plain part (uncompressed
//                                        size followed by the compressed bytes) encrypted
//   encryption only                      CRC-32 of the input, then the input encrypted
// The CRC is the engine's (CalcCRC32 from 0, no final inversion) over everything after the first
// four bytes in its plain form.
//
// Stream layout: with compression, one block per chunk of at most blockSize input bytes: u32
// compressed size C, u32 chunk size, then C compressed bytes (encrypted in place when encryption is
// on); the reader stops at the end of the source. Encryption only: each chunk encrypted in place at
// its own length. Neither: a plain copy.
//
// Ownership: buffers are engine memory blocks (EngineMemoryManager). CompressAndEncryptBuffer hands
// the caller a new block unless the output is the input itself; DecryptAndDecompressBuffer takes the
// caller's block over and replaces it (see the routine for what a false result leaves). Plain
// temporaries are wiped before release while encryption is in use.
//
// Errors: invalid parameters of the buffer routines raise EVDBException (12246..12249 compressing,
// 12250..12253 decompressing) before anything is touched; a buffer that fails its checks gives false,
// never an exception. The stream routines raise EVDBException with the stream codes given at each
// routine. Sizes read from coded data are checked against the bytes really present before anything
// is allocated for them. The routines keep no state: any thread may call them on its own buffers.
#pragma once

#include <cstdint>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/core/compression/VDBCompression.h"

namespace vdb {

// Compresses and/or encrypts inSize bytes of inBuffer. With neither compression nor encryption, an
// input size below 1 or no input, outBuffer/outSize are the input's (no copy). Otherwise outBuffer is
// a new engine memory block the caller frees. A compressor that produces nothing raises 10085
// "Compress buffer failed..." (the output is left as it was); encryption errors pass through.
void CompressAndEncryptBuffer(const TVDBCryptoInfo& cryptoInfo, TVDBCompressionAlgorithm compressionAlgorithm,
                              uint8_t compressionMode, int32_t& outSize, void*& outBuffer, int32_t inSize,
                              void* inBuffer);

// Reverses CompressAndEncryptBuffer in place. True: buffer/size hold the plain data (a new block; the
// old one is freed), or nothing when the input was empty, or the input unchanged with neither
// compression nor encryption. False when the data fails its checks: too short (below 5 bytes with
// compression only, below 9 with both, 4 or fewer with encryption only) leaves the input as it was;
// a CRC mismatch or a decompression that fails or yields another size than the recorded one
// leaves nothing (buffer nullptr, size 0; the input is freed) with compression, and the input as it
// was with encryption only.
bool DecryptAndDecompressBuffer(const TVDBCryptoInfo& cryptoInfo, TVDBCompressionAlgorithm compressionAlgorithm,
                                uint8_t compressionMode, int32_t& size, void*& buffer);

// Codes source from its position to its end into dest block by block. The source gets blockSize and
// progress; progress is called with the source as sender at 0 percent, after each chunk (position /
// size x 100) and, unless it set abort, at 100 percent. Neither compression nor encryption: the whole
// source is copied with its own SaveToStream. Codes: chunk read 11360, encrypted chunk write 11361,
// block header write 11362, compressed bytes write 11363 (also for a compressor that produces
// nothing); a block size below 1 raises 11360 "Stream block size = 0 is not allowed".
void CompressAndEncryptStream(const TVDBCryptoInfo& cryptoInfo, TVDBCompressionAlgorithm compressionAlgorithm,
                              uint8_t compressionMode, const TVDBProgressEvent& progress, TStream& dest,
                              TVDBStream& source, int32_t blockSize);

// Reverses CompressAndEncryptStream from the source's position to its end, appending to dest, which
// gets blockSize and progress (progress reports as above, sender the source). Neither compression nor
// encryption: dest is replaced by the rest of the source. Codes: block header read 11366; compressed
// bytes read 11367, also for a block that announces no bytes or more than the source holds; a block
// that does not decompress to its recorded size 11368 "Decompress buffer failed..."; result write
// 11368; chunk read 11364 (block size below 1: "Stream block size = 0 is not allowed"); decrypted
// chunk write 11365.
void DecryptAndDecompressStream(const TVDBCryptoInfo& cryptoInfo, TVDBCompressionAlgorithm compressionAlgorithm,
                                uint8_t compressionMode, const TVDBProgressEvent& progress, TVDBStream& dest,
                                TStream& source, int32_t blockSize);

}  // namespace vdb
