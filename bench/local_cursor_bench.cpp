// The local cursor against SQLite prepared statements on the same 100k rows in a disk database of
// each: a full scan, look-ups of random keys by the primary index (FindKey; SQLite "WHERE ID = ?"),
// and Locate on an indexed text column (SQLite "WHERE NAME = ?"). Each reports its time per call and
// the ratio of our seconds to SQLite's (PeerTiming.h); a ratio of at most 1.0 is the goal for the scan
// and FindKey. Every side checks that it found what the other found. Our file is opened exclusively
// (BENCH_SHARED=1 opens it shared, with the locks between processes that each record read takes).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/PeerTiming.h"
#include "bench/SqlitePeer.h"
#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

using namespace vdb;

constexpr int32_t kRows = 100000;

std::string NameOf(int32_t id) { return "name" + std::to_string(id * 7919 % 1000003); }

// Both databases, filled once for every benchmark of the run.
struct Fixture {
  std::string ourPath, peerPath;
  std::unique_ptr<TVDBLocalSession> session;
  std::unique_ptr<TVDBLocalCursor> cursor;
  sqlite3* peer = nullptr;
  std::vector<int32_t> keys;  // random existing ids

  Fixture() {
    InitEngineMemoryManager();
    StartEngine();
    const std::string base = platform::TempDirectory() + "/local_cursor_bench_" + std::to_string(::getpid());
    ourPath = base + ".vdb";
    peerPath = base + ".sqlite";
    std::remove(ourPath.c_str());
    std::remove(peerPath.c_str());
    session = std::make_unique<TVDBLocalSession>();
    session->SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(ourPath));
    TVDBOptions options;
    options.MaxSessionCount = 8;
    options.PageSize = 4096;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = 8;
    session->SetOptions(options);
    session->CreateDatabase();
    // Opened exclusively, as SQLite's peer file is used by this process alone: no locks between
    // processes per record.
    session->SetExclusive(std::getenv("BENCH_SHARED") == nullptr);
    session->SetConnected(true);
    {
      TVDBFieldDefs fields;
      AddTestField(fields, u"ID", aftInteger);
      AddTestField(fields, u"NAME", aftString, 20);
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
      AddTestIndex(indexes, u"BY_NAME", {u"NAME"}, false);
      TVDBLocalCursor creator(session.get(), u"T");
      creator.CreateTable(&fields, &indexes, nullptr);
    }
    cursor = std::make_unique<TVDBLocalCursor>(session.get(), u"T");
    cursor->OpenTable();
    session->StartTransaction();
    TVDBVariant id(bftSignedInt32), name(bftVarchar);
    for (int32_t i = 1; i <= kRows; ++i) {
      cursor->NewRecord();
      id.SetAsInteger(i);
      name.SetAsString(NameOf(i));
      cursor->SetFieldValue(id, 0, true);
      cursor->SetFieldValue(name, 1, true);
      cursor->InternalPost(true);
      if (cursor->GetErrorCode() != 0) throw std::runtime_error("insert failed");
    }
    session->Commit(true);
    cursor->SetCurrentRecordBuffer(nullptr);

    if (sqlite3_open(peerPath.c_str(), &peer) != SQLITE_OK) throw std::runtime_error("sqlite open");
    bench::Exec(peer, "CREATE TABLE T(ID INTEGER PRIMARY KEY, NAME TEXT)");
    bench::Exec(peer, "CREATE INDEX BY_NAME ON T(NAME)");
    bench::FillIdNameRows(peer, kRows, NameOf);

    std::mt19937 rng(42);
    for (int i = 0; i < kRows; ++i) keys.push_back(1 + static_cast<int32_t>(rng() % kRows));
  }
  ~Fixture() {
    cursor.reset();
    session.reset();
    sqlite3_close(peer);
    StopEngine();
    std::remove(ourPath.c_str());
    std::remove(peerPath.c_str());
  }
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

void BM_Scan(benchmark::State& state) {
  Fixture& f = Data();
  TVDBLocalCursor& c = *f.cursor;
  c.SetIndexName(String());
  sqlite3_stmt* scan = bench::Prepare(f.peer, "SELECT ID, NAME FROM T");
  int64_t ourSum = 0, peerSum = 0;
  auto ours = [&] {
    ourSum = 0;
    c.InternalFirst();
    int32_t id = 0;
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      c.GetFieldData(0, &id, c.GetCurrentRecordBuffer());
      ourSum += id;
    }
  };
  auto peer = [&] {
    peerSum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      peerSum += sqlite3_column_int(scan, 0);
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
    }
    sqlite3_reset(scan);
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
  sqlite3_finalize(scan);
  if (ourSum != peerSum) state.SkipWithError("the scans disagree");
}

void BM_FindKey(benchmark::State& state) {
  Fixture& f = Data();
  TVDBLocalCursor& c = *f.cursor;
  c.SetIndexName(u"PK");
  void* key = c.AllocateKeyRecordBuffer();
  c.SetKeyBuffer(key);
  c.SetKeyFieldCount(1);
  sqlite3_stmt* find = bench::Prepare(f.peer, "SELECT NAME FROM T WHERE ID = ?");
  size_t ourNext = 0, peerNext = 0;
  int64_t ourFound = 0, peerFound = 0;
  TVDBVariant value(bftSignedInt32);
  auto ours = [&] {
    value.SetAsInteger(f.keys[ourNext++ % f.keys.size()]);
    c.SetFieldValue(value, 0, true, key);
    if (c.FindKey(scEqual) && c.GetRecordBuffer(grmCurrent) == grrOK) ++ourFound;
  };
  auto peer = [&] {
    sqlite3_bind_int(find, 1, f.keys[peerNext++ % f.keys.size()]);
    if (sqlite3_step(find) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(find, 0));
      ++peerFound;
    }
    sqlite3_reset(find);
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
  sqlite3_finalize(find);
  c.SetKeyBuffer(nullptr);
  c.FreeRecordBuffer(key);
  c.SetIndexName(String());
  if (ourFound != static_cast<int64_t>(ourNext) || peerFound != static_cast<int64_t>(peerNext))
    state.SkipWithError("a key was not found");
}

void BM_LocateText(benchmark::State& state) {
  Fixture& f = Data();
  TVDBLocalCursor& c = *f.cursor;
  sqlite3_stmt* find = bench::Prepare(f.peer, "SELECT ID FROM T WHERE NAME = ? LIMIT 1");
  size_t ourNext = 0, peerNext = 0;
  int64_t ourFound = 0, peerFound = 0;
  TVDBVariant value(bftVarchar);
  std::vector<TVDBVariant*> values{&value};
  std::vector<std::string> names;
  for (size_t i = 0; i < 10000; ++i) names.push_back(NameOf(f.keys[i]));
  auto ours = [&] {
    value.SetAsString(names[ourNext++ % names.size()]);
    if (c.Locate(u"NAME", values, false, false)) ++ourFound;
  };
  auto peer = [&] {
    const std::string& n = names[peerNext++ % names.size()];
    sqlite3_bind_text(find, 1, n.c_str(), static_cast<int>(n.size()), SQLITE_STATIC);
    if (sqlite3_step(find) == SQLITE_ROW) ++peerFound;
    sqlite3_reset(find);
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
  sqlite3_finalize(find);
  if (ourFound != static_cast<int64_t>(ourNext) || peerFound != static_cast<int64_t>(peerNext))
    state.SkipWithError("a name was not found");
}

BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateText)->Unit(benchmark::kMicrosecond);

}  // namespace
