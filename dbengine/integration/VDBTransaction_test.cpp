// The transactional table object and transactions over a small storage: records in memory with one
// pending change set (as the table's page cache keeps them), a unique B-tree index on K whose pages
// live in a disk database file through the table's cache. Failed operations leave no trace,
// refused locks raise the operation's error, commits wait for held tables and roll everything back,
// and a commit whose writes fail leaves the file as it was.
#include "dbengine/table/locking/VDBTransaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <string>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/disk/VDBDiskTestUtil.h"
#include "dbengine/storage/disk/VDBTableLockFile.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/locking/VDBTableLockManager.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/DbFile.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// Records by slot, with the state before the first pending change kept until applied or dropped.
class PendingRecords : public TVDBBaseRecordManager {
 public:
  int64_t GetRecordCount() override { return static_cast<int64_t>(FLive.size()); }
  void Empty(int32_t) override {
    Touch();
    FLive.clear();
  }
  bool AddRecord(void* buffer, TVDBRecordID& id, int32_t) override {
    Touch();
    id = {FNext++, 0};
    auto* p = static_cast<uint8_t*>(buffer);
    FLive[id.PageNo].assign(p, p + FRecordBufferSize);
    if (FailAfterAdd) throw EVDBException(10645, u"Error writing page");
    return true;
  }
  bool UpdateRecord(void* buffer, const TVDBRecordID& id, int32_t) override {
    if (!FLive.count(id.PageNo)) return false;
    Touch();
    auto* p = static_cast<uint8_t*>(buffer);
    FLive[id.PageNo].assign(p, p + FRecordBufferSize);
    return true;
  }
  bool DeleteRecord(TVDBRecordID& id, int32_t) override {
    Touch();
    return FLive.erase(id.PageNo) > 0;
  }
  bool IsRecordExists(TVDBRecordID& id, int32_t) override { return FLive.count(id.PageNo) > 0; }
  void GetRecordBuffer(TVDBNavigationInfo& info) override {
    auto it = FLive.end();
    if (info.GetRecordMode == grmCurrent) {
      it = FLive.find(info.RecordID.PageNo);
    } else if (info.GetRecordMode == grmNext) {
      it = info.FirstPosition ? FLive.begin() : FLive.upper_bound(info.RecordID.PageNo);
    } else {
      it = info.LastPosition ? FLive.end() : FLive.lower_bound(info.RecordID.PageNo);
      it = it == FLive.begin() ? FLive.end() : std::prev(it);
    }
    if (it == FLive.end()) {
      info.GetRecordResult = info.GetRecordMode == grmPrior ? grrBOF : grmNext == info.GetRecordMode ? grrEOF : grrError;
      return;
    }
    info.RecordID = {it->first, 0};
    std::memcpy(info.RecordBuffer, it->second.data(), it->second.size());
    info.GetRecordResult = grrOK;
  }
  void Apply() { FDirty = false; }
  void Cancel() {
    if (FDirty) FLive = FSaved;
    FDirty = false;
  }
  bool FailAfterAdd = false;

 private:
  void Touch() {
    if (!FDirty) FSaved = FLive;
    FDirty = true;
  }
  std::map<int32_t, std::vector<uint8_t>> FLive, FSaved;
  bool FDirty = false;
  int32_t FNext = 0;
};

