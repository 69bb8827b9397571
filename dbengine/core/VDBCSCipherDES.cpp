// DES (FIPS 46-3) and the engine's compositions of it: two- and three-key triple DES over 8-byte
// blocks, whose passes chain only when a block is turned in place, and the 16- and 24-byte block
// constructions that exchange 32-bit words between their three stages.
#include <array>
#include <cstring>

#include "dbengine/core/VDBCSCipher.h"

namespace vdb {

namespace {
// Entry i is the 1-based position, counted from the most significant bit, of the input bit that
// becomes output bit i: the first entry, 58, makes the top output bit (in >> 6) & 1. The other
// permutation tables are read the same way.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Multiples of 8 are absent, so the low bit of each key byte has no effect. The first 28 entries
// fill c, the last 28 fill d.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2, 6,  8,  0,  13, 3, 4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9, 14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1, 4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// out bit i (counted from the most significant of outBits) := in bit table[i] (1-based, of inBits).
uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
  uint64_t out = 0;
  for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
  return out;
}

// The S-boxes and P are folded together so that a round is eight lookups joined by OR. This works
// because P only moves bits: permuting each nibble alone and joining the results equals permuting
// the joined word.
struct DesTables {
  uint32_t sp[8][64];  // S-box i for a 6-bit input, already moved through P
  uint8_t fp[64];      // inverse of the initial permutation
  DesTables() {
    for (int i = 0; i < 8; ++i)
      for (int v = 0; v < 64; ++v) {
        // The outer two of the six bits pick the row, the inner four the column: v = 27 (011011)
        // gives row 1, column 13, which holds 5 in the first box.
        const int row = ((v >> 4) & 2) | (v & 1);
        const int col = (v >> 1) & 0xF;
        // Box 0 supplies the top nibble, so that 5 becomes 0x50000000 before P; box 7 supplies the
        // lowest.
        const uint64_t s = static_cast<uint64_t>(kS[i][16 * row + col]) << (28 - 4 * i);
        sp[i][v] = static_cast<uint32_t>(Permute(s, 32, kP, 32));
      }
    // kIP[0] is 58, so fp[57] becomes 1: output bit 58 takes back what the initial permutation
    // moved to bit 1.
    for (int i = 0; i < 64; ++i) fp[kIP[i] - 1] = static_cast<uint8_t>(i + 1);
  }
};
// Built on the first call; the language guards the initialization of a local static, so threads
// arriving together share one finished object.
const DesTables& Tables() {
  static const DesTables t;
  return t;
}

// Zero is handled apart because shifting a 32-bit value by 32 is undefined.
inline uint32_t Rotl(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// Stage helpers of the wide-block constructions: every part of the block through one table.
void Exchange16(uint8_t* b) {
  for (int i = 4; i < 8; ++i) std::swap(b[i], b[i + 4]);
}
// Words 0 1 2 3 4 5 become 0 2 1 4 3 5. The swapped pairs do not overlap, so a second call
// restores the order.
void Exchange24(uint8_t* b) {
  for (int i = 4; i < 8; ++i) std::swap(b[i], b[i + 4]);
  for (int i = 12; i < 16; ++i) std::swap(b[i], b[i + 4]);
}
}  // namespace

// The whole block is read before dest is written, so both may be the same buffer. The direction
// lies only in the order of the round keys in table.
void TCipher_1DES::DesPass(const uint8_t* source, uint8_t* dest, const uint8_t* table) {
  const auto& t = Tables();
  uint64_t block = 0;
  for (int i = 0; i < 8; ++i) block = (block << 8) | source[i];
  block = Permute(block, 64, kIP, 64);
  uint32_t l = static_cast<uint32_t>(block >> 32), r = static_cast<uint32_t>(block);
  for (int round = 0; round < 16; ++round) {
    const uint8_t* k = table + 8 * round;
    uint32_t f = 0;
    for (int i = 0; i < 8; ++i) {
      // Brings the six bits for box i to the top, including one neighbour on each side: i = 0
      // rotates by 31 and takes bits 32, 1..5; i = 1 rotates by 3 and takes bits 4..9. Adding 32
      // keeps the remainder from being negative at i = 0.
      const uint32_t chunk = (Rotl(r, (4 * i - 1 + 32) % 32) >> 26) & 0x3F;
      f |= t.sp[i][chunk ^ k[i]];
    }
    const uint32_t n = l ^ f;
    l = r;
    r = n;
  }
  // The halves are joined in swapped order, undoing the last round's exchange; this lets the same
  // loop decipher with reversed round keys.
  block = (static_cast<uint64_t>(r) << 32) | l;
  block = Permute(block, 64, t.fp, 64);
  for (int i = 7; i >= 0; --i) {
    dest[i] = static_cast<uint8_t>(block);
    block >>= 8;
  }
}

// Fills 128 bytes: 16 round keys of eight 6-bit groups, one group per byte, as DesPass indexes
// them.
void TCipher_1DES::MakeTable(const uint8_t* key8, bool decrypt, uint8_t* table) {
  uint64_t key = 0;
  for (int i = 0; i < 8; ++i) key = (key << 8) | key8[i];
  const uint64_t cd = Permute(key, 64, kPC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF, d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // Rotates within 28 bits; the mask drops the bit that has already wrapped to the bottom.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t sub = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2, 48);
    // For deciphering, the first round's key goes to slot 15 and the last one's to slot 0.
    uint8_t* out = table + 8 * (decrypt ? 15 - round : round);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>((sub >> (42 - 6 * i)) & 0x3F);
  }
}

void TCipher_1DES::BuildTables(const uint8_t* key, int32_t size, int32_t use, const char* plan) {
  uint8_t k[24] = {};
  // Key bytes beyond use are ignored, and a shorter key leaves the rest of k zero: 10 bytes with
  // use 16 leave the last 6 zero.
  std::memcpy(k, key, static_cast<size_t>(size < use ? size : use));
  // plan: pairs of (E|D, key number 1..3), one pair per 128-byte table.
  for (int n = 0; plan[2 * n] != '\0'; ++n)
    MakeTable(k + 8 * (plan[2 * n + 1] - '1'), plan[2 * n] == 'D', User() + 128 * n);
  // Only the stack copy of the key is wiped; the schedules stay in User() for the block methods.
  WipeBuffer(k, sizeof k);
}

// Each plan pair takes 128 bytes of User(), so this plan needs 256, the two-key plan 512 and the
// three-key plan 768.
void TCipher_1DES::InitKey(const uint8_t* key, int32_t size) { BuildTables(key, size, 8, "E1D1"); }
void TCipher_1DES::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) { DesPass(source, dest, Table(0)); }
void TCipher_1DES::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) { DesPass(source, dest, Table(1)); }

