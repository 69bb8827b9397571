// TVDBLocalSession: the engine session inside the process. It binds itself to the one database object
// of its database (disk file, an in-memory database or "TEMP"), found in the process-wide list of
// database objects or made and entered there, and forwards database-level work to it; it owns its
// transaction and makes the local cursors.
//
// The list's lock is the one lock under which database objects are found, made, connected, kept and
// released, so two sessions of one file never make two objects. Disk files are told apart by their
// canonical path ("A.db" and "a.db" are two files).
//
// Three ways to hold a database object:
// - connected (Connected true through ConnectSession): released by Connected false or destruction;
// - kept (GetFormatVersion, GetTotalPageCount, GetFreePageCount, Load/SaveDatabaseToStream and
//   TableExists on a session that is not connected): Connected then reads true, but no session was
//   connected to the object; the session counts as a holder, so the object outlives the last
//   connected session until the keeping session lets go (Connected false or destruction), which
//   never disconnects anything;
// - borrowed for one call (IsDatabaseEncrypted, IsDatabaseEncryptedByPassword, IsCryptoParamsValid,
//   MakeExeDatabase, RemoveDatabaseFromExe, IsVerovuredDatabaseFile): an object made for the call is
//   freed again at its end.
// An object no session is connected to and none keeps is freed (a disk database closes its file).
//
// Operations that need an attached session raise EVDBException "Nil pointer occured" with their own
// native code; reading operations answer empty. Views run their stored query through the SQL runner
// (the statements must be installed, else the runner refuses the query with 30153).
// A session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "platform/Types.h"

namespace vdb {

class TVDBDatabaseData;
class TVDBTransaction;
class TVDBLocalSQLProcessor;

class TVDBLocalSession : public TVDBBaseSession, public TVDBTransactionHolder {
 public:
  // Makes the database object of a disk database; by default a TVDBDiskDatabaseData. The session
  // names it and enters it in the list of database objects.
  using TDiskDatabaseFactory = std::function<TVDBDatabaseData*(TVDBLocalSession& session)>;
  static TDiskDatabaseFactory DiskDatabaseFactory;

  TVDBLocalSession();
  ~TVDBLocalSession() override;

