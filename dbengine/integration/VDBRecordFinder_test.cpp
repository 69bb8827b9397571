// Finding records over the in-memory test storage with B-tree indexes: the merge of key conditions
// before any read, the choice of the scanned index range, the four scans forward, backward and into
// a record bitmap, Locate and FindKey, the filter callback, and random filters and ranges checked
// against SQLite's SELECT (rows, and their order by the cursor's index).
#include "dbengine/table/finding/VDBRecordFinder.h"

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
#include "dbengine/storage/btree/VDBBTreeTestUtil.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/finding/VDBRecordBitmap.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Bytes.h"
#include "platform/Text.h"

namespace vdb {
namespace {

using IdList = std::vector<int32_t>;

// The page number of a (packed) record id, by value.
int32_t PageOf(const TVDBRecordID& id) { return id.PageNo; }

// The test storage's table with the storage engine's B-tree indexes, reading the cursor's record
// for Locate.
class FinderTableData : public TBTreeTestTable {
 public:
  using TBTreeTestTable::TBTreeTestTable;
  TVDBGetRecordResult GetRecordBuffer(TVDBCursor* cursor, TVDBGetRecordMode mode) override {
    TVDBNavigationInfo info;
    info.GetRecordMode = mode;
    info.IndexID = mode == grmCurrent ? -1 : cursor->GetIndexID();
    info.RecordID = cursor->CurrentRecordID;
    info.RecordBuffer = cursor->GetCurrentRecordBuffer();
    FetchRecord(cursor->GetSession()->GetSessionID(), info);
    return info.GetRecordResult;
  }
};

struct IndexSpec {
  String Name;
  std::vector<String> Columns;
  bool Unique;
};

// A table of integer fields with B-tree indexes, one session and one open cursor.
class FinderTable {
  struct MemoryManager {
    MemoryManager() { InitEngineMemoryManager(); }
    ~MemoryManager() { DoneEngineMemoryManager(); }
  };
  // Destroyed last to first: keys (in the destructor), cursor, table, session, database, store,
  // memory manager.
  MemoryManager FMemory;
  TVDBMemoryPageManager FStore;
  TVDBDatabaseData FDatabase;
  std::vector<void*> FKeys;

 public:
  TVDBTestSession Session{1};
  std::unique_ptr<FinderTableData> Table;
  std::unique_ptr<TVDBTestCursor> Cursor;

  FinderTable(const std::vector<String>& fields, const std::vector<IndexSpec>& indexes) {
    InstallBTreeIndexFactory();
    FDatabase.SetPageManager(&FStore);
    TVDBFieldDefs fieldDefs;
    for (const String& f : fields) AddTestField(fieldDefs, f, aftInteger);
    TVDBIndexDefs indexDefs;
    for (const IndexSpec& i : indexes) AddTestIndex(indexDefs, i.Name, i.Columns, i.Unique);
    Table = std::make_unique<FinderTableData>(&FDatabase, u"T");
    TVDBTestTableData::Build(*Table, fieldDefs, &indexDefs);
    Cursor = std::make_unique<TVDBTestCursor>(Table.get(), &Session);
    Cursor->Open();
  }
  ~FinderTable() {
    for (void*& b : FKeys) Cursor->FreeRecordBuffer(b);
  }
  FinderTable(const FinderTable&) = delete;
  FinderTable& operator=(const FinderTable&) = delete;

