// Batch moves between table components, checked against SQLite doing the same change with SQL:
// INSERT, UPDATE ... FROM, INSERT ... ON CONFLICT DO UPDATE and DELETE ... WHERE key IN.
#include "dbengine/components/VDBBatchMove.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBMaintenanceTestUtil.h"
#include "dbengine/components/VDBTable.h"
#include "platform/DbFile.h"

namespace vdb {
namespace {

// One row of the keyed tables: K integer (unique index), V1 integer, V2 string.
struct KeyedRow {
  int32_t K = 0;
  std::optional<int32_t> V1;
  std::optional<std::string> V2;
  bool operator==(const KeyedRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KeyedRow& row) {
  return out << "(" << row.K << ", " << (row.V1 ? std::to_string(*row.V1) : "NULL") << ", "
             << (row.V2 ? "'" + *row.V2 + "'" : "NULL") << ")";
}

std::vector<KeyedRow> SortedByKey(std::vector<KeyedRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const KeyedRow& a, const KeyedRow& b) { return a.K < b.K; });
  return rows;
}

// Random rows with distinct keys from 1..keyRange, texts of 1 to 10 letters (or NULL).
std::vector<KeyedRow> RandomRows(std::mt19937& random, int32_t count, int32_t keyRange) {
  std::vector<int32_t> keys(static_cast<size_t>(keyRange));
  for (int32_t i = 0; i < keyRange; ++i) keys[static_cast<size_t>(i)] = i + 1;
  std::shuffle(keys.begin(), keys.end(), random);
  std::vector<KeyedRow> rows;
  for (int32_t i = 0; i < count && i < keyRange; ++i) {
    KeyedRow row;
    row.K = keys[static_cast<size_t>(i)];
    if (random() % 5 != 0) row.V1 = static_cast<int32_t>(random() % 2001) - 1000;
    if (random() % 5 != 0) {
      std::string text(1 + random() % 10, 'a');
      for (char& c : text) c = static_cast<char>('a' + random() % 26);
      row.V2 = text;
    }
    rows.push_back(row);
  }
  return rows;
}

// SQLite holding tables s and d of the same shape.
class SqlitePeer {
 public:
  SqlitePeer(const std::vector<KeyedRow>& source, const std::vector<KeyedRow>& dest) {
    EXPECT_EQ(sqlite3_open(":memory:", &FDb), SQLITE_OK);
    Exec("CREATE TABLE s (k INTEGER, v1 INTEGER, v2 TEXT); CREATE UNIQUE INDEX ixs ON s (k);"
         "CREATE TABLE d (k INTEGER, v1 INTEGER, v2 TEXT); CREATE UNIQUE INDEX ixd ON d (k);");
    Fill("s", source);
    Fill("d", dest);
  }
  ~SqlitePeer() { sqlite3_close(FDb); }
  SqlitePeer(const SqlitePeer&) = delete;
  SqlitePeer& operator=(const SqlitePeer&) = delete;

  // Runs sql; whether it succeeded.
  bool Exec(const std::string& sql) { return sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  int64_t Changes() const { return sqlite3_changes(FDb); }
  int64_t Count(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr);
    int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return n;
  }
  std::vector<KeyedRow> Rows(const std::string& table) {
    std::vector<KeyedRow> rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(FDb, ("SELECT k, v1, v2 FROM " + table + " ORDER BY k").c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      KeyedRow row;
      row.K = sqlite3_column_int(stmt, 0);
      if (sqlite3_column_type(stmt, 1) != SQLITE_NULL) row.V1 = sqlite3_column_int(stmt, 1);
      if (sqlite3_column_type(stmt, 2) != SQLITE_NULL)
        row.V2 = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  void Fill(const std::string& table, const std::vector<KeyedRow>& rows) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(FDb, ("INSERT INTO " + table + " VALUES (?, ?, ?)").c_str(), -1, &stmt, nullptr);
    for (const KeyedRow& row : rows) {
      sqlite3_bind_int(stmt, 1, row.K);
      if (row.V1)
        sqlite3_bind_int(stmt, 2, *row.V1);
      else
        sqlite3_bind_null(stmt, 2);
      if (row.V2)
        sqlite3_bind_text(stmt, 3, row.V2->c_str(), -1, SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(stmt, 3);
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
  }

  sqlite3* FDb = nullptr;
};

class BatchMoveTest : public MaintenanceFixture {
 protected:
  // A table (K integer, V1 integer, V2 string of v2Size) with the unique index "ix" + name on K.
  static void MakeKeyedTable(TVDBDatabase& database, const String& name, const std::vector<KeyedRow>& rows,
                             int32_t v2Size = 20) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"K", aftInteger);
    AddTestField(fields, u"V1", aftInteger);
    AddTestField(fields, u"V2", aftString, v2Size);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"ix" + name, {u"K"}, true);
    CreateTable(database, name, fields, &indexes);
    FillKeyedTable(database, name, rows);
  }

