// The engine's ciphers, chaining modes and digests checked against independent implementations:
// OpenSSL (AES, DES, two- and three-key triple DES, Blowfish and the textbook modes through EVP) and
// Crypto++ (Twofish, Square, RIPEMD-128 and RIPEMD-256, with its textbook modes).
// Keys of every length a class accepts, blocks and messages are drawn from a fixed seed, so a
// failure repeats; each failure names the cipher, mode and key.
#include <cryptopp/modes.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/core/cipher/VDBCSCipher.h"
#include "dbengine/core/cipher/VDBCSHash.h"

namespace vdb {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSeed = 20240917;

std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

size_t RandomBelow(std::mt19937& rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

Bytes ZeroPadded(Bytes b, size_t n) {
  b.resize(n, 0);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Peers

enum class Textbook { ECB, CBC, CFB8, CFB, OFB };

const char* Suffix(Textbook m) {
  switch (m) {
    case Textbook::ECB: return "-ECB";
    case Textbook::CBC: return "-CBC";
    case Textbook::CFB8: return "-CFB8";
    case Textbook::CFB: return "-CFB";
    case Textbook::OFB: return "-OFB";
  }
  return "";
}

// OpenSSL keeps single DES and Blowfish in its legacy provider.
class OpenSslProviders {
 public:
  static void Load() { static OpenSslProviders once; }

 private:
  OpenSslProviders()
      : legacy_(OSSL_PROVIDER_load(nullptr, "legacy")), default_(OSSL_PROVIDER_load(nullptr, "default")) {}
  ~OpenSslProviders() {
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
  }
  OSSL_PROVIDER* legacy_;
  OSSL_PROVIDER* default_;
};

const EVP_CIPHER* FetchEvp(const std::string& name) {
  OpenSslProviders::Load();
  static std::map<std::string, std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>> cache;
  auto it = cache.find(name);
  if (it == cache.end())
    it = cache.emplace(name, std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>(
                                 EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr), &EVP_CIPHER_free))
             .first;
  return it->second.get();
}

Bytes RunEvp(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  Bytes out(data.size() + 64);
  int n = 0, tail = 0;
  const bool ok =
      EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) == 1 &&
      EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0,
                         nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
      EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) == 1;
  if (!ok) throw std::runtime_error("OpenSSL refused " + std::string(EVP_CIPHER_get0_name(cipher)));
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

template <class T>
Bytes RunCryptopp(Textbook mode, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
  using namespace CryptoPP;
  Bytes out(data.size());
  auto run = [&](auto&& cipher) { cipher.ProcessData(out.data(), data.data(), data.size()); };
  switch (mode) {
    case Textbook::ECB:
      if (encrypt)
        run(typename ECB_Mode<T>::Encryption(key.data(), key.size()));
      else
        run(typename ECB_Mode<T>::Decryption(key.data(), key.size()));
      break;
    case Textbook::CBC:
      if (encrypt)
        run(typename CBC_Mode<T>::Encryption(key.data(), key.size(), iv.data()));
      else
        run(typename CBC_Mode<T>::Decryption(key.data(), key.size(), iv.data()));
      break;
    case Textbook::CFB8:
    case Textbook::CFB: {
      const int feedback = mode == Textbook::CFB8 ? 1 : static_cast<int>(T::BLOCKSIZE);
      if (encrypt)
        run(typename CFB_Mode<T>::Encryption(key.data(), key.size(), iv.data(), feedback));
      else
        run(typename CFB_Mode<T>::Decryption(key.data(), key.size(), iv.data(), feedback));
      break;
    }
    case Textbook::OFB:
      run(typename OFB_Mode<T>::Encryption(key.data(), key.size(), iv.data()));
      break;
  }
  return out;
}

using CryptoppRun = Bytes (*)(Textbook, const Bytes&, const Bytes&, const Bytes&, bool);

// One peer cipher with its key: OpenSSL under an EVP base name ("AES-128", "DES-EDE3"), or
// Crypto++ for the ciphers OpenSSL lacks.
struct Peer {
  std::string evp;
  CryptoppRun cryptopp = nullptr;
  Bytes key;

