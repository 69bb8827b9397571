/*
 * Evaluates a comparison between two operands, tells the planner whether it can drive an index
 * scan, and runs the LIKE, IN and BETWEEN tests over the children of another node. Both evaluation
 * paths go through Evaluate, whose FLastUnknown describes the latest run only. Operands are read
 * through slots set by SetOperandLinks, which has to run again whenever the children or the
 * operator change. For an index, CanUseIndex is the question to ask first; AddAsIndexScanCondition
 * then turns the comparison into a key buffer plus a search condition.
 */
#include "dbengine/sql/expr/VDBExprNodeComparison.h"

#include <memory>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExprNodeVariable.h"
#include "dbengine/sql/expr/VDBExprServices.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgUnknownOperator = 63914;
constexpr int32_t kMsgNotString = 63916;
constexpr int32_t kMsgPointerIsNil = 63987;
constexpr int32_t kMsgInvalidIndexForSearch = 63963;

bool IsField(const TVDBExprNode* n) { return dynamic_cast<const TVDBExprNodeField*>(n) != nullptr; }
bool IsConst(const TVDBExprNode* n) { return dynamic_cast<const TVDBExprNodeConst*>(n) != nullptr; }
// Operands whose value can be read without a table row. A computed operand such as A + 1 does not
// qualify, so a comparison with one is not offered to an index.
bool IsValueOperand(const TVDBExprNode* n) {
  return IsConst(n) || dynamic_cast<const TVDBExprNodeVariable*>(n) != nullptr;
}

// Characters a text field of this memory size holds.
int32_t TextCapacity(TVDBBaseFieldType t, int32_t memorySize) {
  // One character slot is held back from the memory size: 21 bytes of single-byte text hold 20
  // characters, and 42 bytes of wide text hold 42 / 2 - 1 = 20.
  return IsWideBaseFieldType(t) ? memorySize / 2 - 1 : memorySize - 1;
}

// Whether value, written into a field of type t and memory size, reads back as the same value.
bool ConvertsLosslessly(const TVDBVariant& value, TVDBBaseFieldType t, int32_t memorySize) {
  // NULLs and BLOBs are refused before the trial conversion, since neither can serve as a search
  // key here.
  if (value.IsNull() || value.GetIsBlob() || IsBLOBBaseFieldType(t)) return false;
  try {
    TVDBVariant converted(bftUnknown);
    converted.Assign(&value, true);
    converted.Cast(t);
    if (converted.IsNull()) return false;
    // Length is tested after the cast, on the text as the field would hold it. With a memory size
    // of 11 a single-byte field takes 10 characters, so an 11-character value is refused. A
    // varchar of size 0 carries no limit to test against.
    if (IsTextBaseFieldType(t) && !IsVarcharBaseFieldType(t) && converted.StrLen() > TextCapacity(t, memorySize))
      return false;
    if (IsVarcharBaseFieldType(t) && memorySize > 0 && converted.StrLen() > TextCapacity(t, memorySize))
      return false;
    TVDBVariant back(bftUnknown);
    back.Assign(&converted, true);
    back.Cast(value.GetDataType());
    // Both directions have to agree: the value cast back to its own type, and the converted value
    // compared directly with the original.
    return back.Compare(value, false, false, false) == cmprEqual &&
           converted.Compare(value, false, false, false) == cmprEqual;
  } catch (const platform::Exception&) {
    // A cast that throws means the value does not fit the type. The planner gets a plain no
    // instead of a failed query.
    return false;
  }
}

// Pattern elements of LIKE.
struct LikeElement {
  // One stands for "_" and Any for "%"; ch has a meaning only for Literal and is 0 otherwise.
  enum Kind : uint8_t { Literal, One, Any } kind;
  char16_t ch;
};

}  // namespace

bool ComparisonHolds(TVDBCompareResult r, TVDBDataOperator op) {
  switch (op) {
    case doEQ: return r == cmprEqual;
    case doNE: return r != cmprEqual;
    case doGT: return r == cmprGreater;
    case doLT: return r == cmprLower;
    case doGE: return r == cmprEqual || r == cmprGreater;
    case doLE: return r == cmprEqual || r == cmprLower;
    default: return false;
  }
}

