#include "dbengine/core/cipher/VDBCSCipher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/VDBTestUtil.h"

namespace vdb {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes H(const std::string& hex) {
  const AnsiString raw = TFormat_HEX::Instance().Decode(AnsiString(hex));
  return Bytes(raw.begin(), raw.end());
}

std::unique_ptr<TCSCipher> Make(const std::string& name) {
  static const std::map<std::string, std::function<std::unique_ptr<TCSCipher>()>> factories = {
      {"Blowfish", [] { return std::make_unique<TCipher_Blowfish>(); }},
      {"Twofish", [] { return std::make_unique<TCipher_Twofish>(); }},
      {"Rijndael", [] { return std::make_unique<TCipher_Rijndael>(); }},
      {"Square", [] { return std::make_unique<TCipher_Square>(); }},
      {"1DES", [] { return std::make_unique<TCipher_1DES>(); }},
      {"2DES", [] { return std::make_unique<TCipher_2DES>(); }},
      {"3DES", [] { return std::make_unique<TCipher_3DES>(); }},
      {"2DDES", [] { return std::make_unique<TCipher_2DDES>(); }},
      {"3DDES", [] { return std::make_unique<TCipher_3DDES>(); }},
      {"3TDES", [] { return std::make_unique<TCipher_3TDES>(); }},
  };
  return factories.at(name)();
}

Bytes Turn(TCSCipher& c, const Bytes& data, bool encode) {
  Bytes out(data.size());
  if (encode)
    c.Encode(data.data(), out.data(), static_cast<ptrdiff_t>(data.size()));
  else
    c.Decode(data.data(), out.data(), static_cast<ptrdiff_t>(data.size()));
  return out;
}

Bytes Ecb(const std::string& name, const Bytes& key, const Bytes& data, bool encode = true) {
  auto c = Make(name);
  c->SetMode(TCipherMode::cmECBx);
  c->Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0);
  return Turn(*c, data, encode);
}

// ECB turned in place, as the engine turns its buffers: triple DES then chains its three passes.
Bytes EcbInPlace(const std::string& name, const Bytes& key, const Bytes& data, bool encode = true) {
  auto c = Make(name);
  c->SetMode(TCipherMode::cmECBx);
  c->Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0);
  Bytes work = data;
  if (encode)
    c->Encode(work.data(), work.data(), static_cast<ptrdiff_t>(work.size()));
  else
    c->Decode(work.data(), work.data(), static_cast<ptrdiff_t>(work.size()));
  return work;
}

struct Vector {
  const char* cipher;
  const char* key;
  const char* plain;
  const char* coded;
};

