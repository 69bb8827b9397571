/*
 * Checks the stream-to-block adapter by enciphering with it, comparing the bytes with a second
 * computation built on OpenSSL, and deciphering back; the last test covers the Base64 text form
 * instead. Cipher runs the adapter, Reference composes the expected bytes block by block, and the
 * tests feed both from the list in Cases. The two sides agree on the nonce only because Cipher
 * seeds the shared random stream with kNonce first, so any comparison with fixed bytes needs
 * fixNonce left on.
 */
#include <gtest/gtest.h>

#include "crypto/TestPeer_test.h"
#include "crypto/uCph_3DES.h"
#include "crypto/uCph_AES.h"
#include "crypto/uCph_AESNI.h"
#include "crypto/uCph_BlowFish.h"
#include "crypto/uCph_CBC.h"
#include "crypto/uCph_Random.h"
#include "crypto/uCph_StreamToBlock.h"
#include "crypto/uCph_StreamUtils.h"

namespace brv {
namespace {


using test::Peer;

// The same keyLen bytes go to the adapter as seed and to the OpenSSL peer as key, so the length
// has to suit both.
struct CipherCase {
  const char* name;
  std::shared_ptr<IBlockCipher> cipher;
  Peer peer;
  size_t keyLen;
};

// Tests pick entries by index (0 for AES, 2 for Blowfish), so the order matters. AES has 16-byte
// blocks and the other two 8-byte blocks, which covers an IV half filled by the nonce and one
// filled completely.
std::vector<CipherCase> Cases() {
  return {{"AES-128", std::make_shared<TAES>(128), Peer::AES, 16},
          {"3DES.2", std::make_shared<T3DES>(), Peer::TDES2, 16},
          {"Blowfish", std::make_shared<TBlowFish>(), Peer::Blowfish, 20}};
}

constexpr uint64_t kNonce = 0x8877665544332211ull;  // handed out lowest byte first
// The bytes that kNonce yields, 0x11 being its lowest. Both constants have to change together:
// Cipher seeds with the number, Reference builds on these bytes.
const Bytes kNonceBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Runs the adapter over data cut into pieces of the given size.
Bytes Cipher(const CipherCase& c, const Bytes& key, const Bytes& data, bool encrypt, size_t piece = 1024,
          bool fixNonce = true) {
  TStreamToBlock_Adapter adapter(c.cipher, std::make_shared<TCBC>());
  auto k = adapter.GenerateKey(SecureBytes(key.begin(), key.end()));
  TMemorySink sink;
  // This must precede the first Encrypt call, because the nonce is drawn from this stream. With
  // fixNonce off, the stream goes on from wherever it stands.
  if (fixNonce) TRandomStream::Instance().Seed(kNonce);
  if (encrypt) {
    auto enc = adapter.Start_Encrypt(*k, sink);
    // The last piece is cut short: 100 bytes in pieces of 37 go in as 37, 37 and 26. Empty data
    // skips the loop and leaves only the End call. A piece of 0 would never advance.
    for (size_t i = 0; i < data.size(); i += piece) enc->Encrypt(data.data() + i, std::min(piece, data.size() - i));
    enc->End_Encrypt();
  } else {
    auto dec = adapter.Start_Decrypt(*k, sink);
    for (size_t i = 0; i < data.size(); i += piece) dec->Decrypt(data.data() + i, std::min(piece, data.size() - i));
    dec->End_Decrypt();
  }
  return Bytes(sink.Data().begin(), sink.Data().end());
}

// The result is as long as a, so b must have at least that many bytes.
Bytes Xor(const Bytes& a, const Bytes& b) {
  Bytes r(a.size());
  for (size_t i = 0; i < a.size(); ++i) r[i] = a[i] ^ b[i];
  return r;
}

// The expected layout composed from OpenSSL single-block ECB calls, following the format's definition.
Bytes Reference(const CipherCase& c, const Bytes& key, const Bytes& p) {
  // BlockSize counts bits: 128 / 8 gives B = 16 for AES.
  const size_t B = size_t(c.cipher->BlockSize()) / 8, M = p.size();
  if (M == 0) return {};
  Bytes out = kNonceBytes;
  Bytes cv = kNonceBytes;
  // Pads the nonce with zeros to a whole IV; for 8-byte blocks this changes nothing.
  cv.resize(B, 0);
  auto E = [&](const Bytes& x) { return test::PeerBlock(c.peer, key, x); };
  if (M < B) {  // 8-bit cipher feedback from the IV
    for (Byte x : p) {
      // Only the first byte of the enciphered register is used. The register then drops its oldest
      // byte and takes in the cipher byte, so each message byte costs one block call.
      Byte y = E(cv)[0] ^ x;
      out.push_back(y);
      cv.erase(cv.begin());
      cv.push_back(y);
    }
    return out;
  }
  // With AES and 37 bytes, k = 2 and L = 5.
  const size_t k = M / B, L = M % B;
  auto block = [&](size_t i) { return Bytes(p.begin() + i * B, p.begin() + (i + 1) * B); };
  // Stops before the last full block, whose place in the output depends on L.
  for (size_t i = 0; i + 1 < k; ++i) {
    cv = E(Xor(block(i), cv));
    out.insert(out.end(), cv.begin(), cv.end());
  }
  Bytes q = E(Xor(block(k - 1), cv));
  if (L == 0) {
    out.insert(out.end(), q.begin(), q.end());
    return out;
  }
  // For 37 bytes under AES, pstar is the 5 left-over bytes followed by q[5..15], again 16 bytes.
  // The output is then 8 + 16 + 16 + 5 = 45 bytes, the message plus its nonce.
  Bytes pstar(p.begin() + k * B, p.end());
  pstar.insert(pstar.end(), q.begin() + L, q.end());
  Bytes x = E(Xor(pstar, cv));  // chained on the same CV as Q
  out.insert(out.end(), x.begin(), x.end());
  out.insert(out.end(), q.begin(), q.begin() + L);
  return out;
}

TEST(StreamToBlock, MatchesReferenceLayoutAndDecipherIt) {
  std::mt19937 rng(11);
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    Bytes key = test::RandomBytes(rng, c.keyLen);
    // Lengths 0 to 100 reach each branch for both block sizes: empty, shorter than a block, whole
    // blocks, and whole blocks with a remainder.
    for (size_t m = 0; m <= 100; ++m) {
      Bytes plain = test::RandomBytes(rng, m);
      Bytes ref = Reference(c, key, plain);
      ASSERT_EQ(ref.size(), m == 0 ? 0 : m + 8);
      ASSERT_EQ(Cipher(c, key, plain, true), ref) << m;
      ASSERT_EQ(Cipher(c, key, ref, false), plain) << m;
    }
  }
}

// Long messages, taken whole or in uneven pieces, past the adapter's own output buffer; with the
// AES instructions and with the table code.
TEST(StreamToBlock, LongMessagesMatchReferenceLayout) {
  std::mt19937 rng(23);
  // Kept because the loops below switch the setting, and it is put back once they finish.
  const bool saved = aesni::Enabled();
  for (bool instructions : {false, true}) {
    aesni::SetEnabled(instructions);
    for (const auto& c : Cases()) {
      SCOPED_TRACE(c.name);
      Bytes key = test::RandomBytes(rng, c.keyLen);
      // 1024 and 2048 are whole blocks for all three ciphers, while 1023 and 1031 leave a
      // remainder for each. 3000 is whole for 8-byte blocks but leaves 8 bytes over with AES.
      for (size_t m : {1023, 1024, 1031, 2048, 3000}) {
        Bytes plain = test::RandomBytes(rng, m);
        Bytes ref = Reference(c, key, plain);
        for (size_t piece : {size_t(1), size_t(37), size_t(1024), m}) {
          ASSERT_EQ(Cipher(c, key, plain, true, piece), ref) << m << "/" << piece << " " << instructions;
          ASSERT_EQ(Cipher(c, key, ref, false, piece), plain) << m << "/" << piece << " " << instructions;
        }
      }
    }
  }
  aesni::SetEnabled(saved);
}

TEST(StreamToBlock, RoundTripsAnyLengthAndPieceSize) {
  std::mt19937 rng(5);
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    Bytes key = test::RandomBytes(rng, c.keyLen);
    for (size_t m = 0; m <= 100; ++m) {
      Bytes plain = test::RandomBytes(rng, m);
      // The nonce is not fixed here, so the bytes cannot be predicted; only the length and the way
      // back are checked.
      Bytes whole = Cipher(c, key, plain, true, 1024, false);
      ASSERT_EQ(whole.size(), m == 0 ? 0 : m + 8);
      ASSERT_EQ(Cipher(c, key, whole, false, 1024, false), plain);
      for (size_t piece : {1, 3, 7, 16}) {
        // Both calls seed the same nonce, so any difference can come only from the cutting.
        ASSERT_EQ(Cipher(c, key, plain, true, piece), Cipher(c, key, plain, true)) << m << "/" << piece;
        ASSERT_EQ(Cipher(c, key, whole, false, piece), plain) << m << "/" << piece;
      }
    }
  }
}

