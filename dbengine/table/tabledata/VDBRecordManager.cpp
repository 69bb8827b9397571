/*
 * Gives the operations a storage engine must supply a body that raises, so a manager lacking one
 * can still be created and fails when that operation is called.
 */
#include "dbengine/table/tabledata/VDBRecordManager.h"

#include "dbengine/table/session/VDBBaseSession.h"

namespace vdb {

void TVDBBaseRecordManager::Empty(int32_t) { RaiseAbstractError(); }
bool TVDBBaseRecordManager::AddRecord(void*, TVDBRecordID&, int32_t) { RaiseAbstractError(); }
bool TVDBBaseRecordManager::IsRecordExists(TVDBRecordID&, int32_t) { RaiseAbstractError(); }
void TVDBBaseRecordManager::GetRecordBuffer(TVDBNavigationInfo&) { RaiseAbstractError(); }
int64_t TVDBBaseRecordManager::GetApproximateRecNo(const TVDBRecordID&, int32_t) { RaiseAbstractError(); }

}  // namespace vdb
