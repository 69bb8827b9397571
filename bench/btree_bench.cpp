// The B-tree index against SQLite on the same keys: 100000 inserts of Integer keys (each with its
// record id) committed at the end, and 100000 point look-ups of a key's record, in memory (our memory
// page store, SQLite ":memory:") and on a file (our disk page manager, committed and flushed; SQLite
// with its default journal and synchronous commit). SQLite keeps the same entries as one WITHOUT
// ROWID table keyed by (key, record id), with prepared statements and one transaction.
//
// Like with like: on a file both sides reach the disk at the commit (our file is flushed after
// ApplyChanges; SQLite's synchronous FULL); the look-ups of both run from memory (our cache keeps
// the pages, SQLite's page cache is made large enough for its whole file); each look-up returns the
// record id of the key's first entry and goes no further.
//
// Counter: vs_sqlite = our time / SQLite's time for the same work.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/storage/btree/VDBBTree.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/session/VDBBaseEngine.h"
#include "platform/Bytes.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

using namespace vdb;

constexpr int kKeys = 100000;
constexpr int32_t kSession = 1;

int32_t KeyOf(int i) { return static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % 1000003); }

std::string FilePath(const char* name) { return platform::TempDirectory() + "/" + name + std::to_string(::getpid()); }

// An Integer index of a table over a page store (memory, or a new database file).
class OurIndex {
 public:
  explicit OurIndex(bool onFile) {
    if (onFile) {
      auto disk = std::make_unique<TVDBDiskPageManager>(TVDBLockParams{});
      FPath = FilePath("btree_bench_ours");
      disk->CreateAndOpenDatabase("", platform::Utf8ToUtf16(FPath), 4, 4096, 8, true);
      // Pages of the database object's own structures.
      while (disk->DirectAddPage() < 6) {
      }
      FDisk = disk.get();
      FStore = std::move(disk);
    } else {
      FStore = std::make_unique<TVDBMemoryPageManager>();
    }
    FDatabase.SetPageManager(FStore.get());
    FTable = std::make_unique<TVDBTableData>(&FDatabase);
    FTable->CreateSequenceManager();
    TVDBFieldDefs fields;
    TVDBFieldDef* f = fields.AddCreated();
    f->SetName(u"K");
    f->SetFieldDefDataType(aftInteger, 0);
    fields.RecalcFieldOffsets();
    FTable->CreateFieldManager(fields);
    TVDBIndexDefs indexes;
    TVDBIndexDef* def = indexes.AddCreated();
    def->SetName(u"IDX");
    def->AssignByNames({u"K"}, {u"ASC"}, {u"CASE"});
    FTable->CreateIndexManager(indexes);
    Index = std::make_unique<TVDBBTreeIndex>(FTable->GetIndexManager());
    TVDBIndexDef copy;
    copy.Assign(*FTable->GetIndexManager()->GetIndexDefs().GetIndexDef(0));
    Index->CreateIndex(kSession, FTable->AllocateIndexPages(kSession, 1)[0], copy);
    FRecord.assign(static_cast<size_t>(FTable->GetMemoryRecordSize()), 0);
  }
  ~OurIndex() {
    Index.reset();
    FTable.reset();
    if (FDisk != nullptr) FDisk->CloseDatabase();
    FStore.reset();
    if (!FPath.empty()) ::unlink(FPath.c_str());
  }

  const uint8_t* Record(int32_t key) {
    platform::PutLE32(FRecord.data() + FTable->GetFieldManager()->GetFieldDefs().GetDef(0)->GetMemoryOffset(),
                      static_cast<uint32_t>(key));
    return FRecord.data();
  }
  void InsertAll() {
    for (int i = 0; i < kKeys; ++i) Index->InsertKey(kSession, Record(KeyOf(i)), TVDBRecordID{i, 0});
    FTable->ApplyChanges(FTable->GetTableState().TableState, dbstNone, 0);
    if (FDisk != nullptr) FDisk->FlushFileBuffers();
  }
  // The record id of every key, found by an equality scan.
  void LookUpAll() {
    TVDBScanSearchCondition equal;
    equal.Condition = scEqual;
    equal.KeyFieldCount = 1;
    std::vector<uint8_t> key(FRecord.size());
    equal.KeyRecordBuffer = key.data();
    int64_t sum = 0;
    for (int i = 0; i < kKeys; ++i) {
      std::memcpy(key.data(), Record(KeyOf(i)), key.size());
      void* info = Index->CreateSearchInfo();
      TVDBRecordID id{-1, 0};
      if (!Index->FindRecord(kSession, true, true, &equal, nullptr, nullptr, id, info)) throw std::runtime_error("lost key");
      Index->FreeSearchInfo(info);
      sum += id.PageNo;
    }
    benchmark::DoNotOptimize(sum);
  }

