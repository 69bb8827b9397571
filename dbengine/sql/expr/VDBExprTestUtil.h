// Test helpers of the expression tests: a cursor over one in-memory record with named fields, a
// relational-algebra operator double, and a one-line picture of a node tree.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExpressions.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBIndexDefs.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/Text.h"

namespace vdb {

struct ExprFieldSpec {
  const char16_t* name;
  TVDBAdvancedFieldType type;
  int32_t size;
};

// A cursor with one current record buffer; every field starts NULL.
class ExprTestCursor : public TVDBCursor {
 public:
  explicit ExprTestCursor(std::initializer_list<ExprFieldSpec> fields) {
    for (const ExprFieldSpec& f : fields) {
      TVDBFieldDef* def = GetFieldDefs()->AddCreated();
      def->SetName(f.name);
      def->SetObjectID(GetFieldDefs()->GetCount() + 100);
      def->SetFieldDefDataType(f.type, f.size);
    }
    GetFieldDefs()->RecalcFieldOffsets();
    SetRecordBufferSize(GetFieldDefs()->GetMemoryRecordBufferSize());
    FBuffer = AllocateRecordBuffer();
    InternalInitRecord(FBuffer, false);
    SetCurrentRecordBuffer(FBuffer);
  }
  ~ExprTestCursor() override { FreeRecordBuffer(FBuffer); }
  int32_t FieldNo(const String& name) const {
    for (int32_t i = 0; i < GetFieldDefs()->GetCount(); ++i)
      if (HashNameWide(GetFieldDefs()->GetDef(i)->GetName(), true) == HashNameWide(name, true)) return i;
    return -1;
  }
  void SetNull(const String& name) {
    TVDBVariant v(bftUnknown);
    SetFieldValue(v, FieldNo(name), true, FBuffer);
  }
  void SetInt(const String& name, int64_t value) {
    TVDBVariant v(bftSignedInt64);
    v.SetAsInt64(value);
    SetFieldValue(v, FieldNo(name), true, FBuffer);
  }
  void SetText(const String& name, const String& value) {
    TVDBVariant v(bftWideVarchar);
    v.SetAsWideString(value);
    SetFieldValue(v, FieldNo(name), true, FBuffer);
  }
  void SetBool(const String& name, bool value) {
    TVDBVariant v(bftLogical);
    v.SetAsBoolean(value);
    SetFieldValue(v, FieldNo(name), true, FBuffer);
  }
  void* Buffer() const { return FBuffer; }

 private:
  void* FBuffer = nullptr;
};

// An operator with named fields of given types (no values).
class ExprTestAO : public TVDBRowSource {
 public:
  ExprTestAO(std::initializer_list<std::pair<String, TVDBAdvancedFieldType>> fields) : FFields(fields) {}
  int32_t FieldExists(const String& fieldName, const String&, bool, std::vector<int32_t>& numbers, bool) override {
    for (size_t i = 0; i < FFields.size(); ++i)
      if (platform::WideUpperCase(FFields[i].first) == platform::WideUpperCase(fieldName))
        numbers.push_back(static_cast<int32_t>(i));
    return static_cast<int32_t>(numbers.size());
  }
  void GetFieldValue(TVDBVariant& value, int32_t, bool, bool) override { value.Clear(bftUnknown); }
  TVDBAdvancedFieldType GetFieldType(int32_t fieldNo) override { return FFields[static_cast<size_t>(fieldNo)].second; }
  int32_t GetFieldSize(int32_t) override { return 10; }
  int32_t GetFieldPrecision(int32_t) override { return 0; }

 private:
  std::vector<std::pair<String, TVDBAdvancedFieldType>> FFields;
};

// "AND(=(a,#1),IS NULL(b))": fields by name (qualified when they have a table), constants as "#"
// and their text ("#NULL", "#TRUE"), other nodes by operator with their children.
inline std::string ShapeOf(TVDBExprNode* n) {
  if (n == nullptr) return "nil";
  if (auto* f = dynamic_cast<TVDBExprNodeField*>(n))
    return platform::Utf16ToUtf8(f->GetTableName().empty() ? f->GetFieldName() : f->GetTableName() + u"." + f->GetFieldName());
  if (auto* c = dynamic_cast<TVDBExprNodeConst*>(n)) {
    TVDBVariant* v = c->GetValue();
    if (v->IsNull()) return "#NULL";
    if (v->GetDataType() == bftLogical) return v->GetAsBoolean() ? "#TRUE" : "#FALSE";
    return "#" + platform::Utf16ToUtf8(v->GetAsWideString());
  }
  std::string name;
  switch (n->GetOperator()) {
    case doIN: name = "IN"; break;
    case doNOTIN: name = "NOT IN"; break;
    case doBETWEEN: name = "BETWEEN"; break;
    case doNOTBETWEEN: name = "NOT BETWEEN"; break;
    default: name = platform::Utf16ToUtf8(GetOperatorName(n->GetOperator()));
  }
  if (dynamic_cast<TVDBExprNodeVariable*>(n) != nullptr) name = "VAR";
  std::string s = name + "(";
  for (int32_t i = 0; i < n->GetChildrenCount(); ++i) s += (i ? "," : "") + ShapeOf(n->GetChild(i));
  return s + ")";
}

// The native code of the EVDBException that f raises; 0 when it raises none.
inline int32_t ExprErrorOf(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const EVDBException& e) {
    if (message != nullptr) *message = platform::Utf16ToUtf8(e.Message());
    return e.NativeError;
  }
  return 0;
}

}  // namespace vdb
