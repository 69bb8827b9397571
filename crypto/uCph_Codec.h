// The codec: TSimpleCodec (the engine) turns a password into a key and enciphers or deciphers
// memory and strings with the selected stream cipher; TCodec is the component callers use: it is
// told a library, three ProgIds and a password, and looks the algorithms up when it needs them.
//
// Every failure raises ECipherError with the fixed "TSimpleCodec.Operation - text" message; the
// codec does not log. Passwords, seeds and plain text are held in self-wiping buffers. One thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "crypto/uCph_CryptographicLibrary.h"
#include "crypto/uCph_Hash.h"

namespace brv {

enum class TCodecMode { cmUnitialized = 0, cmIdle = 1, cmEncrypting = 2, cmDecrypting = 3 };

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

  // Key from password (UTF-16LE bytes) or from an 8-bit password.
  void Init(std::u16string_view password);
  void InitA(const AnsiString& password);
  void Reset();
  void Burn(bool includeKey = true);

  void Begin_EncryptMemory(TByteSink& cipherText);
  void EncryptMemory(const Byte* plain, size_t count);
  void End_EncryptMemory();
  void Begin_DecryptMemory(TByteSink& plainText);
  void DecryptMemory(const Byte* cipher, size_t count);
  void End_DecryptMemory();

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
  void CheckAlgorithms(const char* operation) const;
  void Progress();
  void FeedPieces(const Byte* data, size_t count, bool encrypting);
  void RunMemory(const SecureBytes& input, TByteSink& output, bool encrypting);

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
  void Reset();
  void Burn();

  TSimpleCodec& Engine() { return *FCodecObj; }

 private:
  void ProgIdsChanged() override { SetIntfCached(false); }
  void LibraryDestroyed() override;
  void SetIntfCached(bool value);
  void InitFromPasswords();

  platform::SecureString FPassword;
  SecureBytes FUTF8Password;
  std::unique_ptr<TSimpleCodec> FCodecObj;
  TCryptographicLibrary* FLib = nullptr;
  String FStreamCipherId, FBlockCipherId, FChainId;
  bool FIntfCached = false;
};

}  // namespace brv
