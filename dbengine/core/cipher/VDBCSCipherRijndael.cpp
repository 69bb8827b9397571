// AES (FIPS 197) with 128-, 192- and 256-bit keys chosen by the key length; the round keys of both
// directions are prepared when the key is set.
//
// Where the processor has AES instructions the rounds run on them (VDBCSCipherRijndaelNI.cpp).
// Elsewhere they use the 32-bit table formulation: each of the four tables per direction combines
// the S-box with one column of MixColumns (or InvMixColumns), so a round is 16 look-ups and XORs. The
// state is four big-endian column words: byte r + 4c of the block is row r of column c.
#include <array>
#include <cstring>

#include "dbengine/core/cipher/VDBCSCipher.h"
#include "dbengine/core/cipher/VDBCSCipherRijndaelNI.h"
#include "platform/Bytes.h"
#include "platform/Cpu.h"

namespace vdb {

namespace {
using platform::GetBE32;
using platform::PutBE32;

constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) << 24 | uint32_t(b1) << 16 | uint32_t(b2) << 8 | b3;
}
constexpr uint32_t Ror8(uint32_t w) { return w >> 8 | w << 24; }

struct AesTables {
  std::array<uint8_t, 256> sbox{}, inv{};
  std::array<std::array<uint32_t, 256>, 4> te{}, td{};
};

constexpr AesTables MakeTables() {
  AesTables t;
  // Multiplicative inverses through powers of the generator 3: inverse of 3^i is 3^(255-i).
  std::array<uint8_t, 256> exp{}, log{};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[static_cast<size_t>(i)] = x;
    log[x] = static_cast<uint8_t>(i);
    x = static_cast<uint8_t>(x ^ XTime(x));
  }
  for (int v = 0; v < 256; ++v) {
    const uint8_t in = v == 0 ? 0 : exp[static_cast<size_t>((255 - log[static_cast<size_t>(v)]) % 255)];
    uint8_t s = in;
    for (int i = 1; i <= 4; ++i) s ^= static_cast<uint8_t>((in << i) | (in >> (8 - i)));
    s ^= 0x63;
    t.sbox[static_cast<size_t>(v)] = s;
    t.inv[s] = static_cast<uint8_t>(v);
  }
  for (size_t v = 0; v < 256; ++v) {
    const uint8_t s = t.sbox[v], i = t.inv[v];
    t.te[0][v] = Word(Mul(s, 2), s, s, Mul(s, 3));
    t.td[0][v] = Word(Mul(i, 14), Mul(i, 9), Mul(i, 13), Mul(i, 11));
    for (size_t k = 1; k < 4; ++k) {
      t.te[k][v] = Ror8(t.te[k - 1][v]);
      t.td[k][v] = Ror8(t.td[k - 1][v]);
    }
  }
  return t;
}

constexpr AesTables kTables = MakeTables();
static_assert(kTables.sbox[0] == 0x63 && kTables.sbox[0x53] == 0xED && kTables.inv[0x63] == 0);
static_assert(kTables.te[0][0] == 0xC66363A5u && kTables.td[0][0] == 0x51F4A750u);

inline uint32_t SubWord(uint32_t w) {
  const auto& s = kTables.sbox;
  return Word(s[w >> 24], s[(w >> 16) & 0xFF], s[(w >> 8) & 0xFF], s[w & 0xFF]);
}

// The four column words of one round key in the byte-order schedule.
class RoundKeys {
 public:
  explicit RoundKeys(const uint8_t* keys) : p_(keys) {}
  uint32_t operator[](int c) const { return GetBE32(p_ + 4 * c); }
  void Next() { p_ += 16; }

 private:
  const uint8_t* p_;
};

// Bytes of the enciphering round keys before the deciphering ones.
constexpr int kDecipherKeys = 15 * 16;

