// What the expression nodes use of the query layer above them, as narrow interfaces, so that the
// expression layer names none of its classes:
//
// - TVDBRowSource: what a field node reads of a relational-algebra operator (its fields by name, the
//   current row's values and the fields' types), with the session, parameters and case flag that an
//   expression bound to it takes over. The query layer's operator base (TVDBAO) implements it.
// - TVDBExprLayerHooks: the query layer's parser of sub-queries and its execution counter, and the
//   stored-function layer's parameter look-up. Installed once at start-up, before any expression is parsed; without them a
//   SELECT in an expression is not a sub-query and no name is a stored-function parameter.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/sql/expr/VDBExprNode.h"

namespace vdb {

class TVDBBaseSession;
class TVDBStoredFunction;

class TVDBRowSource {
 public:
  virtual ~TVDBRowSource() = default;
  // The result fields matching the name (and the table name when not empty): their number, and
  // their field numbers appended to fieldNumbers.
  virtual int32_t FieldExists(const String& fieldName, const String& tableName, bool unhide,
                              std::vector<int32_t>& fieldNumbers, bool unhideChildrenOnly) = 0;
  virtual void GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) = 0;
  virtual TVDBAdvancedFieldType GetFieldType(int32_t fieldNo) = 0;
  virtual int32_t GetFieldSize(int32_t fieldNo) = 0;
  virtual int32_t GetFieldPrecision(int32_t fieldNo) = 0;
  // A table operator whose source dataset has a field of that name.
  virtual bool SourceDatasetHasField(const String&) { return false; }

  bool FCaseInsensitive = false;
  TVDBBaseSession* LSession = nullptr;   // not owned
  TVDBSQLParams* LParams = nullptr;      // not owned
};

struct TVDBExprLayerHooks {
  // Parses a query expression at the expression's lexer position (on SELECT) and answers the
  // sub-query node; sourceNode is taken only when a node is answered.
  std::function<TVDBExprNodePtr(TVDBExpression& expression, TVDBDataOperator op, bool notFlag,
                                TVDBDataOperator compareOp, TVDBExprNodePtr& sourceNode)>
      ParseSubQuery;
  // The index of a parameter or variable of the running stored function, or -1.
  std::function<int32_t(TVDBStoredFunction* function, const String& name)> FindStoredFunctionParam;
  // Starts a new statement execution for the sub-queries (an uncorrelated one runs once per
  // execution); statements below the query layer that evaluate expressions call it before each run.
  std::function<void()> BeginStatementExecution;
};

TVDBExprLayerHooks& ExprLayerHooks();

}  // namespace vdb
