// The PPM block coder: PPMd variant G (prediction by partial matching with information inheritance,
// binary contexts, secondary escape estimation, a sub-allocator of 12-byte units and a carry-less
// range coder), used to code one BLOB block buffer to buffer.
//
// A coded block is a 32-bit little-endian info word (bits 0..3 maximal order - 1, bits 4..11 model
// memory in MiB - 1, bits 12..31 the variant letter - 'A', that is 6) followed by the range-coded
// bytes, ending with the variant's end marker and four flush bytes. The output must decode bit for
// bit with every other variant-G coder, so the model follows the published variant exactly.
//
// Every call has its own model, so calls on different threads do not share state. The model memory
// is taken for one call and released at its end.
#pragma once

#include <cstdint>
#include <vector>

namespace vdb {

// Order and memory of the compression modes 1..9; mode 0 and modes above 9 are not PPM modes.
struct TVDBPPMModeParams {
  uint32_t MaxOrder;
  uint32_t MemoryMB;
};
bool PPMModeParams(uint8_t mode, TVDBPPMModeParams& params);

// The largest model memory any mode asks for; a coded block that demands more is refused.
constexpr uint32_t PPMMaxMemoryMB = 100;

// The info word that leads a block coded with this order and memory.
uint32_t PPMInfoWord(uint32_t maxOrder, uint32_t memoryMB);

// Room the coder may use for a block of `length` bytes: length + length div 20 + 50.
uint64_t PPMCompressBound(uint32_t length);

// Codes `length` bytes of `source` into `dest`, which must hold PPMCompressBound(length) bytes.
// Returns the coded length including the info word; 0 when the order or memory is outside what the
// coder runs (order 2..16, memory 1..256 MiB), the model memory cannot be taken, or the coded block
// would not fit in PPMCompressBound(length) bytes.
uint32_t PPMCompress(const void* source, uint32_t length, void* dest, uint32_t maxOrder, uint32_t memoryMB);

// Decodes a coded block of `length` bytes into `dest` (room for `destSize` bytes) and returns the
// number of bytes decoded. Returns 0 for a block shorter than its info word and start code, an info
// word of another variant, an order the coder cannot run (1), a model memory above PPMMaxMemoryMB,
// memory that cannot be taken, when decoding would read past the block or write past `destSize`,
// and when bytes are left after the end marker and flush (a valid block is used up exactly).
uint32_t PPMDecompress(const void* source, uint32_t length, void* dest, uint32_t destSize);
// As PPMDecompress into out, which grows with the bytes decoded (never past maxSize), so a size
// announced by stored data costs nothing until the bytes are there. False (out empty) on failure.
bool PPMDecompressGrowing(const void* source, uint32_t length, uint32_t maxSize, std::vector<uint8_t>& out);

}  // namespace vdb
