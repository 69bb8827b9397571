// The engine's reader/writer locks.
//
// TVDBReadWriteThreadSyncByCriticalSections is a polling reader/writer lock. In plain mode (what the
// engine uses) a writer may re-enter and read inside its write lock; waiters queue by wait level so
// the longest waiter of each kind goes first, and a waiter gives up after the time-out with
// EVDBException 12362 (reader) or 12363 (writer). In nested mode (no time-out) each thread's locks
// are counted, and a sole reader may upgrade to writing.
// TVDBReadWriteThreadSyncBySingleCriticalSection maps reading and writing onto one re-entrant mutex.
// Every successful WaitAndLockFor* must be paired with one Unlock from the same thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Types.h"

namespace vdb {

using platform::AnsiString;

class TVDBReadWriteThreadSync {
 public:
  virtual ~TVDBReadWriteThreadSync() = default;
  TVDBReadWriteThreadSync(const TVDBReadWriteThreadSync&) = delete;
  TVDBReadWriteThreadSync& operator=(const TVDBReadWriteThreadSync&) = delete;

  virtual void WaitAndLockForRead() = 0;
  virtual void WaitAndLockForWrite() = 0;
  virtual void Unlock() = 0;
  void Lock(bool exclusive) {
    if (exclusive)
      WaitAndLockForWrite();
    else
      WaitAndLockForRead();
  }

  const void* Owner() const { return FOwner; }
  // "<desc> - <class> - <owner address in hex>" ("NULL Pointer" for the class of a null owner; no
  // desc part when the desc is empty), made when asked for.
  AnsiString OwnerName() const;

 protected:
  TVDBReadWriteThreadSync() = default;
  // ownerClass names the owner's class for diagnostics (ignored when owner is null). Both texts
  // are kept as pointers: string literals.
  void SetOwner(const void* owner, const char* ownerDesc, const char* ownerClass);

  const void* FOwner = nullptr;
  const char* FOwnerDesc = "";
  const char* FOwnerClass = "";
};

// Holds a lock for one scope: the write lock when exclusive, else the read lock.
class TVDBLockGuard {
 public:
  TVDBLockGuard(TVDBReadWriteThreadSync& sync, bool exclusive) : FSync(sync) { FSync.Lock(exclusive); }
  ~TVDBLockGuard() { FSync.Unlock(); }
  TVDBLockGuard(const TVDBLockGuard&) = delete;
  TVDBLockGuard& operator=(const TVDBLockGuard&) = delete;

 private:
  TVDBReadWriteThreadSync& FSync;
};

class TVDBReadWriteThreadSyncByCriticalSections : public TVDBReadWriteThreadSync {
 public:
  // ownerDesc and ownerClass: string literals (SetOwner).
  explicit TVDBReadWriteThreadSyncByCriticalSections(bool allowNestedLocks, const void* owner = nullptr,
                                                     const char* ownerDesc = "", const char* ownerClass = "TObject");

  void WaitAndLockForRead() override;
  void WaitAndLockForWrite() override;
  void Unlock() override;
  // Takes the write lock only when it can be had now (plain mode: free, and no waiter is owed it
  // first); never waits, and publishes no wait level. Paired with Unlock when true.
  bool TryLockForWrite();

  // The plain-mode time-out in milliseconds (CriticalSectionTimeout unless changed, e.g. by tests).
  void SetTimeout(uint32_t milliseconds);

  // State, for diagnostics and tests.
  int32_t Active() const;
  uint32_t ActiveThreadID() const;
  uint8_t MaxWaitReadLevel() const;
  uint8_t MaxWaitWriteLevel() const;

 private:
  struct Holder {
    uint32_t ThreadId;
    int64_t NumLocks;
  };

  void PlainWait(bool write);
  bool PlainMayTake(bool write, uint8_t level, uint32_t self) const;
  // Takes the lock when PlainMayTake allows it, else publishes level as this kind's wait level.
  // The caller holds FSect.
  bool PlainTryTake(bool write, uint8_t level, uint32_t self);
  void PlainUnlock();
  void NestedLock(bool write);
  void NestedUnlock();
  int32_t FindHolder(uint32_t threadId) const;

  mutable std::recursive_mutex FSect;
  int32_t FNumWantToRead = 0;
  int32_t FNumWantToWrite = 0;
  int32_t FActive = 0;
  uint8_t FMaxWaitReadLevel = 0;
  uint8_t FMaxWaitWriteLevel = 0;
  uint32_t FActiveThreadID = 0xFFFFFFFF;
  bool FAllowNestedLocks;
  uint32_t FTimeout;
  std::vector<Holder> FActiveThreads;  // nested mode: holders and their lock counts
};

class TVDBReadWriteThreadSyncBySingleCriticalSection : public TVDBReadWriteThreadSync {
 public:
  TVDBReadWriteThreadSyncBySingleCriticalSection() = default;
  void WaitAndLockForRead() override { FSect.lock(); }
  void WaitAndLockForWrite() override { FSect.lock(); }
  void Unlock() override { FSect.unlock(); }

 private:
  std::recursive_mutex FSect;
};

}  // namespace vdb
