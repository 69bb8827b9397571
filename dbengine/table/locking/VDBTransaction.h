// TVDBTransaction: one session's transaction. It lists the transactional table objects the session
// changed (each once, in the order first touched) and at the end commits or rolls back this
// session's changes on each of them. Commit first takes the RW lock of every table this transaction
// writes, round after round up to the first such table's maximum lock wait; when any stays held by
// another session, everything is rolled back and 10826 is raised. A table that raises during its
// commit makes the rest of the transaction roll back (the tables committed before it have finished
// their part; the journal takes their writes back from the file), and the error passes on. Destroying an unfinished
// transaction rolls it back. Used only by its session's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdb {

class TVDBBaseSession;
class TVDBDatabaseData;
class TVDBTableData;
class TVDBAdvancedTableData;

class TVDBTransaction {
 public:
  TVDBTransaction(TVDBBaseSession* session, TVDBDatabaseData* databaseData);
  ~TVDBTransaction();
  TVDBTransaction(const TVDBTransaction&) = delete;
  TVDBTransaction& operator=(const TVDBTransaction&) = delete;

  // nil: 11908. A table object that is not transactional is ignored (false); otherwise true when
  // it was appended now.
  bool AddTableData(TVDBTableData* tableData);
  // Forgets a table whose first lock in this transaction was refused (nothing of it to finish).
  void RemoveTableData(TVDBAdvancedTableData* tableData);
  void Commit(bool flushFileBuffers);
  void Rollback();

  bool GetIsFinished() const { return FIsFinished; }
  int32_t GetSessionID() const { return FSessionID; }
  const std::vector<TVDBAdvancedTableData*>& GetTableDataList() const { return FTableDataList; }

 private:
  // Rolls back the tables from position first of the list on, which then leave it; the transaction
  // is finished.
  void RollbackFrom(size_t first);
  // The first count tables of the list, whose commit has ended, leave it and are freed when
  // nothing uses them any more.
  void FreeCommitted(size_t count) noexcept;

  TVDBBaseSession* FSession;  // not owned
  int32_t FSessionID;
  TVDBDatabaseData* FDatabaseData;  // not owned
  bool FIsFinished = false;
  std::vector<TVDBAdvancedTableData*> FTableDataList;  // not owned
};

}  // namespace vdb
