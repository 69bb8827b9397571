// Helpers of the foreign-key and definition-change tests: SQLite as the peer, and an engine side
// with integer tables over the in-memory test storage, memory tables or disk tables, a session whose
// cursors reach them, and record operations by primary key as a dataset runs them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/btree/VDBBTreeTestUtil.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "dbengine/storage/memorydb/VDBMemoryTableData.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/locking/VDBTableLockManager.h"
#include "dbengine/table/locking/VDBTransaction.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Text.h"

namespace vdb {
namespace fktest {

using Row = std::vector<std::optional<int64_t>>;
using Rows = std::vector<Row>;
using Snapshot = std::map<std::string, Rows>;

// ---- The peer ------------------------------------------------------------------------------------

class Sqlite {
 public:
  Sqlite() { EXPECT_EQ(sqlite3_open(":memory:", &FDb), SQLITE_OK); }
  ~Sqlite() { sqlite3_close(FDb); }
  // True when the statement succeeded.
  bool Exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK;
  }
  Rows Query(const std::string& table, int columns) {
    Rows rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(FDb, ("SELECT * FROM " + table + " ORDER BY 1").c_str(), -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Row row;
      for (int c = 0; c < columns; ++c)
        row.push_back(sqlite3_column_type(stmt, c) == SQLITE_NULL ? std::nullopt
                                                                   : std::optional<int64_t>(sqlite3_column_int64(stmt, c)));
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* FDb = nullptr;
};

// ---- The engine side -----------------------------------------------------------------------------

// Test storage (with B-tree indexes); memory tables as they are; memory tables whose record operations take the
// transactional table's path (table and record locks, transactions); disk tables in a database file
// of their own, shared (table locks mirrored in lock files) or opened exclusively.
enum class Storage { Test, Memory, TransactionalMemory, Disk, ExclusiveDisk };

class TransactionalMemoryTable : public TVDBMemoryTableData {
 public:
  using TVDBMemoryTableData::TVDBMemoryTableData;
  bool InsertRecord(TVDBCursor*& cursor) override { return TVDBAdvancedTableData::InsertRecord(cursor); }
  bool UpdateRecord(TVDBCursor* cursor) override { return TVDBAdvancedTableData::UpdateRecord(cursor); }
  bool DeleteRecord(TVDBCursor* cursor) override { return TVDBAdvancedTableData::DeleteRecord(cursor); }
};

// A test session that runs transactions.
class TxTestSession : public TVDBTestSession, public TVDBTransactionHolder {
 public:
  TxTestSession(int32_t id, TVDBDatabaseData* db) : TVDBTestSession(id, db), FDb(db) {}
  // The database object whose cursors and transactions the session uses from now on.
  void SetDatabase(TVDBDatabaseData* db) {
    FDb = db;
    SetDatabaseData(db);
  }
  ~TxTestSession() override { FTransaction.reset(); }
  bool GetInTransaction() override { return FTransaction != nullptr; }
  TVDBTransaction* GetTransaction() override { return FTransaction.get(); }
  void Start() { FTransaction = std::make_unique<TVDBTransaction>(this, FDb); }
  void Commit() {
    auto t = std::move(FTransaction);
    t->Commit(true);
  }
  void Rollback() {
    auto t = std::move(FTransaction);
    t->Rollback();
  }

 private:
  TVDBDatabaseData* FDb;
  std::unique_ptr<TVDBTransaction> FTransaction;
};

struct TableShape {
  const char16_t* Name;
  std::vector<const char16_t*> Fields;  // integers; the first is the primary key
  std::optional<int32_t> Default;       // default of the second field
};

// The integer fields a table shape lists, with the default of the second.
inline void AddShapeFields(const TableShape& shape, TVDBFieldDefs& fields) {
  for (const char16_t* name : shape.Fields) AddTestField(fields, name, aftInteger);
  if (!shape.Default) return;
  fields.GetDef(1)->GetDefaultValue()->SetAsInteger(*shape.Default);
  fields.RecalcFieldOffsets();
}

// A database object with integer tables, a session whose cursors reach them, and helpers that
// insert, delete and update by primary key as a dataset does.
class Engine {
 public:
  explicit Engine(Storage storage) : FStorage(storage) {
    FDb.SetPageManager(&FStore);
    if (storage != Storage::Disk && storage != Storage::ExclusiveDisk) return;
    static int files = 0;
    FPath = NewDiskTestDatabase("fk_engine_" + std::to_string(++files));
    FDiskDb = std::make_unique<TVDBDiskDatabaseData>();
    FSession.SetDatabase(FDiskDb.get());
    FSession.SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(FPath));
    TVDBOptions options;
    options.MaxSessionCount = 16;
    options.PageSize = 4096;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = 8;
    FSession.SetOptions(options);
    FSession.SetExclusive(storage == Storage::ExclusiveDisk);
    FDiskDb->ConnectSession(&FSession);
  }
  ~Engine() {
    FCursors.clear();
    if (!FDiskDb) return;
    try {
      FDiskDb->DisconnectSession(&FSession);
    } catch (...) {
    }
    FDiskDb.reset();
    std::remove(FPath.c_str());
  }

  TVDBTableData* Create(const TableShape& shape, const std::vector<std::vector<const char16_t*>>& primary = {}) {
    TVDBFieldDefs fields;
    AddShapeFields(shape, fields);
    TVDBIndexDefs indexes;
    std::vector<String> key;
    if (primary.empty())
      key.push_back(shape.Fields[0]);
    else
      for (const char16_t* name : primary[0]) key.push_back(name);
    AddTestIndex(indexes, String(u"PK_") + shape.Name, key, true, true);
    TVDBTableData* table = nullptr;
    if (FDiskDb) {
      table = CreateDiskTestTable(*FDiskDb, FSession, shape.Name, &fields, &indexes);
    } else if (FStorage == Storage::Test) {
      // B-tree indexes (pages in the database's page store), so that searches can use them.
      auto test = std::make_unique<TBTreeTestTable>(&FDb, shape.Name);
      TVDBTestTableData::Build(*test, fields, &indexes);
      table = test.release();
      FDb.AddTableData(table);
    } else {
      auto* memory = FStorage == Storage::Memory ? new TVDBMemoryTableData(&FDb, 8)
                                                 : new TransactionalMemoryTable(&FDb, 8);
      memory->SetTableName(shape.Name);
      memory->SetLockManager(std::make_unique<TVDBTableLockManager>(memory, false));
      FDb.AddTableData(memory);
      TVDBTestCursor builder(memory, &FSession);
      memory->CreateTable(&builder, &fields, &indexes, nullptr);
      TVDBIndexDefs& created = memory->GetIndexManager()->GetIndexDefs();
      for (int32_t i = 0; i < created.GetCount(); ++i)
        memory->GetConstraintManager()->AddConstraintFromIndex(*created.GetIndexDef(i));
      memory->GetIndexManager()->CreateAllIndexes(FSession.GetSessionID());
      table = memory;
    }
    if (!FDiskDb) FTables[shape.Name] = table;
    return table;
  }

  void AddForeignKey(const char16_t* table, const char16_t* name, const char16_t* referenced,
                     const std::vector<const char16_t*>& columns, TVDBConstraintForeignKeyAction onDelete,
                     TVDBConstraintForeignKeyAction onUpdate,
                     TVDBConstraintForeignKeyMatchType match = cfkmtDefault) {
    TVDBConstraintDefForeignKey fk;
    fk.SetName(name);
    fk.ReferencedTableName = referenced;
    for (const char16_t* column : columns) fk.Columns.push_back({column, 0});
    fk.DeleteAction = onDelete;
    fk.UpdateAction = onUpdate;
    fk.MatchType = match;
    if (!FDiskDb) {
      Table(table)->AddForeignKey(Cursor(table), &fk);
      return;
    }
    // A disk table takes a definition change through an exclusive cursor.
    CloseCursor(table);
    TVDBTestCursor exclusive(Table(table), &FSession);
    exclusive.SetExclusive(true);
    exclusive.Open();
    Table(table)->AddForeignKey(&exclusive, &fk);
  }

  // A disk table object leaves the database object once nobody has the table open (a table that
  // only a referential action opened goes when the operation ends): it is looked up each time.
  TVDBTableData* Table(const String& name) { return FDiskDb ? DiskTableObject(*FDiskDb, name) : FTables.at(name); }

  TVDBTestCursor* Cursor(const String& name) {
    auto& cursor = FCursors[name];
    if (!cursor) {
      cursor = std::make_unique<TVDBTestCursor>(Table(name), &FSession);
      cursor->Open();
    }
    return cursor.get();
  }

  void Insert(const String& table, const Row& values) {
    TVDBTestCursor* c = Cursor(table);
    c->NewRecord();
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i])
        c->SetInt(static_cast<int32_t>(i), *values[i]);
      else
        c->SetNull(static_cast<int32_t>(i));
    c->Post();
  }

