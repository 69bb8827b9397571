/*
 * Holds the steps for giving a storage table its managers and for checking field definitions that
 * were read from storage. Table classes call these from their create and load paths.
 */
#include "dbengine/storage/VDBStorageTableBuild.h"

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/table/VDBConstraintDefs.h"
#include "dbengine/table/VDBFieldDefs.h"
#include "dbengine/table/VDBIndexDefs.h"
#include "dbengine/table/VDBTableData.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNoFields = 64169;
constexpr int32_t kMsgBLOBBlockSize = 64196;
}  // namespace

void BuildTableManagers(TVDBTableData& table, TVDBFieldDefs& fieldDefs, TVDBIndexDefs* indexDefs,
                        TVDBConstraintDefs* constraintDefs) {
  // The order follows the dependencies: autoinc sequences need both the sequence manager and the
  // fields, and the record manager comes last because its record size follows from the fields.
  table.CreateSequenceManager();
  table.CreateFieldManager(fieldDefs);
  table.CreateAutoincSequences();
  // Absent definitions become empty lists, so a table has an index and a constraint manager even
  // when it has no indexes or constraints.
  TVDBIndexDefs noIndexes;
  table.CreateIndexManager(indexDefs != nullptr ? *indexDefs : noIndexes);
  TVDBConstraintDefs noConstraints;
  table.CreateConstraintManager(constraintDefs != nullptr ? *constraintDefs : noConstraints);
  table.CreateRecordManager();
}

bool CheckLoadedFields(TVDBFieldDefs& fields, int32_t noFieldsCode, int32_t blockSizeCode) {
  // The caller supplies its own error codes; the memory table passes 11989 and 10421.
  if (fields.GetCount() < 1) RaiseVDBError(noFieldsCode, kMsgNoFields);
  fields.RecalcFieldOffsets();
  bool blobFields = false;
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    const TVDBFieldDef* field = fields.GetDef(i);
    if (!IsBLOBBaseFieldType(field->GetBaseFieldType())) continue;
    blobFields = true;
    if (field->GetBLOBBlockSize() <= 0) RaiseVDBError(blockSizeCode, kMsgBLOBBlockSize, {field->GetName()});
  }
  return blobFields;
}

}  // namespace vdb
