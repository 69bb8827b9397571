#include "dbengine/components/VDBFileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/file/VDBCommitJournal.h"
#include "dbengine/storage/file/VDBDatabaseFile.h"
#include "dbengine/storage/file/VDBTemporaryFiles.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr int32_t kMsgCannotCreateFile = 64130;
constexpr int32_t kMsgFlush = 63849;
constexpr int32_t kMsgRename = 63869;

String SystemText(int rc) { return platform::Utf8ToUtf16(platform::SystemErrorText(rc)); }

bool PathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0 || errno != ENOENT; }

}  // namespace

// ---- TVDBDbFileStream ------------------------------------------------------------------------------

TVDBDbFileStream::TVDBDbFileStream(std::unique_ptr<platform::DbFile> file) : FFile(std::move(file)) {}

TVDBDbFileStream::~TVDBDbFileStream() {
  if (FFile) FFile->Close();
}

int64_t TVDBDbFileStream::GetSize() {
  if (FFixedSize >= 0) return FFixedSize;
  int64_t size = 0;
  return FFile->GetSize(size) == 0 ? size : 0;
}

void TVDBDbFileStream::SetSize(int64_t newSize) {
  if (const int rc = FFile->Truncate(newSize); rc != 0) {
    errno = rc;
    platform::RaiseLastOSError("SetEndOfFile");
  }
  if (FPosition > newSize) FPosition = newSize;
}

int32_t TVDBDbFileStream::Read(void* buffer, int32_t count) {
  if (FFixedSize >= 0) count = static_cast<int32_t>(std::clamp<int64_t>(FFixedSize - FPosition, 0, count));
  if (count <= 0) return 0;
  size_t done = 0;
  if (FFile->ReadAt(FPosition, buffer, static_cast<size_t>(count), done) != 0) return 0;
  FPosition += static_cast<int64_t>(done);
  return static_cast<int32_t>(done);
}

int32_t TVDBDbFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  size_t done = 0;
  FFile->WriteAt(FPosition, buffer, static_cast<size_t>(count), done);
  FPosition += static_cast<int64_t>(done);
  return static_cast<int32_t>(done);
}

int64_t TVDBDbFileStream::Seek(int64_t offset, int origin) {
  int64_t base = 0;
  if (origin == soCurrent) {
    base = FPosition;
  } else if (origin == soEnd) {
    base = GetSize();
  } else if (origin != soBeginning) {
    return -1;
  }
  if (base + offset < 0) return -1;
  FPosition = base + offset;
  return FPosition;
}

void TVDBDbFileStream::FixSize() {
  FFixedSize = -1;
  FFixedSize = GetSize();
}

bool TVDBDbFileStream::ReadAt(int64_t pos, void* buffer, int32_t count) {
  size_t done = 0;
  return count >= 0 && FFile->ReadAt(pos, buffer, static_cast<size_t>(count), done) == 0 &&
         done == static_cast<size_t>(count);
}

std::unique_ptr<TVDBFileStream> OpenFileForLoad(const AnsiString& fileName, const String& fileNameUnicode) {
  constexpr uint16_t mode = fmOpenRead | fmShareDenyWrite;
  return !fileName.empty() ? std::make_unique<TVDBFileStream>(fileName, mode)
                           : std::make_unique<TVDBFileStream>(fileNameUnicode, mode);
}

// ---- TVDBFileReplacement ---------------------------------------------------------------------------

