// The engine's reader/writer locks.
//
// TVDBReadWriteThreadSyncByCriticalSections is a polling reader/writer lock. In plain mode (what the
// engine uses) a writer may re-enter and read inside its write lock; waiters queue by wait level so
// the longest waiter of each kind goes first, and a waiter gives up after the time-out with
// EVDBException 12362 (reader) or 12363 (writer). In nested mode (no time-out) each thread's locks
// are counted, and a sole reader may upgrade to writing.
// TVDBReadWriteThreadSyncBySingleCriticalSection maps reading and writing onto one re-entrant mutex.
// Every successful WaitAndLockFor* must be paired with one Unlock from the same thread.
// TVDBSpinLock guards the few instructions of a lock's own bookkeeping: never held across a wait,
// an allocation or I/O, so spinning is cheaper there than a system mutex. Not re-entrant.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Types.h"

namespace vdb {

using platform::AnsiString;

class TVDBSpinLock {
 public:
  void lock() noexcept {
    while (FLocked.exchange(true, std::memory_order_acquire)) {
      // Spin on a plain read (no cache-line traffic) and give the processor up when the holder
      // seems to have been preempted.
      for (int spins = 0; FLocked.load(std::memory_order_relaxed); ++spins) {
        if (spins >= 64) std::this_thread::yield();
      }
    }
  }
  void unlock() noexcept { FLocked.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> FLocked{false};
};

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

  // Guards the fields below; held only for a few instructions at a time.
  mutable TVDBSpinLock FSect;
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

// Re-entrant: the owning thread only counts a repeated lock. Built on a plain mutex (one atomic
// operation each way when free), which is cheaper than the system's re-entrant one.
class TVDBReadWriteThreadSyncBySingleCriticalSection final : public TVDBReadWriteThreadSync {
 public:
  TVDBReadWriteThreadSyncBySingleCriticalSection() = default;
  void WaitAndLockForRead() override { Enter(); }
  void WaitAndLockForWrite() override { Enter(); }
  void Unlock() override {
    if (--FDepth > 0) return;
    FOwner.store(nullptr, std::memory_order_relaxed);
    FSect.unlock();
  }

 private:
  // Tells the threads apart without a system call: the address of a thread's own variable.
  static const void* ThreadTag() {
    static thread_local char tag;
    return &tag;
  }
  void Enter() {
    const void* self = ThreadTag();
    // Only this thread ever stores its own tag, so seeing it means this thread holds the section.
    if (FOwner.load(std::memory_order_relaxed) == self) {
      ++FDepth;
      return;
    }
    FSect.lock();
    FOwner.store(self, std::memory_order_relaxed);
    FDepth = 1;
  }

  std::mutex FSect;
  std::atomic<const void*> FOwner{nullptr};
  int64_t FDepth = 0;  // written by the owner only
};

}  // namespace vdb
