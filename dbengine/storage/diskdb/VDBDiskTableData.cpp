/*
 * Keeps one table's definitions, sequences and records in pages of a database file, building on a
 * base class that does the general table work. The first cursor to open the table looks it up in
 * the shared table list, takes a table lock and loads state, metadata, record manager and
 * most-updated data, in that order; closing the last cursor frees them again. A definition change
 * is made in memory by the base, written to the table's internal files, applied under a commit
 * journal scope and then recorded in the table list. The internal files work through the table's
 * own cache, which the commit scope is given too. A stored BLOB is held in the record as an item
 * id and read under both the operation lock and the table's own lock.
 */
#include "dbengine/storage/diskdb/VDBDiskTableData.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"
#include "dbengine/storage/disk/VDBTableListFile.h"
#include "dbengine/storage/disk/VDBTableLockFile.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/records/VDBDiskRecordManager.h"
#include "dbengine/storage/records/VDBStorageTableBuild.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/locking/VDBTableLockManager.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBSequenceManager.h"
#include "platform/Bytes.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace vdb {

namespace {

const char16_t* const kLockingText = u"Error locking Tables in database '%s'";
const char16_t* const kUnlockingText = u"Error unlocking Tables in database '%s'";

// Yields -1 when there is no cursor or no session, so callers can pass the result on without null
// checks. OpenTable and CloseTable turn a negative ID into an error.
int32_t SessionIDOf(TVDBCursor* cursor) {
  return cursor != nullptr && cursor->GetSession() != nullptr ? cursor->GetSession()->GetSessionID() : -1;
}

// The number of bits of RecordsPerPage: its highest set bit among bits 0..15, plus 1.
int32_t RecordBits(int32_t recordsPerPage) {
  // For 100 records per page (binary 1100100) the highest set bit is bit 6, so the result is 7 and
  // item numbers up to 127 fit. A value of 1 gives 1, and 0 gives 0.
  int32_t bits = 0;
  for (int32_t i = 0; i < 16; ++i)
    if ((recordsPerPage >> i) & 1) bits = i + 1;
  return bits;
}

}  // namespace

// The page manager is taken from the database data and may be null, which is why the header is
// looked at only after a null test.
TVDBDiskTableData::TVDBDiskTableData(TVDBDiskDatabaseData* diskDatabaseData)
    // The state, its dates with it, comes from the table list (LoadTable) or the creation.
    : TVDBAdvancedTableData(diskDatabaseData, false),
      LPageManager(diskDatabaseData->GetDiskPageManager()),
      LDiskDatabaseData(diskDatabaseData) {
  FRandomSearchRetryCount = static_cast<int32_t>(diskDatabaseData->GetOptions().RandomSearchRetryCount);
  FExclusive = false;
  FInMemory = false;
  FTemporary = false;
  // File-server locking needs a database header that allows for sessions and a page manager not
  // held exclusively. The lock manager keeps this choice, and OpenTable later asks it whether a
  // lock file has to be opened.
  const bool fileServer =
      LPageManager != nullptr && LPageManager->GetDBHeader().MaxSessionCount != 0 && !LPageManager->GetExclusive();
  SetLockManager(std::make_unique<TVDBTableLockManager>(this, fileServer));
}

TVDBDiskTableData::~TVDBDiskTableData() {
  // The lock manager reports its last releases to the lock file: it goes first.
  FLockManager.reset();
  FSequenceManager.reset();
  FreeInternalFiles();
  // Pending changes of a table never applied do not reach the database cache.
  try {
    // An exception leaving a destructor would end the process, so a failure to cancel is swallowed
    // here.
    CancelChanges();
  } catch (...) {
  }
}

TVDBPageManager* TVDBDiskTableData::GetPageManager() { return LPageManager; }

// The static cast relies on CreateRecordManager having filled FRecordManager with the disk type.
// The result is null while the table has no record manager, so callers test FRecordManager first.
TVDBDiskRecordManager* TVDBDiskTableData::DiskRecords() const {
  return static_cast<TVDBDiskRecordManager*>(FRecordManager.get());
}

// Used for error texts: the Unicode name wins, and the Windows-1252 name is converted only when
// the Unicode one is empty.
String TVDBDiskTableData::DatabaseFileNameText() const {
  return LDiskDatabaseData->GetDatabaseNameUnicode().empty()
             ? platform::Win1252ToUtf16(LDiskDatabaseData->GetDatabaseName())
             : LDiskDatabaseData->GetDatabaseNameUnicode();
}

