/*
 * Connects a named database component to an engine session, shares that session between components
 * of the same name, and closes the attached datasets when the connection ends. Open checks the
 * name, settles which session component it belongs to, and then takes a shared engine session or
 * builds one from its properties. FHandle is the pointer that calls go through, while FHandleRef
 * is the share that keeps the session alive and is empty for a handed-in session that no component
 * owns. FRefCount counts uses: Open adds one, ReleaseUse gives one back, and Close ends the
 * connection whatever the count. Creating, deleting and renaming work on a disconnected component
 * and manage without FHandle.
 */
#include "dbengine/components/VDBDatabase.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "dbengine/access/VDBLocalSession.h"
#include "dbengine/components/VDBDataSet.h"
#include "dbengine/components/VDBSession.h"
#include "dbengine/components/VDBSessionList.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/storage/file/VDBCommitJournal.h"
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"
#include "platform/Collation.h"
#include "platform/DbFile.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr char16_t SDatabaseNameMissing[] = u"Database name missing";
constexpr char16_t SDatabaseOpen[] = u"Cannot perform this operation on an open database";
constexpr char16_t SDatabaseClosed[] = u"Database is not opened";
constexpr char16_t SDatabaseOpenError[] = u"Database open error";
constexpr char16_t SCannotCreateDatabase[] = u"Cannot create database";
constexpr char16_t SNilPointer[] = u"Nil pointer occured";
constexpr char16_t SHandleOwnedElsewhere[] = u"Database handle owned by a different session";
constexpr char16_t SNotSupported[] = u"Error - operation is not supported";

// Also what GetFormatVersion answers while no database is open.
constexpr double kEngineVersion = 6.0;
// How long deleting or renaming waits for another open of the file to end.
constexpr uint32_t kFileReleaseWaitMs = 101;

constexpr int32_t kMsgCannotDelete = 64044;
constexpr int32_t kMsgUsedByOtherSessions = 64085;
constexpr int32_t kMsgNotSupported = 64264;
constexpr int32_t kMsgNoSignature = 64279;
constexpr int32_t kMsgRename = 63869;

// The file-system path of a database file name (the wide name when set).
std::string PathOf(const AnsiString& name, const String& nameUnicode) {
  return nameUnicode.empty() ? AnsiFileNameToPath(name) : platform::Utf16ToUtf8(nameUnicode);
}

// The file opened exclusively, kept while it is deleted or moved: an exclusive open succeeds only
// while no other open of this or another process holds the file. Another open is waited for up to
// kFileReleaseWaitMs (by the tick count, across its wrap); nullptr with the error in rc when it stays
// held (EBUSY) or the file cannot be opened.
std::unique_ptr<platform::DbFile> HoldAlone(const std::string& path, int& rc) {
  // Unsigned subtraction keeps the wait right when the counter wraps: a start at 0xFFFFFFF0 and a
  // reading of 0x10 give 32 ms.
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    std::unique_ptr<platform::DbFile> file;
    rc = platform::PosixDbFileSystem().Open(path, platform::DbFileAccess::ReadOnly,
                                            platform::DbFileShare::Exclusive, false, file);
    if (rc == 0) return file;
    // Only a file in use is worth waiting for; another error, such as a missing file, ends the
    // loop at once. The file is tried at least once, and rc keeps the error of the last try.
    if (rc != EBUSY || platform::GetTickCount() - start >= kFileReleaseWaitMs) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// An address as 16 hexadecimal digits (upper case), as the name-clash message shows it.
String AddressText(const void* p) {
  // 16 digits and the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(p));
  return platform::Utf8ToUtf16(text);
}

}  // namespace

String GetEngineVersionText() {
  // Gives "6.00 " where the decimal separator is a point; the blank at the end is part of the
  // text.
  return platform::Format(u"%.2f ", {kEngineVersion}, platform::DefaultFormatSettings());
}

TVDBDatabase::TVDBDatabase(TComponent* owner)
    : TComponent(owner), FCryptoParams(std::make_unique<TVDBCryptoParamsEditor>()) {
  // An owner that is a session takes the component in. Any other owner, or none, leads to the
  // default session, which may be missing; then the session is looked for again by name when the
  // database is opened.
  auto* ownerSession = dynamic_cast<TVDBSession*>(owner);
  FSession = ownerSession != nullptr ? ownerSession : DefaultSession();
  if (FSession != nullptr) {
    FSessionName = FSession->GetSessionName();
    FSession->AddDatabase(this);
  }
  // The generated name is set directly, without ValidateName, and serves until the caller gives
  // one.
  FDatabaseName = GenerateUniqueName("VerovuredDB_");
}

TVDBDatabase::~TVDBDatabase() {
  Destroying();
  // Close comes before RemoveDatabase because it still notifies FSession about the closing.
  Close();
  if (FSession != nullptr) FSession->RemoveDatabase(this);
}

