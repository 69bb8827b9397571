// Cipher block chaining ("native.CBC"): C = Enc(P XOR CV), CV := C.
#pragma once

#include "crypto/uCph_BlockCipher.h"

namespace brv {

// One link carries one message in one direction. Enciphering and deciphering use the same class;
// the methods the caller picks decide the direction.
class TCBCLink : public TBlockChainLink {
 public:
  using TBlockChainLink::TBlockChainLink;
  // The base destructor wipes FCV but knows nothing of FNextCV, so it is wiped here.
  ~TCBCLink() override { WipeBytes(FNextCV.data(), FNextCV.size()); }
  // The copy shares the keyed codec but has its own chaining value, so both links can go on
  // separately from this point.
  std::unique_ptr<TBlockChainLink> Clone() const override { return std::make_unique<TCBCLink>(*this); }
  void Burn() override;
  void Encrypt_Block(const Byte* plaintext, Byte* ciphertext) override;
  void Decrypt_Block(Byte* plaintext, const Byte* ciphertext) override;
  void Encrypt_Blocks(const Byte* in, Byte* out, size_t count) override;
  void Decrypt_Blocks(const Byte* in, Byte* out, size_t count) override;

 private:
  // Scratch space for Decrypt_Block, a member so its storage can be reused between blocks.
  SecureBytes FNextCV;
};

class TCBC : public IBlockChainingModel {
 public:
  String DisplayName() const override { return u"CBC"; }
  String ProgId() const override { return u"native.CBC"; }
  TAlgorithmicFeatureSet Features() const override { return {TAlgorithmicFeature::afOpenSourceSoftware}; }
  unsigned ChainingFeatures() const override { return 0; }
  std::unique_ptr<TBlockChainLink> Start_Encrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const override;
  std::unique_ptr<TBlockChainLink> Start_Decrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const override;
};

}  // namespace brv
