#include "dbengine/storage/diskdb/VDBDiskTableData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/disk/VDBTableListFile.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "dbengine/storage/records/VDBDiskRecordManager.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/locking/VDBTableLockManager.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"

namespace vdb {
namespace {

class DiskTableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    path = NewDiskTestDatabase(::testing::UnitTest::GetInstance()->current_test_info()->name());
    session = std::make_unique<TVDBDiskTestSession>(db.get(), path);
    session->Connect();
  }
  void TearDown() override {
    cursors.clear();
    if (session) session->Disconnect();
    session.reset();
    db.reset();
    std::remove(path.c_str());
    DoneEngineMemoryManager();
  }
  TVDBTestCursor* Open(TVDBTableData* t, bool exclusive = false) {
    cursors.push_back(std::make_unique<TVDBTestCursor>(t, session.get()));
    cursors.back()->SetExclusive(exclusive);
    cursors.back()->Open();
    return cursors.back().get();
  }
  // Closes the file and opens it again with a new database object.
  void Reopen() {
    cursors.clear();
    session->Disconnect();
    db = std::make_unique<TVDBDiskDatabaseData>();
    session = std::make_unique<TVDBDiskTestSession>(db.get(), path);
    session->Connect();
  }
  TVDBTableListItem ItemOf(const String& name) {
    TVDBTableListItem item;
    db->InternalLockTableList(false);
    db->GetTableListFile()->Load();
    const bool found = db->GetTableItemIfExists(HashNameWide(name, true), name, item);
    db->InternalUnlockTableList();
    EXPECT_TRUE(found);
    return item;
  }
  int32_t SessionID() const { return session->GetSessionID(); }
  // Inserts a record (id, DATA = value) through the open cursor, the value written through a stream.
  static void InsertWithBLOB(TVDBDiskTableData* t, TVDBTestCursor* c, int32_t id, const std::string& value) {
    c->NewRecord();
    c->SetInt(0, id);
    {
      std::unique_ptr<TVDBStream> w(t->InternalCreateBlobStream(c, true, 2, bomWrite));
      w->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
      w->SetModified(true);
      t->WriteBLOBFieldToRecordBuffer(c, 2, w.get());
    }
    c->Post();
  }

  std::string path;
  std::unique_ptr<TVDBDiskDatabaseData> db = std::make_unique<TVDBDiskDatabaseData>();
  std::unique_ptr<TVDBDiskTestSession> session;
  std::vector<std::unique_ptr<TVDBTestCursor>> cursors;
};

TEST_F(DiskTableFixture, UnknownNameRaisesAndLeavesNoInternalFiles) {
  TVDBDiskTableData* t = DiskTableObject(*db, u"Missing");
  TVDBTestCursor c(t, session.get());
  const TVDBRaised r = RaisedBy([&] { c.Open(); });
  EXPECT_EQ(r.Code, 10797);
  EXPECT_NE(r.Text.find("Table 'Missing' does not exist in the database file"), std::string::npos);
  EXPECT_FALSE(t->HasInternalFiles());
  EXPECT_FALSE(t->GetIsTableOpened());
  EXPECT_EQ(t->GetTableLockFile(), nullptr);
}

TEST_F(DiskTableFixture, RowsAndDefinitionsSurviveReopening) {
  TVDBFieldDefs fields;
  AddDiskTestFields(fields);
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"Items", &fields, &indexes);
  TVDBTestCursor* c = Open(t);
  InsertDiskTestRows(*c, 1, 120);
  Reopen();
  t = DiskTableObject(*db, u"items");
  Open(t);
  EXPECT_EQ(t->GetTableName(), u"items");
  ASSERT_EQ(t->GetFieldManager()->GetFieldDefs().GetCount(), 3);
  EXPECT_EQ(t->GetFieldManager()->GetFieldDefs().GetDef(1)->GetName(), u"NAME");
  ASSERT_EQ(t->GetIndexManager()->GetIndexDefs().GetCount(), 1);
  EXPECT_EQ(t->GetIndexManager()->GetIndexDefs().GetIndexDef(0)->GetName(), u"PK");
  const auto rows = ReadAllRecords(*t, SessionID());
  ASSERT_EQ(rows.size(), 120u);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(IntOf(*t, rows[i], 0), static_cast<int32_t>(i + 1));
  // A unique primary index still refuses a key the stored rows have.
  TVDBTestCursor* c2 = cursors.back().get();
  c2->NewRecord();
  c2->SetInt(0, 7);
  EXPECT_NE(RaisedBy([&] { c2->Post(); }).Code, 0);
  EXPECT_EQ(ReadAllRecords(*t, SessionID()).size(), 120u);
}

