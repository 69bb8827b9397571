// Enciphering and digests against OpenSSL and Crypto++ in the same run.
//
//  - BM_Page*: the engine's page encipherment (EncryptBuffer/DecryptBuffer: a freshly keyed cipher per
//    page, raw key, IV on, CBC mode) against OpenSSL EVP re-keyed per page with the same key size:
//    aes-128-cbc, bf-cbc, des-ede3-cbc.
//  - BM_CodecMemory: TSimpleCodec (StreamToBlock over CBC over AES-128, key already made) enciphering
//    64 KiB, against EVP aes-128-cbc with a fresh IV.
//  - BM_EncryptWithCipher: the whole string wrapper (library, codec, SHA-1 password key, salt, CBC,
//    base64) against the same steps done with OpenSSL (SHA-1, RAND_bytes, aes-128-cbc, base64).
//  - BM_RipeMD* against Crypto++; BM_SHA1 against OpenSSL EVP and Crypto++.
//
// Counters: bytes/s and items/s; vs_openssl / vs_cryptopp = our seconds per call over the peer's.
#include <benchmark/benchmark.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/sha.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/PeerTiming.h"
#include "crypto/CipherWrappers.h"
#include "crypto/uCph_Codec.h"
#include "crypto/uCph_SHA1.h"
#include "dbengine/core/cipher/VDBCSHash.h"
#include "dbengine/core/cipher/VDBCrypto.h"

