/*
 * Translates between SQL type names, declared types, base types and dataset types, and holds the
 * value helpers built on those types: sizes, copies, date and time conversion, LIKE matching and
 * text decoding. The translations scan SQLFieldTypes from the top and take the first match, so the
 * order of its rows decides the result wherever several rows share a type. Names are looked up by
 * hashes computed once from the same table. Functions that hand back a memory block take it from
 * EngineMemoryManager and leave it to the caller.
 */
#include "dbengine/core/VDBTypes.h"

#include <array>
#include <cmath>
#include <cstring>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/cipher/VDBCSFmt.h"
#include "platform/Collation.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

using platform::String;

// Row order matters, since lookups stop at the first match. INTEGER stands before AUTOINC, so
// bftSignedInt32 maps back to aftInteger; GUID stands near the end, so aftChar maps to CHAR and
// ftFixedChar. The four BLOB rows differ only in the dataset type: the extra ones let
// ftParadoxOle, ftTypedBinary and ftDBaseOle map to aftBlob, while aftBlob itself maps to ftBlob.
// A new alias belongs after the row that is to stay the preferred one.
const TSQLFieldType SQLFieldTypes[kSQLFieldTypeCount] = {
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftFixedWideChar},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftShortint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftShortint},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftByte},
    {"BYTE", aftByte, bftUnsignedInt8, ftByte},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLongWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLongWord},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftChar, bftChar, ftGuid},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
};

// One row for each advanced type except aftUnknown. These names are separate from the SQL ones:
// aftString is Varchar here, but its first SQL name is STRING.
const TVDBFieldTypeDesc FieldTypeDescs[kFieldTypeDescCount] = {
    {"Char", aftChar}, {"Varchar", aftString}, {"WideChar", aftWideChar},
    {"WideVarchar", aftWideString}, {"ShortInt", aftShortint}, {"SmallInt", aftSmallint},
    {"Integer", aftInteger}, {"LargeInt", aftLargeint}, {"Byte", aftByte}, {"Word", aftWord},
    {"Cardinal", aftCardinal}, {"AutoInc", aftAutoInc}, {"AutoIncShortInt", aftAutoIncShortint},
    {"AutoIncSmallInt", aftAutoIncSmallint}, {"AutoIncInteger", aftAutoIncInteger},
    {"AutoIncLargeInt", aftAutoIncLargeint}, {"AutoIncByte", aftAutoIncByte},
    {"AutoIncWord", aftAutoIncWord}, {"AutoIncCardinal", aftAutoIncCardinal}, {"Single", aftSingle},
    {"Double", aftDouble}, {"Extended", aftExtended}, {"Boolean", aftBoolean},
    {"Currency", aftCurrency}, {"Date", aftDate}, {"Time", aftTime}, {"DateTime", aftDateTime},
    {"TimeStamp", aftTimeStamp}, {"Memo", aftMemo}, {"WideMemo", aftWideMemo},
    {"FormattedMemo", aftFormattedMemo}, {"BLOB", aftBlob}, {"Graphic", aftGraphic},
    {"Bytes", aftBytes}, {"VarBytes", aftVarBytes},
};

namespace {

// Built on the first call, under the language's thread-safe initialisation of local statics. The
// flag true must be the same one the lookups pass to HashNameAnsi, or no name would be found.
const std::array<uint32_t, kSQLFieldTypeCount>& NameHashes() {
  static const auto hashes = [] {
    std::array<uint32_t, kSQLFieldTypeCount> h{};
    for (int i = 0; i < kSQLFieldTypeCount; ++i) h[i] = HashNameAnsi(SQLFieldTypes[i].SqlName, true);
    return h;
  }();
  return hashes;
}

// The pointer leads into the constant table and stays valid; null means that no row fits, and the
// callers choose what that gives.
template <typename Pred>
const TSQLFieldType* FirstRow(Pred pred) {
  for (const auto& row : SQLFieldTypes)
    if (pred(row)) return &row;
  return nullptr;
}

// Being noreturn, it can end GetDataSizeByType's default branch without a return value.
[[noreturn]] void UnknownDataType(int32_t code, const String& what) {
  throw EVDBException(code, u"Unknown DataType: '%s'", {what});
}

}  // namespace

// The bounds check of at() also covers a negative row: the cast makes it a huge index, which
// throws std::out_of_range.
uint32_t SQLFieldTypeNameHash(int row) { return NameHashes().at(static_cast<size_t>(row)); }