// ---- Checks ---------------------------------------------------------------------------------------

void TVDBDatabase::CheckDatabaseName() const {
  // A temporary database may go without a name.
  if (FDatabaseName.empty() && !FTemporary) DatabaseError(SDatabaseNameMissing, this);
}

void TVDBDatabase::CheckInactive() const {
  // The digit at the end differs between this check, CheckDisconnected and ValidateName, so the
  // message tells which of them raised it.
  if (GetConnected()) DatabaseError(String(SDatabaseOpen) + u" 4", this);
}

void TVDBDatabase::CheckDisconnected() const {
  if (GetConnected()) DatabaseError(String(SDatabaseOpen) + u" 2", this);
}

void TVDBDatabase::CheckConnected() const {
  if (!GetConnected()) DatabaseError(SDatabaseClosed, this);
}

// Brings FSession into line with FSessionName. With required set, the lack of a session list is an
// error and the session is made active, as opening needs it. Without it, a name that is not found
// leaves the component where it is.
void TVDBDatabase::CheckSessionName(bool required) {
  TVDBSessionList* sessions = Sessions();
  TVDBSession* session = nullptr;
  if (sessions != nullptr)
    session = required ? sessions->GetSessionByName(FSessionName) : sessions->FindSession(FSessionName);
  else if (required)
    DatabaseError(u"Session name missing", this);
  if (session != nullptr && session != FSession) {
    if (FSession != nullptr) FSession->RemoveDatabase(this);
    FSession = session;
    FSession->AddDatabase(this);
    try {
      // Has to follow the move, since ValidateName searches in FSession. On a clash the component
      // stays in the new session with an empty name, so that two used databases do not share one
      // there.
      ValidateName(FDatabaseName);
    } catch (...) {
      FDatabaseName.clear();
      throw;
    }
  }
  if (required && FSession != nullptr) FSession->SetActive(true);
}

void TVDBDatabase::ValidateName(const AnsiString& name) {
  if (FSkipDatabaseNameCheck || name.empty() || FSession == nullptr) return;
  // The search takes in-memory and temporary into account, so the same name may stand for
  // databases of different kinds.
  TVDBDatabase* other = FSession->FindDatabase(name, FInMemory, nullptr, FTemporary);
  if (other == nullptr || other == this) return;
  // Two components that both share handles may have one name: that is how Open finds the session
  // to share.
  if (FHandleShared && other->FHandleShared) return;
  const int32_t refCount = other->GetRefCount();
  // A component of the same name that nobody uses is no obstacle.
  if (refCount == 0) return;
  String text = String(SDatabaseOpen) + u" 3\r\nTemporary = " + (other->FTemporary ? u"True" : u"False") +
                u"\r\nRefCount = " + platform::Utf8ToUtf16(std::to_string(refCount)) + u"\r\nName = " +
                platform::Win1252ToUtf16(name) + u"\r\nDatabase = " + AddressText(other) + u"\r\nSelf = " +
                AddressText(this);
  DatabaseError(text);
}

// ---- Properties -----------------------------------------------------------------------------------

void TVDBDatabase::SetSessionName(const AnsiString& value) {
  // Comes before the comparison, so even setting the name it already has raises an error while the
  // database is open.
  CheckInactive();
  if (value == FSessionName) return;
  FSessionName = value;
  // Not required: a session of that name may be created later, and Open looks for it again. During
  // destruction the component no longer moves.
  if (!IsDestroying()) CheckSessionName(false);
}

void TVDBDatabase::SetDatabaseName(const AnsiString& value) {
  if (value == FDatabaseName) return;
  // With the check switched off, the name changes under an open connection, which then stays open.
  if (!FSkipDatabaseNameCheck) {
    // Closing also closes every dataset attached to the database.
    if (GetConnected()) Close();
    CheckInactive();
    ValidateName(value);
  }
  FDatabaseName = value;
}

void TVDBDatabase::SetInMemory(bool value) {
  if (value == FInMemory) return;
  if (GetConnected()) {
    Close();
    CheckInactive();
    ValidateName(FDatabaseName);
  }
  FInMemory = value;
}

void TVDBDatabase::SetDatabaseFileNameAnsi(const AnsiString& value) {
  if (value != FDatabaseFileName) {
    // A new file name ends the connection to the old file, while setting the same name keeps it.
    SetConnected(false);
    FDatabaseFileName = value;
  }
  // The two forms of the file name exclude each other: setting one clears the other, so PathOf and
  // CreateHandle find at most one. SetDatabaseFileNameUnicode does the same in reverse.
  FDatabaseFileNameUnicode.clear();
}

