#include "crypto/uCph_SHA1.h"

#include <array>
#include <cstring>

#include "crypto/uCph_SHA1NI.h"
#include "platform/Bytes.h"
#include "platform/Cpu.h"

namespace brv {

namespace {

inline uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Where the processor has them, blocks go through the SHA instructions; the portable rounds below
// are the fallback (same digests).
bool UseShaRounds() {
  static const bool use = platform::CpuHasSha1Rounds();
  return use;
}

// One step of round group G (0..3): e takes the step's sum, b turns by 30; the callers rotate the
// roles of the five registers instead of moving their values.
template <int G>
void Step(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t w) {
  uint32_t f, k;
  if constexpr (G == 0) {
    f = d ^ (b & (c ^ d));
    k = 0x5A827999;
  } else if constexpr (G == 2) {
    f = (b & c) | (d & (b | c));
    k = 0x8F1BBCDC;
  } else {
    f = b ^ c ^ d;
    k = G == 1 ? 0x6ED9EBA1 : 0xCA62C1D6;
  }
  e += Rol(a, 5) + f + k + w;
  b = Rol(b, 30);
}

// Twenty steps of one group; the message schedule is kept as a ring of sixteen words.
template <int G>
void Group(uint32_t* w, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e) {
  for (int i = 0; i < 20; i += 5) {
    const int t = 20 * G + i;
    auto word = [w](int n) {
      if (n < 16) return w[n];
      uint32_t& x = w[n & 15];
      x = Rol(w[(n + 13) & 15] ^ w[(n + 8) & 15] ^ w[(n + 2) & 15] ^ x, 1);
      return x;
    };
    Step<G>(a, b, c, d, e, word(t));
    Step<G>(e, a, b, c, d, word(t + 1));
    Step<G>(d, e, a, b, c, word(t + 2));
    Step<G>(c, d, e, a, b, word(t + 3));
    Step<G>(b, c, d, e, a, word(t + 4));
  }
}

void CompressPortable(uint32_t* h, const Byte* block) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = platform::GetBE32(block + 4 * t);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  Group<0>(w, a, b, c, d, e);
  Group<1>(w, a, b, c, d, e);
  Group<2>(w, a, b, c, d, e);
  Group<3>(w, a, b, c, d, e);
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  WipeBytes(w, sizeof(w));
}

class TSHA1Hasher : public IHasher {
 public:
  ~TSHA1Hasher() override { Burn(); }

  void Update(const Byte* block) override {
    Sha1CompressBlocks(h_.data(), block, 1);
    ++blocks_;
  }

  void End(const Byte* last, size_t count, Byte* digest) override {
    uint64_t bits = (blocks_ * 64 + count) * 8;
    Byte pad[128] = {};
    std::memcpy(pad, last, count);
    pad[count] = 0x80;
    size_t total = count + 1 + 8 <= 64 ? 64 : 128;
    for (int i = 0; i < 8; ++i) pad[total - 1 - i] = Byte(bits >> (8 * i));
    Sha1CompressBlocks(h_.data(), pad, total / 64);
    WipeBytes(pad, sizeof(pad));
    for (int i = 0; i < 5; ++i) platform::PutBE32(digest + 4 * i, h_[i]);
  }

  void Burn() override {
    WipeBytes(h_.data(), sizeof(h_));
    blocks_ = 0;
  }

 private:
  std::array<uint32_t, 5> h_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint64_t blocks_ = 0;
};

}  // namespace

void Sha1CompressBlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) CompressPortable(state, data);
}

void Sha1CompressBlocks(uint32_t state[5], const uint8_t* data, size_t blocks) {
  if (UseShaRounds())
    Sha1CompressBlocksNI(state, data, blocks);
  else
    Sha1CompressBlocksPortable(state, data, blocks);
}

std::unique_ptr<IHasher> TSHA1::MakeHasher() const { return std::make_unique<TSHA1Hasher>(); }

}  // namespace brv
