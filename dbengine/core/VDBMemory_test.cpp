/*
 * Checks the guarded-block memory manager through its public calls: each MemoryManagerTest case
 * builds a manager of its own, so totals, peak and call counters start at zero. Failures are
 * compared by native code, which NativeCodeOf extracts from the raised exception, and sometimes by
 * message text. Successful paths end by freeing their blocks, and a total of 0 then shows that
 * each byte counted was also taken back. The remaining cases use process-wide state: the
 * reference-counted engine manager, the growth steps, the overlapping copy and the message pump
 * hook.
 */
#include "dbengine/core/VDBMemory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// Runs f and returns the native code of the EVDBException it raises (0 when none); msg gets its text.
template <class F>
int32_t NativeCodeOf(F&& f, String* msg = nullptr) {
  // Catches EVDBException alone, so an exception of another type escapes to the test framework
  // instead of passing for code 0.
  try {
    f();
  } catch (const EVDBException& e) {
    if (msg) *msg = e.Message();
    return e.NativeError;
  }
  return 0;
}

TEST(MemoryManagerTest, ZeroSizeAndInvalidSizes) {
  TVDBMemoryManager mm;
  String msg;
  EXPECT_EQ(NativeCodeOf([&] { mm.GetMem(0); }, &msg), 30286);
  EXPECT_EQ(msg, u"Cannot alocate 0 bytes - Native error: 30286");
  // The counter rises before the size is examined, so a refused request counts as a call.
  EXPECT_EQ(mm.GetMemCallCount(), 1);
  EXPECT_EQ(NativeCodeOf([&] { mm.AllocMem(0); }), 30286);
  EXPECT_EQ(NativeCodeOf([&] { mm.GetMem(-1); }, &msg), 30015);
  EXPECT_EQ(msg.rfind(u"GetMem error: ", 0), 0u);
  // 1 << 32 is 4294967296, one more than the largest size accepted (0xFFFFFFFF), so malloc is not
  // tried.
  EXPECT_EQ(NativeCodeOf([&] { mm.GetMem(int64_t{1} << 32); }), 30015);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.MaxMemAllocated(), 0);
}

TEST(MemoryManagerTest, LimitIsEnforced) {
  TVDBMemoryManager mm(1000);
  void* first = mm.GetMem(600);
  String msg;
  // 600 + 600 = 1200 exceeds 1000. The request is refused before memory is taken, which leaves the
  // total at 600.
  EXPECT_EQ(NativeCodeOf([&] { mm.GetMem(600); }, &msg), 30004);
  EXPECT_EQ(msg, u"Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
  EXPECT_EQ(mm.TotalMemAllocated(), 600);
  mm.FreeAndNilMem(first);
  void* second = mm.GetMem(600);
  void* rest = mm.GetMem(400);  // exactly up to the limit
  EXPECT_EQ(mm.TotalMemAllocated(), 1000);
  mm.FreeAndNilMem(second);
  mm.FreeAndNilMem(rest);
  EXPECT_LE(mm.GetFreeMemorySize(), 1000);
  // The limit is checked before the size is: a request past both is reported as past the limit.
  EXPECT_EQ(NativeCodeOf([&] { mm.GetMem(int64_t{1} << 32); }), 30004);
  // A negative size passes the limit test, since 0 - 1 is not above 1000, and is then refused as
  // an invalid size.
  EXPECT_EQ(NativeCodeOf([&] { mm.GetMem(-1); }), 30015);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, TotalsPeakAndCounters) {
  TVDBMemoryManager mm;
  void* a = mm.GetMem(100);
  void* b = mm.AllocMem(50);
  EXPECT_EQ(mm.GetMemoryBufferSize(a), 100);
  EXPECT_EQ(mm.GetMemoryBufferSize(b), 50);
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(static_cast<unsigned char*>(b)[i], 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 150);
  EXPECT_EQ(mm.MaxMemAllocated(), 150);
  mm.FreeAndNilMem(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 50);
  EXPECT_EQ(mm.MaxMemAllocated(), 150);  // the peak never falls
  // The new block is counted before the old one is released, so the total briefly reaches 50 + 70
  // = 120. That stays under the earlier peak of 150.
  mm.ReallocMem(b, 70);
  EXPECT_EQ(mm.TotalMemAllocated(), 70);
  EXPECT_EQ(mm.MaxMemAllocated(), 150);
  mm.FreeAndNilMem(b);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.GetMemCallCount(), 1);
  EXPECT_EQ(mm.AllocMemCallCount(), 1);
  // ReallocMem takes and frees its blocks through the internal routines, so it leaves the GetMem
  // and FreeMem counters alone and raises just its own.
  EXPECT_EQ(mm.FreeMemCallCount(), 2);
  EXPECT_EQ(mm.ReallocMemCallCount(), 1);
}

