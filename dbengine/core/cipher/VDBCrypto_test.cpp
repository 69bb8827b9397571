#include "dbengine/core/cipher/VDBCrypto.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/cipher/VDBCSCipher.h"
#include "dbengine/core/cipher/VDBCSHash.h"

namespace vdb {
namespace {

using Bytes = std::vector<uint8_t>;

TVDBCryptoInfo WithPassword(uint8_t algorithm, uint8_t mode, const AnsiString& password = "secret") {
  TVDBCryptoInfo info;
  info.CryptoAlgorithm = algorithm;
  info.CryptoMode = mode;
  info.Password = password;
  return info;
}

Bytes Page(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

TEST(DatabaseEncryptionTest, ControlBlockAndPagesForEveryAllowedPair) {
  for (uint8_t a = 1; a <= 12; ++a) {
    for (uint8_t m = 0; m <= 8; ++m) {
      const auto info = WithPassword(a, m);
      TVDBCryptoHeader header;
      if (a == craDES_Triple_24 && m == acmECB) {
        // 256 bytes are no multiple of the 24-byte block.
        EXPECT_THROW(MakeCryptoControlBlock(info, header), ECSException);
        continue;
      }
      MakeCryptoControlBlock(info, header);
      EXPECT_EQ(header.CryptoAlgorithm, a);
      EXPECT_EQ(header.CryptoMode, m);
      EXPECT_EQ(header.CryptoAskPassword, 1);
      EXPECT_TRUE(CheckCryptoControlBlock(header, info)) << int(a) << "/" << int(m);
      EXPECT_FALSE(CheckCryptoControlBlock(header, WithPassword(a, m, "secreT"))) << int(a) << "/" << int(m);
      // Headers survive their byte layout.
      uint8_t raw[TVDBCryptoHeader::kSize];
      header.WriteTo(raw);
      TVDBCryptoHeader back;
      back.ReadFrom(raw);
      EXPECT_TRUE(CheckCryptoControlBlock(back, info));
      // Pages round-trip; a 4096-byte page is a whole number of blocks for every cipher but 3TDES.
      const size_t size = (a == craDES_Triple_24) ? 4104 : 4096;
      const Bytes plain = Page(size);
      Bytes page = plain;
      EncryptBuffer(info, page.data(), static_cast<int32_t>(page.size()));
      EXPECT_NE(page, plain);
      DecryptBuffer(info, page.data(), static_cast<int32_t>(page.size()));
      EXPECT_EQ(page, plain) << int(a) << "/" << int(m);
    }
  }
}

// The crypto header's stored bytes: control block at 0, its CRC little-endian at 256, then algorithm,
// mode and the password flag; the five reserved bytes are left as they were. The CRC is the engine's
// (start 0, no inversion) of the plain control block, checked against zlib.
TEST(DatabaseEncryptionTest, HeaderLayoutAndControlBlockCrc) {
  struct Case {
    uint8_t algorithm, mode;
    AnsiString password;
    uint8_t askPassword;
  } cases[] = {{craBlowfish, acmCBC, "pw", 1}, {craRijndael_128, acmOFB8, "", 0}, {craDES_Triple_24, acmCTS, "x", 1}};
  for (const auto& c : cases) {
    TVDBCryptoInfo info = WithPassword(c.algorithm, c.mode, c.password);
    info.KeyInfo.KeySize = 16;
    TVDBCryptoHeader header;
    header.Reserverd = {1, 2, 3, 4, 5};
    MakeCryptoControlBlock(info, header);
    uint8_t raw[TVDBCryptoHeader::kSize];
    header.WriteTo(raw);
    EXPECT_EQ(0, std::memcmp(raw, header.ControlBlock.Data.data(), 256));
    const uint32_t storedCrc = raw[256] | (raw[257] << 8) | (raw[258] << 16) | (uint32_t{raw[259]} << 24);
    EXPECT_EQ(storedCrc, header.ControlBlockCRC);
    EXPECT_EQ(raw[260], c.algorithm);
    EXPECT_EQ(raw[261], c.mode);
    EXPECT_EQ(raw[262], c.askPassword);
    EXPECT_EQ(Bytes(raw + 263, raw + 268), (Bytes{1, 2, 3, 4, 5}));
    Bytes plain(header.ControlBlock.Data.begin(), header.ControlBlock.Data.end());
    DecryptBuffer(info, plain.data(), 256);
    const uint32_t zlibCrc = static_cast<uint32_t>(crc32(0xFFFFFFFFu, plain.data(), 256)) ^ 0xFFFFFFFFu;
    EXPECT_EQ(storedCrc, zlibCrc) << int(c.algorithm);
  }
}

TEST(DatabaseEncryptionTest, PasswordBecomesTheDigestKey) {
  // Algorithm 1 is AES-128 keyed with RIPEMD-128 of the password; algorithm 2 AES-256 with RIPEMD-256.
  for (uint8_t a : {craRijndael_128, craRijndael_256}) {
    const auto info = WithPassword(a, acmCBC, "pw");
    Bytes page = Page(64);
    EncryptBuffer(info, page.data(), 64);
    const AnsiString key = a == craRijndael_128 ? TCSHash::CalcBinary<THash_RipeMD128>("pw")
                                                : TCSHash::CalcBinary<THash_RipeMD256>("pw");
    TCipher_Rijndael c;
    c.SetMode(TCipherMode::cmCBCx);
    c.Init(key, AnsiString());
    Bytes expected = Page(64);
    c.Encode(expected.data(), expected.data(), 64);
    EXPECT_EQ(page, expected);
  }
  // With a password the raw key is ignored.
  auto withKey = WithPassword(craBlowfish, acmCTS, "pw");
  withKey.KeyInfo.KeySize = 8;
  withKey.KeyInfo.Key.fill(9);
  Bytes p1 = Page(40), p2 = Page(40);
  EncryptBuffer(withKey, p1.data(), 40);
  EncryptBuffer(WithPassword(craBlowfish, acmCTS, "pw"), p2.data(), 40);
  EXPECT_EQ(p1, p2);
}

TEST(DatabaseEncryptionTest, InitVectorAndModes) {
  auto info = WithPassword(craTwofish_256, acmCBC);
  Bytes none = Page(48);
  EncryptBuffer(info, none.data(), 48);
  // The IV bytes count only with UseInitVector; with it and size 0 the IV is E(FF..FF) as without.
  info.InitVector.fill(0x42);
  info.InitVectorSize = 16;
  Bytes ignored = Page(48);
  EncryptBuffer(info, ignored.data(), 48);
  EXPECT_EQ(ignored, none);
  info.UseInitVector = true;
  info.InitVectorSize = 0;
  Bytes zeroSize = Page(48);
  EncryptBuffer(info, zeroSize.data(), 48);
  EXPECT_EQ(zeroSize, none);
  info.InitVectorSize = 16;
  Bytes used = Page(48);
  EncryptBuffer(info, used.data(), 48);
  EXPECT_NE(used, none);
  // acmCFS8 and acmOFB8 produce the same cipher text.
  Bytes cfs8 = Page(33), ofb8 = Page(33);
  EncryptBuffer(WithPassword(craSquare, acmCFS8), cfs8.data(), 33);
  EncryptBuffer(WithPassword(craSquare, acmOFB8), ofb8.data(), 33);
  EXPECT_EQ(cfs8, ofb8);
}

// A thread keeps the cipher it keyed last and starts it from the IV again when the next buffer
// comes with the same parameters. A seeded run of buffers under parameters that change in one
// detail at a time (password, raw key byte, key size, IV byte, IV use, mode, algorithm), with
// buffers of odd sizes and short tails in between, must give the bytes of a cipher keyed afresh:
// those of a thread that never turned a buffer before.
TEST(DatabaseEncryptionTest, KeptCipherNeverOutlivesItsParameters) {
  std::mt19937 random(RandomTestSeed("KeptCipherNeverOutlivesItsParameters"));
  const int steps = 150 * RandomTestScale();
  auto fresh = [](const TVDBCryptoInfo& info, Bytes bytes, bool encrypt) {
    std::thread t([&] {
      encrypt ? EncryptBuffer(info, bytes.data(), static_cast<int32_t>(bytes.size()))
              : DecryptBuffer(info, bytes.data(), static_cast<int32_t>(bytes.size()));
    });
    t.join();
    return bytes;
  };
  TVDBCryptoInfo info = WithPassword(craRijndael_128, acmCBC, "first");
  info.KeyInfo.KeySize = 16;
  info.KeyInfo.Key.fill(3);
  for (int step = 0; step < steps; ++step) {
    switch (random() % 10) {
      case 0: info.Password = info.Password.empty() ? "again" : ""; break;
      case 1: info.Password = info.Password.empty() ? "" : AnsiString("pw") + char('a' + random() % 3); break;
      case 2: info.KeyInfo.Key[random() % info.KeyInfo.Key.size()] ^= 1; break;
      case 3: info.KeyInfo.KeySize = static_cast<uint16_t>(8 + random() % 9); break;
      case 4: info.InitVector[random() % 16] ^= 0x80; break;
      case 5:
        info.UseInitVector = !info.UseInitVector;
        info.InitVectorSize = static_cast<uint16_t>(random() % 17);
        break;
      case 6: info.CryptoMode = static_cast<uint8_t>(random() % 9); break;
      case 7: info.CryptoAlgorithm = (random() & 1) != 0 ? craRijndael_128 : craBlowfish; break;
      case 8: WipeKeptCiphers(); break;
      default: break;  // the same parameters again
    }
    // Whole blocks mostly, a short tail now and then.
    const size_t size = (random() % 4 == 0) ? 1 + random() % 70 : 16 * (1 + random() % 32);
    if (info.CryptoMode == acmECB && size % 16 != 0) continue;
    const bool encrypt = (random() & 1) != 0;
    Bytes bytes = Page(size);
    const Bytes expected = fresh(info, bytes, encrypt);
    encrypt ? EncryptBuffer(info, bytes.data(), static_cast<int32_t>(size))
            : DecryptBuffer(info, bytes.data(), static_cast<int32_t>(size));
    ASSERT_EQ(bytes, expected) << "step " << step << " algorithm " << int(info.CryptoAlgorithm) << " mode "
                               << int(info.CryptoMode) << " size " << size;
  }
  // A buffer refused (no whole number of blocks in ECB) leaves no state behind for the next one.
  TVDBCryptoInfo ecb = WithPassword(craRijndael_128, acmECB);
  Bytes odd = Page(20);
  EXPECT_THROW(EncryptBuffer(ecb, odd.data(), 20), ECSException);
  Bytes page = Page(64);
  EncryptBuffer(ecb, page.data(), 64);
  EXPECT_EQ(page, fresh(ecb, Page(64), true));
}

// Threads turning pages while their kept ciphers are wiped again and again: every page comes out
// as a cipher keyed afresh makes it.
TEST(DatabaseEncryptionTest, KeptCiphersWipedWhileInUse) {
  const auto info = WithPassword(craRijndael_128, acmCBC, "busy");
  Bytes expected = Page(4096);
  EncryptBuffer(info, expected.data(), 4096);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        Bytes pages = Page(4096);
        pages.insert(pages.end(), pages.begin(), pages.end());
        if (i % 2 == 0) {
          EncryptBuffers(info, pages.data(), 4096, 2);
        } else {
          EncryptBuffer(info, pages.data(), 4096);
          EncryptBuffer(info, pages.data() + 4096, 4096);
        }
        if (!std::equal(expected.begin(), expected.end(), pages.begin()) ||
            !std::equal(expected.begin(), expected.end(), pages.begin() + 4096))
          ++wrong;
      }
    });
  std::thread wiper([&] {
    while (!stop) WipeKeptCiphers();
  });
  for (auto& w : workers) w.join();
  stop = true;
  wiper.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Pages enciphered together come out as each one enciphered alone, and decipher one by one.
TEST(DatabaseEncryptionTest, BuffersTogetherAsEachAlone) {
  for (uint8_t a : {craRijndael_128, craRijndael_256, craBlowfish}) {
    for (uint8_t m : {acmCBC, acmCTS, acmCFB}) {
      for (int32_t count : {0, 1, 5, 11}) {
        const auto info = WithPassword(a, m);
        const Bytes plain = Page(4096 * static_cast<size_t>(count) + 3);
        Bytes expected = plain;
        for (int32_t i = 0; i < count; ++i) EncryptBuffer(info, expected.data() + 4096 * i, 4096);
        Bytes pages = plain;
        EncryptBuffers(info, pages.data(), 4096, count);
        ASSERT_EQ(pages, expected) << int(a) << "/" << int(m) << " count " << count;
        for (int32_t i = 0; i < count; ++i) DecryptBuffer(info, pages.data() + 4096 * i, 4096);
        EXPECT_EQ(pages, plain);
      }
    }
  }
}

TEST(DatabaseEncryptionTest, AlgorithmZeroAndUnknownNumbers) {
  TVDBCryptoInfo none;
  Bytes page = Page(32);
  EncryptBuffer(none, page.data(), 32);
  EXPECT_EQ(page, Page(32));
  TVDBCryptoHeader header;
  header.CryptoMode = 77;
  MakeCryptoControlBlock(none, header);
  EXPECT_EQ(header.CryptoAlgorithm, 0);
  EXPECT_EQ(header.CryptoMode, 77);  // nothing else is written
  EXPECT_TRUE(CheckCryptoControlBlock(header, none));
  try {
    EncryptBuffer(WithPassword(13, 0), page.data(), 32);
    ADD_FAILURE();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 10027);
    EXPECT_EQ(e.Message(), u"Error - unknown crypto algorithm = 13 - Native error: 10027");
  }
  try {
    DecryptBuffer(WithPassword(1, 9), page.data(), 32);
    ADD_FAILURE();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 10028);
  }
  EXPECT_EQ(page, Page(32));
  // A size of 0 changes nothing but marks encryption as in use.
  EncryptBuffer(WithPassword(1, 0), page.data(), 0);
  EXPECT_TRUE(CryptoInUse.load());
}

