/*
 * Constructs and copies the function nodes of an expression tree. Constructors move their operands
 * into the node, which then owns them. A copy takes two steps: CreateInstance makes a bare node of
 * the same class, and Assign then fills it, running the base class's Assign before copying the
 * fields its own class adds. Resources tied to one node, such as value tables and open tables, are
 * not shared but dropped or opened anew. Concatenation is the exception to plain construction,
 * because asking for its type or size can rewrite its operands.
 */
#include "dbengine/sql/expr/VDBExprNodeFunctions.h"
#include "dbengine/sql/expr/VDBFunctionTables.h"

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "platform/Exceptions.h"

namespace vdb {

namespace {

// The cast is unchecked: each Assign must be given a source of its own class, or the fields read
// through it would be undefined.
template <typename T>
const T& As(const TVDBExprNode* source) {
  return *static_cast<const T*>(source);
}
}  // namespace

// ---- Arithmetic ----

TVDBExprNodeArithmetic::TVDBExprNodeArithmetic(TVDBExpression* parentExpr, TVDBDataOperator op,
                                               TVDBExprNodePtr node)
    : TVDBExprNode(parentExpr, op, std::move(node), true, false) {}

// The operator and operand are left blank here and have to come from the Assign that follows. The
// other CreateInstance methods use placeholder arguments in the same way.
TVDBExprNode* TVDBExprNodeArithmetic::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeArithmetic(parentExpr, doUNDEFINED, nullptr);
}

void TVDBExprNodeArithmetic::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  FPriorValue.reset();
}

// ---- Conditional functions ----

TVDBExprNodeIsNullFunction::TVDBExprNodeIsNullFunction(TVDBExpression* parentExpr, TVDBDataOperator op,
                                                       TVDBExprNodePtr node1, TVDBExprNodePtr node2)
    : TVDBExprNode(parentExpr, op, std::move(node1), std::move(node2), true, false) {}

TVDBExprNode* TVDBExprNodeIsNullFunction::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeIsNullFunction(parentExpr, doISNULLFUNCTION, nullptr, nullptr);
}

void TVDBExprNodeIsNullFunction::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  // Both types travel with the copy, which therefore starts with whatever the source had already
  // worked out. A new field in this class needs a line here too, or copies silently lose it.
  FType1 = As<TVDBExprNodeIsNullFunction>(source).FType1;
  FType2 = As<TVDBExprNodeIsNullFunction>(source).FType2;
}

TVDBExprNodeNullIfFunction::TVDBExprNodeNullIfFunction(TVDBExpression* parentExpr, TVDBDataOperator op,
                                                       TVDBExprNodePtr node1, TVDBExprNodePtr node2)
    : TVDBExprNode(parentExpr, op, std::move(node1), std::move(node2), true, false) {}

// This class has no fields beyond those of TVDBExprNode, so it needs no Assign of its own.
TVDBExprNode* TVDBExprNodeNullIfFunction::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeNullIfFunction(parentExpr, doNULLIFFUNCTION, nullptr, nullptr);
}

TVDBExprNodeVarcharResultFunction::TVDBExprNodeVarcharResultFunction(TVDBExpression* parentExpr,
                                                                     TVDBExprNodeList nodeList)
    : TVDBExprNode(parentExpr, true, false) {
  // The order of the list is kept, and it carries meaning: CASE tells its conditions from its
  // results purely by child index.
  for (auto& c : nodeList) AddChild(std::move(c));
}

void TVDBExprNodeVarcharResultFunction::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  const auto& s = As<TVDBExprNodeVarcharResultFunction>(source);
  // The detected type and size are copied as a set, so a copy of a node whose result type is
  // already known does not start from bftUnknown and aftUnknown.
  FBaseType = s.FBaseType;
  FType = s.FType;
  FSize = s.FSize;
}

TVDBExprNodeCoalesceFunction::TVDBExprNodeCoalesceFunction(TVDBExpression* parentExpr, TVDBExprNodeList nodeList)
    : TVDBExprNodeVarcharResultFunction(parentExpr, std::move(nodeList)) {}

TVDBExprNode* TVDBExprNodeCoalesceFunction::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeCoalesceFunction(parentExpr, {});
}

TVDBExprNodeCase::TVDBExprNodeCase(TVDBExpression* parentExpr, bool simpleForm, int32_t numWhen,
                                   TVDBExprNodeList nodeList)
    : TVDBExprNodeVarcharResultFunction(parentExpr, std::move(nodeList)), FSimpleForm(simpleForm), FNumWhen(numWhen) {}

