/*
 * Checks the codec from the outside: its memory, stream, file and string forms against one another
 * and against OpenSSL, then its error messages, saved keys, options and speed figure, and lastly
 * the SHA-1 hashing of streams and files. The memory form supplies the reference bytes for the
 * other forms. Enciphering draws a nonce from the shared TRandomStream::Instance(), so a test that
 * compares cipher texts seeds it with the same value before each enciphering; plain round trips
 * need no seed. The Codec bundle ties a library to a component, whose engine is also driven
 * directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "crypto/TestPeer_test.h"
#include "crypto/uCph_AES.h"
#include "crypto/uCph_Codec.h"
#include "crypto/uCph_Random.h"
#include "crypto/uCph_SHA1.h"
#include "crypto/uCph_StreamUtils.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace brv {
namespace {

using platform::TMemoryStream;
using platform::TStream;

constexpr uint64_t kNonce = 0x1122334455667788ull;
// The bytes of kNonce with the lowest one first, as they stand at the head of a cipher text made
// after seeding with kNonce. The two constants must be changed together.
const Bytes kNonceBytes = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

// The sizes lie around the 1024-byte piece: nothing, one byte, one short of a piece, a whole
// piece, one byte over, and 5000, which is four pieces and 904 bytes.
const size_t kSizes[] = {0, 1, 1023, 1024, 1025, 5000};
// AES works on 16-byte blocks, Blowfish and 3DES on 8-byte blocks, so the sizes above are tried
// with both block lengths.
const char16_t* const kCiphers[] = {u"native.AES-128", u"native.Blowfish", u"native.3DES.2"};

// Byte i is (i * 7 + 3 + seed * 31) modulo 256: seed 0 begins 3, 10, 17 and seed 5 begins 158,
// 165. Since 7 is odd, the pattern repeats only after 256 bytes.
Bytes Pattern(size_t n, unsigned seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = Byte(i * 7 + 3 + seed * 31);
  return b;
}

// Brings different byte containers to one type, so that both sides of an EXPECT_EQ can be
// compared.
template <class C>
Bytes ToBytes(const C& c) {
  return Bytes(c.begin(), c.end());
}

// Turns the outcome of f into a text to compare. A call that raises nothing gives "no error",
// which then fails the comparison visibly; an exception of another family is not caught and fails
// the test itself.
String Msg(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::Exception& e) {
    return e.Message();
  }
  return u"no error";
}

// A library and a codec over "native.StreamToBlock" and "native.CBC"; the library outlives the codec.
struct Codec {
  // Members are destroyed in reverse order, so lib has to be declared before codec: the codec
  // holds only a plain pointer to it.
  TCryptographicLibrary lib;
  TCodec codec;
  explicit Codec(const String& cipher, const String& password = u"password") {
    codec.SetCryptoLibrary(&lib);
    codec.SetStreamCipherId(u"native.StreamToBlock");
    codec.SetChainModeId(u"native.CBC");
    codec.SetBlockCipherId(cipher);
    // The password comes last because storing it looks the algorithms up and makes the key, which
    // needs the library and the three ProgIds. With an empty password no key is made and the mode
    // stays cmUnitialized.
    codec.SetPassword(password);
  }
  // The engine does not look algorithms up by itself; it can be used directly here because the
  // constructor has already stored the password.
  TSimpleCodec& e() { return codec.Engine(); }
};

// A private folder for the files of one test, removed afterwards.
struct TempFolder {
  std::string path;
  TempFolder() {
    std::string tmpl = platform::TempDirectory() + "/brv-codec-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of tmpl,
    // which afterwards holds the real folder name.
    path = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    // The form with an error code reports file system errors instead of throwing them, as an
    // exception leaving a destructor would end the program.
    std::filesystem::remove_all(path, ec);
  }
  String Name(const char* name) const { return platform::Utf8ToUtf16(path + "/" + name); }
};

void WriteFile(const String& name, const Bytes& data) {
  std::ofstream f(platform::Utf16ToUtf8(name), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A file that cannot be opened reads as empty, just like a file of length 0. The check for a file
// that must not exist therefore asks the file system instead.
Bytes ReadFile(const String& name) {
  std::ifstream f(platform::Utf16ToUtf8(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Gives only the permission bits, or 0 when the file cannot be examined, which differs from the
// modes expected below.
unsigned FileMode(const String& name) {
  struct stat st;
  return ::stat(platform::Utf16ToUtf8(name).c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

// The memory form: Begin, one EncryptMemory / DecryptMemory over everything, End.
Bytes MemoryForm(TSimpleCodec& e, const Bytes& in, bool encrypt) {
  TMemorySink sink;
  if (encrypt) {
    e.Begin_EncryptMemory(sink);
    if (!in.empty()) e.EncryptMemory(in.data(), in.size());
    e.End_EncryptMemory();
  } else {
    e.Begin_DecryptMemory(sink);
    if (!in.empty()) e.DecryptMemory(in.data(), in.size());
    e.End_DecryptMemory();
  }
  return ToBytes(sink.Data());
}

// A memory stream that records the size of every read asked of it.
class RecordingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int32_t Read(void* buffer, int32_t count) override {
    // Records the size asked for, not the size delivered, so the final read that finds no more
    // bytes is listed too.
    asked.push_back(count);
    return TMemoryStream::Read(buffer, count);
  }
  std::vector<int32_t> asked;
};

// A stream that takes no bytes.
class FullStream : public TMemoryStream {
 public:
  // Taking 0 bytes without raising anything leaves it to the caller to notice the short write; the
  // test expects that to surface as EStreamError.
  int32_t Write(const void*, int32_t) override { return 0; }
};

// One codec serves all sizes of a cipher, so each operation also shows that the one before left
// nothing behind in the engine.
TEST(CodecStreams, StreamFileAndStringFormsEqualTheMemoryForm) {
  TempFolder dir;
  for (const char16_t* cipher : kCiphers) {
    Codec c(cipher);
    for (size_t n : kSizes) {
      SCOPED_TRACE(platform::Utf16ToUtf8(cipher) + " " + std::to_string(n));
      const Bytes plain = Pattern(n);
      // The nonce becomes part of the cipher text, so this seed is repeated before every form that
      // is compared with expected.
      TRandomStream::Instance().Seed(kNonce);
      const Bytes expected = MemoryForm(c.e(), plain, true);
      // A message grows by the 8 nonce bytes and gets no padding: 1025 bytes become 1033. An empty
      // message gives no output at all, not even the nonce.
      ASSERT_EQ(expected.size(), n == 0 ? 0 : n + 8);

      // Stream form: the input is read from position 0 wherever it stands; the output is written at
      // its position.
      TMemoryStream in(SecureBytes(plain.begin(), plain.end()));
      // With the position at the end, a form that read on from there would find no input and write
      // nothing.
      in.Seek(0, platform::soEnd);
      TMemoryStream out;
      out.WriteBuffer("hdr", 3);
      TRandomStream::Instance().Seed(kNonce);
      c.codec.EncryptStream(in, out);
      Bytes withHeader = {'h', 'd', 'r'};
      withHeader.insert(withHeader.end(), expected.begin(), expected.end());
      EXPECT_EQ(ToBytes(out.Data()), withHeader);

      // File form.
      const String plainFile = dir.Name("plain"), cipherFile = dir.Name("cipher"), backFile = dir.Name("back");
      WriteFile(plainFile, plain);
      TRandomStream::Instance().Seed(kNonce);
      c.codec.EncryptFile(plainFile, cipherFile);
      EXPECT_EQ(ReadFile(cipherFile), expected);

      // String form over the same bytes.
      TRandomStream::Instance().Seed(kNonce);
      // The string form gives base64, so it is decoded first and the raw cipher bytes are
      // compared.
      EXPECT_EQ(ToBytes(Base64_to_Stream(c.codec.EncryptAnsiString(AnsiString(plain.begin(), plain.end())))), expected);

      // Deciphering: every form gives the plain bytes back.
      c.codec.DecryptFile(backFile, cipherFile);
      // DecryptFile takes the plain file first and the cipher file second, the same order as
      // EncryptFile, so its output is the first name.
      EXPECT_EQ(ReadFile(backFile), plain);
      TMemoryStream cipherIn(SecureBytes(expected.begin(), expected.end())), plainOut;
      c.codec.DecryptStream(cipherIn, plainOut);
      EXPECT_EQ(ToBytes(plainOut.Data()), plain);
      EXPECT_EQ(MemoryForm(c.e(), expected, false), plain);
      EXPECT_EQ(c.e().Mode(), TCodecMode::cmIdle);
    }
  }
}

TEST(CodecStreams, AesFileFormEqualsOpenSsl) {
  // An 8-character password is its own 16-byte AES key; the IV is the nonce and 8 zero bytes.
  const String password = u"pass1234";
  Bytes key;
  // Each UTF-16 code unit gives its low byte and then its high byte: "p" becomes 0x70, 0x00, and 8
  // characters make 16 bytes.
  for (char16_t ch : password) key.insert(key.end(), {Byte(ch), Byte(ch >> 8)});
  Bytes iv = kNonceBytes;
  iv.resize(16, 0);
  TempFolder dir;
  Codec c(u"native.AES-128", password);
  const struct {
    size_t n;
    const EVP_CIPHER* peer;
  } cases[] = {{1, EVP_aes_128_cfb8()}, {15, EVP_aes_128_cfb8()}, {1024, EVP_aes_128_cbc()}, {4096, EVP_aes_128_cbc()}};
  for (const auto& k : cases) {
    const Bytes plain = Pattern(k.n, 5);
    WriteFile(dir.Name("p"), plain);
    TRandomStream::Instance().Seed(kNonce);
    c.codec.EncryptFile(dir.Name("p"), dir.Name("c"));
    // The file begins with the 8 nonce bytes in the clear and the enciphered body follows, so 15
    // plain bytes give a file of 23.
    Bytes expected = kNonceBytes;
    const Bytes body = test::PeerMessage(k.peer, key, iv, plain);
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(ReadFile(dir.Name("c")), expected) << k.n;
  }
}

// The piece size is the input size held between 1 and 1024. Reading stops at the first read that
// gives fewer bytes than asked, so 100 bytes need a second, empty read, while 5000 bytes end with
// the fifth read, which gives 904. An empty read causes no progress call of its own; the end of
// the message adds one that repeats the total.
TEST(CodecStreams, ReadsInPiecesOfTheInputSizeAndReportsProgressAfterEach) {
  const struct {
    size_t n;
    std::vector<int32_t> reads;
    std::vector<int64_t> progress;  // the last one comes from the end of the message
  } cases[] = {{0, {1}, {0}},
               {1, {1, 1}, {1, 1}},
               {100, {100, 100}, {100, 100}},
               {1024, {1024, 1024}, {1024, 1024}},
               {5000, {1024, 1024, 1024, 1024, 1024}, {1024, 2048, 3072, 4096, 5000, 5000}}};
  Codec c(u"native.Blowfish");
  for (const auto& k : cases) {
    std::vector<int64_t> seen;
    // The callback refers to seen, which lives for one turn of the loop, so it has to be replaced
    // before the next operation runs.
    c.codec.OnProgress = [&](TCodec& sender, int64_t count) {
      EXPECT_EQ(&sender, &c.codec);
      seen.push_back(count);
      return true;
    };
    const Bytes plain = Pattern(k.n);
    RecordingStream in(SecureBytes(plain.begin(), plain.end()));
    TMemoryStream out;
    c.codec.EncryptStream(in, out);
    EXPECT_EQ(in.asked, k.reads) << k.n;
    EXPECT_EQ(seen, k.progress) << k.n;
    EXPECT_EQ(c.codec.CountBytes(), int64_t(k.n));
    EXPECT_EQ(c.codec.WorkLoad(), int64_t(k.n));
  }
}

TEST(CodecStreams, AbortStopsAfterTheCurrentPiece) {
  for (bool encrypt : {true, false}) {
    Codec c(u"native.AES-128");
    const Bytes plain = Pattern(5000);
    TRandomStream::Instance().Seed(kNonce);
    const Bytes full = MemoryForm(c.e(), plain, true);
    const Bytes& input = encrypt ? plain : full;
    int calls = 0;
    // The first call answers true and the second false, so exactly two pieces of 1024 bytes are
    // read.
    c.codec.OnProgress = [&](TCodec&, int64_t) { return ++calls < 2; };
    RecordingStream in(SecureBytes(input.begin(), input.end()));
    TMemoryStream out;
    TRandomStream::Instance().Seed(kNonce);
    if (encrypt)
      c.codec.EncryptStream(in, out);
    else
      c.codec.DecryptStream(in, out);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(in.asked.size(), 2u);
    EXPECT_EQ(in.GetPosition(), 2048);
    EXPECT_TRUE(c.e().GetAborted());
    EXPECT_EQ(c.e().Mode(), TCodecMode::cmIdle);
    // The end of the message is not written: the last block read is still held back.
    if (encrypt) {
      // Of the 2048 bytes read, the last 16-byte block is held back, so 8 nonce bytes and 2032
      // cipher bytes are out, 2040 in all.
      EXPECT_EQ(ToBytes(out.Data()), Bytes(full.begin(), full.begin() + 8 + 2048 - 16));
    } else {
      // The first 8 of the 2048 bytes are the nonce. The other 2040 hold 127 whole blocks and 8
      // bytes over; with the last whole block held back, 126 blocks or 2016 plain bytes are out.
      const size_t payloadBlocks = (2048 - 8) / 16;
      EXPECT_EQ(ToBytes(out.Data()), Bytes(plain.begin(), plain.begin() + (payloadBlocks - 1) * 16));
    }
    // The next operation runs whole again.
    c.codec.OnProgress = nullptr;
    // The callback had to be removed first: its counter already stands at 2, so it would answer
    // false after the first piece.
    TMemoryStream again(SecureBytes(plain.begin(), plain.end())), out2;
    TRandomStream::Instance().Seed(kNonce);
    c.codec.EncryptStream(again, out2);
    EXPECT_EQ(ToBytes(out2.Data()), full);
  }
}

TEST(CodecStreams, AStreamErrorDropsTheOperation) {
  Codec c(u"native.AES-128");
  const Bytes plain = Pattern(3000);
  TMemoryStream in(SecureBytes(plain.begin(), plain.end()));
  FullStream full;
  EXPECT_THROW(c.codec.EncryptStream(in, full), platform::EStreamError);
  EXPECT_EQ(c.e().Mode(), TCodecMode::cmIdle);
  TMemoryStream out;
  // The same input stream needs no rewinding, because the stream form starts at position 0 by
  // itself. The 3008 bytes are the 3000 of the input and the nonce.
  c.codec.EncryptStream(in, out);
  EXPECT_EQ(out.GetSize(), 3008);
}

TEST(CodecFiles, NamesAndOpeningRules) {
  TempFolder dir;
  Codec c(u"native.Blowfish");
  const String plainFile = dir.Name("plain"), cipherFile = dir.Name("cipher");
  const Bytes plain = Pattern(100);
  WriteFile(plainFile, plain);

  EXPECT_EQ(Msg([&] { c.codec.EncryptFile(u"", cipherFile); }),
            u"TSimpleCodec.EncryptFile - plaintext filename parameter was empty.");
  EXPECT_EQ(Msg([&] { c.codec.EncryptFile(plainFile, u""); }),
            u"TSimpleCodec.EncryptFile - ciphertext filename parameter was empty.");
  // With both names empty, the plain-text name is the one reported, so it is checked first.
  EXPECT_EQ(Msg([&] { c.codec.EncryptFile(u"", u""); }),
            u"TSimpleCodec.EncryptFile - plaintext filename parameter was empty.");
  // Deciphering has no check of its own: the empty name fails to open or to be created.
  EXPECT_EQ(Msg([&] { c.codec.DecryptFile(plainFile, u""); }).rfind(u"Cannot open file \"\". ", 0), 0u);
  c.codec.EncryptFile(plainFile, cipherFile);
  // Here the cipher file has to exist already, so that opening the input succeeds and the empty
  // output name is what fails. Only the start of the message is compared; the text after it is
  // left open.
  EXPECT_EQ(Msg([&] { c.codec.DecryptFile(u"", cipherFile); }).rfind(u"Cannot create file \"\". ", 0), 0u);
  EXPECT_THROW(c.codec.EncryptFile(dir.Name("missing"), cipherFile), platform::EFOpenError);

  // A new output file is private to the user; an existing one keeps its mode and is cut to the new
  // length.
  EXPECT_EQ(FileMode(cipherFile), 0600u);
  const String old = dir.Name("old");
  // The old content is far longer than the 108 bytes written over it, so a file that was not cut
  // would show a tail of 0xEE.
  WriteFile(old, Bytes(10000, 0xEE));
  // Sets a mode other than the 0600 of new files, independent of the umask, to tell a kept mode
  // from a newly assigned one.
  ASSERT_EQ(::chmod(platform::Utf16ToUtf8(old).c_str(), 0640), 0);
  TRandomStream::Instance().Seed(kNonce);
  c.codec.EncryptFile(plainFile, old);
  TRandomStream::Instance().Seed(kNonce);
  EXPECT_EQ(ReadFile(old), MemoryForm(c.e(), plain, true));
  EXPECT_EQ(FileMode(old), 0640u);

  // Enciphering a file onto itself (by name or through a second link) is refused before anything is
  // cut.
  const String link = dir.Name("link");
  // A hard link is another name for the same file, so comparing the names alone would not
  // recognise it as the input.
  ASSERT_EQ(::link(platform::Utf16ToUtf8(plainFile).c_str(), platform::Utf16ToUtf8(link).c_str()), 0);
  for (const String& target : {plainFile, link}) {
    EXPECT_EQ(Msg([&] { c.codec.EncryptFile(plainFile, target); }),
              u"Cannot open file \"" + target +
                  u"\". The process cannot access the file because it is being used by another process.");
    EXPECT_EQ(ReadFile(plainFile), plain);
  }
  // An output that is not a regular file is written without being cut.
  c.codec.EncryptFile(plainFile, u"/dev/null");

  // A codec that cannot begin neither creates nor cuts the output.
  Codec noPassword(u"native.Blowfish", u"");
  // Kept to show that the refused operations leave the existing file byte for byte as it was.
  const Bytes before = ReadFile(cipherFile);
  EXPECT_EQ(Msg([&] { noPassword.codec.EncryptFile(plainFile, cipherFile); }),
            u"TSimpleCodec.Begin_EncryptMemory - Wrong mode.");
  EXPECT_EQ(Msg([&] { noPassword.codec.DecryptFile(dir.Name("new"), cipherFile); }),
            u"TSimpleCodec.Begin_DecryptMemory - Wrong mode.");
  EXPECT_EQ(ReadFile(cipherFile), before);
  EXPECT_FALSE(std::filesystem::exists(platform::Utf16ToUtf8(dir.Name("new"))));
}

// The store holds 2 bytes before the key and 4 after it. Loading must start at the current
// position and stop exactly behind the key, so other data can share the stream.
TEST(CodecKeys, SavedKeysLoadIntoAnotherCodec) {
  for (const char16_t* cipher : kCiphers) {
    SCOPED_TRACE(platform::Utf16ToUtf8(cipher));
    Codec a(cipher, u"a password of some length");
    TMemoryStream store;
    store.WriteBuffer("xy", 2);
    a.codec.SaveKeyToStream(store);
    const int64_t keyEnd = store.GetPosition();
    store.WriteBuffer("tail", 4);

    Codec b(cipher, u"");
    EXPECT_EQ(b.e().Mode(), TCodecMode::cmUnitialized);
    store.SetPosition(2);
    b.codec.InitFromStream(store);
    EXPECT_EQ(store.GetPosition(), keyEnd);
    EXPECT_EQ(b.e().Mode(), TCodecMode::cmIdle);
    const String text = u"some text to carry across";
    EXPECT_EQ(b.codec.DecryptString(a.codec.EncryptString(text)), text);

    // A store that ends inside the key.
    TMemoryStream shortStore;
    const Byte twenty = 20;  // a Blowfish key length too
    shortStore.WriteBuffer(&twenty, 1);
    // Writing left the position at the end; without the rewind the load would fail for lack of any
    // byte rather than for a key cut short.
    shortStore.SetPosition(0);
    EXPECT_THROW(b.codec.InitFromStream(shortStore), platform::EStreamError);
  }
  Codec none(u"native.AES-128", u"");
  TMemoryStream store;
  EXPECT_EQ(Msg([&] { none.codec.SaveKeyToStream(store); }), u"TSimpleCodec.SaveKeyToStream - No key.");
  EXPECT_EQ(store.GetSize(), 0);
}

TEST(CodecKeys, AReadyKeyEnciphersAsThePasswordItCameFrom) {
  const String password = u"pass1234";  // its own 16-byte AES key
  Codec byPassword(u"native.AES-128", password), byKey(u"native.AES-128", u"");
  Bytes bytes;
  for (char16_t ch : password) bytes.insert(bytes.end(), {Byte(ch), Byte(ch >> 8)});
  byKey.codec.InitFromKey(TAES(128).GenerateKey(SecureBytes(bytes.begin(), bytes.end())));
  EXPECT_EQ(byKey.e().Mode(), TCodecMode::cmIdle);
  TRandomStream::Instance().Seed(kNonce);
  const AnsiString a = byPassword.codec.EncryptString(u"text");
  TRandomStream::Instance().Seed(kNonce);
  EXPECT_EQ(byKey.codec.EncryptString(u"text"), a);
  // Without a key the codec is idle but cannot encipher.
  byKey.codec.InitFromKey(nullptr);
  // The message differs from the "Wrong mode." of a codec with an empty password: a null key
  // leaves the mode idle, so the mode check passes and the missing key is found after it.
  EXPECT_EQ(Msg([&] { byKey.codec.EncryptString(u"x"); }), u"TSimpleCodec.Begin_EncryptMemory - Algorithms not set.");
}

TEST(CodecOptions, AdvancedOptionsAndAsymetricKeySize) {
  Codec c(u"native.AES-128");
  TSimpleCodec& e = c.e();
  const String busy = u"TSimpleCodec.Init - Cannot set Cipher whilst enc/decrypting.";
  const String notYet = u"TSimpleCodec.AdvancedOptions2 - Advanced options are not yet available.";
  EXPECT_EQ(e.AsymetricKeySizeInBits(), 1024);
  EXPECT_EQ(e.AdvancedOptions2(), TSymetricEncryptionOptionSet::Empty);

  for (auto set :
       {TSymetricEncryptionOptionSet::optUseGivenIV, TSymetricEncryptionOptionSet::optOpenSSL_CompatibilityMode})
    EXPECT_EQ(Msg([&] { c.codec.SetAdvancedOptions2(set); }), notYet);
  e.SetAdvancedOptions2(TSymetricEncryptionOptionSet::Empty);
  EXPECT_EQ(e.AdvancedOptions2(), TSymetricEncryptionOptionSet::Empty);
  EXPECT_EQ(e.Mode(), TCodecMode::cmIdle);  // a refused set changes nothing

  TMemorySink sink;
  for (bool encrypting : {true, false}) {
    if (encrypting)
      e.Begin_EncryptMemory(sink);
    else
      e.Begin_DecryptMemory(sink);
    // While an operation runs, the busy message takes precedence over the one about options not
    // being available.
    EXPECT_EQ(Msg([&] { e.SetAdvancedOptions2(TSymetricEncryptionOptionSet::optUseGivenIV); }), busy);
    EXPECT_EQ(Msg([&] { e.SetAsymetricKeySizeInBits(2048); }), busy);
    EXPECT_EQ(Msg([&] { c.codec.SetAsymetricKeySizeInBits(2048); }), busy);
    e.SetAsymetricKeySizeInBits(1024);  // the same value is no change
    EXPECT_EQ(e.AsymetricKeySizeInBits(), 1024);
    // Ends the operation, so that the next Begin and the size change after the loop find the
    // engine idle.
    e.Reset();
  }

  // A new size while idle burns the key.
  e.SetAsymetricKeySizeInBits(2048);
  EXPECT_EQ(e.AsymetricKeySizeInBits(), 2048);
  EXPECT_EQ(e.Mode(), TCodecMode::cmUnitialized);
  EXPECT_EQ(e.Key(), nullptr);
  // Through the component the key is made again from the stored password for the next operation.
  c.codec.SetAsymetricKeySizeInBits(4096);
  // The size has to differ from the 2048 set before, since an equal value counts as no change and
  // would burn nothing.
  EXPECT_EQ(c.codec.AsymetricKeySizeInBits(), 4096);
  EXPECT_EQ(c.codec.DecryptString(c.codec.EncryptString(u"again")), u"again");
}

TEST(CodecOptions, NoAsymetricEngine) {
  Codec c(u"native.AES-128");
  EXPECT_FALSE(c.codec.isAsymetric());
  EXPECT_EQ(c.e().Asymetric_Engine(), nullptr);
  EXPECT_EQ(Msg([&] { c.codec.InitFromGeneratedAsymetricKeyPair(); }),
            u"TSimpleCodec.InitFromGeneratedAsymetricKeyPair - Not an asymetric codec.");
  // Both streams are handed over although no engine exists; the size check afterwards shows that
  // nothing was written as a signature.
  TMemoryStream doc(SecureBytes{1, 2, 3}), sig;
  EXPECT_FALSE(c.e().Sign(doc, sig));
  EXPECT_FALSE(c.e().VerifySignature(doc, sig));
  EXPECT_EQ(sig.GetSize(), 0);
}

TEST(CodecSpeed, WorkLoadOverElapsedSeconds) {
  auto clock = std::make_shared<platform::FixedClock>(45000.0);
  auto previous = platform::SetClock(clock);
  // Puts the earlier clock back on every way out of the test, so that later tests do not run on
  // the fixed one.
  struct Restore {
    std::shared_ptr<platform::Clock> p;
    ~Restore() { platform::SetClock(p); }
  } restore{previous};

  Codec c(u"native.Blowfish");
  EXPECT_EQ(c.codec.Speed(), -1);
  const Bytes plain = Pattern(10240);
  TMemoryStream in(SecureBytes(plain.begin(), plain.end())), out;
  c.codec.EncryptStream(in, out);
  EXPECT_EQ(c.codec.Speed(), -1);  // no time elapsed
  // Two seconds pass during the operation: 10 KiB / 2 s.
  c.codec.OnProgress = [&](TCodec&, int64_t count) {
    // The clock counts in days, so 2.0 / 86400 is two seconds. The count is 1024 only after the
    // first of the ten pieces, so time advances once: 10240 bytes are 10 KiB, and over 2 s that
    // gives 5.
    if (count == 1024) clock->Advance(2.0 / 86400);
    return true;
  };
  c.codec.EncryptStream(in, out);
  EXPECT_EQ(c.codec.WorkLoad(), 10240);
  EXPECT_EQ(c.codec.Speed(), 5);
  c.codec.Reset();
  EXPECT_EQ(c.codec.WorkLoad(), 0);
  EXPECT_EQ(c.codec.CountBytes(), 0);
}

// SHA-1 digests computed with Python's hashlib over bytes (i * 7 + 3) mod 256.
TEST(SimpleHash, HashStreamAndHashFileEqualSha1) {
  const struct {
    size_t n;
    const char* sha1;
  } cases[] = {{0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},    {1, "9842926af7ca0a8cca12604f945414f07b01e13d"},
               {64, "bede92be29c3874e1b54ddc77988d606fc857a8e"},   {128, "a09133e6730ffe899efb70204cb5646cd5dc24ee"},
               {129, "808aea332ce367541d37adae7f94e59c5c1a934e"},  {130, "6e95f38fbdd38454ab4370ca87d628b526515950"},
               {258, "e0264a248c59a915308a95bba6f84f3112ed5ee6"},  {1000, "4231a8a50a10fa9758db8ec71fdef855b751048a"}};
  TempFolder dir;
  TSimpleHash hash(std::make_shared<TSHA1>());
  for (const auto& k : cases) {
    const Bytes data = Pattern(k.n);
    RecordingStream stream(SecureBytes(data.begin(), data.end()));
    stream.Seek(0, platform::soEnd);  // hashed from position 0 all the same
    hash.HashStream(stream);
    EXPECT_EQ(ToBytes(hash.HashOutputValue()), test::Hex(std::string_view(k.sha1))) << k.n;
    // The hash reads 129 bytes at a time until a read falls short, so exact multiples take one
    // extra empty read: 128 bytes need 1 read, 129 need 2, 258 need 3, and 1000 need 8, the last
    // giving 97.
    std::vector<int32_t> reads(k.n / 129 + 1, 129);
    EXPECT_EQ(stream.asked, reads) << k.n;
    WriteFile(dir.Name("h"), data);
    hash.HashFile(dir.Name("h"));
    EXPECT_EQ(ToBytes(hash.HashOutputValue()), test::Hex(std::string_view(k.sha1))) << k.n;
  }
  EXPECT_THROW(hash.HashFile(dir.Name("missing")), platform::EFOpenError);

  // An abort ends the reading and leaves no digest.
  int blocks = 0;
  // SHA-1 works on 64-byte blocks and the callback counts them: bytes 1 to 64 bring the answer
  // true, bytes 65 to 128 the answer false.
  hash.OnProgress = [&](int64_t) { return ++blocks < 2; };
  const Bytes big = Pattern(1000);
  RecordingStream stream(SecureBytes(big.begin(), big.end()));
  hash.HashStream(stream);
  EXPECT_TRUE(hash.IsUserAborted());
  EXPECT_TRUE(hash.HashOutputValue().empty());
  EXPECT_EQ(stream.asked.size(), 1u);  // the second block fills within the first 129-byte read
}

}  // namespace
}  // namespace brv
