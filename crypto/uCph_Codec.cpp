/*
 * Runs passwords, keys, memory, strings, streams and files through a stream cipher, on two levels.
 * TSimpleCodec holds the algorithms, the key and a mode: an Init call makes it idle, Begin opens a
 * message, the data calls feed it, and End closes it and returns to idle with the key kept. TCodec
 * wraps one TSimpleCodec, looks its algorithms up in a library by id when first needed, keys it
 * from a stored password and measures time and work load. Changing an id, the library or the
 * asymmetric key size drops the looked-up algorithms, and the next use fetches them again.
 */
#include "crypto/uCph_Codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "crypto/uCph_Random.h"
#include "crypto/uCph_SHA1.h"
#include "crypto/uCph_StreamUtils.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace brv {

namespace {

// Upper limit of what the cipher is handed at once, and so the spacing of progress reports.
constexpr size_t kPieceSize = 1024;
// Encryption writes this many random bytes and decryption discards as many, so changing it makes
// existing cipher text undecipherable.
constexpr size_t kSaltVolume = 8;
// Room for the largest saved key: Blowfish with its tables takes 1 + 56 + 1 + 4096 + 72 bytes.
constexpr size_t kMaxSavedKey = 8192;

using platform::TFileStream;
using platform::TStream;

// Passes a cipher's output on to a stream at its position.
class TStreamSink : public TByteSink {
 public:
  explicit TStreamSink(TStream& stream) : FStream(stream) {}
  void Write(const Byte* data, size_t count) override {
    while (count > 0) {
      // WriteBuffer takes a 32-bit count, so larger blocks go out in parts of at most 1 GiB.
      const int32_t n = int32_t(std::min<size_t>(count, 1u << 30));
      FStream.WriteBuffer(data, n);
      data += n;
      count -= size_t(n);
    }
  }

 private:
  TStream& FStream;
};

// A buffer of key bytes in the key classes' plain form, overwritten with zeros when it goes.
struct TWipedBytes {
  Bytes b;
  TWipedBytes() = default;
  TWipedBytes(const TWipedBytes&) = delete;
  TWipedBytes& operator=(const TWipedBytes&) = delete;
  ~TWipedBytes() { WipeBytes(b.data(), b.size()); }
};

// Discards the first FSaltVolume bytes written to it and passes the rest on.
class TDesalinationWriteStream : public TByteSink {
 public:
  TDesalinationWriteStream(TByteSink& freshwater, size_t saltVolume)
      : FFreshwaterStream(freshwater), FSaltVolume(saltVolume) {}
  void Write(const Byte* data, size_t count) override {
    // The salt may arrive in several writes: with 8 bytes to drop, a write of 5 is swallowed whole
    // and a following write of 10 passes on its last 7.
    size_t skip = std::min(count, FSaltVolume);
    FSaltVolume -= skip;
    if (count > skip) FFreshwaterStream.Write(data + skip, count - skip);
  }

 private:
  TByteSink& FFreshwaterStream;
  size_t FSaltVolume;
};

// Both directions ask this question, and they must get the same answer for one cipher, or the
// first 8 bytes would be lost or left over.
bool NeedsSalt(const IStreamCipher& cipher) {
  auto f = cipher.Features();
  return !f.Has(TAlgorithmicFeature::afCompressor) && !f.Has(TAlgorithmicFeature::afConverter) &&
         !f.Has(TAlgorithmicFeature::afDoesNotNeedSalt);
}

// Null counts as not implemented, so a caller that gets false may use the pointer.
bool NotImplemented(const ICryptoGraphicAlgorithm* a) {
  return !a || a->Features().Has(TAlgorithmicFeature::afNotImplementedYet);
}

[[noreturn]] void Fail(const char* operation, const char* text) {
  throw ECipherError((std::string("TSimpleCodec.") + operation + " - " + text).c_str());
}

}  // namespace

TSimpleCodec::TSimpleCodec() : FPasswordHasher(std::make_shared<TSHA1>()) {}

TSimpleCodec::~TSimpleCodec() { Burn(true); }

bool TSimpleCodec::isAsymetric() const {
  return FStreamCipher && FStreamCipher->Features().Has(TAlgorithmicFeature::afAsymetric);
}

