// The queries of the operator benchmarks as SQL text through the query component, against SQLite
// prepared statements on the same rows, both sides in memory (BRV_BENCH_ROWS rows, 100000 when unset):
// - BM_SqlPointLookup: "SELECT v FROM t WHERE k = :p" on t (k unique and indexed, v = 3k);
// - BM_SqlRangeScan: "SELECT v FROM t WHERE k >= :lo AND k < :hi", 100 keys;
// - BM_SqlJoin: "SELECT b.v FROM s JOIN b ON s.k = b.k" (b: unique indexed k, v = 3k; s: a tenth as
//   many rows with keys drawn from b's);
// - BM_SqlGroupBy: "SELECT k, COUNT(*), SUM(v) FROM g GROUP BY k" (1000 keys, indexed, not unique).
// The parametrised queries are prepared once and opened again with new values (the statement is
// kept); the others are parsed at each opening, as the query component does for a text without
// parameters. The queries ask for read-only results (copied into result tables) unless
// BRV_BENCH_LIVE is set, which asks for live results (a table's rows filtered by its cursor).
// Each reports the ratio of our seconds to SQLite's (PeerTiming.h); the goal is at most 1.0. The
// operator-tree figures of the same queries are query_bench, join_bench and group_by_bench. Every
// run checks its result.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "bench/EngineBench.h"
#include "bench/PeerTiming.h"
#include "bench/SqlitePeer.h"
#include "bench/TwinRows.h"
#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Text.h"

namespace {

using namespace vdb;

constexpr int32_t kRange = 100;
constexpr uint32_t kGroupKeys = 1000;

struct Fixture {
  int32_t rows = bench::BenchRowCount(100000);
  std::unique_ptr<TVDBDatabase> database;
  sqlite3* peer = nullptr;
  int64_t joinSum = 0, groupSum = 0;
  std::unique_ptr<TVDBQuery> point, range, join, group;
  sqlite3_stmt *peerPoint = nullptr, *peerRange = nullptr, *peerJoin = nullptr, *peerGroup = nullptr;
  std::mt19937 random{42};

  Fixture() {
    database = bench::StartMemoryDatabase();
    InstallSQLStatements();
    if (sqlite3_open(":memory:", &peer) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    bench::Exec(peer,
                "CREATE TABLE t (k INTEGER, v INTEGER); CREATE TABLE b (k INTEGER, v INTEGER);"
                "CREATE TABLE s (k INTEGER, v INTEGER); CREATE TABLE g (k INTEGER, v INTEGER); BEGIN");
    std::vector<std::pair<int32_t, int32_t>> t, b, s, g;
    for (int32_t k = 0; k < rows; ++k) t.emplace_back(k, k * 3);
    std::vector<int32_t> keys(static_cast<size_t>(rows));
    for (int32_t k = 0; k < rows; ++k) keys[static_cast<size_t>(k)] = k;
    std::shuffle(keys.begin(), keys.end(), random);
    for (const int32_t k : keys) b.emplace_back(k, k * 3);
    for (int32_t i = 0; i < rows / 10; ++i) {
      const auto k = static_cast<int32_t>(random() % static_cast<uint32_t>(rows));
      s.emplace_back(k, i);
      joinSum += int64_t(k) * 3;
    }
    for (int32_t i = 0; i < rows; ++i) {
      const auto k = static_cast<int32_t>(random() % kGroupKeys);
      const auto v = static_cast<int32_t>(random() % 5000);
      g.emplace_back(k, v);
      groupSum += v;
    }
    Fill(u"t", t, 1);
    Fill(u"b", b, 1);
    Fill(u"s", s, 0);
    Fill(u"g", g, 2);
    bench::Exec(peer, "COMMIT; CREATE UNIQUE INDEX it ON t (k); CREATE UNIQUE INDEX ib ON b (k);"
                      "CREATE INDEX ig ON g (k); ANALYZE");
    point = Query(u"SELECT v FROM t WHERE k = :p");
    range = Query(u"SELECT v FROM t WHERE k >= :lo AND k < :hi");
    join = Query(u"SELECT b.v FROM s JOIN b ON s.k = b.k");
    group = Query(u"SELECT k, COUNT(*), SUM(v) FROM g GROUP BY k");
    peerPoint = bench::Prepare(peer, "SELECT v FROM t WHERE k = ?");
    peerRange = bench::Prepare(peer, "SELECT v FROM t WHERE k >= ? AND k < ?");
    peerJoin = bench::Prepare(peer, "SELECT b.v FROM s JOIN b ON s.k = b.k");
    peerGroup = bench::Prepare(peer, "SELECT k, COUNT(*), SUM(v) FROM g GROUP BY k");
  }
  ~Fixture() {
    point.reset();
    range.reset();
    join.reset();
    group.reset();
    for (sqlite3_stmt* statement : {peerPoint, peerRange, peerJoin, peerGroup}) sqlite3_finalize(statement);
    sqlite3_close(peer);
    database->Close();
    database.reset();
    FinalizeVDBMain();
  }

  // The table (k, v) on both sides; index 1: unique on k, 2: on k, 0: none.
  void Fill(const String& name, const std::vector<std::pair<int32_t, int32_t>>& rowsOfTable, int index) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"k", aftInteger);
    AddTestField(fields, u"v", aftInteger);
    TVDBIndexDefs indexes;
    if (index != 0) AddTestIndex(indexes, u"i" + name, {u"k"}, index == 1);
    {
      TVDBLocalCursor cursor(database->GetHandle(), name);
      cursor.SetInMemory(true);
      cursor.CreateTable(&fields, index != 0 ? &indexes : nullptr, nullptr);
    }
    TVDBTable table(nullptr);
    table.SetInMemory(true);
    table.SetDatabaseName("MEMORY");
    table.SetTableName(name);
    table.Open();
    const std::string insertSql = "INSERT INTO " + platform::Utf16ToUtf8(name) + " VALUES (?, ?)";
    sqlite3_stmt* insert = bench::Prepare(peer, insertSql.c_str());
    for (const auto& [k, v] : rowsOfTable) bench::AppendTwinRow(table, u"v", insert, k, v);
    sqlite3_finalize(insert);
    table.Close();
  }

