/*
 * Ties sessions to one database file on disk and gives them access to its table list. The first
 * ConnectSession opens the file: a page manager comes first, then the system directory, whose page
 * numbers lead to the session slots, the table list and the stored functions. Later sessions share
 * those objects, and the file closes when the last one disconnects. Table list work goes through
 * WithTableList, which locks, loads, runs a callback and unlocks; changes add a journalled commit
 * around it through ChangeTableList. Questions about a file that may be closed go through AskFile,
 * which opens it read-only for that one answer if need be.
 */
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"

#include <algorithm>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/storage/disk/VDBActiveSessionFile.h"
#include "dbengine/storage/disk/VDBDiskStoredFunctionManager.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"
#include "dbengine/storage/disk/VDBTableListFile.h"
#include "dbengine/storage/diskdb/VDBDiskPageOwners.h"
#include "dbengine/storage/diskdb/VDBDiskTableData.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/table/definitions/VDBViewDefs.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Text.h"

namespace vdb {

namespace {

const char16_t* const kLockingText = u"Error locking Tables in database '%s'";
const char16_t* const kUnlockingText = u"Error unlocking Tables in database '%s'";
const char16_t* const kMaxSessionsText =
    u"Cannot connect session, maximum number of connections exceeded. MaxSessionCount = %d";

// Both names of the session's file as one text for messages.
String NameText(const AnsiString& name, const String& nameUnicode) {
  // The Unicode name wins when it is set; the ANSI name is converted from Windows-1252 only when
  // there is no Unicode one.
  return nameUnicode.empty() ? platform::Win1252ToUtf16(name) : nameUnicode;
}

constexpr int32_t kMsgInvalidKey = 64226;

// Whether two passwords are equal, in time that does not depend on where they differ.
bool SamePassword(const AnsiString& a, const AnsiString& b) {
  // The size check must seed the result, because the loop pads the shorter text with zeros: "a"
  // against "a" plus a zero byte gives no XOR difference, and only this initial 1 tells them
  // apart.
  uint8_t difference = a.size() == b.size() ? 0 : 1;
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = i < a.size() ? static_cast<uint8_t>(a[i]) : 0;
    const uint8_t y = i < b.size() ? static_cast<uint8_t>(b[i]) : 0;
    // Differences are gathered with OR and there is no early exit, so a mismatch in the first byte
    // takes as many rounds as one in the last.
    difference = static_cast<uint8_t>(difference | (x ^ y));
  }
  return difference == 0;
}

// A page manager opened read-only on the session's file for one question, closed when it goes.
struct TemporaryPageManager {
  // If OpenDatabase throws here, the destructor below does not run, as the object was never
  // completed; the unique_ptr member still frees the manager.
  TemporaryPageManager(const TVDBLockParams& lockParams, TVDBBaseSession& session, platform::DbFileSystem* fs)
      : Manager(std::make_unique<TVDBDiskPageManager>(lockParams, fs)) {
    Manager->CryptoInfo() = session.GetCryptoParams();
    bool readOnly = true;
    Manager->OpenDatabase(session.GetDatabaseFileName(), session.GetDatabaseFileNameUnicode(), readOnly, false, true);
  }
  ~TemporaryPageManager() {
    // An exception leaving a destructor would end the program, so a failed close is dropped; the
    // answer has already been worked out by then.
    try {
      Manager->CloseDatabase();
    } catch (...) {
    }
  }
  std::unique_ptr<TVDBDiskPageManager> Manager;
};

}  // namespace

TVDBDiskDatabaseData::TVDBDiskDatabaseData() {
  FInMemory = false;
  FTemporary = false;
}

TVDBDiskDatabaseData::~TVDBDiskDatabaseData() {
  CloseDatabase();
  // The key material is overwritten before the assignment below, which by itself could leave the
  // old bytes in released memory.
  WipeCryptoInfo(FCryptoParams);
  FCryptoParams = TVDBCryptoInfo{};
}

// ---- Opening and closing ------------------------------------------------------------------------

