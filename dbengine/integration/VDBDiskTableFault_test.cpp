// Failed and cut writes while a disk table commits rows or a table is created: after the database is
// opened again, the rows committed before are intact and nothing of the failed change is there.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "platform/DbFile.h"

namespace vdb {
namespace {

constexpr int32_t kEarlierRows = 20;
constexpr int32_t kNewRows = 10;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class DiskFaultFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    path = NewDiskTestDatabase(::testing::UnitTest::GetInstance()->current_test_info()->name());
    TVDBDiskDatabaseData db;
    TVDBDiskTestSession s(&db, path);
    s.Connect();
    TVDBFieldDefs fields;
    AddDiskTestFields(fields);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
    TVDBDiskTableData* t = CreateDiskTestTable(db, s, u"T", &fields, &indexes);
    {
      TVDBTestCursor c(t, &s);
      c.Open();
      InsertDiskTestRows(c, 1, kEarlierRows);
    }
    s.Disconnect();
    earlier = ReadBytes(path);
  }
  void TearDown() override {
    std::remove(path.c_str());
    DoneEngineMemoryManager();
  }

  // Runs change on the database through the faulty file system; true when it raised.
  bool RunFaulty(platform::FaultyDbFileSystem& fs,
                 const std::function<void(TVDBDiskDatabaseData&, TVDBDiskTestSession&)>& change) {
    bool raised = false;
    TVDBDiskDatabaseData db;
    db.SetFileSystem(&fs);
    TVDBDiskTestSession s(&db, path);
    try {
      s.Connect();
      change(db, s);
    } catch (const EVDBException&) {
      raised = true;
    }
    try {
      if (s.GetInTransaction()) s.RollbackTx();
    } catch (const EVDBException&) {
    }
    try {
      if (s.GetSessionID() >= 0) s.Disconnect();
    } catch (const EVDBException&) {
    }
    return raised;
  }

  // The IDs of T and whether table U exists, read with the real file system.
  std::vector<int32_t> StoredIDs(bool* otherTable = nullptr) {
    TVDBDiskDatabaseData db;
    TVDBDiskTestSession s(&db, path);
    s.Connect();
    if (otherTable != nullptr) *otherTable = db.TableExists(&s, u"U");
    TVDBDiskTableData* t = DiskTableObject(db, u"T");
    std::vector<int32_t> ids;
    {
      TVDBTestCursor c(t, &s);
      c.Open();
      for (const auto& row : ReadAllRecords(*t, s.GetSessionID())) ids.push_back(IntOf(*t, row, 0));
    }
    s.Disconnect();
    return ids;
  }

  static std::vector<int32_t> Range(int32_t first, int32_t count) {
    std::vector<int32_t> v;
    for (int32_t i = first; i < first + count; ++i) v.push_back(i);
    return v;
  }

  // Every write of the change fails or is cut in turn; the database must read back as before the
  // change when the change raised, and with it when it did not.
  void EveryWriteFaulted(const std::function<void(TVDBDiskDatabaseData&, TVDBDiskTestSession&)>& change,
                         const std::function<void(bool raised)>& check) {
    platform::FaultyDbFileSystem counting(platform::PosixDbFileSystem());
    ASSERT_FALSE(RunFaulty(counting, change));
    const int64_t writes = counting.WriteCount();
    ASSERT_GT(writes, 0);
    for (const bool cut : {false, true}) {
      for (int64_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE((cut ? "cut write " : "failed write ") + std::to_string(n));
        WriteBytes(path, earlier);
        platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
        (cut ? fs.CutWriteAt : fs.FailWriteAt) = n;
        const bool raised = RunFaulty(fs, change);
        check(raised);
        if (HasFatalFailure()) return;
      }
    }
  }

  std::string path;
  std::string earlier;
};

TEST_F(DiskFaultFixture, CommittingRows) {
  EveryWriteFaulted(
      [](TVDBDiskDatabaseData& db, TVDBDiskTestSession& s) {
        TVDBTestCursor c(DiskTableObject(db, u"T"), &s);
        c.Open();
        s.Start();
        InsertDiskTestRows(c, kEarlierRows + 1, kNewRows);
        s.CommitTx();
      },
      [&](bool raised) {
        std::vector<int32_t> ids;
        ASSERT_EQ(RaisedBy([&] { ids = StoredIDs(); }).Code, 0);
        EXPECT_EQ(ids, Range(1, raised ? kEarlierRows : kEarlierRows + kNewRows));
      });
}

TEST_F(DiskFaultFixture, CreatingATable) {
  EveryWriteFaulted(
      [](TVDBDiskDatabaseData& db, TVDBDiskTestSession& s) { CreateDiskTestTable(db, s, u"U"); },
      [&](bool raised) {
        std::vector<int32_t> ids;
        bool other = false;
        ASSERT_EQ(RaisedBy([&] { ids = StoredIDs(&other); }).Code, 0);
        EXPECT_EQ(ids, Range(1, kEarlierRows));
        EXPECT_EQ(other, !raised);
      });
}

