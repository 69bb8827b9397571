/*
 * Saves the old bytes of database ranges in a side file before they are overwritten, so that a
 * failed or interrupted commit can be undone. Start fixes the original length, a salt and the
 * file's identity, AddGuard may add content samples, and the Before methods then store old bytes
 * ahead of the caller's own writes. Finish ends the commit by emptying the journal. Rollback, for
 * a journal still open here, and Recover, for one found on disk, both rely on Play, which checks
 * everything before it changes the database. A per-thread counter at the end tracks nested bypass
 * scopes.
 */
#include "dbengine/storage/file/VDBCommitJournal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/file/VDBDatabaseFile.h"
#include "platform/Bytes.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr uint8_t kSignature[8] = {0x56, 0x44, 0x42, 0x4A, 0x52, 0x4E, 0x4C, 0x31};
// DecodeHeader accepts this number alone, and Play deletes a journal whose header does not decode.
// After a change here, journals left behind with the former number are dropped instead of played.
constexpr uint32_t kFormatVersion = 2;

constexpr int32_t kCodeOpen = 30380;
constexpr int32_t kCodeWrite = 30381;
constexpr int32_t kCodeSync = 30382;
constexpr int32_t kCodeRead = 30383;

[[noreturn]] void RaiseJournalError(int32_t code, const char16_t* what, const std::string& path, int rc) {
  throw EVDBException(code, u"Error - cannot %s commit journal '%s': %d %s",
                      {String(what), platform::Utf8ToUtf16(path), rc,
                       platform::Utf8ToUtf16(platform::SystemErrorText(rc))});
}

// Chains one CRC over the salt, the 12 bytes of position and count, and the data. The record's own
// CRC field starts at byte 12 and so stays out. The salt differs per commit, so leftover bytes of
// an earlier journal do not pass as records of this one.
uint32_t RecordCRC(uint64_t salt, const uint8_t* head, const uint8_t* data, int64_t count) {
  uint8_t s[8];
  platform::PutLE64(s, salt);
  uint32_t crc = CipherSuiteCRC32(0, s, sizeof s);
  crc = CipherSuiteCRC32(crc, head, 12);
  return CipherSuiteCRC32(crc, data, static_cast<size_t>(count));
}

// A short write that reports no error is raised as EIO, so callers can take a normal return to
// mean that every byte was accepted.
void WriteAll(platform::DbFile& file, const std::string& path, int64_t pos, const void* data, size_t count) {
  size_t done = 0;
  const int rc = file.WriteAt(pos, data, count, done);
  if (rc != 0 || done != count) RaiseJournalError(kCodeWrite, u"write", path, rc != 0 ? rc : EIO);
}

// Returns false on an error or a short read instead of raising, because Play treats an unreadable
// record as the end of the usable journal.
bool ReadAll(platform::DbFile& file, int64_t pos, void* data, size_t count) {
  size_t done = 0;
  return file.ReadAt(pos, data, count, done) == 0 && done == count;
}

struct JournalHeader {
  int64_t OriginalLength = 0;
  uint64_t Salt = 0;
  TVDBCommitJournal::TIdentity Identity;
};

constexpr size_t kGuardOffset = 56;
constexpr size_t kGuardSize = 16;
constexpr size_t kHeaderCRCOffset = kGuardOffset + TVDBCommitJournal::MaxGuards * kGuardSize;
// The 8 bytes after the guards are the 4-byte header CRC and 4 bytes left zero. Raising MaxGuards
// by one needs 16 more bytes of HeaderSize, or the build stops here.
static_assert(kHeaderCRCOffset + 8 == TVDBCommitJournal::HeaderSize);

void EncodeHeader(const JournalHeader& h, uint8_t* out) {
  // Clearing first gives unused guard slots and the gaps between fields a fixed value, which
  // matters because the CRC covers them too.
  std::memset(out, 0, TVDBCommitJournal::HeaderSize);
  std::memcpy(out, kSignature, sizeof kSignature);
  platform::PutLE32(out + 8, kFormatVersion);
  platform::PutLE64(out + 16, static_cast<uint64_t>(h.OriginalLength));
  platform::PutLE64(out + 24, h.Salt);
  platform::PutLE64(out + 32, h.Identity.Device);
  platform::PutLE64(out + 40, h.Identity.Inode);
  platform::PutLE32(out + 48, static_cast<uint32_t>(h.Identity.GuardCount));
  for (int32_t i = 0; i < h.Identity.GuardCount; ++i) {
    uint8_t* g = out + kGuardOffset + static_cast<size_t>(i) * kGuardSize;
    platform::PutLE64(g, static_cast<uint64_t>(h.Identity.Guards[i].Pos));
    platform::PutLE32(g + 8, static_cast<uint32_t>(h.Identity.Guards[i].Count));
    platform::PutLE32(g + 12, h.Identity.Guards[i].CRC);
  }
  // Must come last, since it covers every byte before its own offset.
  platform::PutLE32(out + kHeaderCRCOffset, CipherSuiteCRC32(0, out, kHeaderCRCOffset));
}