void TVDBDatabase::SetDatabaseFileNameUnicode(const String& value) {
  if (value != FDatabaseFileNameUnicode) {
    SetConnected(false);
    FDatabaseFileNameUnicode = value;
  }
  FDatabaseFileName.clear();
}

void TVDBDatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  // Close takes this lock again on the same thread, which is why the mutex is a recursive one. A
  // connection without uses has nobody left to end it later, so it ends here.
  std::lock_guard<std::recursive_mutex> guard(FRefCountLock);
  if (!value && FRefCount == 0) Close();
}

void TVDBDatabase::SetConnected(bool value) {
  // Setting true on an open database adds no use, whereas another call of Open does.
  if (value == GetConnected()) return;
  if (value)
    Open();
  else
    Close();
}

void TVDBDatabase::SetCaseInsensitive(bool value) {
  FCaseInsensitive = value;
  if (FHandle != nullptr) FHandle->SetCaseInsensitive(value);
  // Datasets keep a setting of their own, so those already attached have to be told as well.
  for (TVDBDataSet* dataSet : FDataSets) dataSet->SetCaseInsensitive(value);
}

int32_t TVDBDatabase::GetRefCount() {
  std::lock_guard<std::recursive_mutex> guard(FRefCountLock);
  return FRefCount;
}

int32_t TVDBDatabase::ReleaseUse() {
  std::lock_guard<std::recursive_mutex> guard(FRefCountLock);
  // Close sets the count to 0 while users may still give back their use, so it must not fall below
  // 0. Nothing is closed here: the caller decides from the returned count.
  FRefCount = FRefCount >= 1 ? FRefCount - 1 : 0;
  return FRefCount;
}

// ---- Opening and closing --------------------------------------------------------------------------

std::unique_ptr<TVDBBaseSession> TVDBDatabase::CreateHandle() {
  // Builds an engine session from the current properties without connecting it. Open connects it,
  // while CreateDatabase, Exists and DeleteDatabase use one for a single call and drop it.
  auto session = std::make_unique<TVDBLocalSession>();
  session->SetInMemory(FInMemory);
  session->SetDatabaseName(FDatabaseName);
  session->SetSessionName(FSessionName);
  session->SetTemporary(FTemporary && !FInMemory);
  // Only a file database has a file name; an in-memory or temporary one passes its database name
  // in that place.
  session->SetDatabaseFileName(!FInMemory && !FTemporary ? FDatabaseFileName : FDatabaseName);
  session->SetDatabaseFileNameUnicode(FDatabaseFileNameUnicode);
  session->SetLockParams(FLockParams.GetLockParams());
  session->SetOptions(FOptions.GetOptions());
  TVDBCryptoInfo crypto;
  FCryptoParams->GetCryptoParams(crypto);
  session->SetCryptoParams(crypto);
  // The local copy of the password is overwritten, so that it does not stay readable on memory
  // given back.
  WipeAnsiString(crypto.Password, false);
  // Marks the engine session with its session component; SetHandle compares this mark before it
  // accepts a session.
  session->SetSessionComponentManager(FSession != nullptr ? FSession->PeekHandle() : nullptr);
  FAcquiredHandle = false;
  return session;
}

void TVDBDatabase::FreeHandle() {
  // The members are emptied before the session is disconnected, so the component already counts as
  // closed if it is asked meanwhile. A use count of 1 means this local share is the last. For a
  // handed-in session without a share, handle is empty and the session stays connected for its
  // owner.
  std::shared_ptr<TVDBBaseSession> handle = std::move(FHandleRef);
  FHandle = nullptr;
  FAcquiredHandle = false;
  // The last user disconnects the engine session; dropping the last share frees it.
  if (handle && handle.use_count() == 1 && handle->GetConnected()) handle->SetConnected(false);
}

// Finds the component that already owns this session and copies its share. A new shared_ptr made
// from the raw pointer would be a second owner, and the session would be freed twice. The result
// is null when no other component of the session holds a share; whoever handed the session in must
// then keep it alive.
std::shared_ptr<TVDBBaseSession> TVDBDatabase::ShareOf(const TVDBBaseSession* handle) const {
  if (FSession == nullptr || handle == nullptr) return nullptr;
  for (int32_t i = 0; i < FSession->GetDatabaseCount(); ++i) {
    const TVDBDatabase* other = FSession->GetDatabase(i);
    if (other != this && other->FHandle == handle && other->FHandleRef) return other->FHandleRef;
  }
  return nullptr;
}

void TVDBDatabase::SetHandle(TVDBBaseSession* value) {
  // Handing in the current session again changes nothing; null just closes.
  if (value != nullptr && value == FHandle) return;
  Close();
  if (value == nullptr) return;
  CheckDatabaseName();
  CheckSessionName(true);
  // A session built under another session component is refused, since the notifications and name
  // searches of this one would not match it.
  if (value->GetSessionComponentManager() != FSession->PeekHandle()) DatabaseError(SHandleOwnedElsewhere, this);
  FHandleRef = ShareOf(value);
  FHandle = value;
  // Unlike Open, this counts no use and fires neither BeforeConnect nor AfterConnect.
  FAcquiredHandle = true;
  FSession->DBNotify(dbOpen, this);
}

