/*
 * Turns database buffers into cipher text and back in place, and keeps the settings they are
 * turned with. A TVDBCryptoInfo passes through CodeBuffer or EncryptBuffers to the calling
 * thread's TKeyedCipher, which reuses its cipher if the parameters match and otherwise has
 * MakeKeyedCipher build one. The kept ciphers are also listed in one process-wide registry, so
 * that WipeKeptCiphers can clear those of other threads. Two locks guard this: the registry's,
 * then the one in each kept cipher, taken in that order wherever both are held. The control block
 * functions use the same path to test a password, and TVDBCryptoParamsEditor holds the parameters
 * between uses.
 */
#include "dbengine/core/cipher/VDBCrypto.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/cipher/VDBCSCipher.h"
#include "dbengine/core/cipher/VDBCSHash.h"
#include "platform/Bytes.h"
#include "platform/Deployment.h"
#include "platform/Random.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace vdb {

namespace {
// The 128 and 256 variants share a class, since the key length given to Init tells them apart.
// craNone would also end in the default branch, so callers return before keying when the algorithm
// is craNone.
std::unique_ptr<TCSCipher> MakeCipher(uint8_t algorithm) {
  switch (algorithm) {
    case craRijndael_128:
    case craRijndael_256: return std::make_unique<TCipher_Rijndael>();
    case craBlowfish: return std::make_unique<TCipher_Blowfish>();
    case craTwofish_128:
    case craTwofish_256: return std::make_unique<TCipher_Twofish>();
    case craSquare: return std::make_unique<TCipher_Square>();
    case craDES_Single_8: return std::make_unique<TCipher_1DES>();
    case craDES_Double_8: return std::make_unique<TCipher_2DES>();
    case craDES_Double_16: return std::make_unique<TCipher_2DDES>();
    case craDES_Triple_8: return std::make_unique<TCipher_3DES>();
    case craDES_Triple_16: return std::make_unique<TCipher_3DDES>();
    case craDES_Triple_24: return std::make_unique<TCipher_3TDES>();
    default: throw EVDBException(10027, GetVDBMessage(64228), {static_cast<int>(algorithm)});
  }
}

// The stored mode number is the index into the table, so the order of the entries is part of the
// file format: 1 gives cmCBCx, 5 gives cmECBx, and both 7 and 8 give cmOFB8.
TCipherMode ChainingMode(uint8_t mode) {
  static const TCipherMode kModes[9] = {TCipherMode::cmCTSx, TCipherMode::cmCBCx, TCipherMode::cmCFBx,
                                        TCipherMode::cmOFBx, TCipherMode::cmCFSx, TCipherMode::cmECBx,
                                        TCipherMode::cmCFB8, TCipherMode::cmOFB8,
                                        TCipherMode::cmOFB8};  // acmCFS8 is OFB8 in both directions
  // Must come before the lookup, as the table ends at index 8; mode 9 raises 10028.
  if (mode > 8) throw EVDBException(10028, GetVDBMessage(64227), {static_cast<int>(mode)});
  return kModes[mode];
}

// The number of IV bytes that really count: 0 when the IV is switched off, whatever InitVectorSize
// says, and at most 32, so a size of 40 gives 32. Keying, storing and comparing all use this
// value, so they agree on which bytes matter.
int32_t InitVectorBytes(const TVDBCryptoInfo& info) {
  return info.UseInitVector ? std::min<int32_t>(info.InitVectorSize, MaxInitVectorSize) : 0;
}

// The limit keeps reads inside Key and copies inside FKey: a KeySize of 60 counts as 56.
int32_t KeyBytes(const TVDBCryptoInfo& info) { return std::min<int32_t>(info.KeyInfo.KeySize, MaxCryptoKeySize); }

// Builds a cipher ready for its first buffer. A password that is not empty wins over the raw key,
// which is then not looked at.
std::unique_ptr<TCSCipher> MakeKeyedCipher(const TVDBCryptoInfo& info) {
  auto cipher = MakeCipher(info.CryptoAlgorithm);
  cipher->SetMode(ChainingMode(info.CryptoMode));
  const int32_t ivSize = InitVectorBytes(info);
  if (!info.Password.empty()) {
    // The digest is the key, so its length sets the key length: RIPEMD-128 gives 16 bytes for the
    // two 128-bit algorithms, RIPEMD-256 gives 32 bytes for the others. Changing this choice would
    // make existing databases unreadable.
    const bool md128 = info.CryptoAlgorithm == craRijndael_128 || info.CryptoAlgorithm == craTwofish_128;
    AnsiString digest = md128 ? TCSHash::CalcBinary<THash_RipeMD128>(info.Password)
                              : TCSHash::CalcBinary<THash_RipeMD256>(info.Password);
    cipher->Init(digest.data(), static_cast<int32_t>(digest.size()), info.InitVector.data(), ivSize, 0xFF);
    // The digest is as good as the password for decrypting, so it is cleared once Init has taken
    // it.
    WipeBinary(digest);
  } else {
    cipher->Init(info.KeyInfo.Key.data(), KeyBytes(info), info.InitVector.data(), ivSize, 0xFF);
  }
  return cipher;
}

class TKeyedCipher;

// Every thread's kept cipher, for WipeKeptCiphers. Never destroyed: threads may end after exit began.
struct TKeptCiphers {
  std::mutex Sync;
  std::vector<TKeyedCipher*> Items;
};
TKeptCiphers& KeptCiphers() {
  static auto* kept = new TKeptCiphers;
  return *kept;
}

// The cipher last keyed on this thread, with the parameters it was keyed from. Pages of one database
// come one after another, and keying (hashing the password, expanding the key) costs about as much
// as turning a page; a buffer whose parameters match starts from the same IV on the kept cipher
// instead. Every copy of key material is wiped when the parameters change, when the thread ends and
// by WipeKeptCiphers. Use holds Sync, which only WipeKeptCiphers contends for.
class TKeyedCipher {
 public:
  // Runs at the thread's first call of KeyedCipher and takes the registry lock, so it must not run
  // while a kept cipher's Sync is held.
  TKeyedCipher() {
    TKeptCiphers& kept = KeptCiphers();
    std::lock_guard<std::mutex> guard(kept.Sync);
    kept.Items.push_back(this);
  }
  // Leaves the registry first and wipes afterwards. Once the entry is gone WipeKeptCiphers can't
  // reach this object, so Drop needs no Sync here; the other order would leave a pointer to a
  // dying object in the list.
  ~TKeyedCipher() {
    {
      TKeptCiphers& kept = KeptCiphers();
      std::lock_guard<std::mutex> guard(kept.Sync);
      kept.Items.erase(std::find(kept.Items.begin(), kept.Items.end(), this));
    }
    Drop();
  }
  TKeyedCipher(const TKeyedCipher&) = delete;
  TKeyedCipher& operator=(const TKeyedCipher&) = delete;

