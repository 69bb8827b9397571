/*
 * Evaluates a sub-query inside an expression by running its operator tree and reducing the result
 * to a value or a truth value. Evaluation starts with Prepare, which builds the tree, learns the
 * result type and runs an uncorrelated query at once. Refresh then decides whether the query must
 * run again, and CalculateResult turns the rows into FResult and Value. A correlated query must
 * first be bound to an outer operator through AssignAO. A process-wide execution counter tells an
 * uncorrelated node when its stored result is out of date, and InstallSubQueryHook connects the
 * node to the expression parser.
 */
#include "dbengine/statements/VDBExprNodeSubQuery.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/query/VDBAO.h"
#include "dbengine/sql/expr/VDBExprNodeComparison.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExprServices.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/statements/VDBSQLUnion.h"
#include "dbengine/table/session/VDBBaseSession.h"

namespace vdb {

namespace {

// Starts at 1 while a new node's FExecutedInStatementRun is 0, so a node that has never run cannot
// match the current execution.
std::atomic<uint64_t> gStatementExecution{1};

[[noreturn]] void RaiseNilPointer(int32_t code) { throw EVDBException(code, u"Nil pointer occured"); }

bool NeedsSource(TVDBDataOperator op) { return op == doSubQueryIN || op == doSubQueryANY || op == doSubQueryALL; }

bool IsNullOutcome(TVDBCompareResult r) { return r == cmprLeftNull || r == cmprRightNull || r == cmprBothNull; }

}  // namespace

// Relaxed order is enough, because only the number itself matters and no other data is handed over
// through it.
void BeginStatementExecution() { gStatementExecution.fetch_add(1, std::memory_order_relaxed); }

uint64_t CurrentStatementExecution() { return gStatementExecution.load(std::memory_order_relaxed); }

// ---- Construction and copies --------------------------------------------------------------------

TVDBExprNodeSubQuery::TVDBExprNodeSubQuery(TVDBExpression* parentExpr, TVDBDataOperator op,
                                           std::unique_ptr<TVDBSQLUnion> query, bool notFlag,
                                           TVDBExprNodePtr sourceNode, TVDBDataOperator comparisonOperator,
                                           bool caseInsensitive, bool partialKey)
    : TVDBExprNode(parentExpr, op, caseInsensitive, partialKey),
      FQuery(std::move(query)),
      FNot(notFlag),
      FComparisonOperator(comparisonOperator) {
  if (NeedsSource(op) && !sourceNode) throw EVDBException(10850, u"Error parsing subquery - no argumnet passed");
  FSourceNode = AddOperand(std::move(sourceNode));
}

// Defined here because the header only forward-declares TVDBSQLUnion, and unique_ptr needs the
// complete type to delete it.
TVDBExprNodeSubQuery::~TVDBExprNodeSubQuery() = default;

// Passes doSubQuery whatever this node's kind is: IN, ANY or ALL without a left operand would make
// the constructor throw 10850.
TVDBExprNode* TVDBExprNodeSubQuery::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeSubQuery(parentExpr, doSubQuery, nullptr, false, nullptr, doEQ, FCaseInsensitive,
                                  FPartialKey);
}

// Setting FDataType to aftUnknown is what makes IsPrepared false again. FQueryParamNodes holds
// pointers into the query's tree, so it must be emptied before that tree goes away, as Assign
// does.
void TVDBExprNodeSubQuery::ResetPreparation() {
  FResultDatasetFieldNo = -1;
  FResultFieldNo = -1;
  FCorrelated = false;
  FDataType = aftUnknown;
  LAO = nullptr;
  FQueryParamNodes.clear();
}

void TVDBExprNodeSubQuery::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);  // 12191, 12192; copies the left operand as the only child
  const auto* other = static_cast<const TVDBExprNodeSubQuery*>(source);
  ResetPreparation();
  FQuery.reset();
  if (other->FQuery) {
    std::unique_ptr<TVDBSQLCommand> copy =
        other->FQuery->MakeCopy(other->FQuery->GetSession(), other->FQuery->GetLocalParams());
    // The copy arrives as a TVDBSQLCommand pointer; the cast relies on a union's copy being a
    // union, and ownership moves to FQuery.
    FQuery.reset(static_cast<TVDBSQLUnion*>(copy.release()));
  }
  FNot = other->FNot;
  FComparisonOperator = other->FComparisonOperator;
  FSourceNode = other->FSourceNode;
}

