#include "dbengine/components/VDBFileReplacement.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/file/VDBCommitJournal.h"
#include "dbengine/storage/file/VDBDatabaseFile.h"
#include "platform/Exceptions.h"
#include "platform/Random.h"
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
                                         const String& shownName)
    : FFileSystem(fileSystem), FTargetPath(targetPath), FShownName(shownName) {
  if (targetPath.empty()) RaiseVDBError(10104, kMsgCannotCreateFile, {shownName});
  std::unique_ptr<platform::DbFile> file;
  for (int attempt = 0; attempt < 8 && !file; ++attempt) {
    uint8_t random[6];
    platform::SecureRandomBytes(random, sizeof random);
    std::string name = targetPath + ".~";
    for (uint8_t b : random) {
      name += "0123456789abcdef"[b >> 4];
      name += "0123456789abcdef"[b & 0xF];
    }
    if (PathExists(name)) continue;
    if (FFileSystem.Open(name, platform::DbFileAccess::ReadWrite, platform::DbFileShare::Exclusive, true, file) != 0)
      break;
    FTempPath = name;
  }
  if (!file) RaiseVDBError(10104, kMsgCannotCreateFile, {shownName});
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

void TVDBFileReplacement::Discard() noexcept {
  FStream.reset();
  FFileSystem.Delete(FTempPath);
  // A writer that made a database there may have left its journal.
  FFileSystem.Delete(TVDBCommitJournal::JournalPathFor(FTempPath));
  FDone = true;
}

void TVDBFileReplacement::Commit() {
  try {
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
    if (::rename(FTempPath.c_str(), FTargetPath.c_str()) != 0) {
      const int rc = errno;
      RaiseVDBError(30378, kMsgRename, {platform::Utf8ToUtf16(FTempPath), FShownName, rc, SystemText(rc)});
    }
    FDone = true;
  } catch (...) {
    if (!FDone) Discard();
    throw;
  }
  if (const int rc = FFileSystem.SyncDirectoryOf(FTargetPath); rc != 0)
    RaiseVDBError(30379, kMsgFlush, {FShownName, rc, SystemText(rc)});
}

}  // namespace vdb
