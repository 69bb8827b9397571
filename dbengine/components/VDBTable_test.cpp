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


// A wide-string key under a unique index that ignores case, behind columns that leave it at an odd
// offset in the record: keys are compared in place, so every comparison must cope with odd addresses.
struct WideKeyCase {
  const char* name;
  bool inMemory;
  bool oddColumnFirst;  // an 8-bit string column of odd width ahead of the key
};

class WideKeyTest : public ComponentsFixture, public ::testing::WithParamInterface<WideKeyCase> {};

TEST_P(WideKeyTest, CaseInsensitiveUniqueKey) {
  const WideKeyCase& c = GetParam();
  auto database = c.inMemory ? MemoryDatabase() : NewFileDatabase("wide.vdb", "WIDE");
  database->Open();
  auto table = TableOf(*database, u"tblData");
  if (c.oddColumnFirst) table->GetFieldDefs().Add(u"Tag", ftString, 2);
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
  table->Close();
}

INSTANTIATE_TEST_SUITE_P(Tables, WideKeyTest,
                         ::testing::Values(WideKeyCase{"Memory", true, false}, WideKeyCase{"Disk", false, false},
                                           WideKeyCase{"MemoryOddColumn", true, true},
                                           WideKeyCase{"DiskOddColumn", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vdb