bool MatchLikePatternEscaped(std::u16string_view text, std::u16string_view pattern, char16_t escape,
                             bool caseInsensitive) {
  String t(text), p(pattern);
  if (caseInsensitive) {
    // Text, pattern and escape are folded together. If the escape kept its case, a letter used as
    // escape would no longer be found in the upper-cased pattern.
    t = platform::WideUpperCase(t);
    p = platform::WideUpperCase(p);
    escape = platform::WideUpperCase(std::u16string_view(&escape, 1))[0];
  }
  std::vector<LikeElement> elems;
  elems.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const char16_t c = p[i];
    // The escaped character becomes a literal even when it is a wildcard: with escape "!", the
    // pattern "50!%" matches the text "50%" and not "500". An escape in last position has nothing
    // to protect and falls through to the ordinary rules.
    if (c == escape && i + 1 < p.size()) {
      elems.push_back({LikeElement::Literal, p[++i]});
    } else if (c == u'%') {
      // A run of "%" collapses into one element, as "%%" matches the same texts as "%".
      if (elems.empty() || elems.back().kind != LikeElement::Any) elems.push_back({LikeElement::Any, 0});
    } else if (c == u'_') {
      elems.push_back({LikeElement::One, 0});
    } else {
      elems.push_back({LikeElement::Literal, c});
    }
  }
  // Greedy match with one back-tracking point: linear in the text per "%".
  size_t i = 0, k = 0, star = SIZE_MAX, mark = 0;
  while (i < t.size()) {
    if (k < elems.size() && (elems[k].kind == LikeElement::One ||
                             (elems[k].kind == LikeElement::Literal && elems[k].ch == t[i]))) {
      ++i;
      ++k;
    } else if (k < elems.size() && elems[k].kind == LikeElement::Any) {
      // The "%" first matches nothing; star and mark remember where to resume if that proves too
      // short.
      star = k++;
      mark = i;
    } else if (star != SIZE_MAX) {
      // The latest "%" swallows one more character and matching restarts behind it. For "abcbd"
      // against "%bd", the "b" at 1 fails on "c", mark moves on to 3, and "bd" then matches up to
      // the end.
      k = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (k < elems.size() && elems[k].kind == LikeElement::Any) ++k;
  // The text is used up, so only "%" may remain in the pattern; a leftover literal or "_" means no
  // match.
  return k == elems.size();
}

TVDBExprNodeComparison::TVDBExprNodeComparison(TVDBExpression* parentExpr, TVDBDataOperator op,
                                               TVDBExprNodePtr node1, TVDBExprNodePtr node2,
                                               bool trueFalseNullLogic, bool caseInsensitive, bool partialKey)
    : TVDBExprNode(parentExpr, op, std::move(node1), std::move(node2), caseInsensitive, partialKey),
      F3ValueLogic(trueFalseNullLogic) {
  // The base constructor has stored the operator and the children by now, and the slots are
  // derived from both.
  SetOperandLinks();
  Value->SetAsBoolean(false);
}

TVDBExprNodeComparison::TVDBExprNodeComparison(TVDBExpression* parentExpr)
    : TVDBExprNode(parentExpr, false, false) {
  Value->SetAsBoolean(false);
}

void TVDBExprNodeComparison::SetOperandLinks() {
  FNode1 = GetChildrenCount() > 0 ? 0 : kNoOperand;
  FNode2 = GetChildrenCount() > 1 ? 1 : kNoOperand;
  // Only "=" may be turned round, because swapping the sides of "<" would change its meaning. For
  // 5 = F the slots become FNode1 = 1 and FNode2 = 0. The children keep their written order, which
  // AddAsIndexScanCondition relies on.
  if (Operator == doEQ && FNode1 != kNoOperand && !IsField(Operand(FNode1))) std::swap(FNode1, FNode2);
}

void TVDBExprNodeComparison::AdjustConstantTypes() {
  TVDBExprNodeField* field = nullptr;
  TVDBExprNodeConst* constant = nullptr;
  for (auto& c : Children) {
    if (auto* f = dynamic_cast<TVDBExprNodeField*>(c.get())) field = f;
    if (auto* k = dynamic_cast<TVDBExprNodeConst*>(c.get())) constant = k;
  }
  if (field == nullptr || constant == nullptr) return;
  const TVDBAdvancedFieldType ft = field->GetDataType();
  // Only single-byte char and string fields met by a wide constant are concerned. The constant
  // node's own value is converted in place, so every later reader of that node sees the
  // single-byte text.
  if ((ft == aftChar || ft == aftString) && IsWideAdvancedFieldType(constant->GetDataType()))
    constant->GetValue()->Cast(bftVarchar);
}

bool TVDBExprNodeComparison::Evaluate() {
  // Reset on each run, otherwise the unknown state of an earlier row would leak into this one.
  FLastUnknown = false;
  TVDBExprNode* node1 = Operand(FNode1);
  if (node1 == nullptr) RaiseVDBError(12383, kMsgUnknownOperator, {GetOperatorName(Operator)});
  TVDBVariant* a = node1->GetDataValue();
  // The NULL tests need one operand only and are settled before the second slot is looked at.
  // Their answer is never unknown.
  if (Operator == doISNULL) return a == nullptr || a->IsNull();
  if (Operator == doISNOTNULL) return !(a == nullptr || a->IsNull());
  TVDBExprNode* node2 = Operand(FNode2);
  if (node2 == nullptr) RaiseVDBError(12383, kMsgUnknownOperator, {GetOperatorName(Operator)});
  TVDBVariant* b = node2->GetDataValue();
  TVDBCompareResult r;
  const bool aNull = a == nullptr || a->IsNull(), bNull = b == nullptr || b->IsNull();
  if (aNull || bNull) {
    if (F3ValueLogic) {
      // The operator is checked before the early return too, so a wrong operator raises even when
      // an operand is NULL. The range test relies on the six comparison operators lying between
      // doEQ and doLE in the enumeration.
      if (Operator < doEQ || Operator > doLE) RaiseVDBError(12383, kMsgUnknownOperator, {GetOperatorName(Operator)});
      FLastUnknown = true;
      return false;
    }
    // Without three-valued logic NULL equals NULL and sorts below every value: NULL < 5 is true,
    // and 5 > NULL as well.
    r = aNull && bNull ? cmprEqual : (aNull ? cmprLower : cmprGreater);
  } else {
    r = a->Compare(*b, F3ValueLogic, FCaseInsensitive, FPartialKey);
  }
  if (Operator < doEQ || Operator > doLE) RaiseVDBError(12383, kMsgUnknownOperator, {GetOperatorName(Operator)});
  return ComparisonHolds(r, Operator);
}

TVDBVariant* TVDBExprNodeComparison::GetDataValue() {
  // Evaluate has to come first, as it sets the FLastUnknown read below. Clear leaves a NULL of
  // logical type, which stays as the result when the outcome is unknown.
  const bool result = Evaluate();
  Value->Clear(bftLogical);
  // As a value a comparison with a NULL operand is unknown (NULL) under three-valued logic, so that
  // NOT over it stays unknown; as a condition it is false either way.
  if (!FLastUnknown) Value->SetAsBoolean(result);
  return Value.get();
}

void TVDBExprNodeComparison::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  // The cast is unchecked: source must be a TVDBExprNodeComparison.
  const auto* s = static_cast<const TVDBExprNodeComparison*>(source);
  F3ValueLogic = s->F3ValueLogic;
  FCaseInsensitive = s->FCaseInsensitive;
  // Comes after the base Assign, since the slots depend on the operator and children copied there.
  SetOperandLinks();
}

