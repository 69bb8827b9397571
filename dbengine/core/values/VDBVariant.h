// Engine values: TVDBVariant (one typed value: a base data type plus a buffer laid out as a record
// buffer holds a field of that type, or null), the conversions between the base types and the type
// two operands are brought to, the operators, comparison, value functions and hash of values, and
// the named SQL parameters (TVDBSQLParam, TVDBSQLParams) with their stream forms.
//
// Ownership: a value owns its buffer (a block of EngineMemoryManager) unless it is linked, in which
// case the buffer belongs to someone else (a record buffer, another value), who must keep it alive
// while the value refers to it. CastValue returns a new block the caller owns. A parameter list owns
// its parameters.
//
// Thread safety: none; a value, a parameter list and their arguments are used by one thread at a
// time. Conversions never touch process-wide settings.
//
// Errors: EVDBException with the native codes given below; the range, overflow, division and
// floating-point errors of platform/Exceptions.h where the operators say so. A value read from a
// stream is checked (type, size against its type and against the bytes left) before anything is
// allocated or copied; every read of a buffer is bounded by DataSize.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/dataset/OleVariant.h"

namespace vdb {

// ---- Conversions and type promotion -------------------------------------------------------------

// Converts the value at source (sourceSize bytes, laid out as a value of sourceType; text is read up
// to its terminator and never past sourceSize) into destType. The result is a new engine memory
// block (text results in the bftVarchar / bftWideVarchar layout with their terminator) and its size.
// 30052 "Cannot cast from '%s' to '%s'" for a pair that does not convert or an empty text result;
// 30051 (same text) for every failure while converting. The source is never changed.
void* CastValue(const void* source, int32_t sourceSize, TVDBBaseFieldType sourceType,
                TVDBBaseFieldType destType, int32_t& destSize);
void* CastData(const void* source, int32_t sourceSize, TVDBBaseFieldType sourceType, TVDBBaseFieldType destType);
// The type both operands are brought to (the row is the left operand; not symmetric); bftUnknown
// when they do not go together.
TVDBBaseFieldType GetCommonBaseFieldType(TVDBBaseFieldType left, TVDBBaseFieldType right);
TVDBAdvancedFieldType GetCommonAdvancedFieldType(TVDBAdvancedFieldType left, TVDBAdvancedFieldType right);
// Both 8-bit text types (bftChar, bftVarchar, bftClob) or both wide ones.
bool IsSameStringKind(TVDBBaseFieldType a, TVDBBaseFieldType b);

// ---- Comparison results, date parts, hexadecimal formats ----------------------------------------

enum TVDBCompareResult : uint8_t { cmprEqual, cmprLower, cmprGreater, cmprLeftNull, cmprRightNull, cmprBothNull };
enum TVDBDatePart : uint8_t {
  dpYEAR, dpQUARTER, dpMONTH, dpDAY, dpWEEK, dpHOUR, dpMINUTE, dpSECOND, dpMILLISECOND, dpUNDEFINED
};
enum TVDBHexStringFormat : uint8_t { ahexfDefault, ahexfDollar, ahexfCPP };
// The name the expression layer uses for the "$" format.
constexpr TVDBHexStringFormat ahexfDelphi = ahexfDollar;

// ---- Typed values ---------------------------------------------------------------------------------

class TVDBVariant {
 public:
  // A null value of the type.
  explicit TVDBVariant(TVDBBaseFieldType dataType = bftUnknown);
  virtual ~TVDBVariant();
  TVDBVariant(const TVDBVariant&) = delete;
  TVDBVariant& operator=(const TVDBVariant&) = delete;

  // Stream form: type byte, null byte (0 or 0xFF), and for a non-null value a signed 32-bit size and
  // the data. Writes raise 10179..10182, reads 10183..10186 (a bad type 10183, a size that does not
  // fit the type or the stream 10185).
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  // Takes source's type, null flag and data: copied with copyDataFlag, else linked to source's
  // buffer; a text is cut to MaxStrLen characters (always copied then). 12442 for no source.
  virtual void Assign(const TVDBVariant* source, bool copyDataFlag, bool assignName = false);

