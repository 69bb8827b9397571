// TVDBAO: the walk over a tree's expressions, parameter nodes, keeping a tree for its next run, and
// the outer references of correlated sub-queries.
#include <algorithm>

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/query/VDBAO.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

// ---- The expressions of a tree ------------------------------------------------------------------

int32_t TVDBAO::OwnExpressionPositions(bool skipLinkExpressions) const {
  // The count includes one slot for the filter even when there is no filter. With 3 links the
  // positions are 0 to 2 for the links and 3 for the filter; with links skipped, the filter alone
  // sits at position 0.
  return (skipLinkExpressions ? 0 : FFieldCount) + 1;
}

TVDBExpression* TVDBAO::OwnExpressionAt(int32_t position, bool skipLinkExpressions) {
  const int32_t links = skipLinkExpressions ? 0 : FFieldCount;
  if (position < links) {
    const TVDBFieldLink& link = FFieldLinks[static_cast<size_t>(position)];
    // A plain column link gives null but keeps its position, so position numbers do not depend on
    // which links are expressions.
    return link.IsExpression ? link.Expr : nullptr;
  }
  return position == links ? FFilterExpr.get() : nullptr;
}

// The flag applies to this operator alone: descendants are counted with their links skipped, so
// each adds just its filter slot. An operator with 3 links and two leaf children has 4 + 1 + 1 = 6
// positions.
int32_t TVDBAO::SubtreeExpressionPositions(bool skipLinkExpressions) const {
  int32_t count = OwnExpressionPositions(skipLinkExpressions);
  if (LeftAO() != nullptr) count += LeftAO()->SubtreeExpressionPositions(true);
  if (RightAO() != nullptr) count += RightAO()->SubtreeExpressionPositions(true);
  return count;
}

// Start with index 0 and pass the same variable back on each call; it is left just past the
// expression returned. Null means the walk has ended, and ownerAO is then left unset. The
// numbering must agree with SubtreeExpressionPositions, so change both together.
TVDBExpression* TVDBAO::GetNextExpression(int32_t& index, bool skipLinkExpressions, TVDBAO*& ownerAO) {
  const int32_t own = OwnExpressionPositions(skipLinkExpressions);
  while (index < own) {
    TVDBExpression* expression = OwnExpressionAt(index++, skipLinkExpressions);
    if (expression != nullptr) {
      ownerAO = this;
      return expression;
    }
  }
  // Each child's block covers its whole subtree, so the walk reaches every depth.
  int32_t blockStart = own;
  for (TVDBAO* child : {LeftAO(), RightAO()}) {
    if (child == nullptr) continue;
    const int32_t size = child->SubtreeExpressionPositions(true);
    if (index < blockStart + size) {
      int32_t relative = index - blockStart;
      // The child counts from its own zero, so the index is made relative to its block and
      // converted back afterwards. With own = 4 and a left leaf, index 4 becomes 0 in the left
      // child; if that child has no filter, index ends at 5 and the loop goes on to the right
      // child.
      TVDBExpression* expression = child->GetNextExpression(relative, true, ownerAO);
      index = blockStart + std::min(relative, size);
      if (expression != nullptr) return expression;
    }
    blockStart += size;
  }
  return nullptr;
}

// Unlike GetNextExpression, this visits the link expressions of the children too. The callback
// gets the operator that holds the expression, not the one the walk started from.
void TVDBAO::ForEachExpression(const std::function<void(TVDBExpression*, TVDBAO*)>& fn) {
  const int32_t own = OwnExpressionPositions(false);
  for (int32_t i = 0; i < own; ++i)
    if (TVDBExpression* expression = OwnExpressionAt(i, false)) fn(expression, this);
  if (LeftAO() != nullptr) LeftAO()->ForEachExpression(fn);
  if (RightAO() != nullptr) RightAO()->ForEachExpression(fn);
}

// ---- Parameters and re-execution ----------------------------------------------------------------

