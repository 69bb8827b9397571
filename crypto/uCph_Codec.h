// The codec: TSimpleCodec (the engine) turns a password into a key and enciphers or deciphers
// memory and strings with the selected stream cipher; TCodec is the component callers use: it is
// told a library, three ProgIds and a password, and looks the algorithms up when it needs them.
//
// Every failure of the codec raises ECipherError with the fixed "TSimpleCodec.Operation - text"
// message; streams and files raise their own errors (platform/Stream.h). The codec does not log.
// Passwords, seeds and plain text are held in self-wiping buffers. One thread.
//
// The stream and file forms feed the memory forms in pieces of at most 1024 bytes, so they give the
// same cipher-text layout. A file form refuses to write its output over its own input and checks that
// the codec can begin before it creates or cuts the output file.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "crypto/uCph_CryptographicLibrary.h"
#include "crypto/uCph_Hash.h"
#include "platform/Stream.h"

namespace brv {

enum class TCodecMode { cmUnitialized = 0, cmIdle = 1, cmEncrypting = 2, cmDecrypting = 3 };

// The engine of an asymmetric cipher; no such cipher is registered, so the codec never has one.
class IAsymetric_Engine;

class TSimpleCodec : private IBlockCipherSelector {
 public:
  TSimpleCodec();
  ~TSimpleCodec() override;
  TSimpleCodec(const TSimpleCodec&) = delete;
  TSimpleCodec& operator=(const TSimpleCodec&) = delete;

  // A different value raises "TSimpleCodec.Init - Cannot set Cipher whilst enc/decrypting." while
  // enciphering or deciphering, and burns the key when idle.
  void SetStreamCipher(std::shared_ptr<IStreamCipher> value);
  void SetBlockCipher(std::shared_ptr<IBlockCipher> value);
  void SetChainMode(std::shared_ptr<IBlockChainingModel> value);
  const std::shared_ptr<IStreamCipher>& StreamCipher() const { return FStreamCipher; }
  std::shared_ptr<IBlockCipher> GetBlockCipher() const override { return FBlockCipher; }
  std::shared_ptr<IBlockChainingModel> GetChainMode() const override { return FChainMode; }
  TCodecMode Mode() const { return FMode; }
  const TSymetricKey* Key() const { return FKey.get(); }
  bool isAsymetric() const;

  // Written with a different value, the size follows the rules of changing a cipher.
  int AsymetricKeySizeInBits() const { return FAsymetricKeySizeInBits; }
  void SetAsymetricKeySizeInBits(int value);
  // Only the empty set is accepted: another set raises "TSimpleCodec.AdvancedOptions2 - Advanced
  // options are not yet available." (the changing-cipher message while enciphering or deciphering).
  TSymetricEncryptionOptionSet AdvancedOptions2() const { return FAdvancedOptions2; }
  void SetAdvancedOptions2(TSymetricEncryptionOptionSet value);

  // Key from password (UTF-16LE bytes) or from an 8-bit password.
  void Init(std::u16string_view password);
  void InitA(const AnsiString& password);
  // A ready key, taken over (null leaves the codec idle without a key, so enciphering raises
  // "Algorithms not set."); or one saved by SaveKeyToStream, read from the store's position with
  // the bound cipher, the position left after it. Both end in cmIdle.
  void InitFromKey(std::unique_ptr<TSymetricKey> key);
  void InitFromStream(platform::TStream& store);
  // Writes the key at the store's position; without a key raises
  // "TSimpleCodec.SaveKeyToStream - No key.".
  void SaveKeyToStream(platform::TStream& store) const;
  void Reset();
  void Burn(bool includeKey = true);

