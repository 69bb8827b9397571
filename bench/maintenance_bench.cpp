// Table and database maintenance against SQLite on the same data (100k rows: ID integer, Val a
// 32-byte BLOB, an index on ID):
// - Restructure: the table component adds "Flags" integer DEFAULT 0 (a new table filled record by
//   record, then put in the old one's place); SQLite copies into a new table and renames it in one
//   transaction (CREATE, INSERT ... SELECT, DROP, ALTER ... RENAME, CREATE INDEX).
// - Compact: the database component rebuilds the file beside itself and renames it over; SQLite runs
//   VACUUM.
// Each call starts from a fresh copy of its side's file (the copy is in both sides' time). The ratio
// counter is our seconds per call over SQLite's (PeerTiming.h); there is no goal.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/PeerTiming.h"
#include "bench/SqlitePeer.h"
#include "dbengine/access/VDBLocalCursor.h"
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

constexpr int32_t kRows = 100000;
constexpr int32_t kBlob = 32;

struct Files {
  std::string dir;
  std::string ours, oursSeed, peer, peerSeed;
};

std::unique_ptr<TVDBDatabase> Component(const std::string& path, bool exclusive) {
  auto database = std::make_unique<TVDBDatabase>(nullptr);
  database->SetDatabaseFileName(platform::Utf8ToUtf16(path));
  database->SetDatabaseName("BENCH");
  database->SetExclusive(exclusive);
  return database;
}

const Files& Prepared() {
  static const Files files = [] {
    InitializeVDBMain();
    Files f;
    f.dir = platform::TempDirectory() + "/brv-maintenance-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(f.dir);
    f.oursSeed = f.dir + "/seed.vdb";
    f.ours = f.dir + "/work.vdb";
    f.peerSeed = f.dir + "/seed.sqlite";
    f.peer = f.dir + "/work.sqlite";
    std::mt19937 random(1);
    std::vector<std::vector<uint8_t>> blobs(kRows, std::vector<uint8_t>(kBlob));
    for (auto& blob : blobs)
      for (uint8_t& b : blob) b = static_cast<uint8_t>(random());

    auto database = Component(f.oursSeed, true);
    database->Options().SetPageSize(4096);
    database->CreateDatabase();
    database->Open();
    {
      TVDBFieldDefs fields;
      AddTestField(fields, u"ID", aftInteger);
      AddTestField(fields, u"Val", aftBlob);
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, u"idx", {u"ID"}, false);
      TVDBLocalCursor cursor(database->GetHandle(), u"tblData");
      cursor.CreateTable(&fields, &indexes, nullptr);
    }
    database->StartTransaction();
    {
      TVDBTable table(nullptr);
      table.SetDatabaseName("BENCH");
      table.SetTableName(u"tblData");
      table.Open();
      for (int32_t i = 0; i < kRows; ++i) {
        table.Append();
        table.FieldByName(u"ID").SetAsInteger(i);
        static_cast<TBlobField&>(table.FieldByName(u"Val")).SetAsBytes(blobs[static_cast<size_t>(i)]);
        table.Post();
      }
      table.Close();
    }
    database->Commit();
    database->Close();

    sqlite3* db = nullptr;
    sqlite3_open(f.peerSeed.c_str(), &db);
    bench::Exec(db, "PRAGMA page_size = 4096; CREATE TABLE tblData (ID INTEGER, Val BLOB); BEGIN");
    sqlite3_stmt* insert = bench::Prepare(db, "INSERT INTO tblData VALUES (?, ?)");
    for (int32_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_blob(insert, 2, blobs[static_cast<size_t>(i)].data(), kBlob, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::Exec(db, "COMMIT; CREATE INDEX idx ON tblData (ID)");
    sqlite3_close(db);
    return f;
  }();
  return files;
}

void Fresh(const std::string& seed, const std::string& work) {
  std::filesystem::copy_file(seed, work, std::filesystem::copy_options::overwrite_existing);
}

void BM_Restructure(benchmark::State& state) {
  const Files& f = Prepared();
  auto ours = [&] {
    Fresh(f.oursSeed, f.ours);
    auto database = Component(f.ours, true);
    database->Open();
    TVDBTable table(nullptr);
    table.SetDatabaseName("BENCH");
    table.SetTableName(u"tblData");
    table.SetExclusive(true);
    table.Open();
    table.Close();
    table.GetRestructureFieldDefs().Add(u"Flags", aftInteger, 0, false)->DefaultValue().SetAsInteger(0);
    if (!table.RestructureTable()) state.SkipWithError("restructure failed");
    database->Close();
  };
  auto peer = [&] {
    Fresh(f.peerSeed, f.peer);
    sqlite3* db = nullptr;
    sqlite3_open(f.peer.c_str(), &db);
    bench::Exec(db,
                "BEGIN; CREATE TABLE tblNew (ID INTEGER, Val BLOB, Flags INTEGER DEFAULT 0);"
                "INSERT INTO tblNew (ID, Val) SELECT ID, Val FROM tblData; DROP TABLE tblData;"
                "ALTER TABLE tblNew RENAME TO tblData; CREATE INDEX idx ON tblData (ID); COMMIT");
    sqlite3_close(db);
  };
  bench::RunAgainstPeer(state, ours, "vs_sqlite", peer);
}
BENCHMARK(BM_Restructure)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Compact(benchmark::State& state) {
  const Files& f = Prepared();
  auto ours = [&] {
    Fresh(f.oursSeed, f.ours);
    auto database = Component(f.ours, true);
    database->CompactDatabase();
  };
  auto peer = [&] {
    Fresh(f.peerSeed, f.peer);
    sqlite3* db = nullptr;
    sqlite3_open(f.peer.c_str(), &db);
    bench::Exec(db, "VACUUM");
    sqlite3_close(db);
  };
  bench::RunAgainstPeer(state, ours, "vs_sqlite", peer);
}
BENCHMARK(BM_Compact)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