  // Frees an owned buffer (zero-filled first while encryption is in use) and leaves a null of type.
  void Clear(TVDBBaseFieldType dataType);
  // Only marks the value null; type and buffer stay.
  void SetNull(TVDBBaseFieldType dataType = bftUnknown);
  // 0 makes the value null; otherwise an owned buffer of newSize bytes (kept bytes, new ones undefined).
  void SetDataSize(int32_t newSize);
  // Adopts an engine memory block, owned from now on (also by a value that was linked).
  void InternalSetBuffer(void* buffer, int32_t bufferSize);
  // Gives the value size bytes of type: copied (copyDataFlag), linked, or taken over (copyDataFlag
  // false and notLinkedBuffer true: buffer must be an engine memory block).
  void SetData(void* buffer, int32_t size, TVDBBaseFieldType dataType, bool copyDataFlag, bool notLinkedBuffer = false);
  // Copies DataSize bytes (at most maxSize unless it is -1); false for a null value.
  bool CopyDataToAddress(void* buffer, int32_t maxSize = -1) const;

  TVDBBaseFieldType GetDataType() const { return FDataType; }
  // Converts a non-null value (a failed conversion leaves a null of the new type).
  void SetDataType(TVDBBaseFieldType newType);
  TVDBAdvancedFieldType GetAdvDataType() const { return BaseToAdvancedFieldType(FDataType); }
  int32_t GetDataSize() const { return FDataSize; }
  void* GetPData() const { return FPData; }
  bool GetIsDataLinked() const { return FIsDataLinked != 0; }
  bool GetIsBlob() const { return FIsBLOB; }
  bool GetIsNull() const { return FIsNull != 0 || FPData == nullptr; }
  bool IsNull() const { return GetIsNull(); }
  int32_t GetMaxStrLen() const { return FMaxStrLen; }
  void SetMaxStrLen(int32_t n) { FMaxStrLen = n; }

  // Converts in place; a null stays null of the new type. Raises the conversion errors and then
  // leaves the value unchanged.
  void Cast(TVDBBaseFieldType newDataType);
  bool IsNumericDataType() const { return IsNumericBaseFieldType(FDataType); }
  bool IsIntegerDataType() const { return IsIntegerBaseFieldType(FDataType); }
  bool IsStringDataType() const { return IsTextBaseFieldType(FDataType); }
  bool IsWideStringDataType() const { return IsWideBaseFieldType(FDataType); }
  bool IsDateTimeDataType() const { return IsDateTimeBaseFieldType(FDataType); }
  // Characters of a text value (bytes for a BLOB type); -1 for other types and null text.
  int32_t StrLen() const;
  // A wide text whose characters all fit 8 bits becomes bftChar (bftClob for bftWideClob).
  void ConvertWideStringToAnsiStringIfNotUnicode();
  // 30016 "Value is Null".
  void CheckNotNull() const;