// InvMixColumns of one column: the decipher tables applied to S-box outputs cancel the inverse S-box.
inline uint32_t InvMixColumn(uint32_t w) {
  const auto& t = kTables;
  return t.td[0][t.sbox[w >> 24]] ^ t.td[1][t.sbox[(w >> 16) & 0xFF]] ^ t.td[2][t.sbox[(w >> 8) & 0xFF]] ^
         t.td[3][t.sbox[w & 0xFF]];
}
}  // namespace

TCipher_Rijndael::TCipher_Rijndael(bool allowHardware)
    : TCSCipher(StaticContext()), hardware_(allowHardware && aesni::AesRoundsBuilt() && platform::CpuHasAesRounds()) {}

// Key schedule layout, in bytes (each column word big-endian, so every round key is 16 bytes in the
// block's byte order): 15 enciphering round keys, then the deciphering round keys: the same keys in
// reverse order, the inner ones passed through InvMixColumns so that the decipher rounds have the
// same shape as the encipher rounds.
void TCipher_Rijndael::InitKey(const uint8_t* key, int32_t size) {
  uint8_t k[32] = {};
  std::memcpy(k, key, static_cast<size_t>(size > 32 ? 32 : size));
  const int nk = size <= 16 ? 4 : size <= 24 ? 6 : 8;
  rounds_ = nk + 6;
  const int words = 4 * (rounds_ + 1);
  uint32_t ek[60];
  for (int i = 0; i < nk; ++i) ek[i] = GetBE32(k + 4 * i);
  uint8_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    uint32_t w = ek[i - 1];
    if (i % nk == 0) {
      w = SubWord(w << 8 | w >> 24) ^ uint32_t(rcon) << 24;
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      w = SubWord(w);
    }
    ek[i] = ek[i - nk] ^ w;
  }
  uint8_t* enc = User();
  uint8_t* dec = User() + kDecipherKeys;
  for (int i = 0; i < words; ++i) PutBE32(enc + 4 * i, ek[i]);
  for (int r = 0; r <= rounds_; ++r)
    for (int c = 0; c < 4; ++c) {
      const uint32_t w = ek[4 * (rounds_ - r) + c];
      PutBE32(dec + 16 * r + 4 * c, (r == 0 || r == rounds_) ? w : InvMixColumn(w));
    }
  WipeBuffer(ek, sizeof ek);
  WipeBuffer(k, sizeof k);
}

bool TCipher_Rijndael::CodeBlocks(TCipherMode mode, bool encode, const uint8_t* source, uint8_t* dest,
                                  size_t blocks, uint8_t* feedback) {
  if (!hardware_) return false;
  const uint8_t* keys = encode ? User() : User() + kDecipherKeys;
  switch (mode) {
    case TCipherMode::cmECBx:
      encode ? aesni::EncryptEcb(keys, rounds_, source, dest, blocks)
             : aesni::DecryptEcb(keys, rounds_, source, dest, blocks);
      return true;
    case TCipherMode::cmCBCx:
      encode ? aesni::EncryptCbc(keys, rounds_, source, dest, blocks, feedback)
             : aesni::DecryptCbc(keys, rounds_, source, dest, blocks, feedback);
      return true;
    case TCipherMode::cmCTSx:
      encode ? aesni::EncryptCts(keys, rounds_, source, dest, blocks, feedback)
             : aesni::DecryptCts(keys, rounds_, source, dest, blocks, feedback);
      return true;
    default:
      return false;
  }
}

bool TCipher_Rijndael::EncodeMessageBlocks(TCipherMode mode, uint8_t* data, size_t blocks, size_t count,
                                           const uint8_t* iv) {
  if (!hardware_ || (mode != TCipherMode::cmCBCx && mode != TCipherMode::cmCTSx)) return false;
  aesni::EncryptChainedMessages(User(), rounds_, mode == TCipherMode::cmCTSx, data, blocks, count, iv);
  return true;
}