// Refuses while a message is open. An idle codec loses its key, since that key was made for the
// old algorithms, and the binding goes because it was built from them.
void TSimpleCodec::ChangeAlgorithm() {
  if (FMode == TCodecMode::cmEncrypting || FMode == TCodecMode::cmDecrypting)
    Fail("Init", "Cannot set Cipher whilst enc/decrypting.");
  if (FMode == TCodecMode::cmIdle) Burn(true);
  DropBinding();
}

void TSimpleCodec::SetStreamCipher(std::shared_ptr<IStreamCipher> value) {
  // Setting the same cipher again returns early and so keeps the key.
  if (value == FStreamCipher) return;
  ChangeAlgorithm();
  FStreamCipher = std::move(value);
}

void TSimpleCodec::SetBlockCipher(std::shared_ptr<IBlockCipher> value) {
  if (value == FBlockCipher) return;
  ChangeAlgorithm();
  FBlockCipher = std::move(value);
}

void TSimpleCodec::SetChainMode(std::shared_ptr<IBlockChainingModel> value) {
  if (value == FChainMode) return;
  ChangeAlgorithm();
  FChainMode = std::move(value);
}

// Parameterize may return a cipher fitted to this codec's settings; null means the plain cipher is
// used as it is. The result stays bound until DropBinding.
void TSimpleCodec::BindStreamCipher() {
  if (FParameterizedStreamCipher || !FStreamCipher) return;
  FParameterizedStreamCipher = FStreamCipher->Parameterize(*this);
  if (!FParameterizedStreamCipher) FParameterizedStreamCipher = FStreamCipher;
  FEnc.reset();
}

void TSimpleCodec::DropBinding() {
  FParameterizedStreamCipher.reset();
  FEnc.reset();
  // The decryptor goes before the salt filter, because it was started with that filter as its
  // output.
  FDec.reset();
  FDesalination.reset();
}

void TSimpleCodec::Init(std::u16string_view password) {
  if (password.empty()) Fail("Init", "No password.");
  InitFromSeedBytes(Utf16LEBytes(password), true);
}

void TSimpleCodec::InitA(const AnsiString& password) {
  if (password.empty()) Fail("Init", "No password.");
  InitFromSeedBytes(SecureBytes(password.begin(), password.end()), false);
}

// Closes an open message and destroys the old key before a new one is made. The mode is
// uninitialized from here on, so an Init that raises leaves no usable key behind.
void TSimpleCodec::LeaveForNewKey() {
  if (FMode == TCodecMode::cmEncrypting || FMode == TCodecMode::cmDecrypting) Reset();
  FMode = TCodecMode::cmUnitialized;
  if (FKey) FKey->Burn();
  FKey.reset();
  FXtextCount = 0;
  FisUserAborted = false;
  BindStreamCipher();
}

// A password whose length fits the cipher's seed size is the seed itself; otherwise its hash is.
// wide tells whether the bytes are UTF-16LE or 8-bit.
void TSimpleCodec::InitFromSeedBytes(const SecureBytes& password, bool wide) {
  LeaveForNewKey();
  if (FParameterizedStreamCipher && FParameterizedStreamCipher->Features().Has(TAlgorithmicFeature::afAsymetric))
    Fail("Init", "Asymetric codecs are not initialized by string.");
  FEnc.reset();
  FDec.reset();

  const int L = int(std::min<size_t>(password.size(), 1u << 30));
  // S is the wanted seed length, and -1 means that no seed is used. A cipher with a range accepts
  // the password's length L if it lies inside; otherwise S becomes the nearer limit, which differs
  // from L and so leads to hashing.
  int S = FParameterizedStreamCipher ? FParameterizedStreamCipher->SeedByteSize() : -1;
  int lo = S, hi = S;
  if (auto range = FParameterizedStreamCipher ? FParameterizedStreamCipher->SeedByteRange() : std::nullopt) {
    lo = range->first;
    hi = range->second;
    S = L > hi ? hi : std::max(L, lo);
  }
  FBuffer.clear();
  if (S == -1) {
    // No block cipher: no seed and no key.
  } else if (S == L) {
    FBuffer = password;
  } else {
    // The password's own bytes: a wide one (UTF-16LE, so L is even) up to L, an 8-bit one whole.
    FPasswordHasher.HashMemory(password.data(), wide ? size_t(L) : password.size());
    const SecureBytes& digest = FPasswordHasher.HashOutputValue();
    if (digest.empty()) Fail("Init", "Hash failed.");
    // With a fixed size of 32 and a 20-byte digest, D is 32 and bytes 20 to 31 repeat digest bytes
    // 0 to 11. With a range of 1 to 56 the digest is used as it is, 20 bytes.
    int D = std::clamp(int(digest.size()), lo, hi);
    for (int i = 0; i < D; ++i) FBuffer.push_back(digest[size_t(i) % digest.size()]);
  }
  if (FParameterizedStreamCipher && S != -1) FKey = FParameterizedStreamCipher->GenerateKey(FBuffer);
  // The hasher and the seed buffer still hold password material, so both are cleared once the key
  // exists.
  FPasswordHasher.Burn();
  WipeBytes(FBuffer.data(), FBuffer.size());
  FBuffer.clear();
  FMode = FisUserAborted ? TCodecMode::cmUnitialized : TCodecMode::cmIdle;
  FisSalting = false;
}

