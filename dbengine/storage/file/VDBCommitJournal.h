// TVDBCommitJournal: makes the writes of one commit atomic in the database file.
//
// While a commit runs, every range of the database file that is about to be overwritten first has
// its stored bytes (as they lie in the file, enciphered or not) appended to a journal file beside
// the database ("<database path>-journal"), together with the file's length at the start. When a
// write or a sync of the commit fails, the journal is played back: the old bytes go back, the file
// is cut to its old length and synced, and the journal goes. When the commit succeeds, the file is
// synced (with flush asked) and the journal is emptied and deleted: that is the commit point. A
// journal left by a process that died in a commit is played back by the next process that reads or
// writes the database (TVDBDiskPageManager::RecoverHotJournal).
//
// A journal names its database: the device and inode of the file and up to two guarded ranges (the
// database header, the free-space header) with the CRC-32 of their bytes at the start. A journal
// whose file differs, or whose guarded bytes (with the journal's records laid over them) differ, is
// never played: it is moved aside to "<journal>-unmatched-<16 hex digits>".
//
// Journal layout (little-endian):
//   header, 96 bytes: signature 56 44 42 4A 52 4E 4C 31, format version u32 (2), reserved u32 (0),
//     original file length i64, salt u64 (random per journal), device u64, inode u64, guard count
//     u32, reserved u32, two guards (position i64, byte count u32, CRC-32 u32; unused ones zero),
//     CRC-32 of bytes 0..87 u32, reserved u32 (0)
//   records, one per range: file position i64, byte count u32, CRC-32 (of the salt, the first 12
//     bytes of the record and the bytes) u32, then the old bytes.
// A journal whose header fails its checks was never started (its commit wrote nothing yet): it is
// dropped. Playback stops at the first record that fails its checks (torn at a crash; its range was
// not written yet when the journal was synced first); a record never reaches past the original
// length, and its size is checked against the journal's before anything is allocated. A journal
// found beside a file (not one this object wrote) whose records reach past the file's end is
// another file's: moved aside, as one whose identity differs.
//
// With flush asked, records are synced before the range they protect is written (and the directory
// once the journal exists), and the database file is synced before the journal goes. A commit that
// knows its writes ahead (a cache applying its pages) journals them all first and syncs once
// (BeforeWrites), so its syncs do not grow with its page count. The commit point is the emptying of
// the journal: a failure after it (its sync, its deletion) is not reported, the commit has taken
// effect. A played-back journal is emptied and synced before it is deleted. Without flush no sync is
// made: a failed write is still undone, a crash of the system may not be.
//
// Threads: the disk page manager calls it under its file I/O lock, for the one thread that owns the
// commit (TVDBDiskPageManager::BeginCommitJournal). Errors raise EVDBException: journal file
// failures 30380 (open), 30381 (write), 30382 (sync), 30383 (read); the database file's own codes
// for its transfers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/DbFile.h"

namespace vdb {

class TVDBDatabaseFile;

// What Recover found.
enum class TVDBJournalRecovery : uint8_t {
  None,       // no journal
  Dropped,    // a journal whose header fails its checks (never started): deleted
  Played,     // played back and deleted
  Unmatched,  // made for another file or another state of it: moved aside, nothing played
};

class TVDBCommitJournal {
 public:
  static constexpr int32_t MaxGuards = 2;
  static constexpr int32_t MaxGuardBytes = 4096;
  struct TGuard {
    int64_t Pos = 0;
    int32_t Count = 0;
    uint32_t CRC = 0;
  };
  struct TIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int32_t GuardCount = 0;
    TGuard Guards[MaxGuards];
  };

  static constexpr int64_t HeaderSize = 96;
  static constexpr int64_t RecordHeaderSize = 16;
  // The largest range one record holds; a bigger write is split.
  static constexpr int64_t MaxRecordBytes = 1 << 20;

  // The journal's path for a database file path.
  static std::string JournalPathFor(const std::string& databasePath);

  explicit TVDBCommitJournal(platform::DbFileSystem& fileSystem);
  // Closes the journal file; a journal still active stays on disk for recovery. Never raises.
  ~TVDBCommitJournal();
  TVDBCommitJournal(const TVDBCommitJournal&) = delete;
  TVDBCommitJournal& operator=(const TVDBCommitJournal&) = delete;

