/*
 * Keeps the lock bytes of a disk table inside the database file. CreateTableLockFile writes the
 * zeroed file through the caller's cache and answers its first page number, which is the handle
 * needed later both to open the file for locking and to delete it. The content object works
 * without a cache and passes reads, writes and byte locks on to its internal file, while the
 * whole-file lock goes directly to the page manager.
 */
#include "dbengine/storage/VDBDiskTableLockContent.h"

#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/VDBCommitJournal.h"
#include "dbengine/storage/VDBDiskPageManager.h"
#include "dbengine/storage/VDBFileFormat.h"

namespace vdb {

TVDBInternalFileLockContent::TVDBInternalFileLockContent(TVDBDiskPageManager* pageManager, int32_t tableID,
                                                         int32_t startPageNo)
    : LPageManager(pageManager),
      FFile(std::make_unique<TVDBInternalDBFile>(pageManager, PageTypeIDTableLocks, tableID, true, false, nullptr)) {
  FFile->OpenFile(startPageNo);
  FFile->ReadFile(-1, dbstTableLockFile, 0);
}

bool TVDBInternalFileLockContent::ReadOnly() const { return LPageManager->GetReadOnly(); }

void TVDBInternalFileLockContent::SetContentSize(int64_t size) {
  // The size was settled by CreateTableLockFile, so a request for the present size succeeds
  // without doing anything and growing or shrinking is refused.
  if (size != static_cast<int64_t>(FFile->GetSize()))
    throw EVDBException(10655, u"Cannot access byte %d of the lock file", {size});
}

void TVDBInternalFileLockContent::ReadContent(void* buffer, int32_t count, int32_t position) {
  FFile->DirectReadBuffer(buffer, count, position, true);
}

void TVDBInternalFileLockContent::WriteContent(const void* buffer, int32_t count, int32_t position) {
  // Lock-file bytes belong to no commit: a playback must never bring old ones back.
  TVDBCommitJournalBypass bypass;
  FFile->DirectWriteBuffer(buffer, count, position, true);
}

bool TVDBInternalFileLockContent::LockFile(bool exclusive) {
  if (!LPageManager->LockPageByte(FFile->GetStartPageNo(), 0, exclusive)) return false;
  // The mode is remembered only after the lock is granted, because UnlockFile must release it in
  // the same mode. There is one flag, so one file lock can be tracked at a time.
  FFileLockExclusive = exclusive;
  return true;
}

void TVDBInternalFileLockContent::UnlockFile() {
  LPageManager->UnlockPageByte(FFile->GetStartPageNo(), 0, FFileLockExclusive);
}

bool TVDBInternalFileLockContent::LockByte(int32_t byteNo, bool exclusive) {
  // Refused up front, since the mode is not passed on to the internal file.
  if (exclusive && ReadOnly()) return false;
  return FFile->LockByte(byteNo);
}

bool TVDBInternalFileLockContent::UnlockByte(int32_t byteNo) { return FFile->UnlockByte(byteNo); }

bool TVDBInternalFileLockContent::IsByteLocked(int32_t byteNo) { return FFile->IsByteLocked(byteNo); }

int32_t CreateTableLockFile(TVDBDiskPageManager* pageManager, TVDBCache* cache, int32_t tableID, int32_t sessionID,
                            uint32_t state) {
  const uint32_t sessions = pageManager->GetDBHeader().MaxSessionCount;
  if (sessions == 0)
    throw EVDBException(11889, u"Error - invalid MaxSessionsCount = %d", {static_cast<int64_t>(sessions)});
  // Computed in 64 bits so that a large session count is caught by the check below, before the
  // size is narrowed to 32 bits for the file and stream calls.
  const int64_t size = TVDBTableLockFile::ContentSizeFor(sessions);
  if (size > INT32_MAX)
    throw EVDBException(11889, u"Error - invalid MaxSessionsCount = %d", {static_cast<int64_t>(sessions)});
  TVDBInternalDBFile file(pageManager, PageTypeIDTableLocks, tableID, false, false, cache);
  file.CreateFile(static_cast<uint32_t>(size), sessionID, dbstTableLockFile, state);
  TVDBMemoryStream& data = *file.GetDataStream();
  // Emptying the stream first makes the zeros start at its beginning and leaves exactly size bytes
  // of content.
  data.SetSize(0);
  const std::vector<uint8_t> zeros(static_cast<size_t>(size), 0);
  WriteBufferToStream(zeros.data(), static_cast<int32_t>(size), data, 11854);
  file.WriteFile(sessionID, dbstTableLockFile, state);
  return file.GetStartPageNo();
}

void DeleteTableLockFile(TVDBDiskPageManager* pageManager, TVDBCache* cache, int32_t tableID, int32_t startPageNo,
                         int32_t sessionID, uint32_t state) {
  TVDBInternalDBFile file(pageManager, PageTypeIDTableLocks, tableID, false, false, cache);
  // The file is opened and read under the same session and state that the deletion then uses.
  file.OpenFile(startPageNo);
  file.ReadFile(sessionID, dbstTableLockFile, state);
  file.DeleteFile(sessionID, dbstTableLockFile, state);
}

}  // namespace vdb
