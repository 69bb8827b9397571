// TVDBExprNodeComparison: the six comparison operators (and IS NULL / IS NOT NULL) between two
// operands, with the engine's NULL rules (three-valued or NULL-sorts-first), case-insensitive and
// partial-key text comparison and type promotion; the planner's questions about index and join use;
// and the LIKE, IN and BETWEEN tests that the boolean node runs over its children.
//
// Errors: EVDBException 30044, 30140, 30047 (comparing), 12383 (operator), 30120 (LIKE),
// 20054 / 20055 / 20057 (index scan conditions).
#pragma once

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBExpressionServices.h"
#include "dbengine/sql/expr/VDBExprNode.h"

namespace vdb {

class TVDBIndexDef;
class TVDBExprNodeField;

class TVDBExprNodeComparison : public TVDBExprNode {
 public:
  TVDBExprNodeComparison(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1,
                         TVDBExprNodePtr node2, bool trueFalseNullLogic, bool caseInsensitive, bool partialKey);
  explicit TVDBExprNodeComparison(TVDBExpression* parentExpr);
  const char* ClassName() const override { return "TVDBExprNodeComparison"; }

  void AdjustConstantTypes() override;
  TVDBVariant* GetDataValue() override;
  bool GetBooleanValue() override { return Evaluate(); }
  TVDBAdvancedFieldType GetDataType() override { return aftBoolean; }
  int32_t GetDataSize() override { return GetDataSizeByType(bftLogical, 0); }
  bool IsJoinCondition(TVDBRowSource* ao1, TVDBRowSource* ao2) override;
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override { return new TVDBExprNodeComparison(parentExpr); }
  void Assign(const TVDBExprNode* source) override;
  TVDBExprNode* FindComaprisonEQWithField(uint32_t fieldNameCRC, TVDBExprNode*& node1, TVDBExprNode*& node2) override;
  TVDBExprNode* GetParameterNode() override { return Operand(FNode2); }
  TVDBExprNode* GetFieldNode() override { return Operand(FNode1); }

  // Planner answers.
  bool CanUseIndex(const TVDBIndexDef* indexDef);
  void AddAsIndexScanCondition(TVDBScanSearchConditionArray& scanConditions, const TVDBIndexDef* indexDef,
                               TVDBList& extractedConditionsInfo, TVDBExpressionServices* expression);
  bool IsIncompatible();

  bool GetTrueFalseNullLogic() const { return F3ValueLogic; }
  TVDBExprNode* GetNode1() const { return Operand(FNode1); }
  TVDBExprNode* GetNode2() const { return Operand(FNode2); }

 private:
  // The condition result; FLastUnknown tells whether a NULL operand made it SQL's unknown (only
  // under three-valued logic).
  bool Evaluate();
  void SetOperandLinks();
  // The field and the value operand among the children (the second wins when both qualify).
  void FindFieldAndValue(TVDBExprNodeField*& field, TVDBExprNode*& value) const;

  bool F3ValueLogic = false;
  bool FLastUnknown = false;
  // The operands' slots: on "=" the field operand comes first.
  OperandSlot FNode1 = kNoOperand;
  OperandSlot FNode2 = kNoOperand;
};

// Whether a comparison outcome satisfies op (doEQ, doNE, doGT, doLT, doGE, doLE); false for another
// operator.
bool ComparisonHolds(TVDBCompareResult r, TVDBDataOperator op);

// The predicate tests over the children of a boolean node. LIKE and BETWEEN set unknown (and answer
// false) when the outcome is SQL's unknown: a NULL value, pattern or escape; for BETWEEN a NULL value,
// or a NULL bound that the other bound does not already decide against.
bool EvaluateLike(TVDBExprNode* node, bool& unknown);
// Sets node's value NULL (logical) and answers false when the tested value is NULL.
bool EvaluateInList(TVDBExprNode* node);
// The list test for a tested value already read (not NULL): the tested child is not evaluated again.
// A value not found in a list that holds a NULL sets unknown (when given).
bool EvaluateInList(TVDBExprNode* node, const TVDBVariant& tested, bool* unknown = nullptr);
bool EvaluateBetween(TVDBExprNode* node, bool& unknown);

// LIKE with an escape character: escape followed by any character matches that character.
bool MatchLikePatternEscaped(std::u16string_view text, std::u16string_view pattern, char16_t escape,
                             bool caseInsensitive);

}  // namespace vdb
