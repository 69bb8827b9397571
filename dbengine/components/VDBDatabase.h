// TVDBDatabase: the database component. It names one database of the engine for the datasets
// (DatabaseName), says where it lives (a file, or in memory by its name), how to open it (ReadOnly,
// Exclusive, the encryption, lock and option editors) and opens it through one local engine session
// of its own, to which every database-wide operation is forwarded.
//
// Each component belongs to one session component (its owner when that is a TVDBSession, else the
// session "Default"), which keeps the list of its databases and serialises their opening. Open
// counts its callers (the session's CloseDatabase counts down); Close disconnects at once. Engine
// failures while connecting (missing file, wrong password 10712, file in use) pass on unchanged and
// leave the component disconnected. The component's checks raise platform::EDatabaseError through
// DatabaseError, with the component's name in front when it has one.
//
// The engine session is the component's own, shared with other HandleShared components of the same
// name (or handed in through SetHandle): a shared one is freed by its last user, one made outside
// is never freed here. Deleting or renaming a database file waits up to 101 ms for other opens (of
// this or another process) to end and refuses a file that stays held.
//
// The password sits in CryptoParams (a wiping type) and is never part of a message. The reference
// count and the KeepConnection decision are guarded by the component's own lock; everything else is
// for one thread at a time (the engine session's operations run under the engine's locks).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/components/VDBDatabaseParams.h"
#include "dbengine/components/VDBProgress.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/dataset/Component.h"
#include "dbengine/dataset/StringList.h"
#include "platform/Types.h"

namespace platform {
class DbFileSystem;
class TStream;
}

namespace vdb {

using platform::AnsiString;

class TVDBBaseSession;
class TVDBDataSet;
class TVDBQuery;
class TVDBSession;
class TVDBSQLParams;
class TVDBTable;
class TVDBVariant;
class TVDBWideStringList;

// The engine's version text: "6.00 " (two decimals and a point whatever the locale, then a blank).
String GetEngineVersionText();

// The record events the datasets of a database raise around their changes (Sender is the dataset's
// LogComponent). A Before-event's abort starts false; setting it stops the change.
using TVDBBeforeInsertRecord = std::function<void(TVDBDataSet* sender, const String& tableName,
                                                  const TVDBArrayOfTVDBVariant& fieldValues, bool& abort)>;
using TVDBAfterInsertRecord =
    std::function<void(TVDBDataSet* sender, const String& tableName, const TVDBArrayOfTVDBVariant& fieldValues)>;
using TVDBBeforeDeleteRecord = TVDBBeforeInsertRecord;
using TVDBAfterDeleteRecord = TVDBAfterInsertRecord;
using TVDBBeforeUpdateRecord =
    std::function<void(TVDBDataSet* sender, const String& tableName, const TVDBArrayOfTVDBVariant& oldFieldValues,
                       const TVDBArrayOfTVDBVariant& newFieldValues, bool& abort)>;
using TVDBAfterUpdateRecord =
    std::function<void(TVDBDataSet* sender, const String& tableName, const TVDBArrayOfTVDBVariant& oldFieldValues,
                       const TVDBArrayOfTVDBVariant& newFieldValues)>;

// The events a query raises on its database around running its SQL text. Setting abort stops the run.
using TVDBBeforeExecuteSQL = std::function<void(TVDBQuery* sender, bool& abort)>;
using TVDBAfterExecuteSQL = std::function<void(TVDBQuery* sender)>;

class TVDBDatabase : public TComponent {
 public:
  explicit TVDBDatabase(TComponent* owner);
  ~TVDBDatabase() override;

  // Connects (once) and counts one use.
  void Open();
  // Disconnects and resets the use count; nothing when not connected. An engine session shared by
  // handle-shared components lives on while another of them uses it.
  void Close();
  bool GetConnected() const { return FHandle != nullptr; }
  void SetConnected(bool value);
  // The engine session (nullptr while disconnected).
  TVDBBaseSession* GetHandle() const { return FHandle; }
  // Closes the component, then, for a non-nil value, connects it through that engine session: it
  // must belong to the owning session's manager (else "Database handle owned by a different
  // session"). The component never frees a session handed in from outside; one that is another
  // component's engine session is shared with it and freed by its last user.
  void SetHandle(TVDBBaseSession* value);
  // The owning session component (nullptr only after that session went away).
  TVDBSession* GetSession() const { return FSession; }