  // The asymmetric operations: no asymmetric cipher exists here, so making a key pair raises
  // "TSimpleCodec.InitFromGeneratedAsymetricKeyPair - Not an asymetric codec.", Sign and
  // VerifySignature read and write nothing and answer false, and there is no engine.
  void InitFromGeneratedAsymetricKeyPair();
  bool Sign(platform::TStream& document, platform::TStream& signature);
  bool VerifySignature(platform::TStream& document, platform::TStream& signature);
  IAsymetric_Engine* Asymetric_Engine() const { return nullptr; }

  void Begin_EncryptMemory(TByteSink& cipherText);
  void EncryptMemory(const Byte* plain, size_t count);
  void End_EncryptMemory();
  void Begin_DecryptMemory(TByteSink& plainText);
  void DecryptMemory(const Byte* cipher, size_t count);
  void End_DecryptMemory();

  // The input from position 0 in pieces of its size (1 to 1024 bytes) until a read gives fewer bytes
  // or the operation is aborted, with the progress step after each piece; the output is written at
  // its position. An error of either stream drops the operation (back to cmIdle) and goes on.
  void EncryptStream(platform::TStream& plainText, platform::TStream& cipherText);
  void DecryptStream(platform::TStream& cipherText, platform::TStream& plainText);
  // Empty names raise "TSimpleCodec.EncryptFile - plaintext filename parameter was empty." and
  // "... ciphertext filename parameter was empty."; DecryptFile has no such check (an empty name fails
  // to open). The output file is created (mode 0600) or, when it exists, cut to length 0.
  void EncryptFile(const String& plainTextFileName, const String& cipherTextFileName);
  void DecryptFile(const String& plainTextFileName, const String& cipherTextFileName);

  // The text form: UTF-16LE code units in, base64 of the cipher bytes out, and back.
  AnsiString EncryptString(const String& plainText);
  String DecryptString(const AnsiString& cipherText);
  AnsiString EncryptAnsiString(const AnsiString& plainText);
  AnsiString DecryptAnsiString(const AnsiString& cipherText);

  // Called after each piece with the bytes processed; false aborts the operation.
  std::function<bool(int64_t count)> OnProgress;
  bool GetAborted() const { return FisUserAborted; }
  void SetAborted(bool value) { FisUserAborted = value; }
  int64_t XtextCount() const { return FXtextCount; }

 private:
  void InitFromSeedBytes(const SecureBytes& password, bool wide);
  void BindStreamCipher();
  void DropBinding();
  void ChangeAlgorithm();
  void LeaveForNewKey();
  void CheckAlgorithms(const char* operation) const;
  void CheckCanBegin(const char* operation) const;
  void Progress();
  void FeedPieces(const Byte* data, size_t count, bool encrypting);
  void RunMemory(const SecureBytes& input, TByteSink& output, bool encrypting);
  void RunStream(platform::TStream& input, platform::TStream& output, bool encrypting);
  void RunFile(const String& inputName, const String& outputName, bool encrypting);

  TCodecMode FMode = TCodecMode::cmUnitialized;
  std::shared_ptr<IStreamCipher> FStreamCipher;
  std::shared_ptr<IStreamCipher> FParameterizedStreamCipher;
  std::shared_ptr<IBlockCipher> FBlockCipher;
  std::shared_ptr<IBlockChainingModel> FChainMode;
  std::unique_ptr<TSymetricKey> FKey;
  std::unique_ptr<IStreamEncryptor> FEnc;
  std::unique_ptr<IStreamDecryptor> FDec;
  std::unique_ptr<TByteSink> FDesalination;
  TSimpleHash FPasswordHasher;
  int64_t FXtextCount = 0;
  bool FisUserAborted = false;
  bool FisSalting = false;
  SecureBytes FBuffer;
  int FAsymetricKeySizeInBits = 1024;
  TSymetricEncryptionOptionSet FAdvancedOptions2 = TSymetricEncryptionOptionSet::Empty;
};

class TCodec : private ICryptographicLibraryWatcher {
 public:
  TCodec();
  ~TCodec() override;
  TCodec(const TCodec&) = delete;
  TCodec& operator=(const TCodec&) = delete;

