/*
 * Tests a database object on its own and then the process-wide list of such objects. The stubs
 * below stand in for sessions, cursors, table objects and the stored function manager, and record
 * calls or destructions so that a test can tell what the database did with them. The first tests
 * drive one TestDatabase directly: session and object numbers, the table list and its lock, and
 * the forwarding of stored function calls. The fixture tests need the list to exist before a
 * database is registered, and look databases up through FindDatabaseData by kind and name.
 */
#include "dbengine/table/session/VDBDatabaseData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/sql/functions/VDBStoredFunction.h"
#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// Carries just a session number. It reports itself as not connected and ignores SetConnected, so
// connecting it to a database needs no real session behind it.
class TestSession : public TVDBBaseSession {
 public:
  explicit TestSession(int32_t id) { SetSessionID(id); }
  bool GetConnected() override { return false; }
  void SetConnected(bool) override {}
};

// Adds nothing to its base; the tests use it to hand a table name to FindTableData and
// FindOrCreateTableData.
class TestCursor : public TVDBCursor {};

// Counts destructions of table objects.
std::atomic<int> destroyedTables{0};

// Counts its own destruction in destroyedTables, which lets a test check which table objects the
// database has freed.
class TestTableData : public TVDBTableData {
 public:
  TestTableData(TVDBDatabaseData* db, const String& name) : TVDBTableData(db) { SetTableName(name); }
  ~TestTableData() override { ++destroyedTables; }
};

// Derives from the class that keeps locks, unlike TestTableData, and notes the session number of
// each RemoveAllLocks call it receives.
class LockingTableData : public TVDBAdvancedTableData {
 public:
  LockingTableData(TVDBDatabaseData* db, const String& name) : TVDBAdvancedTableData(db) { SetTableName(name); }
  void RemoveAllLocks(int32_t sessionID) override { removedFor.push_back(sessionID); }
  std::vector<int32_t> removedFor;
};

// A database object whose CreateTableData makes a plain table object, with a short lock time-out.
class TestDatabase : public TVDBDatabaseData {
 public:
  // Puts the new object into the list itself. FindOrCreateTableData ends up here when no table
  // object has the cursor's name, and the list then grows by exactly one.
  TVDBTableData* CreateTableData(TVDBCursor* cursor) override {
    auto* table = new TestTableData(this, cursor->GetTableName());
    AddTableData(table);
    return table;
  }
  // Sets how many milliseconds a caller waits for the database lock, so that a test of the
  // time-out stays short.
  void SetLockTimeout(uint32_t ms) { FThreadSync.SetTimeout(ms); }
};

TEST(DatabaseDataTest, FreeSessionIdIsTheLowestUnused) {
  struct Case {
    std::vector<int32_t> connected;
    int32_t expected;
  };
  // The answer starts at 1 and fills the first gap: 1, 2 and 4 give 3, in whatever order they were
  // connected. Numbers below 1 and duplicates do not disturb the search, so -1, 0, 1, 1 gives 2.
  const Case cases[] = {{{}, 1}, {{1, 2, 4}, 3}, {{4, 2, 1}, 3}, {{1, 2, 3}, 4}, {{2}, 1}, {{-1, 0, 1, 1}, 2}};
  for (const Case& c : cases) {
    TestDatabase db;
    std::vector<std::unique_ptr<TestSession>> sessions;
    for (int32_t id : c.connected) {
      sessions.push_back(std::make_unique<TestSession>(id));
      db.ConnectSession(sessions.back().get());
    }
    EXPECT_EQ(db.GetSessionCount(), static_cast<int32_t>(c.connected.size()));
    EXPECT_EQ(db.GetFreeSessionID(), c.expected);
  }
  TestDatabase db;
  TestSession a(1), b(2);
  db.ConnectSession(&a);
  db.ConnectSession(&b);
  // With 1 and 2 connected the next number would be 3; once session 1 leaves, its number is free
  // again and is the lowest.
  db.DisconnectSession(&a);
  EXPECT_EQ(db.GetSessionCount(), 1);
  EXPECT_EQ(db.GetFreeSessionID(), 1);
}

