// Stored BLOB values: a compressed block chain read through TVDBCompressedBLOBStream, and single
// compressed buffers through DecompressBuffer, for every algorithm.
// Input: byte 0 selects. With bit 7 set: DecompressBuffer with algorithm bits 0..1, the expected size
// 1 + LE16(bytes 1..2), the rest the compressed stream. Otherwise: bytes 1..32 the stored descriptor,
// the rest the underlying stream; bit 0 opens in repair mode, bits 1..6 choose the read size.
#include <algorithm>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/core/compression/VDBCompression.h"

using namespace vdb;
using vdbfuzz::Require;

namespace {

constexpr int64_t kMaxRead = 1 << 20;  // bytes read from one chain

void Direct(uint8_t sel, const uint8_t* data, size_t size) {
  if (size < 2) return;
  const auto alg = static_cast<TVDBCompressionAlgorithm>(sel & 3);
  const int32_t expected = 1 + static_cast<int32_t>(platform::GetLE16(data));
  int32_t outSize = expected;
  platform::Bytes out;
  const bool ok = DecompressBuffer(alg, data + 2, static_cast<int32_t>(size - 2), outSize, out);
  if (ok) Require(outSize > 0 && outSize <= expected && out.size() == static_cast<size_t>(outSize));
  else Require(outSize == 0 && out.empty());
}

void Chain(uint8_t sel, const uint8_t* data, size_t size) {
  if (size < TVDBBLOBDescriptor::StoredSize) return;
  const TVDBBLOBDescriptor d = TVDBBLOBDescriptor::Decode(data);
  auto under = vdbfuzz::StreamOf(data + TVDBBLOBDescriptor::StoredSize, size - TVDBBLOBDescriptor::StoredSize);
  const bool repair = (sel & 1) != 0;
  const int32_t chunk = 1 + ((sel >> 1) & 0x3F) * 1021;
  vdbfuzz::Guard([&] {
    TVDBCompressedBLOBStream blob(*under, d, false, repair);
    const int64_t total = blob.GetSize();
    Require(total >= 0);
    (void)blob.GetCompressionRate();
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    int64_t done = 0;
    while (done < std::min(total, kMaxRead)) {
      const int32_t n = blob.Read(buf.data(), chunk);
      Require(n >= 0 && n <= chunk);
      if (n == 0) break;
      done += n;
    }
    Require(done <= total);
    // A read from the middle, then past the end.
    blob.Seek(total / 2, soBeginning);
    const int32_t n = blob.Read(buf.data(), chunk);
    Require(n >= 0 && n <= chunk);
    blob.Seek(total + 1, soBeginning);
    Require(blob.Read(buf.data(), chunk) == 0);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 0x80) Direct(data[0], data + 1, size - 1);
  else Chain(data[0], data + 1, size - 1);
  return 0;
}
