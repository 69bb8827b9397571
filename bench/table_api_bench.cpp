// The table API end to end against SQLite, on the rows of the end-to-end test: table T1 (ID integer
// primary index, NAME string(60) with a secondary index, DOC BLOB of 0 to 2999 bytes, 60 of each 97
// bytes letters, the rest random), 20000 rows (BRV_BENCH_ROWS sets another count): with 100000 rows
// (150 MB of BLOBs) one insert round on the disk database takes about 10 s, and every operation runs
// eight rounds on each side.
//
// Ours goes through the local session and cursor and the table object: the disk database plain,
// the disk database with a password and AES-128 CBC page encryption, and the "MEMORY" database.
// SQLite runs prepared statements on a file (default journal, synchronous FULL, a page cache large
// enough for the whole file, as our page cache holds it) and in ":memory:", with the same table and
// a secondary index on NAME. BLOBs are stored uncompressed on both sides (block size 512).
//
// Operations: every row inserted in one transaction and committed (our disk commit flushes the file
// as SQLite's does); a point look-up of every row by primary key reading its NAME (FindKeyAndRead on
// the primary index: found and read as one operation); a full scan reading ID and NAME; a scan reading every BLOB and
// adding up all its bytes; one 1 MiB BLOB read whole, against a raw read of the same bytes.
// Like with like: each of our look-ups takes the table lock for itself, as each of SQLite's look-up
// statements takes its own read lock; a scan is one statement on SQLite's side, holding its read lock
// until it ends, so ours holds the table's read lock over the whole scan.
//
// Counters: vs_sqlite_file = our seconds / SQLite-on-file's for the disk variants; vs_sqlite_memory =
// our seconds / SQLite ":memory:"'s for the memory database. Each operation checks that both sides
// give the same sums.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "SqlitePeer.h"
#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

using namespace vdb;

// 20000 rows, or BRV_BENCH_ROWS of them (a larger table shows how the cost grows with the size;
// the count must not be a multiple of 7919).
const int kRows = [] {
  const char* text = std::getenv("BRV_BENCH_ROWS");
  const int rows = text != nullptr ? std::atoi(text) : 0;
  return rows > 0 && rows % 7919 != 0 ? rows : 20000;
}();

struct Row {
  std::string text;
  std::string blob;
};

// Rows with ids 1..kRows, made as the end-to-end test makes them (fixed seed).
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 random(20261217);
    std::vector<Row> made(kRows);
    for (int i = 0; i < kRows; ++i) {
      const int64_t id = i + 1;
      made[i].text = "name " + std::to_string(id * 7919 % 1000) + std::string(random() % 20, 'n');
      const size_t size = random() % 3000;
      std::string& b = made[i].blob;
      b.resize(size);
      for (size_t k = 0; k < size; ++k)
        b[k] = static_cast<char>(k % 97 < 60 ? 'a' + (k * 13 + size) % 26 : random() & 0xFF);
    }
    return made;
  }();
  return rows;
}

// The ids in a scattered order that visits each once (7919 is prime and does not divide kRows).
int64_t IdAt(int i) { return static_cast<int64_t>(i) * 7919 % kRows + 1; }

// What each side adds up per row read: the text's length and one character; the BLOB's length and
// every byte of it (a BLOB read delivers its bytes, and the sums then compare them all).
int64_t TextSum(const char* text, size_t length) { return static_cast<int64_t>(length) + text[5]; }
int64_t BlobSum(const uint8_t* bytes, size_t size) {
  int64_t sum = static_cast<int64_t>(size);
  for (size_t i = 0; i < size; ++i) sum += bytes[i];
  return sum;
}

std::string TempPath(const std::string& name) {
  return platform::TempDirectory() + "/table_api_bench_" + name + "_" + std::to_string(::getpid());
}

enum class Store { kDisk, kDiskEncrypted, kMemory };

constexpr const char16_t* kTable = u"T1";
constexpr int32_t kId = 0, kName = 1, kDoc = 2;

// Table T1 in one of our databases, opened by a local cursor of a local session.
class OurTable {
  struct TableReadLock {
    TableReadLock(TVDBTableData& table, TVDBBaseSession* session) : T(table), S(session) {
      T.LockTable(false, S, 11894, false);
    }
    ~TableReadLock() { T.UnlockTable(false, S, false); }
    TableReadLock(const TableReadLock&) = delete;
    TableReadLock& operator=(const TableReadLock&) = delete;
    TVDBTableData& T;
    TVDBBaseSession* S;
  };

