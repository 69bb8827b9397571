// Evaluation, result type and size of the text functions and of CAST. Text operators keep the kind
// of their text operand (8-bit or wide); an empty result is a NULL text, as the engine keeps no
// empty texts.
#include <algorithm>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/sql/expr/VDBExprMessages.h"
#include "dbengine/sql/expr/VDBExprNodeFunctions.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Characters with a code of 32 or less are blanks for TRIM, LTRIM and RTRIM.
template <typename S>
S TrimBlanks(const S& s, bool leading, bool trailing) {
  // The text kept is the half-open range [i, j). The second loop stops at i, so a text of blanks
  // only ends with i == j and gives an empty result. For " ab " i becomes 1 and j becomes 3, which
  // leaves "ab". The cast to an unsigned type matters for 8-bit text: where char is signed, a
  // character above 127 is negative and would count as a blank.
  size_t i = 0, j = s.size();
  if (leading)
    while (i < j && static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[i])) <= 32) ++i;
  if (trailing)
    while (j > i && static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[j - 1])) <= 32) --j;
  return s.substr(i, j - i);
}

// Every occurrence of what in s replaced by with, left to right; an empty what replaces nothing.
template <typename S>
S ReplaceAll(const S& s, const S& what, const S& with) {
  // An empty what would be found at from again and again without moving it on, so the loop below
  // would never end.
  if (what.empty()) return s;
  S out;
  size_t from = 0;
  // The search goes on behind the match in s, so text that came from with is never searched again.
  // Replacing "aa" by "b" in "aaa" gives "ba": one match at 0, then the rest from 2.
  for (size_t at = s.find(what); at != S::npos; at = s.find(what, from)) {
    out.append(s, from, at - from);
    out += with;
    from = at + what.size();
  }
  out.append(s, from, S::npos);
  return out;
}

// The 1-based position of what in s, or 0.
template <typename S>
int32_t Position(const S& what, const S& s) {
  // Without this test an empty what would be found at index 0 and reported as position 1.
  if (what.empty()) return 0;
  const size_t at = s.find(what);
  return at == S::npos ? 0 : static_cast<int32_t>(at + 1);
}

// A value's text as the given kind; NULL reads as empty. A value that is not text is converted to
// the kind's varchar type first.
String WideTextOf(const TVDBVariant& v) { return v.GetAsWideString(); }

}  // namespace

// ---- Text functions ----

bool TVDBExprNodeStringFunction::LoadStringArgument() {
  // TRIM with two operands has the trim character first and the text second; all other forms have
  // the text first.
  const int32_t index = Operator == doTRIM && GetChildrenCount() == 2 ? 1 : 0;
  TVDBExprNode* operand = GetChild(index);
  if (operand == nullptr) RaiseVDBError(11338, kMsgExprNoChildren);
  // Works on a copy, as the callers change Value in place and the operand's own value must stay as
  // it was.
  Value->Assign(operand->GetDataValue(), true);
  Value->SetMaxStrLen(0);
  if (!Value->IsStringDataType()) Value->Cast(bftVarchar);
  // False means a NULL text. Most callers then stop and leave that NULL in Value as the result.
  return !Value->IsNull();
}

// TRIM with a given character. Only the first character of the trim operand is used, and a NULL
// one makes the result NULL before the text is even read. Both texts are compared as UTF-16, so
// one pair of loops serves 8-bit and wide text; the result goes back in the kind of the text
// operand.
void TVDBExprNodeStringFunction::EvaluateTrimWithChar() {
  TVDBVariant trimChar(bftUnknown);
  trimChar.Assign(GetChild(0)->GetDataValue(), true);
  if (trimChar.IsNull()) {
    Value->Clear(Value->GetDataType());
    return;
  }
  if (!trimChar.IsStringDataType()) trimChar.Cast(bftVarchar);
  if (!LoadStringArgument()) return;
  const bool wide = Value->IsWideStringDataType();
  const String c = wide ? trimChar.GetAsWideString() : platform::Win1252ToUtf16(trimChar.GetAsString());
  // An empty trim character (only a conversion can give one) trims nothing.
  if (c.empty()) return;
  const String s = wide ? Value->GetAsWideString() : platform::Win1252ToUtf16(Value->GetAsString());
  const size_t L = s.size();
  size_t i = 0, j = L;  // the result is s[i, j)
  // Each loop runs over the whole text without regard to the other. For "xxaxx" and 'x', i becomes
  // 2 and j becomes 3, which leaves "a".
  if (FTrimType != attTrailing)
    while (i < L && s[i] == c[0]) ++i;
  if (FTrimType != attLeading)
    while (j > 0 && s[j - 1] == c[0]) --j;
  // A text of trim characters only makes the ends meet or cross: "xxx" trimmed on both sides gives
  // i = 3 and j = 0. This must be caught before j - i, which would wrap around as an unsigned
  // number.
  if (i >= j) {
    Value->Clear(Value->GetDataType());
    return;
  }
  const String part = s.substr(i, j - i);
  if (wide) Value->SetAsWideString(part);
  else Value->SetAsString(platform::Utf16ToWin1252(part));
}