TEST_F(DiskTableFixture, RecreatingANameKeepsItsIdAndFilesAndEmptiesIt) {
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  TVDBTestCursor* c = Open(t);
  InsertDiskTestRows(*c, 1, 50);
  cursors.clear();
  const TVDBTableListItem before = ItemOf(u"T");
  TVDBFieldDefs other;
  AddTestField(other, u"CODE", aftInteger);
  AddTestField(other, u"TEXT", aftString, 10);
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"ByCode", {u"CODE"}, true);
  ASSERT_EQ(CreateDiskTestTable(*db, *session, u"T", &other, &indexes), t);
  const TVDBTableListItem after = ItemOf(u"T");
  EXPECT_EQ(after.TableID, before.TableID);
  EXPECT_EQ(after.MetaDataFilePageNo, before.MetaDataFilePageNo);
  EXPECT_EQ(after.MostUpdatedDataFilePageNo, before.MostUpdatedDataFilePageNo);
  EXPECT_EQ(after.LockFilePageNo, before.LockFilePageNo);
  Reopen();
  t = DiskTableObject(*db, u"T");
  c = Open(t);
  EXPECT_EQ(ReadAllRecords(*t, SessionID()).size(), 0u);
  ASSERT_EQ(t->GetFieldManager()->GetFieldDefs().GetCount(), 2);
  EXPECT_EQ(t->GetFieldManager()->GetFieldDefs().GetDef(0)->GetName(), u"CODE");
  // The new index works: a duplicate code is refused.
  c->NewRecord();
  c->SetInt(0, 5);
  c->Post();
  c->NewRecord();
  c->SetInt(0, 5);
  EXPECT_NE(RaisedBy([&] { c->Post(); }).Code, 0);
  EXPECT_EQ(ReadAllRecords(*t, SessionID()).size(), 1u);
}

TEST_F(DiskTableFixture, TableInUseRefusesTableOperations) {
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  TVDBTestCursor* c = Open(t);
  TVDBFieldDefs fields;
  AddDiskTestFields(fields);
  struct Case {
    const char* what;
    std::function<void()> run;
    int32_t code;
  };
  const Case cases[] = {
      {"create", [&] { t->CreateTable(c, &fields, nullptr, nullptr); }, 10779},
      {"delete", [&] { t->DeleteTable(session.get(), false, false); }, 10782},
      {"empty", [&] { t->EmptyTable(c, false); }, 10785},
      {"rename", [&] { t->RenameTable(c, u"U"); }, 10789},
  };
  for (const Case& k : cases) {
    const TVDBRaised r = RaisedBy(k.run);
    EXPECT_EQ(r.Code, k.code) << k.what;
    EXPECT_EQ(r.Text.rfind("Error - table 'T' is in use", 0), 0u) << k.what;
  }
  EXPECT_TRUE(db->TableExists(session.get(), u"T"));
}