// Runs the work between locking and unlocking the table list, with the list freshly loaded so that
// entries written by other sessions are seen. The two codes let each caller report lock and unlock
// failures under its own numbers.
void TVDBDiskTableData::WithTableList(bool exclusive, int32_t lockCode, int32_t unlockCode,
                                      const std::function<void()>& work) {
  if (!LDiskDatabaseData->InternalLockTableList(exclusive))
    throw EVDBException(lockCode, kLockingText, {DatabaseFileNameText()});
  try {
    LDiskDatabaseData->GetTableListFile()->Load();
    work();
  } catch (...) {
    // The result of this unlock is ignored on purpose of order: the exception already under way is
    // the one the caller gets.
    LDiskDatabaseData->InternalUnlockTableList();
    throw;
  }
  if (!LDiskDatabaseData->InternalUnlockTableList())
    throw EVDBException(unlockCode, kUnlockingText, {DatabaseFileNameText()});
}

void TVDBDiskTableData::CheckNotOpened(int32_t code) const {
  if (FIsTableOpened) throw EVDBException(code, u"Error - table '%s' is in use", {FTableName});
}

// Tests the mode the cursor asked for, not the table's FExclusive flag, and treats a missing
// cursor as not exclusive.
void TVDBDiskTableData::CheckExclusiveCursor(TVDBCursor* cursor, int32_t code) const {
  if (cursor == nullptr || !cursor->GetExclusive())
    throw EVDBException(code, u"Error - table '%s' is not opened in exclusive mode", {FTableName});
}

// ---- State, metadata, most-updated data -----------------------------------------------------------

TVDBTableState TVDBDiskTableData::LoadTableState() {
  // Without a state address or a table list there is nothing to read, so the state in memory
  // stands. SaveTableState has the same test, which keeps loading and saving symmetrical.
  if (FTableItem.TableStateAddress.PageNo < 0 || LDiskDatabaseData->GetTableListFile() == nullptr) return FTableState;
  TVDBTableState state = LDiskDatabaseData->LoadTableState(FTableItem);
  // An apply still marked in progress: its writer may have died in the commit. A journal it left is
  // played back before anything of the table is read, and the state read again.
  if ((state.TableFailureFlags & 1u) != 0) {
    // Journal recovery belongs to the disk page manager; with another kind the cast gives null and
    // the state is returned as first read.
    if (auto* disk = dynamic_cast<TVDBDiskPageManager*>(LPageManager)) {
      disk->RecoverHotJournal();
      state = LDiskDatabaseData->LoadTableState(FTableItem);
    }
  }
  return state;
}

void TVDBDiskTableData::SaveTableState() {
  if (FTableItem.TableStateAddress.PageNo < 0 || LDiskDatabaseData->GetTableListFile() == nullptr) return;
  LDiskDatabaseData->SaveTableState(FTableItem, FTableState);
}

// Wraps the base's apply in a commit journal scope that also covers this table's cache, so data
// pages and internal file pages are committed together.
void TVDBDiskTableData::ApplyChanges(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2) {
  TVDBCommitJournalScope scope(LPageManager, false);
  scope.AddCache(FCache.get());
  try {
    TVDBAdvancedTableData::ApplyChanges(state1, stateType2, state2);
  } catch (...) {
    // An error while aborting is dropped so that the rethrow below still carries the failure that
    // caused the abort.
    try {
      scope.Abort();
    } catch (...) {
    }
    throw;
  }
  scope.Commit();
}

// The size is where the last field ends: a last field at disk offset 40 with 4 bytes of data gives
// 44. This counts on the last definition having the highest offset. With no fields there is no
// size, hence the error.
int32_t TVDBDiskTableData::GetRecordSize() {
  const TVDBFieldDefs& defs = FFieldManager->GetFieldDefs();
  if (defs.GetCount() < 1) throw EVDBException(10515, u"Error creating table - no fields were specified");
  const TVDBFieldDef* last = defs.GetDef(defs.GetCount() - 1);
  return last->GetDiskOffset() + last->GetDiskDataSize();
}

// Needs the field definitions, because the record sizes come from them; LoadTable therefore calls
// this after LoadMetaData.
void TVDBDiskTableData::CreateRecordManager() {
  FRecordManager.reset();
  FRecordManager =
      std::make_unique<TVDBDiskRecordManager>(GetMemoryRecordSize(), GetRecordSize(), this, FRandomSearchRetryCount);
}

