// CopyRecords: the record-copy engine of the table maintenance operations (restructure, repair,
// import, export) and of the SQL layer's INSERT ... SELECT. It appends every record of Source to
// Dest, field by field, and writes what went wrong into Log instead of raising.
//
// Fields pair by name (MapByName: both a field definition and a field of that name in Dest), else by
// position, where a non-empty line of Mappings at a source position names the destination field. A
// value that cannot be stored leaves its field null and one line in Log; a record Dest refuses is
// cancelled in Dest (so the next Insert starts clean) and gives one line; a failing First or Next
// ends the copy with the reason. With an operation that keeps autoincrement values (import,
// restructure, repair) into a TVDBDataSet, the copied values are stored as they are and each
// autoincrement field's last value is set to the largest copied one (the smallest when the field
// counts down), so new records continue after them.
//
// Progress (0 to 100) goes to the OnProgress of the source table when progressOnSource, else of
// the destination table (none when that dataset is no TVDBTable); an abort ends the copy with
// "Operation aborted" in Log. The source is back on the record it was on. Owns nothing; one thread.
#pragma once

#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/dataset/DataSet.h"
#include "platform/Types.h"

namespace vdb {

void CopyRecords(TDataSet& source, TDataSet& dest, bool progressOnSource, TVDBTableOperation operation,
                 bool mapByName, const TVDBWideStringList* mappings, String& log);

}  // namespace vdb