// Published vectors (FIPS-197 appendix C, DES, Blowfish, Twofish and Square reference vectors),
// and values computed by real peers at authoring time: the openssl command (AES, DES, DES-EDE,
// DES-EDE3, Blowfish) and libnettle (Twofish, including zero-padded short keys, Blowfish up to 56
// key bytes).
const Vector kVectors[] = {
    {"Rijndael", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"Rijndael", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"Rijndael", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"1DES", "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"Blowfish", "0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"Blowfish", "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"Twofish", "00000000000000000000000000000000", "00000000000000000000000000000000",
     "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
    {"Twofish", "0123456789ABCDEFFEDCBA98765432100011223344556677", "00000000000000000000000000000000",
     "CFD1D2E5A9BE9CDF501F13B892BD2248"},
    {"Twofish", "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF",
     "00000000000000000000000000000000", "37527BE0052334B89F0CFCCAE87CFA20"},
    {"Square", "000102030405060708090A0B0C0D0E0F", "000102030405060708090A0B0C0D0E0F",
     "7C3491D94994E70F0EC2E7A5CCB5A14F"},
    {"Rijndael", "a54dca182530bb1d6d132cded6237b2e",
     "d91e3f721fcb1971174494d6493c9d5c3460be31201e69fedaa0eee8b9997f5c7c2999fdafe593253cd654af4dfad714",
     "6c8b37ec6d39a6b066960cab525ef48587fd0f1b79ec929f1937b380349141e30c53c38c39ac8f27354b93b3509df650"},
    {"Rijndael", "27a0aeb3fee9232f8af2211f9ee491c5",
     "b10becb5563bfc1e6f93427ecbc8fe2955e5cd8e46dc8ed4b7c2764d2a5a4d767706f85d8690024ad6bda3401be9c8cb",
     "f0c45812d8eb7a703ed725725eb4b89ceab7ae28ec28a61e3297278e85cebeba51dc4739f42af5085c69063d3dad244b"},
    {"Rijndael", "ccc935f6cd1f61226ae15338ae1a34004d33ba0d246ac04c",
     "81b1baf23e3bf9eef5f79f2b4934af87f5520b69b94b0d982e85bb55b672a872637acd7466fcb60e0e8ff18463b0e4b2",
     "8d920eae04ffbd196ed13450b0a9ecfb12353ffb2efa97f4a357612c3805223ccf0fde1f6f61b6de689ee74636f99c13"},
    {"Rijndael", "ba29703474f064ac68f700f5b02b3dc666f45bdeaa2ccaed",
     "cd2b5157410e4dee4af2b34f430a073447de636c0e806c957ba684d6431fb5ead7424d09e15d024c5848f23d1fa6f736",
     "37aabee9e3247ab0d5d0738244f89c354b4342b4030c4db0b965ab1814c20ddb05e8d2aa53a4047e311824133e49b6e6"},
    {"Rijndael", "1d7f618d1532e70e20e2a6668de7f47e8467e546d53ec8e2a1257bdb256c9b3e",
     "4fbb498146ef7030cbf9537252dcceadd764b6a32fbb09adeae109c4a997203975352b878b145c8a42d884cf4cfda72d",
     "e2d18c9a2302ea3d410757d48709abb7221318395dccfce382d5d2e5e2f19735db2be3493aca5179d9a5365c920dff33"},
    {"Rijndael", "8e1d5dd92589082d852a7122873ee805add58942167a385286195c679f9c6994",
     "e45b8ab1098012070961f37de436ddfdc99d6e75af6547cfb11b42072482dc531c2bc3907c9617eb5e5089e40186baa8",
     "5d29eb604b804502bdcb46fd8624be7235c7e4065a19dcfe84d161939e08100e8a457ce28f8998047af764c8634469df"},
    {"2DES", "76ebfcc327f5931765274ba9829b4406",
     "f61ff889326ffa9492edeeee3c669f2bf20894ea27e689c6",
     "fdc00613f9baaec770c3ee11d7f77c4bde7f99c4dc4560ea"},
    {"2DES", "6b6b262e4886b8438f39ba76fef8c90c",
     "5101fbe6cf9a48d5b0c0a13da900a6adcb3d64069481be21",
     "ea8614be3364dbda7f8fc048b2e4d884cbfb19a5babaf2ee"},
    {"3DES", "c9c727b8db8c188f341a924c7f88dfa161bfdb0ecc682919",
     "d2e64692f8194157f1d4af90988285cf7a9af7c93d555226",
     "6d125d341df36947120488277437ea7bdfd4b1ba6039692b"},
    {"3DES", "6afe70e7aae6da47627c2e59af2ea37abc84670ad3c4d36b",
     "c08aad1fff8eb8406e2f8a7fc4cce4dd9f0b4110d9f2fa00",
     "8824a1f68fc895b41d98679d7812850d93874f53eab34432"},
    {"Blowfish", "25c8efe57f37724f4d37ea2b14004077",
     "139b4180df3932249962c6857200059aeb8ea17cf3787e0e",
     "ce4696d8e6f9158e5fc2363d53f8faed61356a92b5d2dc88"},
    {"Blowfish", "d29d1c0b63ffd7298374d9bd74fc11ad",
     "d7b9ca6503952269fd669f6376ee71879737fd5f72f8d51c",
     "cac3e2124f19832022ed66e3535e49f8cd7d3eb83b43315e"},
    {"1DES", "e7eee7615ef35f30", "e49b482e15cae75007201e12617b0feda7e1647796ff022b",
     "14bdc5f1c815c3f7e6bf0824d267a999ad9d032f128b2fe9"},
    {"1DES", "ea8ed02a82a17593", "0f2337cd3794c52208006d6b1af0c0cbd625658aac2c9faa",
     "99773a837dd2cf738fc00860f35178be4f94ae948e074a4c"},
    {"Twofish", "07d13c447e33051eeef95a60e56143d6",
     "c43bcad76c008a9b0a6b5fc933154a6de28404a897c525262e6a7c07bcbee841",
     "fbe49b182f0b35105862cf491ef47d8dbf5efa80535dbde328c1a155ae203c76"},
    {"Twofish", "f745c55d4e9f747f615164c6f728d718353713827ac883d7",
     "fb9659234074f5258f6c68082389d2e47f1e175a90bc432fb946e6a9471109f3",
     "3cf9c755421d1536d9b94e809279d10aab11816c2688958c53c7669311610d07"},
    {"Twofish", "b79f110a26f6229fa3452526e7bc1642aeb42bf227d50fff07c3c20624292e3b",
     "83d5a9c6eae1ec2a0f9e2cf60b7539fef88205bc9a496756afe2ff7ba7cf8065",
     "361373564a4b7682d61380834245bd8eb4459ce536c4a08c68234c57dcfa1086"},
    {"Twofish", "dc666dc470a26b4544feb314208d5639e6f18c6d",
     "d3c3fca1e7a426108e158fb59e0945cfe8610c887948183be437bc276566f383",
     "936a593f3b615c0c1804d176ba223c0be50970092182743d04b48ff374966628"},
    {"Twofish", "5b05f1125b", "738bb151c9722cd2c642e6e86403c0afeda768323f6d7cc72c9ea48608b22a13",
     "f06867cb7a4bce0a8824cdf768628d9c332d0213b9091ba71e2ba84a65d2de63"},
    {"Blowfish",
     "e1afd78cf90e6f20db1158ab47f04ce1fc2c71e09454839fc36a9b488bfe66d23a02c10e16cd3efb2f5521ead3ce897ef2fc41addef3a237",
     "62d60f85420b12634f740691a4b57dff35ff3e8065df0bc0", "a468ffe762e44a50c0ec71381fde03680123a6d1aecbab6a"},
    {"Blowfish", "14665cd0e8", "b8bdcf63543007a52bcf61ae848f3b51cf44a8bddd5ccf69",
     "e60271a7565550e226c0b436c5fcb1785308ecc6569500df"},
};

TEST(CipherTest, PublishedAndPeerVectorsInEcb) {
  for (const auto& v : kVectors) {
    const Bytes key = H(v.key), plain = H(v.plain), coded = H(v.coded);
    EXPECT_EQ(EcbInPlace(v.cipher, key, plain), coded) << v.cipher << " " << v.key;
    EXPECT_EQ(EcbInPlace(v.cipher, key, coded, false), plain) << v.cipher << " " << v.key;
  }
}

TEST(CipherTest, KeyHandling) {
  const Bytes key32 = H("0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF");
  const Bytes block16(16, 0x5A), block8(8, 0x5A);
  // Key bytes beyond the class's key size are ignored.
  EXPECT_EQ(Ecb("1DES", key32, block8), Ecb("1DES", Bytes(key32.begin(), key32.begin() + 8), block8));
  EXPECT_EQ(Ecb("Square", key32, block16), Ecb("Square", Bytes(key32.begin(), key32.begin() + 16), block16));
  // A 20-byte key is the 192-bit schedule with four zero bytes appended.
  Bytes k20(key32.begin(), key32.begin() + 20), k24 = k20;
  k24.resize(24, 0);
  for (const char* c : {"Twofish", "Rijndael"}) EXPECT_EQ(Ecb(c, k20, block16), Ecb(c, k24, block16)) << c;
  TCipher_Rijndael aes;
  aes.Init(k20.data(), 20, nullptr, 0);
  EXPECT_EQ(aes.Rounds(), 12);
  aes.Init(key32.data(), 0, nullptr, 0);
  EXPECT_EQ(aes.Rounds(), 10);
}

TEST(CipherTest, TripleDesChainsOnlyInPlace) {
  const Bytes k1 = H("0123456789ABCDEF"), k2 = H("23456789ABCDEF01"), k3 = H("456789ABCDEF0123");
  Bytes k123 = k1, k11 = k1, k111 = k1;
  k123.insert(k123.end(), k2.begin(), k2.end());
  k123.insert(k123.end(), k3.begin(), k3.end());
  k11.insert(k11.end(), k1.begin(), k1.end());
  k111.insert(k111.end(), k11.begin(), k11.end());
  const Bytes plain = H("4E6F772069732074");
  // Equal keys collapse to single DES.
  EXPECT_EQ(Ecb("2DES", k11, plain), Ecb("1DES", k1, plain));
  EXPECT_EQ(Ecb("3DES", k111, plain), Ecb("1DES", k1, plain));
  // Ecb() turns from one buffer into another: only the last pass counts (E(K3), D(K1)).
  EXPECT_EQ(Ecb("3DES", k123, plain), Ecb("1DES", k3, plain));
  EXPECT_EQ(Ecb("3DES", k123, plain, false), Ecb("1DES", k1, plain, false));
  // In place the passes chain into three-key triple DES (value from openssl des-ede3).
  TCipher_3DES c;
  c.SetMode(TCipherMode::cmECBx);
  c.Init(k123.data(), 24, nullptr, 0);
  Bytes work = plain;
  c.Encode(work.data(), work.data(), 8);
  Bytes expected = Ecb("1DES", k1, plain);
  expected = Ecb("1DES", k2, expected, false);
  expected = Ecb("1DES", k3, expected);
  EXPECT_EQ(work, expected);
  c.Decode(work.data(), work.data(), 8);
  EXPECT_EQ(work, plain);
  // The wide-block constructions with equal keys are not single DES: the exchange mixes the parts.
  const Bytes wide(16, 0x33);
  Bytes twice = Ecb("1DES", k1, Bytes(wide.begin(), wide.begin() + 8));
  twice.insert(twice.end(), twice.begin(), twice.end());
  EXPECT_NE(Ecb("2DDES", k11, wide), twice);
  EXPECT_NE(Ecb("3DDES", k111, wide), twice);
}

TEST(CipherTest, WideDesBlocksRoundTripAndDependOnAllParts) {
  const Bytes key = H("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  for (const char* name : {"2DDES", "3DDES", "3TDES"}) {
    auto c = Make(name);
    const int32_t b = c->Context().BlockSize;
    Bytes plain(static_cast<size_t>(b));
    for (int i = 0; i < b; ++i) plain[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
    const Bytes coded = Ecb(name, key, plain);
    EXPECT_EQ(Ecb(name, key, coded, false), plain) << name;
    // Changing the last byte changes the first part too (words are exchanged between stages).
    Bytes changed = plain;
    changed.back() ^= 1;
    const Bytes coded2 = Ecb(name, key, changed);
    EXPECT_NE(Bytes(coded.begin(), coded.begin() + 8), Bytes(coded2.begin(), coded2.begin() + 8)) << name;
  }
}

// --- Chaining modes

const Bytes kKey = H("26be5be5850336b36f13bcae48166882");
const Bytes kIV = H("136805a7d1be5e9f276810fdf720d033");
const Bytes kPlain = H(
    "ca4f2e53cb8ad1919dd51a9fb6d4d509ba64c8cf6803de50d83a2ecfbaeb5342071a48cb2dbd574ab29152572237c4fb659a4016f7");

Bytes RunMode(TCipherMode mode, const Bytes& data, bool encode, const Bytes& iv = kIV) {
  TCipher_Rijndael c;
  c.SetMode(mode);
  c.Init(kKey.data(), 16, iv.data(), static_cast<int32_t>(iv.size()));
  return Turn(c, data, encode);
}

TEST(ChainingModeTest, MatchTextbookModesWhereTheyAgree) {
  // Expected values: openssl enc -aes-128-{cbc,cfb8,cfb,ofb} with the same key and IV.
  const Bytes cbc = H(
      "1822292ddb176d43d22e938da8f8a2885f1ab0878a1248e8b0e4b7334dbfb308009736e99aa46df19b8782f700ecf710");
  const Bytes cfb8 = H(
      "34b2f6affd48fe6e80830955ef212f82945f0407ab363febd25081fcd1e6d061e9121481207ea59ff0616d9b5b66865957dac2b42f");
  const Bytes cfb = H(
      "3412ffa0d84f50d84dbffba3f2a283161b06466bdb1b11e7e76b16483e5ad6c710feed3e92879342ffa4ad21387da0efad371f59d3");
  const Bytes ofb = H(
      "3412ffa0d84f50d84dbffba3f2a2831609af225cd6874dd65f2e8a06357aadba798ba7fee7571493d0f7b1ba10264edb42cb3c278c");
  const Bytes whole(kPlain.begin(), kPlain.begin() + 48);
  EXPECT_EQ(RunMode(TCipherMode::cmCBCx, whole, true), cbc);
  EXPECT_EQ(RunMode(TCipherMode::cmCFB8, kPlain, true), cfb8);
  EXPECT_EQ(RunMode(TCipherMode::cmCFBx, kPlain, true), cfb);
  EXPECT_EQ(RunMode(TCipherMode::cmOFBx, kPlain, true), ofb);
  EXPECT_EQ(RunMode(TCipherMode::cmOFB8, kPlain, true), RunMode(TCipherMode::cmOFB8, kPlain, false));
}

TEST(ChainingModeTest, EveryModeRoundTripsInPlaceAndApart) {
  for (int m = 0; m <= 8; ++m) {
    const auto mode = static_cast<TCipherMode>(m);
    for (size_t len : {0u, 1u, 15u, 16u, 17u, 48u, 53u}) {
      if (mode == TCipherMode::cmECBx && len % 16 != 0) continue;
      const Bytes data(kPlain.begin(), kPlain.begin() + static_cast<ptrdiff_t>(len));
      const Bytes coded = RunMode(mode, data, true);
      EXPECT_EQ(RunMode(mode, coded, false), data) << m << " " << len;
      // In place gives the same bytes for a single-pass cipher.
      TCipher_Rijndael c;
      c.SetMode(mode);
      c.Init(kKey.data(), 16, kIV.data(), 16);
      Bytes work = data;
      c.Encode(work.data(), work.data(), static_cast<ptrdiff_t>(work.size()));
      EXPECT_EQ(work, coded) << m << " " << len;
    }
  }
}

TEST(ChainingModeTest, ShortTailsFollowTheirByteModes) {
  // CBC: 2 blocks and 3 bytes; the tail is CFB8 from the second cipher block.
  const Bytes data(kPlain.begin(), kPlain.begin() + 35);
  const Bytes coded = RunMode(TCipherMode::cmCBCx, data, true);
  const Bytes second(coded.begin() + 16, coded.begin() + 32);
  const Bytes tail = RunMode(TCipherMode::cmCFB8, Bytes(data.begin() + 32, data.end()), true, second);
  EXPECT_EQ(Bytes(coded.begin() + 32, coded.end()), tail);
  // CTS: 1 block and 1 byte; the tail is CFS8 from F = V xor C(1).
  TCipher_Rijndael c;
  c.SetMode(TCipherMode::cmCTSx);
  c.Init(kKey.data(), 16, kIV.data(), 16);
  const Bytes d17(kPlain.begin(), kPlain.begin() + 17);
  const Bytes c17 = Turn(c, d17, true);
  EXPECT_EQ(c.State(), TCipherState::csPadded);
  Bytes f(16);
  XorBytes(kIV.data(), c17.data(), 16, f.data());
  EXPECT_EQ(c17[16], RunMode(TCipherMode::cmCFS8, Bytes(1, d17[16]), true, f)[0]);
  // The first CTS block is textbook CBC's first block.
  const Bytes cbc17 = RunMode(TCipherMode::cmCBCx, d17, true);
  EXPECT_EQ(Bytes(c17.begin(), c17.begin() + 16), Bytes(cbc17.begin(), cbc17.begin() + 16));
}

TEST(ChainingModeTest, ResumableModesSplitAnywhere) {
  for (TCipherMode mode : {TCipherMode::cmCFBx, TCipherMode::cmOFBx, TCipherMode::cmCFSx}) {
    for (bool encode : {true, false}) {
      const Bytes data(kPlain.begin(), kPlain.begin() + 37);
      const Bytes whole = RunMode(mode, data, encode);
      for (const std::vector<size_t>& cuts : std::vector<std::vector<size_t>>{{5, 11, 21}, {16, 16, 5}, {1, 15, 21}, {0, 37, 0}, {3, 13, 21}}) {
        TCipher_Rijndael c;
        c.SetMode(mode);
        c.Init(kKey.data(), 16, kIV.data(), 16);
        Bytes out(37);
        size_t at = 0;
        for (size_t n : cuts) {
          encode ? c.Encode(data.data() + at, out.data() + at, static_cast<ptrdiff_t>(n))
                 : c.Decode(data.data() + at, out.data() + at, static_cast<ptrdiff_t>(n));
          at += n;
        }
        EXPECT_EQ(out, whole) << static_cast<int>(mode) << " " << cuts[0] << "," << cuts[1];
      }
    }
  }
}

TEST(ChainingModeTest, EcbRefusesPartialBlocks) {
  TCipher_3TDES c;
  c.SetMode(TCipherMode::cmECBx);
  const Bytes key(24, 7);
  c.Init(key.data(), 24, nullptr, 0);
  Bytes data(256, 1);
  try {
    c.Encode(data.data(), data.data(), 256);
    ADD_FAILURE();
  } catch (const ECSException& e) {
    EXPECT_EQ(e.Message(), u"Message length for 8 must be a multiple of 24 bytes");
  }
  EXPECT_EQ(c.State(), TCipherState::csPadded);
  EXPECT_NE(data[239], 1);  // the 10 whole blocks were turned
  EXPECT_EQ(data[240], 1);
  try {
    c.Encode(data.data(), data.data(), 24);
    ADD_FAILURE();
  } catch (const ECSException& e) {
    EXPECT_EQ(e.Message(), u"Cipher has already been padded, cannot process message");
  }
  c.Done();
  c.Encode(data.data(), data.data(), 24);  // a new message after Done
}

TEST(ChainingModeTest, StatesAndInit) {
  TCipher_Blowfish c;
  Bytes data(8, 0);
  try {
    c.Encode(data.data(), data.data(), 8);
    ADD_FAILURE();
  } catch (const ECSException& e) {
    EXPECT_EQ(e.Message(), u"Cipher is not in valid state for this action");
  }
  const Bytes key = H("0011223344556677");
  c.Init(key.data(), 8, nullptr, 0, 0xFF);
  // Without an IV the vector is E(FF..FF).
  TCipher_Blowfish ref;
  ref.SetMode(TCipherMode::cmECBx);
  ref.Init(key.data(), 8, nullptr, 0);
  EXPECT_EQ(Bytes(c.InitVector(), c.InitVector() + 8), Turn(ref, Bytes(8, 0xFF), true));
  // A 5-byte IV is followed by three filler bytes.
  const Bytes iv = H("0102030405");
  c.Init(key.data(), 8, iv.data(), 5, 0xFF);
  EXPECT_EQ(Bytes(c.InitVector(), c.InitVector() + 8), H("0102030405FFFFFF"));
  EXPECT_EQ(c.State(), TCipherState::csInitialized);
  c.Encode(data.data(), data.data(), 0);
  EXPECT_EQ(c.State(), TCipherState::csEncode);
  EXPECT_THROW(c.Decode(data.data(), data.data(), 8), ECSException);
  // Setting the same mode does not end the message; a different one does.
  c.SetMode(TCipherMode::cmCTSx);
  EXPECT_EQ(c.State(), TCipherState::csEncode);
  c.SetMode(TCipherMode::cmCBCx);
  EXPECT_EQ(c.State(), TCipherState::csDone);
  // After Done the next message starts from the same IV.
  const Bytes first = Turn(c, Bytes(16, 9), true);
  c.Done();
  EXPECT_EQ(Turn(c, Bytes(16, 9), true), first);
  EXPECT_EQ(c.CalcMAC().size(), 8u);
}

TEST(ChainingModeTest, ReInitStartsANewMessageInResumableModes) {
  // A message left inside a block must not make the next keyed message pass bytes through in clear.
  TCipher_Rijndael c;
  c.SetMode(TCipherMode::cmCFBx);
  c.Init(kKey.data(), 16, kIV.data(), 16);
  Bytes junk(5, 0);
  c.Encode(junk.data(), junk.data(), 5);
  c.Init(kKey.data(), 16, kIV.data(), 16);
  EXPECT_EQ(Turn(c, kPlain, true), RunMode(TCipherMode::cmCFBx, kPlain, true));
}

TEST(ChainingModeTest, BinaryHelpers) {
  TCipher_Twofish c;
  c.Init(AnsiString("key"), AnsiString());
  const AnsiString text = c.EncodeBinary("hello world", &TFormat_MIME64::Instance());
  c.Done();
  EXPECT_EQ(c.DecodeBinary(text, &TFormat_MIME64::Instance()), "hello world");
  c.SetMode(TCipherMode::cmECBx);
  EXPECT_THROW(c.CalcMAC(), ECSException);
}

// --- Stream and file forms

// Sets a chunk-size setting for the life of the object.
class ChunkSetting {
 public:
  ChunkSetting(std::atomic<int32_t>& setting, int32_t value) : setting_(setting), old_(setting.load()) {
    setting.store(value);
  }
  ~ChunkSetting() { setting_.store(old_); }

 private:
  std::atomic<int32_t>& setting_;
  int32_t old_;
};

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 7 + 5);
  return b;
}

