/*
 * Implements the database file interface on POSIX calls and adds a wrapper that injects faults.
 * Opening takes a whole-file share lock with flock and hands the descriptor to a PosixDbFile,
 * whose input and output calls return 0 or an errno value. Byte locks live in two places that
 * change together under one mutex: as system locks, which other processes see, and in a table
 * keyed by device and inode, which knows the owner of each lock inside this process. FaultyDbFile
 * counts reads and writes in its file system object and fails, shortens or forwards them.
 */
#include "platform/DbFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

std::string SystemErrorText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in buffer.
  return std::string(::strerror_r(code, buffer, sizeof buffer));
}

namespace {

// ---- The process-wide table of byte locks --------------------------------------------------------

struct RangeLock {
  const void* owner;
  int64_t offset;
  int64_t count;
  bool exclusive;
  // Ranges are half open, so 0..9 and 10..14 do not overlap. The sums cannot overflow because
  // ValidRange has passed both ranges.
  bool Overlaps(int64_t o, int64_t c) const { return offset < o + c && o < offset + count; }
};

using FileKey = std::pair<dev_t, ino_t>;

// Guards the table and every F_OFD_SETLK call, so that a check of the table and the system lock
// that follows it are one step for the other threads.
std::mutex gLockTableMutex;
// Keyed by file identity, not by path, so two opens of one file under different names meet in the
// same entry. An entry goes away with its last lock.
std::map<FileKey, std::vector<RangeLock>> gLockTable;

bool ValidRange(int64_t offset, int64_t count) {
  // A count of 0 is refused because fcntl would take it as "to the end of the file"; the last test
  // keeps offset + count within range.
  return offset >= 0 && count > 0 && offset <= INT64_MAX - count;
}

// Setting or releasing gives 0 or -1. A probe with F_OFD_GETLK gives 0 when the lock could be
// placed, 1 when another lock is in the way and -1 on failure.
int OfdLock(int fd, short type, int64_t offset, int64_t count, int cmd) {
  struct flock fl;
  // The system requires l_pid to be 0 for this kind of lock.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(count);
  if (cmd == F_OFD_GETLK) {
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
    return fl.l_type == F_UNLCK ? 0 : 1;
  }
  return ::fcntl(fd, cmd, &fl) == 0 ? 0 : -1;
}

class PosixDbFile : public DbFile {
 public:
  // Takes over the descriptor, which Close or the destructor gives back.
  PosixDbFile(int fd, DbFileAccess access, FileKey key) : DbFile(access), fd_(fd), key_(key) {}
  ~PosixDbFile() override { Close(); }

  int ReadAt(int64_t pos, void* buffer, size_t count, size_t& done) override {
    done = 0;
    if (pos < 0) return EINVAL;
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
      const ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(pos + static_cast<int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // End of file is not an error: the result is 0 and done is less than count, so callers must
      // look at both.
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return 0;
  }

  int WriteAt(int64_t pos, const void* buffer, size_t count, size_t& done) override {
    done = 0;
    if (pos < 0) return EINVAL;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
      const ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(pos + static_cast<int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // Without progress the loop would never end, so a write of no bytes is reported as a full
      // disk.
      if (n == 0) return ENOSPC;
      done += static_cast<size_t>(n);
    }
    return 0;
  }

  int GetSize(int64_t& size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    size = st.st_size;
    return 0;
  }

  int Truncate(int64_t size) override {
    if (size < 0) return EINVAL;
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
  }

  int Sync() override { return ::fsync(fd_) == 0 ? 0 : errno; }

  int Identify(uint64_t& device, uint64_t& inode) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return 0;
  }

  // A read-write file always locks exclusively, so overlapping locks can exist side by side only
  // between read-only opens.
  bool LockRange(int64_t offset, int64_t count, bool exclusive) override {
    if (!ValidRange(offset, count)) return false;
    // A write lock needs a descriptor open for writing; a read-only file takes read locks only.
    if (Access() == DbFileAccess::ReadWrite)
      exclusive = true;
    else if (exclusive)
      return false;
    std::lock_guard<std::mutex> guard(gLockTableMutex);
    // System locks set through one descriptor never conflict with each other, so this table alone
    // refuses a second overlapping lock of the same object, such as 5..14 while it holds 0..9.
    auto& held = gLockTable[key_];
    for (const RangeLock& r : held)
      if (r.Overlaps(offset, count) && (r.exclusive || exclusive)) return false;
    if (OfdLock(fd_, exclusive ? F_WRLCK : F_RDLCK, offset, count, F_OFD_SETLK) != 0) {
      // Removes the empty entry that the lookup above may have created.
      if (held.empty()) gLockTable.erase(key_);
      return false;
    }
    held.push_back({this, offset, count, exclusive});
    return true;
  }

