// TVDBDatabase's whole-file operations: backup and restore, backup information, the file checks,
// databases inside program files, and whole databases through streams and files.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/access/VDBLocalSession.h"
#include "dbengine/components/VDBAdvFieldDefs.h"
#include "dbengine/components/VDBBackupFile.h"
#include "dbengine/components/VDBDataSet.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBFileReplacement.h"
#include "dbengine/components/VDBSession.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/VDBTempStream.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/storage/file/VDBCommitJournal.h"
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/table/definitions/VDBBufferCodecs.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "platform/DateTime.h"
#include "platform/Secure.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr int32_t kMsgBackupNameEmpty = 64084;
constexpr int32_t kMsgRead = 63844;
constexpr int32_t kMsgNotExclusive = 64252;
constexpr int32_t kMsgDatabaseFileMissing = 64255;
constexpr int32_t kMsgBackupCrypto = 64298;
constexpr int32_t kMsgBackupMissing = 64299;
constexpr int32_t kMsgBackupInvalid = 64300;
constexpr int32_t kMsgNotSupported = 64264;
constexpr int32_t kMsgUsedByOtherSessions = 64085;
constexpr char16_t SCannotCreateDatabase[] = u"Cannot create database";
// A plain copy moves the file in pieces of at most this size, whatever block size is asked.
constexpr int32_t kPlainCopyBlock = 1 << 20;
// Copies of an online backup that a commit may make start again before one holds the commit lock,
// and the piece they copy at a time.
constexpr int kUnlockedPasses = 3;
constexpr int32_t kSnapshotPiece = 1 << 16;

std::string PathOf(const AnsiString& name, const String& nameUnicode) {
  return !name.empty() ? AnsiFileNameToPath(name) : WideFileNameToPath(nameUnicode);
}

String ShownNameOf(const AnsiString& name, const String& nameUnicode) {
  return !name.empty() ? platform::Win1252ToUtf16(name) : nameUnicode;
}

// Crypto parameters that are wiped when they go, with every cipher a thread kept keyed from them.
struct TCrypto {
  TVDBCryptoInfo Info;
  TCrypto() = default;
  TCrypto(const TCrypto&) = delete;
  TCrypto& operator=(const TCrypto&) = delete;
  ~TCrypto() {
    WipeAnsiString(Info.Password, false);
    platform::WipeMemory(Info.KeyInfo.Key.data(), Info.KeyInfo.Key.size());
    WipeKeptCiphers();
  }
};

// An open backup file and its header as stored (the protected part still enciphered).
struct TBackupFile {
  std::unique_ptr<TVDBDbFileStream> Stream;
  int64_t Size = 0;
  uint8_t Raw[kBackupHeaderSize] = {};
  TVDBBackupHeader Header;
};

enum class TBackupOpen { Ok, CannotOpen, Invalid };

// Opens the backup for reading (sharing it with other readers) and reads its header: at least 306
// bytes that begin with the signature.
TBackupOpen OpenBackup(platform::DbFileSystem& fileSystem, const std::string& path, TBackupFile& backup) {
  std::unique_ptr<platform::DbFile> file;
  if (path.empty() ||
      fileSystem.Open(path, platform::DbFileAccess::ReadOnly, platform::DbFileShare::Shared, false, file) != 0)
    return TBackupOpen::CannotOpen;
  backup.Stream = std::make_unique<TVDBDbFileStream>(std::move(file));
  backup.Size = backup.Stream->GetSize();
  if (backup.Size < kBackupHeaderSize || !backup.Stream->ReadAt(0, backup.Raw, kBackupHeaderSize))
    return TBackupOpen::Invalid;
  backup.Header.Decode(backup.Raw);
  return backup.Header.Signature == kBackupSignature ? TBackupOpen::Ok : TBackupOpen::Invalid;
}