TEST(DatabaseDataTest, ObjectIdsRunFromOneAndStopAtTheIntegerRange) {
  TestDatabase db;
  EXPECT_EQ(db.GetNewObjectId(), 1);
  EXPECT_EQ(db.GetNewObjectId(), 2);
  EXPECT_EQ(db.GetNewObjectId(), 3);
  // Puts the sequence one step before the largest 32-bit signed value. The next call still gives
  // 2147483647, and the one after it must throw rather than wrap round to a negative number.
  db.GetObjectIdSequence()->LastValue = 2147483646;
  EXPECT_EQ(db.GetNewObjectId(), 2147483647);
  EXPECT_THROW(db.GetNewObjectId(), platform::ERangeError);
}

TEST(DatabaseDataTest, TableObjectsAreFoundByNameWithoutRegardToCase) {
  TestDatabase db;
  // The objects are created with new and not deleted here, because the database frees the table
  // objects still in its list. Beta goes in before alpha, so that the order of adding differs from
  // the sorted order checked below.
  auto* beta = new TestTableData(&db, u"Beta");
  auto* alpha = new TestTableData(&db, u"alpha");
  db.AddTableData(beta);
  db.AddTableData(alpha);
  TVDBTableState state;
  // The two fields get different numbers, so a mix-up between them would show in the checks on 9
  // and 3.
  state.TableState = 9;
  state.TableMetaDataState = 3;
  alpha->SetTableState(state);
  alpha->SetComment(u"first");

  TestCursor cursor;
  cursor.SetTableName(u"ALPHA");
  EXPECT_EQ(db.FindTableData(&cursor), alpha);
  // An existing object must be returned even though the cursor spells the name in another case. A
  // second object made here would also spoil the final count of three.
  EXPECT_EQ(db.FindOrCreateTableData(&cursor), alpha);
  EXPECT_TRUE(db.TableExists(nullptr, u"beta"));
  EXPECT_FALSE(db.TableExists(nullptr, u"gamma"));
  EXPECT_EQ(db.GetTableState(u"Alpha").TableState, 9u);

  // A name no table object has, and the empty name, give the all-zero stamp.
  for (const String& name : {String(u"gamma"), String()}) {
    uint8_t stored[TVDBTableState::StoredSize];
    // The buffer starts as non-zero bytes, so a byte that Encode left unwritten would fail the
    // comparison with zeros.
    std::memset(stored, 0xEE, sizeof stored);
    db.GetTableState(name).Encode(stored);
    const uint8_t zeros[TVDBTableState::StoredSize] = {};
    EXPECT_EQ(0, std::memcmp(stored, zeros, sizeof stored));
  }

  // With true the list is sorted without regard to case, so alpha comes before Beta; by plain
  // character codes the capital B (66) would come before a (97). With false the order of adding
  // stays, and Beta is first.
  TVDBTableInfoArray info = db.GetTablesInfo(true);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].TableName, u"alpha");
  EXPECT_EQ(info[0].Comment, u"first");
  EXPECT_EQ(info[0].TableState.TableMetaDataState, 3);
  EXPECT_EQ(info[1].TableName, u"Beta");
  EXPECT_EQ(db.GetTablesInfo(false)[0].TableName, u"Beta");
  TVDBWideStringList names;
  db.GetTablesList(nullptr, names);
  ASSERT_EQ(names.GetCount(), 2);
  EXPECT_EQ(names.GetStrings(0), u"Beta");

  // A missing table object is made by the storage class.
  TestCursor other;
  other.SetTableName(u"Gamma");
  TVDBTableData* gamma = db.FindOrCreateTableData(&other);
  EXPECT_EQ(gamma->GetTableName(), u"Gamma");
  // Beta, alpha and the new Gamma make three, which shows that the created object was added once.
  EXPECT_EQ(db.GetTableDataCount(), 3);
}

