/*
 * Opens a second table through a cursor of its own and reads its records straight from the record
 * manager. The constructor opens the cursor, finds the table object and attaches a current buffer;
 * ReadRecord then moves the cursor to a given id. The two free functions need just a table object
 * and a buffer, and ReadRecord is built on the first of them.
 */
#include "dbengine/table/tabledata/VDBReferencedTable.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNilPointer = 64160;
}  // namespace

TVDBReferencedTable::TVDBReferencedTable(TVDBDatabaseData* databaseData, TVDBBaseSession* session, bool inMemory,
                                         bool designMode, const String& tableName, bool skipTableExistsCheck,
                                         bool exclusive) {
  if (databaseData == nullptr || session == nullptr) RaiseVDBError(11875, kMsgNilPointer);
  FCursor.reset(session->CreateCursor(tableName, false));
  if (!FCursor) RaiseVDBError(11875, kMsgNilPointer);
  FCursor->SetSession(session);
  FCursor->SetInMemory(inMemory);
  FCursor->SetIsDesignMode(designMode);
  FCursor->SetTableName(tableName);
  FCursor->SetReadOnly(true);
  FCursor->SetExclusive(exclusive);
  FCursor->SetSkipTableExistsCheck(skipTableExistsCheck);
  FCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  FOpened = true;
  try {
    FCursor->InternalInitFieldDefs();
    FTable = databaseData->FindTableData(FCursor.get());
    if (FTable == nullptr) RaiseVDBError(11875, kMsgNilPointer);
    FCursor->InternalFirst();
    // Takes the larger of both sizes, as the record manager writes into this buffer too: 100 for
    // the cursor and 120 for the manager gives 120 bytes. The minimum of 1 keeps data() a real
    // address.
    int32_t size = FCursor->GetRecordBufferSize();
    if (FTable->GetRecordManager() != nullptr) size = std::max(size, FTable->GetRecordManager()->GetRecordBufferSize());
    FCurrent.assign(static_cast<size_t>(std::max(size, 1)), 0);
    FEdit.assign(FCurrent.size(), 0);
    FCursor->SetCurrentRecordBuffer(FCurrent.data());
  } catch (...) {
    // A constructor that raises does not run the destructor, so the table is closed here. The
    // buffer is detached first because the vectors are destroyed before the cursor.
    FCursor->SetCurrentRecordBuffer(nullptr);
    try {
      FCursor->CloseTable();
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
}

TVDBReferencedTable::~TVDBReferencedTable() {
  if (!FCursor) return;
  // The buffers belong to this object, not to the cursor, so both are detached before the cursor
  // is closed.
  FCursor->SetCurrentRecordBuffer(nullptr);
  FCursor->SetEditRecordBuffer(nullptr);
  if (!FOpened) return;
  try {
    FCursor->CloseTable();
  } catch (...) {
    // A destructor never raises.
  }
}

bool ReadStoredRecordByID(TVDBTableData& table, int32_t sessionID, const TVDBRecordID& recordID, uint8_t* buffer) {
  TVDBBaseRecordManager* records = table.GetRecordManager();
  if (records == nullptr) return false;
  TVDBNavigationInfo nav;
  nav.SessionID = sessionID;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = recordID;
  nav.RecordBuffer = buffer;
  records->GetRecordBuffer(nav);
  return nav.GetRecordResult == grrOK;
}

bool TVDBReferencedTable::ReadRecord(const TVDBRecordID& recordID) {
  // On failure the cursor keeps its position fields, though the read was aimed at FCurrent, the
  // buffer it may be using.
  if (!ReadStoredRecordByID(*FTable, FCursor->GetSession()->GetSessionID(), recordID, FCurrent.data())) return false;
  FCursor->SetCurrentRecordBuffer(FCurrent.data());
  FCursor->CurrentRecordID = recordID;
  FCursor->FirstPosition = false;
  FCursor->LastPosition = false;
  return true;
}

void ScanStoredRecords(TVDBTableData& table, int32_t sessionID, uint8_t* buffer,
                       const std::function<bool(const TVDBRecordID&)>& visit) {
  TVDBBaseRecordManager* records = table.GetRecordManager();
  if (records == nullptr) return;
  TVDBNavigationInfo nav;
  nav.SessionID = sessionID;
  nav.GetRecordMode = grmNext;
  nav.RecordBuffer = buffer;
  // With grmNext this starts the scan before the first record. Later steps go on from the RecordID
  // left in nav by the previous read, so the flags are cleared after each visit. Two records give
  // two visits, and the third read ends the loop.
  nav.FirstPosition = true;
  for (;;) {
    records->GetRecordBuffer(nav);
    if (nav.GetRecordResult != grrOK) return;
    if (!visit(nav.RecordID)) return;
    nav.FirstPosition = false;
    nav.LastPosition = false;
  }
}

}  // namespace vdb
