// TVDBExprNode: the base of every node of a parsed expression tree, the 109 data operators and their
// display names.
//
// Ownership: a node owns its children (in operand order) and its value; the parent expression is a
// link. Evaluation (GetDataValue) returns the node's own value object, valid until the next
// evaluation of that node. A tree is used by one thread at a time.
//
// Children are reached through their slots only. A rewrite puts a new node into a slot and frees or
// hands away the old one (binding choosing OR, "+" or concatenation again, cutting outer fields out,
// casting concatenation operands), so a node never keeps a pointer to a child: a node that names a
// particular operand keeps its slot number (an OperandSlot) and reads it with Operand().
//
// Values and borrowed data. A node's value either owns its data or is linked to data that someone
// else owns (TVDBVariant::Assign with copyDataFlag false). Only data that outlives every read of the
// node's value may be linked, because the value is read outside evaluation too (Assign and MakeCopy
// copy it, HasNullValues and GetDataSize re-evaluate children in between):
//   - a field node links to its field in the cursor's current record buffer, which lives as long
//     as the cursor's record; a constant owns its value; a variable node hands out the parameter's
//     own value object.
//   - a node never keeps a link into a child's value across evaluations: a child's data is freed or
//     replaced by the child's next evaluation, including one that fails after freeing it. Nodes that
//     take a child's value as their own (CAST, the arithmetic nodes' left operand, CASE, ISNULL,
//     NULLIF, COALESCE, the text functions, running totals, aggregates, DATEADD) copy it.
//   - a pointer a node gets from a child's GetDataValue, and a local value linked to it (LIKE's
//     operands, the boolean nodes' scratch value), are used within that one evaluation only, before
//     the same child is evaluated again.
//
// Errors: EVDBException with the native codes given at each operation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/values/VDBVariant.h"

namespace vdb {

class TVDBExpression;
class TVDBCursor;
class TVDBRowSource;

enum TVDBDataOperator : uint8_t {
  doUNDEFINED, doEQ, doNE, doGT, doLT, doGE, doLE, doNOT, doAND, doOR, doIN, doNOTIN, doBETWEEN, doNOTBETWEEN,
  doLIKE, doNOTLIKE, doISNULLFUNCTION, doISNULL, doISNOTNULL, doTRUE, doFALSE, doADD, doSUB, doMUL, doDIV, doCONCAT,
  doUPPER, doLOWER, doTRIM, doLTRIM, doRTRIM, doLENGTH, doPOS, doSUBString, doSUM, doAVG, doMIN, doMAX, doCOUNT,
  doCOUNTALL, doSYSDATE, doCURRENT_DATE, doCURRENT_TIME, doTODATE, doTOString, doYEAR, doQUARTER, doMONTH, doDAY,
  doWEEKDAY, doDAYOFWEEK, doDAYNAME, doMONTHNAME, doHOUR, doMINUTE, doSECOND, doMSECOND, doABS, doCEILING, doFLOOR,
  doMOD, doPOWER, doRANDOM, doROUND, doSIGN, doTRUNCATE, doBitwiseNOT, doBitwiseAND, doBitwiseOR, doSHL, doSHR,
  doXOR, doHEX, doCAST, doLASTAUTOINC, doTOBLOB, doCUMSUM, doCUMPROD, doGROUP_CONCAT, doNULLIFFUNCTION, doSubQuery,
  doSubQueryIN, doSubQueryEXISTS, doSubQueryANY, doSubQueryALL, doDAYOFYEAR, doISOWEEK, doWEEK, doSTDDEV, doASCII,
  doCHR, doREPEAT, doREPLACE, doEXP, doLOG, doLOG10, doCOS, doSIN, doACOS, doASIN, doATAN, doATAN2, doCOT, doTAN,
  doSQR, doSQRT, doDEGREES, doRADIANS, doPI
};
constexpr int32_t DataOperatorCount = doPI + 1;
static_assert(DataOperatorCount == 109);

// The operator's name in messages: "=", "NOT LIKE", "COUNT(*)", "UPPER", ... or "unknown".
String GetOperatorName(TVDBDataOperator op);
String GetOperatorName(int32_t ordinal);

// One item of a select list, GROUP BY list or join-field list. The record is copied freely; its
// expression belongs to the list that holds the item (the query layer's TVDBFields) until an
// operator takes it over and clears ValueExpr.
struct TVDBSelectListItem {
  String TableName;   // the qualifier written before the field name, or empty
  bool AllFields = false;  // "*" or "t.*"
  String FieldName;
  bool IsExpression = false;  // an expression other than a bare field reference
  TVDBExpression* ValueExpr = nullptr;
  String Pseudonym;  // the alias, or empty
};

class TVDBExprNode;
// A child's position among its parent's children; kNoOperand for none.
using OperandSlot = int32_t;
constexpr OperandSlot kNoOperand = -1;
using TVDBExprNodePtr = std::unique_ptr<TVDBExprNode>;
using TVDBExprNodeList = std::vector<TVDBExprNodePtr>;

class TVDBExprNode {
 public:
  TVDBExprNode(TVDBExpression* parentExpr, bool caseInsensitive, bool partialKey);
  TVDBExprNode(TVDBExpression* parentExpr, TVDBDataOperator op, bool caseInsensitive, bool partialKey);
  // The non-null operands become the children in argument order; the node owns them.
  TVDBExprNode(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1, bool caseInsensitive,
               bool partialKey);
  TVDBExprNode(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1, TVDBExprNodePtr node2,
               bool caseInsensitive, bool partialKey);
  TVDBExprNode(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1, TVDBExprNodePtr node2,
               TVDBExprNodePtr node3, bool caseInsensitive, bool partialKey);
  virtual ~TVDBExprNode();
  TVDBExprNode(const TVDBExprNode&) = delete;
  TVDBExprNode& operator=(const TVDBExprNode&) = delete;

