/*
 * Gives the nodes of a SQL expression tree their shared behaviour: a node owns its children and,
 * by default, answers a question or handles a notification by passing it down to them. Questions
 * stop at the first child that settles the answer, while notifications such as Init, Accumulate
 * and AssignCursor visit the children in order. Evaluation is left to derived classes, since
 * GetDataValue throws here, yet GetBooleanValue, HasNullValues and the HEX case of GetDataSize
 * depend on it. Copying is a recursion between MakeCopy, which creates the node, and Assign, which
 * fills it and copies the children. Child slots may be empty, so loops test the pointer first.
 */
#include "dbengine/sql/expr/VDBExprNode.h"

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExprNodeComparison.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Same number as kMsgExprNilPointer in VDBExprMessages.h, so the two have to change together.
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgInvalidSourceClass = 64017;
constexpr int32_t kMsgCannotCopy = 64018;

// Display names by ordinal; an empty entry displays as "unknown".
const char16_t* const kOperatorNames[DataOperatorCount] = {
    nullptr, u"=", u"<>", u">", u"<", u">=", u"<=", u"NOT", u"AND", u"OR", nullptr, nullptr, nullptr, nullptr,
    u"LIKE", u"NOT LIKE", u"ISNULL", u"IS NULL", u"IS NOT NULL", nullptr, nullptr, u"+", u"-", u"*", u"/", u"||",
    u"UPPER", u"LOWER", u"TRIM", u"LTRIM", u"RTRIM", nullptr, nullptr, nullptr, u"SUM", u"AVG", u"MIN", u"MAX",
    u"COUNT", u"COUNT(*)", nullptr, nullptr, nullptr, nullptr, nullptr, u"YEAR", u"QUARTER", nullptr, u"DAY",
    u"WEEKDAY", u"DAYOFWEEK", nullptr, nullptr, u"HOUR", u"MINUTE", u"SECOND", u"MSECOND", nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, u"CUMSUM", u"CUMPROD", u"GROUP_CONCAT", nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, u"DAYOFYEAR", u"ISOWEEK", u"WEEK", u"STDDEV", u"ASCII", u"CHR", u"REPEAT",
    u"REPLACE", u"EXP", u"LOG", u"LOG10", u"COS", u"SIN", u"ACOS", u"ASIN", u"ATAN", u"ATAN2", u"COT", u"TAN",
    u"SQR", u"SQRT", u"DEGREES", u"RADIANS", u"PI"};

String AddressText(const void* p) { return platform::IntToHex(reinterpret_cast<uintptr_t>(p), 8); }

}  // namespace

// The table is indexed by enum ordinal, so a new operator must get its entry at the matching
// position. Ordinals beyond the last listed name are null entries and, like out-of-range numbers,
// give "unknown", which lets error messages be built from a bad ordinal.
String GetOperatorName(int32_t ordinal) {
  if (ordinal < 0 || ordinal >= DataOperatorCount || kOperatorNames[ordinal] == nullptr) return u"unknown";
  return kOperatorNames[ordinal];
}

String GetOperatorName(TVDBDataOperator op) { return GetOperatorName(static_cast<int32_t>(op)); }

// Numeric results reserve one place beyond the longest digit string, for example 16 digits give 17
// for a 64-bit integer. Text takes two digits per unit of size plus 2, so size 10 gives 22, and a
// size of zero falls back to 1024. Types not listed give 0.
int32_t HexResultSize(TVDBAdvancedFieldType t, int32_t childSize) {
  switch (t) {
    case aftChar: case aftString: case aftWideString: case aftMemo: case aftFormattedMemo: case aftWideMemo:
      return childSize * 2 <= 0 ? 1024 : childSize * 2 + 2;
    // Unsigned 8- and 16-bit values give 2 and 4 digits; negative signed 8- and 16-bit values are
    // written as 32-bit patterns, 8 digits.
    case aftByte: case aftAutoIncByte: return 3;
    case aftWord: case aftAutoIncWord: return 5;
    case aftShortint: case aftAutoIncShortint: case aftSmallint: case aftAutoIncSmallint:
    case aftInteger: case aftCardinal: case aftAutoInc: case aftAutoIncInteger: case aftAutoIncCardinal:
      return 9;
    case aftLargeint: case aftAutoIncLargeint: return 17;
    default: return 0;
  }
}

// ---- Construction ----

TVDBExprNode::TVDBExprNode(TVDBExpression* parentExpr, bool caseInsensitive, bool partialKey)
    : Value(std::make_unique<TVDBVariant>(bftUnknown)),
      FCaseInsensitive(caseInsensitive),
      FPartialKey(partialKey),
      LParentExpr(parentExpr) {}

