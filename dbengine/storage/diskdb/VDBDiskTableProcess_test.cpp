// Two processes on one database file: each is a child made by fork (after the cache-manager thread
// has stopped) with its own database object, session and cursor.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {
namespace {

constexpr int32_t kKey = 0;
constexpr int32_t kCount = 1;

int32_t Rounds() {
  const int scale = RandomTestScale(0);
  return scale > 0 ? 10 * scale : 25;
}

class TwoProcessFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    path = NewDiskTestDatabase(::testing::UnitTest::GetInstance()->current_test_info()->name());
    TVDBDiskDatabaseData db;
    TVDBDiskTestSession s(&db, path);
    s.Connect();
    TVDBFieldDefs fields;
    AddTestField(fields, u"K", aftInteger);
    AddTestField(fields, u"N", aftInteger);
    TVDBDiskTableData* t = CreateDiskTestTable(db, s, u"Counter", &fields);
    {
      TVDBTestCursor c(t, &s);
      c.Open();
      c.NewRecord();
      c.SetInt(kKey, 1);
      c.SetInt(kCount, 0);
      c.Post();
      record = c.CurrentRecordID;
    }
    s.Disconnect();
  }
  void TearDown() override {
    std::remove(path.c_str());
    DoneEngineMemoryManager();
  }
  // The N of the one record, read by a new database object.
  int32_t StoredCount() {
    TVDBDiskTestConnection o(path, u"Counter", TVDBLockParams{});
    const auto rows = ReadAllRecords(*o.Table, o.Session.GetSessionID());
    return rows.size() == 1 ? IntOf(*o.Table, rows[0], kCount) : INT32_MIN;
  }
  static int ExitCodeOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::string path;
  TVDBRecordID record{-1, 0};
};

// One child: rounds transactions that each add 1 to N; a transaction refused a lock is rolled back
// and tried again. Exits with 0 when every round committed.
[[noreturn]] void IncrementRounds(const std::string& path, TVDBRecordID record, int32_t rounds) {
  int code = 0;
  try {
    TVDBDiskTestConnection o(path, u"Counter", TVDBLockParams{500, 10});
    TVDBDiskTestSession& s = o.Session;
    TVDBDiskTableData* t = o.Table;
    TVDBTestCursor& c = *o.Cursor;
    std::vector<uint8_t> old(static_cast<size_t>(c.GetRecordBufferSize()));
    for (int32_t done = 0, attempts = 0; done < rounds; ++attempts) {
      if (attempts > rounds * 20) ::_exit(3);
      s.Start();
      try {
        c.CurrentRecordID = record;
        c.FirstPosition = false;
        c.LastPosition = false;
        t->EditRecord(&c);
        uint8_t* now = c.NewRecord();
        TVDBNavigationInfo nav;
        nav.SessionID = s.GetSessionID();
        nav.GetRecordMode = grmCurrent;
        nav.RecordID = record;
        nav.RecordBuffer = now;
        t->LockTable(false, &s, 11895, false);
        t->ReadStoredRecord(nav);
        t->UnlockTable(false, &s, false);
        if (nav.GetRecordResult != grrOK) ::_exit(4);
        std::copy(now, now + old.size(), old.begin());
        c.SetEditRecordBuffer(old.data());
        c.CurrentRecordID = record;
        c.SetInt(kCount, IntOf(*t, old, kCount) + 1);
        if (!t->UpdateRecord(&c)) ::_exit(5);
        s.CommitTx();
        ++done;
      } catch (const EVDBException&) {
        if (s.GetInTransaction()) s.RollbackTx();
      }
      c.SetEditRecordBuffer(nullptr);
    }
  } catch (...) {
    code = 2;
  }
  ::_exit(code);
}

TEST_F(TwoProcessFixture, TransactionsOfTwoProcessesLoseNoUpdate) {
  const int32_t rounds = Rounds();
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = ForkWithoutEngineThreads();
    ASSERT_GE(pid, 0);
    if (pid == 0) IncrementRounds(path, record, rounds);
    children.push_back(pid);
  }
  for (pid_t pid : children) EXPECT_EQ(ExitCodeOf(pid), 0);
  EXPECT_EQ(StoredCount(), 2 * rounds);
}