  int32_t IndexID(const String& name) {
    return Table->GetIndexManager()->GetIndexDefs().GetIndexDefByName(name)->GetObjectID();
  }
  // Inserts a row (nullptr: NULL); its record id's page number.
  int32_t Insert(const std::vector<const int32_t*>& values) {
    Cursor->NewRecord();
    for (size_t f = 0; f < values.size(); ++f) {
      if (values[f] == nullptr)
        Cursor->SetNull(static_cast<int32_t>(f));
      else
        Cursor->SetInt(static_cast<int32_t>(f), *values[f]);
    }
    Cursor->Post();
    return Cursor->CurrentRecordID.PageNo;
  }
  int32_t InsertInts(const std::vector<int32_t>& values) {
    std::vector<const int32_t*> p;
    for (const int32_t& v : values) p.push_back(&v);
    return Insert(p);
  }
  void Delete(int32_t slot) {
    Cursor->CurrentRecordID = {slot, 0};
    ASSERT_EQ(Table->GetRecordBuffer(Cursor.get(), grmCurrent), grrOK);
    ASSERT_TRUE(Table->DeleteRecord(Cursor.get()));
  }
  // The field of a record buffer; kNull for NULL.
  static constexpr int32_t kNull = -1000000;
  int32_t ValueIn(const void* record, int32_t fieldNo) {
    const auto* r = static_cast<const uint8_t*>(record);
    if (IsNullBitSet(r, fieldNo)) return kNull;
    const TVDBFieldDef* f = Table->GetFieldManager()->GetFieldDefs().GetDef(fieldNo);
    return static_cast<int32_t>(platform::GetLE32(r + f->GetMemoryOffset()));
  }
  int32_t Value(int32_t slot, int32_t fieldNo) { return ValueIn(Table->TestRecords()->Record(slot), fieldNo); }
  // A key buffer (a record buffer of the cursor) with the leading values set; freed with the table.
  void* Key(const std::vector<std::pair<int32_t, int32_t>>& fieldValues) {
    void* key = Cursor->AllocateRecordBuffer();
    FKeys.push_back(key);
    Cursor->InternalInitRecord(key, false);
    for (const auto& [field, value] : fieldValues) {
      TVDBVariant v(bftSignedInt64);
      v.SetAsInt64(value);
      Cursor->SetFieldValue(v, field, true, key);
    }
    return key;
  }
  std::unique_ptr<TVDBExpression> Filter(const String& text) {
    auto e = std::make_unique<TVDBExpression>(nullptr, nullptr);
    e->ParseForFilter(Cursor.get(), text, false, false);
    return e;
  }
  void Before() {
    Cursor->FirstPosition = true;
    Cursor->LastPosition = false;
  }
  // Every record that meets the cursor's restrictions and the expression, shown into a bitmap.
  IdList FillBitmap(TVDBExpression* expression = nullptr) {
    TVDBRecordBitmap bitmap(Table.get());
    bitmap.SetIndexed(Cursor->IsIndexApplied());
    bitmap.PrepareBitmapForActivation();
    EXPECT_FALSE(Table->FindRecord(Cursor.get(), expression, nullptr, true, true, nullptr, &bitmap, true, false));
    IdList ids;
    const TVDBRecordIDArray& v = bitmap.GetVisibleRecords();
    for (int32_t i = 0; i < v.ItemCount; ++i) ids.push_back(PageOf(v.Items[static_cast<size_t>(i)]));
    return ids;
  }
  // Every match one FindRecord at a time, from the first (or last) on.
  IdList Step(bool forward, TVDBExpression* expression = nullptr, size_t limit = 100000) {
    IdList ids;
    TVDBRecordID id{0, 0};
    bool restart = true;
    while (ids.size() <= limit &&
           Table->FindRecord(Cursor.get(), expression, nullptr, restart, forward, &id, nullptr, true, false)) {
      ids.push_back(PageOf(id));
      Cursor->CurrentRecordID = id;
      Cursor->FirstPosition = Cursor->LastPosition = false;
      restart = false;
    }
    return ids;
  }
};

// The dataset double whose cursor the filter callback reads.
class TestDataset : public TVDBDataSetLink {
 public:
  explicit TestDataset(TVDBCursor* handle) : FHandle(handle) {}
  void ClearAndGetCalcFields(void*) override {}
  void ActivateFilters() override {}
  void UpdateIndexDefinitions(TVDBCursor*) override {}
  TVDBCursor* GetHandle() override { return FHandle; }