// Deciphers the protected header bytes and the information block, and checks every size of the
// file; false when the backup cannot be what its header says.
bool ReadBackupContents(TBackupFile& backup, const TVDBCryptoInfo& crypto, String& description,
                        TVDBWideStringList& tables) {
  if (backup.Header.Encrypted()) DecryptBuffer(crypto, backup.Raw + kBackupProtectedOffset, kBackupProtectedSize);
  backup.Header.Decode(backup.Raw);
  const TVDBBackupHeader& header = backup.Header;
  if (!BackupSizesFit(header, backup.Size)) return false;
  std::vector<uint8_t> info(static_cast<size_t>(header.InfoSize));
  if (!backup.Stream->ReadAt(kBackupHeaderSize, info.data(), header.InfoSize)) return false;
  if (header.Encrypted()) DecryptBuffer(crypto, info.data(), header.InfoSize);
  const bool ok = ParseBackupInfo(header, info, description, tables) &&
                  BackupDataFits(header, backup.Size, [&](int64_t pos, uint8_t* buffer, int32_t count) {
                    return backup.Stream->ReadAt(pos, buffer, count);
                  });
  platform::WipeMemory(info.data(), info.size());
  return ok;
}

// Notes every change of a file's bytes from the moment Start is called: the system's change events
// for the file (from any process of this machine) and its size and times (for changes the events do
// not see, as a network file system's other clients). Without the events Valid is false.
class TFileChangeWatch {
 public:
  explicit TFileChangeWatch(const std::string& path) : FPath(path) {
    FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FFd >= 0 && ::inotify_add_watch(FFd, path.c_str(), IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF) < 0) {
      ::close(FFd);
      FFd = -1;
    }
  }
  ~TFileChangeWatch() {
    if (FFd >= 0) ::close(FFd);
  }
  TFileChangeWatch(const TFileChangeWatch&) = delete;
  TFileChangeWatch& operator=(const TFileChangeWatch&) = delete;

  bool Valid() const { return FFd >= 0; }
  // From now on; the caller holds the file still (its commit lock).
  void Start() {
    Drain();
    FStart = Stamp();
  }
  // Whether the file changed since Start.
  bool Changed() { return Drain() || Stamp() != FStart; }

 private:
  using TStamp = std::array<int64_t, 6>;
  TStamp Stamp() const {
    struct stat st {};
    if (::stat(FPath.c_str(), &st) != 0) return {-1, 0, 0, 0, 0, 0};
    return {static_cast<int64_t>(st.st_ino), st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  }
  // Reads every pending event; whether there was one (or one could not be read).
  bool Drain() {
    bool any = false;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(FFd, buffer, sizeof buffer);
      if (n > 0) {
        any = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) any = true;
      return any;
    }
  }

  std::string FPath;
  int FFd = -1;
  TStamp FStart{};
};

// A disk database file read at a committed state: opened through the engine (which plays back a
// journal a dead writer left), then read while no commit of any session or process runs. Lock takes
// the commit lock (30384 when it is not obtained in the lock time-out), Unlock lets commits run
// again. A file only this process may read cannot take the lock (ReadOnly): it is read when no
// journal lies beside it. OpenStream opens the file for reading at its present size.
class TCommittedDatabase {
 public:
  TCommittedDatabase(platform::DbFileSystem& fileSystem, const AnsiString& name, const String& nameUnicode,
                     const TVDBLockParams& lockParams)
      : FFileSystem(fileSystem), FGuard(lockParams, &fileSystem), FName(name), FNameUnicode(nameUnicode) {
    FGuard.OpenDatabase(name, nameUnicode, FReadOnly, false, true);
  }
  ~TCommittedDatabase() { Release(); }
  TCommittedDatabase(const TCommittedDatabase&) = delete;
  TCommittedDatabase& operator=(const TCommittedDatabase&) = delete;

  bool ReadOnly() const { return FReadOnly; }
  void Lock() {
    if (!FReadOnly) {
      FGuard.BeginCommitJournal(false);
      FInCommit = true;
    } else if (TVDBCommitJournal::Exists(FFileSystem, FGuard.GetJournalPath())) {
      throw EVDBException(30384, u"Error locking commit in database '%s'", {ShownNameOf(FName, FNameUnicode)});
    }
  }
  // Nothing was written under the lock.
  void Unlock() noexcept {
    if (FInCommit) {
      FInCommit = false;
      try {
        FGuard.AbortCommitJournal();
      } catch (...) {
        // Nothing was journaled: there is nothing to play back.
      }
    }
  }
  TVDBDbFileStream& OpenStream() {
    std::unique_ptr<platform::DbFile> file;
    const std::string path = !FNameUnicode.empty() ? WideFileNameToPath(FNameUnicode) : AnsiFileNameToPath(FName);
    if (const int rc = FFileSystem.Open(path, platform::DbFileAccess::ReadOnly, platform::DbFileShare::Shared, false, file);
        rc != 0)
      throw EVDBException(10105, u"Cannot open file. FileName = %s, Mode = %d",
                          {ShownNameOf(FName, FNameUnicode), static_cast<int>(fmOpenRead | fmShareDenyNone)});
    FStream = std::make_unique<TVDBDbFileStream>(std::move(file));
    FStream->FixSize();
    return *FStream;
  }

