/*
 * Tests session numbering and the rules that tie views to tables in the in-memory database. The
 * second test is one running story: it creates a table, a view on it and a view on that view, then
 * takes them down again, so each step depends on the state left by the one before.
 */
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"

#include <gtest/gtest.h>

#include <memory>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/memorydb/VDBMemoryTableData.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/testing/VDBTestStorage.h"

namespace vdb {
namespace {

TEST(MemoryDatabase, SessionIdsCountUpAndAreNeverReused) {
  TVDBMemoryDatabaseData db;
  EXPECT_EQ(db.GetDatabaseName(), "MEMORY");
  EXPECT_TRUE(db.GetInMemory());
  EXPECT_EQ(db.GetLockParams().RetryCount, 1000);
  TVDBTestSession a{50}, b{50}, c{50};
  db.ConnectSession(&a);
  db.ConnectSession(&b);
  EXPECT_EQ(a.GetSessionID(), 0);
  EXPECT_EQ(b.GetSessionID(), 1);
  db.DisconnectSession(&a);
  db.ConnectSession(&c);
  // The first session has gone, but its id 0 is not given out again; the counter just moves on.
  EXPECT_EQ(c.GetSessionID(), 2);
  db.DisconnectSession(&b);
  db.DisconnectSession(&c);
}

TEST(MemoryDatabase, ViewsAndTables) {
  // The memory manager is started before the database exists and stopped after the inner block has
  // destroyed it.
  InitEngineMemoryManager();
  {
    TVDBMemoryDatabaseData db;
    TVDBCursor cursor;
    cursor.SetTableName(u"Orders");
    TVDBTableData* table = db.CreateTableData(&cursor);
    EXPECT_NE(dynamic_cast<TVDBMemoryTableData*>(table), nullptr);
    // The table was named Orders, so this also shows that lookup ignores case.
    EXPECT_TRUE(db.TableExists(nullptr, u"ORDERS"));
    TVDBViewDef big(u"BIG", u"SELECT * FROM Orders", {u"Orders"}, nullptr, false, u"");
    db.CreateView(nullptr, u"BIG", &big);
    TVDBViewDef bigger(u"BIGGER", u"SELECT * FROM BIG", {u"BIG"}, nullptr, false, u"");
    db.CreateView(nullptr, u"BIGGER", &bigger);
    EXPECT_TRUE(db.TableExists(nullptr, u"big"));
    // A taken name, for a table or a view.
    EXPECT_EQ(NativeErrorOf([&] { db.CreateView(nullptr, u"orders", &big); }), 12623);
    EXPECT_EQ(NativeErrorOf([&] { db.CreateView(nullptr, u"Big", &big); }), 12623);
    TVDBWideStringList names;
    db.GetTablesList(nullptr, names);
    // One table and two views, with the table first.
    ASSERT_EQ(names.GetCount(), 3);
    EXPECT_EQ(names.GetStrings(0), u"Orders");
    EXPECT_EQ(names.GetStrings(2), u"BIGGER");
    // FindView hands over a copy, which the unique_ptr frees.
    std::unique_ptr<TVDBViewDef> copy(db.FindView(nullptr, u"big"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetSelectStatement(), u"SELECT * FROM Orders");
    EXPECT_EQ(db.FindView(nullptr, u"none"), nullptr);
    // Dropping a referenced view needs CASCADE.
    EXPECT_EQ(NativeErrorOf([&] { db.DropView(nullptr, u"BIG", false); }), 12625);
    EXPECT_EQ(NativeErrorOf([&] { db.DropView(nullptr, u"NOTHING", false); }), 12624);
    // Deleting the table: its views refuse without cascade; a view name is dropped as a view.
    EXPECT_EQ(NativeErrorOf([&] { db.CheckDeleteTableOrView(u"Orders", false); }), 12626);
    // Nothing uses BIGGER, so it goes without cascade. That in turn frees BIG for the plain drop
    // below.
    EXPECT_TRUE(db.CheckDeleteTableOrView(u"BIGGER", false));
    EXPECT_FALSE(db.TableExists(nullptr, u"BIGGER"));
    db.DropView(nullptr, u"BIG", false);
    // No view uses Orders any more, so there is no error, and false says that it is not a view.
    EXPECT_FALSE(db.CheckDeleteTableOrView(u"Orders", false));
  }
  DoneEngineMemoryManager();
}

}  // namespace
}  // namespace vdb
