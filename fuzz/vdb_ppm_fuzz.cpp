// The PPM block decoder. Input: LE16 of bytes 0..1 is the room for the output (at most 65535 bytes),
// the rest is the coded block.
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/core/compression/VDBPPM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t room = platform::GetLE16(data);
  std::vector<uint8_t> out(room);
  const uint32_t n = vdb::PPMDecompress(data + 2, static_cast<uint32_t>(size - 2), room ? out.data() : nullptr, room);
  vdbfuzz::Require(n <= room);
  return 0;
}