  std::unique_ptr<TVDBBTreeIndex> Index;

 private:
  std::unique_ptr<TVDBPageManager> FStore;
  TVDBDiskPageManager* FDisk = nullptr;
  std::string FPath;
  TVDBDatabaseData FDatabase;
  std::unique_ptr<TVDBTableData> FTable;
  std::vector<uint8_t> FRecord;
};

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

class PeerIndex {
 public:
  explicit PeerIndex(bool onFile) {
    if (onFile) {
      FPath = FilePath("btree_bench_sqlite");
      ::unlink(FPath.c_str());
    }
    if (sqlite3_open(onFile ? FPath.c_str() : ":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("Cannot open SQLite");
    Exec(FDb, "PRAGMA cache_size = -65536");
    Exec(FDb, "CREATE TABLE T (K INTEGER, R INTEGER, PRIMARY KEY (K, R)) WITHOUT ROWID");
  }
  ~PeerIndex() {
    sqlite3_close(FDb);
    if (!FPath.empty()) {
      ::unlink(FPath.c_str());
      ::unlink((FPath + "-journal").c_str());
    }
  }
  void InsertAll() {
    sqlite3_stmt* stmt = Prepare("INSERT INTO T (K, R) VALUES (?, ?)");
    Exec(FDb, "BEGIN");
    for (int i = 0; i < kKeys; ++i) {
      sqlite3_bind_int(stmt, 1, KeyOf(i));
      sqlite3_bind_int(stmt, 2, i);
      if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
      sqlite3_reset(stmt);
    }
    Exec(FDb, "COMMIT");
    sqlite3_finalize(stmt);
  }
  void LookUpAll() {
    sqlite3_stmt* stmt = Prepare("SELECT R FROM T WHERE K = ?");
    Exec(FDb, "BEGIN");
    int64_t sum = 0;
    for (int i = 0; i < kKeys; ++i) {
      sqlite3_bind_int(stmt, 1, KeyOf(i));
      if (sqlite3_step(stmt) != SQLITE_ROW) throw std::runtime_error("lost key");
      sum += sqlite3_column_int(stmt, 0);
      sqlite3_reset(stmt);
    }
    Exec(FDb, "COMMIT");
    sqlite3_finalize(stmt);
    benchmark::DoNotOptimize(sum);
  }

 private:
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(FDb));
    return stmt;
  }
  sqlite3* FDb = nullptr;
  std::string FPath;
};

void BM_Insert100k(benchmark::State& state) {
  InitEngineMemoryManager();
  const bool onFile = state.range(0) != 0;
  bench::RunAgainstPeer(
      state, [onFile] { OurIndex(onFile).InsertAll(); }, "vs_sqlite", [onFile] { PeerIndex(onFile).InsertAll(); });
  bench::CountWork(state, 0, kKeys);
  DoneEngineMemoryManager();
}
BENCHMARK(BM_Insert100k)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LookUp100k(benchmark::State& state) {
  InitEngineMemoryManager();
  const bool onFile = state.range(0) != 0;
  {
    OurIndex ours(onFile);
    ours.InsertAll();
    PeerIndex peer(onFile);
    peer.InsertAll();
    bench::RunAgainstPeer(state, [&] { ours.LookUpAll(); }, "vs_sqlite", [&] { peer.LookUpAll(); });
  }
  bench::CountWork(state, 0, kKeys);
  DoneEngineMemoryManager();
}
BENCHMARK(BM_LookUp100k)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
