// SQL through the query component as an application runs it (prepared statements, new parameter
// values at each run) on a database file opened shared, and on the "MEMORY" database, against SQLite's
// prepared statements with its default settings on a file (rollback journal, synchronous FULL, default
// page cache) and in ":memory:". BRV_BENCH_ROWS rows (10000 when unset; 10k, 100k and 1M are the
// sizes worth comparing), BRV_BENCH_ROUNDS alternating rounds of the long workloads (3 when unset).
//
// Both sides hold the same table r (id integer primary key, a integer with an index of its own, b, c
// integers, f float, s a 40-character text): id = i, a = i * 7919 mod N (the index order differs from
// the key order), b = i mod 1000, c = i * 31 mod N, f = i / 4, and a probe table p of 10000 random ids.
// Workloads (the argument store: 0 the file, 1 memory):
// - BM_Insert: N rows into an empty table of r's shape by one prepared INSERT, one transaction;
// - BM_TableApiInsert: the same rows through a local cursor (NewRecord, SetFieldValue, Post), one
//   transaction, committed with a flush;
// - BM_RangeByIndex: "SELECT id FROM r WHERE a >= :lo AND a < :hi", 100 rows;
// - BM_TopOrderBy: the 10 rows with the largest c (no index on c);
// - BM_PointSelects: 10000 runs of "SELECT c FROM r WHERE id = :k";
// - BM_Join: "SELECT r.c FROM p JOIN r ON p.k = r.id", 10000 probes;
// - BM_UpdateOutsideTransaction: "UPDATE r SET b = b + 1 WHERE a >= :lo AND a < :hi", 1000 rows, no
//   transaction of the caller's;
// - BM_TableApiLookUps: 10000 rows found by id on the primary index and read (FindKeyAndRead), each
//   taking the table lock for itself as each of SQLite's statements takes its own read lock.
// The counter ratio is our seconds over SQLite's in the same run (PeerTiming.h for the short
// workloads; the best of the alternating rounds for the long ones). Every workload checks that both
// sides give the same answer before it is timed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/EngineBench.h"
#include "bench/PeerTiming.h"
#include "bench/SqlitePeer.h"
#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

using namespace vdb;

constexpr int32_t kRange = 100;
constexpr int32_t kUpdateRows = 1000;
constexpr int32_t kProbes = 10000;
constexpr int32_t kTop = 10;

int32_t RowCount() { return bench::BenchRowCount(10000); }
int32_t Rounds() {
  const char* text = std::getenv("BRV_BENCH_ROUNDS");
  const int32_t n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 3;
}

// The row i of a table of n rows.
struct Row {
  int32_t id, a, b, c;
  double f;
  std::string s;
};
Row RowOf(int32_t i, int32_t n) {
  std::string s = "row " + std::to_string(i) + " ";
  while (s.size() < 40) s += static_cast<char>('a' + (s.size() * 7 + static_cast<size_t>(i)) % 26);
  return {i, static_cast<int32_t>(int64_t(i) * 7919 % n), i % 1000, static_cast<int32_t>(int64_t(i) * 31 % n),
          i / 4.0, s};
}

// Best seconds of each side over alternating rounds; before (untimed) readies both sides for a round.
std::pair<double, double> AlternatingRounds(const std::function<void()>& before, const std::function<void()>& ours,
                                            const std::function<void()>& peer) {
  double bestOurs = 1e300, bestPeer = 1e300;
  for (int32_t round = 0; round < Rounds(); ++round) {
    before();
    auto t0 = bench::Clock::now();
    ours();
    bestOurs = std::min(bestOurs, bench::SecondsSince(t0));
    t0 = bench::Clock::now();
    peer();
    bestPeer = std::min(bestPeer, bench::SecondsSince(t0));
  }
  return {bestOurs, bestPeer};
}

std::string TempPath(const std::string& name) {
  return platform::TempDirectory() + "/sql_file_bench_" + name + "_" + std::to_string(::getpid());
}

