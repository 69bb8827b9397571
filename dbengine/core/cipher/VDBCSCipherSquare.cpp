// Square (Daemen, Knudsen, Rijmen, 1997): 128-bit block and key, 8 rounds. The block is a 4 x 4 byte
// matrix, row i = bytes 4i..4i+3. Round: theta (each row times c(x) = 2 + x + x^2 + 3x^3 modulo
// x^4 + 1 over GF(2^8) with the polynomial 0x1F5), gamma (the S-box), pi (transposition), then the
// round key. The cipher starts with theta inverse and round key 0.
#include <array>
#include <cstring>

#include "dbengine/core/cipher/VDBCSCipher.h"

namespace vdb {

namespace {
uint8_t GfMul(uint8_t a, uint8_t b) {
  uint32_t r = 0, x = a;
  while (b) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x1F5;
    b >>= 1;
  }
  return static_cast<uint8_t>(r);
}

// S-box: inversion in GF(2^8) followed by the affine map of the cipher (rows as bit masks, then 0xB1).
struct SquareTables {
  std::array<uint8_t, 256> se{}, sd{};
  SquareTables() {
    static const uint8_t affine[8] = {0x01, 0x03, 0x05, 0x0F, 0x1F, 0x3D, 0x7B, 0xD6};
    for (int x = 0; x < 256; ++x) {
      uint8_t v = 0;
      if (x != 0)
        for (int y = 1; y < 256; ++y)
          if (GfMul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
            v = static_cast<uint8_t>(y);
            break;
          }
      uint8_t s = 0;
      for (int b = 0; b < 8; ++b)
        if (__builtin_parity(affine[b] & v)) s = static_cast<uint8_t>(s | (1 << b));
      s ^= 0xB1;
      se[static_cast<size_t>(x)] = s;
      sd[s] = static_cast<uint8_t>(x);
    }
  }
};
const SquareTables& Tables() {
  static const SquareTables t;
  return t;
}

constexpr uint8_t kTheta[4] = {2, 1, 1, 3};
constexpr uint8_t kThetaInv[4] = {14, 9, 13, 11};

void Theta(uint8_t* s, const uint8_t* c) {
  for (int i = 0; i < 4; ++i) {
    uint8_t a[4];
    std::memcpy(a, s + 4 * i, 4);
    for (int j = 0; j < 4; ++j)
      s[4 * i + j] = static_cast<uint8_t>(GfMul(a[0], c[j % 4]) ^ GfMul(a[1], c[(j + 3) % 4]) ^
                                          GfMul(a[2], c[(j + 2) % 4]) ^ GfMul(a[3], c[(j + 1) % 4]));
  }
}

void Pi(uint8_t* s) {
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) std::swap(s[4 * i + j], s[4 * j + i]);
}
}  // namespace

// Key schedule: the 9 round keys (16 bytes each); the second half holds the same keys, which
// deciphering walks backwards.
void TCipher_Square::InitKey(const uint8_t* key, int32_t size) {
  uint8_t* rk = User();
  std::memset(rk, 0, 16);
  std::memcpy(rk, key, static_cast<size_t>(size > 16 ? 16 : size));
  for (int t = 1; t <= 8; ++t) {
    const uint8_t* p = rk + 16 * (t - 1);
    uint8_t* n = rk + 16 * t;
    for (int j = 0; j < 4; ++j) n[j] = static_cast<uint8_t>(p[j] ^ p[12 + (j + 1) % 4]);
    n[0] = static_cast<uint8_t>(n[0] ^ (1u << (t - 1)));
    for (int row = 1; row < 4; ++row)
      for (int j = 0; j < 4; ++j) n[4 * row + j] = static_cast<uint8_t>(p[4 * row + j] ^ n[4 * (row - 1) + j]);
  }
  for (int t = 0; t <= 8; ++t) std::memcpy(rk + 144 + 16 * t, rk + 16 * (8 - t), 16);
}

void TCipher_Square::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  const auto& tb = Tables();
  const uint8_t* rk = User();
  uint8_t s[16];
  std::memcpy(s, source, 16);
  Theta(s, kThetaInv);
  XorBytes(s, rk, 16, s);
  for (int t = 1; t <= 8; ++t) {
    Theta(s, kTheta);
    for (auto& b : s) b = tb.se[b];
    Pi(s);
    XorBytes(s, rk + 16 * t, 16, s);
  }
  std::memcpy(dest, s, 16);
  WipeBuffer(s, sizeof s);
}

void TCipher_Square::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  const auto& tb = Tables();
  const uint8_t* rk = User() + 144;
  uint8_t s[16];
  std::memcpy(s, source, 16);
  for (int t = 0; t < 8; ++t) {
    XorBytes(s, rk + 16 * t, 16, s);
    Pi(s);
    for (auto& b : s) b = tb.sd[b];
    Theta(s, kThetaInv);
  }
  XorBytes(s, rk + 16 * 8, 16, s);
  Theta(s, kTheta);
  std::memcpy(dest, s, 16);
  WipeBuffer(s, sizeof s);
}

}  // namespace vdb
