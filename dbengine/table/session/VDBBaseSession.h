// TVDBBaseSession: one connection of one user to one database, with its identity, options, lock and
// crypto parameters, session variables and session-named objects (per-session values such as the
// last value of a sequence it saw).
//
// The class is abstract in the engine's sense: the operations the data-access layer implements raise
// platform::EAbstractError here ("Abstract Error"); the few with a base behaviour say so. A session
// belongs to one thread at a time. It owns its named objects and its session variables.
//
// Life cycle: created unconnected with SessionID -1; the implementing class connects it to a database
// object and must set Connected to false in its own destructor (a base destructor cannot reach the
// implementation). The base destructor then overwrites the passwords of both crypto records and the
// records themselves with zero bytes before the memory is released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "platform/Types.h"

namespace vdb {

class TVDBCursor;
class TVDBLexer;
class TToken;
class TVDBStoredFunction;
class TVDBExpressions;
class TVDBViewDef;
class TVDBSessionComponentManager;

// A value a session keeps under a name.
class TVDBSessionNamedObject {
 public:
  explicit TVDBSessionNamedObject(const String& name) : FName(name) {}
  virtual ~TVDBSessionNamedObject() = default;
  const String& GetName() const { return FName; }
  void SetName(const String& name) { FName = name; }

 private:
  String FName;
};

// The value of a sequence as this session last saw it.
class TVDBSessionNamedObjectSequenceValue : public TVDBSessionNamedObject {
 public:
  TVDBSessionNamedObjectSequenceValue(const String& name, int64_t value)
      : TVDBSessionNamedObject(name), FValue(value) {}
  int64_t GetValue() const { return FValue; }
  void SetValue(int64_t value) { FValue = value; }