  bool GetConnected() override { return FDatabaseData != nullptr; }
  void SetConnected(bool value) override;
  // 20092 when the database's object is registered already; the session is not connected afterwards.
  void CreateDatabase() override;
  void FlushFileBuffers() override;  // 11235
  double GetFormatVersion() override;
  int32_t GetTotalPageCount() override;
  int32_t GetFreePageCount() override;
  bool IsDatabaseEncrypted() override;
  bool IsDatabaseEncryptedByPassword() override;
  bool IsCryptoParamsValid() override;
  bool GetDatabaseExists() override;
  void GetTablesList(TVDBWideStringList& list) override;
  TVDBTableInfoArray GetTablesInfo(bool sortByTableName) override;
  TVDBTableState GetTableState(const String& tableName) override;
  bool TableExists(const String& tableName) override;
  String ExportDatabaseToSQL(bool exportStructure, bool addDropTable, bool exportIndexes, bool addDropIndex,
                             bool exportData, bool exportBLOBFields, bool bracketsAroundNames, bool exportForeignKeys,
                             bool exportStoredFunctions, bool exportViews) override;
  void LoadDatabaseFromStream(TStream& stream) override;
  void SaveDatabaseToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                            int32_t blockSize) override;
  void MakeExeDatabase(const String& exeFileName, const String& databaseFileName) override;
  void RemoveDatabaseFromExe() override;
  bool IsVerovuredDatabaseFile() override;
  bool GetInTransaction() override { return FTransaction != nullptr; }
  void StartTransaction() override;             // 10813, 10814, 10831
  void Commit(bool flushFileBuffers) override;  // 10815, 10816
  void Rollback() override;                     // 10817, 10818
  void RemoveAllLocks() override;
  void ClearCache() override;
  String GetTableComment(const String& tableName) override;
  void SetTableComment(const String& tableName, const String& comment) override;  // 11969
  // Stored functions: forwarded to the database object ("Nil pointer occured" with each one's code).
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
  void GetStoredFunctions(platform::StringList* functionNames, platform::StringList* functionSQLScripts,
                          bool sortNamesByAlphabet) override;
  void GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                          bool sortNamesByAlphabet) override;
  void ExportStoredFunctionsToSQL(String& sql) override;
  TVDBStoredFunction* AcquireStoredFunction(const String& functionName) override;
  // Runs the statement (one query expression) to learn the tables it reads and its columns, then
  // stores the view: 12565 not attached, 12570 no table read, 12577 more column names than columns.
  void CreateView(const String& viewName, const String& selectStatement, const TVDBWideStringList* columns,
                  bool withCheckOption, const String& comment) override;
  void DropView(const String& viewName, bool cascade) override;  // 12566
  TVDBViewDef* FindView(const String& viewName) override;
  // Forgets the database object without disconnecting and frees the session.
  void CloseLocalSessionWithoutDatabase() override;
  // A new closed local cursor on the table; for a view (when openView) the open result cursor of the
  // view's query, its visible fields named by the view's column names (12574 when the query gives
  // no cursor). The caller owns the cursor.
  TVDBCursor* CreateCursor(const String& tableName, bool openView) override;
  bool SupportsTransactions() const override { return true; }
  TVDBTransaction* GetSessionTransaction() override { return FTransaction.get(); }
  TVDBTransaction* GetTransaction() override { return FTransaction.get(); }

  // A new SQL runner (the caller owns it) over the session's database, prepared with the text and
  // set to run it as one query expression only (a view's text comes from the database file, and
  // nothing in it may change data): live results, the session's in-memory and case flags. An
  // empty text raises 30146.
  TVDBLocalSQLProcessor* InternalCreateSQLProcessor(const String& sqlStatement);

  // Connects to the given database object (the engine's own users: a table object deleting itself).
  void ConnectTo(TVDBDatabaseData* database);
  // The attached database object, or nullptr.
  TVDBDatabaseData* GetDatabaseData() const { return FDatabaseData; }
  TVDBTransaction* GetTransactionObject() const { return FTransaction.get(); }
  // Whether the session holds its database object without being connected to it.
  bool GetKeepsDatabaseData() const { return FKept; }

  // The registered object of the session's database, or nullptr (under the list's lock).
  TVDBDatabaseData* InternalFindDatabaseData();
  // A new object for the session's database, named and entered in the list.
  TVDBDatabaseData* InternalCreateDatabaseData();
  TVDBDatabaseData* InternalFindOrCreateDatabaseData();

 private:
  // The attached object, or "Nil pointer occured" with the code.
  TVDBDatabaseData& Attached(int32_t nativeCode);
  // Attach-and-keep: a session not attached holds the found-or-made object from now on.
  TVDBDatabaseData& AttachAndKeep();
  // Runs question on the attached object or on one borrowed for the call.
  template <typename Result, typename Question>
  Result WithBorrowed(Question question);
  // Lets go of the object: disconnects a connected session, drops the hold of a keeping one.
  void Release();

  TVDBDatabaseData* FDatabaseData = nullptr;  // not owned
  bool FKept = false;                         // FDatabaseData is held, not connected
  uint32_t FEngineGeneration = 0;             // the engine's run FDatabaseData belongs to
  std::unique_ptr<TVDBTransaction> FTransaction;
};

// Frees the database object when no session is connected to it and no session keeps it; the caller
// holds the list's lock.
void ReleaseDatabaseDataIfUnused(TVDBDatabaseData* database);
// Frees every database object still in the list (the end of the engine).
void FreeAllDatabaseData();

}  // namespace vdb
