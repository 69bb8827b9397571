// The dataset layer's random model test run over table components: a memory and a disk table walked
// in the order of their ID index, with one record buffer and with five.
#include <gtest/gtest.h>

#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/dataset/DataSetRandomWalk.h"

namespace vdb {
namespace {

// A table "W" (ID, Name, index on ID) walked by one component while a second one on the same table
// makes the other user's changes.
class TableTarget : public testing::TRandomWalkTarget {
 public:
  explicit TableTarget(TVDBDatabase& database)
      : FTable(ComponentsFixture::TableOf(database, u"W")), FOther(ComponentsFixture::TableOf(database, u"W")) {
    for (TVDBTable* t : {FTable.get(), FOther.get()}) {
      t->SetIndexName(u"ixID");
      t->Open();
    }
  }
  TDataSet& DataSet() override { return *FTable; }
  void AddRowDirect(int32_t id, const String& name) override {
    FOther->AppendRecord({TOleVariant::FromInteger(id), TOleVariant::FromOleStr(name)});
  }
  void WriteNameDirect(size_t, int32_t id, const String& name) override {
    ASSERT_TRUE(FOther->FindKey({TOleVariant::FromInteger(id)}));
    FOther->Edit();
    FOther->FieldByName(u"Name").SetAsString(name);
    FOther->Post();
  }
  bool OrderedByID() const override { return true; }
  int32_t EmptyRecNo() const override { return -1; }
  // A bookmark is the record's place in the table, which a later record may take.
  bool ReusesBookmarks() const override { return true; }

 private:
  std::unique_ptr<TVDBTable> FTable;
  std::unique_ptr<TVDBTable> FOther;
};

class TableRandomTest : public ComponentsFixture {
 protected:
  static void MakeWalkTable(TVDBDatabase& database) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"Name", aftString, 20);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"ixID", {u"ID"}, true);
    CreateTable(database, u"W", fields, &indexes);
  }
  void Walk(TVDBDatabase& database, uint32_t seed, int32_t steps) {
    for (const int32_t buffers : {0, 5}) {
      SCOPED_TRACE("link buffers " + std::to_string(buffers));
      MakeWalkTable(database);
      {
        TableTarget target(database);
        testing::RandomWalk walk(seed, buffers, target);
        walk.Check();
        for (int32_t i = 0; i < steps && !::testing::Test::HasFailure(); ++i) walk.Step(i);
      }
      database.Open();
      TVDBLocalCursor cursor(database.GetHandle(), u"W");
      if (database.GetInMemory()) cursor.SetInMemory(true);
      cursor.DeleteTable(false);
      database.Close();
    }
  }
};

TEST_F(TableRandomTest, MemoryAndDiskTablesMatchTheModelWithOneAndFiveBuffers) {
  const uint32_t seed = RandomTestSeed("table component random walk");
  const int32_t steps = 300 * RandomTestScale();
  {
    SCOPED_TRACE("memory table");
    auto database = MemoryDatabase();
    Walk(*database, seed, steps);
  }
  {
    SCOPED_TRACE("disk table");
    auto database = NewFileDatabase("walk.brv", "WalkDB");
    Walk(*database, seed, steps);
  }
}

}  // namespace
}  // namespace vdb
