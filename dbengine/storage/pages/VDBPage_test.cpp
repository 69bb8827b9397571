/*
 * Tests the two page arrays and the page object through their public calls. Small fixed cases pin
 * down return values, error codes and edge positions. Two random tests apply the same changes to
 * an array and to a standard container and compare the two, with the seed traced so that a failing
 * run can be repeated. The page tests use a store whose read and write hooks do nothing, so they
 * exercise buffers and headers in memory alone.
 */
#include "dbengine/storage/pages/VDBPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/pages/VDBPageManager.h"

namespace vdb {
namespace {

// Copies the array out in index order, so one comparison checks both contents and order.
std::vector<int32_t> Items(const TVDBPageArray& a) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < a.GetCount(); ++i) v.push_back(a.GetItem(i));
  return v;
}

// Values must differ, since a strict Insert raises on a duplicate.
TVDBPageArray Make(std::initializer_list<int32_t> values) {
  TVDBPageArray a(0, 1, 100);
  for (int32_t v : values) a.Insert(v, false);
  return a;
}

TEST(PageArrayTest, ReadsOutsideTheRangeGiveMinusOneAndWritesThereAreIgnored) {
  // With two items, -1 and 2 are the nearest indexes outside the range on either side. Writing at
  // 2 must not append.
  TVDBPageArray a = Make({4, 8});
  EXPECT_EQ(a.GetItem(-1), -1);
  EXPECT_EQ(a.GetItem(2), -1);
  a.SetItem(2, 99);
  a.SetItem(-1, 99);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{4, 8}));
}

TEST(PageArrayTest, InsertKeepsNumbersUnique) {
  TVDBPageArray a = Make({4, 8});
  // The flag chooses how a duplicate is met: true returns -1, false raises 11812.
  EXPECT_EQ(a.Insert(8, true), -1);
  const int32_t code = NativeErrorOf([&] { a.Insert(4, false); });
  EXPECT_EQ(code, 11812);
  try {
    a.Insert(8, false);
  } catch (const EVDBException& e) {
    // The index in the message is where the number already sits: 8 is the second item, so index 1.
    EXPECT_NE(e.Message().find(u"PageNo = 8, index = 1"), String::npos);
  }
  // A successful insert returns the new item's index, here 2 after 4 and 8.
  EXPECT_EQ(a.Insert(5, false), 2);
  // Delete takes a value, not an index, and ignores one that is absent, such as 77. The remaining
  // items keep their order.
  a.Delete(4);
  a.Delete(77);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{8, 5}));
}

TEST(PageArrayTest, AppendFromAndMoveFromTakeTheLastItems) {
  struct Case {
    int32_t take;
    std::vector<int32_t> appended;
    std::vector<int32_t> leftAfterMove;
  };
  // A take of 0 means the whole source, and one beyond its length is cut to it: 9 takes the five
  // items there are. A take of 3 yields 12, 13, 14 in their old order and, for a move, leaves 10
  // and 11.
  const Case cases[] = {
      {0, {10, 11, 12, 13, 14}, {}},
      {3, {12, 13, 14}, {10, 11}},
      {5, {10, 11, 12, 13, 14}, {}},
      {9, {10, 11, 12, 13, 14}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.take);
    TVDBPageArray v = Make({10, 11, 12, 13, 14});
    TVDBPageArray dest = Make({1});
    EXPECT_EQ(dest.AppendFrom(v, c.take), static_cast<int32_t>(c.appended.size()));
    std::vector<int32_t> expected{1};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(Items(dest), expected);
    // Appending leaves the source whole, so the same v can serve the move below.
    EXPECT_EQ(v.GetCount(), 5);

    TVDBPageArray moved = Make({1});
    EXPECT_EQ(moved.MoveFrom(v, c.take), static_cast<int32_t>(c.appended.size()));
    // Both calls must give the destination the same result; they differ in what happens to the
    // source.
    EXPECT_EQ(Items(moved), expected);
    EXPECT_EQ(Items(v), c.leftAfterMove);
  }
  TVDBPageArray empty(0, 1, 100);
  TVDBPageArray dest = Make({1});
  // An empty source gives 0 both for "everything" and for an explicit number.
  EXPECT_EQ(dest.AppendFrom(empty, 0), 0);
  EXPECT_EQ(dest.MoveFrom(empty, 2), 0);
}

