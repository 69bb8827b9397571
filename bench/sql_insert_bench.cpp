// Inserts through SQL text against SQLite prepared statements, both sides in memory (BRV_BENCH_ROWS
// rows, 100000 when unset), into t (k INTEGER, v INTEGER, n VARCHAR(20); unique index on k) with
// v = 3k and n = "name " + k:
// - BM_SqlInsertPrepared: every row by one prepared "INSERT INTO t VALUES (:k, :v, :n)" run once
//   per row with new parameter values, in one transaction; the counter table_api beside it is the
//   table API doing the same rows (a local cursor's NewRecord, SetFieldValue, Post in one
//   transaction, as table_api_bench does) over the same SQLite seconds;
// - BM_SqlInsertSelect: "INSERT INTO c SELECT k, v, n FROM t" copying those rows into an empty
//   table of the same shape, in one transaction.
// Each run starts from an empty table on both sides (ours recreated, SQLite's emptied by DELETE)
// and checks the row count and the sum of v afterwards. The counter ratio is our seconds over
// SQLite's (PeerTiming.h); the goal is at most 1.0.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "bench/EngineBench.h"
#include "bench/PeerTiming.h"
#include "bench/SqlitePeer.h"
#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Text.h"

namespace {

using namespace vdb;

std::string NameOf(int32_t k) { return "name " + std::to_string(k); }

struct Fixture {
  int32_t rows = bench::BenchRowCount(100000);
  int64_t vSum = 0;
  std::unique_ptr<TVDBDatabase> database;
  sqlite3* peer = nullptr;
  std::unique_ptr<TVDBQuery> insert, insertSelect, count;
  sqlite3_stmt *peerInsert = nullptr, *peerInsertSelect = nullptr;

