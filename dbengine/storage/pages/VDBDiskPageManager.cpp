/*
 * Manages the file behind a disk database: it creates, opens, checks and closes it, and moves
 * headers and pages between buffers and the file. Header and page transfers meet in Transfer,
 * which holds the file mutex and lets the commit journal save the old bytes before an overwrite by
 * the thread that owns the commit. Locks nest in a fixed order: commit lock, locked byte, thread
 * lock, then the file mutex for a single file call. A shared open reads the free-space header
 * again under its lock, while an exclusive open trusts the copy in memory, so recovery and
 * rollback have to reload that copy. A commit may nest on one thread; the outermost end or abort
 * decides its outcome.
 */
#include "dbengine/storage/pages/VDBDiskPageManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/storage/file/VDBTemporaryFiles.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBDatabaseFreeSpaceManager.h"
#include "platform/Bytes.h"
#include "platform/Random.h"
#include "platform/Secure.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr int32_t kMsgInvalidBitNo = 63853;
constexpr int32_t kMsgTooSmallExtent = 63854;
constexpr int32_t kMsgInUse = 64096;
constexpr int32_t kMsgNotOpened = 64127;
constexpr int32_t kMsgInvalidSignature = 64137;
constexpr int32_t kMsgInvalidVersion = 64138;
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgInvalidPageOffset = 64220;
constexpr int32_t kMsgInvalidPageNo = 64222;
constexpr int32_t kMsgInvalidPageNoTotal = 64223;
constexpr int32_t kMsgInvalidKey = 64226;
constexpr int32_t kMsgLocking = 64234;
constexpr int32_t kMsgDatabaseNotOpened = 64240;
constexpr int32_t kMsgNoSignature = 64279;

// A file of that name that exists and is not a regular file (after links).
bool IsSpecialFile(const AnsiString& fileName, const String& fileNameUnicode) {
  // The wide name wins over the ANSI one. When stat fails, a missing file for instance, the answer
  // is false, so the caller goes on to its own open and reports the error from there.
  const std::string path = !fileNameUnicode.empty() ? WideFileNameToPath(fileNameUnicode) : AnsiFileNameToPath(fileName);
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// The file's name for messages: the wide name when given, else the ANSI one.
String ShownFileName(const AnsiString& fileName, const String& fileNameUnicode) {
  return !fileNameUnicode.empty() ? fileNameUnicode : platform::Win1252ToUtf16(fileName);
}
constexpr int32_t kMsgInvalidParameter = 64280;

// The smallest page that holds a page header, an internal-file header and content.
constexpr int32_t kMinPageSize = DiskPageHeaderSize + static_cast<int32_t>(TVDBInternalFileHeader::StoredSize) + 1;
// A floor under the configured lock timeout, in the unit of GetCurrentTickCount: with a setting of
// 2000 the lock loops below still wait 10000, with 15000 they wait 15000.
constexpr int32_t kMinLockTimeout = 10000;
constexpr uint32_t kMaxSessionCountLimit = 0xFFFF;

// Widens each byte to one character of the same value, so a damaged signature can be shown in a
// message whatever bytes it holds.
String SignatureText(const TVDBSignature& s) {
  String t;
  for (uint8_t b : s) t += static_cast<char16_t>(b);
  return t;
}

}  // namespace

TVDBDiskPageManager::TVDBDiskPageManager(const TVDBLockParams& lockParams, platform::DbFileSystem* fileSystem)
    : FDatabaseFile(std::make_unique<TVDBDatabaseFile>(fileSystem)),
      FFileSystem(fileSystem),
      FFSMThreadSync(true, this, "FreeSpaceManager", "TVDBDiskPageManager"),
      FTLThreadSync(true, this, "TablesList", "TVDBDiskPageManager"),
      FLockParams(lockParams),
      FDirtyPageLimit(GetProcessDirtyPageLimit()),
      FCommitJournal(fileSystem != nullptr ? *fileSystem : platform::PosixDbFileSystem()) {
  FDiskPageManager = true;
  // -1 stands for "no header located". It cannot be 0, because a database that begins at the start
  // of its file has its header at offset 0; CloseDatabase and SetFileSizeFromFSM test the sign
  // before they use the other offsets.
  FOffsets.OffsetToDBHeader = -1;
}

TVDBDiskPageManager::~TVDBDiskPageManager() {
  // The cache goes first, while the free-space manager can still take back pending page numbers.
  DestroyCache();
  // CloseDatabase rethrows the first failure after it has released everything, and an exception
  // must not leave a destructor.
  try {
    CloseDatabase();
  } catch (...) {
  }
  ReleaseAfterFailedOpen();
  // Key material is overwritten before its memory goes back, which plain destruction of the
  // members would not do.
  WipeAnsiString(FCryptoInfo.Password, false);
  platform::WipeMemory(&FCryptoInfo.KeyInfo, sizeof FCryptoInfo.KeyInfo);
  platform::WipeMemory(FCryptoInfo.InitVector.data(), FCryptoInfo.InitVector.size());
  if (FCryptoInfo.CryptoAlgorithm != craNone) WipeKeptCiphers();
}

// Joins the two names. This gives the name in use as long as the other one is empty.
String TVDBDiskPageManager::GetDatabaseFileName() const {
  return platform::Win1252ToUtf16(FDatabaseFile->GetFileName()) + FDatabaseFile->GetFileNameUnicode();
}

// ---- Creating, opening, closing -------------------------------------------------------------------

void TVDBDiskPageManager::CheckHeaderValues(const TVDBDBHeader& h, int32_t code) const {
  if (h.PageSize < kMinPageSize) RaiseVDBError(code, kMsgInvalidPageOffset, {kMinPageSize, static_cast<int>(h.PageSize)});
  // These sizes come from the file, while the header transfers work with the StoredSize of each
  // structure. A smaller value would let neighbouring regions overlap; a larger one passes this
  // test.
  if (h.HeaderSize < TVDBDBHeader::StoredSize || h.FSMHeaderSize < TVDBFSMHeader::StoredSize ||
      h.TLHeaderSize < TVDBTLHeader::StoredSize || h.LockedBytesCount < LockedBytesCount) {
    RaiseVDBError(code, kMsgInvalidPageOffset, {static_cast<int>(h.HeaderSize), static_cast<int>(h.PageSize)});
  }
  // An extent size that does not divide the bits of a bitmap page is valid: the free-space manager
  // refuses only an extent that crosses a PFS page, when it reaches one.
  if (h.ExtentPageCount < 4) RaiseVDBError(50028, kMsgTooSmallExtent);
  // The session count sizes the session list and every table's lock file; it is kept within 16 bits.
  if (h.MaxSessionCount > kMaxSessionCountLimit)
    throw EVDBException(code, u"Error - invalid database header: MaxSessionCount = %d",
                        {static_cast<long long>(h.MaxSessionCount)});
}

// Works on the offsets from GetRegionOffsets, so it runs after them and before the first page
// access. With the first page at 333 and 4096-byte pages, a file shorter than 333 + 3 x 4096 =
// 12621 bytes is refused.
void TVDBDiskPageManager::CheckHeaderAgainstFile(int32_t code) {
  // A database holds at least its first bitmap pages (PFS, GAM, SGAM) from its first write on.
  const int64_t size = FDatabaseFile->GetSize();
  if (FOffsets.OffsetToFirstPage < 0 || FOffsets.OffsetToFirstPage + 3 * static_cast<int64_t>(FDBHeader.PageSize) > size)
    throw EVDBException(code, u"Error - invalid database header: first page at %d, file size = %d",
                        {static_cast<long long>(FOffsets.OffsetToFirstPage), static_cast<long long>(size)});
}

