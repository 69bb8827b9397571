// TVDBExprNodeSubQuery: a sub-query inside an expression - a scalar (SELECT ...), x [NOT] IN (SELECT
// ...), [NOT] EXISTS (SELECT ...) and x <op> ANY|SOME|ALL (SELECT ...). The expression parser makes it
// through ExprLayerHooks().ParseSubQuery, which InstallSubQueryHook installs.
//
// The node owns its query expression (a TVDBSQLUnion marked as a sub-query) and, for IN, ANY and ALL,
// its left operand (its only child). It is prepared on the first operation that needs its type,
// binding or value: the query's operator tree is built and the node learns whether the query refers
// to columns of the enclosing query (correlated).
// - An uncorrelated sub-query runs once per statement execution and answers every question of that
//   execution from its materialised result; a later execution (a reopened statement with new
//   parameter values) runs it again. Its parameter nodes belong to the enclosing statement's
//   parameter list too (ExtractAllParameterNodes), so new values reach it.
// - A correlated one runs again for every evaluation, with the outer row's values; it must be bound
//   to an outer operator (AssignAO) first, and the condition splitting places it only on an operator
//   that supplies every outer column it reads (CanBeAssigned). An outer column may belong to any
//   enclosing query: the queries between pass it on, and the one that supplies it binds it.
// Every result is read from the query's first result column, whether the result was copied into a
// result table or is a live, filtered source table.
//
// Values: scalar - the first row's first column, NULL over no row; EXISTS - true or false; IN, ANY and
// ALL - three-valued, as the SQL standard has them: a comparison with NULL and no deciding row makes
// the value NULL, which as a condition is false (also under NOT). IN is answered by a key search in
// the result ordered by its first column (over an empty result IN is false and NOT IN true, a NULL
// left operand included).
//
// Errors (EVDBException): 10850 IN/ANY/ALL without a left operand, 12422 and 12423 no operator tree,
// 12426 a correlated sub-query evaluated without an outer operator; errors of the query pass on.
// One thread at a time, like every node.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/sql/expr/VDBExprNode.h"

namespace vdb {

class TVDBAO;
class TVDBSQLUnion;

class TVDBExprNodeSubQuery : public TVDBExprNode {
 public:
  // op is doSubQuery, doSubQueryIN, doSubQueryEXISTS, doSubQueryANY or doSubQueryALL; sourceNode becomes
  // the only child (10850 when IN, ANY or ALL have none). comparisonOperator is ANY's and ALL's.
  TVDBExprNodeSubQuery(TVDBExpression* parentExpr, TVDBDataOperator op, std::unique_ptr<TVDBSQLUnion> query,
                       bool notFlag, TVDBExprNodePtr sourceNode, TVDBDataOperator comparisonOperator,
                       bool caseInsensitive, bool partialKey);
  ~TVDBExprNodeSubQuery() override;

  const char* ClassName() const override { return "TVDBExprNodeSubQuery"; }

  TVDBVariant* GetDataValue() override;
  bool GetBooleanValue() override;
  void AssignAO(TVDBRowSource* ao) override;
  void AssignCursor(TVDBCursor* cursor) override;
  void AssignCursorBuffer(void* buffer) override;
  TVDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // The node-copy slot: an empty sub-query node that Assign then fills.
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  // Copies the kind, flags, a copy of the source's query (its own session and parameters) and of its
  // left operand; the copy starts unprepared.
  void Assign(const TVDBExprNode* source) override;
  void UpdateExpressionParams() override;
  // A correlated sub-query goes only to an operator that supplies every outer column it reads.
  bool CanBeAssigned(TVDBRowSource* ao) override;
  // The query's outer references that ao does not supply go to outerNodes, and the query leaves
  // them to the query further out that binds them.
  void PassOnOuterReferences(std::vector<TVDBExprNode*>& outerNodes, TVDBRowSource* ao);
  void ExtractAllParameterNodes(std::vector<TVDBExprNode*>& nodeList) override;
  bool IsCorrelatedSubQuery() override { return IsCorrelated(); }
  // Computes FResult (and Value unless asBoolean) from the query's current result.
  virtual void CalculateResult(bool asBoolean);

  // Prepares when needed.
  bool IsCorrelated();
  TVDBSQLUnion* GetQuery() const { return FQuery.get(); }
  TVDBExprNode* GetSourceNode() const { return Operand(FSourceNode); }
  bool GetNot() const { return FNot; }
  TVDBDataOperator GetComparisonOperator() const { return FComparisonOperator; }
  // Runs of the query so far (preparation and re-executions).
  int64_t GetExecutionCount() const { return FExecutionCount; }

 private:
  bool IsPrepared() const { return FDataType != aftUnknown; }
  void Prepare();
  void ResetPreparation();
  // The query's root operator; code when there is none.
  TVDBAO* RootAO(int32_t code) const;
  void ExecuteQuery();
  // For an uncorrelated query: runs it again when a statement execution began since its last run,
  // and recomputes what preparation computes. For a correlated one: runs it for the current outer
  // row (12423, 12426).
  void Refresh();
  void FinishWithoutSource();
  // Notes the parameter nodes of the query's freshly built tree (link expressions included, which a
  // run moves out of reach).
  void CollectQueryParameters(TVDBAO* ao);
  // Whether the result's first column holds value (a search in the result ordered by that column).
  bool KeySearch(TVDBAO* root, const TVDBVariant& value);
  // Whether the result's first column holds a NULL; looked up once per run.
  bool ResultHasNull(TVDBAO* root);

  bool FResult = false;
  std::unique_ptr<TVDBSQLUnion> FQuery;
  bool FNot = false;
  OperandSlot FSourceNode = kNoOperand;  // the child holding the left operand, or none
  TVDBAdvancedFieldType FDataType = aftUnknown;
  TVDBBaseFieldType FBaseType = bftUnknown;
  int32_t FDataSize = 0;
  bool FCorrelated = false;
  TVDBAO* LAO = nullptr;
  int32_t FResultFieldNo = -1;
  int32_t FResultDatasetFieldNo = -1;
  TVDBDataOperator FComparisonOperator = doEQ;
  uint64_t FExecutedInStatementRun = 0;  // the statement execution of the last run
  int64_t FExecutionCount = 0;
  int8_t FResultHasNull = -1;  // unknown until looked up
  std::vector<TVDBExprNode*> FQueryParamNodes;  // owned by the query's tree
};

// Statement executions, process-wide: the cursor statements call BeginStatementExecution at the start
// of each execution, so that an uncorrelated sub-query runs once per execution. The numbers only grow.
void BeginStatementExecution();
uint64_t CurrentStatementExecution();

// Installs ExprLayerHooks().ParseSubQuery: over the expression's lexer (standing on SELECT) it parses a
// query expression marked as a sub-query, with database parameters made from the expression (its
// session, database and session names, in-memory and case flags, the component's parameters,
// RequestLive true), its stored function and its parameter list, and answers the node.
// Also installs QueryOperatorHooks().PassOnDeeperOuterReferences over the sub-query nodes of an
// expression.
void InstallSubQueryHook();

}  // namespace vdb