// Rows that share an advanced type also share its base type, so this direction is unambiguous.
TVDBBaseFieldType AdvancedToBaseFieldType(TVDBAdvancedFieldType t) {
  auto* r = FirstRow([t](const TSQLFieldType& x) { return x.AdvancedFieldType == t; });
  return r ? r->BaseFieldType : bftUnknown;
}

// Loses detail, since several declared types share a base type: bftClob always gives aftMemo,
// never aftFormattedMemo, and bftDateTime gives aftDateTime, never aftTimeStamp.
TVDBAdvancedFieldType BaseToAdvancedFieldType(TVDBBaseFieldType t) {
  auto* r = FirstRow([t](const TSQLFieldType& x) { return x.BaseFieldType == t; });
  return r ? r->AdvancedFieldType : aftUnknown;
}

TFieldType AdvancedFieldTypeToFieldType(TVDBAdvancedFieldType t) {
  auto* r = FirstRow([t](const TSQLFieldType& x) { return x.AdvancedFieldType == t; });
  return r ? r->FieldType : ftUnknown;
}

// Unlike the other lookups it throws when there is no row, as for ftUnknown; the message carries
// the type's number. Shared dataset types take the first row: ftFloat gives aftDouble, though
// SINGLE and EXTENDED use it too.
TVDBAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType t) {
  auto* r = FirstRow([t](const TSQLFieldType& x) { return x.FieldType == t; });
  if (!r) UnknownDataType(30289, platform::IntToStr(static_cast<int>(t)));
  return r->AdvancedFieldType;
}

AnsiString GetSQLTypeNameByAdvancedFieldType(TVDBAdvancedFieldType t) {
  auto* r = FirstRow([t](const TSQLFieldType& x) { return x.AdvancedFieldType == t; });
  return r ? r->SqlName : "Unknown";
}

// Gives the first name in the table, so bftVarchar is STRING rather than VARCHAR; bftBFile has no
// row and gives Unknown.
AnsiString GetSQLTypeNameByBaseFieldType(TVDBBaseFieldType t) {
  auto* r = FirstRow([t](const TSQLFieldType& x) { return x.BaseFieldType == t; });
  return r ? r->SqlName : "Unknown";
}

// A match is decided by the hash alone, so the hash of a newly added name has to differ from those
// of the names already in the table.
TVDBBaseFieldType GetBaseFieldTypeBySQLTypeName(std::string_view name) {
  const uint32_t h = HashNameAnsi(name, true);
  const auto& hashes = NameHashes();
  for (int i = 0; i < kSQLFieldTypeCount; ++i)
    if (hashes[i] == h) return SQLFieldTypes[i].BaseFieldType;
  return bftUnknown;
}

// The table's names and hashes are 8-bit, so the wide name is converted before it is hashed.
TVDBBaseFieldType GetBaseFieldTypeBySQLTypeName(std::u16string_view name) {
  return GetBaseFieldTypeBySQLTypeName(platform::Utf16ToWin1252(name));
}

String AdvancedFieldTypeToSQLTypeName(TVDBAdvancedFieldType t) {
  return platform::Win1252ToUtf16(GetSQLTypeNameByAdvancedFieldType(t));
}

TVDBAdvancedFieldType SQLTypeNameToAdvancedFieldType(std::u16string_view name) {
  const uint32_t h = HashNameAnsi(platform::Utf16ToWin1252(name), true);
  const auto& hashes = NameHashes();
  for (int i = 0; i < kSQLFieldTypeCount; ++i)
    if (hashes[i] == h) return SQLFieldTypes[i].AdvancedFieldType;
  return aftUnknown;
}

// For text types size counts characters without the terminator and the result is in bytes: size 10
// gives 11 for bftVarchar and 22 for bftWideVarchar. The byte types return size itself; the
// remaining types have a fixed width and ignore it.
int32_t GetDataSizeByType(TVDBBaseFieldType t, int32_t size) {
  // The sums are made in 64 bits, because INT32_MAX + 1 would overflow an int32_t; a result that
  // does not fit raises 30050 instead.
  auto checked = [t](int64_t bytes) -> int32_t {
    if (bytes < 0 || bytes > INT32_MAX) UnknownDataType(30050, platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(t)));
    return static_cast<int32_t>(bytes);
  };
  switch (t) {
    case bftChar: case bftVarchar: return checked(int64_t(size) + 1);
    case bftWideChar: case bftWideVarchar: return checked((int64_t(size) + 1) * 2);
    case bftSignedInt8: case bftUnsignedInt8: return 1;
    case bftSignedInt16: case bftUnsignedInt16: case bftLogical: return 2;
    case bftSignedInt32: case bftUnsignedInt32: case bftSingle: case bftDate: case bftTime: return 4;
    case bftSignedInt64: case bftDouble: case bftDateTime: case bftBlob: case bftClob: case bftWideClob:
    case bftCurrency: return 8;
    case bftExtended: return 10;
    case bftBytes: case bftVarBytes: return checked(size);
    // Reached by bftUnknown and bftBFile, among others: a type without a width is an error here,
    // not a size of 0.
    default: UnknownDataType(30050, platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(t)));
  }
}

