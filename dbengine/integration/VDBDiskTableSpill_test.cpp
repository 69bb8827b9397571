// Transactions larger than the dirty-page limit on a disk table (a small limit, so that pages move
// to the spill file early and often): they commit and read back, roll back to the data before them
// (explicitly, after a failed operation's savepoint, when the writer is killed, when a write or a
// sync fails), and readers of other sessions and processes see only committed rows meanwhile. Each
// case runs on a plain and an encrypted database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "platform/DbFile.h"

namespace vdb {
namespace {

constexpr int32_t kPageSize = 4096;
constexpr int32_t kLimitPages = 3;
constexpr int32_t kBaseRows = 40;
constexpr int32_t kNewRows = 1500;

std::string NameFor(int32_t id, bool changed) { return (changed ? "C" : "N") + std::to_string(id); }

// What the table holds: id -> name.
using Rows = std::map<int32_t, std::string>;

Rows BaseRows() {
  Rows rows;
  for (int32_t id = 1; id <= kBaseRows; ++id) rows[id] = NameFor(id, false);
  return rows;
}

class SpillFixture : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    TVDBDiskPageManager::SetProcessDirtyPageLimit(kLimitPages * kPageSize);
    InitEngineMemoryManager();
    InstallBTreeIndexFactory();
    std::string name = std::string("spill_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    path = DiskTestPath(name);
    std::remove(path.c_str());
    {
      TVDBDiskDatabaseData db;
      TVDBDiskTestSession creator(&db, path);
      Prepare(creator);
      db.CreateDatabase(&creator);
    }
    Connection w(*this);
    TVDBDiskDatabaseData& db = w.db;
    TVDBDiskTestSession& s = w.s;
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"NAME", aftString, 20);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
    TVDBDiskTableData* t = CreateDiskTestTable(db, s, u"T", &fields, &indexes);
    {
      TVDBTestCursor c(t, &s);
      c.Open();
      for (const auto& [id, name] : BaseRows()) Insert(c, id, name);
    }
  }
  void TearDown() override {
    std::remove(path.c_str());
    TVDBDiskPageManager::SetProcessDirtyPageLimit(TVDBDiskPageManager::DefaultDirtyPageLimit);
    DoneEngineMemoryManager();
  }

  // The session's file name is set already; an encrypted case brings the key.
  void Prepare(TVDBDiskTestSession& s) const {
    TVDBOptions options = s.GetOptions();
    options.PageSize = kPageSize;
    s.SetOptions(options);
    if (!GetParam()) return;
    TVDBCryptoInfo crypto;
    crypto.Password = "spill test key";
    crypto.CryptoAlgorithm = craRijndael_128;
    crypto.CryptoMode = acmCBC;
    s.SetCryptoParams(crypto);
  }

  // A database object of its own on the file with a connected session, disconnected when it goes.
  struct Connection {
    explicit Connection(const SpillFixture& fixture) : s(&db, fixture.path) {
      fixture.Prepare(s);
      s.Connect();
    }
    ~Connection() {
      try {
        if (s.GetSessionID() >= 0) s.Disconnect();
      } catch (...) {
      }
    }
    TVDBDiskDatabaseData db;
    TVDBDiskTestSession s;
  };

  static void Insert(TVDBTestCursor& c, int32_t id, const std::string& name) {
    c.NewRecord();
    c.SetInt(0, id);
    c.SetText(1, platform::Utf8ToUtf16(name));
    c.Post();
  }

  // The rows, read by a new database object with the real file system after checking the primary
  // index's tree and that it numbers every scanned record once.
  Rows Stored() {
    Connection w(*this);
    TVDBDiskDatabaseData& db = w.db;
    TVDBDiskTestSession& s = w.s;
    Rows rows = ReadRows(db, s, true);
    return rows;
  }

