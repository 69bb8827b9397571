// A seeded mix of table and SQL work in several threads at once, each thread with its own session,
// on one database (a plain file, an encrypted file, an in-memory database). Every thread changes
// only rows of its own key range in the shared tables, so its own model of those rows is exact; it
// reads them back at random times through a table component, an ordered query and a DISTINCT
// query, and creates and drops tables of its own. Afterwards every shared table holds exactly the
// rows of all models, each index serves them all in its order, and no database object is left.
//
// BRV_RANDOM_SEED replays a run; BRV_RANDOM_SCALE multiplies the steps; BRV_THREADS sets the number
// of threads (8).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/concurrency/VDBThreadTestUtil.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "platform/Text.h"

namespace vdb {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

constexpr int kSharedTables = 2;
constexpr int32_t kRange = 100000;  // each thread's keys: index * kRange + 1 ...

struct Row {
  int32_t v = 0;
  std::string txt;
  bool operator==(const Row&) const = default;
};
using Rows = std::map<int32_t, Row>;  // by id

String SharedName(int table) { return Utf8ToUtf16("s" + std::to_string(table)); }

int ThreadCount() {
  const char* text = std::getenv("BRV_THREADS");
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : 8;
}

// The rows (id, v, txt) of an open dataset whose id lies in [low, high].
Rows ReadRows(TDataSet& data, int32_t low, int32_t high) {
  Rows rows;
  for (data.First(); !data.GetEof(); data.Next()) {
    const int32_t id = data.FieldByName(u"id").GetAsInteger();
    if (id < low || id > high) continue;
    rows[id] = Row{data.FieldByName(u"v").GetAsInteger(), Utf16ToUtf8(data.FieldByName(u"txt").GetAsString())};
  }
  return rows;
}

std::string Describe(const Rows& rows) {
  std::string text;
  for (const auto& [id, row] : rows) text += std::to_string(id) + ":" + std::to_string(row.v) + ":" + row.txt + " ";
  return text;
}

enum class Kind { Plain, Encrypted, Memory };

class ThreadStressTest : public ThreadsFixture, public ::testing::WithParamInterface<Kind> {
 protected:
  ThreadSessionDatabase::Target MakeTarget() {
    ThreadSessionDatabase::Target target;
    switch (GetParam()) {
      case Kind::Memory:
        target.MemoryName = "STRESSMEM";
        return target;
      case Kind::Encrypted:
        target.Password = "str3ss-pass";
        [[fallthrough]];
      case Kind::Plain:
        NewFileDatabase("stress.vdb", "Maker", target.Password);
        target.FileName = folder.Name("stress.vdb");
        return target;
    }
    return target;
  }
};

// One thread's work and its model of its own rows.
class Worker {
 public:
  // Without transactions every change is a statement of its own.
  Worker(int index, uint32_t seed, const ThreadSessionDatabase::Target& target, bool transactions,
         ThreadFailures& failures)
      : FIndex(index), FRandom(seed), FOwn(index, target), FFailures(failures), FTransactions(transactions) {}

  void Run(int steps) {
    for (int step = 0; step < steps && !FFailures.Any(); ++step) {
      FStep = step;
      const int table = Pick(kSharedTables);
      switch (Pick(12)) {
        case 0: case 1: Insert(table, Pick(2) == 0); break;
        case 2: Update(table); break;
        case 3: Delete(table); break;
        case 4:
          if (FTransactions) Transaction(table);
          break;
        case 5: case 6: CheckByTable(table); break;
        case 7: CheckOrdered(table); break;
        case 8: CheckDistinct(table); break;
        case 9: ScratchTable(); break;
        case 10: OpenAndClose(table); break;
        default: CheckCount(table); break;
      }
    }
  }
  const Rows& Model(int table) const { return FModel[table]; }
  int Refused() const { return FRefused; }

