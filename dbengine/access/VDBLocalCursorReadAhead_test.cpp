// A forward scan of a disk table in an exclusively opened database reads records ahead under one
// table lock. These tests change the table between two reads of a scan, in every way another
// session or another cursor of the same session can, and check that the next read shows the
// table as it is then, as a read under its own lock would.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/access/VDBLocalEngineTestUtil.h"

namespace vdb {
namespace {

constexpr int32_t kRows = 100;

String NameOf(int32_t id) { return u"n" + platform::IntToStr(id); }

String CurrentName(TVDBLocalCursor& cursor) {
  TVDBVariant value;
  cursor.GetFieldValue(value, 1, true, true);
  return value.GetAsWideString();
}

// Places the cursor on the record with this id (a scan from the start).
void MoveTo(TVDBLocalCursor& cursor, int32_t id) {
  cursor.InternalFirst();
  while (cursor.GetRecordBuffer(grmNext) == grrOK)
    if (CurrentID(cursor) == id) return;
  FAIL() << "no record " << id;
}

void Rename(TVDBLocalCursor& cursor, int32_t id, const String& name) {
  MoveTo(cursor, id);
  std::vector<uint8_t> edit(cursor.Record(), cursor.Record() + cursor.GetRecordBufferSize());
  cursor.SetEditRecordBuffer(edit.data());
  cursor.InternalEdit();
  cursor.SetFieldValue(*TextValue(name), 1, true);
  cursor.InternalPost(false);
  ASSERT_EQ(cursor.GetErrorCode(), 0) << platform::Utf16ToUtf8(cursor.GetErrorMessage());
  cursor.SetEditRecordBuffer(nullptr);
}

void Delete(TVDBLocalCursor& cursor, int32_t id) {
  MoveTo(cursor, id);
  cursor.InternalDelete();
  ASSERT_EQ(cursor.GetErrorCode(), 0) << platform::Utf16ToUtf8(cursor.GetErrorMessage());
}

class ReadAheadTest : public LocalEngineFixture {
 public:
  void SetUp() override {
    LocalEngineFixture::SetUp();
    path = folder.Path("readahead" + std::to_string(++files) + ".vdb");
    CreateFile(path);
    owner = Connect();
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"NAME", aftString, 10);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
    TVDBLocalCursor creator(owner.get(), u"T");
    creator.CreateTable(&fields, &indexes, nullptr);
    scan = OpenCursor(*owner);
    for (int32_t id = 1; id <= kRows; ++id) InsertRow(*scan, id, NameOf(id));
    scan->SetCurrentRecordBuffer(nullptr);
  }
  void TearDown() override {
    scan.reset();
    owner.reset();
    LocalEngineFixture::TearDown();
  }
  std::unique_ptr<TVDBLocalSession> Connect() {
    auto session = DiskSession(path);
    session->SetExclusive(true);
    session->SetConnected(true);
    return session;
  }
  static std::unique_ptr<TVDBLocalCursor> OpenCursor(TVDBLocalSession& session) {
    auto cursor = std::make_unique<TVDBLocalCursor>(&session, u"T");
    cursor->OpenTable();
    return cursor;
  }
  // The scan reads records 1 to count.
  void ReadFirst(int32_t count) {
    scan->InternalFirst();
    for (int32_t id = 1; id <= count; ++id) {
      ASSERT_EQ(scan->GetRecordBuffer(grmNext), grrOK);
      ASSERT_EQ(CurrentID(*scan), id);
    }
    // The scan holds records read ahead: the change that follows must reach past them.
    if (count > 0) {
      ASSERT_TRUE(scan->ReadAhead.Pending());
    }
  }
  // The ids and names the scan reads from where it is to the end.
  std::vector<std::pair<int32_t, String>> ReadRest() {
    std::vector<std::pair<int32_t, String>> rows;
    while (scan->GetRecordBuffer(grmNext) == grrOK) rows.emplace_back(CurrentID(*scan), CurrentName(*scan));
    return rows;
  }

