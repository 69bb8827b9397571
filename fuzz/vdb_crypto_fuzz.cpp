// Encryption of stored data: the crypto header of a database file with its control-block check,
// DecryptBuffer with any algorithm and mode numbers, the HEX / MIME64 decoders, and the saved state of
// the random generators. Byte 0 picks the part (mod 4).
//   0: 268 header bytes, a password length byte, the password; the algorithm and mode come from the
//      header as a reader would take them.
//   1: algorithm, mode, flags (bit 0 IV, bit 1 raw key), key length, IV length, key, IV, then data.
//   2: the rest as text for TFormat_HEX, TFormat_MIME64 and the engine's 16-bit decoders.
//   3: a flags byte (bit 0: TRandom_LFSR, else TRandom; bit 1: the generator has a protection), then
//      a saved generator stream for LoadFromStream.
#include <algorithm>
#include <memory>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/core/cipher/VDBCSFmt.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/core/cipher/VDBRng.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

void Header(const uint8_t* data, size_t size) {
  if (size < TVDBCryptoHeader::kSize + 1) return;
  TVDBCryptoHeader h;
  h.ReadFrom(data);
  uint8_t raw[TVDBCryptoHeader::kSize];
  h.WriteTo(raw);
  Require(std::equal(raw, raw + TVDBCryptoHeader::kSize, data));
  const size_t pwLen = std::min<size_t>(data[TVDBCryptoHeader::kSize], size - TVDBCryptoHeader::kSize - 1);
  TVDBCryptoInfo info;
  info.Password.assign(reinterpret_cast<const char*>(data + TVDBCryptoHeader::kSize + 1), pwLen);
  info.CryptoAlgorithm = h.CryptoAlgorithm;
  info.CryptoMode = h.CryptoMode;
  Guard([&] { (void)CheckCryptoControlBlock(h, info); });
}

void Decrypt(const uint8_t* data, size_t size) {
  if (size < 5) return;
  TVDBCryptoInfo info;
  info.CryptoAlgorithm = data[0];
  info.CryptoMode = data[1];
  info.UseInitVector = data[2] & 1;
  const bool rawKey = data[2] & 2;
  size_t at = 5;
  const size_t keyLen = std::min<size_t>({data[3], size - at, rawKey ? 56u : 255u});
  if (rawKey) {
    std::copy_n(data + at, keyLen, info.KeyInfo.Key.begin());
    info.KeyInfo.KeySize = static_cast<uint16_t>(keyLen);
  } else {
    info.Password.assign(reinterpret_cast<const char*>(data + at), keyLen);
  }
  at += keyLen;
  const size_t ivLen = std::min<size_t>({data[4], size - at, 32u});
  std::copy_n(data + at, ivLen, info.InitVector.begin());
  info.InitVectorSize = data[4];  // as stored; the coder takes at most the array's size
  at += ivLen;
  std::vector<uint8_t> buf(data + at, data + size);
  Guard([&] { DecryptBuffer(info, buf.data(), static_cast<int32_t>(buf.size())); });
}

void Text(const uint8_t* data, size_t size) {
  const AnsiString text(reinterpret_cast<const char*>(data), size);
  Guard([&] {
    const AnsiString bytes = TFormat_HEX::Instance().Decode(text);
    Require(bytes.size() <= size / 2 + 1);
  });
  Guard([&] {
    const AnsiString bytes = TFormat_MIME64::Instance().Decode(text);
    Require(bytes.size() <= size * 3 / 4 + 3);
  });
  (void)TFormat_HEX::Instance().IsValid(text);
  (void)TFormat_MIME64::Instance().IsValid(text);
  String wide(size / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(platform::GetLE16(data + 2 * i));
  for (auto decode : {&HexStringToBuffer, &MIME64StringToBuffer}) {
    Guard([&] {
      size_t n = 0;
      void* block = decode(wide, n);
      if (block) EngineMemoryManager->FreeAndNilMem(block);
    });
  }
}

void RandomState(const uint8_t* data, size_t size) {
  if (size < 1) return;
  auto make = [&] { return vdbfuzz::MakeRandom(data[0]); };
  auto g = make();
  auto stream = vdbfuzz::StreamOf(data + 1, size - 1);
  if (!Guard([&] { g->LoadFromStream(*stream); })) return;
  // A state that loads is one the generator could have written: it sets again on a fresh generator,
  // which then continues with the same bytes.
  auto h = make();
  h->SetState(g->State());
  uint8_t a[64], b[64];
  g->Buffer(a, sizeof a);
  h->Buffer(b, sizeof b);
  Require(std::equal(a, a + sizeof a, b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vdbfuzz::EnsureEngine();
  switch (data[0] % 4) {
    case 0: Header(data + 1, size - 1); break;
    case 1: Decrypt(data + 1, size - 1); break;
    case 2: Text(data + 1, size - 1); break;
    default: RandomState(data + 1, size - 1); break;
  }
  return 0;
}