// Takes ownership of the key. A null key is accepted here, but CheckCanBegin refuses to start a
// message without one.
void TSimpleCodec::InitFromKey(std::unique_ptr<TSymetricKey> key) {
  LeaveForNewKey();
  FEnc.reset();
  FDec.reset();
  FKey = std::move(key);
  FMode = FisUserAborted ? TCodecMode::cmUnitialized : TCodecMode::cmIdle;
  FisSalting = false;
}

// Reads up to kMaxSavedKey bytes ahead, lets the cipher parse what it needs, then moves the stream
// to just past the key. If reading starts at 50 and the key takes 100 bytes, the position ends at
// 150, ready for whatever follows.
void TSimpleCodec::InitFromStream(TStream& store) {
  std::unique_ptr<TSymetricKey> key;
  {
    LeaveForNewKey();
    SecureBytes buffer(kMaxSavedKey);
    const int64_t start = store.GetPosition();
    // A negative result from Read is treated as no data.
    const int32_t n = std::max(0, store.Read(buffer.data(), int32_t(buffer.size())));
    TWipedBytes saved;
    saved.b.assign(buffer.begin(), buffer.begin() + n);
    size_t pos = 0;
    if (FParameterizedStreamCipher) key = FParameterizedStreamCipher->LoadKeyFromStream(saved.b, pos);
    store.SetPosition(start + int64_t(pos));
  }
  InitFromKey(std::move(key));
}

void TSimpleCodec::SaveKeyToStream(TStream& store) const {
  if (!FKey) Fail("SaveKeyToStream", "No key.");
  TWipedBytes saved;
  saved.b.reserve(kMaxSavedKey);  // no reallocation leaves a copy behind
  FKey->SaveToStream(saved.b);
  TStreamSink(store).Write(saved.b.data(), saved.b.size());
}

void TSimpleCodec::SetAsymetricKeySizeInBits(int value) {
  if (value == FAsymetricKeySizeInBits) return;
  ChangeAlgorithm();
  FAsymetricKeySizeInBits = value;
}

void TSimpleCodec::SetAdvancedOptions2(TSymetricEncryptionOptionSet value) {
  if (value == FAdvancedOptions2) return;
  if (FMode == TCodecMode::cmEncrypting || FMode == TCodecMode::cmDecrypting)
    Fail("Init", "Cannot set Cipher whilst enc/decrypting.");
  Fail("AdvancedOptions2", "Advanced options are not yet available.");
}

void TSimpleCodec::InitFromGeneratedAsymetricKeyPair() {
  Fail("InitFromGeneratedAsymetricKeyPair", "Not an asymetric codec.");
}

bool TSimpleCodec::Sign(TStream&, TStream&) { return false; }

bool TSimpleCodec::VerifySignature(TStream&, TStream&) { return false; }

// Ends a message but keeps the key, so another one can begin. FisUserAborted is left alone,
// because the string methods read it after End has called this.
void TSimpleCodec::Reset() {
  if (FMode == TCodecMode::cmUnitialized) Fail("Init", "Reset when not intialized.");
  DropBinding();
  FMode = TCodecMode::cmIdle;
  FXtextCount = 0;
  FisSalting = false;
}

