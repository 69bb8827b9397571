// The aggregate node: Init at the start of a group, Accumulate per source row, GetDataValue once at
// its end. DISTINCT aggregates, STDDEV and GROUP_CONCAT keep the group's values in a value table
// (VDBFunctionTables.h) for de-duplication, the second pass and the sorted order.
#include <cmath>

#include "dbengine/sql/expr/VDBExprMessages.h"
#include "dbengine/sql/expr/VDBExprNodeFunctions.h"
#include "dbengine/sql/expr/VDBFunctionTables.h"

namespace vdb {

TVDBExprNodeAggregated::~TVDBExprNodeAggregated() = default;

TVDBAdvancedFieldType TVDBExprNodeAggregated::GetDataType() {
  TVDBExprNode* operand = GetChild(0);
  switch (Operator) {
    case doCOUNTALL: case doCOUNT: return aftInteger;
    case doAVG: case doSTDDEV: return aftDouble;
    case doSUM: {
      if (operand == nullptr) return aftUnknown;
      const TVDBAdvancedFieldType t = operand->GetDataType();
      return IsFloatAdvancedType(t) ? t : aftLargeint;
    }
    case doMIN: case doMAX: return operand != nullptr ? operand->GetDataType() : aftUnknown;
    case doGROUP_CONCAT: {
      if (operand == nullptr) return aftUnknown;
      const TVDBAdvancedFieldType t = operand->GetDataType();
      return IsStringAdvancedFieldType(t) ? t : aftWideChar;
    }
    default: return TVDBExprNode::GetDataType();
  }
}

void TVDBExprNodeAggregated::Init() {
  count = 0;
  Value->Clear(bftUnknown);
  FConcatStale = false;
  if (Operator == doAVG) AvgSum->Clear(bftUnknown);
  if (Operator == doGROUP_CONCAT && FGroupConcatSeparatorAnsi.empty() && FGroupConcatSeparatorWide.empty()) {
    FGroupConcatSeparatorAnsi = ",";
    FGroupConcatSeparatorWide = u",";
    if (TVDBExprNode* separator = GetChild(1)) {
      const TVDBVariant* s = separator->GetDataValue();
      FGroupConcatSeparatorWide = s->GetAsWideString();
      FGroupConcatSeparatorAnsi = s->GetAsString();
    }
  }
  if (distinct || Operator == doGROUP_CONCAT || Operator == doSTDDEV) {
    TVDBExprNode* operand = GetChild(0);
    if (operand == nullptr) RaiseVDBError(11338, kMsgExprNoChildren);
    FTempTable.reset();
    if (Operator == doSTDDEV) {
      xm = 0;
      FTempTable = CreateAggregateValueTable(aftDouble, 0, desc);
    } else {
      FTempTable = CreateAggregateValueTable(operand->GetDataType(), operand->GetDataSize(), desc);
    }
  }
}

TVDBAggregateValueTable& TVDBExprNodeAggregated::ValueTable() {
  // Made by Init; a node accumulated or read without one (no Init since it was made or copied) has
  // no group to work on.
  if (!FTempTable) RaiseVDBError(11338, kMsgExprNoChildren);
  return *FTempTable;
}

bool TVDBExprNodeAggregated::IsNewValue(const TVDBVariant& v) {
  return ValueTable().IsEmpty() || !ValueTable().Find(v);
}

void TVDBExprNodeAggregated::Accumulate(int32_t increment) {
  TVDBExprNode* operand = GetChild(0);
  TVDBVariant v(bftUnknown);
  if (Operator != doCOUNTALL) {
    if (operand != nullptr && !operand->HasNullValues()) v.Assign(operand->GetDataValue(), true);
    if (v.IsNull()) v.Clear(operand != nullptr ? AdvancedToBaseFieldType(operand->GetDataType()) : bftUnknown);
  }
  // With DISTINCT a value counts once: when it is new, it goes into the value table.
  auto counts = [&]() {
    if (!distinct) return true;
    if (!IsNewValue(v)) return false;
    ValueTable().Add(v);
    return true;
  };
  switch (Operator) {
    case doCOUNTALL: count += increment; break;
    case doCOUNT:
      if (!v.IsNull() && counts()) count += increment;
      break;
    case doSUM:
      if (!v.IsNull() && !v.IsNumericDataType()) RaiseNotNumeric(30132, u"SUM");
      if (v.IsNull()) {
        if (Value->IsNull()) {
          if (v.IsIntegerDataType()) {
            Value->Clear(bftSignedInt64);
            Value->SetAsInt64(0);
          } else {
            Value->Clear(bftExtended);
            Value->SetAsExtended(0);
          }
        }
      } else if (counts()) {
        StartIntegerTotal(*Value, v);
        Value->Add(v);
      }
      break;
    case doAVG:
      if (!v.IsNull() && !v.IsNumericDataType()) RaiseNotNumeric(30133, u"AVG");
      if (!v.IsNull() && counts()) {
        StartIntegerTotal(*AvgSum, v);
        AvgSum->Add(v);
        count += increment;
      }
      break;
    case doMIN: case doMAX:
      if (Value->IsNull()) {
        Value->Assign(&v, true);
      } else if (!v.IsNull()) {
        const TVDBCompareResult c = v.Compare(*Value, false, FCaseInsensitive, false);
        if (c == (Operator == doMIN ? cmprLower : cmprGreater)) Value->Assign(&v, true);
      }
      break;
    case doGROUP_CONCAT:
      if (v.IsNull()) break;
      if (!distinct || IsNewValue(v)) {
        ValueTable().Add(v);
        FConcatStale = true;
      }
      break;
    case doSTDDEV:
      if (v.IsNull()) break;
      if (v.GetDataType() != bftDouble) v.Cast(bftDouble);
      if (!distinct || IsNewValue(v)) {
        ValueTable().Add(v);
        xm += v.GetAsDouble();
        count += 1;
      }
      break;
    default: RaiseUnknownOperator(30134, Operator);
  }
}

// The value, rebuilt from the value table in index order: the first row alone, each later one after
// the separator. Built once when the group's result is read (the result is the same as rebuilding
// after every row, without the quadratic cost).
void TVDBExprNodeAggregated::RebuildGroupConcat() {
  FConcatStale = false;
  Value->Clear(bftUnknown);
  if (!FTempTable) return;
  bool first = true;
  bool wide = false;
  String wideText;
  AnsiString ansiText;
  FTempTable->Walk([&](const TVDBVariant& row) {
    if (first) {
      first = false;
      Value->Assign(&row, true);
      // Values that are not text are joined as the text of the declared type.
      if (!Value->IsStringDataType()) Value->Cast(AdvancedToBaseFieldType(GetDataType()));
      wide = Value->IsWideStringDataType();
      if (wide) wideText = Value->GetAsWideString();
      else ansiText = Value->GetAsString();
      return;
    }
    if (wide) {
      wideText += FGroupConcatSeparatorWide;
      wideText += row.GetAsWideString();
    } else {
      ansiText += FGroupConcatSeparatorAnsi;
      ansiText += row.GetAsString();
    }
  });
  if (first) return;
  if (wide) Value->SetAsWideString(wideText);
  else Value->SetAsString(ansiText);
}

TVDBVariant* TVDBExprNodeAggregated::GetDataValue() {
  switch (Operator) {
    case doCOUNTALL: case doCOUNT:
      Value->Clear(bftSignedInt32);
      Value->SetAsInteger(count);
      break;
    case doAVG:
      if (count == 0) {
        Value->Clear(bftExtended);
        break;
      }
      Value->Assign(AvgSum.get(), true);
      // The divisor overwrites the running sum, as the sum is read once per group.
      AvgSum->Clear(bftSignedInt32);
      AvgSum->SetAsInteger(count);
      Value->Division(*AvgSum);
      break;
    case doSTDDEV: {
      if (count == 0) {
        Value->Clear(bftDouble);
        break;
      }
      double result = 0;
      if (count > 1) {
        xm = xm / count;
        double squares = 0;
        ValueTable().Walk([&](const TVDBVariant& row) {
          const double d = row.GetAsDouble() - xm;
          squares += d * d;
        });
        result = std::sqrt(squares / (count - 1));
      }
      Value->Clear(bftDouble);
      Value->SetAsDouble(result);
      break;
    }
    case doGROUP_CONCAT:
      if (FConcatStale) RebuildGroupConcat();
      break;
    default: break;
  }
  return Value.get();
}

}  // namespace vdb
