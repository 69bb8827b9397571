// The record bitmap (shown ids, positions, navigation) and the pool of scratch record buffers.
#include "dbengine/table/finding/VDBRecordBitmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "dbengine/table/tabledata/VDBRecordBufferCache.h"
#include "dbengine/table/testing/VDBTestStorage.h"

namespace vdb {
namespace {

// Members are built before SetUp and destroyed after TearDown, so the engine memory manager exists
// only while a test body runs. Bitmaps are therefore made as locals inside the tests.
class BitmapFixture : public ::testing::Test {
 protected:
  void SetUp() override { InitEngineMemoryManager(); }
  void TearDown() override { DoneEngineMemoryManager(); }
  TVDBDatabaseData db;
  TVDBTestTableData table{&db, u"T"};
};

TEST_F(BitmapFixture, ShowKeepsOrderUntilAnIdBelowTheMaximum) {
  // A bitmap needs a table: a null one raises 10425 from the constructor.
  EXPECT_EQ(NativeErrorOf([] { TVDBRecordBitmap b(nullptr); }), 10425);
  TVDBRecordBitmap b(&table);
  b.ShowRecord({1, 1});
  b.ShowRecord({1, 2});
  b.ShowRecord({2, 1});
  EXPECT_TRUE(b.GetVisibleRecords().Sorted);
  // While the array is sorted, an id equal to the current maximum is refused as a duplicate with
  // 11328.
  EXPECT_EQ(NativeErrorOf([&] { b.ShowRecord({2, 1}); }), 11328);
  // {1, 5} lies below the maximum {2, 1}, so it is still appended at the end, but the array stops
  // counting as sorted.
  b.ShowRecord({1, 5});
  EXPECT_FALSE(b.GetVisibleRecords().Sorted);
  b.ShowRecord({2, 1});  // unsorted arrays just append
  EXPECT_EQ(b.GetRecordCount(), 5);
  // The array is now {1,1}, {1,2}, {2,1}, {1,5}, {2,1}. Record numbers start at 1, so {1,2} is
  // number 2 and number 4 is {1,5}; an id that is absent gives -1.
  EXPECT_EQ(b.GetRecNoByRecordID({1, 2}), 2);
  EXPECT_EQ(b.GetRecNoByRecordID({9, 9}), -1);
  EXPECT_EQ(b.GetRecordIDByRecNo(4).PageItemNo, 5);
  // Record number 0 turns into item -1 of the zero-based array, which is the number the message
  // shows.
  const std::string text = ErrorTextOf([&] { b.GetRecordIDByRecNo(0); });
  EXPECT_NE(text.find("Invalid item number - ItemNo = -1, ItemCount = 5 - Native error: 11326"), std::string::npos)
      << text;
  EXPECT_EQ(NativeErrorOf([&] { b.GetRecordIDByRecNo(6); }), 11326);
  b.HideRecord({1, 5});
  // The first call removed the id, so hiding it again finds nothing and raises 11327.
  EXPECT_EQ(NativeErrorOf([&] { b.HideRecord({1, 5}); }), 11327);
  // Four ids remain. The new one goes right after the given id {1,1}, which makes it number 2.
  b.InsertVisibleRecord({7, 0}, {1, 1}, false, false);
  EXPECT_EQ(b.GetRecNoByRecordID({7, 0}), 2);
  // With the first flag set the given id is not needed, and the new id becomes number 1.
  b.InsertVisibleRecord({8, 0}, {}, true, false);
  EXPECT_EQ(b.GetRecNoByRecordID({8, 0}), 1);
  // Without the flag the neighbour must be in the array; {5,5} is not, hence 11332.
  EXPECT_EQ(NativeErrorOf([&] { b.InsertVisibleRecord({9, 0}, {5, 5}, false, false); }), 11332);
  b.SetActive(true);
  b.SetDistinct(true);
  // In distinct mode an id counts as visible without having been shown, and its record number is
  // reported as the record count.
  EXPECT_TRUE(b.IsRecordVisible({42, 0}));
  EXPECT_EQ(b.GetRecNoByRecordID({42, 0}), b.GetRecordCount());
  // Deactivation drops distinct mode and the shown ids, and an empty array counts as sorted again.
  b.SetActive(false);
  EXPECT_FALSE(b.GetDistinct());
  EXPECT_EQ(b.GetRecordCount(), 0);
  EXPECT_TRUE(b.GetVisibleRecords().Sorted);
}

TEST_F(BitmapFixture, GetRecordCases) {
  TVDBRecordBitmap b(&table);
  // First and Last describe a cursor standing before the first or after the last record. With
  // pages 1 to 3 shown, grmNext from {2,0} gives page 3, while from {3,0} it gives grrEOF.
  struct Case {
    const char* What;
    bool Active;
    bool Empty;
    bool First, Last;
    TVDBGetRecordMode Mode;
    TVDBRecordID Current;
    TVDBGetRecordResult Result;
    int32_t Page;  // the id's page on grrOK
  } cases[] = {
      {"inactive", false, false, false, false, grmCurrent, {2, 0}, grrError, 0},
      {"empty", true, true, false, false, grmNext, {2, 0}, grrEOF, 0},
      {"first, next", true, false, true, false, grmNext, {0, 0}, grrOK, 1},
      {"first, prior", true, false, true, false, grmPrior, {0, 0}, grrBOF, 0},
      {"first, current", true, false, true, false, grmCurrent, {0, 0}, grrError, 0},
      {"last, prior", true, false, false, true, grmPrior, {0, 0}, grrOK, 3},
      {"last, next", true, false, false, true, grmNext, {0, 0}, grrEOF, 0},
      {"last, current", true, false, false, true, grmCurrent, {0, 0}, grrError, 0},
      {"absent id", true, false, false, false, grmCurrent, {9, 0}, grrError, 0},
      {"current", true, false, false, false, grmCurrent, {2, 0}, grrOK, 2},
      {"next", true, false, false, false, grmNext, {2, 0}, grrOK, 3},
      {"next from the last", true, false, false, false, grmNext, {3, 0}, grrEOF, 0},
      {"prior", true, false, false, false, grmPrior, {2, 0}, grrOK, 1},
      {"prior from the first", true, false, false, false, grmPrior, {1, 0}, grrBOF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    b.SetActive(c.Active);
    // One bitmap serves all rows, so ids left by the previous row must go before 1, 2, 3 are shown
    // again; otherwise they would be appended as duplicates.
    b.ClearVisibleRecords();
    if (!c.Empty)
      for (int32_t p : {1, 2, 3}) b.ShowRecord({p, 0});
    TVDBNavigationInfo info;
    info.FirstPosition = c.First;
    info.LastPosition = c.Last;
    info.GetRecordMode = c.Mode;
    info.RecordID = c.Current;
    b.GetRecord(info);
    EXPECT_EQ(info.GetRecordResult, c.Result);
    if (c.Result == grrOK) {
      EXPECT_EQ(info.RecordID.PageNo, c.Page);
    }
  }
}

TEST_F(BitmapFixture, ActivationSizesGrowthFromTheRecordCount) {
  TVDBRecordBitmap b(&table);
  b.PrepareBitmapForActivation();  // no record manager: 0 records
  // With a count of 0 the growth settings are expected to be 1000 and 10.
  EXPECT_EQ(b.GetVisibleRecords().MaxAllocBy, 1000);
  EXPECT_EQ(b.GetVisibleRecords().AllocBy, 10);
}

TEST(RecordBufferCacheTest, BuffersAreReusedAndNeverShared) {
  InitEngineMemoryManager();
  // Taken before the pool exists and compared after its block closes, so any buffer the pool
  // failed to release shows up as a difference.
  const int64_t before = EngineMemoryManager->TotalMemAllocated();
  {
    TVDBRecordBufferCache pool(24);
    void* a = pool.GetBuffer();
    void* b = pool.GetBuffer();
    void* c = pool.GetBuffer();
    EXPECT_EQ(pool.GetAllocatedCount(), 3);
    EXPECT_EQ(std::set<void*>({a, b, c}).size(), 3u);
    pool.FreeBuffer(b);
    pool.FreeBuffer(reinterpret_cast<void*>(0x1234));  // unknown: ignored
    // A returned buffer is handed out again before a new one is allocated, so the count stays at
    // 3.
    EXPECT_EQ(pool.GetBuffer(), b);
    EXPECT_EQ(pool.GetAllocatedCount(), 3);
    EXPECT_EQ(EngineMemoryManager->GetMemoryBufferSize(a), 24);
    for (void* p : {a, b, c}) pool.FreeBuffer(p);

    // Threads each hold a buffer for a while and write their own mark into it: a buffer handed to two
    // threads at once would show the other's mark.
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&pool, &clashes, t] {
        for (int i = 0; i < 2000; ++i) {
          auto* p = static_cast<uint8_t*>(pool.GetBuffer());
          std::memset(p, t, 24);
          // Yielding while the buffer is held gives other threads a chance to write into it if it
          // had been handed out twice.
          std::this_thread::yield();
          for (int k = 0; k < 24; ++k)
            if (p[k] != t) ++clashes;
          pool.FreeBuffer(p);
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(clashes.load(), 0);
    // Three buffers exist already and each of the 8 threads holds one at a time, so 11 is a
    // generous upper limit.
    EXPECT_LE(pool.GetAllocatedCount(), 8 + 3);
    EXPECT_EQ(pool.GetUsedCount(), 0);
  }
  EXPECT_EQ(EngineMemoryManager->TotalMemAllocated(), before);
  DoneEngineMemoryManager();
}

}  // namespace
}  // namespace vdb
