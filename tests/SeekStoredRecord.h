// Test helper of the cross-folder tests: places a local cursor on the stored record whose Integer
// field holds a value, by scanning the table's stored records (not through its indexes), so that a
// test can change or delete that record with the cursor's operations.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBReferencedTable.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

// The cursor's current buffer holds the record whose field fieldNo equals id, edit a copy of it set
// as the cursor's edit buffer; buffer is scratch space. False when no stored record matches.
inline bool SeekStoredRecord(TVDBLocalCursor& c, int32_t sessionID, int32_t fieldNo, int64_t id,
                             std::vector<uint8_t>& buffer, std::vector<uint8_t>& edit) {
  TVDBTableData& table = *c.GetTableData();
  c.NewRecord();
  buffer.assign(static_cast<size_t>(c.GetRecordBufferSize()), 0);
  bool found = false;
  const int32_t offset = table.GetFieldManager()->GetFieldDefs().GetDef(fieldNo)->GetMemoryOffset();
  ScanStoredRecords(table, sessionID, buffer.data(), [&](const TVDBRecordID& recordID) {
    int32_t value = 0;
    std::memcpy(&value, buffer.data() + offset, 4);
    if (value != id) return true;
    std::memcpy(c.Record(), buffer.data(), buffer.size());
    c.CurrentRecordID = recordID;
    found = true;
    return false;
  });
  c.FirstPosition = c.LastPosition = false;
  edit.assign(c.Record(), c.Record() + c.GetRecordBufferSize());
  c.SetEditRecordBuffer(edit.data());
  return found;
}

}  // namespace vdb