TEST(DatabaseEncryptionTest, RawKeyTemporaryFileParameters) {
  // The temporary-file stream's parameters: Blowfish, CTS, no password, a 56-byte random key.
  TVDBCryptoInfo info;
  info.CryptoAlgorithm = craBlowfish;
  info.KeyInfo.KeySize = 56;
  FillRandomBytes(info.KeyInfo.Key.data(), 56);
  const Bytes plain = Page(1001);
  Bytes block = plain;
  EncryptBuffer(info, block.data(), 1001);
  EXPECT_NE(block, plain);
  DecryptBuffer(info, block.data(), 1001);
  EXPECT_EQ(block, plain);
}

TEST(DatabaseEncryptionTest, RandomHelpersAndCrc) {
  Bytes a(64), b(64);
  FillRandomBytes(a.data(), 64);
  FillRandomBytes(b.data(), 64);
  EXPECT_NE(a, b);
  const AnsiString s = MakeRandomString(100);
  ASSERT_EQ(s.size(), 100u);
  for (char c : s) EXPECT_NE(c, '\0');
  EXPECT_EQ(CalcBufferCRC32(0, "abc", 3), CalcCRC32(0, "abc", 3));
  EXPECT_THROW(CalcBufferCRC32(0, "abc", -1), platform::ERangeError);
}

