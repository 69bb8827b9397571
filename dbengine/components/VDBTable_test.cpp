#include "dbengine/components/VDBTable.h"

#include <gtest/gtest.h>

#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/core/VDBExcept.h"

namespace vdb {
namespace {

class TableTest : public ComponentsFixture {
 protected:
  // "T": ID integer, Name varchar(20); index "ixID" on ID; rows 10, 20, ..., n*10.
  void MakeTable(TVDBDatabase& database, int rows) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"Name", aftString, 20);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"ixID", {u"ID"}, true);
    CreateTable(database, u"T", fields, &indexes);
    auto table = TableOf(database, u"T");
    table->Open();
    for (int i = 1; i <= rows; ++i)
      table->AppendRecord({TOleVariant::FromInteger(i * 10), TOleVariant::FromOleStr(u"n" + platform::IntToStr(i * 10))});
    table->Close();
  }
};

TEST_F(TableTest, Smoke) {
  auto database = MemoryDatabase();
  MakeTable(*database, 5);
  auto table = TableOf(*database, u"T");
  table->SetIndexName(u"ixID");
  table->Open();
  EXPECT_EQ(table->GetRecordCount(), 5);
  int n = 0;
  for (table->First(); !table->GetEof(); table->Next()) {
    ++n;
    EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), n * 10);
  }
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(table->FindKey({TOleVariant::FromInteger(30)}));
  EXPECT_EQ(table->FieldByName(u"Name").GetAsString(), u"n30");
  EXPECT_EQ(table->GetRecNo(), 3);
}

// A record appended inside a transaction that is then rolled back no longer exists: refreshing the
// component that stands on it goes to a record that does.
TEST_F(TableTest, RefreshAfterTheAppendedRecordWasRolledBack) {
  auto database = NewFileDatabase("rollback.vdb", "ROLLBACK");
  database->Open();
  MakeTable(*database, 3);
  for (const String index : {u"", u"ixID"}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(index));
    auto table = TableOf(*database, u"T");
    table->SetIndexName(index);
    table->Open();
    database->StartTransaction();
    table->AppendRecord({TOleVariant::FromInteger(40), TOleVariant::FromOleStr(u"n40")});
    EXPECT_EQ(table->FieldByName(u"ID").GetAsInteger(), 40);
    database->Rollback();
    table->Refresh();
    EXPECT_EQ(table->GetRecordCount(), 3);
    ASSERT_FALSE(table->IsEmpty());
    const int32_t id = table->FieldByName(u"ID").GetAsInteger();
    EXPECT_TRUE(id == 10 || id == 20 || id == 30) << id;
    std::string ids;
    for (table->First(); !table->GetEof(); table->Next())
      ids += std::to_string(table->FieldByName(u"ID").GetAsInteger()) + " ";
    EXPECT_EQ(ids, "10 20 30 ");
    table->Close();
  }
}

// A wide-string key under a unique index that ignores case. Fields follow the null flags and each
// other without padding, so the key lies at an odd offset when it comes first and at an even one
// behind the odd-width column; values are compared in place in the record buffer either way.
struct WideKeyCase {
  const char* name;
  bool inMemory;
  bool oddColumnFirst;  // an 8-bit string column of odd width ahead of the others
};

class WideKeyTest : public ComponentsFixture, public ::testing::WithParamInterface<WideKeyCase> {
 protected:
  void TearDown() override {
    database.reset();
    ComponentsFixture::TearDown();
  }
  // A component for a new table in the case's database, its first field the odd-width one when the
  // case asks for it.
  std::unique_ptr<TVDBTable> NewTable(const String& name) {
    database = GetParam().inMemory ? MemoryDatabase() : NewFileDatabase("wide.vdb", "WIDE");
    database->Open();
    auto table = TableOf(*database, name);
    if (GetParam().oddColumnFirst) table->GetFieldDefs().Add(u"Tag", ftString, 2);
    return table;
  }
  std::unique_ptr<TVDBDatabase> database;
};