// The first call connects, and each further one only adds a use. An exception before the count
// goes up leaves that number as it was.
void TVDBDatabase::Open() {
  if (!GetConnected()) {
    if (BeforeConnect) BeforeConnect(this);
    CheckDatabaseName();
    // From here on FSession is needed, for the search of a shared handle as well as for the lock.
    CheckSessionName(true);
    TVDBBaseSession* shared =
        FHandleShared ? FSession->FindDatabaseHandle(FDatabaseName, FInMemory, FTemporary) : nullptr;
    if (shared != nullptr) {
      // The share keeps the session alive even if the component that opened it closes first.
      FHandleRef = ShareOf(shared);
      FHandle = shared;
    } else {
      // Connecting runs under the session's lock, which both ways out of this block release: the
      // catch on failure and the call after it on success.
      FSession->LockSession(true);
      try {
        std::unique_ptr<TVDBBaseSession> handle;
        try {
          handle = CreateHandle();
        } catch (const platform::Exception& e) {
          DatabaseError(String(SDatabaseOpenError) + u"\r\n" + e.Message(), this);
        }
        // These two are wishes for the connection and have to be set before it is made.
        handle->SetReadOnly(FReadOnly);
        handle->SetExclusive(FExclusive);
        handle->SetConnected(true);  // a failure frees the unconnected engine session
        // After connecting, the engine session knows what really applies, so the properties take
        // its values over. A database that could only be opened for reading then shows ReadOnly,
        // and the options are those in use.
        FReadOnly = handle->GetReadOnly();
        FOptions.SetOptions(handle->GetOptions());
        FCryptoParams->SetCryptoParams(handle->GetCryptoParams());
        FHandleRef.reset(handle.release());
        FHandle = FHandleRef.get();
        FSession->DBNotify(dbOpen, this);
      } catch (...) {
        // Undoes a connection that was made but whose notification failed; before that point there
        // is nothing to free.
        FreeHandle();
        FSession->UnlockSession();
        throw;
      }
      FSession->UnlockSession();
    }
    // Runs before this use is counted, so a handler that asks for the count does not find it
    // included.
    if (AfterConnect) AfterConnect(this);
    {
      std::lock_guard<std::recursive_mutex> guard(FRefCountLock);
      ++FRefCount;
    }
    // Held by the count above while its tables are looked at.
    if (shared == nullptr) RemoveDeadWorkTables(*this);
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(FRefCountLock);
  ++FRefCount;
}

void TVDBDatabase::Close() {
  if (!GetConnected()) return;
  // The handler runs while the connection and the datasets are still usable.
  if (BeforeDisconnect) BeforeDisconnect(this);
  if (FSession != nullptr) FSession->DBNotify(dbClose, this);
  {
    // One use more while the datasets close: their releases must not close (or free) this
    // component from inside its own Close.
    std::lock_guard<std::recursive_mutex> guard(FRefCountLock);
    ++FRefCount;
  }
  // The datasets go first because they work through the engine session that FreeHandle gives up.
  CloseDataSets();
  FreeHandle();  // a handed-in session is only dropped, a shared one freed by its last user
  {
    std::lock_guard<std::recursive_mutex> guard(FRefCountLock);
    // All uses end with the connection, the extra one from above among them. A user who releases
    // later meets the lower limit in ReleaseUse.
    FRefCount = 0;
  }
  if (AfterDisconnect) AfterDisconnect(this);
}

bool TVDBDatabase::Exists() {
  if (GetConnected()) return true;
  // An in-memory database exists exactly when the engine has a data object for it; there is no
  // file to look at.
  if (FInMemory) return FindDatabaseData(true, false, FDatabaseName, String()) != nullptr;
  // A database that some session has open is known without touching its file. Only when none has
  // is the question put to a new session, which is freed at the end of that statement.
  const bool known = FTemporary ? FindDatabaseData(false, true, FDatabaseName, String()) != nullptr
                                : FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode) != nullptr;
  if (known) return true;
  return CreateHandle()->GetDatabaseExists();
}

// ---- Forwarded operations -------------------------------------------------------------------------

bool TVDBDatabase::GetInTransaction() {
  // This and the other calls that begin with CheckConnected refuse a closed database. Those that
  // go through WithConnection open it for the time of the call.
  CheckConnected();
  return FHandle->GetInTransaction();
}

void TVDBDatabase::StartTransaction() {
  CheckConnected();
  FHandle->StartTransaction();
}