TEST(CryptoParamsEditorTest, DefaultsAndKeyRules) {
  TVDBCryptoParamsEditor e;
  EXPECT_EQ(e.KeySize(), 56);
  EXPECT_EQ(e.Password().size(), 11u);  // the deployment's default password
  EXPECT_EQ(e.CryptoAlgorithm(), craNone);
  e.SetKeySize(56);
  EXPECT_TRUE(e.Password().empty());  // setting a raw key drops the password
  try {
    e.SetKeySize(57);
    ADD_FAILURE();
  } catch (const EVDBException& ex) {
    EXPECT_EQ(ex.NativeError, 10720);
    EXPECT_EQ(ex.Message(),
              u"Error setting Key, invalid KeySize = 57. KeySize should be >= 0 and < 56 - Native error: 10720");
  }
  e.SetPassword("abc");
  const uint8_t key[4] = {1, 2, 3, 4};
  e.SetKey(key, 4);
  EXPECT_TRUE(e.Password().empty());
  EXPECT_EQ(e.GetKeyValue(3), 4);
  EXPECT_THROW(e.GetKeyValue(4), EVDBException);
  EXPECT_THROW(e.MakeRandomKey(57), EVDBException);
}

TEST(CryptoParamsEditorTest, InitVectorAndTransfer) {
  TVDBCryptoParamsEditor e;
  e.SetInitVectorValue(31, 0xAB);
  EXPECT_EQ(e.InitVectorSize(), 32);
  EXPECT_TRUE(e.UseInitVector());
  EXPECT_THROW(e.SetInitVectorValue(32, 0), EVDBException);
  EXPECT_THROW(e.MakeRandomInitVector(33), EVDBException);
  e.SetCryptoAlgorithm(craTwofish_128);
  e.SetCryptoMode(acmCFB);
  TVDBCryptoInfo info;
  e.GetCryptoParams(info);
  EXPECT_EQ(info.InitVectorSize, 0);  // not transferred
  EXPECT_EQ(info.InitVector[31], 0xAB);
  EXPECT_EQ(info.CryptoAlgorithm, craTwofish_128);
  info.CryptoAlgorithm = 13;  // out of range: ignored
  info.CryptoMode = acmOFB;
  e.SetCryptoParams(info);
  EXPECT_EQ(e.CryptoAlgorithm(), craTwofish_128);
  EXPECT_EQ(e.CryptoMode(), acmOFB);
  TVDBCryptoParamsEditor copy;
  copy.Assign(&e);
  EXPECT_EQ(copy.Password(), e.Password());
  EXPECT_EQ(copy.GetInitVector()[31], 0xAB);
}

}  // namespace
}  // namespace vdb
