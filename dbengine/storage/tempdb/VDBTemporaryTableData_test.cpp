/*
 * Tests temporary tables through a fixture whose table has an integer field and a ZLIB-compressed
 * BLOB field, and the TEMP database object through a separate test. Rows go in through a test
 * cursor as NewRecord, field writes and Post, while a BLOB value goes through a stream that is
 * then written into the cursor's record buffer. The fixture holds the table by raw pointer and the
 * table frees itself when its last cursor closes, so a test must not touch it afterwards. The
 * engine memory manager is brought up before any table is made and shut down last.
 */
#include "dbengine/storage/tempdb/VDBTemporaryTableData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/tempdb/VDBTemporaryDatabaseData.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/testing/VDBTestStorage.h"

namespace vdb {
namespace {

// Field numbers follow the order in which SetUp adds the fields.
constexpr int32_t kId = 0;
constexpr int32_t kData = 1;

// Closes a test cursor as the storage engine's own callers do: CloseTable takes its locks itself, so
// the table may free itself inside it.
void CloseOnTable(TVDBTestCursor& c) {
  // Makes a second close harmless: a test may have closed the cursor already, and then the table
  // behind c.Table() may be gone when TearDown comes here.
  if (!c.GetIsOpen()) return;
  c.SetIsOpen(false);
  c.Table()->CloseTable(&c);
}

class TemporaryTableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    // Only receives the generated table name, so it can go out of scope after SetUp.
    TVDBCursor namer;
    table = static_cast<TVDBTemporaryTableData*>(db.CreateTableData(&namer));
    cursor = std::make_unique<TVDBTestCursor>(table, &session);
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    TVDBFieldDef* data = AddTestField(fields, u"DATA", aftBlob);
    data->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaZLIB);
    data->SetBLOBCompressionMode(6);
    // The block size has to be above 0, or LoadTableFromStream would refuse the field with 11333.
    data->SetBLOBBlockSize(100);
    table->CreateTable(cursor.get(), &fields, nullptr, nullptr);
    cursor->Open();
  }
  // Closing comes first because it frees the table; the cursor object is destroyed next, while the
  // memory manager is still up.
  void TearDown() override {
    CloseOnTable(*cursor);
    cursor.reset();
    DoneEngineMemoryManager();
  }
  void Insert(int id) {
    cursor->NewRecord();
    cursor->SetInt(kId, id);
    cursor->Post();
  }
  // Needs a record buffer from NewRecord. Modified is set by hand since an empty string makes no
  // WriteBuffer call.
  void WriteBLOB(const std::string& bytes) {
    std::unique_ptr<TVDBStream> s(table->InternalCreateBlobStream(cursor.get(), false, kData, bomWrite));
    if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s->SetModified(true);
    table->WriteBLOBFieldToRecordBuffer(cursor.get(), kData, s.get());
  }
  // The stream reports the uncompressed length, so the string is sized once and filled by a single
  // read.
  std::string ReadBLOB() {
    std::unique_ptr<TVDBStream> s(table->InternalCreateBlobStream(cursor.get(), false, kData, bomRead));
    std::string out(static_cast<size_t>(s->GetSize()), '\0');
    if (!out.empty()) s->ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    return out;
  }
  // Reads the four bytes at the field's offset directly, without looking at the NULL bit; memcpy
  // avoids any need for alignment.
  int32_t IdOf(const uint8_t* record) {
    int32_t v = 0;
    std::memcpy(&v, record + table->GetFieldManager()->GetFieldDefs().GetDef(kId)->GetMemoryOffset(), 4);
    return v;
  }

  // Declared before the cursor, so it is destroyed after it.
  TVDBTemporaryDatabaseData db;
  TVDBTestSession session{0};
  TVDBTemporaryTableData* table = nullptr;  // deletes itself with its last cursor
  std::unique_ptr<TVDBTestCursor> cursor;
};

