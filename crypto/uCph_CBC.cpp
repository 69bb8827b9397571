/*
 * Chains blocks in CBC for one message, with the running value in FCV. Single blocks are chained
 * here, while runs of blocks go to the codec's own CBC loop; both leave the last cipher block in
 * FCV, so the two kinds of call can be mixed within a message.
 */
#include "crypto/uCph_CBC.h"

#include <cstring>

namespace brv {

using cipher_detail::XorInto;

void TCBCLink::Burn() {
  TBlockChainLink::Burn();
  WipeBytes(FNextCV.data(), FNextCV.size());
}

void TCBCLink::Encrypt_Block(const Byte* plaintext, Byte* ciphertext) {
  XorInto(FCV.data(), plaintext, FCV.size());
  // Enciphering from FCV means plaintext is no longer needed, so ciphertext may be the same
  // buffer.
  FCipher->Encrypt_Block(FCV.data(), ciphertext);
  std::memcpy(FCV.data(), ciphertext, FCV.size());
}

void TCBCLink::Decrypt_Block(Byte* plaintext, const Byte* ciphertext) {
  // Keep the cipher block first: plaintext and ciphertext may be the same buffer.
  FNextCV.assign(ciphertext, ciphertext + FCV.size());
  FCipher->Decrypt_Block(plaintext, ciphertext);
  XorInto(plaintext, FCV.data(), FCV.size());
  // The saved cipher block becomes the chaining value, and the old value stays in FNextCV until it
  // is overwritten or wiped.
  FCV.swap(FNextCV);
}

void TCBCLink::Encrypt_Blocks(const Byte* in, Byte* out, size_t count) {
  FCipher->EncryptCBC(FCV.data(), in, out, count, FCV.size());
}

void TCBCLink::Decrypt_Blocks(const Byte* in, Byte* out, size_t count) {
  FCipher->DecryptCBC(FCV.data(), in, out, count, FCV.size());
}

std::unique_ptr<TBlockChainLink> TCBC::Start_Encrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const {
  return std::make_unique<TCBCLink>(std::move(codec), iv);
}

std::unique_ptr<TBlockChainLink> TCBC::Start_Decrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const {
  return std::make_unique<TCBCLink>(std::move(codec), iv);
}

}  // namespace brv
