/*
 * Enciphers and deciphers AES blocks, either on the processor's AES instructions or with look-up
 * tables built at compile time. TAES turns seed or stream bytes into a TAESKey, whose constructor
 * expands the round keys; MakeBlockCodec copies that schedule into a codec, which derives the
 * deciphering schedule from it. A codec reads the shared instruction flag once, when it is built,
 * so SetEnabled affects only codecs made afterwards.
 */
#include "crypto/uCph_AES.h"

#include <atomic>
#include <cstring>

#include "crypto/uCph_AESNI.h"
#include "platform/Bytes.h"
#include "platform/Cpu.h"
#include "platform/Text.h"

namespace brv {

namespace aesni {
namespace {
std::atomic<bool>& EnabledFlag() {
  static std::atomic<bool> flag{platform::CpuHasAesRounds()};
  return flag;
}
}  // namespace
bool Enabled() { return EnabledFlag().load(); }
// Asking for true on a processor without AES rounds stores false, so a codec falls back to the
// tables.
void SetEnabled(bool on) { EnabledFlag().store(on && platform::CpuHasAesRounds()); }
}  // namespace aesni

namespace {

// Multiplies by 2 in GF(2^8), with 0x1B reducing the result when the top bit falls out: 0xAE
// shifts to 0x15C, is cut to 0x5C and becomes 0x47.
constexpr Byte XTime(Byte x) { return static_cast<Byte>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

constexpr uint32_t Pack(Byte b0, Byte b1, Byte b2, Byte b3) {
  return (uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | b3;
}

// The S-box and its inverse, from the multiplicative inverse in GF(2^8) and the affine map, and the
// round tables: enc[k][x] is column k of MixColumns applied to a column holding sbox[x] in row k
// (dec the same for InvMixColumns and the inverse S-box), so one round is sixteen look-ups.
struct AesTables {
  Byte sbox[256]{};
  Byte inv[256]{};
  uint32_t enc[4][256]{};
  uint32_t dec[4][256]{};
  constexpr AesTables() {
    Byte p = 1, q = 1;
    // Walk the multiplicative group with generator 3; q tracks the inverse of p.
    do {
      // Multiplies p by 3, while the steps on q below divide it by 3, so their product stays 1.
      // The first pass gives p = 0x03 and q = 0xF6, from which the affine map makes sbox[3] =
      // 0x7B.
      p = static_cast<Byte>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
      q ^= static_cast<Byte>(q << 1);
      q ^= static_cast<Byte>(q << 2);
      q ^= static_cast<Byte>(q << 4);
      if (q & 0x80) q ^= 0x09;
      auto rotl = [](Byte x, int s) { return static_cast<Byte>((x << s) | (x >> (8 - s))); };
      Byte x = static_cast<Byte>(q ^ rotl(q, 1) ^ rotl(q, 2) ^ rotl(q, 3) ^ rotl(q, 4) ^ 0x63);
      sbox[p] = x;
    } while (p != 1);
    // Zero has no inverse and the walk never reaches it; the affine map of 0 is its constant,
    // 0x63.
    sbox[0] = 0x63;
    for (int i = 0; i < 256; ++i) inv[sbox[i]] = static_cast<Byte>(i);
    for (int i = 0; i < 256; ++i) {
      const Byte s = sbox[i], s2 = XTime(s);
      const Byte v = inv[i], v2 = XTime(v), v4 = XTime(v2), v8 = XTime(v4);
      // Rows of MixColumns (2 1 1 3) and InvMixColumns (14 9 13 11) times the S-box output.
      const Byte e[4] = {s2, s, s, Byte(s2 ^ s)};
      const Byte d[4] = {Byte(v8 ^ v4 ^ v2), Byte(v8 ^ v), Byte(v8 ^ v4 ^ v), Byte(v8 ^ v2 ^ v)};
      for (int k = 0; k < 4; ++k) {
        // Rotating the products by k places gives the column for row k. For i = 0, s is 0x63, s2
        // is 0xC6 and their xor 0xA5, so enc[0][0] is C66363A5 and enc[1][0] is A5C66363.
        enc[k][i] = Pack(e[(4 - k) & 3], e[(5 - k) & 3], e[(6 - k) & 3], e[(7 - k) & 3]);
        dec[k][i] = Pack(d[(4 - k) & 3], d[(5 - k) & 3], d[(6 - k) & 3], d[(7 - k) & 3]);
      }
    }
  }
};

constexpr AesTables kTables;
// The compiler computes the tables, so a change that upsets one of these entries or its byte order
// fails the build.
static_assert(kTables.sbox[0x53] == 0xED && kTables.inv[0xED] == 0x53);
static_assert(kTables.enc[0][0] == 0xC66363A5u && kTables.enc[1][0] == 0xA5C66363u);
static_assert(kTables.dec[0][0] == 0x51F4A750u && kTables.dec[3][0] == 0xF4A75051u);

uint32_t SubWord(uint32_t w) {
  const Byte* s = kTables.sbox;
  return Pack(s[w >> 24], s[(w >> 16) & 255], s[(w >> 8) & 255], s[w & 255]);
}

using platform::GetBE32;
using platform::PutBE32;

// One round over the four column words: table k takes row k of the column that ShiftRows (shift
// +1) or InvShiftRows (shift 3) brings in.
template <int Shift>
inline void Round(const uint32_t (&t)[4][256], const uint32_t* s, uint32_t* out, const uint32_t* rk) {
  // For c = 0, Shift 1 takes rows 0 to 3 from columns 0, 1, 2, 3, and Shift 3 from columns 0, 3,
  // 2, 1. out must not be s, because later columns still read the earlier words.
  for (int c = 0; c < 4; ++c)
    out[c] = t[0][s[c] >> 24] ^ t[1][(s[(c + Shift) & 3] >> 16) & 255] ^ t[2][(s[(c + 2 * Shift) & 3] >> 8) & 255] ^
             t[3][s[(c + 3 * Shift) & 3] & 255] ^ rk[c];
}

// The final round has no MixColumns, so it uses the bare box; the round tables have that step
// folded in.
template <int Shift>
inline void LastRound(const Byte* box, const uint32_t* s, Byte* out, const uint32_t* rk) {
  for (int c = 0; c < 4; ++c)
    PutBE32(out + 4 * c, Pack(box[s[c] >> 24], box[(s[(c + Shift) & 3] >> 16) & 255],
                              box[(s[(c + 2 * Shift) & 3] >> 8) & 255], box[s[(c + 3 * Shift) & 3] & 255]) ^
                             rk[c]);
}

// InvMixColumns of one word: the deciphering tables applied to S-box outputs undo the inverse S-box.
inline uint32_t InvMixColumn(uint32_t w) {
  const Byte* s = kTables.sbox;
  return kTables.dec[0][s[w >> 24]] ^ kTables.dec[1][s[(w >> 16) & 255]] ^ kTables.dec[2][s[(w >> 8) & 255]] ^
         kTables.dec[3][s[w & 255]];
}

// Owns copies of the schedules, so the TAESKey may be burned once the codec exists. The codec
// itself must not be used after Burn, as nothing refills them.
class TAESBlockCodec : public IBlockCodec {
 public:
  // The deciphering keys run in reverse order, the inner ones through InvMixColumns, so deciphering
  // rounds have the same shape as enciphering ones.
  explicit TAESBlockCodec(const TAESKey& key) : FInstructions(aesni::Enabled()), Nr_(key.Nr), w_(key.w) {
    for (int r = 0; r <= Nr_; ++r)
      for (int c = 0; c < 4; ++c) {
        // With Nr_ = 10, r = 0 takes words 40 to 43 and r = 1 takes words 36 to 39. The two outer
        // round keys stay as they are because no InvMixColumns is moved past them.
        const uint32_t k = w_[4 * (Nr_ - r) + c];
        dw_[4 * r + c] = (r == 0 || r == Nr_) ? k : InvMixColumn(k);
      }
    if (FInstructions)
      for (int i = 0; i < 4 * (Nr_ + 1); ++i) {
        PutBE32(wb_.data() + 4 * i, w_[i]);
        PutBE32(dwb_.data() + 4 * i, dw_[i]);
      }
  }
  ~TAESBlockCodec() override { Burn(); }
  void Burn() override {
    WipeBytes(w_.data(), sizeof(w_));
    WipeBytes(dw_.data(), sizeof(dw_));
    WipeBytes(wb_.data(), sizeof(wb_));
    WipeBytes(dwb_.data(), sizeof(dwb_));
  }

  void Encrypt_Block(const Byte* in, Byte* out) override {
    if (FInstructions)
      aesni::EncryptBlock(wb_.data(), Nr_, in, out);
    else
      Run<1>(kTables.enc, kTables.sbox, w_.data(), in, out);
  }
  // out comes first here, unlike in Encrypt_Block, while the aesni call takes in before out.
  void Decrypt_Block(Byte* out, const Byte* in) override {
    if (FInstructions)
      aesni::DecryptBlock(dwb_.data(), Nr_, in, out);
    else
      Run<3>(kTables.dec, kTables.inv, dw_.data(), in, out);
  }
  void EncryptCBC(Byte* cv, const Byte* in, Byte* out, size_t count, size_t blockLen) override {
    if (FInstructions)
      aesni::EncryptCBC(wb_.data(), Nr_, cv, in, out, count);
    else
      IBlockCodec::EncryptCBC(cv, in, out, count, blockLen);
  }
  void DecryptCBC(Byte* cv, const Byte* in, Byte* out, size_t count, size_t blockLen) override {
    if (FInstructions)
      aesni::DecryptCBC(dwb_.data(), Nr_, cv, in, out, count);
    else
      IBlockCodec::DecryptCBC(cv, in, out, count, blockLen);
  }

 private:
  template <int Shift>
  void Run(const uint32_t (&t)[4][256], const Byte* box, const uint32_t* rk, const Byte* in, Byte* out) const {
    uint32_t s[4], x[4];
    // The whole input block is loaded before LastRound writes, so on this path in and out may be
    // the same buffer.
    for (int c = 0; c < 4; ++c) s[c] = GetBE32(in + 4 * c) ^ rk[c];
    // Does two rounds a pass, from s to x and back, so the state is never copied. With Nr_ = 10,
    // the pass at round = 9 leaves its result in x, finds that round 10 is the last and finishes
    // from x.
    for (int round = 1; round < Nr_; round += 2) {
      Round<Shift>(t, s, x, rk + 4 * round);
      if (round + 1 == Nr_) {
        LastRound<Shift>(box, x, out, rk + 4 * Nr_);
        WipeBytes(s, sizeof(s));
        WipeBytes(x, sizeof(x));
        return;
      }
      Round<Shift>(t, x, s, rk + 4 * (round + 1));
    }
    LastRound<Shift>(box, s, out, rk + 4 * Nr_);
    WipeBytes(s, sizeof(s));
    WipeBytes(x, sizeof(x));
  }

  const bool FInstructions;  // the blocks run on the AES instructions

  int Nr_;
  // Room for the longest schedule, 4 * (14 + 1) words for a 256-bit key; a 128-bit key uses the
  // first 44.
  std::array<uint32_t, 60> w_;
  std::array<uint32_t, 60> dw_{};
  // The two schedules as bytes, for the AES instructions.
  std::array<Byte, 240> wb_{};
  std::array<Byte, 240> dwb_{};
};

}  // namespace

// key must hold keySizeBits / 8 bytes. 128 bits give Nk = 4, Nr = 10 and FCols = 44; 256 bits give
// 8, 14 and 60.
TAESKey::TAESKey(int keySizeBits, const Byte* key) : FKeySize(keySizeBits) {
  Nk = keySizeBits / 32;
  Nr = Nk + 6;
  FCols = (Nr + 1) * 4;
  std::memcpy(FKeyBytes.data(), key, size_t(Nk) * 4);
  for (int i = 0; i < Nk; ++i) w[i] = GetBE32(key + 4 * i);
  Byte rcon = 1;
  for (int i = Nk; i < FCols; ++i) {
    uint32_t t = w[i - 1];
    if (i % Nk == 0) {
      // Rotates the word left by one byte, substitutes it and adds the round constant to the top
      // byte. For a 128-bit key rcon doubles from 1 to 0x80, then wraps to 0x1B and 0x36 for the
      // last two of the ten steps.
      t = SubWord((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
      rcon = XTime(rcon);
    } else if (Nk > 6 && i % Nk == 4) {
      // Reached only with Nk = 8: the word half way through a group of eight, such as i = 12 or
      // 20, is substituted without rotation or constant.
      t = SubWord(t);
    }
    w[i] = w[i - Nk] ^ t;
  }
}

// Writes the raw key only; loading expands the schedule again.
void TAESKey::SaveToStream(Bytes& stream) const {
  stream.insert(stream.end(), FKeyBytes.begin(), FKeyBytes.begin() + FKeySize / 8);
}

void TAESKey::Burn() {
  WipeBytes(w.data(), sizeof(w));
  WipeBytes(FKeyBytes.data(), sizeof(FKeyBytes));
}

TAES::TAES(int keySizeBits) : FKeySize(keySizeBits) {
  // Later code relies on this check: GenerateKey's 32-byte buffer fits the largest size, and the
  // default cases of the self-test switches mean 256.
  if (keySizeBits != 128 && keySizeBits != 192 && keySizeBits != 256) throw ECipherError("Invalid key size for AES.");
  // "native.AES-%d" with the key size put in: "native.AES-128", "native.AES-192", "native.AES-256".
  FProgId = u"native.AES-" + platform::IntToStr(FKeySize);
}

TAlgorithmicFeatureSet TAES::Features() const {
  TAlgorithmicFeatureSet f{TAlgorithmicFeature::afOpenSourceSoftware, TAlgorithmicFeature::afDisplayNameOnKeySize};
  return FKeySize == 256 ? f.With(TAlgorithmicFeature::afStar) : f;
}

std::unique_ptr<TSymetricKey> TAES::GenerateKey(const SecureBytes& seed) const {
  Byte key[32];
  cipher_detail::ReadSeed(seed, 0, key, size_t(FKeySize) / 8);
  auto result = std::make_unique<TAESKey>(FKeySize, key);
  WipeBytes(key, sizeof(key));
  return result;
}

std::unique_ptr<TSymetricKey> TAES::LoadKeyFromStream(const Bytes& stream, size_t& pos) const {
  // The min keeps the start iterator inside the stream when pos lies past the end. pos moves only
  // after GenerateKey returns, so an exception leaves it unchanged.
  SecureBytes seed(stream.begin() + std::min(pos, stream.size()), stream.end());
  auto key = GenerateKey(seed);
  pos += size_t(FKeySize) / 8;
  return key;
}

std::unique_ptr<IBlockCodec> TAES::MakeBlockCodec(const TSymetricKey& key) const {
  auto* k = dynamic_cast<const TAESKey*>(&key);
  // The cast gives null for another cipher's key; the size needs its own test because all three
  // AES sizes share TAESKey.
  if (!k || k->FKeySize != FKeySize) throw ECipherError("TAES.MakeBlockCodec - Wrong key.");
  return std::make_unique<TAESBlockCodec>(*k);
}

String TAES::SelfTest_Key() const {
  switch (FKeySize) {
    case 128: return u"000102030405060708090a0b0c0d0e0f";
    case 192: return u"000102030405060708090a0b0c0d0e0f1011121314151617";
    default: return u"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  }
}

// One plaintext serves the three key sizes; only the key and the cipher text vary with FKeySize.
String TAES::SelfTest_Plaintext() const { return u"00112233445566778899aabbccddeeff"; }

String TAES::SelfTest_Ciphertext() const {
  switch (FKeySize) {
    case 128: return u"69c4e0d86a7b0430d8cdb78070b4c55a";
    case 192: return u"dda97ca4864cdfe06eaf70a0ec0d7191";
    default: return u"8ea2b7ca516745bfeafc49904b496089";
  }
}

}  // namespace brv
