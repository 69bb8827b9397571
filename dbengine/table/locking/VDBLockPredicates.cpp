/*
 * Judges two waiting sessions from their lock records alone, without the table summary, so that
 * the lock manager's HasPriorityWaiter can put the same questions about each rival in its queue.
 */
#include "dbengine/table/locking/VDBLockPredicates.h"

namespace vdb {

namespace {

bool SameRecordID(const TVDBRecordID& a, const TVDBRecordID& b) {
  return a.PageNo == b.PageNo && a.PageItemNo == b.PageItemNo;
}

bool IsReadWriteRequest(TVDBLockType type) { return type == ltS || type == ltIRW || type == ltRW; }

}  // namespace

bool IsWaitRequestCompatible(const TVDBSessionLockInfo& a, const TVDBSessionLockInfo& b) {
  if (&a == &b) return true;
  switch (a.WaitLockType) {
    case ltIS:
      return !b.LockX;
    case ltS:
    case ltIRW:
    case ltRW:
      return !IsReadWriteRequest(b.WaitLockType);
    case ltU:
      // Once B holds a U lock, its X lock is not looked at: A asking for {7,3} is compatible with
      // B holding {7,4} even when B also holds X.
      if (b.LockU) return !SameRecordID(a.LockedRecordID, b.LockedRecordID);
      return !b.LockX;
    case ltX:
    default:
      return false;
  }
}

bool HasWaitPrecedence(const TVDBSessionLockInfo& a, const TVDBSessionLockInfo& b) {
  if (a.WaitLockType == ltX && b.WaitLockType == ltIS) return true;
  if (a.WaitLockType == ltU || a.WaitLockType == ltIS) return false;
  if (a.NumLocksS > 0 && b.NumLocksS == 0) return true;
  return a.NumLocksIRW > 0;
}

}  // namespace vdb