TVDBExprNode* TVDBExprNodeCase::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeCase(parentExpr, false, 0, {});
}

void TVDBExprNodeCase::Assign(const TVDBExprNode* source) {
  // Goes through the intermediate class rather than straight to TVDBExprNode, so that the detected
  // result type is copied as well.
  TVDBExprNodeVarcharResultFunction::Assign(source);
  const auto& s = As<TVDBExprNodeCase>(source);
  FSimpleForm = s.FSimpleForm;
  FElseExists = s.FElseExists;
  FNumWhen = s.FNumWhen;
}

// Picks out the children that are only compared or tested and never returned. With two WHEN
// branches, the simple form skips 0, 1 and 3 and counts the results 2 and 4; an ELSE at 5 is odd
// but lies above 2 * 2, so it counts. The searched form skips 0 and 2 and counts 1, 3 and an ELSE
// at 4, which fails the index < 4 test.
bool TVDBExprNodeCase::IgnoreChildInResultType(int32_t index) {
  if (FSimpleForm) return index == 0 || (index % 2 == 1 && index <= 2 * FNumWhen);
  return index % 2 == 0 && index < 2 * FNumWhen;
}

// ---- Text functions ----

TVDBExprNodeStringFunction::TVDBExprNodeStringFunction(TVDBExpression* parentExpr, TVDBDataOperator op,
                                                       TVDBExprNodePtr node1, TVDBExprNodePtr node2,
                                                       TVDBTrimType trimType, bool caseInsensitive, bool partialKey)
    : TVDBExprNode(parentExpr, op, std::move(node1), std::move(node2), caseInsensitive, partialKey),
      FTrimType(trimType) {}

TVDBExprNode* TVDBExprNodeStringFunction::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeStringFunction(parentExpr, doUNDEFINED, nullptr, nullptr, attBoth, true, false);
}

void TVDBExprNodeStringFunction::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  const auto& s = As<TVDBExprNodeStringFunction>(source);
  // The trim type and the concatenation result are copied together; as the copied type is the sign
  // that detection has run, the size must always come with it.
  FTrimType = s.FTrimType;
  FConcatDataSize = s.FConcatDataSize;
  FConcatDataType = s.FConcatDataType;
}

TVDBAdvancedFieldType TVDBExprNodeStringFunction::GetDataType() {
  if (Operator != doCONCAT) return NonConcatDataType();
  // Detection runs on first use and may replace children with cast nodes, so this getter can
  // change the tree. A child pointer taken before the call may afterwards belong to a cast instead
  // of to this node.
  DetectConcatResultType(false);
  return FConcatDataType;
}

int32_t TVDBExprNodeStringFunction::GetDataSize() {
  if (Operator != doCONCAT) return NonConcatDataSize();
  DetectConcatResultType(false);
  return FConcatDataSize;
}

void TVDBExprNodeStringFunction::DetectConcatResultType(bool forceDetect) {
  // A known type means the work is done. The forced form runs again regardless, but it combines
  // with the type found earlier, because only the size is reset below.
  if (!forceDetect && (FConcatDataType != aftUnknown || Children.empty())) return;
  FConcatDataSize = 0;
  // Indexes of operands whose type does not come out as text. They are wrapped after the loop,
  // once the final text type is known, since a later operand can still change it.
  std::vector<int32_t> noted;
  for (int32_t i = 0; i < GetChildrenCount(); ++i) {
    TVDBExprNode* child = GetChild(i);
    if (child == nullptr) continue;
    TVDBAdvancedFieldType t = child->GetDataType();
    // Before the first text operand there is no concatenation type to combine with.
    if (i > 0 && FConcatDataType != aftUnknown) t = GetCommonAdvancedFieldType(t, FConcatDataType);
    if (IsStringAdvancedFieldType(t)) {
      FConcatDataType = t;
      // Text sizes add up: operands of 10 and 5 give 15.
      FConcatDataSize = i == 0 ? child->GetDataSize() : FConcatDataSize + child->GetDataSize();
    } else {
      noted.push_back(i);
    }
  }
  if (noted.empty()) return;
  // One operand that is not text makes the sum meaningless, so a fixed size replaces it whatever
  // the text operands added up to.
  FConcatDataSize = 1024;
  // With no text operand there is no type to cast to, and the operands stay as they are. The type
  // remains aftUnknown, so the next unforced call runs the detection again.
  if (FConcatDataType == aftUnknown) return;
  for (int32_t i : noted) {
    // The operand has to be taken out before the cast can own it. The cast then goes into the same
    // slot, so the order of concatenation and the remaining indexes in the list stay valid.
    TVDBExprNodePtr operand = ReplaceChild(i, nullptr);
    ReplaceChild(i, std::make_unique<TVDBExprNodeCast>(LParentExpr, std::move(operand), FConcatDataType, nullptr));
  }
}