TVDBExprNode* TVDBExprNodeComparison::FindComaprisonEQWithField(uint32_t fieldNameCRC, TVDBExprNode*& node1,
                                                                 TVDBExprNode*& node2) {
  // Only the first slot is examined. On "=" that slot holds the field whichever side it was
  // written on. When there is no match, node1 and node2 are left untouched.
  auto* f = dynamic_cast<TVDBExprNodeField*>(Operand(FNode1));
  if (f == nullptr || f->GetFieldNameCRC() != fieldNameCRC) return nullptr;
  node1 = Operand(FNode1);
  node2 = Operand(FNode2);
  return this;
}

bool TVDBExprNodeComparison::IsJoinCondition(TVDBRowSource* ao1, TVDBRowSource* ao2) {
  if (Operator != doEQ || GetChildrenCount() != 2) return false;
  // Both sides must be plain fields, and each must be found in at least one of the two row
  // sources; a null source is passed over.
  for (int32_t i = 0; i < 2; ++i) {
    auto* f = dynamic_cast<TVDBExprNodeField*>(GetChild(i));
    if (f == nullptr) return false;
    std::vector<int32_t> numbers;
    bool found = false;
    for (TVDBRowSource* ao : {ao1, ao2}) {
      if (ao == nullptr) continue;
      numbers.clear();
      if (ao->FieldExists(f->GetFieldName(), f->GetTableName(), true, numbers, false) > 0) found = true;
    }
    if (!found) return false;
  }
  return true;
}