// Without includeKey, the message state and password remains are cleared and a keyed codec returns
// to idle; with it, the key is destroyed too and a new Init is needed.
void TSimpleCodec::Burn(bool includeKey) {
  DropBinding();
  FPasswordHasher.Burn();
  WipeBytes(FBuffer.data(), FBuffer.size());
  FBuffer.clear();
  FXtextCount = 0;
  if (includeKey) {
    if (FKey) FKey->Burn();
    FKey.reset();
    FMode = TCodecMode::cmUnitialized;
  } else if (FMode != TCodecMode::cmUnitialized && FKey) {
    FMode = TCodecMode::cmIdle;
  }
}

// A block cipher and chaining mode are required only when the stream cipher is a block adapter.
// The null test on the stream cipher comes first because its features are read next.
void TSimpleCodec::CheckAlgorithms(const char* operation) const {
  bool ok = !NotImplemented(FStreamCipher.get());
  if (ok && FStreamCipher->Features().Has(TAlgorithmicFeature::afBlockAdapter))
    ok = !NotImplemented(FBlockCipher.get()) && !NotImplemented(FChainMode.get());
  if (!ok) Fail(operation, "Algorithms not set.");
}

void TSimpleCodec::CheckCanBegin(const char* operation) const {
  if (FMode != TCodecMode::cmIdle) Fail(operation, "Wrong mode.");
  CheckAlgorithms(operation);
  if (!FKey) Fail(operation, "Algorithms not set.");
}

// A handler that returns false sets the abort flag, which stops the loops in FeedPieces and
// RunStream; after that the handler is not called again.
void TSimpleCodec::Progress() {
  if (OnProgress && !FisUserAborted && !OnProgress(FXtextCount)) FisUserAborted = true;
}

void TSimpleCodec::Begin_EncryptMemory(TByteSink& cipherText) {
  CheckCanBegin("Begin_EncryptMemory");
  BindStreamCipher();
  FDec.reset();
  FEnc = FParameterizedStreamCipher->Start_Encrypt(*FKey, cipherText);
  FMode = TCodecMode::cmEncrypting;
  FXtextCount = 0;
  // Cleared so that the first data of the message is preceded by a fresh salt.
  FisSalting = false;
  FisUserAborted = false;
}

// The cipher works on a copy in FBuffer, so the caller's data stays as it was, and the copy is
// wiped at the end.
void TSimpleCodec::FeedPieces(const Byte* data, size_t count, bool encrypting) {
  FBuffer.resize(kPieceSize);
  while (count > 0 && !FisUserAborted) {
    size_t n = std::min(count, kPieceSize);
    std::memcpy(FBuffer.data(), data, n);
    if (encrypting)
      FEnc->Encrypt(FBuffer.data(), n);
    else
      FDec->Decrypt(FBuffer.data(), n);
    data += n;
    count -= n;
    FXtextCount += int64_t(n);
    // The last piece is not reported here but by the caller: 2500 bytes run as 1024, 1024 and 452,
    // with reports after the first two.
    if (count > 0) Progress();
  }
  WipeBytes(FBuffer.data(), FBuffer.size());
}

void TSimpleCodec::EncryptMemory(const Byte* plain, size_t count) {
  if (FMode != TCodecMode::cmEncrypting) Fail("EncryptMemory", "Wrong mode.");
  // The salt waits for the first nonempty data, so an empty message has none. It bypasses
  // FeedPieces and is not counted in FXtextCount.
  if (count > 0 && !FisSalting && NeedsSalt(*FParameterizedStreamCipher)) {
    SecureBytes salt(kSaltVolume);
    RandomFillStream(salt);
    FEnc->Encrypt(salt.data(), salt.size());
  }
  if (count > 0) FisSalting = true;  // the salt, if any, is in
  FeedPieces(plain, count, true);
}

// Ending an idle codec does nothing. After an abort the cipher's closing step is skipped, so the
// output stays incomplete, but the codec still returns to idle.
void TSimpleCodec::End_EncryptMemory() {
  if (FMode == TCodecMode::cmUnitialized || FMode == TCodecMode::cmDecrypting)
    Fail("End_EncryptMemory", "Wrong mode.");
  if (FMode != TCodecMode::cmEncrypting) return;
  if (!FisUserAborted) {
    FEnc->End_Encrypt();
    Progress();
  }
  Reset();
}

