// TVDBDiskDatabaseData: the database object of a database file, one per open file and process,
// shared by every session connected to the file.
//
// The first ConnectSession opens the file through the object's own disk page manager and builds
// the readers of its internal files (system directory, active-session list, table list, stored
// functions); the last DisconnectSession closes it again. Session ids of a shared file come from the
// file's session slots, which all processes share; an exclusive file numbers its sessions itself.
// The object answers the table-list questions (under the table list lock, which also excludes other
// processes), makes the disk table objects, creates new database files, answers questions about a
// file that is not open, and copies a database behind a program file or cuts it off again.
//
// Ownership: the page manager, the internal-file readers and the crypto parameters are the object's;
// sessions are not. Thread safety: opening and closing run under the object's write lock; the table
// list is guarded by the table list lock. Errors: EVDBException with the native codes given below;
// errors of the page manager pass through unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/storage/diskdb/VDBDiskPageOwners.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "platform/DbFile.h"

namespace vdb {

class TVDBDiskPageManager;
class TVDBSystemDirectory;
class TVDBActiveSessionFile;
class TVDBTableListFile;

class TVDBDiskDatabaseData : public TVDBDatabaseData {
 public:
  // The largest number of sessions one database object lets connect.
  static constexpr uint32_t MaxSessionLimit = 1000000;

  TVDBDiskDatabaseData();
  // Closes a file still open (a destructor cannot raise), then wipes the crypto parameters.
  ~TVDBDiskDatabaseData() override;
  const char* ClassName() const override { return "TVDBDiskDatabaseData"; }

  // Opens the file for the first session; the session's id comes from the file's slots (shared) or
  // the object (exclusive). 10843 when the sessions already reach the limit, 11334 for an id above
  // it; a file this call opened is closed again when the connect fails.
  void ConnectSession(TVDBBaseSession* session) override;
  // Frees the session's slot; the last session closes the file.
  void DisconnectSession(TVDBBaseSession* session) override;
  // Destroys the object when no session is connected.
  void FreeIfNoSessionsConnected() override;
  void GetTablesList(TVDBBaseSession* session, TVDBWideStringList& list) override;  // 11798 / 10613
  TVDBTableInfoArray GetTablesInfo(bool sortByTableName) override;                   // 11927 / 11928
  // 16 zero bytes for a table the list lacks.
  TVDBTableState GetTableState(const String& tableName) override;                    // 11929 / 11930
  bool TableExists(TVDBBaseSession* session, const String& tableName) override;      // 10614 / 10615
  // Makes a new database file with the session's options and closes it again.
  void CreateDatabase(TVDBBaseSession* session) override;
  // A new disk table object named after the cursor's table, listed in the object.
  TVDBTableData* CreateTableData(TVDBCursor* cursor) override;
  void FlushFileBuffers() override;
  // The questions below work whether the file is open or not; a closed file is opened read-only
  // for the question and closed again.
  double GetFormatVersion(TVDBBaseSession* session) override;
  int32_t GetTotalPageCount(TVDBBaseSession* session) override;
  int32_t GetFreePageCount(TVDBBaseSession* session) override;
  // False when a closed file cannot be opened.
  bool IsDatabaseEncrypted(TVDBBaseSession* session) override;
  bool IsDatabaseEncryptedByPassword(TVDBBaseSession* session) override;
  // Whether the session's key opens the file; the session takes the file's algorithm and mode.
  // True when a closed file cannot be opened.
  bool IsCryptoParamsValid(TVDBBaseSession* session) override;
  // Copies the program file and then the session's database behind it into a new file. The
  // database is read while every session slot of the file is held for reading, so no process can
  // write it during the copy; a database open for writing (by any process or by this object) is
  // refused with 10105 before the target is touched, as the deny-write share of the copy demands.
  void MakeExeDatabase(TVDBBaseSession* session, const String& exeFileName, const String& exeDatabaseFileName) override;
  void RemoveDatabaseFromExe(TVDBBaseSession* session) override;
  bool IsVerovuredDatabaseFile(TVDBBaseSession* session) override;
  String GetTableComment(const String& tableName) override;                       // 11965 / 11966
  void SetTableComment(const String& tableName, const String& comment) override;  // 11967 / 11968
  // 12568 when a table or view has the name; the list keeps a copy of the definition.
  void CreateView(TVDBBaseSession* session, const String& viewName, TVDBViewDef* viewDef) override;  // 12567 / 12569
  void DropView(TVDBBaseSession* session, const String& viewName, bool cascade) override;  // 12581 / 12582
  // A copy the caller owns, or nullptr.
  TVDBViewDef* FindView(TVDBBaseSession* session, const String& viewName) override;  // 12572 / 12573

