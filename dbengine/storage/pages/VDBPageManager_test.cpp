/*
 * Tests the memory and temporary page managers through their public operations, without a cache
 * behind the pages. Helpers build a page as the store would set it up, fill its buffer, and turn a
 * saved store into a byte string that can be cut or patched and loaded again. The tests follow
 * page numbers from hand-out to release, page bytes through reads and writes, and whole stores
 * through the stream form, where a damaged copy must raise the native code of its field. Numbers
 * are mostly released again before a store goes out of scope, since a store's release check
 * reports those still held.
 */
#include "dbengine/storage/pages/VDBPageManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "platform/Bytes.h"

namespace vdb {
namespace {

// A page of the store numbered pageNo, set up by the store as the cache would.
std::unique_ptr<TVDBPage> PageOf(TVDBPageManager& store, int32_t pageNo, TVDBDBStateType type = dbstIndex) {
  // The default type matters to the callers: index pages may be filled with arbitrary bytes and
  // written, whereas a dbstData page is refused unless its buffer starts with the header
  // signature.
  auto page = std::make_unique<TVDBPage>(&store, nullptr);
  page->SetPageNo(pageNo);
  page->SetStateType(type);
  store.InitPage(page.get());
  return page;
}

// Writes through whatever buffer the page points at. For a page that does not own its buffer these
// are the store's own bytes, so the change is stored without any write call.
void Fill(TVDBPage& page, uint8_t value) { std::memset(page.GetPageBuffer(), value, page.GetPageSize()); }

// Rewinds before reading because saving leaves the position at the end. The stream stays at its
// end afterwards, and its size must fit in 32 bits.
std::string Bytes(TStream& stream) {
  std::string s(static_cast<size_t>(stream.GetSize()), '\0');
  stream.Seek(0, soBeginning);
  stream.ReadBuffer(s.data(), static_cast<int32_t>(s.size()));
  return s;
}

void LoadBytes(TVDBPageManager& store, const std::string& bytes) {
  TVDBMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Loading starts at the current position, which the write above left at the end; without the
  // rewind each load would fail as an empty stream.
  stream.Seek(0, soBeginning);
  store.LoadFromStream(stream);
}

// A copy of bytes with a little-endian value of width bytes written at offset at.
std::string Patched(const std::string& bytes, size_t at, uint64_t value, int width) {
  // Works on a copy so that one good stream can serve for many damaged ones. A width other than 8
  // or 4 writes two bytes, and the caller must keep at + width within the string.
  std::string s = bytes;
  auto* p = reinterpret_cast<uint8_t*>(s.data()) + at;
  if (width == 8) platform::PutLE64(p, value);
  else if (width == 4) platform::PutLE32(p, static_cast<uint32_t>(value));
  else platform::PutLE16(p, static_cast<uint16_t>(value));
  return s;
}

// One damaged stream: a label for the failure trace, the bytes to load and the native code the
// load must raise.
struct BadStream {
  const char* what;
  std::string bytes;
  int32_t code;
};

// Releases the numbers 0 to upTo - 1, so upTo is a count and not the last number: after 51 pages
// the call takes 51 and ends with page 50.
void ReleaseAll(TVDBPageManager& store, int32_t upTo) {
  for (int32_t i = 0; i < upTo; ++i) store.InternalRemovePage(i);
}

TEST(MemoryPageManagerTest, HandsOutLowestFreeNumbers) {
  TVDBMemoryPageManager store;
  EXPECT_EQ(store.GetPageSize(), 4096);
  EXPECT_EQ(store.GetPageHeaderSize(), 0);
  EXPECT_EQ(store.GetPageDataSize(), 4096);
  EXPECT_EQ(store.DirectAddPage(), 0);
  EXPECT_EQ(store.DirectAddPage(), 1);
  EXPECT_EQ(store.DirectAddPage(), 2);
  // Leaves a gap at 1 while 2 is still in use. The next number must fill that gap instead of
  // continuing with 3.
  store.InternalRemovePage(1);
  EXPECT_EQ(store.GetPageCount(), 2);
  EXPECT_EQ(store.DirectAddPage(), 1);
  EXPECT_EQ(store.GetPageCount(), 3);
  // A number not allocated changes nothing when released.
  store.InternalRemovePage(40);
  EXPECT_EQ(store.GetPageCount(), 3);
  ReleaseAll(store, 3);
  EXPECT_EQ(store.GetPageCount(), 0);
}

TEST(MemoryPageManagerTest, GrowsBitmapAndBuffersByFiftyAtOnce) {
  TVDBMemoryPageManager store;
  // Numbers 0 to 49 fill the first growth step exactly. The next request, for number 50, has no
  // room and adds 50 more entries to the bitmap and the buffer table together, giving 100 each.
  for (int32_t i = 0; i < 50; ++i) ASSERT_EQ(store.DirectAddPage(), i);
  EXPECT_EQ(store.GetAllocatedPageCount(), 50);
  EXPECT_EQ(store.GetDataPtrCount(), 50);
  EXPECT_EQ(store.DirectAddPage(), 50);
  EXPECT_EQ(store.GetAllocatedPageCount(), 100);
  EXPECT_EQ(store.GetDataPtrCount(), 100);
  EXPECT_EQ(store.GetLastAllocatedPageNo(), 50);
  ReleaseAll(store, 51);
}

TEST(MemoryPageManagerTest, PagesShareTheStoredBytesUntilTheyOwnABuffer) {
  TVDBMemoryPageManager store;
  const int32_t no = store.DirectAddPage();
  // Two page objects for one number, neither owning a buffer: both point at the same stored bytes.
  auto a = PageOf(store, no);
  auto b = PageOf(store, no);
  EXPECT_FALSE(a->GetOwnBuffer());
  EXPECT_EQ(a->GetPageBuffer(), b->GetPageBuffer());
  Fill(*a, 0x21);
  EXPECT_EQ(b->GetPageBuffer()[100], 0x21);

  // A page with a buffer of its own keeps its changes until written.
  a->EnlargePageBuffer(4096);
  Fill(*a, 0x42);
  EXPECT_EQ(b->GetPageBuffer()[100], 0x21);
  store.DirectWritePage(a.get());
  EXPECT_EQ(b->GetPageBuffer()[100], 0x42);
  // Reading points it at the stored bytes again.
  store.DirectReadPage(a.get());
  EXPECT_EQ(a->GetPageBuffer(), b->GetPageBuffer());
  store.InternalRemovePage(no);
}

TEST(MemoryPageManagerTest, RefusesUnallocatedAndCorruptedPages) {
  TVDBMemoryPageManager store;
  store.DirectAddPage();
  store.DirectAddPage();
  store.InternalRemovePage(1);
  // Releasing a number keeps its buffer, so this page can still be set up; it is the cleared bit
  // that makes the read and the write fail.
  auto released = PageOf(store, 1);
  EXPECT_EQ(NativeErrorOf([&] { store.DirectReadPage(released.get()); }), 10392);
  EXPECT_EQ(NativeErrorOf([&] { store.DirectWritePage(released.get()); }), 10393);
  // Number 500 lies beyond the 50 entries of the table. The page gets an owned buffer, which lets
  // the read pass the check for a missing buffer (11869) and report the unallocated number
  // instead.
  auto beyond = PageOf(store, 500);
  ASSERT_NE(beyond->GetPageBuffer(), nullptr);
  EXPECT_EQ(NativeErrorOf([&] { store.DirectReadPage(beyond.get()); }), 10392);

  auto data = PageOf(store, 0, dbstData);
  Fill(*data, 0);
  // Caught by hand because the message is checked as well as the code. The text compared stops
  // before the manager's address, which differs from run to run.
  try {
    store.DirectWritePage(data.get());
    FAIL() << "a page without signature was written";
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 12295);
    const String text = e.Message();
    EXPECT_NE(text.find(u"pageNo = 0, StateType = 3, PageManager.ClassName = TVDBMemoryPageManager, PageManager = "),
              String::npos);
  }
  // Four signature bytes at the start are enough for the same page to be accepted; an exception
  // here would fail the test.
  std::memcpy(data->GetPageBuffer(), PageHeaderSignature, 4);
  store.DirectWritePage(data.get());

