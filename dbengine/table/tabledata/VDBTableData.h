// TVDBTableData: the object that all cursors open on one table of one database share, whatever their
// session. It owns the table's managers (fields, constraints, indexes, records, sequences), its page
// cache, its scratch record-buffer and find-record caches (alive from the first OpenTable to the last
// CloseTable), the list of open cursors (not owned) and the table's state stamp. The database object
// owns its table objects; a table object does not own the database object.
//
// The class is abstract in the engine's sense: storage classes derive from it and supply the
// operations marked abstract, which raise platform::EAbstractError ("Abstract Error") here; the
// operations of the foreign-key, definition-change and transactional layers raise it too until
// those layers override them. Finding (VDBRecordFinder.h, VDBTableDataFind.cpp) and navigation
// (VDBTableNavigation.cpp) are the base behaviour.
//
// Thread safety: cursors of several sessions in several threads share one object. Lock/Unlock take
// the object's own reader/writer lock ("Main"); the cursor list has its own ("CursorList"), taken by
// the callers of OpenTable and CloseTable. The managers take no locks of their own. Errors are
// EVDBException with the native codes given below; the state is left as it was at the error.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/table/tabledata/VDBIndex.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;
using platform::TDateTime;

class TVDBDatabaseData;
class TVDBCursor;
class TVDBBaseSession;
class TVDBPageManager;
class TVDBPage;
class TVDBPageArray;
class TVDBTableCache;
class TVDBFieldDefs;
class TVDBIndexDefs;
class TVDBIndexDef;
class TVDBConstraintDefs;
class TVDBConstraintDef;
class TVDBConstraintDefForeignKey;
class TVDBConstraintDefForeignKeyAction;
class TVDBMetaObjectDefs;
class TVDBExpression;
class TVDBRecordBitmap;
class TVDBVariant;
class TVDBWideStringList;
class TVDBBaseFieldManager;
class TVDBBaseConstraintManager;
class TVDBBaseIndexManager;
class TVDBBaseRecordManager;
class TVDBBaseSequenceManager;
class TVDBRecordBufferCache;
class TVDBFindRecordCache;
class TVDBFieldDef;