  // Held by the caller from before For until the buffer is turned, because For returns a reference
  // to a cipher that Drop would destroy.
  std::mutex Sync;

  // Returns a cipher that stands at the IV and is keyed from info. The caller holds Sync.
  TCSCipher& For(const TVDBCryptoInfo& info) {
    if (FCipher && Matches(info)) {
      // The reset is done before reuse and not after each buffer, so a buffer that ended in an
      // exception can't affect the next one.
      FCipher->Done();
      return *FCipher;
    }
    // Dropping before building means that if MakeKeyedCipher throws, FCipher stays null and the
    // next call keys afresh instead of matching stale parameters.
    Drop();
    FCipher = MakeKeyedCipher(info);
    FAlgorithm = info.CryptoAlgorithm;
    FMode = info.CryptoMode;
    FInitVectorSize = InitVectorBytes(info);
    std::memcpy(FInitVector.data(), info.InitVector.data(), static_cast<size_t>(FInitVectorSize));
    FPassword = info.Password;
    // The raw key is kept only when it was the key. With a password FKeySize stays 0 and FKey
    // stays wiped.
    if (FPassword.empty()) {
      FKeySize = KeyBytes(info);
      std::memcpy(FKey.data(), info.KeyInfo.Key.data(), static_cast<size_t>(FKeySize));
    }
    return *FCipher;
  }

