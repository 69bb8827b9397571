/*
 * Encodes a single colour as a PNG. The raw scan lines are built in memory, packed with zlib, and
 * then framed by PutChunk as the data chunk between header and end chunk, behind the file
 * signature.
 */
#include "player/container/SimplePng.h"

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace brv {

namespace {

// The shift runs 24, 16, 8, 0, so 640 is written as 00 00 02 80.
void PutBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// One chunk: length, type, data, and the CRC-32 of type and data.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  PutBigEndian(out, uint32_t(data.size()));
  // The checksum starts at the type; the length before it is not covered.
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + typeAt, uInt(out.size() - typeAt));
  PutBigEndian(out, uint32_t(crc));
}

}  // namespace

std::vector<uint8_t> MakeSolidPng(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue) {
  // The limit keeps the raw data at 4096 * (1 + 3 * 4096) = 50335744 bytes at most, so the sizes
  // below fit in 32 bits.
  if (width == 0 || height == 0 || width > 4096 || height > 4096) throw std::invalid_argument("picture size");
  std::vector<uint8_t> raw;
  // Each row has one filter byte before its pixels: 64 pixels take 193 bytes.
  raw.reserve(size_t(height) * (1 + 3 * size_t(width)));
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (uint32_t x = 0; x < width; ++x) raw.insert(raw.end(), {red, green, blue});
  }
  // This is the worst case; compress2 puts the real length into packedSize, and the resize below
  // cuts the unused rest.
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  packed.resize(packedSize);

  std::vector<uint8_t> png = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a};
  std::vector<uint8_t> header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // depth 8, RGB, deflate, filter 0, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  return png;
}

}  // namespace brv