// Text is measured up to its terminator and other types by their fixed width. dest is cleared
// first, so each early return leaves it null. A null source counts as empty for text but is an
// error for the other types.
void CopyDataToNewMemory(TVDBBaseFieldType t, const void* source, void*& dest, int32_t& size) {
  dest = nullptr;
  if (t == bftChar || t == bftVarchar) {
    size_t n = source ? std::strlen(static_cast<const char*>(source)) : 0;
    // Empty text gets no block and size 0. The upper bound keeps n + 1 within int32_t.
    if (n == 0 || n >= INT32_MAX) { size = 0; return; }
    size = static_cast<int32_t>(n + 1);
    // size counts the terminator but only n bytes are copied: "abc" gives size 4 and copies 3. The
    // final zero has to be in the block that AllocMem returns.
    dest = EngineMemoryManager->AllocMem(static_cast<int64_t>(n + 1));
    std::memcpy(dest, source, n);
    return;
  }
  if (t == bftWideChar || t == bftWideVarchar) {
    // Counted byte-wise: the source may sit at an odd address inside a record buffer.
    size_t n = 0;
    if (source) {
      const auto* p = static_cast<const uint8_t*>(source);
      while (p[2 * n] != 0 || p[2 * n + 1] != 0) ++n;
    }
    // The bound is on units: at most 1073741822 pass, and (n + 1) * 2 is then 2147483646, which
    // still fits.
    if (n == 0 || n >= INT32_MAX / 2) { size = 0; return; }
    size = static_cast<int32_t>((n + 1) * 2);
    dest = EngineMemoryManager->AllocMem(static_cast<int64_t>((n + 1) * 2));
    std::memcpy(dest, source, n * 2);
    return;
  }
  int32_t n;
  // On this path size keeps the value the caller had in it, unlike the empty-text paths, which set
  // it to 0.
  try {
    n = GetDataSizeByType(t, 0);
  } catch (const EVDBException&) {
    return;  // a type without a size: no block, nothing reported
  }
  size = n;
  dest = EngineMemoryManager->GetMem(n);
  // The block is released and dest is null again before the throw, so nothing leaks; size already
  // holds the type's width by then.
  if (!source) {
    EngineMemoryManager->FreeAndNilMem(dest);
    throw EVDBException(30054, u"Cannot copy data into new memory");
  }
  std::memcpy(dest, source, static_cast<size_t>(n));
}

