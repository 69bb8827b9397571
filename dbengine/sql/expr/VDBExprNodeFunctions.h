// The function node classes that the expression parser builds: arithmetic and numeric functions,
// the conditional functions (ISNULL, NULLIF, COALESCE, CASE), text functions, CAST, date functions
// (with DATEADD and DATEDIFF), aggregates, LAST_AUTOINC and TOBLOB. Each holds its fields and
// children and copies itself; the result type of a concatenation is worked out here because the
// parser needs it. Evaluation, result types and sizes are defined per family in
// VDBExprNodeArithmetic.cpp, VDBExprNodeConditional.cpp, VDBExprNodeString.cpp, VDBExprNodeDate.cpp,
// VDBExprNodeAggregated.cpp and VDBExprNodeSystem.cpp.
#pragma once

#include <memory>

#include "dbengine/sql/expr/VDBExprNode.h"
#include "dbengine/sql/lexer/VDBDateFormat.h"

namespace vdb {

// Both table classes are incomplete here and are held through unique_ptr. That is why the two
// nodes owning them declare their destructors here and define them where the full types are known.
class TVDBAggregateValueTable;
class TVDBAutoincTable;

enum TVDBTrimType : uint8_t { attLeading, attTrailing, attBoth };
enum TVDBBLOBValueFormat : uint8_t { bvfMIME64, bvfHEX };

// Holds one operand given at construction, and optionally a value kept from one evaluation to the
// next for running results. Because of that value, evaluating such a node is not free of side
// effects, and two users of the same node would influence each other's results.
class TVDBExprNodeArithmetic : public TVDBExprNode {
 public:
  TVDBExprNodeArithmetic(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node);
  const char* ClassName() const override { return "TVDBExprNodeArithmetic"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  // A copy starts a new running total.
  void Assign(const TVDBExprNode* source) override;
  TVDBVariant* GetDataValue() override;
  TVDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // May be null: a new node and a fresh copy have no prior value. The node keeps ownership, so the
  // pointer must not be kept across an Assign.
  TVDBVariant* GetPriorValue() const { return FPriorValue.get(); }

 private:
  void EvaluateRunning();
  std::unique_ptr<TVDBVariant> FPriorValue;
};

// Takes two operands and stores a type for each, next to what TVDBExprNode holds. It answers
// HasNullValues itself instead of leaving that to the base class.
class TVDBExprNodeIsNullFunction : public TVDBExprNode {
 public:
  TVDBExprNodeIsNullFunction(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1,
                             TVDBExprNodePtr node2);
  const char* ClassName() const override { return "TVDBExprNodeIsNullFunction"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  void Assign(const TVDBExprNode* source) override;
  TVDBVariant* GetDataValue() override;
  TVDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool HasNullValues() override;

 private:
  // Both types are aftUnknown in a new node, and Assign copies them, so a copy can start with
  // types already filled in.
  TVDBAdvancedFieldType FType1 = aftUnknown;
  TVDBAdvancedFieldType FType2 = aftUnknown;
};

class TVDBExprNodeNullIfFunction : public TVDBExprNode {
 public:
  TVDBExprNodeNullIfFunction(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1,
                             TVDBExprNodePtr node2);
  const char* ClassName() const override { return "TVDBExprNodeNullIfFunction"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  TVDBVariant* GetDataValue() override;
  TVDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool HasNullValues() override;
};

// Common base of COALESCE and CASE, whose result comes from one of several children. It keeps the
// shared result type and size, and a subclass only says through IgnoreChildInResultType which
// children can never be the result.
class TVDBExprNodeVarcharResultFunction : public TVDBExprNode {
 public:
  TVDBExprNodeVarcharResultFunction(TVDBExpression* parentExpr, TVDBExprNodeList nodeList);
  void Assign(const TVDBExprNode* source) override;
  // By default every child counts, which suits COALESCE, where any argument may be the one
  // returned. CASE overrides this to leave out its conditions.
  virtual bool IgnoreChildInResultType(int32_t) { return false; }
  // Works out the result type and size over the children that can deliver the result (once).
  void DetectResultType();
  TVDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool HasNullValues() override;