 private:
  int Pick(int n) { return static_cast<int>(FRandom() % static_cast<uint32_t>(n)); }
  int32_t Low() const { return FIndex * kRange + 1; }
  int32_t High() const { return FIndex * kRange + kRange - 1; }
  void Fail(const std::string& what) {
    FFailures.Add("thread " + std::to_string(FIndex) + " step " + std::to_string(FStep) + ": " + what);
  }
  String Text(const std::string& sql) { return Utf8ToUtf16(sql); }
  std::string TableText(int table) { return "s" + std::to_string(table); }
  // An id of the thread's own rows in the model, or 0 for none.
  int32_t SomeOwnId(int table) {
    if (FModel[table].empty()) return 0;
    auto it = FModel[table].begin();
    std::advance(it, Pick(static_cast<int>(FModel[table].size())));
    return it->first;
  }

  // Runs a change; a lock refused by another session's work (an engine error, or the component's
  // database error around it) leaves the data as it was (the statement is whole or absent), which
  // the next read of the rows and the final comparison confirm.
  template <typename Change>
  bool TryChange(Change change) {
    try {
      change();
      return true;
    } catch (const platform::Exception& e) {
      ++FRefused;
      FLastRefusal = e.what();
      return false;
    }
  }

  void Insert(int table, bool bySQL) {
    const int32_t id = Low() + FNextId++;
    const Row row{Pick(50), "t" + std::to_string(Pick(1000))};
    const bool done = TryChange([&] {
      if (bySQL) {
        FOwn.Exec(Text("INSERT INTO " + TableText(table) + " (id, v, txt) VALUES (" + std::to_string(id) + ", " +
                       std::to_string(row.v) + ", '" + row.txt + "')"));
      } else {
        auto data = FOwn.Table(SharedName(table));
        data->Open();
        data->Append();
        data->FieldByName(u"id").SetAsInteger(id);
        data->FieldByName(u"v").SetAsInteger(row.v);
        data->FieldByName(u"txt").SetAsString(Utf8ToUtf16(row.txt));
        data->Post();
      }
    });
    if (done) FModel[table][id] = row;
  }

  void Update(int table) {
    const int32_t id = SomeOwnId(table);
    if (id == 0) return;
    const int32_t v = Pick(50);
    if (TryChange([&] {
          FOwn.Exec(Text("UPDATE " + TableText(table) + " SET v = " + std::to_string(v) + " WHERE id = " +
                         std::to_string(id)));
        }))
      FModel[table][id].v = v;
  }

  void Delete(int table) {
    const int32_t id = SomeOwnId(table);
    if (id == 0) return;
    if (TryChange([&] { FOwn.Exec(Text("DELETE FROM " + TableText(table) + " WHERE id = " + std::to_string(id))); }))
      FModel[table].erase(id);
  }

  // A few inserts and updates in one transaction, committed or rolled back.
  void Transaction(int table) {
    Rows changed = FModel[table];
    TVDBDatabase& database = FOwn.Database();
    bool started = false;
    const bool done = TryChange([&] {
      database.StartTransaction();
      started = true;
      for (int i = 0, n = 1 + Pick(3); i < n; ++i) {
        const int32_t id = Low() + FNextId++;
        const Row row{Pick(50), "x" + std::to_string(i)};
        FOwn.Exec(Text("INSERT INTO " + TableText(table) + " (id, v, txt) VALUES (" + std::to_string(id) + ", " +
                       std::to_string(row.v) + ", '" + row.txt + "')"));
        changed[id] = row;
      }
      if (!changed.empty()) {
        const int32_t id = changed.begin()->first;
        FOwn.Exec(Text("UPDATE " + TableText(table) + " SET v = v + 1 WHERE id = " + std::to_string(id)));
        changed[id].v += 1;
      }
      if (Pick(3) == 0) {
        database.Rollback();
        started = false;
        changed = FModel[table];
      } else {
        database.Commit(false);
        started = false;
      }
    });
    if (!done && started) {
      try {
        database.Rollback();
      } catch (const platform::Exception& e) {
        Fail(std::string("rollback after a refusal failed: ") + e.what());
      }
    }
    if (done) FModel[table] = std::move(changed);
  }