// Closing the exclusive cursor of a table without indexes while another cursor of the session
// stays ends the exclusive open: the table takes table locks again, so another session's writer
// waits for a reader's lock.
TEST_F(DiskTableFixture, ClosingTheExclusiveCursorEndsTheExclusiveOpen) {
  FastTicks ticks(50);  // refused lock waits run out at once
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  Open(t, true);
  TVDBTestCursor* stays = Open(t);
  ASSERT_EQ(t->GetIndexManager()->GetIndexDefs().GetCount(), 0);
  EXPECT_TRUE(t->GetExclusive());
  cursors.erase(cursors.begin());
  EXPECT_FALSE(t->GetExclusive());
  TVDBDiskTestSession other(db.get(), path);
  other.Connect();
  {
    TVDBTestCursor writer(t, &other);
    writer.Open();
    t->LockTable(false, session.get(), 11895, false);
    EXPECT_EQ(NativeErrorOf([&] { InsertDiskTestRows(writer, 1, 1); }), 11897);
    t->UnlockTable(false, session.get(), false);
    EXPECT_EQ(NativeErrorOf([&] { InsertDiskTestRows(writer, 1, 1); }), 0);
  }
  EXPECT_EQ(ReadAllRecords(*t, stays->GetSession()->GetSessionID()).size(), 1u);
  other.Disconnect();
}

// The last autoinc value: the session's own last value of the field's sequence under a read lock;
// setting it moves the sequence under a write lock, is applied and kept in the file, and a refused
// lock or a field without a sequence changes nothing.
TEST_F(DiskTableFixture, LastAutoincValueIsTheSessionsAndSettingItMovesTheSequence) {
  FastTicks ticks(50);  // refused lock waits run out at once
  TVDBFieldDefs fields;
  AddTestField(fields, u"ID", aftAutoIncInteger);
  AddTestField(fields, u"V", aftInteger);
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T", &fields);
  TVDBTestCursor* c = Open(t);
  auto insert = [&](TVDBTestCursor& cursor) {
    cursor.NewRecord();
    cursor.SetInt(1, 0);
    cursor.Post();
    return IntOf(*t, std::vector<uint8_t>(cursor.Record(), cursor.Record() + cursor.GetRecordBufferSize()), 0);
  };
  EXPECT_EQ(insert(*c), 1);
  EXPECT_EQ(insert(*c), 2);
  EXPECT_EQ(t->LastAutoincValue(0, session.get()), 2);
  TVDBDiskTestSession other(db.get(), path);
  other.Connect();
  EXPECT_EQ(NativeErrorOf([&] { t->LastAutoincValue(0, &other); }), 30012);

  t->SetLastAutoincValue(100, 0, c);
  EXPECT_EQ(t->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoSetAutoInc);
  EXPECT_EQ(t->GetTableState().TableFailureFlags, 0);
  EXPECT_EQ(t->LoadTableState().LastTableOperation, TVDBLastTableOperation::ltoSetAutoInc);
  EXPECT_EQ(insert(*c), 101);

  // Refused locks: another session writes (11905 for the read), reads (11906 for the write).
  {
    TVDBTestCursor otherCursor(t, &other);
    otherCursor.Open();
    t->LockTable(true, &other, 11897, false);
    EXPECT_EQ(NativeErrorOf([&] { t->LastAutoincValue(0, session.get()); }), 11905);
    t->UnlockTable(true, &other, false);
    t->LockTable(false, &other, 11895, false);
    EXPECT_EQ(NativeErrorOf([&] { t->SetLastAutoincValue(500, 0, c); }), 11906);
    t->UnlockTable(false, &other, false);
  }
  // A field without a sequence: the error passes and the sequence stays.
  EXPECT_EQ(NativeErrorOf([&] { t->SetLastAutoincValue(500, 1, c); }), 30013);
  // Inside a transaction the value goes with the transaction's commit or rollback.
  session->Start();
  t->SetLastAutoincValue(300, 0, c);
  EXPECT_EQ(t->GetTransactionSessionID(), SessionID());
  session->CommitTx();
  EXPECT_EQ(t->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoCommit);
  EXPECT_EQ(insert(*c), 301);
  session->Start();
  t->SetLastAutoincValue(400, 0, c);
  session->RollbackTx();
  EXPECT_EQ(insert(*c), 302);
  other.Disconnect();
  Reopen();
  t = DiskTableObject(*db, u"T");
  c = Open(t);
  EXPECT_EQ(insert(*c), 303);
}

