#include "dbengine/core/VDBLiveBlockSet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <unordered_set>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"

namespace vdb {
namespace {

const void* Address(uintptr_t a) { return reinterpret_cast<const void*>(a); }

TEST(LiveBlockSetTest, EmptyAndNull) {
  TVDBLiveBlockSet set;
  EXPECT_FALSE(set.Contains(nullptr));
  EXPECT_FALSE(set.Contains(Address(0x1000)));
  EXPECT_FALSE(set.Erase(nullptr));
  EXPECT_FALSE(set.Erase(Address(0x1000)));
  set.Insert(Address(0x1000));
  EXPECT_FALSE(set.Contains(nullptr));
  EXPECT_FALSE(set.Erase(nullptr));
  EXPECT_TRUE(set.Contains(Address(0x1000)));
  // A neighbouring address, as a pointer into a block or just before it, is not the block.
  EXPECT_FALSE(set.Contains(Address(0x1010)));
  EXPECT_FALSE(set.Contains(Address(0x0FF0)));
  EXPECT_FALSE(set.Erase(Address(0x1001)));
  EXPECT_TRUE(set.Erase(Address(0x1000)));
  EXPECT_FALSE(set.Erase(Address(0x1000)));  // a second removal finds nothing
  EXPECT_EQ(set.Count(), 0u);
}

// Random inserts and removals against std::unordered_set, on addresses as a heap hands them out
// (16-byte steps in a few dense runs) and on scattered ones. The count swings between empty and a
// few hundred, so the table grows and its probe runs wrap around its end many times.
TEST(LiveBlockSetTest, AgreesWithAStandardSet) {
  for (const bool dense : {true, false}) {
    SCOPED_TRACE(dense ? "dense" : "scattered");
    std::mt19937_64 random(dense ? 7 : 11);
    TVDBLiveBlockSet set;
    std::unordered_set<uintptr_t> model;
    std::vector<uintptr_t> live;
    auto fresh = [&] {
      for (;;) {
        const uintptr_t a = dense ? 0x7f0000000000ull + (random() % 4) * 0x100000 + (random() % 2048) * 16
                                  : (random() & 0x0000FFFFFFFFFFF0ull) | 0x10;
        if (!model.count(a)) return a;
      }
    };
    const int steps = 200 * RandomTestScale();
    size_t target = 300;
    for (int step = 0; step < steps; ++step) {
      if (step % 5000 == 0) target = random() % 400;
      const bool add = live.empty() || (live.size() < target ? random() % 4 != 0 : random() % 4 == 0);
      if (add) {
        const uintptr_t a = fresh();
        set.Insert(Address(a));
        model.insert(a);
        live.push_back(a);
      } else {
        const size_t k = random() % live.size();
        const uintptr_t a = live[k];
        live[k] = live.back();
        live.pop_back();
        ASSERT_TRUE(set.Erase(Address(a))) << step;
        model.erase(a);
        ASSERT_FALSE(set.Contains(Address(a))) << step;
      }
      ASSERT_EQ(set.Count(), model.size());
      if (step % 97 == 0) {
        for (uintptr_t a : live) ASSERT_TRUE(set.Contains(Address(a))) << step;
        const uintptr_t absent = fresh();
        ASSERT_FALSE(set.Contains(Address(absent))) << step;
        ASSERT_FALSE(set.Erase(Address(absent))) << step;
      }
    }
    for (uintptr_t a : live) ASSERT_TRUE(set.Erase(Address(a)));
    EXPECT_EQ(set.Count(), 0u);
  }
}

}  // namespace
}  // namespace vdb