// Only builds the two file objects for the current table ID. Their first pages are set later by
// OpenFile, so FTableItem must already be filled in.
void TVDBDiskTableData::CreateInternalFiles() {
  FreeInternalFiles();
  const int32_t tableID = FTableItem.TableID;
  FTableMetaDataFile = std::make_unique<TVDBInternalDBFile>(LPageManager, VDBPageTypeIDTableMetadata, tableID, false,
                                                            false, FCache.get());
  FTableMostUpdatedFile = std::make_unique<TVDBInternalDBFile>(LPageManager, VDBPageTypeIDTableMostUpdated, tableID,
                                                               false, false, FCache.get());
}

void TVDBDiskTableData::FreeInternalFiles() noexcept {
  FTableMetaDataFile.reset();
  FTableMostUpdatedFile.reset();
}

// Fields, indexes and constraints lie one after another in a single stream with no seeking between
// them. The order here must match SaveMetaData exactly, or each later part would be read from the
// wrong position.
void TVDBDiskTableData::LoadMetaData(int32_t sessionID) {
  FTableMetaDataFile->ReadFile(sessionID, dbstTableMetaData, FTableState.TableMetaDataState);
  TVDBMemoryStream& stream = *FTableMetaDataFile->GetDataStream();
  stream.SetPosition(0);
  // The version from the database header is set before the fields are read, and again before they
  // are saved, so both directions work with the same one.
  FFieldManager->SetEngineVersion(LPageManager->GetDBHeader().Version);
  FFieldManager->LoadFromStream(stream);
  FBLOBFieldsPresent = CheckLoadedFields(FFieldManager->GetFieldDefs(), 10515, 10421);
  FIndexManager->LoadFromStream(stream);
  FConstraintManager->LoadFromStream(stream);
}

// Saves with -1, the value SessionIDOf gives when there is no session.
void TVDBDiskTableData::SaveMetaData() { SaveMetaData(-1); }

void TVDBDiskTableData::SaveMetaData(int32_t sessionID) {
  TVDBMemoryStream& stream = *FTableMetaDataFile->GetDataStream();
  // Emptying the stream first keeps the tail of a longer, older definition from remaining behind
  // the new one.
  stream.SetSize(0);
  FFieldManager->SetEngineVersion(LPageManager->GetDBHeader().Version);
  FFieldManager->SaveToStream(stream);
  FIndexManager->SaveToStream(stream);
  FConstraintManager->SaveToStream(stream);
  FTableMetaDataFile->WriteFile(sessionID, dbstTableMetaData, FTableState.TableState);
}

void TVDBDiskTableData::LoadMostUpdatedData(int32_t sessionID) {
  // Until both the internal file and the record manager exist there is nowhere to load from or
  // into, so the base handles the call.
  if (!FTableMostUpdatedFile || !FRecordManager) {
    TVDBAdvancedTableData::LoadMostUpdatedData(sessionID);
    return;
  }
  FTableMostUpdatedFile->ReadFile(sessionID, dbstTableMostUpdatedData, FTableState.TableState);
  TVDBMemoryStream& stream = *FTableMostUpdatedFile->GetDataStream();
  stream.SetPosition(0);
  // Sequences come first and the PFS map second, the same order in which SaveMostUpdatedData
  // writes them.
  LoadSequencesFromStream(stream);
  DiskRecords()->LoadTablePFSMapFromStream(stream);
  // Remembers which table state the copy in memory belongs to.
  FMUDState = FTableState.TableState;
  FMUDLoaded = true;
}

void TVDBDiskTableData::SaveMostUpdatedData(int32_t sessionID) {
  if (!FTableMostUpdatedFile || !FRecordManager) return;
  // Saved after every change: the stream keeps its buffer and is cut to what was written, rather
  // than emptied (which frees the buffer) and grown again.
  TVDBMemoryStream& stream = *FTableMostUpdatedFile->GetDataStream();
  stream.SetPosition(0);
  SaveSequencesToStream(stream);
  DiskRecords()->SaveTablePFSMapToStream(stream);
  // If the buffer held 900 bytes and this save wrote 850, the cut removes the 50 old bytes that
  // would otherwise be written out as well.
  stream.SetSize(stream.GetPosition());
  FTableMostUpdatedFile->WriteFile(sessionID, dbstTableMostUpdatedData, FTableState.TableState);
}

// ---- Opening and closing -------------------------------------------------------------------------