  // Ends the reading: nothing was written.
  void Release() noexcept {
    FStream.reset();
    Unlock();
    try {
      FGuard.CloseDatabase();
    } catch (...) {
      // The copy is complete; closing the reading handle cannot change it.
    }
  }

 private:
  platform::DbFileSystem& FFileSystem;
  TVDBDiskPageManager FGuard;
  AnsiString FName;
  String FNameUnicode;
  bool FReadOnly = false;
  bool FInCommit = false;
  std::unique_ptr<TVDBDbFileStream> FStream;
};

}  // namespace

platform::DbFileSystem& TVDBDatabase::MaintenanceFileSystem() {
  return FMaintenanceFileSystem != nullptr ? *FMaintenanceFileSystem : platform::PosixDbFileSystem();
}

std::string TVDBDatabase::DatabasePath() const { return PathOf(FDatabaseFileName, FDatabaseFileNameUnicode); }

String TVDBDatabase::DatabaseShownName() const { return ShownNameOf(FDatabaseFileName, FDatabaseFileNameUnicode); }

template <typename Question>
bool TVDBDatabase::AskEngineSession(Question question) {
  FSession->LockSession(true);
  try {
    std::unique_ptr<TVDBBaseSession> transient;
    TVDBBaseSession* session = FHandle;
    if (session == nullptr) {
      transient = CreateHandle();
      session = transient.get();
      if (session == nullptr) DatabaseError(SCannotCreateDatabase, this);
    }
    const bool answer = question(*session);
    transient.reset();
    FSession->UnlockSession();
    return answer;
  } catch (...) {
    FSession->UnlockSession();
    throw;
  }
}

// ---- Backup and restore ---------------------------------------------------------------------------

namespace {

// The stream progress as the component's OnProgress; aborted records an Abort.
TVDBProgressEvent ProgressOf(TVDBDatabase* database, TVDBDatabaseOperation operation, bool& aborted) {
  if (!database->OnProgress) return {};
  return [database, operation, &aborted](void*, double percent, bool& abort) {
    abort = false;
    database->OnProgress(database, percent, operation, abort);
    if (abort) aborted = true;
  };
}

// The block size the stream coders get: a plain copy's pieces do not shape its output.
int32_t CodingBlockSize(int32_t blockSize, bool compressed, bool encrypted) {
  return compressed || encrypted ? blockSize : std::min(blockSize, kPlainCopyBlock);
}

}  // namespace

