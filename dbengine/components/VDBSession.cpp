#include "dbengine/components/VDBSession.h"

#include "dbengine/components/VDBSessionList.h"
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
  if (owner == nullptr) return;
  for (int32_t i = 0; i < owner->GetComponentCount(); ++i) {
    auto* other = dynamic_cast<TVDBSession*>(owner->GetComponent(i));
    if (other == nullptr || other == self) continue;
    if (allSessions) DatabaseError(SAutoSessionExclusive, self);
    if (other->GetAutoSessionName()) DatabaseError(platform::Format(SAutoSessionExists, {other->GetName()}), self);
  }
}

TComponent* CheckedOwner(TComponent* owner) {
  CheckOwnerSessions(nullptr, owner, false);
  return owner;
}

}  // namespace

TVDBSession::TVDBSession(TComponent* owner) : TComponent(CheckedOwner(owner)) {
  if (Sessions() != nullptr) Sessions()->AddSession(this);
}

TVDBSession::~TVDBSession() {
  Destroying();
  SetActive(false);
  if (FSessionNumber >= 0 && Sessions() != nullptr) Sessions()->ReleaseSessionNumber(FSessionNumber);
  if (Sessions() != nullptr) Sessions()->RemoveSession(this);
}

void TVDBSession::ValidateAutoSession(TComponent* owner, bool allSessions) const {
  CheckOwnerSessions(this, owner, allSessions);
}

void TVDBSession::SetActive(bool value) {
  if (value == GetActive()) return;
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  if (value == GetActive()) return;
  if (value)
    DoActivate();
  else
    DoDeactivate();
}

void TVDBSession::DoActivate() {
  if (OnStartup) OnStartup(this);
  if (FSessionName.empty()) DatabaseError(SSessionNameMissing, this);
  if (!FDefault) {
    TVDBSession* defaultSession = DefaultSession();
    if (defaultSession != nullptr) defaultSession->SetActive(true);
    FHandle = new TVDBSessionComponentManager();
    return;
  }
  // The default session's handle is the shared one and becomes the current session handle.
  SetCurrentSessionHandle(new TVDBSessionComponentManager());
  FHandle = CurrentSessionHandle();
}

void TVDBSession::DoDeactivate() {
  SetCurrentSessionHandle(FHandle);
  TVDBSessionComponentManager* handle = FHandle;
  FHandle = nullptr;
  delete handle;
  if (FDefault) {
    SetCurrentSessionHandle(nullptr);
  } else {
    TVDBSession* defaultSession = DefaultSession();
    SetCurrentSessionHandle(defaultSession != nullptr ? defaultSession->PeekHandle() : nullptr);
  }
}

// An inactive session is activated first; a locked session's handle is current in any case.
void TVDBSession::MakeCurrent() {
  if (FHandle == nullptr) SetActive(true);
  SetCurrentSessionHandle(FHandle);
}

TVDBSessionComponentManager* TVDBSession::GetHandle() {
  std::lock_guard<std::recursive_mutex> guard(SessionLock());
  MakeCurrent();
  return FHandle;
}

void TVDBSession::LockSession(bool /*writeMode*/) {
  if (FLockCount > 0) {
    ++FLockCount;
    return;
  }
  SessionLock().lock();
  ++FLockCount;
  try {
    MakeCurrent();
  } catch (...) {
    UnlockSession();
    throw;
  }
}

void TVDBSession::UnlockSession() {
  if (FLockCount <= 0) return;
  if (--FLockCount == 0) SessionLock().unlock();
}

void TVDBSession::CheckInactive() const {
  if (GetActive()) DatabaseError(SSessionActive, this);
}

void TVDBSession::SetSessionName(const AnsiString& value) {
  if (FAutoSessionName && !FUpdatingAutoSessionName) DatabaseError(SAutoSessionActive, this);
  CheckInactive();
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
  FUpdatingAutoSessionName = true;
  try {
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

}  // namespace vdb
