#include "dbengine/storage/pages/VDBCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/VDBTickTesting.h"
#include "dbengine/storage/pages/VDBPageManager.h"

namespace vdb {
namespace {

using namespace std::chrono_literals;

constexpr int kMarkerAt = 100;
uint8_t Marker(int32_t pageNo) { return static_cast<uint8_t>(0x40 + pageNo); }

// A cache over a store. The temporary store with a budget of 0 gives every page object a buffer of
// its own, so sessions' copies are really apart; the memory store shares one buffer per page.
class CacheFixture : public ::testing::Test {
 protected:
  explicit CacheFixture(std::unique_ptr<TVDBPageManager> store = std::make_unique<TVDBTemporaryPageManager>(0))
      : store_(std::move(store)), cache_(*store_->GetCache()) {}

  // Session 0 creates count pages, each with its marker, and applies them under state 1.
  void MakePages(int32_t count) {
    TVDBPageArray pages(0, 1, 100);
    cache_.AddPages(pages, count, false, 0, dbstIndex, 1, true);
    for (int32_t i = 0; i < pages.GetCount(); ++i) {
      TVDBPage* page = cache_.GetPage(0, pages.GetItem(i), dbstIndex, 1, false, true, false);
      page->GetPageBuffer()[kMarkerAt] = Marker(page->GetPageNo());
      cache_.PutPage(page);
    }
    cache_.ApplyChanges(1, dbstNone, 0);
  }

  uint8_t Read(int32_t sessionID, int32_t pageNo, uint32_t state = 1) {
    TVDBPage* page = cache_.GetPage(sessionID, pageNo, dbstIndex, state, true, false, false);
    const uint8_t value = page->GetPageBuffer()[kMarkerAt];
    cache_.PutPage(page);
    return value;
  }

