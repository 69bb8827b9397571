// The engine's block-cipher framework and its ciphers.
//
// TCSCipher keeps key schedule, initialisation vector, chaining register and one scratch block in a
// single allocation and implements nine chaining modes over the one-block operations of its
// descendants. The modes are the engine's own and define the bytes of stored databases: cmCTSx is an
// accumulating chained mode (not cipher-text stealing), cmCBCx and cmCTSx encipher a short tail byte
// by byte, cmCFBx/cmOFBx/cmCFSx can be resumed at any byte. Use: Init with a key (and IV), Encode or
// Decode, Done to start the next message from the same IV. The stream and file forms turn their data
// in chunks and give the same bytes as one Encode/Decode of all of it. All key material is wiped when
// the object is re-keyed or dies. Errors raise ECSException (stream and file failures raise the
// engine's stream errors). One thread per object.
//
// TCipher_2DES and TCipher_3DES chain their DES passes only when a block is turned in place; turned
// from one buffer into another only the last pass takes effect. The modes fix which calls are in
// place, so stored data depends on it.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/cipher/VDBCSFmt.h"
#include "dbengine/core/cipher/VDBCSUtil.h"

namespace vdb {

struct TCipherContext {
  int32_t KeySize = 0;     // largest useful key in bytes
  int32_t BlockSize = 0;   // bytes one block operation turns
  int32_t BufferSize = 0;  // chaining unit of the modes
  int32_t UserSize = 0;    // bytes of key schedule
  bool UserSave = false;   // restore the key schedule after each message
};

enum class TCipherState : uint8_t { csNew = 0, csInitialized = 1, csEncode = 2, csDecode = 3, csPadded = 4, csDone = 5 };

enum class TCipherMode : uint8_t {
  cmCTSx = 0,
  cmCBCx = 1,
  cmCFB8 = 2,
  cmCFBx = 3,
  cmOFB8 = 4,
  cmOFBx = 5,
  cmCFS8 = 6,
  cmCFSx = 7,
  cmECBx = 8,
};

class TCSCipher : public TCSObject {
 public:
  ~TCSCipher() override;
  TCSCipher(const TCSCipher&) = delete;
  TCSCipher& operator=(const TCSCipher&) = delete;

  virtual TCipherContext Context() const = 0;

  // Keys the cipher. Without an IV (size 0) the vector is the filler block enciphered once.
  void Init(const void* key, int32_t keySize, const void* iv, int32_t ivSize, uint8_t filler = 0xFF);
  void Init(const AnsiString& key, const AnsiString& iv = AnsiString(), uint8_t filler = 0xFF);
  // Ends a message: the next one starts from the IV again.
  void Done();
  // Back to csNew with every byte of key schedule and chaining state wiped.
  void Protect();

  // Turn size bytes in the current mode; source and destination may be the same buffer.
  void Encode(const void* source, void* dest, ptrdiff_t size);
  void Decode(const void* source, void* dest, ptrdiff_t size);
  // Enciphers count messages of size bytes lying one after another in data, each in place as Done
  // and then Encode would encipher it alone (from the IV); the cipher stands at the IV afterwards,
  // as after Done. A cipher's own form may encipher several messages at once.
  void EncodeMessages(void* data, ptrdiff_t size, size_t count);
  AnsiString EncodeBinary(const AnsiString& data, const TCSFormat* format = nullptr);
  AnsiString DecodeBinary(const AnsiString& text, const TCSFormat* format = nullptr);
  // dataSize bytes of source from its position (negative: to its end) are turned in chunks of
  // StreamBufferSize, rounded up to whole blocks, and written to dest at dest's position; dest may be
  // the source itself. Fewer bytes in the source than asked raise platform::EStreamError.
  void EncodeStream(TStream& source, TStream& dest, int64_t dataSize, ICSProgress* progress = nullptr);
  void DecodeStream(TStream& source, TStream& dest, int64_t dataSize, ICSProgress* progress = nullptr);
  // The whole source file into the destination, created with mode 0600 (an existing one is emptied).
  // A destination that is the source file itself is turned in place instead of being emptied first.
  void EncodeFile(const String& source, const String& dest, ICSProgress* progress = nullptr);
  void DecodeFile(const String& source, const String& dest, ICSProgress* progress = nullptr);
  // Ends the message and returns the enciphered register; not in cmECBx.
  AnsiString CalcMAC(const TCSFormat* format = nullptr);