// ---- CAST ----

TVDBExprNodeCast::TVDBExprNodeCast(TVDBExpression* parentExpr, TVDBExprNodePtr node, TVDBAdvancedFieldType castType,
                                   TVDBExprNodePtr sizeNode)
    : TVDBExprNode(parentExpr, doCAST, std::move(node), std::move(sizeNode), true, false), FCastType(castType) {}

TVDBExprNode* TVDBExprNodeCast::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeCast(parentExpr, nullptr, aftUnknown, nullptr);
}

void TVDBExprNodeCast::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  FCastType = As<TVDBExprNodeCast>(source).FCastType;
}

// ---- Date functions ----

TVDBExprNodeDateFunction::TVDBExprNodeDateFunction(TVDBExpression* parentExpr, TVDBDataOperator op,
                                                   TVDBExprNodePtr node, const String& formatStr)
    : TVDBExprNode(parentExpr, op, std::move(node), true, false),
      DateFormater(std::make_unique<TDateFormater>(formatStr)) {}

TVDBExprNode* TVDBExprNodeDateFunction::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeDateFunction(parentExpr, doUNDEFINED, nullptr, String());
}

void TVDBExprNodeDateFunction::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  // Copies the format into this node's own formatter instead of sharing the source's, so neither
  // node depends on the other's lifetime.
  DateFormater->Assign(As<TVDBExprNodeDateFunction>(source).DateFormater.get());
}

TVDBExprNodeDateAddFunction::TVDBExprNodeDateAddFunction(TVDBExpression* parentExpr, TVDBDatePart datePart,
                                                         TVDBExprNodePtr number, TVDBExprNodePtr date)
    : TVDBExprNode(parentExpr, true, false), FDatePart(datePart) {
  // The date is added before the number although the parameters come the other way round. Code
  // that needs an operand must therefore go through its slot and not assume a child position.
  FDate = AddOperand(std::move(date));
  FNumber = AddOperand(std::move(number));
}

TVDBExprNode* TVDBExprNodeDateAddFunction::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeDateAddFunction(parentExpr, dpUNDEFINED, nullptr, nullptr);
}

void TVDBExprNodeDateAddFunction::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  const auto& s = As<TVDBExprNodeDateAddFunction>(source);
  FDatePart = s.FDatePart;
  // The slots are taken over unchanged, so they fit the copy only as long as TVDBExprNode::Assign
  // gives it its operands in the same slots as the source.
  FDate = s.FDate;
  FNumber = s.FNumber;
}

TVDBExprNodeDateDiffFunction::TVDBExprNodeDateDiffFunction(TVDBExpression* parentExpr, TVDBDatePart datePart,
                                                           TVDBExprNodePtr startDate, TVDBExprNodePtr endDate)
    : TVDBExprNode(parentExpr, true, false),
      FDatePart(datePart) {
  FStartDate = AddOperand(std::move(startDate));
  FEndDate = AddOperand(std::move(endDate));
}

TVDBExprNode* TVDBExprNodeDateDiffFunction::CreateInstance(TVDBExpression* parentExpr) {
  // The date part passed here is only a starting value; Assign overwrites it with the source's.
  return new TVDBExprNodeDateDiffFunction(parentExpr, FDatePart, nullptr, nullptr);
}

void TVDBExprNodeDateDiffFunction::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  const auto& s = As<TVDBExprNodeDateDiffFunction>(source);
  FDatePart = s.FDatePart;
  FStartDate = s.FStartDate;
  FEndDate = s.FEndDate;
}

// ---- Aggregates ----

TVDBExprNodeAggregated::TVDBExprNodeAggregated(TVDBExpression* parentExpr, TVDBDataOperator op)
    : TVDBExprNode(parentExpr, op, true, false), AvgSum(std::make_unique<TVDBVariant>(bftUnknown)) {}

