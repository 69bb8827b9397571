// The table layer's engine objects: the managers of records, fields, indexes, sequences and
// constraints, the index object interface, the table and database objects, the record bitmap, the
// record-buffer pool and the in-memory BLOB values of record buffers.
#pragma once

#include "dbengine/table/finding/VDBRecordBitmap.h"
#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndex.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBRecordBufferCache.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBSequenceManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
