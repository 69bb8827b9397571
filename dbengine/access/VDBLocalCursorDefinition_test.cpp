/*
 * Runs the cursor's structural operations against in-memory, temporary and disk databases and
 * checks the outcome through fresh cursors and error numbers. Small helpers create a filled table
 * and count its rows, so each test shows only the operation in question. The stream test cuts a
 * saved table at each length to prove that a failed load restores the old table. The repair test
 * reopens a disk database over a file system that fails reads in a chosen range, which needs a
 * replaced database factory that teardown puts back.
 */
#include <gtest/gtest.h>

#include "dbengine/access/VDBLocalEngineTestUtil.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/table/definitions/VDBViewDefs.h"
#include "platform/DbFile.h"

namespace vdb {
namespace {

class DefinitionTest : public LocalEngineFixture {
 protected:
  // The factory is static and so shared by all sessions. The repair test installs one that refers
  // to its own local variables, which must not survive into a later test.
  void TearDown() override {
    TVDBLocalSession::DiskDatabaseFactory = [](TVDBLocalSession&) {
      return static_cast<TVDBDatabaseData*>(new TVDBDiskDatabaseData());
    };
    LocalEngineFixture::TearDown();
  }
  // Returns an unopened cursor. The temporary flag follows the session, so that the cursor looks
  // for its table in the right kind of database.
  std::unique_ptr<TVDBLocalCursor> Cursor(TVDBLocalSession* session, const String& name, bool inMemory) {
    auto c = std::make_unique<TVDBLocalCursor>(session, name);
    c->SetInMemory(inMemory);
    c->SetTemporary(session->GetTemporary());
    return c;
  }
  // Fills the table with the IDs 1 to rows and the names r1, r2 and so on. The cursor goes when
  // the helper returns, so that it does not keep the table open for the operation under test.
  void CreateTestTable(TVDBLocalSession* session, const String& name, bool inMemory, int32_t rows,
                       bool primaryKey = false) {
    TVDBFieldDefs fields;
    AddLocalTestFields(fields);
    TVDBIndexDefs indexes;
    if (primaryKey) AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
    auto c = Cursor(session, name, inMemory);
    c->CreateTable(&fields, &indexes, nullptr);
    c->OpenTable();
    for (int32_t i = 1; i <= rows; ++i) InsertRow(*c, i, u"r" + platform::IntToStr(i));
  }
  // Counts through a new cursor, so the result shows what the database holds and not what an
  // earlier cursor remembers.
  int64_t RowCount(TVDBLocalSession* session, const String& name, bool inMemory) {
    auto c = Cursor(session, name, inMemory);
    c->OpenTable();
    return c->GetRecordCount();
  }
};

TEST_F(DefinitionTest, InMemoryCreateTableReplacesTheTable) {
  CreateTestTable(memory.get(), u"Repl", true, 3);
  EXPECT_EQ(RowCount(memory.get(), u"Repl", true), 3);
  TVDBFieldDefs fields;
  AddTestField(fields, u"OTHER", aftInteger);
  // The name differs from the first table's only in case and still has to replace it.
  auto c = Cursor(memory.get(), u"REPL", true);
  c->CreateTable(&fields, nullptr, nullptr);
  c->OpenTable();
  EXPECT_EQ(c->GetRecordCount(), 0);
  ASSERT_EQ(c->GetFieldDefs()->GetCount(), 1);
  EXPECT_EQ(c->GetFieldDefs()->GetDef(0)->GetName(), u"OTHER");
}

TEST_F(DefinitionTest, DeleteTableByDatabaseKind) {
  // A view of the in-memory database goes instead of a table.
  auto view = std::make_unique<TVDBViewDef>(u"V1", u"SELECT * FROM X", std::vector<String>{u"X"}, nullptr, false, u"");
  memory->GetDatabaseData()->CreateView(memory.get(), u"V1", view.get());
  ASSERT_TRUE(memory->TableExists(u"V1"));
  // No table object has this name, so DeleteTable must pass the request on to DropView.
  Cursor(memory.get(), u"V1", true)->DeleteTable(false);
  EXPECT_FALSE(memory->TableExists(u"V1"));
  // A missing temporary table.
  auto temp = TempSession();
  temp->SetConnected(true);
  const TLocalRaised missing = LocalRaisedBy([&] { Cursor(temp.get(), u"Gone", false)->DeleteTable(false); });
  EXPECT_EQ(missing.Code, 10027);
  EXPECT_NE(missing.Text.find("Table not found, table name = Gone"), std::string::npos);
  // A disk table inside a transaction stays.
  const std::string path = folder.Path("Del.db");
  CreateFile(path);
  auto disk = DiskSession(path);
  disk->SetConnected(true);
  CreateTestTable(disk.get(), u"Kept", false, 2);
  disk->StartTransaction();
  // The refusal must come before anything is changed, so both rows are still there after the
  // rollback.
  EXPECT_EQ(LocalRaisedBy([&] { Cursor(disk.get(), u"Kept", false)->DeleteTable(false); }).Code, 10838);
  disk->Rollback();
  EXPECT_TRUE(disk->TableExists(u"Kept"));
  EXPECT_EQ(RowCount(disk.get(), u"Kept", false), 2);
  // The same call succeeds once the transaction has ended.
  Cursor(disk.get(), u"Kept", false)->DeleteTable(false);
  EXPECT_FALSE(disk->TableExists(u"Kept"));
  // The memory table goes with its table object.
  CreateTestTable(memory.get(), u"Mem", true, 1);
  Cursor(memory.get(), u"Mem", true)->DeleteTable(false);
  EXPECT_FALSE(memory->TableExists(u"Mem"));
}

TEST_F(DefinitionTest, IndexesByName) {
  CreateTestTable(memory.get(), u"Idx", true, 5, true);
  auto c = Cursor(memory.get(), u"Idx", true);
  c->OpenTable();
  TVDBIndexDefs defs;
  TVDBIndexDef* byName = AddTestIndex(defs, u"ByName", {u"NAME"}, false);
  c->AddIndex(byName);
  // The lookup in another case shows that index names ignore case and that the cursor's
  // definitions were refreshed by AddIndex.
  EXPECT_NE(c->GetIndexDefs()->GetIndexDefByName(u"BYNAME"), nullptr);
  TVDBIndexDefs again;
  TVDBIndexDef* same = AddTestIndex(again, u"BYNAME", {u"ID"}, false);
  // A different field does not help: the name alone decides, again without regard to case.
  const TLocalRaised taken = LocalRaisedBy([&] { c->AddIndex(same); });
  EXPECT_EQ(taken.Code, 20022);
  EXPECT_NE(taken.Text.find("Cannot create index 'BYNAME'. Index already exists"), std::string::npos);
  const TLocalRaised missing = LocalRaisedBy([&] { c->DeleteIndex(u"Nope"); });
  EXPECT_EQ(missing.Code, 20021);
  EXPECT_NE(missing.Text.find("Cannot delete index 'Nope'. Index not found"), std::string::npos);
  c->DeleteIndex(u"byname");
  EXPECT_EQ(c->GetIndexDefs()->GetIndexDefByName(u"ByName"), nullptr);
  // Deleting one index by name must leave the primary key's index in place.
  EXPECT_NE(c->GetIndexDefs()->GetIndexDefByName(u"PK"), nullptr);
}

TEST_F(DefinitionTest, RenamesAndEmptying) {
  CreateTestTable(memory.get(), u"Old", true, 4);
  auto c = Cursor(memory.get(), u"Old", true);
  c->RenameTable(u"New");
  EXPECT_EQ(c->GetTableName(), u"New");
  EXPECT_FALSE(memory->TableExists(u"Old"));
  // Works on the closed cursor under the name the rename has just given it, so it also shows that
  // the cursor follows its table.
  c->RenameField(u"NAME", u"TITLE");
  c->OpenTable();
  EXPECT_EQ(c->GetFieldDefs()->GetDef(1)->GetName(), u"TITLE");
  EXPECT_EQ(c->GetRecordCount(), 4);
  // The cursor is open here, and emptying has to close it first and leave it closed.
  c->EmptyTable();
  EXPECT_FALSE(c->GetIsOpen());
  EXPECT_EQ(RowCount(memory.get(), u"New", true), 0);
  // The same missing table gives each operation's own error number, as the shared text does not
  // tell them apart.
  EXPECT_EQ(LocalRaisedBy([&] { Cursor(memory.get(), u"Nope", true)->EmptyTable(); }).Code, 10073);
  EXPECT_EQ(LocalRaisedBy([&] { Cursor(memory.get(), u"Nope", true)->RenameTable(u"X"); }).Code, 10151);
  EXPECT_EQ(LocalRaisedBy([&] { Cursor(memory.get(), u"Nope", true)->RenameField(u"A", u"B"); }).Code, 11166);
}

TEST_F(DefinitionTest, TableStreams) {
  TVDBMemoryStream stream;
  auto unopened = Cursor(memory.get(), u"NotOpen", true);
  // Saving only looks for the table and does not create it, so a name without a table fails.
  EXPECT_EQ(LocalRaisedBy([&] {
              unopened->SaveTableToStream(stream, TVDBCompressionAlgorithm::acaNone, 0, 0, false, false);
            }).Code,
            10154);
  // A session without a database reaches the error that lists the session's settings, here with
  // both flags false.
  TVDBLocalSession unattached;
  TVDBLocalCursor loose(&unattached, u"T");
  const TLocalRaised noDatabase = LocalRaisedBy(
      [&] { loose.SaveTableToStream(stream, TVDBCompressionAlgorithm::acaNone, 0, 0, false, false); });
  EXPECT_EQ(noDatabase.Code, 11761);
  EXPECT_NE(noDatabase.Text.find("InMemory = False, Temporary = False"), std::string::npos) << noDatabase.Text;

  CreateTestTable(memory.get(), u"Str", true, 6);
  {
    auto c = Cursor(memory.get(), u"Str", true);
    c->OpenTable();
    c->SaveTableToStream(stream, TVDBCompressionAlgorithm::acaNone, 0, 0, true, false);
    // Saving with doNotCloseTable unset closes the cursor that had the table open.
    EXPECT_FALSE(c->GetIsOpen());
  }
  const int64_t size = stream.GetSize();
  ASSERT_GT(size, 0);
  std::string bytes(static_cast<size_t>(size), '\0');
  stream.Seek(0, 0);
  stream.ReadBuffer(bytes.data(), static_cast<int32_t>(size));
  // Every cut of the stream fails and leaves the table as it was.
  for (int64_t cut = 0; cut < size; ++cut) {
    TVDBMemoryStream part;
    if (cut > 0) part.WriteBuffer(bytes.data(), static_cast<int32_t>(cut));
    part.Seek(0, 0);
    auto loader = Cursor(memory.get(), u"", true);
    EXPECT_THROW(loader->LoadTableFromStream(part), platform::Exception) << cut;
    ASSERT_EQ(RowCount(memory.get(), u"Str", true), 6) << cut;
  }
  // The whole stream replaces the table.
  {
    auto c = Cursor(memory.get(), u"Str", true);
    c->OpenTable();
    // The seventh row makes the replacement visible: after the full load the count must be 6
    // again.
    InsertRow(*c, 99, u"extra");
  }
  stream.Seek(0, 0);
  auto loader = Cursor(memory.get(), u"", true);
  loader->LoadTableFromStream(stream);
  EXPECT_EQ(loader->GetTableName(), u"Str");
  EXPECT_FALSE(loader->GetCreateTableStarted());
  EXPECT_EQ(RowCount(memory.get(), u"Str", true), 6);
}

TEST_F(DefinitionTest, RepairCopiesAroundAnUnreadableRecord) {
  const std::string path = folder.Path("Repair.db");
  CreateFile(path);
  int64_t failFrom = 0, failTo = 0;
  {
    auto disk = DiskSession(path);
    disk->SetConnected(true);
    TVDBFieldDefs fields;
    TVDBFieldDef* id = AddTestField(fields, u"ID", aftAutoInc);
    // With this initial value the ten records get the IDs 2 to 11, as the expected list at the end
    // shows.
    id->SetAutoincInitialValue(1);
    AddTestField(fields, u"PAD", aftBytes, 2500);  // a record larger than half a page has a page of its own
    auto c = Cursor(disk.get(), u"Damaged", false);
    c->CreateTable(&fields, nullptr, nullptr);
    c->OpenTable();
    for (int i = 0; i < 10; ++i) {
      c->NewRecord();
      c->InternalPost(true);
      ASSERT_EQ(c->GetErrorCode(), 0) << platform::Utf16ToUtf8(c->GetErrorMessage());
    }
    std::vector<int32_t> pages;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) pages.push_back(c->CurrentRecordID.PageNo);
    ASSERT_EQ(pages.size(), 10u);
    // The fifth record must share its page with neither neighbour, or the read fault would cost
    // more than one record.
    ASSERT_NE(pages[3], pages[4]);
    ASSERT_NE(pages[4], pages[5]);
    TVDBDiskPageManager* manager = static_cast<TVDBDiskDatabaseData*>(disk->GetDatabaseData())->GetDiskPageManager();
    // The offset is taken while the database is readable; the fault range then covers 4096 bytes
    // from the start of the fifth record's page.
    failFrom = manager->GetPageOffset(pages[4]);
    failTo = failFrom + 4096;
  }
  // Declared before the session that reads through it, so that it is destroyed after that session.
  platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
  TVDBLocalSession::DiskDatabaseFactory = [&](TVDBLocalSession&) {
    auto* database = new TVDBDiskDatabaseData();
    database->SetFileSystem(&faulty);
    return static_cast<TVDBDatabaseData*>(database);
  };
  auto disk = DiskSession(path);
  disk->SetConnected(true);
  String log;
  auto shared = Cursor(disk.get(), u"Damaged", false);
  // Without exclusive access the repair is refused before it opens anything.
  EXPECT_EQ(LocalRaisedBy([&] { shared->RepairTable(log, nullptr, nullptr); }).Code, 11165);
  // The faults start only after the session has connected, so that opening the database is not
  // affected.
  faulty.FailReadFrom = failFrom;
  faulty.FailReadTo = failTo;
  auto damaged = Cursor(disk.get(), u"Damaged", false);
  damaged->SetExclusive(true);
  ASSERT_TRUE(damaged->RepairTable(log, nullptr, nullptr));
  faulty.FailReadFrom = faulty.FailReadTo = 0;
  const std::string text = platform::Utf16ToUtf8(log);
  size_t entries = 0;
  for (size_t at = text.find("Error during table repairing"); at != std::string::npos;
       at = text.find("Error during table repairing", at + 1))
    ++entries;
  // One entry shows that the backward pass stopped before the bad record instead of running into
  // it a second time.
  EXPECT_EQ(entries, 1u) << text;
  EXPECT_NE(text.find("Cannot get records from first, table: Damaged"), std::string::npos) << text;