void TVDBExprNodeSubQuery::UpdateExpressionParams() {
  if (FQuery && LParentExpr != nullptr) {
    // The parent's session gives the database parameters; without one the query loses its session.
    TVDBSQLDatabaseParams databaseParams;
    if (TVDBBaseSession* session = LParentExpr->GetSession()) {
      session->SetDatabaseParams(databaseParams);
    } else {
      databaseParams = FQuery->GetDatabaseParams();
      databaseParams.Session = nullptr;
    }
    // The new context is set before the query updates its own expressions, so that they see the
    // parent's current parameters.
    FQuery->SetContext(LParentExpr->GetStoredFunction(), databaseParams, LParentExpr->GetLocalParams());
    FQuery->UpdateExpressionParams();
  }
  TVDBExprNode::UpdateExpressionParams();
}

// ---- Preparation and runs -----------------------------------------------------------------------

TVDBAO* TVDBExprNodeSubQuery::RootAO(int32_t code) const {
  // A missing query and a query without an operator tree end in the same error; the code tells
  // preparation (12422) from later use (12423).
  TVDBAO* root = FQuery ? FQuery->GetRootAO() : nullptr;
  if (root == nullptr) RaiseNilPointer(code);
  return root;
}

void TVDBExprNodeSubQuery::ExecuteQuery() {
  // The cached NULL lookup belongs to the previous result, so it is dropped before the run. The
  // execution number is stored only after the run, so a run that throws is not taken for a
  // finished one.
  FResultHasNull = -1;
  FQuery->ExecuteSubQuery();
  FExecutedInStatementRun = CurrentStatementExecution();
  ++FExecutionCount;
}

// For a scalar or EXISTS the answer depends on the query alone, so it can be settled right after a
// run. FResult is derived from Value: a scalar over no row gives NULL, and so false.
void TVDBExprNodeSubQuery::FinishWithoutSource() {
  if (GetSourceNode() != nullptr) return;
  CalculateResult(false);
  FResult = !Value->IsNull() && Value->GetAsBoolean();
}

void TVDBExprNodeSubQuery::Prepare() {
  if (IsPrepared()) return;
  if (!FQuery) RaiseNilPointer(12422);
  try {
    // Only IN passes true, as it is the only kind that looks values up by key instead of reading
    // rows in turn.
    FCorrelated = FQuery->PrepareSubQuery(Operator == doSubQueryIN);
    TVDBAO* root = RootAO(12422);
    FQueryParamNodes.clear();
    // Has to stay ahead of ExecuteQuery, while the tree is still as it was built.
    CollectQueryParameters(root);
    FResultFieldNo = root->GetFirstResultFieldNo();
    if (Operator == doSubQuery) {
      FDataType = root->GetFieldType(FResultFieldNo);
      FDataSize = root->GetFieldSize(FResultFieldNo);
    } else {
      FDataType = aftBoolean;
      FDataSize = 0;
    }
    FBaseType = AdvancedToBaseFieldType(FDataType);
    Value->Clear(FBaseType);
    // A correlated query cannot run yet, because it has no outer row. An uncorrelated one runs
    // here, and Refresh finds it up to date for the rest of this statement execution.
    if (!FCorrelated) {
      ExecuteQuery();
      FinishWithoutSource();
    }
  } catch (...) {
    // Without the reset, a failure after FDataType was set would leave the node looking prepared;
    // now the next call tries again.
    ResetPreparation();
    throw;
  }
}

bool TVDBExprNodeSubQuery::IsCorrelated() {
  Prepare();
  return FCorrelated;
}

// Asking for the type may already run an uncorrelated query, since Prepare does.
TVDBAdvancedFieldType TVDBExprNodeSubQuery::GetDataType() {
  Prepare();
  return FDataType;
}

int32_t TVDBExprNodeSubQuery::GetDataSize() {
  Prepare();
  return FDataSize;
}

