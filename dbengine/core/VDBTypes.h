// Engine data types: the declared (advanced) and stored (base) type codes, the SQL type table that
// binds them to each other and to the dataset layer's field types, value sizes, the engine's date
// and time encodings, type predicates, SQL LIKE matching, byte-text helpers and the engine's wide
// case mapping and comparison.
//
// Everything here is stateless apart from constant tables built at first use; every routine may be
// called from any thread. Failures raise vdb::EVDBException with the native codes given below.
// Text comparison goes through platform/Collation.h (fixed locale, string sort), never the machine
// locale; 8-bit text is Windows-1252.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/dataset/DBTypes.h"
#include "platform/Types.h"

namespace vdb {

using platform::AnsiString;
using platform::TDateTime;

enum TVDBAdvancedFieldType : uint8_t {
  aftUnknown, aftChar, aftString, aftWideChar, aftWideString, aftShortint, aftSmallint, aftInteger,
  aftLargeint, aftByte, aftWord, aftCardinal, aftAutoInc, aftAutoIncShortint, aftAutoIncSmallint,
  aftAutoIncInteger, aftAutoIncLargeint, aftAutoIncByte, aftAutoIncWord, aftAutoIncCardinal, aftSingle,
  aftDouble, aftExtended, aftBoolean, aftCurrency, aftDate, aftTime, aftDateTime, aftTimeStamp, aftBytes,
  aftVarBytes, aftBlob, aftGraphic, aftMemo, aftFormattedMemo, aftWideMemo
};

enum TVDBBaseFieldType : uint8_t {
  bftUnknown, bftChar, bftWideChar, bftVarchar, bftWideVarchar, bftSignedInt8, bftSignedInt16,
  bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32, bftSingle,
  bftDouble, bftExtended, bftDate, bftTime, bftDateTime, bftBlob, bftClob, bftWideClob, bftLogical,
  bftCurrency, bftBytes, bftVarBytes, bftBFile
};

struct TVDBFieldTypeDesc {
  const char* Name;
  TVDBAdvancedFieldType AdvancedFieldType;
};

struct TSQLFieldType {
  const char* SqlName;
  TVDBAdvancedFieldType AdvancedFieldType;
  TVDBBaseFieldType BaseFieldType;
  TFieldType FieldType;
};

constexpr int kSQLFieldTypeCount = 59;
constexpr int kFieldTypeDescCount = 35;
// The 59 rows, in look-up order (the first matching row wins).
extern const TSQLFieldType SQLFieldTypes[kSQLFieldTypeCount];
// One row per advanced type 1..35, in the table's order.
extern const TVDBFieldTypeDesc FieldTypeDescs[kFieldTypeDescCount];
// HashNameAnsi(SqlName, upper-cased) of each row, in row order.
uint32_t SQLFieldTypeNameHash(int row);

TVDBBaseFieldType AdvancedToBaseFieldType(TVDBAdvancedFieldType t);
TVDBAdvancedFieldType BaseToAdvancedFieldType(TVDBBaseFieldType t);
TFieldType AdvancedFieldTypeToFieldType(TVDBAdvancedFieldType t);
// Raises 30289 "Unknown DataType: '%s'" (the ordinal number) when no row names the type.
TVDBAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType t);
// "Unknown" when no row matches.
AnsiString GetSQLTypeNameByAdvancedFieldType(TVDBAdvancedFieldType t);
AnsiString GetSQLTypeNameByBaseFieldType(TVDBBaseFieldType t);
// Looks a type name up by the CRC-32 of its upper-cased form; bftUnknown when none matches.
TVDBBaseFieldType GetBaseFieldTypeBySQLTypeName(std::string_view name);
// The same for a wide name (the parser's text), taken as Windows-1252 text.
TVDBBaseFieldType GetBaseFieldTypeBySQLTypeName(std::u16string_view name);
// The first SQL type name of the type ("Unknown" when no row names it), as the SQL export writes it.
String AdvancedFieldTypeToSQLTypeName(TVDBAdvancedFieldType t);
// An SQL type name in any case to its declared type (first matching row); aftUnknown when absent.
TVDBAdvancedFieldType SQLTypeNameToAdvancedFieldType(std::u16string_view name);
// Bytes a value of the type occupies in a record buffer. Raises 30050 "Unknown DataType: '%s'" for
// bftUnknown, bftBFile and any value above bftVarBytes, and 30050 also for a negative size or one
// whose byte count does not fit an Integer.
int32_t GetDataSizeByType(TVDBBaseFieldType t, int32_t size);
// Copies a value into a new engine memory block (VDBMemory.h). Text types
// take Source as a zero-terminated char / char16_t string and store it with its terminator; an empty
// text gives Dest nullptr and Size 0. Other types copy GetDataSizeByType(t, 0) bytes. A type without
// a size leaves Dest nullptr (nothing raised); a failure after allocation raises 30054.
void CopyDataToNewMemory(TVDBBaseFieldType t, const void* source, void*& dest, int32_t& size);