 public:
  OurTable(Store store, const std::string& name) : FStore(store) {
    InitEngineMemoryManager();
    StartEngine();
    FSession = std::make_unique<TVDBLocalSession>();
    if (store == Store::kMemory) {
      FSession->SetInMemory(true);
      FSession->SetDatabaseName("MEMORY");
    } else {
      FPath = TempPath(name);
      std::remove(FPath.c_str());
      FSession->SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(FPath));
      TVDBOptions options;
      options.MaxSessionCount = 8;
      options.PageSize = 4096;
      options.ExtentPageCount = 8;
      options.RandomSearchRetryCount = 8;
      FSession->SetOptions(options);
      if (store == Store::kDiskEncrypted) {
        TVDBCryptoInfo crypto;
        crypto.Password = "correct horse 42";
        crypto.CryptoAlgorithm = craRijndael_128;
        crypto.CryptoMode = acmCBC;
        FSession->SetCryptoParams(crypto);
      }
      FSession->CreateDatabase();
    }
    FSession->SetConnected(true);
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"NAME", aftString, 60);
    TVDBFieldDef* doc = AddTestField(fields, u"DOC", aftBlob);
    doc->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaNone);
    doc->SetBLOBBlockSize(512);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"PK_T1", {u"ID"}, true, true);
    AddTestIndex(indexes, u"BY_NAME_T1", {u"NAME"}, false);
    FCursor = std::make_unique<TVDBLocalCursor>(FSession.get(), kTable);
    FCursor->CreateTable(&fields, &indexes, nullptr);
    FCursor->OpenTable();
    FTable = FCursor->GetTableData();
    FKey = FCursor->AllocateRecordBuffer();
  }
  ~OurTable() {
    FCursor->FreeRecordBuffer(FKey);
    FCursor.reset();
    if (FStore == Store::kMemory) {
      TVDBLocalCursor drop(FSession.get(), kTable);
      drop.DeleteTable(false);
    }
    FSession.reset();
    if (!FPath.empty()) std::remove(FPath.c_str());
    DoneEngineMemoryManager();
  }

  void InsertAll() {
    const std::vector<Row>& rows = Rows();
    TVDBVariant id(bftSignedInt64), text(bftWideVarchar);
    FSession->StartTransaction();
    for (int i = 0; i < kRows; ++i) {
      FCursor->NewRecord();
      id.SetAsInt64(i + 1);
      FCursor->SetFieldValue(id, kId, true);
      text.SetAsWideString(platform::Utf8ToUtf16(rows[i].text));
      FCursor->SetFieldValue(text, kName, true);
      FCursor->SetBLOBBytes(kDoc, rows[i].blob.data(), static_cast<int32_t>(rows[i].blob.size()));
      if (!FCursor->Post()) throw std::runtime_error("insert refused");
    }
    FSession->Commit(FStore != Store::kMemory);
  }

  // One row (id 1, a short name) holding blob.
  void InsertOne(const std::string& blob) {
    TVDBVariant id(bftSignedInt64), text(bftWideVarchar);
    FSession->StartTransaction();
    FCursor->NewRecord();
    id.SetAsInt64(1);
    FCursor->SetFieldValue(id, kId, true);
    text.SetAsWideString(u"one large value");
    FCursor->SetFieldValue(text, kName, true);
    FCursor->SetBLOBBytes(kDoc, blob.data(), static_cast<int32_t>(blob.size()));
    if (!FCursor->Post()) throw std::runtime_error("insert refused");
    FSession->Commit(FStore != Store::kMemory);
  }

  // Every row found by its id on the primary index and read.
  int64_t LookUpAll() {
    TVDBCursor& c = *FCursor;
    const TVDBFieldDefs& fields = *c.GetFieldDefs();
    c.SetIndexID(FTable->GetIndexManager()->GetIndexDefs().GetDefByName(u"PK_T1")->GetObjectID());
    c.InternalInitRecord(FKey, false);
    c.SetKeyBuffer(FKey);
    c.SetKeyFieldCount(1);
    int64_t sum = 0;
    char text[64];
    for (int i = 0; i < kRows; ++i) {
      const int32_t id = static_cast<int32_t>(IdAt(i));
      SetFieldDataToRecordBuffer(kId, fields, &id, static_cast<uint8_t*>(FKey));
      if (!FTable->FindKeyAndRead(&c, scEqual)) throw std::runtime_error("lost key");
      GetFieldDataFromRecordBuffer(kName, fields, text, FCursor->Record());
      sum += TextSum(text, std::strlen(text));
    }
    c.SetIndexID(-1);
    return sum;
  }

  // Every row in physical order: fn(record) for each.
  template <class Fn>
  void ForEach(Fn fn) {
    TVDBCursor& c = *FCursor;
    c.FirstPosition = true;
    c.LastPosition = false;
    // The scan holds the table's read lock throughout, as SQLite's statement holds its shared lock.
    TableReadLock lock(*FTable, c.GetSession());
    while (FTable->GetRecordBuffer(&c, grmNext) == grrOK) fn(FCursor->Record());
  }

  int64_t ScanAll() {
    const TVDBFieldDefs& fields = *FCursor->GetFieldDefs();
    int64_t sum = 0;
    char text[64];
    ForEach([&](const uint8_t* record) {
      int32_t id = 0;
      GetFieldDataFromRecordBuffer(kId, fields, &id, record);
      GetFieldDataFromRecordBuffer(kName, fields, text, record);
      sum += id + TextSum(text, std::strlen(text));
    });
    return sum;
  }

  int64_t ReadAllBlobs() {
    int64_t sum = 0;
    ForEach([&](const uint8_t*) {
      std::unique_ptr<TVDBStream> s(FTable->InternalCreateBlobStream(FCursor.get(), false, kDoc, bomRead));
      const auto size = static_cast<size_t>(s->GetSize());
      if (FBlob.size() < size) FBlob.resize(size);
      if (size > 0) s->ReadBuffer(FBlob.data(), static_cast<int32_t>(size));
      sum += BlobSum(FBlob.data(), size);
    });
    return sum;
  }

 private:
  Store FStore;
  std::string FPath;
  std::unique_ptr<TVDBLocalSession> FSession;
  std::unique_ptr<TVDBLocalCursor> FCursor;
  TVDBTableData* FTable = nullptr;
  void* FKey = nullptr;
  std::vector<uint8_t> FBlob;
};

