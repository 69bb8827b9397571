/*
 * Base version of the lock release: it only raises the abstract error, so a table that holds locks
 * must override it.
 */
#include "dbengine/table/VDBAdvancedTableData.h"

#include "dbengine/table/VDBBaseSession.h"

namespace vdb {

void TVDBAdvancedTableData::RemoveAllLocks(int32_t /*sessionID*/) { RaiseAbstractError(); }

}  // namespace vdb