// Builds the result in the node's own Value and returns a pointer to it, so the next evaluation of
// this node overwrites what the caller holds. Operands that are still needed are read or copied
// before Value is cleared or set.
TVDBVariant* TVDBExprNodeStringFunction::GetDataValue() {
  // Raises an error instead of returning nullptr; i + 1 is the number of operands needed to reach
  // this one.
  auto child = [this](int32_t i) -> TVDBExprNode* {
    if (GetChild(i) == nullptr) RaiseOperandCount(30131, Operator, GetChildrenCount(), i + 1);
    return GetChild(i);
  };
  TVDBVariant& v = *Value;
  switch (Operator) {
    case doCONCAT:
      // The return value is ignored, so a NULL first operand does not end the concatenation. What
      // NULL does to the result is left to Add.
      LoadStringArgument();
      for (int32_t i = 1; i < GetChildrenCount(); ++i) v.Add(*child(i)->GetDataValue());
      break;
    case doUPPER: case doLOWER: {
      if (!LoadStringArgument()) break;
      const bool upper = Operator == doUPPER;
      if (v.IsWideStringDataType()) {
        const String s = v.GetAsWideString();
        v.SetAsWideString(upper ? WideUpperCaseString(s) : WideLowerCaseString(s));
      } else {
        // 8-bit text takes a detour through UTF-16, so that accented letters change case too and
        // not just A to Z.
        const String s = platform::Win1252ToUtf16(v.GetAsString());
        v.SetAsString(platform::Utf16ToWin1252(upper ? platform::WideUpperCase(s) : platform::WideLowerCase(s)));
      }
      break;
    }
    case doTRIM: case doLTRIM: case doRTRIM: {
      if (Operator == doTRIM && GetChildrenCount() == 2) {
        EvaluateTrimWithChar();
        break;
      }
      if (!LoadStringArgument()) break;
      // Each flag excludes only the opposite one-sided operator, so TRIM gets both.
      const bool leading = Operator != doRTRIM, trailing = Operator != doLTRIM;
      if (v.IsWideStringDataType()) v.SetAsWideString(TrimBlanks(v.GetAsWideString(), leading, trailing));
      else v.SetAsString(TrimBlanks(v.GetAsString(), leading, trailing));
      break;
    }
    case doLENGTH: {
      TVDBVariant text(bftUnknown);
      text.Assign(child(0)->GetDataValue(), true);
      if (!text.IsStringDataType()) text.Cast(bftVarchar);
      v.Clear(bftSignedInt32);
      // The length of a NULL text is 0, not NULL, in line with empty texts being NULL.
      v.SetAsInteger(text.IsNull() ? 0 : std::max(text.StrLen(), 0));
      break;
    }
    case doPOS: {
      TVDBVariant what(bftUnknown), in(bftUnknown);
      what.Assign(child(0)->GetDataValue(), true);
      in.Assign(child(1)->GetDataValue(), true);
      // Cleared only after both operands are copied. A NULL on either side then gives 0, the same
      // answer as "not found".
      v.Clear(bftSignedInt32);
      if (what.IsNull() || in.IsNull()) {
        v.SetAsInteger(0);
        break;
      }
      if (!what.IsStringDataType()) what.Cast(bftWideVarchar);
      if (!in.IsStringDataType()) in.Cast(bftWideVarchar);
      // Bytes are compared only when both sides are 8-bit; one wide side makes both be read as
      // wide. Operands that were not text became wide above. 'b' in 'abc' gives 2.
      if (!what.IsWideStringDataType() && !in.IsWideStringDataType()) v.SetAsInteger(Position(what.GetAsString(), in.GetAsString()));
      else v.SetAsInteger(Position(what.GetAsWideString(), in.GetAsWideString()));
      break;
    }
    case doSUBString: {
      const TVDBVariant* startValue = child(1)->GetDataValue();
      const int64_t start = startValue->IsNull() ? 0 : startValue->GetAsInt64();
      int64_t length = 0;
      const bool hasLength = GetChildrenCount() > 2;
      if (hasLength) {
        const TVDBVariant* l = child(2)->GetDataValue();
        // A NULL length becomes -1, which cut turns into an empty text; a NULL start becomes 0 and
        // so means the first character.
        length = l->IsNull() ? -1 : l->GetAsInt64();
      }
      // The text is read once: without a length, its own length is taken from the same value.
      v.Assign(child(0)->GetDataValue(), true);
      v.SetMaxStrLen(0);
      if (v.IsNull()) break;
      if (!v.IsStringDataType()) v.Cast(bftVarchar);
      if (!hasLength) length = v.IsNull() ? 0 : std::max(v.StrLen(), 0);
      // A start below 1 counts as 1 and does not shorten the length. Start 2 and length 3 on
      // "hello" give from = 1 and "ell"; start -5 with the same length gives "hel".
      const int64_t from = std::max<int64_t>(start, 1) - 1;  // 0-based
      auto cut = [&](auto s) {
        using S = decltype(s);
        // Keeps substr from being called with a start behind the end of the text. A length that
        // reaches past the end needs no test, as substr stops there.
        if (length < 0 || from >= static_cast<int64_t>(s.size())) return S();
        return s.substr(static_cast<size_t>(from), static_cast<size_t>(std::min<int64_t>(length, INT32_MAX)));
      };
      if (v.IsWideStringDataType()) v.SetAsWideString(cut(v.GetAsWideString()));
      else v.SetAsString(cut(v.GetAsString()));
      break;
    }
    case doASCII: {
      const TVDBVariant* text = child(0)->GetDataValue();
      // The code returned is that of the UTF-16 character, not the Windows-1252 byte: the euro
      // sign, byte 128, gives 8364. A NULL or empty text leaves the cleared integer without a
      // value.
      const String s = text->IsNull() ? String() : platform::Win1252ToUtf16(text->GetAsString());
      v.Clear(bftSignedInt32);
      if (!s.empty()) v.SetAsInteger(static_cast<int32_t>(s[0]));
      break;
    }
    case doCHR: {
      const TVDBVariant* code = child(0)->GetDataValue();
      v.Clear(bftChar);
      if (code->IsNull()) break;
      // Only the low byte of the code counts.
      const char c = static_cast<char>(static_cast<uint8_t>(code->GetAsInt64() & 0xFF));
      v.SetAsString(AnsiString(1, c));
      break;
    }
    case doREPEAT: {
      const TVDBVariant* countValue = child(1)->GetDataValue();
      const int64_t count = countValue->IsNull() ? 0 : countValue->GetAsInt64();
      const TVDBVariant* text = child(0)->GetDataValue();
      const bool wide = text->IsWideStringDataType();
      if (count <= 0 || text->IsNull()) {
        v.Clear(wide ? bftWideVarchar : bftVarchar);
        break;
      }
      const String unit = text->GetAsWideString();
      const AnsiString ansiUnit = wide ? AnsiString() : platform::Utf16ToWin1252(unit);
      // Counted in the characters of the result's kind, as width below turns this number into
      // bytes.
      const int64_t unitLength = wide ? static_cast<int64_t>(unit.size()) : static_cast<int64_t>(ansiUnit.size());
      // The length in 64 bits, checked against the memory limit (and what a value can hold)
      // before anything is allocated.
      int64_t characters = 0, bytes = 0;
      const int64_t width = wide ? 2 : 1;
      // A maximum of 0 means that no limit is set; INT32_MAX then serves as the limit named in the
      // error.
      const int64_t limit = EngineMemoryManager != nullptr && EngineMemoryManager->MaxMemorySize() != 0
                                ? EngineMemoryManager->MaxMemorySize()
                                : INT32_MAX;
      // The order of the tests matters: characters is used only once its product is known not to
      // overflow, and bytes is added to the memory in use only once it is at most INT32_MAX. One
      // character more than the text is counted: a wide unit of 3 repeated 4 times gives 12
      // characters and (12 + 1) * 2 = 26 bytes.
      if (__builtin_mul_overflow(unitLength, count, &characters) ||
          __builtin_mul_overflow(characters + 1, width, &bytes) || bytes > INT32_MAX ||
          (EngineMemoryManager != nullptr && EngineMemoryManager->MaxMemorySize() != 0 &&
           EngineMemoryManager->TotalMemAllocated() + bytes > limit))
        RaiseVDBError(30004, kMsgExprMemoryLimit, {limit});
      if (wide) {
        String out;
        out.reserve(static_cast<size_t>(characters));
        for (int64_t k = 0; k < count; ++k) out += unit;
        v.Clear(bftWideVarchar);
        v.SetAsWideString(out);
      } else {
        AnsiString out;
        out.reserve(static_cast<size_t>(characters));
        for (int64_t k = 0; k < count; ++k) out += ansiUnit;
        v.Clear(bftVarchar);
        v.SetAsString(out);
      }
      break;
    }
    case doREPLACE: {
      const TVDBVariant* text = child(0)->GetDataValue();
      const TVDBVariant* what = child(1)->GetDataValue();
      const TVDBVariant* with = child(2)->GetDataValue();
      // The work is done in wide text whatever the operands are, and only the first operand
      // decides the kind of the result. As NULL reads as empty, a NULL what leaves the text
      // unchanged and a NULL with deletes each match.
      const String s = ReplaceAll(WideTextOf(*text), WideTextOf(*what), WideTextOf(*with));
      if (text->IsWideStringDataType()) {
        v.Clear(bftWideVarchar);
        v.SetAsWideString(s);
      } else {
        v.Clear(bftVarchar);
        v.SetAsString(platform::Utf16ToWin1252(s));
      }
      break;
    }
    default: RaiseUnknownOperator(30131, Operator);
  }
  return Value.get();
}

