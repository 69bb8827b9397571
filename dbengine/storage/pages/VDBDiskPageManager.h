// TVDBDiskPageManager: the page store of one disk database file.
//
// It creates and opens the file, reads and checks the database header, derives the region offsets,
// tests the encryption key, moves whole pages between the page cache and the file (enciphering a
// copy of every page except the plain ones), hands out and takes back page numbers through its
// free-space manager, and owns the byte-range locks by which processes sharing the file take turns
// on the free-space map (locked byte 0), the table list (1) and the stored functions (2).
//
// Ownership: the manager owns its TVDBDatabaseFile and, while a database is open, its
// TVDBDatabaseFreeSpaceManager; the file system it opens files through is not owned.
// Threads: every file transfer runs under FDatabaseFileThreadSync; free-space and table list work
// runs under their reader/writer locks, always taken after the byte lock of the same structure.
// Processes: byte locks never wait; the lock operations retry without pause until the lock time-out
// (at least 10000 ms of the engine tick). In a read-only database every byte lock is a read lock, so
// readers share the file and a writer still excludes them. A database opened exclusively takes no
// byte locks.
// Hot journals: a commit journal whose writer is gone is played back before this manager reads
// anything of the database: at open, when the commit lock is taken, and before the locks that read
// content (RecoverHotJournal).
// Errors: EVDBException with the native codes given at each operation; header values are checked
// before they drive any offset, so a bad file gives an error and is left as it was. A failed open
// closes the file again and frees what it made.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "dbengine/storage/file/VDBCommitJournal.h"
#include "dbengine/storage/file/VDBDatabaseFile.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "dbengine/storage/pages/VDBPageManager.h"

namespace vdb {

class TVDBDatabaseFreeSpaceManager;

class TVDBDiskPageManager : public TVDBPageManager {
 public:
  // fileSystem: where the database file is opened (the POSIX one when nullptr); not owned.
  explicit TVDBDiskPageManager(const TVDBLockParams& lockParams, platform::DbFileSystem* fileSystem = nullptr);
  // Closes the database and wipes the key material; never raises.
  ~TVDBDiskPageManager() override;
  const char16_t* ClassName() const override { return u"TVDBDiskPageManager"; }

  // Creates the file (replacing one of that name), writes the header and lays down the free-space
  // map; the database stays open, read-write and exclusive. 10461 when a file is open already;
  // 50028 for an extent size below 4 or not dividing the bits of a bitmap page; 10476 for a page
  // size too small to hold a page header and an internal-file header.
  void CreateAndOpenDatabase(const AnsiString& fileName, const String& fileNameUnicode, uint32_t maxSessionCount,
                             uint16_t pageSize, uint16_t extentPageCount, bool unicodeNames);
  // Opens an existing database. aReadOnly comes back true when the file could only be read.
  // 10462 in use, 11351 missing, 11289 no header, 10470 signature, 10637 version, 10712 wrong key,
  // 10470 / 50028 for header values that cannot describe a database, 12297 free-space lock.
  void OpenDatabase(const AnsiString& fileName, const String& fileNameUnicode, bool& aReadOnly, bool aExclusive,
                    bool doNotCheckPassword);
  // Sets the file size from the free-space map (when writable) and closes; nothing when closed.
  // With countWriterOut the open-writer count goes down by one first, in the same hold of the
  // commit lock, unless a page number was lost (GetPageNumbersLost).
  void CloseDatabase(bool countWriterOut = false);
  void FlushFileBuffers() override;

  int32_t GetTotalPageCount();  // 11778 closed, 12299 lock
  // For checks that a page number lies inside the database: the page count this manager last read
  // or wrote when pageNo lies below it (no lock, no read), else GetTotalPageCount. A count that grew
  // since is read again; one another process cut since may pass a number past the new end, whose
  // read then fails.
  int32_t GetPageCountCovering(int32_t pageNo);
  int32_t GetFreePageCount();   // 11779 closed, 12300 lock
  int64_t GetOffsetToDBHeader();
  bool IsVerovuredDatabaseFile(const AnsiString& fileName, const String& fileNameUnicode);
  // Cuts an appended database (and everything after it) off its file; 11832 while this manager has
  // a file open. A missing file is left alone.
  void RemoveDatabaseFromExe(const AnsiString& fileName, const String& fileNameUnicode);

