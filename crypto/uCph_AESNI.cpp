#include "crypto/uCph_AESNI.h"

#include <wmmintrin.h>

namespace brv {

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

void AesNIPrepareKeys(const uint32_t* scheduleWords, int Nr, uint8_t* encKeys, uint8_t* decKeys) {
  for (int i = 0; i < 4 * (Nr + 1); ++i)
    for (int j = 0; j < 4; ++j) encKeys[4 * i + j] = static_cast<uint8_t>(scheduleWords[i] >> (24 - 8 * j));
  Store(decKeys, Load(encKeys + 16 * Nr));
  for (int r = 1; r < Nr; ++r) Store(decKeys + 16 * r, _mm_aesimc_si128(Load(encKeys + 16 * (Nr - r))));
  Store(decKeys + 16 * Nr, Load(encKeys));
}

void AesNIEncryptBlock(const uint8_t* encKeys, int Nr, const uint8_t* in, uint8_t* out) {
  __m128i m = _mm_xor_si128(Load(in), Load(encKeys));
  for (int r = 1; r < Nr; ++r) m = _mm_aesenc_si128(m, Load(encKeys + 16 * r));
  Store(out, _mm_aesenclast_si128(m, Load(encKeys + 16 * Nr)));
}

void AesNIDecryptBlock(const uint8_t* decKeys, int Nr, const uint8_t* in, uint8_t* out) {
  __m128i m = _mm_xor_si128(Load(in), Load(decKeys));
  for (int r = 1; r < Nr; ++r) m = _mm_aesdec_si128(m, Load(decKeys + 16 * r));
  Store(out, _mm_aesdeclast_si128(m, Load(decKeys + 16 * Nr)));
}

}  // namespace brv
