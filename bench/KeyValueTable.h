// The key-value table of the query benchmarks: the engine's components started, the "MEMORY"
// database component open, a table t(k integer, v integer) with an index ik on k in it, and the same
// table in an in-memory SQLite database as the peer. Rows go to both sides through Append; the
// peer's index on k is made by Finish, after its rows.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench/SqlitePeer.h"
#include "dbengine/access/VDBLocalCursor.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/testing/VDBTestStorage.h"

namespace bench {

class KeyValueTable {
 public:
  explicit KeyValueTable(bool uniqueKey) : FUniqueKey(uniqueKey) {
    vdb::InitializeVDBMain();
    database = std::make_unique<vdb::TVDBDatabase>(nullptr);
    database->SetInMemory(true);
    database->SetDatabaseName("MEMORY");
    database->Open();
    vdb::TVDBFieldDefs fields;
    vdb::AddTestField(fields, u"k", vdb::aftInteger);
    vdb::AddTestField(fields, u"v", vdb::aftInteger);
    vdb::TVDBIndexDefs indexes;
    vdb::AddTestIndex(indexes, u"ik", {u"k"}, uniqueKey);
    {
      vdb::TVDBLocalCursor cursor(database->GetHandle(), u"t");
      cursor.SetInMemory(true);
      cursor.CreateTable(&fields, &indexes, nullptr);
    }
    FTable = Open();
    if (sqlite3_open(":memory:", &peer) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    Exec(peer, "CREATE TABLE t (k INTEGER, v INTEGER); BEGIN");
    FInsert = Prepare(peer, "INSERT INTO t VALUES (?, ?)");
  }
  ~KeyValueTable() {
    FTable.reset();
    sqlite3_finalize(FInsert);
    sqlite3_close(peer);
    database->Close();
    database.reset();
    vdb::FinalizeVDBMain();
  }
  KeyValueTable(const KeyValueTable&) = delete;
  KeyValueTable& operator=(const KeyValueTable&) = delete;

  // A table component on t, open.
  std::unique_ptr<vdb::TVDBTable> Open(const platform::String& indexName = platform::String()) {
    auto table = std::make_unique<vdb::TVDBTable>(nullptr);
    table->SetInMemory(true);
    table->SetDatabaseName("MEMORY");
    table->SetTableName(u"t");
    if (!indexName.empty()) table->SetIndexName(indexName);
    table->Open();
    return table;
  }

  void Append(int32_t k, int32_t v) {
    FTable->Append();
    FTable->FieldByName(u"k").SetAsInteger(k);
    FTable->FieldByName(u"v").SetAsInteger(v);
    FTable->Post();
    sqlite3_bind_int(FInsert, 1, k);
    sqlite3_bind_int(FInsert, 2, v);
    sqlite3_step(FInsert);
    sqlite3_reset(FInsert);
  }

  void Finish() {
    FTable.reset();
    Exec(peer, FUniqueKey ? "COMMIT; CREATE UNIQUE INDEX ik ON t (k)" : "COMMIT; CREATE INDEX ik ON t (k)");
  }

  std::unique_ptr<vdb::TVDBDatabase> database;
  sqlite3* peer = nullptr;

 private:
  bool FUniqueKey;
  std::unique_ptr<vdb::TVDBTable> FTable;
  sqlite3_stmt* FInsert = nullptr;
};

}  // namespace bench