  // The range must match an earlier LockRange call exactly; a part of a lock or two joined locks
  // are not found. A shared range locked twice needs two unlocks.
  bool UnlockRange(int64_t offset, int64_t count) override {
    if (!ValidRange(offset, count)) return false;
    std::lock_guard<std::mutex> guard(gLockTableMutex);
    auto it = gLockTable.find(key_);
    if (it == gLockTable.end()) return false;
    auto& held = it->second;
    auto mine = std::find_if(held.begin(), held.end(), [&](const RangeLock& r) {
      return r.owner == this && r.offset == offset && r.count == count;
    });
    if (mine == held.end()) return false;
    // Taken out before the remaining locks are gathered, so that it does not count as still
    // covering its own bytes.
    held.erase(mine);
    // The system keeps one lock per byte and description: release only the bytes that no other
    // (shared) lock of this file still covers.
    std::vector<std::pair<int64_t, int64_t>> keep;
    for (const RangeLock& r : held)
      if (r.owner == this && r.Overlaps(offset, count)) keep.emplace_back(r.offset, r.offset + r.count);
    // Sorted by start so that the gaps can be walked from left to right.
    std::sort(keep.begin(), keep.end());
    bool ok = true;
    int64_t from = offset;
    const int64_t end = offset + count;
    // Releases the gaps between the ranges still held. Unlocking 0..99 while 20..39 and 30..59
    // remain releases 0..19, moves from on to 40 and then 60, and leaves 60..99 for the call after
    // the loop.
    for (const auto& [b, e] : keep) {
      // The call stands before "&& ok" so that a failure in one gap does not keep the later gaps
      // from being released.
      if (b > from) ok = OfdLock(fd_, F_UNLCK, from, std::min(b, end) - from, F_OFD_SETLK) == 0 && ok;
      from = std::max(from, e);
      if (from >= end) break;
    }
    if (from < end) ok = OfdLock(fd_, F_UNLCK, from, end - from, F_OFD_SETLK) == 0 && ok;
    if (held.empty()) gLockTable.erase(it);
    return ok;
  }

  bool IsRangeLocked(int64_t offset, int64_t count) override {
    if (!ValidRange(offset, count)) return false;
    {
      // The table is asked first because the system probe does not report locks of this object's
      // own description. A lock held by this object therefore also answers true.
      std::lock_guard<std::mutex> guard(gLockTableMutex);
      auto it = gLockTable.find(key_);
      if (it != gLockTable.end())
        for (const RangeLock& r : it->second)
          if (r.Overlaps(offset, count)) return true;
    }
    // Any lock of another description conflicts with a write lock over the range. A probe that
    // the system refuses answers "locked": callers then wait or give up rather than trample.
    return OfdLock(fd_, F_WRLCK, offset, count, F_OFD_GETLK) != 0;
  }

  int Close() override {
    // A repeated Close does nothing, which lets the destructor run after an explicit one.
    if (fd_ < 0) return 0;
    std::lock_guard<std::mutex> guard(gLockTableMutex);
    // Closing the last descriptor of the description releases its system locks; the table follows.
    const int rc = ::close(fd_) == 0 ? 0 : errno;
    // Cleared even when close reports an error: Linux has released the number by then, and another
    // open may already have received it.
    fd_ = -1;
    auto it = gLockTable.find(key_);
    if (it != gLockTable.end()) {
      auto& held = it->second;
      // Drops every lock this object still holds; locks of other opens of the same file stay.
      held.erase(std::remove_if(held.begin(), held.end(), [&](const RangeLock& r) { return r.owner == this; }),
                 held.end());
      if (held.empty()) gLockTable.erase(it);
    }
    return rc;
  }