void TVDBDatabase::Backup(const AnsiString& backupFileName, const String& backupFileNameUnicode) {
  CheckInactive();
  if (backupFileName.empty() && backupFileNameUnicode.empty()) RaiseVDBError(11745, kMsgBackupNameEmpty);
  bool aborted = false;
  const TVDBProgressEvent progress = ProgressOf(this, dbopBackup, aborted);
  TCrypto crypto;
  FBackupParams.CryptoParams().GetCryptoParams(crypto.Info);
  TVDBWideStringList tables;
  GetTablesList(&tables);

  TVDBBackupHeader header;
  header.BlockSize = FBackupParams.BlockSize;
  header.CompressionAlgorithm = FBackupParams.CompressionAlgorithm;
  header.CompressionMode = FBackupParams.CompressionMode;
  MakeCryptoControlBlock(crypto.Info, header.CryptoHeader);
  header.TableCount = tables.GetCount();
  const String& description = FBackupParams.Description;
  if (description.size() > static_cast<size_t>(INT32_MAX / 4)) RaiseVDBError(11745, kMsgBackupNameEmpty);
  header.DescriptionSize = static_cast<int32_t>(description.size() * 2);

  platform::DbFileSystem& files = MaintenanceFileSystem();
  TCommittedDatabase source(files, FDatabaseFileName, FDatabaseFileNameUnicode, FLockParams.GetLockParams());
  TVDBFileReplacement target = TVDBFileReplacement::Named(files, backupFileName, backupFileNameUnicode);
  TVDBDbFileStream& out = *target.Stream();
  const std::vector<uint8_t> plainInfo = BuildBackupInfo(description, tables);
  header.InfoSize = static_cast<int32_t>(plainInfo.size());
  const TVDBCompressionAlgorithm algorithm = CompressionAlgorithmToVDB(FBackupParams.CompressionAlgorithm);
  const int32_t codingBlockSize =
      CodingBlockSize(header.BlockSize, header.CompressionAlgorithm != caNone, header.Encrypted());

  // Online: the file's bytes are copied into a private snapshot while writers commit, and kept only
  // when no commit came in meanwhile (checked under the commit lock); otherwise the copy starts
  // again. After kUnlockedPasses such passes, or without a way to see changes, the copy is made once
  // more under the commit lock. Writers wait only for that plain copy, never for the coding and
  // writing of the backup.
  TFileChangeWatch watch(!FDatabaseFileNameUnicode.empty() ? WideFileNameToPath(FDatabaseFileNameUnicode)
                                                           : AnsiFileNameToPath(FDatabaseFileName));
  TVDBTemporaryStream snapshot;
  auto copy = [&] {
    TVDBDbFileStream& in = source.OpenStream();
    snapshot.SetSize(0);
    snapshot.SetPosition(0);
    std::vector<uint8_t> piece(static_cast<size_t>(kSnapshotPiece));
    const int64_t size = in.GetSize();
    for (int64_t at = 0; at < size;) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(kSnapshotPiece, size - at));
      if (!in.ReadAt(at, piece.data(), count))
        RaiseVDBError(11745, kMsgRead, {DatabaseShownName(), at, count, at, size, EIO,
                                        platform::Utf8ToUtf16(platform::SystemErrorText(EIO))});
      WriteBufferToStream(piece.data(), count, snapshot, 11745);
      at += count;
    }
    platform::WipeMemory(piece.data(), piece.size());
  };
  const bool online = !source.ReadOnly() && watch.Valid();
  bool consistent = false;
  for (int pass = 0; online && pass < kUnlockedPasses && !consistent; ++pass) {
    source.Lock();
    watch.Start();
    source.Unlock();
    copy();
    source.Lock();
    consistent = !watch.Changed();
    source.Unlock();
  }
  if (!consistent) {
    source.Lock();
    copy();
  }
  source.Release();

  header.Date = platform::Now();
  header.FileSize = snapshot.GetSize();
  uint8_t raw[kBackupHeaderSize];
  header.Encode(raw);
  std::vector<uint8_t> info = plainInfo;
  // The protected header bytes and the information block are enciphered separately, as readers
  // decipher them.
  if (header.Encrypted()) {
    EncryptBuffer(crypto.Info, raw + kBackupProtectedOffset, kBackupProtectedSize);
    EncryptBuffer(crypto.Info, info.data(), header.InfoSize);
  }
  WriteBufferToStream(raw, kBackupHeaderSize, out, 11745);
  WriteBufferToStream(info.data(), header.InfoSize, out, 11745);
  snapshot.SetPosition(0);
  CompressAndEncryptStream(crypto.Info, algorithm, header.CompressionMode, progress, out, snapshot, codingBlockSize);
  if (aborted) return;  // the temporary file goes with target
  target.Commit();
}