 private:
  TVDBCursor* FHandle;
};

// The key conditions of a finder after its conditions were collected, split and merged.
struct Prepared {
  bool Possible;
  int32_t Start;
  int32_t End;
  std::vector<TVDBScanSearchCondition> Keys;
};

Prepared Prepare(FinderTable& t, TVDBExpression* expression, TVDBScanSearchCondition* key = nullptr) {
  TVDBRecordFinder finder(*t.Table, t.Cursor.get(), true, true, nullptr, false);
  finder.CollectScanConditions(expression, key);
  finder.ExtractConditions();
  Prepared p{finder.OptimizeConditions(), -1, -1, {}};
  if (p.Possible) finder.ChooseScanBounds(p.Start, p.End);
  for (const auto& c : finder.GetConditions().Items)
    if (c->Expression == nullptr) p.Keys.push_back(*c);
  finder.ReturnConditions();
  return p;
}

std::vector<int32_t> Slots(std::initializer_list<int32_t> s) { return s; }

TEST(RecordFinderTest, EmptyTableFindsNothingWithoutEvaluating) {
  FinderTable t({u"X"}, {{u"IX", {u"X"}, false}});
  int calls = 0;
  TestDataset dataset(t.Cursor.get());
  t.Cursor->Dataset = &dataset;
  t.Cursor->FilterRecord = [&calls] { return ++calls > 0; };
  auto e = t.Filter(u"X > 1");
  TVDBRecordID id{7, 7};
  EXPECT_FALSE(t.Table->FindRecord(t.Cursor.get(), e.get(), nullptr, true, true, &id, nullptr, true, false));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(PageOf(id), 7);
}

TEST(RecordFinderTest, ContradictingBoundsAreEmptyBeforeAnyRead) {
  FinderTable t({u"X"}, {{u"IX", {u"X"}, false}});
  for (int32_t x = 0; x < 10; ++x) t.InsertInts({x});
  int calls = 0;
  TestDataset dataset(t.Cursor.get());
  t.Cursor->Dataset = &dataset;
  t.Cursor->FilterRecord = [&calls] { return ++calls > 0; };
  auto e = t.Filter(u"X > 5 AND X < 3");
  EXPECT_FALSE(Prepare(t, e.get()).Possible);
  EXPECT_FALSE(t.Table->FindRecord(t.Cursor.get(), e.get(), nullptr, true, true, nullptr, nullptr, true, false));
  EXPECT_EQ(calls, 0);
  // The comparisons are back in the expression: it still selects nothing on its own.
  t.Cursor->FilterRecord = nullptr;
  t.Cursor->SetIndexID(-1);
  EXPECT_TRUE(t.FillBitmap(e.get()).empty());
}

TEST(RecordFinderTest, BoundsMeetingOnFullKeysBecomeOneEquality) {
  FinderTable t({u"X"}, {{u"IX", {u"X"}, false}});
  for (int32_t x : {7, 5, 3, 5, 9}) t.InsertInts({x});
  auto e = t.Filter(u"X >= 5 AND X <= 5");
  const Prepared p = Prepare(t, e.get());
  ASSERT_TRUE(p.Possible);
  ASSERT_EQ(p.Keys.size(), 1u);
  EXPECT_EQ(p.Keys[0].Condition, scEqual);
  EXPECT_EQ(p.Start, 0);
  EXPECT_EQ(t.FillBitmap(e.get()), Slots({1, 3}));
}

TEST(RecordFinderTest, UniqueEqualityBeatsACheaperRange) {
  FinderTable t({u"ID", u"A"}, {{u"IA", {u"A"}, false}, {u"IID", {u"ID"}, true}});
  for (int32_t i = 0; i < 60; ++i) t.InsertInts({i, i % 4});
  // The range on A is estimated empty, cheaper than the one row of ID = 30 ...
  auto range = t.Filter(u"A >= 200 AND A <= 201");
  const Prepared alone = Prepare(t, range.get());
  ASSERT_GE(alone.Start, 0);
  EXPECT_EQ(alone.Keys[static_cast<size_t>(alone.Start)].IndexID, t.IndexID(u"IA"));
  // ... yet the equality on the unique index is the one scanned.
  auto e = t.Filter(u"A >= 2 AND A <= 3 AND ID = 30");
  for (const char16_t* text : {u"A >= 200 AND A <= 201 AND ID = 30", u"A >= 2 AND A <= 3 AND ID = 30"}) {
    auto both = t.Filter(text);
    const Prepared p = Prepare(t, both.get());
    ASSERT_GE(p.Start, 0);
    EXPECT_EQ(p.Keys[static_cast<size_t>(p.Start)].IndexID, t.IndexID(u"IID"));
    EXPECT_EQ(p.End, -1);
  }
  EXPECT_EQ(t.FillBitmap(e.get()), Slots({30}));
}

TEST(RecordFinderTest, OneEqualityIsTheRangeEvenOnAPlainIndex) {
  FinderTable t({u"A", u"B"}, {{u"IA", {u"A"}, false}, {u"IB", {u"B"}, false}});
  for (int32_t i = 0; i < 40; ++i) t.InsertInts({i % 2, i});
  auto e = t.Filter(u"A = 1 AND B < 10");
  const Prepared p = Prepare(t, e.get());
  ASSERT_GE(p.Start, 0);
  EXPECT_EQ(p.Keys[static_cast<size_t>(p.Start)].IndexID, t.IndexID(u"IA"));
  EXPECT_EQ(t.FillBitmap(e.get()), Slots({1, 3, 5, 7, 9}));
}

// With the cursor in physical order a range is walked whole: forward the match with the smallest
// record id above the current one is found, backward the largest below it.
TEST(RecordFinderTest, PhysicalOrderFindsTheNearestRecordId) {
  FinderTable t({u"A", u"B"}, {{u"IA", {u"A"}, false}});
  // Index order of the A = 5 rows differs from their record order.
  const std::vector<int32_t> bs = {9, 1, 7, 3, 8, 2, 6, 4, 0, 5};
  for (size_t i = 0; i < 30; ++i) t.InsertInts({i % 3 == 0 ? 5 : 1, bs[i % bs.size()]});
  auto e = t.Filter(u"A = 5");
  const Prepared p = Prepare(t, e.get());
  ASSERT_GE(p.Start, 0);
  t.Cursor->CurrentRecordID = {10, 0};
  t.Cursor->FirstPosition = t.Cursor->LastPosition = false;
  TVDBRecordID id{0, 0};
  ASSERT_TRUE(t.Table->FindRecord(t.Cursor.get(), e.get(), nullptr, false, true, &id, nullptr, true, false));
  EXPECT_EQ(PageOf(id), 12);
  ASSERT_TRUE(t.Table->FindRecord(t.Cursor.get(), e.get(), nullptr, false, false, &id, nullptr, true, false));
  EXPECT_EQ(PageOf(id), 9);
  EXPECT_EQ(t.Step(true, e.get()), Slots({0, 3, 6, 9, 12, 15, 18, 21, 24, 27}));
  EXPECT_EQ(t.Step(false, e.get()), Slots({27, 24, 21, 18, 15, 12, 9, 6, 3, 0}));
  // Into a bitmap the range comes in record order too; with StopAtFirstFoundRecord the first in
  // index order is taken.
  EXPECT_EQ(t.FillBitmap(e.get()), Slots({0, 3, 6, 9, 12, 15, 18, 21, 24, 27}));
  t.Cursor->SetIndexID(t.IndexID(u"IA"));
  const int32_t firstInIndex = t.Step(true, e.get()).at(0);
  t.Cursor->SetIndexID(-1);
  ASSERT_TRUE(t.Table->FindRecord(t.Cursor.get(), e.get(), nullptr, true, true, &id, nullptr, true, true));
  EXPECT_EQ(PageOf(id), firstInIndex);
}

TEST(RecordFinderTest, OtherIndexOrderFollowsTheCursorsIndex) {
  FinderTable t({u"A", u"B"}, {{u"IA", {u"A"}, false}, {u"IB", {u"B"}, false}});
  const std::vector<int32_t> bs = {9, 1, 7, 3, 8, 2, 6, 4, 0, 5};
  for (size_t i = 0; i < 30; ++i) t.InsertInts({i % 3 == 0 ? 5 : 1, bs[i % bs.size()] * 10 + static_cast<int32_t>(i)});
  t.Cursor->SetIndexID(t.IndexID(u"IB"));
  auto e = t.Filter(u"A = 5");
  IdList expected;
  for (int32_t s = 0; s < 30; s += 3) expected.push_back(s);
  std::sort(expected.begin(), expected.end(), [&](int32_t x, int32_t y) { return t.Value(x, 1) < t.Value(y, 1); });
  EXPECT_EQ(t.FillBitmap(e.get()), expected);
  EXPECT_EQ(t.Step(true, e.get()), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(t.Step(false, e.get()), expected);
}

// An index range made of a pair that does not bound it from both sides (an equality on the first
// column and an upper bound over two columns) reaches past the equality: those records are tested.
TEST(RecordFinderTest, RangeOfEqualityAndLongerBoundChecksTheEquality) {
  FinderTable t({u"A", u"B", u"C"}, {{u"IA", {u"A"}, false}, {u"IBC", {u"B", u"C"}, false}});
  for (int32_t i = 0; i < 100; ++i) {
    int32_t b = 0, c = i % 10;
    if (i < 3) b = 4;
    else if (i < 6) b = 5, c = i - 3;
    t.InsertInts({i < 90 ? 1 : 2, b, c});
  }
  t.Cursor->SetIndexID(t.IndexID(u"IBC"));
  t.Cursor->SetRangeStartBuffer(t.Key({{1, 3}, {2, 0}}));
  t.Cursor->SetRangeStartKeyFieldCount(2);
  t.Cursor->SetRangeEndBuffer(t.Key({{1, 5}, {2, 2}}));
  t.Cursor->SetRangeEndKeyFieldCount(2);
  auto e = t.Filter(u"B = 4 AND A = 1");
  const Prepared p = Prepare(t, e.get());
  ASSERT_GE(p.Start, 0);
  ASSERT_GE(p.End, 0);  // the pair on IBC is the range
  EXPECT_EQ(t.FillBitmap(e.get()), Slots({0, 1, 2}));
  EXPECT_EQ(t.Step(true, e.get()), Slots({0, 1, 2}));
  EXPECT_EQ(t.Step(false, e.get()), Slots({2, 1, 0}));
}

// A comparison of SQL (three-valued) never holds for NULL, though the index sorts NULL first.
TEST(RecordFinderTest, ExtractedComparisonsSkipNullKeys) {
  FinderTable t({u"A", u"B"}, {{u"IA", {u"A"}, false}});
  for (int32_t i = 0; i < 20; ++i) {
    const int32_t a = i % 6;
    t.Insert({i % 4 == 0 ? nullptr : &a, &i});
  }
  for (int32_t index : {-1, t.IndexID(u"IA")}) {
    t.Cursor->SetIndexID(index);
    auto e = t.Filter(u"A < 2");
    IdList ids = t.FillBitmap(e.get());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, Slots({1, 6, 7, 13, 18, 19})) << index;
  }
}

TEST(RecordFinderTest, FilterCallbackSeesEachRecordInTheDatasetCursor) {
  FinderTable t({u"X"}, {});
  for (int32_t x = 0; x < 12; ++x) t.InsertInts({x * 10});
  TVDBTestCursor handle(t.Table.get(), &t.Session);
  TestDataset dataset(&handle);
  void* handleBuffer = handle.GetCurrentRecordBuffer();
  IdList seen;
  t.Cursor->Dataset = &dataset;
  t.Cursor->FilterRecord = [&] {
    const int32_t x = t.ValueIn(handle.GetCurrentRecordBuffer(), 0);
    seen.push_back(x);
    return x % 30 == 0;
  };
  EXPECT_EQ(t.FillBitmap(), Slots({0, 3, 6, 9}));
  EXPECT_EQ(seen, IdList({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}));
  EXPECT_EQ(handle.GetCurrentRecordBuffer(), handleBuffer);
  // Without the dataset's cursor, or without a dataset, the callback cannot run.
  TestDataset noHandle(nullptr);
  t.Cursor->Dataset = &noHandle;
  EXPECT_EQ(NativeErrorOf([&] { t.FillBitmap(); }), 11636);
  t.Cursor->Dataset = nullptr;
  EXPECT_EQ(NativeErrorOf([&] { t.FillBitmap(); }), 11635);
}

TEST(RecordFinderTest, LocateAndFindKey) {
  FinderTable t({u"A", u"B"}, {{u"IAB", {u"A", u"B"}, false}});
  for (int32_t i = 0; i < 20; ++i) t.InsertInts({i % 5, i});
  // Locate reads the record found; one that finds nothing leaves the cursor where it was.
  auto found = t.Filter(u"A = 3 AND B > 10");
  EXPECT_TRUE(t.Table->Locate(t.Cursor.get(), found.get()));
  EXPECT_EQ(PageOf(t.Cursor->CurrentRecordID), 13);
  EXPECT_EQ(t.ValueIn(t.Cursor->Record(), 1), 13);
  auto missing = t.Filter(u"A = 3 AND B > 100");
  EXPECT_FALSE(t.Table->Locate(t.Cursor.get(), missing.get()));
  EXPECT_EQ(PageOf(t.Cursor->CurrentRecordID), 13);
  EXPECT_EQ(NativeErrorOf([&] { t.Table->Locate(t.Cursor.get(), nullptr); }), 11375);
  // FindKey on the cursor's index with its key buffer: the record is not read.
  t.Cursor->SetIndexID(t.IndexID(u"IAB"));
  t.Cursor->SetKeyBuffer(t.Key({{0, 2}, {1, 7}}));
  t.Cursor->SetKeyFieldCount(2);
  EXPECT_TRUE(t.Table->FindKey(t.Cursor.get(), scEqual));
  EXPECT_EQ(PageOf(t.Cursor->CurrentRecordID), 7);
  EXPECT_EQ(t.ValueIn(t.Cursor->Record(), 1), 13);
  t.Cursor->SetKeyFieldCount(1);
  EXPECT_TRUE(t.Table->FindKey(t.Cursor.get(), scGreater));
  EXPECT_EQ(t.Value(t.Cursor->CurrentRecordID.PageNo, 0), 3);
  t.Cursor->SetKeyBuffer(t.Key({{0, 9}}));
  EXPECT_FALSE(t.Table->FindKey(t.Cursor.get(), scEqual));
  EXPECT_EQ(t.Value(t.Cursor->CurrentRecordID.PageNo, 0), 3);
  // FindKeyAndRead moves as FindKey does and also reads the record found; finding none changes
  // neither the position nor the buffer.
  EXPECT_FALSE(t.Table->FindKeyAndRead(t.Cursor.get(), scEqual));
  EXPECT_EQ(t.Value(t.Cursor->CurrentRecordID.PageNo, 0), 3);
  EXPECT_EQ(t.ValueIn(t.Cursor->Record(), 1), 13);
  t.Cursor->SetKeyBuffer(t.Key({{0, 4}, {1, 9}}));
  t.Cursor->SetKeyFieldCount(2);
  EXPECT_TRUE(t.Table->FindKeyAndRead(t.Cursor.get(), scEqual));
  EXPECT_EQ(PageOf(t.Cursor->CurrentRecordID), 9);
  EXPECT_EQ(t.ValueIn(t.Cursor->Record(), 0), 4);
  EXPECT_EQ(t.ValueIn(t.Cursor->Record(), 1), 9);
  // A key condition needs an index.
  t.Cursor->SetIndexID(-1);
  EXPECT_EQ(NativeErrorOf([&] { t.Table->FindKey(t.Cursor.get(), scEqual); }), 10388);
}

// ---- Random filters and ranges against SQLite ----

struct Row {
  int32_t Slot;
  int32_t ID, B, C;
  bool ANull;
  int32_t A;
};

class Sqlite {
 public:
  Sqlite() { sqlite3_open(":memory:", &FDb); }
  ~Sqlite() { sqlite3_close(FDb); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "");
      sqlite3_free(error);
    }
  }
  IdList Rowids(const std::string& sql) {
    IdList ids;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(FDb);
      return ids;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) ids.push_back(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
    return ids;
  }