  Fixture() {
    database = bench::StartMemoryDatabase();
    InstallSQLStatements();
    for (int32_t k = 0; k < rows; ++k) vSum += int64_t(k) * 3;
    if (sqlite3_open(":memory:", &peer) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    bench::Exec(peer,
                "CREATE TABLE t (k INTEGER, v INTEGER, n VARCHAR(20)); CREATE UNIQUE INDEX it ON t (k);"
                "CREATE TABLE c (k INTEGER, v INTEGER, n VARCHAR(20)); CREATE UNIQUE INDEX ic ON c (k)");
    peerInsert = bench::Prepare(peer, "INSERT INTO t VALUES (?, ?, ?)");
    peerInsertSelect = bench::Prepare(peer, "INSERT INTO c SELECT k, v, n FROM t");
    CreateTable(u"t");
    CreateTable(u"c");
    insert = Query(u"INSERT INTO t VALUES (:k, :v, :n)");
    insertSelect = Query(u"INSERT INTO c SELECT k, v, n FROM t");
  }
  ~Fixture() {
    insert.reset();
    insertSelect.reset();
    sqlite3_finalize(peerInsert);
    sqlite3_finalize(peerInsertSelect);
    sqlite3_close(peer);
    database->Close();
    database.reset();
    FinalizeVDBMain();
  }

  // The empty table (k, v, n) with its unique index on k, made anew.
  void CreateTable(const String& name) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"k", aftInteger);
    AddTestField(fields, u"v", aftInteger);
    AddTestField(fields, u"n", aftString, 20);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"i" + name, {u"k"}, true);
    TVDBLocalCursor cursor(database->GetHandle(), name);
    cursor.SetInMemory(true);
    if (database->TableExists(name)) cursor.DeleteTable(false);
    cursor.CreateTable(&fields, &indexes, nullptr);
  }

  std::unique_ptr<TVDBQuery> Query(const String& text) {
    auto query = std::make_unique<TVDBQuery>(nullptr);
    query->SetInMemory(true);
    query->GetSQL().Add(text);
    query->Prepare();
    return query;
  }

  // Row count and sum of v of one of our tables.
  std::pair<int64_t, int64_t> Totals(const String& table) {
    TVDBQuery query(nullptr);
    query.SetInMemory(true);
    query.GetSQL().Add(u"SELECT COUNT(*), SUM(v) FROM " + table);
    query.Open();
    TVDBVariant value;
    query.GetFieldValue(value, 0, false, false);
    const int64_t n = value.GetAsInt64();
    value.SetNull();
    query.GetFieldValue(value, 1, false, false);
    const int64_t sum = value.GetAsInt64();
    query.Close();
    return {n, sum};
  }
  std::pair<int64_t, int64_t> PeerTotals(const char* table) {
    sqlite3_stmt* statement = bench::Prepare(peer, (std::string("SELECT COUNT(*), SUM(v) FROM ") + table).c_str());
    sqlite3_step(statement);
    const std::pair<int64_t, int64_t> totals{sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1)};
    sqlite3_finalize(statement);
    return totals;
  }
  bool Complete(std::pair<int64_t, int64_t> totals) const { return totals.first == rows && totals.second == vSum; }

  void InsertBySql() {
    CreateTable(u"t");
    database->StartTransaction();
    TParam& k = insert->ParamByName(u"k");
    TParam& v = insert->ParamByName(u"v");
    TParam& n = insert->ParamByName(u"n");
    for (int32_t i = 0; i < rows; ++i) {
      k.SetAsInteger(i);
      v.SetAsInteger(i * 3);
      n.SetAsString(platform::Utf8ToUtf16(NameOf(i)));
      insert->ExecSQL();
    }
    database->Commit(false);
  }

  void InsertByTableApi() {
    CreateTable(u"t");
    TVDBLocalCursor cursor(database->GetHandle(), u"t");
    cursor.SetInMemory(true);
    cursor.OpenTable();
    TVDBVariant k(bftSignedInt32), v(bftSignedInt32), n(bftWideVarchar);
    database->StartTransaction();
    for (int32_t i = 0; i < rows; ++i) {
      cursor.NewRecord();
      k.SetAsInteger(i);
      cursor.SetFieldValue(k, 0, true);
      v.SetAsInteger(i * 3);
      cursor.SetFieldValue(v, 1, true);
      n.SetAsWideString(platform::Utf8ToUtf16(NameOf(i)));
      cursor.SetFieldValue(n, 2, true);
      if (!cursor.Post()) throw std::runtime_error("insert refused");
    }
    database->Commit(false);
    cursor.CloseTable();
  }

  void PeerInsert() {
    bench::Exec(peer, "DELETE FROM t; BEGIN");
    for (int32_t i = 0; i < rows; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(peerInsert, 1, i);
      sqlite3_bind_int(peerInsert, 2, i * 3);
      sqlite3_bind_text(peerInsert, 3, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(peerInsert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(peer));
      sqlite3_reset(peerInsert);
    }
    bench::Exec(peer, "COMMIT");
  }

  void InsertSelectBySql() {
    CreateTable(u"c");
    database->StartTransaction();
    insertSelect->ExecSQL();
    database->Commit(false);
  }

  void PeerInsertSelect() {
    bench::Exec(peer, "DELETE FROM c; BEGIN");
    if (sqlite3_step(peerInsertSelect) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(peer));
    sqlite3_reset(peerInsertSelect);
    bench::Exec(peer, "COMMIT");
  }
};

void BM_SqlInsertPrepared(benchmark::State& state) {
  Fixture& f = bench::Shared<Fixture>();
  bench::RunAgainstPeer(state, [&] { f.InsertBySql(); }, "ratio", [&] { f.PeerInsert(); });
  bench::Check(f.Complete(f.Totals(u"t")), "SQL insert");
  bench::Check(f.Complete(f.PeerTotals("t")), "peer insert");
  const auto [tableApiSeconds, peerSeconds] = bench::BestSecondsPerCall([&] { f.InsertByTableApi(); },
                                                                        [&] { f.PeerInsert(); });
  state.counters["table_api"] = tableApiSeconds / peerSeconds;
  bench::Check(f.Complete(f.Totals(u"t")), "table API insert");
  bench::CountWork(state, 0, f.rows);
}

void BM_SqlInsertSelect(benchmark::State& state) {
  Fixture& f = bench::Shared<Fixture>();
  // The source rows on both sides.
  f.InsertByTableApi();
  f.PeerInsert();
  bench::RunAgainstPeer(state, [&] { f.InsertSelectBySql(); }, "ratio", [&] { f.PeerInsertSelect(); });
  bench::Check(f.Complete(f.Totals(u"c")), "INSERT ... SELECT");
  bench::Check(f.Complete(f.PeerTotals("c")), "peer INSERT ... SELECT");
  bench::CountWork(state, 0, f.rows);
}

BENCHMARK(BM_SqlInsertPrepared)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqlInsertSelect)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarksAndFree<Fixture>(argc, argv); }