  Bytes Run(Textbook mode, const Bytes& iv, const Bytes& data, bool encrypt) const {
    if (evp.empty()) return cryptopp(mode, key, iv, data, encrypt);
    if (const EVP_CIPHER* c = FetchEvp(evp + Suffix(mode))) return RunEvp(c, key, iv, data, encrypt);
    if (mode == Textbook::CFB8) return Cfb8(iv, data, encrypt);
    throw std::runtime_error("OpenSSL has no " + evp + Suffix(mode));
  }
  Bytes Encipher(const Bytes& blocks) const { return Run(Textbook::ECB, {}, blocks, true); }
  Bytes Decipher(const Bytes& blocks) const { return Run(Textbook::ECB, {}, blocks, false); }

  // Textbook CFB with 8-bit feedback over the peer's block function, for ciphers OpenSSL offers
  // in full-block modes only (Blowfish).
  Bytes Cfb8(const Bytes& iv, const Bytes& data, bool encrypt) const {
    Bytes reg = iv, out(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
      const uint8_t k = Encipher(reg)[0];
      out[i] = data[i] ^ k;
      reg.erase(reg.begin());
      reg.push_back(encrypt ? out[i] : data[i]);
    }
    return out;
  }
};

// Which peer a block operation of the engine matches. Triple DES chains its passes only when a
// block is turned in place; turned from one buffer into another only the last pass counts.
enum class Call { InPlace, EncipherApart, DecipherApart };

struct CipherCase {
  const char* name;
  std::function<std::unique_ptr<TCSCipher>()> make;
  int32_t keySize;  // KeySize of the class; longer keys are tried too
  std::function<Peer(const Bytes& key, Call call)> peer;
};

Bytes DesPart(const Bytes& key, size_t k) { return Slice(key, 8 * k, 8); }

Peer AesPeer(const Bytes& key, Call) {
  const size_t n = key.size() <= 16 ? 16 : key.size() <= 24 ? 24 : 32;
  return Peer{"AES-" + std::to_string(8 * n), nullptr, ZeroPadded(key, n)};
}

// Rijndael twice: on the processor's AES instructions where it has them, and on the tables.
const std::vector<CipherCase>& Ciphers() {
  static const std::vector<CipherCase> cases = {
      {"Rijndael", [] { return std::make_unique<TCipher_Rijndael>(); }, 32, &AesPeer},
      {"Rijndael tables", [] { return std::make_unique<TCipher_Rijndael>(false); }, 32, &AesPeer},
      {"Blowfish", [] { return std::make_unique<TCipher_Blowfish>(); }, 56,
       [](const Bytes& key, Call) {
         // No key bytes leave the P-array as it is, which is what a single zero byte does too.
         return Peer{"BF", nullptr, key.empty() ? Bytes{0} : key};
       }},
      {"Twofish", [] { return std::make_unique<TCipher_Twofish>(); }, 32,
       [](const Bytes& key, Call) {
         const size_t n = key.size() <= 16 ? 16 : key.size() <= 24 ? 24 : 32;
         return Peer{"", &RunCryptopp<CryptoPP::Twofish>, ZeroPadded(key, n)};
       }},
      {"Square", [] { return std::make_unique<TCipher_Square>(); }, 16,
       [](const Bytes& key, Call) { return Peer{"", &RunCryptopp<CryptoPP::Square>, ZeroPadded(key, 16)}; }},
      {"1DES", [] { return std::make_unique<TCipher_1DES>(); }, 8,
       [](const Bytes& key, Call) { return Peer{"DES", nullptr, ZeroPadded(key, 8)}; }},
      {"2DES", [] { return std::make_unique<TCipher_2DES>(); }, 16,
       [](const Bytes& key, Call call) {
         const Bytes k = ZeroPadded(key, 16);
         if (call == Call::InPlace) return Peer{"DES-EDE", nullptr, k};
         return Peer{"DES", nullptr, DesPart(k, 0)};  // E(K1) and D(K1) are the last passes
       }},
      {"3DES", [] { return std::make_unique<TCipher_3DES>(); }, 24,
       [](const Bytes& key, Call call) {
         const Bytes k = ZeroPadded(key, 24);
         if (call == Call::InPlace) return Peer{"DES-EDE3", nullptr, k};
         return Peer{"DES", nullptr, DesPart(k, call == Call::EncipherApart ? 2 : 0)};
       }},
  };
  return cases;
}

// The key the engine's class actually uses, then the peer for it.
Peer PeerFor(const CipherCase& c, const Bytes& key, Call call) {
  return c.peer(Slice(key, 0, std::min(key.size(), static_cast<size_t>(c.keySize))), call);
}

// `perLength` random keys of every length from none to eight bytes beyond the class's key size.
std::vector<Bytes> RandomKeys(const CipherCase& c, int perLength, std::mt19937& rng) {
  std::vector<Bytes> keys;
  for (int32_t n = 0; n <= c.keySize + 8; ++n)
    for (int i = 0; i < perLength; ++i) keys.push_back(RandomBytes(rng, static_cast<size_t>(n)));
  return keys;
}

Bytes Turn(TCSCipher& c, const Bytes& data, bool encode, bool inPlace) {
  Bytes out = data;
  const uint8_t* source = inPlace ? out.data() : data.data();
  if (encode)
    c.Encode(source, out.data(), static_cast<ptrdiff_t>(data.size()));
  else
    c.Decode(source, out.data(), static_cast<ptrdiff_t>(data.size()));
  return out;
}

// Turns a message in several calls cut at random byte positions.
Bytes TurnSplit(TCSCipher& c, const Bytes& data, bool encode, std::mt19937& rng) {
  Bytes out(data.size());
  size_t at = 0;
  while (at < data.size()) {
    const size_t n = 1 + RandomBelow(rng, std::min<size_t>(data.size() - at, 40));
    if (encode)
      c.Encode(data.data() + at, out.data() + at, static_cast<ptrdiff_t>(n));
    else
      c.Decode(data.data() + at, out.data() + at, static_cast<ptrdiff_t>(n));
    at += n;
  }
  return out;
}

std::string Label(const CipherCase& c, const char* what, const Bytes& key) {
  return std::string(c.name) + " " + what + " key[" + std::to_string(key.size()) + "]=" + Hex(key);
}

// ---------------------------------------------------------------------------------------------
// Single blocks

TEST(PeerCipherTest, EcbBlocksMatchPeersForEveryKeyLength) {
  std::mt19937 rng(kSeed);
  for (const auto& c : Ciphers()) {
    auto cipher = c.make();
    const size_t block = static_cast<size_t>(cipher->Context().BlockSize);
    for (const Bytes& key : RandomKeys(c, 4, rng)) {
      const Bytes plain = RandomBytes(rng, block * (1 + RandomBelow(rng, 4)));
      SCOPED_TRACE(Label(c, "ECB", key));
      cipher->SetMode(TCipherMode::cmECBx);
      cipher->Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0);

      const Bytes coded = PeerFor(c, key, Call::InPlace).Encipher(plain);
      ASSERT_EQ(Hex(Turn(*cipher, plain, true, true)), Hex(coded));
      ASSERT_EQ(Hex(Turn(*cipher, coded, false, true)), Hex(plain));
      ASSERT_EQ(Hex(Turn(*cipher, plain, true, false)), Hex(PeerFor(c, key, Call::EncipherApart).Encipher(plain)));
      ASSERT_EQ(Hex(Turn(*cipher, coded, false, false)), Hex(PeerFor(c, key, Call::DecipherApart).Decipher(coded)));
    }
  }
}

