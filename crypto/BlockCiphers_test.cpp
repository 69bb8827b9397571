#include <gtest/gtest.h>

#include "crypto/TestPeer_test.h"
#include "crypto/uCph_3DES.h"
#include "crypto/uCph_AES.h"
#include "crypto/uCph_AESNI.h"
#include "crypto/uCph_BlowFish.h"
#include "crypto/uCph_DES.h"
#include "crypto/uCph_SHA1.h"
#include "crypto/uCph_SHA1Blocks.h"
#include "platform/Cpu.h"
#include "platform/Text.h"

namespace brv {
namespace {

using test::Hex;

Bytes EncryptOne(const IBlockCipher& cipher, const Bytes& key, const Bytes& plain) {
  auto codec = cipher.MakeBlockCodec(*cipher.GenerateKey(SecureBytes(key.begin(), key.end())));
  Bytes out(plain.size());
  codec->Encrypt_Block(plain.data(), out.data());
  Bytes back(plain.size());
  codec->Decrypt_Block(back.data(), out.data());
  EXPECT_EQ(back, plain);
  return out;
}

TEST(BlockCiphers, SelfTestValuesHold) {
  std::vector<std::shared_ptr<IBlockCipher>> ciphers = {std::make_shared<TAES>(128), std::make_shared<TAES>(192),
                                                        std::make_shared<TAES>(256), std::make_shared<TDES>(),
                                                        std::make_shared<T3DES>(),   std::make_shared<T3DES_KO1>()};
  for (const auto& c : ciphers) {
    String id = c->ProgId();
    SCOPED_TRACE(std::string(id.begin(), id.end()) + std::to_string(c->KeySize()));
    EXPECT_EQ(EncryptOne(*c, Hex(c->SelfTest_Key()), Hex(c->SelfTest_Plaintext())), Hex(c->SelfTest_Ciphertext()));
  }
  // Blowfish: the key is saved with its tables; its first bytes are length, key, flag 1.
  TBlowFish bf;
  Bytes saved = Hex(bf.SelfTest_Key());
  ASSERT_EQ(saved.size(), 1 + 8 + 1 + 4096 + 72u);
  EXPECT_EQ(saved[0], 8);
  EXPECT_EQ(saved[9], 1);
  Bytes key(saved.begin() + 1, saved.begin() + 9);
  Bytes plain = Hex(bf.SelfTest_Plaintext());
  EXPECT_EQ(Hex(bf.SelfTest_Ciphertext()), test::PeerBlock(test::Peer::Blowfish, key, plain));
  size_t pos = 0;
  auto loaded = bf.LoadKeyFromStream(saved, pos);
  EXPECT_EQ(pos, saved.size());
  Bytes out(8);
  bf.MakeBlockCodec(*loaded)->Encrypt_Block(plain.data(), out.data());
  EXPECT_EQ(out, Hex(bf.SelfTest_Ciphertext()));
}

TEST(BlockCiphers, PublishedVectors) {
  // FIPS-197 appendix B, classic DES, Blowfish zero key.
  EXPECT_EQ(EncryptOne(TAES(128), Hex("2b7e151628aed2a6abf7158809cf4f3c"), Hex("3243f6a8885a308d313198a2e0370734")),
            Hex("3925841d02dc09fbdc118597196a0b32"));
  EXPECT_EQ(EncryptOne(TDES(), Hex("133457799BBCDFF1"), Hex("0123456789ABCDEF")), Hex("85E813540F0AB405"));
  EXPECT_EQ(EncryptOne(TBlowFish(), Hex("0000000000000000"), Hex("0000000000000000")), Hex("4EF997456198DD78"));
  // Triple DES with equal key parts is single DES.
  EXPECT_EQ(EncryptOne(T3DES(), Hex("133457799BBCDFF1133457799BBCDFF1"), Hex("0123456789ABCDEF")),
            Hex("85E813540F0AB405"));
  EXPECT_EQ(EncryptOne(T3DES_KO1(), Hex("133457799BBCDFF1133457799BBCDFF1133457799BBCDFF1"), Hex("0123456789ABCDEF")),
            Hex("85E813540F0AB405"));
}

TEST(BlockCiphers, AgreeWithOpenSSLOnRandomKeys) {
  std::mt19937 rng(7);
  struct Case {
    std::shared_ptr<IBlockCipher> cipher;
    test::Peer peer;
    size_t keyLen;
  };
  std::vector<Case> cases = {{std::make_shared<TAES>(128), test::Peer::AES, 16},
                             {std::make_shared<TAES>(192), test::Peer::AES, 24},
                             {std::make_shared<TAES>(256), test::Peer::AES, 32},
                             {std::make_shared<TDES>(), test::Peer::DES, 8},
                             {std::make_shared<T3DES>(), test::Peer::TDES2, 16}};
  for (size_t n = 1; n <= 56; ++n) cases.push_back({std::make_shared<TBlowFish>(), test::Peer::Blowfish, n});
  for (const auto& c : cases) {
    for (int i = 0; i < 20; ++i) {
      Bytes key = test::RandomBytes(rng, c.keyLen);
      Bytes plain = test::RandomBytes(rng, size_t(c.cipher->BlockSize()) / 8);
      ASSERT_EQ(EncryptOne(*c.cipher, key, plain), test::PeerBlock(c.peer, key, plain)) << c.keyLen;
    }
  }
}

TEST(BlockCiphers, KeysAndErrors) {
  EXPECT_THROW(TAES(100), ECipherError);
  try {
    TAES bad(64);
  } catch (const ECipherError& e) {
    EXPECT_EQ(e.Message(), u"Invalid key size for AES.");
  }
  // A seed shorter than the key is a stream read error.
  EXPECT_THROW(TAES(128).GenerateKey(SecureBytes(15)), platform::EStreamError);
  EXPECT_THROW(TBlowFish().GenerateKey(SecureBytes()), ECipherError);
  // DES keys are saved with the low bit of each byte = XOR of the other seven; loading checks it.
  TDES des;
  Bytes saved;
  des.GenerateKey(SecureBytes{0x00, 0x03, 0xFE, 0x80, 0x7F, 0x01, 0x02, 0xFF})->SaveToStream(saved);
  EXPECT_EQ(saved, Hex("0003FF817E0003FF"));
  size_t pos = 0;
  EXPECT_NO_THROW(des.LoadKeyFromStream(saved, pos));
  saved[3] ^= 1;
  pos = 0;
  try {
    des.LoadKeyFromStream(saved, pos);
    ADD_FAILURE();
  } catch (const ECipherError& e) {
    EXPECT_EQ(e.Message(), u"Invalid key.");
  }
  // A truncated Blowfish key is refused, not read past its end.
  Bytes bf = {8, 1, 2, 3};
  pos = 0;
  EXPECT_THROW(TBlowFish().LoadKeyFromStream(bf, pos), platform::EStreamError);
}

TEST(BlockCiphers, DescriptorsAsRegistered) {
  // The key size goes into the ProgId; the display name keeps "%d" for the library.
  for (int bits : {128, 192, 256}) {
    EXPECT_EQ(TAES(bits).ProgId(), u"native.AES-" + platform::IntToStr(bits));
    EXPECT_EQ(TAES(bits).DisplayName(), u"AES-%d");
  }
  EXPECT_TRUE(TAES(256).Features().Has(TAlgorithmicFeature::afStar));
  EXPECT_EQ(T3DES().DisplayName(), u"3DES (Keying option 2)");
  EXPECT_EQ(T3DES().KeySize(), 80);
  EXPECT_EQ(T3DES().SeedByteSize(), 16);
  EXPECT_EQ(TBlowFish().SeedByteRange(), std::make_pair(1, 56));
  EXPECT_FALSE(TAES(128).SeedByteRange().has_value());
}

Bytes Sha1(const Bytes& data) {
  TSimpleHash h(std::make_shared<TSHA1>());
  h.HashAnsiString(AnsiString(data.begin(), data.end()));
  return Bytes(h.HashOutputValue().begin(), h.HashOutputValue().end());
}

TEST(SHA1, PublishedVectorsAndPaddingBoundaries) {
  // RFC 3174 test cases.
  EXPECT_EQ(Sha1(Bytes{'a', 'b', 'c'}), Hex("A9993E364706816ABA3E25717850C26C9CD0D89D"));
  TSHA1 dsc;
  String in = dsc.SelfTest_Input();
  EXPECT_EQ(Sha1(Bytes(in.begin(), in.end())), Hex(dsc.SelfTest_Output()));
  EXPECT_EQ(Sha1(Bytes(1000000, 'a')), Hex("34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"));
  // Python's hashlib at 55, 56 and 64 bytes (one or two padding blocks).
  EXPECT_EQ(Sha1(Bytes(55, 'a')), Hex("c1c8bbdc22796e28c0e15163d20899b65621d65a"));
  EXPECT_EQ(Sha1(Bytes(56, 'a')), Hex("c2db330f6083854c99d4b5bfb6e8f29f201be699"));
  EXPECT_EQ(Sha1(Bytes(64, 'a')), Hex("0098ba824b5c16427bd7a1122a5a442a25ec644d"));
  std::mt19937 rng(3);
  for (size_t n = 0; n < 300; n += 7) {
    Bytes data = test::RandomBytes(rng, n);
    Bytes ref(20);
    SHA1(data.data(), data.size(), ref.data());
    ASSERT_EQ(Sha1(data), ref) << n;
  }
}

// The portable rounds and the SHA-extension rounds leave the same state after any run of blocks,
// and whole-block input taken straight from the caller gives OpenSSL's digest and a progress call
// per block, whatever the chunks it comes in.
// Both forms of the AES blocks (the instructions where the processor has them, and the table code)
// encipher and decipher random blocks as OpenSSL does, for every key size.
TEST(BlockCiphers, AesInstructionsAndTableCodeMatchOpenSSL) {
  std::mt19937 rng(5);
  const bool saved = aesni::Enabled();
  for (bool instructions : {false, true}) {
    aesni::SetEnabled(instructions);
    for (int bits : {128, 192, 256}) {
      TAES aes(bits);
      for (int i = 0; i < 20; ++i) {
        const Bytes key = test::RandomBytes(rng, size_t(bits) / 8);
        const Bytes plain = test::RandomBytes(rng, 16);
        auto codec = aes.MakeBlockCodec(*aes.GenerateKey(SecureBytes(key.begin(), key.end())));
        Bytes out(16), back(16);
        codec->Encrypt_Block(plain.data(), out.data());
        ASSERT_EQ(out, test::PeerBlock(test::Peer::AES, key, plain)) << bits << " " << instructions;
        codec->Decrypt_Block(back.data(), out.data());
        ASSERT_EQ(back, plain) << bits << " " << instructions;
      }
    }
  }
  aesni::SetEnabled(saved);
}

// The many-block CBC form of a codec (the AES instructions' own, and the block-by-block default of
// the table code) gives OpenSSL's CBC bytes and chaining value for runs around the four-block step,
// with the chaining value carried from one call into the next, and deciphers them back.
TEST(BlockCiphers, ManyBlockCbcMatchesOpenSSL) {
  std::mt19937 rng(17);
  const bool saved = aesni::Enabled();
  for (bool instructions : {false, true}) {
    aesni::SetEnabled(instructions);
    for (int bits : {128, 192, 256}) {
      TAES aes(bits);
      const Bytes key = test::RandomBytes(rng, size_t(bits) / 8);
      const Bytes iv = test::RandomBytes(rng, 16);
      auto codec = aes.MakeBlockCodec(*aes.GenerateKey(SecureBytes(key.begin(), key.end())));
      const EVP_CIPHER* peer = bits == 128 ? EVP_aes_128_cbc() : bits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
      for (size_t blocks : {1, 3, 4, 5, 8, 9, 67}) {
        const Bytes plain = test::RandomBytes(rng, 16 * blocks);
        const Bytes expected = test::PeerMessage(peer, key, iv, plain);
        Bytes out(plain.size()), back(plain.size()), cv = iv;
        const size_t first = blocks / 2;  // two calls, the chaining value carried over
        codec->EncryptCBC(cv.data(), plain.data(), out.data(), first, 16);
        codec->EncryptCBC(cv.data(), plain.data() + 16 * first, out.data() + 16 * first, blocks - first, 16);
        ASSERT_EQ(out, expected) << bits << " " << instructions << " " << blocks;
        ASSERT_EQ(cv, Bytes(expected.end() - 16, expected.end()));
        cv = iv;
        codec->DecryptCBC(cv.data(), out.data(), back.data(), first, 16);
        codec->DecryptCBC(cv.data(), out.data() + 16 * first, back.data() + 16 * first, blocks - first, 16);
        ASSERT_EQ(back, plain) << bits << " " << instructions << " " << blocks;
        ASSERT_EQ(cv, Bytes(expected.end() - 16, expected.end()));
      }
    }
  }
  aesni::SetEnabled(saved);
}

TEST(SHA1, BlockFormsAndChunkedInputAgree) {
  std::mt19937 rng(11);
  for (size_t blocks = 1; blocks <= 40; blocks += 3) {
    Bytes data = test::RandomBytes(rng, 64 * blocks);
    uint32_t portable[5], dispatched[5];
    for (uint32_t& w : portable) w = static_cast<uint32_t>(rng());
    std::copy(std::begin(portable), std::end(portable), dispatched);
    uint32_t instructions[5];
    std::copy(std::begin(portable), std::end(portable), instructions);
    Sha1BlocksPortable(portable, data.data(), blocks);
    Sha1Blocks(dispatched, data.data(), blocks);
    EXPECT_TRUE(std::equal(std::begin(portable), std::end(portable), dispatched)) << blocks;
    if (platform::CpuHasShaExtensions()) {
      Sha1BlocksShaNI(instructions, data.data(), blocks);
      EXPECT_TRUE(std::equal(std::begin(portable), std::end(portable), instructions)) << blocks;
    }
  }
  const Bytes data = test::RandomBytes(rng, 5000);
  Bytes ref(20);
  SHA1(data.data(), data.size(), ref.data());
  for (size_t chunk : {1, 63, 64, 65, 200, 5000}) {
    TSimpleHash h(std::make_shared<TSHA1>());
    std::vector<int64_t> progress;
    h.OnProgress = [&](int64_t count) {
      progress.push_back(count);
      return true;
    };
    h.Begin_Hash();
    for (size_t at = 0; at < data.size(); at += chunk) h.UpdateMemory(data.data() + at, std::min(chunk, data.size() - at));
    h.End_Hash();
    EXPECT_EQ(Bytes(h.HashOutputValue().begin(), h.HashOutputValue().end()), ref) << chunk;
    ASSERT_EQ(progress.size(), data.size() / 64) << chunk;
    EXPECT_EQ(progress.back(), int64_t(data.size() / 64 * 64)) << chunk;
  }
}

TEST(SHA1, SimpleHashTextsAndErrors) {
  TSimpleHash h(std::make_shared<TSHA1>());
  h.HashString(u"Kestov");  // UTF-16LE bytes, as hashlib over 'Kestov'.encode('utf-16-le')
  EXPECT_EQ(Bytes(h.HashOutputValue().begin(), h.HashOutputValue().end()),
            Hex("8ec865b095fd96271ad45e42029a869979a242ab"));
  Bytes wide(h.HashOutputValue().begin(), h.HashOutputValue().end());
  h.HashAnsiString("Kestov");
  EXPECT_NE(Bytes(h.HashOutputValue().begin(), h.HashOutputValue().end()), wide);

  TSimpleHash none;
  try {
    none.Begin_Hash();
    ADD_FAILURE();
  } catch (const ECipherError& e) {
    EXPECT_EQ(e.Message(), u"TSimpleHash.Begin_Hash - without undefined hash algorithm.");
  }
  Byte b = 0;
  try {
    h.UpdateMemory(&b, 1);
    ADD_FAILURE();
  } catch (const ECipherError& e) {
    EXPECT_EQ(e.Message(), u"TSimpleHash.UpdateMemory - hashing not started.");
  }
  // A false progress answer aborts and clears the output.
  h.OnProgress = [](int64_t count) { return count < 64; };
  h.HashAnsiString(AnsiString(200, 'x'));
  EXPECT_TRUE(h.IsUserAborted());
  EXPECT_TRUE(h.HashOutputValue().empty());
}

}  // namespace
}  // namespace brv
