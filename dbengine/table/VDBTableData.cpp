#include "dbengine/table/VDBTableData.h"

#include "dbengine/core/VDBConst.h"
#include "dbengine/table/VDBDatabaseData.h"

namespace vdb {

TVDBTableData::TVDBTableData(TVDBDatabaseData* databaseData) : FDatabaseData(databaseData) {}

TVDBTableData::~TVDBTableData() {
  if (FDatabaseData == nullptr) return;
  try {
    if (FDoNotLockDatabaseData)
      FDatabaseData->InternalRemoveTableData(this);
    else
      FDatabaseData->RemoveTableData(this);
  } catch (...) {
    // A destructor never raises; the database object drops the entry itself when it frees it.
  }
}

void TVDBTableData::SetTableName(const String& name) {
  FTableName = name;
  FTableNameCRC = HashNameWide(name, true);
}

}  // namespace vdb
