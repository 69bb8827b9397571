#include "dbengine/table/locking/VDBAdvancedTableData.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/finding/VDBRecordBitmap.h"
#include "dbengine/table/locking/VDBTableLockManager.h"
#include "dbengine/table/locking/VDBTransaction.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBSequenceManager.h"
#include "dbengine/table/definitions/VDBSequenceDef.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "platform/Text.h"

namespace vdb {

namespace {

const char16_t* BoolText(bool value) { return value ? u"True" : u"False"; }

// The class name of a session, for 11909.
String ClassNameOf(const TVDBBaseSession& session) {
  const char* raw = typeid(session).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : raw;
  std::free(demangled);
  const size_t colon = name.rfind("::");
  if (colon != std::string::npos) name = name.substr(colon + 2);
  return platform::Utf8ToUtf16(name);
}

// The cursor's position as a saved-position block, kept on the stack (every insert takes one).
class TSavedCursorPosition {
 public:
  explicit TSavedCursorPosition(const TVDBCursor* cursor) { cursor->SavePositionTo(FBlock); }
  TSavedCursorPosition(const TSavedCursorPosition&) = delete;
  TSavedCursorPosition& operator=(const TSavedCursorPosition&) = delete;
  const void* Block() const { return FBlock; }

 private:
  uint8_t FBlock[CursorSavedPositionSize];
};

// Tells the threads apart without a system call: the address of a thread's own variable.
const void* CurrentThreadTag() {
  static thread_local char tag;
  return &tag;
}

// The change stands (applied outside a transaction): placing the cursor after it must not report
// it as failed. When placing fails, the cursor's visible-record list is switched off, so that its
// next read fills it again.
template <class Fn>
void PlaceCursorAfterChange(TVDBCursor* cursor, Fn&& place) noexcept {
  try {
    place();
  } catch (...) {
    try {
      if (TVDBRecordBitmap* bitmap = cursor->GetRecordBitmap()) bitmap->SetActive(false);
    } catch (...) {
      // An inactive list is filled again by the next read whatever it holds.
    }
  }
}

}  // namespace

// A table lock for the length of one operation: released when the operation ends, also by an error.
class TVDBAdvancedTableData::TOperationLock {
 public:
  TOperationLock(TVDBAdvancedTableData& table, bool write, TVDBBaseSession* session, int32_t errorCode)
      : FTable(table), FWrite(write), FSession(session) {
    if (write)
      FTable.LockTable(true, session, errorCode, false);
    else
      FNested = FTable.LockOperationRead(session, errorCode);
  }
  ~TOperationLock() {
    try {
      if (FWrite)
        FTable.UnlockTable(true, FSession, false);
      else
        FTable.UnlockOperationRead(FSession, FNested);
    } catch (...) {
      // Releasing never fails in a way the operation could act on.
    }
  }
  TOperationLock(const TOperationLock&) = delete;
  TOperationLock& operator=(const TOperationLock&) = delete;

 private:
  TVDBAdvancedTableData& FTable;
  bool FWrite;
  bool FNested = false;
  TVDBBaseSession* FSession;
};

namespace {

// The outermost record operation a thread runs and the operations it runs on other tables meanwhile
// (cascades) form one change. Inside a transaction each table it changes gets a savepoint: the
// outermost operation keeps them all when it ends normally and rolls them all back when it raises.
// Outside a transaction the other tables of the outermost operation's session join it and keep
// their changes pending: the outermost operation applies them with its own
// (ApplyOperationOutsideTransaction), and the tables leave when it ends, their changes dropped
// unless applied.
struct TJoinedTable {
  TVDBAdvancedTableData* Table;
  TVDBLastTableOperation Operation;
  bool HoldsRW;
};
struct TOperationUnit {
  int Depth = 0;
  std::vector<TVDBAdvancedTableData*> Savepoints;
  // Outside a transaction: the outermost operation's table (nullptr when its changes cannot wait)
  // and session, the tables joined to it in the order of their first change, and whether their
  // changes were applied.
  TVDBAdvancedTableData* Root = nullptr;
  int32_t RootSessionID = -1;
  std::vector<TJoinedTable> Joined;
  bool Applied = false;
};
thread_local TOperationUnit tOperationUnit;

// Gives a list taken out of the operation unit back, emptied, when the unit's own list is still
// empty (a nested operation meanwhile may have started a new one).
template <class T>
class TListReturn {
 public:
  TListReturn(std::vector<T>& taken, std::vector<T>& home) : FTaken(taken), FHome(home) {}
  ~TListReturn() {
    FTaken.clear();
    if (FHome.empty()) FHome.swap(FTaken);
  }
  TListReturn(const TListReturn&) = delete;
  TListReturn& operator=(const TListReturn&) = delete;

 private:
  std::vector<T>& FTaken;
  std::vector<T>& FHome;
};

class TOperationScope {
 public:
  TOperationScope(TVDBAdvancedTableData& table, TVDBBaseSession* session)
      : FSessionID(session->GetSessionID()), FExceptions(std::uncaught_exceptions()) {
    TOperationUnit& unit = tOperationUnit;
    if (session->GetInTransaction()) {
      if (table.GetTransactionSessionID() == FSessionID && table.BeginOperationSavepoint())
        unit.Savepoints.push_back(&table);
    } else if (unit.Depth == 0) {
      if (table.CanKeepChangesPending()) {
        unit.Root = &table;
        unit.RootSessionID = FSessionID;
      }
    } else if (unit.Root != nullptr && unit.RootSessionID == FSessionID && &table != unit.Root &&
               table.GetTransactionSessionID() != FSessionID) {
      unit.Joined.push_back({&table, TVDBLastTableOperation::ltoUpdate, false});
      if (!table.JoinOuterOperation(FSessionID, unit.Joined.back().HoldsRW)) unit.Joined.pop_back();
    }
    ++unit.Depth;
  }
  ~TOperationScope() {
    TOperationUnit& unit = tOperationUnit;
    if (--unit.Depth > 0) return;
    const bool failed = std::uncaught_exceptions() > FExceptions;
    // The lists are taken out while they are worked through and handed back empty afterwards, so
    // that their storage serves the next operation (no allocation per row).
    std::vector<TVDBAdvancedTableData*> tables;
    tables.swap(unit.Savepoints);
    TListReturn<TVDBAdvancedTableData*> returnTables(tables, unit.Savepoints);
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
      if (!failed) {
        (*it)->EndOperationSavepoint();
        continue;
      }
      try {
        (*it)->RollbackOperationSavepoint(FSessionID);
      } catch (...) {
        // The operation's own error is the one reported; the failed roll-back dropped the changes.
      }
    }
    std::vector<TJoinedTable> joined;
    joined.swap(unit.Joined);
    TListReturn<TJoinedTable> returnJoined(joined, unit.Joined);
    const bool applied = unit.Applied;
    unit.Root = nullptr;
    unit.RootSessionID = -1;
    unit.Applied = false;
    for (auto it = joined.rbegin(); it != joined.rend(); ++it)
      it->Table->LeaveOuterOperation(FSessionID, !applied, it->HoldsRW);
  }
  TOperationScope(const TOperationScope&) = delete;
  TOperationScope& operator=(const TOperationScope&) = delete;