  // ---- Table list access for the table objects (the caller holds the table list lock) ----
  bool GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName, TVDBTableListItem& tableItem);
  bool GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName, TVDBTableListItem& tableItem,
                            String& comment);
  bool GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName, TVDBTableListItem& tableItem,
                            int32_t& itemIndex);
  void UpdateTableItem(int32_t itemIndex, const TVDBTableListItem& tableItem, const String& comment);
  TVDBTableState LoadTableState(const TVDBTableListItem& tableItem);
  void SaveTableState(const TVDBTableListItem& tableItem, const TVDBTableState& tableState);
  bool InternalLockTableList(bool exclusive);
  bool InternalUnlockTableList();

  // ---- Properties ----
  // Where the object's page managers open the file (the POSIX file system when nullptr); not owned.
  // Set while the file is closed.
  void SetFileSystem(platform::DbFileSystem* fileSystem) { FFileSystem = fileSystem; }
  const TVDBOptions& GetOptions() const { return FOptions; }
  const TVDBCryptoInfo& GetCryptoParams() const { return FCryptoParams; }
  TVDBDiskPageManager* GetDiskPageManager() const { return FDiskPageManager.get(); }
  TVDBTableListFile* GetTableListFile() const { return FTableListFile.get(); }
  TVDBActiveSessionFile* GetActiveSessionsFile() const { return FActiveSessionsFile.get(); }
  TVDBSystemDirectory* GetSystemDir() const { return FSystemDir.get(); }
  // What the last open found of an unclean end (VDBDiskPageOwners.h): whether it reconciled the
  // free-space map, the pages it freed, or why a reconciliation that was due did not run.
  const TVDBReconcileOutcome& GetLastReconcileOutcome() const { return FLastReconcile; }

 private:
  void OpenDatabase(TVDBBaseSession* session);
  void CloseDatabase() noexcept;
  // The table list of an open file (11857 "Nil pointer occured" when closed).
  TVDBTableListFile& TableList() const;
  // Runs work on the loaded list under the table list lock; lock and unlock failures raise the
  // codes given with "Error locking/unlocking Tables in database '%s'". With markNotLoadedOnError a
  // failure inside the lock marks the list not loaded before it passes on.
  template <typename Work>
  void WithTableList(bool exclusive, int32_t lockCode, int32_t unlockCode, bool markNotLoadedOnError, Work work);
  // WithTableList for writing, inside one journaled commit.
  template <typename Work>
  void ChangeTableList(int32_t lockCode, int32_t unlockCode, Work work);
  // Runs question on the open page manager or a temporary one opened read-only on the session's
  // file; fallback answers when the temporary open fails (when useFallback).
  template <typename Result, typename Question>
  Result AskFile(TVDBBaseSession* session, bool useFallback, Result fallback, Question question);

  std::unique_ptr<TVDBDiskPageManager> FDiskPageManager;
  std::unique_ptr<TVDBSystemDirectory> FSystemDir;
  std::unique_ptr<TVDBActiveSessionFile> FActiveSessionsFile;
  std::unique_ptr<TVDBTableListFile> FTableListFile;
  TVDBOptions FOptions;
  TVDBCryptoInfo FCryptoParams;
  platform::DbFileSystem* FFileSystem = nullptr;
  TVDBReconcileOutcome FLastReconcile;
  // This object counted itself in the file's open writers (CountOpenWriter).
  bool FCountedWriter = false;
};

}  // namespace vdb
