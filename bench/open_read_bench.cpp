// Opening a database in a fresh process and reading one row by its primary key, against SQLite doing
// the same in a fresh process: each call starts this program again (posix_spawn of /proc/self/exe,
// no shell) with BRV_OPEN_READ_CHILD naming the side and the file; the child (main, below) opens the
// database, reads the row's NAME and exits 0 when it found it. Both files hold the same 100k rows
// (ID primary key, NAME). The ratio counter is our seconds per call over SQLite's (PeerTiming.h).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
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

extern char** environ;

namespace {

using namespace vdb;

constexpr int32_t kRows = 100000;
constexpr int32_t kKey = 54321;
constexpr const char* kChildVariable = "BRV_OPEN_READ_CHILD";

// The child's work: "ours <path>" or "sqlite <path>"; 0 when the row was found.
int OpenAndRead(const std::string& side, const std::string& path) {
  if (side == "sqlite") {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 2;
    sqlite3_stmt* find = bench::Prepare(db, "SELECT NAME FROM T WHERE ID = ?");
    sqlite3_bind_int(find, 1, kKey);
    const bool found = sqlite3_step(find) == SQLITE_ROW && sqlite3_column_text(find, 0) != nullptr;
    sqlite3_finalize(find);
    sqlite3_close(db);
    return found ? 0 : 1;
  }
  InitEngineMemoryManager();
  StartEngine();
  TVDBLocalSession session;
  session.SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(path));
  session.SetConnected(true);
  TVDBLocalCursor cursor(&session, u"T");
  cursor.OpenTable();
  cursor.SetIndexName(u"PK");
  void* key = cursor.AllocateKeyRecordBuffer();
  cursor.SetKeyBuffer(key);
  cursor.SetKeyFieldCount(1);
  TVDBVariant value(bftSignedInt32);
  value.SetAsInteger(kKey);
  cursor.SetFieldValue(value, 0, true, key);
  TVDBVariant name(bftVarchar);
  bool found = cursor.FindKey(scEqual) && cursor.GetRecordBuffer(grmCurrent) == grrOK;
  if (found) {
    cursor.GetFieldValue(name, 1, true, true);
    found = !name.GetIsNull();
  }
  cursor.SetKeyBuffer(nullptr);
  cursor.FreeRecordBuffer(key);
  return found ? 0 : 1;
}

// Starts this program as a child doing job; true when it exited 0.
bool RunChild(const std::string& job) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildVariable) + "=" + job);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Both files with the same rows, written once and closed, so that each child opens them afresh.
struct Files {
  std::string ours, peer;
  Files() {
    const std::string base = platform::TempDirectory() + "/open_read_bench_" + std::to_string(::getpid());
    ours = base + ".vdb";
    peer = base + ".sqlite";
    std::remove(ours.c_str());
    std::remove(peer.c_str());
    InitEngineMemoryManager();
    StartEngine();
    {
      TVDBLocalSession session;
      session.SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(ours));
      TVDBOptions options;
      options.MaxSessionCount = 8;
      options.PageSize = 4096;
      options.ExtentPageCount = 8;
      options.RandomSearchRetryCount = 8;
      session.SetOptions(options);
      session.CreateDatabase();
      session.SetConnected(true);
      TVDBFieldDefs fields;
      AddTestField(fields, u"ID", aftInteger);
      AddTestField(fields, u"NAME", aftString, 20);
      TVDBIndexDefs indexes;
      AddTestIndex(indexes, u"PK", {u"ID"}, true, true);
      TVDBLocalCursor creator(&session, u"T");
      creator.CreateTable(&fields, &indexes, nullptr);
      TVDBLocalCursor cursor(&session, u"T");
      cursor.OpenTable();
      session.StartTransaction();
      TVDBVariant id(bftSignedInt32), name(bftVarchar);
      for (int32_t i = 1; i <= kRows; ++i) {
        cursor.NewRecord();
        id.SetAsInteger(i);
        name.SetAsString("row " + std::to_string(i));
        cursor.SetFieldValue(id, 0, true);
        cursor.SetFieldValue(name, 1, true);
        cursor.InternalPost(true);
        if (cursor.GetErrorCode() != 0) throw std::runtime_error("insert failed");
      }
      session.Commit(true);
      cursor.SetCurrentRecordBuffer(nullptr);
    }
    StopEngine();
    sqlite3* db = nullptr;
    if (sqlite3_open(peer.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    bench::Exec(db, "CREATE TABLE T(ID INTEGER PRIMARY KEY, NAME TEXT)");
    bench::Exec(db, "BEGIN");
    sqlite3_stmt* insert = bench::Prepare(db, "INSERT INTO T VALUES (?, ?)");
    for (int32_t i = 1; i <= kRows; ++i) {
      const std::string n = "row " + std::to_string(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, n.c_str(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::Exec(db, "COMMIT");
    sqlite3_close(db);
  }
  ~Files() {
    std::remove(ours.c_str());
    std::remove(peer.c_str());
  }
};

void BM_OpenAndReadOneRow(benchmark::State& state) {
  static Files files;
  bool oursFound = true, peerFound = true;
  auto ours = [&] { oursFound = RunChild("ours " + files.ours) && oursFound; };
  auto peer = [&] { peerFound = RunChild("sqlite " + files.peer) && peerFound; };
  bench::RunAgainstPeer(state, ours, "ratio", peer);
  if (!oursFound || !peerFound) state.SkipWithError("a child did not find the row");
}
BENCHMARK(BM_OpenAndReadOneRow)->Unit(benchmark::kMillisecond);

}  // namespace

// A child started by this program does its job and exits; otherwise the benchmarks run.
int main(int argc, char** argv) {
  if (const char* job = std::getenv(kChildVariable)) {
    const std::string text = job;
    const size_t blank = text.find(' ');
    try {
      return OpenAndRead(text.substr(0, blank), blank == std::string::npos ? std::string() : text.substr(blank + 1));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 3;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
