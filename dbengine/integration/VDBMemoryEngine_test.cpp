// The memory database through the local engine: start-up, the database stream with its stored
// functions, table locks (those a closed cursor keeps compared with a disk table's), rolled-back
// index splits, deletion and renaming.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "dbengine/storage/memorydb/VDBMemEngine.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "dbengine/storage/tempdb/VDBTempEngine.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBViewDefs.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// Field numbers count from zero in the order CreateTable adds the fields. Insert and Rows address
// fields by these numbers, so a change of order there has to be made here too.
constexpr int32_t kId = 0;
constexpr int32_t kName = 1;
constexpr int32_t kData = 2;

// One row as the tests compare it: ID, NAME and the BLOB's bytes.
struct Row {
  int64_t id;
  String name;
  std::string blob;
  // Lets EXPECT_EQ compare whole maps of rows in one step.
  bool operator==(const Row&) const = default;
};

// Runs each test on a started engine and owns the sessions and cursors it opens. A cursor is built
// with a raw pointer to its session, so cursors have to be destroyed first wherever both go.
class MemoryEngine : public ::testing::Test {
 protected:
  // The memory manager is set up before the engine starts. The BLOB value count is taken last, so
  // it is the level that a test has to return to.
  void SetUp() override {
    InitEngineMemoryManager();
    StartEngine();
    valuesBefore = TVDBBLOBValueTable::Count();
  }
  // Undoes SetUp in reverse. The value count is compared after the engine has stopped, when the
  // tables are gone too, so a BLOB value that outlives its table fails the test.
  void TearDown() override {
    cursors.clear();
    sessions.clear();
    StopEngine();
    EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore);
    DoneEngineMemoryManager();
  }

  // A fresh engine: every session and cursor goes first.
  void Restart() {
    // References returned earlier by Connect, Cursor or CreateTable dangle from here on. The
    // memory manager stays up and valuesBefore keeps its first reading.
    cursors.clear();
    sessions.clear();
    StopEngine();
    StartEngine();
  }

  // The vector holds pointers, so the returned reference stays valid while later calls make the
  // vector grow; it ends with Restart or TearDown.
  TVDBLocalSession& Connect() {
    auto s = std::make_unique<TVDBLocalSession>();
    s->SetInMemory(true);
    s->SetDatabaseName("MEMORY");
    s->SetConnected(true);
    sessions.push_back(std::move(s));
    return *sessions.back();
  }

  // The cursor comes back unopened, with its exclusive flag already set, because OpenTable picks
  // the kind of table lock by that flag.
  TVDBLocalCursor& Cursor(TVDBLocalSession& s, const String& table, bool exclusive = false) {
    cursors.push_back(std::make_unique<TVDBLocalCursor>(&s, table));
    cursors.back()->SetExclusive(exclusive);
    return *cursors.back();
  }

  // T(ID integer primary key, NAME string indexed, DATA zlib BLOB), opened by the returned cursor.
  TVDBLocalCursor& CreateTable(TVDBLocalSession& s, const String& name) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"NAME", aftString, 40);
    TVDBFieldDef* data = AddTestField(fields, u"DATA", aftBlob);
    data->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaZLIB);
    data->SetBLOBCompressionMode(6);
    data->SetBLOBBlockSize(64);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
    // Not unique, since the tests store the same name in many records.
    AddTestIndex(indexes, u"BY_NAME", {u"NAME"}, false);
    TVDBLocalCursor& c = Cursor(s, name);
    c.CreateTable(&fields, &indexes, nullptr);
    c.OpenTable();
    return c;
  }

  // An empty blob leaves DATA unset, and Rows then reads it back as an empty string. A refused
  // insert may also surface as an exception, which callers catch with NativeErrorOf.
  static bool Insert(TVDBLocalCursor& c, int64_t id, const String& name, const std::string& blob) {
    c.NewRecord();
    TVDBVariant v(bftSignedInt64);
    v.SetAsInt64(id);
    c.SetFieldValue(v, kId, true);
    TVDBVariant t(bftWideVarchar);
    t.SetAsWideString(name);
    c.SetFieldValue(t, kName, true);
    if (!blob.empty()) c.SetBLOBBytes(kData, blob.data(), static_cast<int32_t>(blob.size()));
    return c.Post();
  }

  // The cast is unchecked: use it only with an open cursor on a memory table.
  static TVDBMemoryTableData& Table(TVDBLocalCursor& c) { return static_cast<TVDBMemoryTableData&>(*c.GetTableData()); }

  // Calls fn(record id, stored record) for every record in physical order.
  template <class Fn>
  static void ForEachRecord(TVDBLocalCursor& c, Fn fn) {
    TVDBBaseRecordManager& m = *c.GetTableData()->GetRecordManager();
    std::vector<uint8_t> record(static_cast<size_t>(m.GetRecordBufferSize()));
    TVDBNavigationInfo nav;
    nav.SessionID = c.GetSession()->GetSessionID();
    nav.RecordBuffer = record.data();
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    // nav carries the position between calls. FirstPosition asks for the first record and is
    // cleared after it, so that the next call moves on from the record just read. fn gets the same
    // buffer each time and must copy what it wants to keep.
    for (m.GetRecordBuffer(nav); nav.GetRecordResult == grrOK; m.GetRecordBuffer(nav)) {
      nav.FirstPosition = false;
      fn(nav.RecordID, record);
    }
  }

  // Every record by record id, read from the record manager and through BLOB streams.
  static std::map<int32_t, Row> Rows(TVDBLocalCursor& c) {
    std::map<int32_t, Row> rows;
    TVDBTableData& t = *c.GetTableData();
    c.NewRecord();
    ForEachRecord(c, [&](const TVDBRecordID& id, const std::vector<uint8_t>& stored) {
      // The field and BLOB reads below go through the cursor, so the stored record is first copied
      // into the cursor's own buffer. Whatever the cursor held before is overwritten.
      std::memcpy(c.Record(), stored.data(), stored.size());
      TVDBVariant idValue, nameValue;
      c.GetFieldValue(idValue, kId, true, true);
      c.GetFieldValue(nameValue, kName, true, true);
      std::unique_ptr<TVDBStream> s(t.InternalCreateBlobStream(&c, false, kData, bomRead));
      std::string blob(static_cast<size_t>(s->GetSize()), '\0');
      if (!blob.empty()) s->ReadBuffer(blob.data(), static_cast<int32_t>(blob.size()));
      // Keyed by the physical record id, not by the ID field, so comparing two of these maps also
      // checks that the records kept their ids.
      rows[id.PageNo] = Row{idValue.GetAsInt64(), nameValue.GetAsWideString(), blob};
    });
    return rows;
  }

  // Every index passes the tree check and holds exactly the records, numbered 1..count.
  static void ExpectIndexesWhole(TVDBLocalCursor& c) {
    TVDBTableData& t = *c.GetTableData();
    TVDBBaseIndexManager& indexes = *t.GetIndexManager();
    const int32_t session = c.GetSession()->GetSessionID();
    const int64_t count = t.InternalGetRecordCount();
    // Without an index the loop below would check nothing and still pass.
    ASSERT_GT(indexes.GetIndexDefs().GetCount(), 0);
    for (int32_t i = 0; i < indexes.GetIndexDefs().GetCount(); ++i) {
      // The cast relies on the engine having built B-tree indexes for the table.
      auto* index = static_cast<TVDBBTreeIndex*>(indexes.OpenIndex(indexes.GetIndexDefs().GetIndexDef(i)->GetObjectID()));
      // A failed assertion leaves this helper but not the calling test, which carries on.
      ASSERT_NO_THROW(index->CheckIntegrity(session)) << i;
      // A set drops duplicates, so count distinct numbers with lowest 1 and highest count can only
      // be 1..count. With three records, the numbers 1, 3, 3 give a set of two and fail.
      std::set<int64_t> numbers;
      ForEachRecord(c, [&](const TVDBRecordID& id, std::vector<uint8_t>& record) {
        numbers.insert(index->GetRecNoByRecordID(session, id, record.data(), nullptr));
      });
      EXPECT_EQ(static_cast<int64_t>(numbers.size()), count) << i;
      if (!numbers.empty()) {
        EXPECT_EQ(*numbers.begin(), 1) << i;
        EXPECT_EQ(*numbers.rbegin(), count) << i;
      }
    }
  }

  // id is the physical record id, which starts at 0, not the value of the ID field. Only the
  // position is set and the cursor's buffer is not filled. A refusal raised by DeleteRecord passes
  // through to the caller.
  void Delete(TVDBLocalCursor& c, int32_t id) {
    c.CurrentRecordID = {id, 0};
    c.FirstPosition = c.LastPosition = false;
    ASSERT_TRUE(c.GetTableData()->DeleteRecord(&c));
  }

  // Declared before cursors, so that members destroyed in reverse order also let the cursors go
  // before their sessions.
  std::vector<std::unique_ptr<TVDBLocalSession>> sessions;
  std::vector<std::unique_ptr<TVDBLocalCursor>> cursors;
  int32_t valuesBefore = 0;
};

