/*
 * Holds the process-wide list of database objects behind one recursive lock, reached through an
 * atomic pointer, and the one hook table of the local engine.
 */
#include "dbengine/table/session/VDBAccessServices.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace vdb {

// The lock is still held on return, so the same thread must call UnlockList; being recursive, it
// lets that thread call Add, Remove or Count meanwhile.
std::vector<TVDBDatabaseData*>& TVDBDatabaseDataList::LockList() {
  FLock.lock();
  return FItems;
}

void TVDBDatabaseDataList::UnlockList() { FLock.unlock(); }

void TVDBDatabaseDataList::Add(TVDBDatabaseData* item) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FItems.push_back(item);
}

void TVDBDatabaseDataList::Remove(TVDBDatabaseData* item) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end()) FItems.erase(it);
}

int32_t TVDBDatabaseDataList::Count() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return static_cast<int32_t>(FItems.size());
}

namespace {
// Creation and release happen at start-up and shut-down, before and after other threads use it.
std::atomic<TVDBDatabaseDataList*> GlobalDatabaseDataList{nullptr};
}  // namespace

void CreateDatabaseDataList() {
  if (GlobalDatabaseDataList.load() == nullptr) GlobalDatabaseDataList.store(new TVDBDatabaseDataList());
}

// The pointer becomes nullptr before the delete; with no list, the delete does nothing.
void FreeDatabaseDataList() { delete GlobalDatabaseDataList.exchange(nullptr); }

TVDBDatabaseDataList* DatabaseDataList() { return GlobalDatabaseDataList.load(); }

TVDBLocalEngineHooks& LocalEngineHooks() {
  static TVDBLocalEngineHooks hooks;
  return hooks;
}

}  // namespace vdb
