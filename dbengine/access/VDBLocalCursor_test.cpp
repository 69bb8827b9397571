/*
 * Exercises a table cursor from opening a table to editing, filtering, ranging and key search,
 * mostly on in-memory tables, with one disk database and one query result table beside them. Tests
 * build a table from field definitions, put rows in and read them back by going to the start and
 * asking for the next record until the end is reported. Failures arrive in two ways: opening and
 * projecting raise errors that the tests catch, while post, edit, delete and cancel leave a code
 * on the cursor that has to be read after each call. Expected codes, offsets and message texts are
 * fixed numbers and strings, so changing any of them in the engine breaks these tests.
 */
#include "dbengine/access/VDBLocalCursor.h"

#include <gtest/gtest.h>

#include "dbengine/access/VDBLocalEngineTestUtil.h"
#include "dbengine/storage/tempdb/VDBTemporaryTableData.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"

namespace vdb {
namespace {

class CursorTest : public LocalEngineFixture {
 protected:
  // An open in-memory cursor on a new table of the test fields (plus a unique primary key on ID).
  std::unique_ptr<TVDBLocalCursor> MemoryTable(const String& name, bool primaryKey = false) {
    TVDBFieldDefs fields;
    AddLocalTestFields(fields);
    TVDBIndexDefs indexes;
    if (primaryKey) AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
    // The table belongs to the fixture's memory session, so another cursor on that session can
    // open it again by name.
    auto cursor = std::make_unique<TVDBLocalCursor>(memory.get(), name);
    cursor->SetInMemory(true);
    cursor->OpenTableByFieldDefs(&fields, &indexes, nullptr);
    return cursor;
  }
  static std::vector<int32_t> ScanIDs(TVDBLocalCursor& cursor) {
    std::vector<int32_t> ids;
    // InternalFirst stops before the first record, so the first grmNext reads it. The scan moves
    // the cursor and leaves it at the end, so a caller that needs a position must seek again.
    cursor.InternalFirst();
    while (cursor.GetRecordBuffer(grmNext) == grrOK) ids.push_back(CurrentID(cursor));
    return ids;
  }
};

// The bookmark starts at 24: four bytes of page number, two of item number at 28 and one flag byte
// at 30. That gives a record of 31 bytes, while the key size of 30 stops just before the flag.
TEST_F(CursorTest, RecordLayoutAndBookmarkFlag) {
  auto cursor = MemoryTable(u"Layout");
  EXPECT_EQ(cursor->GetBookmarkOffset(), 24);
  EXPECT_EQ(cursor->GetKeyOffset(), 24);
  EXPECT_EQ(cursor->GetKeyBufferSize(), 30);
  EXPECT_EQ(cursor->GetRecordSize(), 31);
  EXPECT_EQ(cursor->GetRecordBufferSize(), 31);
  EXPECT_EQ(cursor->GetCalculatedFieldsOffset(), 31);
  EXPECT_EQ(cursor->GetFieldValuesOffset(), 1);
  InsertRow(*cursor, 7, u"seven");
  // The flag is 3 on a record just inserted and becomes 0 once the record is read back by a scan.
  EXPECT_EQ(cursor->Record()[24 + 6], 3);
  cursor->InternalFirst();
  ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(cursor->Record()[24 + 6], 0);
  // Both parts of the bookmark are little-endian and must agree with the position the cursor
  // itself reports.
  EXPECT_EQ(platform::GetLE32(cursor->Record() + 24), static_cast<uint32_t>(cursor->CurrentRecordID.PageNo));
  EXPECT_EQ(platform::GetLE16(cursor->Record() + 28), cursor->CurrentRecordID.PageItemNo);
  EXPECT_EQ(cursor->GetRecordBuffer(grmNext), grrEOF);
}

TEST_F(CursorTest, MissingTables) {
  TVDBLocalCursor inMemory(memory.get(), u"Nowhere");
  inMemory.SetInMemory(true);
  // The same mistake gives different codes: 12434 for a table in memory, 10797 for one on disk.
  const TLocalRaised m = LocalRaisedBy([&] { inMemory.OpenTable(); });
  EXPECT_EQ(m.Code, 12434);
  EXPECT_NE(m.Text.find("Table 'Nowhere' does not exist"), std::string::npos);
  EXPECT_FALSE(inMemory.GetIsOpen());

  const std::string path = folder.Path("Missing.db");
  // The database itself exists, so connecting works and the error can only come from the table.
  CreateFile(path);
  auto disk = DiskSession(path);
  disk->SetConnected(true);
  TVDBLocalCursor onDisk(disk.get(), u"Nowhere");
  EXPECT_EQ(LocalRaisedBy([&] { onDisk.OpenTable(); }).Code, 10797);
  EXPECT_FALSE(onDisk.GetIsOpen());
  // The table object made for the failed open is gone again.
  TVDBLocalCursor probe(disk.get(), u"Nowhere");
  EXPECT_EQ(disk->GetDatabaseData()->FindTableData(&probe), nullptr);
}

TEST_F(CursorTest, DesignTimeReCreationOfAnEmptyTableOnly) {
  // The cursor is gone after this statement but the table stays in the session, empty and with its
  // three fields.
  MemoryTable(u"Design")->CloseTable();
  TVDBFieldDefs other;
  AddTestField(other, u"ONLY", aftInteger);
  {
    TVDBLocalCursor cursor(memory.get(), u"Design");
    cursor.SetInMemory(true);
    cursor.SetIsDesignMode(true);
    // With design mode on and no records, the differing definitions replace the stored ones, so
    // three fields become one.
    cursor.OpenTableByFieldDefs(&other, nullptr, nullptr);
    ASSERT_EQ(cursor.GetFieldDefs()->GetCount(), 1);
    EXPECT_EQ(cursor.GetFieldDefs()->GetDef(0)->GetName(), u"ONLY");
    // This one record is what turns the next design-mode open from replacing the definitions into
    // keeping them.
    cursor.NewRecord();
    cursor.SetFieldValue(*IntValue(1), 0, true);
    cursor.InternalPost(true);
    ASSERT_EQ(cursor.GetErrorCode(), 0);
  }
  TVDBFieldDefs third;
  AddLocalTestFields(third);
  TVDBLocalCursor cursor(memory.get(), u"Design");
  cursor.SetInMemory(true);
  cursor.SetIsDesignMode(true);
  cursor.OpenTableByFieldDefs(&third, nullptr, nullptr);
  EXPECT_EQ(cursor.GetFieldDefs()->GetCount(), 1);  // a table with a record keeps its definitions
  EXPECT_EQ(cursor.GetRecordCount(), 1);
  // Without design mode nothing is compared.
  TVDBLocalCursor plain(memory.get(), u"Design");
  plain.SetInMemory(true);
  plain.OpenTableByFieldDefs(&third, nullptr, nullptr);
  EXPECT_EQ(plain.GetFieldDefs()->GetCount(), 1);
}

TEST_F(CursorTest, Projections) {
  auto cursor = MemoryTable(u"Proj");
  auto list = [](std::initializer_list<const char16_t*> items) {
    auto l = std::make_unique<TVDBWideStringList>();
    for (const char16_t* s : items) l->Add(s);
    return l;
  };
  // Each case breaks one rule: equally long lists (L1 counts names, L2 aliases), at least one
  // field, and names that exist.
  const struct {
    std::initializer_list<const char16_t*> names, aliases;
    int32_t code;
    const char* text;
  } failures[] = {
      {{u"ID", u"NAME"}, {u""}, 10321, "Error - different lists length. L1 = 2, L2 = 1"},
      {{u"ID", u"NAME", u"DATA"}, {u"", u""}, 10321, "Error - different lists length. L1 = 3, L2 = 2"},
      {{}, {}, 10322, "No fields were specified while setting projection"},
      {{u"ID", u"Nope"}, {u"", u""}, 10323, "Cannot find field Nope"},
  };
  for (const auto& f : failures) {
    auto names = list(f.names), aliases = list(f.aliases);
    const TLocalRaised r = LocalRaisedBy([&] { cursor->ApplyProjection(names.get(), aliases.get()); });
    EXPECT_EQ(r.Code, f.code);
    EXPECT_NE(r.Text.find(f.text), std::string::npos) << r.Text;
    EXPECT_EQ(cursor->GetVisibleFieldDefs()->GetCount(), 3);  // left as it was
  }
  // Names are matched without regard to case, so "name" finds NAME, and a field may be shown more
  // than once. The references of the three visible fields are therefore 1, 0 and 1.
  auto names = list({u"name", u"ID", u"NAME"}), aliases = list({u"Title", u"", u"Again"});
  cursor->ApplyProjection(names.get(), aliases.get());
  TVDBFieldDefs& visible = *cursor->GetVisibleFieldDefs();
  ASSERT_EQ(visible.GetCount(), 3);
  EXPECT_EQ(visible.GetDef(0)->GetName(), u"Title");
  EXPECT_EQ(visible.GetDef(0)->GetFieldNoReference(), 1);
  EXPECT_EQ(visible.GetDef(1)->GetName(), u"ID");
  EXPECT_EQ(visible.GetDef(1)->GetFieldNoReference(), 0);
  EXPECT_EQ(visible.GetDef(2)->GetName(), u"Again");
  EXPECT_EQ(visible.GetDef(2)->GetFieldNoReference(), 1);
  // The aliases live in the visible definitions only; those of the cursor and of the table keep
  // their names.
  EXPECT_EQ(cursor->GetFieldDefs()->GetDef(1)->GetName(), u"NAME");
  EXPECT_EQ(cursor->GetTableData()->GetFieldManager()->GetFieldDefs().GetDef(1)->GetName(), u"NAME");
  // Visible field numbers read through the projection.
  InsertRow(*cursor, 4, u"four");
  TVDBVariant value;
  // The false makes 0 a visible field number: visible field 0 refers to field 1, so the name is
  // read and not the ID.
  cursor->GetFieldValue(value, 0, false, true);
  EXPECT_EQ(value.GetAsWideString(), u"four");
}

TEST_F(CursorTest, RefusedInsertReportsTheTableAndTheFlags) {
  // The second name holds a format specifier, which must come out in the message as it stands and
  // not be filled in.
  for (const String& name : {String(u"Keys"), String(u"P%dQ")}) {
    auto cursor = MemoryTable(name, true);
    InsertRow(*cursor, 1, u"one");
    cursor->NewRecord();
    // ID 1 is already there, so the unique key refuses the record. The refusal shows as code -1 on
    // the cursor, not as a raised error.
    cursor->SetFieldValue(*IntValue(1), 0, true);
    cursor->InternalPost(true);
    EXPECT_EQ(cursor->GetErrorCode(), -1);
    const std::string message = platform::Utf16ToUtf8(cursor->GetErrorMessage());
    // rfind with position 0 tests that the message starts with this text; more may follow after a
    // line break.
    EXPECT_EQ(message.rfind("Error adding record, table name = " + platform::Utf16ToUtf8(name) +
                                ", InMemory = -1, Temporary = 0",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("\r\n"), std::string::npos);
    // The refused record still carries the flag of an inserted one, and the table keeps its single
    // row.
    EXPECT_EQ(cursor->Record()[cursor->GetBookmarkOffset() + 6], 3);
    EXPECT_EQ(cursor->GetRecordCount(), 1);
  }
}

// Such a table takes inserts, but edit, delete and cancel are each refused with a code of their
// own, and the row stays.
TEST_F(CursorTest, ChangesOnAQueryResultTableAreRefused) {
  auto temp = TempSession();
  temp->SetConnected(true);
  TVDBFieldDefs fields;
  AddLocalTestFields(fields);
  TVDBLocalCursor cursor(temp.get(), u"Result");
  cursor.SetTemporary(true);
  cursor.CreateTable(&fields, nullptr, nullptr);
  cursor.OpenTable();
  // Checks the table class first, since the codes below depend on it.
  ASSERT_NE(dynamic_cast<TVDBTemporaryTableData*>(cursor.GetTableData()), nullptr);
  InsertRow(cursor, 1, u"x");
  cursor.InternalEdit();
  EXPECT_EQ(cursor.GetErrorCode(), -9);
  cursor.InternalDelete();
  EXPECT_EQ(cursor.GetErrorCode(), -10);
  cursor.InternalCancel(false);
  EXPECT_EQ(cursor.GetErrorCode(), -11);
  EXPECT_EQ(cursor.GetRecordCount(), 1);
}

TEST_F(CursorTest, NavigationEditsFiltersRangesAndKeys) {
  auto cursor = MemoryTable(u"Nav", true);
  for (int32_t id = 1; id <= 10; ++id) InsertRow(*cursor, id, u"n" + platform::IntToStr(id));
  EXPECT_EQ(ScanIDs(*cursor), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Update 3 through the bookmark of the read record, delete 4.
  cursor->InternalFirst();
  // Three reads from the start stand on ID 3.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
  // The copy includes the bookmark at the end of the record, which tells the post which record to
  // update. The vector must live until the edit buffer is detached below.
  std::vector<uint8_t> edit(cursor->Record(), cursor->Record() + cursor->GetRecordBufferSize());
  cursor->SetEditRecordBuffer(edit.data());
  cursor->InternalEdit();
  cursor->SetFieldValue(*IntValue(30), 0, true);
  // false posts a change to an existing record; true, as used after NewRecord, adds one.
  cursor->InternalPost(false);
  EXPECT_EQ(cursor->GetErrorCode(), 0) << platform::Utf16ToUtf8(cursor->GetErrorMessage());
  cursor->SetEditRecordBuffer(nullptr);
  // The update did not move the cursor: the next record after the changed one is still 4.
  ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(CurrentID(*cursor), 4);
  cursor->InternalDelete();
  EXPECT_EQ(cursor->GetErrorCode(), 0);
  // Ten rows less the deleted one; changing 3 to 30 does not alter the count.
  EXPECT_EQ(cursor->GetRecordCount(), 9);

  cursor->ActivateFilters(u"ID > 6", false, false);
  EXPECT_EQ(ScanIDs(*cursor), (std::vector<int32_t>{30, 7, 8, 9, 10}));  // physical order
  cursor->DeactivateFilters();
  EXPECT_EQ(ScanIDs(*cursor).size(), 9u);

  cursor->SetIndexName(u"PK");
  ASSERT_NE(cursor->GetIndexID(), -1);
  // In key order 30 moves to the end, whereas the filtered scan above met it where 3 had been.
  EXPECT_EQ(ScanIDs(*cursor), (std::vector<int32_t>{1, 2, 5, 6, 7, 8, 9, 10, 30}));
  void* start = cursor->AllocateKeyRecordBuffer();
  void* end = cursor->AllocateKeyRecordBuffer();
  cursor->SetFieldValue(*IntValue(5), 0, true, start);
  cursor->SetFieldValue(*IntValue(9), 0, true, end);
  // Compares one key field at each end. The last two flags exclude the start and the end value:
  // false keeps 5, true drops 9, which leaves 5 to 8.
  cursor->ApplyRange(start, end, 1, 1, false, true);
  EXPECT_EQ(ScanIDs(*cursor), (std::vector<int32_t>{5, 6, 7, 8}));
  cursor->ResetRange();
  EXPECT_EQ(ScanIDs(*cursor).size(), 9u);

  void* key = cursor->AllocateKeyRecordBuffer();
  cursor->SetKeyBuffer(key);
  cursor->SetKeyFieldCount(1);
  cursor->SetFieldValue(*IntValue(8), 0, true, key);
  ASSERT_TRUE(cursor->FindKey(scEqual));
  ASSERT_EQ(cursor->GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(CurrentID(*cursor), 8);
  // 4 was deleted above, so an exact search for it must fail.
  cursor->SetFieldValue(*IntValue(4), 0, true, key);
  EXPECT_FALSE(cursor->FindKey(scEqual));
  ASSERT_EQ(cursor->GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(CurrentID(*cursor), 8);  // kept its position
  // Detached before it is freed, so that the cursor does not keep a pointer to released memory.
  // Buffers from AllocateKeyRecordBuffer are freed by the caller.
  cursor->SetKeyBuffer(nullptr);
  cursor->FreeRecordBuffer(key);
  cursor->FreeRecordBuffer(start);
  cursor->FreeRecordBuffer(end);
}

}  // namespace
}  // namespace vdb
