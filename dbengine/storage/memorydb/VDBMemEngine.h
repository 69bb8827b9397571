// The in-memory database: the "MEMORY" database object, its table objects, their record manager and
// the 41 43 53 35 table stream.
#pragma once

#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"
#include "dbengine/storage/memorydb/VDBMemoryRecordManager.h"
#include "dbengine/storage/memorydb/VDBMemoryTableData.h"
#include "dbengine/storage/memorydb/VDBMemoryTableStream.h"