void TVDBDiskDatabaseData::OpenDatabase(TVDBBaseSession* session) {
  // Reached from ConnectSession under its lock, when no page manager exists yet. The session
  // supplies lock parameters, names and key; the header and directory of the file supply the rest.
  FLockParams = session->GetLockParams();
  FDatabaseName = session->GetDatabaseFileName();
  FDatabaseNameUnicode = session->GetDatabaseFileNameUnicode();
  WipeCryptoInfo(FCryptoParams);
  FCryptoParams = session->GetCryptoParams();
  if (FDiskPageManager)
    throw EVDBException(10498, u"Error - database file %s is in use.", {NameText(FDatabaseName, FDatabaseNameUnicode)});
  // The manager stays local until its open succeeds, so a throw leaves FDiskPageManager null and
  // the object still counts as closed.
  auto manager = std::make_unique<TVDBDiskPageManager>(FLockParams, FFileSystem);
  manager->CryptoInfo() = FCryptoParams;
  bool readOnly = session->GetReadOnly();
  manager->OpenDatabase(FDatabaseName, FDatabaseNameUnicode, readOnly, session->GetExclusive(), false);
  // The session takes over the read-only flag as it stands after the open, which need not be the
  // mode it asked for.
  session->SetReadOnly(readOnly);
  FDiskPageManager = std::move(manager);
  // A plain second pointer to the same manager; FDiskPageManager owns it, and CloseDatabase must
  // clear both.
  FPageManager = FDiskPageManager.get();
  try {
    WipeCryptoInfo(FCryptoParams);
    // The parameters are taken back from the manager after the open. ConnectSession checks the
    // password of later sessions against this copy and hands it to every session it admits.
    FCryptoParams = FDiskPageManager->CryptoInfo();
    if (FCryptoParams.CryptoAlgorithm == 0) FCryptoParams.CryptoMode = 0;
    FSystemDir = std::make_unique<TVDBSystemDirectory>(FDiskPageManager.get());
    // The directory has to be loaded before the steps below, since each asks it for the first page
    // of its own file.
    FSystemDir->LoadDirectory();
    FActiveSessionsFile = std::make_unique<TVDBActiveSessionFile>(FDiskPageManager.get(), FLockParams);
    FActiveSessionsFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
    FTableListFile = std::make_unique<TVDBTableListFile>(FDiskPageManager.get());
    FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));
    const int32_t functionsPage = FSystemDir->GetFileFirstPageNo(dbftStoredFunctionManager);
    // Stored functions need both a directory entry (-1 means there is none) and a header offset
    // above 0. A file lacking either one opens normally, with a null functions manager.
    if (functionsPage != -1 && FDiskPageManager->GetOffsets().OffsetToSFMHeader > 0) {
      int32_t startPageNo = functionsPage;
      SetStoredFunctionsManager(new TVDBDiskStoredFunctionManager(this, FDiskPageManager.get(), false, startPageNo));
    } else {
      SetStoredFunctionsManager(nullptr);
    }
    const TVDBDBHeader& header = FDiskPageManager->GetDBHeader();
    // Session count, page size and extent size come from the file header, whatever the session
    // asked for; only the retry count is the session's own choice.
    FOptions.MaxSessionCount = header.MaxSessionCount;
    FOptions.PageSize = header.PageSize;
    FOptions.ExtentPageCount = header.ExtentPageCount;
    FOptions.RandomSearchRetryCount = session->GetOptions().RandomSearchRetryCount;
    // Before any session of this object connects: pages a writer that ended without closing left
    // without an owner go back to the free-space map.
    FLastReconcile = ReconcileIfUncleanEnd(*this);
  } catch (...) {
    // CloseDatabase copes with members that are still null, so it can undo an open that stopped at
    // any step.
    CloseDatabase();
    throw;
  }
}