// Needs the free-space header in memory and its lock held, as OpenDatabase arranges. It compares
// the recorded page count with the real file size before SetFileSizeFromFSM resizes the file to
// that count.
void TVDBDiskPageManager::CheckPageCountAgainstFile() {
  // The bitmap pages reach the file with the free-space header in one journaled commit, so the PFS
  // page that covers the last page lies within the file. Pages past the file's end below it may be
  // handed out and not written yet.
  const int32_t total = FDatabaseFreeSpaceManager->Header().TotalPageCount;
  const int32_t b = FDatabaseFreeSpaceManager->GetPagePerPFSPage();
  // First page of the PFS range that holds the last page. With b = 344, a total of 344 gives 343 /
  // 344 = 0, so page 0 must be in the file; a total of 345 gives page 344, which needs 333 + 345 x
  // 64 = 22413 bytes when pages have 64 bytes and start at 333. Without the - 1, an exact multiple
  // would ask for a PFS page that does not exist yet.
  const int64_t lastPFS = b > 0 ? (static_cast<int64_t>(total) - 1) / b * b : 0;
  const int64_t size = FDatabaseFile->GetSize();
  if (FOffsets.OffsetToFirstPage + (lastPFS + 1) * FPageSize > size)
    RaiseVDBError(11780, kMsgInvalidPageNoTotal, {FDatabaseFreeSpaceManager->Header().FreePageCount, total});
}

// A new database starts at offset 0 of its file. OpenDatabase instead searches for the signature,
// because an existing database may follow other data.
void TVDBDiskPageManager::InitDBHeader() {
  FOffsets = GetRegionOffsets(0, FDBHeader);
}

// Brings the manager back to the closed state from whatever stage an open reached; CloseDatabase
// and the destructor end here too. Errors are swallowed, since the caller already holds the
// failure to report, and a second call finds nothing left to release.
void TVDBDiskPageManager::ReleaseAfterFailedOpen() noexcept {
  FDatabaseFreeSpaceManager.reset();
  if (FCache) {
    try {
      FCache->CancelChanges();
    } catch (...) {
    }
    FCache->ClearAllSharedPages();
  }
  if (FDatabaseFile->GetIsOpened()) {
    try {
      FDatabaseFile->CloseFile();
    } catch (...) {
    }
  }
  FOffsets = TVDBRegionOffsets{};
  FOffsets.OffsetToDBHeader = -1;
  // With 0 here GetPageCountCovering cannot answer from the count of a database that is closed.
  FKnownPageCount.store(0);
  FJournalPath.clear();
}

// The order inside matters: offsets, crypto header and page size are set before the first write,
// and the free-space manager comes last because it lays down its pages through this manager. A
// failure once the file exists releases the manager and passes the exception on.
void TVDBDiskPageManager::CreateAndOpenDatabase(const AnsiString& fileName, const String& fileNameUnicode,
                                                uint32_t maxSessionCount, uint16_t pageSize, uint16_t extentPageCount,
                                                bool unicodeNames) {
  if (IsOpened()) RaiseVDBError(10461, kMsgInUse, {ShownFileName(FDatabaseFile->GetFileName(), FDatabaseFile->GetFileNameUnicode())});
  TVDBDBHeader h = NewDBHeader(pageSize, extentPageCount, maxSessionCount, unicodeNames);
  // Refused before the file is touched.
  if (pageSize < kMinPageSize) RaiseVDBError(10476, kMsgInvalidPageOffset, {kMinPageSize, static_cast<int>(pageSize)});
  CheckHeaderValues(h, 10476);
  FDatabaseFile->CreateAndOpenFile(fileName, fileNameUnicode);
  try {
    SetJournalPath();
    // A journal of an earlier file of this name belongs to none of this one's commits. The file is
    // held exclusively, so no process can be writing that journal.
    {
      platform::DbFileSystem& fs = FFileSystem != nullptr ? *FFileSystem : platform::PosixDbFileSystem();
      const std::string journal = GetJournalPath();
      if (TVDBCommitJournal::Exists(fs, journal)) {
        const int rc = fs.Delete(journal);
        // ENOENT counts as success, as the journal is gone either way. With another error the
        // creation stops, because a journal left under this name could later be played back into
        // the new file.
        if (rc != 0 && rc != ENOENT)
          throw EVDBException(30380, u"Error - cannot remove commit journal '%s': %d",
                              {platform::Utf8ToUtf16(journal), rc});
      }
    }
    FDBHeader = h;
    InitDBHeader();
    TVDBCryptoHeader crypto;
    MakeCryptoControlBlock(FCryptoInfo, crypto);
    FDBHeader.CryptoHeader = crypto;
    if (FDBHeader.CryptoHeader.CryptoAlgorithm != craNone) CryptoInUse = true;
    SetPageSizes(pageSize, DiskPageHeaderSize);
    // Has to be set before WriteDBHeader, which returns without writing for a read-only manager. A
    // manager that had an earlier database open for reading would otherwise skip the header.
    FReadOnly = false;
    FExclusive = true;
    WriteDBHeader();
    FDatabaseFreeSpaceManager = std::make_unique<TVDBDatabaseFreeSpaceManager>(this, FLockParams);
    FDatabaseFreeSpaceManager->CreateFreeSpaceManager();
  } catch (...) {
    ReleaseAfterFailedOpen();
    throw;
  }
}

// Finds the header by its signature, then checks in steps: signature, version, header values, file
// size, password, page count. Each step relies on the one before, as offsets are computed from
// checked header sizes only. aReadOnly comes back true when the file is open for reading only, and
// a failure after the open releases the manager.
void TVDBDiskPageManager::OpenDatabase(const AnsiString& fileName, const String& fileNameUnicode, bool& aReadOnly,
                                       bool aExclusive, bool doNotCheckPassword) {
  if (IsOpened()) RaiseVDBError(10462, kMsgInUse, {ShownFileName(FDatabaseFile->GetFileName(), FDatabaseFile->GetFileNameUnicode())});
  // A FIFO, device or folder is no database; refused before anything opens it.
  if (IsSpecialFile(fileName, fileNameUnicode))
    RaiseVDBError(11289, kMsgNoSignature, {ShownFileName(fileName, fileNameUnicode)});
  FExclusive = aExclusive;
  FReadOnly = aReadOnly;
  TVDBAccessMode access = FReadOnly ? amReadOnly : amReadWrite;
  TVDBShareMode share = FExclusive ? smExclusive : smShared;
  // Comes before the open below because it works through its own shared handle, and because the
  // header read afterwards must not stem from a half-written commit. No page set is passed, since
  // nothing needs dropping from a cache yet.
  PlayHotJournalAtOpen(fileName, fileNameUnicode, nullptr);
  FDatabaseFile->OpenFile(fileName, fileNameUnicode, access, share, false);
  try {
    SetJournalPath();
    if (access == amReadOnly) {
      aReadOnly = true;
      FReadOnly = true;
    } else if (share == smExclusive) {
      // Held alone and writable: what a dead process's replacement of this file left beside it goes.
      const std::string path = FJournalPath.substr(0, FJournalPath.size() - TVDBCommitJournal::JournalPathFor("").size());
      // The path is the journal path without its ending: JournalPathFor("") yields just that
      // ending, so its length says how much to cut. Links are resolved because leftovers lie
      // beside the real file, not beside the link.
      RemoveDeadLeftovers(FFileSystem != nullptr ? *FFileSystem : platform::PosixDbFileSystem(), ResolveLinks(path));
    }
    FOffsets.OffsetToDBHeader = GetOffsetToDBHeader();
    if (FOffsets.OffsetToDBHeader < 0)
      RaiseVDBError(11289, kMsgNoSignature, {ShownFileName(fileName, fileNameUnicode)});
    // Uses OffsetToDBHeader alone, so it can run before the other offsets are known; those depend
    // on the sizes stored in this header.
    ReadDBHeader();
    if (FDBHeader.Signature != DatabaseSignature())
      RaiseVDBError(10470, kMsgInvalidSignature, {SignatureText(FDBHeader.Signature), SignatureText(DatabaseSignature())});
    if (!IsDBVersionAccepted(FDBHeader.Version)) RaiseVDBError(10637, kMsgInvalidVersion, {FDBHeader.Version, DBVersion});
    CheckHeaderValues(FDBHeader, 10470);
    FOffsets = GetRegionOffsets(FOffsets.OffsetToDBHeader, FDBHeader);
    CheckHeaderAgainstFile(10470);
    SetPageSizes(FDBHeader.PageSize, DiskPageHeaderSize);
    // Algorithm and mode are taken from the file even when the password check is skipped, so that
    // IsEncrypted-style decisions follow the file and not what the caller set earlier.
    FCryptoInfo.CryptoAlgorithm = FDBHeader.CryptoHeader.CryptoAlgorithm;
    FCryptoInfo.CryptoMode = FDBHeader.CryptoHeader.CryptoMode;
    if (!doNotCheckPassword) {
      if (!CheckCryptoControlBlock(FDBHeader.CryptoHeader, FCryptoInfo))
        RaiseVDBError(10712, kMsgInvalidKey, {GetDatabaseFileName()});
      // The engine-wide flag only ever turns on: a plain database leaves it as it is.
      if (FDBHeader.CryptoHeader.CryptoAlgorithm != craNone) CryptoInUse = true;
    }
    FDatabaseFreeSpaceManager = std::make_unique<TVDBDatabaseFreeSpaceManager>(this, FLockParams);
    // LockFSM reads this header for shared opens only, so an exclusive open has to load it once
    // here before the page count is checked.
    if (FExclusive) ReadFSMHeader();
    if (!LockFSM(true)) RaiseVDBError(12297, kMsgLocking, {ShownFileName(fileName, fileNameUnicode)});
    // The exception is held back until UnlockFSM has run; leaving directly would keep locked byte
    // 0, the thread lock and the commit lock taken.
    std::exception_ptr failure;
    try {
      CheckPageCountAgainstFile();
      SetFileSizeFromFSM();
    } catch (...) {
      failure = std::current_exception();
    }
    UnlockFSM();
    if (failure) std::rethrow_exception(failure);
  } catch (...) {
    ReleaseAfterFailedOpen();
    throw;
  }
}