TEST(MemoryManagerTest, DataIsAligned) {
  TVDBMemoryManager mm;
  for (int64_t size : {1, 7, 16, 1000}) {
    void* p = mm.GetMem(size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    mm.FreeAndNilMem(p);
  }
}

TEST(MemoryManagerTest, OverrunIsReportedAfterTheBlockIsFreed) {
  TVDBMemoryManager mm;
  void* p = mm.GetMem(10);
  // No byte of the guard 0xACCEACCE is zero, so writing 0 changes it whatever the byte order.
  static_cast<unsigned char*>(p)[10] = 0;  // one byte past the end: the tail guard
  EXPECT_EQ(NativeCodeOf([&] { mm.FreeAndNilMem(p); }), 30137);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, ForeignPointersAndDoubleFree) {
  TVDBMemoryManager mm;
  TVDBMemoryManager other;
  unsigned char stackBytes[64] = {};
  // Offset 32 keeps the 16 bytes before the pointer inside the array. The header probe can read
  // them, which selects 30001 rather than 30138.
  void* foreign = stackBytes + 32;
  String msg;
  EXPECT_EQ(NativeCodeOf([&] { mm.FreeAndNilMem(foreign); }, &msg), 30001);
  EXPECT_EQ(msg, u"Invalid pointer - Native error: 30001");
  EXPECT_EQ(foreign, stackBytes + 32);  // nothing freed, pointer kept
  EXPECT_EQ(NativeCodeOf([&] { mm.GetMemoryBufferSize(foreign); }), 30005);
  // A nil or unreadable pointer has no header to read: a failure inside the free.
  void* null = nullptr;
  EXPECT_EQ(NativeCodeOf([&] { mm.FreeAndNilMem(null); }, &msg), 30138);
  EXPECT_EQ(msg.rfind(u"FreeAndNillMem error: ", 0), 0u) << platform::Utf16ToUtf8(msg);
  EXPECT_NE(msg.find(u" - Native error: 30138"), String::npos);
  const long page = sysconf(_SC_PAGESIZE);
  void* region = mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region, static_cast<size_t>(page), PROT_NONE), 0);
  // The header would start 12 bytes before the end of the protected page, so the kernel refuses
  // the read and the free reports 30138 without a crash.
  void* pastGuardPage = static_cast<unsigned char*>(region) + page + 4;  // its header lies unreadable
  EXPECT_EQ(NativeCodeOf([&] { mm.FreeAndNilMem(pastGuardPage); }), 30138);
  void* wellInside = static_cast<unsigned char*>(region) + page + 64;  // readable, no block
  EXPECT_EQ(NativeCodeOf([&] { mm.FreeAndNilMem(wellInside); }), 30001);
  munmap(region, static_cast<size_t>(2 * page));

  // A second free through a copy of the pointer is detected (the block is no longer live).
  void* p = mm.GetMem(32);
  // FreeAndNilMem clears just the variable it is given; this copy keeps the old address.
  void* copy = p;
  mm.FreeAndNilMem(p);
  EXPECT_EQ(NativeCodeOf([&] { mm.FreeAndNilMem(copy); }), 30001);
  EXPECT_EQ(NativeCodeOf([&] { mm.GetMemoryBufferSize(copy); }), 30005);

  // A block of another manager is foreign to this one.
  void* q = other.GetMem(8);
  EXPECT_EQ(NativeCodeOf([&] { mm.FreeAndNilMem(q); }), 30001);
  other.FreeAndNilMem(q);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, Realloc) {
  TVDBMemoryManager mm;
  void* p = mm.GetMem(100);
  for (int i = 0; i < 100; ++i) static_cast<unsigned char*>(p)[i] = static_cast<unsigned char>(i + 1);
  mm.ReallocMem(p, 50);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 50);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(static_cast<unsigned char*>(p)[i], i + 1);
  void* q = mm.GetMem(100);
  std::memset(q, 0x5A, 100);
  mm.ReallocMemAndClearTail(q, 200);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char*>(q)[i], 0x5A);
  for (int i = 100; i < 200; ++i) ASSERT_EQ(static_cast<unsigned char*>(q)[i], 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 250);

  String msg;
  void* null = nullptr;
  EXPECT_EQ(NativeCodeOf([&] { mm.ReallocMem(null, 10); }, &msg), 30014);
  // The inner error's full text, with its own code 30002, becomes the argument of the outer
  // message, hence two code suffixes.
  EXPECT_EQ(msg, u"ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
  unsigned char local[32];
  void* foreign = local + 16;
  EXPECT_EQ(NativeCodeOf([&] { mm.ReallocMem(foreign, 10); }), 30014);
  // Size 0 raises while the new block is being requested, before the caller's pointer is replaced.
  EXPECT_EQ(NativeCodeOf([&] { mm.ReallocMem(p, 0); }), 30014);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 50);  // a failed resize keeps the block

  // An overrun found while resizing is reported; the caller keeps the new block with the data.
  static_cast<unsigned char*>(p)[50] = 0;
  // The pointer is switched to the new block before the old one is freed, so the 30137 from that
  // free, wrapped as 30014, arrives with the resize already done.
  EXPECT_EQ(NativeCodeOf([&] { mm.ReallocMem(p, 60); }), 30014);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 60);
  EXPECT_EQ(static_cast<unsigned char*>(p)[49], 50);
  mm.FreeAndNilMem(p);
  mm.FreeAndNilMem(q);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, ConcurrentUseKeepsTotalsExact) {
  TVDBMemoryManager mm;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&mm, t] {
      std::vector<void*> blocks;
      // Sizes run from 1 to 97 and are shifted by the thread number, so threads add different
      // amounts at the same step.
      for (int i = 0; i < 500; ++i) blocks.push_back(mm.GetMem(1 + (i + t) % 97));
      for (void*& b : blocks) mm.FreeAndNilMem(b);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_GT(mm.MaxMemAllocated(), 0);
  EXPECT_EQ(mm.GetMemCallCount(), 2000);
  EXPECT_EQ(mm.FreeMemCallCount(), 2000);
}

