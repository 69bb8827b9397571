// TVDBFieldLink: one field that a relational operator offers. A link reads its value from its
// expression (IsExpression), else from a dataset at FieldNo, else from the child operator AO at
// FieldNo. A plain record, copied freely: who owns Expr is the operator's business (TVDBAO: the link
// while IsExpression is set, or the saved copy of the links of a tree that runs again).
#pragma once

#include <cstdint>

#include "dbengine/core/VDBTypes.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;

class TVDBAO;
class TVDBDataSet;
class TVDBExpression;

struct TVDBFieldLink {
  String FieldName;    // the look-up name: the field's, an expression's alias or a generated "Expr..."
  String DisplayName;  // the result column's name; empty means FieldName
  String OriginalFieldName;
  String TableName, TableAlias;  // empty for expressions
  TVDBAdvancedFieldType FieldType = aftUnknown;
  int32_t FieldPrecision = 0;
  int32_t FieldSize = 0;
  uint8_t BLOBCompressionAlgorithm = 0;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 0;
  TVDBAO* AO = nullptr;            // not owned
  TVDBDataSet* Dataset = nullptr;  // not owned
  bool IsHidden = false;
  int32_t FieldNo = -1;
  bool IsExpression = false;
  bool IsAggregate = false;
  TVDBExpression* Expr = nullptr;

  // DisplayName, or FieldName when that is empty.
  const String& ResultName() const;
};

}  // namespace vdb
