// Test helpers for disk databases driven through the database object: a session that runs
// transactions and names its database file, a cursor on a disk table, definition builders and a
// record reader that walks the table's records through its record manager.
//
// One thread drives these objects at a time.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/diskdb/VDBDiskTableData.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/locking/VDBTransaction.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Bytes.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace vdb {

// A session on a database file; it connects through the database object and runs transactions.
class TVDBDiskTestSession : public TVDBTestSession, public TVDBTransactionHolder {
 public:
  TVDBDiskTestSession(TVDBDatabaseData* db, const std::string& path, uint32_t maxSessions = 16,
                      TVDBLockParams lockParams = {})
      : TVDBTestSession(-1), FDb(db) {
    SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(path));
    TVDBOptions options;
    options.MaxSessionCount = maxSessions;
    options.PageSize = 4096;
    options.ExtentPageCount = 8;
    options.RandomSearchRetryCount = 8;
    SetOptions(options);
    SetLockParams(lockParams);
  }
  bool GetInTransaction() override { return FTransaction != nullptr; }
  TVDBTransaction* GetTransaction() override { return FTransaction.get(); }
  void Start() { FTransaction = std::make_unique<TVDBTransaction>(this, FDb); }
  // flush: the commit syncs the file (as a durable commit does).
  void CommitTx(bool flush = false) {
    auto t = std::move(FTransaction);
    t->Commit(flush);
  }
  void RollbackTx() {
    auto t = std::move(FTransaction);
    t->Rollback();
  }
  // As a local session commits: a transaction whose commit raised stays for RollbackTx.
  void CommitKeepingFailedTx(bool flush) {
    FTransaction->Commit(flush);
    FTransaction.reset();
  }
  void Connect() { FDb->ConnectSession(this); }
  void Disconnect() { FDb->DisconnectSession(this); }

 private:
  TVDBDatabaseData* FDb;
  std::unique_ptr<TVDBTransaction> FTransaction;
};

// The disk table object of name in db (found, or made and listed by the database object).
inline TVDBDiskTableData* DiskTableObject(TVDBDatabaseData& db, const String& name) {
  TVDBCursor named;
  named.SetTableName(name);
  return static_cast<TVDBDiskTableData*>(db.FindOrCreateTableData(&named));
}

// A database object of its own with a connected session and a cursor open on one table, through
// the file system given (the real one for nullptr). A transaction still running is rolled back
// when it goes.
struct TVDBDiskTestConnection {
  TVDBDiskTestConnection(const std::string& path, const String& tableName, TVDBLockParams lockParams = {},
                         platform::DbFileSystem* fileSystem = nullptr)
      : Session(&Db, path, 16, lockParams) {
    if (fileSystem != nullptr) Db.SetFileSystem(fileSystem);
    Session.Connect();
    Table = DiskTableObject(Db, tableName);
    Cursor = std::make_unique<TVDBTestCursor>(Table, &Session);
    Cursor->Open();
  }
  ~TVDBDiskTestConnection() {
    try {
      if (Session.GetInTransaction()) Session.RollbackTx();
    } catch (...) {
    }
    try {
      Cursor.reset();
      Session.Disconnect();
    } catch (...) {
    }
  }
  TVDBDiskTestConnection(const TVDBDiskTestConnection&) = delete;
  TVDBDiskTestConnection& operator=(const TVDBDiskTestConnection&) = delete;
  int32_t SessionID() { return Session.GetSessionID(); }

  TVDBDiskDatabaseData Db;
  TVDBDiskTestSession Session;
  TVDBDiskTableData* Table = nullptr;
  std::unique_ptr<TVDBTestCursor> Cursor;
};

// The native code and text (UTF-8) of the EVDBException fn raises; code 0 when it raises none.
struct TVDBRaised {
  int32_t Code = 0;
  std::string Text;
};
template <typename Fn>
TVDBRaised RaisedBy(Fn fn) {
  try {
    fn();
  } catch (const EVDBException& e) {
    return {e.NativeError, e.what()};
  }
  return {};
}

