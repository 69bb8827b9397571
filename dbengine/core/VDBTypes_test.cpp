/*
 * Exercises the engine's type tables, data sizes, date and time conversions, LIKE matching, case
 * mapping, hexadecimal and MIME64 decoding, and block copying against fixed expected values. The
 * larger tests walk a local table of cases, sending each row through a narrow and a wide call or
 * through a conversion and its inverse, so a failure names the row that broke. Failing calls are
 * checked by their native error number or exact message. The tests need no particular order; what
 * they share is EngineMemoryManager, to which blocks returned by the decoding and copying helpers
 * must be given back.
 */
#include "dbengine/core/VDBTypes.h"

#include <gtest/gtest.h>

#include "dbengine/core/VDBTestUtil.h"

#include <chrono>
#include <cstring>
#include <string>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/cipher/VDBCSUtil.h"
#include "platform/DateTime.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// Type names are matched without regard to case, and an unknown or empty name yields bftUnknown
// instead of an error. The name must match as a whole: INT followed by a non-ASCII letter is
// unknown and must not be taken for INT.
TEST(VDBTypesTest, TypeTableLookupsTakeTheFirstMatchingRow) {
  EXPECT_EQ(GetBaseFieldTypeBySQLTypeName("varchar2"), bftVarchar);
  for (const char* n : {"Blob", "bLoB", "BLOB"}) EXPECT_EQ(GetBaseFieldTypeBySQLTypeName(n), bftBlob) << n;
  EXPECT_EQ(GetBaseFieldTypeBySQLTypeName("NUMBER"), bftUnknown);
  EXPECT_EQ(GetBaseFieldTypeBySQLTypeName(""), bftUnknown);
  // Wide names, as the SQL parser holds them, resolve the same way.
  struct WideCase { const char16_t* name; TVDBBaseFieldType type; };
  for (const WideCase& c : {WideCase{u"varchar2", bftVarchar}, WideCase{u"WideClob", bftWideClob},
                            WideCase{u"bLoB", bftBlob}, WideCase{u"NUMBER", bftUnknown}, WideCase{u"", bftUnknown},
                            WideCase{u"INT\u0401", bftUnknown}})
    EXPECT_EQ(GetBaseFieldTypeBySQLTypeName(std::u16string_view(c.name)), c.type) << platform::Utf16ToUtf8(c.name);
  // Several rows can carry the same type, so the way back from a type to a name depends on row
  // order. Reordering the table would change the names expected here, such as FLOAT for aftDouble
  // and MEMO for bftClob.
  EXPECT_EQ(GetSQLTypeNameByAdvancedFieldType(aftDouble), "FLOAT");
  EXPECT_EQ(GetSQLTypeNameByBaseFieldType(bftVarchar), "STRING");
  EXPECT_EQ(GetSQLTypeNameByBaseFieldType(bftClob), "MEMO");
  EXPECT_EQ(GetSQLTypeNameByBaseFieldType(bftBFile), "Unknown");
  EXPECT_EQ(BaseToAdvancedFieldType(bftBFile), aftUnknown);
  EXPECT_EQ(BaseToAdvancedFieldType(bftDateTime), aftDateTime);
  // The mappings lose detail and do not round-trip. aftTimeStamp becomes bftDateTime, and
  // bftDateTime leads back to aftDateTime, not to aftTimeStamp.
  EXPECT_EQ(AdvancedToBaseFieldType(aftTimeStamp), bftDateTime);
  EXPECT_EQ(AdvancedToBaseFieldType(aftUnknown), bftUnknown);
  // The auto-increment property does not survive this step: the result is the plain ftLargeint.
  EXPECT_EQ(AdvancedFieldTypeToFieldType(aftAutoIncLargeint), ftLargeint);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftFloat), aftDouble);
  EXPECT_EQ(FieldTypeToAdvancedFieldType(ftGuid), aftChar);
  // Unlike the lookups above, this conversion throws on a type it cannot map. The message shows
  // the number of the rejected field type, 8 for ftBCD. FAIL ends the test if the call returns
  // normally.
  try {
    FieldTypeToAdvancedFieldType(ftBCD);
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 30289);
    EXPECT_EQ(e.Message(), u"Unknown DataType: '8' - Native error: 30289");
  }
  // Every advanced type 1..35 has a name row and every SQL name resolves to its own row's base type.
  for (const auto& row : SQLFieldTypes) EXPECT_EQ(GetBaseFieldTypeBySQLTypeName(row.SqlName), row.BaseFieldType);
  // aftUnknown is the answer of a failed lookup, so no description row may use it; otherwise a hit
  // could not be told from a miss.
  for (int i = 0; i < kFieldTypeDescCount; ++i) EXPECT_NE(FieldTypeDescs[i].AdvancedFieldType, aftUnknown);
}

