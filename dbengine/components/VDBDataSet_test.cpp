/*
 * Drives table components against a small engine database and checks what they raise, where they
 * stand and what they count after each step. The fixture rebuilds the in-memory table "T" for each
 * of its tests, and a test opens as many components on it as it needs, so one can confirm what
 * another has stored. RaisedBy turns an exception into a code and a text that can be compared like
 * other values. Where read-only mode or the connection count matters, the test makes a file
 * database instead. The page size formula is checked without any database.
 */
#include "dbengine/components/VDBDataSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dbengine/components/VDBBlobStream.h"
#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/dataset/DataSource.h"

namespace vdb {
namespace {

// "T": ID integer, Name varchar(20), Data BLOB; index "ixID" on ID; rows 10, 20, ..., rows*10 named
// "n<ID>". "D" (detail): MasterID, Line, Text; index "ixMaster" on MasterID, Line.
class DataSetTest : public ComponentsFixture {
 protected:
  void SetUp() override {
    ComponentsFixture::SetUp();
    database = MemoryDatabase();
    database->SetName(u"Db");
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"Name", aftString, 20);
    AddTestField(fields, u"Data", aftBlob);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"ixID", {u"ID"}, true);
    CreateTable(*database, u"T", fields, &indexes);
    auto table = TableOf(*database, u"T");
    table->Open();
    // Two values are given for three fields, so Data gets none and the BLOB test has to write its
    // own first content.
    for (int i = 1; i <= 5; ++i)
      table->AppendRecord({TOleVariant::FromInteger(i * 10), TOleVariant::FromOleStr(u"n" + platform::IntToStr(i * 10))});
    // Closed again so that a test starts with no dataset open on T.
    table->Close();
  }
  void TearDown() override {
    // The tables are locals of the tests and are gone by now, so nothing is still open on the
    // database.
    database.reset();
    ComponentsFixture::TearDown();
  }
  // The component name "Tbl" is what the expected error texts begin with. With an empty indexName
  // the table opens without a chosen index.
  std::unique_ptr<TVDBTable> Open(const String& indexName = u"ixID") {
    auto table = TableOf(*database, u"T");
    table->SetName(u"Tbl");
    table->SetIndexName(indexName);
    table->Open();
    return table;
  }
  static int32_t Id(TVDBTable& t) { return t.FieldByName(u"ID").GetAsInteger(); }

  std::unique_ptr<TVDBDatabase> database;
};

// The native code (0 for a database error or none) and the text of what fn raises.
struct Raised {
  // Stays -1 when fn returns normally, which keeps "nothing raised" apart from the 0 of an error
  // without a native code.
  int32_t Code = -1;
  std::string Text;
};
// An exception of neither caught kind passes through to the test framework and fails the test
// there.
Raised RaisedBy(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EVDBException& e) {
    return {e.NativeError, e.what()};
  } catch (const platform::Exception& e) {
    return {0, e.what()};
  }
  return {};
}