TEST_F(MemoryEngine, StartUpMakesBothDatabasesOnceAndSessionIdsFollowTheirRules) {
  TVDBMemoryDatabaseData* memory = MemoryDatabase();
  ASSERT_NE(memory, nullptr);
  ASSERT_NE(TemporaryDatabase(), nullptr);
  // SetUp has already started the engine; a second start must keep the same database object.
  StartEngine();
  EXPECT_EQ(MemoryDatabase(), memory);
  // The name is found in lower case although the sessions connect with it in capitals.
  EXPECT_EQ(FindDatabaseData(true, false, "memory", u""), memory);
  EXPECT_EQ(FindDatabaseData(false, true, "Temp", u""), TemporaryDatabase());
  EXPECT_TRUE(static_cast<bool>(IndexObjectFactory));
  EXPECT_NE(memory->GetStoredFunctionsManager(), nullptr);

  EXPECT_EQ(Connect().GetSessionID(), 0);
  TVDBLocalSession& second = Connect();
  EXPECT_EQ(second.GetSessionID(), 1);
  // Frees id 1, yet the next connection gets 2.
  second.SetConnected(false);
  EXPECT_EQ(Connect().GetSessionID(), 2);  // never reused

  TVDBLocalSession temp;
  temp.SetTemporary(true);
  temp.SetDatabaseName("TEMP");
  temp.SetConnected(true);
  TVDBLocalSession temp2;
  temp2.SetTemporary(true);
  temp2.SetDatabaseName("TEMP");
  temp2.SetConnected(true);
  // Temporary sessions both report 0, while each memory connection above took a new number.
  EXPECT_EQ(temp.GetSessionID(), 0);
  EXPECT_EQ(temp2.GetSessionID(), 0);
}