  // Typed properties: getters convert from the value's type (30016 for a null value, except the two
  // string getters, which give ""); setters convert into the value's type, except that an untyped
  // or BLOB-typed value takes the property's type and an empty text makes a null text value.
  int8_t GetAsShortint() const;
  void SetAsShortint(int8_t v);
  int16_t GetAsSmallint() const;
  void SetAsSmallint(int16_t v);
  int32_t GetAsInteger() const;
  void SetAsInteger(int32_t v);
  int64_t GetAsInt64() const;
  void SetAsInt64(int64_t v);
  uint8_t GetAsByte() const;
  void SetAsByte(uint8_t v);
  uint16_t GetAsWord() const;
  void SetAsWord(uint16_t v);
  uint32_t GetAsCardinal() const;
  void SetAsCardinal(uint32_t v);
  uint32_t GetAsLongWord() const { return GetAsCardinal(); }
  void SetAsLongWord(uint32_t v) { SetAsCardinal(v); }
  float GetAsSingle() const;
  void SetAsSingle(float v);
  double GetAsDouble() const;
  void SetAsDouble(double v);
  long double GetAsExtended() const;
  void SetAsExtended(long double v);
  AnsiString GetAsString() const;
  void SetAsString(const AnsiString& v);
  String GetAsWideString() const;
  void SetAsWideString(const String& v);
  int32_t GetAsVDBDate() const;
  void SetAsVDBDate(int32_t v);
  int32_t GetAsVDBTime() const;
  void SetAsVDBTime(int32_t v);
  TVDBDateTime GetAsVDBDateTime() const;
  void SetAsVDBDateTime(const TVDBDateTime& v);
  bool GetAsBoolean() const;
  void SetAsBoolean(bool v);
  bool GetAsLogical() const { return GetAsBoolean(); }
  void SetAsLogical(bool v) { SetAsBoolean(v); }
  double GetAsCurrency() const;
  void SetAsCurrency(double v);
  TDateTime GetAsTDate() const;
  void SetAsTDate(TDateTime v);
  TDateTime GetAsTTime() const;
  void SetAsTTime(TDateTime v);
  TDateTime GetAsTDateTime() const;
  void SetAsTDateTime(TDateTime v);
  // The exchange form: 30113 / 30114 "Unsupported Variant Type %s" for kinds with no mapping.
  TOleVariant GetAsVariant() const;
  void SetAsVariant(const TOleVariant& v);

  // ---- Operators: the value is the left operand and receives the result ----
  void Add(const TVDBVariant& value);
  void Sub(const TVDBVariant& value);
  void Mul(const TVDBVariant& value);
  // Every failure other than an EVDBException becomes 30128 "Division error: %s".
  void Division(const TVDBVariant& value);
  void InvertValue();
  void AndData(const TVDBVariant& value);
  void OrData(const TVDBVariant& value);
  void XorData(const TVDBVariant& value);
  void NotData();
  void ShlData(const TVDBVariant& value);
  void ShrData(const TVDBVariant& value);
  void AbsData();
  void SignData();
  void CeilingData();
  void FloorData();
  // value and argument are both converted to bftSignedInt64 (the argument object changes).
  void ModData(TVDBVariant& value);
  void PowerData(TVDBVariant& value);
  void RoundData(const TVDBVariant* digits);
  void TruncateData(const TVDBVariant* digits);
  void RandomData(const TVDBVariant* range);
  void PiData();
  void ExpData();
  void LogData(const TVDBVariant* base);
  void Log10Data();
  void CosData();
  void SinData();
  void AcosData();
  void AsinData();
  void AtanData();
  void Atan2Data(const TVDBVariant* yCoord);
  void CotData();
  void TanData();
  void SqrData();
  void SqrtData();
  void DegreesData();
  void RadiansData();
  void HexData(TVDBHexStringFormat format);
  // Never raise: a failure leaves a null bftUnknown value.
  void DateAdd(TVDBDatePart datePart, int32_t number);
  void DateDiff(TVDBDatePart datePart, TVDBVariant& startDate, TVDBVariant& endDate);

  TVDBCompareResult Compare(const TVDBVariant& value, bool trueFalseNullLogic, bool caseInsensitive,
                            bool partialKey) const;
  // Called on a BLOB value compared with a text value; the result describes the operand on which
  // Compare was called (the text when reverseResult).
  TVDBCompareResult CompareMemoAndAnsiString(bool reverseResult, const TVDBVariant& str, bool trueFalseNullLogic,
                                             bool caseInsensitive, bool partialKey) const;
  uint32_t GetBinaryHash() const;