// Checks signature, version and CRC before using any field. When it returns false, h may be partly
// filled and must not be used.
bool DecodeHeader(const uint8_t* in, JournalHeader& h) {
  if (std::memcmp(in, kSignature, sizeof kSignature) != 0) return false;
  if (platform::GetLE32(in + 8) != kFormatVersion) return false;
  if (platform::GetLE32(in + kHeaderCRCOffset) != CipherSuiteCRC32(0, in, kHeaderCRCOffset)) return false;
  h.OriginalLength = static_cast<int64_t>(platform::GetLE64(in + 16));
  h.Salt = platform::GetLE64(in + 24);
  h.Identity.Device = platform::GetLE64(in + 32);
  h.Identity.Inode = platform::GetLE64(in + 40);
  const uint32_t guards = platform::GetLE32(in + 48);
  // The count is bounded before the loop, which uses it to index the fixed Guards array.
  if (guards > TVDBCommitJournal::MaxGuards) return false;
  h.Identity.GuardCount = static_cast<int32_t>(guards);
  for (uint32_t i = 0; i < guards; ++i) {
    const uint8_t* g = in + kGuardOffset + i * kGuardSize;
    TVDBCommitJournal::TGuard& guard = h.Identity.Guards[i];
    guard.Pos = static_cast<int64_t>(platform::GetLE64(g));
    guard.Count = platform::GetLE32(g + 8);
    guard.CRC = platform::GetLE32(g + 12);
    if (guard.Pos < 0 || guard.Count <= 0 || guard.Count > TVDBCommitJournal::MaxGuardBytes) return false;
  }
  return h.OriginalLength >= 0;
}

// One record that passed its checks: where its bytes lie in the journal and in the database file.
struct CheckedRecord {
  // Points at the saved data itself, past the record header.
  int64_t JournalPos;
  int64_t Pos;
  int64_t Count;
};

}  // namespace

std::string TVDBCommitJournal::JournalPathFor(const std::string& databasePath) { return databasePath + "-journal"; }

TVDBCommitJournal::TVDBCommitJournal(platform::DbFileSystem& fileSystem) : FFileSystem(fileSystem) {}

// Closes the file but does not delete it, so a commit that was neither finished nor rolled back
// leaves its journal on disk for Recover.
TVDBCommitJournal::~TVDBCommitJournal() {
  if (FJournal) FJournal->Close();
}

// Creates no file yet; that waits for the first record. The length taken here separates old bytes,
// which need saving, from growth, which an undo simply cuts off.
void TVDBCommitJournal::Start(TVDBDatabaseFile& db, const std::string& journalPath, bool flush,
                              int64_t firstPageOffset, int32_t pageSize) {
  Reset();
  FOriginalLength = db.GetSize();
  LDatabase = &db;
  FPath = journalPath;
  FFlush = flush;
  FFirstPageOffset = firstPageOffset;
  FPageSize = pageSize;
  platform::SecureRandomBytes(&FSalt, sizeof FSalt);
  FIdentity = TIdentity{};
  db.GetIdentity(FIdentity.Device, FIdentity.Inode);
}

// Stores the position, length and CRC of a stretch of the database, by which Play later recognises
// the file. It has to be called after Start and before the first record, because the header is
// written with that record and not again. Requests that come too late, exceed the limits or reach
// past the original length are silently ignored.
void TVDBCommitJournal::AddGuard(int64_t pos, int32_t count) {
  if (!IsActive() || FJournal || FIdentity.GuardCount >= MaxGuards || pos < 0 || count <= 0 ||
      count > MaxGuardBytes || pos + count > FOriginalLength)
    return;
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  LDatabase->ReadBuffer(bytes.data(), count, pos, kCodeRead, false);
  FIdentity.Guards[FIdentity.GuardCount++] = {pos, count, CipherSuiteCRC32(0, bytes.data(), bytes.size())};
}