 private:
  int32_t FSessionID;
  int FExceptions;
};

}  // namespace

TVDBAdvancedTableData::TVDBAdvancedTableData(TVDBDatabaseData* databaseData, bool stampModificationDate)
    : TVDBTableData(databaseData, stampModificationDate) {}

TVDBAdvancedTableData::~TVDBAdvancedTableData() = default;

TVDBTableLockManager& TVDBAdvancedTableData::LockManager() const {
  if (!FLockManager) throw EVDBException(11944, u"Nil pointer occured");
  return *FLockManager;
}

void TVDBAdvancedTableData::SetLockManager(std::unique_ptr<TVDBTableLockManager> manager) {
  FLockManager = std::move(manager);
}

uint32_t TVDBAdvancedTableData::GetMaxWaitLockTime() const { return LockManager().GetMaxWaitLockTime(); }

// ---- Locks of the lock manager ----------------------------------------------------------------

bool TVDBAdvancedTableData::TryToLockTableS(int32_t id, bool inTransaction) {
  return LockManager().LockTable(id, ltS, nullptr, inTransaction);
}
bool TVDBAdvancedTableData::TryToLockTableIRW(int32_t id, bool inTransaction) {
  return LockManager().LockTable(id, ltIRW, nullptr, inTransaction);
}
bool TVDBAdvancedTableData::TryToLockTableRW(int32_t id) {
  NoteChange();
  return LockManager().LockTable(id, ltRW, nullptr, false);
}
bool TVDBAdvancedTableData::TryToLockTableX(int32_t id) {
  NoteChange();
  return LockManager().LockTable(id, ltX, nullptr, false);
}
bool TVDBAdvancedTableData::TryToLockTableIS(int32_t id) { return LockManager().LockTable(id, ltIS, nullptr, false); }
bool TVDBAdvancedTableData::TryToLockRecordU(int32_t id, const TVDBRecordID& recordID) {
  return LockManager().LockTable(id, ltU, &recordID, false);
}
void TVDBAdvancedTableData::TryToUnlockTableS(int32_t id) { LockManager().UnlockTable(id, ltS); }
void TVDBAdvancedTableData::TryToUnlockTableIRW(int32_t id) { LockManager().UnlockTable(id, ltIRW); }
void TVDBAdvancedTableData::TryToUnlockTableRW(int32_t id) {
  NoteChange();
  LockManager().UnlockTable(id, ltRW);
}
void TVDBAdvancedTableData::TryToUnlockTableX(int32_t id) {
  NoteChange();
  LockManager().UnlockTable(id, ltX);
}
void TVDBAdvancedTableData::TryToUnlockTableIS(int32_t id) { LockManager().UnlockTable(id, ltIS); }
void TVDBAdvancedTableData::TryToUnlockRecordU(int32_t id, const TVDBRecordID* recordID) {
  LockManager().UnlockTable(id, ltU, recordID);
}
void TVDBAdvancedTableData::RemoveAllSessionLocks(int32_t id) {
  if (FLockManager) FLockManager->UnlockSessionAll(id);
}
void TVDBAdvancedTableData::RemoveAllLocks(int32_t sessionID) { RemoveAllSessionLocks(sessionID); }

bool TVDBAdvancedTableData::TryToLockRWForCommit(int32_t id) {
  NoteChange();
  return LockManager().TryToLockRWForCommit(id);
}

// ---- Table locks around operations ------------------------------------------------------------