// The constructors delegate in a chain, each adding one thing to the one before, so operands are
// appended in order. A null operand is skipped rather than stored: with a null node1, node2
// becomes child 0.
TVDBExprNode::TVDBExprNode(TVDBExpression* parentExpr, TVDBDataOperator op, bool caseInsensitive, bool partialKey)
    : TVDBExprNode(parentExpr, caseInsensitive, partialKey) {
  Operator = op;
}

TVDBExprNode::TVDBExprNode(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1,
                           bool caseInsensitive, bool partialKey)
    : TVDBExprNode(parentExpr, op, caseInsensitive, partialKey) {
  if (node1) AddChild(std::move(node1));
}

TVDBExprNode::TVDBExprNode(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1,
                           TVDBExprNodePtr node2, bool caseInsensitive, bool partialKey)
    : TVDBExprNode(parentExpr, op, std::move(node1), caseInsensitive, partialKey) {
  if (node2) AddChild(std::move(node2));
}

TVDBExprNode::TVDBExprNode(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1,
                           TVDBExprNodePtr node2, TVDBExprNodePtr node3, bool caseInsensitive, bool partialKey)
    : TVDBExprNode(parentExpr, op, std::move(node1), std::move(node2), caseInsensitive, partialKey) {
  if (node3) AddChild(std::move(node3));
}

// Inside a destructor this call runs the base version of Clear, even if a derived class overrides
// it.
TVDBExprNode::~TVDBExprNode() { Clear(); }

// ---- Children ----

TVDBExprNode* TVDBExprNode::GetChild(int32_t index) const {
  // A null result can mean a bad index or an empty slot; callers cannot tell the two apart.
  if (index < 0 || index >= GetChildrenCount()) return nullptr;
  return Children[static_cast<size_t>(index)].get();
}

void TVDBExprNode::AddChild(TVDBExprNodePtr node) {
  // The height must be noted before the move, because afterwards node is empty.
  NoteChildHeight(node.get());
  Children.push_back(std::move(node));
}

// Ownership passes to the caller. The slot is erased, so later children move down by one and
// indexes held by the caller go stale; FHeight is left as it was.
TVDBExprNodePtr TVDBExprNode::TakeChild(int32_t index) {
  if (index < 0 || index >= GetChildrenCount()) return nullptr;
  TVDBExprNodePtr node = std::move(Children[static_cast<size_t>(index)]);
  Children.erase(Children.begin() + index);
  return node;
}

// Returns the former child, leaving the other positions unchanged. With a bad index the new node
// itself comes back, so it is not lost, and a caller can detect the failure by comparing pointers.
TVDBExprNodePtr TVDBExprNode::ReplaceChild(int32_t index, TVDBExprNodePtr node) {
  if (index < 0 || index >= GetChildrenCount()) return node;
  TVDBExprNodePtr old = std::move(Children[static_cast<size_t>(index)]);
  NoteChildHeight(node.get());
  Children[static_cast<size_t>(index)] = std::move(node);
  return old;
}

// Compares addresses, not contents. A null argument finds the first empty slot, if there is one.
int32_t TVDBExprNode::IndexOfChild(const TVDBExprNode* node) const {
  for (size_t i = 0; i < Children.size(); ++i)
    if (Children[i].get() == node) return static_cast<int32_t>(i);
  return -1;
}

// ---- Virtual operations ----

void TVDBExprNode::AdjustConstantTypes() {
  for (auto& c : Children)
    if (c) c->AdjustConstantTypes();
}

// A node without children answers true, whereas HasFieldsOfAO answers false for it, so a leaf that
// refers to a row source needs its own versions.
bool TVDBExprNode::IsLinkedToSourceDataset(TVDBRowSource* ao) {
  for (auto& c : Children)
    if (c && !c->IsLinkedToSourceDataset(ao)) return false;
  return true;
}

bool TVDBExprNode::HasFieldsOfAO(TVDBRowSource* ao) {
  for (auto& c : Children)
    if (c && c->HasFieldsOfAO(ao)) return true;
  return false;
}

TVDBVariant* TVDBExprNode::GetDataValue() { throw platform::EAbstractError(u"Abstract Error"); }

// NULL is reported as false. Code that must tell unknown from false has to look at GetDataValue
// itself.
bool TVDBExprNode::GetBooleanValue() {
  TVDBVariant* v = GetDataValue();
  if (v == nullptr) RaiseVDBError(12384, kMsgNilPointer);
  if (v->IsNull()) return false;
  return v->GetAsBoolean();
}

