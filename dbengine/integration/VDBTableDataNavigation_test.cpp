// Navigation and visible records of the transactional table over the in-memory test storage with
// B-tree indexes: walks, counts and record numbers of filtered and ranged cursors against SQLite's
// SELECT over the same rows, the bitmap's upkeep after inserts, updates and deletes, bulk deletes
// and updates of the records a cursor sees, the view check option and the table locks around them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "dbengine/table/finding/VDBRecordBitmap.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Bytes.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// Field numbers follow the order in which the NavTable constructor adds ID, K and V. SetInt, Field
// and the filter callback index records by them, so reordering the fields there means changing
// these too.
constexpr int32_t kID = 0, kK = 1, kV = 2;

// A transactional table over the test record manager, its indexes B-trees in the table cache.
class NavTable : public TVDBAdvancedTableData {
 public:
  // Builds the whole table in code, one manager after another. The index manager must exist before
  // CreateAllIndexes is called on it. The CreateRecordManager call reaches the override below
  // because this is NavTable's own constructor, so the records land in the test record manager.
  NavTable(TVDBDatabaseData* db, bool withIndex) : TVDBAdvancedTableData(db) {
    SetTableName(u"T");
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"K", aftInteger);
    AddTestField(fields, u"V", aftInteger);
    TVDBIndexDefs indexes;
    // ID follows K in the key to break ties: rows with equal K come in ID order, which is what
    // lets the tests compare an index walk with SQLite's ORDER BY k, id.
    if (withIndex) AddTestIndex(indexes, u"IDX", {u"K", u"ID"}, false);
    CreateSequenceManager();
    CreateFieldManager(fields);
    CreateIndexManager(indexes);
    TVDBConstraintDefs noConstraints;
    CreateConstraintManager(noConstraints);
    CreateRecordManager();
    GetIndexManager()->CreateAllIndexes(1);
    ApplyChanges(GetTableState().TableState, dbstNone, 0);
    SetTestLockManager(*this, 20);
  }
  // Replaces the table's record store with the test one, whose slots Records() exposes, and gives
  // it the table's own record size.
  void CreateRecordManager() override {
    FRecordManager = std::make_unique<TVDBTestRecordManager>();
    FRecordManager->SetRecordBufferSize(GetMemoryRecordSize());
  }
  // The slot number, kept in PageNo, serves directly as the bitmap's number. This and
  // GetRecordIDByBitmapRecNo must stay inverses: slot 7 is {7, 0}, becomes 7 and turns back into
  // {7, 0}.
  int64_t GetBitmapRecNoByRecordID(const TVDBRecordID& id) override { return id.PageNo; }
  TVDBRecordID GetRecordIDByBitmapRecNo(int64_t recNo) override { return {static_cast<int32_t>(recNo), 0}; }
  // Physical order is slot order. The second part of the id takes no part, as the ids made in this
  // class have it at 0.
  int32_t CompareRecordID(const TVDBRecordID& a, const TVDBRecordID& b) override {
    return a.PageNo != b.PageNo ? (a.PageNo < b.PageNo ? -1 : 1) : 0;
  }
  void EmptyAllIndexes(int32_t sessionID) override { FIndexManager->EmptyAllIndexes(sessionID); }
  // Physical record numbers count the live slots.
  void InternalSetRecNo(TVDBCursor* cursor, int64_t recNo) override {
    // n rises on live slots alone, since ++n is evaluated after the null check. With slots 0 and 2
    // live and slot 1 deleted, recNo 2 gives slot 2. A recNo of 0 or above the live count matches
    // nothing and leaves the cursor where it was.
    int64_t n = 0;
    for (int32_t slot = 0; slot < Records().SlotCount(); ++slot)
      if (Records().Record(slot) != nullptr && ++n == recNo) cursor->CurrentRecordID = {slot, 0};
  }
  int64_t InternalGetRecNo(TVDBCursor* cursor) override {
    // The inverse count: live slots up to and including the cursor's own. With slots 0 and 2 live,
    // a cursor on slot 2 gets 2. The second loop condition keeps an id beyond the last slot from
    // reading outside the store.
    int64_t n = 0;
    for (int32_t slot = 0; slot <= cursor->CurrentRecordID.PageNo && slot < Records().SlotCount(); ++slot)
      if (Records().Record(slot) != nullptr) ++n;
    return n;
  }
  // The cast holds because CreateRecordManager above installs a TVDBTestRecordManager; a different
  // manager there would make it invalid.
  TVDBTestRecordManager& Records() const { return *static_cast<TVDBTestRecordManager*>(GetRecordManager()); }
};

struct Row {
  int id, k, v;
};

// SQLite in memory with the same rows.
class Peer {
 public:
  // A ":memory:" database is private to its connection, so each Peer starts empty. SQLite ignores
  // the case of column names, which lets the tests pass the same filter text, with its K and V, to
  // both engines.
  Peer() { sqlite3_open(":memory:", &FDb); Exec("CREATE TABLE t(id INTEGER, k INTEGER, v INTEGER)"); }
  ~Peer() { sqlite3_close(FDb); }
  // A failing statement marks the test as failed but lets it run on. The message is allocated by
  // SQLite and has to go back through sqlite3_free.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "");
      sqlite3_free(error);
    }
  }
  // Returns the first column of each row in the order the query yields them. A statement that does
  // not compile records a failure and gives an empty list; sqlite3_prepare_v2 leaves st null then,
  // so there is nothing to finalize.
  std::vector<int> Ids(const std::string& sql) {
    std::vector<int> ids;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql;
      return ids;
    }
    while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int(st, 0));
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so the
    // statement has to end here.
    sqlite3_finalize(st);
    return ids;
  }

 private:
  sqlite3* FDb = nullptr;
};


