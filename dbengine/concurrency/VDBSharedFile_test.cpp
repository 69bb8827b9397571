// Several threads of one process, each with its own session, on one database: the shared database and
// table objects must neither be freed under another thread nor lose an update.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/components/VDBDataSetTestUtil.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/components/VDBSession.h"
#include "dbengine/concurrency/VDBThreadTestUtil.h"

namespace vdb {
namespace {

class SharedFileTest : public ThreadsFixture {
 protected:
  // t(a integer) with rows 1..rows, then closed.
  void MakeFile(int32_t rows) {
    auto maker = NewFileDatabase("shared.vdb", "Maker");
    TVDBFieldDefs fields;
    AddTestField(fields, u"a", aftInteger);
    CreateTable(*maker, u"t", fields);
    maker->Open();
    auto table = TableOf(*maker, u"t");
    table->Open();
    for (int32_t i = 1; i <= rows; ++i) {
      table->Append();
      table->FieldByName(u"a").SetAsInteger(i);
      table->Post();
    }
    table.reset();
    maker->Close();
  }
};

// The sum of column a over every row of an open dataset.
int64_t SumOfA(TDataSet& data) {
  int64_t sum = 0;
  for (data.First(); !data.GetEof(); data.Next()) sum += data.FieldByName(u"a").GetAsInteger();
  return sum;
}

// Two threads read one file through their own sessions, again and again, by SQL and through a table
// component (each read opens and closes the table, so the shared table object is made and freed
// over and over while the other thread opens it).
TEST_F(SharedFileTest, TwoThreadsReadOneFileOverAndOver) {
  constexpr int32_t kRows = 20;
  MakeFile(kRows);
  const int64_t expected = kRows * (kRows + 1) / 2;
  const int rounds = 150 * RandomTestScale();
  for (const bool bySQL : {true, false}) {
    SCOPED_TRACE(bySQL ? "SELECT" : "table component");
    RunThreads(2, [&](int index, ThreadFailures& failures) {
      ThreadSessionDatabase own(index, folder.Name("shared.vdb"));
      for (int round = 0; round < rounds && !failures.Any(); ++round) {
        std::unique_ptr<TDataSet> data;
        if (bySQL) {
          auto query = own.Query(u"SELECT a FROM t");
          query->Open();
          data = std::move(query);
        } else {
          auto table = own.Table(u"t");
          table->Open();
          data = std::move(table);
        }
        const int64_t sum = SumOfA(*data);
        if (sum != expected) failures.Add("round " + std::to_string(round) + ": sum " + std::to_string(sum));
      }
    });
  }
}

// The same ORDER BY query in eight threads at once: each result table is the query's own, so every
// thread reads its rows complete and in order.
TEST_F(SharedFileTest, SameOrderedQueryInEightThreads) {
  constexpr int32_t kRows = 40;
  MakeFile(kRows);
  const int rounds = 20 * RandomTestScale();
  RunThreads(8, [&](int index, ThreadFailures& failures) {
    ThreadSessionDatabase own(index, folder.Name("shared.vdb"));
    for (int round = 0; round < rounds && !failures.Any(); ++round) {
      auto query = own.Query(u"SELECT a FROM t ORDER BY a DESC");
      query->Open();
      int32_t want = kRows;
      for (query->First(); !query->GetEof(); query->Next()) {
        const int32_t got = query->FieldByName(u"a").GetAsInteger();
        if (got != want) {
          failures.Add("row " + std::to_string(kRows - want) + ": " + std::to_string(got));
          break;
        }
        --want;
      }
      if (want != 0) failures.Add("round " + std::to_string(round) + " ended at " + std::to_string(want));
    }
  });
}

}  // namespace
}  // namespace vdb
