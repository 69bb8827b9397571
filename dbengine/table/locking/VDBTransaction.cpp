#include "dbengine/table/locking/VDBTransaction.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBDatabaseData.h"

namespace vdb {

TVDBTransaction::TVDBTransaction(TVDBBaseSession* session, TVDBDatabaseData* databaseData)
    : FSession(session), FSessionID(session ? session->GetSessionID() : -1), FDatabaseData(databaseData) {}

TVDBTransaction::~TVDBTransaction() {
  if (FIsFinished) return;
  try {
    Rollback();
  } catch (...) {
    // A destructor never raises.
  }
}

namespace {
// Lets go of the transaction's hold on a table object, which may free it.
void LetGo(TVDBAdvancedTableData* table) noexcept {
  try {
    if (TVDBDatabaseData* database = table->GetDatabaseData())
      database->ReleaseTableData(table);
    else
      table->RemoveHold();
  } catch (...) {
    // The object stays until its database object ends.
  }
}
}  // namespace

bool TVDBTransaction::AddTableData(TVDBTableData* tableData) {
  if (tableData == nullptr) throw EVDBException(11908, u"Nil pointer occured");
  auto* table = dynamic_cast<TVDBAdvancedTableData*>(tableData);
  if (table == nullptr) return false;
  if (std::find(FTableDataList.begin(), FTableDataList.end(), table) != FTableDataList.end()) return false;
  FTableDataList.push_back(table);
  table->AddHold();
  return true;
}

void TVDBTransaction::RemoveTableData(TVDBAdvancedTableData* tableData) {
  const auto it = std::find(FTableDataList.begin(), FTableDataList.end(), tableData);
  if (it == FTableDataList.end()) return;
  FTableDataList.erase(it);
  LetGo(tableData);
}

void TVDBTransaction::Rollback() { RollbackFrom(0); }

void TVDBTransaction::RollbackFrom(size_t first) {
  // Every table is rolled back even when one of them raises; the first error passes on.
  std::exception_ptr error;
  for (size_t i = first; i < FTableDataList.size(); ++i) {
    try {
      FTableDataList[i]->Rollback(FSessionID);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  // The list keeps none of the tables rolled back, so that a later Rollback (a session's after a
  // failed commit) does not reach them again; letting go of them may free them.
  while (FTableDataList.size() > first) {
    TVDBAdvancedTableData* table = FTableDataList.back();
    FTableDataList.pop_back();
    LetGo(table);
  }
  FIsFinished = true;
  if (error) std::rethrow_exception(error);
}

void TVDBTransaction::FreeCommitted(size_t count) noexcept {
  // Each table leaves the list before it may be freed.
  for (size_t i = 0; i < count && !FTableDataList.empty(); ++i) {
    TVDBAdvancedTableData* table = FTableDataList.front();
    FTableDataList.erase(FTableDataList.begin());
    LetGo(table);
  }
}

void TVDBTransaction::Commit(bool flushFileBuffers) {
  std::vector<TVDBAdvancedTableData*> pending;
  // The tables this transaction writes. (A table another session's transaction writes was only
  // touched by a refused request here; waiting for its commit lock would fail the whole commit.)
  for (TVDBAdvancedTableData* table : FTableDataList)
    if (table->GetTransactionSessionID() == FSessionID) pending.push_back(table);
  if (!pending.empty()) {
    const uint32_t maxWait = pending.front()->GetMaxWaitLockTime();
    const uint32_t start = GetCurrentTickCount();
    for (;;) {
      pending.erase(std::remove_if(pending.begin(), pending.end(),
                                   [this](TVDBAdvancedTableData* t) { return t->TryToLockRWForCommit(FSessionID); }),
                    pending.end());
      if (pending.empty() || GetTickCountDiff(GetCurrentTickCount(), start) > maxWait) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!pending.empty()) {
      Rollback();
      throw EVDBException(10826,
                          u"Commit operation failed - rollback called. Some of modified tables are locked by other "
                          u"sessions");
    }
  }
  // The tables' writes form one commit in the file: a failure plays all of them back.
  TVDBCommitJournalScope journal(FDatabaseData != nullptr ? FDatabaseData->GetPageManager() : nullptr,
                                 flushFileBuffers);
  // The tables committed so far have finished their part (locks and counts released); only the
  // table that raised and those after it are rolled back.
  size_t committed = 0;
  try {
    for (; committed < FTableDataList.size(); ++committed) {
      TVDBAdvancedTableData* table = FTableDataList[committed];
      journal.AddCache(table->GetCache());
      table->Commit(FSessionID);
    }
    journal.Commit();
  } catch (...) {
    // Every table is still alive here: those that finished their part are freed only below.
    if (journal.AbortAfterFailure())
      for (TVDBAdvancedTableData* table : FTableDataList) table->ReloadAfterPlayback();
    try {
      RollbackFrom(committed);
    } catch (...) {
      // The commit's own error is the one reported.
    }
    FreeCommitted(committed);
    throw;
  }
  FreeCommitted(FTableDataList.size());
  if (flushFileBuffers && FDatabaseData != nullptr && !journal.Journaled()) {
    try {
      FDatabaseData->FlushFileBuffers();
    } catch (...) {
      // Without a journal a failed flush does not undo a commit that has been applied.
    }
  }
  FIsFinished = true;
}

}  // namespace vdb
