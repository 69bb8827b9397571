// A disk table against SQLite on the same rows (an integer primary key and a short text): all rows
// inserted in one transaction and committed with a sync of the file (SQLite: synchronous FULL), for
// 10000, 100000 and 1000000 rows (the ratio must not grow with the size; --benchmark_filter picks
// one); point look-ups of every one of 100000 rows by its primary key, and a full scan of them. Ours goes through the disk database object, the table object and its
// B-tree primary index on a database file; SQLite runs prepared statements on a file of its own.
// Counter vs_sqlite: our seconds over SQLite's.
//
// Like is compared with like: each side runs its look-ups and its scan inside one transaction
// (SQLite BEGIN ... COMMIT, so that it takes its file lock and checks its page cache once, not per
// statement), and ours takes the table object's read lock around every look-up and around the scan,
// as a cursor's operations on the table do (that lock also reads the table's state record).
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"

namespace {

using namespace vdb;

constexpr int kReadRows = 100000;

int32_t KeyOf(int i) { return static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % 1000003); }
std::string TextOf(int i) { return "name " + std::to_string(i * 31 % 100003); }

// A database file with table T (ID integer primary index, NAME string(30)).
class OurTable {
 public:
  OurTable(const std::string& name, int rows) : FRows(rows), FPath(DiskTestPath(name)) {
    InitEngineMemoryManager();
    InstallBTreeIndexFactory();
    std::remove(FPath.c_str());
    FDb = std::make_unique<TVDBDiskDatabaseData>();
    FSession = std::make_unique<TVDBDiskTestSession>(FDb.get(), FPath);
    FDb->CreateDatabase(FSession.get());
    FSession->Connect();
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"NAME", aftString, 30);
    TVDBIndexDefs indexes;
    AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
    Table = CreateDiskTestTable(*FDb, *FSession, u"T", &fields, &indexes);
    Cursor = std::make_unique<TVDBTestCursor>(Table, FSession.get());
    Cursor->Open();
  }
  ~OurTable() {
    Cursor.reset();
    FSession->Disconnect();
    FSession.reset();
    FDb.reset();
    std::remove(FPath.c_str());
    DoneEngineMemoryManager();
  }
  void InsertAll() {
    FSession->Start();
    for (int i = 0; i < FRows; ++i) {
      Cursor->NewRecord();
      Cursor->SetInt(0, KeyOf(i));
      Cursor->SetText(1, platform::Utf8ToUtf16(TextOf(i)));
      Cursor->Post();
    }
    FSession->CommitTx(true);
  }
  // Every row found by its key in the primary index and read; the sum of the texts' first bytes.
  int64_t LookUpAll() {
    FSession->Start();
    TVDBBaseIndexManager& indexes = *Table->GetIndexManager();
    auto* index = static_cast<TVDBBTreeIndex*>(indexes.OpenIndex(indexes.GetIndexDefs().GetIndexDef(0)->GetObjectID()));
    const TVDBFieldDefs& fields = Table->GetFieldManager()->GetFieldDefs();
    std::vector<uint8_t> key(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
    std::vector<uint8_t> row(key.size(), 0);
    TVDBScanSearchCondition equal;
    equal.Condition = scEqual;
    equal.KeyFieldCount = 1;
    equal.KeyRecordBuffer = key.data();
    const int32_t session = FSession->GetSessionID();
    int64_t sum = 0;
    char text[32];
    for (int i = 0; i < FRows; ++i) {
      const int32_t k = KeyOf(i);
      SetFieldDataToRecordBuffer(0, fields, &k, key.data());
      TableReadLock lock(*Table, *FSession);
      void* info = index->CreateSearchInfo();
      TVDBRecordID id{-1, 0};
      const bool found = index->FindRecord(session, true, true, &equal, nullptr, nullptr, id, info);
      index->FreeSearchInfo(info);
      if (!found) throw std::runtime_error("lost key");
      TVDBNavigationInfo nav;
      nav.SessionID = session;
      nav.GetRecordMode = grmCurrent;
      nav.RecordID = id;
      nav.RecordBuffer = row.data();
      Table->ReadStoredRecord(nav);
      GetFieldDataFromRecordBuffer(1, fields, text, row.data());
      sum += text[0];
    }
    FSession->CommitTx();
    return sum;
  }
  int64_t ScanAll() {
    FSession->Start();
    int64_t sum = 0;
    {
      TableReadLock lock(*Table, *FSession);
      sum = ScanRecords();
    }
    FSession->CommitTx();
    return sum;
  }

  TVDBDiskTableData* Table = nullptr;
  std::unique_ptr<TVDBTestCursor> Cursor;

 private:
  // The table object's read lock for one operation of the session.
  struct TableReadLock {
    TableReadLock(TVDBDiskTableData& table, TVDBDiskTestSession& session) : T(table), S(session) {
      T.LockTable(false, &S, 11894, false);
    }
    ~TableReadLock() { T.UnlockTable(false, &S, false); }
    TVDBDiskTableData& T;
    TVDBDiskTestSession& S;
  };
  int64_t ScanRecords() {
    const TVDBFieldDefs& fields = Table->GetFieldManager()->GetFieldDefs();
    std::vector<uint8_t> row(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
    TVDBNavigationInfo nav;
    nav.SessionID = FSession->GetSessionID();
    nav.GetRecordMode = grmNext;
    nav.RecordBuffer = row.data();
    nav.FirstPosition = true;
    int64_t sum = 0;
    char text[32];
    for (;;) {
      Table->GetRecordManager()->GetRecordBuffer(nav);
      if (nav.GetRecordResult != grrOK) break;
      nav.FirstPosition = false;
      int32_t v = 0;
      GetFieldDataFromRecordBuffer(0, fields, &v, row.data());
      GetFieldDataFromRecordBuffer(1, fields, text, row.data());
      sum += v + text[0];
    }
    return sum;
  }

  int FRows;
  std::string FPath;
  std::unique_ptr<TVDBDiskDatabaseData> FDb;
  std::unique_ptr<TVDBDiskTestSession> FSession;
};

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

class PeerTable {
 public:
  PeerTable(const std::string& name, int rows) : FRows(rows), FPath(DiskTestPath(name)) {
    std::remove(FPath.c_str());
    if (sqlite3_open(FPath.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("Cannot open SQLite");
    Exec(FDb, "CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(30))");
  }
  ~PeerTable() {
    sqlite3_close(FDb);
    std::remove(FPath.c_str());
  }
  void InsertAll() {
    Exec(FDb, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO T VALUES (?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < FRows; ++i) {
      const std::string s = TextOf(i);
      sqlite3_bind_int(insert, 1, KeyOf(i));
      sqlite3_bind_text(insert, 2, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(FDb, "COMMIT");
  }
  int64_t LookUpAll() {
    Exec(FDb, "BEGIN");
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(FDb, "SELECT NAME FROM T WHERE ID = ?", -1, &select, nullptr);
    int64_t sum = 0;
    for (int i = 0; i < FRows; ++i) {
      sqlite3_bind_int(select, 1, KeyOf(i));
      if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error("lost key");
      sum += sqlite3_column_text(select, 0)[0];
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    Exec(FDb, "COMMIT");
    return sum;
  }
  int64_t ScanAll() {
    Exec(FDb, "BEGIN");
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(FDb, "SELECT ID, NAME FROM T", -1, &select, nullptr);
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int(select, 0) + sqlite3_column_text(select, 1)[0];
    sqlite3_finalize(select);
    Exec(FDb, "COMMIT");
    return sum;
  }

 private:
  int FRows;
  std::string FPath;
  sqlite3* FDb = nullptr;
};

void BM_InsertInOneTransaction(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  int round = 0;
  bench::RunAgainstPeer(
      state,
      [&] {
        OurTable t("bench_ours" + std::to_string(round++), rows);
        t.InsertAll();
      },
      "vs_sqlite",
      [&] {
        PeerTable p("bench_peer" + std::to_string(round++), rows);
        p.InsertAll();
      });
  bench::CountWork(state, 0, rows);
}
BENCHMARK(BM_InsertInOneTransaction)
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The peak resident memory, in MiB, of a child process that runs fn (and the parent's pages it
// starts with, alike for both sides); -1 when the child fails.
double ChildPeakRssMiB(const std::function<void()>& fn) {
  std::fflush(nullptr);
  const pid_t child = ForkWithoutEngineThreads();
  if (child == 0) {
    try {
      fn();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Peak memory of one insert of all rows in one transaction, each side in a process of its own:
// counters rss_ours_mib, rss_sqlite_mib and rss_vs_sqlite (ours over SQLite's).
void BM_InsertPeakMemory(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  double ours = 0, peer = 0;
  for (auto _ : state) {
    ours = ChildPeakRssMiB([&] { OurTable("rss_ours", rows).InsertAll(); });
    peer = ChildPeakRssMiB([&] { PeerTable("rss_peer", rows).InsertAll(); });
  }
  if (ours < 0 || peer <= 0) state.SkipWithError("an insert failed");
  state.counters["rss_ours_mib"] = ours;
  state.counters["rss_sqlite_mib"] = peer;
  state.counters["rss_vs_sqlite"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_InsertPeakMemory)->ArgName("rows")->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PointLookUpsByPrimaryIndex(benchmark::State& state) {
  OurTable t("lookup_ours", kReadRows);
  t.InsertAll();
  PeerTable p("lookup_peer", kReadRows);
  p.InsertAll();
  int64_t a = 0, b = 0;
  bench::RunAgainstPeer(state, [&] { a = t.LookUpAll(); }, "vs_sqlite", [&] { b = p.LookUpAll(); });
  if (a != b) state.SkipWithError("the look-ups disagree");
  bench::CountWork(state, 0, kReadRows);
}
BENCHMARK(BM_PointLookUpsByPrimaryIndex)->Unit(benchmark::kMillisecond);

void BM_FullScan(benchmark::State& state) {
  OurTable t("scan_ours", kReadRows);
  t.InsertAll();
  PeerTable p("scan_peer", kReadRows);
  p.InsertAll();
  int64_t a = 0, b = 0;
  bench::RunAgainstPeer(state, [&] { a = t.ScanAll(); }, "vs_sqlite", [&] { b = p.ScanAll(); });
  if (a != b) state.SkipWithError("the scans disagree");
  bench::CountWork(state, 0, kReadRows);
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

}  // namespace
