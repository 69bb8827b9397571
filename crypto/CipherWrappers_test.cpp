/*
 * Checks the string wrappers, the deployment values, the codec's modes and the library's registry
 * and chaining. The cipher tests seed the shared random stream so that the nonce is known, then
 * compare the output with blocks computed independently through the test peer or with the output
 * of a second codec. Failures are checked by their exact message texts, and reported lines are
 * caught by an ErrorLines object that lives as long as the test. The seed and the sinks are shared
 * state, so a seed has to be set directly before the call that uses it.
 */
#include <gtest/gtest.h>

#include <array>

#include "crypto/CipherWrappers.h"
#include "crypto/TestPeer_test.h"
#include "crypto/cvUtils.h"
#include "crypto/uCph_AES.h"
#include "crypto/uCph_Codec.h"
#include "crypto/uCph_Random.h"
#include "crypto/uCph_StreamUtils.h"
#include "foundation/ErrorHook.h"
#include "platform/Deployment.h"

namespace brv {
namespace {

// Written low byte first this is 01 02 up to 08, the same bytes FirstBlock starts its IV with, so
// the two must change together.
constexpr uint64_t kNonce = 0x0807060504030201ull;

// Collects error lines for the length of a test.
struct ErrorLines {
  std::vector<String> lines;
  ErrorLines() {
    // The sink keeps a pointer to this object, so the destructor has to clear it before lines goes
    // away. It clears all sinks, so two of these must not overlap.
    SetErrorSinks([this](const String& t) { lines.push_back(t); }, nullptr);
  }
  ~ErrorLines() { ClearErrorSinks(); }
};

Bytes Raw(const AnsiString& base64) {
  SecureBytes b = Base64_to_Stream(base64);
  return Bytes(b.begin(), b.end());
}

Bytes Utf16LE(const String& s) {
  Bytes b;
  for (char16_t c : s) {
    // Low byte first: U+0444 becomes 44 04.
    b.push_back(Byte(c));
    b.push_back(Byte(c >> 8));
  }
  return b;
}

Bytes Sha1(const Bytes& d) {
  Bytes r(20);
  SHA1(d.data(), d.size(), r.data());
  return r;
}

// The first cipher block of a whole-block message, built with OpenSSL: Enc(P_1 XOR IV).
Bytes FirstBlock(test::Peer peer, const Bytes& key, const Bytes& plain, size_t B) {
  Bytes iv = {1, 2, 3, 4, 5, 6, 7, 8};
  // A block of 8 uses the nonce alone as IV. A block of 16 uses the nonce followed by eight zero
  // bytes.
  iv.resize(B, 0);
  Bytes x(plain.begin(), plain.begin() + B);
  for (size_t i = 0; i < B; ++i) x[i] ^= iv[i];
  return test::PeerBlock(peer, key, x);
}

// The lengths lie on both sides of each limit. For AES-128 and 3DES.2 only 8 characters, exactly
// 16 bytes, serve as the key itself; 7 and 9 characters are hashed. Blowfish takes 1 to 28
// characters, 2 to 56 bytes, as they are, and hashes 29.
TEST(CipherWrappers, PasswordBecomesKeyByTheCipherRules) {
  struct Case {
    const char16_t* cipher;
    test::Peer peer;
    size_t B;
    size_t chars;
    bool ownBytes;  // the password's UTF-16LE bytes are the key, else the SHA-1 digest
  } cases[] = {{u"native.AES-128", test::Peer::AES, 16, 7, false},   {u"native.AES-128", test::Peer::AES, 16, 8, true},
               {u"native.AES-128", test::Peer::AES, 16, 9, false},   {u"native.3DES.2", test::Peer::TDES2, 8, 7, false},
               {u"native.3DES.2", test::Peer::TDES2, 8, 8, true},    {u"native.3DES.2", test::Peer::TDES2, 8, 9, false},
               {u"native.Blowfish", test::Peer::Blowfish, 8, 1, true}, {u"native.Blowfish", test::Peer::Blowfish, 8, 28, true},
               {u"native.Blowfish", test::Peer::Blowfish, 8, 29, false}};
  const String text = u"0123456789abcdef";  // 32 bytes: whole blocks for every cipher
  for (const auto& c : cases) {
    String password;
    // The fourth character becomes U+0444 instead of 'D', so a key made from the low bytes alone
    // would not match.
    for (size_t i = 0; i < c.chars; ++i) password.push_back(char16_t(u'A' + i % 26 + (i == 3 ? 0x400 : 0)));
    Bytes key = c.ownBytes ? Utf16LE(password) : Sha1(Utf16LE(password));
    // AES-128 and 3DES.2 use the first 16 bytes of the 20-byte digest, while Blowfish uses all 20.
    if (!c.ownBytes && c.peer != test::Peer::Blowfish) key.resize(16);
    TRandomStream::Instance().Seed(kNonce);
    Bytes out = Raw(EncryptWithCipher(text, password, c.cipher));
    // The 8 bytes beyond the text are the nonce, which stands in front; the first cipher block
    // therefore starts at offset 8.
    ASSERT_EQ(out.size(), 32u + 8);
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 8 + c.B), FirstBlock(c.peer, key, Utf16LE(text), c.B))
        << c.chars << " " << std::string(c.cipher, c.cipher + 10);
  }
}

