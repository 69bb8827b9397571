#include "crypto/uCph_AES.h"

#include <cstring>

#include "platform/Text.h"

namespace brv {

namespace {

// The S-box and its inverse, built once from the multiplicative inverse in GF(2^8) and the affine map.
struct AesTables {
  Byte sbox[256];
  Byte inv[256];
  AesTables() {
    Byte p = 1, q = 1;
    // Walk the multiplicative group with generator 3; q tracks the inverse of p.
    do {
      p = static_cast<Byte>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));
      q ^= static_cast<Byte>(q << 1);
      q ^= static_cast<Byte>(q << 2);
      q ^= static_cast<Byte>(q << 4);
      if (q & 0x80) q ^= 0x09;
      auto rotl = [](Byte x, int s) { return static_cast<Byte>((x << s) | (x >> (8 - s))); };
      Byte x = static_cast<Byte>(q ^ rotl(q, 1) ^ rotl(q, 2) ^ rotl(q, 3) ^ rotl(q, 4) ^ 0x63);
      sbox[p] = x;
    } while (p != 1);
    sbox[0] = 0x63;
    for (int i = 0; i < 256; ++i) inv[sbox[i]] = static_cast<Byte>(i);
  }
};

const AesTables& Tables() {
  static const AesTables tables;
  return tables;
}

inline Byte XTime(Byte x) { return static_cast<Byte>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

inline Byte Mul(Byte a, Byte b) {
  Byte r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

uint32_t SubWord(uint32_t w) {
  const Byte* s = Tables().sbox;
  return (uint32_t(s[w >> 24]) << 24) | (uint32_t(s[(w >> 16) & 255]) << 16) | (uint32_t(s[(w >> 8) & 255]) << 8) |
         s[w & 255];
}

class TAESBlockCodec : public IBlockCodec {
 public:
  explicit TAESBlockCodec(const TAESKey& key) : Nr_(key.Nr), w_(key.w) {}
  ~TAESBlockCodec() override { Burn(); }
  void Burn() override { WipeBytes(w_.data(), sizeof(w_)); }

  void Encrypt_Block(const Byte* in, Byte* out) override {
    const Byte* sbox = Tables().sbox;
    Byte s[16];
    std::memcpy(s, in, 16);
    AddRoundKey(s, 0);
    for (int round = 1; round <= Nr_; ++round) {
      for (Byte& b : s) b = sbox[b];
      ShiftRows(s);
      if (round != Nr_) MixColumns(s);
      AddRoundKey(s, round);
    }
    std::memcpy(out, s, 16);
    WipeBytes(s, sizeof(s));
  }

  void Decrypt_Block(Byte* out, const Byte* in) override {
    const Byte* inv = Tables().inv;
    Byte s[16];
    std::memcpy(s, in, 16);
    AddRoundKey(s, Nr_);
    for (int round = Nr_ - 1; round >= 0; --round) {
      InvShiftRows(s);
      for (Byte& b : s) b = inv[b];
      AddRoundKey(s, round);
      if (round != 0) InvMixColumns(s);
    }
    std::memcpy(out, s, 16);
    WipeBytes(s, sizeof(s));
  }

 private:
  // The state is column-major: s[r + 4c].
  void AddRoundKey(Byte* s, int round) const {
    for (int c = 0; c < 4; ++c) {
      uint32_t k = w_[round * 4 + c];
      s[4 * c] ^= Byte(k >> 24);
      s[4 * c + 1] ^= Byte(k >> 16);
      s[4 * c + 2] ^= Byte(k >> 8);
      s[4 * c + 3] ^= Byte(k);
    }
  }
  static void ShiftRows(Byte* s) {
    Byte t[16];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) t[r + 4 * c] = s[r + 4 * ((c + r) & 3)];
    std::memcpy(s, t, 16);
  }
  static void InvShiftRows(Byte* s) {
    Byte t[16];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) t[r + 4 * ((c + r) & 3)] = s[r + 4 * c];
    std::memcpy(s, t, 16);
  }
  static void MixColumns(Byte* s) {
    for (int c = 0; c < 4; ++c) {
      Byte* a = s + 4 * c;
      Byte a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
      a[0] = XTime(a0) ^ (XTime(a1) ^ a1) ^ a2 ^ a3;
      a[1] = a0 ^ XTime(a1) ^ (XTime(a2) ^ a2) ^ a3;
      a[2] = a0 ^ a1 ^ XTime(a2) ^ (XTime(a3) ^ a3);
      a[3] = (XTime(a0) ^ a0) ^ a1 ^ a2 ^ XTime(a3);
    }
  }
  static void InvMixColumns(Byte* s) {
    for (int c = 0; c < 4; ++c) {
      Byte* a = s + 4 * c;
      Byte a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
      a[0] = Mul(a0, 14) ^ Mul(a1, 11) ^ Mul(a2, 13) ^ Mul(a3, 9);
      a[1] = Mul(a0, 9) ^ Mul(a1, 14) ^ Mul(a2, 11) ^ Mul(a3, 13);
      a[2] = Mul(a0, 13) ^ Mul(a1, 9) ^ Mul(a2, 14) ^ Mul(a3, 11);
      a[3] = Mul(a0, 11) ^ Mul(a1, 13) ^ Mul(a2, 9) ^ Mul(a3, 14);
    }
  }

  int Nr_;
  std::array<uint32_t, 60> w_;
};

}  // namespace

