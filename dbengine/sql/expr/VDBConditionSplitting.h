// Condition splitting for the query planner: the parts of a search condition (the children of an
// AND root, else the root) are cut out of its expression and moved to the relational-algebra
// operators that can evaluate them earliest, taken out as join keys, or handed over for index scans
// (TVDBExpression::ExtractIndexScanConditions). Every part ends in exactly one place.
//
// TVDBPlanAO is what these operations need of an operator beyond a row source (TVDBRowSource): its filter
// expression, its inputs, for a join its kind, and for a table operator its source dataset's cursor.
// The query layer's operators implement it.
//
// Ownership: an operator owns its filter expression; its inputs are links. Parts moved into another
// expression belong to it from then on (their parent expression is updated).
// Thread safety: the statement being prepared, in its own thread.
// Errors: EVDBException from the operations the parts call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/sql/expr/VDBExprServices.h"
#include "dbengine/sql/expr/VDBExpression.h"

namespace vdb {

enum TVDBJoinType : uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };

class TVDBPlanAO : public TVDBRowSource {
 public:
  ~TVDBPlanAO() override;
  // Replaces the filter expression; the old one is freed.
  virtual void SetFilter(std::unique_ptr<TVDBExpression> filterExpr) { FFilterExpr = std::move(filterExpr); }
  // A join operator answers true and its kind.
  virtual bool GetJoinType(TVDBJoinType&) const { return false; }
  // A table operator: the cursor of its source dataset; nullptr for other operators.
  virtual TVDBCursor* GetSourceDatasetCursor() { return nullptr; }

  std::unique_ptr<TVDBExpression> FFilterExpr;
  TVDBPlanAO* FLeftAO = nullptr;   // not owned
  TVDBPlanAO* FRightAO = nullptr;  // not owned
};

// Pushes the parts of expression into ao and its inputs (deepest first); answers true when some
// part had to be taken at the root of a sub-query although it refers to outer fields. With joinOn
// (the ON condition of ao) an outer join takes parts only into the input that supplies NULLs, never
// into its own filter: a part that fits nowhere stays in expression.
bool ApplyFilterParts(TVDBExpression& expression, TVDBPlanAO* ao, bool having, bool joinOn, bool subQuery,
                      bool rootAO);
// Moves the field = field parts between ao1 and ao2 into the two parallel field lists; answers how
// many.
int32_t ExtractJoinConditions(TVDBExpression& expression, TVDBRowSource* ao1, TVDBRowSource* ao2,
                              std::vector<TVDBSelectListItem>& fieldList1, std::vector<TVDBSelectListItem>& fieldList2);
// Moves the parts that the table operator's source dataset can evaluate into a new expression bound
// to its cursor; nullptr when there are none.
std::unique_ptr<TVDBExpression> ExtractFilterConditionsAssignedToSourceDataset(TVDBExpression& expression,
                                                                               TVDBPlanAO* ao);
// Lists, without removing, the parts that can be evaluated on ao.
void ExtractFilterConditionsAssignedToAO(TVDBExpression& expression, TVDBRowSource* ao,
                                         std::vector<TVDBExprNode*>& extractedConditions);

}  // namespace vdb
