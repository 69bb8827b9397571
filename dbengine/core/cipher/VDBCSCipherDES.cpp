// DES (FIPS 46-3) and the engine's compositions of it: two- and three-key triple DES over 8-byte
// blocks, whose passes chain only when a block is turned in place, and the 16- and 24-byte block
// constructions that exchange 32-bit words between their three stages.
#include <array>
#include <cstring>

#include "dbengine/core/cipher/VDBCSCipher.h"
#include "platform/DesTables.h"

namespace vdb {

namespace {
using namespace platform::des;

// out bit i (counted from the most significant of outBits) := in bit table[i] (1-based, of inBits).
uint64_t Permute(uint64_t in, int inBits, const uint8_t* table, int outBits) {
  uint64_t out = 0;
  for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
  return out;
}

struct DesTables {
  uint32_t sp[8][64];  // S-box i for a 6-bit input, already moved through P
  uint8_t fp[64];      // inverse of the initial permutation
  DesTables() {
    for (int i = 0; i < 8; ++i)
      for (int v = 0; v < 64; ++v) {
        const int row = ((v >> 4) & 2) | (v & 1);
        const int col = (v >> 1) & 0xF;
        const uint64_t s = static_cast<uint64_t>(kS[i][16 * row + col]) << (28 - 4 * i);
        sp[i][v] = static_cast<uint32_t>(Permute(s, 32, kP, 32));
      }
    for (int i = 0; i < 64; ++i) fp[kIP[i] - 1] = static_cast<uint8_t>(i + 1);
  }
};
const DesTables& Tables() {
  static const DesTables t;
  return t;
}

inline uint32_t Rotl(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// Stage helpers of the wide-block constructions: every part of the block through one table.
void Exchange16(uint8_t* b) {
  for (int i = 4; i < 8; ++i) std::swap(b[i], b[i + 4]);
}
void Exchange24(uint8_t* b) {
  for (int i = 4; i < 8; ++i) std::swap(b[i], b[i + 4]);
  for (int i = 12; i < 16; ++i) std::swap(b[i], b[i + 4]);
}
}  // namespace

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
      const uint32_t chunk = (Rotl(r, (4 * i - 1 + 32) % 32) >> 26) & 0x3F;
      f |= t.sp[i][chunk ^ k[i]];
    }
    const uint32_t n = l ^ f;
    l = r;
    r = n;
  }
  block = (static_cast<uint64_t>(r) << 32) | l;
  block = Permute(block, 64, t.fp, 64);
  for (int i = 7; i >= 0; --i) {
    dest[i] = static_cast<uint8_t>(block);
    block >>= 8;
  }
}

void TCipher_1DES::MakeTable(const uint8_t* key8, bool decrypt, uint8_t* table) {
  uint64_t key = 0;
  for (int i = 0; i < 8; ++i) key = (key << 8) | key8[i];
  const uint64_t cd = Permute(key, 64, kPC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF, d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t sub = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2, 48);
    uint8_t* out = table + 8 * (decrypt ? 15 - round : round);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>((sub >> (42 - 6 * i)) & 0x3F);
  }
}

void TCipher_1DES::BuildTables(const uint8_t* key, int32_t size, int32_t use, const char* plan) {
  uint8_t k[24] = {};
  std::memcpy(k, key, static_cast<size_t>(size < use ? size : use));
  // plan: pairs of (E|D, key number 1..3), one pair per 128-byte table.
  for (int n = 0; plan[2 * n] != '\0'; ++n)
    MakeTable(k + 8 * (plan[2 * n + 1] - '1'), plan[2 * n] == 'D', User() + 128 * n);
  WipeBuffer(k, sizeof k);
}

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
  DesPass(source, dest, Table(3));
  DesPass(source, dest, Table(4));
  DesPass(source, dest, Table(5));
}

// Wide blocks: every 8-byte part through the first table, words exchanged, the second table,
// exchanged again, the third table. The first stage reads the source, later stages the destination.
namespace {
void WideStages(const uint8_t* source, uint8_t* dest, int parts, const uint8_t* t1, const uint8_t* t2,
                const uint8_t* t3, void (*pass)(const uint8_t*, uint8_t*, const uint8_t*)) {
  auto exchange = parts == 2 ? Exchange16 : Exchange24;
  for (int p = 0; p < parts; ++p) pass(source + 8 * p, dest + 8 * p, t1);
  exchange(dest);
  for (int p = 0; p < parts; ++p) pass(dest + 8 * p, dest + 8 * p, t2);
  exchange(dest);
  for (int p = 0; p < parts; ++p) pass(dest + 8 * p, dest + 8 * p, t3);
}
}  // namespace

void TCipher_2DDES::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  WideStages(source, dest, 2, Table(0), Table(1), Table(0), DesPass);
}
void TCipher_2DDES::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  WideStages(source, dest, 2, Table(2), Table(3), Table(2), DesPass);
}
void TCipher_3DDES::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  WideStages(source, dest, 2, Table(0), Table(1), Table(2), DesPass);
}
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