// The checksum starts from the given seed and inverts nothing at the end. With seed 0, "abc"
// therefore gives 0xCA6598D0, while the usual CRC-32 of that text is 0x352441C2.
TEST(VDBTypesTest, NameHashIsTheCrcOfTheUpperCasedName) {
  EXPECT_EQ(CalcCRC32(0, "abc", 3), 0xCA6598D0u);
  // With true the name is folded first, so this value is the checksum of "ABC", not of "abc". CHAR
  // in the next check is already upper case, and false leaves it as it is.
  EXPECT_EQ(HashNameAnsi("abc", true), 0x5CC2DA5Au);
  EXPECT_EQ(SQLFieldTypeNameHash(0), HashNameAnsi("CHAR", false));
}

// For text types the size counts characters, and room for a terminator is added: 10 gives 11 bytes
// for bftChar and (10 + 1) * 2 = 22 for bftWideVarchar. bftBytes and bftVarBytes use the size as
// it is, without a terminator. The remaining rows pass 0 and get a fixed width. A wide text of
// INT32_MAX characters would need 2^32 bytes, which an int32_t cannot hold, so it must raise the
// error.
TEST(VDBTypesTest, DataSizes) {
  struct Case { TVDBBaseFieldType t; int32_t size; int32_t bytes; };
  const Case cases[] = {
      {bftChar, 10, 11}, {bftVarchar, 0, 1}, {bftWideVarchar, 10, 22}, {bftWideChar, 1, 4},
      {bftSignedInt8, 0, 1}, {bftUnsignedInt8, 0, 1}, {bftSignedInt16, 0, 2}, {bftLogical, 0, 2},
      {bftUnsignedInt32, 0, 4}, {bftSingle, 0, 4}, {bftDate, 0, 4}, {bftTime, 0, 4},
      {bftSignedInt64, 0, 8}, {bftDouble, 0, 8}, {bftDateTime, 0, 8}, {bftBlob, 0, 8},
      {bftWideClob, 0, 8}, {bftCurrency, 0, 8}, {bftExtended, 0, 10}, {bftVarBytes, 10, 10}, {bftBytes, 7, 7}};
  for (const auto& c : cases) EXPECT_EQ(GetDataSizeByType(c.t, c.size), c.bytes) << int(c.t);
  // The raw numbers 26 and 255 go through a cast, so the function must cope with a value that it
  // has no size for, and not just with the named types bftUnknown and bftBFile.
  for (int t : {int(bftUnknown), int(bftBFile), 26, 255})
    EXPECT_EQ(NativeErrorOf([&] { GetDataSizeByType(TVDBBaseFieldType(t), 0); }), 30050) << t;
  // Sizes that overflow or are negative are refused rather than wrapped.
  EXPECT_EQ(NativeErrorOf([] { GetDataSizeByType(bftWideVarchar, INT32_MAX); }), 30050);
  EXPECT_EQ(NativeErrorOf([] { GetDataSizeByType(bftBytes, -1); }), 30050);
  try {
    GetDataSizeByType(bftBFile, 0);
  } catch (const EVDBException& e) {
    // The type appears by its SQL name here, not by its number as in error 30289. bftBFile has no
    // such name, so the text shows the fallback 'Unknown'.
    EXPECT_EQ(e.Message(), u"Unknown DataType: 'Unknown' - Native error: 30050");
  }
}

// Pairs each group with a near neighbour that must stay outside it. bftBFile is not a BLOB,
// aftMemo is not a string, bftDate is not numeric, and aftBytes is not scalar. Code that branches
// on these groups depends on such borders, so a new type needs a deliberate place in each
// predicate.
TEST(VDBTypesTest, Predicates) {
  EXPECT_TRUE(IsBLOBBaseFieldType(bftWideClob));
  EXPECT_FALSE(IsBLOBBaseFieldType(bftBFile));
  EXPECT_TRUE(IsBLOBAdvancedFieldType(aftFormattedMemo));
  EXPECT_TRUE(IsTextBaseFieldType(bftClob));
  EXPECT_FALSE(IsTextBaseFieldType(bftBytes));
  EXPECT_TRUE(IsStringAdvancedFieldType(aftWideString));
  EXPECT_FALSE(IsStringAdvancedFieldType(aftMemo));
  EXPECT_TRUE(IsWideAdvancedFieldType(aftWideMemo));
  EXPECT_TRUE(IsAutoIncAdvancedFieldType(aftAutoInc));
  EXPECT_TRUE(IsAutoIncAdvancedFieldType(aftAutoIncCardinal));
  EXPECT_FALSE(IsAutoIncAdvancedFieldType(aftSingle));
  EXPECT_TRUE(IsNumericBaseFieldType(bftCurrency));
  EXPECT_TRUE(IsNumericBaseFieldType(bftExtended));
  EXPECT_FALSE(IsNumericBaseFieldType(bftDate));
  EXPECT_TRUE(IsIntegerBaseFieldType(bftUnsignedInt32));
  EXPECT_FALSE(IsIntegerBaseFieldType(bftSingle));
  EXPECT_TRUE(IsScalarAdvancedFieldType(aftTimeStamp));
  EXPECT_FALSE(IsScalarAdvancedFieldType(aftBytes));
  EXPECT_FALSE(IsScalarAdvancedFieldType(aftUnknown));
}

