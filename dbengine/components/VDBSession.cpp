/*
 * Keeps a session's handle, its name and the list of databases that belong to it. Activation and
 * deactivation create and free the handle under the global session lock; the other methods reach
 * that state through LockSession, which activates an inactive session on the way. Databases enter
 * and leave the list through AddDatabase and RemoveDatabase. DoOpenDatabase finds or creates one
 * and opens it, and a successful open is to be matched by CloseDatabase, which closes or frees the
 * database at its last use. While databases are freed the list may shrink, so the loops that free
 * them run backwards and check the index again.
 */
#include "dbengine/components/VDBSession.h"

#include <algorithm>
#include <memory>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBSessionList.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/dataset/DatabaseError.h"
#include "platform/Collation.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr char16_t SSessionNameMissing[] = u"Session name missing";
constexpr char16_t SSessionActive[] = u"Cannot perform this operation on an active session";
constexpr char16_t SAutoSessionActive[] = u"Cannot modify SessionName while AutoSessionName is enabled";
constexpr char16_t SDuplicateSessionName[] = u"Duplicate session name '%s'";
constexpr char16_t SAutoSessionExclusive[] =
    u"Cannot enable AutoSessionName property with more than one session on a form or data-module";
constexpr char16_t SAutoSessionExists[] =
    u"Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled";

// Raises when a session of owner other than self forbids: any other session when enabling
// AutoSessionName (allSessions), else one that has AutoSessionName on.
void CheckOwnerSessions(const TComponent* self, TComponent* owner, bool allSessions) {
  // Without an owner there are no sibling sessions that could conflict.
  if (owner == nullptr) return;
  for (int32_t i = 0; i < owner->GetComponentCount(); ++i) {
    auto* other = dynamic_cast<TVDBSession*>(owner->GetComponent(i));
    if (other == nullptr || other == self) continue;
    if (allSessions) DatabaseError(SAutoSessionExclusive, self);
    if (other->GetAutoSessionName()) DatabaseError(platform::Format(SAutoSessionExists, {other->GetName()}), self);
  }
}

// Runs while the base class argument is evaluated, so a refusal is raised before the new session
// is attached to the owner. There is no session object to name yet, hence the nullptr.
TComponent* CheckedOwner(TComponent* owner) {
  CheckOwnerSessions(nullptr, owner, false);
  return owner;
}

}  // namespace

TVDBSession::TVDBSession(TComponent* owner) : TComponent(CheckedOwner(owner)) {
  if (Sessions() != nullptr) Sessions()->AddSession(this);
}

TVDBSession::~TVDBSession() {
  // Marks the component as going before its databases are closed, because CloseDatabase asks
  // IsDestroying and then leaves temporary databases to the loop in DoDeactivate.
  Destroying();
  SetActive(false);
  // Databases that outlive their session (owned elsewhere) hear that it goes: they close and move to
  // the default session. Those of the default session, at the end of all sessions, forget it.
  if (!FDefault) {
    // Works on a copy, since each notified database moves to the default session and so leaves
    // FDatabases during the loop.
    const std::vector<TVDBDatabase*> databases = FDatabases;
    for (TVDBDatabase* database : databases) database->Notification(this, opRemove);
  }
  // Whatever is still listed must not keep a pointer to a session that is about to vanish.
  for (TVDBDatabase* database : FDatabases) database->FSession = nullptr;
  FDatabases.clear();
  if (FSessionNumber >= 0 && Sessions() != nullptr) Sessions()->ReleaseSessionNumber(FSessionNumber);
  if (Sessions() != nullptr) Sessions()->RemoveSession(this);
}

void TVDBSession::ValidateAutoSession(TComponent* owner, bool allSessions) const {
  CheckOwnerSessions(this, owner, allSessions);
}

void TVDBSession::SetActive(bool value) {
  if (value == GetActive()) return;
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  // Asked again under the lock: another thread may have activated or deactivated the session while
  // this one waited.
  if (value == GetActive()) return;
  if (value)
    DoActivate();
  else
    DoDeactivate();
}