  std::unique_ptr<TVDBPageManager> store_;
  TVDBCache& cache_;
};

using CacheTest = CacheFixture;

class MemoryCacheTest : public CacheFixture {
 protected:
  MemoryCacheTest() : CacheFixture(std::make_unique<TVDBMemoryPageManager>()) {}
};

TEST_F(CacheTest, GetPageRefusesInvalidParameters) {
  MakePages(1);
  EXPECT_EQ(NativeErrorOf([&] { cache_.GetPage(-1, 0, dbstIndex, 1, true, false, false); }), 11801);
  EXPECT_EQ(NativeErrorOf([&] { cache_.GetPage(1, 0, dbstIndex, 1, true, false, true); }), 11801);
  EXPECT_EQ(cache_.GetActiveSessionID(), -1);
  // -1 marks "no session": pages changed or added for it would never be applied nor freed.
  const int32_t pagesBefore = store_->GetPageCount();
  TVDBPageArray pages(0, 1, 4);
  const std::function<void()> changes[] = {
      [&] { cache_.GetPage(-1, 0, dbstIndex, 1, true, true, false); },
      [&] { cache_.AddPage(-1, dbstIndex, 1, true); },
      [&] { cache_.AddPages(pages, 2, false, -1, dbstIndex, 1, true); },
      [&] { cache_.RemovePage(-1, 0, dbstIndex, 1); },
      [&] { cache_.BeginModification(-1, dbstIndex, 1); },
  };
  for (const auto& change : changes) EXPECT_EQ(NativeErrorOf(change), 11801);
  EXPECT_EQ(store_->GetPageCount(), pagesBefore);
  EXPECT_EQ(pages.GetCount(), 0);
}

TEST_F(CacheTest, ASessionsCopyStaysHiddenUntilApplied) {
  MakePages(6);
  TVDBPage* mine = cache_.GetPage(1, 5, dbstIndex, 1, true, true, true);
  mine->GetPageBuffer()[kMarkerAt] = 0xEE;
  EXPECT_EQ(Read(2, 5), Marker(5));
  EXPECT_EQ(Read(1, 5), 0xEE);
  cache_.PutPage(mine);
  cache_.ApplyChanges(1, dbstNone, 0);
  EXPECT_EQ(Read(2, 5), 0xEE);
  cache_.ClearAllSharedPages();
  EXPECT_EQ(Read(2, 5), 0xEE);  // from the store

  // Cancelled changes never show.
  TVDBPage* dropped = cache_.GetPage(1, 4, dbstIndex, 1, true, true, true);
  dropped->GetPageBuffer()[kMarkerAt] = 0xDD;
  cache_.PutPage(dropped);
  cache_.CancelChanges();
  EXPECT_EQ(Read(2, 4), Marker(4));
  EXPECT_EQ(Read(1, 4), Marker(4));
}

TEST_F(CacheTest, UpdatePageWithACopyKeepsTheCommittedVersionShared) {
  MakePages(3);
  TVDBPage* page = cache_.GetPage(1, 2, dbstIndex, 1, true, false, false);
  cache_.UpdatePage(1, page, dbstIndex, 1, true);
  EXPECT_TRUE(page->GetUpdated());
  page->GetPageBuffer()[kMarkerAt] = 0xAB;
  EXPECT_EQ(Read(2, 2), Marker(2));
  cache_.PutPage(page);
  cache_.ApplyChanges(1, dbstNone, 0);
  EXPECT_EQ(Read(2, 2), 0xAB);

  // Without a copy the page leaves the shared list until it is applied.
  TVDBPage* moved = cache_.GetPage(1, 1, dbstIndex, 1, true, true, false);
  EXPECT_FALSE(cache_.HasSharedPage(1));
  cache_.PutPage(moved);
  cache_.ApplyChanges(1, dbstNone, 0);
  EXPECT_TRUE(cache_.HasSharedPage(1));
}

TEST_F(CacheTest, OnlyOneSessionModifiesAtATime) {
  MakePages(1);
  TVDBPage* page = cache_.AddPage(1, dbstIndex, 1, false);
  try {
    cache_.AddPage(2, dbstIndex, 1, false);
    FAIL() << "a second session started modifying";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 11828);
    EXPECT_NE(e.Message().find(u"SessionID = 2, FActiveSessionID = 1, StateType = 8, State = 1, ClassName = "
                               u"TVDBDatabaseCache, Self = "),
              String::npos);
  }
  cache_.PutPage(page);
  cache_.ApplyChanges(1, dbstNone, 0);
  cache_.PutPage(cache_.AddPage(2, dbstIndex, 1, false));
  EXPECT_EQ(NativeErrorOf([&] { cache_.RemovePage(1, 0, dbstIndex, 1); }), 11828);
  cache_.CancelChanges();
  cache_.RemovePage(1, 0, dbstIndex, 1);
  cache_.CancelChanges();
}

TEST_F(CacheTest, RemovingAPageTwiceIsRefused) {
  MakePages(6);
  cache_.RemovePage(1, 3, dbstIndex, 1);
  EXPECT_EQ(NativeErrorOf([&] { cache_.RemovePage(1, 3, dbstIndex, 1); }), 11807);
  TVDBPageArray withRemoved(0, 1, 100);
  withRemoved.Insert(3, false);
  withRemoved.Insert(2, false);
  EXPECT_EQ(NativeErrorOf([&] { cache_.RemovePages(withRemoved, 1, dbstIndex, 1, 0); }), 11846);
  TVDBPageArray twice(0, 1, 100);
  twice.Insert(4, false);
  twice.AppendFrom(twice, 0);
  EXPECT_EQ(NativeErrorOf([&] { cache_.RemovePages(twice, 1, dbstIndex, 1, 0); }), 11846);
  EXPECT_EQ(cache_.DeletedPages()->GetCount(), 1);
  // Only the last page of the list counts: 3 is not looked at.
  cache_.RemovePages(withRemoved, 1, dbstIndex, 1, 1);
  EXPECT_EQ(cache_.DeletedPages()->GetCount(), 2);
  EXPECT_EQ(cache_.DeletedPages()->GetItem(1), 2);
  cache_.CancelChanges();
}

TEST_F(CacheTest, RemovedNumbersAreReusedWithoutTheStore) {
  MakePages(10);
  cache_.RemovePage(1, 9, dbstIndex, 1);
  const int32_t storePages = store_->GetPageCount();
  TVDBPage* page = cache_.AddPage(1, dbstIndex, 1, false);
  EXPECT_EQ(page->GetPageNo(), 9);
  EXPECT_EQ(store_->GetPageCount(), storePages);
  EXPECT_EQ(cache_.AddedPages()->GetCount(), 0);
  cache_.PutPage(page);
  cache_.ApplyChanges(1, dbstNone, 0);
  EXPECT_EQ(store_->GetPageCount(), 10);

  // AddPages takes removed numbers from the end of the list, then new ones.
  TVDBPageArray removed(0, 1, 100);
  removed.Insert(1, false);
  removed.Insert(2, false);
  cache_.RemovePages(removed, 1, dbstIndex, 1, 0);
  TVDBPageArray added(0, 1, 100);
  cache_.AddPages(added, 3, false, 1, dbstIndex, 1, true);
  ASSERT_EQ(added.GetCount(), 3);
  EXPECT_EQ(added.GetItem(0), 1);
  EXPECT_EQ(added.GetItem(1), 2);
  EXPECT_EQ(added.GetItem(2), 10);
  EXPECT_EQ(cache_.UpdatedPageCount(), 3);
  cache_.ApplyChanges(1, dbstNone, 0);
  EXPECT_EQ(store_->GetPageCount(), 11);
}

std::vector<int32_t> Numbers(const TVDBPageArray& a) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < a.GetCount(); ++i) v.push_back(a.GetItem(i));
  std::sort(v.begin(), v.end());
  return v;
}