bool IsBLOBBaseFieldType(TVDBBaseFieldType t) { return t == bftBlob || t == bftClob || t == bftWideClob; }
// These are the advanced types whose table rows have a base type accepted by IsBLOBBaseFieldType;
// the two tests and the table have to change together.
bool IsBLOBAdvancedFieldType(TVDBAdvancedFieldType t) {
  return t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo || t == aftWideMemo;
}
bool IsVarcharBaseFieldType(TVDBBaseFieldType t) { return t == bftVarchar || t == bftWideVarchar; }
bool IsVarcharAdvancedFieldType(TVDBAdvancedFieldType t) { return t == aftString || t == aftWideString; }
// Wider than IsVarcharBaseFieldType: fixed-length text and both CLOB types count as text, bftBlob
// does not.
bool IsTextBaseFieldType(TVDBBaseFieldType t) {
  return t == bftChar || t == bftWideChar || t == bftVarchar || t == bftWideVarchar || t == bftClob ||
         t == bftWideClob;
}
// A range test, like several below: it depends on the numeric order of the enumerators, so a type
// inserted between the bounds would be accepted too.
bool IsStringAdvancedFieldType(TVDBAdvancedFieldType t) { return t >= aftChar && t <= aftWideString; }
bool IsWideBaseFieldType(TVDBBaseFieldType t) {
  return t == bftWideChar || t == bftWideVarchar || t == bftWideClob;
}
bool IsWideAdvancedFieldType(TVDBAdvancedFieldType t) {
  return t == aftWideChar || t == aftWideString || t == aftWideMemo;
}
bool IsBytesAdvancedFieldType(TVDBAdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }
bool IsAutoIncAdvancedFieldType(TVDBAdvancedFieldType t) { return t >= aftAutoInc && t <= aftAutoIncCardinal; }
// bftCurrency is tested by itself, apart from the range of integer and floating types.
bool IsNumericBaseFieldType(TVDBBaseFieldType t) {
  return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency;
}
bool IsIntegerBaseFieldType(TVDBBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
bool IsDateTimeBaseFieldType(TVDBBaseFieldType t) { return t == bftDate || t == bftTime || t == bftDateTime; }
bool IsScalarAdvancedFieldType(TVDBAdvancedFieldType t) { return t >= aftChar && t <= aftTimeStamp; }

// A null date becomes 0.0, which does not convert back to null: DateTimeToVDBDate(0.0) gives
// VDBDateDelta. The subtraction is done in 64 bits so that it cannot overflow for extreme dates.
TDateTime VDBDateToDateTime(int32_t date) {
  return date == VDBNullDate ? 0.0 : static_cast<double>(int64_t(date) - VDBDateDelta);
}

// The time of day is cut off, not rounded: 2.75 gives VDBDateDelta + 2. NaN and infinities are
// refused first, and the range is checked while the value is still a double, because casting one
// that does not fit is undefined.
int32_t DateTimeToVDBDate(TDateTime dt) {
  if (!std::isfinite(dt)) throw platform::ERangeError(u"Date value out of range");
  const double day = std::trunc(dt) + VDBDateDelta;
  if (day < INT32_MIN || day > INT32_MAX) throw platform::ERangeError(u"Date value out of range");
  return static_cast<int32_t>(day);
}

TDateTime VDBTimeToDateTime(int32_t time) {
  if (time == VDBNoTime) return 0.0;
  double whole;
  // The value is milliseconds; modf keeps the fraction and drops whole days. 43200000 gives 0.5,
  // and so does 129600000, which is 1.5 days.
  return std::modf(time / 86400000.0, &whole);
}

int32_t DateTimeToVDBTime(TDateTime dt) {
  if (!std::isfinite(dt)) throw platform::ERangeError(u"Time value out of range");
  const long double frac = static_cast<long double>(dt) - std::trunc(static_cast<long double>(dt));
  // Rounds to the nearest millisecond, since most milliseconds have no exact double fraction and
  // truncation could lose one on a round trip. 0.75 gives 64800000.
  return static_cast<int32_t>(std::nearbyintl(frac * 86400000.0L));
}

// Either part may be absent: a null date contributes 0.0, so a time alone gives just its fraction,
// and a missing time gives the date alone.
TDateTime VDBDateTimeToDateTime(const TVDBDateTime& dt) {
  const TDateTime d = VDBDateToDateTime(dt.Date);
  return dt.Time == VDBNoTime ? d : d + VDBTimeToDateTime(dt.Time);
}

TVDBDateTime DateTimeToVDBDateTime(TDateTime dt) { return {DateTimeToVDBDate(dt), DateTimeToVDBTime(dt)}; }

// Returns a length in bytes without the terminator, never more than maxBytes, so a buffer filled
// to its end without a zero is accepted.
int32_t GetStringDataLength(const void* buffer, TVDBAdvancedFieldType t, size_t maxBytes) {
  if (!buffer) return 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  const size_t limit = maxBytes > size_t(INT32_MAX) ? size_t(INT32_MAX) : maxBytes;
  if (IsWideAdvancedFieldType(t)) {
    size_t i = 0;
    while (i + 1 < limit && (p[i] != 0 || p[i + 1] != 0)) i += 2;
    // If the scan stopped inside the limit, i is at the terminator. Otherwise the whole limit
    // counts, rounded down to full units: 7 bytes without a terminator give 6.
    return static_cast<int32_t>(i + 1 < limit ? i : limit & ~size_t(1));
  }
  const void* end = limit > 0 ? std::memchr(p, 0, limit) : nullptr;
  return static_cast<int32_t>(end != nullptr ? static_cast<const uint8_t*>(end) - p : static_cast<ptrdiff_t>(limit));
}

namespace {

// Standard wildcard match ('%' any run, '_' one unit) with one remembered star: each text position is
// retried at most once per star, so the cost is O(text x pattern) at worst, never exponential.
template <typename Ch, typename Eq>
bool WildMatch(std::basic_string_view<Ch> t, std::basic_string_view<Ch> p, Eq eq) {
  // starP is the pattern position after the last '%' and starT the text position where that star's
  // run ends. For "abcbd" against "a%bd" the first try takes the b at 1 and fails on c; the star
  // then grows until the b at 3 matches, and d completes it.
  size_t ti = 0, pi = 0, starP = std::basic_string_view<Ch>::npos, starT = 0;
  while (ti < t.size()) {
    // Tested before equality, or a '%' in the text would be matched as a literal and the star
    // lost.
    if (pi < p.size() && p[pi] == Ch('%')) {
      starP = ++pi;
      starT = ti;
    } else if (pi < p.size() && (p[pi] == Ch('_') || eq(t[ti], p[pi]))) {
      ++ti;
      ++pi;
    } else if (starP != std::basic_string_view<Ch>::npos) {
      // On a mismatch only the latest star takes one more unit; earlier stars need no retry.
      pi = starP;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == Ch('%')) ++pi;
  return pi == p.size();
}

// The engine's LIKE: as the standard match, except that a '%' that is not the pattern's last
// character matches at most the remaining text less one character. That only matters for a pattern
// ending in a run of two or more '%': the run then needs at least one character.
template <typename Ch, typename Eq>
bool EngineLike(std::basic_string_view<Ch> t, std::basic_string_view<Ch> p, Eq eq) {
  size_t k = 0;
  while (k < p.size() && p[p.size() - 1 - k] == Ch('%')) ++k;
  // With fewer than two trailing '%' the engine's rule equals the standard match.
  if (k < 2) return WildMatch(t, p, eq);
  // Needed before the subtraction below, where size() - 1 would wrap around. So an empty text
  // matches "%" but not "%%".
  if (t.empty()) return false;
  // Dropping the last text character and folding the run to one '%' makes the run require a
  // character: "ab%%" is tried as "ab%", so "abc" matches through "ab", while "ab" fails because
  // only "a" is left.
  return WildMatch(t.substr(0, t.size() - 1), p.substr(0, p.size() - k + 1), eq);
}

// Case-insensitive equality of two single characters under the collation, for every pair of
// Windows-1252 characters, asked of the collator once and kept: the collation is fixed, so the
// answers never change. Wide code units below 256 that are the decoding of a Windows-1252 byte use
// the same answers; any other wide pair goes to the collator.
class CaseFoldEquality {
 public:
  static const CaseFoldEquality& Get() {
    static const CaseFoldEquality table;  // built once; initialisation is thread-safe
    return table;
  }

  // Each character has a row of 256 bits in four words: y >> 6 picks the word and y & 63 the bit.
  // For y = 97 that is bit 33 of word 1.
  bool Ansi(char a, char b) const {
    const auto x = static_cast<uint8_t>(a), y = static_cast<uint8_t>(b);
    return (bits_[x][y >> 6] >> (y & 63)) & 1;
  }

  bool Wide(char16_t a, char16_t b) const {
    // A value below 256 is not enough: 0x80 as a code unit is not what byte 0x80 decodes to
    // (U+20AC), so such units have -1 here and go to the collator.
    if (a < 256 && b < 256 && byteOf_[a] >= 0 && byteOf_[b] >= 0)
      return Ansi(static_cast<char>(byteOf_[a]), static_cast<char>(byteOf_[b]));
    return platform::CollateWide(std::u16string_view(&a, 1), std::u16string_view(&b, 1), true) == 0;
  }

 private:
  CaseFoldEquality() {
    // CollateAnsi compares the decoded texts; decoding each byte once saves doing it per pair.
    std::array<String, 256> decoded;
    // 0 is a real byte value, so the array's zero initialisation cannot stand for "no byte".
    byteOf_.fill(-1);
    for (size_t b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      decoded[b] = platform::Win1252ToUtf16(std::string_view(&c, 1));
      const String& u = decoded[b];
      if (u.size() == 1 && u[0] < 256 && byteOf_[u[0]] < 0) byteOf_[u[0]] = static_cast<int16_t>(b);
    }
    // Each pair is asked once and stored both ways, which takes 32640 comparisons instead of
    // 65536; a character equals itself without asking.
    for (size_t x = 0; x < 256; ++x) {
      Set(x, x);
      for (size_t y = x + 1; y < 256; ++y)
        if (platform::CollateWide(decoded[x], decoded[y], true) == 0) {
          Set(x, y);
          Set(y, x);
        }
    }
  }
  void Set(size_t x, size_t y) { bits_[x][y >> 6] |= uint64_t(1) << (y & 63); }

  std::array<std::array<uint64_t, 4>, 256> bits_{};
  std::array<int16_t, 256> byteOf_{};  // the Windows-1252 byte that decodes to the unit, or -1
};

}  // namespace

// There is no escape character: '%' and '_' in the pattern are always wildcards. Case-insensitive
// matching compares one character with one character, not whole strings.
bool MatchLikePattern(std::string_view text, std::string_view pattern, bool caseInsensitive) {
  if (!caseInsensitive) return EngineLike(text, pattern, [](char a, char b) { return a == b; });
  const auto& fold = CaseFoldEquality::Get();
  return EngineLike(text, pattern, [&fold](char a, char b) { return a == b || fold.Ansi(a, b); });
}

bool MatchLikePatternWide(std::u16string_view text, std::u16string_view pattern, bool caseInsensitive) {
  if (!caseInsensitive) return EngineLike(text, pattern, [](char16_t a, char16_t b) { return a == b; });
  const auto& fold = CaseFoldEquality::Get();
  // Testing a == b first spares equal units a possible call to the collator.
  return EngineLike(text, pattern, [&fold](char16_t a, char16_t b) { return a == b || fold.Wide(a, b); });
}

// A null text or pattern is treated as empty, because a string_view must not be built from a null
// pointer.
bool MatchLikePattern(const char* text, const char* pattern, bool caseInsensitive) {
  return MatchLikePattern(std::string_view(text ? text : ""), std::string_view(pattern ? pattern : ""),
                          caseInsensitive);
}

bool MatchLikePatternWide(const char16_t* text, const char16_t* pattern, bool caseInsensitive) {
  return MatchLikePatternWide(std::u16string_view(text ? text : u""), std::u16string_view(pattern ? pattern : u""),
                              caseInsensitive);
}

String BufferToMIME64String(const void* buffer, size_t size) {
  if (!buffer || size == 0) return String();
  return platform::Win1252ToUtf16(TFormat_MIME64::Instance().Encode(buffer, static_cast<ptrdiff_t>(size)));
}

namespace {

// Reads the decoded bytes as Windows-1252 and returns them as UTF-16 without a terminator.
// byteSize counts bytes, not characters, and is 0 with a null result when there is nothing. Both
// intermediate strings are wiped, and the block is left for the caller to release.
void* WidenToBlock(AnsiString bytes, size_t& byteSize) {
  String wide = platform::Win1252ToUtf16(bytes);
  WipeAnsiString(bytes, true);
  byteSize = wide.size() * 2;
  if (wide.empty()) return nullptr;
  void* block = EngineMemoryManager->GetMem(static_cast<int64_t>(byteSize));
  std::memcpy(block, wide.data(), byteSize);
  WipeWideString(wide, true);
  return block;
}

// The text goes to Windows-1252 and through the cipher suite's format; the 8-bit copy is wiped.
void* DecodeToBlock(const TCSFormat& format, std::u16string_view text, size_t& byteSize) {
  AnsiString ansi = platform::Utf16ToWin1252(text);
  AnsiString bytes;
  // Decode may throw, and the wipe has to happen on that path as well before the error goes on.
  try {
    bytes = format.Decode(ansi);
  } catch (...) {
    WipeAnsiString(ansi, true);
    throw;
  }
  WipeAnsiString(ansi, true);
  return WidenToBlock(std::move(bytes), byteSize);
}

}  // namespace

// The result is widened text, not the raw decoded bytes: "4142" decodes to "AB" and gives a
// byteSize of 4.
void* HexStringToBuffer(std::u16string_view text, size_t& byteSize) {
  return DecodeToBlock(TFormat_HEX::Instance(), text, byteSize);
}

// Widened in the same way: "QUI=" decodes to "AB" and also gives 4 bytes.
void* MIME64StringToBuffer(std::u16string_view text, size_t& byteSize) {
  return DecodeToBlock(TFormat_MIME64::Instance(), text, byteSize);
}

String WideUpperCaseString(std::u16string_view s) { return platform::WideUpperCase(s); }
String WideLowerCaseString(std::u16string_view s) { return platform::WideLowerCase(s); }

// The flag is inverted because CollateWide takes "ignore case" as its third argument.
int CompareWideStrings(std::u16string_view a, std::u16string_view b, bool caseSensitive) {
  return platform::CollateWide(a, b, !caseSensitive);
}

}  // namespace vdb
