/*
 * Tests checksums and name hashes, reserved words and operation names, tick arithmetic, name
 * building and splitting, string wiping, and small byte, text and calendar functions. Some tests
 * change process-wide state: the CRC folding switch, the tick source and CryptoInUse. They put it
 * back before they end, so that the order in which the tests run does not matter.
 */
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBCrcFold.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTickTesting.h"
#include "platform/Exceptions.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// ---- CRC-32 and hashes --------------------------------------------------------------------------

uint32_t ZlibCrc(uint32_t crc, const std::string& d) {
  return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size())));
}

TEST(CalcCRC32Test, KnownValuesAndEmptyInput) {
  EXPECT_EQ(CalcCRC32(0, "abc", 3), 0xCA6598D0u);
  EXPECT_EQ(CalcCRC32(0, "123456789", 9), 0x2DFD2D88u);
  // Without input the start value comes back unchanged; length 0, a negative length and a null
  // pointer are treated alike.
  EXPECT_EQ(CalcCRC32(0x12345678, "abc", 0), 0x12345678u);
  EXPECT_EQ(CalcCRC32(0x12345678, "abc", -5), 0x12345678u);
  EXPECT_EQ(CalcCRC32(0x12345678, nullptr, 3), 0x12345678u);
  EXPECT_EQ(CipherSuiteCRC32(0, "123456789", 9), 0xCBF43926u);  // the CRC-32/ISO-HDLC check value
}

// Both the folding loop (where the processor has it) and the portable loops.
TEST(CalcCRC32Test, MatchesZlibOnRandomInputs) {
  for (bool folding : {true, false}) {
    SCOPED_TRACE(folding ? "folding" : "portable");
    UseCrcFolding(folding);
    // Seeding inside the loop gives both code paths the same inputs and start values.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
      // Short inputs and long ones (the long ones take the 64-byte folding loop).
      std::string data(round % 2 ? rng() % 300 : rng() % 5000, '\0');
      for (char& c : data) c = static_cast<char>(rng());
      uint32_t start = round < 20 ? 0 : static_cast<uint32_t>(rng());
      // No inversion: the engine's register equals zlib's with the inversions undone.
      EXPECT_EQ(CalcCRC32(start, data.data(), static_cast<int32_t>(data.size())),
                ZlibCrc(start ^ 0xFFFFFFFFu, data) ^ 0xFFFFFFFFu);
      // This variant keeps zlib's inversions, so start and result are compared as they are.
      EXPECT_EQ(CipherSuiteCRC32(start, data.data(), data.size()), ZlibCrc(start, data));
    }
  }
  // Folding stays on for the tests that run after this one.
  UseCrcFolding(true);
}

TEST(HashNameTest, AnsiAndWideNames) {
  // The flag asks for upper-casing before the hash, so "abc" with it equals "ABC" without it.
  // Without it, "abc" hashes to plain CalcCRC32 from 0, the 0xCA6598D0 checked above.
  EXPECT_EQ(HashNameAnsi("", true), 0u);
  EXPECT_EQ(HashNameWide(u"", true), 0u);
  EXPECT_EQ(HashNameAnsi("abc", true), 0x5CC2DA5Au);
  EXPECT_EQ(HashNameAnsi("ABC", false), 0x5CC2DA5Au);
  EXPECT_EQ(HashNameAnsi("abc", false), 0xCA6598D0u);
  EXPECT_EQ(HashNameWide(u"ABC", false), 0x2E4D55B9u);
  EXPECT_EQ(HashNameWide(u"abc", true), 0x2E4D55B9u);
  // Upper-casing maps beyond ASCII: Windows-1252 e-acute (0xE9) becomes 0xC9; UTF-16 units as well.
  EXPECT_EQ(HashNameAnsi("\xE9", true), HashNameAnsi("\xC9", false));
  EXPECT_EQ(HashNameWide(u"\u00E9\u0101", true), HashNameWide(u"\u00C9\u0100", false));
  // The wide hash runs over the UTF-16 units as little-endian bytes: 0x00C9 gives C9 00 and 0x0100
  // gives 00 01. The length is passed because the literal contains zero bytes.
  std::string wideBytes("\xC9\x00\x00\x01", 4);
  EXPECT_EQ(HashNameWide(u"\u00C9\u0100", false), CalcCRC32(0, wideBytes.data(), 4));
}