// Takes things down in reverse dependency order: table data, functions manager and the internal
// files go before the page manager they were built on. Each step accepts a member that is already
// empty, so a second call does nothing harmful. That matters because the destructor calls it again
// after the last DisconnectSession.
void TVDBDiskDatabaseData::CloseDatabase() noexcept {
  try {
    FreeAllTableData();
  } catch (...) {
  }
  SetStoredFunctionsManager(nullptr);
  FActiveSessionsFile.reset();
  FTableListFile.reset();
  FSystemDir.reset();
  if (FDiskPageManager) {
    // Counted out (in the close's hold of the commit lock) only when every page number this object
    // took has an owner or went back: otherwise the count stays above 0 and the next open that
    // finds no session reconciles.
    try {
      FDiskPageManager->CloseDatabase(FCountedWriter);
    } catch (...) {
    }
    FDiskPageManager.reset();
  }
  // Cleared so that a later open of the same object starts uncounted until ConnectSession counts
  // it in again.
  FCountedWriter = false;
  FPageManager = nullptr;
}

// Opens the file if needed, obtains a session ID, checks the limits and only then lists the
// session, all under one exclusive lock. The locals opened and slot record what this call has
// taken, so the handler gives back just that and leaves other sessions' state alone.
void TVDBDiskDatabaseData::ConnectSession(TVDBBaseSession* session) {
  Lock(true);
  bool opened = false;
  int32_t slot = -1;
  try {
    if (!FDiskPageManager) {
      OpenDatabase(session);
      // Set only after OpenDatabase returns: a failed open has already cleaned up after itself and
      // must not be closed again by the handler.
      opened = true;
    } else if (FCryptoParams.CryptoAlgorithm != craNone && !SamePassword(session->GetCryptoParams().Password,
                                                                         FCryptoParams.Password)) {
      // A later session of an encrypted file must bring the key the file was opened with.
      RaiseVDBError(10712, kMsgInvalidKey, {NameText(FDatabaseName, FDatabaseNameUnicode)});
    }
    const bool exclusive = FDiskPageManager->GetExclusive();
    int32_t sessionID;
    // A file held exclusively has no other openers to coordinate with, so the ID comes from this
    // object. Otherwise Connect takes a slot in the shared file, and the slot number doubles as
    // the session ID.
    if (exclusive) {
      sessionID = GetFreeSessionID();
    } else {
      sessionID = FActiveSessionsFile->Connect();
      slot = sessionID;
    }
    // Counted in once its slot is held: an open that then finds no session connected knows the
    // count includes every writer still running.
    if (opened && !FDiskPageManager->GetReadOnly()) {
      // Only the call that opened the file counts a writer, so the count is per database object,
      // not per session. The flag follows the count: if counting throws, CloseDatabase will not
      // count out something that was never counted in.
      CountOpenWriter(*FDiskPageManager, true);
      FCountedWriter = true;
    }
    session->SetSessionID(sessionID);
    const TVDBDBHeader& header = FDiskPageManager->GetDBHeader();
    // In exclusive mode the header's limit is ignored. In shared mode the smaller value applies:
    // with 2 in the header and a larger MaxSessionLimit, the third session finds two listed and is
    // refused with 10843.
    const uint32_t limit = exclusive ? MaxSessionLimit : std::min(header.MaxSessionCount, MaxSessionLimit);
    TVDBOptions options;
    options.MaxSessionCount = header.MaxSessionCount;
    options.PageSize = header.PageSize;
    options.ExtentPageCount = header.ExtentPageCount;
    options.RandomSearchRetryCount = session->GetOptions().RandomSearchRetryCount;
    session->SetOptions(options);
    session->SetCryptoParams(FCryptoParams);
    if (static_cast<uint32_t>(FSessionList.size()) >= limit)
      throw EVDBException(10843, kMaxSessionsText, {static_cast<long long>(limit)});
    // The list above knows only the sessions of this object. The ID comes from slots shared with
    // other openers of the file, so it has to be checked separately.
    if (static_cast<uint32_t>(sessionID) > limit)
      throw EVDBException(11334, kMaxSessionsText, {static_cast<long long>(limit)});
    // Listing comes last, so a session refused by the checks above never has to be taken out of
    // the list.
    AddSession(session);
  } catch (...) {
    // The slot taken here goes back before the file closes, so a refused connect holds nothing.
    if (slot >= 0 && FActiveSessionsFile) {
      // A failure while giving back the slot is swallowed so that the caller sees the original
      // reason for the refusal.
      try {
        FActiveSessionsFile->Disconnect(slot);
      } catch (...) {
      }
    }
    if (slot >= 0 || opened) session->SetSessionID(-1);
    // The file closes only if this call opened it; otherwise other sessions are still using it.
    if (opened) CloseDatabase();
    Unlock();
    throw;
  }
  Unlock();
}