TEST(EngineMemoryManagerTest, ReferenceCounted) {
  ASSERT_NE(EngineMemoryManager, nullptr);  // the unit holds one reference for the run
  TVDBMemoryManager* engine = EngineMemoryManager;
  // Raises the count from 1 to 2, so the matching Done returns it to 1 and the manager survives.
  // An extra Done here would delete it for the rest of the run.
  InitEngineMemoryManager();
  EXPECT_EQ(EngineMemoryManager, engine);
  DoneEngineMemoryManager();
  EXPECT_EQ(EngineMemoryManager, engine);
  EXPECT_EQ(EngineMemoryManager->MaxMemorySize(), 0);
  EXPECT_GT(DefaultMaxMemoryPageCount.load(), 0);
}

TEST(MemoryRoutinesTest, GrowthStep) {
  // Each bound is tested at its value and one above, because a bound belongs to the smaller step:
  // 10240 gives 1024, 10241 gives 10240.
  struct Case {
    int64_t size, step;
  } cases[] = {
      {-5, 1024},           {0, 1024},           {10240, 1024},          {10241, 10240},
      {102400, 10240},      {102401, 102400},    {1048576, 102400},      {1048577, 1048576},
      {10485760, 1048576},  {10485761, 2097152}, {104857600, 2097152},   {104857601, 10485760},
      {1073741824, 10485760}, {1073741825, 104857600},
  };
  for (const auto& c : cases) EXPECT_EQ(GetMemoryGrowthStep(c.size), c.step) << c.size;
}

TEST(MemoryRoutinesTest, MoveOverlapped) {
  // With shift 3 the source is 10..21 and the target 13..24, so a plain forward copy would
  // overwrite bytes 13 onwards before reading them. Negative shifts cover the opposite direction.
  for (int shift : {-3, -1, 1, 3, 5}) {
    unsigned char buf[32];
    for (int i = 0; i < 32; ++i) buf[i] = static_cast<unsigned char>(i);
    MoveOverlapped(buf + 10, buf + 10 + shift, 12);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(buf[10 + shift + i], 10 + i) << shift;
  }
  unsigned char a[4] = {1, 2, 3, 4};
  MoveOverlapped(a, a + 1, 0);
  // A negative count must return early; converted to size_t it would become a huge length.
  MoveOverlapped(a, a + 1, -2);
  EXPECT_EQ(a[1], 2);
}

TEST(MemoryRoutinesTest, MessagePumpOffByDefault) {
  int calls = 0;
  ProcessMessagesHook = [&] { ++calls; };
  // An interval of 0 returns before the thread check and the 250 ms sleep.
  ProcessMessagesIfDue();
  EXPECT_EQ(MessagePumpInterval.load(), 0u);
  EXPECT_EQ(calls, 0);
  // The hook is global and captures the local calls by reference, so it must be cleared before
  // this test returns.
  ProcessMessagesHook = nullptr;
}

}  // namespace
}  // namespace vdb
