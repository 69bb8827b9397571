// AES (FIPS-197) with 128-, 192- and 256-bit keys: "native.AES-128", "native.AES-192" and
// "native.AES-256"; the display name stays "AES-%d" for the library to fill in. The key is the first
// KeySize/8 bytes of the seed; blocks are the FIPS-197 byte sequence.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/uCph_BlockCipher.h"

namespace brv {

class TAESKey : public TSymetricKey {
 public:
  TAESKey(int keySizeBits, const Byte* key);
  ~TAESKey() override { Burn(); }
  void SaveToStream(Bytes& stream) const override;
  void Burn() override;

  int FKeySize;  // bits
  int Nk;        // key words
  int Nr;        // rounds
  int FCols;     // schedule words, (Nr + 1) * 4
  std::array<uint32_t, 60> w{};
  std::array<Byte, 32> FKeyBytes{};
};

class TAES : public IBlockCipher {
 public:
  // Raises ECipherError "Invalid key size for AES." for other sizes than 128, 192 and 256.
  explicit TAES(int keySizeBits);
  String DisplayName() const override { return u"AES-%d"; }
  String ProgId() const override { return FProgId; }
  TAlgorithmicFeatureSet Features() const override;
  std::unique_ptr<TSymetricKey> GenerateKey(const SecureBytes& seed) const override;
  std::unique_ptr<TSymetricKey> LoadKeyFromStream(const Bytes& stream, size_t& pos) const override;
  int BlockSize() const override { return 128; }
  int KeySize() const override { return FKeySize; }
  int SeedByteSize() const override { return FKeySize / 8; }
  std::unique_ptr<IBlockCodec> MakeBlockCodec(const TSymetricKey& key) const override;
  String SelfTest_Key() const override;
  String SelfTest_Plaintext() const override;
  String SelfTest_Ciphertext() const override;

 private:
  int FKeySize;
  String FProgId;  // made once: the library compares it on every look-up
};

}  // namespace brv
