// Grouping against SQLite prepared statements on the same rows (BRV_BENCH_ROWS rows, 100000 when
// unset; 1000000 for the full run), both in memory, both with an index on the key k (1000 keys):
// "SELECT k, COUNT(*), SUM(v) FROM t GROUP BY k" (our tree: a group-by operator on a table operator
// read in key order) and "SELECT COUNT(DISTINCT v) FROM t" (5000 distinct values, kept in the
// aggregate's value table). Beside them, the table API beneath: every row's k and v read through a
// table component on the key index against SQLite stepping "SELECT k, v FROM t ORDER BY k".
// Each reports the ratio of our seconds to SQLite's (PeerTiming.h); the goal is at most 1.0. Every
// run checks its result.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/KeyValueTable.h"
#include "bench/PeerTiming.h"
#include "bench/SqlitePeer.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/query/VDBAOGroupBy.h"
#include "dbengine/query/VDBAOTable.h"
#include "dbengine/query/VDBFields.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/lexer/VDBLexer.h"
#include "platform/Text.h"

namespace {

using namespace vdb;

constexpr int32_t kKeys = 1000;
constexpr int32_t kDistinctValues = 5000;

int32_t RowCount() {
  const char* text = std::getenv("BRV_BENCH_ROWS");
  const int32_t n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 100000;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

struct Fixture {
  int32_t rows = RowCount();
  int64_t sumOfV = 0;
  bench::KeyValueTable data{false};
  sqlite3* peer = data.peer;
  sqlite3_stmt* peerGroup = nullptr;
  sqlite3_stmt* peerDistinct = nullptr;
  sqlite3_stmt* peerScan = nullptr;

  Fixture() {
    std::mt19937 random(42);
    for (int32_t i = 0; i < rows; ++i) {
      const auto k = static_cast<int32_t>(random() % kKeys);
      const auto v = static_cast<int32_t>(random() % kDistinctValues);
      sumOfV += v;
      data.Append(k, v);
    }
    data.Finish();
    peerGroup = bench::Prepare(peer, "SELECT k, COUNT(*), SUM(v) FROM t GROUP BY k");
    peerDistinct = bench::Prepare(peer, "SELECT COUNT(DISTINCT v) FROM t");
    peerScan = bench::Prepare(peer, "SELECT k, v FROM t ORDER BY k");
  }
  ~Fixture() {
    sqlite3_finalize(peerGroup);
    sqlite3_finalize(peerDistinct);
    sqlite3_finalize(peerScan);
  }

  static TVDBSelectListItem Column(const char16_t* name) {
    TVDBSelectListItem item;
    item.FieldName = name;
    return item;
  }
  static TVDBSelectListItem Aggregate(const char* text) {
    TVDBLexer lexer(platform::Utf8ToUtf16(text), nullptr);
    lexer.GetNextCommand();
    auto expression = std::make_unique<TVDBExpression>(nullptr, nullptr);
    expression->ParseForValueExpression(&lexer);
    TVDBSelectListItem item;
    item.IsExpression = true;
    item.ValueExpr = expression.release();
    return item;
  }

  // A new tree over t, run: the group-by operator on a table operator, grouped on k when asked.
  std::unique_ptr<TVDBAOGroupBy> Run(bool grouped, std::vector<TVDBSelectListItem> items) {
    auto child = std::make_unique<TVDBAOTable>(nullptr, nullptr, "MEMORY", "", u"t", u"", u"", nullptr, true, false,
                                               false);
    TVDBFields groupBy;
    if (grouped) groupBy.Append(Column(u"k"));
    auto ao = std::make_unique<TVDBAOGroupBy>(nullptr, nullptr, child.release(), &groupBy);
    TVDBFields select;
    for (const TVDBSelectListItem& item : items) select.Append(item);
    ao->SetResultFields(select.Items, false);
    ao->Execute(true);
    return ao;
  }
};

// Made on first use and freed before the program's exit handlers run (the engine's thread-local
// pools go with them).
std::unique_ptr<Fixture> shared;
Fixture& Shared() {
  if (!shared) shared = std::make_unique<Fixture>();
  return *shared;
}

void BM_GroupByCountSum(benchmark::State& state) {
  Fixture& f = Shared();
  auto ours = [&] {
    auto ao = f.Run(true, {Fixture::Column(u"k"), Fixture::Aggregate("COUNT(*)"), Fixture::Aggregate("SUM(v)")});
    TVDBDataSet& result = *ao->GetResultDataset();
    int64_t rows = 0, sum = 0, groups = 0;
    TVDBVariant value;
    for (result.First(); !result.GetEof(); result.Next()) {
      result.GetFieldValue(value, 1, false, false);
      rows += value.GetAsInt64();
      result.GetFieldValue(value, 2, false, false);
      sum += value.GetAsInt64();
      ++groups;
    }
    Check(rows == f.rows && sum == f.sumOfV && groups <= kKeys, "group by");
  };
  auto peer = [&] {
    int64_t rows = 0, sum = 0;
    while (sqlite3_step(f.peerGroup) == SQLITE_ROW) {
      rows += sqlite3_column_int64(f.peerGroup, 1);
      sum += sqlite3_column_int64(f.peerGroup, 2);
    }
    sqlite3_reset(f.peerGroup);
    Check(rows == f.rows && sum == f.sumOfV, "peer group by");
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
}

void BM_CountDistinct(benchmark::State& state) {
  Fixture& f = Shared();
  int64_t expected = -1;
  Check(sqlite3_step(f.peerDistinct) == SQLITE_ROW, "peer distinct");
  expected = sqlite3_column_int64(f.peerDistinct, 0);
  sqlite3_reset(f.peerDistinct);
  auto ours = [&] {
    auto ao = f.Run(false, {Fixture::Aggregate("COUNT(DISTINCT v)")});
    TVDBDataSet& result = *ao->GetResultDataset();
    TVDBVariant value;
    result.First();
    result.GetFieldValue(value, 0, false, false);
    Check(value.GetAsInt64() == expected, "count distinct");
  };
  auto peer = [&] {
    Check(sqlite3_step(f.peerDistinct) == SQLITE_ROW && sqlite3_column_int64(f.peerDistinct, 0) == expected,
          "peer distinct");
    sqlite3_reset(f.peerDistinct);
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
}

void BM_TableApiScanInKeyOrder(benchmark::State& state) {
  Fixture& f = Shared();
  std::unique_ptr<TVDBTable> scanned = f.data.Open(u"ik");
  TVDBTable& table = *scanned;
  auto ours = [&] {
    int64_t sum = 0;
    TVDBVariant value;
    for (table.First(); !table.GetEof(); table.Next()) {
      table.GetFieldValue(value, 0, false, false);
      table.GetFieldValue(value, 1, false, false);
      sum += value.GetAsInt64();
    }
    Check(sum == f.sumOfV, "scan");
  };
  auto peer = [&] {
    int64_t sum = 0;
    while (sqlite3_step(f.peerScan) == SQLITE_ROW) {
      (void)sqlite3_column_int(f.peerScan, 0);
      sum += sqlite3_column_int64(f.peerScan, 1);
    }
    sqlite3_reset(f.peerScan);
    Check(sum == f.sumOfV, "peer scan");
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
}

BENCHMARK(BM_GroupByCountSum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountDistinct)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TableApiScanInKeyOrder)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  shared.reset();
  return 0;
}
