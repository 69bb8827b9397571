// The commit journal: commits of two table caches whose writes fail, are cut or whose syncs fail
// leave the file as it was before the commit; a dead process's journal is played back at the next
// open; torn and damaged journals are handled safely.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/disk/VDBDiskTestUtil.h"
#include "dbengine/storage/file/VDBCommitJournal.h"
#include "dbengine/storage/pages/VDBDatabaseFreeSpaceManager.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "platform/Bytes.h"
#include "platform/Text.h"

namespace vdb {
namespace {

using platform::FaultyDbFileSystem;
using platform::PosixDbFileSystem;

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Opens the file at path read-write and shared, as a commit's database file.
void OpenShared(TVDBDatabaseFile& f, const std::string& path) {
  TVDBAccessMode access = amReadWrite;
  TVDBShareMode share = smShared;
  f.OpenFile("", platform::Utf8ToUtf16(path), access, share, false);
}

// Gives the journal record whose header starts at r (count bytes after it) the CRC its writer gives
// it, under the journal's salt.
void MendRecordCRC(std::vector<uint8_t>& journal, uint8_t* r, int64_t count) {
  uint8_t salt[8];
  platform::PutLE64(salt, platform::GetLE64(journal.data() + 24));
  uint32_t crc = CipherSuiteCRC32(0, salt, 8);
  crc = CipherSuiteCRC32(crc, r, 12);
  crc = CipherSuiteCRC32(crc, r + TVDBCommitJournal::RecordHeaderSize, static_cast<size_t>(count));
  platform::PutLE32(r + 12, crc);
}

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

constexpr int32_t kSession = 1;
constexpr int32_t kReader = 2;

// A database file with two table caches over its page manager.
struct TwoTables {
  TwoTables(const TestFolder& dir, platform::DbFileSystem* fs, bool encrypted)
      : name(dir.Name("db")), path(dir.Path("db")), fileSystem(fs) {
    InitEngineMemoryManager();
    {
      TVDBDiskPageManager m(TVDBLockParams{}, fs);
      if (encrypted) SetTestKey(m.CryptoInfo(), 7);
      CreateTestDatabase(m, name, 1024, 8);
      m.CloseDatabase();
    }
    Open(encrypted);
  }
  ~TwoTables() {
    t1.reset();
    t2.reset();
    if (pm) pm->CloseDatabase();
    pm.reset();
    DoneEngineMemoryManager();
  }
  void Open(bool encrypted) {
    pm = std::make_unique<TVDBDiskPageManager>(TVDBLockParams{}, fileSystem);
    if (encrypted) SetTestKey(pm->CryptoInfo(), 7);
    bool readOnly = false;
    pm->OpenDatabase("", name, readOnly, false, false);
    t1 = std::make_unique<TVDBTableCache>(pm.get(), pm->GetCache());
    t1->SetTableID(40);
    t2 = std::make_unique<TVDBTableCache>(pm.get(), pm->GetCache());
    t2->SetTableID(41);
  }

  static void Fill(TVDBPage* page, uint8_t value) {
    std::memset(page->GetPageData(), value, static_cast<size_t>(page->GetPageDataSize()));
  }
  // New pages in a cache, filled with value.
  static std::vector<int32_t> AddPages(TVDBTableCache& c, int n, uint8_t value) {
    std::vector<int32_t> pages;
    for (int i = 0; i < n; ++i) {
      TVDBPage* p = c.AddPage(kSession, dbstNone, 0, false);
      Fill(p, value);
      pages.push_back(p->GetPageNo());
      c.PutPage(p);
    }
    return pages;
  }
  static void Rewrite(TVDBTableCache& c, int32_t pageNo, uint8_t value) {
    TVDBPage* p = c.GetPage(kSession, pageNo, dbstNone, 0, true, true, true);
    Fill(p, value);
    c.PutPage(p);
  }
  // The data byte of a page as this process reads it through a cache.
  static uint8_t Read(TVDBTableCache& c, int32_t pageNo) {
    TVDBPage* p = c.GetPage(kReader, pageNo, dbstNone, 0, true, false, false);
    const uint8_t* d = p->GetPageData();
    uint8_t v = d[0];
    for (int32_t i = 1; i < p->GetPageDataSize(); ++i)
      if (d[i] != v) v = 0xEE;  // mixed: a torn page
    c.PutPage(p);
    return v;
  }
  // Applies both caches as one commit; afterAbort runs between the playback and the caches'
  // cancel (which gives the added page numbers back).
  void Commit(bool flush, const std::function<void()>& afterAbort = {}) {
    TVDBCommitJournalScope scope(pm.get(), flush);
    try {
      scope.AddCache(t1.get());
      scope.AddCache(t2.get());
      t1->ApplyChanges(1, dbstNone, 0);
      t2->ApplyChanges(1, dbstNone, 0);
      scope.Commit();
    } catch (...) {
      try {
        scope.Abort();
      } catch (...) {
        // The commit's own error is the one reported.
      }
      if (afterAbort) afterAbort();
      t1->CancelChanges();
      t2->CancelChanges();
      throw;
    }
  }