TEST(SortedPageArrayTest, InsertPlacesKeysInOrderAndRefusesDuplicates) {
  TVDBSortedPageArray a(0, 10, 1000);
  a.Insert(3, nullptr);
  a.Insert(9, nullptr);
  a.Insert(7, nullptr);
  // 7 came last but belongs between 3 and 9, so it lands at index 1.
  EXPECT_EQ(a.GetKey(1), 7);
  // The duplicate code depends on the array's length: 11803 with three items here, 11802 with a
  // single item below.
  EXPECT_EQ(NativeErrorOf([&] { a.Insert(9, nullptr); }), 11803);

  TVDBSortedPageArray one(0, 10, 1000);
  one.Insert(5, nullptr);
  EXPECT_EQ(NativeErrorOf([&] { one.Insert(5, nullptr); }), 11802);
  // The refused insert must leave the array usable, and a smaller key now goes in front of the
  // only item.
  one.Insert(2, nullptr);
  EXPECT_EQ(one.GetKey(0), 2);
  EXPECT_EQ(one.GetKey(1), 5);
}

TEST(SortedPageArrayTest, DeleteErrorsAndRangeChecks) {
  TVDBSortedPageArray a(0, 10, 1000);
  // With true, a missing key is ignored. With false, an empty array raises 11799 and a filled one
  // without the key raises 11800.
  a.Delete(4, true);
  EXPECT_EQ(NativeErrorOf([&] { a.Delete(4, false); }), 11799);
  a.Insert(4, nullptr);
  EXPECT_EQ(NativeErrorOf([&] { a.Delete(5, false); }), 11800);
  a.Delete(5, true);
  EXPECT_EQ(a.GetCount(), 1);
  EXPECT_EQ(a.GetValue(1), nullptr);
  EXPECT_EQ(a.GetValue(-1), nullptr);
  EXPECT_EQ(a.GetKey(1), -1);
  // A non-null start value shows that a failed Find clears its output. The pointer is compared,
  // never followed.
  TVDBPage* found = reinterpret_cast<TVDBPage*>(1);
  EXPECT_EQ(a.Find(6, found), -1);
  EXPECT_EQ(found, nullptr);
  // FindPosition gives the place where a missing key would go: with 4 alone in the array, 6
  // belongs at 1 and 1 belongs at 0.
  EXPECT_EQ(a.FindPosition(6), 1);
  EXPECT_EQ(a.FindPosition(1), 0);
}

// Random inserts and deletes against std::map, with look-ups between them (positions found earlier
// move as keys come and go); BRV_RANDOM_SCALE sets the length.
TEST(SortedPageArrayTest, MatchesAnOrderedMapUnderRandomChanges) {
  const int scale = RandomTestScale();
  const uint32_t seed = RandomTestSeed("sorted page array");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // Made-up, distinct addresses stand for pages, key 2 having 0x1020. They are compared but never
  // followed, so no page has to exist.
  std::vector<TVDBPage*> tokens(400);
  for (size_t i = 0; i < tokens.size(); ++i) tokens[i] = reinterpret_cast<TVDBPage*>(0x1000 + 16 * i);
  TVDBSortedPageArray a(0, 10, 1000);
  std::map<int32_t, TVDBPage*> model;
  for (int step = 0; step < 20000 * scale; ++step) {
    const int32_t key = static_cast<int32_t>(rng() % 400);
    // Two steps in three try to insert, so the array settles at about two thirds of the 400 keys,
    // and both duplicates and missing keys keep turning up.
    if (rng() % 3 != 0) {
      if (model.count(key)) {
        EXPECT_NE(NativeErrorOf([&] { a.Insert(key, tokens[key]); }), 0);
      } else {
        a.Insert(key, tokens[key]);
        model[key] = tokens[key];
      }
    } else {
      a.Delete(key, true);
      model.erase(key);
    }
    const int32_t probe = static_cast<int32_t>(rng() % 400);
    // The first key not below the probe marks the expected position. With keys 3, 7, 9 and probe 8
    // that is index 2, while Find must give -1 because 8 itself is absent.
    const auto at = model.lower_bound(probe);
    const int32_t expected = static_cast<int32_t>(std::distance(model.begin(), at));
    ASSERT_EQ(a.FindPosition(probe), expected) << "key " << probe << " step " << step;
    TVDBPage* found = nullptr;
    const bool present = at != model.end() && at->first == probe;
    ASSERT_EQ(a.Find(probe, found), present ? expected : -1) << "key " << probe << " step " << step;
    ASSERT_EQ(found, present ? at->second : nullptr);
  }
  ASSERT_EQ(a.GetCount(), static_cast<int32_t>(model.size()));
  int32_t i = 0;
  for (const auto& [key, value] : model) {
    EXPECT_EQ(a.GetKey(i), key);
    EXPECT_EQ(a.GetValue(i), value);
    EXPECT_EQ(a.Find(key), value);
    ++i;
  }
}