  virtual const char* ClassName() const { return "TVDBExprNode"; }

  // ---- Virtual operations ----
  virtual void AdjustConstantTypes();
  virtual bool IsLinkedToSourceDataset(TVDBRowSource* ao);
  virtual bool HasFieldsOfAO(TVDBRowSource* ao);
  // Abstract in the base (platform::EAbstractError).
  virtual TVDBVariant* GetDataValue();
  // NULL counts as false; 12384 when evaluation gives nothing.
  virtual bool GetBooleanValue();
  virtual bool IsAggregated();
  virtual bool IsCountAll();
  virtual void Init();
  virtual void Accumulate(int32_t increment);
  virtual void AssignAO(TVDBRowSource* ao);
  virtual void AssignCursor(TVDBCursor* cursor);
  virtual void AssignCursorBuffer(void* buffer);
  virtual TVDBAdvancedFieldType GetDataType();
  virtual int32_t GetDataSize();
  virtual int32_t GetPrecision() { return 0; }
  virtual bool CanBeAssigned(TVDBRowSource* ao);
  virtual bool IsJoinCondition(TVDBRowSource* ao1, TVDBRowSource* ao2);
  virtual void ReplacePseudonyms(const std::vector<TVDBSelectListItem>& items);
  virtual void ExtractAllParameterNodes(std::vector<TVDBExprNode*>& nodeList);
  // Cuts the fields ao cannot supply out of the tree: each goes to fieldNodeList (owned by the caller
  // from then on) and a new constant from constNodeList takes its place.
  virtual bool ExtractAllExternalFieldNodes(std::vector<TVDBExprNode*>& fieldNodeList,
                                            std::vector<TVDBExprNode*>& constNodeList, TVDBRowSource* ao);
  virtual void CheckInvalidFieldNames();
  virtual bool HasNullValues();
  // A new empty node of the same class for parentExpr; every concrete class overrides it.
  virtual TVDBExprNode* CreateInstance(TVDBExpression* parentExpr);
  // 12191 nil source, 12192 another class; copies children, operator, value and flags.
  virtual void Assign(const TVDBExprNode* source);
  virtual void Clear();
  virtual TVDBExprNode* FindComaprisonEQWithField(uint32_t fieldNameCRC, TVDBExprNode*& node1, TVDBExprNode*& node2);
  virtual TVDBExprNode* GetParameterNode() { return nullptr; }
  virtual TVDBExprNode* GetFieldNode() { return nullptr; }
  virtual void UpdateExpressionParams();
  // True for a sub-query node that refers to outer fields (the query layer's node overrides it).
  virtual bool IsCorrelatedSubQuery() { return false; }