 protected:
  TVDBBaseFieldType FBaseType = bftUnknown;
  // Stays aftUnknown until a type has been worked out; FBaseType and FSize belong to the same
  // result and must be changed together with it.
  TVDBAdvancedFieldType FType = aftUnknown;
  int32_t FSize = 0;
};

// Adds no fields to its base, so the inherited Assign copies it completely.
class TVDBExprNodeCoalesceFunction : public TVDBExprNodeVarcharResultFunction {
 public:
  TVDBExprNodeCoalesceFunction(TVDBExpression* parentExpr, TVDBExprNodeList nodeList);
  const char* ClassName() const override { return "TVDBExprNodeCoalesceFunction"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  TVDBVariant* GetDataValue() override;
};

// Keeps all its parts in one flat child list. The simple form starts with the compared operand,
// followed by pairs of WHEN value and result; the searched form starts directly with pairs of
// condition and result. An ELSE comes last in both. With two branches and an ELSE, the simple form
// has 6 children and the searched form 5.
class TVDBExprNodeCase : public TVDBExprNodeVarcharResultFunction {
 public:
  TVDBExprNodeCase(TVDBExpression* parentExpr, bool simpleForm, int32_t numWhen, TVDBExprNodeList nodeList);
  const char* ClassName() const override { return "TVDBExprNodeCase"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  void Assign(const TVDBExprNode* source) override;
  bool IgnoreChildInResultType(int32_t index) override;
  TVDBVariant* GetDataValue() override;
  bool GetSimpleForm() const { return FSimpleForm; }
  int32_t GetNumWhen() const { return FNumWhen; }

 private:
  bool FSimpleForm = false;
  bool FElseExists = false;
  // Number of WHEN and result pairs, not of children. The child positions are computed from it, so
  // it has to match the list passed to the constructor.
  int32_t FNumWhen = 0;
};

// Serves both concatenation and the other text operators. For concatenation, type and size come
// from a detection over all operands that is stored in the node; the other operators use the two
// NonConcat methods instead.
class TVDBExprNodeStringFunction : public TVDBExprNode {
 public:
  TVDBExprNodeStringFunction(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node1,
                             TVDBExprNodePtr node2, TVDBTrimType trimType, bool caseInsensitive, bool partialKey);
  const char* ClassName() const override { return "TVDBExprNodeStringFunction"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  void Assign(const TVDBExprNode* source) override;
  TVDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // Works out the concatenation's type and size; operands that are not text are wrapped in cast
  // nodes to that type.
  void DetectConcatResultType(bool forceDetect);
  TVDBTrimType GetTrimType() const { return FTrimType; }
  TVDBVariant* GetDataValue() override;

 private:
  // The text operand into the node's value (converted to text when it is not); false for NULL.
  bool LoadStringArgument();
  // Reached only when the operator is not doCONCAT, as is NonConcatDataSize.
  TVDBAdvancedFieldType NonConcatDataType();
  int32_t NonConcatDataSize();
  void EvaluateTrimWithChar();
  TVDBTrimType FTrimType = attBoth;
  int32_t FConcatDataSize = 0;
  // Doubles as the mark that detection has succeeded: while it is aftUnknown, FConcatDataSize is
  // not final and GetDataType or GetDataSize starts a detection.
  TVDBAdvancedFieldType FConcatDataType = aftUnknown;
};

// Converts its first operand to a fixed type. Besides coming from a CAST in the text, it is
// created by TVDBExprNodeStringFunction to turn operands that are not text into text. It does not
// override GetDataSize, so the size is the one TVDBExprNode reports.
class TVDBExprNodeCast : public TVDBExprNode {
 public:
  TVDBExprNodeCast(TVDBExpression* parentExpr, TVDBExprNodePtr node, TVDBAdvancedFieldType castType,
                   TVDBExprNodePtr sizeNode);
  const char* ClassName() const override { return "TVDBExprNodeCast"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  void Assign(const TVDBExprNode* source) override;
  // The target type is known from construction, so the operand is not consulted and the answer is
  // the same before and after evaluation.
  TVDBAdvancedFieldType GetDataType() override { return FCastType; }
  TVDBVariant* GetDataValue() override;
  TVDBAdvancedFieldType GetCastType() const { return FCastType; }

 private:
  TVDBAdvancedFieldType FCastType = aftUnknown;
};

// Covers the clock functions, conversion between dates and text, and the parts of a date, told
// apart by Operator. The operand may be null for the clock functions, which never look at it; the
// others raise 11606 on evaluation when it is absent.
class TVDBExprNodeDateFunction : public TVDBExprNode {
 public:
  TVDBExprNodeDateFunction(TVDBExpression* parentExpr, TVDBDataOperator op, TVDBExprNodePtr node,
                           const String& formatStr);
  const char* ClassName() const override { return "TVDBExprNodeDateFunction"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  void Assign(const TVDBExprNode* source) override;
  // The reference is good only while the node lives.
  const TDateFormater& GetDateFormater() const { return *DateFormater; }
  TVDBVariant* GetDataValue() override;
  TVDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 private:
  // Set in the constructor and never replaced afterwards; Assign changes its contents only, so it
  // can be used without a null check.
  std::unique_ptr<TDateFormater> DateFormater;
};

// Takes its operands as number, then date, but stores the date first. The result has the type of
// the date operand, so GetDataType fails when that operand is absent.
class TVDBExprNodeDateAddFunction : public TVDBExprNode {
 public:
  TVDBExprNodeDateAddFunction(TVDBExpression* parentExpr, TVDBDatePart datePart, TVDBExprNodePtr number,
                              TVDBExprNodePtr date);
  const char* ClassName() const override { return "TVDBExprNodeDateAddFunction"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  void Assign(const TVDBExprNode* source) override;
  TVDBDatePart GetDatePart() const { return FDatePart; }
  // Gives null when the operand is absent, and callers have to check for that as GetDataValue
  // does. GetDate behaves the same.
  TVDBExprNode* GetNumber() const { return Operand(FNumber); }
  TVDBExprNode* GetDate() const { return Operand(FDate); }
  TVDBVariant* GetDataValue() override;
  TVDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return 0; }