// Leaves FOriginalLength and FPath alone; Rollback still reads the length after calling this.
// FJournal is not touched either, so callers deal with the handle themselves.
void TVDBCommitJournal::Reset() noexcept {
  LDatabase = nullptr;
  FFlush = false;
  FUnsynced = false;
  FRecordCount = 0;
  FJournalSize = 0;
  FDirectorySynced = false;
  FCovered.clear();
  FTouchedPages.clear();
}

void TVDBCommitJournal::OpenJournal() {
  const int rc = FFileSystem.Open(FPath, platform::DbFileAccess::ReadWrite, platform::DbFileShare::Shared, true, FJournal);
  if (rc != 0) RaiseJournalError(kCodeOpen, u"create", FPath, rc);
  uint8_t head[HeaderSize];
  EncodeHeader({FOriginalLength, FSalt, FIdentity}, head);
  WriteAll(*FJournal, FPath, 0, head, sizeof head);
  FJournalSize = HeaderSize;
}

// Reads the old bytes from the database, so it must run before the range is overwritten. Size,
// coverage and count advance only after the write succeeds; a failed attempt leaves FJournalSize
// in place and the next record goes to the same offset.
void TVDBCommitJournal::AppendRecord(int64_t pos, int64_t count) {
  if (!FJournal) OpenJournal();
  std::vector<uint8_t> record(static_cast<size_t>(RecordHeaderSize + count));
  LDatabase->ReadBuffer(record.data() + RecordHeaderSize, count, pos, kCodeRead, false);
  platform::PutLE64(record.data(), static_cast<uint64_t>(pos));
  platform::PutLE32(record.data() + 8, static_cast<uint32_t>(count));
  platform::PutLE32(record.data() + 12, RecordCRC(FSalt, record.data(), record.data() + RecordHeaderSize, count));
  WriteAll(*FJournal, FPath, FJournalSize, record.data(), record.size());
  FJournalSize += static_cast<int64_t>(record.size());
  FCovered[pos] = pos + count;
  ++FRecordCount;
  FUnsynced = true;
}

// When this returns, the old bytes are in the journal and, with FFlush, synced. If it raises, the
// caller must not write the range, as its old content may not be recoverable.
void TVDBCommitJournal::BeforeWrite(int64_t pos, int64_t count) {
  if (!IsActive()) return;
  JournalRange(pos, count);
  SyncRecords();
}

void TVDBCommitJournal::BeforeWrites(std::vector<std::pair<int64_t, int64_t>> ranges) {
  if (!IsActive() || ranges.empty()) return;
  // Neighbouring ranges become one record each (up to MaxRecordBytes), all before the one sync.
  std::sort(ranges.begin(), ranges.end());
  // Sorted ranges that overlap or touch are merged. Given as position and count, (0,100), (100,50)
  // and (200,10) become [0,150) and [200,210).
  int64_t from = ranges[0].first, end = ranges[0].first + ranges[0].second;
  for (size_t i = 1; i < ranges.size(); ++i) {
    const auto [pos, count] = ranges[i];
    if (pos <= end) {
      end = std::max(end, pos + count);
      continue;
    }
    JournalRange(from, end - from);
    from = pos;
    end = pos + count;
  }
  JournalRange(from, end - from);
  SyncRecords();
}

// One sync serves all records appended since the last, and the header too, since it is written
// just before the first record. Without FFlush nothing is forced to disk here.
void TVDBCommitJournal::SyncRecords() {
  if (!FFlush || !FUnsynced) return;
  int rc = FJournal->Sync();
  if (rc != 0) RaiseJournalError(kCodeSync, u"sync", FPath, rc);
  FUnsynced = false;
  // The journal's name must outlive a power loss as surely as its records.
  if (!FDirectorySynced) {
    if ((rc = FFileSystem.SyncDirectoryOf(FPath)) != 0) RaiseJournalError(kCodeSync, u"sync the folder of", FPath, rc);
    FDirectorySynced = true;
  }
}