void TVDBAO::MoveParamNodes(TVDBExprNodeVector& nodeList) {
  if (FParamNodes) nodeList.insert(nodeList.end(), FParamNodes->begin(), FParamNodes->end());
  // Dropping the list after copying its pointers means that a second call adds no node twice.
  FParamNodes.reset();
  if (LeftAO() != nullptr) LeftAO()->MoveParamNodes(nodeList);
  if (RightAO() != nullptr) RightAO()->MoveParamNodes(nodeList);
}

void TVDBAO::SetParametrizedTree() {
  FParametrized = true;
  if (LeftAO() != nullptr) LeftAO()->SetParametrizedTree();
  if (RightAO() != nullptr) RightAO()->SetParametrizedTree();
}

// A sub-query tree is marked as parametrized as well, at every depth, so SetParametrizedTree need
// not be called for it.
void TVDBAO::SetupSubQuery() {
  FSubQuery = true;
  FParametrized = true;
  if (LeftAO() != nullptr) LeftAO()->SetupSubQuery();
  if (RightAO() != nullptr) RightAO()->SetupSubQuery();
}

void TVDBAO::SetRestartMaterialization(bool value) {
  FRestartMaterialization = value;
  if (LeftAO() != nullptr) LeftAO()->SetRestartMaterialization(value);
  if (RightAO() != nullptr) RightAO()->SetRestartMaterialization(value);
}

void TVDBAO::SaveMaterializationData() {
  FMaterializationDataSaved = true;
  // The snapshot covers this operator only, not its children. Links hold plain expression
  // pointers, so the saved links share their expressions with the live ones.
  FSavedFieldLinks = FFieldLinks;
}

// Call this after SaveMaterializationData, because the saved links replace the current ones whole.
// The result dataset is closed only if it is open, is not marked as kept and this is not a table
// operator.
void TVDBAO::RestoreMaterializationData() {
  FIsMaterialized = false;
  if (!FIsAOTable && !FResultTableKept && FResultDataset != nullptr && FResultDataset->GetActive())
    FResultDataset->Close();
  FFieldLinks = FSavedFieldLinks;
  // Links may have been added since the snapshot, so the count is taken again from the restored
  // list.
  FFieldCount = static_cast<int32_t>(FFieldLinks.size());
}

// ---- Outer references ---------------------------------------------------------------------------

bool TVDBAO::FindExternalFieldNodes() {
  if (!FExternalFieldNodes) FExternalFieldNodes = std::make_unique<TVDBExprNodeVector>();
  if (!FExternalConstNodes) FExternalConstNodes = std::make_unique<TVDBExprNodeVector>();
  ForEachExpression([this](TVDBExpression* expression, TVDBAO* owner) {
    // The root is read before extraction so that the loop below can tell whether the whole
    // expression was an outer reference.
    TVDBExprNode* root = expression->GetRootExprNode();
    // Nodes of all expressions gather in one list; this mark limits the loop below to those the
    // current expression added.
    const size_t before = FExternalFieldNodes->size();
    expression->ExtractAllExternalFieldNodes(*FExternalFieldNodes, *FExternalConstNodes, owner);
    // An outer reference that is the whole expression gives its place to its constant as well.
    for (size_t k = before; k < FExternalFieldNodes->size(); ++k) {
      // Field k and constant k belong together. The old root is released, not destroyed, because
      // the field list still points to it and SetExternalFieldValues reads it later; the constant
      // then becomes the root.
      if ((*FExternalFieldNodes)[k] != root) continue;
      (void)expression->ReleaseRootExprNode().release();
      expression->SetRootExprNode(TVDBExprNodePtr((*FExternalConstNodes)[k]));
    }
  });
  // A sub-query inside may read columns of a query further out than this one (a correlated
  // reference two or more levels out): this query passes them on, and its enclosing query binds them.
  FPassedOnFieldNodes.clear();
  if (QueryOperatorHooks().PassOnDeeperOuterReferences)
    ForEachExpression([this](TVDBExpression* expression, TVDBAO* owner) {
      QueryOperatorHooks().PassOnDeeperOuterReferences(expression, owner, FPassedOnFieldNodes);
    });
  return !FExternalFieldNodes->empty() || !FPassedOnFieldNodes.empty();
}