// Savepoints one after another, each changing more pages than a short search covers and many of
// them twice: a rolled-back one restores exactly what the kept ones before it left, whatever page
// copies earlier savepoints held.
TEST_F(CacheTest, SavepointsInARowRestoreManyPagesChangedTwice) {
  constexpr int32_t kPages = 40;
  MakePages(kPages);
  auto write = [&](int32_t pageNo, uint8_t value) {
    TVDBPage* page = cache_.GetPage(1, pageNo, dbstIndex, 1, true, true, true);
    page->GetPageBuffer()[kMarkerAt] = value;
    cache_.PutPage(page);
  };
  // A change before the savepoints, so that they keep copies of the session's pages.
  write(0, 0x01);
  std::vector<uint8_t> expected(kPages);
  for (int32_t p = 0; p < kPages; ++p) expected[p] = p == 0 ? 0x01 : Marker(p);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const bool rollback = round % 2 == 1;
    std::vector<uint8_t> written = expected;
    cache_.BeginSavepoint();
    for (int32_t pass = 0; pass < 2; ++pass)
      for (int32_t p = round; p < kPages; p += 1 + pass) {  // pages from round on, then every second again
        const auto value = static_cast<uint8_t>(0x80 + round * 8 + pass);
        write(p, value);
        written[p] = value;
      }
    if (rollback) {
      cache_.RollbackToSavepoint();
    } else {
      cache_.EndSavepoint();
      expected = written;
    }
    for (int32_t p = 0; p < kPages; ++p) EXPECT_EQ(Read(1, p), expected[p]) << p;
  }
}

// Every kind of change inside a savepoint, on pages the session had changed before it and on pages
// it had not: rolled back, the session has exactly what it had at the savepoint; kept, all of it.
TEST_F(CacheTest, RollingBackASavepointRestoresTheSessionsPagesAndNumbers) {
  for (const bool rollback : {true, false}) {
    SCOPED_TRACE(rollback);
    store_ = std::make_unique<TVDBTemporaryPageManager>(0);
    TVDBCache& cache = *store_->GetCache();
    auto write = [&](TVDBPage* page, uint8_t value) {
      page->GetPageBuffer()[kMarkerAt] = value;
      cache.PutPage(page);
    };
    auto read = [&](int32_t sessionID, int32_t pageNo) {
      TVDBPage* page = cache.GetPage(sessionID, pageNo, dbstIndex, 1, true, false, false);
      const uint8_t value = page->GetPageBuffer()[kMarkerAt];
      cache.PutPage(page);
      return value;
    };
    TVDBPageArray pages(0, 1, 100);
    cache.AddPages(pages, 10, false, 0, dbstIndex, 1, true);
    for (int32_t i = 0; i < 10; ++i) write(cache.GetPage(0, i, dbstIndex, 1, false, true, false), Marker(i));
    cache.ApplyChanges(1, dbstNone, 0);

    // Earlier operations of session 1: page 2 changed, page 3 removed, page 10 added.
    write(cache.GetPage(1, 2, dbstIndex, 1, true, true, true), 0xA2);
    TVDBPage* added = cache.AddPage(1, dbstIndex, 1, false);
    ASSERT_EQ(added->GetPageNo(), 10);
    write(added, 0xB0);
    cache.RemovePage(1, 3, dbstIndex, 1);
    const int32_t storePages = store_->GetPageCount();

    cache.BeginSavepoint();
    write(cache.GetPage(1, 2, dbstIndex, 1, true, true, true), 0xC2);   // changed before
    write(cache.GetPage(1, 4, dbstIndex, 1, true, true, false), 0xC4);  // shared page taken over
    TVDBPage* five = cache.GetPage(1, 5, dbstIndex, 1, true, false, false);
    cache.UpdatePage(1, five, dbstIndex, 1, true);
    write(five, 0xC5);
    TVDBPage* ten = cache.GetPage(1, 10, dbstIndex, 1, true, true, true);
    ten->GetPageBuffer()[kMarkerAt] = 0xCA;
    cache.RemovePage(1, 10, dbstIndex, 1);  // removed while in use: goes with its put
    cache.PutPage(ten);
    TVDBPageArray removed(0, 1, 100);
    removed.Insert(6, false);
    removed.Insert(7, false);
    cache.RemovePages(removed, 1, dbstIndex, 1, 0);
    TVDBPage* reused = cache.AddPage(1, dbstIndex, 1, false);  // the last removed number
    EXPECT_EQ(reused->GetPageNo(), 7);
    write(reused, 0xD7);
    // The removed numbers (3 from before the savepoint, 10 and 6 from it), then two from the store.
    TVDBPageArray fresh(0, 1, 100);
    cache.AddPages(fresh, 5, false, 1, dbstIndex, 1, true);
    EXPECT_EQ(Numbers(fresh), (std::vector<int32_t>{3, 6, 10, 11, 12}));
    EXPECT_EQ(store_->GetPageCount(), storePages + 2);

    if (rollback)
      cache.RollbackToSavepoint();
    else
      cache.EndSavepoint();
    EXPECT_FALSE(cache.InSavepoint());

    if (rollback) {
      EXPECT_EQ(store_->GetPageCount(), storePages);
      EXPECT_EQ(Numbers(*cache.AddedPages()), (std::vector<int32_t>{10}));
      EXPECT_EQ(Numbers(*cache.DeletedPages()), (std::vector<int32_t>{3}));
      const std::vector<std::pair<int32_t, uint8_t>> seen = {
          {2, 0xA2}, {4, Marker(4)}, {5, Marker(5)}, {6, Marker(6)}, {7, Marker(7)}, {10, 0xB0}};
      for (const auto& [pageNo, value] : seen) EXPECT_EQ(read(1, pageNo), value) << pageNo;
    } else {
      EXPECT_EQ(cache.DeletedPages()->GetCount(), 0);
      EXPECT_EQ(Numbers(*cache.AddedPages()), (std::vector<int32_t>{10, 11, 12}));
      EXPECT_EQ(read(1, 2), 0xC2);
      EXPECT_EQ(read(1, 7), 0xD7);
    }
    cache.ApplyChanges(2, dbstNone, 0);
    // Another session sees what was applied.
    if (rollback) {
      const std::vector<std::pair<int32_t, uint8_t>> seen = {
          {2, 0xA2}, {4, Marker(4)}, {5, Marker(5)}, {6, Marker(6)}, {7, Marker(7)}, {10, 0xB0}};
      for (const auto& [pageNo, value] : seen) EXPECT_EQ(read(2, pageNo), value) << pageNo;
    } else {
      const std::vector<std::pair<int32_t, uint8_t>> seen = {{2, 0xC2}, {4, 0xC4}, {5, 0xC5}, {7, 0xD7}};
      for (const auto& [pageNo, value] : seen) EXPECT_EQ(read(2, pageNo), value) << pageNo;
    }
  }
}