  String name;
  std::string path;
  platform::DbFileSystem* fileSystem;
  std::unique_ptr<TVDBDiskPageManager> pm;
  std::unique_ptr<TVDBTableCache> t1, t2;
};

enum class Fault { Fail, Cut, Sync };

// The free-space state as stored: the pages the PFS bitmaps mark used and the header's counts.
struct UsedPages {
  std::vector<int32_t> used;
  int32_t total = 0;
  int32_t free = 0;
  bool operator==(const UsedPages&) const = default;
};
UsedPages ReadUsedPages(TVDBDiskPageManager& pm) {
  UsedPages u;
  u.total = pm.GetTotalPageCount();
  u.free = pm.GetFreePageCount();
  const int32_t bits = BitmapBitsPerPage(pm.GetPageDataSize());
  std::vector<uint8_t> data(static_cast<size_t>(pm.GetPageDataSize()));
  int32_t loaded = -1;
  for (int32_t p = 0; p < u.total; ++p) {
    const TVDBBitmapPosition at = GetPFSPosition(p, bits);
    if (at.PageNo != loaded) {
      pm.ReadPageData(data.data(), at.PageNo, true, pm.GetPageDataSize(), DiskPageHeaderSize);
      loaded = at.PageNo;
    }
    if (GetBitmapBit(data.data(), at.BitNo)) u.used.push_back(p);
  }
  return u;
}

// Whether two images of the database file hold the same bytes in every page but the bitmap pages
// (the free-space header before the first page and the file's length may differ).
bool SamePagesBesideFreeSpace(TVDBDiskPageManager& pm, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const int64_t first = pm.GetOffsets().OffsetToFirstPage;
  const int64_t size = static_cast<int64_t>(std::min(a.size(), b.size()));
  const int32_t pageSize = pm.GetPageSize();
  for (int32_t p = 0; first + int64_t{p + 1} * pageSize <= size; ++p) {
    if (pm.GetFreeSpaceManager()->IsBitmapPage(p)) continue;
    const int64_t at = first + int64_t{p} * pageSize;
    if (std::memcmp(a.data() + at, b.data() + at, static_cast<size_t>(pageSize)) != 0) return false;
  }
  return true;
}

// Every N until the commit gets through: a fault at the Nth write (or a failing sync) raises, every
// page is as before the commit and the numbers the unit took ahead are free again, this process
// reads the earlier commit's pages and the failed commit's pages as before, and so does a fresh open.
TEST(CommitJournal, FaultAtEveryWriteOfATwoCacheCommitLeavesTheFileAsBefore) {
  for (bool encrypted : {false, true}) {
    for (Fault fault : {Fault::Fail, Fault::Cut, Fault::Sync}) {
      bool committed = false;
      for (int64_t nth = 1; !committed; ++nth) {
        SCOPED_TRACE(std::to_string(encrypted) + " fault " + std::to_string(static_cast<int>(fault)) + " n " +
                     std::to_string(nth));
        ASSERT_LT(nth, 200);
        TestFolder dir;
        FaultyDbFileSystem fs(PosixDbFileSystem());
        TwoTables db(dir, &fs, encrypted);
        const auto a1 = TwoTables::AddPages(*db.t1, 3, 0xA1);
        const auto a2 = TwoTables::AddPages(*db.t2, 3, 0xA2);
        db.Commit(true);
        // The second commit rewrites two pages of each, adds one to each and removes one.
        TwoTables::Rewrite(*db.t1, a1[0], 0xB1);
        TwoTables::Rewrite(*db.t1, a1[2], 0xB1);
        TwoTables::Rewrite(*db.t2, a2[1], 0xB2);
        TwoTables::Rewrite(*db.t2, a2[2], 0xB2);
        const UsedPages unitStart = ReadUsedPages(*db.pm);
        const auto n1 = TwoTables::AddPages(*db.t1, 1, 0xC1);
        const auto n2 = TwoTables::AddPages(*db.t2, 1, 0xC2);
        db.t2->RemovePage(kSession, a2[0], dbstNone, 0);
        const std::vector<uint8_t> before = FileBytes(db.path);
        if (fault == Fault::Fail) fs.FailWriteAt = fs.WriteCount() + nth;
        if (fault == Fault::Cut) fs.CutWriteAt = fs.WriteCount() + nth;
        // With flush asked the journal is synced before the first write: a failing sync stops
        // the commit before it touches the file.
        if (fault == Fault::Sync) fs.FailSync = true;
        bool raised = false;
        std::vector<uint8_t> after;
        try {
          db.Commit(true, [&] { after = FileBytes(db.path); });
        } catch (const EVDBException&) {
          raised = true;
        }
        fs.FailWriteAt = fs.CutWriteAt = 0;
        fs.FailSync = false;
        if (!raised) {
          committed = true;
          EXPECT_EQ(TwoTables::Read(*db.t1, a1[0]), 0xB1);
          EXPECT_EQ(TwoTables::Read(*db.t2, a2[2]), 0xB2);
          EXPECT_EQ(TwoTables::Read(*db.t1, n1[0]), 0xC1);
          EXPECT_FALSE(FileExists(db.path + "-journal"));
          continue;
        }
        // A failing sync may keep the journal (its playback could not be synced); the next
        // commit or open plays it back again, which changes nothing.
        if (fault != Fault::Sync) {
          EXPECT_FALSE(FileExists(db.path + "-journal"));
        }
        // Played back: every page as before the commit; the numbers the unit took ahead given back
        // (so only the free-space map and its header may differ from before the commit).
        EXPECT_TRUE(SamePagesBesideFreeSpace(*db.pm, after, before));
        // While syncs fail, the free-space work that gives them back fails too: they stay used.
        if (fault != Fault::Sync) {
          EXPECT_TRUE(ReadUsedPages(*db.pm) == unitStart);
        }
        for (TVDBTableCache* c : {db.t1.get(), db.t2.get()}) {
          const auto& pages = c == db.t1.get() ? a1 : a2;
          const uint8_t value = c == db.t1.get() ? 0xA1 : 0xA2;
          for (int32_t p : pages) EXPECT_EQ(TwoTables::Read(*c, p), value) << p;
        }
        // A fresh open in this process (shared) reads the same.
        {
          TVDBDiskPageManager fresh(TVDBLockParams{}, nullptr);
          if (encrypted) SetTestKey(fresh.CryptoInfo(), 7);
          bool readOnly = false;
          fresh.OpenDatabase("", db.name, readOnly, false, false);
          TVDBTableCache c(&fresh, fresh.GetCache());
          for (int32_t p : a1) EXPECT_EQ(TwoTables::Read(c, p), 0xA1);
          for (int32_t p : a2) EXPECT_EQ(TwoTables::Read(c, p), 0xA2);
          fresh.CloseDatabase();
        }
        // The failed commit can be made again and gets through.
        TwoTables::Rewrite(*db.t1, a1[0], 0xD1);
        db.Commit(true);
        EXPECT_EQ(TwoTables::Read(*db.t1, a1[0]), 0xD1);
        if (fault == Fault::Sync) committed = true;
      }
    }
  }
}

// A commit that fails after its caches took page numbers ahead (in growing batches, each marked
// used at once) gives every number back: the bitmaps and the header are as before the unit began,
// in this process and after a reopen. Every N until the commit gets through.
TEST(CommitJournal, AFailedCommitGivesBackEveryPageNumberItTook) {
  for (Fault fault : {Fault::Fail, Fault::Cut}) {
    bool committed = false;
    for (int64_t nth = 1; !committed; ++nth) {
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(fault)) + " n " + std::to_string(nth));
      ASSERT_LT(nth, 200);
      TestFolder dir;
      FaultyDbFileSystem fs(PosixDbFileSystem());
      TwoTables db(dir, &fs, false);
      const auto a2 = TwoTables::AddPages(*db.t2, 3, 0xA2);
      db.Commit(true);
      const UsedPages before = ReadUsedPages(*db.pm);
      // Each cache takes batches of 1, 2 and 4 numbers for four pages: three taken and never used.
      const auto n1 = TwoTables::AddPages(*db.t1, 4, 0xC1);
      const auto n2 = TwoTables::AddPages(*db.t2, 4, 0xC2);
      db.t2->RemovePage(kSession, a2[0], dbstNone, 0);
      ASSERT_EQ(ReadUsedPages(*db.pm).used.size(), before.used.size() + 14);
      if (fault == Fault::Fail) fs.FailWriteAt = fs.WriteCount() + nth;
      if (fault == Fault::Cut) fs.CutWriteAt = fs.WriteCount() + nth;
      bool raised = false;
      try {
        db.Commit(true);
      } catch (const EVDBException&) {
        raised = true;
      }
      fs.FailWriteAt = fs.CutWriteAt = 0;
      if (!raised) {
        committed = true;
        // Only the pages the commit gave an owner stay used.
        UsedPages expected = before;
        std::erase(expected.used, a2[0]);
        for (int32_t p : n1) expected.used.push_back(p);
        for (int32_t p : n2) expected.used.push_back(p);
        std::sort(expected.used.begin(), expected.used.end());
        const UsedPages got = ReadUsedPages(*db.pm);
        EXPECT_EQ(got.used, expected.used);
        EXPECT_EQ(got.total - got.free, static_cast<int32_t>(got.used.size()));
        continue;
      }
      EXPECT_TRUE(ReadUsedPages(*db.pm) == before);
      db.t1.reset();
      db.t2.reset();
      db.pm->CloseDatabase();
      db.Open(false);
      EXPECT_TRUE(ReadUsedPages(*db.pm) == before);
      EXPECT_EQ(TwoTables::Read(*db.t2, a2[0]), 0xA2);
    }
  }
}

