// TVDBDatabaseData: the one object per open database in the process, shared by every session
// connected to it. It keeps the connected sessions (not owned), the table objects cursors opened (owned;
// an entry may be empty), the sequence that numbers metadata objects, the lock parameters, a link to
// the database's page manager and the stored-function manager (owned).
//
// The storage engine derives the disk, memory and temporary database objects and supplies the
// operations that touch storage; those the base leaves abstract raise platform::EAbstractError.
//
// Thread safety: the session list and the table list change only under the object's write lock and
// are read under its read lock; table objects are found with a hold and freed only under the write
// lock when nobody holds them (AcquireTableData, ReleaseTableData); InternalGetTablesList and InternalRemoveTableData take no lock and are
// called with the lock held. Every database object registers in the process-wide list of
// VDBAccessServices.h, which FindDatabaseData searches under that list's lock; the destructor leaves it.
// Errors are EVDBException with the native codes given below.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/core/values/VDBVariant.h"
#include "platform/Types.h"

namespace vdb {

class TVDBBaseSession;
class TVDBCursor;
class TVDBTableData;
class TVDBSequenceDef;
class TVDBViewDef;
class TVDBPageManager;
class TVDBStoredFunctionManager;
class TVDBLexer;
class TToken;
class TVDBStoredFunction;
class TVDBExpressions;

class TVDBDatabaseData {
 public:
  TVDBDatabaseData();
  // Frees the table objects, leaves the process-wide list, frees the stored-function manager.
  virtual ~TVDBDatabaseData();
  TVDBDatabaseData(const TVDBDatabaseData&) = delete;
  TVDBDatabaseData& operator=(const TVDBDatabaseData&) = delete;

  // The class name the error texts show.
  virtual const char* ClassName() const { return "TVDBDatabaseData"; }

  // ---- Virtual operations, in slot order ----
  // Appends the name of every table object in the list; takes no lock.
  virtual void InternalGetTablesList(TVDBBaseSession* session, TVDBWideStringList& list);
  virtual void ConnectSession(TVDBBaseSession* session) { AddSession(session); }
  virtual void DisconnectSession(TVDBBaseSession* session) { RemoveSession(session); }
  virtual void FreeIfNoSessionsConnected() {}
  virtual void GetTablesList(TVDBBaseSession* session, TVDBWideStringList& list);
  virtual TVDBTableInfoArray GetTablesInfo(bool sortByTableName);
  // 16 zero bytes for an empty name or one no table object has.
  virtual TVDBTableState GetTableState(const String& tableName);
  virtual bool TableExists(TVDBBaseSession* session, const String& tableName);
  virtual void LoadDatabaseFromStream(TVDBBaseSession* session, TStream& stream);
  virtual void SaveDatabaseToStream(TVDBBaseSession* session, TStream& stream,
                                    TVDBCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                                    int32_t blockSize);
  virtual void CreateDatabase(TVDBBaseSession* /*session*/) {}
  virtual TVDBTableData* CreateTableData(TVDBCursor* cursor);
  // The table object of the cursor's table, or nullptr, without a hold: only for a caller that holds
  // the object already (through a cursor that has it open).
  virtual TVDBTableData* FindTableData(TVDBCursor* cursor);
  virtual TVDBTableData* FindOrCreateTableData(TVDBCursor* cursor);
  virtual void FlushFileBuffers() {}
  virtual double GetFormatVersion(TVDBBaseSession* /*session*/) { return 0; }
  virtual int32_t GetTotalPageCount(TVDBBaseSession* /*session*/) { return 0; }
  virtual int32_t GetFreePageCount(TVDBBaseSession* /*session*/) { return 0; }
  virtual bool IsDatabaseEncrypted(TVDBBaseSession* /*session*/) { return false; }
  virtual bool IsDatabaseEncryptedByPassword(TVDBBaseSession* /*session*/) { return true; }
  virtual bool IsCryptoParamsValid(TVDBBaseSession* /*session*/) { return true; }
  virtual void MakeExeDatabase(TVDBBaseSession* /*session*/, const String& /*exeFileName*/,
                               const String& /*databaseFileName*/) {}
  virtual void RemoveDatabaseFromExe(TVDBBaseSession* /*session*/) {}
  virtual bool IsVerovuredDatabaseFile(TVDBBaseSession* /*session*/) { return false; }
  virtual String GetTableComment(const String& /*tableName*/) { return String(); }
  virtual void SetTableComment(const String& /*tableName*/, const String& /*comment*/) {}
  // Raises 12562 "Error - operation is not supported"; the view definition stays the caller's.
  virtual void CreateView(TVDBBaseSession* session, const String& viewName, TVDBViewDef* viewDef);
  // Raises 12563 "Error - operation is not supported".
  virtual void DropView(TVDBBaseSession* session, const String& viewName, bool cascade);
  virtual TVDBViewDef* FindView(TVDBBaseSession* /*session*/, const String& /*viewName*/) { return nullptr; }