  // Header and control-header transfers (region table of the file layout).
  void ReadDBHeader();
  void WriteDBHeader();
  void ReadFSMHeader();
  void WriteFSMHeader();
  // The table list header is read into / written from the caller's record.
  void ReadTLHeader(TVDBTLHeader& header);
  void WriteTLHeader(const TVDBTLHeader& header);
  void ReadSFMHeader(TVDBSFMHeader& header);
  void WriteSFMHeader(const TVDBSFMHeader& header);

  int64_t GetPageOffset(int32_t pageNo);  // 10471 for a negative page number
  // count bytes at offset inside page pageNo, without the page cache; raw: never enciphered.
  void ReadPageData(void* buffer, int32_t pageNo, bool raw, int32_t count, int32_t offset);
  void WritePageData(const void* buffer, int32_t pageNo, bool raw, int32_t count, int32_t offset);
  void ReadBufferLocked(void* buffer, int32_t errorCode, int64_t pos, int32_t count);
  void WriteBufferLocked(const void* buffer, int32_t errorCode, int64_t pos, int32_t count);
  String GetDatabaseFileName() const;
  // The file's size, under the file I/O lock.
  int64_t GetFileSize();
  void SetFileSizeFromFSM();

  bool LockFSM(bool write);
  bool UnlockFSM();
  bool LockTableList(bool write);
  bool UnlockTableList();
  bool LockStoredFunctions();
  bool UnlockStoredFunctions();
  bool LockPageByte(int32_t pageNo, uint16_t offset, bool exclusive);
  bool UnlockPageByte(int32_t pageNo, uint16_t offset, bool exclusive);
  bool IsPageByteLocked(int32_t pageNo, uint16_t offset);
  bool IsRegionLocked(int64_t offset, int32_t count);

  // Page store operations of the cache.
  int32_t GetPageCount() override;
  int32_t DirectAddPage() override;
  int32_t GetPageNumberBatchLimit() const override;
  void DirectAddPages(TVDBPageArray& pages, int32_t count) override;
  void InitPage(TVDBPage* page) override;
  void InternalAddPages(TVDBPageArray& pages, int32_t count, bool consecutiveOrder) override;
  void InternalRemovePages(TVDBPageArray& pages, int32_t numPagesFromEnd) override;
  void InternalAddPage(TVDBPage* page) override;
  void InternalRemovePage(int32_t pageNo) override;
  void InternalReadPage(TVDBPage* page) override;
  void InternalWritePage(TVDBPage* page) override;
  // An enciphered page leaves as its spill holds it: the spill enciphers as the file does.
  void InternalWriteStoredPage(TVDBPage* page, const uint8_t* stored) override;
  // In this thread's commit: the old bytes of every page go to the journal before the first is
  // written, with one sync.
  void PrepareWritePages(const std::vector<int32_t>& pageNos) override;
  // A cache of this thread's commit goes: the numbers it applied are kept for a playback.
  void ForgetCache(TVDBCache* cache) noexcept override;
  // The dirty-page limit in pages (at least 1 while the limit is above 0); 0 while no file is open
  // read-write.
  int32_t GetSpillPageLimit() const override;
  // A spill file beside the database ("<database path>-spill-<16 hex digits>", its name deleted as
  // soon as it is open); its pages are enciphered as the database's pages are.
  std::unique_ptr<TVDBPageSpill> CreatePageSpill() override;

  // ---- Dirty-page limit ----
  // The bytes of changed pages a table cache keeps in memory for a transaction or operation before
  // it spills the others (VDBPageSpill.h); 0 keeps them all in memory. A new manager starts with
  // the process default, DefaultDirtyPageLimit unless changed.
  static constexpr int64_t DefaultDirtyPageLimit = int64_t{2} << 20;
  void SetDirtyPageLimit(int64_t bytes) { FDirtyPageLimit = bytes < 0 ? 0 : bytes; }
  int64_t GetDirtyPageLimit() const { return FDirtyPageLimit; }
  static void SetProcessDirtyPageLimit(int64_t bytes);
  static int64_t GetProcessDirtyPageLimit();
  bool IsSystemPage(int32_t pageNo) override;

