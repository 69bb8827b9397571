/*
 * Starts and stops the components through a counted pair of calls and keeps the list of live
 * datasets, whose methods take a lock while the count has none.
 */
#include "dbengine/components/VDBMain.h"

#include <algorithm>
#include <memory>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBMemory.h"

namespace vdb {

namespace {
int32_t GInitCount = 0;
std::unique_ptr<TVDBDataSetList> GDataSets;
}  // namespace

void InitializeVDBMain() {
  if (GInitCount++ > 0) return;
  InitEngineMemoryManager();
  GDataSets = std::make_unique<TVDBDataSetList>();
  StartEngine();
  CreateSessionList();
}

void FinalizeVDBMain() {
  // A call at count 0 returns before the decrement, so the count can't go negative; after two
  // starts, the first call only takes it from 2 to 1.
  if (GInitCount <= 0 || --GInitCount > 0) return;
  FreeSessionList();
  StopEngine();
  GDataSets.reset();
  DoneEngineMemoryManager();
}

bool VDBMainInitialized() { return GInitCount > 0; }

TVDBDataSetList* DataSetList() { return GDataSets.get(); }

void TVDBDataSetList::Add(TVDBDataSet* dataSet) {
  std::lock_guard<std::mutex> guard(FLock);
  FItems.push_back(dataSet);
}

void TVDBDataSetList::Remove(TVDBDataSet* dataSet) {
  std::lock_guard<std::mutex> guard(FLock);
  FItems.erase(std::remove(FItems.begin(), FItems.end(), dataSet), FItems.end());
}

int32_t TVDBDataSetList::Count() {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int32_t>(FItems.size());
}

}  // namespace vdb
