// The local engine as far as the storage engine needs it: engine start-up (the list of database
// objects with the "MEMORY" and "TEMP" databases, the B-tree index factory), the local session and
// the local cursor.
//
// TVDBLocalSession connects to a database object found by name (FindDatabaseData; a disk database is
// made through DiskDatabaseFactory when none is open) with the id the database hands out, runs one
// transaction at a time (TVDBTransaction) and forwards database and stored-function operations to the
// database object. A session belongs to one thread at a time; disconnecting rolls back an open
// transaction and releases the session's locks.
//
// TVDBLocalCursor opens one table of its session's database through the table object
// (FindOrCreateTableData, OpenTable / CloseTable) and owns its current record buffer. Table
// operations go to the table object; errors are the table object's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Types.h"

namespace vdb {

class TVDBDatabaseData;
class TVDBMemoryDatabaseData;
class TVDBTemporaryDatabaseData;
class TVDBTableData;
class TVDBTransaction;

// Engine start-up: creates the list of database objects, the "MEMORY" and "TEMP" databases (entered
// in the list) and installs the B-tree index factory. Runs once; later calls do nothing.
void StartEngine();
// Frees the two databases and the list (tests and the end of the program); StartEngine may run again.
void StopEngine();
// The databases made at start-up (nullptr before StartEngine).
TVDBMemoryDatabaseData* MemoryDatabase();
TVDBTemporaryDatabaseData* TemporaryDatabase();

// Installs the local engine's services for the table engines (LocalEngineHooks); StartEngine runs it,
// and so does loading the local engine into a program. Later calls do nothing.
void InstallLocalEngineHooks();

class TVDBLocalSession : public TVDBBaseSession, public TVDBTransactionHolder {
 public:
  // Makes the database object of a disk database (it takes the file name and parameters from the
  // session when connected), which the session then enters in the list of database objects; by
  // default a TVDBDiskDatabaseData. A connect that fails frees the object it made.
  using TDiskDatabaseFactory = std::function<TVDBDatabaseData*(TVDBLocalSession& session)>;
  static TDiskDatabaseFactory DiskDatabaseFactory;

  TVDBLocalSession();
  ~TVDBLocalSession() override;

  bool GetConnected() override { return FDatabaseData != nullptr; }
  void SetConnected(bool value) override;
  // Makes a new database file with the session's file name, options and crypto parameters.
  void CreateDatabase() override;
  bool GetInTransaction() override;
  // A new transaction; one already running is kept.
  void StartTransaction() override;
  void Commit(bool flushFileBuffers) override;
  void Rollback() override;
  bool SupportsTransactions() const override { return true; }
  TVDBTransaction* GetSessionTransaction() override { return FTransaction.get(); }
  TVDBTransaction* GetTransaction() override { return FTransaction.get(); }
  TVDBCursor* CreateCursor(const String& tableName, bool openView) override;

  void GetTablesList(TVDBWideStringList& list) override;
  bool TableExists(const String& tableName) override;
  void LoadDatabaseFromStream(TStream& stream) override;
  void SaveDatabaseToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                            int32_t blockSize) override;
  void RemoveAllLocks() override;
  // Stored functions: passed to the database object and its stored-function manager.
  void CreateStoredFunction(const String& sqlScript) override;
  void CreateStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript) override;
  void ParseStoredFunction(TVDBLexer* lexer, TToken*& token, TVDBStoredFunction*& storedFunction,
                           String& sqlScript) override;
  void DropStoredFunction(const String& functionName) override;
  void AlterStoredFunction(const String& functionName, const String& newSQLScript) override;
  void AlterStoredFunctionRename(const String& functionName, const String& newFunctionName) override;
  bool ExecuteStoredFunction(const String& functionName, TVDBVariant* resultValue, TVDBSQLParams* params) override;
  String FindStoredFunction(const String& functionName) override;
  TVDBStoredFunction* GetStoredFunctionByName(const String& functionName) override;
  TVDBStoredFunction* ParseStoredFunctionParams(TVDBLexer* lexer, TVDBStoredFunction* parentFunction, TToken*& token,
                                                TVDBExpressions*& params) override;
  void GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                          bool sortNamesByAlphabet) override;
  void ExportStoredFunctionsToSQL(String& sql) override;
  TVDBStoredFunction* AcquireStoredFunction(const String& functionName) override;

  // Connects to the given database object (the engine's own users: a table object deleting itself).
  void ConnectTo(TVDBDatabaseData* database);
  // The connected database object, or nullptr.
  TVDBDatabaseData* GetDatabaseData() const { return FDatabaseData; }

 private:
  TVDBDatabaseData& Database();

  TVDBDatabaseData* FDatabaseData = nullptr;  // not owned
  std::unique_ptr<TVDBTransaction> FTransaction;
};

class TVDBLocalCursor : public TVDBCursor {
 public:
  // The cursor's table is reached through database, or when it is nullptr through the database
  // object of the session, which must then be a connected local session.
  TVDBLocalCursor(TVDBBaseSession* session, const String& tableName, TVDBDatabaseData* database = nullptr);
  // Closes the table when it is open; errors are dropped.
  ~TVDBLocalCursor() override;

  // Makes the table object and creates the table; the cursor is not opened.
  void CreateTable(TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs, TVDBConstraintDefs* constraintDefs) override;
  void DeleteTable(bool cascade) override;
  void EmptyTable() override;
  void RenameTable(const String& newTableName) override;
  // Loads the table whose name the stream holds (the cursor takes that name); not opened.
  void LoadTableFromStream(TStream& stream) override;
  void SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                         int32_t blockSize, bool skipOpenTableCheck, bool doNotCloseTable) override;
  void UpdateTableDefinitions() override;
  // Opens the table as it is defined (the definitions given are not used).
  void OpenTableByFieldDefs(TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                            TVDBConstraintDefs* constraintDefs) override;
  // The definitions came with the opening.
  void InternalInitFieldDefs() override {}
  void CloseTable() override;
  bool IsTemporaryTable() override;
  bool IsMemoryTable() override;

  // Opens the table through its table object (which takes the cursor's open lock).
  void OpenTable();
  // The table lock of one operation, through the table object (11892 when refused).
  void LockTable(bool writeMode);
  void UnlockTable(bool writeMode);
  // When set, closing the cursor leaves the table lock it took on opening (X or IS) held by its
  // session; false at creation.
  bool GetDoNotUnlockTable() const { return FDoNotUnlockTable; }
  void SetDoNotUnlockTable(bool value) { FDoNotUnlockTable = value; }
  bool ReleasesTableLockOnClose() const override { return !FDoNotUnlockTable; }

  // The current record buffer with every field NULL (defaults applied), ready for an insert.
  uint8_t* NewRecord();
  uint8_t* Record() const { return static_cast<uint8_t*>(GetCurrentRecordBuffer()); }
  // Writes a BLOB field of the current record through a BLOB stream of the table object.
  void SetBLOBBytes(int32_t fieldNo, const void* bytes, int32_t size);
  // Inserts the current record; false when the table refuses it.
  bool Post();
  TVDBTableData* GetTableData() const { return FTableData; }

 private:
  TVDBDatabaseData& Database() const;

  TVDBDatabaseData* LDatabaseData;      // not owned; nullptr: the session's
  TVDBTableData* FTableData = nullptr;  // not owned
  void* FRecord = nullptr;
  bool FDoNotUnlockTable = false;
};

}  // namespace vdb