  static Rows ReadRows(TVDBDiskDatabaseData& db, TVDBDiskTestSession& s, bool checkIndex) {
    TVDBDiskTableData* t = DiskTableObject(db, u"T");
    TVDBTestCursor c(t, &s);
    c.Open();
    const TVDBFieldDefs& fields = t->GetFieldManager()->GetFieldDefs();
    Rows rows;
    std::vector<std::pair<TVDBRecordID, std::vector<uint8_t>>> records;
    std::vector<uint8_t> r(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
    TVDBNavigationInfo nav;
    nav.SessionID = s.GetSessionID();
    nav.GetRecordMode = grmNext;
    nav.RecordBuffer = r.data();
    nav.FirstPosition = true;
    for (;;) {
      t->GetRecordManager()->GetRecordBuffer(nav);
      if (nav.GetRecordResult != grrOK) break;
      nav.FirstPosition = false;
      records.emplace_back(nav.RecordID, r);
      char name[32] = {};
      GetFieldDataFromRecordBuffer(1, fields, name, r.data());
      rows[IntOf(*t, r, 0)] = name;
    }
    EXPECT_EQ(rows.size(), records.size()) << "an id stored twice";
    if (checkIndex) {
      TVDBBaseIndexManager& indexes = *t->GetIndexManager();
      auto* index = static_cast<TVDBBTreeIndex*>(indexes.OpenIndex(indexes.GetIndexDefs().GetIndexDef(0)->GetObjectID()));
      EXPECT_EQ(RaisedBy([&] { index->CheckIntegrity(s.GetSessionID()); }).Code, 0);
      std::set<int64_t> numbers;
      for (auto& [id, bytes] : records) numbers.insert(index->GetRecNoByRecordID(s.GetSessionID(), id, bytes.data(), nullptr));
      const auto n = static_cast<int64_t>(records.size());
      EXPECT_EQ(static_cast<int64_t>(numbers.size()), n) << "the index differs from the scan";
      if (n > 0) {
        EXPECT_TRUE(*numbers.begin() == 1 && *numbers.rbegin() == n) << "the index differs from the scan";
      }
    }
    return rows;
  }

  // In a transaction of s: kNewRows new rows, then every base row with an odd id renamed (pages
  // that may lie in the spill by then). Answers what the table holds once this commits; asserts
  // that pages were spilled and no more than the limit stayed in memory.
  static Rows ChangeMuch(TVDBDiskTestSession& s, TVDBTestCursor& c, int32_t newRows = kNewRows) {
    Rows after = BaseRows();
    TVDBTableData* t = c.Table();
    s.Start();
    for (int32_t id = kBaseRows + 1; id <= kBaseRows + newRows; ++id) {
      Insert(c, id, NameFor(id, false));
      after[id] = NameFor(id, false);
    }
    EXPECT_GT(t->GetCache()->SpilledPageCount(), 0);
    EXPECT_LE(t->GetCache()->UpdatedPageCount(), kLimitPages + 8);
    // Renames: delete and insert again under the same id.
    for (int32_t id = 1; id <= kBaseRows; id += 2) after[id] = NameFor(id, true);
    RenameOdd(c, s);
    return after;
  }

  static void RenameOdd(TVDBTestCursor& c, TVDBDiskTestSession& s) {
    TVDBTableData& t = *c.Table();
    const auto records = ReadAllRecords(t, s.GetSessionID());
    std::vector<int32_t> odd;
    for (const auto& r : records) {
      const int32_t id = IntOf(t, r, 0);
      if (id <= kBaseRows && id % 2 == 1) odd.push_back(id);
    }
    ASSERT_EQ(odd.size(), static_cast<size_t>(kBaseRows / 2));
    for (int32_t id : odd) {
      ASSERT_TRUE(SeekAndDelete(c, s, id));
      Insert(c, id, NameFor(id, true));
    }
  }

  // Deletes the stored record with that id through the cursor; false when there is none.
  static bool SeekAndDelete(TVDBTestCursor& c, TVDBDiskTestSession& s, int32_t id) {
    TVDBTableData& t = *c.Table();
    TVDBNavigationInfo nav;
    const int32_t size = t.GetFieldManager()->GetFieldDefs().GetMemoryRecordBufferSize();
    std::vector<uint8_t> r(static_cast<size_t>(size), 0);
    nav.SessionID = s.GetSessionID();
    nav.GetRecordMode = grmNext;
    nav.RecordBuffer = r.data();
    nav.FirstPosition = true;
    for (;;) {
      t.GetRecordManager()->GetRecordBuffer(nav);
      if (nav.GetRecordResult != grrOK) return false;
      nav.FirstPosition = false;
      if (IntOf(t, r, 0) != id) continue;
      c.CurrentRecordID = nav.RecordID;
      std::memcpy(c.Record(), r.data(), r.size());
      return t.DeleteRecord(&c);
    }
  }

  std::string path;
};

TEST_P(SpillFixture, ALargeTransactionCommitsAndReadsBack) {
  Rows after;
  {
    Connection w(*this);
    TVDBDiskDatabaseData& db = w.db;
    TVDBDiskTestSession& s = w.s;
    {
      TVDBTestCursor c(DiskTableObject(db, u"T"), &s);
      c.Open();
      after = ChangeMuch(s, c);
      // The session reads its own rows, also those whose pages lie in the spill.
      EXPECT_EQ(ReadRows(db, s, false), after);
      s.CommitTx(true);
      EXPECT_EQ(c.Table()->GetCache()->SpilledPageCount(), 0);
    }
  }
  EXPECT_EQ(Stored(), after);
}

TEST_P(SpillFixture, ARolledBackTransactionLeavesTheOldData) {
  {
    Connection w(*this);
    TVDBDiskDatabaseData& db = w.db;
    TVDBDiskTestSession& s = w.s;
    {
      TVDBTestCursor c(DiskTableObject(db, u"T"), &s);
      c.Open();
      ChangeMuch(s, c);
      s.RollbackTx();
    }
    EXPECT_EQ(ReadRows(db, s, true), BaseRows());
  }
  EXPECT_EQ(Stored(), BaseRows());
}

// A failed insert (a duplicate key) rolls back its own savepoint only, with pages spilled before
// and during it; the transaction then goes on and commits.
TEST_P(SpillFixture, AFailedOperationAfterSpillsUndoesOnlyItself) {
  TVDBDiskPageManager::SetProcessDirtyPageLimit(1);
  Rows after = BaseRows();
  {
    Connection w(*this);
    TVDBDiskDatabaseData& db = w.db;
    TVDBDiskTestSession& s = w.s;
    TVDBDiskTableData* t = DiskTableObject(db, u"T");
    auto c = std::make_unique<TVDBTestCursor>(t, &s);
    c->Open();
    s.Start();
    for (int32_t id = kBaseRows + 1; id <= kBaseRows + 300; ++id) {
      Insert(*c, id, NameFor(id, false));
      after[id] = NameFor(id, false);
      if (id % 50 == 0) {
        EXPECT_NE(RaisedBy([&] { Insert(*c, id - 7, "dup"); }).Code, 0);
      }
    }
    EXPECT_GT(t->GetCache()->SpilledPageCount(), 0);
    c.reset();
    EXPECT_EQ(ReadRows(db, s, false), after);
    s.CommitTx(false);
  }
  EXPECT_EQ(Stored(), after);
}

// Another session of the same database object, and a process of its own, read the committed rows
// while the transaction has pages in the spill; they see its rows once it commits.
TEST_P(SpillFixture, ReadersSeeOnlyCommittedRows) {
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t child = ForkWithoutEngineThreads();
  if (child == 0) {
    // Reads after each word from the parent and answers whether the rows were the expected ones.
    int code = 0;
    try {
      for (const bool committed : {false, true}) {
        char go = 0;
        if (::read(toChild[0], &go, 1) != 1) ::_exit(3);
        Connection w(*this);
        TVDBDiskDatabaseData& db = w.db;
        TVDBDiskTestSession& s = w.s;
        const Rows rows = ReadRows(db, s, true);
        const bool ok = committed ? rows.size() == static_cast<size_t>(kBaseRows + kNewRows) : rows == BaseRows();
        const char answer = ok ? 'y' : 'n';
        if (::write(fromChild[1], &answer, 1) != 1) ::_exit(3);
      }
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  auto ask = [&] {
    const char go = 'g';
    EXPECT_EQ(::write(toChild[1], &go, 1), 1);
    char answer = 0;
    EXPECT_EQ(::read(fromChild[0], &answer, 1), 1);
    return answer;
  };
  Rows after;
  {
    Connection w(*this);
    TVDBDiskDatabaseData& db = w.db;
    TVDBDiskTestSession& s = w.s;
    TVDBDiskTestSession reader(&db, path);
    Prepare(reader);
    reader.Connect();
    {
      TVDBTestCursor c(DiskTableObject(db, u"T"), &s);
      c.Open();
      after = ChangeMuch(s, c);
      EXPECT_EQ(ReadRows(db, reader, false), BaseRows());
      EXPECT_EQ(ask(), 'y') << "another process saw uncommitted rows";
      s.CommitTx(true);
    }
    EXPECT_EQ(ReadRows(db, reader, false), after);
    EXPECT_EQ(ask(), 'y') << "another process missed committed rows";
    reader.Disconnect();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
  EXPECT_EQ(Stored(), after);
}

// A writer killed while its transaction has pages in the spill leaves the rows as they were, no
// journal and no spill file.
TEST_P(SpillFixture, AKilledWriterLeavesTheOldData) {
  const pid_t child = ForkWithoutEngineThreads();
  if (child == 0) {
    Connection w(*this);
    TVDBDiskDatabaseData& db = w.db;
    TVDBDiskTestSession& s = w.s;
    TVDBTestCursor c(DiskTableObject(db, u"T"), &s);
    c.Open();
    ChangeMuch(s, c);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Stored(), BaseRows());
  const std::filesystem::path file(path);
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.rfind(file.filename().string() + "-", 0), 0u) << name << " left behind";
  }
}

// Every read, write and sync of a spilling transaction that commits with flush fails in turn
// (BRV_FAULT_POINTS picks how many): the rows are then those before it or those after it.
TEST_P(SpillFixture, AFailedReadWriteOrSyncLeavesOldOrNewRows) {
  TVDBDiskPageManager::SetProcessDirtyPageLimit(1);
  Rows after;
  auto run = [&](platform::FaultyDbFileSystem& fs) {
    TVDBDiskDatabaseData db;
    db.SetFileSystem(&fs);
    TVDBDiskTestSession s(&db, path);
    Prepare(s);
    bool raised = false;
    try {
      s.Connect();
      // The cursor stays open through the commit, as a program's does.
      TVDBTestCursor c(DiskTableObject(db, u"T"), &s);
      c.Open();
      try {
        after = ChangeMuch(s, c, 200);
        s.CommitTx(true);
      } catch (const EVDBException&) {
        raised = true;
        if (s.GetInTransaction()) s.RollbackTx();
      }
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
  };
  const std::string before = [&] {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
  }();
  auto restore = [&] {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(before.data(), 1, before.size(), f);
    std::fclose(f);
  };
  platform::FaultyDbFileSystem counting(platform::PosixDbFileSystem());
  ASSERT_FALSE(run(counting));
  const int64_t writes = counting.WriteCount(), syncs = counting.SyncCount(), reads = counting.ReadCount();
  ASSERT_GT(writes, 0);
  ASSERT_GT(syncs, 0);
  const Rows newRows = after;
  for (const int kind : {0, 1, 2, 3}) {
    for (const int64_t n : FaultPointsToRun(kind == 2 ? syncs : kind == 3 ? reads : writes)) {
      static const char* const kKinds[] = {"failed write ", "cut write ", "failed sync ", "failed read "};
      SCOPED_TRACE(std::string(kKinds[kind]) + std::to_string(n));
      restore();
      platform::FaultyDbFileSystem fs(platform::PosixDbFileSystem());
      (kind == 0 ? fs.FailWriteAt : kind == 1 ? fs.CutWriteAt : kind == 2 ? fs.FailSyncAt : fs.FailReadAt) = n;
      const bool raised = run(fs);
      Rows stored;
      ASSERT_EQ(RaisedBy([&] { stored = Stored(); }).Code, 0);
      if (raised)
        EXPECT_TRUE(stored == BaseRows() || stored == newRows);
      else
        EXPECT_EQ(stored, newRows);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, SpillFixture, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace vdb