TEST_F(TemporaryTableFixture, BlocksRecordNumbersAndRefusedChanges) {
  EXPECT_EQ(table->GetTableName().rfind(u"TEMPORARY_TABLE_", 0), 0u);
  // A block takes 1000 records: numbers 0 to 999 fill the first, and number 1000 opens the second.
  for (int i = 0; i < 1001; ++i) Insert(i);
  TVDBTemporaryRecordManager& records = *table->TemporaryRecords();
  ASSERT_EQ(records.GetBlockCount(), 2);
  EXPECT_EQ(IdOf(records.GetBlock(1)), 1000);  // the 1001st record at byte 0 of the second block
  // Record numbers are 1-based outside and 0-based inside: 0 and 1 both land on record 0, which is
  // reported as 1, and 1001 lands on record 1000.
  for (int64_t recNo : {0, 1}) {
    table->InternalSetRecNo(cursor.get(), recNo);
    EXPECT_EQ(TVDBTemporaryRecordManager::RecordNumberOf(cursor->CurrentRecordID), 0);
    EXPECT_EQ(table->InternalGetRecNo(cursor.get()), 1);
  }
  table->InternalSetRecNo(cursor.get(), 1001);
  EXPECT_EQ(TVDBTemporaryRecordManager::RecordNumberOf(cursor->CurrentRecordID), 1000);
  EXPECT_FALSE(table->UpdateRecord(cursor.get()));
  EXPECT_FALSE(table->DeleteRecord(cursor.get()));
  EXPECT_EQ(NativeErrorOf([&] { table->DeleteVisibleRecords(cursor.get()); }), 11301);
  EXPECT_EQ(records.GetRecordCount(), 1001);
}

TEST_F(TemporaryTableFixture, BLOBWritesAppendEntries) {
  cursor->NewRecord();
  WriteBLOB("first value");
  // The file starts empty, so this size is also the end of the first entry, which occupies bytes 0
  // up to here.
  const int64_t afterFirst = table->GetBLOBFile()->GetSize();
  std::vector<uint8_t> firstEntry(static_cast<size_t>(afterFirst));
  table->GetBLOBFile()->SetPosition(0);
  table->GetBLOBFile()->ReadBuffer(firstEntry.data(), static_cast<int32_t>(afterFirst));
  WriteBLOB("second, longer value");
  EXPECT_GT(table->GetBLOBFile()->GetSize(), afterFirst);
  EXPECT_EQ(ReadBLOB(), "second, longer value");
  std::vector<uint8_t> again(firstEntry.size());
  table->GetBLOBFile()->SetPosition(0);
  table->GetBLOBFile()->ReadBuffer(again.data(), static_cast<int32_t>(again.size()));
  EXPECT_EQ(again, firstEntry);  // the old entry's bytes stay
  WriteBLOB("");
  EXPECT_TRUE(IsNullBitSet(cursor->Record(), kData));  // an empty value is NULL
  // An emptied table keeps usable BLOB fields.
  table->EmptyTable(cursor.get(), false);
  // The BLOB file is fetched again, not kept in a pointer, because EmptyTable replaces the object.
  EXPECT_EQ(table->GetBLOBFile()->GetSize(), 0);
  WriteBLOB("after emptying");
  EXPECT_EQ(ReadBLOB(), "after emptying");
}