// One table with its store, sessions and cursors; members go in reverse order of declaration.
class NavFixture : public ::testing::Test {
 protected:
  // Declared first so that it is constructed before and destroyed after the other members: the
  // engine's memory manager is up, and the B-tree factory installed, for the whole life of the
  // store, the table and the cursors.
  struct MemoryManager {
    MemoryManager() {
      InitEngineMemoryManager();
      InstallBTreeIndexFactory();
    }
    ~MemoryManager() { DoneEngineMemoryManager(); }
  } memory;
  TVDBMemoryPageManager store;
  TVDBDatabaseData db;
  TVDBTestPlainSession s1{1}, s2{2};
  std::unique_ptr<NavTable> table;
  // Cursors get plain pointers to these bitmaps and to the expressions below. Declared after the
  // table and before the cursors, both outlive the cursors that use them and go before the table.
  std::vector<std::unique_ptr<TVDBRecordBitmap>> bitmaps;
  std::vector<std::unique_ptr<TVDBExpression>> expressions;
  // Plain buffers handed out by cursors. No destructor frees them; TearDown gives them back.
  std::vector<void*> keyBuffers;
  std::vector<std::unique_ptr<TVDBTestCursor>> cursors;
  Peer peer;
  std::vector<Row> rows;

  // The database gets its page manager before the table is built on it, because the NavTable
  // constructor already creates the indexes.
  void MakeTable(bool withIndex = true) {
    db.SetPageManager(&store);
    table = std::make_unique<NavTable>(&db, withIndex);
  }
  void TearDown() override {
    // Key buffers go back through a cursor, so this has to come before the cursors are cleared.
    // The first cursor frees them whichever cursor allocated them. Without key buffers the loop
    // does not run, and a test without cursors is fine.
    for (void*& b : keyBuffers) cursors.front()->FreeRecordBuffer(b);
    cursors.clear();
  }
  // An open cursor of session 1 on the index (or in physical order) with a bitmap of its own.
  TVDBTestCursor* Open(bool indexed, bool withBitmap = true, TVDBBaseSession* session = nullptr) {
    cursors.push_back(std::make_unique<TVDBTestCursor>(table.get(), session ? session : &s1));
    TVDBTestCursor* c = cursors.back().get();
    c->Open();
    // The cursor is tied to the index by object id, not by position. Definition 0 is the one index
    // NavTable creates, so an indexed cursor needs a table made with withIndex.
    if (indexed) c->SetIndexID(table->GetIndexManager()->GetIndexDefs().GetIndexDef(0)->GetObjectID());
    if (withBitmap) {
      bitmaps.push_back(std::make_unique<TVDBRecordBitmap>(table.get()));
      c->SetRecordBitmap(bitmaps.back().get());
    }
    c->NewRecord();
    // Leaves the cursor before the first record, so that the first grmNext reads the first visible
    // one. The tests that read right after Open or Filter rely on this.
    c->InternalFirst();
    return c;
  }
  // Sets or, with an empty text, removes the cursor's filter. The fixture keeps the parsed
  // expression because the cursor holds just a pointer to it.
  void Filter(TVDBTestCursor* c, const std::string& text) {
    if (text.empty()) {
      c->SetFilterExpression(nullptr);
    } else {
      expressions.push_back(std::make_unique<TVDBExpression>(&s1, nullptr));
      expressions.back()->ParseForFilter(c, platform::Utf8ToUtf16(text), false, false);
      c->SetFilterExpression(expressions.back().get());
    }
    // What the bitmap holds was chosen under the former filter. Switching it off makes the next
    // use fill it again under the new one.
    if (c->GetRecordBitmap()) c->GetRecordBitmap()->SetActive(false);
    c->InternalFirst();
  }
  // Makes a range bound: an initialised record with K alone set. It suits ranges that compare one
  // key field; ID is not given a value here. The returned pointer stays valid when keyBuffers
  // grows, since the vector moves the pointers and not the buffers.
  void* KeyBuffer(TVDBTestCursor* c, int k) {
    keyBuffers.push_back(c->AllocateRecordBuffer());
    c->InternalInitRecord(keyBuffers.back(), false);
    TVDBVariant v(bftSignedInt64);
    v.SetAsInt64(k);
    c->SetFieldValue(v, kK, true, keyBuffers.back());
    return keyBuffers.back();
  }
  // Inserts through the cursor and repeats the row in SQLite when the table accepted it, so the
  // two stay equal. An insert that throws reaches neither rows nor the peer.
  bool Insert(TVDBTestCursor* c, int id, int k, int v) {
    c->NewRecord();
    c->SetInt(kID, id);
    c->SetInt(kK, k);
    c->SetInt(kV, v);
    TVDBCursor* cursor = c;
    const bool ok = table->InsertRecord(cursor);
    if (ok) {
      rows.push_back({id, k, v});
      peer.Exec("INSERT INTO t VALUES(" + std::to_string(id) + "," + std::to_string(k) + "," + std::to_string(v) + ")");
    }
    return ok;
  }
  // Adds ids 0 to count - 1 in order, with K from 0 to 39 and V from 0 to 9. Tests build on these
  // limits: a key of 50 sorts after every filled one, and V = 50 or V > 100 matches no filled row.
  // More than 40 rows must repeat some K, which exercises the ID tie-break.
  void Fill(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    TVDBTestCursor* c = Open(false, false);
    for (int i = 0; i < count; ++i) Insert(c, i, static_cast<int>(rng() % 40), static_cast<int>(rng() % 10));
  }
  // Reads a 32-bit little-endian integer straight from the cursor's record buffer at the field's
  // offset. It tells nothing about whether the buffer is current, so a successful read has to come
  // first.
  static int Field(const TVDBCursor* c, int32_t fieldNo) {
    const auto* record = static_cast<const uint8_t*>(c->GetCurrentRecordBuffer());
    return static_cast<int32_t>(platform::GetLE32(record + c->GetFieldDefs()->GetDef(fieldNo)->GetMemoryOffset()));
  }
  // The ids a cursor walks from its start (forward) or its end (back), in walking order.
  static std::vector<int> Walk(TVDBTestCursor* c, bool forward) {
    std::vector<int> ids;
    // The start position lies before the first record and the end position behind the last, so the
    // first step in either direction lands on a record. The loop stops at the first result other
    // than grrOK, and the cursor is then past the end it walked towards.
    if (forward) c->InternalFirst(); else c->InternalLast();
    while (c->Table()->GetRecordBuffer(c, forward ? grmNext : grmPrior) == grrOK) ids.push_back(Field(c, kID));
    return ids;
  }
  // The ids of a bitmap in its order.
  std::vector<int> BitmapIds(TVDBRecordBitmap* b) {
    std::vector<int> ids;
    // Bitmap record numbers start at 1. Each one is turned into a slot and read from the store
    // directly, so no cursor moves while the list is checked. The first cursor merely lends its
    // field layout.
    for (int64_t i = 1; i <= b->GetRecordCount(); ++i) {
      const uint8_t* record = table->Records().Record(b->GetRecordIDByRecNo(i).PageNo);
      ids.push_back(static_cast<int32_t>(platform::GetLE32(record + cursors.front()->GetFieldDefs()->GetDef(kID)->GetMemoryOffset())));
    }
    return ids;
  }
  // Positions the cursor on the record with that id by walking.
  static void Seek(TVDBTestCursor* c, int id) {
    // The walk sees what the cursor sees, so an id hidden by its filter or range counts as missing
    // and fails the test. On success the record is both current and in the buffer.
    c->InternalFirst();
    while (c->Table()->GetRecordBuffer(c, grmNext) == grrOK)
      if (Field(c, kID) == id) return;
    ADD_FAILURE() << "no record " << id;
  }
  void Update(TVDBTestCursor* c, int k, int v) {
    // Edits a copy of the current record: the copy becomes the cursor's edit buffer, EditRecord
    // opens the edit, the new K and V go in, and UpdateRecord stores them. The cursor must stand
    // on a record that has been read.
    void* edit = c->AllocateRecordBuffer();
    std::memcpy(edit, c->GetCurrentRecordBuffer(), static_cast<size_t>(c->GetRecordBufferSize()));
    c->SetEditRecordBuffer(edit);
    table->EditRecord(c);
    // The id is taken before the update, because a record that leaves the view makes the cursor
    // move on. Read afterwards, it could name a different row in the peer's UPDATE.
    const int id = Field(c, kID);
    c->SetInt(kK, k);
    c->SetInt(kV, v);
    bool ok = false;
    try {
      ok = table->UpdateRecord(c);
    } catch (...) {
      // The cursor lets go of the edit buffer before it is freed, so it is not left pointing at
      // released memory. The exception goes on to the test, which checks its code, and the peer
      // stays unchanged.
      c->SetEditRecordBuffer(nullptr);
      c->FreeRecordBuffer(edit);
      throw;
    }
    c->SetEditRecordBuffer(nullptr);
    c->FreeRecordBuffer(edit);
    if (ok) peer.Exec("UPDATE t SET k=" + std::to_string(k) + ", v=" + std::to_string(v) + " WHERE id=" + std::to_string(id));
  }
};