void TVDBDiskTableData::OpenTableLockFile() {
  // A lock file is used in file-server mode only; in other cases FTableLockFile stays empty. The
  // page number below comes from FTableItem, so the table must have been looked up first.
  if (!FLockManager || !FLockManager->GetFileServer()) return;
  auto lockFile =
      std::make_unique<TVDBTableLockFile>(LPageManager, nullptr, FTableItem.TableID, FLockManager->GetMaxWaitLockTime());
  lockFile->OpenFile(FTableItem.LockFilePageNo);
  // A granted table lock reads table content: a journal a dead writer left is played back first.
  auto* disk = dynamic_cast<TVDBDiskPageManager*>(LPageManager);
  BindTableLockFile(*FLockManager, *lockFile, [disk] {
    if (disk != nullptr) disk->RecoverHotJournal();
  });
  // Moving the pointer leaves the lock file at the same address, so the reference bound to the
  // lock manager stays valid. The member is set last: if opening or binding throws, it stays empty
  // and the next OpenTable tries again.
  FTableLockFile = std::move(lockFile);
}

// Brings a table from its table list entry to a usable state. FTableItem must be filled in and a
// table lock held by the caller. On failure the managers and internal files are released, and
// FIsTableOpened is false again.
void TVDBDiskTableData::LoadTable(int32_t sessionID) {
  FCache->SetTableID(FTableItem.TableID);
  if (FTransactionSessionID == -1) FCache->ImportPagesFromParent();
  try {
    TVDBConstraintDefs noConstraints;
    if (!FConstraintManager) FConstraintManager = std::make_unique<TVDBBaseConstraintManager>(this);
    // The field manager below is given a raw pointer to the sequence manager, so the latter has to
    // exist first.
    if (!FSequenceManager) CreateSequenceManager();
    if (!FFieldManager) FFieldManager = std::make_unique<TVDBBaseFieldManager>(this, FSequenceManager.get());
    FIndexManager.reset();
    FIndexManager = std::make_unique<TVDBBaseIndexManager>(this);
    CreateInternalFiles();
    FTableState = LoadTableState();
    FTableMetaDataFile->OpenFile(FTableItem.MetaDataFilePageNo);
    LoadMetaData(sessionID);
    CreateRecordManager();
    FTableMostUpdatedFile->OpenFile(FTableItem.MostUpdatedDataFilePageNo);
    // The state is read a second time because reading the metadata came in between; the
    // most-updated data is then fetched with the newer state.
    FTableState = LoadTableState();
    LoadMostUpdatedData(sessionID);
    FMUDState = FTableState.TableState;
    FMUDLoaded = true;
    // Marks whether the loaded data belongs to the session that holds the transaction on this
    // table.
    FTransactionMUD = sessionID == FTransactionSessionID;
    FIsTableOpened = true;
  } catch (...) {
    FreeTableManagers(sessionID);
    FreeInternalFiles();
    throw;
  }
}

void TVDBDiskTableData::FreeTableManagers(int32_t /*sessionID*/) {
  FRecordManager.reset();
  FSequenceManager.reset();
  FIndexManager.reset();
  FConstraintManager.reset();
  FFieldManager.reset();
  FMUDLoaded = false;
  FIsTableOpened = false;
  // Counterpart of the import in LoadTable: outside a transaction the table's pages go back to the
  // parent cache. FCache is tested because this may run without one.
  if (FTransactionSessionID == -1 && FCache) FCache->ExportPagesToParent();
}

