/*
 * Implements a many-readers, one-writer lock whose waiters poll instead of sleeping on a system
 * object. The spin lock FSect guards the state and is held only for short checks; FActive is
 * positive for readers, negative for a writer and 0 when free. The constructor flag picks the mode
 * for good: plain mode counts locks and lets waiters publish a level that rises until a timeout,
 * while nested mode keeps a table of holding threads. In nested mode Unlock must come from a
 * thread in that table.
 */
#include "dbengine/core/VDBCriticalSection.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "platform/System.h"

namespace vdb {

namespace {
constexpr int32_t kMsgCriticalSectionTimeout = 64000;
constexpr int32_t kMsgInvalidItemNumber = 64189;
constexpr uint32_t kNoThread = 0xFFFFFFFF;
}  // namespace

// Keeps the pointers and copies no text, so both strings must live as long as they are in use
// here. Null becomes an empty string because OwnerName dereferences FOwnerDesc unchecked.
void TVDBReadWriteThreadSync::SetOwner(const void* owner, const char* ownerDesc, const char* ownerClass) {
  FOwner = owner;
  FOwnerDesc = ownerDesc != nullptr ? ownerDesc : "";
  FOwnerClass = ownerClass != nullptr ? ownerClass : "";
}

AnsiString TVDBReadWriteThreadSync::OwnerName() const {
  AnsiString name = FOwner ? AnsiString(FOwnerClass) : AnsiString("NULL Pointer");
  // Description Table, class TFoo and address 0x1234 end up as Table - TFoo - 00001234.
  if (*FOwnerDesc != '\0') name = FOwnerDesc + (" - " + name);
  char address[24];
  std::snprintf(address, sizeof address, "%08llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(FOwner)));
  name += " - ";
  name += address;
  return name;
}

TVDBReadWriteThreadSyncByCriticalSections::TVDBReadWriteThreadSyncByCriticalSections(bool allowNestedLocks,
                                                                                     const void* owner,
                                                                                     const char* ownerDesc,
                                                                                     const char* ownerClass)
    : FAllowNestedLocks(allowNestedLocks), FTimeout(CriticalSectionTimeout) {
  SetOwner(owner, ownerDesc, ownerClass);
}

// Inline: both sit on the path of every lock taken without waiting.
inline bool TVDBReadWriteThreadSyncByCriticalSections::PlainMayTake(bool write, uint8_t level, uint32_t self) const {
  // The writer that holds the lock re-enters at once: making it queue behind waiters that its own
  // lock keeps out would stall it until they time out.
  if (FActive < 0 && self == FActiveThreadID) return true;
  // A writer needs FActive = 0, so in this mode a thread cannot turn its own read lock into a
  // write lock. A higher published level of its kind also holds it back: with FMaxWaitWriteLevel
  // at 3, a writer of level 0 fails even on a free lock and one of level 3 enters.
  if (write)
    return (FMaxWaitReadLevel <= level || FNumWantToRead == 0) && FMaxWaitWriteLevel <= level && FActive == 0;
  return FMaxWaitReadLevel <= level && (FMaxWaitWriteLevel <= level || FNumWantToWrite == 0) && FActive >= 0;
}

// Call with FSect held. Success clears the published level of this kind; failure can raise it to
// the caller's level but never lowers it.
inline bool TVDBReadWriteThreadSyncByCriticalSections::PlainTryTake(bool write, uint8_t level, uint32_t self) {
  uint8_t& maxLevel = write ? FMaxWaitWriteLevel : FMaxWaitReadLevel;
  if (PlainMayTake(write, level, self)) {
    // Only the writing thread gets here, and its read locks count down like its write locks: -1
    // becomes -2, and two Unlock calls lead back to 0.
    if (FActive < 0) {
      --FActive;
    } else {
      // A reader adds to the count; a writer only gets here with FActive = 0.
      FActive += write ? -1 : 1;
      // Among readers this stays the id of the first one until the count is 0 again, even if that
      // reader has already left.
      if (FActiveThreadID == kNoThread) FActiveThreadID = self;
    }
    maxLevel = 0;
    return true;
  }
  if (maxLevel < level) maxLevel = level;
  return false;
}

void TVDBReadWriteThreadSyncByCriticalSections::SetTimeout(uint32_t milliseconds) {
  std::lock_guard<TVDBSpinLock> guard(FSect);
  FTimeout = milliseconds;
}

int32_t TVDBReadWriteThreadSyncByCriticalSections::Active() const {
  std::lock_guard<TVDBSpinLock> guard(FSect);
  return FActive;
}

uint32_t TVDBReadWriteThreadSyncByCriticalSections::ActiveThreadID() const {
  std::lock_guard<TVDBSpinLock> guard(FSect);
  return FActiveThreadID;
}

uint8_t TVDBReadWriteThreadSyncByCriticalSections::MaxWaitReadLevel() const {
  std::lock_guard<TVDBSpinLock> guard(FSect);
  return FMaxWaitReadLevel;
}

uint8_t TVDBReadWriteThreadSyncByCriticalSections::MaxWaitWriteLevel() const {
  std::lock_guard<TVDBSpinLock> guard(FSect);
  return FMaxWaitWriteLevel;
}

void TVDBReadWriteThreadSyncByCriticalSections::WaitAndLockForRead() {
  if (FAllowNestedLocks)
    NestedLock(false);
  else
    PlainWait(false);
}

void TVDBReadWriteThreadSyncByCriticalSections::WaitAndLockForWrite() {
  if (FAllowNestedLocks)
    NestedLock(true);
  else
    PlainWait(true);
}

bool TVDBReadWriteThreadSyncByCriticalSections::TryLockForWrite() {
  const uint32_t self = platform::CurrentThreadId();
  std::lock_guard<TVDBSpinLock> guard(FSect);
  // A failed try at level 0 publishes nothing, so it holds back no later waiter.
  if (!FAllowNestedLocks) return PlainTryTake(true, 0, self);
  const int32_t found = FActive != 0 ? FindHolder(self) : -1;
  if (FActive != 0 && (found < 0 || FActiveThreads.size() != 1)) return false;
  if (found >= 0)
    ++FActiveThreads[found].NumLocks;
  else
    FActiveThreads.push_back({self, 1});
  FActive = -1;
  return true;
}

void TVDBReadWriteThreadSyncByCriticalSections::Unlock() {
  if (FAllowNestedLocks)
    NestedUnlock();
  else
    PlainUnlock();
}

// ---- Plain mode ---------------------------------------------------------------------------------

void TVDBReadWriteThreadSyncByCriticalSections::PlainWait(bool write) {
  const uint32_t self = platform::CurrentThreadId();
  {
    // First try at the level of a waiter that has not waited yet, without reading the clock: a
    // free lock is taken at once.
    std::lock_guard<TVDBSpinLock> guard(FSect);
    // With a zero timeout the try uses 255, the highest level there is, so no published level can
    // hold it back.
    if (PlainTryTake(write, FTimeout == 0 ? 255 : 0, self)) return;
  }
  const uint32_t start = GetCurrentTickCount();
  uint32_t last = start;
  uint8_t level = 0;
  uint32_t timeout;
  for (;;) {
    {
      std::lock_guard<TVDBSpinLock> guard(FSect);
      timeout = FTimeout;
      level = GetWaitLevel(start, timeout);
      if (PlainTryTake(write, level, self)) return;
    }
    uint32_t now = GetCurrentTickCount();
    // While the tick stands still the thread only yields and tries again; once it has moved, the
    // thread sleeps and checks the timeout. With a timeout of 5, an elapsed 5 leads to another try
    // and 6 to the error.
    if (now == last) {
      std::this_thread::yield();
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    last = GetCurrentTickCount();
    uint32_t elapsed = GetTickCountDiff(last, start);
    if (elapsed > timeout) {
      {
        // Take back the level this waiter published, so later waiters are not held to it; waiters
        // still polling publish their own levels again on their next round.
        std::lock_guard<TVDBSpinLock> guard(FSect);
        uint8_t& maxLevel = write ? FMaxWaitWriteLevel : FMaxWaitReadLevel;
        if (maxLevel <= level) maxLevel = 0;
      }
      RaiseVDBError(write ? 12363 : 12362, kMsgCriticalSectionTimeout,
                    {static_cast<int64_t>(elapsed), static_cast<int64_t>(timeout)});
    }
  }
}

void TVDBReadWriteThreadSyncByCriticalSections::PlainUnlock() {
  std::lock_guard<TVDBSpinLock> guard(FSect);
  if (FActive >= 0)
    --FActive;
  else
    ++FActive;
  if (FActive == 0) FActiveThreadID = kNoThread;
}

// ---- Nested mode --------------------------------------------------------------------------------

int32_t TVDBReadWriteThreadSyncByCriticalSections::FindHolder(uint32_t threadId) const {
  // Call with FSect held, and use the index only under the same guard, as an erase moves later
  // entries down.
  for (size_t i = 0; i < FActiveThreads.size(); ++i)
    if (FActiveThreads[i].ThreadId == threadId) return static_cast<int32_t>(i);
  return -1;
}

void TVDBReadWriteThreadSyncByCriticalSections::NestedLock(bool write) {
  const uint32_t self = platform::CurrentThreadId();
  int32_t& wanting = write ? FNumWantToWrite : FNumWantToRead;
  bool firstPass = true;
  for (;;) {
    // A unique_lock, since FSect must be free while this thread yields, or the holder could not
    // unlock. This wait has no timeout and ignores the levels.
    std::unique_lock<TVDBSpinLock> guard(FSect);
    int32_t found = FActive != 0 ? FindHolder(self) : -1;
    if (firstPass) {
      ++wanting;
      firstPass = false;
    }
    // A reader enters unless another thread writes; a writer only when the lock is free or it is
    // the only holder (a sole reader upgrades).
    bool blocked = write ? FActive != 0 && (found < 0 || FActiveThreads.size() != 1) : found < 0 && FActive < 0;
    if (!blocked) {
      --wanting;
      if (found >= 0) {
        ++FActiveThreads[found].NumLocks;
      } else {
        FActiveThreads.push_back({self, 1});
        if (!write) ++FActive;
      }
      // A sole reader that upgrades goes from FActive 1 to -1 and from NumLocks 1 to 2. The first
      // Unlock leaves FActive at -1, so the lock stays exclusive until the last one.
      if (write) FActive = -1;
      return;
    }
    guard.unlock();
    std::this_thread::yield();
  }
}

void TVDBReadWriteThreadSyncByCriticalSections::NestedUnlock() {
  const uint32_t self = platform::CurrentThreadId();
  std::lock_guard<TVDBSpinLock> guard(FSect);
  int32_t found = FindHolder(self);
  if (found < 0)
    RaiseVDBError(11638, kMsgInvalidItemNumber,
                  {static_cast<int64_t>(self), static_cast<int64_t>(FActiveThreads.size())});
  if (--FActiveThreads[found].NumLocks <= 0) {
    FActiveThreads.erase(FActiveThreads.begin() + found);
    if (FActive >= 1)
      --FActive;
    else
      FActive = 0;
  }
}

}  // namespace vdb