std::unique_ptr<TCSCipher> Keyed(const std::string& name, TCipherMode mode) {
  auto c = Make(name);
  c->SetMode(mode);
  const Bytes key = Pattern(24);
  c->Init(key.data(), 24, nullptr, 0);
  return c;
}

// The engine turns whole buffers in place; the stream forms must give exactly those bytes.
Bytes InPlace(TCSCipher& c, const Bytes& data, bool encode) {
  Bytes work = data;
  encode ? c.Encode(work.data(), work.data(), static_cast<ptrdiff_t>(work.size()))
         : c.Decode(work.data(), work.data(), static_cast<ptrdiff_t>(work.size()));
  return work;
}

void PutBytes(TStream& s, const Bytes& b) { s.WriteBuffer(b.data(), static_cast<int32_t>(b.size())); }
Bytes StreamBytes(TStream& s, int64_t from, int64_t n) {
  Bytes b(static_cast<size_t>(n));
  s.SetPosition(from);
  s.ReadBuffer(b.data(), static_cast<int32_t>(n));
  return b;
}

struct ProgressLog : ICSProgress {
  void Process(int64_t min, int64_t max, int64_t pos) override {
    calls.push_back({min, max, pos});
    if (abortAt >= 0 && pos >= abortAt) throw std::runtime_error("stopped");
  }
  std::vector<std::vector<int64_t>> calls;
  int64_t abortAt = -1;
};

