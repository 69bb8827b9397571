// TVDBActiveSessionFile: session ids unique across every process that has a shared database open.
//
// The ids are the slots 0 .. MaxSessionCount - 1 of the active-session list, a direct-access
// internal file with one content byte per slot. A slot is taken by holding a byte lock on its byte
// (never written); the system releases the lock when its process ends, so slots of crashed
// processes free themselves. In a read-only database the slot locks are read locks: readers may
// share an id, a writer's slot still excludes them.
//
// Threads: Connect and Disconnect go through the page manager's file lock; the object itself holds
// no state that changes after OpenFile. Errors: EVDBException with the codes given.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/VDBConst.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"

namespace vdb {

class TVDBDiskPageManager;

class TVDBActiveSessionFile {
 public:
  TVDBActiveSessionFile(TVDBDiskPageManager* pageManager, const TVDBLockParams& lockParams);
  ~TVDBActiveSessionFile();
  TVDBActiveSessionFile(const TVDBActiveSessionFile&) = delete;
  TVDBActiveSessionFile& operator=(const TVDBActiveSessionFile&) = delete;

  // Creates the list for maxSessionCount slots and returns its first page.
  int32_t CreateFile(int32_t maxSessionCount);
  void OpenFile(int32_t startPageNo);
  void CloseFile();
  // The lowest slot that can be locked; 10842 when none can.
  int32_t Connect();
  void Disconnect(int32_t sessionID);  // 20095 when the unlock is refused
  bool IsAnySessionConnected();

  const TVDBLockParams& GetLockParams() const { return FLockParams; }
  TVDBInternalDBFile* GetHandle() const { return FHandle.get(); }

 private:
  int32_t SlotCount() const;

  TVDBDiskPageManager* LPageManager;
  std::unique_ptr<TVDBInternalDBFile> FHandle;
  TVDBLockParams FLockParams;
};

}  // namespace vdb