void TVDBAdvancedTableData::LockTable(bool writeMode, TVDBBaseSession* session, int32_t errorCode,
                                      bool doNotLockThread) {
  const int32_t id = session->GetSessionID();
  const bool inTransaction = session->GetInTransaction();
  if (writeMode) NoteChange();
  if (FExclusive) {
    if (inTransaction) {
      const bool added = AddToSessionTransaction(session);
      TVDBLockGuard guard(FTransactionSync, true);
      if (added && FTransactionCount == 0) FTransactionCount = 1;
      if (writeMode) FTransactionSessionID = id;
    }
    return;
  }

  const char16_t* mode = u"";
  bool granted = false;
  bool added = false;
  bool tableLockTaken = false;
  if (id == FTransactionSessionID) {
    granted = true;
  } else if (!inTransaction) {
    mode = writeMode ? u"RW" : u"S";
    granted = writeMode ? TryToLockTableRW(id) : TryToLockTableS(id, false);
    tableLockTaken = granted;
  } else {
    mode = u"IRW";
    added = AddToSessionTransaction(session);
    // Asked every time: the lock manager answers from the transaction's entry once IRW is held, and
    // a table whose first IRW was refused is not let through on the next call.
    granted = TryToLockTableIRW(id, true);
    if (!granted && added) {
      // Nothing of this table belongs to the transaction: its commit must not wait for it.
      if (TVDBTransaction* transaction = dynamic_cast<TVDBTransactionHolder&>(*session).GetTransaction())
        transaction->RemoveTableData(this);
    }
    if (granted) {
      TVDBLockGuard guard(FTransactionSync, true);
      if (FTransactionSessionID == -1) {
        if (writeMode) FTransactionSessionID = id;
        if (added) ++FTransactionCount;
      } else if (FTransactionSessionID != id && writeMode) {
        throw EVDBException(11943,
                            u"Error in table '%s', inMemory = %s - another transaction already started table "
                            u"writing. FTransactionID = %d, SessionID = %d",
                            {FTableName, BoolText(FInMemory), FTransactionSessionID, id});
      }
    }
  }
  if (!granted)
    throw EVDBException(errorCode,
                        u"Error - cannot lock table in '%s' mode, table name = '%s', FInMemory = %s, SessionID = %d",
                        {mode, FTableName, BoolText(FInMemory), id});

  FSessionsSync.WaitAndLockForWrite();
  try {
    EnterLockedState(id, added ? 2 : 1);
  } catch (...) {
    FSessionsSync.Unlock();
    if (tableLockTaken) {
      if (writeMode)
        TryToUnlockTableRW(id);
      else
        TryToUnlockTableS(id);
    }
    throw;
  }
  if (tableLockTaken && !writeMode && FNestedReadThread.load(std::memory_order_acquire) == nullptr) {
    // The session's read operations on this thread may now lean on this lock (LockOperationRead).
    FNestedReadSession = id;
    FNestedReadThread.store(CurrentThreadTag(), std::memory_order_relaxed);
  }
  if (doNotLockThread) FSessionsSync.Unlock();
}

void TVDBAdvancedTableData::EnterLockedState(int32_t id, uint32_t counted) {
  TVDBLockGuard guard(FLockSync, true);
  if (FLockCount == 0) {
    TVDBPageManager* pageManager = FDatabaseData ? FDatabaseData->GetPageManager() : nullptr;
    if (pageManager == nullptr || !pageManager->GetExclusive()) FTableState = LoadTableState();
  }
  if (!FMUDLoaded || FTableState.TableState != FMUDState) {
    NoteChange();
    LoadMostUpdatedData(id);
    FMUDState = FTableState.TableState;
    FMUDLoaded = true;
    FTransactionMUD = id == FTransactionSessionID;
  }
  FLockCount += counted;
  if ((id == FTransactionSessionID) != FTransactionMUD) {
    NoteChange();
    LoadMostUpdatedData(id);
    FTransactionMUD = id == FTransactionSessionID;
  }
}

bool TVDBAdvancedTableData::LockOperationRead(TVDBBaseSession* session, int32_t errorCode) {
  const int32_t id = session->GetSessionID();
  if (!FExclusive && FNestedReadThread.load(std::memory_order_relaxed) == CurrentThreadTag() &&
      FNestedReadSession == id && id != FTransactionSessionID && !session->GetInTransaction()) {
    // The session holds the table's read lock through the enclosing lock of this thread (which
    // also keeps the lock count above zero): the operation needs the sessions' turn and the state
    // check only.
    FSessionsSync.WaitAndLockForWrite();
    try {
      EnterLockedState(id, 0);
    } catch (...) {
      FSessionsSync.Unlock();
      throw;
    }
    return true;
  }
  LockTable(false, session, errorCode, false);
  return false;
}

void TVDBAdvancedTableData::UnlockOperationRead(TVDBBaseSession* session, bool nested) {
  if (nested)
    FSessionsSync.Unlock();
  else
    UnlockTable(false, session, false);
}

void TVDBAdvancedTableData::UnlockTable(bool writeMode, TVDBBaseSession* session, bool doNotLockThread) {
  const int32_t id = session->GetSessionID();
  if (!writeMode && FNestedReadThread.load(std::memory_order_relaxed) == CurrentThreadTag() &&
      FNestedReadSession == id) {
    // The read lock the nested ones lean on goes (or another read lock of the session on this
    // thread: the nested locks then take their own again). The session is cleared before the tag is
    // released: the next thread to register sees both.
    FNestedReadSession = -1;
    FNestedReadThread.store(nullptr, std::memory_order_release);
  }
  if (writeMode) NoteChange();
  if (FExclusive) return;
  if (!session->GetInTransaction() && id != FTransactionSessionID) {
    if (writeMode)
      TryToUnlockTableRW(id);
    else
      TryToUnlockTableS(id);
  }
  {
    TVDBLockGuard guard(FLockSync, true);
    if (FLockCount > 0) --FLockCount;
  }
  if (!doNotLockThread) FSessionsSync.Unlock();
}

// ---- Changes ----------------------------------------------------------------------------------

void TVDBAdvancedTableData::ApplyChanges(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2) {
  NoteChange();
  TVDBTableData::ApplyChanges(state1, stateType2, state2);
  FMUDState = state1;
  FMUDLoaded = true;
  FTransactionMUD = false;
}

void TVDBAdvancedTableData::LoadMostUpdatedData(int32_t /*sessionID*/) {
  FMUDState = FTableState.TableState;
  FMUDLoaded = true;
}

void TVDBAdvancedTableData::DeleteAllRecords(int32_t /*sessionID*/) { RaiseAbstractError(); }

TVDBPageManager* TVDBAdvancedTableData::JournalPageManager() const {
  return FDatabaseData != nullptr ? FDatabaseData->GetPageManager() : nullptr;
}

void TVDBAdvancedTableData::ReloadAfterPlayback() noexcept {
  NoteChange();
  try {
    TVDBLockGuard guard(FLockSync, true);
    FTableState = LoadTableState();
    FMUDLoaded = false;
  } catch (...) {
    // The state is read again at the next lock of a shared database.
  }
}