  static void FillKeyedTable(TVDBDatabase& database, const String& name, const std::vector<KeyedRow>& rows) {
    auto table = TableOf(database, name);
    table->Open();
    for (const KeyedRow& row : rows) {
      table->Append();
      table->FieldByName(u"K").SetAsInteger(row.K);
      if (row.V1) table->FieldByName(u"V1").SetAsInteger(*row.V1);
      if (row.V2) table->FieldByName(u"V2").SetAsString(platform::Utf8ToUtf16(*row.V2));
      table->Post();
    }
  }

  static KeyedRow RowOf(TDataSet& table) {
    KeyedRow row;
    row.K = table.FieldByName(u"K").GetAsInteger();
    if (!table.FieldByName(u"V1").GetIsNull()) row.V1 = table.FieldByName(u"V1").GetAsInteger();
    if (!table.FieldByName(u"V2").GetIsNull()) row.V2 = platform::Utf16ToUtf8(table.FieldByName(u"V2").GetAsString());
    return row;
  }

  static std::vector<KeyedRow> ReadKeyedTable(TVDBDatabase& database, const String& name) {
    auto table = TableOf(database, name);
    table->Open();
    std::vector<KeyedRow> rows;
    for (table->First(); !table->GetEof(); table->Next()) rows.push_back(RowOf(*table));
    return SortedByKey(rows);
  }

  static void DropTable(TVDBDatabase& database, const String& name) {
    auto table = TableOf(database, name);
    if (table->GetExists()) table->DeleteTable();
  }