 private:
  sqlite3* FDb = nullptr;
};

class ConditionMaker {
 public:
  ConditionMaker(uint32_t seed, int32_t rows) : rng(seed), FRows(rows) {}
  int32_t Pick(int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); }
  std::string Column() {
    static const char* const columns[] = {"A", "B", "C", "ID"};
    return columns[Pick(4)];
  }
  std::string Value(const std::string& column) { return std::to_string(column == "ID" ? Pick(FRows) : Pick(9)); }
  std::string Atom() {
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    const std::string c = Column();
    switch (Pick(8)) {
      case 0: {
        const std::string lo = Value(c);
        const std::string hi = Value(c);
        return c + " BETWEEN " + lo + " AND " + hi;
      }
      case 1: {
        const std::string x = Value(c);
        const std::string y = Value(c);
        return c + " IN (" + x + ", " + y + ")";
      }
      case 2: return Pick(2) != 0 ? "A IS NULL" : "A IS NOT NULL";
      default: return c + " " + ops[Pick(6)] + " " + Value(c);
    }
  }
  // Mostly top-level ANDs of comparisons, so that index ranges come out of them.
  std::string Condition() {
    std::string s = Atom();
    const int32_t terms = Pick(4);
    for (int32_t i = 0; i < terms; ++i) {
      if (Pick(5) == 0)
        s += " AND (" + Atom() + " OR " + Atom() + ")";
      else
        s += " AND " + Atom();
    }
    return s;
  }
  std::mt19937 rng;

 private:
  int32_t FRows;
};

