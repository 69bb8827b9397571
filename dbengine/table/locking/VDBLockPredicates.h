// The two predicates over the lock bookkeeping of waiting sessions by which the table lock manager
// orders them: a waiting session A may go ahead of a waiting session B unless neither predicate holds
// for (A, B) and B has waited longer. Both read only their arguments.
#pragma once

#include "dbengine/core/VDBRecords.h"

namespace vdb {

// True when A's request need not wait for B: A and B are the same record; A waits for IS and B holds
// no X lock; A waits for S, IRW or RW and B waits for none of these; A waits for U and either B holds
// a U lock on another record, or B holds no U lock and no X lock. A request for X always waits.
bool IsWaitRequestCompatible(const TVDBSessionLockInfo& a, const TVDBSessionLockInfo& b);

// True when A may go before B: A waits for X and B for IS; otherwise never when A waits for U or IS;
// otherwise when A holds S locks and B none; otherwise when A holds IRW locks.
bool HasWaitPrecedence(const TVDBSessionLockInfo& a, const TVDBSessionLockInfo& b);

}  // namespace vdb