// Saves only bytes that no record holds yet, because a second copy would contain data this commit
// has already written, and playing it later would bring that back. With [100,200) and [300,400)
// covered, a request for [50,350) appends [50,100) and [200,300). Bytes past the original length
// get no record, though their pages still count as touched.
void TVDBCommitJournal::JournalRange(int64_t pos, int64_t count) {
  if (count <= 0 || pos < 0) return;
  AddPages(FTouchedPages, FFirstPageOffset, FPageSize, pos, count);
  // The gaps of [pos, end) within the original length that no record holds yet.
  const int64_t end = std::min(pos + count, FOriginalLength);
  int64_t at = pos;
  // upper_bound finds the first covered range starting after at; only the one before it can
  // contain at. With [100,200) covered and a request from 150, that earlier range moves at to 200.
  auto it = FCovered.upper_bound(at);
  if (it != FCovered.begin()) {
    auto prev = std::prev(it);
    if (prev->second > at) at = prev->second;
  }
  while (at < end) {
    int64_t gapEnd = end;
    if (it != FCovered.end() && it->first < gapEnd) gapEnd = it->first;
    while (at < gapEnd) {
      // Play rejects a record longer than MaxRecordBytes and stops there, so a larger gap has to
      // be split.
      const int64_t n = std::min(gapEnd - at, MaxRecordBytes);
      AppendRecord(at, n);
      at += n;
    }
    if (it == FCovered.end()) break;
    at = std::max(at, it->second);
    it = FCovered.upper_bound(at);
    if (it != FCovered.begin()) {
      auto prev = std::prev(it);
      if (prev->second > at) at = prev->second;
    }
  }
}

// Adds the zero-based numbers of the pages that the range touches, leaving out bytes before
// firstPageOffset. With a first page at 1000 and 4096-byte pages, 200 bytes at 5000 give
// (5000-1000)/4096 = 0 and (5199-1000)/4096 = 1, so both pages are added. A page size of 0, as
// Rollback passes, adds none.
void TVDBCommitJournal::AddPages(std::set<int32_t>& pages, int64_t firstPageOffset, int32_t pageSize, int64_t pos,
                                 int64_t count) {
  if (pageSize <= 0 || count <= 0) return;
  const int64_t from = std::max(pos, firstPageOffset);
  const int64_t end = pos + count;
  if (from >= end) return;
  const int64_t first = (from - firstPageOffset) / pageSize;
  const int64_t last = (end - 1 - firstPageOffset) / pageSize;
  for (int64_t p = first; p <= last && p <= INT32_MAX; ++p) pages.insert(static_cast<int32_t>(p));
}

// The tail about to be cut is saved like an overwrite: going from 12288 to 4096 bytes journals
// 8192 bytes at 4096. It must be called while the file still has its old size.
void TVDBCommitJournal::BeforeTruncate(int64_t newSize) {
  if (!IsActive() || newSize < 0) return;
  const int64_t size = LDatabase->GetSize();
  if (newSize < size) BeforeWrite(newSize, size - newSize);
}

// The result of Delete is ignored. Finish has already emptied the file, and Play drops an empty
// journal if it finds one.
void TVDBCommitJournal::CloseAndDelete() noexcept {
  if (FJournal) {
    FJournal->Close();
    FJournal.reset();
  }
  FFileSystem.Delete(FPath);
}

void TVDBCommitJournal::Finish() {
  if (!IsActive()) return;
  // The database has to reach the disk while the journal can still undo it. In the reverse order,
  // a power loss between the two steps could leave a half-written commit with nothing to restore
  // it.
  if (FFlush) LDatabase->FlushFileBuffers();
  if (FJournal) {
    // Emptied before it goes: a journal that cannot be emptied would undo this commit later.
    const int rc = FJournal->Truncate(0);
    if (rc != 0) RaiseJournalError(kCodeWrite, u"empty", FPath, rc);
    // The commit point: an empty journal undoes nothing. What follows only makes the emptying
    // durable; its failure does not make the commit fail.
    if (FFlush) FJournal->Sync();
    CloseAndDelete();
    if (FFlush) FFileSystem.SyncDirectoryOf(FPath);
  }
  Reset();
}

// Plays the open journal back over the database. If Play raises before it empties the file, the
// journal stays under its path and Recover can try again.
void TVDBCommitJournal::Rollback() {
  if (!IsActive()) return;
  TVDBDatabaseFile& db = *LDatabase;
  std::unique_ptr<platform::DbFile> journal = std::move(FJournal);
  const std::string path = FPath;
  // The handle and path are taken out first, and the object turns inactive before the playback, so
  // a BeforeWrite reached from the playback's own writes would return at once.
  Reset();
  if (!journal) {
    // Nothing was overwritten: only what grew the file goes.
    if (db.GetSize() > FOriginalLength) db.SetSize(FOriginalLength);
    if (FFlush) db.FlushFileBuffers();
    return;
  }
  // Play opens the journal by path itself, so this handle is released first.
  journal->Close();
  journal.reset();
  Play(FFileSystem, path, db, nullptr, 0, 0, true);
}