// A commit with flush writes every journal record before its first page and syncs the journal once:
// its syncs do not grow with the pages it rewrites, and the pages read back as written.
TEST(CommitJournal, SyncsOfACommitDoNotGrowWithItsPages) {
  std::vector<int64_t> syncs;
  for (int pages : {4, 64, 400}) {
    SCOPED_TRACE(pages);
    TestFolder dir;
    FaultyDbFileSystem fs(PosixDbFileSystem());
    TwoTables db(dir, &fs, false);
    const auto a1 = TwoTables::AddPages(*db.t1, pages, 0x51);
    const auto a2 = TwoTables::AddPages(*db.t2, 2, 0x52);
    db.Commit(true);
    for (int32_t p : a1) TwoTables::Rewrite(*db.t1, p, 0x61);
    TwoTables::Rewrite(*db.t2, a2[1], 0x62);
    const int64_t before = fs.SyncCount();
    db.Commit(true);
    syncs.push_back(fs.SyncCount() - before);
    EXPECT_FALSE(FileExists(db.path + "-journal"));
    db.pm->GetCache()->ClearAllSharedPages();
    for (int32_t p : a1) EXPECT_EQ(TwoTables::Read(*db.t1, p), 0x61) << p;
    EXPECT_EQ(TwoTables::Read(*db.t2, a2[0]), 0x52);
    EXPECT_EQ(TwoTables::Read(*db.t2, a2[1]), 0x62);
  }
  EXPECT_EQ(syncs[1], syncs[0]);
  EXPECT_EQ(syncs[2], syncs[0]);
  EXPECT_LE(syncs[0], 6);
}

