// VDBMain: the data-access components (sessions; later the database, dataset, table and BLOB stream
// components) and their start-up and shut-down.
//
// InitializeVDBMain, in this order: takes a reference on the engine's memory manager, creates the
// list of live datasets, starts the engine (StartEngine: the list of database objects with "MEMORY"
// and "TEMP"), creates the session list and the session "Default" (inactive until something locks
// or opens it). FinalizeVDBMain undoes it: frees the session list with every session (which
// deactivates them), stops the engine (every database object is freed), frees the dataset list and
// releases the memory manager. Calls nest: only the first InitializeVDBMain and the matching last
// FinalizeVDBMain do the work. The program and the tests use this one pair; one thread at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "dbengine/components/VDBSession.h"
#include "dbengine/components/VDBSessionList.h"

namespace vdb {

class TVDBDataSet;

void InitializeVDBMain();
void FinalizeVDBMain();
// Whether the data-access components are started.
bool VDBMainInitialized();

// The list of every live dataset component; each adds itself when made and removes itself when
// freed. Guarded by its own lock.
class TVDBDataSetList {
 public:
  void Add(TVDBDataSet* dataSet);
  void Remove(TVDBDataSet* dataSet);
  int32_t Count();

 private:
  std::mutex FLock;
  std::vector<TVDBDataSet*> FItems;
};
// The list (nullptr outside start-up ... shut-down).
TVDBDataSetList* DataSetList();

}  // namespace vdb