  TCipherMode Mode() const { return mode_; }
  void SetMode(TCipherMode mode);
  TCipherState State() const { return state_; }
  int32_t InitVectorSize() const { return bufferSize_; }
  const uint8_t* InitVector() const { return vector_; }
  const uint8_t* Feedback() const { return feedback_; }

 protected:
  explicit TCSCipher(const TCipherContext& context);

  virtual void InitKey(const uint8_t* key, int32_t size) = 0;
  virtual void EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) = 0;
  virtual void DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) = 0;
  // A cipher's own form of `blocks` whole blocks of cmECBx, cmCBCx or cmCTSx, giving the same bytes
  // as the one-block operations would; `feedback` is the chaining register (unused by cmECBx), left
  // as the mode leaves it. False (the default) leaves the blocks to the one-block operations.
  virtual bool CodeBlocks(TCipherMode mode, bool encode, const uint8_t* source, uint8_t* dest, size_t blocks,
                          uint8_t* feedback);
  // A cipher's own form of EncodeMessages for `count` messages of `blocks` whole blocks each in
  // cmCBCx or cmCTSx, each chained from iv. False (the default): one message after the other.
  virtual bool EncodeMessageBlocks(TCipherMode mode, uint8_t* data, size_t blocks, size_t count, const uint8_t* iv);

  // The key schedule: UserSize bytes, 4-byte aligned.
  uint8_t* User() { return user_; }
  uint32_t* UserWords() { return reinterpret_cast<uint32_t*>(user_); }

 private:
  void CheckState(bool encode);
  void E(const uint8_t* s, uint8_t* d) { EncodeBlock(s, d, bufferSize_); }
  void D(const uint8_t* s, uint8_t* d) { DecodeBlock(s, d, bufferSize_); }
  void ShiftFeedback();
  void DoECB(const uint8_t* s, uint8_t* d, ptrdiff_t size, bool encode);
  void DoCBC(const uint8_t* s, uint8_t* d, ptrdiff_t size, bool encode);
  void DoCTS(const uint8_t* s, uint8_t* d, ptrdiff_t size, bool encode);
  void DoByteMode(const uint8_t* s, uint8_t* d, ptrdiff_t size, bool encode, TCipherMode mode);
  void DoResumable(const uint8_t* s, uint8_t* d, ptrdiff_t size, bool encode);
  void Code(const void* source, void* dest, ptrdiff_t size, bool encode);
  void CodeStream(TStream& source, TStream& dest, int64_t dataSize, ICSProgress* progress, bool encode);
  void CodeFile(const String& source, const String& dest, ICSProgress* progress, bool encode);

  TCipherContext context_;
  TCipherState state_ = TCipherState::csNew;
  TCipherMode mode_ = TCipherMode::cmCTSx;
  std::unique_ptr<uint32_t[]> data_;
  int32_t dataSize_ = 0;
  int32_t bufferSize_ = 0;
  int32_t bufferIndex_ = 0;
  int32_t userSize_ = 0;
  uint8_t* buffer_ = nullptr;
  uint8_t* vector_ = nullptr;
  uint8_t* feedback_ = nullptr;
  uint8_t* user_ = nullptr;
  uint8_t* userSave_ = nullptr;
};

class TCipher_Blowfish : public TCSCipher {
 public:
  TCipher_Blowfish() : TCSCipher(StaticContext()) {}
  static TCipherContext StaticContext() { return {56, 8, 8, 4168, false}; }
  TCipherContext Context() const override { return StaticContext(); }
  const char* ClassName() const override { return "TCipher_Blowfish"; }

 protected:
  void InitKey(const uint8_t* key, int32_t size) override;
  void EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  void DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
};

class TCipher_Twofish : public TCSCipher {
 public:
  TCipher_Twofish() : TCSCipher(StaticContext()) {}
  static TCipherContext StaticContext() { return {32, 16, 16, 4256, false}; }
  TCipherContext Context() const override { return StaticContext(); }
  const char* ClassName() const override { return "TCipher_Twofish"; }

 protected:
  void InitKey(const uint8_t* key, int32_t size) override;
  void EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  void DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
};

// Uses the processor's AES instructions where it has them; TCipher_Rijndael(false) keeps to the
// table-driven rounds (the same bytes either way).
class TCipher_Rijndael : public TCSCipher {
 public:
  explicit TCipher_Rijndael(bool allowHardware = true);
  static TCipherContext StaticContext() { return {32, 16, 16, 480, false}; }
  TCipherContext Context() const override { return StaticContext(); }
  const char* ClassName() const override { return "TCipher_Rijndael"; }
  int32_t Rounds() const { return rounds_; }
  bool UsesHardware() const { return hardware_; }