TVDBAdvancedFieldType TVDBExprNodeStringFunction::NonConcatDataType() {
  switch (Operator) {
    // The choice of operand must match LoadStringArgument, or the declared type would be that of
    // the trim character.
    case doTRIM: return TypeOfNode(GetChild(GetChildrenCount() == 2 ? 1 : 0));
    case doLENGTH: case doPOS: case doASCII: return aftInteger;
    case doCHR: return aftWideChar;
    default: return TypeOfNode(GetChild(0));
  }
}

int32_t TVDBExprNodeStringFunction::NonConcatDataSize() {
  switch (Operator) {
    case doTRIM: return SizeOfNode(GetChild(GetChildrenCount() == 2 ? 1 : 0));
    case doLENGTH: case doPOS: case doASCII: return 0;
    case doCHR: return 1;
    // The length of these results depends on the operands' values, so a fixed size is reported.
    // The evaluation above does not cut the text to it.
    case doREPEAT: case doREPLACE: return 1024;
    default: return SizeOfNode(GetChild(0));
  }
}

// ---- CAST ----

TVDBVariant* TVDBExprNodeCast::GetDataValue() {
  if (GetChild(0) == nullptr) RaiseVDBError(11338, kMsgExprNoChildren);
  int32_t maxLength = 0;
  if (TVDBExprNode* sizeNode = GetChild(1)) {
    const TVDBVariant* s = sizeNode->GetDataValue();
    // A missing, NULL or negative size operand ends up as a maximum length of 0.
    if (!s->IsNull()) maxLength = s->GetAsInteger();
  }
  Value->SetMaxStrLen(std::max(maxLength, 0));
  // A copy, never a link to the operand's value (see the ownership rules in VDBExprNode.h).
  Value->Assign(GetChild(0)->GetDataValue(), true);
  const TVDBBaseFieldType target = AdvancedToBaseFieldType(FCastType);
  // With an unknown target, or a value already of the target type, the copy is returned without a
  // conversion.
  if (target != bftUnknown && Value->GetDataType() != target) Value->Cast(target);
  return Value.get();
}

}  // namespace vdb