// A process that dies inside a commit leaves a journal; the next open with no other process on the
// file plays it back, and the file is as before the commit.
TEST(CommitJournal, DeadProcessJournalIsPlayedBackAtTheNextOpen) {
  TestFolder dir;
  std::vector<uint8_t> before;
  std::vector<int32_t> pages;
  {
    TwoTables db(dir, nullptr, false);
    pages = TwoTables::AddPages(*db.t1, 4, 0x11);
    db.Commit(false);
    for (int32_t p : pages) TwoTables::Rewrite(*db.t1, p, 0x22);
    db.pm->GetCache()->ClearAllSharedPages();
    before = FileBytes(db.path);
    std::fflush(nullptr);
    const pid_t child = ForkWithoutEngineThreads();
    if (child == 0) {
      // Dies after the pages are written, before the journal goes.
      db.pm->BeginCommitJournal(true);
      db.t1->ApplyChanges(1, dbstNone, 0);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(FileExists(db.path + "-journal"));
    EXPECT_FALSE(FileBytes(db.path) == before);
    db.t1->CancelChanges();
    db.t1.reset();
    db.t2.reset();
    db.pm->CloseDatabase();
    db.pm.reset();
    // Reopened with no other process on the file.
    db.Open(false);
    EXPECT_FALSE(FileExists(db.path + "-journal"));
    EXPECT_TRUE(FileBytes(db.path) == before);
    for (int32_t p : pages) EXPECT_EQ(TwoTables::Read(*db.t1, p), 0x11);
  }
}

// A journal the next commit finds (its owner died while others had the file) is played back before
// that commit writes anything.
TEST(CommitJournal, NextCommitPlaysBackADeadJournal) {
  TestFolder dir;
  TwoTables db(dir, nullptr, false);
  const auto pages = TwoTables::AddPages(*db.t1, 2, 0x31);
  db.Commit(false);
  const std::vector<uint8_t> committed = FileBytes(db.path);
  // A journal of a commit that wrote 0x77 over the first page and died.
  {
    TVDBDatabaseFile f;
    TVDBAccessMode access = amReadWrite;
    TVDBShareMode share = smShared;
    f.OpenFile("", db.name, access, share, false);
    TVDBCommitJournal j(PosixDbFileSystem());
    j.Start(f, db.path + "-journal", true, db.pm->GetOffsets().OffsetToFirstPage, 1024);
    const int64_t pos = db.pm->GetPageOffset(pages[0]);
    j.BeforeWrite(pos, 1024);
    std::vector<uint8_t> junk(1024, 0x77);
    f.WriteBuffer(junk.data(), 1024, pos, 1, false);
    f.CloseFile();
  }  // the object goes without finishing: the journal stays
  ASSERT_TRUE(FileExists(db.path + "-journal"));
  TwoTables::Rewrite(*db.t1, pages[1], 0x32);
  db.Commit(false);
  EXPECT_FALSE(FileExists(db.path + "-journal"));
  EXPECT_EQ(TwoTables::Read(*db.t1, pages[0]), 0x31);
  EXPECT_EQ(TwoTables::Read(*db.t1, pages[1]), 0x32);
}

// ---- Hot journals: a journal whose writer died is played back by whoever reads next ---------------

// The file of db after a child process opened it on its own, rewrote pages in a commit with flush
// and died before the commit ended; the parent keeps db open. Answers the file as before the commit.
std::vector<uint8_t> DieInACommit(TwoTables& db, const std::vector<int32_t>& pages, uint8_t value) {
  db.pm->GetCache()->ClearAllSharedPages();
  const std::vector<uint8_t> before = FileBytes(db.path);
  std::fflush(nullptr);
  const pid_t child = ForkWithoutEngineThreads();
  if (child == 0) {
    TVDBDiskPageManager own(TVDBLockParams{}, nullptr);
    bool readOnly = false;
    own.OpenDatabase("", db.name, readOnly, false, false);
    TVDBTableCache c(&own, own.GetCache());
    c.SetTableID(40);
    for (int32_t p : pages) TwoTables::Rewrite(c, p, value);
    own.BeginCommitJournal(true);
    c.ApplyChanges(1, dbstNone, 0);
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(FileExists(db.path + "-journal"));
  EXPECT_FALSE(FileBytes(db.path) == before);
  return before;
}

// A database in dir ("db") with count pages of 0x11 committed, left with a dead writer's journal
// over them (0x22 written) and no process on it. before: the file as before the dead commit.
struct TornDatabase {
  TornDatabase(const TestFolder& dir, int count) {
    TwoTables db(dir, nullptr, false);
    pages = TwoTables::AddPages(*db.t1, count, 0x11);
    db.Commit(false);
    before = DieInACommit(db, pages, 0x22);
    db.t1.reset();
    db.t2.reset();
    // Closed without a free-space lock: a close would play the journal back.
    db.pm->GetDatabaseFile().CloseFile();
  }
  std::vector<uint8_t> before;
  std::vector<int32_t> pages;
};

TEST(HotJournal, ALiveReaderPlaysBackADeadWritersJournalBeforeItReads) {
  TestFolder dir;
  TwoTables db(dir, nullptr, false);
  const auto pages = TwoTables::AddPages(*db.t1, 3, 0x11);
  db.Commit(false);
  const std::vector<uint8_t> before = DieInACommit(db, pages, 0x22);
  // Any lock that reads database content comes first: here the free-space byte of a count.
  db.pm->GetTotalPageCount();
  EXPECT_FALSE(FileExists(db.path + "-journal"));
  EXPECT_TRUE(FileBytes(db.path) == before);
  for (int32_t p : pages) EXPECT_EQ(TwoTables::Read(*db.t1, p), 0x11);
}

TEST(HotJournal, ReadOnlyOpenerPlaysTheJournalBackOrRefusesWith30380) {
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable);
    TestFolder dir;
    const TornDatabase made(dir, 2);
    const std::vector<uint8_t>& before = made.before;
    const std::vector<int32_t>& pages = made.pages;
    const std::vector<uint8_t> torn = FileBytes(dir.Path("db"));
    FaultyDbFileSystem fs(PosixDbFileSystem());
    fs.RefuseReadWriteOpen = !writable;
    TVDBDiskPageManager m(TVDBLockParams{}, &fs);
    bool readOnly = true;
    if (writable) {
      m.OpenDatabase("", dir.Name("db"), readOnly, false, false);
      TVDBTableCache c(&m, m.GetCache());
      for (int32_t p : pages) EXPECT_EQ(TwoTables::Read(c, p), 0x11);
      EXPECT_TRUE(FileBytes(dir.Path("db")) == before);
      EXPECT_FALSE(FileExists(dir.Path("db") + "-journal"));
      m.CloseDatabase();
    } else {
      try {
        m.OpenDatabase("", dir.Name("db"), readOnly, false, false);
        ADD_FAILURE() << "a torn file was opened";
      } catch (const EVDBException& e) {
        EXPECT_EQ(e.NativeError, 30380);
        EXPECT_NE(platform::Utf16ToUtf8(e.Message()).find("db-journal"), std::string::npos);
      }
      EXPECT_TRUE(FileBytes(dir.Path("db")) == torn);
      EXPECT_TRUE(FileExists(dir.Path("db") + "-journal"));
    }
  }
}