bool TVDBCommitJournal::Exists(platform::DbFileSystem& fileSystem, const std::string& journalPath) {
  return fileSystem.IsOpenableFile(journalPath);
}

namespace {

// Moves a journal that belongs to another file or state out of the way, under a name of its own.
void MoveAside(platform::DbFileSystem& fileSystem, const std::string& journalPath) {
  int rc = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint64_t tag = 0;
    platform::SecureRandomBytes(&tag, sizeof tag);
    // 16 hex digits and the closing zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
    rc = fileSystem.Rename(journalPath, journalPath + "-unmatched-" + hex);
    // Only a name already in use is worth another random tag; success or a different error ends
    // the loop.
    if (rc != EEXIST) break;
  }
  if (rc != 0) RaiseJournalError(kCodeOpen, u"move aside", journalPath, rc);
}

// Whether the guarded bytes of db, with the records laid over them, are the ones the journal began with.
bool GuardsHold(const JournalHeader& h, platform::DbFile& journal, TVDBDatabaseFile& db,
                const std::vector<CheckedRecord>& records) {
  const int64_t dbSize = db.GetSize();
  for (int32_t i = 0; i < h.Identity.GuardCount; ++i) {
    const TVDBCommitJournal::TGuard& g = h.Identity.Guards[i];
    if (g.Pos + g.Count > dbSize) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(g.Count));
    db.ReadBuffer(bytes.data(), g.Count, g.Pos, kCodeRead, false);
    // The commit may have overwritten guarded bytes, so the saved ones are laid over the present
    // ones before the CRC is compared. For a guard at [32,64) and a record of 100 bytes at 16, the
    // overlap is [32,64), read from 16 bytes into the record's data to the start of the buffer.
    for (const CheckedRecord& r : records) {
      const int64_t from = std::max(r.Pos, g.Pos);
      const int64_t to = std::min(r.Pos + r.Count, g.Pos + g.Count);
      if (from >= to) continue;
      if (!ReadAll(journal, r.JournalPos + (from - r.Pos), bytes.data() + (from - g.Pos), static_cast<size_t>(to - from)))
        return false;
    }
    if (CipherSuiteCRC32(0, bytes.data(), bytes.size()) != g.CRC) return false;
  }
  return true;
}

// Whether every record lies within the database file's present length. A commit never cuts the file
// (the file is cut to the page count only at open and close), so each range it overwrote is still
// there; a record beyond the end names bytes of another file, and playing it would grow this one.
bool RecordsWithinFile(const std::vector<CheckedRecord>& records, int64_t dbSize) {
  for (const CheckedRecord& r : records)
    if (r.Pos + r.Count > dbSize) return false;
  return true;
}

}  // namespace

TVDBJournalRecovery TVDBCommitJournal::Recover(platform::DbFileSystem& fileSystem, const std::string& journalPath,
                                               TVDBDatabaseFile& db, std::set<int32_t>* pages,
                                               int64_t firstPageOffset, int32_t pageSize) {
  return Play(fileSystem, journalPath, db, pages, firstPageOffset, pageSize, false);
}