// The record reads of a session that holds the table's read lock (the table's own, or a local
// cursor's that leaves the sessions' turn) lean on that lock (a scan): while it is held, writers of
// another session and of another database object on the file stay out; released, it leaves no lock
// behind, also when a read inside it raised.
TEST_F(DiskTableFixture, ReadsInsideAReadLockKeepWritersOutAndLeaveNoLockBehind) {
  FastTicks ticks(50);  // refused lock waits run out at once
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  TVDBTestCursor* c = Open(t);
  InsertDiskTestRows(*c, 1, 5);
  TVDBDiskTestSession other(db.get(), path);
  other.Connect();
  auto writer = std::make_unique<TVDBTestCursor>(t, &other);
  writer->Open();
  TVDBDiskTestConnection elsewhere(path, u"T");
  int32_t next = 100;
  auto insertBy = [&](TVDBTestCursor& cursor) { return NativeErrorOf([&] { InsertDiskTestRows(cursor, next++, 1); }); };
  TVDBLocalCursor holder(session.get(), u"T", db.get());
  holder.OpenTable();
  int32_t rows = 5;
  for (const int round : {0, 1, 2, 3}) {
    const bool byCursor = round >= 2, raise = round % 2 == 1;
    SCOPED_TRACE(round);
    if (byCursor)
      holder.LockTable(false);
    else
      t->LockTable(false, session.get(), 11895, false);
    c->FirstPosition = true;
    c->LastPosition = false;
    int32_t read = 0;
    while (t->GetRecordBuffer(c, grmNext) == grrOK) ++read;
    EXPECT_EQ(read, rows);
    if (raise) {
      c->CurrentRecordID = TVDBRecordID{1 << 30, 0};
      EXPECT_EQ(NativeErrorOf([&] { t->GetRecordBuffer(c, grmCurrent); }), 10518);
    }
    EXPECT_NE(insertBy(*writer), 0);
    EXPECT_NE(insertBy(*elsewhere.Cursor), 0);
    if (byCursor)
      holder.UnlockTable(false);
    else
      t->UnlockTable(false, session.get(), false);
    EXPECT_EQ(t->GetLockManager()->GetTableLockInfo().NumLockS, 0u);
    EXPECT_EQ(insertBy(*writer), 0);
    EXPECT_EQ(insertBy(*elsewhere.Cursor), 0);
    rows += 2;
  }
  holder.CloseTable();
  writer.reset();
  other.Disconnect();
}

// A read operation runs under a table read lock: its own, or the session's enclosing one on this
// thread; once that is released, the next read takes its own again. Seen from inside the making of
// a stored BLOB's stream (the stream hook runs under the operation's lock).
TEST_F(DiskTableFixture, AReadRunsUnderAReadLockBeforeInsideAndAfterAnEnclosingOne) {
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  TVDBTestCursor* c = Open(t);
  const std::string value(700, 'v');
  InsertWithBLOB(t, c, 1, value);
  auto rows = ReadAllRecords(*t, SessionID());
  ASSERT_EQ(rows.size(), 1u);
  c->SetCurrentRecordBuffer(rows[0].data());
  std::vector<uint32_t> held;  // the session read locks counted while each stream was made
  const TVDBLocalBLOBStreamHook saved = LocalBLOBStreamHook;
  LocalBLOBStreamHook = [&](std::unique_ptr<TVDBBLOBFieldStream> stream, int32_t fieldNo, TVDBBLOBOpenMode mode,
                            TVDBCursor* cursor) -> TVDBStream* {
    held.push_back(t->GetLockManager()->GetTableLockInfo().NumLockS);
    return saved ? saved(std::move(stream), fieldNo, mode, cursor) : stream.release();
  };
  auto readValue = [&] {
    std::unique_ptr<TVDBStream> r(t->InternalCreateBlobStream(c, false, 2, bomRead));
    EXPECT_EQ(r->GetSize(), static_cast<int64_t>(value.size()));
  };
  TVDBLocalCursor holder(session.get(), u"T", db.get());
  holder.OpenTable();
  for (const bool byCursor : {false, true}) {
    SCOPED_TRACE(byCursor);
    held.clear();
    readValue();
    if (byCursor)
      holder.LockTable(false);
    else
      t->LockTable(false, session.get(), 11895, false);
    readValue();
    if (byCursor)
      holder.UnlockTable(false);
    else
      t->UnlockTable(false, session.get(), false);
    readValue();
    ASSERT_EQ(held.size(), 3u);
    for (const uint32_t locks : held) EXPECT_GE(locks, 1u);
    EXPECT_EQ(t->GetLockManager()->GetTableLockInfo().NumLockS, 0u);
  }
  LocalBLOBStreamHook = saved;
  holder.CloseTable();
  c->SetCurrentRecordBuffer(nullptr);
}

