// TVDBAdvancedTableData: the table object that several sessions share. It takes table locks around
// every operation and a record lock while a record is edited (through its TVDBTableLockManager),
// inserts, updates and deletes records with constraint checks and index upkeep, and keeps each
// session's changes its own: outside a transaction an operation applies its changes at its end (or
// drops them when it fails); inside one nothing is applied until Commit, and only one session's
// transaction (TransactionSessionID) writes the table at a time.
//
// Inside a transaction, a record operation of the writer that raises leaves the session's pending
// changes as they were before it: it runs under a savepoint of the table cache, and so do the
// operations it runs on other tables (cascades); the outermost one keeps or rolls back them all.
//
// Outside a transaction, a record operation and the operations it runs on other tables of the
// session (referential actions) are one change: each other table joins the outermost operation on
// its first change and keeps its changes pending, as a transaction writer does (it becomes the
// table's writer, TransactionSessionID, and keeps the RW lock that change took), until the
// outermost operation applies them all with its own in one journaled commit, or drops them all
// when it raises. An operation that reaches no other table applies its changes alone, as before.
//
// Locks: FSessionsSync makes the threads of different sessions take turns between LockTable and
// UnlockTable (re-entrant per thread); FLockSync (innermost) guards the lock count and the state
// reload; FTransactionSync the transaction fields. Every operation releases what it took, also
// when it raises. A refused table lock raises the operation's code with "Error - cannot lock
// table in '<mode>' mode, ...".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

class TVDBTableLockManager;
class TVDBTransaction;

// A session that runs transactions: its current transaction, nil outside one (the local session).
class TVDBTransactionHolder {
 public:
  virtual ~TVDBTransactionHolder() = default;
  virtual TVDBTransaction* GetTransaction() = 0;
};

class TVDBAdvancedTableData : public TVDBTableData {
 public:
  // stampModificationDate: as TVDBTableData's.
  explicit TVDBAdvancedTableData(TVDBDatabaseData* databaseData, bool stampModificationDate = true);
  ~TVDBAdvancedTableData() override;

  // ---- Virtual operations ----
  void LockTable(bool writeMode, TVDBBaseSession* session, int32_t errorCode, bool doNotLockThread) override;
  void UnlockTable(bool writeMode, TVDBBaseSession* session, bool doNotLockThread) override;
  bool IsRecordExists(TVDBCursor* cursor) override;
  // The base search under the table read lock (11894 when refused); an internal call takes none.
  bool FindRecord(TVDBCursor* cursor, TVDBExpression* searchExpression, TVDBScanSearchCondition* keyCondition,
                  bool restart, bool goForward, TVDBRecordID* resultRecordID, TVDBRecordBitmap* recordBitmap,
                  bool internalCall, bool stopAtFirstFoundRecord) override;
  bool InsertRecord(TVDBCursor*& cursor) override;
  bool DeleteRecord(TVDBCursor* cursor) override;
  bool UpdateRecord(TVDBCursor* cursor) override;
  void EditRecord(TVDBCursor* cursor) override;
  void CancelRecord(TVDBCursor* cursor, bool toInsert) override;
  // Reads under the table's read lock (11896, 11902 unless internal, 11903, 11904).
  int64_t GetRecordCount(TVDBCursor* cursor, bool internalCall) override;
  TVDBGetRecordResult GetRecordBuffer(TVDBCursor* cursor, TVDBGetRecordMode getRecordMode) override;
  void RunReadOperation(TVDBCursor* cursor, int32_t errorCode, const std::function<void()>& op) override;
  void SetRecNo(TVDBCursor* cursor, int64_t recNo) override;
  int64_t GetRecNo(TVDBCursor* cursor) override;
  // Under the write lock (11900, 11901); the cursor's visible records only (a restricted cursor's
  // bitmap is filled first). Deleting every record of a table without delete actions empties it at
  // once (11311 when more records are visible than stored); the cursor ends before the first record.
  // A failure drops the changes outside a transaction.
  void DeleteVisibleRecords(TVDBCursor* cursor) override;
  void UpdateVisibleRecords(TVDBCursor* cursor, TVDBWideStringList& fieldNames, const std::vector<TVDBVariant*>& values,
                            bool skipFKCheck) override;
  // The session's last value of the field's sequence, under the read lock (11905 when refused).
  int64_t LastAutoincValue(int32_t fieldNo, TVDBBaseSession* session) override;
  // Sets the field's sequence's last value under the write lock (11906), applied at once outside a
  // transaction (ltoSetAutoInc); a failure drops the change and reloads the most-updated data.
  void SetLastAutoincValue(int64_t value, int32_t fieldNo, TVDBCursor* cursor) override;
  void ApplyChanges(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2) override;
  // Base: notes that the most-updated data is loaded at the current state.
  virtual void LoadMostUpdatedData(int32_t sessionID);
  virtual void SaveMostUpdatedData(int32_t /*sessionID*/) {}
  virtual void DeleteAllRecords(int32_t sessionID);  // abstract
  // Releases every table and record lock the session holds on this table.
  virtual void RemoveAllLocks(int32_t sessionID);