  // ---- Commit journal (VDBCommitJournal.h) ----
  // Makes this thread's writes to the file until the matching End/Abort atomic: the old bytes of
  // every range overwritten go to the journal first. Nested calls of the same thread join the
  // running commit (flush once asked stays asked). The outermost call takes the commit lock (a
  // process mutex plus, when shared, a byte lock at CommitLockOffset), which LockFSM(true) and
  // LockTableList(true) of other threads and processes take too, and plays back a journal that a
  // dead process left. 30384 when the commit lock is not obtained within the lock time-out.
  // Nothing is journaled for a read-only database or while no file is open.
  void BeginCommitJournal(bool flush);
  // Ends one level. The outermost finishes the commit: with flush the file is synced, then the
  // journal goes. When that fails, or an inner level was aborted, the commit is played back as by
  // AbortCommitJournal and the error raised (30385 for an aborted inner level).
  void EndCommitJournal();
  // Ends one level after a failure. The outermost plays the journal back, drops the cached pages the
  // commit wrote (from the database cache, its attached table caches and the caches added with
  // AddCommitJournalCache) and releases the commit lock; an inner one marks the commit failed.
  // After a playback, the numbers that caches added with AddCommitJournalCache took ahead of the
  // commit for the modifications they applied in it are owned by nothing again: they go back to
  // the free-space map (in a free-space transaction of their own; when that fails they stay used).
  // Raises only when the playback itself fails (the journal then stays for the next commit or open).
  void AbortCommitJournal();
  // A cache whose pages the running commit writes; dropped from on playback, and joined to the
  // commit (TVDBCache::JoinCommit) so that the numbers it applies are given back on playback.
  void AddCommitJournalCache(TVDBCache* cache);
  // Whether this thread runs a commit on this database.
  bool InCommitJournal() const;
  // Before database content is read: a journal whose writer is gone (its commit lock is free) is
  // played back under the commit lock and the cached pages it restores are dropped. A read-only
  // database plays it back through a read-write handle of its own, or raises 30380. A journal that
  // a commit of this process or a live one of another process writes is left alone.
  void RecoverHotJournal();
  // The journal's path for the open file (made when the file is opened).
  const std::string& GetJournalPath() const { return FJournalPath; }
  // The journal of the running commit; for tests.
  const TVDBCommitJournal& GetCommitJournal() const { return FCommitJournal; }
  // Byte of the database file, past any data, locked while a process commits.
  static constexpr int64_t CommitLockOffset = int64_t{1} << 62;

  // ---- Writers of the file (DBHeaderOpenWriterCountOffset) ----
  // The header's open-writer count as the file holds it now.
  uint8_t ReadOpenWriterCount();
  // Writes the count; inside this thread's commit the old byte is journaled like any write.
  void WriteOpenWriterCount(uint8_t count);
  // Counts this open in (+1, saturating at 255) or out (-1, never below 0; 255 stays) under the
  // commit lock, as one write of the byte in place: one byte cannot be half written by a process
  // that dies, and a failed write leaves the old count, so no journal is made for it (outside a
  // commit of this thread; inside one the byte is journaled like any write). Nothing for a
  // read-only or closed file. 30384 when the commit lock is not obtained.
  void CountOpenWriter(bool in);
  // Whether a page number this manager was to give back stayed used (a free-space transaction that
  // failed, or numbers a commit's playback left without memory to note them): the map then marks a
  // page used that nothing owns.
  bool GetPageNumbersLost() const { return FPageNumbersLost.load(); }

  // Whether a page moves without enciphering: bitmap and lock-file pages by their state type,
  // session-list and table-lock pages by the type in their header.
  static bool IsPlainPage(const TVDBPage& page);
  bool IsEncrypted() const { return FDBHeader.CryptoHeader.CryptoAlgorithm != craNone; }

  // The key material; the owner fills it before opening or creating.
  TVDBCryptoInfo& CryptoInfo() { return FCryptoInfo; }
  const TVDBDBHeader& GetDBHeader() const { return FDBHeader; }
  const TVDBRegionOffsets& GetOffsets() const { return FOffsets; }
  const TVDBLockParams& GetLockParams() const { return FLockParams; }
  TVDBDatabaseFreeSpaceManager* GetFreeSpaceManager() const { return FDatabaseFreeSpaceManager.get(); }
  TVDBDatabaseFile& GetDatabaseFile() { return *FDatabaseFile; }
  bool IsOpened() const { return FDatabaseFile->GetIsOpened(); }

