#include "dbengine/core/cipher/VDBCSHash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/VDBTestUtil.h"

namespace vdb {
namespace {

std::string Hex(const AnsiString& raw) {
  AnsiString h = TFormat_HEX::Instance().Encode(raw);
  for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return h;
}

// Published test vectors of RIPEMD-128 and RIPEMD-256 (Dobbertin, Bosselaers, Preneel).
TEST(RipeMDTest, PublishedVectors) {
  struct Case {
    std::string message;
    std::string md128;
    std::string md256;
  } cases[] = {
      {"", "cdf26213a150dc3ecb610f18f6b38b46", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"a", "86be7afa339d0fc7cfc785e72f578d33", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {"abc", "c14a12199c66e4ba84636b0f69144c77", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"message digest", "9e327b3d6e523062afc1132d7df9d1b8",
       "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
      {"abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e",
       "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "a1aa0689d0fafa2ddc22e88b49133a06",
       "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d1e959eb179c911faea4624c60c5c702",
       "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
      {[] {
         std::string r;
         for (int i = 0; i < 8; ++i) r += "1234567890";
         return r;
       }(),
       "3f45ef194732c2dbb2c4a2c769795fa3", "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(TCSHash::CalcBinary<THash_RipeMD128>(c.message)), c.md128) << c.message;
    EXPECT_EQ(Hex(TCSHash::CalcBinary<THash_RipeMD256>(c.message)), c.md256) << c.message;
  }
}

TEST(RipeMDTest, MillionAs) {
  const std::string m(1000000, 'a');
  EXPECT_EQ(Hex(TCSHash::CalcBinary<THash_RipeMD128>(m)), "4a7f5723f954eba1216c9d8f6320431f");
  EXPECT_EQ(Hex(TCSHash::CalcBinary<THash_RipeMD256>(m)),
            "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978");
}

// Splitting a message over several Calc calls at any positions gives the one-call digest; lengths
// around the padding boundary (55, 56, 63, 64 bytes) exercise the one- and two-block finish.
TEST(RipeMDTest, SplitCallsAndPaddingBoundaries) {
  std::string m;
  for (int i = 0; i < 300; ++i) m.push_back(static_cast<char>(i * 37 + 11));
  for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 300u}) {
    const std::string part = m.substr(0, len);
    const AnsiString whole = TCSHash::CalcBinary<THash_RipeMD256>(part);
    for (size_t cut1 : {0u, 1u, 7u, 63u, 64u}) {
      for (size_t cut2 : {0u, 3u, 64u, 100u}) {
        const size_t a = std::min(cut1, len), b = std::min(a + cut2, len);
        THash_RipeMD256 h;
        h.Init();
        h.Calc(part.data(), static_cast<ptrdiff_t>(a));
        h.Calc(part.data() + a, static_cast<ptrdiff_t>(b - a));
        h.Calc(part.data() + b, static_cast<ptrdiff_t>(len - b));
        h.Done();
        EXPECT_EQ(h.DigestStr(), whole) << len << " " << a << " " << b;
      }
    }
  }
}

TEST(RipeMDTest, CalcWithoutInitRaises) {
  THash_RipeMD128 h;
  const char x = 'x';
  EXPECT_THROW(h.Calc(&x, 1), ECSException);
  h.Calc(&x, 0);  // a size below 1 does nothing, even without Init
}

TEST(RipeMDTest, DigestStrUsesFormat) {
  EXPECT_EQ(TCSHash::CalcBinary<THash_RipeMD128>("abc", &TFormat_HEX::Instance()), "C14A12199C66E4BA84636B0F69144C77");
}

TEST(RipeMDTest, Mgf1AndKdf2) {
  // MGF1 is digest(data || counter) for counters 0, 1, ...; KDF2 puts the seed after the counter.
  const AnsiString data = "seed data";
  EXPECT_EQ(TCSHash::MGF1<THash_RipeMD128>(data.data(), 9, 0), "");
  const AnsiString mask = TCSHash::MGF1<THash_RipeMD128>(data.data(), 9, 20);
  ASSERT_EQ(mask.size(), 20u);
  EXPECT_EQ(mask.substr(0, 16), TCSHash::CalcBinary<THash_RipeMD128>(data + AnsiString("\0\0\0\0", 4)));
  EXPECT_EQ(mask.substr(16), TCSHash::CalcBinary<THash_RipeMD128>(data + AnsiString("\0\0\0\1", 4)).substr(0, 4));
  const AnsiString kdf = TCSHash::KDF2<THash_RipeMD256>(data.data(), 9, "s", 1, 32);
  EXPECT_EQ(kdf, TCSHash::CalcBinary<THash_RipeMD256>(data + AnsiString("\0\0\0\0s", 5)));
}

// --- Streams and files

class HashChunkSetting {
 public:
  explicit HashChunkSetting(int32_t value) : old_(HashStreamBufferSize.load()) { HashStreamBufferSize.store(value); }
  ~HashChunkSetting() { HashStreamBufferSize.store(old_); }

 private:
  int32_t old_;
};

struct PositionLog : ICSProgress {
  void Process(int64_t min, int64_t max, int64_t pos) override { calls.push_back({min, max, pos}); }
  std::vector<std::vector<int64_t>> calls;
};

// A file digested whole gives the published digests of a million 'a's, with the default chunk and
// with one that is not a multiple of the block (100 rounds up to 128).
TEST(RipeMDStreamTest, FileOfAMillionAsGivesThePublishedDigests) {
  TestFolder dir;
  WriteWholeFile(dir.Path("a"), std::string(1000000, 'a'));
  for (int32_t setting : {8192, 100}) {
    HashChunkSetting chunk(setting);
    EXPECT_EQ(Hex(TCSHash::CalcFile<THash_RipeMD128>(dir.Name("a"))), "4a7f5723f954eba1216c9d8f6320431f");
    EXPECT_EQ(Hex(TCSHash::CalcFile<THash_RipeMD256>(dir.Name("a"))),
              "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978");
  }
  EXPECT_EQ(TCSHash::CalcFile<THash_RipeMD128>(dir.Name("a"), &TFormat_HEX::Instance()),
            "4A7F5723F954EBA1216C9D8F6320431F");
  EXPECT_EQ(NativeErrorOf([&] { TCSHash::CalcFile<THash_RipeMD128>(dir.Name("missing")); }), 10105);
}

// Sizes around the block (64) and the chunk (128 here): a stream range digests like the buffer.
TEST(RipeMDStreamTest, StreamRangesDigestLikeBuffers) {
  HashChunkSetting chunk(100);
  std::string data;
  for (int i = 0; i < 400; ++i) data.push_back(static_cast<char>(i * 29 + 3));
  TVDBMemoryStream m;
  m.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  for (int64_t from : {0, 7}) {
    for (int64_t size : {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 255, 256, 257, 393}) {
      const std::string part = data.substr(static_cast<size_t>(from), static_cast<size_t>(size));
      m.SetPosition(from);
      EXPECT_EQ(TCSHash::CalcStream<THash_RipeMD256>(m, size), TCSHash::CalcBinary<THash_RipeMD256>(part))
          << from << " " << size;
      EXPECT_EQ(m.GetPosition(), from + size);
    }
    // A negative size reads to the end.
    m.SetPosition(from);
    EXPECT_EQ(TCSHash::CalcStream<THash_RipeMD128>(m, -1),
              TCSHash::CalcBinary<THash_RipeMD128>(data.substr(static_cast<size_t>(from))));
  }
  // Progress: before each 128-byte chunk and once at the end.
  PositionLog log;
  m.SetPosition(7);
  TCSHash::CalcStream<THash_RipeMD128>(m, 300, nullptr, &log);
  const std::vector<std::vector<int64_t>> expected = {{7, 307, 7}, {7, 307, 135}, {7, 307, 263}, {7, 307, 307}};
  EXPECT_EQ(log.calls, expected);
  // More bytes than the stream holds: an error, not a digest of bytes that are not there.
  m.SetPosition(390);
  EXPECT_THROW(TCSHash::CalcStream<THash_RipeMD128>(m, 20), platform::EStreamError);
}

// KDFx and MGFx built up from their definition with the published-vector digest.
TEST(RipeMDTest, KdfxAndMgfx) {
  auto be32 = [](uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    return AnsiString(b, 4);
  };
  const AnsiString data = "password bytes";
  const AnsiString seed = "salt";
  const uint32_t index = 0x01020304;
  AnsiString expected;
  for (uint32_t p = 0; p < 21; ++p) {
    const AnsiString d = TCSHash::CalcBinary<THash_RipeMD128>(be32(p) + expected + be32(index) + be32(4) + seed +
                                                              be32(14) + data);
    char x = 0;
    for (char c : d) x = static_cast<char>(x ^ c);
    expected.push_back(x);
  }
  EXPECT_EQ(TCSHash::KDFx<THash_RipeMD128>(data, seed, 21, nullptr, index), expected);
  EXPECT_EQ(TCSHash::KDFx<THash_RipeMD128>(data.data(), 14, seed.data(), 4, 21, &TFormat_HEX::Instance(), index),
            TFormat_HEX::Instance().Encode(expected));
  // Byte p depends on the bytes before it, never on the length asked for.
  EXPECT_EQ(TCSHash::KDFx<THash_RipeMD128>(data, seed, 5, nullptr, index), expected.substr(0, 5));
  EXPECT_NE(TCSHash::KDFx<THash_RipeMD128>(data, seed, 21, nullptr, index + 1), expected);
  EXPECT_EQ(TCSHash::KDFx<THash_RipeMD256>(data, seed, 0, nullptr, 1), "");

  // MGFx is KDFx with an empty seed (its size 0 is still hashed).
  const AnsiString mgf = TCSHash::MGFx<THash_RipeMD256>(data, 3, nullptr, 7);
  EXPECT_EQ(mgf, TCSHash::KDFx<THash_RipeMD256>(data, AnsiString(), 3, nullptr, 7));
  const AnsiString d0 = TCSHash::CalcBinary<THash_RipeMD256>(be32(0) + be32(7) + be32(0) + be32(14) + data);
  char x0 = 0;
  for (char c : d0) x0 = static_cast<char>(x0 ^ c);
  EXPECT_EQ(mgf[0], x0);
  EXPECT_EQ(TCSHash::MGFx<THash_RipeMD256>(data.data(), 14, 3, nullptr, 7), mgf);

  // Byte-string forms of MGF1 and KDF2 pass the strings' bytes on.
  EXPECT_EQ(TCSHash::MGF1<THash_RipeMD128>(data, 40), TCSHash::MGF1<THash_RipeMD128>(data.data(), 14, 40));
  EXPECT_EQ(TCSHash::KDF2<THash_RipeMD128>(data, seed, 40), TCSHash::KDF2<THash_RipeMD128>(data.data(), 14, "salt", 4, 40));

  EXPECT_THROW(TCSHash::KDFx<THash_RipeMD128>(data.data(), -1, nullptr, 0, 4, nullptr, 1), ECSException);
  EXPECT_THROW(TCSHash::MGFx<THash_RipeMD128>(data, -1, nullptr, 1), ECSException);
}

}  // namespace
}  // namespace vdb