// A journal is played only into the file and state it was made for.
TEST(HotJournal, AJournalOfAnotherFileIsNeverPlayed) {
  struct Case {
    const char* name;
    bool recreate;  // CreateAndOpenDatabase over the path: the journal is removed
  } cases[] = {{"created again", true}, {"replaced by another database", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    const TornDatabase torn(dir, 2);
    const std::string path = dir.Path("db");
    if (c.recreate) {
      TVDBDiskPageManager m(TVDBLockParams{}, nullptr);
      CreateTestDatabase(m, dir.Name("db"), 1024, 8);
      EXPECT_FALSE(FileExists(path + "-journal"));
      m.CloseDatabase();
    } else {
      // Another database moved over the path (a new inode).
      TVDBDiskPageManager m(TVDBLockParams{}, nullptr);
      CreateTestDatabase(m, dir.Name("other"), 1024, 8);
      m.CloseDatabase();
      ASSERT_EQ(std::rename(dir.Path("other").c_str(), path.c_str()), 0);
    }
    const std::vector<uint8_t> fresh = FileBytes(path);
    TVDBDiskPageManager m(TVDBLockParams{}, nullptr);
    bool readOnly = false;
    m.OpenDatabase("", dir.Name("db"), readOnly, false, false);
    m.GetTotalPageCount();
    m.CloseDatabase();
    EXPECT_FALSE(FileExists(path + "-journal"));
    EXPECT_TRUE(FileBytes(path) == fresh);
    // The journal that did not match is kept aside under a name of its own.
    bool movedAside = false;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path("")))
      movedAside = movedAside || e.path().filename().string().rfind("db-journal-unmatched-", 0) == 0;
    EXPECT_EQ(movedAside, !c.recreate);
  }
}

