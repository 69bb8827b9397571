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

}  // namespace
}  // namespace vdb