  // A batch move from table source to table dest of the database (dest on its index "ix" + dest).
  struct Move {
    std::unique_ptr<TVDBTable> Source;
    std::unique_ptr<TVDBTable> Dest;
    std::unique_ptr<TVDBBatchMove> BatchMove;
  };
  static Move MoveOf(TVDBDatabase& database, const String& source, const String& dest, TVDBBatchMode mode) {
    Move move{TableOf(database, source), TableOf(database, dest), std::make_unique<TVDBBatchMove>(nullptr)};
    move.Dest->SetIndexName(u"ix" + dest);
    move.BatchMove->SetSource(move.Source.get());
    move.BatchMove->SetDestination(move.Dest.get());
    move.BatchMove->SetMode(mode);
    return move;
  }
};

// Random keyed tables moved in each mode leave the destination, the counts and the side tables as
// SQLite's statement leaves its tables.
TEST_F(BatchMoveTest, RandomTablesMatchSQLite) {
  struct Case {
    const char* Name;
    TVDBBatchMode Mode;
    bool AbortOnKeyViol;
    const char* Sql;
  };
  const Case cases[] = {
      // A refused record is logged and skipped: the rows INSERT OR IGNORE adds.
      {"append", batAppend, false, "INSERT INTO d SELECT * FROM s WHERE true ON CONFLICT DO NOTHING"},
      // A refused record ends the run in one transaction: as the failing INSERT, nothing is added.
      {"append aborting", batAppend, true, "INSERT INTO d SELECT * FROM s"},
      {"update", batUpdate, true, "UPDATE d SET v1 = s.v1, v2 = s.v2 FROM s WHERE d.k = s.k"},
      {"append-update", batAppendUpdate, true,
       "INSERT INTO d SELECT * FROM s WHERE true ON CONFLICT (k) DO UPDATE SET v1 = excluded.v1, v2 = excluded.v2"},
      {"delete", batDelete, true, "DELETE FROM d WHERE k IN (SELECT k FROM s)"},
  };
  const uint32_t seed = RandomTestSeed("batch move against SQLite");
  const int32_t rounds = 6 * RandomTestScale();
  std::mt19937 random(seed);
  auto database = NewFileDatabase("bm.brv", "BM");
  for (int32_t round = 0; round < rounds && !HasFailure(); ++round) {
    const std::vector<KeyedRow> sourceRows = RandomRows(random, static_cast<int32_t>(random() % 13), 16);
    const std::vector<KeyedRow> destRows = RandomRows(random, static_cast<int32_t>(random() % 13), 16);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", round " + std::to_string(round));
      for (const char16_t* name : {u"S", u"D", u"C", u"KV"}) DropTable(*database, name);
      MakeKeyedTable(*database, u"S", sourceRows);
      MakeKeyedTable(*database, u"D", destRows);
      SqlitePeer peer(sourceRows, destRows);
      const int64_t overlap = peer.Count("SELECT count(*) FROM d WHERE k IN (SELECT k FROM s)");
      const std::vector<KeyedRow> replaced = peer.Rows("d WHERE k IN (SELECT k FROM s)");
      const std::vector<KeyedRow> refused = peer.Rows("s WHERE k IN (SELECT k FROM d)");
      const bool sqliteOk = peer.Exec(c.Sql);

      Move move = MoveOf(*database, u"S", u"D", c.Mode);
      TVDBBatchMove& bm = *move.BatchMove;
      bm.SetAbortOnKeyViol(c.AbortOnKeyViol);
      if (!c.AbortOnKeyViol) bm.SetCommitCount(1 + random() % 4);
      bm.SetChangedTableName(u"C");
      bm.SetKeyViolTableName(u"KV");
      const std::string error = RaisedText([&] { bm.Execute(); });
      EXPECT_EQ(error.empty(), sqliteOk) << error;
      EXPECT_EQ(ReadKeyedTable(*database, u"D"), peer.Rows("d"));
      if (!sqliteOk) continue;
      EXPECT_EQ(bm.GetMovedCount(), peer.Changes());
      EXPECT_EQ(bm.GetChangedCount(), c.Mode == batAppend ? 0 : overlap);
      EXPECT_EQ(bm.GetKeyViolCount(), c.Mode == batAppend ? overlap : 0);
      EXPECT_EQ(bm.GetProblemCount(), 0);
      EXPECT_EQ(ReadKeyedTable(*database, u"C"), c.Mode == batAppend ? std::vector<KeyedRow>{} : replaced);
      EXPECT_EQ(ReadKeyedTable(*database, u"KV"), c.Mode == batAppend ? refused : std::vector<KeyedRow>{});
    }
  }
}

// Copy mode gives the destination the source's columns and indexes in place of its own, and the
// source's rows: CREATE TABLE d AS SELECT * FROM s.
TEST_F(BatchMoveTest, CopyRecreatesTheDestinationWithTheSourcesStructure) {
  const uint32_t seed = RandomTestSeed("batch move copy");
  std::mt19937 random(seed);
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto database = inMemory ? MemoryDatabase() : NewFileDatabase("copy.brv", "CopyDB");
    const std::vector<KeyedRow> sourceRows = RandomRows(random, 1 + static_cast<int32_t>(random() % 20), 40);
    MakeKeyedTable(*database, u"S", sourceRows);
    {
      TVDBFieldDefs fields;
      AddTestField(fields, u"Other", aftWideString, 5);
      CreateTable(*database, u"D", fields);
      auto old = TableOf(*database, u"D");
      old->Open();
      old->AppendRecord({TOleVariant::FromOleStr(u"old")});
    }
    SqlitePeer peer(sourceRows, {});
    ASSERT_TRUE(peer.Exec("DROP TABLE d; CREATE TABLE d AS SELECT * FROM s"));

    Move move = MoveOf(*database, u"S", u"D", batCopy);
    move.Dest->SetIndexName(u"");
    move.BatchMove->SetUseTransactions(!inMemory);
    move.BatchMove->Execute();
    EXPECT_EQ(move.BatchMove->GetMovedCount(), static_cast<int64_t>(sourceRows.size()));
    EXPECT_EQ(ReadKeyedTable(*database, u"D"), peer.Rows("d"));

    auto source = TableOf(*database, u"S");
    auto dest = TableOf(*database, u"D");
    source->Open();
    dest->Open();
    ASSERT_EQ(dest->GetAdvFieldDefs().GetCount(), source->GetAdvFieldDefs().GetCount());
    for (int32_t i = 0; i < source->GetAdvFieldDefs().GetCount(); ++i) {
      const TVDBAdvFieldDef& s = *source->GetAdvFieldDefs().GetDef(i);
      const TVDBAdvFieldDef& d = *dest->GetAdvFieldDefs().GetDef(i);
      EXPECT_EQ(d.Name, s.Name);
      EXPECT_EQ(d.DataType, s.DataType);
      EXPECT_EQ(d.Size, s.Size);
    }
    ASSERT_EQ(dest->GetIndexDefs().GetCount(), 1);
    EXPECT_EQ(dest->GetIndexDefs().GetItem(0).Fields, u"K");
    EXPECT_EQ(dest->GetIndexDefs().GetItem(0).Options & TIndexOptions::ixUnique, TIndexOptions::ixUnique);
  }
}