// Keeps the first failure and still carries out the remaining steps: writer count, file size,
// closing, release. The failure is rethrown only when the manager is fully closed, so a caller
// that catches it may open again.
void TVDBDiskPageManager::CloseDatabase(bool countWriterOut) {
  std::exception_ptr failure;
  if (IsOpened() && FOffsets.OffsetToDBHeader >= 0 && FDatabaseFreeSpaceManager) {
    try {
      if (!LockFSM(true)) RaiseVDBError(12298, kMsgLocking, {ShownFileName(FDatabaseFile->GetFileName(), FDatabaseFile->GetFileNameUnicode())});
      // After a failed page release the writer count stays raised, so the file keeps a trace that
      // page numbers may be marked used without an owner.
      if (countWriterOut && !FPageNumbersLost.load()) {
        try {
          ChangeOpenWriterCount(false);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      try {
        SetFileSizeFromFSM();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      UnlockFSM();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (IsOpened()) {
    try {
      FDatabaseFile->CloseFile();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  ReleaseAfterFailedOpen();
  if (failure) std::rethrow_exception(failure);
}

void TVDBDiskPageManager::FlushFileBuffers() {
  if (FReadOnly || !IsOpened()) return;
  TVDBLockGuard guard(FDatabaseFileThreadSync, true);
  FDatabaseFile->FlushFileBuffers();
}

// ---- Queries --------------------------------------------------------------------------------------

int32_t TVDBDiskPageManager::GetTotalPageCount() {
  if (!IsOpened() || !FDatabaseFreeSpaceManager) RaiseVDBError(11778, kMsgDatabaseNotOpened);
  // In a shared open the lock reads the header from the file again, so the count includes pages
  // that other processes added.
  if (!LockFSM(false)) RaiseVDBError(12299, kMsgLocking, {GetDatabaseFileName()});
  const int32_t n = FDatabaseFreeSpaceManager->Header().TotalPageCount;
  UnlockFSM();
  return n;
}

// Spares the lock when the last header read or written already covers the page. With 400 known,
// page 399 is answered with 400 at once, while page 400 or a negative number goes through
// GetTotalPageCount. The result is thus a count that covers the page, not always the newest one.
int32_t TVDBDiskPageManager::GetPageCountCovering(int32_t pageNo) {
  const int32_t known = FKnownPageCount.load();
  if (pageNo >= 0 && pageNo < known && IsOpened()) return known;
  return GetTotalPageCount();
}

int32_t TVDBDiskPageManager::GetFreePageCount() {
  if (!IsOpened() || !FDatabaseFreeSpaceManager) RaiseVDBError(11779, kMsgDatabaseNotOpened);
  if (!LockFSM(false)) RaiseVDBError(12300, kMsgLocking, {GetDatabaseFileName()});
  const int32_t n = FDatabaseFreeSpaceManager->Header().FreePageCount;
  UnlockFSM();
  return n;
}

int64_t TVDBDiskPageManager::GetFileSize() {
  TVDBLockGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile->GetSize();
}

int32_t TVDBDiskPageManager::GetPageCount() { return GetTotalPageCount(); }

int64_t TVDBDiskPageManager::GetOffsetToDBHeader() {
  TVDBLockGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile->GetOffsetToSignature(DatabaseSignature(), 0);
}

// While a database is open, this answers only for that file's own name, compared literally, and
// raises 11296 for another. Otherwise it searches for the signature through a separate shared
// handle; a missing or special file gives false.
bool TVDBDiskPageManager::IsVerovuredDatabaseFile(const AnsiString& fileName, const String& fileNameUnicode) {
  if (IsOpened()) {
    if ((!fileName.empty() && fileName == FDatabaseFile->GetFileName()) ||
        (!fileNameUnicode.empty() && fileNameUnicode == FDatabaseFile->GetFileNameUnicode()))
      return true;
    RaiseVDBError(11296, kMsgInvalidParameter,
                  {platform::Win1252ToUtf16(fileName) + fileNameUnicode, platform::Win1252ToUtf16(FDatabaseFile->GetFileName())});
  }
  if (!FileExistsEx(fileName, fileNameUnicode) || IsSpecialFile(fileName, fileNameUnicode)) return false;
  TVDBDatabaseFile file(FFileSystem);
  TVDBAccessMode access = amReadWrite;
  TVDBShareMode share = smShared;
  file.OpenFile(fileName, fileNameUnicode, access, share, true);
  bool found = false;
  try {
    found = file.GetOffsetToSignature(DatabaseSignature(), 0) >= 0;
  } catch (...) {
    file.CloseFile();
    throw;
  }
  file.CloseFile();
  return found;
}

// Cuts the file where the signature begins, so what precedes it stays and everything after it
// goes: a signature found at 500000 leaves 500000 bytes, one at 0 leaves an empty file. Without a
// signature the file keeps its size.
void TVDBDiskPageManager::RemoveDatabaseFromExe(const AnsiString& fileName, const String& fileNameUnicode) {
  if (IsOpened()) RaiseVDBError(11832, kMsgInUse, {platform::Win1252ToUtf16(fileName) + fileNameUnicode});
  if (!FileExistsEx(fileName, fileNameUnicode)) return;
  TVDBDatabaseFile file(FFileSystem);
  TVDBAccessMode access = amReadWrite;
  TVDBShareMode share = smExclusive;
  file.OpenFile(fileName, fileNameUnicode, access, share, true);
  try {
    const int64_t offset = file.GetOffsetToSignature(DatabaseSignature(), 0);
    if (offset >= 0) file.SetSize(offset);
  } catch (...) {
    file.CloseFile();
    throw;
  }
  file.CloseFile();
}

// ---- Region and header transfers ------------------------------------------------------------------

void TVDBDiskPageManager::Transfer(bool write, void* buffer, int64_t count, int64_t pos, int32_t errorCode) {
  TVDBLockGuard guard(FDatabaseFileThreadSync, true);
  if (write) {
    // The old bytes have to be in the journal before they are overwritten, under the same hold of
    // the file mutex; a write that came first would leave a rollback nothing to restore.
    if (JournalsThisThread()) FCommitJournal.BeforeWrite(pos, count);
    FDatabaseFile->WriteBuffer(buffer, count, pos, errorCode, false);
  } else {
    FDatabaseFile->ReadBuffer(buffer, count, pos, errorCode, false);
  }
}

void TVDBDiskPageManager::ReadDBHeader() {
  if (!IsOpened()) RaiseVDBError(10459, kMsgNotOpened);
  uint8_t raw[TVDBDBHeader::StoredSize];
  Transfer(false, raw, sizeof raw, FOffsets.OffsetToDBHeader, 10464);
  FDBHeader = TVDBDBHeader::Decode(raw);
}

void TVDBDiskPageManager::WriteDBHeader() {
  if (!IsOpened() || FReadOnly) return;
  uint8_t raw[TVDBDBHeader::StoredSize];
  FDBHeader.Encode(raw);
  Transfer(true, raw, sizeof raw, FOffsets.OffsetToDBHeader, 10462);
}

// The header in memory is replaced only after the checks, so a refused one leaves the former
// counts in place. The lower limit of 3 stands for the first PFS, GAM and SGAM pages, which exist
// from creation on.
void TVDBDiskPageManager::ReadFSMHeader() {
  if (!FDatabaseFreeSpaceManager) RaiseVDBError(11780, kMsgDatabaseNotOpened);
  uint8_t raw[TVDBFSMHeader::StoredSize];
  Transfer(false, raw, sizeof raw, FOffsets.OffsetToFSMHeader, 11780);
  const TVDBFSMHeader h = TVDBFSMHeader::Decode(raw);
  // The counts drive every bitmap position: a map that cannot be is refused, not followed.
  if (h.TotalPageCount < 3 || h.FreePageCount < 0 || h.FreePageCount > h.TotalPageCount)
    RaiseVDBError(11780, kMsgInvalidPageNoTotal, {h.FreePageCount, h.TotalPageCount});
  FDatabaseFreeSpaceManager->Header() = h;
  FKnownPageCount.store(h.TotalPageCount);
}

void TVDBDiskPageManager::WriteFSMHeader() {
  if (!FDatabaseFreeSpaceManager) RaiseVDBError(11781, kMsgDatabaseNotOpened);
  uint8_t raw[TVDBFSMHeader::StoredSize];
  FDatabaseFreeSpaceManager->Header().Encode(raw);
  Transfer(true, raw, sizeof raw, FOffsets.OffsetToFSMHeader, 11781);
  // Published after the write has succeeded, so a failed write leaves GetPageCountCovering with
  // the count that is still in the file.
  FKnownPageCount.store(FDatabaseFreeSpaceManager->Header().TotalPageCount);
}

void TVDBDiskPageManager::ReadTLHeader(TVDBTLHeader& header) {
  uint8_t raw[TVDBTLHeader::StoredSize];
  Transfer(false, raw, sizeof raw, FOffsets.OffsetToTLHeader, 11782);
  header = TVDBTLHeader::Decode(raw);
}

void TVDBDiskPageManager::WriteTLHeader(const TVDBTLHeader& header) {
  uint8_t raw[TVDBTLHeader::StoredSize];
  header.Encode(raw);
  Transfer(true, raw, sizeof raw, FOffsets.OffsetToTLHeader, 11783);
}

void TVDBDiskPageManager::ReadSFMHeader(TVDBSFMHeader& header) {
  // Without a positive offset the database has no such header, and the caller's structure stays as
  // it was passed in.
  if (FOffsets.OffsetToSFMHeader <= 0) return;
  uint8_t raw[TVDBSFMHeader::StoredSize];
  Transfer(false, raw, sizeof raw, FOffsets.OffsetToSFMHeader, 12173);
  header = TVDBSFMHeader::Decode(raw);
}

void TVDBDiskPageManager::WriteSFMHeader(const TVDBSFMHeader& header) {
  if (FOffsets.OffsetToSFMHeader <= 0) return;
  uint8_t raw[TVDBSFMHeader::StoredSize];
  header.Encode(raw);
  Transfer(true, raw, sizeof raw, FOffsets.OffsetToSFMHeader, 12174);
}

int64_t TVDBDiskPageManager::GetPageOffset(int32_t pageNo) {
  if (pageNo < 0) RaiseVDBError(10471, kMsgInvalidPageNo, {pageNo});
  return GetPageFileOffset(FOffsets.OffsetToFirstPage, pageNo, FPageSize);
}

void TVDBDiskPageManager::ReadPageData(void* buffer, int32_t pageNo, bool raw, int32_t count, int32_t offset) {
  // The sum is formed in 64 bits so that large arguments cannot wrap past the test. With 64-byte
  // pages, offset 21 and count 43 just fit; count 44 is refused.
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > FPageSize)
    RaiseVDBError(10476, kMsgInvalidPageOffset, {offset, static_cast<int>(FPageSize)});
  const bool decipher = IsEncrypted() && !raw;
  Transfer(false, buffer, count, GetPageOffset(pageNo) + offset, decipher ? 10724 : 10474);
  if (decipher) DecryptBuffer(FCryptoInfo, buffer, count);
}

void TVDBDiskPageManager::WritePageData(const void* buffer, int32_t pageNo, bool raw, int32_t count, int32_t offset) {
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > FPageSize)
    RaiseVDBError(10477, kMsgInvalidPageOffset, {offset, static_cast<int>(FPageSize)});
  const int64_t pos = GetPageOffset(pageNo) + offset;
  if (IsEncrypted() && !raw) {
    // The caller's buffer must stay readable, so the enciphering is done in a copy.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
    EncryptBuffer(FCryptoInfo, copy.data(), count);
    Transfer(true, copy.data(), count, pos, 10725);
    platform::WipeMemory(copy.data(), copy.size());
  } else {
    Transfer(true, const_cast<void*>(buffer), count, pos, 10475);
  }
}

void TVDBDiskPageManager::ReadBufferLocked(void* buffer, int32_t errorCode, int64_t pos, int32_t count) {
  Transfer(false, buffer, count, pos, errorCode);
}

void TVDBDiskPageManager::WriteBufferLocked(const void* buffer, int32_t errorCode, int64_t pos, int32_t count) {
  Transfer(true, const_cast<void*>(buffer), count, pos, errorCode);
}

// Makes the file exactly as long as the header says, growing or cutting it: 800 pages of 64 bytes
// from offset 333 give 51533 bytes. Growing is normal, as page numbers can be handed out before
// their pages are written. Callers hold the free-space lock, or another process could change the
// count in between.
void TVDBDiskPageManager::SetFileSizeFromFSM() {
  if (!IsOpened() || FOffsets.OffsetToDBHeader < 0 || FReadOnly || !FDatabaseFreeSpaceManager ||
      FDatabaseFile->GetAccessMode() != amReadWrite)
    return;
  const int64_t want = FOffsets.OffsetToFirstPage +
                       static_cast<int64_t>(FDatabaseFreeSpaceManager->Header().TotalPageCount) * FPageSize;
  TVDBLockGuard guard(FDatabaseFileThreadSync, true);
  if (FDatabaseFile->GetSize() != want) {
    // Inside a commit the journal has to take the tail that is about to be cut, because a rollback
    // cannot get it back from the file.
    if (JournalsThisThread()) FCommitJournal.BeforeTruncate(want);
    FDatabaseFile->SetSize(want);
  }
}

// ---- Locks between processes ----------------------------------------------------------------------

bool TVDBDiskPageManager::LockLockedByte(int32_t byteNo) {
  // An exclusive open shuts other processes out, so there is nobody to lock against; the thread
  // locks still apply.
  if (FExclusive) return true;
  const int64_t offset = FOffsets.OffsetToLockedBytes + byteNo;
  const uint32_t timeout = static_cast<uint32_t>(std::max(GetLockTimeout(FLockParams), kMinLockTimeout));
  const uint32_t start = GetCurrentTickCount();
  for (;;) {
    {
      // The file mutex is taken for one attempt and given up before the yield. Holding it through
      // the wait would block the file access of the other threads in this process for the whole
      // timeout.
      TVDBLockGuard guard(FDatabaseFileThreadSync, true);
      if (FDatabaseFile->LockByte(offset, 1, !FReadOnly)) return true;
    }
    if (GetTickCountDiff(GetCurrentTickCount(), start) >= timeout) return false;
    std::this_thread::yield();
  }
}

bool TVDBDiskPageManager::UnlockLockedByte(int32_t byteNo) {
  if (FExclusive) return true;
  TVDBLockGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile->UnlockByte(FOffsets.OffsetToLockedBytes + byteNo, 1, !FReadOnly);
}

// Takes the commit lock (writers only), then locked byte 0, then the thread lock; each failure
// gives back what was taken so far. False means a closed database or a timeout, an exception means
// that recovery failed or the header was refused. A reader does not wait for a running commit; it
// only has an abandoned journal played back.
bool TVDBDiskPageManager::LockFSM(bool write) {
  if (!IsOpened()) return false;
  // A writer waits for a running commit: the commit may play its old bitmap images back.
  if (write ? !LockCommit() : (RecoverHotJournal(), false)) return false;
  if (!LockLockedByte(0)) {
    if (write) UnlockCommit();
    return false;
  }
  FFSMThreadSync.Lock(write);
  // Another process may have changed the map since the last lock, so a shared open must not use
  // the counts it has in memory.
  if (!FExclusive) {
    try {
      ReadFSMHeader();
    } catch (...) {
      FFSMThreadSync.Unlock();
      UnlockLockedByte(0);
      if (write) UnlockCommit();
      throw;
    }
  }
  // UnlockFSM is not told the mode, so it is kept here to decide whether the commit lock goes too.
  FFSMHoldsCommit = write;
  return true;
}

bool TVDBDiskPageManager::UnlockFSM() {
  const bool commit = FFSMHoldsCommit;
  // Read and cleared while the lock is still held, since the next holder sets its own value as
  // soon as it gets in. The commit lock is given back last, as it was taken first.
  FFSMHoldsCommit = false;
  const bool ok = UnlockLockedByte(0);
  FFSMThreadSync.Unlock();
  if (commit) UnlockCommit();
  return ok;
}

// The scheme of LockFSM on locked byte 1 with its own thread lock. No header is read here; callers
// fetch it with ReadTLHeader.
bool TVDBDiskPageManager::LockTableList(bool write) {
  if (!IsOpened()) return false;
  if (write ? !LockCommit() : (RecoverHotJournal(), false)) return false;
  if (!LockLockedByte(1)) {
    if (write) UnlockCommit();
    return false;
  }
  FTLThreadSync.Lock(write);
  FTLHoldsCommit = write;
  return true;
}

bool TVDBDiskPageManager::UnlockTableList() {
  const bool commit = FTLHoldsCommit;
  FTLHoldsCommit = false;
  const bool ok = UnlockLockedByte(1);
  FTLThreadSync.Unlock();
  if (commit) UnlockCommit();
  return ok;
}

// Takes locked byte 2 alone, without a thread lock or the commit lock, so the matching unlock has
// no mode to remember.
bool TVDBDiskPageManager::LockStoredFunctions() {
  if (!IsOpened()) return false;
  RecoverHotJournal();
  return LockLockedByte(2);
}

bool TVDBDiskPageManager::UnlockStoredFunctions() { return UnlockLockedByte(2); }

// A single attempt without waiting; the caller decides whether to try again. Unlike LockLockedByte
// it also locks in an exclusive open, and a read-only manager gets a shared lock whatever it asks
// for.
bool TVDBDiskPageManager::LockPageByte(int32_t pageNo, uint16_t offset, bool exclusive) {
  const int64_t at = GetPageOffset(pageNo) + offset;
  TVDBLockGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile->LockByte(at, 1, exclusive && !FReadOnly);
}

bool TVDBDiskPageManager::UnlockPageByte(int32_t pageNo, uint16_t offset, bool exclusive) {
  const int64_t at = GetPageOffset(pageNo) + offset;
  TVDBLockGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile->UnlockByte(at, 1, exclusive && !FReadOnly);
}

bool TVDBDiskPageManager::IsPageByteLocked(int32_t pageNo, uint16_t offset) {
  const int64_t at = GetPageOffset(pageNo) + offset;
  TVDBLockGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile->IsByteLocked(at);
}

bool TVDBDiskPageManager::IsRegionLocked(int64_t offset, int32_t count) {
  TVDBLockGuard guard(FDatabaseFileThreadSync, true);
  return FDatabaseFile->IsRegionLocked(offset, count);
}

// ---- Pages ----------------------------------------------------------------------------------------

int32_t TVDBDiskPageManager::DirectAddPage() {
  if (!FDatabaseFreeSpaceManager) RaiseVDBError(10459, kMsgNotOpened);
  const int32_t pageNo = FDatabaseFreeSpaceManager->GetPage();
  CheckNewPageNo(pageNo);
  // Remembers numbers taken within this commit. Playing back the bitmaps frees them already, so
  // LeaveCommitCaches must keep them out of the numbers it gives back.
  if (InCommitJournal()) FCommitNewPageNos.insert(pageNo);
  return pageNo;
}

void TVDBDiskPageManager::NoteNewPageNos(const TVDBPageArray& pages, int32_t from) {
  if (!InCommitJournal()) return;
  for (int32_t i = from; i < pages.GetCount(); ++i) FCommitNewPageNos.insert(pages.GetItem(i));
}

void TVDBDiskPageManager::CheckNewPageNo(int32_t pageNo) {
  if (pageNo == -1 || pageNo >= FDatabaseFreeSpaceManager->Header().TotalPageCount)
    RaiseVDBError(10707, kMsgInvalidPageNo, {pageNo});
}

// Up to 32 extents' worth of numbers per free-space transaction: each transaction writes and
// removes its own journal, so a growing table should not pay one for every extent it fills.
int32_t TVDBDiskPageManager::GetPageNumberBatchLimit() const {
  // With 8 pages per extent this allows 32 x 8 = 256 numbers for one transaction; without a
  // free-space manager the answer is 1.
  return FDatabaseFreeSpaceManager ? std::max<int32_t>(1, 32 * FDatabaseFreeSpaceManager->GetExtentPageCount()) : 1;
}

void TVDBDiskPageManager::DirectAddPages(TVDBPageArray& pages, int32_t count) {
  if (!FDatabaseFreeSpaceManager) RaiseVDBError(10459, kMsgNotOpened);
  const int32_t before = pages.GetCount();
  FDatabaseFreeSpaceManager->GetPagesAsOne(pages, count);
  for (int32_t i = before; i < pages.GetCount(); ++i) CheckNewPageNo(pages.GetItem(i));
  NoteNewPageNos(pages, before);
}

void TVDBDiskPageManager::InitPage(TVDBPage* page) {
  page->AllocPageBuffer();
  page->SetOwnBuffer(true);
  uint8_t* b = page->GetPageBuffer();
  if (IsEncrypted()) {
    const uint32_t r = static_cast<uint32_t>(platform::SharedRandom(2147483647)) ^ GetCurrentTickCount();
    // Fills the page with one repeated byte, the low 8 bits of r. It has to come before the header
    // fields below, which it would otherwise overwrite.
    std::memset(b, static_cast<uint8_t>(r), FPageSize);
  }
  std::memcpy(b, PageSignature.data(), 4);
  platform::PutLE32(b + 4, static_cast<uint32_t>(-1));
  platform::PutLE32(b + 8, static_cast<uint32_t>(-1));
  platform::PutLE16(b + 16, PageTypeIDEmpty);
}

void TVDBDiskPageManager::InternalAddPages(TVDBPageArray& pages, int32_t count, bool consecutiveOrder) {
  if (!FDatabaseFreeSpaceManager) RaiseVDBError(10459, kMsgNotOpened);
  const int32_t before = pages.GetCount();
  FDatabaseFreeSpaceManager->GetPages(pages, count, consecutiveOrder);
  NoteNewPageNos(pages, before);
}

void TVDBDiskPageManager::InternalRemovePages(TVDBPageArray& pages, int32_t numPagesFromEnd) {
  if (!FDatabaseFreeSpaceManager) RaiseVDBError(10459, kMsgNotOpened);
  try {
    FDatabaseFreeSpaceManager->FreePages(pages, numPagesFromEnd);
  } catch (...) {
    // A failed release leaves the numbers marked used although their owner has given them up. The
    // flag makes CloseDatabase leave the writer count raised.
    FPageNumbersLost = true;
    throw;
  }
}

void TVDBDiskPageManager::InternalAddPage(TVDBPage* page) {
  page->SetPageNo(DirectAddPage());
  InitPage(page);
}

void TVDBDiskPageManager::InternalRemovePage(int32_t pageNo) {
  if (!FDatabaseFreeSpaceManager) RaiseVDBError(10459, kMsgNotOpened);
  try {
    FDatabaseFreeSpaceManager->FreePage(pageNo);
  } catch (...) {
    FPageNumbersLost = true;
    throw;
  }
}

// Tells whether a page is stored in the clear in an encrypted database: by its state, or by the
// type at byte 16 of its buffer. Before a read the buffer may be missing or hold older content,
// which is why InternalReadPage looks at the type again once the bytes are in.
bool TVDBDiskPageManager::IsPlainPage(const TVDBPage& page) {
  if (page.GetStateType() == dbstFreeSpaceManager || page.GetStateType() == dbstTableLockFile) return true;
  const uint8_t* b = page.GetPageBuffer();
  if (b == nullptr) return false;
  const uint16_t type = platform::GetLE16(b + 16);
  return type == PageTypeIDActiveSessionList || type == PageTypeIDTableLocks;
}

void TVDBDiskPageManager::InternalReadPage(TVDBPage* page) {
  if (page->GetPageBuffer() == nullptr) {
    page->AllocPageBuffer();
    page->SetOwnBuffer(true);
  }
  const int64_t pos = GetPageOffset(page->GetPageNo());
  if (IsEncrypted() && !IsPlainPage(*page)) {
    // Read and deciphered in the page's own buffer: no copy of each page on the way.
    uint8_t* buffer = page->GetPageBuffer();
    Transfer(false, buffer, FPageSize, pos, 10716);
    // A page stored in the clear by its type (session list, table locks) is taken as it is.
    const uint16_t type = platform::GetLE16(buffer + 16);
    // The signature is required along with the type, because the two type bytes of an enciphered
    // page can match one of these values by chance, and the page would then be left undeciphered.
    if (!(HasPageSignature(buffer) && (type == PageTypeIDActiveSessionList || type == PageTypeIDTableLocks)))
      DecryptBuffer(FCryptoInfo, buffer, FPageSize);
  } else {
    Transfer(false, page->GetPageBuffer(), FPageSize, pos, 10466);
  }
}

void TVDBDiskPageManager::InternalWritePage(TVDBPage* page) {
  if (page == nullptr) RaiseVDBError(12290, kMsgNilPointer);
  if (page->IsHeaderCorrupted()) RaiseCorruptedPageHeader(12291, *page, *this);
  const int64_t pos = GetPageOffset(page->GetPageNo());
  if (IsEncrypted() && !IsPlainPage(*page)) {
    // The cached page stays readable: a copy is enciphered.
    std::vector<uint8_t> copy(page->GetPageBuffer(), page->GetPageBuffer() + FPageSize);
    EncryptBuffer(FCryptoInfo, copy.data(), FPageSize);
    Transfer(true, copy.data(), FPageSize, pos, 10715);
  } else {
    Transfer(true, page->GetPageBuffer(), FPageSize, pos, 10469);
  }
}

// Writes an image the caller has enciphered beforehand, which saves doing it again under
// InternalWritePage. For a null page, a missing image, a plain database or a page stored in the
// clear, the image is ignored and the normal write decides, including its error for a null page.
void TVDBDiskPageManager::InternalWriteStoredPage(TVDBPage* page, const uint8_t* stored) {
  if (page == nullptr || stored == nullptr || !IsEncrypted() || IsPlainPage(*page)) return InternalWritePage(page);
  if (page->IsHeaderCorrupted()) RaiseCorruptedPageHeader(12291, *page, *this);
  Transfer(true, const_cast<uint8_t*>(stored), FPageSize, GetPageOffset(page->GetPageNo()), 10715);
}

// Hands the ranges of a whole batch to the journal in one call before the pages are written one by
// one. It does nothing when this thread's writes are not journaled.
void TVDBDiskPageManager::PrepareWritePages(const std::vector<int32_t>& pageNos) {
  if (pageNos.empty()) return;
  TVDBLockGuard guard(FDatabaseFileThreadSync, true);
  if (!JournalsThisThread()) return;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  ranges.reserve(pageNos.size());
  for (int32_t pageNo : pageNos) ranges.emplace_back(GetPageOffset(pageNo), FPageSize);
  FCommitJournal.BeforeWrites(std::move(ranges));
}

bool TVDBDiskPageManager::IsSystemPage(int32_t pageNo) { return IsSystemPageNo(pageNo, FDBHeader.Version); }

// Reads the single byte inside the stored header straight from the file, so changes by other
// processes are seen; the copy in FDBHeader does not take part.
uint8_t TVDBDiskPageManager::ReadOpenWriterCount() {
  uint8_t count = 0;
  Transfer(false, &count, 1, FOffsets.OffsetToDBHeader + static_cast<int64_t>(DBHeaderOpenWriterCountOffset), 10464);
  return count;
}

void TVDBDiskPageManager::WriteOpenWriterCount(uint8_t count) {
  if (!IsOpened() || FReadOnly) return;
  Transfer(true, &count, 1, FOffsets.OffsetToDBHeader + static_cast<int64_t>(DBHeaderOpenWriterCountOffset), 10462);
}

}  // namespace vdb

// ---- Commit journal -------------------------------------------------------------------------------

namespace vdb {

namespace {

constexpr int32_t kCodeCommitLock = 30384;
constexpr int32_t kCodeCommitFailed = 30385;

[[noreturn]] void RaiseCommitLockError(const String& databaseName) {
  throw EVDBException(kCodeCommitLock, u"Error locking commit in database '%s'", {databaseName});
}

std::string DatabasePathOf(const AnsiString& ansiName, const String& wideName) {
  return !wideName.empty() ? WideFileNameToPath(wideName) : AnsiFileNameToPath(ansiName);
}

}  // namespace

// Needs the names held by FDatabaseFile, so it is called after the file has been opened or
// created.
void TVDBDiskPageManager::SetJournalPath() {
  FJournalPath = TVDBCommitJournal::JournalPathFor(
      DatabasePathOf(FDatabaseFile->GetFileName(), FDatabaseFile->GetFileNameUnicode()));
}

// The mutex keeps out other threads, the byte at CommitLockOffset other processes. The same thread
// may nest calls: the byte is locked at depth 0 only, and each success needs one UnlockCommit.
// With wait false, one failed attempt on either lock ends the call.
bool TVDBDiskPageManager::LockCommit(bool wait) {
  if (wait) {
    FCommitMutex.lock();
  } else if (!FCommitMutex.try_lock()) {
    return false;
  }
  if (FCommitLockDepth == 0 && !FExclusive && !FReadOnly && IsOpened()) {
    const uint32_t timeout = static_cast<uint32_t>(std::max(GetLockTimeout(FLockParams), kMinLockTimeout));
    const uint32_t start = GetCurrentTickCount();
    for (;;) {
      {
        TVDBLockGuard guard(FDatabaseFileThreadSync, true);
        if (FDatabaseFile->LockByte(CommitLockOffset, 1, true)) break;
      }
      if (!wait || GetTickCountDiff(GetCurrentTickCount(), start) >= timeout) {
        FCommitMutex.unlock();
        return false;
      }
      std::this_thread::yield();
    }
    FCommitByteHeld = true;
  }
  // Raised before the recovery, so that the UnlockCommit in its handler undoes exactly this level,
  // the byte lock included.
  ++FCommitLockDepth;
  // Whoever takes the commit lock first plays back a journal whose writer is gone.
  if (FCommitLockDepth == 1 && !FReadOnly && IsOpened()) {
    try {
      RecoverDeadJournal();
    } catch (...) {
      UnlockCommit();
      throw;
    }
  }
  return true;
}

// The test for the journal file comes first, so the usual case costs no lock. A read-only manager
// cannot write through its own handle and plays the journal back through a second one, then drops
// its cached copies of those pages.
void TVDBDiskPageManager::RecoverHotJournal() {
  if (!IsOpened()) return;
  platform::DbFileSystem& fs = FFileSystem != nullptr ? *FFileSystem : platform::PosixDbFileSystem();
  if (!TVDBCommitJournal::Exists(fs, GetJournalPath())) return;
  if (FReadOnly) {
    std::set<int32_t> pages;
    if (PlayHotJournalAtOpen(FDatabaseFile->GetFileName(), FDatabaseFile->GetFileNameUnicode(), &pages))
      DropCommittedPages(pages);
    return;
  }
  // A commit running in this process, or another process's, owns the journal: it is live.
  if (LockCommit(false)) UnlockCommit();
}

void TVDBDiskPageManager::UnlockCommit() {
  if (FCommitLockDepth > 0 && --FCommitLockDepth == 0 && FCommitByteHeld) {
    // The byte is freed while the mutex is still held; the other way round, another thread could
    // start a commit and lose its byte lock to this release. A file that is no longer open has no
    // lock left to free.
    FCommitByteHeld = false;
    TVDBLockGuard guard(FDatabaseFileThreadSync, true);
    if (FDatabaseFile->GetIsOpened()) FDatabaseFile->UnlockByte(CommitLockOffset, 1, true);
  }
  FCommitMutex.unlock();
}

bool TVDBDiskPageManager::JournalsThisThread() const {
  // Decides on single writes, so it asks for a running journal, the owning thread and no active
  // bypass.
  return FCommitJournal.IsActive() && FJournalOwner.load() == std::this_thread::get_id() &&
         !TVDBCommitJournalBypass::Active();
}

bool TVDBDiskPageManager::InCommitJournal() const {
  // Unlike JournalsThisThread this asks for the commit nesting alone: it also holds in a read-only
  // commit, where no journal was started, and while a bypass is active.
  return FJournalDepth > 0 && FJournalOwner.load() == std::this_thread::get_id();
}

// Returns true only when a journal was really played back, with the restored page numbers in pages
// if given. When the commit byte is taken, its writer is still alive, so the journal is left alone
// and the answer is false.
bool TVDBDiskPageManager::PlayHotJournalAtOpen(const AnsiString& fileName, const String& fileNameUnicode,
                                               std::set<int32_t>* pages) {
  platform::DbFileSystem& fs = FFileSystem != nullptr ? *FFileSystem : platform::PosixDbFileSystem();
  const std::string journal = TVDBCommitJournal::JournalPathFor(DatabasePathOf(fileName, fileNameUnicode));
  if (!TVDBCommitJournal::Exists(fs, journal)) return false;
  TVDBDatabaseFile file(FFileSystem);
  TVDBAccessMode access = amReadWrite;
  TVDBShareMode share = smShared;
  try {
    file.OpenFile(fileName, fileNameUnicode, access, share, true);
  } catch (const EVDBException&) {
    return false;  // another open holds the file exclusively: the journal is its own
  }
  bool played = false;
  try {
    // The access mode is looked at again after the open, as the file may have been opened for
    // reading only. A locked commit byte then means a running commit, which is no error.
    if (access != amReadWrite) {
      // Nothing here can play it back; unless its writer still commits, the file is torn.
      const bool live = file.IsRegionLocked(CommitLockOffset, 1);
      if (!live)
        throw EVDBException(30380, u"Error - cannot play back commit journal '%s' of database '%s'",
                            {platform::Utf8ToUtf16(journal), platform::Win1252ToUtf16(fileName) + fileNameUnicode});
    } else if (file.LockByte(CommitLockOffset, 1, true)) {
      try {
        played = TVDBCommitJournal::Recover(fs, journal, file, pages, FOffsets.OffsetToFirstPage, FPageSize) ==
                 TVDBJournalRecovery::Played;
      } catch (...) {
        file.UnlockByte(CommitLockOffset, 1, true);
        throw;
      }
      file.UnlockByte(CommitLockOffset, 1, true);
    }
  } catch (...) {
    file.CloseFile();
    throw;
  }
  file.CloseFile();
  return played;
}

// Called with the commit lock just taken, which is the proof that the journal's writer is gone;
// without the lock, a running commit of another process would be rolled back.
void TVDBDiskPageManager::RecoverDeadJournal() {
  platform::DbFileSystem& fs = FFileSystem != nullptr ? *FFileSystem : platform::PosixDbFileSystem();
  const std::string journal = GetJournalPath();
  if (!TVDBCommitJournal::Exists(fs, journal)) return;
  bool played = false;
  std::set<int32_t> pages;
  {
    TVDBLockGuard guard(FDatabaseFileThreadSync, true);
    played = TVDBCommitJournal::Recover(fs, journal, *FDatabaseFile, &pages, FOffsets.OffsetToFirstPage, FPageSize) ==
             TVDBJournalRecovery::Played;
  }
  if (!played) return;
  // Cached copies of the pages the dead commit wrote are stale.
  DropCommittedPages(pages);
  // Shared opens read the header at their next LockFSM; an exclusive one has just this chance to
  // replace counts the playback has outdated.
  if (FDatabaseFreeSpaceManager && FExclusive) ReadFSMHeader();
}

// Starts a commit, or joins the one this thread already runs by raising the depth; a joining call
// that needs flushing upgrades the whole commit. The commit lock stays held until the outermost
// end or abort. A read-only manager starts no journal but still counts the depth, so begin and end
// calls pair up.
void TVDBDiskPageManager::BeginCommitJournal(bool flush) {
  if (InCommitJournal()) {
    ++FJournalDepth;
    if (flush) FCommitJournal.UpgradeFlush();
    return;
  }
  if (!LockCommit())
    RaiseCommitLockError(GetDatabaseFileName());
  try {
    if (IsOpened() && !FReadOnly) {
      TVDBLockGuard guard(FDatabaseFileThreadSync, true);
      FCommitJournal.Start(*FDatabaseFile, GetJournalPath(), flush, FOffsets.OffsetToFirstPage, FPageSize);
      // The journal names this file: its header and its free-space state as they are now.
      FCommitJournal.AddGuard(FOffsets.OffsetToDBHeader, static_cast<int32_t>(TVDBDBHeader::StoredSize));
      FCommitJournal.AddGuard(FOffsets.OffsetToFSMHeader, static_cast<int32_t>(TVDBFSMHeader::StoredSize));
    }
  } catch (...) {
    UnlockCommit();
    throw;
  }
  FJournalOwner.store(std::this_thread::get_id());
  FJournalDepth = 1;
  FJournalFailed = false;
}

// The count is read, changed and written back, so the commit lock is held throughout; two
// processes opening at once would otherwise both write the same number.
void TVDBDiskPageManager::CountOpenWriter(bool in) {
  if (!IsOpened() || FReadOnly) return;
  if (!LockCommit()) RaiseCommitLockError(GetDatabaseFileName());
  try {
    ChangeOpenWriterCount(in);
  } catch (...) {
    UnlockCommit();
    throw;
  }
  UnlockCommit();
}

void TVDBDiskPageManager::ChangeOpenWriterCount(bool in) {
  if (!IsOpened() || FReadOnly) return;
  const uint8_t count = ReadOpenWriterCount();
  // 255 is a ceiling at which the count sticks: 254 rises to 255, after which neither direction
  // changes it, because the true number is no longer known. Counting out at 0 leaves 0.
  if (in && count < 255) WriteOpenWriterCount(static_cast<uint8_t>(count + 1));
  if (!in && count > 0 && count < 255) WriteOpenWriterCount(static_cast<uint8_t>(count - 1));
}

void TVDBDiskPageManager::AddCommitJournalCache(TVDBCache* cache) {
  if (cache == nullptr || !InCommitJournal()) return;
  if (std::find(FJournalCaches.begin(), FJournalCaches.end(), cache) != FJournalCaches.end()) return;
  FJournalCaches.push_back(cache);
  cache->JoinCommit();
}

// For a cache that goes away during the commit. The page numbers it took are kept in
// FGoneCachePageNos, so that an abort can still give them back without touching the cache.
void TVDBDiskPageManager::ForgetCache(TVDBCache* cache) noexcept {
  if (!InCommitJournal()) return;
  const auto at = std::find(FJournalCaches.begin(), FJournalCaches.end(), cache);
  if (at == FJournalCaches.end()) return;
  FJournalCaches.erase(at);
  try {
    for (int32_t pageNo : cache->LeaveCommit()) FGoneCachePageNos.push_back(pageNo);
  } catch (...) {
    // Without memory the numbers stay used when the commit is played back.
    FPageNumbersLost = true;
  }
}

// Releases the joined caches and collects the page numbers they took. AbortCommitJournal gives
// these back, while EndCommitJournal ignores the result because a finished commit keeps them in
// use.
std::vector<int32_t> TVDBDiskPageManager::LeaveCommitCaches() noexcept {
  std::vector<int32_t> giveBack;
  giveBack.swap(FGoneCachePageNos);
  for (TVDBCache* cache : FJournalCaches) {
    std::vector<int32_t> taken = cache->LeaveCommit();
    try {
      giveBack.insert(giveBack.end(), taken.begin(), taken.end());
    } catch (...) {
      // Without memory the numbers stay used.
      FPageNumbersLost = true;
    }
  }
  // If the caches report 40 and 57 and page 57 was allocated during this commit, only 40 remains:
  // the playback has freed 57 already, and freeing it again would raise an error.
  std::erase_if(giveBack, [&](int32_t pageNo) { return FCommitNewPageNos.count(pageNo) != 0; });
  FJournalCaches.clear();
  FCommitNewPageNos.clear();
  return giveBack;
}

void TVDBDiskPageManager::DropCommittedPages(const std::set<int32_t>& pages) noexcept {
  // Pages in use stay and are read again: other threads may hold them.
  if (FCache) FCache->DropSharedPages(pages);
  for (TVDBCache* cache : FJournalCaches) cache->DropSharedPages(pages);
  if (auto* db = dynamic_cast<TVDBDatabaseCache*>(FCache.get()))
    db->ForEachChild([&](TVDBCache& child) { child.DropSharedPages(pages); });
}

// An inner call merely lowers the depth. The outermost one finishes the journal, unless an inner
// abort has marked the commit as failed; then everything is rolled back and 30385 is raised, so
// the caller cannot take it for a success.
void TVDBDiskPageManager::EndCommitJournal() {
  if (!InCommitJournal()) return;
  if (FJournalDepth > 1) {
    --FJournalDepth;
    return;
  }
  if (FJournalFailed) {
    AbortCommitJournal();
    throw EVDBException(kCodeCommitFailed, u"Error - commit failed and was rolled back in database '%s'",
                        {GetDatabaseFileName()});
  }
  try {
    TVDBLockGuard guard(FDatabaseFileThreadSync, true);
    FCommitJournal.Finish();
  } catch (...) {
    try {
      AbortCommitJournal();
    } catch (...) {
      // The failure of the commit is the one reported.
    }
    throw;
  }
  // The commit is final from here on. Depth and owner are cleared before the commit lock goes, so
  // the next thread finds no trace of this one.
  FJournalDepth = 0;
  FJournalOwner.store(std::thread::id());
  LeaveCommitCaches();
  UnlockCommit();
}

// One journal covers the whole commit, so an inner abort cannot undo its part alone: at depth 2 it
// sets the flag and returns, and the outer EndCommitJournal then rolls back. The outermost abort
// restores the file, drops stale cached pages and releases the lock before it gives page numbers
// back.
void TVDBDiskPageManager::AbortCommitJournal() {
  if (!InCommitJournal()) return;
  if (FJournalDepth > 1) {
    --FJournalDepth;
    FJournalFailed = true;
    return;
  }
  // Copied before the rollback, so the list does not depend on what the journal keeps afterwards.
  // The cached copies of these pages hold what the commit wrote and no longer match the file.
  const std::set<int32_t> touched = FCommitJournal.TouchedPages();
  std::exception_ptr failure;
  try {
    TVDBLockGuard guard(FDatabaseFileThreadSync, true);
    FCommitJournal.Rollback();
  } catch (...) {
    failure = std::current_exception();
  }
  DropCommittedPages(touched);
  // Shared opens read the free-space header again under its lock; an exclusive one keeps it.
  if (FDatabaseFreeSpaceManager && FExclusive) {
    try {
      ReadFSMHeader();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  FJournalDepth = 0;
  FJournalFailed = false;
  FJournalOwner.store(std::thread::id());
  const std::vector<int32_t> giveBack = LeaveCommitCaches();
  UnlockCommit();
  // After a failed rollback the state of the bitmaps is unknown, so the exception leaves before
  // more pages are freed on top of it.
  if (failure) std::rethrow_exception(failure);
  // The playback marked them used again, as they were when the commit began.
  if (!giveBack.empty() && FDatabaseFreeSpaceManager) {
    try {
      TVDBPageArray pages(0, 1, static_cast<int32_t>(giveBack.size()));
      for (int32_t pageNo : giveBack) pages.Insert(pageNo, true);
      // Runs with the depth at 0 and the commit lock released, and so as a free-space transaction
      // of its own instead of part of the aborted commit.
      InternalRemovePages(pages, 0);
    } catch (...) {
      // The commit's failure is the one reported; the numbers stay used without an owner.
    }
  }
}

// ---- Dirty-page limit -----------------------------------------------------------------------------

namespace {
// A default for the process: a manager copies it when it is constructed, so a later change does
// not reach managers that already exist.
std::atomic<int64_t> gProcessDirtyPageLimit{TVDBDiskPageManager::DefaultDirtyPageLimit};
}  // namespace

void TVDBDiskPageManager::SetProcessDirtyPageLimit(int64_t bytes) { gProcessDirtyPageLimit.store(std::max<int64_t>(0, bytes)); }

int64_t TVDBDiskPageManager::GetProcessDirtyPageLimit() { return gProcessDirtyPageLimit.load(); }

// Turns the byte limit into pages: 1000000 bytes with 4096-byte pages give 244. A limit below one
// page is raised to 1, because 0 is the answer for no spilling at all, as with a read-only or
// closed database.
int32_t TVDBDiskPageManager::GetSpillPageLimit() const {
  if (FDirtyPageLimit <= 0 || FPageSize == 0 || FReadOnly || !FDatabaseFile->GetIsOpened()) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(FDirtyPageLimit / FPageSize, 1, INT32_MAX));
}

std::unique_ptr<TVDBPageSpill> TVDBDiskPageManager::CreatePageSpill() {
  if (!IsOpened()) return nullptr;
  const std::string base = DatabasePathOf(FDatabaseFile->GetFileName(), FDatabaseFile->GetFileNameUnicode());
  platform::DbFileSystem* fs = FFileSystem != nullptr ? FFileSystem : &platform::PosixDbFileSystem();
  auto open = [fs, base](std::unique_ptr<platform::DbFile>& file, std::string& path) {
    int rc = EEXIST;
    // Tries up to eight random names beside the database, so a name that is already taken just
    // leads to the next draw. The last error code is returned when none could be opened.
    for (int attempt = 0; attempt < 8 && rc != 0; ++attempt) {
      uint64_t tag = 0;
      platform::SecureRandomBytes(&tag, sizeof tag);
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
      path = base + "-spill-" + hex;
      rc = fs->Open(path, platform::DbFileAccess::ReadWrite, platform::DbFileShare::Exclusive, true, file);
    }
    // Only this open names the file from now on: it goes with the process, also at a crash.
    if (rc == 0) fs->Delete(path);
    return rc;
  };
  TVDBPageSpill::TTransform encode, decode;
  if (IsEncrypted()) {
    // The spill calls back into this manager for its keys and page size, so it must not outlive
    // it. Bytes arrive as whole pages, and each page is enciphered as a unit, which is why
    // decoding goes page by page as well.
    encode = [this](uint8_t* bytes, int32_t count) { EncryptBuffers(FCryptoInfo, bytes, FPageSize, count / FPageSize); };
    decode = [this](uint8_t* bytes, int32_t count) {
      for (int32_t at = 0; at < count; at += FPageSize) DecryptBuffer(FCryptoInfo, bytes + at, FPageSize);
    };
  }
  return std::make_unique<TVDBPageSpill>(FPageSize, std::move(open), std::move(encode), std::move(decode));
}

}  // namespace vdb