// The raw size is 8 nonce bytes plus 2 per character, with no padding to whole blocks. For 13
// characters that is 8 + 26 = 34 bytes, which is 11 groups of three and one byte over, so 12 * 4 =
// 48 base64 characters ending in "==".
TEST(CipherWrappers, WorkedLayoutsOfTheTextForm) {
  struct Case {
    const char16_t* cipher;
    size_t chars, bytes, base64;
    const char* ending;
  } cases[] = {{u"native.Blowfish", 2, 12, 16, ""},   {u"native.AES-128", 3, 14, 20, "="},
               {u"native.Blowfish", 4, 16, 24, "=="}, {u"native.AES-128", 13, 34, 48, "=="},
               {u"native.3DES.2", 21, 50, 68, "="}};
  for (const auto& c : cases) {
    String text(c.chars, u'x');
    AnsiString t = EncryptWithCipher(text, u"pass", c.cipher);
    EXPECT_EQ(t.size(), c.base64);
    EXPECT_EQ(Raw(t).size(), c.bytes);
    std::string end = c.ending;
    // An empty ending would match any text in the comparison below, so this line checks that no
    // '=' is there in that case.
    EXPECT_EQ(t.substr(t.size() - 2).find_first_of('=') == std::string::npos, end.empty());
    EXPECT_EQ(t.compare(t.size() - end.size(), end.size(), end), 0);
    EXPECT_EQ(DecryptWithCipher(t, u"pass", c.cipher), text);
  }
  // An empty text gives an empty result, without even a nonce.
  EXPECT_EQ(EncryptWithCipher(u"", u"pass", u"native.AES-128"), "");
}

TEST(CipherWrappers, RoundTripsEveryNamedPair) {
  // In bytes these are twice as long, so 3 and 4 characters end just before and on an 8-byte
  // block, and 7, 8 and 9 lie around a 16-byte one.
  for (size_t n : {0, 1, 3, 4, 7, 8, 9, 17, 50}) {
    String text;
    // Every fifth character, from the first on, lies above U+3000, so losing a high byte would
    // show.
    for (size_t i = 0; i < n; ++i) text.push_back(char16_t(0x41 + i % 50 + (i % 5 == 0 ? 0x3000 : 0)));
    EXPECT_EQ(BlowfishDecrypt(BlowfishEncrypt(text, u"p"), u"p"), text);
    EXPECT_EQ(TripleDESDecrypt(TripleDESEncrypt(text, u"password"), u"password"), text);
    EXPECT_EQ(AESDecrypt(AESEncrypt(text, u"a longer password"), u"a longer password"), text);
    // Two encipherings differ (fresh nonces) and a wrong password gives text of the same length.
    if (n > 0) {
      EXPECT_NE(AESEncrypt(text, u"x"), AESEncrypt(text, u"x"));
      EXPECT_EQ(AESDecrypt(AESEncrypt(text, u"x"), u"y").size(), n);
    }
  }
}

