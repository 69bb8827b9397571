// One AES block per call on AESENC/AESDEC. Compiled with -maes -msse4.1 (crypto/CMakeLists).
#include "crypto/uCph_AESNI.h"

#if defined(__x86_64__) || defined(__i386__)
#include <wmmintrin.h>

namespace brv::aesni {

namespace {
// Round key r occupies bytes 16*r to 16*r+15 of the schedule, so r = 10 reads bytes 160 to 175.
// The unaligned load lets the schedule sit at any address.
inline __m128i Key(const uint8_t* roundKeys, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 16 * r));
}
}  // namespace

// The schedule must hold rounds + 1 keys: with rounds = 10, key 0 is XORed in, keys 1 to 9 go
// through AESENC and key 10 through AESENCLAST, which leaves out MixColumns. The block is loaded
// before the store, so in and out may be the same.
void EncryptBlock(const uint8_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out) {
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), Key(roundKeys, 0));
  for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, Key(roundKeys, r));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenclast_si128(x, Key(roundKeys, rounds)));
}

// The loop can mirror EncryptBlock because AESDEC expects the equivalent inverse cipher's key
// order. Passing the enciphering schedule here would give wrong plaintext without an error.
void DecryptBlock(const uint8_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out) {
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), Key(roundKeys, 0));
  for (int r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, Key(roundKeys, r));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesdeclast_si128(x, Key(roundKeys, rounds)));
}

// Each block is XORed with the cipher block before it, so the blocks have to run one after
// another.
void EncryptCBC(const uint8_t* roundKeys, int rounds, uint8_t* cv, const uint8_t* in, uint8_t* out, size_t count) {
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
  for (size_t i = 0; i < count; ++i) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), c);
    x = _mm_xor_si128(x, Key(roundKeys, 0));
    for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, Key(roundKeys, r));
    c = _mm_aesenclast_si128(x, Key(roundKeys, rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), c);
  }
  // Writing the last cipher block back lets the next call continue the same message; with count 0
  // the value goes back unchanged.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cv), c);
}

// A plaintext block depends on just its own cipher block and the one before, both known at the
// start, so four can be in progress at once.
void DecryptCBC(const uint8_t* roundKeys, int rounds, uint8_t* cv, const uint8_t* in, uint8_t* out, size_t count) {
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto store = [](uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
  const __m128i first = Key(roundKeys, 0), last = Key(roundKeys, rounds);
  __m128i prev = load(cv);
  size_t i = 0;
  // With count = 6 this loop takes blocks 0 to 3 and the loop below takes 4 and 5.
  for (; i + 4 <= count; i += 4) {
    const __m128i c0 = load(in + 16 * i), c1 = load(in + 16 * i + 16), c2 = load(in + 16 * i + 32),
                  c3 = load(in + 16 * i + 48);
    __m128i x0 = _mm_xor_si128(c0, first), x1 = _mm_xor_si128(c1, first), x2 = _mm_xor_si128(c2, first),
            x3 = _mm_xor_si128(c3, first);
    for (int r = 1; r < rounds; ++r) {
      x0 = _mm_aesdec_si128(x0, Key(roundKeys, r));
      x1 = _mm_aesdec_si128(x1, Key(roundKeys, r));
      x2 = _mm_aesdec_si128(x2, Key(roundKeys, r));
      x3 = _mm_aesdec_si128(x3, Key(roundKeys, r));
    }
    // The first of the four is XORed with the cipher block carried over from the previous pass,
    // the other three with their neighbours c0 to c2.
    store(out + 16 * i, _mm_xor_si128(_mm_aesdeclast_si128(x0, last), prev));
    store(out + 16 * i + 16, _mm_xor_si128(_mm_aesdeclast_si128(x1, last), c0));
    store(out + 16 * i + 32, _mm_xor_si128(_mm_aesdeclast_si128(x2, last), c1));
    store(out + 16 * i + 48, _mm_xor_si128(_mm_aesdeclast_si128(x3, last), c2));
    prev = c3;
  }
  for (; i < count; ++i) {
    const __m128i c = load(in + 16 * i);
    __m128i x = _mm_xor_si128(c, first);
    for (int r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, Key(roundKeys, r));
    store(out + 16 * i, _mm_xor_si128(_mm_aesdeclast_si128(x, last), prev));
    prev = c;
  }
  store(cv, prev);
}

}  // namespace brv::aesni
#else
#include <cstdlib>
namespace brv::aesni {
// Never reached: the codec asks the processor first.
void EncryptBlock(const uint8_t*, int, const uint8_t*, uint8_t*) { std::abort(); }
void DecryptBlock(const uint8_t*, int, const uint8_t*, uint8_t*) { std::abort(); }
void EncryptCBC(const uint8_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) { std::abort(); }
void DecryptCBC(const uint8_t*, int, uint8_t*, const uint8_t*, uint8_t*, size_t) { std::abort(); }
}  // namespace brv::aesni
#endif