void TCipher_Rijndael::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  if (hardware_) return aesni::EncryptBlock(User(), rounds_, source, dest);
  const auto& te = kTables.te;
  const auto& sb = kTables.sbox;
  RoundKeys rk(User());
  uint32_t s0 = GetBE32(source) ^ rk[0], s1 = GetBE32(source + 4) ^ rk[1], s2 = GetBE32(source + 8) ^ rk[2],
           s3 = GetBE32(source + 12) ^ rk[3];
  for (int r = 1; r < rounds_; ++r) {
    rk.Next();
    const uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xFF] ^ te[2][(s2 >> 8) & 0xFF] ^ te[3][s3 & 0xFF] ^ rk[0];
    const uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xFF] ^ te[2][(s3 >> 8) & 0xFF] ^ te[3][s0 & 0xFF] ^ rk[1];
    const uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xFF] ^ te[2][(s0 >> 8) & 0xFF] ^ te[3][s1 & 0xFF] ^ rk[2];
    const uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xFF] ^ te[2][(s1 >> 8) & 0xFF] ^ te[3][s2 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk.Next();
  // Last round: SubBytes and ShiftRows without MixColumns.
  PutBE32(dest, Word(sb[s0 >> 24], sb[(s1 >> 16) & 0xFF], sb[(s2 >> 8) & 0xFF], sb[s3 & 0xFF]) ^ rk[0]);
  PutBE32(dest + 4, Word(sb[s1 >> 24], sb[(s2 >> 16) & 0xFF], sb[(s3 >> 8) & 0xFF], sb[s0 & 0xFF]) ^ rk[1]);
  PutBE32(dest + 8, Word(sb[s2 >> 24], sb[(s3 >> 16) & 0xFF], sb[(s0 >> 8) & 0xFF], sb[s1 & 0xFF]) ^ rk[2]);
  PutBE32(dest + 12, Word(sb[s3 >> 24], sb[(s0 >> 16) & 0xFF], sb[(s1 >> 8) & 0xFF], sb[s2 & 0xFF]) ^ rk[3]);
}

void TCipher_Rijndael::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  if (hardware_) return aesni::DecryptBlock(User() + kDecipherKeys, rounds_, source, dest);
  const auto& td = kTables.td;
  const auto& is = kTables.inv;
  RoundKeys rk(User() + kDecipherKeys);
  uint32_t s0 = GetBE32(source) ^ rk[0], s1 = GetBE32(source + 4) ^ rk[1], s2 = GetBE32(source + 8) ^ rk[2],
           s3 = GetBE32(source + 12) ^ rk[3];
  for (int r = 1; r < rounds_; ++r) {
    rk.Next();
    const uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xFF] ^ td[2][(s2 >> 8) & 0xFF] ^ td[3][s1 & 0xFF] ^ rk[0];
    const uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xFF] ^ td[2][(s3 >> 8) & 0xFF] ^ td[3][s2 & 0xFF] ^ rk[1];
    const uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xFF] ^ td[2][(s0 >> 8) & 0xFF] ^ td[3][s3 & 0xFF] ^ rk[2];
    const uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xFF] ^ td[2][(s1 >> 8) & 0xFF] ^ td[3][s0 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk.Next();
  // Last round: InvShiftRows and InvSubBytes without InvMixColumns.
  PutBE32(dest, Word(is[s0 >> 24], is[(s3 >> 16) & 0xFF], is[(s2 >> 8) & 0xFF], is[s1 & 0xFF]) ^ rk[0]);
  PutBE32(dest + 4, Word(is[s1 >> 24], is[(s0 >> 16) & 0xFF], is[(s3 >> 8) & 0xFF], is[s2 & 0xFF]) ^ rk[1]);
  PutBE32(dest + 8, Word(is[s2 >> 24], is[(s1 >> 16) & 0xFF], is[(s0 >> 8) & 0xFF], is[s3 & 0xFF]) ^ rk[2]);
  PutBE32(dest + 12, Word(is[s3 >> 24], is[(s2 >> 16) & 0xFF], is[(s1 >> 8) & 0xFF], is[s0 & 0xFF]) ^ rk[3]);
}

}  // namespace vdb