void TVDBExprNodeSubQuery::Refresh() {
  if (!FCorrelated) {
    // If the last run was in execution 7 and the counter is still 7, the result is reused; once it
    // reaches 8, the query runs again and stores 8.
    if (FExecutedInStatementRun != CurrentStatementExecution()) {
      ExecuteQuery();
      FinishWithoutSource();
    }
    return;
  }
  // Called only for its check: it throws 12423 when there is no operator tree.
  RootAO(12423);
  if (LAO == nullptr) RaiseNilPointer(12426);
  ExecuteQuery();
}

// Returns the node's own Value, which a later evaluation overwrites.
TVDBVariant* TVDBExprNodeSubQuery::GetDataValue() {
  Prepare();
  Refresh();
  // The scalar value and EXISTS stay as the run left them; the others depend on the left operand.
  if (FCorrelated || GetSourceNode() != nullptr) CalculateResult(false);
  return Value.get();
}

bool TVDBExprNodeSubQuery::GetBooleanValue() {
  Prepare();
  Refresh();
  if (FCorrelated) {
    // CalculateResult does not set FResult for a scalar, so its truth value has to be derived from
    // Value by FinishWithoutSource.
    if (Operator == doSubQuery) {
      FinishWithoutSource();
    } else {
      CalculateResult(true);
    }
  } else if (GetSourceNode() != nullptr) {
    CalculateResult(true);
  }
  return FResult;
}

// ---- Binding ------------------------------------------------------------------------------------

void TVDBExprNodeSubQuery::AssignAO(TVDBRowSource* ao) {
  // A row source that is not a TVDBAO gives null here; LAO then becomes null, and evaluating a
  // correlated query throws 12426.
  auto* outer = dynamic_cast<TVDBAO*>(ao);
  if (GetSourceNode() != nullptr) GetSourceNode()->AssignAO(ao);
  Prepare();
  // A correlated query's outer references are bound once to the operator that holds the node.
  if (FCorrelated && outer != nullptr && outer != LAO) outer->AssignExternalFieldNodes(RootAO(12423));
  LAO = outer;
}

void TVDBExprNodeSubQuery::AssignCursor(TVDBCursor* cursor) {
  Prepare();
  if (FCorrelated) RootAO(12423)->SetExternalFieldNodesCursor(cursor);
  if (GetSourceNode() != nullptr) {
    try {
      GetSourceNode()->AssignCursor(cursor);
    } catch (const platform::Exception&) {
      // A left operand that is not the cursor's keeps its earlier binding.
    }
  }
}

void TVDBExprNodeSubQuery::AssignCursorBuffer(void* buffer) {
  Prepare();
  if (FCorrelated) RootAO(12423)->SetExternalFieldNodesCursorBuffer(buffer);
  if (GetSourceNode() != nullptr) GetSourceNode()->AssignCursorBuffer(buffer);
}

bool TVDBExprNodeSubQuery::CanBeAssigned(TVDBRowSource* ao) {
  if (!TVDBExprNode::CanBeAssigned(ao)) return false;
  if (!IsCorrelated()) return true;
  // One outer column that ao cannot supply is enough to refuse. A reference that is not a field
  // node cannot be looked up by name and refuses too.
  for (TVDBExprNode* node : RootAO(12423)->OuterReferences()) {
    auto* field = dynamic_cast<TVDBExprNodeField*>(node);
    std::vector<int32_t> found;
    if (ao == nullptr || field == nullptr ||
        ao->FieldExists(field->GetFieldName(), field->GetTableName(), true, found, false) < 1)
      return false;
  }
  return true;
}

// If query A holds B and B holds C, a column of A read in C is not found in B's operator, so its
// node is put on B's list of outer references.
void TVDBExprNodeSubQuery::PassOnOuterReferences(std::vector<TVDBExprNode*>& outerNodes, TVDBRowSource* ao) {
  if (ao == nullptr || !IsCorrelated()) return;
  TVDBAO* root = RootAO(12423);
  for (TVDBExprNode* node : root->OuterReferences()) {
    auto* field = dynamic_cast<TVDBExprNodeField*>(node);
    if (field == nullptr) continue;
    std::vector<int32_t> found;
    if (ao->FieldExists(field->GetFieldName(), field->GetTableName(), false, found, false) > 0) continue;
    root->LeaveToQueryFurtherOut(node);
    outerNodes.push_back(node);
  }
}

