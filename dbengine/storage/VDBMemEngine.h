// The in-memory database: the "MEMORY" database object, its table objects, their record manager and
// the 41 43 53 35 table stream.
#pragma once

#include "dbengine/storage/VDBMemoryDatabaseData.h"
#include "dbengine/storage/VDBMemoryRecordManager.h"
#include "dbengine/storage/VDBMemoryTableData.h"
#include "dbengine/storage/VDBMemoryTableStream.h"
