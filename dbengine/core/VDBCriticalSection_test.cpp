#include "dbengine/core/VDBCriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTickTesting.h"

namespace vdb {
namespace {

using namespace std::chrono_literals;
using Lock = TVDBReadWriteThreadSyncByCriticalSections;

// Waits (up to a few seconds) until cond holds.
template <class F>
bool Eventually(F&& cond) {
  for (int i = 0; i < 5000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

// Takes a lock on another thread and holds it until Release (or destruction).
class HeldElsewhere {
 public:
  HeldElsewhere(TVDBReadWriteThreadSync& lock, bool write)
      : thread_([this, &lock, write] {
          lock.Lock(write);
          held_ = true;
          while (!release_) std::this_thread::sleep_for(1ms);
          lock.Unlock();
        }) {}
  ~HeldElsewhere() { Release(); }
  bool WaitHeld() {
    return Eventually([this] { return held_.load(); });
  }
  void Release() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;  // last: the flags exist before it starts
};

// Takes a lock on another thread (waiting as long as needed), notes it, and lets it go at once.
class TakesElsewhere {
 public:
  TakesElsewhere(TVDBReadWriteThreadSync& lock, bool write)
      : thread_([this, &lock, write] {
          lock.Lock(write);
          in_ = true;
          lock.Unlock();
        }) {}
  ~TakesElsewhere() { Join(); }
  bool In() const { return in_; }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> in_{false};
  std::thread thread_;  // last: the flag exists before it starts
};

TEST(ReadWriteLockTest, ReadersShareAndWriterWaitsForBoth) {
  Lock lock(false);
  HeldElsewhere r1(lock, false), r2(lock, false);
  ASSERT_TRUE(r1.WaitHeld() && r2.WaitHeld());
  EXPECT_EQ(lock.Active(), 2);
  TakesElsewhere w(lock, true);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(w.In());
  r1.Release();
  r2.Release();
  w.Join();
  EXPECT_TRUE(w.In());
  EXPECT_EQ(lock.Active(), 0);
  EXPECT_EQ(lock.ActiveThreadID(), 0xFFFFFFFFu);
}

TEST(ReadWriteLockTest, WriterReentersAndExcludesReaders) {
  Lock lock(false);
  lock.WaitAndLockForWrite();
  lock.WaitAndLockForRead();
  lock.Lock(true);
  EXPECT_EQ(lock.Active(), -3);
  TakesElsewhere r(lock, false);
  // A waiting reader must not hold the writer's own re-entry back.
  ASSERT_TRUE(Eventually([&] { return lock.MaxWaitReadLevel() > 0; }));
  lock.WaitAndLockForRead();
  EXPECT_EQ(lock.Active(), -4);
  for (int i = 0; i < 3; ++i) lock.Unlock();
  EXPECT_FALSE(r.In());
  lock.Unlock();
  r.Join();
  EXPECT_TRUE(r.In());
  EXPECT_EQ(lock.Active(), 0);
  EXPECT_EQ(lock.ActiveThreadID(), 0xFFFFFFFFu);
}

// A try for the write lock takes a free lock (and re-enters its own), and leaves a lock another
// thread holds, for reading or writing, at once and without publishing a wait level, in both modes.
TEST(ReadWriteLockTest, TryLockForWriteNeverWaits) {
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested);
    Lock lock(nested);
    ASSERT_TRUE(lock.TryLockForWrite());
    ASSERT_TRUE(lock.TryLockForWrite());
    EXPECT_EQ(lock.Active(), nested ? -1 : -2);
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(lock.Active(), 0);
    for (bool write : {false, true}) {
      HeldElsewhere other(lock, write);
      ASSERT_TRUE(other.WaitHeld());
      // The other thread holds it until released below: a try that waited would never return.
      EXPECT_FALSE(lock.TryLockForWrite());
      EXPECT_EQ(lock.MaxWaitWriteLevel(), 0);
      other.Release();
      ASSERT_TRUE(lock.TryLockForWrite());
      lock.Unlock();
    }
  }
}

TEST(ReadWriteLockTest, TimeOutRaisesAndLeavesNoWaitLevelBehind) {
  Lock lock(false);
  lock.SetTimeout(40);
  lock.WaitAndLockForRead();
  // A reader asking for a write lock waits for itself until the time-out.
  try {
    lock.WaitAndLockForWrite();
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 12363);
    EXPECT_EQ(e.Message().rfind(u"Error - critical section timeout exceeded. Elapsed time, ms = ", 0), 0u);
    EXPECT_NE(e.Message().find(u". Maximum wait time, ms = 40. - Native error: 12363"), String::npos);
  }
  EXPECT_EQ(lock.MaxWaitWriteLevel(), 0);
  EXPECT_EQ(lock.Active(), 1);
  lock.Unlock();

  // A writer elsewhere: this reader times out with 12362.
  HeldElsewhere w(lock, true);
  ASSERT_TRUE(w.WaitHeld());
  try {
    lock.WaitAndLockForRead();
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 12362);
  }
  EXPECT_EQ(lock.MaxWaitReadLevel(), 0);
  w.Release();

  // The lock is free again and a newcomer of either kind gets it at once.
  auto before = std::chrono::steady_clock::now();
  lock.WaitAndLockForWrite();
  lock.Unlock();
  lock.WaitAndLockForRead();
  lock.Unlock();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30ms);
}

