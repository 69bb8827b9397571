// TVDBTableLockFile: a table's locks shared between processes as byte-range locks on the bytes of
// the table's lock file, plus a small header (range of sessions that opened the table, highest wait
// level of the S, IRW and RW waiters of all processes) that lets other processes' older waiters go
// first.
//
// Content layout, M = MaxSessionCount, s = session id 0..M-1 (all little-endian):
//   0 X byte, 1 IRW byte, 2 RW byte (locked only)
//   3 header: MinSessionID u32, MaxSessionID u32 (all bits set: none), IRWMaxWaitLevel u8,
//     RWMaxWaitLevel u8, SMaxWaitLevel u8
//   14 + s IS byte, 14 + M + s S byte, 14 + 2M + s U byte (locked only)
//   14 + 3M + s U wait level of s (0..255), 14 + 4M + 6s record id s holds or wants U on (PageNo i32,
//   PageItemNo u16; all 0xFF when none)
// Content size 14 + 10 M. Nothing here is enciphered.
//
// Where the content lives is the TVDBLockFileContent's business: the file lock and the content
// bytes are reached only through it. TVDBDbFileLockContent keeps the content at a fixed offset of a
// platform DbFile. Each call takes the file lock (retried every millisecond) for its duration,
// which makes each attempt atomic across processes and threads; the table locks themselves are the
// byte locks, held until UnlockTable. LockTable never waits for a table lock: the lock manager
// retries. A database opened read-only takes its IS and S bytes and the file lock as read locks,
// neither reads nor writes the header, and is refused IRW, RW, U and X. Errors of the content raise
// EVDBException. One object per table and process; its caller serialises the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "dbengine/core/VDBRecords.h"
#include "platform/DbFile.h"

namespace vdb {

class TVDBTableLockManager;
class TVDBCache;
class TVDBDiskPageManager;
class TVDBInternalDBFile;

// The bytes of a lock file. Locks are exclusive on a writable file; on a read-only one a shared
// request takes a read lock and an exclusive one is refused.
class TVDBLockFileContent {
 public:
  virtual ~TVDBLockFileContent() = default;
  virtual bool ReadOnly() const = 0;
  virtual int64_t GetContentSize() = 0;
  // Sets the content size (new bytes zero).
  virtual void SetContentSize(int64_t size) = 0;
  virtual void ReadContent(void* buffer, int32_t count, int32_t position) = 0;
  virtual void WriteContent(const void* buffer, int32_t count, int32_t position) = 0;
  // One attempt each; no waiting.
  virtual bool LockFile(bool exclusive) = 0;
  virtual void UnlockFile() = 0;
  virtual bool LockByte(int32_t byteNo, bool exclusive) = 0;
  virtual bool UnlockByte(int32_t byteNo) = 0;
  // Any lock, also this object's own.
  virtual bool IsByteLocked(int32_t byteNo) = 0;
};

// Content at a fixed offset of a DbFile; the file lock is one byte at its own offset (outside the
// content). Read and write failures raise 10647 / 10651, content beyond the file 10655.
class TVDBDbFileLockContent : public TVDBLockFileContent {
 public:
  TVDBDbFileLockContent(platform::DbFile& file, int64_t fileLockOffset, int64_t contentOffset);
  bool ReadOnly() const override;
  int64_t GetContentSize() override { return FContentSize; }
  void SetContentSize(int64_t size) override;
  // Takes the content size from the file length (what follows the content offset).
  void LoadContentSize();
  void ReadContent(void* buffer, int32_t count, int32_t position) override;
  void WriteContent(const void* buffer, int32_t count, int32_t position) override;
  bool LockFile(bool exclusive) override;
  void UnlockFile() override;
  bool LockByte(int32_t byteNo, bool exclusive) override;
  bool UnlockByte(int32_t byteNo) override;
  bool IsByteLocked(int32_t byteNo) override;

