// A kept, parametrised operator tree run again with new parameter values against SQLite prepared
// statements on the same rows (BRV_BENCH_ROWS rows, 100000 when unset; 1000000 for the full run):
// a point look-up by the indexed key (our tree: a live table operator filtered by k = :p; SQLite
// "WHERE k = ?") and a range scan of 100 keys ("k >= :lo AND k < :hi"). Both sides are in memory.
// Each reports its time per run and the ratio of our seconds to SQLite's (PeerTiming.h); the goal is
// a ratio of at most 1.0. Every run checks that it found what it should.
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
#include "dbengine/core/VDBConst.h"
#include "dbengine/query/VDBAOTable.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "platform/Text.h"

namespace {

using namespace vdb;

constexpr int32_t kRange = 100;

int32_t RowCount() {
  const char* text = std::getenv("BRV_BENCH_ROWS");
  const int32_t n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 100000;
}

struct Fixture {
  int32_t rows = RowCount();
  bench::KeyValueTable data{true};
  sqlite3* peer = data.peer;
  TVDBSQLParams params;
  std::unique_ptr<TVDBAOTable> point, range;
  sqlite3_stmt* peerPoint = nullptr;
  sqlite3_stmt* peerRange = nullptr;
  std::mt19937 random{42};

  Fixture() {
    for (int32_t k = 0; k < rows; ++k) data.Append(k, k * 3);
    data.Finish();
    for (const char16_t* name : {u"p", u"lo", u"hi"}) {
      TVDBSQLParam* p = params.AddCreated();
      p->SetName(name);
      p->SetAsInteger(0);
    }
    point = Tree("k = :p");
    range = Tree("k >= :lo AND k < :hi");
    peerPoint = bench::Prepare(peer, "SELECT v FROM t WHERE k = ?");
    peerRange = bench::Prepare(peer, "SELECT v FROM t WHERE k >= ? AND k < ?");
  }
  ~Fixture() {
    point.reset();
    range.reset();
    sqlite3_finalize(peerPoint);
    sqlite3_finalize(peerRange);
  }

  std::unique_ptr<TVDBAOTable> Tree(const char* condition) {
    auto ao = std::make_unique<TVDBAOTable>(nullptr, &params, "MEMORY", "", u"t", u"", u"", nullptr, true, true, false);
    TVDBLexer lexer(platform::Utf8ToUtf16(condition), &params);
    lexer.GetNextCommand();
    auto filter = std::make_unique<TVDBExpression>(nullptr, &params);
    filter->ParseForBooleanExpression(&lexer);
    ao->SetFilter(std::move(filter));
    std::vector<TVDBSelectListItem> items(1);
    items[0].FieldName = u"v";
    ao->SetResultFields(items, false);
    ao->Execute(true);
    return ao;
  }

  // Sets the named parameter nodes of the tree, runs it again and sums v over its rows.
  int64_t Run(TVDBAOTable& ao, std::initializer_list<std::pair<const char16_t*, int32_t>> values) {
    TVDBVariant value(bftSignedInt32);
    for (const auto& [name, v] : values) {
      value.SetAsInteger(v);
      const uint32_t crc = HashNameWide(name, true);
      for (TVDBExprNode* node : *ao.GetParamNodes())
        if (node->GetParamCRC() == crc) static_cast<TVDBExprNodeConst*>(node)->SetDataValue(&value, true);
    }
    ao.SetRestartMaterialization(true);
    ao.Execute(true);
    TVDBDataSet& result = *ao.GetResultDataset();
    int64_t sum = 0;
    TVDBVariant field;
    for (result.First(); !result.GetEof(); result.Next()) {
      result.GetFieldValue(field, 0, false, false);
      sum += field.GetAsInteger();
    }
    return sum;
  }
};

// Made on first use and freed before the program's exit handlers run (the engine's thread-local
// pools go with them).
std::unique_ptr<Fixture> shared;
Fixture& Shared() {
  if (!shared) shared = std::make_unique<Fixture>();
  return *shared;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void BM_PointLookupByKey(benchmark::State& state) {
  Fixture& f = Shared();
  auto ours = [&] {
    const int32_t k = static_cast<int32_t>(f.random() % static_cast<uint32_t>(f.rows));
    Check(f.Run(*f.point, {{u"p", k}}) == int64_t(k) * 3, "point");
  };
  auto peer = [&] {
    const int32_t k = static_cast<int32_t>(f.random() % static_cast<uint32_t>(f.rows));
    sqlite3_bind_int(f.peerPoint, 1, k);
    Check(sqlite3_step(f.peerPoint) == SQLITE_ROW && sqlite3_column_int(f.peerPoint, 0) == k * 3, "peer point");
    sqlite3_reset(f.peerPoint);
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
}

void BM_RangeScan(benchmark::State& state) {
  Fixture& f = Shared();
  auto expected = [](int32_t lo) { return int64_t(3) * (int64_t(lo) * kRange + kRange * (kRange - 1) / 2); };
  auto ours = [&] {
    const int32_t lo = static_cast<int32_t>(f.random() % static_cast<uint32_t>(f.rows - kRange));
    Check(f.Run(*f.range, {{u"lo", lo}, {u"hi", lo + kRange}}) == expected(lo), "range");
  };
  auto peer = [&] {
    const int32_t lo = static_cast<int32_t>(f.random() % static_cast<uint32_t>(f.rows - kRange));
    sqlite3_bind_int(f.peerRange, 1, lo);
    sqlite3_bind_int(f.peerRange, 2, lo + kRange);
    int64_t sum = 0;
    while (sqlite3_step(f.peerRange) == SQLITE_ROW) sum += sqlite3_column_int(f.peerRange, 0);
    sqlite3_reset(f.peerRange);
    Check(sum == expected(lo), "peer range");
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
}

BENCHMARK(BM_PointLookupByKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeScan)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  shared.reset();
  return 0;
}
