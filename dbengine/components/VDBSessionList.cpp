/*
 * Keeps the process-wide registry of sessions and the handle of the session made current last.
 * Sessions enter through AddSession and leave through RemoveSession, while lookups by name, index
 * or current handle walk the same vector under FLock. The automatic session numbers and
 * SetCurrentSession use the session lock instead, so the two locks guard different state.
 * CreateSessionList must run before the first session is made, and FreeSessionList takes
 * everything down again.
 */
#include "dbengine/components/VDBSessionList.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "dbengine/components/VDBSession.h"
#include "dbengine/core/VDBExcept.h"
#include "platform/Collation.h"
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr int32_t kMsgInvalidSessionName = 63989;

std::unique_ptr<TVDBSessionList> GSessions;
// Set and read by every thread that makes a session current.
std::atomic<TVDBSessionComponentManager*> GCurrentHandle{nullptr};

// The third argument makes the collation ignore case, so "DEFAULT" equals "Default"; a trailing
// space still makes a different name.
bool SameSessionName(const AnsiString& a, const AnsiString& b) {
  return platform::CollateAnsi(a, b, true) == 0;
}

}  // namespace

std::recursive_mutex& SessionLock() {
  static std::recursive_mutex lock;
  return lock;
}

TVDBSessionList* Sessions() { return GSessions.get(); }
TVDBSession* DefaultSession() { return GSessions ? GSessions->FindSession(AnsiString()) : nullptr; }
TVDBSessionComponentManager* CurrentSessionHandle() { return GCurrentHandle; }
void SetCurrentSessionHandle(TVDBSessionComponentManager* handle) { GCurrentHandle = handle; }

void CreateSessionList() {
  if (GSessions) return;
  // The list has to be in place before the session below is constructed, because a session
  // registers itself while it is being built. Being the first one in, it becomes the default.
  GSessions = std::make_unique<TVDBSessionList>();
  auto* session = new TVDBSession(nullptr);  // the list frees it
  session->SetSessionName("Default");
}

void FreeSessionList() {
  if (!GSessions) return;
  GSessions->FreeSessions();  // while Sessions() still gives the list
  // reset() nulls the pointer before the list's destructor runs, so sessions freed only there
  // would find Sessions() null when they try to remove themselves.
  GSessions.reset();
  GCurrentHandle = nullptr;
}

TVDBSessionList::~TVDBSessionList() { FreeSessions(); }

// The lock is dropped before each delete, so the session's destructor runs without FLock held by
// this loop. The loop ends only because that destructor calls RemoveSession and shortens the
// vector.
void TVDBSessionList::FreeSessions() {
  for (;;) {
    TVDBSession* last = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(FLock);
      if (FSessions.empty()) break;
      last = FSessions.back();
    }
    delete last;  // removes itself from the list
  }
}

TVDBSession* TVDBSessionList::FindSession(const AnsiString& sessionName) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (sessionName.empty()) return FDefault;
  for (TVDBSession* session : FSessions)
    if (SameSessionName(session->GetSessionName(), sessionName)) return session;
  return nullptr;
}

TVDBSession* TVDBSessionList::GetSessionByName(const AnsiString& sessionName) {
  TVDBSession* session = FindSession(sessionName);
  if (session == nullptr) RaiseVDBError(20002, kMsgInvalidSessionName, {platform::Win1252ToUtf16(sessionName)});
  return session;
}

TVDBSession* TVDBSessionList::OpenSession(const AnsiString& sessionName) {
  TVDBSession* session = FindSession(sessionName);
  if (session == nullptr) {
    auto created = std::make_unique<TVDBSession>(nullptr);
    created->SetSessionName(sessionName);
    // Until this point a throwing SetSessionName frees the new session. Afterwards it stays in the
    // list even if activation fails.
    session = created.release();  // the list frees it
  }
  session->SetActive(true);
  return session;
}

void TVDBSessionList::GetSessionNames(TStringList& list) {
  list.BeginUpdate();
  list.Clear();
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (TVDBSession* session : FSessions) list.Add(platform::Win1252ToUtf16(session->GetSessionName()));
  }
  list.EndUpdate();
}

TVDBSession* TVDBSessionList::GetSession(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // A negative index turns into a huge size_t, so at() throws std::out_of_range for -1 just as for
  // an index past the end.
  return FSessions.at(static_cast<size_t>(index));
}

int32_t TVDBSessionList::GetCount() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return static_cast<int32_t>(FSessions.size());
}

TVDBSession* TVDBSessionList::GetCurrentSession() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Without this check a session whose own handle is still null would pass for the current one.
  if (GCurrentHandle == nullptr) return nullptr;
  for (TVDBSession* session : FSessions)
    if (session->PeekHandle() == GCurrentHandle) return session;
  return nullptr;
}

void TVDBSessionList::SetCurrentSession(TVDBSession* session) {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  GCurrentHandle = session->GetHandle();
}

void TVDBSessionList::AddSession(TVDBSession* session) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // Both conditions must hold: once the default is removed while others remain, no later session
  // takes its place until the list has been empty.
  if (FSessions.empty() && FDefault == nullptr) {
    session->FDefault = true;
    FDefault = session;
  }
  FSessions.push_back(session);
}

void TVDBSessionList::RemoveSession(TVDBSession* session) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
  if (FDefault == session) FDefault = nullptr;
}

// Numbers start at 0 and index FSessionNumbers: with {true, false, true} the result is 1, with
// {true, true} it is 2 and the vector grows. The number is computed before push_back, which may
// invalidate the iterator.
int32_t TVDBSessionList::TakeSessionNumber() {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  auto free = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
  const auto number = static_cast<int32_t>(free - FSessionNumbers.begin());
  if (free == FSessionNumbers.end())
    FSessionNumbers.push_back(true);
  else
    *free = true;
  return number;
}

void TVDBSessionList::ReleaseSessionNumber(int32_t number) {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  // Numbers outside the vector, such as -1, are ignored.
  if (number >= 0 && static_cast<size_t>(number) < FSessionNumbers.size())
    FSessionNumbers[static_cast<size_t>(number)] = false;
}

}  // namespace vdb
