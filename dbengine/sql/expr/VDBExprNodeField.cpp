/*
 * Binds a column name to a data source and reads that column for the current row. A node is bound
 * either to a cursor, which supplies a record buffer, or to a row source, and binding to one drops
 * the other. Reading prefers the record buffer and turns to the row source only when there is
 * none, so binding has to come before GetDataValue. The constant nodes at the end serve as
 * literals, parameters and the placeholders that stand in for fields a row source cannot supply.
 */
#include "dbengine/sql/expr/VDBExprNodeField.h"

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExprServices.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgDatasetAndAO = 63901;
constexpr int32_t kMsgFieldNotFound = 63902;
constexpr int32_t kMsgValueIsNull = 63950;
}  // namespace

TVDBExprNodeField::TVDBExprNodeField(TVDBExpression* parentExpr, TVDBCursor* cursor, const String& fieldName,
                                     const String& tableName)
    : TVDBExprNode(parentExpr, true, false) {
  SetNames(fieldName, tableName);
  // Binding has to follow SetNames, because AssignCursor searches by the name's hash.
  if (cursor != nullptr) AssignCursor(cursor);
}

TVDBExprNodeField::~TVDBExprNodeField() {
  WipeWideString(FTableName, true);
  WipeWideString(FFieldName, true);
}

// Names and hashes are set together. AssignCursor compares only hashes, so a name changed without
// its hash would still bind the old column.
void TVDBExprNodeField::SetNames(const String& fieldName, const String& tableName) {
  FFieldName = fieldName;
  FTableName = tableName;
  FFieldNameCRC = HashNameWide(FFieldName, true);
  FTableNameCRC = HashNameWide(FTableName, true);
}

String TVDBExprNodeField::QualifiedName() const {
  return FTableName.empty() ? FFieldName : FTableName + u"." + FFieldName;
}

bool TVDBExprNodeField::IsLinkedToSourceDataset(TVDBRowSource* ao) {
  return ao != nullptr && LAO == ao && ao->SourceDatasetHasField(FFieldName);
}

TVDBVariant* TVDBExprNodeField::GetDataValue() {
  if (LRecordBuffer != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(LRecordBuffer);
    // This check must precede the bitmap test below, which would otherwise index the buffer with
    // -1.
    if (FFieldNo < 0) RaiseVDBError(30196, kMsgDatasetAndAO);
    // The record begins with one bit per field, lowest bit first, and a set bit means NULL. Field
    // 10 is bit 2 of byte 1.
    if ((bytes[FFieldNo / 8] >> (FFieldNo % 8)) & 1) {
      Value->Clear(FBaseFieldType);
      return Value.get();
    }
    if (LCursor == nullptr) RaiseVDBError(11300, kMsgNilPointer);
    if (FIsBlob) {
      // The BLOB is read through the cursor, so the cursor is pointed at this node's buffer for
      // the call. The previous buffer is put back on both the normal and the throwing path, as
      // others may be using the same cursor.
      void* saved = LCursor->GetCurrentRecordBuffer();
      LCursor->SetCurrentRecordBuffer(LRecordBuffer);
      try {
        Value->Clear(FBaseFieldType);
        LCursor->GetBLOBValue(*Value, FFieldNo);
      } catch (...) {
        LCursor->SetCurrentRecordBuffer(saved);
        throw;
      }
      LCursor->SetCurrentRecordBuffer(saved);
    } else {
      const TVDBFieldDef* def = LCursor->GetFieldDefs()->GetDef(FFieldNo);
      Value->Clear(def->GetBaseFieldType());
      Value->SetData(static_cast<uint8_t*>(LRecordBuffer) + def->GetMemoryOffset(), def->GetMemoryDataSize(),
                     def->GetBaseFieldType(), false);
    }
    return Value.get();
  }
  if (LAO == nullptr || FFieldNo == -1) RaiseVDBError(30196, kMsgDatasetAndAO);
  LAO->GetFieldValue(*Value, FFieldNo, true, true);
  return Value.get();
}

void TVDBExprNodeField::AssignAO(TVDBRowSource* ao) {
  // A node marked this way keeps its present binding, and the call returns without an error, even
  // for a null argument.
  if (FDoNotReassign) return;
  // The buffer has to go, because GetDataValue looks at it first and would keep reading the old
  // cursor's record.
  LCursor = nullptr;
  LRecordBuffer = nullptr;
  LAO = ao;
  if (ao == nullptr) return;
  std::vector<int32_t> numbers;
  ao->FieldExists(FFieldName, FTableName, true, numbers, true);
  // No match and an ambiguous name that matches several fields end in the same error.
  if (numbers.size() != 1) RaiseVDBError(30197, kMsgFieldNotFound, {QualifiedName()});
  FFieldNo = numbers[0];
  FFieldOffsetInBuffer = 0;
  FFieldType = ao->GetFieldType(FFieldNo);
  FBaseFieldType = AdvancedToBaseFieldType(FFieldType);
  FIsBlob = IsBLOBBaseFieldType(FBaseFieldType);
  FFieldSize = ao->GetFieldSize(FFieldNo);
  FFieldPrecision = ao->GetFieldPrecision(FFieldNo);
}