void TVDBAdvancedTableData::ApplyOperation(TVDBLastTableOperation operation) {
  // One commit in the file: a failure plays it back before the caller drops the changes.
  TVDBCommitJournalScope journal(JournalPageManager(), false);
  try {
    journal.AddCache(FCache.get());
    IncTableState(operation);
    SetTableFailureFlag(true, 0);
    SaveTableState();
    ApplyChanges(FTableState.TableState, dbstNone, 0);
    SetTableFailureFlag(false, 0);
    SaveTableState();
    journal.Commit();
  } catch (...) {
    if (journal.AbortAfterFailure()) ReloadAfterPlayback();
    throw;
  }
}

bool TVDBAdvancedTableData::BeginOperationSavepoint() {
  if (!KeepsPendingChangesInCache() || FCache->InSavepoint()) return false;
  FCache->BeginSavepoint();
  return true;
}

void TVDBAdvancedTableData::EndOperationSavepoint() noexcept {
  if (FCache) FCache->EndSavepoint();
}

void TVDBAdvancedTableData::RollbackOperationSavepoint(int32_t sessionID) {
  if (!FCache) return;
  NoteChange();
  // A cascaded table's operation has ended already: its turn and state reload are taken again.
  TVDBLockGuard turn(FSessionsSync, true);
  TVDBLockGuard guard(FLockSync, true);
  try {
    FCache->RollbackToSavepoint();
    LoadMostUpdatedData(sessionID);
  } catch (...) {
    // What cannot be put back goes whole: the transaction loses its changes here rather than keep
    // half an operation.
    CancelPendingChanges();
    LoadMostUpdatedData(sessionID);
    throw;
  }
  if (FIndexManager) FIndexManager->ClearIndexCache(-1);
}

void TVDBAdvancedTableData::ApplyOperationOutsideTransaction(int32_t sessionID, TVDBLastTableOperation operation) {
  TOperationUnit& unit = tOperationUnit;
  const bool inUnit = unit.Root != nullptr && unit.RootSessionID == sessionID;
  if (inUnit && FTransactionSessionID == sessionID) {
    // A joined table: the outermost operation applies it.
    for (TJoinedTable& joined : unit.Joined)
      if (joined.Table == this) joined.Operation = operation;
    return;
  }
  // A nested operation on the outermost operation's table leaves the changes to the outermost.
  if (inUnit && unit.Root == this && unit.Depth > 1) return;
  if (!inUnit || unit.Root != this || unit.Joined.empty()) {
    ApplyOperation(operation);
    return;
  }
  // The joined tables' changes and this operation's form one commit in the file: a failure plays
  // all of them back before the callers drop the changes.
  TVDBCommitJournalScope journal(JournalPageManager(), false);
  try {
    for (TJoinedTable& joined : unit.Joined) {
      journal.AddCache(joined.Table->GetCache());
      joined.Table->ApplyJoinedChanges(sessionID, joined.Operation);
    }
    ApplyOperation(operation);
    journal.Commit();
  } catch (...) {
    if (journal.AbortAfterFailure()) {
      for (TJoinedTable& joined : unit.Joined) joined.Table->ReloadAfterPlayback();
      ReloadAfterPlayback();
    }
    throw;
  }
  unit.Applied = true;
}

bool TVDBAdvancedTableData::JoinOuterOperation(int32_t sessionID, bool& holdsRW) {
  if (!KeepsPendingChangesInCache()) return false;
  TVDBLockGuard guard(FTransactionSync, true);
  if (FTransactionSessionID != -1) return false;
  TVDBLockGuard lockGuard(FLockSync, true);
  FTransactionSessionID = sessionID;
  // The operation's lock loaded the shared most-updated data, which is the session's until it
  // changes it.
  FTransactionMUD = true;
  // Without an exclusive open, the operation's lock took RW; its release is skipped now that the
  // session writes the table, and the leave releases it.
  holdsRW = !FExclusive;
  FOperationHolds.fetch_add(1, std::memory_order_relaxed);
  AddHold();
  return true;
}

void TVDBAdvancedTableData::ApplyJoinedChanges(int32_t sessionID, TVDBLastTableOperation operation) {
  // The joined operations have ended already: their turn is taken again.
  TVDBLockGuard turn(FSessionsSync, true);
  NoteChange();
  // Another session that opened the table meanwhile read the shared most-updated data: the
  // session's own is what the commit makes shared.
  if (!FTransactionMUD && FIsTableOpened) {
    LoadMostUpdatedData(sessionID);
    FTransactionMUD = true;
  }
  ApplyOperation(operation);
}

void TVDBAdvancedTableData::LeaveOuterOperation(int32_t sessionID, bool cancel, bool holdsRW) noexcept {
  NoteChange();
  try {
    TVDBLockGuard turn(FSessionsSync, true);
    if (cancel) CancelPendingChanges();
  } catch (...) {
    // Dropping the changes is all that can be done; what is left goes with the next cancel.
  }
  try {
    TVDBLockGuard turn(FSessionsSync, true);
    if (!FInMemory && !FIsTableOpened && FCache) FCache->ExportPagesToParent();
    TVDBLockGuard guard(FTransactionSync, true);
    TVDBLockGuard lockGuard(FLockSync, true);
    if (FTransactionSessionID == sessionID) FTransactionSessionID = -1;
    // The session's most-updated data went with its changes, or a failed commit was played back:
    // an open table reads the shared one again now (its cursors read records without a lock).
    if (FTransactionMUD || !FMUDLoaded) {
      FTransactionMUD = false;
      FMUDLoaded = false;
      if (FIsTableOpened) {
        LoadMostUpdatedData(sessionID);
        FMUDState = FTableState.TableState;
        FMUDLoaded = true;
      }
    }
  } catch (...) {
    // FMUDLoaded stays false: the next lock reads the most-updated data again.
  }
  if (holdsRW) {
    try {
      TryToUnlockTableRW(sessionID);
    } catch (...) {
      // Releasing never fails in a way the operation could act on.
    }
  }
  // The last use of a table that only the operation's own cursors opened: the object goes now.
  FOperationHolds.fetch_sub(1, std::memory_order_acq_rel);
  try {
    if (FDatabaseData != nullptr)
      FDatabaseData->ReleaseTableData(this);
    else
      RemoveHold();
  } catch (...) {
    // The object stays until its database object ends.
  }
}

