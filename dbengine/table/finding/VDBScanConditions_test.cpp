/*
 * Tests the merging of key conditions by brute force over small integer keys of two columns. Holds
 * evaluates one condition on one record, and a merge is right when the records accepted before and
 * after it are the same. The first test covers the merge table pair by pair, the second pins
 * single examples, and the third runs random condition arrays over two indexes through
 * OptimizeScanConditions.
 */
#include "dbengine/table/finding/VDBScanConditions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"

namespace vdb {
namespace {

using Key = std::array<int32_t, 2>;

// Compares column by column and stops at the first difference, so (3, 9) sorts before (4, 0). A
// count of 1 ignores the second column.
int32_t CompareKeys(const void* a, const void* b, int32_t count) {
  const auto* x = static_cast<const Key*>(a);
  const auto* y = static_cast<const Key*>(b);
  for (int32_t i = 0; i < count; ++i)
    if ((*x)[i] != (*y)[i]) return (*x)[i] < (*y)[i] ? -1 : 1;
  return 0;
}

// Whether a record that compares c with the key meets the condition.
bool Meets(TVDBSearchCondition condition, int32_t c) {
  switch (condition) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return false;
  }
}

// The record goes first and the key second; swapping them would turn lower into greater.
bool Holds(const TVDBScanSearchCondition& cond, const Key& record) {
  return Meets(cond.Condition, CompareKeys(&record, cond.KeyRecordBuffer, cond.KeyFieldCount));
}

// The names are indexed by the enumerator's value, so their order must follow the declaration of
// TVDBSearchCondition.
const char* Name(TVDBSearchCondition c) {
  static const char* names[] = {"none", "=", "<", ">", "<=", ">="};
  return names[c];
}

// Every cell of the merge table over every pair of keys of one and two integer columns: a merge
// keeps exactly the records both conditions accept, and a contradiction is reported only when no
// record is accepted by both.
TEST(ScanConditions, MergeTableAgainstBruteForce) {
  // The records reach from 0 to 6 while the keys stay within 2 to 4, so in either column a key has
  // records below and above it.
  std::vector<Key> records;
  for (int32_t x = 0; x <= 6; ++x)
    for (int32_t y = 0; y <= 6; ++y) records.push_back({x, y});
  std::vector<Key> keys;
  for (int32_t x = 2; x <= 4; ++x)
    for (int32_t y = 2; y <= 4; ++y) keys.push_back({x, y});
  const TVDBSearchCondition all[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
  int merged = 0, empties = 0, cases = 0;
  for (TVDBSearchCondition kc : all)
    for (TVDBSearchCondition nc : all)
      for (int32_t kn = 1; kn <= 2; ++kn)
        for (int32_t nn = 1; nn <= 2; ++nn)
          for (Key& kk : keys)
            for (Key& nk : keys) {
              TVDBScanSearchCondition kept, added;
              kept.Condition = kc;
              kept.KeyRecordBuffer = &kk;
              kept.KeyFieldCount = kn;
              kept.IndexID = 1;
              added = kept;
              added.Condition = nc;
              added.KeyRecordBuffer = &nk;
              added.KeyFieldCount = nn;
              // The merge may rewrite kept, so the expected answer has to come from a copy taken
              // before the call.
              const TVDBScanSearchCondition original = kept;
              bool empty = false;
              const bool dropped = MergeScanConditions(kept, added, CompareKeys, empty);
              ++cases;
              bool any = false;
              for (const Key& r : records) {
                const bool both = Holds(original, r) && Holds(added, r);
                any = any || both;
                // When added was dropped, the rewritten kept alone must accept what the two
                // accepted together. When it was not dropped, there is nothing to compare.
                if (dropped && Holds(kept, r) != both) {
                  ADD_FAILURE() << Name(kc) << "(" << kk[0] << "," << kk[1] << ")/" << kn << " with " << Name(nc) << "("
                                << nk[0] << "," << nk[1] << ")/" << nn << " merged into " << Name(kept.Condition)
                                << "/" << kept.KeyFieldCount << " differs at (" << r[0] << "," << r[1] << ")";
                  // Leaving early makes any incomplete, but it is not read in this case: a merge
                  // that reports a contradiction returns false, so dropped and empty are not both
                  // set.
                  break;
                }
              }
              if (empty) {
                // The check goes one way. x > 2 with x < 3 accepts no integer record, yet the
                // merge keeps both, since it knows the order of the keys and not which values lie
                // between them.
                EXPECT_FALSE(any) << Name(kc) << "(" << kk[0] << "," << kk[1] << ")/" << kn << " with " << Name(nc)
                                  << "(" << nk[0] << "," << nk[1] << ")/" << nn << " said empty";
                ++empties;
              }
              if (dropped) ++merged;
            }
  // There are 5 * 5 conditions, 2 * 2 counts and 9 * 9 key pairs, 8100 cases in all, so more than
  // 2025 must merge and more than 810 must be empty. A merge that always kept both conditions
  // would pass the loop but fail here.
  EXPECT_GT(merged, cases / 4);
  EXPECT_GT(empties, cases / 10);
}

// The examples of the finder: x > 5 with x < 3 is empty; x >= 5 with x <= 5 over full keys is one
// equality; x = 5 with (x, y) < (5, 3) keeps both (both hold for (5, 0)).
TEST(ScanConditions, Examples) {
  Key five{5, 0}, three{3, 0}, fiveThree{5, 3};
  auto cond = [](TVDBSearchCondition c, Key* k, int32_t n) {
    TVDBScanSearchCondition s;
    s.Condition = c;
    s.KeyRecordBuffer = k;
    s.KeyFieldCount = n;
    s.IndexID = 1;
    return s;
  };
  bool empty = false;
  // Comparing 5 with 3 gives c = 1, and a lower bound at or above a strict upper bound leaves
  // nothing.
  TVDBScanSearchCondition a = cond(scGreater, &five, 1);
  EXPECT_FALSE(MergeScanConditions(a, cond(scLower, &three, 1), CompareKeys, empty));
  EXPECT_TRUE(empty);
  empty = false;
  a = cond(scGreaterEqual, &fiveThree, 2);
  EXPECT_TRUE(MergeScanConditions(a, cond(scLowerEqual, &fiveThree, 2), CompareKeys, empty));
  EXPECT_FALSE(empty);
  EXPECT_EQ(a.Condition, scEqual);
  // Both argument orders are tried because they use different cells of the table, one with the
  // equality as kept and one with the range as kept.
  for (bool equalityFirst : {true, false}) {
    empty = false;
    TVDBScanSearchCondition eq = cond(scEqual, &five, 1), lt = cond(scLower, &fiveThree, 2);
    if (equalityFirst)
      EXPECT_FALSE(MergeScanConditions(eq, lt, CompareKeys, empty));
    else
      EXPECT_FALSE(MergeScanConditions(lt, eq, CompareKeys, empty));
    EXPECT_FALSE(empty);
  }
  // Conditions without a key or scNone are left alone.
  empty = false;
  // Although scNone accepts no record, the merge must return false without reporting a
  // contradiction.
  TVDBScanSearchCondition none = cond(scNone, &five, 1);
  EXPECT_FALSE(MergeScanConditions(none, cond(scEqual, &five, 1), CompareKeys, empty));
  TVDBScanSearchCondition noKey = cond(scEqual, nullptr, 1);
  EXPECT_FALSE(MergeScanConditions(noKey, cond(scEqual, &five, 1), CompareKeys, empty));
  EXPECT_FALSE(empty);
}

// Two indexes over the same two columns in opposite orders.
int32_t CompareByIndex(int32_t indexID, const void* a, const void* b, int32_t count) {
  // Index 1 compares column 0 first, another id column 1 first. Keys (1, 5) and (2, 3) therefore
  // give -1 on index 1 and 1 on index 2. The count must not exceed 2.
  const auto& x = *static_cast<const Key*>(a);
  const auto& y = *static_cast<const Key*>(b);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t col = indexID == 1 ? i : 1 - i;
    if (x[col] != y[col]) return x[col] < y[col] ? -1 : 1;
  }
  return 0;
}

bool HoldsByIndex(const TVDBScanSearchCondition& cond, const Key& record) {
  return Meets(cond.Condition, CompareByIndex(cond.IndexID, &record, cond.KeyRecordBuffer, cond.KeyFieldCount));
}

// Random sets of key conditions on two indexes: the optimised set accepts exactly the records the
// original accepted, or is reported empty only when none is accepted; expressions go last.
TEST(ScanConditions, OptimizeKeepsTheAcceptedRecords) {
  const unsigned seed = RandomTestSeed("optimize");
  std::mt19937 rng(seed);
  // Stand-ins for expressions, never dereferenced.
  int tokens[2] = {0, 0};
  auto* marker = reinterpret_cast<TVDBExpressionServices*>(&tokens[0]);
  auto* impossible = reinterpret_cast<TVDBExpressionServices*>(&tokens[1]);
  std::vector<Key> records;
  for (int32_t x = 0; x <= 6; ++x)
    for (int32_t y = 0; y <= 6; ++y) records.push_back({x, y});
  int emptied = 0, shrunk = 0;
  for (int round = 0; round < 3000; ++round) {
    // Sized once for the round, because the conditions hold addresses of its elements and growing
    // the vector could move them. At most five of the six are used.
    std::vector<Key> keys(6);
    TVDBScanSearchConditionArray array;
    const int n = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < n; ++i) {
      TVDBScanSearchCondition c;
      if (rng() % 8 == 0) {
        c.Expression = rng() % 20 == 0 ? impossible : marker;
      } else {
        // Key columns run from 1 to 5, inside the 0 to 6 of the records, so a bound can have
        // accepted records on either side.
        keys[static_cast<size_t>(i)] = {1 + static_cast<int32_t>(rng() % 5), 1 + static_cast<int32_t>(rng() % 5)};
        c.Condition = static_cast<TVDBSearchCondition>(1 + rng() % 5);
        c.KeyRecordBuffer = &keys[static_cast<size_t>(i)];
        c.KeyFieldCount = 1 + static_cast<int32_t>(rng() % 2);
        c.IndexID = 1 + static_cast<int32_t>(rng() % 2);
      }
      array.Items.push_back(std::make_unique<TVDBScanSearchCondition>(c));
    }
    // Expression conditions are passed over: their tokens cannot be evaluated, and the optimiser
    // has to carry them along unchanged.
    auto accepted = [&](const TVDBScanSearchConditionArray& a) {
      std::vector<bool> result;
      for (const Key& r : records) {
        bool all = true;
        for (const auto& c : a.Items)
          if (c->Expression == nullptr && !HoldsByIndex(*c, r)) all = false;
        result.push_back(all);
      }
      return result;
    };
    // Must be computed before the call, which replaces the array's items.
    const std::vector<bool> before = accepted(array);
    const size_t countBefore = array.Items.size();
    int expressionsBefore = 0;
    bool hasImpossible = false;
    for (const auto& c : array.Items) {
      expressionsBefore += c->Expression != nullptr;
      hasImpossible = hasImpossible || c->Expression == impossible;
    }
    bool empty = false;
    OptimizeScanConditions(array, CompareByIndex, [&](TVDBExpressionServices* e) { return e == impossible; }, empty);
    if (empty) {
      ++emptied;
      // An impossible expression empties the result whatever the key conditions accept, so the
      // records can be checked only without one.
      if (!hasImpossible) {
        for (bool b : before) ASSERT_FALSE(b) << "round " << round << " reported empty";
      }
      continue;
    }
    ASSERT_EQ(accepted(array), before) << "round " << round;
    int expressionsAfter = 0;
    bool seenExpression = false;
    for (const auto& c : array.Items) {
      if (c->Expression != nullptr) {
        ++expressionsAfter;
        seenExpression = true;
      } else {
        // Once an expression has been seen, no key condition may follow it.
        ASSERT_FALSE(seenExpression) << "a key condition after an expression";
      }
    }
    EXPECT_EQ(expressionsAfter, expressionsBefore);
    shrunk += array.Items.size() < countBefore;
  }
  // Without these lower bounds the test would also pass if the optimiser left its input untouched.
  EXPECT_GT(emptied, 100);
  EXPECT_GT(shrunk, 300);
}

}  // namespace
}  // namespace vdb