TEST_F(DataSetTest, MisuseRaisesTheOperationsCodeAndText) {
  auto table = Open();
  auto closed = TableOf(*database, u"T");
  closed->SetName(u"Closed");
  auto unknown = std::make_unique<TVDBTable>(nullptr);
  unknown->SetDatabaseName("NoSuchDB");
  unknown->SetTableName(u"T");
  auto noIndex = TableOf(*database, u"T");
  noIndex->SetName(u"NoIdx");
  struct Case {
    const char* what;
    std::function<void()> fn;
    int32_t code;
    std::string text;
  };
  // The cases run in this order on shared components, so each must leave them fit for the next.
  // Closed, for one, fails to open for want of a table name and is therefore still closed when its
  // page size is asked for.
  const Case cases[] = {
      {"unknown database", [&] { unknown->Open(); }, 11245, "Cannot open database 'NoSuchDB' - Native error: 11245"},
      {"record number 0", [&] { table->SetRecNo(0); }, 11622, "Invalid value = 0 for SetRecNo - Native error: 11622"},
      {"record number -3", [&] { table->SetRecNo(-3); }, 11622, "Invalid value = -3 for SetRecNo - Native error: 11622"},
      {"non-index field in key entry",
       [&] {
         // SetKey puts the table into key entry. The refused write does not end that state, so
         // Cancel does before the exception goes on; otherwise the later cases would not find the
         // table in browse state.
         table->SetKey();
         try {
           table->FieldByName(u"Name").SetAsString(u"x");
         } catch (...) {
           table->Cancel();
           throw;
         }
       },
       20019, "Field Name is not in the current index - Native error: 20019"},
      {"FindKey without an index",
       [&] {
         // Opened here and not above, so that a failure to open would be reported under this case.
         noIndex->Open();
         noIndex->FindKey({TOleVariant::FromInteger(10)});
       },
       0, "NoIdx: No index currently active"},
      {"key property outside key entry", [&] { table->GetKeyExclusive(); }, 0, "Tbl: Dataset not in edit or insert mode"},
      {"index field out of range", [&] { table->GetIndexField(1); }, 0, "Tbl: Field index out of range"},
      {"missing table name",
       [&] {
         closed->SetTableName(u"");
         closed->Open();
       },
       0, "Closed: Missing TableName property"},
      {"field write in browse", [&] { table->FieldByName(u"Name").SetAsString(u"x"); }, 10007,
       "Dataset not in edit or insert mode - Native error: 10007"},
      {"page size of a closed table", [&] { closed->GetOptimalPageSize(); }, 11623,
       "Dataset is not opened - Native error: 11623"},
      {"tables of another database", [&] {
         // No database name is set: the in-memory flag alone leads this component to the same
         // "MEMORY" database as the fixture's. GotoCurrent therefore links two views of one table.
         auto other = std::make_unique<TVDBTable>(nullptr);
         other->SetInMemory(true);
         other->SetTableName(u"T");
         other->Open();
         auto mine = Open();
         mine->GotoCurrent(*other);
       }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Raised r = RaisedBy(c.fn);
    // An empty text marks a case that must succeed, so the code is compared with the -1 of an
    // untouched Raised.
    if (c.text.empty()) {
      EXPECT_EQ(r.Code, -1) << r.Text;  // the same database and table: nothing raised
      continue;
    }
    EXPECT_EQ(r.Code, c.code);
    EXPECT_EQ(r.Text, c.text);
  }
  // None of the misuses may leave the shared table in another state, and the failed open may not
  // leave a database attached.
  EXPECT_EQ(table->GetState(), dsBrowse);
  EXPECT_EQ(unknown->GetDatabase(), nullptr);
}

TEST_F(DataSetTest, ReadOnlyDatabaseMakesReadOnlyDatasetsAndRefusesWritingStreams) {
  auto file = NewFileDatabase("ro.brv", "RoDB");
  TVDBFieldDefs fields;
  AddTestField(fields, u"ID", aftInteger);
  AddTestField(fields, u"Data", aftBlob);
  CreateTable(*file, u"R", fields);
  // Set after the table is made, since that needs writing. CreateTable found the component closed
  // and closed it again, so the flag takes effect at the next connection.
  file->SetReadOnly(true);
  auto table = TableOf(*file, u"R");
  table->SetName(u"Ro");
  table->Open();
  EXPECT_TRUE(table->GetReadOnly());
  EXPECT_FALSE(table->GetCanModify());
  EXPECT_EQ(RaisedBy([&] { table->Append(); }).Text, "Ro: Cannot modify a read-only dataset");
  const Raised r = RaisedBy([&] { table->CreateBlobStream(&table->FieldByName(u"Data"), bmWrite); });
  EXPECT_EQ(r.Code, 10107);
  EXPECT_EQ(r.Text, "Dataset is in read only mode - Native error: 10107");
  EXPECT_EQ(table->GetHandle()->GetBLOBStreams().GetCount(), 0);  // refused before any stream
}

// The handlers write to one log, whose final text proves which events ran, in which order and with
// which values. Values come in field order: index 0 is ID, index 1 is Name.
TEST_F(DataSetTest, RecordEventsAbortAndSeeOldAndNewValues) {
  auto table = Open();
  std::string log;
  database->BeforeUpdateRecord = [&](TVDBDataSet* sender, const String& tableName, const TVDBArrayOfTVDBVariant& old,
                                     const TVDBArrayOfTVDBVariant& now, bool& abort) {
    EXPECT_EQ(sender, table.get());
    EXPECT_EQ(tableName, u"T");
    log += "bu " + platform::Utf16ToUtf8(old[1]->GetAsWideString()) + ">" +
           platform::Utf16ToUtf8(now[1]->GetAsWideString()) + " ";
    // The new name decides, so the same handler refuses the first update and lets the second
    // through.
    abort = now[1]->GetAsWideString() == u"blocked";
  };
  database->AfterUpdateRecord = [&](TVDBDataSet*, const String&, const TVDBArrayOfTVDBVariant& old,
                                    const TVDBArrayOfTVDBVariant& now) {
    log += "au " + platform::Utf16ToUtf8(old[1]->GetAsWideString()) + ">" +
           platform::Utf16ToUtf8(now[1]->GetAsWideString()) + " ";
  };
  database->BeforeInsertRecord = [&](TVDBDataSet*, const String&, const TVDBArrayOfTVDBVariant& values, bool& abort) {
    log += "bi " + std::to_string(values[0]->GetAsInteger()) + " ";
    abort = false;
  };
  database->BeforeDeleteRecord = [&](TVDBDataSet*, const String&, const TVDBArrayOfTVDBVariant& values, bool& abort) {
    log += "bd " + std::to_string(values[0]->GetAsInteger()) + " ";
    // Every delete is refused, so the row count at the end must still include the row inserted
    // here.
    abort = true;
  };
  ASSERT_TRUE(table->FindKey({TOleVariant::FromInteger(20)}));
  table->Edit();
  table->FieldByName(u"Name").SetAsString(u"blocked");
  EXPECT_EQ(RaisedBy([&] { table->Post(); }).Text, "Tbl: Update record is blocked by database event");
  // A refused Post keeps the edit open with its values; the caller has to cancel or change them.
  EXPECT_EQ(table->GetState(), dsEdit);
  table->Cancel();
  // Reads the row again, so that the name compared next is the stored one and not a leftover of
  // the edit.
  table->Refresh();
  EXPECT_EQ(table->FieldByName(u"Name").GetAsString(), u"n20");

  table->Edit();
  table->FieldByName(u"Name").SetAsString(u"posted");
  table->Post();
  EXPECT_EQ(table->FieldByName(u"Name").GetAsString(), u"posted");
  EXPECT_EQ(Id(*table), 20);
  // A second component reads the row through its own cursor, which shows that the value reached
  // the table and not just the first component's buffer.
  auto other = Open();
  ASSERT_TRUE(other->FindKey({TOleVariant::FromInteger(20)}));
  EXPECT_EQ(other->FieldByName(u"Name").GetAsString(), u"posted");

  table->Insert();
  // A row that is not posted yet has no place in the index order, so its number is -1.
  EXPECT_EQ(table->GetRecNo(), -1);
  table->FieldByName(u"ID").SetAsInteger(25);
  table->Post();
  EXPECT_EQ(Id(*table), 25);
  // By ixID the rows now run 10, 20, 25, so the new one is third.
  EXPECT_EQ(table->GetRecNo(), 3);
  EXPECT_EQ(RaisedBy([&] { table->Delete(); }).Text, "Tbl: Delete record is blocked by database event");
  EXPECT_EQ(table->GetRecordCount(), 6);
  // The refused update has a "bu" without an "au", and the refused delete ends the log with its
  // "bd".
  EXPECT_EQ(log, "bu n20>blocked bu n20>posted au n20>posted bi 25 bd 25 ");
}

TEST_F(DataSetTest, BlobStreamModesMarkTheFieldAsTheyShould) {
  auto table = Open();
  int changes = 0;
  table->FieldByName(u"Data").OnChange = [&](TField*) { ++changes; };
  // The stream lives in the inner block on the next line, so it is finished before Post stores the
  // record.
  table->Edit();
  { TVDBBlobStream write(&table->FieldByName(u"Data"), bmWrite); write.WriteBuffer("abc", 3); }
  table->Post();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(table->FieldByName(u"Data").GetAsString(), u"abc");
  struct Case {
    TBlobStreamMode mode;
    bool write;
    bool modified;
    int64_t size;
  };
  // Opening with bmWrite alone empties the BLOB and marks the field, even if nothing is written:
  // size 0. With bmReadWrite the content stays and a write marks the field: "abc" and "d" make 4.
  // Each case starts from "abc" again because the Cancel at its end drops the change.
  for (const Case c : {Case{bmRead, false, false, 3}, Case{bmReadWrite, false, false, 3}, Case{bmWrite, false, true, 0},
                       Case{bmReadWrite, true, true, 4}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    table->Edit();
    // The flag and the counter are cleared together, so that what is seen below comes from this
    // one stream.
    table->FieldByName(u"Data").SetModified(false);
    changes = 0;
    {
      TVDBBlobStream stream(&table->FieldByName(u"Data"), c.mode);
      if (c.write) {
        stream.Seek(0, soEnd);
        stream.WriteBuffer("d", 1);
      }
      EXPECT_EQ(stream.GetSize(), c.size);
    }
    // Looked at after the block, when the stream has been destroyed and has reported its change,
    // if it had one.
    EXPECT_EQ(table->FieldByName(u"Data").GetModified(), c.modified);
    EXPECT_EQ(changes, c.modified ? 1 : 0);
    table->Cancel();
  }
  // Reading needs no edit state, but a stream for writing in browse state is refused with 10111.
  changes = 0;
  { TVDBBlobStream read(&table->FieldByName(u"Data"), bmRead); }
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(RaisedBy([&] { TVDBBlobStream s(&table->FieldByName(u"Data"), bmWrite); }).Code, 10111);
}

TEST_F(DataSetTest, SearchingLeavesThePositionUnlessItFinds) {
  auto table = Open();
  ASSERT_TRUE(table->FindKey({TOleVariant::FromInteger(30)}));
  // A lookup that finds nothing gives null and, like one that finds its row, leaves the table on
  // record 30.
  EXPECT_TRUE(table->Lookup(u"ID", TOleVariant::FromInteger(99), u"Name").IsNull());
  EXPECT_EQ(Id(*table), 30);
  EXPECT_EQ(table->Lookup(u"ID", TOleVariant::FromInteger(40), u"Name"), TOleVariant::FromOleStr(u"n40"));
  EXPECT_EQ(Id(*table), 30);
  // FindFirst with Filtered off still honours Filter for that one search.
  table->SetFilterText(u"ID > 25");
  ASSERT_TRUE(table->FindFirst());
  EXPECT_EQ(Id(*table), 30);
  ASSERT_TRUE(table->FindNext());
  EXPECT_EQ(Id(*table), 40);
  EXPECT_FALSE(table->GetFiltered());
  // The filter served the two searches alone: with Filtered still off, First goes to 10, which the
  // filter would hide.
  table->First();
  EXPECT_EQ(Id(*table), 10);
  table->SetFiltered(true);
  // Record 10 fails the filter, so switching it on moves the table to the first row that passes.
  // 30, 40 and 50 do.
  EXPECT_EQ(Id(*table), 30);
  EXPECT_EQ(table->GetRecordCount(), 3);
  table->SetFiltered(false);
  // The event works together with the filter text: 20 and 40 pass the event, and of these just 40
  // is above 25.
  table->SetOnFilterRecord([](TDataSet* ds, bool& accept) { accept = ds->FieldByName(u"ID").GetAsInteger() % 20 == 0; });
  table->SetFiltered(true);
  int n = 0;
  for (table->First(); !table->GetEof(); table->Next()) {
    EXPECT_EQ(Id(*table) % 20, 0);
    EXPECT_GT(Id(*table), 25);
    ++n;
  }
  EXPECT_EQ(n, 1);  // 40
}

TEST_F(DataSetTest, IndexSelectionKeysAndRanges) {
  auto table = Open(u"");
  // The component keeps the field list and an empty index name, while the engine cursor shows the
  // index found for that list, ixID.
  table->SetIndexFieldNames(u"ID");
  EXPECT_EQ(table->GetIndexName(), u"");
  EXPECT_EQ(table->GetIndexFieldNames(), u"ID");
  EXPECT_EQ(table->GetHandle()->GetIndexName(), u"ixID");
  EXPECT_EQ(table->GetIndexFieldCount(), 1);
  table->Last();
  EXPECT_EQ(Id(*table), 50);

  // No row has 33, so the next higher key, 40, is taken. For 999 there is none higher, and the
  // table ends on the last row with Eof set.
  table->FindNearest({TOleVariant::FromInteger(33)});
  EXPECT_EQ(Id(*table), 40);
  table->FindNearest({TOleVariant::FromInteger(999)});
  EXPECT_EQ(Id(*table), 50);
  EXPECT_TRUE(table->GetEof());

  // Key entry: Post keeps the key, Cancel puts back the one saved when it began.
  table->SetKey();
  table->FieldByName(u"ID").SetAsInteger(20);
  table->Post();
  table->EditKey();
  // This 50 is thrown away by Cancel, so GotoKey below still searches for the 20 posted before.
  table->FieldByName(u"ID").SetAsInteger(50);
  EXPECT_EQ(table->GetKeyFieldCount(), 0);
  table->Cancel();
  EXPECT_EQ(table->GetState(), dsBrowse);
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(Id(*table), 20);

  // Both ends belong to the range: 20, 30 and 40 make three rows.
  table->SetRange({TOleVariant::FromInteger(20)}, {TOleVariant::FromInteger(40)});
  EXPECT_EQ(Id(*table), 20);
  EXPECT_EQ(table->GetRecordCount(), 3);
  table->Next();
  EXPECT_EQ(Id(*table), 30);
  // The range is already in force, so nothing changes and the answer is false.
  EXPECT_FALSE(table->SetCursorRange());
  table->SetRange({TOleVariant::FromInteger(20)}, {TOleVariant::FromInteger(40)});
  EXPECT_EQ(Id(*table), 30);  // the same range: nothing moved
  // Lifting the range keeps the current record, and all five rows count again.
  table->CancelRange();
  EXPECT_EQ(table->GetRecordCount(), 5);
  EXPECT_EQ(Id(*table), 30);
}

TEST_F(DataSetTest, DetailFollowsItsMasterAndTakesItsKey) {
  TVDBFieldDefs fields;
  AddTestField(fields, u"MasterID", aftInteger);
  AddTestField(fields, u"Line", aftInteger);
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"ixMaster", {u"MasterID", u"Line"}, true);
  CreateTable(*database, u"D", fields, &indexes);
  auto master = Open();
  auto detail = TableOf(*database, u"D");
  detail->SetIndexName(u"ixMaster");
  detail->Open();
  // One row for 10, two for 20, three for 30 and none for 40. The next line numbers Line by the
  // record count, which works because the table is not yet limited by a master.
  for (int32_t m : {10, 20, 20, 30, 30, 30})
    detail->AppendRecord({TOleVariant::FromInteger(m), TOleVariant::FromInteger(detail->GetRecordCount() + 1)});
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  detail->SetMasterFields(u"ID");
  detail->SetMasterSource(&source);
  // 40 gives an empty detail, and the return to 20 shows that the rows come back afterwards.
  for (const auto& [key, lines] : {std::pair<int32_t, int32_t>{10, 1}, {20, 2}, {30, 3}, {40, 0}, {20, 2}}) {
    ASSERT_TRUE(master->FindKey({TOleVariant::FromInteger(key)}));
    EXPECT_EQ(detail->GetRecordCount(), lines) << key;
    for (detail->First(); !detail->GetEof(); detail->Next())
      EXPECT_EQ(detail->FieldByName(u"MasterID").GetAsInteger(), key);
  }
  detail->Insert();
  EXPECT_EQ(detail->FieldByName(u"MasterID").GetAsInteger(), 20);
  detail->FieldByName(u"Line").SetAsInteger(9);
  detail->Post();
  EXPECT_EQ(detail->GetRecordCount(), 3);
  // A master chain that leads back to the detail is refused.
  TDataSource detailSource(nullptr);
  detailSource.SetDataSet(detail.get());
  EXPECT_EQ(RaisedBy([&] { detail->SetMasterSource(&detailSource); }).Text, "Circular datalinks are not allowed");
  // The sources were declared after detail and are destroyed before it, so the link is taken off
  // first.
  detail->SetMasterSource(nullptr);
}

TEST_F(DataSetTest, TableStateAndExistsAttachNothing) {
  auto file = NewFileDatabase("state.brv", "StateDB");
  TVDBFieldDefs fields;
  AddTestField(fields, u"ID", aftInteger);
  CreateTable(*file, u"S", fields);
  // A missed release would show below as a connection that stays open or a use count above 0.
  file->SetKeepConnection(false);  // a use given back disconnects: nothing may stay in use
  auto closed = TableOf(*file, u"S");
  EXPECT_TRUE(closed->GetExists());
  EXPECT_EQ(closed->GetDatabase(), nullptr);
  EXPECT_FALSE(file->GetConnected());
  const TVDBTableState state = closed->GetTableState();
  EXPECT_EQ(state.LastTableOperation, TVDBLastTableOperation::ltoCreateTable);
  EXPECT_EQ(closed->GetDatabase(), nullptr);
  EXPECT_FALSE(file->GetConnected());
  // The name of a system table is recognised as such, yet it does not count as an existing table.
  auto missing = TableOf(*file, u"tables");
  EXPECT_FALSE(missing->GetExists());
  EXPECT_TRUE(missing->IsSystemTable());
  auto empty = TableOf(*file, u"");
  EXPECT_FALSE(empty->GetExists());
  EXPECT_EQ(file->GetRefCount(), 0);
  closed->Open();
  EXPECT_TRUE(closed->GetExists());
  EXPECT_EQ(file->GetDataSetCount(), 1);
  closed->Close();
  EXPECT_EQ(file->GetDataSetCount(), 0);
}

TEST_F(DataSetTest, ClosingTheDatabaseClosesItsDatasetsAndAnEditIsDiscarded) {
  auto table = Open();
  table->Edit();
  table->FieldByName(u"Name").SetAsString(u"lost");
  // The database is taken from the table, because closing must work through the component that the
  // table attached itself to.
  TVDBDatabase* attached = table->GetDatabase();
  ASSERT_NE(attached, nullptr);
  attached->Close();
  EXPECT_FALSE(table->GetActive());
  EXPECT_EQ(table->GetDatabase(), nullptr);
  table->Open();
  // After reopening, the first row by ixID is 10, with its old name: the edit was dropped, not
  // posted.
  EXPECT_EQ(table->FieldByName(u"Name").GetAsString(), u"n10");
}

TEST(OptimalPageSize, EqualsTheFormulaForEveryRecordSize) {
  // Transcribed: the largest multiple of the size within 65514 bytes (or the size itself when none
  // fits), plus the 21-byte page header.
  for (int32_t size = 1; size <= 70000; ++size) {
    // Integer division does the rounding: for 100 it is 655 * 100 = 65500, plus 21 gives 65521. A
    // size of 65515 gives 0, so the size itself is used and the result is 65536.
    const int32_t multiple = 65514 / size * size;
    const int32_t expected = (multiple >= 1 ? multiple : size) + 21;
    // ASSERT stops at the first wrong size, where EXPECT could report tens of thousands.
    ASSERT_EQ(OptimalPageSizeForRecordSize(size), expected) << size;
  }
  EXPECT_EQ(OptimalPageSizeForRecordSize(100), 65521);
}

TEST_F(DataSetTest, RecordSizesOfAnOpenTable) {
  auto table = Open();
  const int32_t size = table->GetDiskRecordSize();
  EXPECT_GT(size, 0);
  EXPECT_EQ(table->GetOptimalPageSize(), OptimalPageSizeForRecordSize(size));
  // The blank at the end belongs to the text, as it does in the format of GetEngineVersionText.
  EXPECT_EQ(table->GetCurrentVersion(), "6.00 ");
}

}  // namespace
}  // namespace vdb
