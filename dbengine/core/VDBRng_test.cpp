#include "dbengine/core/VDBRng.h"

#include <gtest/gtest.h>

#include <vector>

namespace vdb {
namespace {

std::vector<uint8_t> Draw(TRandom& r, int n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  r.Buffer(v.data(), n);
  return v;
}

TEST(CsUtil3Test, MixerAndCrc16) {
  // state 0, byte 0: state := 0 * 134775813 + 1 = 1, byte := 0; next byte 0: state := 134775814.
  uint8_t buf[2] = {0, 0};
  EXPECT_EQ(MixLcgBytes(0, buf, 2), 134775814u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], static_cast<uint8_t>(134775814u >> 24));
  // CRC-16/ARC of "123456789" is 0xBB3D.
  EXPECT_EQ(CalcCRC16(0, "123456789", 9), 0xBB3D);
}

TEST(RandomLfsrTest, SizesSelectRows) {
  struct Case {
    int32_t requested, bits;
  } cases[] = {{0, 128}, {-5, 128}, {31, 128}, {32, 32}, {100, 96}, {128, 128}, {2032, 2032}, {5000, 2032}};
  for (const auto& c : cases) {
    TRandom_LFSR r("pw", c.requested, false);
    EXPECT_EQ(r.Size(), c.bits) << c.requested;
    EXPECT_EQ(r.RegisterBytes(), c.bits / 8);
  }
}

TEST(RandomLfsrTest, SamePasswordGivesSameBytes) {
  TRandom_LFSR a("password", 2032, false), b("password", 2032, false), c("Password", 2032, false);
  const auto x = Draw(a, 1000);
  EXPECT_EQ(x, Draw(b, 1000));
  EXPECT_NE(x, Draw(c, 1000));
  EXPECT_EQ(a.Count(), 1000);
  // Drawing in pieces continues the same stream.
  TRandom_LFSR d("password", 2032, false);
  auto y = Draw(d, 300);
  const auto z = Draw(d, 700);
  // Each call fills its buffer from the last byte towards the first.
  std::vector<uint8_t> joined;
  joined.insert(joined.end(), y.rbegin(), y.rend());
  joined.insert(joined.end(), z.rbegin(), z.rend());
  std::vector<uint8_t> whole(x.rbegin(), x.rend());
  EXPECT_EQ(joined, whole);
}

TEST(RandomLfsrTest, RegisterFeedbackProducesNonTrivialOutput) {
  TRandom_LFSR r("", 128, false);
  const auto v = Draw(r, 4096);
  int counts[256] = {};
  for (uint8_t b : v) ++counts[b];
  int used = 0;
  for (int c : counts) used += c > 0;
  EXPECT_GT(used, 200);
}

TEST(RandomTest, LcgAndInt) {
  TRandom a("abc", 32, false), b("abc", 32, false);
  EXPECT_EQ(a.Size(), 32);
  EXPECT_EQ(Draw(a, 16), Draw(b, 16));
  for (int i = 0; i < 200; ++i) {
    const int32_t v = a.Int(10);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 10);
    const int32_t w = a.Int(-10);
    EXPECT_GE(w, -10);
    EXPECT_LE(w, 10);
  }
}

TEST(ProtectionTest, CircularChainIsRefused) {
  auto a = std::make_shared<TProtection>();
  auto b = std::make_shared<TProtection>();
  a->SetProtection(b);
  try {
    b->SetProtection(a);
    ADD_FAILURE();
  } catch (const EProtection& e) {
    EXPECT_EQ(e.Message(), u"Circular Protection detected, Protection Object is invalid.");
  }
  EXPECT_THROW(a->SetProtection(a), EProtection);
  a->SetProtection(nullptr);  // break the chain so both are freed
}

TEST(ProtectionTest, GeneratorAsProtectionXorsItsStream) {
  // A generator used as a protection re-seeds from its password at each BeginCoding, so coding
  // twice restores the data.
  TRandom_LFSR g("key", 128, false);
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  auto coded = data;
  g.CodeBuffer(coded.data(), static_cast<int32_t>(coded.size()), TPAction::paEncode);
  EXPECT_NE(coded, data);
  g.CodeBuffer(coded.data(), static_cast<int32_t>(coded.size()), TPAction::paDecode);
  EXPECT_EQ(coded, data);
  g.CodeBuffer(coded.data(), static_cast<int32_t>(coded.size()), TPAction::paCalc);
  EXPECT_EQ(coded, data);  // paCalc only advances the generator
}

}  // namespace
}  // namespace vdb