  const AnsiString& GetSessionName() const { return FSessionName; }
  void SetSessionName(const AnsiString& value);
  const AnsiString& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const AnsiString& value);
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool value);
  const AnsiString& GetDatabaseFileNameAnsi() const { return FDatabaseFileName; }
  void SetDatabaseFileNameAnsi(const AnsiString& value);
  const String& GetDatabaseFileNameUnicode() const { return FDatabaseFileNameUnicode; }
  void SetDatabaseFileNameUnicode(const String& value);
  const String& GetDatabaseFileName() const { return FDatabaseFileNameUnicode; }
  void SetDatabaseFileName(const String& value) { SetDatabaseFileNameUnicode(value); }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool GetHandleShared() const { return FHandleShared; }
  void SetHandleShared(bool value) { FHandleShared = value; }
  bool GetKeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value);
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool GetCaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool value);
  bool GetSkipDatabaseNameCheck() const { return FSkipDatabaseNameCheck; }
  void SetSkipDatabaseNameCheck(bool value) { FSkipDatabaseNameCheck = value; }
  bool IsLocalDatabase() const { return FLocalDatabase; }

  TVDBCryptoParamsEditor& CryptoParams() { return *FCryptoParams; }
  TVDBLockParamsEditor& LockParams() { return FLockParams; }
  TVDBOptionsEditor& Options() { return FOptions; }
  TVDBBackupParamsEditor& BackupParams() { return FBackupParams; }

  // Uses not yet given back (read under the component's lock).
  int32_t GetRefCount();
  // The lock that guards the use count; the session's CloseDatabase and DropConnections take it.
  std::recursive_mutex& RefCountLock() { return FRefCountLock; }
  // Decrements the use count (not below 0) under its lock and returns the new count.
  int32_t ReleaseUse();

  // True when connected; else whether the database (object in memory, or file) exists.
  bool Exists();

  bool GetInTransaction();
  void StartTransaction();
  void Commit(bool flushFileBuffers = true);
  void Rollback();
  void FlushFileBuffers();
  int32_t GetTotalPageCount();
  int32_t GetFreePageCount();
  int32_t GetUsedPageCount() { return GetTotalPageCount() - GetFreePageCount(); }
  double GetDensity();
  double GetFormatVersion();

  // Connect for the call when needed and restore the state after. A nil list: 10877 / 11952.
  void GetTablesList(TVDBWideStringList* list);
  void GetTablesList(TStringList* list);
  bool TableExists(const String& tableName);
  void RemoveAllLocks();
  void ClearCache();
  // Writing the format version has no effect; reading gives the open database's.
  void SetFormatVersion(double /*value*/) {}

  // ---- Database-wide operations forwarded to the engine session ----
  // Connect for the call when needed and restore the state after.
  TVDBTableInfoArray GetTablesInfo(bool sortByTableName);
  TVDBTableState GetTableState(const String& tableName);
  // The script of the database (opened for the call when closed).
  String ExportDatabaseToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                             bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                             bool useBracketsForNames, bool exportForeignKeys, bool exportStoredFunctions,
                             bool exportViews);
  // These need a connection ("Database is not opened") and raise what the engine session raises.
  String GetTableComment(const String& tableName);
  void SetTableComment(const String& tableName, const String& comment);
  void CreateStoredFunction(const String& sqlScript);
  void DropStoredFunction(const String& functionName);
  void AlterStoredFunction(const String& functionName, const String& newSQLScript);
  // session is not used: the component's own engine session renames the function.
  void AlterStoredFunctionRename(TVDBBaseSession* session, const String& functionName, const String& newFunctionName);
  bool ExecuteStoredFunction(const String& functionName, TVDBVariant* resultValue, TVDBSQLParams* params);
  String FindStoredFunction(const String& functionName);
  // A nil name list raises the engine's "Nil pointer occured"; the script list may be nil.
  void GetStoredFunctions(TStringList* functionNames, TStringList* functionSQLScripts, bool sortNamesByAlphabet);
  void GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                          bool sortNamesByAlphabet);
  void ExportStoredFunctionsToSQL(String& sql);
  void CreateView(const String& viewName, const String& selectStatement, const String& columns,
                  bool withCheckOption, const String& comment);
  void DropView(const String& viewName, bool cascade);
  // True for an in-memory database, else whether the format keeps stored functions (5.1 and up).
  bool IsStoredFunctionManagerExists();
  // Messages between clients are not supported by the local engine: each raises "Error - operation is
  // not supported" once the connection is checked.
  void SendMessage(const AnsiString& text);
  void SendMessage(const String& text);
  void SendMessage(const void* buffer, int32_t size);
  void SendMessage(platform::TStream& stream);
  // Calls OnProgress with the component as sender.
  void DoProgress(double progress, TVDBDatabaseOperation operation, bool& abort);

  // Another component went away: the owning session (unless it is "Default") closes the component
  // and leaves it to the default session.
  void Notification(TComponent* component, TOperation operation) override;

  // Creates the database file (or memory database) with Options and CryptoParams.
  void CreateDatabase();
  // Deletes the database: an in-memory one that no session uses (else 11945), or the database file
  // with its commit journal ("<file>-journal"). A file in which no database signature is found is
  // left alone (11289); a file that another session or process holds open is refused (12166);
  // temporary databases and the engine's own "MEMORY" cannot be deleted (12167).
  void DeleteDatabase();
  // Renames the closed database file (and its journal when there is one) to the new name: the wide
  // one when given, else the ANSI one; the component takes the new name. Nothing happens when the
  // name is the current one; a failed move raises 30378 and changes nothing.
  void RenameDatabase(const AnsiString& newDatabaseFileName, const String& newDatabaseFileNameUnicode);

  void CheckDatabaseName() const;
  void CheckInactive() const;
  void CheckDisconnected() const;
  void CheckConnected() const;

  std::function<void(TVDBDatabase* sender)> BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  // Settable for programs written against a server engine; the local engine never raises them.
  std::function<void(TComponent* sender, int32_t errorCode, int32_t nativeError, const AnsiString& errorMessage)>
      OnError;
  std::function<void(TVDBDatabase* sender)> AfterServerShutdown, BeforeServerShutdown, AfterConnectionLost,
      BeforeConnectionLost;
  std::function<void(const AnsiString& text)> OnReceiveTextMessage;
  std::function<void(const String& text)> OnReceiveUnicodeTextMessage;
  std::function<void(const char* buffer, int32_t size)> OnReceiveBinaryMessage;
  std::function<void(platform::TStream& stream)> OnReceiveStreamMessage;

  // ---- Whole-file operations (VDBDatabaseMaintenance.cpp) ----
  // Files are written under a temporary name beside their target and renamed over it only when
  // complete and synced; a failure or an Abort from OnProgress leaves the target as it was. A
  // target that another open holds is not replaced (10104); a commit journal beside it is played
  // back first. An open database is read at a committed state (under its commit lock, a dead
  // writer's journal played back first); no output carries its journal. Backup readers check every
  // size in a backup file against the file before they use it ("Error - invalid backup file").
  // Progress of Backup and Restore (OnProgress): Sender the component, percent 0 to 100,
  // dbopBackup/dbopRestore.
  // Writes a backup of the closed database (BackupParams: block size, compression, crypto, text).
  void Backup(const AnsiString& backupFileName, const String& backupFileNameUnicode);
  // Recreates the database file from a backup (BackupParams.CryptoParams hold its password).
  void Restore(const AnsiString& backupFileName, const String& backupFileNameUnicode);
  // The backup's header; Tables (when given) receives the table names. An encrypted backup whose
  // password BackupParams.CryptoParams does not hold answers only Encrypted and EncryptedByPassword.
  TVDBBackupInfo GetBackupInfo(const AnsiString& backupFileName, TVDBWideStringList* tables,
                               const String& backupFileNameUnicode);
  bool IsVerovuredBackupFile(const AnsiString& backupFileName, const String& backupFileNameUnicode);
  bool IsVerovuredBackupFileCryptoParamsValid(const AnsiString& backupFileName, const String& backupFileNameUnicode);
  // File checks; these may run while connected (10735 / 10736 / 10737 for a missing database).
  bool IsDatabaseEncrypted();
  bool IsDatabaseEncryptedByPassword();
  bool IsCryptoParamsValid();
  bool IsVerovuredDatabaseFile();
  // Copies the program and then the database behind it into a new file (Exclusive required).
  void MakeExeDatabase(const AnsiString& exeFileName, const AnsiString& exeDatabaseFileName);
  void RemoveDatabaseFromExe();
  // Replaces the database by the one in the stream, loaded aside first (in memory under a temporary
  // name, on disk into a temporary file) and put in place only when the load succeeded. The datasets
  // open on the component are closed for the load and, like the component, opened again afterwards
  // (also after a failed load, on the database as it was).
  void LoadDatabaseFromStream(TStream& stream);
  void SaveDatabaseToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                            int32_t blockSize);
  void LoadDatabaseFromFile(const AnsiString& fileName, const String& fileNameUnicode);
  void SaveDatabaseToFile(const AnsiString& fileName, const String& fileNameUnicode,
                          TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode, int32_t blockSize);
  // Where these operations, and the file forms of the table components on this database, open files
  // (the POSIX file system when nullptr); not owned. For tests.
  void SetMaintenanceFileSystem(platform::DbFileSystem* fileSystem) { FMaintenanceFileSystem = fileSystem; }
  platform::DbFileSystem& MaintenanceFileSystem();

 private:
  // Runs question on the component's engine session or a transient one, under the session's lock.
  template <typename Question>
  bool AskEngineSession(Question question);
  // The database's file path and its name for messages (the ANSI name when set, else the wide one).
  std::string DatabasePath() const;
  String DatabaseShownName() const;
  platform::DbFileSystem* FMaintenanceFileSystem = nullptr;

 public:
  // ---- The datasets registered on this database (they add themselves while they use it) ----
  int32_t GetDataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
  TVDBDataSet* GetDataSets(int32_t index) const { return FDataSets.at(static_cast<size_t>(index)); }
  void AddDataSet(TVDBDataSet* dataSet);
  // Removes it when present.
  void RemoveDataset(TVDBDataSet* dataSet);
  // Closes the registered datasets, the last first (closing removes each from the list).
  void CloseDataSets();

  // ---- Record events of the datasets, and their dispatchers ----
  TVDBBeforeInsertRecord BeforeInsertRecord;
  TVDBAfterInsertRecord AfterInsertRecord;
  TVDBBeforeUpdateRecord BeforeUpdateRecord;
  TVDBAfterUpdateRecord AfterUpdateRecord;
  TVDBBeforeDeleteRecord BeforeDeleteRecord;
  TVDBAfterDeleteRecord AfterDeleteRecord;
  TVDBBeforeExecuteSQL BeforeExecuteSQL;
  TVDBAfterExecuteSQL AfterExecuteSQL;
  void DoBeforeInsertRecord(TVDBDataSet* sender, const String& tableName, const TVDBArrayOfTVDBVariant& fieldValues,
                            bool& abort);
  void DoAfterInsertRecord(TVDBDataSet* sender, const String& tableName, const TVDBArrayOfTVDBVariant& fieldValues);
  void DoBeforeUpdateRecord(TVDBDataSet* sender, const String& tableName, const TVDBArrayOfTVDBVariant& oldFieldValues,
                            const TVDBArrayOfTVDBVariant& newFieldValues, bool& abort);
  void DoAfterUpdateRecord(TVDBDataSet* sender, const String& tableName, const TVDBArrayOfTVDBVariant& oldFieldValues,
                           const TVDBArrayOfTVDBVariant& newFieldValues);
  void DoBeforeDeleteRecord(TVDBDataSet* sender, const String& tableName, const TVDBArrayOfTVDBVariant& fieldValues,
                            bool& abort);
  void DoAfterDeleteRecord(TVDBDataSet* sender, const String& tableName, const TVDBArrayOfTVDBVariant& fieldValues);

  // ---- Rebuilding the database file; saving tables (VDBDatabaseRebuild.cpp) ----
  // A rebuild copies every table (structure, records, foreign keys) and the stored functions into a
  // new file written under a temporary name in the target's folder; the target is replaced only by
  // renaming the complete, synced new file over it, so that a failure leaves the original whole and
  // removes the temporary. The target keeps its mode bits. A target that another session or process
  // has open, or whose commit journal cannot be played back, is not replaced. The component must be
  // disconnected; it is connected and read-only during the run and disconnected after.
  TVDBDatabaseProgress OnProgress;
  // Given to the table component of a rebuild.
  TVDBTableProgress OnTableProgress;
  // Disk databases only (10740); needs Exclusive (10743); a failed rebuild raises 10739 with the log.
  void CompactDatabase();
  bool RepairDatabase(AnsiString& log, bool useLowLevelTableAccess);  // 10741, 10743
  bool RepairDatabase(bool useLowLevelTableAccess);
  // The file rebuilt with other creation options and/or encryption (nullptr: the component's own).
  bool ChangeDatabaseSettings(const TVDBOptionsEditor* options, const TVDBCryptoParamsEditor* cryptoParams);  // 50029
  // A rebuilt copy under the new name (the wide one when given); Exclusive is not needed, the source
  // stays as it is.
  bool CopyDatabase(AnsiString& log, const AnsiString& newDatabaseFileName, const String& newDatabaseFileNameUnicode);
  bool CopyDatabase(const AnsiString& newDatabaseFileName, const String& newDatabaseFileNameUnicode);
  // The worker of the four above; False with the reasons in log.
  bool RebuildDatabase(bool repair, AnsiString& log, bool useLowLevelTableAccess, const TVDBOptionsEditor* options,
                       const TVDBCryptoParamsEditor* cryptoParams, const AnsiString& newDatabaseFileName,
                       const String& newDatabaseFileNameUnicode);
  // ---- Tables through streams and files (VDBDatabaseRebuild.cpp) ----
  // These run connected or not (a table component holds the component while it saves or loads).
  // An Int32 count, then each listed table's stream (11609 for a nil list, 11339 for a short write).
  // Only tables whose engine keeps them as streams can be saved or loaded (memory tables); the disk
  // engine refuses (11669 save, 11668 load).
  void SaveTablesToStream(TVDBWideStringList* tableList, TStream& stream, TCompressionAlgorithm compressionAlgorithm,
                          uint8_t compressionMode, int32_t blockSize);
  // Every table of the database (GetTablesList).
  void SaveAllTablesToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                             int32_t blockSize);
  // Loads as many tables as the stream's Int32 count says (11342 for a short count); a loaded table
  // replaces the one of its name.
  void LoadAllTablesFromStream(TStream& stream);
  // The file forms: the ANSI name when given, else the wide one. Saving writes the file under a
  // temporary name beside it and renames it over the target only when complete and synced (the
  // maintenance file system); a failure leaves the target as it was.
  void SaveTablesToFile(TVDBWideStringList* tableList, const AnsiString& fileName, const String& fileNameUnicode,
                        TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode, int32_t blockSize);
  void SaveAllTablesToFile(const AnsiString& fileName, const String& fileNameUnicode,
                           TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode, int32_t blockSize);
  void LoadAllTablesFromFile(const AnsiString& fileName, const String& fileNameUnicode);

 private:
  // A table component of the transfers on this database.
  void PrepareTransferTable(TVDBTable& table) const;

 public:
  // Where a rebuild syncs, renames and removes its files (nullptr: the POSIX file system); for tests.
  static platform::DbFileSystem* RebuildFileSystem;

 private:
  friend class TVDBSession;
  friend class TVDBDataSet;  // moves a database found in the default session to its own
  void CheckSessionName(bool required);
  void ValidateName(const AnsiString& name);
  std::unique_ptr<TVDBBaseSession> CreateHandle();
  void FreeHandle();
  // The share of the engine session of another component of the session that uses handle.
  std::shared_ptr<TVDBBaseSession> ShareOf(const TVDBBaseSession* handle) const;
  // Runs fn connected, connecting for its duration when the component was not.
  template <typename Fn>
  auto WithConnection(Fn fn);

  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FAcquiredHandle = false;
  bool FHandleShared = false;
  bool FReadOnly = false;
  int32_t FRefCount = 0;
  TVDBBaseSession* FHandle = nullptr;  // the engine session in use
  // This component's share in the life of FHandle (its own, or shared with handle-shared components);
  // empty for a session handed in from outside. The last share frees the session.
  std::shared_ptr<TVDBBaseSession> FHandleRef;
  TVDBSession* FSession = nullptr;     // not owned
  AnsiString FSessionName;
  AnsiString FDatabaseName;
  bool FInMemory = false;
  AnsiString FDatabaseFileName;
  String FDatabaseFileNameUnicode;
  bool FExclusive = false;
  bool FLocalDatabase = true;
  bool FSkipDatabaseNameCheck = false;
  std::recursive_mutex FRefCountLock;
  bool FCaseInsensitive = false;
  TVDBBackupParamsEditor FBackupParams;
  TVDBLockParamsEditor FLockParams;
  TVDBOptionsEditor FOptions;
  std::unique_ptr<TVDBCryptoParamsEditor> FCryptoParams;
  std::vector<TVDBDataSet*> FDataSets;  // not owned
};

}  // namespace vdb
