// Database encryption: the crypto parameters of a database, session or stream (TVDBCryptoInfo), the
// numbering of algorithms and modes stored in database headers, the crypto header with the control
// block that proves a password right, EncryptBuffer/DecryptBuffer (one buffer turned in place as
// one message from the IV; each thread keys a cipher of its own and keeps it while the parameters
// stay the same, so any thread may call them at once), the random bytes for keys and control
// blocks (from the operating system), and the parameter editor of the database component.
//
// Unknown algorithm or mode numbers raise EVDBException 10027/10028; the cipher's ECSException
// (a cmECBx buffer that is no multiple of the block) passes through. A wrong password shows only as
// CheckCryptoControlBlock returning false.
#pragma once

#include <array>
#include <cstdint>

#include "dbengine/core/cipher/VDBCSUtil.h"

namespace vdb {

// TVDBCryptoAlgorithm numbers.
enum TVDBCryptoAlgorithm : uint8_t {
  craNone = 0,
  craRijndael_128 = 1,
  craRijndael_256 = 2,
  craBlowfish = 3,
  craTwofish_128 = 4,
  craTwofish_256 = 5,
  craSquare = 6,
  craDES_Single_8 = 7,
  craDES_Double_8 = 8,
  craDES_Double_16 = 9,
  craDES_Triple_8 = 10,
  craDES_Triple_16 = 11,
  craDES_Triple_24 = 12,
};

// TVDBCryptoMode numbers.
enum TVDBCryptoMode : uint8_t {
  acmCTS = 0,
  acmCBC = 1,
  acmCFB = 2,
  acmOFB = 3,
  acmCFS = 4,
  acmECB = 5,
  acmCFB8 = 6,
  acmOFB8 = 7,
  acmCFS8 = 8,
};

constexpr int32_t MaxCryptoKeySize = 56;
constexpr int32_t MaxInitVectorSize = 32;

struct TVDBCryptoKey {
  std::array<uint8_t, 56> Key{};
  uint16_t KeySize = 0;  // 0..56: how many bytes of Key count
};

struct TVDBCryptoInfo {
  TVDBCryptoKey KeyInfo;  // used only while Password is empty
  std::array<uint8_t, 32> InitVector{};
  uint16_t InitVectorSize = 0;
  AnsiString Password;  // 8-bit; empty: the key comes from KeyInfo
  uint8_t CryptoAlgorithm = craNone;
  uint8_t CryptoMode = acmCTS;
  bool UseInitVector = false;
};

struct TVDBCryptoControlBlock {
  std::array<uint8_t, 256> Data{};
};

// The 268-byte crypto header inside the database file header (little-endian on disk).
struct TVDBCryptoHeader {
  static constexpr size_t kSize = 268;
  TVDBCryptoControlBlock ControlBlock;
  uint32_t ControlBlockCRC = 0;
  uint8_t CryptoAlgorithm = 0;
  uint8_t CryptoMode = 0;
  uint8_t CryptoAskPassword = 0;
  std::array<uint8_t, 5> Reserverd{};

  void WriteTo(uint8_t* out) const;    // kSize bytes
  void ReadFrom(const uint8_t* in);    // kSize bytes
};

void EncryptBuffer(const TVDBCryptoInfo& cryptoInfo, void* buffer, int32_t size);
void DecryptBuffer(const TVDBCryptoInfo& cryptoInfo, void* buffer, int32_t size);
// Wipes the keyed cipher that each thread keeps for EncryptBuffer and its kin (the next call keys
// afresh): for an owner of key material that lets go of it.
void WipeKeptCiphers();
// Whether the calling thread keeps a keyed cipher now.
bool ThisThreadKeepsCipher();
// count buffers of size bytes, one after another from buffer, each enciphered as EncryptBuffer
// enciphers it alone (pages); several at once where the cipher can.
void EncryptBuffers(const TVDBCryptoInfo& cryptoInfo, void* buffer, int32_t size, int32_t count);
void MakeCryptoControlBlock(const TVDBCryptoInfo& cryptoInfo, TVDBCryptoHeader& header);
bool CheckCryptoControlBlock(const TVDBCryptoHeader& header, const TVDBCryptoInfo& cryptoInfo);
// Random bytes for keys, IVs and control blocks, from the operating system.
void FillRandomBytes(void* buffer, int32_t size);
// A text of `length` characters with codes 1..255 from a non-cryptographic generator.
AnsiString MakeRandomString(int32_t length);
// The engine CRC-32 continued from start; a negative size raises ERangeError.
uint32_t CalcBufferCRC32(uint32_t start, const void* buffer, int32_t size);

// The encryption settings of a database component. The default password comes from the deployment
// setting "vdb.default_password". Setting a raw key drops the password.
class TVDBCryptoParamsEditor {
 public:
  TVDBCryptoParamsEditor();
  ~TVDBCryptoParamsEditor();
  TVDBCryptoParamsEditor(const TVDBCryptoParamsEditor&) = delete;
  TVDBCryptoParamsEditor& operator=(const TVDBCryptoParamsEditor&) = delete;

  void SetCryptoParams(const TVDBCryptoInfo& info);
  // Fills info except InitVectorSize, which keeps the value it had.
  void GetCryptoParams(TVDBCryptoInfo& info) const;
  void SetKey(const void* key, int32_t size);
  const uint8_t* GetKey() const { return keyInfo_.Key.data(); }
  void MakeRandomKey(int32_t size);
  void MakeRandomInitVector();
  void MakeRandomInitVector(int32_t size);
  void SetInitVector(const void* iv, int32_t size);
  const uint8_t* GetInitVector() const { return initVector_.data(); }
  uint8_t GetKeyValue(int32_t index) const;
  void SetKeyValue(int32_t index, uint8_t value);
  uint8_t GetInitVectorValue(int32_t index) const;
  void SetInitVectorValue(int32_t index, uint8_t value);
  void Assign(const TVDBCryptoParamsEditor* source);

  uint8_t CryptoAlgorithm() const { return algorithm_; }
  void SetCryptoAlgorithm(uint8_t value) { algorithm_ = value; }
  uint8_t CryptoMode() const { return mode_; }
  void SetCryptoMode(uint8_t value) { mode_ = value; }
  int32_t KeySize() const { return keyInfo_.KeySize; }
  void SetKeySize(int32_t size);
  const AnsiString& Password() const { return password_; }
  void SetPassword(const AnsiString& password);
  bool UseInitVector() const { return useInitVector_; }
  void SetUseInitVector(bool value) { useInitVector_ = value; }
  uint16_t InitVectorSize() const { return initVectorSize_; }
  void SetInitVectorSize(uint16_t value) { initVectorSize_ = value; }
  static constexpr int32_t MaxInitVectorSize() { return 32; }
  static constexpr int32_t MaxKeySize() { return 56; }

 private:
  void DropPassword();

  TVDBCryptoKey keyInfo_;
  std::array<uint8_t, 32> initVector_{};
  uint16_t initVectorSize_ = 0;
  AnsiString password_;
  uint8_t algorithm_ = craNone;
  uint8_t mode_ = acmCTS;
  bool useInitVector_ = false;
};

}  // namespace vdb