template <typename T>
std::vector<T> Reversed(std::vector<T> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

TEST_F(NavFixture, EmptyTableGivesEofEverywhereAndNoRecordNumbers) {
  MakeTable();
  for (bool indexed : {false, true}) {
    TVDBTestCursor* c = Open(indexed);
    // The indexed cursor gets a filter and the physical one none, so both the restricted and the
    // unrestricted path meet an empty table.
    Filter(c, indexed ? "V > 2" : "");
    for (TVDBGetRecordMode mode : {grmCurrent, grmNext, grmPrior}) EXPECT_EQ(table->GetRecordBuffer(c, mode), grrEOF);
    EXPECT_EQ(table->GetRecordCount(c, false), 0);
    EXPECT_EQ(table->GetRecNo(c), -1);
    // A marker position that no record has. SetRecNo finds nothing to go to and must leave both
    // the id and the FirstPosition flag as they are.
    c->CurrentRecordID = {7, 0};
    c->FirstPosition = false;
    table->SetRecNo(c, 3);
    EXPECT_EQ(c->CurrentRecordID.PageNo, 7);
    EXPECT_FALSE(c->FirstPosition);
  }
}

// Every combination of order, filter and range walks, counts and numbers the rows SQLite selects.
TEST_F(NavFixture, RestrictedNavigationSelectsWhatSQLiteSelects) {
  MakeTable();
  const uint32_t seed = RandomTestSeed("restricted navigation");
  // Prints the seed with any failure, so that the same rows can be produced again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  Fill(seed, 100 * RandomTestScale());
  struct Range {
    int start, end;  // -1: none
    bool startExclusive, endExclusive;
  };
  // The empty text means no filter. "V > 100" matches no row, since values stay below 10, and "K >
  // V * 3" compares two fields of the same record.
  const std::vector<std::string> filters = {"", "V >= 2 AND V <= 6", "V = 3 OR V = 7", "V <> 5",
                                            "V BETWEEN 1 AND 4", "V IN (1, 3, 5)", "K > V * 3", "V > 100"};
  // These cover no bounds, both bounds included, both excluded, one open side, a single key, and a
  // start above the end, which selects nothing.
  const std::vector<Range> ranges = {{-1, -1, false, false}, {10, 25, false, false}, {10, 25, true, true},
                                     {-1, 12, false, true},  {30, -1, true, false},  {17, 17, false, false},
                                     {20, 5, false, false}};
  // Mode 0 is physical order with a bitmap, mode 1 the index with a bitmap, mode 2 the index
  // without one.
  for (int mode = 0; mode < 3; ++mode) {
    const bool indexed = mode != 0, withBitmap = mode != 2;
    for (const std::string& filter : filters) {
      for (const Range& r : ranges) {
        // Bounds apply to the index key, so a physical cursor takes just the unbounded range: -1 +
        // -1 is -2, while {-1, 12} adds up to 11 and is skipped.
        if (!indexed && r.start + r.end != -2) continue;
        TVDBTestCursor* c = Open(indexed, withBitmap);
        Filter(c, filter);
        // The brackets matter once a range is added: AND binds tighter than OR, so "V = 3 OR V = 7
        // AND k >= 10" would let every row with V = 3 through whatever its key.
        std::string where = filter.empty() ? "1" : "(" + filter + ")";
        if (r.start >= 0) {
          c->SetRangeStartBuffer(KeyBuffer(c, r.start));
          // One key field means that K alone is compared. A bound of 10 thus takes in or, when
          // exclusive, leaves out every row with K = 10, whatever its ID.
          c->SetRangeStartKeyFieldCount(1);
          c->SetRangeStartExclusive(r.startExclusive);
          where += " AND k " + std::string(r.startExclusive ? ">" : ">=") + " " + std::to_string(r.start);
        }
        if (r.end >= 0) {
          c->SetRangeEndBuffer(KeyBuffer(c, r.end));
          c->SetRangeEndKeyFieldCount(1);
          c->SetRangeEndExclusive(r.endExclusive);
          where += " AND k " + std::string(r.endExclusive ? "<" : "<=") + " " + std::to_string(r.end);
        }
        const std::vector<int> expected =
            peer.Ids("SELECT id FROM t WHERE " + where + (indexed ? " ORDER BY k, id" : " ORDER BY id"));
        SCOPED_TRACE(where + (indexed ? " indexed" : " physical") + (withBitmap ? "" : " without bitmap"));
        EXPECT_EQ(Walk(c, true), expected);
        EXPECT_EQ(Walk(c, false), Reversed(expected));
        // Past either end nothing lies further on: no wrap to the other end.
        if (!expected.empty()) {
          c->InternalLast();
          EXPECT_EQ(table->GetRecordBuffer(c, grmNext), grrEOF);
          c->InternalFirst();
          EXPECT_EQ(table->GetRecordBuffer(c, grmPrior), grrBOF);
        }
        // Counts and record numbers of restricted cursors are checked with a bitmap; without one
        // the walks above are the whole test.
        if (!withBitmap) continue;
        const int64_t n = static_cast<int64_t>(expected.size());
        c->InternalFirst();
        EXPECT_EQ(table->GetRecordCount(c, false), n);
        // Before the first record there is no current one, which gives -1 and not 0.
        EXPECT_EQ(table->GetRecNo(c), -1);
        // First, middle, last and past the end. With seven rows these are 1, 4, 7 and 12, and 12
        // is held to 7, the last row.
        for (int64_t recNo : {int64_t{1}, n / 2 + 1, n, n + 5}) {
          if (n == 0) break;
          table->SetRecNo(c, recNo);
          // SetRecNo sets the position; this read brings the record into the buffer that Field
          // looks at.
          ASSERT_EQ(table->GetRecordBuffer(c, grmCurrent), grrOK);
          const int64_t at = std::min(recNo, n);
          EXPECT_EQ(Field(c, kID), expected[static_cast<size_t>(at - 1)]);
          EXPECT_EQ(table->GetRecNo(c), at);
        }
      }
    }
  }
}

TEST_F(NavFixture, UnrestrictedRecordNumbersFollowTheCursorOrder) {
  MakeTable();
  Fill(7, 60);
  for (bool indexed : {false, true}) {
    TVDBTestCursor* c = Open(indexed);
    const std::vector<int> expected = peer.Ids(indexed ? "SELECT id FROM t ORDER BY k, id" : "SELECT id FROM t ORDER BY id");
    EXPECT_EQ(Walk(c, true), expected);
    // Tries 1, 8, 15 and so on up to 57 of the 60 rows, in physical order and in index order.
    for (int64_t recNo = 1; recNo <= 60; recNo += 7) {
      table->SetRecNo(c, recNo);
      ASSERT_EQ(table->GetRecordBuffer(c, grmCurrent), grrOK);
      EXPECT_EQ(Field(c, kID), expected[static_cast<size_t>(recNo - 1)]);
      EXPECT_EQ(table->GetRecNo(c), recNo);
    }
    // A number beyond the end goes to the last record, so a step forward from there finds nothing.
    table->SetRecNo(c, 1000);
    ASSERT_EQ(table->GetRecordBuffer(c, grmCurrent), grrOK);
    EXPECT_EQ(Field(c, kID), expected.back());
    EXPECT_EQ(table->GetRecordBuffer(c, grmNext), grrEOF);
  }
}

// An insert the filter refuses changes neither the count nor the position; one it accepts joins
// the bitmap at its place.
TEST_F(NavFixture, InsertFailingTheFilterMovesNeitherCountNorPosition) {
  MakeTable();
  Fill(11, 80);
  // Ids from 1000 up cannot clash with the filled 0 to 79, and they sort last in physical order.
  int nextID = 1000;
  for (bool indexed : {false, true}) {
    TVDBTestCursor* c = Open(indexed);
    Filter(c, "V >= 5");
    const std::string order = indexed ? " ORDER BY k, id" : " ORDER BY id";
    const std::vector<int> visible = peer.Ids("SELECT id FROM t WHERE v >= 5" + order);
    ASSERT_GE(visible.size(), 4u);
    Seek(c, visible[3]);
    const int64_t count = table->GetRecordCount(c, false);
    const int64_t recNo = table->GetRecNo(c);
    // V = 1 fails the filter. Its key of 20 lies in the middle of the filled ones, so the new
    // record takes a place inside the index and not just at its end.
    ASSERT_TRUE(Insert(c, nextID++, 20, 1));
    EXPECT_EQ(table->GetRecordCount(c, false), count);
    EXPECT_EQ(table->GetRecNo(c), recNo);
    EXPECT_EQ(Field(c, kID), visible[3]);
    ASSERT_EQ(table->GetRecordBuffer(c, grmNext), grrOK);
    EXPECT_EQ(Field(c, kID), visible[4]);

    ASSERT_TRUE(Insert(c, nextID++, 20, 9));
    EXPECT_EQ(table->GetRecordCount(c, false), count + 1);
    // The accepted record becomes the current one. nextID has already moved on, hence the - 1.
    EXPECT_EQ(Field(c, kID), nextID - 1);
    EXPECT_EQ(BitmapIds(c->GetRecordBitmap()), peer.Ids("SELECT id FROM t WHERE v >= 5" + order));
    EXPECT_EQ(Walk(c, true), peer.Ids("SELECT id FROM t WHERE v >= 5" + order));

    // The same while the bitmap waits to be filled again.
    Seek(c, visible[2]);
    // With the bitmap switched off there is no list to take the position from, yet the refused
    // insert must still leave the cursor on its record and the next step must reach the following
    // one.
    c->GetRecordBitmap()->SetActive(false);
    ASSERT_TRUE(Insert(c, nextID++, 3, 0));
    EXPECT_EQ(Field(c, kID), visible[2]);
    ASSERT_EQ(table->GetRecordBuffer(c, grmNext), grrOK);
    EXPECT_EQ(Field(c, kID), visible[3]);
  }
}

// The only visible record leaves the view: the cursor goes before the first record.
TEST_F(NavFixture, UpdateOfTheOnlyVisibleRecordOutOfTheViewLeavesTheCursorBeforeTheFirst) {
  MakeTable();
  Fill(37, 20);
  TVDBTestCursor* c = Open(true);
  // No filled row has V = 50, so the filter set next shows this single record.
  Insert(c, 100, 5, 50);
  Filter(c, "V = 50");
  ASSERT_EQ(table->GetRecordBuffer(c, grmNext), grrOK);
  Update(c, 5, 1);
  EXPECT_TRUE(c->FirstPosition);
  EXPECT_EQ(table->GetRecordCount(c, false), 0);
  EXPECT_EQ(table->GetRecordBuffer(c, grmNext), grrEOF);
}

TEST_F(NavFixture, KeyUpdateMovesTheBitmapEntry) {
  MakeTable();
  Fill(13, 80);
  TVDBTestCursor* c = Open(true);
  Filter(c, "V < 6");
  const std::string query = "SELECT id FROM t WHERE v < 6 ORDER BY k, id";
  const std::vector<int> visible = peer.Ids(query);
  ASSERT_GE(visible.size(), 6u);

  // The key moves: the entry goes to the new key's place, the cursor stays on the record.
  Seek(c, visible[1]);
  // Key 38 is near the top of the filled range and the record was second in the list, so its entry
  // has to travel. V = 2 keeps it inside V < 6.
  Update(c, 38, 2);
  EXPECT_EQ(BitmapIds(c->GetRecordBitmap()), peer.Ids(query));
  const std::vector<int> after = peer.Ids(query);
  // The iterator difference counts from 0 and record numbers from 1, hence the + 1.
  EXPECT_EQ(table->GetRecNo(c),
            std::find(after.begin(), after.end(), visible[1]) - after.begin() + 1);
  EXPECT_EQ(Walk(c, true), after);

  // The key stays: the bitmap is left as it is.
  Seek(c, visible[2]);
  const std::vector<int> before = BitmapIds(c->GetRecordBitmap());
  Update(c, Field(c, kK), 4);
  EXPECT_EQ(BitmapIds(c->GetRecordBitmap()), before);

  // The record leaves the view: its entry goes and the cursor moves to the next visible record.
  const std::vector<int> now = peer.Ids(query);
  Seek(c, now[3]);
  // V = 9 fails V < 6. The two updates before kept their records in view, so the list still has at
  // least six entries and now[4] exists.
  Update(c, Field(c, kK), 9);
  EXPECT_EQ(BitmapIds(c->GetRecordBitmap()), peer.Ids(query));
  EXPECT_EQ(Field(c, kID), now[4]);
  EXPECT_EQ(Walk(c, true), peer.Ids(query));
}

// Another cursor adds records this cursor's filter shows after this cursor's list was filled: an
// insert and a key update placed right after such a record are applied and reported so (once,
// outside a transaction), the list keeps the index order, and refilled it shows every record.
TEST_F(NavFixture, ChangesPlacedAfterAnotherCursorsRecordAreReportedApplied) {
  MakeTable();
  Fill(17, 40);
  TVDBTestCursor* c = Open(true);
  TVDBTestCursor* other = Open(true, false);
  Filter(c, "V >= 5");
  const std::string query = "SELECT id FROM t WHERE v >= 5 ORDER BY k, id";
  // Counting fills this cursor's list now, so the records the other cursor adds later are not in
  // it.
  ASSERT_EQ(table->GetRecordCount(c, false), static_cast<int64_t>(peer.Ids(query).size()));
  // Keys above every filled one, so that the other cursor's record comes right before.
  ASSERT_TRUE(Insert(other, 500, 50, 7));
  // In the index, 501 with key 51 comes right after 500 with key 50, a record this cursor's list
  // does not hold.
  ASSERT_TRUE(Insert(c, 501, 51, 8));
  EXPECT_EQ(Field(c, kID), 501);
  ASSERT_TRUE(Insert(other, 502, 60, 7));
  Seek(c, peer.Ids(query).front());
  const int moved = Field(c, kID);
  // The first visible record moves to key 61, directly behind 502 with key 60, which the list
  // lacks as well.
  EXPECT_NO_THROW(Update(c, 61, 9));
  EXPECT_EQ(Field(c, kID), moved);
  // Forty filled rows and three inserts: the key update has neither added a record nor lost one.
  EXPECT_EQ(table->GetRecordManager()->GetRecordCount(), 43);
  // The list holds this cursor's records at their places, the others' wait for the next filling.
  std::vector<int> held = peer.Ids(query);
  held.erase(std::remove_if(held.begin(), held.end(), [](int id) { return id == 500 || id == 502; }), held.end());
  EXPECT_EQ(BitmapIds(c->GetRecordBitmap()), held);
  c->GetRecordBitmap()->SetActive(false);
  EXPECT_EQ(Walk(c, true), peer.Ids(query));
}

TEST_F(NavFixture, DeleteHidesTheRecordAndMovesToTheNextVisibleOne) {
  MakeTable();
  Fill(17, 60);
  TVDBTestCursor* c = Open(true);
  Filter(c, "V > 4");
  const std::vector<int> visible = peer.Ids("SELECT id FROM t WHERE v > 4 ORDER BY k, id");
  ASSERT_GE(visible.size(), 3u);
  Seek(c, visible[1]);
  ASSERT_TRUE(table->DeleteRecord(c));
  peer.Exec("DELETE FROM t WHERE id = " + std::to_string(visible[1]));
  // The delete has moved the position, so the id is checked and not the buffer.
  EXPECT_EQ(c->CurrentRecordID.PageNo, visible[2]);  // slot number = id in this table
  EXPECT_EQ(BitmapIds(c->GetRecordBitmap()), peer.Ids("SELECT id FROM t WHERE v > 4 ORDER BY k, id"));
  // The last visible record goes: the cursor moves back to the one before it.
  Seek(c, visible.back());
  ASSERT_TRUE(table->DeleteRecord(c));
  EXPECT_EQ(c->CurrentRecordID.PageNo, visible[visible.size() - 2]);
}

// A bulk delete takes exactly the records the cursor sees, whether its bitmap was filled before,
// is still empty or missing; an unrestricted one empties the table and its index.
TEST_F(NavFixture, BulkDeleteTakesOnlyTheVisibleRecords) {
  struct Case {
    const char* name;
    bool withBitmap, navigateFirst, indexed;
  };
  const Case cases[] = {{"bitmap not yet filled", true, false, true},
                        {"bitmap filled", true, true, true},
                        {"no bitmap", false, false, false},
                        {"physical order, bitmap not yet filled", true, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts with a fresh table. The cursors go first because they point to the
    // expressions, the bitmaps and the table; the table goes after all of them.
    cursors.clear();
    expressions.clear();
    bitmaps.clear();
    rows.clear();
    table.reset();
    peer.Exec("DELETE FROM t");
    MakeTable();
    Fill(19, 70);
    TVDBTestCursor* c = Open(k.indexed, k.withBitmap);
    Filter(c, "V < 3");
    // Reading one record fills the bitmap, which separates this case from those where the bulk
    // delete meets an unfilled one.
    if (k.navigateFirst) {
      ASSERT_EQ(table->GetRecordBuffer(c, grmNext), grrOK);
    }
    table->DeleteVisibleRecords(c);
    peer.Exec("DELETE FROM t WHERE v < 3");
    EXPECT_TRUE(c->FirstPosition);
    EXPECT_EQ(table->GetRecordCount(c, false), 0);
    // An unfiltered cursor walks the index, so an entry left behind for a deleted record, or one
    // lost for a surviving record, would show against SQLite's rows.
    TVDBTestCursor* all = Open(true, false);
    EXPECT_EQ(Walk(all, true), peer.Ids("SELECT id FROM t ORDER BY k, id"));
    EXPECT_EQ(table->GetRecordCount(all, false), static_cast<int64_t>(peer.Ids("SELECT id FROM t").size()));
  }
  TVDBTestCursor* all = Open(true);
  table->DeleteVisibleRecords(all);
  EXPECT_EQ(table->GetRecordCount(all, false), 0);
  EXPECT_EQ(Walk(all, true), std::vector<int>{});
  // An emptied index must still take new keys and lead to them.
  EXPECT_TRUE(Insert(all, 5000, 1, 1));
  EXPECT_EQ(Walk(all, true), std::vector<int>{5000});
}

TEST_F(NavFixture, BulkUpdateChangesOnlyTheVisibleRecordsAndKeepsTheIndex) {
  MakeTable();
  Fill(23, 70);
  TVDBTestCursor* c = Open(true);
  Filter(c, "V < 3");
  TVDBVariant k(bftSignedInt64), v(bftSignedInt64);
  // 99 is above every filled key and 8 fails V < 3, so each updated record moves to the end of the
  // index and leaves the view while the bulk update is still going through the visible ones.
  k.SetAsInt64(99);
  v.SetAsInt64(8);
  TVDBWideStringList two;
  two.Add(u"K");
  two.Add(u"V");
  // Names and values disagree: nothing changes.
  EXPECT_EQ(NativeErrorOf([&] { table->UpdateVisibleRecords(c, two, {&k}, false); }), 11448);
  TVDBWideStringList unknown;
  unknown.Add(u"W");
  EXPECT_EQ(ErrorTextOf([&] { table->UpdateVisibleRecords(c, unknown, {&k}, false); }),
            "Cannot find field W in table T - Native error: 11447");
  TVDBTestCursor* all = Open(true, false);
  EXPECT_EQ(Walk(all, true), peer.Ids("SELECT id FROM t ORDER BY k, id"));

  table->UpdateVisibleRecords(c, two, {&k, &v}, false);
  peer.Exec("UPDATE t SET k = 99, v = 8 WHERE v < 3");
  EXPECT_EQ(Walk(all, true), peer.Ids("SELECT id FROM t ORDER BY k, id"));
  EXPECT_EQ(Walk(c, true), std::vector<int>{});
  // Tries the keys 0, 33, 66 and 99. No row has 66, and 99 finds exactly the updated ones. Within
  // one key the index order is the ID order, so the query sorts by id alone.
  for (int k2 = 0; k2 < 100; k2 += 33) {
    TVDBTestCursor* check = Open(true);
    Filter(check, "K = " + std::to_string(k2));
    EXPECT_EQ(Walk(check, true), peer.Ids("SELECT id FROM t WHERE k = " + std::to_string(k2) + " ORDER BY id"));
  }
}

TEST_F(NavFixture, ViewCheckOptionRefusesRecordsOutsideTheView) {
  MakeTable();
  Fill(29, 30);
  TVDBTestCursor* c = Open(true);
  Filter(c, "V > 5");
  c->SetIsView(true);
  // The cursor's filter now acts as the view's condition: a record that fails V > 5 must not be
  // written through it.
  c->SetIsViewWithCheckOption(true);
  c->SetViewName(u"VW");
  const int64_t count = table->GetRecordCount(c, false);
  c->NewRecord();
  c->SetInt(kID, 900);
  c->SetInt(kK, 1);
  c->SetInt(kV, 1);
  TVDBCursor* cursor = c;
  EXPECT_EQ(ErrorTextOf([&] { table->InsertRecord(cursor); }),
            "Error - cannot insert record in table 'T' from view 'VW' with CHECK OPTION. Record with such field values "
            "does not belong to this view. - Native error: 12578");
  EXPECT_EQ(c->GetErrorCode(), -8);
  // The refused insert has left no record in the store, and the visible count below is unchanged
  // too.
  EXPECT_EQ(table->InternalGetRecordCount(), 30);
  EXPECT_EQ(table->GetRecordCount(c, false), count);

  // Cleared so that the -8 checked after the update comes from the update and not from the insert.
  c->SetErrorCode(0);
  ASSERT_EQ(table->GetRecordBuffer(c, grmNext), grrOK);
  const int id = Field(c, kID);
  EXPECT_EQ(NativeErrorOf([&] { Update(c, 3, 2); }), 12579);
  EXPECT_EQ(c->GetErrorCode(), -8);
  // The refused update leaves the edit that EditRecord opened. Cancelling it ends the edit, and
  // the read below shows the stored record with its old V.
  table->CancelRecord(c, false);
  ASSERT_EQ(table->GetRecordBuffer(c, grmCurrent), grrOK);
  EXPECT_EQ(Field(c, kID), id);
  EXPECT_GT(Field(c, kV), 5);

  TVDBVariant v(bftSignedInt64);
  v.SetAsInt64(0);
  TVDBWideStringList names;
  names.Add(u"V");
  EXPECT_EQ(ErrorTextOf([&] { table->UpdateVisibleRecords(c, names, {&v}, false); }),
            "Error - cannot update record in table 'T' from view 'VW' with CHECK OPTION. Record with such field values "
            "does not belong to this view. - Native error: 12608");
  // The peer was not changed after Fill, so equal lists show that none of the three refused
  // operations left a trace.
  EXPECT_EQ(Walk(c, true), peer.Ids("SELECT id FROM t WHERE v > 5 ORDER BY k, id"));
}

// The dataset owning a cursor: its filter callback reads the record under test through the handle.
class EvenValues : public TVDBDataSetLink {
 public:
  explicit EvenValues(TVDBTestCursor* cursor) : FCursor(cursor) {}
  void ClearAndGetCalcFields(void*) override {}
  void ActivateFilters() override {}
  void UpdateIndexDefinitions(TVDBCursor*) override {}
  TVDBCursor* GetHandle() override { return FCursor; }
  // Accepts records with an even V, the counterpart of v % 2 = 0 in the peer's query. It reads
  // whatever record the cursor's buffer holds when the callback runs.
  bool Accept() {
    const auto* record = static_cast<const uint8_t*>(FCursor->GetCurrentRecordBuffer());
    return platform::GetLE32(record + FCursor->GetFieldDefs()->GetDef(kV)->GetMemoryOffset()) % 2 == 0;
  }

 private:
  TVDBTestCursor* FCursor;
};

TEST_F(NavFixture, FilterCallbackRestrictsLikeAFilter) {
  MakeTable();
  Fill(41, 60);
  TVDBTestCursor* c = Open(true);
  EvenValues dataset(c);
  c->Dataset = &dataset;
  // No filter expression is set, so the callback alone decides what the walk, the count and the
  // bitmap show.
  c->FilterRecord = [&dataset] { return dataset.Accept(); };
  const std::string query = "SELECT id FROM t WHERE v % 2 = 0 ORDER BY k, id";
  EXPECT_EQ(Walk(c, true), peer.Ids(query));
  EXPECT_EQ(table->GetRecordCount(c, false), static_cast<int64_t>(peer.Ids(query).size()));
  const int64_t count = table->GetRecordCount(c, false);
  // V = 3 is odd and must not be counted; the next insert with V = 4 is even and joins the bitmap.
  ASSERT_TRUE(Insert(c, 700, 3, 3));
  EXPECT_EQ(table->GetRecordCount(c, false), count);
  ASSERT_TRUE(Insert(c, 701, 3, 4));
  EXPECT_EQ(table->GetRecordCount(c, false), count + 1);
  EXPECT_EQ(BitmapIds(c->GetRecordBitmap()), peer.Ids(query));
}

// Each operation takes the table lock with its own code: held by another session it is refused.
TEST_F(NavFixture, OperationsRaiseTheirCodeWhileAnotherSessionHoldsTheTable) {
  MakeTable();
  Fill(31, 10);
  TVDBTestCursor* c = Open(true);
  Filter(c, "V > 1");
  TVDBVariant v(bftSignedInt64);
  v.SetAsInt64(1);
  TVDBWideStringList names;
  names.Add(u"V");
  struct Case {
    int32_t code;
    std::function<void()> run;
  };
  const Case cases[] = {
      {11896, [&] { table->GetRecordBuffer(c, grmNext); }},
      {11902, [&] { table->GetRecordCount(c, false); }},
      {11903, [&] { table->SetRecNo(c, 1); }},
      {11904, [&] { table->GetRecNo(c); }},
      {11900, [&] { table->DeleteVisibleRecords(c); }},
      {11901, [&] { table->UpdateVisibleRecords(c, names, {&v}, false); }},
  };
  // The lock is taken for session 2 while the cursor belongs to session 1, so each operation below
  // finds the table held by another session.
  ASSERT_TRUE(table->TryToLockTableRW(2));
  for (const Case& k : cases) {
    EXPECT_EQ(NativeErrorOf(k.run), k.code);
    // A refused operation must not leave a lock counted for the table, or later ones would stay
    // blocked.
    EXPECT_EQ(table->GetLockCount(), 0u);
  }
  // An internal count runs without the lock.
  EXPECT_EQ(table->GetRecordCount(c, true), static_cast<int64_t>(peer.Ids("SELECT id FROM t WHERE v > 1").size()));
  // With the other session's lock gone, the same cursor reads again, and its read gives back the
  // lock it took.
  table->TryToUnlockTableRW(2);
  EXPECT_EQ(table->GetRecordBuffer(c, grmNext), grrOK);
  EXPECT_EQ(table->GetLockCount(), 0u);
}

}  // namespace
}  // namespace vdb
