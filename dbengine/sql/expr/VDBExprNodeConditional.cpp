// Evaluation, result type and size of the nodes that choose between values: ISNULL, NULLIF,
// COALESCE and CASE.
#include <algorithm>

#include "dbengine/sql/expr/VDBExprMessages.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExprNodeFunctions.h"

namespace vdb {

namespace {
// A NULL literal can never deliver the result, and its nominal integer type would spoil the result
// type and size of the branches that can.
bool IsNullLiteral(TVDBExprNode* n) {
  auto* c = dynamic_cast<TVDBExprNodeConst*>(n);
  // A parameter is no literal even while it is NULL, since a value can be bound to it later.
  return c != nullptr && !c->GetIsParameter() && c->GetValue()->IsNull();
}
}  // namespace

// ---- ISNULL ----

TVDBVariant* TVDBExprNodeIsNullFunction::GetDataValue() {
  // With a single operand this is a test that yields true or false; with two it delivers the first
  // operand or its replacement.
  if (GetChildrenCount() == 1) {
    const bool isNull = GetChild(0)->GetDataValue()->IsNull();
    Value->Clear(bftLogical);
    Value->SetAsBoolean(isNull);
    return Value.get();
  }
  if (GetChildrenCount() != 2) return Value.get();
  Value->Assign(GetChild(0)->GetDataValue(), true);
  // The second operand is neither evaluated nor type-checked while the first has a value, so a
  // type mismatch surfaces only at the first NULL.
  if (!Value->IsNull()) return Value.get();
  if (FType1 == aftUnknown) FType1 = GetChild(0)->GetDataType();
  if (FType2 == aftUnknown) FType2 = GetChild(1)->GetDataType();
  // Different types pass as long as both are scalar; otherwise they must be identical.
  if (FType1 != FType2 && !(IsScalarAdvancedFieldType(FType1) && IsScalarAdvancedFieldType(FType2)))
    RaiseVDBError(11600, kMsgExprTypesMismatch,
                  {GetOperatorName(doISNULLFUNCTION), static_cast<int>(FType1), static_cast<int>(FType2)});
  Value->Assign(GetChild(1)->GetDataValue(), true);
  // The replacement takes the first operand's type, so the result type does not vary from row to
  // row: with an integer first operand, a replacement of 2.5 is cast to integer.
  const TVDBBaseFieldType target = AdvancedToBaseFieldType(FType1);
  if (target != bftUnknown && Value->GetDataType() != target) Value->Cast(target);
  return Value.get();
}

TVDBAdvancedFieldType TVDBExprNodeIsNullFunction::GetDataType() {
  if (GetChildrenCount() == 1) return aftBoolean;
  if (GetChildrenCount() != 2) return aftUnknown;
  return TVDBExprNode::GetDataType();
}

int32_t TVDBExprNodeIsNullFunction::GetDataSize() {
  if (GetChildrenCount() != 2) return 0;
  return std::max(SizeOfNode(GetChild(0)), SizeOfNode(GetChild(1)));
}

bool TVDBExprNodeIsNullFunction::HasNullValues() {
  if (GetChildrenCount() != 2) return false;
  // The result is NULL only when the replacement is, so the first operand's nullability does not
  // matter.
  return GetChild(1)->HasNullValues();
}

// ---- NULLIF ----

TVDBVariant* TVDBExprNodeNullIfFunction::GetDataValue() {
  if (GetChildrenCount() < 2) RaiseOperandCount(30121, doNULLIFFUNCTION, GetChildrenCount(), 2);
  // Copied, because the value may be cleared below and the child's own value must stay intact.
  Value->Assign(GetChild(0)->GetDataValue(), true);
  const TVDBVariant* other = GetChild(1)->GetDataValue();
  // Clearing with the current type gives a NULL that still carries the first operand's type.
  if (Value->Compare(*other, false, FCaseInsensitive, FPartialKey) == cmprEqual) Value->Clear(Value->GetDataType());
  return Value.get();
}

// The result is the first operand or NULL, so type and size come from that operand alone.
TVDBAdvancedFieldType TVDBExprNodeNullIfFunction::GetDataType() { return TypeOfNode(GetChild(0)); }
int32_t TVDBExprNodeNullIfFunction::GetDataSize() { return SizeOfNode(GetChild(0)); }
bool TVDBExprNodeNullIfFunction::HasNullValues() { return GetChild(0) != nullptr && GetChild(0)->HasNullValues(); }

// ---- COALESCE and CASE: one result type over their result branches ----

void TVDBExprNodeVarcharResultFunction::DetectResultType() {
  // A known FType marks the work as done, so later calls reuse the first answer. If all branches
  // are NULL literals it stays unknown and the loop runs again on the next call.
  if (FType != aftUnknown) return;
  FSize = 0;
  for (int32_t i = 0; i < GetChildrenCount(); ++i) {
    TVDBExprNode* child = GetChild(i);
    if (child == nullptr || IgnoreChildInResultType(i) || IsNullLiteral(child)) continue;
    const TVDBAdvancedFieldType t = child->GetDataType();
    const int32_t s = child->GetDataSize();
    if (FType == aftUnknown) {
      FType = t;
      FSize = s;
      continue;
    }
    // String branches of sizes 10 and 20 give 20. A string meeting a non-string has no usable
    // common size and sets 0.
    FSize = IsStringAdvancedFieldType(FType) && IsStringAdvancedFieldType(t) ? std::max(FSize, s) : 0;
    FType = GetCommonAdvancedFieldType(FType, t);
  }
  FBaseType = AdvancedToBaseFieldType(FType);
  // A string result needs some length limit, so 1024 stands in when the branches gave none.
  if (IsStringAdvancedFieldType(FType) && FSize == 0) FSize = 1024;
}

TVDBAdvancedFieldType TVDBExprNodeVarcharResultFunction::GetDataType() {
  DetectResultType();
  return FType;
}

int32_t TVDBExprNodeVarcharResultFunction::GetDataSize() {
  DetectResultType();
  return FSize;
}

// Evaluates the node, so the answer holds for the current operand values and not for all rows.
bool TVDBExprNodeVarcharResultFunction::HasNullValues() { return GetDataValue()->IsNull(); }

TVDBVariant* TVDBExprNodeCoalesceFunction::GetDataValue() {
  DetectResultType();
  for (int32_t i = 0; i < GetChildrenCount(); ++i) {
    if (GetChild(i) == nullptr) continue;
    Value->Assign(GetChild(i)->GetDataValue(), true);
    // Operands after the first non-NULL one are not evaluated.
    if (Value->IsNull()) continue;
    Value->SetMaxStrLen(FSize);
    if (FBaseType != bftUnknown && Value->GetDataType() != FBaseType) Value->Cast(FBaseType);
    break;
  }
  return Value.get();
}

// The chosen branch's value is copied, never linked (see the ownership rules in VDBExprNode.h).
TVDBVariant* TVDBExprNodeCase::GetDataValue() {
  // Without this a CASE where no branch applies and no ELSE exists would return the value of the
  // previous evaluation.
  Value->Clear(FBaseType);
  const int32_t count = GetChildrenCount();
  auto child = [this](int32_t i) -> TVDBExprNode* {
    if (GetChild(i) == nullptr) RaiseVDBError(11338, kMsgExprNoChildren);
    return GetChild(i);
  };
  const int32_t first = FSimpleForm ? 1 : 0;  // the first WHEN
  // Children lie as operand (simple form only), WHEN/THEN pairs, then ELSE. With two WHENs the
  // simple form has first = 1, pairs at 1-2 and 3-4, and ELSE at 5; the searched form has pairs at
  // 0-1 and 2-3, and ELSE at 4.
  const int32_t elseIndex = first + 2 * FNumWhen;
  if (FSimpleForm) {
    // The operand is evaluated once for all WHENs, which are then tried in order; those after the
    // first match are not evaluated.
    const TVDBVariant* operand = child(0)->GetDataValue();
    for (int32_t b = 0; b < FNumWhen; ++b) {
      const int32_t w = first + 2 * b;
      if (operand->Compare(*child(w)->GetDataValue(), false, FCaseInsensitive, false) != cmprEqual) continue;
      Value->Assign(child(w + 1)->GetDataValue(), true);
      return Value.get();
    }
  } else {
    for (int32_t b = 0; b < FNumWhen; ++b) {
      const int32_t w = 2 * b;
      // Evaluated as a condition, so an unknown WHEN counts as false and the next one is tried.
      if (!child(w)->GetBooleanValue()) continue;
      Value->Assign(child(w + 1)->GetDataValue(), true);
      return Value.get();
    }
  }
  // An ELSE is present only if there is a child beyond the last pair.
  if (count > elseIndex) Value->Assign(child(elseIndex)->GetDataValue(), true);
  return Value.get();
}

}  // namespace vdb