void TVDBDatabase::Restore(const AnsiString& backupFileName, const String& backupFileNameUnicode) {
  CheckInactive();
  if (backupFileName.empty() && backupFileNameUnicode.empty()) RaiseVDBError(11746, kMsgBackupNameEmpty);
  if (!FileExistsEx(backupFileName, backupFileNameUnicode)) DatabaseError(GetVDBMessage(kMsgBackupMissing), this);
  bool aborted = false;
  const TVDBProgressEvent progress = ProgressOf(this, dbopRestore, aborted);

  platform::DbFileSystem& files = MaintenanceFileSystem();
  TBackupFile backup;
  switch (OpenBackup(files, PathOf(backupFileName, backupFileNameUnicode), backup)) {
    case TBackupOpen::CannotOpen:
      throw EVDBException(10105, u"Cannot open file. FileName = %s, Mode = %d",
                          {ShownNameOf(backupFileName, backupFileNameUnicode),
                           static_cast<int>(fmOpenRead | fmShareDenyWrite)});
    case TBackupOpen::Invalid:
      DatabaseError(GetVDBMessage(kMsgBackupInvalid), this);
    case TBackupOpen::Ok:
      break;
  }
  TCrypto crypto;
  FBackupParams.CryptoParams().GetCryptoParams(crypto.Info);
  crypto.Info.CryptoAlgorithm = backup.Header.CryptoHeader.CryptoAlgorithm;
  crypto.Info.CryptoMode = backup.Header.CryptoHeader.CryptoMode;
  if (backup.Header.Encrypted() && !CheckCryptoControlBlock(backup.Header.CryptoHeader, crypto.Info))
    DatabaseError(GetVDBMessage(kMsgBackupCrypto), this);
  String description;
  TVDBWideStringList tables;
  if (!ReadBackupContents(backup, crypto.Info, description, tables)) DatabaseError(GetVDBMessage(kMsgBackupInvalid), this);
  const TVDBBackupHeader& header = backup.Header;

  TVDBFileReplacement target(files, DatabasePath(), DatabaseShownName());
  backup.Stream->SetPosition(int64_t{kBackupHeaderSize} + header.InfoSize);
  const auto algorithm = static_cast<TVDBCompressionAlgorithm>(header.CompressionAlgorithm);
  DecryptAndDecompressStream(crypto.Info, algorithm, header.CompressionMode, progress, *target.Stream(), *backup.Stream,
                             CodingBlockSize(header.BlockSize, header.CompressionAlgorithm != 0, header.Encrypted()));
  if (aborted) return;  // the database file stays as it was
  if (target.Stream()->GetSize() != header.FileSize) DatabaseError(GetVDBMessage(kMsgBackupInvalid), this);
  backup.Stream.reset();
  target.Commit();
}

TVDBBackupInfo TVDBDatabase::GetBackupInfo(const AnsiString& backupFileName, TVDBWideStringList* tables,
                                           const String& backupFileNameUnicode) {
  if (!FileExistsEx(backupFileName, backupFileNameUnicode)) DatabaseError(GetVDBMessage(kMsgBackupMissing), this);
  TBackupFile backup;
  switch (OpenBackup(MaintenanceFileSystem(), PathOf(backupFileName, backupFileNameUnicode), backup)) {
    case TBackupOpen::CannotOpen:
      throw EVDBException(10105, u"Cannot open file. FileName = %s, Mode = %d",
                          {ShownNameOf(backupFileName, backupFileNameUnicode),
                           static_cast<int>(fmOpenRead | fmShareDenyNone)});
    case TBackupOpen::Invalid:
      DatabaseError(GetVDBMessage(kMsgBackupInvalid), this);
    case TBackupOpen::Ok:
      break;
  }
  TVDBBackupInfo result;
  result.Encrypted = backup.Header.Encrypted();
  result.EncryptedByPassword = backup.Header.CryptoHeader.CryptoAskPassword != 0;
  TCrypto crypto;
  FBackupParams.CryptoParams().GetCryptoParams(crypto.Info);
  crypto.Info.CryptoAlgorithm = backup.Header.CryptoHeader.CryptoAlgorithm;
  crypto.Info.CryptoMode = backup.Header.CryptoHeader.CryptoMode;
  if (result.Encrypted && !CheckCryptoControlBlock(backup.Header.CryptoHeader, crypto.Info)) return result;
  TVDBWideStringList names;
  if (!ReadBackupContents(backup, crypto.Info, result.Description, names))
    DatabaseError(GetVDBMessage(kMsgBackupInvalid), this);
  if (tables != nullptr) tables->Assign(&names);
  result.Date = backup.Header.Date;
  result.FileSize = backup.Header.FileSize;
  result.TableCount = backup.Header.TableCount;
  return result;
}

bool TVDBDatabase::IsVerovuredBackupFile(const AnsiString& backupFileName, const String& backupFileNameUnicode) {
  if (!FileExistsEx(backupFileName, backupFileNameUnicode)) return false;
  TBackupFile backup;
  return OpenBackup(MaintenanceFileSystem(), PathOf(backupFileName, backupFileNameUnicode), backup) == TBackupOpen::Ok;
}