  bool Keyed() const { return FCipher != nullptr; }

  // Clears the cipher and the parameters together, so a null FCipher makes For key again. It does
  // no locking of its own.
  void Drop() noexcept {
    FCipher.reset();
    WipeBinary(FPassword);
    WipeBuffer(FKey.data(), static_cast<int32_t>(FKey.size()));
    WipeBuffer(FInitVector.data(), static_cast<int32_t>(FInitVector.size()));
    FKeySize = FInitVectorSize = 0;
  }

 private:
  // Compares just what went into keying. IV bytes beyond the effective size don't count, so with
  // the IV switched off two infos with different InitVector contents still match.
  bool Matches(const TVDBCryptoInfo& info) const {
    if (info.CryptoAlgorithm != FAlgorithm || info.CryptoMode != FMode) return false;
    if (InitVectorBytes(info) != FInitVectorSize ||
        std::memcmp(info.InitVector.data(), FInitVector.data(), static_cast<size_t>(FInitVectorSize)) != 0)
      return false;
    if (info.Password != FPassword) return false;
    // With equal passwords the raw keys may differ, since MakeKeyedCipher ignored them.
    if (!FPassword.empty()) return true;
    return KeyBytes(info) == FKeySize &&
           std::memcmp(info.KeyInfo.Key.data(), FKey.data(), static_cast<size_t>(FKeySize)) == 0;
  }

  std::unique_ptr<TCSCipher> FCipher;
  uint8_t FAlgorithm = craNone;
  uint8_t FMode = acmCTS;
  int32_t FInitVectorSize = 0;
  std::array<uint8_t, MaxInitVectorSize> FInitVector{};
  AnsiString FPassword;
  int32_t FKeySize = 0;
  std::array<uint8_t, MaxCryptoKeySize> FKey{};
};

// The object is made at the first call on each thread and destroyed when that thread ends, so the
// reference must not be handed to another thread.
TKeyedCipher& KeyedCipher() {
  thread_local TKeyedCipher keyed;
  return keyed;
}

// The shared path of EncryptBuffer and DecryptBuffer. With craNone the buffer stays as it is and
// even a negative size passes without an error.
void CodeBuffer(const TVDBCryptoInfo& info, void* buffer, int32_t size, bool encrypt) {
  if (info.CryptoAlgorithm == craNone) return;
  // Set before anything can fail, so it also becomes true for a size of 0 or for parameters that
  // are then refused.
  CryptoInUse = true;
  // KeyedCipher comes before the lock because its first call on a thread takes the registry lock,
  // which must not be requested while Sync is held.
  TKeyedCipher& keyed = KeyedCipher();
  std::lock_guard<std::mutex> guard(keyed.Sync);
  TCSCipher& cipher = keyed.For(info);
  if (size < 0) throw platform::ERangeError("Negative buffer size");
  if (encrypt)
    cipher.Encode(buffer, buffer, size);
  else
    cipher.Decode(buffer, buffer, size);
}
}  // namespace

// Puts the fields at fixed offsets: 256 bytes of block, 4 of CRC, 3 single bytes and 5 reserved,
// 268 in all. ReadFrom must mirror any change here.
void TVDBCryptoHeader::WriteTo(uint8_t* out) const {
  std::memcpy(out, ControlBlock.Data.data(), 256);
  platform::PutLE32(out + 256, ControlBlockCRC);
  out[260] = CryptoAlgorithm;
  out[261] = CryptoMode;
  out[262] = CryptoAskPassword;
  std::memcpy(out + 263, Reserverd.data(), 5);
}