// The native codes (0: opened) of opening the table exclusively by a new session of db, and by a
// session of a database object of its own on the file at path (which sees the other's locks through
// the table's lock file only). Both open when no session of any database object holds a lock on it.
struct TVDBExclusiveOpenCodes {
  int32_t SameDatabase = 0;
  int32_t OtherDatabase = 0;
};
inline TVDBExclusiveOpenCodes ExclusiveOpenCodes(TVDBDatabaseData& db, const std::string& path, const String& name) {
  auto openExclusively = [&](TVDBDatabaseData& database) {
    TVDBDiskTestSession session(&database, path);
    session.Connect();
    const int32_t code = RaisedBy([&] {
                           TVDBTestCursor cursor(DiskTableObject(database, name), &session);
                           cursor.SetExclusive(true);
                           cursor.Open();
                         }).Code;
    session.Disconnect();
    return code;
  };
  TVDBExclusiveOpenCodes codes;
  codes.SameDatabase = openExclusively(db);
  TVDBDiskDatabaseData other;
  codes.OtherDatabase = openExclusively(other);
  return codes;
}

inline std::string DiskTestPath(const std::string& name) {
  return platform::TempDirectory() + "/disktable_" + std::to_string(::getpid()) + "_" + name;
}

// Starts a disk test: the engine memory manager (released with DoneEngineMemoryManager), the B-tree
// index factory and a new empty database file for name; answers the file's path.
inline std::string NewDiskTestDatabase(const std::string& name, uint32_t maxSessions = 16) {
  InitEngineMemoryManager();
  InstallBTreeIndexFactory();
  const std::string path = DiskTestPath(name);
  std::remove(path.c_str());
  TVDBDiskDatabaseData db;
  TVDBDiskTestSession creator(&db, path, maxSessions);
  db.CreateDatabase(&creator);
  return path;
}

// Fields ID integer, NAME string(20), DATA BLOB (zlib, 64-byte blocks).
inline void AddDiskTestFields(TVDBFieldDefs& fields) {
  AddTestField(fields, u"ID", aftInteger);
  AddTestField(fields, u"NAME", aftString, 20);
  TVDBFieldDef* data = AddTestField(fields, u"DATA", aftBlob);
  data->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaZLIB);
  data->SetBLOBCompressionMode(6);
  data->SetBLOBBlockSize(64);
}

// Creates the table name in db for the session (the standard test fields unless given).
inline TVDBDiskTableData* CreateDiskTestTable(TVDBDatabaseData& db, TVDBBaseSession& session, const String& name,
                                              TVDBFieldDefs* fields = nullptr, TVDBIndexDefs* indexes = nullptr) {
  TVDBDiskTableData* table = DiskTableObject(db, name);
  TVDBFieldDefs standard;
  AddDiskTestFields(standard);
  // Primary and unique indexes come with their constraints, as the data-access layer adds them.
  TVDBConstraintDefs constraints;
  if (indexes != nullptr)
    for (int32_t i = 0; i < indexes->GetCount(); ++i) AddConstraintFromIndexDef(*indexes->GetIndexDef(i), constraints);
  TVDBTestCursor cursor(table, &session);
  table->CreateTable(&cursor, fields != nullptr ? fields : &standard, indexes, &constraints);
  return table;
}

// Inserts rows (id, "N<id>") through an open cursor.
inline void InsertDiskTestRows(TVDBTestCursor& cursor, int32_t first, int32_t count) {
  for (int32_t i = first; i < first + count; ++i) {
    cursor.NewRecord();
    cursor.SetInt(0, i);
    cursor.SetText(1, u"N" + platform::Utf8ToUtf16(std::to_string(i)));
    cursor.Post();
  }
}

// The integer field of a memory record buffer (INT32_MIN for NULL).
inline int32_t IntOf(TVDBTableData& table, const std::vector<uint8_t>& record, int32_t fieldNo) {
  if (IsNullBitSet(record.data(), fieldNo)) return INT32_MIN;
  const TVDBFieldDef& f = *table.GetFieldManager()->GetFieldDefs().GetDef(fieldNo);
  return static_cast<int32_t>(platform::GetLE32(record.data() + f.GetMemoryOffset()));
}

// Reads every record of an open table through its record manager, in physical order.
inline std::vector<std::vector<uint8_t>> ReadAllRecords(TVDBTableData& table, int32_t sessionID) {
  std::vector<std::vector<uint8_t>> rows;
  const int32_t size = table.GetFieldManager()->GetFieldDefs().GetMemoryRecordBufferSize();
  std::vector<uint8_t> r(static_cast<size_t>(size), 0);
  TVDBNavigationInfo nav;
  nav.SessionID = sessionID;
  nav.GetRecordMode = grmNext;
  nav.RecordBuffer = r.data();
  nav.FirstPosition = true;
  nav.LastPosition = false;
  for (;;) {
    table.GetRecordManager()->GetRecordBuffer(nav);
    if (nav.GetRecordResult != grrOK) break;
    rows.push_back(r);
    nav.FirstPosition = false;
  }
  return rows;
}

}  // namespace vdb