void TSimpleCodec::Begin_DecryptMemory(TByteSink& plainText) {
  CheckCanBegin("Begin_DecryptMemory");
  BindStreamCipher();
  FEnc.reset();
  TByteSink* out = &plainText;
  FDesalination.reset();
  // The filter sits between the decryptor and the caller's sink, and must live as long as the
  // decryptor.
  if (NeedsSalt(*FParameterizedStreamCipher)) {
    FDesalination = std::make_unique<TDesalinationWriteStream>(plainText, kSaltVolume);
    out = FDesalination.get();
  }
  FDec = FParameterizedStreamCipher->Start_Decrypt(*FKey, *out);
  FMode = TCodecMode::cmDecrypting;
  FXtextCount = 0;
  FisUserAborted = false;
}

void TSimpleCodec::DecryptMemory(const Byte* cipher, size_t count) {
  if (FMode != TCodecMode::cmDecrypting) Fail("DecryptMemory", "Wrong mode.");
  FeedPieces(cipher, count, false);
}

void TSimpleCodec::End_DecryptMemory() {
  if (FMode == TCodecMode::cmUnitialized || FMode == TCodecMode::cmEncrypting)
    Fail("End_DecryptMemory", "Wrong mode.");
  if (FMode != TCodecMode::cmDecrypting) return;
  if (!FisUserAborted) {
    FDec->End_Decrypt();
    Progress();
  }
  Reset();
}

// Empty input still goes through Begin and End, so mode checks and the cipher's closing output
// apply to it as well.
void TSimpleCodec::RunMemory(const SecureBytes& input, TByteSink& output, bool encrypting) {
  if (encrypting) {
    Begin_EncryptMemory(output);
    if (!input.empty()) EncryptMemory(input.data(), input.size());
    End_EncryptMemory();
  } else {
    Begin_DecryptMemory(output);
    if (!input.empty()) DecryptMemory(input.data(), input.size());
    End_DecryptMemory();
  }
}

void TSimpleCodec::RunStream(TStream& input, TStream& output, bool encrypting) {
  TStreamSink sink(output);
  if (encrypting)
    Begin_EncryptMemory(sink);
  else
    Begin_DecryptMemory(sink);
  try {
    // The read size follows the stream: 300 bytes are read in one piece, larger streams in
    // 1024-byte pieces, and the lower limit of 1 keeps the buffer nonempty for an empty stream.
    const int32_t piece = int32_t(std::clamp<int64_t>(input.GetSize(), 1, int64_t(kPieceSize)));
    SecureBytes buffer(size_t(piece), 0);
    // The whole input is processed, wherever its position was.
    input.SetPosition(0);
    int32_t n;
    do {
      n = input.Read(buffer.data(), piece);
      if (n <= 0) break;
      if (encrypting)
        EncryptMemory(buffer.data(), size_t(n));
      else
        DecryptMemory(buffer.data(), size_t(n));
      // Reports the piece just read, since FeedPieces leaves out its last one.
      Progress();
    } while (n == piece && !FisUserAborted);
    if (encrypting)
      End_EncryptMemory();
    else
      End_DecryptMemory();
  } catch (...) {
    // The encryptor or decryptor writes to this call's sink: it must not outlive it.
    if (FMode == TCodecMode::cmEncrypting || FMode == TCodecMode::cmDecrypting) Reset();
    throw;
  }
}

void TSimpleCodec::EncryptStream(TStream& plainText, TStream& cipherText) { RunStream(plainText, cipherText, true); }

void TSimpleCodec::DecryptStream(TStream& cipherText, TStream& plainText) { RunStream(cipherText, plainText, false); }

void TSimpleCodec::RunFile(const String& inputName, const String& outputName, bool encrypting) {
  TFileStream input(inputName, TFileStream::fmOpenRead);
  // Nothing is created or cut when the codec cannot run.
  CheckCanBegin(encrypting ? "Begin_EncryptMemory" : "Begin_DecryptMemory");
  TFileStream output(outputName, TFileStream::fmOpenOrCreate);
  // Cutting the output would destroy the input before it is read.
  if (output.SameFileAs(input))
    throw platform::EFOpenError(u"Cannot open file \"" + outputName +
                                u"\". The process cannot access the file because it is being used by another process.");
  // Opening keeps the old content, so a longer old file would otherwise leave its tail behind the
  // new data.
  if (output.GetSize() != 0) output.SetSize(0);
  RunStream(input, output, encrypting);
}