 private:
  void CheckRange(int32_t position, int32_t count) const;
  platform::DbFile& FFile;
  int64_t FFileLockOffset;
  int64_t FContentOffset;
  int64_t FContentSize = 0;
};

// Content in a table's lock file of a disk database: a direct-access internal file (page type 9,
// object id = the table id). The file lock is byte 0 of its first page; content byte n is the file
// byte that holds it. Writes are never part of a commit (they bypass the commit journal). Errors are
// the internal file's (VDBInternalDBFile.h).
class TVDBInternalFileLockContent : public TVDBLockFileContent {
 public:
  // file: opened and read, direct access; not owned.
  explicit TVDBInternalFileLockContent(TVDBInternalDBFile& file);
  bool ReadOnly() const override;
  int64_t GetContentSize() override;
  // The size is the internal file's; the content is zeroed.
  void SetContentSize(int64_t size) override;
  void ReadContent(void* buffer, int32_t count, int32_t position) override;
  void WriteContent(const void* buffer, int32_t count, int32_t position) override;
  bool LockFile(bool exclusive) override;
  void UnlockFile() override;
  bool LockByte(int32_t byteNo, bool exclusive) override;
  bool UnlockByte(int32_t byteNo) override;
  bool IsByteLocked(int32_t byteNo) override;

 private:
  TVDBInternalDBFile& FFile;
  bool FFileLockExclusive = true;
};

struct TVDBTableLockFileHeader {
  static constexpr int32_t StoredSize = 11;
  uint32_t MinSessionID = 0xFFFFFFFF;
  uint32_t MaxSessionID = 0xFFFFFFFF;
  uint8_t IRWMaxWaitLevel = 0;
  uint8_t RWMaxWaitLevel = 0;
  uint8_t SMaxWaitLevel = 0;
};

class TVDBTableLockFile {
 public:
  static constexpr int32_t XByte = 0;
  static constexpr int32_t IRWByte = 1;
  static constexpr int32_t RWByte = 2;
  static constexpr int32_t HeaderOffset = 3;
  static constexpr int32_t SessionAreaOffset = 14;

  // content: not owned. maxWaitTime: milliseconds over which a waiter's level rises to 255.
  TVDBTableLockFile(TVDBLockFileContent* content, uint32_t maxWaitTime);
  // The lock file of a disk table (an internal file of page type 9 with the table id as object
  // id). cache: the cache CreateFile and DeleteFile write through (may be nullptr for an object
  // that only locks). Not usable until CreateFile or OpenFile(startPageNo).
  TVDBTableLockFile(TVDBDiskPageManager* pageManager, TVDBCache* cache, int32_t tableID, uint32_t maxWaitTime);
  ~TVDBTableLockFile();
  TVDBTableLockFile(const TVDBTableLockFile&) = delete;
  TVDBTableLockFile& operator=(const TVDBTableLockFile&) = delete;

  // Disk table: makes the internal file with 14 + 10 M zero bytes (M = the database header's
  // MaxSessionCount; 0: 11889) under the session, state type dbstTableLockFile and state, through
  // the cache; answers its first page. The object then locks through it.
  int32_t CreateFile(int32_t sessionID, uint32_t state);
  // Disk table: opens the file at startPageNo with direct access, reads its chain under the file
  // lock and takes M from its size (11890 when it holds no whole count).
  void OpenFile(int32_t startPageNo);
  // Disk table: removes the file's pages (state type dbstTableLockFile) through the cache.
  void DeleteFile(int32_t startPageNo, int32_t sessionID, uint32_t state);
  // The first page of the disk table's file; 10483 without one.
  int32_t StartPageNo() const;

  static int64_t ContentSizeFor(uint32_t maxSessionCount) { return 14 + 10 * static_cast<int64_t>(maxSessionCount); }
  // Sizes and zeroes the content for maxSessionCount sessions (0: 11889).
  void CreateFile(uint32_t maxSessionCount);
  // Takes the session count from the content size (no whole count above 0: 11890).
  void OpenFile();
  uint32_t GetMaxSessionCount() const { return FMaxSessionCount; }