// Works from the outside in: the table's own lock, the table list entry, the table lock for the
// session, the cursor list, then the load. On failure each step is undone in reverse, and the
// first error is passed on.
void TVDBDiskTableData::OpenTable(TVDBCursor* cursor) {
  const int32_t sessionID = SessionIDOf(cursor);
  if (sessionID < 0) throw EVDBException(10669, u"Error - invalid session ID = %d", {sessionID});
  Lock(true);
  bool lockTaken = false;
  const bool exclusive = cursor->GetExclusive();
  try {
    if (!FIsTableOpened) {
      FreeInternalFiles();
      const String name = cursor->GetTableName();
      // The entry is looked up only while the table is closed; later cursors reuse FTableItem. A
      // non-exclusive lock is enough, as the list is only read.
      WithTableList(false, 10796, 10798, [&] {
        if (!LDiskDatabaseData->GetTableItemIfExists(HashNameWide(name, true), name, FTableItem, FComment))
          throw EVDBException(10797, u"Table '%s' does not exist in the database file '%s'",
                              {name, DatabaseFileNameText()});
      });
      SetTableName(name);
    } else if (CheckCannotOpenExclusive(cursor)) {
      throw EVDBException(10810, u"Error - table '%s' is already opened in exclusive mode", {FTableName});
    }
    // Must come before the first table lock is requested below, since the lock file is bound to
    // the lock manager.
    if (FLockManager->GetFileServer() && !FTableLockFile) OpenTableLockFile();
    if (exclusive) {
      if (!TryToLockTableX(sessionID))
        throw EVDBException(10799, u"Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d",
                            {u"X", FTableName, sessionID});
      FExclusive = true;
    } else if (!TryToLockTableIS(sessionID)) {
      throw EVDBException(10800, u"Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d",
                          {u"IS", FTableName, sessionID});
    }
    // From here on the outer handler has a lock to give back. A failure before this point skips
    // the unlock, which would otherwise release a lock this call did not get.
    lockTaken = true;
    LockCursorList(true);
    try {
      if (!FIsTableOpened) {
        FExclusive = exclusive;
        LoadTable(sessionID);
      }
      TVDBTableData::OpenTable(cursor);
    } catch (...) {
      // Covers a load that succeeded followed by a base open that failed: with no cursor in the
      // list, nobody else would close the table. If other cursors are present the managers stay.
      if (FCursorList.empty() && FIsTableOpened) FreeTableManagers(sessionID);
      UnlockCursorList();
      throw;
    }
    UnlockCursorList();
  } catch (...) {
    if (lockTaken) {
      if (exclusive)
        TryToUnlockTableX(sessionID);
      else
        TryToUnlockTableIS(sessionID);
    }
    if (!FIsTableOpened) {
      FreeInternalFiles();
      if (FCursorList.empty()) FExclusive = false;
    }
    Unlock();
    throw;
  }
  Unlock();
}

// The cursor is detached under the cursor list lock, and the table lock is given back afterwards.
// A cursor that is not in the list changes nothing there but still goes on to the lock release.
void TVDBDiskTableData::CloseTable(TVDBCursor* cursor) {
  if (!FIsTableOpened) return;
  const int32_t sessionID = SessionIDOf(cursor);
  LockCursorList(true);
  try {
    if (std::find(FCursorList.begin(), FCursorList.end(), cursor) != FCursorList.end()) {
      TVDBTableData::CloseTable(cursor);
      // The managers are shared by all cursors of the table, so they are freed with the last one.
      if (FCursorList.empty()) {
        FreeTableManagers(sessionID);
        FExclusive = false;
      }
    }
  } catch (...) {
    UnlockCursorList();
    throw;
  }
  UnlockCursorList();
  // Tested after the cursor has been removed, so one without a session is still detached before
  // the error is raised. A null cursor also stops here, ahead of the calls on it below.
  if (sessionID < 0) throw EVDBException(10801, u"Error - invalid session ID = %d", {sessionID});
  if (!cursor->ReleasesTableLockOnClose()) return;
  if (cursor->GetExclusive())
    TryToUnlockTableX(sessionID);
  else
    TryToUnlockTableIS(sessionID);
}

void TVDBDiskTableData::FreeIfNoSessionsConnected() { FDatabaseData->FreeTableDataIfUnused(this); }

// Only answers the question and frees nothing. An open table, a running transaction or an
// operation hold each keep the object alive.
bool TVDBDiskTableData::FreeWhenUnheld() {
  return !FIsTableOpened && FTransactionCount == 0 && FOperationHolds.load(std::memory_order_acquire) == 0;
}

// ---- Definition changes --------------------------------------------------------------------------

void TVDBDiskTableData::SaveDefinitionChange(int32_t sessionID, bool mostUpdatedData) {
  // Makes a change of definition lasting. The internal files must be written before ApplyChanges,
  // which commits what they put into the cache, and the table list gets the state last, so a
  // failed apply leaves its entry unwritten.
  SaveMetaData(sessionID);
  if (mostUpdatedData) SaveMostUpdatedData(sessionID);
  ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
  SaveTableState();
}

void TVDBDiskTableData::AddForeignKey(TVDBCursor* cursor, TVDBConstraintDef* constraintDef) {
  TVDBTableScopeLock lock(*this, false);
  TVDBAdvancedTableData::AddForeignKey(cursor, constraintDef);
  // A constraint change passes false because sequences and the PFS map are not rewritten for it;
  // the index methods below pass true.
  SaveDefinitionChange(SessionIDOf(cursor), false);
}

void TVDBDiskTableData::DeleteConstraint(TVDBCursor* cursor, const String& name, bool cascade, bool fkPartialDelete) {
  TVDBTableScopeLock lock(*this, false);
  TVDBAdvancedTableData::DeleteConstraint(cursor, name, cascade, fkPartialDelete);
  SaveDefinitionChange(SessionIDOf(cursor), false);
}