Bytes OpenSslAes(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& plain) {
  Bytes iv = kNonceBytes;
  iv.resize(16, 0);
  Bytes out = test::PeerMessage(cipher, key, iv, plain);
  // OpenSSL does not write the IV into its output, so the nonce is put in front by hand.
  out.insert(out.begin(), kNonceBytes.begin(), kNonceBytes.end());
  return out;
}

TEST(StreamToBlock, AesEqualsOpenSslCbcAndCfb8WithTheNonceAsIV) {
  std::mt19937 rng(9);
  const CipherCase aes = Cases()[0];
  Bytes key = test::RandomBytes(rng, 16);
  // Whole multiples of 16 only, because other lengths above one block end in the layout's special
  // tail and not in plain CBC.
  for (size_t m : {16, 32, 48, 160}) {
    Bytes plain = test::RandomBytes(rng, m);
    EXPECT_EQ(Cipher(aes, key, plain, true), OpenSslAes(EVP_aes_128_cbc(), key, plain)) << m;
  }
  for (size_t m = 1; m < 16; ++m) {
    Bytes plain = test::RandomBytes(rng, m);
    EXPECT_EQ(Cipher(aes, key, plain, true), OpenSslAes(EVP_aes_128_cfb8(), key, plain)) << m;
  }
}