// ---- Reserved words and operations --------------------------------------------------------------

TEST(ReservedWordsTest, TableEndsAndHashLookup) {
  EXPECT_EQ(GetReservedWordName(0), u"ABSOLUTE");
  EXPECT_EQ(GetReservedWordName(74), u"END-EXEC");
  EXPECT_EQ(GetReservedWordName(141), u"NCHAR");
  EXPECT_EQ(GetReservedWordName(240), u"LASTAUTOINC");
  EXPECT_EQ(GetReservedWordName(378), u"DIV");
  EXPECT_THROW(GetReservedWordName(379), platform::ERangeError);
  EXPECT_THROW(GetReservedWordName(-1), platform::ERangeError);

  std::set<String> words;
  for (int32_t i = 0; i < ReservedWordCount; ++i) {
    String w = GetReservedWordName(i);
    EXPECT_TRUE(words.insert(w).second) << platform::Utf16ToUtf8(w);
    // The stored hashes are made from the words as they stand, without upper-casing. A lookup in
    // lower case therefore has to upper-case first, as "select" does below.
    EXPECT_EQ(ReservedWordHashes()[i], HashNameWide(w, false));
  }
  EXPECT_EQ(FindReservedWordByHash(HashNameWide(u"select", true)), 184);
  EXPECT_EQ(GetReservedWordName(184), u"SELECT");
  EXPECT_EQ(FindReservedWordByHash(HashNameWide(u"nosuchword", true)), -1);
}

TEST(OperationNameTest, NamesAndUnknown) {
  EXPECT_EQ(GetOperationName(TVDBLastTableOperation::ltoCreateTable), u"CREATE TABLE");
  EXPECT_EQ(GetOperationName(TVDBLastTableOperation::ltoRenameReferencedTableName), u"RENAME REFERENCED TABLE");
  EXPECT_EQ(GetOperationName(TVDBLastTableOperation::ltoCreateView), u"CREATE VIEW");
  // A value without a name gives a fixed text and no exception.
  EXPECT_EQ(GetOperationName(static_cast<TVDBLastTableOperation>(16)), u"UNKNOWN OPERATION");
  // "RENAME REFERENCED TABLE" has 23 characters.
  EXPECT_EQ(LongestOperationNameLength(), 23);
}

// ---- Clock and waiting --------------------------------------------------------------------------

TEST(TickTest, DifferenceAcrossWrap) {
  // The subtraction is modulo 2^32, so 5 - 0xFFFFFFFE gives 7 although the counter has passed its
  // top.
  EXPECT_EQ(GetTickCountDiff(5, 0xFFFFFFFE), 7u);
  EXPECT_EQ(GetTickCountDiff(100, 40), 60u);
  EXPECT_EQ(GetTickCountDiff(0, 0xFFFFFFFF), 1u);
  EXPECT_EQ(GetTickCountDiff(7, 7), 0u);
}

TEST(TickTest, WaitLevels) {
  ManualTicks ticks(0xFFFFF000);  // the waits below cross the wrap
  const uint32_t start = 0xFFFFF000;
  // The expected levels fit elapsed divided by a whole step. A timeout of 40960 has step 161
  // (20480 / 161 = 127), 1000 has step 4 (510 / 4 = 127) and 200 has step 1. From the timeout on
  // the level is 255, and with timeout 0 it is 255 at once.
  struct Case {
    uint32_t elapsed;
    uint32_t timeout;
    int level;
  } cases[] = {
      {0, 40960, 0},      {1, 40960, 0},      {2, 40960, 0},        {161, 40960, 1},
      {20480, 40960, 127}, {40959, 40960, 254}, {40960, 40960, 255}, {50000, 40960, 255},
      {5, 0, 255},         {0, 0, 255},         {100, 200, 100},      {199, 200, 199},
      {200, 200, 255},     {510, 1000, 127},
  };
  for (const auto& c : cases) {
    ticks.Set(start + c.elapsed);
    EXPECT_EQ(GetWaitLevel(start, c.timeout), c.level) << c.elapsed << " of " << c.timeout;
  }
}

