// AES (FIPS 197) with 128-, 192- and 256-bit keys chosen by the key length; the round keys of both
// directions are prepared when the key is set.
#include <array>
#include <cstring>

#include "dbengine/core/VDBCSCipher.h"

namespace vdb {

namespace {
// Doubles in AES's byte field: a bit shifted out of the top is folded back with 0x1B, so 0x57
// gives 0xAE and 0xAE gives 0x47.
inline uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
// Adds, by XOR, the doublings of a selected by the bits of b: Mul(0x57, 3) is 0x57 ^ 0xAE = 0xF9.
uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

struct AesTables {
  std::array<uint8_t, 256> sbox{}, inv{};
  AesTables() {
    for (int x = 0; x < 256; ++x) {
      // Zero has no multiplicative inverse and keeps v = 0, which makes sbox[0] 0x63.
      uint8_t v = 0;
      if (x != 0)
        for (int y = 1; y < 256; ++y)
          if (Mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
            v = static_cast<uint8_t>(y);
            break;
          }
      uint8_t s = v;
      // XORs v with its rotations by 1 to 4 bits; for x = 1 this gives 0x1F, and the constant
      // below turns it into 0x7C.
      for (int i = 1; i <= 4; ++i) s ^= static_cast<uint8_t>((v << i) | (v >> (8 - i)));
      s ^= 0x63;
      sbox[static_cast<size_t>(x)] = s;
      inv[s] = static_cast<uint8_t>(x);
    }
  }
};
const AesTables& Tables() {
  static const AesTables t;
  return t;
}

void MixColumns(uint8_t* s, bool inverse) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* a = s + 4 * c;
    // The column is overwritten in place, so all four results must come from these copies.
    const uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    if (!inverse) {
      a[0] = static_cast<uint8_t>(Mul(a0, 2) ^ Mul(a1, 3) ^ a2 ^ a3);
      a[1] = static_cast<uint8_t>(a0 ^ Mul(a1, 2) ^ Mul(a2, 3) ^ a3);
      a[2] = static_cast<uint8_t>(a0 ^ a1 ^ Mul(a2, 2) ^ Mul(a3, 3));
      a[3] = static_cast<uint8_t>(Mul(a0, 3) ^ a1 ^ a2 ^ Mul(a3, 2));
    } else {
      a[0] = static_cast<uint8_t>(Mul(a0, 14) ^ Mul(a1, 11) ^ Mul(a2, 13) ^ Mul(a3, 9));
      a[1] = static_cast<uint8_t>(Mul(a0, 9) ^ Mul(a1, 14) ^ Mul(a2, 11) ^ Mul(a3, 13));
      a[2] = static_cast<uint8_t>(Mul(a0, 13) ^ Mul(a1, 9) ^ Mul(a2, 14) ^ Mul(a3, 11));
      a[3] = static_cast<uint8_t>(Mul(a0, 11) ^ Mul(a1, 13) ^ Mul(a2, 9) ^ Mul(a3, 14));
    }
  }
}

// State byte r + 4c holds row r of column c; ShiftRows moves row r left by r columns.
void ShiftRows(uint8_t* s, bool inverse) {
  uint8_t t[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // For row 1, column 3, the forward direction reads column 0 and the inverse column 2; adding
      // 4 avoids a negative remainder.
      const int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
      t[r + 4 * c] = s[r + 4 * from];
    }
  std::memcpy(s, t, 16);
}
}  // namespace

// Key schedule layout: 15 enciphering round keys of 16 bytes, then the same keys in reverse order
// for deciphering.
void TCipher_Rijndael::InitKey(const uint8_t* key, int32_t size) {
  uint8_t k[32] = {};
  std::memcpy(k, key, static_cast<size_t>(size > 32 ? 32 : size));
  // Sizes between the standard ones round up with zero padding: 20 bytes become a 24-byte key with
  // 12 rounds. Bytes past 32 are ignored.
  const int nk = size <= 16 ? 4 : size <= 24 ? 6 : 8;
  rounds_ = nk + 6;
  const int words = 4 * (rounds_ + 1);
  uint8_t* ek = User();
  std::memcpy(ek, k, static_cast<size_t>(4 * nk));
  const auto& t = Tables();
  uint8_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    uint8_t w[4];
    std::memcpy(w, ek + 4 * (i - 1), 4);
    if (i % nk == 0) {
      // Saved because w[0] is replaced before w[3] needs its old value.
      const uint8_t w0 = w[0];
      w[0] = static_cast<uint8_t>(t.sbox[w[1]] ^ rcon);
      w[1] = t.sbox[w[2]];
      w[2] = t.sbox[w[3]];
      w[3] = t.sbox[w0];
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (auto& b : w) b = t.sbox[b];
    }
    for (int b = 0; b < 4; ++b) ek[4 * i + b] = static_cast<uint8_t>(ek[4 * (i - nk) + b] ^ w[b]);
  }
  // The longest schedule is 60 words, 240 bytes, so the reversed copy starts there for every key
  // size.
  uint8_t* dk = User() + 240;
  for (int r = 0; r <= rounds_; ++r) std::memcpy(dk + 16 * r, ek + 16 * (rounds_ - r), 16);
  WipeBuffer(k, sizeof k);
}

void TCipher_Rijndael::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  const auto& t = Tables();
  const uint8_t* rk = User();
  uint8_t s[16];
  // The work is done in s, so source and dest may be the same buffer.
  XorBytes(source, rk, 16, s);
  for (int r = 1; r <= rounds_; ++r) {
    for (auto& b : s) b = t.sbox[b];
    ShiftRows(s, false);
    // The last round skips the column mixing, and DecodeBlock skips it in its own last round to
    // match.
    if (r != rounds_) MixColumns(s, false);
    XorBytes(s, rk + 16 * r, 16, s);
  }
  std::memcpy(dest, s, 16);
  WipeBuffer(s, sizeof s);
}

void TCipher_Rijndael::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  const auto& t = Tables();
  const uint8_t* rk = User() + 240;
  uint8_t s[16];
  XorBytes(source, rk, 16, s);
  for (int r = 1; r <= rounds_; ++r) {
    ShiftRows(s, true);
    for (auto& b : s) b = t.inv[b];
    // The key must be removed before the columns are unmixed, because the deciphering keys are
    // plain copies of the enciphering ones.
    XorBytes(s, rk + 16 * r, 16, s);
    if (r != rounds_) MixColumns(s, true);
  }
  std::memcpy(dest, s, 16);
  WipeBuffer(s, sizeof s);
}

}  // namespace vdb
