/*
 * Turns a block codec into a byte-wise cipher by enciphering the shift register FCV into FTemp and
 * using the first byte as key stream. Both directions feed the cipher byte back through Shift,
 * which keeps the two registers equal.
 */
#include "crypto/uCph_CFB_8Bit.h"

#include <cstring>

namespace brv {

void TCFB_8BitLink::Burn() {
  TBlockChainLink::Burn();
  WipeBytes(FTemp.data(), FTemp.size());
}

// With an 8-byte register, bytes 1 to 7 move to 0 to 6 and the cipher byte lands at 7. The ranges
// overlap, hence memmove.
void TCFB_8BitLink::Shift(Byte cipher) {
  std::memmove(FCV.data(), FCV.data() + 1, FBlockSize_Minus1);
  FCV[FBlockSize_Minus1] = cipher;
}

void TCFB_8BitLink::Encrypt_8bit(Byte plain, Byte& cipher) {
  FCipher->Encrypt_Block(FCV.data(), FTemp.data());
  cipher = FTemp[0] ^ plain;
  Shift(cipher);
}

void TCFB_8BitLink::Decrypt_8bit(Byte& plain, Byte cipher) {
  // Deciphering also needs Encrypt_Block, since the same key stream byte must be produced.
  FCipher->Encrypt_Block(FCV.data(), FTemp.data());
  plain = FTemp[0] ^ cipher;
  Shift(cipher);
}

std::unique_ptr<TBlockChainLink> TCFB_8Bit::Start_Encrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const {
  return std::make_unique<TCFB_8BitLink>(std::move(codec), iv);
}

std::unique_ptr<TBlockChainLink> TCFB_8Bit::Start_Decrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const {
  return std::make_unique<TCFB_8BitLink>(std::move(codec), iv);
}

}  // namespace brv