// Every mode, block sizes 8 (also the triple DES that chains only in place), 16 and 24, data sizes
// around the block and chunk boundaries, with the default chunk and a small one: the streams carry
// the bytes of one in-place call over the whole data, end in the same state, and decode back, also in
// place within one stream. (No data makes no Encode call, so the state then stays csInitialized.)
TEST(CipherStreamTest, StreamFormsEqualOneCallOverTheBuffer) {
  const std::vector<std::pair<int32_t, std::vector<std::string>>> runs = {
      {40, {"Blowfish", "3DES", "Rijndael", "3TDES"}}, {8192, {"Blowfish", "Rijndael"}}};
  for (const auto& [setting, names] : runs) {
    ChunkSetting chunkSetting(StreamBufferSize, setting);
    for (const std::string& name : names) {
      const int32_t B = Make(name)->Context().BlockSize;
      const int32_t chunk = (setting + B - 1) / B * B;
      for (int m = 0; m <= 8; ++m) {
        const auto mode = static_cast<TCipherMode>(m);
        for (int32_t size : {0, 1, B - 1, B, B + 1, chunk - 1, chunk, chunk + 1, 2 * chunk + B + 3}) {
          if (mode == TCipherMode::cmECBx && size % B != 0) continue;
          const std::string what = name + " mode " + std::to_string(m) + " size " + std::to_string(size) +
                                   " chunk " + std::to_string(chunk);
          const Bytes plain = Pattern(static_cast<size_t>(size));
          auto ref = Keyed(name, mode);
          const Bytes expected = InPlace(*ref, plain, true);

          TVDBMemoryStream in, out;
          PutBytes(in, Bytes(3, 0xEE));  // the data starts at the source's position
          PutBytes(in, plain);
          in.SetPosition(3);
          PutBytes(out, Bytes(5, 0xDD));
          auto c = Keyed(name, mode);
          c->EncodeStream(in, out, size);
          EXPECT_EQ(in.GetPosition(), 3 + size) << what;
          EXPECT_EQ(out.GetPosition(), 5 + size) << what;
          EXPECT_EQ(out.GetSize(), 5 + size) << what;
          EXPECT_EQ(StreamBytes(out, 5, size), expected) << what;
          if (size > 0) {
            EXPECT_EQ(c->State(), ref->State()) << what;
          }

          // Back in place: the source is its own destination, to its end.
          auto d = Keyed(name, mode);
          out.SetPosition(5);
          d->DecodeStream(out, out, -1);
          EXPECT_EQ(StreamBytes(out, 5, size), plain) << what;
          EXPECT_EQ(StreamBytes(out, 0, 5), Bytes(5, 0xDD)) << what;
        }
      }
    }
  }
}

