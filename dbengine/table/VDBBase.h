// The table layer's definitions: every named thing a table or database keeps in its metadata
// (fields, indexes, constraints, sequences, views), their collections and stream forms, and the
// record layout that the field definitions fix.
#pragma once

#include "dbengine/table/VDBConstraintDefs.h"
#include "dbengine/table/VDBFieldDefs.h"
#include "dbengine/table/VDBIndexDefs.h"
#include "dbengine/table/VDBMetaObjectDef.h"
#include "dbengine/table/VDBSequenceDef.h"
#include "dbengine/table/VDBViewDefs.h"