  // Content offsets of a session's bytes.
  int32_t ISByte(int32_t s) const { return SessionAreaOffset + s; }
  int32_t SByte(int32_t s) const { return SessionAreaOffset + static_cast<int32_t>(FMaxSessionCount) + s; }
  int32_t UByte(int32_t s) const { return SessionAreaOffset + 2 * static_cast<int32_t>(FMaxSessionCount) + s; }
  int32_t UWaitLevelByte(int32_t s) const {
    return SessionAreaOffset + 3 * static_cast<int32_t>(FMaxSessionCount) + s;
  }
  int32_t RecordIDOffset(int32_t s) const {
    return SessionAreaOffset + 4 * static_cast<int32_t>(FMaxSessionCount) + 6 * s;
  }

  // One attempt at info->WaitLockType under the file lock. A session id outside 0..M-1 is refused.
  // An attempt that raises (an error of the content) leaves the byte it took unlocked again.
  bool LockTable(TVDBSessionLockInfo* info);
  bool UnlockTable(TVDBSessionLockInfo* info);
  void ClearWaitLevel(TVDBSessionLockInfo* info);

  TVDBTableLockFileHeader ReadLockHeader();

 private:
  class TFileLock;
  class TByteClaim;
  bool ValidSession(int32_t s) const { return s >= 0 && static_cast<uint32_t>(s) < FMaxSessionCount; }
  void WriteLockHeader();
  void ResetHeader();
  void ResetUState();
  bool IsBlockedByWaiters(const TVDBSessionLockInfo& info, uint8_t level);
  bool TryLockIS(const TVDBSessionLockInfo& info);
  // Enters the session in the header's range of openers (the first opener resets the header).
  void EnterSessionRange(uint32_t sessionID);
  bool TryLockS(const TVDBSessionLockInfo& info, uint8_t level);
  bool TryLockIRW(const TVDBSessionLockInfo& info, uint8_t level);
  bool TryLockRW(const TVDBSessionLockInfo& info, uint8_t level);
  bool TryLockX(const TVDBSessionLockInfo& info);
  bool TryLockU(const TVDBSessionLockInfo& info, uint8_t level);
  void UpdateWaitLevel(uint8_t& stored, bool granted, uint8_t level);
  uint8_t ReadUWaitLevel(int32_t s);
  void WriteUWaitLevel(int32_t s, uint8_t level);
  TVDBRecordID ReadRecordID(int32_t s);
  void WriteRecordID(int32_t s, const TVDBRecordID& id);
  void GetRange(uint32_t& first, uint32_t& last) const;

  // The session count from the content size (11890); the caller holds the file lock.
  void TakeSessionCount();
  // The disk table's file opened with direct access at startPageNo, read under its file lock.
  void OpenInternalFile(int32_t startPageNo);

  TVDBLockFileContent* FContent;
  // Disk table: the page store, the cache for creating and deleting, and the direct-access file.
  TVDBDiskPageManager* LPageManager = nullptr;
  TVDBCache* LCache = nullptr;
  int32_t FTableID = -1;
  std::unique_ptr<TVDBInternalDBFile> FHandle;
  std::unique_ptr<TVDBInternalFileLockContent> FOwnContent;
  uint32_t FMaxSessionCount = 0;
  uint32_t FMaxWaitTime;
  TVDBTableLockFileHeader FHeader;
};

// Makes the manager mirror its grants, releases and abandoned waits in the lock file. A refusal of
// the lock file refuses the grant; an error of the lock file while locking reaches the caller with
// its code (the byte it took is released); errors while releasing are ignored. afterGrant, when
// set, runs after a grant in the file made while this process holds none of the locks that shut out
// other writers (S, IRW, RW, X), and may raise (the grant is then undone). The lock file
// must outlive the manager.
void BindTableLockFile(TVDBTableLockManager& manager, TVDBTableLockFile& lockFile,
                       std::function<void()> afterGrant = {});

}  // namespace vdb
