// Twofish (Schneier et al., 1998): 128-bit block, 16 rounds, 128/192/256-bit key schedules chosen
// by the key length. The key-dependent S-boxes are folded with the MDS matrix into four tables of
// 256 words; 40 round subkeys follow them in the key schedule.
#include <array>
#include <cstring>

#include "dbengine/core/cipher/VDBCSCipher.h"
#include "platform/Bytes.h"

namespace vdb {

namespace {
using platform::GetLE32;
using platform::PutLE32;

// The count n must be 1 to 31, since n = 0 would shift a 32-bit word by 32, which is undefined.
// Callers pass 1, 8 or 9.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Shift-and-xor multiplication modulo poly. poly carries the x^8 bit, so the reduction also clears
// bit 8 and x stays a byte: GfMul(0x80, 2, 0x169) doubles 0x80 to 0x100 and returns 0x100 ^ 0x169
// = 0x69.
uint8_t GfMul(uint8_t a, uint8_t b, uint32_t poly) {
  uint32_t r = 0, x = a;
  while (b) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
    b >>= 1;
  }
  return static_cast<uint8_t>(r);
}

// The fixed permutations q0 and q1, built from their 4-bit tables.
struct QTables {
  std::array<uint8_t, 256> q[2]{};
  QTables() {
    static const uint8_t t[2][4][16] = {
        {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
         {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
         {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
         {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
        {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
         {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
         {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
         {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};
    auto ror4 = [](uint8_t x) { return static_cast<uint8_t>(((x >> 1) | (x << 3)) & 0xF); };
    for (int n = 0; n < 2; ++n)
      for (int x = 0; x < 256; ++x) {
        uint8_t a = static_cast<uint8_t>(x >> 4), b = static_cast<uint8_t>(x & 0xF);
        for (int stage = 0; stage < 2; ++stage) {
          const uint8_t a1 = a ^ b;
          // 8 * a can exceed four bits; the mask keeps b1 a valid index into a 16-entry row.
          const uint8_t b1 = static_cast<uint8_t>((a ^ ror4(b) ^ (8 * a)) & 0xF);
          a = t[n][2 * stage][a1];
          b = t[n][2 * stage + 1][b1];
        }
        // The halves change places: b becomes the high nibble. For n = 0, x = 0 the first stage
        // gives a = 8, b = 0xE, the second looks up a1 = 6, b1 = 0xF and gets a = 9, b = 0xA, so
        // q[0][0] = 0xA9.
        q[n][static_cast<size_t>(x)] = static_cast<uint8_t>((b << 4) | a);
      }
  }
};
// Built on the first call and shared read-only by every key setup after it.
const QTables& Q() {
  static const QTables t;
  return t;
}

constexpr uint8_t kMds[4][4] = {{0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF},
                                {0xEF, 0x01, 0xEF, 0x5B}};
constexpr uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column j of the MDS matrix times byte y, as a little-endian word.
uint32_t MdsColumn(int j, uint8_t y) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r |= static_cast<uint32_t>(GfMul(kMds[i][j], y, 0x169)) << (8 * i);
  return r;
}

// The key-dependent byte permutation of h for byte position j with key words l[0..k-1].
uint8_t HByte(int j, uint8_t y, const uint32_t* l, int k) {
  const auto& q = Q().q;
  auto lb = [&](int w) { return static_cast<uint8_t>(l[w] >> (8 * j)); };
  // order[j] = {stage of key word 3, of word 2, of word 1, of word 0}; last[j] is the final q.
  static const int order[4][4] = {{1, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 0, 1}, {1, 0, 1, 1}};
  static const int last[4] = {1, 0, 1, 0};
  // A longer key only adds steps in front: k = 4 runs all four lookups, k = 3 skips the first, k =
  // 2 starts at key word 1.
  if (k == 4) y = q[order[j][0]][y] ^ lb(3);
  if (k >= 3) y = q[order[j][1]][y] ^ lb(2);
  y = q[order[j][2]][y] ^ lb(1);
  y = q[order[j][3]][y] ^ lb(0);
  return q[last[j]][y];
}

uint32_t H(uint32_t x, const uint32_t* l, int k) {
  uint32_t r = 0;
  for (int j = 0; j < 4; ++j) r ^= MdsColumn(j, HByte(j, static_cast<uint8_t>(x >> (8 * j)), l, k));
  return r;
}

// Equals H(x, s, k) for the key words s that InitKey folded into the tables, at four lookups
// whatever the key length.
inline uint32_t G(const uint32_t* t, uint32_t x) {
  return t[x & 0xFF] ^ t[256 + ((x >> 8) & 0xFF)] ^ t[512 + ((x >> 16) & 0xFF)] ^ t[768 + (x >> 24)];
}
}  // namespace

void TCipher_Twofish::InitKey(const uint8_t* key, int32_t size) {
  uint8_t m[32] = {};
  std::memcpy(m, key, static_cast<size_t>(size > 32 ? 32 : size));
  // Short keys use the next larger schedule, with the zeros of m as padding: 5 bytes give k = 2,
  // 20 bytes give k = 3. Bytes past 32 are ignored.
  const int k = size <= 16 ? 2 : size <= 24 ? 3 : 4;
  uint32_t me[4], mo[4], s[4];
  for (int i = 0; i < k; ++i) {
    me[i] = GetLE32(m + 8 * i);
    mo[i] = GetLE32(m + 8 * i + 4);
    uint32_t w = 0;
    for (int r = 0; r < 4; ++r) {
      uint8_t v = 0;
      // This product is reduced by 0x14D, not by the 0x169 of MdsColumn; the two fields must not
      // be mixed.
      for (int c = 0; c < 8; ++c) v ^= GfMul(kRs[r][c], m[8 * i + c], 0x14D);
      w |= static_cast<uint32_t>(v) << (8 * r);
    }
    // Stored in reverse: with k = 2, key bytes 0..7 go to s[1] and bytes 8..15 to s[0].
    s[k - 1 - i] = w;
  }
  uint32_t* tables = UserWords();
  uint32_t* sub = UserWords() + 1024;
  for (int i = 0; i < 20; ++i) {
    // The multiplication puts 2i into all four bytes, and the next line uses 2i + 1: i = 3 gives
    // 0x06060606 and 0x07070707. At i = 19 the bytes are 0x26 and 0x27, so nothing carries between
    // them.
    const uint32_t a = H(0x02020202u * static_cast<uint32_t>(i), me, k);
    const uint32_t b = Rol(H(0x02020202u * static_cast<uint32_t>(i) + 0x01010101u, mo, k), 8);
    sub[2 * i] = a + b;
    sub[2 * i + 1] = Rol(a + 2 * b, 9);
  }
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 256; ++x) tables[256 * j + x] = MdsColumn(j, HByte(j, static_cast<uint8_t>(x), s, k));
  // These locals hold the key or words derived from it.
  WipeBuffer(m, sizeof m);
  WipeBuffer(me, sizeof me);
  WipeBuffer(mo, sizeof mo);
  WipeBuffer(s, sizeof s);
}

void TCipher_Twofish::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  const uint32_t* t = UserWords();
  const uint32_t* k = UserWords() + 1024;
  uint32_t r[4];
  // The whole source is read before dest is written, so both may be the same buffer. Subkeys 0..3
  // are used here, 4..7 after the last round, 8..39 in the rounds.
  for (int i = 0; i < 4; ++i) r[i] = GetLE32(source + 4 * i) ^ k[i];
  for (int round = 0; round < 16; ++round) {
    const uint32_t t0 = G(t, r[0]);
    const uint32_t t1 = G(t, Rol(r[1], 8));
    const uint32_t f0 = t0 + t1 + k[2 * round + 8];
    const uint32_t f1 = t0 + 2 * t1 + k[2 * round + 9];
    // The two halves are treated differently: this word is rotated after the xor, the next one
    // before it. DecodeBlock relies on that order.
    const uint32_t n2 = Ror(r[2] ^ f0, 1);
    const uint32_t n3 = Rol(r[3], 1) ^ f1;
    r[2] = r[0];
    r[3] = r[1];
    r[0] = n2;
    r[1] = n3;
  }
  // The loop swaps halves after round 15 too; the index (i + 2) % 4 takes that last swap back.
  for (int i = 0; i < 4; ++i) PutLE32(dest + 4 * i, r[(i + 2) % 4] ^ k[i + 4]);
}

void TCipher_Twofish::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  const uint32_t* t = UserWords();
  const uint32_t* k = UserWords() + 1024;
  uint32_t r[4];
  // Rebuilds the state EncodeBlock had when its loop ended, so the rounds can run from 15 down to
  // 0.
  for (int i = 0; i < 4; ++i) r[(i + 2) % 4] = GetLE32(source + 4 * i) ^ k[i + 4];
  for (int round = 15; round >= 0; --round) {
    // Undo the swap, then the round.
    const uint32_t n2 = r[0], n3 = r[1];
    // A round leaves its inputs r[0] and r[1] unchanged in r[2] and r[3]. Restoring them first
    // lets f0 and f1 be computed exactly as in enciphering, so G needs no inverse.
    r[0] = r[2];
    r[1] = r[3];
    const uint32_t t0 = G(t, r[0]);
    const uint32_t t1 = G(t, Rol(r[1], 8));
    const uint32_t f0 = t0 + t1 + k[2 * round + 8];
    const uint32_t f1 = t0 + 2 * t1 + k[2 * round + 9];
    // Inverts n2 = Ror(r[2] ^ f0, 1): rotate back, then xor. The next line xors first, because
    // there the rotation came before the xor.
    r[2] = Rol(n2, 1) ^ f0;
    r[3] = Ror(n3 ^ f1, 1);
  }
  for (int i = 0; i < 4; ++i) PutLE32(dest + 4 * i, r[i] ^ k[i]);
}

}  // namespace vdb
