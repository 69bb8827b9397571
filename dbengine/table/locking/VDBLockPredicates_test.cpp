#include "dbengine/table/locking/VDBLockPredicates.h"

#include <gtest/gtest.h>

namespace vdb {
namespace {

// A session's lock information with the fields the predicates read.
TVDBSessionLockInfo Info(TVDBLockType wait, uint32_t numS = 0, uint32_t numIRW = 0, bool lockX = false,
                         bool lockU = false, TVDBRecordID record = {0, 0}) {
  TVDBSessionLockInfo i;
  i.WaitLockType = wait;
  i.IsWaiting = true;
  i.NumLocksS = numS;
  i.NumLocksIRW = numIRW;
  i.LockX = lockX;
  i.LockU = lockU;
  i.LockedRecordID = record;
  return i;
}

TEST(LockPredicatesTest, EachRuleOfBothPredicates) {
  const TVDBRecordID r1{7, 3};
  const TVDBRecordID samePageOtherItem{7, 4};
  const TVDBRecordID otherPageSameItem{8, 3};
  struct Case {
    const char* rule;
    TVDBSessionLockInfo a, b;
    bool compatible, precedence;
  } cases[] = {
      // IsWaitRequestCompatible: an IS request waits only for an X holder.
      {"IS vs no X", Info(ltIS), Info(ltRW), true, false},
      {"IS vs X holder", Info(ltIS), Info(ltIS, 0, 0, true), false, false},
      // S, IRW and RW requests wait for each other, not for IS, U or X requests.
      {"S vs S", Info(ltS), Info(ltS), false, false},
      {"S vs IRW", Info(ltS, 1), Info(ltIRW), false, true},
      {"IRW vs RW", Info(ltIRW), Info(ltRW), false, false},
      {"RW vs S", Info(ltRW, 0, 1), Info(ltS), false, true},
      {"RW vs IS", Info(ltRW), Info(ltIS), true, false},
      {"S vs U", Info(ltS), Info(ltU), true, false},
      {"IRW vs X request", Info(ltIRW), Info(ltX), true, false},
      // A U request: against a U holder by record, else against an X holder.
      {"U vs U on another record", Info(ltU, 0, 0, false, false, r1), Info(ltS, 0, 0, false, true, samePageOtherItem), true, false},
      {"U vs U on another page", Info(ltU, 0, 0, false, false, r1), Info(ltS, 0, 0, false, true, otherPageSameItem), true, false},
      {"U vs U on the same record", Info(ltU, 0, 0, false, false, r1), Info(ltS, 0, 0, false, true, r1), false, false},
      {"U vs U holder that also holds X", Info(ltU, 0, 0, false, false, r1), Info(ltS, 0, 0, true, true, samePageOtherItem), true, false},
      {"U vs X holder", Info(ltU, 2, 2), Info(ltIS, 0, 0, true), false, false},
      {"U vs plain", Info(ltU, 2, 2), Info(ltRW), true, false},
      // An X request always waits; it goes before an IS request.
      {"X vs IS", Info(ltX), Info(ltIS), false, true},
      {"X vs S", Info(ltX), Info(ltS), false, false},
      // HasWaitPrecedence: S holders go first against sessions without S locks, then IRW holders.
      {"IS with locks", Info(ltIS, 5, 5), Info(ltS), true, false},
      {"S holder vs none", Info(ltRW, 1), Info(ltRW), false, true},
      {"S holder vs S holder, no IRW", Info(ltRW, 1), Info(ltRW, 2), false, false},
      {"S holder vs S holder, IRW", Info(ltRW, 1, 1), Info(ltRW, 2), false, true},
      {"IRW holder", Info(ltX, 0, 3), Info(ltS, 4), false, true},
      {"no locks", Info(ltX), Info(ltX), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(IsWaitRequestCompatible(c.a, c.b), c.compatible);
    EXPECT_EQ(HasWaitPrecedence(c.a, c.b), c.precedence);
  }
}

TEST(LockPredicatesTest, ARecordIsCompatibleWithItselfOnly) {
  // Equal contents are not the same record: an X request waits for an equal session record.
  const TVDBSessionLockInfo a = Info(ltX);
  const TVDBSessionLockInfo copy = a;
  EXPECT_TRUE(IsWaitRequestCompatible(a, a));
  EXPECT_FALSE(IsWaitRequestCompatible(a, copy));
}

}  // namespace
}  // namespace vdb
