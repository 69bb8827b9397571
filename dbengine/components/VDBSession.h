// TVDBSession: the session component. It groups the database components a program works with and
// names them for the datasets; the session list (VDBSessionList.h) knows every session, and the
// first one created (at the data-access start-up) is the session "Default".
//
// A session is active exactly while it holds a handle (TVDBSessionComponentManager, an opaque token).
// Activating a session other than "Default" activates "Default" first. The default session's handle
// is the shared one: activating it creates the handle as the current session handle, deactivating it
// frees it; every other session has a handle of its own, made current by LockSession, GetHandle or
// the list's SetCurrentSession.
//
// Errors: a session without a name cannot be activated, an active session cannot be renamed, names
// are unique (case ignored) and automatic names need the session to be the only one of its owner;
// each raises platform::EDatabaseError through DatabaseError with the session as component.
//
// Threads: activation, deactivation and LockSession ... UnlockSession run under the session lock
// (SessionLock); a thread holding a bracket keeps every other thread out of session work.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dbengine/dataset/Component.h"
#include "dbengine/dataset/StringList.h"
#include "platform/Types.h"

namespace vdb {

using platform::AnsiString;

class TVDBBaseSession;
class TVDBDatabase;

// The opaque token of an active session.
class TVDBSessionComponentManager {};

enum TVDBDatabaseEvent : uint8_t { dbOpen, dbClose, dbAdd, dbRemove };

class TVDBSession : public TComponent {
 public:
  explicit TVDBSession(TComponent* owner);
  ~TVDBSession() override;

  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool GetActive() const { return FHandle != nullptr; }
  void SetActive(bool value);

  bool GetAutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  bool GetKeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }
  const AnsiString& GetSessionName() const { return FSessionName; }
  void SetSessionName(const AnsiString& value);
  // True for the session "Default" (the first session ever added to the list).
  bool IsDefault() const { return FDefault; }
  // The automatic session number taken, -1 when none.
  int32_t GetSessionNumber() const { return FSessionNumber; }

  // The session's handle, made current; activates the session when it has none.
  TVDBSessionComponentManager* GetHandle();
  // The handle without side effects (nullptr while inactive).
  TVDBSessionComponentManager* PeekHandle() const { return FHandle; }

  // Nesting lock: the outermost LockSession takes the session lock and makes the session current
  // (activating it when needed); writeMode has no effect.
  void LockSession(bool writeMode = false);
  void UnlockSession();
  int32_t GetLockCount() const { return FLockCount; }

  // Raises "Cannot perform this operation on an active session" when active.
  void CheckInactive() const;

  void SetName(const String& name) override;

  // ---- The session's databases ----
  int32_t GetDatabaseCount();
  TVDBDatabase* GetDatabase(int32_t index);
  // The database components' names, sorted.
  void GetDatabaseNames(TStringList& list);
  // The tables of the named database (opened for the call); the list stays empty when it cannot be.
  void GetTableNames(const AnsiString& databaseName, bool inMemory, bool temporary, TStringList& list);
  // The database of that name, made (owned by this session) when none is found, opened; nullptr
  // when it does not exist or cannot be opened (the failure is not raised).
  TVDBDatabase* OpenDatabase(const AnsiString& databaseName, bool inMemory, bool temporary) {
    return DoOpenDatabase(databaseName, inMemory, nullptr, temporary);
  }
  TVDBDatabase* DoOpenDatabase(const AnsiString& databaseName, bool inMemory, TComponent* owner, bool temporary);
  // Gives back one use of a database: at none left and without KeepConnection, it is closed (a
  // temporary one freed unless the session is going away).
  void CloseDatabase(TVDBDatabase* database);
  // Frees the temporary databases nothing uses.
  void DropConnections();
  // First a handle-shared database of owner, else any, matching name (case ignored), in-memory and
  // temporary flags; nullptr when none.
  TVDBDatabase* FindDatabase(const AnsiString& name, bool inMemory, TComponent* owner, bool temporary);
  // The engine session of a connected handle-shared database of that name and flags (nullptr).
  TVDBBaseSession* FindDatabaseHandle(const AnsiString& name, bool inMemory, bool temporary);
  // Called by the database component.
  void AddDatabase(TVDBDatabase* database);
  void RemoveDatabase(TVDBDatabase* database);
  void DBNotify(TVDBDatabaseEvent event, void* param);

  std::function<void(TVDBSession* sender)> OnStartup;
  std::function<void(TVDBDatabaseEvent event, void* param)> OnDBNotify;

 private:
  friend class TVDBSessionList;
  void DoActivate();
  void DoDeactivate();
  void MakeCurrent();
  void UpdateAutoSessionName();
  // Raises when another session of owner forbids this one (allSessions: enabling AutoSessionName).
  void ValidateAutoSession(TComponent* owner, bool allSessions) const;

  TVDBSessionComponentManager* FHandle = nullptr;  // owned unless it is the shared handle
  std::vector<TVDBDatabase*> FDatabases;           // not owned (those it owns, TComponent frees)
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  AnsiString FSessionName;
  int32_t FSessionNumber = -1;
  int32_t FLockCount = 0;
};

}  // namespace vdb