 private:
  TVDBDatePart FDatePart = dpUNDEFINED;
  // A handle for Operand and not a pointer, so the same value can be used in a copy, where the
  // operand is a different object.
  OperandSlot FNumber = kNoOperand;
  OperandSlot FDate = kNoOperand;
};

// Unlike DATEADD, its type is fixed to integer whatever the operands are, so type and size can be
// asked for before the operands are complete. Only evaluation insists on both dates.
class TVDBExprNodeDateDiffFunction : public TVDBExprNode {
 public:
  TVDBExprNodeDateDiffFunction(TVDBExpression* parentExpr, TVDBDatePart datePart, TVDBExprNodePtr startDate,
                               TVDBExprNodePtr endDate);
  const char* ClassName() const override { return "TVDBExprNodeDateDiffFunction"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  void Assign(const TVDBExprNode* source) override;
  TVDBDatePart GetDatePart() const { return FDatePart; }
  TVDBExprNode* GetStartDate() const { return Operand(FStartDate); }
  TVDBExprNode* GetEndDate() const { return Operand(FEndDate); }
  TVDBVariant* GetDataValue() override;
  TVDBAdvancedFieldType GetDataType() override { return aftInteger; }
  int32_t GetDataSize() override { return 0; }

 private:
  TVDBDatePart FDatePart = dpUNDEFINED;
  OperandSlot FStartDate = kNoOperand;
  OperandSlot FEndDate = kNoOperand;
};

// Collects its result over several calls instead of computing it from one row: the counters,
// AvgSum and the value table live between calls of Accumulate. A node can therefore serve only one
// group at a time. Copying takes over the counters and AvgSum but not the value table.
class TVDBExprNodeAggregated : public TVDBExprNode {
 public:
  TVDBExprNodeAggregated(TVDBExpression* parentExpr, TVDBDataOperator op);
  TVDBExprNodeAggregated(TVDBExpression* parentExpr, TVDBDataOperator op, bool distinct, TVDBExprNodePtr node,
                         bool desc);
  TVDBExprNodeAggregated(TVDBExpression* parentExpr, TVDBDataOperator op, bool distinct, TVDBExprNodePtr node1,
                         TVDBExprNodePtr node2, bool desc);
  // Defined out of line because destroying FTempTable needs the complete TVDBAggregateValueTable.
  ~TVDBExprNodeAggregated() override;
  const char* ClassName() const override { return "TVDBExprNodeAggregated"; }
  bool IsAggregated() override { return true; }
  bool IsCountAll() override { return Operator == doCOUNTALL; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  void Assign(const TVDBExprNode* source) override;
  bool GetDistinct() const { return distinct; }
  bool GetDesc() const { return desc; }
  void Init() override;
  void Accumulate(int32_t increment) override;
  TVDBVariant* GetDataValue() override;
  TVDBAdvancedFieldType GetDataType() override;

 private:
  // Whether v is not yet in the value table.
  bool IsNewValue(const TVDBVariant& v);
  TVDBAggregateValueTable& ValueTable();
  void RebuildGroupConcat();
  // Empty in a new node and after Assign, so code must not assume that a table is present before
  // Init has run.
  std::unique_ptr<TVDBAggregateValueTable> FTempTable;
  // GROUP_CONCAT: the value table changed since the value was last rebuilt.
  bool FConcatStale = false;
  int32_t count = 0;
  double xm = 0;
  bool distinct = false;
  bool desc = false;
  // Never null, as every constructor creates it.
  std::unique_ptr<TVDBVariant> AvgSum;
  // The separator is held in a narrow and a wide form. Both describe the same setting, so a change
  // to one has to be made to the other.
  AnsiString FGroupConcatSeparatorAnsi;
  String FGroupConcatSeparatorWide;
};

// Owns an open table for LAST_AUTOINC. Copying one opens a further table, so it costs more than
// copying other nodes and can fail with the errors of OpenTable.
class TVDBExprNodeSystem : public TVDBExprNode {
 public:
  TVDBExprNodeSystem(TVDBExpression* parentExpr, TVDBDataOperator op, const String& tableName,
                     const String& columnName, bool inMemory, const AnsiString& sessionName,
                     const AnsiString& databaseName);
  const char* ClassName() const override { return "TVDBExprNodeSystem"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  void Assign(const TVDBExprNode* source) override;
  const String& GetTableName() const { return FTableName; }
  const String& GetColumnName() const { return FColumnName; }
  bool GetInMemory() const { return FInMemory; }
  ~TVDBExprNodeSystem() override;
  TVDBVariant* GetDataValue() override;
  // Meaningful only after OpenTable has read the field's type, or after Assign has copied it;
  // until then it is aftUnknown.
  TVDBAdvancedFieldType GetDataType() override { return FFieldType; }
  int32_t GetDataSize() override { return 0; }

 private:
  // Opens the node's own read-only table and reads the field's type (30337 when it has none).
  void OpenTable();
  // Also tells Assign whether the copy needs a table: only a source that holds one makes the copy
  // open its own.
  std::unique_ptr<TVDBAutoincTable> FTable;
  // This and the next four fields are everything needed to open the table again, and are kept for
  // that reason after the constructor has used them.
  AnsiString FSessionName;
  AnsiString FDatabaseName;
  String FTableName;
  String FColumnName;
  bool FInMemory = false;
  TVDBAdvancedFieldType FFieldType = aftUnknown;
};

// Holds a BLOB constant decoded once at construction. Malformed text therefore fails while the
// expression is being built, not when rows are read, and evaluation does not decode again.
class TVDBExprNodeBLOBFunction : public TVDBExprNode {
 public:
  // Decodes the text now; 11344 when it does not decode.
  TVDBExprNodeBLOBFunction(TVDBExpression* parentExpr, TVDBDataOperator op, const String& blobValue,
                           TVDBBLOBValueFormat format);
  const char* ClassName() const override { return "TVDBExprNodeBLOBFunction"; }
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  TVDBAdvancedFieldType GetDataType() override { return aftBlob; }
  int32_t GetDataSize() override { return 0; }
  TVDBVariant* GetDataValue() override;
};

// Decodes a TOBLOB text into a new engine memory block holding exactly the decoded bytes (nullptr
// when there are none); 11344 when the text is not in its format.
void* DecodeBLOBValueText(const String& text, TVDBBLOBValueFormat format, int32_t& size);

}  // namespace vdb
