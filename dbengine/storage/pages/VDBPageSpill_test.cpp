#include "dbengine/storage/pages/VDBPageSpill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBPage.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "platform/DbFile.h"

namespace vdb {
namespace {

// A spill whose file lies in a test folder under a name of its own (kept, so that its bytes can be
// read), through a file system that may fail writes; its transform adds or takes 0x5A from each byte.
struct SpillCase {
  // Gives the pages their buffers, of its page size.
  TVDBMemoryPageManager store;
  const int32_t kPageSize = store.GetPageSize();
  TestFolder folder;
  platform::FaultyDbFileSystem fs{platform::PosixDbFileSystem()};
  std::string file = folder.Path("pages");
  TVDBPageSpill spill{kPageSize,
                      [this](std::unique_ptr<platform::DbFile>& f, std::string& p) {
                        p = file;
                        return fs.Open(p, platform::DbFileAccess::ReadWrite, platform::DbFileShare::Exclusive, true, f);
                      },
                      [](uint8_t* b, int32_t n) {
                        for (int32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] + 0x5A);
                      },
                      [](uint8_t* b, int32_t n) {
                        for (int32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] - 0x5A);
                      }};
  std::vector<std::unique_ptr<TVDBPage>> pages;

  TVDBPage* Page(int32_t pageNo, uint8_t fill, uint32_t state) {
    auto page = std::make_unique<TVDBPage>(&store, nullptr);
    page->SetPageNo(pageNo);
    page->AllocPageBuffer();
    std::memset(page->GetPageBuffer(), fill, kPageSize);
    page->SetState(state);
    page->SetStateType(dbstIndex);
    pages.push_back(std::move(page));
    return pages.back().get();
  }
  // Read past the spill's own open (which holds the file exclusively).
  std::string FileBytes() const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

class PageSpill : public ::testing::Test {
 protected:
  void SetUp() override { InitEngineMemoryManager(); }
  void TearDown() override { DoneEngineMemoryManager(); }
};

// Pages come back with their bytes, state and state type; the file holds them only as the encode
// step turned them; a page written again keeps its slot.
TEST_F(PageSpill, PagesComeBackAsWrittenAndLieEncodedInTheFile) {
  SpillCase c;
  const int32_t kPageSize = c.kPageSize;
  ASSERT_GT(kPageSize, 100);
  c.spill.Write({c.Page(7, 0x11, 70), c.Page(3, 0x22, 30)});
  EXPECT_TRUE(c.spill.Holds(7));
  EXPECT_TRUE(c.spill.Holds(3));
  EXPECT_FALSE(c.spill.Holds(5));
  EXPECT_EQ(c.spill.PageNos(), (std::vector<int32_t>{3, 7}));
  const std::string bytes = c.FileBytes();
  ASSERT_EQ(bytes.size(), 2u * kPageSize);
  EXPECT_EQ(bytes.find(std::string(16, '\x11')), std::string::npos);
  EXPECT_EQ(bytes.find(std::string(16, '\x22')), std::string::npos);
  // Again with other bytes: the same slot, the file does not grow.
  c.spill.Write({c.Page(7, 0x33, 71)});
  EXPECT_EQ(c.FileBytes().size(), 2u * kPageSize);
  TVDBPage* back = c.Page(7, 0, 0);
  c.spill.Read(7, back);
  EXPECT_EQ(back->GetPageBuffer()[0], 0x33);
  EXPECT_EQ(back->GetPageBuffer()[kPageSize - 1], 0x33);
  EXPECT_EQ(back->GetState(), 71u);
  EXPECT_EQ(back->GetStateType(), dbstIndex);
  // Asked for, the bytes as the file holds them come along: the encode step's, of the last write.
  std::vector<uint8_t> stored(static_cast<size_t>(kPageSize));
  c.spill.Read(3, back, stored.data());
  EXPECT_EQ(back->GetPageBuffer()[100], 0x22);
  EXPECT_EQ(back->GetState(), 30u);
  EXPECT_EQ(stored, std::vector<uint8_t>(static_cast<size_t>(kPageSize), 0x22 + 0x5A));
  c.spill.Read(7, back, stored.data());
  EXPECT_EQ(stored, std::vector<uint8_t>(static_cast<size_t>(kPageSize), 0x33 + 0x5A));
  c.spill.Read(3, back);
  c.spill.Forget(3);
  EXPECT_FALSE(c.spill.Holds(3));
  EXPECT_EQ(c.spill.Count(), 1u);
  c.spill.Clear();
  EXPECT_EQ(c.spill.Count(), 0u);
  EXPECT_FALSE(c.spill.Holds(7));
}

// A write that fails holds none of its pages and leaves the pages held before as they were; a read
// that fails raises and changes nothing.
TEST_F(PageSpill, AFailedWriteHoldsNothingNew) {
  SpillCase c;
  c.spill.Write({c.Page(1, 0x44, 1)});
  c.fs.FailWriteAt = c.fs.WriteCount() + 1;
  const int32_t code = [&] {
    try {
      c.spill.Write({c.Page(9, 0x55, 9), c.Page(2, 0x66, 2)});
    } catch (const EVDBException& e) {
      return e.NativeError;
    }
    return 0;
  }();
  EXPECT_EQ(code, 30387);
  EXPECT_FALSE(c.spill.Holds(9));
  EXPECT_FALSE(c.spill.Holds(2));
  EXPECT_TRUE(c.spill.Holds(1));
  TVDBPage* back = c.Page(1, 0, 0);
  c.fs.FailReadAt = c.fs.ReadCount() + 1;
  EXPECT_THROW(c.spill.Read(1, back), EVDBException);
  EXPECT_TRUE(c.spill.Holds(1));
  c.spill.Read(1, back);
  EXPECT_EQ(back->GetPageBuffer()[7], 0x44);
}

// Random batches of writes (runs of neighbouring slots and single pages, numbers from small to
// large), forgets and reads against a map of what each held number holds, with the transform and
// without it (plain pages of a run of one are written from their own buffer).
TEST_F(PageSpill, MatchesAMapOfHeldPagesUnderRandomUse) {
  const int scale = RandomTestScale();
  const uint32_t seed = RandomTestSeed("PageSpill.MatchesAMapOfHeldPagesUnderRandomUse");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  for (const bool transform : {false, true}) {
    SCOPED_TRACE(transform ? "with transform" : "plain");
    SpillCase c;
    const auto add = [](uint8_t* b, int32_t n) {
      for (int32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] + 0x5A);
    };
    const auto take = [](uint8_t* b, int32_t n) {
      for (int32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] - 0x5A);
    };
    TVDBPageSpill spill{c.kPageSize,
                        [&c](std::unique_ptr<platform::DbFile>& f, std::string& p) {
                          p = c.file;
                          return c.fs.Open(p, platform::DbFileAccess::ReadWrite, platform::DbFileShare::Exclusive,
                                           true, f);
                        },
                        transform ? TVDBPageSpill::TTransform(add) : nullptr,
                        transform ? TVDBPageSpill::TTransform(take) : nullptr};
    std::mt19937 rng(seed);
    // Numbers near each other (runs in the file) and a few far ones (the held bits grow).
    const auto number = [&] {
      return rng() % 8 == 0 ? static_cast<int32_t>(rng() % 2000000) : static_cast<int32_t>(rng() % 300);
    };
    std::map<int32_t, std::pair<uint8_t, uint32_t>> model;  // number -> fill, state
    TVDBPage* back = c.Page(-1, 0, 0);
    for (int step = 0; step < 400 * scale; ++step) {
      const uint32_t what = rng() % 4;
      if (what < 2) {
        std::vector<TVDBPage*> batch;
        std::map<int32_t, std::pair<uint8_t, uint32_t>> written;
        const int32_t first = number();
        const int count = 1 + static_cast<int>(rng() % 70);
        for (int i = 0; i < count; ++i) {
          const int32_t pageNo = rng() % 2 == 0 ? first + i : number();
          if (written.count(pageNo) != 0) continue;
          const auto fill = static_cast<uint8_t>(rng());
          const uint32_t state = rng();
          batch.push_back(c.Page(pageNo, fill, state));
          written[pageNo] = {fill, state};
        }
        spill.Write(batch);
        for (const auto& [pageNo, held] : written) model[pageNo] = held;
      } else if (what == 2 && !model.empty()) {
        auto at = model.begin();
        std::advance(at, static_cast<std::ptrdiff_t>(rng() % model.size()));
        spill.Forget(at->first);
        model.erase(at);
      } else {
        const int32_t pageNo = number();  // mostly a number not held
        spill.Forget(pageNo);
        model.erase(pageNo);
      }
      ASSERT_EQ(spill.Count(), model.size()) << "step " << step;
      for (int probe = 0; probe < 4; ++probe) {
        const int32_t pageNo = number();
        ASSERT_EQ(spill.Holds(pageNo), model.count(pageNo) != 0) << "number " << pageNo << " step " << step;
      }
      if (!model.empty()) {
        auto at = model.begin();
        std::advance(at, static_cast<std::ptrdiff_t>(rng() % model.size()));
        spill.Read(at->first, back);
        const uint8_t* bytes = back->GetPageBuffer();
        ASSERT_TRUE(std::all_of(bytes, bytes + c.kPageSize, [&](uint8_t b) { return b == at->second.first; }))
            << "number " << at->first << " step " << step;
        ASSERT_EQ(back->GetState(), at->second.second);
      }
      // Page objects are the caller's: those written are no longer needed.
      if (c.pages.size() > 200) c.pages.erase(c.pages.begin() + 1, c.pages.end());
    }
    std::vector<int32_t> held;
    for (const auto& [pageNo, bytes] : model) held.push_back(pageNo);
    EXPECT_EQ(spill.PageNos(), held);
  }
}