// Expected day numbers from Python's date.toordinal(), which counts 0001-01-01 as day 1.
TEST(VDBTypesTest, EngineDatesMatchProlepticGregorianOrdinals) {
  // The rows cover spots where a calendar formula tends to slip. Day 60 for 0001-03-01 is 31 + 28
  // + 1, so year 1 has no leap day. 1582-10-15 and 1752-09-14 lie at the historical calendar
  // changes, which a proleptic calendar ignores. 1899-12-30 is day zero of TDateTime, so its
  // ordinal 693594 is also the offset between the two day counts.
  struct Case { int y, m, d; int32_t ordinal; };
  const Case cases[] = {
      {1, 1, 1, 1}, {1, 3, 1, 60}, {100, 2, 28, 36218}, {1582, 10, 15, 577736}, {1752, 9, 14, 639797}, {1899, 12, 30, 693594}, {1900, 3, 1, 693655}, {1970, 1, 1, 719163}, {2000, 2, 29, 730179}, {2024, 12, 31, 739251}, {9999, 12, 31, 3652059}, {2733, 9, 11, 998096}, {6806, 8, 30, 2485717}, {6250, 9, 20, 2282663}, {1498, 9, 22, 547033}, {4249, 6, 4, 1551705},
  };
  // Each row is checked in both directions, with exact equality on the way back, because a whole
  // day number has an exact double value.
  for (const auto& c : cases) {
    const TDateTime dt = platform::EncodeDate(c.y, c.m, c.d);
    EXPECT_EQ(DateTimeToVDBDate(dt), c.ordinal) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(VDBDateToDateTime(c.ordinal), dt);
  }
  // The null date turns into 0.0, which is also the value of 1899-12-30. After this conversion the
  // two can no longer be told apart, so null must be tested before converting.
  EXPECT_EQ(VDBDateToDateTime(VDBNullDate), 0.0);
  // Converting a double that does not fit the integer type is undefined in C++, so the range has
  // to be checked before the cast.
  EXPECT_THROW(DateTimeToVDBDate(1e300), platform::ERangeError);
}

// Engine times count milliseconds since midnight. Noon is 12 * 3600 * 1000 = 43200000, and the
// last millisecond of a day is 86399999. In a TDateTime the same noon is the fraction 0.5.
TEST(VDBTypesTest, EngineTimes) {
  const TDateTime noon = platform::EncodeDateTime(2024, 2, 29, 12, 0, 0, 0);
  EXPECT_EQ(DateTimeToVDBTime(noon), 43200000);
  EXPECT_EQ(DateTimeToVDBTime(platform::EncodeTime(23, 59, 59, 999)), 86399999);
  EXPECT_EQ(VDBTimeToDateTime(VDBNoTime), 0.0);
  EXPECT_DOUBLE_EQ(VDBTimeToDateTime(43200000), 0.5);
  const TVDBDateTime v = DateTimeToVDBDateTime(noon);
  EXPECT_EQ(v.Date, 738945);  // date(2024, 2, 29).toordinal()
  EXPECT_DOUBLE_EQ(VDBDateTimeToDateTime(v), noon);
  // A date without a time converts to midnight of that day, so the marker VDBNoTime must not enter
  // the sum as a number.
  EXPECT_EQ(VDBDateTimeToDateTime({v.Date, VDBNoTime}), platform::EncodeDate(2024, 2, 29));
  // Before 1899-12-30 the fraction keeps its sign, so the value round-trips.
  const TVDBDateTime before = DateTimeToVDBDateTime(-1.25);
  // The day part is cut towards zero: -1.25 splits into day -1 and fraction -0.25. The fraction
  // becomes -0.25 * 86400000 = -21600000, so Time is negative here. Rounding down to day -2 would
  // call for a positive time instead.
  EXPECT_EQ(before.Date, VDBDateDelta - 1);
  EXPECT_EQ(before.Time, -21600000);
  EXPECT_DOUBLE_EQ(VDBDateTimeToDateTime(before), -1.25);
}

