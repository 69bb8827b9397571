// The leaves of an expression tree: TVDBExprNodeField reads one column of the current row, from a
// cursor's record buffer (no copy: the value links to the buffer's bytes and is valid while the
// buffer is) or from a relational-algebra operator; TVDBExprNodeConst holds a literal, a parameter
// value or a placeholder the query layer fills.
//
// Errors: EVDBException 11300, 30196 (reading), 30197, 30202, 30115 (binding), 11764
// (CheckInvalidFieldNames).
#pragma once

#include "dbengine/sql/expr/VDBExprNode.h"

namespace vdb {

class TVDBExprNodeField : public TVDBExprNode {
 public:
  // Case-insensitive, no partial key; bound at once when a cursor is given.
  TVDBExprNodeField(TVDBExpression* parentExpr, TVDBCursor* cursor, const String& fieldName,
                    const String& tableName);
  ~TVDBExprNodeField() override;
  const char* ClassName() const override { return "TVDBExprNodeField"; }

  bool IsLinkedToSourceDataset(TVDBRowSource* ao) override;
  bool HasFieldsOfAO(TVDBRowSource* ao) override { return CanBeAssigned(ao); }
  TVDBVariant* GetDataValue() override;
  void AssignAO(TVDBRowSource* ao) override;
  void AssignCursor(TVDBCursor* cursor) override;
  void AssignCursorBuffer(void* buffer) override;
  TVDBAdvancedFieldType GetDataType() override { return FFieldType; }
  int32_t GetDataSize() override { return FFieldSize; }
  int32_t GetPrecision() override { return FFieldPrecision; }
  bool CanBeAssigned(TVDBRowSource* ao) override;
  void ReplacePseudonyms(const std::vector<TVDBSelectListItem>& items) override;
  bool ExtractAllExternalFieldNodes(std::vector<TVDBExprNode*>& fieldNodeList,
                                    std::vector<TVDBExprNode*>& constNodeList, TVDBRowSource* ao) override;
  void CheckInvalidFieldNames() override;
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override;
  void Assign(const TVDBExprNode* source) override;

  void FillItem(TVDBSelectListItem& item) const;

  const String& GetTableName() const { return FTableName; }
  const String& GetFieldName() const { return FFieldName; }
  int32_t GetFieldNo() const { return FFieldNo; }
  int32_t GetFieldOffsetInBuffer() const { return FFieldOffsetInBuffer; }
  int32_t GetFieldSize() const { return FFieldSize; }
  TVDBBaseFieldType GetBaseFieldType() const { return FBaseFieldType; }
  uint32_t GetTableNameCRC() const { return FTableNameCRC; }
  uint32_t GetFieldNameCRC() const { return FFieldNameCRC; }
  TVDBCursor* GetCursor() const { return LCursor; }
  TVDBRowSource* GetAO() const { return LAO; }

 private:
  void SetNames(const String& fieldName, const String& tableName);
  // "Table.Field" or "Field", for messages.
  String QualifiedName() const;

  TVDBCursor* LCursor = nullptr;
  TVDBRowSource* LAO = nullptr;
  void* LRecordBuffer = nullptr;
  String FTableName;
  uint32_t FTableNameCRC = 0;
  String FFieldName;
  uint32_t FFieldNameCRC = 0;
  int32_t FFieldNo = -1;
  int32_t FFieldOffsetInBuffer = 0;
  TVDBAdvancedFieldType FFieldType = aftUnknown;
  TVDBBaseFieldType FBaseFieldType = bftUnknown;
  int32_t FFieldSize = 0;
  int32_t FFieldPrecision = 0;
  bool FIsBlob = false;
};

class TVDBExprNodeConst : public TVDBExprNode {
 public:
  explicit TVDBExprNodeConst(TVDBExpression* parentExpr, bool caseInsensitive = false, bool partialKey = false)
      : TVDBExprNode(parentExpr, caseInsensitive, partialKey) {}
  const char* ClassName() const override { return "TVDBExprNodeConst"; }

  TVDBVariant* GetDataValue() override { return Value.get(); }
  void SetDataValue(const TVDBVariant* newValue, bool copyFlag) { Value->Assign(newValue, copyFlag, true); }
  TVDBAdvancedFieldType GetDataType() override { return BaseToAdvancedFieldType(Value->GetDataType()); }
  // The text's byte length without its terminator; 0 for NULL and for other types.
  int32_t GetDataSize() override;
  bool CanBeAssigned(TVDBRowSource*) override { return true; }
  void ExtractAllParameterNodes(std::vector<TVDBExprNode*>& nodeList) override;
  TVDBExprNode* CreateInstance(TVDBExpression* parentExpr) override { return new TVDBExprNodeConst(parentExpr); }
};

}  // namespace vdb