TEST(TickTest, LockTimeout) {
  // The result is the first value times the second, with a second value of 0 counting as 1. The
  // last case, 100000 * 100000, does not fit in 32 bits and must throw instead of wrapping.
  EXPECT_EQ(GetLockTimeout({10, 0}), 10);
  EXPECT_EQ(GetLockTimeout({10, 25}), 250);
  EXPECT_EQ(GetLockTimeout({0, 25}), 0);
  EXPECT_THROW(GetLockTimeout({-1, 0}), platform::ERangeError);
  EXPECT_THROW(GetLockTimeout({-10, 25}), platform::ERangeError);
  EXPECT_THROW(GetLockTimeout({100000, 100000}), platform::EIntOverflow);
}

TEST(TickTest, SystemTickAdvances) {
  uint32_t a = GetCurrentTickCount();
  uint32_t b = GetCurrentTickCount();
  EXPECT_LT(GetTickCountDiff(b, a), 1000u);
}

TEST(TickTest, CoarseTickIsNeverAheadAndAsksAnInjectedSourceAsIs) {
  for (int i = 0; i < 1000; ++i) {
    // The coarse tick is read first, so the fine one can only be equal or later; the other order
    // could fail by chance.
    const uint32_t coarse = GetCoarseTickCount();
    const uint32_t fine = GetCurrentTickCount();
    // Ahead, the wrap-safe difference would be near 2^32; behind, it is a timer tick or so (with
    // room for a busy machine).
    EXPECT_LT(GetTickCountDiff(fine, coarse), 10000u);
  }
  {
    ManualTicks ticks(0xFFFFFFF0);
    EXPECT_EQ(GetCoarseTickCount(), 0xFFFFFFF0u);
    ticks.Set(12);
    EXPECT_EQ(GetCoarseTickCount(), 12u);
    EXPECT_EQ(GetCurrentTickCount(), 12u);
  }
  // The source removed, both read the system clock again.
  EXPECT_LT(GetTickCountDiff(GetCurrentTickCount(), GetCoarseTickCount()), 10000u);
}

// ---- Names and texts ----------------------------------------------------------------------------

TEST(UniqueNameTest, PrefixNumberAndThreadId) {
  String suffix = u"_" + platform::UIntToStr(platform::CurrentThreadId());
  std::set<AnsiString> names;
  for (int i = 0; i < 50; ++i) {
    AnsiString name = GenerateUniqueName("TMP");
    ASSERT_EQ(name.substr(0, 3), "TMP");
    String wide = platform::Win1252ToUtf16(name);
    // Strictly greater, so that at least one character is left between the prefix and the suffix
    // for the number.
    ASSERT_GT(wide.size(), suffix.size() + 3);
    EXPECT_EQ(wide.substr(wide.size() - suffix.size()), suffix);
    String number = wide.substr(3, wide.size() - 3 - suffix.size());
    int32_t value;
    EXPECT_TRUE(platform::TryStrToInt(number, value)) << name;
    names.insert(name);
  }
  // The numbers may repeat now and then: up to four repeats among the 50 names are accepted.
  EXPECT_GT(names.size(), 45u);
}