// EncodeMessages gives each message the bytes of Done and Encode over it alone (for AES the
// reference is the table-driven cipher, the side-by-side chains run on the AES instructions where
// the processor has them): every mode, every AES key length, block sizes 8, 16 and 24, message
// sizes with and without a tail, message counts around the eight chains in flight. Afterwards the
// cipher stands at the IV.
TEST(ChainingModeTest, EncodeMessagesEqualsOneMessageAtATime) {
  struct Cipher {
    std::string name;
    std::function<std::unique_ptr<TCSCipher>()> make, reference;
    int32_t keySize;
  };
  std::vector<Cipher> ciphers;
  for (int32_t keySize : {16, 24, 32})
    ciphers.push_back({"Rijndael", [] { return std::make_unique<TCipher_Rijndael>(); },
                       [] { return std::make_unique<TCipher_Rijndael>(false); }, keySize});
  for (const char* name : {"Blowfish", "3TDES"})
    ciphers.push_back({name, [name] { return Make(name); }, [name] { return Make(name); }, 24});
  const Bytes key = Pattern(32);
  for (const Cipher& cipher : ciphers) {
    auto keyed = [&](const std::function<std::unique_ptr<TCSCipher>()>& make, TCipherMode mode) {
      auto c = make();
      c->SetMode(mode);
      c->Init(key.data(), cipher.keySize, nullptr, 0);
      return c;
    };
    const int32_t B = cipher.make()->Context().BlockSize;
    for (int m = 0; m <= 8; ++m) {
      const auto mode = static_cast<TCipherMode>(m);
      for (int32_t size : {0, B - 1, B, 3 * B + 5, 4096 / B * B}) {
        if (mode == TCipherMode::cmECBx && size % B != 0) continue;
        // Page-sized messages where chains run side by side (AES); the other ciphers take one
        // message at a time, which the short sizes already show.
        if (size > 64 && cipher.name != "Rijndael") continue;
        for (size_t count : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 17u}) {
          const std::string what = cipher.name + "/" + std::to_string(cipher.keySize) + " mode " + std::to_string(m) +
                                   " size " + std::to_string(size) + " count " + std::to_string(count);
          const Bytes data = Pattern(static_cast<size_t>(size) * count + 1);
          Bytes expected = data;
          for (size_t i = 0; i < count; ++i) {
            auto ref = keyed(cipher.reference, mode);
            ref->Encode(expected.data() + i * size, expected.data() + i * size, size);
          }
          auto c = keyed(cipher.make, mode);
          Bytes work = data;
          c->EncodeMessages(work.data(), size, count);
          ASSERT_EQ(work, expected) << what;
          const Bytes next = Pattern(static_cast<size_t>(size));
          auto fresh = keyed(cipher.reference, mode);
          EXPECT_EQ(InPlace(*c, next, true), InPlace(*fresh, next, true)) << what;
        }
      }
    }
  }
  TCipher_Rijndael unkeyed;
  Bytes page(64);
  EXPECT_THROW(unkeyed.EncodeMessages(page.data(), 32, 2), ECSException);
}

