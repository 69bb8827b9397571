/*
 * Checks the RIPEMD-128 and RIPEMD-256 digests and the MGF1 and KDF2 functions built on them.
 * Known answers pin the one-call CalcBinary first; later tests then use CalcBinary as the
 * reference for the stepwise Init, Calc, Done, DigestStr sequence and for the derived masks.
 * CalcBinary without a format returns raw bytes, so comparisons with hexadecimal literals go
 * through Hex.
 */
#include "dbengine/core/VDBCSHash.h"

#include <gtest/gtest.h>

#include <string>

namespace vdb {
namespace {

// Lower-cases the encoder's output, because the expected digests are written in lower case.
std::string Hex(const AnsiString& raw) {
  AnsiString h = TFormat_HEX::Instance().Encode(raw);
  // The cast to unsigned char comes first since std::tolower is undefined for negative values
  // other than EOF.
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
         // Builds 80 bytes, so this message spans more than one 64-byte block.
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
  // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding falls in a block of its own.
  const std::string m(1000000, 'a');
  EXPECT_EQ(Hex(TCSHash::CalcBinary<THash_RipeMD128>(m)), "4a7f5723f954eba1216c9d8f6320431f");
  EXPECT_EQ(Hex(TCSHash::CalcBinary<THash_RipeMD256>(m)),
            "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978");
}

// Splitting a message over several Calc calls at any positions gives the one-call digest; lengths
// around the padding boundary (55, 56, 63, 64 bytes) exercise the one- and two-block finish.
TEST(RipeMDTest, SplitCallsAndPaddingBoundaries) {
  std::string m;
  // The step 37 is odd, so the first 256 bytes all differ and a lost, repeated or moved byte shows
  // in the digest.
  for (int i = 0; i < 300; ++i) m.push_back(static_cast<char>(i * 37 + 11));
  // 55 bytes plus the 0x80 mark and the 8 length bytes fill one block; 56 need a second. 119 and
  // 120 repeat that edge one block later.
  for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 300u}) {
    const std::string part = m.substr(0, len);
    const AnsiString whole = TCSHash::CalcBinary<THash_RipeMD256>(part);
    for (size_t cut1 : {0u, 1u, 7u, 63u, 64u}) {
      for (size_t cut2 : {0u, 3u, 64u, 100u}) {
        // Clamping keeps the three pieces inside the message: len 65 with cuts 63 and 3 gives a =
        // 63, b = 65 and pieces of 63, 2 and 0 bytes.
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
  // Compared without Hex, so the encoder's own upper case is part of the expectation.
  EXPECT_EQ(TCSHash::CalcBinary<THash_RipeMD128>("abc", &TFormat_HEX::Instance()), "C14A12199C66E4BA84636B0F69144C77");
}

TEST(RipeMDTest, Mgf1AndKdf2) {
  // MGF1 is digest(data || counter) for counters 0, 1, ...; KDF2 puts the seed after the counter.
  const AnsiString data = "seed data";
  EXPECT_EQ(TCSHash::MGF1<THash_RipeMD128>(data.data(), 9, 0), "");
  // 20 bytes need two 16-byte digests: all of the first and 4 bytes of the second.
  const AnsiString mask = TCSHash::MGF1<THash_RipeMD128>(data.data(), 9, 20);
  ASSERT_EQ(mask.size(), 20u);
  EXPECT_EQ(mask.substr(0, 16), TCSHash::CalcBinary<THash_RipeMD128>(data + AnsiString("\0\0\0\0", 4)));
  // The counter is four bytes, most significant first. The explicit length 4 keeps the zero bytes
  // that a C string would end at.
  EXPECT_EQ(mask.substr(16), TCSHash::CalcBinary<THash_RipeMD128>(data + AnsiString("\0\0\0\1", 4)).substr(0, 4));
  const AnsiString kdf = TCSHash::KDF2<THash_RipeMD256>(data.data(), 9, "s", 1, 32);
  // 32 bytes are exactly one RIPEMD-256 digest, so only counter 0 takes part.
  EXPECT_EQ(kdf, TCSHash::CalcBinary<THash_RipeMD256>(data + AnsiString("\0\0\0\0s", 5)));
}

}  // namespace
}  // namespace vdb