void TVDBDiskDatabaseData::DisconnectSession(TVDBBaseSession* session) {
  Lock(true);
  try {
    // The session leaves the list first, so the emptiness test below sees the remaining ones; its
    // ID is still needed afterwards to release the slot.
    RemoveSession(session);
    // Exclusive sessions took no slot in ConnectSession, so they have none to give back.
    if (FDiskPageManager && !FDiskPageManager->GetExclusive() && FActiveSessionsFile)
      FActiveSessionsFile->Disconnect(session->GetSessionID());
    if (FSessionList.empty()) CloseDatabase();
  } catch (...) {
    // Even when releasing the slot fails, the file must not stay open with nobody connected. If
    // other sessions remain, it stays open for them.
    if (FSessionList.empty()) CloseDatabase();
    Unlock();
    throw;
  }
  Unlock();
}

void TVDBDiskDatabaseData::FreeIfNoSessionsConnected() {
  // The object must have been created with new, and the caller may not touch it after this call,
  // because it may be gone.
  if (GetSessionCount() == 0) delete this;
}

// ---- Creating a database --------------------------------------------------------------------------

void TVDBDiskDatabaseData::CreateDatabase(TVDBBaseSession* session) {
  Lock(true);
  // Declared before the page manager, so it is destroyed after it: the lock is held until the new
  // file is dealt with, on normal return and on every throw.
  struct Unlocker {
    TVDBDiskDatabaseData* d;
    ~Unlocker() { d->Unlock(); }
  } unlocker{this};
  if (FDiskPageManager)
    throw EVDBException(10498, u"Error - database file %s is in use.", {NameText(FDatabaseName, FDatabaseNameUnicode)});
  FLockParams = session->GetLockParams();
  WipeCryptoInfo(FCryptoParams);
  FCryptoParams = session->GetCryptoParams();
  FOptions = session->GetOptions();
  FDatabaseName = session->GetDatabaseFileName();
  FDatabaseNameUnicode = session->GetDatabaseFileNameUnicode();
  // The size is narrowed to 16 bits further down; without this check 65536 would silently become
  // 0.
  if (FOptions.PageSize > 0xFFFF)
    throw EVDBException(10476, u"Invalid page size = %d", {static_cast<long long>(FOptions.PageSize)});
  // This manager never becomes FDiskPageManager, so the object is still closed after creation and
  // the first ConnectSession opens the new file.
  auto manager = std::make_unique<TVDBDiskPageManager>(FLockParams, FFileSystem);
  manager->CryptoInfo() = FCryptoParams;
  manager->CreateAndOpenDatabase(FDatabaseName, FDatabaseNameUnicode, FOptions.MaxSessionCount,
                                 static_cast<uint16_t>(FOptions.PageSize), FOptions.ExtentPageCount, true);
  {
    // The helpers hold a pointer to the manager, so they live in a block of their own and are gone
    // before it closes.
    TVDBSystemDirectory directory(manager.get());
    directory.CreateDirectory();
    TVDBActiveSessionFile sessions(manager.get(), FLockParams);
    // Each internal file is created first, and the page it returns is registered in the directory.
    // OpenDatabase later finds the files through these entries.
    directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(static_cast<int32_t>(FOptions.MaxSessionCount)));
    TVDBTableListFile tables(manager.get());
    directory.CreateFile(dbftTablesList, tables.CreateFile());
    int32_t functionsPage = -1;
    // With the create flag set, the constructor stores the first page in functionsPage, so it must
    // run before the entry is registered.
    TVDBDiskStoredFunctionManager functions(this, manager.get(), true, functionsPage);
    directory.CreateFile(dbftStoredFunctionManager, functionsPage);
    // Saved after the third entry, so the stored directory names every internal file, and then
    // flushed with the rest.
    directory.SaveDirectory();
    manager->FlushFileBuffers();
  }
  manager->CloseDatabase();
}