// A table cache over a store whose limit is kLimit changed pages, spilling to a file of a test
// folder (each page object with a buffer of its own).
class SpillingStore : public TVDBTemporaryPageManager {
 public:
  static constexpr int32_t kLimit = 8;
  SpillingStore() : TVDBTemporaryPageManager(0) {}
  int32_t GetSpillPageLimit() const override { return kLimit; }
  std::unique_ptr<TVDBPageSpill> CreatePageSpill() override {
    return std::make_unique<TVDBPageSpill>(
        GetPageSize(),
        [this](std::unique_ptr<platform::DbFile>& f, std::string& p) {
          p = folder.Path("spill");
          return platform::PosixDbFileSystem().Open(p, platform::DbFileAccess::ReadWrite,
                                                    platform::DbFileShare::Exclusive, true, f);
        },
        nullptr, nullptr);
  }
  TestFolder folder;
};

// The pages a session used last stay in memory when its changes go past the limit, even when many
// pages are used within one tick of the clock: a page read between every two new pages is never
// spilled, the pages made longest ago are. Every page reads back with its bytes.
TEST_F(PageSpill, TheCacheSpillsThePagesUsedLongestAgo) {
  SpillingStore store;
  TVDBTableCache cache(&store, nullptr);
  const auto add = [&](uint8_t fill) {
    TVDBPage* page = cache.AddPage(0, dbstIndex, 1, false);
    std::memset(page->GetPageData(), fill, static_cast<size_t>(page->GetPageDataSize()));
    const int32_t pageNo = page->GetPageNo();
    cache.PutPage(page);
    return pageNo;
  };
  const int32_t hot = add(0x11);
  std::vector<int32_t> cold;
  for (int i = 0; i < 40; ++i) {
    cold.push_back(add(static_cast<uint8_t>(0x20 + i)));
    cache.PutPage(cache.GetPage(0, hot, dbstIndex, 1, true, false, false));
    ASSERT_NE(cache.UpdatedPages()->Find(hot), nullptr) << "after new page " << i;
  }
  EXPECT_GT(cache.SpilledPageCount(), 0);
  // (The limit is kept before each change: the page the last change added may go past it.)
  EXPECT_LE(cache.UpdatedPageCount(), SpillingStore::kLimit + 1);
  EXPECT_EQ(cache.UpdatedPages()->Find(cold.front()), nullptr);
  EXPECT_NE(cache.UpdatedPages()->Find(cold.back()), nullptr);
  for (int i = -1; i < static_cast<int>(cold.size()); ++i) {
    const int32_t pageNo = i < 0 ? hot : cold[static_cast<size_t>(i)];
    const uint8_t fill = i < 0 ? 0x11 : static_cast<uint8_t>(0x20 + i);
    TVDBPage* page = cache.GetPage(0, pageNo, dbstIndex, 1, true, false, false);
    const uint8_t* data = page->GetPageData();
    EXPECT_TRUE(std::all_of(data, data + page->GetPageDataSize(), [&](uint8_t b) { return b == fill; })) << pageNo;
    cache.PutPage(page);
  }
  cache.CancelChanges();
}

}  // namespace
}  // namespace vdb