void TVDBAdvancedTableData::CancelChangesOutsideTransaction(int32_t sessionID) {
  if (sessionID == FTransactionSessionID) return;
  NoteChange();
  CancelPendingChanges();
  LoadMostUpdatedData(sessionID);
}

bool TVDBAdvancedTableData::AddToSessionTransaction(TVDBBaseSession* session) {
  auto* holder = dynamic_cast<TVDBTransactionHolder*>(session);
  if (holder == nullptr)
    throw EVDBException(11909, u"Error - not a local session object, classname = %s",
                        {session ? ClassNameOf(*session) : String(u"nil")});
  TVDBTransaction* transaction = holder->GetTransaction();
  return transaction != nullptr && transaction->AddTableData(this);
}

void TVDBAdvancedTableData::Commit(int32_t sessionID) {
  NoteChange();
  if (sessionID == FTransactionSessionID) {
    // Joins the transaction's commit when it runs one.
    TVDBCommitJournalScope journal(JournalPageManager(), false);
    journal.AddCache(FCache.get());
    if (!FTransactionMUD && FIsTableOpened) LoadMostUpdatedData(sessionID);
    SetTableFailureFlag(true, 0);
    IncTableState(TVDBLastTableOperation::ltoCommit);
    SaveTableState();
    ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
    SetTableFailureFlag(false, 0);
    SaveTableState();
    FMUDState = FTableState.TableState;
    FMUDLoaded = true;
    FTransactionMUD = false;
    journal.Commit();
  }
  if (!FInMemory && !FIsTableOpened && FCache) FCache->ExportPagesToParent();
  {
    TVDBLockGuard guard(FTransactionSync, true);
    if (FLockManager) FLockManager->FinishTransaction(sessionID);
    if (FTransactionSessionID == sessionID) FTransactionSessionID = -1;
    if (FTransactionCount > 0) --FTransactionCount;
  }
  {
    TVDBLockGuard guard(FLockSync, true);
    if (FLockCount > 0) --FLockCount;
  }
}

