// Triple DES (NIST SP 800-67). "native.3DES.2" (keying option 2, K1 K2): Enc_K1(Dec_K2(Enc_K1(P)));
// "native.3DES.1" (keying option 1, K1 K2 K3): Enc_K3(Dec_K2(Enc_K1(P))). Each key part is read and
// parity-marked as for DES.
#pragma once

#include "crypto/uCph_DES.h"

namespace brv {

// Two key parts for keying option 2, three for keying option 1.
class T3DESKey : public TSymetricKey {
 public:
  // keys must hold parts * 8 bytes, and parts may be at most 3, the size of the arrays below.
  T3DESKey(const Byte* keys, int parts);
  ~T3DESKey() override { Burn(); }
  void SaveToStream(Bytes& stream) const override;
  void Burn() override;

  // Entries from FParts upward stay zero in both arrays; a two-part key does not store K1 again as
  // a third part.
  int FParts;
  std::array<std::array<Byte, 8>, 3> FNativeKey{};
  std::array<des_core::TExpandedKey, 3> FExpandedKey{};
};

// Keying option 2, and the base for option 1: key generation, loading and the codec check take
// their sizes from Parts().
class T3DES : public IBlockCipher {
 public:
  String DisplayName() const override { return u"3DES (Keying option 2)"; }
  String ProgId() const override { return u"native.3DES.2"; }
  TAlgorithmicFeatureSet Features() const override { return {TAlgorithmicFeature::afOpenSourceSoftware}; }
  std::unique_ptr<TSymetricKey> GenerateKey(const SecureBytes& seed) const override;
  std::unique_ptr<TSymetricKey> LoadKeyFromStream(const Bytes& stream, size_t& pos) const override;
  // In bits: the codec works on 8 bytes at a time.
  int BlockSize() const override { return 64; }
  // Not the length of the key material, which is SeedByteSize: 2 * 8 = 16 bytes, parity bits
  // included.
  int KeySize() const override { return 80; }
  int SeedByteSize() const override { return Parts() * 8; }
  std::unique_ptr<IBlockCodec> MakeBlockCodec(const TSymetricKey& key) const override;
  String SelfTest_Key() const override { return u"E62CABB93D1F3BDC 524FDF91A279C297"; }
  String SelfTest_Plaintext() const override { return u"DD16B3D004069AB3"; }
  String SelfTest_Ciphertext() const override { return u"8ADDBD2290E565CE"; }

 protected:
  virtual int Parts() const { return 2; }
};

// Changes Parts() to 3, so the inherited methods read 24 bytes and the codec uses K3 as its last
// key.
class T3DES_KO1 : public T3DES {
 public:
  String DisplayName() const override { return u"3DES (Keying option 1)"; }
  String ProgId() const override { return u"native.3DES.1"; }
  int KeySize() const override { return 112; }
  String SelfTest_Key() const override { return u"0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123"; }
  String SelfTest_Plaintext() const override { return u"5468652071756663"; }
  String SelfTest_Ciphertext() const override { return u"A826FD8CE53B855F"; }

 protected:
  int Parts() const override { return 3; }
};

}  // namespace brv
