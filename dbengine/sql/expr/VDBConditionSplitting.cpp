#include "dbengine/sql/expr/VDBConditionSplitting.h"

#include <algorithm>

#include "dbengine/sql/expr/VDBExprNodeBoolean.h"
#include "dbengine/sql/expr/VDBExprNodeComparison.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"

namespace vdb {

namespace {

bool IsAndRoot(const TVDBExprNode* n) {
  return n != nullptr && n->GetOperator() == doAND && dynamic_cast<const TVDBExprNodeBoolean*>(n) != nullptr;
}

// A subtree moved into another expression names that expression from then on.
void Reparent(TVDBExprNode* n, TVDBExpression* parent) {
  if (n == nullptr) return;
  n->SetParentExpr(parent);
  for (int32_t i = 0; i < n->GetChildrenCount(); ++i) Reparent(n->GetChild(i), parent);
}

// Adds part to the parts of root: it becomes the root when there is none, a further child of an AND
// root, or the second operand of a new AND over the old root.
void CombineParts(TVDBExprNodePtr& root, TVDBExprNodePtr part, TVDBExpression* parent) {
  if (!root) {
    root = std::move(part);
  } else if (IsAndRoot(root.get())) {
    root->AddChild(std::move(part));
  } else {
    root = std::make_unique<TVDBExprNodeBoolean>(parent, doAND, std::move(root), std::move(part), true, false);
  }
}

// Removes the children at the given (ascending) indexes from the expression's AND root and hands
// them back in order; an AND root left without children is freed.
std::vector<TVDBExprNodePtr> TakeParts(TVDBExpression& expression, const std::vector<int32_t>& indexes) {
  std::vector<TVDBExprNodePtr> parts(indexes.size());
  TVDBExprNode* root = expression.GetRootExprNode();
  for (size_t k = indexes.size(); k-- > 0;) parts[k] = root->TakeChild(indexes[k]);
  if (root->GetChildrenCount() == 0) expression.FreeRootExprNode();
  return parts;
}

// The parts that pass the test: child indexes of an AND root, or -1 for the whole root.
template <typename Test>
std::vector<int32_t> SelectParts(TVDBExprNode* root, Test test) {
  std::vector<int32_t> selected;
  if (IsAndRoot(root)) {
    for (int32_t i = 0; i < root->GetChildrenCount(); ++i)
      if (root->GetChild(i) != nullptr && test(root->GetChild(i))) selected.push_back(i);
  } else if (root != nullptr && test(root)) {
    selected.push_back(-1);
  }
  return selected;
}

std::vector<TVDBExprNodePtr> CutParts(TVDBExpression& expression, const std::vector<int32_t>& selected) {
  if (selected.size() == 1 && selected[0] == -1) {
    std::vector<TVDBExprNodePtr> parts;
    parts.push_back(expression.ReleaseRootExprNode());
    return parts;
  }
  return TakeParts(expression, selected);
}

// Whether field belongs to exactly one result field of ao.
bool FieldOf(TVDBRowSource* ao, TVDBExprNodeField* field) {
  if (ao == nullptr) return false;
  std::vector<int32_t> numbers;
  return ao->FieldExists(field->GetFieldName(), field->GetTableName(), true, numbers, false) > 0;
}

}  // namespace

TVDBPlanAO::~TVDBPlanAO() = default;

bool ApplyFilterParts(TVDBExpression& expression, TVDBPlanAO* ao, bool having, bool joinOn, bool subQuery,
                      bool rootAO) {
  if (ao == nullptr) return false;
  bool toLeft = true, toRight = true, toSelf = true;
  TVDBJoinType joinType = ajtInner;
  const bool isJoin = ao->GetJoinType(joinType);
  const bool outer = isJoin && (joinType == ajtLeftOuter || joinType == ajtRightOuter || joinType == ajtFullOuter);
  if (outer) {
    toLeft = joinType == ajtLeftOuter;
    toRight = joinType == ajtRightOuter;
  }
  if (joinOn && outer) {
    // The ON condition of an outer join decides which rows are owed NULLs: only the input that
    // supplies the NULLs may be filtered early, and a failed ON must not drop the joined row.
    toLeft = joinType == ajtRightOuter;
    toRight = joinType == ajtLeftOuter;
    toSelf = false;
  } else if (joinOn) {
    toLeft = toRight = true;
  }
  if (having) toLeft = toRight = false;
  if (toLeft && ao->FLeftAO != nullptr) ApplyFilterParts(expression, ao->FLeftAO, having, false, subQuery, false);
  if (toRight && ao->FRightAO != nullptr) ApplyFilterParts(expression, ao->FRightAO, having, false, subQuery, false);
  TVDBExprNode* root = expression.GetRootExprNode();
  if (root == nullptr || !toSelf) return false;

  bool outerTaken = false;
  const std::vector<int32_t> selected = SelectParts(root, [&](TVDBExprNode* part) {
    if (part->CanBeAssigned(ao)) return true;
    if (subQuery && rootAO) {
      outerTaken = true;
      return true;
    }
    return false;
  });
  if (selected.empty()) return false;
  std::vector<TVDBExprNodePtr> parts = CutParts(expression, selected);

  auto filter = std::make_unique<TVDBExpression>(expression.GetSession(), expression.GetLocalParams(), nullptr,
                                                 expression.GetSQLCommand(), expression.GetStoredFunction());
  TVDBExprNodePtr combined;
  if (ao->FFilterExpr) combined = ao->FFilterExpr->ReleaseRootExprNode();
  for (TVDBExprNodePtr& part : parts) CombineParts(combined, std::move(part), filter.get());
  Reparent(combined.get(), filter.get());
  filter->SetRootExprNode(std::move(combined));
  ao->SetFilter(std::move(filter));
  return outerTaken;
}

int32_t ExtractJoinConditions(TVDBExpression& expression, TVDBRowSource* ao1, TVDBRowSource* ao2,
                              std::vector<TVDBSelectListItem>& fieldList1,
                              std::vector<TVDBSelectListItem>& fieldList2) {
  // A join key pairs a field of one input with a field of the other; the field of ao1 goes to
  // fieldList1 whichever side of the = it was written on.
  auto pair = [&](TVDBExprNode* part, TVDBExprNodeField*& first, TVDBExprNodeField*& second) {
    auto* cmp = dynamic_cast<TVDBExprNodeComparison*>(part);
    if (cmp == nullptr || !cmp->IsJoinCondition(ao1, ao2)) return false;
    first = dynamic_cast<TVDBExprNodeField*>(cmp->GetChild(0));
    second = dynamic_cast<TVDBExprNodeField*>(cmp->GetChild(1));
    if (first == nullptr || second == nullptr) return false;
    if (FieldOf(ao1, first) && FieldOf(ao2, second)) return true;
    if (FieldOf(ao1, second) && FieldOf(ao2, first)) {
      std::swap(first, second);
      return true;
    }
    return false;
  };
  const std::vector<int32_t> selected = SelectParts(expression.GetRootExprNode(), [&](TVDBExprNode* part) {
    TVDBExprNodeField *a, *b;
    return pair(part, a, b);
  });
  if (selected.empty()) return 0;
  std::vector<TVDBExprNodePtr> parts = CutParts(expression, selected);
  for (TVDBExprNodePtr& part : parts) {
    TVDBExprNodeField *a = nullptr, *b = nullptr;
    pair(part.get(), a, b);
    TVDBSelectListItem item1, item2;
    a->FillItem(item1);
    b->FillItem(item2);
    fieldList1.push_back(item1);
    fieldList2.push_back(item2);
  }
  return static_cast<int32_t>(parts.size());
}

std::unique_ptr<TVDBExpression> ExtractFilterConditionsAssignedToSourceDataset(TVDBExpression& expression,
                                                                               TVDBPlanAO* ao) {
  const std::vector<int32_t> selected =
      SelectParts(expression.GetRootExprNode(), [&](TVDBExprNode* part) { return part->IsLinkedToSourceDataset(ao); });
  if (selected.empty()) return nullptr;
  auto extracted = std::make_unique<TVDBExpression>(expression.GetSession(), expression.GetLocalParams());
  extracted->Assign(&expression, false);
  std::vector<TVDBExprNodePtr> parts = CutParts(expression, selected);
  TVDBExprNodePtr root;
  if (parts.size() == 1) {
    root = std::move(parts[0]);
  } else {
    root = std::make_unique<TVDBExprNodeBoolean>(extracted.get(), doAND, true, false);
    for (TVDBExprNodePtr& part : parts) root->AddChild(std::move(part));
  }
  Reparent(root.get(), extracted.get());
  extracted->SetRootExprNode(std::move(root));
  if (TVDBCursor* cursor = ao != nullptr ? ao->GetSourceDatasetCursor() : nullptr) extracted->AssignCursor(cursor);
  return extracted;
}

void ExtractFilterConditionsAssignedToAO(TVDBExpression& expression, TVDBRowSource* ao,
                                         std::vector<TVDBExprNode*>& extractedConditions) {
  TVDBExprNode* root = expression.GetRootExprNode();
  for (int32_t i : SelectParts(root, [&](TVDBExprNode* part) { return part->CanBeAssigned(ao); }))
    extractedConditions.push_back(i < 0 ? root : root->GetChild(i));
}

}  // namespace vdb