// A process that has the table open reads it while another process lies dead inside a commit: the
// table lock it takes plays the dead commit's journal back before anything is read.
TEST_F(TwoProcessFixture, ALiveReaderOfATablePlaysBackADeadWritersJournal) {
  TVDBDiskTestConnection o(path, u"Counter");
  std::fflush(nullptr);
  const pid_t child = ForkWithoutEngineThreads();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      TVDBDiskTestConnection own(path, u"Counter");
      own.Session.Start();
      for (int32_t k = 2; k < 60; ++k) {
        own.Cursor->NewRecord();
        own.Cursor->SetInt(kKey, k);
        own.Cursor->SetInt(kCount, k);
        own.Cursor->Post();
      }
      // Dies after the commit wrote the file, before its journal goes.
      auto* pm = dynamic_cast<TVDBDiskPageManager*>(own.Db.GetPageManager());
      if (pm == nullptr) ::_exit(3);
      pm->BeginCommitJournal(true);
      own.Session.CommitTx();
      ::_exit(0);
    } catch (...) {
    }
    ::_exit(2);
  }
  ASSERT_EQ(ExitCodeOf(child), 0);
  ASSERT_EQ(::access((path + "-journal").c_str(), F_OK), 0);
  o.Table->LockTable(false, &o.Session, 11895, false);
  const auto rows = ReadAllRecords(*o.Table, o.SessionID());
  o.Table->UnlockTable(false, &o.Session, false);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_NE(::access((path + "-journal").c_str(), F_OK), 0);
  EXPECT_EQ(StoredCount(), 0);
}

