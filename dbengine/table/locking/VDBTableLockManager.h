// TVDBTableLockManager: the table and record locks that the sessions of one process hold on one
// table object.
//
// For each session it counts the IS, S, IRW, RW and X locks (a session that takes a lock it already
// holds, e.g. a cascade re-entering the table, keeps it until its last release) and the U locks per
// record, and grants a request by the
// compatibility rules (IS against X, S against RW, one IRW, RW only beside no other session's S,
// X only when no other session has the table open, U once per record). A refused request polls until
// the maximum wait time (the database's lock time-out) has passed; among waiters the one that has
// waited longest goes first unless the lock predicates let the younger one pass. Locks a session
// takes inside its transaction are remembered and released by FinishTransaction.
//
// With FileServer, three hooks mirror each grant, release and abandoned wait in the table lock file
// so that other processes see them; a missing hook switches the mirroring off for good.
//
// A session may hold U locks on several records at once; its info's LockedRecordID names the last
// one asked for. Thread-safe: any thread may call any operation; waiting happens outside the locks.
// LockTable never raises; a refusal after the maximum wait returns false.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/core/VDBRecords.h"

namespace vdb {

class TVDBAdvancedTableData;

// The table-wide summary of the granted locks.
struct TVDBTableLockInfo {
  int32_t LockXSessionID = -1;
  int32_t LockIRWSessionID = -1;
  int32_t LockRWSessionID = -1;
  uint32_t NumLockIS = 0;
  uint32_t NumLockS = 0;
  uint32_t NumLockU = 0;
};

class TVDBTableLockManager {
 public:
  using TLockHook = std::function<bool(TVDBSessionLockInfo*)>;
  using TClearWaitHook = std::function<void(TVDBSessionLockInfo*)>;

  // The lock copy of one session, for inspection: its info and the records it holds U on.
  struct TSessionSnapshot {
    TVDBSessionLockInfo Info;
    std::vector<TVDBRecordID> URecords;
  };

  // tableData nil raises 11944. The maximum wait is the database's lock time-out.
  TVDBTableLockManager(TVDBAdvancedTableData* tableData, bool fileServer);
  // Releases every session still present, once each, reporting to the file server.
  ~TVDBTableLockManager();
  TVDBTableLockManager(const TVDBTableLockManager&) = delete;
  TVDBTableLockManager& operator=(const TVDBTableLockManager&) = delete;

  // Waits up to the maximum wait time; true when granted. recordID names the record of a U request.
  bool LockTable(int32_t sessionID, TVDBLockType lockType, const TVDBRecordID* recordID, bool inTransaction);
  // Releases one lock of the type. For U, recordID names the record; nil releases the last U taken.
  void UnlockTable(int32_t sessionID, TVDBLockType lockType, const TVDBRecordID* recordID = nullptr);
  void UnlockSessionAll(int32_t sessionID);
  // One RW attempt for the commit of a transaction that holds IRW here; without such a transaction
  // the answer is whether the table is open exclusively.
  bool TryToLockRWForCommit(int32_t sessionID);
  // Releases the locks the session's transaction kept (RW, IRW, S, IS) and forgets the transaction.
  void FinishTransaction(int32_t sessionID);

  void SetLockTableInFileServer(TLockHook hook);
  void SetUnlockTableInFileServer(TLockHook hook);
  void SetClearWaitLevelInFileServer(TClearWaitHook hook);
  bool GetFileServer() const;
  uint32_t GetMaxWaitLockTime() const { return FMaxWaitLockTime; }
  // Replaces the maximum wait (tests and owners that know better than the database's setting).
  void SetMaxWaitLockTime(uint32_t value) { FMaxWaitLockTime = value; }

  TVDBTableLockInfo GetTableLockInfo() const;
  // A copy of every session's locks; with table, the summary taken at the same moment.
  std::vector<TSessionSnapshot> GetSessionLocks(TVDBTableLockInfo* table = nullptr) const;
  // Whether the session's transaction holds an entry here, and its four flags (IS, S, IRW, RW).
  bool GetTransactionFlags(int32_t sessionID, bool flags[4]) const;

 private:
  struct TSessionEntry {
    TVDBSessionLockInfo Info;
    std::vector<TVDBRecordID> URecords;  // records this session holds U on, in grant order
    uint32_t NumLocksRW = 0;  // grants of RW not yet released; Info.LockRW while above zero
    uint32_t NumLocksX = 0;   // grants of X not yet released; Info.LockX while above zero
  };
  struct TTransactionEntry {
    int32_t SessionID = 0;
    bool Flags[4] = {false, false, false, false};  // IS, S, IRW, RW
  };

  TSessionEntry* FindSession(int32_t sessionID) const;
  TTransactionEntry* FindTransaction(int32_t sessionID) const;
  bool HasTransactionFlag(int32_t sessionID, TVDBLockType lockType) const;
  void SetTransactionFlag(int32_t sessionID, TVDBLockType lockType, bool create);

  // One attempt; leaves the session waiting when refused. Returns the session's wait start in
  // waitTime. Under FThreadSync.
  bool TryLock(int32_t sessionID, TVDBLockType lockType, const TVDBRecordID* recordID, uint32_t& waitTime);
  // One attempt that leaves no wait behind when refused.
  bool TryLockOnce(int32_t sessionID, TVDBLockType lockType, const TVDBRecordID* recordID);
  // Ends the session's wait; frees its info when it holds nothing. True when the info was freed.
  bool AbandonWait(TSessionEntry* entry, bool reportToFileServer);
  bool IsLockAlreadyHeld(const TSessionEntry& entry) const;
  bool IsLockCompatible(const TSessionEntry& entry) const;
  bool HasPriorityWaiter(const TSessionEntry& entry) const;
  void AddLock(TSessionEntry& entry);
  void RemoveLock(TSessionEntry& entry, bool all, const TVDBRecordID* recordID);
  // Under FThreadSync (every caller holds it).
  void ReleaseSessionLock(TSessionEntry* entry, bool all, TVDBLockType lockType, const TVDBRecordID* recordID);
  void ReleaseLockOfType(TSessionEntry& entry, TVDBLockType lockType, bool all, const TVDBRecordID* recordID);
  void ReportRelease(TSessionEntry& entry);
  void RemoveWaiting(TSessionEntry* entry);
  void FreeIfUnused(TSessionEntry* entry);
  uint32_t GetRetryDelay(uint32_t waitTime) const;

  mutable TVDBReadWriteThreadSyncBySingleCriticalSection FThreadSync;
  mutable TVDBReadWriteThreadSyncBySingleCriticalSection FThreadSyncTransactions;
  bool FFileServer;
  uint32_t FMaxWaitLockTime = 0;
  uint32_t FNormalDelay = 0;
  uint32_t FMinDelay = 0;
  TVDBAdvancedTableData* LTableData;
  TLockHook FLockTableInFileServer;
  TLockHook FUnlockTableInFileServer;
  TClearWaitHook FClearWaitLevelInFileServer;
  TVDBTableLockInfo FTableLockInfo;
  std::vector<std::unique_ptr<TSessionEntry>> FSessionLocks;
  std::vector<TSessionEntry*> FWaitingSessionLocks;
  std::vector<std::unique_ptr<TTransactionEntry>> FTransactionLocks;
};

}  // namespace vdb