void TVDBExprNodeComparison::FindFieldAndValue(TVDBExprNodeField*& field, TVDBExprNode*& value) const {
  field = nullptr;
  value = nullptr;
  for (const auto& c : Children) {
    if (auto* f = dynamic_cast<TVDBExprNodeField*>(c.get())) field = f;
    if (IsValueOperand(c.get())) value = c.get();
  }
}

bool TVDBExprNodeComparison::CanUseIndex(const TVDBIndexDef* indexDef) {
  TVDBExprNodeField* field;
  TVDBExprNode* value;
  FindFieldAndValue(field, value);
  if (field == nullptr || value == nullptr || indexDef == nullptr || FPartialKey) return false;
  // "<>" is left out: it selects two separate ranges, which a single search condition cannot
  // express.
  if (Operator != doEQ && Operator != doGT && Operator != doLT && Operator != doGE && Operator != doLE) return false;
  if (indexDef->GetColumnCount() < 1) return false;
  // Only the leading index column counts. For text its case rule has to equal that of the
  // comparison, or the index order would not group the rows the comparison treats as equal.
  const TVDBIndexColumn* column = indexDef->GetIndexColumn(0);
  if (IsTextBaseFieldType(field->GetBaseFieldType()) && column->GetCaseInsensitive() != FCaseInsensitive)
    return false;
  if (column->GetNameCRC() != field->GetFieldNameCRC()) return false;
  // A key is the value as the field stores it: a value that changes on the way (2.5 into an integer
  // field, a text longer than the field) would find other rows than the comparison means.
  TVDBVariant* v = value->GetDataValue();
  return v != nullptr && ConvertsLosslessly(*v, field->GetBaseFieldType(), field->GetFieldSize());
}

