// Steps the storage engine's table objects share when they build or load a table's managers.
#pragma once

#include <cstdint>

namespace vdb {

class TVDBTableData;
class TVDBFieldDefs;
class TVDBIndexDefs;
class TVDBConstraintDefs;
class TVDBCursor;

// Sequence, field (with autoinc sequences), index and constraint managers from the definitions
// (nullptr for none), then the table's record manager.
void BuildTableManagers(TVDBTableData& table, TVDBFieldDefs& fieldDefs, TVDBIndexDefs* indexDefs,
                        TVDBConstraintDefs* constraintDefs);
// After a field manager has read its definitions: fields is not empty (noFieldsCode "Error creating
// table - no fields were specified"), the offsets are recomputed, and a BLOB field of block size 0
// or less raises blockSizeCode "BLOB block size should be > 0 for field %s". Answers whether the
// table has BLOB fields.
bool CheckLoadedFields(TVDBFieldDefs& fields, int32_t noFieldsCode, int32_t blockSizeCode);
// After the sequences and fields of a table were read from one stream: every autoinc field names a
// sequence the table holds, else 30013 "Sequence #%d not found" (the table could not be saved again).
void CheckAutoincSequences(TVDBTableData& table);

// Builds every index of the table anew on fresh pages and enters each stored record (in physical
// order) into them, then applies the table cache's changes; for a table read from a stream, whose
// index pages are not part of it. The cursor's current record buffer and record id are borrowed and
// given back.
void RebuildIndexesFromRecords(TVDBTableData& table, TVDBCursor* cursor, int32_t sessionID);

}  // namespace vdb
