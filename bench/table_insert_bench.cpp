// Inserts through the table layer (autoinc values, NOT NULL and CHECK constraints, a unique index) over
// the in-memory test storage, against SQLite :memory: with the same schema, a prepared statement and
// one transaction.
//
// Counter: vs_sqlite = our time for 100000 inserts into a new table / SQLite's for the same.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "PeerTiming.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/table/testing/VDBTestStorage.h"

namespace {

using namespace vdb;

// Both insert functions build a new database, fill PEOPLE with the same values and tear it all
// down again, so each call is independent and its time includes creating the schema and cleaning
// up. CodeOf supplies the unique column for both. A failure on either side throws, so a run that
// lost rows gives no ratio.
constexpr int kRows = 100000;

// Distinct CODE values in a scattered order.
int64_t CodeOf(int i) { return (static_cast<int64_t>(i) * 7919) % 1000003; }

void OurInserts() {
  TVDBDatabaseData db;
  TVDBTestSession session(1);
  TVDBFieldDefs fields;
  AddTestField(fields, u"ID", aftAutoIncInteger);
  AddTestField(fields, u"NAME", aftString, 20);
  AddTestField(fields, u"AGE", aftInteger);
  AddTestField(fields, u"CODE", aftInteger);
  TVDBConstraintDefs constraints;
  constraints.AddNotNull()->ColumnName = u"NAME";
  TVDBConstraintDefCheck* check = constraints.AddCheck();
  check->ColumnName = u"AGE";
  // The bounds match the CHECK in the SQLite schema. The loop stores ages 0 to 119, so the
  // constraint is evaluated for each row but does not reject one.
  check->GetMinValue()->SetAsInteger(0);
  check->GetMaxValue()->SetAsInteger(150);
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"UQ_CODE", {u"CODE"}, true);
  auto table = TVDBTestTableData::Create(&db, u"PEOPLE", fields, &indexes, &constraints);
  {
    // The cursor lives in an inner scope so that it is gone before the rows are counted and before
    // the table and session it uses are destroyed.
    TVDBTestCursor cursor(table.get(), &session);
    cursor.Open();
    TVDBVariant name(bftVarchar), number(bftSignedInt32);
    name.SetAsString("person");
    for (int i = 0; i < kRows; ++i) {
      cursor.NewRecord();
      // Field 0, the autoinc ID, is left unset for the engine to fill, just as SQLite gets NULL
      // for it.
      cursor.Set(1, name);
      number.SetAsInteger(i % 120);
      cursor.Set(2, number);
      // The cast loses nothing, as codes stay below 1000003: i = 127 gives 1005713 % 1000003 =
      // 5710.
      number.SetAsInteger(static_cast<int32_t>(CodeOf(i)));
      cursor.Set(3, number);
      cursor.Post();
    }
  }
  // The loop does not look at the outcome of each Post, so a rejected row would show up here as a
  // short count.
  if (table->GetRecordManager()->GetRecordCount() != kRows) throw std::runtime_error("lost rows");
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

void SqliteInserts() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("Cannot open SQLite");
  Exec(db,
       "CREATE TABLE PEOPLE (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME VARCHAR(20) NOT NULL, "
       "AGE INTEGER CHECK (AGE >= 0 AND AGE <= 150), CODE INTEGER UNIQUE)");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO PEOPLE (ID, NAME, AGE, CODE) VALUES (NULL, ?, ?, ?)", -1, &stmt, nullptr) !=
      SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  Exec(db, "BEGIN");
  for (int i = 0; i < kRows; ++i) {
    // SQLITE_STATIC spares a copy, which is allowed because a string literal outlives the
    // statement.
    sqlite3_bind_text(stmt, 1, "person", -1, SQLITE_STATIC);
    sqlite3_bind_int(stmt, 2, i % 120);
    sqlite3_bind_int64(stmt, 3, CodeOf(i));
    if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(stmt);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void BM_Insert100k(benchmark::State& state) {
  // The engine's memory manager has to be up before the first OurInserts call and stay up until
  // the last one has released its table.
  InitEngineMemoryManager();
  bench::RunAgainstPeer(state, OurInserts, "vs_sqlite", "insert", SqliteInserts);
  bench::CountWork(state, 0, kRows);
  DoneEngineMemoryManager();
}
// The iteration count is fixed, so the library does not search for one by repeating these long
// runs.
BENCHMARK(BM_Insert100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
