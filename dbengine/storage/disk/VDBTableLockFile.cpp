#include "dbengine/storage/disk/VDBTableLockFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"
#include "dbengine/storage/file/VDBCommitJournal.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/table/locking/VDBTableLockManager.h"
#include "platform/Bytes.h"

namespace vdb {

// ---- Content in a DbFile ----------------------------------------------------------------------

TVDBDbFileLockContent::TVDBDbFileLockContent(platform::DbFile& file, int64_t fileLockOffset, int64_t contentOffset)
    : FFile(file), FFileLockOffset(fileLockOffset), FContentOffset(contentOffset) {}

bool TVDBDbFileLockContent::ReadOnly() const { return FFile.Access() == platform::DbFileAccess::ReadOnly; }

void TVDBDbFileLockContent::SetContentSize(int64_t size) {
  std::vector<uint8_t> zeros(static_cast<size_t>(size), 0);
  size_t done = 0;
  if (FFile.WriteAt(FContentOffset, zeros.data(), zeros.size(), done) != 0 || done != zeros.size())
    throw EVDBException(10651, u"Error writing lock file");
  FContentSize = size;
}

void TVDBDbFileLockContent::LoadContentSize() {
  int64_t size = 0;
  if (FFile.GetSize(size) != 0) throw EVDBException(10647, u"Error reading lock file");
  FContentSize = size > FContentOffset ? size - FContentOffset : 0;
}

void TVDBDbFileLockContent::CheckRange(int32_t position, int32_t count) const {
  if (position < 0 || count < 0 || position + static_cast<int64_t>(count) > FContentSize)
    throw EVDBException(10655, u"Lock file position out of range");
}

void TVDBDbFileLockContent::ReadContent(void* buffer, int32_t count, int32_t position) {
  CheckRange(position, count);
  size_t done = 0;
  if (FFile.ReadAt(FContentOffset + position, buffer, static_cast<size_t>(count), done) != 0 ||
      done != static_cast<size_t>(count))
    throw EVDBException(10647, u"Error reading lock file");
}

void TVDBDbFileLockContent::WriteContent(const void* buffer, int32_t count, int32_t position) {
  CheckRange(position, count);
  size_t done = 0;
  if (FFile.WriteAt(FContentOffset + position, buffer, static_cast<size_t>(count), done) != 0 ||
      done != static_cast<size_t>(count))
    throw EVDBException(10651, u"Error writing lock file");
}

bool TVDBDbFileLockContent::LockFile(bool exclusive) { return FFile.LockRange(FFileLockOffset, 1, exclusive); }

void TVDBDbFileLockContent::UnlockFile() { FFile.UnlockRange(FFileLockOffset, 1); }

bool TVDBDbFileLockContent::LockByte(int32_t byteNo, bool exclusive) {
  CheckRange(byteNo, 1);
  return FFile.LockRange(FContentOffset + byteNo, 1, exclusive);
}

bool TVDBDbFileLockContent::UnlockByte(int32_t byteNo) {
  CheckRange(byteNo, 1);
  return FFile.UnlockRange(FContentOffset + byteNo, 1);
}

bool TVDBDbFileLockContent::IsByteLocked(int32_t byteNo) {
  CheckRange(byteNo, 1);
  return FFile.IsRangeLocked(FContentOffset + byteNo, 1);
}

// ---- The lock file ----------------------------------------------------------------------------

// Holds the file lock for one call: retried every millisecond, for at most the maximum wait plus a
// second (a process holds it only for the duration of one call).
class TVDBTableLockFile::TFileLock {
 public:
  TFileLock(TVDBLockFileContent& content, uint32_t maxWait) : FContent(content) {
    const bool exclusive = !content.ReadOnly();
    const uint32_t start = GetCurrentTickCount();
    while (!(FHeld = content.LockFile(exclusive))) {
      if (GetTickCountDiff(GetCurrentTickCount(), start) > maxWait + 1000) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~TFileLock() {
    if (FHeld) FContent.UnlockFile();
  }
  bool Held() const { return FHeld; }

 private:
  TVDBLockFileContent& FContent;
  bool FHeld = false;
};

// A byte that one lock attempt has locked. Unless the attempt keeps it, the byte is unlocked again
// when the attempt ends: an error of the content after the byte was taken fails the attempt, and the
// lock manager, which then counts no lock, would never release the byte (the session itself, and
// every other, would be refused that lock for as long as the database stays open).
class TVDBTableLockFile::TByteClaim {
 public:
  // taken: whether the attempt locked the byte (nothing to undo otherwise).
  TByteClaim(TVDBLockFileContent& content, int32_t byteNo, bool taken)
      : FContent(content), FByteNo(byteNo), FTaken(taken) {}
  ~TByteClaim() {
    if (!FTaken) return;
    try {
      FContent.UnlockByte(FByteNo);
    } catch (...) {
      // The attempt's own error is the one reported.
    }
  }
  TByteClaim(const TByteClaim&) = delete;
  TByteClaim& operator=(const TByteClaim&) = delete;
  void Keep() { FTaken = false; }

 private:
  TVDBLockFileContent& FContent;
  int32_t FByteNo;
  bool FTaken;
};

TVDBTableLockFile::TVDBTableLockFile(TVDBLockFileContent* content, uint32_t maxWaitTime)
    : FContent(content), FMaxWaitTime(maxWaitTime) {
  if (content == nullptr) throw EVDBException(10483, u"Nil pointer occured");
}

TVDBTableLockFile::TVDBTableLockFile(TVDBDiskPageManager* pageManager, TVDBCache* cache, int32_t tableID,
                                     uint32_t maxWaitTime)
    : FContent(nullptr), LPageManager(pageManager), LCache(cache), FTableID(tableID), FMaxWaitTime(maxWaitTime) {
  if (pageManager == nullptr) throw EVDBException(10483, u"Nil pointer occured");
}

TVDBTableLockFile::~TVDBTableLockFile() = default;

int32_t TVDBTableLockFile::CreateFile(int32_t sessionID, uint32_t state) {
  const uint32_t m = LPageManager->GetDBHeader().MaxSessionCount;
  if (m == 0) throw EVDBException(11889, u"Error - invalid MaxSessionsCount = %d", {static_cast<int32_t>(m)});
  const int64_t size = ContentSizeFor(m);
  TVDBInternalDBFile file(LPageManager, PageTypeIDTableLocks, FTableID, false, false, LCache);
  file.CreateFile(static_cast<uint32_t>(size), sessionID, dbstTableLockFile, state);
  TVDBMemoryStream* content = file.GetDataStream();
  content->SetSize(0);
  const std::vector<uint8_t> zeros(static_cast<size_t>(size), 0);
  content->SetPosition(0);
  if (content->Write(zeros.data(), static_cast<int32_t>(zeros.size())) != static_cast<int32_t>(zeros.size()))
    throw EVDBException(10651, u"Error writing lock file");
  file.WriteFile(sessionID, dbstTableLockFile, state);
  const int32_t first = file.GetStartPageNo();
  // Without a cache the pages are written already; through one they reach the file when it
  // applies: locking waits for OpenFile.
  if (LCache == nullptr) OpenInternalFile(first);
  return first;
}

void TVDBTableLockFile::OpenFile(int32_t startPageNo) { OpenInternalFile(startPageNo); }

void TVDBTableLockFile::OpenInternalFile(int32_t startPageNo) {
  FContent = nullptr;
  FOwnContent.reset();
  FHandle.reset();
  auto handle = std::make_unique<TVDBInternalDBFile>(LPageManager, PageTypeIDTableLocks, FTableID, true, false, nullptr);
  handle->OpenFile(startPageNo);
  auto content = std::make_unique<TVDBInternalFileLockContent>(*handle);
  {
    TFileLock lock(*content, FMaxWaitTime);
    handle->ReadFile(-1, dbstTableLockFile, 0);
    FContent = content.get();
    try {
      TakeSessionCount();
    } catch (...) {
      FContent = nullptr;
      throw;
    }
  }
  FHandle = std::move(handle);
  FOwnContent = std::move(content);
}

void TVDBTableLockFile::DeleteFile(int32_t startPageNo, int32_t sessionID, uint32_t state) {
  if (FHandle && FHandle->GetStartPageNo() == startPageNo) {
    FContent = nullptr;
    FOwnContent.reset();
    FHandle.reset();
  }
  TVDBInternalDBFile file(LPageManager, PageTypeIDTableLocks, FTableID, false, false, LCache);
  file.OpenFile(startPageNo);
  file.ReadFile(sessionID, dbstTableLockFile, state);
  file.DeleteFile(sessionID, dbstTableLockFile, state);
}

int32_t TVDBTableLockFile::StartPageNo() const {
  if (!FHandle) throw EVDBException(10483, u"Nil pointer occured");
  return FHandle->GetStartPageNo();
}

// ---- Content in an internal file ----------------------------------------------------------------

TVDBInternalFileLockContent::TVDBInternalFileLockContent(TVDBInternalDBFile& file) : FFile(file) {}

bool TVDBInternalFileLockContent::ReadOnly() const { return FFile.GetPageManager()->GetReadOnly(); }

int64_t TVDBInternalFileLockContent::GetContentSize() { return FFile.GetSize(); }

void TVDBInternalFileLockContent::SetContentSize(int64_t size) {
  if (size != FFile.GetSize()) throw EVDBException(10655, u"Lock file position out of range");
  const std::vector<uint8_t> zeros(static_cast<size_t>(size), 0);
  WriteContent(zeros.data(), static_cast<int32_t>(size), 0);
}

void TVDBInternalFileLockContent::ReadContent(void* buffer, int32_t count, int32_t position) {
  FFile.DirectReadBuffer(buffer, count, position, true);
}

void TVDBInternalFileLockContent::WriteContent(const void* buffer, int32_t count, int32_t position) {
  // Lock state belongs to no commit: a commit that fails must not bring old lock bytes back.
  TVDBCommitJournalBypass bypass;
  FFile.DirectWriteBuffer(buffer, count, position, true);
}

bool TVDBInternalFileLockContent::LockFile(bool exclusive) {
  FFileLockExclusive = exclusive;
  return FFile.GetPageManager()->LockPageByte(FFile.GetStartPageNo(), 0, exclusive);
}

void TVDBInternalFileLockContent::UnlockFile() {
  FFile.GetPageManager()->UnlockPageByte(FFile.GetStartPageNo(), 0, FFileLockExclusive);
}

bool TVDBInternalFileLockContent::LockByte(int32_t byteNo, bool /*exclusive*/) { return FFile.LockByte(byteNo); }

bool TVDBInternalFileLockContent::UnlockByte(int32_t byteNo) { return FFile.UnlockByte(byteNo); }

bool TVDBInternalFileLockContent::IsByteLocked(int32_t byteNo) { return FFile.IsByteLocked(byteNo); }

void TVDBTableLockFile::CreateFile(uint32_t maxSessionCount) {
  if (maxSessionCount == 0)
    throw EVDBException(11889, u"Error - invalid MaxSessionsCount = %d", {static_cast<int32_t>(maxSessionCount)});
  // The per-session offsets are 32-bit content offsets.
  if (ContentSizeFor(maxSessionCount) > INT32_MAX)
    throw EVDBException(11889, u"Error - invalid MaxSessionsCount = %d", {static_cast<int64_t>(maxSessionCount)});
  FContent->SetContentSize(ContentSizeFor(maxSessionCount));
  FMaxSessionCount = maxSessionCount;
}

void TVDBTableLockFile::OpenFile() {
  TFileLock lock(*FContent, FMaxWaitTime);
  TakeSessionCount();
}

void TVDBTableLockFile::TakeSessionCount() {
  const int64_t size = FContent->GetContentSize();
  const int64_t count = size >= SessionAreaOffset ? (size - SessionAreaOffset) / 10 : 0;
  if (count <= 0 || ContentSizeFor(static_cast<uint32_t>(count)) != size || size > INT32_MAX)
    throw EVDBException(11890, u"Error - invalid MaxSessionsCount = %d", {count});
  FMaxSessionCount = static_cast<uint32_t>(count);
}

TVDBTableLockFileHeader TVDBTableLockFile::ReadLockHeader() {
  uint8_t b[TVDBTableLockFileHeader::StoredSize];
  FContent->ReadContent(b, sizeof b, HeaderOffset);
  FHeader.MinSessionID = platform::GetLE32(b);
  FHeader.MaxSessionID = platform::GetLE32(b + 4);
  FHeader.IRWMaxWaitLevel = b[8];
  FHeader.RWMaxWaitLevel = b[9];
  FHeader.SMaxWaitLevel = b[10];
  return FHeader;
}

void TVDBTableLockFile::WriteLockHeader() {
  if (FContent->ReadOnly()) return;
  uint8_t b[TVDBTableLockFileHeader::StoredSize];
  platform::PutLE32(b, FHeader.MinSessionID);
  platform::PutLE32(b + 4, FHeader.MaxSessionID);
  b[8] = FHeader.IRWMaxWaitLevel;
  b[9] = FHeader.RWMaxWaitLevel;
  b[10] = FHeader.SMaxWaitLevel;
  FContent->WriteContent(b, sizeof b, HeaderOffset);
}

void TVDBTableLockFile::ResetHeader() { FHeader = TVDBTableLockFileHeader{}; }

void TVDBTableLockFile::ResetUState() {
  if (FContent->ReadOnly()) return;
  // The wait levels (0 when reset) and the record ids (0xFF) follow each other: one read, and one
  // write only when a session left something there (readers never do).
  const size_t m = FMaxSessionCount;
  std::vector<uint8_t> reset(7 * m, 0xFF);
  std::fill_n(reset.begin(), m, uint8_t{0});
  std::vector<uint8_t> stored(reset.size());
  FContent->ReadContent(stored.data(), static_cast<int32_t>(stored.size()), UWaitLevelByte(0));
  if (stored != reset) FContent->WriteContent(reset.data(), static_cast<int32_t>(reset.size()), UWaitLevelByte(0));
}

uint8_t TVDBTableLockFile::ReadUWaitLevel(int32_t s) {
  if (FContent->ReadOnly()) return 0;
  uint8_t level = 0;
  FContent->ReadContent(&level, 1, UWaitLevelByte(s));
  return level;
}

void TVDBTableLockFile::WriteUWaitLevel(int32_t s, uint8_t level) {
  if (!FContent->ReadOnly()) FContent->WriteContent(&level, 1, UWaitLevelByte(s));
}

TVDBRecordID TVDBTableLockFile::ReadRecordID(int32_t s) {
  uint8_t b[6];
  FContent->ReadContent(b, 6, RecordIDOffset(s));
  return TVDBRecordID{static_cast<int32_t>(platform::GetLE32(b)), platform::GetLE16(b + 4)};
}

void TVDBTableLockFile::WriteRecordID(int32_t s, const TVDBRecordID& id) {
  if (FContent->ReadOnly()) return;
  uint8_t b[6];
  platform::PutLE32(b, static_cast<uint32_t>(id.PageNo));
  platform::PutLE16(b + 4, id.PageItemNo);
  FContent->WriteContent(b, 6, RecordIDOffset(s));
}

void TVDBTableLockFile::GetRange(uint32_t& first, uint32_t& last) const {
  if (FContent->ReadOnly() || FHeader.MinSessionID == 0xFFFFFFFF) {
    // Read-only openers do not keep the range; without a range every slot is looked at.
    first = 0;
    last = FMaxSessionCount - 1;
    return;
  }
  first = FHeader.MinSessionID;
  last = std::min(FHeader.MaxSessionID, FMaxSessionCount - 1);
}

bool TVDBTableLockFile::IsBlockedByWaiters(const TVDBSessionLockInfo& info, uint8_t level) {
  if (FHeader.RWMaxWaitLevel > level) return true;
  const bool holdsShared = info.NumLocksIRW > 0 || info.NumLocksS > 0;
  switch (info.WaitLockType) {
    case ltRW:
      if (holdsShared) return false;
      return !(FHeader.IRWMaxWaitLevel <= level && FHeader.SMaxWaitLevel <= level);
    case ltIRW:
      if (holdsShared) return false;
      return FHeader.IRWMaxWaitLevel > level;
    case ltS:
      return false;
    case ltU: {
      uint32_t first = 0, last = 0;
      GetRange(first, last);
      for (uint32_t s = first; s <= last && s < FMaxSessionCount; ++s) {
        if (static_cast<int32_t>(s) == info.SessionID) continue;
        if (ReadUWaitLevel(static_cast<int32_t>(s)) <= level) continue;
        const TVDBRecordID id = ReadRecordID(static_cast<int32_t>(s));
        if (id.PageNo == info.LockedRecordID.PageNo && id.PageItemNo == info.LockedRecordID.PageItemNo) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

void TVDBTableLockFile::UpdateWaitLevel(uint8_t& stored, bool granted, uint8_t level) {
  if (granted && stored != 0) {
    stored = 0;
    WriteLockHeader();
  } else if (!granted && level > stored) {
    stored = level;
    WriteLockHeader();
  }
}

bool TVDBTableLockFile::TryLockIS(const TVDBSessionLockInfo& info) {
  const int32_t s = info.SessionID;
  if (FContent->IsByteLocked(XByte) || !FContent->LockByte(ISByte(s), false)) return false;
  TByteClaim claim(*FContent, ISByte(s), true);
  if (!FContent->ReadOnly()) EnterSessionRange(static_cast<uint32_t>(s));
  claim.Keep();
  return true;
}

void TVDBTableLockFile::EnterSessionRange(uint32_t sessionID) {
  ReadLockHeader();
  if (FHeader.MinSessionID == 0xFFFFFFFF) {
    ResetHeader();
    FHeader.MinSessionID = FHeader.MaxSessionID = sessionID;
    ResetUState();
  } else if (sessionID >= FHeader.MinSessionID && sessionID <= FHeader.MaxSessionID) {
    return;
  } else {
    FHeader.MinSessionID = std::min(FHeader.MinSessionID, sessionID);
    FHeader.MaxSessionID = std::max(FHeader.MaxSessionID, sessionID);
  }
  WriteLockHeader();
}

bool TVDBTableLockFile::TryLockS(const TVDBSessionLockInfo& info, uint8_t level) {
  const bool ok = !IsBlockedByWaiters(info, level) && !FContent->IsByteLocked(RWByte) &&
                  FContent->LockByte(SByte(info.SessionID), false);
  TByteClaim claim(*FContent, SByte(info.SessionID), ok);
  if (!FContent->ReadOnly()) UpdateWaitLevel(FHeader.SMaxWaitLevel, ok, level);
  claim.Keep();
  return ok;
}

bool TVDBTableLockFile::TryLockIRW(const TVDBSessionLockInfo& info, uint8_t level) {
  bool ok = !IsBlockedByWaiters(info, level) && !FContent->IsByteLocked(RWByte);
  bool taken = false;
  if (ok && info.NumLocksIRW == 0) ok = taken = !FContent->IsByteLocked(IRWByte) && FContent->LockByte(IRWByte, true);
  TByteClaim claim(*FContent, IRWByte, taken);
  UpdateWaitLevel(FHeader.IRWMaxWaitLevel, ok, level);
  claim.Keep();
  return ok;
}

bool TVDBTableLockFile::TryLockRW(const TVDBSessionLockInfo& info, uint8_t level) {
  bool ok = !IsBlockedByWaiters(info, level) && !FContent->IsByteLocked(RWByte);
  if (ok && info.NumLocksIRW == 0) ok = !FContent->IsByteLocked(IRWByte);
  // Every slot's S byte is probed, not only the header's range: a read-only process takes S bytes
  // without entering its session in the range.
  for (uint32_t s = 0; ok && s < FMaxSessionCount; ++s)
    if (static_cast<int32_t>(s) != info.SessionID && FContent->IsByteLocked(SByte(static_cast<int32_t>(s))))
      ok = false;
  if (ok) ok = FContent->LockByte(RWByte, true);
  TByteClaim claim(*FContent, RWByte, ok);
  UpdateWaitLevel(FHeader.RWMaxWaitLevel, ok, level);
  claim.Keep();
  return ok;
}

bool TVDBTableLockFile::TryLockX(const TVDBSessionLockInfo& info) {
  for (uint32_t s = 0; s < FMaxSessionCount; ++s) {
    if (static_cast<int32_t>(s) == info.SessionID && info.NumLocksIS > 0) continue;
    if (FContent->IsByteLocked(ISByte(static_cast<int32_t>(s)))) return false;
  }
  if (!FContent->LockByte(XByte, true)) return false;
  TByteClaim claim(*FContent, XByte, true);
  ResetHeader();
  // The exclusive user keeps its IS byte: it stays in the range, or the U and RW tests of those
  // who open the table after it would not see its bytes.
  if (info.NumLocksIS > 0) FHeader.MinSessionID = FHeader.MaxSessionID = static_cast<uint32_t>(info.SessionID);
  WriteLockHeader();
  ResetUState();
  claim.Keep();
  return true;
}

bool TVDBTableLockFile::TryLockU(const TVDBSessionLockInfo& info, uint8_t level) {
  const int32_t self = info.SessionID;
  bool ok = !IsBlockedByWaiters(info, level);
  if (ok) {
    uint32_t first = 0, last = 0;
    GetRange(first, last);
    for (uint32_t s = first; ok && s <= last && s < FMaxSessionCount; ++s) {
      if (static_cast<int32_t>(s) == self || !FContent->IsByteLocked(UByte(static_cast<int32_t>(s)))) continue;
      const TVDBRecordID id = ReadRecordID(static_cast<int32_t>(s));
      if (id.PageNo == info.LockedRecordID.PageNo && id.PageItemNo == info.LockedRecordID.PageItemNo) ok = false;
    }
  }
  if (info.LockU) {
    // The session's byte and slot hold another record of its own already. A further record (the
    // actions of a self-reference) needs no announcement while the session writes the table (RW
    // or IRW): no other process can take a table lock that lets it change or edit records then.
    // Otherwise the slot names one record per session, and the request is refused.
    return ok && (info.LockRW || info.NumLocksIRW > 0);
  }
  if (ok) ok = FContent->LockByte(UByte(self), true);
  TByteClaim claim(*FContent, UByte(self), ok);
  if (ok) {
    WriteRecordID(self, info.LockedRecordID);
    WriteUWaitLevel(self, 0);
  } else if (ReadUWaitLevel(self) < level) {
    // Announces the wanted record with the level, so that others give way to it.
    WriteRecordID(self, info.LockedRecordID);
    WriteUWaitLevel(self, level);
  }
  claim.Keep();
  return ok;
}

bool TVDBTableLockFile::LockTable(TVDBSessionLockInfo* info) {
  if (info == nullptr || !ValidSession(info->SessionID)) return false;
  const TVDBLockType type = info->WaitLockType;
  // A read-only opener may only read: no writer's or updater's lock, no exclusive use.
  if (FContent->ReadOnly() && type != ltIS && type != ltS) return false;
  TFileLock lock(*FContent, FMaxWaitTime);
  if (!lock.Held()) return false;
  if (type == ltIS) return TryLockIS(*info);
  if (type == ltX) return TryLockX(*info);
  if (FContent->ReadOnly())
    ResetHeader();
  else
    ReadLockHeader();
  const uint8_t level = GetWaitLevel(info->WaitTime, FMaxWaitTime);
  switch (type) {
    case ltS: return TryLockS(*info, level);
    case ltIRW: return TryLockIRW(*info, level);
    case ltRW: return TryLockRW(*info, level);
    case ltU: return TryLockU(*info, level);
    default: return false;
  }
}

bool TVDBTableLockFile::UnlockTable(TVDBSessionLockInfo* info) {
  if (info == nullptr || !ValidSession(info->SessionID)) return false;
  const int32_t s = info->SessionID;
  // Our own byte can go without the file lock: a release only ever lets another process's attempt
  // (made under the file lock) through sooner. The header update of the last IS needs the lock.
  switch (info->WaitLockType) {
    case ltIS: {
      TFileLock lock(*FContent, FMaxWaitTime);
      const bool ok = FContent->UnlockByte(ISByte(s));
      if (ok && lock.Held() && !FContent->ReadOnly()) {
        ReadLockHeader();
        // The header starts afresh when the last opener in the range has gone (the range never
        // shrinks, so testing for a one-session range alone would keep stale levels after two).
        bool anyOpen = false;
        if (FHeader.MinSessionID < FHeader.MaxSessionID) {
          uint32_t first = 0, last = 0;
          GetRange(first, last);
          for (uint32_t t = first; !anyOpen && t <= last; ++t)
            anyOpen = FContent->IsByteLocked(ISByte(static_cast<int32_t>(t)));
        }
        if (!anyOpen) {
          ResetHeader();
          WriteLockHeader();
          ResetUState();
        }
      }
      return ok;
    }
    case ltS: return FContent->UnlockByte(SByte(s));
    case ltIRW: return FContent->UnlockByte(IRWByte);
    case ltRW: return FContent->UnlockByte(RWByte);
    case ltX: return FContent->UnlockByte(XByte);
    case ltU: return FContent->UnlockByte(UByte(s));
  }
  return false;
}

void TVDBTableLockFile::ClearWaitLevel(TVDBSessionLockInfo* info) {
  if (info == nullptr || !ValidSession(info->SessionID) || FContent->ReadOnly()) return;
  TFileLock lock(*FContent, FMaxWaitTime);
  if (!lock.Held()) return;
  switch (info->WaitLockType) {
    case ltS:
    case ltIRW:
    case ltRW:
      ReadLockHeader();
      (info->WaitLockType == ltS     ? FHeader.SMaxWaitLevel
       : info->WaitLockType == ltIRW ? FHeader.IRWMaxWaitLevel
                                     : FHeader.RWMaxWaitLevel) = 0;
      WriteLockHeader();
      break;
    case ltU:
      WriteUWaitLevel(info->SessionID, 0);
      break;
    default:
      break;
  }
}

namespace {

// The locks that keep every other process from writing the table while this one holds them: S and
// IRW shut out RW, RW and X are the writer's own.
bool KeepsWritersOut(TVDBLockType type) { return type == ltS || type == ltIRW || type == ltRW || type == ltX; }

}  // namespace

void BindTableLockFile(TVDBTableLockManager& manager, TVDBTableLockFile& lockFile, std::function<void()> afterGrant) {
  // How many of those locks this process holds in the file: while it holds one, no other process
  // can have written the table since that lock's grant ran afterGrant, so a further grant skips it.
  auto held = std::make_shared<int64_t>(0);
  // Only a refusal answers false; any other error reaches the caller with its own code.
  manager.SetLockTableInFileServer([&lockFile, held, afterGrant = std::move(afterGrant)](TVDBSessionLockInfo* info) {
    if (!lockFile.LockTable(info)) return false;
    if (afterGrant && *held == 0) {
      try {
        afterGrant();
      } catch (...) {
        try {
          lockFile.UnlockTable(info);
        } catch (...) {
          // The first error is the one reported.
        }
        throw;
      }
    }
    if (KeepsWritersOut(info->WaitLockType)) ++*held;
    return true;
  });
  manager.SetUnlockTableInFileServer([&lockFile, held](TVDBSessionLockInfo* info) {
    if (KeepsWritersOut(info->WaitLockType) && *held > 0) --*held;
    try {
      return lockFile.UnlockTable(info);
    } catch (const EVDBException&) {
      return false;
    }
  });
  manager.SetClearWaitLevelInFileServer([&lockFile](TVDBSessionLockInfo* info) {
    try {
      lockFile.ClearWaitLevel(info);
    } catch (const EVDBException&) {
    }
  });
}

}  // namespace vdb
