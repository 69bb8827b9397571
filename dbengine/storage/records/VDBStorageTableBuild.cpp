/*
 * Builds a table's managers in a fixed order, checks definitions once they have been read, and
 * refills the indexes from the stored records. The functions keep no state of their own: all of it
 * lives in the table passed in and the managers reached through it. The checks need the field and
 * sequence managers to be filled already. The index rebuild belongs after them, because it sizes
 * its record buffer from the loaded definitions and reads through the record manager.
 */
#include "dbengine/storage/records/VDBStorageTableBuild.h"

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBSequenceManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"

#include <vector>

namespace vdb {

namespace {
constexpr int32_t kMsgNoFields = 64169;
constexpr int32_t kMsgBLOBBlockSize = 64196;
}  // namespace

void BuildTableManagers(TVDBTableData& table, TVDBFieldDefs& fieldDefs, TVDBIndexDefs* indexDefs,
                        TVDBConstraintDefs* constraintDefs) {
  // CreateAutoincSequences takes no arguments and works from the table alone, so the sequence and
  // field managers must both exist before it runs.
  table.CreateSequenceManager();
  table.CreateFieldManager(fieldDefs);
  table.CreateAutoincSequences();
  TVDBIndexDefs noIndexes;
  table.CreateIndexManager(indexDefs != nullptr ? *indexDefs : noIndexes);
  TVDBConstraintDefs noConstraints;
  table.CreateConstraintManager(constraintDefs != nullptr ? *constraintDefs : noConstraints);
  table.CreateRecordManager();
}

bool CheckLoadedFields(TVDBFieldDefs& fields, int32_t noFieldsCode, int32_t blockSizeCode) {
  if (fields.GetCount() < 1) RaiseVDBError(noFieldsCode, kMsgNoFields);
  fields.RecalcFieldOffsets();
  bool blobFields = false;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TVDBFieldDef* field = fields.GetDef(i);
    // The block size matters for BLOB fields only; a 0 in any other field passes.
    if (!IsBLOBBaseFieldType(field->GetBaseFieldType())) continue;
    blobFields = true;
    if (field->GetBLOBBlockSize() <= 0) RaiseVDBError(blockSizeCode, kMsgBLOBBlockSize, {field->GetName()});
  }
  return blobFields;
}

void CheckAutoincSequences(TVDBTableData& table) {
  TVDBFieldDefs& fields = table.GetFieldManager()->GetFieldDefs();
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TVDBFieldDef* field = fields.GetDef(i);
    // The definition returned is not used; the call is made for the error it raises on an unknown
    // id.
    if (IsAutoIncAdvancedFieldType(field->GetAdvancedFieldType()))
      table.GetSequenceManager()->GetSequenceDef(field->GetSequenceDefObjectId());
  }
}

void RebuildIndexesFromRecords(TVDBTableData& table, TVDBCursor* cursor, int32_t sessionID) {
  TVDBBaseIndexManager* indexes = table.GetIndexManager();
  TVDBBaseRecordManager* records = table.GetRecordManager();
  if (indexes == nullptr || records == nullptr || indexes->GetIndexDefs().GetCount() == 0) return;
  indexes->CreateAllIndexes(sessionID);
  // Without records there is nothing to enter (and no record buffer, whose size comes from the
  // loaded definitions, to allocate).
  if (records->GetRecordCount() == 0) {
    table.ApplyChanges(table.GetTableState().TableState, dbstNone, 0);
    return;
  }
  // InsertRecord takes the record through a cursor, so a local one stands in when the caller has
  // none.
  TVDBCursor scratch;
  if (cursor == nullptr) cursor = &scratch;
  std::vector<uint8_t> record(static_cast<size_t>(records->GetRecordBufferSize()));
  void* const savedBuffer = cursor->GetCurrentRecordBuffer();
  const TVDBRecordID savedID = cursor->CurrentRecordID;
  // The fetch fills this buffer and the indexes read it through the cursor, so both must point at
  // the same memory.
  cursor->SetCurrentRecordBuffer(record.data());
  try {
    TVDBNavigationInfo nav;
    nav.SessionID = sessionID;
    nav.RecordBuffer = record.data();
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    for (records->GetRecordBuffer(nav); nav.GetRecordResult == grrOK; records->GetRecordBuffer(nav)) {
      // Only the first fetch starts at the edge. The later ones step on from nav.RecordID, which
      // the fetch before left in the request.
      nav.FirstPosition = false;
      cursor->CurrentRecordID = nav.RecordID;
      indexes->InsertRecord(cursor);
    }
  } catch (...) {
    // The local buffer is freed as the exception leaves, so without this the cursor would keep a
    // pointer to freed memory.
    cursor->SetCurrentRecordBuffer(savedBuffer);
    cursor->CurrentRecordID = savedID;
    throw;
  }
  cursor->SetCurrentRecordBuffer(savedBuffer);
  cursor->CurrentRecordID = savedID;
  table.ApplyChanges(table.GetTableState().TableState, dbstNone, 0);
}

}  // namespace vdb
