/*
 * Tests the disk page manager on small files in a test folder, comparing what the manager returns,
 * the error numbers it raises and the raw bytes on disk. Many tests call Create, which closes its
 * file again, then open that file with a manager of their own, some after patching its bytes. The
 * asserted numbers hang together: with 4096-byte pages, page p starts at 333 + p * 4096, a page
 * has 21 bytes before its data, and a file from CreateTestDatabase has 7 pages, so the next page
 * added is number 7.
 */
#include "dbengine/storage/pages/VDBDiskPageManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/disk/VDBDiskTestUtil.h"
#include "dbengine/storage/pages/VDBDatabaseFreeSpaceManager.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "platform/Bytes.h"

namespace vdb {
namespace {

using platform::FaultyDbFileSystem;
using platform::PosixDbFileSystem;

// Name gives the engine's String for manager calls, Path a std::string for raw access to the same
// file. Managers are locals of the test bodies, so they are destroyed before dir.
class DiskPageManagerTest : public ::testing::Test {
 protected:
  String Name(const std::string& n) const { return dir.Name(n); }
  std::string Path(const std::string& n) const { return dir.Path(n); }
  // The key has to be in CryptoInfo before CreateTestDatabase writes the first pages. The manager
  // is closed before returning, so callers get a finished file.
  void Create(const std::string& n, uint16_t pageSize = 4096, const TVDBCryptoInfo* key = nullptr) {
    TVDBDiskPageManager m(TVDBLockParams{});
    if (key != nullptr) m.CryptoInfo() = *key;
    CreateTestDatabase(m, Name(n), pageSize);
    m.CloseDatabase();
  }
  TestFolder dir;
};

// Page numbers count from 0: a new file holds pages 0 to 2, so the first two additions return 3
// and 4.
TEST_F(DiskPageManagerTest, NewDatabaseLayoutAndFirstPages) {
  TVDBDiskPageManager m(TVDBLockParams{});
  m.CreateAndOpenDatabase("", Name("n"), 16, 4096, 8, true);
  EXPECT_EQ(m.GetTotalPageCount(), 3);
  EXPECT_EQ(m.GetFreePageCount(), 0);
  EXPECT_EQ(m.DirectAddPage(), 3);
  EXPECT_EQ(m.DirectAddPage(), 4);
  m.CloseDatabase();
  // The file as the layout tables describe it, read without the engine.
  const std::string f = ReadWholeFile(Path("n"));
  // The 333 bytes before page 0 plus five pages: 333 + 20480 = 20813.
  ASSERT_EQ(f.size(), 333u + 5 * 4096);
  EXPECT_EQ(f.substr(0, 4), std::string("\x41\x43\x52\x35", 4));
  const auto* b = reinterpret_cast<const uint8_t*>(f.data());
  EXPECT_EQ(platform::GetLE32(b + 298), 5u);  // TotalPageCount
  EXPECT_EQ(platform::GetLE32(b + 302), 0u);  // FreePageCount
  // One bit per page, lowest bit first, in the first data byte after the 21-byte page header: five
  // pages give binary 11111.
  EXPECT_EQ(b[333 + 21], 0x1F);               // PFS: pages 0 to 4 in use
  // Page 1 has one bit per extent. Pages 0 to 4 all lie in the first extent of 8, so one bit is
  // set.
  EXPECT_EQ(b[333 + 4096 + 21], 0x01);        // GAM: extent 0
}

// Several numbers in one request are those as many single requests give, freed ones first, and
// leave the same counts behind; a request takes at most 32 extents.
TEST_F(DiskPageManagerTest, NumbersInOneRequestAreThoseOfSingleRequests) {
  std::vector<std::vector<int32_t>> numbers;
  for (const std::string name : {"single", "batch"}) {
    TVDBDiskPageManager m(TVDBLockParams{});
    m.CreateAndOpenDatabase("", Name(name), 16, 4096, 8, true);
    EXPECT_EQ(m.GetPageNumberBatchLimit(), 32 * 8);
    // Ten additions to the 3 initial pages give numbers 0 to 12. Removing 4, 6 and 7 leaves three
    // free, so five requests return those three, then 13 and 14. The total becomes 15, the free
    // count 0, and the next number is 15.
    for (int i = 0; i < 10; ++i) m.DirectAddPage();
    for (int32_t pageNo : {4, 6, 7}) m.InternalRemovePage(pageNo);
    std::vector<int32_t> got;
    if (name == "single") {
      for (int i = 0; i < 5; ++i) got.push_back(m.DirectAddPage());
    } else {
      TVDBPageArray pages(0, 1, 8);
      m.DirectAddPages(pages, 5);
      for (int32_t i = 0; i < pages.GetCount(); ++i) got.push_back(pages.GetItem(i));
    }
    got.push_back(m.GetTotalPageCount());
    got.push_back(m.GetFreePageCount());
    got.push_back(m.DirectAddPage());
    numbers.push_back(got);
    m.CloseDatabase();
  }
  // Numbers, then the total and free page counts, then the next number.
  EXPECT_EQ(numbers[0], (std::vector<int32_t>{4, 6, 7, 13, 14, 15, 0, 15}));
  // Comparing only the two runs would pass if both were wrong in the same way, so the single run
  // is first held to literal numbers.
  EXPECT_EQ(numbers[1], numbers[0]);
}

// readOnly goes in as false and comes back true once the read-write open is refused, which is how
// a caller learns that it cannot write.
TEST_F(DiskPageManagerTest, ReadOnlyFileOpensReadOnlyAndIsNotResized) {
  Create("r");
  const std::string before = ReadWholeFile(Path("r"));
  FaultyDbFileSystem fs(PosixDbFileSystem());
  fs.RefuseReadWriteOpen = true;
  TVDBDiskPageManager m(TVDBLockParams{}, &fs);
  bool readOnly = false;
  m.OpenDatabase("", Name("r"), readOnly, false, false);
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(m.GetReadOnly());
  EXPECT_EQ(m.GetTotalPageCount(), 7);
  // A flush on a read-only file must neither raise nor change a byte, which the comparison after
  // the close confirms.
  m.FlushFileBuffers();
  m.CloseDatabase();
  EXPECT_EQ(ReadWholeFile(Path("r")), before);
}

// The 5000 bytes exceed 333 + 4096, so the file is long enough for a header and one page and only
// its content is wrong.
TEST_F(DiskPageManagerTest, FileWithoutHeaderIsRefusedAndClosed) {
  WriteWholeFile(Path("x"), std::string(5000, 'A'));
  TVDBDiskPageManager m(TVDBLockParams{});
  bool readOnly = false;
  EXPECT_EQ(NativeErrorOf([&] { m.OpenDatabase("", Name("x"), readOnly, false, false); }), 11289);
  EXPECT_FALSE(m.IsOpened());
  // The manager is usable again and its destructor has nothing left to close.
  Create("ok");
  m.OpenDatabase("", Name("ok"), readOnly, false, false);
  EXPECT_EQ(m.GetTotalPageCount(), 7);
}

// The database is found behind the program's bytes, and the offsets checked are the usual ones
// shifted by the program's length h.
TEST_F(DiskPageManagerTest, DatabaseAppendedToAnExecutable) {
  Create("db");
  const std::string exe = ReadWholeFile("/bin/true");
  ASSERT_FALSE(exe.empty());
  WriteWholeFile(Path("x"), exe + ReadWholeFile(Path("db")));
  {
    TVDBDiskPageManager m(TVDBLockParams{});
    EXPECT_TRUE(m.IsVerovuredDatabaseFile("", Name("x")));
    bool readOnly = false;
    m.OpenDatabase("", Name("x"), readOnly, false, false);
    const TVDBRegionOffsets& o = m.GetOffsets();
    const auto h = static_cast<int64_t>(exe.size());
    EXPECT_EQ(o.OffsetToDBHeader, h);
    EXPECT_EQ(o.OffsetToFSMHeader, h + 298);
    EXPECT_EQ(o.OffsetToLockedBytes, h + 330);
    EXPECT_EQ(o.OffsetToFirstPage, h + 333);
    TVDBSystemDirectory sd(&m);
    sd.LoadDirectory();
    EXPECT_EQ(sd.GetFileList().size(), 3u);
    EXPECT_EQ(m.DirectAddPage(), 7);
    // The removal is refused while the database is open; the same call succeeds after the close.
    EXPECT_EQ(NativeErrorOf([&] { m.RemoveDatabaseFromExe("", Name("x")); }), 11832);
    m.CloseDatabase();
    // Page 7 was added to the 7 existing pages, so 8 pages follow the program and the 333 leading
    // bytes.
    EXPECT_EQ(ReadWholeFile(Path("x")).size(), exe.size() + 333 + 8 * 4096);
    m.RemoveDatabaseFromExe("", Name("x"));
  }
  EXPECT_EQ(ReadWholeFile(Path("x")), exe);
  TVDBDiskPageManager m(TVDBLockParams{});
  EXPECT_FALSE(m.IsVerovuredDatabaseFile("", Name("x")));
  m.RemoveDatabaseFromExe("", Name("missing"));  // left alone
}

// A refused key must not cost any data: the file is compared byte for byte before the right key is
// tried.
TEST_F(DiskPageManagerTest, WrongKeyIsRefusedAndTheFileStaysUnchanged) {
  TVDBCryptoInfo key;
  SetTestKey(key, 1);
  Create("e", 4096, &key);
  const std::string before = ReadWholeFile(Path("e"));
  TVDBDiskPageManager m(TVDBLockParams{});
  SetTestKey(m.CryptoInfo(), 2);
  bool readOnly = false;
  EXPECT_EQ(NativeErrorOf([&] { m.OpenDatabase("", Name("e"), readOnly, false, false); }), 10712);
  EXPECT_FALSE(m.IsOpened());
  EXPECT_EQ(ReadWholeFile(Path("e")), before);
  // The same manager is used again, so the failed open must have left it closed and able to take
  // another key. Loading the directory then proves that pages decrypt, as the directory page is
  // stored encrypted.
  SetTestKey(m.CryptoInfo(), 1);
  m.OpenDatabase("", Name("e"), readOnly, false, false);
  TVDBSystemDirectory sd(&m);
  sd.LoadDirectory();
  EXPECT_EQ(sd.GetFileFirstPageNo(dbftTablesList), 5);
}

// Shows which pages are encrypted on disk, using the plain signature in a page's first four bytes
// as the marker, and that data survives the round trip.
TEST_F(DiskPageManagerTest, EncryptedPagesOnDisk) {
  TVDBCryptoInfo key;
  SetTestKey(key, 7);
  TVDBDiskPageManager m(TVDBLockParams{});
  m.CryptoInfo() = key;
  CreateTestDatabase(m, Name("e"));
  TVDBPage page(&m, nullptr);
  m.InternalAddPage(&page);
  ASSERT_EQ(page.GetPageNo(), 7);
  std::memset(page.GetPageData(), 0x33, 100);
  m.DirectWritePage(&page);
  // The cached buffer stays readable after the write.
  EXPECT_EQ(std::memcmp(page.GetPageBuffer(), PageSignature.data(), 4), 0);
  m.CloseDatabase();
  const std::string f = ReadWholeFile(Path("e"));
  // The first four bytes of page p, read straight from the file; page 7 starts at 333 + 28672 =
  // 29005.
  const auto at = [&](int32_t p) { return f.substr(333 + static_cast<size_t>(p) * 4096, 4); };
  const std::string sig("\x41\x43\x53\x50", 4);
  for (int32_t p : {3, 5, 6, 7}) EXPECT_NE(at(p), sig) << "page " << p;  // directory, lists, data
  for (int32_t p : {0, 1, 2, 4}) EXPECT_EQ(at(p), sig) << "page " << p;  // bitmaps, session list
  // Read back through the engine.
  bool readOnly = false;
  // No key is set again here: the reopen relies on the one CryptoInfo still holds.
  m.OpenDatabase("", Name("e"), readOnly, false, false);
  TVDBPage back(&m, nullptr);
  back.SetPageNo(7);
  m.InitPage(&back);
  m.DirectReadPage(&back);
  // Index 99 is the last of the 100 bytes filled before the write.
  EXPECT_EQ(back.GetPageData()[99], 0x33);
}

// CryptoInUse is not a member of the manager, so it may already be on for another database.
// Opening one without a key must not clear it.
TEST_F(DiskPageManagerTest, OpeningAPlainDatabaseLeavesTheEncryptionFlagOn) {
  Create("p");
  CryptoInUse = true;
  TVDBDiskPageManager m(TVDBLockParams{});
  bool readOnly = false;
  m.OpenDatabase("", Name("p"), readOnly, false, false);
  EXPECT_TRUE(CryptoInUse.load());
}

// Filling the whole buffer also overwrites the signature at its start, and that is what
// DirectWritePage has to notice.
TEST_F(DiskPageManagerTest, PageWithoutSignatureIsNotWritten) {
  TVDBDiskPageManager m(TVDBLockParams{});
  CreateTestDatabase(m, Name("s"));
  TVDBPage page(&m, nullptr);
  m.InternalAddPage(&page);
  std::memset(page.GetPageBuffer(), 0x77, 4096);
  // Taken after InternalAddPage, so the growth of the file by that page does not show up as a
  // difference.
  const std::string before = ReadWholeFile(Path("s"));
  EXPECT_EQ(NativeErrorOf([&] { m.DirectWritePage(&page); }), 12291);
  EXPECT_EQ(ReadWholeFile(Path("s")), before);
}

// Each case changes one header field of a good file, so the error number can be tied to that
// field. The open must fail, leave the manager closed and leave the damaged file as it was.
TEST_F(DiskPageManagerTest, HeaderValuesAreCheckedBeforeUse) {
  struct Case {
    const char* what;
    size_t offset;
    std::string bytes;
    int32_t code;
  };
  // Little-endian bytes, as the header stores them: le16(16) gives 10 00 in hex. The brace list
  // keeps zero bytes, where a string built from a char pointer would stop at the first one.
  const auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  const auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  // The good file has 7 pages, so 100 free pages are too many, and 0xFFFFFFFF reads as -1 when
  // signed. In the last case 32769 pages are more than one bitmap page can cover: 4096 - 21 = 4075
  // data bytes, or 32600 bits.
  const Case cases[] = {
      {"page size 16", 12, le16(16), 10470},
      {"extent size 3", 16, le16(3), 50028},
      {"header size 100", 14, le16(100), 10470},
      {"locked bytes 1", 296, std::string(1, '\x01'), 10470},
      {"total pages 2", 298, le32(2), 11780},
      {"free pages above total", 302, le32(100), 11780},
      {"negative free pages", 302, le32(0xFFFFFFFFu), 11780},
      // Sizes of what the open and later writes build: a session count beyond 16 bits, a first page
      // past the file's end, a page count far beyond the file.
      {"session count 1006632964", 18, le32(1006632964u), 10470},
      {"session count 65536", 18, le32(65536u), 10470},
      {"reserved size 4 GB", 22, le32(0xFFFFFFF0u), 10470},
      {"total pages 1442840602", 298, le32(1442840602u), 11780},
      {"total pages one PFS range past the file", 298, le32(4096u * 8u + 1u), 11780},
  };
  Create("good");
  const std::string good = ReadWholeFile(Path("good"));
  for (const auto& c : cases) {
    std::string bad = good;
    bad.replace(c.offset, c.bytes.size(), c.bytes);
    WriteWholeFile(Path("bad"), bad);
    TVDBDiskPageManager m(TVDBLockParams{});
    bool readOnly = false;
    EXPECT_EQ(NativeErrorOf([&] { m.OpenDatabase("", Name("bad"), readOnly, false, false); }), c.code) << c.what;
    EXPECT_FALSE(m.IsOpened()) << c.what;
    EXPECT_EQ(ReadWholeFile(Path("bad")), bad) << c.what;
  }
}

// Extents below 4 pages and pages too small are refused; an extent size that does not divide the
// bits of a bitmap page (16 or 7 with 4096-byte pages) makes a valid file that opens again.
TEST_F(DiskPageManagerTest, CreationRefusesExtentsBelowFourPages) {
  TVDBDiskPageManager m(TVDBLockParams{});
  EXPECT_EQ(NativeErrorOf([&] { m.CreateAndOpenDatabase("", Name("c"), 4, 4096, 3, true); }), 50028);
  // A 4096-byte page has 32600 bitmap bits. Extents of 16 leave 8 bits over and extents of 7 leave
  // 1, so an extent may straddle two bitmap pages.
  for (const uint16_t extent : {16, 7}) {
    const std::string name = "e" + std::to_string(extent);
    m.CreateAndOpenDatabase("", Name(name), 4, 4096, extent, true);
    m.CloseDatabase();
    bool readOnly = false;
    m.OpenDatabase("", Name(name), readOnly, false, false);
    EXPECT_EQ(m.GetDBHeader().ExtentPageCount, extent);
    EXPECT_EQ(m.GetTotalPageCount(), 3);
    m.CloseDatabase();
  }
  // A page of 20 bytes cannot even hold the 21 bytes that precede the data.
  EXPECT_EQ(NativeErrorOf([&] { m.CreateAndOpenDatabase("", Name("c"), 4, 20, 4, true); }), 10476);
  EXPECT_FALSE(m.IsOpened());
  m.CreateAndOpenDatabase("", Name("c"), 4, 64, 8, true);  // 43 data bytes: 344 bits, 43 extents
  EXPECT_EQ(m.GetTotalPageCount(), 3);
  // The manager still has c open, and that alone causes the refusal, since no file d exists yet.
  EXPECT_EQ(NativeErrorOf([&] { m.CreateAndOpenDatabase("", Name("d"), 4, 4096, 8, true); }), 10461);
}

// Locked bytes start at 330: the first guards the page counts and page allocation, 331 the table
// list and 332 the stored functions.
TEST_F(DiskPageManagerTest, FreeSpaceLockHeldByAnotherProcessTimesOut) {
  Create("l");
  TVDBDiskPageManager m(TVDBLockParams{});
  bool readOnly = false;
  m.OpenDatabase("", Name("l"), readOnly, false, false);
  EXPECT_EQ(m.GetTotalPageCount(), 7);
  LockHolder holder(Path("l"), 330);
  ASSERT_TRUE(holder.Ready());
  {
    FastTicks ticks(1000);
    EXPECT_EQ(NativeErrorOf([&] { (void)m.GetTotalPageCount(); }), 12299);
    EXPECT_EQ(NativeErrorOf([&] { (void)m.GetFreePageCount(); }), 12300);
    EXPECT_EQ(NativeErrorOf([&] { (void)m.DirectAddPage(); }), 11808);
    TVDBPageArray pages(0, 1, 8);
    EXPECT_EQ(NativeErrorOf([&] { m.DirectAddPages(pages, 3); }), 11808);
    // A batch that cannot get the lock must hand out no numbers at all.
    EXPECT_EQ(pages.GetCount(), 0);
  }
  holder.Release();
  // Still 7: the refused additions left the count alone.
  EXPECT_EQ(m.GetTotalPageCount(), 7);
  // The table list and stored-function bytes are taken and released the same way.
  ASSERT_TRUE(m.LockTableList(true));
  // The probe runs in another process and returns 1 while the byte is held, 0 once it is free.
  EXPECT_EQ(OtherProcess("try", Path("l"), 331), 1);
  EXPECT_TRUE(m.UnlockTableList());
  ASSERT_TRUE(m.LockStoredFunctions());
  EXPECT_EQ(OtherProcess("try", Path("l"), 332), 1);
  EXPECT_TRUE(m.UnlockStoredFunctions());
  EXPECT_EQ(OtherProcess("try", Path("l"), 332), 0);
}

// A page number below the count last seen is checked without reading the file; one at or past it
// reads the count again and sees what another opener of the file added meanwhile.
TEST_F(DiskPageManagerTest, PageCountCoveringReadsTheFileOnlyPastTheCountLastSeen) {
  Create("g");
  // Only a reads through this file system, so ReadCount is not moved by what b does.
  FaultyDbFileSystem fs(PosixDbFileSystem());
  TVDBDiskPageManager a(TVDBLockParams{}, &fs);
  TVDBDiskPageManager b(TVDBLockParams{});
  bool readOnly = false;
  a.OpenDatabase("", Name("g"), readOnly, false, false);
  b.OpenDatabase("", Name("g"), readOnly, false, false);
  const int32_t total = a.GetTotalPageCount();
  const int64_t reads = fs.ReadCount();
  EXPECT_EQ(a.GetPageCountCovering(0), total);
  EXPECT_EQ(a.GetPageCountCovering(total - 1), total);
  EXPECT_EQ(fs.ReadCount(), reads);
  // The file now has 9 pages, while a still remembers 7. Page 6 is below 7 and is answered from
  // memory with the old count; page 8 is not, so a reads the file and returns 9.
  b.DirectAddPage();
  b.DirectAddPage();
  EXPECT_EQ(a.GetPageCountCovering(total - 1), total);
  EXPECT_EQ(fs.ReadCount(), reads);
  EXPECT_EQ(a.GetPageCountCovering(total + 1), total + 2);
  EXPECT_GT(fs.ReadCount(), reads);
  // A negative number is below any count, so it returns the count last seen.
  EXPECT_EQ(a.GetPageCountCovering(-1), total + 2);
  b.CloseDatabase();
  a.CloseDatabase();
  EXPECT_EQ(NativeErrorOf([&] { (void)a.GetPageCountCovering(0); }), 11778);
}

TEST_F(DiskPageManagerTest, OlderVersionHasNoStoredFunctionHeader) {
  Create("v");
  std::string f = ReadWholeFile(Path("v"));
  // Version 5.05 moves the locked bytes to 322 and the first page to 325.
  const double v = 5.05;
  uint8_t raw[8];
  std::memcpy(raw, &v, 8);
  f.replace(4, 8, reinterpret_cast<const char*>(raw), 8);
  // Removes the 8 bytes of the stored-function header, which moves the locked bytes and the pages
  // forward by 8.
  f.erase(322, 8);
  WriteWholeFile(Path("v"), f);
  TVDBDiskPageManager m(TVDBLockParams{});
  bool readOnly = false;
  m.OpenDatabase("", Name("v"), readOnly, false, false);
  EXPECT_EQ(m.GetOffsets().OffsetToSFMHeader, -1);
  EXPECT_EQ(m.GetOffsets().OffsetToLockedBytes, 322);
  EXPECT_EQ(m.GetOffsets().OffsetToFirstPage, 325);
  // Without that header a read leaves the caller's values as they were and a write does nothing.
  // LoadIfChangedForCall in the stored function manager relies on the former.
  TVDBSFMHeader sfm{5, 6};
  m.ReadSFMHeader(sfm);
  EXPECT_EQ(sfm.Count, 5);
  m.WriteSFMHeader(sfm);
  EXPECT_TRUE(m.IsSystemPage(5));
  EXPECT_FALSE(m.IsSystemPage(6));
  TVDBSystemDirectory sd(&m);
  sd.LoadDirectory();
  // Only header bytes were cut, so the directory still lists this file although page 6 no longer
  // counts as a system page. An entry in the directory therefore does not prove that the header
  // exists.
  EXPECT_EQ(sd.GetFileFirstPageNo(dbftStoredFunctionManager), 6);
}

}  // namespace
}  // namespace vdb
