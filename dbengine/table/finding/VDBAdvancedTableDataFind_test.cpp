// Finding records on the transactional table: the search runs under the table read lock of the
// cursor's session (refused: 11894), an internal search without one.
#include <gtest/gtest.h>

#include <memory>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/testing/VDBTestStorage.h"

namespace vdb {
namespace {

// A table with the single integer column K, no indexes and no constraints. The constructor sets up
// its managers, so the test can open a cursor and insert at once.
class LockedTable : public TVDBAdvancedTableData {
 public:
  explicit LockedTable(TVDBDatabaseData* db) : TVDBAdvancedTableData(db) {
    SetTableName(u"L");
    TVDBFieldDefs fields;
    AddTestField(fields, u"K", aftInteger);
    TVDBIndexDefs noIndexes;
    TVDBConstraintDefs noConstraints;
    CreateSequenceManager();
    CreateFieldManager(fields);
    CreateIndexManager(noIndexes);
    CreateConstraintManager(noConstraints);
    CreateRecordManager();
    SetTestLockManager(*this, 20);
  }
  // Runs from the constructor, where virtual dispatch stops at this class, so an override in a
  // further subclass would not be used there.
  void CreateRecordManager() override {
    FRecordManager = std::make_unique<TVDBTestRecordManager>();
    FRecordManager->SetRecordBufferSize(GetMemoryRecordSize());
  }
};

class AdvancedFindTest : public ::testing::Test {
 protected:
  void SetUp() override { InitEngineMemoryManager(); }
  void TearDown() override {
    // The cursor goes first because it was built on a raw pointer to the table. Both must be gone
    // before the memory manager is shut down, which is earlier than the fixture's own destructor
    // would free them.
    cursor.reset();
    table.reset();
    DoneEngineMemoryManager();
  }
  TVDBDatabaseData db;
  TVDBTestPlainSession s1{1};
  // Held by pointer so that the test can create them after SetUp has started the memory manager.
  std::unique_ptr<LockedTable> table;
  std::unique_ptr<TVDBTestCursor> cursor;
};

TEST_F(AdvancedFindTest, SearchTakesTheReadLockUnlessInternal) {
  table = std::make_unique<LockedTable>(&db);
  cursor = std::make_unique<TVDBTestCursor>(table.get(), &s1);
  cursor->Open();
  for (int64_t k : {1, 2, 3}) {
    cursor->NewRecord();
    cursor->SetInt(0, k);
    TVDBCursor* c = cursor.get();
    ASSERT_TRUE(table->InsertRecord(c));
  }
  TVDBExpression e(nullptr, nullptr);
  e.ParseForFilter(cursor.get(), u"K > 1", false, false);
  TVDBRecordID id{0, 0};
  EXPECT_TRUE(table->FindRecord(cursor.get(), &e, nullptr, true, true, &id, nullptr, false, false));
  // Of the keys 1, 2 and 3 the filter accepts 2 and 3. Page 1 holds the key 2, as the pages here
  // count from 0 with one record each.
  EXPECT_EQ(int32_t{id.PageNo}, 1);
  EXPECT_EQ(table->GetLockCount(), 0u);
  // Another session writing the table refuses the read lock, but not an internal search.
  ASSERT_TRUE(table->TryToLockTableRW(2));
  EXPECT_EQ(NativeErrorOf([&] { table->FindRecord(cursor.get(), &e, nullptr, true, true, &id, nullptr, false, false); }),
            11894);
  EXPECT_EQ(NativeErrorOf([&] { table->Locate(cursor.get(), &e); }), 11894);
  // Differs from the refused call in its fifth and eighth arguments, and is expected to find the
  // key 3 on page 2.
  EXPECT_TRUE(table->FindRecord(cursor.get(), &e, nullptr, true, false, &id, nullptr, true, false));
  EXPECT_EQ(int32_t{id.PageNo}, 2);
  // Once session 2 lets go, a count of zero shows that neither the refused searches nor the
  // internal one left a lock behind.
  table->TryToUnlockTableRW(2);
  EXPECT_EQ(table->GetLockCount(), 0u);
}

}  // namespace
}  // namespace vdb