void TSimpleCodec::EncryptFile(const String& plainTextFileName, const String& cipherTextFileName) {
  if (plainTextFileName.empty()) Fail("EncryptFile", "plaintext filename parameter was empty.");
  if (cipherTextFileName.empty()) Fail("EncryptFile", "ciphertext filename parameter was empty.");
  RunFile(plainTextFileName, cipherTextFileName, true);
}

// The plaintext name comes first here too, so the two are exchanged for RunFile, which wants the
// input first.
void TSimpleCodec::DecryptFile(const String& plainTextFileName, const String& cipherTextFileName) {
  RunFile(cipherTextFileName, plainTextFileName, false);
}

AnsiString TSimpleCodec::EncryptString(const String& plainText) {
  TMemorySink sink;
  RunMemory(Utf16LEBytes(plainText), sink, true);
  // An aborted run has left partial data in the sink, so an empty string is returned instead.
  if (FisUserAborted) return AnsiString();
  return Stream_to_Base64(sink.Data().data(), sink.Data().size());
}

String TSimpleCodec::DecryptString(const AnsiString& cipherText) {
  TMemorySink sink;
  RunMemory(Base64_to_Stream(cipherText), sink, false);
  if (FisUserAborted) return String();
  const SecureBytes& d = sink.Data();
  String result(d.size() / 2, u'\0');
  // Joins the bytes as UTF-16LE: 0x41 0x00 becomes U+0041. An odd last byte is dropped by the
  // division above.
  for (size_t i = 0; i < result.size(); ++i) result[i] = char16_t(d[2 * i] | (d[2 * i + 1] << 8));
  return result;
}

AnsiString TSimpleCodec::EncryptAnsiString(const AnsiString& plainText) {
  TMemorySink sink;
  RunMemory(SecureBytes(plainText.begin(), plainText.end()), sink, true);
  if (FisUserAborted) return AnsiString();
  return Stream_to_Base64(sink.Data().data(), sink.Data().size());
}

AnsiString TSimpleCodec::DecryptAnsiString(const AnsiString& cipherText) {
  TMemorySink sink;
  RunMemory(Base64_to_Stream(cipherText), sink, false);
  if (FisUserAborted) return AnsiString();
  return AnsiString(sink.Data().begin(), sink.Data().end());
}

// ---- TCodec ----

TCodec::TCodec() : FCodecObj(std::make_unique<TSimpleCodec>()) {
  // Keeps the running count for TCodec and passes the report on; without a handler the work goes
  // on.
  FCodecObj->OnProgress = [this](int64_t count) {
    FCountBytes = count;
    return !OnProgress || OnProgress(*this, count);
  };
}

TCodec::~TCodec() {
  FCodecObj->Burn(true);
  if (FLib) FLib->DegisterWatcher(this);
  WipeBytes(FUTF8Password.data(), FUTF8Password.size());
}

void TCodec::SetCryptoLibrary(TCryptographicLibrary* lib) {
  if (lib == FLib) return;
  if (FLib) FLib->DegisterWatcher(this);
  // The algorithms of the old library are released before the pointer changes.
  SetIntfCached(false);
  FLib = lib;
  if (FLib) FLib->RegisterWatcher(this);
}

// Does not deregister, unlike SetCryptoLibrary, because the library itself is going away.
void TCodec::LibraryDestroyed() {
  SetIntfCached(false);
  FLib = nullptr;
}

void TCodec::SetStreamCipherId(const String& id) {
  if (id == FStreamCipherId) return;
  SetIntfCached(false);
  FStreamCipherId = id;
}

void TCodec::SetBlockCipherId(const String& id) {
  if (id == FBlockCipherId) return;
  SetIntfCached(false);
  FBlockCipherId = id;
}

void TCodec::SetChainModeId(const String& id) {
  if (id == FChainId) return;
  SetIntfCached(false);
  FChainId = id;
}

void TCodec::SetPassword(const String& password) {
  FPassword = password;
  if (!password.empty()) {
    WipeBytes(FUTF8Password.data(), FUTF8Password.size());
    FUTF8Password.clear();
  }
  // If the algorithms are not looked up yet, doing so also keys the codec from the stored
  // password; otherwise it has to be keyed here. An empty password leaves the present key in
  // place.
  if (!FIntfCached) {
    SetIntfCached(true);
  } else if (!password.empty() && FCodecObj->StreamCipher() && !FCodecObj->isAsymetric()) {
    FCodecObj->Init(password);
  }
}

