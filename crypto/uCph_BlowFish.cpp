/*
 * Implements Blowfish: key expansion, the block transform, the saved-key format and the self-test
 * values. A seed or a saved stream becomes a TBlowfishKey holding the key bytes and the expanded
 * tables, and MakeBlockCodec copies that key into a codec which runs EncryptLR or DecryptLR on two
 * big-endian halves. Key expansion itself runs EncryptLR on the half-built tables, so its steps
 * must keep their order.
 */
#include "crypto/uCph_BlowFish.h"

#include <cstring>

#include "platform/BlowfishTables.h"
#include "platform/Bytes.h"

namespace brv {

namespace {

using platform::blowfish::kPi;

constexpr char kSelfTestKeyText[] = "Kestov-K";
// Exactly eight characters, because the self-tests read it as one 64-bit block.
constexpr char kSelfTestPlainText[] = "Brelvane";

// The top byte of x indexes the first box and the lowest the fourth. The additions wrap modulo
// 2^32, which the cipher relies on.
inline uint32_t F(const TBlowfishKey& k, uint32_t x) {
  return ((k.FSBox[0][x >> 24] + k.FSBox[1][(x >> 16) & 255]) ^ k.FSBox[2][(x >> 8) & 255]) + k.FSBox[3][x & 255];
}

// One pass does two of the 16 rounds, with l and r trading roles instead of being swapped after
// each round. The swap at the end puts the halves in the order the cipher outputs them.
void EncryptLR(const TBlowfishKey& k, uint32_t& l, uint32_t& r) {
  for (int i = 0; i < 16; i += 2) {
    l ^= k.FPBox[i];
    r ^= F(k, l);
    r ^= k.FPBox[i + 1];
    l ^= F(k, r);
  }
  l ^= k.FPBox[16];
  r ^= k.FPBox[17];
  std::swap(l, r);
}

// The same network with the P-array walked backwards: the loop uses entries 17 down to 2, and the
// last two lines use 1 and 0.
void DecryptLR(const TBlowfishKey& k, uint32_t& l, uint32_t& r) {
  for (int i = 17; i > 1; i -= 2) {
    l ^= k.FPBox[i];
    r ^= F(k, l);
    r ^= k.FPBox[i - 1];
    l ^= F(k, r);
  }
  l ^= k.FPBox[1];
  r ^= k.FPBox[0];
  std::swap(l, r);
}

using platform::GetBE32;
using platform::PutBE32;

class TBlowfishBlockCodec : public IBlockCodec {
 public:
  explicit TBlowfishBlockCodec(const TBlowfishKey& key) : key_(key) {}
  void Burn() override { key_.Burn(); }
  void Encrypt_Block(const Byte* in, Byte* out) override {
    uint32_t l = GetBE32(in), r = GetBE32(in + 4);
    EncryptLR(key_, l, r);
    PutBE32(out, l);
    PutBE32(out + 4, r);
  }
  void Decrypt_Block(Byte* out, const Byte* in) override {
    uint32_t l = GetBE32(in), r = GetBE32(in + 4);
    DecryptLR(key_, l, r);
    PutBE32(out, l);
    PutBE32(out + 4, r);
  }

 private:
  // The codec's own copy, so burning the codec leaves the caller's key usable and the caller may
  // drop its key first.
  TBlowfishKey key_;
};

// The terminating zero is left out, so the seed has exactly as many bytes as the text has
// characters.
SecureBytes TextBytes(const char* text) { return SecureBytes(text, text + std::strlen(text)); }

}  // namespace

TBlowfishKey::TBlowfishKey(const Byte* key, size_t count) : FKeySize(count) {
  std::memcpy(FSeedData.data(), key, count);
  ExpandKey();
}

// Starts from the constant tables each time, so the result depends on FSeedData and FKeySize
// alone. FKeySize must be at least 1, or the modulo below divides by zero.
void TBlowfishKey::ExpandKey() {
  std::memcpy(FPBox.data(), kPi, sizeof(FPBox));
  for (int i = 0; i < 4; ++i) std::memcpy(FSBox[i].data(), kPi + 18 + 256 * i, sizeof(FSBox[i]));
  size_t j = 0;
  for (auto& p : FPBox) {
    uint32_t data = 0;
    for (int b = 0; b < 4; ++b) {
      // Key bytes are used cyclically, high byte first: with an 8-byte key, entry 0 takes bytes 0
      // to 3, entry 1 takes bytes 4 to 7 and entry 2 starts again at byte 0.
      data = (data << 8) | FSeedData[j];
      j = (j + 1) % FKeySize;
    }
    p ^= data;
  }
  // l and r are not cleared between the loops: each encryption feeds the next and already uses the
  // entries replaced so far. That makes 9 + 512 = 521 encryptions.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptLR(*this, l, r);
    FPBox[i] = l;
    FPBox[i + 1] = r;
  }
  for (auto& box : FSBox)
    for (int i = 0; i < 256; i += 2) {
      EncryptLR(*this, l, r);
      box[i] = l;
      box[i + 1] = r;
    }
}