void TVDBDiskTableData::RenameReferenceTableName(TVDBCursor* cursor, const String& oldName, const String& newName) {
  TVDBAdvancedTableData::RenameReferenceTableName(cursor, oldName, newName);
  SaveDefinitionChange(SessionIDOf(cursor), false);
}

TVDBConstraintDefForeignKeyAction* TVDBDiskTableData::AddForeignKeyAction(TVDBCursor* cursor,
                                                                         TVDBConstraintDef* constraintDef,
                                                                         const String& referencedTableName,
                                                                         int32_t referencedTableObjectID) {
  // Asks for the table's own exclusive flag, as the cursor handed in may belong to another table.
  if (!FExclusive) throw EVDBException(11874, u"Error - table '%s' is not opened in exclusive mode", {FTableName});
  TVDBConstraintDefForeignKeyAction* action = TVDBAdvancedTableData::AddForeignKeyAction(
      cursor, constraintDef, referencedTableName, referencedTableObjectID);
  SaveDefinitionChange(SessionIDOf(cursor), false);
  return action;
}

void TVDBDiskTableData::LoadTableFromStream(TVDBCursor*, TStream&) {
  throw EVDBException(11668, u"Error - operation is not supported");
}

void TVDBDiskTableData::SaveTableToStream(TStream&, TVDBCompressionAlgorithm, uint8_t, int32_t, bool) {
  throw EVDBException(11669, u"Error - operation is not supported");
}

void TVDBDiskTableData::RenameField(TVDBCursor* cursor, const String& fieldName, const String& newFieldName) {
  if (!FExclusive) throw EVDBException(10804, u"Error - table '%s' is not opened in exclusive mode", {FTableName});
  // A missing cursor or session counts as being outside a transaction.
  if (cursor != nullptr && cursor->GetSession() != nullptr && cursor->GetSession()->GetInTransaction())
    throw EVDBException(10837, u"Cannot perform this operation inside a transaction");
  TVDBAdvancedTableData::RenameField(cursor, fieldName, newFieldName);
  SaveDefinitionChange(SessionIDOf(cursor), false);
}

void TVDBDiskTableData::AddIndex(TVDBIndexDef* indexDef, TVDBCursor* cursor) {
  // Both checks come before the scope lock and before the base touches anything, so a refused call
  // leaves the table as it was.
  CheckExclusiveCursor(cursor, 10609);
  if (FTransactionSessionID != -1) throw EVDBException(10834, u"Cannot perform this operation inside a transaction");
  TVDBTableScopeLock lock(*this, true);
  TVDBAdvancedTableData::AddIndex(indexDef, cursor);
  SaveDefinitionChange(SessionIDOf(cursor), true);
}

void TVDBDiskTableData::DeleteIndex(int32_t indexID, TVDBCursor* cursor) {
  CheckExclusiveCursor(cursor, 10610);
  if (FTransactionSessionID != -1) throw EVDBException(10835, u"Cannot perform this operation inside a transaction");
  TVDBTableScopeLock lock(*this, true);
  TVDBAdvancedTableData::DeleteIndex(indexID, cursor);
  SaveDefinitionChange(SessionIDOf(cursor), true);
}

void TVDBDiskTableData::DeleteAllIndexes(TVDBCursor* cursor) {
  CheckExclusiveCursor(cursor, 10611);
  TVDBTableScopeLock lock(*this, true);
  TVDBAdvancedTableData::DeleteAllIndexes(cursor);
  SaveDefinitionChange(SessionIDOf(cursor), true);
}

// ---- Records -------------------------------------------------------------------------------------

int64_t TVDBDiskTableData::GetBitmapRecNoByRecordID(const TVDBRecordID& recordID) {
  // Packs page and item into one number. With 100 records per page, bits is 7, so page 3, item 5
  // becomes 3 * 128 + 5 = 389. Item numbers must be below 2^bits, since the mask drops higher
  // bits.
  const int32_t bits = RecordBits(FRecordManager ? DiskRecords()->GetRecordsPerPage() : 1);
  // In 64 bits: a 32-bit shift would wrap from page 2^(31 - bits) on and make two records collide.
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(recordID.PageNo)) << bits) |
         static_cast<int64_t>(recordID.PageItemNo & ((1u << bits) - 1));
}