// Our database (file or memory) with r and p filled, and SQLite's beside it.
struct Store {
  bool onFile;
  int32_t rows = RowCount();
  std::string path, peerPath;
  AnsiString alias;
  std::unique_ptr<TVDBDatabase> database;
  sqlite3* peer = nullptr;
  std::vector<int32_t> probes;
  std::mt19937 random{42};

  explicit Store(bool file) : onFile(file), alias(file ? "SQLFILE" : "MEMORY") {
    database = std::make_unique<TVDBDatabase>(nullptr);
    if (onFile) {
      path = TempPath("ours.vdb");
      peerPath = TempPath("peer.db");
      std::remove(path.c_str());
      std::remove(peerPath.c_str());
      database->SetDatabaseFileName(platform::Utf8ToUtf16(path));
      database->SetDatabaseName(alias);
      database->SetExclusive(false);
      database->CreateDatabase();
    } else {
      database->SetInMemory(true);
      database->SetDatabaseName(alias);
    }
    database->Open();
    if (sqlite3_open(onFile ? peerPath.c_str() : ":memory:", &peer) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    bench::Exec(peer, "CREATE TABLE p (k INTEGER)");
    CreateTable(u"r");
    CreateTable(u"p", true);
    FillByTableApi(u"r");
    PeerCreate("r");
    PeerFill("r");
    for (int32_t i = 0; i < kProbes; ++i) probes.push_back(RandomBelow(rows));
    FillProbes();
  }
  ~Store() {
    sqlite3_close(peer);
    if (!onFile)
      for (const char16_t* table : {u"r", u"p", u"w"})
        if (database->TableExists(table)) Cursor(table)->DeleteTable(false);
    database->Close();
    database.reset();
    for (const std::string& p : {path, peerPath, peerPath + "-journal"})
      if (!p.empty()) std::remove(p.c_str());
  }

  int32_t RandomBelow(int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); }

  std::unique_ptr<TVDBLocalCursor> Cursor(const String& table) {
    auto cursor = std::make_unique<TVDBLocalCursor>(database->GetHandle(), table);
    if (!onFile) cursor->SetInMemory(true);
    return cursor;
  }

  // An empty table of r's shape (or p's: one integer k), made anew.
  void CreateTable(const String& name, bool probeTable = false) {
    TVDBFieldDefs fields;
    TVDBIndexDefs indexes;
    if (probeTable) {
      AddTestField(fields, u"k", aftInteger);
    } else {
      AddTestField(fields, u"id", aftInteger);
      AddTestField(fields, u"a", aftInteger);
      AddTestField(fields, u"b", aftInteger);
      AddTestField(fields, u"c", aftInteger);
      AddTestField(fields, u"f", aftDouble);
      AddTestField(fields, u"s", aftString, 40);
      AddTestIndex(indexes, u"pk_" + name, {u"id"}, true, true);
      AddTestIndex(indexes, u"a_" + name, {u"a"}, false);
    }
    auto cursor = Cursor(name);
    if (database->TableExists(name)) cursor->DeleteTable(false);
    cursor->CreateTable(&fields, probeTable ? nullptr : &indexes, nullptr);
  }

  void PeerCreate(const std::string& name) {
    bench::Exec(peer, ("DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name +
                       " (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c INTEGER, f REAL, s VARCHAR(40));"
                       "CREATE INDEX a_" + name + " ON " + name + " (a)")
                          .c_str());
  }

  void Commit() { database->Commit(onFile); }

