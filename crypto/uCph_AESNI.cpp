// One AES block per call on AESENC/AESDEC. Compiled with -maes -msse4.1 (crypto/CMakeLists).
#include "crypto/uCph_AESNI.h"

#if defined(__x86_64__) || defined(__i386__)
#include <wmmintrin.h>

namespace brv::aesni {

namespace {
inline __m128i Key(const uint8_t* roundKeys, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 16 * r));
}
}  // namespace

void EncryptBlock(const uint8_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out) {
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), Key(roundKeys, 0));
  for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, Key(roundKeys, r));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenclast_si128(x, Key(roundKeys, rounds)));
}

void DecryptBlock(const uint8_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out) {
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), Key(roundKeys, 0));
  for (int r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, Key(roundKeys, r));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesdeclast_si128(x, Key(roundKeys, rounds)));
}

}  // namespace brv::aesni
#else
#include <cstdlib>
namespace brv::aesni {
// Never reached: the codec asks the processor first.
void EncryptBlock(const uint8_t*, int, const uint8_t*, uint8_t*) { std::abort(); }
void DecryptBlock(const uint8_t*, int, const uint8_t*, uint8_t*) { std::abort(); }
}  // namespace brv::aesni
#endif