// A savepoint opened before the session changed anything rolls back to no changes at all; one
// whose changes were cancelled meanwhile has nothing left to do.
TEST_F(CacheTest, ASavepointBeforeAnyChangeRollsBackToNone) {
  MakePages(4);
  const int32_t storePages = store_->GetPageCount();
  cache_.BeginSavepoint();
  TVDBPage* page = cache_.GetPage(1, 1, dbstIndex, 1, true, true, true);
  page->GetPageBuffer()[kMarkerAt] = 0xEE;
  cache_.PutPage(page);
  cache_.PutPage(cache_.AddPage(1, dbstIndex, 1, false));
  cache_.RollbackToSavepoint();
  EXPECT_EQ(cache_.GetActiveSessionID(), -1);
  EXPECT_EQ(store_->GetPageCount(), storePages);
  EXPECT_EQ(Read(1, 1), Marker(1));

  page = cache_.GetPage(1, 2, dbstIndex, 1, true, true, true);
  cache_.PutPage(page);
  cache_.BeginSavepoint();
  cache_.CancelChanges();
  page = cache_.GetPage(1, 3, dbstIndex, 1, true, true, true);
  page->GetPageBuffer()[kMarkerAt] = 0xEF;
  cache_.PutPage(page);
  cache_.RollbackToSavepoint();
  EXPECT_EQ(cache_.GetActiveSessionID(), -1);
  EXPECT_EQ(Read(1, 3), Marker(3));
}

TEST_F(MemoryCacheTest, CancelGivesBackEveryNumberTheModificationTook) {
  TVDBMemoryPageManager& store = static_cast<TVDBMemoryPageManager&>(*store_);
  TVDBPage* a = cache_.AddPage(1, dbstIndex, 1, false);
  TVDBPage* b = cache_.AddPage(1, dbstIndex, 1, true);
  EXPECT_EQ(a->GetPageNo(), 0);
  EXPECT_EQ(b->GetPageNo(), 1);
  // Page 1 is added and removed again within the same modification.
  cache_.RemovePage(1, 1, dbstIndex, 1);
  TVDBPageArray more(0, 1, 100);
  cache_.AddPages(more, 2, true, 1, dbstIndex, 1, true);
  EXPECT_EQ(store.GetPageCount(), 4);
  cache_.PutPage(a);
  cache_.CancelChanges();
  EXPECT_EQ(store.GetPageCount(), 0);
  EXPECT_EQ(cache_.UpdatedPageCount(), 0);
  EXPECT_EQ(store.DirectAddPage(), 0);
  EXPECT_EQ(store.DirectAddPage(), 1);
  store.InternalRemovePage(0);
  store.InternalRemovePage(1);

  // Applied, an added and removed page is released as a removed one.
  TVDBPage* c = cache_.AddPage(1, dbstIndex, 1, true);
  cache_.RemovePage(1, c->GetPageNo(), dbstIndex, 1);
  cache_.ApplyChanges(1, dbstNone, 0);
  EXPECT_EQ(store.GetPageCount(), 0);
}

// A memory store that hands out new numbers in batches of up to four, as a disk database does up to
// an extent, and notes each request.
class BatchingMemoryStore : public TVDBMemoryPageManager {
 public:
  int32_t GetPageNumberBatchLimit() const override { return 4; }
  void DirectAddPages(TVDBPageArray& pages, int32_t count) override {
    Requests.push_back(count);
    TVDBMemoryPageManager::DirectAddPages(pages, count);
  }
  std::vector<int32_t> Requests;
};

class BatchingCacheTest : public CacheFixture {
 protected:
  BatchingCacheTest() : CacheFixture(std::make_unique<BatchingMemoryStore>()) {}
  BatchingMemoryStore& Store() { return static_cast<BatchingMemoryStore&>(*store_); }
};