void TVDBDatabase::Commit(bool flushFileBuffers) {
  CheckConnected();
  FHandle->Commit(flushFileBuffers);
}

void TVDBDatabase::Rollback() {
  CheckConnected();
  FHandle->Rollback();
}

void TVDBDatabase::FlushFileBuffers() {
  CheckConnected();
  FHandle->FlushFileBuffers();
}

// The page counts answer 0 for a closed database and do not raise.
int32_t TVDBDatabase::GetTotalPageCount() { return GetConnected() ? FHandle->GetTotalPageCount() : 0; }

int32_t TVDBDatabase::GetFreePageCount() { return GetConnected() ? FHandle->GetFreePageCount() : 0; }

double TVDBDatabase::GetDensity() {
  const int32_t total = GetTotalPageCount();
  // A closed database has 0 pages, and the division below would fail. With 200 pages of which 50
  // are free the result is 75 percent.
  if (total == 0) return 0;
  return static_cast<double>(total - GetFreePageCount()) / total * 100;
}

double TVDBDatabase::GetFormatVersion() { return GetConnected() ? FHandle->GetFormatVersion() : kEngineVersion; }

// Runs fn on an open database and puts the connection back as it was, also when fn throws. If it
// was open, both SetConnected calls do nothing and the use count stays the same. The result is
// taken before disconnecting, so fn must return a value; callers without one return true. The
// return type is deduced, so this definition has to stand above its callers.
template <typename Fn>
auto TVDBDatabase::WithConnection(Fn fn) {
  const bool wasConnected = GetConnected();
  SetConnected(true);
  try {
    auto result = fn();
    SetConnected(wasConnected);
    return result;
  } catch (...) {
    SetConnected(wasConnected);
    throw;
  }
}

void TVDBDatabase::GetTablesList(TVDBWideStringList* list) {
  // Refused before connecting, so a bad call does not open the database.
  if (list == nullptr) throw EVDBException(10877, SNilPointer);
  WithConnection([&] {
    FHandle->GetTablesList(*list);
    return true;
  });
}

void TVDBDatabase::GetTablesList(TStringList* list) {
  if (list == nullptr) throw EVDBException(11952, SNilPointer);
  // The names are collected first and the caller's list is cleared afterwards, so an engine error
  // leaves its old content in place.
  TVDBWideStringList names;
  WithConnection([&] {
    FHandle->GetTablesList(names);
    return true;
  });
  list->BeginUpdate();
  list->Clear();
  for (int32_t i = 0; i < names.GetCount(); ++i) list->Add(names.GetStrings(i));
  list->EndUpdate();
}

bool TVDBDatabase::TableExists(const String& tableName) {
  // No table has an empty name, so the answer needs no connection.
  if (tableName.empty()) return false;
  return WithConnection([&] { return FHandle->TableExists(tableName); });
}

void TVDBDatabase::RemoveAllLocks() {
  // Without a connection there is nothing to unlock, so a closed database is passed over silently;
  // ClearCache does likewise.
  if (GetConnected()) FHandle->RemoveAllLocks();
}

void TVDBDatabase::ClearCache() {
  if (GetConnected()) FHandle->ClearCache();
}

// ---- Database-wide operations forwarded to the engine session -------------------------------------

TVDBTableInfoArray TVDBDatabase::GetTablesInfo(bool sortByTableName) {
  return WithConnection([&] { return FHandle->GetTablesInfo(sortByTableName); });
}

TVDBTableState TVDBDatabase::GetTableState(const String& tableName) {
  return WithConnection([&] { return FHandle->GetTableState(tableName); });
}

String TVDBDatabase::ExportDatabaseToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                                         bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                                         bool useBracketsForNames, bool exportForeignKeys, bool exportStoredFunctions,
                                         bool exportViews) {
  return WithConnection([&] {
    return FHandle->ExportDatabaseToSQL(exportStructure, addDropTableCommand, exportIndexes, addDropIndexCommand,
                                        exportData, exportBLOBFields, useBracketsForNames, exportForeignKeys,
                                        exportStoredFunctions, exportViews);
  });
}

String TVDBDatabase::GetTableComment(const String& tableName) {
  CheckConnected();
  return FHandle->GetTableComment(tableName);
}

void TVDBDatabase::SetTableComment(const String& tableName, const String& comment) {
  CheckConnected();
  FHandle->SetTableComment(tableName, comment);
}

void TVDBDatabase::CreateStoredFunction(const String& sqlScript) {
  CheckConnected();
  FHandle->CreateStoredFunction(sqlScript);
}

void TVDBDatabase::DropStoredFunction(const String& functionName) {
  CheckConnected();
  FHandle->DropStoredFunction(functionName);
}