  // ---- Non-virtual ----
  // A deep copy for parentExpr; 12193 when the class cannot make an instance.
  TVDBExprNode* MakeCopy(TVDBExpression* parentExpr) const;
  bool CorrelatedSubQueriesExists();

  // ---- Children ----
  int32_t GetChildrenCount() const { return static_cast<int32_t>(Children.size()); }
  TVDBExprNode* GetChild(int32_t index) const;
  void AddChild(TVDBExprNodePtr node);
  // Removes child index from the list without freeing it.
  TVDBExprNodePtr TakeChild(int32_t index);
  // Puts node into slot index and hands back what was there.
  TVDBExprNodePtr ReplaceChild(int32_t index, TVDBExprNodePtr node);
  // The index of node among the children, or -1.
  int32_t IndexOfChild(const TVDBExprNode* node) const;
  // Levels of the tree below and including this node (1 for a leaf), as children were attached;
  // the parser bounds it, since evaluation, copying, binding and freeing walk the tree recursively.
  int32_t GetHeight() const { return FHeight; }

  TVDBDataOperator GetOperator() const { return Operator; }
  void SetOperator(TVDBDataOperator op) { Operator = op; }
  TVDBVariant* GetValue() const { return Value.get(); }
  bool GetCaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool v) { FCaseInsensitive = v; }
  bool GetPartialKey() const { return FPartialKey; }
  void SetPartialKey(bool v) { FPartialKey = v; }
  bool GetIsParameter() const { return FIsParameter; }
  void SetIsParameter(bool v) { FIsParameter = v; }
  uint32_t GetParamCRC() const { return FParamCRC; }
  void SetParamCRC(uint32_t v) { FParamCRC = v; }
  TVDBExpression* GetParentExpr() const { return LParentExpr; }
  void SetParentExpr(TVDBExpression* e) { LParentExpr = e; }
  bool GetDoNotReassign() const { return FDoNotReassign; }
  void SetDoNotReassign(bool v) { FDoNotReassign = v; }
  // The two-operand operator the parser read for this node when the operands' types chose between
  // two meanings ("||" or OR: OR or concatenation; "+": addition or concatenation); doUNDEFINED for
  // every other node. Binding chooses again once the operands' types are known.
  TVDBDataOperator GetParsedOperator() const { return FParsedOperator; }
  void SetParsedOperator(TVDBDataOperator op) { FParsedOperator = op; }

 protected:
  // Appends node (when not null) as the next child; its slot, or kNoOperand.
  OperandSlot AddOperand(TVDBExprNodePtr node) {
    if (!node) return kNoOperand;
    AddChild(std::move(node));
    return GetChildrenCount() - 1;
  }
  // The child in slot, or nullptr for kNoOperand or a slot past the children.
  TVDBExprNode* Operand(OperandSlot slot) const { return GetChild(slot); }

  // Raises the height to cover a child attached below this node.
  void NoteChildHeight(const TVDBExprNode* child) {
    if (child != nullptr && child->FHeight >= FHeight) FHeight = child->FHeight + 1;
  }

  TVDBExprNodeList Children;
  int32_t FHeight = 1;
  TVDBDataOperator Operator = doUNDEFINED;
  std::unique_ptr<TVDBVariant> Value;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool FIsParameter = false;
  uint32_t FParamCRC = 0;
  TVDBExpression* LParentExpr = nullptr;
  bool FDoNotReassign = false;
  TVDBDataOperator FParsedOperator = doUNDEFINED;

  friend class TVDBExpression;
};

// The hexadecimal text sizes of HEX over each advanced type (0 for types HEX does not declare).
int32_t HexResultSize(TVDBAdvancedFieldType t, int32_t childSize);

}  // namespace vdb
