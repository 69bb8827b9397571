#include "crypto/uCph_SHA1NI.h"

#include <immintrin.h>

#include <utility>

namespace brv {

namespace {

// One group of four rounds, k = 0..19 (rounds 4k..4k+3). msg[k % 4] holds the group's message
// words; the same step prepares later groups: sha1msg1 starts group k + 3, the XOR adds to group
// k + 2 and sha1msg2 finishes group k + 1. e0/e1 alternate as the E input of the round instruction.
template <int K>
inline void Group(__m128i& abcd, __m128i& e0, __m128i& e1, __m128i (&msg)[4], const uint8_t* data,
                  const __m128i& byteSwap) {
  __m128i& m = msg[K % 4];
  if constexpr (K < 4) m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * K)), byteSwap);
  __m128i& e = K % 2 == 0 ? e0 : e1;
  __m128i& next = K % 2 == 0 ? e1 : e0;
  if constexpr (K == 0)
    e = _mm_add_epi32(e, m);
  else
    e = _mm_sha1nexte_epu32(e, m);
  next = abcd;
  if constexpr (K >= 3 && K <= 18) msg[(K + 1) % 4] = _mm_sha1msg2_epu32(msg[(K + 1) % 4], m);
  abcd = _mm_sha1rnds4_epu32(abcd, e, K / 5);
  if constexpr (K >= 1 && K <= 16) msg[(K + 3) % 4] = _mm_sha1msg1_epu32(msg[(K + 3) % 4], m);
  if constexpr (K >= 2 && K <= 17) msg[(K + 2) % 4] = _mm_xor_si128(msg[(K + 2) % 4], m);
}

template <int... K>
inline void AllGroups(__m128i& abcd, __m128i& e0, __m128i& e1, __m128i (&msg)[4], const uint8_t* data,
                      const __m128i& byteSwap, std::integer_sequence<int, K...>) {
  (Group<K>(abcd, e0, e1, msg, data, byteSwap), ...);
}

}  // namespace

void Sha1CompressBlocksNI(uint32_t state[5], const uint8_t* data, size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcdSaved = abcd, e0Saved = e0;
    __m128i e1 = _mm_setzero_si128();
    __m128i msg[4] = {};
    AllGroups(abcd, e0, e1, msg, data, byteSwap, std::make_integer_sequence<int, 20>{});
    e0 = _mm_sha1nexte_epu32(e0, e0Saved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace brv