  auto repaired = Cursor(disk.get(), u"Damaged", false);
  repaired->OpenTable();
  std::vector<int32_t> ids;
  repaired->InternalFirst();
  while (repaired->GetRecordBuffer(grmNext) == grrOK) ids.push_back(CurrentID(*repaired));
  // Records 2 to 5 were copied forward and 11 down to 7 backward, so the physical order is not the
  // ID order.
  std::sort(ids.begin(), ids.end());
  // Only ID 6, the fifth record, is lost.
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 3, 4, 5, 7, 8, 9, 10, 11}));
  repaired->NewRecord();
  repaired->InternalPost(true);
  ASSERT_EQ(repaired->GetErrorCode(), 0) << platform::Utf16ToUtf8(repaired->GetErrorMessage());
  repaired->InternalFirst();
  int32_t highest = 0;
  while (repaired->GetRecordBuffer(grmNext) == grrOK) highest = std::max(highest, CurrentID(*repaired));
  // The counter continues after 11, the highest copied value, and does not start over.
  EXPECT_EQ(highest, 12);
  TVDBWideStringList tables;
  disk->GetTablesList(tables);
  // The damaged table is gone and the copy has its name, so no table with a _REPAIRED_ name is
  // left behind.
  EXPECT_EQ(tables.GetCount(), 1);
}

}  // namespace
}  // namespace vdb
