/*
 * Pins the results of CastValue, of the two common-type functions and of IsSameStringKind against
 * literal expectations. The helpers at the top turn a cast into a string of its result bytes,
 * which a test compares directly or reads back as a number through As. Failures are told apart by
 * native error number: 30051 when a value or a short buffer cannot be converted, 30052 when the
 * pair is not supported or the source holds no data. The tests share only constant data, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/core/values/VDBVariantUtil.h"
#include "platform/Text.h"

namespace vdb {
namespace {

using platform::S;

// The bytes CastValue produces (the block is freed here).
std::string CastBytes(const void* src, int32_t size, TVDBBaseFieldType from, TVDBBaseFieldType to) {
  // CastValue reports the size of its result through this last argument; the block itself carries
  // no length that the test could read.
  int32_t n = 0;
  void* p = CastValue(src, size, from, to, n);
  // The length is given explicitly because the results hold zero bytes, both as text terminators
  // and inside binary numbers.
  std::string out(static_cast<const char*>(p), static_cast<size_t>(n));
  detail::FreeBlock(p);
  return out;
}

// sizeof(T) becomes the source size, so T must have the storage width of the from type: int32_t
// for bftDate and bftTime, uint16_t for bftLogical. Nothing here checks that the two match.
template <typename T>
std::string CastFrom(T v, TVDBBaseFieldType from, TVDBBaseFieldType to) {
  return CastBytes(&v, sizeof(T), from, to);
}

// The size includes the terminator, so "12" goes in as 3 bytes and an empty string as a single
// zero byte.
std::string CastText(const std::string& text, TVDBBaseFieldType to) {
  return CastBytes(text.c_str(), static_cast<int32_t>(text.size() + 1), bftVarchar, to);
}

// The bytes are copied with memcpy because the string's buffer need not be aligned for T.
// EXPECT_GE does not stop the test, so the copy is also limited to the bytes present and the rest
// of the value stays zero.
template <typename T>
T As(const std::string& bytes) {
  T v{};
  EXPECT_GE(bytes.size(), sizeof(T));
  std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof(T)));
  return v;
}

// Gives an empty text when nothing is thrown, so a comparison with an expected message fails in
// that case. Exceptions of other types pass through to the test framework.
String CastMessage(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EVDBException& e) {
    return e.Message();
  }
  return {};
}

TEST(VDBVariantCastTest, TextToNumbers) {
  EXPECT_EQ(As<int8_t>(CastText("12", bftSignedInt8)), 12);
  EXPECT_EQ(NativeErrorOf([] { CastText("200", bftSignedInt8); }), 30051);
  // The message has to name both the source and the target type; only the type names are checked
  // here, the whole wording in the next case.
  const String msg = CastMessage([] { CastText("200", bftSignedInt8); });
  EXPECT_NE(msg.find(u"'STRING'"), String::npos);
  EXPECT_NE(msg.find(u"'SIGNEDINT8'"), String::npos);
  EXPECT_EQ(CastMessage([] { CastText("x", bftSignedInt32); }),
            u"Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");

  EXPECT_EQ(As<double>(CastText("1.5", bftDouble)), 1.5);
  EXPECT_EQ(NativeErrorOf([] { CastText("1,5", bftDouble); }), 30051);
  // Blanks around the number and an exponent are accepted: " -2.5e1 " is -25.
  EXPECT_EQ(As<float>(CastText(" -2.5e1 ", bftSingle)), -25.0f);
  EXPECT_EQ(detail::LoadExtended(CastText("0.1", bftExtended).data()), 0.1L);
  EXPECT_EQ(NativeErrorOf([] { CastText("1e999", bftSingle); }), 30051);
  // Currency keeps four decimals, so 1.23456 is rounded up to 1.2346.
  EXPECT_EQ(As<double>(CastText("1.23456", bftCurrency)), 1.2346);

  struct IntCase {
    const char* text;
    TVDBBaseFieldType type;
    int64_t expected;  // INT64_MIN: the conversion fails with 30051
  } cases[] = {
      {"-128", bftSignedInt8, -128},          {"-129", bftSignedInt8, INT64_MIN},
      {"32767", bftSignedInt16, 32767},       {"32768", bftSignedInt16, INT64_MIN},
      {"255", bftUnsignedInt8, 255},          {"-1", bftUnsignedInt8, INT64_MIN},
      {"65535", bftUnsignedInt16, 65535},     {"65536", bftUnsignedInt16, INT64_MIN},
      {"2147483647", bftSignedInt32, INT32_MAX}, {"2147483648", bftSignedInt32, INT64_MIN},
      // Unsigned 32-bit texts of 2^31 and above are accepted (a 32-bit signed parse would refuse them).
      {"4294967295", bftUnsignedInt32, 4294967295}, {"4294967296", bftUnsignedInt32, INT64_MIN},
      {"-1", bftUnsignedInt32, INT64_MIN},
      {"-9223372036854775808", bftSignedInt64, INT64_MIN + 1},  // checked below
      {"9223372036854775808", bftSignedInt64, INT64_MIN},
      {"1.0", bftSignedInt32, INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // INT64_MIN marks a failing row, which is why the text of the smallest 64-bit value cannot
    // carry its real result in the table and has INT64_MIN + 1 instead.
    if (c.expected == INT64_MIN) {
      EXPECT_EQ(NativeErrorOf([&] { CastText(c.text, c.type); }), 30051);
      continue;
    }
    std::string b = CastText(c.text, c.type);
    int64_t got = 0;
    // The result is read with the width and sign of its own type before it is widened, so the byte
    // 0xFF of an unsigned 8-bit result counts as 255 and not as -1.
    switch (c.type) {
      case bftSignedInt8: got = As<int8_t>(b); break;
      case bftSignedInt16: got = As<int16_t>(b); break;
      case bftSignedInt32: got = As<int32_t>(b); break;
      case bftUnsignedInt8: got = As<uint8_t>(b); break;
      case bftUnsignedInt16: got = As<uint16_t>(b); break;
      case bftUnsignedInt32: got = As<uint32_t>(b); break;
      default: got = As<int64_t>(b); break;
    }
    // Puts back the real result for the smallest 64-bit value. This works because it is the one
    // bftSignedInt64 row that gets this far; the other one is expected to fail.
    EXPECT_EQ(got, c.type == bftSignedInt64 ? INT64_MIN : c.expected);
  }
}

TEST(VDBVariantCastTest, TextToLogicalDatesAndText) {
  for (const char* t : {"true", "TRUE", "1", "True"}) EXPECT_EQ(As<uint16_t>(CastText(t, bftLogical)), 0xFFFF) << t;
  // Text that is not a known true word gives false without an error, even "x". True is stored with
  // all 16 bits set.
  for (const char* t : {"yes", "0", "x"}) EXPECT_EQ(As<uint16_t>(CastText(t, bftLogical)), 0) << t;

  EXPECT_EQ(As<int32_t>(CastText("2015-01-31", bftDate)), 735629);  // Python: date(2015,1,31).toordinal()
  // 10 * 3600000 + 30 * 60000 + 15 * 1000 + 250 = 37815250 milliseconds since midnight.
  EXPECT_EQ(As<int32_t>(CastText("10:30:15.250", bftTime)), 37815250);
  TVDBDateTime dt = As<TVDBDateTime>(CastText("2015-01-31 10:30", bftDateTime));
  EXPECT_EQ(dt.Date, 735629);
  EXPECT_EQ(dt.Time, 37800000);
  EXPECT_EQ(NativeErrorOf([] { CastText("2015-02-30", bftDate); }), 30051);
  EXPECT_EQ(NativeErrorOf([] { CastText("31.01.2015", bftDate); }), 30051);

  // 8-bit text to wide and back through Windows-1252, terminators included.
  const std::string ansi = "caf\xE9";
  std::string wide = CastText(ansi, bftWideVarchar);
  // Four characters and the terminator make 5 units of 2 bytes. This is an ASSERT because the next
  // line reads four units straight from the buffer.
  ASSERT_EQ(wide.size(), 10u);
  EXPECT_EQ(String(reinterpret_cast<const char16_t*>(wide.data()), 4), S("café"));
  EXPECT_EQ(CastBytes(wide.data(), 10, bftWideVarchar, bftChar), ansi + '\0');
  // To bftBlob the text keeps its own encoding.
  EXPECT_EQ(CastBytes(wide.data(), 10, bftWideChar, bftBlob), wide);
  EXPECT_EQ(CastText(ansi, bftBlob), ansi + '\0');
  // The source is read up to its terminator and never past its size.
  EXPECT_EQ(CastBytes("ab\0cd", 5, bftClob, bftVarchar), std::string("ab\0", 3));
  // The two source bytes contain no terminator, yet the result has one: CastValue adds it.
  EXPECT_EQ(CastBytes("abcd", 2, bftVarchar, bftVarchar), std::string("ab\0", 3));
  // An empty text gives no data.
  EXPECT_EQ(NativeErrorOf([] { CastText("", bftVarchar); }), 30052);
}

TEST(VDBVariantCastTest, IntegersToIntegersAndOtherTypes) {
  // Signed sources keep their low bits without a range check: 300 = 256 + 44 gives 44, and -1
  // becomes the largest unsigned value.
  EXPECT_EQ(As<uint8_t>(CastFrom<int32_t>(300, bftSignedInt32, bftUnsignedInt8)), 44);
  EXPECT_EQ(As<int8_t>(CastFrom<int32_t>(300, bftSignedInt32, bftSignedInt8)), 44);
  EXPECT_EQ(As<uint8_t>(CastFrom<int8_t>(-1, bftSignedInt8, bftUnsignedInt8)), 255);
  EXPECT_EQ(As<uint32_t>(CastFrom<int64_t>(-1, bftSignedInt64, bftUnsignedInt32)), 0xFFFFFFFFu);
  // Unsigned sources are range-checked instead, so a value above the target's maximum fails with
  // 30051 and does not wrap.
  EXPECT_EQ(NativeErrorOf([] { CastFrom<uint32_t>(4294967295u, bftUnsignedInt32, bftSignedInt32); }), 30051);
  EXPECT_EQ(As<int64_t>(CastFrom<uint32_t>(4294967295u, bftUnsignedInt32, bftSignedInt64)), 4294967295);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<uint8_t>(128, bftUnsignedInt8, bftSignedInt8); }), 30051);
  EXPECT_EQ(As<int8_t>(CastFrom<uint8_t>(127, bftUnsignedInt8, bftSignedInt8)), 127);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<uint16_t>(256, bftUnsignedInt16, bftUnsignedInt8); }), 30051);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<uint32_t>(65536, bftUnsignedInt32, bftUnsignedInt16); }), 30051);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<uint32_t>(2147483648u, bftUnsignedInt32, bftDate); }), 30051);

  EXPECT_EQ(CastFrom<int32_t>(-42, bftSignedInt32, bftVarchar), std::string("-42\0", 4));
  EXPECT_EQ(CastFrom<uint32_t>(4294967295u, bftUnsignedInt32, bftVarchar), std::string("4294967295\0", 11));
  // An integer becomes the day number, and the time part is -1 because the source has no time.
  TVDBDateTime dt = As<TVDBDateTime>(CastFrom<int32_t>(7, bftSignedInt32, bftDateTime));
  EXPECT_EQ(dt.Date, 7);
  EXPECT_EQ(dt.Time, -1);
  EXPECT_EQ(As<double>(CastFrom<int64_t>(1LL << 53, bftSignedInt64, bftDouble)), 9007199254740992.0);
  EXPECT_EQ(As<uint16_t>(CastFrom<int16_t>(-3, bftSignedInt16, bftLogical)), 0xFFFF);
  EXPECT_EQ(As<uint16_t>(CastFrom<int16_t>(0, bftSignedInt16, bftLogical)), 0);
}

TEST(VDBVariantCastTest, FloatsTruncateAndRound) {
  EXPECT_EQ(As<int32_t>(CastFrom<double>(2.5, bftDouble, bftSignedInt32)), 2);
  EXPECT_EQ(As<int32_t>(CastFrom<double>(-2.5, bftDouble, bftSignedInt32)), -2);
  // The fraction is cut before the range check, so 4294967295.9 still fits; 4294967296.0 is the
  // first value that does not.
  EXPECT_EQ(As<uint32_t>(CastFrom<double>(4294967295.9, bftDouble, bftUnsignedInt32)), 4294967295u);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<double>(4294967296.0, bftDouble, bftUnsignedInt32); }), 30051);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<double>(-1.0, bftDouble, bftUnsignedInt8); }), 30051);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<double>(NAN, bftDouble, bftSignedInt64); }), 30051);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<double>(9.3e18, bftDouble, bftSignedInt64); }), 30051);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<double>(1e300, bftDouble, bftSingle); }), 30051);

  // The whole part is the day and the fraction the share of a day: 0.75 * 86400000 = 64800000.
  TVDBDateTime a = As<TVDBDateTime>(CastFrom<double>(1.75, bftDouble, bftDateTime));
  EXPECT_EQ(a.Date, 1);
  EXPECT_EQ(a.Time, 64800000);
  TVDBDateTime b = As<TVDBDateTime>(CastFrom<float>(1.75f, bftSingle, bftDateTime));
  EXPECT_EQ(b.Date, 1);
  EXPECT_EQ(b.Time, 64800000);
  // Doubles round the milliseconds (ties to even), singles and extendeds truncate.
  EXPECT_EQ(As<int32_t>(CastFrom<double>(86400000.5 + 2, bftDouble, bftTime)), 2);
  EXPECT_EQ(As<int32_t>(CastFrom<double>(3.5, bftDouble, bftTime)), 4);
  EXPECT_EQ(As<int32_t>(CastFrom<float>(3.5f, bftSingle, bftTime)), 3);
  // Whole days are dropped and the remainder keeps the sign: -86400001 leaves -1.
  EXPECT_EQ(As<int32_t>(CastFrom<double>(-86400001.0, bftDouble, bftTime)), -1);

  // NaN counts as false, while any other non-zero number, however small, is true.
  EXPECT_EQ(As<uint16_t>(CastFrom<double>(NAN, bftDouble, bftLogical)), 0);
  EXPECT_EQ(As<uint16_t>(CastFrom<double>(0.1, bftDouble, bftLogical)), 0xFFFF);
  EXPECT_EQ(CastFrom<double>(1.5, bftDouble, bftVarchar), std::string("1.5\0", 4));
  // The text is the short decimal form, without the digits that the binary value of 0.1 would add.
  EXPECT_EQ(CastFrom<double>(0.1, bftDouble, bftVarchar), std::string("0.1\0", 4));
  EXPECT_EQ(As<double>(CastFrom<double>(2.00005, bftDouble, bftCurrency)), 2.0);  // four decimals, ties to even
}

TEST(VDBVariantCastTest, DatesTimesAndLogicals) {
  // Day 693594 is 1899-12-30 and 43200000 ms is noon, so the numeric forms end in .5.
  const TVDBDateTime half{693594, 43200000};
  for (TVDBBaseFieldType t : {bftDouble, bftCurrency}) EXPECT_EQ(As<double>(CastFrom(half, bftDateTime, t)), 693594.5);
  EXPECT_EQ(detail::LoadExtended(CastFrom(half, bftDateTime, bftExtended).data()), 693594.5L);
  EXPECT_EQ(CastFrom(half, bftDateTime, bftVarchar), std::string("1899-12-30 12:00:00\0", 20));
  // With a time of exactly midnight the text holds the date alone.
  EXPECT_EQ(CastFrom(TVDBDateTime{693594, 0}, bftDateTime, bftVarchar), std::string("1899-12-30\0", 11));
  // Without a day and a time there is no text to give, so this fails with 30052; the same value
  // still converts to 0.0 and to false.
  EXPECT_EQ(NativeErrorOf([] { CastFrom(TVDBDateTime{VDBNullDate, -1}, bftDateTime, bftVarchar); }), 30052);
  EXPECT_EQ(As<double>(CastFrom(TVDBDateTime{VDBNullDate, -1}, bftDateTime, bftDouble)), 0.0);
  EXPECT_EQ(As<uint16_t>(CastFrom(TVDBDateTime{VDBNullDate, -1}, bftDateTime, bftLogical)), 0);
  // Midnight is a real time, unlike -1, so a value without a day but with time 0 is true.
  EXPECT_EQ(As<uint16_t>(CastFrom(TVDBDateTime{VDBNullDate, 0}, bftDateTime, bftLogical)), 0xFFFF);

  TVDBDateTime t = As<TVDBDateTime>(CastFrom<int32_t>(1000, bftTime, bftDateTime));
  EXPECT_EQ(t.Date, VDBNullDate);
  EXPECT_EQ(t.Time, 1000);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<int32_t>(VDBNullDate, bftDate, bftVarchar); }), 30052);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<int32_t>(-1, bftTime, bftVarchar); }), 30052);
  EXPECT_EQ(CastFrom<int32_t>(735629, bftDate, bftVarchar), std::string("2015-01-31\0", 11));
  EXPECT_EQ(CastFrom<int32_t>(37815250, bftTime, bftVarchar), std::string("10:30:15.250\0", 13));
  // Dates are range-checked on the way to an integer, unlike the plain signed integer 300 that
  // wraps to 44.
  EXPECT_EQ(NativeErrorOf([] { CastFrom<int32_t>(300, bftDate, bftSignedInt8); }), 30051);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<int32_t>(-1, bftDate, bftUnsignedInt32); }), 30051);
  EXPECT_EQ(As<int64_t>(CastFrom<int32_t>(VDBNullDate, bftDate, bftSignedInt64)), VDBNullDate);

  EXPECT_EQ(CastFrom<uint16_t>(0xFFFF, bftLogical, bftVarchar), std::string("True\0", 5));
  // Five characters and the terminator as little-endian 16-bit units make 12 bytes.
  EXPECT_EQ(CastFrom<uint16_t>(0, bftLogical, bftWideVarchar), std::string("F\0a\0l\0s\0e\0\0\0", 12));
  EXPECT_EQ(As<uint16_t>(CastFrom<uint16_t>(7, bftLogical, bftLogical)), 7);  // copied unchanged
  // Any non-zero logical turns into 1 when the target is an integer, though a logical target keeps
  // the 7.
  EXPECT_EQ(As<int32_t>(CastFrom<uint16_t>(7, bftLogical, bftSignedInt32)), 1);
  EXPECT_EQ(CastFrom<double>(1.23456, bftCurrency, bftVarchar), std::string("1.2346\0", 7));
}

TEST(VDBVariantCastTest, UnsupportedPairsAndBadSources) {
  EXPECT_EQ(NativeErrorOf([] { CastFrom<uint16_t>(1, bftLogical, bftCurrency); }), 30052);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<int32_t>(1, bftSignedInt32, bftBlob); }), 30052);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<double>(1, bftCurrency, bftDate); }), 30052);
  EXPECT_EQ(NativeErrorOf([] { CastFrom<uint16_t>(1, bftLogical, bftDateTime); }), 30052);
  // Raw bytes convert to no type, themselves included, and no type converts to bftUnknown.
  for (int t = 0; t <= bftBFile; ++t) {
    EXPECT_EQ(NativeErrorOf([&] { CastBytes("abcdefghij", 10, bftBytes, static_cast<TVDBBaseFieldType>(t)); }), 30052);
    EXPECT_EQ(NativeErrorOf([&] { CastBytes("abcdefghij", 10, static_cast<TVDBBaseFieldType>(t), bftUnknown); }), 30052);
  }
  // A buffer smaller than its type is refused, not read past.
  EXPECT_EQ(NativeErrorOf([] { CastBytes("ab", 2, bftSignedInt32, bftSignedInt64); }), 30051);
  // A null number without bytes is a conversion failure (30051), whereas an empty text reports
  // missing data (30052).
  EXPECT_EQ(NativeErrorOf([] { CastBytes(nullptr, 0, bftDouble, bftVarchar); }), 30051);
}

// The common-type table, row by row (left operand), columns 0..22 (right operand); '-' is 0.
const char* const kCommonTable[] = {
    "- - - - - - - - - - - - - - - - - - - - - - -",
    "- 1 2 3 4 1 1 1 1 1 1 1 1 1 1 15 16 17 - 1 2 1 1",
    "- 2 2 2 4 2 2 2 2 2 2 2 2 2 2 15 16 17 - 1 2 2 2",
    "- 3 2 3 4 3 3 3 3 3 3 3 3 3 3 15 16 17 - 1 2 3 3",
    "- 4 4 4 4 4 4 4 4 4 4 4 4 4 4 15 16 17 - 1 2 4 4",
    "- 1 2 3 4 5 6 7 8 6 10 11 12 13 14 15 16 17 - - - 5 22",
    "- 1 2 3 4 6 6 7 8 6 10 11 12 13 14 15 16 17 - - - 6 22",
    "- 1 2 3 4 7 7 7 8 7 7 8 12 13 14 15 16 17 - - - 7 22",
    "- 1 2 3 4 8 8 8 8 8 8 8 12 13 14 15 16 17 - - - 8 22",
    "- 1 2 3 4 6 6 7 8 9 10 11 12 13 14 15 16 17 - - - 9 22",
    "- 1 2 3 4 7 7 7 8 10 10 11 12 13 14 15 16 17 - - - 10 22",
    "- 1 2 3 4 8 8 8 8 11 11 11 12 13 14 15 16 17 - - - 11 22",
    "- 1 2 3 4 12 12 12 12 12 12 12 12 13 14 15 16 17 - - - 12 22",
    "- 1 2 3 4 13 13 13 13 13 13 13 13 13 14 15 16 17 - - - 13 22",
    "- 1 2 3 4 14 14 14 14 14 14 14 14 14 14 15 16 17 - - - 14 22",
    "- 15 15 15 15 15 15 15 15 15 15 15 15 15 15 15 17 15 - - - - -",
    "- 16 16 16 16 16 16 16 16 16 16 16 16 16 16 17 16 16 - - - - -",
    "- 17 17 17 17 17 17 17 17 17 17 17 17 17 17 15 16 17 - - - - -",
    "- - - - - - - - - - - - - - - - - - - - - - -",
    "- 1 2 3 4 - - - - - - - - - - - - - - 19 20 - -",
    "- 2 2 4 4 - - - - - - - - - - - - - - 20 20 - -",
    "- 1 2 3 4 5 6 7 8 9 10 11 12 13 14 - - - - - - 21 -",
    "- 1 2 3 4 5 6 7 8 9 10 11 12 13 14 - - - - - - - 22",
};

// Every pair is tested in both orders, since the table is not symmetric: 6 x 10 gives 10, but 10 x
// 6 gives 7.
TEST(VDBVariantCastTest, CommonBaseFieldTypeTable) {
  for (int left = 0; left <= 22; ++left) {
    std::istringstream row(kCommonTable[left]);
    for (int right = 0; right <= 22; ++right) {
      std::string cell;
      row >> cell;
      const int expected = cell == "-" ? 0 : std::stoi(cell);
      EXPECT_EQ(GetCommonBaseFieldType(static_cast<TVDBBaseFieldType>(left), static_cast<TVDBBaseFieldType>(right)),
                expected)
          << left << " x " << right;
    }
  }
  // The binary types have no common type with anything, on either side; bftBFile is also paired
  // with itself here.
  for (int t = 0; t <= bftBFile; ++t) {
    for (TVDBBaseFieldType b : {bftBytes, bftVarBytes, bftBFile}) {
      EXPECT_EQ(GetCommonBaseFieldType(static_cast<TVDBBaseFieldType>(t), b), bftUnknown);
      EXPECT_EQ(GetCommonBaseFieldType(b, static_cast<TVDBBaseFieldType>(t)), bftUnknown);
    }
  }
  // The same asymmetry by name: with the signed type on the left the unsigned 16-bit type wins,
  // with the unsigned type on the left the result widens to 32 bits.
  EXPECT_EQ(GetCommonBaseFieldType(bftSignedInt16, bftUnsignedInt16), bftUnsignedInt16);
  EXPECT_EQ(GetCommonBaseFieldType(bftUnsignedInt16, bftSignedInt16), bftSignedInt32);
  EXPECT_EQ(GetCommonBaseFieldType(bftDate, bftTime), bftDateTime);
}

TEST(VDBVariantCastTest, CommonAdvancedTypeAndStringKinds) {
  // The left operand decides here: AutoInc with Integer stays AutoInc, and Integer with AutoInc
  // stays Integer.
  EXPECT_EQ(GetCommonAdvancedFieldType(aftAutoInc, aftInteger), aftAutoInc);
  EXPECT_EQ(GetCommonAdvancedFieldType(aftInteger, aftAutoInc), aftInteger);
  EXPECT_EQ(GetCommonAdvancedFieldType(aftSmallint, aftWord), aftWord);
  // Here neither operand's type is the answer; the result is the advanced type that belongs to the
  // common base type, signed 32-bit.
  EXPECT_EQ(GetCommonAdvancedFieldType(aftWord, aftSmallint), BaseToAdvancedFieldType(bftSignedInt32));
  EXPECT_EQ(GetCommonAdvancedFieldType(aftBlob, aftBlob), aftUnknown);
  // Two types are of the same kind when both hold text of the same character width. A blob belongs
  // to neither width.
  EXPECT_TRUE(IsSameStringKind(bftChar, bftClob));
  EXPECT_TRUE(IsSameStringKind(bftWideVarchar, bftWideClob));
  EXPECT_FALSE(IsSameStringKind(bftVarchar, bftWideVarchar));
  EXPECT_FALSE(IsSameStringKind(bftBlob, bftVarchar));
}

}  // namespace
}  // namespace vdb