TEST_F(DiskTableFixture, RenameOntoAnotherTableIsRefused) {
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"First");
  CreateDiskTestTable(*db, *session, u"Second");
  TVDBTestCursor c(t, session.get());
  const TVDBRaised r = RaisedBy([&] { t->RenameTable(&c, u"SECOND"); });
  EXPECT_EQ(r.Code, 11490);
  EXPECT_EQ(r.Text,
            "Cannot rename table 'First' to 'SECOND' - table with such name already exists - Native error: 11490");
  EXPECT_EQ(t->GetTableName(), u"First");
  EXPECT_FALSE(t->GetIsTableOpened());
  EXPECT_FALSE(t->HasInternalFiles());
  // A free name is taken; rows come along.
  TVDBTestCursor* w = Open(t);
  InsertDiskTestRows(*w, 1, 3);
  cursors.clear();
  t->RenameTable(&c, u"Third");
  EXPECT_EQ(t->GetTableName(), u"Third");
  EXPECT_FALSE(db->TableExists(session.get(), u"First"));
  Reopen();
  TVDBDiskTableData* third = DiskTableObject(*db, u"Third");
  Open(third);
  EXPECT_EQ(ReadAllRecords(*third, SessionID()).size(), 3u);
}

TEST_F(DiskTableFixture, DeleteAndEmpty) {
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  TVDBTestCursor* w = Open(t);
  InsertDiskTestRows(*w, 1, 60);
  cursors.clear();
  const int32_t freeBefore = db->GetFreePageCount(session.get());
  TVDBTestCursor c(t, session.get());
  t->EmptyTable(&c, false);
  EXPECT_EQ(t->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoEmpty);
  Open(t);
  EXPECT_EQ(ReadAllRecords(*t, SessionID()).size(), 0u);
  cursors.clear();

  // Inside a transaction of the session emptying is refused.
  session->Start();
  EXPECT_EQ(RaisedBy([&] { t->EmptyTable(&c, false); }).Code, 10836);
  session->RollbackTx();

  t->DeleteTable(session.get(), false, false);
  EXPECT_FALSE(db->TableExists(session.get(), u"T"));
  EXPECT_GE(db->GetFreePageCount(session.get()), freeBefore);
  EXPECT_EQ(RaisedBy([&] { t->DeleteTable(session.get(), false, false); }).Code, 10780);

  // A name that only a view has: the view is dropped.
  TVDBViewDef view(u"V", u"SELECT 1", {}, nullptr, false, u"");
  db->CreateView(session.get(), u"V", &view);
  TVDBDiskTableData* v = DiskTableObject(*db, u"V");
  v->DeleteTable(session.get(), false, false);
  EXPECT_EQ(std::unique_ptr<TVDBViewDef>(db->FindView(session.get(), u"V")), nullptr);
}