class TVDBTableData {
 public:
  // Creates both locks and, when the database object has a page manager, the table cache under the
  // database cache; the state stamp is zero but for LastModificationDate (now, unless
  // stampModificationDate is false: a table whose state always comes from its file or its creation
  // leaves it 0 and reads no clock; a process's first local time reads the time-zone file).
  explicit TVDBTableData(TVDBDatabaseData* databaseData, bool stampModificationDate = true);
  // Frees the caches, managers and table cache, then leaves the database object's table list:
  // directly when the database object asked for it (SetDoNotLockDatabaseData), else through its
  // locked RemoveTableData.
  virtual ~TVDBTableData();
  TVDBTableData(const TVDBTableData&) = delete;
  TVDBTableData& operator=(const TVDBTableData&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual TVDBPageManager* GetPageManager();  // abstract
  virtual int32_t GetTableID() { return -1; }
  virtual TVDBTableState LoadTableState() { return FTableState; }
  virtual void SaveTableState() {}
  virtual TVDBLastTableOperation GetLastTableOperation() { return FTableState.LastTableOperation; }
  // TableState + 1, wrapping from 4294967295 to 0; records the operation and now.
  virtual void IncTableState(TVDBLastTableOperation operation);
  // TableMetaDataState + 1, wrapping from 255 to 0; records the operation and now.
  virtual void IncTableMetaDataState(TVDBLastTableOperation operation);
  virtual void CreateRecordManager();  // abstract
  // Frees the previous manager; new object ids for the definitions; a new manager holding them.
  virtual void CreateIndexManager(TVDBIndexDefs& indexDefs);
  // FieldValuesOffset := the memory offset of field 0; RecordSize := the memory record size.
  virtual void InitCursorRecordLayout(TVDBCursor* cursor);
  virtual void Lock(bool write) { FThreadSync.Lock(write); }
  virtual void Unlock() { FThreadSync.Unlock(); }
  virtual void SaveMetaData() {}
  virtual void FreeIfNoSessionsConnected() {}
  virtual void LockTable(bool /*writeMode*/, TVDBBaseSession* /*session*/, int32_t /*errorCode*/,
                         bool /*doNotLockThread*/) {}
  virtual void UnlockTable(bool /*writeMode*/, TVDBBaseSession* /*session*/, bool /*doNotLockThread*/) {}
  virtual void CreateTable(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                           TVDBConstraintDefs* constraintDefs);  // abstract
  virtual void DeleteTable(TVDBBaseSession* session, bool cascade, bool designMode);
  virtual void EmptyTable(TVDBCursor* cursor, bool skipFKCheck);
  virtual void RenameTable(TVDBCursor* cursor, const String& newTableName);
  virtual void AddForeignKey(TVDBCursor* cursor, TVDBConstraintDef* constraintDef);
  virtual void DeleteConstraint(TVDBCursor* cursor, const String& name, bool cascade, bool fkPartialDelete);
  virtual void RenameReferenceTableName(TVDBCursor* cursor, const String& oldName, const String& newName);
  virtual void LoadTableFromStream(TVDBCursor* cursor, TStream& stream);
  virtual void SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                                 uint8_t compressionMode, int32_t blockSize, bool skipCheckIsTableOpened);
  // Adds the cursor, makes the record caches when there are none, marks the cursor open, lets it
  // take the table's definitions and gives it the table comment.
  virtual void OpenTable(TVDBCursor* cursor);
  // Removes the cursor (11631 "Nil pointer occured" when it has no session), drops the session's
  // index positions when it has no other cursor here, recomputes Exclusive, and frees the record
  // caches with the last cursor.
  virtual void CloseTable(TVDBCursor* cursor);
  virtual void RenameField(TVDBCursor* cursor, const String& fieldName, const String& newFieldName);
  virtual void AddIndex(TVDBIndexDef* indexDef, TVDBCursor* cursor);
  virtual void DeleteIndex(int32_t indexID, TVDBCursor* cursor);
  virtual void EmptyIndex(int32_t indexID, int32_t sessionID);
  virtual void DeleteAllIndexes(TVDBCursor* cursor);
  virtual void EmptyAllIndexes(int32_t sessionID);
  virtual TVDBConstraintDefForeignKeyAction* AddForeignKeyAction(TVDBCursor* cursor, TVDBConstraintDef* constraintDef,
                                                                 const String& referencedTableName,
                                                                 int32_t referencedTableObjectID);
  virtual int64_t GetBitmapRecNoByRecordID(const TVDBRecordID& recordID);   // abstract
  virtual TVDBRecordID GetRecordIDByBitmapRecNo(int64_t recNo);             // abstract
  // Finds for the cursor the next (goForward) or prior record that meets the key condition, the search
  // expression, the cursor's filters, its filter callback and its range: from the cursor's current
  // record, or from the first (last) record with restart. resultRecordID (may be nullptr) receives the
  // record found. With a recordBitmap every matching record is shown in it instead and the answer is
  // false. internalCall runs without the transactional table's read lock. stopAtFirstFoundRecord: in
  // a physical-order scan of an index range, take the first match in index order. Errors: 10382,
  // 10388, 20058, 20059, 11330, 10386, 10387, 10415, 10432, 11331, 11635, 11636 (VDBRecordFinder.h).
  virtual bool FindRecord(TVDBCursor* cursor, TVDBExpression* searchExpression, TVDBScanSearchCondition* keyCondition,
                          bool restart, bool goForward, TVDBRecordID* resultRecordID, TVDBRecordBitmap* recordBitmap,
                          bool internalCall, bool stopAtFirstFoundRecord);
  // Whether the cursor's current record id exists for its session.
  virtual bool IsRecordExists(TVDBCursor* cursor);
  virtual int32_t CompareRecordID(const TVDBRecordID& recordID1, const TVDBRecordID& recordID2);  // abstract
  virtual TVDBGetRecordResult GetRecordBuffer(TVDBCursor* cursor, TVDBGetRecordMode getRecordMode);
  // Runs op as one read operation of the cursor's session: the operations it calls lean on one
  // table lock (the transactional table takes it; the base just runs op). errorCode as LockTable's.
  virtual void RunReadOperation(TVDBCursor* /*cursor*/, int32_t /*errorCode*/, const std::function<void()>& op) {
    op();
  }
  // A stream over the field's value in the cursor's current record buffer (a NULL field or a write
  // gives an empty one). 10420 for a field of block size 0; 10112 for an in-memory value whose
  // handle is unknown.
  virtual TVDBStream* InternalCreateBlobStream(TVDBCursor* cursor, bool toInsert, int32_t fieldNo,
                                               TVDBBLOBOpenMode openMode);
  // Writes the value that the field's read stream (InternalCreateBlobStream) gives to out at its
  // position, in pieces of a few MB; a NULL field writes nothing. Answers the bytes written.
  virtual int64_t InternalSaveBlobToStream(TVDBCursor* cursor, int32_t fieldNo, TStream& out);
  // When the stream was modified: stores its value as the field's new in-memory value (an empty one
  // makes the field NULL) and only then releases the old one; a short read raises 10117 and keeps
  // the old value.
  virtual void WriteBLOBFieldToRecordBuffer(TVDBCursor* cursor, int32_t fieldNo, TVDBStream* blobStream);
  // Releases the field's in-memory value and makes it NULL (10118 for an unknown handle).
  virtual void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo);
  // Passes everything to the constraint manager unless it is empty.
  virtual void CheckConstraints(TVDBCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
                                const uint8_t* oldRecordBuffer, bool toInsert, const TVDBRecordID& currentRecordID,
                                bool skipFKCheck);
  virtual bool InsertRecord(TVDBCursor*& cursor);  // abstract
  virtual bool DeleteRecord(TVDBCursor* cursor);   // abstract
  virtual bool UpdateRecord(TVDBCursor* cursor);   // abstract
  virtual void EditRecord(TVDBCursor* /*cursor*/) {}
  // Releases the record's unsaved (0x0F0F) BLOB values.
  virtual void CancelRecord(TVDBCursor* cursor, bool toInsert);
  virtual void DeleteVisibleRecords(TVDBCursor* cursor);
  virtual void UpdateVisibleRecords(TVDBCursor* cursor, TVDBWideStringList& fieldNames,
                                    const std::vector<TVDBVariant*>& values, bool skipFKCheck);
  virtual int64_t GetRecordCount(TVDBCursor* cursor, bool internalCall);
  virtual void SetRecNo(TVDBCursor* cursor, int64_t recNo);
  virtual int64_t GetRecNo(TVDBCursor* cursor);
  virtual void InternalSetRecNo(TVDBCursor* cursor, int64_t recNo);  // abstract
  virtual int64_t InternalGetRecNo(TVDBCursor* cursor);              // abstract
  virtual int64_t LastAutoincValue(int32_t /*fieldNo*/, TVDBBaseSession* /*session*/) { return 0; }
  virtual void SetLastAutoincValue(int64_t /*value*/, int32_t /*fieldNo*/, TVDBCursor* /*cursor*/) {}
  // Passes the values to the table cache's ApplyChanges (nothing without a cache).
  virtual void ApplyChanges(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2);

  // The records a bulk delete or update goes through: for a restricted cursor its bitmap, filled
  // first when it is not active (a cursor without one gets `temporary`); otherwise the cursor's
  // bitmap when it is active, else nullptr (every record).
  TVDBRecordBitmap* VisibleRecordSet(TVDBCursor* cursor, std::unique_ptr<TVDBRecordBitmap>& temporary);
  // Deletes the records of the set (every record, in physical order, for nullptr).
  void DeleteRecordsOf(TVDBCursor* cursor, TVDBRecordBitmap* recordSet);

  // ---- Index objects ----
  // A new index object for the manager: the storage engine's (IndexObjectFactory) unless a storage
  // class makes its own. Without either raises platform::EAbstractError.
  virtual std::unique_ptr<TVDBIndex> CreateIndexObject(TVDBBaseIndexManager* indexManager);
  // One new page number per index about to be created (through the table cache's AddPages).
  virtual std::vector<int32_t> AllocateIndexPages(int32_t sessionID, int32_t count);

  // ---- Names, locks, cursors ----
  // Sets the name and the CRC of its upper-cased form.
  void SetTableName(const String& name);
  void LockCursorList(bool write) { FCursorListThreadSync.Lock(write); }
  void UnlockCursorList() { FCursorListThreadSync.Unlock(); }
  // False for no cursor or one not opening exclusively; else, under the cursor-list read lock,
  // whether a cursor of another session has the table open.
  bool CheckCannotOpenExclusive(TVDBCursor* cursor);
  // The record manager's count, 0 without one.
  int64_t InternalGetRecordCount();
  // Moves the cursor to the first record that meets the expression and reads it (GetRecordBuffer,
  // grmCurrent); a cursor that finds none stays where it was. 11375 for a nil expression.
  bool Locate(TVDBCursor* cursor, TVDBExpression* searchExpression);
  // Moves the cursor to the first record whose key on the cursor's index meets the condition against
  // the cursor's key buffer (its KeyFieldCount fields); the record is not read.
  bool FindKey(TVDBCursor* cursor, TVDBSearchCondition searchCondition);
  // FindKey, and the record found read into the cursor's buffer (GetRecordBuffer, grmCurrent), as
  // one read operation: a look-up by key takes the table's lock once, as Locate does.
  bool FindKeyAndRead(TVDBCursor* cursor, TVDBSearchCondition searchCondition);
  // A physical read of the record the info names (the record manager, with Repair copied first).
  void ReadStoredRecord(TVDBNavigationInfo& navigationInfo);

  // ---- Navigation and visible records (VDBTableNavigation.cpp; none takes a lock) ----
  // Reads one record for the info: along the info's index for grmNext/grmPrior, else through the
  // record manager. 10015 / 10380 / 10016 "Nil pointer occured" without record manager, index
  // manager or record buffer.
  void FetchRecord(int32_t sessionID, TVDBNavigationInfo& navigationInfo);
  // Moves the cursor one record (a restricted cursor through FindRecord, filling recordBitmap when
  // given) or re-reads its current one.
  TVDBGetRecordResult NavigateRecord(TVDBCursor* cursor, TVDBGetRecordMode getRecordMode,
                                     TVDBRecordBitmap* recordBitmap);
  // Whether the cursor's current record buffer lies inside its range (every record without one).
  bool IsRecordInRange(TVDBCursor* cursor);
  // The range, the filter expression, the SQL filter and the filter callback all accept the
  // cursor's current record buffer.
  bool IsRecordVisibleInCursor(TVDBCursor* cursor);
  // Fills the cursor's record bitmap with the records it may see (nothing without a bitmap).
  void ActivateRecordBitmap(TVDBCursor* cursor);
  // Fills a record bitmap with the records the cursor may see and switches it on.
  void FillRecordBitmap(TVDBCursor* cursor, TVDBRecordBitmap* recordBitmap);
  // Puts the cursor's current record into its bitmap after the nearest visible record before it
  // that the bitmap holds (first when there is none).
  void ShowRecord(TVDBCursor* cursor);
  // After an insert: a record the cursor may not see leaves it at its saved position (a block of
  // TVDBCursor::SavePosition); a visible one joins the active bitmap at its place.
  void PositionCursorAfterInsert(TVDBCursor* cursor, const void* savedPosition);
  // After an update while the bitmap is active: moves the record's entry or, when the record is no
  // longer visible, moves the cursor on and drops the entry.
  void PositionCursorAfterUpdate(TVDBCursor* cursor);
  // The record the cursor moves to when its current one goes: the next visible one, else the prior
  // one; false for none. The cursor's buffer and position are left as they were.
  bool FindNeighbourRecord(TVDBCursor* cursor, TVDBRecordID& neighbourID);
  // 12578 (insert) or 12579 (update) when the cursor is a view with the check option and its
  // current record buffer does not belong to the view; the cursor's error code becomes -8.
  void CheckViewRecord(TVDBCursor* cursor, bool toInsert);

  // ---- Page access, passed to the table cache (platform::EAbstractError without one) ----
  TVDBPage* AddPage(int32_t sessionID, TVDBDBStateType stateType, uint32_t state, bool doNotUse);
  void RemovePage(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state);
  void AddPages(TVDBPageArray& pages, int32_t numPagesToAdd, bool consecutiveOrder, int32_t sessionID,
                TVDBDBStateType stateType, uint32_t state, bool doNotUse);
  void RemovePages(TVDBPageArray& pages, int32_t sessionID, TVDBDBStateType stateType, uint32_t state,
                   int32_t numPagesFromEnd);
  TVDBPage* GetPage(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state, bool readPage,
                    bool updatePage, bool makeCopy);
  void PutPage(TVDBPage* page);
  void UpdatePage(int32_t sessionID, TVDBPage* page, TVDBDBStateType stateType, uint32_t state, bool makeCopy);
  // Discards the cache's pending page changes (nothing without a cache).
  void CancelChanges();

  // ---- Manager builders ----
  // Frees the previous field manager; new object ids; the definitions copied in, offsets computed;
  // BLOBFieldsPresent set; 10421 "BLOB block size should be > 0 for field %s" for a BLOB field of
  // block size 0.
  void CreateFieldManager(TVDBFieldDefs& fieldDefs);
  // Frees the previous one; new object ids; the definitions copied in, linked and named.
  void CreateConstraintManager(TVDBConstraintDefs& constraintDefs);
  void CreateSequenceManager();
  // One sequence per autoinc field, named by GenerateSequenceName, set from the field's settings.
  void CreateAutoincSequences();
  // Clears the sequences; reads a u32 count (10218 for a short read) and that many definitions.
  void LoadSequencesFromStream(TStream& stream);
  // A u32 count of the sequences written, then each autoinc field's sequence once, in field order.
  void SaveSequencesToStream(TStream& stream);
  // The last field's memory offset plus its memory size; 10131 "Error creating table - no fields
  // were specified" without fields.
  int32_t GetMemoryRecordSize();
  void AssignNewObjectIds(TVDBMetaObjectDefs& defs);
  static uint32_t GenerateTableState();
  static uint8_t GenerateMetaDataState();
  // Flag 0 is bit 0 of TableFailureFlags; other flag numbers change nothing.
  void SetTableFailureFlag(bool value, uint8_t flagNo);

  // ---- Constraint look-ups ----
  // False on an empty table; else whether the index refuses the new record (as an insert or as the
  // update of the old record).
  bool IsUniqueConstraintFailed(int32_t sessionID, int32_t indexID, const uint8_t* newRecordBuffer,
                                const uint8_t* oldRecordBuffer, bool toInsert, const TVDBRecordID& currentRecordID);
  // Whether the key the foreign key names is missing from the referenced table.
  bool IsForeignKeyConstraintFailed(TVDBCursor* cursor, TVDBConstraintDefForeignKey* foreignKey);

  // ---- Foreign keys and referential actions (VDBForeignKeys.cpp) ----
  // Tells every other table named by a foreign key or action of this one the table's new name.
  virtual void RenameReferencedTableInOtherTables(TVDBCursor* cursor, const String& oldName, const String& newName);
  // Before a table is created: each foreign key against its referenced table (opened once per name).
  void CheckForeignKeyDefs(TVDBCursor* cursor, TVDBConstraintDefs& constraintDefs);
  // The referenced table's primary key (this table's for a self-reference) against the foreign key.
  void CheckForeignKeyDef(TVDBConstraintDefForeignKeyAction& def, TVDBCursor* refCursor, bool selfReference);
  // Whether the current buffer (new values) and the edit buffer (old values) differ on the primary key.
  bool IsPrimaryKeyUpdated(TVDBCursor* cursor);
  // After the cursor's record was deleted (or its key updated): the referential actions of the
  // tables that refer to this one, in constraint order.
  void ExecuteForeignKeyActions(TVDBCursor* cursor, bool toUpdate);
  // Before anything of the delete (or key update) of the cursor's record changes: raises the
  // refusal (11454, 11455, or a violation in a referencing table) that the actions would meet,
  // following cascades to every depth, so a refused change leaves no trace.
  void CheckForeignKeyActions(TVDBCursor* cursor, bool toUpdate);
  // The same check for the deletes of the records, one after the other in this order (each sees the
  // ones before it and their cascades gone): the first refusal is raised before anything changes.
  // Returns the records of the list that the cascade of an earlier one deletes.
  std::vector<TVDBRecordID> CheckForeignKeyActionsOfDeletes(TVDBCursor* cursor,
                                                            const std::vector<TVDBRecordID>& recordIDs);
  // Whether the foreign key of the cursor's current record counts as absent; invalid marks a full
  // match with some but not all columns NULL.
  bool IsForeignKeyNull(TVDBCursor* cursor, const TVDBConstraintDefForeignKeyAction& def, bool& invalid);

  // ---- Definition checks before a table is created (VDBTableDefinition.cpp) ----
  void CheckFieldDefs(TVDBFieldDefs& fieldDefs);
  void CheckIndexDefs(TVDBIndexDefs& indexDefs);
  void CheckConstraintDefs(TVDBConstraintDefs& constraintDefs);
  // The name of the index whose leading columns match, empty when none.
  String FindIndex(TVDBCursor* cursor, const std::vector<String>* fieldNames, const std::vector<String>* directions,
                   const std::vector<String>* caseSensitivities);

  // ---- BLOB fields ----
  static bool IsBLOBModified(const uint8_t* recordBuffer, const TVDBFieldDef& fieldDef);
  static void SetBLOBModified(bool modified, uint8_t* recordBuffer, const TVDBFieldDef& fieldDef);
  void ClearBLOBFieldsInRecordBuffer(uint8_t* recordBuffer);
  void ClearTemporaryBLOBValues(TVDBCursor* cursor);
  void SetBLOBValuesModified(bool modified, TVDBCursor* cursor);
  // A memory table's record takes over the values its buffer holds in memory: they are marked
  // stored, and the numbers of the fields so marked are returned. TakeBackBLOBValues marks those
  // fields in memory again when the record was not added after all, so that a Cancel (or another
  // Post) finds the values the buffer's own.
  std::vector<int32_t> HandOverBLOBValues(TVDBCursor* cursor);
  void TakeBackBLOBValues(TVDBCursor* cursor, const std::vector<int32_t>& fieldNos);

  // ---- Properties ----
  TVDBDatabaseData* GetDatabaseData() const { return FDatabaseData; }
  const String& GetTableName() const { return FTableName; }
  uint32_t GetTableNameCRC() const { return FTableNameCRC; }
  const String& GetComment() const { return FComment; }
  void SetComment(const String& value) { FComment = value; }
  TDateTime GetCreationDate() const { return FCreationDate; }
  void SetCreationDate(TDateTime value) { FCreationDate = value; }
  const TVDBTableState& GetTableState() const { return FTableState; }
  void SetTableState(const TVDBTableState& value) { FTableState = value; }
  bool GetDoNotLockDatabaseData() const { return FDoNotLockDatabaseData; }
  void SetDoNotLockDatabaseData(bool value) { FDoNotLockDatabaseData = value; }
  bool GetRepair() const { return FRepair; }
  void SetRepair(bool value) { FRepair = value; }
  TVDBTableCache* GetCache() const { return FCache.get(); }
  TVDBRecordBufferCache* GetRecordBufferCache() const { return FRecordBufferCache.get(); }
  TVDBFindRecordCache* GetFindRecordCache() const { return FFindRecordCache; }
  const TVDBCompression& GetBLOBCompression() const { return FBLOBCompression; }
  void SetBLOBCompression(const TVDBCompression& value) { FBLOBCompression = value; }
  TVDBBaseFieldManager* GetFieldManager() const { return FFieldManager.get(); }
  TVDBBaseConstraintManager* GetConstraintManager() const { return FConstraintManager.get(); }
  TVDBBaseIndexManager* GetIndexManager() const { return FIndexManager.get(); }
  TVDBBaseRecordManager* GetRecordManager() const { return FRecordManager.get(); }
  TVDBBaseSequenceManager* GetSequenceManager() const { return FSequenceManager.get(); }
  std::vector<TVDBCursor*>& GetCursorList() { return FCursorList; }
  bool GetBLOBFieldsPresent() const { return FBLOBFieldsPresent; }
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  // A number that no definition state of any table object in the process had before: taken at
  // construction and again whenever the field, index or constraint definitions are built, loaded or
  // changed (every change that steps TableMetaDataState). A holder of a copy of the definitions
  // with an equal stamp holds this table object's current definitions.
  uint64_t GetDefinitionStamp() const { return FDefinitionStamp.load(std::memory_order_acquire); }
  void RenewDefinitionStamp();

  // ---- Holds ----
  // Whoever reaches the object from outside its database object's lock holds it: a cursor from the
  // look-up (TVDBDatabaseData::AcquireTableData) until it lets go, a transaction or an outer
  // operation the table joined until it ends (each AddHold while it already holds the object, by
  // way of the cursor that brought it). The database object frees a table object only under its write
  // lock and only while nobody holds it (TVDBDatabaseData::ReleaseTableData).
  void AddHold() { FHolds.fetch_add(1, std::memory_order_relaxed); }
  int32_t GetHoldCount() const { return FHolds.load(std::memory_order_acquire); }
  // Lets go of one hold and answers how many are left; only the database object calls it, under its
  // write lock.
  int32_t RemoveHold() { return FHolds.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  // Whether the database object may free the object once nobody holds it; the disk table's answer
  // is "when no cursor has it open". Asked under the database object's write lock.
  virtual bool FreeWhenUnheld() { return false; }
  // Set when the object left the database object's list (its table was dropped): it goes with its
  // last hold.
  bool GetDropped() const { return FDropped; }
  void SetDropped(bool value) { FDropped = value; }

 protected:
  // The table cache, or platform::EAbstractError.
  TVDBTableCache& RequireCache() const;
  // Makes and frees the find-record cache of Locate expressions alongside the record-buffer cache.
  void CreateFindRecordCache();
  void FreeFindRecordCache() noexcept;
  // The field definition of a BLOB field number of this table.
  const TVDBFieldDef& BLOBFieldDef(int32_t fieldNo) const;

  TVDBReadWriteThreadSyncByCriticalSections FThreadSync;
  bool FDoNotLockDatabaseData = false;
  bool FDropped = false;  // changed under the database object's write lock
  std::atomic<int32_t> FHolds{0};
  bool FRepair = false;
  TVDBDatabaseData* FDatabaseData;  // not owned
  std::unique_ptr<TVDBTableCache> FCache;
  std::unique_ptr<TVDBRecordBufferCache> FRecordBufferCache;
  TVDBFindRecordCache* FFindRecordCache = nullptr;  // owned; made and freed by the two routines above
  String FTableName;
  String FComment;
  TDateTime FCreationDate = 0;
  uint32_t FTableNameCRC = 0;
  TVDBCompression FBLOBCompression;
  std::unique_ptr<TVDBBaseFieldManager> FFieldManager;
  std::unique_ptr<TVDBBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TVDBBaseIndexManager> FIndexManager;
  std::unique_ptr<TVDBBaseRecordManager> FRecordManager;
  std::unique_ptr<TVDBBaseSequenceManager> FSequenceManager;
  std::vector<TVDBCursor*> FCursorList;  // not owned
  TVDBReadWriteThreadSyncByCriticalSections FCursorListThreadSync;
  bool FBLOBFieldsPresent = false;
  bool FInMemory = false;
  bool FTemporary = false;
  TVDBTableState FTableState;
  bool FExclusive = false;
  std::atomic<uint64_t> FDefinitionStamp;
};

// Gives the cursor the table's field definitions and record layout (field values, then calculated
// fields, then the bookmark).
void TakeTableRecordLayout(TVDBCursor& cursor, TVDBTableData& table);
// The cursor's record buffer (allocated on first use into buffer) with every field NULL and the
// defaults applied, made the cursor's current record buffer.
uint8_t* ResetInsertRecordBuffer(TVDBCursor& cursor, void*& buffer);

}  // namespace vdb
