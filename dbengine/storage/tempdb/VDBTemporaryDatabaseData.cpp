/*
 * Creates uniquely named tables for the temporary database and connects sessions to it.
 * CreateTableData names a new table, gives the cursor the same name and appends the table to
 * FTableDataList, which later name checks search. Sessions connected here end up with ID 0.
 */
#include "dbengine/storage/tempdb/VDBTemporaryDatabaseData.h"

#include "dbengine/core/VDBConst.h"
#include "dbengine/storage/tempdb/VDBTemporaryRecordManager.h"
#include "dbengine/storage/tempdb/VDBTemporaryTableData.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Text.h"

namespace vdb {

TVDBTemporaryDatabaseData::TVDBTemporaryDatabaseData() {
  SetDatabaseName("TEMP");
  SetDatabaseNameUnicode(u"TEMP");
  FTemporary = true;
  FInMemory = false;
}

TVDBTemporaryDatabaseData::~TVDBTemporaryDatabaseData() { FreeAllTableData(); }

// Call with FThreadSync held, as the list is walked here. Only CRCs are compared, so a different
// name with an equal CRC also counts as taken and costs another try.
String TVDBTemporaryDatabaseData::InternalNewTableName() const {
  for (;;) {
    const String name = platform::Win1252ToUtf16(GenerateUniqueName("TEMPORARY_TABLE_"));
    const uint32_t crc = HashNameWide(name, true);
    bool taken = false;
    for (TVDBTableData* tableData : FTableDataList)
      if (tableData != nullptr && tableData->GetTableNameCRC() == crc) taken = true;
    if (!taken) return name;
  }
}

TVDBTableData* TVDBTemporaryDatabaseData::CreateTableData(TVDBCursor* cursor) {
  auto table = std::make_unique<TVDBTemporaryTableData>(this, TVDBTemporaryRecordManager::kDefaultRecordsPerPage,
                                                        TVDBTemporaryRecordManager::kDefaultAllocRecordsBy);
  // Held from choosing the name until the table is listed, so two callers cannot both find one
  // name free.
  TVDBLockGuard guard(FThreadSync, true);
  const String name = InternalNewTableName();
  table->SetTableName(name);
  cursor->SetTableName(name);
  TVDBTemporaryTableData* result = table.release();
  FTableDataList.push_back(result);
  return result;
}

void TVDBTemporaryDatabaseData::ConnectSession(TVDBBaseSession* session) {
  TVDBDatabaseData::ConnectSession(session);
  session->SetSessionID(0);
}

}  // namespace vdb