void TVDBDatabase::AlterStoredFunction(const String& functionName, const String& newSQLScript) {
  CheckConnected();
  FHandle->AlterStoredFunction(functionName, newSQLScript);
}

void TVDBDatabase::AlterStoredFunctionRename(TVDBBaseSession* /*session*/, const String& functionName,
                                             const String& newFunctionName) {
  CheckConnected();
  // The session handed in is ignored; the rename runs on the component's own one.
  FHandle->AlterStoredFunctionRename(functionName, newFunctionName);
}

bool TVDBDatabase::ExecuteStoredFunction(const String& functionName, TVDBVariant* resultValue, TVDBSQLParams* params) {
  CheckConnected();
  return FHandle->ExecuteStoredFunction(functionName, resultValue, params);
}

String TVDBDatabase::FindStoredFunction(const String& functionName) {
  CheckConnected();
  return FHandle->FindStoredFunction(functionName);
}

void TVDBDatabase::GetStoredFunctions(TStringList* functionNames, TStringList* functionSQLScripts,
                                      bool sortNamesByAlphabet) {
  CheckConnected();
  platform::StringList names, scripts;
  // A list the caller did not ask for is passed on as null, so the engine need not fill it.
  FHandle->GetStoredFunctions(functionNames != nullptr ? &names : nullptr,
                              functionSQLScripts != nullptr ? &scripts : nullptr, sortNamesByAlphabet);
  // Names and scripts are copied by the same steps, and both lists stay untouched if the engine
  // call fails.
  for (auto [list, texts] : {std::pair{functionNames, &names}, std::pair{functionSQLScripts, &scripts}}) {
    if (list == nullptr) continue;
    list->BeginUpdate();
    list->Clear();
    for (const String& text : *texts) list->Add(text);
    list->EndUpdate();
  }
}

void TVDBDatabase::GetStoredFunctions(TVDBWideStringList* functionNames, TVDBWideStringList* functionSQLScripts,
                                      bool sortNamesByAlphabet) {
  CheckConnected();
  FHandle->GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TVDBDatabase::ExportStoredFunctionsToSQL(String& sql) {
  CheckConnected();
  FHandle->ExportStoredFunctionsToSQL(sql);
}

void TVDBDatabase::CreateView(const String& viewName, const String& selectStatement, const TVDBWideStringList* columns,
                              bool withCheckOption, const String& comment) {
  CheckConnected();
  FHandle->CreateView(viewName, selectStatement, columns, withCheckOption, comment);
}

void TVDBDatabase::DropView(const String& viewName, bool cascade) {
  CheckConnected();
  FHandle->DropView(viewName, cascade);
}

// The limit lies just under 5.1 because a version of 5.1 held as a double may come out slightly
// lower. A closed file database reports 6.0 and so answers true.
bool TVDBDatabase::IsStoredFunctionManagerExists() { return FInMemory || GetFormatVersion() >= 5.099999999; }

void TVDBDatabase::SendMessage(const AnsiString& /*text*/) {
  // Comes first in all four forms, so a closed database is reported as closed and an open one as
  // not supporting the call.
  CheckConnected();
  DatabaseError(SNotSupported);
}

void TVDBDatabase::SendMessage(const String& /*text*/) {
  CheckConnected();
  DatabaseError(SNotSupported);
}

void TVDBDatabase::SendMessage(const void* /*buffer*/, int32_t /*size*/) {
  CheckConnected();
  DatabaseError(SNotSupported);
}

void TVDBDatabase::SendMessage(platform::TStream& /*stream*/) {
  CheckConnected();
  DatabaseError(SNotSupported);
}

void TVDBDatabase::DoProgress(double progress, TVDBDatabaseOperation operation, bool& abort) {
  // Without a handler abort keeps the value the caller gave it.
  if (OnProgress) OnProgress(this, progress, operation, abort);
}

void TVDBDatabase::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Acts only when the component's own session is being removed, and not for the default session,
  // as there would be no other to move to.
  if (operation != opRemove || component == nullptr || component != FSession || FSession->IsDefault()) return;
  // Remembered because SetSessionName may replace FSession; the comparison below then tells
  // whether the move took place.
  TVDBSession* leaving = FSession;
  try {
    // SetSessionName refuses an open database, so closing has to come first.
    Close();
    SetSessionName(AnsiString());  // finds "Default" and moves there
  } catch (...) {
    // The component stays closed; a name clash in the default session has cleared its name.
  }
  // The move failed, so the component leaves the session by itself; otherwise FSession would point
  // to a freed object.
  if (FSession == leaving) {
    leaving->RemoveDatabase(this);
    FSession = nullptr;
  }
}

