// Evaluation, result type and size of the date functions, DATEADD and DATEDIFF.
#include <cmath>

#include "dbengine/sql/expr/VDBExprMessages.h"
#include "dbengine/sql/expr/VDBExprNodeFunctions.h"
#include "platform/DateTime.h"
#include "platform/System.h"

namespace vdb {

namespace {

// Selects the operators that read a date operand and give one part of it. GetDataType and
// GetDataValue both rely on this list and raise an unknown-operator error for anything they have
// not handled that is missing from it, so a new part has to be added here as well as to the switch
// in GetDataValue.
bool IsDatePartFunction(TVDBDataOperator op) {
  switch (op) {
    case doYEAR: case doQUARTER: case doMONTH: case doDAY: case doWEEKDAY: case doDAYOFWEEK: case doDAYNAME:
    case doMONTHNAME: case doHOUR: case doMINUTE: case doSECOND: case doMSECOND: case doDAYOFYEAR: case doISOWEEK:
    case doWEEK:
      return true;
    default: return false;
  }
}

}  // namespace

TVDBAdvancedFieldType TVDBExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case doSYSDATE: case doCURRENT_DATE: case doCURRENT_TIME: case doTODATE: return aftDateTime;
    // The day and month names also pass IsDatePartFunction, so they must be caught here first; in
    // the default branch they would be reported as aftWord although GetDataValue gives them as
    // text.
    case doTOString: case doDAYNAME: case doMONTHNAME: return aftString;
    default:
      if (IsDatePartFunction(Operator)) return aftWord;
      RaiseUnknownOperator(30287, Operator);
  }
}

int32_t TVDBExprNodeDateFunction::GetDataSize() {
  switch (Operator) {
    case doTOString: return DateFormater->GetStringMaxSize();
    // The longest English names, "Wednesday" and "September", have 9 letters.
    case doDAYNAME: case doMONTHNAME: return 9;
    default: return 0;
  }
}

TVDBVariant* TVDBExprNodeDateFunction::GetDataValue() {
  TVDBVariant& v = *Value;
  switch (Operator) {
    case doSYSDATE:
      v.Clear(bftUnknown);
      v.SetAsTDateTime(platform::Now());
      return Value.get();
    case doCURRENT_DATE:
      v.Clear(bftUnknown);
      // The whole part of a TDateTime counts days and the fraction is the time of day, so 45000.75
      // becomes 45000.
      v.SetAsTDate(std::trunc(platform::Now()));
      return Value.get();
    case doCURRENT_TIME: {
      v.Clear(bftUnknown);
      const TDateTime now = platform::Now();
      // Keeps only the fraction: 45000.75 gives 0.75, which is 18:00. The fabs keeps the time
      // positive for a day number below zero, where now minus its truncation is negative.
      v.SetAsTTime(std::fabs(now - std::trunc(now)));
      return Value.get();
    }
    case doTODATE: {
      v.Clear(bftUnknown);
      if (GetChild(0) == nullptr) RaiseVDBError(11606, kMsgExprArgumentExpected, {GetOperatorName(Operator)});
      const TVDBVariant* text = GetChild(0)->GetDataValue();
      // A NULL operand returns the value as Clear left it, with type bftUnknown; the date parts
      // further down clear to their result type instead.
      if (text->IsNull()) return Value.get();
      const TDateTime d = DateFormater->ToDate(text->GetAsWideString());
      v.SetAsTDateTime(d);
      // The result is narrowed to what the text contained: 0.5 has no days and becomes a time,
      // 45000.0 has no fraction and becomes a date, and 45000.5 stays a date with time. Zero
      // satisfies both tests, so the d != 0 condition makes it a date only.
      const bool noDays = std::trunc(d) == 0;
      const bool noTime = d == std::trunc(d);
      if (d != 0 && noDays) v.Cast(bftTime);
      if (noTime) v.Cast(bftDate);
      return Value.get();
    }
    case doTOString: {
      v.Clear(bftUnknown);
      if (GetChild(0) == nullptr) RaiseVDBError(11606, kMsgExprArgumentExpected, {GetOperatorName(Operator)});
      const TVDBVariant* date = GetChild(0)->GetDataValue();
      if (date->IsNull()) return Value.get();
      v.SetAsWideString(DateFormater->TOString(date->GetAsTDateTime()));
      v.ConvertWideStringToAnsiStringIfNotUnicode();
      return Value.get();
    }
    default: break;
  }
  if (!IsDatePartFunction(Operator)) RaiseUnknownOperator(30130, Operator);
  if (GetChild(0) == nullptr) RaiseVDBError(11606, kMsgExprArgumentExpected, {GetOperatorName(Operator)});
  const TVDBVariant* date = GetChild(0)->GetDataValue();
  // An operand without data is handled like NULL. The result is cleared to the base type matching
  // GetDataType, so even an empty result carries the type announced for the column.
  if (date->IsNull() || date->GetDataSize() == 0) {
    v.Clear(AdvancedToBaseFieldType(GetDataType()));
    return Value.get();
  }
  const TDateTime dt = date->GetAsTDateTime();
  const platform::DateParts p = platform::DecodeDateTime(dt);
  int32_t n = 0;
  switch (Operator) {
    case doYEAR: n = p.year; break;
    // Months 1 to 3 give 1 and month 5 gives (5 - 1) / 3 + 1 = 2. Month 0 needs its own case,
    // since integer division would turn it into quarter 1.
    case doQUARTER: n = p.month == 0 ? 0 : (p.month - 1) / 3 + 1; break;
    case doMONTH: n = p.month; break;
    case doDAY: n = p.day; break;
    case doWEEKDAY: n = DayOfWeek(dt); break;
    case doDAYOFWEEK: n = DayOfTheWeek(dt); break;
    case doHOUR: n = p.hour; break;
    case doMINUTE: n = p.minute; break;
    case doSECOND: n = p.second; break;
    case doMSECOND: n = p.msec; break;
    case doDAYOFYEAR: n = DayOfTheYear(dt); break;
    case doISOWEEK: n = ISOWeekOf(dt); break;
    case doWEEK: n = WeekOfTheYear(dt); break;
    case doDAYNAME:
      v.Clear(bftWideVarchar);
      // The name is looked up with the same DayOfWeek number that doWEEKDAY returns, not with the
      // DayOfTheWeek number of doDAYOFWEEK.
      v.SetAsWideString(GetEnglishDayName(DayOfWeek(dt)));
      return Value.get();
    case doMONTHNAME:
      v.Clear(bftWideVarchar);
      v.SetAsWideString(GetEnglishMonthName(p.month));
      return Value.get();
    default: break;
  }
  v.Clear(bftUnsignedInt16);
  v.SetAsWord(static_cast<uint16_t>(n));
  return Value.get();
}

