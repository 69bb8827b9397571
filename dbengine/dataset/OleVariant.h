// TOleVariant: the exchange form of engine values and parameter lists with the data-access layer,
// a tagged union with the variant type codes of the OLE variant (varEmpty .. varUString, arrays of
// varVariant and varByte).
//
// A plain value type: copying copies the contents; no sharing, no locking (one thread at a time).
// Nothing here raises except the accessors, which raise platform::EConvertError when asked for a
// kind the variant does not hold.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Types.h"

namespace vdb {

using platform::AnsiString;
using platform::String;

enum TVarType : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,
  varOleStr = 8,
  varDispatch = 9,
  varError = 10,
  varBoolean = 11,
  varVariant = 12,
  varUnknown = 13,
  varShortInt = 16,
  varByte = 17,
  varWord = 18,
  varLongWord = 19,
  varInt64 = 20,
  varStrArg = 72,
  varString = 0x100,
  varAny = 0x101,
  varUString = 0x102,
  varArray = 0x2000,
};

class TOleVariant {
 public:
  TOleVariant() = default;  // Unassigned (varEmpty)

  static TOleVariant Null();
  static TOleVariant FromShortInt(int8_t v) { return Int(varShortInt, v); }
  static TOleVariant FromSmallint(int16_t v) { return Int(varSmallint, v); }
  static TOleVariant FromInteger(int32_t v) { return Int(varInteger, v); }
  static TOleVariant FromInt64(int64_t v) { return Int(varInt64, v); }
  static TOleVariant FromByte(uint8_t v) { return Int(varByte, v); }
  static TOleVariant FromWord(uint16_t v) { return Int(varWord, v); }
  static TOleVariant FromLongWord(uint32_t v) { return Int(varLongWord, v); }
  static TOleVariant FromBoolean(bool v) { return Int(varBoolean, v ? 1 : 0); }
  static TOleVariant FromSingle(float v) { return Float(varSingle, v); }
  static TOleVariant FromDouble(double v) { return Float(varDouble, v); }
  static TOleVariant FromCurrency(double v) { return Float(varCurrency, v); }
  static TOleVariant FromDate(double v) { return Float(varDate, v); }
  static TOleVariant FromOleStr(const String& v) { return Wide(varOleStr, v); }
  static TOleVariant FromUString(const String& v) { return Wide(varUString, v); }
  // varString, 72, 257 and the custom types 272..2047 hold 8-bit text.
  static TOleVariant FromAnsi(const AnsiString& v, uint16_t varType = varString);
  // Any other type code with no contents (for the types the engine does not map).
  static TOleVariant OfType(uint16_t varType);
  // A one-dimensional array of variants with bounds low..low+count-1.
  static TOleVariant VariantArray(std::vector<TOleVariant> items, int32_t lowBound = 0);
  // A one-dimensional array of bytes (varArray | varByte).
  static TOleVariant ByteArray(std::vector<uint8_t> bytes, int32_t lowBound = 0);

  uint16_t VarType() const { return FVarType; }
  bool IsEmpty() const { return FVarType == varEmpty; }
  bool IsNull() const { return FVarType == varNull; }
  bool IsVariantArray() const { return FVarType == (varArray | varVariant); }
  bool IsByteArray() const { return FVarType == (varArray | varByte); }
  // varStrArg, varString, varAny and the custom types 272..2047: the kinds AsAnsi reads.
  bool IsAnsiText() const;

  int64_t AsInt64() const;      // the integer and Boolean kinds
  double AsDouble() const;      // the floating, currency and date kinds
  const String& AsWide() const;       // varOleStr, varUString
  const AnsiString& AsAnsi() const;   // the 8-bit text kinds
  int32_t LowBound() const { return FLowBound; }
  int32_t HighBound() const;          // LowBound + count - 1 (arrays only)
  const std::vector<TOleVariant>& Items() const;
  const std::vector<uint8_t>& Bytes() const;

  bool operator==(const TOleVariant& other) const = default;

 private:
  static TOleVariant Int(uint16_t t, int64_t v);
  static TOleVariant Float(uint16_t t, double v);
  static TOleVariant Wide(uint16_t t, const String& v);

  uint16_t FVarType = varEmpty;
  int64_t FInt = 0;
  double FFloat = 0;
  String FWide;
  AnsiString FAnsi;
  std::vector<TOleVariant> FItems;
  std::vector<uint8_t> FBytes;
  int32_t FLowBound = 0;
};

}  // namespace vdb