  int files = 0;
  std::string path;
  std::unique_ptr<TVDBLocalSession> owner;
  std::unique_ptr<TVDBLocalCursor> scan;
};

TEST_F(ReadAheadTest, AWholeScanReadsEveryRecordOnceThenStaysAtTheEnd) {
  ReadFirst(0);
  const auto rows = ReadRest();
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  for (int32_t i = 0; i < kRows; ++i) {
    EXPECT_EQ(rows[i].first, i + 1);
    EXPECT_EQ(rows[i].second, NameOf(i + 1));
  }
  // The cursor stays on the last record: the end again, then the one before it.
  EXPECT_EQ(scan->GetRecordBuffer(grmNext), grrEOF);
  ASSERT_EQ(scan->GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(CurrentID(*scan), kRows - 1);
  // Backwards and forwards again from the middle.
  ReadFirst(50);
  ASSERT_EQ(scan->GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(CurrentID(*scan), 49);
  ASSERT_EQ(scan->GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(CurrentID(*scan), 50);
  ASSERT_EQ(scan->GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(CurrentID(*scan), 51);
}

// Each case changes the table after the scan read records 1 to 3 and tells which ids and names the
// rest of the scan must read.
struct ChangeCase {
  const char* Name;
  std::function<void(ReadAheadTest&)> Change;
  std::function<std::vector<std::pair<int32_t, String>>()> Expected;
};

using TRows = std::vector<std::pair<int32_t, String>>;

// Records first to kRows as inserted, then edit applied.
TRows RowsFrom(int32_t first, const std::function<void(TRows&)>& edit = nullptr) {
  TRows rows;
  for (int32_t id = first; id <= kRows; ++id) rows.emplace_back(id, NameOf(id));
  if (edit) edit(rows);
  return rows;
}

TEST_F(ReadAheadTest, TheNextReadSeesEveryChangeMadeMeanwhile) {
  const std::vector<ChangeCase> cases = {
      {"another session renames the next record",
       [](ReadAheadTest& t) {
         auto other = t.Connect();
         auto cursor = OpenCursor(*other);
         Rename(*cursor, 4, u"renamed");
       },
       [] { return RowsFrom(4, [](auto& rows) { rows[0].second = u"renamed"; }); }},
      {"another session deletes the next record",
       [](ReadAheadTest& t) {
         auto other = t.Connect();
         auto cursor = OpenCursor(*other);
         Delete(*cursor, 4);
       },
       [] { return RowsFrom(5); }},
      {"another cursor of the session deletes a later record",
       [](ReadAheadTest& t) {
         auto cursor = OpenCursor(*t.owner);
         Delete(*cursor, 7);
       },
       [] { return RowsFrom(4, [](auto& rows) { rows.erase(rows.begin() + 3); }); }},
      {"another session's transaction is seen once committed",
       [](ReadAheadTest& t) {
         auto other = t.Connect();
         auto cursor = OpenCursor(*other);
         other->StartTransaction();
         Rename(*cursor, 5, u"late");
         // Not committed yet: the scan's next record is as it was.
         ASSERT_EQ(t.scan->GetRecordBuffer(grmNext), grrOK);
         EXPECT_EQ(CurrentID(*t.scan), 4);
         EXPECT_EQ(CurrentName(*t.scan), NameOf(4));
         other->Commit(false);
       },
       [] { return RowsFrom(5, [](auto& rows) { rows[0].second = u"late"; }); }},
      {"another session's transaction rolled back changes nothing",
       [](ReadAheadTest& t) {
         auto other = t.Connect();
         auto cursor = OpenCursor(*other);
         other->StartTransaction();
         Delete(*cursor, 4);
         other->Rollback();
       },
       [] { return RowsFrom(4); }},
      {"the session's own transaction shows its changes to the scan",
       [](ReadAheadTest& t) {
         auto cursor = OpenCursor(*t.owner);
         t.owner->StartTransaction();
         Rename(*cursor, 4, u"mine");
         Delete(*cursor, 6);
       },
       [] {
         return RowsFrom(4, [](auto& rows) {
           rows[0].second = u"mine";
           rows.erase(rows.begin() + 2);
         });
       }},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ReadFirst(3);
    c.Change(*this);
    EXPECT_EQ(ReadRest(), c.Expected());
    if (owner->GetInTransaction()) owner->Rollback();
    // The table as it was for the next case.
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace vdb
