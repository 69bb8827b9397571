// DES (FIPS 46-3), "native.DES", and the DES core that triple DES shares. Blocks are 8 bytes read as
// a 64-bit number with the first byte most significant. Key bytes get the parity rule of this
// system: the low bit of each byte is the exclusive or of its seven other bits (the schedule ignores
// those bits).
#pragma once

#include <array>
#include <cstdint>

#include "crypto/uCph_BlockCipher.h"

namespace brv {

namespace des_core {
using TExpandedKey = std::array<uint64_t, 16>;  // 48-bit round keys
void SetParity(Byte* key8);
bool HasParity(const Byte* key8);
void ExpandKey(const Byte* key8, TExpandedKey& out);
uint64_t Load(const Byte* block);
void Store(uint64_t value, Byte* block);
uint64_t EncryptBlock(uint64_t block, const TExpandedKey& key);
uint64_t DecryptBlock(uint64_t block, const TExpandedKey& key);
}  // namespace des_core

class TDESKey : public TSymetricKey {
 public:
  explicit TDESKey(const Byte* key8);
  ~TDESKey() override { Burn(); }
  void SaveToStream(Bytes& stream) const override;
  void Burn() override;

  std::array<Byte, 8> FNativeKey{};
  des_core::TExpandedKey FExpandedKey{};
};

class TDES : public IBlockCipher {
 public:
  String DisplayName() const override { return u"DES"; }
  String ProgId() const override { return u"native.DES"; }
  TAlgorithmicFeatureSet Features() const override {
    return {TAlgorithmicFeature::afCryptographicallyWeak, TAlgorithmicFeature::afOpenSourceSoftware};
  }
  std::unique_ptr<TSymetricKey> GenerateKey(const SecureBytes& seed) const override;
  // Raises ECipherError "Invalid key." when a key byte lacks its parity bit.
  std::unique_ptr<TSymetricKey> LoadKeyFromStream(const Bytes& stream, size_t& pos) const override;
  int BlockSize() const override { return 64; }
  int KeySize() const override { return 56; }
  int SeedByteSize() const override { return 8; }
  std::unique_ptr<IBlockCodec> MakeBlockCodec(const TSymetricKey& key) const override;
  String SelfTest_Key() const override { return u"0123456789abcdef"; }
  String SelfTest_Plaintext() const override { return u"4e6f772069732074"; }
  String SelfTest_Ciphertext() const override { return u"3fa40e8a984d4815"; }
};

}  // namespace brv
