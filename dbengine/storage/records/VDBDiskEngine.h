// The disk storage engine's table-level classes: the table page maps, the data items of string and
// BLOB values and the disk record manager.
#pragma once

#include "dbengine/storage/records/VDBDataItems.h"
#include "dbengine/storage/records/VDBDiskRecordManager.h"
#include "dbengine/storage/records/VDBTablePageMapsManager.h"
