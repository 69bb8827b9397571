/*
 * Evaluates the logical connectives and predicates of an expression tree under SQL's three-valued
 * logic, and produces a short text naming a node. GetDataValue gives the full answer, true, false
 * or NULL, in the node's own value; GetBooleanValue gives a condition's answer, where NULL counts
 * as false. For AND, OR and NOT the two run separate code, so a change to one usually needs its
 * counterpart in the other, while the predicates go through GetDataValue in both cases. Operands
 * pass through one shared scratch value, which holds only the operand loaded last.
 */
#include "dbengine/sql/expr/VDBExprNodeBoolean.h"

#include <algorithm>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExprNodeComparison.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgUnknownOperator = 63914;
}  // namespace

TVDBExprNodeBoolean::TVDBExprNodeBoolean(TVDBExpression* parentExpr, bool caseInsensitive, bool partialKey)
    : TVDBExprNode(parentExpr, caseInsensitive, partialKey), TempVal(std::make_unique<TVDBVariant>(bftLogical)) {}

TVDBExprNodeBoolean::TVDBExprNodeBoolean(TVDBExpression* parentExpr, TVDBDataOperator op, bool caseInsensitive,
                                         bool partialKey)
    : TVDBExprNodeBoolean(parentExpr, caseInsensitive, partialKey) {
  Operator = op;
}

TVDBExprNodeBoolean::TVDBExprNodeBoolean(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node,
                                         bool caseInsensitive, bool partialKey)
    : TVDBExprNodeBoolean(parentExpr, op, caseInsensitive, partialKey) {
  if (node) AddChild(std::move(node));
}

// A null operand is skipped and leaves no gap: with node1 null, node2 becomes child 0.
TVDBExprNodeBoolean::TVDBExprNodeBoolean(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1,
                                         TVDBExprNodePtr node2, bool caseInsensitive, bool partialKey)
    : TVDBExprNodeBoolean(parentExpr, op, std::move(node1), caseInsensitive, partialKey) {
  if (node2) AddChild(std::move(node2));
}

TVDBExprNodeBoolean::TVDBExprNodeBoolean(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1,
                                         TVDBExprNodePtr node2, TVDBExprNodePtr node3, bool caseInsensitive,
                                         bool partialKey)
    : TVDBExprNodeBoolean(parentExpr, op, std::move(node1), std::move(node2), caseInsensitive, partialKey) {
  if (node3) AddChild(std::move(node3));
}

// Must not return: GetBooleanValue has no result to give after its default case.
void TVDBExprNodeBoolean::RaiseUnknownOperator() {
  RaiseVDBError(30116, kMsgUnknownOperator, {GetOperatorName(Operator)});
}

// Links the scratch value to the child's data without copying and tells whether it is non-NULL.
// The link holds only until that child is evaluated again, so callers read TempVal before loading
// anything else.
bool TVDBExprNodeBoolean::LoadChild(int32_t index) {
  TVDBExprNode* child = GetChild(index);
  TVDBVariant* v = child != nullptr ? child->GetDataValue() : nullptr;
  TempVal->Assign(v, false);
  return !TempVal->IsNull();
}

