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

#include "bench/EngineBench.h"
#include "bench/PeerTiming.h"
#include "bench/SqlitePeer.h"
#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/query/VDBAOTable.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Text.h"

namespace {

using namespace vdb;

// Both benchmarks share one fixture, which fills a table t on each side with the same rows, v
// being three times k, and builds one kept tree and one prepared statement per query. A timed run
// draws a random key, puts it into the tree's parameter nodes or the statement's bindings,
// executes, and compares v or its sum with a value computed from the key alone. Setup order
// matters: the parameters must exist before the conditions naming them are parsed, and the rows
// must be in place before anything is run.
constexpr int32_t kRange = 100;

struct Fixture {
  int32_t rows = bench::BenchRowCount(100000);
  std::unique_ptr<TVDBDatabase> database;
  TVDBSQLParams params;
  std::unique_ptr<TVDBAOTable> point, range;
  sqlite3* peer = nullptr;
  sqlite3_stmt* peerPoint = nullptr;
  sqlite3_stmt* peerRange = nullptr;
  // The fixed seed repeats the same key sequence in each process. Both sides draw from this one
  // generator, so they get different keys from the same distribution.
  std::mt19937 random{42};

  Fixture() {
    database = bench::StartMemoryDatabase();
    TVDBFieldDefs fields;
    AddTestField(fields, u"k", aftInteger);
    AddTestField(fields, u"v", aftInteger);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"ik", {u"k"}, true);
    {
      TVDBLocalCursor cursor(database->GetHandle(), u"t");
      cursor.SetInMemory(true);
      cursor.CreateTable(&fields, &indexes, nullptr);
    }
    TVDBTable table(nullptr);
    table.SetInMemory(true);
    table.SetDatabaseName("MEMORY");
    table.SetTableName(u"t");
    table.Open();
    if (sqlite3_open(":memory:", &peer) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    // The BEGIN stays open across the whole fill loop, so the inserts form one transaction rather
    // than one each; the COMMIT after the loop ends it.
    bench::Exec(peer, "CREATE TABLE t (k INTEGER, v INTEGER); BEGIN");
    sqlite3_stmt* insert = bench::Prepare(peer, "INSERT INTO t VALUES (?, ?)");
    for (int32_t k = 0; k < rows; ++k) {
      table.Append();
      table.FieldByName(u"k").SetAsInteger(k);
      // The product must fit in int32_t, which holds up to k = 715827882.
      table.FieldByName(u"v").SetAsInteger(k * 3);
      table.Post();
      sqlite3_bind_int(insert, 1, k);
      sqlite3_bind_int(insert, 2, k * 3);
      sqlite3_step(insert);
      // A stepped statement has to be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::Exec(peer, "COMMIT; CREATE UNIQUE INDEX ik ON t (k)");
    table.Close();
    // Tree hands these parameters to its lexer and expression, so they are created first. The 0
    // only serves the first execution inside Tree; Run supplies the real values.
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
  // The trees go before the database they read, and the statements are finalized before
  // sqlite3_close, which refuses to close a connection that still has some. The engine is
  // finalized last, once no database object is left.
  ~Fixture() {
    point.reset();
    range.reset();
    sqlite3_finalize(peerPoint);
    sqlite3_finalize(peerRange);
    sqlite3_close(peer);
    database->Close();
    database.reset();
    FinalizeVDBMain();
  }

  // Parses the condition into a filter that the operator then owns, and executes once, so that a
  // timed Run only has to re-execute.
  std::unique_ptr<TVDBAOTable> Tree(const char* condition) {
    auto ao = std::make_unique<TVDBAOTable>(nullptr, &params, "MEMORY", "", u"t", u"", u"", nullptr, true, true, false);
    TVDBLexer lexer(platform::Utf8ToUtf16(condition), &params);
    lexer.GetNextCommand();
    auto filter = std::make_unique<TVDBExpression>(nullptr, &params);
    filter->ParseForBooleanExpression(&lexer);
    ao->SetFilter(std::move(filter));
    std::vector<TVDBSelectListItem> items(1);
    // v is the only result column, which is what lets Run sum the first column.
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
      // Nodes are matched by name hash, and the loop doesn't stop at the first match, so a
      // parameter used several times in a condition is set everywhere.
      for (TVDBExprNode* node : *ao.GetParamNodes())
        if (node->GetParamCRC() == crc) static_cast<TVDBExprNodeConst*>(node)->SetDataValue(&value, true);
    }
    ao.SetRestartMaterialization(true);
    ao.Execute(true);
    return bench::SumFirstColumn(*ao.GetResultDataset());
  }
};

void BM_PointLookupByKey(benchmark::State& state) {
  Fixture& f = bench::Shared<Fixture>();
  auto ours = [&] {
    // The remainder lies in 0 to rows - 1, so the key always exists.
    const int32_t k = static_cast<int32_t>(f.random() % static_cast<uint32_t>(f.rows));
    bench::Check(f.Run(*f.point, {{u"p", k}}) == int64_t(k) * 3, "point");
  };
  auto peer = [&] {
    const int32_t k = static_cast<int32_t>(f.random() % static_cast<uint32_t>(f.rows));
    sqlite3_bind_int(f.peerPoint, 1, k);
    bench::Check(sqlite3_step(f.peerPoint) == SQLITE_ROW && sqlite3_column_int(f.peerPoint, 0) == k * 3, "peer point");
    // Only one row was fetched, so the reset also ends the unfinished read.
    sqlite3_reset(f.peerPoint);
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
}

void BM_RangeScan(benchmark::State& state) {
  Fixture& f = bench::Shared<Fixture>();
  // Sums 3k over the 100 keys from lo. For lo = 10 the keys 10 to 109 add up to 1000 + 4950 =
  // 5950, giving 17850.
  auto expected = [](int32_t lo) { return int64_t(3) * (int64_t(lo) * kRange + kRange * (kRange - 1) / 2); };
  auto ours = [&] {
    // Keeps lo + kRange below rows, so each scan finds all 100 keys: with 100000 rows lo is at
    // most 99899. This needs more than kRange rows, since at exactly 100 the divisor would be 0.
    const int32_t lo = static_cast<int32_t>(f.random() % static_cast<uint32_t>(f.rows - kRange));
    bench::Check(f.Run(*f.range, {{u"lo", lo}, {u"hi", lo + kRange}}) == expected(lo), "range");
  };
  auto peer = [&] {
    const int32_t lo = static_cast<int32_t>(f.random() % static_cast<uint32_t>(f.rows - kRange));
    sqlite3_bind_int(f.peerRange, 1, lo);
    sqlite3_bind_int(f.peerRange, 2, lo + kRange);
    int64_t sum = 0;
    while (sqlite3_step(f.peerRange) == SQLITE_ROW) sum += sqlite3_column_int(f.peerRange, 0);
    sqlite3_reset(f.peerRange);
    bench::Check(sum == expected(lo), "peer range");
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
}

BENCHMARK(BM_PointLookupByKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeScan)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarksAndFree<Fixture>(argc, argv); }