TEST_F(MemoryEngine, DatabaseStreamRoundTripsTablesIndexesAndStoredFunctions) {
  for (auto algorithm : {TVDBCompressionAlgorithm::acaNone, TVDBCompressionAlgorithm::acaZLIB,
                         TVDBCompressionAlgorithm::acaBZIP, TVDBCompressionAlgorithm::acaPPM}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    Restart();
    TVDBLocalSession& s = Connect();
    TVDBLocalCursor& a = CreateTable(s, u"ALPHA");
    // IDs fall from 1000 to 961 while record ids rise from 0 to 39, so key order is the reverse of
    // physical order. Names repeat every seven records. Every fourth record has no BLOB; the
    // others grow with i, from 47 bytes at i = 1 to 693 at i = 39, which passes the block size of
    // 64.
    for (int i = 0; i < 40; ++i)
      ASSERT_TRUE(Insert(a, 1000 - i, u"name " + platform::Utf8ToUtf16(std::to_string(i % 7)),
                         i % 4 == 0 ? "" : std::string(30 + 17 * i, static_cast<char>('a' + i % 26))));
    // Removes the first record, one in between and the last one, so the saved table has gaps and
    // ends at record id 38.
    for (int32_t id : {0, 3, 39}) Delete(a, id);
    TVDBLocalCursor& b = CreateTable(s, u"BETA");
    ASSERT_TRUE(Insert(b, 1, u"only", "blob"));
    CreateTable(s, u"GAMMA");
    TVDBViewDef view;
    MemoryDatabase()->CreateView(&s, u"V_ALPHA", &view);
    s.CreateStoredFunction(u"CREATE FUNCTION plusone(a : INTEGER) : INTEGER; BEGIN RESULT := a + 1; END;");
    s.CreateStoredFunction(u"CREATE PROCEDURE nothing; BEGIN END;");
    // Created in lower case, looked up here in capitals and again in lower case after the load:
    // the lookup ignores case.
    const String plusone = s.FindStoredFunction(u"PLUSONE");
    ASSERT_FALSE(plusone.empty());
    // These are copies, so they outlive the Restart below that destroys both cursors.
    const auto alphaRows = Rows(a), betaRows = Rows(b);

    TVDBMemoryStream stream;
    s.SaveDatabaseToStream(stream, algorithm, 0, 4096);
    // Saving leaves the position at the end, so the stream has to be rewound before it is loaded.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    // The count is that of the table streams that follow: the view has none.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(stream.GetBuffer())[0], 3);

    // A fresh engine: the stream alone brings the tables and functions back.
    Restart();
    TVDBLocalSession& loader = Connect();
    stream.SetPosition(0);
    loader.LoadDatabaseFromStream(stream);
    // Loading must consume the stream to its last byte, functions included.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    TVDBWideStringList names;
    loader.GetTablesList(names);
    ASSERT_EQ(names.GetCount(), 3);
    EXPECT_EQ(loader.FindStoredFunction(u"plusone"), plusone);
    EXPECT_NE(loader.GetStoredFunctionByName(u"nothing"), nullptr);

    TVDBLocalCursor& a2 = Cursor(loader, u"ALPHA");
    a2.OpenTable();
    EXPECT_EQ(Rows(a2), alphaRows);
    ExpectIndexesWhole(a2);
    // The loaded table keeps working: ids go on after the last one, the indexes take new keys.
    ASSERT_TRUE(Insert(a2, 5, u"after load", "x"));
    // Record 39 was deleted before the save, so the last loaded id is 38 and the insert gets 39.
    // The gaps at 0 and 3 are not filled.
    EXPECT_EQ(a2.CurrentRecordID.PageNo, 39);
    ExpectIndexesWhole(a2);
    TVDBLocalCursor& b2 = Cursor(loader, u"BETA");
    b2.OpenTable();
    EXPECT_EQ(Rows(b2), betaRows);
  }
}