void TVDBDatabase::CreateDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckDisconnected();
  FSession->LockSession(true);
  try {
    // This session lives inside the try block, so it is freed before the lock is released on both
    // ways out. The component itself stays disconnected after creating.
    std::unique_ptr<TVDBBaseSession> handle = CreateHandle();
    if (!handle) DatabaseError(SCannotCreateDatabase, this);
    handle->CreateDatabase();
  } catch (...) {
    FSession->UnlockSession();
    throw;
  }
  FSession->UnlockSession();
}

void TVDBDatabase::DeleteDatabase() {
  if (!FSkipDatabaseNameCheck) {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckDisconnected();
  }
  if (FInMemory) {
    TVDBDatabaseData* data = FindDatabaseData(true, false, FDatabaseName, String());
    // Deleting a database that does not exist is no error, here as for a missing file below.
    if (data == nullptr) return;
    // The engine's own "MEMORY" object cannot be deleted, only in-memory databases made beside it.
    if (data == static_cast<TVDBDatabaseData*>(MemoryDatabase())) RaiseVDBError(12167, kMsgNotSupported);
    // Freeing an object that sessions are connected to would leave them on freed memory: refused
    // also when the name checks are skipped.
    const int32_t count = data->GetSessionCount();
    if (count > 0)
      RaiseVDBError(11945, kMsgUsedByOtherSessions, {platform::Win1252ToUtf16(FDatabaseName), count});
    delete data;  // leaves the list of database objects itself
    return;
  }
  if (FTemporary) RaiseVDBError(12167, kMsgNotSupported);
  const String shownName = FDatabaseFileNameUnicode.empty() ? platform::Win1252ToUtf16(FDatabaseFileName)
                                                            : FDatabaseFileNameUnicode;
  const std::string path = PathOf(FDatabaseFileName, FDatabaseFileNameUnicode);
  if (path.empty() || !FileExistsEx(FDatabaseFileName, FDatabaseFileNameUnicode)) return;
  // A file without the expected signature is refused, so a mistyped name does not delete something
  // else. The session made for the check is gone at the end of the condition and does not stand in
  // the way of HoldAlone.
  if (!CreateHandle()->IsVerovuredDatabaseFile()) RaiseVDBError(11289, kMsgNoSignature, {shownName});
  platform::DbFileSystem& files = platform::PosixDbFileSystem();
  int held = 0;
  std::unique_ptr<platform::DbFile> probe = HoldAlone(path, held);
  if (!probe) RaiseVDBError(12166, kMsgCannotDelete, {shownName});
  // Deleted while still held, which POSIX allows, so nobody can open the file between the check
  // and the deletion.
  const int rc = files.Delete(path);
  probe->Close();
  // If the file has vanished meanwhile, the aim is reached and no error is raised.
  if (rc != 0 && rc != ENOENT) RaiseVDBError(12166, kMsgCannotDelete, {shownName});
  // A journal left behind would lie beside any later database file of the same name.
  const std::string journal = TVDBCommitJournal::JournalPathFor(path);
  files.Delete(journal);  // a missing journal is the normal case
  // Writes the directory itself to disk, so that the deletion outlasts a power failure.
  files.SyncDirectoryOf(path);
}

void TVDBDatabase::RenameDatabase(const AnsiString& newDatabaseFileName, const String& newDatabaseFileNameUnicode) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckDisconnected();
  if (FInMemory || FTemporary) RaiseVDBError(12167, kMsgNotSupported);
  const String currentUnicode =
      FDatabaseFileNameUnicode.empty() ? platform::Win1252ToUtf16(FDatabaseFileName) : FDatabaseFileNameUnicode;
  const AnsiString currentAnsi =
      FDatabaseFileName.empty() ? platform::Utf16ToWin1252(FDatabaseFileNameUnicode) : FDatabaseFileName;
  // A name equal to the current one, in either form, means there is nothing to do.
  if (newDatabaseFileName == currentAnsi) return;
  if (!newDatabaseFileNameUnicode.empty() && newDatabaseFileNameUnicode == currentUnicode) return;
  // If a wide name is given it decides alone, and the old path is then built from the wide form as
  // well.
  const bool wide = !newDatabaseFileNameUnicode.empty();
  const String shownOld = currentUnicode;
  const String shownNew = wide ? newDatabaseFileNameUnicode : platform::Win1252ToUtf16(newDatabaseFileName);
  const std::string from = wide ? platform::Utf16ToUtf8(currentUnicode) : AnsiFileNameToPath(currentAnsi);
  const std::string to = wide ? platform::Utf16ToUtf8(newDatabaseFileNameUnicode) : AnsiFileNameToPath(newDatabaseFileName);
  platform::DbFileSystem& files = platform::PosixDbFileSystem();
  // Raises with both names, the error number and its text. It does not return, and the steps below
  // rely on that.
  auto refuse = [&](int rc) {
    RaiseVDBError(30378, kMsgRename, {shownOld, shownNew, rc, platform::Utf8ToUtf16(platform::SystemErrorText(rc))});
  };
  if (from.empty() || to.empty()) refuse(ENOENT);
  const std::string fromJournal = TVDBCommitJournal::JournalPathFor(from);
  const std::string toJournal = TVDBCommitJournal::JournalPathFor(to);
  std::error_code error;
  const bool hasJournal = std::filesystem::exists(fromJournal, error);
  // Checked before anything moves: the file's journal must not replace one that already lies at
  // the new place.
  if (hasJournal && std::filesystem::exists(toJournal, error)) refuse(EEXIST);
  // Held while it moves, so that no other session or process opens it meanwhile.
  int heldRc = 0;
  std::unique_ptr<platform::DbFile> held = HoldAlone(from, heldRc);
  if (!held) refuse(heldRc);
  if (const int rc = files.Rename(from, to); rc != 0) refuse(rc);
  // A journal holds the undo of an interrupted commit: it must stay beside its file.
  if (hasJournal) {
    if (const int rc = files.Rename(fromJournal, toJournal); rc != 0) {
      // The file goes back to its old name, so that it and its journal stay together, and the
      // error raised is that of the journal.
      files.Rename(to, from);
      refuse(rc);
    }
  }
  files.SyncDirectoryOf(to);
  // The setter also clears the other form of the name. The component is disconnected, so nothing
  // is closed by it.
  if (wide)
    SetDatabaseFileNameUnicode(newDatabaseFileNameUnicode);
  else
    SetDatabaseFileNameAnsi(newDatabaseFileName);
}