TEST(ReadWriteLockTest, LongestWaiterGoesFirst) {
  ManualTicks ticks(0xFFFFFF00);  // the wait crosses the tick wrap
  Lock lock(false);
  lock.WaitAndLockForRead();
  std::atomic<int> order{0};
  std::atomic<bool> firstStarted{false};
  int firstOrder = 0, secondOrder = 0;
  std::thread first([&] {
    firstStarted = true;
    lock.WaitAndLockForWrite();
    firstOrder = ++order;
    lock.Unlock();
  });
  ASSERT_TRUE(Eventually([&] { return firstStarted.load(); }));
  std::this_thread::sleep_for(20ms);  // let it start polling before the tick moves
  ticks.Set(0xFFFFFF00 + 2000);  // the first writer has now waited 2 s: level 2000 div 161 = 12
  ASSERT_TRUE(Eventually([&] { return lock.MaxWaitWriteLevel() == 12; }));
  std::thread second([&] {
    lock.WaitAndLockForWrite();
    secondOrder = ++order;
    lock.Unlock();
  });
  std::this_thread::sleep_for(10ms);
  lock.Unlock();
  first.join();
  second.join();
  EXPECT_EQ(firstOrder, 1);
  EXPECT_EQ(secondOrder, 2);
  EXPECT_EQ(lock.Active(), 0);
}

TEST(ReadWriteLockTest, NestedModeCountsPerThreadAndUpgrades) {
  Lock lock(true);
  lock.WaitAndLockForRead();
  lock.WaitAndLockForWrite();  // a sole reader upgrades at once
  EXPECT_EQ(lock.Active(), -1);
  TakesElsewhere other(lock, false);
  lock.Unlock();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(other.In());  // still exclusive until the second Unlock
  EXPECT_EQ(lock.Active(), -1);
  lock.Unlock();
  other.Join();
  EXPECT_TRUE(other.In());
  EXPECT_EQ(lock.Active(), 0);

  // Two readers share; a writer waits for both.
  lock.WaitAndLockForRead();
  HeldElsewhere r(lock, false);
  ASSERT_TRUE(r.WaitHeld());
  EXPECT_EQ(lock.Active(), 2);
  TakesElsewhere w(lock, true);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(w.In());  // the main thread is not the only holder: no upgrade for anyone
  r.Release();
  lock.Unlock();
  w.Join();
  EXPECT_TRUE(w.In());
  EXPECT_EQ(lock.Active(), 0);
}

TEST(ReadWriteLockTest, NestedUnlockByNonHolderRaises) {
  Lock lock(true);
  HeldElsewhere t(lock, false);
  ASSERT_TRUE(t.WaitHeld());
  try {
    lock.Unlock();
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 11638);
    EXPECT_NE(e.Message().find(u", ItemCount = 1 - Native error: 11638"), String::npos);
  }
  EXPECT_EQ(lock.Active(), 1);
  t.Release();
  EXPECT_EQ(lock.Active(), 0);
}

TEST(SingleCriticalSectionTest, ReadAndWriteShareOneReentrantSection) {
  TVDBReadWriteThreadSyncBySingleCriticalSection lock;
  lock.Lock(true);
  lock.Lock(false);
  TakesElsewhere other(lock, false);
  lock.Unlock();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(other.In());
  lock.Unlock();
  other.Join();
  EXPECT_TRUE(other.In());
}

// Rounds per thread of the stress test below: BRV_LOCK_STRESS_ROUNDS, else a moderate count.
int StressRounds() {
  const char* text = std::getenv("BRV_LOCK_STRESS_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 3000;
}

// Threads hammer one lock, writers re-entering it: no writer ever shares it with anyone, readers
// share it only with readers (the single section never shares), and no increment is lost.
TEST(LockStressTest, ExclusionHoldsUnderContention) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TVDBReadWriteThreadSync>()> make;
    bool readersShare;
  };
  const Case cases[] = {
      {"plain", [] { auto l = std::make_unique<Lock>(false); l->SetTimeout(600000); return l; }, true},
      {"nested", [] { return std::make_unique<Lock>(true); }, true},
      {"single", [] { return std::make_unique<TVDBReadWriteThreadSyncBySingleCriticalSection>(); }, false},
  };
  const int rounds = StressRounds();
  std::printf("BRV_LOCK_STRESS_ROUNDS=%d\n", rounds);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TVDBReadWriteThreadSync> lock = c.make();
    std::atomic<int> readers{0}, writers{0}, violations{0};
    int64_t counter = 0;  // changed only under the write lock
    auto work = [&](int seed) {
      for (int i = 0; i < rounds; ++i) {
        if ((i + seed) % 4 == 0) {
          lock->WaitAndLockForRead();
          const int others = readers.fetch_add(1);
          if (writers.load() != 0 || (!c.readersShare && others != 0)) ++violations;
          readers.fetch_sub(1);
          lock->Unlock();
          continue;
        }
        lock->WaitAndLockForWrite();
        lock->Lock(i % 2 == 0);  // re-entered, for reading or writing
        if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
        ++counter;
        writers.fetch_sub(1);
        lock->Unlock();
        lock->Unlock();
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(violations.load(), 0);
    int64_t writes = 0;
    for (int t = 0; t < 4; ++t)
      for (int i = 0; i < rounds; ++i) writes += (i + t) % 4 != 0;
    EXPECT_EQ(counter, writes);
  }
}

TEST(ReadWriteLockTest, OwnerName) {
  EXPECT_EQ(Lock(false).OwnerName(), "NULL Pointer - 00000000");
  EXPECT_EQ(Lock(false, nullptr, "Main").OwnerName(), "Main - NULL Pointer - 00000000");
  int owner = 0;
  Lock named(false, &owner, "TableSync", "TVDBTableData");
  EXPECT_EQ(named.Owner(), &owner);
  EXPECT_EQ(named.OwnerName().rfind("TableSync - TVDBTableData - ", 0), 0u);
}

}  // namespace
}  // namespace vdb