// A playback that fails keeps the journal, and no free-space or commit work goes ahead before it is
// played back; a playback cut short (as by a crash) is played again in full.
TEST(HotJournal, NothingIsWrittenBetweenAFailedPlaybackAndTheNextOne) {
  TestFolder dir;
  FaultyDbFileSystem fs(PosixDbFileSystem());
  TwoTables db(dir, &fs, false);
  const auto pages = TwoTables::AddPages(*db.t1, 4, 0x11);
  db.Commit(false);
  const std::vector<uint8_t> before = DieInACommit(db, pages, 0x22);
  // The playback's write fails (the dead commit's neighbouring pages are one record): the journal
  // stays.
  fs.FailWriteAt = fs.WriteCount() + 1;
  EXPECT_THROW(TwoTables::AddPages(*db.t2, 1, 0x33), EVDBException);
  EXPECT_TRUE(FileExists(db.path + "-journal"));
  fs.FailWriteAt = 0;
  // Free-space work now plays the journal back first.
  const auto added = TwoTables::AddPages(*db.t2, 1, 0x33);
  EXPECT_FALSE(FileExists(db.path + "-journal"));
  for (int32_t p : pages) {
    EXPECT_EQ(TwoTables::Read(*db.t1, p), 0x11);
    EXPECT_NE(p, added[0]);
  }
  db.Commit(true);
  EXPECT_EQ(TwoTables::Read(*db.t2, added[0]), 0x33);
  db.t1.reset();
  db.t2.reset();
  db.pm->CloseDatabase();
  db.Open(false);
  for (int32_t p : pages) EXPECT_EQ(TwoTables::Read(*db.t1, p), 0x11);
  EXPECT_EQ(TwoTables::Read(*db.t2, added[0]), 0x33);
  (void)before;
}

