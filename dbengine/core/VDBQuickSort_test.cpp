#include "dbengine/core/VDBQuickSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace vdb {
namespace {

struct SortStopped {
  int32_t hi, lo, iHi, iLo;
};

const auto kThrowStop = [](int32_t hi, int32_t lo, int32_t iHi, int32_t iLo) { throw SortStopped{hi, lo, iHi, iLo}; };

// std::sort is the oracle for consistent orders, on whole arrays and on inner ranges.
TEST(VDBQuickSortTest, MatchesStdSortAndLeavesTheOutsideAlone) {
  std::mt19937 rng(7);
  for (int n : {2, 3, 5, 16, 101, 1000}) {
    for (int round = 0; round < 4; ++round) {
      std::vector<int> v(static_cast<size_t>(n));
      for (int& x : v) x = static_cast<int>(rng() % (round == 0 ? 3 : 1000));  // round 0: many ties
      const int32_t lo = round < 2 ? 0 : n / 4, hi = round < 2 ? n - 1 : n - 1 - n / 4;
      std::vector<int> expected = v;
      std::sort(expected.begin() + lo, expected.begin() + hi + 1);
      EngineQuickSort(v, lo, hi, [](int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }, kThrowStop);
      EXPECT_EQ(v, expected) << "n=" << n << " round=" << round;
    }
  }
}

// An order that contradicts itself must end: either sorted somehow or stopped through fail, with the
// items only permuted inside the range and nothing outside it touched.
TEST(VDBQuickSortTest, InconsistentOrdersEndWithoutLeavingTheRange) {
  std::mt19937 rng(11);
  const std::vector<std::pair<const char*, std::function<int(int, int)>>> orders = {
      {"always above", [](int, int) { return 1; }},
      {"always below", [](int, int) { return -1; }},
      {"always equal", [](int, int) { return 0; }},
      {"random", [&rng](int, int) { return static_cast<int>(rng() % 3) - 1; }},
  };
  for (const auto& [name, order] : orders) {
    for (auto [n, lo, hi] : {std::tuple{2, 0, 1}, {3, 1, 2}, {10, 0, 9}, {10, 3, 7}, {200, 50, 150}}) {
      std::vector<int> v(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
      try {
        EngineQuickSort(v, lo, hi, order, kThrowStop);
      } catch (const SortStopped& s) {  // possibly from a part of the range
        EXPECT_GE(s.iLo, lo) << name;
        EXPECT_LE(s.iHi, hi) << name;
      }
      for (int i = 0; i < n; ++i) {
        if (i < lo || i > hi) {
          EXPECT_EQ(v[static_cast<size_t>(i)], i) << name << " n=" << n;
        }
      }
      std::vector<int> inside(v.begin() + lo, v.begin() + hi + 1);
      std::sort(inside.begin(), inside.end());
      for (int i = lo; i <= hi; ++i) EXPECT_EQ(inside[static_cast<size_t>(i - lo)], i) << name << " n=" << n;
    }
  }
}

}  // namespace
}  // namespace vdb