namespace {

using bench::CountWork;
using bench::RunAgainstPeer;

// Fills a buffer from a linear congruential generator with a fixed seed, so two calls with the
// same size return the same bytes and a shorter result is a prefix of a longer one. Runs are
// therefore repeatable, and both sides of a comparison can be given equal input.
std::vector<uint8_t> Data(size_t size) {
  std::vector<uint8_t> v(size);
  uint32_t s = 7;
  for (auto& b : v) {
    // The product wraps modulo 2^32, which is well defined for uint32_t. From the seed 7 the first
    // state is 7724619060 - 4294967296 = 3429651764.
    s = s * 1103515245u + 12345u;
    // Bits 16 to 23 are used because the low bits of such a generator repeat after very few steps.
    // The first state gives 52332, cut to the byte 108.
    b = static_cast<uint8_t>(s >> 16);
  }
  return v;
}

// OpenSSL keeps Blowfish in its legacy provider; loading it replaces the implicit default one.
struct Providers {
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // With the implicit default provider gone, AES and 3DES are found only because the default
  // provider is loaded here by name.
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
};

EVP_CIPHER* FetchCipher(const char* name) {
  // The function-local static loads the providers once, on the first call, and before the fetch
  // that needs them.
  static Providers providers;
  // The caller owns the returned cipher and releases it with EVP_CIPHER_free. A fetch looks the
  // name up among the providers, so the benchmarks do it outside their repeated calls.
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (!c) throw std::runtime_error(std::string("OpenSSL has no ") + name);
  return c;
}

// Pairs one engine algorithm with the OpenSSL cipher it is timed against. Sizes are in bytes, and
// keySize has to equal the key length of the OpenSSL cipher, because the EVP init call takes a key
// pointer without a length.
struct PageCipher {
  const char* label;
  uint8_t algorithm;
  int32_t keySize;
  int32_t blockSize;
  const char* openssl;
};

// The position in this array is the "cipher" argument of BM_Page, so a new row also needs its
// index in the ArgsProduct list below.
const PageCipher kPageCiphers[] = {
    {"AES-128", vdb::craRijndael_128, 16, 16, "AES-128-CBC"},
    {"Blowfish", vdb::craBlowfish, 16, 8, "BF-CBC"},
    {"3DES", vdb::craDES_Triple_24, 24, 8, "DES-EDE3-CBC"},
};

// Each side works in place on its own copy of the same bytes, and the output of one call is the
// input of the next. Decryption thus runs on data that was never enciphered, which CBC without
// padding accepts as long as the size is a whole number of blocks.
void BM_Page(benchmark::State& state) {
  const PageCipher& pc = kPageCiphers[state.range(0)];
  const auto size = static_cast<int32_t>(state.range(1));
  const bool encrypt = state.range(2) == 0;
  state.SetLabel(std::string(pc.label) + (encrypt ? " encrypt" : " decrypt"));

  // One buffer holds both secrets without overlap: the key takes at most bytes 0 to 23, and the
  // initialization vector starts at byte 32 and ends at byte 47 at the latest.
  const auto key = Data(64);
  vdb::TVDBCryptoInfo info;
  info.CryptoAlgorithm = pc.algorithm;
  info.CryptoMode = vdb::acmCBC;
  std::memcpy(info.KeyInfo.Key.data(), key.data(), static_cast<size_t>(pc.keySize));
  info.KeyInfo.KeySize = static_cast<uint16_t>(pc.keySize);
  info.UseInitVector = true;
  info.InitVectorSize = static_cast<uint16_t>(pc.blockSize);
  std::memcpy(info.InitVector.data(), key.data() + 32, static_cast<size_t>(pc.blockSize));

  auto page = Data(static_cast<size_t>(size));
  auto peerPage = page;
  EVP_CIPHER* cipher = FetchCipher(pc.openssl);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto peer = [&] {
    int n = 0;
    // Passing cipher, key and vector on each call makes OpenSSL set up the key again for every
    // page, so key setup is part of the measured time.
    EVP_CipherInit_ex2(ctx, cipher, key.data(), key.data() + 32, encrypt ? 1 : 0, nullptr);
    // With padding off, Update hands out every block itself and no Final call is needed: 4096
    // bytes in are 256 AES blocks out. With padding on, decryption would hold back the last block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, peerPage.data(), &n, peerPage.data(), size);
    benchmark::DoNotOptimize(peerPage.data());
  };
  auto ours = [&] {
    if (encrypt)
      vdb::EncryptBuffer(info, page.data(), size);
    else
      vdb::DecryptBuffer(info, page.data(), size);
    benchmark::DoNotOptimize(page.data());
  };
  RunAgainstPeer(state, ours, "vs_openssl", peer);
  CountWork(state, size);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}
// Twelve runs: three ciphers, two page sizes and two directions, where dec 0 enciphers and dec 1
// deciphers. Both sizes are multiples of 8 and 16, as the unpadded CBC needs.
BENCHMARK(BM_Page)
    ->ArgNames({"cipher", "size", "dec"})
    ->ArgsProduct({{0, 1, 2}, {4096, 32768}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A sink that keeps its storage between calls, so the timing is the cipher's.
class ReusedSink : public brv::TByteSink {
 public:
  void Write(const brv::Byte* data, size_t count) override { bytes.insert(bytes.end(), data, data + count); }
  std::vector<uint8_t> bytes;
};

void BM_CodecMemory(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const auto plain = Data(size);
  // Declared before the codec, so it is destroyed after it and outlives the interfaces the codec
  // was given.
  brv::TCryptographicLibrary lib;
  brv::TSimpleCodec codec;
  codec.SetStreamCipher(lib.StreamCipherIntfc(u"native.StreamToBlock"));
  codec.SetBlockCipher(lib.BlockCipherIntfc(u"native.AES-128"));
  codec.SetChainMode(lib.BlockChainingModelIntfc(u"native.CBC"));
  // The pass phrase is handled once here, outside the timed calls, after the three parts of the
  // codec are chosen.
  codec.Init(u"benchmark pass phrase");
  ReusedSink sink;
  sink.bytes.reserve(size + 64);

  const auto key = Data(32);
  EVP_CIPHER* cipher = FetchCipher("AES-128-CBC");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // CBC padding adds 1 to 16 bytes, so 65536 bytes become 65552 and fit in the 65568 reserved.
  std::vector<uint8_t> out(size + 32);
  auto peer = [&] {
    uint8_t iv[16];
    RAND_bytes(iv, 16);
    int n = 0, m = 0;
    EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv, nullptr);
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(size));
    // Final writes the padded last block behind the n bytes of Update. For 64 bytes of input that
    // is 64 + 16 = 80.
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    benchmark::DoNotOptimize(out.data());
  };
  auto ours = [&] {
    // clear keeps the capacity, so later calls append without allocating once the vector has grown
    // enough.
    sink.bytes.clear();
    codec.Begin_EncryptMemory(sink);
    codec.EncryptMemory(plain.data(), size);
    codec.End_EncryptMemory();
    benchmark::DoNotOptimize(sink.bytes.data());
  };
  RunAgainstPeer(state, ours, "vs_openssl", peer);
  CountWork(state, static_cast<int64_t>(size));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_CodecMemory)->Arg(64)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);

