// Hash descriptors and the password hasher TSimpleHash.
//
// A descriptor makes a running computation (IHasher) per hash. TSimpleHash buffers input into whole
// blocks, reports progress after each block (a false answer aborts and clears the output) and keeps
// the digest in a self-wiping buffer.
#pragma once

#include <functional>
#include <memory>

#include "crypto/uCph_StreamCipher.h"
#include "platform/Stream.h"

namespace brv {

// One running hash computation.
class IHasher {
 public:
  virtual ~IHasher() = default;
  // Takes one whole input block.
  virtual void Update(const Byte* block) = 0;
  // Pads the last count (< block size) bytes and writes the digest.
  virtual void End(const Byte* last, size_t count, Byte* digest) = 0;
  virtual void Burn() = 0;
};

class IHashDsc : public ICryptoGraphicAlgorithm {
 public:
  virtual int DigestSize() const = 0;  // bits
  virtual int UpdateSize() const = 0;  // input block, bits
  virtual std::unique_ptr<IHasher> MakeHasher() const = 0;
  virtual String SelfTest_Input() const = 0;
  virtual String SelfTest_Output() const = 0;
};

class TSimpleHash {
 public:
  explicit TSimpleHash(std::shared_ptr<IHashDsc> hash = nullptr) : FHashDsc(std::move(hash)) {}
  ~TSimpleHash() { Burn(); }
  TSimpleHash(const TSimpleHash&) = delete;
  TSimpleHash& operator=(const TSimpleHash&) = delete;

  void SetHash(std::shared_ptr<IHashDsc> hash) { FHashDsc = std::move(hash); }
  // Raises ECipherError "TSimpleHash.Begin_Hash - without undefined hash algorithm." without one.
  void Begin_Hash();
  // Raises ECipherError "TSimpleHash.UpdateMemory - hashing not started." outside Begin/End.
  void UpdateMemory(const Byte* data, size_t count);
  void End_Hash();
  // Begin_Hash, UpdateMemory over the bytes, End_Hash.
  void HashMemory(const Byte* data, size_t count);
  // Over the UTF-16LE code units of the text.
  void HashString(const String& text);
  void HashAnsiString(const AnsiString& text);
  // The whole stream from position 0, read 129 bytes at a time until a read gives fewer bytes or the
  // hash is aborted.
  void HashStream(platform::TStream& stream);
  // HashStream over the file; opening raises platform::EFOpenError.
  void HashFile(const String& fileName);
  void Burn();

  // The digest of the last hash; empty after an abort.
  const SecureBytes& HashOutputValue() const { return FOutputValue; }
  int64_t Count() const { return FCount; }
  bool IsUserAborted() const { return FisUserAborted; }
  // Called with the count after each whole block; false aborts.
  std::function<bool(int64_t count)> OnProgress;

 private:
  std::shared_ptr<IHashDsc> FHashDsc;
  std::unique_ptr<IHasher> FHasher;
  size_t FInputBufferLen = 0;
  SecureBytes FInputBuffer;
  size_t FInputFill = 0;
  SecureBytes FOutputValue;
  int64_t FCount = 0;
  bool FisUserAborted = false;
};

}  // namespace brv
