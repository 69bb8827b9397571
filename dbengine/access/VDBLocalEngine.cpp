#include "dbengine/access/VDBLocalEngine.h"

#include <cstring>
#include <mutex>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"
#include "dbengine/storage/memorydb/VDBMemoryTableStream.h"
#include "dbengine/storage/tempdb/VDBTemporaryDatabaseData.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/locking/VDBTransaction.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

// ---- Engine start-up ----------------------------------------------------------------------------

namespace {

std::mutex& EngineLock() {
  static std::mutex lock;
  return lock;
}
TVDBMemoryDatabaseData* GMemoryDatabase = nullptr;
TVDBTemporaryDatabaseData* GTemporaryDatabase = nullptr;

}  // namespace

void InstallLocalEngineHooks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    TVDBLocalEngineHooks& hooks = LocalEngineHooks();
    hooks.SaveTableToStream = [](TVDBBaseSession* session, TVDBDatabaseData* database, const String& tableName,
                                 TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                                 uint8_t compressionMode, int32_t blockSize) {
      TVDBLocalCursor cursor(session, tableName, database);
      cursor.SetReadOnly(true);
      cursor.OpenTable();
      cursor.LockTable(false);
      try {
        cursor.SaveTableToStream(stream, compressionAlgorithm, compressionMode, blockSize, true, false);
      } catch (...) {
        cursor.UnlockTable(false);
        throw;
      }
      cursor.UnlockTable(false);
      cursor.CloseTable();
    };
    hooks.LoadTableFromStream = [](TVDBBaseSession* session, TVDBDatabaseData* database, TStream& stream) {
      TVDBLocalCursor cursor(session, String(), database);
      cursor.SetReadOnly(true);
      cursor.LoadTableFromStream(stream);
    };
    hooks.ConnectSession = [](TVDBDatabaseData* database) -> std::unique_ptr<TVDBBaseSession> {
      auto session = std::make_unique<TVDBLocalSession>();
      session->SetInMemory(true);
      session->ConnectTo(database);
      return session;
    };
  });
}

namespace {
// Programs that use the local engine without StartEngine (tests, tools) get its services too.
const bool GHooksInstalled = (InstallLocalEngineHooks(), true);
}  // namespace

void StartEngine() {
  std::lock_guard<std::mutex> guard(EngineLock());
  if (GMemoryDatabase != nullptr) return;
  static std::once_flag factoryInstalled;
  std::call_once(factoryInstalled, [] { InstallBTreeIndexFactory(); });
  InstallLocalEngineHooks();
  CreateDatabaseDataList();
  auto memory = std::make_unique<TVDBMemoryDatabaseData>();
  auto temporary = std::make_unique<TVDBTemporaryDatabaseData>();
  DatabaseDataList()->Add(memory.get());
  DatabaseDataList()->Add(temporary.get());
  GMemoryDatabase = memory.release();
  GTemporaryDatabase = temporary.release();
}

void StopEngine() {
  std::lock_guard<std::mutex> guard(EngineLock());
  delete GMemoryDatabase;
  delete GTemporaryDatabase;
  GMemoryDatabase = nullptr;
  GTemporaryDatabase = nullptr;
  FreeDatabaseDataList();
}

TVDBMemoryDatabaseData* MemoryDatabase() { return GMemoryDatabase; }
TVDBTemporaryDatabaseData* TemporaryDatabase() { return GTemporaryDatabase; }

// ---- Local session ------------------------------------------------------------------------------

TVDBLocalSession::TDiskDatabaseFactory TVDBLocalSession::DiskDatabaseFactory = [](TVDBLocalSession&) {
  return static_cast<TVDBDatabaseData*>(new TVDBDiskDatabaseData());
};

TVDBLocalSession::TVDBLocalSession() { SetSessionVariables(new TVDBSQLParams()); }

TVDBLocalSession::~TVDBLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {
    // A destructor never raises; the database object keeps nothing of this session on error paths
    // that matter (its locks went with RemoveAllLocks before the failure could happen).
  }
}