TVDBFileReplacement::TVDBFileReplacement(platform::DbFileSystem& fileSystem, const std::string& targetPath,
                                         const String& shownName, const std::string& modeSource)
    : FFileSystem(fileSystem), FShownName(shownName) {
  if (targetPath.empty()) RaiseVDBError(10104, kMsgCannotCreateFile, {shownName});
  FTargetPath = ResolveLinks(targetPath);
  FModeSource = PathExists(FTargetPath) || modeSource.empty() ? FTargetPath : ResolveLinks(modeSource);
  RemoveDeadLeftovers(FFileSystem, FTargetPath);
  // Made here, exclusively, and private until it has the target's permissions: no other user opens
  // it in between and keeps a descriptor for what is written later.
  struct stat st {};
  const bool keep = ::stat(FModeSource.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    FTempPath = ChooseTemporaryPath(FTargetPath);
    do fd = ::open(FTempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, keep ? 0600 : 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) RaiseVDBError(10104, kMsgCannotCreateFile, {shownName});
  ::close(fd);
  KeepPermissions();
  std::unique_ptr<platform::DbFile> file;
  if (FFileSystem.Open(FTempPath, platform::DbFileAccess::ReadWrite, platform::DbFileShare::Exclusive, false, file) != 0) {
    FFileSystem.Delete(FTempPath);
    RaiseVDBError(10104, kMsgCannotCreateFile, {shownName});
  }
  FStream = std::make_unique<TVDBDbFileStream>(std::move(file));
}

TVDBFileReplacement TVDBFileReplacement::Named(platform::DbFileSystem& fileSystem, const AnsiString& fileName,
                                               const String& fileNameUnicode) {
  return TVDBFileReplacement(fileSystem,
                             !fileName.empty() ? AnsiFileNameToPath(fileName) : WideFileNameToPath(fileNameUnicode),
                             !fileName.empty() ? platform::Win1252ToUtf16(fileName) : fileNameUnicode);
}

TVDBFileReplacement::~TVDBFileReplacement() {
  if (!FDone) Discard();
}

void TVDBFileReplacement::KeepPermissions() const {
  struct stat st {};
  if (::stat(FModeSource.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Owner and group first: a change of owner may clear the set-id bits that chmod then sets.
  if (FModeSource == FTargetPath && ::chown(FTempPath.c_str(), st.st_uid, st.st_gid) != 0) {
    // Not permitted for the owner: the group alone may be (one of the caller's groups).
    [[maybe_unused]] const int ignored = ::chown(FTempPath.c_str(), static_cast<uid_t>(-1), st.st_gid);
  }
  ::chmod(FTempPath.c_str(), st.st_mode & 07777);
}

void TVDBFileReplacement::Discard() noexcept {
  FStream.reset();
  FFileSystem.Delete(FTempPath);
  // A writer that made a database there may have left its journal.
  FFileSystem.Delete(TVDBCommitJournal::JournalPathFor(FTempPath));
  FDone = true;
}

int TVDBFileReplacement::Commit() {
  try {
    KeepPermissions();
    if (!FStream) {
      std::unique_ptr<platform::DbFile> file;
      if (const int rc = FFileSystem.Open(FTempPath, platform::DbFileAccess::ReadWrite,
                                          platform::DbFileShare::Exclusive, false, file);
          rc != 0)
        RaiseVDBError(10104, kMsgCannotCreateFile, {FShownName});
      FStream = std::make_unique<TVDBDbFileStream>(std::move(file));
    }
    if (const int rc = FStream->File().Sync(); rc != 0) RaiseVDBError(30379, kMsgFlush, {FShownName, rc, SystemText(rc)});
    FStream.reset();

    // The target is held exclusively from here to the rename: no other open uses it meanwhile, and a
    // journal a dead writer left beside it is played back into it, not into the new file.
    TVDBDatabaseFile holder(&FFileSystem);
    if (PathExists(FTargetPath)) {
      TVDBAccessMode access = amReadWrite;
      TVDBShareMode share = smExclusive;
      try {
        holder.OpenFile("", platform::Utf8ToUtf16(FTargetPath), access, share, true);
      } catch (const EVDBException&) {
        RaiseVDBError(10104, kMsgCannotCreateFile, {FShownName});
      }
      const std::string journal = TVDBCommitJournal::JournalPathFor(FTargetPath);
      if (TVDBCommitJournal::Exists(FFileSystem, journal)) {
        if (access != amReadWrite)
          throw EVDBException(30380, u"Error - cannot play back commit journal '%s' of database '%s'",
                              {platform::Utf8ToUtf16(journal), FShownName});
        TVDBCommitJournal::Recover(FFileSystem, journal, holder);
      }
    }
    if (const int rc = FFileSystem.Replace(FTempPath, FTargetPath); rc != 0)
      RaiseVDBError(30378, kMsgRename, {platform::Utf8ToUtf16(FTempPath), FShownName, rc, SystemText(rc)});
    FDone = true;
  } catch (...) {
    if (!FDone) Discard();
    throw;
  }
  // Past the rename the file is in place: what a failed folder sync risks is the name surviving a
  // crash of the system, not the data, so it is a warning, as past a commit's commit point.
  return FFileSystem.SyncDirectoryOf(FTargetPath);
}

}  // namespace vdb
