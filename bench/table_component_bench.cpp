// The table component (TVDBTable over a disk database) against SQLite on the same data: a walk of
// 100k rows in stored order reading two fields through the fields (ID as an integer, NAME as text; SQLite "SELECT ID,
// NAME" with the column readers), look-ups of random keys by the primary index (FindKey and the NAME
// field; SQLite "WHERE ID = ?"), and reading 1 MiB BLOBs through TVDBBlobStream (found by FindKey;
// SQLite's incremental BLOB reads, sqlite3_blob_open / _read). Each reports the ratio of our seconds
// per call to SQLite's (PeerTiming.h); the goal is at most 1.0. Every side checks what it read.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/PeerTiming.h"
#include "bench/SqlitePeer.h"
#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/components/VDBBlobStream.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

using namespace vdb;

// Builds one data set twice, once through the engine and once in SQLite, and times the same reads
// on both. The Fixture writes and opens everything on the first call of Data(), and the three
// benchmarks then share its connections and its key list. Each benchmark puts one unit of work per
// side in a lambda, hands both to RunAgainstPeer and then checks what the lambdas gathered.
// Searching and walking move a table's position, so each benchmark has its own open table.
constexpr int32_t kRows = 100000;
constexpr int32_t kBlobs = 16;
constexpr int32_t kBlobSize = 1 << 20;

// Gives each id its own name, because 1000003 is prime and larger than kRows: id 1 gives
// "name7919", and id 127 gives 1005713 % 1000003, so "name5710". The product stays below 2^31 up
// to kRows, and the longest result, 11 characters, fits the NAME field of 20.
std::string NameOf(int32_t id) { return "name" + std::to_string(id * 7919 % 1000003); }

std::vector<uint8_t> BlobOf(int32_t id) {
  std::vector<uint8_t> bytes(kBlobSize);
  // The i * 7 term repeats every 256 bytes, so the shift adds 1 for each further 2048 bytes to
  // tell the stretches apart. For id 1, byte 0 is 31 and byte 2048 is 32, which lets a misplaced
  // block show up in the final comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(id * 31 + i * 7 + (i >> 11));
  return bytes;
}

struct Fixture {
  std::string ourPath, peerPath;
  std::unique_ptr<TVDBDatabase> database;
  std::unique_ptr<TVDBTable> walk, rows, blobs;
  sqlite3* peer = nullptr;
  std::vector<int32_t> keys;