// Tables: E(K1), D(K2), D(K1), E(K2).
void TCipher_2DES::InitKey(const uint8_t* key, int32_t size) { BuildTables(key, size, 16, "E1D2D1E2"); }

// Each pass reads the source and writes the destination: in place the passes chain.
void TCipher_2DES::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  DesPass(source, dest, Table(0));
  DesPass(source, dest, Table(1));
  DesPass(source, dest, Table(0));
}

void TCipher_2DES::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  // Undoes the enciphering passes last to first when turned in place: D(K1), E(K2), D(K1).
  DesPass(source, dest, Table(2));
  DesPass(source, dest, Table(3));
  DesPass(source, dest, Table(2));
}

// Tables: E(K1), D(K2), E(K3), D(K3), E(K2), D(K1).
void TCipher_3DES::InitKey(const uint8_t* key, int32_t size) { BuildTables(key, size, 24, "E1D2E3D3E2D1"); }

void TCipher_3DES::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  DesPass(source, dest, Table(0));
  DesPass(source, dest, Table(1));
  DesPass(source, dest, Table(2));
}

void TCipher_3DES::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  // In place this runs D(K3), E(K2), D(K1), the reverse of E(K1), D(K2), E(K3).
  DesPass(source, dest, Table(3));
  DesPass(source, dest, Table(4));
  DesPass(source, dest, Table(5));
}

// Wide blocks: every 8-byte part through the first table, words exchanged, the second table,
// exchanged again, the third table. The first stage reads the source, later stages the destination.
namespace {
// Handles 8 * parts bytes, where parts is 2 or 3. The passes go through a plain function pointer,
// so DesPass has to remain a static member.
void WideStages(const uint8_t* source, uint8_t* dest, int parts, const uint8_t* t1, const uint8_t* t2,
                const uint8_t* t3, void (*pass)(const uint8_t*, uint8_t*, const uint8_t*)) {
  auto exchange = parts == 2 ? Exchange16 : Exchange24;
  // Each part is read just before its own place is written, so source may equal dest, but a
  // partial overlap would overwrite parts not yet read.
  for (int p = 0; p < parts; ++p) pass(source + 8 * p, dest + 8 * p, t1);
  // Spreads each part's influence: with two parts, the second stage works on words 0 2 and 1 3, so
  // each of its blocks mixes both parts.
  exchange(dest);
  for (int p = 0; p < parts; ++p) pass(dest + 8 * p, dest + 8 * p, t2);
  // The exchange is its own inverse, so the same sequence of stages deciphers when given the
  // inverse tables in reverse order.
  exchange(dest);
  for (int p = 0; p < parts; ++p) pass(dest + 8 * p, dest + 8 * p, t3);
}
}  // namespace

void TCipher_2DDES::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  WideStages(source, dest, 2, Table(0), Table(1), Table(0), DesPass);
}
// Tables 2 and 3 must invert tables 0 and 1, the layout of the two-key plan.
void TCipher_2DDES::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  WideStages(source, dest, 2, Table(2), Table(3), Table(2), DesPass);
}
void TCipher_3DDES::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  WideStages(source, dest, 2, Table(0), Table(1), Table(2), DesPass);
}
// Tables 3, 4 and 5 must invert tables 2, 1 and 0, the layout of the three-key plan; the 24-byte
// form relies on it too.
void TCipher_3DDES::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  WideStages(source, dest, 2, Table(3), Table(4), Table(5), DesPass);
}
void TCipher_3TDES::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  WideStages(source, dest, 3, Table(0), Table(1), Table(2), DesPass);
}
void TCipher_3TDES::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  WideStages(source, dest, 3, Table(3), Table(4), Table(5), DesPass);
}

}  // namespace vdb