TEST_F(MemoryEngine, DamagedDatabaseStreamsAreRefused) {
  TVDBLocalSession& s = Connect();
  TVDBLocalCursor& a = CreateTable(s, u"ALPHA");
  ASSERT_TRUE(Insert(a, 1, u"one", "blob"));
  s.CreateStoredFunction(u"CREATE PROCEDURE nothing; BEGIN END;");
  TVDBMemoryStream good;
  s.SaveDatabaseToStream(good, TVDBCompressionAlgorithm::acaNone, 0, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(good.GetBuffer());
  // The damaged variants are cut and patched from this copy. The first Restart below destroys s
  // and a, and only the bytes are needed after that.
  const std::vector<uint8_t> original(bytes, bytes + good.GetSize());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  std::vector<uint8_t> hugeCount = original;
  // The count is stored in four bytes, lowest first, so this makes it 0x7FFFFFFF, the largest
  // positive 32-bit value.
  hugeCount[0] = 0xFF, hugeCount[1] = 0xFF, hugeCount[2] = 0xFF, hugeCount[3] = 0x7F;
  std::vector<uint8_t> twoTables = original;
  // Announces two tables where one table stream follows.
  twoTables[0] = 2;
  const std::vector<Case> cases = {
      {"short count", std::vector<uint8_t>(original.begin(), original.begin() + 2), 11760},
      {"count beyond the stream", hugeCount, 11760},
      {"count above the streams present", twoTables, -1},
      {"cut inside the functions", std::vector<uint8_t>(original.begin(), original.end() - 3), -1},
  };
  for (const Case& c : cases) {
    Restart();
    TVDBLocalSession& loader = Connect();
    TVDBMemoryStream stream;
    WriteBufferToStream(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), stream, 1);
    stream.SetPosition(0);
    const int32_t code = NativeErrorOf([&] { loader.LoadDatabaseFromStream(stream); });
    // A positive code must match exactly; -1 means that any error will do.
    if (c.code > 0)
      EXPECT_EQ(code, c.code) << c.what;
    else
      EXPECT_NE(code, 0) << c.what;
  }
}

