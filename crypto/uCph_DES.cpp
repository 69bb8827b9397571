/*
 * Enciphers and deciphers 8-byte blocks with DES and manages the keys for it. A TDESKey sets the
 * parity of its 8 bytes and expands them once into sixteen round keys; MakeBlockCodec copies those
 * into a codec, which then no longer needs the key object. Each block goes through Load, the
 * rounds in Crypt and Store, and decryption differs only in taking the round keys backwards.
 */
#include "crypto/uCph_DES.h"

#include <cstring>

#include "platform/DesTables.h"

namespace brv {

namespace des_core {

namespace {

using namespace platform::des;

// Table entries count from 1 at the most significant end of an inBits-wide number: with inBits 64,
// entry 1 shifts by 63 and entry 64 by 0.
uint64_t Permute(uint64_t in, int inBits, const Byte* table, int outBits) {
  uint64_t out = 0;
  for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
  return out;
}

uint32_t F(uint32_t r, uint64_t k) {
  uint64_t x = Permute(r, 32, kE, 48) ^ k;
  uint32_t s = 0;
  for (int i = 0; i < 8; ++i) {
    // The outer two bits give the row and the inner four the column: six = 37 (binary 100101)
    // gives row 3, column 2, so entry 50 of the box.
    unsigned six = unsigned(x >> (42 - 6 * i)) & 63;
    unsigned row = ((six >> 4) & 2) | (six & 1);
    unsigned col = (six >> 1) & 15;
    s = (s << 4) | kS[i][row * 16 + col];
  }
  return uint32_t(Permute(s, 32, kP, 32));
}

uint64_t Crypt(uint64_t block, const TExpandedKey& key, bool decrypt) {
  uint64_t b = Permute(block, 64, kIP, 64);
  uint32_t l = uint32_t(b >> 32), r = uint32_t(b);
  for (int i = 0; i < 16; ++i) {
    uint32_t t = r;
    r = l ^ F(r, key[decrypt ? 15 - i : i]);
    l = t;
  }
  // The halves leave in swapped order, r on top, which lets the same loop undo itself when the
  // keys run from 15 to 0.
  return Permute((uint64_t(r) << 32) | l, 64, kFP, 64);
}

}  // namespace

void SetParity(Byte* key8) {
  for (int i = 0; i < 8; ++i) {
    Byte b = key8[i] >> 1;
    int p = 0;
    for (; b; b >>= 1) p ^= b & 1;
    key8[i] = Byte((key8[i] & 0xFE) | p);
  }
}

bool HasParity(const Byte* key8) {
  Byte copy[8];
  std::memcpy(copy, key8, 8);
  SetParity(copy);
  return std::memcmp(copy, key8, 8) == 0;
}

void ExpandKey(const Byte* key8, TExpandedKey& out) {
  uint64_t cd = Permute(Load(key8), 64, kPC1, 56);
  uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF, d = uint32_t(cd) & 0x0FFFFFFF;
  for (int i = 0; i < 16; ++i) {
    for (int s = 0; s < kShifts[i]; ++s) {
      // Each half is a 28-bit ring: c >> 27 brings the top bit back at the bottom, and the mask
      // drops it above.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    out[i] = Permute((uint64_t(c) << 28) | d, 56, kPC2, 48);
  }
}

uint64_t Load(const Byte* block) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | block[i];
  return v;
}

void Store(uint64_t value, Byte* block) {
  for (int i = 7; i >= 0; --i, value >>= 8) block[i] = Byte(value);
}

uint64_t EncryptBlock(uint64_t block, const TExpandedKey& key) { return Crypt(block, key, false); }
uint64_t DecryptBlock(uint64_t block, const TExpandedKey& key) { return Crypt(block, key, true); }

}  // namespace des_core

namespace {

class TDESCodec : public IBlockCodec {
 public:
  explicit TDESCodec(const TDESKey& key) : key_(key.FExpandedKey) {}
  ~TDESCodec() override { Burn(); }
  void Burn() override { WipeBytes(key_.data(), sizeof(key_)); }
  void Encrypt_Block(const Byte* in, Byte* out) override {
    des_core::Store(des_core::EncryptBlock(des_core::Load(in), key_), out);
  }
  // The output comes first here, the reverse of Encrypt_Block.
  void Decrypt_Block(Byte* out, const Byte* in) override {
    des_core::Store(des_core::DecryptBlock(des_core::Load(in), key_), out);
  }

 private:
  des_core::TExpandedKey key_;
};

}  // namespace

TDESKey::TDESKey(const Byte* key8) {
  std::memcpy(FNativeKey.data(), key8, 8);
  // Done on the kept copy, so that what SaveToStream writes passes the parity check in
  // LoadKeyFromStream, whatever parity the caller's bytes had.
  des_core::SetParity(FNativeKey.data());
  des_core::ExpandKey(FNativeKey.data(), FExpandedKey);
}

void TDESKey::SaveToStream(Bytes& stream) const { stream.insert(stream.end(), FNativeKey.begin(), FNativeKey.end()); }

void TDESKey::Burn() {
  WipeBytes(FNativeKey.data(), sizeof(FNativeKey));
  WipeBytes(FExpandedKey.data(), sizeof(FExpandedKey));
}

std::unique_ptr<TSymetricKey> TDES::GenerateKey(const SecureBytes& seed) const {
  Byte key[8];
  cipher_detail::ReadSeed(seed, 0, key, 8);
  auto result = std::make_unique<TDESKey>(key);
  WipeBytes(key, sizeof(key));
  return result;
}

std::unique_ptr<TSymetricKey> TDES::LoadKeyFromStream(const Bytes& stream, size_t& pos) const {
  // Testing pos first keeps the unsigned subtraction from wrapping. With 10 bytes and pos 3 only 7
  // remain, so this throws and pos stays put.
  if (pos > stream.size() || stream.size() - pos < 8) throw platform::EStreamError("Stream read error");
  if (!des_core::HasParity(stream.data() + pos)) throw ECipherError("Invalid key.");
  auto key = std::make_unique<TDESKey>(stream.data() + pos);
  pos += 8;
  return key;
}

std::unique_ptr<IBlockCodec> TDES::MakeBlockCodec(const TSymetricKey& key) const {
  auto* k = dynamic_cast<const TDESKey*>(&key);
  if (!k) throw ECipherError("TDES.MakeBlockCodec - Wrong key.");
  return std::make_unique<TDESCodec>(*k);
}

}  // namespace brv