 protected:
  void InitKey(const uint8_t* key, int32_t size) override;
  void EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  void DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  bool CodeBlocks(TCipherMode mode, bool encode, const uint8_t* source, uint8_t* dest, size_t blocks,
                  uint8_t* feedback) override;
  bool EncodeMessageBlocks(TCipherMode mode, uint8_t* data, size_t blocks, size_t count, const uint8_t* iv) override;

 private:
  int32_t rounds_ = 0;
  bool hardware_ = false;
};

class TCipher_Square : public TCSCipher {
 public:
  TCipher_Square() : TCSCipher(StaticContext()) {}
  static TCipherContext StaticContext() { return {16, 16, 16, 288, false}; }
  TCipherContext Context() const override { return StaticContext(); }
  const char* ClassName() const override { return "TCipher_Square"; }

 protected:
  void InitKey(const uint8_t* key, int32_t size) override;
  void EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  void DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
};

class TCipher_1DES : public TCSCipher {
 public:
  TCipher_1DES() : TCSCipher(StaticContext()) {}
  static TCipherContext StaticContext() { return {8, 8, 8, 256, false}; }
  TCipherContext Context() const override { return StaticContext(); }
  const char* ClassName() const override { return "TCipher_1DES"; }

 protected:
  explicit TCipher_1DES(const TCipherContext& context) : TCSCipher(context) {}
  void InitKey(const uint8_t* key, int32_t size) override;
  void EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  void DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  // Subkey table n (128 bytes each) in the key schedule.
  const uint8_t* Table(int n) { return User() + 128 * n; }
  // One DES pass with a subkey table; reads all of source before writing dest.
  static void DesPass(const uint8_t* source, uint8_t* dest, const uint8_t* table);
  // Builds the enciphering (decrypt = false) or deciphering table of an 8-byte key.
  static void MakeTable(const uint8_t* key8, bool decrypt, uint8_t* table);
  // Copies the first `use` key bytes (zero-padded) and builds the tables E/D(K1..K3) named by `plan`.
  void BuildTables(const uint8_t* key, int32_t size, int32_t use, const char* plan);
};

class TCipher_2DES : public TCipher_1DES {
 public:
  TCipher_2DES() : TCipher_1DES(StaticContext()) {}
  static TCipherContext StaticContext() { return {16, 8, 8, 512, false}; }
  TCipherContext Context() const override { return StaticContext(); }
  const char* ClassName() const override { return "TCipher_2DES"; }

 protected:
  explicit TCipher_2DES(const TCipherContext& context) : TCipher_1DES(context) {}
  void InitKey(const uint8_t* key, int32_t size) override;
  void EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  void DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
};

class TCipher_3DES : public TCipher_1DES {
 public:
  TCipher_3DES() : TCipher_1DES(StaticContext()) {}
  static TCipherContext StaticContext() { return {24, 8, 8, 768, false}; }
  TCipherContext Context() const override { return StaticContext(); }
  const char* ClassName() const override { return "TCipher_3DES"; }

 protected:
  explicit TCipher_3DES(const TCipherContext& context) : TCipher_1DES(context) {}
  void InitKey(const uint8_t* key, int32_t size) override;
  void EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  void DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
};

// 16-byte block: two DES halves, words 1 and 2 exchanged between the three stages.
class TCipher_2DDES : public TCipher_2DES {
 public:
  TCipher_2DDES() : TCipher_2DES(StaticContext()) {}
  static TCipherContext StaticContext() { return {16, 16, 16, 512, false}; }
  TCipherContext Context() const override { return StaticContext(); }
  const char* ClassName() const override { return "TCipher_2DDES"; }

 protected:
  void EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  void DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
};

class TCipher_3DDES : public TCipher_3DES {
 public:
  TCipher_3DDES() : TCipher_3DES(StaticContext()) {}
  static TCipherContext StaticContext() { return {24, 16, 16, 768, false}; }
  TCipherContext Context() const override { return StaticContext(); }
  const char* ClassName() const override { return "TCipher_3DDES"; }

 protected:
  void EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  void DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
};

// 24-byte block: three DES parts, words 1/2 and 3/4 exchanged between the three stages.
class TCipher_3TDES : public TCipher_3DES {
 public:
  TCipher_3TDES() : TCipher_3DES(StaticContext()) {}
  static TCipherContext StaticContext() { return {24, 24, 24, 768, false}; }
  TCipherContext Context() const override { return StaticContext(); }
  const char* ClassName() const override { return "TCipher_3TDES"; }

 protected:
  void EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
  void DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t size) override;
};

}  // namespace vdb
