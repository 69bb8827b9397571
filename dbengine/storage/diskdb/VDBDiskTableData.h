// TVDBDiskTableData: the table object of a table kept in a database file.
//
// It finds the table in the file's table list, opens its three internal files (metadata: the field,
// index and constraint definitions; most-updated data: the sequences and the page map; the lock
// file shared by processes), builds the managers when the first cursor opens the table and frees
// them with the last one, writes every definition change back with the table's state, and serves
// stored BLOB values from their data items. Creating (also over an existing name), deleting,
// emptying and renaming the table live in VDBDiskTableCreation.cpp.
//
// Ownership: the internal files, the lock file and the managers are the object's; the database
// object (which owns this object) and its page manager are not. Lock order: the table object's lock,
// then the database's table list lock (which also excludes other processes), or the cursor-list
// lock. Errors: EVDBException with the native codes given below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "dbengine/storage/file/VDBFileFormat.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"

namespace vdb {

class TVDBDiskDatabaseData;
class TVDBDiskPageManager;
class TVDBInternalDBFile;
class TVDBTableLockFile;
class TVDBDiskRecordManager;
struct TVDBPageOwners;

class TVDBDiskTableData : public TVDBAdvancedTableData {
 public:
  explicit TVDBDiskTableData(TVDBDiskDatabaseData* diskDatabaseData);
  ~TVDBDiskTableData() override;

  TVDBPageManager* GetPageManager() override;
  int32_t GetTableID() override { return FTableItem.TableID; }
  // The stored state record.
  TVDBTableState LoadTableState() override;
  void SaveTableState() override;
  // Applies the table cache's changes as one atomic commit on the file (a level of the running one).
  void ApplyChanges(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2) override;
  // A disk record manager with the memory and disk record sizes.
  void CreateRecordManager() override;
  // Writes the field, index and constraint definitions into the metadata file (session -1).
  void SaveMetaData() override;
  void SaveMetaData(int32_t sessionID);
  // Has the database object free the object when nobody holds it and no cursor has it open.
  void FreeIfNoSessionsConnected() override;
  // No cursor has the table open and no transaction or outer operation counts it.
  bool FreeWhenUnheld() override;

  // ---- Table operations (VDBDiskTableCreation.cpp) ----
  // 10025 without fields; 10779 while a cursor has the table open; 10616 / 10617, 12385 / 12386,
  // 12387 / 12388 for the table list lock. A name the list has is emptied and redefined in place.
  void CreateTable(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                   TVDBConstraintDefs* constraintDefs) override;
  // 10782 in use; 10780 unknown name; 11891 when the table cannot be locked exclusively; 12171.
  // A name that only a view has drops the view.
  void DeleteTable(TVDBBaseSession* session, bool cascade, bool designMode) override;
  // 10785 in use, 10836 inside a transaction of the cursor's session, 11493 with foreign-key delete
  // actions (unless skipFKCheck).
  void EmptyTable(TVDBCursor* cursor, bool skipFKCheck) override;
  // 11506 no cursor, 10789 in use, 11490 the new name is taken, 10791 unknown table; 10790 / 10794,
  // 12169 / 12170 for the table list lock. The new name is checked again under the exclusive lock.
  void RenameTable(TVDBCursor* cursor, const String& newTableName) override;

  // ---- Definition changes, each saved with the table's state ----
  void AddForeignKey(TVDBCursor* cursor, TVDBConstraintDef* constraintDef) override;
  void DeleteConstraint(TVDBCursor* cursor, const String& name, bool cascade, bool fkPartialDelete) override;
  void RenameReferenceTableName(TVDBCursor* cursor, const String& oldName, const String& newName) override;
  void LoadTableFromStream(TVDBCursor* cursor, TStream& stream) override;  // 11668
  void SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                         int32_t blockSize, bool skipCheckIsTableOpened) override;  // 11669
  // 10669 for a negative session id, 10796 / 10798 table list lock, 10797 unknown table (no internal
  // file objects are left), 10810 exclusive use refused, 10799 / 10800 table lock X / IS refused.
  void OpenTable(TVDBCursor* cursor) override;
  // 10801 for a negative session id. The last cursor frees the managers.
  void CloseTable(TVDBCursor* cursor) override;
  void RenameField(TVDBCursor* cursor, const String& fieldName, const String& newFieldName) override;  // 10804, 10837
  void AddIndex(TVDBIndexDef* indexDef, TVDBCursor* cursor) override;                                  // 10609, 10834
  void DeleteIndex(int32_t indexID, TVDBCursor* cursor) override;                                      // 10610, 10835
  void DeleteAllIndexes(TVDBCursor* cursor) override;                                                  // 10611
  TVDBConstraintDefForeignKeyAction* AddForeignKeyAction(TVDBCursor* cursor, TVDBConstraintDef* constraintDef,
                                                         const String& referencedTableName,
                                                         int32_t referencedTableObjectID) override;  // 11874