// Type predicates.
bool IsBLOBBaseFieldType(TVDBBaseFieldType t);
bool IsBLOBAdvancedFieldType(TVDBAdvancedFieldType t);
bool IsVarcharBaseFieldType(TVDBBaseFieldType t);
bool IsVarcharAdvancedFieldType(TVDBAdvancedFieldType t);
bool IsTextBaseFieldType(TVDBBaseFieldType t);
bool IsStringAdvancedFieldType(TVDBAdvancedFieldType t);
bool IsWideBaseFieldType(TVDBBaseFieldType t);
bool IsWideAdvancedFieldType(TVDBAdvancedFieldType t);
bool IsBytesAdvancedFieldType(TVDBAdvancedFieldType t);
bool IsAutoIncAdvancedFieldType(TVDBAdvancedFieldType t);
bool IsNumericBaseFieldType(TVDBBaseFieldType t);
bool IsIntegerBaseFieldType(TVDBBaseFieldType t);
bool IsDateTimeBaseFieldType(TVDBBaseFieldType t);
bool IsScalarAdvancedFieldType(TVDBAdvancedFieldType t);

// Engine dates: days from 0001-01-01 (day 1); times: milliseconds since midnight.
constexpr int32_t VDBNullDate = INT32_MIN;
constexpr int32_t VDBNoTime = -1;
// Engine day of the platform's day 0 (1899-12-30).
constexpr int32_t VDBDateDelta = 693594;

struct TVDBDateTime {
  int32_t Date;
  int32_t Time;
};
static_assert(sizeof(TVDBDateTime) == 8);

TDateTime VDBDateToDateTime(int32_t date);
// Trunc(dt) + 693594. A value that is not finite or gives no 32-bit day raises platform::ERangeError.
int32_t DateTimeToVDBDate(TDateTime dt);
TDateTime VDBTimeToDateTime(int32_t time);
int32_t DateTimeToVDBTime(TDateTime dt);
TDateTime VDBDateTimeToDateTime(const TVDBDateTime& dt);
TVDBDateTime DateTimeToVDBDateTime(TDateTime dt);

// Text helpers.
// Bytes before the terminator: a zero UTF-16 unit at an even offset for the wide types, a zero byte
// otherwise; 0 for nullptr. maxBytes bounds the scan (the buffer's size); without a terminator inside
// it the result is maxBytes (rounded down to even for the wide types).
int32_t GetStringDataLength(const void* buffer, TVDBAdvancedFieldType t, size_t maxBytes = SIZE_MAX);

// SQL LIKE: "%" matches any run of characters, "_" one character, every other character itself;
// no escape character. A pattern that ends in two or more "%" needs at least one character for them.
// Case-insensitive comparison is the collation's (per character, case ignored).
bool MatchLikePattern(const char* text, const char* pattern, bool caseInsensitive);
bool MatchLikePatternWide(const char16_t* text, const char16_t* pattern, bool caseInsensitive);
bool MatchLikePattern(std::string_view text, std::string_view pattern, bool caseInsensitive);
bool MatchLikePatternWide(std::u16string_view text, std::u16string_view pattern, bool caseInsensitive);

// Base64 text of the bytes (the cipher suite's TFormat_MIME64).
String BufferToMIME64String(const void* buffer, size_t size);
// Decodes hexadecimal / MIME64 text with the cipher suite's TFormat_HEX / TFormat_MIME64 (HEX: 'X'
// and '$' are prefix marks, an odd last nibble is dropped, any other non-digit raises ECSException
// "Input is not an valid HEX format."; MIME64 skips characters outside its alphabet). The bytes are
// read as Windows-1252 text and widened; the result is a new engine memory block of the UTF-16 units
// (no terminator), nullptr when empty. byteSize receives the block's size.
void* HexStringToBuffer(std::u16string_view text, size_t& byteSize);
void* MIME64StringToBuffer(std::u16string_view text, size_t& byteSize);

String WideUpperCaseString(std::u16string_view s);
String WideLowerCaseString(std::u16string_view s);
// Negative, 0 or positive; the collation's order, case ignored unless caseSensitive.
int CompareWideStrings(std::u16string_view a, std::u16string_view b, bool caseSensitive);

}  // namespace vdb