// A commit that fails (each write and each sync in turn, the commit flushing) after the table's
// cursor was closed inside the transaction: the table object goes once its part of the commit has
// ended, whether it was applied (then played back) or rolled back, and neither the played-back
// commit nor the session's Rollback afterwards reaches it again. The rows of the transaction are
// not stored, and the same database object then commits them.
TEST_F(DiskFaultFixture, FailedCommitAfterTheCursorClosed) {
  const auto change = [](TVDBDiskDatabaseData& db, TVDBDiskTestSession& s, std::function<void()> arm) {
    {
      TVDBTestCursor c(DiskTableObject(db, u"T"), &s);
      c.Open();
      s.Start();
      InsertDiskTestRows(c, kEarlierRows + 1, kNewRows);
    }
    arm();
    s.CommitKeepingFailedTx(true);
  };
  platform::FaultyDbFileSystem counting(platform::PosixDbFileSystem());
  int64_t writes = 0, syncs = 0;
  ASSERT_FALSE(RunFaulty(counting, [&](TVDBDiskDatabaseData& db, TVDBDiskTestSession& s) {
    change(db, s, [&] {
      writes = -counting.WriteCount();
      syncs = -counting.SyncCount();
    });
    writes += counting.WriteCount();
    syncs += counting.SyncCount();
  }));
  ASSERT_GT(writes, 0);
  ASSERT_GT(syncs, 0);
  int failures = 0;
  for (const bool sync : {false, true}) {
    for (int64_t n = 1; n <= (sync ? syncs : writes); ++n) {
      SCOPED_TRACE((sync ? "failed sync " : "failed write ") + std::to_string(n));
      WriteBytes(path, earlier);
      platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
      const auto arm = [&] { (sync ? fs.FailSyncAt : fs.FailWriteAt) = (sync ? fs.SyncCount() : fs.WriteCount()) + n; };
      RunFaulty(fs, [&](TVDBDiskDatabaseData& db, TVDBDiskTestSession& s) {
        try {
          change(db, s, arm);
        } catch (const EVDBException&) {
          fs.FailSyncAt = fs.FailWriteAt = 0;
          ++failures;
          s.RollbackTx();
          // The same connection commits the rows after all.
          change(db, s, [] {});
        }
      });
      std::vector<int32_t> ids;
      ASSERT_EQ(RaisedBy([&] { ids = StoredIDs(); }).Code, 0);
      EXPECT_EQ(ids, Range(1, kEarlierRows + kNewRows));
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(failures, 0);
}

// A read that fails while a table opens, at every read of the opening in turn, fails the opening
// alone: the same connection then opens the table with its rows, and the failed opening left nothing
// behind (no table managers or internal files, no lock: a new session and another database object
// each take the table exclusively). The cursor opens the table object the database object keeps, or
// (a local cursor) makes the object and lets it go again when the opening fails; it opens the table
// shared (IS) or exclusively (X).
TEST_F(DiskFaultFixture, ATableThatFailedToOpenOpensAgain) {
  for (int32_t variant = 0; variant < 8; ++variant) {
    const bool localCursor = (variant & 1) != 0;
    const bool inTransaction = (variant & 2) != 0;
    const bool exclusive = (variant & 4) != 0;
    SCOPED_TRACE(std::string(localCursor ? "local cursor, " : "cursor on the kept table object, ") +
                 (exclusive ? "exclusive, " : "shared, ") +
                 (inTransaction ? "inside a transaction" : "outside a transaction"));
    int64_t reads = 0;
    int failures = 0;
    for (int64_t n = 0; n == 0 || n <= reads; ++n) {
      SCOPED_TRACE("failed read " + std::to_string(n));
      platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
      TVDBDiskDatabaseData db;
      db.SetFileSystem(&fs);
      TVDBDiskTestSession s(&db, path);
      s.Connect();
      if (inTransaction) s.Start();
      TVDBDiskTableData* kept = localCursor ? nullptr : DiskTableObject(db, u"T");
      {
        std::unique_ptr<TVDBCursor> c;
        if (localCursor)
          c = std::make_unique<TVDBLocalCursor>(&s, u"T", &db);
        else
          c = std::make_unique<TVDBTestCursor>(kept, &s);
        c->SetExclusive(exclusive);
        auto open = [&] { c->OpenTableByFieldDefs(nullptr, nullptr, nullptr); };
        const int64_t before = fs.ReadCount();
        if (n > 0) fs.FailReadAt = before + n;
        const TVDBRaised failed = RaisedBy(open);
        fs.FailReadAt = 0;
        if (n == 0) {
          ASSERT_EQ(failed.Code, 0) << failed.Text;
          reads = fs.ReadCount() - before;
          ASSERT_GT(reads, 0);
        } else if (failed.Code != 0) {
          ++failures;
          if (localCursor) {
            EXPECT_EQ(db.FindTableData(c.get()), nullptr);
          } else {
            EXPECT_FALSE(kept->GetIsTableOpened());
            EXPECT_FALSE(kept->HasInternalFiles());
            EXPECT_EQ(kept->GetFieldManager(), nullptr);
          }
          const TVDBRaised again = RaisedBy(open);
          ASSERT_EQ(again.Code, 0) << again.Text;
        }
        TVDBTableData* t = db.FindTableData(c.get());
        ASSERT_NE(t, nullptr);
        std::vector<int32_t> ids;
        for (const auto& row : ReadAllRecords(*t, s.GetSessionID())) ids.push_back(IntOf(*t, row, 0));
        EXPECT_EQ(ids, Range(1, kEarlierRows));
      }
      if (inTransaction) s.CommitTx();
      const TVDBExclusiveOpenCodes codes = ExclusiveOpenCodes(db, path, u"T");
      EXPECT_EQ(codes.SameDatabase, 0);
      EXPECT_EQ(codes.OtherDatabase, 0);
      s.Disconnect();
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(failures, 0);
  }
}

}  // namespace
}  // namespace vdb