// ---- DATEADD and DATEDIFF ----

TVDBVariant* TVDBExprNodeDateAddFunction::GetDataValue() {
  TVDBExprNode* date = Operand(FDate);
  TVDBExprNode* numberNode = Operand(FNumber);
  if (date == nullptr) RaiseVDBError(12438, kMsgExprNilPointer);
  if (numberNode == nullptr) RaiseVDBError(12438, kMsgExprNilPointer);
  // The date is copied into this node first, so that DateAdd changes the copy and the operand
  // keeps its own value.
  Value->Assign(date->GetDataValue(), true);
  // The number is read as an integer: NULL counts as 0 and leaves the date as it is, with its type.
  const TVDBVariant* number = numberNode->GetDataValue();
  if (!number->IsNull()) Value->DateAdd(FDatePart, number->GetAsInteger());
  return Value.get();
}

TVDBAdvancedFieldType TVDBExprNodeDateAddFunction::GetDataType() {
  TVDBExprNode* date = Operand(FDate);
  if (date == nullptr) RaiseVDBError(12439, kMsgExprNilPointer);
  return date->GetDataType();
}

TVDBVariant* TVDBExprNodeDateDiffFunction::GetDataValue() {
  TVDBExprNode* startDate = Operand(FStartDate);
  TVDBExprNode* endDate = Operand(FEndDate);
  // Each operand has its own error code, 12449 for the start and 12450 for the end, which tells
  // the two cases apart although the message is the same.
  if (startDate == nullptr) RaiseVDBError(12449, kMsgExprNilPointer);
  if (endDate == nullptr) RaiseVDBError(12450, kMsgExprNilPointer);
  // DateDiff may convert its arguments: it gets copies, never the operands' own values.
  TVDBVariant end(bftUnknown), start(bftUnknown);
  end.Assign(endDate->GetDataValue(), true);
  start.Assign(startDate->GetDataValue(), true);
  Value->DateDiff(FDatePart, start, end);
  return Value.get();
}

}  // namespace vdb