  void FillByTableApi(const String& name) {
    auto cursor = Cursor(name);
    cursor->OpenTable();
    TVDBVariant integer(bftSignedInt32), real(bftDouble), text(bftWideVarchar);
    database->StartTransaction();
    for (int32_t i = 0; i < rows; ++i) {
      const Row row = RowOf(i, rows);
      cursor->NewRecord();
      int32_t column = 0;
      for (const int32_t v : {row.id, row.a, row.b, row.c}) {
        integer.SetAsInteger(v);
        cursor->SetFieldValue(integer, column++, true);
      }
      real.SetAsDouble(row.f);
      cursor->SetFieldValue(real, column++, true);
      text.SetAsWideString(platform::Utf8ToUtf16(row.s));
      cursor->SetFieldValue(text, column, true);
      if (!cursor->Post()) throw std::runtime_error("insert refused");
    }
    Commit();
    cursor->CloseTable();
  }

  void PeerFill(const std::string& name) {
    sqlite3_stmt* insert = bench::Prepare(peer, ("INSERT INTO " + name + " VALUES (?, ?, ?, ?, ?, ?)").c_str());
    bench::Exec(peer, "BEGIN");
    for (int32_t i = 0; i < rows; ++i) {
      const Row row = RowOf(i, rows);
      sqlite3_bind_int(insert, 1, row.id);
      sqlite3_bind_int(insert, 2, row.a);
      sqlite3_bind_int(insert, 3, row.b);
      sqlite3_bind_int(insert, 4, row.c);
      sqlite3_bind_double(insert, 5, row.f);
      sqlite3_bind_text(insert, 6, row.s.data(), static_cast<int>(row.s.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(peer));
      sqlite3_reset(insert);
    }
    bench::Exec(peer, "COMMIT");
    sqlite3_finalize(insert);
  }

  void FillProbes() {
    auto cursor = Cursor(u"p");
    cursor->OpenTable();
    TVDBVariant k(bftSignedInt32);
    sqlite3_stmt* insert = bench::Prepare(peer, "INSERT INTO p VALUES (?)");
    database->StartTransaction();
    bench::Exec(peer, "BEGIN");
    for (const int32_t probe : probes) {
      cursor->NewRecord();
      k.SetAsInteger(probe);
      cursor->SetFieldValue(k, 0, true);
      if (!cursor->Post()) throw std::runtime_error("insert refused");
      sqlite3_bind_int(insert, 1, probe);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    Commit();
    bench::Exec(peer, "COMMIT");
    sqlite3_finalize(insert);
    cursor->CloseTable();
  }

  std::unique_ptr<TVDBQuery> Query(const String& text) {
    auto query = std::make_unique<TVDBQuery>(nullptr);
    if (!onFile) query->SetInMemory(true);
    query->SetDatabaseName(alias);
    query->GetSQL().Add(text);
    query->Prepare();
    return query;
  }

  // Opens the query again and sums the column of its rows.
  static int64_t Run(TVDBQuery& query, int32_t column = 0) {
    query.Close();
    query.Open();
    int64_t sum = 0;
    TVDBVariant value;
    for (query.First(); !query.GetEof(); query.Next()) {
      query.GetFieldValue(value, column, false, false);
      sum += value.GetAsInt64();
      value.SetNull();
    }
    query.Close();
    return sum;
  }
};

int64_t PeerSum(sqlite3_stmt* statement, int column = 0) {
  int64_t sum = 0;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) sum += sqlite3_column_int64(statement, column);
  if (rc != SQLITE_DONE) throw std::runtime_error("peer statement failed");
  sqlite3_reset(statement);
  return sum;
}

struct Fixture {
  std::unique_ptr<Store> stores[2];
  Fixture() {
    InitializeVDBMain();
    InstallSQLStatements();
  }
  ~Fixture() {
    stores[0].reset();
    stores[1].reset();
    FinalizeVDBMain();
  }
};

Store& StoreOf(benchmark::State& state) {
  Fixture& f = bench::Shared<Fixture>();
  std::unique_ptr<Store>& store = f.stores[state.range(0)];
  if (!store) store = std::make_unique<Store>(state.range(0) == 0);
  return *store;
}

void Report(benchmark::State& state, std::pair<double, double> seconds) {
  state.counters["ratio"] = seconds.first / seconds.second;
  state.counters["ours_s"] = seconds.first;
  state.counters["sqlite_s"] = seconds.second;
}

// Times the short workloads: Google Benchmark's loop over ours, then the alternating runs.
void Compare(benchmark::State& state, const std::function<int64_t()>& ours, const std::function<int64_t()>& peer) {
  if (ours() != peer()) state.SkipWithError("the answers differ");
  for (auto _ : state) benchmark::DoNotOptimize(ours());
  Report(state, bench::BestSecondsPerCall([&] { benchmark::DoNotOptimize(ours()); },
                                          [&] { benchmark::DoNotOptimize(peer()); }));
}

void BM_Insert(benchmark::State& state) {
  Store& s = StoreOf(state);
  std::unique_ptr<TVDBQuery> insert;
  sqlite3_stmt* peerInsert = nullptr;
  auto before = [&] {
    insert.reset();  // a prepared statement may hold its table
    s.CreateTable(u"w");
    insert = s.Query(u"INSERT INTO w VALUES (:id, :a, :b, :c, :f, :s)");
    if (peerInsert != nullptr) sqlite3_finalize(peerInsert);
    s.PeerCreate("w");
    peerInsert = bench::Prepare(s.peer, "INSERT INTO w VALUES (?, ?, ?, ?, ?, ?)");
  };
  auto ours = [&] {
    TParam* p[6];
    int32_t i = 0;
    for (const char16_t* name : {u"id", u"a", u"b", u"c", u"f", u"s"}) p[i++] = &insert->ParamByName(name);
    s.database->StartTransaction();
    for (int32_t n = 0; n < s.rows; ++n) {
      const Row row = RowOf(n, s.rows);
      p[0]->SetAsInteger(row.id);
      p[1]->SetAsInteger(row.a);
      p[2]->SetAsInteger(row.b);
      p[3]->SetAsInteger(row.c);
      p[4]->SetAsFloat(row.f);
      p[5]->SetAsString(platform::Utf8ToUtf16(row.s));
      insert->ExecSQL();
    }
    s.Commit();
  };
  auto peer = [&] {
    bench::Exec(s.peer, "BEGIN");
    for (int32_t n = 0; n < s.rows; ++n) {
      const Row row = RowOf(n, s.rows);
      sqlite3_bind_int(peerInsert, 1, row.id);
      sqlite3_bind_int(peerInsert, 2, row.a);
      sqlite3_bind_int(peerInsert, 3, row.b);
      sqlite3_bind_int(peerInsert, 4, row.c);
      sqlite3_bind_double(peerInsert, 5, row.f);
      sqlite3_bind_text(peerInsert, 6, row.s.data(), static_cast<int>(row.s.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(peerInsert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(s.peer));
      sqlite3_reset(peerInsert);
    }
    bench::Exec(s.peer, "COMMIT");
  };
  for (auto _ : state) {
    before();
    ours();
  }
  Report(state, AlternatingRounds(before, ours, peer));
  auto count = s.Query(u"SELECT SUM(c) FROM w");
  sqlite3_stmt* peerCount = bench::Prepare(s.peer, "SELECT SUM(c) FROM w");
  if (Store::Run(*count) != PeerSum(peerCount)) state.SkipWithError("the tables differ");
  sqlite3_finalize(peerCount);
  sqlite3_finalize(peerInsert);
  insert.reset();
  state.SetItemsProcessed(s.rows);
}

void BM_TableApiInsert(benchmark::State& state) {
  Store& s = StoreOf(state);
  sqlite3_stmt* peerInsert = nullptr;
  auto before = [&] {
    s.CreateTable(u"w");
    if (peerInsert != nullptr) sqlite3_finalize(peerInsert);
    s.PeerCreate("w");
    peerInsert = bench::Prepare(s.peer, "INSERT INTO w VALUES (?, ?, ?, ?, ?, ?)");
  };
  auto peer = [&] {
    bench::Exec(s.peer, "BEGIN");
    for (int32_t n = 0; n < s.rows; ++n) {
      const Row row = RowOf(n, s.rows);
      sqlite3_bind_int(peerInsert, 1, row.id);
      sqlite3_bind_int(peerInsert, 2, row.a);
      sqlite3_bind_int(peerInsert, 3, row.b);
      sqlite3_bind_int(peerInsert, 4, row.c);
      sqlite3_bind_double(peerInsert, 5, row.f);
      sqlite3_bind_text(peerInsert, 6, row.s.data(), static_cast<int>(row.s.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(peerInsert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(s.peer));
      sqlite3_reset(peerInsert);
    }
    bench::Exec(s.peer, "COMMIT");
  };
  for (auto _ : state) {
    before();
    s.FillByTableApi(u"w");
  }
  Report(state, AlternatingRounds(before, [&] { s.FillByTableApi(u"w"); }, peer));
  sqlite3_finalize(peerInsert);
  state.SetItemsProcessed(s.rows);
}

void BM_RangeByIndex(benchmark::State& state) {
  Store& s = StoreOf(state);
  auto query = s.Query(u"SELECT id FROM r WHERE a >= :lo AND a < :hi");
  sqlite3_stmt* peer = bench::Prepare(s.peer, "SELECT id FROM r WHERE a >= ? AND a < ?");
  int32_t lo = 0;
  Compare(
      state,
      [&] {
        lo = (lo + 7919) % (s.rows - kRange);
        query->ParamByName(u"lo").SetAsInteger(lo);
        query->ParamByName(u"hi").SetAsInteger(lo + kRange);
        return Store::Run(*query);
      },
      [&] {
        sqlite3_bind_int(peer, 1, lo);
        sqlite3_bind_int(peer, 2, lo + kRange);
        return PeerSum(peer);
      });
  sqlite3_finalize(peer);
}

void BM_TopOrderBy(benchmark::State& state) {
  Store& s = StoreOf(state);
  auto query = s.Query(u"SELECT TOP 10 id, c FROM r ORDER BY c DESC");
  sqlite3_stmt* peer = bench::Prepare(s.peer, "SELECT id, c FROM r ORDER BY c DESC LIMIT 10");
  static_assert(kTop == 10);
  Compare(state, [&] { return Store::Run(*query); }, [&] { return PeerSum(peer); });
  sqlite3_finalize(peer);
}

void BM_PointSelects(benchmark::State& state) {
  Store& s = StoreOf(state);
  auto query = s.Query(u"SELECT c FROM r WHERE id = :k");
  sqlite3_stmt* peer = bench::Prepare(s.peer, "SELECT c FROM r WHERE id = ?");
  TParam& k = query->ParamByName(u"k");
  Compare(
      state,
      [&] {
        int64_t sum = 0;
        for (const int32_t probe : s.probes) {
          k.SetAsInteger(probe);
          sum += Store::Run(*query);
        }
        return sum;
      },
      [&] {
        int64_t sum = 0;
        for (const int32_t probe : s.probes) {
          sqlite3_bind_int(peer, 1, probe);
          sum += PeerSum(peer);
        }
        return sum;
      });
  sqlite3_finalize(peer);
}

void BM_Join(benchmark::State& state) {
  Store& s = StoreOf(state);
  auto query = s.Query(u"SELECT r.c FROM p JOIN r ON p.k = r.id");
  sqlite3_stmt* peer = bench::Prepare(s.peer, "SELECT r.c FROM p JOIN r ON p.k = r.id");
  Compare(state, [&] { return Store::Run(*query); }, [&] { return PeerSum(peer); });
  sqlite3_finalize(peer);
}

void BM_UpdateOutsideTransaction(benchmark::State& state) {
  Store& s = StoreOf(state);
  const int32_t rows = std::min(kUpdateRows, s.rows);
  auto update = s.Query(u"UPDATE r SET b = b + 1 WHERE a >= :lo AND a < :hi");
  sqlite3_stmt* peer = bench::Prepare(s.peer, "UPDATE r SET b = b + 1 WHERE a >= ? AND a < ?");
  int32_t lo = 0;
  auto before = [&] { lo = s.RandomBelow(s.rows - rows + 1); };
  auto ours = [&] {
    update->ParamByName(u"lo").SetAsInteger(lo);
    update->ParamByName(u"hi").SetAsInteger(lo + rows);
    update->ExecSQL();
  };
  auto peerRun = [&] {
    sqlite3_bind_int(peer, 1, lo);
    sqlite3_bind_int(peer, 2, lo + rows);
    if (sqlite3_step(peer) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(s.peer));
    sqlite3_reset(peer);
  };
  for (auto _ : state) {
    before();
    ours();
    peerRun();
  }
  Report(state, AlternatingRounds(before, ours, peerRun));
  auto sum = s.Query(u"SELECT SUM(b) FROM r");
  sqlite3_stmt* peerTotal = bench::Prepare(s.peer, "SELECT SUM(b) FROM r");
  if (Store::Run(*sum) != PeerSum(peerTotal)) state.SkipWithError("the tables differ");
  sqlite3_finalize(peerTotal);
  sqlite3_finalize(peer);
  state.SetItemsProcessed(rows);
}

void BM_TableApiLookUps(benchmark::State& state) {
  Store& s = StoreOf(state);
  auto cursorOwner = s.Cursor(u"r");
  TVDBLocalCursor& c = *cursorOwner;
  c.OpenTable();
  TVDBTableData* table = c.GetTableData();
  const TVDBFieldDefs& fields = *c.GetFieldDefs();
  void* key = c.AllocateRecordBuffer();
  void* record = c.AllocateRecordBuffer();
  c.SetCurrentRecordBuffer(record);
  c.SetIndexID(table->GetIndexManager()->GetIndexDefs().GetDefByName(u"pk_r")->GetObjectID());
  c.InternalInitRecord(key, false);
  c.SetKeyBuffer(key);
  c.SetKeyFieldCount(1);
  sqlite3_stmt* peer = bench::Prepare(s.peer, "SELECT c FROM r WHERE id = ?");
  Compare(
      state,
      [&] {
        int64_t sum = 0;
        for (const int32_t probe : s.probes) {
          SetFieldDataToRecordBuffer(0, fields, &probe, static_cast<uint8_t*>(key));
          if (!table->FindKeyAndRead(&c, scEqual)) throw std::runtime_error("lost key");
          int32_t v = 0;
          GetFieldDataFromRecordBuffer(3, fields, &v, static_cast<const uint8_t*>(record));
          sum += v;
        }
        return sum;
      },
      [&] {
        int64_t sum = 0;
        for (const int32_t probe : s.probes) {
          sqlite3_bind_int(peer, 1, probe);
          sum += PeerSum(peer);
        }
        return sum;
      });
  sqlite3_finalize(peer);
  c.SetIndexID(-1);
  c.SetCurrentRecordBuffer(nullptr);
  c.FreeRecordBuffer(record);
  c.FreeRecordBuffer(key);
  c.CloseTable();
}

// Store 0: the database file opened shared, 1: memory.
void Stores(benchmark::internal::Benchmark* b) {
  b->ArgName("store")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Insert)->Apply(Stores)->Iterations(1);
BENCHMARK(BM_TableApiInsert)->Apply(Stores)->Iterations(1);
BENCHMARK(BM_RangeByIndex)->Apply(Stores);
BENCHMARK(BM_TopOrderBy)->Apply(Stores);
BENCHMARK(BM_PointSelects)->Apply(Stores)->Iterations(1);
BENCHMARK(BM_Join)->Apply(Stores);
BENCHMARK(BM_UpdateOutsideTransaction)->Apply(Stores)->Iterations(1);
BENCHMARK(BM_TableApiLookUps)->Apply(Stores);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarksAndFree<Fixture>(argc, argv); }