 private:
  int64_t FValue;
};

class TVDBBaseSession {
 public:
  TVDBBaseSession();
  virtual ~TVDBBaseSession();
  TVDBBaseSession(const TVDBBaseSession&) = delete;
  TVDBBaseSession& operator=(const TVDBBaseSession&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual bool GetConnected();
  virtual void SetConnected(bool value);
  virtual void SetCaseInsensitive(bool value) { FCaseInsensitive = value; }
  // Raises 10888 "Error - operation is not supported".
  virtual void CreateDatabase();
  virtual void FlushFileBuffers();
  virtual double GetFormatVersion();
  virtual int32_t GetTotalPageCount();
  virtual int32_t GetFreePageCount();
  virtual bool IsDatabaseEncrypted();
  virtual bool IsDatabaseEncryptedByPassword();
  virtual bool IsCryptoParamsValid();
  virtual bool GetDatabaseExists();
  virtual void GetTablesList(TVDBWideStringList& list);
  virtual TVDBTableInfoArray GetTablesInfo(bool sortByTableName);
  virtual TVDBTableState GetTableState(const String& tableName);
  virtual bool TableExists(const String& tableName);
  virtual String ExportDatabaseToSQL(bool exportStructure, bool addDropTable, bool exportIndexes,
                                     bool addDropIndex, bool exportData, bool exportBLOBFields,
                                     bool bracketsAroundNames, bool exportForeignKeys,
                                     bool exportStoredFunctions, bool exportViews);
  virtual void LoadDatabaseFromStream(TStream& stream);
  virtual void SaveDatabaseToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                                    uint8_t compressionMode, int32_t blockSize);
  virtual void MakeExeDatabase(const String& exeFileName, const String& databaseFileName);
  virtual void RemoveDatabaseFromExe();
  virtual bool IsVerovuredDatabaseFile();
  virtual bool GetInTransaction();
  virtual void StartTransaction();
  virtual void Commit(bool flushFileBuffers);
  virtual void Rollback();
  virtual void ReceiveData(const void* /*buffer*/, int32_t /*size*/) {}
  virtual void OnDisconnect() {}
  virtual void RemoveAllLocks() {}
  virtual void ClearCache() {}
  virtual String GetTableComment(const String& /*tableName*/) { return String(); }
  virtual void SetTableComment(const String& /*tableName*/, const String& /*comment*/) {}
  virtual void DoOnError(int32_t /*errorCode*/, int32_t /*nativeError*/, const String& /*message*/) {}
  virtual void CreateStoredFunction(const String& sqlScript);
  virtual void CreateStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript);
  virtual void ParseStoredFunction(TVDBLexer* lexer, TToken*& token, TVDBStoredFunction*& storedFunction,
                                   String& sqlScript);
  virtual void DropStoredFunction(const String& functionName);
  virtual void AlterStoredFunction(const String& functionName, const String& newSQLScript);
  virtual void AlterStoredFunctionRename(const String& functionName, const String& newFunctionName);
  virtual bool ExecuteStoredFunction(const String& functionName, TVDBVariant* resultValue, TVDBSQLParams* params);
  virtual String FindStoredFunction(const String& functionName);
  virtual TVDBStoredFunction* GetStoredFunctionByName(const String& functionName);
  virtual TVDBStoredFunction* ParseStoredFunctionParams(TVDBLexer* lexer, TVDBStoredFunction* parentFunction,
                                                        TToken*& token, TVDBExpressions*& params);
  virtual void GetStoredFunctions(platform::StringList* functionNames, platform::StringList* functionSQLScripts,
                                  bool sortNamesByAlphabet);
  virtual void GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                                  bool sortNamesByAlphabet);
  virtual void ExportStoredFunctionsToSQL(String& sql);
  // The function with its use count raised in the same step (nullptr when there is none); the
  // caller lowers it with DecUseCount when its call ends.
  virtual TVDBStoredFunction* AcquireStoredFunction(const String& functionName);
  // columns: the view's column names, nullptr when it gives none.
  virtual void CreateView(const String& viewName, const String& selectStatement, const TVDBWideStringList* columns,
                          bool withCheckOption, const String& comment);
  virtual void DropView(const String& viewName, bool cascade);
  virtual TVDBViewDef* FindView(const String& viewName);
  virtual void CloseLocalSessionWithoutDatabase();
  // A new cursor of the implementing layer on the table (or view); the caller owns it.
  virtual TVDBCursor* CreateCursor(const String& tableName, bool openView);
  // Whether the session class keeps transactions (the data-access layer's session does); a table
  // that needs the session's transaction reports any other session as not a local session (11909).
  virtual bool SupportsTransactions() const { return false; }
  // The transaction the session made in StartTransaction; nullptr while it runs none.
  virtual TVDBTransaction* GetSessionTransaction() { return nullptr; }

  // ---- Base operations ----
  // The first named object whose name equals name exactly (case-sensitive), or nullptr.
  TVDBSessionNamedObject* GetNamedObject(const String& name) const;
  // Sets the value of the named object of that name, or appends a new sequence value object.
  void SetSequenceValue(const String& name, int64_t value);
  // Fills the record with this session's database: ParamsSet and RequestLive true, Params nullptr.
  void SetDatabaseParams(TVDBSQLDatabaseParams& databaseParams);
  int32_t GetNamedObjectCount() const { return static_cast<int32_t>(FSessionNamedObjectList.size()); }
  TVDBSessionNamedObject* GetNamedObjectByIndex(int32_t index) const;

  // ---- Properties ----
  TVDBSessionComponentManager* GetSessionComponentManager() const { return FSessionHandle; }
  void SetSessionComponentManager(TVDBSessionComponentManager* value) { FSessionHandle = value; }
  const AnsiString& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const AnsiString& value) { FDatabaseName = value; }
  const AnsiString& GetSessionName() const { return FSessionName; }
  void SetSessionName(const AnsiString& value) { FSessionName = value; }
  const AnsiString& GetDatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(const AnsiString& value) { FDatabaseFileName = value; }
  const String& GetDatabaseFileNameUnicode() const { return FDatabaseFileNameUnicode; }
  void SetDatabaseFileNameUnicode(const String& value) { FDatabaseFileNameUnicode = value; }
  int32_t GetSessionID() const { return FSessionID; }
  void SetSessionID(int32_t value) { FSessionID = value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  bool GetCaseInsensitive() const { return FCaseInsensitive; }
  const TVDBOptions& GetOptions() const { return FOptions; }
  void SetOptions(const TVDBOptions& value) { FOptions = value; }
  const TVDBLockParams& GetLockParams() const { return FLockParams; }
  void SetLockParams(const TVDBLockParams& value) { FLockParams = value; }
  const TVDBCryptoInfo& GetCryptoParams() const { return FCryptoParams; }
  // The password held before is wiped first.
  void SetCryptoParams(const TVDBCryptoInfo& value);
  const TVDBConnectParams& GetConnectParams() const { return FConnectParams; }
  void SetConnectParams(const TVDBConnectParams& value);
  TVDBSQLParams* GetSessionVariables() const { return FSessionVariables.get(); }
  // Takes ownership (the list held before is freed).
  void SetSessionVariables(TVDBSQLParams* value) { FSessionVariables.reset(value); }

  // Work to run once when the session's running transaction ends (committed, rolled back or dropped
  // at disconnection): what a statement keeps for the length of a transaction goes there. The
  // ticket takes the work back before it runs.
  uint64_t AtTransactionEnd(std::function<void()> work);
  void ForgetTransactionEnd(uint64_t ticket);

  // Tests only: called at the end of the destructor, after the crypto records were wiped and while
  // their memory is still the session's.
  static std::function<void(const TVDBBaseSession&)> AfterWipeHookForTest;

 protected:
  // Runs the work AtTransactionEnd took, each once (errors of the work are not passed on).
  void EndTransactionWork() noexcept;

 private:
  std::vector<std::pair<uint64_t, std::function<void()>>> FTransactionEndWork;
  uint64_t FNextTransactionEndTicket = 1;
  TVDBSessionComponentManager* FSessionHandle = nullptr;  // not owned
  std::vector<std::unique_ptr<TVDBSessionNamedObject>> FSessionNamedObjectList;
  AnsiString FDatabaseName;
  AnsiString FSessionName;
  AnsiString FDatabaseFileName;
  String FDatabaseFileNameUnicode;
  int32_t FSessionID = -1;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FTemporary = false;
  bool FInMemory = false;
  TVDBOptions FOptions;
  TVDBLockParams FLockParams;
  TVDBCryptoInfo FCryptoParams;
  std::unique_ptr<TVDBSQLParams> FSessionVariables;
  bool FCaseInsensitive = false;
  TVDBConnectParams FConnectParams;
};

// Overwrites the password's whole buffer (its spare capacity too) and every byte of the record's key
// material with zeros, then leaves the record empty.
void WipeCryptoInfo(TVDBCryptoInfo& info);

// Raises platform::EAbstractError, as a call of an operation the class leaves abstract does.
[[noreturn]] void RaiseAbstractError();

}  // namespace vdb
