// Cipher feedback with an 8-bit segment ("native.CFB-8bit"): each byte is XORed with the first
// byte of Enc(CV), and the cipher byte is shifted into the end of CV.
#pragma once

#include "crypto/uCph_BlockCipher.h"

namespace brv {

class TCFB_8BitLink : public TBlockChainLink {
 public:
  TCFB_8BitLink(std::shared_ptr<IBlockCodec> cipher, const SecureBytes& iv)
      : TBlockChainLink(std::move(cipher), iv), FTemp(iv.size()), FBlockSize_Minus1(iv.size() - 1) {}
  ~TCFB_8BitLink() override { WipeBytes(FTemp.data(), FTemp.size()); }
  std::unique_ptr<TBlockChainLink> Clone() const override { return std::make_unique<TCFB_8BitLink>(*this); }
  void Burn() override;
  void Encrypt_8bit(Byte plain, Byte& cipher) override;
  void Decrypt_8bit(Byte& plain, Byte cipher) override;

 private:
  void Shift(Byte cipher);
  SecureBytes FTemp;
  size_t FBlockSize_Minus1;
};

class TCFB_8Bit : public IBlockChainingModel {
 public:
  String DisplayName() const override { return u"CFB 8-bit"; }
  String ProgId() const override { return u"native.CFB-8bit"; }
  TAlgorithmicFeatureSet Features() const override { return {TAlgorithmicFeature::afOpenSourceSoftware}; }
  unsigned ChainingFeatures() const override { return cfKeyStream | cf8bit; }
  std::unique_ptr<TBlockChainLink> Start_Encrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const override;
  std::unique_ptr<TBlockChainLink> Start_Decrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const override;
};

}  // namespace brv
