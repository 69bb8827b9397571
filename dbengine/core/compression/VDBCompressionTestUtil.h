// Test inputs shared by the compression tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdb::testing {

// The generator of the published PPM test vectors: s = s * 1103515245 + 12345 (mod 2^32) per byte,
// each byte the top byte of s.
inline std::vector<uint8_t> LcgBytes(std::size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t s = seed;
  for (auto& b : out) {
    s = s * 1103515245u + 12345u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return out;
}

}  // namespace vdb::testing