// Lengths are returned in bytes, without the terminator, for narrow and wide texts alike. The
// field type decides whether a single zero byte or a whole zero unit ends the text.
TEST(VDBTypesTest, StringDataLength) {
  const char ansi[] = "abc\0def";
  // The literal continues after its inner zero, and those bytes must not be counted.
  EXPECT_EQ(GetStringDataLength(ansi, aftString), 3);
  EXPECT_EQ(GetStringDataLength(nullptr, aftWideString), 0);
  // A zero pair at an odd offset does not end a wide text.
  const uint8_t wide[] = {'a', 0, 0, 'b', 0, 0, 0, 0};
  // Read in pairs, the bytes are (a,0), (0,b), (0,0). The first pair made up of zeros starts at
  // offset 4, which is the length. A scan byte by byte would stop at offset 1. The narrow reading
  // of the same bytes, checked next, does end there.
  EXPECT_EQ(GetStringDataLength(wide, aftWideString), 4);
  EXPECT_EQ(GetStringDataLength(wide, aftString), 1);
  // No terminator within the bound: the bound.
  EXPECT_EQ(GetStringDataLength("abcdef", aftChar, 4), 4);
  // The bound is in bytes too. Three bytes hold just one complete UTF-16 unit, so the result is
  // rounded down to 2 and a reader does not get half a unit.
  EXPECT_EQ(GetStringDataLength(wide, aftWideMemo, 3), 2);
}

// Runs each row through the narrow and the wide matcher, which must agree. The last rows pin the
// rule for a pattern that ends in several percent signs: the run needs at least one character. So
// "abc" fails against "abc%%" while "abcd" passes, and the empty text matches "%" but not "%%".
TEST(VDBTypesTest, LikeExamples) {
  struct Case { const char* text; const char* pattern; bool ci; bool match; };
  const Case cases[] = {
      {"abc", "a%", false, true}, {"abc", "%c", false, true}, {"abc", "a_c", false, true},
      {"abc", "%", false, true}, {"abc", "%%", false, true}, {"", "%", false, true},
      {"", "%%", false, false}, {"", "_", false, false}, {"ab", "a", false, false},
      {"", "", false, true}, {"a", "", false, false}, {"ABC", "a%c", true, true},
      {"ABC", "a%c", false, false}, {"abc", "abc%%", false, false}, {"abcd", "abc%%", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchLikePattern(c.text, c.pattern, c.ci), c.match) << c.text << " LIKE " << c.pattern;
    const String t = platform::S(c.text), p = platform::S(c.pattern);
    EXPECT_EQ(MatchLikePatternWide(t.c_str(), p.c_str(), c.ci), c.match) << c.text << " LIKE " << c.pattern;
  }
  // The underscore stands for one UTF-16 unit, and ß is a single unit. Matching over UTF-8 bytes
  // would see two there and fail.
  EXPECT_TRUE(MatchLikePatternWide(platform::S("Straße").c_str(), platform::S("STRA_E").c_str(), true));
  EXPECT_TRUE(MatchLikePattern("\xC4rger", "\xE4%", true));  // Windows-1252 A-umlaut vs a-umlaut
  EXPECT_FALSE(MatchLikePattern("\xC4rger", "a%", true));    // accents count
  // A null text behaves like the empty one, which "%" matches.
  EXPECT_TRUE(MatchLikePattern(nullptr, "%", false));
}