TVDBRecordID TVDBDiskTableData::GetRecordIDByBitmapRecNo(int64_t recNo) {
  // Reverses the packing: 389 >> 7 is page 3 and 389 & 127 is item 5. It holds only while
  // RecordsPerPage is the same as when the number was made.
  const int32_t bits = RecordBits(FRecordManager ? DiskRecords()->GetRecordsPerPage() : 1);
  return {static_cast<int32_t>(recNo >> bits), static_cast<uint16_t>(recNo & ((int64_t{1} << bits) - 1))};
}

// Orders by page first and by item within the page, the same order the packed bitmap numbers have
// for non-negative pages.
int32_t TVDBDiskTableData::CompareRecordID(const TVDBRecordID& recordID1, const TVDBRecordID& recordID2) {
  if (recordID1.PageNo == recordID2.PageNo && recordID1.PageItemNo == recordID2.PageItemNo) return 0;
  if (recordID1.PageNo != recordID2.PageNo) return recordID1.PageNo > recordID2.PageNo ? 1 : -1;
  return recordID1.PageItemNo > recordID2.PageItemNo ? 1 : -1;
}

void TVDBDiskTableData::InternalSetRecNo(TVDBCursor* cursor, int64_t recNo) {
  if (!FRecordManager) throw EVDBException(10566, u"Nil pointer occured");
  const TVDBRecordID id = DiskRecords()->GetRecordIDByRecNo(recNo, SessionIDOf(cursor));
  // Page -1 means that no record has this number. The cursor is assigned only after the test, so
  // it keeps its place on an error.
  if (id.PageNo == -1)
    throw EVDBException(10580, u"Error - cannot set RecNo = %d, TableName = '%s'", {recNo, FTableName});
  cursor->CurrentRecordID = id;
}

int64_t TVDBDiskTableData::InternalGetRecNo(TVDBCursor* cursor) {
  if (!FRecordManager) throw EVDBException(10567, u"Nil pointer occured");
  return DiskRecords()->GetRecNoByRecordID(cursor->CurrentRecordID, SessionIDOf(cursor));
}

bool TVDBDiskTableData::IsStoredBLOB(TVDBCursor* cursor, int32_t fieldNo) {
  const auto* record = static_cast<const uint8_t*>(cursor->GetCurrentRecordBuffer());
  // True when the buffer holds an item id rather than a value in memory. The null bit is tested
  // before the modified mark, and a missing buffer counts as not stored, which sends the callers
  // to the base.
  return record != nullptr && !IsNullBitSet(record, fieldNo) && !IsBLOBModified(record, BLOBFieldDef(fieldNo));
}

// Fills in what the field definition knows. The block count and uncompressed size differ per value
// and are added from the item header once it has been read.
TVDBBLOBDescriptor TVDBDiskTableData::StoredBLOBDescriptor(int32_t fieldNo) {
  const TVDBFieldDef& field = BLOBFieldDef(fieldNo);
  TVDBBLOBDescriptor descriptor;
  descriptor.CompressionAlgorithm = field.GetBLOBCompressionAlgorithm();
  descriptor.CompressionMode = field.GetBLOBCompressionMode();
  descriptor.BlockSize = field.GetBLOBBlockSize();
  if (descriptor.BlockSize == 0) throw EVDBException(10628, u"Stream block size = 0 is not allowed");
  descriptor.StartPosition = 0;
  return descriptor;
}