TEST(StreamToBlock, NoncesComeFreshAndEmptyMessagesTouchNothing) {
  const CipherCase c = Cases()[2];
  Bytes key(20, 7), plain = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes a = Cipher(c, key, plain, true, 1024, false), b = Cipher(c, key, plain, true, 1024, false);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 8), Bytes(b.begin(), b.begin() + 8));
  // An empty message writes nothing and draws no nonce: the seeded bytes are still there after it.
  EXPECT_TRUE(Cipher(c, key, {}, true).empty());
  // Nothing seeds the stream from here on; the empty Cipher call above did. Finding kNonceBytes at
  // the front of the output shows that neither empty message used any of it.
  TStreamToBlock_Adapter adapter(c.cipher, std::make_shared<TCBC>());
  auto k = adapter.GenerateKey(SecureBytes(key.begin(), key.end()));
  TMemorySink sink;
  auto enc = adapter.Start_Encrypt(*k, sink);
  enc->End_Encrypt();
  enc->Encrypt(plain.data(), plain.size());
  enc->End_Encrypt();
  EXPECT_EQ(Bytes(sink.Data().begin(), sink.Data().begin() + 8), kNonceBytes);
  // Deciphering a nonce alone, or part of one, gives nothing.
  for (size_t n = 0; n <= 8; ++n) EXPECT_TRUE(Cipher(c, key, Bytes(n, 0xAB), false).empty());
}

TEST(StreamToBlock, EncryptorServesOneMessageAfterAnother) {
  const CipherCase c = Cases()[0];
  Bytes key(16, 3), plain(37, 0x5A);
  TStreamToBlock_Adapter adapter(c.cipher, std::make_shared<TCBC>());
  auto k = adapter.GenerateKey(SecureBytes(key.begin(), key.end()));
  TMemorySink sink;
  auto enc = adapter.Start_Encrypt(*k, sink);
  for (int i = 0; i < 2; ++i) {
    // Each message draws its own nonce, so without reseeding the second output would differ from
    // the first.
    TRandomStream::Instance().Seed(kNonce);
    enc->Encrypt(plain.data(), plain.size());
    enc->End_Encrypt();
  }
  Bytes one = Cipher(c, key, plain, true);
  Bytes both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(Bytes(sink.Data().begin(), sink.Data().end()), both);
}

TEST(StreamToBlock, RefusesAnUnboundAdapter) {
  TStreamToBlock_Adapter bare;
  EXPECT_EQ(bare.SeedByteSize(), -1);
  EXPECT_EQ(bare.GenerateKey(SecureBytes(16)), nullptr);
  // The key comes from a bound cipher, so the refusal below is due to the adapter and not to a
  // missing key.
  TAES aes(128);
  auto key = aes.GenerateKey(SecureBytes(16));
  TMemorySink sink;
  EXPECT_THROW(bare.Start_Encrypt(*key, sink), ECipherError);
}

TEST(Base64, WritesAndReadsTheTextForm) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    std::string b = c.bytes;
    EXPECT_EQ(Stream_to_Base64(reinterpret_cast<const Byte*>(b.data()), b.size()), c.text);
    SecureBytes back = Base64_to_Stream(c.text);
    EXPECT_EQ(std::string(back.begin(), back.end()), b);
  }
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = Byte(i);
  SecureBytes back = Base64_to_Stream(Stream_to_Base64(all.data(), all.size()));
  EXPECT_EQ(Bytes(back.begin(), back.end()), all);
  // 1 to 3 characters after the last whole group are ignored.
  auto read = [](const char* t) {
    SecureBytes s = Base64_to_Stream(t);
    return std::string(s.begin(), s.end());
  };
  EXPECT_EQ(read("Zm9vYm"), "foo");
  EXPECT_EQ(read("Zm9vY"), "foo");
  // Reading a group stops at its first "=".
  EXPECT_EQ(read("Zg=AZm9v"), "ffoo");
  // Characters outside the alphabet are skipped before the groups are formed.
  struct Skip {
    const char* text;
    const char* bytes;
  } skips[] = {{"Zm9v!!!!", "foo"},          {"Zm 9", ""},           {"Zm9v\r\nYmFy\n", "foobar"},
               {" Z m 9 v Y g = = ", "foob"}, {"Zm9v\tYm\x80" "E=", "fooba"}, {"#*!~ \n", ""}};
  // One literal in the table is split before "E=" because a hex escape takes in all hex digits
  // that follow, and E is one. "Zm 9" keeps just three characters, less than a group, and so gives
  // nothing.
  for (const auto& c : skips) EXPECT_EQ(read(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace brv