// The same steps as EncryptWithCipher with OpenSSL: key = SHA-1 of the UTF-16LE password cut to
// 16 bytes, a random IV, aes-128-cbc with padding, base64.
std::string OpenSSLEncryptString(const std::u16string& text, const std::u16string& password) {
  // Fetched on the first call and kept for the process. That call falls in the calibration of
  // RunAgainstPeer, not in the runs whose best time counts.
  static EVP_CIPHER* cipher = FetchCipher("AES-128-CBC");
  uint8_t digest[20];
  unsigned int dn = 0;
  EVP_Digest(password.data(), password.size() * 2, digest, &dn, EVP_sha1(), nullptr);
  uint8_t iv[16];
  RAND_bytes(iv, 16);
  const size_t bytes = text.size() * 2;
  std::vector<uint8_t> out(bytes + 32);
  int n = 0, m = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(ctx, cipher, digest, iv, nullptr);
  EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(bytes));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
  // terminating zero. For 24 characters, 48 bytes encipher to 64, which gives 4 * 22 + 1 = 89.
  std::string b64(4 * ((static_cast<size_t>(n + m) + 2) / 3) + 1, '\0');
  // The returned length leaves out the zero, so the string shrinks from 89 to 88 in that example.
  b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<uint8_t*>(b64.data()), out.data(), n + m)));
  return b64;
}

void BM_EncryptWithCipher(benchmark::State& state) {
  const auto chars = static_cast<size_t>(state.range(0));
  std::u16string text(chars, u' ');
  const auto src = Data(chars);
  for (size_t i = 0; i < chars; ++i) text[i] = static_cast<char16_t>(u'a' + src[i] % 26);
  const std::u16string password = u"benchmark pass phrase";
  auto ours = [&] { benchmark::DoNotOptimize(brv::EncryptWithCipher(text, password, u"native.AES-128")); };
  auto peer = [&] { benchmark::DoNotOptimize(OpenSSLEncryptString(text, password)); };
  RunAgainstPeer(state, ours, "vs_openssl", peer);
  CountWork(state, static_cast<int64_t>(chars * 2));
}
// 32 << 10 characters are 64 KiB of UTF-16, the same amount of plain text as the larger
// BM_CodecMemory run.
BENCHMARK(BM_EncryptWithCipher)->ArgName("chars")->Arg(24)->Arg(32 << 10)->Unit(benchmark::kMicrosecond);

// Ours and Peer must name the same digest, or the ratio compares different work.
template <class Ours, class Peer>
void BM_RipeMD(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const auto data = Data(size);
  auto ours = [&] {
    benchmark::DoNotOptimize(vdb::TCSHash::CalcBuffer<Ours>(data.data(), static_cast<ptrdiff_t>(size)));
  };
  auto peer = [&] {
    uint8_t digest[Peer::DIGESTSIZE];
    Peer().CalculateDigest(digest, data.data(), size);
    benchmark::DoNotOptimize(digest);
  };
  RunAgainstPeer(state, ours, "vs_cryptopp", peer);
  CountWork(state, static_cast<int64_t>(size));
}
// 32 bytes fit in one 64-byte block together with the padding, so this run shows the cost per
// call. 64 KiB is 1024 blocks plus one for padding and shows the throughput.
BENCHMARK(BM_RipeMD<vdb::THash_RipeMD128, CryptoPP::RIPEMD128>)->Arg(32)->Arg(64 << 10);
BENCHMARK(BM_RipeMD<vdb::THash_RipeMD256, CryptoPP::RIPEMD256>)->Arg(32)->Arg(64 << 10);

void BM_SHA1(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const auto data = Data(size);
  // One hash object serves all calls; Begin_Hash starts each digest anew.
  brv::TSimpleHash hash(std::make_shared<brv::TSHA1>());
  auto ours = [&] {
    hash.Begin_Hash();
    hash.UpdateMemory(data.data(), size);
    hash.End_Hash();
    benchmark::DoNotOptimize(hash.HashOutputValue().data());
  };
  auto openssl = [&] {
    uint8_t digest[20];
    unsigned int n = 0;
    EVP_Digest(data.data(), size, digest, &n, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(digest);
  };
  auto cryptopp = [&] {
    uint8_t digest[20];
    CryptoPP::SHA1().CalculateDigest(digest, data.data(), size);
    benchmark::DoNotOptimize(digest);
  };
  RunAgainstPeer(state, ours, "vs_openssl", openssl);
  // The second peer is timed directly, because Google Benchmark allows the loop over state only
  // once per run and RunAgainstPeer has used it. Our side is timed again, so each ratio comes from
  // runs alternated with its own peer.
  const auto [ourSeconds, cryptoppSeconds] = bench::BestSecondsPerCall(ours, cryptopp);
  state.counters["vs_cryptopp"] = ourSeconds / cryptoppSeconds;
  CountWork(state, static_cast<int64_t>(size));
}
BENCHMARK(BM_SHA1)->Arg(32)->Arg(64 << 10);

}  // namespace