void TVDBDiskTableData::ReadStoredBLOB(TVDBCursor* cursor, int32_t fieldNo,
                                       const std::function<void(int32_t sessionID, const TVDBRecordID& itemID)>& read) {
  // The field holds a six-byte id, little-endian: four bytes of page number, then two of item
  // number. Bytes 03 00 00 00 05 00 mean page 3, item 5. Callers must have checked IsStoredBLOB,
  // or these bytes would be something else.
  const uint8_t* p = static_cast<const uint8_t*>(cursor->GetCurrentRecordBuffer()) + BLOBFieldDef(fieldNo).GetMemoryOffset();
  const TVDBRecordID itemID{static_cast<int32_t>(platform::GetLE32(p)), platform::GetLE16(p + 4)};
  TVDBBaseSession* session = cursor->GetSession();
  const bool nested = LockOperationRead(session, 10629);
  // Ends the read operation on every way out, with the nested flag that the lock call returned.
  // Being a local object, it runs after the Unlock calls below, so the locks are released in
  // reverse order.
  struct TableUnlock {
    TVDBDiskTableData* t;
    TVDBBaseSession* s;
    bool nested;
    ~TableUnlock() {
      try {
        t->UnlockOperationRead(s, nested);
      } catch (...) {
      }
    }
  } tableUnlock{this, session, nested};
  Lock(true);
  try {
    if (!FRecordManager) throw EVDBException(10631, u"Nil pointer occured");
    read(session->GetSessionID(), itemID);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

TVDBStream* TVDBDiskTableData::InternalCreateBlobStream(TVDBCursor* cursor, bool toInsert, int32_t fieldNo,
                                                        TVDBBLOBOpenMode openMode) {
  // Writing, and values that are null or changed in memory, need no page access here and are left
  // to the base.
  if (openMode == bomWrite || !IsStoredBLOB(cursor, fieldNo))
    return TVDBAdvancedTableData::InternalCreateBlobStream(cursor, toInsert, fieldNo, openMode);
  TVDBBLOBDescriptor descriptor = StoredBLOBDescriptor(fieldNo);
  // For reading, the value is a copy of its own, taken straight from the page (or the chain);
  // otherwise the chain stream of the open mode.
  std::unique_ptr<TStream> data = openMode == bomRead ? nullptr : NewBLOBChainStream(openMode);
  // The copy of an enciphered database's value is plain text of secret bytes: wiped when freed.
  const bool wipe = LPageManager != nullptr && LPageManager->IsEncrypted();
  // The stream is made while the read operation still holds the table (its hook runs under it).
  TVDBBaseSession* session = cursor->GetSession();
  // ReadStoredBLOB locks the same operation again inside this one; the nested flag lets each
  // unlock match its own lock.
  const bool nested = LockOperationRead(session, 10629);
  struct TableUnlock {
    TVDBDiskTableData* t;
    TVDBBaseSession* s;
    bool nested;
    ~TableUnlock() {
      try {
        t->UnlockOperationRead(s, nested);
      } catch (...) {
      }
    }
  } tableUnlock{this, session, nested};
  TVDBDataItemHeader header;
  ReadStoredBLOB(cursor, fieldNo, [&](int32_t sessionID, const TVDBRecordID& itemID) {
    if (data)
      DiskRecords()->ReadDataItemToStream(sessionID, itemID, header, false, *data, 10631);
    else
      data = DiskRecords()->ReadDataItemValueCopy(sessionID, itemID, header, wipe);
  });
  // The header is filled by the callback above, so these two values are known only after the read.
  descriptor.NumBlocks = header.NumBlocks;
  descriptor.UncompressedSize = header.UncompressedSize;
  // Puts the data back at its first byte, wherever the read left it.
  data->SetPosition(0);
  auto stream = std::make_unique<TVDBBLOBFieldStream>(std::move(data), descriptor, false);
  // The hook takes over ownership of the stream. Without a hook the caller receives a raw pointer
  // and has to delete it.
  if (LocalBLOBStreamHook) return LocalBLOBStreamHook(std::move(stream), fieldNo, openMode, cursor);
  return stream.release();
}

// Sends the stored value through a writer straight to the output instead of building a stream
// first, and returns the number of bytes the writer reports.
int64_t TVDBDiskTableData::InternalSaveBlobToStream(TVDBCursor* cursor, int32_t fieldNo, TStream& out) {
  if (!IsStoredBLOB(cursor, fieldNo)) return TVDBAdvancedTableData::InternalSaveBlobToStream(cursor, fieldNo, out);
  const bool wipe = LPageManager != nullptr && LPageManager->IsEncrypted();
  TVDBBLOBChainWriter writer(StoredBLOBDescriptor(fieldNo), out, wipe);
  ReadStoredBLOB(cursor, fieldNo, [&](int32_t sessionID, const TVDBRecordID& itemID) {
    TVDBDataItemHeader header;
    DiskRecords()->ReadDataItemToWriter(sessionID, itemID, header, writer);
    // Finish is called inside the callback, so whatever the writer still holds goes out while the
    // locks are held.
    writer.Finish();
  });
  return writer.GetWritten();
}

void TVDBDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) {
  if (!FBLOBFieldsPresent || recordBuffer == nullptr || IsNullBitSet(recordBuffer, fieldNo)) return;
  const TVDBFieldDef& field = BLOBFieldDef(fieldNo);
  // A changed value is an in-memory value the base releases; a stored one is only an item id.
  if (IsBLOBModified(recordBuffer, field)) {
    TVDBAdvancedTableData::ClearBLOBFieldInRecordBuffer(recordBuffer, fieldNo);
    return;
  }
  // Passing no data sets the field to null in the buffer. The stored item itself is not touched
  // here.
  SetFieldDataToRecordBuffer(fieldNo, FFieldManager->GetFieldDefs(), nullptr, recordBuffer);
}

}  // namespace vdb
