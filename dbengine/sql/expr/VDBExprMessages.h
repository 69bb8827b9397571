// Shared by the function node families: the catalogue texts they use, the errors raised by more
// than one family, and small questions about operands.
#pragma once

#include <cstdint>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExprNode.h"

namespace vdb {

constexpr int32_t kMsgExprUnknownOperator = 63914;
constexpr int32_t kMsgExprNotNumeric = 63917;
constexpr int32_t kMsgExprOperandCount = 64088;
constexpr int32_t kMsgExprTypesMismatch = 64101;
constexpr int32_t kMsgExprArgumentExpected = 64103;
constexpr int32_t kMsgExprNoChildren = 64275;
constexpr int32_t kMsgExprFieldNotFound = 63902;
constexpr int32_t kMsgExprNilPointer = 64160;
constexpr int32_t kMsgExprMemoryLimit = 63940;
constexpr int32_t kMsgExprCannotConvertBLOB = 64274;

// "Unknown operator: '%s'" with the operator's display name.
[[noreturn]] inline void RaiseUnknownOperator(int32_t code, TVDBDataOperator op) {
  RaiseVDBError(code, kMsgExprUnknownOperator, {GetOperatorName(op)});
}
// "Invalid number of parameters in expression. ..." with the display name and both counts.
[[noreturn]] inline void RaiseOperandCount(int32_t code, TVDBDataOperator op, int32_t count, int32_t expected) {
  RaiseVDBError(code, kMsgExprOperandCount, {GetOperatorName(op), count, expected});
}
// "Not numeric argument in numeric operator '%s'".
[[noreturn]] inline void RaiseNotNumeric(int32_t code, const char16_t* name) {
  RaiseVDBError(code, kMsgExprNotNumeric, {String(name)});
}

inline bool IsFloatAdvancedType(TVDBAdvancedFieldType t) {
  return t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency;
}
// The declared type and size of a child that may be missing (aftUnknown, 0).
inline TVDBAdvancedFieldType TypeOfNode(TVDBExprNode* n) { return n != nullptr ? n->GetDataType() : aftUnknown; }
inline int32_t SizeOfNode(TVDBExprNode* n) { return n != nullptr ? n->GetDataSize() : 0; }

// A running sum of integers is kept in 64 bits (the declared type of SUM, CUMSUM and CUMPROD), so
// that it does not wrap around in the operand's narrower type: a NULL total about to take an
// integer starts as the 64-bit zero.
inline void StartIntegerTotal(TVDBVariant& total, const TVDBVariant& operand) {
  if (!total.IsNull() || operand.IsNull() || !operand.IsIntegerDataType()) return;
  total.Clear(bftSignedInt64);
  total.SetAsInt64(0);
}

}  // namespace vdb
