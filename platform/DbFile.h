// The narrow file interface under the database engine's files: open with an access and a share
// mode, read and write at an offset, size, truncate, sync, and byte-range locks with probes.
//
// DbFileSystem opens, deletes and renames files; DbFile is one open file. PosixDbFileSystem() is the
// real one; FaultyDbFileSystem wraps another and injects failures for tests.
//
// Errors are errno values returned by the call (0 = success); nothing here throws. One DbFile is
// used by one thread at a time (its owner serialises calls); different DbFile objects may be used
// from any threads at once.
//
// Share modes are whole-file flock locks taken without waiting: an exclusive open holds LOCK_EX, a
// shared one LOCK_SH, so an open that the other opens' modes do not allow fails with EBUSY, also
// inside one process. Byte-range locks are open-file-description locks (F_OFD_SETLK, never waiting)
// plus a process-wide table by device and inode, so that a second lock on a held range is refused
// even for the same DbFile, as Windows byte locks behave. On a file open only for reading a shared
// lock request takes a read lock and an exclusive one is refused; on a read-write file every lock is
// exclusive. Probes read the table and F_OFD_GETLK; they never take a lock.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

enum class DbFileAccess : uint8_t { ReadOnly, ReadWrite };
enum class DbFileShare : uint8_t { Exclusive, Shared };

class DbFile {
 public:
  virtual ~DbFile() = default;
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;

  DbFileAccess Access() const { return access_; }

  // Reads count bytes at pos into buffer; done < count only at the end of the file.
  virtual int ReadAt(int64_t pos, void* buffer, size_t count, size_t& done) = 0;
  // Writes count bytes at pos, extending the file as needed; done < count only with an error.
  virtual int WriteAt(int64_t pos, const void* buffer, size_t count, size_t& done) = 0;
  virtual int GetSize(int64_t& size) = 0;
  // Cuts or extends the file to size bytes.
  virtual int Truncate(int64_t size) = 0;
  // Writes the system's buffers of the file to the disk.
  virtual int Sync() = 0;
  // The device and inode number of the open file.
  virtual int Identify(uint64_t& device, uint64_t& inode) = 0;

  // Takes a lock on count bytes from offset without waiting; false when any lock of this process
  // or another open file description overlaps it in a conflicting way, or the arguments are bad
  // (offset < 0, count <= 0). The range may lie beyond the end of the file.
  virtual bool LockRange(int64_t offset, int64_t count, bool exclusive) = 0;
  // Releases a lock that this file took on exactly that range; false when it holds none.
  virtual bool UnlockRange(int64_t offset, int64_t count) = 0;
  // Whether any lock (of this file, this process or another) covers a byte of the range.
  virtual bool IsRangeLocked(int64_t offset, int64_t count) = 0;

  // Releases the file, its share mode and its byte locks. Only the destructor may follow.
  virtual int Close() = 0;

 protected:
  explicit DbFile(DbFileAccess access) : access_(access) {}

 private:
  DbFileAccess access_;
};

class DbFileSystem {
 public:
  virtual ~DbFileSystem() = default;
  // Opens path with the access and share mode. createAlways creates the file when missing and
  // empties it, but only after the share lock is held, so a file another open uses stays intact.
  virtual int Open(const std::string& path, DbFileAccess access, DbFileShare share, bool createAlways,
                   std::unique_ptr<DbFile>& file) = 0;
  virtual int Delete(const std::string& path) = 0;
  // Renames from to to; fails with EEXIST when to exists.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Renames from to to in one step, replacing a file that to names (same file system only).
  virtual int Replace(const std::string& from, const std::string& to) = 0;
  // Syncs the directory that holds path, so that a file created or deleted there stays so.
  virtual int SyncDirectoryOf(const std::string& path) = 0;
  // Whether path names a regular file that a shared read-only Open would open; by default that open
  // is tried (a file system may answer without opening it).
  virtual bool IsOpenableFile(const std::string& path);
};

// The process's POSIX file system.
DbFileSystem& PosixDbFileSystem();

// The system's text for an errno value.
std::string SystemErrorText(int code);

// Wraps a file system and injects failures. Counters run over every file opened through it; the
// Nth read or write (1-based, 0 = never) fails with EIO ("fail") or moves only half its bytes while
// reporting success ("cut"); the Nth sync of a file or directory fails with EIO (FailSyncAt), every
// sync with FailSync; at the Nth write the process ends at once with _exit(0), as if killed there
// (ExitAtWrite, for crash tests in a child process). Settings may change between calls but not
// during one.
class FaultyDbFileSystem : public DbFileSystem {
 public:
  explicit FaultyDbFileSystem(DbFileSystem& base) : base_(base) {}

  int64_t FailReadAt = 0;
  int64_t CutReadAt = 0;
  int64_t FailWriteAt = 0;
  int64_t CutWriteAt = 0;
  bool FailSync = false;
  int64_t FailSyncAt = 0;
  int64_t ExitAtWrite = 0;
  bool RefuseReadWriteOpen = false;  // read-write opens fail with EACCES
  bool FailReplace = false;          // Replace fails with EIO
  // Every read that touches the bytes [FailReadFrom, FailReadTo) fails with EIO (an empty range: none).
  int64_t FailReadFrom = 0;
  int64_t FailReadTo = 0;
  // A disk with room for only SpaceLeft more bytes (negative: no limit): a write or extension that
  // would grow a file past them fails with ENOSPC and changes nothing; cutting or deleting a file
  // gives its bytes back.
  int64_t SpaceLeft = -1;
  // Called before every read with its position and length (e.g. to change the file in between).
  std::function<void(int64_t pos, size_t count)> BeforeRead;

  int64_t ReadCount() const { return reads_.load(); }
  // The bytes writes and extensions added to files.
  int64_t GrownBytes() const { return grown_.load(); }
  int64_t WriteCount() const { return writes_.load(); }
  int64_t SyncCount() const { return syncs_.load(); }

  int Open(const std::string& path, DbFileAccess access, DbFileShare share, bool createAlways,
           std::unique_ptr<DbFile>& file) override;
  int Delete(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override { return base_.Rename(from, to); }
  int Replace(const std::string& from, const std::string& to) override {
    return FailReplace ? EIO : base_.Replace(from, to);
  }
  int SyncDirectoryOf(const std::string& path) override { return NextSyncFails() ? EIO : base_.SyncDirectoryOf(path); }
  bool IsOpenableFile(const std::string& path) override { return base_.IsOpenableFile(path); }

 private:
  friend class FaultyDbFile;
  bool NextSyncFails() { return ++syncs_ == FailSyncAt || FailSync; }
  // Takes room for growing a file from size to end; false (nothing taken) when the disk is full.
  bool TakeSpace(int64_t size, int64_t end);
  void GiveSpace(int64_t bytes);
  DbFileSystem& base_;
  std::mutex space_mutex_;
  std::atomic<int64_t> grown_{0};
  std::atomic<int64_t> reads_{0};
  std::atomic<int64_t> writes_{0};
  std::atomic<int64_t> syncs_{0};
};

}  // namespace platform