// ---- Datasets and their record events ----------------------------------------------------------------

void TVDBDatabase::AddDataSet(TVDBDataSet* dataSet) { FDataSets.push_back(dataSet); }

void TVDBDatabase::RemoveDataset(TVDBDataSet* dataSet) {
  auto it = std::find(FDataSets.begin(), FDataSets.end(), dataSet);
  // A dataset that is not in the list is ignored, so removing it twice does no harm.
  if (it != FDataSets.end()) FDataSets.erase(it);
}

void TVDBDatabase::CloseDataSets() {
  // The list is read anew on every turn because a closing dataset may take itself out of it, which
  // would break an iterator.
  while (!FDataSets.empty()) {
    TVDBDataSet* last = FDataSets.back();
    last->Close();
    // A dataset that stays registered after closing (it holds the database for another
    // operation) is let go here, so the loop ends.
    if (!FDataSets.empty() && FDataSets.back() == last) FDataSets.pop_back();
  }
}

void TVDBDatabase::DoBeforeInsertRecord(TVDBDataSet* sender, const String& tableName,
                                        const TVDBArrayOfTVDBVariant& fieldValues, bool& abort) {
  // Cleared first, so without a handler, or with one that leaves it alone, the record is written.
  // The update and delete forms do the same.
  abort = false;
  if (BeforeInsertRecord) BeforeInsertRecord(sender, tableName, fieldValues, abort);
}

void TVDBDatabase::DoAfterInsertRecord(TVDBDataSet* sender, const String& tableName,
                                       const TVDBArrayOfTVDBVariant& fieldValues) {
  // There is no abort here: by the time of the After events a handler can only take note.
  if (AfterInsertRecord) AfterInsertRecord(sender, tableName, fieldValues);
}

void TVDBDatabase::DoBeforeUpdateRecord(TVDBDataSet* sender, const String& tableName,
                                        const TVDBArrayOfTVDBVariant& oldFieldValues,
                                        const TVDBArrayOfTVDBVariant& newFieldValues, bool& abort) {
  abort = false;
  if (BeforeUpdateRecord) BeforeUpdateRecord(sender, tableName, oldFieldValues, newFieldValues, abort);
}

void TVDBDatabase::DoAfterUpdateRecord(TVDBDataSet* sender, const String& tableName,
                                       const TVDBArrayOfTVDBVariant& oldFieldValues,
                                       const TVDBArrayOfTVDBVariant& newFieldValues) {
  if (AfterUpdateRecord) AfterUpdateRecord(sender, tableName, oldFieldValues, newFieldValues);
}

void TVDBDatabase::DoBeforeDeleteRecord(TVDBDataSet* sender, const String& tableName,
                                        const TVDBArrayOfTVDBVariant& fieldValues, bool& abort) {
  abort = false;
  if (BeforeDeleteRecord) BeforeDeleteRecord(sender, tableName, fieldValues, abort);
}

void TVDBDatabase::DoAfterDeleteRecord(TVDBDataSet* sender, const String& tableName,
                                       const TVDBArrayOfTVDBVariant& fieldValues) {
  if (AfterDeleteRecord) AfterDeleteRecord(sender, tableName, fieldValues);
}

}  // namespace vdb