TVDBTableData* TVDBDiskDatabaseData::CreateTableData(TVDBCursor* cursor) {
  // If naming or registering the table throws, the unique_ptr frees it; ownership is let go only
  // once AddTableData has succeeded.
  auto table = std::make_unique<TVDBDiskTableData>(this);
  table->SetTableName(cursor->GetTableName());
  AddTableData(table.get());
  return table.release();
}

void TVDBDiskDatabaseData::FlushFileBuffers() {
  if (FDiskPageManager) FDiskPageManager->FlushFileBuffers();
}

// ---- Questions on a file that may be closed -------------------------------------------------------

template <typename Result, typename Question>
Result TVDBDiskDatabaseData::AskFile(TVDBBaseSession* session, bool useFallback, Result fallback, Question question) {
  if (FDiskPageManager) return question(*FDiskPageManager);
  std::unique_ptr<TemporaryPageManager> temporary;
  try {
    temporary = std::make_unique<TemporaryPageManager>(FLockParams, *session, FFileSystem);
  } catch (const EVDBException&) {
    if (useFallback) return fallback;
    throw;
  }
  return question(*temporary->Manager);
}

double TVDBDiskDatabaseData::GetFormatVersion(TVDBBaseSession* session) {
  return AskFile(session, false, 0.0, [](TVDBDiskPageManager& m) {
    m.ReadDBHeader();
    return m.GetDBHeader().Version;
  });
}

int32_t TVDBDiskDatabaseData::GetTotalPageCount(TVDBBaseSession* session) {
  return AskFile(session, false, 0, [](TVDBDiskPageManager& m) { return m.GetTotalPageCount(); });
}

int32_t TVDBDiskDatabaseData::GetFreePageCount(TVDBBaseSession* session) {
  return AskFile(session, false, 0, [](TVDBDiskPageManager& m) { return m.GetFreePageCount(); });
}

bool TVDBDiskDatabaseData::IsDatabaseEncrypted(TVDBBaseSession* session) {
  return AskFile(session, true, false, [](TVDBDiskPageManager& m) {
    m.ReadDBHeader();
    return m.GetDBHeader().CryptoHeader.CryptoAlgorithm != 0;
  });
}

bool TVDBDiskDatabaseData::IsDatabaseEncryptedByPassword(TVDBBaseSession* session) {
  return AskFile(session, true, false, [](TVDBDiskPageManager& m) {
    m.ReadDBHeader();
    return m.GetDBHeader().CryptoHeader.CryptoAskPassword == 1;
  });
}

bool TVDBDiskDatabaseData::IsCryptoParamsValid(TVDBBaseSession* session) {
  return AskFile(session, true, true, [this, session](TVDBDiskPageManager& m) {
    // A different address means AskFile made a temporary manager. In that case this question also
    // has a lasting effect: the merged parameters replace those of this object and of the session.
    if (&m != FDiskPageManager.get()) {
      // The file's algorithm and mode with the session's key material.
      const TVDBCryptoInfo& given = session->GetCryptoParams();
      TVDBCryptoInfo info = m.CryptoInfo();
      info.KeyInfo = given.KeyInfo;
      info.InitVector = given.InitVector;
      info.InitVectorSize = given.InitVectorSize;
      info.Password = given.Password;
      info.UseInitVector = given.UseInitVector;
      WipeCryptoInfo(FCryptoParams);
      FCryptoParams = info;
      // The local copy holds the password and key too, so it is wiped as soon as FCryptoParams has
      // them.
      WipeCryptoInfo(info);
      session->SetCryptoParams(FCryptoParams);
    }
    m.ReadDBHeader();
    const TVDBDBHeader& header = m.GetDBHeader();
    // Without encryption there is no control block to test, so any parameters are accepted.
    if (header.CryptoHeader.CryptoAlgorithm == 0) return true;
    return CheckCryptoControlBlock(header.CryptoHeader, session->GetCryptoParams());
  });
}