  // ---- Locks of the lock manager ----
  bool TryToLockTableS(int32_t sessionID, bool inTransaction);
  bool TryToLockTableIRW(int32_t sessionID, bool inTransaction);
  bool TryToLockTableRW(int32_t sessionID);
  bool TryToLockTableX(int32_t sessionID);
  bool TryToLockTableIS(int32_t sessionID);
  bool TryToLockRecordU(int32_t sessionID, const TVDBRecordID& recordID);
  void TryToUnlockTableS(int32_t sessionID);
  void TryToUnlockTableIRW(int32_t sessionID);
  void TryToUnlockTableRW(int32_t sessionID);
  void TryToUnlockTableX(int32_t sessionID);
  void TryToUnlockTableIS(int32_t sessionID);
  void TryToUnlockRecordU(int32_t sessionID, const TVDBRecordID* recordID = nullptr);
  void RemoveAllSessionLocks(int32_t sessionID);

  // ---- Transactions ----
  bool TryToLockRWForCommit(int32_t sessionID);
  // Finishes the session's part of the transaction on this table. The table object stays alive
  // even when nothing else uses it any more: the transaction may still reload it when its commit
  // is played back, and lets go of its hold once the whole commit has ended.
  void Commit(int32_t sessionID);
  // Frees the object afterwards when nobody holds it and no cursor has it open.
  void Rollback(int32_t sessionID);
  // Adds this table to the session's transaction; true when it was not in it yet. A session that
  // runs no transactions: 11909.
  bool AddToSessionTransaction(TVDBBaseSession* session);
  void CancelChangesOutsideTransaction(int32_t sessionID);
  // After a failed commit was played back in the file: the stored table state is read again and
  // the most-updated data is reloaded at the next lock.
  void ReloadAfterPlayback() noexcept;
  // Opens a savepoint of the session's pending changes for one operation of the transaction writer;
  // false when one is open already or the storage keeps no pending changes in a page cache.
  bool BeginOperationSavepoint();
  void EndOperationSavepoint() noexcept;
  // Puts the session's pending changes back as they were at BeginOperationSavepoint and reloads
  // the state kept beside the pages.
  void RollbackOperationSavepoint(int32_t sessionID);

  // ---- Tables joined to an operation outside a transaction ----
  // Whether the table keeps pending changes in its page cache, so that they can wait for the
  // outermost operation.
  bool CanKeepChangesPending() const { return KeepsPendingChangesInCache(); }
  // Makes the session the table's writer until LeaveOuterOperation, its changes kept pending; called
  // inside the session's first write operation on the table, after its table lock. holdsRW tells
  // whether that lock took the table's RW lock (which stays held). False when the table keeps no
  // pending changes in a cache or has a writer already.
  bool JoinOuterOperation(int32_t sessionID, bool& holdsRW);
  // Applies the joined table's pending changes as one operation; the caller runs the journaled
  // commit around it.
  void ApplyJoinedChanges(int32_t sessionID, TVDBLastTableOperation operation);
  // Ends the joined state: drops the pending changes when cancel, hands a closed table's pages to
  // the database cache, gives the most-updated data back to the other sessions and releases the RW
  // lock when holdsRW. Never raises. The join holds the table object (the cursor of the operation
  // that changed it may close first): a table nobody has open is freed here, as its last cursor
  // would have freed it, and the caller must not use the object after the call.
  void LeaveOuterOperation(int32_t sessionID, bool cancel, bool holdsRW) noexcept;

  // ---- Properties ----
  // The session whose transaction writes the table; -1 for none.
  int32_t GetTransactionSessionID() const { return FTransactionSessionID; }
  uint32_t GetMaxWaitLockTime() const;
  TVDBTableLockManager* GetLockManager() const { return FLockManager.get(); }
  // The storage engine makes the lock manager; the table owns it.
  void SetLockManager(std::unique_ptr<TVDBTableLockManager> manager);
  bool GetIsTableOpened() const { return FIsTableOpened; }
  void SetIsTableOpened(bool value) { FIsTableOpened = value; }
  uint32_t GetLockCount() const { return FLockCount; }
  uint32_t GetTransactionCount() const { return FTransactionCount; }

