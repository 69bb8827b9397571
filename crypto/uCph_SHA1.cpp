#include "crypto/uCph_SHA1.h"

#include <array>
#include <cstring>

namespace brv {

namespace {

inline uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

class TSHA1Hasher : public IHasher {
 public:
  ~TSHA1Hasher() override { Burn(); }

  void Update(const Byte* block) override {
    Compress(block);
    ++blocks_;
  }

  void End(const Byte* last, size_t count, Byte* digest) override {
    uint64_t bits = (blocks_ * 64 + count) * 8;
    Byte pad[128] = {};
    std::memcpy(pad, last, count);
    pad[count] = 0x80;
    size_t total = count + 1 + 8 <= 64 ? 64 : 128;
    for (int i = 0; i < 8; ++i) pad[total - 1 - i] = Byte(bits >> (8 * i));
    Compress(pad);
    if (total == 128) Compress(pad + 64);
    WipeBytes(pad, sizeof(pad));
    for (int i = 0; i < 5; ++i) {
      digest[4 * i] = Byte(h_[i] >> 24);
      digest[4 * i + 1] = Byte(h_[i] >> 16);
      digest[4 * i + 2] = Byte(h_[i] >> 8);
      digest[4 * i + 3] = Byte(h_[i]);
    }
  }

  void Burn() override {
    WipeBytes(h_.data(), sizeof(h_));
    blocks_ = 0;
  }

 private:
  void Compress(const Byte* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
      w[t] = (uint32_t(block[4 * t]) << 24) | (uint32_t(block[4 * t + 1]) << 16) | (uint32_t(block[4 * t + 2]) << 8) |
             block[4 * t + 3];
    for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      uint32_t temp = Rol(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = temp;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    WipeBytes(w, sizeof(w));
  }

  std::array<uint32_t, 5> h_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint64_t blocks_ = 0;
};

}  // namespace

std::unique_ptr<IHasher> TSHA1::MakeHasher() const { return std::make_unique<TSHA1Hasher>(); }

}  // namespace brv
