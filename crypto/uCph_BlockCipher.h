// Block ciphers, keyed block codecs, chaining modes and their chain links.
//
// A block cipher makes keys from seeds and keyed codecs from keys. A chaining mode starts a chain
// link over a keyed codec and an IV; the link keeps the chaining value of one message. Blocks are
// passed as pointers to BlockSize()/8 bytes.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "crypto/uCph_StreamCipher.h"

namespace brv {

// One keyed instance of a block cipher.
class IBlockCodec {
 public:
  virtual ~IBlockCodec() = default;
  virtual void Encrypt_Block(const Byte* plaintext, Byte* ciphertext) = 0;
  virtual void Decrypt_Block(Byte* plaintext, const Byte* ciphertext) = 0;
  // CBC over count whole blocks of blockLen bytes with the chaining value cv (one block, left as the
  // last cipher block). in and out do not overlap. The default runs block by block; a codec may
  // override it with a faster form that gives the same bytes.
  virtual void EncryptCBC(Byte* cv, const Byte* in, Byte* out, size_t count, size_t blockLen);
  virtual void DecryptCBC(Byte* cv, const Byte* in, Byte* out, size_t count, size_t blockLen);
  virtual void Reset() {}
  virtual void Burn() = 0;
};

class IBlockCipher : public ICryptoGraphicAlgorithm {
 public:
  // Reads the key from the seed (raises EStreamError when the seed is too short).
  virtual std::unique_ptr<TSymetricKey> GenerateKey(const SecureBytes& seed) const = 0;
  // Reads a key saved by TSymetricKey::SaveToStream from stream[pos...], advancing pos.
  virtual std::unique_ptr<TSymetricKey> LoadKeyFromStream(const Bytes& stream, size_t& pos) const = 0;
  virtual int BlockSize() const = 0;  // bits
  virtual int KeySize() const = 0;    // bits (effective strength for triple DES)
  virtual int SeedByteSize() const = 0;
  // The seed lengths the cipher accepts, when it declares a range (only Blowfish does).
  virtual std::optional<std::pair<int, int>> SeedByteRange() const { return std::nullopt; }
  // The key must come from this cipher; raises ECipherError otherwise.
  virtual std::unique_ptr<IBlockCodec> MakeBlockCodec(const TSymetricKey& key) const = 0;
  virtual String SelfTest_Key() const = 0;
  virtual String SelfTest_Plaintext() const = 0;
  virtual String SelfTest_Ciphertext() const = 0;
};

// Flags a chaining mode reports.
enum TChainingFeature : unsigned {
  cfNoNounceOrIV = 1,
  cfKeyStream = 2,
  cfAutoXOR = 4,
  cf8bit = 8,
};

// The state of one chained message: the chaining value over a shared keyed codec.
class TBlockChainLink {
 public:
  TBlockChainLink(std::shared_ptr<IBlockCodec> cipher, const SecureBytes& iv) : FCipher(std::move(cipher)), FCV(iv) {}
  virtual ~TBlockChainLink() { WipeCV(); }
  TBlockChainLink(const TBlockChainLink&) = default;
  TBlockChainLink& operator=(const TBlockChainLink&) = delete;

  virtual void Burn() { WipeCV(); }
  virtual void Reset(const SecureBytes& iv) { FCV = iv; }
  // A new link of the same class with the same codec and a copy of the chaining state.
  virtual std::unique_ptr<TBlockChainLink> Clone() const = 0;
  virtual void Encrypt_Block(const Byte* plaintext, Byte* ciphertext);
  virtual void Decrypt_Block(Byte* plaintext, const Byte* ciphertext);
  // count whole blocks at once, as that many calls of the one-block forms; in and out do not overlap.
  virtual void Encrypt_Blocks(const Byte* in, Byte* out, size_t count);
  virtual void Decrypt_Blocks(const Byte* in, Byte* out, size_t count);
  virtual void Encrypt_8bit(Byte plain, Byte& cipher);
  virtual void Decrypt_8bit(Byte& plain, Byte cipher);

 protected:
  void WipeCV() { WipeBytes(FCV.data(), FCV.size()); }
  std::shared_ptr<IBlockCodec> FCipher;
  SecureBytes FCV;
};

class IBlockChainingModel : public ICryptoGraphicAlgorithm {
 public:
  virtual unsigned ChainingFeatures() const = 0;
  virtual std::unique_ptr<TBlockChainLink> Start_Encrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const = 0;
  virtual std::unique_ptr<TBlockChainLink> Start_Decrypt(const SecureBytes& iv, std::shared_ptr<IBlockCodec> codec) const = 0;
};

// Helpers shared by the cipher units.
namespace cipher_detail {
// Lower- or upper-case hexadecimal of bytes.
String HexOf(const Byte* data, size_t count, bool upper);
// to[i] ^= from[i] for count bytes, eight at a time for the usual 8- and 16-byte blocks.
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
// Copies count seed bytes from position pos; raises EStreamError when the seed is too short.
void ReadSeed(const SecureBytes& seed, size_t pos, Byte* out, size_t count);
}  // namespace cipher_detail

}  // namespace brv