TEST_F(MemoryEngine, OpeningTakesISOrXAndDeletingNeedsX) {
  FastTicks ticks(50);  // refused lock waits run out at once
  TVDBLocalSession& s1 = Connect();
  TVDBLocalSession& s2 = Connect();
  TVDBLocalCursor& shared = CreateTable(s1, u"T");
  TVDBLocalCursor& exclusive = Cursor(s2, u"T", true);
  // The open cursor of s1 holds an IS lock, which conflicts with the X lock an exclusive open asks
  // for.
  EXPECT_EQ(NativeErrorOf([&] { exclusive.OpenTable(); }), 11912);
  EXPECT_FALSE(exclusive.GetIsOpen());
  EXPECT_EQ(NativeErrorOf([&] { shared.GetTableData()->DeleteTable(&s2, false, false); }), 11893);
  // Deleting without a session is refused with a code of its own.
  EXPECT_EQ(NativeErrorOf([&] { shared.GetTableData()->DeleteTable(nullptr, false, false); }), 11885);
  ASSERT_TRUE(Insert(shared, 1, u"kept", "value"));

  shared.CloseTable();
  exclusive.OpenTable();
  TVDBLocalCursor& late = Cursor(s1, u"T");
  // The opposite conflict: X is held and IS is refused, with 11913 instead of 11912.
  EXPECT_EQ(NativeErrorOf([&] { late.OpenTable(); }), 11913);
  EXPECT_FALSE(late.GetIsOpen());
  exclusive.CloseTable();
  late.OpenTable();
  EXPECT_EQ(Rows(late).size(), 1u);
  late.CloseTable();

  // With no cursor on it, the table's records, values and index entries go.
  TVDBLocalCursor& owner = Cursor(s2, u"T");
  owner.OpenTable();
  auto& table = Table(owner);
  // The cursor that blocks the deletion here belongs to the same session that asks for it.
  EXPECT_EQ(NativeErrorOf([&] { table.DeleteTable(&s2, false, false); }), 20017);
  owner.CloseTable();
  table.DeleteTable(&s2, false, false);
  // DeleteTable empties the table but leaves the object in place, so the reference is still
  // usable.
  EXPECT_EQ(table.MemoryRecords()->GetRecordCount(), 0);
  EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore);
}

// A local cursor with DoNotUnlockTable leaves its table lock (X or IS) held when it closes, on a
// memory table and on a disk table: another session cannot open the table exclusively (11912,
// 10799) until the lock is released.
TEST_F(MemoryEngine, DoNotUnlockTableKeepsTheTableLockAfterClosing) {
  FastTicks ticks(50);  // refused lock waits run out at once
  TVDBLocalSession& m1 = Connect();
  TVDBLocalSession& m2 = Connect();
  // Closed at once, so that no lock is held when the first combination starts.
  CreateTable(m1, u"T").CloseTable();
  const std::string path = NewDiskTestDatabase("do_not_unlock");
  {
    TVDBDiskDatabaseData disk;
    TVDBDiskTestSession d1(&disk, path), d2(&disk, path);
    d1.Connect();
    d2.Connect();
    CreateDiskTestTable(disk, d1, u"T");
    struct Case {
      const char* engine;
      TVDBBaseSession* first;
      TVDBBaseSession* second;
      TVDBDatabaseData* database;
      int32_t refused;
    };
    const Case cases[] = {{"memory", &m1, &m2, nullptr, 11912}, {"disk", &d1, &d2, &disk, 10799}};
    for (const Case& k : cases) {
      for (const bool exclusive : {false, true}) {
        for (const bool keep : {false, true}) {
          // The number shows both flags: 11 is an exclusive cursor that keeps its lock, 1 a shared
          // one that keeps it.
          SCOPED_TRACE(std::string(k.engine) + " " + std::to_string(exclusive * 10 + keep));
          TVDBLocalCursor c(k.first, u"T", k.database);
          c.SetExclusive(exclusive);
          c.SetDoNotUnlockTable(keep);
          c.OpenTable();
          // Fetched while the cursor is open, because the lock is released through the table after
          // the close. It is used only when keep is true.
          auto& table = static_cast<TVDBAdvancedTableData&>(*c.GetTableData());
          c.CloseTable();
          TVDBLocalCursor other(k.second, u"T", k.database);
          other.SetExclusive(true);
          EXPECT_EQ(NativeErrorOf([&] { other.OpenTable(); }), keep ? k.refused : 0);
          if (!keep) {
            other.CloseTable();
            continue;
          }
          // The session still holds the lock; released, the table opens exclusively.
          if (exclusive)
            table.TryToUnlockTableX(k.first->GetSessionID());
          else
            table.TryToUnlockTableIS(k.first->GetSessionID());
          // The same cursor object whose open was refused can try again.
          other.OpenTable();
          EXPECT_TRUE(other.GetIsOpen());
          other.CloseTable();
        }
      }
    }
    d2.Disconnect();
    d1.Disconnect();
  }
  std::remove(path.c_str());
  DoneEngineMemoryManager();  // the disk database's
}

