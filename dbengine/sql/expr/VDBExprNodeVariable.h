// TVDBExprNodeVariable: a variable of an expression: a parameter, local variable or RESULT of the
// running stored function, a session variable ("@name"), or a positional parameter of a Locate.
// Its value is the variable's own value object (no copy). TVDBExprNodeStoredFunction: a call of a
// stored function with its argument expressions; its evaluation (VDBProceduralStatements.cpp) looks
// the function up through the session at every evaluation, holding a use while the call runs.
//
// Errors: EVDBException 12120, 12123, 12124, 12125, 12128 ("Nil pointer occured"), 12121, 12129
// (64041, an index outside the parameters).
#pragma once

#include <memory>

#include "dbengine/sql/expr/VDBExprNode.h"

namespace vdb {

class TVDBStoredFunction;
class TVDBExpressions;

class TVDBExprNodeVariable : public TVDBExprNode {
 public:
  TVDBExprNodeVariable(TVDBExpression* parentExpr, const String& name, TVDBStoredFunction* storedFunction,
                       int32_t paramIndex);
  ~TVDBExprNodeVariable() override;
  const char* ClassName() const override { return "TVDBExprNodeVariable"; }

  TVDBVariant* GetDataValue() override;
  TVDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override {
    return new TVDBExprNodeVariable(parentExpr, String(), nullptr, 0);
  }
  void Assign(const TVDBExprNode* source) override;

  const String& GetName() const { return FName; }
  bool GetIsSessionVar() const { return FIsSessionVar; }
  TVDBStoredFunction* GetStoredFunction() const { return LStoredFunction; }
  int32_t GetParamIndex() const { return FParamIndex; }

 private:
  // The variable's value object; code is the site's nil-pointer code, rangeCode its index code.
  TVDBVariant* Lookup(int32_t code, int32_t paramsCode, int32_t rangeCode);

  String FName;
  bool FIsSessionVar = false;
  TVDBStoredFunction* LStoredFunction = nullptr;
  int32_t FParamIndex = -1;
};

class TVDBExprNodeStoredFunction : public TVDBExprNode {
 public:
  TVDBExprNodeStoredFunction(TVDBExpression* parentExpr, const String& storedFunctionName,
                             std::unique_ptr<TVDBExpressions> params);
  ~TVDBExprNodeStoredFunction() override;
  const char* ClassName() const override { return "TVDBExprNodeStoredFunction"; }

  // The call's result in the node's own value; 12122, 12472 (64032: no such function).
  TVDBVariant* GetDataValue() override;
  // 12473 / 12474 (64032) when the function does not exist.
  TVDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  void AssignAO(TVDBRowSource* ao) override;
  void AssignCursor(TVDBCursor* cursor) override;
  void AssignCursorBuffer(void* buffer) override;
  // The parameter nodes of the call's arguments.
  void ExtractAllParameterNodes(std::vector<TVDBExprNode*>& nodeList) override;
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  void Assign(const TVDBExprNode* source) override;

  const String& GetStoredFunctionName() const { return FStoredFunctionName; }
  TVDBExpressions* GetParams() const { return FParams.get(); }

 private:
  std::unique_ptr<TVDBExpressions> FParams;
  String FStoredFunctionName;
};

}  // namespace vdb