// 2500 records at CommitCount 1000: commits after records 1000, 2000 and 2500, only the last one
// flushing; a duplicate is counted and logged while the rest moves; progress ends at 1.
TEST_F(BatchMoveTest, CommitsEveryCommitCountRecordsAndLogsADuplicate) {
  platform::FaultyDbFileSystem files(platform::PosixDbFileSystem());
  RouteFilesThrough(&files);
  auto memory = MemoryDatabase();
  std::vector<KeyedRow> rows;
  for (int32_t k = 1; k <= 2500; ++k) rows.push_back({k, k * 3, "r" + std::to_string(k)});
  MakeKeyedTable(*memory, u"S", rows);
  auto database = NewFileDatabase("commit.brv", "CommitDB");
  MakeKeyedTable(*database, u"D", {{1234, -1, "old"}});

  auto source = TableOf(*memory, u"S");
  auto dest = TableOf(*database, u"D");
  TVDBBatchMove bm(nullptr);
  bm.SetSource(source.get());
  bm.SetDestination(dest.get());
  bm.SetAbortOnKeyViol(false);
  bm.SetKeyViolTableName(u"KV");
  struct Step {
    double Progress;
    bool InTransaction;
    int64_t Syncs;
  };
  std::vector<Step> steps;
  bm.OnProgress = [&](TComponent* sender, double progress, TVDBTableOperation operation, bool&) {
    EXPECT_EQ(sender, &bm);
    EXPECT_EQ(operation, tbopBatchAppend);
    steps.push_back({progress, dest->GetDatabase()->GetInTransaction(), files.SyncCount()});
  };
  database->Open();  // kept connected, so that the file stays open and its syncs are the batch move's
  bm.Execute();

  EXPECT_EQ(bm.GetMovedCount(), 2499);
  EXPECT_EQ(bm.GetKeyViolCount(), 1);
  ASSERT_EQ(steps.size(), 2500u);
  // Committed in the loop after records 1000 and 2000, without a sync; the rest after the loop,
  // flushed.
  std::vector<size_t> committedAfter;
  for (size_t i = 0; i < steps.size(); ++i)
    if (!steps[i].InTransaction) committedAfter.push_back(i + 1);
  EXPECT_EQ(committedAfter, (std::vector<size_t>{1000, 2000}));
  EXPECT_EQ(steps[2499].Syncs, steps[0].Syncs);
  EXPECT_FALSE(database->GetInTransaction());
  EXPECT_GT(files.SyncCount(), steps[2499].Syncs);
  EXPECT_EQ(steps.back().Progress, 1.0);
  for (size_t i = 1; i < steps.size(); ++i) ASSERT_LT(steps[i - 1].Progress, steps[i].Progress);

  std::vector<KeyedRow> expected = rows;
  expected[1233] = {1234, -1, "old"};
  EXPECT_EQ(ReadKeyedTable(*database, u"D"), expected);
  EXPECT_EQ(ReadKeyedTable(*database, u"KV"), (std::vector<KeyedRow>{rows[1233]}));
  database->Close();
}