  // ---- Records ----
  // (PageNo shl b) or (PageItemNo and (2^b - 1)) with b the bit count of RecordsPerPage, in 64 bits.
  int64_t GetBitmapRecNoByRecordID(const TVDBRecordID& recordID) override;
  TVDBRecordID GetRecordIDByBitmapRecNo(int64_t recNo) override;
  // By PageNo, then PageItemNo.
  int32_t CompareRecordID(const TVDBRecordID& recordID1, const TVDBRecordID& recordID2) override;
  // An unchanged stored BLOB value is read from its data item (10628 block size 0, 10631 no item);
  // anything else as the base serves it.
  TVDBStream* InternalCreateBlobStream(TVDBCursor* cursor, bool toInsert, int32_t fieldNo,
                                       TVDBBLOBOpenMode openMode) override;
  // An unchanged stored BLOB value goes from its data item's pages to out in one pass (the table's
  // lock held meanwhile: out must not be this table); anything else as the base writes it.
  int64_t InternalSaveBlobToStream(TVDBCursor* cursor, int32_t fieldNo, TStream& out) override;
  // Releases a changed in-memory value (10118 for a nil one) and sets the field NULL.
  void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) override;
  void InternalSetRecNo(TVDBCursor* cursor, int64_t recNo) override;  // 10566, 10580
  int64_t InternalGetRecNo(TVDBCursor* cursor) override;              // 10567
  // The sequences and the page map from the most-updated data file.
  void LoadMostUpdatedData(int32_t sessionID) override;
  void SaveMostUpdatedData(int32_t sessionID) override;

  // ---- Internal routines ----
  // The disk record size: the last field's disk offset plus its disk size (10515 without fields).
  int32_t GetRecordSize();
  void CreateInternalFiles();
  void FreeInternalFiles() noexcept;
  void LoadMetaData(int32_t sessionID);
  void OpenTableLockFile();
  void LoadTable(int32_t sessionID);
  void FreeTableManagers(int32_t sessionID);

  // For the page-owner walk (VDBDiskPageOwners.cpp), on an object no cursor uses: loads the listed
  // table and claims the pages of its definition, most-updated-data and lock files, of its page map
  // and of its index trees; the managers go again. Raises what loading and walking raise.
  void CollectOwnedPages(const TVDBTableListItem& item, const String& name, TVDBPageOwners& owners);

  const TVDBTableListItem& GetTableItem() const { return FTableItem; }
  TVDBDiskDatabaseData* GetDiskDatabaseData() const { return LDiskDatabaseData; }
  bool HasInternalFiles() const { return FTableMetaDataFile != nullptr || FTableMostUpdatedFile != nullptr; }
  TVDBTableLockFile* GetTableLockFile() const { return FTableLockFile.get(); }
  TVDBDiskRecordManager* DiskRecords() const;

 private:
  // Whether the field of the cursor's current record buffer holds an unchanged stored value.
  bool IsStoredBLOB(TVDBCursor* cursor, int32_t fieldNo);
  // The field's BLOB layout (10628 for block size 0); the counts come from the item.
  TVDBBLOBDescriptor StoredBLOBDescriptor(int32_t fieldNo);
  // Runs read on the field's stored item under the session's read operation and the table's lock
  // (10629, 10631).
  void ReadStoredBLOB(TVDBCursor* cursor, int32_t fieldNo,
                      const std::function<void(int32_t sessionID, const TVDBRecordID& itemID)>& read);
  void RecreateTable(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                     TVDBConstraintDefs* constraintDefs);
  // Managers from new definitions (sequence, fields, autoinc sequences, indexes, constraints, records).
  void BuildManagers(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                     TVDBConstraintDefs* constraintDefs);
  // After a definition change of the table layer: metadata, optionally the most-updated data, the
  // applied change and the state record.
  void SaveDefinitionChange(int32_t sessionID, bool mostUpdatedData);
  // Raises code with "Error - table '%s' is in use" while a cursor has the table open.
  void CheckNotOpened(int32_t code) const;
  // Raises code with "Error - table '%s' is not opened in exclusive mode" for a cursor that is not
  // exclusive.
  void CheckExclusiveCursor(TVDBCursor* cursor, int32_t code) const;
  String DatabaseFileNameText() const;
  // Runs work under the database's table list lock; lock and unlock failures raise the codes given.
  void WithTableList(bool exclusive, int32_t lockCode, int32_t unlockCode, const std::function<void()>& work);

  int32_t FRandomSearchRetryCount = 0;
  TVDBTableListItem FTableItem;
  TVDBDiskPageManager* LPageManager;          // not owned
  TVDBDiskDatabaseData* LDiskDatabaseData;    // not owned
  std::unique_ptr<TVDBInternalDBFile> FTableMetaDataFile;
  std::unique_ptr<TVDBInternalDBFile> FTableMostUpdatedFile;
  std::unique_ptr<TVDBTableLockFile> FTableLockFile;
};

// Holds a table object's own lock (write) or its cursor-list lock (write) for a scope.
class TVDBTableScopeLock {
 public:
  TVDBTableScopeLock(TVDBTableData& table, bool cursorList) : FTable(table), FCursorList(cursorList) {
    if (FCursorList)
      FTable.LockCursorList(true);
    else
      FTable.Lock(true);
  }
  ~TVDBTableScopeLock() {
    if (FCursorList)
      FTable.UnlockCursorList();
    else
      FTable.Unlock();
  }
  TVDBTableScopeLock(const TVDBTableScopeLock&) = delete;
  TVDBTableScopeLock& operator=(const TVDBTableScopeLock&) = delete;

 private:
  TVDBTableData& FTable;
  bool FCursorList;
};

}  // namespace vdb