 protected:
  void SetTypedValue(const void* value, int32_t valueSize, TVDBBaseFieldType valueType);
  // Writes the value, converted to destType, into dest (destSize bytes).
  void GetTypedValue(void* dest, int32_t destSize, TVDBBaseFieldType destType) const;

 private:
  template <typename T>
  T GetFixed(TVDBBaseFieldType t) const;
  template <typename T>
  void SetFixed(T v, TVDBBaseFieldType t) { SetTypedValue(&v, sizeof(T), t); }
  // Text of the value, for the two string getters.
  AnsiString GetAnsiText() const;
  String GetWideText() const;
  void TakeBlock(void* block, int32_t size, TVDBBaseFieldType t);
  void ArithmeticOp(const TVDBVariant& value, int op);
  void BitOp(const TVDBVariant& value, int op);
  // f maps the value as an extended number; defined and used in the operators' unit only.
  template <typename F>
  void FloatFunction(F f, int32_t code, const char16_t* name);
  TVDBCompareResult CompareData(const void* left, int32_t leftSize, TVDBBaseFieldType leftType, const void* right,
                                int32_t rightSize, TVDBBaseFieldType rightType, int32_t compareLength,
                                bool caseInsensitive, bool partialKey) const;

  TVDBBaseFieldType FDataType = bftUnknown;
  uint8_t FIsNull = 0xFF;
  int32_t FDataSize = 0;
  void* FPData = nullptr;
  uint8_t FIsDataLinked = 0;
  int32_t FMaxStrLen = 0;
  bool FIsBLOB = false;
};

// One value per field of a record (the record events of the data-access layer); owns its values.
using TVDBArrayOfTVDBVariant = std::vector<std::unique_ptr<TVDBVariant>>;

// ---- SQL parameters --------------------------------------------------------------------------------

class TVDBSQLParam : public TVDBVariant {
 public:
  TVDBSQLParam() : TVDBVariant(bftUnknown) {}
  ~TVDBSQLParam() override;
  // Name length (signed 32-bit, bytes), the UTF-16LE name (11193 / 11191), then the value's form.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  void Assign(const TVDBVariant* source, bool copyDataFlag, bool assignName = false) override;

  const String& GetName() const { return FName; }
  // Wipes the old name and stores the new one with its upper-cased CRC.
  void SetName(const String& name);
  uint32_t GetNameCRC() const { return FNameCRC; }

 private:
  String FName;
  uint32_t FNameCRC = 0;
};

class TVDBSQLParams {
 public:
  TVDBSQLParams();
  ~TVDBSQLParams();
  TVDBSQLParams(const TVDBSQLParams&) = delete;
  TVDBSQLParams& operator=(const TVDBSQLParams&) = delete;

  int32_t GetCount() const { return FParamList.GetCount(); }
  void Clear();
  TVDBSQLParam* AddCreated();
  // An index outside 0..Count-1 raises the list's errors (11611 get, 11610 set).
  TVDBSQLParam* GetValue(int32_t index) const;
  // Frees the parameter that was at index and takes value over.
  void SetValue(int32_t index, TVDBSQLParam* value);
  TVDBSQLParam* operator[](int32_t index) const { return GetValue(index); }
  // Copies names and values; 12092 for no source.
  void Assign(const TVDBSQLParams* source);
  TVDBSQLParam* GetParamByName(const String& name) const;
  int32_t GetParamIndexByName(const String& name) const;
  int32_t FindByNameCRC(uint32_t nameCRC) const;
  // A signed 32-bit count (11189 / 11188), then each parameter's form. A count that is negative or
  // larger than the stream could hold raises 11188 before anything is read.
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);
  // ParamsHashSeed mixed with each value's GetBinaryHash; names do not count.
  uint32_t GetHashValue() const;
  TOleVariant GetAsVariant() const;
  void SetAsVariant(const TOleVariant& v);

 private:
  TVDBList FParamList;
};

}  // namespace vdb
