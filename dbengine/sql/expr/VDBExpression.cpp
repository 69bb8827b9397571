/*
 * Holds one SQL expression as a tree of nodes under FRootExprNode, evaluates it and forwards
 * questions about it to the root. The tree comes from the SQL parser or is built directly, for
 * locates and foreign keys, as equalities joined by AND. Binding to a row source or cursor can
 * change operand types, so operators are then chosen again and constants adjusted before
 * evaluation. Adding conditions and extracting index scan conditions both work on the direct
 * children of an AND at the root. Extracted nodes leave the tree and belong to their records; what
 * stays is the remaining filter.
 */
#include "dbengine/sql/expr/VDBExpression.h"

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/sql/expr/VDBExprNodeBoolean.h"
#include "dbengine/sql/expr/VDBExprNodeComparison.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExprNodeFunctions.h"
#include "dbengine/sql/expr/VDBExprNodeVariable.h"
#include "dbengine/sql/expr/VDBExprParser.h"
#include "dbengine/sql/expr/VDBExprServices.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

namespace {
// Message numbers, passed as the second argument of RaiseVDBError. The first argument is a
// separate code: a count mismatch is raised as 30112 by ParseForLocate and as 12392 by
// SetLocateParams.
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgUnexpectedEnd = 63904;
constexpr int32_t kMsgBlankCommand = 63915;
constexpr int32_t kMsgCountMismatch = 63912;
constexpr int32_t kMsgEmptyString = 64083;
constexpr int32_t kMsgValueIsNull = 63950;
constexpr int32_t kMsgNodeIsNotField = 63872;
constexpr int32_t kMsgInvalidIndexNo = 63964;
constexpr int32_t kMsgTokenExpected = 63905;

// Accepts null, so callers can pass an empty root. Both operator and class must match, because
// callers go on to treat the children as a list of conditions that must all hold.
bool IsAndNode(const TVDBExprNode* n) {
  return n != nullptr && n->GetOperator() == doAND && dynamic_cast<const TVDBExprNodeBoolean*>(n) != nullptr;
}

// Rebuilds slot's node as the kind its operands ask for, children first.
void Rechoose(TVDBExprNodePtr& slot, TVDBExpression* parent) {
  if (!slot) return;
  TVDBExprNode* n = slot.get();
  // Children come first because the choice for this node asks whether its operands are strings,
  // and a child may itself just have become a concatenation. Each child is lifted out of its place
  // during the call, as the recursion needs an owning pointer it can replace.
  for (int32_t i = 0; i < n->GetChildrenCount(); ++i) {
    TVDBExprNodePtr child = n->ReplaceChild(i, nullptr);
    Rechoose(child, parent);
    n->ReplaceChild(i, std::move(child));
  }
  // The parsed operator is tested, not the current one: a "||" that became doCONCAT still counts
  // as doOR here, so binding to other field types can turn it back into a logical OR.
  const TVDBDataOperator parsed = n->GetParsedOperator();
  if (parsed != doOR && parsed != doADD) return;
  // One string operand is enough: a "+" between a text field and an integer becomes a
  // concatenation, while one between two integers stays arithmetic.
  bool wantConcat = false;
  for (int32_t i = 0; i < n->GetChildrenCount(); ++i) wantConcat = wantConcat || IsStringOperand(n->GetChild(i));
  const bool isConcat = dynamic_cast<TVDBExprNodeStringFunction*>(n) != nullptr;
  if (wantConcat == isConcat) return;
  TVDBExprNodePtr rebuilt;
  if (wantConcat) {
    rebuilt = std::make_unique<TVDBExprNodeStringFunction>(parent, doCONCAT, nullptr, nullptr, attBoth, true, false);
  } else if (parsed == doOR) {
    rebuilt = std::make_unique<TVDBExprNodeBoolean>(parent, doOR, n->GetCaseInsensitive(), n->GetPartialKey());
  } else {
    rebuilt = std::make_unique<TVDBExprNodeArithmetic>(parent, doADD, nullptr);
    rebuilt->SetCaseInsensitive(n->GetCaseInsensitive());
    rebuilt->SetPartialKey(n->GetPartialKey());
  }
  // Carries the parsed operator over to the new node, so that a later binding can make the choice
  // again.
  rebuilt->SetParsedOperator(parsed);
  while (n->GetChildrenCount() > 0) rebuilt->AddChild(n->TakeChild(0));
  // Has to follow the move of the operands, since the result type is worked out from them.
  if (auto* s = dynamic_cast<TVDBExprNodeStringFunction*>(rebuilt.get())) s->DetectConcatResultType(true);
  // Destroys the old node, so n and other raw pointers to it are invalid from here on. The
  // operands survive, having moved to the new node.
  slot = std::move(rebuilt);
}

}  // namespace