void TVDBCryptoHeader::ReadFrom(const uint8_t* in) {
  std::memcpy(ControlBlock.Data.data(), in, 256);
  ControlBlockCRC = platform::GetLE32(in + 256);
  CryptoAlgorithm = in[260];
  CryptoMode = in[261];
  CryptoAskPassword = in[262];
  std::memcpy(Reserverd.data(), in + 263, 5);
}

void EncryptBuffer(const TVDBCryptoInfo& cryptoInfo, void* buffer, int32_t size) {
  CodeBuffer(cryptoInfo, buffer, size, true);
}

void DecryptBuffer(const TVDBCryptoInfo& cryptoInfo, void* buffer, int32_t size) {
  CodeBuffer(cryptoInfo, buffer, size, false);
}

// Sync is held for the whole batch, so a wipe from another thread waits until all count buffers
// are done. A count of 0 or less returns before the size is checked.
void EncryptBuffers(const TVDBCryptoInfo& cryptoInfo, void* buffer, int32_t size, int32_t count) {
  if (cryptoInfo.CryptoAlgorithm == craNone || count <= 0) return;
  if (size < 0) throw platform::ERangeError("Negative buffer size");
  CryptoInUse = true;
  TKeyedCipher& keyed = KeyedCipher();
  std::lock_guard<std::mutex> guard(keyed.Sync);
  keyed.For(cryptoInfo).EncodeMessages(buffer, size, static_cast<size_t>(count));
}

// The registry lock is held throughout, so no thread can end and destroy its entry during the
// loop. Taking each Sync waits for the buffer that thread is turning; its next call keys again.
void WipeKeptCiphers() {
  TKeptCiphers& kept = KeptCiphers();
  std::lock_guard<std::mutex> guard(kept.Sync);
  for (TKeyedCipher* keyed : kept.Items) {
    std::lock_guard<std::mutex> use(keyed->Sync);
    keyed->Drop();
  }
}

// On a thread that has not used encryption yet, the call itself creates and registers an empty
// entry, then returns false.
bool ThisThreadKeepsCipher() {
  TKeyedCipher& keyed = KeyedCipher();
  std::lock_guard<std::mutex> guard(keyed.Sync);
  return keyed.Keyed();
}

// Fills the block with random bytes and encrypts it, so that a later check can recognise the right
// key without storing anything of the password. With craNone just the algorithm number is written.
void MakeCryptoControlBlock(const TVDBCryptoInfo& cryptoInfo, TVDBCryptoHeader& header) {
  header.CryptoAlgorithm = cryptoInfo.CryptoAlgorithm;
  if (cryptoInfo.CryptoAlgorithm == craNone) return;
  FillRandomBytes(header.ControlBlock.Data.data(), 256);
  // The CRC must be taken while the block is still plain, because CheckCryptoControlBlock compares
  // it with the CRC of the decrypted block.
  header.ControlBlockCRC = CalcBufferCRC32(0, header.ControlBlock.Data.data(), 256);
  header.CryptoMode = cryptoInfo.CryptoMode;
  EncryptBuffer(cryptoInfo, header.ControlBlock.Data.data(), 256);
  header.CryptoAskPassword = cryptoInfo.Password.empty() ? 0 : 1;
}

// Algorithm and mode come from cryptoInfo, not from the header, so the caller has to set them
// there before checking.
bool CheckCryptoControlBlock(const TVDBCryptoHeader& header, const TVDBCryptoInfo& cryptoInfo) {
  if (cryptoInfo.CryptoAlgorithm == craNone) return true;
  // Decryption works in place, so it runs on a copy and the header keeps its encrypted block. The
  // plain copy is wiped before returning.
  TVDBCryptoControlBlock copy = header.ControlBlock;
  DecryptBuffer(cryptoInfo, copy.Data.data(), 256);
  const bool ok = CalcBufferCRC32(0, copy.Data.data(), 256) == header.ControlBlockCRC;
  WipeBuffer(copy.Data.data(), 256);
  return ok;
}