TEST_F(MemoryEngine, RolledBackSplitsLeaveTheIndexesWhole) {
  TVDBLocalSession& s = Connect();
  TVDBLocalCursor& c = CreateTable(s, u"T");
  const String padding(30, u'x');
  // 7919 shares no factor with 1000, so the numbers stay distinct for i below 1000 and arrive out
  // of order: 0, 919, 838, 757. The padding makes the keys long, so fewer fit on a page; at most
  // 33 characters still fit the field's 40.
  auto name = [&](int i) { return platform::Utf8ToUtf16(std::to_string(i * 7919 % 1000)) + padding; };
  s.StartTransaction();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(Insert(c, i, name(i), i % 50 == 0 ? "blob" : ""));
  auto* store = static_cast<TVDBMemoryPageManager*>(c.GetTableData()->GetPageManager());
  const int32_t pagesAfterSplits = store->GetAllocatedPageCount();
  EXPECT_GT(pagesAfterSplits, 6);  // both indexes split more than once
  s.Rollback();
  // The records and index pages changed in place; the pages the splits took stay the index's.
  EXPECT_EQ(Table(c).MemoryRecords()->GetRecordCount(), 300);
  EXPECT_EQ(store->GetAllocatedPageCount(), pagesAfterSplits);
  ExpectIndexesWhole(c);
  for (int i = 300; i < 600; ++i) ASSERT_TRUE(Insert(c, i, name(i), ""));
  ExpectIndexesWhole(c);
  // A refused insert outside a transaction (a taken key) leaves them whole as well.
  EXPECT_NE(NativeErrorOf([&] { Insert(c, 7, u"again", ""); }), 0);
  ExpectIndexesWhole(c);
  s.StartTransaction();
  // Deletes 100 records by physical id, the even ones from 0 to 198.
  for (int32_t id = 0; id < 200; id += 2) Delete(c, id);
  s.Rollback();
  for (int i = 600; i < 700; ++i) ASSERT_TRUE(Insert(c, i, name(i), ""));
  // 600 records less 100 deleted plus 100 new ones: the rollback did not bring the deleted records
  // back.
  EXPECT_EQ(Table(c).MemoryRecords()->GetRecordCount(), 600);
  ExpectIndexesWhole(c);
}

TEST_F(MemoryEngine, DestroyingATableClosesItsCursorsAndReleasesItsValues) {
  TVDBLocalSession& s1 = Connect();
  TVDBLocalSession& s2 = Connect();
  TVDBLocalCursor& c = CreateTable(s1, u"T");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Insert(c, i, u"n", std::string(200, 'v')));
  TVDBLocalCursor& other = Cursor(s2, u"T");
  other.OpenTable();
  EXPECT_GT(TVDBBLOBValueTable::Count(), valuesBefore);
  // Destroys the table under two open cursors of different sessions. The cursor objects belong to
  // the fixture and can still be asked whether they are open.
  delete c.GetTableData();
  EXPECT_FALSE(c.GetIsOpen());
  EXPECT_FALSE(other.GetIsOpen());
  EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore);
  EXPECT_FALSE(s1.TableExists(u"T"));
}