TVDBDatabaseData& TVDBLocalSession::Database() {
  if (FDatabaseData == nullptr) RaiseAbstractError();
  return *FDatabaseData;
}

void TVDBLocalSession::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (value) {
    StartEngine();
    TVDBDatabaseData* database =
        FindDatabaseData(GetInMemory(), GetTemporary(), GetDatabaseName(), GetDatabaseFileNameUnicode());
    std::unique_ptr<TVDBDatabaseData> made;
    if (database == nullptr) {
      if (GetInMemory() || GetTemporary() || !DiskDatabaseFactory) RaiseAbstractError();
      made.reset(DiskDatabaseFactory(*this));
      if (made == nullptr) RaiseAbstractError();
      database = made.get();
      DatabaseDataList()->Add(database);
    }
    ConnectTo(database);  // a failure frees the object made here (it leaves the list itself)
    made.release();
    return;
  }
  TVDBDatabaseData* database = FDatabaseData;
  if (FTransaction != nullptr && !FTransaction->GetIsFinished()) {
    try {
      FTransaction->Rollback();
    } catch (...) {
      // The connection ends all the same.
    }
  }
  FTransaction.reset();
  database->RemoveAllLocks(GetSessionID());
  database->DisconnectSession(this);
  FDatabaseData = nullptr;
  database->FreeIfNoSessionsConnected();
}

void TVDBLocalSession::ConnectTo(TVDBDatabaseData* database) {
  if (GetConnected()) SetConnected(false);
  SetSessionID(database->GetFreeSessionID());
  database->ConnectSession(this);
  FDatabaseData = database;
}

void TVDBLocalSession::CreateDatabase() {
  StartEngine();
  std::unique_ptr<TVDBDatabaseData> database(DiskDatabaseFactory ? DiskDatabaseFactory(*this) : nullptr);
  if (database == nullptr) RaiseAbstractError();
  database->CreateDatabase(this);
}

bool TVDBLocalSession::GetInTransaction() { return FTransaction != nullptr && !FTransaction->GetIsFinished(); }

void TVDBLocalSession::StartTransaction() {
  if (GetInTransaction()) return;
  FTransaction = std::make_unique<TVDBTransaction>(this, &Database());
}

void TVDBLocalSession::Commit(bool flushFileBuffers) {
  if (!GetInTransaction()) return;
  try {
    FTransaction->Commit(flushFileBuffers);
  } catch (...) {
    FTransaction.reset();
    throw;
  }
  FTransaction.reset();
}

void TVDBLocalSession::Rollback() {
  if (!GetInTransaction()) return;
  try {
    FTransaction->Rollback();
  } catch (...) {
    FTransaction.reset();
    throw;
  }
  FTransaction.reset();
}

TVDBCursor* TVDBLocalSession::CreateCursor(const String& tableName, bool) { return new TVDBLocalCursor(this, tableName); }

void TVDBLocalSession::GetTablesList(TVDBWideStringList& list) { Database().GetTablesList(this, list); }

bool TVDBLocalSession::TableExists(const String& tableName) { return Database().TableExists(this, tableName); }

void TVDBLocalSession::LoadDatabaseFromStream(TStream& stream) { Database().LoadDatabaseFromStream(this, stream); }

void TVDBLocalSession::SaveDatabaseToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                                            uint8_t compressionMode, int32_t blockSize) {
  Database().SaveDatabaseToStream(this, stream, compressionAlgorithm, compressionMode, blockSize);
}

void TVDBLocalSession::RemoveAllLocks() {
  if (FDatabaseData != nullptr) FDatabaseData->RemoveAllLocks(GetSessionID());
}

void TVDBLocalSession::CreateStoredFunction(const String& sqlScript) { Database().CreateStoredFunction(this, sqlScript); }

void TVDBLocalSession::CreateStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript) {
  Database().CreateStoredFunction(storedFunction, sqlScript);
}