void TVDBExprNodeField::AssignCursor(TVDBCursor* cursor) {
  if (FDoNotReassign) return;
  if (cursor == nullptr) RaiseVDBError(30202, kMsgValueIsNull);
  LCursor = nullptr;
  TVDBFieldDefs* defs = cursor->GetFieldDefs();
  int32_t fieldNo = -1;
  for (int32_t i = 0; defs != nullptr && i < defs->GetCount(); ++i)
    if (defs->GetDef(i)->GetNameCRC() == FFieldNameCRC) {
      fieldNo = i;
      break;
    }
  // A name missing from the full list may still be among the visible definitions. Their positions
  // can differ, so GetFieldNoReference translates the hit into an index of the full list; the
  // range check below covers that index too.
  if (fieldNo < 0) {
    TVDBFieldDefs* visible = cursor->GetVisibleFieldDefs();
    for (int32_t i = 0; visible != nullptr && i < visible->GetCount(); ++i)
      if (visible->GetDef(i)->GetNameCRC() == FFieldNameCRC) {
        fieldNo = visible->GetDef(i)->GetFieldNoReference();
        break;
      }
  }
  if (fieldNo < 0 || defs == nullptr || fieldNo >= defs->GetCount())
    RaiseVDBError(30115, kMsgFieldNotFound, {FFieldName});
  const TVDBFieldDef* def = defs->GetDef(fieldNo);
  FFieldNo = fieldNo;
  FFieldOffsetInBuffer = def->GetMemoryOffset();
  FFieldType = def->GetAdvancedFieldType();
  FBaseFieldType = def->GetBaseFieldType();
  FIsBlob = IsBLOBBaseFieldType(FBaseFieldType);
  FFieldSize = def->GetMemoryDataSize();
  LCursor = cursor;
  // This must be cleared before the next call, since AssignCursorBuffer ignores the buffer while a
  // row source is set.
  LAO = nullptr;
  AssignCursorBuffer(cursor->GetCurrentRecordBuffer());
}

void TVDBExprNodeField::AssignCursorBuffer(void* buffer) {
  if (LAO == nullptr) LRecordBuffer = buffer;
}

// Tests the name the way AssignAO looks it up, but answers false for a missing or ambiguous field
// and leaves the binding untouched.
bool TVDBExprNodeField::CanBeAssigned(TVDBRowSource* ao) {
  if (ao == nullptr) return false;
  std::vector<int32_t> numbers;
  ao->FieldExists(FFieldName, FTableName, false, numbers, false);
  return numbers.size() == 1;
}

void TVDBExprNodeField::ReplacePseudonyms(const std::vector<TVDBSelectListItem>& items) {
  for (const TVDBSelectListItem& item : items) {
    // The table name is tested again for each item: once a replacement brings in a table name,
    // later items no longer apply. If it brings none, the new field name can itself match a later
    // pseudonym.
    if (item.IsExpression || !FTableName.empty()) continue;
    if (platform::WideUpperCase(FFieldName) != platform::WideUpperCase(item.Pseudonym)) continue;
    SetNames(item.FieldName, item.TableName);
  }
}

bool TVDBExprNodeField::ExtractAllExternalFieldNodes(std::vector<TVDBExprNode*>& fieldNodeList,
                                                     std::vector<TVDBExprNode*>& constNodeList, TVDBRowSource* ao) {
  if (CanBeAssigned(ao)) return false;
  fieldNodeList.push_back(this);
  // Both lists grow together, so the constant at an index stands for the field at the same index.
  // This node keeps no pointer to the new constant, which the receiver of the list has to look
  // after.
  constNodeList.push_back(new TVDBExprNodeConst(LParentExpr));
  return true;
}

// Raises whenever it is called on a field node; there is no test for whether the name could be
// resolved.
void TVDBExprNodeField::CheckInvalidFieldNames() { RaiseVDBError(11764, kMsgFieldNotFound, {QualifiedName()}); }

TVDBExprNode* TVDBExprNodeField::CreateInstance(TVDBExpression* parentExpr) {
  return new TVDBExprNodeField(parentExpr, nullptr, String(), String());
}

// The copy shares the cursor, row source and record buffer with the source, so it reads the same
// row until it is bound again. The source must be a field node, as the cast is not checked.
void TVDBExprNodeField::Assign(const TVDBExprNode* source) {
  TVDBExprNode::Assign(source);
  const auto* s = static_cast<const TVDBExprNodeField*>(source);
  LCursor = s->LCursor;
  LAO = s->LAO;
  LRecordBuffer = s->LRecordBuffer;
  FTableName = s->FTableName;
  FTableNameCRC = s->FTableNameCRC;
  FFieldName = s->FFieldName;
  FFieldNameCRC = s->FFieldNameCRC;
  FFieldNo = s->FFieldNo;
  FFieldOffsetInBuffer = s->FFieldOffsetInBuffer;
  FFieldType = s->FFieldType;
  FBaseFieldType = s->FBaseFieldType;
  FFieldSize = s->FFieldSize;
  FFieldPrecision = s->FFieldPrecision;
  FIsBlob = s->FIsBlob;
}

void TVDBExprNodeField::FillItem(TVDBSelectListItem& item) const {
  item.TableName = FTableName;
  item.FieldName = FFieldName;
  item.ValueExpr = nullptr;
}

int32_t TVDBExprNodeConst::GetDataSize() {
  if (Value->IsNull() || !Value->IsStringDataType()) return 0;
  // The stored size includes the terminator, 2 bytes for wide text and 1 otherwise: wide "abc"
  // takes 8 bytes and gives 6, the narrow form takes 4 and gives 3.
  return Value->GetDataSize() - (Value->IsWideStringDataType() ? 2 : 1);
}

void TVDBExprNodeConst::ExtractAllParameterNodes(std::vector<TVDBExprNode*>& nodeList) {
  if (FIsParameter) nodeList.push_back(this);
}

}  // namespace vdb
