// TField: one field of a dataset. One class serves every field type: the type decides the size of
// the field's value in a record buffer (DataSize) and how the accessors convert it; TBlobField reads
// and writes its value through the dataset's BLOB streams instead.
//
// A field is owned by its dataset (TDataSet::AddField or the default fields made at open). Data
// fields (fkData) are bound to the field definition of the same name and get its FieldNo; calculated
// and lookup fields get FieldNo -1 and an Offset in the record's calculated-field area (each takes a
// null byte and DataSize bytes). Values pass between field and dataset in the dataset's native form
// (GetFieldData/SetFieldData); date, time, date-time and time-stamp fields convert through
// TDataSet::DataConvert (dates and times as TDateTime, time stamps as TSQLTimeStamp).
//
// The native forms: 8-bit strings (Windows-1252) and GUIDs Size + 1 bytes with a terminating zero;
// wide strings (Size + 1) UTF-16 units; Smallint, Word, Boolean (0 or 1) 2 bytes; Integer, AutoInc,
// LongWord 4; Largeint 8; Shortint, Byte 1; Float, Currency and Extended an 8-byte double; Date a
// 32-bit day number (days of the TDateTime + 693594); Time 32-bit milliseconds; DateTime a double of
// milliseconds ((TDateTime + 693594) x 86400000); TimeStamp the 16-byte TSQLTimeStamp; Bytes Size
// bytes; VarBytes a 16-bit length and Size bytes; BLOB types none (DataSize 0). Other types have no
// value access and raise "Cannot access field '%s' as type %s".
//
// OnValidate runs when the dataset writes a data field (TField::Validate, called by the dataset's
// SetFieldData); during it the field reads the value being written. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dbengine/dataset/DBTypes.h"
#include "dbengine/dataset/OleVariant.h"
#include "platform/Types.h"

namespace vdb {

class TDataSet;

class TField {
 public:
  TField(const String& fieldName, TFieldType dataType, int32_t size = 0, TFieldKind kind = fkData);
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* GetDataSet() const { return FDataSet; }
  const String& GetFieldName() const { return FFieldName; }
  void SetFieldName(const String& name) { FFieldName = name; }
  const String& GetDisplayLabel() const { return FDisplayLabel; }
  void SetDisplayLabel(const String& label) { FDisplayLabel = label; }
  // DisplayLabel, or FieldName when it is empty.
  const String& GetDisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  TFieldKind GetFieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind kind) { FFieldKind = kind; }
  bool IsCalculated() const { return FFieldKind != fkData; }
  TFieldType GetDataType() const { return FDataType; }
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t size) { FSize = size; }
  int32_t GetDataSize() const;
  int32_t GetFieldNo() const { return FFieldNo; }
  int32_t GetOffset() const { return FOffset; }
  bool GetRequired() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool GetModified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }
  bool IsBlob() const;
  // Its position in the dataset's field list, -1 without a dataset.
  int32_t GetIndex() const;

  // Lookup fields: the value of LookupResultField of the record of LookupDataSet whose
  // LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet = nullptr;  // not owned
  String KeyFields;
  String LookupKeyFields;
  String LookupResultField;

  std::function<void(TField*)> OnValidate;
  std::function<void(TField*)> OnChange;

  bool GetIsNull() const;
  void Clear() { SetData(nullptr); }
  virtual TOleVariant GetValue() const;
  // Null and Unassigned clear the field.
  virtual void SetValue(const TOleVariant& value);
  virtual String GetAsString() const;
  virtual void SetAsString(const String& value);
  int32_t GetAsInteger() const;
  void SetAsInteger(int32_t value) { SetValue(TOleVariant::FromInteger(value)); }
  int64_t GetAsLargeInt() const;
  void SetAsLargeInt(int64_t value) { SetValue(TOleVariant::FromInt64(value)); }
  double GetAsFloat() const;
  void SetAsFloat(double value) { SetValue(TOleVariant::FromDouble(value)); }
  bool GetAsBoolean() const;
  void SetAsBoolean(bool value) { SetValue(TOleVariant::FromBoolean(value)); }
  platform::TDateTime GetAsDateTime() const;
  void SetAsDateTime(platform::TDateTime value) { SetValue(TOleVariant::FromDate(value)); }
  // The value of another field (Null clears).
  void Assign(const TField& source);

  // The value in the dataset's native form (nativeFormat) or the field's own (see above).
  bool GetData(void* buffer, bool nativeFormat = true) const;
  void SetData(const void* buffer, bool nativeFormat = true);
  // Runs OnValidate with the native value about to be written (nullptr for null).
  void Validate(const void* buffer);
  // The dataset's value of the field changed: runs OnChange.
  void Change() {
    if (OnChange) OnChange(this);
  }

 protected:
  [[noreturn]] void AccessError(const char16_t* typeName) const;
  // The text of a native 8-bit (wide: UTF-16) string value.
  String TextOf(const uint8_t* native, bool wide) const;
  // Whether the accessors pass through DataConvert (date and time types).
  bool UsesConversion() const;

 private:
  friend class TDataSet;

  TDataSet* FDataSet = nullptr;
  String FFieldName;
  String FDisplayLabel;
  TFieldKind FFieldKind;
  TFieldType FDataType;
  int32_t FSize;
  int32_t FFieldNo = -1;
  int32_t FOffset = 0;
  bool FRequired = false;
  bool FModified = false;
  bool FValidating = false;
  const void* FValueBuffer = nullptr;
};

// A field of a BLOB type: its value goes through TDataSet::CreateBlobStream. Memo types hold text
// (Windows-1252 bytes, UTF-16 for ftWideMemo); the others a byte array.
class TBlobField : public TField {
 public:
  using TField::TField;
  std::vector<uint8_t> GetAsBytes() const;
  void SetAsBytes(const std::vector<uint8_t>& bytes);
  TOleVariant GetValue() const override;
  void SetValue(const TOleVariant& value) override;
  String GetAsString() const override;
  void SetAsString(const String& value) override;
};

// Whether the type is one of the BLOB types.
bool IsBlobFieldType(TFieldType type);

}  // namespace vdb