bool TVDBDiskDatabaseData::IsVerovuredDatabaseFile(TVDBBaseSession* session) {
  if (!FileExistsEx(session->GetDatabaseFileName(), session->GetDatabaseFileNameUnicode())) return false;
  // A file this object has open has already been accepted by the page manager, so the format test
  // is needed only for a closed one.
  if (FDiskPageManager) return true;
  TVDBDiskPageManager manager(FLockParams, FFileSystem);
  return manager.IsVerovuredDatabaseFile(session->GetDatabaseFileName(), session->GetDatabaseFileNameUnicode());
}

void TVDBDiskDatabaseData::RemoveDatabaseFromExe(TVDBBaseSession* session) {
  if (FDiskPageManager) {
    FDiskPageManager->RemoveDatabaseFromExe(session->GetDatabaseFileName(), session->GetDatabaseFileNameUnicode());
    return;
  }
  TVDBDiskPageManager manager(FLockParams, FFileSystem);
  manager.RemoveDatabaseFromExe(session->GetDatabaseFileName(), session->GetDatabaseFileNameUnicode());
}

// Writes a new file made of the executable's bytes followed by the database's bytes. The steps
// must keep their order: open a guard, hold the session slots, settle the journal, then copy.
// Locks are dropped only after the streams have closed.
void TVDBDiskDatabaseData::MakeExeDatabase(TVDBBaseSession* session, const String& exeFileName,
                                           const String& exeDatabaseFileName) {
  const AnsiString& name = session->GetDatabaseFileName();
  const String& nameUnicode = session->GetDatabaseFileNameUnicode();
  const String shown = NameText(name, nameUnicode);
  auto refuse = [&] {
    throw EVDBException(10105, u"Cannot open file. FileName = %s, Mode = %d",
                        {shown, static_cast<int>(fmOpenRead | fmShareDenyWrite)});
  };
  // Every session slot is held for reading while the database is copied: a writer of any process
  // holds its slot exclusively (refusing the hold), and no writer can connect until the copy is done.
  TVDBDiskPageManager guard(FLockParams, FFileSystem);
  guard.CryptoInfo() = session->GetCryptoParams();
  bool readOnly = true;
  try {
    guard.OpenDatabase(name, nameUnicode, readOnly, false, true);
  } catch (const EVDBException& e) {
    // Opened exclusively elsewhere: writing is not denied to that opener.
    if (e.NativeError == 10462) refuse();
    throw;
  }
  TVDBSystemDirectory directory(&guard);
  directory.LoadDirectory();
  TVDBActiveSessionFile sessions(&guard, FLockParams);
  sessions.OpenFile(directory.GetFileFirstPageNo(dbftActiveSessionsList));
  TVDBInternalDBFile& slots = *sessions.GetHandle();
  // Only slots that exist in both the header's limit and the slot file are locked: a limit of 100
  // with a slot file of 64 bytes gives 64.
  const int32_t slotCount =
      static_cast<int32_t>(std::min<int64_t>(guard.GetDBHeader().MaxSessionCount, slots.GetSize()));
  int32_t held = 0;
  // Refers to held instead of copying it, so it releases exactly what was locked: a refusal at
  // slot 3 unlocks 0, 1 and 2. Being declared after guard and sessions, it runs while the file is
  // still open.
  struct SlotRelease {
    TVDBInternalDBFile& f;
    int32_t& n;
    ~SlotRelease() {
      for (int32_t i = 0; i < n; ++i) f.UnlockByte(i);
    }
  } release{slots, held};
  while (held < slotCount) {
    if (!slots.LockByte(held)) refuse();
    ++held;
  }
  // No writer is left: a journal one left behind while the slots were taken is played back (or the
  // copy refused with 30380) before a byte is copied.
  guard.RecoverHotJournal();

  // Created only now, so a copy refused because of a writer or the journal leaves no target file
  // behind.
  TVDBFileStream target(exeDatabaseFileName, fmCreate);
  {
    TVDBFileStream exe(exeFileName, static_cast<uint16_t>(fmOpenRead | fmShareDenyNone));
    exe.SaveToStream(target);
  }
  // The database has to start right after the executable's last byte, wherever the copy above left
  // the position.
  target.Seek(0, soEnd);
  // Here the ANSI name is preferred when both are set, the opposite of NameText, so the text in an
  // error message may come from the other name.
  std::unique_ptr<TVDBFileStream> database =
      !name.empty() ? std::make_unique<TVDBFileStream>(name, static_cast<uint16_t>(fmOpenRead | fmShareDenyWrite))
                    : std::make_unique<TVDBFileStream>(nameUnicode, static_cast<uint16_t>(fmOpenRead | fmShareDenyWrite));
  database->SaveToStream(target);
}