bool TVDBExprNode::IsAggregated() {
  for (auto& c : Children)
    if (c && c->IsAggregated()) return true;
  return false;
}

bool TVDBExprNode::IsCountAll() {
  for (auto& c : Children)
    if (c && c->IsCountAll()) return true;
  return false;
}

void TVDBExprNode::Init() {
  for (auto& c : Children)
    if (c) c->Init();
}

void TVDBExprNode::Accumulate(int32_t increment) {
  for (auto& c : Children)
    if (c) c->Accumulate(increment);
}

void TVDBExprNode::AssignAO(TVDBRowSource* ao) {
  for (auto& c : Children)
    if (c) c->AssignAO(ao);
}

// A null cursor keeps the current case setting but is still passed on to the children.
void TVDBExprNode::AssignCursor(TVDBCursor* cursor) {
  if (cursor != nullptr) FCaseInsensitive = cursor->GetCaseInsensitive();
  for (auto& c : Children)
    if (c) c->AssignCursor(cursor);
}

void TVDBExprNode::AssignCursorBuffer(void* buffer) {
  for (auto& c : Children)
    if (c) c->AssignCursorBuffer(buffer);
}

// Folds the children's types from left to right into one common type. An empty first slot gives
// aftUnknown even if later children have types, while later empty slots are skipped.
TVDBAdvancedFieldType TVDBExprNode::GetDataType() {
  if (Children.empty() || !Children[0]) return aftUnknown;
  TVDBAdvancedFieldType t = Children[0]->GetDataType();
  for (size_t i = 1; i < Children.size(); ++i)
    if (Children[i]) t = GetCommonAdvancedFieldType(t, Children[i]->GetDataType());
  return t;
}

int32_t TVDBExprNode::GetDataSize() {
  const TVDBBaseFieldType t = AdvancedToBaseFieldType(GetDataType());
  if (!IsTextBaseFieldType(t)) return 0;
  switch (Operator) {
    case doGROUP_CONCAT: return 1024;
    // The sum is an upper bound. When the node's own type is varchar a child counts as 1024
    // whatever its size; otherwise only children of unknown size do, so sizes 20 and 0 give 1044.
    case doADD: case doCONCAT: case doMIN: case doMAX: case doCAST: {
      // Summed in 64 bits so that large children cannot wrap before the cap at INT32_MAX.
      int64_t sum = 0;
      for (auto& c : Children) {
        if (!c) continue;
        const int32_t s = c->GetDataSize();
        sum += (IsVarcharBaseFieldType(t) || s <= 0) ? 1024 : s;
      }
      return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
    }
    case doHEX: {
      if (Children.empty() || !Children[0]) return 0;
      int32_t size = HexResultSize(Children[0]->GetDataType(), Children[0]->GetDataSize());
      if (Children.size() == 2 && Children[1]) {
        // The second operand is evaluated while the size is being worked out, so it must already
        // have a value then. With a text operand of size 10, the value 2 raises 22 to 24 and the
        // value 1 raises it to 23; NULL or other values add nothing.
        TVDBVariant* f = Children[1]->GetDataValue();
        if (f != nullptr && !f->IsNull()) {
          const int64_t n = f->GetAsInt64();
          if (n == 2) size += 2;
          if (n == 1) size += 1;
        }
      }
      return size;
    }
    default: return 0;
  }
}

bool TVDBExprNode::CanBeAssigned(TVDBRowSource* ao) {
  for (auto& c : Children)
    if (c && !c->CanBeAssigned(ao)) return false;
  return true;
}

bool TVDBExprNode::IsJoinCondition(TVDBRowSource*, TVDBRowSource*) { return false; }

void TVDBExprNode::ReplacePseudonyms(const std::vector<TVDBSelectListItem>& items) {
  for (auto& c : Children)
    if (c) c->ReplacePseudonyms(items);
}

void TVDBExprNode::ExtractAllParameterNodes(std::vector<TVDBExprNode*>& nodeList) {
  for (auto& c : Children)
    if (c) c->ExtractAllParameterNodes(nodeList);
}