TEST_F(TwoProcessFixture, InsertWaitsOutAnotherProcessTransaction) {
  int toHolder[2], fromHolder[2];
  ASSERT_EQ(::pipe(toHolder), 0);
  ASSERT_EQ(::pipe(fromHolder), 0);
  const pid_t holder = ForkWithoutEngineThreads();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Holds the table in a transaction with one insert until told to roll back.
    int code = 0;
    try {
      TVDBDiskTestConnection o(path, u"Counter", TVDBLockParams{30, 10});
      TVDBTestCursor& c = *o.Cursor;
      o.Session.Start();
      c.NewRecord();
      c.SetInt(kKey, 2);
      c.Post();
      char go = 'h';
      if (::write(fromHolder[1], &go, 1) != 1) code = 6;
      if (::read(toHolder[0], &go, 1) != 1) code = 7;
      o.Session.RollbackTx();
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  char held = 0;
  ASSERT_EQ(::read(fromHolder[0], &held, 1), 1);
  const pid_t writer = ForkWithoutEngineThreads();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int code = 1;
    try {
      TVDBDiskTestConnection o(path, u"Counter", TVDBLockParams{30, 10});
      TVDBTestCursor& c = *o.Cursor;
      c.NewRecord();
      c.SetInt(kKey, 3);
      const TVDBRaised r = RaisedBy([&] { c.Post(); });
      if (r.Code == 11897 && r.Text.rfind("Error - cannot lock table in 'RW' mode, table name = 'Counter'", 0) == 0)
        code = 0;
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  EXPECT_EQ(ExitCodeOf(writer), 0);
  char go = 'g';
  ASSERT_EQ(::write(toHolder[1], &go, 1), 1);
  EXPECT_EQ(ExitCodeOf(holder), 0);
  for (int fd : {toHolder[0], toHolder[1], fromHolder[0], fromHolder[1]}) ::close(fd);
  // Neither the rolled-back nor the refused row is there.
  EXPECT_EQ(StoredCount(), 0);
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// Keys of the navigation test: the text index orders by S, K tells the record.
String KeyText(int32_t k, char tag, int32_t n) {
  char s[80];
  std::snprintf(s, sizeof s, "%06d%c%04d-%s", k, tag, n, "----------------------------------------");
  return platform::Utf8ToUtf16(s);
}

void InsertKeys(TVDBTestCursor& c, int32_t k, char tag, int32_t first, int32_t count) {
  for (int32_t n = first; n < first + count; ++n) {
    c.NewRecord();
    c.SetInt(0, k);
    c.SetText(1, KeyText(k, tag, n));
    c.Post();
  }
}

// The texts of the records the cursor steps onto in its index, from where it stands to the end.
std::vector<std::string> StepToTheEnd(TVDBTestCursor& c, int32_t stopAtK = -1) {
  std::vector<std::string> seen;
  TVDBTableData& t = *c.Table();
  for (;;) {
    // Each step under the table's read lock, as a cursor's reads go: the table takes in what other
    // processes committed.
    t.LockTable(false, c.GetSession(), 11895, false);
    const TVDBGetRecordResult r = t.NavigateRecord(&c, grmNext, nullptr);
    t.UnlockTable(false, c.GetSession(), false);
    if (r != grrOK) break;
    TVDBVariant k, s;
    c.GetFieldValue(k, 0, true, true);
    c.GetFieldValue(s, 1, true, true);
    seen.push_back(platform::Utf16ToUtf8(s.GetAsWideString()));
    if (k.GetAsInteger() == stopAtK) break;
  }
  return seen;
}

// A cursor stepping through an index neither skips nor repeats a record when another process has
// split the leaves under it, nor after its own transaction that split them was rolled back.
TEST(IndexNavigation, StepsNeitherSkipNorRepeatAfterAnotherProcessSplitsOrARollback) {
  InitEngineMemoryManager();
  const std::string path = NewDiskTestDatabase("IndexNavigationAcrossChanges");
  {
    TVDBDiskDatabaseData db;
    TVDBDiskTestSession s(&db, path);
    s.Connect();
    TVDBFieldDefs fields;
    AddTestField(fields, u"K", aftInteger);
    AddTestField(fields, u"S", aftString, 60);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"BY_S", {u"S"}, false);
    TVDBDiskTableData* t = CreateDiskTestTable(db, s, u"Keys", &fields, &indexes);
    {
      TVDBTestCursor c(t, &s);
      c.Open();
      for (int32_t k = 0; k < 300; ++k) InsertKeys(c, k * 10, 'x', 0, 1);
    }
    s.Disconnect();
  }
  std::set<std::string> all;
  for (int32_t k = 0; k < 300; ++k) all.insert(platform::Utf16ToUtf8(KeyText(k * 10, 'x', 0)));
  auto after = [&](int32_t k) {
    return std::vector<std::string>(all.upper_bound(platform::Utf16ToUtf8(KeyText(k, 'x', 0))), all.end());
  };
  {
    TVDBDiskTestConnection o(path, u"Keys");
    TVDBTestCursor& c = *o.Cursor;
    c.SetIndexID(o.Table->GetIndexManager()->GetIndexDefs().GetIndexDef(0)->GetObjectID());
    c.NewRecord();
    c.FirstPosition = true;
    ASSERT_EQ(StepToTheEnd(c, 1500).size(), 151u);
    // Another process puts 120 keys right after the cursor's record and commits.
    std::fflush(nullptr);
    const pid_t child = ForkWithoutEngineThreads();
    if (child == 0) {
      int code = 0;
      try {
        TVDBDiskTestConnection own(path, u"Keys");
        InsertKeys(*own.Cursor, 1500, 'y', 0, 120);
      } catch (...) {
        code = 2;
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int32_t n = 0; n < 120; ++n) all.insert(platform::Utf16ToUtf8(KeyText(1500, 'y', n)));
    EXPECT_EQ(StepToTheEnd(c), after(1500));

    // A transaction splits the leaves after 1000 and the cursor steps onto 1000 inside it; after the
    // rollback it goes on from there.
    o.Session.Start();
    InsertKeys(c, 1000, 'y', 0, 120);
    c.FirstPosition = true;
    ASSERT_EQ(StepToTheEnd(c, 1000).size(), 101u);
    o.Session.RollbackTx();
    EXPECT_EQ(StepToTheEnd(c), after(1000));
  }
  std::remove(path.c_str());
  DoneEngineMemoryManager();
}

}  // namespace
}  // namespace vdb