TVDBVariant* TVDBExprNodeBoolean::GetDataValue() {
  Value->Clear(bftLogical);
  bool isNull = false, result = false;
  switch (Operator) {
    case doNOT:
      if (!LoadChild(0)) isNull = true;
      else result = !TempVal->GetAsBoolean();
      break;
    case doAND:
      result = true;
      for (int32_t i = 0; i < GetChildrenCount(); ++i) {
        if (!LoadChild(i)) {
          // NULL does not settle an AND, since a later false still decides it: NULL AND FALSE is
          // false, NULL AND TRUE stays NULL. Hence the loop goes on, and a false operand resets
          // isNull.
          isNull = true;
          continue;
        }
        if (!TempVal->GetAsBoolean()) {
          isNull = false;
          result = false;
          break;
        }
      }
      break;
    case doOR:
      result = false;
      for (int32_t i = 0; i < GetChildrenCount(); ++i) {
        if (!LoadChild(i)) {
          // The mirror of AND: NULL OR TRUE is true, NULL OR FALSE stays NULL.
          isNull = true;
          continue;
        }
        if (TempVal->GetAsBoolean()) {
          isNull = false;
          result = true;
          break;
        }
      }
      break;
    case doIN: case doNOTIN: {
      // IN over a NULL value is NULL, as every other predicate over an unknown value. The tested
      // value is read once per evaluation (running totals and calls must not run twice).
      TVDBExprNode* tested = GetChild(0);
      TVDBVariant* tv = tested != nullptr ? tested->GetDataValue() : nullptr;
      if (tv == nullptr || tv->IsNull()) {
        isNull = true;
        break;
      }
      TVDBVariant testedValue(bftUnknown);
      testedValue.Assign(tv, true);
      // Not found in a list that holds a NULL is unknown as well.
      result = EvaluateInList(this, testedValue, &isNull) != (Operator == doNOTIN);
      Value->Clear(bftLogical);
      break;
    }
    case doBETWEEN: case doNOTBETWEEN: result = EvaluateBetween(this, isNull) != (Operator == doNOTBETWEEN); break;
    case doLIKE: case doNOTLIKE: result = EvaluateLike(this, isNull) != (Operator == doNOTLIKE); break;
    // isNull stays false here, so IS NULL and IS NOT NULL yield true or false, never NULL.
    case doISNULL: result = !LoadChild(0); break;
    case doISNOTNULL: result = LoadChild(0); break;
    default: RaiseUnknownOperator();
  }
  // Value was cleared to a logical NULL, so leaving it unset is how NULL is returned.
  if (!isNull) Value->SetAsBoolean(result);
  return Value.get();
}

bool TVDBExprNodeBoolean::GetBooleanValue() {
  switch (Operator) {
    case doNOT: {
      // NOT over an unknown operand is unknown, which no condition accepts: only a false operand
      // makes NOT true.
      TVDBExprNode* c = GetChild(0);
      if (c == nullptr) return true;
      // The operand's GetBooleanValue would not do here: it turns NULL into false, and negating
      // that would accept an unknown operand.
      const TVDBVariant* v = c->GetDataValue();
      return v != nullptr && !v->IsNull() && !v->GetAsBoolean();
    }
    case doAND:
      for (auto& c : Children) {
        // Children listed in FIgnoreNodes count as true and are not evaluated; GetDataValue does
        // not consult this list.
        if (FIgnoreNodes && std::find(FIgnoreNodes->begin(), FIgnoreNodes->end(), c.get()) != FIgnoreNodes->end())
          continue;
        // A NULL operand ends the loop just like a false one, as neither can satisfy a condition.
        // With no children left to test, AND is true and OR is false.
        if (!c || !c->GetBooleanValue()) return false;
      }
      return true;
    case doOR:
      for (auto& c : Children)
        if (c && c->GetBooleanValue()) return true;
      return false;
    case doIN: case doNOTIN: case doBETWEEN: case doNOTBETWEEN: case doLIKE: case doNOTLIKE: case doISNULL:
    case doISNOTNULL: {
      TVDBVariant* v = GetDataValue();
      return !v->IsNull() && v->GetAsBoolean();
    }
    default: RaiseUnknownOperator();
  }
}

String GetNodeDescription(TVDBExprNode* node) {
  if (node == nullptr) return u"nil";
  const String cls = platform::Utf8ToUtf16(node->ClassName());
  if (auto* f = dynamic_cast<TVDBExprNodeField*>(node))
    return cls + u"(" + f->GetTableName() + u"." + f->GetFieldName() + u")";
  if (auto* k = dynamic_cast<TVDBExprNodeConst*>(node)) {
    TVDBVariant* v = k->GetValue();
    String text;
    // A constant whose text conversion throws is described with empty text, so the description is
    // still produced.
    try {
      text = v->IsNull() ? String() : v->GetAsWideString();
    } catch (const platform::Exception&) {
      text.clear();
    }
    return cls + u"(" + text + u")";
  }
  // Other nodes show operator and child count, in the form class(operator,2) for a node with two
  // children.
  return cls + u"(" + GetOperatorName(node->GetOperator()) + u"," + platform::IntToStr(node->GetChildrenCount()) +
         u")";
}

}  // namespace vdb
