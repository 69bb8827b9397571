// TParams: the parameter list of a query (TParam: name, field type, parameter type, value, bound).
//
// ParseSQL finds the ":name" markers of an SQL text exactly where the engine's SQL lexer finds
// parameter tokens (":name", ": name", ':"a b"', ":'x'", ":`x`"; not ":=", nothing inside quoted
// texts, bracketed or back-quoted names or comments) and, when asked, appends one parameter per
// marker in text order; the text itself is returned unchanged. AssignValues copies the values of
// same-named parameters; ParamByName raises "Parameter '%s' not found". Names compare by the
// library's case rule. One thread at a time; the list owns its parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/dataset/DBTypes.h"
#include "dbengine/dataset/OleVariant.h"

namespace vdb {

class TField;

class TParam {
 public:
  TParam() = default;
  TParam(const String& name, TFieldType dataType, TParamType paramType)
      : FName(name), FDataType(dataType), FParamType(paramType) {}

  const String& GetName() const { return FName; }
  void SetName(const String& name) { FName = name; }
  TFieldType GetDataType() const { return FDataType; }
  void SetDataType(TFieldType type) { FDataType = type; }
  TParamType GetParamType() const { return FParamType; }
  void SetParamType(TParamType type) { FParamType = type; }
  bool GetBound() const { return FBound; }
  void SetBound(bool value) { FBound = value; }
  bool IsNull() const { return FValue.IsNull() || FValue.IsEmpty(); }
  // Null value; the type stays.
  void Clear() { FValue = TOleVariant::Null(); }

  const TOleVariant& GetValue() const { return FValue; }
  // Binds the parameter; an unknown type is taken from the value.
  void SetValue(const TOleVariant& value);
  String GetAsString() const;
  void SetAsString(const String& value);
  int32_t GetAsInteger() const;
  void SetAsInteger(int32_t value);
  int64_t GetAsLargeInt() const;
  void SetAsLargeInt(int64_t value);
  double GetAsFloat() const;
  void SetAsFloat(double value);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool value);

  // Type, value, bound flag and name of another parameter; the parameter type only when unknown here.
  void Assign(const TParam& source);
  // The field's type and value (the name stays).
  void AssignField(const TField& field);

 private:
  String FName;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType = ptUnknown;
  TOleVariant FValue = TOleVariant::Null();
  bool FBound = false;
};

class TParams {
 public:
  TParam& CreateParam(TFieldType dataType, const String& name, TParamType paramType);
  void Clear() { FItems.clear(); }
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TParam& GetItem(int32_t index) { return *FItems.at(static_cast<size_t>(index)); }
  const TParam& GetItem(int32_t index) const { return *FItems.at(static_cast<size_t>(index)); }
  TParam* FindParam(std::u16string_view name);
  TParam& ParamByName(std::u16string_view name);
  // A copy of every parameter of source, replacing this list's.
  void Assign(const TParams& source);
  void AssignValues(const TParams& source);
  String ParseSQL(const String& sql, bool doCreate);

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace vdb