// Long arrays answer Find from a hash of their values: under random inserts, deletes, item
// writes, appends, moves and cuts, Find and Insert agree with a plain vector searched from the
// front (duplicates from SetItem and AppendFrom included).
TEST(PageArrayTest, FindMatchesALinearSearchUnderRandomChanges) {
  const int scale = RandomTestScale();
  const uint32_t seed = RandomTestSeed("PageArrayTest.FindMatchesALinearSearchUnderRandomChanges");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  TVDBPageArray a(0, 1, 100), other(0, 1, 100);
  std::vector<int32_t> model, otherModel;
  // The reference answer is the lowest index holding the value, which matters once duplicates
  // exist.
  auto linearFind = [](const std::vector<int32_t>& v, int32_t value) {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] == value) return static_cast<int32_t>(i);
    return -1;
  };
  for (int step = 0; step < 20000 * scale; ++step) {
    const int32_t value = static_cast<int32_t>(rng() % 300);
    // Ten equally likely draws: three insert, one each goes to the five other kinds of change, and
    // the remaining two look a value up.
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2:
        if (linearFind(model, value) >= 0) {
          EXPECT_EQ(a.Insert(value, true), -1);
        } else {
          EXPECT_EQ(a.Insert(value, false), static_cast<int32_t>(model.size()));
          model.push_back(value);
        }
        break;
      case 3:
        // When a value occurs more than once, one call removes just the first occurrence, as the
        // model does.
        a.Delete(value);
        if (const int32_t at = linearFind(model, value); at >= 0) model.erase(model.begin() + at);
        break;
      case 4:
        if (!model.empty()) {
          const auto at = static_cast<int32_t>(rng() % model.size());
          // SetItem does not check for uniqueness, so this can store a value the array already
          // holds.
          a.SetItem(at, value);
          model[static_cast<size_t>(at)] = value;
        }
        break;
      case 5:
        if (!model.empty()) {
          const auto at = static_cast<int32_t>(rng() % model.size());
          a.DeleteByPosition(at);
          model.erase(model.begin() + at);
        }
        break;
      case 6:
        // The second array is filled to 20 items before it is used as a source, and after a move
        // it fills up again.
        if (otherModel.size() < 20) {
          other.Insert(value, true);
          if (linearFind(otherModel, value) < 0) otherModel.push_back(value);
        } else {
          // The range 0 to 24 covers both special cases: 0 takes everything and 21 to 24 exceed
          // the 20 items.
          const int32_t n = static_cast<int32_t>(rng() % 25);
          const int32_t taken = rng() % 2 == 0 ? a.AppendFrom(other, n) : a.MoveFrom(other, n);
          // The taken items are the tail: with 20 items and 6 taken, those from index 14 on are
          // added to the model.
          const size_t from = otherModel.size() - static_cast<size_t>(taken);
          model.insert(model.end(), otherModel.begin() + static_cast<std::ptrdiff_t>(from), otherModel.end());
          // A shorter source reveals that the call was a move, and the model then drops the same
          // tail. After an append the count is unchanged.
          if (other.GetCount() < static_cast<int32_t>(otherModel.size())) otherModel.resize(from);
        }
        break;
      case 7:
        // Cutting waits for more than 100 items, so at least 50 remain and the array keeps getting
        // long.
        if (model.size() > 100) {
          a.SetSize(static_cast<int32_t>(model.size() / 2));
          model.resize(model.size() / 2);
        }
        break;
      default:
        ASSERT_EQ(a.Find(value), linearFind(model, value)) << "step " << step;
    }
  }
  ASSERT_EQ(Items(a), model);
  // Covers the whole value range, so absent values are looked up as well as present ones.
  for (int32_t value = 0; value < 300; ++value) EXPECT_EQ(a.Find(value), linearFind(model, value)) << value;
}

// A store whose page 0 is a system page; pages have a disk-sized header.
class SystemPageStore : public TVDBPageManager {
 public:
  // Tests below rely on these sizes: pages of 4096 bytes with a header of 21.
  SystemPageStore() { SetPageSizes(4096, DiskPageHeaderSize); }
  void InternalAddPage(TVDBPage*) override {}
  void InternalRemovePage(int32_t) override {}
  void InternalReadPage(TVDBPage*) override {}
  void InternalWritePage(TVDBPage*) override {}
  bool IsSystemPage(int32_t pageNo) override { return pageNo == 0; }
};