TEST(CipherWrappers, FailuresRaiseOnEncipheringAndAreLoggedOnDeciphering) {
  ErrorLines log;
  // Gives the message of an ECipherError, or "no error" when nothing is raised; an exception of
  // another type escapes and fails the test.
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const ECipherError& e) {
      return e.Message();
    }
    return String(u"no error");
  };
  // Neither an empty password nor an unknown cipher id is refused when it is set. Both show only
  // when enciphering begins, hence the method named in the messages.
  EXPECT_EQ(message([] { EncryptWithCipher(u"t", u"", u"native.AES-128"); }),
            u"TSimpleCodec.Begin_EncryptMemory - Wrong mode.");
  EXPECT_EQ(message([] { EncryptWithCipher(u"t", u"p", u"native.Nothing"); }),
            u"TSimpleCodec.Begin_EncryptMemory - Algorithms not set.");
  EXPECT_TRUE(log.lines.empty());

  // Nothing to decipher is not a failure: the result is empty and no line is reported.
  EXPECT_EQ(DecryptWithCipher("", u"p", u"native.Blowfish"), u"");
  EXPECT_TRUE(log.lines.empty());
  AnsiString good = BlowfishEncrypt(u"text", u"p");
  EXPECT_EQ(DecryptWithCipher(good, u"", u"native.Blowfish"), u"");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], u"Error dec native.Blowfish Error: TSimpleCodec.Begin_DecryptMemory - Wrong mode.");
  // Characters outside the base64 alphabet are skipped: a cipher text broken over lines and
  // indented deciphers as the clean one; a text of nothing but such characters is empty.
  AnsiString wrapped;
  // Puts a line break and two blanks before the first character and before every fifth one after
  // it.
  for (size_t i = 0; i < good.size(); ++i) wrapped += (i % 5 == 0 ? "\r\n  " : "") + good.substr(i, 1);
  EXPECT_EQ(DecryptWithCipher(wrapped + "\n", u"p", u"native.Blowfish"), u"text");
  EXPECT_EQ(DecryptWithCipher("#*!~ \t\n", u"p", u"native.Blowfish"), u"");
  // Still only the line from the empty password above.
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(BuiltInKey, DeciphersTheDeploymentValues) {
  ErrorLines log;
  platform::SecureString key = GetBuiltInKey(platform::DeploymentSetting(kBuiltInKeySetting));
  ASSERT_FALSE(key.empty());
  struct Case {
    // The lengths are those of the plain values behind the deployment settings, so replacing those
    // values may mean changing this table.
    const char* name;
    size_t chars;
  } cases[] = {{"container.password_enciphered", 56}, {"config.key_enciphered", 23}, {"pdf.parameter_key_enciphered", 28}};
  for (const auto& c : cases) {
    String enciphered = platform::DeploymentSetting(c.name);
    platform::SecureString plain = DecipherWithBuiltInKey(enciphered);
    ASSERT_EQ(plain.size(), c.chars) << c.name;
    // This is the check that shows the key is right, since a wrong one gives text of the same
    // length. Testing for below 128 first keeps the argument of isalnum in its valid range.
    for (char16_t ch : plain) EXPECT_TRUE(ch < 128 && std::isalnum(ch)) << c.name;
    // Enciphered again under the built-in key, it deciphers to the same value.
    AnsiString again = BlowfishEncrypt(plain.str(), key.str());
    // Base64 is plain ASCII, so widening it character by character loses nothing.
    EXPECT_EQ(DecipherWithBuiltInKey(String(again.begin(), again.end())).str(), plain.str());
  }
  EXPECT_TRUE(DecipherWithBuiltInKey(u"").empty());
  EXPECT_TRUE(log.lines.empty());
  // A value of characters outside the base64 alphabet is skipped whole: empty, no error line.
  EXPECT_TRUE(DecipherWithBuiltInKey(u"****").empty());
  EXPECT_TRUE(log.lines.empty());
}