TEST_F(MemoryEngine, RenameAndEmptyRefusals) {
  TVDBLocalSession& s = Connect();
  TVDBLocalCursor& a = CreateTable(s, u"A");
  CreateTable(s, u"B");
  TVDBViewDef view;
  MemoryDatabase()->CreateView(&s, u"V", &view);
  // Names are compared without regard to case, so b collides with B. A view's name is taken as
  // well.
  EXPECT_EQ(NativeErrorOf([&] { a.RenameTable(u"b"); }), 11491);
  EXPECT_EQ(NativeErrorOf([&] { a.RenameTable(u"V"); }), 11491);
  a.OpenTable();  // a structural change closes the cursor
  EXPECT_EQ(a.GetTableData()->GetTableName(), u"A");

  for (int i = 0; i < 300; ++i) ASSERT_TRUE(Insert(a, i, u"row", i % 3 == 0 ? "blob" : ""));
  // Puts a foreign-key action straight into the definitions, as if another table referenced this
  // one. Even with cascade, emptying the table is refused.
  TVDBConstraintDefForeignKeyAction* action =
      Table(a).GetConstraintManager()->GetConstraintDefs().AddFKAction();
  action->DeleteAction = cfkaCascade;
  EXPECT_EQ(NativeErrorOf([&] { a.EmptyTable(); }), 11494);
  a.OpenTable();
  EXPECT_EQ(Table(a).MemoryRecords()->GetRecordCount(), 300);
  ExpectIndexesWhole(a);
  TVDBMemoryTableData& table = Table(a);
  // Called on the table object, so nothing closes the cursor beforehand. The same call goes
  // through once a is closed.
  EXPECT_EQ(NativeErrorOf([&] { table.EmptyTable(&a, true); }), 10072);  // a cursor is open
  a.CloseTable();
  table.EmptyTable(&a, true);
  EXPECT_EQ(table.MemoryRecords()->GetRecordCount(), 0);
  EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore);
  TVDBConstraintDefs& constraints = table.GetConstraintManager()->GetConstraintDefs();
  // The action was the last definition added, so it has the highest index.
  constraints.Delete(constraints.GetCount() - 1);  // the action stood for a table that does not exist
  table.RenameTable(&a, u"C");
  EXPECT_EQ(table.GetTableName(), u"C");
  EXPECT_NE(NativeErrorOf([&] { Cursor(s, u"A").OpenTable(); }), 0);
  EXPECT_FALSE(s.TableExists(u"A"));  // the failed open leaves no table object behind
  TVDBLocalCursor& renamed = Cursor(s, u"c");
  renamed.OpenTable();
  // Renaming keeps the table object, and the lower-case name finds it.
  EXPECT_EQ(renamed.GetTableData(), &table);
  ExpectIndexesWhole(renamed);
  ASSERT_TRUE(Insert(renamed, 1, u"fresh", ""));
  ExpectIndexesWhole(renamed);
}