void TVDBExprNodeComparison::AddAsIndexScanCondition(TVDBScanSearchConditionArray& scanConditions,
                                                     const TVDBIndexDef* indexDef, TVDBList& extractedConditionsInfo,
                                                     TVDBExpressionServices* expression) {
  TVDBExprNodeField* field;
  TVDBExprNode* value;
  FindFieldAndValue(field, value);
  // Expects a comparison that CanUseIndex has accepted for this index: whether the column belongs
  // to the field is not tested again here.
  if (field == nullptr || value == nullptr) RaiseVDBError(20055, kMsgPointerIsNil);
  if (field->GetCursor() == nullptr) RaiseVDBError(20054, kMsgPointerIsNil);
  if (indexDef == nullptr || indexDef->GetColumnCount() < 1) RaiseVDBError(20057, kMsgInvalidIndexForSearch);
  TVDBDataOperator op = Operator;
  // The search condition is stated from the field's side, so a value written first mirrors the
  // operator: 5 < F becomes F > 5.
  if (IndexOfChild(field) > IndexOfChild(value)) {
    if (op == doGT) op = doLT;
    else if (op == doLT) op = doGT;
    else if (op == doGE) op = doLE;
    else if (op == doLE) op = doGE;
  }
  TVDBSearchCondition cond = scNone;
  switch (op) {
    case doEQ: cond = scEqual; break;
    case doGT: cond = scGreater; break;
    case doLT: cond = scLower; break;
    case doGE: cond = scGreaterEqual; break;
    case doLE: cond = scLowerEqual; break;
    default: RaiseVDBError(12383, kMsgUnknownOperator, {GetOperatorName(Operator)});
  }
  // A descending column stores high keys first, so the direction flips once more: F > 5 covers the
  // entries ahead of key 5 and becomes scLower.
  if (indexDef->GetIndexColumn(0)->GetDescending()) {
    if (cond == scGreater) cond = scLower;
    else if (cond == scLower) cond = scGreater;
    else if (cond == scGreaterEqual) cond = scLowerEqual;
    else if (cond == scLowerEqual) cond = scGreaterEqual;
  }
  TVDBCursor* cursor = field->GetCursor();
  // The key is a whole record buffer in which only this field is set. The search condition and the
  // extracted info share the pointer, so the buffer has to outlive both uses.
  void* key = cursor->AllocateRecordBuffer();
  try {
    TVDBVariant* v = value->GetDataValue();
    cursor->SetFieldValue(*v, field->GetFieldNo(), true, key);
    TVDBScanSearchCondition c;
    c.Condition = cond;
    c.KeyRecordBuffer = key;
    c.KeyFieldCount = 1;
    c.IndexID = indexDef->GetObjectID();
    c.Expression = nullptr;
    scanConditions.AddCondition(c);
    auto info = std::make_unique<TVDBExtractedConditionInfo>();
    info->Block = key;
    info->Node = this;
    info->Expression = expression;
    // Ownership is given up only after Add has returned; if Add throws, the unique_ptr still
    // deletes the info.
    extractedConditionsInfo.Add(info.get());
    (void)info.release();
  } catch (...) {
    cursor->FreeRecordBuffer(key);
    throw;
  }
}

bool TVDBExprNodeComparison::IsIncompatible() {
  // Only "=" is ruled out by length. An over-long constant can still satisfy "<" or "<>".
  if (Operator != doEQ) return false;
  TVDBExprNodeField* field = nullptr;
  TVDBExprNodeConst* constant = nullptr;
  for (auto& c : Children) {
    if (auto* f = dynamic_cast<TVDBExprNodeField*>(c.get())) field = f;
    if (auto* k = dynamic_cast<TVDBExprNodeConst*>(c.get())) constant = k;
  }
  if (field == nullptr || constant == nullptr) return false;
  if (!IsTextBaseFieldType(field->GetBaseFieldType())) return false;
  TVDBVariant* v = constant->GetValue();
  if (v->IsNull()) return false;
  // With a single-byte field of size 11, a 12-character constant exceeds the 10 characters a row
  // can hold, so no row equals it.
  return v->StrLen() > TextCapacity(field->GetBaseFieldType(), field->GetFieldSize());
}

// ---- Predicate tests ----