TEST(Codec, ModesAndCaching) {
  TCryptographicLibrary lib;
  TCodec codec;
  // The password may come before the algorithms: the key is made once both are there.
  codec.SetPassword(u"password");
  codec.SetCryptoLibrary(&lib);
  codec.SetStreamCipherId(u"native.StreamToBlock");
  codec.SetBlockCipherId(u"native.AES-128");
  // The odd capitals are deliberate: ids are looked up without regard to case.
  codec.SetChainModeId(u"NATIVE.cbc");
  TRandomStream::Instance().Seed(kNonce);
  AnsiString a = codec.EncryptString(u"same text");
  // Seeding again gives the second codec the same nonce. Equal outputs then show that the order in
  // which password and algorithms are set does not affect the key.
  TRandomStream::Instance().Seed(kNonce);
  EXPECT_EQ(EncryptWithCipher(u"same text", u"password", u"native.AES-128"), a);
  EXPECT_EQ(codec.Cipher(), u"[AES-128]");
  // Changing the block cipher drops the key; the next call makes it again from the stored password.
  codec.SetBlockCipherId(u"native.Blowfish");
  EXPECT_EQ(codec.DecryptString(codec.EncryptString(u"abc")), u"abc");

  TSimpleCodec& e = codec.Engine();
  EXPECT_EQ(e.Mode(), TCodecMode::cmIdle);
  TMemorySink sink;
  // From here until End_EncryptMemory the engine is busy, and the calls in between must be refused
  // without disturbing the running operation.
  e.Begin_EncryptMemory(sink);
  try {
    e.SetBlockCipher(nullptr);
    ADD_FAILURE();
  } catch (const ECipherError& x) {
    EXPECT_EQ(x.Message(), u"TSimpleCodec.Init - Cannot set Cipher whilst enc/decrypting.");
  }
  try {
    e.End_DecryptMemory();
    ADD_FAILURE();
  } catch (const ECipherError& x) {
    EXPECT_EQ(x.Message(), u"TSimpleCodec.End_DecryptMemory - Wrong mode.");
  }
  // Ending normally and returning to idle shows that the two refused calls left the mode as it
  // was.
  e.End_EncryptMemory();
  EXPECT_EQ(e.Mode(), TCodecMode::cmIdle);
  try {
    // Init refuses an empty password at once, unlike the codec's SetPassword, which lets it pass
    // until work begins.
    e.Init(u"");
    ADD_FAILURE();
  } catch (const ECipherError& x) {
    EXPECT_EQ(x.Message(), u"TSimpleCodec.Init - No password.");
  }
  // Burning drops the initialised state, so Reset has nothing to return to.
  e.Burn(true);
  try {
    e.Reset();
    ADD_FAILURE();
  } catch (const ECipherError& x) {
    EXPECT_EQ(x.Message(), u"TSimpleCodec.Init - Reset when not intialized.");
  }
}

