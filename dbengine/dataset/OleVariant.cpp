/*
 * Builds tagged values and reads them back without converting between kinds. Each factory starts
 * from OfType and fills the one member that belongs to its type code; each accessor checks the
 * code first and raises through WrongKind on a mismatch. Callers that want a conversion pick the
 * accessor by VarType themselves, as TParam does.
 */
#include "dbengine/dataset/OleVariant.h"

#include "platform/Exceptions.h"

namespace vdb {

namespace {
[[noreturn]] void WrongKind() { throw platform::EConvertError(u"Invalid variant type conversion"); }

bool IsIntKind(uint16_t t) {
  // The range covers codes 16 to 20; Smallint, Integer and Boolean lie outside it.
  return t == varSmallint || t == varInteger || t == varBoolean || (t >= varShortInt && t <= varInt64);
}
// Codes 4 to 7: single, double, currency and date share FFloat.
bool IsFloatKind(uint16_t t) { return t >= varSingle && t <= varDate; }
}  // namespace

TOleVariant TOleVariant::Null() { return OfType(varNull); }

TOleVariant TOleVariant::OfType(uint16_t varType) {
  // The other members keep their defaults, so the member-by-member operator== compares just the
  // code and the contents. Integer 1 and Int64 1 still differ, because their codes do.
  TOleVariant v;
  v.FVarType = varType;
  return v;
}

TOleVariant TOleVariant::Int(uint16_t t, int64_t value) {
  TOleVariant v = OfType(t);
  v.FInt = value;
  return v;
}

TOleVariant TOleVariant::Float(uint16_t t, double value) {
  TOleVariant v = OfType(t);
  v.FFloat = value;
  return v;
}

TOleVariant TOleVariant::Wide(uint16_t t, const String& value) {
  TOleVariant v = OfType(t);
  v.FWide = value;
  return v;
}

TOleVariant TOleVariant::FromAnsi(const AnsiString& value, uint16_t varType) {
  TOleVariant v = OfType(varType);
  v.FAnsi = value;
  return v;
}

TOleVariant TOleVariant::VariantArray(std::vector<TOleVariant> items, int32_t lowBound) {
  TOleVariant v = OfType(varArray | varVariant);
  v.FItems = std::move(items);
  v.FLowBound = lowBound;
  return v;
}

TOleVariant TOleVariant::ByteArray(std::vector<uint8_t> bytes, int32_t lowBound) {
  TOleVariant v = OfType(varArray | varByte);
  v.FBytes = std::move(bytes);
  v.FLowBound = lowBound;
  return v;
}

int64_t TOleVariant::AsInt64() const {
  // A double is refused here rather than truncated.
  if (!IsIntKind(FVarType)) WrongKind();
  return FInt;
}

double TOleVariant::AsDouble() const {
  if (!IsFloatKind(FVarType)) WrongKind();
  return FFloat;
}

const String& TOleVariant::AsWide() const {
  if (FVarType != varOleStr && FVarType != varUString) WrongKind();
  return FWide;
}

bool TOleVariant::IsAnsiText() const {
  // varUString (258) lies between varAny (257) and the custom range, so it is not taken for 8-bit
  // text.
  return FVarType == varStrArg || FVarType == varString || FVarType == varAny ||
         (FVarType >= 272 && FVarType <= 2047);
}

const AnsiString& TOleVariant::AsAnsi() const {
  if (!IsAnsiText()) WrongKind();
  return FAnsi;
}

int32_t TOleVariant::HighBound() const {
  // Low bound 1 with three items gives 3; an empty array with low bound 0 gives -1, so a loop from
  // low to high runs zero times.
  if (IsVariantArray()) return FLowBound + static_cast<int32_t>(FItems.size()) - 1;
  if (IsByteArray()) return FLowBound + static_cast<int32_t>(FBytes.size()) - 1;
  WrongKind();
}

const std::vector<TOleVariant>& TOleVariant::Items() const {
  if (!IsVariantArray()) WrongKind();
  return FItems;
}

const std::vector<uint8_t>& TOleVariant::Bytes() const {
  if (!IsByteArray()) WrongKind();
  return FBytes;
}

}  // namespace vdb
