// Compiled with -maes -msse4.1 (see CMakeLists.txt); called only when the processor has both.
// Includes nothing but the intrinsics, so no inline function of a shared header is compiled here
// with instructions the rest of the program must not assume.
//
// The modes that can work on several blocks at once (ECB both ways, CBC and the engine's CTS
// deciphering) keep eight blocks in flight, which hides the latency of the round instruction.
// Enciphering in CBC and CTS chains every block to the one before; several messages of one size
// (pages) are enciphered side by side instead, up to eight chains in flight.
#include "dbengine/core/cipher/VDBCSCipherRijndaelNI.h"

#if defined(__AES__) && defined(__SSE4_1__)
#include <immintrin.h>
#endif

namespace vdb::aesni {

#if defined(__AES__) && defined(__SSE4_1__)

namespace {
constexpr size_t kLanes = 8;

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

struct Keys {
  __m128i k[15];
  int rounds;
  // All 15 slots are loaded (the schedule always has room for them); `rounds` + 1 are used.
  Keys(const uint8_t* keys, int r) : rounds(r) {
    for (int i = 0; i < 15; ++i) k[i] = Load(keys + 16 * i);
  }
  ~Keys() {
    // The round keys leave no copy in this frame.
    volatile __m128i* p = k;
    for (int i = 0; i < 15; ++i) p[i] = _mm_setzero_si128();
  }
  __m128i Encrypt(__m128i x) const {
    x = _mm_xor_si128(x, k[0]);
    for (int i = 1; i < rounds; ++i) x = _mm_aesenc_si128(x, k[i]);
    return _mm_aesenclast_si128(x, k[rounds]);
  }
  __m128i Decrypt(__m128i x) const {
    x = _mm_xor_si128(x, k[0]);
    for (int i = 1; i < rounds; ++i) x = _mm_aesdec_si128(x, k[i]);
    return _mm_aesdeclast_si128(x, k[rounds]);
  }
  void Encrypt(__m128i* x) const {
    for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_xor_si128(x[j], k[0]);
    for (int i = 1; i < rounds; ++i)
      for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesenc_si128(x[j], k[i]);
    for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesenclast_si128(x[j], k[rounds]);
  }
  void Decrypt(__m128i* x) const {
    for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_xor_si128(x[j], k[0]);
    for (int i = 1; i < rounds; ++i)
      for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesdec_si128(x[j], k[i]);
    for (size_t j = 0; j < kLanes; ++j) x[j] = _mm_aesdeclast_si128(x[j], k[rounds]);
  }
};

// Deciphers blocks and xors block j with the register before it; `advance` gives the register
// after a cipher block: C for CBC, F xor C for CTS.
template <class Advance>
void DecryptChained(const Keys& keys, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* feedback,
                    Advance advance) {
  __m128i f = Load(feedback);
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i c[kLanes], x[kLanes];
    for (size_t j = 0; j < kLanes; ++j) x[j] = c[j] = Load(in + 16 * j);  // all read before any write
    keys.Decrypt(x);
    for (size_t j = 0; j < kLanes; ++j) {
      Store(out + 16 * j, _mm_xor_si128(x[j], f));
      f = advance(f, c[j]);
    }
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    const __m128i c = Load(in);
    Store(out, _mm_xor_si128(keys.Decrypt(c), f));
    f = advance(f, c);
  }
  Store(feedback, f);
}
// Lanes messages of `blocks` blocks each, `stride` bytes apart, enciphered in place side by side:
// one chain per message, so the lanes' rounds overlap as the blocks of one chain cannot.
template <size_t Lanes, bool kCts>
void EncryptChainedLanes(const Keys& keys, uint8_t* data, size_t stride, size_t blocks, __m128i iv) {
  __m128i f[Lanes];
  for (size_t j = 0; j < Lanes; ++j) f[j] = iv;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t* at = data + 16 * b;
    __m128i x[Lanes];
    for (size_t j = 0; j < Lanes; ++j) x[j] = _mm_xor_si128(Load(at + j * stride), f[j]);
    for (size_t j = 0; j < Lanes; ++j) x[j] = _mm_xor_si128(x[j], keys.k[0]);
    for (int i = 1; i < keys.rounds; ++i)
      for (size_t j = 0; j < Lanes; ++j) x[j] = _mm_aesenc_si128(x[j], keys.k[i]);
    for (size_t j = 0; j < Lanes; ++j) {
      x[j] = _mm_aesenclast_si128(x[j], keys.k[keys.rounds]);
      Store(at + j * stride, x[j]);
      f[j] = kCts ? _mm_xor_si128(f[j], x[j]) : x[j];
    }
  }
}