TEST(CryptographicLibrary, EveryBlockCipherIsFoundUnderItsOwnProgId) {
  TCryptographicLibrary lib;
  const struct {
    const char16_t* progId;
    // KeySize is not the length of the key in use: 3DES.2 reports 80 bits but takes 16 key bytes,
    // and Blowfish reports 64 but accepts up to 56 bytes.
    int blockBits, keyBits;
  } cases[] = {{u"native.AES-128", 128, 128}, {u"native.AES-192", 128, 192}, {u"native.AES-256", 128, 256},
               {u"native.DES", 64, 56},       {u"native.3DES.2", 64, 80},    {u"native.3DES.1", 64, 112},
               {u"native.Blowfish", 64, 64}};
  std::vector<String> ids;
  for (const auto& c : cases) {
    // Collected in table order and compared with the library's list below, so the table must
    // follow the order of registration.
    ids.push_back(c.progId);
    auto cipher = lib.BlockCipherIntfc(c.progId);
    ASSERT_NE(cipher, nullptr) << std::string(c.progId, c.progId + 14);
    EXPECT_EQ(cipher->ProgId(), c.progId);
    EXPECT_EQ(cipher->BlockSize(), c.blockBits);
    EXPECT_EQ(cipher->KeySize(), c.keyBits);
  }
  EXPECT_EQ(lib.BlockCipherProgIds(), ids);  // registration order, none replaced by another
  EXPECT_EQ(lib.BlockCipherIntfc(u"native.AES-%d"), nullptr);
}

TEST(CryptographicLibrary, LookUpRegisterAndChain) {
  TCryptographicLibrary lib;
  EXPECT_NE(lib.BlockChainingModelIntfc(u"Native.CBC"), nullptr);
  EXPECT_EQ(lib.BlockCipherIntfc(u"native.Twofish"), nullptr);
  auto replacement = std::make_shared<TAES>(128);
  lib.RegisterBlockCipher(replacement);
  EXPECT_EQ(lib.BlockCipherIntfc(u"native.aes-128"), replacement);
  // AES-128 stood first in the list; registering another cipher under its id moves the id to the
  // end.
  EXPECT_EQ(lib.BlockCipherProgIds().back(), u"native.AES-128");

  TCryptographicLibrary parent, grandchild;
  lib.SetParentLibrary(&parent);
  parent.DeregisterBlockCipher(parent.BlockCipherIntfc(u"native.Blowfish"));
  EXPECT_NE(parent.BlockCipherIntfc(u"native.Blowfish"), nullptr);  // found in the child
  grandchild.SetParentLibrary(&lib);
  // One candidate is a direct child of parent and the other a child of that child, so the check
  // has to look through the whole chain.
  for (TCryptographicLibrary* bad : {&lib, &grandchild}) {
    try {
      parent.SetParentLibrary(bad);
      ADD_FAILURE();
    } catch (const ECipherError& e) {
      EXPECT_EQ(e.Message(), u"Circular TCryptographicLibrary chaining is prohibited.");
    }
  }
  // A refused call leaves the earlier parent, here none, in place.
  EXPECT_EQ(parent.ParentLibrary(), nullptr);
}

TEST(CryptographicLibrary, ChainsAtMostTenDeepAndChecksTheDepthBeforeACircle) {
  auto message = [](TCryptographicLibrary& child, TCryptographicLibrary* parent) {
    try {
      child.SetParentLibrary(parent);
    } catch (const ECipherError& e) {
      return e.Message();
    }
    return String(u"chained");
  };
  const String tooDeep = u"TCryptographicLibrarys cannot chain more than 10 deep.";
  std::array<TCryptographicLibrary, 12> libs;
  // Hangs each library under the one before it: libs[0] to libs[10] make eleven libraries joined
  // by ten links, the longest chain allowed. One more link, for libs[11], is refused.
  for (size_t i = 1; i <= 10; ++i) ASSERT_EQ(message(libs[i], &libs[i - 1]), u"chained") << i;
  EXPECT_EQ(message(libs[11], &libs[10]), tooDeep);
  EXPECT_EQ(libs[11].ParentLibrary(), nullptr);
  // Both too deep and circular: the depth is checked first.
  EXPECT_EQ(message(libs[0], &libs[10]), tooDeep);
  EXPECT_EQ(libs[0].ParentLibrary(), nullptr);
}

}  // namespace
}  // namespace brv
