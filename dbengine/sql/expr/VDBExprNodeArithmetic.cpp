// Evaluation, result type and size of the arithmetic node: each operator maps onto one operation of
// the node's value, with child 0's value as the left operand; CUMSUM and CUMPROD keep a running
// total in the value from one row to the next.
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExprMessages.h"
#include "dbengine/sql/expr/VDBExprNodeFunctions.h"

namespace vdb {

namespace {

// Raises the missing-operand error when the node has fewer than expected children.
void CheckOperands(const TVDBExprNode& node, int32_t code, int32_t expected) {
  if (node.GetChildrenCount() < expected) RaiseOperandCount(code, node.GetOperator(), node.GetChildrenCount(), expected);
}

}  // namespace

TVDBVariant* TVDBExprNodeArithmetic::GetDataValue() {
  TVDBVariant& v = *Value;
  // The parser guarantees each operator its operands; a node built otherwise fails cleanly.
  auto child = [this](int32_t i) -> TVDBVariant* {
    if (GetChild(i) == nullptr) RaiseOperandCount(30121, Operator, GetChildrenCount(), i + 1);
    return GetChild(i)->GetDataValue();
  };
  // The left operand is copied: a value linked to child 0's would dangle once that child evaluates
  // again (or fails after freeing its value) while this node's value is still read.
  auto takeFirst = [&] { v.Assign(child(0), true); };
  switch (Operator) {
    case doCUMSUM: case doCUMPROD: EvaluateRunning(); return Value.get();
    case doRANDOM:
      if (GetChildrenCount() > 0) {
        // A bound asks for an integer from the first evaluation on, so the value must not be NULL.
        v.Clear(bftSignedInt32);
        v.SetAsInteger(0);
        v.RandomData(child(0));
      } else {
        v.RandomData(nullptr);
      }
      return Value.get();
    case doPI: v.PiData(); return Value.get();
    case doEXP: CheckOperands(*this, 12485, 1); break;
    case doLOG: CheckOperands(*this, 12486, 1); break;
    case doLOG10: CheckOperands(*this, 12487, 1); break;
    case doCOS: CheckOperands(*this, 12493, 1); break;
    case doSIN: CheckOperands(*this, 12494, 1); break;
    case doACOS: CheckOperands(*this, 12497, 1); break;
    case doASIN: CheckOperands(*this, 12498, 1); break;
    case doATAN: CheckOperands(*this, 12499, 1); break;
    case doATAN2: CheckOperands(*this, 12500, 2); break;
    case doCOT: CheckOperands(*this, 12504, 1); break;
    case doTAN: CheckOperands(*this, 12505, 1); break;
    case doSQR: CheckOperands(*this, 12509, 1); break;
    case doSQRT: CheckOperands(*this, 12510, 1); break;
    case doDEGREES: CheckOperands(*this, 12515, 1); break;
    case doRADIANS: CheckOperands(*this, 12516, 1); break;
    case doADD: case doSUB: case doMUL: case doDIV: case doABS: case doCEILING: case doFLOOR: case doMOD:
    case doPOWER: case doROUND: case doTRUNCATE: case doSIGN: case doBitwiseNOT: case doBitwiseAND:
    case doBitwiseOR: case doXOR: case doSHL: case doSHR: case doHEX:
      break;
    default: RaiseUnknownOperator(30121, Operator);
  }
  takeFirst();
  const int32_t count = GetChildrenCount();
  switch (Operator) {
    case doADD:
      for (int32_t i = 1; i < count; ++i) {
        v.SetMaxStrLen(0);
        v.Add(*child(i));
      }
      v.SetMaxStrLen(0);
      break;
    case doSUB:
      if (count == 1) v.InvertValue();
      else v.Sub(*child(1));
      break;
    case doMUL:
      for (int32_t i = 1; i < count; ++i) v.Mul(*child(i));
      break;
    case doDIV: v.Division(*child(1)); break;
    case doABS: v.AbsData(); break;
    case doCEILING: v.CeilingData(); break;
    case doFLOOR: v.FloorData(); break;
    case doMOD: v.ModData(*child(1)); break;
    case doPOWER: v.PowerData(*child(1)); break;
    case doROUND: v.RoundData(count > 1 ? child(1) : nullptr); break;
    case doTRUNCATE: v.TruncateData(count > 1 ? child(1) : nullptr); break;
    case doSIGN: v.SignData(); break;
    case doBitwiseNOT: v.NotData(); break;
    case doBitwiseAND: v.AndData(*child(1)); break;
    case doBitwiseOR: v.OrData(*child(1)); break;
    case doXOR: v.XorData(*child(1)); break;
    case doSHL: v.ShlData(*child(1)); break;
    case doSHR: v.ShrData(*child(1)); break;
    case doHEX: {
      TVDBHexStringFormat format = ahexfDefault;
      if (count > 1) {
        const TVDBVariant* f = child(1);
        const int64_t n = f->IsNull() ? 0 : f->GetAsInt64();
        if (n == 1) format = ahexfDelphi;
        else if (n == 2) format = ahexfCPP;
      }
      v.HexData(format);
      break;
    }
    case doEXP: v.ExpData(); break;
    case doLOG: v.LogData(count > 1 ? child(1) : nullptr); break;
    case doLOG10: v.Log10Data(); break;
    case doCOS: v.CosData(); break;
    case doSIN: v.SinData(); break;
    case doACOS: v.AcosData(); break;
    case doASIN: v.AsinData(); break;
    case doATAN: v.AtanData(); break;
    case doATAN2: v.Atan2Data(child(1)); break;
    case doCOT: v.CotData(); break;
    case doTAN: v.TanData(); break;
    case doSQR: v.SqrData(); break;
    case doSQRT: v.SqrtData(); break;
    case doDEGREES: v.DegreesData(); break;
    case doRADIANS: v.RadiansData(); break;
    default: break;
  }
  return Value.get();
}

void TVDBExprNodeArithmetic::EvaluateRunning() {
  const bool sum = Operator == doCUMSUM;
  const char16_t* name = sum ? u"CUMSUM" : u"CUMPROD";
  if (GetChildrenCount() < 1 || GetChild(0) == nullptr)
    RaiseOperandCount(sum ? 11766 : 11767, Operator, GetChildrenCount(), 1);
  const TVDBVariant* operand = GetChild(0)->GetDataValue();
  if (!operand->IsNull() && !operand->IsNumericDataType()) RaiseNotNumeric(sum ? 11765 : 11768, name);
  if (!FPriorValue) {
    FPriorValue = std::make_unique<TVDBVariant>(bftUnknown);
    FPriorValue->Assign(operand, true);
    if (operand->IsNull()) {
      // The neutral element, in the operand's kind of number.
      if (operand->IsIntegerDataType()) {
        Value->Clear(bftSignedInt64);
        Value->SetAsInt64(sum ? 0 : 1);
      } else {
        Value->Clear(bftExtended);
        Value->SetAsExtended(sum ? 0.0L : 1.0L);
      }
    } else if (operand->IsIntegerDataType()) {
      // Integer totals are kept in 64 bits, the declared type.
      Value->Clear(bftSignedInt64);
      Value->SetAsInt64(operand->GetAsInt64());
    } else {
      Value->Assign(operand, true);
    }
    return;
  }
  if (operand->IsNull()) return;
  FPriorValue->Assign(operand, true);
  if (sum) Value->Add(*FPriorValue);
  else Value->Mul(*FPriorValue);
}

TVDBAdvancedFieldType TVDBExprNodeArithmetic::GetDataType() {
  auto childType = [this](int32_t i) { return GetChild(i) != nullptr ? GetChild(i)->GetDataType() : aftUnknown; };
  switch (Operator) {
    case doHEX: return aftString;
    case doCEILING: case doFLOOR: return aftInteger;
    case doMOD: return aftLargeint;
    case doPOWER:
      return IsIntegerBaseFieldType(AdvancedToBaseFieldType(childType(0))) ? aftLargeint : aftExtended;
    case doRANDOM: return GetChildrenCount() > 0 ? aftInteger : aftExtended;
    case doROUND: case doTRUNCATE: return GetChildrenCount() > 1 ? aftString : aftLargeint;
    case doCUMSUM: case doCUMPROD: {
      const TVDBAdvancedFieldType t = childType(0);
      return IsFloatAdvancedType(t) ? t : aftLargeint;
    }
    case doPI: return aftExtended;
    default: return TVDBExprNode::GetDataType();
  }
}

int32_t TVDBExprNodeArithmetic::GetDataSize() {
  if ((Operator == doROUND || Operator == doTRUNCATE) && GetChildrenCount() > 1) return 324;
  return TVDBExprNode::GetDataSize();
}

}  // namespace vdb