// Keys, IVs and control blocks come straight from the operating system: a generator seeded from
// the clock would make raw keys guessable.
void FillRandomBytes(void* buffer, int32_t size) {
  // A null buffer or a size of 0 or less is a silent no-op, which lets the editor ask for keys and
  // IVs of size 0.
  if (buffer == nullptr || size <= 0) return;
  platform::SecureRandomBytes(buffer, static_cast<size_t>(size));
}

AnsiString MakeRandomString(int32_t length) {
  AnsiString s;
  if (length <= 0) return s;
  s.resize(static_cast<size_t>(length));
  for (auto& c : s) {
    const uint32_t r = static_cast<uint32_t>(platform::SharedRandom(2147483647)) ^ platform::GetTickCount();
    // The remainder 0..254 is moved up to 1..255, so no character is zero: r = 254 gives 255, and
    // r = 255 gives 1.
    c = static_cast<char>(r % 255 + 1);
  }
  return s;
}

uint32_t CalcBufferCRC32(uint32_t start, const void* buffer, int32_t size) {
  if (size < 0) throw platform::ERangeError("Range check error");
  return CalcCRC32(start, buffer, size);
}

// --- TVDBCryptoParamsEditor

TVDBCryptoParamsEditor::TVDBCryptoParamsEditor() {
  keyInfo_.KeySize = 56;
  // While this password is not empty it takes precedence over the raw key.
  password_ = platform::Utf16ToWin1252(platform::DeploymentSetting("vdb.default_password"));
}

// Wipes the full arrays and not just the bytes in use, since a shorter key set later leaves the
// tail of a longer one behind it.
TVDBCryptoParamsEditor::~TVDBCryptoParamsEditor() {
  WipeBuffer(keyInfo_.Key.data(), 56);
  keyInfo_.KeySize = 0;
  WipeBuffer(initVector_.data(), 32);
  WipeAnsiString(password_, false);
}

// The raw key counts only while the password is empty, so each method that changes the key calls
// this last. A rejected size or index throws earlier and leaves the password in place.
void TVDBCryptoParamsEditor::DropPassword() { WipeAnsiString(password_, false); }

void TVDBCryptoParamsEditor::SetPassword(const AnsiString& password) {
  WipeAnsiString(password_, false);
  password_ = password;
}

// A null key is accepted with size 0. Bytes beyond size keep their old values but don't count:
// after a 4-byte key KeySize is 4.
void TVDBCryptoParamsEditor::SetKey(const void* key, int32_t size) {
  if (size < 0 || size > 56 || (size > 0 && key == nullptr))
    throw EVDBException(10719, GetVDBMessage(64225), {size, 56});
  if (size > 0) std::memcpy(keyInfo_.Key.data(), key, static_cast<size_t>(size));
  keyInfo_.KeySize = static_cast<uint16_t>(size);
  DropPassword();
}

// Changes the length but not the bytes, so growing the key from 4 to 8 brings whatever stands in
// bytes 4 to 7 into use.
void TVDBCryptoParamsEditor::SetKeySize(int32_t size) {
  if (size < 0 || size > 56) throw EVDBException(10720, GetVDBMessage(64225), {size, 56});
  keyInfo_.KeySize = static_cast<uint16_t>(size);
  DropPassword();
}

void TVDBCryptoParamsEditor::MakeRandomKey(int32_t size) {
  if (size < 0 || size > 56) throw EVDBException(10723, GetVDBMessage(64225), {size, 56});
  keyInfo_.KeySize = static_cast<uint16_t>(size);
  FillRandomBytes(keyInfo_.Key.data(), size);
  DropPassword();
}

void TVDBCryptoParamsEditor::MakeRandomInitVector() { MakeRandomInitVector(32); }

// Also switches the IV on. The password stays, because an IV applies to password and raw keys
// alike.
void TVDBCryptoParamsEditor::MakeRandomInitVector(int32_t size) {
  if (size < 0 || size > 32) throw EVDBException(11984, GetVDBMessage(64077), {size, 32});
  FillRandomBytes(initVector_.data(), size);
  initVectorSize_ = static_cast<uint16_t>(size);
  useInitVector_ = true;
}