// Deleting a table gives back every page it used: rows, string and BLOB items (small pages and
// chains), its page map and its internal files.
TEST_F(DiskTableFixture, DeletingATableFreesAllItsPages) {
  auto* pm = static_cast<TVDBDiskPageManager*>(db->GetPageManager());
  auto used = [&] { return pm->GetTotalPageCount() - pm->GetFreePageCount(); };
  // A first table made and deleted brings the table list and its state page to their size.
  CreateDiskTestTable(*db, *session, u"First");
  DiskTableObject(*db, u"First")->DeleteTable(session.get(), false, false);
  const int32_t before = used();
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  TVDBTestCursor* c = Open(t);
  for (int32_t id = 1; id <= 300; ++id) InsertWithBLOB(t, c, id, std::string(id % 7 == 0 ? 9000 : 40, 'b'));
  cursors.clear();
  EXPECT_GT(used(), before + 20);
  t->DeleteTable(session.get(), false, false);
  EXPECT_EQ(used(), before);
  Reopen();
  pm = static_cast<TVDBDiskPageManager*>(db->GetPageManager());
  EXPECT_EQ(used(), before);
}

// A creation that fails (an index key too large for the page) reports its own error, leaves
// nothing of the table in the file, and the name can be created afterwards.
TEST_F(DiskTableFixture, AFailedCreationReportsItsOwnErrorAndLeavesNothing) {
  auto* pm = static_cast<TVDBDiskPageManager*>(db->GetPageManager());
  const int32_t total = pm->GetTotalPageCount(), free = pm->GetFreePageCount();
  TVDBFieldDefs fields;
  AddTestField(fields, u"ID", aftInteger);
  AddTestField(fields, u"X", aftString, 2032);
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"ByX", {u"X"}, false);
  EXPECT_EQ(NativeErrorOf([&] { CreateDiskTestTable(*db, *session, u"T", &fields, &indexes); }), 20035);
  EXPECT_FALSE(db->TableExists(session.get(), u"T"));
  EXPECT_EQ(pm->GetTotalPageCount() - pm->GetFreePageCount(), total - free);
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  InsertDiskTestRows(*Open(t), 1, 10);
  Reopen();
  t = DiskTableObject(*db, u"T");
  Open(t);
  EXPECT_EQ(ReadAllRecords(*t, SessionID()).size(), 10u);
}

TEST_F(DiskTableFixture, BitmapRecordNumbers) {
  TVDBFieldDefs fields;
  AddTestField(fields, u"B", aftBytes, 99);
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T", &fields);
  Open(t);
  ASSERT_EQ(t->DiskRecords()->GetRecordsPerPage(), 40);
  struct Case {
    int32_t page;
    uint16_t slot;
    int64_t number;
  };
  // 40 records per page take 6 bits; page numbers from 2^25 on leave 32 bits.
  const Case cases[] = {{3, 5, 197},
                        {0, 0, 0},
                        {1, 39, 103},
                        {1 << 25, 1, (int64_t{1} << 31) | 1},
                        {1 << 26, 0, int64_t{1} << 32},
                        {INT32_MAX, 39, (int64_t{INT32_MAX} << 6) | 39}};
  for (const Case& k : cases) {
    EXPECT_EQ(t->GetBitmapRecNoByRecordID({k.page, k.slot}), k.number) << k.page;
    const TVDBRecordID back = t->GetRecordIDByBitmapRecNo(k.number);
    EXPECT_EQ(back.PageNo, k.page);
    EXPECT_EQ(back.PageItemNo, k.slot);
  }
  EXPECT_EQ(t->CompareRecordID({3, 5}, {3, 5}), 0);
  EXPECT_EQ(t->CompareRecordID({3, 6}, {3, 5}), 1);
  EXPECT_EQ(t->CompareRecordID({2, 9}, {3, 0}), -1);
}

