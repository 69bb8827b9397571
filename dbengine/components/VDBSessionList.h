// The session list of the data-access components and the globals that go with it: the session lock,
// the current session handle and the default session.
//
// Sessions() and DefaultSession() exist between the data-access start-up and shut-down (VDBMain.h);
// nullptr outside. The list owns no session: a session adds itself in its constructor and removes
// itself in its destructor; the list's destructor frees every session still in it, the last first.
// FindSession compares names by the engine's case rule (fixed-locale collation, case ignored).
//
// Threads: the list is guarded by its own lock; the session lock (SessionLock) is one re-entrant
// lock that serialises session activation, deactivation, the automatic-name numbers and every
// LockSession ... UnlockSession bracket.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "dbengine/dataset/StringList.h"
#include "platform/Types.h"

namespace vdb {

using platform::AnsiString;

class TVDBSession;
class TVDBSessionComponentManager;

class TVDBSessionList {
 public:
  TVDBSessionList() = default;
  // Frees every session in the list, the last first.
  ~TVDBSessionList();
  TVDBSessionList(const TVDBSessionList&) = delete;
  TVDBSessionList& operator=(const TVDBSessionList&) = delete;

  // "" gives the default session; otherwise the first session of that name (case ignored); nullptr.
  TVDBSession* FindSession(const AnsiString& sessionName);
  // FindSession; raises EVDBException 20002 when there is none.
  TVDBSession* GetSessionByName(const AnsiString& sessionName);
  // FindSession, or a new session without owner of that name; made active either way.
  TVDBSession* OpenSession(const AnsiString& sessionName);
  // Clears list and adds every session's name in list order.
  void GetSessionNames(TStringList& list);
  TVDBSession* GetSession(int32_t index);
  int32_t GetCount();
  // The session whose handle is the current session handle (nullptr when none).
  TVDBSession* GetCurrentSession();
  void SetCurrentSession(TVDBSession* session);

  // Called by the session's constructor and destructor.
  void AddSession(TVDBSession* session);
  void RemoveSession(TVDBSession* session);
  // The lowest free automatic session number, taken; releasing gives it back.
  int32_t TakeSessionNumber();
  void ReleaseSessionNumber(int32_t number);

 private:
  friend void FreeSessionList();
  void FreeSessions();

  std::recursive_mutex FLock;
  std::vector<TVDBSession*> FSessions;
  std::vector<bool> FSessionNumbers;
  TVDBSession* FDefault = nullptr;
};

// The list (nullptr outside start-up ... shut-down).
TVDBSessionList* Sessions();
// The session "Default" (nullptr outside start-up ... shut-down).
TVDBSession* DefaultSession();
// The lock that serialises all session work.
std::recursive_mutex& SessionLock();
// The handle of the session made current last (nullptr when none).
TVDBSessionComponentManager* CurrentSessionHandle();
void SetCurrentSessionHandle(TVDBSessionComponentManager* handle);

// For the data-access start-up and shut-down: creates the list and the session "Default" / frees
// the list with every session.
void CreateSessionList();
void FreeSessionList();

}  // namespace vdb