// ---- Table list ----------------------------------------------------------------------------------

TVDBTableListFile& TVDBDiskDatabaseData::TableList() const {
  // Turns use of a closed database into an ordinary engine exception instead of a null
  // dereference.
  if (!FTableListFile) throw EVDBException(11857, u"Nil pointer occured");
  return *FTableListFile;
}

bool TVDBDiskDatabaseData::InternalLockTableList(bool exclusive) {
  return FDiskPageManager && FDiskPageManager->LockTableList(exclusive);
}

bool TVDBDiskDatabaseData::InternalUnlockTableList() { return FDiskPageManager && FDiskPageManager->UnlockTableList(); }

// The lock comes before Load, so the callback works on a list that no conflicting holder is
// changing. Each caller passes its own pair of codes, which tells from the error number which
// operation failed and whether it was locking or unlocking.
template <typename Work>
void TVDBDiskDatabaseData::WithTableList(bool exclusive, int32_t lockCode, int32_t unlockCode, bool markNotLoadedOnError,
                                         Work work) {
  const String shown = NameText(FDatabaseName, FDatabaseNameUnicode);
  TVDBTableListFile& list = TableList();
  if (!InternalLockTableList(exclusive)) throw EVDBException(lockCode, kLockingText, {shown});
  try {
    list.Load();
    work(list);
  } catch (...) {
    // Changing callers set this flag because the work may have left the list in memory half
    // altered; it must not be taken for the stored one later.
    if (markNotLoadedOnError) list.MarkNotLoaded();
    // The result is ignored here, so that the error from the work is reported rather than a failed
    // unlock.
    InternalUnlockTableList();
    throw;
  }
  // The work has finished by now, but inside ChangeTableList this throw still comes before Commit,
  // so the change is undone.
  if (!InternalUnlockTableList()) throw EVDBException(unlockCode, kUnlockingText, {shown});
}

template <typename Work>
void TVDBDiskDatabaseData::ChangeTableList(int32_t lockCode, int32_t unlockCode, Work work) {
  // One commit with the journal: a failure or a crash leaves the old table list, never a torn one.
  TVDBCommitJournalScope commit(FDiskPageManager.get(), false);
  try {
    WithTableList(true, lockCode, unlockCode, true, work);
    commit.Commit();
  } catch (...) {
    commit.AbortAfterFailure();
    // Needed in addition to the marking in WithTableList: if Commit itself fails, that call has
    // already ended normally and the list in memory still shows the abandoned change.
    TableList().MarkNotLoaded();
    throw;
  }
}

void TVDBDiskDatabaseData::GetTablesList(TVDBBaseSession*, TVDBWideStringList& list) {
  WithTableList(false, 11798, 10613, false, [&](TVDBTableListFile& l) { l.GetTablesList(list); });
}

TVDBTableInfoArray TVDBDiskDatabaseData::GetTablesInfo(bool sortByTableName) {
  TVDBTableInfoArray result;
  WithTableList(false, 11927, 11928, false, [&](TVDBTableListFile& l) { result = l.GetTablesInfo(sortByTableName); });
  return result;
}

TVDBTableState TVDBDiskDatabaseData::GetTableState(const String& tableName) {
  // Starts from a state decoded from zero bytes, so an unknown table name yields defined values
  // instead of an error.
  TVDBTableState state = TVDBTableState::Decode(std::vector<uint8_t>(TVDBTableState::StoredSize, 0).data());
  WithTableList(false, 11929, 11930, false, [&](TVDBTableListFile& l) {
    TVDBTableListItem item;
    if (l.GetTableItemIfExists(HashNameWide(tableName, true), tableName, item)) l.LoadTableState(item, state);
  });
  return state;
}