// A process killed at each write of a playback in turn: the next opener plays the journal back
// again, in full, and the file is as before the dead commit.
TEST(HotJournal, APlaybackCutShortByACrashIsPlayedAgainInFull) {
  bool survived = false;
  for (int64_t nth = 1; !survived; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_LT(nth, 50);
    TestFolder dir;
    const TornDatabase torn(dir, 5);
    const std::vector<uint8_t>& before = torn.before;
    const std::vector<int32_t>& pages = torn.pages;
    std::fflush(nullptr);
    const pid_t child = ForkWithoutEngineThreads();
    if (child == 0) {
      FaultyDbFileSystem fs(PosixDbFileSystem());
      fs.ExitAtWrite = nth;
      TVDBDiskPageManager m(TVDBLockParams{}, &fs);
      bool readOnly = false;
      try {
        m.OpenDatabase("", dir.Name("db"), readOnly, false, false);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(1);  // the playback got through
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2);
    survived = WEXITSTATUS(status) == 1;
    if (!survived) {
      EXPECT_TRUE(FileExists(dir.Path("db") + "-journal"));
    }
    TVDBDiskPageManager m(TVDBLockParams{}, nullptr);
    bool readOnly = false;
    m.OpenDatabase("", dir.Name("db"), readOnly, false, false);
    EXPECT_FALSE(FileExists(dir.Path("db") + "-journal"));
    TVDBTableCache c(&m, m.GetCache());
    for (int32_t p : pages) EXPECT_EQ(TwoTables::Read(c, p), 0x11);
    m.CloseDatabase();
    EXPECT_TRUE(FileBytes(dir.Path("db")) == before);
  }
}

// Every sync of a flushed commit fails in turn: a commit that raises has not taken effect, one that
// does not raise has (also when the sync of the emptied journal failed: the commit point had passed).
TEST(CommitJournal, ACommitReportedFailedIsAbsentAndOneReportedDoneIsPresent) {
  bool passedAll = false;
  for (int64_t nth = 1; !passedAll; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_LT(nth, 20);
    TestFolder dir;
    FaultyDbFileSystem fs(PosixDbFileSystem());
    std::vector<int32_t> pages;
    bool raised = false;
    {
      TwoTables db(dir, &fs, false);
      pages = TwoTables::AddPages(*db.t1, 2, 0x11);
      db.Commit(true);
      for (int32_t p : pages) TwoTables::Rewrite(*db.t1, p, 0x22);
      const int64_t syncs = fs.SyncCount();
      fs.FailSyncAt = syncs + nth;
      try {
        db.Commit(true);
      } catch (const EVDBException&) {
        raised = true;
      }
      passedAll = fs.SyncCount() < syncs + nth;
      fs.FailSyncAt = 0;
    }
    TVDBDiskPageManager m(TVDBLockParams{}, nullptr);
    bool readOnly = false;
    m.OpenDatabase("", dir.Name("db"), readOnly, false, false);
    TVDBTableCache c(&m, m.GetCache());
    for (int32_t p : pages) EXPECT_EQ(TwoTables::Read(c, p), raised ? 0x11 : 0x22);
    m.CloseDatabase();
  }
}

// ---- Journal contents -------------------------------------------------------------------------

// A plain file of 4 x 100 bytes, a journal of three ranges over it, then the file overwritten.
struct JournalCase {
  const char* name;
  std::function<void(std::vector<uint8_t>& journal)> damage;
  // Which of the three ranges come back (false: they keep the new bytes); whether the length does.
  bool restored[3];
  bool lengthRestored;
};

TEST(CommitJournal, TornAndDamagedJournalsAreHandledSafely) {
  constexpr int64_t kHeader = TVDBCommitJournal::HeaderSize;
  constexpr int64_t kRec = TVDBCommitJournal::RecordHeaderSize;
  // Records: [0,100) at 40, [150,250) at 156, [300,400) at 272; each 116 bytes.
  const JournalCase cases[] = {
      {"intact", [](std::vector<uint8_t>&) {}, {true, true, true}, true},
      {"torn in the last record", [](std::vector<uint8_t>& j) { j.resize(j.size() - 30); }, {true, true, false}, true},
      {"torn in a record header", [](std::vector<uint8_t>& j) { j.resize(kHeader + 116 + 7); }, {true, false, false}, true},
      {"second record's data damaged", [](std::vector<uint8_t>& j) { j[kHeader + 116 + kRec + 50] ^= 1; },
       {true, false, false}, true},
      {"second record's position damaged", [](std::vector<uint8_t>& j) { j[kHeader + 116 + 1] ^= 0x40; },
       {true, false, false}, true},
      {"huge count", [](std::vector<uint8_t>& j) { j[kHeader + 8 + 3] = 0x7F; }, {false, false, false}, true},
      {"range past the old length",
       [](std::vector<uint8_t>& j) {
         // A record that passes its CRC check but reaches past the old length is still refused:
         // made by rewriting the position and the CRC as the writer would.
         uint8_t* r = j.data() + kHeader + 232;
         platform::PutLE64(r, 350);
         MendRecordCRC(j, r, 100);
       },
       {true, true, false}, true},
      {"header damaged", [](std::vector<uint8_t>& j) { j[20] ^= 1; }, {false, false, false}, false},
      {"header torn", [](std::vector<uint8_t>& j) { j.resize(30); }, {false, false, false}, false},
      {"empty", [](std::vector<uint8_t>& j) { j.clear(); }, {false, false, false}, false},
  };
  for (const JournalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    const std::string path = dir.Path("f");
    const std::string jpath = path + "-journal";
    std::vector<uint8_t> old(400);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 7 + 1);
    WriteFileBytes(path, old);
    std::vector<uint8_t> now;
    {
      TVDBDatabaseFile f;
      OpenShared(f, path);
      TVDBCommitJournal j(PosixDbFileSystem());
      j.Start(f, jpath, false, 0, 0);
      std::vector<uint8_t> fresh(100, 0xCC);
      for (int64_t pos : {0, 150, 300}) {
        j.BeforeWrite(pos, 100);
        j.BeforeWrite(pos + 20, 10);  // already held: no second record
        f.WriteBuffer(fresh.data(), 100, pos, 1, false);
      }
      EXPECT_EQ(j.RecordCount(), 3);
      f.SetSize(500);  // grown by the commit
      f.CloseFile();
    }
    now = FileBytes(path);
    std::vector<uint8_t> journal = FileBytes(jpath);
    ASSERT_EQ(journal.size(), static_cast<size_t>(kHeader + 3 * 116));
    c.damage(journal);
    WriteFileBytes(jpath, journal);
    TVDBDatabaseFile f;
    OpenShared(f, path);
    TVDBCommitJournal::Recover(PosixDbFileSystem(), jpath, f);
    f.CloseFile();
    EXPECT_FALSE(FileExists(jpath));
    const std::vector<uint8_t> back = FileBytes(path);
    ASSERT_EQ(back.size(), c.lengthRestored ? 400u : 500u);
    const int64_t starts[3] = {0, 150, 300};
    for (int r = 0; r < 3; ++r) {
      const auto from = static_cast<size_t>(starts[r]);
      const std::vector<uint8_t> got(back.begin() + from, back.begin() + from + 100);
      const std::vector<uint8_t>& want = c.restored[r] ? old : now;
      EXPECT_TRUE(got == std::vector<uint8_t>(want.begin() + from, want.begin() + from + 100)) << "range " << r;
    }
    // Bytes no record held keep their new value.
    EXPECT_EQ(back[120], now[120]);
  }
}

