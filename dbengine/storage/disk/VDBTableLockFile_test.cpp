#include "dbengine/storage/disk/VDBTableLockFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/disk/VDBDiskTestUtil.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/locking/VDBTableLockManager.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "platform/Bytes.h"
#include "platform/DbFile.h"

namespace vdb {
namespace {

using platform::DbFile;
using platform::DbFileAccess;
using platform::DbFileShare;

using Bytes = std::vector<uint8_t>;

constexpr int64_t kFileLockOffset = 0;
constexpr int64_t kContentOffset = 16;

// One opener of the lock file, as a process has it.
struct Opener {
  Opener(const std::string& path, DbFileAccess access, uint32_t maxWait = 100000) {
    EXPECT_EQ(platform::PosixDbFileSystem().Open(path, access, DbFileShare::Shared, false, file), 0);
    content = std::make_unique<TVDBDbFileLockContent>(*file, kFileLockOffset, kContentOffset);
    content->LoadContentSize();
    lockFile = std::make_unique<TVDBTableLockFile>(content.get(), maxWait);
  }
  std::unique_ptr<DbFile> file;
  std::unique_ptr<TVDBDbFileLockContent> content;
  std::unique_ptr<TVDBTableLockFile> lockFile;
};

// Creates the file with a lock file for m sessions.
void CreateLockFile(const std::string& path, uint32_t m) {
  std::unique_ptr<DbFile> file;
  ASSERT_EQ(platform::PosixDbFileSystem().Open(path, DbFileAccess::ReadWrite, DbFileShare::Shared, true, file), 0);
  TVDBDbFileLockContent content(*file, kFileLockOffset, kContentOffset);
  TVDBTableLockFile lockFile(&content, 1000);
  lockFile.CreateFile(m);
}

TVDBSessionLockInfo Request(int32_t session, TVDBLockType type, uint32_t waitedMs = 0) {
  TVDBSessionLockInfo info;
  info.SessionID = session;
  info.WaitLockType = type;
  info.WaitTime = GetCurrentTickCount() - waitedMs;
  return info;
}

bool Lock(TVDBTableLockFile& f, TVDBSessionLockInfo info) { return f.LockTable(&info); }
bool Unlock(TVDBTableLockFile& f, int32_t session, TVDBLockType type) {
  TVDBSessionLockInfo info = Request(session, type);
  return f.UnlockTable(&info);
}

Bytes ContentBytes(const std::string& path, int32_t offset, int32_t count) {
  const std::string all = ReadWholeFile(path);
  return Bytes(all.begin() + kContentOffset + offset, all.begin() + kContentOffset + offset + count);
}

struct LockFileTest : ::testing::Test {
  TestFolder folder;
  std::string path = folder.Path("table.lck");
};

TEST_F(LockFileTest, LayoutForEightSessions) {
  CreateLockFile(path, 8);
  Opener o(path, DbFileAccess::ReadWrite);
  o.lockFile->OpenFile();
  TVDBTableLockFile& f = *o.lockFile;
  EXPECT_EQ(f.GetMaxSessionCount(), 8u);
  EXPECT_EQ(o.content->GetContentSize(), 94);
  EXPECT_EQ(f.ISByte(3), 17);
  EXPECT_EQ(f.SByte(3), 25);
  EXPECT_EQ(f.UByte(3), 33);
  EXPECT_EQ(f.UWaitLevelByte(3), 41);
  EXPECT_EQ(f.RecordIDOffset(3), 64);  // bytes 64 to 69
  // Two openers enter the header's range; a U grant stores its record id.
  ASSERT_TRUE(Lock(f, Request(5, ltIS)));
  ASSERT_TRUE(Lock(f, Request(3, ltIS)));
  TVDBSessionLockInfo u = Request(3, ltU);
  u.LockedRecordID = {0x01020304, 0x0506};
  ASSERT_TRUE(Lock(f, u));
  // A new file is all zeros: its range is 0..0 until widened.
  EXPECT_EQ(ContentBytes(path, 3, 11), (Bytes{0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ContentBytes(path, 64, 6), (Bytes{0x04, 0x03, 0x02, 0x01, 0x06, 0x05}));
  // The exclusive user resets the range to itself and every record id to none.
  for (int32_t s : {5, 3}) ASSERT_TRUE(Unlock(f, s, s == 3 ? ltU : ltIS));
  TVDBSessionLockInfo x = Request(3, ltX);
  x.NumLocksIS = 1;
  ASSERT_TRUE(Lock(f, x));
  EXPECT_EQ(ContentBytes(path, 3, 11), (Bytes{3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ContentBytes(path, 46, 48), (Bytes(48, 0xFF)));
}

TEST_F(LockFileTest, SessionCountErrors) {
  std::unique_ptr<DbFile> file;
  ASSERT_EQ(platform::PosixDbFileSystem().Open(path, DbFileAccess::ReadWrite, DbFileShare::Shared, true, file), 0);
  TVDBDbFileLockContent content(*file, kFileLockOffset, kContentOffset);
  TVDBTableLockFile f(&content, 100);
  EXPECT_EQ(NativeErrorOf([&] { f.CreateFile(0); }), 11889);
  for (int64_t size : {0, 13, 14, 23, 25, 95}) {
    SCOPED_TRACE(size);
    content.SetContentSize(size);
    EXPECT_EQ(NativeErrorOf([&] { f.OpenFile(); }), 11890);
  }
  content.SetContentSize(24);
  EXPECT_EQ(NativeErrorOf([&] { f.OpenFile(); }), 0);
  EXPECT_EQ(f.GetMaxSessionCount(), 1u);
}

// The content of another, whose reads and writes count from FailAt's call on; the one numbered n
// raises (an I/O error of the lock file), none for 0.
class FailingContent : public TVDBLockFileContent {
 public:
  explicit FailingContent(TVDBLockFileContent& base) : FBase(base) {}
  void FailAt(int64_t n) {
    FFailAt = n;
    FAccesses = 0;
  }
  bool ReadOnly() const override { return FBase.ReadOnly(); }
  int64_t GetContentSize() override { return FBase.GetContentSize(); }
  void SetContentSize(int64_t size) override { FBase.SetContentSize(size); }
  void ReadContent(void* buffer, int32_t count, int32_t position) override {
    Access();
    FBase.ReadContent(buffer, count, position);
  }
  void WriteContent(const void* buffer, int32_t count, int32_t position) override {
    Access();
    FBase.WriteContent(buffer, count, position);
  }
  bool LockFile(bool exclusive) override { return FBase.LockFile(exclusive); }
  void UnlockFile() override { FBase.UnlockFile(); }
  bool LockByte(int32_t byteNo, bool exclusive) override { return FBase.LockByte(byteNo, exclusive); }
  bool UnlockByte(int32_t byteNo) override { return FBase.UnlockByte(byteNo); }
  bool IsByteLocked(int32_t byteNo) override { return FBase.IsByteLocked(byteNo); }

 private:
  void Access() {
    if (++FAccesses == FFailAt) throw EVDBException(10647, u"Error reading lock file");
  }
  TVDBLockFileContent& FBase;
  int64_t FFailAt = 0;
  int64_t FAccesses = 0;
};

// A read or write of the content that fails in a lock attempt, at each access of the attempt in
// turn, fails the attempt and leaves the byte the attempt took unlocked: the lock manager counts no
// lock then and would never release it. Once the content reads again the same request is granted.
TEST_F(LockFileTest, AFailedContentAccessLeavesNoByteLocked) {
  CreateLockFile(path, 8);
  Opener o(path, DbFileAccess::ReadWrite);
  FailingContent content(*o.content);
  TVDBTableLockFile f(&content, 1000);
  f.OpenFile();
  constexpr int32_t s = 3;
  const struct {
    TVDBLockType type;
    int32_t byte;
  } cases[] = {{ltIS, f.ISByte(s)},   {ltS, f.SByte(s)},        {ltIRW, TVDBTableLockFile::IRWByte},
               {ltRW, TVDBTableLockFile::RWByte}, {ltX, TVDBTableLockFile::XByte}, {ltU, f.UByte(s)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TVDBSessionLockInfo request = Request(s, c.type);
    request.LockedRecordID = {7, 1};
    int failures = 0;
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      content.FailAt(n);
      bool granted = false;
      const int32_t code = NativeErrorOf([&] { granted = Lock(f, request); });
      content.FailAt(0);
      if (code == 0) {
        EXPECT_TRUE(granted);
        EXPECT_TRUE(Unlock(f, s, c.type));
        break;
      }
      ++failures;
      EXPECT_EQ(code, 10647);
      EXPECT_FALSE(o.content->IsByteLocked(c.byte));
      EXPECT_TRUE(Lock(f, request));
      EXPECT_TRUE(Unlock(f, s, c.type));
      ASSERT_LT(n, 100);
    }
    EXPECT_GT(failures, 0);
  }
}

TEST_F(LockFileTest, RulesAcrossOpeners) {
  CreateLockFile(path, 8);
  Opener a(path, DbFileAccess::ReadWrite), b(path, DbFileAccess::ReadWrite);
  a.lockFile->OpenFile();
  b.lockFile->OpenFile();
  TVDBTableLockFile& fa = *a.lockFile;
  TVDBTableLockFile& fb = *b.lockFile;

  // X against IS.
  ASSERT_TRUE(Lock(fa, Request(0, ltIS)));
  EXPECT_FALSE(Lock(fb, Request(1, ltX)));
  TVDBSessionLockInfo x = Request(0, ltX);
  x.NumLocksIS = 1;
  EXPECT_TRUE(Lock(fa, x));
  EXPECT_FALSE(Lock(fb, Request(1, ltIS)));
  EXPECT_TRUE(Unlock(fa, 0, ltX));
  ASSERT_TRUE(Lock(fb, Request(1, ltIS)));

  // Two readers: RW of either waits for the other's S byte.
  ASSERT_TRUE(Lock(fa, Request(0, ltS)));
  ASSERT_TRUE(Lock(fb, Request(1, ltS)));
  TVDBSessionLockInfo rw = Request(0, ltRW);
  rw.NumLocksS = 1;
  EXPECT_FALSE(Lock(fa, rw));
  EXPECT_TRUE(Unlock(fb, 1, ltS));
  EXPECT_TRUE(Lock(fa, rw));
  EXPECT_FALSE(Lock(fb, Request(1, ltS)));
  EXPECT_FALSE(Lock(fb, Request(1, ltIRW)));
  EXPECT_TRUE(Unlock(fa, 0, ltRW));
  EXPECT_TRUE(Unlock(fa, 0, ltS));

  // One IRW.
  ASSERT_TRUE(Lock(fa, Request(0, ltIRW)));
  EXPECT_FALSE(Lock(fb, Request(1, ltIRW)));
  EXPECT_FALSE(Lock(fb, Request(1, ltRW)));
  EXPECT_TRUE(Unlock(fa, 0, ltIRW));

  // U per record; a refused U announces its wait level.
  TVDBSessionLockInfo u0 = Request(0, ltU);
  u0.LockedRecordID = {9, 1};
  ASSERT_TRUE(Lock(fa, u0));
  TVDBSessionLockInfo u1 = Request(1, ltU, 5000);
  u1.LockedRecordID = {9, 1};
  EXPECT_FALSE(Lock(fb, u1));
  const uint8_t level = ContentBytes(path, fb.UWaitLevelByte(1), 1)[0];
  EXPECT_GE(level, GetWaitLevel(GetCurrentTickCount() - 5000, 100000) - 1);
  EXPECT_GT(level, 0);
  ASSERT_TRUE(Lock(fb, Request(2, ltIS)));
  TVDBSessionLockInfo u2 = Request(2, ltU);
  u2.LockedRecordID = {9, 2};
  EXPECT_TRUE(Lock(fb, u2));
  // Session 2 now wants session 0's record after 0 lets go, but session 1 waited longer for it.
  EXPECT_TRUE(Unlock(fa, 0, ltU));
  EXPECT_TRUE(Unlock(fb, 2, ltU));
  u2.LockedRecordID = {9, 1};
  EXPECT_FALSE(Lock(fb, u2));
  TVDBSessionLockInfo clear = Request(1, ltU);
  fb.ClearWaitLevel(&clear);
  EXPECT_TRUE(Lock(fb, u2));
  EXPECT_TRUE(Unlock(fb, 2, ltU));

  // A second record of a session that holds U already: granted only while the session writes the
  // table (RW or IRW), never on another session's record, and its slot keeps the first record.
  TVDBSessionLockInfo first = Request(2, ltU);
  first.LockedRecordID = {9, 3};
  ASSERT_TRUE(Lock(fb, first));
  TVDBSessionLockInfo second = Request(2, ltU);
  second.LockU = true;
  second.LockedRecordID = {9, 4};
  EXPECT_FALSE(Lock(fb, second));
  second.LockRW = true;
  EXPECT_TRUE(Lock(fb, second));
  second.LockRW = false;
  second.NumLocksIRW = 1;
  EXPECT_TRUE(Lock(fb, second));
  TVDBSessionLockInfo others = Request(0, ltU);
  others.LockedRecordID = {9, 5};
  ASSERT_TRUE(Lock(fa, others));
  second.LockedRecordID = {9, 5};
  EXPECT_FALSE(Lock(fb, second));
  EXPECT_EQ(ContentBytes(path, fb.RecordIDOffset(2), 6), (Bytes{0x09, 0x00, 0x00, 0x00, 0x03, 0x00}));
  EXPECT_TRUE(Unlock(fa, 0, ltU));
  EXPECT_TRUE(Unlock(fb, 2, ltU));

  // A recorded RW waiter holds back a younger reader even though the bytes are free.
  ASSERT_TRUE(Lock(fa, Request(0, ltS)));
  TVDBSessionLockInfo oldRW = Request(1, ltRW, 8000);
  EXPECT_FALSE(Lock(fb, oldRW));
  EXPECT_GT(fb.ReadLockHeader().RWMaxWaitLevel, 10);
  EXPECT_TRUE(Unlock(fa, 0, ltS));
  EXPECT_FALSE(Lock(fa, Request(0, ltS)));
  fb.ClearWaitLevel(&oldRW);
  EXPECT_EQ(fb.ReadLockHeader().RWMaxWaitLevel, 0);
  EXPECT_TRUE(Lock(fa, Request(0, ltS)));
  EXPECT_TRUE(Unlock(fa, 0, ltS));

  // After the last opener leaves the range is cleared and the levels are back to zero.
  EXPECT_TRUE(Unlock(fb, 2, ltIS));
  EXPECT_TRUE(Unlock(fb, 1, ltIS));
  EXPECT_NE(fa.ReadLockHeader().MinSessionID, 0xFFFFFFFFu);
  EXPECT_TRUE(Unlock(fa, 0, ltIS));
  const TVDBTableLockFileHeader h = fa.ReadLockHeader();
  EXPECT_EQ(h.MinSessionID, 0xFFFFFFFFu);
  EXPECT_EQ(h.MaxSessionID, 0xFFFFFFFFu);
  EXPECT_EQ(h.IRWMaxWaitLevel + h.RWMaxWaitLevel + h.SMaxWaitLevel, 0);
  // ... and a single remaining opener resets it too.
  ASSERT_TRUE(Lock(fa, Request(4, ltIS)));
  EXPECT_EQ(fa.ReadLockHeader().MinSessionID, 4u);
  EXPECT_TRUE(Unlock(fa, 4, ltIS));
  EXPECT_EQ(fa.ReadLockHeader().MinSessionID, 0xFFFFFFFFu);
  EXPECT_EQ(ContentBytes(path, fa.UWaitLevelByte(0), 8), Bytes(8, 0));
  // Sessions outside 0..M-1 are refused.
  EXPECT_FALSE(Lock(fa, Request(8, ltIS)));
  EXPECT_FALSE(Lock(fa, Request(-1, ltS)));
}

TEST_F(LockFileTest, ReadOnlyOpenerReadsOnly) {
  CreateLockFile(path, 4);
  Opener w(path, DbFileAccess::ReadWrite), r(path, DbFileAccess::ReadOnly);
  w.lockFile->OpenFile();
  r.lockFile->OpenFile();
  ASSERT_TRUE(Lock(*w.lockFile, Request(0, ltIS)));
  const Bytes header = ContentBytes(path, 3, 11);
  EXPECT_TRUE(Lock(*r.lockFile, Request(3, ltIS)));
  EXPECT_TRUE(Lock(*r.lockFile, Request(3, ltS)));
  for (TVDBLockType t : {ltIRW, ltRW, ltU, ltX}) EXPECT_FALSE(Lock(*r.lockFile, Request(3, t))) << int(t);
  EXPECT_EQ(ContentBytes(path, 3, 11), header);  // the range holds only the writer
  // The read-only reader's S byte stops a writer although its session is not in the range.
  EXPECT_FALSE(Lock(*w.lockFile, Request(0, ltRW)));
  EXPECT_FALSE(Lock(*w.lockFile, Request(0, ltX)));
  EXPECT_TRUE(Unlock(*r.lockFile, 3, ltS));
  EXPECT_TRUE(Lock(*w.lockFile, Request(0, ltRW)));
  EXPECT_FALSE(Lock(*r.lockFile, Request(3, ltS)));
}

// ---- Through the lock manager --------------------------------------------------------------------

struct BoundTable {
  BoundTable(const std::string& path, uint32_t maxWait) : opener(path, DbFileAccess::ReadWrite, maxWait), table(&db) {
    opener.lockFile->OpenFile();
    manager = std::make_unique<TVDBTableLockManager>(&table, true);
    manager->SetMaxWaitLockTime(maxWait);
    BindTableLockFile(*manager, *opener.lockFile);
  }
  Opener opener;
  TVDBDatabaseData db;
  TVDBAdvancedTableData table;
  std::unique_ptr<TVDBTableLockManager> manager;
};

TEST_F(LockFileTest, PythonPeerHoldingRWStopsOurWriterAndSeesOurBytes) {
  CreateLockFile(path, 8);
  const std::string go = folder.Path("go");
  const std::string cmd = "python3 testdata/lock_peer.py " + path + " " + std::to_string(kContentOffset) + " 8 " +
                          std::to_string(TVDBTableLockFile::RWByte) + " " + go + " 3";
  FILE* peer = ::popen(cmd.c_str(), "r");
  ASSERT_NE(peer, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
  ASSERT_STREQ(line, "ready\n");
  {
    BoundTable t(path, 60);
    ASSERT_TRUE(t.manager->LockTable(3, ltIS, nullptr, false));
    const TVDBRecordID rec{7, 2};
    ASSERT_TRUE(t.manager->LockTable(3, ltU, &rec, false));
    EXPECT_FALSE(t.manager->LockTable(3, ltRW, nullptr, false));
    WriteWholeFile(go, "");
    ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
    EXPECT_STREQ(line, "IS=1 S=0 U=1 page=7 item=2\n");
  }
  EXPECT_EQ(::pclose(peer), 0);
}

// Adds 1 to the counter rounds times, each under RW; the number of failures.
int IncrementUnderRW(const std::string& path, int32_t session, int rounds) {
  BoundTable t(path, 20000);
  int failures = 0;
  if (!t.manager->LockTable(session, ltIS, nullptr, false)) return rounds;
  for (int i = 0; i < rounds; ++i) {
    if (!t.manager->LockTable(session, ltRW, nullptr, false)) {
      ++failures;
      continue;
    }
    uint8_t b[8];
    size_t done = 0;
    if (t.opener.file->ReadAt(4, b, 8, done) != 0 || done != 8) ++failures;
    platform::PutLE64(b, platform::GetLE64(b) + 1);
    if (t.opener.file->WriteAt(4, b, 8, done) != 0 || done != 8) ++failures;
    t.manager->UnlockTable(session, ltRW);
  }
  t.manager->UnlockTable(session, ltIS);
  return failures;
}

TEST_F(LockFileTest, TwoProcessesIncrementingUnderRWLoseNoUpdate) {
  CreateLockFile(path, 4);
  const int rounds = 150 * RandomTestScale();
  // Each process opens the file after the fork: a shared open file description would share locks.
  const pid_t child = ForkWithoutEngineThreads();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(IncrementUnderRW(path, 1, rounds) == 0 ? 0 : 1);
  EXPECT_EQ(IncrementUnderRW(path, 0, rounds), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string all = ReadWholeFile(path);
  EXPECT_EQ(platform::GetLE64(reinterpret_cast<const uint8_t*>(all.data()) + 4), static_cast<uint64_t>(2 * rounds));
}

// ---- The lock file of a disk table: an internal file of the database ---------------------------

// A shared open of a disk database, as one process has it.
struct DiskOpener {
  explicit DiskOpener(const String& name, platform::DbFileSystem* fs = nullptr) : pm(TVDBLockParams{}, fs) {
    bool readOnly = false;
    pm.OpenDatabase("", name, readOnly, false, false);
  }
  ~DiskOpener() { pm.CloseDatabase(); }
  TVDBDiskPageManager pm;
};

struct DiskLockFileTest : ::testing::Test {
  DiskLockFileTest() {
    InitEngineMemoryManager();
    TVDBDiskPageManager m(TVDBLockParams{});
    CreateTestDatabase(m, name, 1024, 8, 8);
    m.CloseDatabase();
  }
  ~DiskLockFileTest() override { DoneEngineMemoryManager(); }
  // Creates the table's lock file through a table cache, as a table creation does.
  int32_t Create(DiskOpener& o, int32_t tableID) {
    TVDBTableCache cache(&o.pm, o.pm.GetCache());
    TVDBTableLockFile file(&o.pm, &cache, tableID, 1000);
    const int32_t first = file.CreateFile(1, 1);
    cache.ApplyChanges(1, dbstNone, 0);
    return first;
  }
  TestFolder folder;
  String name = folder.Name("db");
  std::string path = folder.Path("db");
};

TEST_F(DiskLockFileTest, LockFileIsAnInternalFileWhoseBytesAreTheLocks) {
  DiskOpener a(name), b(name);
  const int32_t first = Create(a, 77);
  TVDBTableLockFile fa(&a.pm, nullptr, 77, 1000), fb(&b.pm, nullptr, 77, 1000);
  EXPECT_EQ(NativeErrorOf([&] { fa.StartPageNo(); }), 10483);
  fa.OpenFile(first);
  fb.OpenFile(first);
  EXPECT_EQ(fa.StartPageNo(), first);
  EXPECT_EQ(fa.GetMaxSessionCount(), 8u);
  // Page type 9, object id = the table id, 94 zero content bytes after the internal-file header.
  const std::string all = ReadWholeFile(path);
  const auto* page = reinterpret_cast<const uint8_t*>(all.data()) + a.pm.GetPageOffset(first);
  EXPECT_EQ(platform::GetLE16(page + 16), PageTypeIDTableLocks);
  EXPECT_EQ(static_cast<int32_t>(platform::GetLE32(page + 8)), 77);
  // Session 3 of one opener holds IS: the other's X is refused, its own IS is granted.
  EXPECT_TRUE(Lock(fa, Request(3, ltIS)));
  EXPECT_FALSE(Lock(fb, Request(5, ltX)));
  EXPECT_TRUE(Lock(fb, Request(5, ltIS)));
  // The header range (zeros at creation: session 0 alone) widens to both sessions, read by the
  // other opener.
  const TVDBTableLockFileHeader h = fb.ReadLockHeader();
  EXPECT_EQ(h.MinSessionID, 0u);
  EXPECT_EQ(h.MaxSessionID, 5u);
  // U on one record by session 3 refuses session 5's U on that record, not on another.
  TVDBSessionLockInfo u = Request(3, ltU);
  u.LockedRecordID = {12, 4};
  EXPECT_TRUE(Lock(fa, u));
  u.SessionID = 5;
  EXPECT_FALSE(Lock(fb, u));
  u.LockedRecordID = {12, 5};
  EXPECT_TRUE(Lock(fb, u));
  EXPECT_TRUE(Unlock(fa, 3, ltU));
  EXPECT_TRUE(Unlock(fb, 5, ltU));
  EXPECT_TRUE(Unlock(fb, 5, ltIS));
  EXPECT_TRUE(Unlock(fa, 3, ltIS));
  EXPECT_EQ(fa.ReadLockHeader().MinSessionID, 0xFFFFFFFFu);
  // Deleting gives the file's page back.
  const int32_t usedBefore = a.pm.GetTotalPageCount() - a.pm.GetFreePageCount();
  {
    TVDBTableCache cache(&a.pm, a.pm.GetCache());
    fa.DeleteFile(first, 1, 2);
    cache.ApplyChanges(2, dbstNone, 0);
  }
  EXPECT_EQ(a.pm.GetTotalPageCount() - a.pm.GetFreePageCount(), usedBefore - 1);
  EXPECT_EQ(NativeErrorOf([&] { fa.StartPageNo(); }), 10483);
}

TEST_F(DiskLockFileTest, LockManagersOfTwoOpenersShareRWThroughTheFile) {
  DiskOpener a(name), b(name);
  const int32_t first = Create(a, 5);
  TVDBTableLockFile fa(&a.pm, nullptr, 5, 1000), fb(&b.pm, nullptr, 5, 1000);
  fa.OpenFile(first);
  fb.OpenFile(first);
  struct Bound {
    explicit Bound(TVDBTableLockFile& f) : table(&db) {
      manager = std::make_unique<TVDBTableLockManager>(&table, true);
      manager->SetMaxWaitLockTime(40);
      BindTableLockFile(*manager, f);
    }
    TVDBDatabaseData db;
    TVDBAdvancedTableData table;
    std::unique_ptr<TVDBTableLockManager> manager;
  } ta(fa), tb(fb);
  ASSERT_TRUE(ta.manager->LockTable(1, ltIS, nullptr, false));
  ASSERT_TRUE(tb.manager->LockTable(2, ltIS, nullptr, false));
  EXPECT_TRUE(ta.manager->LockTable(1, ltRW, nullptr, false));
  EXPECT_FALSE(tb.manager->LockTable(2, ltRW, nullptr, false));
  ta.manager->UnlockTable(1, ltRW);
  EXPECT_TRUE(tb.manager->LockTable(2, ltRW, nullptr, false));
  tb.manager->UnlockSessionAll(2);
  ta.manager->UnlockSessionAll(1);
}

// An I/O error while the lock file is written reaches the caller at once with its own code; only a
// refusal waits out the lock time-out. Afterwards the lock can be had.
TEST_F(DiskLockFileTest, LockFileWriteErrorIsReportedNotTurnedIntoARefusal) {
  platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
  DiskOpener a(name, &fs);
  const int32_t first = Create(a, 6);
  TVDBTableLockFile f(&a.pm, nullptr, 6, 1000);
  f.OpenFile(first);
  TVDBDatabaseData db;
  TVDBAdvancedTableData table(&db);
  TVDBTableLockManager manager(&table, true);
  manager.SetMaxWaitLockTime(5000);
  BindTableLockFile(manager, f);
  fs.FailWriteAt = fs.WriteCount() + 1;
  const uint32_t start = GetCurrentTickCount();
  int32_t code = 0;
  try {
    manager.LockTable(1, ltIS, nullptr, false);
  } catch (const EVDBException& e) {
    code = e.NativeError;
  }
  fs.FailWriteAt = 0;
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 10800);
  EXPECT_NE(code, 10583);
  EXPECT_LT(GetTickCountDiff(GetCurrentTickCount(), start), 2000u);
  EXPECT_TRUE(manager.LockTable(1, ltIS, nullptr, false));
  manager.UnlockSessionAll(1);
}

// Lock bytes written while a commit runs on the same thread are not played back with it.
TEST_F(DiskLockFileTest, FailedCommitDoesNotBringOldLockStateBack) {
  DiskOpener a(name);
  const int32_t first = Create(a, 9);
  TVDBTableLockFile f(&a.pm, nullptr, 9, 1000);
  f.OpenFile(first);
  {
    TVDBCommitJournalScope journal(&a.pm, false);
    EXPECT_TRUE(Lock(f, Request(2, ltIS)));
    journal.Abort();
  }
  EXPECT_EQ(f.ReadLockHeader().MaxSessionID, 2u);
  EXPECT_TRUE(Unlock(f, 2, ltIS));
}

}  // namespace
}  // namespace vdb