TEST(CipherStreamTest, ChunksAreWholeBlocksAndProgressSeesEachOne) {
  // 40 bytes rounds up to 48 for 16- and 24-byte blocks; a setting that is not positive is set back
  // to 8192.
  ChunkSetting chunkSetting(StreamBufferSize, 40);
  const Bytes plain = Pattern(130);
  TVDBMemoryStream in, out;
  PutBytes(in, Bytes(10, 0));
  PutBytes(in, plain);
  in.SetPosition(10);
  ProgressLog log;
  auto c = Keyed("Rijndael", TCipherMode::cmCBCx);
  c->EncodeStream(in, out, 110, &log);
  const std::vector<std::vector<int64_t>> expected = {{10, 120, 10}, {10, 120, 58}, {10, 120, 106}, {10, 120, 120}};
  EXPECT_EQ(log.calls, expected);

  StreamBufferSize.store(0);
  ProgressLog whole;
  in.SetPosition(0);
  out.SetSize(0);
  c->Done();
  c->EncodeStream(in, out, -1, &whole);
  EXPECT_EQ(StreamBufferSize.load(), 8192);
  const std::vector<std::vector<int64_t>> once = {{0, 140, 0}, {0, 140, 140}};
  EXPECT_EQ(whole.calls, once);
}