bool TVDBDatabase::IsVerovuredBackupFileCryptoParamsValid(const AnsiString& backupFileName,
                                                          const String& backupFileNameUnicode) {
  if (!FileExistsEx(backupFileName, backupFileNameUnicode)) return false;
  TBackupFile backup;
  if (OpenBackup(MaintenanceFileSystem(), PathOf(backupFileName, backupFileNameUnicode), backup) != TBackupOpen::Ok)
    return false;
  if (!backup.Header.Encrypted()) return true;
  TCrypto crypto;
  FBackupParams.CryptoParams().GetCryptoParams(crypto.Info);
  crypto.Info.CryptoAlgorithm = backup.Header.CryptoHeader.CryptoAlgorithm;
  crypto.Info.CryptoMode = backup.Header.CryptoHeader.CryptoMode;
  return CheckCryptoControlBlock(backup.Header.CryptoHeader, crypto.Info);
}

// ---- File checks ----------------------------------------------------------------------------------

bool TVDBDatabase::IsDatabaseEncrypted() {
  if (!Exists()) RaiseVDBError(10735, kMsgDatabaseFileMissing, {DatabaseShownName()});
  CheckDatabaseName();
  CheckSessionName(true);
  return AskEngineSession([](TVDBBaseSession& session) { return session.IsDatabaseEncrypted(); });
}

bool TVDBDatabase::IsDatabaseEncryptedByPassword() {
  if (!Exists()) RaiseVDBError(10736, kMsgDatabaseFileMissing, {DatabaseShownName()});
  CheckDatabaseName();
  CheckSessionName(true);
  return AskEngineSession([](TVDBBaseSession& session) { return session.IsDatabaseEncryptedByPassword(); });
}

bool TVDBDatabase::IsCryptoParamsValid() {
  if (!Exists()) RaiseVDBError(10737, kMsgDatabaseFileMissing, {DatabaseShownName()});
  CheckDatabaseName();
  CheckSessionName(true);
  return AskEngineSession([this](TVDBBaseSession& session) {
    TCrypto crypto;
    FCryptoParams->GetCryptoParams(crypto.Info);
    session.SetCryptoParams(crypto.Info);
    return session.IsCryptoParamsValid();
  });
}

bool TVDBDatabase::IsVerovuredDatabaseFile() {
  CheckDatabaseName();
  CheckSessionName(true);
  if (!Exists()) return false;
  return AskEngineSession([](TVDBBaseSession& session) { return session.IsVerovuredDatabaseFile(); });
}

// ---- Databases inside program files ---------------------------------------------------------------

void TVDBDatabase::MakeExeDatabase(const AnsiString& exeFileName, const AnsiString& exeDatabaseFileName) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckDisconnected();
  if (!Exists()) RaiseVDBError(11286, kMsgDatabaseFileMissing, {DatabaseShownName()});
  if (!FExclusive) RaiseVDBError(11287, kMsgNotExclusive, {platform::Win1252ToUtf16(FDatabaseName)});
  // The engine writes the program and the database into a new file beside the target, which then
  // takes the target's place.
  TVDBFileReplacement target(MaintenanceFileSystem(), AnsiFileNameToPath(exeDatabaseFileName),
                             platform::Win1252ToUtf16(exeDatabaseFileName));
  target.CloseStream();
  AskEngineSession([&](TVDBBaseSession& session) {
    session.MakeExeDatabase(platform::Win1252ToUtf16(exeFileName), platform::Utf8ToUtf16(target.TempPath()));
    return true;
  });
  target.Commit();
}

void TVDBDatabase::RemoveDatabaseFromExe() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckDisconnected();
  if (!Exists()) RaiseVDBError(11297, kMsgDatabaseFileMissing, {DatabaseShownName()});
  if (!FExclusive) RaiseVDBError(11299, kMsgNotExclusive, {platform::Win1252ToUtf16(FDatabaseName)});
  AskEngineSession([](TVDBBaseSession& session) {
    session.RemoveDatabaseFromExe();
    return true;
  });
}

// ---- Streams and files ----------------------------------------------------------------------------