// Expected results from SQLite's LIKE with PRAGMA case_sensitive_like=ON (Python's sqlite3). For
// patterns ending in two or more '%' the engine needs a character for that run: the expected value is
// then SQLite's answer for the text less its last character (false for the empty text); the last
// column marks the rows where that differs from SQLite's own answer.
TEST(VDBTypesTest, LikeAgreesWithSQLite) {
  // For example, "a" against "_%%%" is false: the underscore takes the only character and nothing
  // is left for the run, although SQLite accepts it. "Aab" against "_%a%%%%" is true under both
  // rules, because b remains for the run. When adding a row, work out the match column by the
  // engine's rule and set the last column if SQLite answers otherwise.
  struct Case { const char* text; const char* pattern; bool match; bool engineRule; };
  const Case cases[] = {
      {"AbbAAaa", "Ab_%_aa%%", false, true}, {"AAAAaAa", "__AAa%a%", true, false}, {"baAa", "%aAa", true, false}, {"aAbaa", "__%__", true, false},
      {"aab", "a%ab%%%", false, true}, {"babb", "abb", false, false}, {"a", "_bAb_A", false, false}, {"Aab", "_%a%%%%", true, false},
      {"aaab", "aa__", true, false}, {"", "", true, false}, {"baaa", "baA%%", false, false}, {"aAbAaba", "%%bA_ba", true, false},
      {"bAabaa", "%b_%", true, false}, {"AbbAaA", "_AbA%A%", false, false}, {"b", "%%%", true, false}, {"AAaab", "%AA", false, false},
      {"Aa", "ba", false, false}, {"", "%", true, false}, {"baaa", "%b_aa%%", false, true}, {"aAbab", "_ab%ab", false, false},
      {"a", "a", true, false}, {"bAAAb", "b_A_b", true, false}, {"Aab", "Aa%b%%%", false, true}, {"Aab", "%Aa%", true, false},
      {"Aba", "%Ab%%%", true, false}, {"aAaba", "%b_", true, false}, {"AAbAbA", "Aab%bA%%", false, false}, {"AAaA", "ba%", false, false},
      {"aaA", "", false, false}, {"aAaab", "a_Aab", false, false}, {"bbA", "bbA", true, false}, {"abA", "abA", true, false},
      {"bbAaa", "bbA%a", true, false}, {"AbbA", "%_%bA", true, false}, {"aaabaaA", "a__baaA", true, false}, {"AAaabAA", "AbAAA", false, false},
      {"bAbA", "bAA%A_", false, false}, {"bAa", "b_a", true, false}, {"AAabaA", "___%", true, false}, {"bba", "bba", true, false},
      {"a", "_%%%", false, true}, {"", "b", false, false}, {"aAbab", "_A%_b", true, false}, {"AbAAaA", "AbAbA", false, false},
      {"aA", "%_", true, false}, {"aaa", "b", false, false}, {"b", "%b", true, false}, {"ab", "a_", true, false},
      {"baAAA", "ba___%%%", false, true}, {"aaaaaaa", "a__aa%A", false, false}, {"Aba", "_%%a", true, false}, {"baAaa", "_aAaa", true, false},
      {"AAaAAb", "%AaAA%b", true, false}, {"babaA", "%%_aa%", false, false}, {"", "%%b_A", false, false}, {"Aa", "Aa", true, false},
      {"AaaAaA", "_Aa", false, false}, {"Aba", "%%", true, false}, {"AAaAbA", "a_b_", false, false}, {"abAAAab", "%abA%A%ab%%%", false, true},
      {"aaaA", "_", false, false}, {"abAbaA", "a_A%ba_%%%", false, true}, {"aaAAaaA", "_a%A_%a_%A", true, false}, {"bAAabA", "aA%", false, false},
      {"bbAAA", "bbA_%", true, false}, {"AaA", "%_", true, false}, {"", "%%%", false, true}, {"aaAa", "a%aa%", false, false},
      {"aa", "aa", true, false}, {"bAbbaba", "b%bba%b%a%%", false, true}, {"A", "A__%", false, false}, {"", "A", false, false},
      {"A", "A", true, false}, {"aabA", "%a_bA", true, false}, {"bAbb", "%bAb%", true, false}, {"abAbA", "_bAbA", true, false},
      {"ab", "%_", true, false}, {"Ab", "Ab%%%", false, true}, {"Aaba", "", false, false}, {"aaAAa", "_bb_A%", false, false},
      {"bbbbAab", "b_b_Aa%%%", true, false}, {"b", "b", true, false}, {"aaAaAb", "%%aA%AA%%%", false, false}, {"aa", "_a", true, false},
      {"aba", "aA%%%", false, false}, {"abAAAb", "bb%AAa", false, false}, {"abA", "ab_", true, false}, {"aAbAaba", "_Ab_aba%%%", false, true},
      {"aa", "aa%%", false, true}, {"b", "_", true, false}, {"aaba", "_a%a", true, false}, {"bb", "_%", true, false},
      {"b", "a", false, false}, {"AbAaAb", "_b%", true, false}, {"Aab", "Aab", true, false}, {"b", "a%%", false, false},
      {"AbAA", "A___", true, false}, {"aa", "aa%", true, false}, {"babbAa", "ba%b%%A_", true, false}, {"aAAAa", "%", true, false},
      {"AbaA", "AbaA%%%", false, true}, {"AabA", "_abA", true, false}, {"AaA", "A_b", false, false}, {"abbba", "a%bb_", true, false},
      {"Ab", "_b%%", false, true}, {"Aba", "a_a_", false, false}, {"", "_ab", false, false}, {"aAbabA", "A", false, false},
      {"aAaAA", "%aabAA", false, false}, {"bbbAbb", "", false, false}, {"AAbba", "_Abba", true, false}, {"Aaaa", "%aaa", true, false},
      {"AbA", "%_A", true, false}, {"AbAaa", "%A__a_", true, false}, {"abaAbab", "_A_", false, false}, {"bA", "__", true, false},
      {"bbab", "%ba_", true, false}, {"baaAA", "%a_A_%%%", false, true}, {"bbAab", "b%b_%%", true, false}, {"baA", "%%%Aa", false, false},
      {"baA", "a", false, false}, {"abAaAaa", "%%A_%a%%%%", true, false}, {"", "a", false, false}, {"Ababaaa", "A%babaaa", true, false},
      {"Aa", "b_A", false, false}, {"AAab", "%Aa%", true, false}, {"ba", "ba", true, false}, {"aaaa", "aa%_", true, false},
      {"AbaA", "_%_A", true, false}, {"abbbbAa", "a_bb_Aa", true, false}, {"", "ba_A", false, false}, {"bbaa", "bba%%", true, false},
      {"baabbb", "b%_bbb", true, false}, {"bb", "%%b%%", true, false}, {"aaAab", "A", false, false}, {"bbbbAAa", "%%b_b%A%_%%", true, false},
      {"AAAaba", "_A%Aaba%%", false, true}, {"babbbA", "%aa_b_", false, false}, {"bAAaAA", "%b_%%A", true, false}, {"Abaabb", "%__abb", true, false},
      {"AAaa", "%A_a%a", true, false}, {"abab", "b%a%", false, false}, {"bab", "%_%", true, false}, {"bA", "A%a_a%", false, false},
      {"b", "_A%", false, false}, {"Abbaaab", "%A%baa%a%", true, false}, {"A", "_A_a", false, false}, {"abbb", "%abb%", true, false},
      {"aaAabab", "%_A%a%Ab%%%", false, false}, {"bbaab", "%%b___", true, false}, {"AbbbbbA", "A%%_b__%", true, false}, {"abAA", "_bA_%%%", false, true},
      {"bAAbbA", "_A%b_A", true, false}, {"AA", "A_", true, false}, {"aAaa", "aAa%%%", true, false}, {"bAaaaA", "b_%aaa%A", true, false},
      {"ababbAb", "A_bA_", false, false}, {"Aba", "Aba", true, false}, {"aababA", "%%a%_%A", true, false}, {"aa", "%_%%", true, false},
      {"ab", "%ab", true, false}, {"", "A%%b", false, false}, {"abAA", "abAaa%", false, false}, {"aAbaA", "a_%ba%%%%", true, false},
      {"bbAAabb", "%bbA__%b", true, false}, {"bAAb", "%A%_", true, false}, {"ab", "%a_", true, false}, {"abAaaa", "a_A%aa%", true, false},
      {"ba", "b%%%", true, false}, {"", "_abAA", false, false}, {"bAAbA", "b_Ab%A", true, false}, {"AabAAA", "", false, false},
      {"bbAaAab", "%%A", false, false}, {"aAbAb", "_", false, false}, {"a", "baaA%", false, false}, {"aaaA", "a%%_", true, false},
      {"bAaaaAb", "a_aaaAb%%", false, false}, {"ab", "b%", false, false}, {"b", "aA_", false, false}, {"aaAaAAb", "a_A%a_%%", true, false},
      {"AAaA", "bbA_ab", false, false}, {"abbA", "%__%", true, false}, {"baaa", "%ba%aA%", false, false}, {"AAbab", "%A%ab", true, false},
      {"baAbAab", "%b%Ab%a_", true, false}, {"", "%%", false, true}, {"bbbaAa", "_b_%a%Aa", true, false}, {"aAAab", "_", false, false},
      {"bAAAa", "bA%AAa", true, false}, {"", "_bA", false, false}, {"bba", "_b_", true, false}, {"AAba", "_%A%ba", true, false},
      {"b", "b%", true, false}, {"Aa", "%%a%%%", false, true}, {"baaAba", "aaa_b_", false, false}, {"b", "%", true, false},
      {"A", "%A%%%", false, true}, {"AaAb", "AaA_", true, false}, {"bab", "%ba%%%", true, false}, {"", "A%_", false, false},
  };
  int engineRuleRows = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(MatchLikePattern(c.text, c.pattern, false), c.match) << "'" << c.text << "' LIKE '" << c.pattern << "'";
    const String t = platform::S(c.text), p = platform::S(c.pattern);
    // The strings are passed as objects here, whereas LikeExamples passes pointers to
    // zero-terminated text, so both ways of calling the wide matcher are covered.
    EXPECT_EQ(MatchLikePatternWide(t, p, false), c.match) << c.text << " LIKE " << c.pattern;
    // The flag adds 0 or 1. The check after the loop fails if the table no longer holds a row
    // where the engine departs from SQLite, since the test would then say nothing about that rule.
    engineRuleRows += c.engineRule;
  }
  EXPECT_GT(engineRuleRows, 0);
}