TEST_F(DiskTableFixture, StoredBLOBIsServedFromItsDataItem) {
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  TVDBTestCursor* c = Open(t);
  std::string value;
  for (int i = 0; i < 3000; ++i) value += static_cast<char>('a' + (i * 7) % 26);
  InsertWithBLOB(t, c, 1, value);
  Reopen();
  t = DiskTableObject(*db, u"T");
  c = Open(t);
  auto rows = ReadAllRecords(*t, SessionID());
  ASSERT_EQ(rows.size(), 1u);
  c->SetCurrentRecordBuffer(rows[0].data());
  EXPECT_FALSE(TVDBTableData::IsBLOBModified(rows[0].data(), *t->GetFieldManager()->GetFieldDefs().GetDef(2)));
  std::unique_ptr<TVDBStream> r(t->InternalCreateBlobStream(c, false, 2, bomRead));
  std::string back(static_cast<size_t>(r->GetSize()), '\0');
  r->ReadBuffer(back.data(), static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, value);
  // Clearing a stored value only sets the field NULL.
  t->ClearBLOBFieldInRecordBuffer(rows[0].data(), 2);
  EXPECT_TRUE(IsNullBitSet(rows[0].data(), 2));
  c->SetCurrentRecordBuffer(nullptr);
}

// A reader's copy of a stored value: read in pieces, sought from each origin, never written, and
// still the value of its opening after the row and its BLOB are deleted.
TEST_F(DiskTableFixture, AStoredBLOBReaderKeepsItsCopy) {
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  TVDBTestCursor* c = Open(t);
  for (const size_t size : {size_t{700}, size_t{50000}}) {  // one small data page; a chain of pages
    std::string value;
    for (size_t i = 0; i < size; ++i) value += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    InsertWithBLOB(t, c, 1, value);
    auto rows = ReadAllRecords(*t, SessionID());
    ASSERT_EQ(rows.size(), 1u);
    c->SetCurrentRecordBuffer(rows[0].data());
    std::unique_ptr<TVDBStream> r(t->InternalCreateBlobStream(c, false, 2, bomRead));
    c->CurrentRecordID = {-1, 0};
    c->FirstPosition = true;
    ASSERT_EQ(t->GetRecordBuffer(c, grmNext), grrOK);
    ASSERT_TRUE(t->DeleteRecord(c));
    ASSERT_TRUE(ReadAllRecords(*t, SessionID()).empty());
    ASSERT_EQ(r->GetSize(), static_cast<int64_t>(size));
    std::string back(size, '\0');
    const int32_t first = 100;
    EXPECT_EQ(r->Read(back.data(), first), first);
    r->ReadBuffer(back.data() + first, static_cast<int32_t>(size) - first);
    EXPECT_EQ(back, value);
    EXPECT_EQ(r->Read(back.data(), 10), 0);
    char piece[5] = {};
    EXPECT_EQ(r->Seek(-5, soEnd), static_cast<int64_t>(size) - 5);
    r->ReadBuffer(piece, 5);
    EXPECT_EQ(std::string(piece, 5), value.substr(size - 5));
    r->Seek(7, soBeginning);
    EXPECT_EQ(r->Seek(3, soCurrent), 10);
    r->ReadBuffer(piece, 5);
    EXPECT_EQ(std::string(piece, 5), value.substr(10, 5));
    EXPECT_ANY_THROW(r->WriteBuffer("x", 1));
    r.reset();
    c->SetCurrentRecordBuffer(nullptr);
  }
}

