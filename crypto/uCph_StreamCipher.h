// The common ground of the cipher framework: the cipher exception, algorithm descriptors and
// features, symmetric keys, byte sinks, and the stream-cipher interfaces that the codec drives.
//
// Algorithms are shared, stateless descriptors (std::shared_ptr); keys, keyed codecs, encryptors and
// decryptors belong to one codec and one thread. Every buffer that held key material or plain text
// is a self-wiping platform::SecureBytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Secure.h"
#include "platform/Types.h"

namespace brv {

using platform::AnsiString;
using platform::Byte;
using platform::Bytes;
using platform::SecureBytes;
using platform::String;

// Overwrites n bytes with zeros; nothing to do for an empty buffer (whose data() may be null).
inline void WipeBytes(void* p, size_t n) {
  if (n) platform::WipeMemory(p, n);
}

// The UTF-16LE bytes of a text: the byte form in which texts are enciphered and hashed.
inline SecureBytes Utf16LEBytes(std::u16string_view text) {
  SecureBytes bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = Byte(text[i]);
    bytes[2 * i + 1] = Byte(text[i] >> 8);
  }
  return bytes;
}

// The cipher framework's exception; its message is "Class.Operation - text".
class ECipherError : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const override { return "ECipherError"; }
};

enum class TAlgorithmicFeature : int {
  afStar = 0,
  afCryptographicallyWeak = 1,
  afNotImplementedYet = 2,
  afForTestOnly = 3,
  afForRunTimeOnly = 4,
  afEncumberedByPatent = 5,
  afEncumberedByExportRestrictions = 6,
  afOpenSourceSoftware = 7,
  afCommercial = 8,
  afCompressor = 9,
  afConverter = 10,
  afBlockAdapter = 11,
  afDisplayNameOnKeySize = 12,
  afDoesNotNeedSalt = 13,
  afAsymetric = 14,
};

// A set of TAlgorithmicFeature, one bit per feature number.
class TAlgorithmicFeatureSet {
 public:
  constexpr TAlgorithmicFeatureSet() = default;
  constexpr TAlgorithmicFeatureSet(std::initializer_list<TAlgorithmicFeature> fs) {
    for (auto f : fs) bits_ |= Bit(f);
  }
  constexpr bool Has(TAlgorithmicFeature f) const { return (bits_ & Bit(f)) != 0; }
  constexpr TAlgorithmicFeatureSet With(TAlgorithmicFeature f) const {
    TAlgorithmicFeatureSet s = *this;
    s.bits_ |= Bit(f);
    return s;
  }
  constexpr uint32_t Bits() const { return bits_; }

 private:
  static constexpr uint32_t Bit(TAlgorithmicFeature f) { return 1u << static_cast<int>(f); }
  uint32_t bits_ = 0;
};

// The descriptor every cipher, chaining mode and hash offers.
class ICryptoGraphicAlgorithm {
 public:
  virtual ~ICryptoGraphicAlgorithm() = default;
  virtual String DisplayName() const = 0;
  virtual String ProgId() const = 0;
  virtual TAlgorithmicFeatureSet Features() const = 0;
  virtual String DefinitionURL() const { return String(); }
  virtual String WikipediaReference() const { return String(); }
};

// A symmetric key. Burn overwrites the key material with zeros; destructors burn too.
class TSymetricKey {
 public:
  virtual ~TSymetricKey() = default;
  virtual void SaveToStream(Bytes& stream) const = 0;
  virtual void Burn() = 0;
};

// The receiver of a cipher's output.
class TByteSink {
 public:
  virtual ~TByteSink() = default;
  virtual void Write(const Byte* data, size_t count) = 0;
};

// A sink that collects everything in a self-wiping buffer.
class TMemorySink : public TByteSink {
 public:
  void Write(const Byte* data, size_t count) override { data_.insert(data_.end(), data, data + count); }
  const SecureBytes& Data() const { return data_; }
  void Clear() { data_ = SecureBytes(); }

 private:
  SecureBytes data_;
};

// Advanced options of symmetric encryption, as bits of a set. None is available yet: the codec
// accepts only the empty set.
enum class TSymetricEncryptionOptionSet : unsigned {
  Empty = 0,
  optUseGivenIV = 1u << 0,
  optOpenSSL_CompatibilityMode = 1u << 1,
};

class IBlockCipher;
class IBlockChainingModel;

// What a stream cipher that adapts a block cipher asks its owner for.
class IBlockCipherSelector {
 public:
  virtual ~IBlockCipherSelector() = default;
  virtual std::shared_ptr<IBlockCipher> GetBlockCipher() const = 0;
  virtual std::shared_ptr<IBlockChainingModel> GetChainMode() const = 0;
};

// One message being enciphered: pieces of any size, then End_Encrypt, which writes the rest and
// makes the encryptor ready for another message.
class IStreamEncryptor {
 public:
  virtual ~IStreamEncryptor() = default;
  virtual void Encrypt(const Byte* plain, size_t count) = 0;
  virtual void End_Encrypt() = 0;
  virtual void Reset() = 0;
};

class IStreamDecryptor {
 public:
  virtual ~IStreamDecryptor() = default;
  virtual void Decrypt(const Byte* cipher, size_t count) = 0;
  virtual void End_Decrypt() = 0;
  virtual void Reset() = 0;
};

class IStreamCipher : public ICryptoGraphicAlgorithm {
 public:
  // The key made from a seed; null when the cipher cannot make one (an adapter without block cipher).
  virtual std::unique_ptr<TSymetricKey> GenerateKey(const SecureBytes& seed) const = 0;
  // Seed length in bytes; -1 when unknown.
  virtual int SeedByteSize() const = 0;
  // The range of seed lengths the cipher accepts, when it declares one.
  virtual std::optional<std::pair<int, int>> SeedByteRange() const { return std::nullopt; }
  // Reads a key saved by TSymetricKey::SaveToStream from stream[pos...], advancing pos; null when the
  // cipher cannot make one. Raises EStreamError when the stream is too short.
  virtual std::unique_ptr<TSymetricKey> LoadKeyFromStream(const Bytes& stream, size_t& pos) const = 0;
  // A new cipher bound to what the selector chose; null when the cipher needs no binding.
  virtual std::shared_ptr<IStreamCipher> Parameterize(const IBlockCipherSelector& selector) const = 0;
  // The sink must outlive the encryptor / decryptor. The key is copied.
  virtual std::unique_ptr<IStreamEncryptor> Start_Encrypt(const TSymetricKey& key, TByteSink& cipherText) const = 0;
  virtual std::unique_ptr<IStreamDecryptor> Start_Decrypt(const TSymetricKey& key, TByteSink& plainText) const = 0;
};

}  // namespace brv