// The wide-block DES constructions: 8-byte parts turned by DES, 32-bit words exchanged between the
// stages, every stage chained whether or not the block is turned in place.
TEST(PeerCipherTest, WideDesBlocksMatchStagesOfPeerDes) {
  struct Wide {
    const char* name;
    std::function<std::unique_ptr<TCSCipher>()> make;
    size_t keyBytes;
    size_t parts;
  };
  const Wide wides[] = {
      {"2DDES", [] { return std::make_unique<TCipher_2DDES>(); }, 16, 2},
      {"3DDES", [] { return std::make_unique<TCipher_3DDES>(); }, 24, 2},
      {"3TDES", [] { return std::make_unique<TCipher_3TDES>(); }, 24, 3},
  };
  auto exchange = [](Bytes& b) {
    for (size_t w = 1; w + 1 < b.size() / 4; w += 2)
      std::swap_ranges(b.begin() + 4 * w, b.begin() + 4 * w + 4, b.begin() + 4 * w + 4);
  };
  std::mt19937 rng(kSeed + 1);
  for (const auto& w : wides) {
    auto cipher = w.make();
    for (size_t keyLength = 0; keyLength <= w.keyBytes + 8; ++keyLength) {
      for (int round = 0; round < 3; ++round) {
        const Bytes key = RandomBytes(rng, keyLength);
        const Bytes k = ZeroPadded(Slice(key, 0, std::min(key.size(), w.keyBytes)), 24);
        // Two-key forms use K1 for the first and the last stage.
        const Bytes k1 = DesPart(k, 0), k2 = DesPart(k, 1), k3 = w.keyBytes == 16 ? k1 : DesPart(k, 2);
        const Peer des1{"DES", nullptr, k1}, des2{"DES", nullptr, k2}, des3{"DES", nullptr, k3};
        const Bytes plain = RandomBytes(rng, 8 * w.parts);
        SCOPED_TRACE(std::string(w.name) + " key=" + Hex(key));

        Bytes expect = des1.Encipher(plain);
        exchange(expect);
        expect = des2.Decipher(expect);
        exchange(expect);
        expect = des3.Encipher(expect);

        Bytes back = des3.Decipher(expect);
        exchange(back);
        back = des2.Encipher(back);
        exchange(back);
        back = des1.Decipher(back);
        ASSERT_EQ(Hex(back), Hex(plain));

        cipher->SetMode(TCipherMode::cmECBx);
        cipher->Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0);
        for (bool inPlace : {true, false}) {
          ASSERT_EQ(Hex(Turn(*cipher, plain, true, inPlace)), Hex(expect)) << "in place " << inPlace;
          ASSERT_EQ(Hex(Turn(*cipher, expect, false, inPlace)), Hex(plain)) << "in place " << inPlace;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Chaining modes

// The initialisation vector a test message starts from: none (the filler block enciphered in
// place), a short one completed by the filler, a whole one, or a longer one cut to the block.
struct IvChoice {
  Bytes given;
  uint8_t filler;
};

IvChoice RandomIv(std::mt19937& rng, size_t block) {
  const uint8_t filler = RandomBelow(rng, 2) ? 0xFF : static_cast<uint8_t>(rng());
  switch (RandomBelow(rng, 4)) {
    case 0: return {{}, filler};
    case 1: return {RandomBytes(rng, 1 + RandomBelow(rng, block - 1)), filler};
    case 2: return {RandomBytes(rng, block), filler};
    default: return {RandomBytes(rng, block + 1 + RandomBelow(rng, 8)), filler};
  }
}

Bytes ExpectedVector(const IvChoice& iv, size_t block, const Peer& inPlace) {
  if (iv.given.empty()) return inPlace.Encipher(Bytes(block, iv.filler));
  Bytes v(block, iv.filler);
  std::copy_n(iv.given.begin(), std::min(block, iv.given.size()), v.begin());
  return v;
}

struct ModeCheck {
  TCipherMode mode;
  Textbook textbook;
  Call encodeCall;  // the block operation's operands when enciphering
  Call decodeCall;  // and when deciphering (in place: only when the caller turns in place)
  bool wholeBlocks;
  bool splittable;
};

// The modes that are textbook modes: cmCBCx over whole blocks enciphers in place and deciphers
// where the caller's buffers are; the feedback modes make their key stream from one buffer into
// another, except cmOFBx, which enciphers its register in place.
const ModeCheck kModes[] = {
    {TCipherMode::cmCBCx, Textbook::CBC, Call::InPlace, Call::DecipherApart, true, false},
    {TCipherMode::cmCFB8, Textbook::CFB8, Call::EncipherApart, Call::EncipherApart, false, true},
    {TCipherMode::cmCFBx, Textbook::CFB, Call::EncipherApart, Call::EncipherApart, false, true},
    {TCipherMode::cmOFBx, Textbook::OFB, Call::InPlace, Call::InPlace, false, true},
};

TEST(PeerModeTest, ModesMatchTextbookModesOfPeers) {
  std::mt19937 rng(kSeed + 2);
  for (const auto& c : Ciphers()) {
    auto cipher = c.make();
    const size_t block = static_cast<size_t>(cipher->Context().BlockSize);
    for (const Bytes& key : RandomKeys(c, 2, rng)) {
      const IvChoice iv = RandomIv(rng, block);
      const Bytes vector = ExpectedVector(iv, block, PeerFor(c, key, Call::InPlace));
      for (const auto& m : kModes) {
        SCOPED_TRACE(Label(c, Suffix(m.textbook) + 1, key) + " iv=" + Hex(iv.given) +
                     " filler=" + std::to_string(iv.filler));
        const size_t size = m.wholeBlocks ? block * (1 + RandomBelow(rng, 6)) : RandomBelow(rng, 7 * block + 1);
        const Bytes plain = RandomBytes(rng, size);
        cipher->SetMode(m.mode);
        cipher->Init(key.data(), static_cast<int32_t>(key.size()), iv.given.data(),
                     static_cast<int32_t>(iv.given.size()), iv.filler);
        ASSERT_EQ(Hex(Bytes(cipher->InitVector(), cipher->InitVector() + block)), Hex(vector));

        const Bytes coded = PeerFor(c, key, m.encodeCall).Run(m.textbook, vector, plain, true);
        const Peer decodeApart = PeerFor(c, key, m.decodeCall);
        const Peer decodeInPlace =
            PeerFor(c, key, m.decodeCall == Call::DecipherApart ? Call::InPlace : m.decodeCall);
        for (bool inPlace : {true, false}) {
          cipher->Done();
          ASSERT_EQ(Hex(Turn(*cipher, plain, true, inPlace)), Hex(coded)) << "encode, in place " << inPlace;
          cipher->Done();
          const Bytes expect = (inPlace ? decodeInPlace : decodeApart).Run(m.textbook, vector, coded, false);
          ASSERT_EQ(Hex(Turn(*cipher, coded, false, inPlace)), Hex(expect)) << "decode, in place " << inPlace;
        }
        if (m.splittable) {
          cipher->Done();
          ASSERT_EQ(Hex(TurnSplit(*cipher, plain, true, rng)), Hex(coded)) << "encode in pieces";
          cipher->Done();
          ASSERT_EQ(Hex(TurnSplit(*cipher, coded, false, rng)), Hex(plain)) << "decode in pieces";
        }
      }
    }
  }
}

// A short tail after whole blocks of cmCBCx is CFB8 continuing from the last cipher block.
TEST(PeerModeTest, CbcTailIsCfb8FromTheLastCipherBlock) {
  std::mt19937 rng(kSeed + 3);
  for (const auto& c : Ciphers()) {
    auto cipher = c.make();
    const size_t block = static_cast<size_t>(cipher->Context().BlockSize);
    for (int round = 0; round < 16; ++round) {
      const Bytes key = RandomBytes(rng, RandomBelow(rng, static_cast<size_t>(c.keySize) + 1));
      const Bytes iv = RandomBytes(rng, block);
      const size_t blocks = RandomBelow(rng, 4), tail = 1 + RandomBelow(rng, block - 1);
      const Bytes plain = RandomBytes(rng, blocks * block + tail);
      SCOPED_TRACE(Label(c, "CBC tail", key) + " iv=" + Hex(iv) + " size=" + std::to_string(plain.size()));

      Bytes expect = PeerFor(c, key, Call::InPlace).Run(Textbook::CBC, iv, Slice(plain, 0, blocks * block), true);
      const Bytes from = blocks ? Slice(expect, expect.size() - block, block) : iv;
      const Bytes tailCoded =
          PeerFor(c, key, Call::EncipherApart).Run(Textbook::CFB8, from, Slice(plain, blocks * block, tail), true);
      expect.insert(expect.end(), tailCoded.begin(), tailCoded.end());

      cipher->SetMode(TCipherMode::cmCBCx);
      cipher->Init(key.data(), static_cast<int32_t>(key.size()), iv.data(), static_cast<int32_t>(iv.size()));
      ASSERT_EQ(Hex(Turn(*cipher, plain, true, true)), Hex(expect));
      ASSERT_EQ(cipher->State(), TCipherState::csPadded);
      cipher->Done();
      ASSERT_EQ(Hex(Turn(*cipher, expect, false, true)), Hex(plain));
    }
  }
}

// Long messages reach the loops that keep several AES blocks in flight: ECB and CBC against the
// peer, the engine's CTS (no textbook mode) against the table-driven rounds, which the tests above
// tie to the peer block by block.
TEST(PeerModeTest, LongAesMessagesMatchOnBothImplementations) {
  std::mt19937 rng(kSeed + 5);
  std::vector<size_t> blockCounts = {7, 8, 9, 16, 17, 64};
  for (int i = 0; i < 10; ++i) blockCounts.push_back(RandomBelow(rng, 41));
  for (bool hardware : {true, false}) {
    TCipher_Rijndael cipher(hardware), tables(false);
    for (size_t blocks : blockCounts) {
      const Bytes key = RandomBytes(rng, 1 + RandomBelow(rng, 32));
      const Bytes iv = RandomBytes(rng, 16);
      const Bytes plain = RandomBytes(rng, 16 * blocks);
      const Bytes tail = RandomBytes(rng, RandomBelow(rng, 16));
      SCOPED_TRACE(std::string(hardware ? "hardware" : "tables") + " blocks " + std::to_string(blocks) +
                   " key=" + Hex(key));
      const Peer peer = AesPeer(key, Call::InPlace);
      auto start = [&](TCSCipher& c, TCipherMode mode) {
        c.SetMode(mode);
        c.Init(key.data(), static_cast<int32_t>(key.size()), iv.data(), 16);
      };
      for (bool inPlace : {true, false}) {
        start(cipher, TCipherMode::cmECBx);
        const Bytes ecb = peer.Encipher(plain);
        ASSERT_EQ(Hex(Turn(cipher, plain, true, inPlace)), Hex(ecb)) << "ECB, in place " << inPlace;
        ASSERT_EQ(Hex(Turn(cipher, ecb, false, inPlace)), Hex(plain)) << "ECB, in place " << inPlace;

        start(cipher, TCipherMode::cmCBCx);
        const Bytes cbc = peer.Run(Textbook::CBC, iv, plain, true);
        ASSERT_EQ(Hex(Turn(cipher, plain, true, inPlace)), Hex(cbc)) << "CBC, in place " << inPlace;
        cipher.Done();
        ASSERT_EQ(Hex(Turn(cipher, cbc, false, inPlace)), Hex(plain)) << "CBC, in place " << inPlace;

        // CTS with a byte-wise tail, which continues from the register the blocks leave.
        Bytes message = plain;
        message.insert(message.end(), tail.begin(), tail.end());
        start(cipher, TCipherMode::cmCTSx);
        start(tables, TCipherMode::cmCTSx);
        const Bytes cts = Turn(tables, message, true, true);
        ASSERT_EQ(Hex(Turn(cipher, message, true, inPlace)), Hex(cts)) << "CTS, in place " << inPlace;
        cipher.Done();
        ASSERT_EQ(Hex(Turn(cipher, cts, false, inPlace)), Hex(message)) << "CTS, in place " << inPlace;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Digests

template <class Engine, class Reference>
void CompareDigests(std::mt19937& rng) {
  std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65537};
  for (int i = 0; i < 200; ++i) lengths.push_back(RandomBelow(rng, 300));
  for (size_t length : lengths) {
    const Bytes message = RandomBytes(rng, length);
    Bytes expect(Reference::DIGESTSIZE);
    Reference().CalculateDigest(expect.data(), message.data(), message.size());
    SCOPED_TRACE(std::string(Engine().ClassName()) + " length " + std::to_string(length));

    const AnsiString once = TCSHash::CalcBuffer<Engine>(message.data(), static_cast<ptrdiff_t>(message.size()));
    ASSERT_EQ(Hex(Bytes(once.begin(), once.end())), Hex(expect));

    Engine pieces;
    pieces.Init();
    for (size_t at = 0; at < length;) {
      const size_t n = std::min(length - at, RandomBelow(rng, 150));
      pieces.Calc(message.data() + at, static_cast<ptrdiff_t>(n));
      at += n;
    }
    pieces.Done();
    ASSERT_EQ(Hex(Bytes(pieces.Digest(), pieces.Digest() + pieces.DigestSize())), Hex(expect));
  }
}

TEST(PeerHashTest, RipeMdMatchesCryptopp) {
  std::mt19937 rng(kSeed + 4);
  CompareDigests<THash_RipeMD128, CryptoPP::RIPEMD128>(rng);
  CompareDigests<THash_RipeMD256, CryptoPP::RIPEMD256>(rng);
}

}  // namespace
}  // namespace vdb
