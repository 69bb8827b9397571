// The temporary database: the "TEMP" database object, its insert-only tables and their record manager.
#pragma once

#include "dbengine/storage/tempdb/VDBTemporaryDatabaseData.h"
#include "dbengine/storage/tempdb/VDBTemporaryRecordManager.h"
#include "dbengine/storage/tempdb/VDBTemporaryTableData.h"
