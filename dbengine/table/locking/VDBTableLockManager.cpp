/*
 * Grants and releases the locks that sessions take on one table and its records, in memory and,
 * with a lock file, mirrored through hooks. A request is written into its session's entry as
 * WaitLockType, judged against the table summary, the other entries and the queue of waiters, and
 * counted in both entry and summary once granted; LockTable repeats this with pauses until the
 * time runs out. A second list notes which table locks belong to a session's transaction, and
 * FinishTransaction gives those back. Code that needs both mutexes takes FThreadSync before
 * FThreadSyncTransactions.
 */
#include "dbengine/table/locking/VDBTableLockManager.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/locking/VDBLockPredicates.h"
#include "dbengine/table/session/VDBDatabaseData.h"

namespace vdb {

namespace {

bool SameRecord(const TVDBRecordID& a, const TVDBRecordID& b) {
  return a.PageNo == b.PageNo && a.PageItemNo == b.PageItemNo;
}

// Index of a table lock type among a transaction entry's four flags; -1 for U and X.
int TransactionFlagIndex(TVDBLockType lockType) {
  // ReleaseSessionLock and TryToLockRWForCommit read the flags by these plain numbers (0 for IS, 1
  // for S, 2 for IRW), so a change of the order here must be made there too.
  switch (lockType) {
    case ltIS: return 0;
    case ltS: return 1;
    case ltIRW: return 2;
    case ltRW: return 3;
    default: return -1;
  }
}

// The counts of RW and X locks need no test here, because LockRW and LockX stay set until their
// counts reach zero.
bool HoldsAnything(const TVDBSessionLockInfo& info) {
  return info.NumLocksIS > 0 || info.NumLocksS > 0 || info.NumLocksIRW > 0 || info.LockX || info.LockRW ||
         info.LockU;
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

TVDBTableLockManager::TVDBTableLockManager(TVDBAdvancedTableData* tableData, bool fileServer)
    : FFileServer(fileServer), LTableData(tableData) {
  if (tableData == nullptr) throw EVDBException(11944, u"Nil pointer occured");
  const TVDBLockParams params =
      tableData->GetDatabaseData() ? tableData->GetDatabaseData()->GetLockParams() : TVDBLockParams{};
  FMaxWaitLockTime = static_cast<uint32_t>(GetLockTimeout(params));
  // A negative delay counts as 0. With a lock file 0 is raised to 1, so a configured -5 ends as a
  // pause of 1 ms there.
  FNormalDelay = static_cast<uint32_t>(std::max(params.Delay, 0));
  if (fileServer) {
    if (FNormalDelay == 0) FNormalDelay = 1;
    FMinDelay = 1;
  }
}

TVDBTableLockManager::~TVDBTableLockManager() {
  try {
    TVDBLockGuard guard(FThreadSync, true);
    while (!FSessionLocks.empty()) {
      TSessionEntry* entry = FSessionLocks.front().get();
      // Releasing all skips the transaction rules, so no lock is kept back for a transaction. The
      // call may free the entry, which is why the pointer is only compared with the list
      // afterwards and not followed until it is found there.
      ReleaseSessionLock(entry, true, ltIS, nullptr);
      // An entry that still waits (another thread's request) goes too: the manager ends here.
      auto it = std::find_if(FSessionLocks.begin(), FSessionLocks.end(),
                             [entry](const auto& p) { return p.get() == entry; });
      if (it != FSessionLocks.end()) {
        RemoveWaiting(entry);
        FSessionLocks.erase(it);
      }
    }
  } catch (...) {
    // A destructor never raises; a failing file-server hook loses only its own mirror.
  }
}

// The three hooks are called while FThreadSync is held, so a slow hook holds up every other
// request on this table, and setting one waits until a running call has ended.
void TVDBTableLockManager::SetLockTableInFileServer(TLockHook hook) {
  TVDBLockGuard guard(FThreadSync, true);
  FLockTableInFileServer = std::move(hook);
}

void TVDBTableLockManager::SetUnlockTableInFileServer(TLockHook hook) {
  TVDBLockGuard guard(FThreadSync, true);
  FUnlockTableInFileServer = std::move(hook);
}

void TVDBTableLockManager::SetClearWaitLevelInFileServer(TClearWaitHook hook) {
  TVDBLockGuard guard(FThreadSync, true);
  FClearWaitLevelInFileServer = std::move(hook);
}

bool TVDBTableLockManager::GetFileServer() const {
  TVDBLockGuard guard(FThreadSync, false);
  return FFileServer;
}

TVDBTableLockInfo TVDBTableLockManager::GetTableLockInfo() const {
  TVDBLockGuard guard(FThreadSync, false);
  return FTableLockInfo;
}

std::vector<TVDBTableLockManager::TSessionSnapshot> TVDBTableLockManager::GetSessionLocks(
    TVDBTableLockInfo* table) const {
  TVDBLockGuard guard(FThreadSync, false);
  // The summary is copied under the same guard as the entries, so the two agree with each other; a
  // separate call to GetTableLockInfo could see a later state.
  if (table != nullptr) *table = FTableLockInfo;
  std::vector<TSessionSnapshot> result;
  result.reserve(FSessionLocks.size());
  for (const auto& entry : FSessionLocks) result.push_back({entry->Info, entry->URecords});
  return result;
}

// When the session has no transaction entry the array is left untouched, so callers fill it with
// false first.
bool TVDBTableLockManager::GetTransactionFlags(int32_t sessionID, bool flags[4]) const {
  TVDBLockGuard guard(FThreadSyncTransactions, false);
  const TTransactionEntry* entry = FindTransaction(sessionID);
  if (entry == nullptr) return false;
  std::copy(entry->Flags, entry->Flags + 4, flags);
  return true;
}

TVDBTableLockManager::TSessionEntry* TVDBTableLockManager::FindSession(int32_t sessionID) const {
  for (const auto& entry : FSessionLocks)
    if (entry->Info.SessionID == sessionID) return entry.get();
  return nullptr;
}

TVDBTableLockManager::TTransactionEntry* TVDBTableLockManager::FindTransaction(int32_t sessionID) const {
  for (const auto& entry : FTransactionLocks)
    if (entry->SessionID == sessionID) return entry.get();
  return nullptr;
}

bool TVDBTableLockManager::HasTransactionFlag(int32_t sessionID, TVDBLockType lockType) const {
  const int index = TransactionFlagIndex(lockType);
  TVDBLockGuard guard(FThreadSyncTransactions, false);
  const TTransactionEntry* entry = FindTransaction(sessionID);
  return entry != nullptr && index >= 0 && entry->Flags[index];
}

// With create false only an existing transaction is marked. The release path uses this, so that
// unlocking never starts an entry that no FinishTransaction would remove.
void TVDBTableLockManager::SetTransactionFlag(int32_t sessionID, TVDBLockType lockType, bool create) {
  TVDBLockGuard guard(FThreadSyncTransactions, true);
  TTransactionEntry* entry = FindTransaction(sessionID);
  if (entry == nullptr) {
    if (!create) return;
    auto added = std::make_unique<TTransactionEntry>();
    added->SessionID = sessionID;
    entry = added.get();
    FTransactionLocks.push_back(std::move(added));
  }
  const int index = TransactionFlagIndex(lockType);
  if (index >= 0) entry->Flags[index] = true;
}

// ---- Rules ------------------------------------------------------------------------------------

bool TVDBTableLockManager::IsLockAlreadyHeld(const TSessionEntry& entry) const {
  const TVDBSessionLockInfo& info = entry.Info;
  // X covers every request of its own session, U included. The stronger locks count for the weaker
  // ones below for a reason: a session that holds RW and asks for S would be refused by
  // IsLockCompatible, which sees the table's RW taken without asking by whom.
  if (info.LockX) return true;
  switch (info.WaitLockType) {
    case ltIS: return info.NumLocksIS > 0;
    case ltRW: return info.LockRW;
    case ltIRW: return info.NumLocksIRW > 0 || info.LockRW;
    case ltS: return info.NumLocksS > 0 || info.NumLocksIRW > 0 || info.LockRW;
    default: return false;
  }
}

// Judges the request in WaitLockType against locks already granted; waiters are left to
// HasPriorityWaiter. It runs after IsLockAlreadyHeld has said no, so the RW and X cases may refuse
// on any holder, the session itself included.
bool TVDBTableLockManager::IsLockCompatible(const TSessionEntry& entry) const {
  const TVDBSessionLockInfo& info = entry.Info;
  const TVDBTableLockInfo& table = FTableLockInfo;
  switch (info.WaitLockType) {
    case ltIS:
      return info.NumLocksIS > 0 || table.LockXSessionID == -1;
    case ltS:
      return info.NumLocksS > 0 || table.LockRWSessionID == -1;
    case ltIRW:
      if (info.NumLocksIRW > 0) return true;
      if (table.LockIRWSessionID != -1 && table.LockIRWSessionID != info.SessionID) return false;
      return table.LockRWSessionID == -1;
    case ltRW:
      if (table.LockRWSessionID != -1) return false;
      if (table.LockIRWSessionID != -1 && table.LockIRWSessionID != info.SessionID) return false;
      // Readers block RW unless the asking session is the only one. If session 5 holds S twice,
      // NumLockS is 2 and its RW request passes; as soon as session 6 holds S too, the loop finds
      // it and refuses.
      if (table.NumLockS > 0) {
        if (info.NumLocksS == 0) return false;
        for (const auto& other : FSessionLocks)
          if (other.get() != &entry && other->Info.NumLocksS > 0) return false;
      }
      return true;
    case ltX:
      if (table.LockXSessionID != -1) return false;
      // X needs the table open in no other session. With one IS lock of its own and a total of 2,
      // somebody else has the table open, and 2 <= 1 refuses the request.
      return table.NumLockIS <= info.NumLocksIS;
    case ltU:
      // U locks clash by record only. The session's own entry is skipped, so it can lock the same
      // record again; the record then stands in URecords twice and needs two releases.
      for (const auto& other : FSessionLocks) {
        if (other.get() == &entry) continue;
        for (const TVDBRecordID& held : other->URecords)
          if (SameRecord(held, info.LockedRecordID)) return false;
      }
      return true;
  }
  return false;
}

// A rival holds the request back only when neither predicate lets the request pass and the rival's
// wait level is strictly higher. Equal levels block neither side, so two sessions that began
// waiting together cannot stop each other here.
bool TVDBTableLockManager::HasPriorityWaiter(const TSessionEntry& entry) const {
  const uint8_t ownLevel = GetWaitLevel(entry.Info.WaitTime, FMaxWaitLockTime);
  for (const TSessionEntry* other : FWaitingSessionLocks) {
    if (other == &entry) continue;
    if (HasWaitPrecedence(entry.Info, other->Info)) continue;
    if (IsWaitRequestCompatible(entry.Info, other->Info)) continue;
    if (GetWaitLevel(other->Info.WaitTime, FMaxWaitLockTime) > ownLevel) return true;
  }
  return false;
}

// Every grant is counted, also one for a lock the session held already, so each successful request
// needs a release of its own. The session's counts and the table summary must change together,
// since IsLockCompatible compares them.
void TVDBTableLockManager::AddLock(TSessionEntry& entry) {
  TVDBSessionLockInfo& info = entry.Info;
  switch (info.WaitLockType) {
    case ltIS:
      ++info.NumLocksIS;
      ++FTableLockInfo.NumLockIS;
      break;
    case ltS:
      ++info.NumLocksS;
      ++FTableLockInfo.NumLockS;
      break;
    case ltIRW:
      ++info.NumLocksIRW;
      FTableLockInfo.LockIRWSessionID = info.SessionID;
      break;
    case ltRW:
      ++entry.NumLocksRW;
      info.LockRW = true;
      FTableLockInfo.LockRWSessionID = info.SessionID;
      break;
    case ltX:
      ++entry.NumLocksX;
      info.LockX = true;
      FTableLockInfo.LockXSessionID = info.SessionID;
      break;
    case ltU:
      info.LockU = true;
      ++FTableLockInfo.NumLockU;
      entry.URecords.push_back(info.LockedRecordID);
      break;
  }
}

void TVDBTableLockManager::RemoveLock(TSessionEntry& entry, bool all, const TVDBRecordID* recordID) {
  TVDBSessionLockInfo& info = entry.Info;
  auto dropCount = [all](uint32_t& own, uint32_t& total) {
    if (all) {
      // With 2 own locks of 5 in total, releasing all leaves 3. The comparison keeps the unsigned
      // total from wrapping below zero.
      total = total >= own ? total - own : 0;
      own = 0;
    } else {
      if (own > 0) --own;
      if (total > 0) --total;
    }
  };
  switch (info.WaitLockType) {
    case ltIS:
      dropCount(info.NumLocksIS, FTableLockInfo.NumLockIS);
      break;
    case ltS:
      dropCount(info.NumLocksS, FTableLockInfo.NumLockS);
      break;
    case ltIRW:
      if (all || info.NumLocksIRW <= 1) {
        info.NumLocksIRW = 0;
        FTableLockInfo.LockIRWSessionID = -1;
      } else {
        --info.NumLocksIRW;
      }
      break;
    case ltRW:
      entry.NumLocksRW = all || entry.NumLocksRW == 0 ? 0 : entry.NumLocksRW - 1;
      if (entry.NumLocksRW > 0) break;
      info.LockRW = false;
      FTableLockInfo.LockRWSessionID = -1;
      break;
    case ltX:
      entry.NumLocksX = all || entry.NumLocksX == 0 ? 0 : entry.NumLocksX - 1;
      if (entry.NumLocksX > 0) break;
      info.LockX = false;
      FTableLockInfo.LockXSessionID = -1;
      break;
    case ltU: {
      // Without a record ID the newest U lock goes. With one, the search must succeed, because its
      // result is used unchecked; ReleaseLockOfType makes sure of that beforehand.
      const size_t count = all ? entry.URecords.size() : 1;
      for (size_t i = 0; i < count && !entry.URecords.empty(); ++i) {
        auto it = entry.URecords.end() - 1;
        if (!all && recordID != nullptr)
          it = std::find_if(entry.URecords.begin(), entry.URecords.end(),
                            [recordID](const TVDBRecordID& r) { return SameRecord(r, *recordID); });
        // The entry names the dropped record, so that a release hook called next sees which one it
        // was.
        info.LockedRecordID = *it;
        entry.URecords.erase(it);
        if (FTableLockInfo.NumLockU > 0) --FTableLockInfo.NumLockU;
      }
      info.LockU = !entry.URecords.empty();
      break;
    }
  }
}

// The pause depends on how far the wait has come. Up to level 127 it follows from the timeout:
// 5000 ms gives 19 + 1 = 20 ms. From 128 to 192 it is the configured delay, and above that the
// minimum, so requests close to their timeout try more often.
uint32_t TVDBTableLockManager::GetRetryDelay(uint32_t waitTime) const {
  const uint8_t level = GetWaitLevel(waitTime, FMaxWaitLockTime);
  if (level <= 127) return (FMaxWaitLockTime >> 8) + 1;
  if (level <= 192) return FNormalDelay;
  return FMinDelay;
}

// ---- Waiting ----------------------------------------------------------------------------------

void TVDBTableLockManager::RemoveWaiting(TSessionEntry* entry) {
  auto it = std::find(FWaitingSessionLocks.begin(), FWaitingSessionLocks.end(), entry);
  if (it != FWaitingSessionLocks.end()) FWaitingSessionLocks.erase(it);
  entry->Info.IsWaiting = false;
}

// The entry may be gone after this call, so a caller must not use the pointer again unless it
// knows that the session still holds a lock.
void TVDBTableLockManager::FreeIfUnused(TSessionEntry* entry) {
  // An info lives while it holds any lock or waits. (Freeing it as soon as IS and X are gone would
  // lose the S, IRW, RW or U locks it still holds and leave the table summary naming a freed session.)
  if (HoldsAnything(entry->Info) || entry->Info.IsWaiting) return;
  auto it = std::find_if(FSessionLocks.begin(), FSessionLocks.end(),
                         [entry](const auto& p) { return p.get() == entry; });
  if (it != FSessionLocks.end()) FSessionLocks.erase(it);
}

bool TVDBTableLockManager::TryLock(int32_t sessionID, TVDBLockType lockType, const TVDBRecordID* recordID,
                                   uint32_t& waitTime) {
  TVDBLockGuard guard(FThreadSync, true);
  TSessionEntry* entry = FindSession(sessionID);
  if (entry == nullptr) {
    auto added = std::make_unique<TSessionEntry>();
    entry = added.get();
    entry->Info.SessionID = sessionID;
    FSessionLocks.push_back(std::move(added));
  }
  TVDBSessionLockInfo& info = entry->Info;
  // The request of this call is what is judged, also when another wait of this session began first.
  info.WaitLockType = lockType;
  if (lockType == ltU && recordID != nullptr) info.LockedRecordID = *recordID;
  // Granted at once, before any wait (and the tick it begins at) starts: a lock the session holds
  // already, also with waiters and a lock file (which mirrors the session's first lock of the type
  // only), and a compatible request that nobody waits before and no lock file mirrors.
  if (!info.IsWaiting && (IsLockAlreadyHeld(*entry) ||
                          (FWaitingSessionLocks.empty() && !FFileServer && IsLockCompatible(*entry)))) {
    AddLock(*entry);
    return true;
  }
  // Only the first failed attempt notes the start tick and joins the queue. Later attempts of the
  // same wait keep both, so the wait level rises from one retry to the next.
  if (!info.IsWaiting) {
    info.IsWaiting = true;
    info.WaitTime = GetCurrentTickCount();
    FWaitingSessionLocks.push_back(entry);
  }
  waitTime = info.WaitTime;

  bool ok = IsLockAlreadyHeld(*entry);
  if (!ok) {
    ok = IsLockCompatible(*entry);
    // The request itself is in the queue by now, so there is a rival only from the second waiter
    // on.
    if (ok && FWaitingSessionLocks.size() > 1) ok = !HasPriorityWaiter(*entry);
    // The file is asked last, when the request would be granted in memory. Asking earlier could
    // leave a lock in the file that this manager then refuses.
    if (ok && FFileServer) {
      if (FLockTableInFileServer) {
        try {
          ok = FLockTableInFileServer(&info);
        } catch (...) {
          // Not a refusal: the request ends here, with the error.
          RemoveWaiting(entry);
          FreeIfUnused(entry);
          throw;
        }
      } else {
        // Without a hook the manager drops the lock file for good and goes on with its memory
        // state alone; this request counts as granted.
        FFileServer = false;
      }
    }
  }
  if (ok) {
    RemoveWaiting(entry);
    AddLock(*entry);
  }
  return ok;
}

// True means that the session held nothing and its entry is freed. Otherwise the entry stays for
// its locks, and the lock file is told that the wait has ended.
bool TVDBTableLockManager::AbandonWait(TSessionEntry* entry, bool reportToFileServer) {
  RemoveWaiting(entry);
  if (!HoldsAnything(entry->Info)) {
    FreeIfUnused(entry);
    return true;
  }
  if (reportToFileServer && FFileServer) {
    if (FClearWaitLevelInFileServer)
      FClearWaitLevelInFileServer(&entry->Info);
    else
      FFileServer = false;
  }
  return false;
}

// The guard spans the attempt and its clean-up, so no other thread sees the short-lived waiter.
// TryLock takes FThreadSync again on the same thread, which relies on the mutex being re-entrant.
bool TVDBTableLockManager::TryLockOnce(int32_t sessionID, TVDBLockType lockType, const TVDBRecordID* recordID) {
  TVDBLockGuard guard(FThreadSync, true);
  uint32_t waitTime = 0;
  if (TryLock(sessionID, lockType, recordID, waitTime)) return true;
  // A single attempt leaves no waiter behind that would hold back other sessions' requests.
  if (TSessionEntry* entry = FindSession(sessionID)) AbandonWait(entry, true);
  return false;
}

bool TVDBTableLockManager::LockTable(int32_t sessionID, TVDBLockType lockType, const TVDBRecordID* recordID,
                                     bool inTransaction) {
  const bool tableLock = TransactionFlagIndex(lockType) >= 0;
  // A transaction counts each table lock type once, however many operations ask for it, because
  // FinishTransaction releases each flagged type once.
  if (inTransaction && tableLock && HasTransactionFlag(sessionID, lockType)) return true;

  bool toggle = false;
  bool granted = false;
  uint32_t waitTime = 0;
  for (;;) {
    granted = TryLock(sessionID, lockType, recordID, waitTime);
    if (granted) break;
    // No guard is held during the pause, so other sessions can release their locks meanwhile.
    // Pauses alternate between the computed delay and 1 ms, for example 20, 1, 20, 1.
    SleepMs(toggle ? 1 : GetRetryDelay(waitTime));
    toggle = !toggle;
    // waitTime is the tick at which the wait began, not a duration. The test follows the attempt,
    // so even a timeout of 0 gives the request one try.
    if (GetTickCountDiff(GetCurrentTickCount(), waitTime) > FMaxWaitLockTime) break;
  }
  if (granted) {
    if (inTransaction && tableLock) SetTransactionFlag(sessionID, lockType, true);
    return true;
  }
  // The last failed attempt left the session in the queue, where it would go on holding back
  // younger requests.
  TVDBLockGuard guard(FThreadSync, true);
  if (TSessionEntry* entry = FindSession(sessionID)) AbandonWait(entry, true);
  return false;
}

// ---- Releasing --------------------------------------------------------------------------------

void TVDBTableLockManager::ReportRelease(TSessionEntry& entry) {
  if (!FFileServer) return;
  if (FUnlockTableInFileServer)
    FUnlockTableInFileServer(&entry.Info);
  else
    FFileServer = false;
}

void TVDBTableLockManager::ReleaseLockOfType(TSessionEntry& entry, TVDBLockType lockType, bool all,
                                             const TVDBRecordID* recordID) {
  TVDBSessionLockInfo& info = entry.Info;
  // RemoveLock and the hooks take the lock type from the entry, so it must be set before either
  // runs. Releasing a type that is not held ends below without any change.
  info.WaitLockType = lockType;
  switch (lockType) {
    case ltIS:
      if (info.NumLocksIS == 0) return;
      RemoveLock(entry, all, recordID);
      if (info.NumLocksIS == 0) ReportRelease(entry);
      return;
    case ltS:
    case ltIRW: {
      const uint32_t held = lockType == ltS ? info.NumLocksS : info.NumLocksIRW;
      if (held == 0) return;
      // Worked out before RemoveLock, which changes the count that held was read from.
      const bool last = all || held == 1;
      RemoveLock(entry, all, recordID);
      if (last) ReportRelease(entry);
      return;
    }
    case ltRW:
      if (!info.LockRW) return;
      break;
    case ltX:
      if (!info.LockX) return;
      break;
    case ltU:
      if (!info.LockU) return;
      if (!all && recordID != nullptr &&
          std::none_of(entry.URecords.begin(), entry.URecords.end(),
                       [recordID](const TVDBRecordID& r) { return SameRecord(r, *recordID); }))
        return;
      break;
  }
  RemoveLock(entry, all, recordID);
  // The file mirrors one byte per session and lock: it goes with the session's last lock of the type.
  if ((lockType == ltU && !info.LockU) || (lockType == ltRW && !info.LockRW) || (lockType == ltX && !info.LockX))
    ReportRelease(entry);
}

void TVDBTableLockManager::ReleaseSessionLock(TSessionEntry* entry, bool all, TVDBLockType lockType,
                                              const TVDBRecordID* recordID) {
  const int32_t sessionID = entry->Info.SessionID;
  if (!all && (lockType == ltX || lockType == ltIS)) {
    bool hasTransaction = false;
    bool flags[4] = {false, false, false, false};
    hasTransaction = GetTransactionFlags(sessionID, flags);
    if (hasTransaction) {
      // The last IS lock is not released but handed to the transaction by its flag, and
      // FinishTransaction drops it. With two IS locks one is released as usual.
      if (lockType == ltIS && entry->Info.NumLocksIS == 1) {
        // The transaction keeps the table open until it ends.
        SetTransactionFlag(sessionID, ltIS, false);
        return;
      }
      // This runs while X is still held, so IsLockAlreadyHeld grants the locks taken here at once.
      // After the release of X another session could get in between.
      if (lockType == ltX && entry->NumLocksX <= 1) {
        // Leaving exclusive mode inside a transaction keeps what the transaction needs here; the
        // re-taken locks are the transaction's, so its end releases them.
        if (!flags[0] && TryLockOnce(sessionID, ltIS, nullptr)) SetTransactionFlag(sessionID, ltIS, false);
        // The session that writes the table in its transaction keeps IRW, any other session in a
        // transaction keeps S.
        if (LTableData->GetTransactionSessionID() == sessionID) {
          if (!flags[2] && TryLockOnce(sessionID, ltIRW, nullptr)) SetTransactionFlag(sessionID, ltIRW, false);
        } else if (!flags[1] && TryLockOnce(sessionID, ltS, nullptr)) {
          SetTransactionFlag(sessionID, ltS, false);
        }
      }
    }
  }
  if (all) {
    for (TVDBLockType type : {ltIS, ltS, ltIRW, ltRW, ltU, ltX}) ReleaseLockOfType(*entry, type, true, nullptr);
  } else {
    ReleaseLockOfType(*entry, lockType, false, recordID);
  }
  FreeIfUnused(entry);
}

void TVDBTableLockManager::UnlockTable(int32_t sessionID, TVDBLockType lockType, const TVDBRecordID* recordID) {
  TVDBLockGuard guard(FThreadSync, true);
  if (TSessionEntry* entry = FindSession(sessionID)) ReleaseSessionLock(entry, false, lockType, recordID);
}

void TVDBTableLockManager::UnlockSessionAll(int32_t sessionID) {
  TVDBLockGuard guard(FThreadSync, true);
  if (TSessionEntry* entry = FindSession(sessionID)) ReleaseSessionLock(entry, true, ltIS, nullptr);
}

bool TVDBTableLockManager::TryToLockRWForCommit(int32_t sessionID) {
  bool flags[4] = {false, false, false, false};
  // Without an IRW lock of the transaction there is nothing to raise to RW, and the answer is
  // whether the table is open exclusively.
  if (!GetTransactionFlags(sessionID, flags) || !flags[2]) return LTableData->GetExclusive();
  // A single attempt without waiting. The flag set afterwards makes FinishTransaction release this
  // RW lock with the rest.
  if (!TryLockOnce(sessionID, ltRW, nullptr)) return false;
  SetTransactionFlag(sessionID, ltRW, false);
  return true;
}

void TVDBTableLockManager::FinishTransaction(int32_t sessionID) {
  {
    TVDBLockGuard guard(FThreadSync, true);
    if (TSessionEntry* entry = FindSession(sessionID)) {
      RemoveWaiting(entry);
      FreeIfUnused(entry);
    }
  }
  std::unique_ptr<TTransactionEntry> removed;
  {
    // The entry is taken out before any lock is released. Otherwise ReleaseSessionLock would still
    // see a transaction and keep the last IS lock. This guard also ends before FThreadSync is
    // taken, which keeps the order of the two mutexes.
    TVDBLockGuard guard(FThreadSyncTransactions, true);
    auto it = std::find_if(FTransactionLocks.begin(), FTransactionLocks.end(),
                           [sessionID](const auto& p) { return p->SessionID == sessionID; });
    if (it != FTransactionLocks.end()) {
      removed = std::move(*it);
      FTransactionLocks.erase(it);
    }
  }
  if (!removed) return;
  TVDBLockGuard guard(FThreadSync, true);
  for (TVDBLockType type : {ltRW, ltIRW, ltS, ltIS}) {
    if (!removed->Flags[TransactionFlagIndex(type)]) continue;
    // The session is looked up anew for each type, because the release before may have freed its
    // entry.
    if (TSessionEntry* entry = FindSession(sessionID)) ReleaseSessionLock(entry, false, type, nullptr);
  }
}

}  // namespace vdb