  // ---- Locking ----
  void Lock(bool forWriting) { FThreadSync.Lock(forWriting); }
  void Unlock() { FThreadSync.Unlock(); }

  // ---- Sessions ----
  void AddSession(TVDBBaseSession* session);
  void RemoveSession(TVDBBaseSession* session);
  int32_t GetSessionCount();
  // The lowest id from 1 up that no connected session has.
  int32_t GetFreeSessionID();

  // ---- Table objects ----
  void AddTableData(TVDBTableData* tableData);
  void RemoveTableData(TVDBTableData* tableData);
  // As RemoveTableData, for a caller that holds the write lock.
  void InternalRemoveTableData(TVDBTableData* tableData);
  // Destroys every table object; errors of their destruction are ignored.
  void FreeAllTableData();
  // The table object of the cursor's table with a hold taken (TVDBTableData::AddHold), made by
  // CreateTableData when create and there is none: the look-up, the making and the hold are one step
  // under the write lock, so that no other thread frees the object in between and two sessions never
  // make two objects of one table. nullptr when there is none and create is false; made (when
  // given) tells whether the object was made by this call.
  TVDBTableData* AcquireTableData(TVDBCursor* cursor, bool create, bool* made = nullptr);
  // Lets go of a hold. Under the write lock: when it was the last one and the object has left the
  // list (DropTableData) or, with mayFree, agrees (FreeWhenUnheld), the object is freed; the caller
  // must not use it after the call unless it holds it otherwise.
  void ReleaseTableData(TVDBTableData* tableData, bool mayFree = true);
  // Frees the object now when nobody holds it and it agrees (FreeWhenUnheld).
  void FreeTableDataIfUnused(TVDBTableData* tableData);
  // The object leaves the list (its table is gone; a new object serves the name from now on) and the
  // caller's hold is let go: it is freed now, or with the last hold another thread still has.
  void DropTableData(TVDBTableData* tableData);
  int32_t GetTableDataCount();

  // ---- Object ids, cache, locks ----
  // The object-id sequence's next value; platform::ERangeError when it leaves the Integer range.
  int32_t GetNewObjectId();
  // Clears the page manager's cache when there is a page manager.
  void ClearCache();
  // Removes every lock of the session on each table object that keeps locks.
  void RemoveAllLocks(int32_t sessionID);