  void Compare(int table, const Rows& got, const char* how) {
    if (got == FModel[table]) return;
    Fail(std::string(how) + " on " + TableText(table) + ": got " + Describe(got) + "want " +
         Describe(FModel[table]) + (FLastRefusal.empty() ? "" : "(last refusal: " + FLastRefusal + ")"));
  }

  void CheckByTable(int table) {
    Rows got;
    if (!TryChange([&] {
          // In physical order: a scan in an index's order while other sessions change the table
          // may pass over rows (the indexes are checked once the threads have ended).
          auto data = FOwn.Table(SharedName(table));
          data->Open();
          got = ReadRows(*data, Low(), High());
        }))
      return;
    Compare(table, got, "table component");
  }

  void CheckOrdered(int table) {
    const std::string sql = "SELECT id, v, txt FROM " + TableText(table) + " WHERE id BETWEEN " +
                            std::to_string(Low()) + " AND " + std::to_string(High()) + " ORDER BY v DESC, id";
    Rows got;
    std::vector<std::pair<int32_t, int32_t>> order;
    if (!TryChange([&] {
          auto query = FOwn.Query(Text(sql));
          query->Open();
          for (query->First(); !query->GetEof(); query->Next())
            order.emplace_back(query->FieldByName(u"v").GetAsInteger(), query->FieldByName(u"id").GetAsInteger());
          got = ReadRows(*query, Low(), High());
        }))
      return;
    Compare(table, got, "ORDER BY");
    for (size_t i = 1; i < order.size(); ++i)
      if (order[i - 1].first < order[i].first ||
          (order[i - 1].first == order[i].first && order[i - 1].second > order[i].second)) {
        Fail("ORDER BY on " + TableText(table) + " out of order at row " + std::to_string(i));
        break;
      }
  }

  void CheckDistinct(int table) {
    const std::string sql = "SELECT DISTINCT v FROM " + TableText(table) + " WHERE id BETWEEN " +
                            std::to_string(Low()) + " AND " + std::to_string(High());
    std::multiset<int32_t> got;
    if (!TryChange([&] {
          auto query = FOwn.Query(Text(sql));
          query->Open();
          for (query->First(); !query->GetEof(); query->Next()) got.insert(query->FieldByName(u"v").GetAsInteger());
        }))
      return;
    std::multiset<int32_t> want;
    for (const auto& [id, row] : FModel[table])
      if (want.count(row.v) == 0) want.insert(row.v);
    if (got != want) Fail("DISTINCT on " + TableText(table) + " differs");
  }

  void CheckCount(int table) {
    const std::string sql = "SELECT COUNT(*) AS n FROM " + TableText(table) + " WHERE id BETWEEN " +
                            std::to_string(Low()) + " AND " + std::to_string(High());
    int32_t got = -1;
    if (!TryChange([&] {
          auto query = FOwn.Query(Text(sql));
          query->Open();
          got = query->FieldByName(u"n").GetAsInteger();
        }))
      return;
    if (got != static_cast<int32_t>(FModel[table].size()))
      Fail("COUNT on " + TableText(table) + ": " + std::to_string(got) + " want " +
           std::to_string(FModel[table].size()));
  }

  void OpenAndClose(int table) {
    TryChange([&] {
      auto data = FOwn.Table(SharedName(table));
      data->Open();
      data->Close();
    });
  }

  // A table of the thread's own: made, filled, read back and dropped.
  void ScratchTable() {
    const std::string name = "w" + std::to_string(FIndex);
    const int32_t rows = 1 + Pick(5);
    int32_t got = -1;
    bool made = false;
    const bool done = TryChange([&] {
      FOwn.Exec(Text("CREATE TABLE " + name + " (id integer, v integer)"));
      made = true;
      for (int32_t i = 0; i < rows; ++i)
        FOwn.Exec(Text("INSERT INTO " + name + " (id, v) VALUES (" + std::to_string(i) + ", " + std::to_string(i * 7) +
                       ")"));
      auto query = FOwn.Query(Text("SELECT DISTINCT v FROM " + name + " ORDER BY v"));
      query->Open();
      got = 0;
      for (query->First(); !query->GetEof(); query->Next()) ++got;
      query.reset();
      FOwn.Exec(Text("DROP TABLE " + name));
      made = false;
    });
    if (made) {
      try {
        FOwn.Exec(Text("DROP TABLE " + name));
      } catch (const platform::Exception& e) {
        Fail("scratch table " + name + " cannot be dropped: " + e.what());
      }
    }
    if (done && got != rows) Fail("scratch table " + name + ": " + std::to_string(got) + " rows");
  }