void TCodec::SetUTF8Password(const AnsiString& password) {
  WipeBytes(FUTF8Password.data(), FUTF8Password.size());
  FUTF8Password.assign(password.begin(), password.end());
  // A new nonempty password replaces the other form, so the two never compete.
  if (!password.empty()) FPassword.Wipe();
  if (!FIntfCached) {
    SetIntfCached(true);
  } else if (!password.empty() && FCodecObj->StreamCipher() && !FCodecObj->isAsymetric()) {
    FCodecObj->InitA(password);
  }
}

// The old algorithms are taken out in both directions, which also burns an idle codec's key. All
// three new ones must be set before the password is applied, since each change would discard the
// key. Without a library the state counts as cached but empty, until SetCryptoLibrary clears it.
void TCodec::SetIntfCached(bool value) {
  if (value == FIntfCached) return;
  FIntfCached = value;
  FCodecObj->SetStreamCipher(nullptr);
  FCodecObj->SetBlockCipher(nullptr);
  FCodecObj->SetChainMode(nullptr);
  if (!value || !FLib) return;
  FCodecObj->SetStreamCipher(FLib->StreamCipherIntfc(FStreamCipherId));
  FCodecObj->SetBlockCipher(FLib->BlockCipherIntfc(FBlockCipherId));
  FCodecObj->SetChainMode(FLib->BlockChainingModelIntfc(FChainId));
  InitFromPasswords();
}

// The UTF-16 password wins if both are set. Without a stream cipher there is nothing to key.
void TCodec::InitFromPasswords() {
  if (!FCodecObj->StreamCipher()) return;
  if (!FPassword.empty() && !FCodecObj->isAsymetric())
    FCodecObj->Init(std::u16string_view(FPassword.data(), FPassword.size()));
  else if (!FUTF8Password.empty())
    FCodecObj->InitA(AnsiString(FUTF8Password.begin(), FUTF8Password.end()));
}

String TCodec::Cipher() {
  SetIntfCached(true);
  return TCryptographicLibrary::ComputeCipherDisplayName(FCodecObj->StreamCipher().get(),
                                                         FCodecObj->GetBlockCipher().get());
}

String TCodec::ChainMode() {
  SetIntfCached(true);
  return TCryptographicLibrary::ComputeChainDisplayName(FCodecObj->GetChainMode().get());
}

// Fetches the algorithms before starting the clock, so look-up and keying are not measured, then
// runs f on the inner codec and returns its result.
template <class F>
auto TCodec::Timed(int64_t workLoad, F&& f) {
  SetIntfCached(true);
  FWorkLoad = workLoad;
  FCountBytes = 0;
  FStartTime = platform::Now();
  FDuration = 0;
  struct Finish {
    TCodec& c;
    // A destructor sets the duration, so it is recorded even when f raises.
    ~Finish() { c.FDuration = platform::Now() - c.FStartTime; }
  } finish{*this};
  return f(*FCodecObj);
}

namespace {
// The size feeds the work load alone; an unreadable file gives 0 here and the error comes from
// opening it later.
int64_t FileSizeOrZero(const String& name) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(platform::Utf16ToUtf8(name), ec);
  return ec ? 0 : int64_t(n);
}
}  // namespace

AnsiString TCodec::EncryptString(const String& plainText) {
  // Counted in bytes, two for each UTF-16 unit.
  return Timed(int64_t(plainText.size()) * 2, [&](TSimpleCodec& e) { return e.EncryptString(plainText); });
}

String TCodec::DecryptString(const AnsiString& cipherText) {
  // The load is the length of the Base64 text, not of the bytes decoded from it.
  return Timed(int64_t(cipherText.size()), [&](TSimpleCodec& e) { return e.DecryptString(cipherText); });
}

AnsiString TCodec::EncryptAnsiString(const AnsiString& plainText) {
  return Timed(int64_t(plainText.size()), [&](TSimpleCodec& e) { return e.EncryptAnsiString(plainText); });
}

AnsiString TCodec::DecryptAnsiString(const AnsiString& cipherText) {
  return Timed(int64_t(cipherText.size()), [&](TSimpleCodec& e) { return e.DecryptAnsiString(cipherText); });
}