// Session and parameters are borrowed: they are stored as given, and Assign hands the same
// pointers to other expressions.
TVDBExpression::TVDBExpression(TVDBBaseSession* session, TVDBSQLParams* params) : LSession(session), LParams(params) {}

// Takes ownership of rootNode. The stored function is kept only together with a command; without
// one it is set to null even when the caller passes it.
TVDBExpression::TVDBExpression(TVDBBaseSession* session, TVDBSQLParams* params, TVDBExprNodePtr rootNode,
                               void* sqlCommand, TVDBStoredFunction* storedFunction)
    : LSQLCommand(sqlCommand),
      LStoredFunction(sqlCommand != nullptr ? storedFunction : nullptr),
      LSession(session),
      LParams(params),
      FRootExprNode(std::move(rootNode)) {}

TVDBExpression::~TVDBExpression() = default;

// Copies the settings and, if asked, the tree; without copyRootExprNode this expression ends up
// with no tree, as the old one is dropped either way. The source must be another expression,
// because the own tree is reset before the source's is read. LCursor is not copied.
void TVDBExpression::Assign(const TVDBExpression* source, bool copyRootExprNode) {
  if (source == nullptr) return;
  LSQLCommand = source->LSQLCommand;
  LStoredFunction = source->LStoredFunction;
  LSession = source->LSession;
  FRootExprNode.reset();
  LParams = source->LParams;
  FParams = source->FParams;
  // The copy is made for this expression, so its nodes refer to this one and not to the source.
  if (copyRootExprNode && source->FRootExprNode) FRootExprNode.reset(source->FRootExprNode->MakeCopy(this));
  LLex = source->LLex;
  FCaseInsensitive = source->FCaseInsensitive;
  FPartialKey = source->FPartialKey;
  F3ValueLogic = source->F3ValueLogic;
}

// At the end of the text only FHasToken changes and Token keeps its previous content, so FHasToken
// has to be checked before Token is used.
void TVDBExpression::ReloadToken() {
  if (LLex == nullptr) {
    FHasToken = false;
    return;
  }
  TToken t;
  FHasToken = LLex->GetCurrentToken(t);
  if (FHasToken) Token = t;
}

// ---- Parsing entry points ----

void TVDBExpression::ParseForBooleanExpression(TVDBLexer* lexer) { ParseExpression(lexer, 30118, true); }

// Starts at the lexer's current position, so the caller must already have moved it to a command
// with GetNextCommand, as ParseForFilter does for its own lexer.
void TVDBExpression::ParseForValueExpression(TVDBLexer* lexer) { ParseExpression(lexer, 30136, false); }

void TVDBExpression::ParseForFilter(TVDBCursor* cursor, const String& filter, bool caseInsensitive, bool partialKey) {
  LCursor = cursor;
  // Either side can switch case-insensitivity on, and neither can switch it off: a
  // case-insensitive cursor stays so when the argument is false. The cursor may be null.
  FCaseInsensitive = (cursor != nullptr && cursor->GetCaseInsensitive()) || caseInsensitive;
  FPartialKey = partialKey;
  TVDBLexer lexer(filter, nullptr);
  // A blank filter is an error, not a filter that accepts every row.
  if (!lexer.GetNextCommand()) RaiseVDBError(30119, kMsgBlankCommand);
  ParseForBooleanExpression(&lexer);
  // A token left after the condition would otherwise be dropped silently ("a=1 b=2" filtering on
  // a=1 alone).
  TToken rest;
  if (lexer.GetCurrentToken(rest)) {
    // The tree is dropped before raising, so a caller that catches the error is not left with the
    // first part of the filter in force.
    FRootExprNode.reset();
    RaiseVDBError(12548, kMsgTokenExpected, {String(u"end of filter"), rest.Text, rest.LineNum, rest.ColumnNum});
  }
  // The lexer is local to this call while the expression lives on, so its address must not be
  // kept. ReloadToken takes null to mean that there is no token.
  LLex = nullptr;
}

