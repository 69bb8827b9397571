/*
 * Wraps one platform file handle as a database file: open or create, positioned reads and writes,
 * sizing, syncing, byte locks and a search for signatures. An instance is either closed or open,
 * and FIsOpened, FHandle and FPosition change together; most operations check that state before
 * touching the handle. Reads and writes both go through Transfer, which checks the range, moves
 * the bytes and turns a failure or a short count into an exception. The handle reports failures as
 * system codes, which become numbered engine errors carrying the file name, position and size.
 */
#include "dbengine/storage/file/VDBDatabaseFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "platform/Text.h"

namespace vdb {

using platform::DbFileAccess;
using platform::DbFileShare;

namespace {

// Catalogue texts (VDBConst.h).
constexpr int32_t kMsgUnknownAccessMode = 63840;
constexpr int32_t kMsgUnknownShareMode = 63841;
constexpr int32_t kMsgSetPosition = 63842;
constexpr int32_t kMsgRead = 63844;
constexpr int32_t kMsgWrite = 63845;
constexpr int32_t kMsgTruncate = 63846;
constexpr int32_t kMsgGetSize = 63847;
constexpr int32_t kMsgBlankName = 63848;
constexpr int32_t kMsgFlush = 63849;
constexpr int32_t kMsgClosedFile = 63865;
constexpr int32_t kMsgOpenedFile = 63866;
constexpr int32_t kMsgCreate = 63867;
constexpr int32_t kMsgDelete = 63868;
constexpr int32_t kMsgRename = 63869;
constexpr int32_t kMsgOpen = 63870;
constexpr int32_t kMsgClose = 63871;
constexpr int32_t kMsgBeyondEOF = 64111;
constexpr int32_t kMsgMissingFile = 64302;

// Sizes both the ScanBuffer allocation and the largest read of the signature scan, so the two
// cannot drift apart.
constexpr int32_t kScanChunkSize = 4096;

String SystemText(int code) { return platform::Utf8ToUtf16(platform::SystemErrorText(code)); }

// The path the system opens: the wide name when given, else the ANSI name.
std::string PathOf(const AnsiString& ansiName, const String& wideName) {
  // The wide name wins when both are given; the ANSI name then serves only for messages.
  // AnsiNameText prefers them the other way round.
  return !wideName.empty() ? WideFileNameToPath(wideName) : AnsiFileNameToPath(ansiName);
}

// An engine memory block returned on scope exit.
struct ScanBuffer {
  ScanBuffer() : p(static_cast<uint8_t*>(EngineMemoryManager->GetMem(kScanChunkSize))) {}
  ~ScanBuffer() {
    // FreeAndNilMem gets a void* copy because p is typed as uint8_t*; p itself is not reset, which
    // is harmless as the object is ending.
    void* block = p;
    EngineMemoryManager->FreeAndNilMem(block);
  }
  // Not copyable: two copies would free the same block twice.
  ScanBuffer(const ScanBuffer&) = delete;
  ScanBuffer& operator=(const ScanBuffer&) = delete;
  uint8_t* p;
};

}  // namespace

// A null fileSystem selects the POSIX one. The destructor does not free it, so a file system
// passed in must outlive this object.
TVDBDatabaseFile::TVDBDatabaseFile(platform::DbFileSystem* fileSystem)
    : FFileSystem(fileSystem ? fileSystem : &platform::PosixDbFileSystem()) {}

// Closes a file still open and ignores the result, since a destructor must not raise; call
// CloseFile to learn of a failed close. CloseFile resets FHandle, so nothing is closed twice.
TVDBDatabaseFile::~TVDBDatabaseFile() {
  if (FHandle) FHandle->Close();
}

// ---- State checks and texts ---------------------------------------------------------------------

void TVDBDatabaseFile::CheckOpened(const char16_t* operation) const {
  if (!FIsOpened) RaiseVDBError(30376, kMsgClosedFile, {operation});
}

void TVDBDatabaseFile::CheckClosed(const char16_t* operation) const {
  if (FIsOpened) RaiseVDBError(30377, kMsgOpenedFile, {operation});
}

// The ANSI name, or the wide one when no ANSI name was given: a message always names the file.
String TVDBDatabaseFile::AnsiNameText() const {
  return FFileName.empty() ? FFileNameUnicode : platform::Win1252ToUtf16(FFileName);
}

// Both names are run together without a separator; with only one given, the result is just that
// name.
String TVDBDatabaseFile::JoinedNames() const { return platform::Win1252ToUtf16(FFileName) + FFileNameUnicode; }

// ---- Opening and closing ------------------------------------------------------------------------

void TVDBDatabaseFile::CreateAndOpenFile(const AnsiString& fileName, const String& fileNameUnicode) {
  // A created file is opened read-write and exclusive, whatever modes an earlier opening used.
  CheckClosed(u"CreateFile");
  if (fileName.empty() && fileNameUnicode.empty()) RaiseVDBError(30374, kMsgBlankName);
  FFileName = fileName;
  FFileNameUnicode = fileNameUnicode;
  FAccessMode = amReadWrite;
  FShareMode = smExclusive;
  std::unique_ptr<platform::DbFile> file;
  const int rc = FFileSystem->Open(PathOf(FFileName, FFileNameUnicode), DbFileAccess::ReadWrite,
                                   DbFileShare::Exclusive, true, file);
  if (rc != 0) {
    const String name = FFileNameUnicode.empty() ? AnsiNameText() : FFileNameUnicode;
    RaiseVDBError(30361, kMsgCreate, {name, rc, SystemText(rc)});
  }
  // The handle is taken over only after Open succeeded, so a failed call leaves the object closed,
  // though with the new names and modes stored.
  FHandle = std::move(file);
  FIsOpened = true;
  FPosition = 0;
}

// accessMode and shareMode are in-out: on success they return the modes really in force, which may
// be amReadOnly although amReadWrite was asked. A caller that needs to write must check accessMode
// afterwards. When the call raises, both arguments keep their values.
void TVDBDatabaseFile::OpenFile(const AnsiString& fileName, const String& fileNameUnicode,
                                TVDBAccessMode& accessMode, TVDBShareMode& shareMode, bool skipExistsCheck) {
  CheckClosed(u"OpenFile");
  if (accessMode != amReadOnly && accessMode != amReadWrite)
    RaiseVDBError(30366, kMsgUnknownAccessMode, {static_cast<int>(accessMode)});
  if (shareMode != smExclusive && shareMode != smShared)
    RaiseVDBError(30367, kMsgUnknownShareMode, {static_cast<int>(shareMode)});
  FFileName = fileName;
  FFileNameUnicode = fileNameUnicode;
  FAccessMode = accessMode;
  FShareMode = shareMode;
  // With the check, a missing file raises 11351; with skipExistsCheck it surfaces as the general
  // open error 30364.
  if (!skipExistsCheck && !FileExistsEx(FFileName, FFileNameUnicode))
    RaiseVDBError(11351, kMsgMissingFile, {JoinedNames()});
  const std::string path = PathOf(FFileName, FFileNameUnicode);
  const DbFileShare share = FShareMode == smExclusive ? DbFileShare::Exclusive : DbFileShare::Shared;
  std::unique_ptr<platform::DbFile> file;
  int rc = FFileSystem->Open(path, FAccessMode == amReadWrite ? DbFileAccess::ReadWrite : DbFileAccess::ReadOnly,
                             share, false, file);
  // Any failure of a read-write open is retried read-only, whatever its code. If that fails too,
  // the error reported is the one of the second attempt.
  if (rc != 0 && FAccessMode == amReadWrite) {
    FAccessMode = amReadOnly;
    rc = FFileSystem->Open(path, DbFileAccess::ReadOnly, share, false, file);
  }
  if (rc != 0) RaiseVDBError(30364, kMsgOpen, {JoinedNames(), rc, SystemText(rc)});
  FHandle = std::move(file);
  FIsOpened = true;
  FPosition = 0;
  accessMode = FAccessMode;
  shareMode = FShareMode;
}

void TVDBDatabaseFile::CloseFile() {
  CheckOpened(u"CloseFile");
  const int rc = FHandle->Close();
  // The object becomes closed before the result is looked at, so a failing close still raises
  // 30365 but cannot be repeated. The names stay, which lets DeleteFile remove the same file
  // afterwards.
  FHandle.reset();
  FIsOpened = false;
  if (rc != 0) RaiseVDBError(30365, kMsgClose, {JoinedNames(), rc, SystemText(rc)});
}

void TVDBDatabaseFile::DeleteFile() {
  CheckClosed(u"DeleteFile");
  // An object that was never given a name has nothing to delete, and this is not an error.
  if (FFileName.empty() && FFileNameUnicode.empty()) return;
  const int rc = FFileSystem->Delete(PathOf(FFileName, FFileNameUnicode));
  if (rc != 0) {
    const String name = FFileNameUnicode.empty() ? AnsiNameText() : FFileNameUnicode;
    RaiseVDBError(30362, kMsgDelete, {name, rc, SystemText(rc)});
  }
}

// Works on the two names passed in, ANSI only; the object's own stored names and state are neither
// used nor updated.
void TVDBDatabaseFile::RenameFile(const AnsiString& oldFileName, const AnsiString& newFileName) {
  const int rc = FFileSystem->Rename(AnsiFileNameToPath(oldFileName), AnsiFileNameToPath(newFileName));
  if (rc != 0)
    RaiseVDBError(30378, kMsgRename,
                  {platform::Win1252ToUtf16(oldFileName), platform::Win1252ToUtf16(newFileName), rc, SystemText(rc)});
}

// ---- Position and size --------------------------------------------------------------------------

void TVDBDatabaseFile::Seek(int32_t errorCode, int64_t pos) {
  CheckOpened(u"Seek");
  // Only negative positions are refused; one past the end is accepted, which SetSize needs to grow
  // a file. An errorCode of 0 means the default 30372. The size is fetched just for the message
  // and stays -1 if it cannot be read.
  if (pos < 0) {
    int64_t size = -1;
    FHandle->GetSize(size);
    RaiseVDBError(errorCode != 0 ? errorCode : 30372, kMsgSetPosition, {pos, AnsiNameText(), FPosition, size});
  }
  FPosition = pos;
}

int64_t TVDBDatabaseFile::GetPosition() {
  CheckOpened(u"GetPosition");
  return FPosition;
}

void TVDBDatabaseFile::SetPosition(int64_t pos) {
  CheckOpened(u"SetPosition");
  Seek(0, pos);
}

// Does not check that the file is open: it dereferences FHandle, so callers must have called
// CheckOpened.
int64_t TVDBDatabaseFile::InternalGetSize() {
  int64_t size = 0;
  const int rc = FHandle->GetSize(size);
  if (rc != 0) RaiseVDBError(30371, kMsgGetSize, {AnsiNameText(), rc, SystemText(rc)});
  return size;
}

int64_t TVDBDatabaseFile::GetSize() {
  CheckOpened(u"GetSize");
  return InternalGetSize();
}

void TVDBDatabaseFile::SetSize(int64_t newSize) {
  CheckOpened(u"SetSize");
  // Rejects a negative size before the file is touched, and leaves FPosition at newSize, the new
  // end of the file.
  Seek(0, newSize);
  const int rc = FHandle->Truncate(newSize);
  if (rc != 0) RaiseVDBError(30370, kMsgTruncate, {AnsiNameText(), newSize, rc, SystemText(rc)});
}

// ---- Transfers ----------------------------------------------------------------------------------

void TVDBDatabaseFile::RaiseTransferError(int32_t errorCode, int32_t messageId, int64_t pos, int64_t count,
                                          int systemCode, const String& systemText) {
  // The result of GetSize is ignored so that a second failure cannot hide the transfer error; the
  // message then shows -1.
  int64_t size = -1;
  FHandle->GetSize(size);
  RaiseVDBError(errorCode, messageId, {AnsiNameText(), pos, count, FPosition, size, systemCode, systemText});
}

void TVDBDatabaseFile::ReadBuffer(void* buffer, int64_t count, int64_t pos, int32_t errorCode, bool doLock) {
  CheckOpened(u"ReadBuffer");
  Transfer(false, buffer, count, pos, errorCode, doLock);
}

void TVDBDatabaseFile::WriteBuffer(const void* buffer, int64_t count, int64_t pos, int32_t errorCode, bool doLock) {
  CheckOpened(u"WriteBuffer");
  // The const_cast only fits the shared signature: with write set, Transfer hands the buffer to
  // WriteAt and does not modify it.
  Transfer(true, const_cast<void*>(buffer), count, pos, errorCode, doLock);
}

void TVDBDatabaseFile::Transfer(bool write, void* buffer, int64_t count, int64_t pos, int32_t errorCode, bool doLock) {
  const int32_t messageId = write ? kMsgWrite : kMsgRead;
  int64_t end = 0;
  // Rejects a negative count and a range whose end does not fit in 64 bits, before any lock or
  // system call. EINVAL stands in for a system code.
  if (count < 0 || __builtin_add_overflow(pos, count, &end))
    RaiseTransferError(errorCode, messageId, pos, count, EINVAL, SystemText(EINVAL));
  // A read past the end of the file raises 11673. The size is asked for only when a read comes up
  // short (or moves nothing), which spares a system call on every page read.
  const int64_t oldPosition = FPosition;
  auto checkEnd = [&] {
    const int64_t size = InternalGetSize();
    // For example, 512 bytes read at 600 in a file of 1000 end at 1112, so 11673 is raised and
    // FPosition goes back to its value before the call.
    if (end > size) {
      FPosition = oldPosition;
      RaiseVDBError(11673, kMsgBeyondEOF, {pos, count, size});
    }
  };
  // An empty read cannot come up short later, so its range is tested here: at exactly the file's
  // end it passes, beyond it raises 11673. A negative position that passes is refused by Seek
  // below.
  if (!write && (pos < 0 || count == 0)) checkEnd();
  if (doLock) Lock();
  // Built after Lock has returned, so a Lock that raises is not paired with an Unlock; every exit
  // below, exceptions included, releases the lock.
  struct Unlocker {
    TVDBDatabaseFile* f;
    bool on;
    ~Unlocker() {
      if (on) f->Unlock();
    }
  } unlocker{this, doLock};
  Seek(errorCode, pos);
  size_t done = 0;
  // The position is passed explicitly, so FPosition is this object's own record and does not steer
  // the transfer.
  const int rc = write ? FHandle->WriteAt(pos, buffer, static_cast<size_t>(count), done)
                       : FHandle->ReadAt(pos, buffer, static_cast<size_t>(count), done);
  FPosition = pos + static_cast<int64_t>(done);
  // Comes before the test of rc, so a read reaching past the end gives 11673 rather than the
  // caller's errorCode.
  if (!write && done != static_cast<size_t>(count)) checkEnd();
  if (rc != 0) RaiseTransferError(errorCode, messageId, pos, count, rc, SystemText(rc));
  // A transfer that stops early is never taken as success: a read would leave stale bytes in the
  // buffer, a write would lose the rest.
  if (done != static_cast<size_t>(count))
    RaiseTransferError(errorCode, messageId, pos, count, 0,
                       platform::Format(write ? u"Wrote %d of %d bytes" : u"Read %d of %d bytes",
                                        {static_cast<int64_t>(done), count}));
}

void TVDBDatabaseFile::FlushFileBuffers() {
  CheckOpened(u"FlushFileBuffers");
  const int rc = FHandle->Sync();
  if (rc != 0) RaiseVDBError(30379, kMsgFlush, {AnsiNameText(), rc, SystemText(rc)});
}

// Answers false instead of raising when the file is closed or cannot be identified; device and
// inode are meaningful only on true.
bool TVDBDatabaseFile::GetIdentity(uint64_t& device, uint64_t& inode) {
  return FIsOpened && FHandle && FHandle->Identify(device, inode) == 0;
}

// ---- Byte locks ---------------------------------------------------------------------------------

bool TVDBDatabaseFile::LockByte(int64_t offset, int32_t count, bool exclusive) {
  CheckOpened(u"LockByte");
  // In exclusive share mode no range lock is requested and success is reported at once; the two
  // queries below correspondingly answer false.
  if (FShareMode == smExclusive) return true;
  return FHandle->LockRange(offset, count, exclusive);
}

bool TVDBDatabaseFile::UnlockByte(int64_t offset, int32_t count, bool /*exclusive*/) {
  CheckOpened(u"UnlockByte");
  if (FShareMode == smExclusive) return true;
  return FHandle->UnlockRange(offset, count);
}

bool TVDBDatabaseFile::IsByteLocked(int64_t offset) {
  CheckOpened(u"IsByteLocked");
  if (FShareMode == smExclusive) return false;
  return FHandle->IsRangeLocked(offset, 1);
}

bool TVDBDatabaseFile::IsRegionLocked(int64_t offset, int32_t count) {
  CheckOpened(u"IsRegionLocked");
  if (FShareMode == smExclusive) return false;
  return FHandle->IsRangeLocked(offset, count);
}

// ---- Header test and signature scan -------------------------------------------------------------

bool TVDBDatabaseFile::IsDBHeaderValid(int64_t offset) {
  CheckOpened(u"GetSize");
  int64_t end = 0;
  if (offset < 0 || __builtin_add_overflow(offset, int64_t{DBHeaderCheckSize}, &end)) return false;
  // The header must end before the last byte: a file of exactly offset + DBHeaderCheckSize bytes
  // is not accepted.
  if (end >= InternalGetSize()) return false;
  uint8_t header[DBHeaderCheckSize];
  ReadBuffer(header, DBHeaderCheckSize, offset, 11295, false);
  const TVDBDBHeader h = TVDBDBHeader::Decode(header);
  return h.Signature == DatabaseSignature() && IsDBVersionAccepted(h.Version);
}

// Returns the distance from startOffset to the first match, not a file position, or -1 when there
// is none. From 100 with a match at 4500, the second chunk starts at 4196, the hit is at index
// 304, and 4400 is returned. The reads move FPosition, which is not restored.
int64_t TVDBDatabaseFile::GetOffsetToSignature(const TVDBSignature& sgn, int64_t startOffset) {
  CheckOpened(u"GetSize");
  const bool databaseSignature = sgn == DatabaseSignature();
  if (databaseSignature && IsDBHeaderValid(startOffset)) return 0;
  const int64_t size = InternalGetSize();
  ScanBuffer buffer;
  uint8_t* chunk = buffer.p;
  for (int64_t pos = startOffset; pos < size;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kScanChunkSize, size - pos));
    ReadBuffer(chunk, n, pos, 11293, false);
    for (int32_t i = 0; i < n; ++i) {
      if (chunk[i] != sgn[0]) continue;
      const int64_t at = pos + i;
      // Later positions have even less room, so leaving this chunk's loop loses no match. The
      // check also guarantees that the tail read below stays within the file.
      if (at + 4 > size) break;
      uint8_t candidate[4];
      if (i + 4 <= n) {
        std::memcpy(candidate, chunk + i, 4);
      } else {
        // The signature runs into the next chunk: take its tail from the file.
        std::memcpy(candidate, chunk + i, static_cast<size_t>(n - i));
        // With a full chunk of 4096 and i at 4094, two bytes come from the chunk and two from pos
        // + 4096. They go into candidate, so the chunk stays intact for the rest of the loop.
        ReadBuffer(candidate + (n - i), 4 - (n - i), pos + n, 11293, false);
      }
      if (std::memcmp(candidate, sgn.data(), 4) != 0) continue;
      // Four equal bytes can occur by chance in data, so the database signature counts only with a
      // valid header behind it; otherwise the scan goes on. Other signatures are accepted on the
      // bytes alone.
      if (!databaseSignature || IsDBHeaderValid(at)) return at - startOffset;
    }
    pos += n;
  }
  return -1;
}

}  // namespace vdb