  // ---- Stored functions ----
  // Each forwards to the stored-function manager; without one it raises the code given, with
  // "Error - Stored Function Manager is not created. ..." naming the class, both names and InMemory.
  void CreateStoredFunction(TVDBBaseSession* session, const String& sqlScript);                    // 12006
  void CreateStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript);          // 12105
  void ParseStoredFunction(TVDBBaseSession* session, TVDBLexer* lexer, TToken*& token,
                           TVDBStoredFunction*& storedFunction, String& sqlScript);                // 12107
  void DropStoredFunction(TVDBBaseSession* session, const String& functionName);                   // 12007
  void AlterStoredFunction(TVDBBaseSession* session, const String& functionName,
                           const String& newSQLScript);                                            // 12208
  void AlterStoredFunctionRename(TVDBBaseSession* session, const String& functionName,
                                 const String& newFunctionName);                                   // 12224
  bool ExecuteStoredFunction(TVDBBaseSession* session, const String& functionName, TVDBVariant* resultValue,
                             TVDBSQLParams* params);                                               // 12008
  String FindStoredFunction(const String& functionName);                                           // 12009
  TVDBStoredFunction* GetStoredFunctionByName(const String& functionName, TVDBBaseSession* session);  // 12476
  // nullptr without a manager.
  TVDBStoredFunction* ParseStoredFunctionParams(TVDBBaseSession* session, TVDBLexer* lexer,
                                                TVDBStoredFunction* parentFunction, TToken*& token,
                                                TVDBExpressions*& params);
  void GetStoredFunctions(platform::StringList* functionNames, platform::StringList* functionSQLScripts,
                          bool sortNamesByAlphabet);                                               // 12010
  void GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                          bool sortNamesByAlphabet);                                               // 12011
  void ExportStoredFunctionsToSQL(String& sql);                                                    // 12138
  // The function with its use count raised, or nullptr.
  TVDBStoredFunction* AcquireStoredFunction(const String& functionName, TVDBBaseSession* session);  // 12476

  // ---- Properties ----
  const AnsiString& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const AnsiString& value) { FDatabaseName = value; }
  const String& GetDatabaseNameUnicode() const { return FDatabaseNameUnicode; }
  void SetDatabaseNameUnicode(const String& value) { FDatabaseNameUnicode = value; }
  TVDBSequenceDef* GetObjectIdSequence() const { return FObjectIdSequence.get(); }
  TVDBPageManager* GetPageManager() const { return FPageManager; }
  void SetPageManager(TVDBPageManager* value) { FPageManager = value; }
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  const TVDBLockParams& GetLockParams() const { return FLockParams; }
  void SetLockParams(const TVDBLockParams& value) { FLockParams = value; }
  TVDBStoredFunctionManager* GetStoredFunctionsManager() const { return FStoredFunctionsManager.get(); }
  // Takes ownership (the manager held before is freed).
  void SetStoredFunctionsManager(TVDBStoredFunctionManager* value);

 protected:
  // The manager, or the "not created" error with the given native code.
  TVDBStoredFunctionManager& RequireStoredFunctionsManager(int32_t nativeCode);

  TVDBReadWriteThreadSyncByCriticalSections FThreadSync;
  std::vector<TVDBBaseSession*> FSessionList;  // not owned
  std::vector<TVDBTableData*> FTableDataList;  // owned; entries may be nullptr
  AnsiString FDatabaseName;
  String FDatabaseNameUnicode;
  std::unique_ptr<TVDBSequenceDef> FObjectIdSequence;
  TVDBPageManager* FPageManager = nullptr;  // not owned
  bool FInMemory = false;
  bool FTemporary = false;
  TVDBLockParams FLockParams;
  std::unique_ptr<TVDBStoredFunctionManager> FStoredFunctionsManager;
};

// One hold on a table object for a scope: taken by AcquireTableData (or adopted), let go of by
// Release, Drop or the destructor.
class TVDBTableDataHold {
 public:
  TVDBTableDataHold() = default;
  TVDBTableDataHold(TVDBDatabaseData& database, TVDBCursor* cursor, bool create, bool* made = nullptr)
      : FTable(database.AcquireTableData(cursor, create, made)) {}
  ~TVDBTableDataHold();
  TVDBTableDataHold(const TVDBTableDataHold&) = delete;
  TVDBTableDataHold& operator=(const TVDBTableDataHold&) = delete;
  TVDBTableDataHold(TVDBTableDataHold&& other) noexcept : FTable(other.FTable) { other.FTable = nullptr; }
  TVDBTableDataHold& operator=(TVDBTableDataHold&& other) noexcept;

  TVDBTableData* Get() const { return FTable; }
  // Lets go through the table's database object (ReleaseTableData); the object may be gone after.
  void Release(bool mayFree = true) noexcept;
  // DropTableData.
  void Drop();
  // Gives the hold to the caller, who lets go of it later.
  TVDBTableData* Take() {
    TVDBTableData* table = FTable;
    FTable = nullptr;
    return table;
  }

 private:
  TVDBTableData* FTable = nullptr;
};

// The registered database object that fits the look-up, or nullptr:
// - in memory (inMemory true, temporary false): a memory database whose name equals databaseName
//   without regard to case (by the CRC of the upper-cased names);
// - the temporary database (temporary true, inMemory false), likewise;
// - on disk (both false): a database object that is neither in memory nor temporary whose Unicode
//   name (else its ANSI name) names the same file: both names are made absolute with symbolic links
//   resolved and then compared exactly, as Linux file names are case-sensitive. The look-up name is
//   databaseNameUnicode, or databaseName when that is empty; an empty name finds nothing;
// - both true: nothing.
// Searches the process-wide list under its lock; nullptr when the list does not exist.
TVDBDatabaseData* FindDatabaseData(bool inMemory, bool temporary, const AnsiString& databaseName,
                                   const String& databaseNameUnicode);

}  // namespace vdb
