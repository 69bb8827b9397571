#include "crypto/uCph_CBC.h"

#include <cstring>

namespace brv {

namespace {
// to[i] ^= from[i]; eight bytes at a time for the usual 8- and 16-byte blocks.
inline void XorInto(Byte* to, const Byte* from, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, to + i, 8);
    std::memcpy(&b, from + i, 8);
    a ^= b;
    std::memcpy(to + i, &a, 8);
  }
  for (; i < count; ++i) to[i] ^= from[i];
}
}  // namespace

void TCBCLink::Burn() {
  TBlockChainLink::Burn();
  WipeBytes(FNextCV.data(), FNextCV.size());
}

void TCBCLink::Encrypt_Block(const Byte* plaintext, Byte* ciphertext) {
  XorInto(FCV.data(), plaintext, FCV.size());
  FCipher->Encrypt_Block(FCV.data(), ciphertext);
  std::memcpy(FCV.data(), ciphertext, FCV.size());
}

void TCBCLink::Decrypt_Block(Byte* plaintext, const Byte* ciphertext) {
  // Keep the cipher block first: plaintext and ciphertext may be the same buffer.
  FNextCV.assign(ciphertext, ciphertext + FCV.size());
  FCipher->Decrypt_Block(plaintext, ciphertext);
  XorInto(plaintext, FCV.data(), FCV.size());
  FCV.swap(FNextCV);
}

std::unique_ptr<TBlockChainLink> TCBC::Start_Encrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const {
  return std::make_unique<TCBCLink>(std::move(codec), iv);
}

std::unique_ptr<TBlockChainLink> TCBC::Start_Decrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const {
  return std::make_unique<TCBCLink>(std::move(codec), iv);
}

}  // namespace brv