class TxTable : public TVDBAdvancedTableData {
 public:
  TxTable(TVDBDatabaseData* db, const String& name, uint32_t maxWait) : TVDBAdvancedTableData(db) {
    SetTableName(name);
    TVDBFieldDefs fields;
    AddTestField(fields, u"K", aftInteger);
    AddTestField(fields, u"V", aftInteger);
    CreateSequenceManager();
    CreateFieldManager(fields);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"IDX_K", {u"K"}, true);
    CreateIndexManager(indexes);
    TVDBConstraintDefs noConstraints;
    CreateConstraintManager(noConstraints);
    CreateRecordManager();
    // The index's root page, made and applied as a table creation does.
    GetIndexManager()->CreateAllIndexes(kCreator);
    TVDBTableData::ApplyChanges(0, dbstNone, 0);
    auto manager = std::make_unique<TVDBTableLockManager>(this, false);
    manager->SetMaxWaitLockTime(maxWait);
    SetLockManager(std::move(manager));
  }
  void CreateRecordManager() override {
    FRecordManager = std::make_unique<PendingRecords>();
    FRecordManager->SetRecordBufferSize(GetMemoryRecordSize());
  }
  int64_t GetBitmapRecNoByRecordID(const TVDBRecordID& id) override { return id.PageNo; }
  TVDBRecordID GetRecordIDByBitmapRecNo(int64_t recNo) override { return {static_cast<int32_t>(recNo), 0}; }
  void ApplyChanges(uint32_t s1, TVDBDBStateType t2, uint32_t s2) override {
    // The pages first: when their apply fails, the records are still pending and are dropped.
    TVDBAdvancedTableData::ApplyChanges(s1, t2, s2);
    Records().Apply();
  }
  PendingRecords& Records() const { return *static_cast<PendingRecords*>(GetRecordManager()); }
  int64_t Count() const { return Records().GetRecordCount(); }
  TVDBBTreeIndex& Index() const {
    TVDBBaseIndexManager* m = GetIndexManager();
    return *static_cast<TVDBBTreeIndex*>(m->OpenIndex(m->GetIndexDefs().GetIndexDef(0)->GetObjectID()));
  }
  // The keys of the index as a session sees them, in key order.
  std::vector<int32_t> Keys(int32_t sessionID) {
    std::vector<int32_t> keys;
    TVDBBTreeIndex& index = Index();
    TVDBKeyPath path;
    std::vector<uint8_t> record(static_cast<size_t>(GetMemoryRecordSize()));
    for (bool ok = index.GetFirstPath(sessionID, path); ok; ok = index.MoveNext(sessionID, path)) {
      TVDBRecordID id = index.GetReferenceByPath(sessionID, path);
      TVDBNavigationInfo info;
      info.GetRecordMode = grmCurrent;
      info.RecordID = id;
      info.RecordBuffer = record.data();
      Records().GetRecordBuffer(info);
      int32_t k = -1;
      if (info.GetRecordResult == grrOK) GetFieldDataFromRecordBuffer(0, GetFieldManager()->GetFieldDefs(), &k, record.data());
      keys.push_back(k);
    }
    return keys;
  }
  // Raises after the record and its index entry went in, before the change is applied.
  bool FailAfterIndex = false;
  void SaveMostUpdatedData(int32_t) override {
    if (FailAfterIndex) throw EVDBException(10645, u"Error writing page");
  }
  // Raises when the table state is saved (the commit's first write of the state).
  bool FailSaveState = false;
  void SaveTableState() override {
    if (FailSaveState) throw EVDBException(10645, u"Error writing page");
  }
  static constexpr int32_t kCreator = 90;

 protected:
  void CancelPendingChanges() override {
    Records().Cancel();
    TVDBAdvancedTableData::CancelPendingChanges();  // the index pages in the table cache
  }
};

class TxSession : public TVDBTestSession, public TVDBTransactionHolder {
 public:
  TxSession(int32_t id, TVDBDatabaseData* db) : TVDBTestSession(id), FDb(db) {}
  bool GetInTransaction() override { return FTransaction != nullptr; }
  TVDBTransaction* GetTransaction() override { return FTransaction.get(); }
  void Start() { FTransaction = std::make_unique<TVDBTransaction>(this, FDb); }
  void CommitTx() {
    auto t = std::move(FTransaction);
    t->Commit(true);
  }
  void Drop() { FTransaction.reset(); }
  void RollbackTx() {
    auto t = std::move(FTransaction);
    t->Rollback();
  }

 private:
  TVDBDatabaseData* FDb;
  std::unique_ptr<TVDBTransaction> FTransaction;
};

class TxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    InstallBTreeIndexFactory();
    {
      TVDBDiskPageManager m(TVDBLockParams{});
      CreateTestDatabase(m, folder.Name("db"), 1024, 8);
      m.CloseDatabase();
    }
    pm = std::make_unique<TVDBDiskPageManager>(TVDBLockParams{}, &faulty);
    bool readOnly = false;
    pm->OpenDatabase("", folder.Name("db"), readOnly, false, false);
    db.SetPageManager(pm.get());
  }
  void TearDown() override {
    s1.Drop();
    s2.Drop();
    cursors.clear();
    tables.clear();
    pm->CloseDatabase();
    pm.reset();
    DoneEngineMemoryManager();
  }
  TxTable* Table(const String& name, uint32_t maxWait = 20) {
    tables.push_back(std::make_unique<TxTable>(&db, name, maxWait));
    return tables.back().get();
  }
  TVDBTestCursor* Open(TVDBTableData* t, TVDBBaseSession* s) {
    cursors.push_back(std::make_unique<TVDBTestCursor>(t, s));
    cursors.back()->Open();
    return cursors.back().get();
  }
  // Tables A and B with a cursor of session 1 each, and a transaction of session 1 that inserted
  // key 1 into both.
  struct TwoTables {
    TxTable* a;
    TxTable* b;
    TVDBTestCursor* ca;
    TVDBTestCursor* cb;
  };
  TwoTables StartWritingTwoTables() {
    TwoTables t{Table(u"A"), Table(u"B"), nullptr, nullptr};
    t.ca = Open(t.a, &s1);
    t.cb = Open(t.b, &s1);
    s1.Start();
    EXPECT_TRUE(Insert(t.ca, 1));
    EXPECT_TRUE(Insert(t.cb, 1));
    return t;
  }
  static bool Insert(TVDBTestCursor* c, int64_t k) {
    c->NewRecord();
    c->SetInt(0, k);
    c->SetInt(1, k * 10);
    TVDBCursor* cursor = c;
    return c->Table()->InsertRecord(cursor);
  }

  TestFolder folder;
  platform::FaultyDbFileSystem faulty{platform::PosixDbFileSystem()};
  std::unique_ptr<TVDBDiskPageManager> pm;
  TVDBDatabaseData db;
  TxSession s1{1, &db}, s2{2, &db};
  std::vector<std::unique_ptr<TxTable>> tables;
  std::vector<std::unique_ptr<TVDBTestCursor>> cursors;
};

TEST_F(TxFixture, AddTableDataKeepsEachTransactionalTableOnce) {
  TxTable* t = Table(u"A");
  TVDBTransaction tx(&s1, &db);
  EXPECT_EQ(NativeErrorOf([&] { tx.AddTableData(nullptr); }), 11908);
  TVDBTableData plain(&db);
  EXPECT_FALSE(tx.AddTableData(&plain));
  EXPECT_TRUE(tx.AddTableData(t));
  EXPECT_FALSE(tx.AddTableData(t));
  EXPECT_EQ(tx.GetTableDataList().size(), 1u);
  // A session that runs no transactions cannot add a table to one.
  TVDBTestSession plainSession(5);
  EXPECT_EQ(NativeErrorOf([&] { t->AddToSessionTransaction(&plainSession); }), 11909);
  EXPECT_NE(ErrorTextOf([&] { t->AddToSessionTransaction(&plainSession); }).find("classname = TVDBTestSession"),
            std::string::npos);
}