TEST(DatabaseDataTest, AnEmptyTableNameIsAnsweredWithoutTheLock) {
  TestDatabase db;
  db.SetLockTimeout(50);
  std::atomic<bool> locked{false}, release{false};
  // A second thread holds the lock until release is set. The main thread waits for the locked flag
  // first, as otherwise its calls could run before the lock is taken and prove nothing.
  std::thread holder([&] {
    db.Lock(true);
    locked = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    db.Unlock();
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Had these two calls asked for the lock, they would have failed after 50 ms like the named
  // lookup below, instead of giving an answer.
  EXPECT_FALSE(db.TableExists(nullptr, String()));
  EXPECT_EQ(db.GetTableState(String()).TableState, 0u);
  // A real name waits for the lock and gives up after the time-out.
  EXPECT_EQ(NativeErrorOf([&] { db.TableExists(nullptr, u"T"); }), 12362);
  // Must come before join: the holder leaves its loop only when it sees this flag, so joining
  // first would wait forever.
  release = true;
  holder.join();
}

TEST(DatabaseDataTest, TableObjectsLeaveTheListWhenDestroyed) {
  // The counter is shared by the whole process and other tests also destroy table objects, so it
  // starts again from zero here.
  destroyedTables = 0;
  {
    TestDatabase db;
    auto* one = new TestTableData(&db, u"One");
    db.AddTableData(one);
    db.AddTableData(nullptr);  // an empty entry
    db.AddTableData(new TestTableData(&db, u"Two"));
    delete one;  // removes itself through the locked RemoveTableData
    EXPECT_EQ(destroyedTables, 1);
    // The list held One, the empty entry and Two. After One is deleted two entries remain, as the
    // empty one counts as well.
    EXPECT_EQ(db.GetTableDataCount(), 2);
    // Has to cope with the empty entry: Two is destroyed, which raises the counter from 1 to 2,
    // and the list ends up with no entries.
    db.FreeAllTableData();
    EXPECT_EQ(destroyedTables, 2);
    EXPECT_EQ(db.GetTableDataCount(), 0);
    db.AddTableData(new TestTableData(&db, u"Three"));
  }
  EXPECT_EQ(destroyedTables, 3);  // the destructor frees what is left
}

TEST(DatabaseDataTest, RemoveAllLocksReachesOnlyTablesThatKeepLocks) {
  TestDatabase db;
  auto* locking = new LockingTableData(&db, u"L");
  db.AddTableData(new TestTableData(&db, u"Plain"));
  db.AddTableData(locking);
  db.RemoveAllLocks(4);
  // Comparing the whole vector shows that the call came once and with the right session number.
  // The plain table in the same list must not get in the way.
  EXPECT_EQ(locking->removedFor, (std::vector<int32_t>{4}));
}

TEST(DatabaseDataTest, ClearCacheEmptiesThePageManagersCache) {
  TestDatabase db;
  db.ClearCache();  // no page manager: nothing to do
  TVDBMemoryPageManager store;
  TVDBDatabaseCache& cache = *store.GetCache();
  TVDBPageArray pages(0, 1, 100);
  cache.AddPages(pages, 2, false, 0, dbstIndex, 1, true);
  cache.ApplyChanges(1, dbstNone, 0);
  // Makes sure that two pages really are in the shared cache; without this check, the zero after
  // ClearCache could come from a cache that was empty all along.
  ASSERT_EQ(cache.SharedPageCount(), 2);
  db.SetPageManager(&store);
  db.ClearCache();
  EXPECT_EQ(cache.SharedPageCount(), 0);
}

TEST(DatabaseDataTest, ViewsAreNotSupportedByTheBase) {
  TestDatabase db;
  // The base refuses the call whatever the arguments are, so null ones are enough. Creating and
  // dropping a view have different native error codes, while FindView answers null without an
  // error.
  EXPECT_EQ(ErrorTextOf([&] { db.CreateView(nullptr, u"V", nullptr); }),
            "Error - operation is not supported - Native error: 12562");
  EXPECT_EQ(NativeErrorOf([&] { db.DropView(nullptr, u"V", false); }), 12563);
  EXPECT_EQ(db.FindView(nullptr, u"V"), nullptr);
  EXPECT_THROW(db.LoadDatabaseFromStream(nullptr, *std::make_unique<TVDBMemoryStream>()), platform::EAbstractError);
}

TEST(DatabaseDataTest, StoredFunctionCallsWithoutManagerNameTheDatabase) {
  TestDatabase db;
  db.SetDatabaseName("Container");
  db.SetDatabaseNameUnicode(u"/data/c.vdb");
  TVDBLexer* lexer = nullptr;
  TToken* token = nullptr;
  // A non-null starting value lets the check after the loop show that ParseStoredFunction cleared
  // this output before it threw.
  TVDBStoredFunction* function = reinterpret_cast<TVDBStoredFunction*>(&db);  // set to nil first
  String script;
  TVDBExpressions* params = nullptr;
  platform::StringList names, scripts;
  TVDBWideStringList wideNames, wideScripts;
  struct Case {
    std::function<void()> call;
    int32_t code;
  };
  // The casts choose between the two CreateStoredFunction overloads, which a bare nullptr could
  // not do. Each operation has a code of its own, so an error tells which call found no manager.
  const Case cases[] = {
      {[&] { db.CreateStoredFunction(static_cast<TVDBBaseSession*>(nullptr), u"x"); }, 12006},
      {[&] { db.CreateStoredFunction(static_cast<TVDBStoredFunction*>(nullptr), u"x"); }, 12105},
      {[&] { db.ParseStoredFunction(nullptr, lexer, token, function, script); }, 12107},
      {[&] { db.DropStoredFunction(nullptr, u"f"); }, 12007},
      {[&] { db.AlterStoredFunction(nullptr, u"f", u"x"); }, 12208},
      {[&] { db.AlterStoredFunctionRename(nullptr, u"f", u"g"); }, 12224},
      {[&] { db.ExecuteStoredFunction(nullptr, u"f", nullptr, nullptr); }, 12008},
      {[&] { db.FindStoredFunction(u"f"); }, 12009},
      {[&] { db.GetStoredFunctionByName(u"f", nullptr); }, 12476},
      {[&] { db.GetStoredFunctions(&names, &scripts, false); }, 12010},
      {[&] { db.GetStoredFunctions(&wideNames, &wideScripts, false); }, 12011},
      {[&] { db.ExportStoredFunctionsToSQL(script); }, 12138},
  };
  for (const Case& c : cases) {
    // Apart from the code at the end, the text is the same for all the calls. It names the class
    // as TVDBDatabaseData although the object is a TestDatabase, and shows both database names and
    // the InMemory flag.
    std::string expected = "Error - Stored Function Manager is not created. Probably you are using old database format "
                           "(before v.5.10). Try to repair the database file. ClassName = TVDBDatabaseData, "
                           "DatabaseName = 'Container', DatabaseNameUnicode = '/data/c.vdb', InMemory = False - "
                           "Native error: ";
    expected += std::to_string(c.code);
    EXPECT_EQ(ErrorTextOf(c.call), expected);
  }
  EXPECT_EQ(function, nullptr);
  // Unlike the calls in the table, this one raises no error without a manager and simply returns
  // null.
  EXPECT_EQ(db.ParseStoredFunctionParams(nullptr, lexer, nullptr, token, params), nullptr);
  // The flag is read when the error is raised, so the same object now reports True.
  db.SetInMemory(true);
  EXPECT_NE(ErrorTextOf([&] { db.FindStoredFunction(u"f"); }).find("InMemory = True - Native error: 12009"),
            std::string::npos);
}

// Replaces the manager's operations with ones that log the script or name, or return fixed
// answers, so that each forwarded call can be recognised.
class RecordingManager : public TVDBStoredFunctionManager {
 public:
  using TVDBStoredFunctionManager::TVDBStoredFunctionManager;
  // Create and Drop reach the manager's changing operations under its write lock.
  void AddStoredFunction(TVDBStoredFunction* function, const String& sqlScript) override {
    // The stub keeps the script text alone, so the function object it was given is freed here.
    delete function;
    calls.push_back(sqlScript);
  }
  void RemoveStoredFunction(const String& name) override { calls.push_back(u"drop " + name); }
  bool ExecuteStoredFunction(TVDBBaseSession* session, const String&, TVDBVariant* result, TVDBSQLParams*) override {
    lastSession = session;
    result->SetAsInteger(42);
    return true;
  }
  String FindStoredFunction(const String& name) override { return u"script of " + name; }
  TVDBStoredFunction* GetStoredFunctionByName(const String&, TVDBBaseSession*) override { return nullptr; }
  TVDBStoredFunction* ParseStoredFunctionParams(TVDBBaseSession*, TVDBLexer*, TVDBStoredFunction*, TToken*&,
                                                TVDBExpressions*&) override {
    return nullptr;
  }
  void GetStoredFunctions(platform::StringList*, platform::StringList*, bool) override {}
  void GetStoredFunctions(TVDBWideStringList*, TVDBWideStringList*, bool) override {}
  void ExportStoredFunctionsToSQL(String& sql) override { sql += u"CREATE"; }
  std::vector<String> calls;
  TVDBBaseSession* lastSession = nullptr;
};

TEST(DatabaseDataTest, StoredFunctionCallsGoToTheManager) {
  TestDatabase db;
  auto* manager = new RecordingManager(&db);
  db.SetStoredFunctionsManager(manager);
  TestSession session(1);
  db.CreateStoredFunction(&session, u"CREATE PROCEDURE p; BEGIN END;");
  db.DropStoredFunction(&session, u"p");
  // The order matters as well as the content: the script arrives unchanged, followed by the
  // dropped name.
  EXPECT_EQ(manager->calls, (std::vector<String>{u"CREATE PROCEDURE p; BEGIN END;", u"drop p"}));
  TVDBVariant result;
  EXPECT_TRUE(db.ExecuteStoredFunction(&session, u"f", &result, nullptr));
  EXPECT_EQ(result.GetAsInteger(), 42);
  EXPECT_EQ(manager->lastSession, &session);
  EXPECT_EQ(db.FindStoredFunction(u"f"), u"script of f");
  String sql;
  db.ExportStoredFunctionsToSQL(sql);
  EXPECT_EQ(sql, u"CREATE");
}

// ---- The process-wide list and FindDatabaseData ----

class DatabaseListFixture : public ::testing::Test {
 protected:
  void SetUp() override { CreateDatabaseDataList(); }
  void TearDown() override {
    // Destroys the databases while the list still exists. Each one removes itself, so the count
    // must be zero before the list is freed.
    databases.clear();
    EXPECT_EQ(DatabaseDataList()->Count(), 0);
    FreeDatabaseDataList();
  }
  // Returns a plain pointer that stays valid while the vector grows, because growth moves the
  // owning pointers and not the databases. The fixture keeps ownership.
  TVDBDatabaseData* Register(const AnsiString& name, const String& unicodeName, bool inMemory, bool temporary) {
    auto db = std::make_unique<TestDatabase>();
    db->SetDatabaseName(name);
    db->SetDatabaseNameUnicode(unicodeName);
    db->SetInMemory(inMemory);
    db->SetTemporary(temporary);
    DatabaseDataList()->Add(db.get());
    databases.push_back(std::move(db));
    return databases.back().get();
  }
  std::vector<std::unique_ptr<TestDatabase>> databases;
};

TEST_F(DatabaseListFixture, MemoryAndTemporaryDatabasesAreFoundByKindAndName) {
  TVDBDatabaseData* memory = Register("MEMORY", u"", true, false);
  TVDBDatabaseData* temp = Register("TEMP", u"", false, true);
  struct Case {
    bool inMemory, temporary;
    const char* name;
    TVDBDatabaseData* expected;
  };
  // The kind and the name must both match. The name ignores case, but MEMORY asked for as a
  // temporary database finds nothing, nor does a request with both flags or neither.
  const Case cases[] = {
      {true, false, "memory", memory},  {true, false, "MEMORY", memory},  {false, true, "MEMORY", nullptr},
      {false, true, "TEMP", temp},      {false, true, "temp", temp},      {true, false, "TEMP", nullptr},
      {false, false, "TEMP", nullptr},  {false, false, "MEMORY", nullptr}, {true, true, "MEMORY", nullptr},
      {true, false, "OTHER", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindDatabaseData(c.inMemory, c.temporary, c.name, u""), c.expected)
        << c.inMemory << c.temporary << c.name;
}

TEST_F(DatabaseListFixture, DiskDatabasesAreTheSameFileExactly) {
  TestFolder folder;
  // Only folders are made, not the database files, so the lookups cannot depend on the files
  // existing.
  std::filesystem::create_directory(folder.Path("sub"));
  std::filesystem::create_directory_symlink(folder.Path("sub"), folder.Path("link"));
  const String file = folder.Name("sub/A.db");
  TVDBDatabaseData* disk = Register(platform::Utf16ToWin1252(file), file, false, false);
  // A file named like the special databases is an ordinary disk database.
  TVDBDatabaseData* tempFile = Register("TEMP.db", folder.Name("TEMP"), false, false);
  // These two share the list with the disk databases, so the plain name TEMP and the empty name
  // below have a chance to match them wrongly.
  Register("TEMP", u"", false, true);
  Register("MEMORY", u"", true, false);

  struct Case {
    String name;
    TVDBDatabaseData* expected;
  };
  const Case cases[] = {
      {file, disk},
      {folder.Name("sub/../sub/./A.db"), disk},
      {folder.Name("link/A.db"), disk},   // through a symbolic link
      {folder.Name("sub/a.db"), nullptr},  // another name on Linux
      {folder.Name("sub/A.DB"), nullptr},
      {folder.Name("sub/A.db2"), nullptr},
      {folder.Name("TEMP"), tempFile},
      {u"TEMP", nullptr},
      {String(), nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindDatabaseData(false, false, "", c.name), c.expected) << platform::Utf16ToUtf8(c.name);
  // Without a Unicode name the ANSI name is looked up.
  EXPECT_EQ(FindDatabaseData(false, false, platform::Utf16ToWin1252(folder.Name("link/A.db")), u""), disk);
}

TEST_F(DatabaseListFixture, DiskNamesWithOneCrcAreTwoDatabases) {
  TestFolder folder;
  // Two names whose upper-cased UTF-16LE CRC-32 (no inversion, from 0) is 0x7B265545, found once with
  // Python: zlib.crc32(s.upper().encode('utf-16-le'), 0xFFFFFFFF) ^ 0xFFFFFFFF. Equal-length names
  // keep colliding behind any common prefix, as the CRC is linear.
  const String first = folder.Name("HNVLRFCDKI.DB");
  const String second = folder.Name("60ERIMZNJP.DB");
  EXPECT_EQ(HashNameWide(u"HNVLRFCDKI.DB", true), 0x7B265545u);
  EXPECT_EQ(HashNameWide(u"60ERIMZNJP.DB", true), 0x7B265545u);
  // Checks that the full paths collide too; with different hashes, the last check would not show
  // that the names themselves are compared.
  ASSERT_EQ(HashNameWide(first, true), HashNameWide(second, true));
  TVDBDatabaseData* db = Register("", first, false, false);
  EXPECT_EQ(FindDatabaseData(false, false, "", first), db);
  EXPECT_EQ(FindDatabaseData(false, false, "", second), nullptr);
}

TEST_F(DatabaseListFixture, ADestroyedDatabaseLeavesTheList) {
  Register("MEMORY", u"", true, false);
  EXPECT_EQ(DatabaseDataList()->Count(), 1);
  // Destroying the database is enough to take it off the list; nothing here removes it by hand.
  databases.clear();
  EXPECT_EQ(DatabaseDataList()->Count(), 0);
  EXPECT_EQ(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
}

TEST(DatabaseListTest, NoListFindsNothing) {
  // The list may already be gone at this point, for example after a fixture's TearDown, so freeing
  // it must work without one.
  FreeDatabaseDataList();
  EXPECT_EQ(DatabaseDataList(), nullptr);
  EXPECT_EQ(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
  TestDatabase db;  // destroyed without a list
}

}  // namespace
}  // namespace vdb