// New pages take the numbers one request at a time would give, from requests of 1, 2, 4, 4, ...;
// what the modification leaves unused goes back when it is applied or cancelled, and the next
// modification starts again with a request of one.
TEST_F(BatchingCacheTest, NewPageNumbersComeInGrowingBatchesAndUnusedOnesGoBack) {
  MakePages(3);
  ASSERT_TRUE(Store().Requests.empty());  // AddPages asks the store itself
  for (const bool apply : {true, false}) {
    SCOPED_TRACE(apply);
    Store().Requests.clear();
    std::vector<int32_t> numbers;
    for (int i = 0; i < 6; ++i) {
      TVDBPage* page = cache_.AddPage(1, dbstIndex, 1, false);
      numbers.push_back(page->GetPageNo());
      page->GetPageBuffer()[kMarkerAt] = Marker(page->GetPageNo());
      cache_.PutPage(page);
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Store().Requests, (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(Store().GetPageCount(), 3 + 7);  // number 9 taken ahead
    if (apply) {
      cache_.ApplyChanges(1, dbstNone, 0);
      EXPECT_EQ(Store().GetPageCount(), 3 + 6);
      for (int32_t pageNo = 3; pageNo < 9; ++pageNo) EXPECT_EQ(Read(2, pageNo), Marker(pageNo));
      // The numbers applied go back as removed pages, for the next round to take again.
      TVDBPageArray applied(0, 1, 100);
      for (int32_t pageNo = 3; pageNo < 9; ++pageNo) applied.Insert(pageNo, false);
      cache_.RemovePages(applied, 1, dbstIndex, 1, 0);
      cache_.ApplyChanges(1, dbstNone, 0);
    } else {
      cache_.CancelChanges();
    }
    EXPECT_EQ(Store().GetPageCount(), 3);
    EXPECT_EQ(cache_.UpdatedPageCount(), 0);
  }
  // A new modification asks for one number first.
  Store().Requests.clear();
  cache_.PutPage(cache_.AddPage(1, dbstIndex, 1, false));
  EXPECT_EQ(Store().Requests, (std::vector<int32_t>{1}));
  cache_.CancelChanges();
  EXPECT_EQ(Store().GetPageCount(), 3);
}

TEST_F(MemoryCacheTest, APageRemovedWhileInUseGoesWithItsLastPut) {
  TVDBPage* page = cache_.AddPage(1, dbstIndex, 1, false);
  cache_.RemovePage(1, page->GetPageNo(), dbstIndex, 1);
  EXPECT_TRUE(page->GetDeleted());
  EXPECT_EQ(cache_.UpdatedPageCount(), 1);
  cache_.PutPage(page);
  EXPECT_EQ(cache_.UpdatedPageCount(), 0);
  cache_.ApplyChanges(1, dbstNone, 0);
  EXPECT_EQ(store_->GetPageCount(), 0);
}

// Whatever takes a page out of the lists while another holder uses it only marks it: the holder
// still reads the bytes it got, and its PutPage frees the page (the sanitizers see both).
TEST_F(CacheTest, APageInUseOutlivesEveryChangeThatDropsIt) {
  struct Case {
    const char* name;
    std::function<void(TVDBCache&)> drop;
  };
  const Case cases[] = {
      {"replaced by another session's applied copy",
       [](TVDBCache& c) {
         TVDBPage* mine = c.GetPage(1, 2, dbstIndex, 1, true, true, true);
         mine->GetPageBuffer()[kMarkerAt] = 0xEE;
         c.PutPage(mine);
         c.ApplyChanges(1, dbstNone, 0);
       }},
      {"stale after an apply under a new state",
       [](TVDBCache& c) {
         c.PutPage(c.GetPage(1, 0, dbstIndex, 5, true, true, true));
         c.ApplyChanges(7, dbstNone, 0);
       }},
      {"every shared page cleared", [](TVDBCache& c) { c.ClearAllSharedPages(); }},
      // Last: the number is gone from the store afterwards.
      {"its number removed by another session's applied changes",
       [](TVDBCache& c) {
         c.RemovePage(1, 2, dbstIndex, 1);
         c.ApplyChanges(1, dbstNone, 0);
       }},
  };
  MakePages(4);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TVDBPage* held = cache_.GetPage(2, 2, dbstIndex, 1, true, false, false);
    const uint8_t before = held->GetPageBuffer()[kMarkerAt];
    test.drop(cache_);
    EXPECT_EQ(held->GetUseCount(), 1);
    EXPECT_EQ(held->GetPageBuffer()[kMarkerAt], before);
    cache_.PutPage(held);
  }
}

// The modifying session's own page, held while its changes are cancelled or rolled back, goes with
// the holder's PutPage; one brought back by a savepoint stays the session's.
TEST_F(CacheTest, ASessionsPageHeldAcrossCancelOrRollbackGoesWithItsLastPut) {
  MakePages(3);
  TVDBPage* held = cache_.GetPage(1, 1, dbstIndex, 1, true, true, true);
  held->GetPageBuffer()[kMarkerAt] = 0x11;
  cache_.CancelChanges();
  EXPECT_TRUE(held->GetDeleted());
  EXPECT_EQ(held->GetPageBuffer()[kMarkerAt], 0x11);
  cache_.PutPage(held);
  EXPECT_EQ(Read(2, 1), Marker(1));

  // A page the savepoint did not know is dropped by the roll-back; one it knew comes back.
  TVDBPage* known = cache_.GetPage(1, 0, dbstIndex, 1, true, true, true);
  cache_.PutPage(known);
  cache_.BeginSavepoint();
  TVDBPage* fresh = cache_.GetPage(1, 2, dbstIndex, 1, true, true, true);
  known = cache_.GetPage(1, 0, dbstIndex, 1, true, true, true);
  known->GetPageBuffer()[kMarkerAt] = 0x22;
  cache_.RemovePage(1, 0, dbstIndex, 1);
  EXPECT_TRUE(known->GetDeleted());
  cache_.RollbackToSavepoint();
  EXPECT_TRUE(fresh->GetDeleted());
  EXPECT_FALSE(known->GetDeleted());
  EXPECT_EQ(known->GetPageBuffer()[kMarkerAt], Marker(0));
  cache_.PutPage(fresh);
  cache_.PutPage(known);
  EXPECT_EQ(cache_.UpdatedPageCount(), 1);
  cache_.ApplyChanges(1, dbstNone, 0);
  EXPECT_EQ(Read(2, 0), Marker(0));
  EXPECT_EQ(Read(2, 2), Marker(2));
}

// A page in use keeps its use count through another session's apply, so the sweeper leaves it.
TEST_F(MemoryCacheTest, ApplyingKeepsTheUsesOfOtherSessions) {
  MakePages(3);
  TVDBPage* held = cache_.GetPage(2, 1, dbstIndex, 1, true, false, false);
  TVDBPage* mine = cache_.GetPage(1, 0, dbstIndex, 1, true, true, true);
  cache_.PutPage(mine);
  cache_.ApplyChanges(1, dbstNone, 0);
  EXPECT_EQ(held->GetUseCount(), 1);
  void* big = EngineMemoryManager->GetMem(PageCacheMaxSize);
  cache_.ClearSharedCache();
  EngineMemoryManager->FreeAndNilMem(big);
  EXPECT_TRUE(cache_.HasSharedPage(1));
  EXPECT_FALSE(cache_.HasSharedPage(0));
  EXPECT_EQ(held->GetPageBuffer()[kMarkerAt], Marker(1));
  cache_.PutPage(held);
}

// The cache's removal of a page and a holder's last put race: exactly one of them frees it.
TEST(PageUseTest, RetireAndTheLastReleaseFreeAPageExactlyOnce) {
  TVDBMemoryPageManager store;
  const int count = 4000 * RandomTestScale();
  std::vector<std::unique_ptr<TVDBPage>> pages;
  for (int i = 0; i < count; ++i) {
    pages.push_back(std::make_unique<TVDBPage>(&store, nullptr));
    pages.back()->IncUseCount();
  }
  std::vector<char> retired(static_cast<size_t>(count)), released(static_cast<size_t>(count));
  std::atomic<int> ready{0};
  auto run = [&](std::vector<char>& result, bool retire) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int i = 0; i < count; ++i)
      result[static_cast<size_t>(i)] = retire ? pages[static_cast<size_t>(i)]->Retire() : pages[static_cast<size_t>(i)]->ReleaseUse();
  };
  std::thread cache([&] { run(retired, true); });
  run(released, false);
  cache.join();
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(retired[static_cast<size_t>(i)] + released[static_cast<size_t>(i)], 1) << i;
    EXPECT_TRUE(pages[static_cast<size_t>(i)]->GetDeleted());
    EXPECT_EQ(pages[static_cast<size_t>(i)]->GetUseCount(), 0);
  }
  // A page marked once is not the caller's to free a second time, nor can it come back unused.
  EXPECT_FALSE(pages[0]->Retire());
  EXPECT_FALSE(pages[0]->Revive());
}