  // Every stored record, ordered by the first field.
  Rows Read(const String& table) {
    Cursor(table);  // a closed disk table has no managers
    TVDBTableData* t = Table(table);
    TVDBFieldDefs& fields = t->GetFieldManager()->GetFieldDefs();
    Rows rows;
    ForEach(table, [&](const TVDBRecordID&, const uint8_t* record) {
      Row row;
      for (int32_t f = 0; f < fields.GetCount(); ++f) {
        int32_t value = 0;
        if (GetFieldDataFromRecordBuffer(f, fields, &value, record))
          row.push_back(value);
        else
          row.push_back(std::nullopt);
      }
      rows.push_back(row);
    });
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Places the table's cursor on the record whose first field is key.
  TVDBTestCursor* Seek(const String& table, int64_t key) {
    TVDBTestCursor* c = Cursor(table);
    c->NewRecord();
    bool found = false;
    ForEach(table, [&](const TVDBRecordID& id, const uint8_t* record) {
      int32_t value = 0;
      if (found || !GetFieldDataFromRecordBuffer(0, Table(table)->GetFieldManager()->GetFieldDefs(), &value, record) ||
          value != key)
        return;
      found = true;
      std::memcpy(c->Record(), record, static_cast<size_t>(Table(table)->GetRecordManager()->GetRecordBufferSize()));
      c->CurrentRecordID = id;
      c->FirstPosition = false;
      c->LastPosition = false;
    });
    EXPECT_TRUE(found) << "no record " << key;
    return c;
  }

  // The native code raised, 0 on success.
  int32_t Delete(const String& table, int64_t key) {
    TVDBTestCursor* c = Seek(table, key);
    return NativeErrorOf([&] { Table(table)->DeleteRecord(c); });
  }

  int32_t Update(const String& table, int64_t key, int32_t fieldNo, int64_t value) {
    TVDBTestCursor* c = Seek(table, key);
    FEdit.assign(static_cast<size_t>(c->GetRecordBufferSize()), 0);
    std::memcpy(FEdit.data(), c->Record(), FEdit.size());
    c->SetEditRecordBuffer(FEdit.data());
    c->SetInt(fieldNo, value);
    const int32_t code = NativeErrorOf([&] { Table(table)->UpdateRecord(c); });
    c->SetEditRecordBuffer(nullptr);
    return code;
  }

  // DELETE ... WHERE filter: every record of the table that the filter selects, in one call.
  int32_t DeleteWhere(const String& table, const String& filter) {
    return WithFilter(table, filter, [&](TVDBTestCursor* c) { Table(table)->DeleteVisibleRecords(c); });
  }

  // UPDATE ... SET field = value WHERE filter, in one call.
  int32_t UpdateWhere(const String& table, const String& filter, const String& field, int64_t value) {
    return WithFilter(table, filter, [&](TVDBTestCursor* c) {
      TVDBWideStringList names;
      names.Add(field);
      TVDBVariant v(bftSignedInt64);
      v.SetAsInt64(value);
      Table(table)->UpdateVisibleRecords(c, names, {&v}, false);
    });
  }

  TxTestSession& Session() { return FSession; }
  // Closes the table's cursor of these helpers (a table with an open cursor refuses some changes).
  void CloseCursor(const String& name) { FCursors.erase(name); }
  TVDBDatabaseData& Database() { return FDiskDb ? *FDiskDb : FDb; }

 private:
  template <class Fn>
  void ForEach(const String& table, Fn&& fn) {
    TVDBTableData* t = Table(table);
    std::vector<uint8_t> buffer(static_cast<size_t>(t->GetRecordManager()->GetRecordBufferSize()));
    TVDBNavigationInfo nav;
    nav.SessionID = FSession.GetSessionID();
    nav.GetRecordMode = grmNext;
    nav.RecordBuffer = buffer.data();
    nav.FirstPosition = true;
    for (;;) {
      t->GetRecordManager()->GetRecordBuffer(nav);
      if (nav.GetRecordResult != grrOK) break;
      fn(nav.RecordID, buffer.data());
      nav.FirstPosition = false;
    }
  }

  // Runs fn on a cursor of its own whose filter expression is filter; the native code raised, 0 on
  // success.
  template <class Fn>
  int32_t WithFilter(const String& table, const String& filter, Fn&& fn) {
    TVDBTestCursor c(Table(table), &FSession);
    c.Open();
    c.NewRecord();
    TVDBExpression expression(&FSession, nullptr);
    expression.ParseForFilter(&c, filter, false, false);
    c.SetFilterExpression(&expression);
    const int32_t code = NativeErrorOf([&] { fn(&c); });
    c.SetFilterExpression(nullptr);
    return code;
  }

  Storage FStorage;
  TVDBMemoryPageManager FStore;
  TVDBDatabaseData FDb;
  std::string FPath;
  std::unique_ptr<TVDBDiskDatabaseData> FDiskDb;
  TxTestSession FSession{1, &FDb};
  std::map<String, TVDBTableData*> FTables;  // owned by FDb (not kept for disk tables)
  std::map<String, std::unique_ptr<TVDBTestCursor>> FCursors;
  std::vector<uint8_t> FEdit;
};

}  // namespace fktest
}  // namespace vdb
