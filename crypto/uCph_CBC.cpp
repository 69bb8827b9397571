#include "crypto/uCph_CBC.h"

#include <cstring>

namespace brv {

void TCBCLink::Burn() {
  TBlockChainLink::Burn();
  WipeBytes(FNextCV.data(), FNextCV.size());
}

void TCBCLink::Encrypt_Block(const Byte* plaintext, Byte* ciphertext) {
  Byte* cv = FCV.data();
  if (FCV.size() == 16) {
    // A fixed count the compiler turns into one vector XOR.
    for (size_t i = 0; i < 16; ++i) cv[i] ^= plaintext[i];
  } else {
    for (size_t i = 0; i < FCV.size(); ++i) cv[i] ^= plaintext[i];
  }
  FCipher->Encrypt_Block(FCV.data(), ciphertext);
  std::memcpy(FCV.data(), ciphertext, FCV.size());
}

void TCBCLink::Decrypt_Block(Byte* plaintext, const Byte* ciphertext) {
  // Keep the cipher block first: plaintext and ciphertext may be the same buffer.
  FNextCV.assign(ciphertext, ciphertext + FCV.size());
  FCipher->Decrypt_Block(plaintext, ciphertext);
  for (size_t i = 0; i < FCV.size(); ++i) plaintext[i] ^= FCV[i];
  FCV.swap(FNextCV);
}

std::unique_ptr<TBlockChainLink> TCBC::Start_Encrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const {
  return std::make_unique<TCBCLink>(std::move(codec), iv);
}

std::unique_ptr<TBlockChainLink> TCBC::Start_Decrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const {
  return std::make_unique<TCBCLink>(std::move(codec), iv);
}

}  // namespace brv