void TBlowfishKey::SaveToStream(Bytes& stream) const {
  stream.push_back(Byte(FKeySize));
  stream.insert(stream.end(), FSeedData.begin(), FSeedData.begin() + FKeySize);
  // LoadKeyFromStream reads this flag: nonzero means the tables follow, zero means it must expand
  // the key itself.
  stream.push_back(1);
  Byte w[4];
  for (const auto& box : FSBox)
    for (uint32_t v : box) {
      platform::PutLE32(w, v);
      stream.insert(stream.end(), w, w + 4);
    }
  for (uint32_t v : FPBox) {
    platform::PutLE32(w, v);
    stream.insert(stream.end(), w, w + 4);
  }
}

void TBlowfishKey::Burn() {
  WipeBytes(FSeedData.data(), sizeof(FSeedData));
  WipeBytes(FSBox.data(), sizeof(FSBox));
  WipeBytes(FPBox.data(), sizeof(FPBox));
}

std::unique_ptr<TSymetricKey> TBlowFish::GenerateKey(const SecureBytes& seed) const {
  if (seed.empty() || seed.size() > 56) throw ECipherError("TBlowFish.GenerateKey - Invalid key size.");
  return std::make_unique<TBlowfishKey>(seed.data(), seed.size());
}

std::unique_ptr<TSymetricKey> TBlowFish::LoadKeyFromStream(const Bytes& stream, size_t& pos) const {
  // Compares without adding to pos, so the check cannot overflow.
  auto need = [&](size_t n) {
    if (pos > stream.size() || stream.size() - pos < n) throw platform::EStreamError("Stream read error");
  };
  need(1);
  size_t len = stream[pos];
  if (len < 1 || len > 56) throw ECipherError("Invalid key.");
  // Covers the length byte, the key and the flag, which are all read before pos moves.
  need(1 + len + 1);
  auto key = std::make_unique<TBlowfishKey>();
  key->FKeySize = len;
  std::memcpy(key->FSeedData.data(), stream.data() + pos + 1, len);
  bool tablesFollow = stream[pos + 1 + len] != 0;
  pos += 2 + len;
  if (!tablesFollow) {
    key->ExpandKey();
    return key;
  }
  // Four boxes of 256 words make 4096 bytes, and 18 P-array words make 72. The order, boxes before
  // P-array, must match SaveToStream.
  need(4096 + 72);
  for (auto& box : key->FSBox)
    for (auto& v : box) {
      v = platform::GetLE32(stream.data() + pos);
      pos += 4;
    }
  for (auto& v : key->FPBox) {
    v = platform::GetLE32(stream.data() + pos);
    pos += 4;
  }
  return key;
}

std::unique_ptr<IBlockCodec> TBlowFish::MakeBlockCodec(const TSymetricKey& key) const {
  // The cast gives null for a key of another class, which is then refused instead of being read as
  // tables.
  auto* k = dynamic_cast<const TBlowfishKey*>(&key);
  if (!k) throw ECipherError("TBlowFish.MakeBlockCodec - Wrong key.");
  return std::make_unique<TBlowfishBlockCodec>(*k);
}

// The 8-byte test key saves as 1 + 8 + 1 + 4096 + 72 = 4178 bytes, so the text is 8356 digits
// long.
String TBlowFish::SelfTest_Key() const {
  Bytes saved;
  GenerateKey(TextBytes(kSelfTestKeyText))->SaveToStream(saved);
  return cipher_detail::HexOf(saved.data(), saved.size(), true);
}

String TBlowFish::SelfTest_Plaintext() const {
  return cipher_detail::HexOf(reinterpret_cast<const Byte*>(kSelfTestPlainText), 8, true);
}

String TBlowFish::SelfTest_Ciphertext() const {
  // The temporary key is destroyed at the end of this statement; the codec goes on with its copy.
  auto codec = MakeBlockCodec(*GenerateKey(TextBytes(kSelfTestKeyText)));
  Byte out[8];
  codec->Encrypt_Block(reinterpret_cast<const Byte*>(kSelfTestPlainText), out);
  return cipher_detail::HexOf(out, 8, true);
}

}  // namespace brv
