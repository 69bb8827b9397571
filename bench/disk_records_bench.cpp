// The disk record manager against SQLite on the same rows: 100000 records (an integer and a short
// string) inserted into a new database file and applied at once, then read back in a full scan.
// SQLite runs a prepared statement inside one transaction on a file of its own (rollback journal,
// 4096-byte pages like ours). Counter vs_sqlite: our seconds over SQLite's.
//
// Like with like: BM_InsertAndApply syncs neither side (our ApplyChanges writes the pages without a
// sync; SQLite runs with synchronous OFF); BM_InsertAndApplySynced syncs both (our file is flushed
// to the disk after ApplyChanges; SQLite runs with synchronous FULL, its default). For the scan both
// read from memory: our table cache keeps the pages, and SQLite's page cache is made large enough
// for the whole table.
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "PeerTiming.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/diskdb/VDBDiskTableTestUtil.h"

namespace {

using namespace vdb;

constexpr int kRows = 100000;

std::string TextOf(int i) { return "name " + std::to_string(i * 7919 % 100003); }

TVDBFieldDefs& Fields(TVDBFieldDefs& defs) {
  AddDiskTestField(defs, u"I", aftInteger);
  AddDiskTestField(defs, u"S", aftString, 30);
  return defs;
}

void Fill(TestDiskTable& t) {
  auto r = t.NewRecord();
  for (int i = 0; i < kRows; ++i) {
    t.SetInt(r, 0, i);
    t.SetText(r, 1, TextOf(i));
    t.Add(r);
  }
  t.Apply();
}

int64_t ScanOurs(TestDiskTable& t) {
  auto r = t.NewRecord();
  TVDBNavigationInfo nav;
  nav.SessionID = TestDiskTable::kSession;
  nav.GetRecordMode = grmNext;
  nav.RecordBuffer = r.data();
  nav.FirstPosition = true;
  int64_t sum = 0;
  char text[31];
  for (;;) {
    t.Records().GetRecordBuffer(nav);
    if (nav.GetRecordResult != grrOK) break;
    int32_t v = 0;
    GetFieldDataFromRecordBuffer(0, t.Fields(), &v, r.data());
    GetFieldDataFromRecordBuffer(1, t.Fields(), text, r.data());
    sum += v + text[0];
  }
  return sum;
}

void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

sqlite3* FillSQLite(const std::string& path, bool sync) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "PRAGMA page_size = 4096");
  Exec(db, sync ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF");
  Exec(db, "PRAGMA cache_size = -65536");
  Exec(db, "CREATE TABLE t (i INTEGER, s VARCHAR(30))");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kRows; ++i) {
    const std::string s = TextOf(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  return db;
}

int64_t ScanSQLite(sqlite3* db) {
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT i, s FROM t", -1, &select, nullptr);
  int64_t sum = 0;
  while (sqlite3_step(select) == SQLITE_ROW)
    sum += sqlite3_column_int(select, 0) + sqlite3_column_text(select, 1)[0];
  sqlite3_finalize(select);
  return sum;
}

void InsertAndApply(benchmark::State& state, bool sync) {
  TestFolder dir;
  int round = 0;
  bench::RunAgainstPeer(
      state,
      [&] {
        TVDBFieldDefs defs;
        TestDiskTable t(dir.Name("ours" + std::to_string(round++)), Fields(defs));
        Fill(t);
        if (sync) t.PageManager().FlushFileBuffers();
      },
      "vs_sqlite",
      [&] {
        sqlite3* db = FillSQLite(dir.Path("peer" + std::to_string(round++)), sync);
        sqlite3_close(db);
      });
  bench::CountWork(state, 0, kRows);
}
void BM_InsertAndApply(benchmark::State& state) { InsertAndApply(state, false); }
BENCHMARK(BM_InsertAndApply)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_InsertAndApplySynced(benchmark::State& state) { InsertAndApply(state, true); }
BENCHMARK(BM_InsertAndApplySynced)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FullScan(benchmark::State& state) {
  TestFolder dir;
  TVDBFieldDefs defs;
  TestDiskTable t(dir.Name("ours"), Fields(defs));
  Fill(t);
  sqlite3* db = FillSQLite(dir.Path("peer"), false);
  int64_t a = 0, b = 0;
  bench::RunAgainstPeer(state, [&] { a = ScanOurs(t); }, "vs_sqlite", [&] { b = ScanSQLite(db); });
  if (a != b) state.SkipWithError("the scans disagree");
  sqlite3_close(db);
  bench::CountWork(state, 0, kRows);
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

}  // namespace
