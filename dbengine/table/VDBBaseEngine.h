// The table layer's engine objects: the managers of records, fields, indexes, sequences and
// constraints, the index object interface, the table and database objects, the record bitmap, the
// record-buffer pool and the in-memory BLOB values of record buffers.
#pragma once

#include "dbengine/table/VDBAdvancedTableData.h"
#include "dbengine/table/VDBBLOBBuffers.h"
#include "dbengine/table/VDBConstraintManager.h"
#include "dbengine/table/VDBDatabaseData.h"
#include "dbengine/table/VDBFieldManager.h"
#include "dbengine/table/VDBIndex.h"
#include "dbengine/table/VDBIndexManager.h"
#include "dbengine/table/VDBRecordBitmap.h"
#include "dbengine/table/VDBRecordBufferCache.h"
#include "dbengine/table/VDBRecordManager.h"
#include "dbengine/table/VDBSequenceManager.h"
#include "dbengine/table/VDBTableData.h"
