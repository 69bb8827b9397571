/*
 * Forces the rare rejected draw of the random start value, then checks the failure flag setter
 * against a table of before and after values.
 */
#include "dbengine/table/definitions/VDBTableStateRoutines.h"

#include <gtest/gtest.h>

#include "platform/Random.h"

namespace vdb {
namespace {

TEST(GenerateRandomStateTest, NeverAllBitsSet) {
  // Make the first draw -1: the tick is chosen to cancel the two random numbers that follow the seed.
  constexpr uint64_t kSeed = 20261217;
  platform::SeedSharedRandom(kSeed);
  const auto r1 = static_cast<uint32_t>(platform::SharedRandom(2147483647));
  const auto r2 = static_cast<uint32_t>(platform::SharedRandom(2147483647));
  int calls = 0;
  // The first tick is the complement of r1 ^ r2, so mixing all three sets every bit, which is -1.
  // Later ticks are fixed.
  SetTickSource([&] { return ++calls == 1 ? ~(r1 ^ r2) : 12345u; });
  // Seeding again makes the function draw the same r1 and r2.
  platform::SeedSharedRandom(kSeed);
  const int32_t state = GenerateRandomState();
  // The tick source refers to locals of this test, so it must be removed before they go out of
  // scope.
  SetTickSource(nullptr);
  EXPECT_NE(state, -1);
  EXPECT_EQ(calls, 2);  // the -1 was drawn and thrown away

  for (int i = 0; i < 1000; ++i) ASSERT_NE(GenerateRandomState(), -1);
}

TEST(SetTableStateFailureFlagTest, OnlyFlagZeroChangesBitZero) {
  struct Case {
    uint16_t before;
    bool value;
    uint8_t flag;
    uint16_t after;
  } cases[] = {
      {0x0000, true, 0, 0x0001}, {0x8002, true, 0, 0x8003}, {0x0001, true, 0, 0x0001},
      {0xFFFF, false, 0, 0xFFFE}, {0x0000, false, 0, 0x0000}, {0x0000, true, 1, 0x0000},
      {0x0001, false, 1, 0x0001}, {0x0000, true, 255, 0x0000},
  };
  for (const Case& c : cases) {
    TVDBTableState s;
    s.TableFailureFlags = c.before;
    s.TableState = 77;
    SetTableStateFailureFlag(s, c.value, c.flag);
    EXPECT_EQ(s.TableFailureFlags, c.after) << c.before << " " << c.value << " " << int{c.flag};
    EXPECT_EQ(s.TableState, 77u);
  }
}

}  // namespace
}  // namespace vdb
