// TVDBExprNodeBoolean: NOT, AND, OR (n-ary), IN / NOT IN over a value list, BETWEEN, LIKE and the
// IS NULL tests. Two evaluations: as a value (three-valued: true, false or NULL; IN, BETWEEN, LIKE and
// their NOT forms are NULL over an unknown operand) and as a condition (true or false: unknown counts
// as false, and NOT over an unknown operand is unknown too). GetNodeDescription names any node in
// messages.
//
// Errors: EVDBException 30116 for an operator outside these; operand errors pass through.
#pragma once

#include "dbengine/sql/expr/VDBExprNode.h"

namespace vdb {

class TVDBExprNodeBoolean : public TVDBExprNode {
 public:
  TVDBExprNodeBoolean(TVDBExpression* parentExpr, bool caseInsensitive, bool partialKey);
  TVDBExprNodeBoolean(TVDBExpression* parentExpr, TVDBDataOperator op, bool caseInsensitive, bool partialKey);
  TVDBExprNodeBoolean(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node, bool caseInsensitive,
                      bool partialKey);
  TVDBExprNodeBoolean(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1,
                      TVDBExprNodePtr node2, bool caseInsensitive, bool partialKey);
  TVDBExprNodeBoolean(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1,
                      TVDBExprNodePtr node2, TVDBExprNodePtr node3, bool caseInsensitive, bool partialKey);
  const char* ClassName() const override { return "TVDBExprNodeBoolean"; }

  TVDBVariant* GetDataValue() override;
  bool GetBooleanValue() override;
  TVDBAdvancedFieldType GetDataType() override { return aftBoolean; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override {
    return new TVDBExprNodeBoolean(parentExpr, false, false);
  }

  // Children that the condition evaluation of AND skips (links; nullptr when none).
  std::vector<TVDBExprNode*>* GetIgnoreNodes() const { return FIgnoreNodes.get(); }
  void SetIgnoreNodes(std::unique_ptr<std::vector<TVDBExprNode*>> nodes) { FIgnoreNodes = std::move(nodes); }

 private:
  // The value of child index as a logical value in TempVal; false when it is NULL.
  bool LoadChild(int32_t index);
  [[noreturn]] void RaiseUnknownOperator();

  std::unique_ptr<TVDBVariant> TempVal;
  std::unique_ptr<std::vector<TVDBExprNode*>> FIgnoreNodes;
};

// "nil"; "TVDBExprNodeField(T.F)"; "TVDBExprNodeConst(<value>)"; "<class>(<operator>,<children>)".
String GetNodeDescription(TVDBExprNode* node);

}  // namespace vdb