TEST_F(TemporaryTableFixture, StreamRoundTripWithBLOBFile) {
  for (int i = 0; i < 5; ++i) {
    cursor->NewRecord();
    cursor->SetInt(kId, i);
    WriteBLOB(std::string(static_cast<size_t>(10 + i), static_cast<char>('a' + i)));
    cursor->Post();
  }
  TVDBMemoryStream s;
  table->SaveTableToStream(s, TVDBCompressionAlgorithm::acaNone, 0, 0, false);
  const int64_t saved = s.GetSize();
  s.SetPosition(0);
  TVDBCursor namer;
  auto* copy = static_cast<TVDBTemporaryTableData*>(db.CreateTableData(&namer));
  copy->LoadTableFromStream(&namer, s);
  // Loading must consume exactly what saving wrote, no byte more or less.
  EXPECT_EQ(s.GetPosition(), saved);
  EXPECT_NE(copy->GetTableName(), table->GetTableName());
  ASSERT_EQ(copy->GetRecordManager()->GetRecordCount(), 5);
  EXPECT_EQ(copy->GetBLOBFile()->GetSize(), table->GetBLOBFile()->GetSize());
  // A BLOB size beyond the stream is refused before anything is copied.
  std::vector<uint8_t> bytes(static_cast<size_t>(saved));
  s.SetPosition(0);
  s.ReadBuffer(bytes.data(), static_cast<int32_t>(saved));
  // The saved form ends with the BLOB file's 8-byte size and then its bytes. With 1000 bytes saved
  // and a BLOB file of 200, the size would start at 1000 - 200 - 8 = 792.
  const size_t sizeAt = bytes.size() - static_cast<size_t>(table->GetBLOBFile()->GetSize()) - 8;
  // Byte 6 of the little-endian size adds 0x40 << 48, or 2^54, far beyond the stream; the sign
  // byte is left alone, so the size stays positive.
  bytes[sizeAt + 6] = 0x40;
  TVDBMemoryStream bad;
  bad.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  bad.SetPosition(0);
  EXPECT_EQ(NativeErrorOf([&] { copy->LoadTableFromStream(&namer, bad); }), 11195);
  // With designMode false this also frees the object, so copy dangles afterwards.
  copy->DeleteTable(&session, true, false);
}

TEST_F(TemporaryTableFixture, LastCursorDeletesTheTable) {
  EXPECT_EQ(db.GetTableDataCount(), 1);
  auto second = std::make_unique<TVDBTestCursor>(table, &session);
  second->Open();
  CloseOnTable(*second);
  EXPECT_EQ(db.GetTableDataCount(), 1);
  // From here table dangles, which is why the count is asked of the database.
  CloseOnTable(*cursor);
  EXPECT_EQ(db.GetTableDataCount(), 0);
}

TEST(TemporaryDatabase, CreateTableRefusalsSessionsAndNames) {
  InitEngineMemoryManager();
  {
    // The inner block destroys the database before the memory manager is shut down.
    TVDBTemporaryDatabaseData db;
    EXPECT_EQ(db.GetDatabaseName(), "TEMP");
    TVDBTestSession a{7}, b{9};
    db.ConnectSession(&a);
    db.ConnectSession(&b);
    // Connecting replaces the sessions' own numbers 7 and 9 by 0 for both.
    EXPECT_EQ(a.GetSessionID(), 0);
    EXPECT_EQ(b.GetSessionID(), 0);
    db.DisconnectSession(&a);
    db.DisconnectSession(&b);
    TVDBCursor namer;
    auto* t = static_cast<TVDBTemporaryTableData*>(db.CreateTableData(&namer));
    EXPECT_EQ(namer.GetTableName(), t->GetTableName());
    TVDBFieldDefs none;
    EXPECT_EQ(NativeErrorOf([&] { t->CreateTable(&namer, &none, nullptr, nullptr); }), 10132);
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    TVDBConstraintDefs constraints;
    constraints.Add(std::make_unique<TVDBConstraintDefForeignKey>());
    // This call passes a real field, so the foreign key is what gets refused; its blank definition
    // is enough for that.
    EXPECT_EQ(NativeErrorOf([&] { t->CreateTable(&namer, &fields, nullptr, &constraints); }), 11426);
    // Threads creating tables at once get distinct names.
    std::mutex m;
    std::set<String> names;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&] {
        for (int k = 0; k < 25; ++k) {
          TVDBCursor c;
          TVDBTableData* made = db.CreateTableData(&c);
          // The mutex is taken only after the table is made, so the creations can overlap and just
          // the set is guarded. Six threads times 25 tables must give 150 names.
          std::lock_guard<std::mutex> g(m);
          names.insert(made->GetTableName());
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(names.size(), 150u);
  }
  DoneEngineMemoryManager();
}

}  // namespace
}  // namespace vdb