TEST(CipherStreamTest, ProgressAbortsAndShortSourcesRaise) {
  ChunkSetting chunkSetting(StreamBufferSize, 16);
  const Bytes plain = Pattern(100);
  TVDBMemoryStream in, out;
  PutBytes(in, plain);
  in.SetPosition(0);
  ProgressLog log;
  log.abortAt = 32;
  auto c = Keyed("Blowfish", TCipherMode::cmCTSx);
  EXPECT_THROW(c->EncodeStream(in, out, -1, &log), std::runtime_error);
  // The chunks before the abort are coded and written.
  auto ref = Keyed("Blowfish", TCipherMode::cmCTSx);
  EXPECT_EQ(out.GetSize(), 32);
  EXPECT_EQ(StreamBytes(out, 0, 32), InPlace(*ref, Bytes(plain.begin(), plain.begin() + 32), true));

  // Asking for more bytes than the source holds is an error, not coding of bytes that are not there.
  in.SetPosition(90);
  auto d = Keyed("Blowfish", TCipherMode::cmCTSx);
  EXPECT_THROW(d->EncodeStream(in, out, 20), platform::EStreamError);
}

TEST(CipherFileTest, FilesCodeLikeBuffersIntoPrivateFiles) {
  ChunkSetting chunkSetting(StreamBufferSize, 100);
  TestFolder dir;
  const Bytes plain = Pattern(1000);
  WriteWholeFile(dir.Path("plain"), std::string(plain.begin(), plain.end()));
  struct DescriptorCheck : ICSProgress {
    void Process(int64_t, int64_t, int64_t) override {
      for (const std::string& path : paths) {
        const OpenDescriptors d = DescriptorsOn(path);
        seen += d.open;
        inherited += d.inherited;
      }
    }
    std::vector<std::string> paths;
    int seen = 0;
    int inherited = 0;
  } check;
  check.paths = {dir.Path("plain"), dir.Path("coded")};
  auto c = Keyed("Twofish", TCipherMode::cmCBCx);
  c->EncodeFile(dir.Name("plain"), dir.Name("coded"), &check);
  EXPECT_GT(check.seen, 0);
  EXPECT_EQ(check.inherited, 0);  // both files are opened close-on-exec

  auto ref = Keyed("Twofish", TCipherMode::cmCBCx);
  const std::string coded = ReadWholeFile(dir.Path("coded"));
  EXPECT_EQ(Bytes(coded.begin(), coded.end()), InPlace(*ref, plain, true));
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("coded").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto d = Keyed("Twofish", TCipherMode::cmCBCx);
  d->DecodeFile(dir.Name("coded"), dir.Name("back"));
  EXPECT_EQ(ReadWholeFile(dir.Path("back")), std::string(plain.begin(), plain.end()));

  // An existing destination is emptied first: a longer old file leaves nothing behind.
  WriteWholeFile(dir.Path("long"), std::string(5000, 'x'));
  auto e = Keyed("Twofish", TCipherMode::cmCBCx);
  e->EncodeFile(dir.Name("plain"), dir.Name("long"));
  EXPECT_EQ(ReadWholeFile(dir.Path("long")), coded);
}