template <bool kCts>
void EncryptChained(const Keys& keys, uint8_t* data, size_t blocks, size_t count, __m128i iv) {
  const size_t stride = 16 * blocks;
  for (; count >= kLanes; count -= kLanes, data += kLanes * stride)
    EncryptChainedLanes<kLanes, kCts>(keys, data, stride, blocks, iv);
  if (count >= 4) {
    EncryptChainedLanes<4, kCts>(keys, data, stride, blocks, iv);
    count -= 4;
    data += 4 * stride;
  }
  if (count >= 2) {
    EncryptChainedLanes<2, kCts>(keys, data, stride, blocks, iv);
    count -= 2;
    data += 2 * stride;
  }
  if (count == 1) EncryptChainedLanes<1, kCts>(keys, data, stride, blocks, iv);
}

template <bool kEncrypt>
void Ecb(const Keys& keys, const uint8_t* in, uint8_t* out, size_t blocks) {
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i x[kLanes];
    for (size_t j = 0; j < kLanes; ++j) x[j] = Load(in + 16 * j);
    kEncrypt ? keys.Encrypt(x) : keys.Decrypt(x);
    for (size_t j = 0; j < kLanes; ++j) Store(out + 16 * j, x[j]);
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) Store(out, kEncrypt ? keys.Encrypt(Load(in)) : keys.Decrypt(Load(in)));
}
}  // namespace

bool AesRoundsBuilt() { return true; }

void EncryptBlock(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out) {
  Store(out, Keys(keys, rounds).Encrypt(Load(in)));
}

void DecryptBlock(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out) {
  Store(out, Keys(keys, rounds).Decrypt(Load(in)));
}

void EncryptEcb(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
  Ecb<true>(Keys(keys, rounds), in, out, blocks);
}

void DecryptEcb(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
  Ecb<false>(Keys(keys, rounds), in, out, blocks);
}

void EncryptCbc(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* feedback) {
  const Keys k(keys, rounds);
  __m128i f = Load(feedback);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    f = k.Encrypt(_mm_xor_si128(Load(in), f));
    Store(out, f);
  }
  Store(feedback, f);
}

void DecryptCbc(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* feedback) {
  DecryptChained(Keys(keys, rounds), in, out, blocks, feedback, [](__m128i, __m128i c) { return c; });
}

void EncryptCts(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* feedback) {
  const Keys k(keys, rounds);
  __m128i f = Load(feedback);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    const __m128i c = k.Encrypt(_mm_xor_si128(Load(in), f));
    Store(out, c);
    f = _mm_xor_si128(f, c);
  }
  Store(feedback, f);
}

void EncryptChainedMessages(const uint8_t* keys, int rounds, bool cts, uint8_t* data, size_t blocks, size_t count,
                            const uint8_t* iv) {
  const Keys k(keys, rounds);
  cts ? EncryptChained<true>(k, data, blocks, count, Load(iv)) : EncryptChained<false>(k, data, blocks, count, Load(iv));
}

void DecryptCts(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* feedback) {
  DecryptChained(Keys(keys, rounds), in, out, blocks, feedback,
                 [](__m128i f, __m128i c) { return _mm_xor_si128(f, c); });
}

#else

bool AesRoundsBuilt() { return false; }
void EncryptBlock(const uint8_t*, int, const uint8_t*, uint8_t*) {}
void DecryptBlock(const uint8_t*, int, const uint8_t*, uint8_t*) {}
void EncryptEcb(const uint8_t*, int, const uint8_t*, uint8_t*, size_t) {}
void DecryptEcb(const uint8_t*, int, const uint8_t*, uint8_t*, size_t) {}
void EncryptCbc(const uint8_t*, int, const uint8_t*, uint8_t*, size_t, uint8_t*) {}
void DecryptCbc(const uint8_t*, int, const uint8_t*, uint8_t*, size_t, uint8_t*) {}
void EncryptCts(const uint8_t*, int, const uint8_t*, uint8_t*, size_t, uint8_t*) {}
void EncryptChainedMessages(const uint8_t*, int, bool, uint8_t*, size_t, size_t, const uint8_t*) {}
void DecryptCts(const uint8_t*, int, const uint8_t*, uint8_t*, size_t, uint8_t*) {}

#endif

}  // namespace vdb::aesni