  void SetCryptoLibrary(TCryptographicLibrary* lib);
  TCryptographicLibrary* CryptoLibrary() const { return FLib; }
  void SetStreamCipherId(const String& id);
  void SetBlockCipherId(const String& id);
  void SetChainModeId(const String& id);
  const String& StreamCipherId() const { return FStreamCipherId; }
  const String& BlockCipherId() const { return FBlockCipherId; }
  const String& ChainModeId() const { return FChainId; }
  // Storing a password looks the algorithms up (when not done yet) and makes the key.
  void SetPassword(const String& password);
  void SetUTF8Password(const AnsiString& password);

  // Display names of the selected cipher and chaining mode.
  String Cipher();
  String ChainMode();

  AnsiString EncryptString(const String& plainText);
  String DecryptString(const AnsiString& cipherText);
  AnsiString EncryptAnsiString(const AnsiString& plainText);
  AnsiString DecryptAnsiString(const AnsiString& cipherText);
  void EncryptStream(platform::TStream& plainText, platform::TStream& cipherText);
  void DecryptStream(platform::TStream& cipherText, platform::TStream& plainText);
  void EncryptFile(const String& plainTextFileName, const String& cipherTextFileName);
  void DecryptFile(const String& plainTextFileName, const String& cipherTextFileName);
  void Begin_EncryptMemory(TByteSink& cipherText);
  void EncryptMemory(const Byte* plain, size_t count);
  void End_EncryptMemory();
  void Begin_DecryptMemory(TByteSink& plainText);
  void DecryptMemory(const Byte* cipher, size_t count);
  void End_DecryptMemory();
  // Ends a running operation and clears the counts.
  void Reset();
  // Burns the engine and drops the looked-up algorithms, which discards the key.
  void Burn();
  void InitFromKey(std::unique_ptr<TSymetricKey> key);
  void InitFromStream(platform::TStream& store);
  void SaveKeyToStream(platform::TStream& store);
  void InitFromGeneratedAsymetricKeyPair();
  bool isAsymetric();
  int AsymetricKeySizeInBits() const { return FCodecObj->AsymetricKeySizeInBits(); }
  // A new size burns the engine's key; the next operation makes it again from the stored password.
  void SetAsymetricKeySizeInBits(int value);
  TSymetricEncryptionOptionSet AdvancedOptions2() const { return FCodecObj->AdvancedOptions2(); }
  void SetAdvancedOptions2(TSymetricEncryptionOptionSet value) { FCodecObj->SetAdvancedOptions2(value); }

  // Called with the codec and the bytes processed after each piece; false aborts the operation.
  std::function<bool(TCodec& sender, int64_t count)> OnProgress;
  // Of the last or current operation: the bytes processed so far and the size of its input.
  int64_t CountBytes() const { return FCountBytes; }
  int64_t WorkLoad() const { return FWorkLoad; }
  // KiB per second of the last operation: the work load over the elapsed seconds (rounded); -1 when
  // no time has elapsed.
  int64_t Speed() const;

  TSimpleCodec& Engine() { return *FCodecObj; }

 private:
  void ProgIdsChanged() override { SetIntfCached(false); }
  void LibraryDestroyed() override;
  void SetIntfCached(bool value);
  void InitFromPasswords();
  // Caches the algorithms and runs f on the engine as one timed operation over workLoad bytes.
  template <class F>
  auto Timed(int64_t workLoad, F&& f);

  platform::SecureString FPassword;
  SecureBytes FUTF8Password;
  std::unique_ptr<TSimpleCodec> FCodecObj;
  TCryptographicLibrary* FLib = nullptr;
  String FStreamCipherId, FBlockCipherId, FChainId;
  bool FIntfCached = false;
  int64_t FCountBytes = 0;
  int64_t FWorkLoad = 0;
  platform::TDateTime FStartTime = 0;
  platform::TDateTime FDuration = 0;
};

}  // namespace brv
