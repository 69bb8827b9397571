// Compiled with -mpclmul -msse4.1 (see CMakeLists.txt); called only when the processor has both.
// Includes nothing but the intrinsics, so no inline function of a shared header is compiled here
// with instructions the rest of the program must not assume.
#include "dbengine/core/VDBCrcFold.h"

#if defined(__PCLMUL__) && defined(__SSE4_1__)
#include <immintrin.h>
#endif

namespace vdb {

#if defined(__PCLMUL__) && defined(__SSE4_1__)

namespace {
// A 128-bit block loaded little-endian holds the reflected message: bit i is the coefficient of
// x^(127-i). Its low half L and high half H stand for L*x^64 + H. Moving the block d bits further
// on multiplies it by x^d, which is congruent to L*(x^(63+d) mod P)*x + H*(x^(d-1) mod P)*x; the
// carry-less product of reflected operands carries the extra factor x itself.

// x^n mod P, P = x^32 + 0x04C11DB7, in the reflected 64-bit operand form: coefficient d at bit 63-d.
constexpr uint64_t XPowModP(unsigned n) {
  uint32_t r = 1;  // normal form: bit d is the coefficient of x^d
  for (unsigned k = 0; k < n; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  uint64_t out = 0;
  for (unsigned d = 0; d < 32; ++d)
    if (r & (1u << d)) out |= uint64_t(1) << (63 - d);
  return out;
}

constexpr uint64_t kFold512Lo = XPowModP(63 + 512), kFold512Hi = XPowModP(512 - 1);
constexpr uint64_t kFold128Lo = XPowModP(63 + 128), kFold128Hi = XPowModP(128 - 1);

inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

void FoldCrcBlocks(uint32_t crc, const uint8_t* p, size_t blocks, uint8_t out[16]) {
  // The start register enters as an XOR into the first four message bytes.
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += 64;
  blocks -= 4;
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
  for (; blocks >= 4; blocks -= 4, p += 64) {
    x0 = Fold(x0, k512, Load(p));
    x1 = Fold(x1, k512, Load(p + 16));
    x2 = Fold(x2, k512, Load(p + 32));
    x3 = Fold(x3, k512, Load(p + 48));
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  x0 = Fold(x0, k128, x1);
  x0 = Fold(x0, k128, x2);
  x0 = Fold(x0, k128, x3);
  for (; blocks > 0; --blocks, p += 16) x0 = Fold(x0, k128, Load(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x0);
}

#else

void FoldCrcBlocks(uint32_t, const uint8_t*, size_t, uint8_t*) {}

#endif

}  // namespace vdb
