// Creating, re-creating, deleting, emptying and renaming a disk table: each changes the table list
// under the database's table list lock, makes or removes the table's internal files and pages, and
// writes the table's state record.
#include <memory>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"
#include "dbengine/storage/disk/VDBTableListFile.h"
#include "dbengine/storage/disk/VDBTableLockFile.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/diskdb/VDBDiskTableData.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/storage/records/VDBDiskRecordManager.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/locking/VDBTableLockManager.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBSequenceManager.h"
#include "platform/System.h"

namespace vdb {

namespace {

// Plays a failed operation's writes back before its pending pages are dropped; a failing playback
// leaves the original error to pass on.
void AbortCommit(TVDBCommitJournalScope& commit) noexcept {
  try {
    commit.Abort();
  } catch (...) {
  }
}

// One step of the clean-up after a failure: the failure that started it is the one reported.
template <class Fn>
void CleanUp(Fn&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

// A null cursor, or one without a session, gives -1, the same id DeleteTable uses for a null
// session.
int32_t SessionOf(TVDBCursor* cursor) {
  return cursor != nullptr && cursor->GetSession() != nullptr ? cursor->GetSession()->GetSessionID() : -1;
}

}  // namespace

// ---- Creating ------------------------------------------------------------------------------------

void TVDBDiskTableData::BuildManagers(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                                      TVDBConstraintDefs* constraintDefs) {
  // Shared by CreateTable and RecreateTable. fieldDefs is dereferenced at once, so it must not be
  // null; CreateTable rejects that case before either path gets here. Null index or constraint
  // definitions stand for none: the managers are then built from empty lists, so later code can
  // use them without a null check.
  CreateSequenceManager();
  CreateFieldManager(*fieldDefs);
  TVDBIndexDefs noIndexes;
  CreateIndexManager(indexDefs != nullptr ? *indexDefs : noIndexes);
  TVDBConstraintDefs noConstraints;
  CreateConstraintManager(constraintDefs != nullptr ? *constraintDefs : noConstraints);
  CreateAutoincSequences();
  CreateRecordManager();
  InitCursorRecordLayout(cursor);
  // Runs only when the new definitions contain a foreign key, and before the indexes are made, so
  // a definition that raises here costs no index pages.
  if (FConstraintManager->GetConstraintDefs().GetForeignKeysExists())
    CheckForeignKeyDefs(cursor, FConstraintManager->GetConstraintDefs());
  // Needs the index manager built above. A cursor without a session creates the indexes under id
  // -1.
  FIndexManager->CreateAllIndexes(SessionOf(cursor));
}

// Takes one of two paths, chosen by looking the name up in the table list. A new name gets a table
// ID, internal files and a list entry; a listed name keeps its entry and files and has its
// contents replaced by RecreateTable. Both paths run inside the same commit scope, so the catch
// block below serves both.
void TVDBDiskTableData::CreateTable(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                                    TVDBConstraintDefs* constraintDefs) {
  TVDBTableScopeLock objectLock(*this, false);
  FExclusive = true;
  // Null has to be caught here because the definitions are dereferenced just below. An empty list
  // is refused with the same error.
  if (fieldDefs == nullptr || fieldDefs->GetCount() < 1)
    throw EVDBException(10025, u"Error creating table - no fields were specified");
  SetTableName(cursor->GetTableName());
  CheckFieldDefs(*fieldDefs);
  if (indexDefs != nullptr) CheckIndexDefs(*indexDefs);
  if (constraintDefs != nullptr) CheckConstraintDefs(*constraintDefs);
  CheckNotOpened(10779);
  const int32_t sessionID = SessionOf(cursor);
  const String name = cursor->GetTableName();
  // List look-ups take this hash together with the name. DeleteTable and RenameTable hash with the
  // same flag; an entry stored under a hash made otherwise would not match theirs.
  const uint32_t nameCRC = HashNameWide(name, true);
  TVDBTableListFile& list = *LDiskDatabaseData->GetTableListFile();
  // Everything the creation writes is one atomic commit on the file.
  TVDBCommitJournalScope commit(LPageManager, false);
  commit.AddCache(FCache.get());
  try {
    bool exists = false;
    int32_t newTableID = 0;
    // The list lock is held for the look-up and the new ID only, not while the table is built.
    // That is why the list is locked a second time on either path to store the result, and why the
    // index found here is not kept.
    WithTableList(true, 10616, 10617, [&] {
      int32_t itemIndex = -1;
      exists = LDiskDatabaseData->GetTableItemIfExists(nameCRC, name, FTableItem, itemIndex);
      // An ID is drawn only for a new name; a re-created table goes on with the one in its list
      // entry.
      if (!exists) newTableID = list.GetNewTableID();
    });
    if (exists) {
      SetTableName(name);
      RecreateTable(cursor, fieldDefs, indexDefs, constraintDefs);
      WithTableList(true, 12385, 12386, [&] {
        // The list was unlocked while the table was re-created, so the entry's position is looked
        // up again. If the entry has gone meanwhile, error 12385 undoes the whole creation.
        int32_t itemIndex = -1;
        TVDBTableListItem item;
        if (!LDiskDatabaseData->GetTableItemIfExists(nameCRC, name, item, itemIndex))
          throw EVDBException(12385, u"Table '%s' does not exist in the database file '%s'",
                              {name, DatabaseFileNameText()});
        FTableItem.CreationDate = platform::Now();
        FComment = cursor->GetComment();
        LDiskDatabaseData->UpdateTableItem(itemIndex, FTableItem, FComment);
        list.Save();
      });
    } else {
      // Both states are set before any file is made, because each CreateFile call below is given
      // the state its file belongs to.
      FTableState.TableState = GenerateTableState();
      FTableState.TableMetaDataState = GenerateMetaDataState();
      FTableState.TableFailureFlags = 0;
      FTableState.LastTableOperation = TVDBLastTableOperation::ltoCreateTable;
      SetTableName(name);
      FComment = cursor->GetComment();
      // The look-up above was handed FTableItem to fill, so it starts again from defaults and
      // nothing of an earlier entry gets into the new one.
      FTableItem = TVDBTableListItem{};
      FTableItem.TableNameCRC = nameCRC;
      FTableItem.TableID = newTableID;
      FCache->SetTableID(newTableID);
      CreateInternalFiles();
      BuildManagers(cursor, fieldDefs, indexDefs, constraintDefs);
      FTableMetaDataFile->CreateFile(0, sessionID, dbstTableMetaData, FTableState.TableMetaDataState);
      // The start page is known only once the file has been created. The list entry keeps it, and
      // DeleteTable later opens the file from this number.
      FTableItem.MetaDataFilePageNo = FTableMetaDataFile->GetStartPageNo();
      FTableMostUpdatedFile->CreateFile(0, sessionID, dbstTableMostUpdatedData, FTableState.TableState);
      FTableItem.MostUpdatedDataFilePageNo = FTableMostUpdatedFile->GetStartPageNo();
      {
        // This lock file object lives only for the block; what lasts is its page number in the
        // list entry, from which DeleteTable removes the file.
        TVDBTableLockFile lockFile(LPageManager, FCache.get(), newTableID, GetMaxWaitLockTime());
        FTableItem.LockFilePageNo = lockFile.CreateFile(sessionID, FTableState.TableState);
      }
      FTableItem.CreationDate = platform::Now();
      FCreationDate = FTableItem.CreationDate;
      SaveMetaData(sessionID);
      SaveMostUpdatedData(sessionID);
      // A created table is left closed. The managers go only after SaveMetaData and
      // SaveMostUpdatedData, and opening the table later loads them again.
      FRecordManager.reset();
      FSequenceManager.reset();
      FIndexManager.reset();
      FConstraintManager.reset();
      FFieldManager.reset();
      FreeInternalFiles();
      ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
      FTableState.LastModificationDate = platform::Now();
      // The table is listed last, when its pages have been applied and every page number in
      // FTableItem is filled in. The entry and the state record are written under one hold of the
      // list lock.
      WithTableList(true, 12387, 12388, [&] {
        list.CreateTable(FTableItem, FTableState, name, FComment);
        list.Save();
        SaveTableState();
      });
    }
    commit.Commit();
    // Comes after the commit, so a creation that fails earlier never reaches this hand-over of its
    // pages.
    FCache->ExportPagesToParent();
  } catch (...) {
    // Nothing of the new table reaches the file: what was written is played back, its pending pages
    // are dropped and the list is read again on its next use.
    AbortCommit(commit);
    CleanUp([&] { CancelChanges(); });
    list.MarkNotLoaded();
    // RecreateTable has no clean-up of its own and may raise with the old or the new managers in
    // place, so they are dropped here whichever path failed.
    FRecordManager.reset();
    FSequenceManager.reset();
    FIndexManager.reset();
    FConstraintManager.reset();
    FFieldManager.reset();
    FIsTableOpened = false;
    CleanUp([&] { FreeInternalFiles(); });
    throw;
  }
}

// Runs inside CreateTable's commit scope with FTableItem already filled by its look-up. It empties
// the old table through the old managers, then builds new ones over the same internal files. The
// order matters: BuildManagers replaces the managers that know the old indexes and records.
void TVDBDiskTableData::RecreateTable(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                                      TVDBConstraintDefs* constraintDefs) {
  FExclusive = true;
  const int32_t sessionID = SessionOf(cursor);
  LoadTable(sessionID);
  // The qualified call runs only the base class part. The disk override would also remove the list
  // entry and the internal files, which are reused here.
  TVDBAdvancedTableData::DeleteTable(cursor->GetSession(), true, false);
  // The old indexes go with their pages: the new definitions get indexes of their own below.
  if (FIndexManager->GetIndexDefs().GetCount() > 0) FIndexManager->DropAllIndexes(sessionID);
  // Must come before BuildManagers, while the record manager still belongs to the old definitions.
  FRecordManager->Empty(sessionID);
  BuildManagers(cursor, fieldDefs, indexDefs, constraintDefs);
  FTableState.TableState = GenerateTableState();
  FTableState.TableMetaDataState = GenerateMetaDataState();
  FTableState.TableFailureFlags = 0;
  FTableState.LastTableOperation = TVDBLastTableOperation::ltoCreateTable;
  SaveMetaData(sessionID);
  SaveMostUpdatedData(sessionID);
  ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
  FTableState.LastModificationDate = platform::Now();
  SaveTableState();
  FreeTableManagers(sessionID);
  FreeInternalFiles();
}

// ---- Deleting ------------------------------------------------------------------------------------

void TVDBDiskTableData::DeleteTable(TVDBBaseSession* session, bool cascade, bool /*designMode*/) {
  // Works in two stages inside one commit scope: first the entry leaves the table list under the
  // list lock, then the table is loaded and its storage given back. A failure in the second stage
  // therefore also plays back the list change of the first. The name may also be that of a view,
  // which ends after the first stage.
  TVDBTableScopeLock objectLock(*this, false);
  FExclusive = true;
  CheckNotOpened(10782);
  const int32_t sessionID = session != nullptr ? session->GetSessionID() : -1;
  const String name = FTableName;
  TVDBTableListFile& list = *LDiskDatabaseData->GetTableListFile();
  bool viewOnly = false;
  TVDBCommitJournalScope commit(LPageManager, false);
  commit.AddCache(FCache.get());
  try {
    WithTableList(true, 12171, 12171, [&] {
      if (!LDiskDatabaseData->GetTableItemIfExists(HashNameWide(name, true), name, FTableItem)) {
        if (!list.ViewExists(name))
          throw EVDBException(10780, u"Table '%s' does not exist in the database file '%s'",
                              {name, DatabaseFileNameText()});
        list.DropView(name, true);
        list.Save();
        // The return leaves only the lambda, so the flag tells the code after it that there is no
        // table storage to remove.
        viewOnly = true;
        return;
      }
      list.DeleteViewsByTable(name, cascade);
      OpenTableLockFile();
      // The exclusive lock covers just the removal of the entry. It is released on success and on
      // failure alike, before the lock file itself is deleted further down.
      if (!TryToLockTableX(sessionID))
        throw EVDBException(11891, u"Error - table '%s' is not opened in exclusive mode", {name});
      try {
        list.DeleteTable(HashNameWide(name, true), name);
        list.Save();
      } catch (...) {
        TryToUnlockTableX(sessionID);
        throw;
      }
      TryToUnlockTableX(sessionID);
    });
  } catch (...) {
    AbortCommit(commit);
    // The list in memory may already differ from the file: when the exclusive lock is refused, for
    // example, DeleteViewsByTable has already run. Marking it not loaded discards such changes.
    list.MarkNotLoaded();
    throw;
  }
  if (viewOnly) {
    commit.Commit();
    return;
  }
  try {
    // The list no longer has the entry, but FTableItem was filled by the look-up before it was
    // removed, and it still names the table's pages.
    LoadTable(sessionID);
    TVDBAdvancedTableData::DeleteTable(session, cascade, false);
    if (FIndexManager->GetIndexDefs().GetCount() > 0) FIndexManager->DropAllIndexes(sessionID);
    // The table's storage goes with it: row and data pages and the pages of its page map.
    FRecordManager->Empty(sessionID);
    FreeTableManagers(sessionID);
    CreateInternalFiles();
    FTableMetaDataFile->OpenFile(FTableItem.MetaDataFilePageNo);
    // The file is read before it is deleted, since reading walks its chain and collects the pages
    // that belong to it. The most-updated file below goes the same way.
    FTableMetaDataFile->ReadFile(sessionID, dbstTableMetaData, FTableState.TableMetaDataState);
    FTableMetaDataFile->DeleteFile(sessionID, dbstTableMetaData, FTableState.TableMetaDataState);
    FTableMostUpdatedFile->OpenFile(FTableItem.MostUpdatedDataFilePageNo);
    FTableMostUpdatedFile->ReadFile(sessionID, dbstTableMostUpdatedData, FTableState.TableState);
    FTableMostUpdatedFile->DeleteFile(sessionID, dbstTableMostUpdatedData, FTableState.TableState);
    // The lock file goes: the lock manager stops mirroring into it first.
    if (FLockManager) {
      FLockManager->SetLockTableInFileServer(nullptr);
      FLockManager->SetUnlockTableInFileServer(nullptr);
      FLockManager->SetClearWaitLevelInFileServer(nullptr);
    }
    FTableLockFile.reset();
    {
      TVDBTableLockFile lockFile(LPageManager, FCache.get(), FTableItem.TableID, GetMaxWaitLockTime());
      lockFile.DeleteFile(FTableItem.LockFilePageNo, sessionID, FTableState.TableState);
    }
    ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
    FreeInternalFiles();
    commit.Commit();
    // Waits for the commit: until then a failure can still bring the table back.
    FCache->ClearSharedCache();
  } catch (...) {
    AbortCommit(commit);
    list.MarkNotLoaded();
    CleanUp([&] { CancelChanges(); });
    CleanUp([&] { FreeTableManagers(sessionID); });
    CleanUp([&] { FreeInternalFiles(); });
    throw;
  }
}

// ---- Emptying ------------------------------------------------------------------------------------

void TVDBDiskTableData::EmptyTable(TVDBCursor* cursor, bool skipFKCheck) {
  // Removes the rows and index entries but keeps the definitions. It opens the table itself, so
  // the table must be closed on entry, and it leaves both table and cursor closed whether it
  // succeeds or raises.
  TVDBTableScopeLock objectLock(*this, false);
  CheckNotOpened(10785);
  TVDBBaseSession* session = cursor->GetSession();
  // The emptying commits through its own scope, so a rollback of the session's transaction could
  // not undo it. A cursor without a session passes this check.
  if (session != nullptr && session->GetInTransaction())
    throw EVDBException(10836, u"Cannot perform this operation inside a transaction");
  const int32_t sessionID = SessionOf(cursor);
  OpenTable(cursor);
  TVDBCommitJournalScope commit(LPageManager, false);
  commit.AddCache(FCache.get());
  try {
    // The rows go all at once through the record manager, not one by one, so delete actions would
    // not run for them. skipFKCheck lets the caller take that on.
    if (!skipFKCheck && FConstraintManager->GetConstraintDefs().GetForeignKeysActionsDeleteExists())
      throw EVDBException(11493,
                          u"Cannot empty table '%s' - foreign key(s) with delete action referencing this table exists",
                          {FTableName});
    EmptyAllIndexes(sessionID);
    FRecordManager->Empty(sessionID);
    IncTableState(TVDBLastTableOperation::ltoEmpty);
    SaveMostUpdatedData(sessionID);
    // The definitions have not changed, so no metadata state is passed: dbstNone with 0, where
    // creating and renaming pass dbstTableMetaData.
    ApplyChanges(FTableState.TableState, dbstNone, 0);
    SaveTableState();
    commit.Commit();
  } catch (...) {
    AbortCommit(commit);
    CleanUp([&] { CancelChanges(); });
    CleanUp([&] { CloseTable(cursor); });
    cursor->SetIsOpen(false);
    throw;
  }
  // Outside the try block: an error raised while closing reaches the caller with the emptying
  // already committed.
  CloseTable(cursor);
  cursor->SetIsOpen(false);
}

// ---- Renaming ------------------------------------------------------------------------------------

void TVDBDiskTableData::RenameTable(TVDBCursor* cursor, const String& newTableName) {
  // Checks both names and loads the table under a shared list lock, then makes the change under an
  // exclusive one. FTableName gets the new name for good only after the commit.
  if (cursor == nullptr) throw EVDBException(11506, u"Nil pointer occured");
  TVDBTableScopeLock objectLock(*this, false);
  FExclusive = true;
  CheckNotOpened(10789);
  const int32_t sessionID = SessionOf(cursor);
  const String oldName = FTableName;
  TVDBTableListFile& list = *LDiskDatabaseData->GetTableListFile();
  // Used under both list locks. Renaming a table to its present name is refused as well, because
  // the look-up finds the table itself.
  auto checkNewName = [&] {
    TVDBTableListItem other;
    if (LDiskDatabaseData->GetTableItemIfExists(HashNameWide(newTableName, true), newTableName, other))
      throw EVDBException(11490, u"Cannot rename table '%s' to '%s' - table with such name already exists",
                          {oldName, newTableName});
  };
  WithTableList(false, 10790, 10794, [&] {
    checkNewName();
    if (!LDiskDatabaseData->GetTableItemIfExists(HashNameWide(oldName, true), oldName, FTableItem, FComment))
      throw EVDBException(10791, u"Table '%s' does not exist in the database file '%s'",
                          {oldName, DatabaseFileNameText()});
    LoadTable(sessionID);
  });
  TVDBCommitJournalScope commit(LPageManager, false);
  commit.AddCache(FCache.get());
  try {
    TVDBAdvancedTableData::RenameTable(cursor, newTableName);
    WithTableList(true, 12169, 12170, [&] {
      // Another process may have taken the name since the shared look-up.
      checkNewName();
      // The list entry, the metadata and the state record change under one hold of the exclusive
      // lock, so a process that waits for the list does not get it between these steps.
      list.RenameTable(oldName, newTableName);
      SaveMetaData(sessionID);
      ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
      list.Save();
      SaveTableState();
    });
    commit.Commit();
  } catch (...) {
    AbortCommit(commit);
    CleanUp([&] { CancelChanges(); });
    list.MarkNotLoaded();
    // Whichever step raised, the object goes back to the name its entry in the file still has.
    SetTableName(oldName);
    CleanUp([&] { FreeTableManagers(sessionID); });
    CleanUp([&] { FreeInternalFiles(); });
    throw;
  }
  SetTableName(newTableName);
  FreeTableManagers(sessionID);
  FreeInternalFiles();
}

}  // namespace vdb