  static std::unique_ptr<TVDBQuery> Query(const String& text) {
    auto query = std::make_unique<TVDBQuery>(nullptr);
    query->SetInMemory(true);
    if (std::getenv("BRV_BENCH_LIVE") != nullptr) query->SetRequestLive(true);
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
    return sum;
  }
  int32_t RandomKey(int32_t below) { return static_cast<int32_t>(random() % static_cast<uint32_t>(below)); }
};

int64_t RangeSum(int32_t lo) { return int64_t(3) * (int64_t(lo) * kRange + kRange * (kRange - 1) / 2); }

// The sum of the peer statement's column over its rows.
int64_t PeerSum(sqlite3_stmt* statement, int column = 0) {
  int64_t sum = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) sum += sqlite3_column_int64(statement, column);
  sqlite3_reset(statement);
  return sum;
}

void BM_SqlPointLookup(benchmark::State& state) {
  Fixture& f = bench::Shared<Fixture>();
  auto ours = [&] {
    const int32_t k = f.RandomKey(f.rows);
    f.point->ParamByName(u"p").SetAsInteger(k);
    bench::Check(Fixture::Run(*f.point) == int64_t(k) * 3, "point");
  };
  auto peer = [&] {
    const int32_t k = f.RandomKey(f.rows);
    sqlite3_bind_int(f.peerPoint, 1, k);
    bench::Check(PeerSum(f.peerPoint) == int64_t(k) * 3, "peer point");
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
}

void BM_SqlRangeScan(benchmark::State& state) {
  Fixture& f = bench::Shared<Fixture>();
  auto ours = [&] {
    const int32_t lo = f.RandomKey(f.rows - kRange);
    f.range->ParamByName(u"lo").SetAsInteger(lo);
    f.range->ParamByName(u"hi").SetAsInteger(lo + kRange);
    bench::Check(Fixture::Run(*f.range) == RangeSum(lo), "range");
  };
  auto peer = [&] {
    const int32_t lo = f.RandomKey(f.rows - kRange);
    sqlite3_bind_int(f.peerRange, 1, lo);
    sqlite3_bind_int(f.peerRange, 2, lo + kRange);
    bench::Check(PeerSum(f.peerRange) == RangeSum(lo), "peer range");
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
}

void BM_SqlJoin(benchmark::State& state) {
  Fixture& f = bench::Shared<Fixture>();
  bench::RunAgainstPeer(
      state, [&] { bench::Check(Fixture::Run(*f.join) == f.joinSum, "join"); }, "ratio",
      [&] { bench::Check(PeerSum(f.peerJoin) == f.joinSum, "peer join"); });
}

void BM_SqlGroupBy(benchmark::State& state) {
  Fixture& f = bench::Shared<Fixture>();
  bench::RunAgainstPeer(
      state, [&] { bench::Check(Fixture::Run(*f.group, 2) == f.groupSum, "group by"); }, "ratio",
      [&] { bench::Check(PeerSum(f.peerGroup, 2) == f.groupSum, "peer group by"); });
}

BENCHMARK(BM_SqlPointLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqlRangeScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqlJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlGroupBy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarksAndFree<Fixture>(argc, argv); }