TEST_F(BatchMoveTest, MisuseRaisesTheComponentsErrors) {
  auto database = MemoryDatabase();
  MakeKeyedTable(*database, u"S", {{1, 1, "a"}});
  MakeKeyedTable(*database, u"D", {});
  struct Case {
    const char* What;
    std::function<void(Move&)> Setup;
    std::string Expected;
  };
  const std::vector<Case> cases = {
      {"no destination", [](Move& m) { m.BatchMove->SetDestination(nullptr); },
       "BM1: Invalid batch move parameters"},
      {"no source", [](Move& m) { m.BatchMove->SetSource(nullptr); }, "BM1: Invalid batch move parameters"},
      {"the same table both ways", [](Move& m) { m.BatchMove->SetSource(m.Dest.get()); },
       "BM1: Invalid batch move parameters"},
      {"no records per transaction",
       [](Move& m) {
         m.BatchMove->SetUseTransactions(true);
         m.BatchMove->SetCommitCount(0);
       },
       "BM1: Invalid batch move commit count"},
      {"update without an index",
       [](Move& m) {
         m.Dest->SetIndexName(u"");
         m.BatchMove->SetMode(batUpdate);
       },
       "BM1: Invalid batch move - destination table should have active index for this mode"},
      {"append-update without an index",
       [](Move& m) {
         m.Dest->SetIndexName(u"");
         m.BatchMove->SetMode(batAppendUpdate);
       },
       "BM1: Invalid batch move - destination table should have active index for this mode"},
      {"a mapping of an unknown field", [](Move& m) { m.BatchMove->GetMappings().Add(u"K=Nope"); },
       "Field 'Nope' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Move move = MoveOf(*database, u"S", u"D", batAppend);
    move.BatchMove->SetName(u"BM1");
    move.BatchMove->SetUseTransactions(false);
    c.Setup(move);
    EXPECT_EQ(RaisedText([&] { move.BatchMove->Execute(); }), c.Expected);
    EXPECT_FALSE(move.Source->GetActive());
    EXPECT_FALSE(move.Dest->GetActive());
  }
  EXPECT_TRUE(ReadKeyedTable(*database, u"D").empty());
}

// A record whose value the destination cuts: with AbortOnProblem the run ends (in a transaction,
// rolled back whole; without one, the earlier records stay) and the cut record is never posted;
// otherwise it goes to the problem table. A failing copy is cancelled alike.
TEST_F(BatchMoveTest, ProblemRecordsAbortOrGoToTheProblemTable) {
  auto database = NewFileDatabase("problem.brv", "ProblemDB");
  const std::vector<KeyedRow> sourceRows = {{1, 1, "ab"}, {2, 2, "abcdef"}, {3, 3, "xyz"}, {4, 4, "9"}};
  MakeKeyedTable(*database, u"S", sourceRows);
  struct Case {
    const char* What;
    bool AbortOnProblem;
    bool UseTransactions;
    const char* Mapping;  // empty: by position
    std::string Error;
    std::vector<KeyedRow> Dest;
    std::vector<KeyedRow> Problems;
  };
  const std::string trimming = "Batch move aborted due to problem with fields trimming in destination table";
  const Case cases[] = {
      {"abort in a transaction", true, true, "", trimming, {}, {}},
      {"abort without transactions", true, false, "", trimming, {{1, 1, "ab"}}, {}},
      {"logged", false, true, "", "", {{1, 1, "ab"}, {3, 3, "xyz"}, {4, 4, "9"}}, {{2, 2, "abcdef"}}},
      // Text into a number: "ab" does not convert; the pending record must not outlive the error.
      {"failing conversion in a transaction", true, true, "V1=V2", "*", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    DropTable(*database, u"D");
    DropTable(*database, u"P");
    MakeKeyedTable(*database, u"D", {}, 3);
    Move move = MoveOf(*database, u"S", u"D", batAppend);
    move.Source->SetIndexName(u"ixS");
    TVDBBatchMove& bm = *move.BatchMove;
    bm.SetAbortOnProblem(c.AbortOnProblem);
    bm.SetUseTransactions(c.UseTransactions);
    bm.SetProblemTableName(u"P");
    if (*c.Mapping != 0) {
      bm.GetMappings().Add(u"K");
      bm.GetMappings().Add(platform::Utf8ToUtf16(c.Mapping));
    }
    const std::string error = RaisedText([&] { bm.Execute(); });
    if (c.Error == "*")
      EXPECT_FALSE(error.empty());
    else
      EXPECT_EQ(error, c.Error);
    EXPECT_EQ(ReadKeyedTable(*database, u"D"), c.Dest);
    if (!c.AbortOnProblem) {
      EXPECT_EQ(bm.GetProblemCount(), 1);
      EXPECT_EQ(bm.GetMovedCount(), 3);
      EXPECT_EQ(ReadKeyedTable(*database, u"P"), c.Problems);
    }
  }
}

// RecordCount moves that many records from the source's current one; both tables are back where
// they were: the source open on its record, the destination closed.
TEST_F(BatchMoveTest, RecordCountStartsAtTheCurrentRecord) {
  auto database = MemoryDatabase();
  std::vector<KeyedRow> rows;
  for (int32_t k = 1; k <= 30; ++k) rows.push_back({k, k, {}});
  MakeKeyedTable(*database, u"S", rows);
  MakeKeyedTable(*database, u"D", {});
  Move move = MoveOf(*database, u"S", u"D", batAppend);
  move.Source->SetIndexName(u"ixS");
  move.Source->Open();
  ASSERT_TRUE(move.Source->FindKey({TOleVariant::FromInteger(5)}));
  move.BatchMove->SetUseTransactions(false);
  move.BatchMove->SetRecordCount(10);
  std::vector<double> progress;
  move.BatchMove->OnProgress = [&](TComponent*, double value, TVDBTableOperation, bool&) {
    progress.push_back(value);
  };
  move.BatchMove->Execute();
  EXPECT_EQ(move.BatchMove->GetMovedCount(), 10);
  EXPECT_EQ(ReadKeyedTable(*database, u"D"), std::vector<KeyedRow>(rows.begin() + 4, rows.begin() + 14));
  ASSERT_EQ(progress.size(), 10u);
  EXPECT_EQ(progress.front(), 0.1);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(move.Source->GetActive());
  EXPECT_EQ(move.Source->FieldByName(u"K").GetAsInteger(), 5);
  EXPECT_FALSE(move.Dest->GetActive());
}

// Mapping lines pair fields by name ("dest=source"; one name for both), also when copy mode builds
// the destination from them.
TEST_F(BatchMoveTest, MappingsPairFieldsByName) {
  auto database = MemoryDatabase();
  const std::vector<KeyedRow> rows = {{1, 10, "a"}, {2, {}, "b"}, {3, 30, {}}};
  MakeKeyedTable(*database, u"S", rows);
  {
    TVDBFieldDefs fields;
    AddTestField(fields, u"V2", aftString, 20);
    AddTestField(fields, u"W", aftInteger);
    AddTestField(fields, u"K", aftInteger);
    CreateTable(*database, u"D", fields);
  }
  for (const TVDBBatchMode mode : {batAppend, batCopy}) {
    SCOPED_TRACE(mode == batAppend ? "append" : "copy");
    Move move = MoveOf(*database, u"S", u"D", mode);
    move.Dest->SetIndexName(u"");
    move.BatchMove->SetUseTransactions(false);
    for (const char16_t* line : {u"K", u"W=V1", u"V2"}) move.BatchMove->GetMappings().Add(line);
    move.BatchMove->Execute();
    auto dest = TableOf(*database, u"D");
    dest->Open();
    ASSERT_EQ(dest->GetFieldCount(), 3);
    // Copy mode builds the columns in the order of the lines, with the source columns' types.
    if (mode == batCopy) {
      EXPECT_EQ(dest->GetField(0)->GetFieldName(), u"K");
      EXPECT_EQ(dest->GetField(1)->GetFieldName(), u"W");
      EXPECT_EQ(dest->GetAdvFieldDefs().GetDef(1)->DataType, aftInteger);
      EXPECT_EQ(dest->GetAdvFieldDefs().GetDef(2)->Size, 20);
    }
    std::vector<KeyedRow> got;
    for (dest->First(); !dest->GetEof(); dest->Next()) {
      KeyedRow row;
      row.K = dest->FieldByName(u"K").GetAsInteger();
      if (!dest->FieldByName(u"W").GetIsNull()) row.V1 = dest->FieldByName(u"W").GetAsInteger();
      if (!dest->FieldByName(u"V2").GetIsNull()) row.V2 = platform::Utf16ToUtf8(dest->FieldByName(u"V2").GetAsString());
      got.push_back(row);
    }
    EXPECT_EQ(SortedByKey(got), rows);
  }
}

// An abort from the progress event rolls back what the last commit did not keep and ends the run.
TEST_F(BatchMoveTest, ProgressAbortRollsBackTheOpenTransaction) {
  auto database = NewFileDatabase("abort.brv", "AbortDB");
  std::vector<KeyedRow> rows;
  for (int32_t k = 1; k <= 10; ++k) rows.push_back({k, -k, "r"});
  MakeKeyedTable(*database, u"S", rows);
  const std::pair<TVDBBatchMode, TVDBTableOperation> modes[] = {
      {batAppend, tbopBatchAppend}, {batCopy, tbopBatchCopy}, {batAppendUpdate, tbopBatchAppendUpdate}};
  for (const auto& [mode, operation] : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    DropTable(*database, u"D");
    MakeKeyedTable(*database, u"D", {});
    Move move = MoveOf(*database, u"S", u"D", mode);
    if (mode == batCopy) move.Dest->SetIndexName(u"");
    move.Source->SetIndexName(u"ixS");
    move.BatchMove->SetCommitCount(3);
    int32_t calls = 0;
    move.BatchMove->OnProgress = [&](TComponent*, double value, TVDBTableOperation op, bool& abort) {
      EXPECT_EQ(op, operation);
      EXPECT_FALSE(abort);
      ++calls;
      abort = value >= 0.5;
    };
    move.BatchMove->Execute();
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(ReadKeyedTable(*database, u"D"), std::vector<KeyedRow>(rows.begin(), rows.begin() + 3));
  }
}

// A transaction the caller has open: a move in transactions of its own refuses it before anything
// moves (the caller's change is still pending, for the caller to commit or roll back); a move without
// them runs inside it, whether it succeeds or is refused at a key, and leaves it open for the caller.
TEST_F(BatchMoveTest, TheCallersTransactionStaysTheCallers) {
  auto database = NewFileDatabase("caller.brv", "CallerDB");
  const std::vector<KeyedRow> sourceRows = {{1, 1, "a"}, {2, 2, "b"}, {3, 3, "c"}};
  const KeyedRow callers{7, 7, "caller"};
  struct Case {
    const char* What;
    bool UseTransactions;
    bool Duplicate;  // the destination holds key 2 already: the move is refused there
    bool Commit;     // the caller's outcome
  };
  const Case cases[] = {
      {"own transactions, caller commits", true, false, true},
      {"own transactions, caller rolls back", true, false, false},
      {"in the caller's, caller commits", false, false, true},
      {"in the caller's, caller rolls back", false, false, false},
      {"in the caller's, refused at a key, caller commits", false, true, true},
      {"in the caller's, refused at a key, caller rolls back", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    DropTable(*database, u"S");
    DropTable(*database, u"D");
    MakeKeyedTable(*database, u"S", sourceRows);
    const std::vector<KeyedRow> before = c.Duplicate ? std::vector<KeyedRow>{{2, 0, "old"}} : std::vector<KeyedRow>{};
    MakeKeyedTable(*database, u"D", before);
    Move move = MoveOf(*database, u"S", u"D", batAppend);
    move.Source->SetIndexName(u"ixS");
    move.BatchMove->SetUseTransactions(c.UseTransactions);
    database->Open();
    database->StartTransaction();
    auto other = TableOf(*database, u"D");
    other->Open();
    other->AppendRecord({TOleVariant::FromInteger(callers.K), TOleVariant::FromInteger(*callers.V1),
                         TOleVariant::FromOleStr(u"caller")});
    other->Close();
    const std::string error = RaisedText([&] { move.BatchMove->Execute(); });
    if (c.UseTransactions)
      EXPECT_EQ(error, RaisedText([&] { database->StartTransaction(); }));  // a second start's 10814
    else if (c.Duplicate)
      EXPECT_NE(error.find("key violation"), std::string::npos) << error;
    else
      EXPECT_EQ(error, "");
    ASSERT_TRUE(database->GetInTransaction());
    EXPECT_FALSE(move.Source->GetActive());
    EXPECT_FALSE(move.Dest->GetActive());
    if (c.Commit)
      database->Commit();
    else
      database->Rollback();
    std::vector<KeyedRow> expected = before;
    if (c.Commit) {
      expected.push_back(callers);
      // Refused at key 2, the move stops after key 1.
      if (!c.UseTransactions) expected.push_back(sourceRows[0]);
      if (!c.UseTransactions && !c.Duplicate) {
        expected.push_back(sourceRows[1]);
        expected.push_back(sourceRows[2]);
      }
    }
    EXPECT_EQ(ReadKeyedTable(*database, u"D"), SortedByKey(expected));
    database->Close();
  }
}

// A delete whose source reads the destination's table through a second component: the source's
// saved record is gone, so it is not gone back to, and both datasets end closed or open as they were
// with their controls enabled.
TEST_F(BatchMoveTest, DeleteThroughASecondComponentOnTheDestinationsTable) {
  for (const bool sourceOpen : {false, true}) {
    SCOPED_TRACE(sourceOpen ? "source open" : "source closed");
    auto database = NewFileDatabase("self.brv", "SelfDB");
    DropTable(*database, u"D");
    MakeKeyedTable(*database, u"D", {{1, 1, "a"}, {2, 2, "b"}, {3, 3, "c"}});
    Move move = MoveOf(*database, u"D", u"D", batDelete);
    if (sourceOpen) {
      move.Source->Open();
      move.Source->Next();  // on key 2
    }
    move.BatchMove->Execute();
    EXPECT_EQ(move.BatchMove->GetMovedCount(), 3);
    EXPECT_EQ(move.Source->GetActive(), sourceOpen);
    EXPECT_FALSE(move.Dest->GetActive());
    EXPECT_FALSE(move.Source->ControlsDisabled());
    EXPECT_FALSE(move.Dest->ControlsDisabled());
    EXPECT_EQ(ReadKeyedTable(*database, u"D"), std::vector<KeyedRow>{});
    move.Source->Close();
  }
}

TEST_F(BatchMoveTest, TableBatchMoveReturnsTheMovedCount) {
  auto database = MemoryDatabase();
  MakeKeyedTable(*database, u"S", {{1, 1, "a"}, {2, 2, "b"}, {3, 3, "c"}});
  MakeKeyedTable(*database, u"D", {{2, 0, "old"}});
  auto source = TableOf(*database, u"S");
  auto dest = TableOf(*database, u"D");
  dest->SetIndexName(u"ixD");
  double last = 0;
  dest->OnProgress = [&](TComponent*, double value, TVDBTableOperation operation, bool&) {
    EXPECT_EQ(operation, tbopBatchUpdate);
    last = value;
  };
  EXPECT_EQ(dest->BatchMove(source.get(), batUpdate), 1);
  EXPECT_EQ(last, 1.0);
  EXPECT_EQ(ReadKeyedTable(*database, u"D"), (std::vector<KeyedRow>{{2, 2, "b"}}));
}

TEST_F(BatchMoveTest, FreedSourceAndDestinationAreDropped) {
  auto database = MemoryDatabase();
  Move move = MoveOf(*database, u"S", u"D", batAppend);
  move.Source.reset();
  EXPECT_EQ(move.BatchMove->GetSource(), nullptr);
  EXPECT_NE(move.BatchMove->GetDestination(), nullptr);
  move.Dest.reset();
  EXPECT_EQ(move.BatchMove->GetDestination(), nullptr);
  EXPECT_EQ(RaisedText([&] { move.BatchMove->Execute(); }), "Invalid batch move parameters");
}

// BLOB values move whole between databases and count as unchanged by the copy.
TEST_F(BatchMoveTest, BlobsMoveBetweenDatabases) {
  const uint32_t seed = RandomTestSeed("batch move of BLOBs");
  const std::vector<DataRow> rows = SeededRows(seed, 20, 3000);
  auto from = NewFileDatabase("from.brv", "FromDB");
  auto to = NewFileDatabase("to.brv", "ToDB");
  MakeDataTable(*from, rows);
  MakeDataTable(*to, {});
  auto source = TableOf(*from, u"tblData");
  auto dest = TableOf(*to, u"tblData");
  dest->SetIndexName(u"idx");
  EXPECT_EQ(dest->BatchMove(source.get(), batAppendUpdate), 20);
  EXPECT_EQ(ReadDataTable(*to), Sorted(rows));
}

}  // namespace
}  // namespace vdb