bool TVDBDiskDatabaseData::TableExists(TVDBBaseSession*, const String& tableName) {
  bool exists = false;
  WithTableList(false, 10614, 10615, false, [&](TVDBTableListFile& l) { exists = l.TableExists(tableName); });
  return exists;
}

String TVDBDiskDatabaseData::GetTableComment(const String& tableName) {
  String comment;
  WithTableList(false, 11965, 11966, false, [&](TVDBTableListFile& l) { comment = l.GetTableComment(tableName); });
  return comment;
}

void TVDBDiskDatabaseData::SetTableComment(const String& tableName, const String& comment) {
  ChangeTableList(11967, 11968, [&](TVDBTableListFile& l) {
    l.SetTableComment(tableName, comment);
    // Saving inside the callback keeps the write under the list lock and within the journalled
    // commit; CreateView and DropView rely on the same.
    l.Save();
  });
}

void TVDBDiskDatabaseData::CreateView(TVDBBaseSession*, const String& viewName, TVDBViewDef* viewDef) {
  ChangeTableList(12567, 12569, [&](TVDBTableListFile& l) {
    // The name is looked up under the exclusive lock that also covers the insertion, so no one can
    // take it in between. The throw goes through ChangeTableList, which aborts the commit.
    if (l.FindTableIndex(HashNameWide(viewName, true), viewName, true) >= 0)
      throw EVDBException(12568, u"Table '%s' already exists", {viewName});
    // The list receives its own copy, and the caller keeps viewDef, which must not be null.
    auto copy = std::make_unique<TVDBViewDef>();
    copy->Assign(*viewDef);
    copy->SetComment(viewDef->GetComment());  // Assign leaves the comment out
    l.CreateView(viewName, std::move(copy));
    l.Save();
  });
}

void TVDBDiskDatabaseData::DropView(TVDBBaseSession*, const String& viewName, bool cascade) {
  ChangeTableList(12581, 12582, [&](TVDBTableListFile& l) {
    l.DropView(viewName, cascade);
    l.Save();
  });
}

TVDBViewDef* TVDBDiskDatabaseData::FindView(TVDBBaseSession*, const String& viewName) {
  std::unique_ptr<TVDBViewDef> view;
  // Takes the exclusive lock although it only looks something up, unlike the other queries.
  // Holding the result in a unique_ptr frees it if the unlock throws; afterwards the caller owns
  // the returned pointer, which may be null.
  WithTableList(true, 12572, 12573, true, [&](TVDBTableListFile& l) { view = l.FindView(viewName); });
  return view.release();
}

bool TVDBDiskDatabaseData::GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName,
                                                TVDBTableListItem& tableItem) {
  // Unlike the methods above, this one and those below neither lock nor load the list. Callers
  // have to arrange that themselves, for instance through InternalLockTableList.
  return TableList().GetTableItemIfExists(tableNameCRC, tableName, tableItem);
}

bool TVDBDiskDatabaseData::GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName,
                                                TVDBTableListItem& tableItem, String& comment) {
  return TableList().GetTableItemIfExists(tableNameCRC, tableName, tableItem, comment);
}

bool TVDBDiskDatabaseData::GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName,
                                                TVDBTableListItem& tableItem, int32_t& itemIndex) {
  return TableList().GetTableItemIfExists(tableNameCRC, tableName, tableItem, itemIndex);
}

void TVDBDiskDatabaseData::UpdateTableItem(int32_t itemIndex, const TVDBTableListItem& tableItem,
                                           const String& comment) {
  // Expects an index such as the preceding overload returns. No Save and no commit scope are
  // involved here, so both are left to the caller.
  TableList().UpdateTableItem(itemIndex, tableItem, comment);
}

TVDBTableState TVDBDiskDatabaseData::LoadTableState(const TVDBTableListItem& tableItem) {
  // Expects an item that was already looked up; for a lookup by name that tolerates a missing
  // table, there is GetTableState.
  TVDBTableState state;
  TableList().LoadTableState(tableItem, state);
  return state;
}

void TVDBDiskDatabaseData::SaveTableState(const TVDBTableListItem& tableItem, const TVDBTableState& tableState) {
  TableList().SaveTableState(tableItem, tableState);
}

}  // namespace vdb
