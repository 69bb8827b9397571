// Blowfish as published by its designer, "native.Blowfish": 64-bit blocks (bytes 0..3 the left half,
// 4..7 the right half, each big-endian), keys of 1 to 56 bytes, the key being every byte of the seed.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/uCph_BlockCipher.h"

namespace brv {

class TBlowfishKey : public TSymetricKey {
 public:
  // Runs the key schedule; count is 1..56 (checked by the caller).
  TBlowfishKey(const Byte* key, size_t count);
  TBlowfishKey() = default;
  ~TBlowfishKey() override { Burn(); }
  // One byte key length, the key bytes, one byte 1, the S-boxes, the P-array (words little-endian).
  void SaveToStream(Bytes& stream) const override;
  void Burn() override;
  void ExpandKey();

  size_t FKeySize = 0;
  std::array<Byte, 56> FSeedData{};
  std::array<std::array<uint32_t, 256>, 4> FSBox{};
  std::array<uint32_t, 18> FPBox{};
};

class TBlowFish : public IBlockCipher {
 public:
  String DisplayName() const override { return u"Blowfish"; }
  String ProgId() const override { return u"native.Blowfish"; }
  TAlgorithmicFeatureSet Features() const override { return {TAlgorithmicFeature::afOpenSourceSoftware}; }
  // Raises ECipherError for a seed of 0 or more than 56 bytes.
  std::unique_ptr<TSymetricKey> GenerateKey(const SecureBytes& seed) const override;
  std::unique_ptr<TSymetricKey> LoadKeyFromStream(const Bytes& stream, size_t& pos) const override;
  int BlockSize() const override { return 64; }
  int KeySize() const override { return 64; }
  int SeedByteSize() const override { return 8; }
  std::optional<std::pair<int, int>> SeedByteRange() const override { return std::make_pair(1, 56); }
  std::unique_ptr<IBlockCodec> MakeBlockCodec(const TSymetricKey& key) const override;
  // Built at run time from two fixed 8-character test texts, upper-case hexadecimal.
  String SelfTest_Key() const override;
  String SelfTest_Plaintext() const override;
  String SelfTest_Ciphertext() const override;
};

}  // namespace brv
