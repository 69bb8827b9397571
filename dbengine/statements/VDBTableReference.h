// TVDBTableReference: one item of a FROM list: a table, a FROM sub-query (its text, run by a query
// dataset) or a join of two references. Joins grow to the left: MakeJoin turns the reference into a
// joined one whose left child takes over its former content.
//
// Ownership: a reference owns its children, its USING list, its ON condition and its parameter copy.
// Errors: Assign raises 12189 for no source and 12190 for a source of another class.
#pragma once

#include <memory>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/sql/expr/VDBConditionSplitting.h"
#include "platform/Types.h"

namespace vdb {

class TParams;
class TVDBBaseSession;
class TVDBStoredFunction;
class TVDBExpression;

enum TVDBTableType : uint8_t { attTable, attJoinedTable, attSubQuery };

class TVDBTableReference {
 public:
  TVDBTableReference();
  ~TVDBTableReference();
  TVDBTableReference(const TVDBTableReference&) = delete;
  TVDBTableReference& operator=(const TVDBTableReference&) = delete;

  const char* ClassName() const { return "TVDBTableReference"; }

  // The reference becomes the join of its former self (now LeftTable) and rightNode; it takes over
  // rightNode, fields and onCondition.
  void MakeJoin(std::unique_ptr<TVDBTableReference> rightNode, TVDBJoinType joinType, bool isNatural,
                std::unique_ptr<TVDBWideStringList> fields, std::unique_ptr<TVDBExpression> onCondition);
  // A deep copy of source.
  void Assign(const TVDBTableReference* source);
  // Binds the ON conditions of the whole reference to the stored function, session and parameters, and
  // takes the session's names and in-memory flag where the reference has none.
  void UpdateExpressionParams(TVDBStoredFunction* storedFunction, TVDBBaseSession* session, TVDBSQLParams* params);

  TVDBTableType TableType = attTable;
  AnsiString SessionName;
  AnsiString DatabaseName;
  String TableName;
  String SubQuerySQL;
  std::unique_ptr<TParams> Params;
  String Pseudonym;
  bool InMemory = false;
  bool NaturalJoin = false;
  TVDBJoinType JoinType = ajtInner;
  std::unique_ptr<TVDBTableReference> LeftTable;
  std::unique_ptr<TVDBTableReference> RightTable;
  std::unique_ptr<TVDBWideStringList> UsingFields;
  std::unique_ptr<TVDBExpression> SearchCondition;
  bool SystemTable = false;
};

}  // namespace vdb