// Gathers this query's own outer references first, then those passed on from deeper queries,
// leaving out the nodes listed as belonging further out.
TVDBExprNodeVector TVDBAO::OuterReferences() const {
  TVDBExprNodeVector nodes;
  auto add = [&](TVDBExprNode* node) {
    if (std::find(FOuterReferencesFurtherOut.begin(), FOuterReferencesFurtherOut.end(), node) ==
        FOuterReferencesFurtherOut.end())
      nodes.push_back(node);
  };
  if (FExternalFieldNodes)
    for (TVDBExprNode* node : *FExternalFieldNodes) add(node);
  for (TVDBExprNode* node : FPassedOnFieldNodes) add(node);
  return nodes;
}

void TVDBAO::AssignExternalFieldNodes(TVDBAO* subQueryAO) {
  if (subQueryAO == nullptr) return;
  for (TVDBExprNode* node : subQueryAO->OuterReferences()) {
    auto* field = static_cast<TVDBExprNodeField*>(node);
    std::vector<int32_t> found;
    // A table operator unhides the link it binds to; any other operator is asked by the node itself.
    const bool supplied =
        FieldExists(field->GetFieldName(), field->GetTableName(), FIsAOTable, found, false) > 0 && !found.empty();
    // Inside a sub-query a name this operator lacks may belong to a query further out, which binds
    // it when this sub-query is bound in turn.
    if (!supplied && FInSubQuery) continue;
    // Only the first match is used. An expression link is bound through this operator, a stored
    // column directly to the source cursor.
    if (FIsAOTable) {
      if (!supplied)
        throw EVDBException(12432, u"Cannot find field %s in table %s", {field->GetFieldName(), field->GetTableName()});
      if (FFieldLinks[static_cast<size_t>(found[0])].IsExpression) {
        field->AssignAO(this);
      } else {
        try {
          field->AssignCursor(GetSourceDatasetCursor());
        } catch (const EVDBException& e) {
          // The cause's message is appended to the table name, so the new error still tells why
          // the cursor binding failed.
          throw EVDBException(12433, u"Cannot find field %s in table %s",
                              {field->GetFieldName(), field->GetTableName() + u"\r\n" + e.Message()});
        }
      }
    } else {
      field->AssignAO(this);
    }
    field->SetDoNotReassign(true);
    if (!FExternalFieldNodesLinkedToSubQueryAO) FExternalFieldNodesLinkedToSubQueryAO = std::make_unique<TVDBExprNodeVector>();
    // The list is created at the first binding and keeps growing over later calls, so it can hold
    // nodes of several sub-queries.
    FExternalFieldNodesLinkedToSubQueryAO->push_back(field);
  }
}

void TVDBAO::SetExternalFieldNodesCursor(TVDBCursor* cursor) {
  // A cursor of another session is ignored, as is a null one, and the existing bindings stay.
  if (cursor == nullptr || cursor->GetSession() != LSession) return;
  const uint32_t tableCRC = HashNameWide(cursor->GetTableName(), true);
  for (TVDBExprNode* node : OuterReferences()) {
    auto* field = static_cast<TVDBExprNodeField*>(node);
    if (field->GetTableNameCRC() != tableCRC) continue;
    field->AssignCursor(cursor);
    field->SetDoNotReassign(true);
  }
}

void TVDBAO::SetExternalFieldNodesCursorBuffer(void* buffer) {
  for (TVDBExprNode* node : OuterReferences()) node->AssignCursorBuffer(buffer);
}

// Copies the outer row's values into the constants that replaced the outer fields. It has to run
// again whenever the outer row changes, or the sub-query would be evaluated with the earlier row's
// values. Passed-on nodes are not handled here.
void TVDBAO::SetExternalFieldValues() {
  if (!FExternalFieldNodes || !FExternalConstNodes) return;
  for (size_t k = 0; k < FExternalFieldNodes->size() && k < FExternalConstNodes->size(); ++k) {
    TVDBVariant* outer = (*FExternalFieldNodes)[k]->GetDataValue();
    TVDBVariant* inner = (*FExternalConstNodes)[k]->GetValue();
    // A field without a value sets the constant to null, so no value from an earlier row remains.
    if (outer == nullptr) inner->SetNull();
    else inner->Assign(outer, true, false);
  }
}

}  // namespace vdb