void TVDBLocalSession::ParseStoredFunction(TVDBLexer* lexer, TToken*& token, TVDBStoredFunction*& storedFunction,
                                           String& sqlScript) {
  Database().ParseStoredFunction(this, lexer, token, storedFunction, sqlScript);
}

void TVDBLocalSession::DropStoredFunction(const String& functionName) {
  Database().DropStoredFunction(this, functionName);
}

void TVDBLocalSession::AlterStoredFunction(const String& functionName, const String& newSQLScript) {
  Database().AlterStoredFunction(this, functionName, newSQLScript);
}

void TVDBLocalSession::AlterStoredFunctionRename(const String& functionName, const String& newFunctionName) {
  Database().AlterStoredFunctionRename(this, functionName, newFunctionName);
}

bool TVDBLocalSession::ExecuteStoredFunction(const String& functionName, TVDBVariant* resultValue,
                                             TVDBSQLParams* params) {
  return Database().ExecuteStoredFunction(this, functionName, resultValue, params);
}

String TVDBLocalSession::FindStoredFunction(const String& functionName) {
  return Database().FindStoredFunction(functionName);
}

TVDBStoredFunction* TVDBLocalSession::GetStoredFunctionByName(const String& functionName) {
  return Database().GetStoredFunctionByName(functionName, this);
}

TVDBStoredFunction* TVDBLocalSession::ParseStoredFunctionParams(TVDBLexer* lexer, TVDBStoredFunction* parentFunction,
                                                                TToken*& token, TVDBExpressions*& params) {
  return Database().ParseStoredFunctionParams(this, lexer, parentFunction, token, params);
}

void TVDBLocalSession::GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                                          bool sortNamesByAlphabet) {
  Database().GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TVDBLocalSession::ExportStoredFunctionsToSQL(String& sql) { Database().ExportStoredFunctionsToSQL(sql); }

TVDBStoredFunction* TVDBLocalSession::AcquireStoredFunction(const String& functionName) {
  return Database().AcquireStoredFunction(functionName, this);
}

// ---- Local cursor -------------------------------------------------------------------------------

TVDBLocalCursor::TVDBLocalCursor(TVDBBaseSession* session, const String& tableName, TVDBDatabaseData* database)
    : LDatabaseData(database) {
  SetSession(session);
  SetTableName(tableName);
}

TVDBLocalCursor::~TVDBLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
  }
  if (FRecord != nullptr) FreeRecordBuffer(FRecord);
}

TVDBDatabaseData& TVDBLocalCursor::Database() const {
  if (LDatabaseData != nullptr) return *LDatabaseData;
  auto* session = dynamic_cast<TVDBLocalSession*>(GetSession());
  if (session == nullptr || session->GetDatabaseData() == nullptr) RaiseAbstractError();
  return *session->GetDatabaseData();
}

void TVDBLocalCursor::UpdateTableDefinitions() { TakeTableRecordLayout(*this, *FTableData); }

void TVDBLocalCursor::CreateTable(TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                                  TVDBConstraintDefs* constraintDefs) {
  TVDBDatabaseData& database = Database();
  // Primary and unique indexes bring their constraints, as the session layer builds them.
  TVDBConstraintDefs constraints;
  if (constraintDefs != nullptr) constraints.Assign(*constraintDefs);
  if (indexDefs != nullptr)
    for (int32_t i = 0; i < indexDefs->GetCount(); ++i) {
      const TVDBIndexDef& index = *indexDefs->GetIndexDef(i);
      if (constraints.GetDefByName(index.GetName()) == nullptr) AddConstraintFromIndexDef(index, constraints);
    }
  FTableData = database.FindOrCreateTableData(this);
  SetCreateTableStarted(true);
  try {
    FTableData->CreateTable(this, fieldDefs, indexDefs, &constraints);
  } catch (...) {
    SetCreateTableStarted(false);
    FTableData = nullptr;
    throw;
  }
  SetCreateTableStarted(false);
  // The table's name may have been chosen by the database (temporary tables).
  SetTableName(FTableData->GetTableName());
}

