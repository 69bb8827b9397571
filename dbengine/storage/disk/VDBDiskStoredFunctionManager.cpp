/*
 * Keeps the in-memory list of stored functions in step with the copy in a database file that
 * several processes may change. The overrides first bring the list up to date and then let the
 * base class do the work on it. Reads and calls reload if needed; changes run through
 * ChangeUnderFileLock, which reloads, changes and saves under one file lock and one commit. FState
 * and FNotLoaded decide whether the list in memory can still be used.
 */
#include "dbengine/storage/disk/VDBDiskStoredFunctionManager.h"

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/functions/VDBStoredFunction.h"
#include "dbengine/sql/functions/VDBStoredFunctionParsing.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"

namespace vdb {

namespace {
constexpr int32_t kMsgCannotLock = 64031;

// Locked byte 2 for one scope.
class FileLock {
 public:
  // If the lock cannot be taken the constructor raises, and since the object was never completed
  // its destructor does not run: a byte that was not obtained is not released.
  FileLock(TVDBDiskPageManager* m, int32_t code) : M(m) {
    if (!M->LockStoredFunctions()) RaiseVDBError(code, kMsgCannotLock, {M->GetDatabaseFileName()});
  }
  ~FileLock() { M->UnlockStoredFunctions(); }
  // A copy would release the same byte a second time.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  TVDBDiskPageManager* M;
};
}  // namespace

// FHandle is built from the pageManager parameter because LPageManager is declared after it and
// not yet set. When opening, FNotLoaded stays true, so the content is read on first use.
TVDBDiskStoredFunctionManager::TVDBDiskStoredFunctionManager(TVDBDatabaseData* databaseData,
                                                             TVDBDiskPageManager* pageManager, bool create,
                                                             int32_t& startPageNo)
    : TVDBStoredFunctionManager(databaseData),
      FHandle(std::make_unique<TVDBInternalDBFile>(pageManager, StoredFunctionsPageTypeID, -1, false, false, nullptr)),
      LPageManager(pageManager) {
  if (create) {
    FHandle->CreateFile(0, -1, dbstNone, 0);
    FHeader = TVDBSFMHeader();
    LPageManager->WriteSFMHeader(FHeader);
    startPageNo = FHandle->GetStartPageNo();
    // The empty list in memory already matches the new file, so no reload is due.
    FState = FHeader.State;
    FNotLoaded = false;
  } else {
    FHandle->OpenFile(startPageNo);
  }
}

TVDBDiskStoredFunctionManager::~TVDBDiskStoredFunctionManager() { FHandle.reset(); }

std::unique_ptr<TVDBDiskStoredFunctionManager> TVDBDiskStoredFunctionManager::OpenIfPresent(
    TVDBDatabaseData* databaseData, TVDBDiskPageManager* pageManager) {
  // Tested before the directory, because a file without this header (offset -1) may still list a
  // stored-function file there.
  if (pageManager->GetOffsets().OffsetToSFMHeader <= 0) return nullptr;
  TVDBSystemDirectory directory(pageManager);
  directory.LoadDirectory();
  int32_t startPageNo = directory.GetFileFirstPageNo(dbftStoredFunctionManager);
  if (startPageNo < 0) return nullptr;
  return std::make_unique<TVDBDiskStoredFunctionManager>(databaseData, pageManager, false, startPageNo);
}

// Takes the object lock before the file lock. If reading or loading raises, FState and FNotLoaded
// keep their old values, so the next use tries again.
void TVDBDiskStoredFunctionManager::LoadStoredFunctionsIfChanged(bool lockObject, bool lockFile) {
  if (lockObject) Lock(true);
  // Releases the object lock on every way out, also when the file lock or the read raises.
  // fileLock is declared later and so is released first.
  struct ObjectUnlock {
    TVDBDiskStoredFunctionManager* m;
    bool locked;
    ~ObjectUnlock() {
      if (locked) m->Unlock();
    }
  } objectUnlock{this, lockObject};
  std::unique_ptr<FileLock> fileLock;
  if (lockFile) fileLock = std::make_unique<FileLock>(LPageManager, 12300);
  TVDBSFMHeader header;
  LPageManager->ReadSFMHeader(header);
  // State alone is not enough: after a failed change the file may still hold the State in FState,
  // say 7 and 7, while the list in memory differs. FNotLoaded forces the reload then.
  if (FNotLoaded || FState != header.State) {
    if (header.Count > 0) {
      FHandle->ReadFile(-1, dbstNone, 0);
      TVDBMemoryStream& stream = *FHandle->GetDataStream();
      stream.SetPosition(0);
      FHeader = header;
      Load(stream, true);
    } else {
      // Another process removed the last function: nothing of the old list may stay.
      ClearFunctions();
      FHeader = header;
    }
  }
  FState = header.State;
  FNotLoaded = false;
}

void TVDBDiskStoredFunctionManager::SaveStoredFunctions() {
  // The handle may not have been read yet: neither creation nor a reload that finds Count 0 calls
  // ReadFile.
  if (!FHandle->GetFileRead()) FHandle->ReadFile(-1, dbstNone, 0);
  if (FHeader.Count < 1) {
    // The directory is not touched here, so OpenIfPresent still finds the start page after the
    // last function is gone.
    FHandle->EmptyFile(-1, dbstNone, 0);
  } else {
    Save(*FHandle->GetDataStream(), true);
    FHandle->WriteFile(-1, dbstNone, 0);
  }
  // The header last: its state sends other processes to the content, which must be there first.
  LPageManager->WriteSFMHeader(FHeader);
  // Taking over the State just written keeps this process from reloading its own change.
  FState = FHeader.State;
  FNotLoaded = false;
}

// The reload comes first so that the change is applied to the current list; saving a stale one
// would drop what another process added. commit is declared after lock and destroyed before it, so
// the byte stays held until the commit has ended.
template <typename Change>
void TVDBDiskStoredFunctionManager::ChangeUnderFileLock(int32_t lockCode, Change change) {
  FileLock lock(LPageManager, lockCode);
  // Byte 2 is already held by lock, so the reload must not take it again.
  LoadStoredFunctionsIfChanged(false, false);
  // The content and the header change as one commit: a failure or a crash leaves the old list.
  TVDBCommitJournalScope commit(LPageManager, false);
  try {
    change();
    SaveStoredFunctions();
    commit.Commit();
  } catch (...) {
    commit.AbortAfterFailure();
    // The list in memory may hold a change the file does not: read it again when next used.
    FNotLoaded = true;
    throw;
  }
}

// A cheap check for frequent calls: as long as State has not moved it reads just the header and
// takes no lock.
void TVDBDiskStoredFunctionManager::LoadIfChangedForCall() {
  if (FNotLoaded) {
    LoadStoredFunctionsIfChanged(true, true);
    return;
  }
  if (ParsingStoredFunctionDefinition()) return;
  // The header is read without the locks: a moved State is confirmed under them by the reload.
  TVDBSFMHeader header;
  // Preset because ReadSFMHeader leaves the value alone when the file has no such header; the
  // comparison below then sees no change.
  header.State = FState;
  LPageManager->ReadSFMHeader(header);
  if (header.State != FState) LoadStoredFunctionsIfChanged(true, true);
}

void TVDBDiskStoredFunctionManager::AddStoredFunction(TVDBStoredFunction* storedFunction, const String& sqlScript) {
  // Ownership is taken at once, so the function is freed if the lock or the reload raises. It
  // passes to the base class only when the change runs.
  std::unique_ptr<TVDBStoredFunction> owned(storedFunction);
  ChangeUnderFileLock(12301, [&] { TVDBStoredFunctionManager::AddStoredFunction(owned.release(), sqlScript); });
}

void TVDBDiskStoredFunctionManager::RemoveStoredFunction(const String& functionName) {
  // The base class is named explicitly; a plain call would come back to this override.
  ChangeUnderFileLock(12302, [&] { TVDBStoredFunctionManager::RemoveStoredFunction(functionName); });
}

void TVDBDiskStoredFunctionManager::ReplaceStoredFunction(TVDBBaseSession* session, const String& functionName,
                                                          const String& newSQLScript) {
  ChangeUnderFileLock(12303,
                      [&] { TVDBStoredFunctionManager::ReplaceStoredFunction(session, functionName, newSQLScript); });
}

// A rename can leave Count as it was, so other processes can learn of it only from State.
void TVDBDiskStoredFunctionManager::RenameStoredFunction(TVDBBaseSession* session, const String& functionName,
                                                         const String& newFunctionName) {
  ChangeUnderFileLock(
      12304, [&] { TVDBStoredFunctionManager::RenameStoredFunction(session, functionName, newFunctionName); });
}

bool TVDBDiskStoredFunctionManager::ExecuteStoredFunction(TVDBBaseSession* session, const String& functionName,
                                                          TVDBVariant* resultValue, TVDBSQLParams* params) {
  // Any locks taken for a reload are released again before the function runs.
  LoadIfChangedForCall();
  return TVDBStoredFunctionManager::ExecuteStoredFunction(session, functionName, resultValue, params);
}

String TVDBDiskStoredFunctionManager::FindStoredFunction(const String& functionName) {
  // Unlike the check for calls, this takes both locks each time, so it raises 12300 when byte 2
  // cannot be had, even if nothing changed.
  LoadStoredFunctionsIfChanged(true, true);
  return TVDBStoredFunctionManager::FindStoredFunction(functionName);
}

TVDBStoredFunction* TVDBDiskStoredFunctionManager::GetStoredFunctionByName(const String& functionName,
                                                                           TVDBBaseSession* session) {
  LoadIfChangedForCall();
  return TVDBStoredFunctionManager::GetStoredFunctionByName(functionName, session);
}

TVDBStoredFunction* TVDBDiskStoredFunctionManager::ParseStoredFunctionParams(TVDBBaseSession* session,
                                                                             TVDBLexer* lexer,
                                                                             TVDBStoredFunction* parentFunction,
                                                                             TToken*& token, TVDBExpressions*& params) {
  // Must precede the base call, which recognises a function by its name in the current list.
  LoadIfChangedForCall();
  return TVDBStoredFunctionManager::ParseStoredFunctionParams(session, lexer, parentFunction, token, params);
}

void TVDBDiskStoredFunctionManager::GetStoredFunctions(platform::StringList* functionNames,
                                                       platform::StringList* functionSQLScripts,
                                                       bool sortNamesByAlphabet) {
  LoadStoredFunctionsIfChanged(true, true);
  TVDBStoredFunctionManager::GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TVDBDiskStoredFunctionManager::GetStoredFunctions(TVDBWideStringList* functionNames,
                                                       TVDBWideStringList* functionSQLScripts,
                                                       bool sortNamesByAlphabet) {
  LoadStoredFunctionsIfChanged(true, true);
  TVDBStoredFunctionManager::GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TVDBDiskStoredFunctionManager::ExportStoredFunctionsToSQL(String& sql) {
  // Reloaded first, so the script also contains functions that other processes have saved.
  LoadStoredFunctionsIfChanged(true, true);
  TVDBStoredFunctionManager::ExportStoredFunctionsToSQL(sql);
}

TVDBStoredFunction* TVDBDiskStoredFunctionManager::AcquireStoredFunction(const String& functionName,
                                                                         TVDBBaseSession* session) {
  LoadIfChangedForCall();
  return TVDBStoredFunctionManager::AcquireStoredFunction(functionName, session);
}

}  // namespace vdb
