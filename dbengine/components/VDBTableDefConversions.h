// Conversions between the three forms of a table's structure: the dataset library's definitions
// (TFieldDefs), the table layer's metadata definitions (TVDBFieldDefs, TVDBIndexDefs,
// TVDBConstraintDefs) and the components' extended definitions (TVDBAdvFieldDefs).
//
// Each routine clears its target first and owns nothing it is given. A dataset type without an
// engine type raises 30289; a constraint naming a column that is not there raises 30032 (NOT NULL)
// or 30031 (CHECK), a constraint of a kind the extended definitions cannot hold 30039.
#pragma once

#include "dbengine/components/VDBAdvFieldDefs.h"
#include "dbengine/dataset/FieldDefs.h"
#include "dbengine/dataset/IndexDefs.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"

namespace vdb {

// One table field per dataset field: name, engine type and size (a GUID is a 38-character CHAR).
void FieldDefsToTableFieldDefs(const TFieldDefs& fieldDefs, TVDBFieldDefs& vdbFieldDefs);
// One dataset field per extended definition: name, dataset type, size, required.
void AdvFieldDefsToFieldDefs(const TVDBAdvFieldDefs& advFieldDefs, TFieldDefs& fieldDefs);
// One extended definition per dataset field: name, engine type, size, required (GUID as above).
void FieldDefsToAdvFieldDefs(const TFieldDefs& fieldDefs, TVDBAdvFieldDefs& advFieldDefs);
// Whether a dataset field has that name (upper-cased comparison).
bool FieldDefsHasField(const TFieldDefs& fieldDefs, const String& name);
// The table definitions of the extended ones: a text column of size 0 or less gets 20 characters;
// unless skipConstraints, a NOT NULL constraint per required column, a CHECK per column with a
// bound, and the key constraints of indexDefs (when given; AddConstraintFromIndexDef of the table
// layer, VDBConstraintManager.h).
void AdvFieldDefsToTableDefs(const TVDBAdvFieldDefs& advFieldDefs, TVDBFieldDefs& vdbFieldDefs,
                             const TVDBIndexDefs* indexDefs, TVDBConstraintDefs& constraintDefs, bool skipConstraints);
// The extended definitions of the table ones, with NOT NULL and CHECK constraints applied.
void TableDefsToAdvFieldDefs(const TVDBFieldDefs& vdbFieldDefs, const TVDBConstraintDefs& constraintDefs,
                             TVDBAdvFieldDefs& advFieldDefs);
// The dataset definitions of the table ones; NOT NULL constraints make their columns required.
void TableDefsToFieldDefs(const TVDBFieldDefs& vdbFieldDefs, const TVDBConstraintDefs& constraintDefs,
                          TFieldDefs& fieldDefs);

// Fills indexDef: the name (20048 when empty), unique and primary from options, one column per name
// of fields (20049 when empty; 20050 for a name that neither fieldDefs nor advFieldDefs holds),
// descending / case-insensitive when listed in descFields / caseInsFields (names compared without
// case), or every column when the option is set and its list is empty. Either definition list may
// be nullptr.
void BuildIndexDef(TVDBIndexDef& indexDef, const String& name, const String& fields, TIndexOptions options,
                   const String& descFields, const String& caseInsFields, const TFieldDefs* fieldDefs,
                   const TVDBAdvFieldDefs* advFieldDefs);
void IndexDefToVDBIndexDef(const TIndexDef& indexDef, TVDBIndexDef& vdbIndexDef, const TFieldDefs* fieldDefs,
                           const TVDBAdvFieldDefs* advFieldDefs);
// Clears vdbIndexDefs, then one index per dataset index, in order.
void IndexDefsToVDBIndexDefs(const TIndexDefs& indexDefs, TVDBIndexDefs& vdbIndexDefs, const TFieldDefs* fieldDefs,
                             const TVDBAdvFieldDefs* advFieldDefs);
// Clears indexDefs, then per index its columns, descending and case-insensitive columns (joined with
// ";") and ixUnique / ixPrimary.
void VDBIndexDefsToIndexDefs(const TVDBIndexDefs& vdbIndexDefs, TIndexDefs& indexDefs);

}  // namespace vdb