void TVDBLocalCursor::OpenTable() {
  if (GetIsOpen()) return;
  TVDBDatabaseData& database = Database();
  TVDBTableData* table = database.FindTableData(this);
  const bool made = table == nullptr;
  if (made) table = database.CreateTableData(this);
  FTableData = table;
  try {
    table->OpenTable(this);
  } catch (...) {
    FTableData = nullptr;
    // A table object made for a table that could not be opened leaves the database again.
    if (made) delete table;
    throw;
  }
}

void TVDBLocalCursor::OpenTableByFieldDefs(TVDBFieldDefs*, TVDBIndexDefs*, TVDBConstraintDefs*) { OpenTable(); }

void TVDBLocalCursor::CloseTable() {
  if (!GetIsOpen()) return;
  SetIsOpen(false);
  TVDBTableData* table = FTableData;
  FTableData = nullptr;
  // The table object may free itself here (a temporary table with its last cursor).
  table->CloseTable(this);
}

void TVDBLocalCursor::DeleteTable(bool cascade) {
  TVDBTableData* table = FTableData != nullptr ? FTableData : Database().FindTableData(this);
  if (table == nullptr) RaiseAbstractError();
  table->DeleteTable(GetSession(), cascade, false);
}

void TVDBLocalCursor::EmptyTable() {
  if (FTableData == nullptr) RaiseAbstractError();
  FTableData->EmptyTable(this, false);
}

void TVDBLocalCursor::RenameTable(const String& newTableName) {
  if (FTableData == nullptr) RaiseAbstractError();
  FTableData->RenameTable(this, newTableName);
  SetTableName(FTableData->GetTableName());
}

void TVDBLocalCursor::LoadTableFromStream(TStream& stream) {
  TVDBDatabaseData& database = Database();
  // A temporary table takes a new unique name; a memory table the name its stream holds.
  if (!database.GetTemporary()) SetTableName(GetTableNameFromStream(stream));
  FTableData = database.FindOrCreateTableData(this);
  FTableData->LoadTableFromStream(this, stream);
}

void TVDBLocalCursor::SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                                        uint8_t compressionMode, int32_t blockSize, bool skipOpenTableCheck, bool) {
  if (FTableData == nullptr) RaiseAbstractError();
  FTableData->SaveTableToStream(stream, compressionAlgorithm, compressionMode, blockSize, skipOpenTableCheck);
}

bool TVDBLocalCursor::IsTemporaryTable() { return FTableData != nullptr && FTableData->GetTemporary(); }

bool TVDBLocalCursor::IsMemoryTable() { return FTableData != nullptr && FTableData->GetInMemory(); }

void TVDBLocalCursor::LockTable(bool writeMode) {
  if (FTableData == nullptr) RaiseAbstractError();
  FTableData->LockTable(writeMode, GetSession(), 11892, true);
}

void TVDBLocalCursor::UnlockTable(bool writeMode) {
  if (FTableData == nullptr) RaiseAbstractError();
  FTableData->UnlockTable(writeMode, GetSession(), true);
}

uint8_t* TVDBLocalCursor::NewRecord() { return ResetInsertRecordBuffer(*this, FRecord); }

void TVDBLocalCursor::SetBLOBBytes(int32_t fieldNo, const void* bytes, int32_t size) {
  if (FTableData == nullptr) RaiseAbstractError();
  std::unique_ptr<TVDBStream> stream(FTableData->InternalCreateBlobStream(this, true, fieldNo, bomWrite));
  if (size > 0) stream->WriteBuffer(bytes, size);
  stream->SetModified(true);
  FTableData->WriteBLOBFieldToRecordBuffer(this, fieldNo, stream.get());
}

bool TVDBLocalCursor::Post() {
  if (FTableData == nullptr) RaiseAbstractError();
  TVDBCursor* self = this;
  return FTableData->InsertRecord(self);
}

}  // namespace vdb