// A journal whose records reach past the end of the file it lies beside names bytes of another file
// (a commit never cuts the file): it is moved aside unplayed, and the file neither changes nor grows,
// however long the journal says the file was.
TEST(CommitJournal, AJournalWithARecordPastTheFilesEndIsMovedAsideUnplayed) {
  constexpr int64_t kHeader = TVDBCommitJournal::HeaderSize;
  constexpr int64_t kRec = TVDBCommitJournal::RecordHeaderSize;
  constexpr int64_t kFar = 219060168707;
  for (const int64_t pos : {int64_t{450}, kFar}) {
    SCOPED_TRACE(pos);
    TestFolder dir;
    const std::string path = dir.Path("f");
    const std::string jpath = path + "-journal";
    WriteFileBytes(path, std::vector<uint8_t>(400, 0x5A));
    {
      TVDBDatabaseFile f;
      OpenShared(f, path);
      TVDBCommitJournal j(PosixDbFileSystem());
      j.Start(f, jpath, false, 0, 0);
      j.BeforeWrite(0, 100);
      j.BeforeWrite(200, 100);
      const std::vector<uint8_t> fresh(100, 0xCC);
      f.WriteBuffer(fresh.data(), 100, 0, 1, false);
      f.CloseFile();
    }
    const std::vector<uint8_t> now = FileBytes(path);
    // The second record moved to pos, the original length beyond it, header and record CRCs made as
    // the writer makes them.
    std::vector<uint8_t> journal = FileBytes(jpath);
    ASSERT_EQ(journal.size(), static_cast<size_t>(kHeader + 2 * (kRec + 100)));
    platform::PutLE64(journal.data() + 16, static_cast<uint64_t>(pos + 1000));
    platform::PutLE32(journal.data() + 88, CipherSuiteCRC32(0, journal.data(), 88));
    uint8_t* r = journal.data() + kHeader + kRec + 100;
    platform::PutLE64(r, static_cast<uint64_t>(pos));
    MendRecordCRC(journal, r, 100);
    WriteFileBytes(jpath, journal);

    TVDBDatabaseFile f;
    OpenShared(f, path);
    EXPECT_EQ(TVDBCommitJournal::Recover(PosixDbFileSystem(), jpath, f), TVDBJournalRecovery::Unmatched);
    f.CloseFile();
    EXPECT_TRUE(FileBytes(path) == now);
    EXPECT_FALSE(FileExists(jpath));
    bool movedAside = false;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path("")))
      movedAside = movedAside || e.path().filename().string().rfind("f-journal-unmatched-", 0) == 0;
    EXPECT_TRUE(movedAside);
  }
}

}  // namespace
}  // namespace vdb
