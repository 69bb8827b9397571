// A join on an indexed key against SQLite prepared statements on the same rows: table b (k INTEGER
// with a unique index, v INTEGER) of BRV_BENCH_ROWS rows (100000 when unset; 1000000 for the full
// run) and table s (k INTEGER, w INTEGER) of a tenth as many rows, whose keys are drawn from b's.
// Both sides are in memory and return v of every joined row, summed by the caller.
//
// BM_JoinOnIndexedKey: our operator tree (table operators for s and b under an inner join on
// s.k = b.k, selecting b.v) built and run each time, against "SELECT b.v FROM s JOIN b ON s.k = b.k".
// BM_JoinThroughTableAPI: the table API beneath it (s read in order, each key found in b through
// its index with FindKey) against the same statement, to show what the operator layer adds.
// Each reports its time per run and the ratio of our seconds to SQLite's (PeerTiming.h); the goal
// is a ratio of at most 1.0. Every run checks its sum against the expected one.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench/EngineBench.h"
#include "bench/PeerTiming.h"
#include "bench/SqlitePeer.h"
#include "bench/TwinRows.h"
#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/query/VDBAOJoin.h"
#include "dbengine/query/VDBAOTable.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/testing/VDBTestStorage.h"

namespace {

using namespace vdb;

struct Fixture {
  int32_t rows = bench::BenchRowCount(100000);
  int64_t expected = 0;
  std::unique_ptr<TVDBDatabase> database;
  sqlite3* peer = nullptr;
  sqlite3_stmt* peerJoin = nullptr;

  Fixture() {
    database = bench::StartMemoryDatabase();
    if (sqlite3_open(":memory:", &peer) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    bench::Exec(peer, "CREATE TABLE b (k INTEGER, v INTEGER); CREATE TABLE s (k INTEGER, w INTEGER); BEGIN");
    std::vector<int32_t> keys(static_cast<size_t>(rows));
    for (int32_t k = 0; k < rows; ++k) keys[static_cast<size_t>(k)] = k;
    std::mt19937 random(42);
    std::shuffle(keys.begin(), keys.end(), random);
    Fill(
        u"b", "INSERT INTO b VALUES (?, ?)", true, rows, [&](int32_t i) { return keys[static_cast<size_t>(i)]; },
        [&](int32_t k) { return k * 3; });
    std::vector<int32_t> small;
    for (int32_t i = 0; i < rows / 10; ++i)
      small.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(rows)));
    Fill(
        u"s", "INSERT INTO s VALUES (?, ?)", false, rows / 10, [&](int32_t i) { return small[static_cast<size_t>(i)]; },
        [](int32_t i) { return i; });
    for (const int32_t k : small) expected += int64_t(k) * 3;
    bench::Exec(peer, "COMMIT; CREATE UNIQUE INDEX ik ON b (k); ANALYZE");
    peerJoin = bench::Prepare(peer, "SELECT b.v FROM s JOIN b ON s.k = b.k");
  }
  ~Fixture() {
    sqlite3_finalize(peerJoin);
    sqlite3_close(peer);
    database->Close();
    database.reset();
    FinalizeVDBMain();
  }

  template <typename Key, typename Value>
  void Fill(const String& name, const char* insertSql, bool indexed, int32_t count, Key key, Value value) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"k", aftInteger);
    AddTestField(fields, name == u"b" ? u"v" : u"w", aftInteger);
    TVDBIndexDefs indexes;
    if (indexed) AddTestIndex(indexes, u"ik", {u"k"}, true);
    {
      TVDBLocalCursor cursor(database->GetHandle(), name);
      cursor.SetInMemory(true);
      cursor.CreateTable(&fields, indexed ? &indexes : nullptr, nullptr);
    }
    TVDBTable table(nullptr);
    table.SetInMemory(true);
    table.SetDatabaseName("MEMORY");
    table.SetTableName(name);
    table.Open();
    sqlite3_stmt* insert = bench::Prepare(peer, insertSql);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t k = key(i);
      bench::AppendTwinRow(table, name == u"b" ? u"v" : u"w", insert, k, value(indexed ? k : i));
    }
    sqlite3_finalize(insert);
    table.Close();
  }

  int64_t RunTree() {
    auto table = [](const String& name) {
      return new TVDBAOTable(nullptr, nullptr, "MEMORY", "", name, name, String(), nullptr, true, false, false);
    };
    TVDBFields left, right;
    TVDBSelectListItem item;
    item.FieldName = u"k";
    item.TableName = u"s";
    left.Append(item);
    item.TableName = u"b";
    right.Append(item);
    TVDBAOJoin join(nullptr, nullptr, table(u"s"), table(u"b"), ajtInner, false, false, &left, &right);
    std::vector<TVDBSelectListItem> items(1);
    items[0].FieldName = u"v";
    items[0].TableName = u"b";
    join.SetResultFields(items, false);
    join.Execute(true);
    return bench::SumFirstColumn(*join.GetResultDataset());
  }

  int64_t RunTableAPI() {
    TVDBTable s(nullptr), b(nullptr);
    for (auto [table, name] : {std::pair{&s, u"s"}, std::pair{&b, u"b"}}) {
      table->SetInMemory(true);
      table->SetDatabaseName("MEMORY");
      table->SetTableName(name);
    }
    b.SetIndexName(u"ik");
    s.Open();
    b.Open();
    TField& key = s.FieldByName(u"k");
    TField& v = b.FieldByName(u"v");
    int64_t sum = 0;
    for (s.First(); !s.GetEof(); s.Next())
      if (b.FindKey({TOleVariant::FromInteger(key.GetAsInteger())})) sum += v.GetAsInteger();
    return sum;
  }

  int64_t RunPeer() {
    int64_t sum = 0;
    while (sqlite3_step(peerJoin) == SQLITE_ROW) sum += sqlite3_column_int(peerJoin, 0);
    sqlite3_reset(peerJoin);
    return sum;
  }
};

void BM_JoinOnIndexedKey(benchmark::State& state) {
  Fixture& f = bench::Shared<Fixture>();
  bench::RunAgainstPeer(
      state, [&] { bench::Check(f.RunTree() == f.expected, "tree"); }, "ratio",
      [&] { bench::Check(f.RunPeer() == f.expected, "peer"); });
}

void BM_JoinThroughTableAPI(benchmark::State& state) {
  Fixture& f = bench::Shared<Fixture>();
  bench::RunAgainstPeer(
      state, [&] { bench::Check(f.RunTableAPI() == f.expected, "table API"); }, "ratio",
      [&] { bench::Check(f.RunPeer() == f.expected, "peer"); });
}

BENCHMARK(BM_JoinOnIndexedKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinThroughTableAPI)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarksAndFree<Fixture>(argc, argv); }
