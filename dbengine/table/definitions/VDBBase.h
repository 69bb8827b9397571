// The table layer's definitions: every named thing a table or database keeps in its metadata
// (fields, indexes, constraints, sequences, views), their collections and stream forms, and the
// record layout that the field definitions fix.
#pragma once

#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "dbengine/table/definitions/VDBSequenceDef.h"
#include "dbengine/table/definitions/VDBViewDefs.h"