  EXPECT_EQ(NativeErrorOf([&] { store.InternalWritePage(nullptr); }), 12294);
  EXPECT_EQ(NativeErrorOf([&] { store.DirectReadPage(nullptr); }), 11868);
  EXPECT_EQ(NativeErrorOf([&] { store.DirectWritePage(nullptr); }), 11870);
  // Never passed to InitPage, so it has no buffer, and both calls stop before they reach the
  // store's own read and write.
  TVDBPage empty(&store, nullptr);
  EXPECT_EQ(NativeErrorOf([&] { store.DirectReadPage(&empty); }), 11869);
  EXPECT_EQ(NativeErrorOf([&] { store.DirectWritePage(&empty); }), 11871);
  store.InternalRemovePage(0);
}

TEST(MemoryPageManagerTest, ReleaseCheckIsExplicitAndDestructionNeverRaises) {
  auto store = std::make_unique<TVDBMemoryPageManager>();
  store->DirectAddPage();
  EXPECT_EQ(NativeErrorOf([&] { store->CheckAllPagesReleased(); }), 20023);
  store.reset();  // pages still allocated: freed without an exception
  TVDBMemoryPageManager clean;
  clean.CheckAllPagesReleased();
}

// Field offsets of the stream form, transcribed from the layout table.
struct MemoryStreamHead {
  int32_t allocated, last, allocateBy;
  uint16_t pageSize, headerSize;
  // The bitmap stores its own size and number of set bits ahead of its bits, so these two fields
  // sit at offsets 20 and 24 and the bits begin at 28.
  int32_t pageCount, bitmapSize, bitmapSet;
  static MemoryStreamHead Parse(const std::string& s) {
    auto p = reinterpret_cast<const uint8_t*>(s.data());
    return {int32_t(platform::GetLE32(p)),      int32_t(platform::GetLE32(p + 4)),  int32_t(platform::GetLE32(p + 8)),
            platform::GetLE16(p + 12),          platform::GetLE16(p + 14),          int32_t(platform::GetLE32(p + 16)),
            int32_t(platform::GetLE32(p + 20)), int32_t(platform::GetLE32(p + 24))};
  }
};

TEST(MemoryPageManagerTest, StreamFormFollowsTheLayoutAndReadsBack) {
  TVDBMemoryPageManager store;
  for (int i = 0; i < 3; ++i) store.DirectAddPage();
  store.InternalRemovePage(1);
  // The page object is gone at the end of the statement, but the bytes stay because it only
  // pointed at the stored buffer.
  for (int32_t no : {0, 2}) Fill(*PageOf(store, no), static_cast<uint8_t>(0x30 + no));
  TVDBMemoryStream stream;
  store.SaveToStream(stream);
  const std::string bytes = Bytes(stream);
  const auto head = MemoryStreamHead::Parse(bytes);
  EXPECT_EQ(head.allocated, 50);
  EXPECT_EQ(head.last, 2);
  EXPECT_EQ(head.allocateBy, 50);
  EXPECT_EQ(head.pageSize, 4096);
  EXPECT_EQ(head.headerSize, 0);
  EXPECT_EQ(head.pageCount, 2);
  EXPECT_EQ(head.bitmapSize, 50);
  EXPECT_EQ(head.bitmapSet, 2);
  const size_t bitmapBytes = (50 + 7) / 8;
  EXPECT_EQ(uint8_t(bytes[28]), 0x05);  // bits 0 and 2
  const size_t pagesAt = 28 + bitmapBytes;
  // The buffers of all 50 table entries are saved, not just those of the two allocated pages: 28 +
  // 7 + 50 x 4096 = 204835 bytes. Page n therefore starts at 35 + n x 4096.
  ASSERT_EQ(bytes.size(), pagesAt + 50 * 4096);
  EXPECT_EQ(uint8_t(bytes[pagesAt]), 0x30);
  EXPECT_EQ(uint8_t(bytes[pagesAt + 2 * 4096 + 4095]), 0x32);

  TVDBMemoryPageManager copy;
  LoadBytes(copy, bytes);
  EXPECT_EQ(copy.GetPageCount(), 2);
  EXPECT_TRUE(copy.IsPageAllocated(2));
  EXPECT_FALSE(copy.IsPageAllocated(1));
  EXPECT_EQ(PageOf(copy, 2)->GetPageBuffer()[7], 0x32);
  // The loaded bitmap has a gap at 1, and the loaded last number is 2, so the copy hands out 1
  // first and then 3.
  EXPECT_EQ(copy.DirectAddPage(), 1);
  EXPECT_EQ(copy.DirectAddPage(), 3);
  for (int32_t i = 0; i < 4; ++i) copy.InternalRemovePage(i);
  store.InternalRemovePage(0);
  store.InternalRemovePage(2);
}

TEST(MemoryPageManagerTest, BadStreamsAreRefusedBeforeAllocating) {
  TVDBMemoryPageManager source;
  source.DirectAddPage();
  TVDBMemoryStream stream;
  source.SaveToStream(stream);
  const std::string good = Bytes(stream);
  source.InternalRemovePage(0);

  auto patched = [&](size_t at, uint64_t value, int width) { return Patched(good, at, value, width); };
  // The good stream has a table of 50, last number 0 and one bit set. A last number of 50 is thus
  // just outside 0 to 49, and a page count of 2 fits the table but not the bitmap. A cut falls
  // inside the named field, for example at byte 6 of the one occupying bytes 4 to 7.
  const BadStream cases[] = {
      {"empty", "", 10369},
      {"cut in LastAllocatedPageNo", good.substr(0, 6), 10370},
      {"cut in FAllocateBy", good.substr(0, 10), 10371},
      {"cut in PageSize", good.substr(0, 13), 10372},
      {"cut in PageHeaderSize", good.substr(0, 15), 10373},
      {"cut in PageCount", good.substr(0, 18), 10374},
      {"cut in the pages", good.substr(0, good.size() - 1), 10375},
      {"negative page table", patched(0, 0xFFFFFFFF, 4), 10369},
      {"last number outside the table", patched(4, 50, 4), 10370},
      {"no growth step", patched(8, 0, 4), 10371},
      {"huge growth step", patched(8, 0x7FFFFFFF, 4), 10371},
      {"other page size", patched(12, 8192, 2), 10372},
      {"page header", patched(14, 21, 2), 10373},
      {"more pages than the table", patched(16, 51, 4), 10374},
      {"page count against the bitmap", patched(16, 2, 4), 10374},
      {"bitmap of another size", patched(20, 40, 4), 10369},
      // A table of two million pages in a stream of a few kilobytes: refused before any page.
      {"page table beyond the stream", [&] {
         // The table count and the bitmap size are raised together so that they agree, and the
         // bitmap is padded from 7 to 250000 bytes. Only the page bytes are then too short: 4096
         // are left where 2000000 pages are claimed, which gives 10375.
         std::string s = patched(0, 2000000, 4);
         platform::PutLE32(reinterpret_cast<uint8_t*>(s.data()) + 20, 2000000);
         s.insert(28 + 7, std::string(2000000 / 8 - 7, '\0'));
         return s.substr(0, 28 + 2000000 / 8 + 4096);
       }(), 10375},
  };
  for (const BadStream& c : cases) {
    SCOPED_TRACE(c.what);
    TVDBMemoryPageManager store;
    store.DirectAddPage();
    // Taken after the store has its first page, so an equal total afterwards means the refused
    // load kept no engine memory and freed none of the store's.
    const int64_t before = EngineMemoryManager->TotalMemAllocated();
    EXPECT_EQ(NativeErrorOf([&] { LoadBytes(store, c.bytes); }), c.code);
    EXPECT_EQ(EngineMemoryManager->TotalMemAllocated(), before);
    // The store is as it was.
    EXPECT_EQ(store.GetPageCount(), 1);
    EXPECT_EQ(store.DirectAddPage(), 1);
    ReleaseAll(store, 2);
  }
}

TEST(TemporaryPageManagerTest, PagesAboveTheBudgetLiveInTheFile) {
  TVDBTemporaryPageManager store(2);
  EXPECT_EQ(store.GetMaxMemoryPageCount(), 2);
  std::vector<int32_t> numbers;
  for (int i = 0; i < 4; ++i) numbers.push_back(store.DirectAddPage());
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(store.GetMemoryPageManager()->GetPageCount(), 2);
  ASSERT_NE(store.GetTempPageFile(), nullptr);

  auto memoryPage = PageOf(store, 1);
  EXPECT_FALSE(memoryPage->GetOwnBuffer());
  // Written in descending order to show that the number fixes the place in the file: with a budget
  // of 2, page 3 goes to (3 - 2) x 4096 = 4096 and page 2 to offset 0.
  for (int32_t no : {3, 2}) {
    auto page = PageOf(store, no);
    EXPECT_TRUE(page->GetOwnBuffer());
    Fill(*page, static_cast<uint8_t>(0xA0 + no));
    store.DirectWritePage(page.get());
  }
  const std::string file = Bytes(*store.GetTempPageFile());
  ASSERT_EQ(file.size(), 2u * 4096);
  EXPECT_EQ(uint8_t(file[0]), 0xA2);
  EXPECT_EQ(uint8_t(file[4095]), 0xA2);
  EXPECT_EQ(uint8_t(file[4096]), 0xA3);

  auto reread = PageOf(store, 3);
  store.DirectReadPage(reread.get());
  EXPECT_EQ(reread->GetPageBuffer()[10], 0xA3);

  store.InternalRemovePage(2);
  // Reuses a page that already has a buffer, so the errors come from the allocation check and not
  // from the check for a missing buffer.
  reread->SetPageNo(2);
  EXPECT_EQ(NativeErrorOf([&] { store.DirectReadPage(reread.get()); }), 10396);
  EXPECT_EQ(NativeErrorOf([&] { store.DirectWritePage(reread.get()); }), 10397);
  // Unlike the memory store, numbers above the budget are not refilled from the lowest gap: 2 is
  // free, yet the next number is 4.
  EXPECT_EQ(store.DirectAddPage(), 4);
  // A page never written reads as zeros.
  auto fresh = PageOf(store, 4);
  // Page 4 belongs at (4 - 2) x 4096 = 8192, just past the two pages written so far.
  store.DirectReadPage(fresh.get());
  EXPECT_EQ(fresh->GetPageBuffer()[4095], 0);

  auto corrupt = PageOf(store, 3, dbstData);
  std::memset(corrupt->GetPageBuffer(), 0, 4);
  EXPECT_EQ(NativeErrorOf([&] { store.DirectWritePage(corrupt.get()); }), 12293);
  EXPECT_EQ(NativeErrorOf([&] { store.InternalWritePage(nullptr); }), 12292);

  EXPECT_EQ(NativeErrorOf([&] { store.CheckAllPagesReleased(); }), 20036);
  for (int32_t no : {0, 1, 3, 4}) store.InternalRemovePage(no);
  store.CheckAllPagesReleased();
  EXPECT_EQ(store.GetMemoryPageManager()->GetPageCount(), 0);
}

TEST(TemporaryPageManagerTest, FilePagesMoveToADiskFileOnceLarge) {
  TVDBTemporaryPageManager store(0);
  const int32_t count = 300;  // 1.2 MB, beyond the temporary stream's memory limit
  for (int32_t i = 0; i < count; ++i) ASSERT_EQ(store.DirectAddPage(), i);
  // Going down from 299, the first write already lands at 299 x 4096 = 1224704, far beyond the
  // start of an empty file. The fill value keeps the low eight bits, so page 299 holds 43.
  for (int32_t i = count - 1; i >= 0; --i) {
    auto page = PageOf(store, i);
    Fill(*page, static_cast<uint8_t>(i));
    store.DirectWritePage(page.get());
  }
  EXPECT_FALSE(store.GetTempPageFile()->GetInMemory());
  for (int32_t i : {0, 137, 299}) {
    auto page = PageOf(store, i);
    store.DirectReadPage(page.get());
    EXPECT_EQ(page->GetPageBuffer()[4000], static_cast<uint8_t>(i));
  }
  ReleaseAll(store, count);
}

TEST(TemporaryPageManagerTest, StreamFormRoundTripsAndKeepsAnUntouchedFile) {
  // Without a page above the budget the stored file size is 0 and no file bytes follow.
  TVDBTemporaryPageManager small(4);
  small.DirectAddPage();
  TVDBMemoryStream smallStream;
  small.SaveToStream(smallStream);
  const std::string smallBytes = Bytes(smallStream);
  // The fixed fields after the bitmap are read backwards from the end, which works only because no
  // file bytes follow the 8-byte size.
  const auto* tail = reinterpret_cast<const uint8_t*>(smallBytes.data()) + smallBytes.size() - 8;
  EXPECT_EQ(platform::GetLE64(tail), 0u);
  EXPECT_EQ(platform::GetLE32(tail - 4), 1u);      // PageCount
  EXPECT_EQ(platform::GetLE16(tail - 8), 4096u);   // PageSize
  EXPECT_EQ(platform::GetLE32(tail - 12), 4u);     // FMaxMemoryPageCount
  EXPECT_EQ(platform::GetLE32(tail - 16), 1u);     // FAllocatedPageCount

  // This store already has one page in its file when it loads a stream with a file size of 0. The
  // budget and counts are replaced, while the 4096 file bytes stay.
  TVDBTemporaryPageManager target(1);
  target.DirectAddPage();
  target.DirectAddPage();  // page 1 goes to the file
  auto filePage = PageOf(target, 1);
  Fill(*filePage, 0x77);
  target.DirectWritePage(filePage.get());
  target.InternalRemovePage(0);
  target.InternalRemovePage(1);
  LoadBytes(target, smallBytes);
  EXPECT_EQ(target.GetMaxMemoryPageCount(), 4);
  EXPECT_EQ(target.GetPageCount(), 1);
  EXPECT_EQ(target.GetTempPageFile()->GetSize(), 4096);  // untouched

  TVDBTemporaryPageManager big(1);
  for (int i = 0; i < 3; ++i) big.DirectAddPage();
  for (int32_t no : {0, 1, 2}) {
    auto page = PageOf(big, no);
    Fill(*page, static_cast<uint8_t>(0x50 + no));
    big.DirectWritePage(page.get());
  }
  TVDBMemoryStream bigStream;
  big.SaveToStream(bigStream);
  // The budget of 7 must give way to the stored 1. Otherwise pages 1 and 2 would be looked up in
  // the memory part, though their bytes are in the file.
  TVDBTemporaryPageManager copy(7);
  LoadBytes(copy, Bytes(bigStream));
  EXPECT_EQ(copy.GetMaxMemoryPageCount(), 1);
  EXPECT_EQ(copy.GetPageCount(), 3);
  for (int32_t no : {0, 1, 2}) {
    auto page = PageOf(copy, no);
    copy.DirectReadPage(page.get());
    EXPECT_EQ(page->GetPageBuffer()[123], 0x50 + no);
  }
  EXPECT_EQ(copy.DirectAddPage(), 3);
  ReleaseAll(copy, 4);
  ReleaseAll(big, 3);
  small.InternalRemovePage(0);
  target.InternalRemovePage(0);
}

TEST(TemporaryPageManagerTest, BadStreamsAreRefused) {
  TVDBTemporaryPageManager source(1);
  for (int i = 0; i < 2; ++i) source.DirectAddPage();
  auto page = PageOf(source, 1);
  source.DirectWritePage(page.get());
  TVDBMemoryStream stream;
  source.SaveToStream(stream);
  const std::string good = Bytes(stream);
  ReleaseAll(source, 2);
  // With a budget of 1, only page 1 is in the file, so the stream ends with the 8-byte file size
  // and 4096 bytes. The offsets below count back from that size field: page count at -4, header
  // size at -6, page size at -8, budget at -12, table count at -16.
  const size_t sizeAt = good.size() - 4096 - 8;
  auto patched = [&](size_t at, uint64_t value, int width) { return Patched(good, at, value, width); };
  const BadStream cases[] = {
      {"cut in the file size", good.substr(0, sizeAt + 4), 11207},
      {"cut in the file bytes", good.substr(0, good.size() - 1), 11207},
      {"file larger than its pages", patched(sizeAt, 2 * 4096, 8), 11207},
      {"negative file size", patched(sizeAt, ~uint64_t{0}, 8), 11207},
      {"page count against the bitmap", patched(sizeAt - 4, 5, 4), 11206},
      {"page header", patched(sizeAt - 6, 21, 2), 11205},
      {"other page size", patched(sizeAt - 8, 1024, 2), 11204},
      {"negative budget", patched(sizeAt - 12, 0xFFFFFFFF, 4), 11203},
      {"table against the bitmap", patched(sizeAt - 16, 9, 4), 11202},
  };
  // Only the code is compared here. The memory part is loaded before these fields are read, so a
  // refused stream may already have changed the store.
  for (const BadStream& c : cases) {
    SCOPED_TRACE(c.what);
    TVDBTemporaryPageManager store(1);
    EXPECT_EQ(NativeErrorOf([&] { LoadBytes(store, c.bytes); }), c.code);
  }
}

}  // namespace
}  // namespace vdb