TEST_F(MemoryEngine, TemporaryTablesKeepBTreeIndexesThroughTheirStream) {
  // This session is a local and ends before TearDown runs, so the test itself has to clear the
  // fixture's cursors that point to it.
  TVDBLocalSession temp;
  temp.SetTemporary(true);
  temp.SetDatabaseName("TEMP");
  temp.SetConnected(true);
  {
    TVDBLocalCursor& c = CreateTable(temp, u"");
    EXPECT_EQ(c.GetTableData()->GetTableName().rfind(u"TEMPORARY_TABLE_", 0), 0u);
    EXPECT_TRUE(c.IsTemporaryTable());
    // 37 shares no factor with 1200, so all 1200 names differ and arrive out of order, while the
    // IDs fall from 5000 to 3801. Every hundredth record carries a BLOB of 90 equal letters, from
    // a to l.
    for (int i = 0; i < 1200; ++i)  // two record blocks, several index pages
      ASSERT_TRUE(Insert(c, 5000 - i, platform::Utf8ToUtf16(std::to_string(i * 37 % 1200)),
                         i % 100 == 0 ? std::string(90, static_cast<char>('a' + i / 100)) : ""));
    ExpectIndexesWhole(c);
    const auto rows = Rows(c);
    EXPECT_EQ(rows.size(), 1200u);

    TVDBMemoryStream stream;
    c.SaveTableToStream(stream, TVDBCompressionAlgorithm::acaNone, 0, 0, true, true);
    stream.SetPosition(0);
    TVDBLocalCursor& loaded = Cursor(temp, u"");
    loaded.LoadTableFromStream(stream);
    // Loading through a second unnamed cursor makes a table of its own and does not touch the
    // first.
    EXPECT_NE(loaded.GetTableData(), c.GetTableData());
    loaded.OpenTable();
    EXPECT_EQ(Rows(loaded), rows);
    ExpectIndexesWhole(loaded);
    ASSERT_TRUE(Insert(loaded, 1, u"one more", ""));
    ExpectIndexesWhole(loaded);
    EXPECT_EQ(TemporaryDatabase()->GetTableDataCount(), 2);

    // An emptied table has empty indexes that take new keys. (The cursor's EmptyTable closes the
    // cursor first, and a temporary table goes with its last cursor: the table object empties it.)
    loaded.GetTableData()->EmptyTable(&loaded, false);
    EXPECT_EQ(loaded.GetTableData()->InternalGetRecordCount(), 0);
    ASSERT_TRUE(Insert(loaded, 2, u"after empty", "blob"));
    ExpectIndexesWhole(loaded);
  }
  // Their last cursors closing deletes both tables.
  cursors.clear();
  EXPECT_EQ(TemporaryDatabase()->GetTableDataCount(), 0);
  EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore);
}

TEST_F(MemoryEngine, ADeleteRefusedByAForeignKeyLeavesTheRecordWhole) {
  TVDBLocalSession& s = Connect();
  TVDBLocalCursor& parent = CreateTable(s, u"PARENT");
  // IDs 1 to 3 get the record ids 0 to 2, so the physical ids used below are one less than the ID.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(Insert(parent, i, u"p" + platform::Utf8ToUtf16(std::to_string(i)), std::string(150, static_cast<char>('0' + i))));
  TVDBFieldDefs fields;
  AddTestField(fields, u"ID", aftInteger);
  AddTestField(fields, u"PID", aftInteger);
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"PK_CHILD", {u"ID"}, true, true);
  TVDBLocalCursor& child = Cursor(s, u"CHILD");
  child.CreateTable(&fields, &indexes, nullptr);
  child.OpenTable();
  TVDBConstraintDefForeignKey fk;
  fk.SetName(u"FK_PARENT");
  fk.ReferencedTableName = u"PARENT";
  fk.Columns.push_back({u"PID", 0});
  fk.DeleteAction = cfkaDefault;  // refuses to delete a referenced key
  fk.UpdateAction = cfkaDefault;
  child.GetTableData()->AddForeignKey(&child, &fk);
  child.NewRecord();
  TVDBVariant v(bftSignedInt64);
  v.SetAsInt64(10);
  child.SetFieldValue(v, 0, true);
  // Child 10 refers to the parent with ID 2.
  v.SetAsInt64(2);
  child.SetFieldValue(v, 1, true);
  ASSERT_TRUE(child.Post());

  const auto before = Rows(parent);
  const int32_t valuesWithParent = TVDBBLOBValueTable::Count();
  // Parent 2 is referenced: the delete is refused with nothing changed, in and out of a transaction.
  for (bool inTransaction : {false, true}) {
    if (inTransaction) s.StartTransaction();
    parent.NewRecord();  // the cursor's own buffer does not hold the record
    // Record id 1 is the parent with ID 2. The refusal is raised inside Delete before its
    // assertion is evaluated, so the helper reports no failure of its own.
    EXPECT_NE(NativeErrorOf([&] { Delete(parent, 1); }), 0);
    if (inTransaction) s.Rollback();
    EXPECT_EQ(Rows(parent), before);
    EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesWithParent);
    ExpectIndexesWhole(parent);
  }
  // An unreferenced parent goes with its value and index entries.
  Delete(parent, 2);
  EXPECT_EQ(Rows(parent).size(), 2u);
  // The 150-byte value of the parent with ID 3 must be released along with its record.
  EXPECT_LT(TVDBBLOBValueTable::Count(), valuesWithParent);
  ExpectIndexesWhole(parent);
}

}  // namespace
}  // namespace vdb
