/*
 * Builds triple DES from the single DES steps in des_core, for two or three key parts. GenerateKey
 * or LoadKeyFromStream makes a T3DESKey, which marks parity and expands each part once;
 * MakeBlockCodec copies the expanded parts into a codec that runs the blocks. Parts() sets the key
 * length throughout.
 */
#include "crypto/uCph_3DES.h"

#include <cstring>

namespace brv {

namespace {

class T3DESCodec : public IBlockCodec {
 public:
  // Copies the expanded parts, so the key object may be burned while the codec lives on.
  explicit T3DESCodec(const T3DESKey& key) : k_(key.FExpandedKey), last_(key.FParts == 3 ? 2 : 0) {}
  ~T3DESCodec() override { Burn(); }
  void Burn() override { WipeBytes(k_.data(), sizeof(k_)); }
  void Encrypt_Block(const Byte* in, Byte* out) override {
    using namespace des_core;
    Store(EncryptBlock(DecryptBlock(EncryptBlock(Load(in), k_[0]), k_[1]), k_[last_]), out);
  }
  void Decrypt_Block(Byte* out, const Byte* in) override {
    using namespace des_core;
    // Undoes Encrypt_Block from the outside in, so the last part comes first. out is the first
    // parameter here, unlike in Encrypt_Block.
    Store(DecryptBlock(EncryptBlock(DecryptBlock(Load(in), k_[last_]), k_[1]), k_[0]), out);
  }

 private:
  std::array<des_core::TExpandedKey, 3> k_;
  int last_;  // the third key part: K1 again for keying option 2
};

}  // namespace

T3DESKey::T3DESKey(const Byte* keys, int parts) : FParts(parts) {
  for (int i = 0; i < parts; ++i) {
    std::memcpy(FNativeKey[i].data(), keys + 8 * i, 8);
    des_core::SetParity(FNativeKey[i].data());
    des_core::ExpandKey(FNativeKey[i].data(), FExpandedKey[i]);
  }
}

void T3DESKey::SaveToStream(Bytes& stream) const {
  for (int i = 0; i < FParts; ++i) stream.insert(stream.end(), FNativeKey[i].begin(), FNativeKey[i].end());
}

void T3DESKey::Burn() {
  WipeBytes(FNativeKey.data(), sizeof(FNativeKey));
  WipeBytes(FExpandedKey.data(), sizeof(FExpandedKey));
}

std::unique_ptr<TSymetricKey> T3DES::GenerateKey(const SecureBytes& seed) const {
  Byte keys[24];
  cipher_detail::ReadSeed(seed, 0, keys, size_t(Parts()) * 8);
  auto result = std::make_unique<T3DESKey>(keys, Parts());
  WipeBytes(keys, sizeof(keys));
  return result;
}

std::unique_ptr<TSymetricKey> T3DES::LoadKeyFromStream(const Bytes& stream, size_t& pos) const {
  size_t n = size_t(Parts()) * 8;
  // pos is compared first because the unsigned subtraction would wrap if it lay past the end.
  if (pos > stream.size() || stream.size() - pos < n) throw platform::EStreamError("Stream read error");
  // Every part is checked before the key is built and pos moves, so a refused key leaves pos
  // unchanged.
  for (size_t i = 0; i < n; i += 8)
    if (!des_core::HasParity(stream.data() + pos + i)) throw ECipherError("Invalid key.");
  auto key = std::make_unique<T3DESKey>(stream.data() + pos, Parts());
  pos += n;
  return key;
}

std::unique_ptr<IBlockCodec> T3DES::MakeBlockCodec(const TSymetricKey& key) const {
  auto* k = dynamic_cast<const T3DESKey*>(&key);
  // Two-part and three-part keys share one class, so the cast alone cannot tell them apart.
  if (!k || k->FParts != Parts()) throw ECipherError("T3DES.MakeBlockCodec - Wrong key.");
  return std::make_unique<T3DESCodec>(*k);
}

}  // namespace brv