TVDBExprNodeAggregated::TVDBExprNodeAggregated(TVDBExpression* parentExpr, TVDBDataOperator op, bool aDistinct,
                                               TVDBExprNodePtr node, bool aDesc)
    : TVDBExprNodeAggregated(parentExpr, op) {
  distinct = aDistinct;
  desc = aDesc;
  // A null argument adds no child, so an aggregate without an argument has an empty child list
  // rather than a null entry.
  if (node) AddChild(std::move(node));
}

TVDBExprNodeAggregated::TVDBExprNodeAggregated(TVDBExpression* parentExpr, TVDBDataOperator op, bool aDistinct,
                                               TVDBExprNodePtr node1, TVDBExprNodePtr node2, bool aDesc)
    : TVDBExprNodeAggregated(parentExpr, op, aDistinct, std::move(node1), aDesc) {
  if (node2) AddChild(std::move(node2));
}

TVDBExprNode* TVDBExprNodeAggregated::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeAggregated(parentExpr, doUNDEFINED);
}

void TVDBExprNodeAggregated::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  const auto& s = As<TVDBExprNodeAggregated>(source);
  count = s.count;
  xm = s.xm;
  distinct = s.distinct;
  desc = s.desc;
  // Copies the contents into the variant this node already owns, so the two nodes can go on
  // accumulating independently.
  AvgSum->Assign(s.AvgSum.get(), true);
  FGroupConcatSeparatorAnsi = s.FGroupConcatSeparatorAnsi;
  FGroupConcatSeparatorWide = s.FGroupConcatSeparatorWide;
  // The copy gets its own value table at its next Init.
  FTempTable.reset();
  // The flag describes the table dropped just above. Left set, it would ask for a rebuild from
  // values the copy does not have.
  FConcatStale = false;
}

// ---- LAST_AUTOINC and TOBLOB ----

TVDBExprNodeSystem::TVDBExprNodeSystem(TVDBExpression* parentExpr, TVDBDataOperator op, const String& tableName,
                                       const String& columnName, bool inMemory, const AnsiString& sessionName,
                                       const AnsiString& databaseName)
    : TVDBExprNode(parentExpr, op, true, false),
      FSessionName(sessionName),
      FDatabaseName(databaseName),
      FTableName(tableName),
      FColumnName(columnName),
      FInMemory(inMemory) {
  // The names and the in-memory flag are initialized by now, which OpenTable depends on. An error
  // while opening leaves the constructor, so no half-built node remains.
  if (op == doLASTAUTOINC) OpenTable();
}

TVDBExprNode* TVDBExprNodeSystem::CreateInstance(TVDBExpression* parentExpr) {
  // An empty node whose table is not opened; Assign opens the copied one.
  return new TVDBExprNodeSystem(parentExpr, doUNDEFINED, String(), String(), false, AnsiString(), AnsiString());
}

void TVDBExprNodeSystem::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  const auto& s = As<TVDBExprNodeSystem>(source);
  FSessionName = s.FSessionName;
  FDatabaseName = s.FDatabaseName;
  FTableName = s.FTableName;
  FColumnName = s.FColumnName;
  FInMemory = s.FInMemory;
  FFieldType = s.FFieldType;
  // The previous table is closed only after the names are replaced, and the new one is opened from
  // the copied names. A source without an open table leaves the copy without one too.
  FTable.reset();
  if (s.FTable) OpenTable();
}

TVDBExprNodeBLOBFunction::TVDBExprNodeBLOBFunction(TVDBExpression* parentExpr, TVDBDataOperator op,
                                                   const String& blobValue, TVDBBLOBValueFormat format)
    : TVDBExprNode(parentExpr, op, true, false) {
  Value->Clear(bftUnknown);
  int32_t size = 0;
  void* buffer = DecodeBLOBValueText(blobValue, format, size);
  // When the text decodes to no bytes, the value stays as Clear left it and has no BLOB type.
  if (buffer == nullptr) return;
  // The decoded block is handed over to the value here; this constructor does not free it.
  Value->SetData(buffer, size, bftBlob, false, true);
}

// The class has no Assign of its own and does not keep the text or the format, so the decoded
// bytes can reach a copy only through TVDBExprNode::Assign.
TVDBExprNode* TVDBExprNodeBLOBFunction::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeBLOBFunction(parentExpr, doTOBLOB, String(), bvfHEX);
}

}  // namespace vdb