TEST_F(CacheTest, ApplyingReStampsValidSharedPagesAndDropsStaleOnes) {
  MakePages(6);
  struct Case {
    int32_t pageNo;
    TVDBDBStateType type;
    uint32_t stamp;
    bool kept;
    uint32_t newStamp;
  };
  const Case cases[] = {
      {0, dbstData, 7, true, 8},            // valid at the start of the modification
      {1, dbstData, 6, false, 0},           // stale
      {2, dbstData, 8, true, 8},            // already the new state
      {3, dbstTableMetaData, 3, true, 4},   // second counter, valid at the start
      {4, dbstTableMetaData, 2, false, 0},  // second counter, stale
      {5, dbstIndex, 7, true, 8},
  };
  for (const Case& c : cases) {
    TVDBPage* page = cache_.GetPage(2, c.pageNo, dbstIndex, 1, false, false, false);
    page->SetStateType(c.type);
    page->SetState(c.stamp);
    cache_.PutPage(page);
  }
  cache_.BeginModification(1, dbstData, 7);
  cache_.BeginModification(1, dbstTableMetaData, 3);
  EXPECT_EQ(cache_.GetState1(), 7u);
  EXPECT_EQ(cache_.GetState2(), 3u);
  cache_.ApplyChanges(8, dbstTableMetaData, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pageNo);
    TVDBPage* page = cache_.SharedPages().Find(c.pageNo);
    ASSERT_EQ(page != nullptr, c.kept);
    if (page != nullptr) {
      EXPECT_EQ(page->GetState(), c.newStamp);
    }
  }
}