  // Starts recording the commit's old bytes of db. The journal file is made on the first record.
  // firstPageOffset and pageSize map written positions to page numbers (TouchedPages).
  void Start(TVDBDatabaseFile& db, const std::string& journalPath, bool flush, int64_t firstPageOffset,
             int32_t pageSize);
  // Guards count bytes at pos (at most MaxGuardBytes, at most MaxGuards per commit): the journal is
  // played back only into a file whose bytes there, with the records laid over them, are the ones
  // they are now. Call after Start, before the first write.
  void AddGuard(int64_t pos, int32_t count);
  bool IsActive() const { return LDatabase != nullptr; }
  bool GetFlush() const { return FFlush; }
  // Asks flush from now on; records made so far are synced before the next write.
  void UpgradeFlush() { FFlush = FFlush || IsActive(); }

  // Before count bytes at pos are overwritten: the old bytes within the original length that no
  // record holds yet are journaled (and synced with flush).
  void BeforeWrite(int64_t pos, int64_t count);
  // Before a run of writes of the ranges (position, count): every record they need is written
  // first and the journal synced once (with flush), so the writes that follow add neither.
  void BeforeWrites(std::vector<std::pair<int64_t, int64_t>> ranges);
  // Before the file is cut to newSize: the bytes that go are journaled.
  void BeforeTruncate(int64_t newSize);

  // The commit is done: with flush the database file is synced; then the journal is emptied
  // (synced with flush) and deleted. Raises when the sync or the emptying fails; the journal is
  // still active then, for Rollback.
  void Finish();
  // Plays the journal back into the database file, cuts it to its old length, syncs it and deletes
  // the journal. Raises when the database file or the journal fails; the journal then stays on
  // disk (playing it back again is harmless) and the object is inactive.
  void Rollback();

  // Page numbers of every page the commit wrote (also past the old length).
  const std::set<int32_t>& TouchedPages() const { return FTouchedPages; }
  // How many records were journaled in this commit; for tests.
  int32_t RecordCount() const { return FRecordCount; }

  // Plays back a journal found at journalPath into db (open read-write, no other writer) and
  // deletes it; a journal whose header fails its checks is deleted, one made for another file or
  // state, or with a record past the end of db, is moved aside (30380 when that fails). With pages, the numbers of the pages played back
  // or cut off are added to it (pages of pageSize bytes from firstPageOffset).
  static TVDBJournalRecovery Recover(platform::DbFileSystem& fileSystem, const std::string& journalPath,
                                     TVDBDatabaseFile& db, std::set<int32_t>* pages = nullptr,
                                     int64_t firstPageOffset = 0, int32_t pageSize = 0);
  // Whether a journal file exists at journalPath.
  static bool Exists(platform::DbFileSystem& fileSystem, const std::string& journalPath);

 private:
  // Adds the numbers of the pages that [pos, pos + count) touches.
  // Recover; ownJournal: the journal this object just wrote (Rollback), whose records are trusted to
  // lie within the file.
  static TVDBJournalRecovery Play(platform::DbFileSystem& fileSystem, const std::string& journalPath,
                                  TVDBDatabaseFile& db, std::set<int32_t>* pages, int64_t firstPageOffset,
                                  int32_t pageSize, bool ownJournal);
  static void AddPages(std::set<int32_t>& pages, int64_t firstPageOffset, int32_t pageSize, int64_t pos, int64_t count);
  void OpenJournal();
  void AppendRecord(int64_t pos, int64_t count);
  // Records the old bytes of [pos, pos + count) that no record holds yet; no sync.
  void JournalRange(int64_t pos, int64_t count);
  // With flush: syncs the records written since the last sync.
  void SyncRecords();
  void Reset() noexcept;
  void CloseAndDelete() noexcept;

  platform::DbFileSystem& FFileSystem;
  TVDBDatabaseFile* LDatabase = nullptr;
  std::string FPath;
  std::unique_ptr<platform::DbFile> FJournal;
  bool FFlush = false;
  bool FUnsynced = false;
  int64_t FOriginalLength = 0;
  int64_t FJournalSize = 0;
  uint64_t FSalt = 0;
  TIdentity FIdentity;
  bool FDirectorySynced = false;
  int64_t FFirstPageOffset = 0;
  int32_t FPageSize = 0;
  int32_t FRecordCount = 0;
  // Journaled ranges, start -> end (exclusive), never overlapping.
  std::map<int64_t, int64_t> FCovered;
  std::set<int32_t> FTouchedPages;
};

}  // namespace vdb

namespace vdb {

// While one lives on a thread, that thread's writes to a database file are not journaled: for
// structures that are not part of any commit (lock files, the active-session list), whose old bytes
// must never come back.
class TVDBCommitJournalBypass {
 public:
  TVDBCommitJournalBypass();
  ~TVDBCommitJournalBypass();
  TVDBCommitJournalBypass(const TVDBCommitJournalBypass&) = delete;
  TVDBCommitJournalBypass& operator=(const TVDBCommitJournalBypass&) = delete;
  static bool Active();
};

}  // namespace vdb