TEST_F(DiskTableFixture, DefinitionChangesAreSavedWithTheirState) {
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  InsertDiskTestRows(*Open(t), 1, 30);
  cursors.clear();
  TVDBIndexDefs defs;
  AddTestIndex(defs, u"ByID", {u"ID"}, true);
  AddTestIndex(defs, u"ByName", {u"NAME"}, false);
  AddTestIndex(defs, u"ByBoth", {u"NAME", u"ID"}, false);
  {
    TVDBTestCursor* shared = Open(t);
    EXPECT_EQ(RaisedBy([&] { t->AddIndex(defs.GetIndexDef(0), shared); }).Code, 10609);
    cursors.clear();
  }
  TVDBTestCursor* x = Open(t, true);
  for (int32_t i = 0; i < 3; ++i) t->AddIndex(defs.GetIndexDef(i), x);
  EXPECT_EQ(RaisedBy([&] { t->RenameField(x, u"NAME", u"NAME"); }).Code, 30344);
  EXPECT_EQ(RaisedBy([&] { t->RenameField(x, u"NAME", u"TITLE"); }).Code, 11489);
  const TVDBTableState saved = t->GetTableState();
  Reopen();
  t = DiskTableObject(*db, u"T");
  x = Open(t, true);
  ASSERT_EQ(t->GetIndexManager()->GetIndexDefs().GetCount(), 3);
  EXPECT_EQ(t->GetIndexManager()->GetIndexDefs().GetIndexDef(2)->GetName(), u"ByBoth");
  EXPECT_EQ(t->GetTableState().TableMetaDataState, saved.TableMetaDataState);
  EXPECT_EQ(t->GetTableState().TableState, saved.TableState);
  // The rebuilt unique index refuses a stored key.
  x->NewRecord();
  x->SetInt(0, 4);
  EXPECT_NE(RaisedBy([&] { x->Post(); }).Code, 0);

  const uint8_t metaBefore = t->GetTableState().TableMetaDataState;
  t->DeleteAllIndexes(x);
  EXPECT_EQ(t->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoDeleteIndex);
  EXPECT_EQ(static_cast<uint8_t>(t->GetTableState().TableMetaDataState - metaBefore), 3);
  t->RenameField(x, u"NAME", u"TITLE");
  Reopen();
  t = DiskTableObject(*db, u"T");
  Open(t);
  EXPECT_EQ(t->GetIndexManager()->GetIndexDefs().GetCount(), 0);
  EXPECT_EQ(t->GetFieldManager()->GetFieldDefs().GetDef(1)->GetName(), u"TITLE");
  EXPECT_EQ(ReadAllRecords(*t, SessionID()).size(), 30u);
}

TEST_F(DiskTableFixture, DefinitionsAreCheckedBeforeStorageIsTouched) {
  const int32_t totalBefore = db->GetTotalPageCount(session.get());
  const int32_t freeBefore = db->GetFreePageCount(session.get());
  TVDBFieldDefs fields;
  AddDiskTestFields(fields);
  TVDBIndexDefs twoPrimary;
  AddTestIndex(twoPrimary, u"P1", {u"ID"}, true, true);
  AddTestIndex(twoPrimary, u"P2", {u"NAME"}, true, true);
  TVDBFieldDefs none;
  struct Case {
    TVDBFieldDefs* fields;
    TVDBIndexDefs* indexes;
    int32_t code;
  };
  for (const Case& k : {Case{&fields, &twoPrimary, 11427}, Case{&none, nullptr, 10025}}) {
    TVDBDiskTableData* t = DiskTableObject(*db, u"Bad");
    TVDBTestCursor c(t, session.get());
    EXPECT_EQ(RaisedBy([&] { t->CreateTable(&c, k.fields, k.indexes, nullptr); }).Code, k.code);
  }
  EXPECT_FALSE(db->TableExists(session.get(), u"Bad"));
  EXPECT_EQ(db->GetTotalPageCount(session.get()), totalBefore);
  EXPECT_EQ(db->GetFreePageCount(session.get()), freeBefore);
}

TEST_F(DiskTableFixture, StreamsOfDiskTablesAreRefused) {
  TVDBDiskTableData* t = CreateDiskTestTable(*db, *session, u"T");
  TVDBMemoryStream s;
  TVDBTestCursor c(t, session.get());
  EXPECT_EQ(RaisedBy([&] { t->LoadTableFromStream(&c, s); }).Code, 11668);
  EXPECT_EQ(RaisedBy([&] { t->SaveTableToStream(s, TVDBCompressionAlgorithm::acaNone, 0, 0, true); }).Code, 11669);
}

}  // namespace
}  // namespace vdb