// A range bound on an index in SQL, with the engine's order (NULL before every value).
std::string RangeSql(const std::vector<std::string>& columns, const std::vector<int32_t>& values, bool lower,
                     bool exclusive) {
  std::string op = lower ? (exclusive ? ">" : ">=") : (exclusive ? "<" : "<=");
  if (values.size() == 1) {
    const std::string s = columns[0] + " " + op + " " + std::to_string(values[0]);
    return lower ? s : "(" + columns[0] + " IS NULL OR " + s + ")";
  }
  return "(" + columns[0] + ", " + columns[1] + ") " + op + " (" + std::to_string(values[0]) + ", " +
         std::to_string(values[1]) + ")";
}

TEST(RecordFinderTest, RandomFiltersAndRangesSelectWhatSQLiteSelects) {
  const uint32_t seed = RandomTestSeed("random filters and ranges");
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int32_t rowCount = 150;
  ConditionMaker maker(seed, rowCount);
  FinderTable t({u"ID", u"A", u"B", u"C"}, {{u"IA", {u"A"}, false},
                                            {u"IBC", {u"B", u"C"}, false},
                                            {u"IID", {u"ID"}, true}});
  Sqlite sqlite;
  sqlite.Exec("CREATE TABLE T (ID INTEGER, A INTEGER, B INTEGER, C INTEGER)");
  std::vector<int32_t> ids(static_cast<size_t>(rowCount));
  for (int32_t i = 0; i < rowCount; ++i) ids[static_cast<size_t>(i)] = i;
  std::shuffle(ids.begin(), ids.end(), maker.rng);
  std::vector<Row> rows;
  sqlite.Exec("BEGIN");
  for (int32_t i = 0; i < rowCount; ++i) {
    Row r{0, ids[static_cast<size_t>(i)], maker.Pick(8), maker.Pick(8), maker.Pick(6) == 0, maker.Pick(9)};
    r.Slot = t.Insert({&r.ID, r.ANull ? nullptr : &r.A, &r.B, &r.C});
    rows.push_back(r);
    sqlite.Exec("INSERT INTO T (rowid, ID, A, B, C) VALUES (" + std::to_string(r.Slot) + ", " + std::to_string(r.ID) +
                ", " + (r.ANull ? std::string("NULL") : std::to_string(r.A)) + ", " + std::to_string(r.B) + ", " +
                std::to_string(r.C) + ")");
  }
  sqlite.Exec("COMMIT");
  for (int32_t i = 0; i < rowCount; i += 7) {
    t.Delete(rows[static_cast<size_t>(i)].Slot);
    sqlite.Exec("DELETE FROM T WHERE rowid = " + std::to_string(rows[static_cast<size_t>(i)].Slot));
  }

  struct CursorIndex {
    const char16_t* Name;
    std::vector<std::string> Columns;
    std::vector<int32_t> FieldNos;
  };
  const std::vector<CursorIndex> orders = {
      {nullptr, {}, {}}, {u"IA", {"A"}, {1}}, {u"IBC", {"B", "C"}, {2, 3}}, {u"IID", {"ID"}, {0}}};
  TestDataset dataset(t.Cursor.get());
  const int32_t cases = 60 * RandomTestScale();
  for (int32_t n = 0; n < cases; ++n) {
    const std::string condition = maker.Condition();
    const CursorIndex& order = orders[static_cast<size_t>(maker.Pick(4))];
    std::string where = condition;
    t.Cursor->SetIndexID(order.Name != nullptr ? t.IndexID(order.Name) : -1);
    t.Cursor->SetRangeStartBuffer(nullptr);
    t.Cursor->SetRangeEndBuffer(nullptr);
    if (order.Name != nullptr && maker.Pick(2) == 0) {
      for (bool lower : {true, false}) {
        if (maker.Pick(3) == 0) continue;
        const size_t count = 1 + static_cast<size_t>(maker.Pick(static_cast<int32_t>(order.Columns.size())));
        std::vector<int32_t> values;
        std::vector<std::pair<int32_t, int32_t>> key;
        for (size_t k = 0; k < count; ++k) {
          values.push_back(order.Columns[k] == "ID" ? maker.Pick(rowCount) : maker.Pick(9));
          key.push_back({order.FieldNos[k], values.back()});
        }
        const bool exclusive = maker.Pick(2) == 0;
        where += " AND " + RangeSql(order.Columns, values, lower, exclusive);
        if (lower) {
          t.Cursor->SetRangeStartBuffer(t.Key(key));
          t.Cursor->SetRangeStartKeyFieldCount(static_cast<int32_t>(count));
          t.Cursor->SetRangeStartExclusive(exclusive);
        } else {
          t.Cursor->SetRangeEndBuffer(t.Key(key));
          t.Cursor->SetRangeEndKeyFieldCount(static_cast<int32_t>(count));
          t.Cursor->SetRangeEndExclusive(exclusive);
        }
      }
    }
    const bool callback = maker.Pick(4) == 0;
    if (callback) {
      where += " AND ID % 3 <> 0";
      t.Cursor->Dataset = &dataset;
      t.Cursor->FilterRecord = [&t] { return t.ValueIn(t.Cursor->GetCurrentRecordBuffer(), 0) % 3 != 0; };
    } else {
      t.Cursor->Dataset = nullptr;
      t.Cursor->FilterRecord = nullptr;
    }
    auto e = t.Filter(platform::Utf8ToUtf16(condition));
    const int32_t role = maker.Pick(3);
    t.Cursor->SetFilterExpression(role == 0 ? e.get() : nullptr);
    t.Cursor->SetSQLFilterExpression(role == 1 ? e.get() : nullptr);
    TVDBExpression* search = role == 2 ? e.get() : nullptr;

    std::string orderBy = "rowid";
    if (!order.Columns.empty()) {
      orderBy.clear();
      for (const std::string& c : order.Columns) orderBy += c + ", ";
      orderBy += "rowid";
    }
    const IdList expected = sqlite.Rowids("SELECT rowid FROM T WHERE " + where + " ORDER BY " + orderBy);
    SCOPED_TRACE(where + " / order " + orderBy);
    const IdList shown = t.FillBitmap(search);
    // Rows with equal keys may come in any order; the keys' order and the set of rows must agree.
    auto keys = [&](const IdList& list) {
      std::vector<std::vector<int32_t>> k;
      for (int32_t slot : list) {
        std::vector<int32_t> key;
        for (int32_t f : order.FieldNos) key.push_back(t.Value(slot, f));
        if (order.FieldNos.empty()) key.push_back(slot);
        k.push_back(key);
      }
      return k;
    };
    auto sorted = [](IdList l) {
      std::sort(l.begin(), l.end());
      return l;
    };
    EXPECT_EQ(sorted(shown), sorted(expected));
    EXPECT_EQ(keys(shown), keys(expected));
    // One record at a time, both ways, the order the bitmap has.
    t.Before();
    EXPECT_EQ(t.Step(true, search, expected.size() + 2), shown);
    IdList backward = t.Step(false, search, expected.size() + 2);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, shown);
    t.Cursor->SetFilterExpression(nullptr);
    t.Cursor->SetSQLFilterExpression(nullptr);
  }
  t.Cursor->SetRangeStartBuffer(nullptr);
  t.Cursor->SetRangeEndBuffer(nullptr);
  t.Cursor->FilterRecord = nullptr;
  t.Cursor->Dataset = nullptr;
}

}  // namespace
}  // namespace vdb