  Fixture() {
    InitializeVDBMain();
    // The process id keeps two runs at the same time from using each other's files; the removals
    // below clear leftovers from an earlier process that had the same id.
    const std::string base = platform::TempDirectory() + "/table_component_bench_" + std::to_string(::getpid());
    ourPath = base + ".vdb";
    peerPath = base + ".sqlite";
    std::remove(ourPath.c_str());
    std::remove(peerPath.c_str());
    database = std::make_unique<TVDBDatabase>(nullptr);
    database->SetDatabaseFileName(platform::Utf8ToUtf16(ourPath));
    database->SetDatabaseName("Bench");
    database->Options().SetPageSize(4096);
    database->CreateDatabase();
    // Opened exclusively, as SQLite's peer file is used by this process alone.
    database->SetExclusive(true);
    database->Open();
    {
      TVDBFieldDefs fields;
      AddTestField(fields, u"ID", aftInteger);
      AddTestField(fields, u"NAME", aftString, 20);
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
      TVDBLocalCursor cursor(database->GetHandle(), u"T");
      cursor.CreateTable(&fields, &indexes, nullptr);
      cursor.OpenTable();
      // One transaction spans all the row inserts, as on the SQLite side, instead of one for each
      // row.
      database->StartTransaction();
      TVDBVariant id(bftSignedInt32), name(bftVarchar);
      for (int32_t i = 1; i <= kRows; ++i) {
        cursor.NewRecord();
        id.SetAsInteger(i);
        name.SetAsString(NameOf(i));
        // Fields are set by position, in the order of the AddTestField calls: 0 is ID and 1 is
        // NAME.
        cursor.SetFieldValue(id, 0, true);
        cursor.SetFieldValue(name, 1, true);
        cursor.InternalPost(true);
        if (cursor.GetErrorCode() != 0) throw std::runtime_error("insert failed");
      }
      database->Commit(true);
    }
    {
      TVDBFieldDefs fields;
      AddTestField(fields, u"ID", aftInteger);
      // A 1 MiB value is sixteen times this block size, so reading one has to pass through several
      // blocks.
      AddTestField(fields, u"DATA", aftBlob)->SetBLOBBlockSize(65536);
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
      TVDBLocalCursor cursor(database->GetHandle(), u"B");
      cursor.CreateTable(&fields, &indexes, nullptr);
    }
    // The empty index name replaces the default PK, so this table is walked in stored order and
    // not through the primary index.
    walk = Table(u"T", u"");
    rows = Table(u"T");
    blobs = Table(u"B");
    for (int32_t i = 1; i <= kBlobs; ++i) {
      blobs->Append();
      blobs->FieldByName(u"ID").SetAsInteger(i);
      {
        const std::vector<uint8_t> bytes = BlobOf(i);
        // The inner scope ends the stream before Post, so the BLOB is completely handed over by
        // the time the row is stored.
        TVDBBlobStream stream(&blobs->FieldByName(u"DATA"), bmWrite);
        stream.WriteBuffer(bytes.data(), kBlobSize);
      }
      blobs->Post();
    }

    if (sqlite3_open(peerPath.c_str(), &peer) != SQLITE_OK) throw std::runtime_error("sqlite open");
    // INTEGER PRIMARY KEY makes ID the rowid itself, so a look-up by ID needs no separate index,
    // and the BLOB benchmark can pass an ID where SQLite expects a rowid.
    bench::Exec(peer, "CREATE TABLE T(ID INTEGER PRIMARY KEY, NAME TEXT)");
    bench::Exec(peer, "CREATE TABLE B(ID INTEGER PRIMARY KEY, DATA BLOB)");
    bench::FillIdNameRows(peer, kRows, NameOf);
    bench::Exec(peer, "BEGIN");
    sqlite3_stmt* insert = bench::Prepare(peer, "INSERT INTO B VALUES (?, ?)");
    for (int32_t i = 1; i <= kBlobs; ++i) {
      const std::vector<uint8_t> bytes = BlobOf(i);
      sqlite3_bind_int(insert, 1, i);
      // SQLITE_TRANSIENT makes SQLite take its own copy, since bytes dies at the end of each pass
      // while the binding stays on the statement.
      sqlite3_bind_blob(insert, 2, bytes.data(), kBlobSize, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::Exec(peer, "COMMIT");

    // The fixed seed gives the same key sequence in every run. Keys lie in 1..kRows, so each one
    // exists, and some occur more than once.
    std::mt19937 rng(42);
    for (int i = 0; i < kRows; ++i) keys.push_back(1 + static_cast<int32_t>(rng() % kRows));
  }
  // Opens a table through the component layer, finding the database by the name "Bench" that the
  // constructor gave it; the database must therefore be open already.
  std::unique_ptr<TVDBTable> Table(const String& name, const String& indexName = u"PK") {
    auto table = std::make_unique<TVDBTable>(nullptr);
    table->SetDatabaseName("Bench");
    table->SetTableName(name);
    table->SetIndexName(indexName);
    table->Open();
    return table;
  }
  // The order matters: tables close before their database, and the database before
  // FinalizeVDBMain. Left to the members' own destructors, they would be released only after the
  // engine was shut down. The files go last, when both sides have closed them.
  ~Fixture() {
    walk.reset();
    rows.reset();
    blobs.reset();
    database.reset();
    sqlite3_close(peer);
    FinalizeVDBMain();
    std::remove(ourPath.c_str());
    std::remove(peerPath.c_str());
  }
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

void BM_TableWalkTwoFields(benchmark::State& state) {
  Fixture& f = Data();
  TVDBTable& t = *f.walk;
  TField& id = t.FieldByName(u"ID");
  TField& name = t.FieldByName(u"NAME");
  sqlite3_stmt* scan = bench::Prepare(f.peer, "SELECT ID, NAME FROM T");
  int64_t ourSum = 0, peerSum = 0, ourChars = 0, peerChars = 0;
  auto ours = [&] {
    // Each pass starts from zero, so the totals left at the end describe one full walk and can be
    // compared however many passes each side ran.
    ourSum = ourChars = 0;
    for (t.First(); !t.GetEof(); t.Next()) {
      ourSum += id.GetAsInteger();
      ourChars += static_cast<int64_t>(name.GetAsString().size());
    }
  };
  auto peer = [&] {
    peerSum = peerChars = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      peerSum += sqlite3_column_int(scan, 0);
      // The text is fetched before its length, so that sqlite3_column_bytes reports the size of
      // that UTF-8 form. The names are ASCII, so bytes and characters count the same.
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
      peerChars += sqlite3_column_bytes(scan, 1);
    }
    sqlite3_reset(scan);
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
  sqlite3_finalize(scan);
  bench::CountWork(state, 0, kRows);
  if (ourSum != peerSum || ourChars != peerChars) state.SkipWithError("the walks disagree");
}

void BM_TableFindKey(benchmark::State& state) {
  Fixture& f = Data();
  TVDBTable& t = *f.rows;
  TField& name = t.FieldByName(u"NAME");
  sqlite3_stmt* find = bench::Prepare(f.peer, "SELECT NAME FROM T WHERE ID = ?");
  // Each side has its own position in the key list and wraps at its end, so both follow the same
  // sequence from the first key.
  size_t ourNext = 0, peerNext = 0;
  int64_t ourMissed = 0, peerMissed = 0, ourChars = 0, peerChars = 0;
  std::vector<TOleVariant> key(1);
  auto ours = [&] {
    key[0] = TOleVariant::FromInteger(f.keys[ourNext++ % f.keys.size()]);
    if (t.FindKey(key))
      ourChars += static_cast<int64_t>(name.GetAsString().size());
    else
      ++ourMissed;
  };
  auto peer = [&] {
    sqlite3_bind_int(find, 1, f.keys[peerNext++ % f.keys.size()]);
    if (sqlite3_step(find) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(find, 0));
      peerChars += sqlite3_column_bytes(find, 0);
    } else {
      ++peerMissed;
    }
    // The reset is needed before the next call, because SQLite refuses to bind to a statement that
    // has been stepped and not reset.
    sqlite3_reset(find);
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
  sqlite3_finalize(find);
  // Checks for misses and for some text read, not for equal totals, which would need both sides to
  // have made the same number of calls.
  if (ourMissed != 0 || peerMissed != 0 || ourChars == 0 || peerChars == 0) state.SkipWithError("a key was not found");
}

void BM_BlobRead1MiB(benchmark::State& state) {
  Fixture& f = Data();
  TVDBTable& t = *f.blobs;
  TField& data = t.FieldByName(u"DATA");
  std::vector<uint8_t> ourBuffer(kBlobSize), peerBuffer(kBlobSize);
  int32_t ourNext = 0, peerNext = 0;
  uint64_t ourCheck = 0, peerCheck = 0;
  std::vector<TOleVariant> key(1);
  auto ours = [&] {
    const int32_t id = 1 + ourNext++ % kBlobs;
    key[0] = TOleVariant::FromInteger(id);
    if (!t.FindKey(key)) throw std::runtime_error("blob row missing");
    TVDBBlobStream stream(&data, bmRead);
    stream.ReadBuffer(ourBuffer.data(), static_cast<int32_t>(stream.GetSize()));
    // Samples one byte at a place that depends on the row, such as 4099 for id 1 and 65584 for id
    // 16, so the buffer is used without adding a full scan to the timing.
    ourCheck += ourBuffer[static_cast<size_t>(id) * 4099 % kBlobSize];
  };
  auto peer = [&] {
    const int32_t id = 1 + peerNext++ % kBlobs;
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(f.peer, "main", "B", "DATA", id, 0, &blob) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(f.peer));
    sqlite3_blob_read(blob, peerBuffer.data(), sqlite3_blob_bytes(blob), 0);
    sqlite3_blob_close(blob);
    peerCheck += peerBuffer[static_cast<size_t>(id) * 4099 % kBlobSize];
  };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
  bench::CountWork(state, kBlobSize);
  // Only the last BLOB of each side is compared in full, outside the timing. The counter is
  // already one past it: after 20 calls, 1 + 19 % 16 gives id 4. Both lambdas must have run at
  // least once.
  if (ourBuffer != BlobOf(1 + (ourNext - 1) % kBlobs) || peerBuffer != BlobOf(1 + (peerNext - 1) % kBlobs))
    state.SkipWithError("the BLOBs read differ from those written");
  benchmark::DoNotOptimize(ourCheck + peerCheck);
}

BENCHMARK(BM_TableWalkTwoFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableFindKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlobRead1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
