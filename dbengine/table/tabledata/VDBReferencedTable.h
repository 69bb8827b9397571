// TVDBReferencedTable: a cursor of one session on another table of the same database, opened for the
// length of one call (foreign-key checks and actions, definition changes that reach the other side of
// a foreign key). The cursor comes from the session's cursor factory (TVDBBaseSession::CreateCursor);
// the table object is the one the database object keeps under the cursor's table name.
//
// The object owns the cursor and two record buffers (current and edit, both of the cursor's record
// buffer size); it closes the cursor when destroyed, also after an error. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/VDBRecords.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;

class TVDBCursor;
class TVDBTableData;
class TVDBDatabaseData;
class TVDBBaseSession;

class TVDBReferencedTable {
 public:
  // Opens tableName read-only for the session (OpenTableByFieldDefs without definitions, then
  // InternalInitFieldDefs), places the cursor before its first record and gives it a current record
  // buffer. A table the database object does not keep raises 11875 "Nil pointer occured".
  TVDBReferencedTable(TVDBDatabaseData* databaseData, TVDBBaseSession* session, bool inMemory, bool designMode,
                      const String& tableName, bool skipTableExistsCheck, bool exclusive);
  // Frees the buffers and closes the cursor.
  ~TVDBReferencedTable();
  TVDBReferencedTable(const TVDBReferencedTable&) = delete;
  TVDBReferencedTable& operator=(const TVDBReferencedTable&) = delete;

  TVDBCursor* Cursor() const { return FCursor.get(); }
  TVDBTableData* Table() const { return FTable; }
  uint8_t* Current() { return FCurrent.data(); }
  uint8_t* Edit() { return FEdit.data(); }
  // Reads the stored record of the id into the current buffer and places the cursor on it; false
  // when the record no longer exists for the session.
  bool ReadRecord(const TVDBRecordID& recordID);

 private:
  std::unique_ptr<TVDBCursor> FCursor;
  TVDBTableData* FTable = nullptr;  // not owned
  std::vector<uint8_t> FCurrent;
  std::vector<uint8_t> FEdit;
  bool FOpened = false;
};

// Reads the stored record of the id, as the session sees it, into buffer; false when there is none.
bool ReadStoredRecordByID(TVDBTableData& table, int32_t sessionID, const TVDBRecordID& recordID, uint8_t* buffer);

// Visits the stored records of the table, as the session sees them, in physical order: each is read
// into buffer and visit gets its id; visit answers false to stop.
void ScanStoredRecords(TVDBTableData& table, int32_t sessionID, uint8_t* buffer,
                       const std::function<bool(const TVDBRecordID&)>& visit);

}  // namespace vdb
