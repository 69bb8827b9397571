// The table lock file of a disk table as an internal file (page type 9, object id = the table id).
//
// TVDBInternalFileLockContent gives TVDBTableLockFile its content bytes and locks: the content is read
// and written straight in the database file (never enciphered), content byte n is locked through the
// file byte that holds it, and the file lock is byte 0 of the file's first page. On a read-only
// database shared requests take read locks and exclusive ones are refused. The size is fixed when
// the file is made (CreateTableLockFile); SetContentSize accepts only that size.
//
// The object owns its internal file; one per table object and process, driven under the table's
// lock manager. Errors: EVDBException of the internal file.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/storage/VDBInternalDBFile.h"
#include "dbengine/storage/VDBTableLockFile.h"

namespace vdb {

class TVDBCache;
class TVDBDiskPageManager;

class TVDBInternalFileLockContent : public TVDBLockFileContent {
 public:
  // Opens the lock file that starts at startPageNo for direct access.
  TVDBInternalFileLockContent(TVDBDiskPageManager* pageManager, int32_t tableID, int32_t startPageNo);
  bool ReadOnly() const override;
  int64_t GetContentSize() override { return FFile->GetSize(); }
  // 10655 for any size but the one the file has.
  void SetContentSize(int64_t size) override;
  void ReadContent(void* buffer, int32_t count, int32_t position) override;
  void WriteContent(const void* buffer, int32_t count, int32_t position) override;
  bool LockFile(bool exclusive) override;
  void UnlockFile() override;
  bool LockByte(int32_t byteNo, bool exclusive) override;
  bool UnlockByte(int32_t byteNo) override;
  bool IsByteLocked(int32_t byteNo) override;

 private:
  TVDBDiskPageManager* LPageManager;
  std::unique_ptr<TVDBInternalDBFile> FFile;
  bool FFileLockExclusive = false;
};

// Makes a zeroed lock file for the database header's MaxSessionCount through the cache, under the
// session and state given (11889 for a count of 0); answers its first page.
int32_t CreateTableLockFile(TVDBDiskPageManager* pageManager, TVDBCache* cache, int32_t tableID, int32_t sessionID,
                            uint32_t state);
// Removes the lock file that starts at startPageNo through the cache.
void DeleteTableLockFile(TVDBDiskPageManager* pageManager, TVDBCache* cache, int32_t tableID, int32_t startPageNo,
                         int32_t sessionID, uint32_t state);

}  // namespace vdb