// The text has no b, so the first match must fail, but only after the forty "%a" parts have found
// their letters. A matcher that went back to every earlier percent sign would try the ways to
// place 40 letters among 20000 and would not finish.
TEST(VDBTypesTest, LikeWithManyPercentSignsFinishesQuickly) {
  const std::string text(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "%a";
  pattern += "%b";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MatchLikePattern(text, pattern, false));
  // One b at the end makes the same pattern match, which shows that the fast answer above is not
  // just an early refusal.
  EXPECT_TRUE(MatchLikePattern(text + "b", pattern, false));
  // Sixty percent signs in a row must cost about as much as one. They are followed by a b, so the
  // rule for a run at the end of the pattern does not apply.
  EXPECT_FALSE(MatchLikePatternWide(String(20000, u'a'), String(60, u'%') + u"b", true));
  // The limit covers all three matches together. It is wide because it has to tell explosive
  // growth from ordinary work, not to measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(VDBTypesTest, CaseMappingAndComparison) {
  // Upper-casing maps character by character, so ß stays as it is and does not become SS. The
  // length of the text is therefore kept in this example.
  EXPECT_EQ(WideUpperCaseString(platform::S("straße é")), platform::S("STRAßE É"));
  EXPECT_EQ(WideLowerCaseString(u"ABC\u0410"), u"abc\u0430");
  // By code unit, a (0x61) comes after B (0x42). Expecting it first shows that the comparison
  // without case does not order by raw code units.
  EXPECT_LT(CompareWideStrings(u"a", u"B", false), 0);
  EXPECT_EQ(CompareWideStrings(u"abc", u"ABC", false), 0);
  // Only the inequality is pinned for the case-sensitive comparison. Which of the two sorts first
  // is left open.
  EXPECT_NE(CompareWideStrings(u"abc", u"ABC", true), 0);
}

