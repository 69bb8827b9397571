/*
 * Finds the value behind a variable in an expression and hands work on a stored function call down
 * to its argument expressions. A variable node reaches its value through the parent expression: by
 * name in the session's variables, or by index in the local parameters. This happens anew at each
 * request, so the parent must have its session or parameters in place before evaluation. Copying a
 * node takes two steps, CreateInstance for a blank node and then Assign to fill it.
 */
#include "dbengine/sql/expr/VDBExprNodeVariable.h"

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/table/session/VDBBaseSession.h"

namespace vdb {

namespace {
// Several places raise the same message; the error code given with it tells which one failed.
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgInvalidParameter = 64041;
}  // namespace

// A name with a leading '@' means a session variable only outside a stored function; with one
// given, the index is used whatever the name. The test for an empty name comes before its first
// character is read.
TVDBExprNodeVariable::TVDBExprNodeVariable(TVDBExpression* parentExpr, const String& name,
                                           TVDBStoredFunction* storedFunction, int32_t paramIndex)
    : TVDBExprNode(parentExpr, false, false),
      FName(name),
      FIsSessionVar(storedFunction == nullptr && !name.empty() && name[0] == u'@'),
      LStoredFunction(storedFunction),
      FParamIndex(paramIndex) {}

TVDBExprNodeVariable::~TVDBExprNodeVariable() { WipeWideString(FName, true); }

// Returns the stored object itself and not a copy, so a change made through the pointer changes
// the variable.
TVDBVariant* TVDBExprNodeVariable::Lookup(int32_t code, int32_t paramsCode, int32_t rangeCode) {
  if (LParentExpr == nullptr) RaiseVDBError(code, kMsgNilPointer);
  if (FIsSessionVar) {
    TVDBBaseSession* session = LParentExpr->GetSession();
    TVDBSQLParams* vars = session != nullptr ? session->GetSessionVariables() : nullptr;
    if (vars == nullptr) RaiseVDBError(code, kMsgNilPointer);
    TVDBSQLParam* p = vars->GetParamByName(FName);
    // A session variable that does not exist yet is created under this name, so even a first read
    // adds it and later lookups find the same object.
    if (p == nullptr) {
      p = vars->AddCreated();
      p->SetName(FName);
    }
    return p;
  }
  TVDBSQLParams* params = LParentExpr->GetLocalParams();
  if (params == nullptr) RaiseVDBError(paramsCode, kMsgNilPointer);
  // Valid indexes run from 0 to the count less 1: with 3 parameters, index 3 raises the error.
  if (FParamIndex < 0 || FParamIndex >= params->GetCount())
    RaiseVDBError(rangeCode, kMsgInvalidParameter, {FName, FParamIndex, params->GetCount()});
  return params->GetValue(FParamIndex);
}

TVDBVariant* TVDBExprNodeVariable::GetDataValue() { return Lookup(12120, 12123, 12121); }

// Unlike GetDataValue and GetDataSize, this answers aftUnknown when the local parameters are
// absent or too few, so the type can be asked for before they are set. For a session variable it
// goes through Lookup and may create the variable.
TVDBAdvancedFieldType TVDBExprNodeVariable::GetDataType() {
  if (LParentExpr == nullptr) RaiseVDBError(12124, kMsgNilPointer);
  if (!FIsSessionVar) {
    TVDBSQLParams* params = LParentExpr->GetLocalParams();
    if (params == nullptr || FParamIndex < 0 || FParamIndex >= params->GetCount()) return aftUnknown;
    return params->GetValue(FParamIndex)->GetAdvDataType();
  }
  return Lookup(12124, 12124, 12124)->GetAdvDataType();
}

int32_t TVDBExprNodeVariable::GetDataSize() { return Lookup(12125, 12128, 12129)->GetMaxStrLen(); }

// The source must be a TVDBExprNodeVariable, as the cast is not checked. The session flag is
// copied too, since CreateInstance made the node with an empty name and so with the flag off.
void TVDBExprNodeVariable::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  const auto* s = static_cast<const TVDBExprNodeVariable*>(source);
  FName = s->FName;
  FIsSessionVar = s->FIsSessionVar;
  FParamIndex = s->FParamIndex;
  LStoredFunction = s->LStoredFunction;
}

TVDBExprNodeStoredFunction::TVDBExprNodeStoredFunction(TVDBExpression* parentExpr, const String& storedFunctionName,
                                                       std::unique_ptr<TVDBExpressions> params)
    : TVDBExprNode(parentExpr, true, false), FParams(std::move(params)), FStoredFunctionName(storedFunctionName) {}

TVDBExprNodeStoredFunction::~TVDBExprNodeStoredFunction() = default;

// Testing FParams in the loop condition makes a call without an argument list do nothing; the
// three methods below rely on the same test.
void TVDBExprNodeStoredFunction::AssignAO(TVDBRowSource* ao) {
  for (int32_t i = 0; FParams && i < FParams->GetCount(); ++i) FParams->GetValue(i)->AssignAO(ao);
}

void TVDBExprNodeStoredFunction::ExtractAllParameterNodes(std::vector<TVDBExprNode*>& nodeList) {
  for (int32_t i = 0; FParams && i < FParams->GetCount(); ++i) FParams->GetValue(i)->ExtractAllParameterNodes(nodeList);
}

void TVDBExprNodeStoredFunction::AssignCursor(TVDBCursor* cursor) {
  for (int32_t i = 0; FParams && i < FParams->GetCount(); ++i) FParams->GetValue(i)->AssignCursor(cursor);
}

void TVDBExprNodeStoredFunction::AssignCursorBuffer(void* buffer) {
  for (int32_t i = 0; FParams && i < FParams->GetCount(); ++i) FParams->GetValue(i)->AssignCursorBuffer(buffer);
}

TVDBExprNode* TVDBExprNodeStoredFunction::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeStoredFunction(parentExpr, String(), std::make_unique<TVDBExpressions>());
}

void TVDBExprNodeStoredFunction::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  const auto* s = static_cast<const TVDBExprNodeStoredFunction*>(source);
  // The constructor accepts a null list, so one may have to be made here. A source without a list
  // empties this one, so that no earlier arguments remain.
  if (!FParams) FParams = std::make_unique<TVDBExpressions>();
  if (s->FParams) FParams->Assign(s->FParams.get());
  else FParams->Clear();
  FStoredFunctionName = s->FStoredFunctionName;
}

}  // namespace vdb
