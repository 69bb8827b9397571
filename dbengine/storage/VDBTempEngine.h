// The temporary database: the "TEMP" database object, its insert-only tables and their record manager.
#pragma once

#include "dbengine/storage/VDBTemporaryDatabaseData.h"
#include "dbengine/storage/VDBTemporaryRecordManager.h"
#include "dbengine/storage/VDBTemporaryTableData.h"