// The same table in SQLite, on a file or in memory.
class PeerTable {
 public:
  PeerTable(bool onFile, const std::string& name) {
    if (onFile) {
      FPath = TempPath(name);
      std::remove(FPath.c_str());
    }
    if (sqlite3_open(onFile ? FPath.c_str() : ":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("Cannot open SQLite");
    bench::Exec(FDb, "PRAGMA cache_size = -262144");
    bench::Exec(FDb, "CREATE TABLE T1 (ID INTEGER PRIMARY KEY, NAME VARCHAR(60), DOC BLOB)");
    bench::Exec(FDb, "CREATE INDEX BY_NAME_T1 ON T1 (NAME)");
  }
  ~PeerTable() {
    sqlite3_close(FDb);
    if (!FPath.empty()) {
      std::remove(FPath.c_str());
      std::remove((FPath + "-journal").c_str());
    }
  }

  void InsertAll() {
    const std::vector<Row>& rows = Rows();
    sqlite3_stmt* insert = bench::Prepare(FDb, "INSERT INTO T1 (ID, NAME, DOC) VALUES (?, ?, ?)");
    bench::Exec(FDb, "BEGIN");
    for (int i = 0; i < kRows; ++i) {
      const Row& r = rows[i];
      sqlite3_bind_int64(insert, 1, i + 1);
      sqlite3_bind_text(insert, 2, r.text.data(), static_cast<int>(r.text.size()), SQLITE_STATIC);
      sqlite3_bind_blob(insert, 3, r.blob.data(), static_cast<int>(r.blob.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
      sqlite3_reset(insert);
    }
    bench::Exec(FDb, "COMMIT");
    sqlite3_finalize(insert);
  }

  int64_t LookUpAll() {
    sqlite3_stmt* select = bench::Prepare(FDb, "SELECT NAME FROM T1 WHERE ID = ?");
    int64_t sum = 0;
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int64(select, 1, IdAt(i));
      if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error("lost key");
      sum += TextSum(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                     static_cast<size_t>(sqlite3_column_bytes(select, 0)));
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    return sum;
  }

  int64_t ScanAll() {
    return SumOver("SELECT ID, NAME FROM T1", [](sqlite3_stmt* row) {
      return sqlite3_column_int(row, 0) + TextSum(reinterpret_cast<const char*>(sqlite3_column_text(row, 1)),
                                                  static_cast<size_t>(sqlite3_column_bytes(row, 1)));
    });
  }

  int64_t ReadAllBlobs() {
    return SumOver("SELECT DOC FROM T1", [](sqlite3_stmt* row) {
      return BlobSum(static_cast<const uint8_t*>(sqlite3_column_blob(row, 0)),
                     static_cast<size_t>(sqlite3_column_bytes(row, 0)));
    });
  }

 private:
  // The sum of rowSum over every row of the query.
  template <class Fn>
  int64_t SumOver(const char* sql, Fn rowSum) {
    sqlite3_stmt* select = bench::Prepare(FDb, sql);
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) sum += rowSum(select);
    sqlite3_finalize(select);
    return sum;
  }

  std::string FPath;
  sqlite3* FDb = nullptr;
};

// The benchmark's store and its peer: SQLite on a file for the disk variants, in memory otherwise.
Store StoreOf(const benchmark::State& state) { return static_cast<Store>(state.range(0)); }
bool PeerOnFile(Store store) { return store != Store::kMemory; }
const char* CounterOf(Store store) { return PeerOnFile(store) ? "vs_sqlite_file" : "vs_sqlite_memory"; }

void BM_InsertInOneTransaction(benchmark::State& state) {
  const Store store = StoreOf(state);
  Rows();  // made before anything is timed
  bench::RunAgainstPeer(
      state, [&] { OurTable(store, "insert_ours").InsertAll(); }, CounterOf(store),
      [&] { PeerTable(PeerOnFile(store), "insert_peer").InsertAll(); });
  bench::CountWork(state, 0, kRows);
}

// Runs one reading operation on both sides over the same inserted rows; their sums must agree.
void ReadBoth(benchmark::State& state, int64_t (OurTable::*ours)(), int64_t (PeerTable::*peer)()) {
  const Store store = StoreOf(state);
  OurTable ourTable(store, "read_ours");
  ourTable.InsertAll();
  PeerTable peerTable(PeerOnFile(store), "read_peer");
  peerTable.InsertAll();
  int64_t a = 0, b = 0;
  bench::RunAgainstPeer(state, [&] { a = (ourTable.*ours)(); }, CounterOf(store), [&] { b = (peerTable.*peer)(); });
  if (a != b) state.SkipWithError(("the sums disagree: " + std::to_string(a) + " vs " + std::to_string(b)).c_str());
  bench::CountWork(state, 0, kRows);
}

void BM_PointLookUpsByPrimaryKey(benchmark::State& state) { ReadBoth(state, &OurTable::LookUpAll, &PeerTable::LookUpAll); }
void BM_FullScan(benchmark::State& state) { ReadBoth(state, &OurTable::ScanAll, &PeerTable::ScanAll); }
void BM_BlobReads(benchmark::State& state) { ReadBoth(state, &OurTable::ReadAllBlobs, &PeerTable::ReadAllBlobs); }

// One BLOB of 1 MiB (the pattern of the rows' BLOBs) in the disk database, read whole through its
// stream and added up, against the same bytes read from a plain file with one pread (the file in the
// operating system's cache, as our pages are in our cache): vs_raw_read = our seconds / the read's.
void BM_LargeBlobRead(benchmark::State& state) {
  std::string blob(size_t{1} << 20, '\0');
  std::mt19937 random(7);
  for (size_t k = 0; k < blob.size(); ++k)
    blob[k] = static_cast<char>(k % 97 < 60 ? 'a' + (k * 13) % 26 : random() & 0xFF);
  OurTable ours(Store::kDisk, "large_ours");
  ours.InsertOne(blob);
  const std::string raw = TempPath("large_raw");
  {
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    if (f == nullptr || std::fwrite(blob.data(), 1, blob.size(), f) != blob.size()) throw std::runtime_error("raw file");
    std::fclose(f);
  }
  const int fd = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("raw file");
  std::vector<uint8_t> buffer(blob.size());
  int64_t a = 0, b = 0;
  bench::RunAgainstPeer(
      state, [&] { a = ours.ReadAllBlobs(); }, "vs_raw_read",
      [&] {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
        b = BlobSum(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
      });
  ::close(fd);
  std::remove(raw.c_str());
  if (a != b) state.SkipWithError(("the sums disagree: " + std::to_string(a) + " vs " + std::to_string(b)).c_str());
  bench::CountWork(state, static_cast<int64_t>(blob.size()));
}

// Store 0: disk, 1: disk with password and encryption, 2: memory.
void Stores(benchmark::internal::Benchmark* b) {
  b->ArgName("store")->Arg(static_cast<int>(Store::kDisk))->Arg(static_cast<int>(Store::kDiskEncrypted))
      ->Arg(static_cast<int>(Store::kMemory))->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_InsertInOneTransaction)->Apply(Stores)->Iterations(1);
BENCHMARK(BM_PointLookUpsByPrimaryKey)->Apply(Stores);
BENCHMARK(BM_FullScan)->Apply(Stores);
BENCHMARK(BM_BlobReads)->Apply(Stores);
BENCHMARK(BM_LargeBlobRead)->Unit(benchmark::kMicrosecond);

}  // namespace