// Reads the three flags as they are at the time of the call, so callers set F3ValueLogic,
// FCaseInsensitive and FPartialKey before building their comparisons.
TVDBExprNodePtr TVDBExpression::MakeEquality(TVDBExprNodePtr field, TVDBExprNodePtr value) {
  return std::make_unique<TVDBExprNodeComparison>(this, doEQ, std::move(field), std::move(value), F3ValueLogic,
                                                  FCaseInsensitive, FPartialKey);
}

// No comparison leaves the tree as it is, which is empty here because the callers reset it first.
// A single one becomes the root without an AND around it; a=1 and b=2 become AND(a=1, b=2).
// andCaseInsensitive concerns only the AND node, as the comparisons already carry their own flag.
void TVDBExpression::CombineConditions(std::vector<TVDBExprNodePtr>& comparisons, bool andCaseInsensitive) {
  if (comparisons.empty()) return;
  if (comparisons.size() == 1) {
    FRootExprNode = std::move(comparisons[0]);
  } else {
    auto root = std::make_unique<TVDBExprNodeBoolean>(this, doAND, andCaseInsensitive, false);
    for (auto& c : comparisons) root->AddChild(std::move(c));
    FRootExprNode = std::move(root);
  }
  comparisons.clear();
}

void TVDBExpression::ParseForLocate(TVDBCursor* cursor, const String& fieldNames,
                                    const std::vector<TVDBVariant*>& keyValues, bool caseInsensitive,
                                    bool partialKey) {
  FRootExprNode.reset();
  LCursor = cursor;
  F3ValueLogic = false;
  FCaseInsensitive = (cursor != nullptr && cursor->GetCaseInsensitive()) || caseInsensitive;
  FPartialKey = partialKey;
  const std::vector<String> names = SplitNameList(fieldNames);
  const int32_t count = static_cast<int32_t>(names.size());
  const int32_t valueCount = static_cast<int32_t>(keyValues.size());
  // Names and values pair up by position. This test comes before the one for no names, so values
  // without names raise 30112, and only when both are missing is 12389 raised.
  if (count != valueCount) RaiseVDBError(30112, kMsgCountMismatch, {count, valueCount});
  if (count == 0) RaiseVDBError(12389, kMsgEmptyString);
  std::vector<TVDBExprNodePtr> comparisons;
  for (int32_t i = 0; i < count; ++i) {
    auto field = std::make_unique<TVDBExprNodeField>(this, cursor, names[static_cast<size_t>(i)], String());
    auto constant = std::make_unique<TVDBExprNodeConst>(this);
    // A null entry is allowed and leaves the constant as its constructor made it.
    if (keyValues[static_cast<size_t>(i)] != nullptr) constant->GetValue()->Assign(keyValues[static_cast<size_t>(i)], true);
    constant->GetValue()->ConvertWideStringToAnsiStringIfNotUnicode();
    comparisons.push_back(MakeEquality(std::move(field), std::move(constant)));
  }
  CombineConditions(comparisons, true);
  // Constants are fitted to the field types, which are known only with a cursor. Without one, the
  // step is left to AfterBinding once a cursor or row source is assigned.
  if (cursor != nullptr && FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

void TVDBExpression::ParseForLocate(TVDBCursor* cursor, const TVDBWideStringList& fieldNamesList,
                                    bool caseInsensitive, bool partialKey) {
  FRootExprNode.reset();
  LCursor = cursor;
  F3ValueLogic = false;
  FCaseInsensitive = (cursor != nullptr && cursor->GetCaseInsensitive()) || caseInsensitive;
  FPartialKey = partialKey;
  const int32_t count = fieldNamesList.GetCount();
  if (count == 0) RaiseVDBError(12390, kMsgEmptyString);
  std::vector<TVDBExprNodePtr> comparisons;
  for (int32_t i = 0; i < count; ++i) {
    auto field = std::make_unique<TVDBExprNodeField>(this, cursor, fieldNamesList.GetStrings(i), String());
    // Uses a numbered variable where the other overload puts a constant, so one tree can serve
    // many searches. Variable i belongs to field i, and SetLocateParams fills the parameters in
    // the same order.
    auto variable = std::make_unique<TVDBExprNodeVariable>(this, String(), nullptr, i);
    comparisons.push_back(MakeEquality(std::move(field), std::move(variable)));
  }
  CombineConditions(comparisons, FCaseInsensitive);
  if (cursor != nullptr && FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

void TVDBExpression::SetLocateParams(const std::vector<TVDBVariant*>& keyValues) {
  if (LParams == nullptr) RaiseVDBError(12391, kMsgNilPointer);
  const int32_t n = static_cast<int32_t>(keyValues.size());
  // Checked before any parameter changes, so a wrong number of values leaves the earlier ones
  // untouched.
  if (LParams->GetCount() != n) RaiseVDBError(12392, kMsgCountMismatch, {LParams->GetCount(), n});
  for (int32_t i = 0; i < n; ++i) {
    TVDBSQLParam* p = LParams->GetValue(i);
    // Read before Assign, which can change the type. A parameter that was not wide is cast back to
    // bftChar when it receives wide text, while one that was already wide stays wide.
    const bool wasWide = p->GetDataType() == bftWideChar || p->GetDataType() == bftWideVarchar;
    if (keyValues[static_cast<size_t>(i)] != nullptr) p->Assign(keyValues[static_cast<size_t>(i)], true);
    else p->Clear(bftUnknown);
    const bool isWide = p->GetDataType() == bftWideChar || p->GetDataType() == bftWideVarchar;
    if (!wasWide && isWide) p->Cast(bftChar);
  }
}

// Builds the search for the referenced row: column i of the primary index, read through
// referencedCursor, must equal the value of constraint column i in cursor's current record. With
// values 5 and NULL against index columns p and q, the tree is just p = 5. If every value is NULL
// there is no tree, and GetResult would raise.
void TVDBExpression::PrepareForeignKeyCheck(TVDBCursor* referencedCursor, TVDBCursor* cursor,
                                            const TVDBConstraintDefForeignKeyAction* constraintDef,
                                            const TVDBIndexDef* primaryIndex) {
  FRootExprNode.reset();
  LCursor = referencedCursor;
  F3ValueLogic = false;
  FCaseInsensitive = cursor != nullptr && cursor->GetCaseInsensitive();
  FPartialKey = false;
  if (cursor == nullptr || constraintDef == nullptr || primaryIndex == nullptr) RaiseVDBError(12168, kMsgNilPointer);
  std::vector<TVDBExprNodePtr> comparisons;
  TVDBFieldDefs* defs = cursor->GetFieldDefs();
  for (size_t i = 0; i < constraintDef->Columns.size(); ++i) {
    // The constraint names its columns by object ID, while GetFieldValue wants a position, so the
    // position is searched for here.
    int32_t fieldNo = -1;
    for (int32_t k = 0; k < defs->GetCount(); ++k)
      if (defs->GetDef(k)->GetObjectID() == constraintDef->Columns[i].ColumnObjectID) {
        fieldNo = k;
        break;
      }
    if (fieldNo < 0 || static_cast<int32_t>(i) >= primaryIndex->GetColumnCount()) continue;
    TVDBVariant value(bftUnknown);
    cursor->GetFieldValue(value, fieldNo, true, true);
    if (value.IsNull()) continue;
    auto constant = std::make_unique<TVDBExprNodeConst>(this);
    constant->GetValue()->Assign(&value, true);
    constant->GetValue()->ConvertWideStringToAnsiStringIfNotUnicode();
    auto field = std::make_unique<TVDBExprNodeField>(
        this, referencedCursor, primaryIndex->GetIndexColumn(static_cast<int32_t>(i))->GetFieldName(), String());
    comparisons.push_back(MakeEquality(std::move(field), std::move(constant)));
  }
  CombineConditions(comparisons, FCaseInsensitive);
  if (FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

// Works in the opposite direction to PrepareForeignKeyCheck: the values come from the primary
// index columns of cursor's record, and the compared fields are the constraint's columns in
// referencedCursor. It thus describes the rows that refer to this record.
void TVDBExpression::PrepareForeignKeyActionFilter(TVDBCursor* referencedCursor, TVDBCursor* cursor,
                                                   const TVDBConstraintDefForeignKeyAction* constraintDef,
                                                   const TVDBIndexDef* primaryIndex) {
  FRootExprNode.reset();
  LCursor = referencedCursor;
  if (cursor == nullptr || constraintDef == nullptr || primaryIndex == nullptr) RaiseVDBError(12168, kMsgNilPointer);
  // With partial matching, NULL values stay in the condition and are compared under three-valued
  // logic; with the other match types the loop leaves those columns out. This has to be set before
  // MakeEquality reads it.
  F3ValueLogic = constraintDef->MatchType == cfkmtPartial;
  FCaseInsensitive = false;
  FPartialKey = false;
  std::vector<TVDBExprNodePtr> comparisons;
  TVDBFieldDefs* defs = cursor->GetFieldDefs();
  for (size_t i = 0; i < constraintDef->Columns.size(); ++i) {
    if (static_cast<int32_t>(i) >= primaryIndex->GetColumnCount()) break;
    TVDBFieldDef* def = defs->GetFieldDefByName(primaryIndex->GetIndexColumn(static_cast<int32_t>(i))->GetFieldName());
    if (def == nullptr) continue;
    int32_t fieldNo = -1;
    // The definition was found by name, but the value is read by position, so the position is
    // recovered by comparing pointers.
    for (int32_t k = 0; k < defs->GetCount(); ++k)
      if (defs->GetDef(k) == def) fieldNo = k;
    TVDBVariant value(bftUnknown);
    cursor->GetFieldValue(value, fieldNo, true, true);
    if (value.IsNull() && !F3ValueLogic) continue;
    auto constant = std::make_unique<TVDBExprNodeConst>(this);
    constant->GetValue()->Assign(&value, true);
    constant->GetValue()->ConvertWideStringToAnsiStringIfNotUnicode();
    auto field = std::make_unique<TVDBExprNodeField>(this, referencedCursor, constraintDef->Columns[i].ColumnName,
                                                     String());
    comparisons.push_back(MakeEquality(std::move(field), std::move(constant)));
  }
  CombineConditions(comparisons, false);
  if (FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

// Lifts the conditions of nested ANDs up to the root, where index extraction can see them. They
// are appended at the end, so the order changes: AND(AND(a, b), c) becomes AND(c, a, b).
void TVDBExpression::MoveAndNodesToRoot() {
  TVDBExprNode* root = FRootExprNode.get();
  if (!IsAndNode(root)) return;
  int32_t i = 0;
  while (i < root->GetChildrenCount() - 1) {
    if (IsAndNode(root->GetChild(i))) {
      // The index stays put after a removal, because the next child has moved into this place.
      TVDBExprNodePtr inner = root->TakeChild(i);
      while (inner->GetChildrenCount() > 0) root->AddChild(inner->TakeChild(0));
    } else {
      ++i;
    }
  }
}

// ---- Evaluation ----

TVDBVariant* TVDBExpression::GetValue(bool trueFalseNullLogic) {
  if (!FRootExprNode) return nullptr;
  TVDBVariant* v = FRootExprNode->GetDataValue();
  // Overwrites the variant the root answered, not a copy, so the caller sees a logical FALSE in
  // place of NULL whatever type the expression has.
  if (v != nullptr && v->IsNull() && !trueFalseNullLogic) {
    v->Clear(bftLogical);
    v->SetAsBoolean(false);
  }
  return v;
}

bool TVDBExpression::GetResult() {
  // Unlike the questions below, which answer false for an empty expression, this raises: a missing
  // condition must not pass for one that rejects the row.
  if (!FRootExprNode) RaiseVDBError(30110, kMsgValueIsNull);
  return FRootExprNode->GetBooleanValue();
}

bool TVDBExpression::IsAggregated() { return FRootExprNode && FRootExprNode->IsAggregated(); }
bool TVDBExpression::IsCountAll() { return FRootExprNode && FRootExprNode->IsCountAll(); }
// True only when the root itself is the count; for COUNT(*) + 1 the root is the addition, so this
// answers false.
bool TVDBExpression::IsCountAllOnly() { return FRootExprNode && FRootExprNode->GetOperator() == doCOUNTALL; }

void TVDBExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}

void TVDBExpression::Accumulate(int32_t increment) {
  if (FRootExprNode) FRootExprNode->Accumulate(increment);
}

// ---- Binding ----

void TVDBExpression::AfterBinding() {
  // Operators are chosen first because that can replace nodes; the constants are then adjusted
  // against the final tree.
  RechooseTypedOperators();
  if (FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

void TVDBExpression::RechooseTypedOperators() { Rechoose(FRootExprNode, this); }

void TVDBExpression::AssignAO(TVDBRowSource* ao) {
  // The settings are taken over before the nodes are bound, so they are in place when nodes are
  // rebuilt in AfterBinding. A null ao keeps the current settings but is still passed on to the
  // nodes.
  if (ao != nullptr) {
    FCaseInsensitive = ao->FCaseInsensitive;
    LSession = ao->LSession;
    LParams = ao->LParams;
  }
  if (FRootExprNode) FRootExprNode->AssignAO(ao);
  AfterBinding();
}

void TVDBExpression::AssignCursor(TVDBCursor* cursor) {
  if (cursor != nullptr) {
    // A cursor supplies no parameters, so LParams keeps its value here, unlike in AssignAO.
    FCaseInsensitive = cursor->GetCaseInsensitive();
    LSession = cursor->GetSession();
  }
  if (FRootExprNode) FRootExprNode->AssignCursor(cursor);
  AfterBinding();
}

void TVDBExpression::AssignCursorBuffer(void* buffer) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignCursorBuffer(buffer);
  // A new buffer brings new values but the same field types, so operators need not be chosen
  // again.
  FRootExprNode->AdjustConstantTypes();
}

// ---- Questions ----

TVDBAdvancedFieldType TVDBExpression::GetDataType() { return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown; }
int32_t TVDBExpression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }
int32_t TVDBExpression::GetPrecision() { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }

// True only for a constant at the root; a field or calculation that merely evaluates to NULL does
// not count.
bool TVDBExpression::IsNullConst() {
  auto* c = dynamic_cast<TVDBExprNodeConst*>(FRootExprNode.get());
  return c != nullptr && c->GetValue()->IsNull();
}

bool TVDBExpression::IsField() { return dynamic_cast<TVDBExprNodeField*>(FRootExprNode.get()) != nullptr; }
bool TVDBExpression::IsConst() { return dynamic_cast<TVDBExprNodeConst*>(FRootExprNode.get()) != nullptr; }

void TVDBExpression::GetFieldInfo(String& tableName, String& fieldName) {
  auto* f = dynamic_cast<TVDBExprNodeField*>(FRootExprNode.get());
  // Callers that are not sure of the root can ask IsField first.
  if (f == nullptr) RaiseVDBError(30198, kMsgNodeIsNotField);
  tableName = f->GetTableName();
  fieldName = f->GetFieldName();
}

// Takes ownership and adds the node as one more condition that must hold. Adding a=1, b=2 and c=3
// in turn gives a=1, then AND(a=1, b=2), then AND(a=1, b=2, c=3), so the conditions remain direct
// children of the root. A null node changes nothing.
void TVDBExpression::AddNode(TVDBExprNodePtr node) {
  if (!node) return;
  if (IsAndNode(FRootExprNode.get())) {
    FRootExprNode->AddChild(std::move(node));
  } else if (FRootExprNode) {
    FRootExprNode = std::make_unique<TVDBExprNodeBoolean>(this, doAND, std::move(FRootExprNode), std::move(node),
                                                          FCaseInsensitive, FPartialKey);
  } else {
    FRootExprNode = std::move(node);
  }
}

void TVDBExpression::AddJoinCondition(TVDBExpression* expression) {
  if (expression == nullptr) RaiseVDBError(12168, kMsgNilPointer);
  // Moves the tree out, so the other expression is left empty and cannot be evaluated afterwards.
  TVDBExprNodePtr other = std::move(expression->FRootExprNode);
  if (!other) return;
  if (IsAndNode(FRootExprNode.get())) FRootExprNode->AddChild(std::move(other));
  else if (FRootExprNode)
    FRootExprNode = std::make_unique<TVDBExprNodeBoolean>(this, doAND, std::move(FRootExprNode), std::move(other),
                                                          true, FPartialKey);
  else FRootExprNode = std::move(other);
}

void TVDBExpression::ReplacePseudonyms(const std::vector<TVDBSelectListItem>& items) {
  if (FRootExprNode) FRootExprNode->ReplacePseudonyms(items);
}

void TVDBExpression::ExtractAllParameterNodes(std::vector<TVDBExprNode*>& nodeList) {
  if (FRootExprNode) FRootExprNode->ExtractAllParameterNodes(nodeList);
}

void TVDBExpression::ExtractAllExternalFieldNodes(std::vector<TVDBExprNode*>& fieldNodeList,
                                                  std::vector<TVDBExprNode*>& constNodeList, TVDBRowSource* ao) {
  if (FRootExprNode) FRootExprNode->ExtractAllExternalFieldNodes(fieldNodeList, constNodeList, ao);
}

void TVDBExpression::CheckInvalidFieldNames() {
  if (FRootExprNode) FRootExprNode->CheckInvalidFieldNames();
}

void TVDBExpression::UpdateExpressionParams() {
  if (FRootExprNode) FRootExprNode->UpdateExpressionParams();
}

bool TVDBExpression::CorrelatedSubQueriesExists() {
  return FRootExprNode && FRootExprNode->CorrelatedSubQueriesExists();
}

// Looks at a comparison at the root or directly under a root AND, where one incompatible condition
// is enough. Comparisons below an OR or NOT are not examined.
bool TVDBExpression::IsIncompatible() {
  TVDBExprNode* root = FRootExprNode.get();
  if (IsAndNode(root)) {
    for (int32_t i = 0; i < root->GetChildrenCount(); ++i)
      if (auto* c = dynamic_cast<TVDBExprNodeComparison*>(root->GetChild(i)); c != nullptr && c->IsIncompatible())
        return true;
    return false;
  }
  auto* c = dynamic_cast<TVDBExprNodeComparison*>(root);
  return c != nullptr && c->IsIncompatible();
}

bool TVDBExpression::IsNodeFieldChildrenLinkedToAOExists(TVDBRowSource* ao) {
  return FRootExprNode && FRootExprNode->HasFieldsOfAO(ao);
}

// ---- Index scan conditions ----

void TVDBExpression::TryExtractIndexScanConditionsFromNode(TVDBExprNodeComparison* node, TVDBIndexDefs* indexDefs,
                                                           TVDBScanSearchConditionArray& conditions,
                                                           TVDBList& extracted) {
  if (indexDefs == nullptr) return;
  // The first usable index in definition order wins, and a comparison is given to one index at
  // most. The node stays in the tree for now and is only noted in extracted.
  for (int32_t i = 0; i < indexDefs->GetCount(); ++i) {
    const TVDBIndexDef* def = indexDefs->GetIndexDef(i);
    if (!node->CanUseIndex(def)) continue;
    node->AddAsIndexScanCondition(conditions, def, extracted, this);
    return;
  }
}

void TVDBExpression::ExtractIndexScanConditions(TVDBIndexDefs* indexDefs, TVDBScanSearchConditionArray& conditions,
                                                TVDBList& extractedConditionsInfo) {
  TVDBExprNode* root = FRootExprNode.get();
  if (root == nullptr) return;
  // Only conditions that must all hold can narrow a scan. For a=1 AND (b=2 OR c=3) just a=1 is a
  // candidate, and the OR stays behind as a filter.
  std::vector<TVDBExprNodeComparison*> parts;
  if (IsAndNode(root)) {
    for (int32_t i = 0; i < root->GetChildrenCount(); ++i)
      if (auto* c = dynamic_cast<TVDBExprNodeComparison*>(root->GetChild(i))) parts.push_back(c);
  } else if (auto* c = dynamic_cast<TVDBExprNodeComparison*>(root)) {
    parts.push_back(c);
  }
  for (TVDBExprNodeComparison* c : parts) TryExtractIndexScanConditionsFromNode(c, indexDefs, conditions, extractedConditionsInfo);
  // Nodes are cut out only after the loop, so the pointers in parts stay valid while the
  // comparisons are tried.
  RemoveExtractedNodes(extractedConditionsInfo);
}

void TVDBExpression::RemoveExtractedNodes(TVDBList& extractedConditionsInfo) {
  for (int32_t i = 0; i < extractedConditionsInfo.GetCount(); ++i) {
    auto* info = static_cast<TVDBExtractedConditionInfo*>(extractedConditionsInfo.GetItem(i));
    // The list may also hold records of other expressions, whose nodes are not in this tree.
    if (info == nullptr || info->Expression != this || info->Node == nullptr) continue;
    if (FRootExprNode.get() == info->Node) {
      (void)FRootExprNode.release();  // the record holds the node now
      continue;
    }
    if (!FRootExprNode) continue;
    // Nodes are looked for only among the root's direct children, which is where
    // ExtractIndexScanConditions found them.
    const int32_t index = FRootExprNode->IndexOfChild(static_cast<TVDBExprNode*>(info->Node));
    if (index < 0) {
      // Already cut out by an earlier call: the record owns it.
      bool owned = false;
      // Several records may name the same node. The first one cuts it out, and a later one then
      // finds no index but meets its node among the entries before it. A node that is neither in
      // the tree nor in an earlier record raises 20059.
      for (int32_t k = 0; k < i; ++k)
        owned = owned || static_cast<TVDBExtractedConditionInfo*>(extractedConditionsInfo.GetItem(k))->Node == info->Node;
      if (!owned) RaiseVDBError(20059, kMsgInvalidIndexNo);
      continue;
    }
    (void)FRootExprNode->TakeChild(index).release();
    // An AND without children would be no condition at all, so the tree is dropped and the scan
    // alone decides. An AND with one child left is kept as it is.
    if (FRootExprNode->GetChildrenCount() == 0) FRootExprNode.reset();
  }
}

// ---- TVDBExpressions ----

TVDBExpression* TVDBExpressions::GetValue(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return FExprList[static_cast<size_t>(index)].get();
}

// Replaces and destroys the expression at that position. An index out of range is ignored, and the
// value passed in is then destroyed with the parameter.
void TVDBExpressions::SetValue(int32_t index, std::unique_ptr<TVDBExpression> value) {
  if (index < 0 || index >= GetCount()) return;
  FExprList[static_cast<size_t>(index)] = std::move(value);
}

// The list keeps ownership. The pointer stays valid while the list grows, as the vector moves only
// its owning pointers, but not after the entry is replaced or cleared.
TVDBExpression* TVDBExpressions::AddCreated(TVDBBaseSession* session, TVDBSQLParams* params) {
  FExprList.push_back(std::make_unique<TVDBExpression>(session, params));
  return FExprList.back().get();
}

void TVDBExpressions::Assign(const TVDBExpressions* source) {
  if (source == nullptr) RaiseVDBError(12094, kMsgNilPointer);
  // Clears before reading, so the source must be another list. Each expression is then copied with
  // its tree, and the two lists share no nodes.
  Clear();
  for (const auto& e : source->FExprList) AddCreated(e->GetSession(), e->GetLocalParams())->Assign(e.get(), true);
}

// One set of hooks for the whole program, created on the first call and therefore usable during
// static initialisation too. The functions start out empty and calling an empty one throws, so
// users test them first.
TVDBExprLayerHooks& ExprLayerHooks() {
  static TVDBExprLayerHooks hooks;
  return hooks;
}

}  // namespace vdb