void TVDBDatabase::LoadDatabaseFromStream(TStream& stream) {
  if (FTemporary) RaiseVDBError(12167, kMsgNotSupported);
  // The datasets open on the component, and whether it stays connected once they are closed: both
  // are opened again after the load, whatever its outcome.
  std::vector<TVDBDataSet*> reopen;
  for (TVDBDataSet* dataSet : FDataSets)
    if (dataSet->GetActive()) reopen.push_back(dataSet);
  bool reconnect = false;
  auto restore = [&] {
    if (reconnect) Open();
    std::exception_ptr first;
    for (TVDBDataSet* dataSet : reopen) {
      try {
        dataSet->Open();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
    if (first) std::rethrow_exception(first);
  };
  try {
    for (auto it = reopen.rbegin(); it != reopen.rend(); ++it) (*it)->Close();
    reconnect = GetConnected();
    if (reconnect) Close();
    if (!FSkipDatabaseNameCheck) {
      CheckDatabaseName();
      CheckSessionName(true);
    }
    if (FInMemory) {
      // Loaded into a database of a name of its own, which takes this one's name only when complete.
      auto inUse = [this](TVDBDatabaseData* data) {
        if (data == static_cast<TVDBDatabaseData*>(MemoryDatabase())) RaiseVDBError(12167, kMsgNotSupported);
        if (data != nullptr && data->GetSessionCount() > 0)
          RaiseVDBError(11945, kMsgUsedByOtherSessions,
                        {platform::Win1252ToUtf16(FDatabaseName), data->GetSessionCount()});
      };
      inUse(FindDatabaseData(true, false, FDatabaseName, String()));
      const AnsiString loadName = GenerateUniqueName("LoadDatabase_");
      TVDBDatabaseData* loaded = nullptr;
      {
        TVDBLocalSession loader;
        loader.SetInMemory(true);
        loader.SetDatabaseName(loadName);
        loader.SetSessionName(FSessionName);
        try {
          // Connected, so that the tables it loads rebuild their indexes under a session of the database.
          loader.SetConnected(true);
          loader.LoadDatabaseFromStream(stream);
        } catch (...) {
          loader.SetConnected(false);
          delete FindDatabaseData(true, false, loadName, String());
          throw;
        }
        loaded = loader.GetDatabaseData();
      }
      TVDBDatabaseDataListGuard guard(*DatabaseDataList());
      TVDBDatabaseData* old = FindDatabaseData(true, false, FDatabaseName, String());
      try {
        inUse(old);
      } catch (...) {
        delete loaded;
        throw;
      }
      delete old;
      loaded->SetDatabaseName(FDatabaseName);
      loaded->SetDatabaseNameUnicode(platform::Win1252ToUtf16(FDatabaseName));
    } else {
      TVDBFileReplacement target(MaintenanceFileSystem(), DatabasePath(), DatabaseShownName());
      target.CloseStream();
      {
        std::unique_ptr<TVDBBaseSession> loader = CreateHandle();
        loader->SetDatabaseFileName(AnsiString());
        loader->SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(target.TempPath()));
        loader->LoadDatabaseFromStream(stream);
      }
      target.Commit();
    }
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The load's own error is the one reported.
    }
    throw;
  }
  restore();
}

void TVDBDatabase::SaveDatabaseToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm,
                                        uint8_t compressionMode, int32_t blockSize) {
  const bool wasConnected = GetConnected();
  if (!wasConnected) Open();
  try {
    FHandle->SaveDatabaseToStream(stream, CompressionAlgorithmToVDB(compressionAlgorithm), compressionMode, blockSize);
  } catch (...) {
    if (!wasConnected) Close();
    throw;
  }
  if (!wasConnected) Close();
}

void TVDBDatabase::LoadDatabaseFromFile(const AnsiString& fileName, const String& fileNameUnicode) {
  LoadDatabaseFromStream(*OpenFileForLoad(fileName, fileNameUnicode));
}

void TVDBDatabase::SaveDatabaseToFile(const AnsiString& fileName, const String& fileNameUnicode,
                                      TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                                      int32_t blockSize) {
  TVDBFileReplacement target = TVDBFileReplacement::Named(MaintenanceFileSystem(), fileName, fileNameUnicode);
  SaveDatabaseToStream(*target.Stream(), compressionAlgorithm, compressionMode, blockSize);
  target.Commit();
}

}  // namespace vdb
