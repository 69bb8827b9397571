// SHA-1 rounds on the SHA extensions: four rounds per sha1rnds4, the message schedule by sha1msg1,
// sha1msg2 and xor, E carried by sha1nexte. Compiled with -msha -mssse3 -msse4.1 (crypto/CMakeLists);
// reached only after the CPUID check in Sha1Blocks.
#include "crypto/uCph_SHA1Blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <utility>

namespace brv {

namespace {

// Rounds 4G..4G+3 of one block. M holds the four message registers in a ring; EIn carries the E
// term into these rounds, EOut takes ABCD for the next group.
template <int G>
inline void Group(__m128i& abcd, __m128i (&m)[4], __m128i& eIn, __m128i& eOut) {
  __m128i& cur = m[G % 4];
  if constexpr (G == 0)
    eIn = _mm_add_epi32(eIn, cur);
  else
    eIn = _mm_sha1nexte_epu32(eIn, cur);
  eOut = abcd;
  if constexpr (G >= 3 && G <= 18) m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], cur);
  abcd = _mm_sha1rnds4_epu32(abcd, eIn, G / 5);
  if constexpr (G >= 1 && G <= 16) m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], cur);
  if constexpr (G >= 2 && G <= 17) m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], cur);
}

template <int... G>
inline void AllGroups(__m128i& abcd, __m128i (&m)[4], __m128i& e0, __m128i& e1,
                      std::integer_sequence<int, G...>) {
  // Even groups take E from e0 and leave ABCD in e1; odd groups the other way round.
  ((G % 2 == 0 ? Group<G>(abcd, m, e0, e1) : Group<G>(abcd, m, e1, e0)), ...);
}

}  // namespace

void Sha1BlocksShaNI(uint32_t state[5], const uint8_t* data, size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i e1;
  __m128i m[4];
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcdSaved = abcd;
    const __m128i eSaved = e0;
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
    AllGroups(abcd, m, e0, e1, std::make_integer_sequence<int, 20>());
    // Group 19 left ABCD in e0: its E term for the next block after adding the saved one.
    e0 = _mm_sha1nexte_epu32(e0, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
  for (__m128i& r : m) r = _mm_setzero_si128();
}

}  // namespace brv
#else
namespace brv {
void Sha1BlocksShaNI(uint32_t state[5], const uint8_t* data, size_t blocks) { Sha1BlocksPortable(state, data, blocks); }
}  // namespace brv
#endif