TEST(SplitNameListTest, Pieces) {
  // Both ';' and ',' separate. Text without a separator comes back whole, spaces included;
  // otherwise the pieces are trimmed. Two adjacent separators give no piece between them, and a
  // blank tail after the last separator is dropped.
  struct Case {
    String text;
    std::vector<String> pieces;
  } cases[] = {
      {u"a; b,,c", {u"a", u"b", u"c"}},
      {u"  whole text  ", {u"  whole text  "}},
      {u"", {}},
      {u";", {}},
      {u" ;x", {u"", u"x"}},  // a blank piece is kept, empty after trimming
      {u"a,b, ", {u"a", u"b"}},
      {u"\tone\t;two", {u"one", u"two"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitNameList(c.text), c.pieces) << platform::Utf16ToUtf8(c.text);

  // The second form of SplitNameList passes its pieces to an object through Add.
  struct Collector {
    std::vector<String> items;
    void Add(const String& s) { items.push_back(s); }
  } list;
  SplitNameList(u"x,y", list);
  EXPECT_EQ(list.items, (std::vector<String>{u"x", u"y"}));
}

// Emptying a string writes its terminator at index 0; the bytes after it show the wipe.
TEST(WipeTest, WipesOnlyWhenAskedOrEncrypted) {
  bool saved = CryptoInUse.load();
  CryptoInUse = false;
  AnsiString a = "secret-password-long-enough-for-heap";
  // The pointer is kept so that the old buffer can be looked at after the string has been emptied.
  const char* abuf = a.data();
  WipeAnsiString(a, true);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(abuf[1], 'e');  // only emptied: encryption is not in use

  a = "secret-password-long-enough-for-heap";
  // The assignment may have moved the string to another buffer, so the pointer is taken again.
  abuf = a.data();
  WipeAnsiString(a, false);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(static_cast<unsigned char>(abuf[1]), 0xFF);
  // Index 35 is the last of the 36 characters, which shows that the wipe covers the full length.
  EXPECT_EQ(static_cast<unsigned char>(abuf[35]), 0xFF);

  CryptoInUse = true;
  String w = u"another secret that lives on the heap";
  const char16_t* wbuf = w.data();
  WipeWideString(w, true);
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(wbuf[1], 0xFFFF);
  EXPECT_EQ(wbuf[36], 0xFFFF);
  CryptoInUse = saved;
}

TEST(TextTest, IsWideStringUnicode) {
  EXPECT_FALSE(IsWideStringUnicode(u""));
  EXPECT_FALSE(IsWideStringUnicode(u"abc\u00FF"));
  EXPECT_TRUE(IsWideStringUnicode(u"ab\u0100"));
}

TEST(MixWordBytesTest, SelectorsPermuteB) {
  // The result is A xor the bytes of B in another order. Selector 0 reverses B to 0xDDCCBBAA, and
  // 0x11 ^ 0xDD gives the leading 0xCC. Selectors count modulo 12, so 12 acts like 0. With A = 0
  // and B = 0x03020100 the result shows the permutation itself.
  EXPECT_EQ(MixWordBytes(0x11223344, 0xAABBCCDD, 0), 0xCCEE88EEu);
  EXPECT_EQ(MixWordBytes(0x11223344, 0xAABBCCDD, 12), 0xCCEE88EEu);
  EXPECT_EQ(MixWordBytes(0, 0x03020100, 1), 0x00030102u);
  EXPECT_EQ(MixWordBytes(0, 0x03020100, 6), 0x03000201u);
  EXPECT_EQ(MixWordBytes(0, 0x03020100, 11), 0x01000203u);
  EXPECT_EQ(MixWordBytes(0, 0x03020100, 255), MixWordBytes(0, 0x03020100, 255 % 12));
  // Every selector uses each byte of B once.
  for (int s = 0; s < 12; ++s) {
    uint32_t r = MixWordBytes(0, 0x03020100, static_cast<uint8_t>(s));
    std::set<uint32_t> bytes{r & 0xFF, (r >> 8) & 0xFF, (r >> 16) & 0xFF, r >> 24};
    EXPECT_EQ(bytes, (std::set<uint32_t>{0, 1, 2, 3})) << s;
  }
}

TEST(DaysInMonthTest, GregorianRule) {
  // 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 is one.
  EXPECT_EQ(GetDaysInMonth(2, 1900), 28);
  EXPECT_EQ(GetDaysInMonth(2, 2000), 29);
  EXPECT_EQ(GetDaysInMonth(2, 2024), 29);
  EXPECT_EQ(GetDaysInMonth(2, 2023), 28);
  EXPECT_EQ(GetDaysInMonth(4, 2023), 30);
  EXPECT_EQ(GetDaysInMonth(11, 2023), 30);
  EXPECT_EQ(GetDaysInMonth(1, 2023), 31);
  // A month outside 1 to 12 gives 31 and no error.
  EXPECT_EQ(GetDaysInMonth(13, 2000), 31);
  EXPECT_EQ(GetDaysInMonth(0, 2000), 31);
}

TEST(FlagsTest, StartValues) {
  EXPECT_FALSE(DesignTime.load());
  EXPECT_TRUE(IsNTFamily);
  EXPECT_EQ(DatabaseSignature(), (TVDBSignature{0x41, 0x43, 0x52, 0x35}));
}

}  // namespace
}  // namespace vdb