// Does not prepare the node, so the query's parameters appear only after Prepare has collected
// them. The search keeps a node already in the list from being added twice.
void TVDBExprNodeSubQuery::ExtractAllParameterNodes(std::vector<TVDBExprNode*>& nodeList) {
  TVDBExprNode::ExtractAllParameterNodes(nodeList);
  auto add = [&nodeList](TVDBExprNode* node) {
    if (std::find(nodeList.begin(), nodeList.end(), node) == nodeList.end()) nodeList.push_back(node);
  };
  for (TVDBExprNode* node : FQueryParamNodes) add(node);
}

// Walks the operator tree from ao downwards, own expressions first and then both inputs; a null
// input ends the branch.
void TVDBExprNodeSubQuery::CollectQueryParameters(TVDBAO* ao) {
  if (ao == nullptr) return;
  const int32_t positions = ao->OwnExpressionPositions(false);
  for (int32_t i = 0; i < positions; ++i) {
    TVDBExpression* expression = ao->OwnExpressionAt(i, false);
    if (expression == nullptr) continue;
    // A sub-query inside is prepared by then (building the tree binds and places it), so its own
    // parameters come along.
    expression->ExtractAllParameterNodes(FQueryParamNodes);
  }
  CollectQueryParameters(ao->LeftAO());
  CollectQueryParameters(ao->RightAO());
}

// ---- Results ------------------------------------------------------------------------------------

bool TVDBExprNodeSubQuery::KeySearch(TVDBAO* root, const TVDBVariant& value) {
  auto* table = dynamic_cast<TVDBTable*>(root->GetResultDataset());
  if (table == nullptr) RaiseNilPointer(12427);
  // Looked up on the first search and kept until the preparation is reset.
  if (FResultDatasetFieldNo < 0) FResultDatasetFieldNo = root->GetFirstResultDatasetFieldNo();
  table->SetKey();
  table->SetFieldValue(value, FResultDatasetFieldNo, false);
  return table->GotoKey();
}

// FResultHasNull is -1 for unknown, 0 for no and 1 for yes. ExecuteQuery sets it back to -1, so a
// correlated query looks again for each run.
bool TVDBExprNodeSubQuery::ResultHasNull(TVDBAO* root) {
  if (FResultHasNull < 0) {
    const TVDBVariant null(bftUnknown);
    FResultHasNull = KeySearch(root, null) ? 1 : 0;
  }
  return FResultHasNull == 1;
}

void TVDBExprNodeSubQuery::CalculateResult(bool asBoolean) {
  TVDBAO* root = RootAO(12423);
  bool undecided = false;  // IN, ANY and ALL: neither true nor false (NULL)
  switch (Operator) {
    case doSubQuery:
      root->First();
      // The scalar case fills Value and returns at once, whatever asBoolean says, and leaves
      // FResult untouched.
      if (root->GetEof()) Value->Clear(FBaseType);
      else root->GetFieldValue(*Value, FResultFieldNo, true, true);
      return;
    case doSubQueryIN: {
      // x IN S is x = ANY S: over an empty S false (NOT IN true); a NULL x, or an x not found in an S
      // that holds a NULL, leaves it undecided.
      root->First();
      // Tested before the left operand is read, so that even a NULL operand gets a definite answer
      // over an empty result.
      if (root->GetEof()) {
        FResult = FNot;
        break;
      }
      TVDBVariant* source = GetSourceNode()->GetDataValue();
      bool found = false;
      if (source == nullptr || source->IsNull()) undecided = true;
      else if (KeySearch(root, *source)) found = true;
      else undecided = ResultHasNull(root);
      // 3 NOT IN (1, 2) is not found, and false differs from FNot, so it is true. 3 NOT IN (1,
      // NULL) is undecided, so FResult is false and Value becomes NULL.
      FResult = !undecided && found != FNot;
      break;
    }
    case doSubQueryEXISTS:
      root->First();
      FResult = !root->GetEof();
      if (FNot) FResult = !FResult;
      break;
    case doSubQueryANY:
    case doSubQueryALL: {
      // ANY stops at the first true comparison, ALL at the first false one.
      const bool any = Operator == doSubQueryANY;
      TVDBVariant* source = GetSourceNode()->GetDataValue();
      TVDBVariant nullValue(bftUnknown);
      const TVDBVariant& left = source != nullptr ? *source : nullValue;
      TVDBVariant row(bftUnknown);
      bool decided = false;
      for (root->First(); !root->GetEof() && !decided; root->Next()) {
        root->GetFieldValue(row, FResultFieldNo, false, true);
        const TVDBCompareResult r = left.Compare(row, true, FCaseInsensitive, FPartialKey);
        // A NULL comparison does not end the loop, because a later row may still decide. 5 > ANY
        // (NULL, 3) goes on to 3 and is true; 5 > ALL (3, NULL) meets no false row and stays
        // undecided.
        if (IsNullOutcome(r)) undecided = true;
        else if (ComparisonHolds(r, FComparisonOperator) == any) decided = true;
      }
      // Over no rows nothing is decided, so ANY gives false and ALL gives true.
      const bool result = any ? decided : !decided;
      undecided = undecided && !decided;
      FResult = !undecided && (FNot ? !result : result);
      break;
    }
    default:
      FResult = false;
      break;
  }
  if (asBoolean) return;
  // Clearing leaves a logical NULL, which stays as the value when the outcome is undecided.
  Value->Clear(bftLogical);
  if (!undecided) Value->SetAsBoolean(FResult);
}