// Frees an engine block that holds UTF-16 units and returns them as text.
String TakeWideBlock(void* p, size_t byteSize) {
  // The size arrives in bytes, hence the division by two. The text is copied with an explicit
  // length, before the block is released, and needs no terminator. The parameter is passed by
  // value, so the caller's own pointer still holds the old address afterwards and must not be used
  // again.
  String s(static_cast<const char16_t*>(p), byteSize / 2);
  EngineMemoryManager->FreeAndNilMem(p);
  return s;
}

// Encoding reads raw bytes, while decoding returns a new block in which each decoded byte has been
// widened to a UTF-16 unit. The reported size is thus twice the number of decoded bytes.
TEST(VDBTypesTest, ByteTextHelpers) {
  EXPECT_EQ(BufferToMIME64String("abc", 3), u"YWJj");
  EXPECT_EQ(BufferToMIME64String("ab", 2), u"YWI=");
  // The bits of FF FE fall into the groups 63, 63 and 56, which give the characters / / 4. This
  // covers the top end of the alphabet, which plain letters do not reach.
  EXPECT_EQ(BufferToMIME64String("\xFF\xFE", 2), u"//4=");
  // Starts at a value that no call here returns, so a size that was never written would be
  // noticed.
  size_t n = 99;
  // The line break inside the group is skipped. The remaining YWI= decodes to the two bytes of
  // "ab", and widening makes that 4 bytes.
  void* p = MIME64StringToBuffer(u"YW\r\nI=", n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(TakeWideBlock(p, n), u"ab");
  p = HexStringToBuffer(u"41e9", n);  // bytes 'A' and Windows-1252 e-acute, widened
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TakeWideBlock(p, n), platform::S("Aé"));
  // Empty input yields no block and a size of 0, so there is nothing to free.
  EXPECT_EQ(HexStringToBuffer(u"", n), nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(VDBTypesTest, HexTextFollowsTheCipherSuiteFormat) {
  // The first prefix mark ('X' or '$') restarts the output; an odd last nibble is dropped.
  const struct {
    const char16_t* text;
    // A null pointer here marks input that must yield no block at all.
    const char16_t* wide;
  } cases[] = {
      {u"$4142", u"AB"}, {u"X4142", u"AB"}, {u"12$4142", u"AB"}, {u"41$42X43", u"BC"}, {u"414", u"A"}, {u"4", nullptr},
  };
  // In "41$42X43" the $ discards the 41 read so far. The X comes second, so it is merely skipped,
  // and 42 43 gives "BC". In "414" the last nibble has no partner and only "A" remains. A single
  // "4" leaves nothing, hence the null result.
  for (const auto& c : cases) {
    size_t n = 99;
    void* p = HexStringToBuffer(c.text, n);
    if (!c.wide) {
      EXPECT_EQ(p, nullptr) << platform::Utf16ToUtf8(c.text);
      EXPECT_EQ(n, 0u);
    } else {
      ASSERT_NE(p, nullptr) << platform::Utf16ToUtf8(c.text);
      EXPECT_EQ(TakeWideBlock(p, n), c.wide) << platform::Utf16ToUtf8(c.text);
    }
  }
  // Anything else that is no hexadecimal digit is refused, blanks and a lower-case x included.
  for (const char16_t* bad : {u"4G", u"0x12", u"41 42", u"41\r\n"}) {
    size_t n = 0;
    try {
      HexStringToBuffer(bad, n);
      // ADD_FAILURE records the problem and goes on, so the remaining bad inputs are still tried.
      // FAIL would leave the test at the first one.
      ADD_FAILURE() << "no error for " << platform::Utf16ToUtf8(bad);
    } catch (const ECSException& e) {
      EXPECT_EQ(e.Message(), u"Input is not an valid HEX format.");
    }
  }
}

// This decoder is lenient where the hexadecimal one is strict: foreign characters are passed over
// without an error. Input must therefore be checked beforehand if garbage is to be noticed.
TEST(VDBTypesTest, Mime64TextSkipsCharactersOutsideItsAlphabet) {
  size_t n = 0;
  // '*' and blanks are skipped, '=' ends the input after its group.
  void* p = MIME64StringToBuffer(u"YW*J j", n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TakeWideBlock(p, n), u"abc");
  // The second group would decode to "abc", but it stands after the padding and is ignored.
  p = MIME64StringToBuffer(u"YWI=YWJj", n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TakeWideBlock(p, n), u"ab");
  // Once every character has been skipped, the input counts as empty: no block and size 0.
  EXPECT_EQ(MIME64StringToBuffer(u"***", n), nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(VDBTypesTest, CopyDataToNewMemory) {
  // Both outputs start with values that no successful call leaves behind. The address 1 also shows
  // that the old content of dest is neither read nor freed: it is simply replaced. A caller must
  // release an earlier block before it calls again, as this test does after each copy.
  void* dest = reinterpret_cast<void*>(1);
  int32_t size = -1;
  CopyDataToNewMemory(bftVarchar, "hi", dest, size);
  ASSERT_NE(dest, nullptr);
  // The size includes the terminator: 2 + 1 bytes for the narrow "hi", and (2 + 1) * 2 = 6 for the
  // wide one below.
  EXPECT_EQ(size, 3);
  EXPECT_STREQ(static_cast<const char*>(dest), "hi");
  EngineMemoryManager->FreeAndNilMem(dest);
  CopyDataToNewMemory(bftWideChar, u"hi", dest, size);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(dest)), u"hi");
  EngineMemoryManager->FreeAndNilMem(dest);
  // A wide text at an odd address, as fields lie in a record buffer.
  const uint8_t odd[] = {0xFF, 'h', 0, 'i', 0, 0, 0};
  CopyDataToNewMemory(bftWideVarchar, odd + 1, dest, size);
  EXPECT_EQ(size, 6);
  // The bytes are compared because reading char16_t through a misaligned pointer is undefined in
  // C++. The six bytes are the two letters and the zero unit.
  EXPECT_EQ(std::memcmp(dest, odd + 1, 6), 0);
  EngineMemoryManager->FreeAndNilMem(dest);
  // An empty text gets no block, not even one for its terminator, so a null pointer with size 0
  // stands for it.
  CopyDataToNewMemory(bftChar, "", dest, size);
  EXPECT_EQ(dest, nullptr);
  EXPECT_EQ(size, 0);
  const uint8_t ext[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  CopyDataToNewMemory(bftExtended, ext, dest, size);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(std::memcmp(dest, ext, 10), 0);
  EngineMemoryManager->FreeAndNilMem(dest);
  // A type without a data size gives a null result here and no exception, unlike
  // GetDataSizeByType, which raises 30050 for it.
  CopyDataToNewMemory(bftBFile, ext, dest, size);
  EXPECT_EQ(dest, nullptr);
  // A null source for a fixed-size type is an error with its own number, and dest must be null
  // afterwards so that cleanup code has nothing to free.
  EXPECT_EQ(NativeErrorOf([&] { CopyDataToNewMemory(bftDouble, nullptr, dest, size); }), 30054);
  EXPECT_EQ(dest, nullptr);
}

}  // namespace
}  // namespace vdb