  int FIndex;
  std::mt19937 FRandom;
  ThreadSessionDatabase FOwn;
  ThreadFailures& FFailures;
  Rows FModel[kSharedTables];
  int32_t FNextId = 0;
  int FStep = 0;
  int FRefused = 0;
  std::string FLastRefusal;
  bool FTransactions;
};

TEST_P(ThreadStressTest, SeededMixKeepsEveryRow) {
  const uint32_t seed = RandomTestSeed("ThreadStressTest");
  const int threads = ThreadCount();
  const int steps = 60 * RandomTestScale();
  const ThreadSessionDatabase::Target target = MakeTarget();
  {
    ThreadSessionDatabase setup(threads, target);
    for (int table = 0; table < kSharedTables; ++table) {
      const std::string name = "s" + std::to_string(table);
      setup.Exec(Utf8ToUtf16("CREATE TABLE " + name + " (id integer PRIMARY KEY, v integer, txt varchar(20))"));
      setup.Exec(Utf8ToUtf16("CREATE INDEX iv ON " + name + " (v)"));
    }

    // The models, gathered under a lock as each thread ends.
    std::mutex modelLock;
    Rows all[kSharedTables];
    int refused = 0;
    RunThreads(threads, [&](int index, ThreadFailures& failures) {
      // A memory table keeps the rows a rolled-back transaction inserted, and other sessions read a
      // transaction's changes before its end: no transactions there.
      Worker worker(index, seed + static_cast<uint32_t>(index) * 7919u, target, GetParam() != Kind::Memory, failures);
      worker.Run(steps);
      std::lock_guard<std::mutex> guard(modelLock);
      for (int table = 0; table < kSharedTables; ++table) all[table].insert(worker.Model(table).begin(), worker.Model(table).end());
      refused += worker.Refused();
    });
    std::printf("ThreadStressTest: %d threads, %d steps each, %d changes refused by locks\n", threads, steps, refused);

    for (int table = 0; table < kSharedTables; ++table) {
      SCOPED_TRACE("table s" + std::to_string(table));
      auto data = setup.Table(SharedName(table));
      data->Open();
      EXPECT_EQ(Describe(ReadRows(*data, 0, INT32_MAX)), Describe(all[table]));
      data->Close();
      // Each index serves every row, in its order.
      for (const char16_t* index : {u"iv", u""}) {
        auto byIndex = setup.Table(SharedName(table));
        byIndex->SetIndexName(index);
        byIndex->Open();
        std::vector<std::pair<int32_t, int32_t>> seen;
        for (byIndex->First(); !byIndex->GetEof(); byIndex->Next())
          seen.emplace_back(byIndex->FieldByName(u"v").GetAsInteger(), byIndex->FieldByName(u"id").GetAsInteger());
        EXPECT_EQ(seen.size(), all[table].size()) << Utf16ToUtf8(index);
        if (String(index) == u"iv") {
          EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.first < b.first; }));
        }
      }
    }
    if (GetParam() == Kind::Memory) {
      for (int table = 0; table < kSharedTables; ++table) setup.Exec(Utf8ToUtf16("DROP TABLE s" + std::to_string(table)));
    }
  }
  // With every session gone, no object of the file is left in the process.
  if (GetParam() != Kind::Memory) {
    EXPECT_EQ(FindDatabaseData(false, false, "", target.FileName), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, ThreadStressTest, ::testing::Values(Kind::Plain, Kind::Encrypted, Kind::Memory),
                         [](const auto& info) {
                           switch (info.param) {
                             case Kind::Plain: return std::string("PlainFile");
                             case Kind::Encrypted: return std::string("EncryptedFile");
                             case Kind::Memory: return std::string("Memory");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace vdb