// ---- The parser's hook --------------------------------------------------------------------------

namespace {

// Children go first, so a sub-query within another one's left operand passes on its references
// before the node above it.
void PassOnDeeperOuterReferences(TVDBExprNode* node, TVDBAO* owner, TVDBExprNodeVector& outerNodes) {
  if (node == nullptr) return;
  for (int32_t i = 0; i < node->GetChildrenCount(); ++i) PassOnDeeperOuterReferences(node->GetChild(i), owner, outerNodes);
  if (auto* subQuery = dynamic_cast<TVDBExprNodeSubQuery*>(node)) subQuery->PassOnOuterReferences(outerNodes, owner);
}

}  // namespace

// The hooks are global, so this has to run before an expression with a sub-query is parsed.
void InstallSubQueryHook() {
  ExprLayerHooks().BeginStatementExecution = &BeginStatementExecution;
  QueryOperatorHooks().PassOnDeeperOuterReferences = [](TVDBExpression* expression, TVDBAO* owner,
                                                        TVDBExprNodeVector& outerNodes) {
    if (expression != nullptr) PassOnDeeperOuterReferences(expression->GetRootExprNode(), owner, outerNodes);
  };
  ExprLayerHooks().ParseSubQuery = [](TVDBExpression& expression, TVDBDataOperator op, bool notFlag,
                                      TVDBDataOperator compareOp, TVDBExprNodePtr& sourceNode) -> TVDBExprNodePtr {
    // The same check as in the constructor, made before the lexer moves into the sub-query's text.
    if (NeedsSource(op) && !sourceNode) throw EVDBException(10850, u"Error parsing subquery - no argumnet passed");
    TVDBSQLDatabaseParams params;
    params.Session = expression.GetSession();
    params.ParamsSet = true;
    params.DatabaseName = expression.GetDatabaseName();
    params.SessionName = expression.GetSessionName();
    params.InMemory = expression.GetInMemory();
    params.RequestLive = true;
    params.Params = expression.GetParams();
    params.CaseInsensitive = expression.GetCaseInsensitive();
    // Reads from the expression's own lexer, so the sub-query's tokens are consumed from the same
    // stream as the expression around it.
    auto query = std::make_unique<TVDBSQLUnion>(expression.GetLexer(), params, expression.GetStoredFunction(), true);
    query->SetLocalParams(expression.GetLocalParams());
    query->Parse();
    // sourceNode is moved only after Parse has succeeded; if Parse throws, the caller still owns
    // the left operand.
    return std::make_unique<TVDBExprNodeSubQuery>(&expression, op, std::move(query), notFlag, std::move(sourceNode),
                                                  compareOp, expression.GetCaseInsensitive(),
                                                  expression.GetPartialKey());
  };
}

}  // namespace vdb
