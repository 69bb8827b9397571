// Compressed and encrypted buffers and block streams: DecryptAndDecompressBuffer and
// DecryptAndDecompressStream over outside bytes.
// Input: byte 0 selects: bits 0..1 the compression algorithm, bit 2 encryption (a fixed test key,
// Rijndael-128 CTS), bit 3 the stream decoder (else the buffer decoder), bits 4..7 the stream block
// size 16 x (1 + n). The rest is the coded data. What decodes codes again and decodes to the same
// bytes, in both paths.
#include <cstring>

#include "VdbFuzzCommon.h"
#include "dbengine/table/definitions/VDBBufferCodecs.h"

using namespace vdb;
using vdbfuzz::Require;

namespace {

TVDBCryptoInfo CryptoOf(uint8_t sel) {
  TVDBCryptoInfo info;
  if ((sel & 4) == 0) return info;
  info.CryptoAlgorithm = craRijndael_128;
  info.CryptoMode = acmCTS;
  for (uint16_t i = 0; i < 16; ++i) info.KeyInfo.Key[i] = static_cast<uint8_t>(0x30 + 7 * i);
  info.KeyInfo.KeySize = 16;
  return info;
}

void FreeBlock(void*& p) {
  if (p) EngineMemoryManager->FreeAndNilMem(p);
}

void Buffer(const TVDBCryptoInfo& info, TVDBCompressionAlgorithm alg, const uint8_t* data, size_t size) {
  void* buffer = nullptr;
  auto bufferSize = static_cast<int32_t>(size);
  if (size > 0) {
    buffer = EngineMemoryManager->GetMem(bufferSize);
    std::memcpy(buffer, data, size);
  }
  void* const input = buffer;
  const bool ok = DecryptAndDecompressBuffer(info, alg, 6, bufferSize, buffer);
  Require((buffer == nullptr) == (bufferSize == 0));
  if (!ok) {
    // Either untouched or consumed.
    Require(buffer == nullptr || (buffer == input && bufferSize == static_cast<int32_t>(size)));
    FreeBlock(buffer);
    return;
  }
  if (alg != TVDBCompressionAlgorithm::acaNone && info.CryptoAlgorithm == craNone && size > 0)
    Require(bufferSize == static_cast<int32_t>(platform::GetLE32(data)));
  // What decodes codes again and decodes to the same bytes.
  if (bufferSize > 0 && (alg != TVDBCompressionAlgorithm::acaNone || info.CryptoAlgorithm != craNone)) {
    const auto* plain = static_cast<const uint8_t*>(buffer);
    const platform::Bytes first(plain, plain + bufferSize);
    void* coded = nullptr;
    int32_t codedSize = 0;
    const bool codedOk = vdbfuzz::Guard([&] {
      CompressAndEncryptBuffer(info, alg, alg == TVDBCompressionAlgorithm::acaBZIP ? 1 : 6, codedSize, coded, bufferSize, buffer);
    });
    if (codedOk) {
      Require(coded != buffer);
      Require(DecryptAndDecompressBuffer(info, alg, 6, codedSize, coded));
      Require(codedSize == bufferSize && std::memcmp(coded, first.data(), first.size()) == 0);
      FreeBlock(coded);
    }
  }
  FreeBlock(buffer);
}

void Stream(const TVDBCryptoInfo& info, TVDBCompressionAlgorithm alg, int32_t blockSize, const uint8_t* data,
            size_t size) {
  auto source = vdbfuzz::StreamOf(data, size);
  TVDBMemoryStream dest;
  int reports = 0;
  const bool ok = vdbfuzz::Guard([&] {
    DecryptAndDecompressStream(info, alg, 6, [&](void*, double percent, bool&) {
      Require(percent >= 0.0 && percent <= 100.0);
      ++reports;
    }, dest, *source, blockSize);
  });
  Require(dest.GetSize() >= 0);
  if (!ok) return;
  const auto contents = [](TVDBMemoryStream& s) {
    const auto* begin = reinterpret_cast<const uint8_t*>(s.GetBuffer());
    return platform::Bytes(begin, begin + s.GetSize());
  };
  const platform::Bytes first = contents(dest);
  const TVDBProgressEvent quiet = [](void*, double, bool&) {};
  TVDBMemoryStream coded;
  dest.SetPosition(0);
  CompressAndEncryptStream(info, alg, alg == TVDBCompressionAlgorithm::acaBZIP ? 1 : 6, quiet, coded, dest,
                           blockSize);
  coded.SetPosition(0);
  TVDBMemoryStream again;
  DecryptAndDecompressStream(info, alg, 6, quiet, again, coded, blockSize);
  Require(contents(again) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vdbfuzz::EnsureEngine();
  const uint8_t sel = data[0];
  const auto alg = static_cast<TVDBCompressionAlgorithm>(sel & 3);
  const TVDBCryptoInfo info = CryptoOf(sel);
  if (sel & 8)
    Stream(info, alg, 16 * (1 + (sel >> 4)), data + 1, size - 1);
  else
    Buffer(info, alg, data + 1, size - 1);
  return 0;
}