void TVDBSession::DoActivate() {
  // Comes before the name check, so a handler can still supply a missing name; the session has no
  // handle yet, so SetSessionName does not refuse it as active.
  if (OnStartup) OnStartup(this);
  if (FSessionName.empty()) DatabaseError(SSessionNameMissing, this);
  if (!FDefault) {
    TVDBSession* defaultSession = DefaultSession();
    // If this raises, FHandle is still null and the session simply stays inactive.
    if (defaultSession != nullptr) defaultSession->SetActive(true);
    FHandle = new TVDBSessionComponentManager();
    return;
  }
  // The default session's handle is the shared one and becomes the current session handle.
  SetCurrentSessionHandle(new TVDBSessionComponentManager());
  FHandle = CurrentSessionHandle();
}

void TVDBSession::DoDeactivate() {
  // The databases are closed with this session's handle as the current one.
  SetCurrentSessionHandle(FHandle);
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;  // freeing one may remove others
    TVDBDatabase* database = FDatabases[i];
    if (database->GetTemporary())
      delete database;
    else
      database->Close();
  }
  TVDBSessionComponentManager* handle = FHandle;
  // Cleared before the delete, so that GetActive and PeekHandle no longer offer a handle that is
  // being freed.
  FHandle = nullptr;
  delete handle;
  if (FDefault) {
    SetCurrentSessionHandle(nullptr);
  } else {
    TVDBSession* defaultSession = DefaultSession();
    // The current handle was the one just freed and has to be replaced. PeekHandle is used because
    // GetHandle would activate the default session; the result may be null.
    SetCurrentSessionHandle(defaultSession != nullptr ? defaultSession->PeekHandle() : nullptr);
  }
}

// An inactive session is activated first; a locked session's handle is current in any case.
void TVDBSession::MakeCurrent() {
  // SetActive raises when activation fails, so a null handle is not made current by the next line.
  if (FHandle == nullptr) SetActive(true);
  SetCurrentSessionHandle(FHandle);
}

TVDBSessionComponentManager* TVDBSession::GetHandle() {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  MakeCurrent();
  return FHandle;
}

void TVDBSession::LockSession(bool /*writeMode*/) {
  // Every level takes the re-entrant lock, so that the count is only ever read and changed by the
  // thread that holds it: another thread's bracket on the same session waits.
  SessionLock().lock();
  // Only the outermost level makes the session current. Two nested calls take the count to 2 and
  // hold the lock twice, so two calls of UnlockSession are needed before another thread gets in.
  if (++FLockCount > 1) return;
  try {
    MakeCurrent();
  } catch (...) {
    // Gives back both the count and the lock taken above; the caller gets the error and must not
    // unlock.
    UnlockSession();
    throw;
  }
}

void TVDBSession::UnlockSession() {
  // A call without a matching LockSession changes nothing.
  if (FLockCount <= 0) return;
  --FLockCount;
  SessionLock().unlock();
}

void TVDBSession::CheckInactive() const {
  if (GetActive()) DatabaseError(SSessionActive, this);
}

void TVDBSession::SetSessionName(const AnsiString& value) {
  if (FAutoSessionName && !FUpdatingAutoSessionName) DatabaseError(SAutoSessionActive, this);
  CheckInactive();
  // An empty name skips the duplicate check, so several sessions can be unnamed; they just cannot
  // be activated. Finding this session itself is no conflict, which allows a change of case only.
  if (!value.empty() && Sessions() != nullptr) {
    TVDBSession* other = Sessions()->FindSession(value);
    if (other != nullptr && other != this)
      DatabaseError(platform::Format(SDuplicateSessionName, {platform::Win1252ToUtf16(value)}), this);
  }
  FSessionName = value;
}

void TVDBSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactive();
    ValidateAutoSession(GetOwner(), true);
    // The number is taken before the name is built from it. When naming fails, say because the
    // name is already in use, the number goes back and AutoSessionName stays off, as its field is
    // set last. Switching off returns the number but keeps the current name.
    FSessionNumber = Sessions() != nullptr ? Sessions()->TakeSessionNumber() : 0;
    try {
      UpdateAutoSessionName();
    } catch (...) {
      if (Sessions() != nullptr) Sessions()->ReleaseSessionNumber(FSessionNumber);
      FSessionNumber = -1;
      throw;
    }
  } else if (FSessionNumber >= 0) {
    if (Sessions() != nullptr) Sessions()->ReleaseSessionNumber(FSessionNumber);
    FSessionNumber = -1;
  }
  FAutoSessionName = value;
}

void TVDBSession::UpdateAutoSessionName() {
  // Lets SetSessionName accept this call although automatic naming is on. The flag is cleared on
  // both ways out, else later manual names would get through.
  FUpdatingAutoSessionName = true;
  try {
    // Numbers count from 0 and names from 1: a component "Session1" with number 0 becomes
    // "Session1_1".
    SetSessionName(platform::Utf16ToWin1252(platform::Format(u"%s_%d", {GetName(), FSessionNumber + 1})));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
}

void TVDBSession::SetName(const String& name) {
  TComponent::SetName(name);
  if (FAutoSessionName) UpdateAutoSessionName();
}

// ---- The session's databases ----------------------------------------------------------------------

namespace {
bool SameDatabaseName(const AnsiString& a, const AnsiString& b) { return platform::CollateAnsi(a, b, true) == 0; }
}  // namespace

int32_t TVDBSession::GetDatabaseCount() {
  LockSession();
  const auto count = static_cast<int32_t>(FDatabases.size());
  UnlockSession();
  return count;
}

// An index out of range raises std::out_of_range; -1 does too, because the cast turns it into a
// huge value.
TVDBDatabase* TVDBSession::GetDatabase(int32_t index) { return FDatabases.at(static_cast<size_t>(index)); }

void TVDBSession::GetDatabaseNames(TStringList& list) {
  // Collected into a local list, so the session lock is held only while FDatabases is read and not
  // while sorting.
  TStringList names;
  LockSession();
  for (TVDBDatabase* database : FDatabases) names.Add(platform::Win1252ToUtf16(database->GetDatabaseName()));
  UnlockSession();
  names.Sort();
  list.Assign(names);
}

void TVDBSession::GetTableNames(const AnsiString& databaseName, bool inMemory, bool temporary, TStringList& list) {
  list.BeginUpdate();
  list.Clear();
  TVDBDatabase* database = OpenDatabase(databaseName, inMemory, temporary);
  if (database != nullptr) {
    try {
      if (database->GetHandle() != nullptr) {
        TVDBWideStringList names;
        database->GetHandle()->GetTablesList(names);
        for (int32_t i = 0; i < names.GetCount(); ++i) list.Add(names.GetStrings(i));
      }
    } catch (...) {
      // The use of the database and the update bracket are both given back before the error goes
      // on to the caller.
      CloseDatabase(database);
      list.EndUpdate();
      throw;
    }
    CloseDatabase(database);
  }
  list.EndUpdate();
}

void TVDBSession::AddDatabase(TVDBDatabase* database) {
  LockSession();
  FDatabases.push_back(database);
  UnlockSession();
  // Sent after this method's own lock is released, when the database is already in the list.
  DBNotify(dbAdd, database);
}

void TVDBSession::RemoveDatabase(TVDBDatabase* database) {
  // Under the lock the look-ups iterate with (a thread of another session may search the list while
  // a database of this one goes), without making the session current: it may be going itself.
  {
    std::lock_guard<std::recursive_mutex> guard(SessionLock());
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
  }
  DBNotify(dbRemove, database);
}

void TVDBSession::DBNotify(TVDBDatabaseEvent event, void* param) {
  if (OnDBNotify) OnDBNotify(event, param);
}

TVDBDatabase* TVDBSession::FindDatabase(const AnsiString& name, bool inMemory, TComponent* owner, bool temporary) {
  LockSession();
  TVDBDatabase* found = nullptr;
  auto matches = [&](TVDBDatabase* database) {
    return SameDatabaseName(database->GetDatabaseName(), name) && database->GetTemporary() == temporary &&
           database->GetInMemory() == inMemory;
  };
  // The first pass wants a handle-shared database of the given owner. The second ignores both
  // conditions, and in each pass the earliest added match wins.
  if (owner != nullptr) {
    for (TVDBDatabase* database : FDatabases)
      if (database->GetOwner() == owner && database->GetHandleShared() && matches(database)) {
        found = database;
        break;
      }
  }
  if (found == nullptr) {
    for (TVDBDatabase* database : FDatabases)
      if (matches(database)) {
        found = database;
        break;
      }
  }
  UnlockSession();
  return found;
}

// Opens no database: one that matches but is not connected is passed over.
TVDBBaseSession* TVDBSession::FindDatabaseHandle(const AnsiString& name, bool inMemory, bool temporary) {
  LockSession();
  TVDBBaseSession* handle = nullptr;
  for (TVDBDatabase* database : FDatabases)
    if (database->GetHandle() != nullptr && database->GetHandleShared() &&
        SameDatabaseName(database->GetDatabaseName(), name) && database->GetTemporary() == temporary &&
        database->GetInMemory() == inMemory) {
      handle = database->GetHandle();
      break;
    }
  UnlockSession();
  return handle;
}

TVDBDatabase* TVDBSession::DoOpenDatabase(const AnsiString& databaseName, bool inMemory, TComponent* owner,
                                          bool temporary) {
  TVDBDatabase* database = FindDatabase(databaseName, inMemory, owner, temporary);
  // Holds a new database until it is open, so each early return frees it. One that was already
  // there is left alone.
  std::unique_ptr<TVDBDatabase> created;
  if (database == nullptr) {
    created = std::make_unique<TVDBDatabase>(this);
    database = created.get();
    database->SetSkipDatabaseNameCheck(true);
    database->SetTemporary(temporary);
    database->SetInMemory(inMemory);
    database->SetDatabaseName(databaseName);
    database->SetSkipDatabaseNameCheck(false);
    if (databaseName == "MEMORY" || FindDatabaseData(true, false, databaseName, String()) != nullptr)
      database->FInMemory = true;
    // CloseDatabase stops early for a database that keeps its connection, so this one would
    // otherwise stay open after its last use.
    database->SetKeepConnection(false);
  }
  // A local database without a file name in either form has no file to look for, so the check for
  // existence is skipped.
  const bool fileLess = database->IsLocalDatabase() && database->GetDatabaseFileNameAnsi().empty() &&
                        database->GetDatabaseFileNameUnicode().empty();
  if (!fileLess && !database->Exists()) return nullptr;  // a database made here goes with created
  try {
    database->Open();
  } catch (...) {
    return nullptr;
  }
  created.release();  // this session owns it now
  return database;
}

void TVDBSession::CloseDatabase(TVDBDatabase* database) {
  // Giving back a use and deciding what follows happen under one lock. With two uses the first
  // call leaves one and returns; the second reaches 0 and closes or frees.
  std::unique_lock<std::recursive_mutex> guard(database->RefCountLock());
  if (database->ReleaseUse() != 0 || database->GetKeepConnection()) return;
  if (!database->GetTemporary()) {
    database->Close();
  } else if (!IsDestroying()) {
    // The lock belongs to the database, so it has to be let go before the delete; the guard would
    // otherwise unlock it after the database is gone.
    guard.unlock();
    delete database;
  }
}

void TVDBSession::DropConnections() {
  LockSession();
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TVDBDatabase* database = FDatabases[i];
    bool unused = false;
    {
      // The lock covers only the test, in a block of its own, so that it is released before the
      // database holding it is deleted.
      std::lock_guard<std::recursive_mutex> guard(database->RefCountLock());
      unused = database->GetTemporary() && database->GetRefCount() == 0;
    }
    if (unused) delete database;
  }
  UnlockSession();
}

}  // namespace vdb