TEST(CipherFileTest, SameFileIsCodedInPlaceAndMissingSourceTouchesNothing) {
  TestFolder dir;
  const Bytes plain = Pattern(777);
  const std::string text(plain.begin(), plain.end());
  WriteWholeFile(dir.Path("data"), text);
  auto ref = Keyed("Square", TCipherMode::cmCFBx);
  const Bytes coded = InPlace(*ref, plain, true);
  // The destination names the source itself, spelled another way: creating it would empty the source.
  auto c = Keyed("Square", TCipherMode::cmCFBx);
  c->EncodeFile(dir.Name("data"), dir.Name("./data"));
  const std::string inPlace = ReadWholeFile(dir.Path("data"));
  EXPECT_EQ(Bytes(inPlace.begin(), inPlace.end()), coded);
  auto d = Keyed("Square", TCipherMode::cmCFBx);
  d->DecodeFile(dir.Name("data"), dir.Name("data"));
  EXPECT_EQ(ReadWholeFile(dir.Path("data")), text);

  auto e = Keyed("Square", TCipherMode::cmCFBx);
  EXPECT_EQ(NativeErrorOf([&] { e->EncodeFile(dir.Name("missing"), dir.Name("out")); }), 10105);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("out")));
  EXPECT_EQ(NativeErrorOf([&] { e->EncodeFile(dir.Name("data"), dir.Name("no-such-folder/out")); }), 10104);
}

}  // namespace
}  // namespace vdb