void TCodec::EncryptStream(TStream& plainText, TStream& cipherText) {
  Timed(plainText.GetSize(), [&](TSimpleCodec& e) { e.EncryptStream(plainText, cipherText); });
}

void TCodec::DecryptStream(TStream& cipherText, TStream& plainText) {
  Timed(cipherText.GetSize(), [&](TSimpleCodec& e) { e.DecryptStream(cipherText, plainText); });
}

void TCodec::EncryptFile(const String& plainTextFileName, const String& cipherTextFileName) {
  Timed(FileSizeOrZero(plainTextFileName),
        [&](TSimpleCodec& e) { e.EncryptFile(plainTextFileName, cipherTextFileName); });
}

void TCodec::DecryptFile(const String& plainTextFileName, const String& cipherTextFileName) {
  Timed(FileSizeOrZero(cipherTextFileName),
        [&](TSimpleCodec& e) { e.DecryptFile(plainTextFileName, cipherTextFileName); });
}

// The memory forms time the span from Begin to End; the work load grows with every piece handed in.
void TCodec::Begin_EncryptMemory(TByteSink& cipherText) {
  Timed(0, [&](TSimpleCodec& e) { e.Begin_EncryptMemory(cipherText); });
}

void TCodec::EncryptMemory(const Byte* plain, size_t count) {
  SetIntfCached(true);
  FCodecObj->EncryptMemory(plain, count);
  // Added after the call, so a piece that raises is not counted.
  FWorkLoad += int64_t(count);
}

void TCodec::End_EncryptMemory() {
  SetIntfCached(true);
  FCodecObj->End_EncryptMemory();
  // Replaces the duration Timed recorded for Begin alone; FStartTime still dates from Begin.
  FDuration = platform::Now() - FStartTime;
}

void TCodec::Begin_DecryptMemory(TByteSink& plainText) {
  Timed(0, [&](TSimpleCodec& e) { e.Begin_DecryptMemory(plainText); });
}

void TCodec::DecryptMemory(const Byte* cipher, size_t count) {
  SetIntfCached(true);
  FCodecObj->DecryptMemory(cipher, count);
  FWorkLoad += int64_t(count);
}

void TCodec::End_DecryptMemory() {
  SetIntfCached(true);
  FCodecObj->End_DecryptMemory();
  FDuration = platform::Now() - FStartTime;
}

void TCodec::Reset() {
  SetIntfCached(true);
  FCodecObj->Reset();
  FCountBytes = 0;
  FWorkLoad = 0;
}

// The stored passwords are not touched, so the next call that looks up the algorithms keys the
// codec from them again.
void TCodec::Burn() {
  FCodecObj->Burn(true);
  SetIntfCached(false);
}

void TCodec::InitFromKey(std::unique_ptr<TSymetricKey> key) {
  // The look-up has to come first: done later, it would replace the algorithms and burn the key
  // just given.
  SetIntfCached(true);
  FCodecObj->InitFromKey(std::move(key));
}

void TCodec::InitFromStream(TStream& store) {
  SetIntfCached(true);
  FCodecObj->InitFromStream(store);
}

void TCodec::SaveKeyToStream(TStream& store) {
  SetIntfCached(true);
  FCodecObj->SaveKeyToStream(store);
}

void TCodec::InitFromGeneratedAsymetricKeyPair() {
  SetIntfCached(true);
  FCodecObj->InitFromGeneratedAsymetricKeyPair();
}

void TCodec::SetAsymetricKeySizeInBits(int value) {
  if (value == FCodecObj->AsymetricKeySizeInBits()) return;
  FCodecObj->SetAsymetricKeySizeInBits(value);
  // The inner codec has dropped its idle key by now; clearing the cache makes the next use look up
  // the algorithms and apply the password again.
  SetIntfCached(false);
}

bool TCodec::isAsymetric() {
  SetIntfCached(true);
  return FCodecObj->isAsymetric();
}

// FDuration is in days, hence the factor 86400. 10485760 bytes in 2 seconds give 5120, in KiB per
// second.
int64_t TCodec::Speed() const {
  const double seconds = FDuration * 86400.0;
  // Written as a negated test so that NaN also gives -1, along with zero and negative durations.
  if (!(seconds > 0)) return -1;
  return std::llround(double(FWorkLoad) / seconds / 1024.0);
}

}  // namespace brv