TEST_F(TxFixture, FailedInsertLeavesNoTraceAndReleasesTheTable) {
  TxTable* t = Table(u"A");
  TVDBTestCursor* c = Open(t, &s1);
  ASSERT_TRUE(Insert(c, 1));
  const uint32_t state = t->GetTableState().TableState;
  t->Records().FailAfterAdd = true;
  EXPECT_EQ(NativeErrorOf([&] { Insert(c, 2); }), 10645);
  t->Records().FailAfterAdd = false;
  EXPECT_EQ(t->Count(), 1);
  // Failing after the index took the key: the key goes with the record.
  t->FailAfterIndex = true;
  EXPECT_EQ(NativeErrorOf([&] { Insert(c, 2); }), 10645);
  t->FailAfterIndex = false;
  EXPECT_EQ(t->Count(), 1);
  EXPECT_EQ(t->Keys(1), std::vector<int32_t>{1});
  EXPECT_EQ(t->Keys(2), std::vector<int32_t>{1});
  EXPECT_EQ(t->GetTableState().TableState, state);
  EXPECT_EQ(t->GetLockCount(), 0u);
  // Another thread's session gets the table at once: nothing of the failed operation is held.
  auto other = std::async(std::launch::async, [&] {
    t->LockTable(true, &s2, 11897, false);
    t->UnlockTable(true, &s2, false);
    return true;
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(other.get());
  ASSERT_TRUE(Insert(c, 3));
  ASSERT_TRUE(Insert(c, 2));
  EXPECT_EQ(t->Count(), 3);
  EXPECT_EQ(t->Keys(2), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(TxFixture, RefusedLocksRaiseTheOperationsErrors) {
  TxTable* t = Table(u"A");
  TVDBTestCursor* c1 = Open(t, &s1);
  TVDBTestCursor* c2 = Open(t, &s2);
  c2->NewRecord();
  ASSERT_TRUE(Insert(c1, 1));
  // A reader blocks a writer of another session.
  ASSERT_TRUE(t->TryToLockTableS(2, false));
  EXPECT_EQ(ErrorTextOf([&] { Insert(c1, 2); }),
            "Error - cannot lock table in 'RW' mode, table name = 'A', FInMemory = False, SessionID = 1 - Native "
            "error: 11897");
  t->TryToUnlockTableS(2);
  // A record that another session edits cannot be edited or deleted.
  c1->CurrentRecordID = {0, 0};
  c2->CurrentRecordID = {0, 0};
  t->EditRecord(c1);
  EXPECT_EQ(NativeErrorOf([&] { t->EditRecord(c2); }), 10583);
  EXPECT_EQ(NativeErrorOf([&] { t->DeleteRecord(c2); }), 10562);
  t->CancelRecord(c1, false);
  EXPECT_TRUE(t->DeleteRecord(c2));
  EXPECT_EQ(t->Count(), 0);
  EXPECT_TRUE(c2->FirstPosition);  // the only record went: before the first
  c2->FirstPosition = false;
  EXPECT_EQ(NativeErrorOf([&] { t->DeleteRecord(c2); }), 11923);
  EXPECT_EQ(NativeErrorOf([&] { t->UpdateRecord(c2); }), 11916);
  c2->LastPosition = true;
  EXPECT_EQ(NativeErrorOf([&] { t->EditRecord(c2); }), 11920);
}

TEST_F(TxFixture, CommitAppliesAndRollbackDrops) {
  TxTable* a = Table(u"A");
  TxTable* b = Table(u"B");
  TVDBTestCursor* ca = Open(a, &s1);
  TVDBTestCursor* cb = Open(b, &s1);
  const uint32_t stateB = b->GetTableState().TableState;
  s1.Start();
  ASSERT_TRUE(Insert(ca, 1));
  ASSERT_TRUE(Insert(ca, 2));
  EXPECT_EQ(a->GetTransactionSessionID(), 1);
  EXPECT_EQ(b->GetRecordCount(cb, false), 0);  // read inside the transaction: IRW, no writer
  // A second transaction cannot write the table while the first holds it.
  TVDBTestCursor* other = Open(a, &s2);
  s2.Start();
  EXPECT_EQ(NativeErrorOf([&] { Insert(other, 9); }), 11897);
  // The refusal does not keep the second transaction from committing its other work.
  TxTable* c = Table(u"C");
  ASSERT_TRUE(Insert(Open(c, &s2), 7));
  s2.CommitTx();
  EXPECT_EQ(c->Count(), 1);
  EXPECT_EQ(a->GetLockCount(), 1u);  // the first transaction's own count
  EXPECT_TRUE(a->Keys(2).empty());  // not committed yet: other sessions see the old index
  s1.CommitTx();
  EXPECT_EQ(a->Count(), 2);
  EXPECT_EQ(a->Keys(2), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(a->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoCommit);
  EXPECT_EQ(b->GetTableState().TableState, stateB);  // only read: unchanged
  EXPECT_EQ(a->GetTransactionSessionID(), -1);
  EXPECT_EQ(a->GetLockCount(), 0u);
  EXPECT_EQ(a->GetLockManager()->GetTableLockInfo().LockIRWSessionID, -1);
  // Rollback drops the transaction's changes.
  s1.Start();
  ASSERT_TRUE(Insert(ca, 3));
  s1.RollbackTx();
  EXPECT_EQ(a->Count(), 2);
  EXPECT_EQ(a->Keys(1), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(a->GetTransactionSessionID(), -1);
  EXPECT_TRUE(a->GetLockManager()->GetSessionLocks().empty());
}

TEST_F(TxFixture, HeldTableMakesCommitRollBackEverything) {
  const auto [a, b, ca, cb] = StartWritingTwoTables();
  // Another session reads B and keeps its S lock past the wait.
  ASSERT_TRUE(b->TryToLockTableS(2, false));
  EXPECT_EQ(ErrorTextOf([&] { s1.CommitTx(); }),
            "Commit operation failed - rollback called. Some of modified tables are locked by other sessions - "
            "Native error: 10826");
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(b->Count(), 0);
  for (TxTable* t : {a, b}) {
    EXPECT_EQ(t->GetTransactionSessionID(), -1);
    const TVDBTableLockInfo info = t->GetLockManager()->GetTableLockInfo();
    EXPECT_EQ(info.LockIRWSessionID, -1);
    EXPECT_EQ(info.LockRWSessionID, -1);
  }
  b->TryToUnlockTableS(2);
}

// A table whose commit raises makes the transaction roll back from that table on: the table
// committed before it finished its part once, so the counts of locks other holders keep on it are
// not taken down a second time.
TEST_F(TxFixture, FailedCommitFinishesEachTableOnce) {
  const auto [a, b, ca, cb] = StartWritingTwoTables();
  // The session keeps a table lock on A across the commit, as a cursor's LockTable does.
  a->LockTable(false, &s1, 11892, true);
  EXPECT_EQ(a->GetLockCount(), 2u);
  b->FailSaveState = true;
  EXPECT_EQ(NativeErrorOf([&] { s1.CommitTx(); }), 10645);
  b->FailSaveState = false;
  EXPECT_EQ(a->GetLockCount(), 1u);  // the kept lock
  EXPECT_EQ(b->GetLockCount(), 0u);
  for (TxTable* t : {a, b}) {
    EXPECT_EQ(t->GetTransactionSessionID(), -1);
    EXPECT_EQ(t->GetTransactionCount(), 0u);
    EXPECT_EQ(t->GetLockManager()->GetTableLockInfo().LockIRWSessionID, -1);
  }
  EXPECT_EQ(b->Count(), 0);
  EXPECT_TRUE(b->Keys(2).empty());
  a->UnlockTable(false, &s1, true);
  EXPECT_EQ(a->GetLockCount(), 0u);
  // The next transaction commits both.
  s1.Start();
  ASSERT_TRUE(Insert(ca, 2));
  ASSERT_TRUE(Insert(cb, 2));
  s1.CommitTx();
  EXPECT_EQ(b->Keys(2), (std::vector<int32_t>{2}));
  EXPECT_EQ(a->GetLockCount(), 0u);
}

std::string FileBytes(const std::string& path) { return ReadWholeFile(path); }

// A transaction writing two tables whose commit meets a failing or torn write (every N) or a
// failing sync raises, rolls back, and leaves the pages of the file as before the commit; this
// process still reads the earlier commit's keys; the commit made again gets through.
TEST_F(TxFixture, CommitOfTwoTablesWithFailingWritesLeavesTheFileAsBefore) {
  TxTable* a = Table(u"A");
  TxTable* b = Table(u"B");
  TVDBTestCursor* ca = Open(a, &s1);
  TVDBTestCursor* cb = Open(b, &s1);
  std::vector<int32_t> committedKeys;
  s1.Start();
  for (int32_t k = 0; k < 150; k += 2) {
    ASSERT_TRUE(Insert(ca, k));
    ASSERT_TRUE(Insert(cb, k));
    committedKeys.push_back(k);
  }
  s1.CommitTx();
  const std::string path = folder.Path("db");
  const auto firstPage = static_cast<size_t>(pm->GetOffsets().OffsetToFirstPage + 3 * 1024);
  for (int mode = 0; mode < 3; ++mode) {
    // Each mode's transaction adds its own keys among the committed ones.
    std::vector<int32_t> added;
    for (int32_t i = 0; i < 50; ++i) added.push_back(1000 * mode + 2 * i + 1);
    bool committed = false;
    for (int64_t nth = 1; !committed; ++nth) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " n " + std::to_string(nth));
      ASSERT_LT(nth, 300);
      s1.Start();
      for (int32_t k : added) {
        ASSERT_TRUE(Insert(ca, k));
        ASSERT_TRUE(Insert(cb, k));
      }
      const std::string before = FileBytes(path);
      if (mode == 0) faulty.FailWriteAt = faulty.WriteCount() + nth;
      if (mode == 1) faulty.CutWriteAt = faulty.WriteCount() + nth;
      if (mode == 2) faulty.FailSync = true;  // with flush asked, the first sync fails
      bool raised = false;
      try {
        s1.CommitTx();
      } catch (const EVDBException&) {
        raised = true;
      }
      faulty.FailWriteAt = faulty.CutWriteAt = 0;
      faulty.FailSync = false;
      if (!raised) {
        ASSERT_NE(mode, 2);
        committed = true;
        committedKeys.insert(committedKeys.end(), added.begin(), added.end());
        std::sort(committedKeys.begin(), committedKeys.end());
        EXPECT_EQ(a->Keys(2), committedKeys);
        EXPECT_EQ(b->Keys(2), committedKeys);
        continue;
      }
      if (mode == 2) committed = true;
      // (The double's records live in memory only; what the file holds is the index.)
      EXPECT_EQ(a->Keys(2), committedKeys);
      EXPECT_EQ(b->Keys(2), committedKeys);
      EXPECT_EQ(a->Keys(1), committedKeys);
      EXPECT_EQ(a->GetTransactionSessionID(), -1);
      // The pages the file held before the commit are as they were (the rollback only gives the
      // transaction's new page numbers back to the free-space map on pages 0 to 2).
      const std::string after = FileBytes(path);
      const size_t n = std::min(before.size(), after.size());
      ASSERT_GT(n, firstPage);
      EXPECT_TRUE(before.compare(firstPage, n - firstPage, after, firstPage, n - firstPage) == 0);
    }
  }
}

// A process outside holds the table's RW byte: our insert waits the maximum time, then raises.
TEST_F(TxFixture, PeerHoldingRWByteStopsInsert) {
  TestFolder folder;
  const std::string path = folder.Path("t.lck");
  const std::string go = folder.Path("go");
  std::unique_ptr<platform::DbFile> file;
  ASSERT_EQ(platform::PosixDbFileSystem().Open(path, platform::DbFileAccess::ReadWrite, platform::DbFileShare::Shared,
                                               true, file),
            0);
  TVDBDbFileLockContent content(*file, 0, 16);
  TVDBTableLockFile lockFile(&content, 40);
  lockFile.CreateFile(4);
  FILE* peer = ::popen(("python3 ../storage/disk/testdata/lock_peer.py " + path + " 16 4 2 " + go + " 1").c_str(), "r");
  ASSERT_NE(peer, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
  {
    TxTable* t = Table(u"A");
    auto manager = std::make_unique<TVDBTableLockManager>(t, true);
    manager->SetMaxWaitLockTime(40);
    BindTableLockFile(*manager, lockFile);
    t->SetLockManager(std::move(manager));
    TVDBTestCursor* c = Open(t, &s1);
    ASSERT_TRUE(t->TryToLockTableIS(1));
    EXPECT_EQ(ErrorTextOf([&] { Insert(c, 1); }),
              "Error - cannot lock table in 'RW' mode, table name = 'A', FInMemory = False, SessionID = 1 - Native "
              "error: 11897");
    EXPECT_EQ(t->Count(), 0);
    WriteWholeFile(go, "");
    ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
    EXPECT_STREQ(line, "IS=1 S=0 U=0 page=0 item=0\n");
    cursors.clear();
    tables.clear();
  }
  EXPECT_EQ(::pclose(peer), 0);
}

}  // namespace
}  // namespace vdb