void TVDBAdvancedTableData::Rollback(int32_t sessionID) {
  // Only the transaction writer has changes here; a session that merely read the table (or was
  // refused its IRW) must not drop the writer's pending changes.
  // The transaction ends here also when its changes cannot all be given back (a file that cannot be
  // written): the error passes on afterwards.
  std::exception_ptr failure;
  NoteChange();
  if (sessionID == FTransactionSessionID) {
    try {
      CancelPendingChanges();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!FInMemory && !FIsTableOpened && FCache) FCache->ExportPagesToParent();
  {
    TVDBLockGuard guard(FTransactionSync, true);
    if (FTransactionSessionID == sessionID) {
      TVDBLockGuard lockGuard(FLockSync, true);
      FTransactionSessionID = -1;
      if (FTransactionMUD && FIsTableOpened) {
        LoadMostUpdatedData(sessionID);
        FTransactionMUD = false;
      }
    }
    if (FLockManager) FLockManager->FinishTransaction(sessionID);
    if (FTransactionCount > 0) --FTransactionCount;
  }
  {
    TVDBLockGuard guard(FLockSync, true);
    if (FLockCount > 0) --FLockCount;
  }
  if (!FIsTableOpened) FreeIfNoSessionsConnected();
  if (failure) std::rethrow_exception(failure);
}

// ---- Record operations ------------------------------------------------------------------------

bool TVDBAdvancedTableData::IsRecordExists(TVDBCursor* cursor) {
  TOperationLock lock(*this, false, cursor->GetSession(), 11895);
  return TVDBTableData::IsRecordExists(cursor);
}

bool TVDBAdvancedTableData::FindRecord(TVDBCursor* cursor, TVDBExpression* searchExpression,
                                       TVDBScanSearchCondition* keyCondition, bool restart, bool goForward,
                                       TVDBRecordID* resultRecordID, TVDBRecordBitmap* recordBitmap,
                                       bool internalCall, bool stopAtFirstFoundRecord) {
  if (internalCall)
    return TVDBTableData::FindRecord(cursor, searchExpression, keyCondition, restart, goForward, resultRecordID,
                                     recordBitmap, internalCall, stopAtFirstFoundRecord);
  TOperationLock lock(*this, false, cursor->GetSession(), 11894);
  return TVDBTableData::FindRecord(cursor, searchExpression, keyCondition, restart, goForward, resultRecordID,
                                   recordBitmap, internalCall, stopAtFirstFoundRecord);
}

int64_t TVDBAdvancedTableData::GetRecordCount(TVDBCursor* cursor, bool internalCall) {
  if (internalCall) return TVDBTableData::GetRecordCount(cursor, true);
  TOperationLock lock(*this, false, cursor->GetSession(), 11902);
  return TVDBTableData::GetRecordCount(cursor, false);
}

TVDBGetRecordResult TVDBAdvancedTableData::GetRecordBuffer(TVDBCursor* cursor, TVDBGetRecordMode getRecordMode) {
  TVDBGetRecordResult result = grrOK;
  if (ServeReadAhead(cursor, getRecordMode, result)) return result;
  TOperationLock lock(*this, false, cursor->GetSession(), 11896);
  result = TVDBTableData::GetRecordBuffer(cursor, getRecordMode);
  if (result == grrOK && CanReadAhead(cursor, getRecordMode)) FillReadAhead(cursor);
  return result;
}

// ---- Reading ahead ----------------------------------------------------------------------------

namespace {
constexpr size_t kFirstReadAhead = 8;
constexpr size_t kMaxReadAhead = 256;
}  // namespace

bool TVDBAdvancedTableData::CanReadAhead(TVDBCursor* cursor, TVDBGetRecordMode mode) const {
  if (mode != grmNext || FInMemory || FBLOBFieldsPresent || !FRecordManager || !FCache) return false;
  if (cursor->GetIndexID() != -1 || cursor->IsViewRestricted() || cursor->GetCurrentRecordBuffer() == nullptr)
    return false;
  const TVDBPageManager* pageManager = FDatabaseData ? FDatabaseData->GetPageManager() : nullptr;
  return pageManager != nullptr && pageManager->GetExclusive();
}

bool TVDBAdvancedTableData::ServeReadAhead(TVDBCursor* cursor, TVDBGetRecordMode mode, TVDBGetRecordResult& result) {
  TVDBReadAhead& ahead = cursor->ReadAhead;
  if (!ahead.Pending()) return false;
  // Anything that moved the cursor, changed what it sees or changed the table ends the batch.
  const TVDBRecordID at = cursor->CurrentRecordID;
  if (mode != grmNext || ahead.Table != this || ahead.SessionID != cursor->GetSession()->GetSessionID() ||
      at.PageNo != ahead.After.PageNo || at.PageItemNo != ahead.After.PageItemNo || cursor->FirstPosition ||
      cursor->LastPosition || cursor->GetIndexID() != -1 || cursor->IsViewRestricted() ||
      cursor->GetCurrentRecordBuffer() == nullptr || ahead.ChangeCount != FChangeCount.load(std::memory_order_acquire) ||
      ahead.ResetVersion != FCache->GetResetVersion()) {
    ahead.Clear();
    ahead.Batch = 0;
    return false;
  }
  const TVDBReadAhead::Entry& entry = ahead.Entries[ahead.Next];
  if (entry.Result == grrOK)
    std::memcpy(cursor->GetCurrentRecordBuffer(), ahead.Records.data() + ahead.Next * ahead.RecordSize,
                ahead.RecordSize);
  ++ahead.Next;
  cursor->CurrentRecordID = entry.RecordID;
  cursor->FirstPosition = entry.FirstPosition;
  cursor->LastPosition = entry.LastPosition;
  ahead.After = entry.RecordID;
  if (entry.Result != grrOK) ahead.Clear();
  result = entry.Result;
  return true;
}

void TVDBAdvancedTableData::FillReadAhead(TVDBCursor* cursor) noexcept {
  TVDBReadAhead& ahead = cursor->ReadAhead;
  ahead.Clear();
  try {
    ahead.Table = this;
    ahead.SessionID = cursor->GetSession()->GetSessionID();
    ahead.ChangeCount = FChangeCount.load(std::memory_order_acquire);
    ahead.ResetVersion = FCache->GetResetVersion();
    ahead.After = cursor->CurrentRecordID;
    ahead.RecordSize = static_cast<size_t>(std::max(GetMemoryRecordSize(), 0));
    ahead.Batch = ahead.Batch == 0 ? kFirstReadAhead : std::min(ahead.Batch * 2, kMaxReadAhead);
    ahead.Records.resize((ahead.Batch + 1) * ahead.RecordSize);
    // Each record is read over the one before it, as the cursor's buffer would be: fields a record
    // leaves alone (NULL ones) keep the bytes a direct read would leave there.
    uint8_t* scratch = ahead.Records.data() + ahead.Batch * ahead.RecordSize;
    std::memcpy(scratch, cursor->GetCurrentRecordBuffer(), ahead.RecordSize);
    TVDBNavigationInfo info;
    info.SessionID = ahead.SessionID;
    info.IndexID = -1;
    info.RecordID = cursor->CurrentRecordID;
    info.RecordBuffer = scratch;
    for (size_t i = 0; i < ahead.Batch; ++i) {
      info.GetRecordMode = grmNext;
      info.FirstPosition = info.LastPosition = false;
      ReadStoredRecord(info);
      ahead.Entries.push_back({info.RecordID, info.FirstPosition, info.LastPosition, info.GetRecordResult});
      if (info.GetRecordResult != grrOK) break;
      std::memcpy(ahead.Records.data() + i * ahead.RecordSize, scratch, ahead.RecordSize);
    }
  } catch (...) {
    // The records read so far stand; one that cannot be read now is read again, and reported,
    // when the cursor gets to it.
  }
}

void TVDBAdvancedTableData::RunReadOperation(TVDBCursor* cursor, int32_t errorCode, const std::function<void()>& op) {
  TOperationLock lock(*this, false, cursor->GetSession(), errorCode);
  op();
}

void TVDBAdvancedTableData::SetRecNo(TVDBCursor* cursor, int64_t recNo) {
  TOperationLock lock(*this, false, cursor->GetSession(), 11903);
  TVDBTableData::SetRecNo(cursor, recNo);
}

int64_t TVDBAdvancedTableData::GetRecNo(TVDBCursor* cursor) {
  TOperationLock lock(*this, false, cursor->GetSession(), 11904);
  return TVDBTableData::GetRecNo(cursor);
}

int64_t TVDBAdvancedTableData::LastAutoincValue(int32_t fieldNo, TVDBBaseSession* session) {
  TOperationLock lock(*this, false, session, 11905);
  const TVDBFieldDef* field = FFieldManager->GetFieldDefs().GetDef(fieldNo);
  return FSequenceManager->GetLastVal(session, field->GetSequenceDefObjectId());
}

void TVDBAdvancedTableData::SetLastAutoincValue(int64_t value, int32_t fieldNo, TVDBCursor* cursor) {
  TVDBBaseSession* session = cursor->GetSession();
  const int32_t id = session->GetSessionID();
  TOperationLock lock(*this, true, session, 11906);
  const bool inTransaction = session->GetInTransaction();
  try {
    const TVDBFieldDef* field = FFieldManager->GetFieldDefs().GetDef(fieldNo);
    FSequenceManager->GetSequenceDef(field->GetSequenceDefObjectId())->LastValue = value;
    SaveMostUpdatedData(id);
    if (inTransaction)
      IncTableState(TVDBLastTableOperation::ltoSetAutoInc);
    else
      ApplyOperationOutsideTransaction(id, TVDBLastTableOperation::ltoSetAutoInc);
  } catch (...) {
    if (!inTransaction) CancelPendingChanges();
    LoadMostUpdatedData(id);
    throw;
  }
}

void TVDBAdvancedTableData::DeleteVisibleRecords(TVDBCursor* cursor) {
  TVDBBaseSession* session = cursor->GetSession();
  const int32_t id = session->GetSessionID();
  TOperationLock lock(*this, true, session, 11900);
  TOperationScope scope(*this, session);
  try {
    // A restricted cursor's bitmap is filled first, so that only its records are counted and go.
    std::unique_ptr<TVDBRecordBitmap> temporary;
    TVDBRecordBitmap* visible = VisibleRecordSet(cursor, temporary);
    const int64_t total = FRecordManager ? FRecordManager->GetRecordCount() : 0;
    const int64_t n = visible != nullptr ? visible->GetRecordCount() : total;
    if (n > 0) {
      if (n > total)
        throw EVDBException(11311, u"Invalid record count = %d. Limit is %d", {n, total});
      if (n < total || FConstraintManager->GetConstraintDefs().GetForeignKeysActionsDeleteExists()) {
        DeleteRecordsOf(cursor, visible);
      } else {
        if (FInMemory)
          DeleteAllRecords(id);
        else
          FRecordManager->Empty(id);
        EmptyAllIndexes(id);
        if (TVDBRecordBitmap* bitmap = cursor->GetRecordBitmap()) bitmap->SetActive(false);
      }
    }
    SaveMostUpdatedData(id);
    if (!session->GetInTransaction()) ApplyOperationOutsideTransaction(id, TVDBLastTableOperation::ltoDelete);
    cursor->InternalFirst();
  } catch (...) {
    CancelChangesOutsideTransaction(id);
    throw;
  }
}

void TVDBAdvancedTableData::UpdateVisibleRecords(TVDBCursor* cursor, TVDBWideStringList& fieldNames,
                                                 const std::vector<TVDBVariant*>& values, bool skipFKCheck) {
  TVDBBaseSession* session = cursor->GetSession();
  const int32_t id = session->GetSessionID();
  TOperationLock lock(*this, true, session, 11901);
  TOperationScope scope(*this, session);
  try {
    TVDBTableData::UpdateVisibleRecords(cursor, fieldNames, values, skipFKCheck);
    SaveMostUpdatedData(id);
    if (!session->GetInTransaction()) ApplyOperationOutsideTransaction(id, TVDBLastTableOperation::ltoUpdate);
  } catch (...) {
    CancelChangesOutsideTransaction(id);
    throw;
  }
}

bool TVDBAdvancedTableData::InsertRecord(TVDBCursor*& cursor) {
  if (!FRecordManager) throw EVDBException(10531, u"Nil pointer occured");
  auto* buffer = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  if (buffer == nullptr) throw EVDBException(10532, u"Nil pointer occured");
  TVDBBaseSession* session = cursor->GetSession();
  const int32_t id = session->GetSessionID();
  TOperationLock lock(*this, true, session, 11897);
  TOperationScope scope(*this, session);
  const TVDBRecordID savedID = cursor->CurrentRecordID;
  TSavedCursorPosition savedPosition(cursor);
  bool ok = false;
  // A memory record takes over the buffer's BLOB values once it is added; a refused insert leaves
  // them the buffer's, for Cancel to release.
  std::vector<int32_t> handedOver;
  bool added = false;
  try {
    if (!cursor->GetDirectSetAutoInc()) FFieldManager->ApplyAutoIncValuesToRecordBuffer(session, buffer);
    CheckConstraints(cursor, id, buffer, static_cast<const uint8_t*>(cursor->GetEditRecordBuffer()), true,
                     cursor->CurrentRecordID, false);
    CheckViewRecord(cursor, true);
    TVDBRecordID recordID = cursor->CurrentRecordID;
    if (FInMemory) handedOver = HandOverBLOBValues(cursor);
    ok = FRecordManager->AddRecord(buffer, recordID, id);
    added = ok;
    if (!ok) TakeBackBLOBValues(cursor, handedOver);
    if (ok) {
      cursor->CurrentRecordID = recordID;
      if (FIndexManager && FIndexManager->GetIndexDefs().GetCount() > 0) FIndexManager->InsertRecord(cursor);
      SaveMostUpdatedData(id);
      if (!session->GetInTransaction()) ApplyOperationOutsideTransaction(id, TVDBLastTableOperation::ltoInsert);
      cursor->FirstPosition = false;
      cursor->LastPosition = false;
      TVDBRecordBitmap* bitmap = cursor->GetRecordBitmap();
      if (cursor->IsViewRestricted() || (bitmap != nullptr && bitmap->GetActive()))
        PlaceCursorAfterChange(cursor, [&] { PositionCursorAfterInsert(cursor, savedPosition.Block()); });
    } else {
      CancelChangesOutsideTransaction(id);
    }
  } catch (...) {
    cursor->CurrentRecordID = savedID;
    if (!added) TakeBackBLOBValues(cursor, handedOver);
    CancelChangesOutsideTransaction(id);
    throw;
  }
  return ok;
}

namespace {

void CheckCursorOnRecord(TVDBCursor* cursor, const String& table, bool inMemory, int32_t bofCode, int32_t eofCode) {
  const int32_t id = cursor->GetSession()->GetSessionID();
  if (cursor->FirstPosition)
    throw EVDBException(bofCode, u"Error in table '%s', inMemory = %s - cursor is on BOF position. SessionID = %d",
                        {table, BoolText(inMemory), id});
  if (cursor->LastPosition)
    throw EVDBException(eofCode, u"Error in table '%s', inMemory = %s - cursor is on EOF position. SessionID = %d",
                        {table, BoolText(inMemory), id});
}

[[noreturn]] void RaiseRecordMissing(int32_t code, const String& table, bool inMemory, const TVDBRecordID& r,
                                     int32_t id) {
  throw EVDBException(code,
                      u"Error in table '%s', inMemory = %s - record does not exist. ID = (%d, %d), SessionID = %d",
                      {table, BoolText(inMemory), r.PageNo, static_cast<int32_t>(r.PageItemNo), id});
}

[[noreturn]] void RaiseRecordLocked(int32_t code, const String& table, bool inMemory, const TVDBRecordID& r,
                                    int32_t id) {
  throw EVDBException(code,
                      u"Error editing record - cannot lock record in '%s' mode. TableName = '%s', InMemory = %s, "
                      u"SessionID = %d, PageNo = %d, PageItemNo = %d",
                      {u"U", table, BoolText(inMemory), id, r.PageNo, static_cast<int32_t>(r.PageItemNo)});
}

// Runs one change; a change that fails or raises is dropped (outside a transaction).
template <class Fn>
bool RunChange(TVDBAdvancedTableData& table, int32_t sessionID, Fn&& change) {
  bool ok = false;
  try {
    ok = change();
  } catch (...) {
    table.CancelChangesOutsideTransaction(sessionID);
    throw;
  }
  if (!ok) table.CancelChangesOutsideTransaction(sessionID);
  return ok;
}

}  // namespace

void TVDBAdvancedTableData::EditRecord(TVDBCursor* cursor) {
  CheckCursorOnRecord(cursor, FTableName, FInMemory, 11919, 11920);
  TVDBBaseSession* session = cursor->GetSession();
  const int32_t id = session->GetSessionID();
  if (!FExclusive && !session->GetInTransaction()) {
    if (!TryToLockTableIRW(id, false))
      throw EVDBException(10552, u"Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d",
                          {u"IRW", FTableName, id});
    TryToUnlockTableIRW(id);
  }
  if (!TryToLockRecordU(id, cursor->CurrentRecordID))
    RaiseRecordLocked(10583, FTableName, FInMemory, cursor->CurrentRecordID, id);
}

void TVDBAdvancedTableData::CancelRecord(TVDBCursor* cursor, bool toInsert) {
  TVDBTableData::CancelRecord(cursor, toInsert);
  if (!toInsert && FLockManager) TryToUnlockRecordU(cursor->GetSession()->GetSessionID(), &cursor->CurrentRecordID);
}

bool TVDBAdvancedTableData::UpdateRecord(TVDBCursor* cursor) {
  CheckCursorOnRecord(cursor, FTableName, FInMemory, 11917, 11918);
  TVDBBaseSession* session = cursor->GetSession();
  const int32_t id = session->GetSessionID();
  TOperationLock lock(*this, true, session, 11899);
  TVDBRecordID recordID = cursor->CurrentRecordID;
  if (!FRecordManager || !FRecordManager->IsRecordExists(recordID, id))
    RaiseRecordMissing(11916, FTableName, FInMemory, recordID, id);
  TOperationScope scope(*this, session);
  auto* buffer = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  return RunChange(*this, id, [&] {
    CheckConstraints(cursor, id, buffer, static_cast<const uint8_t*>(cursor->GetEditRecordBuffer()), false, recordID,
                     false);
    CheckViewRecord(cursor, false);
    CheckForeignKeyActions(cursor, true);
    if (FIndexManager && FIndexManager->GetIndexDefs().GetCount() > 0) FIndexManager->UpdateRecord(cursor);
    if (!FRecordManager->UpdateRecord(buffer, recordID, id)) return false;
    ExecuteForeignKeyActions(cursor, true);
    if (FInMemory) SetBLOBValuesModified(false, cursor);
    SaveMostUpdatedData(id);
    if (!session->GetInTransaction()) ApplyOperationOutsideTransaction(id, TVDBLastTableOperation::ltoUpdate);
    PlaceCursorAfterChange(cursor, [&] { PositionCursorAfterUpdate(cursor); });
    TryToUnlockRecordU(id, &recordID);
    return true;
  });
}

bool TVDBAdvancedTableData::DeleteRecord(TVDBCursor* cursor) {
  CheckCursorOnRecord(cursor, FTableName, FInMemory, 11921, 11922);
  if (!FRecordManager) throw EVDBException(10560, u"Nil pointer occured");
  TVDBBaseSession* session = cursor->GetSession();
  const int32_t id = session->GetSessionID();
  TVDBRecordID recordID = cursor->CurrentRecordID;
  if (!TryToLockRecordU(id, recordID)) RaiseRecordLocked(10562, FTableName, FInMemory, recordID, id);
  struct TUnlockU {
    TVDBAdvancedTableData& table;
    int32_t id;
    TVDBRecordID record;
    ~TUnlockU() {
      try {
        table.TryToUnlockRecordU(id, &record);
      } catch (...) {
      }
    }
  } unlockU{*this, id, recordID};
  TOperationLock lock(*this, true, session, 11898);
  if (!FRecordManager->IsRecordExists(recordID, id)) RaiseRecordMissing(11923, FTableName, FInMemory, recordID, id);
  TOperationScope scope(*this, session);
  return RunChange(*this, id, [&] {
    // A refusal by a foreign key comes before any record, index entry or BLOB value changes.
    CheckForeignKeyActions(cursor, false);
    ClearBLOBFieldsInRecordBuffer(static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer()));
    // The record the cursor moves to: the next one it sees, or the prior one when this was the last.
    TVDBRecordID neighbourID{0, 0};
    const bool neighbour = FindNeighbourRecord(cursor, neighbourID);
    if (FIndexManager && FIndexManager->GetIndexDefs().GetCount() > 0) FIndexManager->DeleteRecord(cursor);
    if (!FRecordManager->DeleteRecord(recordID, id)) return false;
    ExecuteForeignKeyActions(cursor, false);
    SaveMostUpdatedData(id);
    if (!session->GetInTransaction()) ApplyOperationOutsideTransaction(id, TVDBLastTableOperation::ltoDelete);
    TVDBRecordBitmap* bitmap = cursor->GetRecordBitmap();
    if (bitmap != nullptr && bitmap->GetActive() && bitmap->GetRecNoByRecordID(recordID) > 0) bitmap->HideRecord(recordID);
    cursor->FirstPosition = !neighbour;
    cursor->LastPosition = false;
    if (neighbour) cursor->CurrentRecordID = neighbourID;
    return true;
  });
}

}  // namespace vdb