TEST_F(CacheTest, AStaleSharedPageIsReadAgain) {
  MakePages(2);
  EXPECT_EQ(Read(2, 1), Marker(1));
  // Another writer changes the stored page behind the cache.
  TVDBPage other(store_.get(), nullptr);
  other.SetPageNo(1);
  other.SetStateType(dbstIndex);
  store_->InitPage(&other);
  store_->DirectReadPage(&other);
  other.GetPageBuffer()[kMarkerAt] = 0x99;
  store_->DirectWritePage(&other);
  EXPECT_EQ(Read(2, 1), Marker(1));     // same state: the cached copy
  EXPECT_EQ(Read(2, 1, 2), 0x99);       // another state: read again
}

TEST_F(CacheTest, ReadFailuresLeaveNoPageBehind) {
  MakePages(1);
  EXPECT_EQ(NativeErrorOf([&] { cache_.GetPage(2, 7, dbstIndex, 1, true, false, false); }), 10396);
  EXPECT_FALSE(cache_.HasSharedPage(7));
  EXPECT_EQ(NativeErrorOf([&] { cache_.GetPage(1, 7, dbstIndex, 1, true, true, true); }), 10396);
  EXPECT_EQ(cache_.UpdatedPageCount(), 0);
  EXPECT_FALSE(cache_.HasSharedPage(7));
  cache_.CancelChanges();
  // A listed page whose number was released fails its re-read and leaves the list.
  store_->InternalRemovePage(0);
  EXPECT_EQ(NativeErrorOf([&] { Read(2, 0, 5); }), 10396);
  EXPECT_FALSE(cache_.HasSharedPage(0));
}

TEST_F(MemoryCacheTest, SweepFreesIdleUnusedPagesOnly) {
  ManualTicks ticks(1000);
  MakePages(3);
  TVDBPage* held = cache_.GetPage(2, 1, dbstIndex, 1, true, false, false);
  for (int32_t no : {0, 2}) Read(2, no);
  ticks.Set(1000 + PageCacheMaxAge);
  cache_.ClearSharedCache();
  EXPECT_EQ(cache_.SharedPageCount(), 3);
  Read(2, 2);  // touched again
  ticks.Set(1000 + PageCacheMaxAge + 1);
  cache_.ClearSharedCache();
  EXPECT_FALSE(cache_.HasSharedPage(0));
  EXPECT_TRUE(cache_.HasSharedPage(1));
  EXPECT_TRUE(cache_.HasSharedPage(2));
  cache_.PutPage(held);

  // While the engine holds the memory limit every unused page may go.
  void* big = EngineMemoryManager->GetMem(PageCacheMaxSize);
  cache_.ClearSharedCache();
  EngineMemoryManager->FreeAndNilMem(big);
  EXPECT_EQ(cache_.SharedPageCount(), 0);
}

TEST_F(MemoryCacheTest, TheThreadSweepsOnTheInjectedTick) {
  ManualTicks ticks(5000);
  MakePages(2);
  TVDBPage* held = cache_.GetPage(2, 1, dbstIndex, 1, true, false, false);
  Read(2, 0);
  ASSERT_NE(CacheManagerThread(), nullptr);
  uint32_t now = 5000 + PageCacheMaxAge + 1;
  for (int round = 0; round < 40 && cache_.HasSharedPage(0); ++round) {
    now += CacheManagerInterval + 1;
    ticks.Set(now);
    std::this_thread::sleep_for(150ms);
  }
  EXPECT_FALSE(cache_.HasSharedPage(0));
  EXPECT_TRUE(cache_.HasSharedPage(1));
  cache_.PutPage(held);
}

// Readers get and put pages while the sweeper, and between its rounds this thread as fast as it
// can, free every unused page; the sanitizers report any page freed while a reader still holds it
// or is just taking it.
TEST_F(MemoryCacheTest, ReadersAndTheSweeperRunTogether) {
  ManualTicks ticks(100000);
  constexpr int32_t kPages = 64;
  MakePages(kPages);
  void* big = EngineMemoryManager->GetMem(PageCacheMaxSize);
  const uint64_t sweepsBefore = CacheManagerThread()->SweepCount();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  const uint32_t seed = RandomTestSeed("cache readers");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 rng(seed + t);
      while (!stop.load()) {
        const int32_t no = static_cast<int32_t>(rng() % kPages);
        try {
          TVDBPage* page = cache_.GetPage(10 + t, no, dbstIndex, 1, true, false, false);
          if (page->GetPageNo() != no || page->GetUseCount() < 1 || page->GetPageBuffer()[kMarkerAt] != Marker(no))
            faults.fetch_add(1);
          std::this_thread::yield();
          cache_.PutPage(page);
          reads.fetch_add(1);
        } catch (const EVDBException& e) {
          // The injected clock jumps a sweep interval every round, so a reader held back for a few
          // rounds on a loaded machine sees the lock's time-out pass: the test's clock, not a fault.
          if (e.NativeError != 12362) faults.fetch_add(1);
        } catch (...) {
          faults.fetch_add(1);
        }
      }
    });
  }
  uint32_t now = 100000;
  const int rounds = 20 * RandomTestScale();
  for (int round = 0; round < rounds; ++round) {
    now += CacheManagerInterval + 1;
    ticks.Set(now);
    const auto until = std::chrono::steady_clock::now() + 40ms;
    while (std::chrono::steady_clock::now() < until) cache_.ClearSharedCache();
  }
  stop.store(true);
  for (auto& reader : readers) reader.join();
  EngineMemoryManager->FreeAndNilMem(big);
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(CacheManagerThread()->SweepCount(), sweepsBefore + 2);
}