 protected:
  // Drops the pending changes of the modifying session: the table cache's by default; a storage
  // without a page cache keeps its own.
  virtual void CancelPendingChanges() { CancelChanges(); }
  // Whether the pending changes live in the table cache, so that a savepoint can put them back.
  virtual bool KeepsPendingChangesInCache() const { return !FInMemory && FCache != nullptr; }
  // The change of one operation outside a transaction becomes the shared version.
  void ApplyOperation(TVDBLastTableOperation operation);
  // At the end of a write operation outside a transaction: a table joined to an outer operation
  // keeps its changes pending, and so does the outermost operation's table while a nested
  // operation on it runs; the outermost operation applies its changes with those of the joined
  // tables in one journaled commit; any other applies them alone (ApplyOperation).
  void ApplyOperationOutsideTransaction(int32_t sessionID, TVDBLastTableOperation operation);
  // The lock manager or 11944.
  TVDBTableLockManager& LockManager() const;
  // The table read lock of one operation (errorCode when refused). Inside a read lock the same
  // session took through LockTable on this thread outside a transaction (a scan reading its
  // records; also a cursor's LockTable, which leaves the sessions' turn), it takes no second
  // lock-manager lock: the enclosing lock holds the table meanwhile.
  // Returns whether it was such a nested lock; UnlockOperationRead takes it back.
  bool LockOperationRead(TVDBBaseSession* session, int32_t errorCode);
  void UnlockOperationRead(TVDBBaseSession* session, bool nested);
  // The database's page store, whose commits the journal makes atomic (nullptr for none).
  TVDBPageManager* JournalPageManager() const;

  TVDBReadWriteThreadSyncBySingleCriticalSection FLockSync;
  uint32_t FLockCount = 0;
  TVDBReadWriteThreadSyncBySingleCriticalSection FSessionsSync;
  // The read lock a thread holds through LockTable outside a transaction, which the nested read
  // locks of the same session on that thread lean on (LockOperationRead): its thread's tag (nullptr
  // for none) and session. Set under FSessionsSync when the tag is nullptr, cleared by the thread
  // whose tag it holds; other threads read the tag only to see that it is not theirs.
  std::atomic<const void*> FNestedReadThread{nullptr};
  int32_t FNestedReadSession = -1;
  bool FMUDLoaded = false;
  uint32_t FMUDState = 0;
  bool FTransactionMUD = false;
  // Atomic: the database object asks it without the table's locks (FreeWhenUnheld).
  std::atomic<bool> FIsTableOpened{false};
  TVDBReadWriteThreadSyncBySingleCriticalSection FTransactionSync;
  std::atomic<uint32_t> FTransactionCount{0};
  int32_t FTransactionSessionID = -1;
  // Outer operations the table is joined to (JoinOuterOperation until LeaveOuterOperation): while
  // one holds the object, closing its last cursor does not free it.
  std::atomic<uint32_t> FOperationHolds{0};
  std::unique_ptr<TVDBTableLockManager> FLockManager;

 private:
  class TOperationLock;
  // Grows with every change a reader could see: write locks taken and released, commits,
  // roll-backs, changes applied or dropped, the stored state read again.
  std::atomic<uint64_t> FChangeCount{0};
  void NoteChange() { FChangeCount.fetch_add(1, std::memory_order_acq_rel); }
  // A forward scan of a disk table in a database no other process can open (the file is opened
  // exclusively) reads a batch of records under one table lock; the next reads take them from the
  // cursor while the table has not changed, without a lock of their own. Each record served is
  // the one a locked read would give then.
  bool CanReadAhead(TVDBCursor* cursor, TVDBGetRecordMode mode) const;
  bool ServeReadAhead(TVDBCursor* cursor, TVDBGetRecordMode mode, TVDBGetRecordResult& result);
  // Under the read lock, after the cursor's own read: the records that follow it.
  void FillReadAhead(TVDBCursor* cursor) noexcept;
  // Under FSessionsSync: the state reload of a table lock, and counted more locks (2 for one that
  // also joined the session's transaction, 0 for a nested read that the enclosing lock counts).
  void EnterLockedState(int32_t sessionID, uint32_t counted);
};

}  // namespace vdb