bool EvaluateLike(TVDBExprNode* node, bool& unknown) {
  unknown = false;
  TVDBExprNode* valueNode = node->GetChild(0);
  TVDBExprNode* patternNode = node->GetChild(1);
  TVDBExprNode* escapeNode = node->GetChild(2);
  if (valueNode == nullptr || patternNode == nullptr) return false;
  TVDBVariant value(bftUnknown), pattern(bftUnknown), escape(bftUnknown);
  value.Assign(valueNode->GetDataValue(), false);
  pattern.Assign(patternNode->GetDataValue(), false);
  if (escapeNode != nullptr) escape.Assign(escapeNode->GetDataValue(), false);
  // NULLs are sorted out before the type check, so a NULL operand gives unknown and not the "not a
  // string" error.
  if (value.IsNull() || pattern.IsNull() || (escapeNode != nullptr && escape.IsNull())) {
    unknown = true;
    return false;
  }
  const TVDBBaseFieldType common = GetCommonBaseFieldType(value.GetDataType(), pattern.GetDataType());
  if (!IsTextBaseFieldType(common)) RaiseVDBError(30120, kMsgNotString, {u"LIKE"});
  const bool ci = node->GetCaseInsensitive();
  if (escapeNode != nullptr) {
    const String e = escape.GetAsWideString();
    // Only the first character of the escape text is used; an empty escape falls through to
    // matching without one.
    if (!e.empty())
      return MatchLikePatternEscaped(value.GetAsWideString(), pattern.GetAsWideString(), e[0], ci);
  }
  if (IsWideBaseFieldType(common)) return MatchLikePatternWide(value.GetAsWideString(), pattern.GetAsWideString(), ci);
  return MatchLikePattern(value.GetAsString(), pattern.GetAsString(), ci);
}

bool EvaluateInList(TVDBExprNode* node) {
  TVDBExprNode* tested = node->GetChild(0);
  if (tested == nullptr) return false;
  TVDBVariant* v = tested->GetDataValue();
  if (v == nullptr || v->IsNull()) {
    node->GetValue()->Clear(bftLogical);
    return false;
  }
  TVDBVariant value(bftUnknown);
  // An own copy, kept apart from the child's value while the list items are evaluated.
  value.Assign(v, true);
  return EvaluateInList(node, value);
}

bool EvaluateInList(TVDBExprNode* node, const TVDBVariant& tested, bool* unknown) {
  bool nullItem = false;
  if (unknown != nullptr) *unknown = false;
  for (int32_t i = 1; i < node->GetChildrenCount(); ++i) {
    TVDBExprNode* item = node->GetChild(i);
    if (item == nullptr) continue;
    TVDBVariant* iv = item->GetDataValue();
    if (iv == nullptr || iv->IsNull()) {
      // A NULL item does not end the search, because a later item may still match. 3 IN (NULL, 3)
      // is true, while 4 IN (NULL, 3) is unknown.
      nullItem = true;
      continue;
    }
    if (tested.Compare(*iv, false, false, false) == cmprEqual) return true;
  }
  if (unknown != nullptr) *unknown = nullItem;
  return false;
}

bool EvaluateBetween(TVDBExprNode* node, bool& unknown) {
  unknown = false;
  TVDBExprNode *n0 = node->GetChild(0), *n1 = node->GetChild(1), *n2 = node->GetChild(2);
  if (n0 == nullptr || n1 == nullptr || n2 == nullptr) return false;
  TVDBVariant *v = n0->GetDataValue(), *lo = n1->GetDataValue(), *hi = n2->GetDataValue();
  auto isNull = [](const TVDBVariant* x) { return x == nullptr || x->IsNull(); };
  if (isNull(v)) {
    unknown = true;
    return false;
  }
  // x BETWEEN lo AND hi is x >= lo AND x <= hi: a NULL bound leaves it unknown unless the other
  // bound's test is false.
  const bool ci = node->GetCaseInsensitive();
  bool lowUnknown = isNull(lo), highUnknown = isNull(hi);
  if (!lowUnknown) {
    const TVDBCompareResult a = v->Compare(*lo, false, ci, false);
    // Leaves with unknown still false: 5 BETWEEN 10 AND NULL is plainly false, whereas 15 BETWEEN
    // 10 AND NULL passes this test and ends up unknown.
    if (a != cmprEqual && a != cmprGreater) return false;
  }
  if (!highUnknown) {
    const TVDBCompareResult b = v->Compare(*hi, false, ci, false);
    if (b != cmprEqual && b != cmprLower) return false;
  }
  unknown = lowUnknown || highUnknown;
  return !unknown;
}

}  // namespace vdb
