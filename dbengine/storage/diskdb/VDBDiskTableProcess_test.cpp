// Two processes on one database file: each is a child made by fork (after the cache-manager thread
// has stopped) with its own database object, session and cursor.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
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