 private:
  int fd_;
  FileKey key_;
};

class PosixDbFileSystemImpl : public DbFileSystem {
 public:
  // The order matters: open, check the type, take the share lock, and only then empty the file.
  // Each failure after the open closes the descriptor and leaves the file pointer null.
  int Open(const std::string& path, DbFileAccess access, DbFileShare share, bool createAlways,
           std::unique_ptr<DbFile>& file) override {
    file.reset();
    // Without waiting: opening a FIFO (or a device) by mistake must not block until a peer comes.
    int flags = O_CLOEXEC | O_NONBLOCK | (access == DbFileAccess::ReadWrite ? O_RDWR : O_RDONLY);
    if (createAlways) flags |= O_CREAT;
    int fd;
    do fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    // Asks the open descriptor, not the path, so the answer concerns the very file that was opened
    // even if the name has changed since.
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
      err = errno;
    else if (S_ISDIR(st.st_mode))
      err = EISDIR;
    else if (!S_ISREG(st.st_mode))
      err = EINVAL;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
      err = errno;
    if (err != 0) {
      ::close(fd);
      return err;
    }
    int rc;
    // The lock belongs to the open file description, so two opens within one process also exclude
    // each other, and it ends when the file is closed. A conflict is reported at once instead of
    // waiting.
    do rc = ::flock(fd, (share == DbFileShare::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      // Callers see EBUSY for a file in use. The code is saved first because close may change
      // errno.
      err = errno == EWOULDBLOCK ? EBUSY : errno;
      ::close(fd);
      return err;
    }
    // Emptied only now: the exclusive share lock proves that no other open uses the file.
    if (createAlways && ::ftruncate(fd, 0) != 0) {
      err = errno;
      ::close(fd);
      return err;
    }
    // Database files are read and written page by page all over: no read-ahead.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    file = std::make_unique<PosixDbFile>(fd, access, FileKey{st.st_dev, st.st_ino});
    return 0;
  }

  int Delete(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

  // One stat: the file is not opened (an open, its share lock and its close cost several calls).
  bool IsOpenableFile(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  // Makes a created, renamed or deleted name durable, which syncing the file itself does not
  // ensure.
  int SyncDirectoryOf(const std::string& path) override {
    const size_t slash = path.rfind('/');
    // "data/a" gives "data", "/a" gives "/", and a bare "a" gives the current directory.
    const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    int fd;
    do fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
  }

  // An existing target is replaced in one step, so its name refers to either the old or the new
  // file.
  int Replace(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int Rename(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only the codes for an unsupported flag or call lead to the fallback; others, such as EEXIST
    // for an existing target, go to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing target too.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    // Both names exist for a moment. If the old one cannot be removed, the new one is taken back,
    // so that a failed rename leaves the file under its old name.
    if (::unlink(from.c_str()) != 0) {
      const int err = errno;
      ::unlink(to.c_str());
      return err;
    }
    return 0;
  }
};

}  // namespace

// The general answer comes from a real shared open, so whatever makes Open fail counts as not
// openable.
bool DbFileSystem::IsOpenableFile(const std::string& path) {
  std::unique_ptr<DbFile> file;
  if (Open(path, DbFileAccess::ReadOnly, DbFileShare::Shared, false, file) != 0) return false;
  file->Close();
  return true;
}

DbFileSystem& PosixDbFileSystem() {
  static PosixDbFileSystemImpl fs;
  return fs;
}

// ---- Fault injection -----------------------------------------------------------------------------

class FaultyDbFile : public DbFile {
 public:
  // Owns the wrapped file but only refers to the file system, which must outlive it.
  FaultyDbFile(FaultyDbFileSystem& fs, std::unique_ptr<DbFile> base)
      : DbFile(base->Access()), fs_(fs), base_(std::move(base)) {}

  int ReadAt(int64_t pos, void* buffer, size_t count, size_t& done) override {
    if (fs_.BeforeRead) fs_.BeforeRead(pos, count);
    // The count starts at 1 and runs across all files of this file system, so a value of 3 in
    // FailReadAt hits the third read whichever file it goes to.
    const int64_t n = ++fs_.reads_;
    done = 0;
    if (n == fs_.FailReadAt) return EIO;
    // Fails a read that touches any byte from FailReadFrom up to but not including FailReadTo.
    if (pos < fs_.FailReadTo && pos + static_cast<int64_t>(count) > fs_.FailReadFrom) return EIO;
    // A cut read still returns 0 and looks like an early end of file: of 4096 bytes asked, at most
    // 2048 arrive.
    if (n == fs_.CutReadAt) count /= 2;
    return base_->ReadAt(pos, buffer, count, done);
  }
  int WriteAt(int64_t pos, const void* buffer, size_t count, size_t& done) override {
    const int64_t n = ++fs_.writes_;
    done = 0;
    // Ends the process before any byte of this write reaches the file, without running destructors
    // or exit handlers.
    if (n == fs_.ExitAtWrite) ::_exit(0);
    if (n == fs_.FailWriteAt) return EIO;
    int64_t size = 0;
    if (const int rc = base_->GetSize(size); rc != 0) return rc;
    // Only bytes past the present end use up space; overwriting existing ones costs nothing.
    if (!fs_.TakeSpace(size, pos + static_cast<int64_t>(count))) return ENOSPC;
    if (n == fs_.CutWriteAt) {
      // Half of the data is written and success is returned, so only done tells the caller.
      base_->WriteAt(pos, buffer, count / 2, done);
      return 0;
    }
    return base_->WriteAt(pos, buffer, count, done);
  }
  int GetSize(int64_t& size) override { return base_->GetSize(size); }
  int Truncate(int64_t size) override {
    int64_t old = 0;
    if (const int rc = base_->GetSize(old); rc != 0) return rc;
    if (!fs_.TakeSpace(old, size)) return ENOSPC;
    const int rc = base_->Truncate(size);
    // Space comes back only after the file has really become shorter.
    if (rc == 0 && size < old) fs_.GiveSpace(old - size);
    return rc;
  }
  int Sync() override { return fs_.NextSyncFails() ? EIO : base_->Sync(); }
  int Identify(uint64_t& device, uint64_t& inode) override { return base_->Identify(device, inode); }
  bool LockRange(int64_t offset, int64_t count, bool exclusive) override {
    return base_->LockRange(offset, count, exclusive);
  }
  bool UnlockRange(int64_t offset, int64_t count) override { return base_->UnlockRange(offset, count); }
  bool IsRangeLocked(int64_t offset, int64_t count) override { return base_->IsRangeLocked(offset, count); }
  int Close() override { return base_->Close(); }

 private:
  FaultyDbFileSystem& fs_;
  std::unique_ptr<DbFile> base_;
};

// A negative SpaceLeft means no limit. Growing from 100 to 150 bytes with 30 left is refused as a
// whole and leaves the 30 untouched; grown_ adds up granted growth only.
bool FaultyDbFileSystem::TakeSpace(int64_t size, int64_t end) {
  const int64_t growth = end > size ? end - size : 0;
  if (growth == 0) return true;
  std::lock_guard<std::mutex> guard(space_mutex_);
  if (SpaceLeft >= 0) {
    if (growth > SpaceLeft) return false;
    SpaceLeft -= growth;
  }
  grown_ += growth;
  return true;
}

void FaultyDbFileSystem::GiveSpace(int64_t bytes) {
  std::lock_guard<std::mutex> guard(space_mutex_);
  if (SpaceLeft >= 0) SpaceLeft += bytes;
}

int FaultyDbFileSystem::Delete(const std::string& path) {
  struct stat st {};
  // The size must be read before the deletion, after which the path no longer leads to it.
  const bool sized = ::stat(path.c_str(), &st) == 0;
  const int rc = base_.Delete(path);
  if (rc == 0 && sized) GiveSpace(st.st_size);
  return rc;
}

int FaultyDbFileSystem::Open(const std::string& path, DbFileAccess access, DbFileShare share, bool createAlways,
                             std::unique_ptr<DbFile>& file) {
  file.reset();
  // Read-only opens still pass, as they would for a file without write permission.
  if (RefuseReadWriteOpen && access == DbFileAccess::ReadWrite) return EACCES;
  std::unique_ptr<DbFile> base;
  const int rc = base_.Open(path, access, share, createAlways, base);
  if (rc != 0) return rc;
  file = std::make_unique<FaultyDbFile>(*this, std::move(base));
  return 0;
}

}  // namespace platform