 private:
  void InitDBHeader();
  // 10707 for a number the free-space manager gave that lies outside the database.
  void CheckNewPageNo(int32_t pageNo);
  // Region offsets from a header read at headerOffset, after its values were checked.
  void CheckHeaderValues(const TVDBDBHeader& h, int32_t code) const;
  // The first page of FOffsets and the header's page size against the file's length (code).
  void CheckHeaderAgainstFile(int32_t code);
  // The free-space header's page count against the file's length at open (11780).
  void CheckPageCountAgainstFile();
  // Spins on the locked byte (0, 1 or 2) until granted or the time-out has passed.
  bool LockLockedByte(int32_t byteNo);
  bool UnlockLockedByte(int32_t byteNo);
  void ReleaseAfterFailedOpen() noexcept;
  // Sets FJournalPath for the file just opened.
  void SetJournalPath();
  // CountOpenWriter's change; the caller holds the commit lock.
  void ChangeOpenWriterCount(bool in);
  void Transfer(bool write, void* buffer, int64_t count, int64_t pos, int32_t errorCode);
  // The commit lock; false after the time-out (at once without wait). The outermost holder plays
  // back a journal a dead process left (RecoverDeadJournal), and raises when that fails.
  bool LockCommit(bool wait = true);
  void UnlockCommit();
  // Journals the old bytes before this thread overwrites them in a commit; under the file I/O lock.
  bool JournalsThisThread() const;
  // Through a handle of its own (read-write, shared): a journal beside the file whose commit lock is
  // free is played back (true). 30380 when the file can only be read and such a journal exists.
  bool PlayHotJournalAtOpen(const AnsiString& fileName, const String& fileNameUnicode, std::set<int32_t>* pages);
  // Plays back a journal left by a process that died in a commit; the caller holds the commit lock.
  void RecoverDeadJournal();
  // A number handed out in this thread's commit is noted (FCommitNewPageNos).
  void NoteNewPageNos(const TVDBPageArray& pages, int32_t from);
  // Ends the commit for the caches it took in; answers the numbers they applied that the commit did
  // not hand out itself.
  std::vector<int32_t> LeaveCommitCaches() noexcept;
  // After a playback: drops every cached copy of the pages the commit wrote.
  void DropCommittedPages(const std::set<int32_t>& pages) noexcept;

  std::unique_ptr<TVDBDatabaseFile> FDatabaseFile;
  platform::DbFileSystem* FFileSystem;
  TVDBReadWriteThreadSyncBySingleCriticalSection FDatabaseFileThreadSync;
  TVDBReadWriteThreadSyncByCriticalSections FFSMThreadSync;
  TVDBReadWriteThreadSyncByCriticalSections FTLThreadSync;
  std::unique_ptr<TVDBDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  TVDBDBHeader FDBHeader;
  TVDBRegionOffsets FOffsets;
  TVDBLockParams FLockParams;
  TVDBCryptoInfo FCryptoInfo;
  int64_t FDirtyPageLimit;

  // Commit lock and journal. FCommitMutex (recursive) is held by the committing thread for the
  // whole commit and by LockFSM(true) / LockTableList(true) of other threads; the counters below
  // are guarded by it.
  std::recursive_mutex FCommitMutex;
  int32_t FCommitLockDepth = 0;
  bool FCommitByteHeld = false;
  int32_t FJournalDepth = 0;
  bool FJournalFailed = false;
  std::atomic<std::thread::id> FJournalOwner{};
  std::vector<TVDBCache*> FJournalCaches;
  // Numbers handed out inside the running commit: its playback frees them by itself.
  std::set<int32_t> FCommitNewPageNos;
  // Numbers applied in the running commit by caches that went before it ended.
  std::vector<int32_t> FGoneCachePageNos;
  TVDBCommitJournal FCommitJournal;
  std::string FJournalPath;
  std::atomic<bool> FPageNumbersLost{false};
  // TotalPageCount of the free-space header as last read or written (GetPageCountCovering).
  std::atomic<int32_t> FKnownPageCount{0};
  // Set while LockFSM(true) / LockTableList(true) hold the commit lock; guarded by their locks.
  bool FFSMHoldsCommit = false;
  bool FTLHoldsCommit = false;
};

}  // namespace vdb