// The two lists run in parallel: constNodeList[k] is the placeholder for fieldNodeList[k]. A child
// that put itself in the field list is swapped here by its parent, which owns the slot; fields
// found deeper were already handled by the recursive call. The result is true in both cases.
bool TVDBExprNode::ExtractAllExternalFieldNodes(std::vector<TVDBExprNode*>& fieldNodeList,
                                                std::vector<TVDBExprNode*>& constNodeList, TVDBRowSource* ao) {
  bool any = false;
  for (size_t i = 0; i < Children.size(); ++i) {
    TVDBExprNode* child = Children[i].get();
    if (!child || !child->ExtractAllExternalFieldNodes(fieldNodeList, constNodeList, ao)) continue;
    any = true;
    for (size_t k = 0; k < fieldNodeList.size(); ++k) {
      if (fieldNodeList[k] != child || k >= constNodeList.size()) continue;
      // The field now belongs to the caller's list; its constant placeholder takes the slot.
      (void)Children[i].release();
      // From here on the slot owns the placeholder, and the pointer in constNodeList no longer
      // carries ownership.
      Children[i].reset(constNodeList[k]);
      break;
    }
  }
  return any;
}

void TVDBExprNode::CheckInvalidFieldNames() {
  for (auto& c : Children)
    if (c) c->CheckInvalidFieldNames();
}

// Checks the node's own value first, then descends, so a non-null result computed from a NULL
// operand still returns true.
bool TVDBExprNode::HasNullValues() {
  TVDBVariant* v = GetDataValue();
  if (v == nullptr || v->IsNull()) return true;
  for (auto& c : Children)
    if (c && c->HasNullValues()) return true;
  return false;
}

// Derived classes that can be copied must override this; the null returned here makes MakeCopy
// raise an error.
TVDBExprNode* TVDBExprNode::CreateInstance(TVDBExpression*) { return nullptr; }

// Source must not be this node or one of its descendants, since Clear frees the children before
// they are copied. The copies are made for this node's LParentExpr, not the source's, and empty
// slots are dropped, which can shift child positions.
void TVDBExprNode::Assign(const TVDBExprNode* source) {
  if (source == nullptr) RaiseVDBError(12191, kMsgNilPointer);
  // Class names are compared by content, because comparing the raw pointers would not be reliable.
  if (std::string_view(source->ClassName()) != ClassName())
    RaiseVDBError(12192, kMsgInvalidSourceClass,
                  {platform::Utf8ToUtf16(ClassName()), platform::Utf8ToUtf16(source->ClassName())});
  Clear();
  // Clear does not touch the height, so it restarts here, before AddChild notes the new children.
  FHeight = 1;
  for (const auto& c : source->Children)
    if (c) AddChild(TVDBExprNodePtr(c->MakeCopy(LParentExpr)));
  Operator = source->Operator;
  Value->Assign(source->Value.get(), true);
  FCaseInsensitive = source->FCaseInsensitive;
  FPartialKey = source->FPartialKey;
  FIsParameter = source->FIsParameter;
  FParamCRC = source->FParamCRC;
  FParsedOperator = source->FParsedOperator;
}

void TVDBExprNode::Clear() {
  // Destructors never throw, so freeing one child cannot stop the others.
  Children.clear();
}

// Looks only at direct children and does not descend into other node classes. The first equality
// whose own search succeeds wins; that search receives node1 and node2 to fill.
TVDBExprNode* TVDBExprNode::FindComaprisonEQWithField(uint32_t fieldNameCRC, TVDBExprNode*& node1,
                                                       TVDBExprNode*& node2) {
  for (auto& c : Children) {
    auto* cmp = dynamic_cast<TVDBExprNodeComparison*>(c.get());
    if (cmp == nullptr || cmp->GetOperator() != doEQ) continue;
    if (TVDBExprNode* found = cmp->FindComaprisonEQWithField(fieldNameCRC, node1, node2)) return found;
  }
  return nullptr;
}

void TVDBExprNode::UpdateExpressionParams() {
  for (auto& c : Children)
    if (c) c->UpdateExpressionParams();
}

TVDBExprNode* TVDBExprNode::MakeCopy(TVDBExpression* parentExpr) const {
  TVDBExprNode* copy = const_cast<TVDBExprNode*>(this)->CreateInstance(parentExpr);
  if (copy == nullptr)
    RaiseVDBError(12193, kMsgCannotCopy, {platform::Utf8ToUtf16(ClassName()), AddressText(this)});
  // If Assign throws, for instance because a nested child cannot be copied, the guard frees the
  // partly filled copy. On success the caller owns the returned pointer.
  TVDBExprNodePtr guard(copy);
  copy->Assign(this);
  return guard.release();
}

bool TVDBExprNode::CorrelatedSubQueriesExists() {
  if (IsCorrelatedSubQuery()) return true;
  for (auto& c : Children)
    if (c && c->CorrelatedSubQueriesExists()) return true;
  return false;
}

}  // namespace vdb
