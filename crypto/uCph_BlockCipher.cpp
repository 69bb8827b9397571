/*
 * Supplies the fallback behaviour of codecs and chain links, plus the hex and seed helpers the
 * ciphers use. A codec without its own CBC loop gets one built on its single-block calls, and a
 * link's multi-block calls likewise fall back to its single-block ones. The single-block and 8-bit
 * link calls raise ECipherError unless a chaining mode overrides them.
 */
#include "crypto/uCph_BlockCipher.h"

#include <cstring>

namespace brv {

using cipher_detail::XorInto;

// cv doubles as the work buffer: it takes P XOR CV, is enciphered into out, then receives that
// cipher block for the next round.
void IBlockCodec::EncryptCBC(Byte* cv, const Byte* in, Byte* out, size_t count, size_t blockLen) {
  for (size_t i = 0; i < count; ++i, in += blockLen, out += blockLen) {
    XorInto(cv, in, blockLen);
    Encrypt_Block(cv, out);
    std::memcpy(cv, out, blockLen);
  }
}

// in is read again after out has been written, to become the next chaining value; overlapping
// buffers would corrupt the chain.
void IBlockCodec::DecryptCBC(Byte* cv, const Byte* in, Byte* out, size_t count, size_t blockLen) {
  for (size_t i = 0; i < count; ++i, in += blockLen, out += blockLen) {
    Decrypt_Block(out, in);
    XorInto(out, cv, blockLen);
    std::memcpy(cv, in, blockLen);
  }
}

void TBlockChainLink::Encrypt_Block(const Byte*, Byte*) {
  throw ECipherError("TBlockChainLink.Encrypt_Block - not supported by this chaining mode.");
}
void TBlockChainLink::Decrypt_Block(Byte*, const Byte*) {
  throw ECipherError("TBlockChainLink.Decrypt_Block - not supported by this chaining mode.");
}
// The block length is taken from the chaining value, so the IV must be exactly one block long.
void TBlockChainLink::Encrypt_Blocks(const Byte* in, Byte* out, size_t count) {
  const size_t len = FCV.size();
  for (size_t i = 0; i < count; ++i) Encrypt_Block(in + i * len, out + i * len);
}
void TBlockChainLink::Decrypt_Blocks(const Byte* in, Byte* out, size_t count) {
  const size_t len = FCV.size();
  for (size_t i = 0; i < count; ++i) Decrypt_Block(out + i * len, in + i * len);
}
void TBlockChainLink::Encrypt_8bit(Byte, Byte&) {
  throw ECipherError("TBlockChainLink.Encrypt_8bit - not supported by this chaining mode.");
}
void TBlockChainLink::Decrypt_8bit(Byte&, Byte) {
  throw ECipherError("TBlockChainLink.Decrypt_8bit - not supported by this chaining mode.");
}

namespace cipher_detail {

String HexOf(const Byte* data, size_t count, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  String s;
  s.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    s.push_back(static_cast<char16_t>(digits[data[i] >> 4]));
    s.push_back(static_cast<char16_t>(digits[data[i] & 15]));
  }
  return s;
}

void ReadSeed(const SecureBytes& seed, size_t pos, Byte* out, size_t count) {
  // Testing pos first keeps the unsigned subtraction from wrapping: pos 10 in an 8-byte seed would
  // otherwise look like a huge remainder.
  if (pos > seed.size() || seed.size() - pos < count) throw platform::EStreamError("Stream read error");
  std::memcpy(out, seed.data() + pos, count);
}

}  // namespace cipher_detail

}  // namespace brv