TEST(TableCacheTest, PagesMoveBetweenTableAndDatabaseCache) {
  TVDBMemoryPageManager store;
  TVDBDatabaseCache& database = *store.GetCache();
  {
    TVDBTableCache table(&store, &database);
    EXPECT_EQ(NativeErrorOf([&] { table.ImportPagesFromParent(); }), 11865);
    table.SetTableID(7);
    table.ImportPagesFromParent();
    EXPECT_TRUE(table.GetAddedToParentCache());
    EXPECT_EQ(database.ChildCount(), 1);
    TVDBPageArray pages(0, 1, 100);
    table.AddPages(pages, 2, false, 1, dbstIndex, 1, true);
    table.ApplyChanges(1, dbstNone, 0);
    EXPECT_EQ(table.SharedPageCount(), 2);
    EXPECT_EQ(table.SharedPages().GetValue(0)->GetTableID(), 7);
  }
  EXPECT_EQ(database.ChildCount(), 0);
  EXPECT_EQ(database.SharedPageCount(), 2);
  EXPECT_EQ(database.SharedPages().GetValue(1)->GetTableID(), 7);

  TVDBTableCache other(&store, &database);
  other.SetTableID(8);
  other.ImportPagesFromParent();
  EXPECT_EQ(other.SharedPageCount(), 0);
  TVDBTableCache same(&store, &database);
  same.SetTableID(7);
  same.ImportPagesFromParent();
  EXPECT_EQ(same.SharedPageCount(), 2);
  EXPECT_EQ(database.SharedPageCount(), 0);
  EXPECT_EQ(same.SharedPages().GetValue(0)->GetCache(), &same);

  // Without a parent nothing moves.
  TVDBTableCache orphan(&store, nullptr);
  orphan.SetTableID(7);
  orphan.ImportPagesFromParent();
  orphan.ExportPagesToParent();
  EXPECT_EQ(orphan.SharedPageCount(), 0);
}

TEST(TableCacheTest, ADestroyedDatabaseCacheLeavesNoDanglingParent) {
  auto store = std::make_unique<TVDBMemoryPageManager>();
  auto table = std::make_unique<TVDBTableCache>(store.get(), store->GetCache());
  table->SetTableID(3);
  table->ImportPagesFromParent();
  store.reset();
  EXPECT_EQ(table->GetParentCache(), nullptr);
  table.reset();
}

// Nothing asks for the sweeper here: it starts by itself at a page access once a sweep is due, or
// at a page made while the engine holds the memory limit, and then frees what it should.
TEST(CacheManagerThreadTest, TheSweeperStartsByItselfWhenASweepCanFindSomething) {
  for (const bool byMemory : {false, true}) {
    SCOPED_TRACE(byMemory ? "memory limit" : "page access");
    ShutdownCacheManagerThread();
    ManualTicks ticks(1000);
    TVDBMemoryPageManager store;
    TVDBCache& cache = *store.GetCache();
    void* big = byMemory ? EngineMemoryManager->GetMem(PageCacheMaxSize) : nullptr;
    TVDBPageArray pages(0, 1, 4);
    cache.AddPages(pages, 2, false, 0, dbstIndex, 1, true);
    cache.ApplyChanges(1, dbstNone, 0);
    ASSERT_TRUE(cache.HasSharedPage(0));
    if (byMemory) {
      // No page is touched from here on: only the thread can free them.
      ticks.Set(1000 + CacheManagerInterval + 1);
    } else {
      ticks.Set(1000 + PageCacheMaxAge + CacheManagerInterval + 2);
      cache.PutPage(cache.GetPage(1, 1, dbstIndex, 1, true, false, false));
    }
    for (int round = 0; round < 40 && cache.HasSharedPage(0); ++round) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(cache.HasSharedPage(0));
    // The page just read is young and, below the memory limit, stays.
    EXPECT_EQ(cache.HasSharedPage(1), !byMemory);
    if (big != nullptr) EngineMemoryManager->FreeAndNilMem(big);
  }
}

TEST(CacheManagerThreadTest, ShutdownJoinsAndTheNextCacheStartsAgain) {
  { TVDBMemoryPageManager store; }
  ASSERT_NE(CacheManagerThread(), nullptr);
  ShutdownCacheManagerThread();
  EXPECT_EQ(CacheManagerThread(), nullptr);
  TVDBMemoryPageManager store;
  EXPECT_NE(CacheManagerThread(), nullptr);
}

}  // namespace
}  // namespace vdb
