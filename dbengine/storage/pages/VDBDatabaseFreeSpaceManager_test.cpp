#include "dbengine/storage/pages/VDBDatabaseFreeSpaceManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "platform/Bytes.h"

namespace vdb {
namespace {

using platform::FaultyDbFileSystem;
using platform::PosixDbFileSystem;

// The free-space map of a closed database file, checked against the pages the test knows to be in
// use. The bitmap positions are worked out here from the layout rules, not by the engine.
::testing::AssertionResult MapAgrees(const std::string& file, int32_t pageSize, int32_t e, const std::set<int32_t>& used) {
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  const int32_t total = static_cast<int32_t>(platform::GetLE32(b + 298));
  const int32_t free = static_cast<int32_t>(platform::GetLE32(b + 302));
  const int64_t bits = (pageSize - 21) * 8, interval = bits * e;
  const auto bit = [&](int64_t page, int64_t n) {
    return (b[333 + page * pageSize + 21 + n / 8] >> (n % 8)) & 1;
  };
  const auto isBitmap = [&](int64_t p) { return p % bits == 0 || p % interval == 1 || p % interval == 2; };
  const auto inUse = [&](int64_t p) { return p < total && (isBitmap(p) || used.count(static_cast<int32_t>(p)) > 0); };
  if (file.size() != 333 + static_cast<size_t>(total) * pageSize)
    return ::testing::AssertionFailure() << "file size " << file.size() << " for " << total << " pages";
  if (!used.empty() && *used.rbegin() >= total) return ::testing::AssertionFailure() << "page beyond the end";
  int32_t expectFree = 0;
  for (int64_t p = 0; p < total; ++p) {
    if (!inUse(p)) ++expectFree;
    if (bit(p - p % bits, p % bits) != (inUse(p) ? 1 : 0))
      return ::testing::AssertionFailure() << "PFS bit of page " << p << ", total " << total;
  }
  if (expectFree != free) return ::testing::AssertionFailure() << "FreePageCount " << free << ", expected " << expectFree;
  for (int64_t first = 0; first < total; first += e) {
    bool any = false, all = true;
    for (int64_t p = first; p < first + e; ++p) {
      any = any || inUse(p);
      all = all && inUse(p);
    }
    const int64_t g = first - first % interval, ext = (first % interval) / e;
    if (bit(g + 1, ext) != (any ? 1 : 0)) return ::testing::AssertionFailure() << "GAM bit of extent at " << first;
    if (bit(g + 2, ext) != (all ? 1 : 0)) return ::testing::AssertionFailure() << "SGAM bit of extent at " << first;
  }
  return ::testing::AssertionSuccess();
}

class FreeSpaceTest : public ::testing::Test {
 protected:
  String Name(const std::string& n) const { return dir.Name(n); }
  std::string Path(const std::string& n) const { return dir.Path(n); }
  ::testing::AssertionResult Check(TVDBDiskPageManager& m, const std::string& n) {
    const int32_t pageSize = m.GetPageSize(), e = m.GetDBHeader().ExtentPageCount;
    m.CloseDatabase();
    const auto result = MapAgrees(ReadWholeFile(Path(n)), pageSize, e, used);
    bool readOnly = false;
    m.OpenDatabase("", Name(n), readOnly, true, false);
    return result;
  }
  int32_t Get(TVDBDiskPageManager& m) {
    const int32_t p = m.DirectAddPage();
    EXPECT_TRUE(used.insert(p).second) << "page " << p << " handed out twice";
    return p;
  }
  void Free(TVDBDiskPageManager& m, int32_t p) {
    m.InternalRemovePage(p);
    used.erase(p);
  }
  std::set<int32_t> used;
  TestFolder dir;
};

// An extent size that does not divide the bits of a bitmap page makes a valid file: with 64-byte
// pages (B = 344) and E = 16, extent 21 (pages 336 to 351) crosses the PFS page at 344. The file
// opens and grows past it; only a release (or an allocation) that reaches into that extent is
// refused, and changes nothing.
TEST_F(FreeSpaceTest, AnExtentCrossingAPFSPageIsRefusedOnlyWhereItIsReached) {
  TVDBDiskPageManager m(TVDBLockParams{});
  m.CreateAndOpenDatabase("", Name("x"), 4, 64, 16, false);
  m.CloseDatabase();
  bool readOnly = false;
  m.OpenDatabase("", Name("x"), readOnly, true, false);
  while (m.GetTotalPageCount() < 400) Get(m);
  EXPECT_EQ(NativeErrorOf([&] { m.InternalRemovePage(340); }), 50007);
  EXPECT_EQ(NativeErrorOf([&] { m.InternalRemovePage(348); }), 50006);
  EXPECT_EQ(m.GetTotalPageCount(), 400);
  Free(m, 100);
  Free(m, 360);
  EXPECT_EQ(Get(m), 100);
  EXPECT_EQ(Get(m), 360);
  m.CloseDatabase();
  m.OpenDatabase("", Name("x"), readOnly, true, false);
  EXPECT_EQ(m.GetTotalPageCount(), 400);
  m.CloseDatabase();
}

// 64-byte pages: B = 43 x 8 = 344 pages per PFS page and, with E = 8, 2752 pages per GAM interval.
TEST_F(FreeSpaceTest, BitmapPagesAppearWhereTheRangesStart) {
  TVDBDiskPageManager m(TVDBLockParams{});
  m.CreateAndOpenDatabase("", Name("b"), 4, 64, 8, false);
  EXPECT_EQ(Get(m), 3);
  EXPECT_EQ(Get(m), 4);
  while (m.GetTotalPageCount() < 344) Get(m);
  EXPECT_EQ(m.GetTotalPageCount(), 344);
  EXPECT_EQ(Get(m), 345);  // 344 is the second PFS page
  EXPECT_EQ(m.GetTotalPageCount(), 346);
  while (m.GetTotalPageCount() < 2752) Get(m);
  EXPECT_EQ(Get(m), 2755);  // 2752 to 2754: PFS, GAM and SGAM of the second interval
  EXPECT_TRUE(Check(m, "b"));
  for (int32_t bitmap : {0, 1, 2, 344, 688, 2752, 2753, 2754})
    EXPECT_EQ(NativeErrorOf([&] { m.InternalRemovePage(bitmap); }), 11818) << bitmap;
  Free(m, 500);
  EXPECT_EQ(NativeErrorOf([&] { m.InternalRemovePage(500); }), 11817);
  EXPECT_EQ(NativeErrorOf([&] { m.InternalRemovePage(2756); }), 11816);
  EXPECT_TRUE(Check(m, "b"));
}

TEST_F(FreeSpaceTest, FreedPagesComeBackLowestFirstAndTheEndIsCut) {
  TVDBDiskPageManager m(TVDBLockParams{});
  m.CreateAndOpenDatabase("", Name("f"), 4, 4096, 8, false);
  for (int i = 0; i < 20; ++i) Get(m);  // 3 .. 22
  Free(m, 12);
  Free(m, 5);
  EXPECT_EQ(Get(m), 5);
  EXPECT_EQ(Get(m), 12);
  for (int32_t p = 15; p <= 21; ++p) Free(m, p);
  EXPECT_EQ(m.GetTotalPageCount(), 23);
  Free(m, 22);  // the last page: everything free before it goes too
  EXPECT_EQ(m.GetTotalPageCount(), 15);
  EXPECT_EQ(m.GetFreePageCount(), 0);
  EXPECT_TRUE(Check(m, "f"));
}

// A consecutive allocation appends even while its last extent has free pages; the extent must not
// be marked full then, or its free pages are never found again.
TEST_F(FreeSpaceTest, ConsecutiveAppendKeepsTheExtentNotFull) {
  for (const uint16_t e : {uint16_t(4), uint16_t(8)}) {
    used.clear();
    TVDBDiskPageManager m(TVDBLockParams{});
    m.CreateAndOpenDatabase("", Name("c"), 4, 64, e, false);
    for (int32_t p = 3; p < e + 5; ++p) Get(m);  // into the second extent
    Free(m, e + 1);
    Free(m, e + 2);
    TVDBPageArray pages(0, 10, 100);
    m.InternalAddPages(pages, e + 3, true);  // appends past the end of the second extent
    for (int32_t i = 0; i < pages.GetCount(); ++i) EXPECT_TRUE(used.insert(pages.GetItem(i)).second);
    EXPECT_EQ(pages.GetItem(0), e + 5);
    EXPECT_TRUE(Check(m, "c")) << "E " << e;
    EXPECT_EQ(Get(m), e + 1) << "E " << e;
    EXPECT_EQ(Get(m), e + 2) << "E " << e;
    EXPECT_TRUE(Check(m, "c")) << "E " << e;
    m.InternalRemovePages(pages, 2);
    for (int32_t i = pages.GetCount() - 2; i < pages.GetCount(); ++i) used.erase(pages.GetItem(i));
    EXPECT_TRUE(Check(m, "c")) << "E " << e;
  }
}

// An SGAM bit that a file sets for an extent with free pages is only a hint.
TEST_F(FreeSpaceTest, WrongFullBitInAFileIsOverruledByThePageBits) {
  TVDBDiskPageManager m(TVDBLockParams{});
  m.CreateAndOpenDatabase("", Name("h"), 4, 4096, 8, false);
  for (int i = 0; i < 14; ++i) Get(m);  // 3 .. 16
  Free(m, 9);
  m.CloseDatabase();
  std::string f = ReadWholeFile(Path("h"));
  f[333 + 2 * 4096 + 21] |= 0x02;  // extent 1 (pages 8 .. 15) marked full
  WriteWholeFile(Path("h"), f);
  bool readOnly = false;
  m.OpenDatabase("", Name("h"), readOnly, true, false);
  EXPECT_EQ(Get(m), 9);
  EXPECT_TRUE(Check(m, "h"));
}

// With TotalPageCount a multiple of B x E the search stops at extent B - 1 of the interval.
TEST_F(FreeSpaceTest, FreePageIsFoundWhenTheIntervalIsExactlyFull) {
  TVDBDiskPageManager m(TVDBLockParams{});
  m.CreateAndOpenDatabase("", Name("x"), 4, 64, 8, false);
  TVDBPageArray pages(0, 100, 10000);
  m.InternalAddPages(pages, 2752 - 3 - 7, true);
  for (int32_t i = 0; i < pages.GetCount(); ++i) used.insert(pages.GetItem(i));
  ASSERT_EQ(m.GetTotalPageCount(), 2752);
  Free(m, 100);
  EXPECT_EQ(Get(m), 100);
  EXPECT_EQ(m.GetTotalPageCount(), 2752);
  EXPECT_TRUE(Check(m, "x"));
}

TEST_F(FreeSpaceTest, RandomRunsAgreeWithTheChecker) {
  const uint32_t seed = RandomTestSeed("free-space runs");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (const uint16_t e : {uint16_t(4), uint16_t(8)}) {
    used.clear();
    TVDBDiskPageManager m(TVDBLockParams{});
    m.CreateAndOpenDatabase("", Name("r"), 4, 64, e, false);
    const int steps = 400 * RandomTestScale();
    for (int step = 0; step < steps; ++step) {
      const int op = static_cast<int>(rng() % 10);
      if (op < 4 || used.empty()) {
        Get(m);
      } else if (op < 6) {
        TVDBPageArray pages(0, 10, 1000);
        m.InternalAddPages(pages, static_cast<int32_t>(rng() % 40) + 1, op == 4);
        for (int32_t i = 0; i < pages.GetCount(); ++i) EXPECT_TRUE(used.insert(pages.GetItem(i)).second);
      } else if (op < 9) {
        auto it = used.begin();
        std::advance(it, static_cast<long>(rng() % used.size()));
        Free(m, *it);
      } else {
        TVDBPageArray pages(0, 10, 1000);
        for (int32_t p : used) {
          if (rng() % 3 == 0) pages.Insert(p, false);
        }
        m.InternalRemovePages(pages, 0);
        for (int32_t i = 0; i < pages.GetCount(); ++i) used.erase(pages.GetItem(i));
      }
      if (step % 100 == 99) {
        // The rules reconciliation repairs a map by are the ones every operation keeps.
        TVDBDatabaseFreeSpaceManager& fsm = *m.GetFreeSpaceManager();
        const TVDBFreeSpaceImage image = fsm.ReadImage();
        EXPECT_EQ(TVDBDatabaseFreeSpaceManager::CompareImages(image, fsm.ExpectedImage(image, image.PFS)), "");
        ASSERT_TRUE(Check(m, "r")) << "E " << e << " step " << step;
      }
    }
    ASSERT_TRUE(Check(m, "r")) << "E " << e;
  }
}

// Pages marked used that nothing owns, a free count that is off, a PFS bit past the end, a GAM bit
// cleared and an SGAM bit set where they should not be: one reconciliation frees exactly those pages
// and leaves the map the independent checker expects; the freed pages are handed out again.
TEST_F(FreeSpaceTest, ReconcileFreesPagesWithoutOwnerAndRepairsTheMap) {
  TVDBDiskPageManager m(TVDBLockParams{});
  m.CreateAndOpenDatabase("", Name("c"), 4, 64, 8, false);
  while (m.GetTotalPageCount() < 800) Get(m);
  for (int32_t p = 100; p < 160; p += 3) Free(m, p);
  std::set<int32_t> lost;
  for (int i = 0; i < 12; ++i) lost.insert(m.DirectAddPage());
  for (int i = 0; i < 10; ++i) Get(m);
  TVDBDatabaseFreeSpaceManager& fsm = *m.GetFreeSpaceManager();
  const int32_t total = m.GetTotalPageCount();
  const int32_t dataSize = m.GetPageDataSize();
  fsm.Header().FreePageCount += 3;
  std::vector<uint8_t> bits(static_cast<size_t>(dataSize));
  const auto flip = [&](int32_t pageNo, int32_t bit, bool value) {
    m.ReadPageData(bits.data(), pageNo, true, dataSize, DiskPageHeaderSize);
    SetBitmapBit(bits.data(), bit, value);
    m.WritePageData(bits.data(), pageNo, true, dataSize, DiskPageHeaderSize);
  };
  flip(total - total % 344, total % 344 + 5, true);  // past the end
  flip(1, 400 / 8, false);                            // the extent of page 400 is in use
  flip(2, 100 / 8, true);                             // the extent of page 100 has free pages
  std::vector<uint8_t> owned(static_cast<size_t>(total), 0);
  for (int32_t p : used) owned[static_cast<size_t>(p)] = 1;
  EXPECT_EQ(fsm.Reconcile(owned), static_cast<int32_t>(lost.size()));
  EXPECT_EQ(m.GetTotalPageCount(), total);
  const TVDBFreeSpaceImage image = fsm.ReadImage();
  EXPECT_EQ(TVDBDatabaseFreeSpaceManager::CompareImages(image, fsm.ExpectedImage(image, owned)), "");
  EXPECT_TRUE(Check(m, "c"));
  // Every free page is handed out before the file grows, the lost ones among them.
  std::set<int32_t> handedOut;
  for (int32_t i = m.GetFreePageCount(); i > 0; --i) handedOut.insert(Get(m));
  for (int32_t p : lost) EXPECT_EQ(handedOut.count(p), 1u) << p;
  EXPECT_EQ(m.GetTotalPageCount(), total);
  EXPECT_TRUE(Check(m, "c"));
}

// Every write (and read) of a transaction fails in turn: the file is left exactly as before, and
// the same manager, its cache included, then does the work as a fresh one would.
TEST_F(FreeSpaceTest, FailedTransactionLeavesHeaderAndBitmapsAsBefore) {
  // Start: 64-byte pages, E = 8, pages up to 343 in use, some freed, so that the operations below
  // touch PFS, GAM and SGAM pages and cross into a new PFS range.
  {
    TVDBDiskPageManager m(TVDBLockParams{});
    m.CreateAndOpenDatabase("", Name("t"), 4, 64, 8, false);
    TVDBPageArray pages(0, 100, 1000);
    m.InternalAddPages(pages, 341, true);
    for (int32_t p : {8, 9, 10, 11, 12, 13, 14, 15, 40}) m.InternalRemovePage(p);
    m.CloseDatabase();
  }
  const std::string start = ReadWholeFile(Path("t"));
  struct Op {
    const char* what;
    std::function<void(TVDBDiskPageManager&)> run;
  };
  const Op ops[] = {
      {"GetPage", [](TVDBDiskPageManager& m) { m.DirectAddPage(); }},
      {"FreePage", [](TVDBDiskPageManager& m) { m.InternalRemovePage(16); }},
      {"FreePage last", [](TVDBDiskPageManager& m) { m.InternalRemovePage(343); }},
      {"GetPages consecutive", [](TVDBDiskPageManager& m) {
         TVDBPageArray a(0, 10, 100);
         m.InternalAddPages(a, 6, true);
       }},
      {"GetPages", [](TVDBDiskPageManager& m) {
         TVDBPageArray a(0, 10, 100);
         m.InternalAddPages(a, 12, false);
       }},
      {"FreePages", [](TVDBDiskPageManager& m) {
         TVDBPageArray a(0, 10, 100);
         for (int32_t p : {20, 21, 22, 23, 24, 25, 26, 27, 100}) a.Insert(p, false);
         m.InternalRemovePages(a, 0);
       }},
  };
  for (const auto& op : ops) {
    // The file the operation gives without faults.
    WriteWholeFile(Path("t"), start);
    {
      TVDBDiskPageManager m(TVDBLockParams{});
      bool readOnly = false;
      m.OpenDatabase("", Name("t"), readOnly, false, false);
      op.run(m);
    }
    const std::string after = ReadWholeFile(Path("t"));
    ASSERT_NE(after, start) << op.what;
    for (int kind = 0; kind < 3; ++kind) {
      for (int64_t k = 1;; ++k) {
        WriteWholeFile(Path("t"), start);
        FaultyDbFileSystem fs(PosixDbFileSystem());
        bool failed = false;
        {
          TVDBDiskPageManager m(TVDBLockParams{}, &fs);
          bool readOnly = false;
          m.OpenDatabase("", Name("t"), readOnly, false, false);
          int64_t& setting = kind == 0 ? fs.FailWriteAt : kind == 1 ? fs.CutWriteAt : fs.FailReadAt;
          setting = (kind == 2 ? fs.ReadCount() : fs.WriteCount()) + k;
          try {
            op.run(m);
          } catch (const EVDBException&) {
            failed = true;
          }
          setting = 0;
          if (failed) {
            // Header and bitmaps on disk as before (pages past the old end may have been written).
            EXPECT_EQ(ReadWholeFile(Path("t")).substr(0, start.size()), start)
                << op.what << " kind " << kind << " at " << k;
            op.run(m);
          }
        }
        EXPECT_EQ(ReadWholeFile(Path("t")), after) << op.what << " kind " << kind << " at " << k;
        if (!failed) break;
      }
    }
  }
}

}  // namespace
}  // namespace vdb