void TVDBCryptoParamsEditor::SetInitVector(const void* iv, int32_t size) {
  if (size < 0 || size > 32 || (size > 0 && iv == nullptr))
    throw EVDBException(11985, GetVDBMessage(64077), {size, 32});
  if (size > 0) std::memcpy(initVector_.data(), iv, static_cast<size_t>(size));
  initVectorSize_ = static_cast<uint16_t>(size);
  useInitVector_ = true;
}

uint8_t TVDBCryptoParamsEditor::GetKeyValue(int32_t index) const {
  // The limit is the current KeySize, not the capacity of 56: with a 4-byte key index 3 is valid
  // and index 4 throws.
  if (index < 0 || index >= keyInfo_.KeySize)
    throw EVDBException(10721, GetVDBMessage(64224), {index, static_cast<int>(keyInfo_.KeySize)});
  return keyInfo_.Key[static_cast<size_t>(index)];
}

void TVDBCryptoParamsEditor::SetKeyValue(int32_t index, uint8_t value) {
  if (index < 0 || index >= keyInfo_.KeySize)
    throw EVDBException(10722, GetVDBMessage(64224), {index, static_cast<int>(keyInfo_.KeySize)});
  keyInfo_.Key[static_cast<size_t>(index)] = value;
  DropPassword();
}

uint8_t TVDBCryptoParamsEditor::GetInitVectorValue(int32_t index) const {
  // Unlike the key, the IV can be read over all 32 bytes, whatever size is set.
  if (index < 0 || index >= 32) throw EVDBException(10717, GetVDBMessage(64077), {index, 32});
  return initVector_[static_cast<size_t>(index)];
}

void TVDBCryptoParamsEditor::SetInitVectorValue(int32_t index, uint8_t value) {
  if (index < 0 || index >= 32) throw EVDBException(10718, GetVDBMessage(64077), {index, 32});
  initVector_[static_cast<size_t>(index)] = value;
  // The size grows to cover the index and doesn't shrink: setting byte 31 makes it 32, and setting
  // byte 3 afterwards leaves it at 32.
  if (initVectorSize_ < index + 1) initVectorSize_ = static_cast<uint16_t>(index + 1);
  useInitVector_ = true;
}

void TVDBCryptoParamsEditor::GetCryptoParams(TVDBCryptoInfo& info) const {
  info.UseInitVector = useInitVector_;
  info.KeyInfo = keyInfo_;
  info.InitVector = initVector_;
  info.Password = password_;
  info.CryptoAlgorithm = algorithm_;
  info.CryptoMode = mode_;
}

void TVDBCryptoParamsEditor::SetCryptoParams(const TVDBCryptoInfo& info) {
  useInitVector_ = info.UseInitVector;
  keyInfo_ = info.KeyInfo;
  // The size is limited here because GetKeyValue and SetKeyValue use KeySize as their bound for
  // indexing Key.
  if (keyInfo_.KeySize > 56) keyInfo_.KeySize = 56;
  initVector_ = info.InitVector;
  // Wiped before the assignment, which by itself could leave the old characters in released
  // memory.
  WipeAnsiString(password_, false);
  password_ = info.Password;
  // Numbers outside the known range are ignored without an error and the earlier choice stays: 13
  // leaves the algorithm as it was. The mode is handled likewise.
  if (info.CryptoAlgorithm <= craDES_Triple_24) algorithm_ = info.CryptoAlgorithm;
  if (info.CryptoMode <= acmCFS8) mode_ = info.CryptoMode;
}

void TVDBCryptoParamsEditor::Assign(const TVDBCryptoParamsEditor* source) {
  // The test for self-assignment is needed because the next step wipes password_, which would then
  // be the source as well.
  if (source == nullptr || source == this) return;
  WipeAnsiString(password_, false);
  keyInfo_ = source->keyInfo_;
  initVector_ = source->initVector_;
  password_ = source->password_;
  algorithm_ = source->algorithm_;
  mode_ = source->mode_;
  useInitVector_ = source->useInitVector_;
}

}  // namespace vdb
