// What the table layer calls of the data-access layer above it, as narrow interfaces, so that nothing
// below that layer names its concrete session, cursor or dataset classes:
//
// - TVDBDataSetLink: the dataset that owns a cursor (calculated fields, filters, index definitions,
//   its own cursor handle). The cursor holds a non-owning pointer to it, or nullptr.
// - TVDBSQLDatabaseParams: the record of the database an SQL statement works on.
// - TVDBDatabaseDataList: the process-wide list of database objects. The data-access layer creates
//   it at start-up (CreateDatabaseDataList) before any database is opened and releases it at the end
//   (FreeDatabaseDataList); it adds every database object it makes, and a database object removes
//   itself when destroyed. The list does not own its entries. Every access to the entries goes
//   through LockList/UnlockList (or the guard), which serialises all threads.
// - The session's transaction and its cursor factory are virtual operations of TVDBBaseSession
//   (SupportsTransactions, GetSessionTransaction, CreateCursor), so the table layer opens cursors on
//   other tables and joins the session's transaction without naming the implementing classes.
// - TVDBLocalEngineHooks: what the table engines ask of the local engine above them (a table saved or
//   loaded through a local cursor, a session connected to a given database object). The local engine
//   installs them (InstallLocalEngineHooks) at start-up and whenever its code is in the program; an
//   operation whose hook is missing raises EAbstractError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/dataset/Params.h"
#include "platform/Types.h"

namespace vdb {

using platform::AnsiString;

class TVDBCursor;
class TVDBBaseSession;
class TVDBDatabaseData;
class TVDBTransaction;

// The dataset component that owns a cursor.
class TVDBDataSetLink {
 public:
  virtual ~TVDBDataSetLink() = default;
  // Clears and computes the calculated fields of a record buffer of the dataset.
  virtual void ClearAndGetCalcFields(void* recordBuffer) = 0;
  // Applies the dataset's filters to its cursor again.
  virtual void ActivateFilters() = 0;
  // Refreshes the dataset's index definitions from the cursor.
  virtual void UpdateIndexDefinitions(TVDBCursor* cursor) = 0;
  // The dataset's own cursor (nullptr when it has none open).
  virtual TVDBCursor* GetHandle() = 0;
};

// The database an SQL statement works on.
struct TVDBSQLDatabaseParams {
  TVDBBaseSession* Session = nullptr;  // not owned
  bool ParamsSet = false;
  AnsiString DatabaseName;
  AnsiString SessionName;
  bool InMemory = false;
  bool RequestLive = false;
  TParams* Params = nullptr;  // the query's parameters; not owned
  bool CaseInsensitive = false;
};

// The process-wide list of database objects.
class TVDBDatabaseDataList {
 public:
  // Takes the list's lock and gives the entries (empty slots are nullptr and skipped by readers).
  std::vector<TVDBDatabaseData*>& LockList();
  void UnlockList();
  // Each takes the lock itself.
  void Add(TVDBDatabaseData* item);
  void Remove(TVDBDatabaseData* item);
  int32_t Count();

 private:
  std::recursive_mutex FLock;
  std::vector<TVDBDatabaseData*> FItems;
};

// Holds the list's lock for one scope.
class TVDBDatabaseDataListGuard {
 public:
  explicit TVDBDatabaseDataListGuard(TVDBDatabaseDataList& list) : FList(list), FItems(list.LockList()) {}
  ~TVDBDatabaseDataListGuard() { FList.UnlockList(); }
  TVDBDatabaseDataListGuard(const TVDBDatabaseDataListGuard&) = delete;
  TVDBDatabaseDataListGuard& operator=(const TVDBDatabaseDataListGuard&) = delete;
  std::vector<TVDBDatabaseData*>& Items() { return FItems; }

 private:
  TVDBDatabaseDataList& FList;
  std::vector<TVDBDatabaseData*>& FItems;
};

// Creates the list when it does not exist yet.
void CreateDatabaseDataList();
// Releases the list (its entries are not destroyed). Nothing happens when there is none.
void FreeDatabaseDataList();
// The list, or nullptr between FreeDatabaseDataList and CreateDatabaseDataList.
TVDBDatabaseDataList* DatabaseDataList();

// The local engine's services for the table engines below it.
struct TVDBLocalEngineHooks {
  // Writes the table's stream through a read-only local cursor of session on database, holding the
  // table's read lock while it writes.
  std::function<void(TVDBBaseSession* session, TVDBDatabaseData* database, const String& tableName, TStream& stream,
                     TVDBCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode, int32_t blockSize)>
      SaveTableToStream;
  // Loads the next table stream through a read-only local cursor of session on database.
  std::function<void(TVDBBaseSession* session, TVDBDatabaseData* database, TStream& stream)> LoadTableFromStream;
  // A new in-memory local session connected to database; destroying it disconnects.
  std::function<std::unique_ptr<TVDBBaseSession>(TVDBDatabaseData* database)> ConnectSession;
};
TVDBLocalEngineHooks& LocalEngineHooks();

}  // namespace vdb