TAESKey::TAESKey(int keySizeBits, const Byte* key) : FKeySize(keySizeBits) {
  Nk = keySizeBits / 32;
  Nr = Nk + 6;
  FCols = (Nr + 1) * 4;
  std::memcpy(FKeyBytes.data(), key, size_t(Nk) * 4);
  for (int i = 0; i < Nk; ++i)
    w[i] = (uint32_t(key[4 * i]) << 24) | (uint32_t(key[4 * i + 1]) << 16) | (uint32_t(key[4 * i + 2]) << 8) |
           key[4 * i + 3];
  Byte rcon = 1;
  for (int i = Nk; i < FCols; ++i) {
    uint32_t t = w[i - 1];
    if (i % Nk == 0) {
      t = SubWord((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
      rcon = XTime(rcon);
    } else if (Nk > 6 && i % Nk == 4) {
      t = SubWord(t);
    }
    w[i] = w[i - Nk] ^ t;
  }
}

void TAESKey::SaveToStream(Bytes& stream) const {
  stream.insert(stream.end(), FKeyBytes.begin(), FKeyBytes.begin() + FKeySize / 8);
}

void TAESKey::Burn() {
  WipeBytes(w.data(), sizeof(w));
  WipeBytes(FKeyBytes.data(), sizeof(FKeyBytes));
}

TAES::TAES(int keySizeBits) : FKeySize(keySizeBits) {
  if (keySizeBits != 128 && keySizeBits != 192 && keySizeBits != 256) throw ECipherError("Invalid key size for AES.");
}

// "native.AES-%d" with the key size put in: "native.AES-128", "native.AES-192", "native.AES-256".
String TAES::ProgId() const { return u"native.AES-" + platform::IntToStr(FKeySize); }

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
  SecureBytes seed(stream.begin() + std::min(pos, stream.size()), stream.end());
  auto key = GenerateKey(seed);
  pos += size_t(FKeySize) / 8;
  return key;
}

std::unique_ptr<IBlockCodec> TAES::MakeBlockCodec(const TSymetricKey& key) const {
  auto* k = dynamic_cast<const TAESKey*>(&key);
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

String TAES::SelfTest_Plaintext() const { return u"00112233445566778899aabbccddeeff"; }

String TAES::SelfTest_Ciphertext() const {
  switch (FKeySize) {
    case 128: return u"69c4e0d86a7b0430d8cdb78070b4c55a";
    case 192: return u"dda97ca4864cdfe06eaf70a0ec0d7191";
    default: return u"8ea2b7ca516745bfeafc49904b496089";
  }
}

}  // namespace brv
