// Helpers of the engine benchmarks that keep one fixture for the whole program: the row count from
// BRV_BENCH_ROWS, the engine started with the "MEMORY" database, a check of a run's result, the sum
// of a result's first column, the fixture made on first use, and a main body that frees it before
// the program's exit handlers run (the engine's thread-local pools go with them).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"

namespace bench {

// BRV_BENCH_ROWS when it is a positive number, else unset.
inline int32_t BenchRowCount(int32_t unset) {
  const char* text = std::getenv("BRV_BENCH_ROWS");
  const int32_t n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : unset;
}

inline void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Starts the engine's data-access unit and opens the "MEMORY" database (FinalizeVDBMain ends it).
inline std::unique_ptr<vdb::TVDBDatabase> StartMemoryDatabase() {
  vdb::InitializeVDBMain();
  auto database = std::make_unique<vdb::TVDBDatabase>(nullptr);
  database->SetInMemory(true);
  database->SetDatabaseName("MEMORY");
  database->Open();
  return database;
}

// The integers of a dataset's first column added up, from its first row.
inline int64_t SumFirstColumn(vdb::TVDBDataSet& result) {
  int64_t sum = 0;
  vdb::TVDBVariant value;
  for (result.First(); !result.GetEof(); result.Next()) {
    result.GetFieldValue(value, 0, false, false);
    sum += value.GetAsInteger();
    value.SetNull();
  }
  return sum;
}

template <typename Fixture>
std::unique_ptr<Fixture>& SharedSlot() {
  static std::unique_ptr<Fixture> slot;
  return slot;
}

template <typename Fixture>
Fixture& Shared() {
  std::unique_ptr<Fixture>& slot = SharedSlot<Fixture>();
  if (!slot) slot = std::make_unique<Fixture>();
  return *slot;
}

// The body of main: runs the benchmarks named on the command line, then frees the fixture.
template <typename Fixture>
int RunBenchmarksAndFree(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SharedSlot<Fixture>().reset();
  return 0;
}

}  // namespace bench