// Works in two passes: the first only validates, the second writes. Nothing in the database
// changes until the header, the records and the file's identity have been judged. If it is
// interrupted while writing, the journal is still whole, and playing it again writes the same
// bytes to the same places. pages, when given, collects the pages written back or cut off.
TVDBJournalRecovery TVDBCommitJournal::Play(platform::DbFileSystem& fileSystem, const std::string& journalPath,
                                            TVDBDatabaseFile& db, std::set<int32_t>* pages, int64_t firstPageOffset,
                                            int32_t pageSize, bool ownJournal) {
  std::unique_ptr<platform::DbFile> file;
  int rc = fileSystem.Open(journalPath, platform::DbFileAccess::ReadWrite, platform::DbFileShare::Shared, false, file);
  if (rc == ENOENT) return TVDBJournalRecovery::None;
  if (rc != 0) RaiseJournalError(kCodeOpen, u"open", journalPath, rc);
  int64_t size = 0;
  if ((rc = file->GetSize(size)) != 0) RaiseJournalError(kCodeRead, u"read", journalPath, rc);
  uint8_t head[HeaderSize];
  JournalHeader h;
  if (size < HeaderSize || !ReadAll(*file, 0, head, sizeof head) || !DecodeHeader(head, h)) {
    // Never started: its commit had written nothing yet.
    file->Close();
    fileSystem.Delete(journalPath);
    return TVDBJournalRecovery::Dropped;
  }
  // The records that pass their checks, up to the first that does not (torn at a crash).
  std::vector<CheckedRecord> records;
  int64_t at = HeaderSize;
  std::vector<uint8_t> data;
  while (size - at >= RecordHeaderSize) {
    uint8_t rec[RecordHeaderSize];
    if (!ReadAll(*file, at, rec, sizeof rec)) break;
    const int64_t pos = static_cast<int64_t>(platform::GetLE64(rec));
    const int64_t count = platform::GetLE32(rec + 8);
    // The sum is checked for overflow before it is compared, and the count is checked against the
    // bytes left in the journal before the buffer is sized from it.
    int64_t end = 0;
    if (pos < 0 || count <= 0 || count > MaxRecordBytes || __builtin_add_overflow(pos, count, &end) ||
        end > h.OriginalLength || count > size - at - RecordHeaderSize)
      break;
    data.resize(static_cast<size_t>(count));
    if (!ReadAll(*file, at + RecordHeaderSize, data.data(), data.size())) break;
    if (RecordCRC(h.Salt, rec, data.data(), count) != platform::GetLE32(rec + 12)) break;
    records.push_back({at + RecordHeaderSize, pos, count});
    at += RecordHeaderSize + count;
  }
  uint64_t device = 0, inode = 0;
  const bool known = db.GetIdentity(device, inode);
  // An identity that cannot be read is not held against the journal; the guards still decide.
  // Rollback skips the length test, since its records may include a tail saved by BeforeTruncate.
  if ((known && (device != h.Identity.Device || inode != h.Identity.Inode)) || !GuardsHold(h, *file, db, records) ||
      (!ownJournal && !RecordsWithinFile(records, db.GetSize()))) {
    file->Close();
    MoveAside(fileSystem, journalPath);
    return TVDBJournalRecovery::Unmatched;
  }
  for (const CheckedRecord& r : records) {
    data.resize(static_cast<size_t>(r.Count));
    if (!ReadAll(*file, r.JournalPos, data.data(), data.size()))
      RaiseJournalError(kCodeRead, u"read", journalPath, EIO);
    db.WriteBuffer(data.data(), r.Count, r.Pos, kCodeWrite, false);
    if (pages != nullptr) AddPages(*pages, firstPageOffset, pageSize, r.Pos, r.Count);
  }
  const int64_t dbSize = db.GetSize();
  // Growth has no records, so cutting the file back to its original length is what undoes it.
  if (dbSize > h.OriginalLength) {
    if (pages != nullptr) AddPages(*pages, firstPageOffset, pageSize, h.OriginalLength, dbSize - h.OriginalLength);
    db.SetSize(h.OriginalLength);
  }
  // The restored bytes are flushed before the journal is emptied, as it is the only other copy of
  // them.
  db.FlushFileBuffers();
  // Emptied and synced before it goes: a journal that came back after a power loss would play old
  // bytes over later commits.
  if ((rc = file->Truncate(0)) != 0) RaiseJournalError(kCodeWrite, u"empty", journalPath, rc);
  if ((rc = file->Sync()) != 0) RaiseJournalError(kCodeSync, u"sync", journalPath, rc);
  file->Close();
  fileSystem.Delete(journalPath);
  return TVDBJournalRecovery::Played;
}

}  // namespace vdb

namespace vdb {

namespace {
// A counter rather than a flag, so that the end of an inner scope does not end the outer one. Each
// thread has its own, so a bypass has to be destroyed on the thread that created it and does not
// affect others.
thread_local int gBypassDepth = 0;
}

TVDBCommitJournalBypass::TVDBCommitJournalBypass() { ++gBypassDepth; }
TVDBCommitJournalBypass::~TVDBCommitJournalBypass() { --gBypassDepth; }
bool TVDBCommitJournalBypass::Active() { return gBypassDepth > 0; }

}  // namespace vdb
