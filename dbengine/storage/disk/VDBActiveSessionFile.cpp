/*
 * Tracks connected sessions as byte locks on a list: a session's ID is the index of the byte it
 * holds locked. CreateFile makes the list and returns its start page, which OpenFile needs before
 * Connect can hand out IDs; Disconnect unlocks the byte again.
 */
#include "dbengine/storage/disk/VDBActiveSessionFile.h"

#include <algorithm>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"

namespace vdb {

namespace {

constexpr int32_t kMsgCannotDisconnect = 63936;
constexpr int32_t kMsgMaxConnections = 64266;

// The list: direct access, never compressed, no cache.
std::unique_ptr<TVDBInternalDBFile> NewSessionList(TVDBDiskPageManager* pageManager) {
  return std::make_unique<TVDBInternalDBFile>(pageManager, PageTypeIDActiveSessionList, -1, true, false, nullptr);
}

}  // namespace

TVDBActiveSessionFile::TVDBActiveSessionFile(TVDBDiskPageManager* pageManager, const TVDBLockParams& lockParams)
    : LPageManager(pageManager), FLockParams(lockParams) {}

TVDBActiveSessionFile::~TVDBActiveSessionFile() { CloseFile(); }

int32_t TVDBActiveSessionFile::CreateFile(int32_t maxSessionCount) {
  CloseFile();
  FHandle = NewSessionList(LPageManager);
  // Clamping at 0 keeps a negative count from turning into a huge unsigned size.
  FHandle->CreateFile(static_cast<uint32_t>(std::max(maxSessionCount, 0)), -1, dbstNone, 0);
  const int32_t first = FHandle->GetStartPageNo();
  CloseFile();
  return first;
}

void TVDBActiveSessionFile::OpenFile(int32_t startPageNo) {
  CloseFile();
  // Held locally until the read succeeds, so an exception leaves FHandle empty rather than half
  // loaded.
  auto handle = NewSessionList(LPageManager);
  handle->OpenFile(startPageNo);
  handle->ReadFile(-1, dbstNone, 0);
  FHandle = std::move(handle);
}

void TVDBActiveSessionFile::CloseFile() { FHandle.reset(); }

// The header's slot count, never more than the list holds.
int32_t TVDBActiveSessionFile::SlotCount() const {
  const int64_t slots = LPageManager->GetDBHeader().MaxSessionCount;
  return static_cast<int32_t>(std::min<int64_t>(slots, FHandle ? FHandle->GetSize() : 0));
}

// Takes the lowest index whose lock succeeds: with 0 and 1 refused, the caller gets 2. With no
// list open there are zero slots, so it raises the maximum-connections error.
int32_t TVDBActiveSessionFile::Connect() {
  const int32_t slots = SlotCount();
  for (int32_t i = 0; i < slots; ++i) {
    if (FHandle->LockByte(i)) return i;
  }
  RaiseVDBError(10842, kMsgMaxConnections, {static_cast<long long>(LPageManager->GetDBHeader().MaxSessionCount)});
}

void TVDBActiveSessionFile::Disconnect(int32_t sessionID) {
  if (!FHandle || !FHandle->UnlockByte(sessionID)) RaiseVDBError(20095, kMsgCannotDisconnect);
}

bool TVDBActiveSessionFile::IsAnySessionConnected() {
  const int32_t slots = SlotCount();
  // The slots test comes first because FHandle may be null when the count is 0.
  return slots > 0 && FHandle->IsRegionLocked(0, slots);
}

}  // namespace vdb