TEST(PageTest, CreationNeedsAPageManagerAndTakesItsSizes) {
  EXPECT_EQ(NativeErrorOf([] { TVDBPage page(nullptr, nullptr); }), 11867);
  SystemPageStore store;
  TVDBPage page(&store, nullptr);
  EXPECT_EQ(page.GetPageNo(), -1);
  EXPECT_EQ(page.GetPageBuffer(), nullptr);
  // The page counts as owner of its buffer even before it has one.
  EXPECT_TRUE(page.GetOwnBuffer());
  EXPECT_EQ(page.GetStateType(), dbstData);
  EXPECT_EQ(page.GetTableID(), -1);
  EXPECT_EQ(page.GetPageSize(), 4096);
  EXPECT_EQ(page.GetPageHeaderSize(), 21);
  EXPECT_EQ(page.GetPageDataSize(), 4096 - 21);
}

TEST(PageTest, AllocatedBufferCarriesAFreshHeader) {
  SystemPageStore store;
  TVDBPage page(&store, nullptr);
  page.AllocPageBuffer();
  // Signature, NextPageNo -1, ObjectID -1, CRC32 0, PageType 0, CRCType 0, CipherType 0, Reserved 0.
  const uint8_t expected[21] = {0x41, 0x43, 0x53, 0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(page.GetPageBuffer(), expected, sizeof(expected)), 0);
  // Page data starts right behind the header, at offset 21.
  EXPECT_EQ(page.GetPageData(), page.GetPageBuffer() + 21);
  // ASSERT stops at the first wrong byte instead of reporting up to 4075 of them.
  for (int i = 21; i < 4096; ++i) ASSERT_EQ(page.GetPageBuffer()[i], 0) << i;
}

TEST(PageTest, EnlargePageBufferChecksAndCopiesBorrowedBuffers) {
  SystemPageStore store;
  TVDBPage page(&store, nullptr);
  // Without a buffer there is nothing to enlarge, which raises 20038.
  EXPECT_EQ(NativeErrorOf([&] { page.EnlargePageBuffer(8192); }), 20038);
  std::vector<uint8_t> borrowed(4096, 0x5A);
  page.SetPageBuffer(borrowed.data());
  // The memory stays the vector's, so enlarging has to copy it instead of resizing it in place.
  page.SetOwnBuffer(false);
  // One byte below the page size is refused with 20039.
  EXPECT_EQ(NativeErrorOf([&] { page.EnlargePageBuffer(4095); }), 20039);
  page.EnlargePageBuffer(6000);
  EXPECT_TRUE(page.GetOwnBuffer());
  EXPECT_NE(page.GetPageBuffer(), borrowed.data());
  EXPECT_EQ(page.GetPageBuffer()[4095], 0x5A);
  page.GetPageBuffer()[5999] = 1;  // the new size is really there
  // The second call starts from an owned buffer and must carry over its full 6000 bytes, not just
  // the page size, or the mark at 5999 would be lost.
  page.EnlargePageBuffer(7000);
  EXPECT_EQ(page.GetPageBuffer()[5999], 1);
  // Enlarging changes the buffer alone; the page size still comes from the store.
  EXPECT_EQ(page.GetPageSize(), 4096);
  EXPECT_EQ(borrowed[0], 0x5A);
}

TEST(PageTest, HeaderCorruptionRules) {
  TVDBMemoryPageManager memory;
  SystemPageStore disk;
  struct Case {
    TVDBPageManager* store;
    int32_t pageNo;
    TVDBDBStateType type;
    bool signature;
    bool corrupted;
  };
  // Data and BLOB pages need a valid signature, index pages do not, and a system page needs one
  // whatever its type. Page 0 and page 3 of the disk store differ in just that respect.
  const Case cases[] = {
      {&memory, 1, dbstIndex, false, false},  // index data is not looked at
      {&memory, 1, dbstData, false, true},
      {&memory, 1, dbstData, true, false},
      {&memory, 1, dbstBLOB, false, true},
      {&disk, 0, dbstIndex, false, true},  // a system page is always checked
      {&disk, 0, dbstIndex, true, false},
      {&disk, 3, dbstIndex, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pageNo << " " << int(c.type) << " " << c.signature);
    TVDBPage page(c.store, nullptr);
    EXPECT_TRUE(page.IsHeaderCorrupted());  // no buffer
    page.SetPageNo(c.pageNo);
    page.SetStateType(c.type);
    page.AllocPageBuffer();
    // Overwriting the first four bytes spoils the signature and leaves the rest of the fresh
    // header intact.
    if (!c.signature) std::memset(page.GetPageBuffer(), 0x11, 4);
    EXPECT_EQ(page.IsHeaderCorrupted(), c.corrupted);
  }
}

}  // namespace
}  // namespace vdb
