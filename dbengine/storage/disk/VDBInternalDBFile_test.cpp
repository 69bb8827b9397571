/*
 * Checks the chained internal files by comparing what the engine writes with the raw bytes of the
 * database file, a second file object, Python's zlib or the view of another process. The tests
 * compute offsets from one layout: page p starts at file byte 333 + p * 4096, its 21-byte header
 * leaves 4075 bytes, and the first page spends 10 of these on the internal-file header, leaving
 * 4065 for content. A file object has to be created, or opened and then read, before it is
 * written, emptied or deleted. The database is closed before its bytes are read or replaced
 * outside the engine.
 */
#include "dbengine/storage/disk/VDBInternalDBFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/disk/VDBDiskTestUtil.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "platform/Bytes.h"

namespace vdb {
namespace {

// Googletest builds a new fixture object for each test, so each starts from its own newly created
// database. dir is declared before m, so the folder outlives the page manager.
class InternalFileTest : public ::testing::Test {
 protected:
  void SetUp() override { layout = CreateTestDatabase(m, dir.Name("i")); }
  std::string Path() const { return dir.Path("i"); }
  // The file bytes of page p, with the database closed.
  std::string PageBytes(int32_t p) {
    // File objects of the calling test stay usable across the reopening, because they keep their
    // page numbers and size.
    m.CloseDatabase();
    const std::string f = ReadWholeFile(Path());
    bool readOnly = false;
    m.OpenDatabase("", dir.Name("i"), readOnly, true, false);
    // Page 2, for example, starts at 333 + 8192 = 8525.
    return f.substr(333 + static_cast<size_t>(p) * 4096, 4096);
  }
  static std::string Text(size_t n) {
    // The text repeats itself and so compresses well, yet neighbouring ranges differ, so a piece
    // stored at the wrong offset shows up. The last unit may run past n, hence the cut.
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "track " + std::to_string(i % 97) + "; ";
    return s.substr(0, n);
  }
  TestFolder dir;
  TVDBDiskPageManager m{TVDBLockParams{}};
  TestDatabaseLayout layout;
};

TEST_F(InternalFileTest, LargeContentIsStoredAsZlibAfterItsSize) {
  const std::string content = Text(2000);
  // Both conditions for compression are met: the file is marked compressible and 2000 bytes exceed
  // the threshold of 1433.
  TVDBInternalDBFile f(&m, PageTypeIDFileSystemDirectory, -1, false, true, nullptr);
  f.CreateFile(0, -1, dbstNone, 0);
  f.GetDataStream()->WriteBuffer(content.data(), static_cast<int32_t>(content.size()));
  f.WriteFile(-1, dbstNone, 0);
  EXPECT_EQ(f.GetCompressionAlgorithm(), 1);
  EXPECT_EQ(f.GetCompressionMode(), 1);
  const int32_t start = f.GetStartPageNo();
  const std::string page = PageBytes(start);
  // From d on: signature at 0, stored size at 4, algorithm at 8, mode at 9. The content follows at
  // 10, which is page byte 21 + 10 = 31.
  const auto* d = reinterpret_cast<const uint8_t*>(page.data()) + 21;
  EXPECT_EQ(page.substr(21, 4), std::string("\x41\x43\x53\x46", 4));
  const uint32_t stored = platform::GetLE32(d + 4);
  EXPECT_EQ(d[8], 1);
  EXPECT_EQ(d[9], 1);
  // The bytes are cut from the first page alone, which has room for 4096 - 31 = 4065 of them.
  ASSERT_LT(stored, 4000u);
  // Python's zlib reads the stored bytes after their 4-byte size.
  WriteWholeFile(dir.Path("z"), page.substr(31, stored));
  // A failed decompression or size assertion ends Python with a non-zero status, which the check
  // on std::system catches.
  const std::string cmd = "python3 -c \"import sys,zlib,struct; d=open(sys.argv[1],'rb').read(); "
                          "u=zlib.decompress(d[4:]); assert struct.unpack('<I',d[:4])[0]==len(u); "
                          "open(sys.argv[2],'wb').write(u)\" '" +
                          dir.Path("z") + "' '" + dir.Path("u") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ReadWholeFile(dir.Path("u")), content);
  // And the engine reads it back.
  TVDBInternalDBFile back(&m, PageTypeIDFileSystemDirectory, -1, false, true, nullptr);
  back.OpenFile(start);
  back.ReadFile(-1, dbstNone, 0);
  ASSERT_EQ(back.GetDataStream()->GetSize(), 2000);
  EXPECT_EQ(std::string(back.GetDataStream()->GetBuffer(), 2000), content);
}

TEST_F(InternalFileTest, SmallContentAndChainsOfSeveralPages) {
  // 4065 bytes plus the 10-byte header fill one page exactly; 4066 need a second page.
  for (const size_t n : {size_t(0), size_t(1000), size_t(4065), size_t(4066), size_t(9000)}) {
    const std::string content = Text(n);
    TVDBInternalDBFile f(&m, PageTypeIDTableList, -1, false, false, nullptr);
    f.CreateFile(0, -1, dbstNone, 0);
    f.GetDataStream()->WriteBuffer(content.data(), static_cast<int32_t>(n));
    f.WriteFile(-1, dbstNone, 0);
    EXPECT_EQ(f.GetCompressionAlgorithm(), 0) << n;
    // Rounds up to whole pages: 4065 gives 8149 / 4075 = 1, 4066 gives 8150 / 4075 = 2, and 9000
    // gives 3. Empty content still takes one page for the header.
    EXPECT_EQ(f.GetPages().GetCount(), static_cast<int32_t>((n + 10 + 4074) / 4075)) << n;
    TVDBInternalDBFile back(&m, PageTypeIDTableList, -1, false, false, nullptr);
    back.OpenFile(f.GetStartPageNo());
    back.ReadFile(-1, dbstNone, 0);
    EXPECT_EQ(back.GetSize(), n);
    EXPECT_EQ(std::string(back.GetDataStream()->GetBuffer(), n), content) << n;
    // Emptying keeps the first page of the chain; it is DeleteFile that gives this one back.
    back.EmptyFile(-1, dbstNone, 0);
    EXPECT_EQ(back.GetPages().GetCount(), 1);
    back.DeleteFile(-1, dbstNone, 0);
  }
  // Everything given back: the database ends after its seven pages again.
  EXPECT_EQ(m.GetTotalPageCount(), 7);
}

// Rewrites through the cache, also of unchanged content: what the store holds after the session
// applies, read back after reopening, is the last content written; a savepoint rolled back after such
// writes gives back what was there before it.
TEST_F(InternalFileTest, RewritesThroughTheCacheKeepTheLastContent) {
  const int32_t session = 0;
  auto write = [&](TVDBInternalDBFile& f, const std::string& content) {
    // Without the cut to zero, the tail of longer earlier content would stay behind the new one,
    // as when d follows c.
    f.GetDataStream()->SetSize(0);
    f.GetDataStream()->WriteBuffer(content.data(), static_cast<int32_t>(content.size()));
    f.WriteFile(session, dbstTableMostUpdatedData, 1);
  };
  // ReadFile refills the data stream from the pages, so the comparison does not see what write
  // left in the stream.
  auto read = [&](TVDBInternalDBFile& f, int32_t sessionID) {
    f.ReadFile(sessionID, dbstTableMostUpdatedData, 1);
    return std::string(f.GetDataStream()->GetBuffer(), static_cast<size_t>(f.GetDataStream()->GetSize()));
  };
  // Two pages; b differs from a on the second, c from b on both, d from c in its size only (the
  // first page's header) and its last byte.
  const std::string a = Text(6000);
  // The first page ends with content byte 4064, so bytes 5000 and 5999 lie on the second page and
  // byte 10 on the first.
  std::string b = a;
  b[5000] = '#';
  std::string c = b;
  c[10] = '#';
  c[5999] = '#';
  const std::string d = c.substr(0, 5999);

  int32_t start;
  {
    TVDBTableCache cache(&m, m.GetCache());
    cache.SetTableID(40);
    // Declared after the cache it points to, so it is destroyed first.
    TVDBInternalDBFile f(&m, PageTypeIDFileSystemDirectory, -1, false, false, &cache);
    f.CreateFile(0, session, dbstTableMostUpdatedData, 1);
    write(f, a);
    ASSERT_EQ(f.GetPages().GetCount(), 2);
    cache.ApplyChanges(1, dbstNone, 0);

    write(f, b);
    write(f, b);
    cache.BeginSavepoint();
    // An unchanged write inside the savepoint must not hide the following write of c from the
    // rollback, which has to land on b.
    write(f, b);
    write(f, c);
    EXPECT_EQ(read(f, session), c);
    cache.RollbackToSavepoint();
    EXPECT_EQ(read(f, session), b);

    cache.BeginSavepoint();
    write(f, b);
    cache.EndSavepoint();
    write(f, c);
    write(f, c);
    // Headers alike, the pieces not.
    cache.BeginSavepoint();
    write(f, b);
    // The pages hold c again, although b was the last content handed to WriteFile. The next write
    // of b must therefore reach the pages; skipping it as unchanged would leave c.
    cache.RollbackToSavepoint();
    write(f, b);
    EXPECT_EQ(read(f, session), b);
    write(f, c);
    cache.BeginSavepoint();
    write(f, d);
    // The rollback has to restore the size in the first page's header too: 5999 goes back to 6000,
    // or the read would lose the last byte.
    cache.RollbackToSavepoint();
    EXPECT_EQ(read(f, session), c);
    // The same content as last written, but the pages hold c again: they are written.
    write(f, d);
    write(f, d);
    EXPECT_EQ(read(f, session), d);
    cache.ApplyChanges(1, dbstNone, 0);
    start = f.GetStartPageNo();
  }
  m.CloseDatabase();
  bool readOnly = false;
  m.OpenDatabase("", dir.Name("i"), readOnly, true, false);
  TVDBInternalDBFile back(&m, PageTypeIDFileSystemDirectory, -1, false, false, nullptr);
  back.OpenFile(start);
  EXPECT_EQ(read(back, -1), d);
}

TEST_F(InternalFileTest, StateErrors) {
  TVDBInternalDBFile f(&m, PageTypeIDTableList, -1, false, false, nullptr);
  EXPECT_EQ(NativeErrorOf([&] { f.ReadFile(-1, dbstNone, 0); }), 11849);
  EXPECT_EQ(NativeErrorOf([&] { f.OpenFile(2); }), 10698);
  // OpenFile takes in the start page alone. The chain and size are unknown until ReadFile, so the
  // operations that need them refuse.
  f.OpenFile(layout.TableList);
  EXPECT_EQ(NativeErrorOf([&] { f.WriteFile(-1, dbstNone, 0); }), 11850);
  EXPECT_EQ(NativeErrorOf([&] { f.EmptyFile(-1, dbstNone, 0); }), 11852);
  EXPECT_EQ(NativeErrorOf([&] { f.DeleteFile(-1, dbstNone, 0); }), 11835);
  TVDBInternalDBFile direct(&m, PageTypeIDActiveSessionList, -1, true, false, nullptr);
  direct.OpenFile(layout.SessionList);
  uint8_t b[1];
  EXPECT_EQ(NativeErrorOf([&] { direct.DirectReadBuffer(b, 1, 0, true); }), 11853);
  direct.ReadFile(-1, dbstNone, 0);
  EXPECT_EQ(NativeErrorOf([&] { direct.WriteFile(-1, dbstNone, 0); }), 11851);
}

TEST_F(InternalFileTest, DamagedFilesRaise) {
  TVDBInternalDBFile f(&m, PageTypeIDTableList, -1, false, false, nullptr);
  f.CreateFile(0, -1, dbstNone, 0);
  const std::string content = Text(9000);  // three pages
  f.GetDataStream()->WriteBuffer(content.data(), 9000);
  f.WriteFile(-1, dbstNone, 0);
  // Noted while the chain is intact, so that each case can aim at one field: the next page at
  // offset 4, the signature at 21, the stored size at 25.
  const int32_t p0 = f.GetPages().GetItem(0), p1 = f.GetPages().GetItem(1), p2 = f.GetPages().GetItem(2);
  struct Case {
    const char* what;
    int32_t page;
    size_t offset;
    uint32_t value;
    int32_t code;
  };
  // The value 0xFFFFFFFF is -1, the end of a chain: after p0 and p1 there is room for 8140 content
  // bytes, fewer than the 9000 in the header.
  const Case cases[] = {
      {"no internal-file signature", p0, 21, 0x58585858u, 11847},
      {"a cycle back to the start", p2, 4, static_cast<uint32_t>(p0), 10698},
      {"a page linked to itself", p1, 4, static_cast<uint32_t>(p1), 10698},
      {"a chain ending early", p1, 4, 0xFFFFFFFFu, 10698},
      {"a chain leaving the database", p1, 4, 100000u, 10698},
      {"a size beyond the database", p0, 25, 0x7FFFFFF0u, 10698},
  };
  m.CloseDatabase();
  const std::string good = ReadWholeFile(Path());
  for (const auto& c : cases) {
    // Each case damages a fresh copy of the good file, so the damages do not add up.
    std::string bad = good;
    uint8_t v[4];
    platform::PutLE32(v, c.value);
    bad.replace(333 + static_cast<size_t>(c.page) * 4096 + c.offset, 4, reinterpret_cast<const char*>(v), 4);
    WriteWholeFile(Path(), bad);
    bool readOnly = false;
    m.OpenDatabase("", dir.Name("i"), readOnly, true, false);
    TVDBInternalDBFile back(&m, PageTypeIDTableList, -1, false, false, nullptr);
    back.OpenFile(p0);
    EXPECT_EQ(NativeErrorOf([&] { back.ReadFile(-1, dbstNone, 0); }), c.code) << c.what;
    m.CloseDatabase();
  }
}

TEST_F(InternalFileTest, DirectAccessByRanges) {
  // 8200 content bytes: page 0 holds 0..4064, page 1 4065..8139, page 2 the rest.
  TVDBInternalDBFile f(&m, PageTypeIDTableLocks, 5, true, false, nullptr);
  f.CreateFile(8200, -1, dbstNone, 0);
  ASSERT_EQ(f.GetPages().GetCount(), 3);
  const std::string a = Text(8200);
  f.DirectWriteBuffer(a.data(), 8200, 0, true);
  std::string back(8200, '\0');
  f.DirectReadBuffer(back.data(), 8200, 0, true);
  EXPECT_EQ(back, a);
  // A range that ends exactly at a page end, and one spanning a page boundary.
  std::string piece(10, '\0');
  // Bytes 4055 to 4064, the last ten of the first page.
  f.DirectReadBuffer(piece.data(), 10, 4055, true);
  EXPECT_EQ(piece, a.substr(4055, 10));
  f.DirectReadBuffer(piece.data(), 10, 4060, true);
  EXPECT_EQ(piece, a.substr(4060, 10));
  // The range would end at 8205. The third page has room for that, but the content stops at 8200,
  // so the size check raises.
  EXPECT_EQ(NativeErrorOf([&] { f.DirectReadBuffer(piece.data(), 10, 8195, true); }), 10649);
  EXPECT_EQ(NativeErrorOf([&] { f.DirectWriteBuffer(piece.data(), 10, 8195, true); }), 10653);
  // 20000 lies beyond the three pages of the chain and gives the same code as a negative position.
  EXPECT_EQ(NativeErrorOf([&] { f.DirectReadBuffer(piece.data(), 1, 20000, true); }), 10647);
  EXPECT_EQ(NativeErrorOf([&] { f.DirectReadBuffer(piece.data(), 1, -1, true); }), 10647);
  // A file that fills its last page exactly: a range ending with that page is inside the file.
  TVDBInternalDBFile full(&m, PageTypeIDTableLocks, 5, true, false, nullptr);
  // 4065 + 4075 = 8140 bytes fill two pages to the last byte.
  full.CreateFile(8140, -1, dbstNone, 0);
  ASSERT_EQ(full.GetPages().GetCount(), 2);
  full.DirectWriteBuffer(a.data(), 10, 8130, true);
  full.DirectReadBuffer(piece.data(), 10, 8130, true);
  EXPECT_EQ(piece, a.substr(0, 10));
  EXPECT_FALSE(full.IsRegionLocked(8130, 10));
  // The page headers stay as written: type, owner and chain.
  const std::string page = PageBytes(f.GetPages().GetItem(1));
  const auto* h = reinterpret_cast<const uint8_t*>(page.data());
  EXPECT_EQ(platform::GetLE16(h + 16), PageTypeIDTableLocks);
  EXPECT_EQ(static_cast<int32_t>(platform::GetLE32(h + 8)), 5);
  // Later pages carry no internal-file header, so content byte 4065 comes right after the 21
  // header bytes.
  EXPECT_EQ(page.substr(21, 10), a.substr(4065, 10));
}

TEST_F(InternalFileTest, ByteLocksSeenByAnotherProcess) {
  TVDBInternalDBFile f(&m, PageTypeIDActiveSessionList, -1, true, false, nullptr);
  f.OpenFile(layout.SessionList);
  f.ReadFile(-1, dbstNone, 0);
  m.CloseDatabase();
  bool readOnly = false;
  m.OpenDatabase("", dir.Name("i"), readOnly, false, false);  // shared: locks are real
  const int64_t page = 333 + static_cast<int64_t>(layout.SessionList) * 4096;
  ASSERT_TRUE(f.LockByte(3));
  // Content byte 3 sits behind both headers; the byte before it must stay free, which shows that
  // exactly one byte is locked.
  EXPECT_EQ(OtherProcess("probe", Path(), page + 21 + 10 + 3), 1);
  EXPECT_EQ(OtherProcess("probe", Path(), page + 21 + 10 + 2), 0);
  EXPECT_TRUE(f.IsByteLocked(3));
  EXPECT_TRUE(f.IsRegionLocked(0, 16));
  // Bytes 4 to 15 start just behind the locked one.
  EXPECT_FALSE(f.IsRegionLocked(4, 12));
  EXPECT_TRUE(f.UnlockByte(3));
  EXPECT_EQ(OtherProcess("probe", Path(), page + 21 + 10 + 3), 0);
  // The content is 16 bytes long, so 15 is the last byte that can be locked.
  EXPECT_EQ(NativeErrorOf([&] { f.LockByte(16); }), 10655);
  EXPECT_EQ(NativeErrorOf([&] { f.IsRegionLocked(0, 0); }), 10729);
  // The file lock on the first byte gives up after the lock time-out.
  LockHolder holder(Path(), page);
  ASSERT_TRUE(holder.Ready());
  {
    FastTicks ticks(2000);
    EXPECT_FALSE(f.LockFile(true));
  }
  holder.Release();
  EXPECT_TRUE(f.LockFile(true));
  EXPECT_TRUE(f.UnlockFile(true));
}

TEST_F(InternalFileTest, SystemDirectory) {
  TVDBSystemDirectory sd(&m);
  sd.LoadDirectory();
  ASSERT_EQ(sd.GetFileList().size(), 3u);
  EXPECT_EQ(sd.GetFileList()[0].FileID, dbftActiveSessionsList);
  EXPECT_EQ(sd.GetFileList()[1].FileID, dbftTablesList);
  EXPECT_EQ(sd.GetFileList()[2].FileID, dbftStoredFunctionManager);
  EXPECT_EQ(sd.GetFileFirstPageNo(dbftActiveSessionsList), 4);
  EXPECT_EQ(sd.GetFileFirstPageNo(dbftTablesList), 5);
  EXPECT_EQ(sd.GetFileFirstPageNo(dbftUnknown), -1);
  // A directory of one entry is refused.
  sd.GetHandle().GetDataStream()->SetSize(5);
  sd.GetHandle().WriteFile(-1, dbstNone, 0);
  TVDBSystemDirectory one(&m);
  EXPECT_EQ(NativeErrorOf([&] { one.LoadDirectory(); }), 10633);
  // A second directory cannot start at page 3.
  TVDBSystemDirectory other(&m);
  // Page 3 is taken by the existing directory, so the new file's chain starts elsewhere.
  EXPECT_EQ(NativeErrorOf([&] { other.CreateDirectory(); }), 30392);
}

}  // namespace
}  // namespace vdb