TEST_P(WideKeyTest, CaseInsensitiveUniqueKey) {
  const WideKeyCase& c = GetParam();
  auto table = NewTable(u"tblData");
  table->GetFieldDefs().Add(u"ID", ftWideString, 255, true);
  table->GetFieldDefs().Add(u"Flags", ftInteger);
  table->GetFieldDefs().Add(u"Val", ftBlob);
  table->GetIndexDefs().Add(u"idx", u"ID", TIndexOptions::ixUnique | TIndexOptions::ixCaseInsensitive);
  table->CreateTable();
  table->SetIndexName(u"idx");
  table->Open();
  const std::vector<String> ids = {u"docs/Readme.txt", u"b", u"A", u"\u00e9t\u00e9", u"img/Logo.png", u"c.pdf"};
  int flags = 0;
  for (const String& id : ids) {
    table->Append();
    if (c.oddColumnFirst) table->FieldByName(u"Tag").SetAsString(u"x");
    table->FieldByName(u"ID").SetAsString(id);
    table->FieldByName(u"Flags").SetAsInteger(++flags);
    table->Post();
  }
  // Index order ignores case; a key equal up to case is refused.
  std::vector<String> order;
  for (table->First(); !table->GetEof(); table->Next()) order.push_back(table->FieldByName(u"ID").GetAsString());
  EXPECT_EQ(order, (std::vector<String>{u"A", u"b", u"c.pdf", u"docs/Readme.txt", u"\u00e9t\u00e9", u"img/Logo.png"}));
  table->Append();
  table->FieldByName(u"ID").SetAsString(u"IMG/LOGO.PNG");
  EXPECT_THROW(table->Post(), platform::Exception);
  table->Cancel();

  EXPECT_TRUE(table->FindKey({TOleVariant::FromOleStr(u"DOCS/readme.TXT")}));
  EXPECT_EQ(table->FieldByName(u"Flags").GetAsInteger(), 1);
  EXPECT_FALSE(table->FindKey({TOleVariant::FromOleStr(u"docs/Readme")}));
  EXPECT_TRUE(table->Locate(u"ID", TOleVariant::FromOleStr(u"IMG/logo.png"), TLocateOptions::loCaseInsensitive));
  EXPECT_EQ(table->FieldByName(u"Flags").GetAsInteger(), 5);
  EXPECT_TRUE(table->Locate(u"ID", TOleVariant::FromOleStr(u"\u00c9T\u00c9"), TLocateOptions::loCaseInsensitive));
  EXPECT_EQ(table->FieldByName(u"Flags").GetAsInteger(), 4);
  // Without options no index serves: the records are scanned and compared in the record buffer.
  EXPECT_TRUE(table->Locate(u"ID", TOleVariant::FromOleStr(u"c.pdf"), TLocateOptions::None));
  EXPECT_EQ(table->FieldByName(u"Flags").GetAsInteger(), 6);
  EXPECT_FALSE(table->Locate(u"ID", TOleVariant::FromOleStr(u"C.PDF"), TLocateOptions::None));
  table->Close();
  // A later index sees the required key wherever it stands among the fields.
  table->SetExclusive(true);
  table->AddIndex(u"byFlags", u"Flags", TIndexOptions::None);
  table->GetIndexDefs().Update();
  EXPECT_GE(table->GetIndexDefs().IndexOf(u"byFlags"), 0);
  EXPECT_TRUE(table->GetFieldDefs().Find(u"ID").Required);
}

// A wide-string column without any index, found by scanning.
TEST_P(WideKeyTest, LocateWithoutIndex) {
  auto table = NewTable(u"tblSetting");
  table->GetFieldDefs().Add(u"SettingName", ftWideString, 64);
  table->GetFieldDefs().Add(u"Setting", ftWideMemo);
  table->CreateTable();
  table->Open();
  for (const String name : {u"XML", u"deployed", u"SplashImage"}) {
    table->Append();
    table->FieldByName(u"SettingName").SetAsString(name);
    table->FieldByName(u"Setting").SetAsString(name + u"!");
    table->Post();
  }
  EXPECT_TRUE(table->Locate(u"SettingName", TOleVariant::FromOleStr(u"deployed"), TLocateOptions::None));
  EXPECT_EQ(table->FieldByName(u"Setting").GetAsString(), u"deployed!");
  EXPECT_TRUE(table->Locate(u"SettingName", TOleVariant::FromOleStr(u"xml"), TLocateOptions::loCaseInsensitive));
  EXPECT_EQ(table->FieldByName(u"Setting").GetAsString(), u"XML!");
  EXPECT_FALSE(table->Locate(u"SettingName", TOleVariant::FromOleStr(u"IconImage"), TLocateOptions::None));
  table->Close();
}

INSTANTIATE_TEST_SUITE_P(Tables, WideKeyTest,
                         ::testing::Values(WideKeyCase{"Memory", true, false}, WideKeyCase{"Disk", false, false},
                                           WideKeyCase{"MemoryOddColumn", true, true},
                                           WideKeyCase{"DiskOddColumn", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vdb
